// The session scheduler: the loop every abandonment of the host stack jumps
// back to, guest thread control blocks (TCB) and guest thread switching.
#pragma once

#include <csetjmp>
#include <cstdint>

#include "psx_cpu.h"

enum : uint32_t {
    PSX_EXC_SENTINEL = 0x80000048u,  // EPC of a delivered interrupt, never a resume PC
    PSX_TCB_SIZE = 192,
    PSX_TCB_STATUS_IN_USE = 0x4000,
    PSX_TCB_STATUS_SAVEABLE = 0x1000,
};

// Escape modes of the scheduler record.
enum : uint32_t {
    PSX_SCHED_NONE = 0,
    PSX_SCHED_THREAD_SWITCH = 1,
    PSX_SCHED_RESUME_AT = 2,
    PSX_SCHED_END = 3,
    PSX_SCHED_LOBBY = 4,
    PSX_SCHED_FATAL = 5,
};

struct PsxSchedEscape {
    uint32_t mode;
    uint32_t target_tcb;  // for inspection only
    uint32_t resume_pc;
};

extern PsxSchedEscape g_sched_escape;
extern uint32_t g_in_scheduler_run;
extern uint32_t g_sched_resume_armed;
extern uint32_t g_sched_restore_edge_check;
extern uint32_t g_sched_top_level_resume;
extern uint32_t g_sched_return_tcb;
extern uint32_t g_return_to_lobby_req;

void psx_scheduler_run(CPUState* ctx);
[[noreturn]] void psx_scheduler_resume_at(uint32_t pc);
int psx_scheduler_arm_resume(uint32_t pc);
int psx_scheduler_can_resume_at(uint32_t pc);
[[noreturn]] void psx_scheduler_rfe_resume(CPUState* ctx, uint32_t pc, uint32_t current_tcb);
// Long jump to the loop with the escape record as the caller wrote it.
[[noreturn]] void psx_scheduler_escape();
// The resume a state load asked for has been made once the next vertical
// blank comes: interrupts from then on return as in a run that never loaded.
void psx_scheduler_top_level_resume_clear();
int psx_scheduler_top_level_resume_active();
// What a resume with no PC may ask (the rollback engine attaches it while a
// rollback match runs; the runtime cannot call netplay/ itself).
struct PsxResumeRecoveryOps {
    int (*recover_null_pc)(CPUState* ctx, uint32_t* out);  // 1 with *out set
};
bool psx_scheduler_attach_resume_recovery(const PsxResumeRecoveryOps* ops);  // null detaches
uint32_t psx_scheduler_return_tcb();
void psx_scheduler_set_return_tcb(uint32_t tcb);
void psx_request_return_to_lobby();
uint32_t psx_return_to_lobby_requested();
void psx_clear_return_to_lobby();
void psx_hle_scheduler_set_default(int on);
int psx_hle_scheduler_enabled();
int psx_is_dispatchable(uint32_t pc);

// TCBs (guest RAM, through the context's bus slots).
void psx_save_context_to_tcb(CPUState* ctx, uint32_t tcb, uint32_t resume_pc);
void psx_sched_save_context(CPUState* ctx, uint32_t tcb, uint32_t resume_pc);
uint32_t psx_restore_context_from_tcb(CPUState* ctx, uint32_t tcb);
void psx_save_critical_context(CPUState* ctx, uint32_t resume_pc, int function);
uint32_t psx_sched_current_tcb(CPUState* ctx);
void psx_sched_set_current_tcb(CPUState* ctx, uint32_t tcb);
int psx_sched_tcb_valid(CPUState* ctx, uint32_t tcb);

// Diagnostic rings (written, never read by the program).
struct PsxThreadCtxRecord {
    uint32_t seq, frame;
    uint8_t kind;  // 0 save, 1 restore
    uint32_t tcb, resume_pc, sp, ra, sr, epc;
};
struct PsxSchedEscapeRecord {
    uint32_t seq, frame, kind, tcb_a, tcb_b, resume_pc, ctx_pc, ra, sp;
};
extern PsxThreadCtxRecord g_thread_ctx_ring[256];
extern uint64_t g_thread_ctx_ring_seq;
extern PsxSchedEscapeRecord g_sched_escape_ring[256];
extern uint64_t g_sched_escape_seq;
void psx_sched_escape_ring_note(uint32_t kind, uint32_t tcb_a, uint32_t tcb_b, uint32_t resume_pc, CPUState* ctx);

// ChangeThread (SYSCALL function 3); same result convention as psx_syscall.
int psx_change_thread(CPUState* ctx);
void psx_thread_fiber_entry(void* slot);
// switches, same-thread, not-taken, first EPC, first target, first frame
void psx_changethread_in_handler_stats(uint32_t out[6]);
// Fiber stack size in bytes (PSX_FIBER_STACK_KB, read once).
uint32_t psx_fiber_stack_bytes();
// After a jump to the scheduler's escape point (on the main stack): the
// interpreter's host-stack guard gets the main stack's base back.
void psx_thread_switch_reset_after_escape();

// Display name of the scheduler choice ("HLE (deterministic TCB)" or
// "LLE (host fibers)"), for start-up's report line.
const char* psx_hle_scheduler_name();

// Test support: forget the cached scheduler choice, host threads and rings.
void psx_scheduler_reset_for_tests();
void psx_thread_switch_reset_for_tests();
