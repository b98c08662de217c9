/*
 * Turns the [KeyMap] section of a config file into up to four key bindings per host action, and
 * answers whether a key event or a held key triggers an action. All of it rests on one table,
 * s_km: host_keymap_load resets it, parses the file into it and then fills the gaps with defaults,
 * while the match, label and lookup functions only read it. Until the first load the table is
 * empty, so nothing matches and only two labels have a fallback text.
 */
#include "host_keymap.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "psx_host_input.h"
#include "psx_host_open.h"

namespace {

// The [KeyMap] section of a config.ini is a few KiB.
constexpr PSXMorvekV4::HostFileKind kConfigIni{"config.ini", 1 << 20};

// Each mask covers the left and the right key of a modifier in SDL's layout, such as 0x0040 and
// 0x0080 for Ctrl.
constexpr int32_t kShift = 0x0003, kCtrl = 0x00C0, kAlt = 0x0300;
constexpr int32_t kScanMask = 1 << 30;

// `mods` may name one side only, such as 0x0040; mod_groups widens it when keys are compared.
struct DefaultBind {
    int32_t key, scancode, mods;
};
// Rows of kActions are found by action number, so their order must follow the HOST_KEY_ constants.
// `count` says how many of the two defaults are filled in.
struct ActionInfo {
    const char* name;
    DefaultBind defaults[2];
    int count;
};

// SDL marks keys that have no character by setting bit 30 over the scancode: sk(62), the F5 key,
// is 0x4000003E.
constexpr int32_t sk(int sc) { return sc | kScanMask; }

// Keycodes as SDL3 gives them: printable keys are their character.
const ActionInfo kActions[HOST_KEY_ACTIONS] = {
    {"Fullscreen", {{'\r', 40, 0x0100}, {'f', 9, 0x0040}}, 2},
    {"Turbo", {{'\t', 43, 0}}, 1},
    {"VolumeUp", {{sk(87), 87, 0}}, 1},
    {"VolumeDown", {{sk(86), 86, 0}}, 1},
    {"DisplayPerf", {{'f', 9, 0}}, 1},
    {"Rewind", {{sk(65), 65, 0}}, 1},
    {"SaveStateMenu", {{sk(64), 64, 0}}, 1},
    {"Scanlines", {{sk(63), 63, 0}}, 1},
    {"TurboToggle", {{sk(66), 66, 0}}, 1},
    {"CaptureMark", {{'m', 16, 0x0040}}, 1},
    {"OpenLauncher", {{'l', 15, 0x0040}, {sk(67), 67, 0}}, 2},
    {"QuickSave", {{sk(62), 62, 0}}, 1},
    {"QuickLoad", {{sk(62), 62, 0x0001}}, 1},
    {"AnalogMode", {{sk(60), 60, 0}}, 1},
    {"MouseCapture", {{sk(67), 67, 0x0040}}, 1},
    {"SwapControllerPorts", {{sk(63), 63, 0x0040}}, 1},
};

// `defaults_applied` lets host_keymap_label tell a table that was never loaded from one with an
// unbound action.
struct KeymapState {
    HostKeyAction actions[HOST_KEY_ACTIONS];
    bool defaults_applied;
};
KeymapState s_km;
std::string s_km_path;  // the file last loaded, "" for none

// Widens either side of a modifier to the whole group and drops all other bits: 0x0080 (right
// Ctrl) gives 0x00C0, and Num Lock is ignored.
int32_t mod_groups(int32_t mods) {
    return ((mods & kShift) ? kShift : 0) | ((mods & kCtrl) ? kCtrl : 0) | ((mods & kAlt) ? kAlt : 0);
}

const char* skip_blank(const char* p) {
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

std::string trim(std::string s) {
    const char* ws = " \t\r\n";
    const size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

bool iequal(const std::string& a, const char* b) {
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Needs at <= s.size(), or the unsigned subtraction wraps. The callers keep to this by moving `at`
// only past a prefix that matched.
bool iprefix(const std::string& s, size_t at, const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (s.size() - at < n) return false;
    return iequal(s.substr(at, n), prefix);
}

// Strips modifier prefixes in any order, then looks up the rest as a key name. "None", an empty
// rest and an unknown key add nothing, which parse_value sees as an unchanged count.
void add_item(HostKeyAction& a, std::string item) {
    if (iequal(item, "(unbound)") || iequal(item, "None")) return;
    int32_t mods = 0;
    size_t at = 0;
    for (;;) {
        if (iprefix(item, at, "Shift+")) {
            mods |= kShift, at += 6;
        } else if (iprefix(item, at, "Ctrl+")) {
            mods |= kCtrl, at += 5;
        } else if (iprefix(item, at, "Alt+")) {
            mods |= kAlt, at += 4;
        } else {
            break;
        }
    }
    const std::string rest = trim(item.substr(at));
    if (rest.empty()) return;
    const int32_t key = psx_host_key_from_name(rest.c_str());
    if (key == 0) {
        std::fprintf(stderr, "host_keymap: unknown key '%s'\n", rest.c_str());
        return;
    }
    if (a.count >= 4) return;
    a.binds[a.count++] = HostKeyBinding{key, psx_host_scancode_from_name(rest.c_str()), mods};
}

// Whether `item` names one key, modifiers in front allowed.
bool names_a_key(const std::string& item) {
    size_t at = 0;
    for (;;) {
        if (iprefix(item, at, "Shift+")) at += 6;
        else if (iprefix(item, at, "Ctrl+")) at += 5;
        else if (iprefix(item, at, "Alt+")) at += 4;
        else break;
    }
    const std::string rest = trim(item.substr(at));
    return !rest.empty() && psx_host_key_from_name(rest.c_str()) != 0;
}

// Starts from zero, so a later line for the same action replaces an earlier one. Only the first
// 255 characters of the value are read.
void parse_value(HostKeyAction& a, const std::string& value) {
    a.count = 0;
    a.explicit_unbound = 0;
    const std::string v = value.substr(0, 255);
    size_t start = 0;
    while (start <= v.size()) {
        // The comma key is named "," itself ("Ctrl+,"): an item ends at the
        // first comma (or the end) before which it names a key, else at the
        // first comma.
        size_t comma = v.find(',', start);
        // Trace of "F5,Ctrl+,": "F5" names a key, so the first item ends at index 2. From index 3,
        // "Ctrl+" names none, so the search goes on to the end, where "Ctrl+," does. If no
        // candidate names a key, `comma` is still the first comma, and the items after it are read
        // as usual.
        for (size_t at = comma;; at = v.find(',', at + 1)) {
            const size_t end = at == std::string::npos ? v.size() : at;
            if (names_a_key(trim(v.substr(start, end - start)))) {
                comma = at;
                break;
            }
            if (at == std::string::npos) break;
        }
        if (comma == std::string::npos) comma = v.size();
        const std::string item = trim(v.substr(start, comma - start));
        if (!item.empty() && a.count < 4) add_item(a, item);
        start = comma + 1;
    }
    // Also reached when no item was usable, so apply_defaults will not bring the defaults back for
    // this action.
    if (a.count == 0) a.explicit_unbound = 1;
}

void read_file(std::FILE* f) {
    char line[512];
    bool in_section = false;
    while (std::fgets(line, sizeof line, f)) {
        // A line longer than the buffer goes on in the next read; drop that tail.
        const size_t len = std::strlen(line);
        // Without this, the tail of a long line would be parsed as a line of its own.
        if (len == sizeof line - 1 && line[len - 1] != '\n') {
            int c;
            while ((c = std::fgetc(f)) != EOF && c != '\n') {}
        }
        const char* p = skip_blank(line);
        if (*p == '\0' || *p == '\r' || *p == '\n' || *p == '#' || *p == ';') continue;
        if (*p == '[') {
            const char* close = std::strchr(p + 1, ']');
            const std::string head = close ? std::string(p + 1, close) : std::string(p + 1);
            // A header without a closing bracket ends the section as well.
            in_section = close && iequal(head, "KeyMap");
            continue;
        }
        if (!in_section) continue;
        // Splits at the first '=', so the value may hold one itself, as in "Turbo = Ctrl+=".
        const char* eq = std::strchr(p, '=');
        if (!eq) continue;
        const std::string name = trim(std::string(p, eq));
        const std::string value = trim(std::string(eq + 1));
        for (int i = 0; i < HOST_KEY_ACTIONS; ++i) {
            if (iequal(name, kActions[i].name)) {
                parse_value(s_km.actions[i], value);
                break;
            }
        }
    }
}

// Must run after the file is read: it fills only actions with no binding that were not explicitly
// unbound.
void apply_defaults() {
    for (int i = 0; i < HOST_KEY_ACTIONS; ++i) {
        HostKeyAction& a = s_km.actions[i];
        if (a.count > 0 || a.explicit_unbound) continue;
        for (int j = 0; j < kActions[i].count; ++j) {
            const DefaultBind& d = kActions[i].defaults[j];
            a.binds[j] = HostKeyBinding{d.key, d.scancode, d.mods};
        }
        a.count = kActions[i].count;
    }
    s_km.defaults_applied = true;
}

// Gives punctuation a word, the same for both characters of a shifted pair, since
// host_keymap_label prints anything above 'Z', such as '[', as '?'. Null means the name stays as
// it is.
const char* label_replacement(char c) {
    switch (c) {
        case '\'':
        case '"': return "APOS";
        case '+': return "PLUS";
        case ',':
        case '<': return "COMMA";
        case '-':
        case '_': return "MINUS";
        case '.':
        case '>': return "DOT";
        case '/':
        case '?': return "SLASH";
        case ':':
        case ';': return "SEMI";
        case '=': return "EQUAL";
        case '[':
        case '{': return "LBRK";
        case '\\':
        case '|': return "BSLH";
        case ']':
        case '}': return "RBRK";
        case '`':
        case '~': return "GRAVE";
        default: return nullptr;
    }
}

}  // namespace

// A null, empty or unreadable path gives the defaults alone and an empty loaded path. An empty
// file counts as loaded.
void host_keymap_load(const char* path) {
    s_km = KeymapState{};
    s_km_path.clear();
    if (path && *path) {
        // Must outlive the stream, because fmemopen reads straight from this buffer.
        std::string text;
        if (PSXMorvekV4::host_read_bounded(path, kConfigIni, &text)) {
            s_km_path = path;
            if (std::FILE* f = text.empty() ? nullptr : ::fmemopen(text.data(), text.size(), "r")) {
                read_file(f);
                std::fclose(f);
            }
        }
    }
    apply_defaults();
}

// The pointer holds only until the next load, which changes the string.
const char* host_keymap_loaded_path(void) { return s_km_path.c_str(); }

// Modifier groups must be equal, not merely included. With the defaults, F5 with right Shift
// (0x0002) widens to 0x0003 and matches QuickLoad, but not QuickSave, whose groups are 0. A
// scancode below 1 leaves only the keycode to compare.
int host_keymap_match_event(int action, int key, int scancode, int mods) {
    if (action < 0 || action >= HOST_KEY_ACTIONS) return 0;
    const HostKeyAction& a = s_km.actions[action];
    const int32_t groups = mod_groups(mods);
    for (int i = 0; i < a.count; ++i) {
        const HostKeyBinding& b = a.binds[i];
        if (mod_groups(b.mods) != groups) continue;
        if (b.key == key || (scancode >= 1 && b.scancode == scancode)) return 1;
    }
    return 0;
}

int host_keymap_match(int action, int key, int mods) { return host_keymap_match_event(action, key, 0, mods); }

// Looks at scancodes alone, so a binding without one never counts as held. `keyboard_state` must
// have at least 512 entries.
int host_keymap_down(int action, const uint8_t* keyboard_state, int mods) {
    if (!keyboard_state || action < 0 || action >= HOST_KEY_ACTIONS) return 0;
    const HostKeyAction& a = s_km.actions[action];
    const int32_t groups = mod_groups(mods);
    for (int i = 0; i < a.count; ++i) {
        const HostKeyBinding& b = a.binds[i];
        if (mod_groups(b.mods) != groups) continue;
        if (b.scancode >= 1 && b.scancode <= 511 && keyboard_state[b.scancode]) return 1;
    }
    return 0;
}

// Describes the first binding only, cut to `size`. An action out of range or unbound gives an
// empty string.
char* host_keymap_label(int action, char* buf, size_t size) {
    if (!buf || size == 0) return buf;
    buf[0] = '\0';
    if (action < 0 || action >= HOST_KEY_ACTIONS) return buf;
    const HostKeyAction& a = s_km.actions[action];
    if (a.count == 0) {
        // Before the first load the two hints the pause screens show still read right.
        if (!s_km.defaults_applied && !a.explicit_unbound) {
            // These repeat the defaults in kActions (scancodes 65 and 64), so a change there must
            // be made here too.
            const char* early = action == HOST_KEY_REWIND ? "F8" : action == HOST_KEY_SAVE_STATE_MENU ? "F7" : "";
            std::snprintf(buf, size, "%s", early);
        }
        return buf;
    }
    const HostKeyBinding& b = a.binds[0];
    std::string out;
    const int32_t g = mod_groups(b.mods);
    if (g & kCtrl) out += "Ctrl+";
    if (g & kAlt) out += "Alt+";
    if (g & kShift) out += "Shift+";
    const char* name = psx_host_key_name(b.key);
    if (!name || !*name) name = "?";
    if (name[1] == '\0') {
        if (const char* r = label_replacement(name[0])) name = r;
    }
    // Works byte by byte, so a name with a multi-byte character gets one '?' for each of its
    // bytes.
    for (const char* p = name; *p; ++p) {
        const char c = *p;
        if (c >= 'a' && c <= 'z') out += char(c - 'a' + 'A');
        else if (c >= ' ' && c <= 'Z') out += c;
        else out += '?';
    }
    std::snprintf(buf, size, "%s", out.c_str());
    return buf;
}

// Points into the live table, so the contents change with the next load.
const HostKeyAction* host_keymap_action(int action) {
    return action >= 0 && action < HOST_KEY_ACTIONS ? &s_km.actions[action] : nullptr;
}
