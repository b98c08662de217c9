// The local mouse policy's glue: one policy, the game window it follows, the
// host's view of the frame and the controls the policy kept for itself.
#include <bitset>
#include <cstdio>

#include "local_mouse_policy.h"
#include "psx_host_input.h"
#include "psx_host_osd.h"
#include "psx_mod_pad.h"

namespace {

using psx::LocalMouseHost;
using psx::LocalMousePolicy;
using psx::MouseControl;

// Valid codes run 0 to 517, so 518 is also the first value that names no control;
// psx_local_mouse_event starts from it to mean "no code".
constexpr uint32_t kCodes = 518;  // scancodes below 512, mouse buttons 513-517
// A bit set on a press stays until the matching release reads and clears it. Neither
// psx_local_mouse_reset nor psx_local_mouse_clear empties the set itself, so a release that comes
// after the policy is gone can still be withheld.
std::bitset<kCodes> s_suppressed;
SDL_Window* s_window = nullptr;
// Kept between calls and filled in pieces: psx_local_mouse_begin writes live, psx_local_mouse_pad
// the pad fields, refresh_host the rest. An input event between two pad polls therefore sees the
// last poll's values.
LocalMouseHost s_host;
bool (*s_hold_bound)(uint32_t) = nullptr;

bool capture(void*, bool on) { return psx_host_set_relative_mouse_on(s_window, on) == 1; }
void suppress(void*, MouseControl c) {
    // Code 0 counts as no control. The upper bound matters because bitset::set throws on an index
    // outside the set.
    const uint32_t code = psx::mouse_control_code(c);
    if (code && code < kCodes) s_suppressed.set(code);
}
void notice(void*, const char* text) { host_osd_push(text, 2000); }

// Built on first use. The context pointer is null, as the callbacks work on this file's statics
// and ignore it.
LocalMousePolicy& policy() {
    static LocalMousePolicy p(psx::LocalMouseCallbacks{nullptr, capture, suppress, notice});
    return p;
}

void refresh_host(LocalMousePolicy& p) {
    s_host.focused = psx_host_window_focused(s_window);
    const uint32_t code = psx::mouse_control_code(p.hold_control());
    // False when the policy has no hold control, when no lookup is registered, or when the lookup
    // denies the code.
    s_host.hold_bound = code && s_hold_bound && s_hold_bound(code);
}

// The callers run this before they hand over a control, motion or pad sample, so the policy judges
// that input against the current focus and time.
void step(LocalMousePolicy& p, uint64_t now) {
    refresh_host(p);
    p.update(now, s_host);
}

// The range test comes first because bitset::test throws past the end; 518 simply answers false.
bool suppressed_code(uint32_t code) { return code < kCodes && s_suppressed.test(code); }

// The policy's answer, or the suppression of the control it used: so the
// release of a capturing click or of Escape is kept from the bindings too.
bool control_step(LocalMousePolicy& p, uint64_t ts, uint64_t now, MouseControl c, bool down, bool repeat) {
    const uint32_t code = psx::mouse_control_code(c);
    // Read before the bit is cleared, or a release would forget that its press was withheld. The
    // clearing in turn precedes p.control, so a suppression the policy asks for during that call
    // survives.
    const bool was = suppressed_code(code);
    if (!down && code < kCodes) s_suppressed.reset(code);
    return p.control(ts, now, c, down, repeat) || was;
}

}  // namespace

int psx_mod_set_local_mouse_policy(const PSXModMousePolicy* policy_in) {
    if (!policy().install(policy_in)) {
        std::fprintf(stderr,
                     "psxmorvek: local mouse policy rejected (null/invalid, struct_size %u expected %u, or one is "
                     "already registered)\n",
                     policy_in ? policy_in->struct_size : 0u, unsigned(sizeof(PSXModMousePolicy)));
        return 0;
    }
    return 1;
}

int psx_mod_set_local_mouse_persistent_capture(int on) {
    // Values other than 0 and 1 are refused, as is any call before a policy is installed; nothing
    // changes then.
    if ((on != 0 && on != 1) || !policy().installed()) return 0;
    policy().persistent_capture(on == 1);
    return 1;
}

int psx_mod_set_local_mouse_capture_across_transitions(int on) {
    if ((on != 0 && on != 1) || !policy().installed()) return 0;
    policy().capture_across_transitions(on == 1);
    return 1;
}

void mod_set_local_mouse_hold_bound(bool (*hold_bound)(uint32_t)) { s_hold_bound = hold_bound; }
bool psx_local_mouse_suppressed(uint32_t code) { return suppressed_code(code); }
bool psx_local_mouse_installed() { return policy().installed(); }

void psx_local_mouse_begin(bool live) {
    LocalMousePolicy& p = policy();
    if (!p.installed()) return;
    SDL_Window* w = psx_host_game_window();
    // Reset while s_window still names the old window, so a capture call made by the policy during
    // the reset reaches that window and not the new one.
    if (s_window && s_window != w) p.reset();
    s_window = w;
    s_host.live = live;
    const uint64_t now = psx_host_ticks_ns();
    step(p, now);
    p.sync_left(now, psx_host_global_left_down());
    const MouseControl hold = p.hold_control();
    // Stays true for a hold control other than Right and LeftAlt, so no release is made up for one
    // that isn't polled here.
    bool held = true;
    if (hold == MouseControl::Right) held = (psx_host_mouse_buttons(nullptr, nullptr) & 4u) != 0;
    else if (hold == MouseControl::LeftAlt) held = psx_host_keyboard_state()[226] != 0;
    // Polled state stands in for a release event that never arrived. It goes straight to the
    // policy, not through control_step, so the suppression bit still waits for the real release.
    if (!held) p.control(0, now, hold, false, false);
}

bool psx_local_mouse_event(const PsxHostEvent& ev) {
    LocalMousePolicy& p = policy();
    const bool mouse_button = ev.type == PSX_HOST_EVENT_MOUSE_BUTTON_DOWN || ev.type == PSX_HOST_EVENT_MOUSE_BUTTON_UP;
    const bool key = ev.type == PSX_HOST_EVENT_KEY_DOWN || ev.type == PSX_HOST_EVENT_KEY_UP;
    const bool up = ev.type == PSX_HOST_EVENT_MOUSE_BUTTON_UP || ev.type == PSX_HOST_EVENT_KEY_UP;
    // Without a policy, suppressions left from earlier are still honoured: repeats of a withheld
    // key stay withheld, and its release is withheld once and clears the bit.
    if (!p.installed()) {
        uint32_t code = kCodes;
        if (mouse_button && ev.button >= 1 && ev.button <= 5) code = 512u + uint32_t(ev.button);
        else if (key && ev.scancode >= 0) code = uint32_t(ev.scancode);
        const bool was = suppressed_code(code);
        if (was && up) s_suppressed.reset(code);
        return was;
    }
    const uint64_t now = psx_host_ticks_ns();
    step(p, now);
    const bool mine = ev.on_game_window && s_window;
    // The ids 0xFFFFFFFE and 0xFFFFFFFF are shut out, so motion and buttons carrying them never
    // reach the policy.
    const bool real_mouse = uint32_t(ev.which) < 0xFFFFFFFEu;
    switch (ev.type) {
        case PSX_HOST_EVENT_WINDOW_HIDDEN:
        case PSX_HOST_EVENT_WINDOW_FOCUS_LOST:
            if (mine) p.reset();
            return false;
        case PSX_HOST_EVENT_MOUSE_REMOVED: p.reset(); return false;
        case PSX_HOST_EVENT_MOUSE_MOTION:
            if (mine && real_mouse) p.motion(ev.time_ns, now, ev.dx, ev.dy);
            return false;
        case PSX_HOST_EVENT_MOUSE_WHEEL: return mine && p.wheel(ev.time_ns, now, ev.dx, ev.dy);
        case PSX_HOST_EVENT_MOUSE_BUTTON_DOWN:
        case PSX_HOST_EVENT_MOUSE_BUTTON_UP:
            // A press must happen on the game window, but a release is taken from anywhere: a
            // button pressed inside and let go outside would otherwise stay down for the policy.
            if (!real_mouse || ev.button < 1 || ev.button > 5 || (!mine && !up)) return false;
            return control_step(p, ev.time_ns, now, MouseControl(ev.button), !up, false);
        case PSX_HOST_EVENT_KEY_DOWN:
        case PSX_HOST_EVENT_KEY_UP:
            if (!mine || (ev.scancode != 41 && ev.scancode != 226)) return false;
            return control_step(p, ev.time_ns, now, ev.scancode == 41 ? MouseControl::Escape : MouseControl::LeftAlt,
                                !up, ev.repeat);
        default: return false;
    }
}

void psx_local_mouse_pad(bool valid, bool analog, uint16_t buttons, uint8_t* rx, uint8_t* ry) {
    LocalMousePolicy& p = policy();
    if (!p.installed()) return;
    s_host.pad_valid = valid;
    s_host.analog = analog;
    s_host.pad_buttons = buttons;
    // Must be read before p.sample, which gets the same pointers. Only an exact 128 on both axes
    // counts as idle: 128 and 129 is busy.
    s_host.right_stick_busy = *rx != 128 || *ry != 128;
    // Pad bits are active low: 0xFFF7 has bit 3 clear and means held, 0xFFFF means nothing is
    // pressed.
    s_host.start_held = (buttons & 0x0008u) == 0;
    const uint64_t now = psx_host_ticks_ns();
    step(p, now);
    p.sample(now, rx, ry);
}

void psx_local_mouse_reset() {
    policy().reset();
    // Marks the last pad poll as stale until psx_local_mouse_pad runs again; the window and the
    // live flag stay.
    s_host.pad_valid = s_host.analog = false;
}

void psx_local_mouse_clear() {
    // Cleared before s_window is dropped, so a capture call made by the policy here still has its
    // window.
    policy().clear();
    s_host = LocalMouseHost{};
    s_window = nullptr;
}

ModLocalMouseStatus psx_local_mouse_status() {
    LocalMousePolicy& p = policy();
    return {p.installed(), p.captured(), p.suspended(), p.hold_active(), p.events_sent()};
}
