// Automatic UI placement in screen-transform mode: before a linked-list
// transfer runs, a pre-pass collects the 2D primitives of the list's last
// drawn ordering-table rank (the interface), groups neighbours and gives each
// group an anchor at its third of the screen; while the list executes, each
// primitive of a group is squeezed back by the squash about that anchor, so
// text and icons keep their shape near their edge. Emulation thread only.
#pragma once

#include <cstdint>

#include "psx_ws_hooks.h"

// ---- Title switches (stored as 0 or 1) -------------------------------------
// Setting the squash switch also empties the pre-pass and its counters.
void gpu_ws_set_auto_ui_squash(int32_t on);
void gpu_ws_set_auto_ui_in_place(int32_t on);  // each group about its own centre
void gpu_ws_set_auto_ui_proportional(int32_t on);  // also scale both axes past 16:9

// ---- Feeders (GPU DMA) -------------------------------------------------------
// A list whose nodes the DMA read in one pass: every node, then the end.
void gpu_ws_native_list_begin();
void gpu_ws_native_list_node(uint32_t node_address, uint32_t header, const uint32_t* words);
void gpu_ws_native_list_end();
// 1 while a list is being collected.
int ws_ui_collecting();
// A stepped transfer: the walk-ahead over guest memory at its start, then
// each header and node it executes checked against what the walk saw (a
// difference throws the pre-pass away). Both checks answer 1 when the node
// matches or there is no pre-pass.
void gpu_ws_prepass_linked_list(uint32_t start_address);
int gpu_ws_validate_linked_list_header(uint32_t node_address, uint32_t header);
int gpu_ws_validate_linked_list_node(uint32_t node_address, uint32_t word_count);

// ---- Placement (GPU executors, command coordinates) ------------------------
// The executing command (WsUiCommand, psx_ws_hooks.h).
struct WsUiItem;
// The executing command's pre-pass item: same packet key, word count and
// content hash; a mismatch throws the pre-pass away (stale).
const WsUiItem* ws_auto_ui_item(const WsUiCommand* cmd);
// An explicit HUD anchor tag decides first; a screen or sprite tag leaves
// the primitive alone. Each answers 1 when it moved the primitive.
int ws_auto_ui_transform_part(const WsUiCommand* cmd, int xs[3], int ys[3]);
int ws_auto_ui_transform_quad(const WsUiCommand* cmd, int xs[4], int ys[4]);
int ws_auto_ui_transform_rect(const WsUiCommand* cmd, int* x, int* y, int* w, int* h);
// Fixed-size sprites: the new width, 0 when untouched.
int ws_sprt_fixed_transform(const WsUiCommand* cmd, int* x, int* y, int w, int* h);
double ws_auto_ui_size();
// How far a projected HUD element anchored at x moves in screen transform.
int32_t ws_projected_hud_shift(int32_t anchor_x);
// The four vertices sit on the four distinct corners of their box.
int ws_axis_aligned_quad(const int xs[4], const int ys[4]);
// 0, dw/2 or dw: the third of the display the box's centre lies in.
int32_t ws_ui_anchor_for_bounds(int32_t x, int32_t w, int32_t display_width);

// ---- Diagnostics -----------------------------------------------------------
struct WsUiStats {
    int32_t squash, in_place, proportional, active, dense, rank;  // rank -1 none
    uint32_t count, node_count, gen;
    uint64_t candidates, transforms;
};
void ws_ui_stats(WsUiStats* out);
// The groups as JSON members (no braces); the length written.
int psx_ws_ui_groups_json(char* buffer, int capacity);
// GPU reset.
void ws_ui_reset();
