// Multiply/divide and GTE result latency on the guest clock.
#include "psx_clock_latency.h"

const uint8_t PSX_MULT_TAB24[24] = {
    14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14,  // 0..11 leading zeros
    10, 10, 10, 10, 10, 10, 10, 10, 10,  // 12..20
    7,  7,  7,  // 21..23
};

const uint8_t PSX_GTE_LAT_M1[64] = {
    /* 0x00 */ 14, 14, 0,  0,  0,  0, 7,  0,
    /* 0x08 */ 0,  0,  0,  0,  5,  0, 0,  0,
    /* 0x10 */ 7,  7,  7,  18, 12, 0, 43, 0,
    /* 0x18 */ 0,  0,  7,  16, 10, 0, 13, 0,
    /* 0x20 */ 29, 0,  0,  0,  0,  0, 0,  0,
    /* 0x28 */ 4,  7,  16, 0,  0,  4, 4,  0,
    /* 0x30 */ 22, 0,  0,  0,  0,  0, 0,  0,
    /* 0x38 */ 0,  0,  0,  0,  0,  4, 4,  38,
};

namespace {

// Stall amounts are unscaled: the ready cycles already hold scaled latencies.
void charge_wait(uint64_t k) {
    while (k > 0) {
        uint32_t part = k > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)k;
        psx_advance_cycles(part);
        k -= part;
    }
}

uint32_t scaled_latency(uint32_t latency) {
    return g_psx_gcs_recip_q16 == PSX_GCS_Q16_ONE ? latency : psx_gcs_scale(latency);
}

}  // namespace

void psx_muldiv_set(CPUState* ctx, uint32_t latency) {
    psx_cyc_batch_flush();
    ctx->muldiv_ready_cycle = psx_cycle_count + scaled_latency(latency);
}

void psx_muldiv_stall_slow(CPUState* ctx) {
    const uint64_t now = psx_cycle_count;
    if (now >= ctx->muldiv_ready_cycle) return;
    if (ctx->muldiv_ready_cycle == now + 1) {
        // The reading instruction's own cycle covers it.
        ctx->muldiv_ready_cycle = now;
        return;
    }
    const uint64_t s = ctx->muldiv_ready_cycle - now;
    unsigned i = ctx->load_current > 32 ? 32u : ctx->load_current;
    // The stall also covers an outstanding load.
    ctx->load_countdown[i] = s >= ctx->load_countdown[i] ? 0 : (uint8_t)(ctx->load_countdown[i] - s);
    charge_wait(s);
}

void psx_gte_charge_wait(CPUState* ctx) {
    if (psx_cycle_count < ctx->gte_ready_cycle) charge_wait(ctx->gte_ready_cycle - psx_cycle_count);
}

void psx_gte_read(CPUState* ctx, uint32_t rt) {
    psx_cyc_batch_flush();
    if (psx_cycle_count < ctx->gte_ready_cycle) {
        uint64_t w = ctx->gte_ready_cycle - psx_cycle_count;
        ctx->load_pending_count = w > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)w;
        charge_wait(w);
    } else {
        ctx->load_pending_count = 0;
    }
    ctx->load_pending = (uint8_t)(rt & 31u);
}
