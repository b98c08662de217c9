// The host frame's input-facing state. Until the host frame function and its
// menus run, nothing claims buttons, no menu or host UI is open and no input
// guard is armed; the aspect ratio is unset (4:3).
#include <string>

#include "psx_input_services.h"

uint32_t g_p1_claimed_buttons;
int32_t g_video_aspect_num, g_video_aspect_den;
int savestate_menu_open;
uint32_t g_savestate_input_guard_min_until, g_savestate_input_guard_max_until;

bool savestate_input_guard_active(void) { return false; }
bool psx_host_ui_capture_active(void) { return false; }
bool psx_runtime_menu_is_open(void) { return false; }

namespace {
std::string s_keymap_path;
}

// The hotkeys that read this map come with the host frame's event handling.
void host_keymap_load(const char* path) { s_keymap_path = path ? path : ""; }
const char* host_keymap_loaded_path(void) { return s_keymap_path.c_str(); }
