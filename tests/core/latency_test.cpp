/*
 * Checks how long the CPU waits for multiply, divide and GTE results. Starting an operation stores
 * an absolute ready cycle in the CPU state, and a later stall or read charges whatever is missing
 * between the clock and that cycle. Latencies pass through the guest cycle scale, and the waits
 * must still let devices fire on their own cycles.
 */
#include <gtest/gtest.h>

#include "clock_test_device.h"
#include "psx_clock.h"
#include "psx_clock_latency.h"
#include "psx_clock_scale.h"

namespace {

class Latency : public ::testing::Test {
  protected:
    void SetUp() override {
        clock_test_reset();
        psx_cpu_reset(&ctx);
        // Ready cycles are absolute, so a stale one would lie ahead of a clock that restarts at 0
        // and cause a false stall.
        ctx.muldiv_ready_cycle = 0;
        ctx.gte_ready_cycle = 0;
    }
    void TearDown() override { clock_test_reset(); }
    CPUState ctx;
};

// The signed ranges are asymmetric: -0x800 to 0x7FF takes 7, -0x100000 to 0xFFFFF takes 10, the
// rest 14. So -1 costs 7 signed, but the same bits cost 14 unsigned.
TEST_F(Latency, MultiplyLatencyBounds) {
    const struct {
        int32_t v;
        uint32_t cycles;
    } signed_rows[] = {
        {0, 7},         {0x7FF, 7},      {0x800, 10},     {-0x800, 7},     {-0x801, 10},    {0xFFFFF, 10},
        {0x100000, 14}, {-0x100000, 10}, {-0x100001, 14}, {INT32_MIN, 14}, {INT32_MAX, 14}, {-1, 7},
    };
    for (auto r : signed_rows) EXPECT_EQ(psx_mult_latency_s(r.v), r.cycles) << std::hex << r.v;
    const struct {
        uint32_t v;
        uint32_t cycles;
    } unsigned_rows[] = {
        {0, 7}, {0x7FF, 7}, {0x800, 10}, {0xFFFFF, 10}, {0x100000, 14}, {0xFFFFFFFF, 14},
    };
    for (auto r : unsigned_rows) EXPECT_EQ(psx_mult_latency_u(r.v), r.cycles) << std::hex << r.v;
}

TEST_F(Latency, GteCommandLatencyUsesTheLowSixBits) {
    EXPECT_EQ(psx_gte_cmd_latency(0x0280030), 22u);
    EXPECT_EQ(psx_gte_cmd_latency(0x30), 22u);
    EXPECT_EQ(psx_gte_cmd_latency(0x01), 14u);
    EXPECT_EQ(psx_gte_cmd_latency(0x3F), 38u);
    EXPECT_EQ(psx_gte_cmd_latency(0x02), 0u);
    // The sum over all 64 codes also catches a latency given to a code that should have none.
    unsigned total = 0;
    for (unsigned i = 0; i < 64; ++i) total += psx_gte_cmd_latency(i);
    EXPECT_EQ(total, 14u + 14 + 7 + 5 + 7 + 7 + 7 + 18 + 12 + 43 + 7 + 16 + 10 + 13 + 29 + 4 + 7 + 16 + 4 + 4 + 22 + 4 +
                         4 + 38);
}

TEST_F(Latency, MultiplyReadLateEnoughDoesNotStall) {
    psx_muldiv_set(&ctx, psx_mult_latency_s(5));
    psx_cyc_charge(20);
    psx_muldiv_stall(&ctx);
    EXPECT_EQ(psx_get_cycle_count(), 20u);
}

TEST_F(Latency, DivideStallChargesTheRestAndCoversAnOutstandingLoad) {
    psx_muldiv_set(&ctx, PSX_DIV_LATENCY);
    psx_cyc_charge(10);
    ctx.load_current = 6;
    ctx.load_countdown[6] = 5;
    // The stall charges 27 cycles, from 10 to 37, which is more than the 5 the load still needed,
    // so its countdown ends at 0.
    psx_muldiv_stall(&ctx);
    EXPECT_EQ(psx_cycle_count, 37u);
    EXPECT_EQ(ctx.load_countdown[6], 0u);
}

TEST_F(Latency, ResultOneCycleAheadIsCoveredByTheReadingInstruction) {
    psx_advance_cycles(100);
    ctx.muldiv_ready_cycle = 101;
    psx_muldiv_stall(&ctx);
    EXPECT_EQ(psx_cycle_count, 100u);
    EXPECT_EQ(ctx.muldiv_ready_cycle, 100u);
}

TEST_F(Latency, ScaledDivideConsumesTheSharedFraction) {
    psx_guest_cycle_scale_set(2);
    // 37 halved is 18.5: ready at 18 with half a cycle kept. The second start uses that half and
    // gets 19, as the clock has not moved.
    psx_muldiv_set(&ctx, PSX_DIV_LATENCY);
    EXPECT_EQ(ctx.muldiv_ready_cycle, 18u);
    EXPECT_EQ(g_psx_gcs_frac, 0x8000u);
    psx_muldiv_set(&ctx, PSX_DIV_LATENCY);
    EXPECT_EQ(ctx.muldiv_ready_cycle, 19u);
    EXPECT_EQ(g_psx_gcs_frac, 0u);
}

TEST_F(Latency, BackToBackGteCommandsWaitForTheRunningOne) {
    psx_gte_set(&ctx, psx_gte_cmd_latency(0x30));  // RTPT, 22
    EXPECT_EQ(ctx.gte_ready_cycle, 22u);
    psx_cyc_charge(5);
    psx_gte_set(&ctx, psx_gte_cmd_latency(0x30));
    EXPECT_EQ(psx_cycle_count, 22u);  // waited 17
    EXPECT_EQ(ctx.gte_ready_cycle, 44u);
}

TEST_F(Latency, GteStallAndReadChargeTheMissingCycles) {
    psx_gte_set(&ctx, 14);
    psx_cyc_charge(4);
    psx_gte_stall(&ctx);
    EXPECT_EQ(psx_cycle_count, 14u);
    psx_gte_stall(&ctx);
    EXPECT_EQ(psx_cycle_count, 14u);

    psx_gte_set(&ctx, 7);
    psx_cyc_charge(2);
    // The GTE is ready at 21 and the clock stands at 16, so the read charges 5 and records the
    // same 5 for register 9.
    psx_gte_read(&ctx, 9);
    EXPECT_EQ(psx_cycle_count, 21u);
    EXPECT_EQ(ctx.load_pending, 9u);
    EXPECT_EQ(ctx.load_pending_count, 5u);
    psx_gte_read(&ctx, 10);  // ready: nothing pending
    EXPECT_EQ(ctx.load_pending, 10u);
    EXPECT_EQ(ctx.load_pending_count, 0u);
    EXPECT_EQ(psx_cycle_count, 21u);
}

TEST_F(Latency, StallsServiceDevicesOnTheirCycles) {
    ClockTestDevice* d = clock_test_device_attach(PSX_CLOCK_SRC_TIMERS);
    d->one_shots = {30};
    psx_devices_mmio_sync();
    psx_muldiv_set(&ctx, PSX_DIV_LATENCY);
    // One stall crosses from 0 to 37, yet the device must see cycle 30, not the end of the stall.
    psx_muldiv_stall(&ctx);
    psx_devices_mmio_sync();
    ASSERT_EQ(d->fired.size(), 1u);
    EXPECT_EQ(d->fired[0], 30u);
}

}  // namespace
