// PS1 pad profiles from the launcher's side: binding pad inputs, saving,
// renaming, deleting and applying a player's profile, following connected
// pads every frame and fixing the profiles before a launch.
#include <cstdio>
#include <cstring>

#include "launcher_binds.h"
#include "mui_console_binds.h"
#include "mui_n64_binds.h"
#include "mui_snes_binds.h"
#include "mui_pad_binds.h"

namespace {

// Accepts a null model or system and answers false, so callers may test the system before checking
// the model.
bool profile_is(const LauncherModel* m, const char* id) {
    return m && m->system && m->system->id && std::strcmp(m->system->id, id) == 0;
}
// Binding, saving, renaming and applying accept both systems, while the per-frame sync and the
// launch step test for "psx" alone.
bool profile_is_ps1(const LauncherModel* m) { return profile_is(m, "psx") || profile_is(m, "ps2"); }

// "Gamepad" is the generic name and counts as none, matching what mui_pad_binds_remember refuses
// to store.
bool usable(const char* name) { return name && name[0] && std::strcmp(name, "Gamepad") != 0; }

const char* pad_file() { return launcher_input_ini_path(); }

// Takes a player number from 1 and returns null unless that player has a pad id. It does not look
// at source_kind, so callers that need an active gamepad test that themselves.
LauncherPlayer* pad_player(LauncherModel* m, int player) {
    if (!profile_is_ps1(m) || player < 1 || player > LAUNCHER_MAX_PLAYERS) return nullptr;
    LauncherPlayer* p = &m->players[player - 1];
    return p->source_guid[0] ? p : nullptr;
}

void set_name(LauncherPlayer* p, const char* name) { std::snprintf(p->source_name, sizeof p->source_name, "%s", name); }

// The plus1 field keeps "no pad" apart from instance 0: a pad with instance 0 gives 1, and no pad
// gives 0.
void set_instance(LauncherPlayer* p, const LauncherPadSnapshot* pad) {
    p->source_instance = pad ? pad->instance : 0;
    p->source_instance_plus1 = pad ? pad->instance + 1 : 0;
}

// The stored name of a pad when it is worth showing, else its fallback.
void stored_or_fallback(const char* id, char* out, size_t size) {
    char stored[64];
    mui_psx_pad_binds_name(pad_file(), id, stored, sizeof stored);
    if (usable(stored)) std::snprintf(out, size, "%s", stored);
    else launcher_pad_fallback_name(id, out, size);
}

// Whether a gamepad player other than `self` (below `limit`) holds the id.
bool taken(const LauncherModel* m, const char* guid, int self, int limit) {
    for (int i = 0; i < limit; ++i)
        if (i != self && m->players[i].source_kind == LAUNCHER_SOURCE_GAMEPAD &&
            std::strcmp(m->players[i].source_guid, guid) == 0)
            return true;
    return false;
}

// Prefers a pad nobody below limit holds, but falls back to the first pad, so players may end up
// sharing one. Null comes back only for an empty list, and callers rule that out before using the
// result.
const LauncherPadSnapshot* free_pad(const LauncherModel* m, const LauncherPadSnapshot* pads, int count, int self,
                                    int limit) {
    for (int k = 0; k < count; ++k)
        if (pads[k].guid[0] && !taken(m, pads[k].guid, self, limit)) return &pads[k];
    return count > 0 ? &pads[0] : nullptr;
}

// If several entries carry the same id, the first one is returned.
const LauncherPadSnapshot* pad_of(const char* guid, const LauncherPadSnapshot* pads, int count) {
    for (int k = 0; k < count; ++k)
        if (std::strcmp(pads[k].guid, guid) == 0) return &pads[k];
    return nullptr;
}

int profile_clamp100(int v) { return v < 0 ? 0 : v > 100 ? 100 : v; }

const char* profile_n64_path() { return launcher_keybinds_path_or("input.cfg"); }
// The result points to a static buffer that each call fills again, so use it at once and do not
// keep it across a change of the keybinds path.
const char* profile_n64_pad_file() {
    static char s_file[1024];
    mui_n64_pad_binds_path(profile_n64_path(), s_file, sizeof s_file);
    return s_file;
}

// The N64 counterpart of pad_player, with the same rules for the number and the id.
LauncherPlayer* n64_pad_player(LauncherModel* m, int player) {
    if (!profile_is(m, "n64") || player < 1 || player > LAUNCHER_MAX_PLAYERS) return nullptr;
    LauncherPlayer* p = &m->players[player - 1];
    return p->source_guid[0] ? p : nullptr;
}

}  // namespace

// Stores one pad binding for the current system and then refreshes the text the launcher shows for
// it. Player numbers start at 1 here, while pad_cell and several of the called functions count
// from 0.
void launcher_binds_set_pad_button(LauncherModel* model, int player, int input, int kind, int code, int direction) {
    // Has to come first for "gba": the slot function handles that system itself and calls back
    // here only for others, so the two do not loop.
    if (profile_is(model, "gba"))
        return launcher_binds_set_pad_button_slot(model, player, input, 0, kind, code, direction);
    if (!model || !model->system || player < 1 || player > LAUNCHER_MAX_PLAYERS) return;
    if (profile_is(model, "snes")) return snes_gamepad_set_button(model, player - 1, input, kind, code, direction);
    if (profile_is(model, "genesis")) {
        // This branch accepts players 1 to 6 and inputs 0 to 11, and ignores anything else.
        if (player > 6 || input < 0 || input > 11) return;
        const char* path = launcher_keybinds_path_or("settings.ini");
        // Kinds other than 1 and 2 turn into 0, which also sets the code to 0.
        const int k = kind == 1 || kind == 2 ? kind : 0;
        mui_genesis_binds_set_pad(path, player - 1, input, k, k ? code : 0, direction);
        int dk = 0, di = 0, dd = 0;
        // The label is made from what the file now holds and not from the arguments, so the cell
        // shows the binding as stored.
        mui_genesis_binds_get_pad(path, player - 1, input, &dk, &di, &dd);
        genesis_pad_label(dk, di, dd, model->pad_cell[player - 1][input]);
        return;
    }
    if (profile_is(model, "n64")) {
        LauncherPlayer* p = n64_pad_player(model, player);
        if (!p || input < 0 || input >= MUI_N64_INPUTS) return;
        mui_n64_pad_binds_set(profile_n64_pad_file(), p->source_guid, input, kind, code, direction);
        // Binding also records the pad's name, so a pad that was only ever bound can be recognised
        // in the list.
        mui_n64_pad_binds_remember(profile_n64_pad_file(), p->source_guid, p->source_name, -1);
        mui_n64_pad_binds_source(profile_n64_pad_file(), p->source_guid, input, model->pad_cell[player - 1][input],
                                 LAUNCHER_CELL);
        // The runner's shared pad map gets the same binding in its first slot.
        const int k = kind == MUI_PAD_SOURCE_BUTTON ? MUI_N64_BUTTON
                      : kind == MUI_PAD_SOURCE_AXIS ? (direction < 0 ? MUI_N64_AXIS_NEG : MUI_N64_AXIS_POS)
                                                    : MUI_N64_NONE;
        // The fixed 1 is passed whichever player did the binding. A kind of zero goes with code
        // -1.
        mui_n64_binds_set(profile_n64_path(), 1, input, 0, k, k ? code : -1);
        return;
    }
    if (!profile_is_ps1(model) || input < 0 || input >= LAUNCHER_MAX_BUTTONS) return;
    LauncherPlayer* p = pad_player(model, player);
    if (!p) return;
    // The binding is stored under the pad's id, not the player number, so it follows the pad when
    // another player picks it. The label is read last so that it shows the new binding.
    mui_psx_pad_binds_set(pad_file(), p->source_guid, input, kind, code, direction);
    mui_psx_pad_binds_remember(pad_file(), p->source_guid, p->source_name, -1);
    mui_psx_pad_binds_label(pad_file(), p->source_guid, input, model->pad_cell[player - 1][input], LAUNCHER_CELL);
}

void launcher_binds_set_pad_button_slot(LauncherModel* model, int player, int input, int slot, int kind, int code,
                                        int direction) {
    if (profile_is(model, "gba")) {
        // Only the first player has pad bindings on this system. The reference is taken before
        // player is checked, which works because profile_is has already ruled out a null model.
        const LauncherPlayer& p = model->players[0];
        if (player != 1 || input < 0 || input > 9 || slot < 0 || slot > 1 || !p.source_guid[0]) return;
        // Slot 1 addresses the "_alt" inputs ten places further on: input 4, "a", in slot 1 is
        // stored as input 14, "a_alt".
        mui_pad_binds_set(&kMuiGbaPadSpec, launcher_input_ini_path(), p.source_guid, input + 10 * slot, kind, code,
                          direction);
        // The -1 leaves the stored dead zone unchanged.
        mui_pad_binds_remember(&kMuiGbaPadSpec, launcher_input_ini_path(), p.source_guid, p.source_name, -1);
        launcher_binds_refresh(model);
        return;
    }
    // Other systems have one slot here, so a request for another slot does nothing.
    if (slot == 0) launcher_binds_set_pad_button(model, player, input, kind, code, direction);
}

void launcher_binds_store_psx_deadzone(LauncherModel* model, int player) {
    const LauncherPlayer* p = pad_player(model, player);
    if (!p || p->source_kind != LAUNCHER_SOURCE_GAMEPAD) return;
    // Passes the player's real dead zone, held to 0 to 100, where the binding calls pass -1.
    mui_psx_pad_binds_remember(pad_file(), p->source_guid, p->source_name, profile_clamp100(p->deadzone));
}

// Writes the player's current name and dead zone to the pad's profile. A pad without a usable name
// gets the fallback name, both in the file and in the model.
void launcher_binds_save_psx_gamepad(LauncherModel* model, int player) {
    LauncherPlayer* p = pad_player(model, player);
    if (!p || p->source_kind != LAUNCHER_SOURCE_GAMEPAD) return;
    char name[64];
    if (usable(p->source_name)) std::snprintf(name, sizeof name, "%s", p->source_name);
    else launcher_pad_fallback_name(p->source_guid, name, sizeof name);
    // Read before saving and passed back in, so that saving does not turn a reported name into a
    // custom one or the other way round.
    const int custom = mui_psx_pad_binds_name_is_custom(pad_file(), p->source_guid);
    mui_psx_pad_binds_save_profile(pad_file(), p->source_guid, name, custom, profile_clamp100(p->deadzone));
    set_name(p, name);
    reload_player_display(model, player);
}

// Works for any player with a pad id, even if the gamepad is not the selected source at the
// moment. The name is set in the model too, so it shows without a reload.
void launcher_binds_rename_psx_gamepad(LauncherModel* model, int player, const char* name) {
    LauncherPlayer* p = pad_player(model, player);
    if (!p || !name || !*name) return;
    mui_psx_pad_binds_rename(pad_file(), p->source_guid, name);
    set_name(p, name);
}

// Removes the pad's profile and moves each gamepad player who was using that pad to the keyboard,
// not just the one who asked.
void launcher_binds_delete_psx_gamepad(LauncherModel* model, int player) {
    LauncherPlayer* p = pad_player(model, player);
    if (!p) return;
    char guid[40];
    // The id is copied because changing the source in the loop below may overwrite p->source_guid
    // while later players still have to be compared with it.
    std::snprintf(guid, sizeof guid, "%s", p->source_guid);
    mui_psx_pad_binds_delete(pad_file(), guid);
    for (int i = 0; i < LAUNCHER_MAX_PLAYERS; ++i)
        if (model->players[i].source_kind == LAUNCHER_SOURCE_GAMEPAD &&
            std::strcmp(model->players[i].source_guid, guid) == 0)
            launcher_model_set_source(model, i, LAUNCHER_SOURCE_KEYBOARD, 0, nullptr, nullptr);
    launcher_binds_refresh(model);
}

// Copies the stored name and dead zone into the player. The index counts from 0 and is held to 0
// to 7, so -3 is treated as the first player; pad_player, which counts from 1, then gets index +
// 1.
void launcher_binds_apply_psx_pad_profile(LauncherModel* model, int index) {
    index = index < 0 ? 0 : index > 7 ? 7 : index;
    LauncherPlayer* p = pad_player(model, index + 1);
    if (!p || p->source_kind != LAUNCHER_SOURCE_GAMEPAD) return;
    char stored[64];
    mui_psx_pad_binds_name(pad_file(), p->source_guid, stored, sizeof stored);
    // A generic or empty stored name does not replace the one the player already has.
    if (usable(stored)) set_name(p, stored);
    p->deadzone = mui_psx_pad_binds_deadzone(pad_file(), p->source_guid);
    reload_player_display(model, index + 1);
}

int launcher_binds_psx_known_count(void) { return mui_psx_pad_binds_known_count(pad_file()); }

// Returns 0 past the last known pad, which is how the loop in launcher_binds_sync_psx_pad_sources
// ends.
int launcher_binds_psx_known_at(int n, char* id_buf, size_t id_size, char* name_buf, size_t name_size) {
    return mui_psx_pad_binds_known_at(pad_file(), n, id_buf, id_size, name_buf, name_size);
}

int launcher_binds_psx_name_is_custom(const char* id) {
    return id && *id ? mui_psx_pad_binds_name_is_custom(pad_file(), id) : 0;
}

// Brings the gamepad players in line with the connected pads. A player without a pad id gets a
// free pad, or a known profile when nothing is connected. A player with an id keeps it and has the
// name and instance refreshed. This runs often, so it writes to the file only when a reported name
// changed.
void launcher_binds_sync_psx_pad_sources(LauncherModel* model, const LauncherPadSnapshot* pads, int pad_count) {
    if (!profile_is(model, "psx")) return;
    // A null list becomes an empty one, so the helpers below do not read it.
    if (!pads || pad_count < 0) pad_count = 0;
    if (pad_count > LAUNCHER_MAX_POLLED_PADS) pad_count = LAUNCHER_MAX_POLLED_PADS;
    const int visible = launcher_model_visible_player_count(model);
    for (int i = 0; i < visible; ++i) {
        LauncherPlayer* p = &model->players[i];
        if (p->source_kind != LAUNCHER_SOURCE_GAMEPAD) continue;
        if (!p->source_guid[0]) {
            if (pad_count > 0) {
                // The check covers all players, including hidden ones and those further down, so a
                // pad already chosen by someone else is passed over while another is free.
                const LauncherPadSnapshot* pad = free_pad(model, pads, pad_count, i, LAUNCHER_MAX_PLAYERS);
                launcher_model_set_source(model, i, LAUNCHER_SOURCE_GAMEPAD, pad->instance, pad->name, pad->guid);
                continue;
            }
            char id[40], name[64];
            // Takes the first stored pad that no other gamepad player holds. If there is none, the
            // player is left without an id and is tried again on the next call.
            for (int n = 0; launcher_binds_psx_known_at(n, id, sizeof id, name, sizeof name); ++n) {
                if (id[0] && taken(model, id, i, LAUNCHER_MAX_PLAYERS)) continue;
                // Replaces the list's display name in the same buffer with the stored name or the
                // launcher's own fallback.
                stored_or_fallback(id, name, sizeof name);
                launcher_model_set_source(model, i, LAUNCHER_SOURCE_GAMEPAD, 0, name, id);
                break;
            }
            continue;
        }
        const LauncherPadSnapshot* pad = pad_of(p->source_guid, pads, pad_count);
        if (pad) {
            set_instance(p, pad);
            // A name the player chose wins over the one the device reports.
            if (mui_psx_pad_binds_name_is_custom(pad_file(), p->source_guid)) {
                char stored[64];
                mui_psx_pad_binds_name(pad_file(), p->source_guid, stored, sizeof stored);
                if (stored[0]) set_name(p, stored);
            } else if (usable(pad->name) && std::strncmp(pad->name, p->source_name, 63) != 0) {
                set_name(p, pad->name);
                mui_psx_pad_binds_remember(pad_file(), p->source_guid, pad->name, -1);  // only a change writes
            }
            continue;
        }
        char stored[64];
        // The pad is not connected. Its name comes from the profile first, then from what the
        // player already has, then from the fallback.
        mui_psx_pad_binds_name(pad_file(), p->source_guid, stored, sizeof stored);
        if (usable(stored)) set_name(p, stored);
        else if (!usable(p->source_name))
            launcher_pad_fallback_name(p->source_guid, p->source_name, sizeof p->source_name);
        // Only the instance is cleared. The id stays, so the same pad is recognised when it is
        // plugged in again.
        set_instance(p, nullptr);
    }
}

// Runs two passes over all players, hidden ones included: first each gamepad player without an id
// gets a connected pad, then the profile of each pad in use is saved. The order matters because
// the second pass skips players who still have no id.
void launcher_binds_prepare_psx_launch(LauncherModel* model, const LauncherPadSnapshot* pads, int pad_count) {
    if (!profile_is(model, "psx")) return;
    if (!pads || pad_count < 0) pad_count = 0;
    if (pad_count > LAUNCHER_MAX_POLLED_PADS) pad_count = LAUNCHER_MAX_POLLED_PADS;
    for (int i = 0; i < LAUNCHER_MAX_PLAYERS && pad_count > 0; ++i) {
        const LauncherPlayer& p = model->players[i];
        if (p.source_kind != LAUNCHER_SOURCE_GAMEPAD || p.source_guid[0]) continue;
        // Player 1 takes the first pad; the others the first one no player
        // before them holds.
        const LauncherPadSnapshot* pad = i == 0 ? &pads[0] : free_pad(model, pads, pad_count, i, i);
        launcher_model_set_source(model, i, LAUNCHER_SOURCE_GAMEPAD, pad->instance, pad->name, pad->guid);
    }
    for (int i = 0; i < LAUNCHER_MAX_PLAYERS; ++i) {
        LauncherPlayer* p = &model->players[i];
        if (p->source_kind != LAUNCHER_SOURCE_GAMEPAD || !p->source_guid[0]) continue;
        // A pad two players share keeps the first one's dead zone.
        if (taken(model, p->source_guid, i, i)) continue;
        const int custom = mui_psx_pad_binds_name_is_custom(pad_file(), p->source_guid);
        char name[64];
        // A custom name is taken from the profile and not from the model, so saving does not
        // replace it with a reported one.
        if (custom) {
            char stored[64];
            mui_psx_pad_binds_name(pad_file(), p->source_guid, stored, sizeof stored);
            if (stored[0]) std::snprintf(name, sizeof name, "%s", stored);
            else launcher_pad_fallback_name(p->source_guid, name, sizeof name);
        } else {
            if (usable(p->source_name)) std::snprintf(name, sizeof name, "%s", p->source_name);
            else launcher_pad_fallback_name(p->source_guid, name, sizeof name);
            // Finds nothing when no pads were passed, as pad_count is 0 then, and the name chosen
            // above stays.
            const LauncherPadSnapshot* pad = pad_of(p->source_guid, pads, pad_count);
            if (pad && pad->name[0]) {  // "Gamepad" too, here
                std::snprintf(name, sizeof name, "%s", pad->name);
                set_name(p, name);
                set_instance(p, pad);
            }
        }
        // Stores the dead zone set in the launcher, so the file matches the model at launch.
        mui_psx_pad_binds_save_profile(pad_file(), p->source_guid, name, custom, profile_clamp100(p->deadzone));
    }
}

// Works like launcher_binds_save_psx_gamepad but uses the N64 pad file and refreshes all bindings
// at the end.
void launcher_binds_save_n64_gamepad(LauncherModel* model, int player) {
    LauncherPlayer* p = n64_pad_player(model, player);
    if (!p || p->source_kind != LAUNCHER_SOURCE_GAMEPAD) return;
    char name[64];
    if (usable(p->source_name)) std::snprintf(name, sizeof name, "%s", p->source_name);
    else launcher_pad_fallback_name(p->source_guid, name, sizeof name);
    // Passed back unchanged, so saving keeps the difference between a chosen and a reported name.
    const int custom = mui_n64_pad_binds_name_is_custom(profile_n64_pad_file(), p->source_guid);
    mui_n64_pad_binds_save_profile(profile_n64_pad_file(), p->source_guid, name, custom, profile_clamp100(p->deadzone));
    set_name(p, name);
    launcher_binds_refresh(model);
}

// Changes both the file and the model, and does not require the gamepad to be the selected source.
void launcher_binds_rename_n64_gamepad(LauncherModel* model, int player, const char* name) {
    LauncherPlayer* p = n64_pad_player(model, player);
    if (!p || !name || !*name) return;
    mui_n64_pad_binds_rename(profile_n64_pad_file(), p->source_guid, name);
    set_name(p, name);
}

// Unlike the PS1 version, this also requires the gamepad to be the player's selected source.
void launcher_binds_delete_n64_gamepad(LauncherModel* model, int player) {
    LauncherPlayer* p = n64_pad_player(model, player);
    if (!p || p->source_kind != LAUNCHER_SOURCE_GAMEPAD) return;
    char guid[40];
    // A copy, since p->source_guid may change once this player is moved to the keyboard.
    std::snprintf(guid, sizeof guid, "%s", p->source_guid);
    mui_n64_pad_binds_delete(profile_n64_pad_file(), guid);
    for (int i = 0; i < LAUNCHER_MAX_PLAYERS; ++i)
        if (model->players[i].source_kind == LAUNCHER_SOURCE_GAMEPAD &&
            std::strcmp(model->players[i].source_guid, guid) == 0)
            launcher_model_set_source(model, i, LAUNCHER_SOURCE_KEYBOARD, 0, nullptr, nullptr);
    // Runs after the loop, so the display reflects each player's new source.
    launcher_binds_refresh(model);
}
