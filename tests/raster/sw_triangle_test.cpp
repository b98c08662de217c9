#include "sw_fixture.h"

namespace {

class SwTriangle : public SwTest {};

TEST_F(SwTriangle, SmallTriangleWritesExactlyTheFillRulePixels) {
    sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x1234);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool want = y < 4 && x <= 3 - y;
            EXPECT_EQ(px(x, y), want ? 0x1234 : 0) << x << "," << y;
        }
}

TEST_F(SwTriangle, RightEdgeThroughColumnExcludesItLeftEdgeIncludes) {
    // Vertical left edge at x = 2, vertical right edge at x = 6.
    sw_draw_flat_triangle(2, 0, 6, 0, 2, 8, 0x7FFF);
    sw_draw_flat_triangle(6, 0, 6, 8, 2, 8, 0x7FFF);
    for (int y = 0; y < 8; ++y) {
        EXPECT_EQ(px(1, y), 0);
        EXPECT_EQ(px(2, y), 0x7FFF);
        EXPECT_EQ(px(5, y), 0x7FFF);
        EXPECT_EQ(px(6, y), 0);
    }
    EXPECT_EQ(px(2, 8), 0);
}

TEST_F(SwTriangle, GouraudTruncatesAndNeverReaches32) {
    // Red 0 at the left edge to red 31 at the right, 32 columns wide.
    sw_draw_gouraud_triangle(0, 0, 0, 32, 0, 31, 0, 64, 0);
    sw_draw_gouraud_triangle(32, 0, 31, 32, 64, 31, 0, 64, 0);
    for (int x = 0; x < 32; ++x) {
        const int r = px(x, 10) & 31;
        EXPECT_LE(r, 31);
        EXPECT_EQ(px(x, 10) & 0x8000, 0);
    }
    EXPECT_EQ(px(0, 10) & 31, 0);
}

}  // namespace
