// Rasteriser state, setters and the pixel write rule.
#include "sw_fixture.h"

namespace {

using namespace swr;

// Checks what the setters keep in g_sw and how that state decides each pixel written. Some tests
// read the fields straight back after a call; others draw over a prepared pixel and compare it
// with a value worked out by hand or by a plain formula. Perspective and precise arms apply to one
// triangle, so the tests look at them between calls. The last tests follow the same writes onto
// the scaled and wide surfaces and into the dirty-row mask.
class SwState : public SwTest {};

TEST_F(SwState, ScaleIsClampedAndMakesTheScaledSurface) {
    sw_renderer_set_scale(0);
    EXPECT_EQ(sw_renderer_scale(), 1);
    EXPECT_EQ(g_sw.hr, nullptr);
    sw_renderer_set_scale(-3);
    EXPECT_EQ(sw_renderer_scale(), 1);
    // 7 is cut to the highest scale, 4, giving 4 x 1024 by 4 x 512. At scale 1 there is no scaled
    // surface and hr is null.
    sw_renderer_set_scale(7);
    EXPECT_EQ(sw_renderer_scale(), 4);
    ASSERT_NE(g_sw.hr, nullptr);
    EXPECT_EQ(g_sw.hr_w, 4096);
    EXPECT_EQ(g_sw.hr_h, 2048);
    sw_renderer_set_scale(1);
    EXPECT_EQ(g_sw.hr, nullptr);
    EXPECT_EQ(g_sw.hr_w, 1024);
}

TEST_F(SwState, DrawAreaIsClampedAndAnInvertedRangeDrawsNothing) {
    // Each edge is clamped by itself and the pair is not swapped: top 600 becomes 511 and bottom
    // -1 becomes 0, so no row lies between them.
    sw_set_draw_area(-5, 600, 2000, -1);
    int a, b, c, d;
    sw_get_draw_area(&a, &b, &c, &d);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 511);
    EXPECT_EQ(c, 1023);
    EXPECT_EQ(d, 0);
    sw_draw_flat_triangle(0, 0, 100, 0, 0, 100, 0x1F);
    sw_draw_flat_rect(0, 0, 50, 50, 0x1F);
    for (uint16_t p : vram) ASSERT_EQ(p, 0);
}

TEST_F(SwState, ModulationAndTextureWindowSetters) {
    // Bytes are cut to five bits: 128 gives 16, 255 gives 31 and 8 gives 1.
    sw_set_color_modulation(128, 128, 128, 0);
    EXPECT_EQ(g_sw.mod_r, 16);
    EXPECT_EQ(g_sw.mod_g, 16);
    EXPECT_EQ(g_sw.mod_b, 16);
    sw_set_color_modulation(255, 8, 0, 1);
    EXPECT_EQ(g_sw.mod_r, 31);
    EXPECT_EQ(g_sw.mod_g, 1);
    EXPECT_EQ(g_sw.mod_b, 0);
    EXPECT_EQ(g_sw.raw_texture, 1);
    // Four five-bit fields, lowest first: mask x, mask y, offset x, offset y.
    sw_set_texture_window(1u | (2u << 5) | (3u << 10) | (4u << 15));
    EXPECT_EQ(g_sw.tw_mask_x, 1);
    EXPECT_EQ(g_sw.tw_mask_y, 2);
    EXPECT_EQ(g_sw.tw_off_x, 3);
    EXPECT_EQ(g_sw.tw_off_y, 4);
    // The enable value is stored as given, but the mode wraps to 0 to 3, so 6 becomes 2.
    sw_set_semi_transparency(5, 6);
    EXPECT_EQ(g_sw.semi_trans_enabled, 5);
    EXPECT_EQ(g_sw.semi_trans_mode, 2);
}

TEST_F(SwState, AuthorityModeHoldsBackFilteringAndArms) {
    sw_set_faithful_authority(1);
    // The request is remembered while the getter reports 0, which is how the filter returns once
    // authority mode is off.
    sw_set_texture_filter(1);
    EXPECT_EQ(sw_texture_filter(), 0);
    EXPECT_EQ(g_sw.texture_filter_req, 1);
    const uint32_t before = sw_perspective_triangle_count();
    sw_set_perspective_triangle(1, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(sw_perspective_triangle_count(), before + 1);  // counts, does not arm
    EXPECT_EQ(g_sw.perspective_valid, 0);
    // The positions are stored even though the arm is refused. They come as x, y pairs, so the
    // third x is 5.
    sw_set_precise_triangle(1, 1, 2, 3, 4, 5, 6);
    EXPECT_EQ(g_sw.precise_valid, 0);
    EXPECT_EQ(g_sw.precise_x16[2], 5);
    sw_set_faithful_authority(0);
    EXPECT_EQ(sw_texture_filter(), 1);
    EXPECT_EQ(g_sw.perspective_valid, 0);  // arms are per triangle, not restored
}

TEST_F(SwState, PerspectiveArmNeedsThreePositiveWeights) {
    const uint32_t before = sw_perspective_triangle_count();
    sw_set_perspective_triangle(1, 1.0f, 0.0f, 1.0f);
    EXPECT_EQ(g_sw.perspective_valid, 0);
    sw_set_perspective_triangle(1, 1.0f, -2.0f, 1.0f);
    // NaN fails every ordering test, so a check for weights at or below zero would let it through;
    // only asking for above zero refuses it.
    sw_set_perspective_triangle(1, 1.0f, std::nanf(""), 1.0f);
    EXPECT_EQ(sw_perspective_triangle_count(), before);
    sw_set_perspective_triangle(1, 0.5f, 1.0f, 2.0f);
    EXPECT_EQ(g_sw.perspective_valid, 1);
    EXPECT_EQ(sw_perspective_triangle_count(), before + 1);
    sw_draw_flat_triangle(0, 0, 1, 0, 0, 1, 1);  // any triangle consumes the arm
    EXPECT_EQ(g_sw.perspective_valid, 0);
}

// Pixel write rule for an untextured draw over one destination pixel.
struct WriteCase {
    const char* name;
    // mode has an effect only when semi is set.
    int semi, mode, set_mask, check_mask;
    uint16_t dst, colour, want;
};

TEST_F(SwState, MaskAndBlendModesTable) {
    const uint16_t B = 10 | (20 << 5) | (30 << 10);  // destination channels 10, 20, 30
    const uint16_t F = 4 | (24 << 5) | (8 << 10);  // colour channels 4, 24, 8
    // Worked per channel from 10, 20, 30 and 4, 24, 8: the average is 7, 22, 19; subtracting gives
    // 6, -4 held at 0, and 22; adding a quarter gives 11, 26, and 32 held at 31.
    const WriteCase cases[] = {
        {"opaque", 0, 0, 0, 0, B, F, F},
        {"opaque keeps colour bit 15", 0, 0, 0, 0, B, static_cast<uint16_t>(F | 0x8000),
         static_cast<uint16_t>(F | 0x8000)},
        {"mode 0 average", 1, 0, 0, 0, B, F, static_cast<uint16_t>(7 | (22 << 5) | (19 << 10))},
        {"mode 1 add saturates", 1, 1, 0, 0, B, F, static_cast<uint16_t>(14 | (31 << 5) | (31 << 10))},
        {"mode 2 subtract floors", 1, 2, 0, 0, B, F, static_cast<uint16_t>(6 | (0 << 5) | (22 << 10))},
        {"mode 3 add quarter", 1, 3, 0, 0, B, F, static_cast<uint16_t>(11 | (26 << 5) | (31 << 10))},
        {"blend clears colour bit 15", 1, 0, 0, 0, B, static_cast<uint16_t>(F | 0x8000),
         static_cast<uint16_t>(7 | (22 << 5) | (19 << 10))},
        {"mask set forces bit 15", 1, 2, 1, 0, B, F, static_cast<uint16_t>(0x8000 | 6 | (22 << 10))},
        {"mask check protects", 0, 0, 0, 1, static_cast<uint16_t>(B | 0x8000), F, static_cast<uint16_t>(B | 0x8000)},
        {"mask check passes clear pixel", 0, 0, 1, 1, B, F, static_cast<uint16_t>(F | 0x8000)},
    };
    for (const WriteCase& c : cases) {
        // Put back before each draw, because blending and the mask check both read the old pixel.
        px(0, 0) = c.dst;
        sw_set_semi_transparency(c.semi, c.mode);
        sw_set_mask_bits(c.set_mask, c.check_mask);
        sw_draw_flat_rect(0, 0, 1, 1, c.colour);
        EXPECT_EQ(px(0, 0), c.want) << c.name << " (flat rect)";
        px(0, 0) = c.dst;
        sw_draw_flat_triangle(0, 0, 2, 0, 0, 2, c.colour);
        EXPECT_EQ(px(0, 0), c.want) << c.name << " (triangle)";
    }
}

TEST_F(SwState, BlendEveryChannelPairInEveryMode) {
    // Works on one channel at a time, so nothing can carry into a neighbour as it might when all
    // three are blended in one word.
    auto naive = [](int b, int f, int mode) {
        switch (mode) {
            case 0: return (b + f) >> 1;
            case 1: return std::min(b + f, 31);
            case 2: return std::max(b - f, 0);
            default: return std::min(b + (f >> 2), 31);
        }
    };
    for (int mode = 0; mode < 4; ++mode)
        for (int b = 0; b < 32; ++b)
            for (int f = 0; f < 32; ++f) {
                // Different pairs in the three channels at once.
                const int b1 = (b + 7) & 31, f1 = (f * 5 + 3) & 31, b2 = 31 - b, f2 = 31 - f;
                // Bit 15 is set in the destination but absent from want, so blend must return it
                // clear.
                const uint16_t B = static_cast<uint16_t>(b | (b1 << 5) | (b2 << 10) | 0x8000);
                const uint16_t F = static_cast<uint16_t>(f | (f1 << 5) | (f2 << 10));
                const uint16_t want =
                    static_cast<uint16_t>(naive(b, f, mode) | (naive(b1, f1, mode) << 5) | (naive(b2, f2, mode) << 10));
                ASSERT_EQ(swr::blend(B, F, mode), want) << mode << " " << b << " " << f;
            }
}

TEST_F(SwState, MaskCheckProtectsScaledAndWideSurfacesToo) {
    sw_renderer_set_scale(2);
    std::vector<uint16_t> img(1024 * 512, 0x8000 | 5);
    sw_vram_transfer_in(0, 0, 1024, 512, img.data());
    // The view is 400 wide with a margin of 40; at scale 2 that makes rows of 800 and a margin of
    // 80.
    sw_wide_configure(400, 40);
    ASSERT_NE(sw_wide_set_target(0), nullptr);
    sw_wide_clear(0, 0, 512, 0x8000 | 5);
    // Setting is off and checking is on, so a pixel holding 0x8005 can stay that way only if the
    // write is skipped.
    sw_set_mask_bits(0, 1);
    sw_draw_flat_triangle(0, 0, 50, 0, 0, 50, 0x1F);
    EXPECT_EQ(px(1, 1), 0x8000 | 5);
    EXPECT_EQ(g_sw.hr[2 * 2048 + 2], 0x8000 | 5);
    // VRAM pixel (1, 1) starts at scaled (2, 2), here moved right by the margin: row 2, column 82.
    EXPECT_EQ(g_sw.wide_cur[2 * 800 + 2 * 40 + 2], 0x8000 | 5);
}

TEST_F(SwState, DirtyRowsFollowTriangleWrites) {
    gpu_vram_dirty_set_tracking(1);
    gpu_vram_dirty_clear();
    // The bottom edge is not drawn, so y 10 to 14 touches rows 10 to 13: four bits, starting at
    // bit 10 of the first mask word.
    sw_draw_flat_triangle(0, 10, 8, 10, 0, 14, 1);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 4);
    const uint64_t* m = gpu_vram_dirty_mask();
    EXPECT_EQ(m[0], 0xFull << 10);
    gpu_vram_dirty_set_tracking(0);
}

}  // namespace
