// The regional front on the built program: one package with two builds, each
// made for one edition of the disc; whichever starts, the build for the disc
// runs, and a bad catalogue stops the start with its reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "launcher_case.h"
#include "psx_disc_identity.h"
#include "psx_host_hash.h"
#include "regional_front.h"
#include "startup_process.h"
#include "test_files.h"

namespace fs = std::filesystem;
using startup_test::InstallTree;
using startup_test::RunResult;

namespace {

struct Edition {
    fs::path disc;
    std::string id, sha256;
    uintmax_t size = 0;
};

Edition edition(const fs::path& dir, const std::string& name, const std::string& serial) {
    Edition e;
    e.disc = startup_test::write_disc(dir, name, 5, serial);
    e.id = PSXMorvekV4::identify_disc(e.disc, "", 0, false, false, nullptr).serial;
    uint8_t d[32];
    EXPECT_EQ(psx_sha256_file(e.disc.c_str(), d), PSX_FILE_HASH_OK);
    static const char kHex[] = "0123456789abcdef";
    for (uint8_t b : d) e.sha256 += kHex[b >> 4], e.sha256 += kHex[b & 15];
    e.size = fs::file_size(e.disc);
    return e;
}

std::string profile(const Edition& e, const std::string& backend, const std::string& sha = "") {
    return "[[profile]]\nid = \"" + e.id + "\"\nsha256 = \"" + (sha.empty() ? e.sha256 : sha) +
           "\"\nsize = " + std::to_string(e.size) + "\nbackend = \"" + backend + "\"\n";
}

// The rest of a title the fixture discs boot under.
const char kTitleTail[] =
    "exe = \"MAIN.EXE\"\nload_address = \"80010000\"\nentry_pc = \"80010000\"\ntext_size = \"1000\"\n"
    "stack_base = \"801FFFF0\"\n\n[recompiler]\nseeds = \"seeds.txt\"\n";

// A package: pkg/A/kestravo and pkg/B/kestravo, two files (the front tells
// builds apart by file identity), and the two discs beside it.
struct Package {
    InstallTree tree;
    fs::path pkg, a, b, bios;
    Edition ea, eb;
    Package() {
        pkg = tree.root / "pkg";
        a = pkg / "A" / "kestravo", b = pkg / "B" / "kestravo";
        fs::create_directories(pkg / "A");
        fs::create_directories(pkg / "B");
        // A is the build's own file, B a copy of it.
        std::error_code ec;
        fs::create_hard_link(KV_KESTRAVO_BIN, a, ec);
        EXPECT_FALSE(ec) << ec.message();
        fs::copy_file(KV_KESTRAVO_BIN, b, ec);
        EXPECT_FALSE(ec) << "copying the program: " << ec.message();
        // Each build's own title beside it.
        for (const char* e : {"A", "B"})
            kvtest::put_text(pkg / e / "game.toml", std::string("[game]\nname = \"Edition ") + e + "\"\nid = \"ED" + e +
                                                        "-1\"\n" + kTitleTail);
        bios = startup_test::write_bios(tree.root, "bios.rom");
        ea = edition(tree.root, "discA.iso", "SLES_123.45");
        eb = edition(tree.root, "discB.iso", "SLES_678.90");
    }
    void catalogue(const std::string& text) const { kvtest::put_text(pkg / "regional-launch.toml", text); }
    void both() const { catalogue(profile(ea, "A/kestravo") + profile(eb, "B/kestravo")); }
    // A's launcher window under its own X server, driven by `script`. A
    // hand-off starts B and A returns at once; xvfb-run would stop the server
    // under B's window then, so the run lasts until every program of it has
    // let go of its output (a pipe B inherits from A), A's status kept.
    RunResult window(const std::vector<std::string>& args, const std::string& script,
                     const std::map<std::string, std::string>& env) const {
        std::vector<std::string> line = {"-a",        "-s",         "-screen 0 1280x1024x24",
                                         "/bin/bash", "-c",         "set -o pipefail; \"$@\" | cat",
                                         "bash",      a.string(),   "--launcher",
                                         "--bios",    bios.string()};
        line.insert(line.end(), args.begin(), args.end());
        std::map<std::string, std::string> all = {{"HOME", tree.root.string()},
                                                  {"SDL_AUDIODRIVER", "dummy"},
                                                  {"LIBGL_ALWAYS_SOFTWARE", "1"},
                                                  {"PATH", "/usr/bin:/bin"},
                                                  {"LQV_SCRIPT", script}};
        for (const auto& [k, v] : env) all[k] = v;
        return startup_test::run_program("/usr/bin/xvfb-run", line, all, tree.root);
    }
    RunResult run(const std::vector<std::string>& args) const {
        return startup_test::run_program(a, args, {{"HOME", tree.root.string()}, {"PATH", "/usr/bin:/bin"}}, tree.root);
    }
};

TEST(RegionalFrontProcess, TheBuildForTheDiscRuns) {
    Package p;
    p.both();
    const fs::path record = p.pkg / "europe-selection.toml";

    // A probe names the edition and writes nothing; select-only remembers it.
    RunResult r = p.run({"--regional-probe", "--disc", p.eb.disc.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("regional profile=" + p.eb.id + " backend=kestravo"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(record));
    r = p.run({"--regional-select-only", "--disc", p.eb.disc.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(kvtest::text_of(record).find(p.eb.disc.lexically_normal().string()), std::string::npos)
        << kvtest::text_of(record) << r.out << r.err;

    // A hands disc B to B, which enters with it.
    r = p.run({"--regional-exec-probe", "--disc", p.eb.disc.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("regional entered=" + p.eb.id), std::string::npos) << r.out << r.err;

    // The launcher's road: the pick arms the hand-off, which starts B.
    r = p.run({"--regional-ui-route-probe", "--disc", p.eb.disc.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("regional entered=" + p.eb.id), std::string::npos) << r.out << r.err;

    // Without a disc the remembered one decides.
    r = p.run({"--regional-exec-probe"});
    EXPECT_NE(r.out.find("regional entered=" + p.eb.id), std::string::npos) << r.out << r.err;

    // The rest of A's command line reaches B whole, a spaced value too.
    const fs::path cards = p.tree.root / "c d";
    r = p.run({"--headless", "--no-launcher", "--bios", p.bios.string(), "--disc", p.eb.disc.string(), "--memcard-dir",
               cards.string(), "--exit-at-frame", "10"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("psxmorvek: CLI writable-state directory = " + cards.string() + "\n"), std::string::npos)
        << r.out << r.err;
    EXPECT_TRUE(fs::is_directory(cards));
    // B reads the title beside it, not A's.
    EXPECT_NE(r.out.find("loaded game config " + (p.pkg / "B" / "game.toml").string() + " (Edition B, EDB-1)"),
              std::string::npos)
        << r.out;

    // A's own disc stays with A.
    r = p.run({"--regional-exec-probe", "--disc", p.ea.disc.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("regional entered=" + p.ea.id), std::string::npos) << r.out;
}

// A 4 x 4 TGA in pure red.
std::string red_tga() {
    std::string t = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4, 0, 24, 0};
    for (int i = 0; i < 16; ++i) t += std::string{0, 0, char(0xFF)};
    return t;
}

// The pick in A's window: the hinted disc B in the built-in browser.
std::string pick_hinted() {
    return launcher_test::click_at("browse_disc") + ";wait:3;" + launcher_test::click_at("picker_confirm") + ";wait:5;";
}

// The window of a build in a package draws the package's artwork; a package
// that locks the disc takes no other pick (so no hand-off), a free one hands
// disc B over to B.
TEST(RegionalFrontProcess, TheWindowShowsThePackagesArtworkAndItsDiscLock) {
    NEED_XVFB();
    Package p;
    kvtest::put_text(p.pkg / "artwork" / "brand_game.tga", red_tga());
    const LauncherTheme th = launcher_test::psx_theme();
    for (const bool locked : {true, false}) {
        SCOPED_TRACE(locked ? "locked" : "free");
        p.catalogue(std::string(locked ? "disc_selection_locked = true\n" : "") + profile(p.ea, "A/kestravo") +
                    profile(p.eb, "B/kestravo"));
        const RunResult r =
            p.window({}, "wait:3;shot:h.png;" + pick_hinted() + "quit", {{"MORVEK_DISC_HINT", p.eb.disc.string()}});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const startup_test::Picture h = startup_test::read_png(p.tree.root / "h.png");
        EXPECT_TRUE(launcher_test::probe_holds(h, "brand_picture", th));
        EXPECT_EQ(fs::exists(p.pkg / "europe-selection.toml"), !locked);
        EXPECT_EQ(r.out.find((p.pkg / "B" / "game.toml").string()) != std::string::npos, !locked) << r.out;
    }
}

// Disc B chosen in A's window: its verdict arms the hand-off, A's window
// closes, and B starts with disc B and the rest of A's command line.
TEST(RegionalFrontProcess, DiscBChosenInAsWindowStartsB) {
    NEED_XVFB();
    Package p;
    p.both();
    // The same script runs in B's window, where disc B is its own: PLAY there.
    const RunResult r = p.window({"--exit-at-frame", "10"}, "wait:3;" + pick_hinted() + "key:Return;wait:30",
                                 {{"MORVEK_DISC_HINT", p.eb.disc.string()}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("loaded game config " + (p.pkg / "B" / "game.toml").string()), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("disc mounted: " + p.eb.disc.string()), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.out.find("disc mounted: " + p.ea.disc.string()), std::string::npos) << r.out;
    EXPECT_NE(kvtest::text_of(p.pkg / "europe-selection.toml").find(p.eb.disc.lexically_normal().string()),
              std::string::npos);
}

// A build of a package without its own game.toml does not start on another's.
TEST(RegionalFrontProcess, ABuildWithoutItsOwnTitleStops) {
    Package p;
    p.both();
    fs::remove(p.pkg / "B" / "game.toml");
    kvtest::put_text(p.pkg / "game.toml", std::string("[game]\nname = \"Package\"\nid = \"PKG-1\"\n") + kTitleTail);
    const RunResult r = p.run({"--headless", "--no-launcher", "--bios", p.bios.string(), "--disc", p.eb.disc.string(),
                               "--exit-at-frame", "10"});
    EXPECT_NE(r.err.find("failed to load the title configuration " + (p.pkg / "B" / "game.toml").string() +
                         " (beside this regional build)"),
              std::string::npos)
        << r.out << r.err;
    EXPECT_EQ(r.out.find("loaded game config"), std::string::npos) << r.out;
}

TEST(RegionalFrontProcess, ABadCatalogueOrAnUnknownDiscSaysWhy) {
    Package p;
    struct Case {
        std::string catalogue;  // "" none
        bool disc_b;
        int exit_code;
        const char* message;
    } cases[] = {
        // No catalogue: a plain single build, the probe option unknown to it.
        {"", true, -2, nullptr},
        {"profile = []\n", true, 1, "regional launcher: Executable not declared in regional catalog"},
        {profile(p.ea, "../A/kestravo"), true, 1, "regional launcher: Profile backend escapes package"},
        {profile(p.ea, p.a.string()), true, 1, "regional launcher: Profile backend must be relative"},
        {profile(p.ea, "A/kestravo") + profile(p.ea, "B/kestravo"), true, 1,
         "regional launcher: Duplicate regional profile"},
        // Upper-case digits never match.
        {profile(p.ea, "A/kestravo") + profile(p.eb, "B/kestravo",
                                               [&] {
                                                   std::string s = p.eb.sha256;
                                                   for (char& c : s)
                                                       c = char(std::toupper(static_cast<unsigned char>(c)));
                                                   return s;
                                               }()),
         true, 1, "Unsupported European disc or missing backend"},
        // Malformed UTF-8 in a string never reaches the TOML library.
        {"id = '\xE7s'\n" + profile(p.ea, "A/kestravo"), true, 1,
         "regional launcher: regional-launch.toml: not valid UTF-8 (byte 6)"},
        // A good catalogue under 2 MiB of comment is no catalogue a package ships.
        {std::string(2 << 20, '#') + "\n" + profile(p.ea, "A/kestravo") + profile(p.eb, "B/kestravo"), true, 1,
         " bytes, more than the 1048576-byte limit for regional-launch.toml"},
    };
    for (const Case& c : cases) {
        std::error_code ec;
        fs::remove(p.pkg / "regional-launch.toml", ec);
        if (!c.catalogue.empty()) p.catalogue(c.catalogue);
        const RunResult r = p.run({"--regional-probe", "--disc", (c.disc_b ? p.eb : p.ea).disc.string()});
        if (c.exit_code != -2) { EXPECT_EQ(r.exit_code, c.exit_code) << c.catalogue << r.err; }
        if (c.message) {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << c.catalogue << r.err;
        } else {
            EXPECT_EQ(r.out.find("regional"), std::string::npos) << r.out;
        }
        EXPECT_FALSE(fs::exists(p.pkg / "europe-selection.toml"));
    }

    // A remembered disc that is gone: a normal start of this build.
    p.both();
    kvtest::put_text(p.pkg / "europe-selection.toml",
                     "profile = \"" + p.eb.id + "\"\ndisc = \"" + (p.tree.root / "gone.iso").string() + "\"\n");
    const RunResult r = p.run({"--headless", "--bios", p.bios.string(), "--exit-at-frame", "2"});
    EXPECT_NE(r.err.find("Unsupported European disc or missing backend"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("regional entered"), std::string::npos);
}

// The spawn passes its vector without a shell; the quoting rule a Windows
// command line needs stays a pure function, and the passed-on list drops the
// front's own options.
TEST(RegionalFront, QuotingAndThePassedOnArguments) {
    using PSXMorvekV4::regional::win_cmdline_quote;
    struct Q {
        const char* in;
        const char* out;
    } quotes[] = {
        {"plain", "\"plain\""},
        {"c d", "\"c d\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"dir\\", "\"dir\\\\\""},
        {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
        {"a\\b", "\"a\\b\""},
        {"", "\"\""},
    };
    for (const Q& q : quotes) EXPECT_EQ(win_cmdline_quote(q.in), q.out) << q.in;

    std::vector<std::string> line = {
        "kestravo", "--game",           "x.toml",        "--unknown", "--disc",
        "d.cue",    "--regional-probe", "--memcard-dir", "c d\\",     "--regional-ui-route-probe",
        "--game"};
    std::vector<char*> argv;
    for (std::string& s : line) argv.push_back(s.data());
    const std::vector<std::string> want = {"--unknown", "--memcard-dir", "c d\\", "--regional-exec-probe", "--game"};
    EXPECT_EQ(PSXMorvekV4::regional::passed_on(int(argv.size()), argv.data()), want);
}

}  // namespace
