// The local mouse policy's state machine (see local_mouse_policy.h).
#include "local_mouse_policy.h"

#include <algorithm>
#include <cmath>

namespace psx {

uint32_t mouse_control_code(MouseControl c) {
    switch (c) {
        case MouseControl::Left:
        case MouseControl::Middle:
        case MouseControl::Right:
        case MouseControl::X1:
        case MouseControl::X2: return 512u + uint32_t(c);
        case MouseControl::Escape: return 41;
        case MouseControl::LeftAlt: return 226;
        default: return 0;
    }
}

// A second policy is refused until clear() has run. The event pointer must be set because
// installed() tests nothing else.
bool LocalMousePolicy::install(const PSXModMousePolicy* p) {
    if (installed() || !p || p->struct_size != sizeof(PSXModMousePolicy) || p->mode > 2 || !p->allow || !p->event ||
        !p->sample)
        return false;
    policy_ = *p;
    // Runs after the copy, so the kind 0 event that release() sends reaches the new plug-in.
    release();
    return true;
}

void LocalMousePolicy::clear() {
    release();
    // The callbacks are the only state that survives. The persistent and across settings fall back
    // to false and must be set again after a clear().
    const LocalMouseCallbacks cb = cb_;
    *this = LocalMousePolicy(cb);
}

void LocalMousePolicy::persistent_capture(bool on) {
    release();
    persistent_ = on;
}

void LocalMousePolicy::capture_across_transitions(bool on) {
    release();
    across_ = on;
}

MouseControl LocalMousePolicy::hold_control() const {
    return policy_.mode == 1 ? MouseControl::Right : policy_.mode == 2 ? MouseControl::LeftAlt : MouseControl::None;
}

// Leaves out Start and the plug-in's own answer, which allowed() adds. When only those two refuse,
// keep-across suspends the capture instead of ending it.
bool LocalMousePolicy::capture_allowed() const {
    return installed() && host_.live && host_.focused && host_.pad_valid && host_.analog && !host_.right_stick_busy;
}

// The plug-in is asked last, only when everything else lets the mouse act.
bool LocalMousePolicy::allowed() {
    return capture_allowed() && !host_.start_held && policy_.allow(host_.pad_buttons) != 0;
}

void LocalMousePolicy::dispatch(uint32_t kind, uint64_t time, double x, double y) {
    if (!installed()) return;
    const PSXModMouseEvent e{sizeof(PSXModMouseEvent), kind, time, x, y};
    ++events_;
    policy_.event(&e);
}

// Sends kind 0 to an installed plug-in even when nothing was captured. hold_down_ and left_down_
// stay, since they follow the physical controls.
void LocalMousePolicy::release(bool call_capture) {
    if (call_capture && captured_ && cb_.capture) cb_.capture(cb_.user, false);
    suspended_ = hold_active_ = has_last_event_ = captured_ = false;
    // Events stamped before the last update no longer pass time_ok().
    epoch_ = last_update_;
    // A hold control still down at this point must come up before it can start a new hold.
    hold_latch_ = hold_down_;
    dispatch(0, 0, 0, 0);
}

// Unlike release(), this leaves captured_ set and the host's capture in place. Repeated calls move
// the epoch on, but kind 0 goes out only on the first.
void LocalMousePolicy::suspend_at(uint64_t e) {
    epoch_ = e;
    has_last_event_ = hold_active_ = false;
    hold_latch_ = hold_down_;
    if (!suspended_) dispatch(0, 0, 0, 0);
    suspended_ = true;
}

void LocalMousePolicy::fall_back() {
    if (keep_across() && capture_allowed()) suspend_at(last_update_);
    else release();
}

bool LocalMousePolicy::time_ok(uint64_t ts, uint64_t now) const {
    // With now at 1,000,000,000, a stamp of 750,000,000 still passes and 749,999,999 does not.
    // Testing ts <= now first keeps the subtraction from wrapping, and a stamp equal to the last
    // event's is accepted.
    return ts <= now && now - ts <= kWindowNs && ts >= epoch_ && (!has_last_event_ || ts >= last_event_);
}

// A bad stamp ends the capture as well as failing the event, so callers make their harmless checks
// first.
bool LocalMousePolicy::valid_time(uint64_t ts, uint64_t now) {
    if (!time_ok(ts, now)) {
        release();
        return false;
    }
    last_event_ = ts;
    has_last_event_ = true;
    return true;
}

void LocalMousePolicy::end_hold(uint64_t t) {
    hold_active_ = false;
    dispatch(4, 0, 0, 0);
    // A hold can end with a stamp older than the last event; the maximum keeps event time from
    // running backwards.
    last_event_ = has_last_event_ ? std::max(last_event_, t) : t;
    has_last_event_ = true;
}

void LocalMousePolicy::update(uint64_t now, const LocalMouseHost& host) {
    host_ = host;
    // A clock that steps back counts as a gap too. The first update never does.
    const bool gap = has_update_ && (now < last_update_ || now - last_update_ > kWindowNs);
    // Set before the branches below, because release() copies it into epoch_.
    last_update_ = now;
    has_update_ = true;
    if (!gap) {
        if (!keep_across() || !captured_) {
            if (!allowed()) release();
        } else if (capture_allowed()) {
            if (!host_.start_held && policy_.allow(host_.pad_buttons) != 0) {
                if (suspended_) {
                    // On resuming, input stamped during the suspension falls before the new epoch.
                    epoch_ = now;
                    has_last_event_ = suspended_ = false;
                }
            } else {
                suspend_at(now);
            }
        } else {
            release();
        }
    } else if (keep_across() && captured_ && capture_allowed()) {
        suspend_at(now);
    } else {
        release();
    }
    // A hold control bound to player 1 is the binding's: no hold runs.
    if (!host_.hold_bound) {
        hold_notice_ = false;
        return;
    }
    if (!hold_notice_) {
        if (cb_.notice) cb_.notice(cb_.user, "Mouse hold disabled: control is bound to P1");
        hold_notice_ = true;
    }
    // The latch makes this run once per press: the hold ends here, and the control must be
    // released before another can start.
    if (captured_ && !hold_latch_) {
        hold_latch_ = true;
        if (hold_active_) end_hold(now);
    }
}

bool LocalMousePolicy::control(uint64_t ts, uint64_t now, MouseControl c, bool down, bool repeat) {
    const MouseControl hold = hold_control();
    if (c == MouseControl::Left && down) {
        // Recorded before any refusal, so a held button that failed to capture does not try again
        // until it has come up.
        const bool was_down = left_down_;
        left_down_ = true;
        if (repeat || was_down || captured_ || !allowed() || !valid_time(ts, now)) return false;
        if (cb_.suppress) cb_.suppress(cb_.user, MouseControl::Left);
        capture_pending_ = true;
        if (cb_.capture && cb_.capture(cb_.user, true)) {
            captured_ = true;
            hold_latch_ = hold_down_;
            dispatch(1, ts, 0, 0);
            return true;
        }
        // Called directly because release() skips the callback while captured_ is false.
        if (cb_.capture) cb_.capture(cb_.user, false);
        release();
        if (!fail_notice_ && cb_.notice) cb_.notice(cb_.user, "Mouse capture failed; native controls remain active");
        // Stays set until clear(), so repeated failures give one notice.
        fail_notice_ = true;
        return true;
    }
    if (c == MouseControl::Left) {
        left_down_ = false;
        const bool pending = capture_pending_;
        capture_pending_ = false;
        if (!captured_) {
            // The press asked for capture but it has ended since, so the state is reset without
            // calling the host again.
            if (pending) release(false);
        } else if (!persistent_) {
            release();
        } else if (allowed() || (keep_across() && capture_allowed())) {
            // A zero stamp comes from sync_left() and would fail the window check, ending a
            // persistent capture. With across_ set, a button-up from before the epoch is ignored
            // for the same reason.
            if (ts != 0 && (!across_ || ts >= epoch_)) valid_time(ts, now);
        } else {
            release();
        }
        return false;
    }
    if (c != MouseControl::None && c == hold) {
        if (!down) {
            hold_down_ = hold_latch_ = false;
            // A stale stamp is replaced by the last update's time instead of being refused, so a
            // hold ends whenever its control comes up.
            if (captured_ && hold_active_) end_hold(ts <= now && now - ts <= kWindowNs ? ts : last_update_);
            return false;
        }
        const bool fresh = !repeat && !hold_down_;
        hold_down_ = true;
        if (captured_ && allowed() && fresh && !host_.hold_bound && !hold_latch_ && valid_time(ts, now)) {
            hold_active_ = true;
            dispatch(3, ts, 0, 0);
        }
        return false;
    }
    if (c == MouseControl::Escape && down && captured_) {
        if (cb_.suppress) cb_.suppress(cb_.user, MouseControl::Escape);
        release();
        return true;
    }
    return false;
}

void LocalMousePolicy::sync_left(uint64_t now, bool left_now) {
    // Makes up for a missed button-up only; a missed press is not invented, so polling cannot
    // start a capture.
    if (!left_now && left_down_) control(0, now, MouseControl::Left, false, false);
}

void LocalMousePolicy::motion(uint64_t ts, uint64_t now, double dx, double dy) {
    if (!captured_) return;
    if (!allowed()) {
        fall_back();
        return;
    }
    // Without across_, such late motion goes on to valid_time() and ends the capture.
    if (across_ && ts < epoch_) return;
    const bool sane = std::isfinite(dx) && std::isfinite(dy) && std::fabs(dx) <= 1e9 && std::fabs(dy) <= 1e9;
    if (!sane) {
        release();
        return;
    }
    if (!valid_time(ts, now)) return;
    // Zero motion sends nothing, yet its stamp has already become the last event time.
    if (dx != 0 || dy != 0) dispatch(2, ts, dx, dy);
}

void LocalMousePolicy::sample(uint64_t now, uint8_t* rx, uint8_t* ry) {
    if (!captured_) return;
    if (!allowed()) {
        fall_back();
        return;
    }
    PSXModMouseSample s{sizeof(PSXModMouseSample), 0, 128, 128};
    policy_.sample(now, &s);
    // The plug-in fills this struct, so its size and ranges are checked before narrowing to bytes.
    // With active at 0 the caller's stick values stay as they were.
    if (s.struct_size != sizeof(PSXModMouseSample) || s.active > 1 || s.rx > 255 || s.ry > 255) {
        release();
        return;
    }
    if (s.active) {
        *rx = uint8_t(s.rx);
        *ry = uint8_t(s.ry);
    }
}

bool LocalMousePolicy::wheel(uint64_t ts, uint64_t now, double dx, double dy) {
    if (!captured_ || !allowed()) return false;
    // Bad wheel values are only ignored, where motion() would release; a bad stamp below still
    // ends the capture.
    if (!std::isfinite(dx) || !std::isfinite(dy) || std::fabs(dx) > 1e6 || std::fabs(dy) > 1e6) return false;
    if (dx == 0 && dy == 0) return false;
    if (!valid_time(ts, now)) return false;
    dispatch(5, ts, dx, dy);
    return true;
}

}  // namespace psx
