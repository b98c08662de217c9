// The block driver through its two entries: the dirty-RAM dispatch with the
// span runner, and the interpreter BIOS back end.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "interp_harness.h"
#include "psx_bios.h"
#include "psx_code_tracking.h"
#include "psx_dispatch.h"
#include "psx_func_override.h"
#include "psx_interp.h"
#include "psx_irq.h"
#include "psx_irq_delivery.h"
#include "psx_memory.h"

using namespace mips;

namespace {

constexpr uint32_t kSpan = 0x80100000u;  // above the overlay floor: uncharted RAM

class InterpDispatch : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(kvtest::machine_reset(&ctx));
        const char* err = nullptr;
        ASSERT_TRUE(interp_bios_backend_activate(&err)) << (err ? err : "");
    }
    CPUState ctx;
};

}  // namespace

TEST_F(InterpDispatch, SpanRunsToItsEnd) {
    kvtest::poke_words(kSpan, {addiu(t0, zero, 1), addiu(t1, t0, 2), addiu(t2, t1, 3), nop()});
    ASSERT_EQ(dirty_ram_run_span(&ctx, kSpan, kSpan + 16, 1000), 1u);
    EXPECT_EQ(ctx.r[t2], 6u);
    uint32_t lo = 1, hi = 1;
    dirty_ram_span_get(&lo, &hi);
    EXPECT_EQ(lo, 0u);
    EXPECT_EQ(hi, 0u);
}

TEST_F(InterpDispatch, SpanRefusesBadArgumentsAndStopsAtItsBudget) {
    PsxSpanFailure f;
    struct {
        uint32_t start, end;
    } bad[] = {{kSpan, kSpan}, {kSpan + 2, kSpan + 16}, {kSpan, kSpan + 6}, {kSpan + 16, kSpan}, {kSpan, 0x00100010u}};
    for (auto& b : bad) {
        EXPECT_EQ(dirty_ram_run_span(&ctx, b.start, b.end, 100), 0u);
        dirty_ram_span_last_failure(&f);
        EXPECT_EQ(f.reason, 6u);
    }
    EXPECT_EQ(dirty_ram_run_span(nullptr, kSpan, kSpan + 8, 100), 0u);

    kvtest::poke_words(kSpan, {beq(zero, zero, -1), nop(), nop()});
    EXPECT_EQ(dirty_ram_run_span(&ctx, kSpan, kSpan + 12, 100), 0u);
    dirty_ram_span_last_failure(&f);
    EXPECT_EQ(f.reason, 4u);
    EXPECT_GT(f.insns, 100u);
}

TEST_F(InterpDispatch, CleanKernelRamAndAddressesAboveRamAreNotTaken) {
    kvtest::poke_word(0x80001000u, addiu(t0, zero, 1));  // not through the bus: the page stays clean
    EXPECT_EQ(dirty_ram_dispatch(&ctx, 0x80001000u, 0), 0u);
    EXPECT_EQ(dirty_ram_dispatch(&ctx, 0x80900000u, 0), 0u);  // above RAM
    EXPECT_FALSE(dirty_ram_word_looks_decodable(0x0000000Fu));
    EXPECT_TRUE(dirty_ram_word_looks_decodable(addiu(t0, zero, 1)));
    EXPECT_TRUE(dirty_ram_word_looks_decodable(0x0000000Cu));
}

TEST_F(InterpDispatch, BackEndRunsFromRomAndRamUntilPcZero) {
    // ROM: jump to RAM; RAM: compute and jump to 0 (the run ends).
    std::vector<uint32_t> rom_code = {lui(t0, 0x8010), jr(t0), addiu(t1, zero, 7)};
    std::vector<uint8_t> rom(rom_code.size() * 4);
    std::memcpy(rom.data(), rom_code.data(), rom.size());
    ASSERT_TRUE(kvtest::machine_reset(&ctx, &rom));
    const char* err = nullptr;
    ASSERT_TRUE(interp_bios_backend_activate(&err));
    kvtest::poke_words(kSpan, {addu(t2, t1, t1), jr(zero), addiu(t3, zero, 1)});
    psx_dispatch(&ctx, 0xBFC00000u);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(ctx.r[t2], 14u);
    EXPECT_EQ(ctx.r[t3], 1u);
    EXPECT_EQ(psx_bios_active, interp_bios_backend());
    auto executed = [](uint32_t a) {
        uint32_t p = a & 0x1FFFFFFFu;
        return (g_dirty_ram_exec_pc_bitmap[p >> 12][(p >> 5) & 127u] >> ((p >> 2) & 7u)) & 1u;
    };
    EXPECT_EQ(executed(kSpan), 1u);
    EXPECT_EQ(executed(kSpan + 4), 1u);
    EXPECT_EQ(executed(kSpan + 8), 1u);  // the delay slot
    EXPECT_EQ(executed(kSpan + 12), 0u);
    EXPECT_NE(g_dirty_ram_exec_page_bitmap[(0x100000u >> 12) >> 5] & (1u << ((0x100000u >> 12) & 31u)), 0u);
    psx_dispatch(&ctx, kSpan);  // a RAM entry gets its entered-PC row
    const PsxDirtyPcRow* row = dirty_ram_pc_table_find(0x100000u);
    ASSERT_NE(row, nullptr);
    EXPECT_GE(row->hits, 1u);
}

TEST_F(InterpDispatch, FetchOutsideRamAndRomTakesTheBusErrorException) {
    // Vector: EPC to s0, Cause to s1, then end the run.
    kvtest::poke_words(0x80000080u, {mfc0(s0, 14), mfc0(s1, 13), jr(zero), nop()});
    struct Case {
        const char* name;
        std::vector<uint32_t> code;
        uint32_t epc, cause;
    } cases[] = {
        {"device registers", {lui(t0, 0x1F80), ori(t0, t0, 0x1000), jr(t0), nop()}, 0x1F801000u, 6u << 2},
        {"scratchpad", {lui(t0, 0x1F80), jr(t0), nop()}, 0x1F800000u, 6u << 2},
        {"KSEG2", {lui(t0, 0xFFFE), jr(t0), nop()}, 0xFFFE0000u, 6u << 2},
    };
    for (const Case& c : cases) {
        ctx.cop0[PSX_COP0_CAUSE] = 0;
        ctx.cop0[PSX_COP0_SR] = 0;  // the RAM vector
        kvtest::poke_words(kSpan, c.code);
        psx_dispatch(&ctx, kSpan);
        EXPECT_EQ(ctx.pc, 0u) << c.name;
        EXPECT_EQ(ctx.r[s0], c.epc) << c.name;
        EXPECT_EQ(ctx.r[s1] & 0x8000007Cu, c.cause) << c.name;
    }
}

TEST_F(InterpDispatch, DispatchCallReturnsAtTheReturnAddress) {
    // Callee: v0 = a0 + a1; return.
    kvtest::poke_words(kSpan, {addu(v0, a0, a1), jr(ra), nop()});
    ctx.r[a0] = 40;
    ctx.r[a1] = 2;
    ctx.r[sp] = 0x801FFF00u;
    ctx.r[ra] = 0x80000100u;  // never reached: the return ends the call
    psx_dispatch_call(&ctx, kSpan, 0x80000100u);
    EXPECT_EQ(ctx.r[v0], 42u);
    EXPECT_EQ(ctx.pc, 0u);
}

TEST_F(InterpDispatch, BackEndEntersTheGuestVectorForSyscallAndOverflow) {
    // Vector: count in s1, resume after the faulting instruction.
    kvtest::poke_words(0x80000080u, {mfc0(k0, 14), addiu(s1, s1, 1), addiu(k0, k0, 4), jr(k0), rfe()});
    kvtest::poke_words(kSpan, {0x0000000Cu, addiu(t0, zero, 5), add(t1, a0, a1), addiu(t2, zero, 6), jr(zero), nop()});
    ctx.r[a0] = 0x7FFFFFFF;
    ctx.r[a1] = 1;
    ctx.r[t1] = 99;
    psx_dispatch(&ctx, kSpan);
    EXPECT_EQ(ctx.r[s1], 2u);
    EXPECT_EQ(ctx.r[t0], 5u);
    EXPECT_EQ(ctx.r[t1], 99u);
    EXPECT_EQ(ctx.r[t2], 6u);
    EXPECT_EQ((ctx.cop0[PSX_COP0_CAUSE] >> 2) & 31u, 12u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_EPC], kSpan + 8);
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR] & 0x3Fu, 0u);
}

TEST_F(InterpDispatch, LongLoopsYieldAtTheInstructionGuardAndFinish) {
    // About 3.5 million instructions (2.4 million outside delay slots) in one loop: the block yields every
    // 1,000,000 and the back end resumes it where it stopped.
    kvtest::poke_words(kSpan,
                       {lui(t0, 0x0012), addiu(t0, t0, -1), bne(t0, zero, -2), addiu(t1, t1, 1), jr(zero), nop()});
    uint64_t yields = g_dirty_ram.guard_yields;
    psx_dispatch(&ctx, kSpan);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(ctx.r[t0], 0u);
    EXPECT_EQ(ctx.r[t1], 0x120000u);
    EXPECT_GE(g_dirty_ram.guard_yields - yields, 2u);  // delay slots do not count toward the guard
    EXPECT_STREQ(g_dirty_ram.last_unsupported_reason, "instruction guard");
}

TEST_F(InterpDispatch, AnAbandonedCallWithNoReturnAddressEnds) {
    // The callee clobbers ra and sp and jumps to 0: the outermost activation
    // has nowhere to continue and ends the call instead of spinning.
    kvtest::poke_words(kSpan, {addu(ra, zero, zero), addiu(sp, sp, -64), jr(zero), nop()});
    ctx.r[sp] = 0x801FFF00u;
    ctx.r[ra] = 0x80000F00u;
    uint64_t bails = g_psx_bail_first;
    psx_dispatch_call(&ctx, kSpan, 0x80000F00u);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(g_psx_bail_first, bails + 1);
    EXPECT_EQ(g_psx_call_bail, 0);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

namespace {
// Counts the targets the back end's loop runs; past a budget it clears r31 so
// that a loop that would spin for ever ends through the r31 = 0 stop instead.
uint32_t s_targets_run = 0;
int count_targets(CPUState* c, uint32_t) {
    if (++s_targets_run > 64) c->r[31] = 0;
    return 0;
}
}  // namespace

TEST_F(InterpDispatch, AnAbandonedCallWhoseRaIsTheDeadTargetEnds) {
    // The callee returns through a clobbered ra to code that ends at once
    // (pc 0): continuing the bail at r31 would run that same dead target
    // again and again.
    kvtest::poke_words(kSpan, {lui(ra, 0x8010), ori(ra, ra, 0x0100), addiu(sp, sp, -64), jr(ra), nop()});
    kvtest::poke_words(kSpan + 0x100, {jr(zero), nop()});
    ctx.r[sp] = 0x801FFF00u;
    ctx.r[ra] = 0x80000F00u;
    auto saved = g_psx_func_override_hook;
    g_psx_func_override_hook = count_targets;
    interp_transfer_watch(INTERP_WATCH_OVERRIDES, true);
    s_targets_run = 0;
    uint64_t flattened = g_psx_bail_flattened;
    psx_dispatch_call(&ctx, kSpan, 0x80000F00u);
    g_psx_func_override_hook = saved;
    interp_transfer_watch(INTERP_WATCH_OVERRIDES, saved != nullptr);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_LE(s_targets_run, 3u);
    // The block follows the return into the dead code: one bail for the
    // callee, one for the dead target, which then ends the call.
    EXPECT_EQ(g_psx_bail_flattened, flattened + 2);
    EXPECT_EQ(g_psx_call_bail, 0);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

namespace {
// The targets the back end's loop offers the overrides (physical), in order.
std::vector<uint32_t> s_offered;
int note_offered(CPUState*, uint32_t target) {
    s_offered.push_back(target);
    return 0;
}
}  // namespace

TEST_F(InterpDispatch, WhileOverridesExistACallEndsTheBlockOnBothPaths) {
    // The call stands inside a straight line (a pre-decoded run on the block
    // path); the plain jump after the callee's return does not end the block.
    constexpr uint32_t kCallee = kSpan + 0x40, kTail = kSpan + 0x80;
    auto saved = g_psx_func_override_hook;
    for (int32_t block_path : {0, 1}) {
        ASSERT_TRUE(kvtest::machine_reset(&ctx));
        const char* err = nullptr;
        ASSERT_TRUE(interp_bios_backend_activate(&err)) << (err ? err : "");
        kvtest::poke_words(kSpan, {addu(s0, ra, zero), addiu(t0, zero, 1), jal(kCallee), nop(), j(kTail), nop()});
        kvtest::poke_words(kCallee, {addiu(t1, zero, 2), jr(ra), addiu(t2, zero, 3)});
        kvtest::poke_words(kTail, {addu(t3, t1, t2), jr(s0), nop()});
        const int32_t old = interp_set_block_path(block_path);
        g_psx_func_override_hook = note_offered;
        interp_transfer_watch(INTERP_WATCH_OVERRIDES, true);
        s_offered.clear();
        ctx.r[sp] = 0x801FFF00u;
        ctx.r[ra] = 0x80000F00u;
        psx_dispatch_call(&ctx, kSpan, 0x80000F00u);
        g_psx_func_override_hook = saved;
        interp_transfer_watch(INTERP_WATCH_OVERRIDES, saved != nullptr);
        interp_set_block_path(old);
        EXPECT_EQ(ctx.r[t3], 5u) << "block path " << block_path;
        auto offered = [](uint32_t a) {
            return std::find(s_offered.begin(), s_offered.end(), a & 0x1FFFFFFFu) != s_offered.end();
        };
        EXPECT_TRUE(offered(kCallee)) << "block path " << block_path;
        EXPECT_FALSE(offered(kTail)) << "block path " << block_path;
    }
}

TEST_F(InterpDispatch, AnInterruptAtABranchLandsTheLoadOfItsDelaySlotFirst) {
    // RAM vector stub -> handler at 0x80000100, which stores v0, acknowledges
    // the line and returns with JR + RFE.
    kvtest::poke_words(0x80000080u, {lui(k0, 0x8000), addiu(k0, k0, 0x100), jr(k0), nop()});
    kvtest::poke_words(0x80000100u, {lui(k0, 0x8000), sw(v0, 0x1E0, k0), lui(k1, 0x1F80), sw(zero, 0x1070, k1),
                                     mfc0(k0, 14), nop(), jr(k0), rfe()});
    // Interrupts are enabled without a software bit (no check at the MTC0);
    // the branch's slot loads v0 and the line is taken at the branch target.
    kvtest::poke_words(kSpan,
                       {mtc0(t0, 12), beq(zero, zero, 1), lw(v0, 0, a0), nop(), addu(v1, v0, zero), jr(zero), nop()});
    kvtest::poke_word(0x80020000u, 42);
    ctx.r[a0] = 0x80020000u;
    ctx.r[v0] = 3;
    interrupts_init();
    memory_set_sr_ptr(&ctx.cop0[PSX_COP0_SR]);
    psx_irq_set_cause_ptr(&ctx.cop0[PSX_COP0_CAUSE]);
    ctx.cop0[PSX_COP0_SR] = 0;
    ctx.r[t0] = 0x401;
    psx_irq_set_mask(1u << PSX_IRQ_TIMER2);
    psx_irq_raise(PSX_IRQ_TIMER2, 0);
    uint64_t deliveries = g_irq_deliver_count;
    psx_dispatch(&ctx, kSpan);
    memory_set_sr_ptr(nullptr);
    psx_irq_set_cause_ptr(nullptr);
    EXPECT_EQ(g_irq_deliver_count, deliveries + 1);
    EXPECT_EQ(kvtest::peek_word(0x800001E0u), 42u);
    EXPECT_EQ(ctx.r[v1], 42u);
}

TEST_F(InterpDispatch, AnOverrideTakesACallInsideABlock) {
    // The caller's JAL is followed inside the block; the override of the
    // callee must still take the call, as it does at a dispatched address.
    constexpr uint32_t kCallee = kSpan + 0x100;
    kvtest::poke_words(kSpan, {jal(kCallee), nop(), addu(v1, v0, zero), jr(zero), nop()});
    kvtest::poke_words(kCallee, {addiu(v0, zero, 1), jr(ra), nop()});
    func_override_reset_for_tests();
    ASSERT_EQ(func_override_add(
                  "callee", kCallee,
                  [](CPUState* c) {
                      c->r[2] = 77;
                      return 1;
                  },
                  0),
              0);
    func_override_install();
    psx_dispatch(&ctx, kSpan);
    uint64_t calls = 0;
    char name[64];
    uint32_t addr = 0;
    func_override_get(0, name, sizeof name, &addr, &calls);
    func_override_reset_for_tests();
    func_override_install();
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(ctx.r[v0], 77u);
    EXPECT_EQ(ctx.r[v1], 77u);
}

TEST_F(InterpDispatch, MtcToSrThatUnmasksASoftwareInterruptDeliversAtTheNextInstruction) {
    // Handler: records EPC, clears the software bit, returns with JR + RFE.
    kvtest::poke_words(0x80000080u, {lui(k0, 0x8000), addiu(k0, k0, 0x100), jr(k0), nop()});
    kvtest::poke_words(0x80000100u, {mfc0(k0, 14), lui(k1, 0x8000), sw(k0, 0x1E0, k1), mtc0(zero, 13), jr(k0), rfe()});
    kvtest::poke_words(kSpan, {ori(t0, zero, 0x100), mtc0(t0, 13), ori(t1, zero, 0x101), mtc0(t1, 12),
                               addiu(s0, zero, 5), jr(zero), nop()});
    interrupts_init();
    memory_set_sr_ptr(&ctx.cop0[PSX_COP0_SR]);
    psx_irq_set_cause_ptr(&ctx.cop0[PSX_COP0_CAUSE]);
    ctx.cop0[PSX_COP0_SR] = 0;
    uint64_t deliveries = g_irq_deliver_count;
    psx_dispatch(&ctx, kSpan);
    memory_set_sr_ptr(nullptr);
    psx_irq_set_cause_ptr(nullptr);
    EXPECT_EQ(g_irq_deliver_count, deliveries + 1);
    EXPECT_EQ(kvtest::peek_word(0x800001E0u), kSpan + 16);
    EXPECT_EQ(ctx.r[s0], 5u);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE] & 0x300u, 0u);
}

TEST_F(InterpDispatch, AMisalignedPcRaisesTheFetchAddressError) {
    // Vector: record BadVaddr and EPC, end the run.
    kvtest::poke_words(0x80000080u, {mfc0(k0, 8), mfc0(k1, 14), lui(t0, 0x8000), sw(k0, 0x1E0, t0), sw(k1, 0x1E4, t0),
                                     jr(zero), nop()});
    psx_dispatch(&ctx, kSpan + 2);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(kvtest::peek_word(0x800001E0u), kSpan + 2);
    EXPECT_EQ(kvtest::peek_word(0x800001E4u), kSpan + 2);
    EXPECT_EQ((ctx.cop0[PSX_COP0_CAUSE] >> 2) & 31u, 4u);
}

TEST_F(InterpDispatch, ATransferInADelaySlotRunsAsThePipelineDoes) {
    // The second branch's slot is the first one's target (+16), and its
    // offset counts from there: +16 + 8.
    kvtest::poke_words(kSpan, {beq(zero, zero, 3), beq(zero, zero, 2), addiu(t0, t0, 0x1000), addiu(t0, t0, 0x2000),
                               addiu(t0, t0, 1), addiu(t0, t0, 0x10), jr(zero), addiu(t0, t0, 0x100)});
    const uint64_t counted = g_dirty_ram_aborts;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 2; ++i) {
        ctx.r[t0] = 0;
        psx_dispatch(&ctx, kSpan);
        EXPECT_EQ(ctx.pc, 0u);
        EXPECT_EQ(ctx.r[t0], 0x101u);
    }
    std::string log = testing::internal::GetCapturedStderr();
    // Counted each time, logged at most once, and the run goes on.
    EXPECT_EQ(g_dirty_ram_aborts - counted, 2u);
    EXPECT_STREQ(g_dirty_ram.last_unsupported_reason, "control-transfer in delay slot");
    EXPECT_EQ(g_dirty_ram.last_unsupported_pc, kSpan + 4);
    size_t at = log.find("control-transfer in delay slot");
    if (at != std::string::npos) { EXPECT_EQ(log.find("control-transfer in delay slot", at + 1), std::string::npos); }
    EXPECT_EQ(log.find("run aborted"), std::string::npos) << log;
}

TEST_F(InterpDispatch, TheInstructionGuardAfterAFollowedBranchMarksOnlyExecutedWords) {
    // Two branches on different pages bounce 600,000 times; the guard fires
    // on the 1,000,000th, a branch back to the lower page. Nothing between
    // the two branches runs, so nothing there may be marked as executed.
    constexpr uint32_t kFar = kSpan + 0x1800;
    kvtest::poke_words(kSpan, {bne(t0, zero, (int32_t)((kFar - kSpan - 4) / 4)), addiu(t0, t0, -1), jr(zero), nop()});
    kvtest::poke_words(kFar, {beq(zero, zero, (int32_t)(kSpan - kFar - 4) / 4), nop()});
    ctx.r[t0] = 600000;
    uint64_t yields = g_dirty_ram.guard_yields;
    psx_dispatch(&ctx, kSpan);
    ASSERT_EQ(ctx.pc, 0u);
    ASSERT_EQ(g_dirty_ram.guard_yields - yields, 1u);
    auto executed = [](uint32_t a) {
        uint32_t p = a & 0x1FFFFFFFu;
        return (g_dirty_ram_exec_pc_bitmap[p >> 12][(p >> 5) & 127u] >> ((p >> 2) & 7u)) & 1u;
    };
    EXPECT_EQ(executed(kSpan + 4), 1u);
    EXPECT_EQ(executed(kSpan + 8), 1u);
    EXPECT_EQ(executed(kSpan + 0x10), 0u);
    EXPECT_EQ(executed(kSpan + 0x100), 0u);
}
