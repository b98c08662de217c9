// The Mods page in the built program: the navigation opens it with the
// packages and features choice over what the game's catalogue lists, and
// Install asks for a package file in the built-in browser.
#include <gtest/gtest.h>

#include <fstream>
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
    EXPECT_TRUE(probe_holds(r.shots.at("mods.png"), "mods_install", th));
    EXPECT_TRUE(probe_holds(r.shots.at("mods.png"), "mods_empty", th));
    EXPECT_FALSE(probe_holds(r.shots.at("mods.png"), "mods_status", th)) << "nothing said before an install";
}

// The browser takes only the provider's extension; the chosen package
// reaches the provider, whose refusal (the file is no ZIP archive) is the
// status line's.
TEST(ModsPageProcess, InstallAsksInTheBrowserForAPackageAndShowsTheRefusal) {
    if (!xvfb_present()) GTEST_SKIP() << "xvfb-run is not installed";
    InstallTree tree;
    const std::filesystem::path pkg = tree.root / "fixture.psxmod", other = tree.root / "notes.txt";
    std::ofstream(pkg) << "PK";
    std::ofstream(other) << "text";
    const LauncherRun r = run_launcher(
        tree, {.script = "view:mods;wait:3;" + click_at("mods_install") +
                         ";wait:3;shot:pick.png;mods-pick:" + other.string() +
                         ";wait:3;shot:refused.png;mods-pick:" + pkg.string() + ";wait:3;shot:status.png;quit",
               .shots = {"pick.png", "refused.png", "status.png"}});
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    const LauncherTheme th = psx_theme();
    EXPECT_TRUE(probe_holds(r.shots.at("pick.png"), "picker_modal", th));
    EXPECT_TRUE(probe_holds(r.shots.at("pick.png"), "picker_confirm", th));
    EXPECT_TRUE(probe_holds(r.shots.at("refused.png"), "picker_confirm", th)) << "a .txt file is not a package";
    EXPECT_FALSE(probe_holds(r.shots.at("refused.png"), "mods_status", th));
    EXPECT_TRUE(probe_holds(r.shots.at("pick.png"), "picker_filter_line", th));
    EXPECT_FALSE(probe_holds(r.shots.at("status.png"), "picker_filter_line", th)) << "the browser closed";
    EXPECT_TRUE(probe_holds(r.shots.at("status.png"), "mods_status", th));
    EXPECT_TRUE(probe_holds(r.shots.at("status.png"), "mods_empty", th));
}

}  // namespace

namespace {

// An installed package for every game; `body` after its [[target]].
void put_package(const std::filesystem::path& app, const std::string& id, const std::string& body) {
    const std::filesystem::path dir = app / "mods" / "installed" / id / "1.0.0";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "manifest.toml") << "format_version = 5\nid = \"" << id << "\"\nversion = \"1.0.0\"\nname = \""
                                         << id << "\"\n[[target]]\ngame_id = \"*\"\n"
                                         << body;
}

}  // namespace

// A package in use keeps its Remove, disabled, with what holds it; a package
// without [[feature]] entries says it is off until switched as a whole.
TEST(ModsPageProcess, RemoveIsShownDisabledWithItsReasonAndAWholePackageSaysItIsOff) {
    if (!xvfb_present()) GTEST_SKIP() << "xvfb-run is not installed";
    InstallTree tree;
    const std::filesystem::path app = tree.install(tree.root / "app").parent_path();
    put_package(app, "kv.a", "[[feature]]\nid = \"red\"\nname = \"Red text\"\ndefault_enabled = true\n");
    put_package(app, "kv.b", "");
    const LauncherRun r = run_launcher(tree, {.script = "view:mods;wait:3;mods-tab:0;wait:3;shot:used.png;" +
                                                        click_at("mods_second_package") + ";wait:3;shot:whole.png;quit",
                                              .shots = {"used.png", "whole.png"}});
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    const LauncherTheme th = psx_theme();
    EXPECT_TRUE(probe_holds(r.shots.at("used.png"), "mods_remove_reason", th)) << "Turn off Red text first";
    EXPECT_FALSE(probe_holds(r.shots.at("used.png"), "mods_package_note", th));
    EXPECT_FALSE(probe_holds(r.shots.at("whole.png"), "mods_remove_reason", th)) << "nothing holds kv.b";
    EXPECT_TRUE(probe_holds(r.shots.at("whole.png"), "mods_package_note", th)) << "kv.b 1.0.0 is off: ...";
    EXPECT_NE(r.run.out.find("psxmorvek: mod package kv.b 1.0.0 is off: it has no [[feature]] entries"),
              std::string::npos)
        << r.run.out;
}
