// Writing UserSettings back to settings.toml: two comment lines, tables in a
// fixed order, and only the keys whose presence flag is set.
//
// The file goes through the atomic replace, so a crash or a full disk leaves
// the old file whole; every writer in the process holds one lock.
#include <algorithm>
#include <map>
#include <vector>
#include <string_view>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "psx_config_toml.h"
#include "psx_config_values.h"
#include "psx_host_atomic_file.h"
#include "psx_host_paths.h"
#include "psx_player_settings.h"
#include "psx_user_settings.h"

namespace fs = std::filesystem;

namespace PSXMorvekV4 {
namespace {

struct UserSettingsModule {
    // Recursive because the calls nest on one thread: user_settings_update holds it while
    // save_user_settings locks it again, and user_settings_text locks it a third time inside that.
    std::recursive_mutex write_mu;
    fs::path install_root;  // guarded by write_mu
};

// A static inside the function is built on first use, and C++ makes that step thread-safe. So the
// lock exists even for a caller that runs while other globals are still being initialised.
UserSettingsModule& module() {
    static UserSettingsModule m;
    return m;
}

// A TOML basic string. Control characters are escaped too: a raw line break
// in a player name would make the whole file unparsable on the next start.
std::string toml_quoted(const std::string& text) {
    std::string out = "\"";
    // The bytes have to be unsigned. As signed char, the bytes of a UTF-8 letter such as é would
    // be negative, pass the c < 0x20 test and index the hex table below zero.
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    static const char hex[] = "0123456789ABCDEF";
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                } else {
                    out += char(c);
                }
        }
    }
    return out + "\"";
}

// The shortest text that reads back to the same double ("1" for 1.0, "2.5").
std::string double_text(double v) {
    // These are the spellings TOML has for the special values; to_chars is left to the finite
    // ones.
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[64];
    // Large whole values in the plain form would read back as a TOML integer,
    // and one past 64 bits would make the whole file unparsable.
    auto r = std::fabs(v) >= 1e15 ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific)
                                  : std::to_chars(buf, buf + sizeof buf, v);
    // to_chars writes no terminating zero, so the end of the text has to come from r.ptr.
    return std::string(buf, r.ptr);
}

// Seventeen significant digits are enough to read back the same double, at the price of longer
// text: 0.1 comes out as 0.10000000000000001 where double_text gives 0.1.
std::string general17(double v) {
    std::ostringstream out;
    out.precision(17);
    out << v;
    return out.str();
}

const char* toml_bool(bool v) { return v ? "true" : "false"; }

// Backslashes are turned into slashes before quoting, so a Windows path goes into the file without
// escapes.
std::string path_text(const fs::path& p, const fs::path& folder, const fs::path& root) {
    std::string s = psx_path::utf8(relative_to_folder(p, folder, root));
    for (char& c : s)
        if (c == '\\') c = '/';
    return toml_quoted(s);
}

class Lines {
  public:
    void add(const std::string& s) {
        text_ += s;
        text_ += '\n';
    }
    void blank() { text_ += '\n'; }
    void kv(const char* prefix, const std::string& value) { add(prefix + value); }
    // Moves the text out, so this is the last call on the object.
    std::string take() { return std::move(text_); }

  private:
    std::string text_;
};

bool table_has_catalogue_value(const UserSettings& s, const char* table) {
    for (const PlayerSettingSpec& spec : kExtraPlayerSettings)
        if (std::string(spec.table) == table && s.extra_player_settings.count(player_setting_id(spec))) return true;
    return false;
}

void catalogue_lines(Lines& out, const UserSettings& s, const char* table) {
    for (const PlayerSettingSpec& spec : kExtraPlayerSettings) {
        if (std::string(spec.table) != table) continue;
        auto it = s.extra_player_settings.find(player_setting_id(spec));
        // A value can enter the record without passing through the reader, so it is checked again
        // here and left out when it does not hold.
        if (it == s.extra_player_settings.end() || !player_setting_valid(spec, it->second)) continue;
        const std::string& v = it->second;
        std::string value;
        switch (spec.kind) {
            case PLAYER_SETTING_TEXT:
            case PLAYER_SETTING_CHOICE:
            case PLAYER_SETTING_RESOLUTION: value = toml_quoted(v); break;
            case PLAYER_SETTING_INTEGER: {
                // The text may carry a fraction, which is cut towards zero: "3.9" is written as 3.
                // It goes out unquoted, as a TOML integer.
                const double x = std::trunc(std::strtod(v.c_str(), nullptr));
                value = std::to_string(int64_t(x));
                break;
            }
            case PLAYER_SETTING_NUMBER: value = general17(std::strtod(v.c_str(), nullptr)); break;
            // What remains is the boolean kind, whose text is already the bare word true or false
            // that TOML wants.
            default: value = v; break;
        }
        out.add(std::string(spec.key) + " = " + value);
    }
}

// Brings a speed set in memory into the range the reader accepts, since the reader would refuse it
// otherwise: 0.5 becomes 1, 9 becomes 5, 2.34 becomes 2.3. NaN and the infinities become 4.
double fast_forward_text_value(double x) {
    if (!std::isfinite(x)) return 4.0;
    if (x < 1.0) return 1.0;
    if (x > 5.0) x = 5.0;
    return std::floor(10.0 * x + 0.5) / 10.0;
}

}  // namespace

// For other code that writes the same file: holding this lock keeps it from crossing a save or an
// update.
std::recursive_mutex& user_settings_write_lock() { return module().write_mu; }

void set_user_settings_install_root(const fs::path& root) {
    std::lock_guard lock(module().write_mu);
    module().install_root = root;
}

// Builds the whole text in memory and writes nothing. Each value has to be spelled so that the
// reader takes it back, because save_user_settings parses this text for its comparison and the
// next start reads it.
std::string user_settings_text(const fs::path& file, const UserSettings& s) {
    fs::path install_root;
    {
        // Held only for the copy, so the root cannot change while it is being read and the rest of
        // the work runs on a local value.
        std::lock_guard lock(module().write_mu);
        install_root = module().install_root;
    }
    const fs::path folder = file.parent_path();
    Lines o;
    o.add("# psxmorvek user settings - written by the launcher. Safe to hand-edit.");
    o.add("# Overrides the bundled game.toml; the command line overrides this file.");
    // Fixed, whatever format the record came from. With 1 or no number here, the reader would drop
    // the fast_boot and bios_hle lines written below.
    o.add("settings_format = 2");
    o.blank();
    // Top-level keys have to come before the first table header, or TOML would count them as part
    // of that table.
    if (s.legacy_builtin_settings_migrated) {
        o.add("legacy_builtin_settings_migrated = true");
        o.blank();
    }

    // This header is written even when no key follows; the other tables appear only when they have
    // something to hold.
    o.add("[video]");
    if (s.has_renderer)
        o.kv("renderer          = ", toml_quoted(s.renderer == 2 ? "vulkan" : s.renderer == 1 ? "opengl" : "software"));
    if (s.has_window_width) o.kv("window_width      = ", std::to_string(s.window_width));
    if (s.has_fov_scale) o.kv("fov_scale         = ", double_text(s.fov_scale));
    if (s.has_auto_skip_fmv) o.kv("auto_skip_fmv     = ", toml_bool(s.auto_skip_fmv));
    if (s.has_fast_boot) o.kv("fast_boot         = ", toml_bool(s.fast_boot));
    if (s.has_bios_hle) o.kv("bios_hle          = ", toml_bool(s.bios_hle));
    if (s.has_fullscreen) o.kv("fullscreen        = ", std::to_string(s.fullscreen));
    if (s.has_low_latency_input) o.kv("low_latency_input = ", toml_bool(s.low_latency_input));
    if (s.has_render_thread) o.kv("render_thread = ", toml_bool(s.render_thread));
    if (s.has_present_thread) o.kv("present_thread = ", toml_bool(s.present_thread));
    if (s.has_frame_generation) o.kv("frame_generation = ", toml_bool(s.frame_generation));
    // The order of the tests matters: 0 and the negatives are taken first, then 2, and whatever is
    // left is "on". Each word is one the reader maps back to the same code.
    if (s.has_vsync)
        o.kv("vsync             = ", toml_quoted(s.vsync == 0   ? "immediate"
                                                 : s.vsync < 0  ? "adaptive"
                                                 : s.vsync == 2 ? "vrr"
                                                                : "on"));
    if (s.has_frame_interpolation) o.kv("frame_interpolation = ", toml_bool(s.frame_interpolation));
    if (s.has_frame_interpolation_fps) o.kv("frame_interpolation_fps = ", std::to_string(s.frame_interpolation_fps));
    if (s.has_aspect_ratio)
        o.kv("aspect_ratio      = ", toml_quoted(std::to_string(s.aspect_num) + ":" + std::to_string(s.aspect_den)));
    if (s.has_adaptive_view) o.kv("adaptive_view     = ", toml_bool(s.adaptive_view));
    catalogue_lines(o, s, "video");

    if (table_has_catalogue_value(s, "runtime")) {
        o.blank();
        o.add("[runtime]");
        catalogue_lines(o, s, "runtime");
    }
    const bool device = s.has_audio_device && !s.audio_device.empty();  // none: the system default
    if (s.has_volume || device || table_has_catalogue_value(s, "audio")) {
        o.blank();
        o.add("[audio]");
        // Clamped as in the reader, so a volume of 130 set in memory is written as 100.
        if (s.has_volume) o.kv("volume = ", std::to_string(s.volume < 0 ? 0 : s.volume > 100 ? 100 : s.volume));
        if (device) o.kv("device = ", toml_quoted(s.audio_device));
        catalogue_lines(o, s, "audio");
    }
    if (s.has_rewind_pad || s.has_save_state_menu_pad || s.has_fast_forward_pad || s.has_fast_forward_toggle_pad ||
        s.has_fast_forward_speed || s.has_fast_forward_mode) {
        o.blank();
        o.add("[hotkeys]");
        if (s.has_rewind_pad) o.kv("rewind_pad = ", std::to_string(s.rewind_pad));
        if (s.has_save_state_menu_pad) o.kv("save_state_menu_pad = ", std::to_string(s.save_state_menu_pad));
        if (s.has_fast_forward_speed)
            o.kv("fast_forward_speed = ", double_text(fast_forward_text_value(s.fast_forward_speed)));
        if (s.has_fast_forward_mode)
            o.kv("fast_forward_mode = ", toml_quoted(s.fast_forward_toggle ? "toggle" : "hold"));
        if (s.has_fast_forward_pad) o.kv("fast_forward_pad = ", std::to_string(s.fast_forward_pad));
        if (s.has_fast_forward_toggle_pad)
            o.kv("fast_forward_toggle_pad = ", std::to_string(s.fast_forward_toggle_pad));
    }
    if (s.has_skip_launcher) {
        o.blank();
        o.add("[launcher]");
        o.kv("skip_launcher = ", toml_bool(s.skip_launcher));
    }
    // An empty text is left out even when its flag is set, since the reader treats an empty string
    // as an absent key anyway.
    const bool name = s.has_player_name && !s.player_name.empty();
    const bool lobby = s.has_lobby_url && !s.lobby_url.empty();
    const bool route = s.has_route_probe_address && !s.route_probe_address.empty();
    const bool stun = s.has_stun_host && !s.stun_host.empty();
    const bool lan = s.has_lan_broadcast && !s.lan_broadcast.empty();
    const bool echo = s.has_ip_echo_host && !s.ip_echo_host.empty();
    const bool plain = s.has_lobby_plain_host && !s.lobby_plain_host.empty();
    const bool secret = s.has_secret_file && !s.secret_file.empty();
    // A boolean has no empty state, so its flag alone decides, and false is written too.
    const bool via = s.has_relay_via_ice;
    if (name || lobby || route || stun || lan || echo || plain || secret || via) {
        o.blank();
        o.add("[netplay]");
        if (name) o.kv("player_name = ", toml_quoted(s.player_name));
        if (lobby) o.kv("lobby_url = ", toml_quoted(s.lobby_url));
        if (route) o.kv("route_probe_address = ", toml_quoted(s.route_probe_address));
        if (stun) o.kv("stun_host = ", toml_quoted(s.stun_host));
        if (lan) o.kv("lan_broadcast = ", toml_quoted(s.lan_broadcast));
        if (echo) o.kv("ip_echo_host = ", toml_quoted(s.ip_echo_host));
        if (plain) o.kv("lobby_plain_host = ", toml_quoted(s.lobby_plain_host));
        if (secret) o.kv("secret_file = ", toml_quoted(s.secret_file));
        if (via) o.kv("relay_via_ice = ", toml_bool(s.relay_via_ice));
    }
    if (s.has_bios_path) {
        o.blank();
        o.add("[bios]");
        // The BIOS and disc paths are given an empty root, while the memory card paths below also
        // take the install root into account.
        o.kv("path = ", path_text(s.bios_path, folder, fs::path()));
    }
    if (s.has_disc_path || s.has_disc_selected) {
        o.blank();
        o.add("[disc]");
        if (s.has_disc_path) o.kv("path = ", path_text(s.disc_path, folder, fs::path()));
        if (s.has_disc_selected) o.kv("selected = ", std::to_string(s.disc_selected));
    }
    if (s.has_memcard_dir || s.has_card1 || s.has_card2 || s.has_enable1 || s.has_enable2) {
        o.blank();
        o.add("[memcard]");
        if (s.has_memcard_dir) o.kv("dir     = ", path_text(s.memcard_dir, folder, install_root));
        if (s.has_card1) o.kv("card1   = ", path_text(s.card1, folder, install_root));
        if (s.has_card2) o.kv("card2   = ", path_text(s.card2, folder, install_root));
        if (s.has_enable1) o.kv("enable1 = ", toml_bool(s.enable1));
        if (s.has_enable2) o.kv("enable2 = ", toml_bool(s.enable2));
    }
    // Gathers the flags of all five players, so the header also appears when only player 5 has a
    // key.
    bool any_player = false;
    for (int n = 0; n < 5; ++n)
        any_player = any_player || s.has_player_device[n] || s.has_player_pad_mode[n] || s.has_player_deadzone[n];
    if (table_has_catalogue_value(s, "controller") || any_player || s.has_multitap || s.has_multitap_analog ||
        s.has_mouse_sensitivity || s.has_mouse_capture || s.has_jogcon_force_feedback || s.has_deadzone) {
        o.blank();
        o.add("[controller]");
        catalogue_lines(o, s, "controller");
        for (int n = 0; n < 5; ++n) {
            if (s.has_player_device[n]) o.add(std::string(kDevKeys[n]) + " = " + toml_quoted(s.player_device[n]));
            // Only the mode key is written. The reader lets it win over the boolean analog key, so
            // nothing is lost when that one disappears.
            if (s.has_player_pad_mode[n])
                o.add(std::string(kModeKeys[n]) + "   = " + toml_quoted(pad_mode_to_string(s.player_pad_mode[n])));
            if (s.has_player_deadzone[n]) o.add(std::string(kDzKeys[n]) + " = " + std::to_string(s.player_deadzone[n]));
        }
        if (s.has_multitap) o.kv("multitap  = ", toml_bool(s.multitap));
        if (s.has_multitap_analog) o.kv("multitap_analog = ", toml_bool(s.multitap_analog));
        if (s.has_mouse_sensitivity) o.kv("mouse_sensitivity = ", double_text(s.mouse_sensitivity));
        if (s.has_mouse_capture) o.kv("mouse_capture = ", toml_bool(s.mouse_capture));
        if (s.has_jogcon_force_feedback) o.kv("jogcon_force_feedback = ", toml_bool(s.jogcon_force_feedback));
        if (s.has_player_deadzone[0] || s.has_deadzone)
            o.kv("deadzone  = ", std::to_string(s.has_player_deadzone[0] ? s.player_deadzone[0] : s.deadzone));
    }
    if (s.has_language) {
        o.blank();
        o.add("[localization]");
        o.kv("language = ", toml_quoted(s.language));
    }
    if (s.has_lumbo_mode || s.has_extra_early || s.has_extra_late) {
        o.blank();
        o.add("[lumbo_timing]");
        if (s.has_lumbo_mode) o.kv("mode = ", toml_quoted(s.lumbo_mode));
        if (s.has_extra_early) o.kv("extra_early = ", std::to_string(s.extra_early));
        if (s.has_extra_late) o.kv("extra_late = ", std::to_string(s.extra_late));
    }
    return o.take();
}

namespace {

// The carriage return is cut only at the end, where getline leaves it on a line that ended in
// CRLF.
std::string trimmed(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.remove_suffix(1);
    return std::string(v);
}

// A line's parts as the merge sees them: a table header, a key with its
// value (a comment after it cut off), or anything else (blank, comment).
struct SettingsLine {
    enum Kind { other, header, key } kind = other;
    std::string name, value;  // the table, or the key and its value text
};

// Looks at one line by itself, with no memory of the lines before, which is why
// merged_settings_text turns away multi-line values. Names are taken as written, quotes included.
SettingsLine classify(const std::string& line) {
    SettingsLine out;
    const std::string t = trimmed(line);
    if (t.empty() || t[0] == '#') return out;
    if (t[0] == '[') {
        // A line such as "[video] # screen" gives the name video, as the text after the first
        // bracket that closes is ignored.
        const size_t close = t.find(']');
        if (close == std::string::npos || t.compare(0, 2, "[[") == 0) return out;
        out.kind = SettingsLine::header;
        out.name = trimmed(std::string_view(t).substr(1, close - 1));
        return out;
    }
    const size_t eq = t.find('=');
    if (eq == std::string::npos) return out;
    out.kind = SettingsLine::key;
    out.name = trimmed(std::string_view(t).substr(0, eq));
    // The value up to a "#" outside a string.
    std::string_view v = std::string_view(t).substr(eq + 1);
    // Holds the quote character that opened the current string, or 0 outside one. For name = "a #
    // b" # note, the first # is inside the string and the second ends the value, which leaves "a #
    // b" with its quotes.
    char quote = 0;
    size_t end = v.size();
    for (size_t i = 0; i < v.size(); ++i) {
        if (quote) {
            // A backslash escapes the next character only in double-quoted strings, so \" does not
            // end one. In single quotes TOML takes the backslash as it stands.
            if (v[i] == '\\' && quote == '"') ++i;
            else if (v[i] == quote) quote = 0;
        } else if (v[i] == '"' || v[i] == '\'') {
            quote = v[i];
        } else if (v[i] == '#') {
            end = i;
            break;
        }
    }
    out.value = trimmed(v.substr(0, end));
    return out;
}

// A last line without a line break still counts. A carriage return stays on its line, so lines the
// merge keeps are written back with it.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The player's own file with the new text's values written into it: its
// comments, blank lines and the order of its keys stay; a key whose value
// is unchanged keeps its line as it was, a changed one gets the new line, a
// key the new text no longer holds goes, and new keys join the end of their
// table (new tables the end of the file). Empty when the file holds what
// this line-by-line edit cannot follow (multi-line values, arrays of
// tables); the caller then writes the new text whole.
std::string merged_settings_text(const std::string& old_text, const std::string& new_text) {
    // The search covers the raw text, comments included, so these marks inside a comment also lead
    // to the empty result. That errs towards writing the new text whole.
    if (old_text.find("\"\"\"") != std::string::npos || old_text.find(std::string(3, '\'')) != std::string::npos ||
        old_text.find("[[") != std::string::npos)
        return {};
    // The line is what gets written, the value is what gets compared, and used marks a key that
    // already has its place in the output.
    struct Entry {
        std::string line, value;
        bool used = false;
    };
    // The empty name stands for the keys above the first header, such as settings_format.
    std::vector<std::string> tables{""};
    std::map<std::string, std::vector<std::pair<std::string, Entry>>> fresh;  // table -> keys in order
    std::string table;
    for (const std::string& line : lines_of(new_text)) {
        const SettingsLine l = classify(line);
        if (l.kind == SettingsLine::header) {
            table = l.name;
            if (std::find(tables.begin(), tables.end(), table) == tables.end()) tables.push_back(table);
        } else if (l.kind == SettingsLine::key) {
            fresh[table].push_back({l.name, Entry{line, l.value}});
        }
    }
    // The pointer stays good because the vectors in fresh no longer grow after the loop above.
    // Looking up an unknown table adds an empty entry to the map, which writes nothing.
    auto find = [&](const std::string& t, const std::string& k) -> Entry* {
        for (auto& [name, e] : fresh[t])
            if (name == k) return &e;
        return nullptr;
    };
    std::string out;
    std::vector<std::string> seen{""};
    // Writes the keys that found no line in the old file and marks them, so a second call for the
    // same table adds nothing.
    auto close_table = [&](const std::string& t) {
        for (auto& [name, e] : fresh[t])
            if (!e.used) {
                out += e.line + "\n";
                e.used = true;
            }
    };
    table.clear();
    for (const std::string& line : lines_of(old_text)) {
        const SettingsLine l = classify(line);
        if (l.kind == SettingsLine::header) {
            // Has to run before the new header is written, or the added keys would land in the
            // next table. An old file without settings_format gets that line here, just above its
            // first header.
            close_table(table);
            table = l.name;
            seen.push_back(table);
            out += line + "\n";
            continue;
        }
        if (l.kind == SettingsLine::key) {
            if (l.value.empty() || l.value[0] == '[' || l.value[0] == '{') {
                // A list or inline table is followed only when it closes at the end of the same
                // line: [1, 2] passes, while a line that ends in an opening bracket gives up the
                // merge. So does a key with nothing after the equals sign.
                const char close = l.value.empty() ? 0 : l.value[0] == '[' ? ']' : '}';
                if (!close || l.value.back() != close) return {};  // a value over several lines
            }
            Entry* e = find(table, l.name);
            // This also drops keys the settings record does not know, and a comment on the same
            // line goes with its key.
            if (!e) continue;  // no longer set
            // Compares the text, not the meaning: an old 0.50 against a new 0.5 counts as changed.
            // The new line then replaces the old one whole, along with any comment behind the
            // value.
            out += (e->value == l.value ? line : e->line) + "\n";
            e->used = true;
            continue;
        }
        out += line + "\n";
    }
    close_table(table);
    for (const std::string& t : tables) {
        if (std::find(seen.begin(), seen.end(), t) != seen.end()) {
            close_table(t);  // keys of a table the file held, past its end
            continue;
        }
        bool any = false;
        for (auto& [name, e] : fresh[t]) any = any || !e.used;
        if (!any) continue;
        // A table the old file never had goes after everything else and needs its own header, or
        // its keys would join the file's last table.
        out += "\n[" + t + "]\n";
        close_table(t);
    }
    return out;
}

}  // namespace

// The lock covers the whole span from building the text to the replace, so no other save can
// change the old file between reading and replacing it. It does not ask whether the old file
// parses; user_settings_update does that before it gets here.
bool save_user_settings(const fs::path& file, const UserSettings& settings) {
    std::lock_guard lock(module().write_mu);
    if (file.empty()) return false;
    std::error_code ec;
    if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);  // the replace below decides
    std::string text = user_settings_text(file, settings);
    // The player's comments and key order survive a rewrite, when the edit
    // reads back as exactly what the new text says.
    std::string old_text, error;
    // With no readable old file there is nothing to keep and the new text goes out as it is.
    if (config_read_file(file, &old_text, &error)) {
        std::string merged = merged_settings_text(old_text, text);
        // The merge is only line work, so both texts are parsed and their values compared before
        // it is trusted with the file. A difference or a parse error falls back to the new text.
        try {
            if (!merged.empty() && config_parse_text(merged, "merged") == config_parse_text(text, "new"))
                text = std::move(merged);
        } catch (const std::exception&) {
            // the file's own syntax defeats the edit: the new text whole
        }
    }
    // Only a result of 1 counts as stored; everything else is reported to the caller as false.
    return morvek_atomic_file_store(psx_path::utf8(file).c_str(), text.data(), text.size()) == 1;
}

// Loads, changes and saves under one lock, so two updates in the process cannot overwrite each
// other's keys. The callback runs with the lock held: it must not wait for a thread that needs it,
// and a save it makes itself to the same file is overwritten by the one below.
bool user_settings_update(const fs::path& file, const std::function<void(UserSettings&)>& change) {
    std::lock_guard lock(module().write_mu);
    UserSettings s = load_user_settings(file);
    // A file that cannot be read came back as defaults, and saving those would replace the
    // player's settings. A missing file does not raise the flag and is simply created.
    if (s.file_unreadable) return false;
    change(s);
    return save_user_settings(file, s);
}

}  // namespace PSXMorvekV4
