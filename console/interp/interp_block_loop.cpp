// The interpreter's block loop: one block of interpretation from a
// dispatched target, following taken transfers while the code stays
// interpretable, with the interrupt pumps at its boundaries (answered inline
// where the answer is quick), the pre-decoded runs and their chaining, and
// the delay slot of a deferred transfer.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "interp_block.h"
#include "psx_overlay_native.h"
#include "interp_fast.h"
#include "interp_run.h"
#include "psx_host_options.h"
#include "run_chain.h"
#include "poll_skip.h"
#include "psx_bios_hle.h"
#include "psx_bus_diag.h"
#include "psx_debug.h"
#include "psx_debug_traces.h"
#include "psx_dispatch.h"
#include "psx_exceptions.h"
#include "psx_game_tables.h"
#include "psx_interp_probes.h"
#include "psx_irq.h"
#include "psx_irq_delivery.h"
#include "psx_irq_poll.h"
#include "psx_kernel_bless.h"
#include "psx_precise.h"
#include "psx_vsync_query.h"
#include "psx_services.h"
#include "psx_scheduler.h"

using namespace interp_detail;

uint64_t interp_detail::g_interp_pump_insns = 0;
uint32_t g_interp_transfer_watch = 0;

void interp_transfer_watch(uint32_t bits, bool on) {
    if (on) g_interp_transfer_watch |= bits;
    else g_interp_transfer_watch &= ~bits;
}

namespace {

struct MarkedLine {
    uint32_t first, last, gen;
};
// The block loop's own state: the entry poll's count and its switch (-1
// unread), the one report of a fetch outside guest memory, and the marked
// lines (by first word's slot: marking the same words again changes nothing
// until rows are cleared).
struct BlockLoopLocal {
    MarkedLine marked[2048];
    uint32_t interp_entry_poll;
    int32_t entry_poll = -1;
    bool reported_outside;
};
BlockLoopLocal s_dd;

bool entry_poll_on() {
    if (s_dd.entry_poll < 0) {
        const char* v = psx_host_option("PSX_DIRTY_ENTRY_POLL");
        s_dd.entry_poll = (v && v[0] == '0') ? 0 : 1;
    }
    return s_dd.entry_poll != 0;
}

// Used only in a branch of the block runner that clang checks as discarded.
[[maybe_unused]] inline uint32_t masked_phys(uint32_t a) {
    uint32_t p = a & 0x1FFFFFFFu;
    if ((a & 0x1F800000u) == 0) p &= g_psx_ram_mask;
    return p;
}

inline bool is_dirty(uint32_t a) { return dirty_ram_is_dirty(a & 0x1FFFFFFFu) != 0; }

// JAL, JALR, BLTZAL or BGEZAL.
inline bool is_link(uint32_t w) {
    uint32_t op = w >> 26;
    return op == 3 || (op == 0 && (w & 0x3F) == 9) || (op == 1 && ((w >> 16) & 0x1E) == 0x10);
}

inline bool is_jalr(uint32_t w) { return (w >> 26) == 0 && (w & 0x3F) == 9; }

inline void mark_line(uint32_t first, uint32_t last) {
    MarkedLine& m = s_dd.marked[(first >> 2) & 2047u];
    if (m.first == first && m.last == last && m.gen == g_dirty_ram_exec_clear_gen) return;
    mark_executed_run(first, last);
    m = {first, last, g_dirty_ram_exec_clear_gen};
}

// The step path marks a line's words before its delay slot runs; a
// pre-decoded run runs its slot first. A slot store on the line's page then
// drops the page's rows after the marking as it does on the step path: when
// it lands on the line's words, or when it dropped them already (a word that
// ran before; the marking put the line back).
__attribute__((noinline)) void slot_store_after_marks(const CPUState* ctx, const RunOp& o, uint32_t first,
                                                      uint32_t last) {
    uint32_t a = ctx->r[o.rs] + o.imm;  // a store writes no register: its base holds
    const uint32_t w = o.kind == RK_SB ? 1u : o.kind == RK_SH ? 2u : 4u;
    if (o.kind == RK_SWL || o.kind == RK_SWR) a &= ~3u;
    if (!(a <= 0xBFFFFFFFu && (a & (0x1F800000u | (w - 1))) == 0)) return;  // not RAM, or it faulted
    if (g_psx_memory_sr_ptr && (*g_psx_memory_sr_ptr & 0x10000u)) return;  // isolated: RAM untouched
    const uint32_t f = first & 0x1FFFFFFFu, l = last & 0x1FFFFFFFu, p = a & g_psx_ram_mask;
    if (f >= g_psx_ram_size || (p >> 12) != (f >> 12)) return;  // nothing marked, or another page
    if (g_dirty_ram_exec_drop_store == g_guest_store_count)  // the slot's store was the last
        dirty_ram_note_executed_store(f);  // the line's first word, marked just now
    else if ((p & ~3u) >= f && (p & ~3u) <= l) dirty_ram_note_executed_store(p);
}

inline void land(CPUState* ctx) {
    if (g_interp.ld.armed) ld_delay_land(ctx->r);
}
// An abort ends an interpreter back end run: say why, once per reason (the
// fetch outside guest memory has its own line).
void report_flat_abort(const char* reason, uint32_t pc, uint32_t w) {
    static const char* s_logged[8];
    static uint32_t s_logged_count;
    if (!reason || std::strcmp(reason, "fetch outside guest memory") == 0) return;
    for (uint32_t i = 0; i < s_logged_count; ++i)
        if (s_logged[i] == reason || std::strcmp(s_logged[i], reason) == 0) return;
    if (s_logged_count == 8) return;
    s_logged[s_logged_count++] = reason;
    std::fprintf(stderr, "psxmorvek: interpreter: %s at PC 0x%08X (word 0x%08X); run aborted\n", reason, pc, w);
}

void report_outside(uint32_t pc) {
    if (s_dd.reported_outside) return;
    s_dd.reported_outside = true;
    std::fprintf(stderr,
                 "psxmorvek: interpreter: instruction fetch at PC 0x%08X is outside RAM and ROM; bus error exception "
                 "(logged once)\n",
                 pc);
}

// Calls through the BIOS's vectors go to the BIOS call recorder, and
// character output (A0:3Ch and B0:3Dh putchar, function number in t1,
// character in a0) reaches the guest TTY whatever BIOS answers them. Checked
// where a block starts and at every followed transfer, so each call is seen
// once.
__attribute__((noinline)) void note_bios_call(const CPUState* ctx, uint32_t t, uint32_t p) {
    psx_bioscall_record(p, ctx->r[9], t, ctx->r[4], ctx->r[5], ctx->r[6], ctx->r[7], ctx->r[31]);
    if (p != 0xC0u && ctx->r[9] == (p == 0xA0u ? 0x3Cu : 0x3Du)) psx_guest_tty_putchar((int)(ctx->r[4] & 0xFFu));
}
__attribute__((always_inline)) inline void note_bios_vector(const CPUState* ctx, uint32_t t) {
    uint32_t p = t & 0x1FFFFFFFu;
    if (__builtin_expect(p - 0xA0u > 0x20u || (p & 0xFu) != 0, 1)) return;
    note_bios_call(ctx, t, p);
}

// The boundary pump (the loop inlines it at every taken transfer; the block
// path answers the interrupt check inline when it can, see the loop, and
// makes the call out of line).
__attribute__((always_inline)) inline uint32_t pump_boundary(CPUState* ctx, uint32_t pc, uint32_t kind) {
    note_pump_point();
    if (!psx_interrupts_checked_at_current_cycle(pc)) {
        uint32_t saved_pc = g_dirty_ram.safe_resume_pc;
        uint32_t saved_site = g_dirty_ram.pump_site;
        g_dirty_ram.safe_resume_pc = pc;
        g_dirty_ram.pump_site = kind;
        psx_check_interrupts(ctx);
        g_dirty_ram.safe_resume_pc = saved_pc;
        g_dirty_ram.pump_site = saved_site;
    }
    if (g_psx_call_bail) return 1;
    if (ctx->pc != 0 && ((ctx->pc ^ pc) & 0x1FFFFFFFu) != 0) return 1;
    if (ctx->pc == 0 && pc != 0) ++g_dirty_ram.async_rfe_fire_count;
    ctx->pc = pc;
    if (kind == 1 && psx_defer_switch_pending != 0 && !psx_get_in_exception()) return 1;
    return 0;
}

// The pump, out of the block loop's way.
__attribute__((noinline)) uint32_t pump_boundary_call(CPUState* ctx, uint32_t pc, uint32_t kind) {
    return pump_boundary(ctx, pc, kind);
}

// Compiled overlay code entered where the block reached its page has ended
// past a transfer (or returned): the boundary there is checked as after an
// interpreted transfer, else an interrupt raised meanwhile would wait for a
// later one. True when the block stops (ctx->pc where to go); else ctx->pc
// is where to go on.
__attribute__((noinline)) bool native_return_stops(CPUState* ctx, uint32_t ret) {
    const uint32_t t = ctx->pc ? ctx->pc : ctx->r[31];
    ctx->pc = t;
    return pump_boundary(ctx, t, 1) != 0 || ctx->pc == ret || ctx->pc == 0;
}

}  // namespace

int psx_overlay_native_boundary(CPUState* ctx, uint32_t pc) { return pump_boundary_call(ctx, pc, 1) != 0 ? 1 : 0; }

namespace interp_detail {

// The block loop's step: the sited form on pages that hold a site.
template <bool Defer, bool Sites>
__attribute__((always_inline)) inline uint32_t block_step(CPUState* ctx, bool sited, uint32_t pc, uint32_t w,
                                                          uint32_t* next, uint32_t* slot_target = nullptr) {
    if constexpr (Sites)
        if (sited) return interp_exec<Defer, true>(ctx, pc, w, next, slot_target);
    return interp_exec<Defer>(ctx, pc, w, next, slot_target);
}

// One block of interpretation (the block driver). Returns 0 when the very
// first instruction aborted (not handled), else 1 with ctx->pc where to go.
// Runs the delay slot of a deferred transfer (flat mode) and completes the
// transfer: ctx->pc = the target, or the vector when the slot faulted. The
// load-delay carry of a slot load follows the transfer.
template <bool Fast, bool Sites, bool Pgxp = false>
__attribute__((always_inline)) inline void run_deferred_slot(CPUState* ctx, uint32_t branch_pc, const uint8_t* page,
                                                             uint32_t target, FastState& fs) {
    const uint32_t bstep = g_interp.ld.step;
    uint32_t spc = branch_pc + 4;
    uint32_t sw;
    if (__builtin_expect((spc & 0xFFFu) != 0, 1)) {
        sw = psx_le32(page + (spc & 0xFFCu));
    } else {
        const uint8_t* sp = fetch_page(spc);
        if (!sp) {
            // The slot's fetch fails on the bus: the exception names the branch.
            g_interp.in_delay_slot = 1;
            interp_raise_exception(ctx, PSX_EXC_IBE, spc, 0);
            g_interp.in_delay_slot = 0;
            return;
        }
        sw = psx_le32(sp);
    }
    uint32_t op = sw >> 26;
    if (__builtin_expect((op >= 1 && op <= 7) || (op == 0 && ((sw & 0x3F) == 8 || (sw & 0x3F) == 9)), 0)) {
        if constexpr (Fast) fast_leave(fs);
        run_transfer_in_slot(ctx, branch_pc, spc, sw, target);
        return;
    }
    if ((spc & 0xFFFu) == 0) mark_executed(spc);  // the run that ends at the branch does not cover it
    uint32_t exc = g_interp.exc_seq;
    g_interp.in_delay_slot = 1;
    g_interp.ld.in_delay_slot = 1;
    uint32_t scratch, unused;
    if constexpr (Fast && Sites) {
        if (interp_sites_on_page(spc)) fast_sited_step(ctx, spc, sw, &scratch, &unused, fs);
        else fast_exec<Pgxp>(ctx, spc, sw, &scratch, &unused, fs);
    } else if constexpr (Fast) {
        fast_exec(ctx, spc, sw, &scratch, &unused, fs);
    } else {
        block_step<true, Sites>(ctx, Sites && (g_pgxp_active || interp_sites_on_page(spc)), spc, sw, &scratch);
    }
    g_interp.in_delay_slot = 0;
    ++g_dirty_ram_insns_run;
    bool faulted = g_interp.exc_seq != exc;
    if (!faulted) ctx->pc = target;
    ld_carry_after_slot(bstep, faulted, target);
}

// What run_chain carries between the block loop and itself.
struct RunChain {
    Run* run;  // in: the run at pc; out: the last one run (when k is returned)
    const Run* held;  // the block loop's `held`
    uint64_t count;
    uint32_t pc, run_start, ret, limit;
    bool again;
};
// run_chain stopped at the start of a run it did not run (s.pc).
constexpr uint32_t kRunChainTop = ~0u;

// run_exec, and while the run ran whole as its own line, its transfer
// followed into the next cached run when the follow owes nothing: no flag,
// watch or hold, the interrupt answer quick, no batch, guard or poll
// boundary (chain_follows). The quick steps make most follows themselves
// (run_follow, with fl); here are the ones they leave: a line to mark, a
// slot shared with the run that ran. Anything else returns to the loop: k
// for the last run (as run_exec's), or kRunChainTop past a follow whose
// target has no run to take (Sites: or lies on a page that holds a site,
// which the loop's sited step takes).
template <bool Sites, bool Pgxp = false>
__attribute__((noinline)) static uint32_t run_chain(CPUState* ctx, RunChain& s, uint32_t* next, uint32_t* result,
                                                    FastState& fs, bool* whole) {
    // The chain's state while it runs (the quick steps follow in it too,
    // run_follow); s on the way out.
    RunFollow fl = {s.run, s.count, s.run_start, s.ret, s.limit, s.again, false};
    const uint32_t ret = s.ret;
    uint32_t nx = 0, res = 0;
    uint32_t store_widths = kRunStoresUnset;
    bool all = false;
    auto out = [&](uint32_t k) {
        if (fl.count != s.count) {
            // Followed: the loop goes on after this run.
            s.run = fl.run;
            s.count = fl.count;
            s.pc = fl.run->pc;
            s.run_start = fl.run->pc;
        }
        *next = nx;
        *result = res;
        *whole = all;
        return k;
    };
    for (;;) {
        all = false;
        // Sites: each follow looks at the target's page first (here, or in
        // the tracking form's quick steps, which follow too).
        const uint32_t k = run_exec<Pgxp>(ctx, fl.run, fl.limit, &nx, &res, fs, fl.again, &all, &store_widths,
                                          Sites && !Pgxp ? nullptr : &fl);
        Run* const run = fl.run;
        const uint32_t t = ctx->pc;
        const uint32_t at = run->pc + 4 * (k - 1);  // the transfer
        const uint64_t after = fl.count + k;
        if (!all || !chain_follows(run, fl.start, t, ret, after)) return out(k);
        // The answer reads the clock with the run's charges in; any answer
        // but the quick one is the loop's (taking it changed nothing).
        const FastState before = fs;
        const uint32_t batch = g_psx_cyc_batch;
        const bool chain = fs.room >= 0;
        fast_leave_owing(fs);  // the quick answer commits the batch: nothing owed
        if (psx_irq_poll_answer(ctx, t) != PSX_IRQ_POLL_QUICK) {
            fs = before;
            g_psx_cyc_batch = batch;
            return out(k);
        }
        psx_hr_runtime_run_insns += k;
        g_dirty_ram_insns_run += k;
        note_pump_point();
        if (run->marked_gen != g_dirty_ram_exec_clear_gen) {
            mark_executed_run(run->pc, at + 4);
            run->marked_gen = g_dirty_ram_exec_clear_gen;
            if (run->slot_store) slot_store_after_marks(ctx, run->op[run->n], run->pc, at + 4);
        }
        if (chain) {
            fs.room = (int32_t)open_batch_limit() - 1;
            fs.quiet = false;
        }
        ctx->pc = 0;
        fl.count = after;
        fl.start = t;
        // RAM past the vectors, aligned: the fetch page is RAM's.
        const uint8_t* page = g_psx_ram + ((t & 0x1FFFFFFFu & g_psx_ram_mask) & ~0xFFFu);
        // Sites: the run's own page holds none (it ran pre-decoded).
        Run* to =
            Sites && ((t ^ run->pc) & ~0xFFFu) != 0 && interp_sites_on_page(t) ? nullptr : run_lookup(t, page, run);
        if (!to) {
            s.count = fl.count;
            s.pc = t;
            s.run_start = t;
            s.held = run;
            return kRunChainTop;
        }
        fl.again = to == run;
        fl.run = to;
        fl.limit = chain_limit(t, ret, fl.count);
    }
}

// Sites: the block runs the sited step on pages that hold a site; with Fast
// the other pages keep the block path. Precision tracking takes every step
// sited without Fast; with Fast it takes Pgxp, whose steps run the hooks.
template <bool Flat, bool Fast = false, bool Sites = false, bool Pgxp = false>
static uint32_t run_block_impl(CPUState* ctx, uint32_t target, uint32_t ret, const BlockMode& mode,
                               PsxDirtyPcRow* row) {
    g_dirty_ram.chain_target = 0;
    uint32_t pc = target;
    uint64_t count = 0;
    bool native_handoff = false;
    const bool follow = mode.follow;

    uint32_t page = pc >> 12;
    bool page_dirty = Flat || is_dirty(pc);

    // Entry poll.
    if (entry_poll_on()) {
        bool poll = false;
        uint32_t sr = ctx->cop0[PSX_COP0_SR];
        bool in_exc = psx_get_in_exception() != 0;
        if (!in_exc && (((psx_irq_stat() & psx_irq_mask()) != 0 && (sr & 1u) && (sr & 0x400u)) ||
                        psx_deferred_switch_is_pending()))
            poll = true;
        else if (((++s_dd.interp_entry_poll) & 63u) == 0) poll = true;
        if (poll) {
            ctx->pc = target;
            note_pump_point();
            psx_check_interrupts_at(ctx, target);
            if (ctx->pc == 0) {
                ctx->pc = target;
            } else if ((ctx->pc ^ target) & 0x1FFFFFFFu) {
                ++g_dirty_ram.blocks_run;
                g_dirty_ram.chain_target = ctx->pc;
                land(ctx);
                return 1;
            }
            ctx->pc = 0;
        }
    }

    note_bios_vector(ctx, target);
    fntrace_note_transfer(ctx, target);
    uint32_t fetch_pg = ~0u;
    bool page_sited = false;  // Sites: the fetch page holds a site
    const uint8_t* fetch_base = nullptr;
    FastState fs = {0, -1, false};
    // Fast: the run that just ran whole with nothing after it but the
    // inline interrupt answer; its words still hold and its timing is in
    // place when it runs again.
    const Run* held = nullptr;
    // Flat loop: first word of the current straight-line run, marked as
    // executed in one go when the run ends (a transfer, a page change, the
    // end of the block).
    uint32_t run_start = pc, run_end = 0;
    auto close_run = [&](uint32_t last) {
        if constexpr (Fast) mark_line(run_start, last);
        else if constexpr (Flat) mark_executed_run(run_start, last);
    };

    for (;;) {
        // Fetch from the page cache; never outside RAM or ROM. The mask keeps
        // the low two bits, so a misaligned PC (a followed JR/JALR) always
        // takes the slow path and faults there.
        if ((pc & ~0xFFCu) != fetch_pg) {
            if constexpr (Flat) {
                if (pc != run_start) close_run(pc - 4);
                run_start = pc;
            }
            // A call into another page may land on compiled overlay code.
            if (__builtin_expect(g_overlay_native.call != nullptr, 0) && !g_interp.in_delay_slot &&
                g_overlay_native.call(ctx, pc)) {
                if constexpr (Fast) {
                    fast_leave(fs);
                    held = nullptr;
                }
                if (native_return_stops(ctx, ret)) break;
                pc = ctx->pc;
                ctx->pc = 0;
                if constexpr (Flat) run_start = pc;
                continue;
            }
            fetch_base = fetch_page(pc);
            if (__builtin_expect(fetch_base == nullptr || (pc & 3u) != 0, 0)) {
                if (pc & 3u) {
                    // A misaligned PC faults on fetch, as on the console.
                    interp_raise_exception(ctx, PSX_EXC_ADEL, pc, pc);
                    break;
                }
                if (io_code_at(pc)) {
                    if constexpr (Fast) fast_leave(fs);
                    run_io_code(ctx, pc);
                    break;
                }
                // Nothing else but RAM and ROM answers an instruction fetch:
                // the console takes the bus error exception there.
                report_outside(pc);
                interp_raise_exception(ctx, PSX_EXC_IBE, pc, 0);
                break;
            } else {
                fetch_pg = pc & ~0xFFFu;
                if constexpr (Sites) page_sited = (!Pgxp && g_pgxp_active) || interp_sites_on_page(pc);
            }
        }
        uint32_t next = 0;
        uint32_t r = 1;
        uint32_t w = 0;  // the word stepped; a run's last word is read where needed (ran)
        const Run* ran = nullptr;  // Fast: the pre-decoded run that ran, to pc
        bool chain = false;  // Fast: the local charging state may go on past the transfer
        bool owed = false;  // Fast: the batch opened at the transfer has no limit yet (fast_settle)
        if (!g_unsupported_seen) {
            if constexpr (Flat) {
                uint32_t slot_target = 0;
                Run* line = nullptr;  // Fast: a run that was the whole line, transfer and slot
                if constexpr (Fast) {
                    Run* run = (Sites && page_sited) ? nullptr : run_lookup(pc, fetch_base, held);
                    const bool again = run != nullptr && run == held;
                    held = nullptr;
                    if (run) {
                        // The guard and the return address are looked at
                        // after each instruction: a run stops where they
                        // would act.
                        uint32_t limit = (uint32_t)(kGuardInsns - count);
                        const uint32_t to_ret = ret - pc;
                        if (ret != 0 && to_ret != 0 && (to_ret & 3u) == 0 && to_ret / 4 < limit) limit = to_ret / 4;
                        bool whole = false;
                        uint32_t k;
                        RunChain s = {run, nullptr, count, pc, run_start, ret, limit, again};
                        k = run_chain<Sites, Pgxp>(ctx, s, &next, &r, fs, &whole);
                        count = s.count;
                        pc = s.pc;
                        run_start = s.run_start;
                        // A followed transfer may have left the page (RAM's),
                        // maybe for compiled overlay code.
                        if ((pc & ~0xFFFu) != fetch_pg) {
                            if (__builtin_expect(g_overlay_native.call != nullptr, 0) && k == kRunChainTop &&
                                g_overlay_native.call(ctx, pc)) {
                                fast_leave(fs);
                                held = nullptr;
                                if (native_return_stops(ctx, ret)) break;
                                pc = ctx->pc;
                                ctx->pc = 0;
                                run_start = pc;
                                continue;
                            }
                            fetch_pg = pc & ~0xFFFu;
                            fetch_base = fetch_page(pc);
                            if constexpr (Sites) page_sited = interp_sites_on_page(pc);
                        }
                        if (k == kRunChainTop) {
                            held = s.held;
                            run_end = pc - 4;
                            continue;
                        }
                        run = s.run;
                        if (whole) held = run;
                        if (k != 0) {
                            ran = run;
                            psx_hr_runtime_run_insns += k;
                            g_dirty_ram_insns_run += k - 1;
                            count += k - 1;
                            pc += 4 * (k - 1);
                            // A transfer is a run's last step: the run ran whole.
                            if (r == 2 && run_start == run->pc) line = run;
                        }
                    }
                }
                run_end = pc;
                if (!ran) {
                    w = psx_le32(fetch_base + (pc & 0xFFCu));
                    if constexpr (Fast && Sites) {
                        r = page_sited ? fast_sited_step(ctx, pc, w, &next, &slot_target, fs)
                                       : fast_exec<Pgxp>(ctx, pc, w, &next, &slot_target, fs);
                    } else if constexpr (Fast) {
                        r = fast_exec(ctx, pc, w, &next, &slot_target, fs);
                    } else {
                        r = block_step<true, Sites>(ctx, page_sited, pc, w, &next, &slot_target);
                    }
                }
                if (r) {
                    // The run ends here (the slot too when on this page). A
                    // whole run keeps its own note of its marking.
                    // A slot store is squared with the marking (a line still
                    // marked saw no store drop its rows).
                    if (Fast && line) {
                        if (line->marked_gen != g_dirty_ram_exec_clear_gen) {
                            mark_executed_run(line->pc, pc + 4);
                            line->marked_gen = g_dirty_ram_exec_clear_gen;
                            if (line->slot_store) slot_store_after_marks(ctx, line->op[line->n], run_start, pc + 4);
                        }
                    } else {
                        close_run(r == 2 && ((pc + 4) & 0xFFFu) ? pc + 4 : pc);
                        if constexpr (Fast)
                            if (ran && r == 2 && ran->slot_store)
                                slot_store_after_marks(ctx, ran->op[ran->n], run_start, pc + 4);
                    }
                    run_start = 0xFFFFFFFFu;
                }
                if (r == 2) {
                    // A pre-decoded run has run the slot already.
                    if (!ran) run_deferred_slot<Fast, Sites, Pgxp>(ctx, pc, fetch_base, slot_target, fs);
                    r = 1;
                    if (__builtin_expect(g_interp_transfer_watch & INTERP_WATCH_CALLRET, 0) &&
                        is_jalr(ran ? ran->words[(pc - ran->pc) >> 2] : w))
                        callret_note_jump(ctx, pc, ctx->pc);
                }
                // Past a transfer the block does out-of-line work (pumps, hooks):
                // the local charges go to the clock first.
                if constexpr (Fast)
                    if (r) {
                        chain = fs.room >= 0;
                        owed = fast_leave_owing(fs);
                    }
            } else {
                w = psx_le32(fetch_base + (pc & 0xFFCu));
                r = block_step<false, Sites>(ctx, page_sited, pc, w, &next);
            }
        }
        if (__builtin_expect(g_unsupported_seen, 0)) {
            if constexpr (Fast) {
                fast_settle(owed);
                fast_leave(fs);
            }
            if (count == 0 && !Flat) return 0;
            g_dirty_ram.last_unsupported_reason = g_unsupported_reason;
            g_dirty_ram.last_unsupported_insn = g_unsupported_insn;
            g_dirty_ram.last_unsupported_pc = g_unsupported_pc;
            g_dirty_ram.last_unsupported_insns = count;
            g_dirty_ram.last_unsupported_entry = target;
            g_dirty_ram.last_unsupported_entry_sp = ctx->r[29];
            g_dirty_ram.last_unsupported_entry_ra = ctx->r[31];
            ++g_dirty_ram.unsupported_midblock;
            if constexpr (Flat) report_flat_abort(g_unsupported_reason, g_unsupported_pc, g_unsupported_insn);
            ctx->pc = 0;
            break;
        }
        ++g_dirty_ram_insns_run;
        ++count;

        if (r) {
            if (__builtin_expect(((uint32_t)g_psx_call_bail | g_rfe_escape_pending) != 0, 0)) {
                if constexpr (Fast) fast_settle(owed);
                if (g_psx_call_bail) break;
                psx_rfe_escape_check(ctx);
                chain = false;
                held = nullptr;
            }
            if (ctx->pc == 0) {
                if constexpr (Fast) fast_settle(owed);
                break;
            }
            uint32_t pump;
            if constexpr (Fast) {
                // A poll loop's iterations that can change nothing are skipped
                // before the check, which then runs where the last one would.
                // The skip evaluates the loop's words plainly: not where a site
                // could change them (the loop spans at most two pages).
                if (poll_skip_candidate(ctx->pc, pc) &&
                    (!Sites || !(interp_sites_on_page(ctx->pc) || interp_sites_on_page(pc)))) {
                    fast_settle(owed);
                    held = nullptr;
                    if (const uint32_t skipped = poll_skip_at(ctx, ctx->pc, pc, count, kGuardInsns - count)) {
                        count += skipped;
                        fs.room = -1;
                    }
                }
                // The interrupt check answered inline (the step path makes every
                // call, so the two can be compared). It calls nothing: the next
                // run goes on from the committed batch with the room its refresh
                // would find.
                note_pump_point();
                const uint32_t at = ctx->pc;
                const PsxIrqPollAnswer answer = psx_irq_poll_answer(ctx, at);
                if (answer == PSX_IRQ_POLL_QUICK) {
                    // Committed short of the deadline: the room is the fresh batch's.
                    pump = 0;
                    if (chain) {
                        fs.room = (int32_t)open_batch_limit() - 1;
                        fs.quiet = false;
                    }
                } else if (answer == PSX_IRQ_POLL_CHECKED) {
                    fast_settle(owed);
                    pump = 0;
                    if (chain && g_psx_cyc_batch == 0) {
                        fs.room = psx_cycle_count >= psx_next_service_cycle ? 0 : (int32_t)open_batch_limit() - 1;
                        fs.quiet = false;
                    }
                } else {
                    fast_settle(owed);
                    held = nullptr;
                    pump = pump_boundary_call(ctx, at, 1);
                }
            } else {
                pump = pump_boundary(ctx, ctx->pc, 1);
            }
            uint32_t t = ctx->pc;
            if (pump || !follow || t == ret) break;
            // Compiled overlay code at the target runs natively; the boundary
            // at its return is checked as an interpreted return's would be.
            if (__builtin_expect(g_overlay_native.call != nullptr, 0) && g_overlay_native.has_entry(t) &&
                !g_interp.in_delay_slot) {
                if constexpr (Fast) {
                    fast_settle(owed);
                    held = nullptr;
                    fs.room = -1;
                    chain = false;
                }
                bool stop = false;
                while (!stop && g_overlay_native.has_entry(t) && g_overlay_native.call(ctx, t)) {
                    t = ctx->pc ? ctx->pc : ctx->r[31];
                    ctx->pc = t;
                    if constexpr (Fast) pump = pump_boundary_call(ctx, t, 1);
                    else pump = pump_boundary(ctx, t, 1);
                    t = ctx->pc;
                    stop = pump || t == ret || t == 0;
                }
                if (stop) break;
            }
            // RAM answers at once; the rest (ROM) asks. Without a pump to
            // stop for, t is the non-zero PC tested above (or the one the
            // pump's call left after testing it).
            if constexpr (Flat) {
                if (!(((t & 0x1F800000u) == 0 && t < 0xC0000000u) || interp_pc_fetchable(t))) break;
            } else if (!(t != 0 && masked_phys(t) > 0xFFFFu && is_dirty(t))) {
                break;
            }
            const uint32_t watch = g_interp_transfer_watch;
            if (__builtin_expect(watch != 0, 0)) {
                // The title's VSync query is answered at its dispatch.
                if ((watch & INTERP_WATCH_VSYNC) && t == g_psx_vsync_query_func) break;
                // Mod hooks and replacements take calls at dispatched addresses.
                if ((watch & INTERP_WATCH_MOD_CALLS) && is_link(ran ? ran->words[(pc - ran->pc) >> 2] : w)) break;
                if constexpr (Flat) {
                    // Overrides take calls at dispatched addresses: while any
                    // exist, a call ends the block so the back end's loop offers
                    // them the callee. So do BIOS entries while call emulation or
                    // boot skip may answer them, and calls while the function
                    // trace logs dispatches.
                    // An instruction watch attached during a plain block ends
                    // it at a call too: the next block takes the sited step.
                    if ((watch & (INTERP_WATCH_OVERRIDES | INTERP_WATCH_CALLS | (Sites ? 0u : INTERP_WATCH_INSNS))) &&
                        is_link(ran ? ran->words[(pc - ran->pc) >> 2] : w))
                        break;
                    if ((watch & INTERP_WATCH_BIOS_HLE) && psx_bios_hle_may_answer(t)) break;
                }
            }
            if (!Flat && mode.text && interp_enter_compiled(ctx, t)) {
                native_handoff = true;
                break;
            }
            ctx->pc = 0;
            pc = t;
            page = t >> 12;
            page_dirty = true;
            // The notes act only at BIOS vectors and while the latch is armed
            // (the vectors' first page is all the loop tests first); they call
            // out, so the next run refreshes.
            if (__builtin_expect((t & 0x1FFFFF00u) == 0 || (watch & INTERP_WATCH_LATCH) != 0, 0) &&
                ((t & 0x1FFFFFFFu) - 0xA0u <= 0x20u || (watch & INTERP_WATCH_LATCH) != 0)) {
                if constexpr (Fast) {
                    fs.room = -1;
                    held = nullptr;
                }
                note_bios_vector(ctx, t);
                fntrace_note_transfer(ctx, t);
            }
            if constexpr (Flat) {
                run_start = t;
                run_end = t - 4;  // nothing of the new run has executed yet
            }
            if ((count & 4095u) == 0) {
                if constexpr (Fast) {
                    fs.room = -1;
                    held = nullptr;
                }
                psx_services_host_poll();
                continue;
            }
        } else {
            if (!Flat && mode.text && psx_game_text_native_ok_full(next) && interp_enter_compiled(ctx, next)) {
                native_handoff = true;
                break;
            }
            if (ret != 0 && next == ret) {
                if constexpr (Fast) fast_leave(fs);
                ctx->pc = next;
                dirty_ram_pump_boundary(ctx, next, 2);
                break;
            }
            if constexpr (!Flat) {
                if (next < 0x10000u && !g_interp.ld.armed && psx_kernel_patch_range_ends_at(next) &&
                    psx_kernel_bless_dispatchable(next)) {
                    ctx->pc = next;
                    native_handoff = true;
                    break;
                }
                uint32_t np = next >> 12;
                if (!(np == page && page_dirty)) {
                    bool d = is_dirty(next);
                    if (np != page) page_dirty = d;
                    if (!d) {
                        if (!psx_game_address_in_text(next) || psx_game_text_native_ok(next)) {
                            ctx->pc = next;
                            dirty_ram_pump_boundary(ctx, next, 3);
                            break;
                        }
                        page_dirty = false;
                    }
                }
                page = np;
            }
            pc = next;
        }

        // Instruction guard: a guest busy loop that never leaves yields.
        if (__builtin_expect(count == kGuardInsns, 0)) {
            if constexpr (Fast) fast_leave(fs);
            close_run(run_end);
            g_dirty_ram.last_unsupported_pc = pc;
            g_dirty_ram.last_unsupported_insn = fetch_word(pc);
            g_dirty_ram.last_unsupported_reason = "instruction guard";
            ++g_dirty_ram.guard_yields;
            ctx->pc = pc;
            if (row) row->insns += kGuardInsns;
            ++g_dirty_ram.blocks_run;
            g_dirty_ram.chain_target = pc;
            if (g_dirty_ram_insns_run - g_interp_pump_insns > 0xFFFu) {
                note_pump_point();
                uint32_t saved_site = g_dirty_ram.pump_site;
                g_dirty_ram.safe_resume_pc = pc;
                g_dirty_ram.pump_site = 4;
                land(ctx);
                psx_check_interrupts(ctx);
                if (ctx->pc == 0) {
                    ++g_dirty_ram.async_rfe_fire_count;
                    ctx->pc = pc;
                }
                g_dirty_ram.safe_resume_pc = 0;
                g_dirty_ram.pump_site = saved_site;
            }
            land(ctx);
            return 1;
        }
    }

    if constexpr (Fast) fast_leave(fs);
    close_run(run_end);
    ++g_dirty_ram.blocks_run;
    if (native_handoff) ++g_dirty_ram.native_handoffs;
    if (row) row->insns += count;
    g_dirty_ram.chain_target = ctx->pc;
    land(ctx);
    return 1;
}

// The sited blocks (also every block while precision tracking runs), out of
// line so the plain loops compile as they would without them. Flat blocks
// keep the block path off the pages that hold a site.
__attribute__((noinline)) static uint32_t run_block_sited(CPUState* ctx, uint32_t target, uint32_t ret,
                                                          const BlockMode& mode, PsxDirtyPcRow* row) {
    if (!mode.flat) return run_block_impl<false, false, true>(ctx, target, ret, mode, row);
    if (!g_interp.block_path) return run_block_impl<true, false, true>(ctx, target, ret, mode, row);
    return g_pgxp_active ? run_block_impl<true, true, true, true>(ctx, target, ret, mode, row)
                         : run_block_impl<true, true, true>(ctx, target, ret, mode, row);
}

uint32_t interp_run_block(CPUState* ctx, uint32_t target, uint32_t ret, const BlockMode& mode, PsxDirtyPcRow* row) {
    // A block never starts inside a delay slot; a long jump out of one (a
    // thread switch) must not leave the flag set for the next block.
    int32_t saved = g_interp.flat_mode, saved_slot = g_interp.in_delay_slot;
    g_interp.flat_mode = mode.flat ? 1 : 0;
    g_interp.in_delay_slot = 0;
    // Site hooks and precision tracking are looked at once per block: the
    // plain forms carry neither.
    uint32_t r = (g_interp_site_hooks || g_pgxp_active) ? run_block_sited(ctx, target, ret, mode, row)
                 : !mode.flat                           ? run_block_impl<false>(ctx, target, ret, mode, row)
                 : g_interp.block_path                  ? run_block_impl<true, true>(ctx, target, ret, mode, row)
                                                        : run_block_impl<true>(ctx, target, ret, mode, row);
    g_interp.flat_mode = saved;
    g_interp.in_delay_slot = saved_slot;
    return r;
}

}  // namespace interp_detail

uint32_t dirty_ram_pump_boundary(CPUState* ctx, uint32_t pc, uint32_t kind) { return pump_boundary(ctx, pc, kind); }

uint64_t dirty_ram_irq_ambient_resync_after_restore(void) {
    s_dd.interp_entry_poll = 0;
    g_interp_pump_insns = g_dirty_ram_insns_run;
    return g_interp_pump_insns;
}
