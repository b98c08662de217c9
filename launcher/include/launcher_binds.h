// The one front the launcher's controller and settings views and its frame
// loop reach every console's bindings through: the launcher model and
// 1-based players in, the active console's store changed and the model's
// display cells kept in step. Launcher UI thread only; a null model, or a
// player, button or slot out of range, does nothing.
//
// Consoles by the system profile's id: "psx" and "ps2" (the PS1 keyboard
// and pad stores), "nes", "genesis", "gb" and "gbc" (their runners' files),
// "n64" (its runner's input.cfg and pad profiles), and every other id, or
// none, through the generic keybinds file ("snes", "3do" and "gba" with
// their own button tables).
#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher_key_codes.h"
#include "launcher_model.h"

// Remembers both paths (held, not copied: they outlive the launcher) and
// loads the active console's stores, then every display cell and the hotkey
// texts. Called once when the launcher window opens.
void launcher_binds_load(LauncherModel* model, const char* config_path, const char* keybinds_path);
void launcher_binds_refresh(LauncherModel* model);
void reload_player_display(LauncherModel* model, int player);
void launcher_binds_refresh_camera(LauncherModel* model);
void launcher_binds_hydrate_psx_pad_names(LauncherModel* model);
void launcher_binds_save_psx_keyboard(LauncherModel* model, int player);
void launcher_binds_set_button(LauncherModel* model, int player, int button, int32_t code);
void launcher_binds_set_button_slot(LauncherModel* model, int player, int button, int slot, int32_t code);
void launcher_binds_reset_player(LauncherModel* model, int player);
// One N64 field of input.cfg: the keyboard for a key (kind 1), else the pad
// device when the player is on a gamepad.
void launcher_binds_set_field(LauncherModel* model, int player, int input, int slot, int kind, int value);
// The NES zapper options (no model: the caller keeps the model's flags) and
// the twelve camera keys.
void launcher_binds_set_zapper(int mouse, int crosshair);
void launcher_binds_set_camera(LauncherModel* model, int control, int32_t code);
void launcher_binds_reset_camera(LauncherModel* model);

// The active console's keyboard adapter for the profile engine, and the
// key-bindings path its slots use; none with the host-binds flag set.
const KbAdapter* kb_adapter(const LauncherModel* model, const char** path_out);

// Label ids of a row built from a profile: each button name lower-cased,
// every byte that is not a letter or digit "_", cut to 23; "button%d" for a
// missing or empty name. Built again only for another profile.
struct KbLabelIds {
    const LauncherSystemProfile* profile;
    char cells[32][24];
    const char* table[32];
};
const char* const* kb_label_ids(KbLabelIds* ids, const LauncherSystemProfile* profile);

// A pad's name when it has none worth showing: "Controller <id>" for an id
// under 8 characters, "Controller …" and its last 8 otherwise, "Controller"
// for none; at most 63 characters.
void launcher_pad_fallback_name(const char* id, char* out, size_t size);

// PS1 pad profiles. Kinds: 1 an SDL gamepad button, 2 an axis (the sign of
// `direction` picks + or -), anything else unbinds.
void launcher_binds_set_pad_button(LauncherModel* model, int player, int input, int kind, int code, int direction);
void launcher_binds_set_pad_button_slot(LauncherModel* model, int player, int input, int slot, int kind, int code,
                                        int direction);
void launcher_binds_save_psx_gamepad(LauncherModel* model, int player);
// The player's (1-based) dead zone into the pad's own input.ini section,
// which the game uses for that pad over the player's setting.
void launcher_binds_store_psx_deadzone(LauncherModel* model, int player);
void launcher_binds_rename_psx_gamepad(LauncherModel* model, int player, const char* name);
void launcher_binds_delete_psx_gamepad(LauncherModel* model, int player);
void launcher_binds_apply_psx_pad_profile(LauncherModel* model, int index);
int launcher_binds_psx_known_count(void);
int launcher_binds_psx_known_at(int n, char* id_buf, size_t id_size, char* name_buf, size_t name_size);
int launcher_binds_psx_name_is_custom(const char* id);
// Once a launcher frame after the pad poll ("psx" only): gamepad players
// take connected pads and follow them; reads no file on a frame where
// nothing changed and writes only a pad name that changed.
void launcher_binds_sync_psx_pad_sources(LauncherModel* model, const LauncherPadSnapshot* pads, int pad_count);
// On Play ("psx" only): every gamepad player gets a pad and its profile is
// saved with the player's dead zone and the pad's name.
void launcher_binds_prepare_psx_launch(LauncherModel* model, const LauncherPadSnapshot* pads, int pad_count);
// The N64 counterparts of the save, rename and delete above.
void launcher_binds_save_n64_gamepad(LauncherModel* model, int player);
void launcher_binds_rename_n64_gamepad(LauncherModel* model, int player, const char* name);
void launcher_binds_delete_n64_gamepad(LauncherModel* model, int player);
