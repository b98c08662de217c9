// The session's dynamic resolution: set up from the settings and the OpenGL
// renderer's ceiling, ticked once a guest frame, with an optional CSV trace.
// Only the emulation thread runs it; a tick allocates nothing.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gl_renderer.h"
#include "gr_backend.h"
#include "psx_debug_server.h"
#include "psx_dynres.h"
#include "psx_frame_pacing.h"
#include "psx_gpu.h"
#include "psx_host_dialogs.h"
#include "psx_host_present.h"
#include "psx_host_time.h"
#include "psx_host_video.h"
#include "psx_internal_resolution.h"
#include "psx_session_options.h"
#include "psx_speed_modes.h"

namespace {

constexpr int kReferenceLines = 240;

struct DynresEnv {
    int force = 0;  // PSX_DYNRES_FORCE, 0 none
    std::string trace;  // PSX_DYNRES_TRACE, inside the output folder
};

struct DynresHost {
    bool enabled = false;
    DynresController ctrl{};
    uint64_t prev_counter = 0;
    uint64_t prev_pacer_wait = 0;
    uint64_t pacer_wait_ticks = 0;
    uint64_t step_ticks = 0;
    int win_w = 0, win_h = 0;
    double pending_hold_s = 0;
    const char* hold_label = "";
    uint64_t trace_windows = 0;
    int step_from = 0, step_to = 0;
    double step_ms = 0, step_interval_ms = 0;
    bool step_logged_pending = false;
    std::FILE* trace = nullptr;
    char trace_buf[4096];
    double t0 = 0;
};

DynresEnv s_env;
DynresHost s_dyn;

bool gl_active() { return gr_backend() == GR_KIND_OPENGL && gl_renderer_ready(); }

double seconds(uint64_t ticks) { return double(ticks) / double(psx_host_perf_frequency()); }

void close_trace() {
    if (s_dyn.trace) std::fclose(s_dyn.trace);
    s_dyn.trace = nullptr;
}

void open_trace() {
    if (s_env.trace.empty()) return;
    std::string full;
    const char* reason = nullptr;
    if (!debug_server_output_resolve(s_env.trace.c_str(), &full, &reason)) {
        std::printf("psxmorvek: PSX_DYNRES_TRACE refused (%s): %s\n", reason ? reason : "outside the output folder",
                    s_env.trace.c_str());
        return;
    }
    s_dyn.trace = std::fopen(full.c_str(), "w");
    if (!s_dyn.trace) return;  // tracing stays off
    std::setvbuf(s_dyn.trace, s_dyn.trace_buf, _IOFBF, sizeof s_dyn.trace_buf);
    std::fputs("t_s,level,load,late,vblank_hz,decision\n", s_dyn.trace);
    std::fflush(s_dyn.trace);
}

// The line count of the primary display (0 when unknown).
int display_lines() {
    int w = 0, h = 0;
    return host_display_usable_bounds(&w, &h) ? h : 0;
}

void apply_level(int level) {
    const int from = gl_renderer_dynres_level();
    if (from == level) return;
    const uint64_t t = psx_host_perf_counter();
    if (!gl_renderer_step_internal_scale_now(level)) return;  // the next tick tries again
    const uint64_t spent = psx_host_perf_counter() - t;
    dynres_note_step_cost(&s_dyn.ctrl, seconds(spent));
    s_dyn.step_from = from;
    s_dyn.step_to = level;
    s_dyn.step_ms = seconds(spent) * 1000.0;
    s_dyn.step_ticks += spent;
    s_dyn.step_logged_pending = true;
}

}  // namespace

int dynres_floor_for(int32_t min_code, int32_t ir_code, int reference_lines, int display_lines, int ceiling) {
    const int ref = reference_lines > 0 ? reference_lines : kReferenceLines;
    auto lines_floor = [&](int32_t lines) { return lines <= 1 || lines <= ref ? 1 : (lines + ref - 1) / ref; };
    if (ir_code == PSX_IR_AUTO) ir_code = PSX_IR_DISPLAY;
    int floor;
    if (min_code == PSX_IR_DISPLAY && ir_code != 0) {
        if (ir_code <= -101 && ir_code >= -132) floor = -100 - ir_code;
        else floor = ir_code == PSX_IR_DISPLAY ? 1 : lines_floor(ir_code);
    } else if (min_code <= -101 && min_code >= -132) {
        floor = -100 - min_code;
    } else if (min_code == PSX_IR_AUTO) {
        floor = lines_floor(display_lines);
    } else {
        floor = min_code == PSX_IR_DISPLAY ? 1 : lines_floor(min_code);
    }
    return std::clamp(floor, 1, std::max(1, ceiling));
}

void dynres_setup() {
    close_trace();
    s_dyn.enabled = false;
    s_dyn.prev_counter = s_dyn.prev_pacer_wait = s_dyn.pacer_wait_ticks = s_dyn.step_ticks = 0;
    s_dyn.win_w = s_dyn.win_h = 0;
    s_dyn.pending_hold_s = 0;
    s_dyn.hold_label = "";
    s_dyn.trace_windows = 0;
    s_dyn.step_logged_pending = false;
    const int ceiling = gl_active() ? gl_renderer_dynamic_resolution_ceiling() : 0;
    if (ceiling <= 1) {
        if (g_video_dynres || s_env.force > 0)
            std::printf(
                "psxmorvek: dynamic resolution off: the internal scale is fixed here (1x, the high-resolution "
                "window, or dual raster)\n");
        std::fflush(stdout);
        return;
    }
    const int floor =
        dynres_floor_for(g_video_dynres_min, g_video_internal_res, kReferenceLines, display_lines(), ceiling);
    dynres_init(&s_dyn.ctrl, nullptr, floor, ceiling, ceiling);
    s_dyn.enabled = ceiling > s_dyn.ctrl.floor;
    if (s_env.force > 0) {
        s_dyn.enabled = true;
        apply_level(dynres_force(&s_dyn.ctrl, s_env.force));
    } else {
        apply_level(s_dyn.ctrl.level);
    }
    open_trace();
    s_dyn.t0 = seconds(psx_host_perf_counter());
    std::printf("psxmorvek: dynamic resolution %s: %dx..%dx (%d..%d lines)\n",
                s_dyn.enabled ? "on" : "inert (floor = ceiling)", s_dyn.ctrl.floor, s_dyn.ctrl.ceiling,
                s_dyn.ctrl.floor * kReferenceLines, s_dyn.ctrl.ceiling * kReferenceLines);
    std::fflush(stdout);
}

void dynres_tick() {
    DynresHost& d = s_dyn;
    if (!d.enabled || !gl_active()) return;
    const uint64_t counter = psx_host_perf_counter();
    if (d.prev_counter == 0) {
        d.prev_counter = counter;
        d.prev_pacer_wait = d.pacer_wait_ticks;
        return;
    }
    const double now = seconds(counter), interval = seconds(counter - d.prev_counter);
    const double period = g_cadence.frame_period_ms / 1000.0;
    const double pacer_wait = seconds(d.pacer_wait_ticks - d.prev_pacer_wait), step = seconds(d.step_ticks);
    d.prev_counter = counter;
    d.prev_pacer_wait = d.pacer_wait_ticks;
    d.step_ticks = 0;
    if (d.step_logged_pending) {
        d.step_interval_ms = interval * 1000.0;
        d.step_logged_pending = false;
        if (d.trace) {
            std::fprintf(d.trace, "%.3f,%d,,,,step %d->%d %.2f ms interval %.2f ms\n", now - d.t0, d.ctrl.level,
                         d.step_from, d.step_to, d.step_ms, d.step_interval_ms);
            std::fflush(d.trace);
        }
    }
    // Events that make this tick's time meaningless for the controller.
    const char* label = nullptr;
    double hold = 0;
    bool skip = false;
    // A headless run is not paced: its busy share says nothing about the
    // load, and its captures must not depend on the host's speed.
    if (g_headless) skip = true;
    if (psx_presentation_fast_forward()) label = "fast-forward", hold = 1.0, skip = true;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (info.disabled || info.depth24) label = "FMV or no display", hold = 1.0, skip = true;
    if (void* window = psx_host_video_window()) {
        int w = 0, h = 0;
        host_window_size(window, &w, &h);
        if ((w != d.win_w || h != d.win_h) && d.win_w > 0) label = "window resize", hold = 1.0;
        d.win_w = w, d.win_h = h;
    }
    if (d.pending_hold_s > 0) {
        hold = std::max(hold, d.pending_hold_s);
        d.pending_hold_s = 0;
        label = "savestate load";
    }
    if (label) d.hold_label = label;
    else if (now >= d.ctrl.hold_until) d.hold_label = "";
    if (hold > 0) dynres_hold(&d.ctrl, now, hold);
    const DynresSample s = {period, interval, interval - pacer_wait - step, skip ? 1 : 0};
    const uint64_t windows = d.ctrl.windows;
    const int level = dynres_sample(&d.ctrl, now, &s);
    if (d.trace && d.ctrl.windows != windows) {
        std::fprintf(d.trace, "%.3f,%d,%.3f,%d,%.2f,%s\n", now - d.t0, level, d.ctrl.load, d.ctrl.late,
                     d.ctrl.vblank_hz, d.ctrl.last_decision_t == now ? d.ctrl.last_reason : "");
        std::fflush(d.trace);
    }
    apply_level(level);
}

void dynres_shutdown() {
    close_trace();
    s_dyn.enabled = false;
}

void dynres_note_pacer_wait(uint64_t ticks) {
    if (s_dyn.enabled) s_dyn.pacer_wait_ticks += ticks;
}

void dynres_request_hold(double seconds_) { s_dyn.pending_hold_s = std::max(s_dyn.pending_hold_s, seconds_); }

int dynres_enabled() { return s_dyn.enabled ? 1 : 0; }

const DynresController* dynres_controller() { return s_dyn.enabled ? &s_dyn.ctrl : nullptr; }

const char* dynres_hold_label() { return s_dyn.hold_label; }

int dynres_force_level(int level) {
    if (!s_dyn.enabled) return -1;
    const int n = dynres_force(&s_dyn.ctrl, level);
    apply_level(n);
    return n;
}

bool dynres_env_force(const char* v) {
    char* end = nullptr;
    const long n = std::strtol(v, &end, 0);
    if (end == v || *end) return false;
    s_env.force = n > 0 ? int(std::min<long>(n, 32)) : 0;  // 0 or below: no force
    return true;
}

bool dynres_env_trace(const char* v) {
    s_env.trace = v;
    return true;
}

int dynres_env_forced_level() { return s_env.force; }

const char* dynres_env_trace_path() { return s_env.trace.c_str(); }
