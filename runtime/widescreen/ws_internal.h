// Shared by the widescreen engine's own files.
//
// Rules of the widescreen engine:
// - The console names no part of the engine. The GPU and the GTE note draws
//   and ask for placement through `g_psx_ws_draw` (the `PsxWsDrawOps` table
//   of psx_ws_hooks.h), the interpreter's sites through `PsxWsSiteOps`; both
//   tables are filled in ws_hooks.cpp and attached by `psx_ws_init` (and
//   detached by `psx_ws_shutdown`). A new note from the GPU is one slot of the
//   draw table, filled there, with the console's widescreen-off answer beside
//   it in console/gpu/gpu_ws_hooks.cpp; a new site question is one slot of the
//   site table, asked only on pages holding a site.
// - Title switches arrive through app/startup/widescreen_handoff.cpp (the
//   `gpu_ws_set_*` setters); the frame host calls `ws_nw_sync_target` once a
//   frame; the present stage and `wide_shot` call `ws_nw_render_present`.
// - Packet tags (ws_tags.cpp): the executor names each drawing command with
//   the `tags_begin_command` slot and every tag lookup reads that command; a
//   new tag kind is one table there and its tagging call. Their debug
//   commands are commands_ws_tags.cpp.
// - The UI pre-pass (ws_ui_prepass.cpp, placement in ws_ui_place.cpp) is fed
//   by the GPU DMA through the draw table's list slots before a linked list
//   is submitted; the executors ask placement in command coordinates, before
//   the drawing offset.
// - What tagged packets put into the bands is ws_bands.cpp; the coverage
//   record and the drawing phase follow the GPU (reset at a reset or a loaded
//   state, saved and restored around render passes). The split-screen
//   detector is ws_split.cpp, fed after each drawing-area command and at the
//   vertical blank.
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
