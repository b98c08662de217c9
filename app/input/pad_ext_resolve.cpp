// The pad-extension pipeline: a plug-in's controller source may drive a
// port (the host pad's presses still count), a pad transform may rewrite
// the result, and the save-state input guard keeps the port at rest while
// both still run.
#include <cmath>
#include <cstdio>

#include "host_hotkeys.h"
#include "keybinds.h"
#include "pad_ext.h"
#include "pad_mapping.h"
#include "player_seats.h"
#include "psx_host_input.h"
#include "psx_input_services.h"
#include "psx_mod_pad.h"
#include "psx_mod_services.h"
#include "psx_pause_loops.h"
#include "psx_sio.h"

namespace {

// Copies the fields that the result's type uses: twist and analog buttons for a NeGcon, centred
// sticks for a digital pad, both sticks for the rest. out->valid is left alone, so a source that
// reported itself disconnected stays so after a transform.
void write_back(const PSXModPadOutput& r, PsxNetPad* out) {
    out->buttons = uint16_t(r.buttons);
    out->type = uint8_t(r.type);
    if (r.type == 3) {
        out->lx = uint8_t(r.lx), out->ly = uint8_t(r.negcon_l), out->rx = uint8_t(r.negcon_i),
        out->ry = uint8_t(r.negcon_ii);
    } else if (r.type == 0) {
        out->lx = out->ly = out->rx = out->ry = 128;
    } else {
        out->lx = uint8_t(r.lx), out->ly = uint8_t(r.ly), out->rx = uint8_t(r.rx), out->ry = uint8_t(r.ry);
    }
}

void transform_stage(const PadExtHooks* h, int port, bool guard, bool source_driven, PsxNetPad* out) {
    PSXModPadFrame f{44, uint32_t(port), out->buttons, out->lx, out->ly, out->rx, out->ry, out->type, 0, 0, 0};
    // Taken before the host's sticks may replace those in the frame, so the default result is
    // still the pad as resolved, with a digital pad's own centred sticks.
    const PSXModPadOutput def{40, out->buttons, out->type, out->lx, out->ly, out->rx, out->ry, 0, 0, 0};
    // A digital local pad still shows the transform the host's sticks.
    if (out->type == 0 && !guard && !source_driven && h->host_pad) {
        // Filled only when the hook returns nonzero, so they are not read otherwise.
        uint16_t b;
        uint8_t st[4];
        if (h->host_pad(h->context, port, &b, st)) {
            f.buttons = b;
            f.lx = st[0], f.ly = st[1], f.rx = st[2], f.ry = st[3];
        }
    }
    if (h->host_extras) h->host_extras(h->context, port, &f.flags, &f.left_trigger, &f.right_trigger);
    // Comes after host_extras because the runtime's version overwrites the flags instead of adding
    // to them.
    if (source_driven) f.flags |= 8u;
    PSXModPadOutput r{};
    if (guard) {
        f.left_trigger = f.right_trigger = 0;
        // When the transform declines, the pad stays as it was; under the guard the captures have
        // already put it at rest.
        if (!h->pad_transform(h->context, port, &f, &def, &r)) return;
        // Only the type the transform chose survives the guard. The zeros at the end are the
        // NeGcon's analog buttons at rest, so type 3 comes out released too.
        r = {40, 0xFFFF, r.type, 128, 128, 128, 128, 0, 0, 0};
    } else if (!h->pad_transform(h->context, port, &f, &def, &r)) {
        return;
    }
    write_back(r, out);
}

int runtime_guard_active(void*) { return savestate_input_guard_active(); }

int runtime_capture_local(void*, int port, PsxNetPad* pad, int guard) {
    return pad ? capture_pad_slot_view(port, pad, guard, 0) : 0;
}

int runtime_source_sample(void*, int port, PSXModControllerState* state, int* released) {
    return mod_controller_source_sample(port, state, released) ? 1 : 0;
}

void runtime_source_release(void*, int port, PsxNetPad* out) {
    if (!out || port < 0 || port > 1) return;
    // The pad left after a release takes its type from the mode this returns: 1 is analog,
    // anything else digital. It is marked valid, so the port keeps a pad with no input.
    const int mode = assert_sio_pad_profile(port, false);
    *out = kEmptyNetPad;
    out->valid = 1;
    out->type = mode == 1 ? 1 : 0;
}

void runtime_source_resolve(void*, int port, const PSXModControllerState* st, int guard, PsxNetPad* out) {
    if (!out || !st || port < 0 || port > 1) return;
    // A disconnected source unplugs the port. The record takes the source's own buttons, which
    // drops the host presses merged in by pad_ext_resolve, and valid = 0 marks it for the later
    // stages.
    if (!mod_controller_source_connected(port)) {
        out->buttons = uint16_t(st->buttons);
        out->lx = uint8_t(st->lx), out->ly = uint8_t(st->ly), out->rx = uint8_t(st->rx), out->ry = uint8_t(st->ry);
        out->type = st->analog ? 1 : 0;
        out->valid = 0;
        sio_set_pad_connected(port, 0);
        return;
    }
    out->lx = uint8_t(st->lx), out->ly = uint8_t(st->ly), out->rx = uint8_t(st->rx), out->ry = uint8_t(st->ry);
    out->valid = 1;
    const int override_mode = PSXMorvekV4::mod_host_settings().controller_mode_override[port];
    int mode = int(g_seats.players[port].pad_mode);
    // An override of 0 or more replaces the seat's mode; a negative one leaves it.
    if (override_mode >= 0) mode = override_mode;
    // A source without sticks is digital before the policy is asked. The test of st->analog below
    // repeats the limit, so a policy that answers 1 cannot make it analog.
    if (!st->analog) mode = 2;
    const PlayerInput& seat = g_seats.players[port];
    // A d-pad key counts unless a raw Valve pad's desktop layer echoes it.
    const PadSources src{uint8_t(seat.device != PSX_SEAT_NONE), uint8_t(port == 1 || !steam_desktop_echo_guard()),
                         uint8_t(port == 0 && dev_any_input_enabled())};
    const uint8_t sticks[4] = {out->lx, out->ly, out->rx, out->ry};
    mode = int(controller_policy_resolve_mode(port, port + 1, uint32_t(mode), src, seat, out->buttons, sticks));
    if (st->analog && mode == 1) {
        out->type = 1;
    } else {
        out->type = 0;
        out->lx = out->ly = out->rx = out->ry = 0x80;
    }
    // The type and the port's connection are still updated under the guard; only buttons and
    // sticks go to rest.
    if (guard) {
        out->buttons = 0xFFFF;
        out->lx = out->ly = out->rx = out->ry = 0x80;
    }
    sio_set_pad_connected(port, 1);
    // A policy decides by itself whether the port can enter config mode; without one, every mode
    // but digital can.
    const bool capable = mod_controller_policy(port) ? mod_controller_policy_config_capable(port) : mode != 2;
    sio_set_pad_config_capable(port, capable ? 1 : 0);
}

void runtime_host_extras(void*, int port, uint32_t* mask, uint32_t* lt, uint32_t* rt) {
    // The outputs are written even when the seat has no gamepad, so the frame then gets zero flags
    // and triggers.
    uint32_t m = 0, l = 0, r = 0;
    if (port >= 0 && port <= 1) {
        const PlayerInput& p = g_seats.players[port];
        if (p.device == PSX_SEAT_GAMEPAD && p.gamepad) {
            // Game controllers always map both triggers.
            m = 1u | 2u | 4u;
            l = psx_trigger_level(psx_host_gamepad_axis(p.gamepad, 4));
            r = psx_trigger_level(psx_host_gamepad_axis(p.gamepad, 5));
        }
    }
    if (mask) *mask = m;
    if (lt) *lt = l;
    if (rt) *rt = r;
}

int runtime_pad_transform(void*, int port, const PSXModPadFrame* f, const PSXModPadOutput* def, PSXModPadOutput* out) {
    return mod_pad_transform_run(port, f, def, out) ? 1 : 0;
}

int runtime_host_pad(void*, int port, uint16_t* buttons, uint8_t sticks[4]) {
    if (port < 0 || port > 1) return 0;
    PsxNetPad pad;
    // Asks for the sticks even on a digital seat, which is what the transform needs to see. The
    // guard is passed as 0 because transform_stage calls this only while the guard is off. On
    // failure the caller's buffers stay untouched.
    const int r = capture_pad_slot_view(port, &pad, 0, 1);
    if (r) {
        if (buttons) *buttons = pad.buttons;
        if (sticks) sticks[0] = pad.lx, sticks[1] = pad.ly, sticks[2] = pad.rx, sticks[3] = pad.ry;
    }
    return r;
}

}  // namespace

uint32_t controller_policy_resolve_mode(int port, int player, uint32_t mode, PadSources src, const PlayerInput& seat,
                                        uint16_t buttons, const uint8_t sticks[4]) {
    // Without a policy the mode passes through unchanged, including values other than 1 and 2.
    if (!mod_controller_policy(port)) return mode;
    PSXModControllerPolicyQuery q{};
    q.struct_size = sizeof q;
    q.player = uint32_t(player);
    q.port = uint32_t(port);
    // The query knows just digital (2) and analog (1), so mode 3 is asked as 1.
    q.host_mode = q.requested_mode = mode == 2 ? 2 : 1;
    const int32_t dz = seat_deadzone(seat);
    if (src.seat_device && seat.device == PSX_SEAT_GAMEPAD && seat.gamepad) {
        const double x = psx_host_gamepad_axis(seat.gamepad, 0), y = psx_host_gamepad_axis(seat.gamepad, 1);
        // The distance from centre counts, not each axis: at 2500, 2500 it is about 3535, past a
        // deadzone of 3277 that neither axis reaches alone. Doubles matter, since 32768 squared
        // twice is 2^31, more than an int holds.
        q.stick_active = std::sqrt(x * x + y * y) > double(dz) ? 1 : 0;
        q.dpad_active = controller_mapped_dpad_active(seat, seat.gamepad, dz) ? 1 : 0;
    }
    // Development input reads every gamepad as the first player's.
    if (!q.stick_active && src.all_gamepads) q.stick_active = dev_any_controller_stick_active() ? 1 : 0;
    if (!q.dpad_active && src.all_gamepads) q.dpad_active = dev_any_controller_dpad_active() ? 1 : 0;
    // Keys count while the window has the focus, or when there is no window to have it.
    if (!q.dpad_active && src.keyboard && (psx_host_input_focused() || !psx_host_input_window()))
        q.dpad_active = psx_keybinds_dpad_active(psx_host_keyboard_state(), player) ? 1 : 0;
    q.buttons = buttons;
    for (int i = 0; i < 4; ++i) q.sticks[i] = sticks[i];
    return mod_controller_policy_ask(port, &q, mode);
}

// The context is null because these hooks work on the runtime's global state and ignore it.
const PadExtHooks kRuntimePadExtHooks = {
    .context = nullptr,
    .guard_active = runtime_guard_active,
    .capture_local = runtime_capture_local,
    .source_sample = runtime_source_sample,
    .source_release = runtime_source_release,
    .source_resolve = runtime_source_resolve,
    .mouse_reset = [](void*) { psx_local_mouse_reset(); },
    .mouse_fold = [](void*, int valid, int type, uint16_t buttons, uint8_t* rx,
                     uint8_t* ry) { psx_local_mouse_pad(valid != 0, type != 0, buttons, rx, ry); },
    .host_extras = runtime_host_extras,
    .pad_transform = runtime_pad_transform,
    .host_pad = runtime_host_pad,
};

// Runs source or local capture, then the transform, then the mouse on port 0. The order matters:
// the transform sees the resolved pad, and the mouse is folded into the sticks the transform
// produced.
bool pad_ext_resolve(const PadExtHooks* h, int port, PsxNetPad* out) {
    if (!h || !out || port < 0 || port > 1) return false;
    *out = kEmptyNetPad;
    const bool guard = h->guard_active && h->guard_active(h->context);
    PSXModControllerState state{};
    int released = 0;
    bool source_driven = false;
    if (h->source_sample && h->source_sample(h->context, port, &state, &released)) {
        if (released) {
            // A released source ends the frame here with a pad at rest: neither the host pad nor
            // the transform is consulted.
            if (h->source_release) h->source_release(h->context, port, out);
            if (port == 0 && h->mouse_reset) h->mouse_reset(h->context);
            return true;
        }
        // A press on either the source or the host pad counts.
        PsxNetPad host = kEmptyNetPad;
        const bool have_host = h->capture_local && h->capture_local(h->context, port, &host, guard);
        // Both words are active-low, so AND merges the presses: source 0xBFFF (cross) and host
        // 0xFFF7 (start) give 0xBFF7. Without a host pad the source's word stands alone.
        out->buttons = uint16_t(have_host ? (state.buttons & host.buttons) : state.buttons);
        if (h->source_resolve) h->source_resolve(h->context, port, &state, guard, out);
        source_driven = true;
    } else if (!h->capture_local || !h->capture_local(h->context, port, out, guard)) {
        // The mouse state is cleared here as well, so motion does not carry over to the frame when
        // port 0 has a pad again.
        if (port == 0 && h->mouse_reset) h->mouse_reset(h->context);
        return false;
    }
    if (h->pad_transform) transform_stage(h, port, guard, source_driven, out);
    if (port != 0) return true;
    // For a NeGcon, rx and ry hold analog button values, so mouse motion must not be added to
    // them. In that case and under the guard the mouse state is reset instead.
    if (!guard && out->type != 3) {
        if (h->mouse_fold) h->mouse_fold(h->context, out->valid, out->type, out->buttons, &out->rx, &out->ry);
    } else if (h->mouse_reset) {
        h->mouse_reset(h->context);
    }
    return true;
}
