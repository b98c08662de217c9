// The launcher's model as the binding stores see it: the console profile,
// the players and their input sources, the cells the controller pages show,
// the hotkey texts and the assist keys. The launcher window fills the rest
// of it.
#pragma once

#include <cstdint>

enum {
    LAUNCHER_MAX_PLAYERS = 8,
    LAUNCHER_MAX_BUTTONS = 24,
    LAUNCHER_CELL = 32,
    LAUNCHER_HOTKEYS = 21,
    LAUNCHER_MAX_ASSIST = 16,
    LAUNCHER_NES_CAMERA_KEYS = 12,
    LAUNCHER_MAX_POLLED_PADS = 8,
};

// Input source kinds of a player.
enum : int32_t {
    LAUNCHER_SOURCE_NONE = 0,
    LAUNCHER_SOURCE_KEYBOARD = 1,
    LAUNCHER_SOURCE_GAMEPAD = 2,
    LAUNCHER_SOURCE_PS1_MOUSE = 3,
    LAUNCHER_SOURCE_GUNCON = 4,
};

struct LauncherSystemProfile {
    const char* id;  // "psx", "ps2", "nes", "snes" ...
    const char* const* button_names;
    int button_count;
};

struct LauncherPlayer {
    int32_t source_kind;
    char source_guid[40];
    char source_name[64];
    int32_t source_instance;  // the pad's SDL joystick instance id
    int32_t source_instance_plus1;  // 0 when there is no pad
    int32_t deadzone;  // 0..100
};

struct LauncherModel {
    const LauncherSystemProfile* system;
    uint8_t host_binds;  // from the game-info record; the PS1 game sets it
    uint8_t no_player_tabs;
    // What the title supports (game-info record): a multitap, the PS1 mouse
    // and the GunCon as player sources.
    uint8_t multitap;
    uint8_t ps1_mouse;
    uint8_t guncon;
    int player_count;  // 1..8
    LauncherPlayer players[LAUNCHER_MAX_PLAYERS];
    char key_cell[LAUNCHER_MAX_PLAYERS][LAUNCHER_MAX_BUTTONS][LAUNCHER_CELL];
    char key2_cell[LAUNCHER_MAX_PLAYERS][LAUNCHER_MAX_BUTTONS][LAUNCHER_CELL];
    char pad_cell[LAUNCHER_MAX_PLAYERS][LAUNCHER_MAX_BUTTONS][LAUNCHER_CELL];
    char pad2_cell[LAUNCHER_MAX_PLAYERS][LAUNCHER_MAX_BUTTONS][LAUNCHER_CELL];
    char nes_camera_cell[LAUNCHER_NES_CAMERA_KEYS][LAUNCHER_CELL];
    char hotkey_text[LAUNCHER_HOTKEYS][LAUNCHER_CELL];
    int assist_count;  // 0..16
    int32_t assist_keys[LAUNCHER_MAX_ASSIST];
    int32_t assist_defaults[LAUNCHER_MAX_ASSIST];
    uint8_t nes_zapper_mouse;
    uint8_t nes_zapper_crosshair;
    int32_t nes_zapper_settings[2];  // negative: off
};

// One connected pad as the launcher's pad poll saw it this frame.
struct LauncherPadSnapshot {
    int32_t instance;
    char name[64];  // "Gamepad" when the host has none
    char guid[40];
    uint32_t buttons;  // bit n: button n held
    int16_t axes[6];
    float motion[6];
};

// The players the controller pages show.
int launcher_model_visible_player_count(const LauncherModel* model);
// Sets player `index`'s input source (index clamped to 0..7); the pad
// fields are kept for a gamepad and cleared for every other kind.
void launcher_model_set_source(LauncherModel* model, int index, int kind, int32_t pad_instance, const char* pad_name,
                               const char* pad_guid);
