// The PS1 keyboard bindings of five players (a primary and a second key for
// each of a DualShock's 24 inputs), kept in memory and mirrored in
// keybinds.ini, which the game reads at every session start. Players are
// 0..4, inputs 0..23 (up, down, left, right, triangle, circle, cross,
// square, l1, l2, r1, r2, l3, r3, start, select, ls_up, ls_down, ls_left,
// ls_right, rs_up, rs_down, rs_left, rs_right), slot 0 primary, 1 second.
// Launcher UI thread only.
#pragma once

#include <cstdint>

#include "launcher_key_codes.h"

enum { MUI_PSX_PLAYERS = 5, MUI_PSX_INPUTS = 24 };

void mui_psx_binds_init(const char* path);
// Rows of 24 codes the game supplies for the first `count` players (1..5);
// anything else drops them. The next operation reloads the file.
void mui_psx_binds_host_defaults(const int32_t (*rows)[MUI_PSX_INPUTS], int count);
int32_t mui_psx_binds_get(const char* path, int player, int input);
int mui_psx_binds_set(const char* path, int player, int input, int32_t code);
int32_t mui_psx_binds_get_slot(const char* path, int player, int input, int slot);
// The store keeps the change in every case; the result says whether the
// file took it (0 when it could not be written).
int mui_psx_binds_set_slot(const char* path, int player, int input, int slot, int32_t code);
int mui_psx_binds_save(const char* path);
int mui_psx_binds_reset(const char* path, int player);
int mui_psx_binds_is_default(const char* path, int player);
int32_t mui_psx_binds_default_key(int player, int input, int slot);
int mui_psx_binds_save_profile(const char* path, int player, const char* profile_path);
int mui_psx_binds_load_profile(const char* path, int player, const char* profile_path);
int mui_psx_binds_matches_profile(const char* path, int player, const char* profile_path);
int mui_psx_binds_check_saved(const char* path);
const KbAdapter* mui_psx_kb_adapter(const char* system);

// The reader of the file's player sections: fills the rows of the players
// and inputs it finds, sets bit n of *seen for [player n+1], and counts the
// stored lines of the face buttons, l1, r1 and the stick directions.
int psx_kb_parse_text(const char* text, int32_t (*primaries)[MUI_PSX_INPUTS], int32_t (*alternates)[MUI_PSX_INPUTS],
                      unsigned* seen);
const char* mui_psx_input_name(int input);
