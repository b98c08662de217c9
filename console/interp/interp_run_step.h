// One step of a run (run_step): what interp_exec<true> does for the word,
// with the run's deferred timing.
// Part of the pre-decoded runs; interp_run.h has their rules.
#pragma once

#include "interp_run_alu.h"

namespace interp_detail {

// A run step of kind < RK_ADD (word w, maybe a delay slot) under tracking,
// its timing deferred and no load pending: what run_step would do, its
// load-delay entry being only the count (a slot's mark matters to loads
// alone).
__attribute__((always_inline)) inline void run_pgxp_alu_step(CPUState* ctx, const RunOp& o, uint32_t w) {
    uint32_t* const R = ctx->r;
    // The step count goes up even when tracking is off, as load-delay records are stamped with it.
    // The operands are read before run_alu because the destination may be one of the sources.
    const uint32_t step = ++g_interp.ld.step, rs_v = R[o.rs], rt_v = R[o.rt];
    run_alu(ctx, o);
    // Register 0 is put back to zero before the hooks look at the registers.
    R[0] = 0;
    if (g_pgxp_active) run_pgxp_after(ctx, o, w, 0, step, false, rs_v, rt_v);
}

// Fetch: the step also takes the icache fetch of its word (fast_exec's).
// Pgxp: the precision-geometry hooks follow the step as on the sited step
// (run_pgxp_after).
template <bool Fetch = false, bool Pgxp = false>
__attribute__((always_inline)) inline uint32_t run_step(CPUState* ctx, const RunOp& o, uint32_t w, uint32_t pc,
                                                        FastState& f, bool* out, uint32_t* target,
                                                        RunDefer* defer = nullptr, uint32_t index = 0) {
    uint32_t* const R = ctx->r;
    const uint32_t kind = o.kind;
    const bool is_load = kind >= RK_LB && kind <= RK_LWR;
    // The entry comes before any register read: within a load's delay it makes R show the old
    // value, and a nonzero token tells the end of the step to run ld_exit.
    const StepEntry e = ld_step_entry(R, pc, w);
    const uint32_t step = e.step, in_ds = e.in_ds;
    const uint64_t token = e.token;
    const uint32_t rs = o.rs, rt = o.rt, rd = o.rd, imm = o.imm;
    // Taken after the load-delay entry and before the operation, so that the hooks get the
    // operands the step saw even when it overwrites one of them.
    const uint32_t rs_v = Pgxp ? R[rs] : 0, rt_v = Pgxp ? R[rt] : 0;
    uint32_t load_old = 0;
    // What rt held before this load, needed later for the delay record, so it must be read before
    // the load writes the register. A load into register 0 keeps 0 here.
    if (is_load && rt != 0) load_old = e.same ? e.same_old : R[rt];
    // The slot comes from pc bits 2 to 11 and the whole pc is the tag: 0x80010004 and 0x80011004
    // both use slot 1, so running one after the other misses.
    if constexpr (Fetch)
        if (__builtin_expect(g_psx_icache_tv[(pc >> 2) & 0x3FFu] != pc, 0)) fast_icache_miss(ctx, pc, f);
    bool timed = true;
    if (defer && defer->on) {
        // Asked after the load-delay entry, so a store's or load's address is formed from the
        // registers as this step sees them.
        if (__builtin_expect(kind >= RK_ADD && kind <= RK_SW && run_step_exact(ctx, defer->run, o, R), 0)) {
            // Charges the words before this one, then leaves deferral off, so this step and the
            // later ones with the same state charge themselves as they run.
            run_catch_up(ctx, defer->run, index, f);
            defer->on = false;
        } else {
            // run_step_exact has ruled out a trap, a load off the RAM path and a store into the
            // run's own words, so the cases below may take their plain paths without a charge.
            timed = false;
        }
    }
    // Loads are left out because their timed paths below take f and the registers involved and do
    // the charging themselves.
    if (!is_load && timed) fast_step_cycle(ctx, w, f);

    uint32_t r = 0;
    switch (kind) {
        case RK_SLL:
        case RK_SRL:
        case RK_SRA:
        case RK_SLLV:
        case RK_SRLV:
        case RK_SRAV:
        case RK_ADDU:
        case RK_SUBU:
        case RK_AND:
        case RK_OR:
        case RK_XOR:
        case RK_NOR:
        case RK_SLT:
        case RK_SLTU:
        case RK_MTHI:
        case RK_MTLO:
        case RK_ADDIU:
        case RK_SLTI:
        case RK_SLTIU:
        case RK_ANDI:
        case RK_ORI:
        case RK_XORI:
        case RK_LUI: run_alu(ctx, o); break;
        case RK_ADD: {
            uint32_t s;
            // The sum goes to a local first, so a trap leaves rd as it was: 0x7FFFFFFF + 1 gives
            // 0x80000000, a signed overflow, and r becomes 1 with no register written.
            if (overflow_trap(ctx, pc, R[rs], R[rt], false, &s)) {
                r = 1;
                break;
            }
            R[rd] = s;
            break;
        }
        case RK_SUB: {
            uint32_t s;
            if (overflow_trap(ctx, pc, R[rs], R[rt], true, &s)) {
                r = 1;
                break;
            }
            R[rd] = s;
            break;
        }
        case RK_ADDI: {
            uint32_t s;
            if (overflow_trap(ctx, pc, R[rs], imm, false, &s)) {
                r = 1;
                break;
            }
            R[rt] = s;
            break;
        }
        case RK_LB:
        case RK_LBU: {
            uint32_t a = R[rs] + imm;
            *out = !(a < 0xC0000000u && (a & 0x1F800000u) == 0 &&
                     (g_dma_exec_depth <= 0) & (g_ram_read_watch_active == 0));
            uint32_t v;
            if (timed) {
                v = fast_load_byte(ctx, a, rt, 1u << rs, f);
            } else {
                // The untimed path reads RAM directly: 0x80012345 masks to 0x00012345, then the
                // RAM mask folds the mirrors.
                ++psx_hr_runtime_fast_loads[0];
                v = g_psx_ram[a & 0x1FFFFFFFu & g_psx_ram_mask];
            }
            // A byte of 0x80 becomes 0xFFFFFF80 for LB and stays 0x80 for LBU.
            R[rt] = kind == RK_LB ? (uint32_t)(int32_t)(int8_t)v : (v & 0xFFu);
            break;
        }
        case RK_LH:
        case RK_LHU: {
            uint32_t a = R[rs] + imm;
            // An odd address traps before memory is touched, leaving rt and *out alone.
            if (address_trap(ctx, pc, a, 1u, PSX_EXC_ADEL)) {
                r = 1;
                break;
            }
            *out = !(a <= 0xBFFFFFFFu && (a & 0x1F800001u) == 0);
            uint16_t h;
            if (timed) {
                h = (uint16_t)fast_load_wh<2>(ctx, a, rt, 1u << rs, f);
            } else {
                ++psx_hr_runtime_fast_loads[1];
                h = ram_read16(a);
            }
            R[rt] = kind == RK_LH ? (uint32_t)(int32_t)(int16_t)h : (uint32_t)h;
            break;
        }
        case RK_LW: {
            uint32_t a = R[rs] + imm;
            if (address_trap(ctx, pc, a, 3u, PSX_EXC_ADEL)) {
                r = 1;
                break;
            }
            *out = !(a <= 0xBFFFFFFFu && (a & 0x1F800003u) == 0);
            if (timed) {
                R[rt] = fast_load_wh<4>(ctx, a, rt, 1u << rs, f);
            } else {
                ++psx_hr_runtime_fast_loads[2];
                R[rt] = ram_read32(a);
            }
            break;
        }
        case RK_LWL:
        case RK_LWR: {
            uint32_t a = R[rs] + imm;
            *out = !((a & ~3u) <= 0xBFFFFFFFu && (a & 0x1F800000u) == 0);
            uint32_t m;
            if (timed) {
                m = fast_load_wh<4>(ctx, a & ~3u, rt, 1u << rs, f);
            } else {
                ++psx_hr_runtime_fast_loads[2];
                m = ram_read32(a & ~3u);
            }
            // The aligned word is merged with what rt already holds, so rt is a source as well as
            // the destination; the low bits of a pick the bytes.
            R[rt] = kind == RK_LWL ? lwl_merge(R[rt], m, a) : lwr_merge(R[rt], m, a);
            break;
        }
        case RK_MFHI:
        case RK_MFLO:
            // run_step_exact sends this kind through the catch-up, so f.acc is exact when the
            // unit's wait is worked out from it.
            fast_back(f, fast_muldiv_read(ctx, f.acc));
            R[rd] = kind == RK_MFLO ? ctx->lo : ctx->hi;
            *out = true;
            break;
        case RK_MULT:
        case RK_MULTU:
        case RK_DIV:
        case RK_DIVU:
            // The low two bits of the word tell the four apart: MULT 0, MULTU 1, DIV 2, DIVU 3.
            fast_back(f, fast_muldiv(ctx, w & 3u, R[rs], R[rt], f.acc));
            *out = true;
            break;
        case RK_SWL:
            fast_swlr<true>(ctx, pc, R[rs] + imm, R[rt], f);
            *out = true;
            break;
        case RK_SWR:
            fast_swlr<false>(ctx, pc, R[rs] + imm, R[rt], f);
            *out = true;
            break;
        case RK_MFC2:
        case RK_CFC2:
        case RK_MTC2:
        case RK_CTC2:
        case RK_COP2:
            // With coprocessor 2 unusable the step ends as an exception before the operation
            // starts.
            if (__builtin_expect(!cop_usable(ctx, 2), 0)) {
                raise_cop_unusable(ctx, 2, pc);
                r = 1;
                break;
            }
            fast_back(f, fast_cop2(ctx, pc, w, f.acc));
            *out = true;
            break;
        case RK_SB:
            // Even a timed store takes the plain path if it stays clear of the run's words, and
            // *out stays unset so the run can go on. One that hits those words goes through
            // fast_store_at and sets *out, since the decoded steps may no longer match memory.
            if (!timed || (defer && run_store_stays(ctx, defer->run, 1, R[rs] + imm))) {
                fast_store_plain_do<1>(pc, R[rs] + imm, R[rt]);
                break;
            }
            fast_store_at<1>(ctx, pc, R[rs] + imm, R[rt], f);
            *out = true;
            break;
        case RK_SH:
            if (!timed || (defer && run_store_stays(ctx, defer->run, 2, R[rs] + imm))) {
                fast_store_plain_do<2>(pc, R[rs] + imm, R[rt]);
                break;
            }
            // Unlike a byte store, this one can fault on its address; then r is 1 and *out stays
            // unset.
            if (fast_store_at<2>(ctx, pc, R[rs] + imm, R[rt], f)) r = 1;
            else *out = true;
            break;
        case RK_SW:
            if (!timed || (defer && run_store_stays(ctx, defer->run, 4, R[rs] + imm))) {
                fast_store_plain_do<4>(pc, R[rs] + imm, R[rt]);
                break;
            }
            if (fast_store_at<4>(ctx, pc, R[rs] + imm, R[rt], f)) r = 1;
            else *out = true;
            break;
        // Every kind not listed above is a transfer. Its destination is worked out now, from the
        // registers before its slot runs.
        default:
            *target = run_transfer(R, o, pc);
            r = 2;
            break;
    }
    R[0] = 0;
    // The previous load's delay ends here, after the operation has used the old value and before a
    // load in this step writes its own record.
    if (token) ld_exit(R, token, w);
    if (is_load) {
        // A load in a delay slot is excluded: what follows it is the transfer's destination, which
        // the run's next word says nothing about.
        if (!timed && run_next_blind(o) && !in_ds) {
            // The next step would hide the value and put it back: leave the
            // record as its exit would.
            if (rt != 0 && R[rt] != load_old) {
                // These fields must match what run_plain_loaded leaves for a blind load outside a
                // slot, so both paths hand on the same record.
                LoadDelay& d = g_interp.ld;
                d.old = load_old;
                d.armed = 0;
                d.age = 0;
                d.seq = step;
                d.next = pc + 4;
                d.val = R[rt];
                d.rt = rt;
            }
        } else {
            arm_load_delay(R, rt, load_old, in_ds, step, pc);
        }
    }
    // The hooks come last, when register 0, the delay exit and the new record are settled.
    if constexpr (Pgxp)
        if (g_pgxp_active) run_pgxp_after(ctx, o, w, r, step, token != 0, rs_v, rt_v);
    return r;
}

}  // namespace interp_detail
