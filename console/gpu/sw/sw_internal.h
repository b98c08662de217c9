// Software rasteriser internals shared by its source files (and by tests
// that compare against a reference). Not part of the public interface.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "gpu_vram_dirty.h"

namespace swr {

constexpr int VRAM_W = 1024;
constexpr int VRAM_H = 512;

// ---- Module state ----------------------------------------------------------
struct SwState {
    uint16_t* vram = nullptr;  // the exact 1024x512 VRAM (owned by the GPU)
    int32_t scale = 1;
    uint16_t* hr = nullptr;  // scaled surface, (1024 scale) x (512 scale), when scale > 1
    int32_t hr_w = 1024, hr_h = 512;
    int32_t clip_x1 = 0, clip_y1 = 0, clip_x2 = 1023, clip_y2 = 511;  // drawing area, inclusive
    int32_t offset_x = 0, offset_y = 0;
    int32_t semi_trans_enabled = 0, semi_trans_mode = 0;
    int32_t mask_set_bit = 0, mask_check_bit = 0;
    uint8_t tw_mask_x = 0, tw_mask_y = 0, tw_off_x = 0, tw_off_y = 0;  // texture window, 8-texel units
    uint8_t mod_r = 16, mod_g = 16, mod_b = 16;  // 5-bit modulation, 16 = neutral
    // The draw's whole 8-bit colour, for sprites (128 = neutral): set with
    // every textured draw, so snapshots keep only the 5-bit factors.
    uint8_t mod8_r = 128, mod8_g = 128, mod8_b = 128;
    // The CLUT cache: the palette a draw reads, loaded when a draw first
    // needs it and kept until a draw asks for another position or depth;
    // fills and draws over the palette's VRAM leave it, uploads and copies
    // drop it (key -1).
    alignas(16) uint16_t clut_cache[256] = {};
    int32_t clut_key = -1;
    int32_t raw_texture = 0;
    int32_t texture_filter_req = 0, texture_filter = 0;  // asked for; in effect
    int32_t faithful_authority = 0;
    // Arms for the next triangle only: sub-pixel positions and perspective.
    int32_t precise_valid = 0;
    int32_t precise_x16[3] = {}, precise_y16[3] = {};
    int32_t perspective_valid = 0;
    float perspective_q[3] = {};
    uint32_t perspective_triangles = 0;
    int32_t uv_lim[4] = {0, 0, 255, 255};  // u min, v min, u max, v max
    // Native-wide surfaces: up to four, one per base column.
    int32_t wide_w = 0, wide_off = 0;
    uint16_t* wide_surf[4] = {};
    int32_t wide_base[4] = {-1, -1, -1, -1};
    uint16_t* wide_cur = nullptr;
    int32_t wide_cur_base = 0;
    int32_t view_enabled = 0, view_shift = 0, view_pad_left = 0, view_pad_right = 0;
    const uint16_t* tex_staged = nullptr;  // a replacement's direct texels, for one draw
};
extern SwState g_sw;

// One drawing target: the exact VRAM, the scaled surface or a wide surface.
struct SwSurface {
    uint16_t* pixels;
    int32_t width;  // also the row stride
    int32_t height;
    int32_t scale;
    int32_t clip_left, clip_top, clip_right, clip_bottom;  // inclusive
};

SwSurface surface_exact();
SwSurface surface_scaled();  // only valid while g_sw.hr is set
SwSurface surface_wide();  // only valid while g_sw.wide_cur is set

// Free every wide surface and clear the target (scale or width change).
void wide_free_all();

// ---- Numeric helpers ----------------------------------------------------------
// Positions, sizes and texture coordinates beyond this magnitude cannot come
// from the GPU (11-bit values plus the offset); draws carrying them draw
// nothing, so scaling by up to 4 and the 64-bit edge arithmetic stay defined.
constexpr int32_t kCoordLimit = 1 << 24;
inline bool coords_in_range(std::initializer_list<int32_t> values) {
    for (int32_t v : values)
        if (v < -kCoordLimit || v > kCoordLimit) return false;
    return true;
}

// Float to int truncating toward zero; values outside the 32-bit range (and
// NaN) give INT32_MIN on every host, as x86 conversion does.
inline int32_t f2i(float f) {
    if (!(f > -2147483904.0f && f < 2147483648.0f)) return INT32_MIN;
    return static_cast<int32_t>(f);
}
inline int32_t f2i_floor(float f) {
    float r = std::floor(f);
    return f2i(r);
}
// Halves away from zero.
// 16.16 times s rounded to the nearest integer, halves away from zero.
inline int32_t scale_x16(int32_t v16, int32_t s) {
    int64_t p = static_cast<int64_t>(v16) * s;
    return p >= 0 ? static_cast<int32_t>((p + 0x8000) >> 16) : -static_cast<int32_t>((0x8000 - p) >> 16);
}
inline int32_t clamp31(int32_t v) { return v < 0 ? 0 : (v > 31 ? 31 : v); }

// Filter offset for a surface scale.
inline float filter_offset(int32_t scale) { return 0.5f / static_cast<float>(std::max(scale, 1)) - 1.0f / 64.0f; }

// ---- Pixel write rule ------------------------------------------------------------
// Blending works on the three 5-bit channels spread into 11-bit fields of one
// 32-bit word (bits 0, 11, 22), so sums and differences never cross channels.
inline uint32_t spread15(uint32_t c) { return (c & 0x1F) | ((c & 0x3E0) << 6) | ((c & 0x7C00) << 12); }
inline uint16_t pack15(uint32_t x) {
    return static_cast<uint16_t>((x & 0x1F) | ((x >> 6) & 0x3E0) | ((x >> 12) & 0x7C00));
}
constexpr uint32_t kFieldMask = 0x1Fu | (0x1Fu << 11) | (0x1Fu << 22);
constexpr uint32_t kFieldGuard = 0x20u | (0x20u << 11) | (0x20u << 22);
// Fields whose guard bit (value 32) is set become 31 (all five low bits).
inline uint32_t guard_fill(uint32_t guards) { return guards - (guards >> 5); }

inline uint16_t blend(uint16_t b, uint16_t f, int mode) {
    const uint32_t eb = spread15(b), ef = spread15(f);
    switch (mode) {
        case 0: return pack15(((eb + ef) >> 1) & kFieldMask);
        case 1: {
            const uint32_t sum = eb + ef;
            return pack15((sum | guard_fill(sum & kFieldGuard)) & kFieldMask);
        }
        case 2: {
            const uint32_t d = (eb | kFieldGuard) - ef;  // 32 + B - F per field, never below 1
            return pack15(d & guard_fill(d & kFieldGuard) & kFieldMask);
        }
        default: {
            const uint32_t sum = eb + ((ef >> 2) & kFieldMask);
            return pack15((sum | guard_fill(sum & kFieldGuard)) & kFieldMask);
        }
    }
}

// Write-rule parameters fixed for one draw.
struct WriteMode {
    int semi;  // semi-transparency on
    int mode;  // blend mode 0-3
    int check;  // mask check
    uint16_t or_bit;  // 0x8000 under mask set
};
inline WriteMode write_mode() {
    return WriteMode{g_sw.semi_trans_enabled != 0, g_sw.semi_trans_mode & 3, g_sw.mask_check_bit != 0,
                     static_cast<uint16_t>(g_sw.mask_set_bit ? 0x8000 : 0)};
}

// Untextured pixel: colour carries its own bit 15 unless blended.
inline void put_plain(uint16_t* p, uint16_t colour, const WriteMode& m) {
    uint16_t d = *p;
    if (m.check && (d & 0x8000)) return;
    uint16_t v = m.semi ? blend(d, colour, m.mode) : colour;
    *p = static_cast<uint16_t>(v | m.or_bit);
}
// Textured pixel: colour is the 15-bit shaded texel, stbit the texel's bit 15.
inline void put_texel(uint16_t* p, uint16_t colour, uint16_t stbit, const WriteMode& m) {
    uint16_t d = *p;
    if (m.check && (d & 0x8000)) return;
    uint16_t v = (m.semi && stbit) ? blend(d, colour, m.mode) : colour;
    *p = static_cast<uint16_t>(v | stbit | m.or_bit);
}

inline void mark_row_if_exact(const SwSurface& s, int row) {
    if (s.pixels == g_sw.vram && g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(row);
}

// ---- Texel fetch ---------------------------------------------------------------
inline uint16_t vram_at(int x, int y) { return g_sw.vram[((y & 511) << 10) | (x & 1023)]; }

// Loads the draw's palette into the CLUT cache unless it holds it already.
// The cache knows its position and whether all 256 entries were loaded, not
// the depth that loaded them: a 4-bit draw uses the first 16 of an 8-bit
// load, an 8-bit draw after a 4-bit load loads them all.
inline void clut_load(uint16_t texpage, uint16_t clut_x, uint16_t clut_y) {
    const int depth = (texpage >> 7) & 3;
    if (depth >= 2) return;
    const int32_t key = (clut_y & 511) << 12 | (clut_x & 1023) << 1 | depth;
    if (key == g_sw.clut_key || (depth == 0 && key + 1 == g_sw.clut_key)) return;
    g_sw.clut_key = key;
    const uint16_t* row = g_sw.vram + (static_cast<uint32_t>(clut_y & 511) << 10);
    for (int i = 0, n = depth == 0 ? 16 : 256; i < n; ++i) g_sw.clut_cache[i] = row[(clut_x + i) & 1023];
}
inline void clut_drop() { g_sw.clut_key = -1; }

// Depth: 0 4-bit palette, 1 8-bit palette, 2 direct (3 behaves as 2).
template <int Depth>
inline uint16_t texel_fetch_depth(int u, int v, uint16_t texpage, uint16_t clut_x, uint16_t clut_y) {
    if (g_sw.tw_mask_x | g_sw.tw_mask_y) {
        u = (u & ~(g_sw.tw_mask_x * 8)) | ((g_sw.tw_off_x & g_sw.tw_mask_x) * 8);
        v = (v & ~(g_sw.tw_mask_y * 8)) | ((g_sw.tw_off_y & g_sw.tw_mask_y) * 8);
    }
    const int base = (texpage & 15) * 64;
    const int row = (256 * ((texpage >> 4) & 1) + v) & 511;
    if constexpr (Depth == 0) {
        const uint16_t w = g_sw.vram[(row << 10) | ((base + (u >> 2)) & 1023)];
        const int index = (w >> ((u & 3) * 4)) & 15;
        return g_sw.clut_cache[index];
    } else if constexpr (Depth == 1) {
        const uint16_t w = g_sw.vram[(row << 10) | ((base + (u >> 1)) & 1023)];
        const int index = (w >> ((u & 1) * 8)) & 255;
        return g_sw.clut_cache[index];
    } else {
        const uint16_t* src = g_sw.tex_staged ? g_sw.tex_staged : g_sw.vram;
        return src[(row << 10) | ((base + u) & 1023)];
    }
}

inline uint16_t texel_fetch(int u, int v, uint16_t texpage, uint16_t clut_x, uint16_t clut_y) {
    switch ((texpage >> 7) & 3) {
        case 0: return texel_fetch_depth<0>(u, v, texpage, clut_x, clut_y);
        case 1: return texel_fetch_depth<1>(u, v, texpage, clut_x, clut_y);
        default: return texel_fetch_depth<2>(u, v, texpage, clut_x, clut_y);
    }
}

uint16_t texel_fetch_bilinear(float u, float v, uint16_t texpage, uint16_t clut_x, uint16_t clut_y);

// Modulate a texel by 5-bit channel factors (16 = neutral).
inline uint16_t modulate(uint16_t t, int mr, int mg, int mb) {
    int r = std::min(((t & 31) * mr) >> 4, 31);
    int g = std::min((((t >> 5) & 31) * mg) >> 4, 31);
    int b = std::min((((t >> 10) & 31) * mb) >> 4, 31);
    return static_cast<uint16_t>(r | (g << 5) | (b << 10));
}

// A sprite's texel by its 8-bit colour: the console's texel x colour / 128,
// the colour's low bits kept (128 = neutral).
inline uint16_t modulate_sprite(uint16_t t, int r8, int g8, int b8) {
    int r = std::min(((t & 31) * r8) >> 7, 31);
    int g = std::min((((t >> 5) & 31) * g8) >> 7, 31);
    int b = std::min((((t >> 10) & 31) * b8) >> 7, 31);
    return static_cast<uint16_t>(r | (g << 5) | (b << 10));
}

// Sprite rasterisers shared with the wide tile.
void raster_textured_rect(const SwSurface& s, int32_t x, int32_t y, int32_t w, int32_t h, int u, int v, uint16_t clut_x,
                          uint16_t clut_y, uint16_t texpage);
void raster_textured_rect_scaled(const SwSurface& s, int32_t x, int32_t y, int32_t w, int32_t h, int u0, int v0, int u1,
                                 int v1, uint16_t clut_x, uint16_t clut_y, uint16_t texpage);

// Wide x mapping of a native x.
inline int32_t wide_x(int32_t x, int32_t s) { return s * (x + g_sw.view_shift + g_sw.wide_off - g_sw.wide_cur_base); }
// Whether the triangle or rectangle being drawn is stretched over the wide
// surface as backdrop (asks the widescreen engine once a draw, while the
// stretch is on and a wide target is set), and x moved away from the native
// picture's centre by the stretch (sw_wide.cpp).
bool backdrop_stretch_applies();
int32_t backdrop_stretch_x(int32_t x);

}  // namespace swr
