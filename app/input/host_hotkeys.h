// Pad hotkeys of player 1 and fast forward.
//
// A pad hotkey code (signed 32-bit):
//   <= 0, 1000   none
//   1..99        gamepad button (code - 1) while Back is held
//   100..999     a half-axis while Back is held: axis (code >> 1) - 50, odd
//                codes beyond +16000, even codes beyond -16000
//   > 1000       a chord: mask = code - 1000 over buttons 0-31, all held; a
//                one-button chord also needs Back unless the shortcut may be
//                direct (the title allows it)
// Emulation thread only.
#pragma once

#include <cstdint>

enum HotkeyShortcut : int {
    HOTKEY_REWIND = 0,
    HOTKEY_SAVE_STATE_MENU = 1,
    HOTKEY_FAST_FORWARD = 2,
    HOTKEY_FAST_FORWARD_TOGGLE = 3,
};

struct HostHotkeys {
    int32_t pad_rewind = 1272;  // Back + right stick click
    int32_t pad_save_state_menu = 2040;  // Back + right shoulder
    int32_t pad_fast_forward = 1528;  // Back + left shoulder
    int32_t pad_fast_forward_toggle = 0;  // none
    uint32_t direct_shortcut_allowed = 0;  // bit per shortcut
    int32_t title_direct_button = -1;  // none

    // Player 1's gamepad buttons (bit per button) held for a direct pad
    // hotkey: the game does not see them. A claimed button stays claimed
    // while it is held.
    uint32_t p1_claim_latched = 0, p1_claimed_buttons = 0;

    double fast_forward_preference = 4.0;
    bool fast_forward_toggle_mode = false;  // the hold hotkey latches instead
    bool manual_turbo_latched = false;  // fast forward locked on
};
extern HostHotkeys g_hotkeys;

// The code's test against a pad read through the two callbacks.
bool hotkey_code_held(int32_t code, bool may_be_direct, bool (*button)(void*, int), int16_t (*axis)(void*, int),
                      void* context);
// Shortcut i held on player 1's pad; false without a gamepad or injected pad.
bool hotkey_shortcut_down(int shortcut, int32_t code);
int32_t title_pad_default(int action);

// The fast-forward speed for a PSX_FAST_FORWARD_SPEED value (null: unset)
// and a preference; -1 means unlimited.
double fast_forward_speed(const char* env, double preference);
double manual_fast_forward_multiplier(void);
void fast_forward_toggle_flip(void);
// This frame's fast-forward request: the hold key (Tab) while focused, the
// latch, or the pad's hold hotkey; 1 to run fast.
int fast_forward_request(void);

// ---- Per-frame entries for the host frame function -------------------------
// Once a frame before the pads are sampled: a shortcut that may be direct and
// is bound to one button (1000 + 2^k) claims button k of player 1's pad.
void host_hotkeys_update_claims(void);
// Call once per guest frame after drain_host_events.
void fast_forward_toggle_poll_buttons(void);
// The rewind view from player 1's pad (or the debug server's host pad): the
// rewind shortcut opens and closes it; while open the D-pad or the arrow
// keys step, Cross or Enter loads, Circle or Escape closes. Also moves the
// view's slide. Once per pass, with the host time.
void rewind_pad_poll(uint64_t now_ms);
// A key-down event in the open view (arrows, Return, keypad Enter, Escape)
// acts at once; false when the view is shut or the key is not one of them.
bool rewind_key_press(int scancode, uint64_t now_ms);
// The slot menu from player 1's pad: its shortcut opens and closes it; while
// open the D-pad chooses, Cross loads, Square saves, Circle closes.
void save_menu_pad_poll();
// The built-in game menu's pad chord and, while it is open, its navigation.
void game_menu_pad_poll();
// True while host keyboard and mouse events must be ignored: a raw Valve
// controller's desktop layer echoes its input as keyboard and mouse events.
bool steam_desktop_echo_guard(void);

// Every hotkey setting, press flag and the latch back to the start.
void host_hotkeys_reset(void);
