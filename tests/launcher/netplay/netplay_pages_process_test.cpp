// The netplay pages in the running program. This build's game hands the
// launcher no netplay table, so the pages draw an empty body, NETPLAY is
// not offered and the script's netplay commands are refused.
#include <gtest/gtest.h>

#include <string>

#include "launcher_case.h"

using namespace launcher_test;
using startup_test::InstallTree;

TEST(NetplayPagesProcess, WithoutTheGamesTableThePagesAreEmptyAndNetplayIsNotOffered) {
    NEED_XVFB();
    InstallTree tree;
    const LauncherRun r = run_launcher(
        tree, {.script = "wait:3;shot:home.png;view:netplay_mode;wait:3;shot:m.png;view:netplay;wait:3;shot:n.png;"
                         "netplay:leave;quit",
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
