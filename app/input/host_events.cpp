/*
 * Takes events off the host queue and turns them into actions: hotkeys, window close, captured
 * mouse clicks, and gamepads coming and going. drain_host_events offers an event first to the
 * plug-in mouse and the input sink, and what neither takes goes to host_event_handle, which passes
 * key presses on to key_down. The save-state menu and the rewind view have key readers of their
 * own, which share the menu actions and rewind calls with the pad polls. Seats, port swap and
 * capture wishes live in globals shared with port sampling. The two session operations in s_ev may
 * be null, so each is tested before its call.
 */
#include "host_events.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/host_keymap.h"
#include "input/host_hotkeys.h"
#include "input/pad_ext.h"
#include "input/player_seats.h"
#include "input/port_sampling.h"
#include "psx_mod_pad.h"
#include "psx_attach.h"
#include "psx_cdrom.h"
#include "psx_exit_origin.h"
#include "psx_host_audio.h"
#include "psx_host_hooks.h"
#include "psx_frame_diagnostics.h"
#include "psx_frame_pacing.h"
#include "psx_host_input.h"
#include "psx_host_present.h"
#include "psx_host_time.h"
#include "psx_host_video.h"
#include "psx_input_services.h"
#include "psx_overlay_images.h"
#include "psx_pause_loops.h"
#include "psx_rewind.h"
#include "psx_runtime_menu.h"
#include "psx_savestate.h"
#include "psx_selfcheck.h"
#include "psx_session_options.h"
#include "psx_sio.h"
#include "psx_video_live.h"
#include "startup_globals.h"
#include "psx_netplay_state.h"

namespace {

// These are key codes, compared with ev.key, so Ctrl+C follows the letter on the keyboard layout.
// The menu's key reader below compares scancodes instead, which are key positions.
constexpr int32_t kEscape = 27, kKeyC = 'c';
constexpr int kCtrlBits = 0x00C0;
constexpr int kMisc1 = 15;

struct EventsState {
    HostEventOps ops;
};
EventsState s_ev{{}};

// Guards the capture key in key_down: with no mouse in either seat, the press goes on to any later
// action bound to the same key.
bool any_mouse_seat() {
    return g_seats.players[0].device == PSX_SEAT_MOUSE || g_seats.players[1].device == PSX_SEAT_MOUSE;
}

bool match(int action, const PsxHostEvent& ev) {
    return host_keymap_match_event(action, ev.key, ev.scancode, ev.mods) != 0;
}

}  // namespace

// Flips only the open flag and hands back the slot it read, so the selection survives closing and
// reopening. The reason text is set first and is in place when the menu opens.
void save_menu_toggle() {
    bool open = false;
    int sel = 0;
    psx_savestate_menu_get_state(&open, &sel, nullptr);
    // Without a title's save states the menu still shows the slots, with the reason.
    psx_savestate_menu_set_unavailable(savestate_configured() ? ""
                                                              : "Save states need this disc's title configuration");
    psx_savestate_menu_set_state(!open, sel);
}

// Shared by the keyboard reader below and save_menu_pad_poll, so both follow the same rules for
// closing and refusal.
void save_menu_act(SaveMenuAction a) {
    bool open = false, off = false;
    int sel = 0;
    psx_savestate_menu_get_state(&open, &sel, &off);
    // Up and Down set the state with open as true, so without this test a late press would open a
    // closed menu again.
    if (!open) return;
    switch (a) {
        case SAVE_MENU_UP: psx_savestate_menu_set_state(true, sel - 1); break;
        case SAVE_MENU_DOWN: psx_savestate_menu_set_state(true, sel + 1); break;
        case SAVE_MENU_BACK: psx_savestate_menu_set_state(false, sel); break;
        case SAVE_MENU_LOAD:
        case SAVE_MENU_SAVE:
            if (off) return;  // the footer says why
            // A request that was made closes the menu; a refused one leaves
            // it open under its message.
            if (s_ev.ops.savestate_submit_slot && s_ev.ops.savestate_submit_slot(sel, a == SAVE_MENU_SAVE ? 1 : 0))
                psx_savestate_menu_set_state(false, sel);
            break;
    }
}

// Returns true for a key it took, and false leaves the event to the caller. Arrow keys also act on
// repeat events, so holding one keeps moving the selection.
bool host_event_save_menu(const PsxHostEvent& ev) {
    // Scancodes, not key codes: kEscape is 41 here and hides the file's key code of the same name.
    constexpr int kUp = 82, kDown = 81, kLeft = 80, kRight = 79, kReturn = 40, kPadEnter = 88, kEscape = 41;
    constexpr int kL = 15, kS = 22;
    if (ev.type != PSX_HOST_EVENT_KEY_DOWN) return false;
    // Repeats are left out because the press that opened the menu may still be held, and its
    // repeats would close the menu again.
    if (!ev.repeat && match(HOST_KEY_SAVE_STATE_MENU, ev)) {
        save_menu_act(SAVE_MENU_BACK);
        return true;
    }
    const bool shift = (ev.mods & 0x0003) != 0;
    switch (ev.scancode) {
        case kUp:
        case kLeft: save_menu_act(SAVE_MENU_UP); return true;
        case kDown:
        case kRight: save_menu_act(SAVE_MENU_DOWN); return true;
        case kEscape: save_menu_act(SAVE_MENU_BACK); return true;
        case kReturn:
        case kPadEnter: save_menu_act(shift ? SAVE_MENU_SAVE : SAVE_MENU_LOAD); return true;
        case kL: save_menu_act(SAVE_MENU_LOAD); return true;
        case kS: save_menu_act(SAVE_MENU_SAVE); return true;
        default: return false;
    }
}

// Repeats are refused before anything else, so a held rewind key cannot flip the view open and
// shut.
bool host_event_rewind_view(const PsxHostEvent& ev) {
    if (ev.type != PSX_HOST_EVENT_KEY_DOWN || ev.repeat) return false;
    // Keys other than the rewind binding go to rewind_key_press, which takes them only while the
    // view is open.
    if (!match(HOST_KEY_REWIND, ev)) return rewind_key_press(ev.scancode, psx_host_mono_ms());
    psx_rewind_toggle();
    return true;
}

namespace {

// Flips the player's wish, then asks mouse_capture_requested whether capture applies now, so the
// wish and the actual grab can differ. The message follows the wish and names the currently bound
// key.
void mouse_capture_flip() {
    g_session_options.mouse_capture_wanted = !g_session_options.mouse_capture_wanted;
    mouse_set_relative(mouse_capture_requested());
    char label[32], text[96];
    host_keymap_label(HOST_KEY_MOUSE_CAPTURE, label, sizeof label);
    std::snprintf(
        text, sizeof text,
        g_session_options.mouse_capture_wanted ? "Mouse captured (%s releases)" : "Mouse released (%s captures)",
        label);
    host_osd_show(text, 1500);
}

void fps_readout_toggle() { host_osd_show(frame_diag_fps_toggle() ? "FPS readout on" : "FPS readout off", 1500); }

// Windowed and the configured fullscreen kind (borderless when none), as a
// live video request, so the choice also lands in settings.toml.
void fullscreen_toggle() {
    void* window = psx_host_video_window();
    const bool full = psx_window_fullscreen_kind(window) != 0;
    PsxHostVideoSettings req = psx_video_current();
    // Leaving fullscreen requests 0. Entering requests 2 only if the startup setting was 2; a
    // setting of 0 or 1 both give 1.
    req.fullscreen = full ? 0 : g_startup.fullscreen == 2 ? 2 : 1;
    psx_video_apply_live(&req);
    // The window is read back after the request, so success is reported only when it really has
    // the kind asked for. A null window counts as a failure.
    if (!window || psx_window_fullscreen_kind(window) != req.fullscreen) {
        host_osd_show("Fullscreen change failed", 1500);
        return;
    }
    host_osd_show(full ? "Windowed" : "Fullscreen", 1500);
}

// A key whose view this build does not have: said on screen and in the log.
bool refuse_key(const char* text) {
    host_osd_show(text, 1500);
    std::printf("psxmorvek: %s\n", text);
    std::fflush(stdout);
    return true;
}

// Ctrl+C opens and closes the tray over the disc that is in.
bool disc_key() {
    // The result only picks the message. The key counts as handled either way, so a refused tray
    // change does not fall through to another action.
    const bool ok = cdrom_tray_cycle(0, CDROM_TRAY_FROM_HOTKEY_REINSERT) == CDROM_TRAY_OK;
    host_osd_show(ok ? "CD reinsert" : "Disc changes are unavailable in this game mode.", 1500);
    return true;
}

// Tests the bindings in a fixed order and stops at the first that applies, so a key bound to two
// actions runs the earlier one. Moving a block changes which action wins.
bool key_down(const PsxHostEvent& ev) {
    const bool ctrl = (ev.mods & kCtrlBits) != 0;
    // Of the repeats, only Ctrl+C and the two volume keys act. The rest are swallowed here, or a
    // held toggle key would switch back and forth.
    if (ev.repeat) {
        if (ev.key == kKeyC && ctrl) return disc_key();
        if (match(HOST_KEY_VOLUME_UP, ev)) host_volume_adjust(+5);
        else if (match(HOST_KEY_VOLUME_DOWN, ev)) host_volume_adjust(-5);
        return true;
    }
    // The focus test is part of the condition, so without focus the key is still offered to the
    // actions below. The key drives port 0, while the pad's own button in host_event_handle drives
    // the port of its seat.
    if (match(HOST_KEY_ANALOG_MODE, ev) && psx_host_input_focused()) {
        toggle_live_pad_mode(0);
        return true;
    }
    if (match(HOST_KEY_MOUSE_CAPTURE, ev) && any_mouse_seat()) {
        mouse_capture_flip();
        return true;
    }
    if (match(HOST_KEY_REWIND, ev)) {
        psx_rewind_toggle();
        return true;
    }
    if (match(HOST_KEY_SAVE_STATE_MENU, ev)) {
        save_menu_toggle();
        return true;
    }
    if (match(HOST_KEY_SWAP_PORTS, ev)) {
        controller_port_swap_toggle();
        return true;
    }
    if (ev.key == kKeyC && ctrl) return disc_key();
    // Both bindings are read before either acts: if one key matches both, saving could overwrite
    // the state the player meant to load, so neither runs and a message says so.
    const bool qs = match(HOST_KEY_QUICK_SAVE, ev), ql = match(HOST_KEY_QUICK_LOAD, ev);
    if (qs || ql) {
        // The quick slot is this machine's own; a match shares only the menu's slots.
        if (psx_netplay_match_running()) host_osd_show("Use the Save states menu during netplay", 1800);
        else if (qs && ql) host_osd_show("Quick save/load bindings conflict", 2000);
        else if (s_ev.ops.savestate_submit_slot) s_ev.ops.savestate_submit_slot(12, qs ? 1 : 0);
        return true;
    }
    if (match(HOST_KEY_TURBO_TOGGLE, ev)) {
        fast_forward_toggle_flip();
        return true;
    }
    if (match(HOST_KEY_CAPTURE_MARK, ev)) {
        host_osd_show("Capture mark needs a debug-tools build", 2000);
        return true;
    }
    if (match(HOST_KEY_DISPLAY_PERF, ev)) {
        fps_readout_toggle();
        return true;
    }
    if (match(HOST_KEY_SCANLINES, ev)) {
        psx_video_set_scanlines(!g_session_options.video_scanlines, -1.0f, nullptr, nullptr);
        host_osd_show(g_session_options.video_scanlines ? "Scanlines on" : "Scanlines off", 1200);
        return true;
    }
    if (match(HOST_KEY_VOLUME_UP, ev)) {
        host_volume_adjust(+5);
        return true;
    }
    if (match(HOST_KEY_VOLUME_DOWN, ev)) {
        host_volume_adjust(-5);
        return true;
    }
    // The menu key that no other action took: the built-in menu in the window.
    if (match(HOST_KEY_OPEN_LAUNCHER, ev)) {
        // The menu must both be showable in the window and report that it opened; if either fails,
        // the key ends in the refusal message.
        if (runtime_menu_window_shows() && psx_runtime_menu_open()) {
            std::printf("psxmorvek: in-game menu open\n");
            std::fflush(stdout);
            return true;
        }
        return refuse_key("The in-game menu is not part of this build");
    }
    if (match(HOST_KEY_FULLSCREEN, ev)) fullscreen_toggle();
    return true;
}

// Lets the removal of a pad that no seat uses pass without disturbing the seats.
bool seat_holds(int32_t id) { return g_seats.players[0].instance_id == id || g_seats.players[1].instance_id == id; }

}  // namespace

bool host_events_attach(const HostEventOps* ops) { return psx_ops_attach(s_ev.ops, ops, "host events"); }

bool host_event_handle(const PsxHostEvent& ev) {
    const bool keyish = ev.type == PSX_HOST_EVENT_KEY_DOWN || ev.type == PSX_HOST_EVENT_MOUSE_BUTTON_DOWN;
    // Echoed key and mouse presses are dropped before any action sees them, yet reported as
    // handled so the drain goes on. Quit and gamepad events are not affected.
    if (keyish && steam_desktop_echo_guard()) return true;
    switch (ev.type) {
        case PSX_HOST_EVENT_QUIT:
            // Recorded before the quit operation or std::exit runs, since std::exit does not
            // return.
            psx_crash_trace_set_exit_origin("sdl_window_close");
            if (s_ev.ops.quit) s_ev.ops.quit();
            else std::exit(0);
            return true;
        case PSX_HOST_EVENT_KEY_DOWN: return key_down(ev);
        case PSX_HOST_EVENT_MOUSE_BUTTON_DOWN:
            // Only buttons 1 and 3 reach the console mouse, and only while the mouse is captured
            // over the game window. Touch input posing as a mouse is left out, and so are clicks
            // while the input guard is active.
            if ((ev.button == 1 || ev.button == 3) && g_port_sampling.mouse_captured && ev.on_game_window &&
                uint32_t(ev.which) != PSX_HOST_TOUCH_MOUSE_ID && mouse_capture_requested() &&
                !savestate_input_guard_active()) {
                for (int p = 0; p < 2; ++p)
                    if (g_seats.players[p].device == PSX_SEAT_MOUSE)
                        sio_mouse_latch_press(p, ev.button == 1, ev.button == 3);
            }
            return true;
        case PSX_HOST_EVENT_GAMEPAD_BUTTON_DOWN:
            // The pad's instance id is matched against the gamepad seats, so the button switches
            // the mode of the port its own pad plays, and a pad without a seat does nothing.
            if (ev.button == kMisc1 && psx_host_input_focused())
                for (int p = 0; p < 2; ++p)
                    if (g_seats.players[p].device == PSX_SEAT_GAMEPAD && g_seats.players[p].instance_id == ev.which)
                        toggle_live_pad_mode(p);
            return true;
        case PSX_HOST_EVENT_GAMEPAD_ADDED: refresh_player_devices(); return true;
        case PSX_HOST_EVENT_GAMEPAD_REMOVED:
            if (seat_holds(ev.which)) {
                // Both seats choose afresh, so the pad left goes to seat 1.
                for (int p = 0; p < 2; ++p) {
                    // Both seats are closed and their remembered ids cleared before the refresh.
                    // Refreshing inside the loop would let one seat choose while the other still
                    // held its old pad.
                    close_player(p);
                    g_seats.players[p].remembered_instance_id = -1;
                }
                refresh_player_devices();
            }
            return true;
        default: return true;
    }
}

// These tests keep a plug-in's mouse out of input that must be the same elsewhere or is being
// replayed, such as a match or a self-check.
bool local_mouse_live(void) {
    if (!psx_host_game_window() || psx_netplay_match_running() || psx_selfcheck_input_locked() ||
        psx_selfcheck_resim_active())
        return false;
    if (psx_rewind_is_open() || psx_savestate_menu_needs_present() || savestate_input_guard_active()) return false;
    // With a mouse seat the host mouse already plays a console port, so the plug-in does not get
    // it as well.
    return g_seats.players[0].device != PSX_SEAT_MOUSE && g_seats.players[1].device != PSX_SEAT_MOUSE;
}

bool drain_host_events(void) {
    PsxHostEvent ev;
    // The order matters: the && chain stops at the first taker, so an event used by the plug-in
    // mouse or the sink never triggers a hotkey as well.
    while (psx_host_poll_event(&ev))
        if (!psx_local_mouse_event(ev) && !psx_host_input_sink_dispatch(&ev) && !host_event_handle(ev)) return false;
    return true;
}

// Both refusals come before any state changes, so a refused press leaves the swap as it was.
void controller_port_swap_toggle(void) {
    // Each seat of a match is its console port on every machine.
    if (psx_netplay_match_running()) {
        host_osd_show("Port swap is unavailable during netplay", 1800);
        return;
    }
    // A plug-in's controller source drives its port whoever holds the pad.
    if (psx_selfcheck_input_locked() || mod_controller_source_present(0) || mod_controller_source_present(1)) {
        host_osd_show("Port swap is unavailable with this input setup", 1800);
        return;
    }
    g_port_sampling.ports_swapped = !g_port_sampling.ports_swapped;
    // The console side gets port_swap_effective, not the raw flag, so the stored wish and the swap
    // in force are kept apart.
    sio_set_pads_swapped(port_swap_effective());
    // The buttons still held from the old port stay away from the new one.
    input_guard_arm(psx_host_mono_ms());
    host_osd_show(
        g_port_sampling.ports_swapped ? "Controller 1 is in console port 2" : "Controller 1 is in console port 1",
        1800);
}

void toggle_live_pad_mode(int port) {
    // The range test stands first because the calls after it take the port number. Ports that are
    // not in a live pad mode or have no pad connected are ignored without a message.
    if (port < 0 || port > 1 || !live_pad_mode(port) || !sio_get_pad_connected(port)) return;
    if (savestate_input_guard_active()) return;
    // The message names the opposite of the mode the port reports at this moment: a pad reported
    // as analog gives "Digital mode requested".
    if (sio_toggle_pad_mode(port))
        host_osd_show(sio_get_pad_analog(port) ? "Digital mode requested" : "Analog mode requested", 1500);
    else host_osd_show("Controller mode is locked by the game", 1500);
}
