// A deliberately naive reference rasteriser for differential testing.
//
// It decides every pixel on its own, straight from the coverage and
// interpolation rules: a pixel is covered when it lies on or right of the
// left edge and left of the right edge (edge positions rounded up after
// subtracting 2^-21, computed in exact rational arithmetic), on or below the
// top vertex and above the bottom one. No edge stepping, no spans carried
// from row to row, no shared code with the product.
#pragma once

#include <cstdint>
#include <vector>

namespace ref {

struct State {
    int clip_x1 = 0, clip_y1 = 0, clip_x2 = 1023, clip_y2 = 511;
    int semi = 0, semi_mode = 0;
    int mask_set = 0, mask_check = 0;
    int tw_mask_x = 0, tw_mask_y = 0, tw_off_x = 0, tw_off_y = 0;
    int mod_r = 16, mod_g = 16, mod_b = 16;
    int mod8_r = 128, mod8_g = 128, mod8_b = 128;  // sprites modulate by the whole colour
    int raw = 0;
    int filter = 0;
    int uv_lim[4] = {0, 0, 255, 255};
    int precise = 0;
    int32_t px16[3] = {}, py16[3] = {};
    int persp = 0;
    float q[3] = {};
};

// A reference machine: VRAM and an optional scaled copy.
struct Machine {
    State st;
    int scale = 1;
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512, 0);
    std::vector<uint16_t> hr;  // (1024 s) x (512 s) when scale > 1

    // The CLUT cache: a draw's palette, read from VRAM when a draw first
    // asks for its position and depth; loading VRAM drops it.
    uint16_t clut[256] = {};
    int clut_key = -1;
    void use_palette(int texpage, int clut_x, int clut_y);

    void set_scale(int s);
    void load_vram(const uint16_t* src);  // also replicates into the scaled copy

    void flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
    void gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2);
    void textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                           int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage);
    void shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                  uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                  uint16_t clut_y, uint16_t texpage, int raw);

    // Rectangles, sprites and lines, each pixel straight from its rule.
    void flat_rect(int x, int y, int w, int h, uint16_t colour);
    void textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y, uint16_t texpage);
    void textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                              uint16_t clut_y, uint16_t texpage);
    void line(int x0, int y0, int x1, int y1, uint16_t colour);
    void shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);
};

}  // namespace ref
