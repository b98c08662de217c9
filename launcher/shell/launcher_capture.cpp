// The capture state and the players' source, dead zone and mouse choices as
// the controller pages change them.
#include <cmath>
#include <cstring>
#include <utility>

#include "launcher_capture.h"

// Changes the launcher model in place, both for binding capture and for the device, dead zone and
// pad mode of each player. A begin call arms model->capture, a set_captured call stores the code
// it is handed in the settings, and the capture stays armed until it is cancelled, replaced or
// moved on by the map-all sequence. Device and dead zone choices live twice, in model->players and
// in model->settings. The from_settings call fills the players from the record and to_settings
// writes them back, while some setters update both at once.
const int kPsxGamepadBindOrder[LAUNCHER_MAX_BUTTONS] = {0,  1,  2,  3,  16, 17, 18, 19, 6,  5,  7,  4,
                                                        20, 21, 22, 23, 8,  9,  10, 11, 14, 15, 12, 13};

namespace {

// A null model, system or id gives false, so callers may ask before they have checked the model.
bool is(const LauncherModel* m, const char* id) {
    return m && m->system && m->system->id && std::strcmp(m->system->id, id) == 0;
}

// Turns any player number into an index from 0 to 7: -1 becomes 0 and 9 becomes 7. The arrays
// indexed with it need at least eight entries.
int clamp_player(int p) { return p < 0 ? 0 : p > 7 ? 7 : p; }

// Without a system the count is 12. A profile's own count is held to 0..LAUNCHER_MAX_BUTTONS
// because it bounds the indices used on the binding arrays. The model itself must not be null
// here.
int profile_buttons(const LauncherModel* m) {
    if (!m->system) return 12;
    const int n = m->system->button_count;
    return n < 0 ? 0 : n > LAUNCHER_MAX_BUTTONS ? LAUNCHER_MAX_BUTTONS : n;
}

bool assist_locked(const LauncherModel* m, int i) {
    // The i < 32 test comes first because shifting a 32-bit value by 32 or more is undefined.
    // Assists from 32 up can be locked only by assist_all_locked. Callers rule out a negative
    // index beforehand.
    return m->info.assist_all_locked || (i < 32 && (uint32_t(m->info.assist_lock_bits) >> i & 1u));
}

// A player on a gamepad with a known id listens to the pad.
bool pad_player(const LauncherModel* m) {
    const LauncherPlayer& p = m->players[clamp_player(m->config_player)];
    return p.source_kind == LAUNCHER_SOURCE_GAMEPAD && p.source_guid[0];
}

}  // namespace

void launcher_model_players_from_settings(LauncherModel* model) {
    if (!model) return;
    const MorvekLauncherCSettings& s = model->settings;
    model->multitap = s.multitap != 0;
    for (int i = 0; i < LAUNCHER_MAX_PLAYERS; ++i) {
        // The id is copied and its last byte forced to zero, so a settings record that fills the
        // whole array still yields a terminated string.
        char guid[sizeof s.gamepad_guid[i]];
        std::memcpy(guid, s.gamepad_guid[i], sizeof guid);
        guid[sizeof guid - 1] = '\0';
        launcher_model_set_source(model, i, s.player_source[i], 0, nullptr, guid);
        // The record holds no device name, so a gamepad's name is emptied and the label falls back
        // to its id.
        if (model->players[i].source_kind == LAUNCHER_SOURCE_GAMEPAD) model->players[i].source_name[0] = '\0';
        const int dz = s.deadzone_pct[i];
        // A stored percentage outside the range is pulled in here: -5 becomes 0 and 130 becomes
        // 100.
        model->players[i].deadzone = dz < 0 ? 0 : dz > 100 ? 100 : dz;
    }
}

void launcher_model_players_to_settings(LauncherModel* model) {
    if (!model) return;
    MorvekLauncherCSettings& s = model->settings;
    for (int i = 0; i < LAUNCHER_MAX_PLAYERS; ++i) {
        const LauncherPlayer& p = model->players[i];
        s.player_source[i] = p.source_kind;
        // The copy below moves source_guid's size in bytes, so the build stops if the two arrays
        // ever differ in length.
        static_assert(sizeof s.gamepad_guid[i] == sizeof p.source_guid);
        std::memcpy(s.gamepad_guid[i], p.source_guid, sizeof p.source_guid);
        // The slot has a meaning for a gamepad only. Other sources write 0, so no old pad instance
        // stays in the record.
        s.gamepad_slot[i] = p.source_kind == LAUNCHER_SOURCE_GAMEPAD ? p.source_instance_plus1 : 0;
        s.deadzone_pct[i] = p.deadzone;
    }
}

// The player argument is ignored because the count comes from the system profile and is the same
// for each seat. A null model gives 12, like a model without a system.
int launcher_model_active_button_count(const LauncherModel* model, int) { return model ? profile_buttons(model) : 12; }

void launcher_model_cycle_player_src(LauncherModel* model, int player) {
    if (!model) return;
    player = clamp_player(player);
    LauncherPlayer& p = model->players[player];
    // A negative kind restarts at 0, and the remainder wraps 4 back to 0.
    int kind = (p.source_kind < 0 ? 0 : p.source_kind + 1) % 5;
    // The order of these two checks matters. A mouse that is not on offer moves on to the GunCon,
    // and the next line then drops that to none if it is not on offer either.
    if (kind == LAUNCHER_SOURCE_PS1_MOUSE && !(is(model, "psx") && model->ps1_mouse)) kind = LAUNCHER_SOURCE_GUNCON;
    if (kind == LAUNCHER_SOURCE_GUNCON && !(is(model, "psx") && model->guncon)) kind = LAUNCHER_SOURCE_NONE;
    // The pad's identity stays, so cycling back to the gamepad finds it.
    p.source_kind = kind;
    model->settings.player_source[player] = kind;
    launcher_model_pad_mode_follow_up(model, player);
}

// The result may point into the model's own name or id buffer, so it holds only as long as the
// model lives and that player's source is unchanged.
const char* launcher_model_player_src_label(const LauncherModel* model, int player) {
    if (!model) return "None";
    const LauncherPlayer& p = model->players[clamp_player(player)];
    switch (p.source_kind) {
        case LAUNCHER_SOURCE_KEYBOARD:
            // The mouse is named for the first seat alone, and only when the title offers it and
            // the setting is on.
            return clamp_player(player) == 0 && model->info.offer_keyboard_mouse && model->settings.keyboard_mouse
                       ? "Keyboard + Mouse"
                       : "Keyboard";
        case LAUNCHER_SOURCE_GAMEPAD:
            // A name of just "Gamepad" tells two pads apart no better than none, so the id is
            // preferred to it when there is one.
            if (p.source_name[0] && std::strcmp(p.source_name, "Gamepad") != 0) return p.source_name;
            return p.source_guid[0] ? p.source_guid : "Gamepad";
        case LAUNCHER_SOURCE_PS1_MOUSE: return is(model, "psx") && model->ps1_mouse ? "PS1 Mouse" : "None";
        default:
            // Kinds above the GunCon are labelled like it, while negative and other unknown kinds
            // read as "None".
            if (p.source_kind >= LAUNCHER_SOURCE_GUNCON) return is(model, "psx") && model->guncon ? "GunCon" : "None";
            return "None";
    }
}

// Writes the clamped value to the player and to the settings together, so the two copies do not
// drift apart.
void launcher_model_set_deadzone(LauncherModel* model, int player, int value) {
    if (!model) return;
    player = clamp_player(player);
    const int v = value < 0 ? 0 : value > 100 ? 100 : value;
    model->players[player].deadzone = v;
    model->settings.deadzone_pct[player] = v;
}

int launcher_model_deadzone_delta(LauncherModel* model, int player, int delta) {
    // The sum goes through the setter's clamp, so 98 with a delta of 5 ends at 100. The return
    // value is 0 in every case, so the new dead zone has to be read from the model.
    if (model) launcher_model_set_deadzone(model, player, model->players[clamp_player(player)].deadzone + delta);
    return 0;
}

float launcher_model_set_mouse_sensitivity(LauncherModel* model, float s) {
    if (!model) return 0;
    // NaN fails both comparisons and would be stored as it is, so it is filtered first and the old
    // value stays. Other input is held to 0.01..0.5, and the caller gets back the value now in
    // force.
    if (!std::isnan(s)) model->settings.mouse_sensitivity = s < 0.01f ? 0.01f : s > 0.5f ? 0.5f : s;
    return model->settings.mouse_sensitivity;
}

float launcher_model_set_gyro_sensitivity(LauncherModel* model, float s) {
    if (!model) return 0;
    // Same NaN rule as for the mouse, with a range of 0.25 to 4: asking for 10 stores and returns
    // 4.
    if (!std::isnan(s)) model->settings.gyro_sensitivity = s < 0.25f ? 0.25f : s > 4.0f ? 4.0f : s;
    return model->settings.gyro_sensitivity;
}

// Resets slot, pad and assist and ends a hotkey or camera capture, so variants must set their own
// fields after this call. The map_all fields are left alone, which lets the map-all sequence call
// it for each step. A button out of range changes nothing.
void launcher_model_begin_capture(LauncherModel* model, int button) {
    if (!model || button < 0 || button >= profile_buttons(model)) return;
    LauncherCaptureState& c = model->capture;
    c.active = 1;
    c.escaped = 0;
    c.button = button;
    c.slot = 0;
    c.pad = 0;
    c.mouse_buttons = 1;
    c.camera_active = 0;
    c.assist = 0;
    c.hotkey_active = 0;
}

void launcher_model_begin_capture_slot(LauncherModel* model, int button, int slot) {
    // The range is checked here as well because begin_capture refuses silently, and the slot would
    // then be written into whatever capture was already running.
    if (!model || button < 0 || button >= profile_buttons(model)) return;
    launcher_model_begin_capture(model, button);
    model->capture.slot = slot == 1 ? 1 : 0;
}

void launcher_model_begin_pad_capture(LauncherModel* model, int button) {
    if (!model) return;
    if (button < 0 || button >= profile_buttons(model)) {
        // With a button out of range, such as -1, a running capture keeps its target and merely
        // switches from keys to the pad.
        if (model->capture.active) model->capture.pad = 1;
        return;
    }
    launcher_model_begin_capture(model, button);
    model->capture.pad = 1;
}

void launcher_model_begin_map_all(LauncherModel* model) {
    // The check for the system also covers a null model, so the lines below can use it freely.
    if (!is(model, "psx")) return;
    LauncherCaptureState& c = model->capture;
    c.map_all_step = 0;
    c.map_all_active = 1;
    c.map_all_wait_rest = 0;
    if (pad_player(model)) launcher_model_begin_pad_capture(model, kPsxGamepadBindOrder[0]);
    else launcher_model_begin_capture(model, kPsxGamepadBindOrder[0]);
}

// Call it once the current button is done. It steps through kPsxGamepadBindOrder, not through the
// button numbers: going from step 3 to step 4 moves the capture from button 3 to button 16.
void launcher_model_map_all_advance(LauncherModel* model) {
    if (!model || !model->capture.map_all_active) return;
    LauncherCaptureState& c = model->capture;
    // The step is raised before the test, so finishing the last entry ends the sequence and never
    // reads past the table.
    if (++c.map_all_step >= LAUNCHER_MAX_BUTTONS) {
        c.map_all_wait_rest = 0;
        c.map_all_step = 0;
        c.active = 0;
        c.pad = 0;
        c.map_all_active = 0;
        return;
    }
    const int button = kPsxGamepadBindOrder[c.map_all_step];
    if (pad_player(model)) {
        // For a pad player the wait flag is raised at each step after the first, since
        // begin_map_all starts with it at 0. It must be set here because begin_pad_capture does
        // not touch it.
        c.map_all_wait_rest = 1;
        launcher_model_begin_pad_capture(model, button);
    } else {
        c.map_all_wait_rest = 0;
        if (button < launcher_model_active_button_count(model, model->config_player))
            launcher_model_begin_capture(model, button);
    }
}

void launcher_model_begin_assist_capture(LauncherModel* model, int index, int pad) {
    if (!model || index < 0 || index >= model->assist_count) return;
    // A locked assist refuses a new key but can still be given a pad binding.
    if (!pad && assist_locked(model, index)) return;
    LauncherCaptureState& c = model->capture;
    c.active = 1;
    c.assist = 1;
    c.hotkey_active = 0;
    c.mouse_buttons = 1;
    c.pad = pad ? 1 : 0;
    // With assist set, button holds an assist index and not a button number. The set_captured
    // functions test assist first for that reason.
    c.button = index;
    c.slot = 0;
}

// Stops the map-all sequence along with the single capture. Hotkey and camera captures have their
// own cancel calls and are not changed here.
void launcher_model_cancel_capture(LauncherModel* model) {
    if (!model) return;
    LauncherCaptureState& c = model->capture;
    c.active = c.assist = c.pad = c.map_all_active = c.map_all_wait_rest = 0;
    c.map_all_step = 0;
}

void launcher_model_begin_hk_capture(LauncherModel* model, int index) {
    // A negative index is refused like one past the end.
    if (!model || index < 0 || index >= LAUNCHER_HOTKEYS) return;
    LauncherCaptureState& c = model->capture;
    // Clearing active makes both set_captured functions ignore input while a hotkey is being
    // chosen.
    c.active = 0;
    c.camera_active = 0;
    c.hotkey_active = 1;
    c.hotkey_index = index;
}

void launcher_model_cancel_hk_capture(LauncherModel* model) {
    if (model) model->capture.hotkey_active = 0;
}

void launcher_model_begin_camera_capture(LauncherModel* model, int index) {
    if (!model || index < 0 || index >= LAUNCHER_NES_CAMERA_KEYS) return;
    LauncherCaptureState& c = model->capture;
    // Ends any button, assist or hotkey capture, so the camera key is the one thing being listened
    // for.
    c.active = c.pad = c.hotkey_active = 0;
    c.camera_active = 1;
    c.camera_index = index;
}

void launcher_model_cancel_camera_capture(LauncherModel* model) {
    if (model) model->capture.camera_active = 0;
}

int32_t launcher_model_assist_pad_button_capture_binding(const LauncherModel* model, int assist, int button) {
    // Buttons from 32 up would overrun the shift below. The 0 returned for them cannot be mistaken
    // for a plain binding, since those start at 1.
    if (!model || button < 0 || button >= 32) return 0;
    // The mask assist gets 1000 plus one bit per button, the others get the button number plus
    // one. Button 4 gives 1016 for the mask assist and 5 for another.
    if (assist == model->assist_mask_binding) return 1000 + int32_t(1u << button);
    return button + 1;
}

// Takes a code only while a pad capture is armed; key captures go through set_captured_key. The
// capture stays armed afterwards, so the caller must cancel or advance it.
void launcher_model_set_captured_pad(LauncherModel* model, int32_t code) {
    if (!model || !model->capture.active || !model->capture.pad) return;
    const int i = model->capture.button;
    if (model->capture.assist) {
        if (i < 0 || i >= model->assist_count) return;
        // Code 0 on a locked assist is stored as -1, which keeps it distinct from the plain 0 an
        // unlocked assist receives.
        model->settings.assist_pads[i] = assist_locked(model, i) && code == 0 ? -1 : code;
        return;
    }
    const int p = clamp_player(model->config_player);
    if (i >= 0 && i < launcher_model_active_button_count(model, p)) model->settings.pad_binds[p][i] = code;
}

void launcher_model_set_captured_key(LauncherModel* model, int32_t key) {
    if (!model || !model->capture.active || model->capture.pad) return;
    const int i = model->capture.button;
    if (model->capture.assist) {
        // The lock is tested again at this point, so an assist that became locked after the
        // capture began keeps its key.
        if (i >= 0 && i < model->assist_count && !assist_locked(model, i)) model->settings.assist_keys[i] = key;
        return;
    }
    const int p = clamp_player(model->config_player);
    if (i >= 0 && i < launcher_model_active_button_count(model, p)) model->settings.key_binds[p][i] = key;
}

// True only for a title with per-game bindings on a system with a known id other than "psx". The
// reset below relies on it for its null check too.
bool launcher_model_bindings_held(const LauncherModel* model) {
    return model && model->info.per_game_bindings && model->system && model->system->id &&
           std::strcmp(model->system->id, "psx") != 0;
}

void launcher_model_reset_player_bindings(LauncherModel* model, int player) {
    // Without has_defaults the copy is skipped, and the player's present bindings stay.
    if (!launcher_model_bindings_held(model) || !model->has_defaults) return;
    const int p = clamp_player(player);
    std::memcpy(model->settings.key_binds[p], model->defaults.key_binds[p], sizeof model->settings.key_binds[p]);
    std::memcpy(model->settings.pad_binds[p], model->defaults.pad_binds[p], sizeof model->settings.pad_binds[p]);
}

// The slider covers 0..50 until the value passes 50: a value of 50 keeps the short range and 51
// switches to 100.
int launcher_deadzone_slider_max(int value) { return value >= 51 ? 100 : 50; }

bool launcher_model_set_ff_speed(LauncherModel* model, double speed) {
    // A scale of 1 or less is refused along with a null model or a speed that is not finite, and
    // the setting keeps its value.
    if (!model || !std::isfinite(speed) || model->ff_speed_scale <= 1) return false;
    const double k = model->ff_speed_scale;
    // Limits and the stored speed are integers multiplied by the scale. With a scale of 100 and
    // limits of 50 and 400 the range is 0.5 to 4, so a speed of 5 is stored as 400.
    const double lo = model->ff_speed_min / k, hi = model->ff_speed_max / k;
    const double v = speed < lo ? lo : speed > hi ? hi : speed;
    // Rounding matters because 1.15 * 100 comes out just under 115 in binary and a plain cast
    // would store 114.
    model->settings.ff_speed = int32_t(std::lround(v * k));
    return true;
}

namespace {

// The profile's own pad modes: the PS1's "Auto" (kind 1), with NeGcon (3)
// where the title offers it; the other profiles list none.
int pad_mode_list(const LauncherModel* m, int kinds[2]) {
    // The return value says how many entries were filled. kinds[1] is left unset unless it is 2,
    // so read no further than the count.
    if (!is(m, "psx")) return 0;
    kinds[0] = 1;
    if (m->info.offer_negcon) {
        kinds[1] = 3;
        return 2;
    }
    return 1;
}

bool pad_modes_editable(const LauncherModel* m) { return m->info.pad_modes_shown && m->info.pad_modes_changeable; }

// Seats 1 and 2 trade their devices, pad modes, dead zones and bindings.
void swap_seats_0_1(LauncherModel* m) {
    // Players and settings have to be exchanged together, or the record would describe the other
    // seat's device.
    std::swap(m->players[0], m->players[1]);
    MorvekLauncherCSettings& s = m->settings;
    std::swap(s.player_source[0], s.player_source[1]);
    std::swap(s.gamepad_slot[0], s.gamepad_slot[1]);
    std::swap(s.gamepad_guid[0], s.gamepad_guid[1]);
    std::swap(s.pad_mode[0], s.pad_mode[1]);
    std::swap(s.deadzone_pct[0], s.deadzone_pct[1]);
    std::swap(s.key_binds[0], s.key_binds[1]);
    std::swap(s.pad_binds[0], s.pad_binds[1]);
}

}  // namespace

void launcher_model_pad_mode_follow_up(LauncherModel* model, int player) {
    if (!model || !pad_modes_editable(model)) return;
    int kinds[2];
    // A profile with its own mode list, which here means "psx", keeps the mode the user chose. For
    // the rest a keyboard selects 2 and a gamepad 1, and other sources leave the mode as it is.
    if (pad_mode_list(model, kinds)) return;
    player = clamp_player(player);
    int32_t& mode = model->settings.pad_mode[player];
    if (mode == 3) return;  // the twist pad stays whatever drives it
    const int kind = model->players[player].source_kind;
    if (kind == LAUNCHER_SOURCE_KEYBOARD) mode = 2;
    else if (kind == LAUNCHER_SOURCE_GAMEPAD) mode = 1;
}

void launcher_model_set_pad_mode(LauncherModel* model, int player, int kind) {
    if (!model || !pad_modes_editable(model)) return;
    player = clamp_player(player);
    int32_t& mode = model->settings.pad_mode[player];
    int kinds[2];
    const int n = pad_mode_list(model, kinds);
    if (model->system) {
        // Mode 3 is settled before the general rules: it is taken where the title offers NeGcon
        // and otherwise ignored, so it never reaches the clamp at the end.
        if (kind == 3) {
            if ((is(model, "psx") && model->info.offer_negcon) || (n > 1 && kinds[1] == 3)) mode = 3;
            return;
        }
        if (n > 0) {
            for (int i = 0; i < n; ++i)
                if (kinds[i] == kind) mode = kind;
            return;
        }
    } else if (kind == 3) {
        return;
    }
    // Without a mode list, a keyboard player can be given mode 2 and nothing else.
    if (model->players[player].source_kind == LAUNCHER_SOURCE_KEYBOARD) {
        if (kind == 2) mode = 2;
        return;
    }
    // What remains is held to 1..2, so 0 and -1 both become 1 and 5 becomes 2.
    mode = kind < 0 ? 1 : kind < 1 ? 1 : kind > 2 ? 2 : kind;
}

bool launcher_model_mouse_pair_available(const LauncherModel* model) {
    // The pair needs a title for one player, because that player then fills both seats, one with
    // the mouse and one with the pad.
    return model && is(model, "psx") && model->ps1_mouse && model->player_count == 1;
}

// Ports count from 1 while seats count from 0, which leaves 0 free to mean that no mouse is
// plugged in or the pair is not available.
int launcher_model_mouse_pair_port(const LauncherModel* model) {
    if (!launcher_model_mouse_pair_available(model)) return 0;
    if (model->players[0].source_kind == LAUNCHER_SOURCE_PS1_MOUSE) return 1;
    if (model->players[1].source_kind == LAUNCHER_SOURCE_PS1_MOUSE) return 2;
    return 0;
}

int launcher_model_mouse_pair_pad_seat(const LauncherModel* model) {
    const int port = launcher_model_mouse_pair_port(model);
    // The pad sits opposite the mouse: mouse in port 1 gives seat 1, mouse in port 2 gives seat 0,
    // and no mouse gives -1.
    return port == 1 ? 1 : port == 2 ? 0 : -1;
}

void launcher_model_set_mouse_pair_port(LauncherModel* model, int port) {
    const int now = launcher_model_mouse_pair_port(model);
    // A null model also reports port 0, so this test protects the swap. With two ports, moving the
    // mouse to the other one is the same as exchanging the seats.
    if (now == 0 || (port != 1 && port != 2) || port == now) return;
    swap_seats_0_1(model);
}

void launcher_model_set_primary_source(LauncherModel* model, int kind, int32_t pad_index, const char* pad_name,
                                       const char* pad_guid) {
    if (!model) return;
    if (launcher_model_mouse_pair_available(model)) {
        const int port = launcher_model_mouse_pair_port(model);
        const bool mouse = kind == LAUNCHER_SOURCE_PS1_MOUSE;
        // The mouse is already in one of the ports, and choosing it again must not move it or
        // disturb the pad beside it.
        if (port != 0 && mouse) return;
        // The player is leaving the mouse for another device, so the mouse is removed from seat 2
        // before seat 1 gets the new choice.
        if (port == 2) launcher_model_set_source(model, 1, LAUNCHER_SOURCE_NONE, 0, nullptr, nullptr);
        if (port == 0 && mouse) {
            // The pad the player had goes to seat 2, beside the mouse.
            if (model->players[1].source_kind == LAUNCHER_SOURCE_NONE &&
                model->players[0].source_kind != LAUNCHER_SOURCE_NONE)
                swap_seats_0_1(model);
            launcher_model_set_source(model, 0, LAUNCHER_SOURCE_PS1_MOUSE, 0, nullptr, nullptr);
        } else {
            launcher_model_set_source(model, 0, kind, pad_index, pad_name, pad_guid);
        }
        // If the chosen pad is the one already in seat 2, that seat is emptied, so a single pad
        // does not drive both ports.
        if (kind == LAUNCHER_SOURCE_GAMEPAD && pad_guid && *pad_guid &&
            model->players[1].source_kind == LAUNCHER_SOURCE_GAMEPAD &&
            !std::strcmp(model->players[1].source_guid, pad_guid))
            launcher_model_set_source(model, 1, LAUNCHER_SOURCE_NONE, 0, nullptr, nullptr);
    } else {
        launcher_model_set_source(model, 0, kind, pad_index, pad_name, pad_guid);
    }
    launcher_model_pad_mode_follow_up(model, 0);
}
