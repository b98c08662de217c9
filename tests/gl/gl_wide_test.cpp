// The GPU wide surfaces' pure rules: the aspect fitted to the GPU's limit,
// and a full dump with no room writes nothing.
#include <gtest/gtest.h>

#include "gl/gl_internal.h"
#include "gl_renderer.h"
#include "gl/gl_wide.h"

namespace {

// The limit rules read only the renderer's numbers: no GL call is made.
struct FakeLimits {
    FakeLimits(int max_dim, int scale) {
        gl_core_reset();
        static int dummy_ctx = 0;
        g_gl.ctx = &dummy_ctx;
        g_gl.raster_ok = 1;
        g_gl.gl_max_dim = max_dim;
        g_gl.out_scale = g_gl.hr_scale = scale;
    }
    ~FakeLimits() { gl_core_reset(); }
};

TEST(GlWide, AspectIsFittedToTheGpuLimit) {
    const struct {
        const char* name;
        int max_dim, scale, base_width, num, den;
        int fitted, want_num, want_den;
    } cases[] = {
        {"16:9 at 640 fits 1024", 4096, 4, 640, 16, 9, 0, 16, 9},
        {"21:9 at 640 is narrowed to 1023 columns", 4096, 4, 640, 21, 9, 1, 341, 160},
        {"4:3 never widens", 4096, 4, 640, 4, 3, 0, 4, 3},
        {"a frame as wide as the limit stays 4:3", 4096, 4, 1023, 16, 9, 1, 4, 3},
        {"rows over the limit leave one column", 2000, 4, 320, 16, 9, 1, 4, 3},
        {"no limit known", 0, 4, 640, 21, 9, 0, 21, 9},
        {"no width", 4096, 4, 0, 21, 9, 0, 21, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLimits limits(c.max_dim, c.scale);
        int num = c.num, den = c.den;
        EXPECT_EQ(gl_renderer_fit_wide_aspect(c.base_width, &num, &den), c.fitted);
        EXPECT_EQ(num, c.want_num);
        EXPECT_EQ(den, c.want_den);
    }
    EXPECT_EQ(gl_renderer_fit_wide_aspect(640, nullptr, nullptr), 0) << "no context, no pointers";
}

TEST(GlWide, FullDumpWithoutRoomWritesNothing) {
    FakeLimits limits(4096, 1);
    uint32_t px[4] = {1, 2, 3, 4};
    int w = -1, h = -1;
    for (int max_pixels : {0, -5}) {
        EXPECT_EQ(glb_wide_dump_full(px, max_pixels, &w, &h, 0), 0) << max_pixels;
        EXPECT_EQ(px[0], 1u);
        EXPECT_EQ(w, -1);
        EXPECT_EQ(h, -1);
    }
}

}  // namespace
