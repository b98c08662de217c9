#include "pad_ext.h"

#include "host_hotkeys.h"
#include "keybinds.h"
#include "player_seats.h"
#include "psx_host_dialogs.h"
#include "psx_debug_server.h"
#include "psx_host_input.h"
#include "psx_input_services.h"
#include "psx_sio.h"

namespace {

// The caller sets the type first, because rest depends on it: sticks rest at 0x80, while a
// NeGcon's three analog buttons rest at 0 and only its twist stays centred.
void blank_pad(PsxNetPad* pad) {
    pad->buttons = 0xFFFF;
    pad->lx = pad->ly = pad->rx = pad->ry = 0x80;
    if (pad->type == 3) pad->ly = pad->rx = pad->ry = 0;
}

// NeGcon analog buttons from the word (and the gamepad's triggers).
void negcon_pack(PsxNetPad* pad, const PlayerInput& seat, uint8_t twist) {
    // A clear bit is a press and gives the full 255. With no press, a gamepad seat's triggers
    // still supply I (axis 5) and II (axis 4), and a keyboard seat gives 0. The button word must
    // already be in the record.
    const bool pad_seat = seat.device == PSX_SEAT_GAMEPAD && seat.gamepad;
    pad->lx = twist;
    pad->ly = !(pad->buttons & PSX_PAD_L1) ? 255 : 0;
    pad->rx = !(pad->buttons & PSX_PAD_CROSS) ? 255
              : pad_seat                      ? uint8_t(psx_trigger_level(psx_host_gamepad_axis(seat.gamepad, 5)))
                                              : 0;
    pad->ry = !(pad->buttons & PSX_PAD_SQUARE) ? 255
              : pad_seat                       ? uint8_t(psx_trigger_level(psx_host_gamepad_axis(seat.gamepad, 4)))
                                               : 0;
}

}  // namespace

void psx_pad_update_input(int port, const PsxNetPad* pad) {
    if (port < 0 || port > 1 || !pad) return;
    sio_set_pad_state_slot(port, pad->buttons);
    if (pad->type == 3) {
        // The twist goes out as the left stick's x with the other axes centred. The analog buttons
        // follow in the order I, II, L, which is rx, ry, ly in the record.
        sio_set_pad_sticks(port, pad->lx, 128, 128, 128);
        sio_set_pad_negcon(port, pad->rx, pad->ry, pad->ly);
    } else {
        sio_set_pad_sticks(port, pad->lx, pad->ly, pad->rx, pad->ry);
        // Clears the values an earlier NeGcon left on the port.
        sio_set_pad_negcon(port, 0, 0, 0);
    }
}

void psx_pad_apply_to_sio(int port, const PsxNetPad* pad) {
    if (port < 0 || port > 1 || !pad) return;
    psx_pad_update_input(port, pad);
    // A type above 3 is requested as 0, the digital pad.
    sio_request_pad_type(port, pad->type > 3 ? 0 : pad->type);
}

int capture_host_layer_pad(PsxNetPad* pad, uint16_t w, const uint8_t s[4], int blank, int analog, int port) {
    const int p = port == 1 ? 1 : 0;
    bool a = analog != 0, d = !a;
    int type;
    if (live_pad_mode(p)) {
        if (sio_get_pad_analog(p) == 1 || sio_get_pad_config_mode(p)) a = true, d = false, type = 1;
        else type = 0;
    } else {
        // Without a live mode, player 1's setting decides: mode 2 is digital, any other analog.
        // Mode 2 with `analog` set gives type 0 but keeps the real stick bytes instead of turning
        // them into d-pad presses.
        const bool g = g_seats.players[0].pad_mode == 2;
        a = a || !g;
        type = g ? 0 : 1;
        d = d && g;
    }
    // A button held for a direct pad hotkey does not reach the game.
    pad->buttons = uint16_t(w | psx_host_buttons_to_pad_bits(g_hotkeys.p1_claimed_buttons));
    if (d) {
        // A digital pad reads the stick as its d-pad.
        const int dx = (int(s[0]) - 128) * 256, dy = (int(s[1]) - 128) * 256;
        // The stick must pass 3277 out of 32768. Bytes 116 to 140 do nothing; 115 gives (115 -
        // 128) * 256 = -3328 and presses up or left, 141 gives 3328 and presses down or right.
        // Clearing a bit presses, so d-pad buttons already held stay held.
        if (dy < -3277) pad->buttons &= ~PSX_PAD_UP;
        if (dy > 3277) pad->buttons &= ~PSX_PAD_DOWN;
        if (dx > 3277) pad->buttons &= ~PSX_PAD_RIGHT;
        if (dx < -3277) pad->buttons &= ~PSX_PAD_LEFT;
        pad->lx = pad->ly = pad->rx = pad->ry = 0x80;
        type = 0;
    } else if (a) {
        pad->lx = s[0], pad->ly = s[1], pad->rx = s[2], pad->ry = s[3];
    } else {
        pad->lx = pad->ly = pad->rx = pad->ry = 0x80;
        type = 0;
    }
    pad->type = uint8_t(type);
    pad->valid = 1;
    // The type is already stored here, so a blanked pad keeps its type while it reports nothing
    // held.
    if (blank) {
        pad->buttons = 0xFFFF;
        pad->lx = pad->ly = pad->rx = pad->ry = 0x80;
        return -1;
    }
    return type;
}

int capture_pad_slot_view(int slot, PsxNetPad* pad, int blank_flag, int analog_sticks) {
    if (!pad || slot < 0 || slot > 1) return 0;
    *pad = kEmptyNetPad;
    const bool blank = blank_flag != 0;
    // The debug server's host pad stands in for player 1's devices.
    uint16_t host_word = 0xFFFF;
    uint8_t host_sticks[4];
    if (slot == 0 && debug_server_get_host_pad(&host_word, host_sticks, nullptr, nullptr)) {
        capture_host_layer_pad(pad, host_word, host_sticks, blank, analog_sticks, 0);
        return 1;
    }
    const PlayerInput& seat = g_seats.players[slot];
    const int player = slot + 1;
    PadSources src{0, 0, 0};
    if (slot == 1) {
        if (seat.device != PSX_SEAT_KEYBOARD && seat.device != PSX_SEAT_GAMEPAD) return 0;
        // Player 2's keys count beside its gamepad, and development input does not add the other
        // gamepads to this seat.
        src = {1, 1, 0};
    } else {
        if (seat.device == PSX_SEAT_MOUSE || seat.device == PSX_SEAT_GUNCON) return 0;
        // With development input, a first seat without a device still has a pad, because the
        // gamepads are read for it.
        if (dev_any_input_enabled()) {
            src.all_gamepads = 1;
            src.seat_device = seat.device != PSX_SEAT_NONE;
        } else {
            if (seat.device == PSX_SEAT_NONE) return 0;
            src.seat_device = 1;
        }
        // A raw Valve pad's desktop layer echoes it as keys.
        src.keyboard = !steam_desktop_echo_guard();
    }
    uint8_t S[4] = {0x80, 0x80, 0x80, 0x80};
    bool have_s = false;
    int hint;
    if (live_pad_mode(slot)) {
        // A live mode replaces the seat's setting and yields only 1 or 2, so a NeGcon (3) comes
        // from the setting alone.
        if (sio_get_pad_analog(slot) == 1 || sio_get_pad_config_mode(slot)) {
            hint = 1;
            pad_sticks_for(seat, player, S);
            have_s = true;
        } else {
            hint = 2;
        }
    } else {
        hint = int(seat.pad_mode);
        if (hint == 1 || hint == 3) pad_sticks_for(seat, player, S), have_s = true;
    }
    if (!have_s && (seat.wheel || analog_sticks)) pad_sticks_for(seat, player, S);
    const bool kb_seat = seat.device == PSX_SEAT_KEYBOARD;
    const int r = hint;
    // A wheel is type 2 whatever the mode says.
    const int type = seat.wheel ? 2 : r == 3 ? 3 : r == 1 ? 1 : 0;
    pad->type = uint8_t(type);
    if (blank) {
        // Blanking still returns 1: the pad stays present and at rest rather than looking
        // unplugged.
        blank_pad(pad);
        pad->valid = 1;
        return 1;
    }
    const bool analog = type != 0 || analog_sticks;
    // Types 1 and 3 always take the keyboard and development sticks, with or
    // without the seat's own.
    const bool want_sticks =
        type == 1 || type == 3 || (seat.wheel && (r == 1 || r == 3 || analog_sticks)) || (type == 0 && analog_sticks);
    // Starts with nothing held, and each source can only clear bits. 0xBFFF (cross) & 0xFFEF (up)
    // gives 0xBFEF, with both held.
    int w = 0xFFFF;
    if (src.seat_device) w &= kb_seat ? pad_from_keyboard(player) : pad_buttons_for(seat, player, analog);
    if (src.keyboard) w &= pad_from_keyboard(player);
    if (src.all_gamepads) w &= dev_all_controllers_buttons(analog);
    uint8_t sticks[4] = {S[0], S[1], S[2], S[3]};
    if (want_sticks) {
        if (src.keyboard && psx_host_input_focused()) psx_keybinds_sticks(psx_host_keyboard_state(), player, sticks);
        if (src.all_gamepads) dev_any_controller_sticks(sticks);
    }
    if (type == 0 && !seat.wheel && !analog_sticks) sticks[0] = sticks[1] = sticks[2] = sticks[3] = 0x80;
    pad->buttons = uint16_t(w);
    if (type == 3) {
        negcon_pack(pad, seat, sticks[0]);
    } else {
        pad->lx = sticks[0], pad->ly = sticks[1], pad->rx = sticks[2], pad->ry = sticks[3];
    }
    pad->valid = 1;
    return 1;
}

int capture_pad_slot_exclusive(int slot, PsxNetPad* pad, int port) {
    if (!pad || slot < 0 || slot > 1) return 0;
    *pad = kEmptyNetPad;
    const PlayerInput& seat = g_seats.players[slot];
    if (seat.device != PSX_SEAT_KEYBOARD && seat.device != PSX_SEAT_GAMEPAD) return 0;
    const int player = slot + 1;
    const int m = int(seat.pad_mode);
    uint8_t S[4] = {0x80, 0x80, 0x80, 0x80};
    if (m == 1 || m == 3 || seat.wheel) pad_sticks_for(seat, player, S);
    const bool kb_seat = seat.device == PSX_SEAT_KEYBOARD;
    const int hint_word = kb_seat ? pad_from_keyboard(player) : pad_buttons_for(seat, player, true);
    const int r = m;
    pad->buttons = uint16_t(hint_word);
    if ((r == 1 || r == 3) && seat.wheel) {
        pad->type = 2;
    } else if (r == 3) {
        pad->type = 3;
        // Has to follow the store of pad->buttons, which it reads. It fills all four axes, so this
        // branch returns before the plain stick copy below can overwrite them.
        negcon_pack(pad, seat, S[0]);
        pad->valid = 1;
        return 1;
    } else if (r == 1) {
        pad->type = 1;
    } else if (seat.wheel) {
        pad->type = 2;
    } else {
        pad->type = 0;
        // A digital pad reads its device again with the analog argument off, and its sticks go
        // back to centre.
        pad->buttons = uint16_t(kb_seat ? pad_from_keyboard(player) : pad_buttons_for(seat, player, false));
        S[0] = S[1] = S[2] = S[3] = 0x80;
    }
    pad->lx = S[0], pad->ly = S[1], pad->rx = S[2], pad->ry = S[3];
    pad->valid = 1;
    return 1;
}
