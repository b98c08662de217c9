// Shared state and inline helpers of the interpreter's source files.
//
// Rules of the interpreter (read before changing the step, the block loop or
// the clock's charge):
// - Timing. The step and the block paths charge through the same
//   instruction step (`step_cycle_with`, the clock's `psx_cyc_step`). Load
//   timing, a load's cost and how much of it the next instructions hide, is
//   the timed loads' (interp_timed_loads.cpp): a change there gets rows in
//   tests/interp/interp_timing_test.cpp and a guest reading (the fidelity
//   fixture fid_shadow). A load from a device register is charged in two
//   parts around its read: a new caller of `psx_cyc_load_word_timing_only`
//   reads between them and charges the cycles it returns after.
// - Following. A run is followed into the next without a return to the
//   loop only when it owes nothing: `chain_follows` (run_chain.h) is that
//   test, made by `run_chain` and by the quick steps' own follows at a whole
//   run's transfer (`run_follow`, `run_follow_self`). Whatever a follow must
//   do past that test is done in each of them, and in `run_follow_again`
//   (one run followed again) unless that run's quick steps cannot change it.
//   Anything that makes the block loop stop at or note transfers raises its
//   bit of `g_interp_transfer_watch` through `interp_transfer_watch(bit, on)`
//   where it sets its own value.
// - The inline interrupt answer mirrors frozen time, conservative stepping,
//   lockstep suppression and in_exception: whoever writes one of those uses
//   its setter, which keeps `g_psx_clock_hold` (psx_clock.h) true. Idle
//   skip's watch (`g_psx_idle_watch`) is shared with that answer: change the
//   detector only through console/core/idle_skip.cpp.
// - Code tracking. The block path trusts a cached run by its page's write
//   generation: anything that writes guest RAM past the bus's store entries
//   calls `dirty_ram_note_write(offset, length)` and gets a row in
//   tests/interp/run_writers_test.cpp. A new input of
//   `psx_bus_ram_stores_plain` must not change between the runs of one
//   `run_chain` (it is worked out once a chain).
// - Cop0 and loads. Anything that rewrites DCIC or SR outside the guest's
//   MTC0 calls `psx_cop0_sync(ctx)`; a new direct RAM load path stands aside
//   while `g_psx_cache_loads` is non-zero; fetchable device registers are
//   one list, `io_code_at`.
// - Sites. Guest-address patches are placed with `interp_set_site_pages`;
//   only code on a page holding a site takes the sited step. A store site's
//   filler is a `PsxInterpStoreSiteOps` table. Poll skip (poll_skip.cpp)
//   trusts a status register by address; a device whose status reads have
//   side effects answers `reads_steady` / `reads_skipped` in its device
//   table, and a registered service stands poll skip aside only while it has
//   a request.
#pragma once

#include <cstdint>
#include <cstring>

#include "psx_bus_hooks.h"
#include "psx_clock.h"
#include "psx_clock_latency.h"
#include "psx_code_tracking.h"
#include "psx_interp.h"
#include "psx_le.h"
#include "psx_memory.h"
#include "psx_pgxp.h"

namespace interp_detail {

// The one pending delayed load of the system (single CPU).
struct LoadDelay {
    uint32_t armed;  // s_ld_pend_armed
    uint32_t age;  // 0 armed, 1 delay slot running hidden, 2 armed inside a branch delay slot
    uint32_t rt;  // s_ld_pend_rt
    uint32_t val;  // s_ld_pend_val
    uint32_t old;  // s_ld_pend_old
    uint32_t next;  // s_ld_pend_next
    uint32_t seq;  // s_ld_pend_seq
    uint32_t step;  // s_ld_step
    uint32_t in_delay_slot;  // s_ld_in_delay_slot
    uint32_t from_state;  // s_ld_pend_from_state
};

// Precision-geometry hooks of the sited step and of the block path's tracking
// form (interp_pgxp.cpp). Before an
// instruction the operand values it reads are kept here (and the word an
// LWC2/SWC2 moves); after it, once its load-delay exit has run, the hooks
// follow: the instruction's own, the end of a delayed load it hid (`hid`),
// the arming of its own delayed load.
struct PgxpStep {
    uint32_t rs_value, rt_value, moved;
    uint32_t hidden;  // the register a delayed load hides from this instruction
};
void interp_pgxp_after(CPUState* ctx, uint32_t w, uint32_t result, uint32_t step, bool hid);

// Whether the hooks look at word w at all: branches, jumps, COP0 and the
// like only end a hidden load's window, so with none hidden the call is
// skipped.
inline bool interp_pgxp_word_hooked(uint32_t w) {
    constexpr uint64_t kOps = (1ull << 0x00) | (0xFFull << 0x08) | (1ull << 0x12) | (0x7Full << 0x20) |
                              (0xFull << 0x28) | (1ull << 0x2E) | (1ull << 0x32) | (1ull << 0x3A);
    constexpr uint64_t kSpecial = (1ull << 0x00) | (1ull << 0x02) | (1ull << 0x03) | (1ull << 0x04) | (1ull << 0x06) |
                                  (1ull << 0x07) | (0xFull << 0x10) | (0xFull << 0x18) | (0xFFull << 0x20) |
                                  (3ull << 0x2A);
    const uint32_t op = w >> 26;
    if (op == 0) return (kSpecial >> (w & 0x3Fu)) & 1u;
    return (kOps >> op) & 1u;
}

// A store of the plain step at `addr` against the data write breakpoint
// (cop0_debug.cpp): sets DCIC's status bits on a match and returns 1 when
// the debug exception was raised instead of the store.
int interp_write_break(CPUState* ctx, uint32_t pc, uint32_t addr);

// The interpreter's own state, shared by its source files. A plain global:
// the step reads it on every instruction.
struct InterpState {
    LoadDelay ld;
    PgxpStep pgxp;
    // 1 while exec_delay_slot runs the slot instruction (the branch is the
    // word before it); 2 while a slot away from its branch runs (a transfer
    // in a delay slot moved it to the first transfer's target): the branch
    // is slot_branch.
    int32_t in_delay_slot;
    uint32_t slot_branch;
    uint32_t exc_seq;  // incremented by every guest exception the interpreter raises
    // Set by the interpreter back end while it drives the whole guest: calls
    // are then followed inside the block instead of bridged through host calls.
    int32_t flat_mode;
    int32_t block_path = 1;  // 1: flat blocks run on the block path (interp_fast.h), 0: the plain step
    // Wait-state switches (read once).
    int32_t mmio_wait = -1;  // -1 unread, 0 off, 1 on
    int32_t poll_proof = -1;  // -1 unread, else extra cycles per RAM load
};
extern InterpState g_interp;
void read_timing_switches();

// A load whose target changed is held back one instruction: the register
// keeps its old value until the load-delay exit of the next step.
inline void arm_load_delay(uint32_t* R, uint32_t rt, uint32_t load_old, bool in_ds, uint32_t step, uint32_t pc) {
    if (rt == 0 || R[rt] == load_old) return;
    LoadDelay& d = g_interp.ld;
    d.old = load_old;
    d.armed = 1;
    d.age = in_ds ? 2 : 0;
    d.seq = step;
    d.next = pc + 4;
    d.val = R[rt];
    d.rt = rt;
}

inline int load_delay_enabled() {
    if (__builtin_expect(g_psx_load_delay < 0, 0)) psx_load_delay_enabled();
    return g_psx_load_delay;
}

inline uint32_t poll_proof_cycles() {
    if (__builtin_expect(g_interp.poll_proof < 0, 0)) read_timing_switches();
    return (uint32_t)g_interp.poll_proof;
}

// Marks load_pending_count as an on-die register's wait (the interlock of
// its reader differs from memory's; the step tests the sign bit); the
// countdown is the low byte.
constexpr uint32_t kLoadOnDie = 0x80000000u;
// Marks load_pending_count as a root counter's read (its wait runs on slot 0):
// an on-die load within that wait finds the bus set up.
constexpr uint32_t kLoadCounter = 0x40000000u;

// Steps 1 to 3 of a timed load: the instruction's own cycle (or the current
// countdown), the source interlocks, the commit of the previous pending load
// and the drop of whatever countdown is outstanding. Returns the cycles to
// charge so far (0 or 1).
inline uint32_t timed_load_begin(CPUState* ctx, uint32_t rt, uint32_t src_mask) {
    uint32_t charge = 0;
    unsigned i = ctx->load_current;
    if (i > 32) i = 32;
    if (ctx->load_countdown[i] != 0) --ctx->load_countdown[i];
    else charge = 1;
    src_mask &= ~1u;
    while (src_mask) {
        ctx->load_countdown[__builtin_ctz(src_mask)] = 0;
        src_mask &= src_mask - 1;
    }
    unsigned p = ctx->load_pending;
    if (p > 32) p = 32;
    if (p == rt) p = 0;
    ctx->load_countdown[p] = (uint8_t)ctx->load_pending_count;
    ctx->load_last = (uint8_t)p;
    ctx->load_pending = 32;
    ctx->load_countdown[(p & 31u) | (ctx->load_current & 31u)] = 0;
    ctx->load_current = 0;
    return charge;
}

// Timing of a RAM word/half load on the interpreter's direct path (wait 5;
// 7 cycles back to back, as timed_load).
inline void timed_ram_load(CPUState* ctx, uint32_t rt, uint32_t src_mask) {
    uint32_t c = timed_load_begin(ctx, rt, src_mask);
    ctx->load_pending_count = 5;
    c += (ctx->load_last == 32) ? 7 : 6;
    ctx->load_pending = (uint8_t)rt;
    uint32_t pp = poll_proof_cycles();
    if (pp != 0 && !g_ls_replay_active) c += pp;
    psx_cyc_charge(c);
}

// Entry step of the load-delay emulation for instruction w at pc. Returns the
// token (0 nothing hidden). *same_old receives the pending load's old value
// when the pending load targets the register the instruction names as rt and
// this instruction is its delay slot (used when the instruction is a load).
inline uint64_t ld_entry(uint32_t* regs, uint32_t pc, uint32_t w, uint32_t* same_old, bool* same) {
    LoadDelay& d = g_interp.ld;
    if (!d.armed) return 0;
    uint32_t r = d.rt;
    if (d.age == 0 && ((pc ^ d.next) & 0x1FFFFFFFu) == 0 && regs[r] == d.val) {
        uint32_t op = w >> 26;
        uint32_t wrt = (w >> 16) & 31u;
        if (wrt == r) {
            *same_old = d.old;
            *same = true;
        }
        bool merge = (op == 0x22 || op == 0x26) && wrt == r;
        bool sys = op == 0 && ((w & 0x3F) == 0x0C || (w & 0x3F) == 0x0D);
        if (!merge && !sys) {
            regs[r] = d.old;
            regs[0] = 0;
            d.age = 1;
            if (__builtin_expect(g_pgxp_active != 0, 0)) {
                g_interp.pgxp.hidden = r;
                psx_pgxp_load_delay_begin(r);
            }
            return ((uint64_t)d.seq << 1) | 1u;
        }
    }
    ld_delay_land(regs);
    return 0;
}

// The load-delay entry every step begins with: its step number, whether it
// runs in a delay slot, and what ld_entry found (nothing while no load is
// pending).
struct StepEntry {
    uint32_t step;
    uint32_t in_ds;
    uint32_t same_old;
    bool same;
    uint64_t token;
};
__attribute__((always_inline)) inline StepEntry ld_step_entry(uint32_t* regs, uint32_t pc, uint32_t w) {
    StepEntry e{++g_interp.ld.step, g_interp.ld.in_delay_slot, 0, false, 0};
    g_interp.ld.in_delay_slot = 0;
    if (g_interp.ld.armed) e.token = ld_entry(regs, pc, w, &e.same_old, &e.same);
    return e;
}

// Whether instruction w writes register r (r != 0).
inline bool insn_writes_reg(uint32_t w, uint32_t r) {
    uint32_t op = w >> 26;
    uint32_t rt = (w >> 16) & 31u;
    uint32_t rs = (w >> 21) & 31u;
    switch (op) {
        case 0x00: {
            uint32_t f = w & 0x3F;
            if (((w >> 11) & 31u) != r) return false;
            return f == 0x00 || f == 0x02 || f == 0x03 || f == 0x04 || f == 0x06 || f == 0x07 || f == 0x09 ||
                   f == 0x10 || f == 0x12 || (f >= 0x20 && f <= 0x27) || f == 0x2A || f == 0x2B;
        }
        case 0x01: return r == 31 && (rt == 16 || rt == 17);
        case 0x03: return r == 31;
        case 0x10: return rt == r && rs == 0;
        case 0x12: return rt == r && (rs == 0 || rs == 2);
        default:
            if ((op >= 0x08 && op <= 0x0F) || (op >= 0x20 && op <= 0x26)) return rt == r;
            return false;
    }
}

// After a delay slot that began at load-delay step `bstep` and moved on to
// `target` (or faulted): a load in the slot lands after the first
// instruction at the target; otherwise it lands at once.
inline void ld_carry_after_slot(uint32_t bstep, bool faulted, uint32_t target) {
    LoadDelay& d = g_interp.ld;
    if (!d.armed || d.age != 2) return;
    if (!faulted && d.seq == bstep + 1 && d.step == bstep + 1 && target != 0) {
        d.age = 0;
        d.next = target;
    } else {
        d.armed = 0;
        d.age = 0;
    }
}

// Exit step for a token from ld_entry.
inline void ld_exit(uint32_t* regs, uint64_t token, uint32_t w) {
    LoadDelay& d = g_interp.ld;
    if (!(token & 1u) || !d.armed || d.age != 1 || d.seq != (uint32_t)(token >> 1)) return;
    uint32_t r = d.rt;
    if (!insn_writes_reg(w, r) && r != 0) regs[r] = d.val;
    d.armed = 0;
    d.age = 0;
    regs[0] = 0;
}

// Guest memory views for instruction fetch.
inline const uint8_t* ram_base() { return g_psx_ram; }

// Host pointer of the 4 KiB page holding guest address a, or null when the
// address is neither RAM nor BIOS ROM.
inline const uint8_t* fetch_page(uint32_t a) {
    if (a >= 0xC0000000u) return nullptr;
    uint32_t p = a & 0x1FFFFFFFu;
    if ((a & 0x1F800000u) == 0) return g_psx_ram + ((p & g_psx_ram_mask) & ~0xFFFu);
    if (p - 0x1FC00000u < PSX_BIOS_ROM_BYTES) return memory_get_bios_ptr() + ((p - 0x1FC00000u) & ~0xFFFu);
    return nullptr;
}

// Device registers the processor fetches instructions from (the SPU's, DMA
// channel 0's and the DMA control registers); every other register range
// answers a fetch with a bus error, as the scratchpad does.
inline bool io_code_at(uint32_t a) {
    if (a >= 0xC0000000u) return false;
    const uint32_t p = a & 0x1FFFFFFFu;
    return (p - 0x1F801C00u) < 0x400u || (p - 0x1F801080u) < 0x10u || (p - 0x1F8010F0u) < 0x10u;
}

// Runs code fetched from device registers (io_code_at) word by word with the
// plain step, from `pc` until control leaves them: ctx->pc is then where to
// go on (the vector after an exception).
void run_io_code(CPUState* ctx, uint32_t pc);

// Executed marking of one instruction (physical RAM word).
inline void mark_executed(uint32_t pc) {
    uint32_t p = pc & 0x1FFFFFFFu;
    if (p < g_psx_ram_size && (pc & 3u) == 0) {
        uint32_t page = p >> 12;
        uint8_t& b = g_dirty_ram_exec_pc_bitmap[page][(p >> 5) & 127u];
        uint8_t bit = (uint8_t)(1u << ((p >> 2) & 7u));
        if (!(b & bit)) {
            b |= bit;
            dirty_ram_exec_page_mark(page);
        }
    }
}

// Executed marking of the words [first, last] of one page (a straight-line
// run of the block loop; both on the same 4 KiB page).
// A page's executed row read as 16 little-endian 64-bit lanes (word n is
// lane n / 64's bit n % 64): fn(lane's bytes, the bits of words w0..w1 in
// it) for each lane they cover, while fn returns true.
template <class Fn>
inline void exec_row_lanes(uint8_t* row, uint32_t w0, uint32_t w1, Fn&& fn) {
    for (uint32_t lane = w0 >> 6; lane <= w1 >> 6; ++lane) {
        const uint32_t lo = lane == (w0 >> 6) ? (w0 & 63u) : 0u;
        const uint32_t hi = lane == (w1 >> 6) ? (w1 & 63u) : 63u;
        if (!fn(row + 8 * lane, (~0ull >> (63u - hi)) & (~0ull << lo))) return;
    }
}

inline void mark_executed_run(uint32_t first, uint32_t last) {
    uint32_t p = first & 0x1FFFFFFFu;
    uint32_t q = last & 0x1FFFFFFFu;
    if (p >= g_psx_ram_size || q >= g_psx_ram_size || q < p) return;
    uint32_t page = p >> 12;
    bool fresh = false;
    exec_row_lanes(g_dirty_ram_exec_pc_bitmap[page], (p >> 2) & 1023u, (q >> 2) & 1023u,
                   [&](uint8_t* lane, uint64_t bits) {
                       uint64_t v;
                       std::memcpy(&v, lane, 8);
                       if ((v & bits) != bits) {
                           v |= bits;
                           std::memcpy(lane, &v, 8);
                           fresh = true;
                       }
                       return true;
                   });
    if (fresh) dirty_ram_exec_page_mark(page);
}

// A branch or jump w at `slot`, the delay slot of the transfer at `branch_pc`
// whose destination is `target`: run as the R3000A's pipeline runs it (the
// instruction at `target` becomes its delay slot, relative targets and links
// count from `target`). Leaves ctx->pc at where execution goes on (the vector
// when a slot faulted). Cold: only such programs get here.
void run_transfer_in_slot(CPUState* ctx, uint32_t branch_pc, uint32_t slot, uint32_t w, uint32_t target);

}  // namespace interp_detail
