/*
 * Turns the host's devices, debug override words and a held-pad option into the state of the two
 * console ports, once per guest frame. One frame call writes port 1 or both ports from the seats,
 * then the port 2 override, then the held words, so a later step wins over an earlier one on the
 * same port. Button words are active low throughout: 0xFFFF is a pad with nothing pressed. Mouse
 * and light gun seats are sampled after the pads, and a port 1 override or a blocked frame skips
 * them. The mouse capture flag and carried motion are shared through g_port_sampling, while
 * crosshair, port 2 and hold state stay private here. Seats must be set up by the start call
 * before the first sample.
 */
#include "port_sampling.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "keybinds.h"
#include "pad_ext.h"
#include "pad_mapping.h"
#include "player_seats.h"
#include "psx_host_dialogs.h"
#include "psx_host_hooks.h"
#include "psx_host_input.h"
#include "psx_host_options.h"
#include "psx_mod_pad.h"
#include "psx_input_services.h"
#include "psx_pause_loops.h"
#include "psx_selfcheck.h"
#include "psx_clock.h"
#include "psx_debug_server.h"
#include "psx_gpu.h"
#include "psx_sio.h"
#include "psx_start_bisect.h"
#include "psx_timers.h"
#include "psx_ws_projection.h"
#include "psx_session_options.h"
#include "startup_globals.h"
#include "psx_netplay_state.h"
#include "psx_netplay_diag.h"

PortSampling g_port_sampling;

namespace {

constexpr uint16_t kStartBit = 0x0008;  // active low in the pad word

// What has to be remembered between frames: whether an override drove port 2, so that its release
// is written once; the crosshair state last sent to the host; and the parsed PSX_HOLD_PADS words
// with how many of them were given (0 to 2).
struct SamplingState {
    bool port2_driven = false;
    bool crosshair_on = false;
    bool hold_parsed = false;
    int hold_count = 0;
    uint16_t hold_words[2] = {0xFFFF, 0xFFFF};
};
SamplingState s_sample;  // this file's own part

bool seat_is(int seat, uint32_t device) { return g_seats.players[seat].device == device; }

// A negative value means "not set" and takes the fallback as it is; 0 is kept and anything above
// 32767, the top of a signed 16-bit axis, is cut to it. So -1 gives the fallback and 40000 gives
// 32767.
int clamp_deadzone(int v, int fallback) { return v < 0 ? fallback : v > 32767 ? 32767 : v; }

// Calls the host only on a change, so the sampler can ask for the same state every frame.
void crosshair(bool on) {
    if (s_sample.crosshair_on == on) return;
    psx_host_show_crosshair(on);
    s_sample.crosshair_on = on;
}

void sample_mouse_seats() {
    // Capture is brought in line with the current wish before the motion is read, so the test
    // below sees this frame's state.
    mouse_set_relative(mouse_capture_requested());
    float dx = 0, dy = 0;
    const uint32_t mask = psx_host_relative_mouse(&dx, &dy);
    int mx = 0, my = 0;
    // Both are needed: the host may refuse to leave relative mode, and then the flag stays on
    // although capture is no longer wanted. The motion is dropped in that case.
    const bool live = g_port_sampling.mouse_captured && mouse_capture_requested();
    if (live) {
        const double fx = dx * g_session_options.mouse_sensitivity + g_port_sampling.mouse_frac[0];
        const double fy = dy * g_session_options.mouse_sensitivity + g_port_sampling.mouse_frac[1];
        // The console takes whole counts, so the fraction is carried over. With a sensitivity of
        // 0.5, a motion of 3 gives 1.5: 1 is sent and 0.5 kept, and the next 3 gives 2.0, sent
        // whole. Truncating toward zero treats both directions alike: -1.5 sends -1 and keeps
        // -0.5.
        mx = int(std::trunc(fx));
        my = int(std::trunc(fy));
        g_port_sampling.mouse_frac[0] = fx - mx;
        g_port_sampling.mouse_frac[1] = fy - my;
    } else {
        // Forgetting the fraction keeps motion from before a release out of the next capture.
        g_port_sampling.mouse_frac[0] = g_port_sampling.mouse_frac[1] = 0.0;
    }
    for (int p = 0; p < 2; ++p) {
        if (!seat_is(p, PSX_SEAT_MOUSE)) continue;
        if (g_port_sampling.mouse_captured) {
            sio_mouse_add_motion(p, mx, my);
            // Bits 0 and 2 of the host mask are the two buttons passed on; bit 1, the middle one,
            // is dropped.
            sio_set_mouse_buttons(p, int(mask & 1u), int((mask >> 2) & 1u));
        } else {
            sio_mouse_clear_input(p);
        }
    }
}

// One pointer and one set of gun keys serve both seats: position and buttons are worked out once
// and given to each seat that holds a GunCon. Without a window size nothing is written, so the
// ports keep their last gun state.
void sample_guncon_seats() {
    int w = 0, h = 0;
    if (!psx_host_window_size(&w, &h)) return;
    const bool mouse_seat = seat_is(0, PSX_SEAT_MOUSE) || seat_is(1, PSX_SEAT_MOUSE);
    // The starting values are a gun that sees no light: no button pressed and the off-screen
    // position (1, 10). The branch without focus leaves them as they are.
    uint16_t buttons = 0xFFFF, x = 1, y = 10;
    // A self-check window records no light gun: the gun reads no light then.
    if (!psx_host_input_focused() || (g_port_sampling.mouse_captured && mouse_seat) || psx_selfcheck_input_locked()) {
        crosshair(false);
    } else {
        crosshair(true);
        float px = 0, py = 0;
        // Only the pointer position is wanted; the buttons come from the key bindings below, so
        // the returned value is not used.
        psx_host_mouse_buttons(&px, &py);
        const uint8_t* keys = psx_host_keyboard_state();
        const bool trigger = psx_keybinds_guncon_held(keys, PSX_GUNCON_TRIGGER);
        const bool a = psx_keybinds_guncon_held(keys, PSX_GUNCON_A);
        const bool b = psx_keybinds_guncon_held(keys, PSX_GUNCON_B);
        const bool no_light = psx_keybinds_guncon_held(keys, PSX_GUNCON_NO_LIGHT);
        const bool offscreen = psx_keybinds_guncon_held(keys, PSX_GUNCON_OFFSCREEN_SHOT);
        // The off-screen shot is a trigger pull and a no-light reading in the same frame: it
        // clears the trigger bit here and is passed as no_light to guncon_position below.
        if (trigger || offscreen) buttons &= ~0x2000;
        if (a) buttons &= ~0x0008;
        if (b) buttons &= ~0x4000;
        GunconView v{w, h, 0, 0, px, py, 0, 0, 0, 0, psx_video_timing_is_pal() != 0};
        ws_shown_aspect(&v.aspect_num, &v.aspect_den);  // the picture's bars move with it
        uint32_t y1 = 0, y2 = 0;
        gpu_get_crtc_debug(&v.h_start, &v.h_end, &y1, &y2, nullptr, nullptr);
        v.first_line = int32_t(y1);
        v.last_line = int32_t(y2);
        guncon_position(v, no_light || offscreen, &x, &y);
    }
    for (int p = 0; p < 2; ++p)
        if (seat_is(p, PSX_SEAT_GUNCON)) sio_set_guncon_state(p, buttons, x, y);
}

// Start on the seat's own host device: its open gamepad's Start button, or
// the Start key of the player's keyboard word while the window has focus.
bool host_start_held(int seat) {
    // Reports the physical Start key or button for the diagnostics in sample_pad_into_sio; it does
    // not feed the pads. A gamepad seat with no open pad, a negative keyboard word and any other
    // device count as not held.
    if (g_headless) return false;
    const PlayerInput& s = g_seats.players[seat];
    if (s.device == PSX_SEAT_GAMEPAD) return s.gamepad && psx_host_gamepad_button(s.gamepad, 6);  // Start
    if (s.device != PSX_SEAT_KEYBOARD) return false;
    const int w = pad_from_keyboard(seat + 1);
    return w >= 0 && (w & kStartBit) == 0;
}

}  // namespace

// A self-check window records the ports as they are; no swap moves them then.
bool port_swap_effective(void) {
    // The swap also stands aside in a netplay match and while a plug-in supplies a controller on
    // either port. The player's own choice stays in ports_swapped and applies again once none of
    // these hold.
    return g_port_sampling.ports_swapped && !psx_selfcheck_input_locked() && !psx_netplay_match_running() &&
           !mod_controller_source_present(0) && !mod_controller_source_present(1);
}

// Reads the pads back from SIO rather than from the seats, so it has to run after the frame's
// sampling to see the overrides and held words too.
void selfcheck_sample_ports(void) {
    if (!psx_selfcheck_enabled()) return;
    for (int p = 0; p < 2; ++p) {
        PsxNetPad pad = kEmptyNetPad;
        pad.buttons = uint16_t(sio_get_pad_buttons_slot(p));
        uint8_t s[4];
        sio_get_pad_sticks(p, s);
        pad.lx = s[0];
        pad.ly = s[1];
        pad.rx = s[2];
        pad.ry = s[3];
        const int analog = sio_get_pad_analog(p);
        // A type outside 0 to 3, such as a negative answer, is recorded as 0.
        pad.type = uint8_t(analog >= 0 && analog <= 3 ? analog : 0);
        pad.valid = 1;
        const bool mashed = p == 0 && psx_selfcheck_mash_override(&pad.buttons);
        // Recorded and replayed frames reach the pads through the one path.
        if (mashed || psx_selfcheck_input_locked()) psx_pad_apply_to_sio(p, &pad);
        // Noted after the mash override has had its chance to change the buttons, so the recording
        // holds the word that was applied to the port.
        psx_selfcheck_note_pad(p, pad.buttons, pad.lx, pad.ly, pad.rx, pad.ry, pad.type);
    }
}

// The ports a plug-in's source or transform takes part in: its pad is the
// port's whole state, typed by the pipeline rather than the title's mode.
bool sample_pad_ext_ports(void) {
    if (!mod_pad_ext_registered()) return false;
    // Starts the controller sources' frame before any port is resolved from them.
    mod_controller_source_begin_frame();
    // Two ports when a source sits on the second one or a seat holds a mouse; otherwise the
    // offline pad count, kept within 1 and 2.
    const int n = mod_controller_source_present(1) || seat_is(0, PSX_SEAT_MOUSE) || seat_is(1, PSX_SEAT_MOUSE) ? 2
                  : g_startup.offline_pad_count < 1                                                            ? 1
                  : g_startup.offline_pad_count > 2                                                            ? 2
                                                    : g_startup.offline_pad_count;
    for (int p = 0; p < n; ++p) {
        PsxNetPad pad;
        if (!pad_ext_resolve(&kRuntimePadExtHooks, p, &pad)) continue;
        // A port the plug-in does not take part in still follows the title's own pad mode when
        // that is live.
        const bool plugin = mod_controller_source_present(p) || mod_pad_transform_initial_type(p) >= 0;
        if (live_pad_mode(p) && !plugin) psx_pad_update_input(p, &pad);
        else psx_pad_apply_to_sio(p, &pad);
    }
    // True even when no port resolved: the pipeline had the frame, and the caller must not sample
    // the pads a second time.
    return true;
}

void sample_pad_into_sio(int o) {
    // Set before any branch, so override frames and blocked frames get the current swap as well.
    sio_set_pads_swapped(port_swap_effective());
    // An override replaces the whole sampling of the seats: the second pad, the mouse and the
    // light gun are not read in such a frame.
    if (o >= 0) {
        apply_input_override_to_sio(o);
        return;
    }
    // A plug-in's controller source or pad transform: the ports go through
    // the pad-extension pipeline, which holds the input guard itself.
    const bool ext = !psx_host_ui_capture_active() && sample_pad_ext_ports();
    // Right after a pause loop or a state load the keys that closed it stay
    // away from the game, as do the keys a host menu takes.
    if (!ext && (savestate_input_guard_active() || psx_host_ui_capture_active())) {
        // Both ports are written as released rather than left alone, otherwise a button held when
        // the menu opened would stay pressed in the game.
        sio_set_pad_state_slot(0, 0xFFFF);
        sio_set_pad_state_slot(1, 0xFFFF);
        return;
    }
    const bool mouse = seat_is(0, PSX_SEAT_MOUSE) || seat_is(1, PSX_SEAT_MOUSE);
    const int n = mouse                             ? 2
                  : g_startup.offline_pad_count < 1 ? 1
                  : g_startup.offline_pad_count > 2 ? 2
                                                    : g_startup.offline_pad_count;
    // Runs zero times when the pipeline handled the pads, yet the mouse and light gun seats below
    // are still sampled.
    for (int p = 0; p < (ext ? 0 : n); ++p) {
        PsxNetPad pad;
        if (!capture_pad_slot_view(p, &pad, 0, 0)) continue;
        if (live_pad_mode(p)) psx_pad_update_input(p, &pad);
        else psx_pad_apply_to_sio(p, &pad);
        if (p == 0 && psx_netplay_match_running())
            psx_netplay_pad_trace_dev(p, 0, host_start_held(0) ? 1 : 0, pad.buttons);
        if (p == 0 && psx_start_bisect_enabled()) {
            const int start = (pad.buttons & kStartBit) == 0;
            // Read back after the write above, so the log can show at which stage a Start press
            // was lost: host device, sampled pad or SIO.
            const int sio = (sio_get_pad_buttons_slot(0) & kStartBit) == 0;
            psx_start_bisect_log("offline", 0, host_start_held(0) ? 1 : 0, start, start, sio, 1, 0, 0);
        }
    }
    if (g_headless) return;
    if (mouse) sample_mouse_seats();
    if (seat_is(0, PSX_SEAT_GUNCON) || seat_is(1, PSX_SEAT_GUNCON)) sample_guncon_seats();
}

// Asked anew each frame by sample_mouse_seats, so losing focus, opening a host menu or starting a
// match releases the pointer at the next sample, and it is taken again when the cause has gone.
bool mouse_capture_requested(void) {
    // Nor a mouse: its motion would reach frames the self-check replays.
    if (g_headless || !g_session_options.mouse_capture_wanted || psx_selfcheck_resim_active()) return false;
    if (psx_netplay_match_running()) return false;  // a match plays pads only
    if (!seat_is(0, PSX_SEAT_MOUSE) && !seat_is(1, PSX_SEAT_MOUSE)) return false;
    if (psx_host_ui_capture_active()) return false;  // the menu has the pointer
    return psx_host_input_focused();
}

void mouse_set_relative(bool on) {
    if (on == g_port_sampling.mouse_captured || !psx_host_input_window()) return;
    // The mouse ports are cleared before the release, so that no motion or held button is left
    // behind in them.
    if (!on)
        for (int p = 0; p < 2; ++p)
            if (seat_is(p, PSX_SEAT_MOUSE)) sio_mouse_clear_input(p);
    // The flag follows the host's answer: after a refused change it still differs from the wish,
    // and the next frame tries again.
    if (psx_host_set_relative_mouse(on)) g_port_sampling.mouse_captured = on;
}

// Fits the picture into the window, takes the pointer as fractions of it, then maps these to a
// horizontal count and a line number. The off-screen pair is written first, so each early return
// reports it.
void guncon_position(const GunconView& v, bool no_light, uint16_t* out_x, uint16_t* out_y) {
    *out_x = 1;
    *out_y = 10;
    int64_t num = v.aspect_num, den = v.aspect_den;
    if (num <= 0 || den <= 0) num = 4, den = 3;
    const int64_t W = v.window_w, H = v.window_h;
    int64_t left = 0, top = 0, width = W, height = H;
    // Example at 4:3: a 1280x720 window would need 960 lines for its full width, so the height
    // rules instead, giving a picture 960 wide with a bar of 160 on the left. The 64-bit products
    // cannot overflow for window sizes in int range.
    const int64_t h = W * den / num;
    if (H >= h) {
        height = h;
        top = (H - h) >> 1;
    } else {
        width = H * num / den;
        left = (W - width) / 2;
    }
    if (width <= 0 || height <= 0 || no_light) return;
    const double u = (v.pointer_x - double(left)) / double(width);
    const double t = (v.pointer_y - double(top)) / double(height);
    // Written as a negated "inside" test so that a NaN coordinate also counts as outside.
    if (!(u >= 0.0 && u <= 1.0 && t >= 0.0 && t <= 1.0)) return;
    double start = v.h_start, end = v.h_end;
    // An empty or reversed horizontal span falls back to one of 2560 clocks, so the mapping has a
    // usable width.
    if (v.h_start >= v.h_end) start = v.pal ? 624 : 600, end = v.pal ? 3184 : 3160;
    const double c = v.pal ? 53.203425 : 53.693175;
    // With the default non-PAL span, the middle of the picture is clock 1880: 1880 * 8 / 53.693175
    // rounds to 280, and less 11 gives 269. The left edge gives 78 and the right edge 460.
    long x = std::lround((start + u * (end - start)) * 8.0 / c) - 11;
    // The floor of 2 keeps an aimed position apart from the off-screen X of 1.
    x = x < 2 ? 2 : x > 65535 ? 65535 : x;
    const int32_t lo = v.pal ? 20 : 16, hi = v.pal ? 308 : 256;
    const int32_t cf = v.first_line < lo ? lo : (v.first_line < hi ? v.first_line : hi);
    const int32_t cl = v.last_line < lo ? lo : (v.last_line < hi ? v.last_line : hi);
    int32_t line_top, lines;
    // A span that is empty, or lies wholly outside the limits above, is replaced by the standard's
    // full height.
    if (v.first_line >= v.last_line || cl <= cf) {
        line_top = v.pal ? 20 : 16;
        lines = v.pal ? 288 : 240;
    } else {
        lines = cl - cf;
        line_top = v.first_line;
    }
    const int32_t row = int32_t(std::trunc(double(lines) * t));
    *out_x = uint16_t(x);
    *out_y = uint16_t(line_top + (row < lines - 1 ? row : lines - 1));
}

// Builds a complete port 1 pad from one button word. In analog mode the d-pad bits also push the
// left stick to its ends, so titles that read only the stick respond too.
void apply_input_override_to_sio(int w) {
    const uint16_t word = uint16_t(w);
    sio_set_pad_state_slot(0, word);
    const bool live = live_pad_mode(0);
    const PlayerInput& p1 = g_seats.players[0];
    bool analog;
    // In live mode the console side's current pad state decides, since the title may have switched
    // it; otherwise the seat's settings do.
    if (live) analog = sio_get_pad_analog(0) == 1 || sio_get_pad_config_mode(0);
    else if (p1.device == PSX_SEAT_NONE && dev_any_input_enabled()) analog = true;
    else analog = p1.pad_mode == 1;
    uint8_t x = 0x80, y = 0x80;
    if (analog) {
        // Opposite directions do not cancel: right wins over left, and down over up.
        x = !(word & PSX_PAD_RIGHT) ? 0xFF : !(word & PSX_PAD_LEFT) ? 0x00 : 0x80;
        y = !(word & PSX_PAD_DOWN) ? 0xFF : !(word & PSX_PAD_UP) ? 0x00 : 0x80;
    }
    // A debug client's sticks stand over the d-pad's.
    uint8_t axes[4] = {x, y, 0x80, 0x80};
    debug_server_get_axis_override(axes);
    sio_set_pad_sticks(0, axes[0], axes[1], axes[2], axes[3]);
    // A NeGcon's analog I, II and L from the word, I and II otherwise from
    // the client's triggers (right and left), as a gamepad's triggers give them.
    uint8_t lt = 0, rt = 0;
    debug_server_get_trigger_override(&lt, &rt);
    sio_set_pad_negcon(0, !(word & PSX_PAD_CROSS) ? 255 : rt, !(word & PSX_PAD_SQUARE) ? 255 : lt,
                       !(word & PSX_PAD_L1) ? 255 : 0);
    const int type = p1.wheel ? 2 : analog ? 1 : 0;
    // A debug client's pad type and plug state stand over the player's.
    const int forced = debug_server_get_pad_type_override();
    // In live mode the type is left to the title unless the client forces one.
    if (forced >= 0) sio_request_pad_type(0, forced);
    else if (!live) sio_request_pad_type(0, type);
    const int plugged = debug_server_get_pad_connected_override(0);
    if (plugged >= 0) sio_set_pad_connected(0, plugged);
}

// The word is -1 when no override is active. The first such frame after a driven one releases the
// buttons, and later ones leave the port alone for the seats; the plug state is not put back.
void apply_input_override_port2(int w) {
    if (w >= 0) {
        s_sample.port2_driven = true;
        // Only an explicit 0 unplugs; a negative answer means no opinion and lets the word connect
        // the pad.
        if (debug_server_get_pad_connected_override(1) == 0) {
            sio_set_pad_connected(1, 0);
            return;
        }
        // A newly plugged pad starts as digital with centred sticks, and its buttons follow below.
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

// Holds fixed button words on the ports. "FFF7" clears bit 0x0008 and so holds Start on port 1,
// leaving port 2 alone; a second word also plugs port 2 in.
void env_pad_hold_apply(void) {
    if (!s_sample.hold_parsed) {
        s_sample.hold_parsed = true;
        unsigned a = 0xFFFF, b = 0xFFFF;
        const char* v = psx_host_option("PSX_HOLD_PADS");
        const int got = v ? std::sscanf(v, "%x,%x", &a, &b) : 0;
        // sscanf answers with a negative EOF for an empty text, which counts as no words.
        s_sample.hold_count = got < 0 ? 0 : got;
        s_sample.hold_words[0] = uint16_t(a);
        s_sample.hold_words[1] = uint16_t(b);
        if (s_sample.hold_count > 0) std::printf("psxmorvek: PSX_HOLD_PADS %d port(s)\n", s_sample.hold_count);
    }
    if (s_sample.hold_count == 0) return;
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

// The hold runs last so that its words stand over both the seats and the overrides.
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
    g_seats.deadzone = global_deadzone < 0 ? 3277 : clamp_deadzone(global_deadzone, 3277);
    // A seat without its own dead zone takes the global one, so that has to be settled first.
    for (int s = 0; s < 2; ++s) g_seats.players[s].deadzone = clamp_deadzone(deadzones[s], g_seats.deadzone);
    // From here the global value is seat 0's. With a global of 4000 and seats of 6000 and -1, seat
    // 1 gets 4000 and the global ends as 6000; done before the loop, this would have given seat 1
    // 6000.
    g_seats.deadzone = g_seats.players[0].deadzone;
    psx_input_haptics();
    // Comes last because the upkeep works from the seat devices set above.
    refresh_player_devices();
}
