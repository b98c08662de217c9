// The rewind view: opening and closing, the selection, held navigation with
// its auto-repeat, and the slide animation.
#include <cstdio>

#include "rewind_internal.h"

using namespace rewind_detail;

namespace {

// A direction pressed at 1000 ms repeats from 1280 ms on, then 70 ms after each poll that moved
// the selection.
constexpr uint64_t kRepeatFirstMs = 280, kRepeatNextMs = 70;
constexpr double kSlideMs = 180.0;

Rewind& rewind_view_state() { return rewind_state(); }

// Only records the chosen entry's tick and raises `load_pending`; nothing is loaded here. With an
// empty history the view stays open.
void choose() {
    Rewind& r = rewind_view_state();
    if (!r.open || !r.count) return;
    r.load_tick = r.entries[r.sel].tick;
    r.load_pending = true;
    view_close();
}

// Signed 64-bit arithmetic lets a move left of entry 0 go negative and be clamped instead of
// wrapping. With 10 entries, moving 5 from entry 8 stops at 9. The empty case must leave first, as
// `count - 1` would wrap.
void step(int delta) {
    Rewind& r = rewind_view_state();
    if (!r.count) return;
    int64_t at = int64_t(r.sel) + delta;
    if (at < 0) at = 0;
    if (at >= int64_t(r.count)) at = r.count - 1;
    if (uint32_t(at) != r.sel) r.panel_dirty = true;
    r.sel = uint32_t(at);
}

}  // namespace

namespace rewind_detail {

void view_close() {
    Rewind& r = rewind_view_state();
    // A second close must not restart the closing slide.
    if (!r.open) return;
    r.open = false;
    r.anim_dir = -1;
    // Zero means the slide has no start time yet; the next `psx_rewind_present_tick` stamps it.
    r.anim_t0 = 0;
    r.rep_dir = 0;
}

}  // namespace rewind_detail

bool psx_rewind_toggle() {
    Rewind& r = rewind_view_state();
    if (!psx_rewind_enabled()) {
        rewind_say("Rewind is off — enable it in Settings", 1800);
        return false;
    }
    if (rewind_netplay_active()) {
        rewind_say("Rewind off during netplay", 1500);
        return false;
    }
    // Checked only while closed, so a view already open can still be toggled shut.
    if (r.title_blocked && !r.open) {
        rewind_say("Rewind is off in this mode", 1500);
        return false;
    }
    if (r.open) {
        view_close();
        return true;
    }
    r.open = true;
    r.anim_dir = +1;
    r.anim_t0 = 0;
    // The press that opened the view does not act in it.
    r.left_was = r.right_was = r.acc_was = r.can_was = true;
    r.rep_dir = 0;
    // Entries run oldest first, so the view starts on the newest.
    r.sel = r.count ? r.count - 1 : 0;
    r.panel_dirty = true;
    rewind_say(r.count ? "Rewind" : "Rewind (no snaps yet)", 1200);
    return true;
}

void psx_rewind_cancel() { view_close(); }
void psx_rewind_accept() { choose(); }
void psx_rewind_move(int delta) { step(delta); }

// Takes key levels and finds new presses by comparing them with the `_was` flags of the previous
// poll. Cancel wins over accept, and both win over movement.
void psx_rewind_nav_held(bool left, bool right, bool accept, bool cancel, uint64_t now_ms) {
    Rewind& r = rewind_view_state();
    if (!r.open) return;
    ++r.nav_polls;
    const bool new_left = left && !r.left_was, new_right = right && !r.right_was;
    const bool new_acc = accept && !r.acc_was, new_can = cancel && !r.can_was;
    // The flags are updated before any early return, otherwise a held key would count as new again
    // on the next poll.
    r.left_was = left;
    r.right_was = right;
    r.acc_was = accept;
    r.can_was = cancel;
    if (new_can) {
        psx_rewind_cancel();
        return;
    }
    if (new_acc && r.count) {
        psx_rewind_accept();
        return;
    }
    if (new_left || new_right) {
        r.rep_dir = new_left ? -1 : +1;
        psx_rewind_move(r.rep_dir);
        r.rep_next = now_ms + kRepeatFirstMs;
        return;
    }
    if (!left && !right) {
        r.rep_dir = 0;
        return;
    }
    // A key held since the view opened has `rep_dir` 0, so it does not repeat until it is released
    // and pressed again.
    const bool held = (r.rep_dir < 0 && left) || (r.rep_dir > 0 && right);
    if (held && now_ms >= r.rep_next) {
        psx_rewind_move(r.rep_dir);
        r.rep_next = now_ms + kRepeatNextMs;
    }
}

// Acts at once on a key-down event. Setting the `_was` flag keeps the next poll from taking the
// same held key as a second press, and `rep_next` hands the repeat over to that poll.
void psx_rewind_nav_press(RewindNavInput input, uint64_t now_ms) {
    Rewind& r = rewind_view_state();
    if (!r.open) return;
    switch (input) {
        case REWIND_NAV_LEFT:
        case REWIND_NAV_RIGHT:
            (input == REWIND_NAV_LEFT ? r.left_was : r.right_was) = true;
            r.rep_dir = input == REWIND_NAV_LEFT ? -1 : +1;
            psx_rewind_move(r.rep_dir);
            r.rep_next = now_ms + kRepeatFirstMs;
            break;
        case REWIND_NAV_ACCEPT:
            r.acc_was = true;
            psx_rewind_accept();
            break;
        case REWIND_NAV_CANCEL:
            r.can_was = true;
            psx_rewind_cancel();
            break;
    }
}

void psx_rewind_present_tick(uint64_t now_ms) {
    Rewind& r = rewind_view_state();
    if (r.anim_dir == 0) return;
    // A clock reading of 0 is stored as 1, because 0 stands for "not started".
    if (r.anim_t0 == 0) r.anim_t0 = now_ms ? now_ms : 1;
    double t = now_ms > r.anim_t0 ? double(now_ms - r.anim_t0) / kSlideMs : 0.0;
    if (t > 1) t = 1;
    // Fast at first, slow at the end: at 90 ms `t` is 0.5 and `eased` is 0.75.
    const double eased = 1 - (1 - t) * (1 - t);
    if (r.anim_dir > 0) {
        r.slide = eased;
        if (r.slide >= 0.999) {
            r.slide = 1;
            r.anim_dir = 0;
        }
    } else {
        r.slide = 1 - eased;
        if (r.slide <= 0.001) {
            r.slide = 0;
            r.anim_dir = 0;
        }
    }
}

double psx_rewind_slide() { return rewind_view_state().slide; }
bool psx_rewind_needs_present() {
    const Rewind& r = rewind_view_state();
    // `anim_dir` is tested too, since an animation just started may still have `slide` at 0 and
    // needs presents to advance.
    return r.slide > 0.01 || r.open || r.anim_dir != 0;
}
bool psx_rewind_is_open() { return rewind_view_state().open; }
uint64_t psx_rewind_nav_polls() { return rewind_view_state().nav_polls; }
