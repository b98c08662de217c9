// What the block loop's chain of whole cached runs (run_chain,
// interp_block_loop.cpp) and the quick steps' follow (run_follow,
// interp_run.cpp) share: the test that a follow owes nothing, the steps the
// next run may take, and the pump point both move.
#pragma once

#include "interp_run.h"
#include "poll_skip.h"
#include "psx_dispatch.h"
#include "psx_idle_skip.h"
#include "psx_irq_delivery.h"
#include "psx_irq_poll.h"

namespace interp_detail {

// The block's instruction guard: a block stops after this many.
constexpr uint64_t kGuardInsns = 1000000;

// g_dirty_ram_insns_run at the last interrupt pump (the dispatch polls when
// it falls far behind).
extern uint64_t g_interp_pump_insns;
__attribute__((always_inline)) inline void note_pump_point() { g_interp_pump_insns = g_dirty_ram_insns_run; }

// The tests on a followed transfer's target alone: aligned RAM past the
// vectors (the fetch page is then RAM's).
__attribute__((always_inline)) inline bool chain_target_ok(uint32_t t) {
    return (t & 3u) == 0 && t < 0xC0000000u && (t & 0x1F800000u) == 0 && (t & 0x1FFFFF00u) != 0;
}

// chain_follows but for chain_target_ok.
__attribute__((always_inline)) inline bool chain_follows_to(const Run* run, uint32_t start, uint32_t t, uint32_t ret,
                                                            uint64_t after) {
    const uint32_t at = run->pc + 4 * (run->n - 1);  // the transfer
    return start == run->pc &&
           ((uint32_t)g_psx_call_bail | g_rfe_escape_pending | (uint32_t)g_unsupported_seen | g_interp_transfer_watch |
            (uint32_t)g_idle_skip_enabled) == 0 &&
           t != ret && (after & 4095u) != 0 && after != kGuardInsns && !poll_skip_candidate(t, at);
}

// The switches a follow owes to the chain or to the interrupt call when
// set (non-zero: one is).
__attribute__((always_inline)) inline uint32_t follow_switches() {
    return (uint32_t)g_psx_call_bail | g_rfe_escape_pending | (uint32_t)g_unsupported_seen | g_interp_transfer_watch |
           (uint32_t)g_idle_skip_enabled | g_psx_clock_hold;
}

// Whether the chain may follow run's transfer to t (its count `after` past
// it): nothing the follow owes but the interrupt answer.
__attribute__((always_inline)) inline bool chain_follows(const Run* run, uint32_t start, uint32_t t, uint32_t ret,
                                                         uint64_t after) {
    return chain_target_ok(t) && chain_follows_to(run, start, t, ret, after);
}

// The steps a run at t may take with the chain's count at `count`.
__attribute__((always_inline)) inline uint32_t chain_limit(uint32_t t, uint32_t ret, uint64_t count) {
    uint32_t limit = (uint32_t)(kGuardInsns - count);
    const uint32_t to_ret = ret - t;
    if (ret != 0 && (to_ret & 3u) == 0 && to_ret / 4 < limit) limit = to_ret / 4;
    return limit;
}

// A follow's interrupt answer and counts, once the run's cycles are charged
// to `f` (`f0` is the state before them): undone when the answer is not the
// quick one, and run_exec then applies the timing itself, to the same state.
__attribute__((always_inline)) inline bool follow_answer(CPUState* ctx, RunFollow& fl, uint32_t k, uint32_t t,
                                                         uint64_t after, FastState& f, const FastState& f0) {
    const uint32_t batch = g_psx_cyc_batch;
    fast_leave_owing(f);
    if (psx_irq_poll_answer(ctx, t) != PSX_IRQ_POLL_QUICK) {
        f = f0;
        g_psx_cyc_batch = batch;
        return false;
    }
    psx_hr_runtime_run_insns += k;
    g_dirty_ram_insns_run += k;
    note_pump_point();
    f.room = (int32_t)open_batch_limit() - 1;
    f.quiet = false;
    ctx->pc = 0;
    fl.count = after;
    return true;
}

// At a whole run's transfer (its timing not applied yet): the chain's follow
// into the next cached run, made where the quick steps are. Returns that run
// when its quick steps may start at once. Null: fl.count is the same when
// the follow owed anything (nothing done: the chain decides), else fl.run is
// the run followed into (maybe the same one), which run_exec takes from its
// first step. Pgxp: the tracking form's follow, whose block takes the sited
// step on pages that hold a site (the chain's own test).
template <bool Pgxp = false>
__attribute__((always_inline)) inline Run* run_follow(CPUState* ctx, RunFollow& fl, RunStores& st, FastState& f) {
    Run* const run = fl.run;
    const uint32_t k = run->n, t = ctx->pc;
    const uint64_t after = fl.count + k;
    // Declined before anything is done: the chain then takes the follow
    // (or hands it back) as it would have. Left to it too: a line still to
    // mark, a lookup that would rebuild the slot of the run that ran (its
    // summary is still to apply), a room the run's charge would overdraw.
    if (!chain_follows_to(run, fl.start, t, fl.ret, after) || run->marked_gen != g_dirty_ram_exec_clear_gen ||
        f.room < (int32_t)run->timing_cycles)
        return nullptr;
    if (Pgxp && ((t ^ run->pc) & ~0xFFFu) != 0 && interp_sites_on_page(t)) return nullptr;
    // The run followed into last time, as run_lookup would find it: its
    // target passed the tests then.
    Run* to = run->next;
    if (!(to && to->pc == t && to->n != 0 && to->wgen == g_dirty_ram_write_gen[to->wpage])) {
        Run* const slot = run_slot_of(t);
        if (!chain_target_ok(t) || (slot == run && t != run->pc)) return nullptr;
        const uint8_t* page = g_psx_ram + ((t & 0x1FFFFFFFu & g_psx_ram_mask) & ~0xFFFu);
        to = run_lookup(t, page, run);
        if (!to) return nullptr;
        run->next = to;
    }
    const FastState f0 = f;
    const RunSummary* const applied = run->sum;
    run_apply_timing(ctx, run, f);
    if (!follow_answer(ctx, fl, k, t, after, f, f0)) return nullptr;
    fl.start = t;
    fl.again = to == run;
    fl.run = to;
    fl.limit = chain_limit(t, fl.ret, after);
    // run_exec's entry for the next run.
    st.widths = kRunStoresUnset;
    fl.defer_on = fl.limit >= to->n && run_defer_ok_after(ctx, applied, to, f.room, fl.again);
    const LoadDelay& d = g_interp.ld;
    if (!fl.defer_on || (d.armed | d.in_delay_slot | (Pgxp ? 0 : g_pgxp_active))) return nullptr;
    return to;
}

// The full test of run_follow_linked's holding (the words and tags of `to`,
// the marking of `run`), noting each run found holding; out of line, so the
// test the follow mostly takes keeps nothing live for it.
__attribute__((noinline)) inline bool linked_pair_holds(Run* run, Run* to) {
    if (to->wgen != g_dirty_ram_write_gen[to->wpage] || to->tags_gen != g_psx_icache_gen[to->tags_stretch] ||
        run->marked_gen != g_dirty_ram_exec_clear_gen)
        return false;
    const uint64_t holds = g_code_holds_gen;
    if (to->marked_gen == g_dirty_ram_exec_clear_gen) to->holds_gen = holds;
    if (run->wgen == g_dirty_ram_write_gen[run->wpage]) run->holds_gen = holds;
    return true;
}

// run_follow for the run its transfer went into last time, from the summary
// that one was linked from, later in the same quick steps as a full follow
// that gave the quick interrupt answer: nothing those steps run changes what
// the answer read then (the interrupt lines, SR and CAUSE, the holds), so it
// is given again from the clock and the counters alone. `answers`: that
// answer's count (lines pending and masked, or none). `clear`: the switches
// (follow_switches, and tracking off in the plain form) were read clear by a
// linked follow in these quick steps, and nothing that may set one ran since
// (only the runs' plain steps and the tracking form's hooks, no GTE step, no
// store observer); set here when it holds after the follow. Null: nothing
// done.
template <bool Pgxp = false>
__attribute__((always_inline)) inline Run* run_follow_linked(CPUState* ctx, RunFollow& fl, RunStores& st, FastState& f,
                                                             uint64_t& answers, bool& clear) {
    Run* const run = fl.run;
    const uint32_t k = run->n, t = ctx->pc;
    // The run followed into last time, else the one cached at t (a return
    // to another caller): run_lookup's find while its words hold.
    Run* to = run->next;
    if (!(to && to->pc == t)) {
        to = run_slot_of(t);
        if (to->pc != t || to->n == 0 || !chain_target_ok(t)) return nullptr;
    }
    if (to == run) return nullptr;
    const RunSummary* const fs = run->sum;
    const RunSummary* const ls = run_linked_sum(fs, to);
    const uint64_t after = fl.count + k;
    if (!ls || ls->pp1 != (uint32_t)g_interp.poll_proof + 1 || f.room < (int32_t)run->timing_cycles) return nullptr;
    // The words and tags of `to` and the marking of `run` as the full follow
    // finds them: the words and markings known from the holds generation
    // once both runs were seen so, the tags from their own stretch's
    // generation (a refill elsewhere leaves both standing).
    if (__builtin_expect(((run->holds_gen ^ g_code_holds_gen) | (to->holds_gen ^ g_code_holds_gen) |
                          (to->tags_gen ^ g_psx_icache_gen[to->tags_stretch])) != 0,
                         0) &&
        !linked_pair_holds(run, to))
        return nullptr;
    // chain_follows_to, its switches (and the answer's clock hold) read only
    // while not known clear.
    if (fl.start != run->pc || t == fl.ret || (after & 4095u) == 0 || after == kGuardInsns) return nullptr;
    if (!clear && (follow_switches() | (Pgxp ? 0u : (uint32_t)g_pgxp_active)) != 0) return nullptr;
    if (poll_skip_candidate(t, run->pc + 4 * (k - 1))) return nullptr;
    if (Pgxp && ((t ^ run->pc) & ~0xFFFu) != 0 && interp_sites_on_page(t)) return nullptr;
    PsxIrqPollState& q = g_psx_irq_poll;
    const uint64_t now = psx_cycle_count + g_psx_cyc_batch + f.acc + run->timing_cycles;
    if (now >= psx_next_service_cycle || ((q.fast_maintenance + 1) & 16383u) == 0 ||
        psx_services_request_pending() != 0)
        return nullptr;
    // The room the commit leaves, and the next run's deferral as the full
    // follow decides it (else that follow does it all).
    const int32_t room = room_opened_at(now);
    const uint32_t limit = chain_limit(t, fl.ret, after);
    const LoadDelay& d = g_interp.ld;
    if (limit < to->n || room < (int32_t)ls->cycles || (d.armed | d.in_delay_slot)) return nullptr;
    // Only a store observer (debug tracing) calls out of the runs' plain
    // steps (the tracking form's hooks keep to the precision layer's own
    // state).
    clear = g_psx_bus_observers.write_trace.write_check == nullptr;
    run_timing_store(ctx, fs->to);
    ++answers;
    ++q.fast_maintenance;
    clock_put_at(now, room, f);
    f.quiet = false;
    psx_hr_runtime_run_insns += k;
    g_dirty_ram_insns_run += k;
    note_pump_point();
    ctx->pc = 0;
    fl.count = after;
    fl.start = t;
    fl.again = false;
    fl.run = to;
    fl.limit = limit;
    fl.defer_on = true;
    st.widths = kRunStoresUnset;
    run_sum_in_use(to, ls);
    ++g_run_cache.linked;
    return to;
}

// run_follow_self's answers.
enum RunFollowed : uint32_t {
    FOLLOW_NOT,  // the follow owed something: nothing done, the chain decides
    FOLLOW_QUICK,  // followed; the next run's quick steps may start at once
    FOLLOW_EXEC,  // followed; run_exec takes the next run from its first step
};

// A whole run's transfer back to its own first word (a loop of one run: most
// follows), with the tests that cannot fail there left out: the run holds
// (nothing but its plain steps ran), its timing summary ends where it starts
// (so the timing state is in place already), its tags are those of the
// icache generation it was last run at.
template <bool Pgxp = false>
__attribute__((always_inline)) inline RunFollowed run_follow_self(CPUState* ctx, RunFollow& fl, Run* run,
                                                                  FastState& f) {
    const uint32_t k = run->n, t = run->pc;
    const uint64_t after = fl.count + k;
    const LoadDelay& d = g_interp.ld;
    if (!run->timing_steady || run->tags_gen != g_psx_icache_gen[run->tags_stretch] ||
        (d.armed | d.in_delay_slot | (Pgxp ? 0 : g_pgxp_active)) || run->marked_gen != g_dirty_ram_exec_clear_gen ||
        f.room < (int32_t)run->timing_cycles || !chain_follows(run, fl.start, t, fl.ret, after))
        return FOLLOW_NOT;
    const uint32_t limit = chain_limit(t, fl.ret, after);
    if (limit < k) return FOLLOW_NOT;
    const FastState f0 = f;
    f.room -= (int32_t)run->timing_cycles;
    f.acc += run->timing_cycles;
    if (!follow_answer(ctx, fl, k, t, after, f, f0)) return FOLLOW_NOT;
    fl.again = true;
    fl.limit = limit;
    // run_defer_ok for the run again: only the room is left to see.
    fl.defer_on = f.room >= (int32_t)run->timing_cycles;
    return fl.defer_on ? FOLLOW_QUICK : FOLLOW_EXEC;
}

// run_follow_self again for the run it just followed back into, with
// nothing but that run's own quick steps run since: what those steps cannot
// change (the run's summary and tags, the marks, its target's tests, the
// poll skip's table) is as it was; the switches they might (an observer of
// a plain store may raise one), the load pending, the counts and the
// interrupt answer are looked at again.
__attribute__((always_inline)) inline RunFollowed run_follow_again(CPUState* ctx, RunFollow& fl, Run* run,
                                                                   FastState& f) {
    const uint32_t k = run->n, t = run->pc;
    const uint64_t after = fl.count + k;
    const LoadDelay& d = g_interp.ld;
    const uint32_t limit = chain_limit(t, fl.ret, after);
    if (((uint32_t)g_psx_call_bail | g_rfe_escape_pending | (uint32_t)g_unsupported_seen | g_interp_transfer_watch |
         (uint32_t)g_idle_skip_enabled | d.armed | d.in_delay_slot) != 0 ||
        f.room < (int32_t)run->timing_cycles || (after & 4095u) == 0 || after == kGuardInsns || limit < k)
        return FOLLOW_NOT;
    const FastState f0 = f;
    f.room -= (int32_t)run->timing_cycles;
    f.acc += run->timing_cycles;
    if (!follow_answer(ctx, fl, k, t, after, f, f0)) return FOLLOW_NOT;
    fl.limit = limit;
    fl.defer_on = f.room >= (int32_t)run->timing_cycles;
    return fl.defer_on ? FOLLOW_QUICK : FOLLOW_EXEC;
}

}  // namespace interp_detail
