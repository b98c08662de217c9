// Pad state as the host side sets and reads it: connection, device and type,
// buttons, sticks and the other inputs every frame, rumble and JogCon motor
// read-back, press history and the canonical netplay state.
#include <cstring>

#include "psx_clock.h"
#include "sio_internal.h"

namespace {

// Lets the host write and read pad state held in the shared g_sio. Type changes take two routes:
// the setters and the DualShock reset commit at once through host_commit, while
// sio_request_pad_type and sio_toggle_pad_mode only leave a pending value in pad_type_req. Both
// routes can move pad_host_type_generation, which lets a reader notice host activity. Public
// functions that take a port ignore an invalid one or return a neutral value, whereas the local
// helpers index directly and need a port already checked.
SioState& pad_sio = g_sio;

// The host side's type requests, counted: not the machine's state (never
// saved), only a way for a reader to see that a frame asked one.
uint32_t g_type_asks[2] = {};

// Out-of-range values fall back to digital rather than to the nearest type, so both -1 and 4 give
// SIO_PAD_DIGITAL.
uint8_t clamp_type(int type) { return (type < 0 || type > 3) ? (uint8_t)SIO_PAD_DIGITAL : (uint8_t)type; }

bool connected(int p) { return pad_sio.pad_connected & (1u << p); }

// The press bits and their cycle stamps are cleared together, so no stamp outlives the press it
// belongs to.
void clear_mouse_latches(int p) {
    pad_sio.mouse_pressed[p] = 0;
    pad_sio.mouse_press_cycle[p][0] = pad_sio.mouse_press_cycle[p][1] = 0;
}

void clear_rumble(int p) {
    std::memset(pad_sio.pad_rumble_map[p], 0xFF, 6);
    pad_sio.pad_rumble_small[p] = pad_sio.pad_rumble_large[p] = 0;
}

// The order left X, left Y, right X, right Y is also what sio_get_pad_sticks copies out.
void store_sticks(int p, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    pad_sio.pad_stick[p][0] = lx;
    pad_sio.pad_stick[p][1] = ly;
    pad_sio.pad_stick[p][2] = rx;
    pad_sio.pad_stick[p][3] = ry;
}

// A host type change: the generation moves when the type changes or a
// request was pending; the request is gone afterwards.
void host_commit(int p, uint8_t type) {
    // Compared before the commit, while the old type and request are still there to see. Setting
    // the same type again with nothing pending leaves the generation alone.
    if (type != pad_sio.pad_analog[p] || pad_sio.pad_type_req[p] != SIO_PAD_REQ_NONE)
        ++pad_sio.pad_host_type_generation;
    pad_commit_type(p, type);
    pad_sio.pad_type_req[p] = SIO_PAD_REQ_NONE;
}

// What a device change leaves behind: no mouse input, an idle GunCon, no
// configuration mode, request, lock or rumble.
void reset_device_fields(int p) {
    // This call checks only the port, not the device kind, so it still clears the mouse fields
    // after the caller has stored a new kind.
    sio_mouse_clear_input(p);
    sio_guncon_idle(p);
    pad_sio.pad_type_req[p] = SIO_PAD_REQ_NONE;
    pad_sio.pad_in_config[p] = 0;
    pad_sio.analog_mode_locked[p] = 0;
    clear_rumble(p);
}

}  // namespace

// Only sets the bit; unlike sio_set_pad_connected, it leaves the press history as it is.
void sio_connect_pad(int port) {
    if (sio_port_ok(port)) pad_sio.pad_connected |= (uint8_t)(1u << port);
}

void sio_set_pad_connected(int port, int on) {
    if (!sio_port_ok(port)) return;
    // Must run before the bit changes below. Repeating the current connection state keeps the
    // history.
    if ((on != 0) != connected(port)) pad_history_reset(port);
    if (on) {
        pad_sio.pad_connected |= (uint8_t)(1u << port);
        return;
    }
    pad_sio.pad_connected &= (uint8_t) ~(1u << port);
    clear_mouse_latches(port);
    // Stops the motors but keeps the rumble map, pad type and device kind for a later reconnect.
    pad_sio.pad_rumble_small[port] = pad_sio.pad_rumble_large[port] = 0;
    pad_sio.pad_jogcon_last_steering[port] = 0;
    pad_sio.pad_jogcon_motor_command[port] = pad_sio.pad_jogcon_motor_strength[port] = 0;
}

int sio_get_pad_connected(int port) { return sio_port_ok(port) && connected(port) ? 1 : 0; }

void sio_set_port_device(int port, int kind) {
    if (!sio_port_ok(port)) return;
    // Kinds other than mouse and GunCon are stored as the standard pad.
    const uint8_t k =
        (kind == SIO_DEVICE_MOUSE || kind == SIO_DEVICE_GUNCON) ? (uint8_t)kind : (uint8_t)SIO_DEVICE_STANDARD;
    // Setting the same device again changes nothing, so repeated calls do not throw the pad out of
    // configuration mode or drop a pending request.
    if (k == pad_sio.pad_device_kind[port]) return;
    pad_sio.pad_device_kind[port] = k;
    reset_device_fields(port);
}

int sio_get_port_device(int port) {
    return sio_port_ok(port) ? pad_sio.pad_device_kind[port] : (uint8_t)SIO_DEVICE_STANDARD;
}

void sio_set_pad_config_capable(int port, int on) {
    if (!sio_port_ok(port)) return;
    pad_sio.pad_supports_config[port] = on ? 1 : 0;
    if (on) return;
    // A pad that no longer supports configuration cannot stay in that mode, and its rumble
    // strengths go to zero with it.
    pad_sio.pad_in_config[port] = 0;
    pad_sio.pad_rumble_small[port] = pad_sio.pad_rumble_large[port] = 0;
}

int sio_get_pad_config_capable(int port) { return sio_port_ok(port) ? pad_sio.pad_supports_config[port] : 0; }

void sio_set_pad_type(int port, int type, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    if (!sio_port_ok(port)) return;
    const uint8_t t = clamp_type(type);
    // Choosing JogCon turns configuration support on, even if the host had turned it off before.
    if (t == SIO_PAD_JOGCON) pad_sio.pad_supports_config[port] = 1;
    host_commit(port, t);
    store_sticks(port, lx, ly, rx, ry);
}

void sio_set_pad_analog(int port, int analog, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    if (!sio_port_ok(port)) return;
    host_commit(port, analog ? SIO_PAD_DUALSHOCK : SIO_PAD_DIGITAL);
    store_sticks(port, lx, ly, rx, ry);
}

void sio_reset_dualshock(int port) {
    if (!sio_port_ok(port)) return;
    pad_sio.pad_analog_device[port] = SIO_PAD_DUALSHOCK;
    pad_sio.pad_in_config[port] = 0;
    pad_sio.analog_mode_locked[port] = 0;
    clear_rumble(port);
    std::memset(pad_sio.pad_negcon_analog[port], 0, 3);
    pad_sio.pad_jogcon_last_steering[port] = 0;
    pad_sio.pad_jogcon_motor_command[port] = pad_sio.pad_jogcon_motor_strength[port] = 0;
    // Buttons are active low, so all ones means nothing is pressed.
    pad_sio.pad_buttons[port] = 0xFFFF;
    pad_sio.pad_supports_config[port] = 1;
    // Also drops any pending request, so an earlier toggle cannot undo the reset.
    host_commit(port, SIO_PAD_DIGITAL);
    store_sticks(port, 0x80, 0x80, 0x80, 0x80);
}

int sio_get_pad_analog(int port) { return sio_port_ok(port) ? pad_sio.pad_analog[port] : (uint8_t)SIO_PAD_DIGITAL; }
int sio_get_pad_config_mode(int port) { return sio_port_ok(port) ? pad_sio.pad_in_config[port] : 0; }
int sio_get_pad_mode_locked(int port) { return sio_port_ok(port) ? pad_sio.analog_mode_locked[port] : 0; }

void sio_request_pad_type(int port, int type) {
    if (!sio_port_ok(port)) return;
    const uint8_t t = clamp_type(type);
    // Counts each valid call, including one that asks for the type already in use.
    ++g_type_asks[port];
    if (t == SIO_PAD_JOGCON) pad_sio.pad_supports_config[port] = 1;
    // Asking for the current type withdraws whatever was pending, and the generation does not
    // move.
    if (t == pad_sio.pad_analog[port]) {
        pad_sio.pad_type_req[port] = SIO_PAD_REQ_NONE;
        return;
    }
    // Only a different request moves the generation, so a host repeating the same one each frame
    // bumps it once while it stays pending.
    if (t != pad_sio.pad_type_req[port]) ++pad_sio.pad_host_type_generation;
    pad_sio.pad_type_req[port] = t;
}

int sio_get_pad_type_request(int port) {
    if (!sio_port_ok(port)) return -1;
    const uint8_t req = pad_sio.pad_type_req[port];
    // A pending toggle names no particular type, so it reads as -1, just like no request.
    return req == SIO_PAD_REQ_NONE || req == SIO_PAD_REQ_TOGGLE ? -1 : req;
}

uint32_t sio_pad_type_asks(int port) { return sio_port_ok(port) ? g_type_asks[port] : 0; }

int sio_toggle_pad_mode(int port) {
    // Refused unless the pad is connected, supports configuration, is unlocked, is a DualShock
    // device and currently has a type no higher than SIO_PAD_DUALSHOCK.
    if (!sio_port_ok(port) || !connected(port) || !pad_sio.pad_supports_config[port] ||
        pad_sio.analog_mode_locked[port] || pad_sio.pad_analog_device[port] != SIO_PAD_DUALSHOCK ||
        pad_sio.pad_analog[port] > SIO_PAD_DUALSHOCK)
        return 0;
    // Moves on every accepted press, including one that cancels the toggle before it.
    ++pad_sio.pad_host_type_generation;
    // Two presses before the guest's next poll cancel out.
    pad_sio.pad_type_req[port] =
        pad_sio.pad_type_req[port] == SIO_PAD_REQ_TOGGLE ? SIO_PAD_REQ_NONE : SIO_PAD_REQ_TOGGLE;
    return 1;
}

uint64_t sio_pad_host_type_generation(void) { return pad_sio.pad_host_type_generation; }

void sio_set_pad_state_slot(int port, uint16_t buttons) {
    if (!sio_port_ok(port)) return;
    PadInputHistory& h = pad_sio.pad_input_history[port];
    // Inverts the active-low buttons so that 1 means pressed. The cast drops the upper bits that ~
    // sets after promotion to int.
    const uint32_t now = (uint16_t)~buttons;
    // Visits only buttons that were up last time, so a held button counts once. With last_pressed
    // 0x0001 and now 0x0005, fresh is 0x0004 and presses[2] goes up by one. Clearing the lowest
    // set bit each round ends the loop before __builtin_ctz could get zero, for which its result
    // is undefined.
    for (uint32_t fresh = now & ~h.last_pressed; fresh; fresh &= fresh - 1) ++h.presses[__builtin_ctz(fresh)];
    h.last_pressed = now;
    pad_sio.pad_buttons[port] = buttons;
}

void sio_set_pad_sticks(int port, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    if (sio_port_ok(port)) store_sticks(port, lx, ly, rx, ry);
}

void sio_set_pad_negcon(int port, uint8_t i, uint8_t ii, uint8_t l) {
    if (!sio_port_ok(port)) return;
    pad_sio.pad_negcon_analog[port][0] = i;
    pad_sio.pad_negcon_analog[port][1] = ii;
    pad_sio.pad_negcon_analog[port][2] = l;
}

void sio_set_guncon_state(int port, uint16_t buttons, uint16_t x, uint16_t y) {
    if (!sio_port_ok(port) || pad_sio.pad_device_kind[port] != SIO_DEVICE_GUNCON) return;
    // Only the trigger and the two side buttons (bits 3, 13, 14) can read pressed.
    pad_sio.guncon_data[port][0] = (uint16_t)(buttons | 0x9FF7);
    pad_sio.guncon_data[port][1] = x;
    pad_sio.guncon_data[port][2] = y;
}

int sio_get_guncon_state(int port, uint16_t* buttons, uint16_t* x, uint16_t* y) {
    // On a 0 return the outputs are left untouched.
    if (!sio_port_ok(port) || pad_sio.pad_device_kind[port] != SIO_DEVICE_GUNCON) return 0;
    *buttons = pad_sio.guncon_data[port][0];
    *x = pad_sio.guncon_data[port][1];
    *y = pad_sio.guncon_data[port][2];
    return 1;
}

void sio_mouse_add_motion(int port, int dx, int dy) {
    if (!sio_port_ok(port) || pad_sio.pad_device_kind[port] != SIO_DEVICE_MOUSE) return;
    const int d[2] = {dx, dy};
    for (int k = 0; k < 2; ++k) {
        // Motion adds up across calls. The 64-bit sum cannot overflow for any int delta, and the
        // clamp makes it fit int16_t: 1000 plus 100 is stored as 1024 and the excess is lost.
        const int64_t v = (int64_t)pad_sio.mouse_motion[port][k] + d[k];
        pad_sio.mouse_motion[port][k] = (int16_t)(v < -1024 ? -1024 : (v > 1024 ? 1024 : v));
    }
}

void sio_set_mouse_buttons(int port, int left, int right) {
    if (!sio_port_ok(port) || pad_sio.pad_device_kind[port] != SIO_DEVICE_MOUSE) return;
    // Holds the current level, left in bit 0 and right in bit 1, replaced on each call; presses
    // are latched separately.
    pad_sio.mouse_buttons[port] = (uint8_t)((left ? 1 : 0) | (right ? 2 : 0));
}

void sio_mouse_latch_press(int port, int left, int right) {
    if (!sio_port_ok(port) || pad_sio.pad_device_kind[port] != SIO_DEVICE_MOUSE || !connected(port)) return;
    const uint64_t now = psx_get_cycle_count();
    const int given[2] = {left, right};
    for (int k = 0; k < 2; ++k) {
        // A zero argument leaves an earlier latch in place, so this call can only add presses. A
        // repeated press moves the stamp to the newer cycle.
        if (!given[k]) continue;
        pad_sio.mouse_pressed[port] |= (uint8_t)(1u << k);
        pad_sio.mouse_press_cycle[port][k] = now;
    }
}

void sio_mouse_clear_motion(int port) {
    if (sio_port_ok(port)) pad_sio.mouse_motion[port][0] = pad_sio.mouse_motion[port][1] = 0;
}

void sio_mouse_clear_input(int port) {
    if (!sio_port_ok(port)) return;
    sio_mouse_clear_motion(port);
    clear_mouse_latches(port);
    pad_sio.mouse_buttons[port] = 0;
}

uint16_t sio_get_pad_buttons(void) { return pad_sio.pad_buttons[0]; }

// The error value lies outside the 16-bit range, so it cannot be mistaken for 0xFFFF, a pad with
// no buttons pressed.
uint32_t sio_get_pad_buttons_slot(int port) { return sio_port_ok(port) ? pad_sio.pad_buttons[port] : 0xFFFFFFFFu; }

void sio_get_pad_sticks(int port, uint8_t out[4]) {
    if (!out) return;
    if (sio_port_ok(port)) std::memcpy(out, pad_sio.pad_stick[port], 4);
    else std::memset(out, 0x80, 4);
}

void sio_get_pad_negcon(int port, uint8_t out[3]) {
    if (!out) return;
    if (sio_port_ok(port)) std::memcpy(out, pad_sio.pad_negcon_analog[port], 3);
    else std::memset(out, 0, 3);
}

int sio_get_pad_rumble(int port, uint8_t* small_out, uint8_t* large_out) {
    // A disconnected port reads as zero whatever strengths are stored. Either output pointer may
    // be null, and the return value is the large motor's strength.
    const bool live = sio_port_ok(port) && connected(port);
    const uint8_t small = live ? pad_sio.pad_rumble_small[port] : 0, large = live ? pad_sio.pad_rumble_large[port] : 0;
    if (small_out) *small_out = small;
    if (large_out) *large_out = large;
    return large;
}

int sio_get_pad_jogcon_motor(int port, uint8_t* command_out, uint8_t* strength_out) {
    // Motor values left over from an earlier type or device read as zero unless a connected
    // standard pad is in JogCon mode now.
    const bool live = sio_port_ok(port) && connected(port) && pad_sio.pad_device_kind[port] == SIO_DEVICE_STANDARD &&
                      pad_sio.pad_analog[port] == SIO_PAD_JOGCON;
    const uint8_t cmd = live ? pad_sio.pad_jogcon_motor_command[port] : 0;
    const uint8_t strength = live ? pad_sio.pad_jogcon_motor_strength[port] : 0;
    if (command_out) *command_out = cmd;
    if (strength_out) *strength_out = strength;
    return strength;
}

int sio_get_resolved_digital_pad(int port, PadInputHistory* out) {
    // Only a connected standard pad in digital mode qualifies; otherwise *out is not written.
    if (!out || !sio_port_ok(port) || !connected(port) || pad_sio.pad_device_kind[port] != SIO_DEVICE_STANDARD ||
        pad_sio.pad_analog[port] != SIO_PAD_DIGITAL)
        return 0;
    *out = pad_sio.pad_input_history[port];
    return 1;
}

void sio_netplay_canonicalize_session_pads(void) {
    pad_sio.sio_pads_swapped = 0;
    pad_machine_idle();
    pad_sio.selected_slot = 0;
    pad_sio.pad_active_logical = 0;
    std::memset(pad_sio.pad_response, 0, sizeof pad_sio.pad_response);
    // Only the value 1 is reset; any other active device is kept.
    if (pad_sio.active_device == 1) pad_sio.active_device = 0;
    for (int p = 0; p < 2; ++p) {
        // Runs for both ports whatever their device, so pending requests go too, and the
        // generation moves if there was a type or request to change.
        host_commit(p, SIO_PAD_DIGITAL);
        if (pad_sio.pad_device_kind[p] != SIO_DEVICE_STANDARD) {
            pad_sio.pad_device_kind[p] = SIO_DEVICE_STANDARD;
            reset_device_fields(p);
        }
        pad_sio.pad_connected |= (uint8_t)(1u << p);
        // The press counts stay. With last_pressed at zero, a button still held at the next update
        // counts as a new press.
        pad_sio.pad_input_history[p].last_pressed = 0;
        store_sticks(p, 0x80, 0x80, 0x80, 0x80);
        pad_sio.pad_buttons[p] = 0xFFFF;
        pad_sio.pad_supports_config[p] = 1;
        pad_sio.pad_in_config[p] = 0;
        pad_sio.analog_mode_locked[p] = 0;
        pad_sio.pad_analog_device[p] = SIO_PAD_DUALSHOCK;
        clear_rumble(p);
    }
}
