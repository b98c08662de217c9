// Host events and keyboard hotkeys: what each window, keyboard, mouse and
// gamepad event does, the port swap and the analog toggle.
//
// Per-frame entry for the host frame function, once per guest frame before
// the pad hotkey polls (host_hotkeys.h) and port sampling:
//   if (!drain_host_events()) -> netplay was asked to leave; end the frame.
//
// The window, menus, save states and renderer belong to the host frame. It
// fills HostEventActions at start-up (host_events_set_actions); an action it
// leaves null is unavailable and its key does nothing (fullscreen says it
// failed, the disc key says discs cannot change).
#pragma once

#include <cstdint>

struct PsxHostEvent;

struct HostEventActions {
    void* context;
    // Window close: shut down and end the process.
    void (*quit)(void* context);
    // The in-game menu; true when it opened.
    bool (*runtime_menu_open)(void* context);
    // The save-state menu: open it remembering the key, or close it.
    bool (*savestate_menu_is_open)(void* context);
    void (*savestate_menu_set_open)(void* context, bool open, int32_t key);
    // Slot 12 is the quick slot; save 1 for save, 0 for load.
    void (*savestate_submit_slot)(void* context, int slot, int save);
    // 0 when a disc change was started.
    int (*disc_tray_cycle)(void* context, int a, int b);
    // Fullscreen: whether it is, and the switch (0 windowed, 1 borderless,
    // 2 exclusive); true on success.
    bool (*window_is_fullscreen)(void* context);
    bool (*window_fullscreen_set)(void* context, int mode);
    // The frame-rate readout and the scanline filter.
    void (*fps_readout_set)(void* context, bool on);
    void (*scanlines_set)(void* context, bool on);
};

void host_events_set_actions(const HostEventActions* actions);  // null: none

// Drains the host queue; false when it asked netplay to leave.
bool drain_host_events(void);
// One event as drain_host_events handles it (tests); false as above.
bool host_event_handle(const PsxHostEvent& ev);

void controller_port_swap_toggle(void);
void toggle_live_pad_mode(int port);
