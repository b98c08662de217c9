// High-resolution windows (gl_hiw.cpp): when the full VRAM-sized target stays
// at 1x, the displayed columns of VRAM are kept again at the output scale in
// up to four tiles (column bands, all 512 rows). Every draw lands in the 1x
// target first and is then drawn again into each tile it meets; the present
// and the scaled screenshots read the tile.
#pragma once

#include <GL/glcorearb.h>

#include <cstdint>

struct GlPresentTileSource {
    GLuint tex = 0;
    int x0 = 0, width = 0;  // the tile's first VRAM column and its width (1x)
    int scale = 1;
};

// Context set-up: no tiles (the GL names died with the old context).
void gl_hiw_reset();
// Releases the tiles of the context that is going.
void gl_hiw_release();
// How many tiles are live (0 outside window mode).
int gl_hiw_count();
// The tile covering VRAM columns [x0, x1), made or merged when needed; 0
// when none fits (that display presents at 1x).
int gl_hiw_source(int x0, int x1, GlPresentTileSource* out);
// Before a batch is drawn: the displayed columns get their tile when none
// holds them yet (a run without a window presents nothing that would ask).
// Not on the render thread: the display may have moved on there, and its
// present asks.
void gl_hiw_follow_display();
// The tile's framebuffer for reading [x0, x1) (made like the source above);
// 0 none, else the tile's first column in *tile_x0.
GLuint gl_hiw_read_fbo(int x0, int x1, int* tile_x0);

// Drawing a batch again into tile `i`: when the tile meets the inclusive
// area, binds it with its viewport, the area's scissor and the program's
// x offset, half extent and (loc >= 0) pixel-centre shift, and returns 1.
int gl_hiw_tile_begin(int i, int ax1, int ay1, int ax2, int ay2, GLint loc_shift, GLint loc_xoff, GLint loc_xhalf);
// The tile's columns [x0, x1) and its framebuffer.
void gl_hiw_tile_range(int i, int* x0, int* x1);
GLuint gl_hiw_tile_fbo(int i);
// After the tile draws: the program's values for the VRAM-sized target and
// that target bound again.
void gl_hiw_tiles_end(GLint loc_shift, GLint loc_xoff, GLint loc_xhalf);

// A fill of (x, y, w, h) in every tile it meets: colour and stencil.
void gl_hiw_clear_rect(int x, int y, int w, int h, float r, float g, float b, float a, int stencil);
// The depth rows [y1, y2] of every tile back to the far value.
void gl_hiw_clear_depth(int y1, int y2);
// VRAM (x0, y0)-(x1, y1) changed in the 1x target by something that is not
// drawn again (uploads, copies): every tile takes it from there, mask bits
// included.
void gl_hiw_refresh(int x0, int y0, int x1, int y1);

// The scale report's tile fields (tile in use: the one holding the last
// displayed columns, else the first).
struct GlHiwReport {
    int x, w, fbo_w, fbo_h, grows, tiles, mib;
};
void gl_hiw_report(GlHiwReport* out);

// ---- The tile plan (pure) -------------------------------------------------------
constexpr int kHiwTiles = 4;

struct HiwRange {
    int x0, x1;
};
struct HiwLimits {
    int scale;  // the tiles' scale
    int max_dim;  // GPU dimension limit (0 none)
    uint64_t budget;  // bytes (0 none)
};
// Bytes of a tile of `width` columns: colour and depth-stencil, 512 rows.
uint64_t hiw_tile_bytes(int width, int scale);
// Whether a new tile [x0, x1) fits beside the live tiles not in `replace`
// (bit i: tile i goes): at most four, the limit and the budget.
int hiw_tile_fits(const HiwRange* tiles, int n, int x0, int x1, unsigned replace, const HiwLimits& lim);
// What covering [x0, x1) takes. 1 with *hit set: a live tile holds it;
// otherwise the candidates in the order they are tried (each a range and
// the tiles it replaces), their count in *ncand; 0 for an empty request.
struct HiwCandidate {
    int x0, x1;
    unsigned replace;
};
int hiw_plan(const HiwRange* tiles, int n, int x0, int x1, int* hit, HiwCandidate out[3], int* ncand);
