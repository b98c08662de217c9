// The front's dispatch by console id: loading, the display cells, keys,
// resets and the keyboard adapters.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher_binds.h"
#include "launcher_hotkeys.h"
#include "morvekui_keybinds.h"
#include "mui_console_binds.h"
#include "mui_n64_binds.h"
#include "mui_snes_binds.h"
#include "mui_pad_binds.h"
#include "mui_psx_binds.h"

namespace {

// The generic file's buttons (a b x y l r start select up down left right)
// behind each display row of a generic console.
constexpr int kKbIndexSnes[12] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};
// The same order without the generic file's y (index 3): up, down, left, right, a, b, x, l, r,
// start, select. Row 7, for example, gives 4, which is l.
constexpr int k3doKbIndex[11] = {8, 9, 10, 11, 0, 1, 2, 4, 5, 6, 7};
// Both x and y (2 and 3) are left out here, so row 6 gives 4, the l button, and start and select
// land on rows 8 and 9.
constexpr int kGbaKbIndex[10] = {8, 9, 10, 11, 0, 1, 4, 5, 6, 7};

const char* system_id(const LauncherModel* m) { return m && m->system ? m->system->id : nullptr; }

// An exact, case-sensitive match. Without a model, system or id the answer is false, so callers
// can pass a null model and read its fields once a match has succeeded.
bool is(const LauncherModel* m, const char* id) {
    const char* s = system_id(m);
    return s && std::strcmp(s, id) == 0;
}

// Both ids share the PS1 key and pad stores, so a branch taken on this test covers ps2 as well.
bool is_ps1(const LauncherModel* m) { return is(m, "psx") || is(m, "ps2"); }

bool is_gb(const LauncherModel* m) { return is(m, "gb") || is(m, "gbc"); }

// Consoles whose stores this library does not carry (none now): the front
// would leave them alone rather than send them to the generic file.
bool own_store_missing(const LauncherModel*) { return false; }

// A row table and its length travel together; a row must be checked against count before it is
// used to read index. The tables are constants, so kb_adapter can keep the pointer in the adapter
// it returns.
struct GenericRows {
    const int* index;
    int count;
};

// Ids not named here fall through to the twelve SNES rows. A generic console with another button
// set needs its own table and a line here, or its rows point at the wrong buttons of the file.
GenericRows generic_rows(const LauncherModel* m) {
    if (is(m, "3do")) return {k3doKbIndex, 11};
    if (is(m, "gba")) return {kGbaKbIndex, 10};
    return {kKbIndexSnes, 12};
}

// The stores share one path helper and differ in the file name handed to it, so a branch for one
// console has to use that console's own path function.
const char* keybinds_path() { return launcher_keybinds_path_or("keybinds.ini"); }
const char* genesis_path() { return launcher_keybinds_path_or("settings.ini"); }
const char* gb_path() { return launcher_keybinds_path_or("runtime_prefs.ini"); }
const char* n64_path() { return launcher_keybinds_path_or("input.cfg"); }
// The path is built again on each call in one static buffer, so the result must not be freed and
// the next call writes over it.
const char* n64_pad_file() {
    static char s_file[1024];
    mui_n64_pad_binds_path(n64_path(), s_file, sizeof s_file);
    return s_file;
}

// Compares byte by byte without regard to case. The casts to unsigned char are needed because
// tolower is undefined for negative values other than EOF.
bool ascii_iequal(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    // The loop stops at the first end of either string; the two are equal only if both ended
    // there, so a mere prefix does not match.
    return *a == *b;
}

// Slot 0 of each button goes to key_cell and slot 1 to key2_cell. The player is 1-based and not
// checked here, so callers check the range first.
void refresh_ps1_keys(LauncherModel* m, int player) {
    const char* path = keybinds_path();
    for (int b = 0; b < LAUNCHER_MAX_BUTTONS; ++b) {
        launcher_key_code_display(mui_psx_binds_get_slot(path, player - 1, b, 0), m->key_cell[player - 1][b]);
        launcher_key_code_display(mui_psx_binds_get_slot(path, player - 1, b, 1), m->key2_cell[player - 1][b]);
    }
}

// The generic adapter's slots: players are 0-based, the file's 1-based.
int32_t kbk_get(const KbAdapter* a, const char*, int player, int button, int) {
    // The adapter's button is a display row, and key_index turns it into the generic file's
    // button. For a GBA row 6 that is button 4. A row outside the adapter reads as 0, no key.
    return button >= 0 && button < a->buttons ? morvekui_keybinds_get_button(player + 1, a->key_index[button]) : 0;
}
int32_t kbk_def(const KbAdapter* a, int player, int button, int) {
    return button >= 0 && button < a->buttons ? morvekui_keybinds_default_button(player + 1, a->key_index[button]) : 0;
}
// The row holds one code per button, as the generic adapter has a single slot. The setters are
// followed by one save after the loop, so the new row is stored in one go.
void kbk_apply(const KbAdapter* a, const char*, int player, const int32_t* row) {
    for (int b = 0; b < a->buttons; ++b) morvekui_keybinds_set_button(player + 1, a->key_index[b], row[b]);
    morvekui_keybinds_save();
}

// The other consoles' adapter slots, over their own stores.
constexpr const char* kbNesIds[8] = {"up", "down", "left", "right", "a", "b", "start", "select"};
// Button numbers pass to the Genesis store unchanged, so this order has to stay that of the
// store's own key names.
constexpr const char* kbGenIds[12] = {"up", "down", "left", "right", "a", "b", "c", "start", "x", "y", "z", "mode"};

int32_t kbn_get(const KbAdapter*, const char* path, int player, int button, int) {
    return mui_nes_binds_get(path, player, button);
}
int32_t kbn_def(const KbAdapter*, int player, int button, int) { return mui_nes_binds_default(player, button); }
// There is no save step here: mui_nes_binds_set writes each entry to the file as it is set.
void kbn_apply(const KbAdapter* a, const char* path, int player, const int32_t* row) {
    for (int b = 0; b < a->buttons; ++b) mui_nes_binds_set(path, player, b, row[b]);
}
int32_t kbg_get(const KbAdapter*, const char* path, int player, int button, int) {
    return mui_genesis_binds_get_key(path, player, button);
}
int32_t kbg_def(const KbAdapter*, int player, int button, int) { return mui_genesis_binds_default_key(player, button); }
// Each set rewrites the player's section of the file, so a full row costs twelve rewrites.
void kbg_apply(const KbAdapter* a, const char* path, int player, const int32_t* row) {
    for (int b = 0; b < a->buttons; ++b) mui_genesis_binds_set_key(path, player, b, row[b]);
}
// The player is ignored, since the Game Boy store keeps one set of keys with two slots per action.
int32_t kbb_get(const KbAdapter*, const char* path, int, int button, int slot) {
    return mui_gb_binds_get_slot(path, button, slot);
}
int32_t kbb_def(const KbAdapter*, int, int button, int slot) { return mui_gb_binds_default(button, slot); }
// A row holds two codes per button, at b * 2 + s: button 3, slot 1 is row[7]. Emptying the slots
// first leaves those with no key in the row unbound. In the second pass a code listed twice ends
// up in the later slot, because the store takes a key out of its other slots when it sets one.
void kbb_apply(const KbAdapter* a, const char* path, int, const int32_t* row) {
    for (int b = 0; b < a->buttons; ++b)
        for (int s = 0; s < 2; ++s) mui_gb_binds_set_slot(path, b, s, 0);
    for (int b = 0; b < a->buttons; ++b)
        for (int s = 0; s < 2; ++s)
            if (row[b * 2 + s] > 0) mui_gb_binds_set_slot(path, b, s, row[b * 2 + s]);
}

// The N64 row reads and writes the keyboard device only.
int32_t kb6_field(int kind, int value) { return kind == MUI_N64_KEY && value >= 0 ? value : 0; }
int32_t kb6_get(const KbAdapter*, const char* path, int, int button, int slot) {
    // Starting the value at -1 makes kb6_field return 0 if the call leaves it alone.
    int kind = 0, value = -1;
    mui_n64_binds_get(path, 0, button, slot, &kind, &value);
    return kb6_field(kind, value);
}
int32_t kb6_def(const KbAdapter*, int, int button, int slot) {
    int kind = 0, value = -1;
    mui_n64_binds_default(0, button, slot, &kind, &value);
    return kb6_field(kind, value);
}
void kb6_apply(const KbAdapter* a, const char* path, int, const int32_t* row) {
    for (int b = 0; b < a->buttons; ++b)
        for (int s = 0; s < 2; ++s) {
            // The adapter's "no key" is 0 while the N64 store's is kind MUI_N64_NONE with -1, so
            // the two are translated here, as kb6_field does the other way.
            const int32_t code = row[b * 2 + s];
            mui_n64_binds_set(path, 0, b, s, code > 0 ? MUI_N64_KEY : MUI_N64_NONE, code > 0 ? code : -1);
        }
}

// These tables are filled by position: after the three null pointers come players, buttons and
// slots, then the labels and the three functions. A field added in the middle of KbAdapter would
// shift them all.
const KbAdapter kKbNes = {"nes",   nullptr, nullptr,   nullptr, 4,       8,       1,       kbNesIds,
                          kbn_get, kbn_def, kbn_apply, nullptr, nullptr, nullptr, nullptr, nullptr};
const KbAdapter kKbGenesis = {"genesis", nullptr, nullptr,   nullptr, 2,       12,      1,       kbGenIds,
                              kbg_get,   kbg_def, kbg_apply, nullptr, nullptr, nullptr, nullptr, nullptr};
// The Game Boy has the same eight buttons in the same order as the NES, so it borrows the NES
// labels. The gbc table differs from this one in its id alone.
const KbAdapter kKbGb = {"gb",    nullptr, nullptr,   nullptr, 1,       8,       2,       kbNesIds,
                         kbb_get, kbb_def, kbb_apply, nullptr, nullptr, nullptr, nullptr, nullptr};
const KbAdapter kKbGbc = {"gbc",   nullptr, nullptr,   nullptr, 1,       8,       2,       kbNesIds,
                          kbb_get, kbb_def, kbb_apply, nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace

// Ids shorter than eight characters are shown whole and longer ones by their last eight: "abc"
// gives "Controller abc", "0123456789" gives "Controller …23456789". An empty or null id gives
// plain "Controller". At most 64 bytes are written, terminator included.
void launcher_pad_fallback_name(const char* id, char* out, size_t size) {
    if (!out || size == 0) return;
    const std::string s = id ? id : "";
    std::string name = s.empty()      ? "Controller"
                       : s.size() < 8 ? "Controller " + s
                                      : "Controller \u2026" + s.substr(s.size() - 8);
    std::snprintf(out, size < 64 ? size : 64, "%s", name.c_str());
}

// Paths are recorded first, because the path functions used below depend on them. Then the
// console's store is read, and the display cells are filled from it last.
void launcher_binds_load(LauncherModel* model, const char* config_path, const char* keybinds_path_in) {
    if (!model) return;
    g_launcher_config_path = config_path;
    g_launcher_keybinds_path = keybinds_path_in;
    const char* id = system_id(model);
    // A Saturn with host binds or without player tabs stops here: no store is opened and no cell
    // is refreshed.
    if (id && (ascii_iequal(id, "saturn") || ascii_iequal(id, "sega saturn")) &&
        (model->host_binds || model->no_player_tabs))
        return;
    if (is_ps1(model)) {
        mui_psx_binds_init(keybinds_path());
        mui_psx_pad_binds_init(launcher_input_ini_path());
        launcher_binds_hydrate_psx_pad_names(model);
    } else if (is(model, "nes")) {
        // With host binds the two zapper flags come from the settings, where a negative value
        // means off, and the NES key file is not opened.
        if (model->host_binds) {
            model->nes_zapper_mouse = model->nes_zapper_settings[0] >= 0;
            model->nes_zapper_crosshair = model->nes_zapper_settings[1] >= 0;
        } else {
            mui_nes_binds_init(keybinds_path());
            int mouse = 1, crosshair = 1;
            mui_nes_zapper_get(keybinds_path(), &mouse, &crosshair);
            model->nes_zapper_mouse = uint8_t(mouse);
            model->nes_zapper_crosshair = uint8_t(crosshair);
        }
    } else if (is(model, "genesis")) {
        mui_genesis_binds_init(genesis_path());
    } else if (is_gb(model)) {
        mui_gb_binds_init(gb_path());
    } else if (is(model, "n64")) {
        mui_n64_binds_init(n64_path());
        mui_n64_pad_binds_init(n64_pad_file());
    } else if (!own_store_missing(model)) {
        morvekui_keybinds_init_path(keybinds_path_in);
    }
    // These read back from the stores, so they have to follow the init calls above; before them
    // the cells would show old or default keys.
    launcher_binds_refresh(model);
    launcher_binds_refresh_camera(model);
    launcher_binds_load_keymap(model);
}

void launcher_binds_refresh(LauncherModel* model) {
    for (int p = 1; p <= LAUNCHER_MAX_PLAYERS; ++p) reload_player_display(model, p);
}

// Fills one player's cells from the console's store. Players are 1-based here and in the generic
// file, while the cells and the other stores count from 0, hence i.
void reload_player_display(LauncherModel* model, int player) {
    if (!model || player < 1 || player > LAUNCHER_MAX_PLAYERS || own_store_missing(model)) return;
    const int i = player - 1;
    if (is_ps1(model)) {
        refresh_ps1_keys(model, player);
        for (int b = 0; b < LAUNCHER_MAX_BUTTONS; ++b)
            mui_psx_pad_binds_label(launcher_input_ini_path(), model->players[i].source_guid, b, model->pad_cell[i][b],
                                    LAUNCHER_CELL);
        return;
    }
    if (is(model, "nes")) {
        if (model->host_binds) return;
        for (int b = 0; b < 8; ++b)
            launcher_key_code_display(mui_nes_binds_get(keybinds_path(), i, b), model->key_cell[i][b]);
        return;
    }
    if (is(model, "genesis")) {
        // The store knows six players; for a higher one it answers with key 0 and pad kind 0, and
        // the pad cell then reads "(unbound)".
        for (int b = 0; b < 12; ++b) {
            launcher_key_code_display(mui_genesis_binds_get_key(genesis_path(), i, b), model->key_cell[i][b]);
            int kind = 0, index = 0, direction = 0;
            mui_genesis_binds_get_pad(genesis_path(), i, b, &kind, &index, &direction);
            genesis_pad_label(kind, index, direction, model->pad_cell[i][b]);
        }
        return;
    }
    if (is(model, "n64")) {
        // The key cells come from device 0, slot 0, whatever the player, so all players show the
        // same keyboard map. The pad cells do differ, as they are looked up by each player's own
        // controller id.
        for (int in = 0; in < MUI_N64_INPUTS; ++in) {
            int kind = 0, value = -1;
            mui_n64_binds_get(n64_path(), 0, in, 0, &kind, &value);
            mui_n64_binds_label(kind, value, model->key_cell[i][in], LAUNCHER_CELL);
            mui_n64_pad_binds_source(n64_pad_file(), model->players[i].source_guid, in, model->pad_cell[i][in],
                                     LAUNCHER_CELL);
        }
        return;
    }
    if (is_gb(model)) {
        if (player != 1) return;
        for (int b = 0; b < 8; ++b) {
            launcher_key_code_display(mui_gb_binds_get_slot(gb_path(), b, 0), model->key_cell[0][b]);
            launcher_key_code_display(mui_gb_binds_get_slot(gb_path(), b, 1), model->key2_cell[0][b]);
        }
        return;
    }
    const GenericRows rows = generic_rows(model);
    for (int r = 0; r < rows.count; ++r)
        launcher_key_code_display(morvekui_keybinds_get_button(player, rows.index[r]), model->key_cell[i][r]);
    if (is(model, "snes")) snes_gamepad_display(model, i);
    if (is(model, "gba") && player == 1)
        for (int r = 0; r < 10; ++r) {
            // The pad spec numbers the second binding of a row ten after the first: row 3 is shown
            // from entry 3 in pad_cell and from entry 13 in pad2_cell.
            const char* guid = model->players[0].source_guid;
            mui_pad_binds_label(&kMuiGbaPadSpec, launcher_input_ini_path(), guid, r, model->pad_cell[0][r],
                                LAUNCHER_CELL);
            mui_pad_binds_label(&kMuiGbaPadSpec, launcher_input_ini_path(), guid, r + 10, model->pad2_cell[0][r],
                                LAUNCHER_CELL);
        }
}

void launcher_binds_refresh_camera(LauncherModel* model) {
    if (!is(model, "nes") || model->host_binds) return;
    for (int c = 0; c < LAUNCHER_NES_CAMERA_KEYS; ++c)
        launcher_key_code_display(mui_nes_camera_bind_get(keybinds_path(), c), model->nes_camera_cell[c]);
}

void launcher_binds_set_zapper(int mouse, int crosshair) { mui_nes_zapper_set(keybinds_path(), mouse, crosshair); }

// One cell is enough to update, since the camera store does not take the key away from other
// controls.
void launcher_binds_set_camera(LauncherModel* model, int control, int32_t code) {
    if (!is(model, "nes") || model->host_binds || control < 0 || control >= LAUNCHER_NES_CAMERA_KEYS) return;
    mui_nes_camera_bind_set(keybinds_path(), control, code);
    launcher_key_code_display(code, model->nes_camera_cell[control]);
}

void launcher_binds_reset_camera(LauncherModel* model) {
    if (!is(model, "nes") || model->host_binds) return;
    mui_nes_camera_bind_reset(keybinds_path());
    launcher_binds_refresh_camera(model);
}

// Gives connected PS1 pads a readable name. A real name is kept; an empty one or the bare
// "Gamepad" is replaced by the name stored for that id and, if that is no better, by the fallback
// made from the id.
void launcher_binds_hydrate_psx_pad_names(LauncherModel* model) {
    if (!is_ps1(model)) return;
    for (LauncherPlayer& p : model->players) {
        if (p.source_kind != LAUNCHER_SOURCE_GAMEPAD || !p.source_guid[0]) continue;
        if (p.source_name[0] && std::strcmp(p.source_name, "Gamepad") != 0) continue;
        char stored[64];
        mui_psx_pad_binds_name(launcher_input_ini_path(), p.source_guid, stored, sizeof stored);
        if (stored[0] && std::strcmp(stored, "Gamepad") != 0)
            std::snprintf(p.source_name, sizeof p.source_name, "%s", stored);
        else launcher_pad_fallback_name(p.source_guid, p.source_name, sizeof p.source_name);
    }
}

void launcher_binds_save_psx_keyboard(LauncherModel* model, int player) {
    if (!is_ps1(model) || player < 1 || player > LAUNCHER_MAX_PLAYERS) return;
    mui_psx_binds_save(keybinds_path());
    reload_player_display(model, player);
}

void launcher_binds_set_button(LauncherModel* model, int player, int button, int32_t code) {
    if (!model) return;
    // PS1 and Game Boy keys have two slots; a call that names none means the first.
    if (is_ps1(model) || is_gb(model)) return launcher_binds_set_button_slot(model, player, button, 0, code);
    if (own_store_missing(model) || player < 1 || player > LAUNCHER_MAX_PLAYERS) return;
    if (is(model, "n64")) {
        if (button < 0 || button >= MUI_N64_INPUTS) return;
        mui_n64_binds_set(n64_path(), 0, button, 0, MUI_N64_KEY, code);
        launcher_binds_refresh(model);  // one keyboard map for every player
        return;
    }
    if (is(model, "nes") || is(model, "genesis")) {
        const bool nes = is(model, "nes");
        if (button < 0 || button >= (nes ? 8 : 12) || (!nes && player > 6)) return;
        if (nes) mui_nes_binds_set(keybinds_path(), player - 1, button, code);
        else mui_genesis_binds_set_key(genesis_path(), player - 1, button, code);
        // The cell is set straight from the code, as setting a key in these two stores leaves the
        // other buttons as they were.
        launcher_key_code_display(code, model->key_cell[player - 1][button]);
        return;
    }
    const GenericRows rows = generic_rows(model);
    if (button < 0 || button >= rows.count) return;
    morvekui_keybinds_set_button(player, rows.index[button], code);
    morvekui_keybinds_save();
    launcher_key_code_display(code, model->key_cell[player - 1][button]);
}

void launcher_binds_set_button_slot(LauncherModel* model, int player, int button, int slot, int32_t code) {
    if (is_gb(model)) {
        if (player != 1 || button < 0 || button > 7 || slot < 0 || slot > 1) return;
        mui_gb_binds_set_slot(gb_path(), button, slot, code);
        reload_player_display(model, 1);  // the key left every other slot
        return;
    }
    if (!is_ps1(model) || player < 1 || player > LAUNCHER_MAX_PLAYERS || button < 0 || button >= LAUNCHER_MAX_BUTTONS ||
        slot < 0 || slot > 1)
        return;
    mui_psx_binds_set_slot(keybinds_path(), player - 1, button, slot, code);
    refresh_ps1_keys(model, player);  // the store may have cleared the other slot
}

void launcher_binds_set_field(LauncherModel* model, int player, int input, int slot, int kind, int value) {
    if (!is(model, "n64") || player < 1 || player > LAUNCHER_MAX_PLAYERS || input < 0 || input >= MUI_N64_INPUTS)
        return;
    // Device 1 is taken for a non-keyboard kind when the player uses a gamepad. A key goes to
    // device 0 even then.
    const bool pad = kind != MUI_N64_KEY && model->players[player - 1].source_kind == LAUNCHER_SOURCE_GAMEPAD;
    mui_n64_binds_set(n64_path(), pad ? 1 : 0, input, slot, kind, value);
    launcher_binds_refresh(model);
}

// What is reset depends on the player's source. A PS1 player with a controller id has that pad
// reset and otherwise the keys; N64 and GBA look at the source kind; Genesis resets keys and pad
// together. Branches that touch data shared by all players refresh everyone and return early.
void launcher_binds_reset_player(LauncherModel* model, int player) {
    if (!model || player < 1 || player > LAUNCHER_MAX_PLAYERS || own_store_missing(model)) return;
    if (is_ps1(model)) {
        const char* guid = model->players[player - 1].source_guid;
        if (guid[0]) mui_psx_pad_binds_reset(launcher_input_ini_path(), guid);  // the keys stay
        else mui_psx_binds_reset(keybinds_path(), player - 1);
    } else if (is(model, "gba") && player == 1 && model->players[0].source_kind == LAUNCHER_SOURCE_GAMEPAD) {
        mui_pad_binds_reset(&kMuiGbaPadSpec, launcher_input_ini_path(), model->players[0].source_guid);
        launcher_binds_refresh(model);
        return;
    } else if (is(model, "n64")) {
        const LauncherPlayer& p = model->players[player - 1];
        if (p.source_kind == LAUNCHER_SOURCE_GAMEPAD && p.source_guid[0]) {
            // The gamepad bindings live in two places, the per-controller file and device 1 of the
            // N64 store, and both go back to their defaults.
            mui_n64_pad_binds_reset(n64_pad_file(), p.source_guid);
            mui_n64_binds_reset_device(n64_path(), 1);
        } else {
            mui_n64_binds_reset_device(n64_path(), 0);
        }
        launcher_binds_refresh(model);
        return;
    } else if (is(model, "nes")) {
        mui_nes_binds_reset(keybinds_path(), player - 1);
    } else if (is(model, "genesis")) {
        if (player > 6) return;
        mui_genesis_binds_reset(genesis_path(), player - 1);
    } else if (is_gb(model)) {
        if (player != 1) return;
        mui_gb_binds_reset(gb_path());
    } else {
        morvekui_keybinds_reset_player(player);
        morvekui_keybinds_save();
        if (is(model, "snes")) snes_gamepad_reset_player(player - 1);
    }
    reload_player_display(model, player);
}

// Picks the functions and sizes through which the keyboard can be edited for this console. Null
// means there is nothing to edit, as with host binds. The result is static and must not be freed.
const KbAdapter* kb_adapter(const LauncherModel* model, const char** path_out) {
    const char* id = system_id(model);
    if (!id || model->host_binds) return nullptr;
    if (path_out) *path_out = keybinds_path();
    if (is_ps1(model)) return mui_psx_kb_adapter(id);
    if (is(model, "nes")) return &kKbNes;
    if (is(model, "genesis")) {
        if (path_out) *path_out = genesis_path();
        return &kKbGenesis;
    }
    if (is_gb(model)) {
        if (path_out) *path_out = gb_path();
        return is(model, "gb") ? &kKbGb : &kKbGbc;
    }
    if (is(model, "n64")) {
        static KbLabelIds s_n64_ids;
        static KbAdapter s_n64;
        // The adapter is cleared and filled on every call because its labels follow the current
        // system profile. A pointer from an earlier call sees the new contents.
        s_n64 = KbAdapter{};
        s_n64.system = "n64";
        s_n64.players = 4;
        s_n64.buttons = MUI_N64_INPUTS;
        s_n64.slots = 2;
        s_n64.labels = kb_label_ids(&s_n64_ids, model->system);
        s_n64.get = kb6_get;
        s_n64.default_key = kb6_def;
        s_n64.apply = kb6_apply;
        if (path_out) *path_out = n64_path();
        return &s_n64;
    }
    if (own_store_missing(model)) return nullptr;
    const GenericRows rows = generic_rows(model);
    // The smaller count wins, so a button number is valid both in the profile's names and in the
    // row table.
    const int buttons = model->system->button_count < rows.count ? model->system->button_count : rows.count;
    if (buttons <= 0) return nullptr;
    static KbLabelIds s_ids;
    static KbAdapter s_generic;
    s_generic = KbAdapter{};
    s_generic.system = id;
    s_generic.key_index = rows.index;
    s_generic.players = 8;
    s_generic.buttons = buttons;
    s_generic.slots = 1;
    s_generic.labels = kb_label_ids(&s_ids, model->system);
    s_generic.get = kbk_get;
    s_generic.default_key = kbk_def;
    s_generic.apply = kbk_apply;
    return &s_generic;
}

// Makes lower-case ids from the profile's button names, so "C-Up" becomes "c_up". A button without
// a name gets its number, as in "button5". The pointers lead into ids, which must outlive their
// use.
const char* const* kb_label_ids(KbLabelIds* ids, const LauncherSystemProfile* profile) {
    if (!ids) return nullptr;
    // The table is kept while the profile pointer stays the same. The test of the first entry is
    // for a fresh record, whose null profile would otherwise match a null argument.
    if (ids->profile == profile && ids->table[0]) return ids->table;
    for (int i = 0; i < 32; ++i) {
        const char* name =
            profile && i < profile->button_count && profile->button_names ? profile->button_names[i] : nullptr;
        char* cell = ids->cells[i];
        if (name && *name) {
            size_t n = 0;
            // Cells hold 24 bytes, so a name is cut at 23 characters to leave room for the
            // terminator.
            for (; name[n] && n < 23; ++n) {
                const unsigned char c = static_cast<unsigned char>(name[n]);
                cell[n] = std::isalnum(c) && c < 0x80 ? char(std::tolower(c)) : '_';
            }
            cell[n] = '\0';
        } else {
            std::snprintf(cell, 24, "button%d", i);
        }
        ids->table[i] = cell;
    }
    ids->profile = profile;
    return ids->table;
}
