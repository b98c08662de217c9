// The widescreen plug-in's reading of the title's layer on synthetic maps:
// the bounded test's 48-of-60 line, strip detection and its histogram, and
// which tile fills a margin position on a map that ends at the picture.
#include <gtest/gtest.h>

#include <functional>

#include "title/kestravo_ws_layout.h"

using kestravo_ws::View;

namespace {

// Scrolled to x 8, y 0: the picture shows columns 8-256 (L0 8, R0 256).
View view(std::function<uint16_t(int32_t, int32_t)> tile) {
    View v;
    v.sx = 8;
    v.sy = 0;
    v.tile = std::move(tile);
    return v;
}

bool visible(int32_t x) { return x >= 8 && x <= 256; }

}  // namespace

TEST(KestravoWsLayout, TheMapIsBoundedWhen48Of60EdgeSamplesAreEmpty) {
    // n rows of the left sample column (x 0) hold a tile.
    auto edge = [](int n) {
        return view([n](int32_t x, int32_t y) -> uint16_t { return visible(x) || (x == 0 && y / 8 < n) ? 1 : 0; });
    };
    EXPECT_TRUE(kestravo_ws::bounded(edge(0)));
    EXPECT_TRUE(kestravo_ws::bounded(edge(12))) << "48 empty";
    EXPECT_FALSE(kestravo_ws::bounded(edge(13))) << "47 empty";
    View near = edge(0);
    near.sx = 7;
    EXPECT_FALSE(kestravo_ws::bounded(near)) << "scroll X below 8 is never bounded";
    near.sx = 8;
    near.sy = -1;
    EXPECT_FALSE(kestravo_ws::bounded(near));
}

TEST(KestravoWsLayout, StripsNeedMoreThanThreeRowsOfOnePeriod) {
    // Rows in `rows` repeat every four columns; the others are empty.
    auto periodic = [](int32_t from, int32_t to) {
        return view([=](int32_t x, int32_t y) -> uint16_t {
            return visible(x) && y / 8 >= from && y / 8 <= to ? uint16_t(1 + (x / 8) % 4) : 0;
        });
    };
    const kestravo_ws::Strips four = kestravo_ws::detect_strips(periodic(5, 8));
    EXPECT_EQ(four.y0, -8) << "strip row 0 is the row above the picture";
    // Column 1 of the picture first meets its like at column 29 (G 31): 31 + 3 - 29.
    for (int k = 0; k < 40; ++k) EXPECT_EQ(four.value[k], k >= 6 && k <= 9 ? 5 : 0) << k;
    const kestravo_ws::Strips three = kestravo_ws::detect_strips(periodic(5, 7));
    for (int k = 0; k < 40; ++k) EXPECT_EQ(three.value[k], 0) << "a best count of 3 clears every strip";
}

TEST(KestravoWsLayout, AMarginOfABoundedMapTakesTilesFromThePicture) {
    const int32_t margin = 64;
    // Row 1 alternates A B at the left edge, row 2 changes at the edge, row
    // 3 is one tile throughout, row 4 repeats every four columns; the map
    // ends at the picture.
    const View v = view([](int32_t x, int32_t y) -> uint16_t {
        if (!visible(x)) return 0;
        switch (y / 8) {
            case 1: return (x / 8) % 2 ? 0x11 : 0x12;
            case 2: return uint16_t(0x20 + x / 8);
            case 3: return 0x30;
            case 4: return uint16_t(0x40 + (x / 8) % 4);
            default: return 0;
        }
    });
    kestravo_ws::Strips strips;
    strips.value[5] = 4;  // row 4 (strip row 5, y0 -8) repeats every 4
    const struct {
        const char* what;
        int32_t wx, wy;
        uint16_t want;
    } cases[] = {
        {"an alternating pair, first column out", 0, 8, 0x12},  // d 0: the column next to the edge (x 16)
        {"an alternating pair, second column out", -8, 8, 0x11},  // d 1: the edge (x 8)
        {"edge columns repeated, first column out", 0, 16, 0x20 + 9},  // w 9: x 8 + 64
        {"edge columns repeated, ninth column out", -64, 16, 0x20 + 1},  // d 8: the edge
        {"one tile throughout", -24, 24, 0x30},
        {"a strip row keeps its period", -8, 32, 0x40 + 3},  // column -2 mod 4 = 2: x 8 + 16
        {"right of the picture, an alternating pair", 264, 8, 0x11},  // d 0: x 248
    };
    for (const auto& c : cases) {
        uint32_t filled = 0;
        EXPECT_EQ(kestravo_ws::margin_tile(v, true, strips, margin, c.wx, c.wy, &filled), c.want) << c.what;
        EXPECT_EQ(filled, 1u) << c.what;
    }
    uint32_t filled = 0;
    EXPECT_EQ(kestravo_ws::margin_tile(v, false, strips, margin, 0, 8, &filled), 0) << "unbounded: the map's own";
    EXPECT_EQ(kestravo_ws::margin_tile(v, true, strips, margin, 0, -8, &filled), 0) << "above the map";
    EXPECT_EQ(filled, 1u) << "only the synthesized tile above the map counts";
}

// Copies at the send, margin 64: a primitive at x 0-15 continues only to
// the right (256-271), one at 240-255 only to the left (-16 to -1); one
// inside a strip row's band, or not a drawing command of its size, is not
// copied.
TEST(KestravoWsLayout, APrimitiveIsCopiedIntoTheMarginItWouldShowIn) {
    uint32_t out[2][15];
    // The vertices' x of each copy made, copies parted by "|".
    auto xs = [&](int copies, const uint32_t* at, int vertices) {
        std::string text;
        for (int c = 0; c < copies; ++c) {
            text += c ? " |" : "";
            for (int v = 0; v < vertices; ++v) text += " " + std::to_string(int16_t(out[c][at[v]] & 0xFFFF));
        }
        return text;
    };
    const uint32_t rect_at[1] = {1};
    const uint32_t left_rect[2] = {0x780000FFu, 10u << 16 | 0u};
    EXPECT_EQ(xs(kestravo_ws::wrap_copies(left_rect, 2, 64, nullptr, out), rect_at, 1), " 256");
    const uint32_t right_rect[2] = {0x780000FFu, 10u << 16 | 240u};
    EXPECT_EQ(xs(kestravo_ws::wrap_copies(right_rect, 2, 64, nullptr, out), rect_at, 1), " -16");
    // A shaded triangle keeps its colours: only the vertices move.
    const uint32_t tri[6] = {0x30FF0000u, 5u << 16 | 250u, 0x0000FF00u, 9u << 16 | 255u, 0x000000FFu, 7u << 16 | 245u};
    const uint32_t tri_at[3] = {1, 3, 5};
    ASSERT_EQ(kestravo_ws::wrap_copies(tri, 6, 64, nullptr, out), 1);
    EXPECT_EQ(xs(1, tri_at, 3), " -6 -1 -11");
    EXPECT_EQ(out[0][2], 0x0000FF00u);
    EXPECT_EQ(out[0][1] >> 16, 5u) << "y stays";
    EXPECT_EQ(kestravo_ws::wrap_copies(tri, 5, 64, nullptr, out), 0) << "a size its command does not have";
    const uint32_t fill[3] = {0x02000000u, 0, 0x00100010u};
    EXPECT_EQ(kestravo_ws::wrap_copies(fill, 3, 64, nullptr, out), 0) << "not a polygon or rectangle";
    kestravo_ws::Strips strips;
    strips.y0 = -8;
    strips.value[2] = 4;  // y 8-15 on screen
    const uint32_t in_band[2] = {0x780000FFu, 10u << 16 | 200u};
    EXPECT_EQ(kestravo_ws::wrap_copies(in_band, 2, 64, &strips, out), 0) << "inside 32-223 of its strip row";
    EXPECT_EQ(kestravo_ws::wrap_copies(right_rect, 2, 64, &strips, out), 1) << "240-255 lies outside the band";
}
