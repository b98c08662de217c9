// Native-wide surfaces on the GPU (gl_wide.cpp): the backend's wide slots
// and what the batch flushes use to draw a batch a second time into the
// current wide surface.
#pragma once

#include <GL/glcorearb.h>

#include <cstdint>

// Context set-up: no surfaces, wide rendering off (the GL names died with
// the old context).
void gl_wide_reset();

// The wide table slots.
void glb_wide_configure(int wide_w, int margin);
void glb_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
uint16_t* glb_wide_set_target(int base);
void glb_wide_disable_target();
void glb_wide_clear(int base, int y, int h, uint16_t colour);
void glb_wide_clear_margins(int base, int y, int h, uint16_t colour, int sides);
int glb_render_wide_display(uint32_t* out, int pitch, int base, int y, int h);
int glb_wide_dump_full(uint32_t* out, int max_pixels, int* out_w, int* out_h, int base);
void glb_wide_feedback_rect(int src_base, int src_x, int src_y, int dst_x, int dst_y, int w, int h, int r, int g, int b,
                            int raw, int semi_mode);

// Whether a batch whose vertices span [lo_x, hi_x] (VRAM x) is drawn again
// into the current wide surface (a target is current, mirroring is on, and
// the fast centre does not already cover it).
// A backdrop batch (gate non-zero) is always drawn.
int gl_wide_mirrors(float lo_x, float hi_x, int gate = 0);
// The backdrop class of the triangle being drawn (0 ordinary, 1 backdrop to
// stretch over the wide surface, 2 textured edge): with the phase mode the
// widescreen engine's class, else whether its x range stays within the
// current surface's 4:3 centre widened by the phase threshold.
// `textured`: a textured draw (the flat-backdrop mode takes untextured ones
// only).
int gl_bd_prim_gate(const float xs[3], int textured = 0);
// The wide surface's width in native pixels (0: none, and every class is 0).
extern const int& g_gl_wide_w;
// The x stretch of a batch of that class on the wide surface: factor and
// centre (VRAM x) for the programs' u_xscale / u_xcenter (1 and 0: none;
// a negative factor stretches only what lies outside the half extent).
void gl_wide_bd_scale(int gate, float* scale, float* centre);
void gl_wide_set_bd_scale(GLint loc_scale, GLint loc_centre, int gate);
// The columns [*x0, *x1] (VRAM x, inclusive) of a draw of that class as
// stretched on the wide surface: the exact edges [*left, *right) and the
// whole columns that hold them.
void gl_wide_bd_columns(int gate, int* x0, int* x1, float* left, float* right);
// Around the second draw: binds the wide surface with its viewport and band
// scissor and sets the program's x offset, half extent and (loc >= 0, in
// window mode) pixel-centre shift; the end restores them and binds the
// VRAM-sized target again. 0 from begin: draw nothing (the caller still
// calls end).
int gl_wide_target_begin(GLint loc_shift, GLint loc_xoff, GLint loc_xhalf);
void gl_wide_target_end(GLint loc_shift, GLint loc_xoff, GLint loc_xhalf);
// The surfaces' scale: the VRAM target's, or the tiles' in window mode.
int gl_wide_scale();
// The configured wide width in 1x pixels (0: no wide configuration).
int gl_wide_width();
// The x offset a mirrored VRAM x gets in the current surface (1x pixels).
int gl_wide_xoff();
// The part of the box (x0, y0)-(x1, y1), inclusive VRAM coordinates, inside
// the current surface's columns and the drawing area's rows (empty when x0
// > x1 or y0 > y1 on return).
void gl_wide_box(int x0, int y0, int x1, int y1, int* ox0, int* oy0, int* ox1, int* oy1);
// Whether a primitive with this box (native pixels, inclusive) reaches
// neither the drawing area nor the wide surface's columns: the rasteriser
// draws nothing of it, and neither does the GPU.
bool gl_box_reaches_nothing(int64_t x0, int64_t y0, int64_t x1, int64_t y1);
// The current surface's framebuffer (0 none).
GLuint gl_wide_current_fbo();
// A flat rectangle over the whole 4:3 width of the current target also
// covers both bands (as the software path draws it): opaque, unchecked ones
// are cleared into the bands here.
void gl_wide_full_width_rect(int x, int y, int w, int h, uint16_t colour, int semi, int check_mask, int set_mask);
// In the full composite (no fast centre) every surface showing columns of
// [x, x + w) takes rows [y, y + h) of them from the VRAM target: a fill,
// copy or upload there is not drawn into the surfaces otherwise.
void gl_wide_refresh_rect(int x, int y, int w, int h);
// The current surface's columns in VRAM x, [*x0, *x1) (both 0 when none is
// current).
void gl_wide_current_columns(int* x0, int* x1);
