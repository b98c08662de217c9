// Blended textured batches that read their destination in place (framebuffer
// fetch) draw every sample as the batches that read a copy of it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gl_surface_fixture.h"

namespace {

using GlDestFetch = GlSurfaceTest;

constexpr uint16_t kPage = 10 | (2 << 7);  // 15-bit texels at (640, 0)

// Varying texels, a third with the semi-transparency bit, some transparent;
// a background with mask bits here and there.
void scene() {
    // Refilled with the same values on each call. The background covers all that the draw
    // functions touch, so both passes of a comparison start from equal samples.
    static uint16_t texels[64 * 64], back[128 * 128];
    for (int i = 0; i < 64 * 64; ++i) texels[i] = uint16_t(((i * 2654435761u) >> 17) & 0x7FFF) | (i % 3 ? 0 : 0x8000);
    // Runs after the fill above, since a texel of 0 is the transparent one and the fill would
    // overwrite it.
    for (int i = 0; i < 64 * 64; i += 11) texels[i] = 0;
    // Only every seventh word may keep bit 15, the mask bit that the checked cases test before
    // they write.
    for (int i = 0; i < 128 * 128; ++i) back[i] = uint16_t((i * 40503u) >> 3) & (i % 7 ? 0x7FFF : 0xFFFF);
    GL_BACKEND.set_draw_area(0, 0, 1023, 511);
    GL_BACKEND.vram_transfer_in(640, 0, 64, 64, texels);
    GL_BACKEND.vram_transfer_in(0, 0, 128, 128, back);
    GL_BACKEND.set_color_modulation(200, 96, 255, 0);
}

// Sprites side by side and stacked over each other.
void sprites() {
    // Columns are 30 apart for a width of 24, so neighbours do not touch, but rows are 7 apart for
    // a height of 16. Later sprites therefore blend over earlier ones, and a stale destination
    // would show.
    for (int i = 0; i < 12; ++i)
        GL_BACKEND.draw_textured_rect((i % 4) * 30, (i / 4) * 7, 24, 16, i * 3, i, 0, 0, kPage);
}

void triangles() {
    for (int i = 0; i < 8; ++i) {
        // A step of 28 with triangles up to 40 wide makes neighbours overlap.
        const int x = (i % 4) * 28, y = (i / 4) * 20;
        GL_BACKEND.draw_textured_triangle(x, y, 0, 0, x + 40, y + 5, 40, 3, x + 6, y + 30, 2, 40, 0, 0, kPage);
    }
}

// Triangles by sub-pixel corners, drawn as GL geometry.
void precise_triangles() {
    for (int i = 0; i < 6; ++i) {
        const int x = (i % 3) * 36, y = 40 + (i / 3) * 26;
        // Corners are 16.16 fixed point, so 0x4000 moves the first one a quarter pixel to the
        // right of the integer corner given to the draw call.
        GL_BACKEND.set_precise_triangle(1, (x << 16) + 0x4000, y << 16, (x + 44) << 16, (y + 3) << 16, (x + 5) << 16,
                                        (y + 34) << 16);
        GL_BACKEND.draw_textured_triangle(x, y, 0, 0, x + 44, y + 3, 44, 2, x + 5, y + 34, 3, 40, 0, 0, kPage);
    }
    // Switched off again, or the next draw function would start with these corners.
    GL_BACKEND.set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
}

void filtered_sprites() {
    GL_BACKEND.set_texture_filter(1);
    sprites();
    GL_BACKEND.set_texture_filter(0);
}

TEST_F(GlDestFetch, InPlaceReadsDrawWhatTheCopyDraws) {
    ASSERT_EQ(ready, 1) << log;
    ASSERT_EQ(g_gl.dest_fetch, 1) << "llvmpipe has framebuffer fetch";
    const struct {
        const char* name;
        void (*draw)();
        int set_mask, check_mask;
    } cases[] = {
        {"sprites", sprites, 0, 0},
        {"sprites_checked_and_set", sprites, 1, 1},
        {"triangles", triangles, 0, 0},
        {"triangles_checked_and_set", triangles, 1, 1},
        {"precise_triangles", precise_triangles, 0, 0},
        {"precise_triangles_checked", precise_triangles, 0, 1},
        {"filtered_sprites", filtered_sprites, 1, 0},
    };
    for (const auto& c : cases)
        for (int mode = 0; mode < 4; ++mode) {
            std::vector<uint8_t> drawn[2];
            uint64_t fetched[2] = {};
            // Counts down so that in_place doubles as the index of the result: 1 for the in-place
            // read, 0 for the copy.
            for (int in_place = 1; in_place >= 0; --in_place) {
                g_gl.dest_fetch = in_place;
                scene();
                GL_BACKEND.set_semi_transparency(1, mode);
                GL_BACKEND.set_mask_bits(c.set_mask, c.check_mask);
                const uint64_t before = g_gl.fetch_batches;
                c.draw();
                drawn[in_place] = samples();
                // Taken as a difference because the counter runs on across cases, and read after
                // samples(), so a batch sent out by the readback is counted too.
                fetched[in_place] = g_gl.fetch_batches - before;
                // Reset inside the loop, so the transfers in the next scene() are not subject to
                // the mask check or made to set mask bits.
                GL_BACKEND.set_mask_bits(0, 0);
                GL_BACKEND.set_semi_transparency(0, 0);
            }
            // The loop ends with the copy path selected, so the in-place path is switched back on
            // here.
            g_gl.dest_fetch = 1;
            // Without these two counts the comparison would prove nothing if both passes had taken
            // the same path.
            EXPECT_GT(fetched[1], 0u) << c.name << " mode " << mode;
            EXPECT_EQ(fetched[0], 0u) << c.name << " mode " << mode;
            // Has to stop the test on a mismatch, since the loop below indexes both buffers by the
            // size of the first.
            ASSERT_EQ(drawn[0].size(), drawn[1].size());
            int differ = 0;
            for (size_t i = 0; i < drawn[0].size(); ++i) differ += drawn[0][i] != drawn[1][i];
            EXPECT_EQ(differ, 0) << c.name << " mode " << mode;
        }
}

}  // namespace
