// Host events and keyboard hotkeys: what each window, keyboard, mouse and
// gamepad event does, the port swap and the analog toggle.
//
// Per-frame entry for the host frame function, once per guest frame before
// the pad hotkey polls (host_hotkeys.h) and port sampling:
//   if (!drain_host_events()) -> netplay was asked to leave; end the frame.
//
// The session lends two operations through host_events_attach; until it
// does (headless runs), window close ends the process and the quick-slot
// keys do nothing.
#pragma once

#include <cstdint>

struct PsxHostEvent;

struct HostEventOps {
    void (*quit)(void);  // window close outside netplay: end the session
    // Slot 12 is the quick slot; save 1 for save, 0 for load. Nonzero when
    // the request was made (a refusal shows its message).
    int (*savestate_submit_slot)(int slot, int save);
};

// Refused when a slot is empty; null detaches.
bool host_events_attach(const HostEventOps* ops);

// Drains the host queue; false when it asked netplay to leave.
bool drain_host_events(void);
// Whether a plug-in's local mouse may act this frame: a window, no match,
// no replayed or locked input, no open menu or input guard, no mouse seat.
bool local_mouse_live(void);
// One event as drain_host_events handles it (tests); false as above.
bool host_event_handle(const PsxHostEvent& ev);

// The save-state slot menu (F7): open or close it; act on it; its keys
// inside its loop (arrows choose a slot, Enter or L loads, Shift+Enter or S
// saves, Escape or F7 closes; true: taken).
enum SaveMenuAction { SAVE_MENU_UP, SAVE_MENU_DOWN, SAVE_MENU_LOAD, SAVE_MENU_SAVE, SAVE_MENU_BACK };
void save_menu_toggle();
void save_menu_act(SaveMenuAction a);
bool host_event_save_menu(const PsxHostEvent& ev);

// The rewind view's own keys inside its loop: the rewind key closes it
// (true: taken). Arrows, Enter and Escape are read as held keys.
bool host_event_rewind_view(const PsxHostEvent& ev);

void controller_port_swap_toggle(void);
void toggle_live_pad_mode(int port);
