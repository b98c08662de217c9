// The frame pass's window seams, filled from the host layer's window queries.
#include "psx_frame_pass.h"
#include "psx_frame_present.h"

void host_window_frame_hooks(void* window, FramePassHooks* hooks) {
    hooks->probe_display = host_window_probe_display;
    hooks->set_title = host_window_set_title;
    hooks->get_title = host_window_get_title;
    hooks->ctx = window;
}
