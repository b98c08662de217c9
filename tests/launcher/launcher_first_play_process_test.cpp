// A new player's first PLAY: a folder holding only the program (and the boot
// ROM the build installs beside it) plays with no BIOS chosen, and a folder
// without that ROM holds PLAY back with its reason instead of prompting. A
// start without the launcher that must ask for a BIOS, on a desktop with no
// file chooser, asks in the launcher's own browser, in a window that fits
// the display.
#include <gtest/gtest.h>

#include <string>

#include "launcher_case.h"
#include "test_files.h"

using namespace launcher_test;
using startup_test::InstallTree;

namespace {

TEST(LauncherFirstPlay, TheBootRomBesideTheProgramIsTheBiosWhenNoneIsChosen) {
    NEED_XVFB();
    InstallTree tree;
    tree.install(tree.root / "app");
    startup_test::write_bios(tree.root / "app", "bootrom.rom");
    const LauncherRun r = run_launcher(tree, {.script = "wait:3;" + click_at("play_button") + ";wait:10",
                                              .args = {"--exit-at-frame", "120"},
                                              .bios = false});
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    const std::string log = r.run.out + r.run.err;
    EXPECT_NE(log.find("BIOS " + (tree.root / "app" / "bootrom.rom").string() + ": CRC32"), std::string::npos) << log;
    EXPECT_NE(log.find("disc mounted: "), std::string::npos) << log;
}

TEST(LauncherFirstPlay, WithoutABiosPlayIsHeldBackWithItsReason) {
    NEED_XVFB();
    InstallTree tree;
    tree.install(tree.root / "app");
    const LauncherRun r =
        run_launcher(tree, {.script = "wait:3;" + click_at("play_button") + ";wait:3;key:Return;wait:3;" +
                                      hover_at("play_button") + ";wait:3;shot:why.png;quit",
                            .args = {"--exit-at-frame", "120"},
                            .shots = {"why.png"},
                            .bios = false});
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    const std::string log = r.run.out + r.run.err;
    EXPECT_TRUE(probe_holds(r.shots.at("why.png"), "play_tooltip", psx_theme()));
    EXPECT_NE(log.find("psxmorvek: launcher closed; exiting."), std::string::npos) << log;
    EXPECT_EQ(log.find("disc mounted: "), std::string::npos) << log;
    EXPECT_EQ(log.find("PlayStation BIOS needed"), std::string::npos) << "no prompt: " << log;
}

TEST(LauncherFirstPlay, WithoutAChooserTheBiosIsAskedForInTheLaunchersOwnBrowser) {
    NEED_XVFB();
    InstallTree tree;
    const std::filesystem::path exe = tree.install(tree.root / "app");
    const std::filesystem::path rom = startup_test::write_bios(tree.root / "app", "my_bios.bin");
    // The note's Browse, the ROM's row (after the program's), Use selected file.
    const std::string script =
        "wait:5;shot:note.png;click:104,157;wait:3;shot:pick.png;click:226,276;wait:2;"
        "click:253,594;wait:2";
    const startup_test::RunResult r =
        startup_test::run_program("/usr/bin/xvfb-run",
                                  {"-a", "-s", "-screen 0 1280x800x24", exe.string(), "--no-launcher", "--disc",
                                   demo_cue().string(), "--exit-at-frame", "60"},
                                  {{"HOME", tree.root.string()},
                                   {"SDL_AUDIODRIVER", "dummy"},
                                   {"LIBGL_ALWAYS_SOFTWARE", "1"},
                                   {"PATH", "/usr/bin:/bin"},
                                   {"LQV_SCRIPT", script}},
                                  tree.root);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string log = r.out + r.err;
    EXPECT_NE(log.find("BIOS " + rom.string() + ": CRC32"), std::string::npos) << log;
    EXPECT_NE(log.find("disc mounted: "), std::string::npos) << log;
    EXPECT_EQ(kvtest::text_of(tree.root / "app" / "bios.cfg").find("my_bios.bin"), 0u);
    for (const char* shot : {"note.png", "pick.png"}) {
        const startup_test::Picture pic = startup_test::read_png(tree.root / shot);
        EXPECT_GT(pic.width, 0) << shot;
        EXPECT_LE(pic.width, 1280) << shot;
        EXPECT_LE(pic.height, 800) << shot;
    }
    EXPECT_TRUE(probe_holds(startup_test::read_png(tree.root / "pick.png"), "modal_center", psx_theme()))
        << "the browser is drawn";
}

}  // namespace
