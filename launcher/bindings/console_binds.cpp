// The NES, Genesis and Game Boy keyboard stores. Each loads lazily with the
// path it is given and writes every change at once: the NES through the
// single-entry ini writer, the Genesis and Game Boy by rewriting their file
// whole (atomically), keeping every line that is not theirs.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher_ini_kv.h"
#include "launcher_key_codes.h"
#include "mui_console_binds.h"
#include "psx_host_atomic_file.h"
#include "psx_host_input.h"
#include "psx_host_open.h"

namespace {

// Keeps three key stores in memory, one per console, and ties each to its text file. An init call
// lays down the defaults and reads the file over them; the getters and most setters run it first
// if nothing is loaded yet. A setter changes the memory and then writes the file, so both have to
// follow the same button order and entry names. The loaded state is static and has no lock, so
// calls must not overlap. A file that exists but cannot be read leaves the defaults in memory and
// is not replaced by the whole-file writers.
constexpr PSXMorvekV4::HostFileKind kRunnerFile{"runner settings", 4u << 20};

// Splits at line feeds and drops one carriage return per line: "a\r\n\nb" gives "a", "" and "b". A
// final line feed adds no empty line, so reading and storing a file again does not make it grow.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
        at = end + 1;
    }
    return out;
}

std::string ltrim(const std::string& s) {
    size_t a = 0;
    while (a < s.size() && (s[a] == ' ' || s[a] == '\t')) ++a;
    return s.substr(a);
}

std::string trim(const std::string& s) {
    std::string t = ltrim(s);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r' || t.back() == '\n')) t.pop_back();
    return t;
}

// Changes ASCII letters alone, so the result does not depend on the locale.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// 0 read, 1 missing, 2 there but unreadable (never written over).
int read_file(const char* path, std::string* text) {
    // Cleared first so that an ENOENT left by an earlier call cannot make a failed read look like
    // an absent file.
    errno = 0;
    if (PSXMorvekV4::host_read_bounded(path, kRunnerFile, text)) return 0;
    return errno == ENOENT ? 1 : 2;
}

// Each line gets a plain line feed, the last one too, so a file with CRLF endings comes out with
// LF.
bool store_lines(const char* path, const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return morvek_atomic_file_store(path, out.data(), out.size()) == 1;
}

// Whether `line` (after leading blanks) sets `name`: the name, optional
// blanks, then "=".
bool sets(const std::string& line, const std::string& name) {
    const std::string t = ltrim(line);
    if (t.compare(0, name.size(), name) != 0) return false;
    // What follows the name decides: "key.A = 29" sets key.A, but "key.AB = 1" does not, because
    // the next character is B and not "=". A line commented out with "#" fails the comparison
    // above.
    size_t i = name.size();
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
    return i < t.size() && t[i] == '=';
}

const char* scancode_name(int32_t code) {
    // Codes from 1 to 511 can have a name; anything else, or a code whose name is empty, is
    // written as "None".
    if (code <= 0 || code > 511) return "None";
    const char* n = psx_host_scancode_name(code);
    return n && *n ? n : "None";
}

// ---- NES -------------------------------------------------------------------

constexpr const char* kNesKbKeyName[8] = {"up", "down", "left", "right", "a", "b", "start", "select"};
// In the order of kNesKbKeyName: 29 is the default for a, the fifth entry. Players 3 and 4 have no
// table and start with no keys.
constexpr int32_t kNesDefaultsP1[8] = {82, 81, 80, 79, 29, 27, 40, 49};
constexpr int32_t kNesDefaultsP2[8] = {26, 22, 4, 7, 14, 15, 49, 229};
constexpr const char* kNesCameraKeyName[12] = {"look_up",        "look_down",     "look_left", "look_right",
                                               "roll_left",      "roll_right",    "zoom_in",   "zoom_out",
                                               "sprite_smaller", "sprite_larger", "reset",     "toggle"};
// One code per name in kNesCameraKeyName: 96 belongs to look_up, the first, and 98 to toggle, the
// last. Reordering one table means reordering the other.
constexpr int32_t kNesCameraDefaults[12] = {96, 90, 92, 94, 95, 97, 87, 86, 89, 91, 93, 98};
constexpr int kRunnerOrder[8] = {4, 5, 7, 6, 0, 1, 2, 3};  // a, b, select, start, up, down, left, right

// A code of 0 is an empty binding. camera_seen records which camera entries the file had, so that
// init can tell an absent entry from one set to None.
struct NesStore {
    int32_t binds[4][8] = {};
    int32_t camera[12] = {};
    bool camera_seen[12] = {};
    int zapper_mouse = 1, zapper_crosshair = 1;
    bool loaded = false;
};
NesStore s_nes;

// The host's key names are tried first and the launcher's short aliases after that. An empty value
// is no key.
int32_t nes_kb_name_to_scancode(const std::string& value) {
    if (value.empty()) return 0;
    const int sc = psx_host_scancode_from_name(value.c_str());
    if (sc > 0) return sc;
    return launcher_key_basic_alias_code(value.c_str());
}

// Reads over whatever s_nes already holds, so entries the file lacks keep their defaults. Key
// names match in any case, section names only in lower case.
void nes_kb_load_text(const std::string& text) {
    enum { kNone, kPlayer, kZapper, kCamera } section = kNone;
    int player = 0;
    for (const std::string& raw : lines_of(text)) {
        const std::string line = trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            const std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            // Reset before the name is looked at, so entries under a section not known here, such
            // as [gamepad1], are passed over and not added to the section before it.
            section = kNone;
            // "player" and one digit from 1 to 4 make seven characters: [player2] gives index 1,
            // while [player5] and [player12] are ignored.
            if (name.size() == 7 && name.compare(0, 6, "player") == 0 && name[6] >= '1' && name[6] <= '4') {
                section = kPlayer;
                player = name[6] - '1';
            } else if (name == "zapper") {
                section = kZapper;
            } else if (name == "camera") {
                section = kCamera;
            }
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos || section == kNone) continue;
        std::string key = line.substr(0, eq);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
        key = lower(key);
        const std::string value = trim(line.substr(eq + 1));
        if (section == kPlayer) {
            for (int b = 0; b < 8; ++b)
                if (key == kNesKbKeyName[b]) s_nes.binds[player][b] = nes_kb_name_to_scancode(value);
        } else if (section == kCamera) {
            for (int c = 0; c < 12; ++c)
                if (key == kNesCameraKeyName[c]) {
                    s_nes.camera[c] = nes_kb_name_to_scancode(value);
                    s_nes.camera_seen[c] = true;
                }
        } else if (key == "mouse" || key == "crosshair") {
            const std::string v = lower(value.substr(0, 15));
            (key == "mouse" ? s_nes.zapper_mouse : s_nes.zapper_crosshair) = v == "true" || v == "1" || v == "yes";
        }
    }
}

// The text of a new file, built from the current store. It lists two players, although the loader
// also accepts [player3] and [player4].
std::string nes_file_text() {
    std::string out =
        "# NES Controller Keybinds\n"
        "# Edit key names to customize. Use SDL key names.\n"
        "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right\n"
        "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift\n\n";
    for (int p = 0; p < 2; ++p) {
        out += "[player" + std::to_string(p + 1) + "]\n";
        for (int b : kRunnerOrder)
            out += std::string(kNesKbKeyName[b]) + " = " + scancode_name(s_nes.binds[p][b]) + "\n";
        out += "\n";
    }
    out +=
        "[zapper]\n# Mouse as the Zapper light gun (default on for Zapper games):\n"
        "# left click = trigger, mouse position = aim.  Set false to disable.\n";
    out += std::string("mouse = ") + (s_nes.zapper_mouse ? "true" : "false") + "\n";
    out += "# Show a crosshair at the aim point (and hide the OS cursor).\n";
    out += std::string("crosshair = ") + (s_nes.zapper_crosshair ? "true" : "false") + "\n\n";
    out += "[camera]\n# Optional Voxel/3D camera keys. Gamepad look defaults to the right stick.\n";
    for (int c = 0; c < 12; ++c)
        out += std::string(kNesCameraKeyName[c]) + " = " + scancode_name(s_nes.camera[c]) + "\n";
    out +=
        "\n# Gamepad bindings (SDL game-controller button names).\n"
        "# Values may list multiple buttons separated by commas, e.g. \"a, b\".\n"
        "# Valid names: a b x y back start guide leftshoulder rightshoulder\n"
        "#   leftstick rightstick dpup dpdown dpleft dpright (use \"none\" to unbind).\n"
        "# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.\n"
        "# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).\n\n";
    for (int n = 1; n <= 2; ++n)
        out += "[gamepad" + std::to_string(n) +
               "]\na = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\n"
               "right = dpright\ndeadzone = 16000\nanalog = true\n\n";
    return out;
}

// Loads once. After that the path matters for writing alone, and a file changed from outside is
// seen only after another init call.
void nes_ensure(const char* path) {
    if (!s_nes.loaded) mui_nes_binds_init(path);
}

bool nes_ok(int player, int button) { return player >= 0 && player < 4 && button >= 0 && button < 8; }

// ---- Genesis ---------------------------------------------------------------

constexpr const char* kGenKeyName[12] = {"Up", "Down", "Left", "Right", "A", "B", "C", "Start", "X", "Y", "Z", "Mode"};
// In the order of kGenKeyName, so 29 is the default for A, the fifth entry. Players 3 to 6 start
// without keys.
constexpr int32_t kGenDefaultKeyP1[12] = {82, 81, 80, 79, 29, 27, 6, 40, 4, 22, 7, 42};
constexpr int32_t kGenDefaultKeyP2[12] = {12, 14, 13, 15, 17, 16, 54, 229, 24, 18, 19, 56};
// Button numbers in the same order, used for all six players: A starts on button 1 and Start on
// button 6.
constexpr int kGenDefaultPad[12] = {11, 12, 13, 14, 1, 0, 2, 6, 3, 9, 10, 4};

// Kind 1 is a button, kind 2 an axis and 0 unbound. The direction counts for an axis only, -1 or
// 1, and is 0 for a button.
struct GenPad {
    int kind = 0, index = 0, direction = 0;
};
struct GenesisStore {
    int32_t key[6][12] = {};
    GenPad pad[6][12];
    bool loaded = false;
};
GenesisStore s_gen;

void gen_defaults() {
    s_gen = GenesisStore{};
    for (int p = 0; p < 6; ++p)
        for (int b = 0; b < 12; ++b) {
            s_gen.key[p][b] = p == 0 ? kGenDefaultKeyP1[b] : p == 1 ? kGenDefaultKeyP2[b] : 0;
            s_gen.pad[p][b] = {1, kGenDefaultPad[b], 0};
        }
}

// Overlays the [input.p1] to [input.p6] sections on the defaults. Unlike the NES file, entry names
// here must match in case, and keys are stored as numbers, not names.
void gen_load_text(const std::string& text) {
    int player = -1;
    for (const std::string& raw : lines_of(text)) {
        const std::string line = trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            // A header without its closing bracket is skipped and the section before it stays
            // open.
            if (close == std::string::npos) continue;
            const std::string name = line.substr(1, close - 1);
            player = -1;
            if (name.size() == 8 && name.compare(0, 7, "input.p") == 0 && name[7] >= '1' && name[7] <= '6')
                player = name[7] - '1';
            continue;
        }
        const size_t eq = line.find('=');
        if (player < 0 || eq == std::string::npos) continue;
        const std::string name = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
        for (int b = 0; b < 12; ++b) {
            if (name == std::string("key.") + kGenKeyName[b]) s_gen.key[player][b] = std::atoi(value.c_str());
            if (name != std::string("pad.") + kGenKeyName[b]) continue;
            GenPad& pad = s_gen.pad[player][b];
            // Cleared before the value is read, so an empty or unknown value means unbound and not
            // the default. gen_player_lines writes an unbound pad as an empty value, and this is
            // how it comes back unbound.
            pad = {};
            if (value.compare(0, 7, "button:") == 0 && value.size() > 7) pad = {1, std::atoi(value.c_str() + 7), 0};
            else if (value.compare(0, 5, "axis:") == 0 && value.size() > 5)
                pad = {2, std::atoi(value.c_str() + 5), value.back() == '-' && value.rfind(':') != 4 ? -1 : 1};
        }
    }
}

// Gives the player's 24 entries, keys first and then pads, in the form gen_load_text reads.
std::vector<std::string> gen_player_lines(int p) {
    std::vector<std::string> out;
    for (int b = 0; b < 12; ++b)
        out.push_back(std::string("key.") + kGenKeyName[b] + " = " + std::to_string(s_gen.key[p][b]));
    for (int b = 0; b < 12; ++b) {
        const GenPad& pad = s_gen.pad[p][b];
        std::string v;
        if (pad.kind == 1) v = "button:" + std::to_string(pad.index);
        else if (pad.kind == 2) v = "axis:" + std::to_string(pad.index) + ":" + (pad.direction < 0 ? "-" : "+");
        out.push_back(std::string("pad.") + kGenKeyName[b] + " = " + v);
    }
    return out;
}

// Brings one player's section up to date and leaves the rest of the lines in place. Entries found
// are replaced where they stand, and those not found are added to the section.
void gen_write_player(const char* path, int player) {
    std::string text;
    const int r = read_file(path, &text);
    if (r == 2) return;  // there but unreadable: never cut down to our lines
    std::vector<std::string> lines = lines_of(text);
    const std::string header = "[input.p" + std::to_string(player + 1) + "]";
    size_t h = 0;
    while (h < lines.size() && ltrim(lines[h]).compare(0, header.size(), header) != 0) ++h;
    const std::vector<std::string> mine = gen_player_lines(player);
    if (h == lines.size()) {
        // A blank line sets the new section apart from the text before it, unless the file is
        // empty or already ends with one.
        if (!lines.empty() && !lines.back().empty()) lines.push_back("");
        lines.push_back(header);
        lines.insert(lines.end(), mine.begin(), mine.end());
        store_lines(path, lines);
        return;
    }
    // The section runs to the next line that opens with a bracket, or to the end of the file.
    // Searching past it would change another player's entries, which have the same names.
    size_t end = h + 1;
    while (end < lines.size() && ltrim(lines[end]).compare(0, 1, "[") != 0) ++end;
    for (size_t k = 0; k < mine.size(); ++k) {
        const std::string name = mine[k].substr(0, mine[k].find(' '));
        bool replaced = false;
        for (size_t i = h + 1; i < end && !replaced; ++i)
            if (sets(lines[i], name)) {
                lines[i] = mine[k];
                replaced = true;
            }
        if (replaced) continue;
        // A new entry goes above the blank lines that end the section. With the header at 0, an
        // entry at 1, a blank at 2 and the next header at 3, it is inserted at 2.
        size_t at = end;
        while (at > h + 1 && trim(lines[at - 1]).empty()) --at;
        lines.insert(lines.begin() + long(at), mine[k]);
        // The insertion pushed the next header down by one, so the section's end has to move with
        // it for the entries still to come.
        ++end;
    }
    store_lines(path, lines);
}

void gen_ensure(const char* path) {
    if (!s_gen.loaded) mui_genesis_binds_init(path);
}

bool gen_ok(int player, int button) { return player >= 0 && player < 6 && button >= 0 && button < 12; }

// ---- Game Boy --------------------------------------------------------------

constexpr const char* kGbActionName[8] = {"up", "down", "left", "right", "a", "b", "start", "select"};
// Each pair is slot 0 and slot 1 of an action, in the order of kGbActionName. start has 40 and an
// empty second slot. No code but 0 occurs twice, so the defaults need no duplicate repair.
constexpr int32_t kGbDefaults[8][2] = {{82, 26}, {81, 22}, {80, 4}, {79, 7}, {29, 13}, {27, 14}, {40, 0}, {42, 229}};

struct GbStore {
    int32_t binds[8][2] = {};
    bool loaded = false;
};
GbStore s_gb;

// For action 4 and slot 1 this gives "keyboard.a.1".
std::string gb_entry(int action, int slot) {
    return std::string("keyboard.") + kGbActionName[action] + "." + std::to_string(slot);
}

// The file has no sections that matter here: each entry carries its full name. "keyboard.a.1 =
// key:13" puts 13 in binds[4][1], "none" empties the slot, and any other value leaves it as it
// was.
void gb_load_text(const std::string& text) {
    for (const std::string& raw : lines_of(text)) {
        const std::string line = ltrim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string name = line.substr(0, eq);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
        const std::string value = trim(line.substr(eq + 1));
        for (int a = 0; a < 8; ++a)
            for (int s = 0; s < 2; ++s) {
                if (name != gb_entry(a, s)) continue;
                if (value.compare(0, 4, "key:") == 0) s_gb.binds[a][s] = std::atoi(value.c_str() + 4);
                else if (value == "none") s_gb.binds[a][s] = 0;
            }
    }
}

// Every key in one slot only: a slot where the key is not its default wins
// over one where it is, else the first slot in order.
void gb_repair_duplicates() {
    // The sixteen slots are walked as one list, with i / 2 as the action and i % 2 as the slot: 9
    // is the second slot of a.
    for (int i = 0; i < 16; ++i) {
        const int32_t code = s_gb.binds[i / 2][i % 2];
        // Empty slots may repeat, so 0 is not a duplicate.
        if (code == 0) continue;
        int keep = -1;
        for (int j = 0; j < 16; ++j) {
            if (s_gb.binds[j / 2][j % 2] != code) continue;
            const bool own = kGbDefaults[j / 2][j % 2] != code;
            // If the file gives 82 to a while up still has it by default, keep starts at slot 0
            // (up) and moves to slot 8 (a), whose default is 29. The user's choice stays and up
            // loses the key.
            if (keep < 0 || (own && kGbDefaults[keep / 2][keep % 2] == code)) keep = j;
        }
        for (int j = 0; j < 16; ++j)
            if (j != keep && s_gb.binds[j / 2][j % 2] == code) s_gb.binds[j / 2][j % 2] = 0;
    }
}

// Writes all sixteen entries, replacing those the file has and adding the others at its end.
// Without a path the change stays in memory.
void gb_write_prefs(const char* path) {
    if (!path || !*path) return;
    std::string text;
    if (read_file(path, &text) == 2) return;
    std::vector<std::string> lines = lines_of(text);
    for (int a = 0; a < 8; ++a)
        for (int s = 0; s < 2; ++s) {
            const std::string name = gb_entry(a, s);
            const std::string line =
                s_gb.binds[a][s] ? name + "=key:" + std::to_string(s_gb.binds[a][s]) : name + "=none";
            bool replaced = false;
            for (std::string& l : lines)
                if (!replaced && sets(l, name)) {
                    l = line;
                    replaced = true;
                }
            if (!replaced) lines.push_back(line);
        }
    store_lines(path, lines);
}

void gb_ensure(const char* path) {
    if (!s_gb.loaded) mui_gb_binds_init(path);
}

bool gb_ok(int action, int slot) { return action >= 0 && action < 8 && slot >= 0 && slot < 2; }

}  // namespace

// ---- NES -------------------------------------------------------------------

void mui_nes_binds_init(const char* path) {
    s_nes = NesStore{};
    std::memcpy(s_nes.binds[0], kNesDefaultsP1, sizeof kNesDefaultsP1);
    std::memcpy(s_nes.binds[1], kNesDefaultsP2, sizeof kNesDefaultsP2);
    std::memcpy(s_nes.camera, kNesCameraDefaults, sizeof kNesCameraDefaults);
    // The outcome of the read decides the rest: a file that was read is laid over the defaults, an
    // absent one is created from them, and one that cannot be read is left alone while the
    // defaults serve.
    std::string text;
    const int r = read_file(path, &text);
    if (r == 0) {
        nes_kb_load_text(text);
        for (int c = 0; c < 12; ++c)  // an older file gains the camera keys it lacks
            if (!s_nes.camera_seen[c])
                launcher_ini_kv_write(path, "camera", kNesCameraKeyName[c], scancode_name(s_nes.camera[c]));
    } else if (r == 1) {
        const std::string out = nes_file_text();
        morvek_atomic_file_store(path, out.data(), out.size());
    }
    // Set whatever the read gave, so a failed read is not tried again at every get.
    s_nes.loaded = true;
}

int32_t mui_nes_binds_get(const char* path, int player, int button) {
    if (!nes_ok(player, button)) return 0;
    nes_ensure(path);
    return s_nes.binds[player][button];
}

// Memory first, then the one entry in the file, by key name. The same key may stay on other
// buttons, as nothing here looks for duplicates.
void mui_nes_binds_set(const char* path, int player, int button, int32_t code) {
    if (!nes_ok(player, button)) return;
    nes_ensure(path);
    s_nes.binds[player][button] = code;
    launcher_ini_kv_write(path, ("player" + std::to_string(player + 1)).c_str(), kNesKbKeyName[button],
                          scancode_name(code));
}

// Players 3 and 4 are valid but have no defaults, so they give 0, and a reset leaves them without
// keys.
int32_t mui_nes_binds_default(int player, int button) {
    if (!nes_ok(player, button) || player > 1) return 0;
    return (player == 0 ? kNesDefaultsP1 : kNesDefaultsP2)[button];
}

void mui_nes_binds_reset(const char* path, int player) {
    if (!nes_ok(player, 0)) return;
    nes_ensure(path);
    for (int b = 0; b < 8; ++b) mui_nes_binds_set(path, player, b, mui_nes_binds_default(player, b));
}

void mui_nes_zapper_get(const char* path, int* mouse, int* crosshair) {
    nes_ensure(path);
    if (mouse) *mouse = s_nes.zapper_mouse;
    if (crosshair) *crosshair = s_nes.zapper_crosshair;
}

// Any non-zero argument counts as on. The words written are ones the loader understands.
void mui_nes_zapper_set(const char* path, int mouse, int crosshair) {
    s_nes.zapper_mouse = mouse ? 1 : 0;
    s_nes.zapper_crosshair = crosshair ? 1 : 0;
    launcher_ini_kv_write(path, "zapper", "mouse", mouse ? "true" : "false");
    launcher_ini_kv_write(path, "zapper", "crosshair", crosshair ? "true" : "false");
}

int32_t mui_nes_camera_bind_get(const char* path, int control) {
    if (control < 0 || control > 11) return 0;
    nes_ensure(path);
    return s_nes.camera[control];
}

void mui_nes_camera_bind_set(const char* path, int control, int32_t code) {
    if (control < 0 || control > 11) return;
    nes_ensure(path);
    s_nes.camera[control] = code;
    launcher_ini_kv_write(path, "camera", kNesCameraKeyName[control], scancode_name(code));
}

void mui_nes_camera_bind_reset(const char* path) {
    for (int c = 0; c < 12; ++c) mui_nes_camera_bind_set(path, c, kNesCameraDefaults[c]);
}

// ---- Genesis ---------------------------------------------------------------

void mui_genesis_binds_init(const char* path) {
    gen_defaults();
    std::string text;
    if (read_file(path, &text) == 0) gen_load_text(text);
    s_gen.loaded = true;
}

int32_t mui_genesis_binds_get_key(const char* path, int player, int button) {
    if (!gen_ok(player, button)) return 0;
    gen_ensure(path);
    return s_gen.key[player][button];
}

// The outputs may be null. A player or button out of range gives kind 0, the unbound state, with
// index and direction 0.
int mui_genesis_binds_get_pad(const char* path, int player, int button, int* kind, int* index, int* direction) {
    GenPad pad;
    if (gen_ok(player, button)) {
        gen_ensure(path);
        pad = s_gen.pad[player][button];
    }
    if (kind) *kind = pad.kind;
    if (index) *index = pad.index;
    if (direction) *direction = pad.direction;
    return pad.direction;
}

// The whole section of the player is written, pad entries included, so the store must be loaded
// before the change or the file would get values it never held.
void mui_genesis_binds_set_key(const char* path, int player, int button, int32_t code) {
    if (!gen_ok(player, button)) return;
    gen_ensure(path);
    s_gen.key[player][button] = code;
    gen_write_player(path, player);
}

void mui_genesis_binds_set_pad(const char* path, int player, int button, int kind, int index, int direction) {
    if (!gen_ok(player, button)) return;
    gen_ensure(path);
    // An axis direction becomes -1 or 1, with 0 counted as 1, and other kinds get 0. This matches
    // what the loader makes of the written text.
    s_gen.pad[player][button] = {kind, index, kind == 2 ? (direction < 0 ? -1 : 1) : 0};
    gen_write_player(path, player);
}

int32_t mui_genesis_binds_default_key(int player, int button) {
    if (!gen_ok(player, button) || player > 1) return 0;
    return (player == 0 ? kGenDefaultKeyP1 : kGenDefaultKeyP2)[button];
}

// Changes keys and pads in memory and then writes once, instead of rewriting the file for every
// button.
void mui_genesis_binds_reset(const char* path, int player) {
    if (!gen_ok(player, 0)) return;
    gen_ensure(path);
    for (int b = 0; b < 12; ++b) {
        s_gen.key[player][b] = mui_genesis_binds_default_key(player, b);
        s_gen.pad[player][b] = {1, kGenDefaultPad[b], 0};
    }
    gen_write_player(path, player);
}

// Button names are shown as they are, and axis names get a sign for the direction. Longer text is
// cut to the 32 bytes of out.
void genesis_pad_label(int kind, int index, int direction, char out[32]) {
    if (kind == 1) {
        const char* n = psx_host_gamepad_button_name(index);
        std::snprintf(out, 32, "%s", n && *n ? n : "(unbound)");
    } else if (kind == 2) {
        const char* n = psx_host_gamepad_axis_name(index);
        std::snprintf(out, 32, "%s%c", n && *n ? n : "axis", direction < 0 ? '-' : '+');
    } else {
        std::snprintf(out, 32, "(unbound)");
    }
}

// ---- Game Boy --------------------------------------------------------------

void mui_gb_binds_init(const char* path) {
    s_gb = GbStore{};
    std::memcpy(s_gb.binds, kGbDefaults, sizeof kGbDefaults);
    std::string text;
    if (path && *path && read_file(path, &text) == 0) gb_load_text(text);
    // Needed after the load, since a file that lists some slots leaves defaults in the others, and
    // those may use the same keys. The result is in memory until the next write.
    gb_repair_duplicates();
    s_gb.loaded = true;
}

int32_t mui_gb_binds_get_slot(const char* path, int action, int slot) {
    if (!gb_ok(action, slot)) return 0;
    gb_ensure(path);
    return s_gb.binds[action][slot];
}

int32_t mui_gb_binds_get(const char* path, int action) { return mui_gb_binds_get_slot(path, action, 0); }

// Keeps each key in one slot: giving a key to one action takes it from any other. Code 0 empties
// the slot, and codes from 512 up are refused.
void mui_gb_binds_set_slot(const char* path, int action, int slot, int32_t code) {
    if (!gb_ok(action, slot) || code >= 512) return;
    gb_ensure(path);
    // The old slots are emptied before the new one is filled; the other way round, the loop would
    // also wipe the slot just set.
    if (code != 0)
        for (auto& row : s_gb.binds)
            for (int32_t& c : row)
                if (c == code) c = 0;
    s_gb.binds[action][slot] = code;
    gb_write_prefs(path);
}

void mui_gb_binds_set(const char* path, int action, int32_t code) { mui_gb_binds_set_slot(path, action, 0, code); }

int32_t mui_gb_binds_default(int action, int slot) { return gb_ok(action, slot) ? kGbDefaults[action][slot] : 0; }

// Resets all actions and both slots at once, as there is one set of keys and no player to choose.
void mui_gb_binds_reset(const char* path) {
    gb_ensure(path);
    std::memcpy(s_gb.binds, kGbDefaults, sizeof kGbDefaults);
    gb_write_prefs(path);
}
