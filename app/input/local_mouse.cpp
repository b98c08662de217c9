// The local mouse policy as the runtime runs it: one policy instance, the
// game window it follows and the frame's host record.
#include "local_mouse.h"

#include <cstdio>

#include "input/keybinds.h"
#include "input/local_mouse_policy.h"
#include "psx_host_input.h"
#include "psx_input_services.h"

namespace {

// The capture op given to the policy; a false result for on makes lmp_control abandon the capture
// attempt.
bool host_capture(void*, bool on) {
    // Without a window turning off succeeds and turning on fails.
    if (!psx_host_input_window()) return !on;
    return psx_host_set_relative_mouse(on) == 1;
}

void host_suppress(void*, int control) {
    if (const uint32_t code = mouse_control_binding_code(control)) psx_keybinds_suppress_control(1, code);
}

void host_notice(void*, const char* text) { host_osd_show(text, 2000); }

// The one shared instance behind every function here. The window pointer is compared and tested
// for null in this code, and host keeps its fields between calls, so each entry point refreshes
// only its own part.
struct LocalMouseState {
    LocalMousePolicy policy;
    LocalMouseHost host;
    SDL_Window* window = nullptr;
    bool started = false;
};
LocalMouseState s_lm;

// Fills in the host ops on first use, so every access has to go through here rather than
// s_lm.policy. started stays set after psx_local_mouse_clear because lmp_clear keeps the ops.
LocalMousePolicy& pol() {
    if (!s_lm.started) {
        s_lm.policy.ops = LocalMouseHostOps{nullptr, host_capture, host_suppress, host_notice};
        s_lm.started = true;
    }
    return s_lm.policy;
}

uint64_t now_ns() { return psx_host_ticks_ns(); }

// Recomputes focus and the hold conflict, then hands the whole record to lmp_update. live and the
// pad fields keep the values last stored by psx_local_mouse_begin and psx_local_mouse_pad.
void glue_update() {
    LocalMousePolicy& m = pol();
    s_lm.host.focused = s_lm.window && psx_host_window_focused_visible();
    s_lm.host.hold_bound = false;
    const uint32_t code = mouse_control_binding_code(lmp_hold_control(m));
    // A code of 0 means the policy has no hold control; the loop then never runs and unbound rows
    // cannot count as a conflict.
    for (int r = 0; code && r < int(PSX_KEYBINDS_ROWS); ++r)
        if (psx_keybinds_get_button(1, r) == code || psx_keybinds_get_button_alt(1, r) == code)
            s_lm.host.hold_bound = true;
    lmp_update(m, now_ns(), s_lm.host);
}

bool glue_control(const PsxHostEvent& ev, int control, bool down) {
    const uint32_t code = mouse_control_binding_code(control);
    // Read before the release below ends the suppression. A click that captured the mouse
    // suppressed code 513; lmp_control returns false for its button-up, and this flag is what
    // still keeps that button-up from the bindings.
    const bool was_suppressed = psx_keybinds_control_suppressed(1, code);
    if (!down) psx_keybinds_release_control(1, code);
    const bool used = lmp_control(pol(), ev.time_ns, now_ns(), control, down, ev.repeat);
    return used || was_suppressed;
}

// Refuses the two highest ids, 0xFFFFFFFE and 0xFFFFFFFF.
bool real_mouse(const PsxHostEvent& ev) { return uint32_t(ev.which) < 0xFFFFFFFEu; }

}  // namespace

void psx_local_mouse_begin(SDL_Window* window, bool live) {
    if (!lmp_installed(pol())) return;
    // A different window ends any capture taken for the old one before the pointer changes.
    if (s_lm.window && s_lm.window != window) lmp_reset(pol());
    s_lm.window = window;
    s_lm.host.live = live;
    glue_update();
    // Picks up a left release that never arrived as an event, for example one that happened
    // outside the event stream.
    lmp_sync_left(pol(), now_ns(), psx_host_global_left_down());
    const int hold = lmp_hold_control(pol());
    bool held = true;
    if (hold == MOUSE_CONTROL_RIGHT) held = (psx_host_mouse_buttons(nullptr, nullptr) & 4u) != 0;
    if (hold == MOUSE_CONTROL_LEFT_ALT) held = psx_host_keyboard_state()[226] != 0;
    // Polls the hold control for the same reason. Time 0 is normally older than the age limit, so
    // lmp_control uses last_update, which glue_update has just set.
    if (hold != MOUSE_CONTROL_NONE && !held) lmp_control(pol(), 0, now_ns(), hold, false, false);
}

bool psx_local_mouse_event(const PsxHostEvent* e) {
    if (!e) return false;
    const PsxHostEvent& ev = *e;
    const bool button = ev.type == PSX_HOST_EVENT_MOUSE_BUTTON_DOWN || ev.type == PSX_HOST_EVENT_MOUSE_BUTTON_UP;
    const bool key = ev.type == PSX_HOST_EVENT_KEY_DOWN || ev.type == PSX_HOST_EVENT_KEY_UP;
    const bool up = ev.type == PSX_HOST_EVENT_MOUSE_BUTTON_UP || ev.type == PSX_HOST_EVENT_KEY_UP;
    if (!lmp_installed(pol())) {
        // Controls the policy used stay away from the bindings until released.
        uint32_t code = 0;
        // Same numbering as mouse_control_binding_code: button 3 gives 515. Code 0 is left for
        // events that are neither a button from 1 to 5 nor a key.
        if (button && ev.button >= 1 && ev.button <= 5) code = 512u + uint32_t(ev.button);
        if (key) code = uint32_t(ev.scancode);
        if (!code || !psx_keybinds_control_suppressed(1, code)) return false;
        if (up) psx_keybinds_release_control(1, code);
        return true;
    }
    // The policy must see current focus and time before it judges the event; this update may
    // itself end the capture.
    glue_update();
    const uint64_t now = now_ns();
    switch (ev.type) {
        case PSX_HOST_EVENT_WINDOW_HIDDEN:
        case PSX_HOST_EVENT_WINDOW_FOCUS_LOST:
            if (ev.on_game_window) lmp_reset(pol());
            return false;
        case PSX_HOST_EVENT_MOUSE_REMOVED: lmp_reset(pol()); return false;
        case PSX_HOST_EVENT_MOUSE_MOTION:
            if (ev.on_game_window && real_mouse(ev)) lmp_motion(pol(), ev.time_ns, now, ev.dx, ev.dy);
            return false;
        case PSX_HOST_EVENT_MOUSE_WHEEL: return ev.on_game_window && lmp_wheel(pol(), ev.time_ns, now, ev.dx, ev.dy);
        case PSX_HOST_EVENT_MOUSE_BUTTON_DOWN:
        case PSX_HOST_EVENT_MOUSE_BUTTON_UP:
            // A press counts only in the game window, but a release is taken anywhere, so a button
            // let go outside does not stay down in the policy.
            if (!real_mouse(ev) || ev.button < 1 || ev.button > 5 || (!up && !ev.on_game_window)) return false;
            return glue_control(ev, ev.button, !up);
        case PSX_HOST_EVENT_KEY_DOWN:
        case PSX_HOST_EVENT_KEY_UP:
            if (!ev.on_game_window) return false;
            if (ev.scancode == 41) return glue_control(ev, MOUSE_CONTROL_ESCAPE, !up);
            if (ev.scancode == 226) return glue_control(ev, MOUSE_CONTROL_LEFT_ALT, !up);
            return false;
        default: return false;
    }
}

void psx_local_mouse_pad(bool valid, bool analog, uint32_t buttons, uint8_t* rx, uint8_t* ry) {
    if (!lmp_installed(pol())) return;
    s_lm.host.pad_valid = valid;
    s_lm.host.analog = analog;
    s_lm.host.pad_buttons = buttons;
    // Any value off the exact centre counts as busy, with no dead zone. This must be read before
    // lmp_sample, which may overwrite both bytes.
    s_lm.host.right_stick_busy = *rx != 128 || *ry != 128;
    // Buttons are active low: 0xFFFF has Start up, 0xFFF7 has it held.
    s_lm.host.start_held = (buttons & 0x0008u) == 0;
    glue_update();
    lmp_sample(pol(), now_ns(), rx, ry);
}

void psx_local_mouse_reset(void) {
    lmp_reset(pol());
    // Capture stays disallowed until psx_local_mouse_pad reports a fit pad again.
    s_lm.host.pad_valid = s_lm.host.analog = false;
}

void psx_local_mouse_clear(void) {
    lmp_clear(pol());
    s_lm.host = LocalMouseHost{};
    s_lm.window = nullptr;
}

bool psx_local_mouse_installed(void) { return lmp_installed(pol()); }

int psx_mod_set_local_mouse_policy(const PSXModMousePolicy* p) {
    if (lmp_install(pol(), p)) return 1;
    std::fprintf(stderr,
                 "psxmorvek: local mouse policy rejected (null/invalid, struct_size %u expected %u, or one is already "
                 "registered)\n",
                 p ? unsigned(p->struct_size) : 0u, 32u);
    return 0;
}

int psx_mod_set_local_mouse_persistent_capture(int on) {
    // Takes exactly 0 or 1, and only after a policy is installed. The setter releases a running
    // capture even when the value does not change.
    if ((on != 0 && on != 1) || !lmp_installed(pol())) return 0;
    lmp_set_persistent(pol(), on == 1);
    return 1;
}

int psx_mod_set_local_mouse_capture_across_transitions(int on) {
    if ((on != 0 && on != 1) || !lmp_installed(pol())) return 0;
    lmp_set_across(pol(), on == 1);
    return 1;
}
