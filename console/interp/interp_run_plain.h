// The plain steps of a run with deferred timing (run_plain_step and the
// quick steps that follow whole runs), and the stores they keep in view.
// Part of the pre-decoded runs; interp_run.h has their rules.
#pragma once

#include "interp_run_step.h"

namespace interp_detail {

// The plain-store state of a stretch of plain steps, worked out at its first
// store: nothing a plain step does (register work, RAM loads, plain RAM
// stores) changes what it depends on.
// `known` carries the widths from run to run while the block loop follows
// whole runs (run_chain): those run nothing but plain steps, and the quick
// interrupt answer between them changes nothing either.
struct RunFollow;
struct RunStores {
    uint32_t widths;  // bit W set: stores of W bytes may be plain; kRunStoresUnset before the first
    uint32_t mask, lo, span;  // the run's own words through any mirror: [lo, lo + span) after mask
    uint32_t* known;  // the widths worked out earlier in the chain, or kRunStoresUnset
    RunFollow* follow;  // the chain the quick steps may follow in (null: none)
};

// The chain's state (run_chain) where the quick steps follow a whole run's
// transfer themselves (run_follow): the run being run, the chain's count
// before it and where its line began, the block's return address, the
// steps it may take and whether it ran just before.
struct RunFollow {
    Run* run;
    uint64_t count;
    uint32_t start, ret, limit;
    bool again;
    bool defer_on;  // past a follow that left run to run_exec: its timing deferred
};

constexpr uint32_t kRunStoresUnset = 0x80;

__attribute__((always_inline)) inline void run_stores_init(const CPUState* ctx, const Run* run, RunStores& s) {
    if (*s.known == kRunStoresUnset) {
        const uint32_t p = psx_bus_ram_stores_plain();
        const bool narrow = (p & PSX_BUS_PLAIN_NARROW) != 0;
        *s.known = ((p & PSX_BUS_PLAIN_WORD) && ctx->write_word == psx_write_word ? 4u : 0u) |
                   (narrow && ctx->write_half == psx_write_half ? 2u : 0u) |
                   (narrow && ctx->write_byte == psx_write_byte ? 1u : 0u);
    }
    s.widths = *s.known;
    s.mask = 0x1FFFFFFFu & g_psx_ram_mask;
    s.lo = run->pc & s.mask;
    s.span = 4 * run->checked;
}

// run_store_stays with the state above.
template <unsigned W>
__attribute__((always_inline)) inline bool run_store_plain(const CPUState* ctx, const Run* run, RunStores& s,
                                                           uint32_t a) {
    if (!(a <= 0xBFFFFFFFu && (a & (0x1F800000u | (W - 1))) == 0)) return false;
    if (__builtin_expect(s.widths == kRunStoresUnset, 0)) run_stores_init(ctx, run, s);
    return (s.widths & W) != 0 && ((a & s.mask) - s.lo) >= s.span && !dirty_ram_store_tracked(a & g_psx_ram_mask);
}

// A step of a run with deferred timing that needs nothing but its operation:
// no load pending at its start (no load-delay entry or exit), and it cannot
// fault, call out of line or load off the RAM path. `step` is its load-delay
// step number. A load leaves its delay record as run_step does.
enum PlainStep : uint32_t {
    PLAIN_NOT,  // it needs run_step (nothing done)
    PLAIN_RAN,
    PLAIN_ARMED,  // a load that armed its delayed value
};

// A plain step's load of v into o.rt (R[rt] held load_old before it).
__attribute__((always_inline)) inline PlainStep run_plain_loaded(uint32_t* R, const RunOp& o, uint32_t v,
                                                                 uint32_t load_old, uint32_t pc, uint32_t step,
                                                                 bool in_ds) {
    const uint32_t rt = o.rt;
    if (rt == 0 || v == load_old) return PLAIN_RAN;
    R[rt] = v;
    LoadDelay& d = g_interp.ld;
    d.old = load_old;
    d.age = in_ds ? 2 : 0;
    d.seq = step;
    d.next = pc + 4;
    d.val = v;
    d.rt = rt;
    // Blind: the next step would hide the value and put it back; the
    // record is left as its exit would leave it.
    const bool arm = in_ds || !run_next_blind(o);
    d.armed = arm;
    return arm ? PLAIN_ARMED : PLAIN_RAN;
}

// The steps of kind K (the checked trapping forms, RAM loads and plain
// stores) that run_plain_step takes (st: see RunStores).
template <RunKind K>
__attribute__((always_inline)) inline PlainStep run_plain_op(CPUState* ctx, const Run* run, RunStores& st,
                                                             const RunOp& o, uint32_t pc, uint32_t step, bool in_ds) {
    uint32_t* const R = ctx->r;
    const uint32_t a = R[o.rs] + o.imm;
    if constexpr (K == RK_ADD || K == RK_SUB || K == RK_ADDI) {
        const uint32_t x = R[o.rs], y = K == RK_ADDI ? o.imm : R[o.rt], s = K == RK_SUB ? x - y : x + y;
        const uint32_t over = K == RK_SUB ? (x ^ y) & (x ^ s) : ~(x ^ y) & (x ^ s);
        if (over >> 31) return PLAIN_NOT;  // it traps
        R[K == RK_ADDI ? o.rt : o.rd] = s;
        R[0] = 0;
        return PLAIN_RAN;
    } else if constexpr (K == RK_LB || K == RK_LBU) {
        if (!(a < 0xC0000000u && (a & 0x1F800000u) == 0 && (g_dma_exec_depth <= 0) & (g_ram_read_watch_active == 0)))
            return PLAIN_NOT;
        ++psx_hr_runtime_fast_loads[0];
        const uint32_t v = g_psx_ram[a & 0x1FFFFFFFu & g_psx_ram_mask];
        return run_plain_loaded(R, o, K == RK_LB ? (uint32_t)(int32_t)(int8_t)v : v, R[o.rt], pc, step, in_ds);
    } else if constexpr (K == RK_LH || K == RK_LHU) {
        if (!(a <= 0xBFFFFFFFu && (a & 0x1F800001u) == 0)) return PLAIN_NOT;
        ++psx_hr_runtime_fast_loads[1];
        const uint32_t v = ram_read16(a);
        return run_plain_loaded(R, o, K == RK_LH ? (uint32_t)(int32_t)(int16_t)v : v, R[o.rt], pc, step, in_ds);
    } else if constexpr (K == RK_LW) {
        if (!(a <= 0xBFFFFFFFu && (a & 0x1F800003u) == 0)) return PLAIN_NOT;
        ++psx_hr_runtime_fast_loads[2];
        return run_plain_loaded(R, o, ram_read32(a), R[o.rt], pc, step, in_ds);
    } else if constexpr (K == RK_LWL || K == RK_LWR) {
        if (!((a & ~3u) <= 0xBFFFFFFFu && (a & 0x1F800000u) == 0)) return PLAIN_NOT;
        ++psx_hr_runtime_fast_loads[2];
        const uint32_t m = ram_read32(a & ~3u), old = R[o.rt];
        return run_plain_loaded(R, o, K == RK_LWL ? lwl_merge(old, m, a) : lwr_merge(old, m, a), old, pc, step, in_ds);
    } else {
        // A store to plain RAM outside the run's own words (the bus and a
        // store into the run take run_step, whose run then ends).
        static_assert(K == RK_SB || K == RK_SH || K == RK_SW);
        constexpr unsigned W = K == RK_SB ? 1 : K == RK_SH ? 2 : 4;
        if (!run_store_plain<W>(ctx, run, st, a)) return PLAIN_NOT;
        fast_store_plain_do<W>(pc, a, R[o.rt]);
        return PLAIN_RAN;
    }
}

// The register work (run_alu), else run_plain_op's kinds.
__attribute__((always_inline)) inline PlainStep run_plain_step(CPUState* ctx, const Run* run, RunStores& st,
                                                               const RunOp& o, uint32_t pc, uint32_t step, bool in_ds) {
    uint32_t* const R = ctx->r;
    if (run_alu(ctx, o)) {
        R[0] = 0;
        return PLAIN_RAN;
    }
    switch (o.kind) {
#define RUN_PLAIN_OP(k) \
    case k: return run_plain_op<k>(ctx, run, st, o, pc, step, in_ds);
        RUN_PLAIN_OP(RK_ADD)
        RUN_PLAIN_OP(RK_SUB)
        RUN_PLAIN_OP(RK_ADDI)
        RUN_PLAIN_OP(RK_LB)
        RUN_PLAIN_OP(RK_LBU)
        RUN_PLAIN_OP(RK_LH)
        RUN_PLAIN_OP(RK_LHU)
        RUN_PLAIN_OP(RK_LW)
        RUN_PLAIN_OP(RK_LWL)
        RUN_PLAIN_OP(RK_LWR)
        RUN_PLAIN_OP(RK_SB)
        RUN_PLAIN_OP(RK_SH)
        RUN_PLAIN_OP(RK_SW)
#undef RUN_PLAIN_OP
        default: return PLAIN_NOT;
    }
}
// The register a step of kind < RK_ADD writes (as insn_writes_reg sees it;
// 32: none).
__attribute__((always_inline)) inline uint32_t run_alu_writes(const RunOp& o) {
    return o.kind <= RK_SLTU ? o.rd : o.kind <= RK_MTLO ? 32u : o.rt;
}

// The plain steps of a run with deferred timing from step i (see
// run_plain_step), and a register-form step or a plain load right after a
// load that armed: it sees the old value, which the load's value then
// replaces unless the step wrote the register; a multiply or divide, whose
// unit is timed from the clock at its step (the clock before the run plus
// the local charges plus the summary's cycles through it), and a HI/LO read
// whose stall, if any, fits the batch and leaves the load timing as it is
// (its cycles go to the local charges at once). Returns the first step it
// did not run, with kRunQuickTransfer added when that is past the run's
// transfer (the quick steps ran it and its slot). Out of line
// (interp_run.cpp): each kind's handler goes straight on to the next.
// Pgxp: the tracking form, each step followed by run_step's precision hooks
// in their order with the operands the step saw (it follows no chain).
constexpr uint32_t kRunQuickTransfer = 0x100;
template <bool Pgxp>
uint32_t run_quick_steps(CPUState* ctx, Run* run, RunStores& st, uint32_t i, FastState& f);
extern template uint32_t run_quick_steps<false>(CPUState*, Run*, RunStores&, uint32_t, FastState&);
extern template uint32_t run_quick_steps<true>(CPUState*, Run*, RunStores&, uint32_t, FastState&);

template <bool Pgxp = false>
__attribute__((always_inline)) inline uint32_t run_quick(CPUState* ctx, Run* run, RunStores& st, uint32_t i,
                                                         FastState& f) {
    const LoadDelay& d = g_interp.ld;
    if (d.armed | d.in_delay_slot | (Pgxp ? g_pgxp_active == 0 : g_pgxp_active != 0)) return i;
    return run_quick_steps<Pgxp>(ctx, run, st, i, f);
}

}  // namespace interp_detail
