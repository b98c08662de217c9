/*
 * Turns input.ini into the tables that say which host buttons and axes press each PSX button.
 * Loading resets g_pad_maps to the built-in defaults and then lays the file's lines over them, so
 * a row the file leaves out keeps its default. g_pad_maps holds one fallback map plus maps and
 * deadzones keyed by controller GUID, and controller_map_for and seat_deadzone choose between them
 * for a seat. A source is a kind and an index: kind 1 is a button, 2 the positive and 3 the
 * negative half of an axis. The keybinds and host keymap files are found and handed on from here
 * too.
 */
#include "pad_mapping.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "keybinds.h"
#include "player_seats.h"
#include "psx_host_atomic_file.h"
#include "psx_host_input.h"
#include "psx_host_open.h"
#include "psx_input_services.h"
#include "psx_host_paths.h"
#include "runtime_paths.h"

namespace fs = std::filesystem;

namespace {

// A full input.ini is a few KiB.
constexpr PSXMorvekV4::HostFileKind kInputIni{"input.ini", 1 << 20};

// `mask` is the PSX button bit the row presses. The left stick's rows have no mask but carry the
// matching d-pad bit in `alias`: ls_up has 0x0010, the same as up. The right stick's rows have
// neither.
struct DefaultRow {
    const char* name;
    uint16_t mask;
    uint16_t alias;
    const char* source;
};
// The names are the keys of the [mapping] section, and the sources go through parse_source_list
// like a user's text, so they must use names it knows.
constexpr DefaultRow kDefaults[PAD_MAP_ROWS] = {
    {"up", 0x0010, 0, "dpup"},          {"down", 0x0040, 0, "dpdown"},     {"left", 0x0080, 0, "dpleft"},
    {"right", 0x0020, 0, "dpright"},    {"cross", 0x4000, 0, "a"},         {"circle", 0x2000, 0, "b"},
    {"square", 0x8000, 0, "x"},         {"triangle", 0x1000, 0, "y"},      {"l1", 0x0400, 0, "leftshoulder"},
    {"r1", 0x0800, 0, "rightshoulder"}, {"l2", 0x0100, 0, "lefttrigger"},  {"r2", 0x0200, 0, "righttrigger"},
    {"l3", 0x0002, 0, "leftstick"},     {"r3", 0x0004, 0, "rightstick"},   {"start", 0x0008, 0, "start"},
    {"select", 0x0001, 0, "back"},      {"ls_up", 0, 0x0010, "lefty-"},    {"ls_down", 0, 0x0040, "lefty+"},
    {"ls_left", 0, 0x0080, "leftx-"},   {"ls_right", 0, 0x0020, "leftx+"}, {"rs_up", 0, 0, "righty-"},
    {"rs_down", 0, 0, "righty+"},       {"rs_left", 0, 0, "rightx-"},      {"rs_right", 0, 0, "rightx+"},
};

// The rows have names and masks but no sources, so nothing is bound until sources are applied.
PsxPadMapping empty_map() {
    PsxPadMapping m(PAD_MAP_ROWS);
    for (int r = 0; r < PAD_MAP_ROWS; ++r) m[r] = {kDefaults[r].mask, kDefaults[r].name, {}, kDefaults[r].alias};
    return m;
}

// Replaces the row's sources rather than adding to them, so `cross = none` unbinds cross. An
// unknown name changes nothing and returns false, which the callers here ignore.
bool apply_row(PsxPadMapping& m, const std::string& name, const std::string& text) {
    for (PsxButtonMap& row : m)
        if (name == row.name) {
            row.sources = parse_source_list(text);
            return true;
        }
    return false;
}

// Clearing by_guid destroys the device maps, so a reference obtained from controller_map_for must
// not be kept across a reload.
void reset_to_defaults() {
    g_pad_maps.fallback = empty_map();
    for (int r = 0; r < PAD_MAP_ROWS; ++r) apply_sources_to_map(kDefaults[r].name, kDefaults[r].source);
    g_pad_maps.by_guid.clear();
    g_pad_maps.deadzone_by_guid.clear();
}

// An unrecognised word keeps the current value, so a typo does not switch the setting.
bool bool_word(const std::string& v, bool current) {
    const std::string l = lower_copy(v);
    if (l == "1" || l == "true" || l == "yes" || l == "on") return true;
    if (l == "0" || l == "false" || l == "no" || l == "off") return false;
    return current;
}

// `kind` and `index` are those of a binding source, except that the whole-stick names use kind 0,
// because their sign picks the half.
struct Named {
    const char* name;
    int kind, index;
};

}  // namespace

// Starts without bindings; a load or parse fills it.
PadMaps g_pad_maps = {empty_map(), {}};

std::string lower_copy(const std::string& text) {
    std::string s = text;
    // The cast is needed because tolower is undefined for a negative char, which bytes of UTF-8
    // text can be.
    for (char& c : s) c = char(std::tolower((unsigned char)c));
    return s;
}

std::string trim_copy(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && std::isspace((unsigned char)text[b])) ++b;
    while (e > b && std::isspace((unsigned char)text[e - 1])) --e;
    // For text that is all spaces, b and e meet at the end and this gives an empty string.
    return text.substr(b, e - b);
}

// Each comma-separated name is tried against the fixed tables first and the host library's names
// last. Unknown names are dropped without stopping the list, and a repeated name is added again.
std::vector<PadBindingSource> parse_source_list(const std::string& text) {
    static constexpr Named kButtons[] = {
        {"a", 1, 0},
        {"b", 1, 1},
        {"x", 1, 2},
        {"y", 1, 3},
        {"back", 1, 4},
        {"view", 1, 4},
        {"select", 1, 4},
        {"guide", 1, 5},
        {"start", 1, 6},
        {"menu", 1, 6},
        {"leftstick", 1, 7},
        {"rightstick", 1, 8},
        {"leftshoulder", 1, 9},
        {"lb", 1, 9},
        {"l1", 1, 9},
        {"rightshoulder", 1, 10},
        {"rb", 1, 10},
        {"r1", 1, 10},
        {"dpup", 1, 11},
        {"dpadup", 1, 11},
        {"dpdown", 1, 12},
        {"dpaddown", 1, 12},
        {"dpleft", 1, 13},
        {"dpadleft", 1, 13},
        {"dpright", 1, 14},
        {"dpadright", 1, 14},
    };
    // The y axes grow downwards, so down is the positive half (2) and up the negative (3).
    static constexpr Named kHalves[] = {
        {"lsright", 2, 0}, {"lsleft", 3, 0}, {"lsdown", 2, 1}, {"lsup", 3, 1},
        {"rsright", 2, 2}, {"rsleft", 3, 2}, {"rsdown", 2, 3}, {"rsup", 3, 3},
    };
    static constexpr Named kSticks[] = {{"leftx", 0, 0}, {"lefty", 0, 1}, {"rightx", 0, 2}, {"righty", 0, 3}};
    std::vector<PadBindingSource> out;
    size_t start = 0;
    // The <= lets an empty text or one ending in a comma give a last empty piece, which is
    // skipped. The loop still ends, because start then becomes size + 1.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        std::string piece = lower_copy(trim_copy(text.substr(start, comma - start)));
        start = comma + 1;
        if (piece.empty() || piece == "none" || piece == "disabled") continue;
        char sign = 0;
        if (piece.size() > 1 && (piece.back() == '+' || piece.back() == '-')) {
            const unsigned char before = (unsigned char)piece[piece.size() - 2];
            // Only a sign straight after a letter, digit or underscore is taken off: "leftx-"
            // becomes "leftx" with sign '-', while "+-" stays whole.
            if (std::isalnum(before) || before == '_') {
                sign = piece.back();
                piece.pop_back();
            }
        }
        auto add = [&](int kind, int index) { out.push_back({kind, index}); };
        bool done = false;
        // These names bind a button even if a sign was removed, so "a+" is the same as "a".
        for (const Named& n : kButtons)
            if (piece == n.name) add(1, n.index), done = true;
        if (done) continue;
        if (piece == "lefttrigger" || piece == "lt" || piece == "l2") {
            // A trigger named without a sign means its positive half, so "l2" and "l2+" both give
            // kind 2, index 4.
            add(sign == '-' ? 3 : 2, 4);
            continue;
        }
        if (piece == "righttrigger" || piece == "rt" || piece == "r2") {
            add(sign == '-' ? 3 : 2, 5);
            continue;
        }
        for (const Named& n : kSticks)
            if (piece == n.name) {
                // A stick axis without a sign binds nothing, since either half could be meant.
                // Setting `done` still matters: otherwise the library lookup below could bind the
                // name as a positive half.
                if (sign) add(sign == '+' ? 2 : 3, n.index);
                done = true;
            }
        if (done) continue;
        for (const Named& n : kHalves)
            if (piece == n.name) add(n.kind, n.index), done = true;
        if (done) continue;
        const int b = psx_host_gamepad_button_from_string(piece.c_str());
        if (b >= 0) {
            add(1, b);
            continue;
        }
        const int a = psx_host_gamepad_axis_from_string(piece.c_str());
        // Here an axis without a sign counts as its positive half.
        if (a >= 0) add(sign == '-' ? 3 : 2, a);
    }
    return out;
}

// Changes the fallback map alone; device maps are separate copies and do not follow it.
void apply_sources_to_map(const std::string& name, const std::string& text) {
    apply_row(g_pad_maps.fallback, name, text);
}

const PsxPadMapping& controller_map_for(const PlayerInput& seat) {
    // The match is exact, and the parser lower-cases section names, so a device's map is found
    // only by a GUID in lower case. Seats without a map of their own share the fallback.
    const auto it = g_pad_maps.by_guid.find(seat.controller_guid);
    return it != g_pad_maps.by_guid.end() ? it->second : g_pad_maps.fallback;
}

int32_t seat_deadzone(const PlayerInput& seat) {
    if (seat.controller_guid[0]) {
        const auto it = g_pad_maps.deadzone_by_guid.find(seat.controller_guid);
        // A device's own deadzone wins even when it is 0. The seat's value counts only above 0, so
        // 0 there falls through to the common one.
        if (it != g_pad_maps.deadzone_by_guid.end()) return it->second;
    }
    return seat.deadzone > 0 ? seat.deadzone : g_seats.deadzone;
}

uint32_t pad_source_code(const PadBindingSource& s) {
    // Packs a source into one number, with 0 for none. Buttons 0 to 31 become 1 to 32 and axis
    // halves 100 to 111, so the ranges cannot meet: button 0 is 1, axis 1 negative is 102, axis 4
    // positive is 109.
    if (s.kind == 1) return s.index >= 0 && s.index <= 31 ? uint32_t(s.index) + 1 : 0;
    if ((s.kind == 2 || s.kind == 3) && s.index >= 0 && s.index <= 5)
        return 100 + 2 * uint32_t(s.index) + (s.kind == 2 ? 1 : 0);
    return 0;
}

std::string input_config_default_text(void) {
    std::string t =
        "; PSXMorvek input mapping. PSX buttons are active when any listed source is pressed.\n"
        "; Sources use SDL/Xbox names: a,b,x,y,back,start,leftshoulder,rightshoulder,\n"
        "; lefttrigger[/+],righttrigger[/+],leftstick,rightstick (stick clicks -> L3/R3),\n"
        "; dpup,dpdown,dpleft,dpright,leftx-/leftx+/lefty-/lefty+.\n"
        "; Axis capture may append +/\xE2\x88\x92; both forms are accepted. PSX slots are digital.\n"
        "; Optional per-device overrides: [mapping.<sdl-guid>].\n"
        "\n"
        "[controller]\n"
        "enabled = true\n"
        "device = 0\n"
        "deadzone = 3277\n"
        "\n"
        "[mapping]\n";
    // Written from the table that reset_to_defaults uses, so parsing this text gives the same
    // bindings as having no file.
    for (const DefaultRow& r : kDefaults) t += std::string(r.name) + " = " + r.source + "\n";
    return t;
}

void input_config_parse_text(const std::string& text) {
    reset_to_defaults();
    bool enabled = true;
    std::string section;
    PsxPadMapping* device_map = nullptr;
    std::string device_guid;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // A # or ; starts a comment anywhere in the line, so neither can be part of a value.
        const size_t cut = line.find_first_of("#;");
        if (cut != std::string::npos) line.resize(cut);
        line = trim_copy(line);
        if (line.empty()) continue;
        if (line.front() == '[' && line.back() == ']') {
            section = lower_copy(trim_copy(line.substr(1, line.size() - 2)));
            device_map = nullptr;
            device_guid.clear();
            if (section.size() > 7 && section.compare(0, 8, "mapping.") == 0) {
                device_guid = section.substr(8);
                // A new device map starts as a copy of the fallback as it stands at this line, so
                // [mapping] rows further down do not reach it. A repeated section goes on with the
                // map it already has. With an empty GUID there is no map, and the section's lines
                // are ignored.
                if (!device_guid.empty())
                    device_map = &g_pad_maps.by_guid.try_emplace(device_guid, g_pad_maps.fallback).first->second;
            }
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = lower_copy(trim_copy(line.substr(0, eq)));
        const std::string value = trim_copy(line.substr(eq + 1));
        if (section == "controller") {
            if (key == "enabled") {
                // Only noted here and acted on after the last line, because mapping rows may
                // follow it.
                enabled = bool_word(value, enabled);
            } else if (key == "deadzone") {
                // Raw axis units, held to 0 to 32767. Text that is not a number reads as 0.
                long v = std::strtol(value.c_str(), nullptr, 10);
                g_seats.deadzone = int32_t(v < 0 ? 0 : v > 32767 ? 32767 : v);
            }
        } else if (section == "mapping") {
            apply_row(g_pad_maps.fallback, key, value);
        } else if (device_map && key == "deadzone") {
            // A percent of the stick's travel, as the launcher's slider shows it.
            char* end = nullptr;
            const long pct = std::strtol(value.c_str(), &end, 10);
            // The whole value must be a number: "10" gives 10 * 32767 / 100 = 3276, while "10%" or
            // an empty value leaves the device without its own deadzone. Clamping before
            // multiplying keeps the product small.
            if (end != value.c_str() && !*end)
                g_pad_maps.deadzone_by_guid[device_guid] = int32_t((pct < 0 ? 0 : pct > 100 ? 100 : pct) * 32767 / 100);
        } else if (device_map) {
            apply_row(*device_map, key, value);
        }
    }
    // Disabling empties the source lists but keeps the rows, so code that walks a map still finds
    // each button, just never bound.
    if (!enabled) {
        for (PsxButtonMap& row : g_pad_maps.fallback) row.sources.clear();
        for (auto& [guid, map] : g_pad_maps.by_guid)
            for (PsxButtonMap& row : map) row.sources.clear();
    }
}

void load_input_config_file(const std::string& ini_path, const char* keybinds_path) {
    std::error_code ec;
    const fs::file_status st = fs::status(ini_path, ec);
    // A failed status query is handled like a missing file.
    if (ec || !fs::exists(st)) {
        reset_to_defaults();
        // A write failure is no loss: the defaults apply either way.
        const std::string t = input_config_default_text();
        morvek_atomic_file_store(ini_path.c_str(), t.data(), t.size());
    } else {
        std::string all;
        if (PSXMorvekV4::host_read_bounded(ini_path, kInputIni, &all)) {
            input_config_parse_text(all);
        } else {
            // A file that exists but cannot be read within the limit is left on disk; the defaults
            // apply in memory only.
            reset_to_defaults();
        }
    }
    if (keybinds_path) psx_keybinds_init(keybinds_path);
}

void load_input_config(const char* argv0) {
    // keybinds.ini goes beside input.ini in the program's folder, also when
    // the program was started by a bare name.
    const fs::path dir = exe_dir_from_argv(argv0);
    // The keybinds side is given the folder with a trailing slash, not a file name.
    load_input_config_file(psx_path::utf8(dir / "input.ini"), (psx_path::utf8(dir) + "/").c_str());
}

std::string load_host_keymap(const char* argv0) {
    std::error_code ec;
    const fs::path beside = exe_dir_from_argv(argv0) / "config.ini";
    std::string chosen;
    // The copy beside the program wins over one in the working directory. The error_code overloads
    // keep a failed check from throwing; it just counts as not found.
    if (fs::is_regular_file(beside, ec)) chosen = psx_path::utf8(beside);
    else if (fs::is_regular_file("config.ini", ec)) chosen = "config.ini";
    // Null tells the loader that no file was found, and the caller gets an empty string for the
    // same case.
    host_keymap_load(chosen.empty() ? nullptr : chosen.c_str());
    return chosen;
}
