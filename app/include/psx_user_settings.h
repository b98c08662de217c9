// The player's own choices: settings.toml in the program's folder, read into
// one plain record and written back in a fixed, hand-editable layout.
//
// settings.toml overrides the title's game.toml; the command line overrides
// it in turn. Every setting is a presence flag `has_<key>` plus a value with
// its default: consumers apply a value only when its flag is set, and the
// writer writes only flagged keys, so a setting the player never chose stays
// absent and the title's own value keeps applying.
//
// Reading is forgiving: a missing key, a wrong TOML type or a value out of
// range leaves that field at its default. Only a file that does not parse at
// all is reported, through `file_unreadable`.
//
// Writing: consumers that change a setting load the file into a fresh record,
// change fields and save the record whole. Every writer of the file in this
// process is serialised by one lock; `user_settings_update` holds it across
// the whole load-change-save so two writers (menu, pause service, live video
// apply, tray) never lose each other's change. The file is replaced
// atomically: a crash or a full disk leaves the old file or the new one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace PSXMorvekV4 {

struct UserSettings {
    bool has_volume = false;
    int32_t volume = 100;  // percent, 0..100
    bool has_audio_device = false;
    std::string audio_device;  // [audio] device: the output's name, "" the system default
    std::map<std::string, std::string> extra_player_settings;  // catalogue id "table.key" -> value text
    bool legacy_builtin_settings_migrated = false;
    bool file_unreadable = false;  // the file exists but does not parse; every other field is default
    std::string parse_error;  // the parser's reason (with the line) when file_unreadable
    bool file_refused = false;  // with file_unreadable: not a regular file (told in its own line), nothing to set aside
    std::vector<std::string> refused;  // "[table] key = value refused (why)", one per value
    int32_t settings_format = 0;  // 1..999; 0 when absent or out of range
    bool legacy_boot_keys_dropped = false;  // an old-format file's fast_boot/bios_hle were discarded

    bool has_renderer = false;
    int32_t renderer = 1;  // 0 software, 1 OpenGL, 2 Vulkan
    bool has_window_width = false;
    int32_t window_width = 1280;  // kWindowWidthMin..kWindowWidthMax
    static constexpr int32_t kWindowWidthMin = 320, kWindowWidthMax = 7680;
    bool has_fov_scale = false;
    double fov_scale = 1.0;
    bool has_auto_skip_fmv = false, auto_skip_fmv = false;
    bool has_turbo_loads = false, turbo_loads = false;  // retired: read, never written
    bool has_fast_boot = false, fast_boot = false;
    bool has_bios_hle = false, bios_hle = false;
    bool has_fullscreen = false;
    int32_t fullscreen = 0;  // 0 windowed, 1 borderless, 2 exclusive
    bool has_low_latency_input = false, low_latency_input = true;
    bool has_render_thread = false, render_thread = false;
    bool has_present_thread = false, present_thread = false;
    bool has_frame_generation = false, frame_generation = false;
    bool has_vsync = false;
    int32_t vsync = 1;  // -1 adaptive, 0 immediate, 1 on, 2 variable refresh
    bool has_frame_interpolation = false, frame_interpolation = false;
    bool has_frame_interpolation_fps = false;
    int32_t frame_interpolation_fps = 0;  // 0 the display's rate, else >= 90
    bool has_skip_launcher = false, skip_launcher = false;
    bool has_player_name = false;
    std::string player_name;
    bool has_lobby_url = false;
    std::string lobby_url;
    // Where LAN room beacons go; empty: the local network's broadcast address.
    bool has_lan_broadcast = false;
    std::string lan_broadcast;
    // Outside services of the netplay transport; empty: not asked.
    bool has_route_probe_address = false;
    std::string route_probe_address;  // host:port the preferred interface routes to
    bool has_lobby_plain_host = false;
    std::string lobby_plain_host;  // the one host besides loopback the lobby may reach without TLS (tests)
    bool has_stun_host = false;
    std::string stun_host;  // the STUN server that tells the public address
    // A hosted lobby room's match goes over ICE agents (true) or through the
    // host's own UDP port, opened at the router (false).
    bool has_relay_via_ice = false, relay_via_ice = true;
    // The web service that answers this machine's public address; empty:
    // never asked.
    bool has_ip_echo_host = false;
    std::string ip_echo_host;  // host or host:port (80)
    bool has_secret_file = false;
    std::string secret_file;  // the lobby account's sign-in secret; "": netplay_secret beside the program
    bool has_aspect_ratio = false;
    int32_t aspect_num = 4, aspect_den = 3;
    bool has_adaptive_view = false, adaptive_view = false;
    // Pad shortcut codes of the hotkey layer: 0 none, 1..99 a button with
    // Back, 100..999 a stick half-axis with Back, 1000 + a button mask.
    bool has_rewind_pad = false;
    int32_t rewind_pad = 1272;  // Back + right stick button
    bool has_save_state_menu_pad = false;
    int32_t save_state_menu_pad = 2040;  // Back + right shoulder
    bool has_fast_forward_pad = false;
    int32_t fast_forward_pad = 1528;  // Back + left shoulder
    bool has_fast_forward_speed = false;
    double fast_forward_speed = 4.0;  // 1.0..5.0, one decimal
    bool has_fast_forward_mode = false;
    bool fast_forward_toggle = false;  // true: the shortcut toggles; false: held
    bool has_fast_forward_toggle_pad = false;
    int32_t fast_forward_toggle_pad = 0;
    bool has_bios_path = false;
    std::filesystem::path bios_path;
    bool has_disc_path = false;
    std::filesystem::path disc_path;
    bool has_disc_selected = false;
    int32_t disc_selected = 1;  // 1-based
    bool has_memcard_dir = false;
    std::filesystem::path memcard_dir;
    bool has_card1 = false;
    std::filesystem::path card1;
    bool has_card2 = false;
    std::filesystem::path card2;
    bool has_enable1 = false, enable1 = true;
    bool has_enable2 = false, enable2 = true;
    bool has_player_device[5] = {};
    std::string player_device[5] = {"keyboard", "none", "none", "none", "none"};
    bool has_player_pad_mode[5] = {};
    int32_t player_pad_mode[5] = {1, 1, 1, 1, 1};  // 1 analog, 2 digital, 3 NeGcon
    bool has_player_deadzone[5] = {};
    int32_t player_deadzone[5] = {3277, 3277, 3277, 3277, 3277};  // 0..32767
    bool has_deadzone = false;
    int32_t deadzone = 3277;
    bool has_multitap = false, multitap = true;
    bool has_multitap_analog = false, multitap_analog = true;
    bool has_mouse_sensitivity = false;
    double mouse_sensitivity = 1.0;  // 0.05..10.0
    bool has_mouse_capture = false, mouse_capture = true;
    bool has_jogcon_force_feedback = false, jogcon_force_feedback = false;
    bool has_language = false;
    std::string language = "en";
    bool has_lumbo_mode = false;
    std::string lumbo_mode = "stock";  // lower case
    bool has_extra_early = false;
    int32_t extra_early = 0;  // 0..60
    bool has_extra_late = false;
    int32_t extra_late = 0;  // 0..60

    friend bool operator==(const UserSettings&, const UserSettings&) = default;
};

// Key names of the per-player settings in [controller], players 1..5.
extern const char* const kDevKeys[5];
extern const char* const kAnalogKeys[5];
extern const char* const kModeKeys[5];
extern const char* const kDzKeys[5];

// Never fails on content. No file name or no file: the defaults. A file that
// does not parse: the defaults with file_unreadable set.
UserSettings load_user_settings(const std::filesystem::path& file);

// Writes the whole file through an atomic replace (the folder is created
// first). True when every byte reached the new file and it replaced the old
// one; on false the old file is untouched. Takes the writers' lock.
bool save_user_settings(const std::filesystem::path& file, const UserSettings& settings);

// Under the writers' lock: loads the file, lets `change` edit the record and
// saves it. Refuses (false, nothing written) while the file is unreadable, so
// a broken file the player may still mend is never replaced by defaults.
bool user_settings_update(const std::filesystem::path& file, const std::function<void(UserSettings&)>& change);

// The lock every writer of settings.toml holds (the migration's rewrite, the
// writer above). Held only around file work, never across a frame.
std::recursive_mutex& user_settings_write_lock();

// The settings text save_user_settings would write for `file`'s folder.
std::string user_settings_text(const std::filesystem::path& file, const UserSettings& settings);

// Sets `key` to `value` in the first [controller] table of the title's
// game.toml, editing the text so comments, order and other tables survive;
// adds the key, or the table, when missing. The rewritten text uses line
// feeds only and replaces the file atomically. False for a null or empty key
// (file untouched) or when the new file could not be put in place.
bool upsert_game_toml_controller_bool(const std::filesystem::path& file, const char* key, bool value);

// Copies, once, the player's choices still recorded as selections of the
// built-in enhancement packages in mods/state.toml into settings.toml
// (never over a value already there) and marks the file
// legacy_builtin_settings_migrated. On every run, when the PGXP package is
// explicitly disabled, the title's [legacy_player_settings]
// pgxp_disabled_baseline is copied the same way. True when there was nothing
// to do or the work succeeded; false with the reason in `*error` (may be
// null), settings.toml untouched. Start-up calls it once before loading the
// settings; the rewrite holds the writers' lock.
bool preserve_legacy_player_settings(const std::filesystem::path& settings_file, std::string* error,
                                     const std::filesystem::path& title_config);

// Renderer names, the same wherever a choice is written (the command line,
// PSX_RENDERER, settings.toml): "software" 0, "opengl" 1, "vulkan" 2; any
// other word -1.
int renderer_code_of_name(const std::string& name);
// Why another word is refused, for its one line.
extern const char* const kRendererNameRule;
// The line for a refused renderer word: "<where> = "<word>" refused (...)".
std::string renderer_name_refused(const std::string& where, const std::string& word);

// Pad modes: 1 analog, 2 digital, 3 NeGcon.
// settings.toml: "analog"/"hybrid" 1, "digital" 2, "negcon" 3 (any case), else fallback.
int pad_mode_from_settings_string(const std::string& text, int fallback);
// game.toml: "analog" 1, "digital" 2 (any case), else fallback; "hybrid" throws.
int pad_mode_from_string(const std::string& text, int fallback);
// 2 "digital", 3 "negcon", anything else "analog".
const char* pad_mode_to_string(int mode);

// Launcher input sources: 0 none, 1 keyboard, 2 gamepad, 3 mouse, 4 light gun.
// A mouse or light-gun choice survives launcher runs that cannot show it.
int launcher_source_from_device(const std::string& device, bool mouse_offered, bool guncon_offered);
std::string launcher_device_from_source(int source, const std::string& device, bool mouse_offered, bool guncon_offered);

// The install root the writer shortens memory-card paths against. Set once by
// start-up before any save.
void set_user_settings_install_root(const std::filesystem::path& root);

}  // namespace PSXMorvekV4
