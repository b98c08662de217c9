// The title configuration a disc carries beside it is loaded however the disc
// was chosen: named on the command line, remembered in disc.cfg from an
// earlier run, or picked in the launcher before PLAY.
#include <gtest/gtest.h>

#include <string>

#include "launcher_case.h"

using namespace launcher_test;
using startup_test::InstallTree;

namespace {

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
        if (c.road == Road::Remembered) startup_test::write_text(tree.root / "app" / "disc.cfg", demo_cue().string());
        const std::string pick = c.road == Road::Picked ? "rom:" + demo_cue().string() + ";wait:3;" : "";
        const LauncherRun r = run_launcher(tree, {.script = "wait:3;" + pick + click_at("play_button") + ";wait:10",
                                                  .args = {"--exit-at-frame", "60"},
                                                  .disc = c.road == Road::Option});
        EXPECT_EQ(r.run.exit_code, 0) << c.what << r.run.err;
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

}  // namespace
