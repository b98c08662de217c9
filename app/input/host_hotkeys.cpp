/*
 * Turns player 1's pad, the fast-forward key and the rewind view's keys into actions: fast
 * forward, rewind, the save-state menu and the built-in menu. Shortcut codes go through
 * hotkey_code_held, which reads the pad through two callbacks, so a real gamepad and the debug
 * server's injected pad share one decoder. The poll functions keep the last held state in s_hk and
 * act when a press begins, so they rely on being called regularly, once per pass. Settings, the
 * fast-forward latch and the claimed buttons are in g_hotkeys. Claims must be updated before the
 * pads are sampled, or the game could see a button meant for a hotkey.
 */
#include "host_hotkeys.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "input/host_events.h"
#include "input/keybinds.h"
#include "input/pad_mapping.h"
#include "input/player_seats.h"
#include "psx_debug_server.h"
#include "psx_host_dialogs.h"
#include "psx_host_input.h"
#include "psx_host_options.h"
#include "psx_input_services.h"
#include "psx_host_present.h"
#include "psx_overlay_attach.h"
#include "psx_overlay_images.h"
#include "psx_rewind.h"
#include "psx_runtime_menu.h"
#include "psx_session_options.h"
#include "psx_netplay_state.h"

HostHotkeys g_hotkeys;

namespace {

constexpr int kBack = 4;
// Axes 0 to 3 are the sticks and 4 and 5 the triggers, so kSticks is a count while kLeftTrigger,
// with the same value, is an index.
constexpr int kSticks = 4, kLeftTrigger = 4, kRightTrigger = 5;

// What the polls saw last time, kept so that a press acts once and not on every frame it is held.
// In valve_echo_last_held_ms, 0 means no input has been seen yet.
struct HotkeyState {
    bool rewind_was_down;
    bool menu_was_down;
    uint8_t menu_held;  // the menu's pad buttons held at the last read, bit per action
    bool ff_primary_was_down;
    bool ff_toggle_was_down;
    uint64_t valve_echo_last_held_ms;
    bool game_menu_chord_was_down;
    uint8_t game_menu_held;  // the game menu's pad buttons at the last read, bit per action
};
HotkeyState s_hk;

// The range is tested before the shift, because shifting a 32-bit value by 32 or more is
// undefined.
bool shortcut_may_be_direct(int shortcut) {
    if (shortcut < 0 || shortcut > 31 || !((g_hotkeys.direct_shortcut_allowed >> shortcut) & 1u)) return false;
    // While rewind is off or blocked by the title, its button is not direct, so
    // host_hotkeys_update_claims leaves it to the game.
    if (shortcut == HOTKEY_REWIND) return g_session_options.rewind_enabled && !psx_rewind_title_blocked();
    return true;
}

// The debug server's injected host pad stands in for player 1's gamepad when
// there is none. Its word is a console pad word (bits low while held), read
// here by the gamepad button each console button sits on.
constexpr uint16_t kPadMaskOfButton[15] = {0x4000, 0x2000, 0x8000, 0x1000, 0x0001, 0,      0x0008, 0x0002,
                                           0x0004, 0x0400, 0x0800, 0x0010, 0x0040, 0x0080, 0x0020};

// A zero in the table marks a button with no console counterpart, which is never held. Bits are
// low while pressed: with word 0xBFFF, button 0 (mask 0x4000) gives 0 and counts as held.
bool debug_pad_button(void*, int b) {
    uint16_t word = 0xFFFF;
    if (b < 0 || b >= 15 || !kPadMaskOfButton[b] || !debug_server_get_host_pad(&word, nullptr, nullptr, nullptr))
        return false;
    return (word & kPadMaskOfButton[b]) == 0;
}

// Scales bytes to the signed range of a real pad. A stick byte of 128 gives 0, 0 gives -32768 and
// 255 gives 32512; a full trigger of 255 gives 32640, so nothing overflows 16 bits.
int16_t debug_pad_axis(void*, int a) {
    uint8_t axes[4] = {128, 128, 128, 128}, lt = 0, rt = 0;
    if (!debug_server_get_host_pad(nullptr, axes, &lt, &rt)) return 0;
    if (a >= 0 && a < kSticks) return int16_t((int(axes[a]) - 128) * 256);
    if (a == kLeftTrigger) return int16_t(lt * 128);
    if (a == kRightTrigger) return int16_t(rt * 128);
    return 0;
}

// A real gamepad in seat 1 takes precedence; the injected pad is used only while that seat has
// none.
bool debug_pad_present() {
    return g_seats.players[0].gamepad == nullptr && debug_server_get_host_pad(nullptr, nullptr, nullptr, nullptr);
}

bool p1_pad_present() { return g_seats.players[0].gamepad != nullptr || debug_pad_present(); }

bool shortcut_held(int shortcut, int32_t code) { return code != 0 && hotkey_shortcut_down(shortcut, code); }

// A negative speed is the mark for unlimited, so it is shown as "max" and not as a number.
void note_latch() {
    char text[64];
    if (!g_hotkeys.manual_turbo_latched) {
        host_osd_show("Fast forward: off", 900);
        return;
    }
    const double speed = manual_fast_forward_multiplier();
    if (speed < 0) std::snprintf(text, sizeof text, "Fast forward: max (locked)");
    else std::snprintf(text, sizeof text, "Fast forward: %.1fx (locked)", speed);
    host_osd_show(text, 900);
}

}  // namespace

bool hotkey_code_held(int32_t code, bool may_be_direct, bool (*button)(void*, int), int16_t (*axis)(void*, int),
                      void* ctx) {
    // Code 1000 would give an empty chord, for which the loop below finds nothing missing, so Back
    // alone, or no button at all for a direct shortcut, would count as held.
    if (code <= 0 || code == 1000) return false;
    if (code < 1000) {
        if (!button(ctx, kBack)) return false;
        if (code < 100) return button(ctx, code - 1);
        // Code 105 gives axis 2 (52 - 50) and, being odd, needs more than 16000. Code 104 is the
        // same axis, below -16000.
        const int16_t v = axis(ctx, (code >> 1) - 50);
        return (code & 1) ? v > 16000 : v < -16000;
    }
    const uint32_t mask = uint32_t(int64_t(code) - 1000);
    // Clearing the lowest set bit leaves 0 when there is just one. 1272 gives 272, buttons 4 and
    // 8, so Back is already in the chord; 1256 gives button 8 alone, which needs Back as well
    // unless it may be direct.
    const bool single = (mask & (mask - 1)) == 0;
    if (single && !may_be_direct && !button(ctx, kBack)) return false;
    for (int b = 0; b < 32; ++b)
        if (((mask >> b) & 1u) && !button(ctx, b)) return false;
    return true;
}

bool hotkey_shortcut_down(int shortcut, int32_t code) {
    if (!p1_pad_present()) return false;
    const bool direct = shortcut_may_be_direct(shortcut);
    if (debug_pad_present()) return hotkey_code_held(code, direct, debug_pad_button, debug_pad_axis, nullptr);
    return hotkey_code_held(code, direct, p1_host_button_down, p1_host_axis_value, nullptr);
}

void host_hotkeys_update_claims(void) {
    // The index into this list is passed on as the shortcut number, so the order must match
    // HotkeyShortcut.
    const int32_t codes[4] = {g_hotkeys.pad_rewind, g_hotkeys.pad_save_state_menu, g_hotkeys.pad_fast_forward,
                              g_hotkeys.pad_fast_forward_toggle};
    uint32_t claimed = 0;
    for (int i = 0; i < 4; ++i) {
        if (codes[i] <= 1000 || !shortcut_may_be_direct(i)) continue;
        const uint32_t mask = uint32_t(codes[i] - 1000);
        // Chords of several buttons are never claimed; the game goes on seeing their buttons.
        if ((mask & (mask - 1)) == 0) claimed |= mask;
    }
    const bool debug = debug_pad_present();
    uint32_t held = 0;
    for (int b = 0; b < PSX_HOST_PAD_BUTTONS; ++b)
        if (debug ? debug_pad_button(nullptr, b) : p1_host_button_down(nullptr, b)) held |= 1u << b;
    HostHotkeys& h = g_hotkeys;
    // A claimed button that is held stays latched even if its binding changes meanwhile, so the
    // game does not see a press begin halfway through. Releasing it clears the bit.
    h.p1_claim_latched = (h.p1_claim_latched | claimed) & held;
    // Current claims are added whether held or not, so the very first frame of a press is already
    // kept from the game.
    h.p1_claimed_buttons = h.p1_claim_latched | claimed;
}

// The action number is not used: each action gets the same title button. Button 8 gives 1256, and
// no button gives 1000, the code for none. Button 30 is the highest whose code fits in 32 signed
// bits.
int32_t title_pad_default(int) {
    return g_hotkeys.title_direct_button >= 0 && g_hotkeys.title_direct_button < 31
               ? 1000 + (int32_t(1) << g_hotkeys.title_direct_button)
               : 1000;
}

// The option text wins when it is valid and may reach 16; otherwise the preference is used, held
// between 1 and 5. Both are rounded to one decimal.
double fast_forward_speed(const char* env, double preference) {
    double v;
    if (env && *env) {
        const std::string_view s(env);
        if (s == "max" || s == "MAX" || s == "0") return -1.0;
        char* end = nullptr;
        // strtod sets errno only on failure, so an old value must be cleared first. Trailing text
        // is refused through end: "2x" or "20" falls back to the preference, while "2.26" becomes
        // 2.3.
        errno = 0;
        const double parsed = std::strtod(env, &end);
        if (end && *end == '\0' && errno == 0 && std::isfinite(parsed) && parsed >= 1.0 && parsed <= 16.0) {
            return std::trunc(parsed * 10.0 + 0.5) / 10.0;
        }
    }
    // Tested first because a NaN fails every comparison and would come out of fmin as 5.0.
    if (!std::isfinite(preference)) v = 4.0;
    else if (preference < 1.0) v = 1.0;
    else v = std::fmin(preference, 5.0);
    return std::trunc(v * 10.0 + 0.5) / 10.0;
}

double manual_fast_forward_multiplier(void) {
    return fast_forward_speed(psx_host_option("PSX_FAST_FORWARD_SPEED"), g_hotkeys.fast_forward_preference);
}

void fast_forward_toggle_flip(void) {
    g_hotkeys.manual_turbo_latched = !g_hotkeys.manual_turbo_latched;
    note_latch();
}

// Only reports whether to run fast now; the latch is changed in the poll below and in
// fast_forward_toggle_flip.
int fast_forward_request(void) {
    // A match runs at the pace both machines keep.
    if (psx_netplay_match_running()) return 0;
    static const uint8_t kNoKeys[PSX_HOST_KEYS] = {};
    const uint8_t* state = psx_host_keyboard_state();
    const uint8_t* keys = state ? state : kNoKeys;
    // A held key decides the answer before the pad is read. In toggle mode it gives 1 only once
    // the latch is on, since there the press flips the latch and holding adds nothing.
    if (psx_host_input_focused() && host_keymap_down(1, keys, psx_host_mod_state()) && !steam_desktop_echo_guard())
        return g_hotkeys.manual_turbo_latched || !g_hotkeys.fast_forward_toggle_mode ? 1 : 0;
    if (g_hotkeys.manual_turbo_latched) return 1;
    if (g_hotkeys.fast_forward_toggle_mode) return 0;
    return hotkey_shortcut_down(HOTKEY_FAST_FORWARD, g_hotkeys.pad_fast_forward) ? 1 : 0;
}

// Handles two inputs: the toggle shortcut, which flips the latch on each press, and the hold
// input, which does so only in toggle mode. The keyboard is read before the pad for the hold
// input.
void fast_forward_toggle_poll_buttons(void) {
    const bool pad = p1_pad_present();
    const bool t = pad && shortcut_held(HOTKEY_FAST_FORWARD_TOGGLE, g_hotkeys.pad_fast_forward_toggle);
    bool p = false;
    static const uint8_t kNoKeys[PSX_HOST_KEYS] = {};
    const uint8_t* state = psx_host_keyboard_state();
    const uint8_t* keys = state ? state : kNoKeys;
    if (psx_host_input_focused() && host_keymap_down(1, keys, psx_host_mod_state())) p = true;
    else if (pad) p = shortcut_held(HOTKEY_FAST_FORWARD, g_hotkeys.pad_fast_forward);
    // With both inputs down only the toggle shortcut flips, and the early return below keeps one
    // call from flipping twice, which would cancel out.
    if (p && g_hotkeys.fast_forward_toggle_mode && !t && !s_hk.ff_primary_was_down) {
        fast_forward_toggle_flip();
        s_hk.ff_primary_was_down = true;
        s_hk.ff_toggle_was_down = t;
        return;
    }
    s_hk.ff_primary_was_down = p;
    if (t && !s_hk.ff_toggle_was_down) fast_forward_toggle_flip();
    s_hk.ff_toggle_was_down = t;
}

namespace {
// The keyboard's scancodes of the rewind view's four inputs.
constexpr int kRewindKeyRight = 79, kRewindKeyLeft = 80, kRewindKeyReturn = 40, kRewindKeyPadEnter = 88,
              kRewindKeyEscape = 41;
}  // namespace

// Acts on the key event itself, so a tap that begins and ends between two calls of rewind_pad_poll
// is not lost. Held keys are reported there.
bool rewind_key_press(int scancode, uint64_t now_ms) {
    if (!psx_rewind_is_open()) return false;
    switch (scancode) {
        case kRewindKeyLeft: psx_rewind_nav_press(REWIND_NAV_LEFT, now_ms); return true;
        case kRewindKeyRight: psx_rewind_nav_press(REWIND_NAV_RIGHT, now_ms); return true;
        case kRewindKeyReturn:
        case kRewindKeyPadEnter: psx_rewind_nav_press(REWIND_NAV_ACCEPT, now_ms); return true;
        case kRewindKeyEscape: psx_rewind_nav_press(REWIND_NAV_CANCEL, now_ms); return true;
        default: return false;
    }
}

void rewind_pad_poll(uint64_t now_ms) {
    // Gamepad buttons of the view's four inputs.
    constexpr int kPadCross = 0, kPadCircle = 1, kPadLeft = 13, kPadRight = 14;
    const bool pad = p1_pad_present();
    const bool down = pad && shortcut_held(HOTKEY_REWIND, g_hotkeys.pad_rewind);
    // The toggle comes before the open test below, so a press that opens the view has its held
    // buttons reported in the same call.
    if (down && !s_hk.rewind_was_down) psx_rewind_toggle();
    s_hk.rewind_was_down = down;
    if (psx_rewind_is_open()) {
        const bool debug = debug_pad_present();
        auto button = [&](int b) {
            if (!pad) return false;
            return debug ? debug_pad_button(nullptr, b) : p1_host_button_down(nullptr, b);
        };
        // Without focus the keys are taken as null and read as not held, so typing in another
        // window does not step the view.
        const uint8_t* keys = psx_host_input_focused() ? psx_host_keyboard_state() : nullptr;
        auto key = [&](int k) { return keys && keys[k]; };
        psx_rewind_nav_held(button(kPadLeft) || key(kRewindKeyLeft), button(kPadRight) || key(kRewindKeyRight),
                            button(kPadCross) || key(kRewindKeyReturn) || key(kRewindKeyPadEnter),
                            button(kPadCircle) || key(kRewindKeyEscape), now_ms);
    }
    // Runs whether or not the view is open.
    psx_rewind_present_tick(now_ms);
}

void save_menu_pad_poll() {
    // Gamepad buttons of the menu's actions, in SaveMenuAction order.
    constexpr int kButtons[] = {11, 12, 0, 2, 1};  // D-pad up, down, Cross, Square, Circle
    const bool pad = p1_pad_present();
    const bool down = pad && shortcut_held(HOTKEY_SAVE_STATE_MENU, g_hotkeys.pad_save_state_menu);
    bool open = false;
    psx_savestate_menu_get_state(&open, nullptr, nullptr);
    if (down && !s_hk.menu_was_down) {
        save_menu_toggle();
        // With all bits marked as held, nothing counts as newly pressed in this call. The real
        // state is stored afterwards, so a button has to be released before it can act.
        s_hk.menu_held = 0xFF;  // the press that opened it does not act in it
    }
    s_hk.menu_was_down = down;
    // Read again because the toggle above may have just opened or closed the menu.
    psx_savestate_menu_get_state(&open, nullptr, nullptr);
    if (!open) return;
    const bool debug = debug_pad_present();
    uint8_t held = 0;
    for (int a = 0; a < 5; ++a)
        if (pad && (debug ? debug_pad_button(nullptr, kButtons[a]) : p1_host_button_down(nullptr, kButtons[a])))
            held |= uint8_t(1u << a);
    const uint8_t pressed = held & ~s_hk.menu_held;
    s_hk.menu_held = held;
    // At most one action per call, in SaveMenuAction order: bit 3 is Square and calls
    // SAVE_MENU_SAVE. Stopping there matters because an action can close the menu.
    for (int a = 0; a < 5; ++a)
        if (pressed >> a & 1) {
            save_menu_act(SaveMenuAction(a));
            break;
        }
}

void game_menu_pad_poll() {
    // Back + left stick toggles the built-in menu in the window;
    // inside it the D-pad moves and changes, Cross accepts, Circle goes back.
    constexpr int kBack = 4, kLeftStick = 7;
    // Pairs a pad button with the action number given to psx_runtime_menu_input. Bits in held
    // count rows of this table, not pad buttons, so D-pad up, button 11, is bit 0.
    constexpr struct {
        int button;
        unsigned action;
    } kNav[] = {{11, 2}, {12, 3}, {13, 4}, {14, 5}, {0, 6}, {1, 1}};
    const bool pad = p1_pad_present();
    const bool debug = debug_pad_present();
    auto button = [&](int b) {
        return pad && (debug ? debug_pad_button(nullptr, b) : p1_host_button_down(nullptr, b));
    };
    uint8_t held = 0;
    for (size_t a = 0; a < sizeof kNav / sizeof kNav[0]; ++a)
        if (button(kNav[a].button)) held |= uint8_t(1u << a);
    const bool chord = button(kBack) && button(kLeftStick);
    // An attached overlay takes the chord, and the built-in menu gets it only when there is none.
    if (chord && !s_hk.game_menu_chord_was_down && morvek_overlay_attached()) {
        morvek_overlay_set_open(!morvek_overlay_is_open());  // the overlay's own keys and buttons move in it
    } else if (chord && !s_hk.game_menu_chord_was_down && runtime_menu_window_shows()) {
        if (psx_runtime_menu_is_open()) psx_runtime_menu_close();
        else psx_runtime_menu_open();
        s_hk.game_menu_held = held;  // what was held as it opened does not act in it
    }
    s_hk.game_menu_chord_was_down = chord;
    // The held buttons are recorded while the menu is shut too, so when a keyboard key opens it, a
    // button already down does not act in it.
    if (!psx_runtime_menu_is_open()) {
        s_hk.game_menu_held = held;
        return;
    }
    const uint8_t pressed = held & ~s_hk.game_menu_held;
    s_hk.game_menu_held = held;
    for (size_t a = 0; a < sizeof kNav / sizeof kNav[0]; ++a)
        if (pressed >> a & 1) {
            psx_runtime_menu_input(kNav[a].action, 0);
            break;
        }
}

// Looks at the pad at the moment of the call: while player 1 is using such a controller, a key or
// mouse press is taken to be its echo. The guard applies only to a gamepad in seat 1 whose ids
// pass the test below.
bool steam_desktop_echo_guard(void) {
    const PlayerInput& seat = g_seats.players[0];
    if (seat.device != PSX_SEAT_GAMEPAD || !seat.gamepad) return false;
    uint16_t vendor = 0, product = 0;
    if (!psx_host_gamepad_ids(seat.gamepad, &vendor, &product) || vendor != 0x28DE || product == 0x11FF) return false;
    const int32_t dz = seat_deadzone(seat);
    bool active = false;
    for (int b = 0; b < PSX_HOST_PAD_BUTTONS && !active; ++b) active = psx_host_gamepad_button(seat.gamepad, b);
    for (int a = 0; a < kSticks && !active; ++a) {
        const int v = psx_host_gamepad_axis(seat.gamepad, a);
        active = v > dz || v < -dz;
    }
    if (!active)
        active = psx_host_gamepad_axis(seat.gamepad, kLeftTrigger) > 4096 ||
                 psx_host_gamepad_axis(seat.gamepad, kRightTrigger) > 4096;
    const uint64_t now = psx_host_ticks_ns() / 1000000u;
    if (active) {
        // A clock reading of 0 is stored as 1, since 0 means never held.
        s_hk.valve_echo_last_held_ms = now ? now : 1;
        return true;
    }
    // An echo can arrive after the button is released, so the guard lasts 150 ms more: input last
    // seen at 1000 still blocks at 1150 but not at 1151. The time runs from the last call that
    // found the pad active.
    return s_hk.valve_echo_last_held_ms != 0 && now - s_hk.valve_echo_last_held_ms <= 150;
}

void host_hotkeys_reset(void) {
    // Press memory and settings are cleared together, so no old press or latch carries over into
    // the fresh defaults.
    s_hk = HotkeyState{};
    g_hotkeys = HostHotkeys{};
}
