// Streamed 2D background layers in native wide: hooks a title's own tile
// streaming code calls to stream the columns the bands show, the per-layer
// view that keeps the widened window inside the layer's map, and the
// sibling title's whole-ring refill and its check. Emulation thread only.
#pragma once

#include <cstdint>

struct WsView;

// ---- Configuration (the title's [widescreen.bg2d]) -------------------------
void gpu_ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr, uint32_t layer_stride_addr,
                           uint32_t ring_cols, uint32_t layer_count, uint32_t layer_struct_stride, uint32_t packet_cap);
int32_t gpu_ws_zavra6_set_freshfix(int32_t on);
int32_t gpu_ws_zavra6_freshfix_get();
int64_t gpu_ws_zavra6_refill_cols();  // columns the last refill wrote
// Generations of host-made background packets: none are made in this
// build (no host arena), so it stays 0.
uint32_t gpu_ws_bg2d_host_generation();
// Clear the revealed side areas (the background stage and the display's
// switch-off read it).
void gpu_ws_set_clear_reveal(int32_t on);
// The display goes from on to off: with the switch on in native wide, the
// bands of every framebuffer origin the display showed (n of them) go black.
void gpu_ws_display_switched_off(const uint32_t* bases, uint32_t n);

// ---- Layers being drawn ------------------------------------------------------
void gpu_ws_bg2d_begin_view_layer(int32_t layer, uint32_t start_address, uint32_t independent_mask);
void gpu_ws_bg2d_end_view_layer(int32_t layer, uint32_t end_address);
int gpu_ws_bg2d_get_view(int32_t layer, WsView* out);  // 0 for a layer above 7
// The view of a view-independent layer over its map [map_l, map_r) at
// scroll x sx: the widened window slides to stay inside the map; a map
// narrower than the wide width is shown whole only with a host arena.
// `in` is the view it starts from; the result is in `out`.
void ws_bg2d_independent_view(int32_t map_l, int32_t map_r, int32_t sx, int32_t dw, int32_t offset, int host_arena,
                              const WsView* in, WsView* out);

// ---- Hooks (the title's value in, the value to use out) --------------------
int32_t psx_ws_bg2d_startx(int32_t x);
int32_t psx_ws_bg2d_stream_left(int32_t x);
int32_t psx_ws_bg2d_stream_right(int32_t x);
int32_t psx_ws_bg2d_startcol(int32_t col, int32_t mask);
int32_t psx_ws_bg2d_cols(int32_t n);
int32_t psx_ws_bg2d_undercap(int32_t count, int32_t cap);
int32_t psx_ws_zavra6_bg_startx(int32_t x);
int32_t psx_ws_zavra6_bg_stream_left(int32_t x);
int32_t psx_ws_zavra6_bg_stream_right(int32_t x);
int32_t psx_ws_zavra6_bg_startcol(int32_t col, int32_t mask);
int32_t psx_ws_zavra6_bg_cols(int32_t n);
int32_t psx_ws_zavra6_bg_undercap(int32_t count);
void psx_ws_zavra6_bg_refill_all();
void psx_ws_zavra6_bg_stage_init();
uint32_t psx_ws_zavra6_bg_bufbase(uint32_t address);
// Ring cells checked against the map; *mismatches gets those that differ.
int32_t gpu_ws_zavra6_validate(int32_t* mismatches);
