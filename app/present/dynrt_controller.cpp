// The render-thread controller of dynamic resolution: windows of the render
// thread's cost per frame over the frame period (the load) and of the time
// the emulation thread waited for it (back pressure). Over budget for a few
// windows, over the whole interval, or with the queue full, it steps down (a
// fast descent after a start or a state load jumps to the level the area
// predicts); after enough windows with headroom it steps up. Two down steps
// that did not lower the cost are undone and block further down steps for a
// doubling while; a guest that is slow on its own is left alone.
#include <algorithm>
#include <cstring>

#include "dynres_levels.h"
#include "psx_dynres.h"

namespace {

using dynres_levels::kNever;
// Turns per-tick samples into a resolution level. dynrt_sample adds each accepted sample to the
// open window; when the window closes it derives the load and back-pressure shares, checks the
// last step through verify, then decides on a new one. Every step goes through start_verify, which
// records the numbers verify compares two windows later, and learn_share feeds the outcome back
// into dynrt_predict. The caller's struct holds all state, so dynrt_init must run before any other
// call. Times are seconds on the caller's clock.
constexpr double kDynrtEps = 1e-9;

// Zeroes the sums but not the results of the last closed window, such as load and bp_share, which
// stay readable while the next window fills.
void clear_window(DynrtController* c) {
    c->win_period_s = c->win_interval_s = c->win_cost_s = c->win_bp_s = c->win_gen_s = 0;
    c->win_ticks = c->win_frames = 0;
}

// A window that had already taken ticks counts as held; an empty one is cleared without counting,
// so repeated holds do not inflate held_windows.
void drop_window(DynrtController* c) {
    if (c->win_ticks > 0) ++c->held_windows;
    clear_window(c);
}

// Skipped ticks, holds and gaps forget the window and what was building up.
void discard(DynrtController* c) {
    drop_window(c);
    c->over_run = 0;
    c->headroom_s = 0;
    c->verify_pending = 0;
}

// Takes load and bp_share from the window that has just closed, so it has to run before another
// window overwrites them. The prediction is fixed here too, with the scaled_share of this moment.
void start_verify(DynrtController* c, int from, int to, bool down) {
    c->verify_pending = 1;
    c->verify_from = from;
    c->verify_to = to;
    c->verify_windows = 0;
    c->verify_down = down ? 1 : 0;
    c->verify_load_before = c->load;
    c->verify_bp_before = c->bp_share;
    c->verify_predicted = dynrt_predict(c, c->load, from, to);
}

// A level climbed to and kept for forgive_s loses its grown block time and starts again from
// up_block_init_s. kNever lies so far back that a level without a recorded climb passes the test
// as well.
void forgive(DynrtController* c, int level, double now) {
    if (now - c->up_time[level] >= c->p.forgive_s) {
        c->up_time[level] = kNever;
        c->up_block_s[level] = c->p.up_block_init_s;
    }
}

// Solves dynrt_predict for the share and moves scaled_share part of the way there. Going 4 to 3
// gives an area of 9/16 = 0.5625; a load falling from 0.9 to 0.6 gives r = -0.333 / -0.4375 =
// 0.76, so a share of 0.8 becomes about 0.789 at a rate of 0.3.
void learn_share(DynrtController* c) {
    const int from = c->verify_from, to = c->verify_to;
    const double before = c->verify_load_before;
    // Equal levels would make area - 1 zero in the division below, and a tiny load before the step
    // would turn noise into a share.
    if (!(before > 0.05) || from == to || from <= 0) return;
    const double area = double(to) * to / (double(from) * from);
    const double r = std::clamp((c->load / before - 1) / (area - 1), 0.1, 0.95);
    c->scaled_share += (r - c->scaled_share) * c->p.share_rate;
}

// The second window after a step checks it. -1: go on deciding; else the
// level to return (an undo after the second failed down step).
int verify(DynrtController* c, double now) {
    c->verify_pending = 0;
    const double predicted_fall = c->verify_load_before - c->verify_predicted;
    const double fall = c->verify_load_before - c->load;
    // A drained queue counts as success even when the load hardly moved, because back pressure may
    // have been the reason for the step.
    const bool relieved = c->verify_bp_before >= c->p.bp_high && c->bp_share < c->p.bp_low;
    // With a load of 0.9, a share of 0.8 and a step from 4 to 3, the prediction is 0.585, a fall
    // of 0.315. At unbound_frac 0.3 the step fails when the real fall is below 0.0945, for example
    // at a load of 0.82.
    if (c->verify_down && predicted_fall > 0 && c->p.unbound_frac * predicted_fall > fall && !relieved) {
        c->descent_armed = 0;
        if (!c->strike) {
            c->strike = 1;
            c->strike_level = c->verify_from;
            c->strike_t = now;
            c->last_reason = "down step removed less than predicted (one strike)";
            c->last_decision_t = now;
            return -1;
        }
        c->strike = 0;
        // The block doubles from 20 s up to 320 s by default; a failure more than
        // down_block_reset_s after the last one starts the series over.
        if (now - c->last_unbound_t > c->p.down_block_reset_s) c->down_block_s = c->p.down_block_init_s;
        c->last_unbound_t = now;
        // Returns to the higher of the two starting levels, so both steps are undone: 5 to 4 and
        // then 4 to 3 ends at 5 again.
        const int to = std::clamp(std::max(int(c->verify_from), int(c->strike_level)), c->floor, c->ceiling);
        if (to != c->level) {
            ++c->undos;
            c->last_change_t = now;
            c->level = to;
        }
        c->down_blocked_until = now + c->down_block_s;
        c->down_block_s = std::min(c->p.down_block_max_s, 2 * c->down_block_s);
        c->headroom_s = 0;
        c->over_run = 0;
        c->last_reason = "two down steps did not lower the cost: undone, down steps blocked";
        c->last_decision_t = now;
        return c->level;
    }
    if (c->verify_down) c->strike = 0;
    // Reached by steps up and by steps down that worked. Failed steps return earlier, so a cost
    // that does not follow the area cannot pull the share down.
    learn_share(c);
    return -1;
}

// A descent stays armed after its first jump, so it can jump again while the load is still too
// high. The first window within budget, or bound by the guest, ends it.
void disarm_taken_descent(DynrtController* c) {
    if (c->descent_taken) c->descent_armed = 0;
}

}  // namespace

// The thresholds leave a gap against oscillation: a step down needs a load of 1 - margin = 0.85,
// while a step up needs a predicted load of at most 0.7 at the higher level.
void dynrt_default_params(DynrtParams* p) {
    *p = DynrtParams{.window_s = 0.25,
                     .margin = 0.15,
                     .over_windows = 2,
                     .interval_load = 1.0,
                     .bp_high = 0.05,
                     .bp_low = 0.01,
                     .guest_slow = 1.03,
                     .guest_cpu = 0.9,
                     .up_load = 0.7,
                     .up_accum_s = 3.0,
                     .up_dwell_s = 2.0,
                     .unbound_frac = 0.3,
                     .down_block_init_s = 20.0,
                     .down_block_max_s = 320.0,
                     .down_block_reset_s = 300.0,
                     .strike_expiry_s = 2.0,
                     .relapse_s = 10.0,
                     .up_block_init_s = 10.0,
                     .up_block_max_s = 160.0,
                     .forgive_s = 60.0,
                     .share_init = 0.8,
                     .share_rate = 0.3,
                     .gap_factor = 4.0,
                     .gap_hold_s = 1.0,
                     .thin_frac = 0.5,
                     .descent_s = 6.0,
                     .descent_load = 0.78};
}

// A null p selects the defaults. The struct is cleared before *p is read, so p must not point into
// c, and the parameters must be in place before the shared init, which reads the initial share and
// block times from them.
const char* dynrt_init(DynrtController* c, const DynrtParams* p, int floor, int ceiling, int start) {
    std::memset(c, 0, sizeof *c);
    if (p) c->p = *p;
    else dynrt_default_params(&c->p);
    dynres_levels::init(c, floor, ceiling, start);
    c->descent_armed = c->p.descent_s > 0 ? 1 : 0;
    return "start";
}

double dynrt_predict(const DynrtController* c, double load, int from, int to) {
    return dynres_levels::predict(c, load, from, to);
}

// Scales by area alone, without scaled_share, and takes the highest level that fits. From level 5
// at a load of 2.0, level 4 gives 1.28 and level 3 gives 0.72, which is under 0.78, so it returns
// 3. If nothing above the floor fits, the floor is the answer.
int dynrt_descent_target(const DynrtController* c, double load, int from) {
    for (int n = from - 1; n >= c->floor + 1; --n)
        if (double(n) * n * load / (double(from) * from) <= c->p.descent_load) return n;
    return std::min(int(c->floor), from);
}

double dynrt_up_blocked_s(const DynrtController* c, unsigned level, double now) {
    return dynres_levels::up_blocked_s(c, level, now);
}

// Holds extend and never shorten: a shorter request inside a longer hold leaves the later end time
// standing.
void dynrt_hold(DynrtController* c, double now, double seconds) {
    c->hold_until = std::max(c->hold_until, now + std::max(0.0, seconds));
    drop_window(c);
    c->headroom_s = 0;
    c->verify_pending = 0;
}

// Zero or less releases the override but keeps the current level, from which automatic control
// carries on. While forced is set, dynrt_sample ignores its samples.
int dynrt_force(DynrtController* c, int level) {
    if (level <= 0) {
        c->forced = 0;
        c->last_reason = "force released";
    } else {
        c->forced = c->level = std::clamp(level, c->floor, c->ceiling);
        c->last_reason = "forced";
    }
    drop_window(c);
    c->headroom_s = 0;
    return c->level;
}

// A zero deadline means the time limit has not begun. It starts with the next window that yields a
// load, so time spent in a hold does not use it up.
void dynrt_arm_descent(DynrtController* c) {
    if (c->p.descent_s <= 0) return;
    c->descent_armed = 1;
    c->descent_taken = 0;
    c->descent_deadline = 0;
}

int dynrt_sample(DynrtController* c, double now, const DynrtSample* s) {
    const int L = c->level;
    if (c->forced || !s || s->period_s <= 0) return L;
    if (s->skip) {
        discard(c);
        return L;
    }
    if (now < c->hold_until) {
        if (c->win_ticks > 0) discard(c);
        return L;
    }
    // Waiting for the render thread is taken out first, because that is evidence of load and not a
    // gap. At a 16.7 ms period and a gap_factor of 4, more than about 67 ms of other time discards
    // the window and pauses control for gap_hold_s.
    if (s->interval_s - std::max(0.0, s->bp_s) > c->p.gap_factor * s->period_s) {
        c->hold_until = std::max(c->hold_until, now + c->p.gap_hold_s);
        discard(c);
        c->last_reason = "gap";
        return L;
    }
    ++c->win_ticks;
    c->win_period_s += s->period_s;
    c->win_interval_s += s->interval_s;
    if (s->frames > 0 && s->cost_s >= 0) {
        c->win_frames += s->frames;
        c->win_cost_s += s->cost_s;
        // Clamped to the range from 0 to the cost, so load_nogen below cannot turn negative.
        c->win_gen_s += std::min(s->cost_s, std::max(0.0, s->gen_s));
    }
    if (s->bp_s > 0) c->win_bp_s += s->bp_s;
    // The epsilon absorbs rounding: fifteen periods of 1/60 s may add up to slightly less than
    // 0.25.
    if (c->win_period_s < c->p.window_s - kDynrtEps) return L;

    // The window closes.
    ++c->windows;
    const int ticks = c->win_ticks, frames = c->win_frames;
    const double period_sum = c->win_period_s, interval_sum = c->win_interval_s;
    const double cost_sum = c->win_cost_s, gen_sum = c->win_gen_s, bp_sum = c->win_bp_s;
    // The sums were copied out above, so every return from here on leaves an empty window behind.
    clear_window(c);
    // Too few rendered frames make the mean unreliable. With 15 ticks and thin_frac 0.5, 7 frames
    // are thrown out and 8 are enough.
    if (frames <= 0 || c->p.thin_frac * ticks > frames) {
        ++c->thin_windows;
        c->over_run = 0;
        c->headroom_s = 0;
        c->verify_pending = 0;
        return L;
    }
    const double mean_period = period_sum / ticks, mean_interval = interval_sum / ticks;
    const double cost_per_frame = cost_sum / frames;
    c->load = cost_per_frame / mean_period;
    c->load_nogen = ((cost_sum - gen_sum) / frames) / mean_period;
    c->bp_share = interval_sum > 0 ? bp_sum / interval_sum : 0;
    c->guest_hz = interval_sum > 0 ? ticks / interval_sum : 0;
    c->window_valid = 1;
    if (c->descent_armed) {
        if (c->descent_deadline == 0) c->descent_deadline = now + c->p.descent_s;
        else if (now > c->descent_deadline) c->descent_armed = 0;
    }
    // Ticks arrive late although the render thread neither blocks nor fills the interval. With a
    // 16.7 ms period, a 20 ms interval and a 15 ms cost, 18 > 15 holds, so a load of 0.9 causes no
    // step down.
    c->guest_bound = c->bp_share < c->p.bp_low && mean_interval > c->p.guest_slow * mean_period &&
                             c->p.guest_cpu * mean_interval > cost_per_frame
                         ? 1
                         : 0;
    if (c->guest_bound) ++c->guest_bound_windows;

    if (c->verify_pending) {
        // The first window after a step gives no verdict and allows no new step.
        if (++c->verify_windows < 2) {
            forgive(c, L, now);
            return L;
        }
        const int undone = verify(c, now);
        if (undone >= 0) return undone;
    }
    if (c->strike && now - c->strike_t > c->p.strike_expiry_s) c->strike = 0;
    forgive(c, L, now);

    const bool queue_full = c->bp_share >= c->p.bp_high;
    const bool over_budget = c->load >= 1 - c->p.margin;
    if (c->guest_bound) {
        c->over = c->over_run = 0;
        disarm_taken_descent(c);
        c->last_reason = "guest-bound (no step)";
    } else if (over_budget || queue_full) {
        c->over = 1;
        c->headroom_s = 0;
        ++c->over_run;
        if (L <= c->floor) {
            c->last_reason = "over budget at the floor";
            return L;
        }
        // over_run has already been counted, so an overload that lasts through the block leads to
        // a step in the first over-budget window after it.
        if (now < c->down_blocked_until) return L;
        const char* reason;
        if (queue_full) reason = "queue full (render thread behind)";
        else if (c->load >= c->p.interval_load) reason = "render cost over the interval";
        else if (c->over_run >= c->p.over_windows) reason = "render cost over budget";
        else return L;
        int target = L - 1;
        // A full queue alone does not justify a jump, since the target is computed from the load;
        // it then takes a single level.
        if (c->descent_armed && (c->load >= c->p.interval_load || c->over_run >= c->p.over_windows)) {
            const int n = dynrt_descent_target(c, c->load, L);
            if (n != L - 1) {
                target = n;
                ++c->fast_downs;
                reason = "fast descent (predicted from area)";
            }
            c->descent_taken = 1;
        }
        start_verify(c, L, target, true);
        // Falling back soon after climbing to this level blocks the climb for 10 s, then 20, 40
        // and so on up to up_block_max_s.
        if (now - c->up_time[L] < c->p.relapse_s) {
            c->up_blocked_until[L] = now + c->up_block_s[L];
            c->up_block_s[L] = std::min(c->p.up_block_max_s, 2 * c->up_block_s[L]);
            ++c->relapses;
        }
        c->up_time[L] = kNever;
        ++c->downs;
        c->over_run = 0;
        c->last_reason = reason;
        c->last_change_t = c->last_down_t = c->last_decision_t = now;
        return c->level = target;
    } else {
        c->over = c->over_run = 0;
        disarm_taken_descent(c);
    }

    // The over-budget branch has returned by now, so what follows runs for windows within budget
    // or bound by the guest.
    if (L >= c->ceiling) {
        c->headroom_s = 0;
        return L;
    }
    // Judges the load expected one level up. From 3 to 4 with a share of 0.8 the factor is about
    // 1.62, so 0.43 passes (0.70) and 0.44 does not (0.71).
    const bool good = c->bp_share < c->p.bp_low && dynrt_predict(c, c->load, L, L + 1) <= c->p.up_load;
    // One window without headroom resets the sum; at 0.25 s a window, 3 s takes twelve good ones
    // in a row.
    c->headroom_s = good ? c->headroom_s + period_sum : 0;
    if (c->headroom_s >= c->p.up_accum_s - kDynrtEps && now - c->last_change_t >= c->p.up_dwell_s &&
        now >= c->up_blocked_until[L + 1]) {
        c->descent_armed = 0;
        start_verify(c, L, L + 1, false);
        // The time of the climb is what the relapse test and forgive measure from.
        c->up_time[L + 1] = now;
        c->last_reason = "headroom";
        ++c->ups;
        c->headroom_s = 0;
        c->last_change_t = c->last_decision_t = now;
        return c->level = L + 1;
    }
    return L;
}
