// Software rasteriser state, setters, surfaces and the backdrop stretch.
#include <cstdlib>
#include <new>

#include "gr_backend.h"
#include "sw_internal.h"
#include "sw_renderer.h"

namespace swr {
// Holds the one g_sw record that the setters fill and the drawing code reads, so a setting must be
// made before the draw it is meant for. Three small builders turn that record into a surface
// description with pixels, size, scale and inclusive clip box: VRAM itself, the enlarged copy and
// the wide view. sw_renderer_set_scale allocates the enlarged copy and drops the wide surfaces,
// whose size depends on the scale. Faithful authority overrides filtering, precise corners and
// perspective, while the requested filter is remembered for later.
SwState g_sw;

SwSurface surface_exact() {
    return SwSurface{g_sw.vram, VRAM_W, VRAM_H, 1, g_sw.clip_x1, g_sw.clip_y1, g_sw.clip_x2, g_sw.clip_y2};
}

SwSurface surface_scaled() {
    const int32_t s = g_sw.scale;
    // The clip box is inclusive, so its right and bottom edges scale as (edge + 1) * s - 1: with s
    // = 2 a clip_x2 of 319 becomes 639, which takes in both columns of native pixel 319.
    return SwSurface{g_sw.hr,
                     g_sw.hr_w,
                     g_sw.hr_h,
                     s,
                     s * g_sw.clip_x1,
                     s * g_sw.clip_y1,
                     s * (g_sw.clip_x2 + 1) - 1,
                     s * (g_sw.clip_y2 + 1) - 1};
}

SwSurface surface_wide() {
    const int32_t s = g_sw.scale;
    // Columns are bounded by the view padding instead of clip_x1 and clip_x2, while rows still
    // follow the draw area. wide_cur may be null, so each_surface tests it before asking for this
    // surface.
    return SwSurface{g_sw.wide_cur,
                     g_sw.wide_w * s,
                     VRAM_H * s,
                     s,
                     s * g_sw.view_pad_left,
                     s * g_sw.clip_y1,
                     s * (g_sw.wide_w - g_sw.view_pad_right) - 1,
                     s * (g_sw.clip_y2 + 1) - 1};
}

void wide_free_all() {
    for (int i = 0; i < 4; ++i) {
        std::free(g_sw.wide_surf[i]);
        g_sw.wide_surf[i] = nullptr;
        g_sw.wide_base[i] = -1;
    }
    // Cleared with the rest because a non-null wide_cur makes each_surface draw into the wide
    // surface.
    g_sw.wide_cur = nullptr;
}

// Blends the base texel with its nearest neighbours, weighted in 1/256 steps from the texel
// centre. At u = 10.75 the fraction is 192, so column 11 joins with weight 64; at 10.25 it is 64
// and column 9 joins with weight 64; at 10.5 the neighbour weighs nothing.
uint16_t texel_fetch_bilinear(float u, float v, uint16_t texpage, uint16_t clut_x, uint16_t clut_y) {
    const int u0 = f2i_floor(u), v0 = f2i_floor(v);
    int fu = f2i((u - static_cast<float>(u0)) * 256.0f);
    int fv = f2i((v - static_cast<float>(v0)) * 256.0f);
    // A coordinate beyond the 32-bit range or NaN (an extreme perspective
    // weight) has no fraction; neighbours wrap like the base conversion.
    if (fu < 0 || fu > 255) fu = 0;
    if (fv < 0 || fv > 255) fv = 0;
    // Unsigned addition wraps, where a signed int at its limit would overflow with undefined
    // behaviour.
    auto step = [](int c, int d) { return static_cast<int>(static_cast<uint32_t>(c) + static_cast<uint32_t>(d)); };
    int un, wu, vn, wv;
    if (fu >= 128) {
        un = step(u0, 1);
        wu = fu - 128;
    } else {
        un = step(u0, -1);
        wu = 128 - fu;
    }
    if (fv >= 128) {
        vn = step(v0, 1);
        wv = fv - 128;
    } else {
        vn = step(v0, -1);
        wv = 128 - fv;
    }
    wu = std::min(wu, 128);
    wv = std::min(wv, 128);
    int bu, bv, nu, nv;
    if (g_sw.tw_mask_x | g_sw.tw_mask_y) {
        bu = u0 & 255;
        nu = un & 255;
        bv = v0 & 255;
        nv = vn & 255;
    } else {
        // The limits count from the start of the 256-texel block that holds the base texel. With a
        // u range of 0 to 63, u0 = 319 and un = 320 give pu = 256, so the neighbour is held at 319
        // and both read column 63.
        const int pu = u0 & ~255, pv = v0 & ~255;
        // Below the minimum gives the minimum, else at most the maximum.
        auto cl = [](int c, int p, int lo, int hi) { return (c < p + lo ? p + lo : std::min(c, p + hi)) & 255; };
        bu = cl(u0, pu, g_sw.uv_lim[0], g_sw.uv_lim[2]);
        nu = cl(un, pu, g_sw.uv_lim[0], g_sw.uv_lim[2]);
        bv = cl(v0, pv, g_sw.uv_lim[1], g_sw.uv_lim[3]);
        nv = cl(vn, pv, g_sw.uv_lim[1], g_sw.uv_lim[3]);
    }
    const uint16_t t00 = texel_fetch(bu, bv, texpage, clut_x, clut_y);
    // Texel 0 is transparent; if the base texel is, so is the result, whatever its neighbours
    // hold.
    if (t00 == 0) return 0;
    const uint16_t t10 = texel_fetch(nu, bv, texpage, clut_x, clut_y);
    const uint16_t t01 = texel_fetch(bu, nv, texpage, clut_x, clut_y);
    const uint16_t t11 = texel_fetch(nu, nv, texpage, clut_x, clut_y);
    const int w00 = (256 - wu) * (256 - wv);
    // A transparent neighbour gets no weight, and dividing by the remaining sum S keeps it from
    // darkening the result. S cannot be zero, since w00 is at least 128 * 128.
    const int w10 = t10 ? wu * (256 - wv) : 0;
    const int w01 = t01 ? (256 - wu) * wv : 0;
    const int w11 = t11 ? wu * wv : 0;
    const int S = w00 + w10 + w01 + w11;
    auto ch = [&](int shift) {
        int sum = w00 * ((t00 >> shift) & 31) + w10 * ((t10 >> shift) & 31) + w01 * ((t01 >> shift) & 31) +
                  w11 * ((t11 >> shift) & 31);
        return sum / S;
    };
    int stw = ((t00 & 0x8000) ? w00 : 0) + ((t10 & 0x8000) ? w10 : 0) + ((t01 & 0x8000) ? w01 : 0) +
              ((t11 & 0x8000) ? w11 : 0);
    uint16_t out = static_cast<uint16_t>(ch(0) | (ch(5) << 5) | (ch(10) << 10));
    // Bit 15 follows the weighted majority; a tie sets it.
    if (2 * stw >= S) out |= 0x8000;
    return out;
}

}  // namespace swr

using namespace swr;

void sw_renderer_init(uint16_t* vram) {
    g_sw.vram = vram;
    g_sw.clip_x1 = 0;
    g_sw.clip_y1 = 0;
    g_sw.clip_x2 = 1023;
    g_sw.clip_y2 = 511;
    g_sw.offset_x = 0;
    g_sw.offset_y = 0;
    g_sw.semi_trans_enabled = 0;
    g_sw.semi_trans_mode = 0;
    g_sw.mask_set_bit = 0;
    g_sw.mask_check_bit = 0;
    g_sw.tw_mask_x = g_sw.tw_mask_y = g_sw.tw_off_x = g_sw.tw_off_y = 0;
    g_sw.mod_r = g_sw.mod_g = g_sw.mod_b = 16;
    // The 8-bit form of the same neutral factor: 128 >> 3 = 16.
    g_sw.mod8_r = g_sw.mod8_g = g_sw.mod8_b = 128;
    g_sw.raw_texture = 0;
    g_sw.texture_filter_req = 0;
    g_sw.texture_filter = 0;
    clut_drop();
}

void sw_renderer_rebind_vram(uint16_t* vram) {
    g_sw.vram = vram;
    // Palette data cached from the former buffer must not serve the new one.
    clut_drop();
}

void sw_renderer_set_scale(int scale) {
    scale = std::clamp(scale, 1, 4);
    std::free(g_sw.hr);
    g_sw.hr = nullptr;
    // The wide surfaces are sized by the scale, so none may outlive a change of it.
    wide_free_all();
    g_sw.scale = scale;
    if (scale == 1) {
        g_sw.hr_w = 1024;
        g_sw.hr_h = 512;
        return;
    }
    g_sw.hr_w = 1024 * scale;
    g_sw.hr_h = 512 * scale;
    g_sw.hr = static_cast<uint16_t*>(std::calloc(static_cast<size_t>(g_sw.hr_w) * g_sw.hr_h, sizeof(uint16_t)));
    // Without memory the renderer falls back to scale 1; hr stays null and each_surface skips the
    // scaled pass.
    if (!g_sw.hr) {
        g_sw.scale = 1;
        g_sw.hr_w = 1024;
        g_sw.hr_h = 512;
    }
}

int sw_renderer_scale() { return g_sw.scale; }

void sw_set_texture_filter(int on) {
    // The request is kept apart from the effective flag so that sw_set_faithful_authority can
    // restore it.
    g_sw.texture_filter_req = on != 0;
    g_sw.texture_filter = (on != 0) && !g_sw.faithful_authority;
}
int sw_texture_filter() { return g_sw.texture_filter; }

void sw_set_semi_transparency(int enabled, int mode) {
    g_sw.semi_trans_enabled = enabled;
    g_sw.semi_trans_mode = mode & 3;
}

void sw_set_mask_bits(int set_bit, int check_bit) {
    g_sw.mask_set_bit = set_bit;
    g_sw.mask_check_bit = check_bit;
}

void sw_set_texture_window(uint32_t value) {
    // Four 5-bit fields from bit 0 upwards; 0x8421 sets each of them to 1.
    g_sw.tw_mask_x = value & 31;
    g_sw.tw_mask_y = (value >> 5) & 31;
    g_sw.tw_off_x = (value >> 10) & 31;
    g_sw.tw_off_y = (value >> 15) & 31;
}

void sw_set_color_modulation(int r, int g, int b, int raw) {
    g_sw.mod_r = static_cast<uint8_t>(r >> 3);
    g_sw.mod_g = static_cast<uint8_t>(g >> 3);
    g_sw.mod_b = static_cast<uint8_t>(b >> 3);
    g_sw.mod8_r = static_cast<uint8_t>(r);
    g_sw.mod8_g = static_cast<uint8_t>(g);
    g_sw.mod8_b = static_cast<uint8_t>(b);
    g_sw.raw_texture = raw;
}

void sw_set_precise_triangle(int enable, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    g_sw.precise_x16[0] = x0;
    g_sw.precise_x16[1] = x1;
    g_sw.precise_x16[2] = x2;
    g_sw.precise_y16[0] = y0;
    g_sw.precise_y16[1] = y1;
    g_sw.precise_y16[2] = y2;
    g_sw.precise_valid = enable && !g_sw.faithful_authority;
}

void sw_set_perspective_triangle(int enable, float q0, float q1, float q2) {
    g_sw.perspective_q[0] = q0;
    g_sw.perspective_q[1] = q1;
    g_sw.perspective_q[2] = q2;
    // Texture coordinates are later divided by the interpolated weight, so all three must be above
    // zero; a NaN fails the test too.
    if (enable && q0 > 0.0f && q1 > 0.0f && q2 > 0.0f) {
        ++g_sw.perspective_triangles;
        g_sw.perspective_valid = !g_sw.faithful_authority;
    } else {
        g_sw.perspective_valid = 0;
    }
}

void sw_set_draw_area(int x1, int y1, int x2, int y2) {
    // Each edge is clamped alone, so x1 may still exceed x2; on the exact and scaled surfaces
    // clip_span then finds every span empty.
    g_sw.clip_x1 = std::clamp(x1, 0, 1023);
    g_sw.clip_y1 = std::clamp(y1, 0, 511);
    g_sw.clip_x2 = std::clamp(x2, 0, 1023);
    g_sw.clip_y2 = std::clamp(y2, 0, 511);
}

void sw_get_draw_area(int* x1, int* y1, int* x2, int* y2) {
    if (x1) *x1 = g_sw.clip_x1;
    if (y1) *y1 = g_sw.clip_y1;
    if (x2) *x2 = g_sw.clip_x2;
    if (y2) *y2 = g_sw.clip_y2;
}

void sw_set_draw_offset(int x, int y) {
    g_sw.offset_x = x;
    g_sw.offset_y = y;
}

void sw_set_faithful_authority(int on) {
    g_sw.faithful_authority = on != 0;
    if (g_sw.faithful_authority) {
        // Also cancels what is armed for the next triangle; switching back restores the filter
        // only.
        g_sw.precise_valid = 0;
        g_sw.perspective_valid = 0;
        g_sw.texture_filter = 0;
    } else {
        g_sw.texture_filter = g_sw.texture_filter_req;
    }
}

int sw_faithful_authority() { return g_sw.faithful_authority; }
uint32_t sw_perspective_triangle_count() { return g_sw.perspective_triangles; }

void sw_state_apply_to(const GrBackend* t) {
    if (!t) return;
    t->set_draw_area(g_sw.clip_x1, g_sw.clip_y1, g_sw.clip_x2, g_sw.clip_y2);
    t->set_draw_offset(g_sw.offset_x, g_sw.offset_y);
    t->set_semi_transparency(g_sw.semi_trans_enabled, g_sw.semi_trans_mode);
    t->set_mask_bits(g_sw.mask_set_bit, g_sw.mask_check_bit);
    // Packs the fields back into the layout that sw_set_texture_window takes apart.
    t->set_texture_window(uint32_t(g_sw.tw_mask_x) | uint32_t(g_sw.tw_mask_y) << 5 | uint32_t(g_sw.tw_off_x) << 10 |
                          uint32_t(g_sw.tw_off_y) << 15);
    t->set_color_modulation(g_sw.mod_r << 3, g_sw.mod_g << 3, g_sw.mod_b << 3, g_sw.raw_texture);
}

void sw_clut_cache_drop() { clut_drop(); }
