// The geometry program's twins (no line walk, no dither offsets) draw every
// sample as the main program does, and a batch that dithers keeps the offsets.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gl_surface_fixture.h"

namespace {

using GlGeoPrograms = GlSurfaceTest;

// A precise (sub-pixel) shaded triangle: GL interpolates its colours, so
// with the GPU's dither bit it takes the offsets.
void precise_gouraud() {
    GlPipeline& p = g_glpipe;
    // The corners lie within a pixel of the integer ones passed to the draw call, and each is a
    // multiple of a quarter, which a float holds exactly.
    const float xs[3] = {3.25f, 120.5f, 20.75f}, ys[3] = {2.5f, 30.25f, 125.5f};
    for (int i = 0; i < 3; ++i) p.pc_x[i] = xs[i], p.pc_y[i] = ys[i];
    // Marks the corners as usable; without it the triangle would be drawn from its integer
    // corners, as in the walked case.
    p.pc_valid = 1;
    GL_BACKEND.draw_gouraud_triangle(3, 2, 0x001F, 120, 30, 0x03E0, 20, 125, 0x7C00);
}

void walked_gouraud() { GL_BACKEND.draw_gouraud_triangle(3, 2, 0x001F, 120, 30, 0x03E0, 20, 125, 0x7C00); }

void walked_gouraud_and_line() {
    walked_gouraud();
    // Puts a line next to the triangle, which a program without the line walk could not draw.
    GL_BACKEND.draw_shaded_line(0, 127, 0x7FFF, 127, 0, 0x0421);
}

TEST_F(GlGeoPrograms, TwinsDrawWhatTheMainProgramDraws) {
    ASSERT_EQ(ready, 1) << log;
    // A twin that was not built has the name 0, and the test would then compare the main program
    // with itself.
    ASSERT_NE(g_gl.geo_undithered_prog, 0u);
    ASSERT_NE(g_gl.geo_line_free_undithered_prog, 0u);
    const struct {
        const char* name;
        void (*draw)();
        int dither_bit;
    } cases[] = {
        {"precise_dithered", precise_gouraud, 1},
        {"precise_undithered", precise_gouraud, 0},
        {"walked_with_the_dither_bit", walked_gouraud, 1},
        {"walked_and_a_line", walked_gouraud_and_line, 1},
    };
    GL_BACKEND.set_draw_area(0, 0, 1023, 511);
    // Saved because the loop overwrites the names, and they are the only handles to these
    // programs.
    const GLuint twins[3] = {g_gl.geo_line_free_prog, g_gl.geo_undithered_prog, g_gl.geo_line_free_undithered_prog};
    std::vector<uint8_t> dithered, undithered;
    for (const auto& c : cases) {
        GL_BACKEND.set_dither(c.dither_bit);
        GL_BACKEND.fill_rect(0, 0, 128, 128, 0x0000);
        c.draw();
        // Read back before the names are cleared, so this picture is drawn with the twins still
        // available.
        const std::vector<uint8_t> own = samples();
        // With no twin to choose, the same draw falls to the main program, on a freshly filled
        // background.
        g_gl.geo_line_free_prog = g_gl.geo_undithered_prog = g_gl.geo_line_free_undithered_prog = 0;
        GL_BACKEND.fill_rect(0, 0, 128, 128, 0x0000);
        c.draw();
        const std::vector<uint8_t> main = samples();
        // Put back before the check, so the next case and the shutdown find the real names.
        g_gl.geo_line_free_prog = twins[0], g_gl.geo_undithered_prog = twins[1];
        g_gl.geo_line_free_undithered_prog = twins[2];
        int differ = 0;
        for (size_t i = 0; i < own.size(); ++i) differ += own[i] != main[i];
        EXPECT_EQ(differ, 0) << c.name;
        // Keeps the precise triangle with and without the dither bit for the last check.
        if (c.draw == precise_gouraud) (c.dither_bit ? dithered : undithered) = own;
    }
    GL_BACKEND.set_dither(0);
    ASSERT_EQ(dithered.size(), undithered.size());
    // Equality with the main program is not enough: if the offsets were lost in both, each row
    // would still pass. Here the dither bit has to change the picture.
    EXPECT_NE(dithered, undithered) << "the dithering batch kept its offsets";
}

}  // namespace
