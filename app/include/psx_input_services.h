// What the host input code asks of the host frame: the hotkey map, the
// on-screen note and the local mouse policy.
#pragma once

#include <cstdint>

struct PadSources {
    uint8_t seat_device;  // the seat's own keyboard or gamepad feeds the pad
    uint8_t keyboard;  // the keyboard bindings may add to it
    uint8_t all_gamepads;  // development input: every gamepad adds to it
};

// ---- Host frame (the frame presentation owner) ------------------------------
// The hotkey map (frame/host_keymap.h); the frame owner reads it.
void host_keymap_load(const char* path);
const char* host_keymap_loaded_path(void);
int host_keymap_down(int action, const uint8_t* keyboard_state, int mods);
// An on-screen note for `ms` milliseconds; the newest replaces the one shown.
void host_osd_show(const char* text, uint32_t ms);
// The note last asked for ("" for none) and its time (tests, the overlay).
const char* host_osd_last_text(void);
uint32_t host_osd_last_ms(void);
