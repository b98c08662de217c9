// The netplay pages in the running program. A title for one player gets no
// netplay table, so the pages draw an empty body, NETPLAY is not offered and
// the script's netplay commands are refused; the two-player demo gets one.
#include <gtest/gtest.h>

#include <string>

#include "launcher_case.h"

using namespace launcher_test;
using startup_test::InstallTree;

TEST(NetplayPagesProcess, WithoutTheGamesTableThePagesAreEmptyAndNetplayIsNotOffered) {
    NEED_XVFB();
    InstallTree tree;
    // The demo's title made a one-player game.
    std::string title =
        startup_test::read_text(std::filesystem::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.game.toml");
    const size_t at = title.find("players = 2");
    ASSERT_NE(at, std::string::npos);
    title.replace(at, 11, "players = 1");
    startup_test::write_text(tree.root / "one.game.toml", title);
    const LauncherRun r = run_launcher(
        tree, {.script = "wait:3;shot:home.png;view:netplay_mode;wait:3;shot:m.png;view:netplay;wait:3;shot:n.png;"
                         "netplay:leave;quit",
               .args = {"--game", (tree.root / "one.game.toml").string()},
               .shots = {"home.png", "n.png", "m.png"}});
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_NE(r.run.err.find("[dbg] netplay command refused: leave"), std::string::npos) << r.run.err;
    const LauncherTheme th = psx_theme();
    for (const char* shot : {"n.png", "m.png"}) {
        EXPECT_TRUE(probe_holds(r.shots.at(shot), "header_title", th)) << shot;
        EXPECT_TRUE(probe_holds(r.shots.at(shot), "body_center", th)) << shot << ": the body is empty";
        EXPECT_FALSE(probe_holds(r.shots.at(shot), "modal_center", th)) << shot << ": no netplay modal opens";
        EXPECT_FALSE(probe_holds(r.shots.at(shot), "np_name_button", th)) << shot;
    }
    EXPECT_TRUE(probe_holds(r.shots.at("home.png"), "play_button", th));
    EXPECT_FALSE(probe_holds(r.shots.at("home.png"), "netplay_button", th)) << "no NETPLAY beside PLAY";
}
