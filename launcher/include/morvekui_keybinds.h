// The generic key-bindings file: eight players' keyboard keys for consoles
// without a store of their own, one [playerN] section each with sixteen
// buttons of a SNES-style pad plus l2, r2, l3 and r3. Key codes are those of
// launcher_key_codes.h. A player argument of 3..8 selects its own row, 2
// player 2, anything else player 1. Launcher UI thread only.
#pragma once

#include <cstdint>
#include <string>

enum { MORVEKUI_KEYBINDS_PLAYERS = 8, MORVEKUI_KEYBINDS_BUTTONS = 16 };

// Loads `path` (null or empty: "keybinds.ini"); a missing file is written
// with the rows in memory. A path of 4096 characters or more disables
// saving and loads nothing.
void morvekui_keybinds_init_path(const char* path);
// keybinds.ini in the folder of `base`.
void morvekui_keybinds_init(const char* base);
// 1 when the file took the rows; 0 without a valid path or on a failed write.
int morvekui_keybinds_save(void);
const int32_t* morvekui_keybinds_get(void);
int morvekui_keybinds_button_count(void);
const char* morvekui_keybinds_button_name(int index);
int32_t morvekui_keybinds_get_button(int player, int index);
void morvekui_keybinds_set_button(int player, int index, int32_t code);
int32_t morvekui_keybinds_default_button(int player, int index);
void morvekui_keybinds_reset_player(int player);
// The SNES-style pad word of a player from a keyboard state (one byte per
// scancode): bits 0 r, 1 l, 2 x, 3 a, 4 right, 5 left, 6 down, 7 up,
// 8 start, 9 select, 10 y, 11 b.
uint16_t morvekui_keybinds_read_player(const uint8_t* key_state, int player);

// The file's text as the store writes it, and the reader of such a text:
// the rows it fills and the player 3..8 sections it met (bit n: player n+3).
std::string morvekui_keybinds_text(const int32_t (*rows)[MORVEKUI_KEYBINDS_BUTTONS], unsigned extra_named);
void morvekui_keybinds_parse_text(const std::string& text, int32_t (*rows)[MORVEKUI_KEYBINDS_BUTTONS],
                                  unsigned* extra_named);
