// The block path's instruction step (fast_exec and run_step, interp_run.h)
// and its helpers: the same guest results as
// interp_exec<true> (deferred transfers), with the checks that cannot change
// between two out-of-line calls hoisted into one state refreshed after each,
// and the cycle charges gathered locally while they stay inside the clock's
// open batch. Instructions it does not carry itself (COP0, SYSCALL/BREAK,
// reserved words) and every step while a hook or a slow clock mode is on run
// through interp_exec<true>.
#pragma once

#include "interp_exec.h"
#include "psx_bus_plain_store.h"
#include "psx_dma.h"

namespace interp_detail {

// Local cycle charging. While `room` >= 0, a charge of n that keeps the
// batch below its limit only adds to `acc` (exactly what psx_cyc_charge's
// fast path would do to the batch); anything else puts `acc` into the batch
// first and takes the clock's own path, so every commit and device service
// happens on the same instruction as on the step path. Out-of-line calls
// (bus stores, slow loads, icache refills, the plain step) get `acc` first
// and hand back a fresh `room`; they take and return plain values so the
// state stays in registers.
struct FastState {
    uint32_t acc;  // cycles charged, not yet in g_psx_cyc_batch
    int32_t room;  // further cycles the open batch takes here; -1: refresh first
    bool quiet;  // no load interlock pending (step_cycle's common case holds)
};

// What the fast step takes for granted: a unit cycle scale, no replay,
// conservative stepping, device service, translated-function deferral or
// local accumulator, a live icache model, no bus recording, load timing on.
// A per-instruction hook raises g_interp_step_only; a per-site hook adds its
// own test here.
inline bool fast_conditions() {
    return g_interp_step_only == 0 && g_psx_gcs_recip_q16 == PSX_GCS_Q16_ONE &&
           (g_event_step_conservative | g_ls_replay_active | psx_in_device_service | g_psx_cyc_bb_defer) == 0 &&
           g_psx_cyc_local_acc == nullptr && g_psx_icache_active > 0 &&
           (g_ls_mode | g_ds_recording | g_ram_read_watch_active | g_psx_cache_loads) == 0 && g_psx_load_delay == 1 &&
           g_interp.poll_proof >= 0;
}

// psx_cyc_charge's limit for a batch opened now.
__attribute__((always_inline)) inline uint32_t open_batch_limit() {
    uint64_t room = psx_next_service_cycle - psx_cycle_count;
    return room < PSX_CLOCK_BATCH_MAX ? (uint32_t)room : PSX_CLOCK_BATCH_MAX;
}

// The room of a batch opened at `at` (short of the deadline), less the
// cycle of the step that opens it.
__attribute__((always_inline)) inline int32_t room_opened_at(uint64_t at) {
    const uint64_t left = psx_next_service_cycle - at;
    return (int32_t)(left < PSX_CLOCK_BATCH_MAX ? left : (uint64_t)PSX_CLOCK_BATCH_MAX) - 1;
}

// The clock put at `at` with no batch open and `room` (room_opened_at's) left.
__attribute__((always_inline)) inline void clock_put_at(uint64_t at, int32_t room, FastState& f) {
    psx_cycle_count = at;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    f.acc = 0;
    f.room = room;
}

// The room after an out-of-line call (its charges are all in the clock).
__attribute__((always_inline)) inline int32_t fast_room() {
    // The step reads these switches at its first load; reading them here
    // instead changes nothing the guest sees.
    if (__builtin_expect((g_psx_load_delay | g_interp.poll_proof) < 0, 0)) {
        psx_load_delay_enabled();
        read_timing_switches();
    }
    if (!fast_conditions()) return -1;
    uint32_t b = g_psx_cyc_batch, lim = g_psx_cyc_batch_limit;
    if (b != 0) return b < lim ? (int32_t)(lim - 1u - b) : 0;
    // No batch open: the first charge would open one with this limit.
    if (psx_cycle_count >= psx_next_service_cycle) return 0;
    return (int32_t)open_batch_limit() - 1;
}

// The local charges into the batch, opening it as the first of them would
// have (count and deadline have not moved since the room was taken).
__attribute__((always_inline)) inline void fast_give(uint32_t acc) {
    if (acc == 0) return;
    if (g_psx_cyc_batch == 0) g_psx_cyc_batch_limit = open_batch_limit();
    g_psx_cyc_batch += acc;
}

// Leaving the fast region (a transfer, the end of the block): the next step
// refreshes first.
__attribute__((always_inline)) inline void fast_leave(FastState& f) {
    fast_give(f.acc);
    f.acc = 0;
    f.room = -1;
}

// fast_leave at a transfer the inline interrupt answer looks at next: a
// batch opened here gets its limit only where something may charge into it
// (fast_settle), as the answer's commit mostly closes it at once. Returns
// whether the limit is owed.
__attribute__((always_inline)) inline bool fast_leave_owing(FastState& f) {
    const uint32_t acc = f.acc;
    f.acc = 0;
    f.room = -1;
    if (acc == 0) return false;
    const bool open = g_psx_cyc_batch == 0;
    g_psx_cyc_batch += acc;
    return open;
}

// The owed limit, as fast_give would have set it (count and deadline have
// not moved since).
__attribute__((always_inline)) inline void fast_settle(bool& owed) {
    if (owed) g_psx_cyc_batch_limit = open_batch_limit();
    owed = false;
}

__attribute__((noinline)) inline int32_t fast_charge_slow(uint32_t acc, uint32_t n) {
    fast_give(acc);
    psx_cyc_charge(n);
    return fast_room();
}

__attribute__((always_inline)) inline void fast_charge(FastState& f, uint32_t n) {
    if (__builtin_expect((int32_t)n <= f.room, 1)) {
        f.room -= (int32_t)n;
        f.acc += n;
        return;
    }
    f.room = fast_charge_slow(f.acc, n);
    f.acc = 0;
}

// After an out-of-line call that returned the new room.
__attribute__((always_inline)) inline void fast_back(FastState& f, int32_t room) {
    f.acc = 0;
    f.room = room;
    f.quiet = false;
}

// step_cycle with the local charge. Once a step found no interlock pending,
// register-form steps keep it so until a load or an out-of-line call.
__attribute__((always_inline)) inline void fast_step_cycle(CPUState* ctx, uint32_t w, FastState& f) {
    if (f.quiet) {
        fast_charge(f, 1);
        return;
    }
    f.quiet = step_cycle_with(ctx, w, [&f](uint32_t n) { fast_charge(f, n); });
}

__attribute__((noinline)) inline int32_t fast_icache_refill(CPUState* ctx, uint32_t pc, uint32_t acc) {
    fast_give(acc);
    psx_icache_fetch_miss(ctx, pc);
    return fast_room();
}

__attribute__((always_inline)) inline void fast_icache_miss(CPUState* ctx, uint32_t pc, FastState& f) {
    if (pc > 0x9FFFFFFFu) {
        // Uncached fetch: as icache_step.
        unsigned cur = ctx->load_current;
        ctx->load_countdown[cur > 32 ? 32 : cur] = 0;
        ctx->load_current = 0;
        f.quiet = false;
        fast_charge(f, 4);
        return;
    }
    fast_back(f, fast_icache_refill(ctx, pc, f.acc));
}

// timed_ram_load with the local charge (the RAM wait of every width is 5).
__attribute__((always_inline)) inline void fast_ram_load_timing(CPUState* ctx, uint32_t rt, uint32_t src_mask,
                                                                FastState& f) {
    uint32_t c = timed_load_begin(ctx, rt, src_mask);
    ctx->load_pending_count = 5;
    c += (ctx->load_last == 32) ? 7 : 6;
    ctx->load_pending = (uint8_t)rt;
    c += (uint32_t)g_interp.poll_proof;
    f.quiet = false;
    fast_charge(f, c);
}

// The loads the fast step leaves to the timed bus path; the value in *v.
template <unsigned W>
__attribute__((noinline)) int32_t fast_load_slow(CPUState* ctx, uint32_t a, uint32_t rt, uint32_t m, uint32_t acc,
                                                 uint32_t* v) {
    fast_give(acc);
    if (W == 4) *v = psx_cyc_load_word_slow(ctx, a, rt, m);
    else if (W == 2) *v = psx_cyc_load_half_slow(ctx, a, rt, m);
    else *v = psx_cyc_load_byte(ctx, a, rt, m);
    return fast_room();
}

template <unsigned W>
__attribute__((always_inline)) inline uint32_t fast_load_other(CPUState* ctx, uint32_t a, uint32_t rt, uint32_t m,
                                                               FastState& f) {
    uint32_t v;
    fast_back(f, fast_load_slow<W>(ctx, a, rt, m, f.acc, &v));
    return v;
}

// The interpreter's direct RAM path of word (W 4) and half (W 2) loads.
template <unsigned W>
__attribute__((always_inline)) inline uint32_t fast_load_wh(CPUState* ctx, uint32_t a, uint32_t rt, uint32_t m,
                                                            FastState& f) {
    if (a <= 0xBFFFFFFFu && (a & (0x1F800000u | (W - 1))) == 0) {
        fast_ram_load_timing(ctx, rt, m, f);
        ++psx_hr_runtime_fast_loads[W / 2];
        return W == 4 ? ram_read32(a) : ram_read16(a);
    }
    return fast_load_other<W>(ctx, a, rt, m, f);
}

// psx_cyc_load_byte's direct RAM case.
__attribute__((always_inline)) inline uint32_t fast_load_byte(CPUState* ctx, uint32_t a, uint32_t rt, uint32_t m,
                                                              FastState& f) {
    if (a < 0xC0000000u && (a & 0x1F800000u) == 0 && (g_dma_exec_depth <= 0) & (g_ram_read_watch_active == 0)) {
        fast_ram_load_timing(ctx, rt, m, f);
        ++psx_hr_runtime_fast_loads[0];
        return g_psx_ram[a & 0x1FFFFFFFu & g_psx_ram_mask];
    }
    return fast_load_other<1>(ctx, a, rt, m, f);
}

template <unsigned W>
__attribute__((noinline)) int32_t fast_store_call(CPUState* ctx, uint32_t a, uint32_t v, uint32_t acc) {
    fast_give(acc);
    if (W == 4) ctx->write_word(a, v);
    else if (W == 2) ctx->write_half(a, v);
    else ctx->write_byte(a, v);
    return fast_room();
}

// Whether a store of W bytes at a is plain RAM (psx_bus_plain_store.h):
// aligned, through the default entry of its width, no hook or mode on, not
// code-tracked.
template <unsigned W>
__attribute__((always_inline)) inline bool fast_store_plain_ok(const CPUState* ctx, uint32_t a) {
    if (!(a <= 0xBFFFFFFFu && (a & (0x1F800000u | (W - 1))) == 0)) return false;
    if (W == 4   ? ctx->write_word != psx_write_word
        : W == 2 ? ctx->write_half != psx_write_half
                 : ctx->write_byte != psx_write_byte)
        return false;
    return (psx_bus_ram_stores_plain() & (W == 4 ? PSX_BUS_PLAIN_WORD : PSX_BUS_PLAIN_NARROW)) &&
           !dirty_ram_store_tracked(a & g_psx_ram_mask);
}

// The plain store itself.
template <unsigned W>
__attribute__((always_inline)) inline void fast_store_plain_do(uint32_t pc, uint32_t a, uint32_t v) {
    g_debug_last_store_pc = pc;
    ++psx_hr_runtime_inline_stores;
    psx_bus_plain_ram_write<W>(a, v);
}

// A store to plain RAM done here; false when it must take the bus (through
// the entry of its width). Nothing in it reads the clock, so the local
// charges stay local.
template <unsigned W>
__attribute__((noinline)) bool fast_store_plain(const CPUState* ctx, uint32_t a, uint32_t v) {
    if (!fast_store_plain_ok<W>(ctx, a)) return false;
    ++psx_hr_runtime_inline_stores;
    psx_bus_plain_ram_write<W>(a, v);
    return true;
}

template <unsigned W>
__attribute__((always_inline)) inline void fast_store(CPUState* ctx, uint32_t a, uint32_t v, FastState& f) {
    if (fast_store_plain<W>(ctx, a, v)) return;
    fast_back(f, fast_store_call<W>(ctx, a, v, f.acc));
}

// A store as the guest issues it: the last-store mark, the alignment trap
// (halfword and word), then the store. True when it trapped.
template <unsigned W>
__attribute__((always_inline)) inline bool fast_store_at(CPUState* ctx, uint32_t pc, uint32_t a, uint32_t v,
                                                         FastState& f) {
    g_debug_last_store_pc = pc;
    if constexpr (W > 1) {
        if (address_trap(ctx, pc, a, W - 1u, PSX_EXC_ADES)) return true;
    }
    fast_store<W>(ctx, a, v, f);
    return false;
}

// MULT/MULTU/DIV/DIVU (by the function's low bits) and the HI/LO read wait:
// both flush the batch and read the clock. Their common case is done here
// with the clock's own arithmetic (fast_conditions holds, so a commit is the
// count's addition and a deadline test); a commit that would reach the
// deadline takes the clock's path. Out of line: the block loop's code stays
// small.
__attribute__((noinline)) inline int32_t fast_muldiv_call(CPUState* ctx, uint32_t kind, uint32_t a, uint32_t b,
                                                          uint32_t acc) {
    fast_give(acc);
    switch (kind) {
        case 0: psx_mult(ctx, a, b); break;
        case 1: psx_multu(ctx, a, b); break;
        case 2: psx_div(ctx, a, b); break;
        default: psx_divu(ctx, a, b); break;
    }
    return fast_room();
}

__attribute__((noinline)) inline int32_t fast_muldiv_read_call(CPUState* ctx, uint32_t acc) {
    fast_give(acc);
    psx_muldiv_stall(ctx);
    return fast_room();
}

// The part of a stall that may reach the deadline (the batch is flushed).
__attribute__((noinline)) inline int32_t fast_muldiv_stall_call(CPUState* ctx) {
    psx_muldiv_stall_slow(ctx);
    return fast_room();
}

// psx_cyc_batch_flush with the local charges first; false (nothing done)
// when its commit would reach the deadline.
__attribute__((always_inline)) inline bool fast_flush(uint32_t acc) {
    const uint32_t b = g_psx_cyc_batch + acc;
    if (b == 0) return true;
    if (__builtin_expect(psx_cycle_count + b >= psx_next_service_cycle, 0)) return false;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    psx_cycle_count += b;
    return true;
}

// fast_room after a flush that left no batch open.
__attribute__((always_inline)) inline int32_t fast_room_flushed() {
    if (psx_cycle_count >= psx_next_service_cycle) return 0;
    return (int32_t)open_batch_limit() - 1;
}

__attribute__((noinline)) inline int32_t fast_muldiv(CPUState* ctx, uint32_t kind, uint32_t a, uint32_t b,
                                                     uint32_t acc) {
    if (__builtin_expect(!fast_flush(acc), 0)) return fast_muldiv_call(ctx, kind, a, b, acc);
    uint32_t latency;
    switch (kind) {
        case 0:
            psx_mult_results(ctx, a, b);
            latency = psx_mult_latency_s((int32_t)a);
            break;
        case 1:
            psx_multu_results(ctx, a, b);
            latency = psx_mult_latency_u(a);
            break;
        case 2:
            psx_div_results(ctx, a, b);
            latency = PSX_DIV_LATENCY;
            break;
        default:
            psx_divu_results(ctx, a, b);
            latency = PSX_DIV_LATENCY;
            break;
    }
    ctx->muldiv_ready_cycle = psx_cycle_count + latency;  // unit scale
    return fast_room_flushed();
}

__attribute__((noinline)) inline int32_t fast_muldiv_read(CPUState* ctx, uint32_t acc) {
    if (__builtin_expect(!fast_flush(acc), 0)) return fast_muldiv_read_call(ctx, acc);
    const uint64_t now = psx_cycle_count;
    if (now < ctx->muldiv_ready_cycle) {
        const uint64_t s = ctx->muldiv_ready_cycle - now;
        if (s == 1) {
            // The reading instruction's own cycle covers it.
            ctx->muldiv_ready_cycle = now;
        } else {
            if (__builtin_expect(ctx->muldiv_ready_cycle >= psx_next_service_cycle, 0))
                return fast_muldiv_stall_call(ctx);
            // The stall also covers an outstanding load.
            const unsigned i = ctx->load_current > 32 ? 32u : ctx->load_current;
            ctx->load_countdown[i] = s >= ctx->load_countdown[i] ? 0 : (uint8_t)(ctx->load_countdown[i] - s);
            psx_cycle_count = ctx->muldiv_ready_cycle;
        }
    }
    return fast_room_flushed();
}

// SWL/SWR to plain RAM done here (the word's read and its store, as the
// bus entries would do them); false, with nothing done, when either must
// take the bus.
template <bool Left>
__attribute__((noinline)) bool fast_swlr_plain(const CPUState* ctx, uint32_t a, uint32_t v) {
    const uint32_t al = a & ~3u;
    if (!(al <= 0xBFFFFFFFu && (al & 0x1F800000u) == 0)) return false;
    if (ctx->read_word != psx_read_word || ctx->write_word != psx_write_word || g_ram_read_watch_active != 0)
        return false;
    if (!(psx_bus_ram_stores_plain() & PSX_BUS_PLAIN_WORD) || dirty_ram_store_tracked(al & g_psx_ram_mask))
        return false;
    ++g_psx_memory_width_stats[1][0][2];
    const uint32_t out = swlr_merge(Left, ram_read32(al), v, a);
    ++psx_hr_runtime_inline_stores;
    psx_bus_plain_ram_write<4>(al, out);
    return true;
}

// SWL/SWR through the bus (the exact step's form).
template <bool Left>
__attribute__((noinline)) int32_t fast_swlr_call(CPUState* ctx, uint32_t a, uint32_t v, uint32_t acc) {
    fast_give(acc);
    if (!store_lanes_to_device(ctx, Left, a, v)) {
        const uint32_t al = a & ~3u;
        const uint32_t mem = ctx->read_word(al);
        ctx->write_word(al, swlr_merge(Left, mem, v, a));
    }
    return fast_room();
}

template <bool Left>
__attribute__((always_inline)) inline void fast_swlr(CPUState* ctx, uint32_t pc, uint32_t a, uint32_t v, FastState& f) {
    g_debug_last_store_pc = pc;
    if (fast_swlr_plain<Left>(ctx, a, v)) return;
    fast_back(f, fast_swlr_call<Left>(ctx, a, v, f.acc));
}

// psx_gte_read(ctx, rt) (read) or psx_gte_stall with the local charges
// committed first; a wait that reaches the deadline takes the clock's path.
__attribute__((always_inline)) inline void fast_gte_wait(CPUState* ctx, uint32_t acc, bool read, uint32_t rt) {
    if (__builtin_expect(!fast_flush(acc), 0)) {
        fast_give(acc);
    } else {
        const uint64_t now = psx_cycle_count, ready = ctx->gte_ready_cycle;
        if (now >= ready || ready < psx_next_service_cycle) {
            if (read) {
                const uint64_t k = now < ready ? ready - now : 0;
                ctx->load_pending_count = k > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)k;
                ctx->load_pending = (uint8_t)(rt & 31u);
            }
            if (now < ready) psx_cycle_count = ready;
            return;
        }
    }
    if (read) psx_gte_read(ctx, rt);
    else psx_gte_stall(ctx);
}

// COP2 (usable): a command, a move from or to the GTE; the exact step's
// work without its decode. The waits read the clock: an out-of-line call.
__attribute__((noinline)) inline int32_t fast_cop2(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t acc) {
    uint32_t* const R = ctx->r;
    const uint32_t rs = (w >> 21) & 31u, rt = (w >> 16) & 31u, rd = (w >> 11) & 31u;
    if (rs & 0x10u) {
        fast_give(acc);
        gte_execute_at(ctx, w & 0x1FFFFFFu, pc);
    } else if (rs == 0 || rs == 2) {
        fast_gte_wait(ctx, acc, true, rt);
        R[rt] = rs == 0 ? gte_read_data(ctx, (uint8_t)rd) : gte_read_ctrl(ctx, (uint8_t)rd);
        R[0] = 0;
    } else if (rs == 4 || rs == 6) {
        fast_gte_wait(ctx, acc, false, 0);
        if (rs == 4) gte_write_data(ctx, (uint8_t)rd, R[rt]);
        else gte_write_ctrl(ctx, (uint8_t)rd, R[rt]);
    } else {
        // BC2F/BC2T and the unused forms do nothing.
        fast_give(acc);
    }
    return fast_room();
}

// LWC2 (store false) and SWC2 (usable) at a. The word moved is kept for the
// precision-geometry hooks, as the sited step keeps it.
__attribute__((noinline)) inline int32_t fast_gte_mem(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t a,
                                                      uint32_t acc) {
    const uint32_t rt = (w >> 16) & 31u;
    fast_gte_wait(ctx, acc, false, 0);
    if ((w >> 26) == 0x32) {
        const uint32_t v = psx_cyc_lwc2_read(ctx, a);
        gte_write_data(ctx, (uint8_t)rt, v);
        g_interp.pgxp.moved = v;
    } else {
        const uint32_t v = gte_read_data(ctx, (uint8_t)rt);
        g_interp.pgxp.moved = v;
        g_debug_last_store_pc = pc;
        if (!fast_store_plain<4>(ctx, a, v)) ctx->write_word(a, v);
    }
    return fast_room();
}

__attribute__((noinline)) inline int32_t fast_exact_call(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t* next,
                                                         uint32_t* slot_target, uint32_t acc, uint32_t* r) {
    fast_give(acc);
    *r = interp_exec<true>(ctx, pc, w, next, slot_target);
    return fast_room();
}

__attribute__((noinline)) inline int32_t fast_sited_call(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t* next,
                                                         uint32_t* slot_target, uint32_t acc, uint32_t* r) {
    fast_give(acc);
    *r = interp_exec<true, true>(ctx, pc, w, next, slot_target);
    return fast_room();
}

// The sited step (the site hooks asked) with the local charges committed
// first: the block path's step on a page that holds a site.
__attribute__((always_inline)) inline uint32_t fast_sited_step(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t* next,
                                                               uint32_t* slot_target, FastState& f) {
    uint32_t r;
    fast_back(f, fast_sited_call(ctx, pc, w, next, slot_target, f.acc, &r));
    return r;
}

__attribute__((always_inline)) inline uint32_t fast_exact_step(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t* next,
                                                               uint32_t* slot_target, FastState& f) {
    uint32_t r;
    fast_back(f, fast_exact_call(ctx, pc, w, next, slot_target, f.acc, &r));
    return r;
}

}  // namespace interp_detail
