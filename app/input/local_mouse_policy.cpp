/*
 * Turns mouse and hold input into events for the mod's callbacks and lets the mod replace the
 * right stick while the mouse is captured. lmp_update stores the host record and the clock, and
 * the input calls judge against that record, so it has to run before them with fresh data. Input
 * passes the permission checks and then the time checks before send passes it to the mod. A failed
 * check usually ends in release; with persistent and across both on, a temporary block can end in
 * suspend_at instead, which keeps the host capture but resets the mod.
 */
#include "local_mouse_policy.h"

#include <algorithm>
#include <cmath>

namespace {

// Limits both the age of an event and the gap between two updates.
constexpr uint64_t kMaxAge = 250000000;  // 250 ms

// The record lives on the stack, so the mod may use the pointer only during the call. Resets and
// hold ends carry time 0.
void send(LocalMousePolicy& m, uint32_t kind, uint64_t time, double x, double y) {
    if (!m.policy.event) return;
    const PSXModMouseEvent ev{32, kind, time, x, y};
    m.policy.event(&ev);
}

bool keep_across(const LocalMousePolicy& m) { return m.persistent && m.across; }

// Ends capture and sends a reset even when nothing was captured, so the mod can receive many in a
// row, such as one per update while the mouse is not allowed.
void release(LocalMousePolicy& m, bool call_capture = true) {
    if (m.captured && call_capture && m.ops.capture) m.ops.capture(m.ops.user, false);
    m.suspended = m.hold_active = m.has_last_event = m.captured = false;
    // Events stamped before the last update can no longer pass valid_time.
    m.epoch = m.last_update;
    // A hold control that is still down stays latched and cannot start a hold until it is let go.
    m.hold_latch = m.hold_down;
    if (lmp_installed(m)) send(m, 0, 0, 0, 0);
}

// Leaves captured set and the host capture on. Repeated calls keep moving the epoch, but the reset
// goes out only on entry.
void suspend_at(LocalMousePolicy& m, uint64_t e) {
    m.epoch = e;
    m.has_last_event = m.hold_active = false;
    m.hold_latch = m.hold_down;
    if (!m.suspended) send(m, 0, 0, 0, 0);
    m.suspended = true;
}

// The first test keeps the unsigned subtraction from wrapping. With now at 1000 ms, a stamp of 750
// ms passes and anything earlier is too old; a stamp equal to the previous event passes.
bool valid_time(const LocalMousePolicy& m, uint64_t ts, uint64_t now) {
    return ts <= now && now - ts <= kMaxAge && ts >= m.epoch && (!m.has_last_event || ts >= m.last_event);
}

bool accept(LocalMousePolicy& m, uint64_t ts, uint64_t now) {
    if (valid_time(m, ts, now)) {
        m.last_event = ts;
        m.has_last_event = true;
        return true;
    }
    release(m);
    return false;
}

void notice(LocalMousePolicy& m, const char* text) {
    if (m.ops.notice) m.ops.notice(m.ops.user, text);
}

// Not allowed: suspend when keeping capture across transitions, else release.
void fall_back(LocalMousePolicy& m) {
    if (keep_across(m) && lmp_capture_allowed(m)) suspend_at(m, m.last_update);
    else release(m);
}

// Without persistent, capture lasts only while the left button is down. With it, capture survives
// the release as long as the state still allows it.
void left_released(LocalMousePolicy& m, uint64_t ts, uint64_t now) {
    m.left_down = false;
    const bool pending = m.capture_pending;
    m.capture_pending = false;
    if (!m.captured) {
        if (pending) release(m, false);
        return;
    }
    if (!m.persistent) return release(m);
    if (lmp_allowed(m) || (keep_across(m) && lmp_capture_allowed(m))) {
        // Time 0 comes from lmp_sync_left and has no stamp to check. With across on, a release
        // older than the epoch is ignored rather than ending capture.
        if (ts != 0 && (!m.across || ts >= m.epoch)) accept(m, ts, now);
        return;
    }
    release(m);
}

}  // namespace

uint32_t mouse_control_binding_code(int control) {
    switch (control) {
        case MOUSE_CONTROL_LEFT:
        case MOUSE_CONTROL_MIDDLE:
        case MOUSE_CONTROL_RIGHT:
        case MOUSE_CONTROL_X1:
        case MOUSE_CONTROL_X2: return 512u + uint32_t(control);
        case MOUSE_CONTROL_ESCAPE: return 41;
        case MOUSE_CONTROL_LEFT_ALT: return 226;
        default: return 0;
    }
}

bool lmp_installed(const LocalMousePolicy& m) { return m.policy.event != nullptr; }

bool lmp_install(LocalMousePolicy& m, const PSXModMousePolicy* p) {
    if (lmp_installed(m) || !p || p->struct_size != 32 || p->mode > 2 || !p->allow || !p->event || !p->sample)
        return false;
    // The record is copied, so only the callbacks have to outlive this call. The release that
    // follows gives the new policy a reset as its first event.
    m.policy = *p;
    release(m);
    return true;
}

void lmp_clear(LocalMousePolicy& m) {
    // Must come before the wipe, while captured and the event callback are still there to free the
    // mouse and send the last reset.
    release(m);
    const LocalMouseHostOps ops = m.ops;
    m = LocalMousePolicy{};
    m.ops = ops;
}

void lmp_reset(LocalMousePolicy& m) { release(m); }
void lmp_suspend(LocalMousePolicy& m) { suspend_at(m, m.last_update); }

// Releases under the old setting first, so no capture runs on across a change of rules.
void lmp_set_persistent(LocalMousePolicy& m, bool on) {
    release(m);
    m.persistent = on;
}

void lmp_set_across(LocalMousePolicy& m, bool on) {
    release(m);
    m.across = on;
}

int lmp_hold_control(const LocalMousePolicy& m) {
    return m.policy.mode == 1 ? MOUSE_CONTROL_RIGHT : m.policy.mode == 2 ? MOUSE_CONTROL_LEFT_ALT : MOUSE_CONTROL_NONE;
}

bool lmp_capture_allowed(const LocalMousePolicy& m) {
    const LocalMouseHost& h = m.host;
    return lmp_installed(m) && h.live && h.focused && h.pad_valid && h.analog && !h.right_stick_busy;
}

// Adds Start and the mod's veto to the conditions of lmp_capture_allowed. allow is called last,
// and only when a policy is installed.
bool lmp_allowed(LocalMousePolicy& m) {
    return lmp_capture_allowed(m) && !m.host.start_held && m.policy.allow(m.host.pad_buttons) != 0;
}

void lmp_update(LocalMousePolicy& m, uint64_t now, const LocalMouseHost& host) {
    m.host = host;
    // A clock that ran backwards or more than 250 ms without an update counts as a gap; the first
    // update never does.
    const bool gap = m.has_update && (now < m.last_update || now - m.last_update > kMaxAge);
    // Set before the branches because release takes its epoch from it.
    m.last_update = now;
    m.has_update = true;
    if (!gap) {
        if (!keep_across(m) || !m.captured) {
            if (!lmp_allowed(m)) release(m);
        } else if (lmp_capture_allowed(m)) {
            if (!m.host.start_held && m.policy.allow(m.host.pad_buttons)) {
                if (m.suspended) {
                    // Resuming moves the epoch to now, so input stamped during the suspension is
                    // not replayed to the mod.
                    m.epoch = now;
                    m.has_last_event = m.suspended = false;
                }
            } else {
                suspend_at(m, now);
            }
        } else {
            release(m);
        }
    } else if (keep_across(m) && m.captured && lmp_capture_allowed(m)) {
        suspend_at(m, now);
    } else {
        release(m);
    }
    if (!m.host.hold_bound) {
        m.hold_notice_shown = false;
    } else {
        if (!m.hold_notice_shown) {
            notice(m, "Mouse hold disabled: control is bound to P1");
            m.hold_notice_shown = true;
        }
        if (m.captured && !m.hold_latch) {
            // A control bound to P1 must not also act as the hold: the latch blocks new holds, and
            // a running one is ended here. The notice appears once for each time the conflict
            // arises.
            m.hold_latch = true;
            if (m.hold_active) {
                m.hold_active = false;
                send(m, 4, 0, 0, 0);
                m.has_last_event = true;
                m.last_event = std::max(m.last_event, now);
            }
        }
    }
}

bool lmp_control(LocalMousePolicy& m, uint64_t ts, uint64_t now, int control, bool down, bool repeat) {
    const int hold = lmp_hold_control(m);
    if (control == MOUSE_CONTROL_LEFT && down) {
        const bool was_down = m.left_down;
        m.left_down = true;
        // left_down is recorded first, so a press made while capture is not allowed cannot capture
        // later through repeats. accept comes last because its failure releases.
        if (repeat || was_down || m.captured || !lmp_allowed(m) || !accept(m, ts, now)) return false;
        // Suppressed before the capture attempt, so the click stays away from the bindings even if
        // capture fails.
        if (m.ops.suppress) m.ops.suppress(m.ops.user, MOUSE_CONTROL_LEFT);
        m.capture_pending = true;
        if (m.ops.capture && m.ops.capture(m.ops.user, true)) {
            m.captured = true;
            m.hold_latch = m.hold_down;
            send(m, 1, ts, 0, 0);
            return true;
        }
        // release skips the capture op while captured is false, so a half-made capture has to be
        // turned off here.
        if (m.ops.capture) m.ops.capture(m.ops.user, false);
        release(m);
        if (!m.capture_failure_shown) {
            notice(m, "Mouse capture failed; native controls remain active");
            m.capture_failure_shown = true;
        }
        return true;
    }
    if (control == MOUSE_CONTROL_LEFT) {
        left_released(m, ts, now);
        return false;
    }
    // Handled without permission checks, so a started hold can always end.
    if (hold != MOUSE_CONTROL_NONE && control == hold && !down) {
        m.hold_down = m.hold_latch = false;
        if (m.captured && m.hold_active) {
            m.hold_active = false;
            send(m, 4, 0, 0, 0);
            // A missing or stale stamp is replaced by the last update. The max below keeps
            // last_event from moving back.
            const uint64_t t = ts <= now && now - ts <= kMaxAge ? ts : m.last_update;
            m.has_last_event = true;
            m.last_event = std::max(m.last_event, t);
        }
        return false;
    }
    if (hold != MOUSE_CONTROL_NONE && control == hold) {
        const bool was_down = m.hold_down;
        m.hold_down = true;
        // A hold needs a fresh press made during capture. It returns false either way, so the hold
        // control is reported to the mod but not consumed.
        if (m.captured && lmp_allowed(m) && !repeat && !was_down && !m.host.hold_bound && !m.hold_latch &&
            accept(m, ts, now)) {
            m.hold_active = true;
            send(m, 3, ts, 0, 0);
        }
        return false;
    }
    if (control == MOUSE_CONTROL_ESCAPE && down && m.captured) {
        if (m.ops.suppress) m.ops.suppress(m.ops.user, MOUSE_CONTROL_ESCAPE);
        release(m);
        return true;
    }
    return false;
}

void lmp_sync_left(LocalMousePolicy& m, uint64_t now, bool left_now) {
    // Only a missed release is repaired; a button found down is not turned into a press.
    if (!left_now && m.left_down) left_released(m, 0, now);
}

void lmp_motion(LocalMousePolicy& m, uint64_t ts, uint64_t now, double dx, double dy) {
    if (!m.captured) return;
    if (!lmp_allowed(m)) return fall_back(m);
    // With across on, motion queued before the epoch is dropped quietly. Otherwise it would fail
    // valid_time and release the capture.
    if (m.across && ts < m.epoch) return;
    const bool sane = std::isfinite(dx) && std::isfinite(dy) && std::fabs(dx) <= 1e9 && std::fabs(dy) <= 1e9;
    if (!sane || !valid_time(m, ts, now)) return release(m);
    m.last_event = ts;
    m.has_last_event = true;
    // Zero motion still advances last_event but sends nothing.
    if (dx != 0 || dy != 0) send(m, 2, ts, dx, dy);
}

void lmp_sample(LocalMousePolicy& m, uint64_t now, uint8_t* rx, uint8_t* ry) {
    if (!m.captured) return;
    if (!lmp_allowed(m)) return fall_back(m);
    // Prefilled as inactive and centred, so a callback that writes nothing leaves the pad's stick
    // alone.
    PSXModMouseSample s{16, 0, 128, 128};
    m.policy.sample(now, &s);
    // A malformed sample ends the capture; values are not clamped.
    if (s.struct_size != 16 || s.active > 1 || s.rx > 255 || s.ry > 255) return release(m);
    if (s.active) {
        *rx = uint8_t(s.rx);
        *ry = uint8_t(s.ry);
    }
}

bool lmp_wheel(LocalMousePolicy& m, uint64_t ts, uint64_t now, double dx, double dy) {
    if (!m.captured || !lmp_allowed(m)) return false;
    // Unlike motion, a wheel value out of range is only ignored. A bad time still releases.
    if (!std::isfinite(dx) || !std::isfinite(dy) || std::fabs(dx) > 1e6 || std::fabs(dy) > 1e6) return false;
    if (dx == 0 && dy == 0) return false;
    if (!valid_time(m, ts, now)) {
        release(m);
        return false;
    }
    m.last_event = ts;
    m.has_last_event = true;
    send(m, 5, ts, dx, dy);
    return true;
}
