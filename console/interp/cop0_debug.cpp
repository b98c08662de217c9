// The processor's data breakpoints (COP0 BDA, BDAM and DCIC). While DCIC arms
// write breaks every instruction takes the plain step, whose stores ask
// interp_write_break before they reach the bus; nothing is looked at
// otherwise.
#include "interp_internal.h"
#include "psx_cpu.h"
#include "psx_interp.h"
#include "psx_memory.h"

namespace {

enum : uint32_t {
    kCop0Bda = 5,
    kCop0Dcic = 7,
    kCop0Bdam = 9,
    kDcicStatus = 0x15u,  // DB (any break), DA (data address), W (write)
    kDcicWriteArmed = 0x0A800000u,  // DE, DAE and DW
    kDcicKernel = 1u << 29,
    kDcicUser = 1u << 30,
    kDcicTrap = 1u << 31,
};

struct Cop0DebugState {
    bool stepping;  // holds one count of g_interp_step_only
};
Cop0DebugState s_cd;

bool write_armed(uint32_t dcic) {
    return (dcic & kDcicWriteArmed) == kDcicWriteArmed && (dcic & (kDcicKernel | kDcicUser)) != 0;
}

}  // namespace

int32_t g_psx_cop0_write_break_armed = 0;

void psx_cop0_sync(const CPUState* ctx) {
    memory_cache_mode_update();
    const bool armed = ctx && write_armed(ctx->cop0[kCop0Dcic]);
    g_psx_cop0_write_break_armed = armed ? 1 : 0;
    if (armed == s_cd.stepping) return;
    s_cd.stepping = armed;
    g_interp_step_only += armed ? 1 : -1;
}

int interp_detail::interp_write_break(CPUState* ctx, uint32_t pc, uint32_t addr) {
    const uint32_t dcic = ctx->cop0[kCop0Dcic];
    if (!write_armed(dcic)) return 0;
    // The compare is on the virtual address; the user and kernel enables
    // choose by its segment (the user segment below 0x80000000), not by the
    // processor's mode: a program running in kernel mode breaks on a user
    // segment store with only the user enable set.
    if (!(dcic & (addr < 0x80000000u ? kDcicUser : kDcicKernel))) return 0;
    if (((addr ^ ctx->cop0[kCop0Bda]) & ctx->cop0[kCop0Bdam]) != 0) return 0;
    ctx->cop0[kCop0Dcic] = dcic | kDcicStatus;
    if (!(dcic & kDcicTrap)) return 0;
    // The store is made, then the break is taken with EPC at it; the debug
    // vector sits below the general one.
    const uint32_t sr = ctx->cop0[PSX_COP0_SR];
    interp_raise_exception(ctx, PSX_EXC_BP, pc, 0);
    ctx->pc = (sr & PSX_SR_BEV) ? 0xBFC00140u : 0x80000040u;
    return 1;
}
