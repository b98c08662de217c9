// The host frame's input-facing state. Until the host frame function and its
// menus run, nothing claims buttons, no menu or host UI is open and no input
// guard is armed; the aspect ratio is unset (4:3).
#include <cstdio>

#include "psx_input_services.h"

uint32_t g_p1_claimed_buttons;
int32_t g_video_aspect_num, g_video_aspect_den;
int savestate_menu_open;
uint32_t g_savestate_input_guard_min_until, g_savestate_input_guard_max_until;

bool savestate_input_guard_active(void) { return false; }
bool psx_host_ui_capture_active(void) { return false; }
bool psx_runtime_menu_is_open(void) { return false; }
// No host UI layer takes events until the host frame's overlay runs.
bool psx_host_input_sink_dispatch(const PsxHostEvent*) { return false; }

namespace {
struct OsdNote {
    char text[128];
    uint32_t ms;
};
OsdNote s_osd;
}  // namespace

// The overlay draws the newest note; until it runs the note is only kept.
void host_osd_show(const char* text, uint32_t ms) {
    std::snprintf(s_osd.text, sizeof s_osd.text, "%s", text ? text : "");
    s_osd.ms = ms;
}
const char* host_osd_last_text(void) { return s_osd.text; }
uint32_t host_osd_last_ms(void) { return s_osd.ms; }
