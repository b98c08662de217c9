/*
 * Checks the start values of a CPU context and the saving and restoring of its timing fields.
 * Ready cycles are saved as distances from the current count and added to the new count on
 * restore, and a global flag then tells the clock's resync to keep them.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "psx_cpu.h"

TEST(CpuStateStart, FreshContextHoldsTheStartValues) {
    CPUState ctx;
    // Fills the context with a nonzero pattern, so a field that the reset skips shows up.
    std::memset(&ctx, 0xA5, sizeof ctx);
    psx_cpu_reset(&ctx);

    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(ctx.r[i], 0u) << "r" << i;
        EXPECT_EQ(ctx.gte_data[i], 0u) << "gte_data " << i;
        EXPECT_EQ(ctx.gte_ctrl[i], 0u) << "gte_ctrl " << i;
        if (i != PSX_COP0_SR) { EXPECT_EQ(ctx.cop0[i], 0u) << "cop0 " << i; }
    }
    EXPECT_EQ(ctx.hi, 0u);
    EXPECT_EQ(ctx.lo, 0u);
    EXPECT_EQ(ctx.pc, 0xBFC00000u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x00400000u);
    EXPECT_EQ(ctx.load_pending, 32u);
    // 33 slots: one for each register and slot 32 for no load.
    for (int i = 0; i < 33; ++i) EXPECT_EQ(ctx.load_countdown[i], 0u) << "load_countdown " << i;
    EXPECT_EQ(ctx.load_current, 0u);
    EXPECT_EQ(ctx.load_last, 0u);
    EXPECT_EQ(ctx.load_pending_count, 0u);
    EXPECT_EQ(ctx.muldiv_ready_cycle, 0u);
    EXPECT_EQ(ctx.gte_ready_cycle, 0u);
}

#include "psx_clock.h"

TEST(CpuStateTiming, ReadyCyclesTravelAsDistances) {
    CPUState ctx;
    psx_cpu_reset(&ctx);
    ctx.muldiv_ready_cycle = 1012;
    ctx.gte_ready_cycle = 900;  // already passed
    ctx.load_countdown[7] = 2;
    ctx.load_current = 7;
    ctx.load_pending = 9;
    ctx.load_pending_count = 3;
    PsxCpuTimingState saved;
    // 1012 - 1000 gives 12, while 900 has passed and is held at 0 instead of wrapping.
    psx_cpu_timing_save(&ctx, 1000, &saved);
    EXPECT_EQ(saved.muldiv_ready_in, 12u);
    EXPECT_EQ(saved.gte_ready_in, 0u);

    CPUState later;
    psx_cpu_reset(&later);
    g_boot_state_cpu_timing_restored = 0;
    psx_cpu_timing_restore(&later, 50000, &saved);
    EXPECT_EQ(later.muldiv_ready_cycle, 50012u);
    EXPECT_EQ(later.gte_ready_cycle, 50000u);
    EXPECT_EQ(later.load_countdown[7], 2u);
    EXPECT_EQ(later.load_current, 7u);
    EXPECT_EQ(later.load_pending, 9u);
    EXPECT_EQ(later.load_pending_count, 3u);
    EXPECT_EQ(g_boot_state_cpu_timing_restored, 1);

    // The clock's resync keeps restored timing fields.
    psx_cycle_count = 50000;
    psx_cycles_resync_after_restore(&later);
    EXPECT_EQ(later.muldiv_ready_cycle, 50012u);
    EXPECT_EQ(g_boot_state_cpu_timing_restored, 0);

    // Out-of-range register numbers from a damaged record are not taken.
    saved.load_current = 200;
    saved.load_pending = 77;
    // Slots end at 32, so 200 becomes 0 and 77 becomes 32, no pending load.
    psx_cpu_timing_restore(&later, 0, &saved);
    EXPECT_EQ(later.load_current, 0u);
    EXPECT_EQ(later.load_pending, 32u);
    // Undoes the count set by hand above.
    psx_cycles_reset_for_boot();
    g_boot_state_cpu_timing_restored = 0;
}
