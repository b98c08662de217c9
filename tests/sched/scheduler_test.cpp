// The scheduler loop, TCB save and restore, ChangeThread in both scheduler
// modes, SYSCALL functions and the unknown-target decoder.
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "guest_rows.h"
#include "kestravo_irq_profile.h"
#include "psx_debug_server.h"
#include "psx_debug_traces.h"
#include "psx_owner_mailbox.h"
#include "psx_dma.h"
#include "psx_clock.h"
#include "psx_host_options.h"

namespace {

constexpr uint32_t kPcb = 0x80001000u, kTcbs = 0x80002000u;
constexpr uint32_t kTcbA = kTcbs, kTcbB = kTcbs + PSX_TCB_SIZE;
constexpr uint32_t kThreadA = 0xBFC00100u, kThreadAResume = 0xBFC00110u;
constexpr uint32_t kThreadB = 0xBFC00200u, kThreadBResume = 0xBFC00210u;
constexpr uint32_t kCountA = 0x80030000u, kCountB = 0x80030004u, kLog = 0x80030100u;
constexpr uint32_t kRounds = 1000;

void set_kernel_words(DispatchEnv* env, uint32_t tcb_count) {
    psx_host_write_word(0x108, kPcb);
    psx_host_write_word(0x110, kTcbs);
    psx_host_write_word(0x114, tcb_count * PSX_TCB_SIZE);
}

// ChangeThread as the BIOS function does it: SYSCALL with a0 = 3, a1 = TCB,
// then JR ra (the return comes back through the caller's resume point).
void change_thread(CPUState* c, uint32_t insn_pc, uint32_t tcb, uint32_t resume) {
    c->r[31] = resume;  // JAL ChangeThread
    c->r[4] = 3;
    c->r[5] = tcb;
    if (psx_translated_syscall(c, insn_pc, 0)) return;  // the handler decided where to go
    leave_to(c, c->r[31]);
}

// Appends a tag to the shared log in guest RAM (identical across modes).
void log_tag(CPUState* c, uint32_t tag) {
    uint32_t n = psx_native_span_word(c->read_word, kLog);
    psx_native_store_word(c, kLog + 4 + 4 * (n & 63), tag ^ (n << 8));
    psx_native_store_word(c, kLog, n + 1);
}

// Thread A: kRounds times count and switch to B; then shut the thread table.
void thread_a(CPUState* c) {
    ++g_psx_cyc_bb_defer;
    if (c->pc == kThreadAResume) {
        c->pc = 0;
    } else {
        c->pc = 0;
        c->r[16] = 0;  // rounds done (callee-saved, lives in the TCB)
    }
    psx_cpu_charge(6);
    if (c->r[16] == kRounds) {
        psx_native_store_word(c, 0x114, 0);
        c->pc = 0;
        psx_cyc_bb_defer_end();
        return;
    }
    ++c->r[16];
    psx_native_store_word(c, kCountA, psx_native_span_word(c->read_word, kCountA) + 1);
    log_tag(c, 0xA);
    change_thread(c, kThreadA + 0xC, kTcbB, kThreadAResume);
    psx_cyc_bb_defer_end();
}

// Thread B: count and switch back to A, forever.
void thread_b(CPUState* c) {
    ++g_psx_cyc_bb_defer;
    c->pc = 0;
    psx_cpu_charge(5);
    c->r[17] = c->r[17] * 3 + 1;  // B's own register state across switches
    psx_native_store_word(c, kCountB, psx_native_span_word(c->read_word, kCountB) + 1);
    psx_native_store_word(c, kCountB + 4, c->r[17]);
    log_tag(c, 0xB);
    change_thread(c, kThreadB + 0xC, kTcbA, kThreadBResume);
    psx_cyc_bb_defer_end();
}

class SchedulerTest : public DispatchEnv {
  protected:
    TestBiosSet set;
    void SetUp() override {
        DispatchEnv::SetUp();
        set.add(kThreadA, thread_a);
        set.add(kThreadAResume, [](CPUState* c) {
            c->pc = kThreadAResume;
            thread_a(c);
        });
        set.add(kThreadB, thread_b);
        set.add(kThreadBResume, thread_b);
        set.install();
    }
    void TearDown() override {
        psx_host_option_set("PSX_HLE_SCHEDULER", nullptr);
        psx_scheduler_reset_for_tests();
        DispatchEnv::TearDown();
    }

    std::vector<uint8_t> ping_pong(bool deterministic) {
        SetUp();
        psx_host_option_set("PSX_HLE_SCHEDULER", deterministic ? "1" : "0");
        psx_scheduler_reset_for_tests();
        EXPECT_EQ(psx_hle_scheduler_enabled(), deterministic ? 1 : 0);
        set_kernel_words(this, 2);
        psx_host_write_word(kPcb, kTcbA);
        psx_host_write_word(kTcbA, PSX_TCB_STATUS_IN_USE);
        psx_host_write_word(kTcbA + 0x88, kThreadA);
        psx_host_write_word(kTcbA + 0x8 + 29 * 4, 0x801FF000u);
        psx_host_write_word(kTcbB, PSX_TCB_STATUS_IN_USE);
        psx_host_write_word(kTcbB + 0x88, kThreadB);
        psx_host_write_word(kTcbB + 0x8 + 29 * 4, 0x801FE000u);
        psx_scheduler_run(&ctx);
        EXPECT_EQ(g_in_scheduler_run, 0u);
        EXPECT_EQ(peek(kCountA), kRounds);
        EXPECT_EQ(peek(kCountB), kRounds);
        const uint8_t* ram = memory_get_ram_ptr();
        return std::vector<uint8_t>(ram, ram + g_psx_ram_size);
    }
};

}  // namespace

TEST_F(SchedulerTest, PingPongGivesIdenticalRamUnderBothModes) {
    std::vector<uint8_t> det = ping_pong(true);
    std::vector<uint8_t> fib = ping_pong(false);
    ASSERT_EQ(det.size(), fib.size());
    size_t first = 0;
    while (first < det.size() && det[first] == fib[first]) ++first;
    EXPECT_EQ(first, det.size()) << "first difference at RAM offset 0x" << std::hex << first;
}

namespace {
// One debug request through the owner's dispatcher (no server running).
nlohmann::json debug_request(const nlohmann::json& req) {
    morvek::diagnostics::MailboxReply reply;
    reply.limit = 1 << 26;
    execute_owner_request(nullptr, req.dump().c_str(), &reply);
    return nlohmann::json::parse(reply.text, nullptr, false);
}
}  // namespace

// The armed parity trace holds each switch as a "yield" record: the
// ChangeThread call's address, the thread switched to (already current).
// Unarmed, a whole ping-pong records nothing.
TEST_F(SchedulerTest, ArmedParityTraceRecordsEachSwitchAsAYield) {
    setenv("PSX_HLE_SCHEDULER", "1", 1);
    ASSERT_EQ(debug_request({{"cmd", "parity_ctl"}, {"reset", 1}, {"arm", 0}})["total"], 0);
    ping_pong(true);
    EXPECT_EQ(debug_request({{"cmd", "parity_ctl"}})["total"], 0) << "nothing while unarmed";

    ASSERT_EQ(debug_request({{"cmd", "parity_ctl"}, {"reset", 1}, {"arm", 1}})["armed"], 1);
    ping_pong(true);
    const nlohmann::json dump = debug_request({{"cmd", "parity_dump"}, {"count", 131072}});
    debug_request({{"cmd", "parity_ctl"}, {"reset", 1}, {"arm", 0}});
    ASSERT_TRUE(dump.value("ok", false));
    const auto hex = [](const nlohmann::json& v) { return uint32_t(std::stoul(v.get<std::string>(), nullptr, 16)); };
    uint32_t to_a = 0, to_b = 0;
    for (const nlohmann::json& e : dump["entries"]) {
        if (e["kind"] != "yield") continue;
        const uint32_t target = hex(e["target"]);
        EXPECT_EQ(hex(e["cur_tcb"]), target);
        EXPECT_EQ(hex(e["pc"]), target == kTcbB ? kThreadA + 0xC : kThreadB + 0xC) << e.dump();
        EXPECT_EQ(hex(e["ra"]), target == kTcbB ? kThreadAResume : kThreadBResume) << e.dump();
        (target == kTcbB ? to_b : to_a) += 1;
    }
    EXPECT_EQ(to_b, kRounds) << "each of A's switches";
    EXPECT_EQ(to_a, kRounds) << "each of B's";
}

TEST_F(SchedulerTest, TcbRoundTripKeepsEverySavedRegister) {
    set_kernel_words(this, 2);
    for (uint32_t n = 1; n < 32; ++n) ctx.r[n] = 0x1000u * n + 7;
    ctx.hi = 0x0BADF00Du;
    ctx.lo = 0x00C0FFEEu;
    ctx.cop0[PSX_COP0_SR] = 0x401u;
    ctx.cop0[PSX_COP0_CAUSE] = 0x20u;
    CPUState saved = ctx;
    psx_save_context_to_tcb(&ctx, kTcbB, 0x80012340u);
    EXPECT_EQ(peek(kTcbB + 0x94), 0x404u);
    EXPECT_EQ(peek(kTcbB + 0x8 + 26 * 4), 0u);  // k0 is never stored
    for (uint32_t n = 1; n < 32; ++n) ctx.r[n] = 0;
    ctx.hi = ctx.lo = 0;
    ctx.cop0[PSX_COP0_SR] = 0;
    EXPECT_EQ(psx_restore_context_from_tcb(&ctx, kTcbB), 0x80012340u);
    for (uint32_t n = 0; n < 32; ++n) {
        if (n == 26) {
            EXPECT_EQ(ctx.r[26], 0x80012340u);  // the resume PC, for the kernel's return
        } else {
            EXPECT_EQ(ctx.r[n], saved.r[n]) << "r" << n;
        }
    }
    EXPECT_EQ(ctx.hi, saved.hi);
    EXPECT_EQ(ctx.lo, saved.lo);
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x401u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE], 0x20u);
}

TEST_F(SchedulerTest, TcbValidityAndNonDispatchableResume) {
    set_kernel_words(this, 2);
    EXPECT_TRUE(psx_sched_tcb_valid(&ctx, kTcbB));
    EXPECT_FALSE(psx_sched_tcb_valid(&ctx, kTcbB + 4));  // not a multiple of 192
    EXPECT_FALSE(psx_sched_tcb_valid(&ctx, kTcbs + 2 * PSX_TCB_SIZE));  // past the array
    EXPECT_FALSE(psx_is_dispatchable(0));
    EXPECT_FALSE(psx_is_dispatchable(PSX_EXC_SENTINEL));
    // A current TCB whose resume PC is 0 stops the program.
    psx_host_write_word(kPcb, kTcbA);
    psx_host_write_word(kTcbA + 0x88, 0);
    EXPECT_DEATH(psx_scheduler_run(&ctx), "non-dispatchable resume PC 0x00000000");
}

TEST_F(SchedulerTest, CriticalSectionsAndChangeThreadToSelf) {
    set_kernel_words(this, 2);
    psx_host_write_word(kPcb, kTcbA);
    ctx.cop0[PSX_COP0_SR] = 0x401u;
    ctx.r[4] = 1;
    ctx.pc = 0x80010000u;
    EXPECT_EQ(psx_syscall(&ctx, 0), 0);
    EXPECT_EQ(ctx.r[2], 1u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x400u);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(peek(kTcbA + 0x88), 0x80010004u);
    EXPECT_EQ(peek(kTcbA + 0x10), 1u);  // saved v0
    EXPECT_EQ(peek(kTcbA + 0x94) & 0x404u, 0u);
    EXPECT_EQ(peek(kTcbA + 0x98) & 0x7Cu, 0x20u);  // ExcCode 8

    ctx.cop0[PSX_COP0_SR] = 0;
    ctx.r[4] = 2;
    ctx.pc = 0x80010010u;
    EXPECT_EQ(psx_syscall(&ctx, 0), 0);
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x401u);
    EXPECT_EQ(ctx.pc, 0u);

    // ChangeThread to the running thread changes nothing.
    psx_host_write_word(kTcbA, PSX_TCB_STATUS_IN_USE);
    std::vector<uint8_t> before(memory_get_ram_ptr(), memory_get_ram_ptr() + 0x4000);
    ctx.r[4] = 3;
    ctx.r[5] = kTcbA;
    ctx.pc = 0x80010020u;
    EXPECT_EQ(psx_syscall(&ctx, 0), 0);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(g_pc0_reason, 1u);
    EXPECT_EQ(std::memcmp(before.data(), memory_get_ram_ptr(), before.size()), 0);
}

TEST_F(SchedulerTest, SyscallWithoutHandlerIsFatal) {
    ctx.r[4] = 0;
    ctx.pc = 0x80010000u;
    EXPECT_DEATH(psx_syscall(&ctx, 0), "SYSCALL 0 with no handler @ PC=0x80010000");
}

TEST_F(SchedulerTest, ReturnToLobbyOutsideAndInsideTheLoop) {
    psx_request_return_to_lobby();
    EXPECT_EQ(psx_return_to_lobby_requested(), 1u);
    psx_clear_return_to_lobby();
    set.rows[0].function = [](CPUState*) { psx_request_return_to_lobby(); };
    ctx.pc = kThreadA;
    psx_scheduler_run(&ctx);
    EXPECT_EQ(psx_return_to_lobby_requested(), 1u);
    EXPECT_EQ(g_sched_escape.mode, (uint32_t)PSX_SCHED_LOBBY);
    EXPECT_EQ(g_in_scheduler_run, 0u);
}

TEST_F(SchedulerTest, FiberStackSizeFromTheEnvironment) {
    struct {
        const char* value;
        uint32_t bytes;
    } cases[] = {{nullptr, 1024u * 1024u}, {"100", 256u * 1024u}, {"4096", 4096u * 1024u}, {"", 1024u * 1024u}};
    for (const auto& c : cases) {
        if (c.value) psx_host_option_set("PSX_FIBER_STACK_KB", c.value);
        else psx_host_option_set("PSX_FIBER_STACK_KB", nullptr);
        psx_thread_switch_reset_for_tests();
        EXPECT_EQ(psx_fiber_stack_bytes(), c.bytes) << (c.value ? c.value : "unset");
    }
    psx_host_option_set("PSX_FIBER_STACK_KB", nullptr);
    psx_thread_switch_reset_for_tests();
}

namespace {
struct DecodeCase {
    const char* name;
    std::vector<uint32_t> words;
    uint32_t want_pc;
    int reg;  // register to check afterwards, -1 none
    uint32_t reg_value;
};
}  // namespace

TEST_F(SchedulerTest, UnknownTargetDecoderResolvesItsForms) {
    psx_host_option_set("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0");
    psx_exceptions_reset_for_tests();
    poke(0x80040100u, 0x80055555u);  // jump table entry 1 for the table at 0x800400FC
    const DecodeCase cases[] = {
        {"J", {0x08004010u}, 0x80010040u, -1, 0},
        {"JR", {0x03E00008u}, 0x80077700u, -1, 0},  // JR ra
        {"BIOS stub", {0x240A00B0u, 0x01400008u, 0x2409003Du}, 0xB0u, 9, 0x3Du},
        {"LUI/ADDIU/JR", {0x3C088001u, 0x2508FFF0u, 0x01000008u}, 0x8000FFF0u, -1, 0},
        {"LUI/ORI/JR", {0x3C088001u, 0x3508FFF0u, 0x01000008u}, 0x8001FFF0u, -1, 0},
        {"jump table",
         {0x3C088004u, 0x250800FCu, 0x00024880u, 0x01094021u, 0x8D080000u, 0, 0x01000008u},
         0x80055555u,
         -1,
         0},
        {"nothing", {0x00000000u, 0x00000000u}, 0, -1, 0},
    };
    for (const DecodeCase& c : cases) {
        const uint32_t at = 0x80050000u;
        for (size_t i = 0; i < 8; ++i) poke(at + 4 * i, i < c.words.size() ? c.words[i] : 0);
        ctx.r[31] = 0x80077700u;
        ctx.r[2] = 1;  // ry of the jump table: entry 1
        ctx.r[9] = 0;
        ctx.pc = 0xFFFFFFFFu;
        psx_unknown_dispatch(&ctx, at, at & 0x1FFFFFFFu);
        EXPECT_EQ(ctx.pc, c.want_pc) << c.name;
        if (c.reg >= 0) { EXPECT_EQ(ctx.r[c.reg], c.reg_value) << c.name; }
    }
    uint64_t recorded = g_unknown_dispatch_seq;
    psx_unknown_dispatch(&ctx, 0x80000E10u, 0xE10u);
    EXPECT_EQ(ctx.pc, 0u);
    psx_unknown_dispatch(&ctx, 0, 0);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(g_unknown_dispatch_seq, recorded);  // neither is recorded
    psx_host_option_set("PSX_FAIL_FAST_UNKNOWN_DISPATCH", nullptr);
}

TEST_F(SchedulerTest, UnknownTargetIsFatalByDefault) {
    psx_exceptions_reset_for_tests();
    psx_host_option_set("PSX_FAIL_FAST_UNKNOWN_DISPATCH", nullptr);
    EXPECT_DEATH(psx_unknown_dispatch(&ctx, 0x80050000u, 0x50000u), "FAIL-FAST unknown dispatch: addr=0x80050000");
    psx_set_fail_fast_cpu_exceptions(1);
    EXPECT_DEATH(psx_unknown_dispatch(&ctx, 0x80050002u, 0x50002u), "misaligned target 0x80050002");
}

TEST_F(SchedulerTest, MisalignedTargetFaultsOnFetchAsTheConsoleDoes) {
    psx_exceptions_reset_for_tests();
    psx_set_fail_fast_cpu_exceptions(0);
    poke(0x80050000u, 0x10000003u);  // a branch before the target: a fetch is never in a delay slot
    ctx.cop0[PSX_COP0_SR] = 0x00000401u;
    ctx.cop0[PSX_COP0_CAUSE] = 0x80000400u;
    psx_unknown_dispatch(&ctx, 0x80050006u, 0x50006u);
    EXPECT_EQ(ctx.pc, 0x80000080u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_EPC], 0x80050006u);
    EXPECT_EQ(ctx.cop0[8], 0x80050006u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE], 0x00000410u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x00000404u);
}

TEST_F(SchedulerTest, BailLedgerCountsByKey) {
    psx_bail_record(0x80010000u, 0x801FF000u, 0x80020000u, 0x801FE000u);
    psx_bail_record(0x80010000u, 0x801FF100u, 0x80020000u, 0x801FE100u);
    psx_bail_record(0x80010008u, 0x801FF000u, 0x80020000u, 0x801FE000u);
    uint32_t ra, wild, unique;
    uint64_t count;
    psx_bail_ledger_top(&ra, &wild, nullptr, nullptr, &count, &unique);
    EXPECT_EQ(ra, 0x80010000u);
    EXPECT_EQ(wild, 0x80020000u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(unique, 2u);
}

TEST_F(SchedulerTest, TitleSyscallSavesItsOwnResumeAddress) {
    // Translated title code entering a critical section: the TCB must resume
    // after the SYSCALL, whatever pc held before.
    set_kernel_words(this, 2);
    psx_host_write_word(kPcb, kTcbA);
    ctx.cop0[PSX_COP0_SR] = 0x401u;
    ctx.r[4] = 1;
    ctx.pc = 0x80099990u;  // stale
    EXPECT_EQ(psx_translated_syscall(&ctx, 0x80012340u, 0), 0);
    EXPECT_EQ(peek(kTcbA + 0x88), 0x80012344u);
    EXPECT_EQ(ctx.pc, 0u);
}

TEST_F(SchedulerTest, BreakThroughTheGuestVectorOnlyIntoUserRam) {
    struct {
        const char* name;
        uint32_t w0, w1, w2, sr;
        int taken;
    } cases[] = {
        {"LUI/ADDIU/JR into RAM", 0x3C1A8001u, 0x275A0000u, 0x03400008u, 0, 1},
        {"LUI/ORI/JR into RAM", 0x3C1A8002u, 0x375A0040u, 0x03400008u, 0, 1},
        {"into the kernel", 0x3C1A8000u, 0x275A1000u, 0x03400008u, 0, 0},
        {"above main RAM", 0x3C1A8020u, 0x275A0000u, 0x03400008u, 0, 0},
        {"JR through another register", 0x3C1A8001u, 0x275A0000u, 0x03600008u, 0, 0},
        {"BEV set", 0x3C1A8001u, 0x275A0000u, 0x03400008u, 0x00400000u, 0},
    };
    for (const auto& c : cases) {
        poke(0x80000080u, c.w0);
        poke(0x80000084u, c.w1);
        poke(0x80000088u, c.w2);
        poke(0x80011000u, 0x0000400Du);  // BREAK 0x100
        ctx.cop0[PSX_COP0_SR] = c.sr | 0x5u;
        ctx.cop0[PSX_COP0_CAUSE] = 0;
        ctx.pc = 0;
        EXPECT_EQ(psx_break_enter_guest_vector(&ctx, 0x80011000u), c.taken) << c.name;
        if (c.taken) {
            EXPECT_EQ(ctx.pc, 0x80000080u) << c.name;
            EXPECT_EQ(ctx.cop0[PSX_COP0_EPC], 0x80011000u) << c.name;
            EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE], 0x24u) << c.name;
            EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x14u) << c.name;
        }
    }
    PsxBreakGuestStats st;
    psx_break_guest_vector_stats(&st);
    EXPECT_EQ(st.count, 2u);
    EXPECT_EQ(st.first_pc, 0x80011000u);
    EXPECT_EQ(st.first_code, 0x100u);
}

TEST_F(SchedulerTest, FatalGuestExceptionsNameThemselves) {
    psx_set_fail_fast_cpu_exceptions(1);  // overflow and address errors stop only on request
    ctx.pc = 0x80012340u;
    EXPECT_DEATH(psx_break(&ctx, 0x12, 0x80012340u), "BREAK @ PC=0x80012340, code=0x00012");
    EXPECT_DEATH(psx_arith_overflow(&ctx), "OVERFLOW @ PC=0x80012340");
    EXPECT_DEATH(psx_unaligned_access(&ctx, 0x80001001u, 0x80012340u),
                 "ADEL: addr=0x80001001 PC=0x80012340 .*\\(hit #1\\)");
    psx_irq_set_title_profile(kestravo_irq_title_profile());
    EXPECT_DEATH(psx_unaligned_access(&ctx, 0x80001001u, 0x80012340u),
                 "Callback table at 0x800DFEE0: \\[0\\]=0x00000000.*\n  Mask=0x00000000");
    psx_irq_set_title_profile(nullptr);
}

namespace {
int lobby_override(CPUState*) {
    psx_request_return_to_lobby();  // leaves by the scheduler's escape point
    return 1;
}
// The same jump taken while a DMA transfer's bookkeeping is raised, as a
// device callback inside a transfer could.
int lobby_override_mid_dma(CPUState* c) {
    ++g_dma_exec_depth;
    g_dma_cur_ch = 2;
    ++psx_hr_gpu_hold_depth;
    return lobby_override(c);
}
}  // namespace

TEST_F(SchedulerTest, AnEscapeFromInsideADmaTransferDropsItsDepths) {
    ASSERT_EQ(func_override_add("exit", kThreadA, lobby_override_mid_dma, 0), 0);
    func_override_install();
    ctx.pc = kThreadA;
    psx_scheduler_run(&ctx);
    EXPECT_EQ(psx_return_to_lobby_requested(), 1u);
    // Left raised, translated code would lose its RAM fast path for good.
    EXPECT_EQ(g_dma_exec_depth, 0);
    EXPECT_EQ(g_dma_cur_ch, -1);
    EXPECT_EQ(psx_hr_gpu_hold_depth, 0);
    psx_clear_return_to_lobby();
}

TEST_F(SchedulerTest, AnEscapeOutOfAnOverrideLeavesNoOverrideRunning) {
    // An override whose host code leaves by a jump to the loop never restores
    // its "running" mark itself; left set, save states would wait for ever.
    ASSERT_EQ(func_override_add("exit", kThreadA, lobby_override, 0), 0);
    func_override_install();
    ctx.pc = kThreadA;  // no thread table: the loop dispatches at the context's pc
    psx_scheduler_run(&ctx);
    EXPECT_EQ(psx_return_to_lobby_requested(), 1u);
    EXPECT_EQ(func_override_active(), 0);
    psx_clear_return_to_lobby();
}

namespace {
constexpr uint32_t kSysCaller = 0xBFC00300u, kSysResume = 0xBFC00308u;
std::vector<int32_t> g_sys_depths;
// SYSCALL (a0 = 4, no native answer) three times, noting the dispatch depth
// each time the code after it runs.
void syscall_caller(CPUState* c) {
    ++g_psx_cyc_bb_defer;
    if (c->pc == kSysResume) {
        c->pc = 0;
        g_sys_depths.push_back(g_psx_dispatch_depth);
    } else {
        c->pc = 0;
    }
    psx_cpu_charge(2);
    if (g_sys_depths.size() == 3) {
        leave_to(c, c->r[31]);
    } else {
        c->r[4] = 4;
        if (!psx_translated_syscall(c, kSysCaller + 4, 0)) leave_to(c, kSysResume);
    }
    psx_cyc_bb_defer_end();
}
// The guest's exception handler: back after the SYSCALL (JR k0 / RFE).
void syscall_vector(CPUState* c) {
    ++g_psx_cyc_bb_defer;
    c->pc = 0;
    psx_cpu_charge(3);
    c->r[26] = c->cop0[PSX_COP0_EPC] + 4;
    psx_rfe(c);
    leave_to(c, c->r[26]);
    psx_cyc_bb_defer_end();
}
}  // namespace

TEST_F(SchedulerTest, GuestSyscallHandlerRunsWithoutNestingTheHostStack) {
    set.add(kSysCaller, syscall_caller);
    set.add(kSysResume, [](CPUState* c) {
        c->pc = kSysResume;
        syscall_caller(c);
    });
    set.add(0x80000080u, syscall_vector);
    set.install();
    poke(0x80000080u, 0x3C1A8000u);  // a handler is installed
    g_sys_depths.clear();
    ctx.cop0[PSX_COP0_SR] = 0x401u;
    ctx.r[29] = 0x801FFF00u;
    ctx.r[31] = 0x80000F00u;
    psx_dispatch_call(&ctx, kSysCaller, 0x80000F00u);
    EXPECT_EQ(g_sys_depths, (std::vector<int32_t>{1, 1, 1}));
    EXPECT_EQ(g_psx_dispatch_depth, 0);
    EXPECT_EQ(ctx.cop0[PSX_COP0_EPC], kSysCaller + 4);
    EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE] & 0x7Cu, 0x20u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x401u);  // pushed at entry, popped by RFE
}

#include "psx_interp.h"

TEST_F(SchedulerTest, SentinelOutsideAHandlerCountsWithTheInterpretersReaches) {
    // One counter for both places that reach the sentinel outside a handler.
    psx_host_option_set("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0");
    psx_exceptions_reset_for_tests();
    uint64_t traps = g_dirty_ram.sentinel_reach_traps;
    g_dirty_ram.sentinel_reach_async = 0xFFFFFFFFu;
    poke(PSX_EXC_SENTINEL, 0x03E00008u);  // JR ra: decoded as an ordinary target
    ctx.r[31] = 0x80077700u;
    psx_unknown_dispatch(&ctx, PSX_EXC_SENTINEL, PSX_EXC_SENTINEL & 0x1FFFFFFFu);
    EXPECT_EQ(ctx.pc, 0x80077700u);
    EXPECT_EQ(g_dirty_ram.sentinel_reach_traps, traps + 1);
    EXPECT_EQ(g_dirty_ram.sentinel_reach_async, g_dirty_ram.async_rfe_resume_pc);
    psx_host_option_set("PSX_FAIL_FAST_UNKNOWN_DISPATCH", nullptr);
}

namespace {
constexpr uint32_t kOvCaller = 0xBFC00400u, kOvResume = 0xBFC00408u;
// ADD that overflows at kOvCaller + 4; the code after it (a resume point the
// handler's return reaches) stores a marker and returns.
void overflow_caller(CPUState* c) {
    ++g_psx_cyc_bb_defer;
    if (c->pc == kOvResume) {
        c->pc = 0;
        goto resume;
    }
    c->pc = 0;
    psx_cpu_charge(2);
    c->r[8] = 0x7FFFFFFFu;
    if ((int32_t)c->r[8] > 0 && (int32_t)(c->r[8] + 1) < 0) {  // add t1, t0, 1 overflows
        psx_translated_overflow(c, kOvCaller + 4);
        goto leave;
    }
    c->r[9] = c->r[8] + 1;
resume:
    psx_cpu_charge(2);
    psx_native_store_word(c, 0x80030010u, 0x600Du);
    leave_to(c, c->r[31]);
leave:
    psx_cyc_bb_defer_end();
}
}  // namespace

TEST_F(SchedulerTest, TranslatedOverflowRunsTheGuestHandlerAndContinues) {
    psx_set_fail_fast_cpu_exceptions(0);
    set.add(kOvCaller, overflow_caller);
    set.add(kOvResume, [](CPUState* c) {
        c->pc = kOvResume;
        overflow_caller(c);
    });
    set.add(0x80000080u, syscall_vector);  // skips the faulting instruction
    set.install();
    ctx.cop0[PSX_COP0_SR] = 0x401u;
    ctx.r[9] = 0x1234u;
    ctx.r[29] = 0x801FFF00u;
    ctx.r[31] = 0x80000F00u;
    psx_dispatch_call(&ctx, kOvCaller, 0x80000F00u);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
    EXPECT_EQ(peek(0x80030010u), 0x600Du);
    EXPECT_EQ(ctx.r[9], 0x1234u);  // no destination write
    EXPECT_EQ(ctx.cop0[PSX_COP0_EPC], kOvCaller + 4);
    EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE] & 0x7Cu, 12u << 2);
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x401u);
    psx_exceptions_reset_for_tests();
}

namespace {
// An exit to the loop from native code the interpreter's bridge entered.
int lobby_override_mid_bridge(CPUState* c) {
    ++g_mixed_depth;
    g_dirty_ram.exec_phase = 3;
    return lobby_override(c);
}
}  // namespace

TEST_F(SchedulerTest, AnEscapeFromABridgedCallDropsTheMixedDepthAndPhase) {
    ASSERT_EQ(func_override_add("exit", kThreadA, lobby_override_mid_bridge, 0), 0);
    func_override_install();
    ctx.pc = kThreadA;
    psx_scheduler_run(&ctx);
    EXPECT_EQ(psx_return_to_lobby_requested(), 1u);
    EXPECT_EQ(g_mixed_depth, 0);
    EXPECT_EQ(g_dirty_ram.exec_phase, 0);
    g_mixed_depth = 0;
    g_dirty_ram.exec_phase = 0;
    psx_clear_return_to_lobby();
}

TEST_F(SchedulerTest, AnEscapeFromAHostFiberGivesTheMainStackItsGuardBaseBack) {
    // Thread A (main stack) switches to B on its own fiber; B leaves by the
    // scheduler's escape point. The loop runs on the main stack again, so the
    // interpreter's host-stack guard must measure from the main stack's base.
    psx_host_option_set("PSX_HLE_SCHEDULER", "0");
    psx_scheduler_reset_for_tests();
    ASSERT_EQ(psx_hle_scheduler_enabled(), 0);
    ASSERT_EQ(func_override_add("exit", kThreadB, lobby_override, 0), 0);
    func_override_install();
    set_kernel_words(this, 2);
    psx_host_write_word(kPcb, kTcbA);
    psx_host_write_word(kTcbA, PSX_TCB_STATUS_IN_USE);
    psx_host_write_word(kTcbA + 0x88, kThreadA);
    psx_host_write_word(kTcbA + 0x8 + 29 * 4, 0x801FF000u);
    psx_host_write_word(kTcbB, PSX_TCB_STATUS_IN_USE);
    psx_host_write_word(kTcbB + 0x88, kThreadB);
    psx_host_write_word(kTcbB + 0x8 + 29 * 4, 0x801FE000u);
    const uintptr_t saved = interp_host_stack_base();
    interp_note_host_stack_base();
    const uintptr_t main_base = interp_host_stack_base();
    psx_scheduler_run(&ctx);
    EXPECT_EQ(psx_return_to_lobby_requested(), 1u);
    EXPECT_EQ(peek(kCountA), 1u);  // A ran once, then B's entry left
    EXPECT_EQ(interp_host_stack_base(), main_base);
    interp_set_host_stack_base(saved);
    psx_clear_return_to_lobby();
}
