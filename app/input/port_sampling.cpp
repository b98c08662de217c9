#include "port_sampling.h"

#include <cstdio>
#include <cstdlib>

#include "keybinds.h"
#include "pad_ext.h"
#include "pad_mapping.h"
#include "player_seats.h"
#include "psx_host_dialogs.h"
#include "psx_host_input.h"
#include "psx_input_services.h"
#include "psx_sio.h"
#include "startup_globals.h"

bool g_controller_ports_swapped;
uint16_t g_replay_p1_buttons = 0xFFFF;
uint8_t g_replay_p1_sticks[4] = {0x80, 0x80, 0x80, 0x80};

namespace {

struct SamplingState {
    bool port2_driven = false;
    bool hold_parsed = false;
    int hold_count = 0;
    uint16_t hold_words[2] = {0xFFFF, 0xFFFF};
};
SamplingState s_sample;

constexpr PadExtHooks kHooks = {
    .context = nullptr,
    .guard_active = pad_ext_guard_active,
    .capture_local = pad_ext_capture_local,
    .source_sample = nullptr,
    .source_release = nullptr,
    .source_resolve = nullptr,
    .mouse_reset = pad_ext_mouse_reset,
    .mouse_fold = nullptr,
    .host_extras = pad_ext_host_extras,
    .pad_transform = nullptr,
    .host_pad = pad_ext_host_pad,
};

bool seat_is(int seat, uint32_t device) { return g_players[seat].device == device; }

int clamp_deadzone(int v, int fallback) { return v < 0 ? fallback : v > 32767 ? 32767 : v; }

}  // namespace

void sample_pad_into_sio(int o) {
    sio_set_pads_swapped(g_controller_ports_swapped && !psx_netplay_active() && !psx_selfcheck_input_locked() &&
                         !mod_controller_source_present(0) && !mod_controller_source_present(1));
    if (replay_session_owns_p1()) {
        sio_set_pad_state_slot(1, 0xFFFF);
        sio_set_pad_sticks(1, 0x80, 0x80, 0x80, 0x80);
        sio_set_pad_state_slot(0, g_replay_p1_buttons);
        sio_set_pad_sticks(0, g_replay_p1_sticks[0], g_replay_p1_sticks[1], g_replay_p1_sticks[2],
                           g_replay_p1_sticks[3]);
        return;
    }
    if (o >= 0) {
        pad_ext_mouse_reset(nullptr);
        apply_input_override_to_sio(o);
        return;
    }
    int mashed = -1;
    if (psx_selfcheck_mash_override(&mashed)) {
        pad_ext_mouse_reset(nullptr);
        apply_input_override_to_sio(mashed);
        return;
    }
    const bool mouse = seat_is(0, PSX_SEAT_MOUSE) || seat_is(1, PSX_SEAT_MOUSE);
    const int n = mouse ? 2 : g_offline_pad_count < 1 ? 1 : g_offline_pad_count > 2 ? 2 : g_offline_pad_count;
    const uint32_t f = psx_start_consumer_enabled() ? psx_start_consumer_offline_frame() : 0;
    for (int p = 0; p < n; ++p) {
        PsxNetPad pad = kEmptyNetPad;
        if (!pad_ext_resolve(&kHooks, p, &pad)) continue;
        if (live_pad_mode(p)) psx_pad_update_input(p, &pad);
        else psx_pad_apply_to_sio(p, &pad);
        psx_selfcheck_note_pad(p, pad.buttons, pad.lx, pad.ly, pad.rx, pad.ry, pad.type);
        if (psx_start_consumer_enabled()) psx_start_consumer_note(p, f, pad.buttons);
        if (p == 0 && psx_start_bisect_enabled()) {
            const int start = !(pad.buttons & PSX_PAD_START);
            psx_start_bisect_log("offline", f, netplay_sdl_start_held(0), start, start,
                                 !(sio_get_pad_buttons_slot(0) & PSX_PAD_START), 1, 0, 0);
        }
    }
    // The console mouse and the GunCon's aim follow the host pointer once
    // relative capture and the crosshair exist in the host layer.
}

void apply_input_override_to_sio(int w) {
    const uint16_t word = uint16_t(w);
    sio_set_pad_state_slot(0, word);
    const bool live = live_pad_mode(0);
    const PlayerInput& p1 = g_players[0];
    bool analog;
    if (live) analog = sio_get_pad_analog(0) == 1 || sio_get_pad_config_mode(0);
    else if (p1.device == PSX_SEAT_NONE && dev_any_input_enabled()) analog = true;
    else analog = p1.pad_mode == 1;
    if (g_mod_controller_policy[0].callback) {
        const int hint = live ? (analog ? 1 : 2) : (p1.pad_mode == 2 ? 2 : 1);
        const uint8_t centred[4] = {0x80, 0x80, 0x80, 0x80};
        const int r = controller_policy_resolve_mode(0, 0, hint, PadSources{0, 0, 0}, &p1, word, centred);
        if (r == 1 || r == 2) analog = r == 1;
    }
    uint8_t x = 0x80, y = 0x80;
    if (analog) {
        x = !(word & PSX_PAD_RIGHT) ? 0xFF : !(word & PSX_PAD_LEFT) ? 0x00 : 0x80;
        y = !(word & PSX_PAD_DOWN) ? 0xFF : !(word & PSX_PAD_UP) ? 0x00 : 0x80;
    }
    sio_set_pad_sticks(0, x, y, 0x80, 0x80);
    const int type = p1.wheel ? 2 : analog ? 1 : 0;
    if (!live) sio_request_pad_type(0, type);
    psx_selfcheck_note_pad(0, word, x, y, 0x80, 0x80, type);
}

void apply_input_override_port2(int w) {
    if (replay_session_owns_p1()) return;
    if (w >= 0) {
        s_sample.port2_driven = true;
        if (!sio_get_pad_connected(1)) {
            sio_set_pad_connected(1, 1);
            sio_set_pad_analog(1, 0, 0x80, 0x80, 0x80, 0x80);
        }
        sio_set_pad_state_slot(1, uint16_t(w));
        return;
    }
    if (s_sample.port2_driven) sio_set_pad_state_slot(1, 0xFFFF);
    s_sample.port2_driven = false;
}

void env_pad_hold_apply(void) {
    if (!s_sample.hold_parsed) {
        s_sample.hold_parsed = true;
        unsigned a = 0xFFFF, b = 0xFFFF;
        const char* v = std::getenv("PSX_HOLD_PADS");
        const int got = v ? std::sscanf(v, "%x,%x", &a, &b) : 0;
        s_sample.hold_count = got < 0 ? 0 : got;
        s_sample.hold_words[0] = uint16_t(a);
        s_sample.hold_words[1] = uint16_t(b);
        if (s_sample.hold_count > 0) std::printf("psxmorvek: PSX_HOLD_PADS %d port(s)\n", s_sample.hold_count);
    }
    if (replay_session_owns_p1() || s_sample.hold_count == 0) return;
    sio_set_pad_state_slot(0, s_sample.hold_words[0]);
    if (s_sample.hold_count == 2) {
        sio_set_pad_connected(1, 1);
        sio_set_pad_state_slot(1, s_sample.hold_words[1]);
    }
}

void env_pad_hold_reset(void) {
    s_sample.hold_parsed = false;
    s_sample.hold_count = 0;
}

void host_input_sample_frame(int o1, int o2) {
    sample_pad_into_sio(o1);
    apply_input_override_port2(o2);
    env_pad_hold_apply();
}

void host_input_start(const char* argv0, const char* const devices[2], const int pad_modes[2], const int deadzones[2],
                      int global_deadzone) {
    psx_host_input_init();
    load_input_config(argv0);
    for (int s = 0; s < 2; ++s) set_player_device(s, devices[s], uint32_t(pad_modes[s]));
    controller_deadzone = global_deadzone < 0 ? 3277 : clamp_deadzone(global_deadzone, 3277);
    for (int s = 0; s < 2; ++s) g_players[s].deadzone = clamp_deadzone(deadzones[s], controller_deadzone);
    controller_deadzone = g_players[0].deadzone;
    refresh_player_devices();
}
