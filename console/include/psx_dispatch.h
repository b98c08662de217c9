// The dispatcher: the trampoline that runs guest code by address and walks the
// guest's call graph (translated functions leave their next address in `pc`).
#pragma once

#include <cstdint>

#include "psx_bios.h"
#include "psx_cpu.h"

// The loop behind both dispatch entries. return_address 0 = plain dispatch
// (runs until the code leaves pc 0); non-zero = dispatch call (runs until the
// guest returns to it at the caller's stack depth, or a bail passes through).
void psx_dispatch_impl(CPUState* ctx, uint32_t pc, uint32_t return_address);

// The built-in back end's two entries (both enter psx_dispatch_impl).
void OpenBIOS_psx_dispatch(CPUState* ctx, uint32_t pc);
void OpenBIOS_psx_dispatch_call(CPUState* ctx, uint32_t pc, uint32_t return_address);

// Dispatcher state (emulation thread only).
extern int32_t g_psx_dispatch_depth;  // activations on the host stack
extern uint32_t g_psx_call_unit_depth;  // nesting of overlay call units (the overlay loader raises it)
extern int32_t g_psx_call_bail;  // a dispatch call lost its return
extern uint64_t g_psx_bail_first;
extern uint64_t g_psx_bail_resolved;
extern uint64_t g_psx_bail_flattened;
extern uint64_t g_dispatch_static_hits;  // calls into translated BIOS rows
extern uint32_t g_debug_current_func_addr;
extern uint64_t g_psx_dispatch_iterations;  // targets resolved (diagnostics)

// The interpreter, attached by interp_install with a complete table
// (psx_attach.h; null detaches):
//  dirty_ram_dispatch(ctx, target, return address): runs guest addresses the
//      translated tables do not serve (rewritten RAM, title text whose
//      translation is refused, code outside the text); non-zero when it
//      handled the target.
//  icache_fetch(ctx, address): instruction fetch through the cache model, for
//      the vector stubs the dispatcher emulates.
// Nothing attached: such targets go to the unknown-target path and the stubs
// have no fetch timing.
struct PsxDispatchInterpOps {
    int (*dirty_ram_dispatch)(CPUState* ctx, uint32_t pc, uint32_t return_address);
    void (*icache_fetch)(CPUState* ctx, uint32_t address);
};
bool psx_dispatch_attach_interp(const PsxDispatchInterpOps* ops);

// Resets the dispatcher's per-stack state after a long jump to the scheduler.
void psx_dispatch_reset_after_escape();
