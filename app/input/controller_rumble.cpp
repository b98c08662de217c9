/*
 * Once per vblank, turns the motor state the emulated pads report into output on the host devices.
 * For the first two seats it takes two paths: JogCon commands become constant or spring effects
 * played directly on a wheel, and ordinary rumble goes through the shared mixer. The mixer is
 * ticked only after both seats have stored their values and routes. Per-seat state lives in
 * g_seats; the vblank counter and the force feedback switch live in g_rumble.
 */
#include "controller_rumble.h"

#include <cstdio>
#include <cstdlib>

#include "input/rumble_mixer.h"
#include "psx_host_input.h"
#include "psx_host_options.h"
#include "psx_session_options.h"
#include "psx_sio.h"

ControllerRumble g_rumble;

namespace {

constexpr uint32_t kEffectMs = 120;

struct RumbleState {
    int trace;  // -1 undecided
};
RumbleState s_rumble{-1};

bool trace_on() {
    if (s_rumble.trace < 0) {
        const char* e = psx_host_option("PSX_RUMBLE_TRACE");
        // Unset, empty or starting with '0' means off; the answer is kept until
        // controller_rumble_reset.
        s_rumble.trace = e && *e && *e != '0';
    }
    return s_rumble.trace != 0;
}

PsxHostHaptic* dev(const PsxJogconHaptic* h) { return static_cast<PsxHostHaptic*>(h->device); }

void ffb_play(void* ctx, PsxJogconFfb ffb, uint32_t ms) {
    PsxJogconHaptic* h = static_cast<PsxJogconHaptic*>(ctx);
    if (!h || !h->device) return;
    // A zero value stops its own effect, so a change from turning force to spring does not leave
    // the old force running. A negative id means the device has no such effect.
    if (h->constant_id >= 0) {
        if (ffb.constant_level)
            psx_host_haptic_play(dev(h), h->constant_id, PSX_HOST_EFFECT_CONSTANT, int16_t(ffb.constant_level), ms);
        else psx_host_haptic_stop(dev(h), h->constant_id);
    }
    if (h->spring_id >= 0) {
        if (ffb.spring_coefficient)
            psx_host_haptic_play(dev(h), h->spring_id, PSX_HOST_EFFECT_SPRING, int16_t(ffb.spring_coefficient), ms);
        else psx_host_haptic_stop(dev(h), h->spring_id);
    }
}

void ffb_stop(void* ctx) {
    PsxJogconHaptic* h = static_cast<PsxJogconHaptic*>(ctx);
    if (h && h->device) psx_host_haptic_stop_all(dev(h));
}

void stop_seat_ffb(PlayerInput& seat) {
    if (seat.ffb_playing) {
        PsxJogconBackend b;
        psx_jogcon_haptic_backend(&b, &seat.jogcon);
        b.stop(b.context);
    }
    seat.ffb_playing = 0;
}

// With the setting off or another pad type in the slot, the values stay zero and the call ends in
// the stop path, which releases the wheel.
void seat_force_feedback(int p) {
    PlayerInput& seat = g_seats.players[p];
    uint8_t cmd = 0, strength = 0;
    PsxJogconFfb v{};
    if (g_rumble.jogcon_ffb && sio_get_pad_analog(p) == SIO_PAD_JOGCON) {
        sio_get_pad_jogcon_motor(p, &cmd, &strength);
        if (seat.gamepad && !seat.ffb_open_tried) {
            // Marked before the attempt, so a failed open is not repeated at every vblank.
            seat.ffb_open_tried = 1;
            if (psx_jogcon_haptic_open(&seat.jogcon, seat.instance_id))
                std::printf(
                    "psxmorvek runtime: EXPERIMENTAL JogCon force feedback on slot %d (constant %s, spring %s)\n",
                    p + 1, seat.jogcon.constant_id >= 0 ? "yes" : "no", seat.jogcon.spring_id >= 0 ? "yes" : "no");
        }
        v = jogcon_ffb_values(cmd, strength, g_session_options.jogcon_ffb_invert);
    }
    if (v.constant_level || v.spring_coefficient) {
        PsxJogconBackend b;
        psx_jogcon_haptic_backend(&b, &seat.jogcon);
        // Repeated each vblank while a value is non-zero, which asks for a new 120 ms each time.
        b.play(b.context, v, kEffectMs);
        seat.ffb_playing = 1;
    } else {
        stop_seat_ffb(seat);
    }
    const bool changed =
        v.constant_level != seat.ffb_last.constant_level || v.spring_coefficient != seat.ffb_last.spring_coefficient;
    seat.ffb_last = v;
    if (trace_on() && changed)
        std::printf("psxmorvek ffb: slot=%d jogcon cmd=%u strength=%u constant=%d spring=%u host=%s\n", p + 1,
                    unsigned(cmd), unsigned(strength), int(v.constant_level), unsigned(v.spring_coefficient),
                    seat.jogcon.device ? "wheel" : "none");
}

void seat_rumble(RumbleMixer* mixer, int p) {
    PlayerInput& seat = g_seats.players[p];
    uint8_t small = 0, large = 0;
    sio_get_pad_rumble(p, &small, &large);
    // The factor 257 maps 0..255 exactly onto 0..65535 (128 gives 32896, 255 gives 65535). The
    // small motor is on or off, so any non-zero value becomes full strength.
    mi_haptics_set(mixer, uint32_t(p), 0, uint16_t(large * 257), small ? 65535 : 0, 0, 0, 0);
    uint16_t low = 0, high = 0;
    mi_haptics_values(mixer, uint32_t(p), g_rumble.vblank, 0, &low, &high);
    // Shows 255 when the pad reports zero but the mixer still gives output for the small motor.
    const uint8_t shown_small = small ? small : high ? 255 : 0;
    const uint8_t shown_large = uint8_t(low / 257);
    // Ids are shifted by one because 0 stands for no gamepad.
    mi_haptics_route(mixer, uint32_t(p), seat.gamepad ? uint32_t(seat.instance_id) + 1 : 0);
    if (trace_on() &&
        (!seat.rumble_traced || shown_small != seat.rumble_small_last || shown_large != seat.rumble_large_last))
        std::printf(seat.gamepad ? "psxmorvek rumble: slot=%d small=%u large=%u\n"
                                 : "psxmorvek rumble: slot=%d small=%u large=%u host=none\n",
                    p + 1, unsigned(shown_small), unsigned(shown_large));
    seat.rumble_small_last = shown_small;
    seat.rumble_large_last = shown_large;
    seat.rumble_traced = 1;
}

}  // namespace

// Only the low four bits of each byte count. Strength 8 gives 8 * 32767 / 15 = 17475: command 1
// returns +17475, command 2 returns -17475, and 3 to 15 return it as a spring coefficient.
// `invert` flips the constant force only.
PsxJogconFfb jogcon_ffb_values(uint8_t command, uint8_t strength, bool invert) {
    const int32_t h = int32_t(strength & 0x0F) * 32767 / 15;
    const int nibble = command & 0x0F;
    if (!nibble || !h) return {};
    if (nibble == 1 || nibble == 2) {
        const int32_t c = nibble == 1 ? h : -h;
        return {invert ? -c : c, 0};
    }
    return {0, h};
}

bool controller_rumble_traced(void) { return trace_on(); }

void update_controller_rumble(void) {
    ++g_rumble.vblank;
    RumbleMixer* mixer = psx_input_haptics();
    for (int p = 0; p < 2; ++p) {
        seat_force_feedback(p);
        seat_rumble(mixer, p);
    }
    mi_haptics_tick(mixer, g_rumble.vblank, 0, emit_controller_rumble, nullptr);
}

void psx_jogcon_ffb_set_player_enabled(bool on) {
    const bool was = g_rumble.jogcon_ffb;
    g_rumble.jogcon_ffb = on;
    // Stops the effects at once instead of waiting for the next vblank update.
    if (was && !on) {
        for (PlayerInput& seat : g_seats.players) {
            stop_seat_ffb(seat);
            seat.ffb_last = {};
        }
    }
    if (was != on)
        std::printf("psxmorvek: EXPERIMENTAL JogCon wheel force feedback %s (player setting)\n", on ? "on" : "off");
}

bool psx_jogcon_ffb_player_enabled(void) { return g_rumble.jogcon_ffb; }

int psx_jogcon_haptic_open(PsxJogconHaptic* h, int32_t joystick_id) {
    if (!h) return 0;
    *h = PsxJogconHaptic{nullptr, -1, -1};
    if (joystick_id < 0) return 0;
    PsxHostHaptic* d = psx_host_haptic_open(joystick_id);
    if (!d) return 0;
    if (psx_host_haptic_supports(d, PSX_HOST_EFFECT_CONSTANT))
        h->constant_id = psx_host_haptic_create(d, PSX_HOST_EFFECT_CONSTANT, 0, kEffectMs);
    if (psx_host_haptic_supports(d, PSX_HOST_EFFECT_SPRING))
        h->spring_id = psx_host_haptic_create(d, PSX_HOST_EFFECT_SPRING, 0, kEffectMs);
    // One of the two effects is enough; with neither, the device is closed and `h` stays empty.
    if (h->constant_id < 0 && h->spring_id < 0) {
        psx_host_haptic_close(d);
        return 0;
    }
    // Set last, so a non-null device means at least one effect exists.
    h->device = d;
    return 1;
}

void psx_jogcon_haptic_close(PsxJogconHaptic* h) {
    if (!h) return;
    psx_host_haptic_close(dev(h));
    *h = PsxJogconHaptic{nullptr, -1, -1};
}

// The backend keeps the pointer `h` as its context, so `h` must outlive it.
void psx_jogcon_haptic_backend(PsxJogconBackend* out, PsxJogconHaptic* h) {
    if (out) *out = PsxJogconBackend{h, ffb_play, ffb_stop};
}

void controller_rumble_reset(void) {
    s_rumble.trace = -1;
    g_rumble = ControllerRumble{};
}
