// The GPU wide surfaces: the aspect fitted to the GPU's limit, a full dump
// with no room writes nothing, and on a real context the pool, the GPU-limit
// refusal, clears and read-backs, and when projected triangles may use them.
#include <gtest/gtest.h>

#include "gl/gl_internal.h"
#include "gl/gl_wide.h"
#include "gl_renderer.h"
#include "gl_surface_fixture.h"
#include "psx_ws_engine.h"
#include "psx_ws_tags.h"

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

using GlWideSurface = GlSurfaceTest;

// The surface of `base` read whole: its pixels, width and height.
struct Dump {
    std::vector<uint32_t> px;
    int w = 0, h = 0, n = 0;
    uint32_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
};
Dump dump(int base) {
    Dump d;
    d.px.assign(size_t(2048) * 2048, 0);
    d.n = glb_wide_dump_full(d.px.data(), int(d.px.size()), &d.w, &d.h, base);
    return d;
}

TEST_F(GlWideSurface, FourBasesGetSurfacesAndAFifthNone) {
    ASSERT_EQ(ready, 1) << log;
    glb_wide_configure(426, 53);
    for (int base : {0, 320, 640, 960}) {
        glb_wide_set_target(base);
        EXPECT_NE(gl_wide_current_fbo(), 0u) << base;
    }
    glb_wide_set_target(100);
    EXPECT_EQ(gl_wide_current_fbo(), 0u) << "no eviction";
    glb_wide_set_target(320);
    EXPECT_NE(gl_wide_current_fbo(), 0u) << "a base keeps its surface";
    glb_wide_configure(0, 0);
    EXPECT_EQ(gl_wide_current_fbo(), 0u);
    EXPECT_EQ(dump(320).n, 0) << "all released";
}

TEST_F(GlWideSurface, TheGpuLimitRefusalIsPrintedOnceAWidth) {
    ASSERT_EQ(ready, 1) << log;
    g_gl.gl_max_dim = 1100;  // 512 rows at 2x fit; 600 columns need 1200
    testing::internal::CaptureStdout();
    glb_wide_configure(600, 140);
    glb_wide_set_target(0);
    glb_wide_set_target(0);
    glb_wide_clear(0, 0, 240, 0x1F);
    const std::string once = testing::internal::GetCapturedStdout();
    EXPECT_EQ(gl_wide_current_fbo(), 0u);
    const std::string line =
        "psxmorvek: GL native-wide surface 1200x1024 at 2x exceeds the GPU limit 1100; presenting 4:3\n";
    EXPECT_EQ(once, line);
    testing::internal::CaptureStdout();
    glb_wide_configure(580, 130);
    glb_wide_set_target(0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("surface 1160x1024 at 2x"), std::string::npos)
        << "a new width prints again";
    testing::internal::CaptureStdout();
    glb_wide_configure(540, 110);
    glb_wide_set_target(0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "1080 columns fit";
    EXPECT_NE(gl_wide_current_fbo(), 0u);
}

// Each base's surface keeps its own clears; the read-back is W x S wide with
// both margins, its colours widened from 5 bits and the mask bit in alpha,
// and its 4:3 centre the VRAM target's (black here).
TEST_F(GlWideSurface, ClearsReachTheirOwnBaseAndTheReadBackHasTheMargins) {
    ASSERT_EQ(ready, 1) << log;
    g_gl_settings.accurate_blend = 0;
    glb_wide_configure(426, 53);
    glb_wide_clear(0, 0, 512, 0x001F);  // red
    glb_wide_clear(320, 0, 512, 0x8000 | 0x7C00);  // blue, mask set
    glb_wide_clear_margins(320, 10, 20, 0x03E0, 1);  // green on the left margin's rows 10..29
    const Dump a = dump(0), b = dump(320);
    ASSERT_EQ(a.n, 426 * 2 * 1024);
    ASSERT_EQ(a.w, 426 * 2);
    ASSERT_EQ(a.h, 1024);
    ASSERT_EQ(b.n, a.n);
    const struct {
        const char* name;
        const Dump& d;
        int x, y;
        uint32_t want;
    } cases[] = {
        {"base 0: left margin", a, 0, 0, 0x00FF0000u},
        {"base 0: right margin", a, 851, 1023, 0x00FF0000u},
        {"base 0: centre from VRAM", a, 426, 100, 0x00000000u},
        {"base 320: left margin cleared green", b, 105, 20, 0x0000FF00u},
        {"base 320: the centre from VRAM past the margin", b, 106, 20, 0x00000000u},
        {"base 320: right margin blue, mask bit", b, 746, 20, 0xFF0000FFu},
        {"base 320: rows past the band", b, 50, 60, 0xFF0000FFu},
    };
    for (const auto& c : cases) EXPECT_EQ(c.d.at(c.x, c.y), c.want) << c.name;
    std::vector<uint32_t> rows(426 * 2 * 2);
    EXPECT_EQ(glb_render_wide_display(rows.data(), 426 * 2 * 4, 320, 100, 1), 426 * 2 * 2) << "one line, two rows";
    EXPECT_EQ(rows[0], 0xFF0000FFu) << "the display read is opaque";
    EXPECT_EQ(rows[426 * 2 + 426], 0xFF000000u) << "its centre too";
}

}  // namespace

namespace {

// The backdrop stretch of a batch class on the surface of base 320: 426
// wide with 53-column margins, so 320 inner columns centred at x 480.
TEST_F(GlWideSurface, BackdropClassesGetTheirStretchAboutTheCentre) {
    ASSERT_EQ(ready, 1) << log;
    glb_wide_configure(426, 53);
    glb_wide_set_target(320);
    ASSERT_NE(gl_wide_current_fbo(), 0u);
    const struct {
        const char* name;
        int on, pct, edge_pct, gate;
        float scale, centre;
    } cases[] = {
        {"ordinary batch", 1, 0, 0, 0, 1.0f, 0.0f},
        {"stretch off", 0, 0, 0, 1, 1.0f, 0.0f},
        {"backdrop, automatic", 1, 0, 0, 1, 426.0f / 320.0f, 480.0f},
        {"backdrop at 150%", 1, 150, 0, 1, 1.5f, 480.0f},
        {"textured edge, automatic", 1, 0, 0, 2, -426.0f / 320.0f, 480.0f},
        {"textured edge at 200%", 1, 150, 200, 2, -2.0f, 480.0f},
        {"textured edge, the backdrop's factor", 1, 150, 0, 2, -1.5f, 480.0f},
    };
    for (const auto& c : cases) {
        g_ws_bd_stretch_on = c.on, g_ws_bd_stretch_pct = c.pct, g_ws_tex_edge_pct = c.edge_pct;
        float s = 9.0f, x = 9.0f;
        gl_wide_bd_scale(c.gate, &s, &x);
        EXPECT_FLOAT_EQ(s, c.scale) << c.name;
        EXPECT_FLOAT_EQ(x, c.centre) << c.name;
    }
    // Without the phase mode a triangle is backdrop while it stays within
    // the centre widened by the threshold (24 columns).
    g_ws_bd_stretch_on = 1, g_ws_bd_stretch_pct = 0, g_ws_tex_edge_pct = 0;
    const struct {
        float lo, hi;
        int gate;
    } spans[] = {{296, 664, 1}, {295, 600, 0}, {400, 665, 0}, {330, 340, 1}};
    for (const auto& t : spans) {
        const float xs[3] = {t.lo, (t.lo + t.hi) * 0.5f, t.hi};
        EXPECT_EQ(gl_bd_prim_gate(xs), t.gate) << t.lo << ".." << t.hi;
        g_ws_bd_stretch_on = 0;
        EXPECT_EQ(gl_bd_prim_gate(xs), 0) << "stretch off";
        g_ws_bd_stretch_on = 1;
    }
    glb_wide_configure(0, 0);
    float s = 9.0f, x = 9.0f;
    gl_wide_bd_scale(1, &s, &x);
    EXPECT_EQ(s, 1.0f) << "no wide configuration";
    EXPECT_EQ(x, 0.0f);
    g_ws_bd_stretch_on = 0;
}

}  // namespace

namespace {

// The gate's steps in order on the surface of base 320 (centre columns
// 320..639): the flat backdrop takes every untextured triangle, textured
// ones go on to the range test; and the columns a stretched draw covers.
TEST_F(GlWideSurface, BackdropGateTakesTheFlatStepBeforeTheRange) {
    ASSERT_EQ(ready, 1) << log;
    glb_wide_configure(426, 53);
    glb_wide_set_target(320);
    g_ws_bd_stretch_on = 1, g_ws_bd_stretch_pct = 0, g_ws_tex_edge_pct = 0, g_ws_bd_phase_mode = 0;
    const struct {
        const char* name;
        int flat, textured;
        float lo, hi;
        int gate;
    } cases[] = {
        {"flat backdrop, untextured, far out", 1, 0, 0, 1000, 1},
        {"flat backdrop, textured, far out", 1, 1, 0, 1000, 0},
        {"flat backdrop, textured, in the centre", 1, 1, 330, 340, 1},
        {"no flat backdrop, untextured, far out", 0, 0, 0, 1000, 0},
        {"no flat backdrop, untextured, in the centre", 0, 0, 330, 340, 1},
    };
    for (const auto& c : cases) {
        gpu_ws_set_nw_flat_backdrop(c.flat);
        const float xs[3] = {c.lo, c.hi, c.hi};
        EXPECT_EQ(gl_bd_prim_gate(xs, c.textured), c.gate) << c.name;
    }
    gpu_ws_set_nw_flat_backdrop(0);
    const struct {
        const char* name;
        int gate, x0, x1;
        float left, right;
        int c0, c1;
    } columns[] = {
        {"ordinary", 0, 324, 635, 324.0f, 636.0f, 324, 635},
        {"backdrop about 480 by 426/320", 1, 324, 635, 272.325f, 687.675f, 272, 687},
        {"textured edge: the centre stays", 2, 400, 500, 400.0f, 501.0f, 400, 500},
        {"textured edge: the outside stretches", 2, 300, 700, 293.375f, 721.206f, 293, 721},
    };
    for (const auto& c : columns) {
        int x0 = c.x0, x1 = c.x1;
        float l = 0, r = 0;
        gl_wide_bd_columns(c.gate, &x0, &x1, &l, &r);
        EXPECT_NEAR(l, c.left, 1e-3) << c.name;
        EXPECT_NEAR(r, c.right, 1e-3) << c.name;
        EXPECT_EQ(x0, c.c0) << c.name;
        EXPECT_EQ(x1, c.c1) << c.name;
    }
    glb_wide_configure(0, 0);
    g_ws_bd_stretch_on = 0;
}

}  // namespace

namespace {

// In the full composite (native wide on 16:9 with the phase backdrop) the
// surface's centre is not copied from VRAM when it is read, so a fill, a
// copy and an upload inside it reach the surface as they land: each red
// block shows at its column plus the 53-column margin; with the fast
// centre (no backdrop mode) the read copies them in instead.
TEST_F(GlWideSurface, FillsCopiesAndUploadsReachTheFullComposite) {
    ASSERT_EQ(ready, 1) << log;
    gpu_ws_configure(16, 9, 0, 0, 2);
    GL_BACKEND.set_draw_area(0, 0, 1023, 511);
    const std::vector<uint16_t> red(8 * 8, 0x001F);
    for (const int full : {1, 0}) {
        gpu_ws_set_nw_phase_backdrop(full);
        ASSERT_EQ(gpu_ws_background_requires_full_composite(), full);
        glb_wide_configure(426, 53);
        glb_wide_set_target(0);
        GL_BACKEND.fill_rect(100, 10, 8, 8, 0x001F);
        GL_BACKEND.vram_transfer_in(600, 10, 8, 8, red.data());
        GL_BACKEND.copy_rect(600, 10, 200, 10, 8, 8);
        GL_BACKEND.vram_transfer_in(250, 10, 8, 8, red.data());
        const Dump d = dump(0);
        ASSERT_GT(d.n, 0);
        const int s = d.w / 426;
        for (const int x : {100, 200, 250})
            EXPECT_EQ(d.at((x + 53 + 4) * s, 14 * s) & 0xFFFFFF, 0xFF0000u) << "x " << x << " full " << full;
        EXPECT_EQ(d.at((150 + 53) * s, 14 * s) & 0xFFFFFF, 0u) << "untouched, full " << full;
        glb_wide_configure(0, 0);
    }
    gpu_ws_set_nw_phase_backdrop(0);
    gpu_ws_configure(4, 3, 0, 0, 0);
}

// Projected triangles go to the GPU only into a wide surface, and only while
// the GPU's copy is the authority: with the CPU's copy the authority the
// title's own triangles are drawn instead.
TEST_F(GlWideSurface, ProjectedTrianglesNeedAWideTargetAndTheGpuAsAuthority) {
    ASSERT_EQ(ready, 1) << log;
    EXPECT_EQ(gl_renderer_projective_supported(), 0) << "no wide target";
    glb_wide_configure(426, 53);
    glb_wide_set_target(0);
    EXPECT_EQ(gl_renderer_projective_supported(), 1);
    struct Case {
        const char* name;
        int* flag;
    };
    const Case cases[] = {{"dual CPU authority", &g_gl.cpu_auth_dual},
                          {"HD mode", &g_gl.hd_native_authority},
                          {"24-bit display skips the upload", &g_glcoh.depth24_skip_up}};
    for (const Case& c : cases) {
        const int was = *c.flag;
        *c.flag = 1;
        EXPECT_EQ(gl_renderer_projective_supported(), 0) << c.name;
        *c.flag = was;
    }
    EXPECT_EQ(gl_renderer_projective_supported(), 1);
    glb_wide_configure(0, 0);
}

}  // namespace

namespace {

// A blended sprite mirrored into the margin, where no framebuffer fetch
// reads the destination, while its copy scratch must grow for the mirror's
// destination copy (a wide box larger than any copy
// before it; here the scratch is made to look small once the batch has
// joined): the mirror must still sample the sprite's page, so the margin
// matches the same draw made with the scratch large enough.
TEST_F(GlWideSurface, AMirroredBlendSamplesItsPageWhileTheScratchGrows) {
    ASSERT_EQ(ready, 1) << log;
    g_gl.dest_fetch = 0;  // the blend reads its destination from a copy
    GL_BACKEND.set_draw_area(0, 0, 1023, 511);
    const std::vector<uint16_t> texels(64 * 64, 0x83E0);  // green, semi-transparent
    GL_BACKEND.vram_transfer_in(512, 0, 64, 64, texels.data());
    glb_wide_configure(426, 53);
    glb_wide_set_target(0);
    const uint16_t page15 = uint16_t(8 | (2 << 7));
    auto draw = [&](bool regrow) {
        glb_wide_clear(0, 0, 512, 0x001F);  // red
        GL_BACKEND.set_semi_transparency(1, 1);
        GL_BACKEND.set_color_modulation(128, 128, 128, 1);
        GL_BACKEND.draw_textured_rect(-40, 10, 48, 4, 0, 0, 0, 480, page15);
        GL_BACKEND.set_semi_transparency(0, 0);
        if (regrow) g_gl.scratch_w = g_gl.scratch_h = 0;
        return dump(0);
    };
    const Dump grown = draw(true), large = draw(false);
    ASSERT_GT(large.n, 0);
    const int s = large.w / 426;
    EXPECT_EQ(large.at((53 - 20) * s, 11 * s) & 0xFFFFFF, 0xFFFF00u) << "red plus green";
    for (int x = 53 - 40; x < 53; ++x)
        EXPECT_EQ(grown.at(x * s, 11 * s), large.at(x * s, 11 * s)) << "margin column " << x;
    glb_wide_configure(0, 0);
}

}  // namespace
