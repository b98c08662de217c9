// The interpreter's side of the precision-geometry hooks: after an
// instruction has had its own effect, hand the precision layer the values
// its rules need (operands as the instruction saw them, the result, the
// effective address). Runs only while tracking is active: after every
// instruction of the sited step and of the block path's tracking form (its
// run steps and quick steps call the hooks per kind, run_pgxp_after).
#include "interp_internal.h"
#include "psx_pgxp.h"

namespace interp_detail {

namespace {

void instruction_hooks(CPUState* ctx, uint32_t w, uint32_t rs_v, uint32_t rt_v, uint32_t moved) {
    const uint32_t* R = ctx->r;
    const uint32_t op = w >> 26, rt = (w >> 16) & 31u, rd = (w >> 11) & 31u;
    const uint32_t imm = w & 0xFFFFu;
    const uint32_t ea = rs_v + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(imm)));
    switch (op) {
        case 0x00: {
            const uint32_t f = w & 0x3Fu;
            switch (f) {
                case 0x00:
                case 0x02:
                case 0x03: psx_pgxp_alu(ctx, w, R[rd], rt_v, (w >> 6) & 31u); return;
                case 0x04:
                case 0x06:
                case 0x07: psx_pgxp_alu(ctx, w, R[rd], rt_v, rs_v); return;
                case 0x10: psx_pgxp_alu(ctx, w, R[rd], ctx->hi, ctx->hi); return;
                case 0x12: psx_pgxp_alu(ctx, w, R[rd], ctx->lo, ctx->lo); return;
                case 0x11:
                case 0x13: psx_pgxp_alu(ctx, w, rs_v, rs_v, rs_v); return;
                case 0x18:
                case 0x19:
                case 0x1A:
                case 0x1B: psx_pgxp_muldiv(ctx, w, ctx->hi, ctx->lo, rs_v, rt_v); return;
                case 0x2A:
                case 0x2B: psx_pgxp_alu(ctx, w, R[rd], 0, 0); return;
                default:
                    if (f >= 0x20 && f <= 0x27) psx_pgxp_alu(ctx, w, R[rd], rs_v, rt_v);
                    return;
            }
        }
        case 0x08:
        case 0x09:
        case 0x0C:
        case 0x0D:
        case 0x0E: psx_pgxp_alu(ctx, w, R[rt], rs_v, imm); return;
        case 0x0A:
        case 0x0B:
        case 0x0F: psx_pgxp_alu(ctx, w, R[rt], 0, 0); return;
        case 0x12: {
            const uint32_t rs = (w >> 21) & 31u;
            if (rs == 0 || rs == 2) psx_pgxp_cop2(ctx, w, R[rt], 0);
            else if (rs == 4 || rs == 6) psx_pgxp_cop2(ctx, w, rt_v, 0);
            return;
        }
        case 0x20:
        case 0x21:
        case 0x22:
        case 0x23:
        case 0x24:
        case 0x25:
        case 0x26:
            psx_pgxp_load_delay_prepare(rt);
            psx_pgxp_load(ctx, w, ea, R[rt]);
            return;
        case 0x28:
        case 0x29:
        case 0x2A:
        case 0x2B:
        case 0x2E: psx_pgxp_store(ctx, w, ea, rt_v); return;
        case 0x32:
        case 0x3A: psx_pgxp_cop2(ctx, w, moved, ea); return;
        default: return;
    }
}

}  // namespace

// Runs after the load-delay exit, so a register the instruction did not
// write already holds a landed load's value again; the registers the hooks
// read as results are the instruction's own.
void interp_pgxp_after(CPUState* ctx, uint32_t w, uint32_t result, uint32_t step, bool hid) {
    const PgxpStep& p = g_interp.pgxp;
    if (result == 0) instruction_hooks(ctx, w, p.rs_value, p.rt_value, p.moved);
    const LoadDelay& d = g_interp.ld;
    if (hid) psx_pgxp_load_delay_end(p.hidden, insn_writes_reg(w, p.hidden));
    const uint32_t op = w >> 26, rt = (w >> 16) & 31u;
    if (result == 0 && op >= 0x20 && op <= 0x26 && d.armed && d.rt == rt && d.seq == step) psx_pgxp_load_delay_arm(rt);
}

}  // namespace interp_detail
