// Rewind: the player's settings (switch, snapshot interval, history depth)
// as the session hands them over.
//
// This build keeps no snapshot history, so a session that wants rewind is
// told so once at configuration and rewind stays off: there is no rewind
// view and no snapshot is ever taken.
//
// Settings resolve on first use and again at every psx_rewind_configure:
//   switch    PSX_REWIND (set, not empty; first character not '0' = on) over
//             the preference; unset = off;
//   interval  the preference or 15; PSX_REWIND_INTERVAL clamped to 1..60
//             (0 = 1, negative = 60); snapped to 1, 4, 8, 12 or 15 (ties down);
//   FMV       4, or PSX_REWIND_FMV_INTERVAL clamped to 1..16 (0 = 1, negative = 16);
//   depth     the preference or 50; PSX_REWIND_DEPTH clamped to 4..200
//             (negative = 200); snapped to 50, 100, 150 or 200 (ties down).
// The preference setters snap the same way.
//
// Emulation thread only.
#pragma once

#include <cstdint>

void psx_rewind_set_enabled(int on);
void psx_rewind_set_depth(int depth);
void psx_rewind_set_interval(int frames);
// Per session, after the save states: the BIOS checksum and entry PC the
// history would be stamped with. Reports when rewind is wanted but cannot run.
void psx_rewind_configure(uint32_t bios_checksum, uint32_t entry_pc);
void psx_rewind_shutdown();

int psx_rewind_wanted();  // the effective switch
uint32_t psx_rewind_interval();
uint32_t psx_rewind_fmv_interval();
uint32_t psx_rewind_depth();
