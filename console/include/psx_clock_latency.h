// Multiply/divide and GTE result latency. The multiply/divide unit and the GTE
// run beside the instruction stream: a start records when its result will be
// ready (muldiv_ready_cycle / gte_ready_cycle of CPUState), a reader that
// comes too early charges the cycles still missing.
//
// Use by the instruction executors (interpreter and translated code alike):
//   MULT   psx_muldiv_set(ctx, psx_mult_latency_s(rs))
//   MULTU  psx_muldiv_set(ctx, psx_mult_latency_u(rs))
//   DIV, DIVU  psx_muldiv_set(ctx, PSX_DIV_LATENCY)
//   MFHI, MFLO  psx_muldiv_stall(ctx) before the read
//   MFC2, CFC2  psx_gte_read(ctx, rt) before the move
//   MTC2, CTC2, LWC2, SWC2  psx_gte_stall(ctx) before the access
//   timed GTE command  psx_gte_set(ctx, psx_gte_cmd_latency(word)) after it
#pragma once

#include <cstdint>

#include "psx_clock.h"
#include "psx_cpu.h"

enum : uint32_t { PSX_DIV_LATENCY = 37 };

// Multiplication cycles by the number of leading zero bits of the operand.
extern const uint8_t PSX_MULT_TAB24[24];
// GTE command cycles by the low 6 bits of the command word.
extern const uint8_t PSX_GTE_LAT_M1[64];

// Bit 10 is forced on, so the index never exceeds 21.
inline uint32_t psx_mult_latency_u(uint32_t operand) { return PSX_MULT_TAB24[__builtin_clz(operand | 0x400u)]; }

// A negative operand counts as its one's complement.
inline uint32_t psx_mult_latency_s(int32_t operand) {
    uint32_t v = (uint32_t)(operand ^ (operand >> 31));
    return PSX_MULT_TAB24[__builtin_clz(v | 0x400u)];
}

inline uint32_t psx_gte_cmd_latency(uint32_t command) { return PSX_GTE_LAT_M1[command & 0x3Fu]; }

// A multiplication or division starts now (latency is scaled by the cycle scale).
void psx_muldiv_set(CPUState* ctx, uint32_t latency);

// Slow halves (a stall is due).
void psx_muldiv_stall_slow(CPUState* ctx);
void psx_gte_charge_wait(CPUState* ctx);

// The four multiply/divide instructions' results (HI, LO) alone.
// DIV / DIVU with the R3000A results for a zero divisor and 0x80000000 / -1.
static inline void psx_div_results(CPUState* ctx, uint32_t rs, uint32_t rt) {
    int32_t n = (int32_t)rs, d = (int32_t)rt;
    if (d == 0) {
        ctx->lo = n >= 0 ? 0xFFFFFFFFu : 1u;
        ctx->hi = rs;
    } else if (rs == 0x80000000u && d == -1) {
        ctx->lo = 0x80000000u;
        ctx->hi = 0;
    } else {
        ctx->lo = (uint32_t)(n / d);
        ctx->hi = (uint32_t)(n % d);
    }
}

static inline void psx_divu_results(CPUState* ctx, uint32_t rs, uint32_t rt) {
    if (rt == 0) {
        ctx->lo = 0xFFFFFFFFu;
        ctx->hi = rs;
    } else {
        ctx->lo = rs / rt;
        ctx->hi = rs % rt;
    }
}

static inline void psx_mult_results(CPUState* ctx, uint32_t rs, uint32_t rt) {
    int64_t p = (int64_t)(int32_t)rs * (int64_t)(int32_t)rt;
    ctx->lo = (uint32_t)p;
    ctx->hi = (uint32_t)((uint64_t)p >> 32);
}

static inline void psx_multu_results(CPUState* ctx, uint32_t rs, uint32_t rt) {
    uint64_t p = (uint64_t)rs * rt;
    ctx->lo = (uint32_t)p;
    ctx->hi = (uint32_t)(p >> 32);
}

// The four instructions, results and latency together. The interpreter and
// translated code both run these.
static inline void psx_div(CPUState* ctx, uint32_t rs, uint32_t rt) {
    psx_div_results(ctx, rs, rt);
    psx_muldiv_set(ctx, PSX_DIV_LATENCY);
}

static inline void psx_divu(CPUState* ctx, uint32_t rs, uint32_t rt) {
    psx_divu_results(ctx, rs, rt);
    psx_muldiv_set(ctx, PSX_DIV_LATENCY);
}

static inline void psx_mult(CPUState* ctx, uint32_t rs, uint32_t rt) {
    psx_mult_results(ctx, rs, rt);
    psx_muldiv_set(ctx, psx_mult_latency_s((int32_t)rs));
}

static inline void psx_multu(CPUState* ctx, uint32_t rs, uint32_t rt) {
    psx_multu_results(ctx, rs, rt);
    psx_muldiv_set(ctx, psx_mult_latency_u(rs));
}

// HI or LO is about to be read.
inline void psx_muldiv_stall(CPUState* ctx) {
    psx_cyc_batch_flush();
    if (psx_cycle_count < ctx->muldiv_ready_cycle) psx_muldiv_stall_slow(ctx);
}

// A GTE register is about to be read into memory or written.
inline void psx_gte_stall(CPUState* ctx) {
    psx_cyc_batch_flush();
    if (psx_cycle_count < ctx->gte_ready_cycle) psx_gte_charge_wait(ctx);
}

// A timed GTE command has just run: waits for a still running one first.
// Back-to-back commands stall on every one, so a wait that fits 32 bits is
// committed inline, exactly as psx_advance_cycles would.
[[gnu::always_inline]] inline void psx_gte_set(CPUState* ctx, uint32_t latency) {
    psx_cyc_batch_flush();
    if (psx_cycle_count < ctx->gte_ready_cycle) {
        const uint64_t k = ctx->gte_ready_cycle - psx_cycle_count;
        if (__builtin_expect(k <= 0xFFFFFFFFu, 1)) psx_clock_commit(psx_clock_fold_batch((uint32_t)k));
        else psx_gte_charge_wait(ctx);
    }
    if (__builtin_expect(g_psx_gcs_recip_q16 != PSX_GCS_Q16_ONE, 0)) latency = psx_gcs_scale(latency);
    ctx->gte_ready_cycle = psx_cycle_count + latency;
}

// A GTE register is about to be moved into CPU register rt: waits for the
// running command and enters rt into the load-timing model.
void psx_gte_read(CPUState* ctx, uint32_t rt);
