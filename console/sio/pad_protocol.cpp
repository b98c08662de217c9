// Controller protocol on SIO0: digital pad, DualShock (analog, configuration
// mode, mode lock, rumble map), JogCon, NeGcon, mouse and GunCon replies.
#include <cstring>

#include "psx_clock.h"
#include "sio_internal.h"

namespace {

SioState& pad_proto = g_sio;

constexpr uint8_t kIdDigital = 0x41, kIdAnalog = 0x73, kIdJogcon = 0xE3, kIdNegcon = 0x23, kIdMouse = 0x12,
                  kIdGuncon = 0x63, kIdConfig = 0xF3;
constexpr uint8_t kReplyLen = 8;

// Configuration-mode replies of 0x46, 0x47 and 0x4C.
constexpr uint8_t kRow46[8] = {0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A};
constexpr uint8_t kRow47[8] = {0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00};
constexpr uint8_t kRow4C[8] = {0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00};
constexpr uint8_t kRowZero[8] = {0xF3, 0x5A, 0, 0, 0, 0, 0, 0};

const uint8_t* fixed_row(uint8_t cmd) {
    switch (cmd) {
        case 0x46: return kRow46;
        case 0x47: return kRow47;
        case 0x4C: return kRow4C;
        default: return kRowZero;
    }
}

// Every answer with ack false leaves pad_state at 0, so the next byte is judged as a new address
// byte. With ack true the state is 1 or 2 and the transfer goes on.
struct Answer {
    uint8_t byte;
    bool ack;
};

// Copies without a bounds check: pad_response holds 34 bytes and len must stay within that.
void set_reply(const uint8_t* bytes, uint8_t len) {
    std::memcpy(pad_proto.pad_response, bytes, len);
    pad_proto.pad_response_len = len;
}

// Low byte first. The bits are active low: 0xFFFF means nothing is pressed.
void put_buttons(int p, uint8_t* r) {
    r[2] = (uint8_t)pad_proto.pad_buttons[p];
    r[3] = (uint8_t)(pad_proto.pad_buttons[p] >> 8);
}

// Reply bytes 4-7 of a JogCon: sign-extended steering and the motor byte
// with the turn direction since the last reply.
void put_jogcon(int p, uint8_t* r) {
    // Moves the 0x80 centre to zero: stick 0x80 gives 0, 0x70 gives -16, which goes out as 0xF0
    // with the sign byte 0xFF.
    const int8_t s = (int8_t)(uint8_t)(pad_proto.pad_stick[p][0] - 0x80);
    r[4] = (uint8_t)s;
    r[5] = s < 0 ? 0xFF : 0x00;
    uint8_t dir = 0;
    if (s > pad_proto.pad_jogcon_last_steering[p]) dir = 1;
    else if (s < pad_proto.pad_jogcon_last_steering[p]) dir = 2;
    // Command in the high nibble, direction in the low one: command 3 with steering that rose
    // since the last reply gives 0x31, with steering that fell 0x32, unchanged 0x30.
    r[6] = (uint8_t)((pad_proto.pad_jogcon_motor_command[p] << 4) | dir);
    r[7] = 0x00;
    // Must come after the comparison above. Building a reply uses up the movement, so a second
    // reply at the same position reports direction 0.
    pad_proto.pad_jogcon_last_steering[p] = s;
}

// The axes go out in the order 2, 3, 0, 1, not in storage order.
void put_sticks(int p, uint8_t* r) {
    r[4] = pad_proto.pad_stick[p][2];
    r[5] = pad_proto.pad_stick[p][3];
    r[6] = pad_proto.pad_stick[p][0];
    r[7] = pad_proto.pad_stick[p][1];
}

// Buttons and then whatever the controller type carries after them.
uint8_t put_pad_data(int p, uint8_t* r) {
    // The caller fills bytes 0 and 1; the value returned is the length of the whole reply, those
    // two included.
    put_buttons(p, r);
    if (pad_proto.pad_analog[p] == SIO_PAD_JOGCON) {
        put_jogcon(p, r);
        return 8;
    }
    // A digital pad ends after its buttons, except in configuration mode, where it sends the full
    // eight bytes with the sticks.
    if (pad_proto.pad_analog[p] == SIO_PAD_DIGITAL && !pad_proto.pad_in_config[p]) return 4;
    put_sticks(p, r);
    return 8;
}

// Takes what fits in a signed byte and leaves the rest in the accumulator, so fast motion is
// spread over later polls instead of lost: 300 goes out as 127, 127 and 46.
int8_t clamp_motion(int16_t& acc) {
    const int v = acc < -128 ? -128 : (acc > 127 ? 127 : acc);
    acc = (int16_t)(acc - v);
    return (int8_t)v;
}

// Merges the buttons held now with presses latched since the last poll, so a click that ended
// between two polls is still reported once.
uint8_t mouse_button_byte(int p) {
    uint8_t b = pad_proto.mouse_buttons[p];
    if (pad_proto.mouse_pressed[p]) {
        const uint64_t now = psx_get_cycle_count();
        for (int k = 0; k < 2; ++k) {
            const uint64_t at = pad_proto.mouse_press_cycle[p][k];
            // A latched press counts only while it is recent. The now >= at test comes first
            // because the unsigned subtraction would wrap if the stored cycle lay ahead of the
            // current one.
            if ((pad_proto.mouse_pressed[p] & (1u << k)) && now >= at && now - at <= PSX_SIO_MOUSE_LATCH_CYCLES)
                b |= (uint8_t)(1u << k);
            pad_proto.mouse_press_cycle[p][k] = 0;
        }
        pad_proto.mouse_pressed[p] = 0;
    }
    // The result is active low: state bit 0 clears 0x08 and bit 1 clears 0x04. Nothing held gives
    // 0xFC, bit 0 alone 0xF4.
    return (uint8_t)(0xF0 | ((b & 1) ? 0 : 0x08) | ((b & 2) ? 0 : 0x04));
}

// Applies a type change queued by the host. It is called only from idle_byte, between transfers,
// so a queued request cannot change the type halfway through a reply.
void apply_host_request(int p) {
    const uint8_t req = pad_proto.pad_type_req[p];
    if (req == SIO_PAD_REQ_NONE) return;
    if (req == SIO_PAD_REQ_TOGGLE) {
        // The lock discards a toggle: the request is still cleared at the end of the function and
        // does not fire after an unlock.
        if (!pad_proto.analog_mode_locked[p]) pad_commit_type(p, (uint8_t)(pad_proto.pad_analog[p] ^ 1));
    } else {
        // Returning here skips the clearing below, so a request for a specific type stays queued
        // until the pad leaves configuration mode.
        if (pad_proto.pad_in_config[p]) return;
        // Changes to or from a NeGcon pass the mode lock; pad_commit_type then clears the lock.
        // Other specific requests wait, still queued, while the lock is on.
        const bool negcon_edge = req == SIO_PAD_NEGCON || pad_proto.pad_analog[p] == SIO_PAD_NEGCON;
        if (pad_proto.analog_mode_locked[p] && !negcon_edge) return;
        pad_commit_type(p, req);
    }
    pad_proto.pad_type_req[p] = SIO_PAD_REQ_NONE;
}

Answer idle_byte(uint8_t b) {
    apply_host_request(0);
    apply_host_request(1);
    // Requests for both ports were applied before this test, so even a byte meant for another
    // device lets them take effect.
    if (b != 0x01 || (pad_proto.selected_slot != 0 && pad_proto.selected_slot != 1)) return {0xFF, false};
    // Maps the physical slot to the logical port: with the ports swapped, slot 0 talks to port 1
    // and slot 1 to port 0. The later phases use pad_active_logical, so a swap during a transfer
    // does not redirect it.
    const int p = pad_proto.selected_slot ^ (pad_proto.sio_pads_swapped ? 1 : 0);
    if (!(pad_proto.pad_connected & (1u << p))) return {0xFF, false};
    pad_proto.pad_active_logical = p;
    pad_proto.pad_state = 1;
    return {0xFF, true};
}

// Starts the reply phase; byte 0 answers the command byte.
Answer reply_with(uint8_t len) {
    // command_byte has already set the reply index to 1, so the next byte exchanged fetches
    // pad_response[1].
    pad_proto.pad_response_len = len;
    pad_proto.pad_state = 2;
    return {pad_proto.pad_response[0], true};
}

Answer standard_command(int p, uint8_t c) {
    uint8_t* r = pad_proto.pad_response;
    const uint8_t type = pad_proto.pad_analog[p];
    const bool cfg = pad_proto.pad_in_config[p], jog = type == SIO_PAD_JOGCON;
    // Configuration mode outranks the controller type: even a JogCon identifies itself as 0xF3
    // there.
    const uint8_t id = cfg ? kIdConfig : jog ? kIdJogcon : type == SIO_PAD_DUALSHOCK ? kIdAnalog : kIdDigital;
    if (c == 0x42) {
        r[0] = id;
        r[1] = 0x5A;
        return reply_with(put_pad_data(p, r));
    }
    // A pad without configuration support answers only 0x42. Anything else ends the transfer,
    // though a digital pad still shows its ID in the unacknowledged byte.
    if (!pad_proto.pad_supports_config[p]) {
        pad_machine_idle();
        return {type == SIO_PAD_DIGITAL ? id : (uint8_t)0xFF, false};
    }
    if (c == 0x43) {
        if (pad_proto.g_pad_legacy_cfg) {
            set_reply(kRowZero, kReplyLen);
            return reply_with(kReplyLen);
        }
        r[0] = id;
        r[1] = 0x5A;
        // Inside configuration mode 0x43 returns zeros, outside it returns the same data as a
        // poll. The mode itself changes later, in parameter_effects, when parameter byte 2
        // arrives.
        if (cfg) {
            std::memset(r + 2, 0, 6);
            return reply_with(kReplyLen);
        }
        return reply_with(put_pad_data(p, r));
    }
    // The legacy mode answers these queries without asking whether the pad is in configuration
    // mode, and gives 0x45 a different row from the one below.
    if (pad_proto.g_pad_legacy_cfg) {
        if (c == 0x45) {
            const uint8_t row[8] = {0xF3, 0x5A, 0x03, (uint8_t)(type != SIO_PAD_DIGITAL), 0x01, 0x02, 0x01, 0x00};
            set_reply(row, kReplyLen);
        } else if (c == 0x46 || c == 0x47 || c == 0x4C || c == 0x4D) {
            set_reply(fixed_row(c), kReplyLen);
        } else {
            pad_machine_idle();
            return {0xFF, false};
        }
        return reply_with(kReplyLen);
    }
    if (!cfg) {
        const bool known = (c >= 0x44 && c <= 0x47) || c == 0x4C || c == 0x4D;
        // Clears the command and index held in the state; the answer below can still be built
        // because c and id are local copies.
        pad_machine_idle();
        return {(!jog && known) ? id : (uint8_t)0xFF, false};
    }
    switch (c) {
        case 0x44:
        case 0x4F: set_reply(kRowZero, kReplyLen); break;
        case 0x45: {
            const uint8_t row[8] = {0xF3, 0x5A, 0x01, 0x02, (uint8_t)(type != SIO_PAD_DIGITAL), 0x02, 0x01, 0x00};
            const uint8_t jog_row[8] = {0xF3, 0x5A, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00};
            set_reply(jog ? jog_row : row, kReplyLen);
            break;
        }
        case 0x46:
        case 0x47:
        // A JogCon starts 0x46 and 0x4C from zeros; parameter_effects fills in the real bytes once
        // the selector parameter is known.
        case 0x4C: set_reply(jog && c != 0x47 ? kRowZero : fixed_row(c), kReplyLen); break;
        case 0x4D:
            // Copies only the two header bytes. The other six are the current rumble map, copied
            // now, so the game reads back the old map while its parameter bytes write the new one.
            set_reply(kRowZero, 2);
            std::memcpy(r + 2, pad_proto.pad_rumble_map[p], 6);
            break;
        default: pad_machine_idle(); return {0xFF, false};
    }
    return reply_with(kReplyLen);
}

Answer command_byte(uint8_t c) {
    pad_proto.pad_current_cmd = c;
    pad_proto.pad_response_idx = 1;
    const int p = pad_proto.pad_active_logical;
    // Checked again because the pad may have been disconnected after its address byte was
    // accepted.
    if (!sio_port_ok(p) || !(pad_proto.pad_connected & (1u << p))) {
        pad_machine_idle();
        return {0xFF, false};
    }
    uint8_t* r = pad_proto.pad_response;
    switch (pad_proto.pad_device_kind[p]) {
        case SIO_DEVICE_GUNCON:
            if (c != 0x42) break;
            r[0] = kIdGuncon;
            r[1] = 0x5A;
            for (int k = 0; k < 3; ++k) {
                r[2 + 2 * k] = (uint8_t)pad_proto.guncon_data[p][k];
                r[3 + 2 * k] = (uint8_t)(pad_proto.guncon_data[p][k] >> 8);
            }
            return reply_with(8);
        case SIO_DEVICE_MOUSE:
            if (c != 0x42) break;
            r[0] = kIdMouse;
            r[1] = 0x5A;
            r[2] = 0xFF;
            // Reading the mouse has side effects: this clears the latched presses, and the two
            // clamp_motion calls below take motion out of the accumulators.
            r[3] = mouse_button_byte(p);
            r[4] = (uint8_t)clamp_motion(pad_proto.mouse_motion[p][0]);
            r[5] = (uint8_t)clamp_motion(pad_proto.mouse_motion[p][1]);
            return reply_with(6);
        default:
            // A NeGcon never reaches standard_command, so it has no configuration commands.
            // Anything but a poll gets its ID without an acknowledge.
            if (pad_proto.pad_analog[p] == SIO_PAD_NEGCON) {
                r[0] = kIdNegcon;
                r[1] = 0x5A;
                put_buttons(p, r);
                r[4] = pad_proto.pad_stick[p][0];
                std::memcpy(r + 5, pad_proto.pad_negcon_analog[p], 3);
                if (c == 0x42) return reply_with(8);
                pad_machine_idle();
                return {kIdNegcon, false};
            }
            return standard_command(p, c);
    }
    pad_machine_idle();
    return {0xFF, false};
}

// A poll's parameter byte drives what the rumble map says; 0x4D rewrites the map.
void map_byte(int p, uint8_t c, int idx, uint8_t b) {
    // idx is the reply position minus 2, so the byte sent against position 1 arrives as -1 and is
    // dropped; positions 2 to 7 address the six map entries.
    if (idx < 0 || idx > 5) return;
    if (c == 0x4D) {
        pad_proto.pad_rumble_map[p][idx] = b;
        return;
    }
    if (c != 0x42 || pad_proto.pad_analog[p] == SIO_PAD_NEGCON) return;
    const uint8_t entry = pad_proto.pad_rumble_map[p][idx];
    // Entry 0x00 routes the byte to the small motor and 0x01 to the large one. The reset value
    // 0xFF matches neither, so parameter bytes move no motor until 0x4D has set up the map.
    if (entry == 0x00) {
        if (pad_proto.pad_analog[p] == SIO_PAD_JOGCON) {
            // A JogCon takes both values from one byte: 0x35 means command 3 at strength 5.
            pad_proto.pad_jogcon_motor_command[p] = (uint8_t)(b >> 4);
            pad_proto.pad_jogcon_motor_strength[p] = (uint8_t)(b & 0x0F);
        } else {
            pad_proto.pad_rumble_small[p] = b;
        }
    } else if (entry == 0x01) {
        pad_proto.pad_rumble_large[p] = b;
    }
}

// Runs before reply_byte fetches position i, so a selector received at position 2 can still
// rewrite the bytes not yet sent.
void parameter_effects(int p, uint8_t c, int i, uint8_t b) {
    uint8_t* r = pad_proto.pad_response;
    if (pad_proto.pad_analog[p] == SIO_PAD_JOGCON) {
        if (i == 2) {
            if (c == 0x46 && b <= 1) {
                const uint8_t v[2][4] = {{0x01, 0x02, 0x00, 0x0A}, {0x01, 0x01, 0x01, 0x14}};
                std::memcpy(r + 4, v[b], 4);
            } else if (c == 0x47 && b != 0) {
                std::memset(r + 4, 0, 4);
            } else if (c == 0x4C && b == 0) {
                r[5] = 0x04;
            } else if (c == 0x4C && b == 1) {
                r[4] = 0x03;
            }
        }
        map_byte(p, c, i - 2, b);
    } else if (!pad_proto.g_pad_legacy_cfg && b != 0 && i == 2) {
        if (c == 0x46 || c == 0x47 || c == 0x4C) {
            const uint8_t v46[5] = {0x00, 0x01, 0x01, 0x01, 0x14};
            const uint8_t v4C[5] = {0x00, 0x00, 0x07, 0x00, 0x00};
            // The prepared row serves selector 0. Any other value blanks bytes 3 to 7, and only
            // selector 1 of 0x46 or 0x4C puts data back.
            std::memset(r + 3, 0, 5);
            if (b == 1 && c == 0x46) std::memcpy(r + 3, v46, 5);
            if (b == 1 && c == 0x4C) std::memcpy(r + 3, v4C, 5);
        }
        map_byte(p, c, 0, b);
    } else {
        map_byte(p, c, i - 2, b);
    }
    // In legacy mode parameters change neither the configuration flag nor the type and lock.
    if (pad_proto.g_pad_legacy_cfg) return;
    if (c == 0x43 && i == 2) pad_proto.pad_in_config[p] = b == 0x01;
    if (c == 0x44 && i == 2) {
        // Returns to the analog type last committed, DualShock or JogCon. Dropping the queued host
        // request lets the game's choice stand.
        pad_proto.pad_analog[p] = b == 0x01 ? pad_proto.pad_analog_device[p] : (uint8_t)SIO_PAD_DIGITAL;
        pad_proto.pad_type_req[p] = SIO_PAD_REQ_NONE;
    }
    if (c == 0x44 && i == 3) {
        // Values other than 2 and 3 leave the lock as it was.
        if (b == 0x03) pad_proto.analog_mode_locked[p] = 1;
        else if (b == 0x02) pad_proto.analog_mode_locked[p] = 0;
    }
}

Answer reply_byte(uint8_t b) {
    const int i = pad_proto.pad_response_idx;
    const uint8_t c = pad_proto.pad_current_cmd;
    const int p = sio_port_ok(pad_proto.pad_active_logical) ? pad_proto.pad_active_logical : pad_proto.selected_slot;
    if (sio_port_ok(p)) parameter_effects(p, c, i, b);
    if (i >= pad_proto.pad_response_len) {
        pad_machine_idle();
        return {0xFF, false};
    }
    const uint8_t out = pad_proto.pad_response[i];
    pad_proto.pad_response_idx = (uint8_t)(i + 1);
    if (pad_proto.pad_response_idx >= pad_proto.pad_response_len) {
        // The last byte of a reply is never acknowledged.
        pad_machine_idle();
        return {out, false};
    }
    return {out, true};
}

}  // namespace

// Ends a transfer but leaves the reply bytes, the active port and all controller settings alone.
void pad_machine_idle(void) {
    pad_proto.pad_state = 0;
    pad_proto.pad_response_len = 0;
    pad_proto.pad_response_idx = 0;
    pad_proto.pad_current_cmd = 0;
}

void pad_process_byte(uint8_t b) {
    Answer a;
    switch (pad_proto.pad_state) {
        case 0: a = idle_byte(b); break;
        case 1: a = command_byte(b); break;
        case 2: a = reply_byte(b); break;
        default:
            pad_machine_idle();
            a = {0xFF, false};
            break;
    }
    // The received byte and the status flags change together here for every phase. ACK follows the
    // answer, so a refused byte also clears an ACK left from the byte before.
    pad_proto.sio_rx_data = a.byte;
    uint16_t st = (uint16_t)(pad_proto.sio_stat | PSX_SIO_STAT_TX_READY | PSX_SIO_STAT_RX_READY | PSX_SIO_STAT_TX_IDLE);
    pad_proto.sio_stat = a.ack ? (uint16_t)(st | PSX_SIO_STAT_ACK) : (uint16_t)(st & ~PSX_SIO_STAT_ACK);
}

void pad_history_reset(int p) {
    PadInputHistory& h = pad_proto.pad_input_history[p];
    std::memset(h.presses, 0, sizeof h.presses);
    // Skips 0 on wrap: 0xFFFFFFFF is followed by 1.
    h.generation = h.generation == 0xFFFFFFFFu ? 1 : h.generation + 1;
    // Inverted to active high: buttons 0xFFFE give 0x0001, so a button held across the reset is
    // recorded as already pressed.
    h.last_pressed = (uint16_t)~pad_proto.pad_buttons[p];
}

void pad_commit_type(int port, uint8_t type) {
    if (!sio_port_ok(port)) return;
    const uint8_t old = pad_proto.pad_analog[port];
    if (type != old) {
        pad_history_reset(port);
        pad_proto.pad_jogcon_last_steering[port] = 0;
        pad_proto.pad_jogcon_motor_command[port] = 0;
        pad_proto.pad_jogcon_motor_strength[port] = 0;
    }
    // Crossing into or out of NeGcon drops the lock, rumble map and configuration flag, because a
    // NeGcon has no commands with which to change them. Between the other types they survive.
    if ((type == SIO_PAD_NEGCON) != (old == SIO_PAD_NEGCON)) {
        pad_proto.pad_in_config[port] = 0;
        pad_proto.analog_mode_locked[port] = 0;
        std::memset(pad_proto.pad_rumble_map[port], 0xFF, 6);
        pad_proto.pad_rumble_small[port] = pad_proto.pad_rumble_large[port] = 0;
    }
    if (type == SIO_PAD_DUALSHOCK || type == SIO_PAD_JOGCON) pad_proto.pad_analog_device[port] = type;
    pad_proto.pad_analog[port] = type;
}

void pad_reset_port(int p) {
    pad_proto.pad_connected &= (uint8_t) ~(1u << p);
    pad_proto.pad_device_kind[p] = SIO_DEVICE_STANDARD;
    pad_proto.pad_analog[p] = SIO_PAD_DIGITAL;
    // The pad starts digital, but 0x44 with value 1 will turn it into a DualShock.
    pad_proto.pad_analog_device[p] = SIO_PAD_DUALSHOCK;
    pad_proto.pad_supports_config[p] = 1;
    pad_proto.pad_in_config[p] = 0;
    pad_proto.analog_mode_locked[p] = 0;
    pad_proto.pad_type_req[p] = SIO_PAD_REQ_NONE;
    pad_proto.pad_buttons[p] = 0xFFFF;
    std::memset(pad_proto.pad_stick[p], 0x80, 4);
    std::memset(pad_proto.pad_negcon_analog[p], 0, 3);
    std::memset(pad_proto.pad_rumble_map[p], 0xFF, 6);
    pad_proto.pad_rumble_small[p] = pad_proto.pad_rumble_large[p] = 0;
    pad_proto.pad_jogcon_motor_command[p] = pad_proto.pad_jogcon_motor_strength[p] = 0;
    pad_proto.pad_jogcon_last_steering[p] = 0;
    sio_guncon_idle(p);
    pad_proto.mouse_buttons[p] = 0;
    pad_proto.mouse_motion[p][0] = pad_proto.mouse_motion[p][1] = 0;
    pad_proto.mouse_pressed[p] = 0;
    pad_proto.mouse_press_cycle[p][0] = pad_proto.mouse_press_cycle[p][1] = 0;
    // Must follow the reset of pad_buttons, which it reads.
    pad_history_reset(p);
    pad_proto.pad_input_history[p].last_pressed = 0;
}

void sio_set_legacy_cfg(int on) {
    pad_proto.g_pad_legacy_cfg = on ? 1 : 0;
    // Legacy mode never updates this flag, so a port left in configuration mode at the switch
    // would keep identifying itself as 0xF3.
    pad_proto.pad_in_config[0] = pad_proto.pad_in_config[1] = 0;
}

int sio_get_legacy_cfg(void) { return pad_proto.g_pad_legacy_cfg; }
