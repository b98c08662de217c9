// Host input devices: gamepads, joysticks, keyboard, mouse and the tick
// clock, as the input code sees them. Only the host layer talks to SDL.
//
// The meanings are SDL3's whatever SDL the host layer runs on:
// - Joysticks are named by instance id (stable while the device stays
//   plugged in, never reused); psx_host_joysticks lists them in device order.
// - Gamepad buttons are positional, numbered 0 south, 1 east, 2 west,
//   3 north, 4 back, 5 guide, 6 start, 7 left stick, 8 right stick, 9 left
//   shoulder, 10 right shoulder, 11-14 d-pad up, down, left, right, 15 misc,
//   16-19 paddles, 20 touchpad, 21-25 more misc buttons (26 in all). South is
//   always south: a Nintendo-layout pad's labels never move Cross or Circle.
//   Buttons the host's SDL does not know read released.
// - Axes 0 left X, 1 left Y, 2 right X, 3 right Y, 4 left trigger, 5 right
//   trigger; sticks -32768..32767, triggers 0..32767.
// - Ticks and event times are nanoseconds on one clock.
//
// Keyboard and mouse state reach the readers through a seam: the host's own
// state by default, or a caller's arrays (tests, scripted input), because
// events pushed into the host's queue do not change what it reports as held.
//
// Everything here runs on the emulation thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct SDL_Window;

enum : int {
    PSX_HOST_PAD_BUTTONS = 26,
    PSX_HOST_PAD_AXES = 6,
    PSX_HOST_KEYS = 512,
    PSX_HOST_GUID_TEXT = 33,  // 32 lower-case hex digits and the terminator
};

// An open gamepad (opaque).
struct PsxHostGamepad;

// Starts the gamepad and joystick services (idempotent). Sets positional
// face buttons first. 1 on success.
int psx_host_input_init(void);
void psx_host_input_quit(void);
// Lets the host read the devices' newest state (hot-plug, buttons, axes).
void psx_host_input_pump(void);

// Joysticks by instance id, in device order; returns how many were written.
int psx_host_joysticks(int32_t* ids, int max);
bool psx_host_is_gamepad(int32_t id);
// GUID text of a listed joystick; false (empty text) when it is not listed.
bool psx_host_joystick_guid(int32_t id, char out[PSX_HOST_GUID_TEXT]);
// The raw GUID bytes (16); false when not listed.
bool psx_host_joystick_guid_bytes(int32_t id, uint8_t out[16]);

PsxHostGamepad* psx_host_gamepad_open(int32_t id);
// The gamepad already open for the id, or null.
PsxHostGamepad* psx_host_gamepad_from_id(int32_t id);
void psx_host_gamepad_close(PsxHostGamepad* pad);
bool psx_host_gamepad_connected(PsxHostGamepad* pad);
int32_t psx_host_gamepad_id(PsxHostGamepad* pad);  // -1 for null
// The name, or null when it has none.
const char* psx_host_gamepad_name(PsxHostGamepad* pad);
bool psx_host_gamepad_guid(PsxHostGamepad* pad, char out[PSX_HOST_GUID_TEXT]);
// USB vendor and product ids; false for null.
bool psx_host_gamepad_ids(PsxHostGamepad* pad, uint16_t* vendor, uint16_t* product);
bool psx_host_gamepad_button(PsxHostGamepad* pad, int button);
int16_t psx_host_gamepad_axis(PsxHostGamepad* pad, int axis);
// Motor levels 0..65535 for `ms` milliseconds; 0 when accepted.
int psx_host_gamepad_rumble(PsxHostGamepad* pad, uint16_t low, uint16_t high, uint32_t ms);

// Force feedback on a joystick's haptic device (a steering wheel). Effects
// are a constant force or a spring, cartesian direction (1, 0, 0).
struct PsxHostHaptic;
enum PsxHostEffect : int { PSX_HOST_EFFECT_CONSTANT = 0, PSX_HOST_EFFECT_SPRING = 1 };
// Null when the joystick has no haptics (or the haptic service cannot start).
PsxHostHaptic* psx_host_haptic_open(int32_t joystick_id);
void psx_host_haptic_close(PsxHostHaptic* haptic);  // stops every effect first
bool psx_host_haptic_supports(PsxHostHaptic* haptic, int effect);
// Creates an effect at `level` (constant level, or both spring coefficients);
// its id, or -1.
int psx_host_haptic_create(PsxHostHaptic* haptic, int effect, int16_t level, uint32_t ms);
// Updates the effect and runs it once; false when refused.
bool psx_host_haptic_play(PsxHostHaptic* haptic, int id, int effect, int16_t level, uint32_t ms);
void psx_host_haptic_stop(PsxHostHaptic* haptic, int id);
void psx_host_haptic_stop_all(PsxHostHaptic* haptic);
// The host's last error text (for refusal messages).
const char* psx_host_error(void);

// Name lookups in the host's own vocabulary; -1 when unknown.
int psx_host_gamepad_button_from_string(const char* name);
int psx_host_gamepad_axis_from_string(const char* name);
// The host's names of a gamepad button and axis ("a", "leftx"); null when
// it has none.
const char* psx_host_gamepad_button_name(int button);
const char* psx_host_gamepad_axis_name(int axis);
// Key names: 0 when unknown; "" when the code has no name.
int psx_host_scancode_from_name(const char* name);
const char* psx_host_scancode_name(int scancode);
// Keycodes (SDL3's values: printable keys are their character, the others
// the scancode with bit 30 set): 0 when unknown; "" when the code has no name.
int32_t psx_host_key_from_name(const char* name);
const char* psx_host_key_name(int32_t key);
// Modifier bits now held (SDL3's bits: Shift 0x0003, Ctrl 0x00C0, Alt 0x0300).
int psx_host_mod_state(void);

// The 512-byte key state (1 held, 0 not). An override, when set, is read
// instead of the host's state; null restores the host's.
const uint8_t* psx_host_keyboard_state(void);
void psx_host_keyboard_override(const uint8_t* keys);
// Mouse buttons as a mask (bit 0 left, 1 middle, 2 right, 3 X1, 4 X2) and the
// pointer in window coordinates. An override replaces the buttons; a
// negative value restores the host's.
uint32_t psx_host_mouse_buttons(float* x, float* y);
void psx_host_mouse_override(int64_t buttons);

// Relative motion since the last call and the button mask.
uint32_t psx_host_relative_mouse(float* dx, float* dy);
// Relative (captured) mouse mode for the game window; 1 when the host accepted.
int psx_host_set_relative_mouse(bool on);
// Shows the crosshair cursor (created once) or the default cursor.
void psx_host_show_crosshair(bool on);
// The game window's size; false without a window.
bool psx_host_window_size(int* w, int* h);

// The game window the input follows (null: none). The window has input focus,
// or there is none.
void psx_host_input_set_window(SDL_Window* window);
SDL_Window* psx_host_input_window(void);
bool psx_host_input_focused(void);
// The input window when one is named, else the game's video window; whether
// a window has keyboard focus and is shown; relative mode while `w` is the
// window (SDL2's mode is the focused window's), 1 when the host accepted.
SDL_Window* psx_host_game_window(void);
bool psx_host_window_focused(SDL_Window* w);
int psx_host_set_relative_mouse_on(SDL_Window* w, bool on);

// A host event as the input code sees it (SDL3's meanings: gamepad events
// carry instance ids, buttons are positional, times are ns).
enum PsxHostEventType : int {
    PSX_HOST_EVENT_OTHER = 0,
    PSX_HOST_EVENT_QUIT,
    PSX_HOST_EVENT_KEY_DOWN,
    PSX_HOST_EVENT_KEY_UP,
    PSX_HOST_EVENT_MOUSE_BUTTON_DOWN,
    PSX_HOST_EVENT_MOUSE_BUTTON_UP,
    PSX_HOST_EVENT_MOUSE_MOTION,
    PSX_HOST_EVENT_GAMEPAD_BUTTON_DOWN,
    PSX_HOST_EVENT_GAMEPAD_ADDED,
    PSX_HOST_EVENT_GAMEPAD_REMOVED,
    PSX_HOST_EVENT_WINDOW_FOCUS_GAINED,
    PSX_HOST_EVENT_WINDOW_FOCUS_LOST,
    PSX_HOST_EVENT_WINDOW_HIDDEN,  // hidden or minimised
    PSX_HOST_EVENT_MOUSE_WHEEL,
    PSX_HOST_EVENT_MOUSE_REMOVED,  // SDL2 never reports one
    PSX_HOST_EVENT_GAMEPAD_BUTTON_UP,
    PSX_HOST_EVENT_GAMEPAD_AXIS_MOTION,  // `button` the axis, `axis_value` -32768..32767
    PSX_HOST_EVENT_TEXT_INPUT,  // `text`, UTF-8
};
enum : uint32_t { PSX_HOST_TOUCH_MOUSE_ID = 0xFFFFFFFFu };
struct PsxHostEvent {
    int type;
    uint64_t time_ns;
    int32_t key, scancode, mods;  // key events
    bool repeat;
    int32_t which;  // gamepad instance id, or the mouse id
    int button;  // mouse button (1 left, 2 middle, 3 right) or gamepad button
    bool on_game_window;  // the event belongs to the game window (or there is none)
    double dx, dy;  // relative motion, or the wheel turn with its sign corrected
    int32_t x, y;  // mouse events: the pointer in the window (the software present's logical units)
    int32_t axis_value;
    char text[32];
};
// The left button of the global mouse state.
bool psx_host_global_left_down(void);
// Takes the next queued event; false when the queue is empty.
bool psx_host_poll_event(PsxHostEvent* out);
// Events a debug client injects, pushed into the queue the host loop drains
// and stamped with the game window. Only with a game window: false without
// one (headless) or when the queue refuses the event.
bool psx_host_push_key(int scancode, int mods, bool down);
bool psx_host_push_gamepad_button(int button, bool down);  // player 1's gamepad as the source
bool psx_host_push_mouse_motion(int x, int y);
bool psx_host_push_mouse_button(int x, int y, bool down);  // the left button
bool psx_host_push_mouse_button_of(int x, int y, int button, bool down);  // 1 left, 2 middle, 3 right, 4-5 extra
bool psx_host_push_mouse_wheel(int x, int y, int steps);

// Nanoseconds since the host's start, on the clock events are stamped with.
uint64_t psx_host_ticks_ns(void);
// A 32-bit millisecond event stamp widened to nanoseconds on that clock: the
// latest time at or before now whose low 32 millisecond bits match.
uint64_t psx_host_event_time_ns(uint32_t stamp_ms);
// The widening rule itself: `now_ms` the full millisecond clock.
uint64_t psx_host_widen_ms(uint64_t now_ms, uint32_t stamp_ms);
