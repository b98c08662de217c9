// Start values of the processor context.
#include <cstring>

#include "psx_clock.h"
#include "psx_cpu.h"

// Zeroes a processor context and gives a few fields their own start values, and converts its
// absolute ready cycles to waits relative to `now` and back, so that saved timing can resume at
// another clock value.
void psx_cpu_reset(CPUState* ctx) {
    std::memset(ctx, 0, sizeof *ctx);
    ctx->load_pending = PSX_LOAD_NONE;
    ctx->pc = PSX_RESET_VECTOR;
    ctx->cop0[PSX_COP0_SR] = PSX_SR_BEV;
}

void psx_cpu_timing_save(const CPUState* ctx, uint64_t now, PsxCpuTimingState* out) {
    // A deadline already passed is stored as 0 instead of a wrapped unsigned difference: ready at
    // 1050 with now at 1000 gives 50, ready at 900 gives 0. Restoring adds the wait to the new
    // clock.
    out->muldiv_ready_in = ctx->muldiv_ready_cycle > now ? ctx->muldiv_ready_cycle - now : 0;
    out->gte_ready_in = ctx->gte_ready_cycle > now ? ctx->gte_ready_cycle - now : 0;
    std::memcpy(out->load_countdown, ctx->load_countdown, sizeof out->load_countdown);
    out->load_current = ctx->load_current;
    out->load_last = ctx->load_last;
    out->load_pending = ctx->load_pending;
    out->load_pending_count = ctx->load_pending_count;
}

void psx_cpu_timing_restore(CPUState* ctx, uint64_t now, const PsxCpuTimingState* in) {
    ctx->muldiv_ready_cycle = now + in->muldiv_ready_in;
    ctx->gte_ready_cycle = now + in->gte_ready_in;
    std::memcpy(ctx->load_countdown, in->load_countdown, sizeof ctx->load_countdown);
    // Register numbers beyond slot 32 would index outside the countdown table.
    ctx->load_current = in->load_current <= 32 ? in->load_current : 0;
    ctx->load_last = in->load_last <= 32 ? in->load_last : 32;
    ctx->load_pending = in->load_pending <= 32 ? in->load_pending : 32;
    ctx->load_pending_count = in->load_pending_count;
    g_boot_state_cpu_timing_restored = 1;
}
