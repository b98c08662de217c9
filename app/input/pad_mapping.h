// Gamepad mapping: 24 rows, each a console button or stick direction with the
// gamepad buttons and half-axes that press it; the global mapping and one
// whole mapping per device GUID, read from input.ini beside the program (a
// commented default file is written when it is missing). Emulation thread,
// at start-up and on input-settings reloads.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

struct PadBindingSource {
    int32_t kind;  // 1 button, 2 positive half-axis, 3 negative half-axis
    int32_t index;  // button 0-25, or axis 0-5
    bool operator==(const PadBindingSource&) const = default;
};

struct PsxButtonMap {
    uint16_t psx_mask;  // the console bit this row presses; 0 for stick directions
    const char* name;  // the input.ini key
    std::vector<PadBindingSource> sources;
    uint16_t dpad_alias;  // d-pad bit a left-stick direction presses with digital sticks
};

enum : int {
    PAD_MAP_ROWS = 24,
    PAD_ROW_LS_UP = 16,
    PAD_ROW_LS_DOWN,
    PAD_ROW_LS_LEFT,
    PAD_ROW_LS_RIGHT,
    PAD_ROW_RS_UP,
    PAD_ROW_RS_DOWN,
    PAD_ROW_RS_LEFT,
    PAD_ROW_RS_RIGHT,
};

using PsxPadMapping = std::vector<PsxButtonMap>;  // always PAD_MAP_ROWS rows

struct PadMaps {
    PsxPadMapping fallback;  // every pad without a mapping of its own
    std::unordered_map<std::string, PsxPadMapping> by_guid;
    // A device section's own dead zone (its "deadzone" percent as 0-32767).
    std::unordered_map<std::string, int32_t> deadzone_by_guid;
};
extern PadMaps g_pad_maps;

struct PlayerInput;
// The seat's per-device mapping under its controller_guid, else the global one.
const PsxPadMapping& controller_map_for(const PlayerInput& seat);
// The seat's stick dead zone (0-32767): its pad's own section's, else the
// seat's setting, else [controller]'s.
int32_t seat_deadzone(const PlayerInput& seat);

// Re-reads input.ini from the program's folder (defaults first, per-device
// mappings erased), then the keyboard bindings.
void load_input_config(const char* argv0);
// The same from a given file and, for the keyboard bindings, a given path
// (null: keybinds are left alone).
void load_input_config_file(const std::string& ini_path, const char* keybinds_path);
// Parses input.ini text over the built-in defaults, as a load does.
void input_config_parse_text(const std::string& text);
// The default file's exact text.
std::string input_config_default_text(void);

std::vector<PadBindingSource> parse_source_list(const std::string& text);
void apply_sources_to_map(const std::string& name, const std::string& text);
// The hotkey map: config.ini beside the program, else in the working folder,
// else the built-in hotkeys. Returns the path chosen ("" for built-in).
std::string load_host_keymap(const char* argv0);

std::string lower_copy(const std::string& text);
std::string trim_copy(const std::string& text);

// A source as a gamepad binding code (0 when it has none).
uint32_t pad_source_code(const PadBindingSource& s);
