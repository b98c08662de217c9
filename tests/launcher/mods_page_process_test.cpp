// The Mods page in the built program: the navigation opens it with the
// packages and features choice over what the game's catalogue lists.
#include <gtest/gtest.h>

#include <string>

#include "launcher_case.h"

using namespace launcher_test;
using startup_test::InstallTree;

namespace {

TEST(ModsPageProcess, TheModsViewShowsItsChoiceAndTheEmptyList) {
    if (!xvfb_present()) GTEST_SKIP() << "xvfb-run is not installed";
    InstallTree tree;
    const LauncherRun r = run_launcher(tree, {.script = "view:mods;wait:3;shot:mods.png;quit", .shots = {"mods.png"}});
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    const LauncherTheme th = psx_theme();
    EXPECT_TRUE(probe_holds(r.shots.at("mods.png"), "mods_choice", th));
    EXPECT_TRUE(probe_holds(r.shots.at("mods.png"), "mods_empty", th));
}

}  // namespace
