// The software rasteriser: the "software" renderer backend, exact 1x authority
// for every VRAM pixel the guest can read back, with an optional scaled
// surface (2x-4x) and up to four native-wide surfaces.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gr_backend.h"

extern const GrBackend SW_BACKEND;

// ---- State and setters --------------------------------------------------------
void sw_renderer_init(uint16_t* vram);
void sw_renderer_rebind_vram(uint16_t* vram);
// Drops the CLUT cache: the next palette draw reads its palette from VRAM.
void sw_clut_cache_drop();
void sw_renderer_set_scale(int scale);
int sw_renderer_scale();
void sw_set_texture_filter(int on);
int sw_texture_filter();
void sw_set_semi_transparency(int enabled, int mode);
void sw_set_mask_bits(int set_bit, int check_bit);
void sw_set_texture_window(uint32_t value);
void sw_set_color_modulation(int r, int g, int b, int raw);
void sw_set_precise_triangle(int enable, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void sw_set_perspective_triangle(int enable, float q0, float q1, float q2);
void sw_set_draw_area(int x1, int y1, int x2, int y2);
void sw_get_draw_area(int* x1, int* y1, int* x2, int* y2);
void sw_set_draw_offset(int x, int y);
void sw_set_faithful_authority(int on);
int sw_faithful_authority();
uint32_t sw_perspective_triangle_count();

// ---- Triangles -------------------------------------------------------------------
void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
void sw_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2);
void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                               int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage);
void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                      uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                      uint16_t clut_y, uint16_t texpage, int raw);

// ---- Rectangles, lines, fills, copies, transfers ---------------------------------
void sw_draw_flat_rect(int x, int y, int w, int h, uint16_t colour);
void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                           uint16_t texpage);
void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                  uint16_t clut_y, uint16_t texpage);
void sw_draw_line(int x0, int y0, int x1, int y1, uint16_t colour);
void sw_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);
void sw_fill_rect(int x, int y, int w, int h, uint16_t colour);
void sw_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
void sw_vram_write(int x, int y, uint16_t value);
uint16_t sw_vram_read(int x, int y);
void sw_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src);
void sw_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst);

// ---- Wide surfaces and display output ---------------------------------------------
void sw_wide_configure(int wide_w, int margin);
void sw_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
uint16_t* sw_wide_set_target(int base);
void sw_wide_disable_target();
void sw_wide_clear(int base, int y, int h, uint16_t colour);
void sw_wide_clear_margins(int base, int y, int h, uint16_t colour, int sides);
void sw_wide_feedback_rect(int src_base, int src_x, int src_y, int dst_x, int dst_y, int w, int h, int r, int g, int b,
                           int raw, int semi_mode);
int sw_render_wide_display(uint32_t* out, int pitch, int base, int y, int h);
int sw_wide_dump_full(uint32_t* out, int capacity, int* w, int* h, int base);
int sw_render_display(uint32_t* out, int pitch, int x, int y, int w, int h);
int sw_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h);
int sw_wide_width();
void sw_wide_emit_tile(int display_y, int x, int y, int u, int v, uint16_t clut_x, uint16_t clut_y, uint16_t texpage,
                       uint32_t colour, int semi, int semi_mode, int raw);

// ---- State blob ("PSXSWS1") ---------------------------------------------------------
size_t sw_state_size();
int sw_state_save(void* buffer, size_t size);
int sw_state_load(const void* buffer, size_t size);
// Hands the rasteriser's drawing state (area, offset, blending, mask bits,
// texture window, modulation) to another table's setters, so that one
// which keeps its own copy follows a loaded blob.
struct GrBackend;
void sw_state_apply_to(const GrBackend* table);

// ---- Texture replacement ------------------------------------------------------
struct GpuHdTextureImage;
// Stages a replacement for the next draw; returns the texture page word the
// draw must use (direct texels), or texpage unchanged when nothing was staged.
uint16_t sw_stage_replacement(const GpuHdTextureImage* image, uint16_t texpage, uint16_t clut_x, uint16_t clut_y);
void sw_unstage_replacement();
