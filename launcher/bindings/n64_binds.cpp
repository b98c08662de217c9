/*
 * Keeps the N64 keyboard and gamepad bindings in one table in memory, s_n64, and mirrors it in a
 * text file. The first get, set or reset loads that file: the table is filled with the defaults,
 * then each line that parses replaces a slot. A change goes into the table first, and the whole
 * file is then written anew. Asking for a default or a label does not touch the table and needs no
 * load. Beside this store, kN64PadSpec describes a separate mapping of the same inputs for the pad
 * binding code.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mui_n64_binds.h"
#include "psx_host_atomic_file.h"
#include "psx_host_input.h"
#include "psx_host_open.h"

namespace {

constexpr PSXMorvekV4::HostFileKind kInputCfg{"input.cfg", 1u << 20};

// The position is the input number, shared with the default tables and the pad tables below, so a
// change of order must be made in all of them. The spelling is also what the file uses, and it is
// matched with its case.
constexpr const char* kN64InputKey[MUI_N64_INPUTS] = {
    "A", "B",    "Z",      "START",  "DPAD_UP", "DPAD_DOWN", "DPAD_LEFT",  "DPAD_RIGHT", "L",
    "R", "C_UP", "C_DOWN", "C_LEFT", "C_RIGHT", "STICK_UP",  "STICK_DOWN", "STICK_LEFT", "STICK_RIGHT"};
constexpr const char* kDevice[2] = {"kb", "pad"};
// Indexed by the kind of a field. Entry 0 is empty because an unbound field is written as "none";
// the parser starts its search at 1 for the same reason.
constexpr const char* kKindForm[8] = {"", "key", "button", "axis+", "axis-", "joybtn", "joyaxis+", "joyaxis-"};

struct Field {
    int kind = MUI_N64_NONE, value = -1;
};
using Table = Field[2][MUI_N64_INPUTS][2];

// Slot 0 of each input; the two second slots are given below.
constexpr int kKbDefault[MUI_N64_INPUTS] = {27, 29, 225, 40, 82, 81, 80, 79, 20, 8, 12, 14, 13, 15, 26, 22, 4, 7};
// Each pair is a kind and its number. C_UP, for example, is {4, 3}: "axis-" on axis 3, which the
// label function calls "R-Stick Up".
constexpr Field kPadDefault[MUI_N64_INPUTS] = {{2, 0},  {2, 1},  {3, 4}, {2, 6},  {2, 11}, {2, 12},
                                               {2, 13}, {2, 14}, {2, 9}, {2, 10}, {4, 3},  {3, 3},
                                               {4, 2},  {3, 2},  {4, 1}, {3, 1},  {4, 0},  {3, 0}};

// The one source of defaults for loading, resetting and saving. Each first slot has a default; of
// the second slots only Z on both devices and START on the keyboard do.
Field default_field(int device, int input, int slot) {
    if (slot == 1) {
        if (input == 2) return device == 0 ? Field{1, 44} : Field{3, 5};  // Z: Space, right trigger
        if (input == 3 && device == 0) return {1, 88};  // START: keypad Enter
        return {};
    }
    return device == 0 ? Field{1, kKbDefault[input]} : kPadDefault[input];
}

// A single store for the process. Once loaded it is not read again for a different path; only
// mui_n64_binds_init rereads.
struct N64Store {
    Table binds;
    bool loaded = false;
};
N64Store s_n64;

const char* path_or_default(const char* path) { return path && *path ? path : "input.cfg"; }

void take_defaults() {
    for (int d = 0; d < 2; ++d)
        for (int i = 0; i < MUI_N64_INPUTS; ++i)
            for (int s = 0; s < 2; ++s) s_n64.binds[d][i][s] = default_field(d, i, s);
}

// Reads a line such as "pad.Z.1=axis+:5" into device 1, input 2, slot 1, kind 3, value 5. A line
// that does not fit returns false before the table is touched. Spaces are not trimmed, so one
// around the "=" makes the line fail.
bool parse_line(const std::string& line) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    const std::string name = line.substr(0, eq), field = line.substr(eq + 1);
    // First and last dot must differ, which requires two of them; a third would end up in the
    // input name and match no input.
    const size_t d1 = name.find('.'), d2 = name.rfind('.');
    if (d1 == std::string::npos || d1 == d2) return false;
    const std::string dev = name.substr(0, d1), input = name.substr(d1 + 1, d2 - d1 - 1), slot = name.substr(d2 + 1);
    const int device = dev == "kb" ? 0 : dev == "pad" ? 1 : -1;
    int in = -1;
    for (int i = 0; i < MUI_N64_INPUTS; ++i)
        if (input == kN64InputKey[i]) in = i;
    if (device < 0 || in < 0 || (slot != "0" && slot != "1")) return false;
    Field f;
    if (field != "none") {
        const size_t colon = field.find(':');
        if (colon == std::string::npos || colon + 1 >= field.size()) return false;
        const std::string form = field.substr(0, colon), num = field.substr(colon + 1);
        // Digits only, so a signed number is refused.
        for (char c : num)
            if (c < '0' || c > '9') return false;
        f.kind = 0;
        for (int k = 1; k < 8; ++k)
            if (form == kKindForm[k]) f.kind = k;
        if (f.kind == 0) return false;
        f.value = std::atoi(num.c_str());
    }
    const int sl = slot[0] - '0';
    s_n64.binds[device][in][sl] = f;
    // A file that gives only "kb.Z.0=key:29" therefore loses the default Space in slot 1. A line
    // for slot 1 must come after the one for slot 0, the order in which save_file writes them.
    if (sl == 0) s_n64.binds[device][in][1] = Field{};  // a second slot follows its first
    return true;
}

int load_file(const char* path) {
    // Comes before the read, so a file that cannot be read leaves a complete set of defaults, with
    // 0 as the result.
    take_defaults();
    std::string text;
    if (!PSXMorvekV4::host_read_bounded(path_or_default(path), kInputCfg, &text)) return 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        // The result is ignored: a bad line is passed over and the rest still counts.
        parse_line(line);
    }
    return 1;
}

// A field cleared whose default is not none is written "none", so the next
// load does not bring the default back.
int save_file(const char* path) {
    std::string out =
        "# N64 runner input bindings, managed by the launcher's\n"
        "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
        "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
        "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n";
    for (int d = 0; d < 2; ++d)
        for (int i = 0; i < MUI_N64_INPUTS; ++i)
            for (int s = 0; s < 2; ++s) {
                const Field& f = s_n64.binds[d][i][s];
                // With Space removed from Z, "kb.Z.1=none" is written; the empty second slot of A
                // has no default and gets no line.
                const bool cleared = f.kind == MUI_N64_NONE && default_field(d, i, s).kind != MUI_N64_NONE;
                if (f.kind == MUI_N64_NONE && !cleared) continue;
                char line[96];
                // The range check keeps the kind inside kKindForm; a kind beyond it is written as
                // "none".
                if (f.kind >= 1 && f.kind <= 7)
                    std::snprintf(line, sizeof line, "%s.%s.%d=%s:%d\n", kDevice[d], kN64InputKey[i], s,
                                  kKindForm[f.kind], f.value);
                else std::snprintf(line, sizeof line, "%s.%s.%d=none\n", kDevice[d], kN64InputKey[i], s);
                out += line;
            }
    return morvek_atomic_file_store(path_or_default(path), out.data(), out.size()) == 1 ? 1 : 0;
}

void ensure(const char* path) {
    if (!s_n64.loaded) mui_n64_binds_init(path);
}

// Must hold before the table is indexed, so callers test it even before they load.
bool in_range(int device, int input, int slot) {
    return device >= 0 && device <= 1 && input >= 0 && input < MUI_N64_INPUTS && slot >= 0 && slot <= 1;
}

constexpr const char* kN64PadKeyName[MUI_N64_INPUTS] = {
    "a", "b",    "z",      "start",  "dpad_up", "dpad_down", "dpad_left",  "dpad_right", "l",
    "r", "c_up", "c_down", "c_left", "c_right", "stick_up",  "stick_down", "stick_left", "stick_right"};
// One source for each input in the order of kN64PadKeyName. A trailing plus or minus picks the
// direction of an axis.
constexpr const char* kN64PadDefaults[MUI_N64_INPUTS] = {
    "a",       "b",       "lefttrigger+", "start",         "dpup",    "dpdown",
    "dpleft",  "dpright", "leftshoulder", "rightshoulder", "righty-", "righty+",
    "rightx-", "rightx+", "lefty-",       "lefty+",        "leftx-",  "leftx+"};

}  // namespace

const PadBindsSpec kN64PadSpec = {kN64PadKeyName,
                                  kN64PadDefaults,
                                  MUI_N64_INPUTS,
                                  4,
                                  15,
                                  0,
                                  "; N64 runner input mapping. An N64 input is active when its listed source is\n"
                                  "; pressed. Per-device overrides live in [mapping.<guid>], keyed by SDL\n"
                                  "; joystick GUID so each controller keeps its own layout.\n"
                                  "; [gamepads] lists previously used pads (guid = display name).\n"
                                  "; Keyboard binds are NOT here \u2014 they stay in the runners' own input.cfg.\n"
                                  "\n",
                                  nullptr,
                                  4};

int mui_n64_binds_init(const char* path) {
    const int r = load_file(path);
    // Set even when the file could not be read, so that ensure does not try again at each call and
    // overwrite later changes with defaults.
    s_n64.loaded = true;
    return r;
}

void mui_n64_binds_get(const char* path, int device, int input, int slot, int* kind, int* value) {
    // Preset to the unbound pair, so a request out of range reads as an empty slot. Either pointer
    // may be null.
    if (kind) *kind = 0;
    if (value) *value = -1;
    if (!in_range(device, input, slot)) return;
    ensure(path);
    const Field& f = s_n64.binds[device][input][slot];
    if (kind) *kind = f.kind;
    if (value) *value = f.value;
}

int mui_n64_binds_set(const char* path, int device, int input, int slot, int kind, int value) {
    if (!in_range(device, input, slot)) return 0;
    ensure(path);
    // The table changes before the file is written. A result of 0 can thus mean a refused slot
    // with nothing changed, or a failed save with the new binding still active in memory.
    s_n64.binds[device][input][slot] = kind == MUI_N64_NONE ? Field{} : Field{kind, value};
    return save_file(path);
}

void mui_n64_binds_default(int device, int input, int slot, int* kind, int* value) {
    if (kind) *kind = 0;
    if (value) *value = -1;
    if (!in_range(device, input, slot)) return;
    const Field f = default_field(device, input, slot);
    if (kind) *kind = f.kind;
    if (value) *value = f.value;
}

void mui_n64_binds_reset_device(const char* path, int device) {
    if (device < 0 || device > 1) return;
    // Loading first matters because the whole table is saved: without it, the other device's
    // bindings in the file would be lost.
    ensure(path);
    for (int i = 0; i < MUI_N64_INPUTS; ++i)
        for (int s = 0; s < 2; ++s) s_n64.binds[device][i][s] = default_field(device, i, s);
    save_file(path);
}

void mui_n64_binds_label(int kind, int value, char* out, size_t size) {
    if (!out || size == 0) return;
    static const char* const kButtons[15] = {"A",     "B",        "X",          "Y",          "Back",
                                             "Guide", "Start",    "L3",         "R3",         "LB",
                                             "RB",    "D-Pad Up", "D-Pad Down", "D-Pad Left", "D-Pad Right"};
    // Axes 4 and 5 are the triggers and carry the same label in both directions. An axis outside 0
    // to 5 gets the plain "Axis+" or "Axis-".
    static const char* const kPos[6] = {"L-Stick Right", "L-Stick Down", "R-Stick Right", "R-Stick Down", "LT", "RT"};
    static const char* const kNeg[6] = {"L-Stick Left", "L-Stick Up", "R-Stick Left", "R-Stick Up", "LT", "RT"};
    const bool ax = value >= 0 && value < 6;
    switch (kind) {
        case MUI_N64_KEY: {
            // A scancode out of range or without a name falls back to its number, as in "Key 300".
            const char* n = value > 0 && value < 512 ? psx_host_scancode_name(value) : nullptr;
            if (n && *n) std::snprintf(out, size, "%s", n);
            else std::snprintf(out, size, "Key %d", value);
            return;
        }
        case MUI_N64_BUTTON:
            std::snprintf(out, size, "%s", value >= 0 && value < 15 ? kButtons[value] : "Button");
            return;
        case MUI_N64_AXIS_POS: std::snprintf(out, size, "%s", ax ? kPos[value] : "Axis+"); return;
        case MUI_N64_AXIS_NEG: std::snprintf(out, size, "%s", ax ? kNeg[value] : "Axis-"); return;
        // The three joystick kinds show bare numbers, as the tables above name only gamepad
        // buttons and axes.
        case MUI_N64_JOYBTN: std::snprintf(out, size, "Btn %d", value); return;
        case MUI_N64_JOYAXIS_POS: std::snprintf(out, size, "Axis %d+", value); return;
        case MUI_N64_JOYAXIS_NEG: std::snprintf(out, size, "Axis %d-", value); return;
        default: std::snprintf(out, size, "\u2014"); return;
    }
}

void mui_n64_pad_binds_path(const char* base, char* out, size_t size) {
    mui_pad_binds_sibling_path(base, "input.ini", out, size);
}

// An input out of range gives an empty string and not null, so the result can be printed directly.
const char* mui_n64_input_name(int input) { return input >= 0 && input < MUI_N64_INPUTS ? kN64InputKey[input] : ""; }
