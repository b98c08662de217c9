// Delivery of interrupts into polling guest code. A delivery runs the guest's
// exception vector as a nested dispatch under a host escape point; the
// handler's RFE (or its reaching the sentinel EPC) jumps back there and the
// code that polled simply continues.
//
// Frames a long jump crosses (deliver, the dispatcher, translated code) hold
// only plain values.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "psx_bios.h"
#include "psx_mod_hooks.h"
#include "psx_bus_hooks.h"
#include "psx_clock.h"
#include "psx_debug.h"
#include "psx_debug_traces.h"
#include "psx_dispatch.h"
#include "psx_event_ring.h"
#include "psx_dma.h"
#include "psx_escape.h"
#include "psx_exceptions.h"
#include "psx_host_options.h"
#include "psx_host_platform.h"
#include "psx_io.h"
#include "psx_irq.h"
#include "psx_irq_delivery.h"
#include "psx_irq_events.h"
#include "psx_irq_poll.h"
#include "psx_func_override.h"
#include "psx_gpu.h"
#include "psx_idle_skip.h"
#include "psx_memory.h"
#include "psx_overlay_native.h"
#include "psx_precise.h"
#include "psx_services.h"
#include "psx_scheduler.h"

// Decides at a guest poll whether an interrupt can be taken now, and if so runs the guest's
// handler nested on the host stack. psx_check_interrupts calls check_interrupts_body, which
// returns early when nothing can be delivered and otherwise services events, asks closed_gate and
// calls deliver. deliver builds the exception entry, runs run_handler under exception_jmpbuf, then
// judges from the PC and current thread whether to restore registers, resume through the scheduler
// or switch threads. The RFE functions provide the jump out of the handler. State shared by these
// steps sits in s_dl, g_psx_irq_poll and the globals below.
psx_jmp_buf exception_jmpbuf;
uint64_t psx_hr_interrupt_at_calls = 0;
uint64_t g_irq_deliver_count = 0;
// How the running delivery ends: 0 at entry with a real EPC, 3 at entry with the sentinel EPC, 1
// once an RFE has run. psx_rfe_mark_escape leaves a 3 alone; psx_rfe_escape_check turns it into 1
// when the handler returns to some other address.
uint32_t g_exc_escape_reason = 0;
uint32_t g_rfe_escape_pending = 0;
uint32_t g_exception_real_epc = 0;
int32_t g_pending_exception_longjmp = 0;
void* g_exception_owner_fiber = nullptr;
uint64_t g_exc_setjmp_epoch = 0;
int32_t dispatch_count = 0;
// The size must stay a power of two, because slots are picked with seq & 4095. Record 4097 lands
// in slot 1 and overwrites the record made 4096 deliveries earlier.
PsxIrqCtxRecord g_irqctx_ring[4096];
uint64_t g_irqctx_seq = 0;
int32_t psx_defer_switch_pending = 0;
PsxIrqPollState g_psx_irq_poll = {~0ull, 0, 0, 0, 0, 0, 0};

namespace {

// Delivery state. What the inline quick answer reads (the handler flag, the
// last evaluating check, the fast-answer count, the netplay flush) lives in
// g_psx_irq_poll; the rest is here.
struct DeliveryRun {  // psx_irq_delivery_reset returns it to this
    // Number of deliver calls now on the host stack. closed_gate refuses once it exceeds 1, so a
    // handler can be interrupted by one further delivery but not by a third.
    int32_t nest_depth = 0;
    // Absolute guest cycle before which no delivery is made; 0 means no cooldown is running.
    uint64_t cooldown_until = 0;
    uint32_t compiled_resume_pc = 0;
    uint64_t total_checks = 0;
    // Handler thread switches.
    uint32_t defer_switch_from = 0, defer_switch_target = 0;
    int32_t changethread_in_handler_switch = 0;
    uint32_t snapshot_host_call_depth = 0;
    int32_t resume_timing_from_state = 0;
    // Environment, read once.
    int32_t same_thread_mode = -2;  // -1 automatic
    int32_t clear_resume_latch = -1;
    int32_t defer_switch_env = -1;
};
struct DeliveryCounters {  // diagnostics, kept for the whole run
    uint32_t prev_eval_istat = 0;
    int32_t prev_gate = -1;
    uint64_t path_entry = 0, path_fast_sr = 0, path_fast_none = 0, path_eval = 0;
    uint64_t blocked_nested = 0, vblank_deliveries = 0, cdrom_deliveries = 0;
    // Slots 0 to 10 stand for the interrupt lines; slot 11 takes deliveries that began with no
    // line pending, which software interrupt bits can cause.
    uint64_t line_deliveries[12] = {}, line_cycles[12] = {};
    uint64_t exits = 0, exc_cycles = 0;
};
struct DeliveryState {
    DeliveryRun run;
    DeliveryCounters count;
    // Interpreter link (psx_irq_set_interp_link): unlinked fields point at zeros.
    uint32_t zero_u32a = 0, zero_u32b = 0;
    int32_t zero_i32a = 0, zero_i32b = 0;
    PsxIrqInterpLink link = {&zero_u32a, &zero_u32b, &zero_i32a, &zero_i32b, nullptr};
    // Title profile (copied; the PC list stays the caller's).
    PsxIrqTitleProfile title = {};
    bool have_title = false;
    // A match's check that wanted a delivery flushes the owed present again
    // once the delivery is over.
    bool flush_after_check = false;
    uint64_t netplay_holds = 0;
};
DeliveryState s_dl;

// Drops the top three address bits, so the cached, uncached and user mirrors of one location
// compare equal: 0x80010000, 0xA0010000 and 0x00010000 all match.
inline bool same29(uint32_t a, uint32_t b) { return ((a ^ b) & 0x1FFFFFFFu) == 0; }

int same_thread_mode() {
    if (s_dl.run.same_thread_mode == -2) {
        const char* e = psx_host_option("PSX_SAME_THREAD_RESTORE");
        int v = -1;
        if (e && *e) {
            char* end = nullptr;
            long n = std::strtol(e, &end, 10);
            // The whole string must be a number from 0 to 3. Values such as "2x" or "7" leave -1,
            // which is stored too, so the option is read just once.
            if (end && *end == 0 && n >= 0 && n <= 3) v = (int)n;
        }
        s_dl.run.same_thread_mode = v;
    }
    if (s_dl.run.same_thread_mode >= 0) return s_dl.run.same_thread_mode;
    // Frames that are replayed (a self-check window, a match) restore on the
    // same thread whenever they can, so the replay meets the same returns.
    return psx_services_lockstep() ? 3 : 1;
}

bool clear_resume_latch() {
    if (s_dl.run.clear_resume_latch < 0) {
        const char* e = psx_host_option("PSX_EXC_CLEAR_RESUME_LATCH");
        // Unset or empty means on. Text that atoi reads as 0, which includes words, turns it off.
        s_dl.run.clear_resume_latch = (e && *e) ? (std::atoi(e) != 0) : 1;
    }
    return s_dl.run.clear_resume_latch != 0;
}

bool defer_switch_on() {
    if (s_dl.run.defer_switch_env < 0) {
        const char* e = psx_host_option("PSX_DEFER_SWITCH");
        s_dl.run.defer_switch_env = (e && e[0] == '0') ? 0 : 1;
    }
    return s_dl.run.defer_switch_env != 0;
}

inline uint32_t pending_lines() { return psx_irq_stat() & psx_irq_mask() & PSX_IRQ_LINES_MASK; }

// Software interrupt requests: bits 8 and 9 of Cause, kept only where SR enables the same bit. The
// result is already masked, so callers need only test it for nonzero, plus the global enable.
inline uint32_t soft_bits(CPUState* c) { return c->cop0[PSX_COP0_SR] & c->cop0[PSX_COP0_CAUSE] & 0x300u; }

inline uint32_t resume_pc() {
    // The interpreter's latch wins over the address given by compiled code. When both are 0 the
    // poll has no known guest address, and deliver must fall back to another EPC.
    uint32_t s = *s_dl.link.safe_resume_pc;
    return s ? s : s_dl.run.compiled_resume_pc;
}

void run_polls(CPUState* c, uint32_t pc) { psx_services_safe_point(c, pc); }

bool epc_acceptable(uint32_t pc) {
    if (pc == 0 || (pc & 3u)) return false;
    // RAM is accepted through any mirror: 0x80012344 becomes 0x12344 and passes if RAM is larger
    // than that. ROM addresses must also be dispatchable, since execution has to be able to
    // continue there.
    uint32_t p = pc & 0x1FFFFFFFu;
    if (p < g_psx_ram_size) return true;
    return p >= 0x1FC00000u && p <= 0x1FC7FFFFu && psx_is_dispatchable(pc);
}

uint32_t tcb_now(CPUState* c) {
    // The word at 0x108 points to a block whose first word is the current thread's control block.
    // A zero pointer gives 0, which callers treat as no known thread.
    uint32_t pcb = c->read_word(0x108);
    return pcb ? c->read_word(pcb) : 0;
}

// Completes a thread switch that psx_irq_handler_thread_switch put off because host frames were
// still live. It runs from a full check outside a handler, where the interrupted thread has
// reached a block it can later be resumed at.
void apply_deferred_switch(CPUState* c) {
    if (!psx_defer_switch_pending) return;
    uint32_t from = s_dl.run.defer_switch_from, target = s_dl.run.defer_switch_target;
    // The request is dropped, not delayed, when the guest has moved to another thread in the
    // meantime. Saving the present registers into the old thread's block would then corrupt that
    // thread.
    if (from == 0 || target == 0 || psx_sched_current_tcb(c) != from) {
        psx_irq_poll_set_defer_switch(0);
        s_dl.run.defer_switch_from = s_dl.run.defer_switch_target = 0;
        return;
    }
    uint32_t pc = g_psx_irq_poll.last_check_pc;
    if (pc == 0 || (pc & 3u) || !psx_is_dispatchable(pc) || *s_dl.link.resume_site_kind != 0) return;  // stays pending
    psx_irq_poll_set_defer_switch(0);
    s_dl.run.defer_switch_from = s_dl.run.defer_switch_target = 0;
    // The flush is given the register array, so it has to come before the context is saved;
    // whatever it writes there then belongs to the outgoing thread.
    if (s_dl.link.ld_delay_flush) s_dl.link.ld_delay_flush(c->r);
    psx_sched_save_context(c, from, pc);
    psx_sched_set_current_tcb(c, target);
    s_dl.run.compiled_resume_pc = 0;
    *s_dl.link.dirty_interp_active = 0;
    g_sched_escape = {PSX_SCHED_THREAD_SWITCH, target, 0};
    psx_scheduler_escape();
}

void deliver(CPUState* c);

// One gate evaluation; returns the closed gate's number or 0.
int closed_gate(CPUState* c, uint32_t pending, uint32_t soft) {
    uint32_t sr = c->cop0[PSX_COP0_SR];
    if (g_psx_irq_poll.in_exception) {
        // A nested delivery needs a handler that turned interrupts back on, no return already
        // under way and a free nesting level. Reason 3 also blocks it, so a handler entered with
        // the sentinel EPC is not interrupted.
        if (s_dl.run.nest_depth > 1 || g_rfe_escape_pending || g_exc_escape_reason || !(sr & 1u)) {
            ++s_dl.count.blocked_nested;
            return 1;
        }
    }
    if (s_dl.run.cooldown_until != 0) {
        // An expired cooldown is set to 0 here, so later evaluations skip the clock read.
        if (psx_get_cycle_count() < s_dl.run.cooldown_until) return 2;
        s_dl.run.cooldown_until = 0;
    }
    if (!g_psx_irq_poll.in_exception && !(sr & 1u)) return 3;
    // Hardware lines also need bit 10 of SR; the software bits were masked against SR by
    // soft_bits. With pending 1 and SR 0x401 the gate opens, with SR 0x001 it stays closed.
    if (!((pending != 0 && (sr & 0x400u)) || soft != 0)) return 4;
    return 0;
}

}  // namespace

void psx_irq_set_interp_link(const PsxIrqInterpLink* link) {
    // Starting from the zero words means a field left null by the caller still points somewhere,
    // so the rest of the code can dereference the four pointers without a test. ld_delay_flush has
    // no such stand-by and is tested before each call.
    s_dl.link = {&s_dl.zero_u32a, &s_dl.zero_u32b, &s_dl.zero_i32a, &s_dl.zero_i32b, nullptr};
    if (!link) return;
    if (link->safe_resume_pc) s_dl.link.safe_resume_pc = link->safe_resume_pc;
    if (link->resume_site_kind) s_dl.link.resume_site_kind = link->resume_site_kind;
    if (link->dirty_interp_active) s_dl.link.dirty_interp_active = link->dirty_interp_active;
    if (link->exec_phase) s_dl.link.exec_phase = link->exec_phase;
    s_dl.link.ld_delay_flush = link->ld_delay_flush;
}

void psx_irq_set_title_profile(const PsxIrqTitleProfile* profile) {
    s_dl.have_title = profile != nullptr;
    s_dl.title = profile ? *profile : PsxIrqTitleProfile{};
}

const PsxIrqTitleProfile* psx_irq_title_profile() { return s_dl.have_title ? &s_dl.title : nullptr; }

bool psx_irq_netplay_hold_pc(uint32_t pc) {
    if (!s_dl.have_title) return false;
    for (uint32_t i = 0; i < s_dl.title.netplay_hold_pc_count; ++i)
        if (same29(pc, s_dl.title.netplay_hold_pcs[i])) return true;
    return false;
}

uint64_t psx_irq_netplay_holds() { return s_dl.netplay_holds; }

// Lends the check a resume address and puts the earlier one back, since a handler run inside it
// makes checks of its own. Paths that leave through the scheduler do not come back to the last
// line, so they zero the address first.
void psx_check_interrupts_at(CPUState* c, uint32_t pc) {
    ++psx_hr_interrupt_at_calls;
    uint32_t saved = s_dl.run.compiled_resume_pc;
    s_dl.run.compiled_resume_pc = pc;
    psx_check_interrupts(c);
    s_dl.run.compiled_resume_pc = saved;
}

int psx_interrupts_checked_at_current_cycle(uint32_t pc) { return psx_irq_poll_checked_here(pc); }

void psx_check_interrupts_dispatch_entry(CPUState* c, uint32_t pc) {
    if (psx_interrupts_checked_at_current_cycle(pc)) return;
    psx_check_interrupts_at(c, pc);
}

// Forecasts, without changing any state, whether a check would act on a pending hardware line. It
// repeats the tests of closed_gate but leaves an expired cooldown in place; a change to the gates
// has to be made in both.
int psx_interrupt_delivery_needed(CPUState* c) {
    if (g_psx_guest_time_frozen) return 0;
    if (psx_defer_switch_pending) return 1;
    if (pending_lines() == 0) return 0;
    const uint32_t sr = c->cop0[PSX_COP0_SR];
    // Both the global enable (bit 0) and the hardware line enable (bit 10) must be set: 0x400 or
    // 0x001 alone gives 0.
    if ((sr & 0x401u) != 0x401u) return 0;
    if (s_dl.run.cooldown_until != 0 && psx_get_cycle_count() < s_dl.run.cooldown_until) return 0;
    if (g_psx_irq_poll.in_exception && (s_dl.run.nest_depth > 1 || g_rfe_escape_pending || g_exc_escape_reason))
        return 0;
    return 1;
}

namespace {
void check_interrupts_body(CPUState* c);
}

void psx_check_interrupts(CPUState* c) {
    if (g_psx_guest_time_frozen) return;
    // Kept across the checks a delivered handler makes inside this one.
    const bool outer = s_dl.flush_after_check;
    s_dl.flush_after_check = false;
    check_interrupts_body(c);
    const bool flush = s_dl.flush_after_check;
    s_dl.flush_after_check = outer;
    // Every return after the commit lowers the lockstep recorder's
    // suppression (raised on the full and evaluation paths); a check that
    // leaves by a jump does not come back here.
    if (g_ls_suppress_record > 0) psx_ls_suppress_set(g_ls_suppress_record - 1);
    if (flush && !psx_defer_switch_pending) gpu_vblank_flush_present();
}

namespace {

void check_interrupts_body(CPUState* c) {
    if (g_psx_guest_time_frozen) return;
    psx_cyc_batch_flush();
    uint32_t sr = c->cop0[PSX_COP0_SR];
    bool full = false;

    const bool match = psx_services_slot_active(PSX_SERVICE_NETPLAY);
    if (match) {
        // The owed per-frame work runs here, on an instruction boundary.
        if (const uint32_t rp = resume_pc()) g_psx_irq_poll.last_check_pc = rp;
        if (!g_psx_irq_poll.in_exception && !psx_defer_switch_pending) {
            gpu_vblank_flush_present();
            if (psx_interrupt_delivery_needed(c)) s_dl.flush_after_check = true;
        }
        sr = c->cop0[PSX_COP0_SR];
    }
    if (g_psx_irq_poll.in_exception) {
        ++s_dl.count.path_entry;
        // Inside a handler with interrupts off nothing can be delivered, so the check ends at
        // once. With them on it takes the full path, which services scheduled events.
        if (!(sr & 1u)) return;
        full = true;
    } else {
        uint32_t pending = pending_lines();
        // The title's frame work at these blocks must not be cut by a lone
        // vertical blank during a match.
        if (match && pending == 1u && psx_irq_netplay_hold_pc(g_psx_irq_poll.last_check_pc)) {
            ++s_dl.netplay_holds;
            return;
        }
        bool save_pending = psx_services_request_pending() != 0;
        if (save_pending) psx_services_safe_point_pending(c, resume_pc());
        ++s_dl.count.path_entry;
        if (!psx_defer_switch_pending && pending != 0 && ((sr & 1u) == 0 || (sr & 0x400u) == 0)) {
            ++s_dl.count.path_fast_sr;
            // Fast answers skip the host work, so one in 16384 does it anyway: the masked counter
            // is 0 at 16384, 32768 and so on. Guest code spinning with interrupts off would
            // otherwise starve the host side. A waiting request does not wait for the count.
            if ((++g_psx_irq_poll.fast_maintenance & 16383u) == 0 || save_pending) {
                run_polls(c, s_dl.run.compiled_resume_pc);
                psx_services_host_poll();
            }
            return;
        }
        if (pending == 0 && soft_bits(c) == 0 && !psx_defer_switch_pending) {
            if (g_idle_skip_enabled != 0 && psx_idle_skip_is_enabled()) {
                // A skip moves the clock to the next event: what it raised
                // is evaluated (and delivered) by this same check.
                g_psx_irq_poll.last_check_pc = resume_pc();
                g_psx_irq_poll.last_check_cycle = psx_get_cycle_count();
                psx_idle_note_check(c, g_psx_irq_poll.last_check_pc);
                pending = pending_lines();
            }
            // Everything is tested again because the idle skip can move time forward and raise a
            // line. If it did, the check falls through to the evaluation below.
            if (pending == 0 && soft_bits(c) == 0 && !psx_defer_switch_pending) {
                ++s_dl.count.path_fast_none;
                if ((++g_psx_irq_poll.fast_maintenance & 16383u) == 0 || save_pending) {
                    run_polls(c, s_dl.run.compiled_resume_pc);
                    psx_services_host_poll();
                }
                return;
            }
        }
        // A pending count of 0 here means a software bit is set or a deferred switch waits, since
        // the quiet case has returned above. A pending hardware line on its own takes the shorter
        // evaluation path.
        full = psx_defer_switch_pending || pending == 0;
    }

    psx_ls_suppress_set(g_ls_suppress_record + 1);  // host-side bookkeeping below is not guest traffic
    if (full) {
        g_psx_irq_poll.last_check_pc = resume_pc();
        g_psx_irq_poll.last_check_cycle = psx_get_cycle_count();
        if ((++s_dl.run.total_checks & 16383u) == 0) psx_services_host_poll();
        // The lines are read again after this call, so an interrupt raised by a scheduled event is
        // delivered by this same check and not by the next one.
        interrupts_service_scheduled_events();
        if (pending_lines() == 0 && g_idle_skip_enabled != 0 && psx_idle_skip_is_enabled())
            psx_idle_note_check(c, g_psx_irq_poll.last_check_pc);
        if (!g_psx_irq_poll.in_exception) {
            run_polls(c, g_psx_irq_poll.last_check_pc);
            // This may leave through the scheduler, so what follows cannot be relied on to run
            // when a switch is applied. It is kept outside handlers, whose nested host frames must
            // unwind first.
            if (psx_hle_scheduler_enabled()) apply_deferred_switch(c);
            ++dispatch_count;
        }
    } else {
        ++s_dl.count.path_eval;
        g_psx_irq_poll.last_check_pc = resume_pc();
        g_psx_irq_poll.last_check_cycle = psx_get_cycle_count();
        if ((++s_dl.run.total_checks & 16383u) == 0 || psx_services_request_pending()) {
            run_polls(c, g_psx_irq_poll.last_check_pc);
            psx_services_host_poll();
        }
    }

    // Events are recorded only when the status differs from the last evaluated one, which keeps a
    // tight polling loop from filling the ring with equal entries.
    if (psx_irq_stat() != s_dl.count.prev_eval_istat) {
        s_dl.count.prev_eval_istat = psx_irq_stat();
        event_ring_record_aux(4, 0, (int32_t)psx_irq_stat());
    }
    uint32_t pending = pending_lines();
    uint32_t soft = soft_bits(c);
    if (pending == 0 && soft == 0) return;
    int gate = closed_gate(c, pending, soft);
    if (gate != s_dl.count.prev_gate && gate != 0) event_ring_record(2, (uint32_t)gate);
    s_dl.count.prev_gate = gate;
    if (gate != 0) return;
    deliver(c);
}

}  // namespace

namespace {

// The nested run under the delivery's escape point. Kept in a frame of its
// own so nothing of the delivery's bookkeeping lives across the jump back.
__attribute__((noinline)) void run_handler(CPUState* c, uint32_t vector, PsxIrqCtxRecord* rec, uint32_t hcd0) {
    // Changed between psx_setjmp and a later jump back, so it must be volatile; C leaves an
    // ordinary local undefined in that case. epoch is never changed after it is set and needs no
    // such care.
    volatile uint32_t run_vector = vector;
    const uint64_t epoch = g_exc_setjmp_epoch;
    for (;;) {
        // Status 0 is the direct call, which dispatches until the handler returns normally. Status
        // 1 is a jump out after an RFE and ends the run. Status 2 follows a state restore inside a
        // handler: the loop arms the escape point again and continues at the restored PC.
        int status = psx_setjmp(exception_jmpbuf);
        if (status == 0) {
            psx_dispatch(c, run_vector);
            return;
        }
        // Compiled code that began inside this run lost its host frames.
        if (g_overlay_native.escape_epoch) g_overlay_native.escape_epoch(epoch);
        // The jump skipped the matching end calls of host calls made inside the handler, so their
        // count is set back to its value at entry.
        s_dl.run.snapshot_host_call_depth = hcd0;
        if (status == 2) {
            ++rec->restore_escapes;
            g_psx_dispatch_depth = 0;
            run_vector = c->pc;
            continue;
        }
        if (status == 1) { g_psx_dispatch_depth = 0; }
        return;
    }
}

// Opens the delivery's record in the ring with what is known at entry; the
// delivery fills the rest as it goes.
PsxIrqCtxRecord* open_ring_record(const CPUState* c, uint32_t pending0) {
    uint64_t seq = g_irqctx_seq++;
    PsxIrqCtxRecord* rec = &g_irqctx_ring[seq & 4095u];
    // Slots are reused, so fields of an old delivery would show through if this one leaves by a
    // jump before filling them.
    std::memset(rec, 0, sizeof *rec);
    rec->seq = seq;
    rec->cycle_entry = psx_get_cycle_count();
    rec->frame = (uint32_t)s_frame_count;
    rec->i_stat = psx_irq_stat();
    rec->i_mask = psx_irq_mask();
    rec->sr = c->cop0[PSX_COP0_SR];
    rec->vblank = pending0 & 1u;
    uint32_t title_word = 0;
    if (s_dl.have_title && s_dl.title.ring_title_word)
        psx_peek_word(s_dl.title.ring_title_word, &title_word);  // kept for diagnosis
    rec->title_word = title_word;
    rec->cdrom_dma = dma_cdrom_transfer_active() ? 1u : 0u;
    rec->dma_depth = (uint32_t)g_dma_exec_depth;
    rec->v0_entry = c->r[2];
    rec->v1_entry = c->r[3];
    rec->ra_entry = c->r[31];
    return rec;
}

// Works in four stages: enter the exception as the CPU would, shelter the global run state, run
// the handler, then decide what the interrupted code gets back. The last part may not return to
// the poll, so all bookkeeping is finished before it hands over to the scheduler.
void deliver(CPUState* c) {
    ls_note_exception_entry();
    if (s_dl.link.ld_delay_flush) s_dl.link.ld_delay_flush(c->r);
    // Taken before the handler runs because the handler will normally acknowledge these lines; the
    // statistics at the end are charged to what was pending here.
    uint32_t pending0 = pending_lines();
    uint32_t rp = resume_pc();
    event_ring_record_aux(1, 0, (int32_t)rp);
    ++g_irq_deliver_count;
    if (pending0 & 1u) ++s_dl.count.vblank_deliveries;
    if (pending0 & 4u) ++s_dl.count.cdrom_deliveries;

    PsxIrqCtxRecord* rec = open_ring_record(c, pending0);

    const bool top = s_dl.run.nest_depth == 0;
    const int32_t prev_in_exception = g_psx_irq_poll.in_exception;
    const uint32_t istat0 = psx_irq_stat();
    psx_irq_poll_set_in_exception(1);
    ++s_dl.run.nest_depth;

    // ExcCode 0 (interrupt); BD clear: the poll is never in a delay slot, and
    // a BD left by an earlier exception would misplace the handler's return.
    c->cop0[PSX_COP0_CAUSE] &= ~0x8000007Cu;
    psx_irq_refresh_cause_ip2();
    g_rfe_escape_pending = 0;
    uint32_t sr = c->cop0[PSX_COP0_SR];
    // Pushes the interrupt enable and mode pairs as an exception does. SR 0x401 becomes 0x404:
    // interrupts are off and the old enable waits in bit 2 for the RFE.
    c->cop0[PSX_COP0_SR] = (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu);

    uint32_t candidate = 0, epc;
    if (rp != 0) candidate = rp;
    else if (g_sched_top_level_resume) candidate = c->pc;
    if (candidate != 0 && epc_acceptable(candidate)) {
        epc = candidate;
        g_exc_escape_reason = 0;
    } else {
        // With no usable address the handler returns to the sentinel, which ends the nested run.
        // The word there is set to 0, a MIPS nop, for a handler that reads the instruction at EPC.
        psx_host_write_word(PSX_EXC_SENTINEL, 0);
        epc = PSX_EXC_SENTINEL;
        g_exc_escape_reason = 3;
    }
    c->cop0[PSX_COP0_EPC] = epc;
    g_exception_real_epc = epc;
    rec->candidate = candidate;
    rec->epc = epc;
    rec->sp_entry = c->r[29];
    rec->site_kind = *s_dl.link.resume_site_kind;

    uint32_t regs[32];
    // Copied before the vector stub's register is written below, so a later restore also undoes
    // that write.
    std::memcpy(regs, c->r, sizeof regs);
    const uint32_t hi0 = c->hi, lo0 = c->lo, sr0 = sr;
    const uint32_t tb = tcb_now(c);

    uint32_t vector;
    // Bit 22 of SR selects the vector in ROM; otherwise the target is worked out from the two
    // instructions the guest has placed in RAM.
    if (c->cop0[PSX_COP0_SR] & 0x00400000u) {
        vector = 0xBFC00180u;
    } else {
        uint32_t w0 = c->read_word(0x80000080u), w1 = c->read_word(0x80000084u);
        // Adds the upper half from the first word and the sign-extended lower half from the
        // second. Words 0x3C1A0000 and 0x275A0C80 give 0x00000C80 in register 26, so that register
        // is set as the skipped stub would have left it.
        vector = (w0 << 16) + (uint32_t)(int32_t)(int16_t)(w1 & 0xFFFFu);
        uint32_t rt = (w1 >> 16) & 31u;
        if (rt != 0) c->r[rt] = vector;
    }

    // Save and replace what the nested run must not inherit.
    void* owner0 = g_exception_owner_fiber;
    g_exception_owner_fiber = (void*)psx_fiber_current();
    int32_t pending_status0 = g_pending_exception_longjmp;
    g_pending_exception_longjmp = 0;
    if (g_psx_call_bail) {
        g_psx_call_bail = 0;
        ++g_psx_bail_anomaly;
    }
    int32_t dirty0 = *s_dl.link.dirty_interp_active;
    *s_dl.link.dirty_interp_active = 0;
    uint32_t latch0 = *s_dl.link.safe_resume_pc;
    // resume_pc prefers this latch, so left in place it would make polls inside the handler report
    // the interrupted code's address as their own. It is put back only if it was cleared here.
    bool cleared_latch = clear_resume_latch();
    if (cleared_latch) *s_dl.link.safe_resume_pc = 0;
    psx_jmp_buf jb0;
    // There is a single global escape buffer and a nested delivery arms it again. Without this
    // copy, the outer handler's RFE would jump into a frame that has already returned.
    std::memcpy(&jb0, &exception_jmpbuf, sizeof jb0);
    int32_t phase0 = *s_dl.link.exec_phase;
    *s_dl.link.exec_phase = 3;
    int32_t depth0 = g_psx_dispatch_depth;
    g_psx_dispatch_depth = 0;
    uint32_t hcd0 = s_dl.run.snapshot_host_call_depth;
    // Must be raised before run_handler, which reads it as the number of its own run and passes it
    // to the overlay hook after a jump.
    ++g_exc_setjmp_epoch;
    // A hook the nested handler reaches returns to this one's context.
    ModFunctionEntryContext hooks0;
    mod_runtime_function_entry_context_save(&hooks0);

    run_handler(c, vector, rec, hcd0);

    mod_runtime_function_entry_context_restore(&hooks0);

    std::memcpy(&exception_jmpbuf, &jb0, sizeof jb0);
    g_exception_owner_fiber = owner0;
    g_pending_exception_longjmp = pending_status0;
    *s_dl.link.dirty_interp_active = dirty0;
    if (cleared_latch) *s_dl.link.safe_resume_pc = latch0;
    *s_dl.link.exec_phase = phase0;
    g_psx_dispatch_depth = depth0;

    // What to keep.
    const int mode = same_thread_mode();
    // E can differ from S: a nested delivery overwrites the global with its own EPC, and a state
    // restore zeroes it. S is this delivery's own copy.
    const uint32_t R = g_exc_escape_reason, E = g_exception_real_epc, S = epc;
    uint32_t P = c->pc;
    const uint32_t ta = tcb_now(c);
    const bool latched = latch0 != 0;
    const bool same = tb != 0 && ta == tb;
    int x = 0;
    // Mode 1 counts it as a plain return when the handler came back to the interrupted address;
    // mode 2 also wants the same thread. Modes 0 and 3 leave x at 0 here, and mode 3 is handled by
    // the restore test below.
    if (mode == 1) x = (R == 3 || E == 0) ? 0 : same29(P, E);
    else if (mode == 2) x = (R == 3 || E == 0 || !same29(P, E)) ? 0 : same;
    // The EPC was only the sentinel, yet the handler returned by RFE on the same thread. There is
    // no true return address to trust, so a resume at top level takes the best known poll address
    // and otherwise the PC becomes 0.
    if (E == PSX_EXC_SENTINEL && same && R == 1) {
        if (g_sched_top_level_resume)
            c->pc = s_dl.run.compiled_resume_pc    ? s_dl.run.compiled_resume_pc
                    : g_psx_irq_poll.last_check_pc ? g_psx_irq_poll.last_check_pc
                                                   : c->pc;
        else c->pc = 0;
        x = 1;
    }
    P = c->pc;
    bool sched_resume = false;
    // The handler has moved the return address of the same thread, and the thread block's saved PC
    // at 0x88 agrees. Simply continuing the polling code would ignore that, so execution resumes
    // at the new address through the scheduler.
    if (!latched && top && R == 1 && same && S != 0 && S != PSX_EXC_SENTINEL && P != 0 && !same29(P, S) &&
        psx_scheduler_can_resume_at(P) && same29(c->read_word(ta + 0x88), P)) {
        // Stepping over a GTE command is not such a redirect. If S is 0x80010000 and holds
        // 0x4A180001, the top seven bits are 0x25, so a return to 0x80010004 lets the poll
        // continue.
        bool gte_skip = same29(P, S + 4) && ((c->read_word(S) >> 25) == 0x25u);
        sched_resume = !gte_skip;
    }
    bool restore = false;
    // Registers go back for a sentinel run without an RFE, for a same-thread RFE in mode 3, and
    // for the returns marked by x. In other cases the handler's registers stay.
    if (!sched_resume) restore = R == 3 || (mode == 3 && R == 1 && same) || x == 1;
    if (restore) {
        uint32_t k0 = c->r[26];
        std::memcpy(c->r, regs, sizeof regs);
        c->hi = hi0;
        c->lo = lo0;
        // Register 26 belongs to the kernel by MIPS convention and does not survive a real
        // exception. On a plain return to the interrupted address it therefore keeps the handler's
        // value while the others are restored.
        if (mode == 1 && x == 1 && R == 1 && top && tb != 0 && same && S != 0 && S != PSX_EXC_SENTINEL &&
            same29(P, S) && same29(S, E))
            c->r[26] = k0;
    }
    rec->exit_pc = c->pc;
    rec->reason = R;
    rec->same_thread = (uint32_t)(x || (restore && mode == 3));
    rec->restored = restore ? 1u : 0u;
    rec->v0_exit = c->r[2];
    rec->v1_exit = c->r[3];
    rec->ra_exit = c->r[31];
    rec->cycle_exit = psx_get_cycle_count();
    uint64_t spent = rec->cycle_exit - rec->cycle_entry;
    ++s_dl.count.exits;
    s_dl.count.exc_cycles += spent;
    if (pending0 == 0) {
        ++s_dl.count.line_deliveries[11];
        s_dl.count.line_cycles[11] += spent;
    }
    for (int l = 0; l <= 10; ++l) {
        if (pending0 & (1u << l)) {
            ++s_dl.count.line_deliveries[l];
            s_dl.count.line_cycles[l] += spent;
        }
    }

    // Leaving.
    uint32_t srx = c->cop0[PSX_COP0_SR];
    // Interrupts still off means no RFE has popped the stack, so it is popped here: 0x404 becomes
    // 0x401. If they are on, a second pop would lose a level.
    if (!(srx & 1u)) c->cop0[PSX_COP0_SR] = (srx & ~0xFu) | ((srx >> 2) & 0xFu);
    // The previous value and not 0, because a nested delivery returns into a handler that is still
    // running.
    psx_irq_poll_set_in_exception(prev_in_exception);
    g_rfe_escape_pending = 0;
    const int ct_flag = s_dl.run.changethread_in_handler_switch;
    s_dl.run.changethread_in_handler_switch = 0;
    g_exc_escape_reason = 0;
    if (s_dl.run.nest_depth > 0) --s_dl.run.nest_depth;
    if (g_ls_suppress_record > 0) psx_ls_suppress_set(g_ls_suppress_record - 1);
    uint32_t pending_now = pending_lines();
    bool acked7 = (istat0 & 0x80u) && !(psx_irq_stat() & 0x80u);
    if (pending_now != 0 && psx_irq_stat() == istat0) s_dl.run.cooldown_until = psx_get_cycle_count() + 8192;
    else if (acked7 || (pending_now & 0x80u)) s_dl.run.cooldown_until = 0;
    else s_dl.run.cooldown_until = psx_get_cycle_count() + 128;
    (void)sr0;

    if (sched_resume) {
        psx_cyc_batch_flush();
        s_dl.run.compiled_resume_pc = 0;
        *s_dl.link.dirty_interp_active = 0;
        psx_scheduler_rfe_resume(c, P, ta);
    }
    // The handler made another thread current. Only the outermost delivery acts on it, since an
    // inner one still has a handler frame beneath it. The new thread must be marked in use, unless
    // a ChangeThread was noted during the handler.
    if (top && psx_hle_scheduler_enabled() && tb != 0 && ta != 0 && tb != ta &&
        (c->read_word(ta) == PSX_TCB_STATUS_IN_USE || ct_flag))
        psx_irq_handler_thread_switch(c, tb, ta, E, regs, hi0, lo0, sr0, ct_flag);
}

}  // namespace

void psx_irq_handler_thread_switch(CPUState* c, uint32_t tb, uint32_t ta, uint32_t e, const uint32_t* regs, uint32_t hi,
                                   uint32_t lo, uint32_t sr, int ct_flag) {
    bool e_ok =
        e != 0 && (e & 3u) == 0 && e != PSX_EXC_SENTINEL && psx_is_dispatchable(e) && (e & 0x1FFFFFFFu) >= 0x10000u;
    // Switching now would discard host frames of the interrupted code. Instead that thread is put
    // back whole, with its registers, old SR and PC, and made current again; the target is only
    // remembered for apply_deferred_switch. A noted ChangeThread is not put off this way.
    if (defer_switch_on() && !ct_flag && (g_psx_dispatch_depth != 0 || g_psx_call_unit_depth != 0) && e_ok) {
        std::memcpy(c->r, regs, 32 * sizeof(uint32_t));
        c->r[0] = 0;
        c->hi = hi;
        c->lo = lo;
        c->cop0[PSX_COP0_SR] = sr;
        c->pc = e;
        psx_sched_set_current_tcb(c, tb);
        s_dl.run.defer_switch_from = tb;
        s_dl.run.defer_switch_target = ta;
        psx_irq_poll_set_defer_switch(1);
        s_dl.run.compiled_resume_pc = 0;
        return;
    }
    if (psx_overlay_native_thread_switch_bail()) return;
    s_dl.run.compiled_resume_pc = 0;
    *s_dl.link.dirty_interp_active = 0;
    g_sched_escape = {PSX_SCHED_THREAD_SWITCH, ta, 0};
    psx_scheduler_escape();
}

// Only records that an RFE ran; the jump itself waits for psx_rfe_escape_check, which needs the PC
// the guest returns to. The result tells the caller whether a handler is running.
int psx_rfe_mark_escape() {
    g_rfe_escape_pending = 1;
    if (g_psx_irq_poll.in_exception && g_exc_escape_reason != 3) g_exc_escape_reason = 1;
    return g_psx_irq_poll.in_exception;
}

void psx_rfe_escape_check(CPUState* c) {
    if (!g_rfe_escape_pending) return;
    if (g_psx_irq_poll.in_exception) {
        // At the sentinel no jump is needed, as the nested dispatch ends by itself. The pending
        // flag stays set and is cleared when deliver leaves.
        if (c->pc == PSX_EXC_SENTINEL) return;
        // The escape buffer describes the stack of the fiber that began the delivery, so only that
        // fiber may jump through it.
        if (g_exception_owner_fiber == (void*)psx_fiber_current()) {
            g_rfe_escape_pending = 0;
            if (g_exc_escape_reason == 3) g_exc_escape_reason = 1;
            psx_longjmp(exception_jmpbuf, 1);
        }
        return;
    }
    g_rfe_escape_pending = 0;
    // Outside a handler an RFE matters only when host frames are nested, since they would
    // otherwise return to the old caller. The resume then goes ahead only if the current thread's
    // saved PC matches the address.
    if (!(g_psx_dispatch_depth > 1 || g_psx_call_unit_depth != 0)) return;
    uint32_t pc = c->pc;
    if (!psx_scheduler_can_resume_at(pc)) return;
    uint32_t pcb = 0, tcb = 0, rpc = 0;
    if (!psx_peek_word(0x108, &pcb) || pcb == 0 || !psx_peek_word(pcb, &tcb) || tcb == 0 ||
        !psx_peek_word(tcb + 0x88, &rpc) || !same29(rpc, pc))
        return;
    if (psx_overlay_native_thread_switch_bail()) return;
    psx_cyc_batch_flush();
    s_dl.run.compiled_resume_pc = 0;
    *s_dl.link.dirty_interp_active = 0;
    psx_scheduler_rfe_resume(c, pc, tcb);
}

void deferred_exception_longjmp(int status) {
    // A long jump must not cross to another stack. The status is stored for the owning fiber and
    // control is switched to it.
    if (g_exception_owner_fiber && g_exception_owner_fiber != (void*)psx_fiber_current()) {
        g_pending_exception_longjmp = status;
        psx_fiber_switch((psx_fiber_t)g_exception_owner_fiber);
    }
    psx_longjmp(exception_jmpbuf, status);
}

void psx_exception_longjmp() { deferred_exception_longjmp(1); }

int psx_restore_state_escape() {
    if (!g_psx_irq_poll.in_exception) return 0;
    // Status 2 makes run_handler dispatch again from the restored PC, where status 1 would end the
    // delivery.
    deferred_exception_longjmp(2);
}

int psx_get_in_exception() { return g_psx_irq_poll.in_exception; }
int psx_exception_nest_depth() { return s_dl.run.nest_depth; }
uint64_t psx_exception_setjmp_epoch() { return g_exc_setjmp_epoch; }
uint32_t psx_last_irq_check_pc() { return g_psx_irq_poll.last_check_pc; }
uint32_t psx_compiled_irq_resume_pc() { return s_dl.run.compiled_resume_pc; }
uint64_t psx_last_irq_check_cycle() { return g_psx_irq_poll.last_check_cycle; }
uint64_t psx_interrupt_total_checks() { return s_dl.run.total_checks; }
uint32_t psx_interrupt_fast_maintenance() { return g_psx_irq_poll.fast_maintenance; }

void interrupts_log_last_vblank_irqctx(const char* label) {
    uint64_t n = g_irqctx_seq < 4096 ? g_irqctx_seq : 4096;
    for (uint64_t i = 0; i < n; ++i) {
        // Walks back from the newest record: with g_irqctx_seq at 5 it visits slots 4 down to 0
        // and stops at the first vertical blank.
        const PsxIrqCtxRecord& r = g_irqctx_ring[(g_irqctx_seq - 1 - i) & 4095u];
        if (!r.vblank) continue;
        std::fprintf(stderr,
                     "psxmorvek: rb irqctx %s vb seq=%llu cyc=%llu restored=%u same_thr=%u reason=%u exit_pc=%08x "
                     "epc=%08x v0_exit=%08x v0_saved=%08x v1_exit=%08x v1_saved=%08x\n",
                     label ? label : "?", (unsigned long long)r.seq, (unsigned long long)r.cycle_entry, r.restored,
                     r.same_thread, r.reason, r.exit_pc, r.epc, r.v0_exit, r.v0_entry, r.v1_exit, r.v1_entry);
        std::fflush(stderr);
        return;
    }
}

static inline void put(uint64_t* p, uint64_t v) {
    if (p) *p = v;
}

// Accounts in bulk for checks that were not made one by one, keeping the path counters in step
// with the number of polls.
void psx_interrupt_checks_skipped(uint64_t none, uint64_t masked) {
    s_dl.count.path_entry += none + masked;
    s_dl.count.path_fast_none += none;
    s_dl.count.path_fast_sr += masked;
    g_psx_irq_poll.fast_maintenance += (uint32_t)(none + masked);
}

void psx_interrupt_check_path_diag(uint64_t* a, uint64_t* b, uint64_t* c, uint64_t* d, uint64_t* e, uint64_t* f) {
    const PsxIrqPollState& q = g_psx_irq_poll;
    // Checks answered inline are counted in the poll state and never reach path_entry, so they are
    // added to give the true totals.
    put(a, s_dl.count.path_entry + q.quick_masked + q.quick_none);
    put(b, s_dl.count.path_fast_sr + q.quick_masked);
    put(c, s_dl.count.path_fast_none + q.quick_none);
    put(d, s_dl.run.total_checks);
    put(e, s_dl.count.path_eval);
    put(f, g_irq_deliver_count);
}

// --- Handler thread switches and state across save states -----------------

void psx_note_changethread_in_handler_switch() { s_dl.run.changethread_in_handler_switch = 1; }
int psx_deferred_switch_is_pending() { return psx_defer_switch_pending != 0; }

void psx_irq_clear_resume_latches() {
    s_dl.run.compiled_resume_pc = 0;
    g_psx_irq_poll.last_check_pc = 0;
    // All ones stands for no check made yet, as 0 is a valid cycle count.
    g_psx_irq_poll.last_check_cycle = ~0ull;
}

void psx_irq_arm_compiled_resume_pc(uint32_t pc) {
    // A zero or misaligned address is ignored and the earlier values stay.
    if (pc != 0 && (pc & 3u) == 0) {
        s_dl.run.compiled_resume_pc = pc;
        g_psx_irq_poll.last_check_pc = pc;
    }
}

void psx_snapshot_host_call_begin() { ++s_dl.run.snapshot_host_call_depth; }
void psx_snapshot_host_call_end() {
    if (s_dl.run.snapshot_host_call_depth > 0) --s_dl.run.snapshot_host_call_depth;
}
void psx_snapshot_host_call_reset() { s_dl.run.snapshot_host_call_depth = 0; }
uint32_t psx_snapshot_host_call_depth() { return s_dl.run.snapshot_host_call_depth; }
void psx_snapshot_host_call_restore(uint32_t depth) { s_dl.run.snapshot_host_call_depth = depth; }
uint32_t psx_irq_resume_context_snapshot_pc() { return *s_dl.link.safe_resume_pc; }
uint32_t psx_irq_resume_context_snapshot_site() { return *s_dl.link.resume_site_kind; }

// With site kind 0 only host calls and overrides can forbid a snapshot. For other kinds the
// address must equal the interpreter's latch, outside handlers and nested calls, or resuming would
// lose state held in host frames.
int psx_irq_resume_context_snapshot_safe_at(uint32_t pc) {
    if (func_override_active() || s_dl.run.snapshot_host_call_depth != 0) return 0;
    int32_t kind = (int32_t)*s_dl.link.resume_site_kind;
    if (kind == 0) return 1;
    if (g_psx_dispatch_depth > 1 || pc == 0 || g_psx_irq_poll.in_exception || g_psx_call_unit_depth != 0 || (pc & 3u))
        return 0;
    uint32_t safe = *s_dl.link.safe_resume_pc;
    if (safe == 0 || !same29(safe, pc)) return 0;
    return (kind >= 1 && kind <= 4) || kind == 6;
}

int psx_irq_resume_context_snapshot_safe() {
    return psx_irq_resume_context_snapshot_safe_at(*s_dl.link.safe_resume_pc);
}

void interrupts_resume_timing_set(const PsxResumeTiming* r) {
    if (!r) return;
    s_dl.run.cooldown_until = r->cooldown_until;
    interrupts_set_sio_progress(r->sio_seq, r->sio_progress_cycle);
    s_dl.run.defer_switch_from = r->defer_from;
    s_dl.run.defer_switch_target = r->defer_target;
    psx_irq_poll_set_defer_switch(r->defer_pending ? 1 : 0);
    // Marks the values as loaded from a saved state, so the resync that follows keeps them and
    // does not clear them.
    s_dl.run.resume_timing_from_state = 1;
}

void interrupts_resume_timing_put_back(const PsxResumeTiming* r) {
    if (!r) return;
    interrupts_resume_timing_set(r);
    s_dl.run.resume_timing_from_state = 0;
}

void interrupts_resume_timing_get(PsxResumeTiming* r) {
    if (!r) return;
    r->cooldown_until = s_dl.run.cooldown_until;
    interrupts_get_sio_progress(&r->sio_seq, &r->sio_progress_cycle);
    r->defer_from = s_dl.run.defer_switch_from;
    r->defer_target = s_dl.run.defer_switch_target;
    r->defer_pending = (uint32_t)psx_defer_switch_pending;
}

void interrupts_resync_after_restore() {
    int staged = s_dl.run.resume_timing_from_state;
    s_dl.run.resume_timing_from_state = 0;
    PsxResumeTiming keep;
    // Taken before the clearing below, which wipes the cooldown and the deferred switch. They are
    // written back at the end only if staged; the flag is dropped again because the setter raises
    // it.
    interrupts_resume_timing_get(&keep);
    dispatch_count = 0;
    psx_irq_poll_set_in_exception(0);
    s_dl.run.nest_depth = 0;
    s_dl.run.changethread_in_handler_switch = 0;
    s_dl.run.cooldown_until = 0;
    psx_irq_poll_set_defer_switch(0);
    s_dl.run.defer_switch_from = s_dl.run.defer_switch_target = 0;
    *s_dl.link.safe_resume_pc = 0;
    *s_dl.link.resume_site_kind = 0;
    psx_ls_suppress_set(0);  // raised by a check that left by a jump
    g_exception_real_epc = 0;
    g_exc_escape_reason = 0;
    g_rfe_escape_pending = 0;
    g_pending_exception_longjmp = 0;
    s_dl.run.compiled_resume_pc = 0;
    g_psx_irq_poll.last_check_pc = 0;
    g_psx_irq_poll.fast_maintenance = 0;
    s_dl.run.total_checks = 0;
    g_psx_irq_poll.last_check_cycle = ~0ull;
    interrupts_resync_sio_progress();
    gpu_vblank_clear_deferred_present();  // the restored frame owes nothing yet
    if (staged) interrupts_resume_timing_set(&keep), s_dl.run.resume_timing_from_state = 0;
}

void psx_get_freeze_diag(uint64_t* checks, int32_t* dc, int32_t* in_exc, int32_t* cooldown_left, uint64_t* deliveries,
                         uint64_t* blocked) {
    if (checks) *checks = s_dl.run.total_checks;
    if (dc) *dc = dispatch_count;
    if (in_exc) *in_exc = g_psx_irq_poll.in_exception;
    if (cooldown_left) {
        uint64_t now = psx_get_cycle_count();
        *cooldown_left = s_dl.run.cooldown_until > now ? (int32_t)(s_dl.run.cooldown_until - now) : 0;
    }
    if (deliveries) *deliveries = g_irq_deliver_count;
    if (blocked) *blocked = s_dl.count.blocked_nested;
}

void psx_irq_delivery_stats(PsxIrqDeliveryStats* out) {
    if (!out) return;
    for (int l = 0; l < 12; ++l) {
        out->line_deliveries[l] = s_dl.count.line_deliveries[l];
        out->line_cycles[l] = s_dl.count.line_cycles[l];
    }
    out->exits = s_dl.count.exits;
    out->exc_cycles = s_dl.count.exc_cycles;
    out->vblank_deliveries = s_dl.count.vblank_deliveries;
}

uint64_t interrupts_cosim_hash(uint64_t h) {
    // One FNV-1a step per byte. Values are fed lowest byte first by shifting, so the hash does not
    // depend on the host's byte order.
    auto mix = [&h](uint8_t b) { h = (h ^ b) * 0x100000001B3ull; };
    uint32_t v = interrupts_get_cycles_since_vblank();
    for (int i = 0; i < 4; ++i) mix((uint8_t)(v >> (8 * i)));
    uint32_t seq;
    uint64_t prog;
    interrupts_get_sio_progress(&seq, &prog);
    for (int i = 0; i < 8; ++i) mix((uint8_t)(prog >> (8 * i)));
    mix((uint8_t)g_psx_irq_poll.in_exception);
    return h;
}

void psx_irq_delivery_reset() {
    // Only the run part is replaced. Diagnostic counters, the interpreter link and the title
    // profile survive, while the cached options return to unread and are looked up again.
    s_dl.run = DeliveryRun{};
    psx_irq_poll_set_in_exception(0);
    g_psx_irq_poll.last_check_pc = 0;
    g_psx_irq_poll.last_check_cycle = ~0ull;
    g_psx_irq_poll.fast_maintenance = 0;
    dispatch_count = 0;
    g_exc_escape_reason = 0;
    g_rfe_escape_pending = 0;
    g_exception_real_epc = 0;
    g_pending_exception_longjmp = 0;
    g_exception_owner_fiber = nullptr;
    psx_irq_poll_set_defer_switch(0);
    g_psx_dispatch_depth = 0;
    *s_dl.link.safe_resume_pc = 0;
    *s_dl.link.resume_site_kind = 0;
    // The bus asks whether a handler runs (the lockstep shadow leaves its
    // loads and stores out).
    static const PsxBusExceptionOps bus_ops = {.in_exception = psx_get_in_exception};
    psx_bus_attach_exception(&bus_ops);
}
