// The session scheduler loop, guest thread control blocks and the resume
// requests that jump back to the loop.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "psx_clock.h"
#include "psx_debug.h"
#include "psx_debug_traces.h"
#include "psx_dispatch.h"
#include "psx_dma.h"
#include "psx_escape.h"
#include "psx_exceptions.h"
#include "psx_func_override.h"
#include "psx_mod_hooks.h"
#include "psx_host_options.h"
#include "psx_interp.h"
#include "psx_gpu.h"
#include "psx_irq.h"
#include "psx_irq_delivery.h"
#include "psx_overlay_native.h"
#include "psx_precise.h"
#include "psx_scheduler.h"

#include "psx_attach.h"

// Runs the guest from a loop that picks a resume point, dispatches it and picks again until the
// session ends. Code deep inside a dispatch changes course by writing a mode to g_sched_escape and
// jumping to g_scheduler_jmpbuf; the loop then clears what the abandoned host stack left and acts
// on the mode. A resume request brings its own PC. Otherwise the registers come from the current
// thread's TCB in guest memory or, without a valid one, the CPU state is used as it stands.
PsxSchedEscape g_sched_escape = {};
psx_jmp_buf g_scheduler_jmpbuf;
uint32_t g_in_scheduler_run = 0;
uint32_t g_sched_resume_armed = 0;
uint32_t g_sched_restore_edge_check = 0;
uint32_t g_sched_top_level_resume = 0;
uint32_t g_sched_return_tcb = 0;
uint32_t g_return_to_lobby_req = 0;
PsxThreadCtxRecord g_thread_ctx_ring[256];
uint64_t g_thread_ctx_ring_seq = 0;
PsxSchedEscapeRecord g_sched_escape_ring[256];
uint64_t g_sched_escape_seq = 0;

namespace {

// The scheduler switch: the default and the resolved mode (-1 unread).
struct SchedulerLocal {
    int32_t hle_sched_default = 1;
    int32_t mode = -1;
};
SchedulerLocal s_sched;
PsxResumeRecoveryOps s_recovery{};

inline uint32_t rd(CPUState* c, uint32_t a) { return c->read_word(a); }

inline void wr(CPUState* c, uint32_t a, uint32_t v) { c->write_word(a, v); }

void ctx_ring_note(CPUState* c, uint8_t kind, uint32_t tcb, uint32_t resume_pc) {
    // The counter runs on and its low eight bits pick the slot, so record 256 overwrites record 0;
    // seq tells which of them a slot holds.
    PsxThreadCtxRecord& r = g_thread_ctx_ring[g_thread_ctx_ring_seq & 255u];
    r.seq = (uint32_t)g_thread_ctx_ring_seq;
    r.frame = (uint32_t)s_frame_count;
    r.kind = kind;
    r.tcb = tcb;
    r.resume_pc = resume_pc;
    r.sp = c->r[29];
    r.ra = c->r[31];
    r.sr = c->cop0[PSX_COP0_SR];
    r.epc = c->cop0[PSX_COP0_EPC];
    ++g_thread_ctx_ring_seq;
}

[[noreturn]] void sentinel_in_tcb(uint32_t tcb, const char* where) {
    trap_crashf("fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)", (unsigned)PSX_EXC_SENTINEL,
                tcb, where);
}

// Everything an abandoned host stack leaves behind.
void reset_after_escape() {
    // First: the resets below are the final word on what it restores.
    if (g_overlay_native.escape) g_overlay_native.escape();
    psx_snapshot_host_call_reset();
    psx_dispatch_reset_after_escape();
    func_override_reset_after_escape();
    mod_runtime_function_entry_context_reset();
    g_psx_call_unit_depth = 0;
    // The interpreter's bridge depth and phase (read by diagnostics and the
    // interrupt link): the frames that raised them are gone.
    g_mixed_depth = 0;
    g_dirty_ram.exec_phase = 0;
    psx_thread_switch_reset_after_escape();
    psx_clock_reset_after_escape();
    dma_reset_after_escape();
    psx_precise_reset_after_escape();
    // A present flush whose per-frame work resumed the guest by this jump.
    gpu_vblank_release_present_flush_guard();
}

}  // namespace

void psx_sched_escape_ring_note(uint32_t kind, uint32_t a, uint32_t b, uint32_t resume_pc, CPUState* c) {
    PsxSchedEscapeRecord& r = g_sched_escape_ring[g_sched_escape_seq & 255u];
    r.seq = (uint32_t)g_sched_escape_seq;
    r.frame = (uint32_t)s_frame_count;
    r.kind = kind;
    r.tcb_a = a;
    r.tcb_b = b;
    r.resume_pc = resume_pc;
    r.ctx_pc = c ? c->pc : 0;
    r.ra = c ? c->r[31] : 0;
    r.sp = c ? c->r[29] : 0;
    ++g_sched_escape_seq;
}

int psx_is_dispatchable(uint32_t pc) { return pc != 0 && pc != PSX_EXC_SENTINEL; }

// The word at 0x108 points to the pcb, whose first word is the address of the running thread's
// TCB. A result of 0 means there is none.
uint32_t psx_sched_current_tcb(CPUState* c) {
    uint32_t pcb = rd(c, 0x108);
    return pcb ? rd(c, pcb) : 0;
}

void psx_sched_set_current_tcb(CPUState* c, uint32_t tcb) {
    uint32_t pcb = rd(c, 0x108);
    if (pcb) wr(c, pcb, tcb);
}

int psx_sched_tcb_valid(CPUState* c, uint32_t t) {
    uint32_t base = rd(c, 0x110), size = rd(c, 0x114);
    if (base == 0 || size == 0) return 0;
    // The subtraction is unsigned, so an address below base fails the size test: base 0x8000E000
    // and t 0x8000DFFC give 0xFFFFFFFC. The remainder test rejects an address in the middle of a
    // TCB.
    uint32_t off = t - base;
    return off < size && off % PSX_TCB_SIZE == 0;
}

void psx_save_context_to_tcb(CPUState* c, uint32_t t, uint32_t p) {
    if (p == PSX_EXC_SENTINEL) sentinel_in_tcb(t, "save_context_to_tcb");
    // Register n lies at offset 8 + 4 * n, so r1 is at 0x0C and r31 at 0x84. r26 is left out on
    // both ways, because the restore puts the resume PC there.
    for (uint32_t n = 1; n < 32; ++n)
        if (n != 26) wr(c, t + 8 + 4 * n, c->r[n]);
    uint32_t sr = c->cop0[PSX_COP0_SR];
    wr(c, t + 0x88, p);
    wr(c, t + 0x8C, c->hi);
    wr(c, t + 0x90, c->lo);
    // The low six bits of SR form a three-level stack of mode and interrupt-enable bits. The TCB
    // holds them pushed by one level, as an exception leaves them: 0x01 becomes 0x04.
    wr(c, t + 0x94, ((sr << 2) & 0x3Cu) | (sr & ~0x3Fu));
    wr(c, t + 0x98, c->cop0[PSX_COP0_CAUSE]);
    ctx_ring_note(c, 0, t, p);
}

void psx_sched_save_context(CPUState* c, uint32_t t, uint32_t p) { psx_save_context_to_tcb(c, t, p); }

uint32_t psx_restore_context_from_tcb(CPUState* c, uint32_t t) {
    for (uint32_t n = 1; n < 32; ++n)
        if (n != 26) c->r[n] = rd(c, t + 8 + 4 * n);
    c->r[0] = 0;
    c->hi = rd(c, t + 0x8C);
    c->lo = rd(c, t + 0x90);
    uint32_t s = rd(c, t + 0x94);
    // Pops the stack by one level as rfe does, so a stored 0x04 becomes 0x01 again. Bits 4 and 5
    // stay as stored.
    c->cop0[PSX_COP0_SR] = ((s >> 2) & 0xFu) | (s & ~0xFu);
    c->cop0[PSX_COP0_CAUSE] = rd(c, t + 0x98);
    // Must follow the load of CAUSE, which would otherwise overwrite what this refreshes.
    psx_irq_refresh_cause_ip2();
    uint32_t p = rd(c, t + 0x88);
    c->r[26] = p;
    if (p == PSX_EXC_SENTINEL) sentinel_in_tcb(t, "restore_context_from_tcb");
    ctx_ring_note(c, 1, t, p);
    return p;
}

void psx_save_critical_context(CPUState* c, uint32_t p, int f) {
    if (!c->read_word || !c->write_word) return;
    uint32_t t = psx_sched_current_tcb(c);
    if (t == 0 || !psx_sched_tcb_valid(c, t)) return;
    uint32_t sr0 = c->cop0[PSX_COP0_SR];
    psx_save_context_to_tcb(c, t, p);
    uint32_t s = rd(c, t + 0x94);
    // The stored SR is in pushed form: bit 2 is the interrupt enable that the restore brings down
    // to bit 0, and bit 10 the mask bit of the hardware interrupt line. An SR of 0x401 is stored
    // as 0x404; with f == 1 that becomes 0, and offset 0x10, the slot of r2, gets 1 because both
    // bits were on. Another f sets both bits and leaves r2 alone.
    if (f == 1) {
        wr(c, t + 0x94, s & ~0x404u);
        wr(c, t + 0x10, ((sr0 & 0x001u) && (sr0 & 0x400u)) ? 1u : 0u);
    } else {
        wr(c, t + 0x94, s | 0x404u);
    }
    // Clears the branch-delay bit 31 and the exception code in bits 2 to 6, then sets code 8, a
    // syscall (8 << 2 is 0x20).
    wr(c, t + 0x98, (c->cop0[PSX_COP0_CAUSE] & 0x7FFFFF83u) | 0x20u);
}

// Does not return. g_sched_escape must be filled in first, and the jump is valid only while
// psx_scheduler_run is still on the host stack.
void psx_scheduler_escape() { psx_longjmp(g_scheduler_jmpbuf, 1); }

void psx_scheduler_run(CPUState* c) {
    g_in_scheduler_run = 1;
    // A resume armed before the run has to survive the start; any other mode is a leftover of an
    // earlier run and is dropped.
    if (g_sched_resume_armed) g_sched_resume_armed = 0;
    else g_sched_escape.mode = PSX_SCHED_NONE;

    // Only plain values live in this frame across the escape point.
    if (psx_setjmp(g_scheduler_jmpbuf) != 0) reset_after_escape();

    for (;;) {
        uint32_t p;
        uint32_t mode = g_sched_escape.mode;
        if (mode == PSX_SCHED_FATAL) {
            g_in_scheduler_run = 0;
            trap_crash("scheduler: structured FATAL escape");
        }
        if (mode == PSX_SCHED_END || mode == PSX_SCHED_LOBBY) {
            g_in_scheduler_run = 0;
            return;
        }
        if (mode == PSX_SCHED_RESUME_AT && g_sched_escape.resume_pc != 0) {
            p = g_sched_escape.resume_pc;
            g_sched_escape.mode = PSX_SCHED_NONE;
            c->pc = p;
            psx_irq_arm_compiled_resume_pc(p);
            if (g_sched_restore_edge_check) {
                // Cleared before the check, so that the request is used up even if the check
                // leaves by a jump.
                g_sched_restore_edge_check = 0;
                psx_check_interrupts_dispatch_entry(c, p);
            }
        } else {
            uint32_t t = psx_sched_current_tcb(c);
            if (t != 0 && psx_sched_tcb_valid(c, t)) {
                p = psx_restore_context_from_tcb(c, t);
                if (!psx_is_dispatchable(p))
                    trap_crashf("scheduler: TCB 0x%08X has non-dispatchable resume PC 0x%08X", t, p);
                g_sched_escape.mode = PSX_SCHED_NONE;
                c->pc = p;
            } else {
                g_sched_escape.mode = PSX_SCHED_NONE;
                p = c->pc;
                // A state change left no PC to resume at: the engine that
                // took the snapshot knows a good one.
                uint32_t found = 0;
                if (p == 0 && g_sched_top_level_resume && s_recovery.recover_null_pc &&
                    s_recovery.recover_null_pc(c, &found))
                    c->pc = p = found;
            }
        }

        // Comes back only when the guest code returns normally; an escape lands at psx_setjmp
        // above instead.
        psx_dispatch(c, p);

        uint32_t r = g_sched_return_tcb;
        uint32_t cur = psx_sched_current_tcb(c);
        // A thread whose code has ended hands over to the one that switched to it. The request is
        // used up first, so the next plain return ends the run unless a new switch has set it
        // again. THREAD_SWITCH has no branch of its own above: the loop falls through to loading
        // the current TCB, which is now r.
        if (r != 0 && psx_sched_tcb_valid(c, r) && r != cur) {
            g_sched_return_tcb = 0;
            psx_sched_set_current_tcb(c, r);
            g_sched_escape.mode = PSX_SCHED_THREAD_SWITCH;
            psx_sched_escape_ring_note(1, r, r, 0, c);
            continue;
        }
        g_sched_escape.mode = PSX_SCHED_END;
        g_in_scheduler_run = 0;
        return;
    }
}

// For use inside a running loop, as psx_scheduler_can_resume_at tests; psx_scheduler_arm_resume
// serves before the loop starts.
void psx_scheduler_resume_at(uint32_t p) {
    if (!psx_is_dispatchable(p)) trap_crashf("savestate restore: non-dispatchable resume PC 0x%08X", p);
    g_sched_escape = {PSX_SCHED_RESUME_AT, 0, p};
    g_sched_top_level_resume = 1;
    g_sched_restore_edge_check = 1;
    psx_irq_arm_compiled_resume_pc(p);
    psx_scheduler_escape();
}

// Stores the same request without jumping, and g_sched_resume_armed keeps psx_scheduler_run from
// dropping it. A bad PC gives 0 here, where psx_scheduler_resume_at stops the program.
int psx_scheduler_arm_resume(uint32_t p) {
    if (!psx_is_dispatchable(p)) return 0;
    g_sched_escape = {PSX_SCHED_RESUME_AT, 0, p};
    g_sched_top_level_resume = 1;
    g_sched_restore_edge_check = 1;
    g_sched_resume_armed = 1;
    psx_irq_arm_compiled_resume_pc(p);
    return 1;
}

int psx_scheduler_can_resume_at(uint32_t p) {
    return g_in_scheduler_run && psx_hle_scheduler_enabled() && psx_is_dispatchable(p);
}

// Unlike the savestate resumes, this asks for no interrupt check at the entry. t only goes into
// the ring.
void psx_scheduler_rfe_resume(CPUState* c, uint32_t p, uint32_t t) {
    g_sched_escape = {PSX_SCHED_RESUME_AT, 0, p};
    psx_sched_escape_ring_note(2, t, 0, p, c);
    psx_scheduler_escape();
}

void psx_scheduler_top_level_resume_clear() { g_sched_top_level_resume = 0; }

int psx_scheduler_top_level_resume_active() { return g_sched_top_level_resume != 0; }

bool psx_scheduler_attach_resume_recovery(const PsxResumeRecoveryOps* ops) {
    return psx_ops_attach(s_recovery, ops, "scheduler: resume recovery");
}

uint32_t psx_scheduler_return_tcb() { return g_sched_return_tcb; }

void psx_scheduler_set_return_tcb(uint32_t t) { g_sched_return_tcb = t; }

void psx_request_return_to_lobby() {
    g_return_to_lobby_req = 1;
    // Inside a run the jump makes the loop return and this call never comes back. Outside one
    // there is nothing to jump to, so only the flag stays for the caller to read.
    if (g_in_scheduler_run) {
        g_sched_escape = {PSX_SCHED_LOBBY, 0, 0};
        psx_scheduler_escape();
    }
}

uint32_t psx_return_to_lobby_requested() { return g_return_to_lobby_req; }

void psx_clear_return_to_lobby() { g_return_to_lobby_req = 0; }

void psx_hle_scheduler_set_default(int on) { s_sched.hle_sched_default = on ? 1 : 0; }

int psx_hle_scheduler_enabled() {
    // Read once and then kept, so psx_hle_scheduler_set_default has no effect after the first
    // call. A non-empty option wins over the default, and only a leading 0 turns the scheduler
    // off.
    if (s_sched.mode < 0) {
        const char* e = psx_host_option("PSX_HLE_SCHEDULER");
        if (e && *e) s_sched.mode = e[0] == '0' ? 0 : 1;
        else s_sched.mode = s_sched.hle_sched_default;
    }
    return s_sched.mode;
}

void psx_scheduler_reset_for_tests() {
    s_sched.mode = -1;
    s_sched.hle_sched_default = 1;
    g_sched_escape = {};
    g_in_scheduler_run = 0;
    g_sched_resume_armed = 0;
    g_sched_restore_edge_check = 0;
    g_sched_top_level_resume = 0;
    g_sched_return_tcb = 0;
    g_return_to_lobby_req = 0;
    psx_thread_switch_reset_for_tests();
}

const char* psx_hle_scheduler_name() {
    return psx_hle_scheduler_enabled() ? "HLE (deterministic TCB)" : "LLE (host fibers)";
}
