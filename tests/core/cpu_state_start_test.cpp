#include <gtest/gtest.h>

#include <cstring>

#include "psx_cpu.h"

TEST(CpuStateStart, FreshContextHoldsTheStartValues)
{
    CPUState ctx;
    std::memset(&ctx, 0xA5, sizeof ctx);
    psx_cpu_reset(&ctx);

    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(ctx.r[i], 0u) << "r" << i;
        EXPECT_EQ(ctx.gte_data[i], 0u) << "gte_data " << i;
        EXPECT_EQ(ctx.gte_ctrl[i], 0u) << "gte_ctrl " << i;
        if (i != PSX_COP0_SR) {
            EXPECT_EQ(ctx.cop0[i], 0u) << "cop0 " << i;
        }
    }
    EXPECT_EQ(ctx.hi, 0u);
    EXPECT_EQ(ctx.lo, 0u);
    EXPECT_EQ(ctx.pc, 0xBFC00000u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x00400000u);
    EXPECT_EQ(ctx.load_pending, 32u);
    for (int i = 0; i < 33; ++i)
        EXPECT_EQ(ctx.load_countdown[i], 0u) << "load_countdown " << i;
    EXPECT_EQ(ctx.load_current, 0u);
    EXPECT_EQ(ctx.load_last, 0u);
    EXPECT_EQ(ctx.load_pending_count, 0u);
    EXPECT_EQ(ctx.muldiv_ready_cycle, 0u);
    EXPECT_EQ(ctx.gte_ready_cycle, 0u);
}
