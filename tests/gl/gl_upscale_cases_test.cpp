// Primitives with whole-pixel corners at 1x, 2x and 4x, probed at named
// points of native VRAM: above 1x each target sample is covered by the
// primitive at its own corner point, so an edge that falls inside a native
// pixel splits the pixel's block; the mask bit, semi-transparency and the
// texels follow the sample (a native pixel's first sample as well), and CPU
// VRAM keeps what the rasteriser draws at 1x.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "gl/gl_draw.h"
#include "gl/gl_internal.h"
#include "gr_backend.h"
#include "psx_gl_host.h"

namespace {

constexpr uint16_t kBack = 0x0421;  // (1, 1, 1)
constexpr uint16_t kInk = 0x7C1F;  // (31, 0, 31)
constexpr uint16_t kOver = 0x03E0;  // (0, 31, 0)
constexpr uint16_t kPage15 = 10 | 2 << 7;  // 15-bit page at (640, 0)

// A probe: a native point and the 15-bit colour its sample holds at 1x, 2x
// and 4x (8x holds the 4x colours).
struct Probe {
    float x, y;
    uint16_t at[3];
};

struct UpscaleCase {
    const char* name;
    std::function<void()> draw;
    std::vector<Probe> probes;
};

// The right edge runs from (10, 10) to (41, 30): at row 19 it is at 23.95,
// at 19.25 at 24.34 and at 19.5 at 24.73; rows move it a pixel right per
// 0.65 rows, so block (24, 19) is outside at 1x and partly inside above it.
void edge_triangle(uint16_t colour) { GL_BACKEND.draw_flat_triangle(10, 10, 41, 30, 10, 30, colour); }
const std::vector<Probe> kEdge = {
    {23.0f, 19.0f, {kInk, kInk, kInk}},  // inside at every scale
    {24.0f, 19.25f, {kBack, kBack, kInk}},  // only 4x has a sample row there
    {24.0f, 19.5f, {kBack, kInk, kInk}},  // 2x and 4x
    {24.5f, 19.0f, {kBack, kBack, kBack}},  // right of the edge on the block's first row
    {12.0f, 29.75f, {kInk, kInk, kInk}},  // the bottom row, whole
};

// Additive (mode 1) over the background: covered samples are the sum.
constexpr uint16_t kSum = 0x7C3F;  // (31, 1, 31): red and blue saturate

const std::vector<UpscaleCase>& cases() {
    static const std::vector<UpscaleCase> k = {
        {"flat_triangle_edge_between_native_pixels", [] { edge_triangle(kInk); }, kEdge},
        {"mask_bit_kept_per_sample",
         [] {
             // The triangle sets the mask bit; a check-mask fill over it
             // reaches only the samples the triangle left.
             GL_BACKEND.set_mask_bits(1, 0);
             edge_triangle(kInk);
             GL_BACKEND.set_mask_bits(0, 1);
             GL_BACKEND.draw_flat_rect(0, 0, 64, 64, kOver);
             GL_BACKEND.set_mask_bits(0, 0);
         },
         {{23.0f, 19.0f, {kInk, kInk, kInk}},
          {24.0f, 19.25f, {kOver, kOver, kInk}},
          {24.0f, 19.5f, {kOver, kInk, kInk}},
          {24.5f, 19.0f, {kOver, kOver, kOver}}}},
        {"additive_blend_per_sample",
         [] {
             GL_BACKEND.set_semi_transparency(1, 1);
             edge_triangle(kInk);
             GL_BACKEND.set_semi_transparency(0, 0);
         },
         {{23.0f, 19.0f, {kSum, kSum, kSum}},
          {24.0f, 19.25f, {kBack, kBack, kSum}},
          {24.0f, 19.5f, {kBack, kSum, kSum}}}},
        // (10, 50) to (41, 60): the rasteriser's walk puts column 20 on row
        // 53; above 1x the line is one native pixel wide about its centre
        // (53.55 at column 20, 53.64 at 20.25, 53.73 at 20.5), every sample
        // of a block included: (20, 53) lies above it, (20, 54) inside.
        {"line_one_native_pixel_wide",
         [] { GL_BACKEND.draw_line(10, 50, 41, 60, kInk); },
         {{20.0f, 53.0f, {kInk, kBack, kBack}},
          {20.25f, 54.0f, {kBack, kInk, kInk}},
          {20.5f, 54.0f, {kBack, kInk, kInk}},
          {20.5f, 53.25f, {kInk, kBack, kInk}},
          {20.0f, 55.0f, {kBack, kBack, kBack}}}},
        // Eight texels over 29 columns (about 1:4): texel 1 starts at 13.62,
        // which at 1x and 2x no sample of column 13 reaches.
        {"textured_quad_texels_per_sample",
         [] {
             GL_BACKEND.set_color_modulation(128, 128, 128, 1);
             GL_BACKEND.draw_textured_triangle(10, 70, 0, 0, 39, 70, 8, 0, 10, 80, 0, 3, 0, 0, kPage15);
             GL_BACKEND.draw_textured_triangle(39, 70, 8, 0, 39, 80, 8, 3, 10, 80, 0, 3, 0, 0, kPage15);
         },
         {{13.0f, 72.0f, {kInk, kInk, kInk}},
          {13.75f, 72.0f, {kInk, kInk, kOver}},
          {14.0f, 72.0f, {kOver, kOver, kOver}},
          {20.0f, 79.75f, {kOver, kOver, kOver}}}},
        // Red from 0 to 31 over 12 columns, about 2.6 steps a pixel: above
        // 1x the samples inside pixel 14 step with the shading, not hold its
        // corner's colour.
        {"shaded_triangle_steps_per_sample",
         [] { GL_BACKEND.draw_gouraud_triangle(10, 90, 0x0000, 22, 90, 0x001F, 10, 120, 0x0000); },
         {{14.0f, 95.0f, {10, 10, 10}},
          {14.25f, 95.0f, {10, 10, 11}},
          {14.5f, 95.0f, {10, 11, 11}},
          {14.75f, 95.0f, {10, 11, 12}},
          {15.0f, 95.0f, {13, 13, 13}}}},
    };
    return k;
}

class GlUpscaleCases : public ::testing::TestWithParam<int> {
  protected:
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512);
    int ready = 0;
    void SetUp() override {
        setenv("GALLIUM_DRIVER", "llvmpipe", 0);
        GL_BACKEND.init(vram.data());
        GL_BACKEND.set_scale(GetParam());
        testing::internal::CaptureStdout();
        ready = gl_renderer_init_context(gl_host_fake(), nullptr);
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_EQ(ready, 1) << log;
    }
    void TearDown() override {
        gl_renderer_shutdown();
        GL_BACKEND.set_scale(1);
    }
    // The 15-bit colour of the sample holding native point (x, y).
    static uint16_t sample(float x, float y) {
        const int s = g_gl.hr_scale;
        uint8_t px[4] = {};
        g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.hr_fbo);
        g_glp.p_glReadPixels(int(std::floor(x * float(s))), int(std::floor(y * float(s))), 1, 1, GL_RGBA,
                             GL_UNSIGNED_BYTE, px);
        g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        auto five = [](uint8_t v) { return uint16_t(v >> 3); };
        return uint16_t(five(px[0]) | five(px[1]) << 5 | five(px[2]) << 10);
    }
};

TEST_P(GlUpscaleCases, SamplesFollowThePrimitiveAtTheScale) {
    // 8x reads the 4x column: no probe lies between the two sample grids.
    const int scale = GetParam(), col = scale == 1 ? 0 : scale == 2 ? 1 : 2;
    ASSERT_EQ(g_gl.hr_scale, scale);
    for (const UpscaleCase& c : cases()) {
        SCOPED_TRACE(c.name);
        GL_BACKEND.set_draw_area(0, 0, 1023, 511);
        GL_BACKEND.set_mask_bits(0, 0);
        GL_BACKEND.set_semi_transparency(0, 0);
        GL_BACKEND.fill_rect(0, 0, 128, 128, kBack);
        // The texture: texel column 0 ink, the seven after it green.
        for (int v = 0; v < 4; ++v)
            for (int u = 0; u < 8; ++u) vram[640 + size_t(v) * 1024 + size_t(u)] = u == 0 ? kInk : kOver;
        up_add(640, 0, 647, 3);
        gl_renderer_flush_cpu_uploads();
        c.draw();
        gl_flat_flush(SITE_ENSURE);
        for (const Probe& p : c.probes)
            EXPECT_EQ(sample(p.x, p.y), p.at[col]) << "at (" << p.x << ", " << p.y << ") " << scale << "x";
        // The 1x copy is the rasteriser's at every scale (above 1x CPU VRAM
        // keeps it): every native pixel probed.
        gl_renderer_sync_cpu();
        for (const Probe& p : c.probes) {
            const int x = int(p.x), y = int(p.y);
            EXPECT_EQ(vram[size_t(y) * 1024 + size_t(x)] & 0x7FFF, p.at[0]) << "packed (" << x << ", " << y << ")";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, GlUpscaleCases, ::testing::Values(1, 2, 4, 8),
                         [](const auto& info) { return std::to_string(info.param) + "x"; });

}  // namespace
