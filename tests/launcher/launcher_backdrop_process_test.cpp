// The title's theme file chooses the backdrop behind every page: the plain
// gradient, or the towers, waves and streaks drawn over it.
#include <gtest/gtest.h>

#include <string>

#include "launcher_case.h"
#include "test_files.h"

using namespace launcher_test;
using startup_test::InstallTree;

namespace {

TEST(LauncherBackdropProcess, TheThemeFileChoosesTheBackdrop) {
    NEED_XVFB();
    struct Case {
        const char* style;  // "" for no [style] section
        bool drawn;  // whether backdrop_strip leaves the plain gradient
    };
    const Case cases[] = {{"", false}, {"plain", false}, {"towers", true}, {"waves", true}, {"streaks", true}};
    const LauncherTheme th = psx_theme();
    for (const Case& c : cases) {
        InstallTree tree;
        tree.install(tree.root / "app");
        if (*c.style)
            kvtest::put_text(tree.root / "app" / "assets" / "theme_game.ini",
                             std::string("[style]\nbackground = ") + c.style + "\n");
        const LauncherRun r = run_launcher(tree, {.script = "wait:3;shot:b.png;quit", .shots = {"b.png"}});
        EXPECT_EQ(r.run.exit_code, 0) << c.style << r.run.err;
        EXPECT_EQ(r.run.err.find("theme_game.ini: skipped"), std::string::npos) << c.style << r.run.err;
        // The fonts say once which emoji renderer they have: none in this build.
        const std::string emoji = "[mui] color emoji backend: none; flags: provider\n";
        const size_t at = r.run.err.find(emoji);
        EXPECT_NE(at, std::string::npos) << r.run.err;
        if (at != std::string::npos) { EXPECT_EQ(r.run.err.find(emoji, at + 1), std::string::npos) << "once"; }
        const startup_test::Picture& pic = r.shots.at("b.png");
        EXPECT_EQ(bool(probe_holds(pic, "backdrop_strip", th)), c.drawn) << c.style;
        // The page is drawn over every backdrop.
        EXPECT_TRUE(probe_holds(pic, "header_title", th)) << c.style;
        EXPECT_TRUE(probe_holds(pic, "play_button", th)) << c.style;
    }
}

}  // namespace
