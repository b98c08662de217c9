// The controller page as a player meets it in `kestravo --launcher`, driven
// by its script with the host's software pad attached: the page's probes,
// the source combo, key and pad captures, Map All, and what lands in the
// files the game reads (keybinds.ini and input.ini beside the program).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/host_keymap.h"
#include "input/keybinds.h"
#include "input/pad_mapping.h"
#include "kestravo_process.h"
#include "launcher_case.h"
#include "psx_host_input.h"
#include "psx_user_settings.h"
#include "test_files.h"

namespace fs = std::filesystem;
using namespace launcher_test;
using startup_test::InstallTree;

namespace {

// SDL's GUID for the software pad, as the launcher's pad poll names it.
constexpr char kPadGuid[] = "ff0030bb4b6573747261766f20007601";
constexpr char kPadName[] = "Kestravo virtual gamepad";

LauncherRun run_pad(const InstallTree& tree, const std::string& script, std::vector<std::string> args = {},
                    std::vector<std::string> shots = {}) {
    return run_launcher(
        tree, {.script = script, .env = {{"PSX_VIRTUAL_GAMEPAD", "1"}}, .args = std::move(args), .shots = shots});
}

fs::path app(const InstallTree& tree, const char* name) { return tree.root / "app" / name; }

// The lines of [name] up to the next header ("" when there is none).
std::string section(const std::string& text, const std::string& name) {
    const std::string head = "[" + name + "]\n";
    const size_t at = text.find(head);
    if (at == std::string::npos) return "";
    const size_t from = at + head.size();
    const size_t next = text.find("\n[", from);
    return text.substr(from, next == std::string::npos ? std::string::npos : next + 1 - from);
}

// The section headers in order, "[gamepads]" and "[mapping.<guid>]" last.
std::string headers(const std::string& text) {
    std::string plain, pads;
    size_t at = 0;
    while ((at = text.find('[', at)) != std::string::npos) {
        const size_t close = text.find(']', at);
        if (close == std::string::npos) break;
        if (at == 0 || text[at - 1] == '\n') {
            const std::string h = text.substr(at, close + 1 - at);
            (h == "[gamepads]" || h.rfind("[mapping.", 0) == 0 ? pads : plain) += h;
        }
        at = close;
    }
    return plain + pads;
}

// The value of `key` in a section's lines, spaces around "=" dropped.
std::string value_of(const std::string& lines, const std::string& key) {
    size_t at = 0;
    while (at < lines.size()) {
        size_t lf = lines.find('\n', at);
        if (lf == std::string::npos) lf = lines.size();
        const std::string line = lines.substr(at, lf - at);
        at = lf + 1;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string k = line.substr(0, eq), v = line.substr(eq + 1);
        while (!k.empty() && k.back() == ' ') k.pop_back();
        while (!v.empty() && v.front() == ' ') v.erase(0, 1);
        if (k == key) return v;
    }
    return "<missing>";
}

int game_row(const char* name) {
    for (int r = 0; r < psx_keybinds_button_count(); ++r)
        if (std::string(psx_keybinds_button_name(r)) == name) return r;
    return -1;
}

// A first start's keybinds.ini carries every section of the game's own:
// the players' keys and the light gun's rows with their defaults.
TEST(LauncherControlsProcess, AFirstStartsKeybindsIniHasTheGunconSection) {
    NEED_XVFB();
    InstallTree tree;
    ASSERT_EQ(run_pad(tree, "wait:2;quit").run.exit_code, 0);
    const std::string text = kvtest::text_of(app(tree, "keybinds.ini"));
    const std::string gun = section(text, "guncon");
    EXPECT_EQ(value_of(gun, "trigger"), "Mouse1") << text;
    EXPECT_EQ(value_of(gun, "offscreen_shot"), "W") << text;
    EXPECT_NE(text.find("[player1]"), std::string::npos) << text;
}

}  // namespace

// The page for player 1: its heading and source combo; the combo lists the
// software pad, and choosing it shows the pad's table. A pad press captured
// for Cross lands in input.ini under the pad's GUID, the pad is named in
// [gamepads], and the rest of the file stays as it was.
TEST(LauncherControlsProcess, TheSourceComboListsTheSoftwarePadAndAPadCaptureLandsInInputIni) {
    NEED_XVFB();
    InstallTree tree;
    ASSERT_EQ(run_pad(tree, "wait:2;quit").run.exit_code, 0);
    const std::string before = kvtest::text_of(app(tree, "input.ini"));
    ASSERT_FALSE(before.empty());
    const LauncherRun r = run_pad(tree,
                                  "view:controller;player:0;wait:3;shot:c.png;" + click_at("ctrl_source_combo") +
                                      ";wait:2;shot:list.png;" + click_at("source_entry_3") +
                                      ";wait:3;shot:pad.png;"
                                      "cappad:cross,0;padbutton:3;wait:2;quit",
                                  {}, {"c.png", "list.png", "pad.png"});
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    const LauncherTheme th = psx_theme();
    EXPECT_TRUE(probe_holds(r.shots.at("c.png"), "ctrl_heading", th));
    EXPECT_TRUE(probe_holds(r.shots.at("c.png"), "ctrl_source_combo", th));
    EXPECT_TRUE(probe_holds(r.shots.at("pad.png"), "save_profile", th)) << "the pad's table shows";
    EXPECT_FALSE(probe_holds(r.shots.at("c.png"), "save_profile", th)) << "the keyboard's table shows first";

    const std::string after = kvtest::text_of(app(tree, "input.ini"));
    const std::string mapping = section(after, std::string("mapping.") + kPadGuid);
    EXPECT_EQ(value_of(mapping, "cross"), "y") << after;
    EXPECT_EQ(value_of(mapping, "circle"), "b") << "the other rows keep the defaults\n" << after;
    EXPECT_EQ(value_of(section(after, "gamepads"), kPadGuid), kPadName) << after;
    // The game's own reader takes the same row: Cross on the pad's button 3.
    input_config_parse_text(after);
    ASSERT_EQ(g_pad_maps.by_guid.count(kPadGuid), 1u);
    for (const PsxButtonMap& row : g_pad_maps.by_guid[kPadGuid])
        if (std::string(row.name) == "cross") { EXPECT_EQ(row.sources, (std::vector<PadBindingSource>{{1, 3}})); }
    // Nothing else changed: the sections it had read as before (the store's
    // rewrite keeps no blank lines between them), and only those two came.
    auto lines = [](std::string t) {
        while (t.size() > 1 && t.ends_with("\n\n")) t.pop_back();
        return t;
    };
    for (const char* name : {"controller", "mapping"})
        EXPECT_EQ(lines(section(after, name)), lines(section(before, name))) << name;
    EXPECT_EQ(headers(after), headers(before) + "[gamepads][mapping." + kPadGuid + "]") << after;
}

// A key capture for player 1's Cross: a key binds it, Escape leaves the
// file as it was, Backspace unbinds it; the game's own reader takes what the
// launcher wrote, and the next launcher run shows Q on Cross and L1 (bound
// twice) with the duplicate mark.
TEST(LauncherControlsProcess, AKeyCaptureWritesKeybindsIniAsTheGameReadsIt) {
    NEED_XVFB();
    struct Case {
        const char* press;
        const char* cross;  // the [player1] value after it
        uint32_t game_code;  // what the game reads for Cross
        bool unchanged;
    };
    const Case cases[] = {
        {"key:q", "Q", 20, false},
        {"key:escape", "X", 27, true},
        {"key:BackSpace", "None", 0, false},
    };
    const LauncherTheme th = psx_theme();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.press);
        InstallTree tree;
        ASSERT_EQ(run_pad(tree, "wait:2;quit").run.exit_code, 0);
        const std::string before = kvtest::text_of(app(tree, "keybinds.ini"));
        const LauncherRun r = run_pad(
            tree, std::string("view:controller;player:0;wait:2;shot:a.png;capbtn:cross;") + c.press + ";wait:2;quit",
            {}, {"a.png"});
        ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
        EXPECT_FALSE(probe_holds(r.shots.at("a.png"), "bind_row_0", th));
        const std::string after = kvtest::text_of(app(tree, "keybinds.ini"));
        EXPECT_EQ(value_of(section(after, "player1"), "cross"), c.cross) << after;
        if (c.unchanged) { EXPECT_EQ(after, before); }
        psx_keybinds_reset_all();
        psx_keybinds_parse_text(after.data(), after.size());
        EXPECT_EQ(psx_keybinds_get_button(1, game_row("cross")), c.game_code);

        const LauncherRun next = run_pad(tree, "view:controller;player:0;wait:3;shot:n.png;quit", {}, {"n.png"});
        ASSERT_EQ(next.run.exit_code, 0) << next.run.err;
        EXPECT_EQ(probe_holds(next.shots.at("n.png"), "bind_row_0", th), c.game_code == 20) << "Q is L1's key too";
    }
}

// Keys whose own names hold a comma (the comma key is ",") bound to Cross,
// first or second: the game reads the key the launcher wrote, and a later
// launcher run that rebinds another button writes Cross back unchanged.
TEST(LauncherControlsProcess, AKeyNamedWithACommaSurvivesTheGameAndTheNextLauncher) {
    NEED_XVFB();
    struct Case {
        const char* capture;  // capbtn's button and slot
        const char* press;
        const char* cross;  // the [player1] value it writes
        uint32_t primary, alternate;  // what the game reads for Cross
    };
    const Case cases[] = {
        {"cross", "key:,", ",", 54, 0},
        {"cross", "key:Keypad ,", "Keypad ,", 133, 0},
        {"cross,1", "key:,", "X, ,", 27, 54},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.press + std::string(" on ") + c.capture);
        InstallTree tree;
        const LauncherRun r = run_pad(
            tree, std::string("view:controller;player:0;wait:2;capbtn:") + c.capture + ";" + c.press + ";wait:2;quit");
        ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
        const std::string after = kvtest::text_of(app(tree, "keybinds.ini"));
        ASSERT_EQ(value_of(section(after, "player1"), "cross"), c.cross) << after;
        psx_keybinds_reset_all();
        psx_keybinds_parse_text(after.data(), after.size());
        EXPECT_EQ(psx_keybinds_get_button(1, game_row("cross")), c.primary);
        EXPECT_EQ(psx_keybinds_get_button_alt(1, game_row("cross")), c.alternate);

        const LauncherRun next = run_pad(tree, "view:controller;player:0;wait:2;capbtn:circle;key:c;wait:2;quit");
        ASSERT_EQ(next.run.exit_code, 0) << next.run.err;
        const std::string again = kvtest::text_of(app(tree, "keybinds.ini"));
        EXPECT_EQ(value_of(section(again, "player1"), "circle"), "C") << again;
        EXPECT_EQ(value_of(section(again, "player1"), "cross"), c.cross) << again;
    }
}

// Map All on the software pad walks the buttons in the table's order: each
// press (a button, a stick or a trigger let go before the next) lands on
// the next row, all 24 in input.ini.
TEST(LauncherControlsProcess, MapAllStoresEveryRowInTheTablesOrder) {
    NEED_XVFB();
    struct Step {
        const char* press;
        const char* row;
        const char* stored;
    };
    // In the walk's order; the faces, shoulders and sticks are crossed so
    // every row gets an input other than its default.
    const Step steps[24] = {
        {"padbutton:11", "up", "dpup"},
        {"padbutton:12", "down", "dpdown"},
        {"padbutton:13", "left", "dpleft"},
        {"padbutton:14", "right", "dpright"},
        {"padaxis:3,-30000;padaxis:3,0", "ls_up", "righty-"},
        {"padaxis:3,30000;padaxis:3,0", "ls_down", "righty+"},
        {"padaxis:2,-30000;padaxis:2,0", "ls_left", "rightx-"},
        {"padaxis:2,30000;padaxis:2,0", "ls_right", "rightx+"},
        {"padbutton:3", "cross", "y"},
        {"padbutton:2", "circle", "x"},
        {"padbutton:1", "square", "b"},
        {"padbutton:0", "triangle", "a"},
        {"padaxis:1,-30000;padaxis:1,0", "rs_up", "lefty-"},
        {"padaxis:1,30000;padaxis:1,0", "rs_down", "lefty+"},
        {"padaxis:0,-30000;padaxis:0,0", "rs_left", "leftx-"},
        {"padaxis:0,30000;padaxis:0,0", "rs_right", "leftx+"},
        {"padbutton:10", "l1", "rightshoulder"},
        {"padaxis:5,32767;padaxis:5,-32768", "l2", "righttrigger+"},
        {"padbutton:9", "r1", "leftshoulder"},
        {"padaxis:4,32767;padaxis:4,-32768", "r2", "lefttrigger+"},
        {"padbutton:4", "start", "back"},
        {"padbutton:6", "select", "start"},
        {"padbutton:8", "l3", "rightstick"},
        {"padbutton:7", "r3", "leftstick"},
    };
    std::string script = "view:controller;player:0;source:2;wait:3;" + click_at("map_all") + ";wait:2;";
    // One command a frame: each press is polled before the next one.
    for (const Step& s : steps) script += std::string(s.press) + ";";
    script += "wait:2;quit";
    InstallTree tree;
    const LauncherRun r = run_pad(tree, script);
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    const std::string text = kvtest::text_of(app(tree, "input.ini"));
    const std::string mapping = section(text, std::string("mapping.") + kPadGuid);
    for (const Step& s : steps) EXPECT_EQ(value_of(mapping, s.row), s.stored) << s.row << "\n" << text;
}

// While the pad is still held after a step, Map All waits: the right trigger
// pressed while the left one binds Down is not taken for Left; once the pad
// is at rest, d-pad Left is. Escape then ends the walk.
TEST(LauncherControlsProcess, MapAllTakesTheNextPressOnlyAfterThePadComesToRest) {
    NEED_XVFB();
    InstallTree tree;
    const LauncherRun r = run_pad(tree, "view:controller;player:0;source:2;wait:3;" + click_at("map_all") +
                                            ";wait:2;padbutton:11;padaxis:4,32767;padaxis:5,32767;padaxis:5,-32768;"
                                            "padaxis:4,-32768;padbutton:13;key:escape;padbutton:0;wait:2;quit");
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    const std::string text = kvtest::text_of(app(tree, "input.ini"));
    const std::string mapping = section(text, std::string("mapping.") + kPadGuid);
    EXPECT_EQ(value_of(mapping, "up"), "dpup") << text;
    EXPECT_EQ(value_of(mapping, "down"), "lefttrigger+") << text;
    EXPECT_EQ(value_of(mapping, "left"), "dpleft") << text;
    EXPECT_EQ(value_of(mapping, "right"), "dpright") << "Escape ended the walk\n" << text;
}

// Two players on gamepad sources with one pad connected: after a frame both
// show that pad's table; PLAY saves its profile with player 1's dead zone
// (set on the slider) and the pad's name, and the game starts.
TEST(LauncherControlsProcess, TwoPlayersShareTheOnePadAndPlaySavesItsProfile) {
    NEED_XVFB();
    InstallTree tree;
    const std::string slider_end = click_at("deadzone_slider_end");
    const LauncherRun r = run_pad(tree,
                                  "view:controller;player:1;source:2;player:0;source:2;wait:3;shot:p1.png;player:1;"
                                  "wait:2;shot:p2.png;player:0;wait:2;" +
                                      slider_end + ";wait:2;shot:dz.png;key:Return;wait:10",
                                  {"--exit-at-frame", "30"}, {"p1.png", "p2.png", "dz.png"});
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    const LauncherTheme th = psx_theme();
    EXPECT_TRUE(probe_holds(r.shots.at("p1.png"), "save_profile", th));
    EXPECT_TRUE(probe_holds(r.shots.at("p2.png"), "save_profile", th));
    EXPECT_FALSE(probe_holds(r.shots.at("p1.png"), "deadzone_slider", th));
    EXPECT_TRUE(probe_holds(r.shots.at("dz.png"), "deadzone_slider", th));
    EXPECT_NE(r.run.out.find("disc mounted: "), std::string::npos) << r.run.out;
    const std::string text = kvtest::text_of(app(tree, "input.ini"));
    EXPECT_EQ(value_of(section(text, std::string("mapping.") + kPadGuid), "deadzone"), "50") << text;
    EXPECT_EQ(value_of(section(text, "gamepads"), kPadGuid), kPadName) << text;
}

// A hotkey captured on the page, modifiers held: Left Shift alone keeps the
// capture waiting, the chord lands in config.ini [KeyMap] as the game reads
// it; the gamepad's R1 steps the player tabs to player 2, a click on the
// first tab goes back.
TEST(LauncherControlsProcess, AHotkeyCaptureWritesTheChordAndR1StepsThePlayer) {
    NEED_XVFB();
    InstallTree tree;
    const LauncherRun r = run_pad(tree,
                                  "view:controller;player:0;wait:2;shot:p1.png;caphk:18;key:LShift;"
                                  "key:ctrl+shift+F6;padbutton:10;wait:3;shot:p2.png;" +
                                      click_at("player_tab_1") + ";wait:3;shot:back.png;quit",
                                  {}, {"p1.png", "p2.png", "back.png"});
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    const fs::path config = app(tree, "config.ini");
    const std::string text = kvtest::text_of(config);
    EXPECT_EQ(value_of(section(text, "KeyMap"), "QuickSave"), "Ctrl+Shift+F6") << text;
    host_keymap_load(config.c_str());
    const int f6 = 0x4000003F;
    EXPECT_TRUE(host_keymap_match(HOST_KEY_QUICK_SAVE, f6, 0x0041));
    EXPECT_FALSE(host_keymap_match(HOST_KEY_QUICK_SAVE, f6, 0));
    const LauncherTheme th = psx_theme();
    EXPECT_TRUE(probe_holds(r.shots.at("p1.png"), "player_tab_1", th));
    EXPECT_FALSE(probe_holds(r.shots.at("p1.png"), "player_tab_2", th));
    EXPECT_TRUE(probe_holds(r.shots.at("p2.png"), "player_tab_2", th));
    EXPECT_TRUE(probe_holds(r.shots.at("back.png"), "player_tab_1", th)) << "a click on the tab goes back";
}

// A hotkey on a key whose name holds a comma, with a modifier or without,
// alone or before a second key the player added by hand: the game's key map
// takes every key of the line.
TEST(LauncherControlsProcess, AHotkeyOnACommaKeyIsTheGamesToo) {
    NEED_XVFB();
    struct Case {
        const char* press;
        const char* written;  // QuickSave in config.ini
        const char* key;  // the key's name
        int mods;
    };
    const Case cases[] = {
        {"key:ctrl+,", "Ctrl+,", ",", 0x0040},
        {"key:,", ",", ",", 0},
        {"key:Keypad ,", "Keypad ,", "Keypad ,", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.press);
        InstallTree tree;
        const LauncherRun r = run_pad(
            tree, std::string("view:controller;player:0;wait:2;caphk:18;") + c.press + ";padbutton:10;wait:3;quit");
        ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
        const fs::path config = app(tree, "config.ini");
        const std::string text = kvtest::text_of(config);
        ASSERT_EQ(value_of(section(text, "KeyMap"), "QuickSave"), c.written) << text;
        const int key = psx_host_key_from_name(c.key), f2 = psx_host_key_from_name("F2");
        ASSERT_NE(key, 0);
        for (const bool second : {false, true}) {
            if (second) kvtest::put_text(config, "[KeyMap]\nQuickSave = " + std::string(c.written) + ", F2\n");
            host_keymap_load(config.c_str());
            EXPECT_TRUE(host_keymap_match(HOST_KEY_QUICK_SAVE, key, c.mods)) << second;
            EXPECT_FALSE(host_keymap_match(HOST_KEY_QUICK_SAVE, key, c.mods ^ 0x0040)) << second;
            EXPECT_EQ(host_keymap_match(HOST_KEY_QUICK_SAVE, f2, 0), second);
        }
    }
}

// Rename Gamepad names the player's pad in input.ini as a name of the
// player's own (the sync no longer takes the pad's); Delete Gamepad forgets
// its profile and puts the player on the keyboard.
TEST(LauncherControlsProcess, RenameAndDeleteGamepadChangeItsProfile) {
    NEED_XVFB();
    InstallTree tree;
    const std::string rename = click_at("rename_gamepad"), remove = click_at("delete_gamepad");
    LauncherRun r = run_pad(tree, "view:controller;player:0;source:2;wait:3;" + rename +
                                      ";wait:2;text:Arcade Stick;wait:1;key:Return;wait:3;quit");
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    std::string text = kvtest::text_of(app(tree, "input.ini"));
    EXPECT_EQ(value_of(section(text, "gamepads"), kPadGuid), "Arcade Stick") << text;
    EXPECT_EQ(value_of(section(text, std::string("mapping.") + kPadGuid), "name_custom"), "1") << text;

    r = run_pad(tree, "view:controller;player:0;source:2;wait:3;" + remove + ";wait:3;shot:gone.png;quit", {},
                {"gone.png"});
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    text = kvtest::text_of(app(tree, "input.ini"));
    EXPECT_EQ(section(text, std::string("mapping.") + kPadGuid), "") << text;
    EXPECT_FALSE(probe_holds(r.shots.at("gone.png"), "save_profile", psx_theme())) << "the keyboard's table again";
}

// What is bound is what the game uses after PLAY: Cross captured on the
// software pad's button 3, the game started from the launcher reads that
// pad through its profile, so button 3 presses Cross and button 0 (Cross
// before) presses nothing.
TEST(LauncherControlsProcess, APadBindingCapturedBeforePlayIsWhatTheGameReads) {
    NEED_XVFB();
    InstallTree tree;
    const fs::path exe = tree.install(tree.root / "app");
    const fs::path bios = startup_test::write_bios(tree.root, "bios.rom");
    kvtest::KestravoProcess k;
    k.start({"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", exe.string(), "--launcher", "--bios",
             bios.string(), "--disc", demo_cue().string(), "--debug-port", std::to_string(k.port())},
            {"HOME=" + tree.root.string(), "PATH=/usr/bin:/bin", "SDL_AUDIODRIVER=dummy", "LIBGL_ALWAYS_SOFTWARE=1",
             "PSX_VIRTUAL_GAMEPAD=1",
             "LQV_SCRIPT=view:controller;player:0;source:2;wait:3;cappad:cross;padbutton:3;wait:2;key:Return;wait:10"},
            tree.root, tree.root / "run.log");
    ASSERT_TRUE(k.reach_frame(90)) << kvtest::text_of(tree.root / "run.log");
    auto cross_after = [&](int button) {
        EXPECT_EQ(k.ask(nlohmann::json{{"cmd", "virtual_pad"}, {"button", button}, {"down", 1}})["ok"], true);
        const uint64_t now = k.ask(std::string(R"({"cmd":"frame"})")).value("frame", uint64_t(0));
        k.reach_frame(now + 4);
        const std::string word = k.ask(std::string(R"({"cmd":"pad_status"})")).value("pad", "");
        k.ask(nlohmann::json{{"cmd", "virtual_pad"}, {"button", button}, {"down", 0}});
        k.reach_frame(now + 8);
        return (std::stoul(word, nullptr, 16) & 0x4000u) == 0;  // the pad word is active low
    };
    EXPECT_TRUE(cross_after(3)) << kvtest::text_of(tree.root / "run.log");
    EXPECT_FALSE(cross_after(0));
    EXPECT_EQ(value_of(section(kvtest::text_of(app(tree, "input.ini")), std::string("mapping.") + kPadGuid), "cross"),
              "y");
}

// The four hotkey pads travel with the launcher's shortcut table: the save
// states shortcut captured on pad button 3 (Back + that button) is written to
// settings.toml as the game reads it, and the other three stay unwritten.
TEST(LauncherControlsProcess, AShortcutCapturedOnThePadLandsInTheHotkeyPads) {
    NEED_XVFB();
    InstallTree tree;
    const LauncherRun r = run_pad(tree, "view:controller;player:0;wait:2;capassist:1,1;padbutton:3;wait:2;quit");
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    const fs::path file = app(tree, "settings.toml");
    const std::string text = kvtest::text_of(file);
    EXPECT_EQ(value_of(section(text, "hotkeys"), "save_state_menu_pad"), "4") << text;
    const PSXMorvekV4::UserSettings s = PSXMorvekV4::load_user_settings(file);
    EXPECT_TRUE(s.has_save_state_menu_pad);
    EXPECT_EQ(s.save_state_menu_pad, 4);
    EXPECT_FALSE(s.has_rewind_pad || s.has_fast_forward_pad || s.has_fast_forward_toggle_pad) << text;
}

namespace {

// A pad's own dead zone in input.ini ([mapping.<guid>] deadzone, percent) is
// the game's for that pad, over the player's dead zone in settings.toml: at
// 40 % a left stick pushed 35 % right leaves the d-pad centred, 45 % presses
// Right (the digital pad reads the stick as its d-pad).
TEST(LauncherControlsProcess, APadsProfileDeadZoneIsTheGamesForThatPad) {
    NEED_XVFB();
    InstallTree tree;
    const fs::path exe = tree.install(tree.root / "app");
    const fs::path bios = startup_test::write_bios(tree.root, "bios.rom");
    kvtest::put_text(app(tree, "settings.toml"),
                     std::string("[controller]\np1_device = \"") + kPadGuid + "\"\np1_deadzone = 3277\n");
    kvtest::put_text(app(tree, "input.ini"),
                     input_config_default_text() + "\n[mapping." + kPadGuid + "]\ndeadzone = 40\n");
    kvtest::KestravoProcess k;
    k.start({"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", exe.string(), "--no-launcher", "--bios",
             bios.string(), "--disc", demo_cue().string(), "--debug-port", std::to_string(k.port())},
            {"HOME=" + tree.root.string(), "PATH=/usr/bin:/bin", "SDL_AUDIODRIVER=dummy", "LIBGL_ALWAYS_SOFTWARE=1",
             "PSX_VIRTUAL_GAMEPAD=1"},
            tree.root, tree.root / "run.log");
    ASSERT_TRUE(k.reach_frame(60)) << kvtest::text_of(tree.root / "run.log");
    auto right_at = [&](int percent) {
        EXPECT_EQ(k.ask(nlohmann::json{{"cmd", "virtual_pad"}, {"axis", 0}, {"value", 32767 * percent / 100}})["ok"],
                  true);
        const uint64_t now = k.ask(std::string(R"({"cmd":"frame"})")).value("frame", uint64_t(0));
        k.reach_frame(now + 4);
        const std::string word = k.ask(std::string(R"({"cmd":"pad_status"})")).value("pad", "");
        k.ask(nlohmann::json{{"cmd", "virtual_pad"}, {"axis", 0}, {"value", 0}});
        k.reach_frame(now + 8);
        return (std::stoul(word, nullptr, 16) & 0x0020u) == 0;  // active low
    };
    EXPECT_FALSE(right_at(35)) << kvtest::text_of(tree.root / "run.log");
    EXPECT_TRUE(right_at(45)) << kvtest::text_of(tree.root / "run.log");
}

}  // namespace
