// The session's dynamic resolution: set up from the settings and the OpenGL
// renderer's ceiling, ticked once a guest frame, with an optional CSV trace.
// Only the emulation thread runs it; a tick allocates nothing.
#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gl_renderer.h"
#include "gr_backend.h"
#include "psx_debug_server.h"
#include "psx_debug.h"
#include "psx_dynres.h"
#include "psx_frame_pacing.h"
#include "psx_gpu.h"
#include "psx_host_atomic_file.h"
#include "psx_host_dialogs.h"
#include "psx_host_present.h"
#include "psx_host_time.h"
#include "psx_host_video.h"
#include "psx_internal_resolution.h"
#include "psx_session_options.h"
#include "psx_speed_modes.h"

namespace {

// The number of lines that 1x stands for: dynres_setup reports level n as n times 240 lines, so 4x
// reads as 960.
constexpr int kReferenceLines = 240;

// Filled by dynres_env_force, dynres_env_trace and dynres_env_budget, which have to run before
// dynres_setup reads the values. Setup leaves them in place, so a second setup works from the same
// ones.
struct DynresEnv {
    int force = 0;  // PSX_DYNRES_FORCE, 0 none
    std::string trace;  // PSX_DYNRES_TRACE, inside the output folder
    double budget = 0;  // PSX_DYNRES_BUDGET: the render-thread budget (a share of the period), 0 the default
};

// The state kept between ticks. dynres_setup resets it field by field, so a new field that must
// not outlive a session needs its own line there. ctrl and rt are given the same range of levels,
// but a tick samples just one of them, chosen by render_thread_mode.
struct DynresHost {
    bool enabled = false;
    DynresController ctrl{};
    // 0 means no tick has been seen since setup; the next one only sets the baseline.
    uint64_t prev_counter = 0;
    uint64_t prev_pacer_wait = 0;
    // A running total that ticks do not clear: each measured tick takes its difference from
    // prev_pacer_wait.
    uint64_t pacer_wait_ticks = 0;
    // Time spent changing levels, cleared by each measured tick. It is kept apart so that a step's
    // own cost is not taken for load.
    uint64_t step_ticks = 0;
    int win_w = 0, win_h = 0;
    double pending_hold_s = 0;
    // Points at a string literal, as last_hold does, so nothing is copied or freed.
    const char* hold_label = "";
    // Holds a state load or a pause asked for, counted as the ticks take
    // them: the guest frame says when, whatever the host's speed.
    uint64_t holds = 0, last_hold_frame = 0;
    const char* last_hold = "";
    uint64_t trace_windows = 0;
    int step_from = 0, step_to = 0;
    double step_ms = 0, step_interval_ms = 0;
    // Set by a level change and cleared by the next measured tick, which is the first to know how
    // long the frame around the change took.
    bool step_logged_pending = false;
    // The trace goes to a temporary beside its name, renamed into place when
    // the session ends: an earlier trace is replaced whole or not at all.
    morvek_atomic_file* trace = nullptr;
    std::string trace_path;
    // Bytes accepted so far; kTraceLimit + 1 marks that reaching the limit has been reported.
    uint64_t trace_bytes = 0;
    double t0 = 0;
    // The render-thread controller and the renderer's cost totals it reads.
    bool render_thread_mode = false;
    DynrtController rt{};
    uint64_t prev_costs[6] = {};  // frames, cost, CPU, GPU ns, GPU-timed frames, dropped
    uint64_t prev_bp_ns = 0;
    uint64_t rt_trace_windows = 0;
    bool rt_header_written = false;
    double cpu_ms = 0, gpu_ms = 0;  // the last render-thread window's averages
    // Sums for the window in progress; they become cpu_ms and gpu_ms when the render-thread
    // controller closes it.
    double acc_cpu_ms = 0, acc_gpu_ms = 0;
    uint64_t acc_frames = 0, acc_gpu_frames = 0;
};

DynresEnv s_env;
DynresHost s_dyn;

bool gl_active() { return gr_backend() == GR_KIND_OPENGL && gl_renderer_ready(); }

double seconds(uint64_t ticks) { return double(ticks) / double(psx_host_perf_frequency()); }

// Besides naming the columns, this line is how open_trace tells an earlier trace from a foreign
// file, so a changed text no longer matches the traces already on disk.
constexpr const char* kTraceHead = "t_s,level,load,late,vblank_hz,decision\n";
// Hours of windows at a few dozen bytes each; a longer trace stops there.
constexpr uint64_t kTraceLimit = 64u << 20;

// Does nothing without an open trace, so setup, shutdown and the exit handler can each call it, in
// whichever order they come.
void close_trace() {
    if (!s_dyn.trace) return;
    if (morvek_atomic_file_commit(s_dyn.trace) != 1)
        std::printf("psxmorvek: PSX_DYNRES_TRACE not written: cannot write %s\n", s_dyn.trace_path.c_str());
    s_dyn.trace = nullptr;
}

void trace_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats one line and appends it if it still fits under kTraceLimit. Without an open trace it
// returns before formatting; callers test d.trace themselves where they want to spare the
// arguments.
void trace_line(const char* format, ...) {
    if (!s_dyn.trace) return;
    char line[512];
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    if (n <= 0) return;
    // vsnprintf returns the length the full text would have had, so a line of 600 characters
    // counts here as the 511 that are in the buffer.
    const size_t len = std::min(size_t(n), sizeof line - 1);
    if (s_dyn.trace_bytes + len > kTraceLimit) {
        if (s_dyn.trace_bytes <= kTraceLimit) {
            std::printf("psxmorvek: PSX_DYNRES_TRACE stops at its %llu-byte limit\n", (unsigned long long)kTraceLimit);
            // One past the limit makes the inner test fail from now on: the message appears once,
            // and later lines are dropped silently because the sum stays above the limit.
            s_dyn.trace_bytes = kTraceLimit + 1;
        }
        return;
    }
    s_dyn.trace_bytes += len;
    if (morvek_atomic_file_write(s_dyn.trace, line, len) != 1) {
        // After a failed write the temporary is given up rather than committed, and the null
        // pointer turns later trace_line and close_trace calls into no-ops.
        morvek_atomic_file_abort(s_dyn.trace);
        s_dyn.trace = nullptr;
        std::printf("psxmorvek: PSX_DYNRES_TRACE not written: cannot write %s\n", s_dyn.trace_path.c_str());
    }
}

void open_trace() {
    if (s_env.trace.empty()) return;
    std::string full;
    const char* reason = nullptr;
    // Only a new name or an earlier trace (its first line) is replaced.
    if (!debug_server_output_claim_kind(s_env.trace.c_str(), kTraceHead, &full, &reason)) {
        std::printf("psxmorvek: PSX_DYNRES_TRACE refused (%s): %s\n", reason ? reason : "outside the output folder",
                    s_env.trace.c_str());
        return;
    }
    // A killed run's temporary in a folder below the output folder.
    const size_t slash = full.rfind('/');
    if (slash != std::string::npos) morvek_atomic_file_sweep_leftovers(full.substr(0, slash).c_str());
    // The cap lies one byte above what trace_line lets through, so the limit is met there, with
    // its message, before the file's own.
    s_dyn.trace = morvek_atomic_file_begin(full.c_str(), kTraceLimit + 1);
    if (!s_dyn.trace) {
        std::printf("psxmorvek: PSX_DYNRES_TRACE not written: cannot write %s: %s\n", full.c_str(),
                    std::strerror(errno));
        return;
    }
    // Runs that end by exit() rather than through the session's end.
    static const bool kAtExit = std::atexit(close_trace) == 0;
    (void)kAtExit;
    s_dyn.trace_path = full;
    s_dyn.trace_bytes = 0;
    // Has to be the first thing written, since a later run looks for it in the first line.
    trace_line("%s", kTraceHead);
}

// The line count of the primary display (0 when unknown).
int display_lines() {
    int w = 0, h = 0;
    return host_display_usable_bounds(&w, &h) ? h : 0;
}

// Brings the renderer to the level a controller asks for. It compares with the renderer's own
// level, not with the last request, so a refused step is tried again as long as the controller
// keeps returning that level.
void apply_level(int level) {
    const int from = gl_renderer_dynres_level();
    if (from == level) return;
    const uint64_t t = psx_host_perf_counter();
    if (!gl_renderer_step_internal_scale_now(level)) return;  // the next tick tries again
    const uint64_t spent = psx_host_perf_counter() - t;
    // Feeds the estimate dynres_sample uses to wait for a frame with enough spare time before an
    // up step.
    dynres_note_step_cost(&s_dyn.ctrl, seconds(spent));
    s_dyn.step_from = from;
    s_dyn.step_to = level;
    s_dyn.step_ms = seconds(spent) * 1000.0;
    // The change runs after the tick has read its counter, so its time falls into the next
    // interval, where dynres_tick subtracts it.
    s_dyn.step_ticks += spent;
    s_dyn.step_logged_pending = true;
}

// The render thread started or stopped: the controller that takes over
// starts afresh at the renderer's level, keeping floor, ceiling and a force.
void switch_mode(DynresHost& d, bool render_thread, double now, const char** label, double* hold, bool short_mark) {
    d.render_thread_mode = render_thread;
    const int level = gl_renderer_dynres_level();
    *hold = std::max(1.0, *hold);
    if (render_thread) {
        gl_renderer_render_thread_measure(1);
        // Copied out before the init, which rebuilds the structure; this carries over a margin or
        // guest_slow that dynres_setup changed for a budget.
        const DynrtParams p = d.rt.p;
        const int forced = d.rt.forced ? d.rt.forced : d.ctrl.forced;
        dynrt_init(&d.rt, &p, d.ctrl.floor, d.ctrl.ceiling, level);
        if (forced) dynrt_force(&d.rt, forced);
        // The totals run on from before the switch. Taking them as the baseline keeps earlier
        // frames out of the first sample.
        gl_renderer_render_thread_costs(d.prev_costs);
        d.prev_bp_ns = gl_renderer_render_thread_backpressure_ns();
        // Replaces the minimum of one second set above: a hold asked for through
        // dynres_request_hold needs just half a second on the render thread.
        if (short_mark) *hold = 0.5;
        if (!*label) *label = "render thread started";
        else if (!std::strcmp(*label, "savestate load") || !std::strcmp(*label, "window resize"))
            dynrt_arm_descent(&d.rt);
        dynrt_hold(&d.rt, now, *hold);
    } else {
        gl_renderer_render_thread_measure(0);
        // A copy is needed because dynres_init clears the whole structure before it reads the
        // parameters; a pointer into d.ctrl would hand it zeros.
        const DynresParams p = d.ctrl.p;
        const int forced = d.ctrl.forced ? d.ctrl.forced : d.rt.forced;
        dynres_init(&d.ctrl, &p, d.rt.floor, d.rt.ceiling, level);
        if (forced) dynres_force(&d.ctrl, forced);
        if (!*label) *label = "render thread stopped";
        // Must follow dynres_init, which would wipe the hold again.
        dynres_hold(&d.ctrl, now, *hold);
    }
}

// One render-thread tick: the frames the render thread finished since the
// last one, what they cost and how long the emulation thread waited.
int render_thread_sample(DynresHost& d, double now, double period, double interval, bool skip) {
    // The renderer hands out running totals, so this tick's share is the difference from
    // prev_costs. Times arrive in nanoseconds: 1e-6 turns them into the milliseconds of the trace,
    // 1e-9 into the seconds of the sample.
    uint64_t costs[6];
    gl_renderer_render_thread_costs(costs);
    const uint64_t bp = gl_renderer_render_thread_backpressure_ns();
    const uint64_t frames = costs[0] - d.prev_costs[0];
    d.acc_cpu_ms += double(costs[2] - d.prev_costs[2]) * 1e-6;
    d.acc_gpu_ms += double(costs[3] - d.prev_costs[3]) * 1e-6;
    d.acc_frames += frames;
    d.acc_gpu_frames += costs[4] - d.prev_costs[4];
    const DynrtSample s = {period,
                           interval,
                           int32_t(frames),
                           double(costs[1] - d.prev_costs[1]) * 1e-9,
                           double(bp - d.prev_bp_ns) * 1e-9,
                           skip ? 1 : 0,
                           0.0};
    // The baselines move on even when the tick is skipped; otherwise the frames of a fast-forward
    // would be charged to the first tick after it.
    std::memcpy(d.prev_costs, costs, sizeof costs);
    d.prev_bp_ns = bp;
    // dynrt_sample does not return whether a window closed, so the count is compared before and
    // after the call.
    const uint64_t windows = d.rt.windows;
    const int level = dynrt_sample(&d.rt, now, &s);
    if (d.rt.windows != windows) {
        d.cpu_ms = d.acc_frames ? d.acc_cpu_ms / double(d.acc_frames) : 0;
        // Divided by the frames that have a GPU time, not by all of them: with 10 frames, 8 of
        // them timed and 40 ms in total, the average is 5 ms rather than 4.
        d.gpu_ms = d.acc_gpu_frames ? d.acc_gpu_ms / double(d.acc_gpu_frames) : 0;
        d.acc_cpu_ms = d.acc_gpu_ms = 0;
        d.acc_frames = d.acc_gpu_frames = 0;
        if (d.trace) {
            if (!d.rt_header_written)
                trace_line("# render thread: t_s,level,load,bp_share,guest_hz,cpu_ms,gpu_ms,guest_bound,decision\n");
            // One trace can hold rows of both controllers, so the second column line is written
            // once, ahead of the first render-thread row.
            d.rt_header_written = true;
            trace_line("%.3f,%d,%.3f,%.3f,%.2f,%.2f,%.2f,%d,%s\n", now - d.t0, level, d.rt.load, d.rt.bp_share,
                       d.rt.guest_hz, d.cpu_ms, d.gpu_ms, d.rt.guest_bound,
                       d.rt.last_decision_t == now ? d.rt.last_reason : "");
        }
    }
    return level;
}

}  // namespace

// Turns the two settings into the lowest level allowed. Codes from -101 to -132 name a level
// directly, -104 being 4x. Larger line counts are rounded up to whole multiples of the reference:
// 1080 lines over 240 give (1080 + 239) / 240 = 5, and 720 give 3. Counts up to the reference, 0
// for an unknown display included, give 1.
int dynres_floor_for(int32_t min_code, int32_t ir_code, int reference_lines, int display_lines, int ceiling) {
    const int ref = reference_lines > 0 ? reference_lines : kReferenceLines;
    auto lines_floor = [&](int32_t lines) { return lines <= 1 || lines <= ref ? 1 : (lines + ref - 1) / ref; };
    if (ir_code == PSX_IR_AUTO) ir_code = PSX_IR_DISPLAY;
    int floor;
    // With this minimum the floor follows the internal resolution setting, so a fixed choice such
    // as -106 gives a floor of 6x, while a display-sized one leaves it at 1x.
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
    // The ceiling wins over the setting: a floor of 5 under a ceiling of 4 becomes 4. The inner
    // max keeps the bounds in order when the ceiling is 0, as std::clamp requires.
    return std::clamp(floor, 1, std::max(1, ceiling));
}

// Can run again for a new session: it ends the old trace, resets the state, then works out the
// range and applies the starting level. On the early return enabled stays false, which turns
// dynres_tick into a no-op.
void dynres_setup() {
    close_trace();
    s_dyn.enabled = false;
    s_dyn.prev_counter = s_dyn.prev_pacer_wait = s_dyn.pacer_wait_ticks = s_dyn.step_ticks = 0;
    s_dyn.win_w = s_dyn.win_h = 0;
    s_dyn.pending_hold_s = 0;
    s_dyn.hold_label = "";
    s_dyn.holds = s_dyn.last_hold_frame = 0;
    s_dyn.last_hold = "";
    s_dyn.trace_windows = 0;
    s_dyn.step_logged_pending = false;
    if (s_dyn.render_thread_mode) gl_renderer_render_thread_measure(0);
    // Setup starts in emulation-thread mode whatever the renderer does; if the render thread is
    // active, the first measured tick sees the difference and calls switch_mode.
    s_dyn.render_thread_mode = false;
    s_dyn.rt_trace_windows = 0;
    s_dyn.rt_header_written = false;
    s_dyn.cpu_ms = s_dyn.gpu_ms = s_dyn.acc_cpu_ms = s_dyn.acc_gpu_ms = 0;
    s_dyn.acc_frames = s_dyn.acc_gpu_frames = 0;
    // Without a ready OpenGL renderer the ceiling counts as 0 and setup stops below. A ceiling of
    // 1 stops it too, as there is no second level to move to.
    const int ceiling = gl_active() ? gl_renderer_dynamic_resolution_ceiling() : 0;
    if (ceiling <= 1) {
        if (g_session_options.video_dynres || s_env.force > 0)
            std::printf(
                "psxmorvek: dynamic resolution off: the internal scale is fixed here (1x, the high-resolution "
                "window, or dual raster)\n");
        std::fflush(stdout);
        return;
    }
    const int floor = dynres_floor_for(g_session_options.video_dynres_min, g_session_options.video_internal_res,
                                       kReferenceLines, display_lines(), ceiling);
    // Both controllers start at the ceiling, so a session begins at full resolution and steps down
    // only when the load calls for it.
    dynres_init(&s_dyn.ctrl, nullptr, floor, ceiling, ceiling);
    dynrt_init(&s_dyn.rt, nullptr, floor, ceiling, ceiling);
    if (s_env.budget > 0) {
        // The budget is the share that may be used and the margin is what remains: 0.8 gives a
        // margin of 0.2.
        s_dyn.rt.p.margin = 1.0 - s_env.budget;
        // Unpaced, a headless run's intervals say nothing of a slow guest.
        if (g_headless) s_dyn.rt.p.guest_slow = HUGE_VAL;
    }
    s_dyn.enabled = ceiling > s_dyn.ctrl.floor;
    if (s_env.force > 0) {
        // A force switches the ticks on even where floor and ceiling are equal; dynres_force still
        // clamps the level to that range.
        s_dyn.enabled = true;
        dynrt_force(&s_dyn.rt, s_env.force);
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

// Runs once a guest frame: measures the interval since the last tick, gathers the reasons to hold
// or skip, passes both to the controller in charge and applies its level. The early return leaves
// all counters as they are.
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
    // Both are time inside the interval that is not work: the wait for the pacer, and a level
    // change made at the end of the previous tick.
    const double pacer_wait = seconds(d.pacer_wait_ticks - d.prev_pacer_wait), step = seconds(d.step_ticks);
    d.prev_counter = counter;
    d.prev_pacer_wait = d.pacer_wait_ticks;
    d.step_ticks = 0;
    if (d.step_logged_pending) {
        d.step_interval_ms = interval * 1000.0;
        d.step_logged_pending = false;
        if (d.trace) {
            trace_line("%.3f,%d,,,,step %d->%d %.2f ms interval %.2f ms\n", now - d.t0, d.ctrl.level, d.step_from,
                       d.step_to, d.step_ms, d.step_interval_ms);
        }
    }
    // Events that make this tick's time meaningless for the controller.
    const char* label = nullptr;
    double hold = 0;
    bool skip = false;
    // A headless run is not paced: its busy share says nothing about the
    // load, and its captures must not depend on the host's speed.
    // PSX_DYNRES_BUDGET asks for the measurement anyway (tests, diagnostics).
    if (g_headless && !(s_env.budget > 0)) skip = true;
    // In these tests a later event replaces the label of an earlier one. skip keeps this tick out
    // of the measurement, while hold keeps out the second that follows.
    if (psx_presentation_fast_forward()) label = "fast-forward", hold = 1.0, skip = true;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (info.disabled || info.depth24) label = "FMV or no display", hold = 1.0, skip = true;
    if (void* window = psx_host_video_window()) {
        int w = 0, h = 0;
        host_window_size(window, &w, &h);
        // The first size seen after setup is not a resize, hence the test for a known width. A
        // resize sets a hold but no skip.
        if ((w != d.win_w || h != d.win_h) && d.win_w > 0) label = "window resize", hold = 1.0;
        d.win_w = w, d.win_h = h;
    }
    bool short_mark = false;
    if (d.pending_hold_s > 0) {
        // True when the requested hold outlasts this tick's own reasons. A request of 2 s alone
        // becomes 0.5 s on the render thread and stays 2 s for the other controller; beside a
        // resize, a request of 0.5 s leaves the resize's full second.
        short_mark = !skip && d.pending_hold_s > hold;
        hold = std::max(hold, d.pending_hold_s);
        d.pending_hold_s = 0;
        label = "savestate load";
        ++d.holds;
        d.last_hold = label;
        d.last_hold_frame = s_frame_count;
    }
    const bool render_thread = gl_renderer_render_thread_active() != 0;
    if (render_thread != d.render_thread_mode) {
        switch_mode(d, render_thread, now, &label, &hold, short_mark);
    } else if (render_thread) {
        if (short_mark) hold = std::min(0.5, hold);
        if (label && (!std::strcmp(label, "savestate load") || !std::strcmp(label, "window resize")))
            dynrt_arm_descent(&d.rt);
        // Comes before the sample below, so that this tick already falls under the hold.
        if (hold > 0) dynrt_hold(&d.rt, now, hold);
    } else if (hold > 0) {
        dynres_hold(&d.ctrl, now, hold);
    }
    if (label) d.hold_label = label;
    else if (now >= (render_thread ? d.rt.hold_until : d.ctrl.hold_until)) d.hold_label = "";
    if (render_thread) {
        apply_level(render_thread_sample(d, now, period, interval, skip));
        return;
    }
    // Busy time is what is left of the interval: 16.7 ms with 5 ms of pacer wait and a 1 ms step
    // gives 10.7 ms. A result below zero is raised to 0 by dynres_sample.
    const DynresSample s = {period, interval, interval - pacer_wait - step, skip ? 1 : 0};
    const uint64_t windows = d.ctrl.windows;
    const int level = dynres_sample(&d.ctrl, now, &s);
    if (d.trace && d.ctrl.windows != windows) {
        // A decision carries the very time passed in as now, so the exact comparison prints the
        // reason only in the row of the tick that made it.
        trace_line("%.3f,%d,%.3f,%d,%.2f,%s\n", now - d.t0, level, d.ctrl.load, d.ctrl.late, d.ctrl.vblank_hz,
                   d.ctrl.last_decision_t == now ? d.ctrl.last_reason : "");
    }
    apply_level(level);
}

// Commits the trace and stops the render-thread measurement if it was on. With enabled cleared,
// later ticks and pacer notes do nothing until the next dynres_setup.
void dynres_shutdown() {
    close_trace();
    if (s_dyn.render_thread_mode) gl_renderer_render_thread_measure(0);
    s_dyn.render_thread_mode = false;
    s_dyn.enabled = false;
}

// Takes performance-counter ticks, the unit dynres_tick converts with seconds().
void dynres_note_pacer_wait(uint64_t ticks) {
    if (s_dyn.enabled) s_dyn.pacer_wait_ticks += ticks;
}

// Requests made between two ticks merge into the longest: 2 s and 0.5 s leave 2 s. The next
// measured tick takes it and clears it.
void dynres_request_hold(double seconds_) { s_dyn.pending_hold_s = std::max(s_dyn.pending_hold_s, seconds_); }

int dynres_enabled() { return s_dyn.enabled ? 1 : 0; }

const DynresController* dynres_controller() { return s_dyn.enabled ? &s_dyn.ctrl : nullptr; }

double dynres_last_step_interval_ms() { return s_dyn.step_interval_ms; }

// Null unless the render-thread controller is the one in charge, so a caller can use it to tell
// the two modes apart.
const DynrtController* dynres_render_thread_controller() {
    return s_dyn.enabled && s_dyn.render_thread_mode ? &s_dyn.rt : nullptr;
}

// The two averages belong to the last closed window and stay put between windows, while the totals
// are read from the renderer at the moment of the call.
void dynres_render_thread_costs(double* cpu_ms, double* gpu_ms, uint64_t totals[6]) {
    *cpu_ms = s_dyn.cpu_ms;
    *gpu_ms = s_dyn.gpu_ms;
    gl_renderer_render_thread_costs(totals);
}

const char* dynres_hold_label() { return s_dyn.hold_label; }

// Either pointer may be null. The count starts again from 0 at each dynres_setup.
uint64_t dynres_holds_taken(const char** last, uint64_t* frame) {
    if (last) *last = s_dyn.last_hold;
    if (frame) *frame = s_dyn.last_hold_frame;
    return s_dyn.holds;
}

// Returns -1 while dynamic resolution is off, otherwise the level the controller settled on. The
// renderer may refuse that step for now; the next tick then repeats it.
int dynres_force_level(int level) {
    if (!s_dyn.enabled) return -1;
    const int n = s_dyn.render_thread_mode ? dynrt_force(&s_dyn.rt, level) : dynres_force(&s_dyn.ctrl, level);
    apply_level(n);
    return n;
}

// Base 0 accepts other notations, so 0x4 is 4 and 010 is 8. Empty text or trailing characters are
// refused and leave the old value alone; 40 is cut to 32.
bool dynres_env_force(const char* v) {
    char* end = nullptr;
    const long n = std::strtol(v, &end, 0);
    if (end == v || *end) return false;
    s_env.force = n > 0 ? int(std::min<long>(n, 32)) : 0;  // 0 or below: no force
    return true;
}

bool dynres_env_trace(const char* v) {
    if (!debug_server_output_path_check(v, nullptr)) return false;
    s_env.trace = v;
    return true;
}

int dynres_env_forced_level() { return s_env.force; }

bool dynres_env_budget(const char* v) {
    char* end = nullptr;
    const double x = std::strtod(v, &end);
    // Written as a negated range so that NaN, which fails both comparisons, is refused along with
    // 0 and values above 1.
    if (end == v || *end || !(x > 0 && x <= 1)) return false;
    s_env.budget = x;
    return true;
}

double dynres_env_budget_share() { return s_env.budget; }

// The pointer belongs to the stored string and holds until dynres_env_trace replaces it; with no
// trace set it is an empty string, not null.
const char* dynres_env_trace_path() { return s_env.trace.c_str(); }
