// The frame-time controller of dynamic resolution: windows of busy time over
// the frame period step the level down when the thread is busy, and up once
// enough spare time has been seen; a step that does not lower the load is
// undone and blocks further down steps for a doubling while, and a level that
// relapses soon after an up step is blocked from the next up step likewise.
#include <algorithm>
#include <cstring>

#include "dynres_levels.h"
#include "psx_dynres.h"

namespace {

using dynres_levels::kNever;
// Slack for sums of periods: rounding can leave 25 ticks of 20 ms a hair below 0.5 s, which would
// otherwise cost the window an extra tick.
constexpr double kEps = 1e-9;

void clear_window(DynresController* c) {
    c->win_period_s = c->win_busy_s = c->win_interval_s = 0;
    c->win_ticks = c->win_late = 0;
}

// A partial window is discarded (and counted) when the measurement stops.
void drop_window(DynresController* c) {
    if (c->win_ticks > 0) ++c->held_windows;
    clear_window(c);
}

// Spare time has to be collected anew from here, so an up step cannot rest on windows from before
// a change, a hold or a busy spell.
void clear_arming(DynresController* c) {
    c->headroom_s = 0;
    c->up_armed = 0;
}

// Notes the load before a step and the load expected after it, for verify to compare. It must run
// while c->load is still that of the old level.
void start_verify(DynresController* c, int from, int to, bool down) {
    c->verify_pending = 1;
    c->verify_from = from;
    c->verify_to = to;
    c->verify_windows = 0;
    c->verify_down = down ? 1 : 0;
    c->verify_load_before = c->load;
    c->verify_predicted = dynres_predict(c, c->load, from, to);
}

// The second closed window after a step checks it: a down step that removed
// far less load than predicted was not resolution-bound and is undone.
void verify(DynresController* c, double now) {
    c->verify_pending = 0;
    const double before = c->verify_load_before;
    // Example with the default unbound_frac of 0.3: a load of 0.95 predicted to fall to 0.60
    // should drop by 0.35, so at least 0.105 has to be seen. Ending at 0.90, a fall of 0.05, gets
    // the step undone.
    const double predicted_fall = before - c->verify_predicted, fall = before - c->load;
    if (c->verify_down && predicted_fall > 0 && c->p.unbound_frac * predicted_fall > fall) {
        // With the defaults, failures in a row block down steps for 30, 60, 120, 240 and then 480
        // s; one that comes more than 300 s after the last starts again at 30.
        if (now - c->last_unbound_t > c->p.down_block_reset_s) c->down_block_s = c->p.down_block_init_s;
        c->last_unbound_t = now;
        c->last_reason = "down step did not lower the load (not resolution-bound)";
        // This only schedules the undo. dynres_sample carries it out at the first window that
        // closes after undo_at, and makes no other step until then.
        c->undo_to = c->verify_from;
        c->undo_at = now + c->p.undo_delay_s;
        c->down_blocked_until = now + c->down_block_s;
        c->down_block_s = std::min(c->p.down_block_max_s, 2 * c->down_block_s);
        return;
    }
    const int from = c->verify_from, to = c->verify_to;
    // Guards the divisions below: a load near zero would magnify noise, and equal levels would
    // make area - 1 zero.
    if (before > 0.05 && from != to && from > 0) {
        const double area = double(to) * to / (double(from) * from);
        // Solves load / before = 1 + r * (area - 1) for r, the part of the load that grows with
        // the pixel count. Going from 4x to 3x the area ratio is 0.5625; a load falling from 0.8
        // to 0.6 gives 0.25 / 0.4375, about 0.57, and moves a share of 0.6 to about 0.591.
        double r = (c->load / before - 1) / (area - 1);
        r = std::clamp(r, 0.1, 0.95);
        c->scaled_share += (r - c->scaled_share) * c->p.share_rate;
    }
}

}  // namespace

// Loads are shares of the frame period, times are seconds. up_load lies below down_target_load,
// and that below busy_load; closing these gaps would let the level swing up and down.
void dynres_default_params(DynresParams* p) {
    *p = DynresParams{.window_s = 0.5,
                      .late_factor = 1.1,
                      .gap_factor = 4.0,
                      .gap_hold_s = 1.0,
                      .busy_load = 0.9,
                      .busy_late = 2,
                      .busy2_load = 0.92,
                      .down_target_load = 0.8,
                      .down_dwell_s = 2.0,
                      .down_dwell_late = 6,
                      .unbound_frac = 0.3,
                      .undo_delay_s = 1.0,
                      .down_block_init_s = 30.0,
                      .down_block_max_s = 480.0,
                      .down_block_reset_s = 300.0,
                      .up_load = 0.75,
                      .up_accum_s = 3.0,
                      .up_dwell_after_up_s = 3.0,
                      .up_dwell_after_down_s = 5.0,
                      .relapse_s = 10.0,
                      .up_block_init_s = 10.0,
                      .up_block_max_s = 160.0,
                      .forgive_s = 60.0,
                      .share_init = 0.6,
                      .share_rate = 0.3,
                      .step_cost_init_s = 0.004};
}

// p may be null for the defaults, but must not point into c, which is cleared first.
const char* dynres_init(DynresController* c, const DynresParams* p, int floor, int ceiling, int start) {
    std::memset(c, 0, sizeof *c);
    if (p) c->p = *p;
    else dynres_default_params(&c->p);
    dynres_levels::init(c, floor, ceiling, start);
    c->step_cost_s = c->p.step_cost_init_s;
    // -1 stands for no earlier window; it cannot exceed busy2_load, so the rule of two busy
    // windows needs two real ones.
    c->prev_load = -1;
    return "start";
}

double dynres_predict(const DynresController* c, double load, int from, int to) {
    return dynres_levels::predict(c, load, from, to);
}

double dynres_up_blocked_s(const DynresController* c, unsigned level, double now) {
    return dynres_levels::up_blocked_s(c, level, now);
}

double dynres_note_step_cost(DynresController* c, double seconds) {
    if (seconds <= 0) return 0;
    const double old = c->step_cost_s;
    // A moving average: from 4 ms, a step of 10 ms raises the estimate to 5.8 ms.
    c->step_cost_s += (seconds - c->step_cost_s) * 0.3;
    return old;
}

void dynres_hold(DynresController* c, double now, double seconds) {
    // A hold can be extended but not shortened by a later one, and a negative length counts as 0.
    c->hold_until = std::max(c->hold_until, now + std::max(0.0, seconds));
    drop_window(c);
    clear_arming(c);
    // The loads before and after the hold are no longer comparable, so the check is dropped. An
    // undo already scheduled stays.
    c->verify_pending = 0;
    c->prev_load = -1;
}

// 0 or below releases the force and leaves the level where it is. Other values are clamped to the
// range, and a pending check or undo is dropped so that it cannot move the level after the
// release.
int dynres_force(DynresController* c, int level) {
    if (level <= 0) {
        c->forced = 0;
        c->last_reason = "force released";
    } else {
        c->forced = c->level = std::clamp(level, c->floor, c->ceiling);
        c->last_reason = "forced";
        c->verify_pending = 0;
        c->undo_to = 0;
    }
    drop_window(c);
    clear_arming(c);
    return c->level;
}

// Adds one tick to the window and decides when the window is full. The returned level is already
// stored as the current one, so the caller has to apply it. An armed up step is the one change
// made between window ends.
int dynres_sample(DynresController* c, double now, const DynresSample* s) {
    const int L = c->level;
    if (c->forced || s->period_s <= 0) return L;
    if (s->skip || now < c->hold_until) {
        drop_window(c);
        return L;
    }
    if (s->interval_s > c->p.gap_factor * s->period_s) {
        // With a 20 ms period and the default factor of 4, an interval above 80 ms is a stall
        // rather than load, and the second after it is left out too.
        c->hold_until = std::max(c->hold_until, now + c->p.gap_hold_s);
        drop_window(c);
        c->last_reason = "gap";
        return L;
    }
    const double busy = std::max(0.0, s->busy_s);
    // An armed up step waits for a tick whose spare time covers a step.
    if (c->up_armed && s->period_s - busy >= c->step_cost_s && L < c->ceiling) {
        start_verify(c, L, L + 1, false);
        // Remembers when this level was entered, so that a down step soon afterwards counts as a
        // relapse.
        c->up_time[L + 1] = now;
        ++c->ups;
        c->last_change_was_up = 1;
        clear_arming(c);
        c->prev_load = -1;
        c->last_change_t = c->last_decision_t = now;
        c->last_reason = "headroom";
        return c->level = L + 1;
    }
    c->win_period_s += s->period_s;
    c->win_busy_s += busy;
    c->win_interval_s += s->interval_s;
    ++c->win_ticks;
    if (s->interval_s > c->p.late_factor * s->period_s) ++c->win_late;
    if (c->win_period_s < c->p.window_s - kEps) return L;
    // The window closes.
    c->load = c->win_busy_s / c->win_period_s;
    c->late = c->win_late;
    c->vblank_hz = c->win_interval_s > 0 ? c->win_ticks / c->win_interval_s : 0;
    ++c->windows;
    c->window_valid = 1;
    // Saved before clear_window, because the headroom sum further down still needs it.
    const double window_period = c->win_period_s;
    clear_window(c);
    bool decide = true;
    if (c->verify_pending) {
        // The first window after a step only counts; it takes no decision, and the second one is
        // compared.
        if (++c->verify_windows >= 2) verify(c, now);
        else decide = false;
    }
    if (c->undo_to && now >= c->undo_at) {
        const int to = std::clamp(int(c->undo_to), c->floor, c->ceiling);
        c->undo_to = 0;
        if (to != L) {
            ++c->undos;
            c->prev_load = -1;
            c->last_reason = "undo";
            c->last_change_was_up = 1;
            clear_arming(c);
            c->last_change_t = c->last_decision_t = now;
            return c->level = to;
        }
    }
    // The level has lasted long enough since its up step, so the doubled block is forgotten.
    if (now - c->up_time[L] >= c->p.forgive_s) {
        c->up_time[L] = kNever;
        c->up_block_s[L] = c->p.up_block_init_s;
    }
    const double prev = c->prev_load;
    c->prev_load = c->load;
    if (!decide || c->verify_pending || c->undo_to) return L;
    const bool busy_late = c->load >= c->p.busy_load && c->late >= c->p.busy_late;
    const bool busy_twice = c->load > c->p.busy2_load && prev > c->p.busy2_load;
    if (busy_late || busy_twice) {
        clear_arming(c);
        if (L <= c->floor || now < c->down_blocked_until) return L;
        // A second down step waits out the dwell time unless the window has very many late frames.
        if (now - c->last_down_t < c->p.down_dwell_s && c->late < c->p.down_dwell_late) return L;
        // Takes the highest level predicted to meet the target, which may skip some: from 6x, with
        // 0.85 predicted for 5x and 0.77 for 4x, it goes to 4x. If none qualifies, the floor is
        // used.
        int n = c->floor;
        for (int k = L - 1; k >= c->floor; --k)
            if (dynres_predict(c, c->load, L, k) <= c->p.down_target_load) {
                n = k;
                break;
            }
        if (now - c->up_time[L] < c->p.relapse_s) {
            // Blocks the level being left, not the new one. With the defaults, repeated relapses
            // give 10, 20, 40, 80 and then 160 s.
            c->up_blocked_until[L] = now + c->up_block_s[L];
            c->up_block_s[L] = std::min(c->p.up_block_max_s, 2 * c->up_block_s[L]);
            ++c->relapses;
        }
        c->up_time[L] = kNever;
        start_verify(c, L, n, true);
        ++c->downs;
        c->prev_load = -1;
        c->last_change_was_up = 0;
        c->last_reason = c->late < c->p.busy_late ? "busy for two windows" : "busy with late frames";
        c->last_change_t = c->last_down_t = c->last_decision_t = now;
        return c->level = n;
    }
    if (L >= c->ceiling) {
        clear_arming(c);
        return L;
    }
    const bool good = c->late == 0 && dynres_predict(c, c->load, L, L + 1) <= c->p.up_load;
    // Spare time must be unbroken: one window with a late frame or too high a prediction sets the
    // sum back to 0. With the defaults, six windows of 0.5 s reach the 3 s needed.
    c->headroom_s = good ? c->headroom_s + window_period : 0;
    const double dwell = c->last_change_was_up ? c->p.up_dwell_after_up_s : c->p.up_dwell_after_down_s;
    // Worked out again at each window that gets this far, so arming lapses when the headroom does.
    // The step itself waits for a later tick with enough spare time.
    c->up_armed =
        c->headroom_s >= c->p.up_accum_s - kEps && now - c->last_change_t >= dwell && now >= c->up_blocked_until[L + 1];
    return L;
}
