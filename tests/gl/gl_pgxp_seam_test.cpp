// Seam widening of precise triangles: the width the settings give at each
// scale the surface is drawn at, where the widened corners land, and the
// colours and depths re-derived there. No context is needed: the geometry
// is plain arithmetic.
#include <gtest/gtest.h>

#include <cmath>

#include "gl/gl_draw.h"
#include "gl/gl_internal.h"
#include "gl_renderer.h"

namespace {

TEST(GlPgxpSeam, WidthFollowsModeAndOutputScale) {
    const struct {
        const char* name;
        int mode, scale;
        float width;
        int target_scale = 0;  // the VRAM target's, when it differs (window tiles)
    } cases[] = {
        {"off", 0, 4, 0.0f},
        {"fine_at_1x", 1, 1, 0.0f},
        {"wide_at_1x", 2, 1, 0.0f},
        {"fine_at_4x", 1, 4, 0.25f},
        {"wide_at_4x", 2, 4, 0.5f},
        {"fine_at_2x", 1, 2, 0.5f},
        {"clamped_high", 5, 4, 0.5f},
        {"clamped_low", -1, 4, 0.0f},
        // Window tiles: VRAM at 1x, the displayed area at 14x.
        {"fine_in_window_tiles", 1, 14, 1.0f / 14.0f, 1},
        {"wide_in_window_tiles", 2, 14, 0.5f, 1},
    };
    const int old_scale = g_gl.hr_scale, old_out = g_gl.out_scale;
    for (const auto& c : cases) {
        gl_renderer_set_pgxp_seam(c.mode);
        g_gl.out_scale = c.scale;
        g_gl.hr_scale = c.target_scale ? c.target_scale : c.scale;
        EXPECT_FLOAT_EQ(gl_pgxp_seam_width(), c.width) << c.name;
    }
    EXPECT_EQ(gl_renderer_set_pgxp_seam(5), 1);
    EXPECT_EQ(gl_renderer_get_pgxp_seam(), 2);
    // Off, the answer is the other features' wish (none here).
    EXPECT_EQ(gl_renderer_set_pgxp_seam(-1), gl_renderer_get_pgxp_depth() || gl_renderer_get_pgxp_color_perspective());
    EXPECT_EQ(gl_renderer_get_pgxp_seam(), 0);
    g_gl.hr_scale = old_scale, g_gl.out_scale = old_out;
}

TEST(GlPgxpSeam, CornersMoveOutwardByTheWidth) {
    const struct {
        const char* name;
        float x[3], y[3], w;
        int widened;
        float nx[3], ny[3];  // the corners after (when widened)
        float tol;
    } cases[] = {
        // A right angle at (0, 0): its corner moves (-w, -w), each edge out by w.
        {"right_angle", {0, 10, 0}, {0, 0, 10}, 0.5f, 1, {-0.5f, 11.2071f, -0.5f}, {-0.5f, -0.5f, 11.2071f}, 0.001f},
        // The same triangle wound the other way widens the same.
        {"other_winding", {0, 0, 10}, {0, 10, 0}, 0.5f, 1, {-0.5f, -0.5f, 11.2071f}, {-0.5f, 11.2071f, -0.5f}, 0.001f},
        {"no_width", {0, 10, 0}, {0, 0, 10}, 0.0f, 0, {0, 10, 0}, {0, 0, 10}, 0.0f},
        {"collinear", {0, 5, 10}, {0, 5, 10}, 0.5f, 0, {0, 5, 10}, {0, 5, 10}, 0.0f},
        {"zero_edge", {3, 3, 8}, {4, 4, 9}, 0.5f, 0, {3, 3, 8}, {4, 4, 9}, 0.0f},
    };
    for (const auto& c : cases) {
        float x[3] = {c.x[0], c.x[1], c.x[2]}, y[3] = {c.y[0], c.y[1], c.y[2]}, wts[9] = {};
        uint64_t before = 0, after = 0;
        gl_renderer_pgxp_render_stats(nullptr, nullptr, &before);
        EXPECT_EQ(gl_pgxp_seam_expand(x, y, c.w, wts), c.widened) << c.name;
        gl_renderer_pgxp_render_stats(nullptr, nullptr, &after);
        EXPECT_EQ(after - before, uint64_t(c.widened)) << c.name;
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(x[i], c.nx[i], c.tol) << c.name << " corner " << i;
            EXPECT_NEAR(y[i], c.ny[i], c.tol) << c.name << " corner " << i;
        }
        if (!c.widened) continue;
        // The weights place each new corner in the old triangle.
        for (int i = 0; i < 3; ++i) {
            float px = 0, py = 0, sum = 0;
            for (int j = 0; j < 3; ++j)
                px += wts[3 * i + j] * c.x[j], py += wts[3 * i + j] * c.y[j], sum += wts[3 * i + j];
            EXPECT_NEAR(sum, 1.0f, 1e-4f) << c.name;
            EXPECT_NEAR(px, x[i], 1e-3f) << c.name;
            EXPECT_NEAR(py, y[i], 1e-3f) << c.name;
        }
    }
}

TEST(GlPgxpSeam, SharpCornerMovesAtMostTwiceTheWidth) {
    float x[3] = {0, 100, 100}, y[3] = {0, 1, -1}, wts[9];
    ASSERT_EQ(gl_pgxp_seam_expand(x, y, 0.5f, wts), 1);
    EXPECT_LE(std::hypot(x[0], y[0]), 1.0f + 1e-4f);
    EXPECT_GT(std::hypot(x[0], y[0]), 0.9f);
}

TEST(GlPgxpSeam, ColoursAndDepthsFollowTheNewCorners) {
    float x[3] = {0, 10, 0}, y[3] = {0, 0, 10}, wts[9];
    ASSERT_EQ(gl_pgxp_seam_expand(x, y, 0.5f, wts), 1);
    // A constant colour stays; a ramp along x is extrapolated by the move.
    float flat[9] = {8, 8, 8, 8, 8, 8, 8, 8, 8};
    gl_pgxp_seam_attr(wts, flat, 3, nullptr);
    for (float v : flat) EXPECT_NEAR(v, 8.0f, 1e-4f);
    float ramp[9] = {0, 0, 0, 20, 0, 0, 0, 0, 0};
    gl_pgxp_seam_attr(wts, ramp, 3, nullptr);
    EXPECT_NEAR(ramp[0], -1.0f, 1e-3f);  // x = -0.5 on a ramp of 2 a pixel
    // Equal depths stay; depths stay within 1..65535.
    float z[3] = {1000, 1000, 1000};
    gl_pgxp_seam_sz(wts, z);
    for (float v : z) EXPECT_NEAR(v, 1000.0f, 0.05f);
    float deep[3] = {65535, 65535, 65535};
    gl_pgxp_seam_sz(wts, deep);
    for (float v : deep) EXPECT_LE(v, 65535.0f);
}

}  // namespace
