// The Settings page as a player meets it in the launcher window: its tabs,
// its grid at three widths, the player settings saved to settings.toml the
// moment they change (and kept by the launcher's own save at close), the
// picture presets and the volume reaching the game.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kestravo_process.h"
#include "launcher_case.h"
#include "psx_user_settings.h"
#include "test_files.h"

namespace fs = std::filesystem;
using namespace launcher_test;
using PSXMorvekV4::load_user_settings;
using PSXMorvekV4::UserSettings;
using startup_test::InstallTree;

namespace {

// The program installed with `settings` as its settings.toml.
fs::path install_with_settings(const InstallTree& tree, const std::string& settings) {
    const fs::path exe = tree.install(tree.root / "app");
    if (!settings.empty()) kvtest::put_text(tree.root / "app" / "settings.toml", settings);
    return exe;
}

std::string extra(const UserSettings& s, const std::string& id) {
    auto it = s.extra_player_settings.find(id);
    return it == s.extra_player_settings.end() ? "(absent)" : it->second;
}

// The program under xvfb-run: the descendant of `root` named kestravo, or -1.
pid_t kestravo_below(pid_t root) {
    std::vector<pid_t> todo = {root};
    while (!todo.empty()) {
        const pid_t p = todo.back();
        todo.pop_back();
        if (p != root && kvtest::text_of("/proc/" + std::to_string(p) + "/comm") == "kestravo\n") return p;
        std::ifstream children("/proc/" + std::to_string(p) + "/task/" + std::to_string(p) + "/children");
        for (pid_t c; children >> c;) todo.push_back(c);
    }
    return -1;
}

constexpr const char* kStartSettings =
    "[audio]\nvolume = 40\n\n[video]\nfullscreen = 0\nrewind_interval = 4\ndithering = \"fine\"\n"
    "anisotropic_filtering = 16\ngeometry_correction = true\n";

TEST(LauncherSettingsPage, EnteringShowsGeneralAndATabStaysChosen) {
    NEED_XVFB();
    InstallTree tree;
    const LauncherRun r = run_launcher(tree, {.script = "view:settings;wait:2;" + click_at("settings_tab_display") +
                                                        ";wait:2;shot:a.png;view:dashboard;view:settings;wait:2;"
                                                        "shot:b.png;quit",
                                              .shots = {"a.png", "b.png"}});
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    const LauncherTheme th = psx_theme();
    const startup_test::Picture& a = r.shots.at("a.png");
    const startup_test::Picture& b = r.shots.at("b.png");
    EXPECT_TRUE(probe_holds(a, "settings_tab_display", th));
    EXPECT_FALSE(probe_holds(a, "settings_tab_general", th));
    EXPECT_TRUE(probe_holds(b, "settings_tab_general", th)) << "coming back to the page shows General";
    EXPECT_FALSE(probe_holds(b, "settings_tab_display", th));
}

TEST(LauncherSettingsPage, TheGridHasOneTwoOrThreeColumnsByWidth) {
    NEED_XVFB();
    InstallTree tree;
    const LauncherRun r =
        run_launcher(tree, {.script = "view:settings;size:839x880;wait:3;shot:c1.png;size:840x880;wait:3;shot:c2.png;"
                                      "size:1500x880;wait:3;shot:c3.png;quit",
                            .screen = "1700x1024x24",
                            .shots = {"c1.png", "c2.png", "c3.png"}});
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    const LauncherTheme th = psx_theme();
    // A probe is background only where a gap between columns falls.
    const struct {
        const char* shot;
        int width;
        bool col2_gap, col3_gap;
    } kCases[] = {{"c1.png", 839, false, false}, {"c2.png", 840, true, false}, {"c3.png", 1500, false, true}};
    for (const auto& c : kCases) {
        const startup_test::Picture& p = r.shots.at(c.shot);
        ASSERT_EQ(p.width, c.width) << c.shot;
        EXPECT_EQ(bool(probe_holds(p, "settings_col2", th)), c.col2_gap) << c.shot;
        EXPECT_EQ(bool(probe_holds(p, "settings_col3", th)), c.col3_gap) << c.shot;
    }
}

// The script's mod commands reach the player settings through the same
// table as the page: a refused value is said once and leaves the file, an
// accepted one rewrites only its own key.
TEST(LauncherSettingsPage, AScriptedOptionIsCheckedAndSavedAlone) {
    NEED_XVFB();
    InstallTree tree;
    install_with_settings(tree, kStartSettings);
    const UserSettings before = load_user_settings(tree.root / "app" / "settings.toml");
    const LauncherRun r = run_launcher(tree, {.script = "view:settings;mod-select:0;mod-option:video.rewind_depth:75;"
                                                        "mod-option:video.rewind_depth:100;quit"});
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    const std::string said = "Launcher script: mod option rejected: video.rewind_depth\n";
    const size_t at = r.run.err.find(said);
    EXPECT_NE(at, std::string::npos) << r.run.err;
    EXPECT_EQ(r.run.err.find(said, at + 1), std::string::npos) << "said once";
    const UserSettings after = load_user_settings(tree.root / "app" / "settings.toml");
    EXPECT_EQ(extra(after, "video.rewind_depth"), "100");
    UserSettings expected = before;
    expected.extra_player_settings["video.rewind_depth"] = "100";
    EXPECT_EQ(after.extra_player_settings, expected.extra_player_settings);
    EXPECT_TRUE(after.has_volume);
    EXPECT_EQ(after.volume, 40);
    EXPECT_TRUE(after.has_fullscreen);

    // A game started afterwards runs with it.
    const startup_test::RunResult game = startup_test::run_program(
        tree.root / "app" / "kestravo",
        {"--headless", "--bios", startup_test::write_bios(tree.root, "bios.rom").string(), "--disc",
         demo_cue().string(), "--exit-at-frame", "5"},
        {{"HOME", tree.root.string()}, {"SDL_AUDIODRIVER", "dummy"}, {"PATH", "/usr/bin:/bin"}}, tree.root);
    EXPECT_NE(game.out.find("video.rewind_depth=100"), std::string::npos) << game.out;
}

// The value is in the file while the window is still open: the test ends the
// program with SIGTERM, so nothing at close could have written it. Ended by
// quit instead, the launcher's own save at close keeps it beside its keys.
TEST(LauncherSettingsPage, AChangedOptionIsWrittenAtOnceAndSurvivesTheCloseSave) {
    NEED_XVFB();
    InstallTree tree;
    const fs::path exe = install_with_settings(tree, kStartSettings);
    const fs::path file = tree.root / "app" / "settings.toml";
    const fs::path bios = startup_test::write_bios(tree.root, "bios.rom");
    {
        kvtest::KestravoProcess k;
        k.start({"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", exe.string(), "--launcher", "--bios",
                 bios.string(), "--disc", demo_cue().string()},
                {"HOME=" + tree.root.string(), "SDL_AUDIODRIVER=dummy", "LIBGL_ALWAYS_SOFTWARE=1", "PATH=/usr/bin:/bin",
                 "LQV_SCRIPT=view:settings;mod-select:0;mod-option:video.rewind_depth:100;wait:3000"},
                tree.root, tree.root / "run.log");
        bool written = false;
        for (int i = 0; i < 1200 && !written; ++i) {
            written = extra(load_user_settings(file), "video.rewind_depth") == "100";
            if (!written) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        EXPECT_TRUE(written) << kvtest::text_of(tree.root / "run.log");
        EXPECT_EQ(kvtest::text_of(tree.root / "run.log").find("launcher closed"), std::string::npos)
            << "the window was still open";
        // The program itself is ended; xvfb-run then closes its server.
        const pid_t game = kestravo_below(k.pid());
        ASSERT_GT(game, 0);
        kill(game, SIGTERM);
        EXPECT_NE(k.signal_and_reap(0, 3000), -1) << "the program ended on SIGTERM";
        EXPECT_NE(kvtest::text_of(tree.root / "run.log").find("psxmorvek: launcher closed; exiting."),
                  std::string::npos)
            << "closed as its window's close does";
    }
    EXPECT_EQ(extra(load_user_settings(file), "video.rewind_depth"), "100");

    kvtest::put_text(file, kStartSettings);
    const LauncherRun r =
        run_launcher(tree, {.script = "view:settings;wait:2;mod-select:0;mod-option:video.rewind_depth:150;" +
                                      click_at("volume_plus") + ";wait:2;quit"});
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    const UserSettings after = load_user_settings(file);
    EXPECT_EQ(after.volume, 45) << "the launcher's own key, saved at close";
    EXPECT_EQ(extra(after, "video.rewind_depth"), "150") << "kept by the save at close";
    EXPECT_EQ(extra(after, "video.rewind_interval"), "4");
}

// A closed terminal (SIGHUP) closes the launcher's window as its close button
// does, as SIGTERM would, instead of ending the program where it stands.
TEST(LauncherSettingsPage, AHangupClosesTheWindowInOrder) {
    NEED_XVFB();
    InstallTree tree;
    const fs::path exe = install_with_settings(tree, kStartSettings);
    const fs::path log = tree.root / "run.log";
    kvtest::KestravoProcess k;
    k.start({"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", exe.string(), "--launcher", "--bios",
             startup_test::write_bios(tree.root, "bios.rom").string(), "--disc", demo_cue().string()},
            {"HOME=" + tree.root.string(), "SDL_AUDIODRIVER=dummy", "LIBGL_ALWAYS_SOFTWARE=1", "PATH=/usr/bin:/bin",
             "LQV_SCRIPT=wait:3000"},
            tree.root, log);
    bool open = false;
    for (int i = 0; i < 1200 && !open; ++i) {
        open = kvtest::text_of(log).find("[dbg] script:") != std::string::npos;
        if (!open) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(open) << kvtest::text_of(log);
    const pid_t game = kestravo_below(k.pid());
    ASSERT_GT(game, 0);
    kill(game, SIGHUP);
    EXPECT_NE(k.signal_and_reap(0, 3000), -1) << "the program ended on SIGHUP";
    EXPECT_NE(kvtest::text_of(log).find("psxmorvek: launcher closed; exiting."), std::string::npos)
        << kvtest::text_of(log);
}

// The file broken while the window is open: a click on a setting is refused,
// the player is told why, and the broken file stays for the player to mend.
TEST(LauncherSettingsPage, ASetOnAFileBrokenMeanwhileIsRefusedAndLeavesIt) {
    NEED_XVFB();
    InstallTree tree;
    const fs::path exe = install_with_settings(tree, kStartSettings);
    const fs::path file = tree.root / "app" / "settings.toml";
    const fs::path log = tree.root / "run.log";
    kvtest::KestravoProcess k;
    k.start({"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", exe.string(), "--launcher", "--bios",
             startup_test::write_bios(tree.root, "bios.rom").string(), "--disc", demo_cue().string()},
            {"HOME=" + tree.root.string(), "SDL_AUDIODRIVER=dummy", "LIBGL_ALWAYS_SOFTWARE=1", "PATH=/usr/bin:/bin",
             "LQV_SCRIPT=view:settings;wait:2;" + click_at("settings_tab_pgxp") + ";wait:60;" +
                 click_at("pgxp_first_checkbox") + ";wait:3;quit"},
            tree.root, log);
    // The window has read the file once the script starts.
    bool open = false;
    for (int i = 0; i < 400 && !open; ++i) {
        open = kvtest::text_of(log).find("[dbg] script:") != std::string::npos;
        if (!open) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(open) << kvtest::text_of(log);
    const std::string broken = "[video\nfullscreen = 0\n";
    kvtest::put_text(file, broken);
    EXPECT_EQ(k.signal_and_reap(0, 3000), 0) << kvtest::text_of(log);
    const std::string out = kvtest::text_of(log);
    EXPECT_NE(out.find("[launcher] setting video.geometry_correction refused: Settings file changed and is invalid. "
                       "Fix it before saving."),
              std::string::npos)
        << out;
    EXPECT_EQ(kvtest::text_of(file), broken);
}

TEST(LauncherSettingsPage, FaithfulSetsTheOfferedRuntimeSettings) {
    NEED_XVFB();
    InstallTree tree;
    install_with_settings(tree, kStartSettings);
    const LauncherRun r = run_launcher(tree, {.script = "view:settings;wait:2;" + click_at("settings_tab_display") +
                                                        ";wait:3;" + click_at("preset_faithful") + ";wait:2;quit"});
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    const fs::path file = tree.root / "app" / "settings.toml";
    const UserSettings after = load_user_settings(file);
    const struct {
        const char* id;
        const char* value;
    } kFaithful[] = {{"video.geometry_correction", "false"},
                     {"video.perspective_texturing", "false"},
                     {"video.antialiasing_mode", "off"},
                     {"video.dithering", "on"},
                     {"video.texture_lod", "off"},
                     {"video.anisotropic_filtering", "1"},
                     {"video.fmv_chroma_smoothing", "false"},
                     {"video.accurate_blending", "true"},
                     {"video.bloom", "0"},
                     {"video.post_shader", ""},
                     {"video.supersample", "1"}};
    for (const auto& c : kFaithful) EXPECT_EQ(extra(after, c.id), c.value) << c.id;
    // No enhancement package is installed, so no image-filtering key is written.
    for (const char* id : {"video.antialiasing", "video.texture_filtering", "video.fmv_filter"})
        EXPECT_EQ(extra(after, id), "(absent)") << id;
    EXPECT_EQ(kvtest::text_of(file).find("image-filtering"), std::string::npos);
    EXPECT_EQ(after.volume, 40);
}

TEST(LauncherSettingsPage, VolumeStepsReachTheGameStartedByPlay) {
    NEED_XVFB();
    InstallTree tree;
    install_with_settings(tree, kStartSettings);
    const std::string plus = click_at("volume_plus") + ";wait:2;";
    const LauncherRun r = run_launcher(
        tree, {.script = "view:settings;wait:2;" + plus + plus + plus + click_at("play_button") + ";wait:10",
               .args = {"--exit-at-frame", "60"}});
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_EQ(r.run.out.find("launcher closed"), std::string::npos) << r.run.out;
    EXPECT_NE(r.run.out.find("disc mounted: " + demo_cue().string()), std::string::npos) << r.run.out;
    EXPECT_EQ(load_user_settings(tree.root / "app" / "settings.toml").volume, 55);
}

// With frame interpolation on, the Display tab steps its target through the
// rates the display allows; the launcher's close saves the one shown.
TEST(LauncherSettingsPage, TheInterpolationTargetStepsAndIsSaved) {
    NEED_XVFB();
    InstallTree tree;
    install_with_settings(tree, "[video]\nframe_interpolation = true\n");
    const std::string step = click_at("interp_target") + ";wait:2;";
    const LauncherRun r = run_launcher(tree, {.script = "view:settings;wait:2;" + click_at("settings_tab_display") +
                                                        ";wait:2;shot:a.png;" + step + step + "quit",
                                              .shots = {"a.png"}});
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_TRUE(probe_holds(r.shots.at("a.png"), "interp_target", psx_theme()));
    const UserSettings saved = load_user_settings(tree.root / "app" / "settings.toml");
    EXPECT_TRUE(saved.has_frame_interpolation_fps);
    EXPECT_EQ(saved.frame_interpolation_fps, 120) << "Display refresh, 90, then 120";
}

// The Input card steps the stick deadzone of players 1 and 2 by 5%: from
// the default 10% twice to 20%, saved for both when the launcher closes.
TEST(LauncherSettingsPage, TheStickDeadzoneStepsForBothPlayers) {
    NEED_XVFB();
    InstallTree tree;
    install_with_settings(tree, "");
    const std::string step = click_at("stick_deadzone") + ";wait:2;";
    const LauncherRun r =
        run_launcher(tree, {.script = "view:settings;wait:2;shot:a.png;" + step + step + "quit", .shots = {"a.png"}});
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_TRUE(probe_holds(r.shots.at("a.png"), "stick_deadzone", psx_theme()));
    const UserSettings saved = load_user_settings(tree.root / "app" / "settings.toml");
    for (int p = 0; p < 2; ++p) {
        EXPECT_TRUE(saved.has_player_deadzone[p]) << p;
        EXPECT_EQ(saved.player_deadzone[p], 6553) << "20% of 32767, player " << p + 1;
    }
}

// The output device travels through settings.toml: a saved name the host
// lacks is said and the system default plays; choosing "(system default)"
// on the Audio card clears the name PLAY saves. (The dummy driver lists no
// devices, so the list holds the default alone.)
TEST(LauncherSettingsPage, TheOutputDeviceIsSavedAndOpenedByTheGame) {
    NEED_XVFB();
    struct Case {
        const char* what;
        std::string script;
        const char* saved;  // the device settings.toml holds after PLAY
        bool refused;  // the session says the named device did not open
    };
    const std::string play = click_at("play_button") + ";wait:10";
    const Case cases[] = {
        {"kept", "view:settings;wait:2;shot:a.png;" + play, "Nope", true},
        {"cleared",
         "view:settings;wait:2;" + click_at("audio_device_combo") + ";wait:3;shot:a.png;" +
             click_at("audio_device_default") + ";wait:2;" + play,
         "", false},
    };
    for (const Case& c : cases) {
        InstallTree tree;
        install_with_settings(tree, "[audio]\ndevice = \"Nope\"\n");
        const LauncherRun r =
            run_launcher(tree, {.script = c.script, .args = {"--exit-at-frame", "30"}, .shots = {"a.png"}});
        EXPECT_EQ(r.run.exit_code, 0) << c.what << r.run.err;
        EXPECT_TRUE(probe_holds(r.shots.at("a.png"), "audio_device_combo", psx_theme())) << c.what;
        const UserSettings saved = load_user_settings(tree.root / "app" / "settings.toml");
        EXPECT_EQ(saved.audio_device, c.saved) << c.what;
        EXPECT_EQ(kvtest::text_of(tree.root / "app" / "settings.toml").find("Nope") != std::string::npos, *c.saved != 0)
            << c.what;
        EXPECT_EQ(r.run.out.find("audio output device \"Nope\" did not open") != std::string::npos, c.refused)
            << c.what << r.run.out;
        EXPECT_NE(r.run.out.find("psxmorvek: audio output on dummy"), std::string::npos) << c.what << r.run.out;
    }
}

}  // namespace

namespace {

// The System card chooses the BIOS: Browse opens the built-in browser on the
// chosen BIOS's folder, another image picked there is what PLAY starts with
// (bios.cfg remembers it), and Use OpenBIOS forgets the choice.
TEST(LauncherSettingsPage, TheSystemCardBrowsesForTheBiosAndSwitchesBackToOpenBios) {
    NEED_XVFB();
    InstallTree tree;
    const fs::path roms = tree.root / "roms";
    const fs::path first = startup_test::write_bios(roms, "a.rom");
    const fs::path second = startup_test::write_bios(roms, "b.rom");
    const std::string browse = "view:settings;wait:2;" + click_at("system_bios_browse") + ";wait:3;shot:p.png;" +
                               click_at("picker_second_row") + ";wait:1;" + click_at("picker_confirm") + ";wait:3;";
    LauncherRun r = run_launcher(tree, {.script = browse + "shot:b.png;key:Return;wait:10",
                                        .args = {"--bios", first.string(), "--exit-at-frame", "30"},
                                        .shots = {"p.png", "b.png"}});
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    const LauncherTheme th = psx_theme();
    EXPECT_TRUE(probe_holds(r.shots.at("b.png"), "system_bios_browse", th));
    EXPECT_FALSE(probe_holds(r.shots.at("b.png"), "picker_modal", th)) << "the browser closed";
    EXPECT_TRUE(probe_holds(r.shots.at("p.png"), "picker_modal", th));
    EXPECT_NE(r.run.out.find("disc mounted: "), std::string::npos) << r.run.out;
    EXPECT_EQ(kvtest::text_of(tree.root / "app" / "bios.cfg").find(second.string()), 0u)
        << kvtest::text_of(tree.root / "app" / "bios.cfg");
    UserSettings s = load_user_settings(tree.root / "app" / "settings.toml");
    EXPECT_TRUE(s.has_bios_path);
    EXPECT_EQ(s.bios_path, second);

    // Use OpenBIOS: the settings forget the image, and the program's own boot
    // ROM beside it is what an empty choice runs.
    startup_test::write_bios(tree.root / "app", "bootrom.rom");
    r = run_launcher(tree, {.script = "view:settings;wait:2;" + click_at("system_use_openbios") + ";wait:3;quit",
                            .args = {"--bios", second.string()}});
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    const std::string text = kvtest::text_of(tree.root / "app" / "settings.toml");
    EXPECT_NE(text.find("[bios]\npath = \"\""), std::string::npos) << text;
    EXPECT_TRUE(load_user_settings(tree.root / "app" / "settings.toml").bios_path.empty()) << text;
}

}  // namespace

// The Settings page's Hotkeys tab is the rebinding table: FPS readout's
// button takes the next key, which config.ini keeps.
TEST(LauncherSettingsPage, TheHotkeysTabRebindsAHotkeyIntoConfigIni) {
    NEED_XVFB();
    InstallTree tree;
    // The Hotkeys tab, FPS readout's button in the table's second column.
    const LauncherRun r = run_launcher(
        tree, {.script = "view:settings;wait:3;click:566,124;wait:3;click:524,206;wait:3;key:G;wait:3;quit"});
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    const std::string ini = kvtest::text_of(tree.root / "app" / "config.ini");
    EXPECT_NE(ini.find("[KeyMap]\nDisplayPerf = G"), std::string::npos) << ini;
}

// The BIOS browser opened with no BIOS chosen starts in the disc's folder
// with nothing chosen (the disc is no BIOS); Ctrl+A in Folder then typing
// replaces the folder, and a double-click on the image chooses it.
TEST(LauncherSettingsPage, TheBiosBrowserChoosesNothingForItAndTakesADoubleClick) {
    NEED_XVFB();
    InstallTree tree;
    const fs::path rom = startup_test::write_bios(tree.root / "roms", "bootrom.rom");
    const std::string row = click_at("picker_first_row");
    // The window takes typed text a few bytes an event, as a keyboard gives it.
    std::string typed;
    const std::string folder = (tree.root / "roms").string();
    for (size_t i = 0; i < folder.size(); i += 16) typed += "text:" + folder.substr(i, 16) + ";";
    const std::string script = "view:settings;wait:2;" + click_at("system_bios_browse") + ";wait:3;shot:p.png;" +
                               click_at("picker_folder_field") + ";wait:2;key:ctrl+a;wait:2;" + typed +
                               "wait:2;key:Return;wait:3;shot:f.png;" + row + ";wait:1;" + row +
                               ";wait:3;shot:b.png;quit";
    const LauncherRun r = run_launcher(tree, {.script = script, .shots = {"p.png", "f.png", "b.png"}, .bios = false});
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    const LauncherTheme th = psx_theme();
    EXPECT_TRUE(probe_holds(r.shots.at("p.png"), "picker_modal", th));
    EXPECT_FALSE(probe_holds(r.shots.at("p.png"), "picker_name_text", th)) << "nothing is chosen";
    EXPECT_TRUE(probe_holds(r.shots.at("f.png"), "picker_first_row", th)) << "the typed folder is listed";
    EXPECT_FALSE(probe_holds(r.shots.at("b.png"), "picker_modal", th)) << "the double-click chose";
    EXPECT_EQ(kvtest::text_of(tree.root / "app" / "bios.cfg").find(rom.string()), 0u)
        << kvtest::text_of(tree.root / "app" / "bios.cfg");
}
