// The SNES front end's gamepad side in its config.ini: each player's map of
// twelve pad tokens in [GamepadMap], and a saved controller profile per
// known pad in [Controller.<guid>] (Controls, Deadzone, Name, NameCustom).
// The keyboard side is the generic keybinds file. config.ini is read once a
// change of its size or time, however often the frame loop asks. Launcher
// UI thread only.
#pragma once

#include <cstddef>

#include "launcher_model.h"
#include "mui_pad_binds.h"

enum { SNES_MAP_INPUTS = 12, SNES_TOKEN = 48 };

// Players are 0-based here; tokens are in configuration order (up, down,
// left, right, select, start, a, b, x, y, l, r).
void snes_gamepad_read_config_order(int player, char (*tokens)[SNES_TOKEN]);
void snes_gamepad_write_config_order(int player, const char (*tokens)[SNES_TOKEN]);
void snes_gamepad_reset_player(int player);
// Launcher button 0..11 (up, down, left, right, a, b, x, y, l, r, start,
// select) from a captured pad event: kind 0 clears, 1 an SDL button, 2 an
// axis (only the triggers pulled).
void snes_gamepad_set_button(LauncherModel* model, int player, int button, int kind, int code, int direction);
void snes_gamepad_label(const char* token, char out[32]);
// The player's (0-based) twelve pad cells as the controller page shows them.
void snes_gamepad_display(LauncherModel* model, int player);
// Launcher button i's configuration position.
int snes_gamepad_config_position(int button);
int snes_profile_get(const char* guid, const char* entry, char* out, size_t out_size);
// How often config.ini was read (the frame loop's work is counted by it).
unsigned snes_config_reads(void);

// Controller profiles (1-based players; "snes" models only).
void launcher_binds_save_snes_gamepad(LauncherModel* model, int player);
void launcher_binds_rename_snes_gamepad(LauncherModel* model, int player, const char* name);
void launcher_binds_delete_snes_gamepad(LauncherModel* model, int player);
void launcher_binds_apply_snes_pad_profile(LauncherModel* model, int player);
int launcher_binds_snes_profile_exists(const LauncherModel* model, int player);
// Once a launcher frame: connected pads matched to the gamepad players.
void launcher_binds_hydrate_snes_pad_names(LauncherModel* model, const LauncherPadSnapshot* pads, int pad_count);

// An input.ini SNES pad store over the gamepad engine; nothing in the
// launcher calls it yet (its pads live in config.ini).
extern const PadBindsSpec kSnesPadSpec;
int mui_snes_pad_binds_index_from_ui(int button);
const char* mui_snes_pad_binds_legacy_token(const char* token);
inline void mui_snes_pad_binds_init(const char* path) { mui_pad_binds_init(&kSnesPadSpec, path); }
inline void mui_snes_pad_binds_label(const char* path, const char* id, int input, char* buf, size_t size) {
    mui_pad_binds_label(&kSnesPadSpec, path, id, input, buf, size);
}
inline int mui_snes_pad_binds_set(const char* path, const char* id, int input, int kind, int code, int direction) {
    return mui_pad_binds_set(&kSnesPadSpec, path, id, input, kind, code, direction);
}
inline int mui_snes_pad_binds_reset(const char* path, const char* id) {
    return mui_pad_binds_reset(&kSnesPadSpec, path, id);
}
inline int mui_snes_pad_binds_remember(const char* path, const char* id, const char* name, int deadzone) {
    return mui_pad_binds_remember(&kSnesPadSpec, path, id, name, deadzone);
}
inline int mui_snes_pad_binds_save_profile(const char* path, const char* id, const char* name, int custom,
                                           int deadzone) {
    return mui_pad_binds_save_profile(&kSnesPadSpec, path, id, name, custom, deadzone);
}
inline int mui_snes_pad_binds_rename(const char* path, const char* id, const char* name) {
    return mui_pad_binds_rename(&kSnesPadSpec, path, id, name);
}
inline int mui_snes_pad_binds_delete(const char* path, const char* id) {
    return mui_pad_binds_delete(&kSnesPadSpec, path, id);
}
inline int mui_snes_pad_binds_known_count(const char* path) { return mui_pad_binds_known_count(&kSnesPadSpec, path); }
inline int mui_snes_pad_binds_known_at(const char* path, int n, char* id_buf, size_t id_size, char* name_buf,
                                       size_t name_size) {
    return mui_pad_binds_known_at(&kSnesPadSpec, path, n, id_buf, id_size, name_buf, name_size);
}
inline void mui_snes_pad_binds_name(const char* path, const char* id, char* buf, size_t size) {
    mui_pad_binds_name(&kSnesPadSpec, path, id, buf, size);
}
inline int mui_snes_pad_binds_name_is_custom(const char* path, const char* id) {
    return mui_pad_binds_name_is_custom(&kSnesPadSpec, path, id);
}
inline int mui_snes_pad_binds_deadzone(const char* path, const char* id) {
    return mui_pad_binds_deadzone(&kSnesPadSpec, path, id);
}
