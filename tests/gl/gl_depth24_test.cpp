// The 24-bit display on a real context: which CPU transfers skip the GPU
// copy, what entering and leaving 24-bit display do with the upload queue
// and the skipped band, and the VRAM comparison's samples.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gl/gl_internal.h"
#include "gl_renderer.h"
#include "gr_backend.h"
#include "psx_gl_host.h"
#include "psx_gpu.h"

namespace {

// Corners are inclusive: a 480 x 240 transfer at the origin is {0, 0, 479, 239}.
struct DepthRect {
    int x0, y0, x1, y1;
    bool operator==(const DepthRect& o) const { return x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1; }
};

// Copies the upload queue in its own order, and the comparison with the expected list is sensitive
// to that order.
std::vector<DepthRect> depth_queued() {
    std::vector<DepthRect> out;
    for (int i = 0; i < g_glcoh.up_nrects; ++i) {
        const DirtyRect& r = g_glcoh.up_rects[i];
        out.push_back({r.x0, r.y0, r.x1, r.y1});
    }
    return out;
}

// Returns the band as a list of one, or an empty list when it is not valid, so that stale corners
// of an invalid band are not compared.
std::vector<DepthRect> skipped_band() {
    const DirtyRect& r = g_glcoh.d24_skip_fb;
    return r.valid ? std::vector<DepthRect>{{r.x0, r.y0, r.x1, r.y1}} : std::vector<DepthRect>{};
}

// A 320 x 240 NTSC display at (x, y), 24-bit or 15-bit, as GP1 sets it.
void display(bool depth24, int x = 0, int y = 0) {
    gpu_write_gp1(0x05000000u | uint32_t(y) << 10 | uint32_t(x));
    gpu_write_gp1(0x06C60260u);
    gpu_write_gp1(0x07040010u);
    // Bit 4 selects 24-bit colour. At three bytes a pixel, 320 pixels take 960 bytes, so a scanout
    // line is 480 VRAM words wide.
    gpu_write_gp1(depth24 ? 0x08000011u : 0x08000001u);
    // Comes last, so that the backend sees all four registers at their new values.
    GL_BACKEND.display_mode_changed();
}

class GlDepth24 : public ::testing::Test {
  protected:
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512);
    // Large enough for the biggest transfer, the whole of VRAM. Transfers read it tightly packed,
    // so the row stride is the width of the transfer.
    std::vector<uint16_t> block = std::vector<uint16_t>(1024 * 512);
    void SetUp() override {
        setenv("GALLIUM_DRIVER", "llvmpipe", 0);
        for (size_t i = 0; i < block.size(); ++i) block[i] = uint16_t((i * 2654435761u) >> 16);
        GL_BACKEND.init(vram.data());
        testing::internal::CaptureStdout();
        ready = gl_renderer_init_context(gl_host_fake(), nullptr);
        log = testing::internal::GetCapturedStdout();
        // Empties the queue, so that what a test finds there comes from its own transfers.
        gl_renderer_flush_cpu_uploads();
    }
    void TearDown() override {
        // The GPU registers are global and outlast the fixture; without this the next test would
        // start on a 24-bit display.
        display(false);
        gl_renderer_shutdown();
    }

  public:
    // Public because a table entry calls it through a GlDepth24 pointer from a lambda, where a
    // protected member cannot be reached.
    void transfer(int x, int y, int w, int h) { GL_BACKEND.vram_transfer_in(x, y, w, h, block.data()); }

  protected:
    int ready = 0;
    std::string log;
};

TEST_F(GlDepth24, FrameSizedTransfersIntoThe24BitScanoutSkipTheGpu) {
    ASSERT_EQ(ready, 1) << log;
    // A skip takes at least half of the band by area: 480 x 120 is 57600 of 115200 words and
    // skips, 479 x 120 is 57480 and is queued. Area alone is not enough, as 256 x 256 has 65536
    // words and is still queued. After a skip the recorded band is the whole scanout, not just the
    // part transferred.
    const struct {
        const char* name;
        bool depth24;
        void (*before)(GlDepth24*);
        int x, y, w, h;
        std::vector<DepthRect> queue, band;
    } cases[] = {
        {"movie_frame_into_the_scanout", true, nullptr, 0, 0, 480, 240, {}, {{0, 0, 479, 239}}},
        {"the_same_on_a_15_bit_display", false, nullptr, 0, 0, 480, 240, {{0, 0, 479, 239}}, {}},
        {"256_by_256_never_skips", true, nullptr, 0, 0, 256, 256, {{0, 0, 255, 255}}, {}},
        {"beside_the_scanout", true, nullptr, 480, 0, 480, 240, {{480, 0, 959, 239}}, {}},
        {"half_the_band_by_area", true, nullptr, 0, 0, 480, 120, {}, {{0, 0, 479, 239}}},
        {"short_of_half_the_band", true, nullptr, 0, 0, 479, 120, {{0, 0, 478, 119}}, {}},
        {"whole_vram_is_queued_and_the_band_restarts",
         true,
         [](GlDepth24* t) {
             // Leaves a skipped band at row 256 and then moves the display back to row 0, so the
             // large transfer meets an older band elsewhere.
             display(true, 0, 256);
             t->transfer(0, 256, 480, 240);
             display(true, 0, 0);
         },
         0,
         0,
         1024,
         512,
         {{0, 0, 1023, 511}},
         {{0, 0, 479, 239}}},
    };
    for (const auto& c : cases) {
        display(c.depth24);
        gl_renderer_flush_cpu_uploads();
        if (c.before) c.before(this);
        // A second flush removes what the preparation queued; only the transfer under test is left
        // to compare.
        gl_renderer_flush_cpu_uploads();
        transfer(c.x, c.y, c.w, c.h);
        EXPECT_EQ(depth_queued(), c.queue) << c.name;
        EXPECT_EQ(skipped_band(), c.band) << c.name;
        // Back to 15-bit, which empties the skipped band before the next row.
        display(false);
    }
}

TEST_F(GlDepth24, BothCopiesKeepTheMovieAndWhatCameBefore) {
    ASSERT_EQ(ready, 1) << log;
    // A texture still queued when the display turns 24-bit reaches the GPU.
    transfer(800, 0, 16, 16);
    EXPECT_EQ(depth_queued().size(), 1u);
    // Entering 24-bit display has to drain the queue, or the texture sent before it would be
    // missing from the GPU copy.
    display(true);
    EXPECT_TRUE(depth_queued().empty());
    std::vector<uint16_t> peek(16 * 16);
    ASSERT_EQ(gl_renderer_fbo_peek(800, 0, 16, 16, peek.data()), 1);
    EXPECT_TRUE(std::equal(peek.begin(), peek.end(), block.begin())) << "texture";
    // A movie frame skips the GPU; back on 15-bit both copies hold it.
    for (uint16_t& b : block) b ^= 0x5A5A;
    transfer(0, 0, 480, 240);
    EXPECT_TRUE(depth_queued().empty());
    // Cleared first, so the bits found set below must come from leaving 24-bit display.
    for (uint64_t& band : g_glcoh.present_dirty) band = 0;
    display(false);
    EXPECT_TRUE(depth_queued().empty());
    EXPECT_TRUE(skipped_band().empty());
    EXPECT_EQ(g_glcoh.present_dirty[31], ~0ull) << "every present-dirty bit";
    // A start value other than 0 shows that the call really wrote its count.
    uint64_t differ = 99;
    EXPECT_EQ(gl_renderer_vram_diff(&differ, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(differ, 0u);
    ASSERT_EQ(gl_renderer_fbo_peek(464, 224, 16, 16, peek.data()), 1);
    // The peeked square is the bottom right corner of the frame, so the source index uses the
    // transfer's stride of 480, not VRAM's 1024.
    for (int i = 0; i < 256; ++i) EXPECT_EQ(peek[i], block[size_t(224 + i / 16) * 480 + 464 + i % 16]) << i;
    EXPECT_EQ(vram[239 * 1024 + 479], block[239 * 480 + 479]);
}

TEST_F(GlDepth24, VramDiffSamplesEvery977thDifference) {
    ASSERT_EQ(ready, 1) << log;
    const struct {
        const char* name;
        int differing;  // the first N words of VRAM changed behind the GPU's back
        uint64_t count;
        // With no difference the box stays inverted, with its minimum beyond VRAM and its maximum
        // at -1. For 2000 differences the samples are numbers 0, 977 and 1954, and 1954 - 1024 =
        // 930 puts the last one at (930, 1).
        std::vector<int> box, xy;
    } cases[] = {
        {"identical", 0, 0, {1024, 512, -1, -1}, {}},
        {"two_thousand", 2000, 2000, {0, 0, 1023, 1}, {0, 0, 977, 0, 930, 1}},
    };
    for (const auto& c : cases) {
        // Writes past the backend, so the GPU copy keeps the old words.
        for (int i = 0; i < c.differing; ++i) vram[i] ^= 0x0421;
        uint64_t count = 99;
        int box[4] = {}, xy[16] = {};
        uint32_t values[8] = {};
        const int got = gl_renderer_vram_diff(&count, box, xy, values);
        // The result is the number of samples plus one, so identical copies give 1 and not 0.
        EXPECT_EQ(got, int(c.xy.size() / 2) + 1) << c.name;
        EXPECT_EQ(count, c.count) << c.name;
        EXPECT_EQ(std::vector<int>(box, box + 4), c.box) << c.name;
        EXPECT_EQ(std::vector<int>(xy, xy + c.xy.size()), c.xy) << c.name;
        for (size_t s = 0; s < c.xy.size() / 2; ++s) {
            const size_t i = size_t(c.xy[2 * s + 1]) * 1024 + c.xy[2 * s];
            // The CPU word is in the high half and the GPU word in the low half; applying the same
            // XOR again gives back the word the GPU still holds.
            EXPECT_EQ(values[s], uint32_t(vram[i]) << 16 | uint16_t(vram[i] ^ 0x0421)) << c.name << " " << s;
        }
    }
}

}  // namespace
