// The runs a row of a textured draw that reads its own row is drawn in.
//
// The rasteriser draws a row left to right, each pixel reading its texel
// (and palette entry) just before it writes: a pixel that reads a word of
// its own row left of it sees what this draw put there. The GPU samples a
// packed snapshot, so such a row is cut into runs in which no pixel reads a
// word an earlier pixel of the same run writes; each run is drawn after the
// runs left of it are packed.
#pragma once

// What a textured draw may read, in the words of VRAM (native pixels).
struct GlTexReads {
    int kind = 0;  // 0 sprite, 1 scaled sprite, 2 and 3 triangles
    int rect[4] = {}, size[4] = {};  // as the draw's record: x, y, u, v; w, h, du, dv
    int tp[6] = {}, tuv[6] = {};  // a triangle's corners and texture coordinates
    int persp = 0;  // perspective weights: u is known only to the corners' range
    int margin = 0;  // texels a filter reads beyond the one a pixel maps to
    int win_mask = 255, win_off = 0;  // the texture window on u: (u & mask) | off
    int page_x = 0, shift = 0;  // the page's first column; 2 (4-bit), 1 (8-bit), 0 (15-bit)
    int clut_x = 0, clut_y = 0, clut_w = 0;  // the palette (clut_w 0: none)
};

// The columns of row y that pixel x may read (at most two pieces, each
// first and count, wrapping at 1024): its texel words when `texels_in_row`
// (the row is among the page rows it reads), and its palette when the
// palette lies on row y. Returns the number of pieces.
int gl_tex_pixel_reads(const GlTexReads& r, int x, int y, bool texels_in_row, int first[2], int count[2]);

// Cuts columns x0..x1 of row y into runs (at most `max_w` columns each, 0:
// no limit): writes each run's last column to `ends` and returns their
// number (at most x1 - x0 + 1).
int gl_tex_row_runs(const GlTexReads& r, int y, bool texels_in_row, int x0, int x1, int max_w, int* ends);

// The range a triangle's texture coordinate c (0: u, 1: v) takes over the
// pixel positions [xa, xb] x [y, y + 1] by its plane, a texel wider either
// way and kept to the corners' range (lo may then exceed hi). False when the
// triangle has no area.
bool gl_tex_plane_range(const int tp[6], const int tuv[6], int c, double xa, double xb, int y, int* lo, int* hi);
