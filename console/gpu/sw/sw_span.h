// Span writers of the software rasteriser: the pixel write rule for runs of
// pixels with the settings a primitive keeps fixed (blend mode, mask bits,
// texture depth and window, modulation) chosen once per primitive, and eight
// pixels at a time with SSE2. Every lane does the integer operations
// put_plain / put_texel do for one pixel, so VRAM results are identical.
#pragma once

#include "sw_internal.h"

// The hot helpers below are small; the compiler's inlining limits at -O2
// would otherwise turn some of them into a call per pixel.
// SW_LAMBDA_INLINE does the same for a lambda (after its parameters).
#if defined(__GNUC__)
#define SW_INLINE __attribute__((always_inline)) inline
#define SW_LAMBDA_INLINE __attribute__((always_inline))
#else
#define SW_INLINE inline
#define SW_LAMBDA_INLINE
#endif

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define SW_SPAN_SSE2 1
#endif

namespace swr {

// Blend setting of a draw: -1 opaque, else the blend mode 0-3.
SW_INLINE int blend_kind(const WriteMode& m) { return m.semi ? m.mode : -1; }

// Calls fn.template operator()<Blend>() with the draw's blend setting as a
// compile-time constant.
template <class Fn>
SW_INLINE void with_blend(int kind, Fn&& fn) {
    switch (kind) {
        case 0: fn.template operator()<0>(); break;
        case 1: fn.template operator()<1>(); break;
        case 2: fn.template operator()<2>(); break;
        case 3: fn.template operator()<3>(); break;
        default: fn.template operator()<-1>(); break;
    }
}

// Mask bits of a draw as the lanes use them.
struct MaskBits {
    uint16_t check;  // 0x8000 under mask check, else 0
    uint16_t or_bit;  // 0x8000 under mask set, else 0
};
SW_INLINE MaskBits mask_bits(const WriteMode& m) {
    return MaskBits{static_cast<uint16_t>(m.check ? 0x8000 : 0), m.or_bit};
}

// ---- One pixel, blend setting fixed --------------------------------------------
// blend() with the mode fixed; mode 0 as the per-channel floor average
// (a & b) + ((a ^ b) >> 1), each channel's low bit kept out of its neighbour.
template <int Mode>
SW_INLINE uint16_t blend_k(uint16_t b, uint16_t f) {
    if constexpr (Mode == 0) {
        b &= 0x7FFF;
        f &= 0x7FFF;
        return static_cast<uint16_t>((b & f) + (((b ^ f) & 0x7BDE) >> 1));
    } else {
        return blend(b, f, Mode);
    }
}

// Opaque pixels read the destination only under mask check.
template <int Blend>
SW_INLINE void put_plain_k(uint16_t* p, uint16_t colour, const MaskBits& mb) {
    if constexpr (Blend < 0) {
        if (mb.check && (*p & 0x8000)) return;
        *p = static_cast<uint16_t>(colour | mb.or_bit);
    } else {
        const uint16_t d = *p;
        if (d & mb.check) return;
        *p = static_cast<uint16_t>(blend_k<Blend>(d, colour) | mb.or_bit);
    }
}

template <int Blend>
SW_INLINE void put_texel_k(uint16_t* p, uint16_t colour, uint16_t stbit, const MaskBits& mb) {
    if constexpr (Blend < 0) {
        if (mb.check && (*p & 0x8000)) return;
        *p = static_cast<uint16_t>(colour | stbit | mb.or_bit);
    } else {
        const uint16_t d = *p;
        if (d & mb.check) return;
        const uint16_t v = stbit ? blend_k<Blend>(d, colour) : colour;
        *p = static_cast<uint16_t>(v | stbit | mb.or_bit);
    }
}

// ---- Texture source fixed for a draw ---------------------------------------------
// The texture window as an and/or pair (an all-zero window leaves u, v as
// they are, as the conditional form does) and the page and palette origins.
struct TexSource {
    const uint16_t* vram;
    int32_t umask, uoff, vmask, voff;
    int32_t page_x, page_y;
    uint32_t clut_row;  // first word of the palette row
    int32_t clut_x;
};

SW_INLINE TexSource tex_source(uint16_t texpage, uint16_t clut_x, uint16_t clut_y) {
    TexSource t;
    t.vram = g_sw.tex_staged ? g_sw.tex_staged : g_sw.vram;
    t.umask = ~(g_sw.tw_mask_x * 8);
    t.uoff = (g_sw.tw_off_x & g_sw.tw_mask_x) * 8;
    t.vmask = ~(g_sw.tw_mask_y * 8);
    t.voff = (g_sw.tw_off_y & g_sw.tw_mask_y) * 8;
    t.page_x = (texpage & 15) * 64;
    t.page_y = 256 * ((texpage >> 4) & 1);
    t.clut_row = static_cast<uint32_t>(clut_y & 511) << 10;
    t.clut_x = clut_x;
    return t;
}

// The texel at (u, v) (0-255 each), as texel_fetch_depth gives it.
template <int Depth>
SW_INLINE uint16_t tex_fetch(const TexSource& t, int u, int v) {
    u = (u & t.umask) | t.uoff;
    v = (v & t.vmask) | t.voff;
    const uint32_t row = static_cast<uint32_t>((t.page_y + v) & 511) << 10;
    if constexpr (Depth == 2) return t.vram[row | static_cast<uint32_t>((t.page_x + u) & 1023)];
    constexpr int kShift = Depth == 0 ? 2 : 1, kBits = Depth == 0 ? 4 : 8, kMask = Depth == 0 ? 15 : 255;
    const uint16_t w = t.vram[row | static_cast<uint32_t>((t.page_x + (u >> kShift)) & 1023)];
    const int index = (w >> ((u & ((1 << kShift) - 1)) * kBits)) & kMask;
    return g_sw.clut_cache[index];
}

// First VRAM word of eight pixels from x on row y of a surface, or a value no
// texel address comes near when the surface is not the VRAM.
SW_INLINE uint32_t dest_word(const SwSurface& s, int32_t x, int32_t y) {
    return s.pixels == g_sw.vram ? (static_cast<uint32_t>(y) << 10) + static_cast<uint32_t>(x) : 0x80000000u;
}

// True when a texel read of the draw may land on row y of the surface within
// columns x0 to x1 + 7 (the last block's lanes): those rows check each block.
SW_INLINE bool row_may_alias(const SwSurface& s, const TexSource& t, int depth, int32_t y, int32_t x0, int32_t x1) {
    if (s.pixels != g_sw.vram) return false;
    const int32_t hi = std::min(x1 + 7, 1023);
    // Columns first .. first + count - 1, wrapping at 1024, against x0 .. hi.
    auto meets = [&](int32_t first, int32_t count) {
        first &= 1023;
        auto lin = [&](int32_t a) { return a <= hi && a + count - 1 >= x0; };
        return lin(first) || lin(first - 1024);
    };
    // The palette comes from the CLUT cache, which draws do not change.
    return static_cast<uint32_t>(y - t.page_y) < 256u && meets(t.page_x, depth == 0 ? 64 : depth == 1 ? 128 : 256);
}

// ---- Eight pixels at a time --------------------------------------------------------
#ifdef SW_SPAN_SSE2
// Eight texels at u, v (32-bit lanes, 0-255 each). With Checked, sets hit
// when a word read lies within eight words from dest: a draw may sample its
// own output, so the caller then draws those pixels one by one, in order.
// The texels are put together in a register: eight narrow stores read back
// as one vector would stall the load.
template <int Depth, bool Checked>
SW_INLINE __m128i tex_gather8(const TexSource& t, __m128i u_lo, __m128i u_hi, __m128i v_lo, __m128i v_hi, uint32_t dest,
                              bool* hit) {
    const __m128i um = _mm_set1_epi32(t.umask), uo = _mm_set1_epi32(t.uoff);
    const __m128i vm = _mm_set1_epi32(t.vmask), vo = _mm_set1_epi32(t.voff);
    const __m128i py = _mm_set1_epi32(t.page_y), px = _mm_set1_epi32(t.page_x);
    const __m128i m511 = _mm_set1_epi32(511), m1023 = _mm_set1_epi32(1023);
    alignas(16) uint32_t addr[8], shift[8];
    auto half = [&](__m128i u, __m128i v, int at) {
        u = _mm_or_si128(_mm_and_si128(u, um), uo);
        v = _mm_or_si128(_mm_and_si128(v, vm), vo);
        const __m128i row = _mm_slli_epi32(_mm_and_si128(_mm_add_epi32(py, v), m511), 10);
        __m128i col;
        if constexpr (Depth == 0) {
            col = _mm_srli_epi32(u, 2);
            _mm_store_si128(reinterpret_cast<__m128i*>(shift + at),
                            _mm_slli_epi32(_mm_and_si128(u, _mm_set1_epi32(3)), 2));
        } else if constexpr (Depth == 1) {
            col = _mm_srli_epi32(u, 1);
            _mm_store_si128(reinterpret_cast<__m128i*>(shift + at),
                            _mm_slli_epi32(_mm_and_si128(u, _mm_set1_epi32(1)), 3));
        } else {
            col = u;
        }
        const __m128i a = _mm_or_si128(row, _mm_and_si128(_mm_add_epi32(px, col), m1023));
        _mm_store_si128(reinterpret_cast<__m128i*>(addr + at), a);
        if constexpr (Checked) {
            const __m128i d = _mm_sub_epi32(a, _mm_set1_epi32(static_cast<int>(dest)));
            return _mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi32(d, _mm_set1_epi32(-1)),
                                                   _mm_cmplt_epi32(d, _mm_set1_epi32(8)))) != 0;
        }
        return false;
    };
    bool h = half(u_lo, v_lo, 0);
    h |= half(u_hi, v_hi, 4);
    const uint16_t* vram = t.vram;
    if constexpr (Depth == 2) {
        if constexpr (Checked) *hit = h;
        return _mm_setr_epi16(static_cast<short>(vram[addr[0]]), static_cast<short>(vram[addr[1]]),
                              static_cast<short>(vram[addr[2]]), static_cast<short>(vram[addr[3]]),
                              static_cast<short>(vram[addr[4]]), static_cast<short>(vram[addr[5]]),
                              static_cast<short>(vram[addr[6]]), static_cast<short>(vram[addr[7]]));
    } else {
        constexpr int kIndexMask = Depth == 0 ? 15 : 255;
        const uint16_t* clut = g_sw.clut_cache;
        uint32_t c[8];
        for (int k = 0; k < 8; ++k) c[k] = (vram[addr[k]] >> shift[k]) & kIndexMask;
        if constexpr (Checked) *hit = h;
        return _mm_setr_epi16(static_cast<short>(clut[c[0]]), static_cast<short>(clut[c[1]]),
                              static_cast<short>(clut[c[2]]), static_cast<short>(clut[c[3]]),
                              static_cast<short>(clut[c[4]]), static_cast<short>(clut[c[5]]),
                              static_cast<short>(clut[c[6]]), static_cast<short>(clut[c[7]]));
    }
}

// The palette of a draw: the CLUT cache, which the draw's own writes leave
// as it is.
struct ClutCopy {
    const uint16_t* c = g_sw.clut_cache;
};

SW_INLINE void clut_copy(const TexSource&, int, ClutCopy*) {}

// Eight texels at u, v with the palette from a copy, for rows no texel read
// can meet. Palette indices are read as bytes of the little-endian VRAM
// (byte 2x + b of a row is byte b of word x): the 8-bit index is one byte,
// the 4-bit one a nibble of the byte at u / 2.
template <int Depth>
SW_INLINE __m128i tex_gather8_copy(const TexSource& t, const uint16_t* clut, __m128i u_lo, __m128i u_hi, __m128i v_lo,
                                   __m128i v_hi) {
    const __m128i um = _mm_set1_epi32(t.umask), uo = _mm_set1_epi32(t.uoff);
    const __m128i vm = _mm_set1_epi32(t.vmask), vo = _mm_set1_epi32(t.voff);
    const __m128i py = _mm_set1_epi32(t.page_y), m511 = _mm_set1_epi32(511);
    alignas(16) uint32_t addr[8], shift[8];
    auto half = [&](__m128i u, __m128i v, int at) {
        u = _mm_or_si128(_mm_and_si128(u, um), uo);
        v = _mm_or_si128(_mm_and_si128(v, vm), vo);
        const __m128i row = _mm_and_si128(_mm_add_epi32(py, v), m511);
        __m128i a;
        if constexpr (Depth == 2) {
            a = _mm_or_si128(_mm_slli_epi32(row, 10),
                             _mm_and_si128(_mm_add_epi32(_mm_set1_epi32(t.page_x), u), _mm_set1_epi32(1023)));
        } else {
            const __m128i col = Depth == 0 ? _mm_srli_epi32(u, 1) : u;
            a = _mm_or_si128(_mm_slli_epi32(row, 11),
                             _mm_and_si128(_mm_add_epi32(_mm_set1_epi32(2 * t.page_x), col), _mm_set1_epi32(2047)));
            if constexpr (Depth == 0)
                _mm_store_si128(reinterpret_cast<__m128i*>(shift + at),
                                _mm_slli_epi32(_mm_and_si128(u, _mm_set1_epi32(1)), 2));
        }
        _mm_store_si128(reinterpret_cast<__m128i*>(addr + at), a);
    };
    half(u_lo, v_lo, 0);
    half(u_hi, v_hi, 4);
    if constexpr (Depth == 2) {
        const uint16_t* vram = t.vram;
        return _mm_setr_epi16(static_cast<short>(vram[addr[0]]), static_cast<short>(vram[addr[1]]),
                              static_cast<short>(vram[addr[2]]), static_cast<short>(vram[addr[3]]),
                              static_cast<short>(vram[addr[4]]), static_cast<short>(vram[addr[5]]),
                              static_cast<short>(vram[addr[6]]), static_cast<short>(vram[addr[7]]));
    } else {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(t.vram);
        auto at = [&](int k) {
            if constexpr (Depth == 0) return static_cast<short>(clut[(bytes[addr[k]] >> shift[k]) & 15]);
            else return static_cast<short>(clut[bytes[addr[k]]]);
        };
        return _mm_setr_epi16(at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7));
    }
}

// Lanes 0..n-1 all ones.
SW_INLINE __m128i live_lanes(int32_t n) {
    return _mm_cmplt_epi16(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7), _mm_set1_epi16(static_cast<short>(n)));
}

template <int Mode>
SW_INLINE __m128i blend_ch(__m128i b, __m128i f, __m128i m31) {
    if constexpr (Mode == 0) return _mm_srli_epi16(_mm_add_epi16(b, f), 1);
    else if constexpr (Mode == 1) return _mm_min_epi16(_mm_add_epi16(b, f), m31);
    else if constexpr (Mode == 2) return _mm_subs_epu16(b, f);
    else return _mm_min_epi16(_mm_add_epi16(b, _mm_srli_epi16(f, 2)), m31);
}

// blend() on eight pixels: per 5-bit channel in 16-bit lanes; mode 0 as
// blend_k<0> does it, on all three channels at once.
template <int Mode>
SW_INLINE __m128i blend8(__m128i b, __m128i f) {
    if constexpr (Mode == 0) {
        const __m128i m15 = _mm_set1_epi16(0x7FFF);
        b = _mm_and_si128(b, m15);
        f = _mm_and_si128(f, m15);
        const __m128i half = _mm_srli_epi16(_mm_and_si128(_mm_xor_si128(b, f), _mm_set1_epi16(0x7BDE)), 1);
        return _mm_add_epi16(_mm_and_si128(b, f), half);
    }
    const __m128i m31 = _mm_set1_epi16(31);
    const __m128i r = blend_ch<Mode>(_mm_and_si128(b, m31), _mm_and_si128(f, m31), m31);
    const __m128i g =
        blend_ch<Mode>(_mm_and_si128(_mm_srli_epi16(b, 5), m31), _mm_and_si128(_mm_srli_epi16(f, 5), m31), m31);
    const __m128i bl =
        blend_ch<Mode>(_mm_and_si128(_mm_srli_epi16(b, 10), m31), _mm_and_si128(_mm_srli_epi16(f, 10), m31), m31);
    return _mm_or_si128(r, _mm_or_si128(_mm_slli_epi16(g, 5), _mm_slli_epi16(bl, 10)));
}

SW_INLINE __m128i select16(__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// put_plain on the live lanes of eight pixels at p (all eight are read and
// written; the others keep their value).
template <int Blend>
SW_INLINE void put_plain8(uint16_t* p, __m128i colour, __m128i live, const MaskBits& mb) {
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i open =
        _mm_cmpeq_epi16(_mm_and_si128(d, _mm_set1_epi16(static_cast<short>(mb.check))), _mm_setzero_si128());
    __m128i v = colour;
    if constexpr (Blend >= 0) v = blend8<Blend>(d, colour);
    v = _mm_or_si128(v, _mm_set1_epi16(static_cast<short>(mb.or_bit)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), select16(_mm_and_si128(live, open), v, d));
}

// put_texel on the live lanes whose texel is not 0; colour is the shaded
// 15-bit texel, texel the fetched one (its bit 15 is the blend bit).
template <int Blend>
SW_INLINE void put_texel8(uint16_t* p, __m128i colour, __m128i texel, __m128i live, const MaskBits& mb) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i open = _mm_cmpeq_epi16(_mm_and_si128(d, _mm_set1_epi16(static_cast<short>(mb.check))), zero);
    const __m128i opaque_texel = _mm_cmpeq_epi16(texel, zero);
    const __m128i write = _mm_andnot_si128(opaque_texel, _mm_and_si128(live, open));
    const __m128i stbit = _mm_and_si128(texel, _mm_set1_epi16(static_cast<short>(0x8000)));
    __m128i v = colour;
    if constexpr (Blend >= 0) v = select16(_mm_cmpeq_epi16(stbit, zero), colour, blend8<Blend>(d, colour));
    v = _mm_or_si128(_mm_or_si128(v, stbit), _mm_set1_epi16(static_cast<short>(mb.or_bit)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), select16(write, v, d));
}

// modulate() on eight texels with per-lane factors (0-31).
SW_INLINE __m128i modulate8(__m128i t, __m128i mr, __m128i mg, __m128i mb) {
    const __m128i m31 = _mm_set1_epi16(31);
    const __m128i r = _mm_min_epi16(_mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(t, m31), mr), 4), m31);
    const __m128i g =
        _mm_min_epi16(_mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(_mm_srli_epi16(t, 5), m31), mg), 4), m31);
    const __m128i b =
        _mm_min_epi16(_mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(_mm_srli_epi16(t, 10), m31), mb), 4), m31);
    return _mm_or_si128(r, _mm_or_si128(_mm_slli_epi16(g, 5), _mm_slli_epi16(b, 10)));
}

// modulate8 for sprites: 8-bit factors, texel x colour / 128.
SW_INLINE __m128i modulate8_sprite(__m128i t, __m128i mr, __m128i mg, __m128i mb) {
    const __m128i m31 = _mm_set1_epi16(31);
    const __m128i r = _mm_min_epi16(_mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(t, m31), mr), 7), m31);
    const __m128i g =
        _mm_min_epi16(_mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(_mm_srli_epi16(t, 5), m31), mg), 7), m31);
    const __m128i b =
        _mm_min_epi16(_mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(_mm_srli_epi16(t, 10), m31), mb), 7), m31);
    return _mm_or_si128(r, _mm_or_si128(_mm_slli_epi16(g, 5), _mm_slli_epi16(b, 10)));
}

SW_INLINE __m128i load8(const uint16_t* v) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(v)); }
#endif

// ---- Runs ------------------------------------------------------------------------
// p[0..n-1] = value, eight at a time (the compiler leaves std::fill on
// 16-bit values a one-by-one loop).
SW_INLINE void fill_run(uint16_t* p, uint16_t value, int32_t n) {
    int32_t k = 0;
#ifdef SW_SPAN_SSE2
    const __m128i v = _mm_set1_epi16(static_cast<short>(value));
    for (; k + 8 <= n; k += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + k), v);
#endif
    for (; k < n; ++k) p[k] = value;
}

// put_plain on p[0..n-1] with colours c[0..n-1].
template <int Blend>
SW_INLINE void plain_run(uint16_t* p, const uint16_t* c, int32_t n, const MaskBits& mb) {
    int32_t k = 0;
#ifdef SW_SPAN_SSE2
    const __m128i all = _mm_set1_epi16(-1);
    for (; k + 8 <= n; k += 8) put_plain8<Blend>(p + k, load8(c + k), all, mb);
#endif
    for (; k < n; ++k) put_plain_k<Blend>(p + k, c[k], mb);
}

// put_plain on p[0..n-1] with one colour.
template <int Blend>
SW_INLINE void plain_fill(uint16_t* p, uint16_t colour, int32_t n, const MaskBits& mb) {
    int32_t k = 0;
#ifdef SW_SPAN_SSE2
    const __m128i all = _mm_set1_epi16(-1), c = _mm_set1_epi16(static_cast<short>(colour));
    for (; k + 8 <= n; k += 8) put_plain8<Blend>(p + k, c, all, mb);
#endif
    for (; k < n; ++k) put_plain_k<Blend>(p + k, colour, mb);
}

// Shading of textured runs: texels unmodulated, by one fixed colour, or by
// per-pixel colours (shaded triangles).
enum TexShade { kShadeRaw, kShadeFlat, kShadePerPixel };

SW_INLINE int tex_shade_kind(bool raw, bool per_pixel) {
    return raw ? kShadeRaw : per_pixel ? kShadePerPixel : kShadeFlat;
}

template <class Fn>
SW_INLINE void with_depth(uint16_t texpage, Fn&& fn) {
    switch ((texpage >> 7) & 3) {
        case 0: fn.template operator()<0>(); break;
        case 1: fn.template operator()<1>(); break;
        default: fn.template operator()<2>(); break;
    }
}

template <class Fn>
SW_INLINE void with_shade(int kind, Fn&& fn) {
    switch (kind) {
        case kShadeRaw: fn.template operator()<kShadeRaw>(); break;
        case kShadeFlat: fn.template operator()<kShadeFlat>(); break;
        default: fn.template operator()<kShadePerPixel>(); break;
    }
}

}  // namespace swr
