// Reading settings.toml into UserSettings, and the small converters of pad
// modes and launcher input sources.
//
// Forgiving by design: every key is read inside its own guard, so a wrong
// TOML type or a value out of range leaves that field at its default and the
// next key is read. Only a file that does not parse at all is flagged.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "psx_config_toml.h"
#include "psx_config_values.h"
#include "psx_host_open.h"
#include "psx_host_paths.h"
#include "psx_player_settings.h"
#include "psx_user_settings.h"
#include "psx_user_settings_document.h"

namespace fs = std::filesystem;

namespace PSXMorvekV4 {

// The index is the player's number less one, so kDevKeys[0] is p1_device. The writer builds its
// lines from the same arrays, which keeps both sides on one spelling.
const char* const kDevKeys[5] = {"p1_device", "p2_device", "p3_device", "p4_device", "p5_device"};
// Read only: the writer stores a player's mode under the kModeKeys name, so this form is gone from
// the file after a save.
const char* const kAnalogKeys[5] = {"p1_analog", "p2_analog", "p3_analog", "p4_analog", "p5_analog"};
const char* const kModeKeys[5] = {"p1_mode", "p2_mode", "p3_mode", "p4_mode", "p5_mode"};
const char* const kDzKeys[5] = {"p1_deadzone", "p2_deadzone", "p3_deadzone", "p4_deadzone", "p5_deadzone"};

namespace {

// The document being read: the record its refusals go to and the names of
// its tables (for the refusal's text). One read per thread at a time.
struct ReadContext {
    UserSettings* settings = nullptr;
    // Pairs a table's address with its name. The root goes in with a null name, so the refusal of
    // a top-level key carries no table prefix. The pointers hold only as long as the document
    // does.
    std::vector<std::pair<const ConfigValue*, const char*>> tables;
};
// One context per thread lets two threads read documents side by side without mixing their
// refusals. A read started inside another on the same thread would replace the outer context and
// clear it when done.
thread_local ReadContext t_read;

// A value the reader will not take: thrown from inside a key's reader, with
// why, so the field keeps its default and the refusal is noted once.
struct Refused {
    // Refused does not derive from std::exception, so with_key catches it in a clause of its own
    // and passes this text on, where other errors get a general one.
    std::string why;
};

[[noreturn]] void refuse(std::string why) { throw Refused{std::move(why)}; }

// A table of the document; null when absent or not a table (then all its keys
// are skipped).
const ConfigValue* table_of(const ConfigValue& root, const char* name) {
    const auto& t = root.as_table();
    auto it = t.find(name);
    if (it == t.end() || !it->second.is_table()) return nullptr;
    t_read.tables.emplace_back(&it->second, name);
    return &it->second;
}

// Each accessor is called only after its own type test. This runs inside with_key's catch clause,
// so a type error raised here would escape the per-key guard and make user_settings_from_document
// discard the whole read.
std::string value_text(const ConfigValue& v) {
    if (v.is_integer()) return std::to_string(v.as_integer());
    if (v.is_boolean()) return v.as_boolean() ? "true" : "false";
    if (v.is_floating()) return player_setting_text(v.as_floating());
    if (v.is_string()) return "\"" + v.as_string().str + "\"";
    if (v.is_table()) return "(a table)";
    if (v.is_array()) return "(an array)";
    return "(a date or time)";
}

// The table's name is found by address. For volume = "loud" in [audio] the note reads: [audio]
// volume = "loud" refused (wrong kind of value).
void note_refusal(const ConfigValue* table, const char* key, const ConfigValue& v, const std::string& why) {
    if (!t_read.settings) return;
    std::string where;
    for (const auto& [t, name] : t_read.tables)
        if (t == table && name) where = std::string("[") + name + "] ";
    t_read.settings->refused.push_back(where + key + " = " + value_text(v) + " refused (" + why + ")");
}

// Runs `fn` on the value of `key` when present. A refusal or a type error it
// raises leaves the fields as they were and is noted with the key.
template <typename Fn>
void with_key(const ConfigValue* table, const char* key, Fn&& fn) {
    if (!table) return;
    const auto& t = table->as_table();
    auto it = t.find(key);
    if (it == t.end()) return;
    // The reader has to convert or refuse before it assigns, and set the flag last. Then a throw
    // halfway leaves both the field and its flag as they were.
    try {
        fn(it->second);
    } catch (const Refused& r) { note_refusal(table, key, it->second, r.why); } catch (const std::exception&) {
        note_refusal(table, key, it->second, "wrong kind of value");
    }
}

// An integer as written: one that does not fit 32 bits is refused, never cut.
int64_t int32_of(const ConfigValue& v) {
    // The test runs on the 64-bit value, before any cast: 4294967297 cut to 32 bits would be 1 and
    // would pass a later range check.
    const int64_t n = v.as_integer();
    if (n < INT32_MIN || n > INT32_MAX) refuse("does not fit 32 bits");
    return n;
}

void read_bool(const ConfigValue* table, const char* key, bool& has, bool& out) {
    with_key(table, key, [&](const ConfigValue& v) {
        out = v.as_boolean();
        has = true;
    });
}

// Both ends are allowed, and a value outside is refused, not clamped. With 0..32767, 40000 leaves
// out and has untouched and is noted as "must be 0..32767".
void read_int_range(const ConfigValue* table, const char* key, int64_t lo, int64_t hi, bool& has, int32_t& out) {
    with_key(table, key, [&](const ConfigValue& v) {
        const int64_t n = int32_of(v);
        if (n < lo || n > hi) refuse("must be " + std::to_string(lo) + ".." + std::to_string(hi));
        out = int32_t(n);
        has = true;
    });
}

// An empty string counts as an absent key: has stays false and no refusal is noted.
void read_text(const ConfigValue* table, const char* key, bool& has, std::string& out) {
    with_key(table, key, [&](const ConfigValue& v) {
        const std::string& s = v.as_string().str;
        if (s.empty()) return;
        out = s;
        has = true;
    });
}

// Treats an empty string as read_text does. TOML text is UTF-8 while a path built from a narrow
// string may assume another encoding on Windows, hence the separate conversion.
void read_path(const ConfigValue* table, const char* key, bool& has, fs::path& out) {
    with_key(table, key, [&](const ConfigValue& v) {
        const std::string& s = v.as_string().str;
        if (s.empty()) return;
        out = config_path_from_utf8(s);
        has = true;
    });
}

// A float key that also takes an integer.
double number_of(const ConfigValue& v) {
    // A whole number written without a point, such as 2, arrives as an integer, which as_floating
    // would not take. The writer's double_text produces such text too.
    if (v.is_integer()) return double(v.as_integer());
    return v.as_floating();
}

void read_video(const ConfigValue* t, UserSettings& s) {
    with_key(t, "renderer", [&](const ConfigValue& v) {
        const std::string& r = v.as_string().str;
        const int code = renderer_code_of_name(r);
        if (code < 0) refuse(kRendererNameRule);
        s.renderer = code;
        s.has_renderer = true;
    });
    read_int_range(t, "window_width", UserSettings::kWindowWidthMin, UserSettings::kWindowWidthMax, s.has_window_width,
                   s.window_width);
    with_key(t, "fov_scale", [&](const ConfigValue& v) {
        s.fov_scale = number_of(v);
        s.has_fov_scale = true;
    });
    read_bool(t, "auto_skip_fmv", s.has_auto_skip_fmv, s.auto_skip_fmv);
    read_bool(t, "turbo_loads", s.has_turbo_loads, s.turbo_loads);
    read_bool(t, "fast_boot", s.has_fast_boot, s.fast_boot);
    read_bool(t, "bios_hle", s.has_bios_hle, s.bios_hle);
    // Files before format 2 got these two lines from an earlier launcher on
    // its own: the title's values apply instead, and the next save drops them.
    if (s.settings_format <= 1 && (s.has_fast_boot || s.has_bios_hle)) {
        // An absent settings_format counts as old, so a file written by hand without that key
        // loses both lines as well. Clearing the flags is enough, since the writer looks at them
        // before it touches the values.
        s.has_fast_boot = false;
        s.has_bios_hle = false;
        s.legacy_boot_keys_dropped = true;
    }
    with_key(t, "fullscreen", [&](const ConfigValue& v) {
        if (v.is_boolean()) {
            s.fullscreen = v.as_boolean() ? 1 : 0;
        } else {
            // Unlike most number keys, this one does not refuse a small integer out of range: 7
            // becomes 0 and still sets the flag. Only a value beyond 32 bits is refused.
            const int64_t n = int32_of(v);
            s.fullscreen = n >= 0 && n <= 2 ? int32_t(n) : 0;
        }
        s.has_fullscreen = true;
    });
    read_bool(t, "low_latency_input", s.has_low_latency_input, s.low_latency_input);
    read_bool(t, "render_thread", s.has_render_thread, s.render_thread);
    read_bool(t, "present_thread", s.has_present_thread, s.present_thread);
    read_bool(t, "frame_generation", s.has_frame_generation, s.frame_generation);
    with_key(t, "vsync", [&](const ConfigValue& v) {
        const std::string& m = v.as_string().str;
        // The codes 0 and 1 have two names each. The writer picks "immediate" for 0 and "on" for
        // 1, so "off" in the file turns into "immediate" at the next save, with the same meaning.
        int code = 0;
        if (m == "off" || m == "immediate") code = 0;
        else if (m == "on" || m == "vsync") code = 1;
        else if (m == "adaptive") code = -1;
        else if (m == "vrr") code = 2;
        else refuse("must be off, on, adaptive or vrr");
        s.vsync = code;
        s.has_vsync = true;
    });
    read_bool(t, "frame_interpolation", s.has_frame_interpolation, s.frame_interpolation);
    with_key(t, "frame_interpolation_fps", [&](const ConfigValue& v) {
        const int64_t n = int32_of(v);
        if (n != 0 && n < 90) refuse("must be 0 or 90 and up");
        s.frame_interpolation_fps = int32_t(n);
        s.has_frame_interpolation_fps = true;
    });
    with_key(t, "aspect_ratio", [&](const ConfigValue& v) {
        int w = 0, h = 0;
        // Parsed into locals, so a text that fails halfway cannot leave half a ratio in the
        // record.
        if (!parse_aspect_ratio(v.as_string().str, &w, &h)) refuse("must be W:H");
        s.aspect_num = w;
        s.aspect_den = h;
        s.has_aspect_ratio = true;
    });
    read_bool(t, "adaptive_view", s.has_adaptive_view, s.adaptive_view);
}

// Less the 1000, this is 2097151, a number with its lowest 21 bits all set. It is the upper end
// for each of the pad keys below.
constexpr int64_t kPadCodeMax = 2098151;  // 1000 plus every host pad button's bit

void read_hotkeys(const ConfigValue* t, UserSettings& s) {
    read_int_range(t, "rewind_pad", 0, kPadCodeMax, s.has_rewind_pad, s.rewind_pad);
    read_int_range(t, "save_state_menu_pad", 0, kPadCodeMax, s.has_save_state_menu_pad, s.save_state_menu_pad);
    with_key(t, "fast_forward_speed", [&](const ConfigValue& v) {
        const double x = number_of(v);
        // The isfinite test is what stops NaN, for which both x < 1.0 and x > 5.0 are false.
        if (!std::isfinite(x) || x < 1.0 || x > 5.0) refuse("must be 1..5");
        // Rounds to one decimal: 2.34 gives floor(23.4 + 0.5) = 23, hence 2.3. The writer rounds
        // the same way, so a stored speed does not drift from save to save.
        s.fast_forward_speed = std::floor(10.0 * x + 0.5) / 10.0;
        s.has_fast_forward_speed = true;
    });
    with_key(t, "fast_forward_mode", [&](const ConfigValue& v) {
        const std::string& m = v.as_string().str;
        if (m != "hold" && m != "toggle") refuse("must be hold or toggle");
        s.fast_forward_toggle = m == "toggle";
        s.has_fast_forward_mode = true;
    });
    read_int_range(t, "fast_forward_pad", 0, kPadCodeMax, s.has_fast_forward_pad, s.fast_forward_pad);
    read_int_range(t, "fast_forward_toggle_pad", 0, kPadCodeMax, s.has_fast_forward_toggle_pad,
                   s.fast_forward_toggle_pad);
}

void read_controller(const ConfigValue* t, UserSettings& s) {
    for (int n = 0; n < 5; ++n) {
        read_text(t, kDevKeys[n], s.has_player_device[n], s.player_device[n]);
        with_key(t, kAnalogKeys[n], [&](const ConfigValue& v) {
            s.player_pad_mode[n] = v.as_boolean() ? 1 : 2;
            s.has_player_pad_mode[n] = true;
        });
        // Read after the analog key, so it wins when both are given.
        with_key(t, kModeKeys[n], [&](const ConfigValue& v) {
            // An unknown word is not refused but becomes 1, analog. The flag is set as well, so
            // even a misspelt mode overrides the boolean key read just before.
            s.player_pad_mode[n] = pad_mode_from_settings_string(v.as_string().str, 1);
            s.has_player_pad_mode[n] = true;
        });
        read_int_range(t, kDzKeys[n], 0, 32767, s.has_player_deadzone[n], s.player_deadzone[n]);
    }
    read_bool(t, "multitap", s.has_multitap, s.multitap);
    read_bool(t, "multitap_analog", s.has_multitap_analog, s.multitap_analog);
    with_key(t, "mouse_sensitivity", [&](const ConfigValue& v) {
        const double x = number_of(v);
        // Written as a negated range so that NaN, which fails every comparison, is refused too.
        if (!(x >= 0.05 && x <= 10.0)) refuse("must be 0.05..10");
        s.mouse_sensitivity = x;
        s.has_mouse_sensitivity = true;
    });
    read_bool(t, "mouse_capture", s.has_mouse_capture, s.mouse_capture);
    read_bool(t, "jogcon_force_feedback", s.has_jogcon_force_feedback, s.jogcon_force_feedback);
    // After the per-player keys: a player's own deadzone always wins.
    read_int_range(t, "deadzone", 0, 32767, s.has_deadzone, s.deadzone);
    // The general value fills only the gaps. With deadzone = 8000 and p2_deadzone = 4000, player 2
    // keeps 4000 and the other four get 8000. Their flags are raised too, so later code sees a
    // deadzone for each player and a save writes a line for each.
    if (s.has_deadzone) {
        for (int n = 0; n < 5; ++n) {
            if (s.has_player_deadzone[n]) continue;
            s.player_deadzone[n] = s.deadzone;
            s.has_player_deadzone[n] = true;
        }
    }
}

// A catalogue value as text by the entry's kind; false for a TOML type the
// kind does not take.
bool catalogue_text(const PlayerSettingSpec& spec, const ConfigValue& v, std::string* out) {
    // Judges only the TOML type; range and choices are left to player_setting_valid, which
    // read_catalogue calls on the resulting text.
    switch (spec.kind) {
        case PLAYER_SETTING_BOOL:
            if (!v.is_boolean()) return false;
            *out = v.as_boolean() ? "true" : "false";
            return true;
        case PLAYER_SETTING_TEXT:
        case PLAYER_SETTING_CHOICE:
            if (!v.is_string()) return false;
            *out = v.as_string().str;
            return true;
        case PLAYER_SETTING_RESOLUTION:
            if (v.is_string()) {
                *out = v.as_string().str;
                return true;
            }
            // A resolution given as a number, such as 2, goes the way of the numeric kinds and
            // becomes the text "2".
            [[fallthrough]];
        case PLAYER_SETTING_INTEGER:
        case PLAYER_SETTING_NUMBER:
            if (v.is_integer()) {
                *out = std::to_string(v.as_integer());
                return true;
            }
            if (v.is_floating()) {
                *out = player_setting_text(v.as_floating());
                return true;
            }
            return false;
    }
    return false;
}

// Serves a wrong type and a bad value alike, because read_catalogue raises one refusal for both.
std::string catalogue_refusal(const PlayerSettingSpec& spec) {
    switch (spec.kind) {
        case PLAYER_SETTING_BOOL: return "must be true or false";
        case PLAYER_SETTING_CHOICE: return std::string("must be one of ") + spec.choices;
        case PLAYER_SETTING_RESOLUTION: return "not a resolution";
        case PLAYER_SETTING_INTEGER:
        case PLAYER_SETTING_NUMBER:
            return "must be " + player_setting_text(spec.min) + ".." + player_setting_text(spec.max);
        case PLAYER_SETTING_TEXT: break;
    }
    return "not an accepted value";
}

void read_catalogue(const ConfigValue& root, UserSettings& s) {
    for (const PlayerSettingSpec& spec : kExtraPlayerSettings) {
        with_key(table_of(root, spec.table), spec.key, [&](const ConfigValue& v) {
            std::string text;
            if (!catalogue_text(spec, v, &text) || !player_setting_valid(spec, text)) refuse(catalogue_refusal(spec));
            // Stored only after both checks, under the id the writer later looks up through the
            // same player_setting_id.
            s.extra_player_settings[player_setting_id(spec)] = text;
        });
    }
}

void read_document(const ConfigValue& root, UserSettings& s) {
    const ConfigValue* top = &root;
    bool format_given = false;  // the record keeps 0 for "absent or out of range"
    // Has to be read before read_video, which decides by this number whether to drop the two boot
    // keys.
    read_int_range(top, "settings_format", 1, 999, format_given, s.settings_format);
    with_key(top, "legacy_builtin_settings_migrated",
             [&](const ConfigValue& v) { s.legacy_builtin_settings_migrated = v.as_boolean(); });
    read_video(table_of(root, "video"), s);
    with_key(table_of(root, "audio"), "volume", [&](const ConfigValue& v) {
        const int64_t n = int32_of(v);
        // Clamped where other keys refuse: 150 becomes 100 and -5 becomes 0.
        s.volume = int32_t(n < 0 ? 0 : n > 100 ? 100 : n);
        s.has_volume = true;
    });
    read_text(table_of(root, "audio"), "device", s.has_audio_device, s.audio_device);
    if (s.audio_device.size() > 127) s.audio_device.clear(), s.has_audio_device = false;  // no device has such a name
    read_hotkeys(table_of(root, "hotkeys"), s);
    read_bool(table_of(root, "launcher"), "skip_launcher", s.has_skip_launcher, s.skip_launcher);
    const ConfigValue* netplay = table_of(root, "netplay");
    read_text(netplay, "player_name", s.has_player_name, s.player_name);
    read_text(netplay, "lobby_url", s.has_lobby_url, s.lobby_url);
    read_text(netplay, "lan_broadcast", s.has_lan_broadcast, s.lan_broadcast);
    read_text(netplay, "route_probe_address", s.has_route_probe_address, s.route_probe_address);
    read_text(netplay, "stun_host", s.has_stun_host, s.stun_host);
    read_bool(netplay, "relay_via_ice", s.has_relay_via_ice, s.relay_via_ice);
    read_text(netplay, "ip_echo_host", s.has_ip_echo_host, s.ip_echo_host);
    read_text(netplay, "lobby_plain_host", s.has_lobby_plain_host, s.lobby_plain_host);
    read_text(netplay, "secret_file", s.has_secret_file, s.secret_file);
    read_path(table_of(root, "bios"), "path", s.has_bios_path, s.bios_path);
    const ConfigValue* disc = table_of(root, "disc");
    read_path(disc, "path", s.has_disc_path, s.disc_path);
    with_key(disc, "selected", [&](const ConfigValue& v) {
        const int64_t n = int32_of(v);
        // Zero and negatives become 1. No upper clamp is needed, as int32_of has already refused
        // anything larger than 32 bits hold.
        s.disc_selected = n <= 0 ? 1 : int32_t(n);
        s.has_disc_selected = true;
    });
    const ConfigValue* mc = table_of(root, "memcard");
    read_path(mc, "dir", s.has_memcard_dir, s.memcard_dir);
    read_path(mc, "card1", s.has_card1, s.card1);
    read_path(mc, "card2", s.has_card2, s.card2);
    read_bool(mc, "enable1", s.has_enable1, s.enable1);
    read_bool(mc, "enable2", s.has_enable2, s.enable2);
    read_text(table_of(root, "localization"), "language", s.has_language, s.language);
    const ConfigValue* lumbo = table_of(root, "lumbo_timing");
    with_key(lumbo, "mode", [&](const ConfigValue& v) {
        // Compared and stored in lower case, so "Easy" is kept as "easy". A word not in the list
        // matches nothing and is skipped without a refusal note.
        const std::string m = config_lower(v.as_string().str);
        for (const char* ok : {"off", "stock", "medium", "permissive", "easy", "custom"}) {
            if (m != ok) continue;
            s.lumbo_mode = m;
            s.has_lumbo_mode = true;
        }
    });
    read_int_range(lumbo, "extra_early", 0, 60, s.has_extra_early, s.extra_early);
    read_int_range(lumbo, "extra_late", 0, 60, s.has_extra_late, s.extra_late);
    read_controller(table_of(root, "controller"), s);
    read_catalogue(root, s);
}

}  // namespace

UserSettings user_settings_from_document(const ConfigValue& root) {
    UserSettings s;
    // note_refusal reaches the record through this pointer, so s has to be the very object
    // read_document fills.
    t_read = ReadContext{&s, {{&root, nullptr}}};
    try {
        read_document(root, s);
    } catch (const std::exception& e) {
        // An error that gets past the per-key guards also discards the keys already read, so the
        // caller gets plain defaults and not half a document.
        s = UserSettings{};
        s.file_unreadable = true;
        s.parse_error = config_flatten_message(e.what());
    }
    // Reached after a failure too, since the catch does not return. Without it the thread's
    // context would keep pointers to a record and a document that may be gone.
    t_read = ReadContext{};
    return s;
}

UserSettings load_user_settings(const fs::path& file, ConfigValue* doc) {
    // Emptied first, so that each early return hands back an empty table and not the contents of
    // an earlier read.
    if (doc) *doc = ConfigTable{};
    UserSettings s;
    // No path and no file are not errors: file_unreadable stays false, which is what lets
    // user_settings_update create the file.
    if (file.empty() || !config_file_present(file)) return s;
    std::string text, error, why;
    if (!config_read_file(file, &text, &error, &why)) {
        // Copied at once, because the calls that follow may change errno.
        const int e = errno;
        s.file_unreadable = true;
        // A FIFO or folder is refused (one line naming it) before any read;
        // it is no broken file to set aside, and nothing is written over it.
        if (e == EINVAL || e == ENXIO || e == EISDIR) {
            std::fprintf(stderr, "kestravo: refused %s: %s\n", psx_path::utf8(file).c_str(), why.c_str());
            s.file_refused = true;
            s.parse_error = "not a regular file";
        } else {
            s.parse_error = config_flatten_message(error);
        }
        return s;
    }
    ConfigValue root;
    try {
        root = config_parse_text(text, psx_path::utf8(file));
    } catch (const std::exception& e) {
        s.file_unreadable = true;
        s.parse_error = config_flatten_message(e.what());
        return s;
    }
    s = user_settings_from_document(root);
    if (doc && !s.file_unreadable) *doc = std::move(root);
    return s;
}

UserSettings load_user_settings(const fs::path& file) { return load_user_settings(file, nullptr); }

// Case is ignored. "hybrid" means analog here while pad_mode_from_string throws on it, and
// "negcon" is known only here.
int pad_mode_from_settings_string(const std::string& text, int fallback) {
    const std::string m = config_lower(text);
    if (m == "analog" || m == "hybrid") return 1;
    if (m == "digital") return 2;
    if (m == "negcon") return 3;
    return fallback;
}

int pad_mode_from_string(const std::string& text, int fallback) {
    const std::string m = config_lower(text);
    if (m == "analog") return 1;
    if (m == "digital") return 2;
    if (m == "hybrid")
        throw std::runtime_error(
            "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a game.toml "
            "value. Use \"analog\" or \"digital\" here.");
    return fallback;
}

const char* const kRendererNameRule = "must be software, opengl or vulkan";

// The match is exact, so "OpenGL" gives -1, the sign for the caller to refuse. The writer turns
// the same numbers back into names, so a new renderer needs an entry in both.
int renderer_code_of_name(const std::string& name) {
    return name == "software" ? 0 : name == "opengl" ? 1 : name == "vulkan" ? 2 : -1;
}

std::string renderer_name_refused(const std::string& where, const std::string& word) {
    // Bounded: the word came from outside.
    return where + " = \"" + word.substr(0, 64) + "\" refused (" + kRendererNameRule + ")";
}

// Any mode other than 2 and 3 gives "analog", so even a number out of range is written as a word
// the reader takes.
const char* pad_mode_to_string(int mode) {
    if (mode == 2) return "digital";
    if (mode == 3) return "negcon";
    return "analog";
}

namespace {

std::string trimmed(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\n' || s[a] == '\r' || s[a] == '\f' || s[a] == '\v')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\n' || s[b - 1] == '\r' || s[b - 1] == '\f' ||
                     s[b - 1] == '\v'))
        --b;
    return s.substr(a, b - a);
}

}  // namespace

// The codes are 0 none, 1 keyboard, 2 any other device, 3 mouse and 4 guncon. A mouse or guncon
// that is not offered counts as 0, and a name that is not recognised counts as 2, so " Keyboard "
// gives 1 and "pad-7" gives 2.
int launcher_source_from_device(const std::string& device, bool mouse_offered, bool guncon_offered) {
    const std::string d = config_lower(trimmed(device));
    if (d.empty() || d == "none") return 0;
    if (d == "mouse") return mouse_offered ? 3 : 0;
    if (d == "guncon") return guncon_offered ? 4 : 0;
    if (d == "keyboard") return 1;
    return 2;
}

// Goes back from a source code to the text to store, with the old device text at hand so that a
// choice the launcher could not show is not lost.
std::string launcher_device_from_source(int source, const std::string& device, bool mouse_offered,
                                        bool guncon_offered) {
    const std::string stored = config_lower(trimmed(device));
    if (source == 4 && guncon_offered) return "guncon";
    if (source == 3 && mouse_offered) return "mouse";
    // A stored guncon shows as source 0 while it is not offered. Keeping the word here means that
    // leaving the row alone does not erase it.
    if ((source == 4 || source <= 0) && !guncon_offered && stored == "guncon") return "guncon";
    if (source == 1) return "keyboard";
    if (source > 0 && source != 3 && source != 4) {
        // The old text is kept, with its case, when it already named a device of source 2. If it
        // was empty, "keyboard", "mouse" or the like, it names no such device and the plain word
        // "gamepad" is stored.
        if (launcher_source_from_device(device, false, false) == 2) return trimmed(device);
        return "gamepad";
    }
    // With the mouse on offer, source 0 is a real choice of none. Without it, a stored "mouse"
    // also shows as 0 and is therefore kept.
    if (mouse_offered) return "none";
    return stored == "mouse" ? "mouse" : "none";
}

}  // namespace PSXMorvekV4
