// The local mouse policy's state machine: when a plug-in's mouse may be
// captured, what it is told, and when capture ends. It reaches its host
// only through the callbacks; the glue (mod_local_mouse.cpp) supplies them.
#pragma once

#include <cstdint>

#include "psx_mod_pad.h"

namespace psx {

enum class MouseControl : int { None = 0, Left = 1, Middle = 2, Right = 3, X1 = 4, X2 = 5, Escape = 6, LeftAlt = 7 };
// The control's binding code (513-517 mouse buttons, else its scancode); 0 for none.
uint32_t mouse_control_code(MouseControl c);

// The host's view of the frame, refreshed before each step.
struct LocalMouseHost {
    uint32_t pad_buttons = 0xFFFF;  // port 0, active low
    bool live = false, focused = false, pad_valid = false, analog = false;
    bool right_stick_busy = false, start_held = false, hold_bound = false;
};

struct LocalMouseCallbacks {
    void* user = nullptr;
    bool (*capture)(void* user, bool on) = nullptr;
    void (*suppress)(void* user, MouseControl control) = nullptr;
    void (*notice)(void* user, const char* text) = nullptr;
};

class LocalMousePolicy {
  public:
    explicit LocalMousePolicy(const LocalMouseCallbacks& cb) : cb_(cb) {}
    bool install(const PSXModMousePolicy* p);
    void clear();
    bool installed() const { return policy_.event != nullptr; }
    void persistent_capture(bool on);
    void capture_across_transitions(bool on);
    void reset() { release(); }
    void suspend() { suspend_at(last_update_); }
    MouseControl hold_control() const;
    bool allowed();
    bool capture_allowed() const;
    void dispatch(uint32_t kind, uint64_t time, double x, double y);
    void update(uint64_t now, const LocalMouseHost& host);
    bool valid_time(uint64_t ts, uint64_t now);
    bool control(uint64_t ts, uint64_t now, MouseControl c, bool down, bool repeat);
    void sync_left(uint64_t now, bool left_now);
    void motion(uint64_t ts, uint64_t now, double dx, double dy);
    void sample(uint64_t now, uint8_t* rx, uint8_t* ry);
    bool wheel(uint64_t ts, uint64_t now, double dx, double dy);

    bool captured() const { return captured_; }
    bool suspended() const { return suspended_; }
    bool hold_active() const { return hold_active_; }
    uint32_t events_sent() const { return events_; }
    LocalMouseHost& host() { return host_; }

  private:
    static constexpr uint64_t kWindowNs = 250'000'000;
    bool keep_across() const { return persistent_ && across_; }
    bool time_ok(uint64_t ts, uint64_t now) const;
    void release(bool call_capture = true);
    void suspend_at(uint64_t e);
    void fall_back();  // not allowed: suspend with keep-across, else release
    void end_hold(uint64_t t);

    LocalMouseCallbacks cb_;
    PSXModMousePolicy policy_{};
    LocalMouseHost host_{};
    uint64_t last_update_ = 0, last_event_ = 0, epoch_ = 0;
    bool has_update_ = false, has_last_event_ = false, captured_ = false, hold_down_ = false, hold_latch_ = false;
    bool left_down_ = false, capture_pending_ = false, hold_active_ = false, hold_notice_ = false;
    bool fail_notice_ = false, persistent_ = false, across_ = false, suspended_ = false;
    uint32_t events_ = 0;
};

}  // namespace psx
