// Player seats: two, one per console port (seat 0 drives port 0, which
// players call port 1). A seat says which host device drives its port, which
// gamepad it holds, how the pad is presented and its stick dead zone; the
// seat code picks and opens gamepads, follows hot-plugging and keeps the
// port's pad profile in SIO in step. The readers turn a seat's devices into
// a console button word, stick bytes and trigger levels; they never write
// SIO. Emulation thread only.
#pragma once

#include <cstdint>

struct PsxHostGamepad;

enum : uint32_t {
    PSX_SEAT_NONE = 0,
    PSX_SEAT_KEYBOARD = 1,
    PSX_SEAT_GAMEPAD = 2,
    PSX_SEAT_MOUSE = 3,
    PSX_SEAT_GUNCON = 4,
};

// Wheel force feedback device (a PsxHostHaptic) and its effect ids (-1 none),
// and the last values sent.
struct PsxJogconHaptic {
    void* device;
    int32_t constant_id, spring_id;
};
struct PsxJogconFfb {
    int32_t constant_level, spring_coefficient;
};

struct PlayerInput {
    uint32_t device = PSX_SEAT_NONE;
    char controller_guid[40] = {};  // preferred gamepad GUID text; empty: any
    uint32_t pad_mode = 1;  // 1 analog, 2 digital, 3 NeGcon
    int32_t deadzone = 3277;  // 0 or below: g_seats.deadzone
    PsxHostGamepad* gamepad = nullptr;
    int32_t instance_id = -1;
    int32_t remembered_instance_id = -1;
    uint8_t rumble_small_last = 0, rumble_large_last = 0;
    uint8_t rumble_traced = 0, rumble_refusal_logged = 0;
    uint8_t wheel = 0;
    uint8_t keyboard_adopted = 0;
    PsxJogconHaptic jogcon = {nullptr, -1, -1};
    PsxJogconFfb ffb_last = {};
    int32_t ffb_playing = 0;
    uint8_t ffb_open_tried = 0;
};

struct PlayerSeats {
    PlayerInput players[2];
    int32_t deadzone = 3277;
    int32_t anti_deadzone = 0;
    uint32_t mode_locked = 0;
};
extern PlayerSeats g_seats;

// ---- Seats ------------------------------------------------------------------
void set_player_device(int seat, const char* setting, uint32_t pad_mode);
void open_player(int seat, int slot);
void close_player(int seat);
void refresh_player_devices(void);
bool live_pad_mode(int port);
int assert_sio_pad_profile(int port, bool force_connected);
bool psx_controller_name_is_wheel(const char* name);
// The rumble output (device = instance id + 1). The mixer is made at seat
// start; null when that failed (the program then runs without rumble).
void emit_controller_rumble(void* user, uint32_t device, uint16_t low, uint16_t high, uint32_t duration);
struct RumbleMixer;
RumbleMixer* psx_input_haptics(void);
// The host frame's seat upkeep: at once when a seat's open gamepad reports
// itself detached, else at most every 500 ms while a gamepad seat has none.
// `now_ms` is the host's millisecond clock. True when it ran the upkeep.
bool host_input_seat_upkeep(uint64_t now_ms);
// Forgets the last-asserted profiles and closes both seats (session end).
void player_seats_reset(void);

// ---- Reading ------------------------------------------------------------------
enum : uint16_t {
    PSX_PAD_SELECT = 0x0001,
    PSX_PAD_L3 = 0x0002,
    PSX_PAD_R3 = 0x0004,
    PSX_PAD_START = 0x0008,
    PSX_PAD_UP = 0x0010,
    PSX_PAD_RIGHT = 0x0020,
    PSX_PAD_DOWN = 0x0040,
    PSX_PAD_LEFT = 0x0080,
    PSX_PAD_L2 = 0x0100,
    PSX_PAD_R2 = 0x0200,
    PSX_PAD_L1 = 0x0400,
    PSX_PAD_R1 = 0x0800,
    PSX_PAD_TRIANGLE = 0x1000,
    PSX_PAD_CIRCLE = 0x2000,
    PSX_PAD_CROSS = 0x4000,
    PSX_PAD_SQUARE = 0x8000,
};

bool psx_controller_binding_pressed(PsxHostGamepad* pad, uint32_t code, int32_t deadzone);
int pad_buttons_for(const PlayerInput& seat, int player, bool analog_sticks);
void pad_sticks_for(const PlayerInput& seat, int player, uint8_t bytes[4]);
uint8_t psx_stick_to_dualshock(int32_t x, int32_t y, int32_t deadzone, int32_t anti_deadzone, uint8_t* out_x,
                               uint8_t* out_y);
int pad_from_keyboard(int player);
bool controller_mapped_dpad_active(const PlayerInput& seat, PsxHostGamepad* pad, int32_t deadzone);
bool p1_host_button_down(void* context, int button);
int16_t p1_host_axis_value(void* context, int axis);
bool dev_any_input_enabled(void);
int dev_all_controllers_buttons(bool analog_sticks);
void dev_any_controller_sticks(uint8_t bytes[4]);
// Any connected gamepad (opened when nobody has it open) with its left stick
// beyond the global dead zone, or a d-pad direction held under its default
// mapping.
bool dev_any_controller_stick_active();
bool dev_any_controller_dpad_active();
// Trigger axis value to a level 0..255.
uint32_t psx_trigger_level(int32_t v);
// A console word as SDL gamepad buttons (the standard translation).
uint32_t psx_pad_word_to_host_buttons(uint16_t word);
// Gamepad buttons as the console bits they press (active high).
uint16_t psx_host_buttons_to_pad_bits(uint32_t mask);
