// The capture handler: while a binding waits, the next key, mouse button or
// pad press is stored through the binding stores and nothing else sees it.
// Escape cancels, Backspace clears; Map All walks on after each binding.
#include <bit>
#include <cstring>

#include "launcher_binds.h"
#include "launcher_capture.h"
#include "launcher_hotkeys.h"
#include "psx_host_input.h"

namespace {

constexpr int kScanEscape = 41, kScanBackspace = 42;
constexpr int kPadSelect = 4, kPadDpadUp = 11, kPadDpadRight = 14;
// A push must reach this far in either direction to count, so a stick that rests slightly off
// centre binds nothing.
constexpr int kAxisTaken = 20000;

bool psx(const LauncherModel* m) { return m->system && m->system->id && !std::strcmp(m->system->id, "psx"); }

// The clamp to 0..7 keeps the value fit as an index into players; the binding stores are given it
// plus one, so 1 to 8.
int player_of(const LauncherModel* m) {
    return (m->config_player < 0 ? 0 : m->config_player > 7 ? 7 : m->config_player);
}

bool modifier_key(int scancode) { return scancode >= 224 && scancode <= 231; }

// A binding stored: Map All moves on, any other capture ends.
void stored(LauncherModel* m) {
    if (m->capture.map_all_active) launcher_model_map_all_advance(m);
    else launcher_model_cancel_capture(m);
}

// The order of the tests decides the store: assist first, then a held record, then slots, then one
// key a button. Backspace passes code 0 through the same routes to clear.
void store_key(LauncherModel* m, int32_t code) {
    const LauncherCaptureState& c = m->capture;
    if (c.assist) {
        if (c.button >= 0 && c.button < LAUNCHER_MAX_ASSIST) m->settings.assist_keys[c.button] = code;
        launcher_binds_set_assist_key(m, c.button, code);
    } else if (launcher_model_bindings_held(m)) {
        launcher_model_set_captured_key(m, code);  // the game's own record, one key a button
    } else if (psx(m) || (m->system && m->system->key_slots > 1)) {
        launcher_binds_set_button_slot(m, player_of(m) + 1, c.button, c.slot, code);
    } else {
        launcher_binds_set_button(m, player_of(m) + 1, c.button, code);  // one key a button
    }
}

// listen is the pad's instance plus one, hence the subtraction, and must not be 0. Without an
// at_rest callback the wait is not ended here.
void end_rest_wait(LauncherModel* m, uint32_t listen, const LauncherCapturePads& pads) {
    if (pads.at_rest && pads.at_rest(listen - 1)) m->capture.map_all_wait_rest = 0;
}

bool key_down(LauncherModel* m, const PsxHostEvent& ev) {
    LauncherCaptureState& c = m->capture;
    if (ev.scancode == kScanEscape) {
        // Read before the cancel calls, so escaped tells whether a button capture was waiting when
        // the key came; a hotkey or camera capture leaves it false.
        const bool button_capture = c.active;
        launcher_model_cancel_capture(m);
        c.escaped = button_capture;
        launcher_model_cancel_hk_capture(m);
        launcher_model_cancel_camera_capture(m);
        return true;
    }
    // Repeats are excluded so that a held Backspace doesn't clear one Map All row after another.
    if (ev.scancode == kScanBackspace && !ev.repeat) {
        if (c.camera_active) {
            launcher_binds_set_camera(m, c.camera_index, 0);
            launcher_model_cancel_camera_capture(m);
            return true;
        }
        if (c.hotkey_active) {
            launcher_binds_set_hotkey(m, c.hotkey_index, 0, 0);
            launcher_model_cancel_hk_capture(m);
            return true;
        }
        if (!c.pad) store_key(m, 0);
        else if (c.assist) launcher_model_set_captured_pad(m, 0);
        else launcher_binds_set_pad_button_slot(m, player_of(m) + 1, c.button, c.slot, 0, 0, 0);
        stored(m);
        return true;
    }
    if (c.camera_active) {
        launcher_binds_set_camera(m, c.camera_index, ev.scancode);
        launcher_model_cancel_camera_capture(m);
        return true;
    }
    if (c.hotkey_active) {
        if (modifier_key(ev.scancode)) return true;  // Shift, Ctrl, Alt, GUI wait for their key
        launcher_binds_set_hotkey(m, c.hotkey_index, ev.key, ev.mods);
        launcher_model_cancel_hk_capture(m);
        return true;
    }
    if (c.pad) return true;
    // Without this a key held a moment too long would also fill the rows that follow.
    if (c.map_all_active && ev.repeat) return true;
    store_key(m, ev.scancode);
    stored(m);
    return true;
}

// Returns true on every path, so pad events are used up even when they bind nothing. With no pad
// selected the capture simply keeps waiting.
bool pad_event(LauncherModel* m, const PsxHostEvent& ev, const LauncherCapturePads& pads) {
    LauncherCaptureState& c = m->capture;
    const uint32_t listen = launcher_selected_capture_pad_instance(m, pads);
    if (listen == 0) return true;
    const bool ours = uint32_t(ev.which) + 1 == listen;
    const int player = player_of(m) + 1;
    if (ev.type == PSX_HOST_EVENT_GAMEPAD_BUTTON_UP) {
        if (c.map_all_wait_rest && ours) end_rest_wait(m, listen, pads);
        return true;
    }
    if (!ours) return true;
    // Until the pad is at rest its events bind nothing, including the one that ends the wait.
    // Otherwise one long push could fill several Map All rows.
    if (c.map_all_wait_rest) {
        end_rest_wait(m, listen, pads);
        return true;
    }
    if (ev.type == PSX_HOST_EVENT_GAMEPAD_AXIS_MOTION) {
        const int axis = ev.button, v = ev.axis_value;
        if (axis < 0 || axis > 5 || (v > -kAxisTaken && v < kAxisTaken)) return true;
        const bool stick_target = c.button >= 16 && c.button <= 23;
        // On psx, axes 0 to 3 bind only to targets 16 to 23, while axes 4 and 5 may bind to any
        // target.
        if (axis < 4 && !stick_target && psx(m)) return true;
        // Packs axis and direction into one code: axis 1 gives 102 when negative and 103 when
        // positive.
        if (launcher_model_bindings_held(m)) launcher_model_set_captured_pad(m, 100 + 2 * axis + (v > 0 ? 1 : 0));
        else launcher_binds_set_pad_button_slot(m, player, c.button, c.slot, 2, axis, v < 0 ? -1 : 1);
        stored(m);
        return true;
    }
    const int b = ev.button;
    const bool dpad = b >= kPadDpadUp && b <= kPadDpadRight;
    // The PS1 pad's d-pad rows take their own d-pad button and nothing else does.
    if (psx(m) && (c.button >= 0 && c.button <= 3 ? b != kPadDpadUp + c.button : dpad)) return true;
    // The plus one keeps button 0 apart from code 0, which clears an assist binding.
    if (launcher_model_bindings_held(m)) launcher_model_set_captured_pad(m, b + 1);
    else launcher_binds_set_pad_button_slot(m, player, c.button, c.slot, 1, b, 0);
    stored(m);
    return true;
}

// Doesn't compare ev.which with the selected pad, so any pad can answer. It ends the capture
// directly and not through stored, so Map All isn't advanced from here.
bool assist_pad_event(LauncherModel* m, const PsxHostEvent& ev, const LauncherCapturePads& pads) {
    if (ev.type == PSX_HOST_EVENT_GAMEPAD_AXIS_MOTION) {
        const int axis = ev.button, v = ev.axis_value;
        if (axis < 0 || axis > 5 || (v > -kAxisTaken && v < kAxisTaken)) return true;
        launcher_model_set_captured_pad(m, 100 + 2 * axis + (v > 0 ? 1 : 0));
        launcher_model_cancel_capture(m);
        return true;
    }
    if (ev.type != PSX_HOST_EVENT_GAMEPAD_BUTTON_DOWN || ev.button < 0 || ev.button >= 32) return true;
    // The new button is added by hand, so the mask is right whether or not held already reports
    // it. The limit of 32 above keeps the shift in range.
    const uint32_t mask = (pads.held ? pads.held(uint32_t(ev.which)) : 0u) | (1u << ev.button);
    int32_t code;
    if (std::popcount(mask) >= 2) {
        // A chord is stored as its mask plus 1000: buttons 4 and 0 together make 17, so 1017.
        code = 1000 + int32_t(mask);
    } else {
        // Select alone is kept for chords, except on the binding that takes a mask.
        if (ev.button == kPadSelect && m->capture.button != m->assist_mask_binding) return true;
        code = launcher_model_assist_pad_button_capture_binding(m, m->capture.button, ev.button);
    }
    launcher_model_set_captured_pad(m, code);
    launcher_model_cancel_capture(m);
    return true;
}

}  // namespace

// Returns the instance plus one, which leaves 0 to mean none. An explicit instance wins; otherwise
// the first listed pad with the player's GUID is taken, so of two pads sharing a GUID the earlier
// one is heard.
uint32_t launcher_selected_capture_pad_instance(const LauncherModel* model, const LauncherCapturePads& pads) {
    if (!model) return 0;
    const LauncherPlayer& p = model->players[player_of(model)];
    if (p.source_instance_plus1) return uint32_t(p.source_instance_plus1);
    if (p.source_kind != LAUNCHER_SOURCE_GAMEPAD || !p.source_guid[0]) return 0;
    for (int i = 0; i < pads.count; ++i)
        if (!std::strcmp(pads.pads[i].guid, p.source_guid)) return uint32_t(pads.pads[i].instance) + 1;
    return 0;
}

// False means no capture is waiting and the event is free for others; true means it was used up,
// bound or not.
bool launcher_try_capture(LauncherModel* m, const PsxHostEvent& ev, const LauncherCapturePads& pads) {
    if (!m) return false;
    LauncherCaptureState& c = m->capture;
    if (!c.active && !c.hotkey_active && !c.camera_active) return false;
    // Keys go first for every kind of capture, so Escape and Backspace also work while a pad press
    // is awaited.
    if (ev.type == PSX_HOST_EVENT_KEY_DOWN) return key_down(m, ev);
    // Camera and hotkey captures take keys only.
    if (c.camera_active || !c.active) return true;
    if (!c.pad) {
        if (ev.type != PSX_HOST_EVENT_MOUSE_BUTTON_DOWN || !c.mouse_buttons) return true;
        if (m->info.touch_filter && uint32_t(ev.which) == PSX_HOST_TOUCH_MOUSE_ID) return true;
        if (ev.button < 1 || ev.button > 5) return true;
        // Buttons 1 to 5 become consecutive codes, with button 1 at LAUNCHER_KEY_MOUSE1 itself.
        store_key(m, LAUNCHER_KEY_MOUSE1 - 1 + ev.button);
        stored(m);
        return true;
    }
    const bool pad_kind = ev.type == PSX_HOST_EVENT_GAMEPAD_BUTTON_DOWN ||
                          ev.type == PSX_HOST_EVENT_GAMEPAD_BUTTON_UP || ev.type == PSX_HOST_EVENT_GAMEPAD_AXIS_MOTION;
    if (!pad_kind) return true;
    return c.assist ? assist_pad_event(m, ev, pads) : pad_event(m, ev, pads);
}
