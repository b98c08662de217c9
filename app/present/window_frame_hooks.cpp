// The frame pass's window seams, filled from the host layer's window queries
// on the session's game window.
#include "input/host_events.h"
#include "input/host_hotkeys.h"
#include "psx_frame_pass.h"
#include "psx_frame_present.h"
#include "psx_host_video.h"
#include "psx_mod_pad.h"

namespace {

int host_events() {
    psx_local_mouse_begin(local_mouse_live());
    if (!drain_host_events()) return 0;
    fast_forward_toggle_poll_buttons();  // the pad's toggle hotkey and the hold key in toggle mode
    return 1;
}
int probe_display(int* display, double* hz) { return host_window_probe_display(psx_host_video_window(), display, hz); }
void set_title(const char* title) { host_window_set_title(psx_host_video_window(), title); }
const char* get_title() { return host_window_get_title(psx_host_video_window()); }
// The adaptive view's window: a borderless window's extra line is not picture.
int size(int* w, int* h) { return host_window_picture_size(psx_host_video_window(), w, h); }

constexpr FramePassWindowOps kWindowOps = {.host_events = host_events,
                                           .probe_display = probe_display,
                                           .set_title = set_title,
                                           .get_title = get_title,
                                           .size = size};

}  // namespace

const FramePassWindowOps* host_window_frame_ops(void) { return &kWindowOps; }
