// Wide surfaces, display output and the state blob.
#include <cstring>

#include "sw_fixture.h"

namespace {

using namespace swr;

class SwWide : public SwTest {};

// The pointer itself is the evidence: a change of margin alone must hand back the same surface
// with t[5] intact. Width 0 drops the surfaces and the current target, and it also turns the
// margin to 0 although 5 was passed.
TEST_F(SwWide, ConfigureFreesOnWidthChangeAndKeepsOnMarginChange) {
    sw_wide_configure(400, 40);
    uint16_t* t = sw_wide_set_target(0);
    ASSERT_NE(t, nullptr);
    t[5] = 0x1234;
    sw_wide_configure(400, 20);
    EXPECT_EQ(g_sw.wide_off, 20);
    EXPECT_EQ(sw_wide_set_target(0), t);
    EXPECT_EQ(t[5], 0x1234);
    sw_wide_configure(0, 5);
    EXPECT_EQ(g_sw.wide_w, 0);
    EXPECT_EQ(g_sw.wide_off, 0);
    EXPECT_EQ(g_sw.wide_cur, nullptr);
    for (uint16_t* p : g_sw.wide_surf) EXPECT_EQ(p, nullptr);
}

// Bases 0, 100, 200 and 300 fill the four slots, so base 500 gets null and drawing goes on without
// a wide copy. Base 200 is found again afterwards, so the refusal has not pushed it out.
TEST_F(SwWide, FourSurfacesAreCachedAndAFifthGetsNone) {
    sw_wide_configure(400, 40);
    for (int b = 0; b < 4; ++b) EXPECT_NE(sw_wide_set_target(b * 100), nullptr);
    EXPECT_EQ(sw_wide_set_target(500), nullptr);
    sw_draw_flat_rect(0, 0, 10, 10, 0x1F);  // reaches VRAM only
    EXPECT_EQ(px(0, 0), 0x1F);
    EXPECT_NE(sw_wide_set_target(200), nullptr);
}

TEST_F(SwWide, DrawsAreShiftedIntoTheTargetAndFullWidthRectsSpanIt) {
    sw_wide_configure(400, 40);
    uint16_t* t = sw_wide_set_target(0);
    sw_draw_flat_rect(0, 2, 1, 1, 0x11);  // lands at wide column 40
    EXPECT_EQ(t[2 * 400 + 40], 0x11);
    EXPECT_EQ(t[2 * 400 + 39], 0);
    sw_draw_flat_rect(0, 5, 320, 1, 0x22);  // covers the native picture: whole wide row
    EXPECT_EQ(t[5 * 400 + 0], 0x22);
    EXPECT_EQ(t[5 * 400 + 399], 0x22);
    // With this view on, a full-width rect stops 50 columns short of either side: it fills 50 to
    // 349 of the 400, where the rect at row 5 reached 0 and 399.
    sw_wide_set_view(1, 10, 50, 50);
    sw_draw_flat_rect(0, 7, 320, 1, 0x33);
    EXPECT_EQ(t[7 * 400 + 49], 0);
    EXPECT_EQ(t[7 * 400 + 50], 0x33);
    EXPECT_EQ(t[7 * 400 + 349], 0x33);
    EXPECT_EQ(t[7 * 400 + 350], 0);
    sw_draw_line(0, 9, 0, 9, 0x44);  // x 0 -> 0 + 10 + 40
    EXPECT_EQ(t[9 * 400 + 50], 0x44);
}

TEST_F(SwWide, ClearsAndMargins) {
    sw_wide_configure(100, 10);
    // Fills rows 1 and 2 over the whole width, margins included. It runs before the first
    // sw_wide_set_target(0), yet it has to reach the surface that the next line returns.
    sw_wide_clear(0, 1, 2, 0x7);
    uint16_t* t = sw_wide_set_target(0);
    EXPECT_EQ(t[0 * 100], 0);
    EXPECT_EQ(t[1 * 100], 7);
    EXPECT_EQ(t[2 * 100 + 99], 7);
    EXPECT_EQ(t[3 * 100], 0);
    // Side value 2 selects the right margin: columns 90 to 99 are due the colour, while column 9,
    // the last of the left margin, stays 0.
    sw_wide_clear_margins(0, 0, 1, 0x9, 2);
    EXPECT_EQ(t[9], 0);
    EXPECT_EQ(t[90], 9);
    sw_wide_configure(100, 50);  // margin of half the width: nothing
    sw_wide_clear_margins(0, 0, 1, 0x5, 3);
    EXPECT_EQ(t[0], 0);
    sw_wide_configure(100, 0);
    sw_wide_clear_margins(0, 0, 1, 0x5, 3);
    EXPECT_EQ(t[0], 0);
}

TEST_F(SwWide, FeedbackCopiesBetweenPicturesWithBitFifteen) {
    sw_wide_configure(100, 10);
    uint16_t* a = sw_wide_set_target(0);
    a[10 + 3] = 0x0421;
    uint16_t* b = sw_wide_set_target(320);
    sw_wide_feedback_rect(320, 0, 0, 0, 0, 4, 1, 128, 128, 128, 0, -1);  // source is the target: nothing
    EXPECT_EQ(b[10], 0);
    sw_wide_feedback_rect(0, 0, 0, 320, 0, 4, 1, 128, 128, 128, 0, -1);
    EXPECT_EQ(b[13], 0x8421);
    EXPECT_EQ(b[12], 0);  // source 0 is skipped
    // Put back without bit 15, so that the bit in the blended result must come from the copy.
    // Adding 0x0421 to itself doubles each channel from 1 to 2, giving 0x0842, and bit 15 makes it
    // 0x8842.
    b[13] = 0x0421;
    sw_wide_feedback_rect(0, 0, 0, 320, 0, 4, 1, 128, 128, 128, 0, 1);  // additive
    EXPECT_EQ(b[13], 0x8842);
}

TEST_F(SwWide, WideReadoutRepeatsEdgeRowsAndDumpNeedsCapacity) {
    sw_wide_configure(8, 2);
    uint16_t* t = sw_wide_set_target(0);
    t[0] = 31;
    uint32_t out[8 * 2];
    EXPECT_EQ(sw_render_wide_display(out, 8 * 4, 0, -1, 2), 16);
    EXPECT_EQ(out[0], 0xFFFF0000u);  // row -1 repeats row 0
    EXPECT_EQ(out[8], 0xFFFF0000u);
    std::vector<uint32_t> full(8 * 512);
    int w = 0, h = 0;
    // The capacity counts pixels. A full dump needs 8 * 512 = 4096, and one less gives 0 rather
    // than a partial picture.
    EXPECT_EQ(sw_wide_dump_full(full.data(), 8 * 512 - 1, &w, &h, 0), 0);
    EXPECT_EQ(sw_wide_dump_full(full.data(), 8 * 512, &w, &h, 0), 8 * 512);
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 512);
    EXPECT_EQ(sw_render_wide_display(out, 32, 99, 0, 1), 0);
}

TEST_F(SwWide, DisplayConversion) {
    px(0, 0) = 31;
    px(1, 0) = 16 << 5;
    px(2, 0) = static_cast<uint16_t>(0x8000 | (1 << 10));
    px(1023, 1) = 31;
    uint32_t out[3 * 2];
    // Red sits in the low five bits of a VRAM pixel but goes to bits 16 to 23 of the output, with
    // 0xFF on top. Widening is (c << 3) | (c >> 2): 31 gives 248 + 7 = 255 and 16 gives 128 + 4 =
    // 132, or 0x84.
    EXPECT_EQ(sw_render_display(out, 12, 0, 0, 3, 1), 3);
    EXPECT_EQ(out[0], 0xFFFF0000u);
    EXPECT_EQ(out[1], 0xFF008400u);  // 16 -> 132
    EXPECT_EQ(out[2], 0xFF000008u);  // 1 -> 8, bit 15 ignored
    EXPECT_EQ(sw_render_display(out, 12, 1023, 1, 3, 1), 3);  // wraps to column 0
    EXPECT_EQ(out[0], 0xFFFF0000u);
    // Whole rows (the vector path) convert exactly like single pixels.
    std::vector<uint32_t> row(37);
    // The values run from 3 to 63975, so they fit 16 bits and have bit 15 set from x = 19 on. A
    // width of 37 is odd, which leaves single pixels over after groups of an even size.
    for (int x = 0; x < 37; ++x) px(100 + x, 50) = static_cast<uint16_t>(x * 1777 + 3);
    EXPECT_EQ(sw_render_display(row.data(), 37 * 4, 100, 50, 37, 1), 37);
    for (int x = 0; x < 37; ++x) {
        const uint16_t p = px(100 + x, 50);
        auto e = [](uint32_t c) { return (c << 3) | (c >> 2); };
        EXPECT_EQ(row[x], 0xFF000000u | (e(p & 31) << 16) | (e((p >> 5) & 31) << 8) | e((p >> 10) & 31)) << x;
    }
    uint32_t hires[3];
    EXPECT_EQ(sw_render_display_hires(hires, 12, 0, 0, 3, 1), 3);  // scale 1: the same output
    const uint32_t want[3] = {0xFFFF0000u, 0xFF008400u, 0xFF000008u};
    EXPECT_EQ(std::memcmp(hires, want, 12), 0);
    sw_renderer_set_scale(2);
    // px(0, 0) is still 31 here. Had raising the scale copied VRAM up, big[1] would be red too; it
    // is black, so the scaled surface starts without the native picture.
    g_sw.hr[0] = 31;
    uint32_t big[4 * 2];
    EXPECT_EQ(sw_render_display_hires(big, 16, 0, 0, 2, 1), 8);
    EXPECT_EQ(big[0], 0xFFFF0000u);
    EXPECT_EQ(big[1], 0xFF000000u);
}

class SwBlob : public SwTest {};

TEST_F(SwBlob, SizesAndRefusals) {
    // 152 bytes of state plus 1024 * 512 pixels of 2 bytes make 1048728. Scale 2 adds a 2048 by
    // 1024 surface, another 4194304 bytes.
    EXPECT_EQ(sw_state_size(), 1048728u);
    sw_renderer_set_scale(2);
    EXPECT_EQ(sw_state_size(), 5243032u);
    std::vector<uint8_t> blob(sw_state_size());
    sw_wide_configure(400, 40);
    EXPECT_EQ(sw_state_save(blob.data(), blob.size()), 0);
    sw_wide_configure(0, 0);
    EXPECT_EQ(sw_state_save(blob.data(), blob.size() - 1), 0);
    ASSERT_EQ(sw_state_save(blob.data(), blob.size()), 1);
    EXPECT_EQ(std::memcmp(blob.data(), "PSXSWS1\0", 8), 0);
    std::vector<uint8_t> longer(blob);
    longer.push_back(0);
    EXPECT_EQ(sw_state_load(longer.data(), longer.size()), 0);
}

TEST_F(SwBlob, RefusedBlobLeavesTheRasteriserUntouched) {
    sw_renderer_set_scale(2);
    g_sw.hr[123] = 0x4567;
    px(5, 5) = 0x1111;
    sw_set_draw_area(1, 2, 3, 4);
    std::vector<uint8_t> blob(sw_state_size());
    ASSERT_EQ(sw_state_save(blob.data(), blob.size()), 1);
    blob[8] = 0;  // scale 0
    // Changed after the save, so a load that restored VRAM before refusing would show as 0x1111
    // here.
    px(5, 5) = 0x2222;
    EXPECT_EQ(sw_state_load(blob.data(), blob.size()), 0);
    EXPECT_EQ(sw_renderer_scale(), 2);
    ASSERT_NE(g_sw.hr, nullptr);
    EXPECT_EQ(g_sw.hr[123], 0x4567);
    EXPECT_EQ(px(5, 5), 0x2222);
    blob[8] = 2;
    blob[0] = 'X';
    EXPECT_EQ(sw_state_load(blob.data(), blob.size()), 0);
    EXPECT_EQ(sw_state_load(blob.data(), 151), 0);
}

TEST_F(SwBlob, SaveAndLoadRestoreEverythingAtScalesOneAndTwo) {
    for (int scale : {1, 2}) {
        sw_renderer_set_scale(scale);
        for (size_t i = 0; i < vram.size(); ++i) vram[i] = static_cast<uint16_t>(i * 31 + scale);
        if (g_sw.hr)
            for (int i = 0; i < g_sw.hr_w * g_sw.hr_h; ++i) g_sw.hr[i] = static_cast<uint16_t>(i * 13);
        sw_set_draw_area(3, 4, 500, 400);
        sw_set_draw_offset(-7, 9);
        sw_set_semi_transparency(1, 3);
        sw_set_mask_bits(1, 1);
        sw_set_texture_window(0xABCDE);
        sw_set_color_modulation(200, 100, 50, 1);
        sw_set_texture_filter(1);
        sw_set_precise_triangle(1, 1 << 16, 2, 3, 4, 5, 6);
        sw_set_perspective_triangle(1, 0.5f, 1.5f, 2.5f);
        sw_wide_set_view(1, -3, 4, 5);
        g_sw.uv_lim[0] = 7;
        g_sw.uv_lim[3] = 99;
        std::vector<uint8_t> a(sw_state_size());
        ASSERT_EQ(sw_state_save(a.data(), a.size()), 1);
        a[59] = 0x5A;  // reserved byte is ignored on reading
        // Disturb everything, then restore.
        sw_renderer_init(vram.data());
        sw_set_faithful_authority(1);
        sw_wide_set_view(0, 0, 0, 0);
        std::fill(vram.begin(), vram.end(), 0);
        // The load has to change the scale itself, from 3 down to 1 or from 1 up to 2. The size
        // check below depends on that, since the blob's size follows the scale.
        sw_renderer_set_scale(scale == 1 ? 3 : 1);
        ASSERT_EQ(sw_state_load(a.data(), a.size()), 1) << "scale " << scale;
        // Saving writes 0 to the reserved byte, so the altered 0x5A must go before the blobs are
        // compared.
        a[59] = 0;
        std::vector<uint8_t> b(sw_state_size());
        ASSERT_EQ(b.size(), a.size());
        ASSERT_EQ(sw_state_save(b.data(), b.size()), 1);
        EXPECT_TRUE(a == b) << "scale " << scale;
        // Two equal blobs could also come from a field that neither call handles, so two values
        // are read directly.
        EXPECT_EQ(g_sw.perspective_q[2], 2.5f);
        EXPECT_EQ(g_sw.offset_x, -7);
        sw_set_faithful_authority(0);
    }
}

}  // namespace

namespace {

class SwWideScaled : public SwTest {};

// At scale 2 a triangle on the wide target is the scaled-surface triangle
// moved right by s x (margin - base) columns.
TEST_F(SwWideScaled, WideTriangleMatchesTheScaledSurfaceShifted) {
    swr::g_sw.uv_lim[2] = 255;
    sw_renderer_set_scale(2);
    sw_wide_configure(400, 40);
    uint16_t* t = sw_wide_set_target(0);
    ASSERT_NE(t, nullptr);
    sw_draw_gouraud_triangle(3, 4, 0x1F, 150, 20, 0x3E0, 40, 200, 0x7C00);
    sw_set_precise_triangle(1, 3 << 16 | 0x4000, 4 << 16, 150 << 16, (20 << 16) | 0xC000, 40 << 16, 200 << 16);
    sw_draw_flat_triangle(3, 220, 150, 236, 40, 300, 0x1234);
    // 640 by 1024 is the native 320 by 512 at scale 2. The wide rows are 400 * 2 = 800 apart and
    // the margin is 40 * 2 = 80 columns; rows of hr are 2048 apart.
    for (int y = 0; y < 1024; ++y)
        for (int x = 0; x < 640; ++x)
            ASSERT_EQ(t[static_cast<size_t>(y) * 800 + x + 80], swr::g_sw.hr[static_cast<size_t>(y) * 2048 + x])
                << x << "," << y;
}

}  // namespace

namespace {
class SwReadout : public SwTest {};

// Read-outs take their rows and sizes from presentation and debug clients.
TEST_F(SwReadout, FarRowsAndOversizedRequestsStayInRange) {
    sw_renderer_set_scale(2);
    sw_wide_configure(8, 2);
    uint16_t* t = sw_wide_set_target(0);
    ASSERT_NE(t, nullptr);
    t[static_cast<size_t>(1023) * 16] = 31;  // last row of the 2x wide surface
    uint32_t out[2 * 16] = {};
    // Row 1 << 30 times the scale of 2 would be 2^31, one more than an int can hold. The expected
    // result is 2 rows of 16 pixels, both copies of row 1023.
    EXPECT_EQ(sw_render_wide_display(out, 16 * 4, 0, 1 << 30, 1), 32);  // far below: repeats the last row
    EXPECT_EQ(out[0], 0xFFFF0000u);
    EXPECT_EQ(out[16], 0xFFFF0000u);
    // Pixel counts that no result can hold are refused before anything is written.
    uint32_t small[4] = {1, 2, 3, 4};
    EXPECT_EQ(sw_render_display(small, 1 << 30, 0, 0, 0x7FFFFFF0, 2), 0);
    // 0x20000000 is 2^29 columns; at scale 2 that is 2^30 by 2 rows, or 2^31 pixels, one above the
    // largest int.
    EXPECT_EQ(sw_render_display_hires(small, 1 << 30, 0, 0, 0x20000000, 1), 0);
    EXPECT_EQ(sw_render_wide_display(small, 64, 0, 0, 0x40000000), 0);
    EXPECT_EQ(small[0], 1u);
}
}  // namespace
