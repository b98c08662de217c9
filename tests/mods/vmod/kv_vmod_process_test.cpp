// kv-vmod run as a new user would, in a temp folder: plans applied to a
// file, archives unpacked and compared with their source, packages
// installed, chosen, committed and activated, and the refusals they meet.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "../zip_build.h"

namespace fs = std::filesystem;

namespace {

// run() changes into the test's folder before it starts a command, so this path has to be absolute
// to still resolve there.
const std::string kTool = std::string(KV_BINARY_DIR) + "/tools/kv-vmod";

// status is the exit code of the shell command, or -1 when popen failed or the shell ended without
// a normal exit, so a test expecting 0, 1 or 2 fails in both cases.
struct Outcome {
    int status;
    std::string out;  // stdout and stderr
};

// Nothing inside s is escaped, so s must not contain a single quote itself; spaces and other shell
// characters are fine.
std::string quoted(const std::string& s) { return "'" + s + "'"; }

// `args` already quoted where they need it; run in `dir`.
Outcome run(const fs::path& dir, const std::string& command) {
    // The && keeps the command from running in the wrong place when cd fails. The redirection
    // binds to the last program of the command, so in a pipeline the error text of the earlier
    // programs does not reach Outcome::out.
    const std::string line = "cd " + quoted(dir.string()) + " && " + command + " 2>&1";
    FILE* p = ::popen(line.c_str(), "r");
    Outcome r{-1, {}};
    if (!p) return r;
    char buf[4096];
    // Reading runs to end of file before pclose, since a child with more output than the pipe
    // holds would otherwise block or be cut off.
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    // pclose gives a wait status, not an exit code: exit 1 arrives as 256 on Linux, and
    // WEXITSTATUS turns it back into 1.
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

Outcome vmod(const fs::path& dir, const std::string& args) { return run(dir, quoted(kTool) + " " + args); }

void put_vmod_file(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the bytes are on file
    // before a tool started next reads them. An existing file is replaced, which lets a test
    // rewrite plan.json or ram.bin in place.
    std::ofstream(file, std::ios::binary) << text;
}

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Owns one temporary directory for the length of a test. Its name joins the process id and a
// counter, such as kv_vmod_4242_1, so tests running in parallel processes do not share one. Pass
// it by reference: a copy would delete the directory when it goes out of scope.
struct Folder {
    fs::path path;
    Folder() : path(fs::temp_directory_path() / ("kv_vmod_" + std::to_string(getpid()) + "_" + std::to_string(++n))) {
        // Process ids are reused, so a directory of the same name may remain from an earlier run
        // that was killed.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    // Runs on the early return of a failed ASSERT as well, so a failing test still cleans up.
    ~Folder() { fs::remove_all(path); }
    static inline int n = 0;
};

// The result is 64 hex digits and the newline that cut adds. Two results compare directly, but a
// caller that puts the digest into a command or a manifest has to drop the newline first. A file
// that cannot be read gives an empty string.
std::string sha256sum(const fs::path& dir, const std::string& file) {
    return run(dir, "sha256sum " + quoted(file) + " | cut -c1-64").out;
}

// A source tree of a package and its files.
std::vector<std::pair<std::string, std::string>> tree(const std::string& digest) {
    // The order counts: a later test changes entry 1, the readme, by its index. The blob is 100004
    // bytes, more than the 65535 one stored deflate block can hold, and its distinct last four
    // bytes show up a truncated or misplaced end.
    return {
        {"manifest.toml",
         "format_version = 1\nid = \"pack\"\nversion = \"1.0.0\"\nname = \"Pack\"\n"
         "[[target]]\ngame_id = \"game\"\nrom_sha256 = \"" +
             digest +
             "\"\n"
             "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n"
             "[[option]]\nfeature = \"main\"\nid = \"level\"\nlabel = \"Level\"\ntype = \"integer\"\n"
             "min = 0\nmax = 10\ndefault = 3\n"
             "[[resource]]\nfeature = \"main\"\nid = \"data\"\nlabel = \"Data\"\nrequired = false\n"
             "[[plugin]]\nfeature = \"main\"\nid = \"vmod.print\"\n"},
        {"assets/readme.txt", "a package file\n"},
        {"assets/deep/blob.bin", std::string(100000, 'z') + "tail"},
    };
}

// Method 8 is deflate and 0 is stored in the ZIP format. Level 0 with method 8 is still a deflate
// stream, made of uncompressed blocks, so it exercises another path than method 0.
std::string archive(const std::vector<std::pair<std::string, std::string>>& files, int level, uint16_t method = 8) {
    std::vector<ziptest::Entry> entries;
    for (const auto& [name, data] : files) {
        ziptest::Entry e{name, data, method};
        e.level = level;
        entries.push_back(e);
    }
    return ziptest::build(entries);
}

}  // namespace

TEST(KvVmodProcess, APlanThatFailsLeavesTheFileAsItWas) {
    Folder f;
    std::string ram(4096, '\0');
    // A pattern that repeats after 256 bytes, so neighbouring bytes differ: offsets 16 to 19 hold
    // 70 77 7e 85, offsets 64 and 65 hold c0 c7, and offset 128 holds 80.
    for (size_t i = 0; i < ram.size(); ++i) ram[i] = char(i * 7);
    put_vmod_file(f.path / "ram.bin", ram);
    const std::string before = sha256sum(f.path, "ram.bin");
    // Reads the copy in memory, which the tool never touches, so the guards describe the original
    // bytes even after ram.bin has changed.
    auto hex = [&](size_t at, size_t n) {
        std::string s;
        char b[3];
        // Without the cast a byte such as 0x85 could be widened as a negative char and print as
        // ffffff85, which the three-byte buffer would cut to the wrong digits.
        for (size_t i = 0; i < n; ++i) std::snprintf(b, sizeof b, "%02x", uint8_t(ram[at + i])), s += b;
        return s;
    };
    // host is raw JSON placed before "extents", so it must be empty or end with a comma. The three
    // extents replace 4, 2 and 1 bytes at 16, 64 and 128.
    auto plan = [&](const std::string& third_expected, const std::string& host) {
        return "{\"game_id\":\"game\",\"target_digest\":\"" + std::string(64, 'a') + "\",\"plan\":\"" +
               std::string(64, '0') + "\"," + host + "\"extents\":[" +
               "{\"region\":\"ram\",\"address\":16,\"expected\":\"" + hex(16, 4) + "\",\"replacement\":\"deadbeef\"}," +
               "{\"region\":\"ram\",\"address\":64,\"expected\":\"" + hex(64, 2) + "\",\"replacement\":\"0102\"}," +
               "{\"region\":\"ram\",\"address\":128,\"expected\":\"" + third_expected + "\",\"replacement\":\"ff\"}]}";
    };
    // In the first case two guards match and the third expects 00 where the file holds 80, so a
    // late miss must still leave the earlier extents unwritten. In the last, the limit of 100 lies
    // between the extents at 64 and 128.
    struct Case {
        const char* what;
        std::string plan;
        int status;
        const char* message;
    } cases[] = {
        {"a guard miss", plan("00", ""), 1, "Expected-byte guard failed"},
        {"a write failing at extent 2", plan(hex(128, 1), "\"fail_write_call\":2,"), 1, "Activation rolled back"},
        {"a restore refused past an offset", plan(hex(128, 1), "\"write_limit\":100,"), 2,
         "Byte restoration failed; stop guest execution"},
    };
    for (const Case& c : cases) {
        put_vmod_file(f.path / "plan.json", c.plan);
        const Outcome r = vmod(f.path, "apply ram.bin plan.json");
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.what << ": " << r.out;
        // Exit 2 reports that the old bytes could not be put back, so the unchanged file is
        // demanded just for exit 1.
        if (c.status == 1) { EXPECT_EQ(sha256sum(f.path, "ram.bin"), before) << c.what; }
        // Each case starts from the original bytes, whatever the one before left behind.
        put_vmod_file(f.path / "ram.bin", ram);
    }
    // The same plan without an injected failure must succeed, which ties the refusals above to the
    // changed field and not to the plan's form.
    put_vmod_file(f.path / "plan.json", plan(hex(128, 1), ""));
    const Outcome ok = vmod(f.path, "apply ram.bin plan.json");
    EXPECT_EQ(ok.status, 0) << ok.out;
    EXPECT_EQ(slurp(f.path / "ram.bin").substr(16, 4), "\xde\xad\xbe\xef");
    put_vmod_file(f.path / "plan.json", "[1,");
    EXPECT_EQ(vmod(f.path, "apply ram.bin plan.json").status, 1);
}

TEST(KvVmodProcess, UnzippedArchivesEqualTheirSource) {
    Folder f;
    const auto files = tree(std::string(64, 'a'));
    for (const auto& [name, data] : files) put_vmod_file(f.path / "src" / name, data);
    struct Case {
        const char* name;
        int level;
        uint16_t method;
    } cases[] = {{"level0", 0, 8}, {"level6", 6, 8}, {"level9", 9, 8}, {"stored", 0, 0}};
    for (const Case& c : cases) {
        put_vmod_file(f.path / (std::string(c.name) + ".vmod"), archive(files, c.level, c.method));
        const Outcome r = vmod(f.path, std::string("unzip ") + c.name + ".vmod out_" + c.name);
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.out;
        // diff -r also reports files present on one side alone, so an extra or missing entry fails
        // here as well as a changed byte.
        const Outcome diff = run(f.path, std::string("diff -r src out_") + c.name);
        EXPECT_EQ(diff.status, 0) << c.name << ": " << diff.out;
        EXPECT_EQ(diff.out, "") << c.name;
    }
}

TEST(KvVmodProcess, InstallChooseCommitAndActivate) {
    Folder f;
    put_vmod_file(f.path / "rom.bin", std::string(65536, 'r'));
    // The cut to 64 drops the trailing newline, which would otherwise end the shell command in the
    // middle of the arguments.
    const std::string digest = sha256sum(f.path, "rom.bin").substr(0, 64);
    put_vmod_file(f.path / "pack.vmod", archive(tree(digest), 6));
    put_vmod_file(f.path / "data.bin", "user data");
    // Shared start of each command line below. Every run is a new process, so what a later one
    // knows of the package and its choices has to come from the mods folder.
    const std::string init = "init mods game " + digest;
    // One process carries out the whole chain. The level 7 differs from the manifest's default of
    // 3, so finding 7 later proves that the choice was stored.
    const Outcome first = vmod(f.path, init +
                                           " install pack.vmod enable pack main 1 option pack main level 7 "
                                           "resource pack main data " +
                                           quoted((f.path / "data.bin").string()) + " commit rom.bin activate");
    ASSERT_EQ(first.status, 0) << first.out;
    const std::string state = slurp(f.path / "mods" / "state.toml");
    EXPECT_NE(state.find("[[feature]]\npackage_id = \"pack\"\nid = \"main\"\nenabled = true"), std::string::npos)
        << state;
    EXPECT_NE(state.find("level = \"7\""), std::string::npos) << state;
    EXPECT_NE(state.find("path = \"" + (f.path / "data.bin").string() + "\""), std::string::npos) << state;
    EXPECT_NE(first.out.find("vmod.print option level = 7"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("vmod.print resource data = " + (f.path / "data.bin").string()), std::string::npos);
    // canonical resolves symbolic links in the temp path, as the tool's asset path is expected to
    // be resolved, while the resource path above is expected just as it was given.
    EXPECT_NE(first.out.find("vmod.print asset manifest.toml = " +
                             fs::canonical(f.path / "mods/packages/pack/1.0.0/manifest.toml").string()),
              std::string::npos)
        << first.out;

    // Read back, and the same content names the same identity.
    const Outcome second = vmod(f.path, init + " list commit rom.bin");
    ASSERT_EQ(second.status, 0) << second.out;
    EXPECT_NE(second.out.find("pack/main on Main"), std::string::npos) << second.out;
    auto identity = [](const std::string& out) {
        const size_t at = out.find("identity ");
        return at == std::string::npos ? std::string() : out.substr(at + 9, 64);
    };
    EXPECT_EQ(identity(first.out), identity(second.out));
    // Two missing identities would compare equal as empty strings; the length check rules that
    // out.
    EXPECT_EQ(identity(first.out).size(), 64u);
    // Opening with in and out together does not truncate, so the first letter turns from a to A
    // and the file keeps its length.
    std::fstream(f.path / "mods/packages/pack/1.0.0/assets/readme.txt", std::ios::in | std::ios::out) << "A";
    const Outcome edited = vmod(f.path, init + " commit rom.bin");
    EXPECT_NE(identity(edited.out), identity(first.out)) << "a one-byte edit of a package file";
    const Outcome off = vmod(f.path, init + " enable pack main 0 list");
    EXPECT_NE(off.out.find("pack/main off"), std::string::npos) << off.out;

    std::string rom = slurp(f.path / "rom.bin");
    // Flipping one bit keeps the size at 65536, so the mismatch can be found by content alone.
    rom[100] ^= 1;
    put_vmod_file(f.path / "other.bin", rom);
    const Outcome wrong = vmod(f.path, init + " commit other.bin");
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.out.find("The selected ROM does not match this mod catalog target."), std::string::npos)
        << wrong.out;
}

// A killed install leaves its private staging folder: the next run of the
// tool removes it with a line, and the archive then installs whole.
TEST(KvVmodProcess, AStagingFolderAKilledInstallLeftIsRemovedByTheNextRun) {
    Folder f;
    const std::string digest(64, 'e');
    put_vmod_file(f.path / "pack.vmod", archive(tree(digest), 6));
    const std::string init = "init mods game " + digest;
    ASSERT_EQ(vmod(f.path, init + " list").status, 0);
    const fs::path left = f.path / "mods" / ".staging-1735689600000000000";
    fs::create_directories(left / "assets");
    put_vmod_file(left / "assets" / "readme.txt", "half a package");
    // The expected line names the folder as mods/..., relative, because init was given the
    // relative path mods.
    const Outcome r = vmod(f.path, init + " install pack.vmod");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("kestravo: removed mods/.staging-1735689600000000000: staging folder of an install that did "
                         "not finish"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(fs::exists(left));
    EXPECT_EQ(slurp(f.path / "mods/packages/pack/1.0.0/assets/readme.txt"), "a package file\n");
}

TEST(KvVmodProcess, AnArchiveInstalledTwiceKeepsTheFirst) {
    Folder f;
    const std::string digest(64, 'e');
    put_vmod_file(f.path / "pack.vmod", archive(tree(digest), 6));
    const std::string init = "init mods game " + digest;
    ASSERT_EQ(vmod(f.path, init + " install pack.vmod").status, 0);
    const std::string manifest = slurp(f.path / "mods/packages/pack/1.0.0/manifest.toml");
    auto changed = tree(digest);
    // Entry 1 is assets/readme.txt; id and version stay the same, so the second archive collides
    // with the installed package while its content differs.
    changed[1].second = "another build";
    put_vmod_file(f.path / "pack.vmod", archive(changed, 6));
    const Outcome again = vmod(f.path, init + " install pack.vmod");
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.out.find("pack 1.0.0 is already installed"), std::string::npos) << again.out;
    EXPECT_EQ(slurp(f.path / "mods/packages/pack/1.0.0/assets/readme.txt"), "a package file\n");
    // rfind with position 0 can match at the start of the name alone, so npos means the name does
    // not begin with .staging-.
    for (const auto& e : fs::directory_iterator(f.path / "mods"))
        EXPECT_EQ(e.path().filename().string().rfind(".staging-", 0), std::string::npos) << e.path();
    // Archives that are refused on the way in leave nothing either.
    struct Case {
        const char* file;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"pack.zip", archive(tree(digest), 6), "Morvek mod archives must use the .vmod extension"},
        {"nested.vmod", archive({{"docs/manifest.toml", "x"}}, 6), "archive has no root manifest.toml"},
        {"bad.vmod", ziptest::build({{.name = "manifest.toml", .data = "x", .method = 0, .crc32 = 5}}),
         "ZIP entry checksum failed: manifest.toml"},
    };
    for (const Case& c : cases) {
        put_vmod_file(f.path / c.file, c.bytes);
        const Outcome r = vmod(f.path, init + " install " + c.file);
        EXPECT_EQ(r.status, 1) << c.file;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.file << ": " << r.out;
    }
    // Opening a fifo for reading normally blocks until a writer appears, and none ever does here.
    // timeout would end a hanging tool with status 124, so status 1 shows that the tool refused by
    // itself. The .vmod name and mode 0600 keep the extension and permissions from being the
    // cause.
    ASSERT_EQ(::mkfifo((f.path / "fifo.vmod").c_str(), 0600), 0);
    const Outcome fifo = run(f.path, "timeout 10 " + quoted(kTool) + " " + init + " install fifo.vmod");
    EXPECT_EQ(fifo.status, 1) << fifo.out;
    EXPECT_NE(fifo.out.find("cannot open fifo.vmod"), std::string::npos) << fifo.out;
    for (const auto& e : fs::directory_iterator(f.path / "mods"))
        EXPECT_EQ(e.path().filename().string().rfind(".staging-", 0), std::string::npos) << e.path();
}
