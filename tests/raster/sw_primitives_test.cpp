// Rectangles, sprites, lines, fills, copies and transfers.
#include "sw_fixture.h"

namespace {

using namespace swr;

// Checks rectangles, sprites, lines, fills, copies and transfers by putting known values in VRAM,
// making a call and reading single pixels back. Results are read through px, and where the scale
// is above 1 also through g_sw.hr, whose rows are 1024 times the scale wide. Writing through px
// changes the vector alone, so a test that needs the same data on the scaled surface sends it
// through a transfer or writes hr itself.
class SwPrimitives : public SwTest {};

// Bits 7 and 8 of the page word hold the texel depth; 2 means each texel is a whole VRAM pixel.
// Adding 16 moves texture row 0 down to VRAM row 256.
constexpr uint16_t kPage15 = 2u << 7;

TEST_F(SwPrimitives, FlatRectWidthZeroAndRightEdgeIsCutNotWrapped) {
    sw_draw_flat_rect(10, 10, 0, 5, 0x1F);
    for (uint16_t p : vram) ASSERT_EQ(p, 0);
    // Columns 1020 to 1023 are drawn and the remaining six are dropped.
    sw_draw_flat_rect(1020, 0, 10, 1, 0x1F);
    EXPECT_EQ(px(1023, 0), 0x1F);
    EXPECT_EQ(px(0, 0), 0);
    EXPECT_EQ(px(1019, 0), 0);
}

TEST_F(SwPrimitives, SpriteMirroringAndScaling) {
    for (int u = 0; u < 32; ++u) px(u, 256) = static_cast<uint16_t>(0x100 + u);  // texels at page row 256
    const uint16_t page = kPage15 | 16;
    struct Case {
        const char* name;
        int u0, u1, w;
        std::vector<int> want;  // texel u per column
    };
    // The texel step is (u1 - u0) / w. Doubling gives 16 / 32, so columns 2 and 3 both read texel
    // 1. Mirroring gives -1 and starts on u0 itself, so 16 columns read texels 16 down to 1 and
    // never reach 0.
    const Case cases[] = {
        {"forward 1:1", 0, 4, 4, {0, 1, 2, 3}},
        {"doubled", 0, 16, 32, {0, 0, 1, 1, 2, 2}},
        {"mirrored", 16, 0, 16, {16, 15, 14, 13, 12}},
        {"mirrored last", 16, 0, 16, {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
    };
    for (const Case& c : cases) {
        // Clears rows 0 to 3 only, so the texels at row 256 survive from case to case.
        std::fill(vram.begin(), vram.begin() + 1024 * 4, 0);
        sw_draw_textured_rect_scaled(0, 0, c.w, 1, c.u0, 0, c.u1, 1, 0, 0, page);
        for (size_t j = 0; j < c.want.size(); ++j)
            EXPECT_EQ(px(static_cast<int>(j), 0), 0x100 + c.want[j]) << c.name << " column " << j;
    }
    // Plain sprites wrap texture coordinates at 256.
    for (int u = 0; u < 256; ++u) px(u, 300) = static_cast<uint16_t>(0x4000 + u);
    // With the page base at row 256, v 44 reads row 300. The 300 columns run past u 255, so column
    // 299 reads texel 299 - 256 = 43.
    sw_draw_textured_rect(0, 10, 300, 1, 0, 44, 0, 0, page);
    EXPECT_EQ(px(255, 10), 0x4000 + 255);
    EXPECT_EQ(px(256, 10), 0x4000);
    EXPECT_EQ(px(299, 10), 0x4000 + 43);
}

TEST_F(SwPrimitives, SpriteOnScaledSurfaceCoversTexelsWithBlocks) {
    sw_renderer_set_scale(2);
    for (int u = 0; u < 4; ++u) px(u, 256) = static_cast<uint16_t>(0x100 + u);
    // The upload needs a separate copy of the row, because its destination is the same row of
    // VRAM.
    std::vector<uint16_t> row(vram.begin() + 256 * 1024, vram.begin() + 257 * 1024);
    sw_vram_transfer_in(0, 256, 1024, 1, row.data());
    sw_draw_textured_rect(0, 0, 4, 1, 0, 0, 0, 0, kPage15 | 16);
    // One texel covers a 2x2 block: scaled columns 0 and 1 hold texel 0 in both rows, and index
    // 2048 + x is the second row.
    for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(g_sw.hr[x], 0x100 + x / 2);
        EXPECT_EQ(g_sw.hr[2048 + x], 0x100 + x / 2);
    }
}

TEST_F(SwPrimitives, LineEndPoints) {
    struct Case {
        int x0, y0, x1, y1;
        std::vector<std::pair<int, int>> points;
    };
    // Both end points are drawn. From (0,0) to (3,1) the height at x 1 is 1/3, giving row 0, and
    // at x 2 it is 2/3, giving row 1; the reversed line covers the same pixels.
    const Case cases[] = {
        {0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {3, 1, 0, 0, {{3, 1}, {2, 1}, {1, 0}, {0, 0}}},
        {5, 5, 5, 5, {{5, 5}}},
        {2, 0, 2, 3, {{2, 0}, {2, 1}, {2, 2}, {2, 3}}},
    };
    for (const Case& c : cases) {
        std::fill(vram.begin(), vram.begin() + 1024 * 8, 0);
        sw_draw_line(c.x0, c.y0, c.x1, c.y1, 0x7FFF);
        // The count catches stray pixels, which testing the listed points alone would miss.
        int drawn = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) drawn += px(x, y) != 0;
        EXPECT_EQ(drawn, static_cast<int>(c.points.size()));
        for (auto [x, y] : c.points) EXPECT_EQ(px(x, y), 0x7FFF) << x << "," << y;
    }
}

TEST_F(SwPrimitives, ShadedLineEndsExactlyOnTheLastColour) {
    // Red rises by 31/3 per pixel: 10.33 and 20.67 are cut to 10 and 20. Adding a step already cut
    // to 10 would end on 30 instead of 31.
    sw_draw_shaded_line(0, 0, 0, 3, 0, 31);
    EXPECT_EQ(px(0, 0), 0);
    EXPECT_EQ(px(1, 0), 10);
    EXPECT_EQ(px(2, 0), 20);
    EXPECT_EQ(px(3, 0), 31);
}

TEST_F(SwPrimitives, FillWrapsAndIgnoresMaskAndDrawArea) {
    for (auto& p : vram) p = 0x8000;
    // Every pixel carries bit 15, the mask check is on and the area excludes the target, so an
    // ordinary draw would change nothing here.
    sw_set_mask_bits(1, 1);
    sw_set_draw_area(100, 100, 200, 200);
    sw_fill_rect(1020, 510, 8, 3, 0x1234);
    for (int y : {510, 511, 0}) {
        // Width 8 from 1020 covers 1020 to 1023, then 0 to 3; columns 4 and 1019 are the nearest
        // untouched ones.
        for (int x : {1020, 1023, 0, 3}) EXPECT_EQ(px(x, y), 0x1234) << x << "," << y;
        EXPECT_EQ(px(4, y), 0x8000);
        EXPECT_EQ(px(1019, y), 0x8000);
    }
    EXPECT_EQ(px(0, 1), 0x8000);
    sw_fill_rect(1020, 510, 8, 3, 0x9234);  // the mask bit is never written
    EXPECT_EQ(px(1023, 511), 0x1234);
}

TEST_F(SwPrimitives, CopyOverlapBehaviour) {
    for (int x = 0; x < 8; ++x) px(x, 0) = static_cast<uint16_t>(x + 1);
    sw_copy_rect(0, 0, 1, 0, 4, 1);  // same row: buffered, no smear
    EXPECT_EQ(px(0, 0), 1);
    for (int x = 1; x <= 4; ++x) EXPECT_EQ(px(x, 0), x);
    EXPECT_EQ(px(5, 0), 6);
    // Downward overlap: row 2 is written from the new row 1 (the smear).
    px(0, 10) = 0xA;
    px(0, 11) = 0xB;
    px(0, 12) = 0xC;
    sw_copy_rect(0, 10, 0, 11, 1, 2);
    EXPECT_EQ(px(0, 11), 0xA);
    EXPECT_EQ(px(0, 12), 0xA);
}

TEST_F(SwPrimitives, CopyHonoursMaskBits) {
    px(0, 0) = 5;
    px(1, 0) = 6;
    px(0, 1) = 0x8000;
    px(1, 1) = 0;
    // The first argument forces bit 15 onto written pixels; the second skips destinations that
    // already carry it.
    sw_set_mask_bits(1, 1);
    sw_copy_rect(0, 0, 0, 1, 2, 1);
    EXPECT_EQ(px(0, 1), 0x8000);  // protected
    EXPECT_EQ(px(1, 1), 0x8006);  // copied with bit 15 set
}

TEST_F(SwPrimitives, CopyCarriesScaledDetail) {
    sw_renderer_set_scale(2);
    // Four different values in one block can only arrive if the scaled pixels themselves are
    // copied; rebuilding from the VRAM pixel would make them equal.
    g_sw.hr[0] = 1;
    g_sw.hr[1] = 2;
    g_sw.hr[2048] = 3;
    g_sw.hr[2049] = 4;  // one VRAM pixel's 2x2 block
    sw_copy_rect(0, 0, 10, 5, 1, 1);
    EXPECT_EQ(g_sw.hr[10 * 2048 + 20], 1);
    EXPECT_EQ(g_sw.hr[10 * 2048 + 21], 2);
    EXPECT_EQ(g_sw.hr[11 * 2048 + 20], 3);
    EXPECT_EQ(g_sw.hr[11 * 2048 + 21], 4);
}

TEST_F(SwPrimitives, TransfersWrapAtTheVramEdges) {
    for (int scale : {1, 2}) {
        sw_renderer_set_scale(scale);
        std::fill(vram.begin(), vram.end(), 0);
        std::vector<uint16_t> src(32);
        for (int i = 0; i < 32; ++i) src[i] = static_cast<uint16_t>(0x100 + i);
        // Eight columns fit before the edge, so src[8] lands in column 0, and the second row,
        // starting at src[16], lands in row 0.
        sw_vram_transfer_in(1016, 511, 16, 2, src.data());
        EXPECT_EQ(px(1016, 511), 0x100);
        EXPECT_EQ(px(1023, 511), 0x107);
        EXPECT_EQ(px(0, 511), 0x108);
        EXPECT_EQ(px(7, 511), 0x10F);
        EXPECT_EQ(px(1016, 0), 0x110);
        EXPECT_EQ(px(7, 0), 0x11F);
        std::vector<uint16_t> back(32, 0);
        sw_vram_transfer_out(1016, 511, 16, 2, back.data());
        EXPECT_EQ(back, src) << "scale " << scale;
        // Scaled pixel (2047, 1022) is the top right of the block for VRAM (1023, 511).
        if (scale == 2) { EXPECT_EQ(g_sw.hr[static_cast<size_t>(1022) * 2048 + 2047], 0x107); }
    }
}

TEST_F(SwPrimitives, WholeVramUploadRebuildsTheScaledSurface) {
    sw_renderer_set_scale(3);
    std::vector<uint16_t> img(1024 * 512);
    for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint16_t>(i * 7);
    gpu_vram_dirty_set_tracking(1);
    gpu_vram_dirty_clear();
    sw_vram_transfer_in(0, 0, 1024, 512, img.data());
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
    gpu_vram_dirty_set_tracking(0);
    EXPECT_EQ(vram, img);
    // Dividing by 3 gives the source: scaled row 700 shows VRAM row 233, and column 3071 shows
    // column 1023.
    for (int y : {0, 1, 2, 700, 1535})
        for (int x : {0, 2, 3, 3071})
            EXPECT_EQ(g_sw.hr[static_cast<size_t>(y) * 3072 + x], img[(y / 3) * 1024 + x / 3]);
}

TEST_F(SwPrimitives, PixelWriteAndReadWrap) {
    sw_renderer_set_scale(2);
    // 1027 wraps to column 3 and 514 to row 2, as does the read from column -1021.
    sw_vram_write(1024 + 3, 512 + 2, 0x77);
    EXPECT_EQ(px(3, 2), 0x77);
    EXPECT_EQ(sw_vram_read(3 - 1024, 2 + 512), 0x77);
    EXPECT_EQ(g_sw.hr[5 * 2048 + 7], 0x77);
}

}  // namespace

namespace {
using namespace swr;
class SwWrapLimits : public SwTest {};

// Positions that address VRAM directly wrap whatever their size: bases at the
// ends of the int range land where their low bits say.
TEST_F(SwWrapLimits, PositionsAtTheIntLimitsWrap) {
    for (int scale : {1, 2}) {
        sw_renderer_set_scale(scale);
        std::fill(vram.begin(), vram.end(), 0);
        const uint16_t src[4] = {1, 2, 3, 4};
        sw_vram_transfer_in(INT32_MAX, INT32_MAX, 2, 2, src);  // (1023, 511) onwards
        EXPECT_EQ(px(1023, 511), 1);
        EXPECT_EQ(px(0, 511), 2);
        EXPECT_EQ(px(1023, 0), 3);
        EXPECT_EQ(px(0, 0), 4);
        uint16_t back[4] = {};
        sw_vram_transfer_out(INT32_MAX, INT32_MAX, 2, 2, back);
        EXPECT_TRUE(std::equal(back, back + 4, src));
        // The low bits of INT32_MIN are zero, so adding 4 and 8 addresses (4, 8).
        sw_copy_rect(INT32_MAX, INT32_MAX, INT32_MIN + 4, INT32_MIN + 8, 2, 2);  // to (4, 8)
        EXPECT_EQ(px(4, 8), 1);
        EXPECT_EQ(px(5, 9), 4);
        uint32_t out[4] = {};
        // The pitch of 8 is in bytes, two 32-bit pixels, so out[2] starts the second row.
        EXPECT_EQ(sw_render_display(out, 8, INT32_MAX, INT32_MAX, 2, 2), 4);
        // Five bits widen to eight with the top bits repeated below: 1 becomes 8, and 4 becomes 32
        // + 1 = 0x21.
        EXPECT_EQ(out[0], 0xFF080000u);  // red 1
        EXPECT_EQ(out[3], 0xFF210000u);  // red 4
        // Textured triangles whose positions lie 2^31 apart are only tested for collinearity.
        sw_draw_textured_triangle(INT32_MAX, 0, 0, 0, INT32_MIN, 1, 0, 0, 0, INT32_MAX, 0, 0, 0, 0, 2u << 7);
    }
}
}  // namespace
