// The host's side of a plug-in's rumble, stick and digital pad reads: rumble goes
// to the seat's gamepad through the rumble mixer as the plug-in's source,
// and port 0's press history is offered only while nothing but the local
// pad drives it.
#include "mod_pad_host.h"

#include "controller_rumble.h"
#include "keybinds.h"
#include "player_seats.h"
#include "psx_debug_server.h"
#include "psx_host_dialogs.h"
#include "psx_host_hooks.h"
#include "psx_host_input.h"
#include "psx_input_services.h"
#include "psx_mod_pad.h"
#include "psx_mod_services.h"
#include "psx_netplay_match.h"
#include "psx_pause_loops.h"
#include "psx_selfcheck.h"
#include "psx_sio.h"
#include "rumble_mixer.h"
#include "startup_globals.h"

namespace {

constexpr uint32_t kPluginSource = 1;  // the mixer's slot for a plug-in's rumble
constexpr uint64_t kRumbleFrames = 8;

// Local input player for netplay, read by plugin_rumble; only the value 1 selects seat 1.
int s_input_player = -1;

int plugin_rumble(uint32_t port, int small_on, uint32_t large) {
    const NetplayMatch* match = psx_netplay_active() ? psx_netplay_match() : nullptr;
    const int seat = mod_pad_host_rumble_seat(port, match != nullptr, psx_netplay_is_resimulating() != 0,
                                              match ? netplay_match_local_port(match) : -1, s_input_player);
    // Rumble that is not meant for this machine still reports success to the plug-in.
    if (seat < 0) return 1;
    // Spreads 0-255 over the 16-bit range: 128 gives 32896 and 255 gives 65535. Without the clamp,
    // 256 would pass 65535 and wrap in the cast below.
    const uint32_t low = (large > 255 ? 255 : large) * 257;
    mi_haptics_set(psx_input_haptics(), uint32_t(seat), kPluginSource, uint16_t(low), small_on ? 0xFFFF : 0,
                   MI_HAPTICS_MODE_CLOCK32, g_rumble.vblank, kRumbleFrames);
    return 1;
}

// Returns 0 and leaves the outputs untouched whenever something other than one offline pad may be
// driving or blocking the input.
int digital_history(uint32_t* pressed, uint32_t* epoch, uint32_t presses[16]) {
    if (debug_server_get_host_pad(nullptr, nullptr, nullptr, nullptr) || g_startup.offline_pad_count != 1 ||
        psx_netplay_active() || psx_selfcheck_input_locked() || psx_selfcheck_resim_active() ||
        psx_host_ui_capture_active() || savestate_input_guard_active())
        return 0;
    PadInputHistory h{};
    if (!sio_get_resolved_digital_pad(0, &h)) return 0;
    *pressed = h.last_pressed;
    *epoch = h.generation;
    for (int b = 0; b < 16; ++b) presses[b] = h.presses[b];
    return 1;
}

uint64_t host_frame() { return PSXMorvekV4::mod_runtime_vblanks(); }

int local_sticks(uint32_t port, uint8_t out[4]) {
    if (psx_netplay_active()) return 0;
    const PlayerInput& seat = g_seats.players[port];
    const int player = int(port) + 1;
    // A gamepad seat whose gamepad is gone falls through to the shared input below, which serves
    // port 0 only.
    if (seat.device == PSX_SEAT_KEYBOARD || (seat.device == PSX_SEAT_GAMEPAD && seat.gamepad)) {
        pad_sticks_for(seat, player, out);
        return 1;
    }
    if (port != 0 || !dev_any_input_enabled()) return 0;
    // The keyboard counts while the game has focus, or when there is no window that could have it.
    // The controllers are then applied to the same bytes.
    if (psx_host_input_focused() || !psx_host_input_window()) psx_keybinds_sticks(psx_host_keyboard_state(), 1, out);
    dev_any_controller_sticks(out);
    return 1;
}

}  // namespace

// Maps a console port to a local seat, or -1 for no rumble. Offline they match. In netplay only
// the local port rumbles, on the seat that plays it: with local_port 1 and input_player 0, port 1
// goes to seat 0 and port 0 gives -1.
int mod_pad_host_rumble_seat(uint32_t port, bool netplay, bool resimulating, int local_port, int input_player) {
    if (port > 1) return -1;
    if (!netplay) return int(port);
    // A replayed tick already rumbled once; the peer's port is the peer's.
    if (resimulating || int(port) != local_port) return -1;
    return input_player == 1 ? 1 : 0;
}

void mod_pad_host_set_netplay_input_player(int input_player) { s_input_player = input_player; }

void mod_pad_host_begin_session() {
    // Static, so the pointer passed on stays valid after this function returns.
    static const ModPadHostOps ops{plugin_rumble, digital_history, host_frame, local_sticks};
    mod_set_pad_host_ops(&ops);
    // Checks both binding columns of player 1, the same test glue_update makes for the built-in
    // policy.
    mod_set_local_mouse_hold_bound([](uint32_t code) {
        for (int r = 0; r < int(PSX_KEYBINDS_ROWS); ++r)
            if (psx_keybinds_get_button(1, r) == code || psx_keybinds_get_button_alt(1, r) == code) return true;
        return false;
    });
    RumbleMixer* mixer = psx_input_haptics();
    // Zeroes the plug-in's slot on both seats so that no rumble level carries over from an earlier
    // session.
    for (uint32_t seat = 0; seat < 2; ++seat) mi_haptics_set(mixer, seat, kPluginSource, 0, 0, 0, 0, 0);
}
