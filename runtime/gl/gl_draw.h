// The primitives the GPU copy of VRAM is drawn with (see gl_draw.cpp).
#pragma once

#include <cstdint>
#include <cstdio>

// Non-zero while a context draws the GPU copy.
int gl_draws_on_gpu();
void gl_gpu_flat_rect(int x, int y, int w, int h, uint16_t colour);
void gl_gpu_fill_rect(int x, int y, int w, int h, uint16_t colour);

// The scaled surface bound for drawing (CPU writes flushed first), and unbound.
void gl_surface_begin();
void gl_surface_end();
// Stencil bit 0 (the mask bit) for a draw writing `set_mask`, under the
// current check-mask flag.
void gl_mask_stencil(int set_mask);

// The bloom class (stencil bit 1: a bloom source for the post effects) of
// what the next draw covers, while the post effects read it: colour writes
// and blending off, then one draw per class under `gl_bcls_class`, then
// `gl_bcls_end` (the caller sets its blend and mask stencil again). The
// passes run before the colour draw under the same check-mask test, so a
// pixel the mask keeps keeps its class too.
void gl_bcls_begin();
void gl_bcls_class(int cls);  // 0 not a source, 1 a source
void gl_bcls_end();

// A textured sprite (x, y, w, h at u, v) drawn from the raw VRAM copy in the
// current state (as it was before the sprite, also where the sprite covers
// its own page or palette); 0 when the rasteriser must draw it (it lies too
// far out, or the GL could not make a program or scratch it needs).
int gl_gpu_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y, uint16_t tpage);
// The same for a scaled or mirrored sprite (u0, v0 to u1, v1 across w, h).
int gl_gpu_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                uint16_t clut_y, uint16_t tpage);
// The same for a textured triangle: flat-modulated when `colours` is null,
// else shaded by the three 24-bit colours; `raw` leaves texels unmodulated.
int gl_gpu_textured_triangle(const int xs[3], const int ys[3], const int us[3], const int vs[3],
                             const uint32_t* colours, uint16_t clut_x, uint16_t clut_y, uint16_t tpage, int raw);

// Call sites that force the flat batch out, as the tally counts them.
enum : uint32_t {
    SITE_PACK = 2523,
    SITE_ENSURE = 3269,
    SITE_TRI_KEY = 4867,
    SITE_TRI_FULL = 4869,
    SITE_LINE_KEY = 4768,
    SITE_LINE_FULL = 4770,
    SITE_FILL = 5226,
    SITE_TEX_PENDING = 5001,
    SITE_TEX_KEY = 5034,
    SITE_TEX_FULL = 5036,
    SITE_TEX_WINDOW = 5040,
    SITE_TEX_OVERLAP = 5098,
    SITE_TEX_ROW = 5096,
    SITE_TEX_BEFORE_FLAT = 4697,
    SITE_TEX_PAGE_PACK = 3231,
    SITE_TEX_CLUT_PACK = 3238,
    SITE_COPY = 5263,
    SITE_D24_LEAVE = 5786,
    SITE_ACCURATE = 5376,
    SITE_DITHER = 5399,
    SITE_CHECK_MASK = 5414,
    SITE_AREA = 6520,
    SITE_OFFSET = 6530,
    SITE_UPLOAD = 7116,
    SITE_RESTAGE = 10015,
    SITE_PRESENT = 10015,
    SITE_DEPTH_FLAT = 4569,
    SITE_DEPTH_CLEAR = 4581,
};

// Draws and empties the flat batch when it holds vertices, counting the
// forced flush under `site` first; the textured batch likewise under
// `site` + 1 (the two never hold primitives at once).
void gl_flat_flush(uint32_t site);
// 1 while the flat batch holds vertices.
int gl_flat_pending();
// Draws and empties the textured batch when it holds primitives, counting
// the forced flush under `site` in the textured tally.
void gl_tex_flush(uint32_t site);
// Vertices waiting in the textured and the precise textured batch: an
// untextured primitive reads them before it asks for that flush.
extern const int& g_gl_tex_batch_n;
extern const int& g_gl_prec_batch_n;
// Empties the textured batch without drawing it (a new context).
void gl_tex_batch_drop();
// Forgets what was cached for the context that is going (programs, record texture).
void gl_textured_forget_gl();
// The texture-bank part of a textured batch's key: the selected bank's
// texture (0: VRAM), whether its palette is VRAM's, and whether the draw
// stands alone (a bank draw the mod runtime keeps out of shared batches).
struct GlBankKey {
    unsigned tex = 0;
    int live = 0, alone = 0;
};
GlBankKey gl_bank_key(int semi, int mask_check);
inline bool gl_bank_key_breaks(const GlBankKey& batch, const GlBankKey& next) {
    return batch.tex != next.tex || batch.live != next.live || batch.alone || next.alone;
}
// The palette row a draw's records carry: a bank's own palette is its row
// of the bank; a live one is the CLUT cache's copy (set aside now, as the
// bank stands in for VRAM's rows).
int gl_bank_clut_row(const GlBankKey& key, uint16_t tpage, uint16_t clut_x, uint16_t clut_y);
// The batch being drawn samples key's texture: gl_texture_source_tex gives
// it (else the raw VRAM copy) until the next call.
void gl_bank_drawing(const GlBankKey& key);
unsigned gl_texture_source_tex();
// The banks' textures forgotten with their context.
void gl_texture_banks_forget_gl();
// Site of the flushes a change of texture bank forces.
constexpr uint32_t kGlSiteBank = 6629;
// Counts a forced flush under `id` in the flat (1) or textured (0) tally.
void gl_batch_site_note(int flat, uint32_t id);
// Empties the batch without drawing it and clears the tally (a new context).
void gl_batch_reset();
// Appends one untextured triangle in the current state to the flat batch;
// `shaded` for Gouraud colours (they may dither).
void gl_gpu_triangle(const int xs[3], const int ys[3], const uint16_t colours[3], int shaded);
// The direct table's untextured triangles: straight to the batch in the
// usual case (the GPU draws alone, no palette watched, shown unmoved), else
// the table's full path (the software copy, the present tags), the `either`
// pair (gl_backend.cpp), with the same corners.
void gl_gpu_flat_triangle_entry(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c);
void gl_gpu_gouraud_triangle_entry(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                                   uint16_t c2);
void gl_flat_triangle_either(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c);
void gl_gouraud_triangle_either(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2);
// Appends one line (both ends included, colours from c0 to c1) to the flat
// batch; 0 when its ends lie too far out for the rebuilt walk (the caller
// draws it the interim way).
int gl_gpu_line(int x0, int y0, int x1, int y1, uint16_t c0, uint16_t c1, int shaded);
// The GL side of a VRAM copy (positions already inside VRAM); 0 when this
// copy must take the interim way (it wraps, or its rows would read ones it
// has written).
int gl_gpu_copy_rect(int sx, int sy, int dx, int dy, int w, int h);

// Depth testing of precise 3D triangles (gl_pgxp_depth.cpp). The depth mode
// of the current triangle (semi -1 opaque): 1 tested, 0 drawn without depth.
int gl_pgxp_tri_depth_mode(int semi);
// Before a tested triangle is queued: the due depth clear, if any.
void gl_pgxp_depth_before_tri();
// A trigger of the reason table (1 area, 2 fill, 4 present): a clear is due
// before the next tested triangle, once one was ever drawn.
void gl_pgxp_depth_schedule(int reason);
// Around the colour pass of a batch of depth mode `mode` (the program's
// u_zbias location); the restore draws the n vertices from `first` again,
// depth-only. The colour pass does not write depth, so the primitives drawn
// between the two must not overlap one another.
void gl_pgxp_depth_apply(int mode, int zbias_loc);
void gl_pgxp_depth_restore(int mode, int zbias_loc, int first, int n);
// Seam widening of a tested triangle: the width in native pixels (0 off or at
// 1x); grows the corners outward by `w` (1 widened, 0 left as it was) with
// the weights of the old vertices at each new corner (weights[3 * new + old]);
// re-derives three floats an attribute (stride floats apart, optionally
// weighted per vertex by k) and the depths at the new corners.
float gl_pgxp_seam_width();
int gl_pgxp_seam_expand(float x[3], float y[3], float w, float weights[9]);
void gl_pgxp_seam_attr(const float weights[9], float* attr, int stride, const float* k);
void gl_pgxp_seam_sz(const float weights[9], float z[3]);
// Perspective-correct colour on.
int gl_pgxp_color_perspective();
// The PGXP triangle log (PSX_PGXP_TRI_LOG, written while its ".on" file
// exists): the open file or null; one triangle's line ('G' or 'T', its final
// corners and depths, or null).
std::FILE* gl_pgxp_tri_log();
// Set once no log is named (the path is read once a process), so the check
// every triangle makes is one load.
extern int g_gl_tri_log_quiet;
void gl_pgxp_tri_log_write(char kind, int depth_mode, int semi, const float x[3], const float y[3], const float z[3]);
inline void gl_pgxp_tri_log_line(char kind, int depth_mode, int semi, const float x[3], const float y[3],
                                 const float z[3]) {
    if (!g_gl_tri_log_quiet) gl_pgxp_tri_log_write(kind, depth_mode, semi, x, y, z);
}
