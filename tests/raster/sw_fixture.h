// Shared fixture: a fresh VRAM and a software rasteriser reset to defaults.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "gpu/sw/sw_internal.h"
#include "gr_backend.h"
#include "sw_renderer.h"

// Gives each test its own zeroed 1024x512 VRAM and hands its pointer to a rasteriser whose state
// is global and so outlives the test. SetUp therefore clears scale, wide view, pending triangle
// arms and texel limits. TearDown drops scale and wide view again while the vector still exists.
class SwTest : public ::testing::Test {
  protected:
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512, 0);

    void SetUp() override {
        gr_set_backend(GR_KIND_SOFTWARE);
        sw_set_faithful_authority(0);
        sw_renderer_set_scale(1);
        sw_wide_configure(0, 0);
        sw_wide_set_view(0, 0, 0, 0);
        sw_renderer_init(vram.data());
        sw_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
        sw_set_perspective_triangle(0, 0, 0, 0);
        swr::g_sw.uv_lim[0] = 0;
        swr::g_sw.uv_lim[1] = 0;
        swr::g_sw.uv_lim[2] = 255;
        swr::g_sw.uv_lim[3] = 255;
    }
    void TearDown() override {
        sw_renderer_set_scale(1);
        sw_wide_configure(0, 0);
    }
    uint16_t& px(int x, int y) { return vram[static_cast<size_t>(y) * 1024 + x]; }
};
