// The SNES gamepad map and controller profiles in the SNES front end's
// config.ini, read once a change of the file and written one entry at a time.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "launcher_binds.h"
#include "launcher_ini_kv.h"
#include "mui_snes_binds.h"
#include "psx_host_open.h"

namespace {

// Keeps config.ini as trimmed lines in memory and serves two things from them: each player's
// button map in [GamepadMap] and each device's profile in [Controller.<guid>]. Reads start at
// config_lines, which loads the file again only when its path, presence, size or time has changed.
// Writes go one key at a time through launcher_ini_kv_write, and wrote must follow each so that
// the next read sees them. The shared state is s_cfg. Saving copies a player's map into the
// profile of their device, and applying copies it back.
constexpr PSXMorvekV4::HostFileKind kSnesConfigIni{"config.ini", 4u << 20};

// Listed in the order the tokens have in a config entry, which is not the UI's button order; go
// through kSnesUiToGamepadConfig before indexing with a UI button.
constexpr const char* kSnesDefaults[SNES_MAP_INPUTS] = {"DpadUp", "DpadDown", "DpadLeft", "DpadRight", "Back", "Start",
                                                        "B",      "A",        "Y",        "X",         "Lb",   "Rb"};
// Index is the UI button, value is its position in the config entry. UI button 4 is position 6,
// whose default is B, and UI button 10 is position 5, whose default is Start.
constexpr int kSnesUiToGamepadConfig[SNES_MAP_INPUTS] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};
// Indexed by the code of a kind 1 binding in snes_gamepad_set_button, so the order is part of the
// meaning: code 9 writes Lb and code 11 writes DpadUp.
constexpr const char* kButtonTokens[15] = {"A",  "B",  "X",  "Y",      "Back",     "Guide",    "Start",    "L3",
                                           "R3", "Lb", "Rb", "DpadUp", "DpadDown", "DpadLeft", "DpadRight"};

bool is_snes(const LauncherModel* m) {
    return m && m->system && m->system->id && std::strcmp(m->system->id, "snes") == 0;
}

// Folds ASCII letters only, so the result does not depend on the locale and other bytes must match
// exactly.
bool iequal(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] + 32) : a[i];
        const char y = b[i] >= 'A' && b[i] <= 'Z' ? char(b[i] + 32) : b[i];
        if (x != y) return false;
    }
    return true;
}

// The carriage return is dropped at the end only, which lets files with CRLF line ends parse like
// the rest. A blank string comes back empty.
std::string snes_trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
    return s.substr(a, b - a);
}

const char* config_path() { return launcher_config_path(); }

// config.ini as lines, kept while its size and time stay the same.
struct ConfigCache {
    std::string path;
    // Clearing valid forces a reload whatever the file's stamp says. exists is kept so that a
    // missing file is remembered too and is not tried again on each call.
    bool valid = false, exists = false;
    off_t size = 0;
    struct timespec mtime {};
    // Trimmed and never empty, so the parsers may look at line[0] without a check.
    std::vector<std::string> lines;
    // The [Controller.<guid>] entries by lower-case section, then by
    // lower-case name, in file order (repeated sections all count).
    std::unordered_map<std::string, std::vector<std::pair<std::string, std::string>>> profiles;
    // Counts the successful loads. It is carried over when the cache is rebuilt.
    unsigned reads = 0;
};
ConfigCache s_cfg;

std::string snes_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return s;
}

// Builds the profile table from the lines already loaded. Comments, lines without '=' and entries
// outside a controller section are left out.
void index_profiles() {
    // Points at the vector of the current section. Adding more sections to an unordered_map does
    // not move its elements, so the pointer stays good through the loop.
    std::vector<std::pair<std::string, std::string>>* open = nullptr;
    for (const std::string& line : s_cfg.lines) {
        if (line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            const std::string name =
                snes_lower(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            // The 11 is the length of "controller.". A section seen before gives the same vector
            // again, so its entries are added after the earlier ones; any other section closes the
            // current one.
            open = name.compare(0, 11, "controller.") == 0 ? &s_cfg.profiles[name] : nullptr;
            continue;
        }
        // Splits at the first '=', so a value may hold more of them.
        const size_t eq = line.find('=');
        if (!open || eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
        open->emplace_back(snes_lower(key), snes_trim(line.substr(eq + 1)));
    }
}

// Gives the current lines, after a stat on each call. The pointer is to s_cfg itself, so a later
// reload replaces what it shows; finish with it before calling anything that may read again.
const std::vector<std::string>* config_lines() {
    const char* path = config_path();
    struct stat st;
    const bool exists = stat(path, &st) == 0;
    if (s_cfg.valid && s_cfg.path == path && s_cfg.exists == exists &&
        (!exists || (st.st_size == s_cfg.size && st.st_mtim.tv_sec == s_cfg.mtime.tv_sec &&
                     st.st_mtim.tv_nsec == s_cfg.mtime.tv_nsec)))
        return &s_cfg.lines;
    // The new stamp is stored before the read. If the read fails, the lines stay empty and that
    // result is kept until the stamp changes or wrote is called.
    s_cfg =
        ConfigCache{path, true, exists, exists ? st.st_size : 0, exists ? st.st_mtim : timespec{}, {}, {}, s_cfg.reads};
    std::string text;
    if (exists && PSXMorvekV4::host_read_bounded(path, kSnesConfigIni, &text)) {
        ++s_cfg.reads;
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            // A last line without a newline ends at the end of the text; at then becomes size + 1
            // and the loop stops.
            if (end == std::string::npos) end = text.size();
            const std::string line = snes_trim(text.substr(at, end - at));
            at = end + 1;
            if (!line.empty()) s_cfg.lines.push_back(line);
        }
    }
    index_profiles();
    return &s_cfg.lines;
}

// Our own writes change the file within one clock tick too.
void wrote() { s_cfg.valid = false; }

// Counts players from 0: player 0 uses Controls, player 1 uses ControlsP2 and player 7 uses
// ControlsP8. Numbers out of range fall back to Controls.
std::string map_entry(int player) {
    return player >= 1 && player <= 7 ? "ControlsP" + std::to_string(player + 1) : std::string("Controls");
}

std::string header_name(const std::string& line) {
    const size_t close = line.find(']');
    return line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
}

// An unbound button adds an empty item and keeps its comma, because the reader knows buttons by
// position alone. The cut at 767 leaves room for the final zero in the 768-byte buffer that
// applying a profile uses.
std::string joined(const char (*tokens)[SNES_TOKEN]) {
    std::string v;
    for (int i = 0; i < SNES_MAP_INPUTS; ++i) v += std::string(i ? ", " : "") + tokens[i];
    return v.substr(0, 767);
}

std::string profile_section(const char* guid) { return std::string("Controller.") + guid; }

// The one way profile entries are written, so the cache is dropped after each of them. Several
// writes in a row cost one reload, at the next read.
void profile_set(const char* guid, const char* entry, const std::string& value) {
    launcher_ini_kv_write(config_path(), profile_section(guid).substr(0, 95).c_str(), entry, value.c_str());
    wrote();
}

// Takes a long so that a huge number from strtol is limited before it is narrowed to int: 250
// gives 100 and -5 gives 0.
int snes_clamp100(long v) { return v < 0 ? 0 : v > 100 ? 100 : int(v); }

// Runs in the same order as kSnesDefaults, and pairs by index with kSnesPadDefaults: index 4 is
// select with back, index 6 is a with b. This lets the UI mapping serve both layouts.
constexpr const char* kSnesPadKeyName[SNES_MAP_INPUTS] = {"up", "down", "left", "right", "select", "start",
                                                          "a",  "b",    "x",    "y",     "l",      "r"};
constexpr const char* kSnesPadDefaults[SNES_MAP_INPUTS] = {
    "dpup", "dpdown", "dpleft", "dpright", "back", "start", "b", "a", "y", "x", "leftshoulder", "rightshoulder"};

}  // namespace

const PadBindsSpec kSnesPadSpec = {kSnesPadKeyName,
                                   kSnesPadDefaults,
                                   SNES_MAP_INPUTS,
                                   4,
                                   10,
                                   0,
                                   "; SNES runner input mapping. A SNES button is active when any listed\n"
                                   "; source is pressed. Per-device overrides live in [mapping.<guid>],\n"
                                   "; keyed by SDL joystick GUID so each controller keeps its own layout.\n"
                                   "; [gamepads] lists previously used pads (guid = display name).\n"
                                   "\n",
                                   nullptr,
                                   0};

int snes_gamepad_config_position(int button) {
    return button >= 0 && button < SNES_MAP_INPUTS ? kSnesUiToGamepadConfig[button] : -1;
}

// Fills tokens in config order. The defaults go in first, so positions that a short entry does not
// reach keep them, as does the whole list when the player has no entry.
void snes_gamepad_read_config_order(int player, char (*tokens)[SNES_TOKEN]) {
    for (int i = 0; i < SNES_MAP_INPUTS; ++i) std::snprintf(tokens[i], SNES_TOKEN, "%s", kSnesDefaults[i]);
    const std::string entry = map_entry(player);
    bool in_map = false;
    for (const std::string& line : *config_lines()) {
        if (line[0] == '#') continue;
        if (line[0] == '[') {
            const std::string name = header_name(line);
            in_map = name.size() == 10 && iequal(name, "GamepadMap");
            continue;
        }
        const size_t eq = line.find('=');
        if (!in_map || eq == std::string::npos || !iequal(snes_trim(line.substr(0, eq)), entry)) continue;
        std::string value = line.substr(eq + 1);
        // A '#' after the list starts a comment; without one, find gives npos and the whole value
        // is kept.
        value = value.substr(0, value.find('#'));
        size_t at = 0;
        // The test is <= so that an empty last item counts. With the last button unbound, the
        // trimmed line ends in a comma and at equals the size; with < that button would come back
        // as its default, Rb.
        for (int pos = 0; pos < SNES_MAP_INPUTS && at <= value.size(); ++pos) {
            size_t comma = value.find(',', at);
            if (comma == std::string::npos) comma = value.size();
            std::snprintf(tokens[pos], SNES_TOKEN, "%s", snes_trim(value.substr(at, comma - at)).substr(0, 47).c_str());
            at = comma + 1;
        }
        return;  // the first entry only
    }
}

// Expects tokens in config order and replaces the player's whole entry.
void snes_gamepad_write_config_order(int player, const char (*tokens)[SNES_TOKEN]) {
    launcher_ini_kv_write(config_path(), "GamepadMap", map_entry(player).c_str(), joined(tokens).c_str());
    wrote();
}

// Changes the file only. The labels in the model stay as they were until snes_gamepad_display
// runs.
void snes_gamepad_reset_player(int player) {
    char tokens[SNES_MAP_INPUTS][SNES_TOKEN];
    for (int i = 0; i < SNES_MAP_INPUTS; ++i) std::snprintf(tokens[i], SNES_TOKEN, "%s", kSnesDefaults[i]);
    snes_gamepad_write_config_order(player, tokens);
}

// Binds one UI button for a player counted from 0. Kind 0 unbinds, kind 1 is a button, and kind 2
// is an axis, where only 4 and 5 in the positive direction count, as L2 and R2. Anything else
// returns before the file is touched.
void snes_gamepad_set_button(LauncherModel* model, int player, int button, int kind, int code, int direction) {
    if (!model || player < 0 || player > 7 || button < 0 || button >= SNES_MAP_INPUTS) return;
    const char* token = nullptr;
    // The empty string means unbind, while a null token means the input was not usable; the test
    // below depends on the difference.
    if (kind == 0) token = "";
    else if (kind == 1 && code >= 0 && code < 15) token = kButtonTokens[code];
    else if (kind == 2 && direction >= 0 && (code == 4 || code == 5)) token = code == 4 ? "L2" : "R2";
    if (!token) return;
    char tokens[SNES_MAP_INPUTS][SNES_TOKEN];
    // The entry holds all the buttons in one line, so the others are read first and written back
    // unchanged.
    snes_gamepad_read_config_order(player, tokens);
    std::snprintf(tokens[kSnesUiToGamepadConfig[button]], SNES_TOKEN, "%s", token);
    snes_gamepad_write_config_order(player, tokens);
    if (*token) snes_gamepad_label(token, model->pad_cell[player][button]);
    else std::snprintf(model->pad_cell[player][button], LAUNCHER_CELL, "(unbound)");
}

// Turns a token into display text, ignoring case: Rb and R1 both show as R1. Tokens not in the
// table, such as A, are copied as they are, and null gives an empty string. out must hold 32
// bytes.
void snes_gamepad_label(const char* token, char out[32]) {
    static const struct {
        const char* token;
        const char* label;
    } kLabels[] = {{"L1", "L1"},
                   {"Lb", "L1"},
                   {"R1", "R1"},
                   {"Rb", "R1"},
                   {"L2", "L2"},
                   {"R2", "R2"},
                   {"L3", "L3"},
                   {"R3", "R3"},
                   {"Back", "Back"},
                   {"Guide", "Guide"},
                   {"Start", "Start"},
                   {"DpadUp", "D-Pad Up"},
                   {"DpadDown", "D-Pad Down"},
                   {"DpadLeft", "D-Pad Left"},
                   {"DpadRight", "D-Pad Right"}};
    const std::string t = token ? token : "";
    for (const auto& l : kLabels)
        if (iequal(t, l.token)) {
            std::snprintf(out, 32, "%s", l.label);
            return;
        }
    std::snprintf(out, 32, "%s", t.c_str());
}

namespace {

// A profile entry from the file as last read (no look at the file itself).
int profile_lookup(const char* guid, const char* entry, char* out, size_t out_size) {
    // Cleared first, so a miss leaves an empty string. out may be null when only the answer
    // matters.
    if (out && out_size) out[0] = '\0';
    if (!guid || !*guid || !entry) return 0;
    const auto it = s_cfg.profiles.find(snes_lower(profile_section(guid)));
    if (it == s_cfg.profiles.end()) return 0;
    const std::string want = snes_lower(entry);
    // The first entry with the name decides, even when a repeated one follows. An empty value
    // reports 0, just like a missing one, and a value too long for out is cut but still reports 1.
    for (const auto& [name, value] : it->second) {
        if (name != want) continue;
        if (out && out_size) std::snprintf(out, out_size, "%s", value.c_str());
        return value.empty() ? 0 : 1;
    }
    return 0;
}

}  // namespace

// Brings the cache up to date before the lookup, which by itself would answer from old lines.
int snes_profile_get(const char* guid, const char* entry, char* out, size_t out_size) {
    config_lines();
    return profile_lookup(guid, entry, out, out_size);
}

void snes_gamepad_display(LauncherModel* m, int player) {
    if (!m || player < 0 || player > 7) return;
    char tokens[SNES_MAP_INPUTS][SNES_TOKEN];
    snes_gamepad_read_config_order(player, tokens);
    for (int b = 0; b < SNES_MAP_INPUTS; ++b) {
        const char* t = tokens[kSnesUiToGamepadConfig[b]];
        if (*t) snes_gamepad_label(t, m->pad_cell[player][b]);
        else std::snprintf(m->pad_cell[player][b], LAUNCHER_CELL, "(unbound)");
    }
}

unsigned snes_config_reads(void) { return s_cfg.reads; }

int mui_snes_pad_binds_index_from_ui(int button) { return snes_gamepad_config_position(button); }

// Translates a gamepad map token to a source name as used in kSnesPadDefaults: Lb and L1 both give
// leftshoulder. Null means there is no translation. The results are string literals, so they stay
// valid and must not be freed.
const char* mui_snes_pad_binds_legacy_token(const char* token) {
    if (!token || !*token || std::strlen(token) > 23) return nullptr;
    static const struct {
        const char* token;
        const char* source;
    } kLegacyToken[] = {{"dpadup", "dpup"},
                        {"dpaddown", "dpdown"},
                        {"dpadleft", "dpleft"},
                        {"dpadright", "dpright"},
                        {"a", "a"},
                        {"b", "b"},
                        {"x", "x"},
                        {"y", "y"},
                        {"back", "back"},
                        {"start", "start"},
                        {"guide", "guide"},
                        {"l1", "leftshoulder"},
                        {"lb", "leftshoulder"},
                        {"r1", "rightshoulder"},
                        {"rb", "rightshoulder"},
                        {"l2", "lefttrigger"},
                        {"r2", "righttrigger"},
                        {"l3", "leftstick"},
                        {"r3", "rightstick"}};
    std::string l = token;
    for (char& c : l)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    for (const auto& e : kLegacyToken)
        if (l == e.token) return e.source;
    return nullptr;
}

// ---- Controller profiles ---------------------------------------------------

namespace {

// Counts players from 1, unlike the map functions above, so callers pass player - 1 to those. Null
// also covers another system and a player with no device GUID, which has no profile section to
// use.
LauncherPlayer* snes_player(LauncherModel* m, int player) {
    if (!is_snes(m) || player < 1 || player > LAUNCHER_MAX_PLAYERS) return nullptr;
    LauncherPlayer* p = &m->players[player - 1];
    return p->source_guid[0] ? p : nullptr;
}

void snes_set_name(LauncherPlayer* p, const char* name) {
    std::snprintf(p->source_name, sizeof p->source_name, "%s", name);
}

}  // namespace

// Copies the player's map as it stands in the file, not the labels in the model. An empty name is
// skipped so that it does not blank one saved earlier.
void launcher_binds_save_snes_gamepad(LauncherModel* model, int player) {
    LauncherPlayer* p = snes_player(model, player);
    if (!p) return;
    char tokens[SNES_MAP_INPUTS][SNES_TOKEN];
    snes_gamepad_read_config_order(player - 1, tokens);
    profile_set(p->source_guid, "Controls", joined(tokens));
    profile_set(p->source_guid, "Deadzone", std::to_string(snes_clamp100(p->deadzone)));
    if (p->source_name[0]) profile_set(p->source_guid, "Name", p->source_name);
}

void launcher_binds_rename_snes_gamepad(LauncherModel* model, int player, const char* name) {
    LauncherPlayer* p = snes_player(model, player);
    if (!p || !name || !*name) return;
    profile_set(p->source_guid, "Name", name);
    profile_set(p->source_guid, "NameCustom", "1");
    snes_set_name(p, name);
}

// Empty values read back as absent, so the profile no longer counts as existing; NameCustom is not
// part of that test. The player's own map and the model are left alone.
void launcher_binds_delete_snes_gamepad(LauncherModel* model, int player) {
    LauncherPlayer* p = snes_player(model, player);
    if (!p) return;
    profile_set(p->source_guid, "Controls", "");
    profile_set(p->source_guid, "Name", "");
    profile_set(p->source_guid, "NameCustom", "0");
    profile_set(p->source_guid, "Deadzone", "");
}

void launcher_binds_apply_snes_pad_profile(LauncherModel* model, int player) {
    LauncherPlayer* p = snes_player(model, player);
    if (!p) return;
    char controls[768], deadzone[64], name[64];
    // Without saved controls the player's present map stays. The deadzone does not: it goes to 10
    // when none is saved.
    if (snes_profile_get(p->source_guid, "Controls", controls, sizeof controls)) {
        launcher_ini_kv_write(config_path(), "GamepadMap", map_entry(player - 1).c_str(), controls);
        wrote();
    }
    p->deadzone = snes_profile_get(p->source_guid, "Deadzone", deadzone, sizeof deadzone)
                      ? snes_clamp100(std::strtol(deadzone, nullptr, 10))
                      : 10;
    if (snes_profile_get(p->source_guid, "Name", name, sizeof name)) snes_set_name(p, name);
    // Comes last, once the map, deadzone and name have their new values.
    reload_player_display(model, player);
}

int launcher_binds_snes_profile_exists(const LauncherModel* model, int player) {
    if (!is_snes(model) || player < 1 || player > LAUNCHER_MAX_PLAYERS) return 0;
    const char* guid = model->players[player - 1].source_guid;
    // May be too short for a full controls list, which does no harm as only the return value is
    // used.
    char buf[64];
    return guid[0] && (snes_profile_get(guid, "Controls", buf, sizeof buf) ||
                       snes_profile_get(guid, "Name", buf, sizeof buf))
               ? 1
               : 0;
}

// Matches the connected pads to the players in two passes, then sets the names. The first pass
// settles who still holds which pad, so that a player without one cannot take a pad that a later
// player is using.
void launcher_binds_hydrate_snes_pad_names(LauncherModel* model, const LauncherPadSnapshot* pads, int pad_count) {
    if (!is_snes(model)) return;
    if (!pads || pad_count < 0) pad_count = 0;
    if (pad_count > LAUNCHER_MAX_POLLED_PADS) pad_count = LAUNCHER_MAX_POLLED_PADS;
    const int n = model->player_count < 0 ? 0 : model->player_count > 8 ? 8 : model->player_count;
    // Marks pads already given out, so that two players with the same GUID get different pads.
    bool taken[LAUNCHER_MAX_POLLED_PADS] = {};
    int pad_of[LAUNCHER_MAX_PLAYERS];
    for (int& k : pad_of) k = -1;
    for (int i = 0; i < n; ++i) {  // keep what players hold
        LauncherPlayer& p = model->players[i];
        // The plus-one field is 0 for no pad, which keeps that apart from instance 0.
        if (p.source_kind != LAUNCHER_SOURCE_GAMEPAD || !p.source_instance_plus1 || !p.source_guid[0]) continue;
        for (int k = 0; k < pad_count && pad_of[i] < 0; ++k)
            if (pads[k].instance + 1 == p.source_instance_plus1 && std::strcmp(pads[k].guid, p.source_guid) == 0 &&
                !taken[k]) {
                pad_of[i] = k;
                taken[k] = true;
            }
        // The pad is gone, but the GUID stays so that the next pass can find it again. A pad that
        // was instance 3 and returns as 5 fails here, then matches by GUID and gets 5 and 6.
        if (pad_of[i] < 0) p.source_instance = p.source_instance_plus1 = 0;
    }
    for (int i = 0; i < n; ++i) {  // fill the gaps
        LauncherPlayer& p = model->players[i];
        if (p.source_kind != LAUNCHER_SOURCE_GAMEPAD || pad_of[i] >= 0) continue;
        for (int k = 0; k < pad_count; ++k) {
            // A player with a GUID waits for that same device; one without takes the first free
            // pad that has a GUID.
            if (taken[k] || !pads[k].guid[0] || (p.source_guid[0] && std::strcmp(pads[k].guid, p.source_guid) != 0))
                continue;
            taken[k] = true;
            pad_of[i] = k;
            // A returning device needs only its new instance numbers, so its map is not written
            // again.
            if (p.source_guid[0]) {
                p.source_instance = pads[k].instance;
                p.source_instance_plus1 = pads[k].instance + 1;
            } else {
                launcher_model_set_source(model, i, LAUNCHER_SOURCE_GAMEPAD, pads[k].instance, pads[k].name,
                                          pads[k].guid);
                // Needs the source set first: the profile is found by the player's GUID, and the
                // call returns at once while that is empty.
                launcher_binds_apply_snes_pad_profile(model, i + 1);
            }
            break;
        }
    }
    // Needed even if the file was read above, since applying a profile may have written to it, and
    // profile_lookup does not check.
    config_lines();  // one look at the file for every player's name
    for (int i = 0; i < n; ++i) {  // names
        LauncherPlayer& p = model->players[i];
        if (p.source_kind != LAUNCHER_SOURCE_GAMEPAD || !p.source_guid[0]) continue;
        char name[64];
        // A saved name wins over the one the pad reports. With neither, the player keeps the
        // present name.
        if (profile_lookup(p.source_guid, "Name", name, sizeof name)) snes_set_name(&p, name);
        else if (pad_of[i] >= 0) snes_set_name(&p, pads[pad_of[i]].name);
    }
}
