// Keyboard bindings: host keys and mouse buttons to the console pad for up to
// five keyboard players (players are 1-5), each of the 24 inputs (16 pad
// buttons, 8 stick directions) with a primary and an alternate binding, plus
// one GunCon control set shared by every player. Kept in keybinds.ini beside
// the program.
//
// Binding codes: 0 unbound, 1-511 a scancode (held when that byte of the
// 512-byte key state is non-zero), 513-517 mouse buttons 1-5 (left, middle,
// right, X1, X2; held when bit code-513 of the host mouse mask is set); 512
// and codes above 517 are never held.
//
// Fixed-size module state, no allocation in the sampling calls; emulation
// thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum : uint32_t {
    PSX_KEYBINDS_PLAYERS = 5,
    PSX_KEYBINDS_ROWS = 24,
    PSX_KEYBINDS_GUNCON = 5,
    PSX_KEYBINDS_CODES = 518,
    PSX_KEYBINDS_MOUSE1 = 513,
    PSX_KEYBINDS_PATH_MAX = 1023,
};

enum PsxGunconControl : int {
    PSX_GUNCON_TRIGGER = 0,
    PSX_GUNCON_A = 1,
    PSX_GUNCON_B = 2,
    PSX_GUNCON_NO_LIGHT = 3,
    PSX_GUNCON_OFFSCREEN_SHOT = 4,
};

// Derives the file from `path` (the program's own path, a folder, or null
// for the working directory) and loads it; a missing file is written from
// the current bindings. A derived path longer than 1,023 characters is
// refused with a message and nothing changes.
void psx_keybinds_init(const char* path);
// Writes the file (atomically); non-zero on success.
int psx_keybinds_save(void);
// The file in use ("" before init).
const char* psx_keybinds_path(void);
// The primary table: five players of 24 codes.
const uint32_t (*psx_keybinds_get(void))[PSX_KEYBINDS_ROWS];

uint32_t psx_keybinds_get_button(int player, int row);
uint32_t psx_keybinds_get_button_alt(int player, int row);
int psx_keybinds_button_count(void);
const char* psx_keybinds_button_name(int row);
const char* psx_keybinds_button_label(int row);
const char* psx_keybinds_guncon_name(int control);
uint32_t psx_keybinds_guncon_get(int control, int alternate);

// Sampling against a 512-byte key state.
int psx_keybinds_pad_word(const uint8_t* keys, int player);  // -1 for a bad player or null keys
void psx_keybinds_sticks(const uint8_t* keys, int player, uint8_t sticks[4]);
bool psx_keybinds_dpad_active(const uint8_t* keys, int player);
bool psx_keybinds_guncon_held(const uint8_t* keys, int control);

// Text forms: a binding name to a code (host key names, then the aliases),
// and a code to the text the file stores.
uint32_t psx_keybinds_code_from_text(const char* text);
const char* psx_keybinds_code_text(uint32_t code);
// The file text for the current bindings.
std::string psx_keybinds_render(void);
// Parses file text as a load does (GunCon set reset first); for the reader's tests and fuzzing.
void psx_keybinds_parse_text(const char* text, size_t size);
// Back to the built-in bindings: defaults, no alternates.
void psx_keybinds_reset_all(void);
