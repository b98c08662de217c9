// Decoding of the block path's pre-decoded runs (see interp_run.h).
#include "interp_run.h"

namespace interp_detail {

RunCache g_run_cache = [] {
    RunCache c{};
    for (Run& r : c.slot) r.pc = 1;  // no guest address: every slot starts empty
    return c;
}();

namespace {

constexpr uint8_t special_kind(uint32_t f) {
    switch (f) {
        case 0x00: return RK_SLL;
        case 0x08: return RK_JR;
        case 0x09: return RK_JALR;
        case 0x02: return RK_SRL;
        case 0x03: return RK_SRA;
        case 0x04: return RK_SLLV;
        case 0x06: return RK_SRLV;
        case 0x07: return RK_SRAV;
        case 0x10: return RK_MFHI;
        case 0x11: return RK_MTHI;
        case 0x12: return RK_MFLO;
        case 0x13: return RK_MTLO;
        case 0x18: return RK_MULT;
        case 0x19: return RK_MULTU;
        case 0x1A: return RK_DIV;
        case 0x1B: return RK_DIVU;
        case 0x20: return RK_ADD;
        case 0x21: return RK_ADDU;
        case 0x22: return RK_SUB;
        case 0x23: return RK_SUBU;
        case 0x24: return RK_AND;
        case 0x25: return RK_OR;
        case 0x26: return RK_XOR;
        case 0x27: return RK_NOR;
        case 0x2A: return RK_SLT;
        case 0x2B: return RK_SLTU;
        default: return RK_NONE;
    }
}

constexpr uint8_t op_kind(uint32_t op) {
    switch (op) {
        case 0x02: return RK_J;
        case 0x03: return RK_JAL;
        case 0x04: return RK_BEQ;
        case 0x05: return RK_BNE;
        case 0x06: return RK_BLEZ;
        case 0x07: return RK_BGTZ;
        case 0x08: return RK_ADDI;
        case 0x09: return RK_ADDIU;
        case 0x0A: return RK_SLTI;
        case 0x0B: return RK_SLTIU;
        case 0x0C: return RK_ANDI;
        case 0x0D: return RK_ORI;
        case 0x0E: return RK_XORI;
        case 0x0F: return RK_LUI;
        case 0x20: return RK_LB;
        case 0x21: return RK_LH;
        case 0x22: return RK_LWL;
        case 0x23: return RK_LW;
        case 0x24: return RK_LBU;
        case 0x25: return RK_LHU;
        case 0x26: return RK_LWR;
        case 0x28: return RK_SB;
        case 0x29: return RK_SH;
        case 0x2B: return RK_SW;
        default: return RK_NONE;
    }
}

}  // namespace

RunKind run_kind_of(uint32_t w) {
    const uint32_t op = w >> 26;
    if (op == 1) {
        // REGIMM: the reserved forms raise RI on the plain step.
        switch ((w >> 16) & 31u) {
            case 0: return RK_BLTZ;
            case 1: return RK_BGEZ;
            case 16: return RK_BLTZAL;
            case 17: return RK_BGEZAL;
            default: return RK_NONE;
        }
    }
    return (RunKind)(op == 0 ? special_kind(w & 0x3Fu) : op_kind(op));
}

namespace {

// Every register an instruction's fields may name (a superset of what it
// reads and writes).
uint32_t named_registers(uint32_t w) {
    const uint32_t op = w >> 26, rs = (w >> 21) & 31u, rt = (w >> 16) & 31u, rd = (w >> 11) & 31u;
    if (op == 0) return (1u << rs) | (1u << rt) | (1u << rd);
    if (op == 2) return 0;
    if (op == 3) return 1u << 31;
    if (op == 1) return (1u << rs) | (1u << 31);
    return (1u << rs) | (1u << rt);
}

void decode(RunOp& o, uint32_t pc, uint32_t w, RunKind k) {
    const uint32_t op = w >> 26;
    o.kind = k;
    o.next_blind = false;
    o.rs = (w >> 21) & 31u;
    o.rt = (w >> 16) & 31u;
    o.rd = (w >> 11) & 31u;
    if (op == 0) o.imm = (w >> 6) & 31u;
    else if (op == 2 || op == 3) o.imm = ((pc + 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2);
    else if (op == 1 || (op >= 4 && op <= 7)) o.imm = (uint32_t)(int32_t)(int16_t)(w & 0xFFFFu) << 2;
    else if (op == 0x0F) o.imm = (w & 0xFFFFu) << 16;
    else if (op >= 0x0C && op <= 0x0E) o.imm = w & 0xFFFFu;
    else o.imm = (uint32_t)(int32_t)(int16_t)(w & 0xFFFFu);
}

}  // namespace

bool run_build(Run* r, uint32_t pc, const uint8_t* page) {
    ++g_run_cache.built;
    uint32_t n = 0, checked = 0;
    for (uint32_t a = pc; n < kRunMax - 1; a += 4) {
        const uint32_t w = load_le32(page + (a & 0xFFCu));
        const RunKind k = run_kind_of(w);
        if (k == RK_NONE) break;
        if (k >= RK_J) {
            // With its delay slot when that is on this page and carried; a
            // transfer in the slot is left to the block loop.
            if ((a & 0xFFFu) == 0xFFCu) break;
            const uint32_t sw = load_le32(page + ((a + 4) & 0xFFCu));
            const RunKind sk = run_kind_of(sw);
            if (sk >= RK_J) break;
            decode(r->op[n], a, w, k);
            decode(r->op[n + 1], a + 4, sw, sk);
            r->words[n] = w;
            r->words[n + 1] = sw;
            ++n;
            checked = n + 1;
            break;
        }
        decode(r->op[n], a, w, k);
        r->words[n++] = w;
        checked = n;
        if (k >= RK_MFHI && !(k >= RK_SB && k <= RK_SW)) break;  // out of line: the run ends after it
        if ((a & 0xFFFu) == 0xFFCu) break;  // the page's last word
    }
    for (uint32_t i = 0; i + 1 < checked; ++i)
        if (r->op[i].kind >= RK_LB && r->op[i].kind <= RK_LWR) {
            // Nor can anything out of line look while the value is hidden.
            const uint32_t rt = r->op[i].rt, next = r->op[i + 1].kind;
            r->op[i].next_blind =
                rt != 0 && (named_registers(r->words[i + 1]) & (1u << rt)) == 0 && (next < RK_LB || next >= RK_J);
        }
    r->pc = pc;
    r->n = n;
    r->timing_pp = -1;
    for (uint32_t i = 0; i < kRunMax; ++i) r->tags[i] = pc + 4 * i;
    if (n == 0) {
        r->words[0] = load_le32(page + (pc & 0xFFCu));  // checked like a run's words
        checked = 1;
    }
    r->checked = checked;
    return n != 0;
}

}  // namespace interp_detail
