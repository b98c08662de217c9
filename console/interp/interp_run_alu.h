// The register-form and immediate steps a run takes in line, its
// transfers, and the precision-geometry hooks after a step.
// Part of the pre-decoded runs; interp_run.h has their rules.
#pragma once

#include "interp_run_timing.h"

namespace interp_detail {

// The register-form and immediate steps that cannot trap (kind < RK_ADD);
// false for the other kinds (nothing done).
__attribute__((always_inline)) inline bool run_alu(CPUState* ctx, const RunOp& o) {
    uint32_t* const R = ctx->r;
    const uint32_t rs = o.rs, rt = o.rt, rd = o.rd, imm = o.imm;
    switch (o.kind) {
        case RK_SLL: R[rd] = R[rt] << imm; return true;
        case RK_SRL: R[rd] = R[rt] >> imm; return true;
        case RK_SRA: R[rd] = (uint32_t)((int32_t)R[rt] >> imm); return true;
        case RK_SLLV: R[rd] = R[rt] << (R[rs] & 31u); return true;
        case RK_SRLV: R[rd] = R[rt] >> (R[rs] & 31u); return true;
        case RK_SRAV: R[rd] = (uint32_t)((int32_t)R[rt] >> (R[rs] & 31u)); return true;
        case RK_ADDU: R[rd] = R[rs] + R[rt]; return true;
        case RK_SUBU: R[rd] = R[rs] - R[rt]; return true;
        case RK_AND: R[rd] = R[rs] & R[rt]; return true;
        case RK_OR: R[rd] = R[rs] | R[rt]; return true;
        case RK_XOR: R[rd] = R[rs] ^ R[rt]; return true;
        case RK_NOR: R[rd] = ~(R[rs] | R[rt]); return true;
        case RK_SLT: R[rd] = (int32_t)R[rs] < (int32_t)R[rt]; return true;
        case RK_SLTU: R[rd] = R[rs] < R[rt]; return true;
        case RK_MTHI: ctx->hi = R[rs]; return true;
        case RK_MTLO: ctx->lo = R[rs]; return true;
        case RK_ADDIU: R[rt] = R[rs] + imm; return true;
        case RK_SLTI: R[rt] = (int32_t)R[rs] < (int32_t)imm; return true;
        case RK_SLTIU: R[rt] = R[rs] < imm; return true;
        case RK_ANDI: R[rt] = R[rs] & imm; return true;
        case RK_ORI: R[rt] = R[rs] | imm; return true;
        case RK_XORI: R[rt] = R[rs] ^ imm; return true;
        case RK_LUI: R[rt] = imm; return true;
        default: return false;
    }
}

// A transfer step (kind >= RK_J): its links, and its destination.
// The register run_transfer writes its link to (0: none).
__attribute__((always_inline)) inline uint32_t run_transfer_link(const RunOp& o) {
    switch (o.kind) {
        case RK_JAL: return 31;
        case RK_JALR: return o.rd;
        case RK_BLTZ:
        case RK_BGEZ:
        case RK_BLTZAL:
        case RK_BGEZAL: return (o.rt & 16u) ? 31u : 0u;
        default: return 0;
    }
}

__attribute__((always_inline)) inline uint32_t run_transfer(uint32_t* R, const RunOp& o, uint32_t pc) {
    const uint32_t rs = o.rs, rt = o.rt, rd = o.rd, imm = o.imm;
    switch (o.kind) {
        case RK_J: return imm;
        case RK_JAL: R[31] = pc + 8; return imm;
        case RK_JR: return R[rs];
        case RK_JALR: {
            uint32_t t = R[rs];
            if (rd != 0) R[rd] = pc + 8;
            return t;
        }
        case RK_BLTZ:
        case RK_BGEZ:
        case RK_BLTZAL:
        case RK_BGEZAL: {
            bool taken = (rt & 1u) ? (int32_t)R[rs] >= 0 : (int32_t)R[rs] < 0;
            if (rt & 16u) R[31] = pc + 8;
            return taken ? pc + 4 + imm : pc + 8;
        }
        case RK_BEQ: return R[rs] == R[rt] ? pc + 4 + imm : pc + 8;
        case RK_BNE: return R[rs] != R[rt] ? pc + 4 + imm : pc + 8;
        case RK_BLEZ: return (int32_t)R[rs] <= 0 ? pc + 4 + imm : pc + 8;
        default: return (int32_t)R[rs] > 0 ? pc + 4 + imm : pc + 8;  // RK_BGTZ
    }
}

// psx_pgxp_alu_form<Op, Funct> for the step o of word w, its plain rules in
// line (psx_pgxp_alu_plain) from o's registers: w is read only for the hook.
template <uint32_t Op, uint32_t Funct>
__attribute__((always_inline)) inline void run_pgxp_alu(CPUState* ctx, const RunOp& o, const uint32_t& w,
                                                        uint32_t result, uint32_t first, uint32_t second) {
    if (!psx_pgxp_alu_plain_regs<Op, Funct>(o.rs, o.rt, o.rd, result, first, second))
        psx_pgxp_alu_form<Op, Funct>(ctx, w, result, first, second);
}

// The precision-geometry hooks after a run step of kind o.kind (result r,
// the operands as the step found them): interp_pgxp_after's calls in its
// order, with the operation known from the kind.
// `kind` is o.kind (a constant where the caller knows it). The word w is
// taken by reference: it is read only where a full hook runs, so the plain
// rules' steps never load it.
__attribute__((always_inline)) inline void run_pgxp_after_kind(CPUState* ctx, uint32_t kind, const RunOp& o,
                                                               const uint32_t& w, uint32_t r, uint32_t step, bool hid,
                                                               uint32_t rs_v, uint32_t rt_v) {
    const uint32_t* const R = ctx->r;
    if (r == 0) {
        switch (kind) {
            // A register-form step into r0 is carried as a plain SLL (run_build):
            // its word is not one.
            case RK_SLL:
                if (o.rd == 0) psx_pgxp_alu_into_r0_plain();
                else run_pgxp_alu<0, 0x00>(ctx, o, w, R[o.rd], rt_v, o.imm);
                break;
            case RK_SRL: run_pgxp_alu<0, 0x02>(ctx, o, w, R[o.rd], rt_v, o.imm); break;
            case RK_SRA: run_pgxp_alu<0, 0x03>(ctx, o, w, R[o.rd], rt_v, o.imm); break;
            case RK_SLLV: run_pgxp_alu<0, 0x04>(ctx, o, w, R[o.rd], rt_v, rs_v); break;
            case RK_SRLV: run_pgxp_alu<0, 0x06>(ctx, o, w, R[o.rd], rt_v, rs_v); break;
            case RK_SRAV: run_pgxp_alu<0, 0x07>(ctx, o, w, R[o.rd], rt_v, rs_v); break;
            case RK_ADD: run_pgxp_alu<0, 0x20>(ctx, o, w, R[o.rd], rs_v, rt_v); break;
            case RK_ADDU: run_pgxp_alu<0, 0x21>(ctx, o, w, R[o.rd], rs_v, rt_v); break;
            case RK_SUB: run_pgxp_alu<0, 0x22>(ctx, o, w, R[o.rd], rs_v, rt_v); break;
            case RK_SUBU: run_pgxp_alu<0, 0x23>(ctx, o, w, R[o.rd], rs_v, rt_v); break;
            case RK_AND: run_pgxp_alu<0, 0x24>(ctx, o, w, R[o.rd], rs_v, rt_v); break;
            case RK_OR: run_pgxp_alu<0, 0x25>(ctx, o, w, R[o.rd], rs_v, rt_v); break;
            case RK_XOR: run_pgxp_alu<0, 0x26>(ctx, o, w, R[o.rd], rs_v, rt_v); break;
            case RK_NOR: run_pgxp_alu<0, 0x27>(ctx, o, w, R[o.rd], rs_v, rt_v); break;
            case RK_SLT: run_pgxp_alu<0, 0x2A>(ctx, o, w, R[o.rd], 0, 0); break;
            case RK_SLTU: run_pgxp_alu<0, 0x2B>(ctx, o, w, R[o.rd], 0, 0); break;
            case RK_MFHI: run_pgxp_alu<0, 0x10>(ctx, o, w, R[o.rd], ctx->hi, ctx->hi); break;
            case RK_MFLO: run_pgxp_alu<0, 0x12>(ctx, o, w, R[o.rd], ctx->lo, ctx->lo); break;
            case RK_MTHI: run_pgxp_alu<0, 0x11>(ctx, o, w, rs_v, rs_v, rs_v); break;
            case RK_MTLO: run_pgxp_alu<0, 0x13>(ctx, o, w, rs_v, rs_v, rs_v); break;
            case RK_MULT:
            case RK_MULTU:
            case RK_DIV:
            case RK_DIVU:
                if (!psx_pgxp_muldiv_plain(ctx->hi, ctx->lo)) psx_pgxp_muldiv(ctx, w, ctx->hi, ctx->lo, rs_v, rt_v);
                break;
            case RK_ADDI: run_pgxp_alu<0x08, 0>(ctx, o, w, R[o.rt], rs_v, o.imm & 0xFFFFu); break;
            case RK_ADDIU: run_pgxp_alu<0x09, 0>(ctx, o, w, R[o.rt], rs_v, o.imm & 0xFFFFu); break;
            case RK_ANDI: run_pgxp_alu<0x0C, 0>(ctx, o, w, R[o.rt], rs_v, o.imm & 0xFFFFu); break;
            case RK_ORI: run_pgxp_alu<0x0D, 0>(ctx, o, w, R[o.rt], rs_v, o.imm & 0xFFFFu); break;
            case RK_XORI: run_pgxp_alu<0x0E, 0>(ctx, o, w, R[o.rt], rs_v, o.imm & 0xFFFFu); break;
            case RK_SLTI: run_pgxp_alu<0x0A, 0>(ctx, o, w, R[o.rt], 0, 0); break;
            case RK_SLTIU: run_pgxp_alu<0x0B, 0>(ctx, o, w, R[o.rt], 0, 0); break;
            case RK_LUI: run_pgxp_alu<0x0F, 0>(ctx, o, w, R[o.rt], 0, 0); break;
#define RUN_PGXP_LOAD(k, op)                                                                \
    case k:                                                                                 \
        if (!hid) {                                                                         \
            const LoadDelay& d = g_interp.ld;                                               \
            const uint32_t then = d.rt == o.rt && d.seq == step ? (d.armed ? 1u : 2u) : 0u; \
            if (then == 2) g_interp.pgxp.hidden = o.rt;                                     \
            psx_pgxp_load_form<op>(ctx, w, rs_v + o.imm, R[o.rt], then);                    \
            return;                                                                         \
        }                                                                                   \
        psx_pgxp_load_delay_prepare(o.rt);                                                  \
        psx_pgxp_load(ctx, w, rs_v + o.imm, R[o.rt]);                                       \
        break;
                // With no window to end, the delayed-load calls go with the load's.
                RUN_PGXP_LOAD(RK_LB, 0x20)
                RUN_PGXP_LOAD(RK_LH, 0x21)
                RUN_PGXP_LOAD(RK_LWL, 0x22)
                RUN_PGXP_LOAD(RK_LW, 0x23)
                RUN_PGXP_LOAD(RK_LBU, 0x24)
                RUN_PGXP_LOAD(RK_LHU, 0x25)
                RUN_PGXP_LOAD(RK_LWR, 0x26)
#undef RUN_PGXP_LOAD
            case RK_SB: psx_pgxp_store_form<0x28>(ctx, w, rs_v + o.imm, rt_v); break;
            case RK_SH: psx_pgxp_store_form<0x29>(ctx, w, rs_v + o.imm, rt_v); break;
            case RK_SWL: psx_pgxp_store_form<0x2A>(ctx, w, rs_v + o.imm, rt_v); break;
            case RK_SW: psx_pgxp_store_form<0x2B>(ctx, w, rs_v + o.imm, rt_v); break;
            case RK_SWR: psx_pgxp_store_form<0x2E>(ctx, w, rs_v + o.imm, rt_v); break;
            case RK_MFC2:
            case RK_CFC2: psx_pgxp_cop2(ctx, w, R[o.rt], 0); break;
            case RK_MTC2:
            case RK_CTC2: psx_pgxp_cop2(ctx, w, rt_v, 0); break;
            default: break;  // GTE commands and transfers: nothing
        }
    }
    if (hid) psx_pgxp_load_delay_end(g_interp.pgxp.hidden, insn_writes_reg(w, g_interp.pgxp.hidden));
    const LoadDelay& d = g_interp.ld;
    if (r == 0 && kind >= RK_LB && kind <= RK_LWR && d.rt == o.rt && d.seq == step) {
        if (d.armed) {
            psx_pgxp_load_delay_arm(o.rt);
        } else {
            // Left as the next step's exit would leave it (run_step): so is
            // the window.
            g_interp.pgxp.hidden = o.rt;
            psx_pgxp_load_delay_pass(o.rt);
        }
    }
}
// The hooks of a load step of opcode Op (operand rs_v) that the window of
// the delayed load before it hides g_interp.pgxp.hidden from, the window
// not begun yet: run_pgxp_after_kind's for that window begun, in one call
// (psx_pgxp_load_hidden_form).
template <uint32_t Op>
__attribute__((always_inline)) inline void run_pgxp_hidden_load(CPUState* ctx, const RunOp& o, uint32_t w,
                                                                uint32_t step, uint32_t rs_v) {
    const LoadDelay& d = g_interp.ld;
    const uint32_t hidden = g_interp.pgxp.hidden;
    const uint32_t then = d.rt == o.rt && d.seq == step ? (d.armed ? 1u : 2u) : 0u;
    if (then == 2) g_interp.pgxp.hidden = o.rt;
    psx_pgxp_load_hidden_form<Op>(ctx, w, rs_v + o.imm, ctx->r[o.rt], hidden, then);
}

__attribute__((always_inline)) inline void run_pgxp_after(CPUState* ctx, const RunOp& o, const uint32_t& w, uint32_t r,
                                                          uint32_t step, bool hid, uint32_t rs_v, uint32_t rt_v) {
    run_pgxp_after_kind(ctx, o.kind, o, w, r, step, hid, rs_v, rt_v);
}

}  // namespace interp_detail
