// The local mouse policy a mod may install: a left click in the game window
// captures the mouse, motion and wheel go to the mod as events, its sample
// callback may set player 1's right stick, an optional hold control gives
// hold events. The state machine releases capture at the first doubt
// (focus, stale or out-of-order times, a pad state unfit for the mouse, the
// mod's veto) and tells the mod with a reset event each time.
//
// Pure: the host is reached only through LocalMouseHostOps; times are ns.
#pragma once

#include <cstdint>

struct PSXModMouseEvent {
    uint32_t struct_size;  // 32
    uint32_t kind;  // 0 reset, 1 capture, 2 motion, 3 hold start, 4 hold end, 5 wheel
    uint64_t time;
    double x, y;
};
struct PSXModMouseSample {
    uint32_t struct_size;  // 16
    uint32_t active;
    uint32_t rx, ry;
};
struct PSXModMousePolicy {
    uint32_t struct_size;  // 32
    uint32_t mode;  // 0 no hold, 1 right button holds, 2 Left Alt holds
    int (*allow)(uint32_t pad_buttons);
    void (*event)(const PSXModMouseEvent* ev);
    void (*sample)(uint64_t now_ns, PSXModMouseSample* s);
};
static_assert(sizeof(PSXModMouseEvent) == 32 && sizeof(PSXModMouseSample) == 16 && sizeof(PSXModMousePolicy) == 32);

enum MouseControl : int {
    MOUSE_CONTROL_NONE = 0,
    MOUSE_CONTROL_LEFT = 1,
    MOUSE_CONTROL_MIDDLE = 2,
    MOUSE_CONTROL_RIGHT = 3,
    MOUSE_CONTROL_X1 = 4,
    MOUSE_CONTROL_X2 = 5,
    MOUSE_CONTROL_ESCAPE = 6,
    MOUSE_CONTROL_LEFT_ALT = 7,
};
// The keyboard-binding code of a control (513-517, 41, 226), 0 for none.
uint32_t mouse_control_binding_code(int control);

struct LocalMouseHostOps {
    void* user;
    bool (*capture)(void* user, bool on);
    void (*suppress)(void* user, int control);
    void (*notice)(void* user, const char* text);
};

struct LocalMouseHost {
    uint32_t pad_buttons = 0xFFFF;  // port 0, active low
    bool live = false, focused = false, pad_valid = false, analog = false;
    bool right_stick_busy = false, start_held = false, hold_bound = false;
};

struct LocalMousePolicy {
    LocalMouseHostOps ops{};
    PSXModMousePolicy policy{};
    LocalMouseHost host{};
    uint64_t last_update = 0, last_event = 0, epoch = 0;
    bool has_update = false, has_last_event = false, captured = false, hold_down = false, hold_latch = false;
    bool left_down = false, capture_pending = false, hold_active = false, hold_notice_shown = false;
    bool capture_failure_shown = false, persistent = false, across = false, suspended = false;
};

bool lmp_installed(const LocalMousePolicy& m);
bool lmp_install(LocalMousePolicy& m, const PSXModMousePolicy* p);
void lmp_clear(LocalMousePolicy& m);
void lmp_reset(LocalMousePolicy& m);
void lmp_suspend(LocalMousePolicy& m);
void lmp_set_persistent(LocalMousePolicy& m, bool on);
void lmp_set_across(LocalMousePolicy& m, bool on);
int lmp_hold_control(const LocalMousePolicy& m);
bool lmp_allowed(LocalMousePolicy& m);
bool lmp_capture_allowed(const LocalMousePolicy& m);
void lmp_update(LocalMousePolicy& m, uint64_t now, const LocalMouseHost& host);
// True when the policy consumed the input.
bool lmp_control(LocalMousePolicy& m, uint64_t ts, uint64_t now, int control, bool down, bool repeat);
void lmp_sync_left(LocalMousePolicy& m, uint64_t now, bool left_now);
void lmp_motion(LocalMousePolicy& m, uint64_t ts, uint64_t now, double dx, double dy);
void lmp_sample(LocalMousePolicy& m, uint64_t now, uint8_t* rx, uint8_t* ry);
bool lmp_wheel(LocalMousePolicy& m, uint64_t ts, uint64_t now, double dx, double dy);
