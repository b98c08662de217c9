// Presentation on a real 3.3 context (llvmpipe through the fake-swap host,
// whose 16x16 pbuffer is the window): the viewport fits as tables, the
// present-dirty skip, the forced presents after an invalidation, the held
// image, the bezel, the overlay scale and the blocked-swap rule.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "gl/gl_internal.h"
#include "gl/gl_present.h"
#include "gr_backend.h"
#include "psx_gl_host.h"

namespace {

struct FitCase {
    const char* name;
    int W, H, num, den;
    GlViewport want;
};

TEST(GlPresentFit, ViewportsKeepTheDisplayAspect) {
    const FitCase cases[] = {
        {"wide_1080p", 1920, 1080, 4, 3, {240, 0, 1440, 1080}},
        {"exact_960x720", 960, 720, 4, 3, {0, 0, 960, 720}},
        {"tall_960x960", 960, 960, 4, 3, {0, 120, 960, 720}},
        {"sixteen_nine_in_1080p", 1920, 1080, 16, 9, {0, 0, 1920, 1080}},
        {"odd_height", 1281, 721, 4, 3, {160, 0, 961, 721}},
    };
    for (const FitCase& c : cases) {
        const GlViewport v = gl_fit_viewport(c.W, c.H, c.num, c.den);
        EXPECT_EQ(v.x, c.want.x) << c.name;
        EXPECT_EQ(v.y, c.want.y) << c.name;
        EXPECT_EQ(v.w, c.want.w) << c.name;
        EXPECT_EQ(v.h, c.want.h) << c.name;
    }
    // The held image by its own ratio.
    const GlViewport held = gl_fit_held(1280, 1024, 1280, 720);
    EXPECT_EQ(held.x, 0);
    EXPECT_EQ(held.y, 152);
    EXPECT_EQ(held.w, 1280);
    EXPECT_EQ(held.h, 720);
}

struct CpuFrameCase {
    const char* name;
    int width, height, visible;
    GlViewport want;
    float u1;
};

TEST(GlPresentFit, CpuFramesOfFewLinesAndNarrowVisibleWidths) {
    const GlViewport vp = {0, 0, 960, 720};
    const CpuFrameCase cases[] = {
        {"lines_224_fill", 320, 224, 0, {0, 0, 960, 720}, 1.0f},
        {"lines_191_centred", 320, 191, 0, {0, 73, 960, 573}, 1.0f},
        {"lines_0_unscaled", 320, 0, 0, {0, 0, 960, 720}, 1.0f},
        {"visible_280_of_320", 320, 240, 280, {0, 0, 840, 720}, 280.0f / 320.0f},
        {"visible_equal", 320, 240, 320, {0, 0, 960, 720}, 1.0f},
    };
    for (const CpuFrameCase& c : cases) {
        float u1 = 0;
        const GlViewport v = gl_fit_cpu_frame(vp, c.width, c.height, c.visible, &u1);
        EXPECT_EQ(v.y, c.want.y) << c.name;
        EXPECT_EQ(v.w, c.want.w) << c.name;
        EXPECT_EQ(v.h, c.want.h) << c.name;
        EXPECT_FLOAT_EQ(u1, c.u1) << c.name;
    }
}

TEST(GlPresentFit, OverlayScaleFollowsTheWindowHeight) {
    const struct { int H, k, margin; } cases[] = {{479, 1, 8}, {480, 1, 8}, {960, 2, 16}, {4320, 8, 64}};
    for (const auto& c : cases) {
        const GlOverlayScale s = gl_overlay_scale(c.H);
        EXPECT_EQ(s.k, c.k) << c.H;
        EXPECT_EQ(s.margin, c.margin) << c.H;
    }
}

// Three swaps over 250 ms, not in a row, turn vsync off once; a swap with
// interval 0 is never counted.
TEST(GlSwap, BlockedSwapsTurnVsyncOffOnTheThird) {
    const int before = psx_present_slow_count();
    const struct {
        double ms;
        int interval, fires;
    } steps[] = {{300, 1, 0}, {16, 1, 0}, {900, 0, 0}, {300, 1, 0}, {251, 1, 1}};
    int fired = 0;
    for (const auto& s : steps) {
        const int f = before == 0 ? gl_swap_blocked_step(s.ms, s.interval) : 0;
        if (before == 0) { EXPECT_EQ(f, s.fires) << s.ms; }
        fired += f;
    }
    if (before == 0) { EXPECT_EQ(fired, 1); }
}

class GlPresent : public ::testing::Test {
  protected:
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512);
    void SetUp() override {
        setenv("GALLIUM_DRIVER", "llvmpipe", 0);
        GL_BACKEND.init(vram.data());
        testing::internal::CaptureStdout();
        ready = gl_renderer_init_context(gl_host_fake(), nullptr);
        log = testing::internal::GetCapturedStdout();
    }
    void TearDown() override { gl_renderer_shutdown(); }
    // The 16x16 "window" as RGBA.
    std::vector<uint8_t> window() const {
        std::vector<uint8_t> px(16 * 16 * 4);
        g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        g_glp.p_glReadPixels(0, 0, 16, 16, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        return px;
    }
    int ready = 0;
    std::string log;
};

TEST_F(GlPresent, UnchangedFramesAreSkippedAndInvalidationForcesEight) {
    ASSERT_EQ(ready, 1) << log;
    for (int i = 0; i < 16 * 16; ++i) vram[(i / 16) * 1024 + i % 16] = 0x001F;  // red
    up_add(0, 0, 15, 15);
    const uint64_t swaps0 = gl_host_fake_swaps();
    gl_renderer_present_probe_reset();
    EXPECT_EQ(gl_renderer_present_vram(0, 0, 16, 12, 0, 0), 1);
    const std::vector<uint8_t> px = window();
    // A 4:3 area in a square window: rows 2..13 show the picture at (31 << 3) | (31 >> 2).
    EXPECT_EQ(px[(8 * 16 + 8) * 4 + 0], 255);
    EXPECT_EQ(px[(8 * 16 + 8) * 4 + 1], 0);
    EXPECT_EQ(px[(0 * 16 + 8) * 4 + 0], 0) << "the bar below is black";
    {
        // The skip decides before any GL call: with no entry loaded it still answers.
        const GlProcs loaded = g_glp;
        g_glp = GlProcs{};
        EXPECT_EQ(gl_renderer_present_vram(0, 0, 16, 12, 0, 0), 0) << "nothing changed";
        g_glp = loaded;
    }
    uint64_t skips = 0, swaps = 0;
    int32_t forced = -1;
    gl_renderer_present_probe_take(&skips, &swaps, nullptr, &forced);
    EXPECT_EQ(skips, 1u);
    EXPECT_EQ(swaps, 1u);
    EXPECT_EQ(forced, 0);
    EXPECT_EQ(gl_host_fake_swaps() - swaps0, 1u);
    // A dirty bit outside the shown columns forces nothing.
    up_add(900, 0, 900, 0);
    gl_renderer_flush_cpu_uploads();
    EXPECT_EQ(gl_renderer_present_rect_dirty(0, 0, 16, 12), 0);
    EXPECT_EQ(gl_renderer_present_vram(0, 0, 16, 12, 0, 0), 0);
    gl_renderer_invalidate_present();
    for (int i = 0; i < 8; ++i) EXPECT_EQ(gl_renderer_present_vram(0, 0, 16, 12, 0, 0), 1) << i;
    EXPECT_EQ(gl_renderer_present_vram(0, 0, 16, 12, 0, 0), 0) << "the ninth is skipped again";
    gl_renderer_present_probe_take(&skips, &swaps, nullptr, &forced);
    EXPECT_EQ(swaps, 8u);
    EXPECT_EQ(skips, 2u);
    EXPECT_EQ(forced, 0);
    // A loaded state is shown at once, and the held image goes with the old one.
    gl_renderer_restage_vram_after_savestate();
    EXPECT_EQ(gl_renderer_present_hold_last(), 0);
    EXPECT_EQ(gl_renderer_present_vram(0, 0, 16, 12, 0, 0), 1);
}

TEST_F(GlPresent, HeldImageBlankAndCpuFrames) {
    ASSERT_EQ(ready, 1) << log;
    EXPECT_EQ(gl_renderer_present_hold_last(), 0) << "nothing held yet";
    std::vector<uint32_t> cpu(8 * 224, 0xFF00FF00u);  // green, B,G,R,A bytes
    EXPECT_EQ(gl_renderer_present(cpu.data(), 8, 224, 0, 0, 0), 1);
    EXPECT_EQ(window()[(8 * 16 + 8) * 4 + 1], 255);
    EXPECT_EQ(gl_renderer_present_blank(), 1);
    EXPECT_EQ(window()[(8 * 16 + 8) * 4 + 1], 0);
    // The held image is the last drawn present: black now.
    EXPECT_EQ(gl_renderer_present_hold_last(), 1);
    EXPECT_EQ(window()[(8 * 16 + 8) * 4 + 1], 0);
    gl_renderer_invalidate_present();
    EXPECT_EQ(gl_renderer_present_hold_last(), 0) << "invalidation drops it";
}

// A VRAM present holds its source while that is at most four times the
// window's area, else the window itself; either way drawing over VRAM
// afterwards leaves the held picture as it was presented.
TEST_F(GlPresent, HeldVramPresentIsACopyOfWhatWasShown) {
    ASSERT_EQ(ready, 1) << log;
    const struct {
        int scale, kind;
    } cases[] = {{1, 2}, {2, 2}, {3, 1}};  // 16 x 12 source texels at each scale in a 16 x 16 window
    for (const auto& c : cases) {
        gl_renderer_shutdown();
        GL_BACKEND.set_scale(c.scale);
        GL_BACKEND.init(vram.data());
        testing::internal::CaptureStdout();
        ASSERT_EQ(gl_renderer_init_context(gl_host_fake(), nullptr), 1) << testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStdout();
        // Red and blue columns, so a filtered read shows where it samples.
        for (int i = 0; i < 16 * 16; ++i) vram[(i / 16) * 1024 + i % 16] = (i % 16) % 3 ? 0x001F : 0x7C00;
        up_add(0, 0, 15, 15);
        ASSERT_EQ(gl_renderer_present_vram(0, 0, 16, 12, 0, 0), 1);
        const std::vector<uint8_t> shown = window();
        EXPECT_EQ(g_glpres.hold_kind, c.kind) << c.scale;
        GL_BACKEND.fill_rect(0, 0, 16, 16, 0x03E0);  // green over it on the GPU copy
        EXPECT_EQ(gl_renderer_present_hold_last(), 1);
        EXPECT_EQ(window(), shown) << c.scale;
        ASSERT_EQ(gl_renderer_present_vram(0, 0, 16, 12, 0, 0), 1);
        EXPECT_NE(window(), shown) << "the fill reached the GPU copy at " << c.scale;
    }
    GL_BACKEND.set_scale(1);
}

TEST_F(GlPresent, BezelShowsOnlyInTheBars) {
    ASSERT_EQ(ready, 1) << log;
    const std::vector<uint8_t> blue(4 * 4 * 4, 0);
    std::vector<uint8_t> b = blue;
    for (size_t i = 0; i < b.size(); i += 4) b[i + 2] = 255, b[i + 3] = 255;
    EXPECT_EQ(gl_renderer_set_bezel(b.data(), 4, 4), 1);
    EXPECT_EQ(gl_renderer_has_bezel(), 1);
    gl_renderer_invalidate_present();
    ASSERT_EQ(gl_renderer_present_vram(0, 0, 16, 12, 0, 0), 1);
    const std::vector<uint8_t> px = window();
    EXPECT_EQ(px[(0 * 16 + 8) * 4 + 2], 255) << "the bar shows the bezel";
    EXPECT_EQ(px[(8 * 16 + 8) * 4 + 2], 0) << "the picture covers it";
    EXPECT_EQ(gl_renderer_set_bezel(nullptr, 0, 0), 1);
    EXPECT_EQ(gl_renderer_has_bezel(), 0);
}

// While the menu shows, the present itself darkens the game's picture and
// the bezel by the share the overlay reports (the menu draws no dim pass);
// the black bars stay black and the next present without it is full again.
float s_dim = 0;
const uint8_t* no_image(int*, int*) { return nullptr; }
int no_menu(int, int) { return 0; }
int menu_hidden() { return 0; }
const uint8_t* no_rewind(int*, double*) { return nullptr; }
int not_due() { return 0; }
void presented() {}
float test_dim() { return s_dim; }

TEST_F(GlPresent, TheMenusBackdropDarkensThePictureAndTheBezel) {
    ASSERT_EQ(ready, 1) << log;
    static const GlOverlayOps kOps = {.osd_image = no_image,
                                      .volume_image = no_image,
                                      .menu_image = no_image,
                                      .menu_draw = no_menu,
                                      .rewind_image = no_rewind,
                                      .needs_present = not_due,
                                      .presented = presented,
                                      .menu_shows = menu_hidden,
                                      .backdrop_dim = test_dim};
    ASSERT_TRUE(gl_renderer_attach_overlay(&kOps));
    std::vector<uint8_t> b(4 * 4 * 4, 0);
    for (size_t i = 0; i < b.size(); i += 4) b[i] = 255, b[i + 3] = 255;  // a red bezel
    EXPECT_EQ(gl_renderer_set_bezel(b.data(), 4, 4), 1);
    for (int i = 0; i < 16 * 16; ++i) vram[(i / 16) * 1024 + i % 16] = 0x7C00;  // blue
    up_add(0, 0, 15, 15);
    const struct {
        float dim;
        int level;  // 255 darkened: what a blended black of that alpha gave
    } cases[] = {{150.0f / 255, 105}, {1.0f, 0}, {0.0f, 255}};
    for (const auto& c : cases) {
        s_dim = c.dim;
        gl_renderer_invalidate_present();
        ASSERT_EQ(gl_renderer_present_vram(0, 0, 16, 12, 0, 0), 1);
        const std::vector<uint8_t> px = window();
        EXPECT_NEAR(px[(8 * 16 + 8) * 4 + 2], c.level, 1) << "picture at " << c.dim;
        EXPECT_EQ(px[(8 * 16 + 8) * 4 + 0], 0) << "picture at " << c.dim;
        EXPECT_NEAR(px[(0 * 16 + 8) * 4 + 0], c.level, 1) << "bezel at " << c.dim;
        EXPECT_EQ(px[(0 * 16 + 8) * 4 + 3], 255) << "bezel at " << c.dim;
    }
    EXPECT_EQ(gl_renderer_set_bezel(nullptr, 0, 0), 1);
    gl_renderer_attach_overlay(nullptr);
}

TEST_F(GlPresent, SwapIntervalAndTimingReport) {
    ASSERT_EQ(ready, 1) << log;
    gl_renderer_set_swap_interval(-1);  // the pbuffer refuses adaptive
    EXPECT_EQ(gl_renderer_get_swap_interval(), psx_present_vsync_disabled() ? 0 : 1);
    char small[8];
    const int n = gl_renderer_swap_timing_json(small, sizeof small);
    EXPECT_GT(n, 20);
    EXPECT_STREQ(small, "") << "all or nothing";
    std::vector<char> big(size_t(n) + 1);
    EXPECT_EQ(gl_renderer_swap_timing_json(big.data(), n + 1), n);
    EXPECT_EQ(std::string(big.data()).rfind("\"measured\":0,\"gap_ms\":[0,", 0), 0u) << big.data();
    gl_renderer_shutdown();
    EXPECT_EQ(gl_renderer_get_swap_interval(), -2);
}

struct ModeCase {
    const char* name;
    int tw, th, sw, sh, top_down, scale, vram15, movie, chroma, linear;
    int scanlines;
    float gamma;
};

// A 64x64 texture of varied texels with 5-bit channels, bound on the
// current unit.
GLuint patterned_texture() {
    std::vector<uint8_t> texels(64 * 64 * 4);
    for (int i = 0; i < 64 * 64; ++i)
        for (int c = 0; c < 4; ++c) texels[size_t(i) * 4 + c] = uint8_t(((i * (37 + 14 * c)) ^ (i >> 5)) & 0xF8);
    GLuint tex = 0;
    g_glp.p_glGenTextures(1, &tex);
    g_glp.p_glBindTexture(GL_TEXTURE_2D, tex);
    g_glp.p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    return tex;
}

// Each mode's own program draws exactly what the general program draws.
TEST_F(GlPresent, EachModesProgramDrawsWhatTheGeneralOneDraws) {
    ASSERT_EQ(ready, 1) << log;
    GLuint tex = patterned_texture();
    const ModeCase cases[] = {
        {"vram_nearest", 64, 64, 16, 12, 1, 1, 1, 0, 0, 0, 0, 1.0f},
        {"vram_bilinear", 64, 64, 5, 4, 1, 1, 1, 0, 0, 1, 0, 1.0f},
        {"area_resolve_at_4x", 16, 16, 16, 12, 1, 4, 1, 0, 0, 0, 0, 1.0f},
        {"area_resolve_of_one_texel", 16, 16, 12, 9, 1, 2, 1, 0, 0, 0, 0, 1.0f},
        {"area_one_tap_at_4x", 16, 16, 6, 5, 1, 4, 1, 0, 0, 0, 0, 1.0f},
        {"area_one_tap_at_4x_bottom_up", 16, 16, 6, 5, 0, 4, 1, 0, 0, 0, 0, 1.0f},
        {"movie_bilinear", 64, 64, 7, 5, 0, 1, 0, 1, 0, 1, 0, 1.0f},
        {"movie_sharp_bilinear", 64, 64, 7, 5, 0, 1, 0, 2, 0, 1, 0, 1.0f},
        {"movie_bicubic", 64, 64, 7, 5, 0, 1, 0, 3, 0, 1, 0, 1.0f},
        {"movie_chroma_smoothing", 64, 64, 7, 5, 0, 1, 0, 1, 1, 1, 0, 1.0f},
        {"scanlines", 64, 64, 16, 6, 1, 1, 1, 0, 0, 0, 1, 1.0f},
        {"gamma", 64, 64, 16, 12, 1, 1, 1, 0, 0, 0, 0, 1.8f},
    };
    const GlViewport vp = {0, 0, 16, 16};
    for (const ModeCase& c : cases) {
        gl_renderer_set_scanlines(c.scanlines, 0.5f);
        g_glpres.gamma = c.gamma;
        const GlQuadSource src = {tex,        float(c.tw), float(c.th), 3.0f,     2.0f,    float(c.sw), float(c.sh),
                                  c.top_down, 1,           c.scale,     c.vram15, c.movie, c.chroma};
        // Every mode's program missing: the general one draws.
        constexpr int kModes = int(std::size(g_gl.present_variant_progs));
        GLuint built[kModes];
        std::memcpy(built, g_gl.present_variant_progs, sizeof built);
        for (int i = 0; i < kModes; ++i) g_gl.present_variant_progs[i] = 0, g_gl.present_variant_tried[i] = 1;
        present_target_quad(src, c.linear, vp);
        EXPECT_EQ(g_gl.present_prog, g_gl.present_general_prog) << c.name;
        const std::vector<uint8_t> general = window();
        std::memcpy(g_gl.present_variant_progs, built, sizeof built);
        for (int i = 0; i < kModes; ++i) g_gl.present_variant_tried[i] = 0;
        present_target_quad(src, c.linear, vp);
        EXPECT_NE(g_gl.present_prog, g_gl.present_general_prog) << c.name;
        const std::vector<uint8_t> own = window();
        int differ = 0;
        for (size_t i = 0; i < own.size(); ++i) differ += own[i] != general[i];
        EXPECT_EQ(differ, 0) << c.name;
    }
    gl_renderer_set_scanlines(0, 0.0f);
    g_glpres.gamma = 1.0f;
    g_glp.p_glDeleteTextures(1, &tex);
}

struct RepeatCase {
    const char* name;
    int sw, sh, scale, top_down, vram15;
    float gamma;
    GlViewport vp;
    int repeats;  // taken by the copy-then-repeat path
};

// A nearest picture enlarged by whole factors shows the same pixels through
// the copy at one pixel a texel as drawn directly.
TEST_F(GlPresent, WholeEnlargementsThroughTheCopyDrawWhatTheDirectDrawDraws) {
    ASSERT_EQ(ready, 1) << log;
    GLuint tex = patterned_texture();
    const RepeatCase cases[] = {
        {"vram_twice", 8, 8, 1, 1, 1, 1.0f, {0, 0, 16, 16}, 1},
        {"vram_four_by_two", 4, 8, 1, 1, 1, 1.0f, {0, 0, 16, 16}, 1},
        {"vram_at_2x", 4, 4, 2, 1, 1, 1.0f, {0, 0, 16, 16}, 1},
        {"offset_viewport", 5, 3, 1, 1, 1, 1.0f, {1, 2, 15, 9}, 1},
        {"gamma", 8, 8, 1, 1, 1, 1.8f, {0, 0, 16, 16}, 1},
        {"window_copy_bottom_up", 8, 8, 1, 0, 0, 1.0f, {0, 0, 16, 16}, 1},
        {"not_whole", 6, 6, 1, 1, 1, 1.0f, {0, 0, 16, 16}, 0},
    };
    EXPECT_EQ(g_glpres.window_plain, -1);
    for (const RepeatCase& c : cases) {
        g_glpres.gamma = c.gamma;
        const GlQuadSource src = {tex, 64.0f,   64.0f,    3.0f, 2.0f, float(c.sw), float(c.sh), c.top_down,
                                  1,   c.scale, c.vram15, 0,    0};
        g_glpres.rep_w = g_glpres.rep_h = 0;
        g_glp.p_glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        g_glp.p_glClear(GL_COLOR_BUFFER_BIT);
        present_target_quad(src, 0, c.vp);
        EXPECT_EQ(g_glpres.window_plain, 1) << "the pbuffer has no depth or stencil";
        EXPECT_EQ(g_glpres.rep_w != 0, c.repeats != 0) << c.name;
        const std::vector<uint8_t> repeated = window();
        g_glpres.window_plain = 0;  // as in a window with depth: drawn directly
        g_glp.p_glClear(GL_COLOR_BUFFER_BIT);
        present_target_quad(src, 0, c.vp);
        const std::vector<uint8_t> direct = window();
        g_glpres.window_plain = 1;
        int differ = 0;
        for (size_t i = 0; i < direct.size(); ++i) differ += direct[i] != repeated[i];
        EXPECT_EQ(differ, 0) << c.name;
    }
    g_glpres.gamma = 1.0f;
    g_glp.p_glDeleteTextures(1, &tex);
}

}  // namespace
