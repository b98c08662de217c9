// The pause loops and the input guard.
#include "psx_pause_loops.h"

#include <cstring>

#include "input/host_events.h"
#include "input/host_hotkeys.h"
#include "input/player_seats.h"
#include "psx_mod_pad.h"
#include "psx_debug_server.h"
#include "psx_dynres.h"
#include "psx_exit_origin.h"
#include "psx_frame_pass.h"
#include "psx_frame_present.h"
#include "psx_freeze.h"
#include "psx_host_audio.h"
#include "psx_host_hooks.h"
#include "psx_host_input.h"
#include "psx_host_pause.h"
#include "psx_host_time.h"
#include "psx_overlay_attach.h"
#include "psx_overlay_images.h"
#include "psx_rewind.h"
#include "psx_runtime_menu.h"
#include "psx_screenshot.h"
#include "psx_sdl_audio.h"

namespace {

constexpr uint64_t kGuardMinMs = 90, kGuardMaxMs = 700;
// Scancodes of the confirm keys a player may still hold: Return, keypad
// Enter, Space and L.
constexpr int kGuardKeys[] = {40, 88, 44, 15};
constexpr int kGamepadButtons = 26;

struct PauseLoops {
    PauseLoopStats stats{};
    uint64_t guard_min_until = 0, guard_max_until = 0;  // 0: no guard
};
PauseLoops s_loops;

int host_pause_open() { return psx_host_pause_depth() > 0; }
int rewind_view_open() { return psx_rewind_is_open() ? 1 : 0; }
void rewind_view_iterate(uint64_t now_ms) { rewind_pad_poll(now_ms); }
int save_menu_open() { return psx_savestate_menu_needs_present() ? 1 : 0; }
void save_menu_iterate(uint64_t) { save_menu_pad_poll(); }

// Window close and gamepad hot-plug as the frame's own drain handles them;
// false when the run is being left.
bool drain(const PauseLoopRow& row) {
    PsxHostEvent ev;
    psx_local_mouse_begin(false);  // a paused game keeps no captured mouse
    while (psx_host_poll_event(&ev)) {
        if (psx_local_mouse_event(ev) || psx_host_input_sink_dispatch(&ev))
            continue;  // an attached overlay menu sees them first
        if (row.event && row.event(ev)) continue;
        switch (ev.type) {
            case PSX_HOST_EVENT_QUIT: host_event_handle(ev); return false;
            case PSX_HOST_EVENT_GAMEPAD_ADDED:
            case PSX_HOST_EVENT_GAMEPAD_REMOVED: host_event_handle(ev); break;
            default: break;
        }
    }
    return true;
}

bool anything_held() {
    // The debug server's host pad stands in for a gamepad and needs no focus.
    uint16_t host_word = 0xFFFF;
    if (debug_server_get_host_pad(&host_word, nullptr, nullptr, nullptr) && host_word != 0xFFFF) return true;
    if (!psx_host_input_focused()) return false;
    if (const uint8_t* keys = psx_host_keyboard_state())
        for (int k : kGuardKeys)
            if (keys[k]) return true;
    if (pad_from_keyboard(1) != 0xFFFF) return true;
    for (const PlayerInput& seat : g_seats.players)
        if (seat.gamepad)
            for (int b = 0; b < kGamepadButtons; ++b)
                if (psx_host_gamepad_button(seat.gamepad, b)) return true;
    return false;
}

}  // namespace

// The two ways a loop holds the guest: in a window the loop drains the
// window's events and re-presents the held frame every 8 ms (unless it draws
// its own image); headless it only answers the debug server, every 1 ms.
constexpr PauseLoopPolicy kWindowed = {
    .enter = 1, .audio_paused = 1, .debug_poll = 1, .drain_events = 1, .present = 1, .delay_ms = 8, .session_reset = 1};
constexpr PauseLoopPolicy kWindowedOwnImage = {
    .enter = 1, .audio_paused = 1, .debug_poll = 1, .drain_events = 1, .present = 0, .delay_ms = 8, .session_reset = 1};
constexpr PauseLoopPolicy kHeadless = {.enter = 1,
                                       .audio_paused = 1,
                                       .debug_poll = 1,
                                       .drain_events = 0,
                                       .present = 0,
                                       .delay_ms = 1,
                                       .session_reset = 1,
                                       .held_capture = 1};
// The game menu writes its own composed picture as the held frame.
constexpr PauseLoopPolicy kHeadlessOwnImage = {
    .enter = 1, .audio_paused = 1, .debug_poll = 1, .drain_events = 0, .present = 0, .delay_ms = 1, .session_reset = 1};
constexpr PauseLoopPolicy kNever = {};

// Entered in this order; rows ahead of the host pause are the views a
// player opens (they hold the guest in their own loop first).
const PauseLoopRow kPauseLoops[] = {
    {.name = "runtime_menu",
     .open = runtime_menu_loop_open,
     .event = runtime_menu_loop_event,
     .iterate = runtime_menu_loop_iterate,
     .mode = {kWindowedOwnImage, kHeadlessOwnImage}},
    // The OpenGL window's overlay menu (never headless): it draws itself over
    // the held frame as that is presented.
    {.name = "overlay_menu",
     .open = morvek_overlay_loop_open,
     .event = nullptr,
     .iterate = morvek_overlay_loop_iterate,
     .mode = {kWindowed, kNever}},
    {.name = "save_state_menu",
     .open = save_menu_open,
     .event = host_event_save_menu,
     .iterate = save_menu_iterate,
     .mode = {kWindowed, kHeadless}},
    {.name = "rewind",
     .open = rewind_view_open,
     .event = host_event_rewind_view,
     .iterate = rewind_view_iterate,
     .mode = {kWindowed, kHeadless}},
    {.name = "host_pause",
     .open = host_pause_open,
     .event = nullptr,
     .iterate = nullptr,
     .mode = {kWindowed, kHeadless}},
};
const int kPauseLoopCount = int(sizeof kPauseLoops / sizeof kPauseLoops[0]);

const PauseLoopRow* pause_loop_find(const char* name) {
    for (const PauseLoopRow& row : kPauseLoops)
        if (name && std::strcmp(row.name, name) == 0) return &row;
    return nullptr;
}

bool pause_loops_run(int headless) {
    const int mode = headless ? PAUSE_LOOP_HEADLESS : PAUSE_LOOP_WINDOWED;
    for (const PauseLoopRow& row : kPauseLoops) {
        const PauseLoopPolicy& p = row.mode[mode];
        if (!p.enter || !row.open()) continue;
        ++s_loops.stats.loops;
        s_loops.stats.iterations = 0;
        freeze_heartbeat_set_paused(1);
        if (p.audio_paused) psx_sdl_audio_set_paused(1);
        bool leaving = false;
        while (row.open()) {
            ++s_loops.stats.iterations;
            if (p.debug_poll) debug_server_poll();
            psx_stop_signal_poll();  // SIGTERM / SIGINT end the run in order from inside a loop too
            if (p.drain_events && !drain(row)) {
                leaving = true;
                break;
            }
            if (row.iterate) row.iterate(psx_host_mono_ms());
            if (p.present) present_stage_show_held();
            if (p.held_capture) present_stage_capture_held();
            psx_host_sleep_ms(p.delay_ms);
        }
        if (p.audio_paused) psx_sdl_audio_set_paused(0);
        freeze_heartbeat_set_paused(0);
        if (leaving) return false;
        // The frame after the pause neither races to catch up nor plays the
        // sound the pause left in the ring.
        if (p.session_reset) {
            present_session_reset();
            host_audio_request_resync();
            dynres_request_hold(2.0);  // the frames after a pause say nothing of the load
        }
        input_guard_arm(psx_host_mono_ms());
    }
    return true;
}

PauseLoopStats pause_loops_stats() { return s_loops.stats; }

void input_guard_arm(uint64_t now_ms) {
    s_loops.guard_min_until = now_ms + kGuardMinMs;
    s_loops.guard_max_until = now_ms + kGuardMaxMs;
}

int input_guard_step(uint64_t now_ms, int held) {
    PauseLoops& s = s_loops;
    if (s.guard_max_until == 0) return 0;
    if (now_ms >= s.guard_max_until || (now_ms >= s.guard_min_until && !held)) {
        s.guard_min_until = s.guard_max_until = 0;
        return 0;
    }
    return 1;
}

int savestate_input_guard_active(void) {
    if (s_loops.guard_max_until == 0) return 0;
    const uint64_t now = psx_host_mono_ms();
    return input_guard_step(now, now >= s_loops.guard_min_until && anything_held() ? 1 : 0);
}

void input_guard_reset() { s_loops.guard_min_until = s_loops.guard_max_until = 0; }
