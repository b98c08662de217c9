// The controller pages' model operations: players' sources, dead zones and
// the mouse, and the capture that waits for the key, mouse button or pad
// press to bind; and the event handler that takes that press first.
#pragma once

#include <cstdint>

#include "launcher_model.h"

struct PsxHostEvent;

// The walk of Map All and the order of the PS1 binding table's cells (three
// columns of eight), as indexes into the PS1 button list.
extern const int kPsxGamepadBindOrder[LAUNCHER_MAX_BUTTONS];

// The players' sources, pad ids and dead zones from the settings record
// (at open) and back into it (at close).
void launcher_model_players_from_settings(LauncherModel* model);
void launcher_model_players_to_settings(LauncherModel* model);

// The button count of a player's pad (the profile's, 12 without one), 0..24.
int launcher_model_active_button_count(const LauncherModel* model, int player);
// None -> Keyboard -> Gamepad -> (PS1 Mouse) -> (GunCon) -> None, skipping
// kinds the title does not offer; the pad identity stays.
void launcher_model_cycle_player_src(LauncherModel* model, int player);
// Pad modes (1 analog, 2 d-pad, 3 NeGcon) where the title shows and lets
// them change: the PS1 lists "Auto" and NeGcon when offered; profiles
// without a list take 2 for a keyboard player and 1..2 otherwise. The
// follow-up after a source change sets a list-less profile's keyboard
// player to 2 and gamepad player to 1, and keeps NeGcon.
void launcher_model_set_pad_mode(LauncherModel* model, int player, int kind);
void launcher_model_pad_mode_follow_up(LauncherModel* model, int player);
// The PS1 mouse of a one-player title shares the first two seats with the
// player's pad: where it is (1, 2, 0 none), the pad's seat (-1 none), and
// moving it to the other port by swapping the seats.
bool launcher_model_mouse_pair_available(const LauncherModel* model);
int launcher_model_mouse_pair_port(const LauncherModel* model);
int launcher_model_mouse_pair_pad_seat(const LauncherModel* model);
void launcher_model_set_mouse_pair_port(LauncherModel* model, int port);
// Player 1's source by those rules: choosing the mouse moves the pad to
// seat 2, choosing anything else takes the mouse away.
void launcher_model_set_primary_source(LauncherModel* model, int kind, int32_t pad_index, const char* pad_name,
                                       const char* pad_guid);
// The text a player's source shows: the pad's name, else its id, else "Gamepad".
const char* launcher_model_player_src_label(const LauncherModel* model, int player);
// The dead zone, clamped to 0..100 (player clamped to 0..7).
void launcher_model_set_deadzone(LauncherModel* model, int player, int value);
int launcher_model_deadzone_delta(LauncherModel* model, int player, int delta);
// Limited to 0.01..0.5; NaN is ignored. Returns the stored value.
float launcher_model_set_mouse_sensitivity(LauncherModel* model, float s);
// Limited to 0.25..4; NaN is ignored. Returns the stored value.
float launcher_model_set_gyro_sensitivity(LauncherModel* model, float s);

// The dead zone slider's end: 50, or 100 once the value is past 50.
int launcher_deadzone_slider_max(int value);
// The fast-forward speed as a multiple (1.0x..): clamped to the title's
// range and stored in its units (scale x speed, rounded); a non-finite
// value, or a title without a scale above 1, changes nothing.
bool launcher_model_set_ff_speed(LauncherModel* model, double speed);

// Captures. Out-of-range buttons and indexes (negative ones too) are ignored.
void launcher_model_begin_capture(LauncherModel* model, int button);
void launcher_model_begin_capture_slot(LauncherModel* model, int button, int slot);
void launcher_model_begin_pad_capture(LauncherModel* model, int button);
void launcher_model_begin_map_all(LauncherModel* model);
void launcher_model_map_all_advance(LauncherModel* model);
void launcher_model_begin_assist_capture(LauncherModel* model, int index, int pad);
void launcher_model_cancel_capture(LauncherModel* model);
void launcher_model_begin_hk_capture(LauncherModel* model, int index);
void launcher_model_cancel_hk_capture(LauncherModel* model);
void launcher_model_begin_camera_capture(LauncherModel* model, int index);
void launcher_model_cancel_camera_capture(LauncherModel* model);
// The code an assist binding stores for a lone pad button: button + 1, or
// 1000 + the button's bit for the game's mask binding; 0 from button 32.
int32_t launcher_model_assist_pad_button_capture_binding(const LauncherModel* model, int assist, int button);
// Stores a captured pad code: an assist binding's (a locked binding keeps
// -1 for 0), or, for a game that keeps its bindings in the settings record,
// the button's row in pad_binds.
void launcher_model_set_captured_pad(LauncherModel* model, int32_t code);
// Such a game's key for the captured button (the assist keys likewise).
void launcher_model_set_captured_key(LauncherModel* model, int32_t key);
// Bindings the game keeps in its settings record rather than the binding
// files (the PS1 tables keep theirs in the files whatever the game says).
bool launcher_model_bindings_held(const LauncherModel* model);
// The player's key and pad rows back to the game's defaults (held bindings only).
void launcher_model_reset_player_bindings(LauncherModel* model, int player);

// What the capture handler asks of the pads: the connected ones, whether
// one is at rest and which buttons it holds (the launcher's pad poll in the
// program, stand-ins in tests).
struct LauncherCapturePads {
    const LauncherPadSnapshot* pads;
    int count;
    int32_t (*at_rest)(uint32_t instance);
    uint32_t (*held)(uint32_t instance);
};

// The instance + 1 of the pad the configured player listens to, or 0.
uint32_t launcher_selected_capture_pad_instance(const LauncherModel* model, const LauncherCapturePads& pads);

// Every host event but quit goes here before the launcher's own handling:
// true when a capture took it (stored, cancelled or swallowed).
bool launcher_try_capture(LauncherModel* model, const PsxHostEvent& event, const LauncherCapturePads& pads);
