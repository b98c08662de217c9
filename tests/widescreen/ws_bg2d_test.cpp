// Background layers in native wide: the hooks' results with and without
// the bands, the view of a view-independent layer over its map, and the
// ring refill and its check in guest RAM.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "../gpu/gpu_test_util.h"
#include "psx_memory.h"
#include "psx_ws_bg2d.h"
#include "psx_ws_engine.h"
#include "ws_test_memory.h"

namespace {

// A 320-wide window with 53 extra pixels a side is 426 wide, and where the map is wide enough the
// extra pixels move to the side that still has map. At scroll 0 there is nothing to the left, so
// left 0, right 106 and shift -53; at 192 the window already ends at 192 + 320 = 512, so the
// mirror image holds. A 384-wide map cannot fill 426: without a host arena the view stays as
// given, with one the spare 64 pixels go right and the missing 42 become pads of 21 and 21.
TEST(WsBg2dView, TheWidenedWindowSlidesToStayInsideTheMap) {
    const struct {
        const char* name;
        int32_t map_r, sx;
        int host_arena;
        WsView want;
    } cases[] = {
        {"at the map's left edge", 512, 0, 0, {0, 106, -53, {0, 0}}},
        {"at the map's right edge", 512, 192, 0, {106, 0, 53, {0, 0}}},
        {"in the middle", 512, 100, 0, {53, 53, 0, {0, 0}}},
        {"a map narrower than the wide window", 384, 0, 0, {53, 53, 0, {0, 0}}},
        {"narrower, with a host arena: shown whole", 384, 0, 1, {0, 64, -32, {21, 21}}},
    };
    for (const auto& c : cases) {
        const WsView in = {53, 53, 0, {0, 0}};
        // Left uninitialised on purpose of the comparisons below: the call has to write these
        // fields even where the view comes back unchanged.
        WsView v;
        ws_bg2d_independent_view(0, c.map_r, c.sx, 320, 53, c.host_arena, &in, &v);
        EXPECT_EQ(v.left, c.want.left) << c.name;
        EXPECT_EQ(v.right, c.want.right) << c.name;
        EXPECT_EQ(v.shift, c.want.shift) << c.name;
        EXPECT_EQ(v.pad[0], c.want.pad[0]) << c.name;
        EXPECT_EQ(v.pad[1], c.want.pad[1]) << c.name;
    }
}

class WsBg2d : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(wstest::blank_memory("ws_bg2d"), 0);
        gputest::fresh_gpu();
        for (uint32_t w : {0x08000001u, 0x05000000u, 0x06C60260u, 0x07042018u, 0x03000000u}) gpu_write_gp1(w);
        gpu_ws_engine_reset();
        gpu_ws_set_full_2d(1);
    }
    void TearDown() override {
        gpu_ws_configure(4, 3, 0, 0, 0);
        gpu_ws_set_full_2d(0);
        // The layer addresses outlive a test, and the refill test points them at its own memory,
        // so a fixed set is put back after each test.
        gpu_ws_bg2d_configure(0x800971F8u, 0x800A21B8u, 0x800CD338u, 0x8008EC10u, 64, 3, 84, 1000);
    }
};

// The 53-pixel band rounds up to 4 columns of 16 pixels. Left-hand positions therefore move by -64
// (100 to 36), right-hand ones by +64 (300 to 364), and the column count grows by 4 on each side
// (21 to 29).
TEST_F(WsBg2d, HooksStreamTheBandsColumnsOnlyInNativeWide) {
    const struct {
        const char* name;
        int32_t (*hook)(int32_t);
        int32_t in, wide;
    } cases[] = {
        {"start x", psx_ws_bg2d_startx, 100, 36},
        {"stream left", psx_ws_bg2d_stream_left, 100, 36},
        {"stream right", psx_ws_bg2d_stream_right, 300, 364},
        {"columns", psx_ws_bg2d_cols, 21, 29},
        {"sibling start x", psx_ws_zavra6_bg_startx, 100, 36},
        {"sibling stream left", psx_ws_zavra6_bg_stream_left, 100, 36},
        {"sibling stream right", psx_ws_zavra6_bg_stream_right, 300, 364},
    };
    for (int wide = 0; wide < 2; ++wide) {
        // The aspect stays 16:9 in both rounds and only the mode differs, so the unchanged values
        // of round 0 depend on the mode alone.
        gpu_ws_configure(16, 9, 0, 0, wide ? 2 : 0);
        for (const auto& c : cases) EXPECT_EQ(c.hook(c.in), wide ? c.wide : c.in) << c.name << " wide " << wide;
        // Start columns move 4 to the left within a ring of 64: 10 becomes 6, while 2 - 4 wraps to
        // 62.
        EXPECT_EQ(psx_ws_bg2d_startcol(10, 63), wide ? 6 : 10);
        EXPECT_EQ(psx_ws_zavra6_bg_startcol(2, 63), wide ? 62 : 2) << "wraps in the ring";
        EXPECT_EQ(psx_ws_bg2d_undercap(999, 500), wide ? 1 : 0) << "the widened cap";
        EXPECT_EQ(psx_ws_zavra6_bg_undercap(999), 1);
        EXPECT_EQ(psx_ws_zavra6_bg_undercap(1000), 0);
        EXPECT_EQ(psx_ws_zavra6_bg_bufbase(0x80123450u), 0x80123450u);
    }
}

// One layer at scroll (0, 16) over a map two blocks wide whose tiles are
// numbered 0x100 + row * 16 + column: the refill writes them into the ring,
// tile 0 left of the map; the check then finds them, and a changed cell.
TEST_F(WsBg2d, RefillWritesTheMapsTilesAndTheCheckFindsAChangedCell) {
    constexpr uint32_t kLayer = 0x80020000u, kRing = 0x80030000u, kSize = 0x80040000u, kStride = 0x80040004u;
    constexpr uint32_t kBlockMap = 0x80041000u, kTiles = 0x80042000u;
    gpu_ws_bg2d_configure(kLayer, kRing, kSize, kStride, 64, 1, 84, 1000);
    psx_write_half(kLayer + 10, 0);
    psx_write_half(kLayer + 14, 16);
    psx_write_byte(kLayer + 77, 0);
    psx_write_byte(kLayer + 78, 1);
    psx_write_byte(kLayer + 82, 0x80);
    psx_write_byte(kSize, 2);
    psx_write_half(kStride, 0);
    psx_write_word(0x1F800004u, kBlockMap);
    psx_write_word(0x1F800008u, kTiles);
    // Tile numbers encode their place, so a ring cell shows which tile was fetched: row 2, column
    // 3 is 0x100 + 2 * 16 + 3 = 0x123.
    for (uint32_t t = 0; t < 256; ++t) psx_write_half(kTiles + 2 * t, uint16_t(0x100 + t));
    // The filler differs from 0 and from the numbered tiles. A cell the refill skipped cannot pass
    // for the expected tile 0 left of the map.
    for (uint32_t c = 0; c < 64 * 32; ++c) psx_write_half(kRing + 2 * c, 0xDEAD);
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_zavra6_set_freshfix(1);
    // Must come before the refill, which takes its width from the count last seen by this hook: 21
    // columns plus 4 a side, 29 in all.
    psx_ws_bg2d_cols(21);  // the title's own column count
    psx_ws_zavra6_bg_refill_all();
    EXPECT_EQ(gpu_ws_zavra6_refill_cols(), 4 + 21 + 4);
    // Row 2 (y 32), column 3 (x 48): tile row 2, column 3.
    EXPECT_EQ(psx_read_half(kRing + 2 * 64 * 2 + 3 * 2), 0x123);
    EXPECT_EQ(psx_read_half(kRing + 63 * 2), 0) << "x -16, left of the map";
    // Starts at -1 so that the 0 expected for a matching ring has to be written by the check.
    int32_t bad = -1;
    const int32_t checked = gpu_ws_zavra6_validate(&bad);
    EXPECT_EQ(checked, (4 + 21 + 4) * 18);
    EXPECT_EQ(bad, 0);
    // Ring rows are 64 cells of 2 bytes, so this is byte 2 * 64 * 2 + 3 * 2 = 262. The check still
    // visits all 29 * 18 = 522 cells and counts this one as bad.
    psx_write_half(kRing + 2 * 64 * 2 + 3 * 2, 0x999);
    EXPECT_EQ(gpu_ws_zavra6_validate(&bad), checked);
    EXPECT_EQ(bad, 1);
    gpu_ws_zavra6_set_freshfix(0);
    psx_ws_zavra6_bg_refill_all();
    EXPECT_EQ(psx_read_half(kRing + 2 * 64 * 2 + 3 * 2), 0x999) << "the switch off refills nothing";
    gpu_ws_zavra6_set_freshfix(1);
}

}  // namespace
