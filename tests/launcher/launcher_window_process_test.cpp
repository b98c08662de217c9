// The launcher window as a player and a script meet it: opened with
// --launcher under its own X server, shot by its script, closed by it; the
// window size it keeps, its scale, its boot marks and the title's theme.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher_case.h"
#include "psx_user_settings.h"
#include "test_files.h"

namespace fs = std::filesystem;
using namespace launcher_test;
using startup_test::InstallTree;

namespace {

TEST(LauncherWindowProcess, AScriptShootsTheWindowAndClosesIt) {
    NEED_XVFB();
    InstallTree tree;
    const LauncherRun r = run_launcher(tree, {.script = "wait:3;shot:a.png;quit", .shots = {"a.png"}});
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_NE(r.run.err.find("[dbg] script: 3 commands"), std::string::npos) << r.run.err;
    EXPECT_NE(r.run.err.find("[dbg] shot -> a.png (1100x880)"), std::string::npos) << r.run.err;
    EXPECT_NE(r.run.err.find("[launcher] SDL runtime "), std::string::npos);
    EXPECT_NE(r.run.out.find("psxmorvek: launcher closed; exiting."), std::string::npos) << r.run.out;
    EXPECT_EQ(r.run.out.find("loading BIOS"), std::string::npos) << "closing the launcher plays nothing";
    const startup_test::Picture& a = r.shots.at("a.png");
    ASSERT_EQ(a.width, 1100);
    ASSERT_EQ(a.height, 880);
    const LauncherTheme th = psx_theme();
    EXPECT_TRUE(probe_holds(a, "window_corner", th));
    EXPECT_TRUE(probe_holds(a, "header_title", th));
    const std::string ini = kvtest::text_of(tree.root / "app" / "launcher-window.ini");
    EXPECT_NE(ini.find("logical_width=1100\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("logical_height=880\n"), std::string::npos) << ini;
}

TEST(LauncherWindowProcess, AForcedScaleDoublesThePixelsAndAHiddenWindowStillShoots) {
    NEED_XVFB();
    const LauncherTheme th = psx_theme();
    {
        InstallTree tree;
        const LauncherRun r = run_launcher(tree, {.script = "wait:2;shot:s.png;quit",
                                                  .env = {{"LQV_FORCE_SCALE", "2"}},
                                                  .screen = "2560x2048x24",
                                                  .shots = {"s.png"}});
        EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
        const startup_test::Picture& s = r.shots.at("s.png");
        ASSERT_EQ(s.width, 2200) << r.run.err;
        ASSERT_EQ(s.height, 1760);
        EXPECT_TRUE(probe_holds(s, "window_corner", th, 2));
        EXPECT_TRUE(probe_holds(s, "header_title", th, 2));
        const std::string ini = kvtest::text_of(tree.root / "app" / "launcher-window.ini");
        EXPECT_NE(ini.find("logical_width=1100\n"), std::string::npos) << "logical units: " << ini;
    }
    {
        InstallTree tree;
        const LauncherRun r = run_launcher(
            tree, {.script = "wait:2;shot:h.png;quit", .env = {{"LQV_TEST_HIDDEN", "1"}}, .shots = {"h.png"}});
        EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
        EXPECT_NE(r.run.err.find("[dbg] shot -> h.png ("), std::string::npos) << r.run.err;
        EXPECT_TRUE(probe_holds(r.shots.at("h.png"), "header_title", th));
    }
}

TEST(LauncherWindowProcess, BootMarksComeInOrderAndSmokeFramesClose) {
    NEED_XVFB();
    InstallTree tree;
    const LauncherRun r = run_launcher(tree, {.env = {{"PSX_LAUNCHER_BOOT_TIMING", "1"}, {"LQV_SMOKE_FRAMES", "3"}}});
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_NE(r.run.out.find("psxmorvek: launcher closed; exiting."), std::string::npos) << r.run.out;
    size_t at = 0;
    for (const char* mark : {"host:before_sdl_init", "host:after_sdl_init", "host:before_run_window",
                             "mui:run_window:enter", "mui:platform_open:window+gl_ready", "mui:imgui_gl_ready",
                             "mui:fonts_built", "mui:first_swap", "mui:platform_closed", "host:after_run_window"}) {
        const size_t found = r.run.err.find(std::string("  ") + mark + "\n", at);
        ASSERT_NE(found, std::string::npos) << mark << " after offset " << at << "\n" << r.run.err;
        at = found;
    }
}

// A script's pad commands press the host's virtual gamepad, which the
// launcher's pad poll opens; a command the script does not know is named.
TEST(LauncherWindowProcess, ScriptPadCommandsReachTheLauncherThroughTheVirtualGamepad) {
    NEED_XVFB();
    InstallTree tree;
    const LauncherRun r = run_launcher(tree, {.script = "padbutton:0;padaxis:0,12000;wait:2;nosuch:3;key:NoSuchKey;" +
                                                        click_at("header_title") + ";quit"});
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_NE(r.run.err.find("[launcher] gamepad opened: id="), std::string::npos) << r.run.err;
    EXPECT_NE(r.run.err.find("name=\"Kestravo virtual gamepad\""), std::string::npos) << r.run.err;
    EXPECT_NE(r.run.err.find("[dbg] unknown command: nosuch:3"), std::string::npos) << r.run.err;
    EXPECT_NE(r.run.err.find("[dbg] unknown key: NoSuchKey"), std::string::npos) << r.run.err;
    EXPECT_NE(r.run.out.find("psxmorvek: launcher closed; exiting."), std::string::npos) << r.run.out;
}

// The title's theme file beside the program moves the window's background;
// a line it cannot use is named and skipped.
TEST(LauncherWindowProcess, TheTitlesThemeFileColoursTheWindow) {
    NEED_XVFB();
    InstallTree tree;
    tree.install(tree.root / "app");
    kvtest::put_text(tree.root / "app" / "assets" / "theme_game.ini",
                     "[colors]\nbackground = #203040\naccent = #12345\n");
    const LauncherRun r = run_launcher(tree, {.script = "wait:2;shot:t.png;quit", .shots = {"t.png"}});
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_NE(r.run.err.find("morvek-ui: theme_game.ini: skipped \"accent = #12345\""), std::string::npos) << r.run.err;
    LauncherTheme th = psx_theme();
    const LauncherTheme plain = th;
    th.background[0] = 0x20 / 255.0f, th.background[1] = 0x30 / 255.0f, th.background[2] = 0x40 / 255.0f;
    EXPECT_TRUE(probe_holds(r.shots.at("t.png"), "window_corner", th));
    EXPECT_FALSE(probe_holds(r.shots.at("t.png"), "window_corner", plain));
    EXPECT_TRUE(probe_holds(r.shots.at("t.png"), "header_title", th));
}

// A theme file of 1 GiB (its text, then zeros): the first 64 KiB apply as
// text up to the first NUL, and both limits are said.
TEST(LauncherWindowProcess, AHugeThemeFileIsReadBoundedAndSaysSo) {
    NEED_XVFB();
    InstallTree tree;
    tree.install(tree.root / "app");
    const fs::path file = tree.root / "app" / "assets" / "theme_game.ini";
    const std::string text = "[colors]\nbackground = #203040\n";
    kvtest::put_text(file, text);
    fs::resize_file(file, uintmax_t(1) << 30);
    const LauncherRun r = run_launcher(tree, {.script = "wait:2;shot:t.png;quit", .shots = {"t.png"}});
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_NE(r.run.err.find("morvek-ui: theme_game.ini: 1073741824 bytes; only the first 65536 are read\n"),
              std::string::npos)
        << r.run.err;
    EXPECT_NE(r.run.err.find("morvek-ui: theme_game.ini: a NUL byte at offset " + std::to_string(text.size()) +
                             " ends the text\n"),
              std::string::npos)
        << r.run.err;
    LauncherTheme th = psx_theme();
    th.background[0] = 0x20 / 255.0f, th.background[1] = 0x30 / 255.0f, th.background[2] = 0x40 / 255.0f;
    EXPECT_TRUE(probe_holds(r.shots.at("t.png"), "window_corner", th));
}

}  // namespace

namespace {

// Closing the window saves what it showed into the player's settings: the
// launcher offers only its own window sizes, so the odd width the file held
// comes back as the one it showed; the player's other keys stay, and keys the
// player never set are not written (the title's values keep applying).
TEST(LauncherWindowProcess, ClosingSavesTheLaunchersChoicesIntoTheSettings) {
    NEED_XVFB();
    InstallTree tree;
    tree.install(tree.root / "app");
    const fs::path settings = tree.root / "app" / "settings.toml";
    kvtest::put_text(settings, "[audio]\nvolume = 40\n\n[video]\nwindow_width = 1000\n");
    const LauncherRun r = run_launcher(tree, {.script = "wait:2;quit"});
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_NE(r.run.out.find("psxmorvek: launcher closed; exiting."), std::string::npos) << r.run.out;
    const std::string text = kvtest::text_of(settings);
    // The writer aligns its values; compare without the spaces.
    std::string flat;
    for (char ch : text)
        if (ch != ' ') flat += ch;
    EXPECT_NE(flat.find("\nwindow_width=960\n"), std::string::npos) << text;
    EXPECT_NE(flat.find("\nvolume=40\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("vsync"), std::string::npos) << text;
    EXPECT_EQ(text.find("renderer"), std::string::npos) << text;
}

// The save at close rewrites the player's file in place: the comments, the
// blank lines and the order of its keys stay; only the changed value's line
// is new.
TEST(LauncherWindowProcess, ClosingKeepsThePlayersCommentsAndKeyOrder) {
    NEED_XVFB();
    InstallTree tree;
    tree.install(tree.root / "app");
    const fs::path settings = tree.root / "app" / "settings.toml";
    kvtest::put_text(settings,
                     "# My settings, by hand.\n[video]\n# the window I like\nwindow_width = 1000\n\n"
                     "[audio]\nvolume = 40  # quiet at night\n");
    const LauncherRun r = run_launcher(tree, {.script = "wait:2;quit"});
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    const std::string text = kvtest::text_of(settings);
    EXPECT_EQ(text.rfind("# My settings, by hand.\n", 0), 0u) << text;
    EXPECT_NE(text.find("\n[video]\n# the window I like\nwindow_width"), std::string::npos) << text;
    EXPECT_NE(text.find("\nvolume = 40  # quiet at night\n"), std::string::npos) << "an unchanged line as it was\n"
                                                                                 << text;
    EXPECT_LT(text.find("[video]"), text.find("[audio]")) << "the file's order\n" << text;
    EXPECT_EQ(text.find("window_width = 1000"), std::string::npos) << "the changed value's line is new\n" << text;
    EXPECT_EQ(PSXMorvekV4::load_user_settings(settings).window_width, 960) << text;
}
}  // namespace

namespace {

// The picker self-test finds no desktop chooser to drive (a stand-in zenity
// on the path is never asked: the built-in browser serves every pick),
// prints that and opens no launcher window; the game then starts.
TEST(LauncherWindowProcess, ThePickerSelfTestAsksOnceAndSkipsTheWindow) {
    NEED_XVFB();
    InstallTree tree;
    const fs::path bin = tree.root / "bin";
    const fs::path chosen = tree.root / "picked.cue";
    kvtest::put_text(chosen, "x");
    kvtest::put_text(bin / "zenity", "#!/bin/sh\necho \"$*\" >> \"" + (tree.root / "asked.log").string() +
                                         "\"\necho \"" + chosen.string() + "\"\n");
    fs::permissions(bin / "zenity", fs::perms::owner_all);
    const LauncherRun r =
        run_launcher(tree, {.script = "wait:2;shot:never.png;quit",
                            .env = {{"MORVEK_UI_PICKER_SELFTEST", "FALSE"}, {"PATH", bin.string() + ":/usr/bin:/bin"}},
                            .args = {"--exit-at-frame", "5"}});
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_NE(r.run.out.find("[picker-selftest] native_available=0\n"
                             "[picker-selftest] result=-1 path=[]\n"
                             "[picker-selftest] builtin_fallback=yes\n"),
              std::string::npos)
        << r.run.out;
    EXPECT_NE(r.run.out.find("disc mounted: "), std::string::npos) << r.run.out;
    EXPECT_FALSE(fs::exists(tree.root / "asked.log")) << "the desktop chooser was asked";
    EXPECT_FALSE(fs::exists(tree.root / "never.png")) << "the launcher window opened";
}

}  // namespace

namespace {

// PLAY in the accent colour, pressed by Enter: the window closes and the game
// starts with the launcher's disc and BIOS, and runs to its frame limit.
TEST(LauncherWindowProcess, EnterPressesPlayAndTheGameStarts) {
    NEED_XVFB();
    InstallTree tree;
    const LauncherRun r = run_launcher(tree, {.script = "wait:3;shot:home.png;key:Return;wait:10",
                                              .args = {"--exit-at-frame", "30"},
                                              .shots = {"home.png"}});
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_TRUE(probe_holds(r.shots.at("home.png"), "play_button", psx_theme()));
    EXPECT_TRUE(probe_holds(r.shots.at("home.png"), "nav_mods", psx_theme())) << "Mods opens on a checked disc";
    EXPECT_EQ(r.run.out.find("launcher closed"), std::string::npos) << r.run.out;
    EXPECT_NE(r.run.out.find("disc mounted: " + demo_cue().string()), std::string::npos) << r.run.out;
    // The launcher's choices are saved before the session starts.
    EXPECT_NE(kvtest::text_of(tree.root / "app" / "settings.toml").find("settings_format"), std::string::npos);
}

// Without a disc that passes the check PLAY stays in the background's
// colours and Enter starts nothing: a disc that is missing, and one the title
// does not expect (another serial).
TEST(LauncherWindowProcess, WithoutADiscPlayIsHeldBack) {
    NEED_XVFB();
    struct Case {
        const char* what;
        bool other_title;
    };
    const Case cases[] = {{"missing disc", false}, {"another serial", true}};
    for (const Case& c : cases) {
        InstallTree tree;
        std::vector<std::string> args = {"--disc", (tree.root / "missing.cue").string()};
        if (c.other_title) {
            startup_test::write_disc(tree.root, "disc.iso", 5, "SLUS_000.01");
            kvtest::put_text(tree.root / "other.game.toml",
                             "[game]\nname = \"Other\"\nid = \"OTHER-1\"\nexe = \"SLES_999.99\"\nload_address = "
                             "\"80010000\"\nentry_pc = \"80010000\"\ntext_size = \"1000\"\nstack_base = \"801FFFF0\"\n"
                             "discs = [\"disc.iso\"]\n\n[recompiler]\nseeds = \"seeds.txt\"\n");
            args = {"--game", (tree.root / "other.game.toml").string(), "--disc", (tree.root / "disc.iso").string()};
        }
        const LauncherRun r = run_launcher(tree, {.script = "wait:3;shot:home.png;key:Return;wait:3;" +
                                                            hover_at("play_button") + ";wait:3;shot:why.png;quit",
                                                  .args = args,
                                                  .shots = {"home.png", "why.png"}});
        EXPECT_EQ(r.run.exit_code, 0) << c.what << r.run.err;
        EXPECT_FALSE(probe_holds(r.shots.at("home.png"), "play_button", psx_theme())) << c.what;
        EXPECT_FALSE(probe_holds(r.shots.at("home.png"), "nav_mods", psx_theme())) << c.what << ": Mods waits";
        EXPECT_FALSE(probe_holds(r.shots.at("home.png"), "play_tooltip", psx_theme())) << c.what << ": no tooltip yet";
        EXPECT_TRUE(probe_holds(r.shots.at("why.png"), "play_tooltip", psx_theme())) << c.what;
        EXPECT_NE(r.run.out.find("psxmorvek: launcher closed; exiting."), std::string::npos) << c.what << r.run.out;
        EXPECT_EQ(r.run.out.find("loading BIOS"), std::string::npos) << c.what << ": Enter started nothing";
    }
}

}  // namespace
