// A guest interrupt handler that switches threads: deferred to the next
// poll of the interrupted code, or taken at once, through the scheduler.
#include <cstdlib>

#include "clock_test_device.h"
#include "guest_rows.h"
#include "psx_host_options.h"

namespace {

constexpr uint32_t kSwitchPcb = 0x80001000u, kSwitchTcbs = 0x80002000u;
constexpr uint32_t kSwitchTcbA = kSwitchTcbs, kSwitchTcbB = kSwitchTcbs + PSX_TCB_SIZE;
constexpr uint32_t kSwitchLoop = 0xBFC00100u, kSwitchLoopHead = 0xBFC00108u;
constexpr uint32_t kSwitchHandler = 0xBFC00500u, kSwitchThreadB = 0xBFC00200u;
constexpr uint32_t kMarker = 0x80030000u;

// Thread A: counts in r8 for ever, polling at its branch.
void switch_thread_a(CPUState* c) {
    ++g_psx_cyc_bb_defer;
    if (c->pc == kSwitchLoopHead) {
        c->pc = 0;
    } else {
        c->pc = 0;
        c->r[8] = 0;
    }
    for (;;) {
        psx_cpu_charge(10);
        ++c->r[8];
        psx_cyc_batch_flush();
        psx_check_interrupts_at(c, kSwitchLoopHead);
    }
}

// The handler makes thread B current itself (as a scheduler in the guest
// would) and returns.
void switch_handler(CPUState* c) {
    ++g_psx_cyc_bb_defer;
    c->pc = 0;
    psx_cpu_charge(6);
    psx_native_store_word(c, 0x1F801070u, ~(1u << PSX_IRQ_TIMER0));
    psx_native_store_word(c, kSwitchPcb, kSwitchTcbB);
    uint32_t target = c->cop0[PSX_COP0_EPC];
    psx_rfe(c);
    leave_to(c, target);
    psx_cyc_bb_defer_end();
}

// Thread B: records what it saw and shuts the thread table.
void switch_thread_b(CPUState* c) {
    c->pc = 0;
    psx_native_store_word(c, kMarker, 0xB0B0B0B0u);
    psx_native_store_word(c, kMarker + 4, psx_sched_current_tcb(c));
    psx_native_store_word(c, 0x114, 0);
}

class HandlerSwitchTest : public DispatchEnv {
  protected:
    TestBiosSet set;
    void SetUp() override {
        DispatchEnv::SetUp();
        set.add(kSwitchLoop, switch_thread_a);
        set.add(kSwitchLoopHead, [](CPUState* c) {
            c->pc = kSwitchLoopHead;
            switch_thread_a(c);
        });
        set.add(kSwitchHandler, switch_handler);
        set.add(kSwitchThreadB, switch_thread_b);
        set.install();
        poke(0x80000080u, 0x3C1ABFC0u);  // LUI k0, 0xBFC0
        poke(0x80000084u, 0x275A0500u);  // ADDIU k0, k0, 0x0500
        poke(0x108, kSwitchPcb);
        poke(0x110, kSwitchTcbs);
        poke(0x114, 2 * PSX_TCB_SIZE);
        poke(kSwitchPcb, kSwitchTcbA);
        poke(kSwitchTcbA, PSX_TCB_STATUS_IN_USE);
        poke(kSwitchTcbA + 0x88, kSwitchLoop);
        poke(kSwitchTcbA + 0x94, 0x404u);  // saved form of SR 0x401 (IEc, IM2)
        poke(kSwitchTcbB, PSX_TCB_STATUS_IN_USE);
        poke(kSwitchTcbB + 0x88, kSwitchThreadB);
        ClockTestDevice* t = clock_test_device_attach(PSX_CLOCK_SRC_TIMERS);
        t->set_period(5000);
        t->on_event = [](uint64_t) { psx_irq_raise(PSX_IRQ_TIMER0, 0); };
        psx_irq_set_mask(1u << PSX_IRQ_TIMER0);
        psx_devices_recompute_deadline();
    }
    void TearDown() override {
        clock_test_device_detach_all();
        psx_host_option_set("PSX_DEFER_SWITCH", nullptr);
        DispatchEnv::TearDown();
    }
};

}  // namespace

TEST_F(HandlerSwitchTest, DeferredToTheNextPollThenThroughTheScheduler) {
    psx_scheduler_run(&ctx);
    EXPECT_EQ(peek(kMarker), 0xB0B0B0B0u);
    EXPECT_EQ(peek(kMarker + 4), kSwitchTcbB);
    // A was saved at the poll where the switch was applied: it resumes at
    // its loop head with its count.
    EXPECT_EQ(peek(kSwitchTcbA + 0x88), kSwitchLoopHead);
    EXPECT_GT(peek(kSwitchTcbA + 0x8 + 8 * 4), 0u);
    EXPECT_EQ(psx_deferred_switch_is_pending(), 0);
    EXPECT_EQ(psx_get_in_exception(), 0);
}

TEST_F(HandlerSwitchTest, WithoutDeferralTheSwitchIsImmediate) {
    psx_host_option_set("PSX_DEFER_SWITCH", "0");
    interrupts_init();  // the switch is read again after a reset
    psx_irq_set_mask(1u << PSX_IRQ_TIMER0);
    psx_scheduler_run(&ctx);
    EXPECT_EQ(peek(kMarker), 0xB0B0B0B0u);
    EXPECT_EQ(peek(kSwitchTcbA + 0x88), kSwitchLoop);  // nothing saved A: the guest kernel would have
}
