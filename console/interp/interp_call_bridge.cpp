// The call bridge: interpreted code calling native code (translated
// functions, overrides, any address the dispatcher runs) as nested host
// calls, with the host-stack guard and the call-contract check.
#include <cstdlib>

#include "interp_internal.h"
#include "psx_dispatch.h"
#include "psx_exceptions.h"
#include "psx_game_tables.h"
#include "psx_host_options.h"
#include "psx_interp_probes.h"
#include "psx_irq_delivery.h"
#include "psx_precise.h"

using namespace interp_detail;

// Runs native code from interpreted code on the host stack and tells the caller whether to carry
// on or unwind. interp_enter_compiled measures the stack before nesting and turns a call that is
// too deep into a bail. dispatch_nonlocal_call reads the outcome of a dispatched call from
// g_psx_call_bail and ctx->pc, and psx_call_contract compares a returned call's registers with
// what its caller expects. A set g_psx_call_bail means unwind, with ctx->pc naming where the guest
// goes on.
int32_t g_mixed_depth = 0;
uint32_t g_nl_exit_code = 0;

namespace {

// The host-stack guard of nested guest calls: the switch (-1 unread), the
// budget in bytes and the base it is measured from.
struct CallBridgeState {
    int32_t stack_guard = -1;  // PSX_MIXED_OWNER
    uint64_t stack_budget;  // bytes
    uintptr_t stack_base;
};
CallBridgeState s_bridge;

// Unset options give the guard on and 700 * 1024 = 716800 bytes; "10", or text that strtol reads
// as 0, is raised to 64 KB. Once stack_guard leaves -1 the options are not read again.
void read_switches() {
    if (s_bridge.stack_guard >= 0) return;
    const char* v = psx_host_option("PSX_MIXED_OWNER");
    s_bridge.stack_guard = (v && v[0] == '0') ? 0 : 1;
    const char* kb = psx_host_option("PSX_MIXED_STACK_KB");
    long n = (kb && *kb) ? std::strtol(kb, nullptr, 10) : 700;
    if (n < 64) n = 64;
    s_bridge.stack_budget = (uint64_t)n * 1024u;
}

}  // namespace

void interp_note_host_stack_base(void) {
    char here;
    s_bridge.stack_base = (uintptr_t)&here;
}

uintptr_t interp_host_stack_base(void) { return s_bridge.stack_base; }

void interp_set_host_stack_base(uintptr_t base) { s_bridge.stack_base = base; }

uint32_t interp_enter_compiled(CPUState* ctx, uint32_t target) {
    if (__builtin_expect(target == g_interp_title_sites.entry, 0) && g_interp_title_sites.on)
        psx_site_note(&g_site_reentry, (uint32_t)s_frame_count);
    if (!psx_game_text_native_ok(target)) return 0;
    read_switches();
    if (s_bridge.stack_guard && s_bridge.stack_base != 0) {
        char here;
        uintptr_t cur = (uintptr_t)&here;
        // Assumes a host stack that grows down. The first test also keeps the unsigned subtraction
        // from wrapping when cur lies above the base.
        if (cur < s_bridge.stack_base && s_bridge.stack_base - cur > s_bridge.stack_budget) {
            // The target has not started yet, so leaving it in pc lets the call run from its first
            // instruction after the unwind.
            ctx->pc = target;
            g_psx_call_bail = 1;
            return 1;
        }
    }
    ++g_mixed_depth;
    ls_func_enter(target, ctx);
    int32_t phase = g_dirty_ram.exec_phase;
    g_dirty_ram.exec_phase = 3;
    int r = psx_dispatch_game_compiled(ctx, target);
    g_dirty_ram.exec_phase = phase;
    ls_func_exit(target, ctx, (uint32_t)r);
    --g_mixed_depth;
    return (uint32_t)r;
}

uint32_t dispatch_nonlocal_call(CPUState* ctx, uint32_t target, uint32_t ret, uint32_t* next) {
    int32_t phase = g_dirty_ram.exec_phase;
    g_dirty_ram.exec_phase = 3;
    // Cleared first, so that a non-zero pc afterwards means the callee left for somewhere other
    // than its return.
    ctx->pc = 0;
    psx_dispatch_call(ctx, target, ret);
    g_dirty_ram.exec_phase = phase;
    if (g_psx_call_bail) {
        g_nl_exit_code = 11;
        return 1;
    }
    if (ctx->pc != 0) {
        g_nl_exit_code = 12;
        return 1;
    }
    ctx->pc = ret;
    g_nl_exit_code = 13;
    // Return-boundary pump, as a bridged call's return.
    if (dirty_ram_pump_boundary(ctx, ret, 5)) return 1;
    ctx->pc = 0;
    *next = ret;
    return 0;
}

uint32_t psx_call_contract(CPUState* ctx, uint32_t ret, uint32_t sp) {
    if (g_psx_call_bail) {
        // Both must match: in a recursive function the same return address occurs at several stack
        // depths, and only sp tells the frames apart.
        if (ctx->pc == ret && ctx->r[29] == sp) {
            g_psx_call_bail = 0;
            ctx->pc = 0;
            ++g_psx_bail_resolved;
            return 0;
        }
        return 1;
    }
    if (ctx->r[29] == sp && ctx->r[31] == ret) return 0;
    g_psx_call_bail = 1;
    ++g_psx_bail_first;
    psx_bail_record(ret, sp, ctx->r[31], ctx->r[29]);
    // The guest's own r31 says where it was really returning to, so the outer frames compare
    // themselves with that address.
    ctx->pc = ctx->r[31];
    return 1;
}
