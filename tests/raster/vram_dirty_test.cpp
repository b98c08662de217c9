/*
 * Takes the VRAM row tracker through its off, all-dirty and cleared states. Tracking outlives a
 * single test, so the fixture switches it off after each one. Switching it on marks all 512 rows,
 * which is why the marking test clears first and counts from 0.
 */
#include <gtest/gtest.h>

#include "gpu_vram_dirty.h"

namespace {

struct DirtyRows : ::testing::Test {
    void TearDown() override { gpu_vram_dirty_set_tracking(0); }
};

TEST_F(DirtyRows, OffAnswersEverythingDirty) {
    gpu_vram_dirty_set_tracking(0);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
    EXPECT_TRUE(gpu_vram_dirty_any());
    gpu_vram_dirty_mark_rows(3, 2);  // ignored while off
    EXPECT_EQ(gpu_vram_dirty_mask()[0], 0u);
}

TEST_F(DirtyRows, StartsAllDirtyThenClears) {
    gpu_vram_dirty_set_tracking(1);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
    gpu_vram_dirty_clear();
    EXPECT_EQ(gpu_vram_dirty_row_count(), 0);
    EXPECT_FALSE(gpu_vram_dirty_any());
}

TEST_F(DirtyRows, MarkingWrapsAndLargeRangesSetAll) {
    gpu_vram_dirty_set_tracking(1);
    gpu_vram_dirty_clear();
    // 510 = 7 * 64 + 62, so rows 510 and 511 are the top two bits of word 7, and the third row
    // wraps to bit 0 of word 0.
    gpu_vram_dirty_mark_rows(510, 3);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 3);
    EXPECT_EQ(gpu_vram_dirty_mask()[0], 1u);
    EXPECT_EQ(gpu_vram_dirty_mask()[7], 3ull << 62);
    gpu_vram_dirty_mark_rect(5, 0, 0, 4);  // width 0 marks nothing
    EXPECT_EQ(gpu_vram_dirty_row_count(), 3);
    gpu_vram_dirty_mark_rect(0, 100, 1, 2);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 5);
    gpu_vram_dirty_clear();
    gpu_vram_dirty_mark_rows(0, 512);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
    gpu_vram_dirty_clear();
    gpu_vram_dirty_mark_rect(0, 7, 3, 512);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
}

}  // namespace
