// The host table's cycle charge, as compiled code calls it: scaled by the
// guest cycle scale with its fraction carried from call to call, and the
// interpreter's open batch committed first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "interp_harness.h"
#include "psx_clock.h"
#include "psx_clock_scale.h"
#include "psx_interp.h"
#include "psx_overlay_loader.h"
#include "psx_overlay_native.h"

TEST(OverlayLoaderHost, TheChargeIsScaledWithItsFractionAndFoldsTheOpenBatch) {
    CPUState ctx;
    ASSERT_TRUE(kvtest::machine_reset(&ctx));
    const PsxOverlayHost* h = overlay_loader_host();
    const struct {
        uint32_t divisor;
        uint32_t batch;  // cycles the interpreter holds open
        uint32_t first, second;  // what charging 3 twice commits to the clock
    } rows[] = {
        {2, 0, 1, 2},  // 0.5: 1.5 then 1.5, the half carried
        {1, 0, 3, 3},
        {1, 5, 8, 3},  // the batch goes with the first charge
        {3, 0, 0, 1},  // a third: 0.99996 carried, then 1.99994
    };
    for (const auto& r : rows) {
        psx_guest_cycle_scale_set(r.divisor);
        g_psx_gcs_frac = 0;
        g_psx_cyc_batch = r.batch;
        g_psx_cyc_batch_limit = r.batch ? 64 : 0;
        const uint64_t c0 = psx_cycle_count;
        h->charge(3);
        const uint64_t c1 = psx_cycle_count;
        h->charge(3);
        const uint64_t c2 = psx_cycle_count;
        EXPECT_EQ(c1 - c0, r.first) << "divisor " << r.divisor << " batch " << r.batch;
        EXPECT_EQ(c2 - c1, r.second) << "divisor " << r.divisor << " batch " << r.batch;
        EXPECT_EQ(g_psx_cyc_batch, 0u);
    }
    psx_guest_cycle_scale_set(1);
}

// Puts the machine back where a fast path started and steps words 0..n in
// turn from there, as the interpreter would: the reference the fast path's
// clock state is held against.
template <class Word>
void step_each_from(CPUState& ctx, const CPUState& start, uint64_t cycles, uint64_t insns, uint32_t batch,
                    uint32_t limit, uint32_t pc, uint32_t n, Word word, const char* what) {
    ctx = start;
    psx_cycle_count = cycles;
    g_dirty_ram_insns_run = insns;
    g_psx_cyc_batch = batch;
    g_psx_cyc_batch_limit = limit;
    for (uint32_t k = 0; k <= n; ++k)
        ASSERT_EQ(psx_overlay_native_step(&ctx, pc + 4 * k, word(k)), 0) << what << " word " << k;
}

// The grant a shard's step asks for: the words after the stepped one that
// would each take the common step (one cycle into the open batch) while the
// batch has room below its limit and their cache tags are present: the
// clock, batch and word count are those of stepping each word. A load's
// wait, an interlock left behind, a batch at its limit or one the word's
// step closed grants none.
TEST(OverlayLoaderHost, TheGrantCoversTheWordsTheCommonStepWouldTake) {
    CPUState ctx;
    ASSERT_TRUE(kvtest::machine_reset(&ctx));
    constexpr uint32_t kPc = 0x80100000u, kNop = 0;
    const struct {
        const char* what;
        uint32_t batch, limit, len;
        int32_t icache;
        uint32_t miss;  // the word after kPc whose tag is absent (0: none)
        uint8_t wait;  // a load's wait on load_current (r5)
        uint8_t r7;  // r7's countdown (an interlock left behind)
        uint32_t deadline;  // cycles from the count to the next service
        int granted;
    } rows[] = {
        {"room past len", 10, 64, 5, 1, 0, 0, 0, 1000, 5},
        {"room short of len", 60, 64, 8, 1, 0, 0, 0, 1000, 2},
        {"the word fills the room", 62, 64, 8, 1, 0, 0, 0, 1000, 0},
        {"the word closes the batch", 63, 64, 8, 1, 0, 0, 0, 1000, 0},
        {"a batch opening short of the deadline", 0, 0, 16, 1, 0, 0, 0, 10, 8},
        {"a tag absent", 10, 64, 8, 1, 3, 0, 0, 1000, 2},
        {"the cache model off", 10, 64, 8, 0, 3, 0, 0, 1000, 8},
        {"a load's wait", 10, 64, 8, 1, 0, 2, 0, 1000, 0},
        {"an interlock left behind", 10, 64, 8, 1, 0, 0, 3, 1000, 0},
    };
    for (const auto& r : rows) {
        g_psx_icache_active = r.icache;
        for (uint32_t k = 0; k <= r.len; ++k) {
            const uint32_t p = kPc + 4 * k;
            g_psx_icache_tv[(p >> 2) & 0x3FFu] = k != 0 && k == r.miss ? p + 2 : p;
        }
        std::memset(ctx.load_countdown, 0, sizeof ctx.load_countdown);
        ctx.load_pending = 32;
        ctx.load_current = 5;
        ctx.load_countdown[5] = r.wait;
        ctx.load_countdown[7] = r.r7;
        const CPUState start = ctx;
        const uint64_t cycles = psx_cycle_count, insns = g_dirty_ram_insns_run;
        psx_next_service_cycle = cycles + r.deadline;
        g_psx_cyc_batch = r.batch;
        g_psx_cyc_batch_limit = r.limit;
        const int granted = psx_overlay_native_grant(&ctx, kPc, kNop, r.len);
        EXPECT_EQ(granted, r.granted) << r.what;
        // The words granted are counted in line, before any other call.
        const uint32_t k = uint32_t(std::max(granted, 0));
        g_psx_cyc_batch += k;
        g_dirty_ram_insns_run += k;
        EXPECT_EQ(ctx.load_countdown[5], r.wait ? r.wait - 1 : 0) << r.what;
        EXPECT_EQ(ctx.load_countdown[7], r.r7) << r.what;
        const uint32_t fast_batch = g_psx_cyc_batch, fast_limit = g_psx_cyc_batch_limit;
        const uint64_t fast_cycles = psx_cycle_count - cycles, fast_insns = g_dirty_ram_insns_run - insns;
        step_each_from(
            ctx, start, cycles, insns, r.batch, r.limit, kPc, k, [](uint32_t) { return kNop; }, r.what);
        if (HasFatalFailure()) return;
        EXPECT_EQ(fast_batch, g_psx_cyc_batch) << r.what;
        if (g_psx_cyc_batch != 0) { EXPECT_EQ(fast_limit, g_psx_cyc_batch_limit) << r.what; }
        EXPECT_EQ(fast_cycles, psx_cycle_count - cycles) << r.what;
        EXPECT_EQ(fast_insns, g_dirty_ram_insns_run - insns) << r.what;
        psx_cycle_count = cycles;
    }
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_psx_icache_active = 1;
}

// The word after a compiled load and the words after it, taken at once: the
// same clock state, cycles and word count as stepping each of them, the
// words the load's wait hides needing no room in the batch; off the load's
// own state (none pending, an on-die register's wait, an interlock left
// behind, a batch the word closes) it is the grant, its words counted.
TEST(OverlayLoaderHost, TheWordsAfterALoadTakeTheStepsEachWouldTake) {
    CPUState ctx;
    ASSERT_TRUE(kvtest::machine_reset(&ctx));
    constexpr uint32_t kPc = 0x80100000u, kReg = 5;
    constexpr uint32_t kSlot = 0x25080001u;  // addiu r8, r8, 1
    constexpr uint32_t kOther = 0x25290001u;  // addiu r9, r9, 1
    constexpr uint32_t kUser = 0x00A05021u;  // addu r10, r5, r0
    const struct {
        const char* what;
        uint32_t count, use, len, batch, limit;
        uint32_t miss;  // the word after kPc whose tag is absent (0: none)
        uint32_t pending;  // the register the load left pending
        uint8_t r7;  // r7's countdown (an interlock left behind)
        int taken;
    } rows[] = {
        {"hidden up to the user", 5, 2, 6, 10, 64, 0, kReg, 0, 6},
        {"the wait ends before the user", 2, 4, 6, 10, 64, 0, kReg, 0, 6},
        {"no user: the wait outlasts the words", 5, 0, 3, 10, 64, 0, kReg, 0, 3},
        {"no wait (the scratchpad)", 0, 1, 3, 10, 64, 0, kReg, 0, 3},
        {"the room limits only the words paying", 3, 0, 8, 58, 64, 0, kReg, 0, 7},
        {"a tag absent", 5, 0, 8, 10, 64, 3, kReg, 0, 2},
        {"nothing after", 5, 0, 0, 10, 64, 0, kReg, 0, 0},
        {"a batch just opening", 5, 0, 4, 0, 0, 0, kReg, 0, 4},
        {"an on-die register's wait", 0x80000003u, 0, 4, 10, 64, 0, kReg, 0, 0},
        {"an interlock left behind", 5, 0, 4, 10, 64, 0, kReg, 2, 0},
        {"nothing pending (the load delay off)", 5, 0, 4, 10, 64, 0, 32, 0, 4},
        {"the word closes the batch", 5, 0, 4, 63, 64, 0, kReg, 0, 0},
    };
    auto word = [](const auto& r, uint32_t k) { return k == 0 ? kSlot : k == r.use ? kUser : kOther; };
    for (const auto& r : rows) {
        g_psx_icache_active = 1;
        for (uint32_t k = 0; k <= r.len; ++k) {
            const uint32_t p = kPc + 4 * k;
            g_psx_icache_tv[(p >> 2) & 0x3FFu] = k != 0 && k == r.miss ? p + 2 : p;
        }
        std::memset(ctx.load_countdown, 0, sizeof ctx.load_countdown);
        ctx.load_countdown[7] = r.r7;
        ctx.load_pending = uint8_t(r.pending);
        ctx.load_pending_count = r.count;
        ctx.load_current = 0;
        ctx.load_last = 32;
        psx_next_service_cycle = psx_cycle_count + 1000;
        const CPUState start = ctx;
        const uint64_t cycles = psx_cycle_count, insns = g_dirty_ram_insns_run;
        g_psx_cyc_batch = r.batch;
        g_psx_cyc_batch_limit = r.limit;
        const int taken = psx_overlay_native_after_load(&ctx, kPc, kSlot, r.len, kReg, r.use);
        EXPECT_EQ(taken, r.taken) << r.what;
        const CPUState fast = ctx;
        const uint32_t fast_batch = g_psx_cyc_batch;
        const uint64_t fast_cycles = psx_cycle_count - cycles, fast_insns = g_dirty_ram_insns_run - insns;
        step_each_from(
            ctx, start, cycles, insns, r.batch, r.limit, kPc, uint32_t(std::max(taken, 0)),
            [&](uint32_t k) { return word(r, k); }, r.what);
        if (HasFatalFailure()) return;
        EXPECT_EQ(std::memcmp(fast.load_countdown, ctx.load_countdown, sizeof ctx.load_countdown), 0) << r.what;
        EXPECT_EQ(fast.load_current, ctx.load_current) << r.what;
        EXPECT_EQ(fast.load_pending, ctx.load_pending) << r.what;
        EXPECT_EQ(fast.load_last, ctx.load_last) << r.what;
        EXPECT_EQ(fast_batch, g_psx_cyc_batch) << r.what;
        EXPECT_EQ(fast_cycles, psx_cycle_count - cycles) << r.what;
        EXPECT_EQ(fast_insns, g_dirty_ram_insns_run - insns) << r.what;
    }
    g_psx_cyc_batch = 0;
    g_psx_icache_active = 1;
}
