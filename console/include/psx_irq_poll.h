// The interrupt poll's quick answer: the test the interpreter makes inline at
// a taken transfer instead of calling psx_check_interrupts, when that call
// could only answer "nothing to do".
//
// The call's fast returns (nothing pending, or pending lines masked by SR)
// act on nothing but their counters and the cycle batch's commit, as long as
// no device deadline is due (the commit would then service the devices),
// no handler runs, no thread switch waits, no service has a request waiting,
// no netplay or lockstep bookkeeping is on and idle skip would not be asked. The quick answer tests
// exactly these from the values themselves (no writer has to announce a
// change) and counts the answer where the call would, so the polls run every
// 16,384 fast answers on the same check as before: that answer is left to the
// call.
//
// Emulation thread only.
#pragma once

#include <cstdint>

#include "psx_bus_hooks.h"
#include "psx_clock.h"
#include "psx_cpu.h"
#include "psx_idle_skip.h"
#include "psx_irq.h"
#include "psx_irq_delivery.h"
#include "psx_services.h"

// The poll's state the quick answer reads; irq_delivery owns it.
struct PsxIrqPollState {
    uint64_t last_check_cycle;  // cycle and PC of the last check that evaluated
    uint32_t last_check_pc;
    uint32_t fast_maintenance;  // fast answers; every 16,384th runs the polls
    int32_t in_exception;  // a delivered handler runs
    uint64_t quick_none, quick_masked;  // fast answers given here (the diagnostics add them)
    int32_t quick_off;  // tests: every check makes the call
};
extern PsxIrqPollState g_psx_irq_poll;

// The writers of the values the quick answer holds on (psx_clock.h's hold
// word mirrors each).
inline void psx_irq_poll_set_in_exception(int32_t v) {
    g_psx_irq_poll.in_exception = v;
    psx_clock_hold(PSX_CLOCK_HOLD_EXCEPTION, v != 0);
}
inline void psx_irq_poll_set_quick_off(int32_t v) {
    g_psx_irq_poll.quick_off = v;
    psx_clock_hold(PSX_CLOCK_HOLD_QUICK_OFF, v != 0);
}
inline void psx_irq_poll_set_defer_switch(int32_t v) {
    psx_defer_switch_pending = v;
    psx_clock_hold(PSX_CLOCK_HOLD_DEFER_SWITCH, v != 0);
}

// Non-zero when the last evaluating check was at this cycle and PC
// (psx_interrupts_checked_at_current_cycle).
inline bool psx_irq_poll_checked_here(uint32_t pc) {
    return g_psx_irq_poll.last_check_cycle == psx_get_cycle_count() &&
           ((g_psx_irq_poll.last_check_pc ^ pc) & 0x1FFFFFFFu) == 0;
}

// What a check at pc needs (psx_irq_poll_answer).
enum PsxIrqPollAnswer {
    PSX_IRQ_POLL_CALL = 0,  // make the call
    PSX_IRQ_POLL_CHECKED,  // the last evaluating check was here (nothing to do)
    PSX_IRQ_POLL_QUICK,  // answered as the call would; the batch is committed, the clock short of its deadline
};

// The interrupt check at pc without the call when it can: "checked here"
// first (psx_irq_poll_checked_here), else the call's fast return when
// psx_check_interrupts(c) would take one and do nothing else; that answer is
// counted as the call counts it.
__attribute__((always_inline)) inline PsxIrqPollAnswer psx_irq_poll_answer(const CPUState* c, uint32_t pc) {
    PsxIrqPollState& q = g_psx_irq_poll;
    if (g_psx_clock_hold != 0) return psx_irq_poll_checked_here(pc) ? PSX_IRQ_POLL_CHECKED : PSX_IRQ_POLL_CALL;
    // No local accumulator: the clock reads as the committed count and the batch.
    const uint64_t now = psx_cycle_count + g_psx_cyc_batch;
    if (q.last_check_cycle == now && ((q.last_check_pc ^ pc) & 0x1FFFFFFFu) == 0) return PSX_IRQ_POLL_CHECKED;
    if (now >= psx_next_service_cycle || ((q.fast_maintenance + 1) & 16383u) == 0) return PSX_IRQ_POLL_CALL;
    // A registered service (save states in every titled run) changes the
    // call's answer only while it has a request waiting.
    if (psx_services_request_pending() != 0) return PSX_IRQ_POLL_CALL;
    const uint32_t sr = c->cop0[PSX_COP0_SR];
    if ((psx_irq_stat() & psx_irq_mask() & PSX_IRQ_LINES_MASK) != 0) {
        if ((sr & 0x401u) == 0x401u) return PSX_IRQ_POLL_CALL;
        ++q.quick_masked;
    } else {
        if ((sr & c->cop0[PSX_COP0_CAUSE] & 0x300u) != 0) return PSX_IRQ_POLL_CALL;
        if (g_idle_skip_enabled != 0) {
            // The call would take the detector's note and mark the check as
            // made here.
            if (!psx_idle_note_quick(pc, now)) return PSX_IRQ_POLL_CALL;
            q.last_check_pc = pc;
            q.last_check_cycle = now;
        }
        ++q.quick_none;
    }
    ++q.fast_maintenance;
    // The call commits the batch first; short of the deadline that services
    // nothing, and the next charges open a fresh batch, as after the call.
    psx_cycle_count = now;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    return PSX_IRQ_POLL_QUICK;
}
