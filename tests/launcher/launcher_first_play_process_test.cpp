// A new player's first PLAY: a folder holding only the program (and the boot
// ROM the build installs beside it) plays with no BIOS chosen, and a folder
// without that ROM holds PLAY back with its reason instead of prompting.
#include <gtest/gtest.h>

#include <string>

#include "launcher_case.h"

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

}  // namespace
