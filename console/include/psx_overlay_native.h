// The console's two doors into compiled overlay code: the RAM-code
// dispatcher asks `dispatch` before it interprets a target, the interpreter's
// call bridge asks `call` before it follows a JAL/JALR into RAM. The overlay
// loader attaches the table while it holds loaded shards (psx_attach.h:
// every slot filled, null detaches); with nothing attached both doors cost
// one pointer test.
#pragma once

#include <cstdint>

#include "psx_cpu.h"

struct PsxOverlayNativeOps {
    // Runs `target` natively when a loaded shard holds it and RAM still has
    // the bytes it was compiled from; 1 when it ran (ctx->pc then holds the
    // next address, 0 for a plain return to the caller).
    int (*dispatch)(CPUState* ctx, uint32_t target, uint32_t ret);
    int (*call)(CPUState* ctx, uint32_t target);
    // Whether a loaded shard has an entry at pc (runs are not built there).
    int (*has_entry)(uint32_t pc);
};
extern PsxOverlayNativeOps g_overlay_native;
bool psx_overlay_native_attach(const PsxOverlayNativeOps* ops);

// What compiled overlay code needs of the interpreter to spend the guest
// cycles it would: the fetch and step charge of instruction w at pc (the
// instruction cache, the interlocks), and whether native code may start now
// (not while a delayed load waits to land in the first instruction).
void psx_overlay_native_step(CPUState* ctx, uint32_t pc, uint32_t w);
int psx_overlay_native_enter_ok(const CPUState* ctx);
