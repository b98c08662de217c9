// Native-wide surfaces and display output (VRAM, scaled and wide surfaces to
// 0xFFRRGGBB pixels).
#include <cstdlib>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "gr_backend.h"
#include "psx_ws_hooks.h"
#include "sw_internal.h"
#include "sw_renderer.h"

namespace swr {

// The stretch applies only while a wide target is selected, the hook reports a backdrop primitive,
// and a positive width remains between the two margins. backdrop_stretch_x repeats none of these
// tests, so they belong before it.
bool backdrop_stretch_applies() {
    if (!g_ws_bd_stretch_on || !g_sw.wide_cur || g_sw.wide_w <= 0) return false;
    return g_psx_ws_draw.prim_in_backdrop() != 0 && g_sw.wide_w - 2 * g_sw.wide_off > 0;
}

// Scales x about the centre of the area between the margins, so that centre stays fixed. With base
// 0, wide_w 426 and wide_off 53, n is 320 and c is 160; a factor of 1.25 would move x 0 to -40 and
// x 320 to 360.
int32_t backdrop_stretch_x(int32_t x) {
    const int32_t n = g_sw.wide_w - 2 * g_sw.wide_off;
    const float k = ws_bd_stretch_factor(g_sw.wide_w, n);
    const float c = float(g_sw.wide_cur_base) + float(n) * 0.5f;
    const float v = (float(x) - c) * k + c;
    // The cast truncates toward zero, so the half takes the sign of v: 40.6 gives 41 and -40.6
    // gives -41.
    return int32_t(v < 0.0f ? v - 0.5f : v + 0.5f);
}
namespace {

// Lookup only: null means no surface exists for this exact base. The readers below use it so that
// asking for an absent surface allocates nothing.
uint16_t* wide_find(int32_t base) {
    for (int i = 0; i < 4; ++i)
        if (g_sw.wide_surf[i] && g_sw.wide_base[i] == base) return g_sw.wide_surf[i];
    return nullptr;
}

// There are four slots and none is evicted here, so a fifth distinct base gets null, as do a
// failed allocation and an out-of-range base. Callers have to handle null.
uint16_t* wide_find_or_make(int32_t base) {
    if (g_sw.wide_w <= 0 || base < -65536 || base > 65536) return nullptr;
    if (uint16_t* p = wide_find(base)) return p;
    for (int i = 0; i < 4; ++i) {
        if (g_sw.wide_surf[i]) continue;
        // Counts 16-bit pixels with both dimensions scaled: wide_w 426 at scale 2 gives 852 x 1024
        // = 872448. calloc makes a new surface all zero, which sw_wide_feedback_rect treats as
        // transparent.
        const size_t n = static_cast<size_t>(g_sw.wide_w) * g_sw.scale * 512 * g_sw.scale;
        uint16_t* p = static_cast<uint16_t*>(std::calloc(n, sizeof(uint16_t)));
        if (!p) return nullptr;
        g_sw.wide_surf[i] = p;
        g_sw.wide_base[i] = base;
        return p;
    }
    return nullptr;
}

// 5-bit channel to 8 bits.
inline uint32_t x8(uint32_t c) { return (c << 3) | (c >> 2); }
// Red sits in the low five bits and ends up in bits 16 to 23, so 0x001F becomes 0xFFFF0000. Bit 15
// is dropped and alpha is always full.
inline uint32_t to_argb(uint16_t p) {
    return 0xFF000000u | (x8(p & 31) << 16) | (x8((p >> 5) & 31) << 8) | x8((p >> 10) & 31);
}

#if defined(__SSE2__) || defined(_M_X64)
// Eight pixels: four 32-bit lanes at a time.
inline __m128i argb4(__m128i p) {
    const __m128i m5 = _mm_set1_epi32(31);
    __m128i r = _mm_and_si128(p, m5);
    __m128i g = _mm_and_si128(_mm_srli_epi32(p, 5), m5);
    __m128i b = _mm_and_si128(_mm_srli_epi32(p, 10), m5);
    // Same widening as x8, lane by lane. It must keep matching to_argb, because convert_row can
    // use both within one row.
    r = _mm_or_si128(_mm_slli_epi32(r, 3), _mm_srli_epi32(r, 2));
    g = _mm_or_si128(_mm_slli_epi32(g, 3), _mm_srli_epi32(g, 2));
    b = _mm_or_si128(_mm_slli_epi32(b, 3), _mm_srli_epi32(b, 2));
    return _mm_or_si128(_mm_or_si128(_mm_set1_epi32(static_cast<int>(0xFF000000u)), _mm_slli_epi32(r, 16)),
                        _mm_or_si128(_mm_slli_epi32(g, 8), b));
}
#endif

void convert_row(uint32_t* out, const uint16_t* src, int32_t n) {
    int32_t i = 0;
#if defined(__SSE2__) || defined(_M_X64)
    const __m128i zero = _mm_setzero_si128();
    // Loads and stores are unaligned because a row may start at any column. Interleaving with zero
    // widens eight pixels into two groups of four; for n = 20 this loop converts 16 and the scalar
    // loop the last 4.
    for (; i + 8 <= n; i += 8) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), argb4(_mm_unpacklo_epi16(p, zero)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4), argb4(_mm_unpackhi_epi16(p, zero)));
    }
#endif
    for (; i < n; ++i) out[i] = to_argb(src[i]);
}

// The pitch is in bytes, not pixels, hence the step through a byte pointer. Widening k first keeps
// the product out of 32-bit arithmetic.
inline uint32_t* out_row(uint32_t* out, int pitch, int32_t k) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + static_cast<ptrdiff_t>(k) * pitch);
}

}  // namespace
}  // namespace swr

using namespace swr;

// The widescreen engine asks for a few thousand columns at most; larger values
// (only a damaged capture could bring them) turn the wide surface off, and
// margins and view offsets are kept within a range whose scaled sums fit.
constexpr int kMaxWideWidth = 16384;
constexpr int kMaxWideOffset = 65536;

void sw_wide_configure(int wide_w, int margin) {
    margin = std::clamp(margin, -kMaxWideOffset, kMaxWideOffset);
    if (wide_w <= 0 || wide_w > kMaxWideWidth) {
        wide_free_all();
        g_sw.wide_w = 0;
        g_sw.wide_off = 0;
        return;
    }
    // Row stride and allocation size both depend on wide_w, so old surfaces cannot survive a new
    // width. A change of margin alone keeps them and their pixels.
    if (wide_w != g_sw.wide_w) {
        wide_free_all();
        g_sw.wide_w = wide_w;
    }
    g_sw.wide_off = margin;
}

void sw_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
    // Zeroing the values here lets sw_wide_feedback_rect use the shift and pads without testing
    // view_enabled.
    if (!enabled) shift = pad_left = pad_right = 0;
    shift = std::clamp(shift, -kMaxWideOffset, kMaxWideOffset);
    pad_left = std::clamp(pad_left, -kMaxWideOffset, kMaxWideOffset);
    pad_right = std::clamp(pad_right, -kMaxWideOffset, kMaxWideOffset);
    g_sw.view_enabled = enabled;
    g_sw.view_shift = shift;
    g_sw.view_pad_left = pad_left;
    g_sw.view_pad_right = pad_right;
}

// On failure the current target becomes null while the base is still recorded, so wide_cur is the
// field to test before drawing. The surface stays owned by g_sw.
uint16_t* sw_wide_set_target(int base) {
    g_sw.wide_cur = wide_find_or_make(base);
    g_sw.wide_cur_base = base;
    return g_sw.wide_cur;
}

// Only deselects the target; the surface and its pixels remain and can be selected again by base.
void sw_wide_disable_target() { g_sw.wide_cur = nullptr; }

void sw_wide_clear(int base, int y, int h, uint16_t colour) {
    uint16_t* p = wide_find_or_make(base);
    if (!p) return;
    const int32_t s = g_sw.scale, W = g_sw.wide_w * s;
    // y and h are unscaled lines, clipped to the surface in 64 bits. At scale 2, y = -4 and h = 10
    // clear rows 0 to 11.
    const int64_t r0 = std::max<int64_t>(static_cast<int64_t>(y) * s, 0);
    const int64_t r1 = std::min<int64_t>((static_cast<int64_t>(y) + h) * s, 512 * s);
    for (int64_t r = r0; r < r1; ++r) std::fill(p + r * W, p + (r + 1) * W, colour);
}

void sw_wide_clear_margins(int base, int y, int h, uint16_t colour, int sides) {
    uint16_t* p = wide_find_or_make(base);
    if (!p) return;
    const int32_t s = g_sw.scale, m = s * g_sw.wide_off, W = s * g_sw.wide_w;
    // The bands must be non-empty and leave a middle between them. With margin 53, width 426 and
    // scale 2, bit 0 of sides fills columns 0 to 105 and bit 1 fills 746 to 851.
    if (!(m > 0 && 2 * m < W)) return;
    const int64_t r0 = std::max<int64_t>(static_cast<int64_t>(y) * s, 0);
    const int64_t r1 = std::min<int64_t>((static_cast<int64_t>(y) + h) * s, 512 * s);
    for (int64_t r = r0; r < r1; ++r) {
        uint16_t* row = p + r * W;
        if (sides & 1) std::fill(row, row + m, colour);
        if (sides & 2) std::fill(row + W - m, row + W, colour);
    }
}

void sw_wide_feedback_rect(int src_base, int src_x, int src_y, int dst_x, int dst_y, int w, int h, int r, int g, int b,
                           int raw, int semi_mode) {
    if (g_sw.wide_w < 1) return;
    uint16_t* src = wide_find(src_base);
    // Source and target must be different surfaces, so the loop never reads back pixels it has
    // just written.
    if (!src || !g_sw.wide_cur || src == g_sw.wide_cur || w <= 0 || h <= 0) return;
    const int32_t s = g_sw.scale, W = g_sw.wide_w * s, H = 512 * s;
    const bool semi = semi_mode >= 0;
    const int mr = r >> 3, mg = g >> 3, mb = b >> 3;
    // The bottom bound is inclusive and covers every scaled row of the last line: clip_y2 = 239 at
    // scale 2 gives 479.
    const int32_t clip_top = s * g_sw.clip_y1, clip_bot = s * (g_sw.clip_y2 + 1) - 1;
    const int32_t col_lo = s * g_sw.view_pad_left, col_hi = s * (g_sw.wide_w - g_sw.view_pad_right);  // exclusive
    // Turns a framebuffer x into a surface column. With src_x 330, src_base 320, wide_off 53, no
    // shift and scale 2, the column is 2 * 63 = 126.
    const int64_t sc0 = s * (static_cast<int64_t>(src_x) + g_sw.wide_off + g_sw.view_shift - src_base);
    const int64_t dc0 = s * (static_cast<int64_t>(dst_x) + g_sw.wide_off + g_sw.view_shift - g_sw.wide_cur_base);
    const bool check = g_sw.mask_check_bit != 0;
    const int64_t rows = static_cast<int64_t>(h) * s, cols = static_cast<int64_t>(w) * s;
    for (int64_t jr = 0; jr < rows; ++jr) {
        const int64_t j = static_cast<int64_t>(dst_y) * s + jr;
        const int64_t i = static_cast<int64_t>(src_y) * s + jr;
        if (i < 0 || i >= H) continue;
        if (j < 0 || j >= H || j < clip_top || j > clip_bot) continue;
        const uint16_t* srow = src + i * W;
        uint16_t* drow = g_sw.wide_cur + j * W;
        for (int64_t k = 0; k < cols; ++k) {
            const int64_t sc = sc0 + k, dc = dc0 + k;
            if (sc < 0 || sc >= W) continue;
            const uint16_t sv = srow[sc];
            // Only a fully zero pixel is transparent; 0x8000, black with bit 15 set, is still
            // drawn.
            if (sv == 0) continue;
            if (dc < 0 || dc >= W || dc < col_lo || dc >= col_hi) continue;
            uint16_t& d = drow[dc];
            if (check && (d & 0x8000)) continue;
            uint16_t colour = raw ? static_cast<uint16_t>(sv & 0x7FFF) : modulate(sv, mr, mg, mb);
            // A negative mode, or one above 3, writes the colour unblended.
            if (semi && semi_mode <= 3) colour = blend(d, colour, semi_mode);
            // Bit 15 is set on every pixel written, so with mask checking on a later copy leaves
            // these pixels alone, and a black result stays non-zero if this surface later serves
            // as a source.
            d = static_cast<uint16_t>(0x8000 | colour);
        }
    }
}

int sw_render_wide_display(uint32_t* out, int pitch, int base, int y, int h) {
    uint16_t* p = wide_find(base);
    const int32_t s = g_sw.scale;
    if (!p || g_sw.wide_w <= 0 || !out || h <= 0) return 0;
    const int32_t W = g_sw.wide_w * s, H = 512 * s;
    // The pixel count must fit the result.
    if (static_cast<int64_t>(W) * h * s > INT32_MAX) return 0;
    for (int32_t k = 0; k < h * s; ++k) {
        // Rows are clamped, not wrapped: at scale 1, y = 510 and h = 4 show rows 510, 511, 511,
        // 511.
        const int32_t r = static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(y) * s + k, 0, H - 1));
        convert_row(out_row(out, pitch, k), p + static_cast<size_t>(r) * W, W);
    }
    return W * h * s;
}

int sw_wide_dump_full(uint32_t* out, int capacity, int* w, int* h, int base) {
    uint16_t* p = wide_find(base);
    if (!p || g_sw.wide_w <= 0) return 0;
    const int32_t s = g_sw.scale, W = g_sw.wide_w * s, H = 512 * s;
    // Capacity counts pixels, not bytes. The output is packed without a pitch, so one conversion
    // covers the whole surface; w and h are written only on success.
    if (!out || static_cast<int64_t>(capacity) < static_cast<int64_t>(W) * H) return 0;
    convert_row(out, p, W * H);
    if (w) *w = W;
    if (h) *h = H;
    return W * H;
}

int sw_render_display(uint32_t* out, int pitch, int x, int y, int w, int h) {
    if (w <= 0 || h <= 0 || !out || !g_sw.vram) return 0;
    if (static_cast<int64_t>(w) * h > INT32_MAX) return 0;  // the pixel count must fit the result
    const int32_t x0 = x & 1023;
    x = x0;
    y &= 511;  // positions wrap: reduced first so the sums cannot overflow
    for (int32_t k = 0; k < h; ++k) {
        const uint16_t* row = g_sw.vram + (static_cast<size_t>((y + k) & 511) << 10);
        uint32_t* o = out_row(out, pitch, k);
        // The fast path needs the span to stay within a row. Otherwise each column wraps: x = 1000
        // with w = 320 reads 1000 to 1023, then 0 to 295.
        if (static_cast<int64_t>(x0) + w <= 1024) {
            convert_row(o, row + x0, w);
        } else {
            for (int32_t j = 0; j < w; ++j) o[j] = to_argb(row[(x + j) & 1023]);
        }
    }
    return w * h;
}

int sw_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h) {
    const int32_t s = g_sw.scale;
    // Without a scaled copy the output is w by h, not multiplied by the scale, and the returned
    // count reflects that.
    if (!g_sw.hr || s <= 1) return sw_render_display(out, pitch, x, y, w, h);
    if (w <= 0 || h <= 0 || !out) return 0;
    if (static_cast<int64_t>(w) * s * h * s > INT32_MAX) return 0;  // the pixel count must fit the result
    // Positions taken modulo the VRAM size first: the same pixels, no overflow.
    const int32_t sx0 = (x & 1023) * s;
    for (int32_t k = 0; k < h * s; ++k) {
        const int32_t r = ((y & 511) * s + k) % g_sw.hr_h;
        const uint16_t* row = g_sw.hr + static_cast<size_t>(r) * g_sw.hr_w;
        uint32_t* o = out_row(out, pitch, k);
        if (sx0 + w * s <= g_sw.hr_w) {
            convert_row(o, row + sx0, w * s);
        } else {
            for (int32_t j = 0; j < w * s; ++j) o[j] = to_argb(row[(sx0 + j) % g_sw.hr_w]);
        }
    }
    return w * s * h * s;
}

int sw_wide_width() { return g_sw.wide_w; }

void sw_wide_emit_tile(int display_y, int x, int y, int u, int v, uint16_t clut_x, uint16_t clut_y, uint16_t texpage,
                       uint32_t colour, int semi, int semi_mode, int raw) {
    if (!g_sw.wide_cur) return;
    // Keeps the top five bits of each 8-bit channel, red lowest, so 0x808080 gives 16 for all
    // three. These draw settings live in g_sw and remain set after the call.
    g_sw.mod_r = (colour >> 3) & 31;
    g_sw.mod_g = (colour >> 11) & 31;
    g_sw.mod_b = (colour >> 19) & 31;
    g_sw.raw_texture = raw != 0;
    g_sw.semi_trans_enabled = semi != 0;
    g_sw.semi_trans_mode = semi_mode & 3;
    const int32_t s = g_sw.scale;
    SwSurface t = surface_wide();
    // Replaces the clip in a local copy of the surface, so the tile may cover the margins too.
    // Vertically it is limited to 240 lines from display_y, which at scale 2 and display_y 0 means
    // rows 0 to 479.
    t.clip_left = 0;
    t.clip_right = t.width - 1;
    t.clip_top = s * display_y;
    t.clip_bottom = s * (display_y + 240) - 1;
    raster_textured_rect(t, wide_x(x, s), y * s, 16 * s, 16 * s, u, v, clut_x, clut_y, texpage);
}
