// The lazy rebuild of stencil bit 0 (the mask bit) from the colour alpha:
// the tiles it runs in, and on a real context (llvmpipe, 2x) that it waits
// for check-mask, covers only the stale rectangle, follows the alpha and
// leaves bit 1 (the bloom class) alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gl/gl_internal.h"
#include "gr_backend.h"
#include "psx_gl_host.h"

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

class GlStencil : public ::testing::Test {
  protected:
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512);
    void SetUp() override {
        setenv("GALLIUM_DRIVER", "llvmpipe", 0);
        GL_BACKEND.init(vram.data());
        GL_BACKEND.set_scale(2);
        testing::internal::CaptureStdout();
        ready = gl_renderer_init_context(gl_host_fake(), nullptr);
        log = testing::internal::GetCapturedStdout();
    }
    void TearDown() override {
        gl_renderer_shutdown();
        GL_BACKEND.set_scale(1);
    }
    // Colour alpha `a` and stencil `st` over native (x, y, w, h), nothing else.
    static void paint(int x, int y, int w, int h, float a, int st) {
        const int s = g_gl.hr_scale;
        g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, g_gl.hr_fbo);
        g_glp.p_glEnable(GL_SCISSOR_TEST);
        g_glp.p_glScissor(x * s, y * s, w * s, h * s);
        g_glp.p_glClearColor(0.5f, 0.5f, 0.5f, a);
        g_glp.p_glClearStencil(st);
        g_glp.p_glStencilMask(0xFF);
        g_glp.p_glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        g_glp.p_glClearStencil(0);
        g_glp.p_glDisable(GL_SCISSOR_TEST);
        g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    static int stencil_at(int x, int y) {
        uint8_t v = 0xEE;
        g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.hr_fbo);
        g_glp.p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
        g_glp.p_glReadPixels(x * g_gl.hr_scale + 1, y * g_gl.hr_scale + 1, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE,
                             &v);
        g_glp.p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
        g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return v;
    }
    int ready = 0;
    std::string log;
};

TEST_F(GlStencil, RebuiltFromAlphaWhenCheckMaskTurnsOn) {
    ASSERT_EQ(ready, 1) << log;
    GL_BACKEND.set_mask_bits(0, 0);
    gl_renderer_flush_cpu_uploads();  // the context's first upload of VRAM, not over the paint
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
    for (const Pixel& p : pixels) paint(p.x, p.y, 1, 1, p.alpha, p.before);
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

}  // namespace
