// Guest thread switching (BIOS ChangeThread, SYSCALL function 3): inside an
// interrupt handler by rewriting the current thread and leaving the handler,
// outside one by a jump back to the scheduler loop, or on host fibers.
#include <cstdlib>
#include <cstring>

#include "psx_bios.h"
#include "psx_bus_hooks.h"
#include "psx_debug.h"
#include "psx_debug_traces.h"
#include "psx_escape.h"
#include "psx_exceptions.h"
#include "psx_host_options.h"
#include "psx_host_platform.h"
#include "psx_interp.h"
#include "psx_irq_delivery.h"
#include "psx_overlay_native.h"
#include "psx_scheduler.h"

// Moves the guest CPU from one thread to another by one of three routes. Inside an exception
// handler the current thread is saved, the target made current, and finish loads the target and
// leaves the handler. Outside one, with the HLE scheduler on, a jump to the scheduler loop lets it
// load the target. Otherwise guest threads run on host fibers, and the switch returns when some
// fiber switches back. On all routes the registers travel through the TCBs in guest memory.
extern psx_jmp_buf exception_jmpbuf;

namespace {

// return_fiber and return_tcb name the thread that last switched to this one, where its fiber goes
// when its code ends. owns_fiber is 0 for the main fiber, which must not be destroyed. finished
// marks a fiber that must not be continued: the next switch to the thread builds a new one.
struct HostThread {
    uint32_t tcb;
    psx_fiber_t fiber;
    psx_fiber_t return_fiber;
    uint32_t return_tcb;
    CPUState* ctx;
    uint32_t in_use;
    uint32_t owns_fiber;
    uint32_t finished;
};

// Host threads backing guest threads, the main fiber and the counts of
// ChangeThread calls made inside an interrupt handler.
struct ThreadSwitchState {
    HostThread host_threads[32];
    psx_fiber_t main_fiber;
    uintptr_t main_stack_base;  // the guard base of the main stack, kept when it is left
    int32_t fiber_kb = -1;
    uint32_t ct_handler_switches;
    uint32_t ct_handler_same_thread;
    uint32_t ct_handler_not_taken;
    uint32_t ct_handler_first_target;
    uint32_t ct_handler_first_epc;
    uint32_t ct_handler_first_frame;
};
ThreadSwitchState s_switch;

inline void sat_inc(uint32_t& v) {
    // Stops at the maximum instead of wrapping, since a ct_handler_switches of 0 would make
    // psx_change_thread record a first switch again.
    if (v != 0xFFFFFFFFu) ++v;
}

inline uint32_t switch_rd(CPUState* c, uint32_t a) { return c->read_word(a); }

inline uint32_t status_of(CPUState* c, uint32_t t) { return switch_rd(c, t); }

HostThread* find_slot(uint32_t tcb) {
    for (HostThread& h : s_switch.host_threads)
        if (h.in_use && h.tcb == tcb) return &h;
    return nullptr;
}

// A slot stays taken until the reset for tests, so the table size limits how many different TCBs
// can ever be used on fibers.
HostThread* take_slot() {
    for (HostThread& h : s_switch.host_threads) {
        if (!h.in_use) {
            std::memset(&h, 0, sizeof h);
            h.in_use = 1;
            return &h;
        }
    }
    trap_crash("BIOS thread fiber table full");
}

// The kernel's exception return: the current thread continues from its TCB.
int finish(CPUState* c) {
    uint32_t u = psx_sched_current_tcb(c);
    if (u != 0) {
        // Loads r26 from the TCB as well, unlike psx_restore_context_from_tcb, which puts the
        // resume PC there.
        for (uint32_t n = 1; n < 32; ++n) c->r[n] = switch_rd(c, u + 8 + 4 * n);
        c->r[0] = 0;
        c->hi = switch_rd(c, u + 0x8C);
        c->lo = switch_rd(c, u + 0x90);
        uint32_t s = switch_rd(c, u + 0x94);
        c->cop0[PSX_COP0_SR] = ((s >> 2) & 0xFu) | (s & ~0xFu);
        c->pc = switch_rd(c, u + 0x88);
        // Inside a handler the jump drops the handler's host frames, so the registers and the PC
        // must be complete by now.
        if (psx_get_in_exception()) {
            g_exc_escape_reason = 2;
            g_rfe_escape_pending = 0;
            psx_exception_longjmp();
        }
        return 1;
    }
    // With no current thread this is a plain return from the exception: SR is popped by one level
    // and the guest goes on at EPC.
    uint32_t sr = c->cop0[PSX_COP0_SR];
    c->cop0[PSX_COP0_SR] = ((sr >> 2) & 0xFu) | (sr & ~0xFu);
    c->pc = c->cop0[PSX_COP0_EPC];
    return 1;
}

void create_fiber(HostThread* h, uint32_t t, CPUState* c) {
    h->tcb = t;
    h->ctx = c;
    h->return_fiber = nullptr;
    h->return_tcb = 0;
    h->owns_fiber = 1;
    h->finished = 0;
    h->fiber = psx_fiber_create(psx_fiber_stack_bytes(), psx_thread_fiber_entry, h);
    if (!h->fiber) trap_crash("psx_fiber_create failed for BIOS thread");
}

// The start both switch paths share: a switch between threads whose TCBs are
// not valid ends through the kernel's return, a switch to the running thread
// returns at once. Returns -1 when the switch goes on.
int switch_prologue(CPUState* c, uint32_t t, uint32_t cur, uint32_t ra) {
    if (!psx_sched_tcb_valid(c, cur) || !psx_sched_tcb_valid(c, t)) { return finish(c); }
    if (t == cur || psx_overlay_native_thread_switch_bail()) {
        c->pc = 0;
        g_pc0_reason = 1;
        return 0;
    }
    // A data shard cannot keep a call that leaves its thread.
    if (g_ds_recording && g_psx_bus_observers.data_shards.thread_switch)
        g_psx_bus_observers.data_shards.thread_switch();
    return -1;
}

int change_thread_fibers(CPUState* c, uint32_t t, uint32_t cur, uint32_t ra) {
    if (int r = switch_prologue(c, t, cur, ra); r >= 0) return r;
    if (!s_switch.main_fiber) {
        s_switch.main_fiber = psx_fiber_convert_thread();
        if (!s_switch.main_fiber) trap_crash("psx_fiber_convert_thread failed");
    }
    psx_fiber_t here = psx_fiber_current();
    HostThread* mine = find_slot(cur);
    // A thread gets its slot at the first switch away from it, recording the fiber it already runs
    // on.
    if (!mine) mine = take_slot();
    mine->tcb = cur;
    mine->fiber = here;
    mine->ctx = c;
    mine->in_use = 1;
    mine->owns_fiber = here != s_switch.main_fiber ? 1 : 0;
    mine->finished = 0;

    bool restore_later = false;
    uint32_t st = status_of(c, cur);
    // A SAVEABLE thread is saved but marked finished, so a later switch to it starts a new fiber
    // from its saved PC. Only an IN_USE thread has its registers reloaded when this fiber runs
    // again.
    if (st == PSX_TCB_STATUS_IN_USE || st == PSX_TCB_STATUS_SAVEABLE) {
        psx_save_context_to_tcb(c, cur, ra);
        if (st == PSX_TCB_STATUS_IN_USE) restore_later = true;
        else mine->finished = 1;
    }
    HostThread* theirs = find_slot(t);
    // The current thread has not been changed yet, so finish continues the calling thread.
    if (status_of(c, t) != PSX_TCB_STATUS_IN_USE) { return finish(c); }
    if (!theirs) {
        theirs = take_slot();
        create_fiber(theirs, t, c);
    } else if (!theirs->fiber) {
        create_fiber(theirs, t, c);
    } else if (theirs->finished) {
        // The fiber running this code is spared, as it cannot be destroyed while its own stack is
        // in use.
        if (theirs->owns_fiber && theirs->fiber != here) psx_fiber_destroy(theirs->fiber);
        create_fiber(theirs, t, c);
    }
    theirs->return_tcb = cur;
    theirs->return_fiber = mine->fiber;
    psx_sched_set_current_tcb(c, t);
    psx_restore_context_from_tcb(c, t);
    // The interpreter's host-stack guard measures from the base of the stack
    // it runs on: each fiber has its own (recorded at its entry), and this
    // stack's comes back with it.
    const uintptr_t stack_base = interp_host_stack_base();
    if (here == s_switch.main_fiber) s_switch.main_stack_base = stack_base;
    // Other threads may have run before this returns, so the CPU state then belongs to one of them
    // and is reloaded from cur below.
    psx_fiber_switch(theirs->fiber);
    interp_set_host_stack_base(stack_base);

    // This thread runs again.
    if (restore_later && psx_sched_tcb_valid(c, cur)) {
        psx_sched_set_current_tcb(c, cur);
        psx_restore_context_from_tcb(c, cur);
    }
    // A jump buffer can be used only on the stack that set it, so a pending exception exit waits
    // here until its owner fiber runs. The flag is cleared first, because the jump does not
    // return.
    if (g_pending_exception_longjmp != 0 && g_exception_owner_fiber == (void*)psx_fiber_current()) {
        int status = g_pending_exception_longjmp;
        g_pending_exception_longjmp = 0;
        psx_longjmp(exception_jmpbuf, status);
    }
    c->pc = 0;
    g_pc0_reason = 2;
    return 0;
}

}  // namespace

uint32_t psx_fiber_stack_bytes() {
    if (s_switch.fiber_kb < 0) {
        const char* e = psx_host_option("PSX_FIBER_STACK_KB");
        long kb = (e && *e) ? std::atol(e) : 1024;
        // Held between 256 KB and 1 GB; text that is not a number reads as 0 and gives 256. The
        // top value times 1024 is 2^30, which still fits in 32 bits.
        s_switch.fiber_kb = kb < 256 ? 256 : (kb > 1048576 ? 1048576 : (int32_t)kb);
    }
    return (uint32_t)s_switch.fiber_kb * 1024u;
}

int psx_change_thread(CPUState* c) {
    uint32_t t = c->r[5];
    // The handler route resumes the thread at p + 4, past the instruction at p; the other two
    // routes resume it at ra.
    uint32_t p = c->pc;
    uint32_t ra = c->r[31];
    uint32_t cur = psx_sched_current_tcb(c);
    int in_exc = psx_get_in_exception();

    if (in_exc) {
        if (t == psx_sched_current_tcb(c)) {
            sat_inc(s_switch.ct_handler_same_thread);
            return finish(c);
        }
        // When a condition fails, the call turns into a return to the current thread and is only
        // counted.
        if (!psx_sched_tcb_valid(c, cur) || !psx_sched_tcb_valid(c, t) || !psx_hle_scheduler_enabled() ||
            psx_exception_nest_depth() != 1) {
            sat_inc(s_switch.ct_handler_not_taken);
            return finish(c);
        }
        if (psx_overlay_native_thread_switch_bail()) return finish(c);
        if (s_switch.ct_handler_switches == 0) {
            s_switch.ct_handler_first_target = t;
            s_switch.ct_handler_first_epc = c->cop0[PSX_COP0_EPC];
            s_switch.ct_handler_first_frame = (uint32_t)s_frame_count;
        }
        sat_inc(s_switch.ct_handler_switches);
        psx_save_context_to_tcb(c, cur, p + 4);
        c->write_word(cur + 0x98, (c->cop0[PSX_COP0_CAUSE] & 0x7FFFFF83u) | 0x20u);
        // Offset 0x10 is the slot of r2, so the thread sees 1 as its result when it resumes. This
        // has to come after the save, which writes the old r2 there.
        c->write_word(cur + 0x10, 1);
        psx_sched_set_current_tcb(c, t);
        psx_note_changethread_in_handler_switch();
        return finish(c);
    }

    if (!psx_hle_scheduler_enabled()) return change_thread_fibers(c, t, cur, ra);

    if (int r = switch_prologue(c, t, cur, ra); r >= 0) return r;
    if (status_of(c, t) != PSX_TCB_STATUS_IN_USE) { return finish(c); }
    uint32_t st = status_of(c, cur);
    // A thread in any other state is not saved, so its registers are gone after the jump.
    if (st == PSX_TCB_STATUS_IN_USE || st == PSX_TCB_STATUS_SAVEABLE) psx_save_context_to_tcb(c, cur, ra);
    psx_sched_set_current_tcb(c, t);
    g_sched_escape = {PSX_SCHED_THREAD_SWITCH, t, 0};
    g_sched_return_tcb = cur;
    psx_sched_escape_ring_note(1, cur, t, 0, c);
    if (__builtin_expect(g_parity_trace_armed, 0)) fntrace_parity_yield(c, p, t);
    // Does not return, which is why no value follows: the loop goes on with t, now the current
    // thread.
    psx_scheduler_escape();
}

// Body of a new fiber, entered at the first switch to it. It must not return: when the guest code
// ends, it reloads the thread that switched here and continues that thread's fiber. finished is
// set before this, since nothing after the last switch is meant to run.
void psx_thread_fiber_entry(void* arg) {
    interp_note_host_stack_base();  // the top of this fiber's stack
    HostThread* s = static_cast<HostThread*>(arg);
    CPUState* c = s->ctx;
    uint32_t t = s->tcb;
    psx_sched_set_current_tcb(c, t);
    uint32_t q = psx_restore_context_from_tcb(c, t);
    if (q == PSX_EXC_SENTINEL)
        trap_crashf("fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)",
                    (unsigned)PSX_EXC_SENTINEL, t, "thread_fiber_entry dispatch");
    g_pc0_reason = 0;
    if (q != 0) psx_dispatch(c, q);
    s->finished = 1;
    if (s->return_fiber) {
        if (psx_sched_tcb_valid(c, s->return_tcb)) {
            psx_sched_set_current_tcb(c, s->return_tcb);
            psx_restore_context_from_tcb(c, s->return_tcb);
        }
        psx_fiber_switch(s->return_fiber);
    }
    trap_crash("BIOS thread fiber returned with no scheduler target");
}

void psx_changethread_in_handler_stats(uint32_t out[6]) {
    if (!out) return;
    out[0] = s_switch.ct_handler_switches;
    out[1] = s_switch.ct_handler_same_thread;
    out[2] = s_switch.ct_handler_not_taken;
    // The EPC comes before the target here, the reverse of their order in ThreadSwitchState.
    out[3] = s_switch.ct_handler_first_epc;
    out[4] = s_switch.ct_handler_first_target;
    out[5] = s_switch.ct_handler_first_frame;
}

void psx_thread_switch_reset_after_escape() {
    // The escape point is on the main stack, whichever fiber jumped to it.
    if (s_switch.main_stack_base != 0) interp_set_host_stack_base(s_switch.main_stack_base);
}

void psx_thread_switch_reset_for_tests() {
    s_switch.main_stack_base = 0;
    for (HostThread& h : s_switch.host_threads) {
        // Destroys only fibers created here and not the one now running. main_fiber is kept, so
        // the host thread is not converted a second time.
        if (h.in_use && h.owns_fiber && h.fiber && h.fiber != psx_fiber_current()) psx_fiber_destroy(h.fiber);
        std::memset(&h, 0, sizeof h);
    }
    s_switch.fiber_kb = -1;
    s_switch.ct_handler_switches = s_switch.ct_handler_same_thread = s_switch.ct_handler_not_taken = 0;
    s_switch.ct_handler_first_target = s_switch.ct_handler_first_epc = s_switch.ct_handler_first_frame = 0;
}
