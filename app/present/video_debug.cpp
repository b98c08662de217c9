// What the debug server's video commands read and change on this side: the
// internal-resolution setting and the scale it asks for, the window and the
// present's sizes, and the pacer's timing. The software renderer takes a new
// scale at once (it keeps native VRAM; only its scaled copy is redrawn); the
// OpenGL renderer sizes its surfaces at start-up, so a change there waits
// for the next session.
#include "psx_video_debug.h"

#include <algorithm>

#include "gr_backend.h"
#include "input/host_hotkeys.h"
#include "psx_debug_server.h"
#include "psx_frame_pacing.h"
#include "psx_frame_pass.h"
#include "psx_frame_present.h"
#include "psx_host_present.h"
#include "psx_host_video.h"
#include "psx_internal_resolution.h"
#include "psx_session_options.h"
#include "psx_speed_modes.h"
#include "renderer_bring_up.h"

namespace {

struct VideoDebug {
    int restart_pending = 0;
};
VideoDebug s_video_debug;

bool software() { return gr_backend() != GR_KIND_OPENGL && gr_backend() != GR_KIND_VULKAN; }

// The scale a code asks of the renderer in force: the software rasteriser
// draws at 4x at most, and with no code given at the native picture.
int requested_scale(int32_t code) {
    if (!software()) return startup_gl_scale_for(code);
    return code == PSX_IR_NONE ? 1 : std::min(startup_gl_scale_for(code), 4);
}

void state(DebugVideoState* out) {
    out->preset = g_video_internal_res == PSX_IR_AUTO ? PSX_IR_DISPLAY : g_video_internal_res;
    out->reference_lines = 240;
    out->requested_scale = requested_scale(g_video_internal_res);
    out->supersample = g_video_ss_milli;
    out->live_capable = software() ? 1 : 0;
    out->restart_pending = s_video_debug.restart_pending;
    out->dynres_requested = g_video_dynres ? 1 : 0;
    void* window = psx_host_video_window();
    out->hidpi = window ? 1 : 0;  // the window is always made high-DPI aware
    host_window_size(window, &out->window_w, &out->window_h);
    host_present_output_size(&out->drawable_w, &out->drawable_h);
    present_stage_pixels(&out->present_w, &out->present_h);
}

int apply(int32_t internal_resolution, int32_t supersample) {
    if (supersample != DEBUG_VIDEO_KEEP) g_video_ss_milli = supersample;
    if (internal_resolution == DEBUG_VIDEO_KEEP) return 0;
    g_video_internal_res = internal_resolution;
    if (!software()) return s_video_debug.restart_pending = 1;
    // Automatic asks a controller this build does not have: the scale stays.
    if (internal_resolution != PSX_IR_AUTO) {
        const int k = requested_scale(internal_resolution);
        if (k != gr_scale()) gr_set_scale(k);
    }
    return 0;
}

void timing(DebugVideoTiming* out) {
    out->pacer_hz = g_cadence.frame_period_ms > 0 ? 1000.0 / g_cadence.frame_period_ms : 0.0;
    out->host_hz = g_cadence.host_refresh_hz;
    out->vsync_requested = g_cadence.video_vsync;
    out->swap_requested = present_effective_swap_interval();
    out->vsync_owns_clock = psx_present_vsync_owns_cadence();
    out->fast_forward = psx_presentation_fast_forward();
    out->fast_forward_target = frame_pass_config()->fast_forward_speed;
    out->fast_forward_toggle_mode = g_fast_forward_toggle_mode ? 1 : 0;
}

int window_size(int w, int h) {
    if (w < 64 || w > 16384 || h < 64 || h > 16384) return 0;
    return host_window_set_size(psx_host_video_window(), w, h);
}

}  // namespace

void video_debug_attach() {
    s_video_debug = VideoDebug{};
    static const DebugVideoOps kOps = {.state = state, .apply = apply, .timing = timing, .window_size = window_size};
    debug_server_attach_video(&kOps);
}
