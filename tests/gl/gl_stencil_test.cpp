// The lazy rebuild of stencil bit 0 (the mask bit) from the colour alpha:
// the tiles it runs in, and on a real context (llvmpipe, 2x) that it waits
// for check-mask, covers only the stale rectangle, follows the alpha and
// leaves bit 1 (the bloom class) alone.
#include <gtest/gtest.h>

#include "gl_surface_fixture.h"
#include "psx_render_pass.h"

namespace {

TEST(GlStencilTiles, RowsOfAtMost2048) {
    struct TileCase {
        const char* name;
        int tw, th, x, y, w, h;
        int count;
        GlStencilTile last;
    };
    const TileCase cases[] = {
        {"5000_by_3000_at_8x", 8192, 4096, 0, 0, 5000, 3000, 6, {4096, 2048, 904, 952}},
        {"left_of_the_surface", 100, 100, -10, 0, 20, 5, 1, {0, 0, 10, 5}},
        {"past_the_right_and_bottom", 100, 100, 90, 95, 50, 50, 1, {90, 95, 10, 5}},
        {"exactly_one_tile", 4096, 4096, 2048, 0, 2048, 2048, 1, {2048, 0, 2048, 2048}},
        {"outside", 100, 100, 200, 0, 10, 10, 0, {}},
        {"empty", 100, 100, 10, 10, 0, 10, 0, {}},
    };
    for (const TileCase& c : cases) {
        GlStencilTile tiles[kStencilTilesMax];
        const int n = gl_stencil_tiles(c.tw, c.th, c.x, c.y, c.w, c.h, tiles, kStencilTilesMax);
        ASSERT_EQ(n, c.count) << c.name;
        if (!n) continue;
        const GlStencilTile& t = tiles[n - 1];
        EXPECT_EQ(t.x, c.last.x) << c.name;
        EXPECT_EQ(t.y, c.last.y) << c.name;
        EXPECT_EQ(t.w, c.last.w) << c.name;
        EXPECT_EQ(t.h, c.last.h) << c.name;
    }
    GlStencilTile tiles[kStencilTilesMax];
    ASSERT_EQ(gl_stencil_tiles(8192, 4096, 0, 0, 5000, 3000, tiles, kStencilTilesMax), 6);
    EXPECT_EQ(tiles[1].x, 2048) << "columns inner";
    EXPECT_EQ(tiles[3].y, 2048) << "rows outer";
}

using GlStencil = GlSurfaceTest;

TEST_F(GlStencil, RebuiltFromAlphaWhenCheckMaskTurnsOn) {
    ASSERT_EQ(ready, 1) << log;
    GL_BACKEND.set_mask_bits(0, 0);
    gl_renderer_flush_cpu_uploads();  // the context's first upload of VRAM, not over the paint
    settle_stencil();
    struct Pixel {
        const char* name;
        int x, y;
        float alpha;
        int before, after;
    };
    // Inside the stale rectangle (0..15, 0..15) the alpha wins; outside it
    // the stencil stays as it was, however the alpha reads.
    const Pixel pixels[] = {
        {"alpha_0.6_sets_bit_0", 2, 2, 0.6f, 2, 3},
        {"alpha_0.4_clears_bit_0", 10, 2, 0.4f, 3, 2},
        {"bit_1_clear_stays_clear", 2, 10, 0.6f, 0, 1},
        {"outside_the_stale_rectangle", 20, 2, 0.6f, 0, 0},
    };
    for (const Pixel& p : pixels) paint(p.x, p.y, 1, 1, p.before, 0xFF, p.alpha);
    const uint64_t rebuilds = gl_stencil_rebuilds();
    gl_stencil_stale_add(0, 0, 15, 15);
    EXPECT_EQ(gl_stencil_valid(), 0);
    GL_BACKEND.set_mask_bits(1, 0);
    EXPECT_EQ(gl_stencil_rebuilds(), rebuilds) << "set-mask alone rebuilds nothing";
    for (const Pixel& p : pixels) EXPECT_EQ(stencil_at(p.x, p.y), p.before) << p.name << ": lazy";
    GL_BACKEND.set_mask_bits(0, 1);
    EXPECT_EQ(gl_stencil_valid(), 1);
    EXPECT_EQ(gl_stencil_rebuilds(), rebuilds + 1);
    for (const Pixel& p : pixels) EXPECT_EQ(stencil_at(p.x, p.y), p.after) << p.name;
    GL_BACKEND.set_mask_bits(0, 0);
    GL_BACKEND.set_mask_bits(0, 1);
    EXPECT_EQ(gl_stencil_rebuilds(), rebuilds + 1) << "nothing stale: nothing rebuilt";
}

// A render pass puts the stencil back as it was at its begin, behind its
// alpha there; a rebuild inside the pass does not stand for it after.
TEST_F(GlStencil, APassPutsTheStaleRectangleBack) {
    ASSERT_EQ(ready, 1) << log;
    GL_BACKEND.set_mask_bits(0, 0);
    gl_renderer_flush_cpu_uploads();
    settle_stencil();
    paint(5, 5, 1, 1, 0, 0xFF, 0.6f);  // alpha says masked, bit 0 not yet
    gl_stencil_stale_add(0, 0, 15, 15);
    ASSERT_EQ(gl_renderer_transaction_begin(0, 0, 32, 32, PSX_RP_KIND_LOCAL_PAIR), 1)
        << gl_renderer_pass_begin_reason();
    GL_BACKEND.set_mask_bits(0, 1);  // rebuilt inside the pass
    EXPECT_EQ(stencil_at(5, 5), 1);
    GL_BACKEND.set_mask_bits(0, 0);
    gl_renderer_transaction_restore_ex(0);
    GL_BACKEND.set_mask_bits(0, 1);
    EXPECT_EQ(stencil_at(5, 5), 1) << "caught up again after the pass";
    GL_BACKEND.set_mask_bits(0, 0);
}

}  // namespace
