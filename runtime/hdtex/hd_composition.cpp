// Composing a draw from several replacement pieces.
#include "hd_composition.h"

#include <algorithm>
#include <cmath>

namespace {

// Binds before the side limit for large squares: 4096 by 4096 RGBA is exactly this size, while
// 8192 by 8192 would be four times as much.
constexpr uint64_t kMaxBytes = 67108864;

uint16_t title_colour(const HdTextureDrawQuery& q, const uint16_t* palette, int u, int v) {
    // Texels held by one 16-bit word: 4, 2 or 1 for modes 0, 1 and 2. In mode 0, u = 6 reads word
    // 1 and shifts by 8 for its third nibble.
    const int k = 4 >> q.colour_mode;
    const uint16_t w = q.vram[size_t(q.page_y + v) * 1024 + q.page_x + u / k];
    if (q.colour_mode == 2) return w;
    const int index = q.colour_mode == 0 ? (w >> ((u % 4) * 4)) & 15 : (w >> ((u % 2) * 8)) & 255;
    return palette[index];
}

// 0 transparent, 128 half, 255 opaque.
uint8_t pixel_class(const uint8_t* p, bool semi) {
    // Without semitransparency alpha is a plain cut at 128. With it, black with alpha 0 and black
    // with alpha 243 or more are both transparent, other pixels below alpha 243 are half, and the
    // rest are opaque.
    if (!semi) return p[3] >= 128 ? 255 : 0;
    const bool black = p[0] == 0 && p[1] == 0 && p[2] == 0;
    if (black && p[3] == 0) return 0;
    if (p[3] < 243) return 128;
    return black ? 0 : 255;
}

// Coordinates outside the image are clamped to its edge, which lets the linear filter ask for
// neighbours past the border.
const uint8_t* at(const HdTexturePixels& img, double sx, double sy) {
    const int64_t x = std::clamp<int64_t>(int64_t(std::floor(sx)), 0, int64_t(img.width) - 1);
    const int64_t y = std::clamp<int64_t>(int64_t(std::floor(sy)), 0, int64_t(img.height) - 1);
    return img.pixels + size_t(y) * img.stride + size_t(x) * 4;
}

}  // namespace

// Fills the box with the title's texels, then paints the pieces in array order, so a later piece
// wins where two overlap. The output is touched only after the VRAM and size checks have passed.
bool hd_compose(const HdTextureDrawQuery& q, const YamlTextureMatch* pieces, const HdTexturePixels* decoded,
                size_t count, bool linear_filter, HdComposition* out) {
    const int k = 4 >> q.colour_mode;
    if (q.page_x + q.max_u / k > 1023 || q.page_y + q.max_v > 511) return false;
    // Starting at 1 keeps the image at least as fine as the title's texels, and the sharpest piece
    // sets each axis. A 512-wide image spanning 128 texels gives 4, so a 64-texel box becomes 256
    // pixels wide.
    double scale_x = 1, scale_y = 1;
    for (size_t i = 0; i < count; ++i)
        if (decoded[i].pixels && pieces[i].span_u && pieces[i].span_v) {
            scale_x = std::max(scale_x, double(decoded[i].width) / pieces[i].span_u);
            scale_y = std::max(scale_y, double(decoded[i].height) / pieces[i].span_v);
        }
    const int w_t = q.max_u - q.min_u + 1, h_t = q.max_v - q.min_v + 1;
    const uint64_t W = uint64_t(std::ceil(scale_x * w_t)), H = uint64_t(std::ceil(scale_y * h_t));
    if (W > 8192 || H > 8192 || W * H * 4 > kMaxBytes) return false;
    // The palette is fetched once for the whole box. Its column wraps at 1024 within the same VRAM
    // row.
    uint16_t palette[256] = {};
    if (q.colour_mode != 2)
        for (int i = 0; i < (q.colour_mode == 0 ? 16 : 256); ++i)
            palette[i] = q.vram[size_t(q.clut_y) * 1024 + (q.clut_x + i) % 1024];
    out->width = uint32_t(W);
    out->height = uint32_t(H);
    out->pixels.assign(size_t(W * H * 4), 0);
    // Scales 5 bits to 8 with rounding: 0 gives 0, 16 gives 132 and 31 gives 255.
    auto c8 = [](uint32_t c5) { return uint8_t((c5 * 255 + 15) / 31); };
    for (uint64_t r = 0; r < H; ++r)
        for (uint64_t c = 0; c < W; ++c) {
            // Sampled at pixel centres, so u stays within the box. With 2 texels over 8 pixels,
            // pixel 3 falls at 0.875 in the first texel and pixel 4 at 1.125 in the second.
            const int u = q.min_u + int(std::floor((c + 0.5) * w_t / double(W)));
            const int v = q.min_v + int(std::floor((r + 0.5) * h_t / double(H)));
            const uint16_t col = title_colour(q, palette, u, v);
            uint8_t* o = &out->pixels[size_t(r * W + c) * 4];
            o[0] = c8(col & 31);
            o[1] = c8((col >> 5) & 31);
            o[2] = c8((col >> 10) & 31);
            o[3] = col == 0 ? 0 : (col & 0x8000) ? 128 : 255;
        }
    for (size_t i = 0; i < count; ++i) {
        const HdTexturePixels& img = decoded[i];
        const YamlTextureMatch& p = pieces[i];
        if (!img.pixels || !p.span_u || !p.span_v) continue;
        const bool semi = p.key.semitransparent != 0;
        // Turns a texel span into output pixels, rounded outwards and clamped to the image. From
        // 10, length 4, in a box starting at 8 with 64 pixels for 16 texels, gives 8 to 24.
        auto range = [](int64_t from, int64_t len, int lo, uint64_t n, int t, int64_t* a, int64_t* b) {
            *a = std::clamp<int64_t>(int64_t(std::floor(double(from - lo) * n / t)), 0, int64_t(n));
            *b = std::clamp<int64_t>(int64_t(std::ceil(double(from + len - lo) * n / t)), 0, int64_t(n));
        };
        int64_t x0, x1, y0, y1;
        range(p.cover_x, p.cover_w, q.min_u, W, w_t, &x0, &x1);
        range(p.cover_y, p.cover_h, q.min_v, H, h_t, &y0, &y1);
        for (int64_t r = y0; r < y1; ++r)
            for (int64_t c = x0; c < x1; ++c) {
                const double u = q.min_u + (c + 0.5) * w_t / double(W), v = q.min_v + (r + 0.5) * h_t / double(H);
                // The range was rounded outwards, so pixels whose centre lies outside the covered
                // part are dropped here.
                if (u < p.cover_x || u >= p.cover_x + p.cover_w || v < p.cover_y || v >= p.cover_y + p.cover_h)
                    continue;
                // Position comes from the origin and span of the whole image; the cover only
                // limits where it is painted.
                const double sx = (u - p.origin_u) * img.width / p.span_u,
                             sy = (v - p.origin_v) * img.height / p.span_v;
                const uint8_t* nearest = at(img, sx, sy);
                const uint8_t cls = pixel_class(nearest, semi);
                uint8_t* o = &out->pixels[size_t(r * int64_t(W) + c) * 4];
                // A transparent replacement pixel also erases the title's texel underneath.
                if (cls == 0) {
                    std::fill(o, o + 4, uint8_t(0));
                    continue;
                }
                // Alpha is the class of the nearest pixel and is not blended, so filtering cannot
                // create in-between alpha values.
                o[3] = cls;
                double sum[3] = {}, weight = 0;
                if (linear_filter) {
                    const double fx = sx - 0.5, fy = sy - 0.5;
                    const double bx = std::floor(fx), by = std::floor(fy);
                    for (int dy = 0; dy < 2; ++dy)
                        for (int dx = 0; dx < 2; ++dx) {
                            const uint8_t* s = at(img, bx + dx + 0.5, by + dy + 0.5);
                            // Neighbours of another class are left out and the sum is divided by
                            // the weight that remains, so the colour of transparent pixels does
                            // not bleed into edges.
                            if (pixel_class(s, semi) != cls) continue;
                            const double wgt = (dx ? fx - bx : 1 - (fx - bx)) * (dy ? fy - by : 1 - (fy - by));
                            for (int ch = 0; ch < 3; ++ch) sum[ch] += s[ch] * wgt;
                            weight += wgt;
                        }
                }
                for (int ch = 0; ch < 3; ++ch)
                    o[ch] = weight > 0 ? uint8_t(std::clamp(sum[ch] / weight + 0.5, 0.0, 255.0)) : nearest[ch];
            }
    }
    return true;
}
