// Shared by the widescreen engine's own files.
#pragma once

#include <cstdint>

#include "psx_gpu.h"

// Each file's tables back to their start state.
void ws_keyed_reset();
void ws_native43_reset();
void ws_layout_reset();
// The site pages and the interpreter's widescreen kind, from the sites held.
void ws_sites_publish();
// The cull guard and any margin normalised to a 320-wide screen.
// The display's visible lines, 240 while it reports none.
inline int32_t ws_display_lines(const GpuDisplayInfo& d) { return d.height > 0 ? d.height : 240; }
int32_t ws_disp_h();
int32_t ws_guard_160();
int32_t ws_normalise_160(int32_t m);
int32_t ws_cfg_num();
int32_t ws_cfg_den();
// Frame numbers are the low 32 bits of the frame counter.
uint32_t ws_frame();
void ws_native43_debug(uint32_t* last_3d, uint32_t* verts, uint32_t* last_world3d, uint32_t* ovh_prims,
                       uint32_t* last_ovh);
// Whenever a table changes: tells the interpreter whether and where any site
// is left. The keyed tables add their addresses.
void ws_sites_changed();
bool ws_keyed_any();
void ws_keyed_addresses(void (*add)(uint32_t pc, void* ctx), void* ctx);
void ws_keyed_debug(uint64_t cone[8], uint32_t highwater[3], uint64_t* angle_calls, uint64_t* angle_identity,
                    int32_t* max_vanilla, int32_t* max_widened);
int ws_auto_backdrop_on();
// The title asked for game-mode detection from the GTE's projections.
int ws_gte_game_mode_configured();
