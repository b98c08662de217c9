// What the debug server's video commands read and change on this side: the
// internal-resolution setting and the scale it asks for, the window and the
// present's sizes, and the pacer's timing. The software renderer takes a new
// scale at once (it keeps native VRAM; only its scaled copy is redrawn); the
// OpenGL renderer sizes its surfaces at start-up, so a change there waits
// for the next session.
#include "psx_video_debug.h"

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <cstdint>
#include <vector>

#include "gl_renderer.h"
#include "gr_backend.h"
#include "input/host_hotkeys.h"
#include "psx_debug_server.h"
#include "psx_dynres.h"
#include "psx_host_time.h"
#include "psx_frame_pacing.h"
#include "psx_frame_pass.h"
#include "psx_frame_present.h"
#include "psx_host_present.h"
#include "psx_host_video.h"
#include "psx_internal_resolution.h"
#include "psx_session_options.h"
#include "psx_debug.h"
#include "psx_speed_modes.h"
#include "psx_video_live.h"
#include "psx_ws_engine.h"
#include "renderer_bring_up.h"

namespace {

enum : uint32_t { kIntervals = 4096, kPresentRing = 4096 };

struct VideoDebug {
    // Set by apply when the renderer in force could not take the new scale at once.
    int restart_pending = 0;
    // Present cadence: microseconds between successful presents.
    uint64_t presents = 0, errors = 0;
    uint32_t intervals[kIntervals] = {};
    uint64_t cadence_count = 0;
    // cadence_reset marks the intervals as discarded until the next good present clears them;
    // have_last is false until a first present gives a time to measure from.
    bool cadence_reset = false, have_last = false;
    uint64_t last_us = 0;
    DebugPresentRecord ring[kPresentRing] = {};
    // Records ever written, which is also the sequence number of the next one.
    uint64_t ring_total = 0;
};
VideoDebug s_video_debug;

uint64_t now_us() {
    using namespace std::chrono;
    return uint64_t(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

// Clamps where a plain cast would wrap: 70000 gives 65535, not 4464.
uint16_t sat16(uint64_t v) { return uint16_t(std::min<uint64_t>(v, 65535)); }

bool software() { return gr_backend() != GR_KIND_OPENGL && gr_backend() != GR_KIND_VULKAN; }

// The scale a code asks of the renderer in force: the software rasteriser
// draws at 4x at most, and with no code given at the native picture.
int requested_scale(int32_t code) {
    if (!software()) return startup_gl_scale_for(code);
    return code == PSX_IR_NONE ? 1 : std::min(startup_gl_scale_for(code), 4);
}

void state(DebugVideoState* out) {
    // Automatic is reported as the display preset, while requested_scale below still gets the
    // stored code.
    out->preset =
        g_session_options.video_internal_res == PSX_IR_AUTO ? PSX_IR_DISPLAY : g_session_options.video_internal_res;
    out->reference_lines = 240;
    out->requested_scale = requested_scale(g_session_options.video_internal_res);
    out->supersample = g_session_options.video_ss_milli;
    out->live_capable = software() ? 1 : 0;
    out->restart_pending = s_video_debug.restart_pending;
    out->dynres_requested = g_session_options.video_dynres || dynres_env_forced_level() > 0 ? 1 : 0;
    void* window = psx_host_video_window();
    out->hidpi = window ? 1 : 0;  // the window is always made high-DPI aware
    host_window_size(window, &out->window_w, &out->window_h);
    // An OpenGL window has no SDL renderer: its drawable is the context's.
    if (!host_present_output_size(&out->drawable_w, &out->drawable_h) && window && gr_backend() == GR_KIND_OPENGL) {
        GlScaleInfo gl{};
        gl_renderer_scale_info(&gl);
        out->drawable_w = gl.drawable_w;
        out->drawable_h = gl.drawable_h;
    }
    present_stage_pixels(&out->present_w, &out->present_h);
}

// Returns 1 when the new resolution has to wait for a restart, 0 otherwise. The two settings are
// independent, and DEBUG_VIDEO_KEEP leaves either as it is.
int apply(int32_t internal_resolution, int32_t supersample) {
    if (supersample != DEBUG_VIDEO_KEEP) g_session_options.video_ss_milli = supersample;
    if (internal_resolution == DEBUG_VIDEO_KEEP) return 0;
    // Compared before the option is overwritten below, so asking again for the value in force does
    // not persist it a second time.
    if (internal_resolution != g_session_options.video_internal_res)
        psx_video_persist_internal_resolution(internal_resolution);
    g_session_options.video_internal_res = internal_resolution;
    if (!software()) {
        // OpenGL rescales its surface live where it can (VRAM kept).
        const int k = internal_resolution != PSX_IR_AUTO && gl_renderer_internal_scale_live_capable()
                          ? gl_renderer_set_internal_scale_live(requested_scale(internal_resolution))
                          : 0;
        // Zero covers three cases: the automatic setting, a renderer that cannot rescale live, and
        // a live rescale that reported no scale. All of them fall through to the pending restart.
        if (k) {
            std::printf("psxmorvek: internal scale %dx (live)\n", k);
            std::fflush(stdout);
            return 0;
        }
        return s_video_debug.restart_pending = 1;
    }
    // Automatic asks a controller this build does not have: the scale stays.
    if (internal_resolution != PSX_IR_AUTO) {
        const int k = requested_scale(internal_resolution);
        // An unchanged scale is not set again.
        if (k != gr_scale()) gr_set_scale(k);
    }
    return 0;
}

void timing(DebugVideoTiming* out) {
    // A 20 ms period reads as 50 Hz; an unset period reads as 0 instead of dividing by zero.
    out->pacer_hz = g_cadence.frame_period_ms > 0 ? 1000.0 / g_cadence.frame_period_ms : 0.0;
    out->host_hz = g_cadence.host_refresh_hz;
    out->vsync_requested = g_cadence.video_vsync;
    out->swap_requested = present_effective_swap_interval();
    out->vsync_owns_clock = psx_present_vsync_owns_cadence();
    out->fast_forward = psx_presentation_fast_forward();
    out->fast_forward_target = frame_pass_config()->fast_forward_speed;
    out->fast_forward_toggle_mode = g_hotkeys.fast_forward_toggle_mode ? 1 : 0;
    out->paced_ms = s_frame_pacer.period_ms;
}

int window_size(int w, int h) { return psx_video_window_size(w, h); }

// The newest intervals within the window, their statistics; a long hitch
// is one over 1.5 times the median.
void cadence(int window_ms, int reset, DebugVideoCadence* out) {
    VideoDebug& v = s_video_debug;
    *out = {};
    std::vector<uint32_t> taken;
    // After a reset the old intervals are still in the array but must not be reported, so the
    // result stays empty until the next successful present.
    if (!v.cadence_reset) {
        // The count runs on past the array's size, but only the last kIntervals entries still
        // exist.
        const uint64_t n = std::min<uint64_t>(v.cadence_count, kIntervals);
        uint64_t sum = 0;
        for (uint64_t i = 0; i < n; ++i) {
            // Walks back from the newest entry: with a count of 5000 the first slot read is 4999 %
            // 4096 = 903.
            const uint32_t x = v.intervals[(v.cadence_count - 1 - i) % kIntervals];
            // Stops before the interval that would overrun the window. At 16700 us each, a 1000 ms
            // window takes 59, since 60 would make 1002000 us. A window of 0 or less takes
            // everything kept.
            if (window_ms > 0 && sum + x > uint64_t(window_ms) * 1000) break;
            sum += x;
            taken.push_back(x);
        }
    }
    // The intervals gathered above are still reported by this call; video_debug_note_present does
    // the actual clearing.
    if (reset) v.cadence_reset = true;
    out->valid = 1;
    const size_t n = taken.size();
    // An empty result is still valid, with every figure left at zero.
    if (n == 0) return;
    // The percentiles below index by rank and need ascending order.
    std::sort(taken.begin(), taken.end());
    uint64_t sum = 0;
    for (uint32_t x : taken) sum += x;
    out->swaps = uint32_t(n);
    out->mean_us = uint32_t(sum / n);
    out->p50_us = taken[n / 2];
    // The rank is 95% of n - 1, rounded down, so it stays inside the array: 60 samples give index
    // 56 here and 58 for the 99th, and a single sample gives 0 for both.
    out->p95_us = taken[(95 * n - 95) / 100];
    out->p99_us = taken[(99 * n - 99) / 100];
    out->max_us = taken[n - 1];
    // The 1.5 ratio in whole numbers: with a median of 16700 us, an interval counts from 25051 us
    // up. The 64-bit products cannot overflow, and p50_us must be set before this loop.
    for (uint32_t x : taken) out->hitches += uint64_t(x) * 2 > uint64_t(out->p50_us) * 3 ? 1 : 0;
    out->span_ms = double(sum) / 1000.0;
    // Intervals over their total time, so long ones weigh in fully: 60 that sum to 1002000 us give
    // about 59.9.
    out->fps = sum ? double(n) * 1e6 / double(sum) : 0.0;
}

uint64_t present_total() { return s_video_debug.ring_total; }

int present_get(uint64_t seq, DebugPresentRecord* out) {
    const VideoDebug& v = s_video_debug;
    // With 5000 records written, sequences 904 to 4999 can be read. The first test must come
    // first, because the unsigned subtraction would wrap for a sequence not yet written.
    if (seq >= v.ring_total || v.ring_total - seq > kPresentRing) return 0;
    *out = v.ring[seq % kPresentRing];
    return 1;
}

// The render-thread controller's report, with the renderer's frame costs.
void dynres_render_thread(const DynrtController* c, double now, DebugDynresReport* out) {
    out->render_thread = 1;
    out->ceiling = c->ceiling, out->floor = c->floor, out->level = c->level, out->forced = c->forced;
    out->window_valid = c->window_valid;
    out->load = c->load, out->budget = 1.0 - c->p.margin, out->bp_share = c->bp_share, out->guest_hz = c->guest_hz;
    out->guest_bound = c->guest_bound, out->over = c->over, out->descent_armed = c->descent_armed;
    out->scaled_share = c->scaled_share;
    // Deadlines are in seconds on the same clock as now; one already past reads as 0, not as a
    // negative time.
    out->hold_s = std::max(0.0, c->hold_until - now);
    out->down_blocked_s = std::max(0.0, c->down_blocked_until - now);
    out->downs = c->downs, out->ups = c->ups, out->undos = c->undos, out->relapses = c->relapses;
    out->windows = c->windows, out->held_windows = c->held_windows;
    out->guest_bound_windows = c->guest_bound_windows, out->thin_windows = c->thin_windows;
    out->fast_downs = c->fast_downs;
    out->last_reason = c->last_reason;
    uint64_t totals[6] = {};
    dynres_render_thread_costs(&out->cpu_ms, &out->gpu_ms, totals);
    // Of the six totals, three are reported: measured frames, GPU frames and dropped frames.
    out->frames_measured = totals[0], out->gpu_frames = totals[4], out->frames_dropped = totals[5];
    for (unsigned level = 0; level < DYNRES_LEVELS; ++level)
        out->up_blocked_s[level] = dynrt_up_blocked_s(c, level, now);
}

void dynres(DebugDynresReport* out) {
    *out = {};
    const DynresController* c = dynres_controller();
    // Without a controller the report stays zeroed, so enabled reads 0.
    if (!c) return;
    // Counter ticks turned into seconds, the unit of the controllers' deadlines.
    const double now = double(psx_host_perf_counter()) / double(psx_host_perf_frequency());
    // These fields are filled before the split below because dynres_render_thread does not set
    // them.
    out->step_cost_ms = c->step_cost_s * 1000.0;
    out->last_interval_ms = dynres_last_step_interval_ms();
    out->hold = dynres_hold_label();
    out->holds = dynres_holds_taken(&out->last_hold, &out->last_hold_frame);
    // When a render-thread controller exists, its figures are reported in place of the ordinary
    // controller's.
    if (const DynrtController* rt = dynres_render_thread_controller()) {
        out->enabled = 1;
        return dynres_render_thread(rt, now, out);
    }
    out->enabled = 1;
    out->ceiling = c->ceiling;
    out->floor = c->floor;
    out->level = c->level;
    out->forced = c->forced;
    out->late = c->late;
    out->window_valid = c->window_valid;
    out->load = c->load;
    out->vblank_hz = c->vblank_hz;
    out->scaled_share = c->scaled_share;
    out->hold_s = std::max(0.0, c->hold_until - now);
    out->down_blocked_s = std::max(0.0, c->down_blocked_until - now);
    out->downs = c->downs, out->ups = c->ups, out->undos = c->undos, out->relapses = c->relapses;
    out->windows = c->windows, out->held_windows = c->held_windows;
    out->last_reason = c->last_reason;
    for (unsigned level = 0; level < DYNRES_LEVELS; ++level)
        out->up_blocked_s[level] = dynres_up_blocked_s(c, level, now);
}

}  // namespace

// Shares its state with the debug server's cadence command, so a reset asked for through either
// one empties both.
void psx_video_telemetry_cadence(int window_ms, int reset, DebugVideoCadence* out) { cadence(window_ms, reset, out); }

void video_debug_attach() {
    // A new attachment starts with empty rings, zero counts and no pending restart.
    s_video_debug = VideoDebug{};
    // Static, so the table outlives this call.
    static const DebugVideoOps kOps = {.state = state,
                                       .apply = apply,
                                       .timing = timing,
                                       .window_size = window_size,
                                       .cadence = cadence,
                                       .present_total = present_total,
                                       .present_get = present_get,
                                       .dynres = dynres,
                                       .dynres_force = dynres_force_level,
                                       .scanlines = psx_video_set_scanlines};
    debug_server_attach_video(&kOps);
}

void video_debug_note_present(int ok, int kind, int source_w, int source_h, int presented_w) {
    VideoDebug& v = s_video_debug;
    if (!ok) {
        // A failed present leaves last_us and the ring alone; the next good interval therefore
        // spans the failure.
        ++v.errors;
        return;
    }
    ++v.presents;
    const uint64_t t = now_us();
    if (v.cadence_reset) {
        // The first present after a reset only sets the starting time, so no interval reaches back
        // across the reset.
        v.cadence_reset = false;
        v.cadence_count = 0;
    } else if (v.have_last && t > v.last_us) {
        // Capped to fit 32 bits, about 71 minutes. A present at the same microsecond as the last
        // adds no interval.
        v.intervals[v.cadence_count % kIntervals] = uint32_t(std::min<uint64_t>(t - v.last_us, 0xFFFFFFFFu));
        ++v.cadence_count;
    }
    v.have_last = true;
    v.last_us = t;
    WsDebugRecord ws{};
    gpu_ws_get_debug(&ws);
    DebugPresentRecord& e = v.ring[v.ring_total++ % kPresentRing];
    // The slot may hold a record from 4096 presents ago, so it is cleared before being filled.
    e = {};
    e.frame = uint32_t(s_frame_count);
    // Negative sizes are raised to 0 before the unsigned cast; otherwise -1 would turn into a huge
    // value and saturate to 65535.
    e.source_w = sat16(uint64_t(std::max(source_w, 0)));
    e.source_h = sat16(uint64_t(std::max(source_h, 0)));
    // Kind 0 records no presented width, whatever the caller passed.
    e.presented_w = kind == 0 ? 0 : sat16(uint64_t(std::max(presented_w, 0)));
    e.nw_extra = sat16(uint64_t(std::max(ws.nw_extra, 0)));
    // A negative kind asks for it to be worked out here: 2 when the widescreen engine is active
    // and not presenting native 4:3, otherwise 1.
    e.kind = uint8_t(kind >= 0 ? kind : ws.active && !ws.present_native_43 ? 2 : 1);
    e.game_mode = uint8_t(ws.game_mode);
    e.native43 = ws.present_native_43 ? 1 : 0;
    e.tag_age = 0;  // the engine keeps no tagged frame
    e.gte_verts = sat16(ws.gte_verts);
    e.ovh_prims = sat16(ws.ovh_prims);
}
