// Decoding of the block path's pre-decoded runs (see interp_run.h).
#include "interp_run.h"
#include "psx_overlay_native.h"

#include "run_chain.h"

uint64_t psx_hr_runtime_run_insns;
uint64_t psx_hr_runtime_run_gte;
uint64_t psx_hr_runtime_run_compares;

namespace interp_detail {

RunCache g_run_cache = [] {
    RunCache c{};
    for (Run& r : c.slot) r.pc = 1;  // no guest address: every slot starts empty
    return c;
}();
RunSummary g_run_summaries[kRunSlots][kRunSummaryWays - 1];
RunTailRow g_run_tails[kRunSlots];
uint32_t g_run_summary_ver;

}  // namespace interp_detail

void psx_overlay_native_entry_added(uint32_t) {
    using namespace interp_detail;
    for (Run& r : g_run_cache.slot) r.pc = 1;
}

namespace interp_detail {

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

// psx_gte_stall's wait at step k of a run being run quick: its cycles go to
// the local charges when they fit beside the run's own (false: they do not).
// A wait at step k until `ready` (past the clock there) that the open batch
// cannot take beside the run's own charge: the batch, the local charges and
// the wait go to the clock, as the exact step's flush and wait would commit
// them, and the run's own charge stays deferred (the clock then stands at
// `ready` less the run's cycles through k). Only while a fresh batch takes
// the run's whole charge: the exact step's flush and wait are then short of
// the deadline, and so are the run's later charges. False: nothing done.
__attribute__((noinline, cold)) bool run_wait_committed(const Run* run, uint32_t k, uint64_t ready, FastState& f) {
    const uint64_t at = ready - run->sum->upto[k];
    if (at >= psx_next_service_cycle) return false;
    const int32_t room = room_opened_at(at);
    if (room < (int32_t)run->timing_cycles) return false;
    clock_put_at(at, room, f);
    ++g_run_cache.waits_committed;
    return true;
}

// A wait at step k until `ready`: its cycles go to the local charges when
// they fit beside the run's own, else to the clock (run_wait_committed).
__attribute__((always_inline)) inline bool run_wait(const Run* run, uint32_t k, uint64_t ready, FastState& f) {
    const uint64_t now = psx_cycle_count + g_psx_cyc_batch + f.acc + run->sum->upto[k];
    if (now >= ready) return true;
    const uint64_t s = ready - now;
    if ((int64_t)f.room - (int64_t)run->timing_cycles < (int64_t)s) return run_wait_committed(run, k, ready, f);
    f.room -= (int32_t)s;
    f.acc += (uint32_t)s;
    return true;
}

// psx_gte_stall's wait at step k of a run being run quick (no load timing
// moves).
__attribute__((always_inline)) inline bool run_gte_wait(const CPUState* ctx, const Run* run, uint32_t k, FastState& f) {
    return run_wait(run, k, ctx->gte_ready_cycle, f);
}

}  // namespace

bool run_build(Run* r, uint32_t pc, const uint8_t* page, uint32_t most) {
    ++g_run_cache.built;
    uint32_t n = 0, checked = 0;
    // No run starts at compiled overlay code: the block loop's page change
    // hands such a call to it.
    const bool native = g_overlay_native.has_entry != nullptr && g_overlay_native.has_entry(pc);
    for (uint32_t a = pc; !native && n < most; a += 4) {
        const uint32_t w = psx_le32(page + (a & 0xFFCu));
        const RunKind k = run_kind_of(w);
        if (k == RK_NONE) break;
        if (k >= RK_J) {
            // With its delay slot when that is on this page and carried; a
            // transfer in the slot is left to the block loop.
            if ((a & 0xFFFu) == 0xFFCu) break;
            const uint32_t sw = psx_le32(page + ((a + 4) & 0xFFCu));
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
        if ((a & 0xFFFu) == 0xFFCu) break;  // the page's last word
    }
    for (uint32_t i = 0; i + 1 < checked; ++i)
        if (r->op[i].kind >= RK_LB && r->op[i].kind <= RK_LWR) {
            // Nor can anything out of line look while the value is hidden.
            const uint32_t rt = r->op[i].rt, next = r->op[i + 1].kind;
            r->op[i].rd =
                rt != 0 && (named_registers(r->words[i + 1]) & (1u << rt)) == 0 && (next < RK_LB || next >= RK_J);
        }
    for (uint32_t i = 0; i < checked; ++i) {
        // A register-form step into r0 does nothing: the quick path then
        // need not put r0 back after each step.
        RunOp& o = r->op[i];
        if (o.kind < RK_ADD && o.kind != RK_MTHI && o.kind != RK_MTLO && run_alu_writes(o) == 0)
            o = RunOp{.imm = 0, .kind = RK_SLL, .rs = 0, .rt = 0, .rd = 0};
    }
    r->pc = pc;
    r->n = n;
    // Summaries of the words that were here count for nothing now.
    for (uint32_t i = 0; i < kRunSummaryWays; ++i) {
        RunSummary* w = run_way(r, i);
        w->pp1 = 0;
        w->ver = 0;
        w->link_run = nullptr;
        r->way_key[i] = 0;
    }
    RunTailRow& tails = g_run_tails[r - g_run_cache.slot];
    for (uint32_t& k : tails.key) k = 0;
    tails.next = 0;
    r->sum = &r->way0;
    r->sum_next = 0;
    r->timing_pp = -1;
    r->tags_gen = 0;
    r->tags_miss_gen = 0;
    r->marked_gen = 0;
    r->wgen = 0;
    r->next = nullptr;
    r->in_from = nullptr;
    r->holds_gen = 0;
    const uint32_t phys = pc & 0x1FFFFFFFu;
    r->wpage = pc < 0xC0000000u && phys < g_psx_ram_size ? phys >> 12 : PSX_RAM_PAGES;
    for (uint32_t i = 0; i < kRunMax; ++i) r->tags[i] = pc + 4 * i;
    if (n == 0) {
        r->words[0] = psx_le32(page + (pc & 0xFFCu));  // checked like a run's words
        checked = 1;
    }
    r->checked = checked;
    r->slot_store = checked == n + 1 && r->op[n].kind >= RK_SWL && r->op[n].kind <= RK_SW;
    // A step past the run that no quick path takes (see run_quick); a
    // run ending in a transfer stops at the transfer.
    if (checked == n) r->op[n].kind = RK_NONE;
    const uint32_t first = (pc >> 2) & 0x3FFu, last = first + checked - 1;
    r->tags_stretch = (first >> 6) == (last >> 6) ? first >> 6 : PSX_ICACHE_GEN_STRETCHES;
    return n != 0;
}

bool run_split_long(Run* r, const RunSummary* sum) {
    // Its first words up to a batch's room less a margin (another start
    // state may charge a few cycles more), none of them a transfer.
    constexpr uint32_t kKeepCycles = PSX_CLOCK_BATCH_MAX - 16;
    uint32_t keep = 0;
    while (keep + 1 < r->n && sum->upto[keep] <= kKeepCycles) ++keep;
    if (keep == 0) return false;
    // Built again from its own words (they are the ones in memory): the
    // page is needed only where they lie.
    uint8_t page[4096];
    const uint32_t pc = r->pc;
    std::memcpy(page + (pc & 0xFFCu), r->words, 4 * keep);
    ++g_run_cache.split;
    return run_build(r, pc, page, keep);
}

void run_words_seen(Run* r) {
    // Its page as built may lie past RAM since a resize: nothing marks it.
    if (r->wpage >= (g_psx_ram_size >> 12) || !(g_dirty_ram_exec_page_bitmap[r->wpage >> 5] & (1u << (r->wpage & 31u))))
        return;
    const uint32_t w0 = (r->pc >> 2) & 1023u;
    bool all = true;  // else a store over one that is not would go unseen
    exec_row_lanes(g_dirty_ram_exec_pc_bitmap[r->wpage], w0, w0 + r->checked - 1, [&](uint8_t* lane, uint64_t bits) {
        uint64_t v;
        std::memcpy(&v, lane, 8);
        return all = (v & bits) == bits;
    });
    if (all) r->wgen = g_dirty_ram_write_gen[r->wpage];
}

void run_summary_count(RunSummary* sum, const uint8_t* from, const Run* run, uint32_t start, uint32_t pp1) {
    CPUState t;
    std::memcpy(timing_bytes(&t), from, kTimingBytes);
    std::memcpy(sum->from, from, kTimingBytes);
    sum->start = (uint8_t)start;
    uint32_t cycles = 0;
    auto add = [&cycles](uint32_t n) { cycles += n; };
    // Deferred runs fit the open batch (under 64 cycles): 16 bits hold them.
    uint32_t quiet = 0;
    sum->first_read = kRunMax;
    auto note = [&](uint32_t k) {
        sum->upto[k] = (uint16_t)cycles;
        if (t.load_countdown[t.load_current > 32 ? 32u : t.load_current] == 0) quiet |= 1u << k;
    };
    // The catch-up points: the last few out-of-line steps but the first
    // read (the ones nearest the run's end, where waits pile up).
    uint32_t mid_at = 0;  // bit k: a point before word k
    for (uint32_t k = run->checked - 1, left = kRunMids; k-- > start + 1 && left != 0;) {
        const uint32_t kind = run->op[k].kind;
        if (kind < RK_MFHI || kind > RK_COP2) continue;
        mid_at |= 1u << k;
        --left;
    }
    sum->mids = 0;
    for (uint32_t k = start; k + 1 < run->checked; ++k) {
        const uint32_t kind = run->op[k].kind;
        if (sum->first_read == kRunMax && (kind == RK_MFHI || kind == RK_MFLO || kind == RK_MFC2 || kind == RK_CFC2)) {
            std::memcpy(sum->before_read, timing_bytes(&t), kTimingBytes);
            sum->cycles_before_read = cycles;
            sum->first_read = k;
        } else if ((mid_at >> k) & 1u) {
            std::memcpy(sum->mid[sum->mids], timing_bytes(&t), kTimingBytes);
            sum->mid_cycles[sum->mids] = (uint16_t)cycles;
            sum->mid_word[sum->mids] = (uint8_t)k;
            ++sum->mids;
        }
        run_replay_timing(&t, run, k, k + 1, add);
        note(k);
    }
    std::memcpy(sum->before_last, timing_bytes(&t), kTimingBytes);
    sum->cycles_before_last = cycles;
    run_replay_timing(&t, run, run->checked - 1, run->checked, add);
    note(run->checked - 1);
    sum->stall_quiet = quiet;
    std::memcpy(sum->to, timing_bytes(&t), kTimingBytes);
    sum->steady = start == 0 && std::memcmp(sum->to, sum->from, kTimingBytes) == 0;
    sum->cycles = cycles;
    sum->pp1 = pp1;
    sum->ver = ++g_run_summary_ver != 0 ? g_run_summary_ver : ++g_run_summary_ver;
    sum->link_run = nullptr;
}

namespace {

// The tail of run from word `start` for ctx's present timing state: the one
// kept, else one counted now.
const RunSummary* run_tail(const CPUState* ctx, Run* run, uint32_t start) {
    const uint32_t pp1 = (uint32_t)g_interp.poll_proof + 1;
    const uint32_t key = run_timing_key(ctx->load_countdown, pp1) ^ (start << 24);
    RunTailRow& row = g_run_tails[run - g_run_cache.slot];
    for (uint32_t i = 0; i < kRunTailWays; ++i) {
        const RunSummary& w = row.way[i];
        if (row.key[i] == key && w.start == start && w.pp1 == pp1 &&
            std::memcmp(w.from, ctx->load_countdown, kTimingBytes) == 0)
            return &w;
    }
    const uint32_t i = row.next;
    row.next = (i + 1) % kRunTailWays;
    row.key[i] = key;
    run_summary_count(&row.way[i], ctx->load_countdown, run, start, pp1);
    return &row.way[i];
}

// The exact step's wait at word k (not the run's last) of a run being run
// quick, until `ready` past the clock there, where the wait changes the load
// timing the summary holds: a GTE read (`gte_read`: the wait becomes its
// result's interlock) or a HI/LO stall that covers part of an outstanding
// load. The timing through k is caught up, the wait's change made to it,
// the clock put at `ready` (as the step's flush and wait would) and the
// rest of the run timed from the state it leaves (its tail), only while
// the fresh batch takes the tail's whole charge. False: nothing done.
__attribute__((noinline)) bool run_tail_after_wait(CPUState* ctx, Run* run, uint32_t k, uint64_t ready, bool gte_read,
                                                   FastState& f) {
    if (ready >= psx_next_service_cycle || k + 2 > run->checked) return false;
    const int32_t room = room_opened_at(ready);
    uint8_t kept[kTimingBytes];
    std::memcpy(kept, timing_bytes(ctx), kTimingBytes);
    const FastState f0 = f;
    run_catch_up(ctx, run, k + 1, f);
    const uint64_t s = ready - (psx_cycle_count + g_psx_cyc_batch + f.acc);
    if (gte_read) {
        // The read's replay left its register pending with no wait.
        ctx->load_pending_count = s > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)s;
    } else {
        uint8_t& c = ctx->load_countdown[ctx->load_current > 32 ? 32u : ctx->load_current];
        c = s >= c ? 0 : (uint8_t)(c - s);
    }
    const RunSummary* tail = run_tail(ctx, run, k + 1);
    if (room < (int32_t)tail->cycles) {
        std::memcpy(timing_bytes(ctx), kept, kTimingBytes);
        f = f0;
        return false;
    }
    clock_put_at(ready, room, f);
    f.quiet = false;
    run->sum = tail;
    run->timing_cycles = tail->cycles;
    run->timing_steady = false;
    run->timing_pp = -2;
    ++g_run_cache.tails[gte_read ? 0 : 1];
    return true;
}

}  // namespace

// A multiply or divide at step k of a run whose timing is deferred, with
// nothing pending and the whole run inside the open batch: the clock at the
// step is the one fast_muldiv would find after its flush.
template <RunKind K>
__attribute__((always_inline)) inline void run_quick_muldiv(CPUState* ctx, const Run* run, const RunOp& o, uint32_t k,
                                                            const FastState& f) {
    const uint32_t a = ctx->r[o.rs], b = ctx->r[o.rt];
    uint32_t latency;
    if constexpr (K == RK_MULT) {
        psx_mult_results(ctx, a, b);
        latency = psx_mult_latency_s((int32_t)a);
    } else if constexpr (K == RK_MULTU) {
        psx_multu_results(ctx, a, b);
        latency = psx_mult_latency_u(a);
    } else if constexpr (K == RK_DIV) {
        psx_div_results(ctx, a, b);
        latency = PSX_DIV_LATENCY;
    } else {
        static_assert(K == RK_DIVU);
        psx_divu_results(ctx, a, b);
        latency = PSX_DIV_LATENCY;
    }
    ctx->muldiv_ready_cycle = psx_cycle_count + g_psx_cyc_batch + f.acc + run->sum->upto[k] + latency;
}

// One copy a form only: its table holds the addresses of its own labels.
template <bool Pgxp>
__attribute__((noinline)) uint32_t run_quick_steps(CPUState* ctx, Run* run, RunStores& st, uint32_t i, FastState& f) {
    LoadDelay& d = g_interp.ld;
    uint32_t* const R = ctx->r;
    const RunOp* o = run->op + i;
    // The load-delay step of *o (it counts with o) and its guest address.
    uint32_t step0 = d.step + 1 - i;
    // The run whose loop back to itself was last followed here in full
    // (run_follow_again's).
    const Run* streak = nullptr;
    // Set by a full follow's quick interrupt answer: the count of its kind
    // of answer (lines pending and masked or none: run_follow_linked's);
    // null: none yet.
    uint64_t* quick = nullptr;
    // run_follow_linked's: the follow switches known clear.
    bool clear = false;
#define RUN_K ((uint32_t)(o - run->op))
#define RUN_STEP (step0 + RUN_K)
#define RUN_PC (run->pc + 4 * RUN_K)
    // Pgxp: the operands as the step finds them, and whether it is the load a
    // delayed load hides its value from (the window owed, which its hooks
    // begin and end).
    [[maybe_unused]] uint32_t rs_v = 0, rt_v = 0;
    [[maybe_unused]] bool hid = false;
#define RUN_OPS           \
    if constexpr (Pgxp) { \
        rs_v = R[o->rs];  \
        rt_v = R[o->rt];  \
    }
#define RUN_HOOK(K) \
    if constexpr (Pgxp) run_pgxp_after_kind(ctx, K, *o, run->words[RUN_K], 0, RUN_STEP, false, rs_v, rt_v)
    PlainStep p;
    uint32_t target;  // a transfer's (k_xfer)
    // By kind, in RunKind's order.
    static_assert(RK_SLL == 0 && RK_ADDIU == 16 && RK_ADD == 23 && RK_LB == 26 && RK_MFHI == 33 && RK_MFC2 == 39 &&
                  RK_SWL == 44 && RK_SB == 46 && RK_J == 49 && RK_NONE == 61);
    static const void* const kGo[RK_NONE + 1] = {
        &&k_sll,  &&k_srl,  &&k_sra,  &&k_sllv,  &&k_srlv, &&k_srav,  &&k_addu, &&k_subu,  &&k_and,  &&k_or,   &&k_xor,
        &&k_nor,  &&k_slt,  &&k_sltu, &&k_mthi,  &&k_mtlo, &&k_addiu, &&k_slti, &&k_sltiu, &&k_andi, &&k_ori,  &&k_xori,
        &&k_lui,  &&k_add,  &&k_sub,  &&k_addi,  &&k_lb,   &&k_lbu,   &&k_lh,   &&k_lhu,   &&k_lw,   &&k_lwl,  &&k_lwr,
        &&k_mfhi, &&k_mflo, &&k_mult, &&k_multu, &&k_div,  &&k_divu,  &&k_mfc2, &&k_mfc2,  &&k_mtc2, &&k_mtc2, &&k_cop2,
        &&k_swl,  &&k_swr,  &&k_sb,   &&k_sh,    &&k_sw,   &&k_xfer,  &&k_jal,  &&k_jr,    &&k_xfer, &&k_xfer, &&k_xfer,
        &&k_xfer, &&k_xfer, &&k_beq,  &&k_bne,   &&k_xfer, &&k_xfer,  &&done};
    // No register-form step names r0 as its destination (run_build), so
    // only the trapping forms put r0 back.
#define RUN_NEXT \
    ++o;         \
    goto* kGo[o->kind]
    // The trapping forms and the stores: their own kind's step, or the end.
#define RUN_PLAIN(K)                                                                        \
    RUN_OPS;                                                                                \
    if (run_plain_op<K>(ctx, run, st, *o, RUN_PC, RUN_STEP, false) == PLAIN_NOT) goto done; \
    RUN_HOOK(K);                                                                            \
    RUN_NEXT
#define RUN_LOAD(K, Op)                                                                               \
    RUN_OPS;                                                                                          \
    p = run_plain_op<K>(ctx, run, st, *o, RUN_PC, RUN_STEP, false);                                   \
    if constexpr (Pgxp) {                                                                             \
        if (__builtin_expect(hid, 0)) {                                                               \
            hid = false;                                                                              \
            if (p != PLAIN_NOT) run_pgxp_hidden_load<Op>(ctx, *o, run->words[RUN_K], RUN_STEP, rs_v); \
            else psx_pgxp_load_delay_begin(g_interp.pgxp.hidden); /* as the exact step finds it */    \
        } else if (p != PLAIN_NOT) {                                                                  \
            run_pgxp_after_kind(ctx, K, *o, run->words[RUN_K], 0, RUN_STEP, false, rs_v, rt_v);       \
        }                                                                                             \
    }                                                                                                 \
    goto loaded
    goto* kGo[o->kind];
k_sll:
    RUN_OPS;
    R[o->rd] = R[o->rt] << o->imm;
    RUN_HOOK(RK_SLL);
    RUN_NEXT;
k_srl:
    RUN_OPS;
    R[o->rd] = R[o->rt] >> o->imm;
    RUN_HOOK(RK_SRL);
    RUN_NEXT;
k_sra:
    RUN_OPS;
    R[o->rd] = (uint32_t)((int32_t)R[o->rt] >> o->imm);
    RUN_HOOK(RK_SRA);
    RUN_NEXT;
k_sllv:
    RUN_OPS;
    R[o->rd] = R[o->rt] << (R[o->rs] & 31u);
    RUN_HOOK(RK_SLLV);
    RUN_NEXT;
k_srlv:
    RUN_OPS;
    R[o->rd] = R[o->rt] >> (R[o->rs] & 31u);
    RUN_HOOK(RK_SRLV);
    RUN_NEXT;
k_srav:
    RUN_OPS;
    R[o->rd] = (uint32_t)((int32_t)R[o->rt] >> (R[o->rs] & 31u));
    RUN_HOOK(RK_SRAV);
    RUN_NEXT;
k_addu:
    RUN_OPS;
    R[o->rd] = R[o->rs] + R[o->rt];
    RUN_HOOK(RK_ADDU);
    RUN_NEXT;
k_subu:
    RUN_OPS;
    R[o->rd] = R[o->rs] - R[o->rt];
    RUN_HOOK(RK_SUBU);
    RUN_NEXT;
k_and:
    RUN_OPS;
    R[o->rd] = R[o->rs] & R[o->rt];
    RUN_HOOK(RK_AND);
    RUN_NEXT;
k_or:
    RUN_OPS;
    R[o->rd] = R[o->rs] | R[o->rt];
    RUN_HOOK(RK_OR);
    RUN_NEXT;
k_xor:
    RUN_OPS;
    R[o->rd] = R[o->rs] ^ R[o->rt];
    RUN_HOOK(RK_XOR);
    RUN_NEXT;
k_nor:
    RUN_OPS;
    R[o->rd] = ~(R[o->rs] | R[o->rt]);
    RUN_HOOK(RK_NOR);
    RUN_NEXT;
k_slt:
    RUN_OPS;
    R[o->rd] = (int32_t)R[o->rs] < (int32_t)R[o->rt];
    RUN_HOOK(RK_SLT);
    RUN_NEXT;
k_sltu:
    RUN_OPS;
    R[o->rd] = R[o->rs] < R[o->rt];
    RUN_HOOK(RK_SLTU);
    RUN_NEXT;
k_mthi:
    RUN_OPS;
    ctx->hi = R[o->rs];
    RUN_HOOK(RK_MTHI);
    RUN_NEXT;
k_mtlo:
    RUN_OPS;
    ctx->lo = R[o->rs];
    RUN_HOOK(RK_MTLO);
    RUN_NEXT;
k_addiu:
    RUN_OPS;
    R[o->rt] = R[o->rs] + o->imm;
    RUN_HOOK(RK_ADDIU);
    RUN_NEXT;
k_slti:
    RUN_OPS;
    R[o->rt] = (int32_t)R[o->rs] < (int32_t)o->imm;
    RUN_HOOK(RK_SLTI);
    RUN_NEXT;
k_sltiu:
    RUN_OPS;
    R[o->rt] = R[o->rs] < o->imm;
    RUN_HOOK(RK_SLTIU);
    RUN_NEXT;
k_andi:
    RUN_OPS;
    R[o->rt] = R[o->rs] & o->imm;
    RUN_HOOK(RK_ANDI);
    RUN_NEXT;
k_ori:
    RUN_OPS;
    R[o->rt] = R[o->rs] | o->imm;
    RUN_HOOK(RK_ORI);
    RUN_NEXT;
k_xori:
    RUN_OPS;
    R[o->rt] = R[o->rs] ^ o->imm;
    RUN_HOOK(RK_XORI);
    RUN_NEXT;
k_lui:
    RUN_OPS;
    R[o->rt] = o->imm;
    RUN_HOOK(RK_LUI);
    RUN_NEXT;
k_add:
    RUN_PLAIN(RK_ADD);
k_sub:
    RUN_PLAIN(RK_SUB);
k_addi:
    RUN_PLAIN(RK_ADDI);
k_sb:
    RUN_PLAIN(RK_SB);
k_sh:
    RUN_PLAIN(RK_SH);
k_sw:
    RUN_PLAIN(RK_SW);
    // A multiply or divide (run_quick_muldiv).
k_mult:
    RUN_OPS;
    run_quick_muldiv<RK_MULT>(ctx, run, *o, RUN_K, f);
    RUN_HOOK(RK_MULT);
    RUN_NEXT;
k_multu:
    RUN_OPS;
    run_quick_muldiv<RK_MULTU>(ctx, run, *o, RUN_K, f);
    RUN_HOOK(RK_MULTU);
    RUN_NEXT;
k_div:
    RUN_OPS;
    run_quick_muldiv<RK_DIV>(ctx, run, *o, RUN_K, f);
    RUN_HOOK(RK_DIV);
    RUN_NEXT;
k_divu:
    RUN_OPS;
    run_quick_muldiv<RK_DIVU>(ctx, run, *o, RUN_K, f);
    RUN_HOOK(RK_DIVU);
    RUN_NEXT;
    // HI/LO: fast_muldiv_read's wait (run_wait). A stall that moves the load
    // timing goes to the clock with the run's rest timed from there
    // (run_tail_after_wait); one that would reach the deadline is the exact
    // step's (run_step).
k_mfhi:
k_mflo : {
    const uint32_t k = (uint32_t)(o - run->op);
    const uint64_t now = psx_cycle_count + g_psx_cyc_batch + f.acc + run->sum->upto[k];
    if (now < ctx->muldiv_ready_cycle) {
        const uint64_t s = ctx->muldiv_ready_cycle - now;
        if (s == 1) {
            ctx->muldiv_ready_cycle = now;
        } else if ((run->sum->stall_quiet >> k) & 1u) {
            if (!run_wait(run, k, ctx->muldiv_ready_cycle, f)) goto done;
        } else {
            if (!run_tail_after_wait(ctx, run, k, ctx->muldiv_ready_cycle, false, f)) goto done;
            streak = nullptr;  // its summary is no longer the one in use
        }
    }
    const uint32_t moved = o->kind == RK_MFLO ? ctx->lo : ctx->hi;
    R[o->rd] = moved;
    R[0] = 0;
    if constexpr (Pgxp) {
        if (o->kind == RK_MFLO) run_pgxp_alu<0, 0x12>(ctx, *o, run->words[k], R[o->rd], moved, moved);
        else run_pgxp_alu<0, 0x10>(ctx, *o, run->words[k], R[o->rd], moved, moved);
    }
    RUN_NEXT;
}
    // GTE steps: the clock at the step as for a multiply. A wait before a
    // move into the GTE or a command is cycles alone (run_wait: in the batch
    // beside the run's own charge, else to the clock short of the deadline);
    // a move out of the GTE that waits puts its wait into the load timing,
    // which the summary assumes is none: the run's rest is timed from there
    // (run_tail_after_wait).
k_mfc2 : {
    clear = false;  // the GTE's entries are not looked through
    if (__builtin_expect(!cop_usable(ctx, 2), 0)) goto done;
    const uint32_t k = (uint32_t)(o - run->op);
    const uint64_t now = psx_cycle_count + g_psx_cyc_batch + f.acc + run->sum->upto[k];
    if (now < ctx->gte_ready_cycle) {
        if (!run_tail_after_wait(ctx, run, k, ctx->gte_ready_cycle, true, f)) goto done;
        streak = nullptr;
    }
    R[o->rt] = o->kind == RK_MFC2 ? gte_read_data(ctx, o->rd) : gte_read_ctrl(ctx, o->rd);
    R[0] = 0;
    ++psx_hr_runtime_run_gte;
    RUN_HOOK(RK_MFC2);
    RUN_NEXT;
}
k_mtc2:
    clear = false;
    if (__builtin_expect(!cop_usable(ctx, 2), 0) || !run_gte_wait(ctx, run, (uint32_t)(o - run->op), f)) goto done;
    RUN_OPS;
    if (o->kind == RK_MTC2) gte_write_data(ctx, o->rd, R[o->rt]);
    else gte_write_ctrl(ctx, o->rd, R[o->rt]);
    ++psx_hr_runtime_run_gte;
    RUN_HOOK(RK_MTC2);
    RUN_NEXT;
k_cop2 : {
    clear = false;
    const uint32_t k = (uint32_t)(o - run->op);
    if (__builtin_expect(!cop_usable(ctx, 2), 0) || !run_gte_wait(ctx, run, k, f)) goto done;
    const uint32_t w = run->words[k];
    gte_execute_untimed_at(ctx, w & 0x1FFFFFFu, RUN_PC);
    ctx->gte_ready_cycle =
        psx_cycle_count + g_psx_cyc_batch + f.acc + run->sum->upto[k] + psx_gte_cmd_latency(w & 0x3Fu);
    ++psx_hr_runtime_run_gte;
    RUN_NEXT;
}
    // SWL/SWR: fast_swlr_plain's work when the word is plain RAM outside the
    // run (its read too: no read hook, no watch).
k_swl:
k_swr : {
    const uint32_t a = R[o->rs] + o->imm, al = a & ~3u;
    if (ctx->read_word != psx_read_word || g_ram_read_watch_active != 0 || !run_store_plain<4>(ctx, run, st, al))
        goto done;
    g_debug_last_store_pc = RUN_PC;
    ++g_psx_memory_width_stats[1][0][2];
    const uint32_t out = swlr_merge(o->kind == RK_SWL, ram_read32(al), R[o->rt], a);
    ++psx_hr_runtime_inline_stores;
    psx_bus_plain_ram_write<4>(al, out);
    RUN_OPS;
    if (o->kind == RK_SWL) {
        RUN_HOOK(RK_SWL);
    } else {
        RUN_HOOK(RK_SWR);
    }
    RUN_NEXT;
}
k_lb:
    RUN_LOAD(RK_LB, 0x20);
k_lbu:
    RUN_LOAD(RK_LBU, 0x24);
k_lh:
    RUN_LOAD(RK_LH, 0x21);
k_lhu:
    RUN_LOAD(RK_LHU, 0x25);
k_lw:
    RUN_LOAD(RK_LW, 0x23);
k_lwl:
    RUN_LOAD(RK_LWL, 0x22);
k_lwr:
    RUN_LOAD(RK_LWR, 0x26);
loaded:
    if (__builtin_expect(p == PLAIN_NOT, 0)) goto done;
    if (p == PLAIN_RAN) { RUN_NEXT; }
    {
        // Armed: the next step sees the old value, which the load's value then
        // replaces unless the step wrote the register.
        const RunOp& x = o[1];
        const uint32_t rt = d.rt;
        if (x.kind < RK_ADD) {
            ++o;
            R[rt] = d.old;
            if constexpr (Pgxp) {
                g_interp.pgxp.hidden = rt;
                psx_pgxp_load_delay_begin(rt);
                RUN_OPS;
            }
            run_alu(ctx, x);
            if (run_alu_writes(x) != rt) R[rt] = d.val;
            R[0] = 0;
            d.armed = 0;
            if constexpr (Pgxp) run_pgxp_after(ctx, x, run->words[RUN_K], 0, RUN_STEP, true, rs_v, rt_v);
            RUN_NEXT;
        }
        if (x.kind >= RK_LB && x.kind <= RK_LWR && x.rs != rt &&
            !((x.kind == RK_LWL || x.kind == RK_LWR) && x.rt == rt) && !run_step_exact(ctx, run, x, R)) {
            // A plain load that does not read the register (nor merges with
            // it): its load-delay exit may come first, leaving the old value
            // only where the load itself overwrites it.
            if (x.rt == rt) R[rt] = d.old;
            d.armed = 0;
            if constexpr (Pgxp) {
                // The window the load's entry opens; its own hooks begin and end it.
                g_interp.pgxp.hidden = rt;
                hid = true;
            }
            RUN_NEXT;
        }
        if (!Pgxp && x.kind >= RK_SB && x.kind <= RK_SW && x.rs != rt && x.rt != rt &&
            !run_step_exact(ctx, run, x, R)) {
            // A plain store that reads neither the register nor its address
            // from it: nothing sees the value hidden, so the load's exit may
            // come first.
            d.armed = 0;
            RUN_NEXT;
        }
        ++o;  // run_step does the load-delay entry
        goto done;
    }
    // The run's transfer with a register-form slot, a multiply or divide, or
    // a slot run_plain_step takes (as run_exec does them with deferred timing
    // and nothing pending): the run then ran whole. A slot it does not take
    // leaves the transfer to run_exec: its link is put back first. The
    // transfers most runs end in have their own entries: with a
    // register-form slot, their destination in line (run_transfer's).
k_beq:
    if (o[1].kind >= RK_ADD) goto k_xfer;
    target = R[o->rs] == R[o->rt] ? RUN_PC + 4 + o->imm : RUN_PC + 8;
    goto xfer_alu;
k_bne:
    if (o[1].kind >= RK_ADD) goto k_xfer;
    target = R[o->rs] != R[o->rt] ? RUN_PC + 4 + o->imm : RUN_PC + 8;
    goto xfer_alu;
k_jr:
    if (o[1].kind >= RK_ADD) goto k_xfer;
    target = R[o->rs];
    goto xfer_alu;
k_jal:
    if (o[1].kind >= RK_ADD) goto k_xfer;
    R[31] = RUN_PC + 8;
    target = o->imm;
    goto xfer_alu;
k_xfer:
    if (o[1].kind < RK_ADD) {
        target = run_transfer(R, *o, RUN_PC);
        goto xfer_alu;
    }
    {
        const RunOp& so = o[1];
        if (so.kind >= RK_MULT && so.kind <= RK_DIVU) {
            // The compilers' divide with its zero test: the divide in the slot.
            target = run_transfer(R, *o, RUN_PC);
            if constexpr (Pgxp) {
                rs_v = R[so.rs];
                rt_v = R[so.rt];
            }
            switch (so.kind) {
                case RK_MULT: run_quick_muldiv<RK_MULT>(ctx, run, so, RUN_K + 1, f); break;
                case RK_MULTU: run_quick_muldiv<RK_MULTU>(ctx, run, so, RUN_K + 1, f); break;
                case RK_DIV: run_quick_muldiv<RK_DIV>(ctx, run, so, RUN_K + 1, f); break;
                default: run_quick_muldiv<RK_DIVU>(ctx, run, so, RUN_K + 1, f); break;
            }
        } else {
            const uint32_t link = run_transfer_link(*o), kept = R[link];
            target = run_transfer(R, *o, RUN_PC);
            if constexpr (Pgxp) {
                rs_v = R[so.rs];
                rt_v = R[so.rt];
            }
            if (run_plain_step(ctx, run, st, so, RUN_PC + 4, RUN_STEP + 1, true) == PLAIN_NOT) {
                R[link] = kept;
                goto done;
            }
        }
        if constexpr (Pgxp) run_pgxp_after(ctx, so, run->words[RUN_K + 1], 0, RUN_STEP + 1, false, rs_v, rt_v);
        goto xfer_done;
    }
xfer_alu:
    if constexpr (Pgxp) {
        rs_v = R[o[1].rs];
        rt_v = R[o[1].rt];
    }
    run_alu(ctx, o[1]);
    if constexpr (Pgxp) run_pgxp_after(ctx, o[1], run->words[RUN_K + 1], 0, RUN_STEP + 1, false, rs_v, rt_v);
xfer_done:
    d.step = RUN_STEP + 1;
    g_interp.in_delay_slot = 0;
    ++g_dirty_ram_insns_run;
    ctx->pc = target;
    ld_carry_after_slot(RUN_STEP, false, target);  // a slot's load goes on at the target
    if (st.follow) {
        // The chain's follow, here: the next run's steps go on without a
        // return to the chain when it owes nothing.
        const uint64_t count = st.follow->count;
        if (target == run->pc) {
            clear = false;
            RunFollowed again = run == streak ? run_follow_again(ctx, *st.follow, run, f) : FOLLOW_NOT;
            if (again == FOLLOW_NOT) again = run_follow_self<Pgxp>(ctx, *st.follow, run, f);
            if (again == FOLLOW_QUICK) {
                streak = run;
                o = run->op;
                step0 = d.step + 1;
                goto* kGo[o->kind];
            }
            if (again == FOLLOW_EXEC) return 0;
        }
        if (quick)
            if (Run* to = run_follow_linked<Pgxp>(ctx, *st.follow, st, f, *quick, clear)) {
                streak = nullptr;
                run = to;
                o = run->op;
                step0 = d.step + 1;
                goto* kGo[o->kind];
            }
        clear = false;  // its lookup may call out (a run built anew)
        if (Run* to = run_follow<Pgxp>(ctx, *st.follow, st, f)) {
            quick = (psx_irq_stat() & psx_irq_mask() & PSX_IRQ_LINES_MASK) != 0 ? &g_psx_irq_poll.quick_masked
                                                                                : &g_psx_irq_poll.quick_none;
            streak = nullptr;
            run = to;
            o = run->op;
            step0 = d.step + 1;
            goto* kGo[o->kind];
        }
        if (st.follow->count != count) return 0;  // followed; the next run (maybe this one again) is run_exec's
    }
    return (uint32_t)(o - run->op) + 1 + kRunQuickTransfer;
done:
#undef RUN_NEXT
#undef RUN_PLAIN
#undef RUN_LOAD
#undef RUN_OPS
#undef RUN_HOOK
    d.step = RUN_STEP - 1;
    return RUN_K;
#undef RUN_K
#undef RUN_STEP
#undef RUN_PC
}

template uint32_t run_quick_steps<false>(CPUState*, Run*, RunStores&, uint32_t, FastState&);
template uint32_t run_quick_steps<true>(CPUState*, Run*, RunStores&, uint32_t, FastState&);

}  // namespace interp_detail
