// Every writer of the exact VRAM marks the rows it changes: a consumer that
// mirrors VRAM row by row (rollback snapshots) must never miss one.
#include <functional>
#include <random>
#include <string>

#include "sw_fixture.h"

namespace {

// Drawing calls, fills, copies, pixel writes and transfers run in turn with random arguments, and
// each VRAM row that differs from a copy taken just before must be marked dirty. The operations
// sit in one table as named closures, so a single loop can set a random state, clear the marks,
// run the operation and check all 512 rows. The loop runs at scales 1 and 2, with VRAM reloaded
// for each and its contents carried over from one operation to the next.
class SwDirtyRows : public SwTest {
  protected:
    std::mt19937 rng{7};
    int rnd(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    // This also runs after a failed assertion, so tracking does not stay on for the next test. The
    // base fixture's teardown comes last.
    void TearDown() override {
        gpu_vram_dirty_set_tracking(0);
        SwTest::TearDown();
    }
};

TEST_F(SwDirtyRows, ChangedRowsAreAlwaysMarked) {
    std::vector<uint16_t> img(1024 * 512);
    for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint16_t>((i * 2654435761u) >> 7);
    // Depths 0, 1 and 2 on page 0, then depth 2 on page 16 + 5 = 21.
    const uint16_t pages[] = {0, 1u << 7, 2u << 7, (2u << 7) | 16 | 5};
    using Op = std::function<void()>;
    // The closures call rnd when they run, not when the table is built, so each round gets new
    // arguments. They capture by reference and so must not outlive this test body.
    const std::pair<const char*, Op> ops[] = {
        {"flat triangle",
         [&] {
             sw_draw_flat_triangle(rnd(-20, 1040), rnd(-20, 530), rnd(-20, 1040), rnd(-20, 530), rnd(-20, 1040),
                                   rnd(-20, 530), 0x1234);
         }},
        {"gouraud triangle",
         [&] {
             sw_draw_gouraud_triangle(rnd(-20, 1040), rnd(-20, 530), 0x1F, rnd(-20, 1040), rnd(-20, 530), 0x3E0,
                                      rnd(-20, 1040), rnd(-20, 530), 0x7C00);
         }},
        {"textured triangle",
         [&] {
             sw_draw_textured_triangle(rnd(-20, 1040), rnd(-20, 530), 0, 0, rnd(-20, 1040), rnd(-20, 530), 255, 9,
                                       rnd(-20, 1040), rnd(-20, 530), 30, 255, 16 * rnd(0, 63), rnd(0, 511),
                                       pages[rnd(0, 3)]);
         }},
        {"shaded textured triangle",
         [&] {
             sw_draw_shaded_textured_triangle(rnd(-20, 1040), rnd(-20, 530), 0, 0, 0x808080, rnd(-20, 1040),
                                              rnd(-20, 530), 255, 9, 0x2040FF, rnd(-20, 1040), rnd(-20, 530), 30, 255,
                                              0xFF0000, 16 * rnd(0, 63), rnd(0, 511), pages[rnd(0, 3)], rnd(0, 1));
         }},
        {"flat rect", [&] { sw_draw_flat_rect(rnd(-20, 1040), rnd(-20, 530), rnd(0, 300), rnd(0, 300), 0x4321); }},
        {"sprite",
         [&] {
             sw_draw_textured_rect(rnd(-20, 1040), rnd(-20, 530), rnd(0, 300), rnd(0, 300), rnd(0, 255), rnd(0, 255),
                                   16 * rnd(0, 63), rnd(0, 511), pages[rnd(0, 3)]);
         }},
        {"scaled sprite",
         [&] {
             sw_draw_textured_rect_scaled(rnd(-20, 1040), rnd(-20, 530), rnd(1, 300), rnd(1, 300), rnd(0, 255),
                                          rnd(0, 255), rnd(0, 255), rnd(0, 255), 16 * rnd(0, 63), rnd(0, 511),
                                          pages[rnd(0, 3)]);
         }},
        {"line", [&] { sw_draw_line(rnd(-20, 1040), rnd(-20, 530), rnd(-20, 1040), rnd(-20, 530), 0x5555); }},
        {"shaded line",
         [&] { sw_draw_shaded_line(rnd(-20, 1040), rnd(-20, 530), 0x1F, rnd(-20, 1040), rnd(-20, 530), 0x7C00); }},
        {"fill", [&] { sw_fill_rect(rnd(-2000, 2000), rnd(-1000, 1000), rnd(0, 1100), rnd(0, 600), 0x0F0F); }},
        {"copy",
         [&] { sw_copy_rect(rnd(0, 1023), rnd(0, 511), rnd(0, 1023), rnd(0, 511), rnd(1, 1024), rnd(1, 512)); }},
        {"pixel write", [&] { sw_vram_write(rnd(-3000, 3000), rnd(-3000, 3000), 0x2222); }},
        {"transfer in",
         [&] {
             const int w = rnd(1, 300), h = rnd(1, 300);
             std::vector<uint16_t> src(static_cast<size_t>(w) * h);
             for (auto& p : src) p = static_cast<uint16_t>(rnd(0, 0xFFFF));
             // The target may lie far outside 1024x512. The check needs no knowledge of where the
             // block lands, as it looks only at which rows changed.
             sw_vram_transfer_in(rnd(-2000, 2000), rnd(-1000, 1000), w, h, src.data());
         }},
    };
    for (int scale : {1, 2}) {
        sw_renderer_set_scale(scale);
        sw_vram_transfer_in(0, 0, 1024, 512, img.data());
        gpu_vram_dirty_set_tracking(1);
        for (int round = 0; round < 40; ++round) {
            for (const auto& [name, op] : ops) {
                sw_set_draw_area(rnd(0, 100), rnd(0, 100), rnd(500, 1023), rnd(300, 511));
                sw_set_semi_transparency(rnd(0, 1), rnd(0, 3));
                sw_set_mask_bits(rnd(0, 1), rnd(0, 3) == 0);
                sw_set_texture_filter(rnd(0, 3) == 0);
                // The copy and the clear come right before op, so that both the changes and the
                // marks found afterwards belong to this one operation.
                const std::vector<uint16_t> before = vram;
                gpu_vram_dirty_clear();
                op();
                const uint64_t* mask = gpu_vram_dirty_mask();
                for (int y = 0; y < 512; ++y) {
                    const bool changed = !std::equal(before.begin() + y * 1024, before.begin() + (y + 1) * 1024,
                                                     vram.begin() + y * 1024);
                    // A count of 512 is taken as all rows marked, without reading the bits.
                    // Otherwise row y is bit y & 63 of word y >> 6: row 70 is bit 6 of word 1.
                    const bool marked = gpu_vram_dirty_row_count() == 512 || ((mask[y >> 6] >> (y & 63)) & 1);
                    // The rule goes one way. A marked row that did not change passes, as when a
                    // draw writes the value already there; a changed row without a mark fails.
                    ASSERT_TRUE(!changed || marked)
                        << name << " changed row " << y << " unmarked, scale " << scale << ", round " << round;
                }
            }
        }
        gpu_vram_dirty_set_tracking(0);
    }
}

}  // namespace
