// The launcher a plain kestravo opens: its header, navigation, body and
// footer on the first page, the footer's options with their confirmations
// and what they leave in settings.toml, the performance warning, and the
// roads that start the game directly.
#include <gtest/gtest.h>

#include <string>

#include "launcher_case.h"
#include "test_files.h"

namespace fs = std::filesystem;
using namespace launcher_test;
using startup_test::InstallTree;

namespace {

TEST(LauncherRouterProcess, APlainStartOpensTheLauncherWithItsPageAndFooter) {
    NEED_XVFB();
    InstallTree tree;
    const LauncherRun r =
        run_launcher(tree, {.script = "wait:3;shot:home.png;quit", .forced = false, .shots = {"home.png"}});
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_NE(r.run.out.find("psxmorvek: launcher closed; exiting."), std::string::npos) << r.run.out;
    const startup_test::Picture& home = r.shots.at("home.png");
    ASSERT_EQ(home.width, 1100);
    const LauncherTheme th = psx_theme();
    for (const char* p : {"bg_top", "bg_low", "window_corner", "header_title", "nav_settings", "nav_mods",
                          "verdict_heading", "footer_bar", "play_button", "skip_option"})
        EXPECT_TRUE(probe_holds(home, p, th)) << p;
    EXPECT_FALSE(probe_holds(home, "modal_center", th)) << "no dialog over the first page";
}

// A paced run that counts frames keeps the plain road's launcher while its
// script drives it: Enter presses PLAY, the game starts with the launcher's
// disc and the count ends it.
TEST(LauncherRouterProcess, PlayOnThePlainRoadStartsTheGameThatExitsAtItsFrame) {
    NEED_XVFB();
    InstallTree tree;
    const LauncherRun r = run_launcher(tree, {.script = "wait:3;shot:home.png;key:Return;wait:10",
                                              .args = {"--exit-at-frame", "120"},
                                              .forced = false,
                                              .shots = {"home.png"}});
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    const LauncherTheme th = psx_theme();
    EXPECT_TRUE(probe_holds(r.shots.at("home.png"), "play_button", th));
    EXPECT_TRUE(probe_holds(r.shots.at("home.png"), "nav_mods", th)) << "Mods is open on a checked disc";
    EXPECT_EQ(r.run.out.find("launcher closed"), std::string::npos) << r.run.out;
    EXPECT_NE(r.run.out.find("disc mounted: " + demo_cue().string()), std::string::npos) << r.run.out;
    EXPECT_NE(r.run.out.find("psxmorvek: run ends: capture-complete"), std::string::npos) << r.run.out;
    EXPECT_TRUE(fs::exists(tree.root / "app" / "settings.toml"));
    // Without the script the same run starts directly, as every capture run does.
    const startup_test::RunResult direct = startup_test::run_program(
        "/usr/bin/xvfb-run",
        {"-a", "-s", "-screen 0 1280x1024x24", (tree.root / "app" / "kestravo").string(), "--bios",
         startup_test::write_bios(tree.root, "bios.rom").string(), "--disc", demo_cue().string(), "--exit-at-frame",
         "30"},
        {{"HOME", tree.root.string()}, {"SDL_AUDIODRIVER", "dummy"}, {"LIBGL_ALWAYS_SOFTWARE", "1"}}, tree.root);
    EXPECT_EQ(direct.exit_code, 0) << direct.err;
    EXPECT_EQ(direct.err.find("[dbg] script"), std::string::npos);
    EXPECT_NE(direct.out.find("psxmorvek: run ends: capture-complete"), std::string::npos) << direct.out;
    EXPECT_EQ(direct.out.find("launcher"), std::string::npos) << direct.out;
}

// PLAY holds the focus at first; a click elsewhere takes it, and the pad's
// Start, its right face button or Backspace bring it back to the footer.
TEST(LauncherRouterProcess, StartOrBackspaceBringsTheFocusBackToPlay) {
    NEED_XVFB();
    const std::string away = click_at("settings_tab_display") + ";wait:3;shot:away.png;";
    struct Case {
        const char* what;
        const char* press;
    };
    const Case cases[] = {
        {"Start", "padbutton:6"}, {"right face button", "padbutton:1"}, {"Backspace", "key:Backspace"}};
    const LauncherTheme th = psx_theme();
    for (const Case& c : cases) {
        InstallTree tree;
        const LauncherRun r = run_launcher(
            // The first pad press opens the virtual pad; it is not seen itself.
            tree, {.script = "view:settings;padbutton:3;wait:3;shot:first.png;" + away + c.press +
                             ";wait:3;shot:back.png;quit",
                   .shots = {"first.png", "away.png", "back.png"}});
        EXPECT_EQ(r.run.exit_code, 0) << c.what << r.run.err;
        EXPECT_TRUE(probe_holds(r.shots.at("first.png"), "play_focus_ring", th)) << c.what;
        EXPECT_FALSE(probe_holds(r.shots.at("away.png"), "play_focus_ring", th)) << c.what;
        EXPECT_TRUE(probe_holds(r.shots.at("back.png"), "play_focus_ring", th)) << c.what;
    }
}

TEST(LauncherRouterProcess, SkipOnBootIsSavedAndTheNextPlainStartGoesStraightIn) {
    NEED_XVFB();
    InstallTree tree;
    const LauncherRun r = run_launcher(tree, {.script = click_at("skip_option") + ";wait:3;shot:ask.png;" +
                                                        click_at("skip_confirm") + ";wait:3;shot:after.png;quit",
                                              .forced = false,
                                              .shots = {"ask.png", "after.png"}});
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    const LauncherTheme th = psx_theme();
    EXPECT_TRUE(probe_holds(r.shots.at("ask.png"), "modal_center", th));
    EXPECT_TRUE(probe_holds(r.shots.at("ask.png"), "skip_confirm", th));
    EXPECT_FALSE(probe_holds(r.shots.at("after.png"), "modal_center", th)) << "the dialog closed";
    const std::string settings = kvtest::text_of(tree.root / "app" / "settings.toml");
    EXPECT_NE(settings.find("skip_launcher = true"), std::string::npos) << settings;

    // The next plain start, without a display: a launcher would try its
    // window first; skipped, the game's own window is what fails.
    const startup_test::RunResult next = startup_test::run_program(
        tree.root / "app" / "kestravo",
        {"--bios", startup_test::write_bios(tree.root, "bios.rom").string(), "--disc", demo_cue().string()},
        {{"HOME", tree.root.string()}, {"SDL_AUDIODRIVER", "dummy"}}, tree.root);
    EXPECT_EQ(next.exit_code, 1) << next.err;
    EXPECT_NE(next.err.find("start refused (video_init)"), std::string::npos) << next.err;
    EXPECT_EQ(next.out.find("launcher window could not open"), std::string::npos) << next.out;
}

TEST(LauncherRouterProcess, RestoreDefaultsResetsTheSavedChoices) {
    NEED_XVFB();
    InstallTree tree;
    fs::create_directories(tree.root / "app");
    tree.install(tree.root / "app");
    // Player 1's dead zone at 35 % (of 32767) as an earlier run saved it.
    kvtest::put_text(tree.root / "app" / "settings.toml",
                     "[audio]\nvolume = 40\n\n[video]\nrewind_interval = 8\n\n[controller]\np1_deadzone = 11468\n");
    const LauncherRun r =
        run_launcher(tree, {.script = "view:settings;wait:2;shot:set.png;" + click_at("restore_defaults") +
                                      ";wait:3;shot:ask.png;" + click_at("restore_confirm") + ";wait:3;quit",
                            .forced = false,
                            .shots = {"set.png", "ask.png"}});
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    const LauncherTheme th = psx_theme();
    EXPECT_TRUE(probe_holds(r.shots.at("set.png"), "restore_defaults", th));
    EXPECT_TRUE(probe_holds(r.shots.at("ask.png"), "restore_confirm", th));
    const std::string settings = kvtest::text_of(tree.root / "app" / "settings.toml");
    EXPECT_NE(settings.find("volume = 100"), std::string::npos) << settings;
    EXPECT_NE(settings.find("rewind_interval = 15"), std::string::npos) << settings;
    // The players' records are restored too, so the default dead zone is saved.
    EXPECT_EQ(settings.find("11468"), std::string::npos) << settings;
}

TEST(LauncherRouterProcess, ThePerformanceWarningCoversThePageUntilEscape) {
    NEED_XVFB();
    InstallTree tree;
    const fs::path cue = demo_cue();
    // The title's configuration beside a copy of the disc asks for more than this PC has.
    const std::string toml = kvtest::text_of(fs::path(cue).replace_extension(".game.toml"));
    ASSERT_FALSE(toml.empty());
    kvtest::put_text(tree.root / "slow.game.toml", toml + "\n[performance]\nmin_cpu_score = 90000\n");
    const LauncherRun r = run_launcher(tree, {.script = "wait:3;shot:warn.png;key:Escape;wait:3;shot:gone.png;quit",
                                              .env = {{"PSX_CPU_SCORE", "10"}},
                                              .args = {"--game", (tree.root / "slow.game.toml").string()},
                                              .forced = false,
                                              .shots = {"warn.png", "gone.png"}});
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_NE(r.run.err.find("[perf] CPU score 10.0 (this game needs 90000.0 for full speed) [PSX_CPU_SCORE]"),
              std::string::npos)
        << r.run.err;
    const LauncherTheme th = psx_theme();
    EXPECT_TRUE(probe_holds(r.shots.at("warn.png"), "modal_center", th));
    EXPECT_FALSE(probe_holds(r.shots.at("gone.png"), "modal_center", th)) << "Escape closes it like OK";
}

TEST(LauncherRouterProcess, TheDirectRoadsStillStartTheGame) {
    NEED_XVFB();
    struct Road {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
    };
    const Road roads[] = {{"--no-launcher", {"--no-launcher"}, {}},
                          {"PSX_NO_LAUNCHER", {}, {{"PSX_NO_LAUNCHER", "1"}}},
                          {"headless", {"--headless"}, {}}};
    for (const Road& road : roads) {
        InstallTree tree;
        std::vector<std::string> args = road.args;
        args.insert(args.end(), {"--exit-at-frame", "30"});
        const LauncherRun r = run_launcher(tree, {.script = "quit", .env = road.env, .args = args, .forced = false});
        EXPECT_EQ(r.run.exit_code, 0) << road.name << r.run.err;
        EXPECT_EQ(r.run.err.find("[dbg] script"), std::string::npos) << road.name;
        EXPECT_NE(r.run.out.find("disc mounted: "), std::string::npos) << road.name << r.run.out;
    }
}

}  // namespace
