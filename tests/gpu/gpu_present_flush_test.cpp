// A deferred (netplay) present is not flushed while the guest runs its
// interrupt handler: the host's per-frame work waits for the handler to end.
#include "guest_rows.h"
#include "psx_gpu.h"

namespace {

constexpr uint32_t kPoll = 0xBFC00100u, kAfter = 0xBFC00140u, kHandler = 0xBFC00500u;

int g_presents = 0;
int g_in_exception_seen = -1;
int g_presents_in_handler = -1;
void count_present() { ++g_presents; }

// One poll with the timer line pending, then return.
void poll(CPUState* c) {
    ++g_psx_cyc_bb_defer;
    c->pc = 0;
    psx_cpu_charge(2);
    psx_cyc_batch_flush();
    psx_check_interrupts_at(c, kAfter);
    psx_cpu_charge(1);
    leave_to(c, c->r[31]);
    psx_cyc_bb_defer_end();
}

void after(CPUState* c) {
    ++g_psx_cyc_bb_defer;
    c->pc = 0;
    psx_cpu_charge(1);
    leave_to(c, c->r[31]);
    psx_cyc_bb_defer_end();
}

// The handler asks for the flush, acknowledges the timer and returns by RFE.
void handler(CPUState* c) {
    ++g_psx_cyc_bb_defer;
    c->pc = 0;
    psx_cpu_charge(8);
    g_in_exception_seen = psx_get_in_exception();
    gpu_vblank_flush_present();
    g_presents_in_handler = g_presents;
    psx_native_store_word(c, 0x1F801070u, ~(1u << PSX_IRQ_TIMER0));
    uint32_t target = c->cop0[PSX_COP0_EPC];
    psx_rfe(c);
    leave_to(c, target);
    psx_cyc_bb_defer_end();
}

class GpuPresentFlush : public DispatchEnv {
  protected:
    TestBiosSet set;

    void SetUp() override {
        DispatchEnv::SetUp();
        set.add(kPoll, poll);
        set.add(kAfter, after);
        set.add(kHandler, handler);
        set.install();
        // RAM vector: LUI k0, 0xBFC0 / ADDIU k0, k0, 0x0500 / JR k0 / NOP
        poke(0x80000080u, 0x3C1ABFC0u);
        poke(0x80000084u, 0x275A0500u);
        poke(0x80000088u, 0x03400008u);
        poke(0x8000008Cu, 0);
        gpu_init();
        g_presents = 0;
        g_in_exception_seen = g_presents_in_handler = -1;
        gpu_vblank_clear_deferred_present();
        const GpuVblankOps vblank_ops = {.present = count_present};
        gpu_attach_vblank(&vblank_ops);
    }
    void TearDown() override {
        gpu_attach_vblank(nullptr);
        gpu_vblank_clear_deferred_present();
        DispatchEnv::TearDown();
    }
};

}  // namespace

TEST_F(GpuPresentFlush, HeldWhileTheGuestInterruptHandlerRuns) {
    gpu_vblank_arm_deferred_present();
    psx_irq_set_mask(1u << PSX_IRQ_TIMER0);
    psx_irq_raise(PSX_IRQ_TIMER0, 0);
    ctx.cop0[PSX_COP0_SR] = 0x401u;  // IEc and IM2
    ctx.r[29] = 0x801FFF00u;
    ctx.r[31] = 0x80000F00u;
    psx_dispatch_call(&ctx, kPoll, 0x80000F00u);

    ASSERT_EQ(g_in_exception_seen, 1);
    EXPECT_EQ(g_presents_in_handler, 0);
    EXPECT_TRUE(gpu_vblank_present_pending());
    // Outside the handler the same flush runs the owed present once.
    gpu_vblank_flush_present();
    EXPECT_EQ(g_presents, 1);
    EXPECT_FALSE(gpu_vblank_present_pending());
}
