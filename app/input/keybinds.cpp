/*
 * Holds the keyboard and mouse bindings in one shared table, s_kb, converts it to and from ini
 * text, and samples it against a key state. Loading runs from psx_keybinds_init through
 * psx_keybinds_parse_text to parse_line, which writes single rows; saving renders the whole table
 * back to text. The sampling calls read s_kb directly, so a new binding counts from the next call.
 * The row index ties the tables together: kRows, both binding tables and the stick enum rely on
 * one order.
 */
#include "keybinds.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <utility>

#include "launcher_key_codes.h"
#include "psx_guncon_binds.h"
#include "psx_host_atomic_file.h"
#include "pad_mapping.h"
#include "psx_host_input.h"
#include "psx_host_open.h"
#include "psx_mod_pad.h"

namespace {

// A full file of bindings is a few KiB.
constexpr PSXMorvekV4::HostFileKind kKeybindsIni{"keybinds.ini", 1 << 20};

// The name is the key looked up in the file, so renaming one makes existing lines for it unknown.
// A mask of 0 marks a stick direction, which has no bit in the pad word.
struct KeyRow {
    const char* name;
    const char* label;
    uint16_t mask;
    uint32_t def;
};

// Order matters: rows 0-3 are the d-pad, 0-15 the buttons with a mask, and 16-23 the stick
// directions. The d-pad and left stick share default codes, so one key drives both.
constexpr KeyRow kRows[PSX_KEYBINDS_ROWS] = {
    {"up", "Up", 0x0010, 82},
    {"down", "Down", 0x0040, 81},
    {"left", "Left", 0x0080, 80},
    {"right", "Right", 0x0020, 79},
    {"cross", "Cross (X)", 0x4000, 27},
    {"circle", "Circle (O)", 0x2000, 22},
    {"square", "Square", 0x8000, 29},
    {"triangle", "Triangle", 0x1000, 4},
    {"l1", "L1", 0x0400, 20},
    {"r1", "R1", 0x0800, 26},
    {"l2", "L2", 0x0100, 8},
    {"r2", "R2", 0x0200, 21},
    {"l3", "L3 (stick)", 0x0002, 23},
    {"r3", "R3 (stick)", 0x0004, 28},
    {"start", "Start", 0x0008, 40},
    {"select", "Select", 0x0001, 229},
    {"ls_up", "L-Stick Up", 0, 82},
    {"ls_down", "L-Stick Down", 0, 81},
    {"ls_left", "L-Stick Left", 0, 80},
    {"ls_right", "L-Stick Right", 0, 79},
    {"rs_up", "R-Stick Up", 0, 0},
    {"rs_down", "R-Stick Down", 0, 0},
    {"rs_left", "R-Stick Left", 0, 0},
    {"rs_right", "R-Stick Right", 0, 0},
};
// These numbers are positions in kRows and must move with it.
enum { kLsUp = 16, kLsDown, kLsLeft, kLsRight, kRsUp, kRsDown, kRsLeft, kRsRight };

struct GunconBind {
    uint32_t primary, alternate;
};
static_assert(int(PSX_KEYBINDS_GUNCON) == int(PSX_GUNCON_BIND_ROWS),
              "one [guncon] table for the game and the launcher");
constexpr GunconBind gun_default(int c) { return {kPsxGunconBinds[c].primary, kPsxGunconBinds[c].alternate}; }
// The entries are listed by hand; if the count grew without another gun_default here, the new
// control would start as 0, unbound.
constexpr GunconBind kGunconDefaults[PSX_KEYBINDS_GUNCON] = {gun_default(0), gun_default(1), gun_default(2),
                                                             gun_default(3), gun_default(4)};

struct KeybindsState {
    uint32_t binds[PSX_KEYBINDS_PLAYERS][PSX_KEYBINDS_ROWS];
    uint32_t alt[PSX_KEYBINDS_PLAYERS][PSX_KEYBINDS_ROWS];
    GunconBind guncon[PSX_KEYBINDS_GUNCON];
    char path[PSX_KEYBINDS_PATH_MAX + 1];
};

KeybindsState make_defaults() {
    KeybindsState s{};
    for (auto& p : s.binds)
        for (uint32_t r = 0; r < PSX_KEYBINDS_ROWS; ++r) p[r] = kRows[r].def;
    std::memcpy(s.guncon, kGunconDefaults, sizeof s.guncon);
    return s;
}
// Starts with the defaults, so sampling works before psx_keybinds_init and after a load that
// failed.
KeybindsState s_kb = make_defaults();

bool good_player(int player) { return player >= 1 && player <= int(PSX_KEYBINDS_PLAYERS); }

bool pressed(const uint8_t* keys, uint32_t code) {
    if (code >= 1 && code <= 511) return keys[code] != 0;
    // Mouse buttons are asked of the host at the time of the call, not taken from keys; code 513
    // tests bit 0.
    if (code >= 513 && code <= 517) return (psx_host_mouse_buttons(nullptr, nullptr) >> (code - 513)) & 1u;
    return false;
}

bool held_sc(const uint8_t* keys, uint32_t code) {
    if (code == 0 || code >= PSX_KEYBINDS_CODES) return false;
    return pressed(keys, code);
}

// Here p counts from 0, while the public calls take players 1-5.
bool held(const uint8_t* keys, int p, int row) {
    // Player 1 never sees a control the local mouse policy kept for itself.
    const auto kept = [p](uint32_t code) { return p == 0 && psx_local_mouse_suppressed(code); };
    // Each binding is tested against the mouse policy by itself, so a suppressed primary does not
    // hide a held alternate.
    const uint32_t ca = s_kb.binds[p][row], cb = s_kb.alt[p][row];
    const bool a = held_sc(keys, ca) && !kept(ca);
    const bool b = held_sc(keys, cb) && !kept(cb);
    return a || b;
}

std::string trim(const char* b, const char* e) { return trim_copy(std::string(b, e)); }

// The folder part of a path as the derivation keeps it; false when too long.
bool derive_ini_path(const char* path, std::string* out) {
    std::string folder;
    // With /opt/app/run as the program, the folder is /opt/app/; an existing folder /opt/app gains
    // a slash. A bare name, null or empty path leaves the folder empty, which means the working
    // directory.
    if (path && *path) {
        const size_t n = std::strlen(path);
        struct stat st {};
        // A trailing separator settles it without asking the file system, so such a folder need
        // not exist.
        if (path[n - 1] == '/' || path[n - 1] == '\\') {
            folder = path;
        } else if (::stat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
            folder = std::string(path) + "/";
        } else {
            const char* cut = nullptr;
            for (const char* c = path; *c; ++c)
                if (*c == '/' || *c == '\\') cut = c;
            if (cut) folder.assign(path, size_t(cut - path) + 1);
        }
    }
    *out = folder + "keybinds.ini";
    // The text is set even when it is too long, which lets psx_keybinds_init report its length.
    return out->size() <= PSX_KEYBINDS_PATH_MAX;
}

// A hand edit the reader cannot use is said, so a typo is not a silently
// unbound button; the line is left out as before.
void warn(size_t line_no, const std::string& what) {
    std::fprintf(stderr, "[Keybinds] %s line %zu: %s\n", s_kb.path[0] ? s_kb.path : "keybinds.ini", line_no,
                 what.c_str());
}

// Code 0 stands both for unbound and for a name not recognised; blank text and "none" are the
// deliberate cases.
bool unknown_name(const std::string& text, uint32_t code) {
    return code == 0 && !text.empty() && lower_copy(text) != "none";
}

// The section carries over from line to line: -1 is none, 0-4 a player, and 5 the gun controls.
void parse_line(const std::string& raw, int* section, size_t line_no) {
    std::string line = trim(raw.data(), raw.data() + raw.size());
    if (line.empty() || line[0] == '#' || line[0] == ';') return;
    if (line[0] == '[') {
        const size_t close = line.find(']');
        // Drops whatever follows the bracket, so a header may carry a trailing comment.
        if (close != std::string::npos) line.resize(close + 1);
        *section = -1;
        if (line.compare(0, 7, "[player") == 0) {
            int n = 0;
            // "[player2]" yields section 1. A number outside 1-5 leaves -1, and the one warning
            // below then covers all lines of that section.
            if (std::sscanf(line.c_str() + 7, "%d", &n) == 1 && good_player(n)) *section = n - 1;
        } else if (line == "[guncon]") {
            *section = int(PSX_KEYBINDS_PLAYERS);
        }
        if (*section < 0) warn(line_no, "unknown section " + line + "; its lines are ignored");
        return;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos || *section < 0) return;
    const std::string key = lower_copy(trim(line.data(), line.data() + eq));
    std::string first, second;
    launcher_key_pair_split(std::string_view(line).substr(eq + 1), launcher_key_code_from_name, &first, &second);
    // Empty text gives 0, so a matching line replaces both bindings, and an empty second part
    // removes the earlier alternate.
    const uint32_t a = psx_keybinds_code_from_text(first.c_str());
    const uint32_t b = psx_keybinds_code_from_text(second.c_str());
    bool known = false;
    if (*section == int(PSX_KEYBINDS_PLAYERS)) {
        for (int c = 0; c < int(PSX_KEYBINDS_GUNCON); ++c)
            if (key == kPsxGunconBinds[c].name) s_kb.guncon[c] = {a, b}, known = true;
    } else {
        for (uint32_t r = 0; r < PSX_KEYBINDS_ROWS; ++r)
            if (key == kRows[r].name) {
                s_kb.binds[*section][r] = a;
                s_kb.alt[*section][r] = b;
                known = true;
            }
    }
    if (!known) return warn(line_no, "unknown input \"" + key + "\"; the line is ignored");
    // The codes are already stored at this point: an unrecognised name has replaced the old
    // binding with 0, and this loop only reports it.
    for (const auto& [text, code] : {std::pair{&first, a}, std::pair{&second, b}})
        if (unknown_name(*text, code))
            warn(line_no, "unknown key name \"" + *text + "\" for " + key + "; left unbound");
}

void append_line(std::string& out, int width, const char* key, uint32_t a, uint32_t b) {
    char buf[256];
    // Both names are used in one call, so launcher_key_code_name must return pointers that stay
    // valid side by side. An alternate of 0 is left out of the line.
    if (b)
        std::snprintf(buf, sizeof buf, "%-*s = %s, %s\n", width, key, psx_keybinds_code_text(a),
                      psx_keybinds_code_text(b));
    else std::snprintf(buf, sizeof buf, "%-*s = %s\n", width, key, psx_keybinds_code_text(a));
    out += buf;
}

}  // namespace

uint32_t psx_keybinds_code_from_text(const char* text) {
    if (!text || !*text) return 0;
    return uint32_t(launcher_key_code_from_name(text));
}

const char* psx_keybinds_code_text(uint32_t code) { return launcher_key_code_name(int32_t(code)); }

std::string psx_keybinds_render(void) {
    // These lines start with # and are skipped by parse_line, so the text can be read back as it
    // stands.
    std::string out =
        "# PSXMorvek Keyboard Keybinds (keyboard -> DualShock).\n"
        "# Edit values and restart, or rebind live in the launcher's Controls page.\n"
        "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
        "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
        "# Backspace, Escape, Backslash. Use \"None\" to leave an input unbound.\n"
        "# Mouse buttons also bind: Mouse1 (left), Mouse2 (middle), Mouse3 (right),\n"
        "# Mouse4/Mouse5 (side); aliases LMB, MMB, RMB.\n"
        "# Each input accepts an optional SECOND binding after a comma - both\n"
        "# assert the input:  cross = X, Mouse1\n"
        "#\n"
        "# Buttons: up/down/left/right, cross/circle/square/triangle, l1/r1/l2/r2,\n"
        "# l3/r3 (stick clicks), start/select. ls_* / rs_* are the left/right\n"
        "# analog-stick DIRECTIONS driven from the keyboard (analog pad modes).\n"
        "#\n"
        "# Every player slot defaults to the same keyboard map. Rebind per slot\n"
        "# for simultaneous multi-keyboard play (route a port to \"Keyboard\").\n"
        "\n";
    for (uint32_t p = 0; p < PSX_KEYBINDS_PLAYERS; ++p) {
        out += "[player" + std::to_string(p + 1) + "]\n";
        for (uint32_t r = 0; r < PSX_KEYBINDS_ROWS; ++r)
            append_line(out, 9, kRows[r].name, s_kb.binds[p][r], s_kb.alt[p][r]);
        out += "\n";
    }
    // psx_guncon_section_text takes primaries and alternates as separate arrays, hence the split.
    uint32_t primary[PSX_KEYBINDS_GUNCON], alternate[PSX_KEYBINDS_GUNCON];
    for (int c = 0; c < int(PSX_KEYBINDS_GUNCON); ++c)
        primary[c] = s_kb.guncon[c].primary, alternate[c] = s_kb.guncon[c].alternate;
    out += psx_guncon_section_text(primary, alternate);
    return out;
}

void psx_keybinds_parse_text(const char* text, size_t size) {
    // Gun controls the text does not mention fall back to their defaults. The player tables are
    // not reset, so rows the text leaves out keep their current bindings.
    std::memcpy(s_kb.guncon, kGunconDefaults, sizeof s_kb.guncon);
    int section = -1;
    // Each line is read whole: the tail of a long comment is no binding.
    size_t i = 0, line_no = 0;
    // A last line without a newline is still parsed, because j stops at size as well.
    while (i < size) {
        size_t j = i;
        while (j < size && text[j] != '\n') ++j;
        parse_line(std::string(text + i, j - i), &section, ++line_no);
        i = j + 1;
    }
}

void psx_keybinds_init(const char* path) {
    std::string p;
    if (!derive_ini_path(path, &p)) {
        std::fprintf(stderr, "[Keybinds] path too long (%zu characters, at most %u); bindings not loaded\n", p.size(),
                     unsigned(PSX_KEYBINDS_PATH_MAX));
        return;
    }
    // Set before reading, since warn names this path and psx_keybinds_save writes to it. The
    // length check above leaves room for the terminator.
    std::memcpy(s_kb.path, p.c_str(), p.size() + 1);
    // The value is examined after a failed read; a leftover ENOENT from an earlier call would
    // otherwise pass for a missing file and cause a write.
    errno = 0;
    std::string text;
    if (!PSXMorvekV4::host_read_bounded(s_kb.path, kKeybindsIni, &text)) {
        // Only a missing file gets the defaults written; a FIFO, folder or
        // oversized file there is left as it is.
        if (errno == ENOENT) psx_keybinds_save();
        return;
    }
    psx_keybinds_parse_text(text.data(), text.size());
    std::printf("[Keybinds] Loaded %s\n", s_kb.path);
}

int psx_keybinds_save(void) {
    // A save without a path goes to the working directory, and that path is remembered for later
    // saves.
    if (!s_kb.path[0]) std::snprintf(s_kb.path, sizeof s_kb.path, "keybinds.ini");
    const std::string text = psx_keybinds_render();
    if (!morvek_atomic_file_store(s_kb.path, text.data(), text.size())) return 0;
    std::printf("[Keybinds] Wrote %s\n", s_kb.path);
    return 1;
}

const char* psx_keybinds_path(void) { return s_kb.path; }

// This is the live table, not a copy: later loads and resets show through it. The first index
// counts from 0, so player 1 is row 0.
const uint32_t (*psx_keybinds_get(void))[PSX_KEYBINDS_ROWS] { return s_kb.binds; }

uint32_t psx_keybinds_get_button(int player, int row) {
    if (!good_player(player) || row < 0 || row >= int(PSX_KEYBINDS_ROWS)) return 0;
    return s_kb.binds[player - 1][row];
}

uint32_t psx_keybinds_get_button_alt(int player, int row) {
    if (row < 0 || row >= int(PSX_KEYBINDS_ROWS)) return 0;
    return s_kb.alt[good_player(player) ? player - 1 : 0][row];
}

int psx_keybinds_button_count(void) { return int(PSX_KEYBINDS_ROWS); }
const char* psx_keybinds_button_name(int row) {
    return row >= 0 && row < int(PSX_KEYBINDS_ROWS) ? kRows[row].name : "?";
}
const char* psx_keybinds_button_label(int row) {
    return row >= 0 && row < int(PSX_KEYBINDS_ROWS) ? kRows[row].label : "?";
}
const char* psx_keybinds_guncon_name(int control) {
    return control >= 0 && control < int(PSX_KEYBINDS_GUNCON) ? kPsxGunconBinds[control].name : "?";
}
uint32_t psx_keybinds_guncon_get(int control, int alternate) {
    if (control < 0 || control >= int(PSX_KEYBINDS_GUNCON)) return 0;
    return alternate ? s_kb.guncon[control].alternate : s_kb.guncon[control].primary;
}

int psx_keybinds_pad_word(const uint8_t* keys, int player) {
    if (!keys || !good_player(player)) return -1;
    // Pad bits are active low: all ones means nothing is held. Up and cross together clear 0x0010
    // and 0x4000, giving 0xBFEF. A real word is never negative, which keeps -1 free for errors.
    int w = 0xFFFF;
    for (int r = 0; r < 16; ++r)
        if (held(keys, player - 1, r)) w &= ~int(kRows[r].mask);
    return w;
}

void psx_keybinds_sticks(const uint8_t* keys, int player, uint8_t sticks[4]) {
    if (!keys || !sticks || !good_player(player)) return;
    const int p = player - 1;
    struct Dir {
        int row, byte;
        uint8_t value;
    };
    // The bytes are left X, left Y, right X and right Y. Later entries overwrite earlier ones, so
    // with left and right both held the result is 255, and likewise down beats up.
    static constexpr Dir kDirs[8] = {{kLsLeft, 0, 0}, {kLsRight, 0, 255}, {kLsUp, 1, 0}, {kLsDown, 1, 255},
                                     {kRsLeft, 2, 0}, {kRsRight, 2, 255}, {kRsUp, 3, 0}, {kRsDown, 3, 255}};
    for (const Dir& d : kDirs)
        if (held(keys, p, d.row)) sticks[d.byte] = d.value;
}

bool psx_keybinds_dpad_active(const uint8_t* keys, int player) {
    if (!keys || !good_player(player)) return false;
    bool any = false;
    // Relies on the d-pad being the first four rows of kRows.
    for (int r = 0; r < 4; ++r) any = held(keys, player - 1, r) || any;
    return any;
}

// Uses held_sc directly, so the mouse policy that held applies to player 1 plays no part here.
bool psx_keybinds_guncon_held(const uint8_t* keys, int control) {
    if (!keys || control < 0 || control >= int(PSX_KEYBINDS_GUNCON)) return false;
    const bool a = held_sc(keys, s_kb.guncon[control].primary);
    const bool b = held_sc(keys, s_kb.guncon[control].alternate);
    return a || b;
}

void psx_keybinds_reset_all(void) {
    char path[sizeof s_kb.path];
    // The assignment below replaces the whole state, path included. Without this copy the path
    // would be blank and the next save would go to the working directory. The file itself changes
    // only on a save.
    std::memcpy(path, s_kb.path, sizeof path);
    s_kb = make_defaults();
    std::memcpy(s_kb.path, path, sizeof path);
}
