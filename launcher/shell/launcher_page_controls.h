// The launcher's controller page: one player's input source, dead zone and
// the binding table that starts captures.
#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher_model.h"
#include "launcher_theme.h"
#include "mui_kbp.h"

// Draws the page at the cursor in a region of `width` x `height`; `pads`
// are this frame's polled pads.
void launcher_page_controls_draw(LauncherModel* model, const LauncherTheme& theme, const LauncherPadSnapshot* pads,
                                 int pad_count, float width, float height);

// The source combo's entries for `player` on the PS1 profile, as the combo
// lists them: what each says, whether it can be chosen and what choosing it
// sets. Known pad profiles first (disconnected ones say so), then connected
// pads no profile names.
struct LauncherSourceEntry {
    char label[96];
    int kind;
    int32_t instance;
    char name[64];
    char guid[40];
    bool enabled;
    bool selected;
    bool host;  // one of the host's sources (`kind` is then the host's kind)
};
int launcher_source_entries(const LauncherModel* model, int player, const LauncherPadSnapshot* pads, int pad_count,
                            LauncherSourceEntry* out, int capacity);
// The source combo's preview: the host's label for player 1 when the host
// keeps that player's input, else the model's.
const char* launcher_source_preview(const LauncherModel* model, int player);
// Whether the player's card shows "connected".
bool launcher_player_connected(const LauncherModel* model, int player, const LauncherPadSnapshot* pads, int pad_count);
// Choosing an entry: a host entry is written through the host's table (and,
// taken, clears player 1's own source); else the player's source (player 1 by the mouse pairing's
// rules), the pad mode's follow-up, and a pad's saved profile applied.
void launcher_choose_source(LauncherModel* model, int player, const LauncherSourceEntry& entry);
// The dashboard's controller panel (launcher_panel_controller.cpp): the
// player tabs and one player's card, whose Configure opens the controller
// page for that player.
void launcher_panel_controller_draw(LauncherModel* model, const LauncherTheme& theme, float width);

// The shared pieces (launcher_page_controls_panels.cpp).
// The tab rows of the visible players in `width`, a dot lit for a player
// with a source; the gamepad's R1 and L1 step it while nothing else listens. Returns the player shown (the model's configured one).
int launcher_draw_player_strip(LauncherModel* model, const LauncherTheme& theme, float width);
// A pad button press no capture took, for the strip's R1/L1.
void launcher_controls_note_pad_press(int button);
// The hotkeys the PS1 profile shows (the solar three when offered), by index.
int launcher_shown_hotkeys(const LauncherModel* model, int out[LAUNCHER_HOTKEYS]);
// "HOTKEYS": one button a hotkey, a duplicate in the warn colour.
void launcher_panel_hotkeys_draw(LauncherModel* model, const LauncherTheme& theme);
// "INPUT": the multitap switches (and the stylus where offered).
void launcher_panel_input_draw(LauncherModel* model, const LauncherTheme& theme);
// An assist pad code as text: a button, a half axis, or a chord "select + l1".
void launcher_settings_pad_label(int32_t code, char* out, size_t size);
// The text of an assist pad code in the shortcut table: on the PS1 a lone
// button or half axis reads "select + <it>", as the chord with Select would.
void launcher_assist_pad_text(const LauncherModel* model, int32_t code, char* out, size_t size);
// The assist shortcuts' keys and pad codes; the pad column only while player
// 1's pad is connected.
void launcher_draw_assist_binding_editor(LauncherModel* model, const LauncherTheme& theme,
                                         const LauncherPadSnapshot* pads, int pad_count);

// The keyboard profile row (launcher_kb_profile_row.cpp), drawn only where
// the console's keyboard adapter offers profiles (never for this title's
// PS1 record, which keeps its bindings with the host).
void launcher_draw_kb_profile_row(LauncherModel* model, const LauncherTheme& theme, int player);
void launcher_draw_kb_profile_notes(const LauncherTheme& theme);
// What the save and rename dialogs' name box says of a typed (trimmed) name:
// the line under it, whether in the warn colour, and whether it may be used.
// `renaming` is the profile being renamed (it does not collide with itself).
struct LauncherKbNameCheck {
    const char* line;
    bool warn;
    bool usable;
};
LauncherKbNameCheck launcher_kb_profile_name_check(const char* name, const char (*names)[MUI_KBP_NAME], int count,
                                                   const char* renaming, bool saving, const char* exists_message);
// A profile operation's result as its note: "<success>: <name>" for 0, else
// the refusal's sentence (`error` set).
void launcher_kb_profile_note_text(int code, const char* success, const char* name, char* out, size_t size,
                                   bool* error);

// The generic binding table of the consoles other than the PS1
// (launcher_page_generic_binds.cpp): the profile's grid of buttons, each
// taking a key or, for a pad player where the profile binds pads, a pad
// input; and Auto Map, which captures every button in turn.
struct LauncherAutoMap {
    int player = -1;  // whose buttons are being mapped; -1 when none
    int next = -1;  // the next position in the walk
};
// The button shown in cell `cell` (row by row) and the column count: the
// profile's grid when it multiplies out to `count`, else `width_columns`
// columns in index order.
int launcher_generic_cell_button(const LauncherSystemProfile* profile, int count, int cell, int width_columns,
                                 int* columns);
// One frame of Auto Map for the shown player: Escape (or a capture it
// started that ended on Escape) stops it; while a capture waits, or a pad
// player's pad is held, it waits; else it starts the next button's capture
// (a pad capture for a pad player) and returns that button. -1 otherwise.
int launcher_automap_step(LauncherAutoMap& automap, LauncherModel* model, int player, int count, bool pad_mode,
                          bool pad_at_rest, bool escape);
// How the table shows a player: the heading, the key slots (1 when the game
// keeps the bindings in its settings record), whether it shows pad inputs,
// and the pad slots (two only on the "gba" profile with file-kept bindings).
struct LauncherGenericMode {
    const char* heading;  // a format with the player's number
    int key_slots;
    bool pad_mode;
    int pad_slots;
    bool held;
};
LauncherGenericMode launcher_generic_mode(const LauncherModel* model, int player);
// A cell's text in held mode: the key's name or the pad code's label.
void launcher_generic_held_label(const LauncherModel* model, int player, int button, bool pad, char* out, size_t size);
void launcher_generic_binds_draw(LauncherModel* model, const LauncherTheme& theme, int player,
                                 const LauncherPadSnapshot* pads, int pad_count);

// Motion and the 3D camera (launcher_page_motion.cpp). The gyro meter's
// reading for player 1: the pad found by instance (else by id), its rate,
// and the output clamp(-128 x rate x sensitivity, -1536, 1536).
struct LauncherGyroMeter {
    const char* caption;
    float rate;  // rad/s, 0 without a sensor
    float output;
    float fraction;  // output / 1536
    bool sensor;
};
LauncherGyroMeter launcher_gyro_meter(const LauncherModel* model, const LauncherPadSnapshot* pads, int pad_count);
// "MOTION" for player 1 where the title offers motion aiming.
void launcher_draw_motion_section(LauncherModel* model, const LauncherTheme& theme, int player,
                                  const LauncherPadSnapshot* pads, int pad_count);
// The first enabled feature that drives the 3D camera, or -1.
int launcher_camera_feature(const LauncherModel* model);
// "3D CAMERA" for player 1 while such a feature is enabled.
void launcher_draw_camera_section(LauncherModel* model, const LauncherTheme& theme, int player);
