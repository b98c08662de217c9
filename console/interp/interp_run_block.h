// The block path's step of one fetched word, the run summaries put in use
// from the context's timing state, and running a run from its start.
// Part of the pre-decoded runs; interp_run.h has their rules.
#pragma once

#include "interp_run_plain.h"

namespace interp_detail {

// Out of line: the block path steps words one by one only where runs do not
// go (their first word not carried, a slot after a taken transfer).
template <bool Pgxp = false>
__attribute__((noinline)) inline uint32_t fast_step_of(CPUState* ctx, uint32_t pc, uint32_t w, RunKind k,
                                                       uint32_t* slot_target, FastState& f) {
    RunOp o;
    run_decode(o, pc, w, k);
    bool out = false;
    return run_step<true, Pgxp>(ctx, o, w, pc, f, &out, slot_target);
}

// The words the block path carries that runs do not: BC2F/BC2T and the
// unused COP2 forms, LWC2/SWC2 (none of them a load into a register).
template <bool Pgxp = false>
__attribute__((noinline)) inline uint32_t fast_step_cop(CPUState* ctx, uint32_t pc, uint32_t w, FastState& f) {
    uint32_t* const R = ctx->r;
    const StepEntry e = ld_step_entry(R, pc, w);
    const uint64_t token = e.token;
    if constexpr (Pgxp) {
        g_interp.pgxp.rs_value = R[(w >> 21) & 31u];
        g_interp.pgxp.rt_value = R[(w >> 16) & 31u];
    }
    if (__builtin_expect(g_psx_icache_tv[(pc >> 2) & 0x3FFu] != pc, 0)) fast_icache_miss(ctx, pc, f);
    fast_step_cycle(ctx, w, f);
    const uint32_t op = w >> 26;
    const uint32_t a = R[(w >> 21) & 31u] + (uint32_t)(int32_t)(int16_t)(w & 0xFFFFu);
    const uint32_t rt = (w >> 16) & 31u;
    uint32_t result = 0;
    if (op == 0x2A) {
        fast_swlr<true>(ctx, pc, a, R[rt], f);
    } else if (op == 0x2E) {
        fast_swlr<false>(ctx, pc, a, R[rt], f);
    } else if (__builtin_expect(!cop_usable(ctx, 2), 0)) {
        raise_cop_unusable(ctx, 2, pc);
        result = 1;
    } else if (op == 0x12) {
        fast_back(f, fast_cop2(ctx, pc, w, f.acc));
    } else {
        fast_back(f, fast_gte_mem(ctx, pc, w, a, f.acc));
    }
    if (token) ld_exit(R, token, w);
    if constexpr (Pgxp)
        if (g_pgxp_active && (token != 0 || interp_pgxp_word_hooked(w)))
            interp_pgxp_after(ctx, w, result, e.step, token != 0);
    return result;
}

// The block path's step of one fetched word: interp_exec<true>'s results
// with the same returns, run_step for the words runs carry and the exact
// step for the rest.
// Pgxp: with the precision-geometry hooks (the exact step is the sited one).
template <bool Pgxp = false>
__attribute__((always_inline)) inline uint32_t fast_exec(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t* next,
                                                         uint32_t* slot_target, FastState& f) {
    if (__builtin_expect(f.room < 0, 0)) {
        f.room = fast_room();
        f.quiet = false;
        if (f.room < 0)
            return Pgxp ? fast_sited_step(ctx, pc, w, next, slot_target, f)
                        : fast_exact_step(ctx, pc, w, next, slot_target, f);
    }
    const RunKind k = run_kind_of(w);
    if (__builtin_expect(k == RK_NONE, 0)) {
        const uint32_t op = w >> 26;
        if (op != 0x12 && op != 0x2A && op != 0x2E && op != 0x32 && op != 0x3A)
            return Pgxp ? fast_sited_step(ctx, pc, w, next, slot_target, f)
                        : fast_exact_step(ctx, pc, w, next, slot_target, f);
        *next = pc + 4;
        return fast_step_cop<Pgxp>(ctx, pc, w, f);
    }
    *next = pc + 4;
    return fast_step_of<Pgxp>(ctx, pc, w, k, slot_target, f);
}

// Whether a step of this kind may charge more than the open batch takes.
__attribute__((always_inline)) inline bool run_step_room_short(uint32_t kind, int32_t room, int32_t load_bound) {
    const bool is_load = kind >= RK_LB && kind <= RK_LWR;
    return room < (is_load ? load_bound : 1);
}
// Whether fast_exec would take its slow way at pc for an instruction of this
// kind: an icache miss, or a charge that may not fit the open batch.
__attribute__((always_inline)) inline bool run_step_blocked(uint32_t pc, uint32_t kind, int32_t room,
                                                            int32_t load_bound) {
    return g_psx_icache_tv[(pc >> 2) & 0x3FFu] != pc || run_step_room_short(kind, room, load_bound);
}

// Puts in use the run's summary from ctx's present state: the one kept for
// that state, else one counted now (computed on a copy) in the next way.
// A timing state and the poll-proof cycles hashed (never 0).
__attribute__((always_inline)) inline uint32_t run_timing_key(const uint8_t* from, uint32_t pp1) {
    static_assert(kTimingBytes == 40);
    uint64_t q[5];
    std::memcpy(q, from, sizeof q);
    uint64_t h = (q[0] * 0x9E3779B97F4A7C15ull) ^ (q[1] * 0xC2B2AE3D27D4EB4Full) ^ (q[2] * 0x165667B19E3779F9ull) ^
                 (q[3] * 0x27D4EB2F165667C5ull) ^ (q[4] * 0x94D049BB133111EBull) ^ pp1;
    return (uint32_t)(h ^ (h >> 32)) | 1u;
}

// The last summary counted's ver (RunSummary::ver).
extern uint32_t g_run_summary_ver;

// Counts into sum the timing of run's words [start, checked) from the
// state `from` with the poll-proof cycles pp1 - 1.
void run_summary_count(RunSummary* sum, const uint8_t* from, const Run* run, uint32_t start, uint32_t pp1);

__attribute__((noinline)) inline void run_time(const CPUState* ctx, Run* run) {
    const uint32_t pp1 = (uint32_t)g_interp.poll_proof + 1;
    const uint32_t key = run_timing_key(ctx->load_countdown, pp1);
    RunSummary* sum = nullptr;
    for (uint32_t i = 0; i < kRunSummaryWays; ++i) {
        if (run->way_key[i] != key) continue;
        RunSummary* w = run_way(run, i);
        if (w->pp1 == pp1 && std::memcmp(w->from, ctx->load_countdown, kTimingBytes) == 0) {
            sum = w;
            break;
        }
    }
    if (!sum) {
        run->way_key[run->sum_next] = key;
        sum = run_way(run, run->sum_next);
        run->sum_next = (uint8_t)((run->sum_next + 1) % kRunSummaryWays);
        run_summary_count(sum, ctx->load_countdown, run, 0, pp1);
        if (__builtin_expect(sum->cycles >= PSX_CLOCK_BATCH_MAX, 0) && run_split_long(run, sum)) {
            run_time(ctx, run);  // the shorter run's own summary
            return;
        }
    }
    run->sum = sum;
    run->timing_cycles = sum->cycles;
    run->timing_steady = sum->steady;
    run->timing_pp = (int32_t)pp1 - 1;
}

// Whether the context's load-timing state is the one the summary starts from.
__attribute__((always_inline)) inline bool run_timing_from_holds(const CPUState* ctx, const Run* run) {
    static_assert(kTimingBytes == 40);
    const uint8_t* c = ctx->load_countdown;
    const uint8_t* from = run->sum->from;
    const RunLanes d = (run_lanes(c) ^ *(const RunLanes*)from) | (run_lanes(c + 16) ^ *(const RunLanes*)(from + 16));
    uint64_t h[2], t0, t1;
    std::memcpy(h, &d, sizeof h);
    std::memcpy(&t0, c + 32, 8);
    std::memcpy(&t1, from + 32, 8);
    return (h[0] | h[1] | (t0 ^ t1) | (uint32_t)(run->timing_pp ^ g_interp.poll_proof)) == 0;
}

// Whether the whole run may take its timing from the summary: every word an
// icache hit and the summed charge inside the open batch (each step's charge
// would then have gone to the local sum too). `again`: the run ran whole
// just before with nothing after it, so the timing state is its own end.
// Whether the run's words all hit the icache (its tags are there).
__attribute__((always_inline)) inline bool run_tags_hold(Run* run) {
    const uint64_t gen = g_psx_icache_gen[run->tags_stretch];
    if (run->tags_gen != gen) {
        // Uncached code (ROM) misses on every entry at one generation.
        if (run->tags_miss_gen == gen) return false;
        // A run stays on one page, so its tags are one stretch of the array.
        if (std::memcmp(&g_psx_icache_tv[(run->pc >> 2) & 0x3FFu], run->tags, 4 * run->checked) != 0) {
            run->tags_miss_gen = gen;
            return false;
        }
        run->tags_gen = gen;
    }
    return true;
}

__attribute__((always_inline)) inline bool run_defer_ok(CPUState* ctx, Run* run, int32_t room, bool again) {
    if (!run_tags_hold(run)) return false;
    if (!(again && run->timing_steady) && __builtin_expect(!run_timing_from_holds(ctx, run), 0)) run_time(ctx, run);
    return room >= (int32_t)run->timing_cycles;
}

// ls put in use for `to`: its fields are ls's already while ls is the one
// in use (each place that puts a summary in use sets them together).
__attribute__((always_inline)) inline void run_sum_in_use(Run* to, const RunSummary* ls) {
    if (to->sum == ls) return;
    to->sum = ls;
    to->timing_cycles = ls->cycles;
    to->timing_steady = ls->steady;
    to->timing_pp = (int32_t)ls->pp1 - 1;
}

// The summary of `to` linked from the end of fs (fs's own link, else the
// one kept at `to`), while it is still the one counted then; null: none.
__attribute__((always_inline)) inline const RunSummary* run_linked_sum(const RunSummary* fs, const Run* to) {
    if (fs->link_run == to) {
        const RunSummary* ls = fs->link_sum;
        return ls->ver == fs->link_ver ? ls : nullptr;
    }
    if (to->in_from != fs || to->in_from_ver != fs->ver) return nullptr;
    const RunSummary* ls = to->in_sum;
    if (ls->ver != to->in_ver) return nullptr;
    ++g_run_cache.linked_in;
    return ls;
}

// run_defer_ok for the run `to` a follow goes into from `from`, whose
// summary `fs` was just applied (the timing state is its end): the summary
// that followed it last time is put in use while it holds, else the one
// found is linked from fs.
__attribute__((always_inline)) inline bool run_defer_ok_after(CPUState* ctx, const RunSummary* fs, Run* to,
                                                              int32_t room, bool again) {
    if (!run_tags_hold(to)) return false;
    if (!(again && to->timing_steady)) {
        const RunSummary* ls = run_linked_sum(fs, to);
        if (ls && ls->pp1 == (uint32_t)g_interp.poll_proof + 1) {
            run_sum_in_use(to, ls);
            ++g_run_cache.linked;
        } else {
            if (!run_timing_from_holds(ctx, to)) run_time(ctx, to);
            fs->link_run = to;
            fs->link_sum = to->sum;
            fs->link_ver = to->sum->ver;
            to->in_from = fs;
            to->in_from_ver = fs->ver;
            to->in_sum = to->sum;
            to->in_ver = to->sum->ver;
        }
    }
    return room >= (int32_t)to->timing_cycles;
}

__attribute__((always_inline)) inline void run_apply_timing(CPUState* ctx, const Run* run, FastState& f) {
    run_timing_store(ctx, run->sum->to);
    f.room -= (int32_t)run->timing_cycles;
    f.acc += run->timing_cycles;
    f.quiet = false;
}

// Runs up to `limit` steps of r from its start (a transfer and its delay
// slot are one step, as in the block loop). Returns how many ran (0: none,
// the caller steps the first one itself); the last one's step result is in
// *result (2: a transfer whose slot ran too; ctx->pc is where it goes) and
// its next address in *next. Every step but the last returned 0. A whole
// run takes its timing from the summary; a step that needs the exact timing
// (a fault, an out-of-line call) gets the timing of the steps before it
// first. *whole is set when the run ran to its transfer with its timing
// deferred throughout (nothing but its own plain steps ran); `again`: so
// did this run just before, and nothing ran after it. *store_widths: see
// RunStores (kRunStoresUnset at a chain's start). `follow`: the chain the
// quick steps may follow in; the returns are then the last run's, follow->run.
template <bool Pgxp = false>
__attribute__((always_inline)) inline uint32_t run_exec(CPUState* ctx, Run* run, uint32_t limit, uint32_t* next,
                                                        uint32_t* result, FastState& f, bool again, bool* whole,
                                                        uint32_t* store_widths, RunFollow* follow = nullptr) {
    if (__builtin_expect(f.room < 0, 0)) {
        f.room = fast_room();
        f.quiet = false;
        if (f.room < 0) return 0;
    }
    RunDefer defer = {run, false};
    if (limit >= run->n && run_defer_ok(ctx, run, f.room, again)) defer.on = true;
    const int32_t load_bound = 8 + g_interp.poll_proof;
    RunStores st;
    st.widths = kRunStoresUnset;
    st.known = store_widths;
    st.follow = follow;
    uint32_t n = run->n < limit ? run->n : limit;
    uint32_t pc = run->pc;
    uint32_t i = 0;
    for (; i < n; ++i, pc += 4) {
        if (defer.on) {
            const uint64_t count = follow ? follow->count : 0;
            i = run_quick<Pgxp>(ctx, run, st, i, f);
            if (follow && follow->count != count) {
                // The quick steps followed into later runs: the last one goes on here.
                run = follow->run;
                defer = {run, follow->defer_on};
                n = run->n < follow->limit ? run->n : follow->limit;
            }
            if (i & kRunQuickTransfer) {
                // Past the transfer: the quick steps ran it and its slot.
                run_apply_timing(ctx, run, f);
                *whole = true;
                *result = 2;
                *next = run->pc + 4 * n;
                return n;
            }
            pc = run->pc + 4 * i;
            if (i == n) break;
        }
        const RunOp& o = run->op[i];
        if (__builtin_expect(o.kind >= RK_J, 0)) {
            // The transfer and its slot go together: both must pass.
            const RunOp& so = run->op[i + 1];
            const bool slot_load = so.kind >= RK_LB && so.kind <= RK_LWR;
            if (!defer.on &&
                (g_psx_icache_tv[(pc >> 2) & 0x3FFu] != pc || g_psx_icache_tv[((pc + 4) >> 2) & 0x3FFu] != pc + 4 ||
                 f.room < 1 + (slot_load ? load_bound : 1)))
                break;
            bool out = false;
            uint32_t target = 0;
            // With deferred timing and no load pending a transfer is only
            // its operation, and so is a plain slot after it.
            const bool plain = !Pgxp && defer.on && !(g_interp.ld.armed | g_interp.ld.in_delay_slot | g_pgxp_active);
            // Under tracking the transfer alone (no hook looks at it); its
            // slot takes run_step and its hooks.
            if (plain || (Pgxp && defer.on && !(g_interp.ld.armed | g_interp.ld.in_delay_slot))) {
                ++g_interp.ld.step;
                target = run_transfer(ctx->r, o, pc);
            } else {
                run_step<false, Pgxp>(ctx, o, run->words[i], pc, f, &out, &target, &defer, i);
            }
            // The delay slot, as run_deferred_slot runs it.
            const uint32_t bstep = g_interp.ld.step;
            const uint32_t exc = g_interp.exc_seq;
            if (plain && run_plain_step(ctx, run, st, so, pc + 4, bstep + 1, true) != PLAIN_NOT) {
                g_interp.ld.step = bstep + 1;
            } else if (Pgxp && defer.on && so.kind < RK_ADD && !(g_interp.ld.armed | g_interp.ld.in_delay_slot)) {
                run_pgxp_alu_step(ctx, so, run->words[i + 1]);
            } else {
                g_interp.in_delay_slot = 1;
                g_interp.ld.in_delay_slot = 1;
                uint32_t unused = 0;
                run_step<false, Pgxp>(ctx, so, run->words[i + 1], pc + 4, f, &out, &unused, &defer, i + 1);
            }
            g_interp.in_delay_slot = 0;
            ++g_dirty_ram_insns_run;
            const bool faulted = g_interp.exc_seq != exc;
            if (!faulted) ctx->pc = target;
            ld_carry_after_slot(bstep, faulted, target);
            if (defer.on) run_apply_timing(ctx, run, f);
            *whole = defer.on;
            *result = 2;
            *next = pc + 4;
            return i + 1;
        }
        // A word the icache lacks (the room enough) takes its refill in its
        // own step, as the block loop's step of it would: the run goes on
        // rather than handing every missing line back to the loop.
        bool fetch = false;
        if (!defer.on && __builtin_expect(run_step_blocked(pc, o.kind, f.room, load_bound), 0)) {
            if (run_step_room_short(o.kind, f.room, load_bound)) break;
            fetch = true;
        }
        if (Pgxp && defer.on && o.kind < RK_ADD && !(g_interp.ld.armed | g_interp.ld.in_delay_slot)) {
            run_pgxp_alu_step(ctx, o, run->words[i]);
            continue;
        }
        bool out = false;
        uint32_t target = 0;
        const uint32_t r = fetch ? run_step<true, Pgxp>(ctx, o, run->words[i], pc, f, &out, &target, &defer, i)
                                 : run_step<false, Pgxp>(ctx, o, run->words[i], pc, f, &out, &target, &defer, i);
        if (r | out) {
            *result = r;
            *next = pc + 4;
            return i + 1;
        }
    }
    if (defer.on) run_apply_timing(ctx, run, f);
    *result = 0;
    *next = pc;
    return i;
}

}  // namespace interp_detail
