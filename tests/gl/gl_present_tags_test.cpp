// Present tags on a real context: with both copies drawn, a hidden command
// leaves the GPU copy untouched and a shifted one lands there moved by the
// shift, while the software copy takes every command as sent; with a render
// thread too. The copies are compared word for word at 1x, where the GPU's
// samples are native pixels (above it CPU VRAM keeps the 1x copy).
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "gl/gl_render_ring.h"
#include "gl_renderer.h"
#include "gl_surface_fixture.h"
#include "gr_backend.h"
#include "psx_gl_host.h"
#include "psx_gpu.h"

namespace {

class GlPresentTags : public GlSurfaceTest {
  protected:
    GlPresentTags() { scale = 1; }
    void TearDown() override {
        gpu_present_hidden = gpu_present_dx = 0;
        gl_renderer_set_cpu_auth_dual(0);
        GlSurfaceTest::TearDown();
    }
    // Words where the two copies differ, and their bounding box.
    static uint64_t differing(int box[4]) {
        uint64_t n = ~0ull;
        gl_renderer_vram_diff(&n, box, nullptr, nullptr);
        return n;
    }
};

TEST_F(GlPresentTags, HiddenCommandsSkipTheGpuCopyAndShiftedOnesMove) {
    ASSERT_EQ(ready, 1) << log;
    gl_renderer_set_cpu_auth_dual(1);
    // A 15-bit texture page at x 512 of one green.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) vram[size_t(y) * 1024 + 512 + size_t(x)] = 0x03E0;
    up_add(512, 0, 527, 15);
    const uint16_t page = 2 << 7 | 512 / 64;
    const struct {
        const char* name;
        std::function<void()> draw;
    } prims[] = {
        {"flat rectangle", [] { GL_BACKEND.draw_flat_rect(10, 10, 8, 8, 0x7C00); }},
        {"flat triangle", [] { GL_BACKEND.draw_flat_triangle(10, 10, 30, 10, 10, 30, 0x001F); }},
        {"Gouraud triangle", [] { GL_BACKEND.draw_gouraud_triangle(10, 10, 0x7C00, 30, 10, 0x03E0, 10, 30, 0x001F); }},
        {"line", [] { GL_BACKEND.draw_line(10, 40, 40, 40, 0x7FFF); }},
        {"textured rectangle",
         [&] {
             GL_BACKEND.set_color_modulation(128, 128, 128, 1);
             GL_BACKEND.draw_textured_rect(10, 60, 8, 8, 0, 0, 0, 0, page);
         }},
        {"textured triangle",
         [&] {
             GL_BACKEND.set_color_modulation(128, 128, 128, 1);
             GL_BACKEND.draw_textured_triangle(10, 80, 0, 0, 26, 80, 15, 0, 10, 96, 0, 15, 0, 0, page);
         }},
    };
    constexpr int kShift = 64;
    for (const auto& p : prims) {
        SCOPED_TRACE(p.name);
        int box[4] = {};
        p.draw();
        EXPECT_EQ(differing(box), 0u) << "untagged: both copies alike";
        // Hidden: the software copy draws it again over a cleared spot; the GPU copy keeps the clear.
        GL_BACKEND.fill_rect(0, 0, 128, 128, 0);
        gpu_present_hidden = 1;
        p.draw();
        gpu_present_hidden = 0;
        int hidden_box[4] = {};
        const uint64_t hidden = differing(hidden_box);
        EXPECT_GT(hidden, 0u);
        // Shifted: the GPU copy holds it kShift to the right, the software copy where sent.
        GL_BACKEND.fill_rect(0, 0, 128, 128, 0);
        gpu_present_dx = kShift;
        p.draw();
        gpu_present_dx = 0;
        EXPECT_EQ(differing(box), 2 * hidden);
        EXPECT_EQ(box[0], hidden_box[0]);
        EXPECT_EQ(box[1], hidden_box[1]);
        EXPECT_EQ(box[2], hidden_box[2] + kShift);
        EXPECT_EQ(box[3], hidden_box[3]);
        GL_BACKEND.fill_rect(0, 0, 128, 128, 0);
    }
}

// With a render thread the tagged command is drawn under the hold, where the
// GPU's hide or shift for it still stands; untagged ones keep being queued.
class GlPresentTagsRenderThread : public ::testing::Test {
  protected:
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512);
    void SetUp() override {
        setenv("GALLIUM_DRIVER", "llvmpipe", 0);
        gl_renderer_register();
        gr_set_backend(GR_KIND_OPENGL);
        gr_init(vram.data());
        gr_set_scale(1);
        testing::internal::CaptureStdout();
        ready = gl_renderer_init_context(gl_host_fake(), nullptr);
        log = testing::internal::GetCapturedStdout();
        gr_refresh_backend();
    }
    void TearDown() override {
        gpu_present_hidden = gpu_present_dx = 0;
        testing::internal::CaptureStdout();
        gl_renderer_render_thread_stop();
        gl_renderer_shutdown();
        testing::internal::GetCapturedStdout();
        gr_set_backend(GR_KIND_SOFTWARE);
        gr_set_scale(1);
    }
    int ready = 0;
    std::string log;
};

TEST_F(GlPresentTagsRenderThread, TaggedCommandsAreDrawnUnderTheHold) {
    ASSERT_EQ(ready, 1) << log;
    ASSERT_EQ(gl_renderer_render_thread_start(1), 1);
    const struct {
        const char* name;
        int hidden, dx;
        uint16_t at_10, at_74;  // VRAM at x 10 and 74 of row 12
    } cases[] = {{"untagged", 0, 0, 0x7C00, 0}, {"hidden", 1, 0, 0, 0}, {"shifted by 64", 0, 64, 0, 0x7C00}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gr_fill_rect(0, 0, 128, 128, 0);
        gpu_present_hidden = c.hidden;
        gpu_present_dx = c.dx;
        gr_draw_flat_rect(10, 10, 8, 8, 0x7C00);
        gpu_present_hidden = gpu_present_dx = 0;
        RtAcquireEvent ev[4];
        const int n = rt_acquire_events(ev, 4);
        if (c.hidden || c.dx) {
            ASSERT_GE(n, 1);
            EXPECT_STREQ(ev[0].reason, "present_tag") << "the newest hold";
        }
        std::vector<uint16_t> row(128);
        gr_vram_transfer_out(0, 12, 128, 1, row.data());
        EXPECT_EQ(row[10], c.at_10);
        EXPECT_EQ(row[74], c.at_74);
        gl_renderer_render_thread_frame_boundary();
    }
}

}  // namespace
