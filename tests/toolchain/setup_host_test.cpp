// The setup host's rules as tables (cache bases, version folders, set-aside
// names and fates, the helper's text, archive entries, release records), and
// its installs from a release served on loopback: into an empty cache, again
// with nothing to change, refused archives that change nothing, and an
// interrupted install put back at the next start.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "psx_host_hash.h"
#include "psx_host_options.h"
#include "psx_setup_host.h"
#include "toolchain_pack_fixture.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps carriage returns, so texts compare byte for byte. A file that can't be opened
// reads as an empty string, so a missing file fails the caller's comparison instead of throwing.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
// Creates the parent folders and replaces any earlier content. The stream is a temporary that
// closes at the end of its statement, so the text is on disk before the mode changes or the next
// reader opens it.
void put(const fs::path& p, const std::string& text, bool exec = false) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    if (exec) chmod(p.c_str(), 0755);
}

TEST(SetupHost, CacheBasesComeInOrderWithTheLinuxBasesAfterTheWindowsOnes) {
    using Env = std::vector<std::pair<std::string, std::string>>;
    // The two folders tried under each general data root, `q` before `m`. QUORVIN_DATA_HOME gets
    // only the "toolchains/cmake-clang-v1" tail, and QUORVIN_TOOLCHAIN_CACHE is used exactly as
    // given.
    const std::string q = "/quorvin/toolchains/cmake-clang-v1", m = "/psxmorvek/toolchains/cmake-clang-v1";
    struct Row {
        Env env;
        std::vector<std::string> want;
    };
    // Explicit settings come first, then LOCALAPPDATA, XDG_DATA_HOME and the HOME default. In the
    // duplicate row the `q` folder under /x differs from the explicit cache only in case, so the
    // first spelling stays and just the `m` folder follows. In the last row a HOME of 1400
    // characters gives no base at all, not a shortened one.
    const Row kRows[] = {
        {{}, {}},
        {{{"HOME", "/h"}}, {"/h/.local/share" + q, "/h/.local/share" + m}},
        {{{"HOME", "/h"}, {"XDG_DATA_HOME", "/x"}}, {"/x" + q, "/x" + m, "/h/.local/share" + q, "/h/.local/share" + m}},
        {{{"HOME", "/h"}, {"QUORVIN_TOOLCHAIN_CACHE", "/c"}, {"QUORVIN_DATA_HOME", "/d"}},
         {"/c", "/d/toolchains/cmake-clang-v1", "/h/.local/share" + q, "/h/.local/share" + m}},
        {{{"LOCALAPPDATA", "/L"}, {"XDG_DATA_HOME", "/x"}}, {"/L" + q, "/L" + m, "/x" + q, "/x" + m}},
        // A later duplicate (any case) goes.
        {{{"QUORVIN_TOOLCHAIN_CACHE", "/X/QUORVIN/toolchains/cmake-clang-v1"}, {"XDG_DATA_HOME", "/x"}},
         {"/X/QUORVIN/toolchains/cmake-clang-v1", "/x" + m}},
        {{{"HOME", std::string(1400, 'h')}}, {}},
    };
    for (const Row& r : kRows) EXPECT_EQ(setup_cache_bases(r.env), r.want) << (r.env.empty() ? "" : r.env[0].second);
}

TEST(SetupHost, VersionFolderNamesAndVersionOrder) {
    // Separators, colons and spaces turn into underscores. An empty name, "latest" and names that
    // begin with a dot become "offline", since the cache keeps its own `latest` link, staging
    // folder and set-aside folders beside the version folders.
    const std::pair<const char*, const char*> kNames[] = {{"1.0.14", "1.0.14"},   {"1.0.14/beta", "1.0.14_beta"},
                                                          {"v2 rc", "v2_rc"},     {"", "offline"},
                                                          {"latest", "offline"},  {"..", "offline"},
                                                          {".hidden", "offline"}, {"a\\b:c", "a_b_c"}};
    for (const auto& [v, want] : kNames) EXPECT_EQ(setup_version_folder_name(v), want) << v;
    // A long version is cut to 79 characters rather than refused.
    EXPECT_EQ(setup_version_folder_name(std::string(100, 'a')).size(), 79u);
    struct Cmp {
        const char *a, *b;
        int want;
    };
    // Parts compare as numbers, so 9 is below 14, though as text it would sort after it. A leading
    // "v" and a suffix such as "-rc1" don't count, an extra part makes "1.0" newer than "1", and a
    // null version ranks below "0".
    const Cmp kCmp[] = {{"1.0.14", "v1.0.14", 0},
                        {"1.0", "1", 1},
                        {"1.0.9", "1.0.14", -1},
                        {"1.0.14", "1.0.14-rc1", 0},
                        {nullptr, "0", -1},
                        {"2", "1.99", 1},
                        {"", "", 0}};
    for (const Cmp& c : kCmp) EXPECT_EQ(setup_version_cmp(c.a, c.b), c.want) << (c.a ? c.a : "null") << " " << c.b;
}

TEST(SetupHost, SetAsideNamesAndTheirFates) {
    std::set<std::string> taken;
    // The lambda captures nothing and reaches the set through the context pointer, so names
    // inserted between the calls below are seen by the next one.
    auto is_taken = [](const std::string& n, void* ctx) {
        return static_cast<std::set<std::string>*>(ctx)->count(n) > 0;
    };
    EXPECT_EQ(setup_aside_name(42, "1.0.14", is_taken, &taken), ".old-42-1.0.14");
    taken.insert(".old-42-1.0.14");
    EXPECT_EQ(setup_aside_name(42, "1.0.14", is_taken, &taken), ".old-42.1-1.0.14");
    // Fills the numbered names 1 to 98, which leaves 99 as the last one free. With the plain name
    // that makes a hundred tries for one process and version. After them the result is empty,
    // which a caller must take as no name available.
    for (int i = 1; i < 99; ++i) taken.insert(".old-42." + std::to_string(i) + "-1.0.14");
    EXPECT_EQ(setup_aside_name(42, "1.0.14", is_taken, &taken), ".old-42.99-1.0.14");
    taken.insert(".old-42.99-1.0.14");
    EXPECT_EQ(setup_aside_name(42, "1.0.14", is_taken, &taken), "");

    char tmpl[] = "/tmp/kv_setup_fate_XXXXXX";
    const fs::path base = mkdtemp(tmpl);
    // The child ends at once and is reaped by waitpid. Until it is reaped its pid would still
    // belong to a zombie, which a liveness probe reports as existing.
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);  // a process that is gone
    // Three kinds of owner: this process, one that has ended, and the parent, which is still
    // running while the test runs.
    const unsigned long self = static_cast<unsigned long>(getpid()), dead = static_cast<unsigned long>(child),
                        live = static_cast<unsigned long>(getppid());
    // Occupies one former name, so that a set-aside folder of that name can't simply be moved
    // back.
    fs::create_directories(base / "taken");
    struct Row {
        std::string name;
        int want;
    };
    // Fate 1 means the owner is this process or gone and the former name is free, 2 that the
    // former name is occupied, 0 that another live process owns the folder, and -1 that the name
    // isn't a set-aside name. An empty version, a pid that isn't a number and a counter of 100,
    // one past the last that is handed out, all give -1.
    const Row kRows[] = {{".old-" + std::to_string(self) + "-free", 1},
                         {".old-" + std::to_string(dead) + "-free", 1},
                         {".old-" + std::to_string(dead) + ".7-free", 1},
                         {".old-" + std::to_string(dead) + "-taken", 2},
                         {".old-" + std::to_string(live) + "-free", 0},
                         {".old-" + std::to_string(self) + "-", -1},
                         {".old-x-free", -1},
                         {"1.0.14", -1},
                         {".old-" + std::to_string(dead) + ".100-free", -1}};
    for (const Row& r : kRows) {
        std::string former;
        EXPECT_EQ(setup_aside_fate(base.string(), r.name, self, &former), r.want) << r.name;
        // The former path is checked only for fates 1 and 2. Taking the text after the last dash
        // works because no version in these rows has a dash: ".old-<pid>.7-free" gives "free"
        // under the base.
        if (r.want > 0) { EXPECT_EQ(former, (base / r.name.substr(r.name.rfind('-') + 1)).string()) << r.name; }
    }
    fs::remove_all(base);
}

// The helper's assignments, run by the shell, give back every value whole.
TEST(SetupHost, TheHelperScriptQuotesEveryValueAndTheWindowsOneDoublesPercent) {
    // The values hold spaces, both kinds of quotes, a command substitution and backticks, each of
    // which a shell would split or run if the quoting slipped.
    SetupHelperInputs in;
    in.parent_pid = 4242;
    in.python = "/opt/py thon/bin/python3";
    in.cli = "/p/it's \"here\"/psxmorvek_cli.py";
    in.root = "/p/it's \"here\"";
    in.config = "/p/$(touch /tmp/kv_pwned)/game.toml";
    in.build_dir = "/p/b`id`";
    in.target = "psx-runtime";
    in.exe_base = "KestravoMorvek";
    in.exe = "/p/b/KestravoMorvek";
    in.display = "100% Game";
    in.gen_marker = "/p/generated/SLUS_000.01_dispatch.c";
    in.tc_bin = "";
    in.carried = {"--bios", "/b/my bios's.rom", "--exit-at-frame", "9"};
    const std::string sh = setup_helper_sh(in);
    // Keeps only the assignments. The rest of the script would wait for process 4242 and start a
    // rebuild, so the echo of "Waiting" has to stay the first step after the last assignment.
    const std::string head = sh.substr(0, sh.find("echo \"Waiting"));
    // Prints one value per line, so a value that was split, expanded or cut shows up in the
    // comparison. The display name is held in TITLE here, while the Windows text calls it DISPLAY.
    const std::string probe =
        head +
        "printf '%s\\n' \"$PARENT_PID\" \"$PYTHON\" \"$CLI\" \"$ROOT\" \"$CONFIG\" \"$BUILD_DIR\" "
        "\"$TITLE\" \"$GEN_MARKER\"\n";
    char tmpl[] = "/tmp/kv_setup_helper_XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    put(dir / "probe.sh", probe);
    const std::string cmd = "/bin/sh '" + (dir / "probe.sh").string() + "' > '" + (dir / "out.txt").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(read_all(dir / "out.txt"), "4242\n" + in.python + "\n" + in.cli + "\n" + in.root + "\n" + in.config +
                                             "\n" + in.build_dir + "\n" + in.display + "\n" + in.gen_marker + "\n");
    // This file would exist if the shell had run the substitution inside the config path.
    EXPECT_FALSE(fs::exists("/tmp/kv_pwned"));
    // The shell accepts the whole text, and the product gets its arguments as words.
    put(dir / "helper.sh", sh);
    // With -n the shell parses the script without running it, so an unbalanced quote is found and
    // no rebuild starts.
    EXPECT_EQ(std::system(("/bin/sh -n '" + (dir / "helper.sh").string() + "'").c_str()), 0);
    // A single quote inside a value closes the quoted text, adds an escaped quote and opens it
    // again, so `bios's` becomes `bios'\''s`. Each carried argument is quoted on its own and stays
    // one word.
    EXPECT_NE(sh.find("exec \"$EXE_FINAL\" '--bios' '/b/my bios'\\''s.rom' '--exit-at-frame' '9'\n"),
              std::string::npos);
    // Signal 0 delivers nothing and only tests whether the parent still exists. The helper polls
    // once a second and goes on when the parent has ended.
    EXPECT_NE(sh.find("while kill -0 \"$PARENT_PID\" 2>/dev/null; do sleep 1; done\n"), std::string::npos);
    fs::remove_all(dir);

    const std::string cmdtext = setup_helper_cmd(in);
    // rfind with position 0 can match only at the start, so this is a prefix check. In a batch
    // file a lone percent sign begins a variable, so "100% Game" has to be written "100%% Game" to
    // show one sign.
    EXPECT_EQ(cmdtext.rfind("@echo off\r\nsetlocal EnableExtensions\r\ntitle 100%% Game - rebuilding\r\n", 0), 0u);
    EXPECT_NE(cmdtext.find("set \"DISPLAY=100%% Game\"\r\n"), std::string::npos);
    EXPECT_NE(cmdtext.find("set \"ROOT=/p/it's \"here\"\"\r\n"), std::string::npos);
    EXPECT_NE(cmdtext.find("set \"GEN_MARKER=/p/generated/SLUS_000.01_dispatch.c\"\r\n"), std::string::npos);
    EXPECT_EQ(cmdtext.find("TC_BIN="), std::string::npos);  // no pack active
    EXPECT_NE(cmdtext.find("start \"\" /D \"%ROOT%\" \"%EXE_FINAL%\" --launcher\r\nendlocal\r\nexit /b 0\r\n"),
              std::string::npos);
    EXPECT_NE(cmdtext.find("--no-pgo --prune-after build-intermediates\r\n"), std::string::npos);
    // The same inputs with mode 1 give the profile-guided helper: the title, the echoed line and
    // the rebuild flags change, and the disc path gets its percent sign doubled as well.
    in.mode = 1;
    in.disc = "/d/100%.cue";
    const std::string pgo = setup_helper_cmd(in);
    EXPECT_EQ(pgo.rfind("@echo off\r\nsetlocal EnableExtensions\r\ntitle 100%% Game - PGO optimize\r\n", 0), 0u);
    EXPECT_NE(pgo.find("set \"DISC=/d/100%%.cue\"\r\n"), std::string::npos);
    EXPECT_NE(pgo.find("echo PGO optimize (instrument + train + rebuild)...\r\n\"%PYTHON%\" \"%CLI%\" rebuild "),
              std::string::npos);
    EXPECT_NE(pgo.find("--disc \"%DISC%\" --force-pgo --pgo-video\r\n"), std::string::npos);
    EXPECT_EQ(pgo.find("--no-pgo"), std::string::npos);
    // Looks at the character before each line feed. Reading at - 1 needs a first line that isn't
    // empty, which the "@echo off" check above covers. The assertion stops at the first bare one,
    // so a wrong line ending gives one message, not hundreds.
    for (size_t at = cmdtext.find('\n'); at != std::string::npos; at = cmdtext.find('\n', at + 1))
        ASSERT_EQ(cmdtext[at - 1], '\r') << "a bare line feed at " << at;
}

TEST(SetupHost, TheLoopBreakerNoteAppliesForSixHoursAfterAGenerate) {
    char tmpl[] = "/tmp/kv_setup_loop_XXXXXX";
    const fs::path root = mkdtemp(tmpl);
    const std::string marker = (root / "generated/SLUS_000.01_dispatch.c").string();
    // A fixed clock passed in as an argument, so the ages are exact. Six hours are 21,600 seconds:
    // a stamp of 1799978400 is just that old and still counts, while one second older does not.
    const long long now = 1800000000;
    struct Row {
        const char* stamp;  // null: no stamp file
        bool marker, backends;
        const char* tail;  // null: no note
    };
    // With a fresh stamp the outcome depends on what generate left behind. No marker means the
    // names disagree, a marker without the back-end files asks for another Generate, and with both
    // there is nothing to say. A stamp that is missing, zero, in the future or not a number gives
    // no note.
    const Row kRows[] = {
        {nullptr, false, false, nullptr},
        {"1799999000", false, false, "the project's boot-EXE names disagree."},
        {"1799999000", true, false, "then run Generate again."},
        {"1799999000", true, true, nullptr},
        {"1799978399", false, false, nullptr},  // 21,601 s old
        {"1799978400", false, false, "the project's boot-EXE names disagree."},
        {"1800000001", false, false, nullptr},  // in the future
        {"0", false, false, nullptr},
        {"soon", false, false, nullptr},
    };
    for (const Row& r : kRows) {
        // The rows share one root, so whatever an earlier row wrote must go first. A leftover
        // marker would turn a "names disagree" row into a "run Generate again" row.
        fs::remove_all(root / "generated");
        fs::remove_all(root / "psxmorvek");
        fs::remove(root / ".psxmorvek_last_generate");
        if (r.stamp) put(root / ".psxmorvek_last_generate", std::string(r.stamp) + "\n");
        if (r.marker) put(marker, "/* */\n");
        // Present in every row, so the folder always exists and holds a dispatch file that isn't
        // the expected one. The note has to list it.
        put(root / "generated/OTHER_dispatch.c", "/* */\n");
        if (r.backends) {
            put(root / "psxmorvek/generated/OpenBIOS_full.c", "/* */\n");
            put(root / "psxmorvek/generated/OpenBIOS_dispatch.c", "int OpenBIOS_psx_bios_backend;\n");
        }
        const std::string note = setup_loop_breaker_note(root.string(), marker, now);
        if (!r.tail) {
            EXPECT_EQ(note, "") << (r.stamp ? r.stamp : "none");
            continue;
        }
        // Must come before the subtraction below. With a note shorter than the tail the unsigned
        // difference would wrap to a huge position and substr would throw.
        ASSERT_GE(note.size(), std::strlen(r.tail)) << r.stamp;
        EXPECT_EQ(note.substr(note.size() - std::strlen(r.tail)), r.tail) << note;
        EXPECT_NE(note.find("generated/ contains: "), std::string::npos) << note;
        // The names are listed in sorted order. When OTHER_dispatch.c stands alone the full stop
        // is part of the search, which shows that no further name follows it.
        EXPECT_NE(note.find(r.marker ? "OTHER_dispatch.c, SLUS_000.01_dispatch.c" : "OTHER_dispatch.c."),
                  std::string::npos)
            << note;
    }
    fs::remove_all(root);
}

TEST(SetupHost, TheDiscRosterIsReadFromTheGameTable) {
    char tmpl[] = "/tmp/kv_setup_roster_XXXXXX";
    const fs::path root = mkdtemp(tmpl);
    struct Row {
        const char* toml;
        std::vector<std::string> want;  // relative ones under the root
    };
    // Only the [game] table counts, and in it the first `discs` key wins. The array may span lines
    // and hold comments. A single disc isn't a set, so it gives an empty list, and of nine entries
    // the first eight are kept.
    const Row kRows[] = {
        {"[game]\ndiscs = [\"a.cue\", \"/abs/b.cue\"]\n", {"a.cue", "/abs/b.cue"}},
        {"[game]\n  discs =\t[ # the set\n  \"d1.cue\", # first\n  \"d2.cue\"\n]\ndiscs = [\"x\", \"y\"]\n",
         {"d1.cue", "d2.cue"}},
        {"[game]\ndiscs = [\"only.cue\"]\n", {}},
        {"[other]\ndiscs = [\"a\", \"b\"]\n[game]\nname = \"x\"\n", {}},
        {"[game]\ndiscs = [\"open\n\"c1\", \"c2\"]\n", {"c1", "c2"}},  // a string open at the line's end is dropped
        {"[game]\ndiscs = [\"1\",\"2\",\"3\",\"4\",\"5\",\"6\",\"7\",\"8\",\"9\"]\n",
         {"1", "2", "3", "4", "5", "6", "7", "8"}},
    };
    for (const Row& r : kRows) {
        put(root / "game.toml", r.toml);
        std::vector<std::string> want;
        for (const std::string& w : r.want) want.push_back(w[0] == '/' ? w : (root / w).string());
        EXPECT_EQ(setup_disc_roster((root / "game.toml").string(), root.string()), want) << r.toml;
    }
    fs::remove_all(root);
}

TEST(SetupHost, ArchiveEntriesAreCheckedBeforeUnpacking) {
    struct Row {
        const char* line;
        const char* problem;  // "" good, null: not a listing line
    };
    // A link target is resolved from the folder the link is in. From pack/bin, "../python" ends at
    // pack/python and is allowed, while "../../.." climbs one level above the archive's top.
    // Absolute targets are refused wherever they point. The 2000-byte file fails against the limit
    // of 1000 passed below.
    const Row kRows[] = {
        {"-rwxr-xr-x u/g 120 2026-01-01 00:00 pack/bin/cmake", ""},
        {"drwxr-xr-x u/g 0 2026-01-01 00:00 pack/bin/", ""},
        {"-rw-r--r-- u/g 5 2026-01-01 00:00 pack/a file with spaces", ""},
        {"-rw-r--r-- u/g 5 2026-01-01 00:00 /etc/passwd", "an absolute path"},
        {"-rw-r--r-- u/g 5 2026-01-01 00:00 pack/../../x", "a path that leaves the folder"},
        {"lrwxrwxrwx u/g 0 2026-01-01 00:00 pack/bin/lld -> ld.lld", ""},
        {"lrwxrwxrwx u/g 0 2026-01-01 00:00 pack/bin/up -> ../python", ""},
        {"lrwxrwxrwx u/g 0 2026-01-01 00:00 pack/bin/out -> ../../..", "a link that leaves the folder"},
        {"lrwxrwxrwx u/g 0 2026-01-01 00:00 pack/bin/abs -> /usr/bin", "a link that leaves the folder"},
        {"hrw-r--r-- u/g 0 2026-01-01 00:00 pack/x link to pack/y",
         "an entry that is neither a file, a folder nor a link"},
        {"crw-r--r-- u/g 0 2026-01-01 00:00 pack/dev", "an entry that is neither a file, a folder nor a link"},
        {"-rw-r--r-- u/g 2000 2026-01-01 00:00 pack/big", "a file larger than the limit"},
        {"not a listing", nullptr},
    };
    for (const Row& r : kRows) {
        SetupArchiveEntry e;
        const bool parsed = setup_parse_tar_line(r.line, &e);
        EXPECT_EQ(parsed, r.problem != nullptr) << r.line;
        // The entry is read only after a successful parse. Lines that don't parse have no problem
        // text to compare.
        if (parsed) { EXPECT_EQ(setup_archive_entry_problem(e, 1000), r.problem) << r.line; }
    }
}

TEST(SetupHost, ReleaseRecordsAndAddresses) {
    // The wanted asset is second, so taking the first one would give the wrong address. It also
    // carries the digest, whose "sha256:" prefix is taken off before it is stored.
    const std::string rec =
        R"({"tag_name":"1.0.15","assets":[{"name":"other.zip","browser_download_url":"https://x/o"},)"
        R"({"name":"cmake-clang-v1-linux-x64.tar","browser_download_url":"https://x/p.tar","digest":"sha256:ab"}]})";
    SetupRelease r;
    ASSERT_TRUE(setup_parse_release(rec, "cmake-clang-v1-linux-x64.tar", &r));
    EXPECT_EQ(r.version, "1.0.15");
    EXPECT_EQ(r.url, "https://x/p.tar");
    EXPECT_EQ(r.sha256, "ab");
    // Three ways to fail: no asset of that name, a record with no tag and no assets, and text that
    // isn't JSON.
    EXPECT_FALSE(setup_parse_release(rec, "missing.tar", &r));
    EXPECT_FALSE(setup_parse_release("{\"assets\":[]}", "x", &r));
    EXPECT_FALSE(setup_parse_release("not json", "x", &r));
    const std::pair<const char*, bool> kUrls[] = {{"https://example.org/r.json", true},
                                                  {"http://127.0.0.1:8080/r.json", true},
                                                  {"http://localhost/r", true},
                                                  {"http://example.org/r.json", false},
                                                  {"http://127.0.0.1.evil.org/r", false},
                                                  {"file:///etc/passwd", false},
                                                  {"ftp://x/y", false},
                                                  {"https://", false}};
    for (const auto& [u, ok] : kUrls) EXPECT_EQ(setup_url_allowed(u), ok) << u;
}

// ---- Installs from a release on loopback ----

using Server = kvtest::LoopbackHttp;

// The buffer takes 64 hex digits and the terminator. A file that can't be hashed gives an empty
// string.
std::string sha_hex(const fs::path& p) {
    char hex[65];
    return source_stateio_file_sha256(p.c_str(), hex) ? std::string(hex) : "";
}

// A private home, project and release folder for one install test. It redirects HOME and the
// host's options for the whole process, so two of these must not be alive at once. The destructor
// puts HOME back, clears the options it set and deletes the tree.
struct InstallCase {
    fs::path dir, home, proj, served, cache;
    std::string saved_home;
    InstallCase() {
        char tmpl[] = "/tmp/kv_setup_install_XXXXXX";
        dir = mkdtemp(tmpl);
        home = dir / "home";
        proj = dir / "proj";
        served = dir / "served";
        // The first cache base when only HOME is set, matching the order checked in the table test
        // above.
        cache = home / ".local/share/quorvin/toolchains/cmake-clang-v1";
        put(proj / "game.toml", "[game]\nname = \"T\"\n");
        fs::create_directories(served);
        put(proj / "psxmorvek/psxmorvek_cli.py", "# stand-in\n");
        // getenv returns null when HOME isn't set, and a std::string must not be built from null.
        saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
        // HOME, the data folder and the project root are set before start(), so the host's first
        // look already uses the private tree.
        setenv("HOME", home.c_str(), 1);
        unsetenv("XDG_DATA_HOME");
        psx_host_option_set("KESTRAVO_PROJECT_ROOT", proj.c_str());
        start();
    }
    ~InstallCase() {
        setenv("HOME", saved_home.c_str(), 1);
        psx_host_option_set("KESTRAVO_PROJECT_ROOT", nullptr);
        psx_host_option_set("KESTRAVO_TOOLCHAIN_RELEASE_URL", nullptr);
        fs::remove_all(dir);
    }
    // Plays the part of a program start. Tests call it again after changing files on disk to act
    // as the next start, which is when interrupted installs and dead links are tidied.
    void start() { setup_host_apply("SLUS_000.01", proj.string(), (dir / "app").string(), {}); }
    // A pack folder archived with its files under one top folder (and one
    // more member `extra` when given), served with its release record
    // (`digest` over the archive unless given).
    void serve_pack(const std::string& version, const Server& s, const std::string& digest = "",
                    const std::string& extra = "") {
        // Each version's source folder is built once and reused, so a later call for the same
        // version can serve a different digest or extra member. The archive name is the same for
        // all versions, so the newest call replaces what was served before. The digest is computed
        // after the archive is written. A failed assertion leaves only this function, not the test
        // that called it.
        const fs::path src = dir / ("src-" + version) / "pack";
        if (!fs::exists(src)) kvtest::make_toolchain_pack(src, version, "", false);
        const fs::path tar = served / "pack.tar";
        ASSERT_TRUE(kvtest::archive_toolchain_pack(tar, src, extra));
        put(served / "release.json",
            "{\"tag_name\":\"" + version +
                "\",\"assets\":[{\"name\":\"cmake-clang-v1-linux-x64.tar\",\"browser_download_url\":\"" +
                s.url("pack.tar") + "\",\"digest\":\"sha256:" + (digest.empty() ? sha_hex(tar) : digest) + "\"}]}");
        psx_host_option_set("KESTRAVO_TOOLCHAIN_RELEASE_URL", s.url("release.json").c_str());
    }
    // Returns an empty string on success and the player's message on failure. In the tests below
    // mode 0 only looks for a pack, mode 1 installs one when none is ready, and mode 2 fetches the
    // release even though a pack is installed.
    std::string ensure(int mode = 1) {
        char msg[640] = {};
        return setup_host_ensure_toolchain(mode, nullptr, msg, sizeof msg, nullptr, nullptr) ? "" : msg;
    }
};

TEST(SetupHostInstall, AReleaseOnLoopbackInstallsOnceAndADamagedOneChangesNothing) {
    InstallCase c;
    // Declared after the case, so it is destroyed first and stops serving before the folder it
    // serves is deleted.
    const Server s(c.served);
    // Nothing set: nothing is fetched and the player is told what to do.
    EXPECT_NE(c.ensure().find("No toolchain release address is set"), std::string::npos);
    EXPECT_NE(c.ensure(0).find("No portable toolchain found"), std::string::npos);
    c.serve_pack("1.0.14", s);
    ASSERT_EQ(c.ensure(), "");
    EXPECT_TRUE(fs::is_regular_file(c.cache / "1.0.14/bin/cmake"));
    // The link holds just the folder name, relative to the cache, so it is compared as text. The
    // project's `toolchain` is compared by its resolved path instead.
    EXPECT_EQ(fs::read_symlink(c.cache / "latest"), "1.0.14");
    EXPECT_EQ(fs::canonical(c.proj / "toolchain"), fs::canonical(c.cache / "1.0.14"));
    EXPECT_FALSE(fs::exists(c.cache / ".staging-host"));
    // The time of one installed file stands for the whole pack: if it hasn't moved, the pack
    // wasn't written again.
    const auto stamp = fs::last_write_time(c.cache / "1.0.14/bin/cmake");

    // A second ensure finds the pack ready and fetches nothing.
    fs::remove(c.served / "pack.tar");
    // The archive is gone from the server, so an attempt to download it would fail and the next
    // ensure would return a message.
    c.start();
    EXPECT_EQ(c.ensure(), "");
    EXPECT_EQ(fs::last_write_time(c.cache / "1.0.14/bin/cmake"), stamp);

    // A checksum that differs, or an entry leaving the folder: refused before
    // anything is unpacked, the installed pack untouched.
    auto unchanged = [&](const std::string& why, const char* want) {
        // The ensure call is an argument and has finished before these checks run, so they see the
        // state after the refused attempt: the old pack and link in place, no folder for the new
        // version and no staging left.
        EXPECT_NE(why.find(want), std::string::npos) << why;
        EXPECT_EQ(fs::last_write_time(c.cache / "1.0.14/bin/cmake"), stamp);
        EXPECT_EQ(fs::read_symlink(c.cache / "latest"), "1.0.14");
        EXPECT_FALSE(fs::exists(c.cache / "1.0.15"));
        EXPECT_FALSE(fs::exists(c.cache / ".staging-host"));
    };
    // A digest of the right length that doesn't belong to the archive.
    c.serve_pack("1.0.15", s, std::string(64, '0'));
    unchanged(c.ensure(2), "could not be verified");
    // The digest is right this time, so the refusal has to come from the check of the entries and
    // not from the checksum.
    c.serve_pack("1.0.15", s, "", (c.dir / "outside.txt").string());
    unchanged(c.ensure(2), "The toolchain archive was refused (an absolute path");
    EXPECT_FALSE(fs::exists(c.dir / "outside.txt"));
    c.serve_pack("1.0.15", s, "", "pack/../../escaped.txt");
    unchanged(c.ensure(2), "The toolchain archive was refused (a path that leaves the folder");
    EXPECT_FALSE(fs::exists(c.cache.parent_path() / "escaped.txt"));

    // An update that passes replaces the pack and prunes the older one; the
    // update check sees it first.
    c.serve_pack("1.0.15", s);
    char cur[64], next[64];
    // Returns 1 only when the served release is newer, and fills in both versions. After the
    // update it returns 0 but still reports the installed one.
    EXPECT_EQ(setup_host_toolchain_update_available(cur, sizeof cur, next, sizeof next), 1);
    EXPECT_STREQ(cur, "1.0.14");
    EXPECT_STREQ(next, "1.0.15");
    EXPECT_EQ(c.ensure(2), "");
    EXPECT_EQ(fs::read_symlink(c.cache / "latest"), "1.0.15");
    EXPECT_FALSE(fs::exists(c.cache / "1.0.14"));
    EXPECT_EQ(setup_host_toolchain_update_available(cur, sizeof cur, next, sizeof next), 0);
    EXPECT_STREQ(cur, "1.0.15");
    psx_host_option_set("QUORVIN_TOOLCHAIN_SKIP_UPDATE", "1");
    c.serve_pack("1.0.16", s);
    EXPECT_EQ(setup_host_toolchain_update_available(cur, sizeof cur, next, sizeof next), 0);
    // With the skip option set, 1.0.16 isn't offered, and `next` comes back empty instead of
    // keeping text from an earlier call.
    EXPECT_STREQ(next, "");
    // Options belong to the whole process, so this one is cleared here or later tests would get no
    // update offers.
    psx_host_option_set("QUORVIN_TOOLCHAIN_SKIP_UPDATE", nullptr);
}

TEST(SetupHostInstall, AnInterruptedInstallIsPutBackAtTheNextStart) {
    InstallCase c;
    const Server s(c.served);
    c.serve_pack("1.0.14", s);
    ASSERT_EQ(c.ensure(), "");
    // Killed after setting the installed pack aside, mid-unpack of the new one.
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    // The name carries the pid of a process that has ended, and the rename frees the former name.
    // Together they give fate 1 in the table above, the case that can be put back.
    const fs::path aside = c.cache / (".old-" + std::to_string(child) + "-1.0.14");
    fs::rename(c.cache / "1.0.14", aside);
    put(c.cache / ".staging-host/pack/bin/cmake", "#!/bin/sh\n");
    // Capturing has to begin before the start, because the line is written while the host starts.
    testing::internal::CaptureStderr();
    c.start();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(
        err.find("psxmorvek-codegen: an install was interrupted; the toolchain pack it had set aside is put back: " +
                 (c.cache / "1.0.14").string()),
        std::string::npos)
        << err;
    EXPECT_TRUE(fs::is_regular_file(c.cache / "1.0.14/bin/cmake"));
    EXPECT_FALSE(fs::exists(aside));
    EXPECT_EQ(setup_host_toolchain_ready(), 1);
    // The read-only switch refuses every change with its line.
    psx_host_option_set("PSXMORVEK_TOOLCHAIN_READONLY", "1");
    testing::internal::CaptureStderr();
    // Mode 2 asks for a download although a pack is ready, so it reaches the read-only refusal
    // instead of ending early.
    EXPECT_NE(c.ensure(2).find("read-only"), std::string::npos);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "psxmorvek-codegen: toolchain read-only (PSXMORVEK_TOOLCHAIN_READONLY): not done: download a "
                  "toolchain pack"),
              std::string::npos);
    psx_host_option_set("PSXMORVEK_TOOLCHAIN_READONLY", nullptr);
    // The link pointed at nothing while its folder was set aside, yet it is still here after the
    // start, unlike the link to a folder that is really gone below.
    EXPECT_EQ(fs::read_symlink(c.cache / "latest"), "1.0.14");
    // A latest pointer to a folder that went is removed at the next start;
    // the base itself still offers the pack.
    fs::remove(c.cache / "latest");
    // A link may be created to a target that doesn't exist, which gives the dead pointer needed
    // here.
    fs::create_symlink("gone", c.cache / "latest");
    c.start();
    // is_symlink looks at the link itself. exists would follow it and report false for a dead link
    // too, so it couldn't show that the link was removed.
    EXPECT_FALSE(fs::is_symlink(c.cache / "latest"));
    EXPECT_EQ(setup_host_toolchain_ready(), 1);
}

}  // namespace

namespace {

// The profile-guided rebuild needs the generated sources and a disc; its
// helper trains on that disc.
TEST(SetupHostInstall, ThePgoRebuildNeedsTheSourcesAndADiscAndItsHelperTrainsOnIt) {
    InstallCase c;
    const Server s(c.served);
    c.serve_pack("1.0.14", s);
    ASSERT_EQ(c.ensure(), "");
    char out[1100] = {}, msg[640] = {};
    // The sources and the disc are both missing, and the message is about the sources, so they are
    // checked first.
    EXPECT_EQ(setup_host_pgo("/nowhere.cue", out, sizeof out, msg, sizeof msg, nullptr, nullptr), 0);
    EXPECT_STREQ(msg, "Generated game C is missing — finish Generate & rebuild in the setup wizard first.");
    // The marker carries the id given to start(), and the back-end files complete the generated
    // sources. With these in place the next refusal is about the disc.
    put(c.proj / "generated/SLUS_000.01_dispatch.c", "/* */\n");
    put(c.proj / "psxmorvek/generated/OpenBIOS_full.c", "/* */\n");
    put(c.proj / "psxmorvek/generated/OpenBIOS_dispatch.c", "int OpenBIOS_psx_bios_backend;\n");
    c.start();
    EXPECT_EQ(setup_host_pgo("/nowhere.cue", out, sizeof out, msg, sizeof msg, nullptr, nullptr), 0);
    EXPECT_STREQ(msg, "Select a playable disc image before optimizing FMV.");
    const fs::path disc = c.dir / "my disc.cue";
    put(disc, "FILE x\n");
    // Success writes the helper's path into `out`. The helper isn't run by the call, so the test
    // can read its text and parse it.
    ASSERT_EQ(setup_host_pgo(disc.c_str(), out, sizeof out, msg, sizeof msg, nullptr, nullptr), 1) << msg;
    EXPECT_EQ(fs::path(out), c.proj / "build-release/morvek_deferred_rebuild.sh");
    const std::string helper = read_all(out);
    // The disc's name has a space, so the assignment has to be quoted as one value.
    EXPECT_NE(helper.find("DISC='" + disc.string() + "'\n"), std::string::npos) << helper;
    // The rebuild command is the condition of an `if`, which is why "; then" follows its last
    // flag.
    EXPECT_NE(helper.find("--disc \"$DISC\" --force-pgo --pgo-video; then\n"), std::string::npos) << helper;
    EXPECT_EQ(helper.find("--no-pgo"), std::string::npos);
    EXPECT_EQ(std::system(("/bin/sh -n '" + std::string(out) + "'").c_str()), 0);
    // The plain rebuild's helper builds without training.
    ASSERT_EQ(setup_host_rebuild(disc.c_str(), out, sizeof out, msg, sizeof msg, nullptr, nullptr), 1) << msg;
    EXPECT_NE(read_all(out).find("--no-pgo --prune-after build-intermediates; then\n"), std::string::npos);
    // The disc passed in isn't written into this helper: without training DISC stays empty.
    EXPECT_NE(read_all(out).find("DISC=''\n"), std::string::npos);
}

}  // namespace

namespace {

// A disc set chosen in setup is recorded through the SDK's disc-set script
// before generate runs, with the discs as separate arguments.
TEST(SetupHostInstall, AChosenDiscSetIsRecordedBeforeGenerate) {
    InstallCase c;
    // The case has already written a file at this path, and copy_file would throw without the
    // overwrite option.
    fs::copy_file(fs::path(KV_SOURCE_DIR) / "tests/toolchain/fixtures/psxmorvek_cli.py",
                  c.proj / "psxmorvek/psxmorvek_cli.py", fs::copy_options::overwrite_existing);
    // Stores its own arguments as JSON beside the game file, whose path is the second argument.
    // That shows how the words arrived, which a joined command line would hide.
    put(c.proj / "psxmorvek/tools/new_project_layout/update_disc_set.py",
        "import json, sys\nopen(sys.argv[2] + '.discs', 'w').write(json.dumps(sys.argv[1:]))\n");
    c.start();
    // One name has a space and the other a single quote, so bad quoting would split or break them.
    const std::string d1 = (c.dir / "disc one.cue").string(), d2 = (c.dir / "it's two.cue").string();
    put(d1, "x");
    put(d2, "x");
    // Plain pointers into d1 and d2, which must outlive the calls that use them.
    const char* set[] = {d1.c_str(), d2.c_str()};
    setup_host_persist_discs(nullptr, set, 2, "");
    // The chosen set is kept in the project, one path per line and in the chosen order.
    EXPECT_EQ(read_all(c.proj / "disc.cfg"), d1 + "\n" + d2 + "\n");
    char out[1100] = {}, msg[640] = {};
    std::vector<std::string> seen;
    // The progress callback gathers the texts through its context pointer. It skips null texts,
    // from which no string can be built.
    ASSERT_EQ(setup_host_generate(
                  d1.c_str(), out, sizeof out, msg, sizeof msg,
                  [](void* ctx, float, const char* text) {
                      if (text) static_cast<std::vector<std::string>*>(ctx)->push_back(text);
                  },
                  &seen),
              1)
        << msg;
    // Each disc is its own list element, with the space and the quote intact. Had the words been
    // joined or split, the list would have a different number of elements.
    EXPECT_EQ(read_all(c.proj / "game.toml.discs"),
              "[\"--game-toml\", \"" + (c.proj / "game.toml").string() + "\", \"" + d1 + "\", \"" + d2 + "\"]");
    // These searches show that both steps were reported, not which came first.
    EXPECT_NE(std::find(seen.begin(), seen.end(), "Recording the disc set…"), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), "Verifying the disc"), seen.end());
    // For a set, the path handed back is that of the first disc.
    EXPECT_STREQ(out, d1.c_str());
    EXPECT_TRUE(fs::exists(c.proj / "generated/SLUS_000.01_dispatch.c"));
}

}  // namespace

namespace {

// A pack behind `latest` that fails its check is rejected even while the
// project's stamp names a good one: the stamp goes, the good pack is used,
// the note says why, and the broken pack stays where it is.
TEST(SetupHostInstall, TheHealStepRejectsABrokenLatestPack) {
    InstallCase c;
    // Both packs start out complete. Only clang in 1.0.15 is then replaced by a script that exits
    // with 1, so that one tool is the reason for the rejection.
    kvtest::make_toolchain_pack(c.cache / "1.0.14", "1.0.14");
    kvtest::make_toolchain_pack(c.cache / "1.0.15", "1.0.15");
    kvtest::put_script(c.cache / "1.0.15/bin/clang", "#!/bin/sh\nexit 1\n");
    fs::create_symlink("1.0.15", c.cache / "latest");
    // The project's stamp names the bin folder of the good pack, while `latest` leads to the
    // broken one, so the two sources disagree.
    put(c.proj / "toolchain/.psxmorvek-bin", (c.cache / "1.0.14/bin").string() + "\n");
    c.start();
    testing::internal::CaptureStderr();
    // Still ready although `latest` was rejected, because the search goes on to 1.0.14.
    EXPECT_EQ(setup_host_toolchain_ready(), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    // The pack is named by its path through `latest`, the way it was found, not by its version
    // folder.
    EXPECT_NE(err.find("the toolchain pack at " + (c.cache / "latest/bin").string() +
                       " did not pass its check: clang does not run"),
              std::string::npos)
        << err;
    // Checked first because the pointer is null when there is no note, and a string is built from
    // it further down.
    ASSERT_NE(setup_host_repair_note(), nullptr);
    EXPECT_STREQ(setup_host_repair_note(),
                 "The portable toolchain did not pass its check: clang does not run. It was not removed. Download "
                 "the latest pack to replace it.");
    EXPECT_FALSE(fs::exists(c.proj / "toolchain/.psxmorvek-bin"));
    EXPECT_TRUE(fs::is_regular_file(c.cache / "1.0.15/bin/cmake")) << "never deleted";
    EXPECT_EQ(fs::read_symlink(c.cache / "latest"), "1.0.15");
    const std::string path = std::getenv("PATH");
    // The good pack's bin folder has been put on this process's PATH. The colon makes sure it is a
    // whole entry with others after it.
    EXPECT_NE(path.find((c.cache / "1.0.14/bin").string() + ":"), std::string::npos) << path;
    EXPECT_EQ(path.find("1.0.15"), std::string::npos) << path;
    // The next check in this run knows it already: the same note, no new run.
    testing::internal::CaptureStderr();
    // The verdict on the broken pack is remembered within the run, so the second call writes no
    // line about it while the note for the player stays available.
    EXPECT_EQ(setup_host_toolchain_ready(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("did not pass its check"), std::string::npos);
    ASSERT_NE(setup_host_repair_note(), nullptr);
    EXPECT_NE(std::string(setup_host_repair_note()).find("clang does not run"), std::string::npos);
}

}  // namespace
