// The same faulting guest snippets run interpreted and through a hand
// translation in the generated-code shape: the guest must see the same
// exception (EPC, Cause with BD, BadVaddr, SR push, vector) and the same
// registers and RAM either way.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "interp_harness.h"
#include "psx_exceptions.h"
#include "psx_memory.h"
#include "psx_translated.h"

namespace {

using namespace mips;

constexpr uint32_t B = kvtest::kCodeBase;  // 0x80010000
constexpr uint32_t D = 0x80030000u;  // data words the snippets touch
constexpr uint32_t RET = 0x80000F00u;

enum : uint32_t { REG_T0 = 8, REG_T1 = 9, REG_T2 = 10, REG_T3 = 11, REG_RA = 31 };

#define FN_ENTER(entry)   \
    uint32_t* r = ctx->r; \
    ++g_psx_cyc_bb_defer; \
    ctx->pc = 0;          \
    g_psx_last_fn_entry = (entry)

#define TRANSFER_OUT(target)                    \
    do {                                        \
        psx_cyc_batch_flush();                  \
        psx_check_interrupts_at(ctx, (target)); \
        ctx->pc = (target);                     \
        goto leave;                             \
    } while (0)

inline bool add_overflows(uint32_t a, uint32_t b) { return ((~(a ^ b) & (a ^ (a + b))) >> 31) != 0; }
inline bool sub_overflows(uint32_t a, uint32_t b) { return (((a ^ b) & (a ^ (a - b))) >> 31) != 0; }

// lui t0,0x7FFF / ori t0,t0,0xFFFF / addiu t1,zero,1 / add t2,t0,t1 /
// addiu t3,zero,5 / jr ra / nop
void tr_add(CPUState* ctx) {
    FN_ENTER(B);
    psx_cpu_charge(7);
    r[REG_T0] = 0x7FFF0000u;
    r[REG_T0] |= 0xFFFFu;
    r[REG_T1] = 1;
    if (add_overflows(r[REG_T0], r[REG_T1])) {
        psx_translated_overflow(ctx, B + 12);
        goto leave;
    }
    r[REG_T2] = r[REG_T0] + r[REG_T1];
    r[REG_T3] = 5;
    TRANSFER_OUT(r[REG_RA]);
leave:
    psx_cyc_bb_defer_end();
}

// lui t0,0x7FFF / ori t0,t0,0xFFF0 / beq zero,zero,+2 / addi t2,t0,0x10 (slot) /
// addiu t3,zero,7 / jr ra / nop
void tr_addi_slot(CPUState* ctx) {
    FN_ENTER(B);
    psx_cpu_charge(4);
    r[REG_T0] = 0x7FFF0000u;
    r[REG_T0] |= 0xFFF0u;
    // beq's delay slot
    if (add_overflows(r[REG_T0], 0x10u)) {
        psx_translated_overflow(ctx, B + 12);
        goto leave;
    }
    r[REG_T2] = r[REG_T0] + 0x10u;
    psx_cyc_batch_flush();
    psx_check_interrupts_at(ctx, B + 20);
    psx_cpu_charge(2);
    TRANSFER_OUT(r[REG_RA]);
leave:
    psx_cyc_bb_defer_end();
}

// lui t0,0x8000 / addiu t1,zero,1 / sub t2,t0,t1 / jr ra / nop
void tr_sub(CPUState* ctx) {
    FN_ENTER(B);
    psx_cpu_charge(5);
    r[REG_T0] = 0x80000000u;
    r[REG_T1] = 1;
    if (sub_overflows(r[REG_T0], r[REG_T1])) {
        psx_translated_overflow(ctx, B + 8);
        goto leave;
    }
    r[REG_T2] = r[REG_T0] - r[REG_T1];
    TRANSFER_OUT(r[REG_RA]);
leave:
    psx_cyc_bb_defer_end();
}

// lui t0,0x8003 / addiu t1,zero,0x55 / sw t1,0(t0) / lw t2,2(t0) / addiu t3,zero,1 /
// jr ra / nop
void tr_lw(CPUState* ctx) {
    FN_ENTER(B);
    psx_cpu_charge(9);
    r[REG_T0] = 0x80030000u;
    r[REG_T1] = 0x55;
    g_debug_last_store_pc = B + 8;
    psx_native_store_word(ctx, r[REG_T0], r[REG_T1]);
    {
        uint32_t a = r[REG_T0] + 2;
        if (a & 3u) {
            psx_translated_unaligned(ctx, a, B + 12);
            goto leave;
        }
        r[REG_T2] = psx_native_span_word(ctx->read_word, a);
    }
    r[REG_T3] = 1;
    TRANSFER_OUT(r[REG_RA]);
leave:
    psx_cyc_bb_defer_end();
}

// lui t0,0x8003 / lw t2,4(t0) / lw t3,2(t0) / jr ra / nop: the fault sits in
// the first load's delay slot, and that load still completes.
void tr_lw_in_load_slot(CPUState* ctx) {
    FN_ENTER(B);
    psx_cpu_charge(9);
    r[REG_T0] = 0x80030000u;
    r[REG_T2] = psx_native_span_word(ctx->read_word, r[REG_T0] + 4);
    {
        uint32_t a = r[REG_T0] + 2;
        if (a & 3u) {
            psx_translated_unaligned(ctx, a, B + 8);
            goto leave;
        }
        r[REG_T3] = psx_native_span_word(ctx->read_word, a);
    }
    TRANSFER_OUT(r[REG_RA]);
leave:
    psx_cyc_bb_defer_end();
}

// lui t0,0x8003 / lhu t2,3(t0) / jr ra / nop
void tr_lhu(CPUState* ctx) {
    FN_ENTER(B);
    psx_cpu_charge(6);
    r[REG_T0] = 0x80030000u;
    {
        uint32_t a = r[REG_T0] + 3;
        if (a & 1u) {
            psx_translated_unaligned(ctx, a, B + 4);
            goto leave;
        }
        r[REG_T2] = psx_native_span_half(ctx->read_half, a);
    }
    TRANSFER_OUT(r[REG_RA]);
leave:
    psx_cyc_bb_defer_end();
}

// lui t0,0x8003 / addiu t1,zero,0x1234 / jr ra / sh t1,1(t0) (slot)
void tr_sh_slot(CPUState* ctx) {
    FN_ENTER(B);
    psx_cpu_charge(4);
    r[REG_T0] = 0x80030000u;
    r[REG_T1] = 0x1234;
    {
        uint32_t target = r[REG_RA];
        uint32_t a = r[REG_T0] + 1;
        if (a & 1u) {
            psx_translated_unaligned(ctx, a, B + 12);
            goto leave;
        }
        g_debug_last_store_pc = B + 12;
        psx_native_store_half(ctx, a, r[REG_T1]);
        TRANSFER_OUT(target);
    }
leave:
    psx_cyc_bb_defer_end();
}

// lui t0,0x8003 / addiu t1,zero,-1 / sw t1,6(t0) / jr ra / nop
void tr_sw(CPUState* ctx) {
    FN_ENTER(B);
    psx_cpu_charge(5);
    r[REG_T0] = 0x80030000u;
    r[REG_T1] = 0xFFFFFFFFu;
    {
        uint32_t a = r[REG_T0] + 6;
        if (a & 3u) {
            psx_translated_unaligned(ctx, a, B + 8);
            goto leave;
        }
        g_debug_last_store_pc = B + 8;
        psx_native_store_word(ctx, a, r[REG_T1]);
    }
    TRANSFER_OUT(r[REG_RA]);
leave:
    psx_cyc_bb_defer_end();
}

// addiu t1,zero,3 / <reserved 0xFC000000> / addiu t3,zero,1 / jr ra / nop
void tr_ri(CPUState* ctx) {
    FN_ENTER(B);
    psx_cpu_charge(2);
    r[REG_T1] = 3;
    psx_reserved_instruction(ctx, B + 4);
    goto leave;
leave:
    psx_cyc_bb_defer_end();
}

// addiu t1,zero,3 / bne t1,zero,+2 / <reserved 0xFC000000> (slot) / nop /
// jr ra / nop
void tr_ri_slot(CPUState* ctx) {
    FN_ENTER(B);
    psx_cpu_charge(3);
    r[REG_T1] = 3;
    // bne's delay slot
    psx_reserved_instruction(ctx, B + 8);
    goto leave;
leave:
    psx_cyc_bb_defer_end();
}

// addiu t1,zero,3 / break 0x100 / addiu t3,zero,1 / jr ra / nop
void tr_break(CPUState* ctx) {
    FN_ENTER(B);
    psx_cpu_charge(2);
    r[REG_T1] = 3;
    psx_translated_break(ctx, 0x100, B + 4);
    goto leave;
leave:
    psx_cyc_bb_defer_end();
}

// addiu a0,zero,4 / syscall / addiu t3,zero,1 / jr ra / nop
void tr_syscall(CPUState* ctx) {
    FN_ENTER(B);
    psx_cpu_charge(2);
    r[4] = 4;
    if (psx_translated_syscall(ctx, B + 4, 0)) goto leave;
    r[REG_T3] = 1;
    TRANSFER_OUT(r[REG_RA]);
leave:
    psx_cyc_bb_defer_end();
}

// addiu a0,zero,4 / jr ra / syscall (slot)
void tr_syscall_slot(CPUState* ctx) {
    FN_ENTER(B);
    psx_cpu_charge(3);
    r[4] = 4;
    {
        uint32_t target = r[REG_RA];
        if (psx_translated_syscall(ctx, B + 8, 0)) goto leave;
        TRANSFER_OUT(target);
    }
leave:
    psx_cyc_bb_defer_end();
}

// lui a0,0x8001 / ori a0,a0,0x0102 / jr a0 / nop: the jump and its slot
// complete; nothing runs at the misaligned target, so the dispatcher's
// unknown-target path faults on fetching it.
void tr_jr_misaligned(CPUState* ctx) {
    FN_ENTER(B);
    psx_cpu_charge(4);
    r[4] = 0x80010000u;
    r[4] |= 0x0102u;
    {
        uint32_t target = r[4];
        TRANSFER_OUT(target);
    }
leave:
    psx_cyc_bb_defer_end();
    psx_unknown_dispatch(ctx, ctx->pc, ctx->pc & 0x1FFFFFFFu);
}

// addiu t1,zero,3 / mfc2 t2,$0 / addiu t3,zero,1 / jr ra / nop, with CU2
// clear: coprocessor unusable before the move.
void tr_mfc2_disabled(CPUState* ctx) {
    FN_ENTER(B);
    psx_cpu_charge(2);
    r[REG_T1] = 3;
    if (!psx_translated_cop_usable(ctx, 2, B + 4)) goto leave;
    r[REG_T2] = gte_read_data(ctx, 0);
    r[REG_T3] = 1;
    TRANSFER_OUT(r[REG_RA]);
leave:
    psx_cyc_bb_defer_end();
}

// jr ra / lwc3 $0,0(t0) (slot), with CU3 clear: the exception names the jump.
void tr_lwc3_slot(CPUState* ctx) {
    FN_ENTER(B);
    psx_cpu_charge(2);
    {
        uint32_t target = r[REG_RA];
        if (!psx_translated_cop_usable(ctx, 3, B + 4)) goto leave;
        TRANSFER_OUT(target);
    }
leave:
    psx_cyc_bb_defer_end();
}

// mtc0 zero,$12 / addiu t3,zero,1 / jr ra / nop, in user mode with CU0 clear.
void tr_mtc0_user(CPUState* ctx) {
    FN_ENTER(B);
    psx_cpu_charge(1);
    if (!psx_translated_cop_usable(ctx, 0, B)) goto leave;
    ctx->cop0[PSX_COP0_SR] = 0;
    r[REG_T3] = 1;
    TRANSFER_OUT(r[REG_RA]);
leave:
    psx_cyc_bb_defer_end();
}

#undef FN_ENTER
#undef TRANSFER_OUT

struct ParityCase {
    const char* name;
    std::vector<uint32_t> code;
    void (*translated)(CPUState*);
    uint32_t sr;
    // What the console does (checked on both paths).
    uint32_t vector, epc, cause, badvaddr, sr_after;
};

const uint32_t kReserved = 0xFC000000u;  // primary opcode 0x3F

std::vector<ParityCase> cases() {
    return {
        {"ADD overflow",
         {lui(t0, 0x7FFF), ori(t0, t0, 0xFFFF), addiu(t1, zero, 1), add(t2, t0, t1), addiu(t3, zero, 5), jr(ra), nop()},
         tr_add,
         0x00000401u,
         0x80000080u,
         B + 12,
         12u << 2,
         0xBAD0BAD0u,
         0x00000404u},
        {"ADDI overflow in a taken branch's delay slot",
         {lui(t0, 0x7FFF), ori(t0, t0, 0xFFF0), beq(zero, zero, 2), addi(t2, t0, 0x10), addiu(t3, zero, 7), jr(ra),
          nop()},
         tr_addi_slot,
         0x0000040Du,
         0x80000080u,
         B + 8,
         0x80000000u | (12u << 2),
         0xBAD0BAD0u,
         0x00000434u},
        {"SUB overflow with BEV set",
         {lui(t0, 0x8000), addiu(t1, zero, 1), sub(t2, t0, t1), jr(ra), nop()},
         tr_sub,
         0x00400000u,
         0xBFC00180u,
         B + 8,
         12u << 2,
         0xBAD0BAD0u,
         0x00400000u},
        {"misaligned LW after a store that lands",
         {lui(t0, 0x8003), addiu(t1, zero, 0x55), sw(t1, 0, t0), lw(t2, 2, t0), addiu(t3, zero, 1), jr(ra), nop()},
         tr_lw,
         0x00000001u,
         0x80000080u,
         B + 12,
         4u << 2,
         D + 2,
         0x00000004u},
        {"misaligned LW in a load's delay slot",
         {lui(t0, 0x8003), lw(t2, 4, t0), lw(t3, 2, t0), jr(ra), nop()},
         tr_lw_in_load_slot,
         0,
         0x80000080u,
         B + 8,
         4u << 2,
         D + 2,
         0},
        {"misaligned LHU",
         {lui(t0, 0x8003), lhu(t2, 3, t0), jr(ra), nop()},
         tr_lhu,
         0,
         0x80000080u,
         B + 4,
         4u << 2,
         D + 3,
         0},
        {"misaligned SH in a JR's delay slot",
         {lui(t0, 0x8003), addiu(t1, zero, 0x1234), jr(ra), sh(t1, 1, t0)},
         tr_sh_slot,
         0x00000003u,
         0x80000080u,
         B + 8,
         0x80000000u | (5u << 2),
         D + 1,
         0x0000000Cu},
        {"misaligned SW",
         {lui(t0, 0x8003), addiu(t1, zero, -1), sw(t1, 6, t0), jr(ra), nop()},
         tr_sw,
         0,
         0x80000080u,
         B + 8,
         5u << 2,
         D + 6,
         0},
        {"reserved instruction",
         {addiu(t1, zero, 3), kReserved, addiu(t3, zero, 1), jr(ra), nop()},
         tr_ri,
         0x00000401u,
         0x80000080u,
         B + 4,
         10u << 2,
         0xBAD0BAD0u,
         0x00000404u},
        {"BREAK with the guest's own vector installed",
         {addiu(t1, zero, 3), (0x100u << 6) | 0x0Du, addiu(t3, zero, 1), jr(ra), nop()},
         tr_break,
         0x00000401u,
         0x80000080u,
         B + 4,
         9u << 2,
         0xBAD0BAD0u,
         0x00000404u},
        {"SYSCALL into the guest's vector",
         {addiu(a0, zero, 4), syscall_(), addiu(t3, zero, 1), jr(ra), nop()},
         tr_syscall,
         0x00000401u,
         0x80000080u,
         B + 4,
         8u << 2,
         0xBAD0BAD0u,
         0x00000404u},
        {"SYSCALL in a JR's delay slot",
         {addiu(a0, zero, 4), jr(ra), syscall_()},
         tr_syscall_slot,
         0,
         0x80000080u,
         B + 4,
         0x80000000u | (8u << 2),
         0xBAD0BAD0u,
         0},
        {"reserved instruction in a taken branch's delay slot",
         {addiu(t1, zero, 3), bne(t1, zero, 2), kReserved, nop(), jr(ra), nop()},
         tr_ri_slot,
         0,
         0x80000080u,
         B + 4,
         0x80000000u | (10u << 2),
         0xBAD0BAD0u,
         0},
        {"MFC2 with CU2 clear",
         {addiu(t1, zero, 3), mfc2(t2, 0), addiu(t3, zero, 1), jr(ra), nop()},
         tr_mfc2_disabled,
         0x00000401u,
         0x80000080u,
         B + 4,
         0x20000000u | (11u << 2),
         0xBAD0BAD0u,
         0x00000404u},
        {"LWC3 with CU3 clear in a JR's delay slot",
         {jr(ra), I(0x33, t0, 0, 0)},
         tr_lwc3_slot,
         0x00000001u,
         0x80000080u,
         B,
         0x80000000u | 0x30000000u | (11u << 2),
         0xBAD0BAD0u,
         0x00000004u},
        {"MTC0 in user mode with CU0 clear",
         {mtc0(zero, 12), addiu(t3, zero, 1), jr(ra), nop()},
         tr_mtc0_user,
         0x00000403u,
         0x80000080u,
         B,
         11u << 2,
         0xBAD0BAD0u,
         0x0000040Cu},
        {"JR to a misaligned target faults at the target",
         {lui(a0, 0x8001), ori(a0, a0, 0x0102), jr(a0), nop()},
         tr_jr_misaligned,
         0x00000401u,
         0x80000080u,
         0x80010102u,
         4u << 2,
         0x80010102u,
         0x00000404u},
    };
}

struct GuestView {
    uint32_t pc;
    uint32_t r[32];
    uint32_t hi, lo;
    uint32_t epc, cause, badvaddr, sr;
    uint32_t data[4];
};

void prepare(CPUState* ctx, const ParityCase& c) {
    ASSERT_TRUE(kvtest::machine_reset(ctx));
    kvtest::poke_words(B, c.code);
    // The guest's RAM vector: LUI k0, 0x8001 / ADDIU k0, k0, 0x0800 / JR k0 / NOP
    kvtest::poke_words(0x80000080u, {lui(k0, 0x8001), addiu(k0, k0, 0x0800), jr(k0), nop()});
    for (uint32_t i = 0; i < 4; ++i) kvtest::poke_word(D + 4 * i, 0x11111111u * (i + 1));
    for (uint32_t i = 1; i < 32; ++i) ctx->r[i] = 0xA5000000u | i;
    ctx->r[29] = 0x801FFF00u;
    ctx->r[31] = RET;
    ctx->hi = 0x01020304u;
    ctx->lo = 0x05060708u;
    ctx->cop0[8] = 0xBAD0BAD0u;
    ctx->cop0[PSX_COP0_EPC] = 0xEEEEEEEEu;
    // Pending software interrupts stay; a BD bit left by an earlier exception
    // does not.
    ctx->cop0[PSX_COP0_CAUSE] = 0x80000300u;
    ctx->cop0[PSX_COP0_SR] = c.sr;
}

GuestView view(const CPUState& ctx, uint32_t pc) {
    GuestView v;
    v.pc = pc;
    std::memcpy(v.r, ctx.r, sizeof v.r);
    v.hi = ctx.hi;
    v.lo = ctx.lo;
    v.epc = ctx.cop0[PSX_COP0_EPC];
    v.cause = ctx.cop0[PSX_COP0_CAUSE];
    v.badvaddr = ctx.cop0[8];
    v.sr = ctx.cop0[PSX_COP0_SR];
    for (uint32_t i = 0; i < 4; ++i) v.data[i] = kvtest::peek_word(D + 4 * i);
    return v;
}

void expect_same(const GuestView& a, const GuestView& b, const std::string& what) {
    EXPECT_EQ(a.pc, b.pc) << what << ": vector";
    for (int i = 0; i < 32; ++i) EXPECT_EQ(a.r[i], b.r[i]) << what << ": r" << i;
    EXPECT_EQ(a.hi, b.hi) << what;
    EXPECT_EQ(a.lo, b.lo) << what;
    EXPECT_EQ(a.epc, b.epc) << what << ": EPC";
    EXPECT_EQ(a.cause, b.cause) << what << ": Cause";
    EXPECT_EQ(a.badvaddr, b.badvaddr) << what << ": BadVaddr";
    EXPECT_EQ(a.sr, b.sr) << what << ": SR";
    for (int i = 0; i < 4; ++i) EXPECT_EQ(a.data[i], b.data[i]) << what << ": RAM word " << i;
}

class ExceptionParity : public ::testing::Test {
  protected:
    void SetUp() override { psx_set_fail_fast_cpu_exceptions(0); }
    void TearDown() override { psx_exceptions_reset_for_tests(); }
};

}  // namespace

TEST_F(ExceptionParity, TranslatedAndInterpretedFaultsLookTheSameToTheGuest) {
    for (const ParityCase& c : cases()) {
        CPUState ctx;
        prepare(&ctx, c);
        kvtest::RunResult run = kvtest::step_until(&ctx, B, RET, 64);
        ASSERT_FALSE(run.aborted) << c.name;
        GuestView interp = view(ctx, run.pc);

        prepare(&ctx, c);
        uint64_t raised = psx_cpu_exceptions_raised((c.cause >> 2) & 31u);
        g_psx_cyc_bb_defer = 0;
        c.translated(&ctx);
        EXPECT_EQ(g_psx_cyc_bb_defer, 0) << c.name;
        uint32_t code = (c.cause >> 2) & 31u;
        if (code != 9) {  // BREAK is counted by its own guest-vector statistics
            EXPECT_EQ(psx_cpu_exceptions_raised(code), raised + 1) << c.name;
        }
        GuestView translated = view(ctx, ctx.pc);

        expect_same(translated, interp, c.name);
        // And both are what the console does.
        EXPECT_EQ(translated.pc, c.vector) << c.name;
        EXPECT_EQ(translated.epc, c.epc) << c.name;
        EXPECT_EQ(translated.cause, c.cause | 0x300u) << c.name;
        EXPECT_EQ(translated.badvaddr, c.badvaddr) << c.name;
        EXPECT_EQ(translated.sr, c.sr_after) << c.name;
    }
}

// Outside flat mode the interpreter hands SYSCALL and BREAK to the core's
// entries and JALR to the dispatcher: the guest must still see the same.
TEST_F(ExceptionParity, TheInterpreterOutsideFlatModeGivesTheSameResult) {
    for (const ParityCase& c : cases()) {
        CPUState ctx;
        prepare(&ctx, c);
        kvtest::RunResult flat = kvtest::step_until(&ctx, B, RET, 64);
        ASSERT_FALSE(flat.aborted) << c.name;
        GuestView expected = view(ctx, flat.pc);

        prepare(&ctx, c);
        kvtest::RunResult run = kvtest::step_until(&ctx, B, RET, 64, false);
        ASSERT_FALSE(run.aborted) << c.name;
        expect_same(view(ctx, run.pc), expected, std::string(c.name) + " (not flat)");
    }
}

TEST_F(ExceptionParity, TheFailFastSwitchStopsWithTheReportInstead) {
    CPUState ctx;
    const ParityCase c = cases()[0];
    prepare(&ctx, c);
    psx_set_fail_fast_cpu_exceptions(1);
    EXPECT_DEATH(tr_add(&ctx), "OVERFLOW @ PC=0x8001000C");
    EXPECT_DEATH(tr_sw(&ctx), "ADEL: addr=0x80030006 PC=0x80010008");
    // An overflow report whose caller left pc 0 cannot name a return address
    // for the guest's handler: it stops even with the switch off.
    psx_set_fail_fast_cpu_exceptions(0);
    ctx.pc = 0;
    EXPECT_DEATH(psx_arith_overflow(&ctx), "OVERFLOW @ PC=0x00000000");
}
