// The Home page's controller panel as a player meets it: the player tabs
// (the gamepad's R1 steps them) and the shown player's card, whose Configure
// opens the controller page for that player.
#include <gtest/gtest.h>

#include "launcher_case.h"

using namespace launcher_test;
using startup_test::InstallTree;

namespace {

TEST(LauncherDashboardProcess, ThePlayerCardsConfigureOpensTheControllerPageForItsPlayer) {
    NEED_XVFB();
    InstallTree tree;
    const std::string configure = click_at("player_configure");
    const LauncherRun r =
        run_launcher(tree, {.script = "wait:3;shot:d1.png;padbutton:10;wait:3;shot:d2.png;" + configure +
                                      ";wait:3;shot:c2.png;view:dashboard;" + click_at("dash_player_tab_1") +
                                      ";wait:3;" + configure + ";wait:3;shot:c1.png;quit",
                            .env = {{"PSX_VIRTUAL_GAMEPAD", "1"}},
                            .shots = {"d1.png", "d2.png", "c2.png", "c1.png"}});
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    const LauncherTheme th = psx_theme();
    const startup_test::Picture &d1 = r.shots.at("d1.png"), &d2 = r.shots.at("d2.png");
    EXPECT_TRUE(probe_holds(d1, "player_configure", th));
    EXPECT_TRUE(probe_holds(d1, "dash_player_tab_1", th));
    EXPECT_FALSE(probe_holds(d1, "dash_player_tab_2", th));
    EXPECT_TRUE(probe_holds(d2, "dash_player_tab_2", th)) << "R1 steps to player 2";
    EXPECT_FALSE(probe_holds(d2, "dash_player_tab_1", th));
    // Configure opened the controller page on the card's player.
    for (const char* shot : {"c2.png", "c1.png"})
        EXPECT_TRUE(probe_holds(r.shots.at(shot), "ctrl_heading", th)) << shot;
    EXPECT_TRUE(probe_holds(r.shots.at("c2.png"), "player_tab_2", th));
    EXPECT_FALSE(probe_holds(r.shots.at("c2.png"), "player_tab_1", th));
    EXPECT_TRUE(probe_holds(r.shots.at("c1.png"), "player_tab_1", th));
    EXPECT_FALSE(probe_holds(r.shots.at("c1.png"), "player_tab_2", th));
}

}  // namespace
