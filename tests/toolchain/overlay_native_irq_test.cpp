// The interrupt checks compiled overlay code makes through the callback
// table: which of them the switches skip and how each skip is counted, the
// CD-ROM line hidden from a deferred check and set again after it, the
// resume check's answer to a loop back, and the table itself as shards and
// BIOS modules get it.
#include <gtest/gtest.h>

#include <functional>

#include "interp_harness.h"
#include "psx_bios_module.h"
#include "psx_clock.h"
#include "psx_clock_scale.h"
#include "psx_dispatch.h"
#include "psx_interp.h"
#include "psx_irq.h"
#include "psx_irq_delivery.h"
#include "psx_overlay_loader.h"
#include "psx_overlay_native_irq.h"

namespace {

// Drives the two check wrappers, the post-call pump and the loop-back test directly, then reads
// the skip counters and the global interrupt counts to see what each one did. A test builds a
// Fixture for a fresh machine and default switches, sets its config, queries, I_STAT, I_MASK and
// SR, and only then makes the call. Much of what the tests touch is global, such as the cycle
// count, the clock hold and the host queries. Counts that run on across tests are therefore
// compared with a value read just before, and changed globals are put back by hand.
struct Fixture {
    CPUState ctx;
    Fixture() {
        EXPECT_TRUE(kvtest::machine_reset(&ctx));
        overlay_irq_reset();
        // Both queries start as null here, whatever lambda an earlier test installed.
        overlay_irq_set_queries(nullptr, nullptr);
    }
    ~Fixture() { overlay_irq_reset(); }
};

}  // namespace

TEST(OverlayNativeIrq, TheSwitchesSkipChecksAndCountEachSkipWhereItBelongs) {
    struct Row {
        const char* name;
        int suppress, limit;
        OverlayIrqConfig cfg;
        uint32_t unit_depth;
        uint32_t pending;  // I_STAT and I_MASK lines
        int checks;
        // The counts expected after all of the row's checks. Each check lands in exactly one of
        // them: with limit 3, two count as supp and the third, which runs and finds no line
        // waiting, as none.
        uint64_t supp, unit, none, sr, enter;
    };
    OverlayIrqConfig unit_defer;
    unit_defer.unit_defer = true;
    OverlayIrqConfig cd_only;
    cd_only.cdrom_only = true;
    const Row rows[] = {
        {"rate limit 3: the third runs", 1, 3, {}, 0, 0, 3, 2, 0, 1, 0, 0},
        {"limit 0: every check suppressed", 1, 0, {}, 0, 0, 3, 3, 0, 0, 0, 0},
        {"no suppression", 0, 0, {}, 0, 0, 2, 0, 0, 2, 0, 0},
        {"unit deferral inside a handed-over call", 0, 0, unit_defer, 1, 0, 2, 0, 2, 0, 0, 0},
        {"unit deferral outside one", 0, 0, unit_defer, 0, 0, 2, 0, 0, 2, 0, 0},
        {"only the CD-ROM line waits", 0, 0, cd_only, 0, 1u << PSX_IRQ_CDROM, 1, 1, 0, 0, 0, 0},
        {"masked by SR", 0, 0, {}, 0, 1u << PSX_IRQ_TIMER0, 1, 0, 0, 0, 1, 0},
    };
    for (const Row& r : rows) {
        Fixture f;
        overlay_irq_configure(r.cfg);
        overlay_loader_set_irq_suppress(r.suppress, r.limit);
        overlay_irq_set_unit_depth(r.unit_depth);
        // I_STAT and I_MASK get the same bits, so a waiting line is never masked there and SR is
        // the one gate left.
        psx_irq_set_stat(r.pending);
        psx_irq_set_mask(r.pending);
        // With SR at 0 no interrupt can be taken, which is why enter is 0 in every row.
        f.ctx.cop0[PSX_COP0_SR] = 0;
        for (int k = 0; k < r.checks; ++k) overlay_ci_at_wrapper(&f.ctx, 0x80100000u);
        const OverlayIrqCounters n = overlay_irq_counters();
        EXPECT_EQ(n.skip_supp, r.supp) << r.name;
        EXPECT_EQ(n.suppressed, r.supp) << r.name;
        EXPECT_EQ(n.skip_unit, r.unit) << r.name;
        EXPECT_EQ(n.skip_none, r.none) << r.name;
        EXPECT_EQ(n.skip_sr, r.sr) << r.name;
        EXPECT_EQ(n.enter, r.enter) << r.name;
        int on = 0, limit = 0;
        uint64_t was = 0;
        // The loader's own getter must report the same number of skips as the counters do.
        overlay_loader_get_irq_suppress(&on, &limit, &was);
        EXPECT_EQ(was, r.supp) << r.name;
    }
}

TEST(OverlayNativeIrq, ABudgetAllowsOneCheckPerItsCyclesAndAShadowDiffSuppressesAll) {
    Fixture f;
    OverlayIrqConfig c;
    c.budget_cycles = 100;
    overlay_irq_configure(c);
    // The first check runs and starts the budget. The second comes at the same cycle count, so it
    // is held back, and after 100 more cycles a check runs again.
    overlay_ci_wrapper(&f.ctx);
    overlay_ci_wrapper(&f.ctx);
    EXPECT_EQ(overlay_irq_counters().suppressed, 1u);
    EXPECT_EQ(overlay_irq_counters().skip_none, 1u);
    psx_advance_cycles(100);
    overlay_ci_wrapper(&f.ctx);
    EXPECT_EQ(overlay_irq_counters().skip_none, 2u);

    // The default config takes the budget away, so the query answering 1 is what holds back the
    // next check.
    overlay_irq_configure({});
    overlay_irq_set_queries([] { return 1; }, nullptr);
    overlay_ci_wrapper(&f.ctx);
    EXPECT_EQ(overlay_irq_counters().skip_supp, 1u);
}

TEST(OverlayNativeIrq, ADeferredCheckDoesNotSeeTheCdromLineAndSetsItAgain) {
    for (const bool defer : {true, false}) {
        Fixture f;
        OverlayIrqConfig c;
        c.defer_cdrom = defer;
        overlay_irq_configure(c);
        const uint32_t cd = 1u << PSX_IRQ_CDROM;
        psx_irq_set_stat(cd);
        psx_irq_set_mask(cd);
        // 0x401 is the interrupt enable bit plus mask bit 10, the line all I_STAT sources share,
        // so the CD-ROM interrupt could be taken at once.
        f.ctx.cop0[PSX_COP0_SR] = 0x401u;
        const uint64_t delivered = g_irq_deliver_count;
        const uint64_t checks = psx_hr_interrupt_at_calls;
        overlay_ci_at_wrapper(&f.ctx, 0x80100000u);
        // The check is entered with deferral on or off, so this counter does not tell the two
        // cases apart. The delivery count and I_STAT below do.
        EXPECT_EQ(overlay_irq_counters().enter, 1u) << defer;
        EXPECT_EQ(psx_hr_interrupt_at_calls, checks + 1) << defer;
        if (defer) {
            // Nothing was left to deliver, and the line waits as before.
            EXPECT_EQ(g_irq_deliver_count, delivered);
            EXPECT_EQ(psx_irq_stat() & cd, cd);
        }
    }
}

TEST(OverlayNativeIrq, TheTableHoldsEveryHostEntryButItsTwoEmptySlots) {
    void* const* t = overlay_loader_callback_table();
    ASSERT_EQ(static_cast<const void*>(t), overlay_loader_callbacks());
    for (int k = 0; k < kOverlayCallbackSlots; ++k) {
        if (k == 7 || k == 63) {
            EXPECT_EQ(t[k], nullptr) << k;
        } else {
            EXPECT_NE(t[k], nullptr) << k;
        }
    }
    // Slot 43 holds the address of a second table, whose five entries must be filled as well.
    void* const* pgxp = static_cast<void* const*>(t[43]);
    for (int k = 0; k < 5; ++k) EXPECT_NE(pgxp[k], nullptr) << k;
    EXPECT_EQ(t[1], reinterpret_cast<void*>(&overlay_ci_wrapper));
    EXPECT_EQ(t[2], reinterpret_cast<void*>(&overlay_ci_at_wrapper));

    // Slot 3 charges as the interpreter's scale says, its fraction carried.
    Fixture f;
    psx_guest_cycle_scale_set(2);
    // The carried fraction is global and must start at 0 for the numbers below. At scale 2 the
    // first charge of 3 gives 1 cycle and carries 1, and the second makes 4 halves, so 2 cycles.
    g_psx_gcs_frac = 0;
    const auto charge = reinterpret_cast<void (*)(uint32_t)>(t[3]);
    const uint64_t c0 = psx_cycle_count;
    charge(3);
    const uint64_t c1 = psx_cycle_count;
    charge(3);
    EXPECT_EQ(c1 - c0, 1u);
    EXPECT_EQ(psx_cycle_count - c1, 2u);
    // The scale is global too, so it goes back to 1 for later tests.
    psx_guest_cycle_scale_set(1);
}

TEST(OverlayNativeIrq, ThePumpAfterANativeCallChecksOnlyWhenOnAndWithinItsBudget) {
    Fixture f;
    f.ctx.pc = 0x80100040u;
    const uint64_t at = psx_hr_interrupt_at_calls;
    overlay_post_dispatch_irq_pump(&f.ctx);
    EXPECT_EQ(psx_hr_interrupt_at_calls, at) << "off by default";
    OverlayIrqConfig c;
    c.post_pump = true;
    c.budget_cycles = 50;
    overlay_irq_configure(c);
    overlay_post_dispatch_irq_pump(&f.ctx);
    EXPECT_EQ(psx_hr_interrupt_at_calls, at + 1) << "checked where the call left off";
    overlay_post_dispatch_irq_pump(&f.ctx);
    EXPECT_EQ(psx_hr_interrupt_at_calls, at + 1) << "within the budget";
    EXPECT_EQ(overlay_irq_counters().suppressed, 1u);
    psx_advance_cycles(50);
    overlay_post_dispatch_irq_pump(&f.ctx);
    EXPECT_EQ(psx_hr_interrupt_at_calls, at + 2);
    overlay_irq_set_queries([] { return 1; }, nullptr);
    // The budget is used up again first, so only the query can be what stops this last check.
    psx_advance_cycles(50);
    overlay_post_dispatch_irq_pump(&f.ctx);
    EXPECT_EQ(psx_hr_interrupt_at_calls, at + 2) << "never under a shadow diff";
}

// The resume check's answer to code at a transfer back: it may jump there
// itself only while the interpreter's boundary would have nothing to do, and
// within its native slice.
TEST(OverlayNativeIrq, ALoopBackGoesOnNativelyOnlyWhileTheBoundaryWouldDoNothing) {
    constexpr uint32_t kHead = 0x80100040u;
    struct Row {
        const char* name;
        std::function<void(CPUState&)> set;
    };
    // Static because the queries are plain function pointers, and a lambda that captures cannot
    // become one.
    static int diff = 0, poll = 0;
    const Row rows[] = {
        {"nothing waits", [](CPUState&) {}},
        {"the check sent the guest elsewhere", [](CPUState& c) { c.pc = 0x80000080u; }},
        {"a device deadline is due", [](CPUState&) { psx_next_service_cycle = psx_cycle_count; }},
        {"a clock hold", [](CPUState&) { g_psx_clock_hold = PSX_CLOCK_HOLD_EXCEPTION; }},
        {"a soft interrupt",
         [](CPUState& c) {
             // Enable bit plus mask bit 8, matched by pending bit 8 in CAUSE: a software
             // interrupt, which needs nothing in I_STAT.
             c.cop0[PSX_COP0_SR] = 0x101u;
             c.cop0[PSX_COP0_CAUSE] = 0x100u;
         }},
        {"a line the boundary delivers",
         [](CPUState& c) {
             c.cop0[PSX_COP0_SR] = 0x401u;
             psx_irq_set_stat(1u << PSX_IRQ_TIMER0);
             psx_irq_set_mask(1u << PSX_IRQ_TIMER0);
         }},
        {"a bail", [](CPUState&) { g_psx_call_bail = 1; }},
        {"the slice is spent", [](CPUState&) { g_dirty_ram_insns_run += kNativeSliceInsns; }},
        {"a shadow diff runs", [](CPUState&) { diff = 1; }},
        {"a poll loop the poll skip takes", [](CPUState&) { poll = 1; }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Fixture f;
        diff = poll = 0;
        overlay_irq_set_queries([] { return diff; }, nullptr, [](uint32_t pc) { return poll && pc == kHead ? 1 : 0; });
        // The next deadline is moved well past the current cycle batch, so that a device is due
        // only in the row that asks for it.
        psx_next_service_cycle = psx_cycle_count + g_psx_cyc_batch + 1000;
        f.ctx.cop0[PSX_COP0_SR] = 0;
        f.ctx.pc = kHead;
        const uint64_t slice = overlay_irq_slice_begin();
        const uint32_t masked = psx_irq_mask();
        // The row's change comes last, after the pc, SR, deadline and slice are set, or the setup
        // would overwrite it.
        r.set(f.ctx);
        const bool go = overlay_native_may_go_on(&f.ctx, kHead) != 0;
        overlay_irq_slice_end(slice);
        // The hold, the bail and the interrupt registers are global, so they are put back before
        // the expectations and no row leaks into the next.
        g_psx_clock_hold = 0;
        g_psx_call_bail = 0;
        psx_irq_set_stat(0);
        psx_irq_set_mask(masked);
        // Only the first row, where nothing waits, may go on. Each other row differs from it by
        // one reason to stop.
        EXPECT_EQ(go, &r == &rows[0]);
        EXPECT_EQ(overlay_irq_counters().go_on, go ? 1u : 0u);
        EXPECT_EQ(overlay_irq_counters().stop, go ? 0u : 1u);
    }
}
