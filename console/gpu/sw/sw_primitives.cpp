// Software rectangles, sprites, lines, raw fills, VRAM copies, pixel access
// and CPU<->VRAM transfers.
#include <cstring>

#include "sw_renderer.h"
#include "psx_texel_bounds.h"
#include "sw_span.h"

namespace swr {
namespace {

// Clipped row and column ranges of a rectangle on a surface.
struct RectClip {
    int32_t r0, r1, c0, c1;  // inclusive surface rows and columns
};
inline bool clip_rect(const SwSurface& s, int32_t x, int32_t y, int32_t w, int32_t h, RectClip* rc) {
    if (w <= 0 || h <= 0) return false;
    if (x < -kCoordLimit || x > kCoordLimit || y < -kCoordLimit || y > kCoordLimit || w > kCoordLimit ||
        h > kCoordLimit)
        return false;
    rc->r0 = std::max({y, s.clip_top, 0});
    rc->r1 = std::min({y + h - 1, s.clip_bottom, s.height - 1});
    rc->c0 = std::max({x, s.clip_left, 0});
    rc->c1 = std::min({x + w - 1, s.clip_right, s.width - 1});
    return rc->r0 <= rc->r1 && rc->c0 <= rc->c1;
}

void raster_flat_rect(const SwSurface& s, int32_t x, int32_t y, int32_t w, int32_t h, uint16_t colour) {
    RectClip rc;
    if (!clip_rect(s, x, y, w, h, &rc)) return;
    const WriteMode m = write_mode();
    const MaskBits mb = mask_bits(m);
    const bool fast = !m.semi && !m.check;
    const uint16_t value = static_cast<uint16_t>(colour | m.or_bit);
    with_blend(blend_kind(m), [&]<int Blend>() {
        for (int32_t r = rc.r0; r <= rc.r1; ++r) {
            uint16_t* p = s.pixels + static_cast<size_t>(r) * s.width;
            if (fast) fill_run(p + rc.c0, value, rc.c1 - rc.c0 + 1);
            else plain_fill<Blend>(p + rc.c0, colour, rc.c1 - rc.c0 + 1, mb);
            mark_row_if_exact(s, r);
        }
    });
}

inline uint16_t shade_texel(uint16_t texel) {
    return g_sw.raw_texture ? static_cast<uint16_t>(texel & 0x7FFF)
                            : modulate_sprite(texel, g_sw.mod8_r, g_sw.mod8_g, g_sw.mod8_b);
}

// Unfiltered sprite rows with the draw's fixed settings as template
// arguments, eight pixels at a time (as raster_textured_affine does for
// triangles). Column c samples u + (c - x) / scale.
template <int Depth, int Blend, int Shade>
void textured_rect_rows(const SwSurface& s, const RectClip& rc, int32_t x, int32_t y, int u, int v,
                        const TexSource& src, const MaskBits& mb) {
    const int32_t k = s.scale;
    const int mr = g_sw.mod8_r, mg = g_sw.mod8_g, mbl = g_sw.mod8_b;
    auto shade1 = [&](uint16_t texel) -> uint16_t {
        if constexpr (Shade == kShadeRaw) return texel & 0x7FFF;
        else return modulate_sprite(texel, mr, mg, mbl);
    };
#ifdef SW_SPAN_SSE2
    ClutCopy clut;
    clut_copy(src, Depth, &clut);
    const __m128i vmr = _mm_set1_epi16(static_cast<short>(mr)), vmg = _mm_set1_epi16(static_cast<short>(mg)),
                  vmb = _mm_set1_epi16(static_cast<short>(mbl));
#endif
    for (int32_t r = rc.r0; r <= rc.r1; ++r) {
        const int32_t i = r - y;
        uint16_t* p = s.pixels + static_cast<size_t>(r) * s.width;
        const int tv = (v + i / k) & 255;
        // (c - x) / k stepped along the row (c - x is never negative).
        int32_t q = (rc.c0 - x) / k, rem = (rc.c0 - x) % k;
        auto next_u = [&]() {
            const int tu = (u + q) & 255;
            if (++rem == k) {
                rem = 0;
                ++q;
            }
            return tu;
        };
        auto pixel1 = [&](int32_t c, int tu) {
            const uint16_t texel = tex_fetch<Depth>(src, tu, tv);
            if (texel != 0) put_texel_k<Blend>(p + c, shade1(texel), texel & 0x8000, mb);
        };
        int32_t c = rc.c0;
#ifdef SW_SPAN_SSE2
        const bool checked = row_may_alias(s, src, Depth, r, rc.c0, rc.c1);
        const __m128i vv = _mm_set1_epi32(tv), m255 = _mm_set1_epi32(255);
        alignas(16) int32_t us[8];
        for (; c <= rc.c1; c += 8) {
            const int32_t n = std::min(8, rc.c1 - c + 1);
            if (n < 8 && c + 8 > s.width) break;  // the last block may not reach past the row's end
            __m128i u_lo, u_hi;
            if (k == 1) {
                const __m128i base = _mm_set1_epi32(u + q);
                u_lo = _mm_and_si128(_mm_add_epi32(base, _mm_setr_epi32(0, 1, 2, 3)), m255);
                u_hi = _mm_and_si128(_mm_add_epi32(base, _mm_setr_epi32(4, 5, 6, 7)), m255);
                q += 8;
            } else {
                for (int j = 0; j < 8; ++j) us[j] = next_u();
                u_lo = _mm_load_si128(reinterpret_cast<const __m128i*>(us));
                u_hi = _mm_load_si128(reinterpret_cast<const __m128i*>(us + 4));
            }
            bool hit = false;
            const __m128i texel = checked ? tex_gather8<Depth, true>(src, u_lo, u_hi, vv, vv, dest_word(s, c, r), &hit)
                                          : tex_gather8_copy<Depth>(src, clut.c, u_lo, u_hi, vv, vv);
            if (hit) {
                _mm_store_si128(reinterpret_cast<__m128i*>(us), u_lo);
                _mm_store_si128(reinterpret_cast<__m128i*>(us + 4), u_hi);
                for (int j = 0; j < n; ++j) pixel1(c + j, us[j]);
                continue;
            }
            __m128i colour;
            if constexpr (Shade == kShadeRaw) colour = _mm_and_si128(texel, _mm_set1_epi16(0x7FFF));
            else colour = modulate8_sprite(texel, vmr, vmg, vmb);
            put_texel8<Blend>(p + c, colour, texel, live_lanes(n), mb);
        }
        for (; c <= rc.c1; ++c) pixel1(c, next_u());
#endif
        for (; c <= rc.c1; ++c) pixel1(c, next_u());
        mark_row_if_exact(s, r);
    }
}

}  // namespace

void raster_textured_rect(const SwSurface& s, int32_t x, int32_t y, int32_t w, int32_t h, int u, int v, uint16_t clut_x,
                          uint16_t clut_y, uint16_t texpage) {
    RectClip rc;
    if (!clip_rect(s, x, y, w, h, &rc)) return;
    clut_load(texpage, clut_x, clut_y);
    const WriteMode m = write_mode();
    const int32_t k = s.scale;
    const bool filt = g_sw.texture_filter != 0;
    // E1's flips: the sprite reads its texels right to left from u + 1, bottom
    // to top from v.
    const int flip = (texpage >> 12) & 3;
    if (!filt && !flip) {
        // Neutral modulation (128) leaves every channel as it is: same as raw.
        const bool raw = g_sw.raw_texture || (g_sw.mod8_r == 128 && g_sw.mod8_g == 128 && g_sw.mod8_b == 128);
        const TexSource src = tex_source(texpage, clut_x, clut_y);
        const MaskBits mb = mask_bits(m);
        with_depth(texpage, [&]<int Depth>() {
            with_blend(blend_kind(m), [&]<int Blend>() {
                if (raw) textured_rect_rows<Depth, Blend, kShadeRaw>(s, rc, x, y, u, v, src, mb);
                else textured_rect_rows<Depth, Blend, kShadeFlat>(s, rc, x, y, u, v, src, mb);
            });
        });
        return;
    }
    const float fa = filter_offset(k);
    const float fk = static_cast<float>(k);
    for (int32_t r = rc.r0; r <= rc.r1; ++r) {
        const int32_t i = r - y;
        uint16_t* p = s.pixels + static_cast<size_t>(r) * s.width;
        const int tv = (flip & 2 ? v - i / k : v + i / k) & 255;
        const float fv = static_cast<float>(i) / fk + static_cast<float>(v) + fa;
        for (int32_t c = rc.c0; c <= rc.c1; ++c) {
            const int32_t j = c - x;
            uint16_t texel;
            if (flip) texel = texel_fetch((flip & 1 ? u + 1 - j / k : u + j / k) & 255, tv, texpage, clut_x, clut_y);
            else if (filt)
                texel = texel_fetch_bilinear(static_cast<float>(j) / fk + static_cast<float>(u) + fa, fv, texpage,
                                             clut_x, clut_y);
            else texel = texel_fetch((u + j / k) & 255, tv, texpage, clut_x, clut_y);
            if (texel == 0) continue;
            put_texel(p + c, shade_texel(texel), texel & 0x8000, m);
        }
        mark_row_if_exact(s, r);
    }
}

void raster_textured_rect_scaled(const SwSurface& s, int32_t x, int32_t y, int32_t w, int32_t h, int u0, int v0, int u1,
                                 int v1, uint16_t clut_x, uint16_t clut_y, uint16_t texpage) {
    RectClip rc;
    if (!clip_rect(s, x, y, w, h, &rc)) return;
    clut_load(texpage, clut_x, clut_y);
    const WriteMode m = write_mode();
    const bool filt = g_sw.texture_filter != 0;
    const float fa = filter_offset(s.scale);
    const int64_t du = static_cast<int64_t>(u1) - u0, dv = static_cast<int64_t>(v1) - v0;
    const float fdu = static_cast<float>(u1 - u0), fdv = static_cast<float>(v1 - v0);
    for (int32_t r = rc.r0; r <= rc.r1; ++r) {
        const int32_t i = r - y;
        uint16_t* p = s.pixels + static_cast<size_t>(r) * s.width;
        const int tv = static_cast<int>(v0 + (i * dv) / h) & 255;
        const float fv = fdv * static_cast<float>(i) / static_cast<float>(h) + static_cast<float>(v0) + fa;
        for (int32_t c = rc.c0; c <= rc.c1; ++c) {
            const int32_t j = c - x;
            uint16_t texel;
            if (filt)
                texel = texel_fetch_bilinear(
                    fdu * static_cast<float>(j) / static_cast<float>(w) + static_cast<float>(u0) + fa, fv, texpage,
                    clut_x, clut_y);
            else texel = texel_fetch(static_cast<int>(u0 + (j * du) / w) & 255, tv, texpage, clut_x, clut_y);
            if (texel == 0) continue;
            put_texel(p + c, shade_texel(texel), texel & 0x8000, m);
        }
        mark_row_if_exact(s, r);
    }
}

namespace {

// Plot one line point on a surface as an s x s block (s = surface scale).
inline void plot_block(const SwSurface& s, int32_t px, int32_t py, uint16_t colour, const WriteMode& m) {
    const int32_t k = s.scale;
    const int32_t r0 = std::max({py, s.clip_top, 0}), r1 = std::min({py + k - 1, s.clip_bottom, s.height - 1});
    const int32_t c0 = std::max({px, s.clip_left, 0}), c1 = std::min({px + k - 1, s.clip_right, s.width - 1});
    for (int32_t r = r0; r <= r1; ++r) {
        uint16_t* p = s.pixels + static_cast<size_t>(r) * s.width;
        for (int32_t c = c0; c <= c1; ++c) put_plain(p + c, colour, m);
        if (c0 <= c1) mark_row_if_exact(s, r);
    }
}

// Colours along a line: one colour, or point k of n of a Gouraud line,
// start + (k * (end - start)) / n per channel.
struct LineFlat {
    uint16_t colour;
    SW_INLINE uint16_t next() { return colour; }
};

// Each channel's k * d / n (truncated toward zero) is stepped as a quotient
// and remainder of k * |d| / n, so no point divides. The packed colour is
// stepped whole: every channel stays within 0..31 at every point, so one
// addition of the channels' steps never carries between them.
struct LineShaded {
    // One channel: e is the remainder less n (negative until it carries),
    // unit one step of the channel in the packed colour, signed.
    struct Channel {
        int32_t e, dm, unit;
        SW_INLINE int32_t step(int32_t n) {
            e += dm;
            const int32_t keep = e >> 31;  // all ones while the remainder stays below n
            e -= n & ~keep;
            return unit & ~keep;
        }
    };
    int32_t colour, n, step_all;  // step_all: the packed whole-quotient steps
    Channel ch[3];
    LineShaded(uint16_t c0, uint16_t c1, int32_t points) : colour(c0 & 0x7FFF), n(points), step_all(0) {
        for (int i = 0; i < 3; ++i) {
            const int32_t a = (c0 >> (5 * i)) & 31, b = (c1 >> (5 * i)) & 31, d = std::abs(b - a);
            const int32_t unit = (b < a ? -1 : 1) * (1 << (5 * i));
            ch[i] = Channel{-points, d % points, unit};
            step_all += (d / points) * unit;
        }
    }
    SW_INLINE uint16_t next() {
        const uint16_t c = static_cast<uint16_t>(colour);
        colour += step_all + ch[0].step(n) + ch[1].step(n) + ch[2].step(n);
        return c;
    }
};

#ifdef SW_SPAN_SSE2
// The same colours eight points at a time: floor(k * |d| / n) as one float
// division per lane. Both operands are exact in a float (k * |d| < 2^21) and
// for n below 2^16 a quotient that is not whole lies at least 1/n from the
// next whole number, far more than the division's rounding (at most 2^-20
// below 32), so truncating the float quotient gives the integer one.
struct LineShaded8 {
    static constexpr int32_t kMaxPoints = 1 << 16;
    __m128 mag[3], den;
    __m128i base[3], neg[3];
    int32_t k = 0, at = 8;
    alignas(16) uint16_t buf[8];
    LineShaded8(uint16_t c0, uint16_t c1, int32_t points) : den(_mm_set1_ps(static_cast<float>(points))) {
        for (int i = 0; i < 3; ++i) {
            const int32_t a = (c0 >> (5 * i)) & 31, b = (c1 >> (5 * i)) & 31;
            mag[i] = _mm_set1_ps(static_cast<float>(std::abs(b - a)));
            base[i] = _mm_set1_epi16(static_cast<short>(a));
            neg[i] = _mm_set1_epi16(static_cast<short>(b < a ? -1 : 0));
        }
    }
    void refill() {
        const __m128 k0 = _mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(k), _mm_setr_epi32(0, 1, 2, 3)));
        const __m128 k1 = _mm_add_ps(k0, _mm_set1_ps(4.0f));
        __m128i ch[3];
        for (int i = 0; i < 3; ++i) {
            const __m128i q0 = _mm_cvttps_epi32(_mm_div_ps(_mm_mul_ps(k0, mag[i]), den));
            const __m128i q1 = _mm_cvttps_epi32(_mm_div_ps(_mm_mul_ps(k1, mag[i]), den));
            const __m128i q = _mm_packs_epi32(q0, q1);
            ch[i] = _mm_add_epi16(base[i], _mm_sub_epi16(_mm_xor_si128(q, neg[i]), neg[i]));
        }
        const __m128i c = _mm_or_si128(ch[0], _mm_or_si128(_mm_slli_epi16(ch[1], 5), _mm_slli_epi16(ch[2], 10)));
        _mm_store_si128(reinterpret_cast<__m128i*>(buf), c);
        k += 8;
        at = 0;
    }
    SW_INLINE uint16_t next() {
        if (at == 8) refill();
        return buf[at++];
    }
};
#endif

// From (x, y) to (x1, y1), both ends included, one step along the major
// axis at a time. After k steps the minor axis has moved k * minor / major
// rounded to the nearest whole pixel, an exact half staying toward the start
// (the console lights (1, 5) on the way from (0, 0) to (3, 10), not (2, 5)):
// acc is 2 k minor less 2 major per minor step taken, kept in (-major, major].
struct LineWalk {
    int32_t x, y, x1, y1, dx, dy;
    int32_t major, minor, acc;
    int32_t ax, ay, cx, cy;  // each step adds ax, ay; a minor step cx, cy too
    LineWalk(int32_t x0, int32_t y0, int32_t xe, int32_t ye)
        : x(x0), y(y0), x1(xe), y1(ye), dx(std::abs(xe - x0)), dy(std::abs(ye - y0)), acc(0) {
        const int32_t sx = x0 < xe ? 1 : -1, sy = y0 < ye ? 1 : -1;
        const bool along_x = dx >= dy;
        major = along_x ? dx : dy;
        minor = along_x ? dy : dx;
        ax = along_x ? sx : 0;
        cx = along_x ? 0 : sx;
        ay = along_x ? 0 : sy;
        cy = along_x ? sy : 0;
    }
    bool at_end() const { return x == x1 && y == y1; }
    SW_INLINE void step() {
        acc += 2 * minor;
        const int32_t carry = (major - acc) >> 31;  // all ones when acc passed major
        acc -= (2 * major) & carry;
        x += ax + (cx & carry);
        y += ay + (cy & carry);
    }
};

// Points of a line on the VRAM alone (no scaled or wide surface), the blend
// setting fixed; each row is marked dirty once per run of points on it.
// Every step moves along the major axis (max(dx, dy) steps). With Inside,
// both ends (so every point) lie in the drawing area and nothing is tracked.
template <int Blend, bool Inside, class Colours>
void line_points(const LineWalk& w, Colours& colours, const MaskBits& mb) {
    const int32_t cl = g_sw.clip_x1, ct = g_sw.clip_y1;
    const uint32_t cw = static_cast<uint32_t>(g_sw.clip_x2 - cl), chh = static_cast<uint32_t>(g_sw.clip_y2 - ct);
    const bool track = !Inside && g_psx_vram_dirty_tracking != 0;
    uint16_t* const vram = g_sw.vram;
    int32_t marked = -1;
    const int32_t steps = std::max(w.dx, w.dy);
    LineWalk p = w;
    for (int32_t k = 0;; ++k) {
        const uint16_t colour = colours.next();
        if (Inside || (static_cast<uint32_t>(p.x - cl) <= cw && static_cast<uint32_t>(p.y - ct) <= chh)) {
            put_plain_k<Blend>(vram + (static_cast<size_t>(p.y) << 10) + p.x, colour, mb);
            if (track && p.y != marked) {
                gpu_vram_dirty_mark_row_impl(p.y);
                marked = p.y;
            }
        }
        if (k == steps) break;
        p.step();
    }
}

template <int Blend, class Colours>
void walk_line_exact(LineWalk w, Colours colours, const MaskBits& mb) {
    const int32_t cl = g_sw.clip_x1, cr = g_sw.clip_x2, ct = g_sw.clip_y1, cb = g_sw.clip_y2;
    if (cr < cl || cb < ct) return;
    auto in = [&](int32_t x, int32_t y) { return x >= cl && x <= cr && y >= ct && y <= cb; };
    if (!g_psx_vram_dirty_tracking && in(w.x, w.y) && in(w.x1, w.y1)) line_points<Blend, true>(w, colours, mb);
    else line_points<Blend, false>(w, colours, mb);
}

template <class Colours>
void walk_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, Colours&& colours) {
    if (!coords_in_range({x0, y0, x1, y1})) return;
    const WriteMode m = write_mode();
    const bool scaled = g_sw.hr != nullptr, wide = g_sw.wide_cur != nullptr;
    if (!scaled && !wide) {
        const MaskBits mb = mask_bits(m);
        with_blend(blend_kind(m), [&]<int Blend>() { walk_line_exact<Blend>(LineWalk(x0, y0, x1, y1), colours, mb); });
        return;
    }
    const SwSurface exact = surface_exact();
    const SwSurface hs = scaled ? surface_scaled() : exact;
    const SwSurface ws = wide ? surface_wide() : exact;
    const int32_t s = g_sw.scale;
    for (LineWalk w(x0, y0, x1, y1);; w.step()) {
        const int32_t x = w.x, y = w.y;
        const uint16_t colour = colours.next();
        if (x >= exact.clip_left && x <= exact.clip_right && y >= exact.clip_top && y <= exact.clip_bottom) {
            put_plain(g_sw.vram + (static_cast<size_t>(y) << 10) + x, colour, m);
            mark_row_if_exact(exact, y);
        }
        if (scaled) plot_block(hs, x * s, y * s, colour, m);
        if (wide) plot_block(ws, wide_x(x, s), y * s, colour, m);
        if (w.at_end()) break;
    }
}

}  // namespace
}  // namespace swr

using namespace swr;

void sw_draw_flat_rect(int x, int y, int w, int h, uint16_t colour) {
    if (!coords_in_range({x, y, w, h})) return;
    const bool backdrop = backdrop_stretch_applies();
    raster_flat_rect(surface_exact(), x, y, w, h, colour);
    const int32_t s = g_sw.scale;
    if (g_sw.hr) raster_flat_rect(surface_scaled(), x * s, y * s, w * s, h * s, colour);
    if (g_sw.wide_cur) {
        const int32_t n = g_sw.wide_w - 2 * g_sw.wide_off, base = g_sw.wide_cur_base;
        const SwSurface ws = surface_wide();
        if (x <= base && n > 0 && x + w - base >= n) {
            raster_flat_rect(ws, 0, y * s, g_sw.wide_w * s, h * s, colour);
        } else if (backdrop) {
            const int32_t l = backdrop_stretch_x(x), r = backdrop_stretch_x(x + w);
            raster_flat_rect(ws, wide_x(l, s), y * s, (r - l) * s, h * s, colour);
        } else {
            raster_flat_rect(ws, wide_x(x, s), y * s, w * s, h * s, colour);
        }
    }
}

void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                           uint16_t texpage) {
    clut_load(texpage, clut_x, clut_y);  // the draw asks for its palette, drawn or clipped
    if (!coords_in_range({x, y, w, h, u, v})) return;
    if (g_sw.texture_filter) {
        psx_texel_bounds_span(u, u + w, &g_sw.uv_lim[0], &g_sw.uv_lim[2]);
        psx_texel_bounds_span(v, v + h, &g_sw.uv_lim[1], &g_sw.uv_lim[3]);
    }
    const bool backdrop = backdrop_stretch_applies();
    raster_textured_rect(surface_exact(), x, y, w, h, u, v, clut_x, clut_y, texpage);
    const int32_t s = g_sw.scale;
    if (g_sw.hr) raster_textured_rect(surface_scaled(), x * s, y * s, w * s, h * s, u, v, clut_x, clut_y, texpage);
    if (!g_sw.wide_cur) return;
    if (backdrop) {
        // Stretched, the sprite's texels spread over its new width.
        const int32_t l = backdrop_stretch_x(x), r = backdrop_stretch_x(x + w);
        if ((r - l) * s > 0 && h * s > 0)
            raster_textured_rect_scaled(surface_wide(), wide_x(l, s), y * s, (r - l) * s, h * s, u, v, u + w, v + h,
                                        clut_x, clut_y, texpage);
        return;
    }
    raster_textured_rect(surface_wide(), wide_x(x, s), y * s, w * s, h * s, u, v, clut_x, clut_y, texpage);
}

void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                  uint16_t clut_y, uint16_t texpage) {
    clut_load(texpage, clut_x, clut_y);
    if (w < 1 || h < 1 || !coords_in_range({x, y, w, h, u0, v0, u1, v1})) return;
    if (g_sw.texture_filter) {
        psx_texel_bounds_span(u0, u1, &g_sw.uv_lim[0], &g_sw.uv_lim[2]);
        psx_texel_bounds_span(v0, v1, &g_sw.uv_lim[1], &g_sw.uv_lim[3]);
    }
    const bool backdrop = backdrop_stretch_applies();
    raster_textured_rect_scaled(surface_exact(), x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
    const int32_t s = g_sw.scale;
    if (g_sw.hr && w * s >= 1 && h * s >= 1)
        raster_textured_rect_scaled(surface_scaled(), x * s, y * s, w * s, h * s, u0, v0, u1, v1, clut_x, clut_y,
                                    texpage);
    int32_t wx = x, ww = w;
    if (backdrop) wx = backdrop_stretch_x(x), ww = backdrop_stretch_x(x + w) - wx;
    if (g_sw.wide_cur && ww * s >= 1 && h * s >= 1)
        raster_textured_rect_scaled(surface_wide(), wide_x(wx, s), y * s, ww * s, h * s, u0, v0, u1, v1, clut_x, clut_y,
                                    texpage);
}

void sw_draw_line(int x0, int y0, int x1, int y1, uint16_t colour) { walk_line(x0, y0, x1, y1, LineFlat{colour}); }

void sw_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    if (!coords_in_range({x0, y0, x1, y1})) return;
    const int32_t n = std::max({std::abs(x1 - x0), std::abs(y1 - y0), 1});
#ifdef SW_SPAN_SSE2
    if (n < LineShaded8::kMaxPoints) {
        walk_line(x0, y0, x1, y1, LineShaded8(c0, c1, n));
        return;
    }
#endif
    walk_line(x0, y0, x1, y1, LineShaded(c0, c1, n));
}

void sw_fill_rect(int x, int y, int w, int h, uint16_t colour) {
    if (!g_sw.vram) return;
    const int32_t x0 = x & 1023, y0 = y & 511;
    if (w <= 0 || h <= 0) return;
    colour &= 0x7FFF;  // a fill always writes mask bit 0
    const int32_t ww = std::min(w, 1024), hh = std::min(h, 512);
    for (int32_t i = 0; i < hh; ++i) {
        uint16_t* row = g_sw.vram + (static_cast<size_t>((y0 + i) & 511) << 10);
        const int32_t first = std::min(ww, 1024 - x0);
        fill_run(row + x0, colour, first);
        if (first < ww) fill_run(row, colour, ww - first);
    }
    gpu_vram_dirty_mark_rect(x0, y0, w, h);
    const int32_t s = g_sw.scale;
    if (g_sw.hr) {
        const int32_t sx0 = x0 * s, sy0 = y0 * s, sw = std::min(ww * s, g_sw.hr_w), sh = std::min(hh * s, g_sw.hr_h);
        for (int32_t i = 0; i < sh; ++i) {
            uint16_t* row = g_sw.hr + static_cast<size_t>((sy0 + i) % g_sw.hr_h) * g_sw.hr_w;
            const int32_t first = std::min(sw, g_sw.hr_w - sx0);
            fill_run(row + sx0, colour, first);
            if (first < sw) fill_run(row, colour, sw - first);
        }
    }
}

void sw_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h) {
    clut_drop();  // a palette written this way is read again
    if (!g_sw.vram || h < 1 || w < 1) return;
    w = std::min(w, 1024);  // one line buffer; the GPU never passes more
    // Positions wrap: reduce them first so the per-pixel sums cannot overflow.
    src_x &= 1023;
    src_y &= 511;
    dst_x &= 1023;
    dst_y &= 511;
    uint16_t line[1024];
    // Scaled rows of one source row: up to 4 x 4 x 1024 pixels.
    static uint16_t s_hr_rows[4 * 4 * 1024];
    const int32_t s = g_sw.scale;
    const bool hr = g_sw.hr != nullptr;
    const int32_t bw = w * s;  // scaled buffer row width
    const uint16_t or_bit = g_sw.mask_set_bit ? 0x8000 : 0;
    const bool check = g_sw.mask_check_bit != 0;
    for (int32_t n = 0; n < h; ++n) {
        const int32_t sy = (src_y + n) & 511, dy = (dst_y + n) & 511;
        const uint16_t* srow = g_sw.vram + (static_cast<size_t>(sy) << 10);
        for (int32_t i = 0; i < w; ++i) line[i] = srow[(src_x + i) & 1023];
        if (hr) {
            for (int32_t r = 0; r < s; ++r) {
                const uint16_t* hrow = g_sw.hr + static_cast<size_t>((sy * s + r) % g_sw.hr_h) * g_sw.hr_w;
                uint16_t* brow = s_hr_rows + static_cast<size_t>(r) * bw;
                for (int32_t i = 0; i < w; ++i) {
                    const int32_t cx = ((src_x + i) & 1023) * s;
                    for (int32_t c = 0; c < s; ++c) brow[i * s + c] = hrow[(cx + c) % g_sw.hr_w];
                }
            }
        }
        uint16_t* drow = g_sw.vram + (static_cast<size_t>(dy) << 10);
        for (int32_t i = 0; i < w; ++i) {
            const int32_t dx = (dst_x + i) & 1023;
            if (check && (drow[dx] & 0x8000)) continue;
            drow[dx] = static_cast<uint16_t>(line[i] | or_bit);
            if (hr) {
                for (int32_t r = 0; r < s; ++r) {
                    uint16_t* hrow = g_sw.hr + static_cast<size_t>((dy * s + r) % g_sw.hr_h) * g_sw.hr_w;
                    const uint16_t* brow = s_hr_rows + static_cast<size_t>(r) * bw + i * s;
                    for (int32_t c = 0; c < s; ++c)
                        hrow[(dx * s + c) % g_sw.hr_w] = static_cast<uint16_t>(brow[c] | or_bit);
                }
            }
        }
        if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(dy);
    }
}

void sw_vram_write(int x, int y, uint16_t value) {
    clut_drop();  // a palette written this way is read again
    if (!g_sw.vram) return;
    const int32_t px = x & 1023, py = y & 511;
    g_sw.vram[(py << 10) | px] = value;
    gpu_vram_dirty_mark_row(py);
    if (g_sw.hr) {
        const int32_t s = g_sw.scale;
        for (int32_t r = 0; r < s; ++r)
            for (int32_t c = 0; c < s; ++c) g_sw.hr[static_cast<size_t>(py * s + r) * g_sw.hr_w + px * s + c] = value;
    }
}

uint16_t sw_vram_read(int x, int y) { return g_sw.vram ? g_sw.vram[((y & 511) << 10) | (x & 1023)] : 0; }

namespace {
// Replicate the whole VRAM into the scaled surface.
void rebuild_scaled() {
    const int32_t s = g_sw.scale;
    for (int32_t y = 0; y < 512; ++y) {
        const uint16_t* src = g_sw.vram + (static_cast<size_t>(y) << 10);
        uint16_t* dst0 = g_sw.hr + static_cast<size_t>(y * s) * g_sw.hr_w;
        for (int32_t x = 0; x < 1024; ++x)
            for (int32_t c = 0; c < s; ++c) dst0[x * s + c] = src[x];
        for (int32_t r = 1; r < s; ++r)
            std::memcpy(dst0 + static_cast<size_t>(r) * g_sw.hr_w, dst0, g_sw.hr_w * sizeof(uint16_t));
    }
}
}  // namespace

void sw_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
    clut_drop();  // a palette written this way is read again
    if (!src || !g_sw.vram || w <= 0 || h <= 0) return;
    if (x == 0 && y == 0 && w == 1024 && h == 512) {
        std::memcpy(g_sw.vram, src, 1024 * 512 * sizeof(uint16_t));
        gpu_vram_dirty_mark_all();
        if (g_sw.hr) rebuild_scaled();
        return;
    }
    const int32_t x0 = x & 1023, y0 = y & 511;
    if (!g_sw.hr && static_cast<int64_t>(x0) + w <= 1024 && static_cast<int64_t>(y0) + h <= 512) {
        for (int32_t i = 0; i < h; ++i)
            std::memcpy(g_sw.vram + (static_cast<size_t>(y0 + i) << 10) + x0, src + static_cast<size_t>(i) * w,
                        static_cast<size_t>(w) * sizeof(uint16_t));
        gpu_vram_dirty_mark_rect(x0, y0, w, h);
        return;
    }
    const int32_t s = g_sw.scale;
    x = x0;
    y = y0;
    for (int32_t i = 0; i < h; ++i) {
        const int32_t py = (y + i) & 511;
        uint16_t* row = g_sw.vram + (static_cast<size_t>(py) << 10);
        const uint16_t* srow = src + static_cast<size_t>(i) * w;
        for (int32_t j = 0; j < w; ++j) row[(x + j) & 1023] = srow[j];
        if (g_sw.hr) {
            for (int32_t r = 0; r < s; ++r) {
                uint16_t* hrow = g_sw.hr + static_cast<size_t>((py * s + r) % g_sw.hr_h) * g_sw.hr_w;
                for (int32_t j = 0; j < w; ++j) {
                    const int32_t cx = ((x + j) & 1023) * s;
                    for (int32_t c = 0; c < s; ++c) hrow[(cx + c) % g_sw.hr_w] = srow[j];
                }
            }
        }
        gpu_vram_dirty_mark_row(py);
    }
}

void sw_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
    if (!dst || !g_sw.vram || w <= 0 || h <= 0) return;
    if (x == 0 && y == 0 && w == 1024 && h == 512) {
        std::memcpy(dst, g_sw.vram, 1024 * 512 * sizeof(uint16_t));
        return;
    }
    const int32_t x0 = x & 1023, y0 = y & 511;
    if (static_cast<int64_t>(x0) + w <= 1024 && static_cast<int64_t>(y0) + h <= 512) {
        for (int32_t i = 0; i < h; ++i)
            std::memcpy(dst + static_cast<size_t>(i) * w, g_sw.vram + (static_cast<size_t>(y0 + i) << 10) + x0,
                        static_cast<size_t>(w) * sizeof(uint16_t));
        return;
    }
    x = x0;
    y = y0;
    for (int32_t i = 0; i < h; ++i) {
        const uint16_t* row = g_sw.vram + (static_cast<size_t>((y + i) & 511) << 10);
        for (int32_t j = 0; j < w; ++j) dst[static_cast<size_t>(i) * w + j] = row[(x + j) & 1023];
    }
}
