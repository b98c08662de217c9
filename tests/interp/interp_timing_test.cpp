// Wait states of cycle-timed loads, the load-use shadow, the instruction
// cache model and the load-delay record of save states.
#include <gtest/gtest.h>

#include <cstring>

#include "interp_harness.h"
#include "psx_clock.h"
#include "psx_memory.h"
#include "psx_timers.h"

using namespace mips;
using kvtest::kCodeBase;

namespace {

// Cycles charged by each of `n` single steps from kCodeBase.
std::vector<uint64_t> step_costs(CPUState* ctx, uint32_t n) {
    std::vector<uint64_t> costs;
    uint32_t pc = kCodeBase;
    for (uint32_t i = 0; i < n; ++i) {
        uint64_t before = psx_get_cycle_count();
        uint32_t next;
        exec_one_fetched(ctx, pc, fetch_word(pc), &next);
        costs.push_back(psx_get_cycle_count() - before);
        pc = next;
    }
    return costs;
}

// No load pending or outstanding, and `code` at kCodeBase.
void fresh_timing(CPUState* ctx, const std::vector<uint32_t>& code) {
    kvtest::poke_words(kCodeBase, code);
    ctx->load_pending = 32;
    ctx->load_last = 32;
    ctx->load_current = 0;
    ctx->load_pending_count = 0;
    std::memset(ctx->load_countdown, 0, sizeof ctx->load_countdown);
}

class InterpTiming : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(kvtest::machine_reset(&ctx));
        g_psx_icache_active = 0;  // fetch costs out of the way
        ctx.r[a0] = 0x80020000u;
    }
    CPUState ctx;
};

}  // namespace

TEST_F(InterpTiming, TwoRamWordLoadsInARow) {
    kvtest::poke_words(kCodeBase, {lw(v0, 0, a0), lw(v1, 4, a0), nop()});
    std::vector<uint64_t> c = step_costs(&ctx, 2);
    EXPECT_EQ(c[0], 1u + 5 + 2);
    EXPECT_EQ(c[1], 1u + 5 + 1);  // 7 back to back
}

TEST_F(InterpTiming, LoadShadowCoversTheNextInstructions) {
    kvtest::poke_words(kCodeBase, {lw(v0, 0, a0), nop(), nop(), nop(), nop(), nop(), nop(), nop()});
    std::vector<uint64_t> c = step_costs(&ctx, 8);
    EXPECT_EQ(c[0], 8u);
    EXPECT_EQ(c[1], 1u);  // commits the countdown of 5
    for (int i = 2; i <= 6; ++i) EXPECT_EQ(c[i], 0u) << i;
    EXPECT_EQ(c[7], 1u);
}

TEST_F(InterpTiming, ReadingTheTargetEndsTheShadow) {
    kvtest::poke_words(kCodeBase, {lw(v0, 0, a0), nop(), addu(v1, v0, zero), nop(), nop()});
    std::vector<uint64_t> c = step_costs(&ctx, 5);
    EXPECT_EQ(c[2], 0u);  // still paid from the countdown
    EXPECT_EQ(c[3], 1u);
    EXPECT_EQ(c[4], 1u);
}

TEST_F(InterpTiming, SameTargetAsThePendingLoadSkipsTheExtraTwo) {
    kvtest::poke_words(kCodeBase, {lw(v0, 0, a0), lw(v0, 4, a0)});
    std::vector<uint64_t> c = step_costs(&ctx, 2);
    EXPECT_EQ(c[1], 1u + 5 + 1);
}

TEST_F(InterpTiming, ScratchpadAndRomWaits) {
    ctx.r[a1] = 0x1F800000u;
    ctx.r[a2] = 0xBFC00000u;
    kvtest::poke_words(kCodeBase, {lw(v0, 0, a1), nop(), nop(), lw(v1, 0, a2)});
    std::vector<uint64_t> c = step_costs(&ctx, 4);
    EXPECT_EQ(c[0], 1u);
    EXPECT_EQ(c[1], 1u);  // countdown 0 committed
    EXPECT_EQ(c[3], 1u + 27 + 2);  // a word over the 8-bit ROM bus
}

TEST_F(InterpTiming, WaitTableByRegion) {
    struct Row {
        uint32_t addr, word, half, byte, lwc2;
    } rows[] = {
        {0x1F800010, 0, 0, 0, 0},    {0x80001000, 5, 5, 5, 4},     {0xBFC00100, 27, 13, 6, 26},
        {0x1F000000, 27, 13, 6, 26}, {0x1F801C00, 38, 18, 18, 37}, {0x1F801800, 26, 14, 8, 25},
        {0x1F801814, 3, 3, 3, 2},    {0x1F801070, 3, 3, 3, 2},     {0x1F801100, 3, 3, 3, 2},
        {0x1F801060, 3, 3, 3, 2},    {0x1F801400, 3, 3, 3, 2},     {0x1F802000, 2, 2, 2, 1},
        {0x1F803000, 2, 2, 2, 1},    {0xFFFE0130, 2, 2, 2, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.addr);
        EXPECT_EQ(psx_load_wait_cycles(r.addr, PSX_LOAD_WORD), r.word);
        EXPECT_EQ(psx_load_wait_cycles(r.addr, PSX_LOAD_HALF), r.half);
        EXPECT_EQ(psx_load_wait_cycles(r.addr, PSX_LOAD_BYTE), r.byte);
        EXPECT_EQ(psx_load_wait_cycles(r.addr, PSX_LOAD_LWC2), r.lwc2);
    }
}

TEST_F(InterpTiming, DeviceRegistersAnswerAtTheEndOfTheirWait) {
    // Timer 2's count, read by a load after a mode write: the register is
    // sampled after the load's issue cycle and its wait of 3. On an idle bus
    // a counter lets the bus go as it answers (no set-up cycles follow);
    // right behind another load it still waits the 1 for the bus that load
    // holds. One in a load's delay slot's successor starts in its issue cycle
    // and answers a cycle sooner, then pays the 2 of any on-die read. The
    // count holds 0 for two cycles after the write.
    struct Row {
        const char* what;
        std::vector<uint32_t> code;
        uint32_t steps;
        uint32_t expect_count;
        std::vector<uint64_t> expect_costs;
    } rows[] = {
        {"word, nothing pending", {lw(v0, 0x20, a1)}, 1, 2, {4}},
        {"half, nothing pending", {lhu(v0, 0x20, a1)}, 1, 2, {4}},
        {"behind an on-die load", {lw(v1, -0x8C, a1), lw(v0, 0x20, a1)}, 2, 8, {6, 5}},
        {"behind a RAM load", {lw(v1, 0, a0), lw(v0, 0x20, a1)}, 2, 10, {8, 5}},
        {"after an on-die load's delay slot", {lw(v1, -0x8C, a1), nop(), lw(v0, 0x20, a1)}, 3, 8, {6, 1, 5}},
    };
    timers_init();  // the counters, on the clock
    ctx.r[a1] = 0x1F801100u;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        fresh_timing(&ctx, r.code);
        psx_write_word(0x1F801124u, 0);
        EXPECT_EQ(step_costs(&ctx, r.steps), r.expect_costs);
        EXPECT_EQ(ctx.r[v0] & 0xFFFF, r.expect_count);
    }
    psx_clock_attach_device(PSX_CLOCK_SRC_TIMERS, nullptr);
}

TEST_F(InterpTiming, ACounterReadLeavesTheBusSetUpThroughItsWait) {
    // A counter read on an idle bus costs 4; its delay slot pays, its wait of
    // 2 hides the next instructions (its reader too) and an on-die load issued
    // within it starts as one behind a delay slot (5, not 6).
    struct Row {
        const char* what;
        std::vector<uint32_t> code;
        std::vector<uint64_t> expect_costs;
    } rows[] = {
        {"a load after the reader", {lhu(v0, 0x20, a1), nop(), ori(v0, v0, 0), lw(v1, -0x90, a1)}, {4, 1, 0, 5}},
        {"after an independent instruction", {lhu(v0, 0x20, a1), nop(), nop(), lw(v1, -0x90, a1)}, {4, 1, 0, 5}},
        {"the reader does not end the wait",
         {lhu(v0, 0x20, a1), nop(), ori(v0, v0, 0), nop(), nop(), nop()},
         {4, 1, 0, 0, 1, 1}},
        {"once the wait is over the load pays its set-up",
         {lhu(v0, 0x20, a1), nop(), nop(), nop(), lw(v1, -0x90, a1)},
         {4, 1, 0, 0, 6}},
        {"counter reads back to back take what other on-die reads take",
         {lhu(v0, 0x20, a1), lw(v1, 0x20, a1), lw(v1, 0x20, a1), lw(v1, 0x20, a1)},
         {4, 5, 5, 5}},
    };
    timers_init();
    ctx.r[a1] = 0x1F801100u;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        fresh_timing(&ctx, r.code);
        EXPECT_EQ(step_costs(&ctx, (uint32_t)r.code.size()), r.expect_costs);
    }
    psx_clock_attach_device(PSX_CLOCK_SRC_TIMERS, nullptr);
}

TEST_F(InterpTiming, BusAccessesAndUsersInTheShadow) {
    // Cycles of each step. An on-die load costs its issue, its wait of 3 and
    // 2 of bus set-up (1 when the last load is at most one instruction back);
    // its wait of 3 then covers the instructions after the delay slot.
    struct Row {
        const char* what;
        std::vector<uint32_t> code;
        std::vector<uint64_t> expect_costs;
    } rows[] = {
        {"an on-die load two after another waits for the bus",
         {lw(v1, 0, a1), nop(), nop(), lw(v0, 0, a1)},
         {6, 1, 0, 6}},
        {"one right after the delay slot finds it set up", {lw(v1, 0, a1), nop(), lw(v0, 0, a1)}, {6, 1, 5}},
        {"one in a RAM load's shadow pays its own issue", {lw(v1, 0, a0), nop(), nop(), lw(v0, 0, a1)}, {8, 1, 0, 6}},
        {"a delay slot reading the target pays from the wait and ends it",
         {lw(v0, 0, a1), addu(v1, v0, zero), nop(), nop()},
         {6, 0, 1, 1}},
        {"the same after a RAM load", {lw(v0, 0, a0), addu(v1, v0, zero), nop(), nop()}, {8, 0, 1, 1}},
        {"a delay slot that does not read it is paid, and the shadow follows",
         {lw(v0, 0, a1), addu(v1, a0, zero), nop(), nop(), nop(), nop()},
         {6, 1, 0, 0, 0, 1}},
        // An on-die value reaches its reader at the end of the wait: one
        // reading it in the wait's last two cycles pays its own cycle too.
        {"a reader right after the slot takes its cycle from the wait and ends it",
         {lw(v0, 0, a1), nop(), addu(v1, v0, zero), nop(), nop()},
         {6, 1, 0, 1, 1}},
        {"a reader in the wait's second-last cycle pays",
         {lw(v0, 0, a1), nop(), nop(), addu(v1, v0, zero), nop()},
         {6, 1, 0, 1, 1}},
        {"and in its last", {lw(v0, 0, a1), nop(), nop(), nop(), addu(v1, v0, zero), nop()}, {6, 1, 0, 0, 1, 1}},
        {"a RAM load's reader in its last cycle still takes it from the wait",
         {lw(v0, 0, a0), nop(), nop(), nop(), nop(), nop(), addu(v1, v0, zero), nop()},
         {8, 1, 0, 0, 0, 0, 0, 1}},
    };
    ctx.r[a1] = 0x1F801074u;  // the interrupt mask
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        fresh_timing(&ctx, r.code);
        EXPECT_EQ(step_costs(&ctx, (uint32_t)r.code.size()), r.expect_costs);
    }
}

TEST_F(InterpTiming, InstructionCacheLinesAndCosts) {
    g_psx_icache_active = 1;
    psx_icache_reset();
    auto cost = [&](uint32_t a) {
        uint64_t before = psx_get_cycle_count();
        psx_icache_fetch(&ctx, a);
        return psx_get_cycle_count() - before;
    };
    EXPECT_EQ(cost(0x80010000), 7u);
    EXPECT_EQ(cost(0x80010004), 0u);
    EXPECT_EQ(cost(0x8001000C), 0u);
    EXPECT_EQ(cost(0x8001002C), 4u);  // word 3 of an empty line
    EXPECT_EQ(cost(0x80010020), 7u);  // word 0 was not validated
    EXPECT_EQ(cost(0x00010000), 7u);  // same line, other segment
    EXPECT_EQ(cost(0x80010000), 7u);
    uint32_t tags[1024];
    std::memcpy(tags, g_psx_icache_tv, sizeof tags);
    EXPECT_EQ(cost(0xBFC00000), 4u);
    EXPECT_EQ(cost(0xBFC00000), 4u);
    EXPECT_EQ(std::memcmp(tags, g_psx_icache_tv, sizeof tags), 0);
}

TEST_F(InterpTiming, IsolatedStoresValidateOrInvalidate) {
    g_psx_icache_active = 1;
    psx_icache_reset();
    psx_icache_isc_store(0x804, 0x80010000, 0xF);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(g_psx_icache_tv[((0x10000 >> 2) & 0x3FF) + i], 0x80010000u + 4 * i);
    psx_icache_isc_store(0x004, 0x80010000, 0);
    EXPECT_EQ(g_psx_icache_tv[(0x10000 >> 2) & 0x3FF], 0x80010000u);
    psx_icache_isc_store(0x802, 0x80010000, 0);
    EXPECT_EQ(g_psx_icache_tv[(0x10000 >> 2) & 0x3FF], 0x80010002u);
}

TEST_F(InterpTiming, GuestStoresWhileIsolatedReachTheTags) {
    // The guest's own cache maintenance: cache control through 0xFFFE0130,
    // SR.IsC set, then stores. A tag-test store of 0xF validates a line; a
    // plain isolated store invalidates one.
    interp_install();
    memory_set_sr_ptr(&ctx.cop0[PSX_COP0_SR]);
    g_psx_icache_active = 1;
    psx_icache_reset();
    g_psx_icache_tv[(0x30140 >> 2) & 0x3FF] = 0x80030140u;  // a valid word to invalidate
    kvtest::poke_words(kCodeBase, {lui(t0, 0xFFFE), ori(t1, zero, 0x804), sw(t1, 0x130, t0), lui(t2, 1), mtc0(t2, 12),
                                   ori(t3, zero, 0xF), lui(a1, 0x8003), sw(t3, 0x100, a1), ori(t1, zero, 0x802),
                                   sw(t1, 0x130, t0), sw(zero, 0x140, a1), mtc0(zero, 12), nop()});
    kvtest::RunResult r = kvtest::step_until(&ctx, kCodeBase, kCodeBase + 13 * 4);
    memory_set_sr_ptr(nullptr);
    EXPECT_EQ(r.pc, kCodeBase + 13 * 4);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(g_psx_icache_tv[((0x30100 >> 2) & 0x3FF) + i], 0x80030100u + 4 * i) << i;
    EXPECT_EQ(g_psx_icache_tv[(0x30140 >> 2) & 0x3FF], 0x80030142u);
    EXPECT_EQ(kvtest::peek_word(0x80030100u), 0u);  // the stores did not reach RAM
}

TEST_F(InterpTiming, InterpretedMissesCostTheRefill) {
    g_psx_icache_active = 1;
    psx_icache_reset();
    kvtest::poke_words(kCodeBase, {nop(), nop(), nop(), nop(), nop()});
    std::vector<uint64_t> c = step_costs(&ctx, 5);
    EXPECT_EQ(c[0], 7u + 1);
    EXPECT_EQ(c[1], 1u);
    EXPECT_EQ(c[4], 7u + 1);
}

TEST(InterpTimingRom, UncachedRomFetchesCostFourEach) {
    CPUState ctx;
    std::vector<uint8_t> rom(16, 0);  // four NOPs at 0xBFC00000
    ASSERT_TRUE(kvtest::machine_reset(&ctx, &rom));
    g_psx_icache_active = 1;
    psx_icache_reset();
    uint32_t pc = 0xBFC00000u;
    for (int i = 0; i < 3; ++i) {
        uint64_t before = psx_get_cycle_count();
        uint32_t next;
        exec_one_fetched(&ctx, pc, fetch_word(pc), &next);
        EXPECT_EQ(psx_get_cycle_count() - before, 5u) << i;
        pc = next;
    }
}

TEST(InterpLoadDelayState, SaveRestoreSurvivesOneDiscard) {
    CPUState ctx;
    ASSERT_TRUE(kvtest::machine_reset(&ctx));
    ctx.r[a0] = 0x80020000u;
    ctx.r[v0] = 1;
    kvtest::poke_word(0x80020000u, 2);
    kvtest::poke_words(kCodeBase, {lw(v0, 0, a0), addu(v1, v0, zero)});
    uint32_t next;
    exec_one_fetched(&ctx, kCodeBase, fetch_word(kCodeBase), &next);
    PsxLoadDelayRecord rec;
    dirty_ram_ld_delay_save(&rec);
    EXPECT_EQ(rec.armed, 1u);
    EXPECT_EQ(rec.reg, (uint32_t)v0);
    EXPECT_EQ(rec.value, 2u);
    EXPECT_EQ(rec.old_value, 1u);
    EXPECT_EQ(rec.next_pc, kCodeBase + 4);

    dirty_ram_ld_delay_discard();
    EXPECT_EQ(dirty_ram_ld_delay_armed(), 0);
    ASSERT_EQ(dirty_ram_ld_delay_restore_from_state(&rec), 1);
    dirty_ram_ld_delay_discard();  // the clock's resync after the restore
    EXPECT_EQ(dirty_ram_ld_delay_armed(), 1);
    exec_one_fetched(&ctx, kCodeBase + 4, fetch_word(kCodeBase + 4), &next);
    EXPECT_EQ(ctx.r[v1], 1u);
    EXPECT_EQ(ctx.r[v0], 2u);
}

TEST(InterpLoadDelayState, OutOfRangeRecordsAreRefused) {
    PsxLoadDelayRecord good = {5, 1, 0, 1, 0, 0x80010004u, 1};
    PsxLoadDelayRecord bad[] = {
        {32, 1, 0, 1, 0, 0, 1},
        {0, 1, 0, 1, 0, 0, 1},
        {5, 1, 3, 1, 0, 0, 1},
        {5, 1, 0, 2, 0, 0, 1},
    };
    dirty_ram_ld_delay_discard();
    for (const PsxLoadDelayRecord& r : bad) {
        EXPECT_EQ(dirty_ram_ld_delay_restore_from_state(&r), 0);
        EXPECT_EQ(dirty_ram_ld_delay_restore(&r), 0);
        EXPECT_EQ(dirty_ram_ld_delay_armed(), 0);
    }
    EXPECT_EQ(dirty_ram_ld_delay_restore(nullptr), 0);
    EXPECT_EQ(dirty_ram_ld_delay_restore(&good), 1);
    EXPECT_EQ(dirty_ram_ld_delay_armed(), 1);
    dirty_ram_ld_delay_discard();
}
