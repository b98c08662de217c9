// The title configuration a disc carries beside it is loaded however the disc
// was chosen: named on the command line, remembered in disc.cfg from an
// earlier run, or picked in the launcher before PLAY; with it the quick-save
// key saves the disc picked in the launcher.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "debug_client.h"
#include "launcher_case.h"

using namespace launcher_test;
using startup_test::InstallTree;

namespace fs = std::filesystem;

namespace {

// Runs the built program under a virtual X server and judges it by what it prints and writes. The
// first test goes through the three ways of choosing a disc with a fresh install each, and expects
// the same config and mount lines in the log. The second picks the disc in the launcher, lets a
// shell script press the quick-save key, then looks for the slot's log line and its file on disk.
TEST(LauncherTitleConfig, TheDiscsTitleLoadsHoweverTheDiscWasChosen) {
    NEED_XVFB();
    enum class Road { Option, Remembered, Picked };
    struct Case {
        const char* what;
        Road road;
    } const cases[] = {{"--disc", Road::Option}, {"disc.cfg", Road::Remembered}, {"picked", Road::Picked}};
    for (const Case& c : cases) {
        InstallTree tree;
        tree.install(tree.root / "app");
        // Written after the install and before the run, so the program finds it at startup as an
        // earlier session would have left it.
        if (c.road == Road::Remembered) startup_test::write_text(tree.root / "app" / "disc.cfg", demo_cue().string());
        // Empty for the other two roads, so their script goes from the first wait straight to the
        // click on PLAY.
        const std::string pick = c.road == Road::Picked ? "rom:" + demo_cue().string() + ";wait:3;" : "";
        const LauncherRun r = run_launcher(tree, {.script = "wait:3;" + pick + click_at("play_button") + ";wait:10",
                                                  .args = {"--exit-at-frame", "60"},
                                                  .disc = c.road == Road::Option});
        EXPECT_EQ(r.run.exit_code, 0) << c.what << r.run.err;
        // Both streams are joined, so the checks below hold whichever of the two a message went
        // to.
        const std::string log = r.run.out + r.run.err;
        EXPECT_NE(log.find("psxmorvek: loaded game config " +
                           (demo_cue().parent_path() / "kestravo_demo.game.toml").string()),
                  std::string::npos)
            << c.what << "\n"
            << log;
        EXPECT_NE(log.find("found beside the disc"), std::string::npos) << c.what;
        EXPECT_NE(log.find("disc mounted: " + demo_cue().string()), std::string::npos) << c.what << "\n" << log;
    }
}

// The demo picked in the launcher, PLAY, then the quick-save key (F5) in the
// game window: the quick slot's file is written.
TEST(LauncherTitleConfig, TheQuickSaveKeySavesADiscPickedInTheLauncher) {
    NEED_XVFB();
    if (access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "xdotool is not installed";
    InstallTree tree;
    const fs::path exe = tree.install(tree.root / "app");
    const fs::path bios = startup_test::write_bios(tree.root, "bios.rom");
    // The same port goes to the key script and to the program's --debug-port; the two must agree.
    const std::string p = std::to_string(dbgtest::free_port());
    const std::string lqv = "wait:3;rom:" + demo_cue().string() + ";wait:3;" + click_at("play_button") + ";wait:10";
    // The program runs in the background and leaves its pid in the shell, with both its streams
    // sent to run.log. That is why the checks below read that file, while r.out and r.err hold the
    // script's own output.
    const std::string script =
        startup_test::quick_save_key_script(p,
                                            "LQV_SCRIPT='" + lqv + "' '" + exe.string() + "' --launcher --bios '" +
                                                bios.string() + "' --debug-port " + p + " > run.log 2>&1 & pid=$!",
                                            "");
    startup_test::write_text(tree.root / "run.sh", script);
    const startup_test::RunResult r = startup_test::run_program(
        "/usr/bin/xvfb-run", {"-a", "-s", "-screen 0 1280x1024x24", "/bin/bash", (tree.root / "run.sh").string()},
        {{"HOME", tree.root.string()},
         {"SDL_AUDIODRIVER", "dummy"},
         {"LIBGL_ALWAYS_SOFTWARE", "1"},
         {"PSX_DEBUG_SERVER", "1"},
         {"PATH", "/usr/bin:/bin"}},
        tree.root);
    const std::string log = startup_test::read_text(tree.root / "run.log");
    EXPECT_NE(log.find("found beside the disc"), std::string::npos) << log;
    EXPECT_NE(log.find("savestate: SAVED slot 12"), std::string::npos) << r.out << r.err << log;
    fs::path quick;
    std::error_code ec;
    // The search covers the whole tree, so the test doesn't depend on the folder the save lands
    // in. The assertion after it must stop the test on no match, since file_size throws on an
    // empty path.
    for (const auto& e : fs::recursive_directory_iterator(tree.root, ec))
        if (e.path().filename().string().find("_quick.pst") != std::string::npos) quick = e.path();
    ASSERT_FALSE(quick.empty()) << log;
    EXPECT_GT(fs::file_size(quick), 0u);
}

}  // namespace
