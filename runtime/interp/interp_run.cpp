// Decoding of the block path's pre-decoded runs (see interp_run.h).
#include "interp_run.h"

namespace interp_detail {

RunCache g_run_cache = [] {
    RunCache c{};
    for (Run& r : c.slot) r.pc = 1;  // no guest address: every slot starts empty
    return c;
}();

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
            run_decode(r->op[n], a, w, k);
            run_decode(r->op[n + 1], a + 4, sw, sk);
            r->words[n] = w;
            r->words[n + 1] = sw;
            ++n;
            checked = n + 1;
            break;
        }
        run_decode(r->op[n], a, w, k);
        r->words[n++] = w;
        checked = n;
        if (k >= RK_MFHI && k < RK_SB) break;  // out of line: the run ends after it
        if ((a & 0xFFFu) == 0xFFCu) break;  // the page's last word
    }
    for (uint32_t i = 0; i + 1 < checked; ++i)
        if (r->op[i].kind >= RK_LB && r->op[i].kind <= RK_LWR) {
            // Nor can anything out of line look while the value is hidden.
            const uint32_t rt = r->op[i].rt, next = r->op[i + 1].kind;
            r->op[i].next_blind =
                rt != 0 && (named_registers(r->words[i + 1]) & (1u << rt)) == 0 && (next < RK_LB || next >= RK_J);
        }
    for (uint32_t i = 0; i < checked; ++i) {
        // A register-form step into r0 does nothing: the quick path then
        // need not put r0 back after each step.
        RunOp& o = r->op[i];
        if (o.kind < RK_ADD && o.kind != RK_MTHI && o.kind != RK_MTLO && run_alu_writes(o) == 0)
            o = RunOp{.imm = 0, .kind = RK_SLL, .rs = 0, .rt = 0, .rd = 0, .next_blind = false};
    }
    r->pc = pc;
    r->n = n;
    r->timing_pp = -1;
    r->tags_gen = 0;
    r->tags_miss_gen = 0;
    r->marked_gen = 0;
    for (uint32_t i = 0; i < kRunMax; ++i) r->tags[i] = pc + 4 * i;
    if (n == 0) {
        r->words[0] = load_le32(page + (pc & 0xFFCu));  // checked like a run's words
        checked = 1;
    }
    r->checked = checked;
    // A step past the run that no quick path takes (see run_quick); a
    // run ending in a transfer stops at the transfer.
    if (checked == n) r->op[n].kind = RK_NONE;
    const uint32_t first = (pc >> 2) & 0x3FFu, last = first + checked - 1;
    r->tags_stretch = (first >> 6) == (last >> 6) ? first >> 6 : PSX_ICACHE_GEN_STRETCHES;
    return n != 0;
}

}  // namespace interp_detail
