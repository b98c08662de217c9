// The coherence of the two VRAM copies: the upload queue's merge rules, its
// cap and the transfer split, the round trip of the mask bit through upload
// and pack on a real context, and the coherence log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gl/gl_internal.h"
#include "gl_surface_fixture.h"
#include "gr_backend.h"
#include "psx_gl_host.h"

namespace {

struct Rect {
    int x0, y0, x1, y1;
    bool operator==(const Rect& o) const { return x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1; }
};

std::vector<Rect> queued() {
    std::vector<Rect> out;
    for (int i = 0; i < g_glcoh.up_nrects; ++i) {
        const DirtyRect& r = g_glcoh.up_rects[i];
        out.push_back({r.x0, r.y0, r.x1, r.y1});
    }
    return out;
}

TEST(GlUploadQueue, MergeCapAndSplitWithoutGl) {
    const struct {
        const char* name;
        void (*calls)();
        std::vector<Rect> queue;
    } cases[] = {
        {"one_row_pixel_by_pixel",
         [] {
             for (int x = 0; x < 1024; ++x) up_add(x, 7, x, 7);
         },
         {{0, 7, 1023, 7}}},
        {"one_column_pixel_by_pixel",
         [] {
             for (int y = 0; y < 512; ++y) up_add(3, y, 3, y);
         },
         {{3, 0, 3, 511}}},
        {"inside_changes_nothing",
         [] {
             up_add(10, 10, 20, 20);
             up_add(12, 12, 13, 13);
         },
         {{10, 10, 20, 20}}},
        {"covering_replaces",
         [] {
             up_add(10, 10, 20, 20);
             up_add(0, 0, 30, 30);
         },
         {{0, 0, 30, 30}}},
        {"clamped_and_empty",
         [] {
             up_add(1000, 500, 2000, 900);
             up_add(5, 5, 4, 5);
         },
         {{1000, 500, 1023, 511}}},
        {"seventeenth_collapses_without_gl",
         [] {
             for (int i = 0; i < 17; ++i) up_add(i * 10, i * 10, i * 10 + 1, i * 10 + 1);
         },
         {{0, 0, 161, 161}}},
        {"transfer_split_at_both_edges",
         [] { up_add_transfer(1000, 500, 48, 24); },
         {{1000, 500, 1023, 511}, {0, 500, 23, 511}, {1000, 0, 1023, 11}, {0, 0, 23, 11}}},
        {"transfer_wraps_its_origin", [] { up_add_transfer(1024 + 4, 512 + 2, 2, 2); }, {{4, 2, 5, 3}}},
        {"transfer_empty", [] { up_add_transfer(0, 0, 0, 5); }, {}},
    };
    for (const auto& c : cases) {
        g_glcoh.up_nrects = 0;
        g_gl.raster_ok = 0;
        c.calls();
        EXPECT_EQ(queued(), c.queue) << c.name;
    }
    g_glcoh.up_nrects = 0;
}

TEST(GlCoherenceLog, RingKeepsTheLast65536) {
    const uint64_t start = gl_renderer_coh_total();
    for (uint32_t i = 0; i < kCohRing + 3; ++i) coh_record(COH_PEEK, int(i & 1023), 0, int(i & 1023), 0);
    const uint64_t total = gl_renderer_coh_total();
    EXPECT_EQ(total, start + kCohRing + 3);
    CohEvent e{};
    EXPECT_EQ(gl_renderer_coh_get(total - kCohRing, &e), 1);
    EXPECT_EQ(gl_renderer_coh_get(total - kCohRing - 1, &e), 0);
    EXPECT_EQ(gl_renderer_coh_get(total, &e), 0);
    ASSERT_EQ(gl_renderer_coh_get(total - 1, &e), 1);
    EXPECT_STREQ(gl_renderer_coh_kind_name(e.kind), "peek");
    EXPECT_EQ(e.x0, int16_t((kCohRing + 2) & 1023));
}

class GlCoherence : public GlSurfaceTest {
  protected:
    void TearDown() override {
        gl_renderer_set_cpu_auth_dual(0);
        GlSurfaceTest::TearDown();
    }
    std::vector<std::string> kinds_since(uint64_t from) const {
        std::vector<std::string> out;
        CohEvent e{};
        for (uint64_t i = from; i < gl_renderer_coh_total(); ++i)
            if (gl_renderer_coh_get(i, &e)) out.push_back(gl_renderer_coh_kind_name(e.kind));
        return out;
    }
};

TEST_F(GlCoherence, MaskBitRoundTripsThroughUploadAndPack) {
    ASSERT_EQ(ready, 1) << log;
    vram[0] = 0x8000;
    vram[1] = 0x7FFF;
    vram[1024 * 511 + 1023] = 0x8421;
    up_add(0, 0, 1023, 511);
    gl_renderer_flush_cpu_uploads();
    settle_stencil();
    // Every sample of the 2x block holds the 1x colour, alpha and stencil bit.
    uint8_t rgba[2 * 2 * 4 * 2];
    uint8_t stencil[4 * 2];
    g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.hr_fbo);
    g_glp.p_glReadPixels(0, 0, 4, 2, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    g_glp.p_glReadPixels(0, 0, 4, 2, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, stencil);
    g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            const uint8_t* p = rgba + (y * 4 + x) * 4;
            const bool first = x < 2;
            EXPECT_EQ(p[0], first ? 0 : 248) << x << "," << y;
            EXPECT_EQ(p[3], first ? 255 : 0) << x << "," << y;
            EXPECT_EQ(stencil[y * 4 + x], first ? 1 : 0) << x << "," << y;
        }
    uint64_t differ = 99;
    ASSERT_EQ(gl_renderer_vram_diff(&differ, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(differ, 0u);
}

TEST_F(GlCoherence, SeventeenthRectangleFlushesTheQueue) {
    ASSERT_EQ(ready, 1) << log;
    gl_renderer_flush_cpu_uploads();
    const uint64_t from = gl_renderer_coh_total();
    for (int i = 0; i < 17; ++i) up_add(i * 10, 0, i * 10 + 1, 1);
    EXPECT_EQ(queued(), (std::vector<Rect>{{160, 0, 161, 1}}));
    EXPECT_EQ(kinds_since(from), std::vector<std::string>(16, "flush"));
}

// What a GPU draw leaves: the surface changed, CPU VRAM older.
void gpu_drew() {
    rect_add(g_glcoh.pack_dirty, 0, 0, 15, 15);
    rect_add(g_glcoh.cpu_dirty, 0, 0, 15, 15);
    g_glcoh.gpu_dirty = 1;
}

// Above 1x no sample of the surface is the native pixel: CPU VRAM keeps the
// 1x copy, and a read takes nothing from the GPU.
TEST_F(GlCoherence, ReadBackOfAScaledSurfaceIsCpuVram) {
    ASSERT_EQ(ready, 1) << log;
    gl_renderer_flush_cpu_uploads();
    gpu_drew();
    const uint64_t from = gl_renderer_coh_total();
    GL_BACKEND.vram_read(3, 3);
    EXPECT_TRUE(kinds_since(from).empty());
    EXPECT_EQ(g_glcoh.gpu_dirty, 0);
}

// At 1x the GPU copy is the authority unless both copies are drawn: a read
// packs the surface and brings CPU VRAM up to date.
class GlCoherenceNative : public GlCoherence {
  protected:
    GlCoherenceNative() { scale = 1; }
};

TEST_F(GlCoherenceNative, ReadBackFollowsTheAuthority) {
    ASSERT_EQ(ready, 1) << log;
    gl_renderer_flush_cpu_uploads();
    gpu_drew();
    uint64_t from = gl_renderer_coh_total();
    GL_BACKEND.vram_read(3, 3);
    EXPECT_EQ(kinds_since(from), (std::vector<std::string>{"pack", "ensure"}));
    EXPECT_EQ(g_glcoh.gpu_dirty, 0);
    gpu_drew();
    EXPECT_EQ(gl_renderer_set_cpu_auth_dual(1), 1);
    from = gl_renderer_coh_total();
    GL_BACKEND.vram_read(3, 3);
    EXPECT_TRUE(kinds_since(from).empty());
    EXPECT_EQ(g_glcoh.gpu_dirty, 0);
}

// A batched triangle, then something that reads what GL drew, then a second
// triangle of the same key: the read sees the first one (its marks are in
// before anything reads them, though the batch holds them until it goes out)
// and the log starts with its draw; the second one is seen after.
TEST_F(GlCoherence, AReadBetweenTwoTrianglesOfOneBatchSeesTheFirst) {
    ASSERT_EQ(ready, 1) << log;
    GL_BACKEND.set_draw_area(0, 0, 1023, 511);
    GL_BACKEND.set_color_modulation(128, 128, 128, 1);
    const struct {
        const char* name;
        int (*between)();  // 1 when it saw the first triangle
    } cases[] = {
        {"cpu_read", [] { return int(GL_BACKEND.vram_read(4, 3) == 0x001F); }},
        {"present", [] { return gl_renderer_present_vram(0, 0, 16, 12, 0, 0); }},
        {"present_query", [] { return gl_renderer_present_rect_dirty(0, 0, 16, 12); }},
        {"texture_drawn_from_it",
         [] {
             // A 15-bit page at (0, 0): the sprite's texels are the triangle's.
             GL_BACKEND.draw_textured_triangle(600, 300, 2, 2, 608, 300, 6, 2, 600, 308, 2, 6, 0, 480, 2 << 7);
             return int(GL_BACKEND.vram_read(601, 301) == 0x001F);
         }},
    };
    for (const auto& c : cases) {
        GL_BACKEND.fill_rect(0, 0, 32, 16, 0);  // no earlier case's triangles
        GL_BACKEND.vram_read(0, 0);
        gl_renderer_present_vram(0, 0, 16, 12, 0, 0);
        const uint64_t from = gl_renderer_coh_total();
        GL_BACKEND.draw_flat_triangle(2, 2, 10, 2, 2, 9, 0x001F);
        EXPECT_EQ(c.between(), 1) << c.name;
        GL_BACKEND.draw_flat_triangle(20, 2, 28, 2, 20, 9, 0x03E0);
        EXPECT_EQ(GL_BACKEND.vram_read(21, 3), 0x03E0) << c.name;
        CohEvent e{};
        ASSERT_EQ(gl_renderer_coh_get(from, &e), 1) << c.name;
        EXPECT_STREQ(gl_renderer_coh_kind_name(e.kind), "draw") << c.name;
        EXPECT_EQ(e.x0, 2) << c.name;
        EXPECT_EQ(e.x1, 10) << c.name;
    }
}

// No call of the table leaves a GL error behind (a stale one would be taken
// for the failure of whatever checks next, as a scratch growth does).
TEST_F(GlCoherence, NoOperationLeavesAGlError) {
    ASSERT_EQ(ready, 1) << log;
    while (g_glp.p_glGetError() != GL_NO_ERROR) {}
    GL_BACKEND.set_draw_area(0, 0, 1023, 511);
    GL_BACKEND.set_color_modulation(128, 128, 128, 0);
    const struct {
        const char* name;
        void (*op)();
    } cases[] = {
        {"flat_triangle", [] { GL_BACKEND.draw_flat_triangle(2, 2, 10, 2, 2, 9, 0x001F); }},
        {"gouraud_triangle", [] { GL_BACKEND.draw_gouraud_triangle(2, 2, 0x001F, 30, 2, 0x03E0, 2, 20, 0x7C00); }},
        {"blended_triangle",
         [] {
             GL_BACKEND.set_semi_transparency(1, 1);
             GL_BACKEND.draw_flat_triangle(4, 4, 40, 4, 4, 40, 0x7FFF);
             GL_BACKEND.set_semi_transparency(0, 0);
         }},
        {"sprite", [] { GL_BACKEND.draw_textured_rect(100, 100, 16, 16, 0, 0, 0, 480, 2 << 7); }},
        {"textured_triangle",
         [] { GL_BACKEND.draw_textured_triangle(200, 100, 0, 0, 240, 100, 40, 0, 200, 140, 0, 40, 0, 480, 2 << 7); }},
        {"fill", [] { GL_BACKEND.fill_rect(64, 64, 32, 32, 0x1234); }},
        {"copy", [] { GL_BACKEND.copy_rect(0, 0, 300, 300, 40, 20); }},
        {"upload",
         [] {
             up_add(500, 0, 520, 10);
             gl_renderer_flush_cpu_uploads();
         }},
        {"present", [] { gl_renderer_present_vram(0, 0, 320, 240, 0, 0); }},
    };
    for (const auto& c : cases) {
        c.op();
        GL_BACKEND.vram_read(0, 0);  // everything queued goes out and is read back
        EXPECT_EQ(g_glp.p_glGetError(), GLenum(GL_NO_ERROR)) << c.name;
    }
}

// A restage (or an upload) after CPU VRAM or the surface changed: the surface
// ends as CPU VRAM expanded, colour, alpha and (by the next check-mask draw)
// stencil bit 0, at 1x (the copy program) and at 4x (samples written
// directly), whatever it held before.
size_t at(int x, int y) { return size_t(y) * 1024 + size_t(x); }

class GlRestage : public GlSurfaceTest, public ::testing::WithParamInterface<int> {
  protected:
    void SetUp() override {
        setenv("GALLIUM_DRIVER", "llvmpipe", 0);
        GL_BACKEND.init(vram.data());
        GL_BACKEND.set_scale(GetParam());
        testing::internal::CaptureStdout();
        ready = gl_renderer_init_context(gl_host_fake(), nullptr);
        log = testing::internal::GetCapturedStdout();
    }
    // Samples that differ from CPU VRAM expanded: how many, and the first.
    std::string mismatches() const {
        const int s = g_gl.hr_scale, W = 1024 * s, H = 512 * s;
        std::vector<uint32_t> rgba(size_t(W) * size_t(H));
        std::vector<uint8_t> stencil(size_t(W) * size_t(H));
        g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.hr_fbo);
        g_glp.p_glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        g_glp.p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
        g_glp.p_glReadPixels(0, 0, W, H, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, stencil.data());
        g_glp.p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
        g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        uint64_t n = 0;
        std::string first;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const uint32_t p = vram[size_t(y / s) * 1024 + size_t(x / s)];
                const uint32_t want = ((p & 31u) << 3) | (((p >> 5) & 31u) << 11) | (((p >> 10) & 31u) << 19) |
                                      ((p & 0x8000u) ? 0xFF000000u : 0u);
                const size_t i = size_t(y) * size_t(W) + size_t(x);
                if (rgba[i] == want && (stencil[i] & 1) == (p >> 15)) continue;
                if (!n++) first = " first at native " + std::to_string(x / s) + "," + std::to_string(y / s);
            }
        return std::to_string(n) + " differ" + (n ? first : std::string());
    }
};

TEST_P(GlRestage, SurfaceEndsAsCpuVram) {
    ASSERT_EQ(ready, 1) << log;
    std::vector<uint16_t> picture(1024 * 512);
    for (size_t k = 0; k < picture.size(); ++k) picture[k] = uint16_t(k * 2654435761u >> 16);
    const struct {
        const char* name;
        void (*change)(std::vector<uint16_t>& vram);
        bool restage;  // else the change's own upload is flushed
    } cases[] = {
        {"a word in a cell's last row and column",
         [](std::vector<uint16_t>& v) { v[at(64 * 5 + 63, 8 * 3 + 7)] ^= 0x0421; }, true},
        {"a mask bit alone", [](std::vector<uint16_t>& v) { v[at(200, 100)] ^= 0x8000; }, true},
        {"the last word", [](std::vector<uint16_t>& v) { v[at(1023, 511)] ^= 0x001F; }, true},
        {"a fill over the same words",
         [](std::vector<uint16_t>& v) {
             const std::vector<uint16_t> was = v;
             GL_BACKEND.fill_rect(64, 64, 32, 32, 0x1234);
             GL_BACKEND.vram_read(0, 0);  // the fill reaches the surface
             v = was;
         },
         true},
        {"a transfer half of whose rows change",
         [](std::vector<uint16_t>& v) {
             uint16_t block[16 * 16];
             for (int y = 0; y < 16; ++y)
                 for (int x = 0; x < 16; ++x)
                     block[y * 16 + x] = uint16_t(v[at(300 + x, 40 + y)] ^ (y & 1 ? 0x8421 : 0));
             GL_BACKEND.vram_transfer_in(300, 40, 16, 16, block);
         },
         false},
    };
    for (const auto& c : cases) {
        vram = picture;
        gl_renderer_restage_vram_after_savestate();
        settle_stencil();
        ASSERT_EQ(mismatches(), "0 differ") << "before " << c.name;
        c.change(vram);
        if (c.restage) gl_renderer_restage_vram_after_savestate();
        else gl_renderer_flush_cpu_uploads();
        settle_stencil();
        EXPECT_EQ(mismatches(), "0 differ") << c.name;
    }
    // Under check-mask the next draw tests the stencil at once: it is exact
    // as the restage leaves it.
    GL_BACKEND.set_mask_bits(0, 1);
    for (size_t k = 0; k < vram.size(); k += 7) vram[k] ^= 0x8000;
    gl_renderer_restage_vram_after_savestate();
    EXPECT_EQ(mismatches(), "0 differ") << "under check-mask";
    GL_BACKEND.set_mask_bits(0, 0);
}

INSTANTIATE_TEST_SUITE_P(Scales, GlRestage, ::testing::Values(1, 4));

}  // namespace
