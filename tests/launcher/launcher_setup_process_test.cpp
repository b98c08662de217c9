// The first-run setup as a player meets it: a package whose tree carries
// tools/prepare_disc.py opens "First-run setup" when no disc is chosen; the
// raw dump picked there is converted on the preparation thread (a stand-in
// python3 first on PATH copies the demo disc under tavr/), its verdict shows,
// and PLAY starts the prepared disc. A failing converter says why; a window
// closed while the job runs waits for it.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "launcher_case.h"
#include "test_files.h"

namespace fs = std::filesystem;
using namespace launcher_test;
using startup_test::InstallTree;

namespace {

struct SetupTree {
    InstallTree tree;
    fs::path pkg, exe, bios, dump;
    std::string program_path;  // the PATH the program sees, when not the case's
    // `real`: the build's own converter, on a dump of `raw` bytes, and no stand-in.
    explicit SetupTree(bool converter = true, const std::string* raw = nullptr) {
        pkg = tree.root / "pkg";
        exe = tree.install(pkg / "app");
        bios = startup_test::write_bios(tree.root, "bios.rom");
        dump = tree.root / "dumps" / "raw.bin";
        kvtest::put_text(dump, raw ? *raw : std::string(4896, '\x5a'));
        fs::create_directories(tree.root / "home");
        if (raw) {
            fs::create_directories(pkg / "tools");
            fs::copy_file(fs::path(KV_SOURCE_DIR) / "tools" / "prepare_disc.py", pkg / "tools" / "prepare_disc.py");
            return;
        }
        if (converter) kvtest::put_text(pkg / "tools" / "prepare_disc.py", "# converted by the stand-in\n");
        const fs::path demo = demo_cue().parent_path();
        const fs::path stub = tree.root / "bin" / "python3";
        // argv: script, dump, --out-dir, folder.
        kvtest::put_text(stub,
                         "#!/bin/sh\ncase \"$PREP_STUB\" in fail) exit 3;; sleep) sleep 5;;\n"
                         // A long conversion with a helper of its own; the pids go to the case folder.
                         "hold) sleep 60 & echo $$ $! > \"$PREP_PIDS\"; wait; exit 0;; esac\n"
                         "cp \"" +
                             (demo / "kestravo_demo.bin").string() + "\" \"" +
                             (demo / "kestravo_demo (Track 2).bin").string() + "\" \"$4/\"\ncp \"" +
                             (demo / "kestravo_demo.cue").string() + "\" \"$4/Tavr Arena Legends (USA).cue\"\n");
        chmod(stub.c_str(), 0755);
    }
    LauncherRun run(const std::string& script, const std::string& stub_mode, std::vector<std::string> extra,
                    const std::vector<std::string>& shots, const std::string& hint = "") const {
        std::vector<std::string> args = {"-a", "-s", "-screen 0 1280x1024x24"};
        // Xvfb needs the system's PATH; the program can be given another.
        if (!program_path.empty()) args.insert(args.end(), {"/usr/bin/env", "PATH=" + program_path});
        args.insert(args.end(), {exe.string(), "--launcher", "--bios", bios.string()});
        args.insert(args.end(), extra.begin(), extra.end());
        // HOME stops the search for the converter, so it sits beside the package.
        const std::map<std::string, std::string> env = {{"HOME", (tree.root / "home").string()},
                                                        {"SDL_AUDIODRIVER", "dummy"},
                                                        {"LIBGL_ALWAYS_SOFTWARE", "1"},
                                                        {"PATH", (tree.root / "bin").string() + ":/usr/bin:/bin"},
                                                        {"MORVEK_DISC_HINT", hint.empty() ? dump.string() : hint},
                                                        {"PREP_STUB", stub_mode},
                                                        {"PREP_PIDS", (tree.root / "pids").string()},
                                                        {"LQV_SCRIPT", script}};
        LauncherRun r;
        r.run = startup_test::run_program("/usr/bin/xvfb-run", args, env, tree.root);
        for (const std::string& s : shots) r.shots[s] = startup_test::read_png(tree.root / s);
        return r;
    }
};

// Running or stopped, not gone or a zombie left for its reaper.
bool running(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Browse Disc in the wizard, the hint's dump chosen in the built-in browser.
// A click takes effect on a later frame, so a script waits three frames after
// it before wait-ready (which would pass at once before the job started).
std::string choose_dump() {
    return "wait:3;shot:w.png;" + click_at("wizard_browse_disc") + ";wait:3;" + click_at("picker_confirm") + ";wait:3;";
}

TEST(LauncherSetupProcess, TheWizardConvertsTheRawDumpAndPlayStartsThePreparedDisc) {
    NEED_XVFB();
    const SetupTree t;
    const LauncherRun r =
        t.run(choose_dump() + "shot:d.png;" + click_at("wizard_generate") + ";wait:3;wait-ready;wait:2;shot:v.png;" +
                  click_at("wizard_confirm") + ";wait:3;shot:c.png;key:Return;wait:20",
              "copy", {"--exit-at-frame", "60"}, {"w.png", "d.png", "v.png", "c.png"});
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    const LauncherTheme th = psx_theme();
    EXPECT_TRUE(probe_holds(r.shots.at("w.png"), "wizard_modal", th)) << "the wizard covers the page at start";
    EXPECT_TRUE(probe_holds(r.shots.at("d.png"), "wizard_generate", th));
    EXPECT_TRUE(probe_holds(r.shots.at("v.png"), "wizard_modal", th));
    EXPECT_FALSE(probe_holds(r.shots.at("c.png"), "wizard_modal", th)) << "Continue closed it";
    const fs::path prepared = t.pkg / "tavr" / "Tavr Arena Legends (USA).cue";
    EXPECT_TRUE(fs::exists(prepared));
    EXPECT_NE(r.run.err.find("[launcher] setup job 0: Disc ready."), std::string::npos) << r.run.err;
    EXPECT_NE(r.run.out.find("disc mounted: "), std::string::npos) << r.run.out;
    EXPECT_NE(r.run.out.find("Tavr Arena Legends (USA).cue"), std::string::npos) << r.run.out;
    EXPECT_NE(kvtest::text_of(t.pkg / "app" / "disc.cfg").find(prepared.string()), std::string::npos);
}

TEST(LauncherSetupProcess, AFailingConverterSaysWhyAndTheDumpStays) {
    NEED_XVFB();
    const SetupTree t;
    const LauncherRun r =
        t.run(choose_dump() + click_at("wizard_generate") + ";wait:3;wait-ready;wait:2;shot:e.png;quit", "fail", {},
              {"e.png"});
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_NE(r.run.err.find("prepare_disc.py failed (exit 3). Check the dump is 2448 bytes/sector."),
              std::string::npos)
        << r.run.err;
    EXPECT_TRUE(probe_holds(r.shots.at("e.png"), "wizard_modal", psx_theme())) << "the wizard stays up";
    EXPECT_FALSE(fs::exists(t.pkg / "tavr" / "Tavr Arena Legends (USA).cue"));
}

// Quit while the converter runs: the progress modal stays until the job
// ends, then the program closes as asked.
TEST(LauncherSetupProcess, AWindowClosedDuringTheJobWaitsForIt) {
    NEED_XVFB();
    const SetupTree t;
    const auto begun = std::chrono::steady_clock::now();
    const LauncherRun r =
        t.run(choose_dump() + click_at("wizard_generate") + ";wait:3;shot:p.png;quit", "sleep", {}, {"p.png"});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_TRUE(probe_holds(r.shots.at("p.png"), "progress_modal", psx_theme()));
    EXPECT_GE(seconds, 5.0) << "the close waited for the converter";
    EXPECT_NE(r.run.out.find("psxmorvek: launcher closed; exiting."), std::string::npos) << r.run.out;
    EXPECT_NE(r.run.err.find("[launcher] setup job 0: Disc ready."), std::string::npos) << r.run.err;
}

// Cancel in the progress modal ends the converter and what it started; the
// wizard comes back with the reason and the dump still chosen.
TEST(LauncherSetupProcess, CancelEndsARunningConversion) {
    NEED_XVFB();
    const SetupTree t;
    const LauncherRun r = t.run(choose_dump() + click_at("wizard_generate") + ";wait:3;shot:p.png;" +
                                    click_at("progress_cancel") + ";wait:3;wait-ready;wait:2;shot:e.png;quit",
                                "hold", {}, {"p.png", "e.png"});
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    const LauncherTheme th = psx_theme();
    EXPECT_TRUE(probe_holds(r.shots.at("p.png"), "progress_modal", th));
    EXPECT_TRUE(probe_holds(r.shots.at("p.png"), "progress_cancel", th));
    EXPECT_TRUE(probe_holds(r.shots.at("e.png"), "wizard_modal", th)) << "the wizard is back";
    EXPECT_NE(r.run.err.find("[launcher] setup job 0: Conversion cancelled."), std::string::npos) << r.run.err;
    long shell = 0, helper = 0;
    std::istringstream(kvtest::text_of(t.tree.root / "pids")) >> shell >> helper;
    ASSERT_GT(shell, 0);
    ASSERT_GT(helper, 0);
    for (long pid : {shell, helper}) EXPECT_FALSE(running(pid)) << pid << " outlived the cancel";
    EXPECT_FALSE(fs::exists(t.pkg / "tavr" / "Tavr Arena Legends (USA).cue"));
}

// A title on two discs: the wizard has a row a disc; one disc picked,
// "Find other discs" fills the other from its name when it is beside it,
// and disc.cfg remembers both.
TEST(LauncherSetupProcess, FindOtherDiscsFillsTheSetFromThePickedDisc) {
    NEED_XVFB();
    for (const bool sibling : {true, false}) {
        SCOPED_TRACE(sibling ? "the second disc beside the first" : "no second disc");
        const SetupTree t;
        startup_test::write_title_config(t.pkg / "app", {"Game (Disc 1).iso", "Game (Disc 2).iso"});
        const fs::path one = t.tree.root / "dumps" / "Game (Disc 1).iso",
                       two = t.tree.root / "dumps" / "Game (Disc 2).iso";
        kvtest::put_text(one, "disc one");
        if (sibling) kvtest::put_text(two, "disc two");
        LauncherRun r = t.run("wait:3;" + click_at("wizard_disc1_browse") + ";wait:3;" + click_at("picker_confirm") +
                                  ";wait:3;" + click_at("wizard_find_discs") + ";wait:3;quit",
                              "copy", {}, {}, one.string());
        ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
        const std::string cfg = kvtest::text_of(t.pkg / "app" / "disc.cfg");
        if (sibling) {
            EXPECT_NE(r.run.err.find("[launcher] setup: Located 1 more disc image(s)."), std::string::npos)
                << r.run.err;
            EXPECT_EQ(cfg.substr(0, cfg.find_last_not_of('\n') + 1), one.string() + "\n" + two.string());
        } else {
            EXPECT_NE(r.run.err.find("[launcher] setup: No sibling disc images found next to the one you picked -- "
                                     "browse for them."),
                      std::string::npos)
                << r.run.err;
        }
    }
}

// Without the converter in the tree there is no setup flow: no wizard opens
// for a missing disc, the Home page offers Browse For Disc. This game's mod
// table imports no content, so the script's import is refused with its line.
TEST(LauncherSetupProcess, WithoutTheConverterNoWizardOpens) {
    NEED_XVFB();
    const SetupTree t(false);
    const LauncherRun r =
        t.run("wait:3;shot:h.png;resource-import:music:/x/track.bin;wait:1;quit", "copy", {}, {"h.png"});
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_NE(r.run.err.find("Launcher script: resource import refused: music"), std::string::npos) << r.run.err;
    EXPECT_FALSE(probe_holds(r.shots.at("h.png"), "wizard_modal", psx_theme()));
    EXPECT_TRUE(probe_holds(r.shots.at("h.png"), "browse_disc", psx_theme()));
}

// The demo disc's data track as a raw reader dumps it, from kv-mkdisc
// --raw-2448 on the folder the build packed the demo from.
std::string demo_raw_dump() {
    const InstallTree scratch;
    const startup_test::RunResult made =
        startup_test::run_program(fs::path(KV_BINARY_DIR) / "tools" / "disc" / "kv-mkdisc",
                                  {"--volume", "KESTRAVO_DEMO", "--audio-seconds", "0", "--raw-2448",
                                   (demo_cue().parent_path() / "stage").string(), scratch.root.string(), "demo"},
                                  {}, scratch.root);
    EXPECT_EQ(made.exit_code, 0) << made.err;
    return kvtest::text_of(scratch.root / "demo.raw");
}

// The build's converter run by the wizard on the demo's data track dumped
// in 2448-byte sectors: the MODE2/2352 image is byte for byte the demo's,
// its verdict is verified, and PLAY boots it.
TEST(LauncherSetupProcess, TheBuildsConverterMakesTheImageThatPlays) {
    NEED_XVFB();
    const std::string track = kvtest::text_of(demo_cue().parent_path() / "kestravo_demo.bin");
    const std::string raw = demo_raw_dump();
    ASSERT_EQ(raw.size(), track.size() / 2352 * 2448);
    const SetupTree t(true, &raw);
    const LauncherRun r = t.run(choose_dump() + click_at("wizard_generate") + ";wait:3;wait-ready;wait:2;shot:v.png;" +
                                    click_at("wizard_confirm") + ";wait:3;key:Return;wait:20",
                                "", {"--exit-at-frame", "60"}, {"v.png"});
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_NE(r.run.err.find("[launcher] setup job 0: Disc ready."), std::string::npos) << r.run.err;
    EXPECT_EQ(kvtest::text_of(t.pkg / "tavr" / "Tavr Arena Legends (USA).bin"), track) << "the data track";
    EXPECT_TRUE(probe_holds(r.shots.at("v.png"), "wizard_disc_verified", psx_theme()));
    EXPECT_NE(r.run.out.find("Tavr Arena Legends (USA).cue"), std::string::npos) << r.run.out;
    EXPECT_NE(r.run.out.find("disc mounted: "), std::string::npos) << r.run.out;
}

// Convert is offered for a dump whose size is a whole, non-zero number of
// 2448-byte sectors only; a click on it otherwise starts nothing. The
// converter itself refuses a cut dump with exit status 2 and the reason.
TEST(LauncherSetupProcess, ConvertWaitsForADumpOfWholeRawSectors) {
    NEED_XVFB();
    const std::string whole = demo_raw_dump();
    struct Case {
        const char* what;
        std::string dump;
    } const cases[] = {
        {"empty", ""}, {"cut", whole.substr(0, whole.size() - 5)}, {"one sector more", whole + whole.substr(0, 2448)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SetupTree t(true, &c.dump);
        const LauncherRun r =
            t.run(choose_dump() + click_at("wizard_generate") + ";wait:3;wait-ready;wait:2;quit", "", {}, {});
        ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
        const bool offered = !c.dump.empty() && c.dump.size() % 2448 == 0;
        EXPECT_EQ(r.run.err.find("[launcher] setup job 0: ") != std::string::npos, offered) << r.run.err;
        EXPECT_EQ(fs::exists(t.pkg / "tavr" / "Tavr Arena Legends (USA).bin"), offered);
    }
    const InstallTree scratch;
    kvtest::put_text(scratch.root / "cut.raw", whole.substr(0, whole.size() - 5));
    const startup_test::RunResult cut =
        startup_test::run_program("/usr/bin/python3",
                                  {(fs::path(KV_SOURCE_DIR) / "tools" / "prepare_disc.py").string(),
                                   (scratch.root / "cut.raw").string(), "--out-dir", (scratch.root / "out").string()},
                                  {}, scratch.root);
    EXPECT_EQ(cut.exit_code, 2);
    EXPECT_NE(cut.err.find("not a whole number of 2448-byte sectors"), std::string::npos) << cut.err;
    EXPECT_FALSE(fs::exists(scratch.root / "out" / "Tavr Arena Legends (USA).bin"));
}

// The converter runs under python3, else python; with neither the wizard
// says what is missing.
TEST(LauncherSetupProcess, TheConverterFindsItsPython) {
    NEED_XVFB();
    const std::string raw = demo_raw_dump();
    for (const char* python : {"python3", "python", ""}) {
        SCOPED_TRACE(*python ? python : "none");
        SetupTree t(true, &raw);
        const fs::path bin = t.tree.root / "only";
        fs::create_directories(bin);
        if (*python) fs::create_symlink("/usr/bin/python3", bin / python);
        t.program_path = bin.string();
        const LauncherRun r =
            t.run(choose_dump() + click_at("wizard_generate") + ";wait:3;wait-ready;wait:2;quit", "", {}, {});
        ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
        EXPECT_NE(r.run.err.find(*python ? "[launcher] setup job 0: Disc ready."
                                         : "[launcher] setup job 0: Python 3 is needed to convert a dump."),
                  std::string::npos)
            << r.run.err;
    }
}

}  // namespace
