// Depth testing of precise triangles on a real context: two overlapping
// triangles with the precision layer's depths, untextured or textured, and
// which one the GPU's surface shows where they overlap.
#include <gtest/gtest.h>

#include <vector>

#include "gl_renderer.h"
#include "gl_surface_fixture.h"

namespace {

constexpr uint16_t kRed = 0x001F, kGreen = 0x03E0;
// A 15-bit texture page at x 640: red texels in u 0..63, green in 64..127.
constexpr uint16_t kPage = (2 << 7) | 10;

class GlPgxpDepthDraw : public GlSurfaceTest {
  protected:
    void SetUp() override {
        GlSurfaceTest::SetUp();
        set_up_page();
    }
    // The texture page and the draw state the triangles use.
    void set_up_page() {
        std::vector<uint16_t> texels(128 * 64);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 128; ++x) texels[size_t(y * 128 + x)] = x < 64 ? kRed : kGreen;
        GL_BACKEND.vram_transfer_in(640, 0, 128, 64, texels.data());
        GL_BACKEND.set_draw_area(0, 0, 1023, 511);
        GL_BACKEND.set_semi_transparency(0, 0);
        GL_BACKEND.set_color_modulation(128, 128, 128, 1);
    }
    void TearDown() override {
        gl_renderer_set_pgxp_depth(0);
        GlSurfaceTest::TearDown();
    }

    // One triangle over (10, 10)-(70, 70), all its corners at depth z.
    void triangle(bool textured, uint16_t colour, float z) {
        GL_BACKEND.set_precise_triangle(1, 10 << 16, 10 << 16, 70 << 16, 10 << 16, 10 << 16, 70 << 16);
        GL_BACKEND.set_depth_triangle(1, z, z, z);
        if (!textured) {
            GL_BACKEND.draw_flat_triangle(10, 10, 70, 10, 10, 70, colour);
            return;
        }
        const int u = colour == kRed ? 8 : 72;
        GL_BACKEND.draw_textured_triangle(10, 10, u, 8, 70, 10, u + 40, 8, 10, 70, u, 48, 0, 0, kPage);
    }

    // What the GPU drew at the scale: above 1x CPU VRAM keeps the software
    // rasteriser's 1x copy, which has no depth.
    static uint16_t shown_at(int x, int y) { return surface_word(x, y); }
};

TEST_F(GlPgxpDepthDraw, TheNearerTriangleStaysWhereTheyOverlap) {
    ASSERT_TRUE(ready);
    const struct {
        const char* name;
        bool textured, depth;
        float first_z, second_z;
        uint16_t shown;
    } cases[] = {
        {"untextured_off_later_wins", false, false, 2000, 4000, kGreen},
        {"untextured_on_nearer_first_stays", false, true, 2000, 4000, kRed},
        {"untextured_on_nearer_later_wins", false, true, 4000, 2000, kGreen},
        {"textured_off_later_wins", true, false, 2000, 4000, kGreen},
        {"textured_on_nearer_first_stays", true, true, 2000, 4000, kRed},
        {"textured_on_nearer_later_wins", true, true, 4000, 2000, kGreen},
        // Coplanar: the later one passes (its colour pass is biased nearer).
        {"textured_on_coplanar_later_wins", true, true, 3000, 3000, kGreen},
    };
    uint64_t tested_before = 0;
    gl_renderer_pgxp_render_stats(&tested_before, nullptr, nullptr);
    for (const auto& c : cases) {
        gl_renderer_set_pgxp_depth(c.depth);
        GL_BACKEND.fill_rect(0, 0, 128, 128, 0);
        triangle(c.textured, kRed, c.first_z);
        triangle(c.textured, kGreen, c.second_z);
        EXPECT_EQ(shown_at(20, 20), c.shown) << c.name;
        uint64_t tested = 0;
        gl_renderer_pgxp_render_stats(&tested, nullptr, nullptr);
        EXPECT_EQ(tested - tested_before, c.depth ? 2u : 0u) << c.name;
        tested_before = tested;
    }
}

// A second context in one process draws textured triangles like the first:
// nothing cached for the first context's programs and record texture is
// taken for the new one's (their names repeat).
TEST_F(GlPgxpDepthDraw, ASecondContextDrawsTexturedLikeTheFirst) {
    ASSERT_TRUE(ready);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        GL_BACKEND.fill_rect(0, 0, 128, 128, 0);
        triangle(true, kGreen, 3000);
        EXPECT_EQ(shown_at(20, 20), kGreen);
        if (round) break;
        gl_renderer_shutdown();
        testing::internal::CaptureStdout();
        ASSERT_TRUE(gl_renderer_init_context(gl_host_fake(), nullptr));
        testing::internal::GetCapturedStdout();
        set_up_page();
    }
}

}  // namespace
