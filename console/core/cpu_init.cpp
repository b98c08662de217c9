// Building the processor context for a game: start values, instruction cache,
// default bus slots and the registrations of its SR and Cause words.
#include "psx_cpu.h"
#include "psx_debug.h"
#include "psx_interp.h"
#include "psx_irq.h"
#include "psx_memory.h"

void psx_cpu_install_default_bus(CPUState* ctx) {
    ctx->read_word = psx_read_word;
    ctx->write_word = psx_write_word;
    ctx->read_half = psx_read_half;
    ctx->write_half = psx_write_half;
    ctx->read_byte = psx_read_byte;
    ctx->write_byte = psx_write_byte;
}

void psx_cpu_init(CPUState* ctx) {
    psx_cpu_reset(ctx);
    psx_cop0_sync(ctx);
    psx_icache_reset();
    psx_cpu_install_default_bus(ctx);
    // The bus reads SR and the interrupt controller drives Cause.IP2 in place.
    memory_set_sr_ptr(&ctx->cop0[PSX_COP0_SR]);
    psx_irq_set_cause_ptr(&ctx->cop0[PSX_COP0_CAUSE]);
    debug_cpu_ptr = ctx;
}
