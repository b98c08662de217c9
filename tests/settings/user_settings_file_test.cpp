// settings.toml: the reader's forgiving rules, the writer's fixed layout and
// the round trip between them.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "../config/config_test_util.h"
#include "psx_config_values.h"
#include "psx_user_settings.h"

namespace fs = std::filesystem;
using namespace PSXMorvekV4;

namespace {

// Each call writes the same settings.toml in the given tree, so a second call replaces the first
// text.
UserSettings read_text_file(const TempTree& t, const std::string& text) {
    return load_user_settings(t.write("settings.toml", text));
}

// A file in the writer's own layout with every table, every key the writer
// knows and catalogue values in all four catalogue tables.
constexpr const char* kCompleteFile =
    R"(# psxmorvek user settings - written by the launcher. Safe to hand-edit.
# Overrides the bundled game.toml; the command line overrides this file.
settings_format = 2

legacy_builtin_settings_migrated = true

[video]
renderer          = "vulkan"
window_width      = 1920
fov_scale         = 1.25
auto_skip_fmv     = true
fast_boot         = true
bios_hle          = false
fullscreen        = 2
low_latency_input = false
render_thread = true
present_thread = true
frame_generation = true
vsync             = "vrr"
frame_interpolation = true
frame_interpolation_fps = 144
aspect_ratio      = "16:9"
adaptive_view     = true
internal_resolution = "4k"
bloom = 0.5
post_shader = "shaders/a \"b\".pfx"
anisotropic_filtering = 8
dynamic_resolution_min = "1080p"
supersample = 2.5
rewind = true
rewind_depth = 150

[runtime]
bios_hle_keep_intro = true

[audio]
volume = 80
device = "Speakers \\ \"B\""
buffer_ms = 120
spu_hq = true

[hotkeys]
rewind_pad = 1272
save_state_menu_pad = 2040
fast_forward_speed = 2.3
fast_forward_mode = "toggle"
fast_forward_pad = 1528
fast_forward_toggle_pad = 12

[launcher]
skip_launcher = true

[netplay]
player_name = "Ann \"the\" \\ Player"
lobby_url = "https://lobby.example/x"
route_probe_address = "192.0.2.1:53"
stun_host = "stun.example"
lan_broadcast = "192.168.1.255"
lobby_plain_host = "lobby.test"
secret_file = "keys/netplay_secret"
relay_via_ice = false

[bios]
path = "bios/scph1001.bin"

[disc]
path = "/discs/Game (Disc 1).cue"
selected = 2

[memcard]
dir     = "cards"
card1   = "cards/a.mcd"
card2   = "/elsewhere/b.mcd"
enable1 = true
enable2 = false

[controller]
anti_deadzone = 1200
select_shortcuts = false
p1_device = "keyboard"
p1_mode   = "digital"
p1_deadzone = 100
p2_device = "Pad \\ Two"
p2_mode   = "negcon"
p2_deadzone = 5000
p3_deadzone = 5000
p4_deadzone = 5000
p5_deadzone = 5000
multitap  = false
multitap_analog = false
mouse_sensitivity = 0.05
mouse_capture = false
jogcon_force_feedback = true
deadzone  = 100

[localization]
language = "fr"

[lumbo_timing]
mode = "easy"
extra_early = 10
extra_late = 60
)";

// The file is already in the writer's layout, so reading and saving must give back the same bytes.
// That catches a key that is lost, moved, reformatted or escaped differently. A new key in the
// writer belongs in the text above as well.
TEST(UserSettingsFile, CompleteFileRoundTripsRecordAndBytes) {
    TempTree t;
    const fs::path p = t.write("settings.toml", kCompleteFile);
    const UserSettings first = load_user_settings(p);
    ASSERT_FALSE(first.file_unreadable);
    // The name "vulkan" is held as 2; the default is 1.
    EXPECT_EQ(first.renderer, 2);
    EXPECT_EQ(first.player_name, "Ann \"the\" \\ Player");
    EXPECT_EQ(first.route_probe_address, "192.0.2.1:53");
    EXPECT_EQ(first.stun_host, "stun.example");
    EXPECT_EQ(first.lan_broadcast, "192.168.1.255");
    EXPECT_EQ(first.lobby_plain_host, "lobby.test");
    EXPECT_EQ(first.secret_file, "keys/netplay_secret");
    // Presence and value are separate: a false in the file must raise the flag, or the writer
    // would leave the key out on the next save.
    EXPECT_TRUE(first.has_relay_via_ice);
    EXPECT_FALSE(first.relay_via_ice);
    // The count catches a catalogue key that is dropped on reading or kept in a typed field as
    // well as in the map.
    EXPECT_EQ(first.extra_player_settings.size(), 13u);
    EXPECT_EQ(first.extra_player_settings.at("video.post_shader"), "shaders/a \"b\".pfx");
    // Player arrays count from 0, so index 1 is p2 in the file; its mode "negcon" is held as 3.
    EXPECT_EQ(first.player_device[1], "Pad \\ Two");
    EXPECT_EQ(first.player_pad_mode[1], 3);
    EXPECT_EQ(first.audio_device, "Speakers \\ \"B\"");

    ASSERT_TRUE(save_user_settings(p, first));
    EXPECT_EQ(read_text(p), kCompleteFile);
    const UserSettings second = load_user_settings(p);
    // The second pass shows that the layout is a fixed point: saving what was just saved changes
    // neither the record nor the text.
    EXPECT_EQ(second, first);
    ASSERT_TRUE(save_user_settings(p, second));
    EXPECT_EQ(read_text(p), kCompleteFile);
}

TEST(UserSettingsFile, AbsentEmptyAndUnparsableFiles) {
    TempTree t;
    // A missing file, an empty path and an empty file all count as having no settings. They give
    // the plain defaults and are not marked unreadable.
    EXPECT_EQ(load_user_settings(t.path("absent.toml")), UserSettings{});
    EXPECT_EQ(load_user_settings(fs::path()), UserSettings{});
    EXPECT_EQ(read_text_file(t, ""), UserSettings{});

    // The second line is valid and comes before the broken third one, so a reader that applied
    // keys as it went would leave a renderer behind.
    UserSettings broken = read_text_file(t, "[video]\nrenderer = \"software\"\nx = = 1\n");
    EXPECT_TRUE(broken.file_unreadable);
    // The flag and the message are cleared so that the comparison with a default record covers the
    // remaining fields.
    broken.file_unreadable = false;
    EXPECT_NE(broken.parse_error.find("3: x = = 1"), std::string::npos) << broken.parse_error;  // line and reason
    broken.parse_error.clear();
    EXPECT_EQ(broken, UserSettings{});  // nothing read before the error survives
    // Something that exists but can't be read as a file is marked unreadable, unlike a path where
    // nothing exists.
    EXPECT_TRUE(load_user_settings(t.mkdir("folder.toml")).file_unreadable);
}

// Each value is refused: the field keeps its default and its flag stays clear.
struct BadValue {
    const char* name;  // why the value is refused
    const char* text;
    // Returns true when the affected field and its flag are as in a default record; the file is
    // always parsed first.
    std::function<bool(const UserSettings&)> kept_default;
};

class UserSettingsBadValue : public testing::TestWithParam<BadValue> {};

TEST_P(UserSettingsBadValue, KeepsTheDefault) {
    TempTree t;
    const UserSettings s = read_text_file(t, GetParam().text);
    // A bad value costs only its own key. The file as a whole still counts as readable, which
    // matters because an unreadable one blocks updates.
    EXPECT_FALSE(s.file_unreadable);
    EXPECT_TRUE(GetParam().kept_default(s)) << GetParam().name;
}

const UserSettings kDefaults{};

// Refusal differs from clamping: a window width of 319 or 7681 is dropped and 1280 stays, while a
// whole-number volume outside its range is pulled to the nearest limit, as AcceptedForms shows.
// Type counts too, so a volume of 50.0 is refused although 50 would be fine. A table name holding
// a plain number loses that table only, and the tables after it are still read.
INSTANTIATE_TEST_SUITE_P(
    Table, UserSettingsBadValue,
    testing::Values(
        BadValue{"renderer names are exact lower case", "[video]\nrenderer = \"OpenGL\"\n",
                 [](const UserSettings& s) { return !s.has_renderer && s.renderer == 1; }},
        BadValue{"renderer must be a string", "[video]\nrenderer = 2\n",
                 [](const UserSettings& s) { return !s.has_renderer; }},
        BadValue{"window width below 320", "[video]\nwindow_width = 319\n",
                 [](const UserSettings& s) { return !s.has_window_width && s.window_width == 1280; }},
        BadValue{"window width above 7680", "[video]\nwindow_width = 7681\n",
                 [](const UserSettings& s) { return !s.has_window_width; }},
        BadValue{"fov scale as a string", "[video]\nfov_scale = \"2\"\n",
                 [](const UserSettings& s) { return !s.has_fov_scale && s.fov_scale == 1.0; }},
        BadValue{"fullscreen as a string", "[video]\nfullscreen = \"borderless\"\n",
                 [](const UserSettings& s) { return !s.has_fullscreen && s.fullscreen == 0; }},
        BadValue{"unknown vsync mode", "[video]\nvsync = \"fast\"\n",
                 [](const UserSettings& s) { return !s.has_vsync && s.vsync == 1; }},
        BadValue{"interpolation rate between 0 and 90", "[video]\nframe_interpolation_fps = 60\n",
                 [](const UserSettings& s) { return !s.has_frame_interpolation_fps; }},
        BadValue{"aspect ratio narrower than 4:3", "[video]\naspect_ratio = \"1:1\"\n",
                 [](const UserSettings& s) { return !s.has_aspect_ratio && s.aspect_num == 4 && s.aspect_den == 3; }},
        BadValue{"aspect ratio number above 99", "[video]\naspect_ratio = \"100:27\"\n",
                 [](const UserSettings& s) { return !s.has_aspect_ratio; }},
        BadValue{"volume as a float", "[audio]\nvolume = 50.0\n",
                 [](const UserSettings& s) { return !s.has_volume && s.volume == 100; }},
        BadValue{"pad code above the largest mask", "[hotkeys]\nrewind_pad = 2098152\n",
                 [](const UserSettings& s) { return !s.has_rewind_pad && s.rewind_pad == 1272; }},
        BadValue{"negative pad code", "[hotkeys]\nfast_forward_pad = -1\n",
                 [](const UserSettings& s) { return !s.has_fast_forward_pad && s.fast_forward_pad == 1528; }},
        BadValue{"fast-forward speed below 1", "[hotkeys]\nfast_forward_speed = 0.9\n",
                 [](const UserSettings& s) { return !s.has_fast_forward_speed && s.fast_forward_speed == 4.0; }},
        BadValue{"fast-forward speed above 5", "[hotkeys]\nfast_forward_speed = 5.5\n",
                 [](const UserSettings& s) { return !s.has_fast_forward_speed; }},
        BadValue{"fast-forward speed not finite", "[hotkeys]\nfast_forward_speed = inf\n",
                 [](const UserSettings& s) { return !s.has_fast_forward_speed; }},
        BadValue{"fast-forward mode other than hold or toggle", "[hotkeys]\nfast_forward_mode = \"Hold\"\n",
                 [](const UserSettings& s) { return !s.has_fast_forward_mode && !s.fast_forward_toggle; }},
        BadValue{"empty player name", "[netplay]\nplayer_name = \"\"\n",
                 [](const UserSettings& s) { return !s.has_player_name; }},
        BadValue{"empty BIOS path", "[bios]\npath = \"\"\n", [](const UserSettings& s) { return !s.has_bios_path; }},
        BadValue{"card switch as an integer", "[memcard]\nenable1 = 0\n",
                 [](const UserSettings& s) { return !s.has_enable1 && s.enable1; }},
        BadValue{"unknown timing mode", "[lumbo_timing]\nmode = \"hard\"\n",
                 [](const UserSettings& s) { return !s.has_lumbo_mode && s.lumbo_mode == "stock"; }},
        BadValue{"timing window above 60", "[lumbo_timing]\nextra_late = 61\n",
                 [](const UserSettings& s) { return !s.has_extra_late; }},
        BadValue{"deadzone above 32767", "[controller]\ndeadzone = 40000\n",
                 [](const UserSettings& s) {
                     // A table-wide deadzone normally spreads to the players, so the row checks
                     // player one as well: the refused 40000 must not reach it, and 3277 stays.
                     return !s.has_deadzone && !s.has_player_deadzone[0] && s.player_deadzone[0] == 3277;
                 }},
        BadValue{"mouse sensitivity below 0.05", "[controller]\nmouse_sensitivity = 0.04\n",
                 [](const UserSettings& s) { return !s.has_mouse_sensitivity && s.mouse_sensitivity == 1.0; }},
        BadValue{"empty device name", "[controller]\np1_device = \"\"\n",
                 [](const UserSettings& s) { return !s.has_player_device[0] && s.player_device[0] == "keyboard"; }},
        BadValue{"settings format out of range", "settings_format = 1000\n",
                 [](const UserSettings& s) { return s.settings_format == 0; }},
        BadValue{"video as a number skips the whole table", "video = 3\n[audio]\nvolume = 5\n",
                 [](const UserSettings& s) { return s.has_volume && s.volume == 5 && !s.has_renderer; }},
        BadValue{"catalogue choice in the wrong case", "[video]\ninternal_resolution = \"4K\"\n",
                 [](const UserSettings& s) { return s.extra_player_settings.empty(); }},
        BadValue{"catalogue rewind depth off its steps", "[video]\nrewind_depth = 75\n",
                 [](const UserSettings& s) { return s.extra_player_settings.empty(); }},
        BadValue{"catalogue bool as a string", "[audio]\nspu_hq = \"true\"\n",
                 [](const UserSettings& s) { return s.extra_player_settings.empty(); }},
        BadValue{"catalogue floor of auto", "[video]\ndynamic_resolution_min = \"auto\"\n",
                 [](const UserSettings& s) { return s.extra_player_settings.empty(); }},
        BadValue{"one bad key leaves the next one read", "[video]\nwindow_width = \"wide\"\nfullscreen = 1\n",
                 [](const UserSettings& s) { return !s.has_window_width && s.has_fullscreen && s.fullscreen == 1; }}),
    [](const auto& info) { return table_case_name(info); });

TEST(UserSettingsFile, AcceptedForms) {
    TempTree t;
    // These values are not in the writer's own form but are still taken, some after being changed
    // to fit.
    UserSettings s = read_text_file(t,
                                    "settings_format = 2\n[video]\nfullscreen = true\nwindow_width = 320\n"
                                    "renderer = \"vulkan\"\nfov_scale = 2\nvsync = \"adaptive\"\n"
                                    "frame_interpolation_fps = 0\n[audio]\nvolume = 150\n"
                                    "[hotkeys]\nfast_forward_speed = 1.25\n[disc]\nselected = 0\n"
                                    "[lumbo_timing]\nmode = \"Easy\"\n");
    // A boolean is accepted for the fullscreen number, with true read as 1.
    EXPECT_TRUE(s.has_fullscreen && s.fullscreen == 1);
    EXPECT_EQ(s.window_width, 320);
    EXPECT_EQ(s.renderer, 2);
    // A whole number is accepted where a floating value is held. The reader needs this, because
    // the writer puts 1.0 down as a bare 1.
    EXPECT_TRUE(s.has_fov_scale && s.fov_scale == 2.0);
    // Vsync is held as a number, and "adaptive" is the negative one.
    EXPECT_EQ(s.vsync, -1);
    // Zero is valid on its own, although the rates between it and 90 are refused.
    EXPECT_TRUE(s.has_frame_interpolation_fps);
    // 150 is clamped to 100 and the flag is still raised, so the next save writes the corrected
    // number.
    EXPECT_TRUE(s.has_volume && s.volume == 100);
    // The speed is rounded to one decimal, with the half going up: 1.25 becomes 1.3.
    EXPECT_DOUBLE_EQ(s.fast_forward_speed, 1.3);
    // Discs count from 1, so a stored 0 is raised to 1.
    EXPECT_TRUE(s.has_disc_selected && s.disc_selected == 1);
    // The timing mode ignores case and is held in lower case, unlike the renderer name, which must
    // match exactly.
    EXPECT_EQ(s.lumbo_mode, "easy");

    s = read_text_file(t, "[video]\nfullscreen = 7\n[audio]\nvolume = -5\n[hotkeys]\nfast_forward_speed = 3\n");
    // A number that names no fullscreen mode falls back to 0 but still counts as set, unlike a
    // value of the wrong type.
    EXPECT_TRUE(s.has_fullscreen && s.fullscreen == 0);
    EXPECT_TRUE(s.has_volume && s.volume == 0);
    EXPECT_EQ(s.fast_forward_speed, 3.0);
}

TEST(UserSettingsFile, OldFormatBootKeysAreDropped) {
    TempTree t;
    // A file without a format number is treated like format 1; both come before format 2, where
    // the boot keys count.
    for (const char* format : {"", "settings_format = 1\n"}) {
        const UserSettings s = read_text_file(t, std::string(format) + "[video]\nfast_boot = true\n");
        EXPECT_FALSE(s.has_fast_boot) << format;
        EXPECT_FALSE(s.has_bios_hle);
        // The record remembers that a key was dropped, so a caller can tell this from a file that
        // never had one.
        EXPECT_TRUE(s.legacy_boot_keys_dropped);
        // The dropped key must not return through the writer either, or it would take effect on
        // the next start under the new format number.
        EXPECT_EQ(user_settings_text(t.path("settings.toml"), s).find("fast_boot"), std::string::npos);
    }
    const UserSettings kept = read_text_file(t, "settings_format = 2\n[video]\nfast_boot = true\n");
    EXPECT_TRUE(kept.has_fast_boot && kept.fast_boot);
    EXPECT_FALSE(kept.legacy_boot_keys_dropped);
}

TEST(UserSettingsFile, PlayerKeysAndTheTableWideDeadzone) {
    TempTree t;
    const UserSettings s = read_text_file(t,
                                          "[controller]\np1_analog = false\np1_mode = \"negcon\"\n"
                                          "p3_mode = \"Hybrid\"\np4_analog = false\np5_mode = \"joystick\"\n"
                                          "p2_deadzone = 100\ndeadzone = 5000\n");
    // The mode beats the older p1_analog switch when both are given: the switch alone would have
    // meant digital, as player four shows, but negcon wins.
    EXPECT_EQ(s.player_pad_mode[0], 3);
    EXPECT_EQ(s.player_pad_mode[2], 1);
    EXPECT_EQ(s.player_pad_mode[3], 2);
    // An unknown mode name isn't refused here. It becomes analog, held as 1, with the flag raised.
    EXPECT_TRUE(s.has_player_pad_mode[4]);
    EXPECT_EQ(s.player_pad_mode[4], 1);
    // The table-wide deadzone fills in for players without a value of their own, so player two
    // keeps 100 although the shared 5000 comes later in the file.
    const int32_t want[5] = {5000, 100, 5000, 5000, 5000};
    for (int n = 0; n < 5; ++n) {
        EXPECT_TRUE(s.has_player_deadzone[n]);
        EXPECT_EQ(s.player_deadzone[n], want[n]) << n;
    }
}

// Even an empty record gets the two heading lines, the format number and the video table. The
// format number matters, since a file without it is read as the old format.
TEST(UserSettingsWriter, DefaultRecordWritesOnlyTheFrame) {
    EXPECT_EQ(user_settings_text("settings.toml", UserSettings{}),
              "# psxmorvek user settings - written by the launcher. Safe to hand-edit.\n"
              "# Overrides the bundled game.toml; the command line overrides this file.\n"
              "settings_format = 2\n\n[video]\n");
}

TEST(UserSettingsWriter, ValueForms) {
    TempTree t;
    const fs::path file = t.path("settings.toml");
    UserSettings s;
    // The value is out of range and its flag is clear. The flag alone decides whether a key is
    // written, so nothing appears until it is set below.
    s.volume = 250;
    EXPECT_EQ(user_settings_text(file, s).find("volume"), std::string::npos);  // flag clear
    s.has_volume = true;
    // The writer clamps too, so 250 goes out as 100 even when the record was filled in by code and
    // not by the reader.
    EXPECT_NE(user_settings_text(file, s).find("\n[audio]\nvolume = 100\n"), std::string::npos);

    s = UserSettings{};
    s.has_fast_forward_speed = true;
    // Speeds are limited to 1 to 5 and rounded to one decimal, so 7.77 gives 5 and 2.25 gives 2.3.
    // Infinity and NaN have no nearest limit and become the default 4.
    for (auto [speed, text] : {std::pair{7.77, "5"}, {0.2, "1"}, {2.25, "2.3"}, {INFINITY, "4"}, {NAN, "4"}}) {
        s.fast_forward_speed = speed;
        EXPECT_NE(user_settings_text(file, s).find(std::string("fast_forward_speed = ") + text + "\n"),
                  std::string::npos)
            << speed;
    }

    // Doubles keep every digit, and huge ones stay floats.
    s = UserSettings{};
    s.has_fov_scale = true;
    // The value 1.2345678901234567e19 lies above the largest signed 64-bit integer, about 9.22e18.
    // Printed as bare digits it would be a TOML integer too big to read, and the whole file would
    // become unreadable.
    for (double v : {1.0, 2.5, 1.2345678, 1.2345678901234567e19, -3e300, 1e-7}) {
        s.fov_scale = v;
        ASSERT_TRUE(save_user_settings(file, s));
        const UserSettings back = load_user_settings(file);
        EXPECT_FALSE(back.file_unreadable) << v;
        // Exact equality is meant: a digit lost on the way would make the setting drift with
        // repeated saves.
        EXPECT_EQ(back.fov_scale, v);
    }
    s.fov_scale = 1.0;
    // A whole value loses its decimal point, and the padding before the equals sign is part of the
    // fixed layout.
    EXPECT_NE(user_settings_text(file, s).find("fov_scale         = 1\n"), std::string::npos);

    s = UserSettings{};
    // This field has a flag like the others, but the writer puts nothing about it in the file even
    // when both are set.
    s.has_turbo_loads = s.turbo_loads = true;
    EXPECT_EQ(user_settings_text(file, s).find("turbo"), std::string::npos);

    // Control characters are escaped, so the file still parses and reads back.
    s = UserSettings{};
    s.has_player_name = true;
    // The name holds a quote, a backslash, a newline, a tab and a raw control byte. Any of them
    // written unescaped would change the string or break the file.
    s.player_name = "a\"b\\c\nd\te\x01";
    ASSERT_TRUE(save_user_settings(file, s));
    EXPECT_EQ(load_user_settings(file).player_name, s.player_name);
}

TEST(UserSettingsWriter, PlayerOneDeadzoneReachesEveryPlayer) {
    TempTree t;
    const fs::path file = t.path("settings.toml");
    UserSettings s;
    // Only player one is set, so what the others get must come from the shared key the writer adds
    // and the reader spreads: 100 is written twice and read back five times.
    s.has_player_deadzone[0] = true;
    s.player_deadzone[0] = 100;
    const std::string text = user_settings_text(file, s);
    EXPECT_NE(text.find("[controller]\np1_deadzone = 100\ndeadzone  = 100\n"), std::string::npos);
    ASSERT_TRUE(save_user_settings(file, s));
    const UserSettings back = load_user_settings(file);
    for (int n = 0; n < 5; ++n) EXPECT_EQ(back.player_deadzone[n], 100);
}

// The three paths show the possible results: below the settings file's folder, outside it with no
// root that applies, and outside it but below the install root.
TEST(UserSettingsWriter, PathsAreShortened) {
    TempTree t;
    const fs::path file = t.path("install/app/settings.toml");
    UserSettings s;
    s.has_bios_path = true;
    // The file lies below the folder of settings.toml, so its path is written relative to that
    // folder.
    s.bios_path = t.path("install/app/bios/scph1001.bin");
    s.has_disc_path = true;
    s.disc_path = t.path("install/discs/game.cue");  // outside: no root for discs
    s.has_card1 = true;
    // The card is outside the app folder but inside the install root, so it is written with a step
    // up, as ../cards/one.mcd. The installation can then be moved as a whole.
    s.card1 = t.path("install/cards/one.mcd");
    // The root is shared by the whole process and not passed in, so it has to be set before the
    // text is made.
    set_user_settings_install_root(t.path("install"));
    const std::string text = user_settings_text(file, s);
    // The root is cleared before the checks, so a failing one can't leave it set for the tests
    // that follow.
    set_user_settings_install_root(fs::path());
    EXPECT_NE(text.find("[bios]\npath = \"bios/scph1001.bin\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("path = \"" + t.path("install/discs/game.cue").string() + "\""), std::string::npos);
    EXPECT_NE(text.find("card1   = \"../cards/one.mcd\"\n"), std::string::npos) << text;
}

TEST(UserSettingsWriter, FailedSaveKeepsTheOldFile) {
    TempTree t;
    const fs::path file = t.write("settings.toml", "[audio]\nvolume = 7\n");
    t.write("blocker", "");
    UserSettings s;
    s.has_volume = true;
    EXPECT_FALSE(save_user_settings(t.path("blocker/settings.toml"), s));  // its folder is a file
    // A save that fails at another path must leave this file's bytes as they were.
    EXPECT_EQ(read_text(file), "[audio]\nvolume = 7\n");
}

TEST(UserSettingsWriter, UpdateRefusesAnUnreadableFile) {
    TempTree t;
    const fs::path file = t.write("settings.toml", "x = = 1\n");
    // An unreadable file gives a default record, and saving that would wipe out what the player
    // wrote. The update therefore stops before it writes.
    EXPECT_FALSE(user_settings_update(file, [](UserSettings& s) { s.has_volume = true; }));
    EXPECT_EQ(read_text(file), "x = = 1\n");
    // Neither the folder nor the file exists yet. Absent is not unreadable, so the update starts
    // from defaults and creates both.
    const fs::path fresh = t.path("new/settings.toml");
    EXPECT_TRUE(user_settings_update(fresh, [](UserSettings& s) { s.has_volume = true, s.volume = 3; }));
    EXPECT_EQ(load_user_settings(fresh).volume, 3);
}

// The second argument is the fallback, and 9 is used because no mode has that number: getting 9
// back proves the name was not recognised. The settings converter knows hybrid and negcon. The
// game.toml one returns the fallback for negcon and throws for hybrid.
TEST(UserSettingsConverters, PadModes) {
    EXPECT_EQ(pad_mode_from_settings_string("Hybrid", 9), 1);
    EXPECT_EQ(pad_mode_from_settings_string("DIGITAL", 9), 2);
    EXPECT_EQ(pad_mode_from_settings_string("negcon", 9), 3);
    EXPECT_EQ(pad_mode_from_settings_string("", 9), 9);
    EXPECT_EQ(pad_mode_from_string("Analog", 9), 1);
    EXPECT_EQ(pad_mode_from_string("negcon", 9), 9);
    // The call passes "HYBRID" but the message says "hybrid", so the name is lowered before it is
    // compared and quoted.
    EXPECT_EQ(thrown_text([] { pad_mode_from_string("HYBRID", 1); }),
              "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a "
              "game.toml value. Use \"analog\" or \"digital\" here.");
    EXPECT_STREQ(pad_mode_to_string(2), "digital");
    EXPECT_STREQ(pad_mode_to_string(3), "negcon");
    // A number without a mode of its own is named analog, so the writer never gets an empty name.
    EXPECT_STREQ(pad_mode_to_string(7), "analog");
}

// Checks both directions between the stored device name and the launcher's source number: 0 none,
// 1 keyboard, 2 gamepad, 3 mouse, 4 guncon.
TEST(UserSettingsConverters, LauncherSources) {
    struct Case {
        const char* device;
        bool mouse, guncon;
        int source;
    };
    // Names are trimmed and compared without case. Mouse and guncon need their own switch: "Mouse"
    // with only guncon available gives 0 and not a gamepad. Other names, such as "Pad X", are
    // taken as a pad and give 2.
    for (const Case& c : {Case{"  None ", true, true, 0},
                          {"", true, true, 0},
                          {"mouse", true, false, 3},
                          {"Mouse", false, true, 0},
                          {"guncon", false, true, 4},
                          {"GunCon", true, false, 0},
                          {" keyboard", false, false, 1},
                          {"Pad X", false, false, 2}})
        EXPECT_EQ(launcher_source_from_device(c.device, c.mouse, c.guncon), c.source) << c.device;

    // One row of the way back: the launcher's source, the name stored so far, the two switches and
    // the name to store next.
    struct Back {
        int source;
        const char* stored;
        bool mouse, guncon;
        const char* device;
    };
    // Source 0 is ambiguous. If the stored device is a mouse or guncon that isn't available, the
    // launcher could only show none, so the stored name is kept. If the mouse is available, 0 was
    // a real choice and gives "none". A gamepad keeps its trimmed name, but a stored "mouse" is no
    // pad name and becomes "gamepad".
    for (const Back& c : {Back{4, "", false, true, "guncon"},
                          {3, "", true, false, "mouse"},
                          {0, " GunCon ", false, false, "guncon"},
                          {4, "guncon", false, false, "guncon"},
                          {1, "guncon", false, false, "keyboard"},
                          {2, "  My Pad ", false, false, "My Pad"},
                          {2, "mouse", false, false, "gamepad"},
                          {0, "mouse", true, false, "none"},
                          {0, "Mouse", false, false, "mouse"},
                          {3, "mouse", false, false, "mouse"},
                          {0, "keyboard", false, false, "none"}})
        EXPECT_EQ(launcher_device_from_source(c.source, c.stored, c.mouse, c.guncon), c.device)
            << c.source << " " << c.stored;
}

TEST(UserSettingsConverters, AspectRatio) {
    int w = 0, h = 0;
    EXPECT_TRUE(parse_aspect_ratio("16:9", &w, &h));
    // Both sides are packed into one number for a single comparison: 16 times 100 plus 9 is 1609.
    EXPECT_EQ(w * 100 + h, 1609);
    EXPECT_TRUE(parse_aspect_ratio("4:3", &w, &h));
    EXPECT_TRUE(parse_aspect_ratio("32:9", &w, &h));
    // 1:1 is narrower than 4:3 and 33:9 is wider than 32:9, so both fall outside the accepted
    // shapes. The others fail on a side above 99, a missing side, a wrong separator, a trailing
    // blank or zeros.
    for (const char* bad : {"1:1", "100:27", "33:9", "16:", ":9", "16/9", "16:9 ", "0:0", ""})
        EXPECT_FALSE(parse_aspect_ratio(bad, &w, &h)) << bad;
    // The outputs still hold 32 and 9 from the last accepted text, so a caller's defaults survive
    // a refusal.
    EXPECT_EQ(w * 100 + h, 3209);  // unchanged by refusals
    // The same rule as game.toml's: a side converts as a whole integer, a
    // leading blank and a sign included.
    EXPECT_TRUE(parse_aspect_ratio("+16:9", &w, &h));
    EXPECT_TRUE(parse_aspect_ratio(" 16:9", &w, &h));
}

}  // namespace

namespace {

// The TOML library reads past its buffer on a malformed UTF-8 sequence
// inside a literal string; such a file is refused before it is parsed.
TEST(UserSettingsFile, MalformedUtf8IsUnreadableNotACrash) {
    TempTree t;
    // The last sample has its bad bytes in an ordinary quoted string, so the check has to cover
    // the whole text and not just literal strings.
    for (const char* text : {"x = 'a\x99'\n",
                             "'\x5d"
                             "F\x99'\x5d"
                             "Fn1v\x06\xeb"
                             "1v\x06\xeb",
                             "x = '''a\x99'''\n", "[netplay]\nplayer_name = \"a\xC0\xAF\"\n"})
        EXPECT_TRUE(read_text_file(t, text).file_unreadable) << text;
    // Well-formed non-ASCII text in a literal string must still be read. The C++ literal is split
    // after \xA7 because a hex escape takes as many hex digits as follow, and the next letter is
    // an a.
    EXPECT_EQ(read_text_file(t,
                             "[localization]\nlanguage = 'fran\xC3\xA7"
                             "ais'\n")
                  .language,
              "fran\xC3\xA7"
              "ais");
}

}  // namespace
