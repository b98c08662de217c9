// The program's hotkeys and the PS1 assist keys in config.ini [KeyMap], as
// the launcher writes and shows them; the game reads the same section.
#pragma once

#include <cstdint>

struct LauncherModel;

// The entry name of hotkey `index` (0..20) in [KeyMap] and its text before
// the file is read; null above 20.
const char* launcher_hotkey_name(int index);
const char* launcher_hotkey_default(int index);

// Writes hotkey `index` as captured (an SDL3 keycode, 0 unbinds, and the
// modifier mask held) and shows it in the model. False when nothing was
// saved (bad index, or the file could not be written).
bool launcher_binds_set_hotkey(LauncherModel* model, int index, int32_t key, int modifiers);
// Writes assist key `index` (0..3, below the model's count; PS1 consoles
// only) as a scancode name, 0 or less unbinding it.
bool launcher_binds_set_assist_key(LauncherModel* model, int index, int32_t scancode);
// Fills the model's hotkey texts and assist keys from the defaults and then
// config.ini [KeyMap].
void launcher_binds_load_keymap(LauncherModel* model);
