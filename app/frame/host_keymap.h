// The host's keyboard shortcuts: sixteen named actions, each bound to up to
// four keys with modifiers, read from the "KeyMap" section of config.ini.
//
// Keycodes, scancodes and modifier bits are SDL3's. Only the Shift (0x0003),
// Ctrl (0x00C0) and Alt (0x0300) groups take part in matching; GUI, Caps
// Lock and Num Lock are ignored. Loaded at start-up and on each rebind
// request, otherwise only read; emulation thread only.
#pragma once

#include <cstddef>
#include <cstdint>

enum HostKeyActionId : int {
    HOST_KEY_FULLSCREEN = 0,
    HOST_KEY_TURBO = 1,
    HOST_KEY_VOLUME_UP = 2,
    HOST_KEY_VOLUME_DOWN = 3,
    HOST_KEY_DISPLAY_PERF = 4,
    HOST_KEY_REWIND = 5,
    HOST_KEY_SAVE_STATE_MENU = 6,
    HOST_KEY_SCANLINES = 7,
    HOST_KEY_TURBO_TOGGLE = 8,
    HOST_KEY_CAPTURE_MARK = 9,
    HOST_KEY_OPEN_LAUNCHER = 10,
    HOST_KEY_QUICK_SAVE = 11,
    HOST_KEY_QUICK_LOAD = 12,
    HOST_KEY_ANALOG_MODE = 13,
    HOST_KEY_MOUSE_CAPTURE = 14,
    HOST_KEY_SWAP_PORTS = 15,
    HOST_KEY_ACTIONS = 16,
};

struct HostKeyBinding {
    int32_t key;
    int32_t scancode;
    int32_t mods;
};

struct HostKeyAction {
    HostKeyBinding binds[4];
    int32_t count;  // 0..4
    int32_t explicit_unbound;  // the file listed the action without keys
};

// Clears every action, reads the file when `path` is non-null, non-empty and
// opens, then gives each action the file left unmentioned its defaults.
void host_keymap_load(const char* path);
// The file last loaded ("" when the defaults alone are in force). The file is
// found by load_host_keymap (input/pad_mapping.h).
const char* host_keymap_loaded_path(void);

// Nonzero when the key event triggers the action (0 for an unknown action).
// With a scancode >= 1 either the keycode or the scancode may match, so a
// remapped layout still hits the physical key.
int host_keymap_match_event(int action, int key, int scancode, int mods);
int host_keymap_match(int action, int key, int mods);
// Nonzero when a binding's key is held in the 512-entry key state and the
// modifiers match; 0 for a null state.
int host_keymap_down(int action, const uint8_t* keyboard_state, int mods);
// The first binding's label ("Ctrl+Alt+M", "MINUS"); returns buf.
char* host_keymap_label(int action, char* buf, size_t size);

// The action as loaded (tests, the in-game menu's rebind page); null above 15.
const HostKeyAction* host_keymap_action(int action);
