// Interrupts raised by a device reach a polling translated loop, run the
// guest handler as a nested dispatch and return by RFE to the poll.
#include <cstdlib>

#include "clock_test_device.h"
#include "guest_rows.h"
#include "psx_bus_hooks.h"
#include "psx_debug_traces.h"
#include "psx_gpu.h"
#include "psx_host_options.h"
#include "psx_irq_poll.h"
#include "psx_poll_skip.h"
#include "psx_precise.h"
#include "psx_services.h"

namespace {

constexpr uint32_t kLoop = 0xBFC00100u, kLoopHead = 0xBFC00108u, kLoopExit = 0xBFC00140u;
constexpr uint32_t kHandler = 0xBFC00500u;
constexpr uint32_t kCount = 0x80030000u, kResult = 0x80030004u;
constexpr uint32_t kIterations = 100020;  // 10 cycles each, past 1,000,000 with the handlers

// The interrupted computation: a mixing loop over r8, r9 with a poll at the
// loop's branch; its result goes to kResult.
void compute(CPUState* c) {
    uint32_t* r = c->r;
    ++g_psx_cyc_bb_defer;
    if (c->pc != 0) {
        uint32_t resume = c->pc;
        c->pc = 0;
        if (resume == kLoopHead) goto loop;
        if (resume == kLoopExit) goto done;
    }
    psx_cpu_charge(2);
    r[8] = 0;
    r[9] = 0x12345u;
loop : {
    psx_cpu_charge(10);
    r[9] = r[9] * 31u + (r[8] ^ (r[9] >> 7));
    r[10] = r[9] & 0xFFu;  // scratch the handler must not see leak into
    r[8] = r[8] + 1;
    bool again = r[8] < kIterations;
    psx_cyc_batch_flush();
    psx_check_interrupts_at(c, again ? kLoopHead : kLoopExit);
    if (again) goto loop;
}
done:
    psx_cpu_charge(3);
    g_debug_last_store_pc = kLoopExit;
    psx_native_store_word(c, kResult, r[9]);
    leave_to(c, r[31]);
    psx_cyc_bb_defer_end();
}

// The guest handler: counts, acknowledges timer 0, clobbers registers and
// returns with JR k1 / RFE.
void handler(CPUState* c) {
    uint32_t* r = c->r;
    ++g_psx_cyc_bb_defer;
    c->pc = 0;
    psx_cpu_charge(8);
    r[8] = psx_native_span_word(c->read_word, kCount);
    psx_native_store_word(c, kCount, r[8] + 1);
    psx_native_store_word(c, 0x1F801070u, ~(1u << PSX_IRQ_TIMER0));
    r[9] = 0xDEADBEEFu;
    r[27] = c->cop0[PSX_COP0_EPC];
    uint32_t target = r[27];
    psx_rfe(c);  // delay slot
    leave_to(c, target);
    psx_cyc_bb_defer_end();
}

class InterruptDeliveryTest : public DispatchEnv {
  protected:
    TestBiosSet set;
    ClockTestDevice* timer = nullptr;

    void SetUp() override {
        DispatchEnv::SetUp();
        set.add(kLoop, compute);
        set.add(kLoopHead, [](CPUState* c) {
            c->pc = kLoopHead;
            compute(c);
        });
        set.add(kLoopExit, [](CPUState* c) {
            c->pc = kLoopExit;
            compute(c);
        });
        set.add(kHandler, handler);
        set.install();
        // RAM vector: LUI k0, 0xBFC0 / ADDIU k0, k0, 0x0500 / JR k0 / NOP
        poke(0x80000080u, 0x3C1ABFC0u);
        poke(0x80000084u, 0x275A0500u);
        poke(0x80000088u, 0x03400008u);
        poke(0x8000008Cu, 0);
        timer = clock_test_device_attach(PSX_CLOCK_SRC_TIMERS);
        timer->set_period(10000);
        timer->on_event = [](uint64_t) { psx_irq_raise(PSX_IRQ_TIMER0, 0); };
        psx_devices_recompute_deadline();
    }
    void TearDown() override {
        clock_test_device_detach_all();
        DispatchEnv::TearDown();
    }

    uint32_t run(bool enabled) {
        psx_irq_set_mask(enabled ? (1u << PSX_IRQ_TIMER0) : 0);
        psx_irq_refresh_cause_ip2();
        ctx.cop0[PSX_COP0_SR] = 0x401u;  // IEc and IM2
        ctx.r[29] = 0x801FFF00u;
        ctx.r[31] = 0x80000F00u;
        psx_dispatch_call(&ctx, kLoop, 0x80000F00u);
        return peek(kResult);
    }
};

}  // namespace

TEST_F(InterruptDeliveryTest, TimerEvery10000CyclesRunsTheHandlerExactly100Times) {
    uint32_t with_irqs = run(true);
    uint64_t cycles = psx_get_cycle_count();
    EXPECT_GE(cycles, 1000000u);
    EXPECT_LT(cycles, 1010000u);
    EXPECT_EQ(timer->fired.size(), 100u);
    EXPECT_EQ(peek(kCount), 100u);
    EXPECT_EQ(psx_get_in_exception(), 0);
    EXPECT_EQ(psx_exception_nest_depth(), 0);
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x401u);  // RFE popped what entry pushed
    EXPECT_EQ(g_psx_dispatch_depth, 0);

    // The same computation with the line masked.
    SetUp();
    uint32_t masked = run(false);
    EXPECT_EQ(peek(kCount), 0u);
    EXPECT_EQ(with_irqs, masked);
}

// The bus learns from the interrupt controller whether a handler runs (the
// lockstep shadow leaves a handler's loads and stores out of its record).
TEST_F(InterruptDeliveryTest, BusSeesTheHandlerRunInsideTheException) {
    static int s_runs, s_runs_inside;
    s_runs = s_runs_inside = 0;
    set.rows[set.count - 1].function = [](CPUState* c) {
        ++s_runs;
        if (psx_bus_in_exception()) ++s_runs_inside;
        handler(c);
    };
    EXPECT_EQ(psx_bus_in_exception(), 0);
    run(true);
    EXPECT_EQ(s_runs, 100);
    EXPECT_EQ(s_runs_inside, 100);
    EXPECT_EQ(psx_bus_in_exception(), 0);
}

TEST_F(InterruptDeliveryTest, BevSetStartsAtTheRomVector) {
    ctx.cop0[PSX_COP0_SR] = 0x00400401u;
    psx_irq_set_mask(1u << PSX_IRQ_TIMER0);
    psx_irq_raise(PSX_IRQ_TIMER0, 0);
    uint64_t count = g_irqctx_seq;
    uint32_t k0 = ctx.r[26] = 0x1234u;
    // 0xBFC00180 has no row: with fail-fast off the handler ends at once.
    psx_host_option_set("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0");
    psx_check_interrupts_at(&ctx, 0x80010000u);
    psx_host_option_set("PSX_FAIL_FAST_UNKNOWN_DISPATCH", nullptr);
    EXPECT_EQ(g_irqctx_seq, count + 1);
    EXPECT_EQ(ctx.cop0[PSX_COP0_EPC], 0x80010000u);
    EXPECT_EQ(ctx.r[26], k0);  // no register written for the ROM vector
}

TEST_F(InterruptDeliveryTest, CooldownAfterAHandlerThatLeftItsLinePending) {
    // A handler that returns without acknowledging: the next delivery waits
    // 8,192 cycles after the exit.
    set.rows[set.count - 1].function = [](CPUState* c) {
        ++g_psx_cyc_bb_defer;
        c->pc = 0;
        uint32_t target = c->cop0[PSX_COP0_EPC];
        psx_rfe(c);
        leave_to(c, target);
        psx_cyc_bb_defer_end();
    };
    clock_test_device_detach_all();
    ctx.cop0[PSX_COP0_SR] = 0x401u;
    psx_irq_set_mask(1u << PSX_IRQ_TIMER0);
    psx_irq_raise(PSX_IRQ_TIMER0, 0);
    psx_check_interrupts_at(&ctx, 0x80010000u);
    uint64_t deliveries = g_irq_deliver_count;
    uint64_t exit = psx_get_cycle_count();
    psx_advance_cycles(8191);
    psx_check_interrupts_at(&ctx, 0x80010000u);
    EXPECT_EQ(g_irq_deliver_count, deliveries);
    psx_advance_cycles(1);
    ASSERT_EQ(psx_get_cycle_count() - exit, 8192u);
    psx_check_interrupts_at(&ctx, 0x80010000u);
    EXPECT_EQ(g_irq_deliver_count, deliveries + 1);
}

TEST_F(InterruptDeliveryTest, UnalignedResumePcBecomesTheSentinel) {
    set.rows[set.count - 1].function = [](CPUState* c) {
        ++g_psx_cyc_bb_defer;
        c->pc = 0;
        c->r[5] = 0x5555u;  // clobbered, then restored
        uint32_t target = c->cop0[PSX_COP0_EPC];
        psx_native_store_word(c, 0x1F801070u, 0);
        psx_rfe(c);
        leave_to(c, target);
        psx_cyc_bb_defer_end();
    };
    clock_test_device_detach_all();
    ctx.cop0[PSX_COP0_SR] = 0x401u;
    ctx.r[5] = 7;
    psx_irq_set_mask(1u << PSX_IRQ_TIMER0);
    psx_irq_raise(PSX_IRQ_TIMER0, 0);
    psx_check_interrupts_at(&ctx, 0x80010002u);
    const PsxIrqCtxRecord& rec = g_irqctx_ring[(g_irqctx_seq - 1) & 4095];
    EXPECT_EQ(rec.epc, PSX_EXC_SENTINEL);
    EXPECT_EQ(rec.reason, 3u);
    EXPECT_EQ(rec.restored, 1u);
    EXPECT_EQ(ctx.r[5], 7u);
    EXPECT_EQ(peek(PSX_EXC_SENTINEL), 0u);  // a NOP was placed there
}

namespace {
uint32_t g_resumes_left = 0;
// Calls into a nested dispatch whose code jumps back to the scheduler loop,
// which resumes here again, until the count runs out.
void resume_loop(CPUState* c) {
    c->pc = 0;
    if (g_resumes_left == 0) return;
    --g_resumes_left;
    c->r[31] = 0x80000F00u;
    psx_dispatch_call(c, 0xBFC00700u, 0x80000F00u);
}
void resume_now(CPUState*) { psx_scheduler_resume_at(0xBFC00600u); }
}  // namespace

// Run under the sanitizer build to show that escapes leave nothing behind:
// 10,000 handler returns by RFE and 10,000 jumps back to the scheduler loop.
TEST_F(InterruptDeliveryTest, EscapeLoop) {
    clock_test_device_detach_all();
    ctx.cop0[PSX_COP0_SR] = 0x401u;
    psx_irq_set_mask(1u << PSX_IRQ_TIMER0);
    uint64_t d0 = g_irq_deliver_count;
    for (int i = 0; i < 10000; ++i) {
        psx_irq_raise(PSX_IRQ_TIMER0, 0);
        psx_advance_cycles(200);  // past the acknowledged-line cooldown
        psx_check_interrupts_at(&ctx, kLoopHead);
    }
    EXPECT_EQ(g_irq_deliver_count - d0, 10000u);
    EXPECT_EQ(peek(kCount), 10000u);

    set.add(0xBFC00600u, resume_loop);
    set.add(0xBFC00700u, resume_now);
    set.install();
    g_resumes_left = 10000;
    ctx.pc = 0xBFC00600u;
    psx_scheduler_run(&ctx);
    EXPECT_EQ(g_resumes_left, 0u);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
    psx_scheduler_top_level_resume_clear();
}

TEST_F(InterruptDeliveryTest, PollLowersTheLockstepSuppressionItRaised) {
    clock_test_device_detach_all();
    psx_ls_suppress_set(0);
    psx_check_interrupts_at(&ctx, kLoopHead);  // fast exit: nothing pending
    EXPECT_EQ(g_ls_suppress_record, 0);
    psx_ls_suppress_set(2);
    psx_check_interrupts_at(&ctx, kLoopHead);  // every return lowers by one
    EXPECT_EQ(g_ls_suppress_record, 1);
    psx_ls_suppress_set(0);
    ctx.cop0[PSX_COP0_SR] = 0x401u;
    psx_irq_set_mask(1u << PSX_IRQ_TIMER0);
    psx_irq_raise(PSX_IRQ_TIMER0, 0);
    psx_check_interrupts_at(&ctx, kLoopHead);  // a delivery, raised and lowered
    EXPECT_EQ(peek(kCount), 1u);
    EXPECT_EQ(g_ls_suppress_record, 0);
}

namespace {
int g_runs = 0;
int g_max_depth = 0;
// A handler that re-enables interrupts and polls while another line is
// pending: the poll at depth 1 nests a delivery, the one at depth 2 is gated.
void nesting_handler(CPUState* c) {
    ++g_psx_cyc_bb_defer;
    c->pc = 0;
    ++g_runs;
    if (psx_exception_nest_depth() > g_max_depth) g_max_depth = psx_exception_nest_depth();
    psx_native_store_word(c, 0x1F801070u, 0);  // acknowledge everything
    psx_irq_raise(PSX_IRQ_TIMER1, 0);
    c->cop0[PSX_COP0_SR] |= 1u;
    psx_check_interrupts_at(c, 0x80010040u);
    uint32_t target = c->cop0[PSX_COP0_EPC];
    psx_rfe(c);
    leave_to(c, target);
    psx_cyc_bb_defer_end();
}
}  // namespace

TEST_F(InterruptDeliveryTest, OneNestedDeliveryThenGateOneBlocks) {
    clock_test_device_detach_all();
    set.rows[set.count - 1].function = nesting_handler;
    g_runs = g_max_depth = 0;
    uint64_t blocked0;
    psx_get_freeze_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &blocked0);
    ctx.cop0[PSX_COP0_SR] = 0x401u;
    psx_irq_set_mask((1u << PSX_IRQ_TIMER0) | (1u << PSX_IRQ_TIMER1));
    psx_irq_raise(PSX_IRQ_TIMER0, 0);
    psx_check_interrupts_at(&ctx, kLoopHead);
    EXPECT_EQ(g_runs, 2);
    EXPECT_EQ(g_max_depth, 2);
    uint64_t blocked1;
    psx_get_freeze_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &blocked1);
    EXPECT_GE(blocked1 - blocked0, 1u);
    EXPECT_EQ(psx_exception_nest_depth(), 0);
    EXPECT_EQ(psx_get_in_exception(), 0);
}

TEST_F(InterruptDeliveryTest, RamVectorLoadsItsRegister) {
    clock_test_device_detach_all();
    poke(0x80000080u, 0x3C1A8000u);  // LUI k0, 0x8000
    poke(0x80000084u, 0x275A0040u);  // ADDIU k0, k0, 0x0040
    // 0x80000040 has no row: with fail-fast off the handler ends at once.
    psx_host_option_set("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0");
    psx_exceptions_reset_for_tests();
    ctx.cop0[PSX_COP0_SR] = 0x401u;
    psx_irq_set_mask(1u << PSX_IRQ_TIMER0);
    psx_irq_raise(PSX_IRQ_TIMER0, 0);
    uint64_t unknown = g_unknown_dispatch_seq;
    psx_check_interrupts_at(&ctx, kLoopHead);
    EXPECT_EQ(g_unknown_dispatch_ring[unknown & 65535].target, 0x80000040u);
    EXPECT_EQ(g_unknown_dispatch_seq, unknown + 1);
    // A handler that ends without RFE restores nothing: k0 still holds the
    // vector, and the exit popped SR (IEc back on).
    EXPECT_EQ(ctx.r[26], 0x80000040u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x401u);
    psx_host_option_set("PSX_FAIL_FAST_UNKNOWN_DISPATCH", nullptr);
}

TEST_F(InterruptDeliveryTest, StateLoadResyncDropsWhatTheLoadedStateDidNotCarry) {
    clock_test_device_detach_all();
    // A check that left by a jump (a state load inside the handler) never
    // lowered the lockstep suppression it raised: the resync must, or the
    // recorder stays muted for the rest of the session.
    psx_ls_suppress_set(2);
    psx_irq_poll_set_defer_switch(1);
    interrupts_resync_after_restore();
    EXPECT_EQ(g_ls_suppress_record, 0);
    EXPECT_FALSE(psx_deferred_switch_is_pending());

    // A record staged by the loader survives the resync.
    PsxResumeTiming rec = {};
    rec.cooldown_until = psx_get_cycle_count() + 500;
    rec.defer_from = 0x80001000u;
    rec.defer_target = 0x80001100u;
    rec.defer_pending = 7;
    interrupts_resume_timing_set(&rec);
    psx_ls_suppress_set(1);
    interrupts_resync_after_restore();
    EXPECT_EQ(g_ls_suppress_record, 0);
    EXPECT_TRUE(psx_deferred_switch_is_pending());
    PsxResumeTiming now = {};
    interrupts_resume_timing_get(&now);
    EXPECT_EQ(now.cooldown_until, rec.cooldown_until);
    EXPECT_EQ(now.defer_from, 0x80001000u);
    EXPECT_EQ(now.defer_target, 0x80001100u);
    EXPECT_EQ(now.defer_pending, 1u);
    interrupts_resync_after_restore();  // no record staged this time
    EXPECT_FALSE(psx_deferred_switch_is_pending());
}

TEST_F(InterruptDeliveryTest, DeliveryLeavesNoStaleBranchDelayBit) {
    // An earlier exception in a delay slot set Cause.BD; the interrupt is
    // taken at a poll, after a transfer, never in a slot.
    clock_test_device_detach_all();
    ctx.cop0[PSX_COP0_SR] = 0x401u;
    ctx.cop0[PSX_COP0_CAUSE] = 0x80000000u | (4u << 2);
    psx_irq_set_mask(1u << PSX_IRQ_TIMER0);
    psx_irq_raise(PSX_IRQ_TIMER0, 0);
    psx_check_interrupts_at(&ctx, kLoopHead);
    EXPECT_EQ(peek(kCount), 1u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE] & 0x8000007Cu, 0u);
}

namespace {
// The hold word as its values say it should read.
uint32_t hold_from_values() {
    const PsxIrqPollState& q = g_psx_irq_poll;
    return (g_psx_guest_time_frozen ? PSX_CLOCK_HOLD_FROZEN : 0u) |
           (g_psx_cyc_local_acc ? PSX_CLOCK_HOLD_LOCAL_ACC : 0u) |
           (g_event_step_conservative ? PSX_CLOCK_HOLD_CONSERVATIVE : 0u) |
           (g_ls_replay_active ? PSX_CLOCK_HOLD_REPLAY : 0u) | (q.in_exception ? PSX_CLOCK_HOLD_EXCEPTION : 0u) |
           (q.quick_off ? PSX_CLOCK_HOLD_QUICK_OFF : 0u) |
           (psx_defer_switch_pending ? PSX_CLOCK_HOLD_DEFER_SWITCH : 0u) |
           (g_ls_suppress_record ? PSX_CLOCK_HOLD_SUPPRESS : 0u) |
           (gpu_vblank_present_pending() ? PSX_CLOCK_HOLD_PRESENT : 0u);
}
int g_hold_steps, g_hold_misses;
void same_hold() {
    ++g_hold_steps;
    if (g_psx_clock_hold != hold_from_values()) ++g_hold_misses;
}
}  // namespace

// The quick interrupt answer tests one word for nine values: every writer
// of a value, reached through its own operation, leaves the word agreeing.
TEST_F(InterruptDeliveryTest, EveryWriterKeepsTheQuickAnswersHoldWord) {
    struct Row {
        const char* name;
        void (*steps)(TestBiosSet& set, CPUState* ctx);
    };
    static const Row kRows[] = {
        {"render-pass freeze",
         [](TestBiosSet&, CPUState*) {
             PsxClockSaveRecord rec = {};
             psx_cycle_freeze_begin(&rec, 0, nullptr);
             same_hold();
             psx_cycle_freeze_end(&rec);
         }},
        {"uncharged span thawed by its limit",
         [](TestBiosSet&, CPUState*) {
             PsxClockSaveRecord rec = {};
             psx_cycle_uncharged_begin(&rec, 100);
             same_hold();
             psx_advance_cycles_slow(PSX_CLOCK_DEADLINE_CAP + 1);
             same_hold();
             psx_cycle_uncharged_end(&rec);
         }},
        {"local accumulator over a freeze, dropped at boot",
         [](TestBiosSet&, CPUState*) {
             static uint32_t acc;
             acc = 0;
             psx_clock_set_local_acc(&acc);
             PsxClockSaveRecord rec = {};
             psx_cycle_freeze_begin(&rec, 0, nullptr);
             same_hold();
             psx_cycle_freeze_end(&rec);
             same_hold();
             psx_cycles_reset_for_boot();
         }},
        {"conservative stepping from the environment",
         [](TestBiosSet&, CPUState*) {
             psx_event_step_conservative_env_init();
             same_hold();
             psx_cycles_reset_for_boot();
         }},
        {"lockstep replay",
         [](TestBiosSet&, CPUState*) {
             ls_reset_for_tests();
             ls_shadow_replay_begin();
             same_hold();
             ls_shadow_replay_end(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
             same_hold();
             ls_suppress_begin();
             same_hold();
             ls_suppress_end();
             same_hold();
             ls_suppress_begin();
             ls_reset_for_tests();
         }},
        {"a delivered handler",
         [](TestBiosSet& set, CPUState* ctx) {
             set.rows[set.count - 1].function = [](CPUState* c) {
                 same_hold();
                 handler(c);
             };
             ctx->cop0[PSX_COP0_SR] = 0x401u;
             psx_irq_set_mask(1u << PSX_IRQ_TIMER0);
             psx_irq_raise(PSX_IRQ_TIMER0, 0);
             psx_check_interrupts_at(ctx, kLoopHead);
         }},
        {"a deferred switch staged by a state load",
         [](TestBiosSet&, CPUState*) {
             PsxResumeTiming rec = {};
             rec.defer_pending = 1;
             interrupts_resume_timing_set(&rec);
             same_hold();
             interrupts_resync_after_restore();
             same_hold();
             interrupts_resume_timing_set(&rec);
             psx_irq_delivery_reset();
         }},
        {"a match's owed present, dropped and flushed",
         [](TestBiosSet&, CPUState*) {
             gpu_vblank_arm_deferred_present();
             same_hold();
             gpu_vblank_clear_deferred_present();
             same_hold();
             gpu_vblank_arm_deferred_present();
             same_hold();
             gpu_vblank_flush_present();
         }},
        {"fast paths off",
         [](TestBiosSet&, CPUState*) {
             psx_host_option_set("PSX_FAST_PATHS", "0");
             psx_poll_skip_configure(1);
             psx_host_option_set("PSX_FAST_PATHS", nullptr);
             same_hold();
             psx_irq_poll_set_quick_off(0);
         }},
    };
    clock_test_device_detach_all();
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        g_hold_steps = g_hold_misses = 0;
        row.steps(set, &ctx);
        same_hold();
        EXPECT_EQ(g_hold_misses, 0);
        EXPECT_GE(g_hold_steps, 2);
    }
}

namespace {
int s_presents;
int s_match_on;
int match_active() { return s_match_on; }
}  // namespace

// During a match the vertical blank's per-frame work is owed to the next
// interrupt check: not run inside the device service, not at the title's
// hold PCs (where a lone vertical blank also waits), dropped by a restore.
TEST_F(InterruptDeliveryTest, AMatchsPresentWaitsForACheckOffTheTitlesHoldPcs) {
    constexpr uint32_t kHold = 0x8006CD54u, kElsewhere = 0x80010040u;
    static const uint32_t kHolds[] = {kHold};
    PsxIrqTitleProfile title = {};
    title.netplay_hold_pcs = kHolds;
    title.netplay_hold_pc_count = 1;
    psx_irq_set_title_profile(&title);
    static const PsxService kMatch = {.active = match_active};
    psx_services_register(PSX_SERVICE_NETPLAY, &kMatch);
    static const GpuVblankOps kOps = {.present = [] { ++s_presents; }};
    gpu_attach_vblank(&kOps);
    s_presents = 0;
    GpuDeferredPresentStats before{}, after{};
    gpu_vblank_deferred_stats(&before);
    psx_irq_set_mask(1u << PSX_IRQ_VBLANK);
    ctx.cop0[PSX_COP0_SR] = 0;  // nothing is delivered: the checks' own decisions show

    s_match_on = 0;
    gpu_vblank_tick();
    EXPECT_EQ(s_presents, 1) << "outside a match the present runs at the vertical blank";

    s_match_on = 1;
    gpu_vblank_tick();
    EXPECT_EQ(s_presents, 1);
    EXPECT_TRUE(gpu_vblank_present_pending());
    EXPECT_EQ(psx_irq_poll_answer(&ctx, kElsewhere), PSX_IRQ_POLL_CALL) << "an owed present needs the call";
    const uint64_t holds = psx_irq_netplay_holds();
    psx_check_interrupts_at(&ctx, kHold);
    EXPECT_EQ(s_presents, 1) << "not at a hold PC";
    EXPECT_EQ(psx_irq_netplay_holds(), holds + 1) << "the lone vertical blank waits there";
    psx_check_interrupts_at(&ctx, kElsewhere);
    EXPECT_EQ(s_presents, 2) << "the next check elsewhere runs it";
    EXPECT_FALSE(gpu_vblank_present_pending());
    psx_check_interrupts_at(&ctx, kElsewhere + 8);
    EXPECT_EQ(s_presents, 2) << "once";

    gpu_vblank_tick();
    interrupts_resync_after_restore();
    psx_check_interrupts_at(&ctx, kElsewhere);
    EXPECT_EQ(s_presents, 2) << "a restored state owes no present";
    gpu_vblank_deferred_stats(&after);
    EXPECT_EQ(after.armed - before.armed, 2u);
    EXPECT_EQ(after.flushed - before.flushed, 1u);
    EXPECT_EQ(after.held_pc - before.held_pc, 1u);
    EXPECT_EQ(after.dropped - before.dropped, 1u);

    gpu_attach_vblank(nullptr);
    psx_services_register(PSX_SERVICE_NETPLAY, nullptr);
    psx_irq_set_title_profile(nullptr);
    psx_irq_set_mask(0);
}
