// The settings record's round trip: what the launcher shows comes from the
// values in force, and only what it changed comes back into settings.toml.
#include "launcher_settings_handoff.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "psx_player_settings.h"

using PSXMorvekV4::UserSettings;

namespace {

// The launcher's codes are 1 to 4, for the runtime's 1, 0, -1 and 2. Both directions are checked,
// since the two numberings agree only on 1.
TEST(LauncherSettingsHandoff, VsyncTravelsAsTheLaunchersCodes) {
    struct Case {
        int32_t runtime, code;
    };
    // The fallback 7 is not a value of any case, so a code that wrongly fell through to it would
    // show.
    for (const Case c : {Case{1, 1}, Case{0, 2}, Case{-1, 3}, Case{2, 4}}) {
        EXPECT_EQ(launcher_vsync_code(c.runtime), c.code) << c.runtime;
        EXPECT_EQ(runtime_vsync_from_launcher(c.code, 7), c.runtime) << c.code;
    }
    // A code outside the list leaves the runtime's value alone.
    EXPECT_EQ(runtime_vsync_from_launcher(0, -1), -1);
    // The fallbacks here are real runtime values, and each must come back as it was given.
    EXPECT_EQ(runtime_vsync_from_launcher(5, 2), 2);
}

// Read-back compares two records, so passing the same one twice must report 0 changes and leave
// the settings equal to the file, presence flags included. The vsync in force is -1 though the
// file has no such key, and it must not be added just because it was shown.
TEST(LauncherSettingsHandoff, AnUntouchedRecordChangesNothing) {
    UserSettings file;
    file.has_volume = true, file.volume = 40;
    file.has_language = true, file.language = "fr";
    // The rewind interval goes into the file's settings as text through its id and shows up in the
    // record as the number 8.
    ASSERT_TRUE(player_setting_typed_set(file, "video.rewind_interval", "8"));
    LauncherSettingsInputs in;
    // The record holds the speed in tenths, so 3.5 becomes 35, and vsync -1 becomes code 3.
    in.volume = 40, in.vsync = -1, in.fast_forward_speed = 3.5, in.bios_path = "/b/bios.rom";
    // The record holds the language as an index into this list, so the file's "fr" becomes 1.
    // Read-back needs the same list to turn the index into a code again.
    in.language_codes = {"en", "fr"};
    in.disc = "/d/game.cue";
    MorvekLauncherCSettings s;
    launcher_settings_fill(&s, file, in);
    EXPECT_EQ(s.volume, 40);
    EXPECT_EQ(s.vsync, 3);
    EXPECT_EQ(s.ff_speed, 35);
    EXPECT_EQ(s.language_index, 1);
    EXPECT_EQ(s.disc_number, 1);
    EXPECT_STREQ(s.bios_path, "/b/bios.rom");
    EXPECT_EQ(s.deadzone_pct[0], 10);  // 3277 of 32767
    EXPECT_EQ(s.rewind_interval, 8);
    UserSettings back = file;
    EXPECT_EQ(launcher_settings_read_back(s, s, in.language_codes, back), 0);
    EXPECT_EQ(back, file);
}

// Each change the player makes in the launcher lands in its own key, with
// its presence flag, and nothing else becomes present.
TEST(LauncherSettingsHandoff, EachChangeComesBackAsItsKey) {
    // The lambdas capture nothing, so they convert to these plain function pointers.
    struct Case {
        const char* what;
        void (*change)(MorvekLauncherCSettings&);
        bool (*holds)(const UserSettings&);
    };
    // Each change must differ from the filled record, or read-back would see nothing to write.
    // Several values are converted on the way: vsync code 4 becomes 2, speed 30 becomes 3.0,
    // aspect index 2 becomes 21:9, and a 25 % dead zone becomes 8192, from 8191.75 rounded. Pad
    // bindings pass through as they are, except that -1 is saved as 0.
    const Case cases[] = {
        {"volume", [](MorvekLauncherCSettings& s) { s.volume = 55; },
         [](const UserSettings& u) { return u.has_volume && u.volume == 55; }},
        {"output device", [](MorvekLauncherCSettings& s) { std::snprintf(s.audio_device, 128, "Speakers"); },
         [](const UserSettings& u) { return u.has_audio_device && u.audio_device == "Speakers"; }},
        {"vsync", [](MorvekLauncherCSettings& s) { s.vsync = 4; },
         [](const UserSettings& u) { return u.has_vsync && u.vsync == 2; }},
        {"fast forward", [](MorvekLauncherCSettings& s) { s.ff_speed = 30; },
         [](const UserSettings& u) { return u.has_fast_forward_speed && u.fast_forward_speed == 3.0; }},
        {"window", [](MorvekLauncherCSettings& s) { s.window_width = 1600; },
         [](const UserSettings& u) { return u.has_window_width && u.window_width == 1600; }},
        {"aspect", [](MorvekLauncherCSettings& s) { s.aspect_index = 2; },
         [](const UserSettings& u) { return u.has_aspect_ratio && u.aspect_num == 21 && u.aspect_den == 9; }},
        {"card 2 off", [](MorvekLauncherCSettings& s) { s.memcard_enabled[1] = 0; },
         [](const UserSettings& u) { return u.has_enable2 && !u.enable2; }},
        {"card 1 path", [](MorvekLauncherCSettings& s) { std::strcpy(s.memcard_path[0], "/c/one.mcd"); },
         [](const UserSettings& u) { return u.has_card1 && u.card1 == "/c/one.mcd"; }},
        {"bios", [](MorvekLauncherCSettings& s) { std::strcpy(s.bios_path, "/b/other.rom"); },
         [](const UserSettings& u) { return u.has_bios_path && u.bios_path == "/b/other.rom"; }},
        {"deadzone", [](MorvekLauncherCSettings& s) { s.deadzone_pct[1] = 25; },
         [](const UserSettings& u) { return u.has_player_deadzone[1] && u.player_deadzone[1] == 8192; }},
        {"language", [](MorvekLauncherCSettings& s) { s.language_index = 1; },
         [](const UserSettings& u) { return u.has_language && u.language == "de"; }},
        {"skip launcher", [](MorvekLauncherCSettings& s) { s.skip_launcher = 1; },
         [](const UserSettings& u) { return u.has_skip_launcher && u.skip_launcher; }},
        {"renderer", [](MorvekLauncherCSettings& s) { s.renderer_index = 0; },
         [](const UserSettings& u) { return u.has_renderer && u.renderer == 0; }},
        {"rewind pad", [](MorvekLauncherCSettings& s) { s.assist_pads[0] = 1000 + 16 + 2048; },
         [](const UserSettings& u) { return u.has_rewind_pad && u.rewind_pad == 3064; }},
        {"save states pad", [](MorvekLauncherCSettings& s) { s.assist_pads[1] = 5; },
         [](const UserSettings& u) { return u.has_save_state_menu_pad && u.save_state_menu_pad == 5; }},
        {"fast forward pad cleared", [](MorvekLauncherCSettings& s) { s.assist_pads[2] = 0; },
         [](const UserSettings& u) { return u.has_fast_forward_pad && u.fast_forward_pad == 0; }},
        {"toggle pad locked and cleared", [](MorvekLauncherCSettings& s) { s.assist_pads[3] = -1; },
         [](const UserSettings& u) { return u.has_fast_forward_toggle_pad && u.fast_forward_toggle_pad == 0; }},
        {"rewind interval", [](MorvekLauncherCSettings& s) { s.rewind_interval = 8; },
         [](const UserSettings& u) {
             // This setting has no has_ flag checked here; the typed getter must find it and give
             // it back as text.
             std::string v;
             return player_setting_typed_get(u, "video.rewind_interval", &v) && v == "8";
         }},
    };
    LauncherSettingsInputs in;
    // The language case picks index 1, so the list needs a second entry.
    in.language_codes = {"en", "de"};
    in.bios_path = "/b/bios.rom";
    // All four are nonzero, so that setting a pad to 0 or -1 below counts as a change. They are
    // also all different, so a mix-up of two slots would fail the check after the fill.
    const int32_t pads[4] = {1272, 2040, 1528, 7};
    for (int i = 0; i < 4; ++i) in.hotkey_pads[i] = pads[i];
    MorvekLauncherCSettings before;
    launcher_settings_fill(&before, UserSettings{}, in);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(before.assist_pads[i], pads[i]) << "hotkey pad " << i;
    for (const Case& c : cases) {
        // Starting from a fresh copy of `before` leaves one field different for each case, which
        // is why read-back must return exactly 1.
        MorvekLauncherCSettings after = before;
        c.change(after);
        // Empty settings for each case mean that a presence flag found set can only come from this
        // change.
        UserSettings u;
        EXPECT_EQ(launcher_settings_read_back(before, after, in.language_codes, u), 1) << c.what;
        EXPECT_TRUE(c.holds(u)) << c.what;
    }
}

// Values the runtime cannot take are not written.
TEST(LauncherSettingsHandoff, OutOfRangeChoicesAreNotWritten) {
    // All five fields differ from `before`, yet the result is 0: read-back counts the keys it
    // writes, not the fields that differ.
    MorvekLauncherCSettings before;
    launcher_settings_fill(&before, UserSettings{}, LauncherSettingsInputs{});
    MorvekLauncherCSettings after = before;
    after.vsync = 9, after.window_width = 100, after.aspect_index = 5, after.language_index = 3;
    after.rewind_interval = 30;  // the runtime would snap it to 15
    UserSettings u;
    // The list has one language, so index 3 points past its end and is dropped.
    EXPECT_EQ(launcher_settings_read_back(before, after, {"en"}, u), 0);
    // Comparing with empty settings also shows that no presence flag was set for a refused value.
    EXPECT_EQ(u, UserSettings{});
}

}  // namespace
