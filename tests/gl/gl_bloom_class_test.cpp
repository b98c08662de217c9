// The bloom class (stencil bit 1 of the VRAM surface) the draws leave for the
// post effects while bloom is on: additive blends and precise 3D triangles
// are sources, opaque 2D draws and fills are not, modes 0 and 2 in 2D keep
// what was there, a pixel check-mask keeps keeps its class, and with bloom
// off nothing is marked. Real context (llvmpipe) at 2x.
#include <gtest/gtest.h>

#include "gl/gl_draw.h"
#include "gl_post.h"
#include "gl_surface_fixture.h"
#include "psx_host_options.h"

namespace {

class GlBloomClass : public GlSurfaceTest {
  protected:
    void SetUp() override {
        psx_host_option_set("PSX_BLOOM", nullptr);
        GlSurfaceTest::SetUp();
    }
    void TearDown() override {
        gl_renderer_set_bloom(0.0f);
        GlSurfaceTest::TearDown();
    }
};

// A 15-bit texture at page 10 (x 640): texels with the semi-transparency bit.
constexpr uint16_t kPage15 = 10 | 2 << 7;

struct ClassCase {
    const char* name;
    float bloom;
    bool premarked;  // bit 1 set under the draw before it
    bool check_mask;  // the pixel's mask bit is set and check-mask is on
    void (*draw)();
    int bit1;  // bit 1 at the draw's pixel afterwards
    int bit0 = 0;  // bit 0 (the mask bit) there: set under check-mask, or by the texel's own bit
};

void opaque_rect() {
    GL_BACKEND.set_semi_transparency(0, 0);
    GL_BACKEND.draw_flat_rect(40, 40, 8, 8, 0x7FFF);
}
void semi_rect(int mode) {
    GL_BACKEND.set_semi_transparency(1, mode);
    GL_BACKEND.draw_flat_rect(40, 40, 8, 8, 0x7FFF);
}
void precise_3d_triangle() {
    GL_BACKEND.set_semi_transparency(0, 0);
    GL_BACKEND.set_precise_triangle(1, 30 << 16, 30 << 16, 60 << 16, 30 << 16, 30 << 16, 60 << 16);
    GL_BACKEND.set_depth_triangle(1, 400.0f, 400.0f, 400.0f);
    GL_BACKEND.draw_flat_triangle(30, 30, 60, 30, 30, 60, 0x03E0);
}
void additive_line() {
    GL_BACKEND.set_semi_transparency(1, 1);
    GL_BACKEND.draw_line(40, 44, 47, 44, 0x7FFF);
}
void precise_3d_textured_triangle(int semi_en) {
    GL_BACKEND.set_semi_transparency(semi_en, 0);
    GL_BACKEND.set_color_modulation(128, 128, 128, 1);
    GL_BACKEND.set_precise_triangle(1, 30 << 16, 30 << 16, 60 << 16, 30 << 16, 30 << 16, 60 << 16);
    GL_BACKEND.set_depth_triangle(1, 400.0f, 400.0f, 400.0f);
    GL_BACKEND.draw_textured_triangle(30, 30, 0, 0, 60, 30, 7, 0, 30, 60, 0, 7, 0, 0, kPage15);
}
void plain_textured_triangle() {
    GL_BACKEND.set_semi_transparency(0, 0);
    GL_BACKEND.set_color_modulation(128, 128, 128, 1);
    GL_BACKEND.set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
    GL_BACKEND.set_depth_triangle(0, 0.0f, 0.0f, 0.0f);
    GL_BACKEND.draw_textured_triangle(30, 30, 0, 0, 60, 30, 7, 0, 30, 60, 0, 7, 0, 0, kPage15);
}
void fill() { GL_BACKEND.fill_rect(32, 32, 32, 32, 0x1234); }
void textured_sprite(int semi_en, int mode) {
    GL_BACKEND.set_semi_transparency(semi_en, mode);
    GL_BACKEND.set_color_modulation(128, 128, 128, 1);
    GL_BACKEND.draw_textured_rect(40, 40, 8, 8, 0, 0, 0, 0, kPage15);
}

TEST_F(GlBloomClass, TheDrawsMarkTheirClass) {
    ASSERT_EQ(ready, 1) << log;
    const ClassCase cases[] = {
        {"opaque_2d_clears", 1.0f, true, false, opaque_rect, 0},
        {"additive_marks", 1.0f, false, false, [] { semi_rect(1); }, 2},
        {"quarter_additive_marks", 1.0f, false, false, [] { semi_rect(3); }, 2},
        {"average_keeps_a_mark", 1.0f, true, false, [] { semi_rect(0); }, 2},
        {"average_keeps_no_mark", 1.0f, false, false, [] { semi_rect(0); }, 0},
        {"subtract_keeps_no_mark", 1.0f, false, false, [] { semi_rect(2); }, 0},
        {"precise_3d_marks", 1.0f, false, false, precise_3d_triangle, 2},
        {"additive_line_marks", 1.0f, false, false, additive_line, 2},
        {"fill_clears", 1.0f, true, false, fill, 0},
        {"check_mask_keeps_no_mark", 1.0f, false, true, [] { semi_rect(1); }, 0, 1},
        {"check_mask_keeps_a_mark", 1.0f, true, true, opaque_rect, 2, 1},
        {"additive_texels_mark", 1.0f, false, false, [] { textured_sprite(1, 1); }, 2, 1},
        {"opaque_texels_clear", 1.0f, true, false, [] { textured_sprite(0, 0); }, 0, 1},
        {"average_texels_keep", 1.0f, true, false, [] { textured_sprite(1, 0); }, 2, 1},
        {"precise_3d_texels_mark", 1.0f, false, false, [] { precise_3d_textured_triangle(0); }, 2, 1},
        {"precise_3d_average_texels_mark", 1.0f, false, false, [] { precise_3d_textured_triangle(1); }, 2, 1},
        {"plain_textured_triangle_clears", 1.0f, true, false, plain_textured_triangle, 0, 1},
        {"bloom_off_marks_nothing", 0.0f, false, false, [] { semi_rect(1); }, 0},
        {"bloom_off_clears_nothing", 0.0f, true, false, opaque_rect, 2},
    };
    for (const ClassCase& c : cases) {
        gl_renderer_set_bloom(c.bloom);
        GL_BACKEND.set_draw_area(0, 0, 1023, 511);
        GL_BACKEND.set_mask_bits(0, 0);
        GL_BACKEND.fill_rect(0, 0, 128, 128, 0);
        for (int i = 0; i < 8 * 8; ++i) vram[640 + (i / 8) * 1024 + i % 8] = 0x801F;
        if (c.check_mask) vram[44 * 1024 + 44] = 0x8000;
        up_add(640, 0, 647, 7);
        up_add(44, 44, 44, 44);
        gl_renderer_flush_cpu_uploads();
        if (c.premarked) paint(32, 32, 32, 32, 2, 2);
        if (c.check_mask) GL_BACKEND.set_mask_bits(0, 1);
        c.draw();
        gl_flat_flush(SITE_ENSURE);
        const int st = stencil_at(44, 44);
        ASSERT_GE(st, 0) << c.name << ": the block's samples differ";
        EXPECT_EQ(st & 2, c.bit1) << c.name;
        EXPECT_EQ(st & 1, c.bit0) << c.name << ": the mask bit";
        vram[44 * 1024 + 44] = 0;
    }
}

}  // namespace
