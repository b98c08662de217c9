// The deferred load timing of a run: replaying its words' charges, whether
// a store keeps the run going or a step needs the exact timing first, and
// the timing of a run's first words from its summary.
// Part of the pre-decoded runs; interp_run.h has their rules.
#pragma once

#include "interp_run_cache.h"

namespace interp_detail {

// One instruction of a run at pc (and fast_exec's for the kinds above).
// Returns its step result (0, 1 on an exception, 2 for a transfer, whose
// destination is then in *target); *out is set when it called out of line.
// The load timing of the run's words [from, words) on ctx, each charge through
// `charge`: what the step's fast_step_cycle and fast_ram_load_timing do for
// them, icache hits and RAM loads.
template <class Charge>
__attribute__((always_inline)) inline void run_replay_timing(CPUState* ctx, const Run* run, uint32_t from,
                                                             uint32_t words, Charge&& charge) {
    for (uint32_t k = from; k < words; ++k) {
        const RunOp& o = run->op[k];
        if (o.kind >= RK_LB && o.kind <= RK_LWR) {
            uint32_t c = timed_load_begin(ctx, o.rt, 1u << o.rs);
            ctx->load_pending_count = 5;
            c += (ctx->load_last == 32) ? 7 : 6;
            ctx->load_pending = (uint8_t)o.rt;
            c += (uint32_t)g_interp.poll_proof;
            charge(c);
        } else {
            step_cycle_with(ctx, run->words[k], charge);
            if (o.kind == RK_MFC2 || o.kind == RK_CFC2) {
                // A GTE read with no wait (one that waits ends the deferral).
                ctx->load_pending_count = 0;
                ctx->load_pending = o.rt;
            }
        }
    }
}

// Whether a store keeps the run going: plain RAM outside the run's words.
__attribute__((always_inline)) inline bool run_store_stays(const CPUState* ctx, const Run* run, unsigned w,
                                                           uint32_t a) {
    // Through any mirror of the run's words (masked to physical RAM).
    const uint32_t mask = 0x1FFFFFFFu & g_psx_ram_mask;
    if (((a & mask) - (run->pc & mask)) < 4 * run->checked) return false;
    return w == 4   ? fast_store_plain_ok<4>(ctx, a)
           : w == 2 ? fast_store_plain_ok<2>(ctx, a)
                    : fast_store_plain_ok<1>(ctx, a);
}

// Whether the step needs the exact timing before it: it may fault, call out
// of line, load off the RAM path or store anywhere but plain RAM outside the
// run (R as the step sees it).
__attribute__((always_inline)) inline bool run_step_exact(const CPUState* ctx, const Run* run, const RunOp& o,
                                                          const uint32_t* R) {
    const uint32_t a = R[o.rs] + o.imm;
    switch (o.kind) {
        case RK_SB: return !run_store_stays(ctx, run, 1, a);
        case RK_SH: return !run_store_stays(ctx, run, 2, a);
        case RK_SW: return !run_store_stays(ctx, run, 4, a);
        case RK_ADD: {
            uint32_t x = R[o.rs], y = R[o.rt], s = x + y;
            return (~(x ^ y) & (x ^ s)) >> 31;
        }
        case RK_SUB: {
            uint32_t x = R[o.rs], y = R[o.rt], s = x - y;
            return ((x ^ y) & (x ^ s)) >> 31;
        }
        case RK_ADDI: return (~(R[o.rs] ^ o.imm) & (R[o.rs] ^ a)) >> 31;
        case RK_LB:
        case RK_LBU:
            return !(a < 0xC0000000u && (a & 0x1F800000u) == 0 &&
                     (g_dma_exec_depth <= 0) & (g_ram_read_watch_active == 0));
        case RK_LH:
        case RK_LHU: return !(a <= 0xBFFFFFFFu && (a & 0x1F800001u) == 0);
        case RK_LW: return !(a <= 0xBFFFFFFFu && (a & 0x1F800003u) == 0);
        case RK_LWL:
        case RK_LWR: return !((a & ~3u) <= 0xBFFFFFFFu && (a & 0x1F800000u) == 0);
        default: return o.kind >= RK_MFHI && o.kind <= RK_SW;
    }
}

// The deferred-timing state of a run being run: its timing is charged at
// its end (from the summary) unless a step needs it exact first.
struct RunDefer {
    const Run* run;
    bool on;  // timing deferred so far
};

// The timing of words [0, words) from the summary's start state: from its
// nearest catch-up point before them, the rest replayed.
__attribute__((noinline)) inline void run_replay_charged(CPUState* ctx, const Run* run, uint32_t words, FastState& f) {
    const RunSummary* sum = run->sum;
    // The latest kept point at or before the words: a catch-up point, or the
    // one before the first read (a wait just past that read is caught up
    // from there, not from the start).
    uint32_t from = sum->start;
    const uint8_t* at = nullptr;
    uint32_t cycles = 0;
    for (uint32_t m = sum->mids; m-- > 0;)
        if (sum->mid_word[m] <= words) {
            from = sum->mid_word[m];
            at = sum->mid[m];
            cycles = sum->mid_cycles[m];
            break;
        }
    if (sum->first_read <= words && (at == nullptr || sum->first_read > from)) {
        from = sum->first_read;
        at = sum->before_read;
        cycles = sum->cycles_before_read;
    }
    if (at) {
        ++g_run_cache.resumed;
        run_timing_store(ctx, at);
        f.room -= (int32_t)cycles;
        f.acc += cycles;
    }
    run_replay_timing(ctx, run, from, words, [&f](uint32_t n) { fast_charge(f, n); });
}

__attribute__((always_inline)) inline void run_catch_up(CPUState* ctx, const Run* run, uint32_t words, FastState& f) {
    if (__builtin_expect(words + 1 == run->checked, 1)) {
        // Inside the batch like every charge of the whole run.
        run_timing_store(ctx, run->sum->before_last);
        f.room -= (int32_t)run->sum->cycles_before_last;
        f.acc += run->sum->cycles_before_last;
    } else if (words == run->sum->first_read) {
        run_timing_store(ctx, run->sum->before_read);
        f.room -= (int32_t)run->sum->cycles_before_read;
        f.acc += run->sum->cycles_before_read;
    } else {
        run_replay_charged(ctx, run, words, f);
    }
    f.quiet = false;
}

}  // namespace interp_detail
