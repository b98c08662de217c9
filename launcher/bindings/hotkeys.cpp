/*
 * Connects the launcher model's hotkey and assist key fields to the [KeyMap] section of the config
 * file. Loading fills the model with defaults first and then overlays what the file says; each
 * setter writes one entry through launcher_ini_kv_write and updates the model. Hotkeys are kept as
 * text such as "Ctrl+R", assist keys as plain scancodes. The assist names are also hotkey names,
 * so both kinds share the same lines in the file.
 */
#include "launcher_hotkeys.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher_ini_kv.h"
#include "launcher_key_codes.h"
#include "launcher_model.h"
#include "psx_host_input.h"
#include "psx_host_open.h"

namespace {

constexpr PSXMorvekV4::HostFileKind kConfigIni{"config.ini", 1u << 20};

// These strings are the keys in the file as well as the names shown by index, so renaming one
// orphans the entries users already have. The order must match kHotkeyDef and model->hotkey_text.
constexpr const char* kHotkeyKey[LAUNCHER_HOTKEYS] = {
    "Fullscreen", "Reset",         "Pause",        "PauseDimmed",    "Turbo",         "WindowBigger", "WindowSmaller",
    "VolumeUp",   "VolumeDown",    "DisplayPerf",  "ToggleRenderer", "SolarBrighter", "SolarDimmer",  "SolarLive",
    "Rewind",     "SaveStateMenu", "OpenLauncher", "TurboToggle",    "QuickSave",     "QuickLoad",    "Screenshot"};
constexpr const char* kHotkeyDef[LAUNCHER_HOTKEYS] = {
    "Alt+Return", "Ctrl+R", "Shift+P", "P",  "Tab", "",       "",   "Keypad +", "Keypad -", "F",          "R",
    "",           "",       "",        "F8", "F7",  "Ctrl+L", "F9", "F5",       "Shift+F5", "PrintScreen"};

struct AssistKey {
    const char* name;
    int32_t scancode;
};
// The position is the index into the model's assist_keys and assist_defaults.
constexpr AssistKey psx_keys[4] = {{"Rewind", 65}, {"SaveStateMenu", 64}, {"Turbo", 43}, {"TurboToggle", 66}};

// True for "ps2" as well as "psx". A null at any step gives false, so callers may use the model
// freely once this has returned true.
bool ps1(const LauncherModel* m) {
    return m && m->system && m->system->id &&
           (std::strcmp(m->system->id, "psx") == 0 || std::strcmp(m->system->id, "ps2") == 0);
}

// Clamps the model's count to the four table entries: 6 gives 4 and -1 gives 0. It reads m without
// a check, so ps1 has to be asked first.
int assist_limit(const LauncherModel* m) {
    const int n = m->assist_count < 4 ? m->assist_count : 4;
    return n < 0 ? 0 : n;
}

// dst must have room for LAUNCHER_CELL bytes; longer text is cut to fit with its terminator.
void cell(char* dst, const std::string& text) { std::snprintf(dst, LAUNCHER_CELL, "%s", text.c_str()); }

bool iequal(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

const char* launcher_hotkey_name(int index) {
    return index >= 0 && index < LAUNCHER_HOTKEYS ? kHotkeyKey[index] : nullptr;
}
const char* launcher_hotkey_default(int index) {
    return index >= 0 && index < LAUNCHER_HOTKEYS ? kHotkeyDef[index] : nullptr;
}

// A key of 0, or one without a name, unbinds the hotkey. The model may be null, in which case just
// the file is written. The result reports the file write alone; the model's text is updated either
// way.
bool launcher_binds_set_hotkey(LauncherModel* model, int index, int32_t key, int modifiers) {
    if (index < 0 || index >= LAUNCHER_HOTKEYS) return false;
    std::string text;
    if (key != 0) {
        const char* name = psx_host_key_name(key);
        if (name && *name) {
            // Each mask covers two bits and either one is enough. The order is fixed: modifiers
            // 0x0041 with a key named "F5" give "Ctrl+Shift+F5".
            if (modifiers & 0x00C0) text += "Ctrl+";
            if (modifiers & 0x0300) text += "Alt+";
            if (modifiers & 0x0003) text += "Shift+";
            text += name;
            if (text.size() > 95) text.resize(95);
            if (text.size() > 63) text.resize(63);
        }
    }
    // The file says "None" where the model says "(unbound)"; the loader turns the first back into
    // the second.
    const bool ok = launcher_ini_kv_write(launcher_config_path(), "KeyMap", kHotkeyKey[index],
                                          text.empty() ? "None" : text.c_str());
    if (model) cell(model->hotkey_text[index], text.empty() ? "(unbound)" : text);
    return ok;
}

bool launcher_binds_set_assist_key(LauncherModel* model, int index, int32_t scancode) {
    // Both limits matter: 4 guards psx_keys, and assist_count guards the keys the model really
    // has.
    if (!ps1(model) || index < 0 || index >= 4 || index >= model->assist_count) return false;
    const char* name = scancode > 0 ? psx_host_scancode_name(scancode) : nullptr;
    const bool ok =
        launcher_ini_kv_write(launcher_config_path(), "KeyMap", psx_keys[index].name, name && *name ? name : "None");
    model->assist_keys[index] = scancode;
    return ok;
}

void launcher_binds_load_keymap(LauncherModel* model) {
    if (!model) return;
    // Defaults go in before the file is read, so a failed read or an absent entry leaves them
    // standing. A hotkey with an empty default shows an empty cell, not "(unbound)".
    for (int i = 0; i < LAUNCHER_HOTKEYS; ++i) cell(model->hotkey_text[i], kHotkeyDef[i]);
    const bool assists = ps1(model);
    if (assists)
        for (int i = 0; i < assist_limit(model); ++i)
            model->assist_keys[i] = model->assist_defaults[i] = psx_keys[i].scancode;
    std::string text;
    if (!PSXMorvekV4::host_read_bounded(launcher_config_path(), kConfigIni, &text)) return;
    bool in_keymap = false;
    size_t at = 0;
    while (at < text.size()) {
        size_t lf = text.find('\n', at);
        if (lf == std::string::npos) lf = text.size();
        std::string line = text.substr(at, lf - at);
        at = lf + 1;
        size_t a = 0;
        while (a < line.size() && (line[a] == ' ' || line[a] == '\t')) ++a;
        size_t b = line.size();
        while (b > a && (line[b - 1] == ' ' || line[b - 1] == '\t' || line[b - 1] == '\r')) --b;
        line = line.substr(a, b - a);
        // Read as the game's key map reads it: a comment is a whole line,
        // and "#" in a value is the key of that name ("Ctrl+#").
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            // "[KeyMap]" has its bracket at 7, so 6 characters are compared, ignoring case. Any
            // other header closes the section.
            in_keymap = iequal(line.substr(1, close == std::string::npos ? std::string::npos : close - 1), "KeyMap");
            continue;
        }
        const size_t eq = line.find('=');
        if (!in_keymap || eq == std::string::npos) continue;
        std::string name = line.substr(0, eq);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
        std::string value = line.substr(eq + 1);
        size_t v = 0;
        while (v < value.size() && (value[v] == ' ' || value[v] == '\t')) ++v;
        value = value.substr(v);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
        // No early exit: a line such as "Rewind = F8" can set the hotkey text here and the assist
        // key below. Later duplicates replace earlier ones.
        for (int i = 0; i < LAUNCHER_HOTKEYS; ++i)
            if (iequal(name, kHotkeyKey[i])) {
                const bool unbound = value.empty() || iequal(value, "None") || iequal(value, "(unbound)");
                cell(model->hotkey_text[i], unbound ? "(unbound)" : value);
            }
        // An assist key is one scancode, so a value with "+" or "," cannot be held and becomes 0:
        // "Shift+F8" gives 0, while "F8" is looked up by name.
        if (assists)
            for (int i = 0; i < assist_limit(model); ++i)
                if (iequal(name, psx_keys[i].name))
                    model->assist_keys[i] =
                        value.find_first_of("+,") != std::string::npos ? 0 : psx_host_scancode_from_name(value.c_str());
    }
}
