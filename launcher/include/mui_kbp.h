// Keyboard profiles: one player's keys saved under a name, one small ini
// file a profile in a folder a console, through the console's keyboard
// adapter (KbAdapter). "Default" stands for the console's default keys and
// has no file. Players are 0-based here, 1-based in the launcher_binds_kb_*
// front. Launcher UI thread only.
//
// The folder: the adapter's own variable (PSXMORVEK_KEYBOARD_PROFILES_DIR
// for the PS1), else $MORVEK_UI_KEYBOARD_PROFILES_DIR/<system>, else
// $XDG_CONFIG_HOME (or $HOME/.config) with the adapter's subfolder or
// morvek-ui/keyboard-profiles/<system>.
#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher_key_codes.h"

struct LauncherModel;

// Results of the naming operations.
enum {
    MUI_KBP_DONE = 0,
    MUI_KBP_INVALID_NAME = 1,
    MUI_KBP_RESERVED = 2,
    MUI_KBP_EXISTS = 3,
    MUI_KBP_NO_SUCH = 4,
    MUI_KBP_UNREADABLE = 5,
    MUI_KBP_FAILED = 6,
};
enum { MUI_KBP_NAME = 33, MUI_KBP_MAX_PROFILES = 128 };

int mui_kbp_check_name(const char* name);
int mui_kbp_dir(const KbAdapter* a, char* buf, size_t size);
// Entry 0 is "Default", then the profiles in name order; the count written.
int mui_kbp_list(const char* folder, char (*out)[MUI_KBP_NAME], int max);
int mui_kbp_save_as(const KbAdapter* a, const char* folder, const char* name, const char* path, int player,
                    int overwrite);
int mui_kbp_load(const KbAdapter* a, const char* folder, const char* name, const char* path, int player);
int mui_kbp_load_file(const KbAdapter* a, const char* path, int player, const char* file);
int mui_kbp_rename(const char* folder, const char* old_name, const char* new_name);
int mui_kbp_delete(const char* folder, const char* name);
// 1 and the profile (or "Default") the player's keys equal; 0 and "" none.
// Answered from a cache while the keys and the profile files are unchanged.
int mui_kbp_in_use(const KbAdapter* a, const char* folder, const char* path, int player, char* buf, size_t size);
void mui_kbp_invalidate(void);
uint32_t mui_kbp_keys_hash(const KbAdapter* a, const char* path, int player);

// The launcher's front over the active console's adapter (kb_adapter).
int launcher_binds_kb_profiles_supported(const LauncherModel* model, int player);
const char* launcher_binds_kb_profiles_dir(const LauncherModel* model);
int launcher_binds_kb_profile_list(const LauncherModel* model, char (*out)[MUI_KBP_NAME], int max);
int launcher_binds_kb_profile_in_use(const LauncherModel* model, int player, char* buf, size_t size);
uint32_t launcher_binds_kb_keys_stamp(const LauncherModel* model, int player);
int launcher_binds_kb_profile_save_as(LauncherModel* model, int player, const char* name, int overwrite);
int launcher_binds_kb_profile_load(LauncherModel* model, int player, const char* name);
int launcher_binds_kb_profile_rename(LauncherModel* model, const char* old_name, const char* new_name);
int launcher_binds_kb_profile_delete(LauncherModel* model, const char* name);
int launcher_binds_load_keyboard_file(LauncherModel* model, int player, const char* file);
