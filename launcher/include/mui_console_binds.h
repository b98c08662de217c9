// The keyboard stores of the library's other consoles, each mirroring one
// ini file its runner reads too: the NES over keybinds.ini (four players,
// the zapper options, twelve camera keys), the Genesis over the
// [input.pN] sections of settings.ini (six players, keys and pad inputs),
// the Game Boy over runtime_prefs.ini (one player, two keys a button).
// Players are 0-based; out of range reads 0 and writes nothing. Each change
// is written at once. Launcher UI thread only.
#pragma once

#include <cstdint>

// NES: buttons up, down, left, right, a, b, start, select; camera controls
// look_up .. toggle (12).
void mui_nes_binds_init(const char* path);
int32_t mui_nes_binds_get(const char* path, int player, int button);
void mui_nes_binds_set(const char* path, int player, int button, int32_t code);
int32_t mui_nes_binds_default(int player, int button);
void mui_nes_binds_reset(const char* path, int player);
void mui_nes_zapper_get(const char* path, int* mouse, int* crosshair);
void mui_nes_zapper_set(const char* path, int mouse, int crosshair);
int32_t mui_nes_camera_bind_get(const char* path, int control);
void mui_nes_camera_bind_set(const char* path, int control, int32_t code);
void mui_nes_camera_bind_reset(const char* path);

// Genesis: buttons Up, Down, Left, Right, A, B, C, Start, X, Y, Z, Mode;
// pad inputs are a kind (0 none, 1 button, 2 axis), an SDL index and, for
// an axis, a direction of -1 or +1.
void mui_genesis_binds_init(const char* path);
int32_t mui_genesis_binds_get_key(const char* path, int player, int button);
int mui_genesis_binds_get_pad(const char* path, int player, int button, int* kind, int* index, int* direction);
void mui_genesis_binds_set_key(const char* path, int player, int button, int32_t code);
void mui_genesis_binds_set_pad(const char* path, int player, int button, int kind, int index, int direction);
int32_t mui_genesis_binds_default_key(int player, int button);
void mui_genesis_binds_reset(const char* path, int player);
// The 32-byte cell a controller page shows for a Genesis pad input.
void genesis_pad_label(int kind, int index, int direction, char out[32]);

// Game Boy: actions up, down, left, right, a, b, start, select; slot 0 the
// primary, 1 the second key. A key sits in one slot only.
void mui_gb_binds_init(const char* path);
int32_t mui_gb_binds_get_slot(const char* path, int action, int slot);
int32_t mui_gb_binds_get(const char* path, int action);
void mui_gb_binds_set_slot(const char* path, int action, int slot, int32_t code);
void mui_gb_binds_set(const char* path, int action, int32_t code);
int32_t mui_gb_binds_default(int action, int slot);
void mui_gb_binds_reset(const char* path);
