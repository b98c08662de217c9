/*
 * Decides which host device each of the two seats uses and what pad its console port shows. A
 * setting is only recorded in g_seats; refresh_player_devices acts on it, closing and opening
 * gamepads before it passes a port's profile on, so the profile matches the device really held.
 * host_input_seat_upkeep takes a millisecond clock and triggers that refresh when a pad has
 * vanished or is lacking. Rumble runs the other way: a callback brings a device number, which is
 * matched to the seat holding that pad.
 */
#include "player_seats.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "controller_rumble.h"
#include "pad_ext.h"
#include "pad_mapping.h"
#include "psx_selfcheck.h"
#include "psx_host_input.h"
#include "psx_input_services.h"
#include "psx_le.h"
#include "psx_mod_pad.h"
#include "psx_mod_services.h"
#include "psx_sio.h"
#include "rumble_mixer.h"
#include "psx_netplay_state.h"

PlayerSeats g_seats;

namespace {

constexpr int kSeatMaxJoysticks = 64;

// What was last asserted into a port in live mode.
struct AssertedProfile {
    int32_t device = -1;
    int32_t wheel_plus_one = 0;
    int32_t instance_id = 0;
    // Cleared by each non-live pass too, so a return to live mode asserts and resets the port
    // again even with the same device.
    bool valid = false;
};

struct SeatsState {
    AssertedProfile asserted[2];
    RumbleMixer* haptics = nullptr;
    bool haptics_failed = false;
    uint64_t last_retry_ms = 0;
    bool retried = false;
    bool match_lock_said = false;
};
SeatsState s_seats;

void copy_guid(char (&dst)[40], const char* src) {
    std::memset(dst, 0, sizeof dst);
    // At most 39 characters are copied, so the zeroed last byte always ends the string.
    std::memcpy(dst, src, strnlen(src, sizeof dst - 1));
}

// Closes a seat whose gamepad is gone, no longer wanted or not the preferred device.
void upkeep_seat(int seat, int slot) {
    PlayerInput& p = g_seats.players[seat];
    // An open pad is kept while the seat wants a gamepad, the pad is attached and the GUIDs agree;
    // an empty GUID on either side counts as agreement.
    if (p.gamepad) {
        char guid[PSX_HOST_GUID_TEXT];
        const bool attached = psx_host_gamepad_connected(p.gamepad);
        psx_host_gamepad_guid(p.gamepad, guid);
        if (p.device != PSX_SEAT_GAMEPAD || !attached ||
            (p.controller_guid[0] && guid[0] && std::strcmp(p.controller_guid, guid) != 0))
            close_player(seat);
    } else if (p.device != PSX_SEAT_GAMEPAD) {
        close_player(seat);
    }
    // A lost adopted pad sends the seat back to the keyboard with no preferred GUID. This must
    // precede the reopen test, because an adopted seat's device is still PSX_SEAT_GAMEPAD.
    if (p.keyboard_adopted && !p.gamepad) {
        p.device = PSX_SEAT_KEYBOARD;
        p.keyboard_adopted = 0;
        p.controller_guid[0] = 0;
    } else if (p.device == PSX_SEAT_GAMEPAD && !p.gamepad) {
        open_player(seat, slot);
    }
}

void profile_for_port(int port) {
    PlayerInput& p = g_seats.players[port];
    AssertedProfile& a = s_seats.asserted[port];
    const int32_t device = int32_t(p.device), wheel = p.wheel + 1, id = p.instance_id;
    if (live_pad_mode(port)) {
        // An unchanged live port is left alone, or the reset below would hit it on every refresh.
        // The instance counts too, so swapping in another pad resets the port.
        if (a.valid && a.device == device && a.wheel_plus_one == wheel && a.instance_id == id) return;
        a = {device, wheel, id, true};
        assert_sio_pad_profile(port, false);
        sio_reset_dualshock(port);
        return;
    }
    a = {device, wheel, id, false};
    const int m = assert_sio_pad_profile(port, false);
    // A plug-in's pad transform names the pad the port starts as.
    const int t = mod_pad_transform_initial_type(port);
    // A transform outranks the wheel, and the wheel outranks the pad mode; whatever is left, mode
    // 2 included, starts as type 0.
    int type = 0;
    bool configurable = false;
    if (t >= 0) type = t, configurable = t == 1 || t == 2;
    else if (p.wheel) type = 2, configurable = true;
    else if (m == 3) type = 3;
    else if (m == 1) type = 1, configurable = true;
    // This only raises the flag. It matters when a transform names type 1 or 2 under pad mode 2,
    // where assert_sio_pad_profile has just cleared it for a pad that is no wheel.
    if (configurable) sio_set_pad_config_capable(port, 1);
    const uint8_t c = type == 3 ? 0 : 0x80;
    sio_set_pad_type(port, type, 0x80, c, c, c);
}

}  // namespace

// Only records the choice; an open pad is kept or closed at the next refresh.
// remembered_instance_id stays, so a gamepad seat still prefers the pad it held before.
void set_player_device(int seat, const char* setting, uint32_t pad_mode) {
    if (seat < 0 || seat > 1) return;
    PlayerInput& p = g_seats.players[seat];
    p.pad_mode = pad_mode;
    p.controller_guid[0] = 0;
    p.keyboard_adopted = 0;
    const std::string t = trim_copy(setting ? setting : "");
    const std::string l = lower_copy(t);
    if (l.empty() || l == "none") p.device = PSX_SEAT_NONE;
    else if (l == "keyboard") p.device = PSX_SEAT_KEYBOARD;
    else if (l == "mouse") p.device = PSX_SEAT_MOUSE;
    else if (l == "guncon") p.device = PSX_SEAT_GUNCON;
    else if (l == "auto" || l == "gamepad" || l == "controller") p.device = PSX_SEAT_GAMEPAD;
    else {
        // Any other text is taken as a GUID, copied in its own case because the later comparisons
        // are case-sensitive.
        p.device = PSX_SEAT_GAMEPAD;
        copy_guid(p.controller_guid, t.c_str());
    }
}

bool psx_controller_name_is_wheel(const char* name) {
    if (!name || !*name) return false;
    const std::string l = lower_copy(name);
    static constexpr const char* kTokens[] = {"wheel", "g29",           "g920",         "g923",    "g27",
                                              "g25",   "driving force", "t150",         "t300",    "t500",
                                              "t248",  "tx racing",     "thrustmaster", "fanatec", "moza"};
    for (const char* t : kTokens)
        if (l.find(t) != std::string::npos) return true;
    return false;
}

void open_player(int seat, int slot) {
    if (seat < 0 || seat > 1) return;
    PlayerInput& me = g_seats.players[seat];
    const PlayerInput& other = g_seats.players[1 - seat];
    int32_t ids[kSeatMaxJoysticks];
    const int n = psx_host_joysticks(ids, kSeatMaxJoysticks);
    if (n <= 0) return;
    int32_t chosen = -1, guid_match = -1, first_rank = -1, second_rank = -1;
    for (int i = 0; i < n; ++i) {
        const int32_t id = ids[i];
        if (!psx_host_is_gamepad(id)) continue;
        char text[PSX_HOST_GUID_TEXT];
        uint8_t g[16];
        psx_host_joystick_guid(id, text);
        psx_host_joystick_guid_bytes(id, g);
        const uint16_t vendor = psx_le16(g + 4), product = psx_le16(g + 8);
        if (other.gamepad && other.instance_id == id) continue;
        // Reserves the pad the other gamepad seat last held, even while it is not open, unless
        // this seat remembers the same one.
        if (other.device == PSX_SEAT_GAMEPAD && other.remembered_instance_id == id && me.remembered_instance_id != id)
            continue;
        if (id == me.remembered_instance_id && (!me.controller_guid[0] || std::strcmp(me.controller_guid, text) == 0)) {
            chosen = id;
            break;
        }
        if (id != me.remembered_instance_id && guid_match < 0 && me.controller_guid[0] &&
            std::strcmp(me.controller_guid, text) == 0)
            guid_match = id;
        // Valve's virtual pads (other than its generic 0x11FF device) mirror
        // a real pad; use them only when nothing else is free.
        if (product == 0x11FF || vendor != 0x28DE) {
            if (first_rank < 0) first_rank = id;
        } else if (second_rank < 0) {
            second_rank = id;
        }
    }
    // After the remembered pad comes the first with the preferred GUID, then the first ordinary
    // pad, then a virtual one. An absent preferred pad thus does not leave the seat empty while
    // another is free.
    if (chosen < 0) chosen = guid_match >= 0 ? guid_match : first_rank >= 0 ? first_rank : second_rank;
    if (chosen < 0) return;
    me.gamepad = psx_host_gamepad_open(chosen);
    const int32_t instance = me.gamepad ? psx_host_gamepad_id(me.gamepad) : -1;
    me.instance_id = instance;
    me.remembered_instance_id = instance;
    char text[PSX_HOST_GUID_TEXT];
    psx_host_joystick_guid(chosen, text);
    // The opened pad's GUID becomes the preference. If a substitute was taken, the old GUID would
    // make upkeep_seat close it on the next pass.
    copy_guid(me.controller_guid, text);
    const char* name = me.gamepad ? psx_host_gamepad_name(me.gamepad) : nullptr;
    if (!name || !*name) name = "(unnamed)";
    me.wheel = psx_controller_name_is_wheel(name);
    std::printf("psxmorvek runtime: opened controller for slot %d (instance %d): %s\n", slot + 1, int(instance), name);
    if (me.wheel)
        std::printf("psxmorvek runtime: steering wheel detected for slot %d; using JogCon SIO input\n", slot + 1);
    me.rumble_traced = 0;
    me.rumble_refusal_logged = 0;
}

// Made on first use, with a single attempt: a failure is latched, so the message appears once and
// later calls return null.
RumbleMixer* psx_input_haptics(void) {
    // Without a mixer the program runs without rumble; the mixer's calls
    // ignore a null mixer.
    if (!s_seats.haptics && !s_seats.haptics_failed) {
        s_seats.haptics = mi_haptics_create(2, 100);
        if (!s_seats.haptics) {
            s_seats.haptics_failed = true;
            std::fprintf(stderr, "psxmorvek: the rumble mixer could not be created; running without rumble\n");
        }
    }
    return s_seats.haptics;
}

void emit_controller_rumble(void*, uint32_t device, uint16_t low, uint16_t high, uint32_t duration) {
    for (int s = 0; s < 2; ++s) {
        PlayerInput& p = g_seats.players[s];
        // Device numbers are the instance id plus one, as in close_player, so instance 0 is device
        // 1. A number that fits neither seat is dropped.
        if (!p.gamepad || uint32_t(p.instance_id) + 1 != device) continue;
        if (psx_host_gamepad_rumble(p.gamepad, low, high, duration) != 0 && !p.rumble_refusal_logged) {
            std::fprintf(stderr, "psxmorvek runtime: controller for slot %d rejected rumble: %s\n", s + 1,
                         psx_host_error());
            p.rumble_refusal_logged = 1;
        }
        return;
    }
}

void close_player(int seat) {
    if (seat < 0 || seat > 1) return;
    PlayerInput& p = g_seats.players[seat];
    // Wheel force feedback is stopped with its device.
    psx_jogcon_haptic_close(&p.jogcon);
    p.ffb_last = {};
    p.ffb_playing = 0;
    p.ffb_open_tried = 0;
    if (p.gamepad) {
        // Must come before the close: the callback finds the pad through p.gamepad and
        // p.instance_id, so a command sent once these are cleared would reach no pad.
        mi_haptics_release_device(psx_input_haptics(), uint32_t(p.instance_id) + 1, emit_controller_rumble, nullptr);
        psx_host_gamepad_close(p.gamepad);
        p.gamepad = nullptr;
        // remembered_instance_id and controller_guid are left alone, so open_player can find the
        // same pad again.
        p.instance_id = -1;
    }
    p.rumble_small_last = p.rumble_large_last = 0;
    p.rumble_traced = p.rumble_refusal_logged = 0;
    p.wheel = 0;
}

bool live_pad_mode(int port) {
    if (port < 0 || port > 1) return false;
    const PlayerInput& p = g_seats.players[port];
    // In a match the pad's mode travels with its input, never toggled here;
    // a plug-in that presents the port decides it too.
    return !(g_seats.mode_locked || p.pad_mode == 3 || p.wheel || psx_selfcheck_input_locked() ||
             psx_netplay_match_running() || mod_controller_policy(port) ||
             PSXMorvekV4::mod_host_settings().controller_mode_override[port] >= 0 ||
             mod_controller_source_present(port) || mod_pad_transform_initial_type(port) >= 0);
}

int assert_sio_pad_profile(int port, bool force) {
    if (port < 0 || port > 1) return 0;
    const PlayerInput& p = g_seats.players[port];
    const int m = int(p.pad_mode);
    const bool live = live_pad_mode(port);
    // Live mode reports 2 whatever pad_mode says; otherwise the caller gets pad_mode itself to
    // pick a type from.
    const int r = live ? 2 : m;
    sio_set_port_device(port, p.device == PSX_SEAT_MOUSE ? 1 : p.device == PSX_SEAT_GUNCON ? 3 : 0);
    sio_set_pad_connected(port, p.device != PSX_SEAT_NONE || force);
    // Outside live mode, pad mode 2 without a wheel is the one case that turns this off.
    const int c = live ? 1 : (m != 2 || p.wheel);
    sio_set_pad_config_capable(port, c);
    return r;
}

void refresh_player_devices(void) {
    // While a self-check window records or replays, or a match runs, the
    // ports keep the pads they have: a new profile would be a change the
    // recording, or the other machine, never saw. A match's pads come with
    // their own mode over the link.
    const bool match = psx_netplay_match_running();
    // The lock holds back only profiles and keyboard adoption; upkeep_seat still runs, so a lost
    // pad can be reopened during a match.
    const bool locked = psx_selfcheck_input_locked() || match;
    if (match && !s_seats.match_lock_said) {
        s_seats.match_lock_said = true;
        std::printf("psxmorvek input: the seats keep their pads while the match runs\n");
        std::fflush(stdout);
    }
    upkeep_seat(0, 0);
    PlayerInput& p1 = g_seats.players[0];
    // Follows the first seat's upkeep, which may just have returned it to the keyboard, so another
    // pad can be adopted in the same pass. A second seat set to a gamepad blocks adoption and so
    // keeps its claim to the pad.
    if (!locked && g_seats.players[1].device != PSX_SEAT_GAMEPAD && p1.device == PSX_SEAT_KEYBOARD) {
        p1.device = PSX_SEAT_GAMEPAD;
        p1.controller_guid[0] = 0;
        p1.remembered_instance_id = -1;
        if (!p1.gamepad) open_player(0, 0);
        if (p1.gamepad) {
            p1.keyboard_adopted = 1;
            std::printf(
                "psxmorvek runtime: keyboard seat %d adopted controller (instance %d); keyboard binds stay live\n", 1,
                int(p1.instance_id));
        } else {
            p1.device = PSX_SEAT_KEYBOARD;
        }
    }
    if (!locked) profile_for_port(0);
    upkeep_seat(1, 1);
    if (!locked) profile_for_port(1);
}

bool host_input_seat_upkeep(uint64_t now_ms) {
    bool lacking = false;
    for (int s = 0; s < 2; ++s) {
        const PlayerInput& p = g_seats.players[s];
        if (p.device != PSX_SEAT_GAMEPAD) continue;
        // A detached pad is handled at once, without the retry delay. The refresh covers both
        // seats, so the loop can end here.
        if (p.gamepad && !psx_host_gamepad_connected(p.gamepad)) {
            std::printf("psxmorvek input: detached controller slot=%d instance=%d; recovering\n", s + 1,
                        int(p.instance_id));
            refresh_player_devices();
            return true;
        }
        if (!p.gamepad) lacking = true;
    }
    // The first try is immediate and later ones are at least 500 ms apart: after one at 1000, a
    // call at 1499 returns false and one at 1500 refreshes.
    if (!lacking || (s_seats.retried && now_ms - s_seats.last_retry_ms < 500)) return false;
    s_seats.retried = true;
    s_seats.last_retry_ms = now_ms;
    refresh_player_devices();
    return true;
}

void player_seats_reset(void) {
    s_seats.retried = false;
    close_player(0);
    close_player(1);
    // Forgetting the profiles makes the next live pass assert and reset each port. Seat settings,
    // remembered pads and the mixer are kept.
    s_seats.asserted[0] = s_seats.asserted[1] = AssertedProfile{};
}
