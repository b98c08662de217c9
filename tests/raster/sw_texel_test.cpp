// Texel fetch, filtering, texel limits and the textured-triangle rules.
#include "sw_fixture.h"

namespace {

using namespace swr;

class SwTexel : public SwTest {};

constexpr uint16_t kPage4 = 0;  // page (0,0), 4-bit
constexpr uint16_t kPage8 = 1u << 7;  // 8-bit
constexpr uint16_t kTexelPage15 = 2u << 7;  // direct

TEST_F(SwTexel, PaletteIndexAndWrap) {
    px(1, 0) = 0x7654;
    for (int i = 0; i < 16; ++i) px((1020 + i) & 1023, 3) = static_cast<uint16_t>(0x100 + i);
    clut_load(kPage4, 1020, 3);  // texel fetches read the palette the draw loaded
    EXPECT_EQ(texel_fetch(5, 0, kPage4, 1020, 3), 0x105);  // nibble 1 of 0x7654 = 5
    EXPECT_EQ(texel_fetch(7, 0, kPage4, 1020, 3), 0x107);  // index 7 sits at column 3 (wrapped)
    EXPECT_EQ(px(3, 3), 0x107);
    px(2, 1) = 0xAB12;
    for (int i = 0; i < 256; ++i) px((512 + i) & 1023, 9) = static_cast<uint16_t>(0x2000 + i);
    clut_load(kPage8, 512, 9);
    EXPECT_EQ(texel_fetch(5, 1, kPage8, 512, 9), 0x20AB);
    EXPECT_EQ(texel_fetch(4, 1, kPage8, 512, 9), 0x2012);
    px(64 * 3 + 9, 256 + 4) = 0x4321;
    EXPECT_EQ(texel_fetch(9, 4, static_cast<uint16_t>(kTexelPage15 | 3 | 16), 0, 0), 0x4321);
}

TEST_F(SwTexel, TextureWindowRedirectsCoordinates) {
    for (int u = 0; u < 32; ++u) px(u, 0) = static_cast<uint16_t>(0x100 + u);
    sw_set_texture_window(1u | (1u << 10));  // mask x 1 (8 texels), offset x 1
    EXPECT_EQ(texel_fetch(3, 0, kTexelPage15, 0, 0), 0x100 + 11);
    EXPECT_EQ(texel_fetch(17, 0, kTexelPage15, 0, 0), 0x100 + 25);
}

TEST_F(SwTexel, BilinearUsesOnlyOpaqueNeighbours) {
    px(10, 0) = 31;  // base texel red 31
    px(11, 0) = 0;  // transparent right neighbour
    px(10, 1) = 0;
    px(11, 1) = 0;
    // Centred between 10 and 11: the transparent ones drop out.
    EXPECT_EQ(texel_fetch_bilinear(10.75f, 0.5f, kTexelPage15, 0, 0), 31);
    px(11, 0) = 1;
    // Weight 64/256 on the right neighbour: (192 * 31 + 64 * 1) / 256 on red.
    const uint16_t t = texel_fetch_bilinear(10.75f, 0.5f, kTexelPage15, 0, 0);
    EXPECT_EQ(t & 31, (192 * 128 * 31 + 64 * 128 * 1) / (192 * 128 + 64 * 128));
    px(10, 0) = 0;
    EXPECT_EQ(texel_fetch_bilinear(10.75f, 0.5f, kTexelPage15, 0, 0), 0);
}

TEST_F(SwTexel, FilteredTriangleLimits) {
    sw_set_texture_filter(1);
    sw_draw_textured_triangle(0, 0, 0, 0, 16, 0, 16, 0, 0, 16, 0, 16, 0, 0, kTexelPage15);
    EXPECT_EQ(g_sw.uv_lim[0], 0);
    EXPECT_EQ(g_sw.uv_lim[2], 15);
    sw_draw_textured_triangle(0, 0, 16, 0, 16, 0, 0, 0, 0, 16, 16, 16, 0, 0, kTexelPage15);
    EXPECT_EQ(g_sw.uv_lim[0], 1);
    EXPECT_EQ(g_sw.uv_lim[2], 16);
    sw_draw_textured_triangle(0, 0, 250, 0, 16, 0, 260, 0, 0, 16, 250, 0, 0, 0, kTexelPage15);
    EXPECT_EQ(g_sw.uv_lim[0], 0);
    EXPECT_EQ(g_sw.uv_lim[2], 255);
}

TEST_F(SwTexel, TransparentAndSemiTransparentTexels) {
    px(0, 100) = 0;  // transparent texel
    px(1, 100) = 0x8000;  // black with bit 15: drawn
    // Texture at page (0, 0): u selects column, v = 100 selects row 100.
    sw_set_semi_transparency(1, 1);
    sw_set_mask_bits(1, 0);
    sw_set_color_modulation(128, 128, 128, 0);
    px(0, 0) = 0x0421;
    px(1, 0) = 0x0421;
    sw_draw_textured_triangle(0, 0, 0, 100, 1, 0, 0, 100, 0, 1, 0, 100, 0, 0, kTexelPage15);  // pixel (0,0) samples u 0
    EXPECT_EQ(px(0, 0), 0x0421);  // unchanged despite semi and mask set
    sw_draw_textured_triangle(1, 0, 1, 100, 2, 0, 1, 100, 1, 1, 1, 100, 0, 0, kTexelPage15);
    EXPECT_EQ(px(1, 0), 0x8421);  // blended (add 0) and bit 15 kept
}

TEST_F(SwTexel, ModulationNeutralAndRaw) {
    for (int u = 0; u < 8; ++u) px(u, 200) = static_cast<uint16_t>(10 | (20 << 5) | (30 << 10));
    sw_set_color_modulation(255, 128, 64, 0);
    sw_draw_textured_triangle(0, 0, 0, 200, 8, 0, 8, 200, 0, 8, 0, 200, 0, 0, kTexelPage15);
    EXPECT_EQ(px(0, 0), (19) | (20 << 5) | (15 << 10));
    sw_set_color_modulation(255, 128, 64, 1);
    sw_draw_textured_triangle(0, 0, 0, 200, 8, 0, 8, 200, 0, 8, 0, 200, 0, 0, kTexelPage15);
    EXPECT_EQ(px(0, 0), 10 | (20 << 5) | (30 << 10));
}

TEST_F(SwTexel, PerspectiveWithUnitWeightsEqualsAffine) {
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) px(x, 256 + y) = static_cast<uint16_t>(1 + x + 64 * y);
    const uint16_t page = static_cast<uint16_t>(kTexelPage15 | 16);
    sw_draw_textured_triangle(100, 0, 0, 0, 160, 10, 63, 5, 110, 60, 7, 63, 0, 0, page);
    std::vector<uint16_t> affine(vram.begin(), vram.begin() + 1024 * 64);
    std::fill(vram.begin(), vram.begin() + 1024 * 64, 0);
    sw_set_perspective_triangle(1, 1.0f, 1.0f, 1.0f);
    sw_draw_textured_triangle(100, 0, 0, 0, 160, 10, 63, 5, 110, 60, 7, 63, 0, 0, page);
    EXPECT_TRUE(std::equal(affine.begin(), affine.end(), vram.begin()));
}

TEST_F(SwTexel, CollinearTexturedTriangleClearsThePendingArm) {
    sw_renderer_set_scale(2);
    px(0, 300) = 0x1F;
    sw_set_precise_triangle(1, 0, 0, 0, 0, 0, 0);
    const uint16_t page = static_cast<uint16_t>(kTexelPage15 | 16);  // rows 256 onwards: v 44 is row 300
    sw_draw_textured_triangle(0, 0, 0, 44, 5, 5, 0, 44, 10, 10, 0, 44, 0, 0, page);
    EXPECT_EQ(g_sw.precise_valid, 0);
    sw_draw_textured_triangle(0, 0, 0, 44, 4, 0, 0, 44, 0, 4, 0, 44, 0, 0, page);
    EXPECT_EQ(px(0, 0), 0x1F);
    EXPECT_EQ(g_sw.hr[0], 0x1F);  // drawn from integer positions, not the stale arm
}

}  // namespace

namespace {
using namespace swr;

// Perspective weights are any positive floats, so a filtered draw can sample
// at coordinates that are huge, infinite or NaN: the fetch must stay defined.
TEST_F(SwTexel, BilinearAtNonFiniteAndHugeCoordinates) {
    for (int x = 0; x < 1024; ++x) px(x, 0) = px(x, 255) = px(x, 1) = 0x1234;
    for (float u : {INFINITY, -INFINITY, NAN, 3.0e9f, -3.0e9f, 1.0e38f}) {
        for (float v : {0.5f, INFINITY, NAN}) {
            const uint16_t t = texel_fetch_bilinear(u, v, 2u << 7, 0, 0);
            EXPECT_EQ(t & 0x7FFF, 0x1234) << u << " " << v;
        }
    }
    // The same through a filtered perspective triangle with extreme weights.
    sw_set_texture_filter(1);
    sw_set_perspective_triangle(1, 3.0e38f, 1.0e-38f, 1.0f);
    sw_draw_textured_triangle(0, 10, 255, 0, 40, 10, 0, 1, 0, 50, 255, 0, 0, 0, 2u << 7);
    sw_set_perspective_triangle(1, 3.0e38f, 3.0e38f, 1.0e-30f);
    sw_draw_shaded_textured_triangle(0, 10, 255, 255, 0x808080, 40, 10, 255, 0, 0x808080, 0, 50, 0, 255, 0x808080, 0, 0,
                                     2u << 7, 0);
}
}  // namespace

namespace {
// Texel limits of a filtered triangle at the largest positions a capture can
// carry: the 32-bit area and gradient arithmetic wraps instead of overflowing.
TEST_F(SwTexel, FilteredLimitsAtExtremePositionsStayDefined) {
    sw_set_texture_filter(1);
    // (65537 x 32768) wraps to about -2^31; taking 65536 more leaves the range.
    sw_draw_textured_triangle(0, 0, 0, 0, 65537, 65536, 7, 1, 1, 32768, 3, 2, 0, 0, 2u << 7);
    EXPECT_EQ(swr::g_sw.uv_lim[0], 0);
    EXPECT_EQ(swr::g_sw.uv_lim[2], 7);  // both u gradients nonzero: no adjustment
    EXPECT_EQ(swr::g_sw.uv_lim[1], 0);
    EXPECT_EQ(swr::g_sw.uv_lim[3], 2);
    // Positions no GPU can send (the draw itself draws nothing) still get limits.
    sw_draw_textured_triangle(0x7FFFFFF0, 0, 0, 0, -0x7FFFFFF0, 5, 9, 0, 0, -0x7FFFFFF0, 0, 4, 0, 0, 2u << 7);
    EXPECT_EQ(swr::g_sw.uv_lim[0], 0);
}
}  // namespace
