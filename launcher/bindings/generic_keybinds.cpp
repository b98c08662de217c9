/*
 * Keeps one row of key codes per player and turns it into a pad word, with an ini text file as the
 * stored form. Both init functions choose a path and then load: the parser overlays the file's
 * entries on the built-in defaults, and a file that does not exist is written out from the rows.
 * Getters, setters and the pad reader all work on the single shared s_gk, so an edit takes effect
 * at once in memory but reaches disk when save is called. An init call should come before save,
 * since it sets the path that save writes to.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher_key_codes.h"
#include "morvekui_keybinds.h"
#include "psx_host_atomic_file.h"
#include "psx_host_input.h"
#include "psx_host_open.h"

namespace {

constexpr PSXMorvekV4::HostFileKind kKeybindsFile{"keybinds.ini", 1u << 20};
// Longest path either init function accepts. Beyond it, one refuses the path and blocks saving,
// while the other falls back to the bare file name.
constexpr size_t kPathMax = 4095;

// The position here is the button index used by kDefaults, the rows and kBitButton, so reordering
// means changing all of them. Names must stay lower case because the parser lowers a key before
// comparing.
constexpr const char* kNames[MORVEKUI_KEYBINDS_BUTTONS] = {"a",  "b",    "x",    "y",     "l",  "r",  "start", "select",
                                                           "up", "down", "left", "right", "l2", "r2", "l3",    "r3"};
// Players 1 and 2; 3..8 start unbound.
constexpr int32_t kDefaults[MORVEKUI_KEYBINDS_BUTTONS] = {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0};

struct GenericKeybinds {
    int32_t rows[MORVEKUI_KEYBINDS_PLAYERS][MORVEKUI_KEYBINDS_BUTTONS];
    // One bit per player from 3 up, bit 0 being player 3, set when the file has that player's
    // section. It keeps a section whose buttons are all unbound from vanishing at the next save.
    unsigned extra_named = 0;
    std::string path;
    bool path_valid = true;
    GenericKeybinds() {
        std::memset(rows, 0, sizeof rows);
        std::memcpy(rows[0], kDefaults, sizeof kDefaults);
        std::memcpy(rows[1], kDefaults, sizeof kDefaults);
    }
};
GenericKeybinds s_gk;

// Maps a 1-based player to a row: 2 gives 1, 5 gives 4. Any number outside 2..8 lands on row 0, so
// callers get player 1 and never an index out of this range.
int row_of(int player) { return player >= 3 && player <= 8 ? player - 1 : player == 2 ? 1 : 0; }

std::string generic_trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
    return s.substr(a, b - a);
}

std::string generic_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// The host's key names, then this file's own few aliases; a comma is not
// special, so two names read as nothing.
int32_t code_of(const std::string& value) {
    // Zero is the unbound code, so an empty value clears the button.
    if (value.empty()) return 0;
    const int sc = psx_host_scancode_from_name(value.c_str());
    if (sc > 0) return sc;
    const std::string v = generic_lower(value).substr(0, 31);
    // Mouse buttons sit above the keyboard range: "Mouse3" gives 513 + 2 = 515.
    if (v.size() == 6 && v.compare(0, 5, "mouse") == 0 && v[5] >= '1' && v[5] <= '5') return 513 + (v[5] - '1');
    return launcher_key_basic_alias_code(v.c_str());
}

// Rebuilds the whole file from the rows, so comments or unknown sections a user added are not
// carried over.
bool write_file() {
    const std::string text = morvekui_keybinds_text(s_gk.rows, s_gk.extra_named);
    if (morvek_atomic_file_store(s_gk.path.c_str(), text.data(), text.size()) != 1) return false;
    std::printf("[Keybinds] Wrote %s\n", s_gk.path.c_str());
    return true;
}

void load_current_ini() {
    // The parser can only add bits, so those of an earlier load have to be cleared first.
    s_gk.extra_named = 0;
    std::string text;
    // Cleared so that an ENOENT left by some earlier call cannot pass for a missing file. Any
    // other read failure leaves both the file and the rows as they are.
    errno = 0;
    if (!PSXMorvekV4::host_read_bounded(s_gk.path, kKeybindsFile, &text)) {
        if (errno == ENOENT) write_file();  // a first start: the file appears with the rows
        return;
    }
    morvekui_keybinds_parse_text(text, s_gk.rows, &s_gk.extra_named);
    std::printf("[Keybinds] Loaded %s\n", s_gk.path.c_str());
}

}  // namespace

std::string morvekui_keybinds_text(const int32_t (*rows)[MORVEKUI_KEYBINDS_BUTTONS], unsigned extra_named) {
    std::string out =
        "# Controller Keybinds\n"
        "# Edit values to customize. Restart the game to apply.\n"
        "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
        "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
        "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
        "#\n"
        "# l2/r2/l3/r3 are only used by systems with a deeper button set than\n"
        "# SNES (e.g. PSX L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.\n"
        "#\n"
        "# Both players default to the same keys. Only a player whose Input\n"
        "# source is Keyboard reads them, so this is not a conflict unless you\n"
        "# put BOTH players on the keyboard -- rebind one if you do.\n"
        "\n";
    for (int p = 0; p < MORVEKUI_KEYBINDS_PLAYERS; ++p) {
        // Players 1 and 2 are always written. A later player needs a named section or at least one
        // bound button; for player 5, p is 4 and the bit tested is bit 2.
        bool any = p < 2 || (extra_named >> (p - 2) & 1u);
        for (int b = 0; b < MORVEKUI_KEYBINDS_BUTTONS && !any; ++b) any = rows[p][b] != 0;
        if (!any) continue;
        char line[96];
        std::snprintf(line, sizeof line, "[player%d]\n", p + 1);
        out += line;
        for (int b = 0; b < MORVEKUI_KEYBINDS_BUTTONS; ++b) {
            std::snprintf(line, sizeof line, "%-7s = %s\n", kNames[b], launcher_key_code_name(rows[p][b]));
            out += line;
        }
        out += "\n";
    }
    return out;
}

// Changes just the buttons the text names; the rest keep what the caller put in rows. When a
// button appears twice, the last entry wins. extra_named may be null.
void morvekui_keybinds_parse_text(const std::string& text, int32_t (*rows)[MORVEKUI_KEYBINDS_BUTTONS],
                                  unsigned* extra_named) {
    // -1 means no player section is open, and entries are skipped until one is. An unknown header
    // also returns to this state, so its entries cannot leak into the player above it.
    int row = -1;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = generic_trim(text.substr(at, end - at));
        at = end + 1;
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            // For "[player1]" the bracket is at 8, so 7 characters are taken. Without a closing
            // bracket the rest of the line is the name. Section names are matched with case,
            // unlike button names.
            const std::string name =
                line.substr(1, line.find(']') == std::string::npos ? std::string::npos : line.find(']') - 1);
            row = -1;
            if (name == "player1") row = 0;
            else if (name == "player2") row = 1;
            else if (name.size() == 7 && name.compare(0, 6, "player") == 0 && name[6] >= '3' && name[6] <= '8') {
                // "player5" gives row 4 and sets bit 2, matching the test in
                // morvekui_keybinds_text.
                row = name[6] - '1';
                if (extra_named) *extra_named |= 1u << (row - 2);
            }
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos || row < 0) continue;
        const std::string key = generic_lower(generic_trim(line.substr(0, eq)));
        for (int b = 0; b < MORVEKUI_KEYBINDS_BUTTONS; ++b)
            if (key == kNames[b]) rows[row][b] = code_of(generic_trim(line.substr(eq + 1)));
    }
}

void morvekui_keybinds_init_path(const char* path) {
    if (path && std::strlen(path) > kPathMax) {
        s_gk.path.clear();
        // Marks the path unusable so that a later save returns 0 instead of writing to a default
        // place. Nothing is loaded, and the rows stay as they were.
        s_gk.path_valid = false;
        std::fprintf(stderr, "[Keybinds] Host keyboard-bind path is too long\n");
        return;
    }
    s_gk.path = path && *path ? path : "keybinds.ini";
    s_gk.path_valid = true;
    load_current_ini();
}

void morvekui_keybinds_init(const char* base) {
    const char* cut = nullptr;
    for (const char* c = base; c && *c; ++c)
        if (*c == '/' || *c == '\\') cut = c;
    // Length of the folder part including its separator: "/opt/game/run" has its last slash at 9,
    // so 10 characters are kept and the file becomes "/opt/game/keybinds.ini". With no separator,
    // or a null base, the file name stands alone.
    const size_t folder = cut ? size_t(cut - base) + 1 : 0;
    s_gk.path = cut && folder + 14 <= kPathMax ? std::string(base, folder) + "keybinds.ini" : "keybinds.ini";
    s_gk.path_valid = true;
    load_current_ini();
}

int morvekui_keybinds_save(void) {
    if (!s_gk.path_valid) return 0;
    if (s_gk.path.empty()) s_gk.path = "keybinds.ini";
    return write_file() ? 1 : 0;
}

// Hands out player 1's live row, not a copy, so later sets, resets and loads show through the
// pointer.
const int32_t* morvekui_keybinds_get(void) { return s_gk.rows[0]; }

int morvekui_keybinds_button_count(void) { return MORVEKUI_KEYBINDS_BUTTONS; }

const char* morvekui_keybinds_button_name(int index) {
    return index >= 0 && index < MORVEKUI_KEYBINDS_BUTTONS ? kNames[index] : "?";
}

int32_t morvekui_keybinds_get_button(int player, int index) {
    return index >= 0 && index < MORVEKUI_KEYBINDS_BUTTONS ? s_gk.rows[row_of(player)][index] : 0;
}

void morvekui_keybinds_set_button(int player, int index, int32_t code) {
    if (index >= 0 && index < MORVEKUI_KEYBINDS_BUTTONS) s_gk.rows[row_of(player)][index] = code;
}

// Returns 0 for players 3 to 8, in step with morvekui_keybinds_reset_player.
int32_t morvekui_keybinds_default_button(int player, int index) {
    return index >= 0 && index < MORVEKUI_KEYBINDS_BUTTONS && row_of(player) < 2 ? kDefaults[index] : 0;
}

void morvekui_keybinds_reset_player(int player) {
    const int r = row_of(player);
    for (int b = 0; b < MORVEKUI_KEYBINDS_BUTTONS; ++b) s_gk.rows[r][b] = r < 2 ? kDefaults[b] : 0;
}

// key_state must have at least 512 entries, indexed by key code. The word covers 12 buttons; l2,
// r2, l3 and r3 have no bit in it.
uint16_t morvekui_keybinds_read_player(const uint8_t* key_state, int player) {
    if (!key_state) return 0;
    // Button index of each pad-word bit: r, l, x, a, right, left, down, up,
    // start, select, y, b.
    static const int kBitButton[12] = {5, 4, 2, 0, 11, 10, 9, 8, 6, 7, 3, 1};
    const int32_t* row = s_gk.rows[row_of(player)];
    uint16_t word = 0;
    for (int bit = 0; bit < 12; ++bit) {
        const int32_t c = row[kBitButton[bit]];
        // Skips unbound buttons and the mouse codes from 513 up, which would index past the key
        // array. With the default 27 on "a", holding that key sets bit 3, giving 0x0008.
        if (c >= 1 && c <= 511 && key_state[c]) word |= uint16_t(1u << bit);
    }
    return word;
}
