// Dynamic resolution on a real context (llvmpipe): a step down keeps the
// drawing area's detail (its blocks are not all one colour), every step
// leaves the GPU copy packing to CPU VRAM word for word, a step back up
// restores the ceiling, and a step above the ceiling is refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "gl_renderer.h"
#include "gr_backend.h"
#include "psx_gl_host.h"

namespace {

struct DynresContext : ::testing::Test {
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512);
    void SetUp() override {
        setenv("GALLIUM_DRIVER", "llvmpipe", 0);
        gl_renderer_register();
        gr_set_backend(GR_KIND_OPENGL);
        gr_init(vram.data());
        gr_set_scale(4);
        gl_renderer_set_dynamic_resolution(1);
        if (!gl_renderer_init_context(gl_host_fake(), nullptr)) GTEST_SKIP() << "no EGL context";
        gr_refresh_backend();
    }
    void TearDown() override {
        gl_renderer_shutdown();
        gl_renderer_set_dynamic_resolution(0);
        gr_set_backend(GR_KIND_SOFTWARE);
        gr_set_scale(1);
    }
    uint64_t mismatches() {
        gl_renderer_sync_cpu();
        uint64_t n = ~0ull;
        gl_renderer_vram_diff(&n, nullptr, nullptr, nullptr);
        return n;
    }
};

// Blocks (one a native pixel) of the area at the level drawn that hold more
// than one colour.
int mixed_blocks(int w, int h) {
    const int k = gl_renderer_dynres_level(), row = w * k;
    if (k < 2) return 0;  // a native pixel is one sample
    std::vector<uint32_t> px(size_t(row) * size_t(h) * size_t(k));
    if (!gl_renderer_read_display_hires(px.data(), row * 4, 0, 0, w, h)) return -1;
    int mixed = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t* b = px.data() + size_t(y) * k * row + size_t(x) * k;
            bool one = true;
            for (int j = 0; j < k && one; ++j)
                for (int i = 0; i < k && one; ++i) one = b[size_t(j) * row + i] == b[0];
            mixed += !one;
        }
    return mixed;
}

TEST_F(DynresContext, StepsKeepTheDetailAndThePack) {
    ASSERT_EQ(gl_renderer_dynamic_resolution_ceiling(), 4);
    gr_set_draw_area(0, 0, 127, 127);
    gr_set_draw_offset(0, 0);
    gr_fill_rect(0, 0, 128, 128, 0x0000);
    // Precise (sub-pixel) vertices: the GPU draws its edges at the scale.
    gr_set_precise_triangle(1, 3 << 16 | 0x5000, 5 << 16 | 0x3000, 120 << 16 | 0x9000, 40 << 16 | 0x2000,
                            30 << 16 | 0xC000, 117 << 16 | 0x7000);
    gr_draw_flat_triangle(3, 5, 120, 40, 30, 117, 0x7FFF);
    gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
    ASSERT_EQ(mismatches(), 0u);
    ASSERT_GT(mixed_blocks(128, 128), 40) << "the 4x picture has detail inside native pixels";
    const struct {
        const char* name;
        int level, result, level_after;
        bool detail;  // blocks inside native pixels differ
    } steps[] = {{"down to 2", 2, 1, 2, true},
                 {"up above the ceiling is refused", 5, 0, 2, true},
                 {"back to 4", 4, 1, 4, true},
                 {"down to 1", 1, 1, 1, false},
                 {"back to 4 from 1x has nothing inside a pixel", 4, 1, 4, false}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(gl_renderer_step_internal_scale_now(s.level), s.result);
        EXPECT_EQ(gl_renderer_dynres_level(), s.level_after);
        EXPECT_EQ(mismatches(), 0u) << "the GPU copy packs to CPU VRAM";
        if (s.detail) {
            EXPECT_GT(mixed_blocks(128, 128), 40) << "the triangle's edges keep their detail";
        } else {
            EXPECT_EQ(mixed_blocks(128, 128), 0);
        }
    }
}

}  // namespace
