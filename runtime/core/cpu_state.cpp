// Start values of the processor context.
#include <cstring>

#include "psx_cpu.h"

void psx_cpu_reset(CPUState* ctx)
{
    std::memset(ctx, 0, sizeof *ctx);
    ctx->load_pending = PSX_LOAD_NONE;
    ctx->pc = PSX_RESET_VECTOR;
    ctx->cop0[PSX_COP0_SR] = PSX_SR_BEV;
}
