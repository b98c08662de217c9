// Synchronous CPU exceptions raised by guest code (SYSCALL, BREAK, overflow,
// misaligned accesses), targets without a translation, and the ledger of
// call-contract bails.
#pragma once

#include <cstdint>

#include "psx_cpu.h"

// SYSCALL with the context's pc at the SYSCALL; function number in a0.
// 0: continue after the SYSCALL; 1: leave, the dispatcher continues at pc
// (the guest's exception vector for functions other than 1, 2 and 3).
int psx_syscall(CPUState* ctx, uint32_t code);
[[noreturn]] void psx_break(CPUState* ctx, uint32_t code, uint32_t pc);
int psx_break_enter_guest_vector(CPUState* ctx, uint32_t pc);
struct PsxBreakGuestStats {
    uint32_t count;
    uint32_t first_pc;
    uint32_t first_code;
};
void psx_break_guest_vector_stats(PsxBreakGuestStats* out);
// Overflow of the ADD, ADDI or SUB at ctx->pc, and a misaligned halfword or
// word access at `address` by the load or store at `pc`: the guest's
// exception (12; 4 for a load, 5 for a store, with BadVaddr), entered as the
// console enters it, ctx->pc at the vector. The caller leaves without writing
// the destination or doing the access. With PSX_FAIL_FAST_CPU_EXCEPTIONS=1
// (or the setter) they stop the program with the fatal report instead, as
// the overflow does when ctx->pc does not name the instruction (0).
void psx_arith_overflow(CPUState* ctx);
void psx_unaligned_access(CPUState* ctx, uint32_t address, uint32_t pc);
// Exception entry of a synchronous exception `code` raised by the instruction
// at `pc`: EPC (the branch, with Cause.BD, when `pc` is a delay slot), Cause
// code, BadVaddr for address errors (4, 5), SR push, ctx->pc = the vector
// (0xBFC00180 while SR.BEV, else 0x80000080).
void psx_raise_cpu_exception(CPUState* ctx, uint32_t code, uint32_t pc, uint32_t badvaddr);
// 1 when the guest word before `pc` is a branch or jump.
int psx_insn_in_delay_slot(uint32_t pc);
// Exceptions entered per code by psx_raise_cpu_exception.
uint64_t psx_cpu_exceptions_raised(uint32_t code);
// The fail-fast switch (otherwise read once from PSX_FAIL_FAST_CPU_EXCEPTIONS).
void psx_set_fail_fast_cpu_exceptions(int on);

// A target nobody can run: decodes a few simple forms, else reports it.
// Leaves the next PC in ctx->pc (0 = nothing to run). A misaligned target
// raises the fetch address error (EPC = BadVaddr = target), or stops with the
// report under the CPU-exception fail-fast switch.
void psx_unknown_dispatch(CPUState* ctx, uint32_t target, uint32_t phys_target);

// Why a native SYSCALL path left pc at 0 (diagnostics).
extern uint32_t g_pc0_reason;

// Bail ledger.
void psx_bail_record(uint32_t site_ra, uint32_t site_sp, uint32_t wild_pc, uint32_t guest_sp);
void psx_bail_ledger_top(uint32_t* site_ra, uint32_t* wild_pc, uint32_t* site_sp, uint32_t* guest_sp, uint64_t* count,
                         uint32_t* unique);
void psx_ra_tripwire(CPUState* ctx, uint32_t prev_ra, uint32_t pc, uint32_t site);
extern uint64_t g_psx_bail_anomaly;
extern uint32_t g_bail_first_site_ra, g_bail_first_wild_pc, g_bail_first_site_sp, g_bail_first_guest_sp,
    g_bail_first_frame, g_bail_first_in_exc;
extern uint32_t g_ra_tw_latched, g_ra_tw_site, g_ra_tw_pc, g_ra_tw_prev_ra, g_ra_tw_frame, g_ra_tw_in_exc, g_ra_tw_sp;

// The crash note of every fatal trap: writes the message and a newline to
// psx_crash.txt in the working folder, then halts (never returns).
[[noreturn]] void trap_crash(const char* message);
// printf-style form of the same.
[[noreturn]] void trap_crashf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Test support: forget the fail-fast decision, the ledger and the latches.
void psx_exceptions_reset_for_tests();
