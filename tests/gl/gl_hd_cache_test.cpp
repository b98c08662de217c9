// The GL cache of texture replacements: its budget from the variable, and on
// a real context the refusals, least-recently-used eviction by bytes and by
// entries, hits that upload nothing, and the clear.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gl/gl_hd_cache.h"
#include "gl/gl_internal.h"
#include "gl/gl_render_thread.h"
#include "gl_renderer.h"
#include "gr_backend.h"
#include "psx_gl_host.h"
#include "psx_hd_texture_records.h"
#include "psx_host_options.h"

namespace {

// The variable's text becomes a number of mebibytes held within 64 to 16384. Null, the variable
// not being set, gives the default of 2048, while an empty string counts as text without digits,
// reads as 0 and is raised to 64. A number too large for 64 bits must end at the upper bound and
// not wrap to a small one.
TEST(GlHdCacheBudget, TheVariableIsReadAsMebibytes) {
    const struct {
        const char* name;
        const char* text;
        uint64_t mib;
    } cases[] = {{"unset", nullptr, 2048},
                 {"small_is_raised", "10", 64},
                 {"large_is_lowered", "100000", 16384},
                 {"no_number_reads_0", "abc", 64},
                 {"leading_digits", "300MiB", 300},
                 {"empty", "", 64},
                 {"huge_number", "99999999999999999999999", 16384}};
    // The shift turns mebibytes into bytes: 300 << 20 is 314572800. The field is 64 bits wide
    // because 16384 << 20 is 2^34, which 32 bits cannot hold.
    for (const auto& c : cases) EXPECT_EQ(gl_hd_cache_budget(c.text), c.mib << 20) << c.name;
}

// The image only points into px, so the vector has to outlive every use of the result. Rows are
// tightly packed at four bytes a pixel. Generation 7 is the one cached() asks for, so the two must
// change together. The size is not checked against px.
GpuHdTextureImage image(const std::vector<uint8_t>& px, uint32_t w, uint32_t h, uint64_t key) {
    GpuHdTextureImage im{};
    im.pixels = px.data();
    im.width = w, im.height = h, im.stride = w * 4;
    im.key = key, im.key_generation = 7;
    im.span_u = im.span_v = 16;
    return im;
}

class GlHdCache : public ::testing::Test {
  protected:
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512);
    void SetUp() override {
        // The last argument 0 keeps a driver already chosen in the environment.
        setenv("GALLIUM_DRIVER", "llvmpipe", 0);
        // Read once, at the first image: 64 MiB holds four 2048 x 2048 images.
        psx_host_option_set("PSX_HD_GL_CACHE_MIB", "64");
        GL_BACKEND.init(vram.data());
        // Standard output is held back during the context's creation and kept in log. SetUp does
        // not fail by itself, so each test asserts ready first and prints log when there is no
        // context.
        testing::internal::CaptureStdout();
        ready = gl_renderer_init_context(gl_host_fake(), nullptr);
        log = testing::internal::GetCapturedStdout();
    }
    void TearDown() override {
        testing::internal::CaptureStdout();
        gl_renderer_shutdown();
        testing::internal::GetCapturedStdout();
    }
    static GlHdCacheStats stats() {
        GlHdCacheStats s{};
        gl_renderer_hd_cache_stats(&s);
        return s;
    }
    static bool cached(uint64_t key) { return gl_renderer_hd_texture_cached(key, 7, nullptr, nullptr) == 1; }
    int ready = 0;
    std::string log;
};

TEST_F(GlHdCache, ImagesItCannotHoldAreRefused) {
    ASSERT_EQ(ready, 1) << log;
    const std::vector<uint8_t> px(64 * 64 * 4, 200);
    // Each row starts from a good 64 x 64 image and spoils it. The budget row asks for 8192 x 2049
    // x 4 = 67141632 bytes, one row of 32768 more than 64 MiB. Its px holds only 16384 bytes, so
    // the refusal has to come before any pixel is read.
    const struct {
        const char* name;
        void (*spoil)(GpuHdTextureImage&);
    } cases[] = {
        {"stride_not_four_bytes_a_pixel", [](GpuHdTextureImage& im) { im.stride += 4; }},
        {"no_pixels", [](GpuHdTextureImage& im) { im.pixels = nullptr; }},
        {"no_width", [](GpuHdTextureImage& im) { im.width = 0; }},
        {"no_span", [](GpuHdTextureImage& im) { im.span_v = 0; }},
        {"beyond_the_gl_limit", [](GpuHdTextureImage& im) { im.width = uint32_t(g_gl.gl_max_dim) + 1, im.height = 1; }},
        {"beyond_the_budget", [](GpuHdTextureImage& im) { im.width = 8192, im.height = 2049, im.stride = 8192 * 4; }},
    };
    // The count is taken relative to its value here, and ++refused then expects exactly one more
    // refusal for each row.
    uint64_t refused = stats().refusals;
    for (const auto& c : cases) {
        GpuHdTextureImage im = image(px, 64, 64, 1);
        c.spoil(im);
        EXPECT_EQ(gl_hd_acquire(&im), 0u) << c.name;
        EXPECT_EQ(stats().refusals, ++refused) << c.name;
    }
    EXPECT_EQ(stats().cached, 0u);
    EXPECT_EQ(stats().uploads, 0u);
}

// One 2048 x 2048 image takes 16 MiB, so four fill the 64 MiB exactly. Reaching the budget must
// evict nothing; only the fifth image goes past it.
TEST_F(GlHdCache, TheLeastRecentlyUsedImageMakesRoom) {
    ASSERT_EQ(ready, 1) << log;
    ASSERT_EQ(stats().budget, uint64_t(64) << 20);
    const std::vector<uint8_t> big(2048 * 2048 * 4, 90);
    GLuint tex[5] = {};
    for (uint64_t k = 0; k < 4; ++k) {
        const GpuHdTextureImage im = image(big, 2048, 2048, 100 + k);
        tex[k] = gl_hd_acquire(&im);
        EXPECT_NE(tex[k], 0u) << k;
    }
    EXPECT_EQ(stats().bytes, uint64_t(64) << 20);
    // A hit is the same texture, uploads nothing, and makes 100 the newest.
    const GpuHdTextureImage again = image(big, 2048, 2048, 100);
    EXPECT_EQ(gl_hd_acquire(&again), tex[0]);
    EXPECT_EQ(stats().uploads, 4u);
    // The hit above moved 100 to the newest place, which leaves 101 as the oldest. Dropping that
    // one image frees the 16 MiB needed, so one eviction is enough.
    const GpuHdTextureImage fifth = image(big, 2048, 2048, 104);
    EXPECT_NE(gl_hd_acquire(&fifth), 0u);
    EXPECT_EQ(stats().evictions, 1u);
    EXPECT_FALSE(cached(101)) << "the least recently used";
    for (const uint64_t k : {100, 102, 103, 104}) EXPECT_TRUE(cached(k)) << k;
    uint32_t w = 0, h = 0;
    EXPECT_EQ(gl_renderer_hd_texture_cached(104, 7, &w, &h), 1);
    EXPECT_EQ(w, 2048u);
    // The key alone does not make a hit: the same key under generation 8 has to miss.
    EXPECT_EQ(gl_renderer_hd_texture_cached(104, 8, &w, &h), 0) << "another generation";
    gl_renderer_clear_hd_texture_cache();
    EXPECT_EQ(stats().cached, 0u);
    EXPECT_EQ(stats().bytes, 0u);
    EXPECT_FALSE(cached(104));
}

// Images of one pixel take 4 bytes, so 4096 of them are only 16 KiB and the byte budget plays no
// part. What evicts here is the limit of 4096 entries, and key 5000, the first in and never used
// again, is the one to go.
TEST_F(GlHdCache, The4097thImageEvictsTheOldestEntry) {
    ASSERT_EQ(ready, 1) << log;
    const std::vector<uint8_t> px(4, 255);
    for (uint64_t k = 0; k < 4096; ++k) {
        const GpuHdTextureImage im = image(px, 1, 1, 5000 + k);
        ASSERT_NE(gl_hd_acquire(&im), 0u) << k;
    }
    EXPECT_EQ(stats().cached, 4096u);
    EXPECT_EQ(stats().evictions, 0u);
    const GpuHdTextureImage last = image(px, 1, 1, 5000 + 4096);
    EXPECT_NE(gl_hd_acquire(&last), 0u);
    EXPECT_EQ(stats().cached, 4096u);
    EXPECT_EQ(stats().evictions, 1u);
    EXPECT_FALSE(cached(5000));
    EXPECT_TRUE(cached(5001));
    EXPECT_TRUE(cached(5000 + 4096));
}

// Half a CPU-to-VRAM upload is in CPU VRAM only: switching HD mode on then
// would take the GPU copy as the authority and lose it, so the switch waits
// for the upload's end. Switching off never waits.
TEST_F(GlHdCache, SwitchingOnWaitsForAHalfSentUploadToEnd) {
    ASSERT_EQ(ready, 1) << log;
    // The flag is set by hand in place of a real transfer, so the test decides exactly when the
    // upload is open.
    g_glrt.upload_open = 1;
    gl_renderer_set_hd_texture_mode(1);
    EXPECT_EQ(gl_renderer_hd_texture_mode(), 0) << "pending while the upload is open";
    // Rows are 1024 words long, so index 5 * 1024 + 7 is the pixel at x 7, y 5, the same one
    // up_add_transfer names below. The transfer is recorded before the close, because the close is
    // what applies the pending switch.
    vram[5 * 1024 + 7] = 0x1234;
    g_glrt.upload_open = 0;
    up_add_transfer(7, 5, 1, 1);
    gl_hd_upload_closed();
    EXPECT_EQ(gl_renderer_hd_texture_mode(), 1) << "applied when the upload ends";
    EXPECT_EQ(vram[5 * 1024 + 7], 0x1234) << "the sent word survives the switch";
    gl_hd_upload_closed();
    EXPECT_EQ(gl_renderer_hd_texture_mode(), 1) << "a later close changes nothing";
    g_glrt.upload_open = 1;
    gl_renderer_set_hd_texture_mode(0);
    EXPECT_EQ(gl_renderer_hd_texture_mode(), 0) << "off at once";
    g_glrt.upload_open = 0;
    gl_hd_upload_closed();
    EXPECT_EQ(gl_renderer_hd_texture_mode(), 0) << "nothing was left pending";
}

}  // namespace
