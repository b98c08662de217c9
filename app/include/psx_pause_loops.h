// The pause loops: while one is open the guest does not advance, yet the
// window stays alive (events drained, the held frame shown again) and the
// debug server keeps answering.
//
// The frame pass runs pause_loops_run once per pass, after the host events
// and before the pads are sampled. It walks kPauseLoops in order and runs
// each loop whose condition holds until it no longer does. A loop is one row:
// its condition, its own event and per-iteration work, and per mode
// (windowed, headless) what the shared loop does for it. A new view (a slot
// menu, the rewind view, a runtime menu) adds its row ahead of the host
// pause, in the order they are entered.
//
// Every loop ends by arming the input guard: game input is held back for
// 90 ms at least, then while anything is still held, for 700 ms at most.
//
// Emulation thread only.
#pragma once

#include <cstdint>

struct PsxHostEvent;

enum PauseLoopMode { PAUSE_LOOP_WINDOWED = 0, PAUSE_LOOP_HEADLESS = 1, PAUSE_LOOP_MODES = 2 };

struct PauseLoopPolicy {
    uint8_t enter;  // the loop runs in this mode at all
    uint8_t audio_paused;  // the audio device is paused while it runs
    uint8_t debug_poll;  // the debug server is served every iteration
    uint8_t drain_events;  // host events are drained (window close ends the run)
    uint8_t present;  // the held frame is shown every iteration
    uint8_t delay_ms;  // the wait at the end of each iteration
    uint8_t session_reset;  // at the end: present-session reset and audio resync
    uint8_t held_capture;  // a capture's held frame file follows each change of the overlays
};

struct PauseLoopRow {
    const char* name;
    int (*open)(void);  // the loop runs while this answers nonzero
    // The loop's own handling of an event (true: taken); window close and
    // gamepad hot-plug are handled by the shared loop.
    bool (*event)(const PsxHostEvent& ev);
    void (*iterate)(uint64_t now_ms);  // the loop's own work each iteration
    PauseLoopPolicy mode[PAUSE_LOOP_MODES];
};

extern const PauseLoopRow kPauseLoops[];
extern const int kPauseLoopCount;
const PauseLoopRow* pause_loop_find(const char* name);

// Runs each open loop once in table order; false when the run is being left
// (a window close inside a loop), so the pass ends.
bool pause_loops_run(int headless);
// How many loops have run and the iterations of the last (diagnostics, tests).
struct PauseLoopStats {
    uint64_t loops;
    uint64_t iterations;
};
PauseLoopStats pause_loops_stats();

// ---- Input guard ------------------------------------------------------------------
void input_guard_arm(uint64_t now_ms);  // after a loop or a state load
// The guard's answer at `now_ms` given whether anything is held; clears the
// guard when it runs out or nothing is held after the minimum.
int input_guard_step(uint64_t now_ms, int held);
// On the host clock with the live keyboard and gamepads.
int savestate_input_guard_active(void);
void input_guard_reset();
