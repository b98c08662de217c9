// kestravo --audit-mod-plugins as a packager runs it: every manifest under
// the roots read with the real reader, the program's own plug-ins (which
// register before main) counted, and hostile roots answered line by line;
// and the manifest reference a packager reads, as the program prints it.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "../fixtures/mods/bad_manifests.h"
#include "startup_process.h"

using namespace startup_test;
namespace fs = std::filesystem;

namespace {

const fs::path kFixtures = fs::path(KV_SOURCE_DIR) / "tests" / "fixtures" / "mods";

struct Audit {
    RunResult run;
    std::vector<std::string> lines;
};

// The audit of `roots` under `timeout` (a hostile root must not hang it).
Audit audit(const std::vector<std::string>& roots, const fs::path& cwd, const std::string& program = KV_KESTRAVO_BIN) {
    std::vector<std::string> args = {"20", program, "--audit-mod-plugins"};
    args.insert(args.end(), roots.begin(), roots.end());
    Audit a;
    a.run = run_program("/usr/bin/timeout", args, {{"PATH", "/usr/bin:/bin"}, {"HOME", cwd.string()}}, cwd);
    std::istringstream out(a.run.out);
    for (std::string line; std::getline(out, line);) a.lines.push_back(line);
    return a;
}

}  // namespace

TEST(ModAuditProcess, EachBrokenManifestGetsItsLineThenFail) {
    InstallTree tree;
    const Audit a = audit({(kFixtures / "bad").string()}, tree.root);
    EXPECT_EQ(a.run.exit_code, 1) << a.run.out << a.run.err;
    std::set<std::string> errors;
    for (const std::string& l : a.lines)
        if (l.rfind("  manifest error: ", 0) == 0) errors.insert(l);
    std::set<std::string> expected;
    for (const BadManifest& c : kBadManifests)
        expected.insert("  manifest error: " + (kFixtures / "bad" / c.folder / "manifest.toml").string() + ": " +
                        c.message);
    EXPECT_EQ(errors, expected) << a.run.out;
    ASSERT_FALSE(a.lines.empty());
    EXPECT_EQ(a.lines.front(), "mod plugin audit: 0 manifest(s), 0 declared id(s), 10 registered id(s)");
    EXPECT_EQ(a.lines.back(), "mod plugin audit: FAIL");
}

TEST(ModAuditProcess, TheProgramsOwnPlugInsAreCountedAndDeclared) {
    InstallTree tree;
    // The bundled packages declare the built-ins the fixtures do not.
    const fs::path bundled = fs::path(KV_SOURCE_DIR) / "mods" / "bundled";
    const Audit good = audit({(kFixtures / "good").string(), bundled.string()}, tree.root);
    EXPECT_EQ(good.run.exit_code, 0) << good.run.out << good.run.err;
    EXPECT_EQ(good.lines,
              (std::vector<std::string>{"mod plugin audit: 12 manifest(s), 10 declared id(s), 10 registered id(s)",
                                        "mod plugin audit: PASS"}));

    // The program's own bundled packages, beside it, pass alone.
    const fs::path own = fs::path(KV_KESTRAVO_BIN).parent_path() / "mods" / "bundled";
    const Audit shipped = audit({own.string()}, tree.root);
    EXPECT_EQ(shipped.run.exit_code, 0) << shipped.run.out;
    EXPECT_EQ(shipped.lines.back(), "mod plugin audit: PASS");

    // The documented examples pass as they ship.
    const Audit examples = audit({(fs::path(KV_SOURCE_DIR) / "examples" / "mods").string()}, tree.root);
    EXPECT_EQ(examples.run.exit_code, 0) << examples.run.out;
    EXPECT_EQ(examples.lines.back(), "mod plugin audit: PASS");

    // An author's folder is checked for what it adds: the ids the program's
    // own packages declare count as declared.
    const Audit one = audit({(kFixtures / "hd_only").string()}, tree.root);
    EXPECT_EQ(one.run.exit_code, 0) << one.run.out;
    EXPECT_EQ(one.lines,
              (std::vector<std::string>{"mod plugin audit: 1 manifest(s), 1 declared id(s), 10 registered id(s)",
                                        "mod plugin audit: PASS"}));

    // A plug-in id this program does not register.
    const fs::path nosuch = tree.root / "nosuch" / "kv.n" / "1.0.0" / "manifest.toml";
    write_text(nosuch,
               "format_version = 5\nid = \"kv.n\"\nversion = \"1.0.0\"\nname = \"N\"\n[[target]]\ngame_id = "
               "\"*\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n[[plugin]]\nfeature = \"f\"\nid = \"kv.nosuch\"\n");
    const Audit unknown = audit({(tree.root / "nosuch").string()}, tree.root);
    EXPECT_EQ(unknown.run.exit_code, 1);
    EXPECT_EQ(unknown.lines,
              (std::vector<std::string>{"mod plugin audit: 1 manifest(s), 1 declared id(s), 10 registered id(s)",
                                        "  UNREGISTERED (not in this program): kv.nosuch", "mod plugin audit: FAIL"}));

    const fs::path missing = tree.root / "no-such-root";
    const Audit none = audit({missing.string()}, tree.root);
    EXPECT_EQ(none.run.exit_code, 1);
    ASSERT_GE(none.lines.size(), 2u);
    EXPECT_EQ(none.lines[1], "  manifest error: " + missing.string() + ": not a directory");
    EXPECT_EQ(none.lines.back(), "mod plugin audit: FAIL");
}

#ifdef KV_PLUGTEST_BIN
// The plug-ins registered by static constructors survive the link in both
// programs: kestravo has its built-ins and none of the test plug-ins, the
// test program (the same app with the test plug-ins' library) has both.
TEST(ModAuditProcess, EachProgramHasThePlugInsOfTheLibrariesItLinks) {
    InstallTree tree;
    const fs::path root = (kFixtures / "hd_only");
    // Each program alone in a folder, without bundled packages to declare its ids.
    auto undeclared = [&](const std::string& program) {
        const fs::path bare = tree.root / "bare" / fs::path(program).filename();
        fs::create_directories(bare.parent_path());
        fs::copy_file(program, bare, fs::copy_options::overwrite_existing);
        std::set<std::string> ids;
        for (const std::string& l : audit({root.string()}, tree.root, bare.string()).lines)
            if (l.rfind("  UNDECLARED (can never run): ", 0) == 0) ids.insert(l.substr(30));
        return ids;
    };
    const std::set<std::string> plain = undeclared(KV_KESTRAVO_BIN), test = undeclared(KV_PLUGTEST_BIN);
    for (const char* id : {"kestravo.widescreen", "kestravo.hud", "kestravo.match"}) EXPECT_TRUE(plain.count(id)) << id;
    for (const char* id : {"psx.8mb-ram", "psx.bezel", "psx.cd-speed", "psx.debug-server", "psx.fast-loading"}) {
        EXPECT_TRUE(plain.count(id)) << id;
        EXPECT_TRUE(test.count(id)) << id;
    }
    for (const char* id : {"test.disc", "test.hooks", "test.look", "test.pad", "test.services"}) {
        EXPECT_FALSE(plain.count(id)) << id;
        EXPECT_TRUE(test.count(id)) << id;
    }
}
#endif

// A manifest of 50 MB, arrays nested 100,000 deep, a FIFO under the name,
// a payload linking out to /etc/passwd, and a linked folder (never
// entered): each gives its line and the audit ends.
TEST(ModAuditProcess, HostileRootsAreAnsweredAndTheAuditEnds) {
    InstallTree tree;
    const fs::path root = tree.root / "hostile";
    const fs::path big = root / "big" / "manifest.toml";
    write_text(big, "");
    ASSERT_EQ(::truncate(big.c_str(), 50 * 1000 * 1000), 0);
    const fs::path deep = root / "deep" / "manifest.toml";
    write_text(deep, "a = " + std::string(100000, '[') + std::string(100000, ']') + "\n");
    const fs::path fifo = root / "fifo" / "manifest.toml";
    fs::create_directories(fifo.parent_path());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path link = root / "link" / "manifest.toml";
    write_text(link,
               "format_version = 4\nid = \"kv.link\"\nversion = \"1.0.0\"\nname = \"L\"\n[[target]]\ngame_id = "
               "\"*\"\ndisc_sha256 = \"" +
                   std::string(64, '0') +
                   "\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n[[overlay]]\nfeature = \"f\"\ntarget = "
                   "\"disc_raw\"\noffset = 0\nfile = \"payload.bin\"\nsha256 = \"" +
                   std::string(64, '0') + "\"\n");
    fs::create_symlink("/etc/passwd", link.parent_path() / "payload.bin");
    fs::create_directory_symlink(kFixtures / "bad", root / "linked");

    const Audit a = audit({root.string()}, tree.root);
    EXPECT_EQ(a.run.exit_code, 1) << a.run.out << a.run.err;
    std::set<std::string> errors;
    for (const std::string& l : a.lines)
        if (l.rfind("  manifest error: ", 0) == 0) errors.insert(l);
    const std::string e = "  manifest error: ";
    EXPECT_EQ(errors, (std::set<std::string>{
                          e + big.string() +
                              ": manifest is larger than 1 MiB: 50000000 bytes, more than the 1048576-byte limit for "
                              "a mod's manifest.toml",
                          e + deep.string() + ": arrays and inline tables nest too deep (line 1)",
                          e + fifo.string() + ": cannot open the file: a FIFO, not a regular file",
                          e + link.string() + ": overlay file path is unsafe",
                      }))
        << a.run.out;
    EXPECT_EQ(a.lines.back(), "mod plugin audit: FAIL");
    struct stat st {};
    EXPECT_TRUE(::lstat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
}

// At start the mods folder is read with the same reader: a refused
// manifest names itself and its rule on its own line, and the run goes on.
TEST(ModAuditProcess, TheStartNamesARefusedManifest) {
    InstallTree tree;
    const fs::path exe = tree.install(tree.root / "install");
    const fs::path manifest = exe.parent_path() / "mods" / "installed" / "foo" / "1.0.0" / "manifest.toml";
    write_text(manifest,
               "format_version = 5\nid = \"foo\"\nversion = \"1.0\"\nname = \"Foo\"\n[[target]]\ngame_id = "
               "\"*\"\n");
    const RunResult r = run_program(exe, {"--headless"},
                                    {{"HOME", (tree.root / "home").string()}, {"PATH", "/usr/bin:/bin"}}, tree.root);
    EXPECT_NE(r.err.find("psxmorvek: mod manifest ignored: " + manifest.string() + ": invalid semantic version\n"),
              std::string::npos)
        << r.err;
}

namespace {

// The block of docs/modding.md that `kestravo --help-manifest` makes.
const std::string kReferenceBegin =
    "<!-- manifest reference begin: made by `kestravo --help-manifest`, do not edit by hand -->\n";
const std::string kReferenceEnd = "<!-- manifest reference end -->\n";

}  // namespace

// The manifest reference in docs/modding.md is what `kestravo --help-manifest`
// prints from the manifest reader's key table: a key the reader takes that the
// doc lacks, or a default or format that changed, fails here until the doc's
// block is made again.
TEST(ManifestReferenceProcess, TheDocCarriesWhatTheProgramPrints) {
    InstallTree tree;
    const RunResult r = run_program(KV_KESTRAVO_BIN, {"--help-manifest"}, {{"HOME", tree.root.string()}}, tree.root);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const char* heading :
         {"#### Top level\n", "#### `[[feature]]`\n", "#### `[[patch]]`\n", "#### `fields` in `[[patch]]`\n"})
        EXPECT_NE(r.out.find(heading), std::string::npos) << heading << r.out;
    EXPECT_NE(r.out.find("| `group` | string | optional | \"General\" | 1 |"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("| `status_file` | string | optional | empty | 14 |"), std::string::npos) << r.out;

    const std::string doc = read_text(fs::path(KV_SOURCE_DIR) / "docs" / "modding.md");
    const size_t begin = doc.find(kReferenceBegin), end = doc.find(kReferenceEnd);
    ASSERT_NE(begin, std::string::npos) << "docs/modding.md has no manifest reference block";
    ASSERT_NE(end, std::string::npos);
    ASSERT_LT(begin, end);
    const std::string block = doc.substr(begin + kReferenceBegin.size(), end - begin - kReferenceBegin.size());
    EXPECT_EQ(block, r.out) << "docs/modding.md's manifest reference is not what the reader reads: replace the "
                               "lines between its markers with the output of `kestravo --help-manifest`";
}
