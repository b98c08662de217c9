// Dirty-RAM dispatch: guest addresses without a usable translation are
// interpreted block by block until control leaves the dirty code, with the
// interrupt pumps at block boundaries, the entered-PC statistics and the
// span runner for host callers.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "interp_block.h"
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

DirtyRamState g_dirty_ram = {};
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
// The dirty-RAM dispatch's own state: the pump point, the span being run,
// the recursion guard and its switches (-1 unread), and the marked lines
// (by first word's slot: marking the same words again changes nothing
// until rows are cleared).
struct DispatchLocal {
    MarkedLine marked[2048];
    uint32_t interp_entry_poll;
    uint32_t span_lo;
    uint32_t span_hi;
    PsxSpanFailure span_failure;
    bool recursion_tripped;
    int32_t recursion_limit = -1;
    int32_t entry_poll = -1;
    bool reported_outside;
};
DispatchLocal s_dd;

int32_t recursion_limit() {
    if (s_dd.recursion_limit < 0) {
        const char* v = psx_host_option("PSX_RECURSION_LIMIT");
        int n = (v && *v) ? std::atoi(v) : 256;
        s_dd.recursion_limit = n < 32 ? 32 : n;
    }
    return s_dd.recursion_limit;
}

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

PsxDirtyPcRow* row_for(uint32_t p) {
    if (p == 0 || p >= PSX_RAM_MAX_BYTES) return nullptr;
    uint32_t h = p * 0x9E3779B1u;
    for (uint32_t i = 0; i < 128; ++i) {
        PsxDirtyPcRow& row = g_dirty_ram.pc_table[(h + i) & (PSX_DIRTY_PC_ROWS - 1)];
        if (row.pc == p) return &row;
        if (row.pc == 0) {
            row.pc = p;
            return &row;
        }
    }
    return nullptr;
}

inline void set_bit(uint8_t (*bm)[128], uint32_t p) {
    bm[p >> 12][(p >> 5) & 127u] |= (uint8_t)(1u << ((p >> 2) & 7u));
}

void note_entry(CPUState* ctx, uint32_t target, PsxDirtyPcRow* row) {
    uint32_t p = target & 0x1FFFFFFFu;
    if (p >= PSX_RAM_MAX_BYTES) return;
    set_bit(g_dirty_ram_dispatch_pc_bitmap, p);
    uint32_t seg = target >> 29;
    int plane = seg == 0 ? 0 : seg == 4 ? 1 : seg == 5 ? 2 : -1;
    if (plane >= 0) set_bit(g_dirty_ram_dispatch_seg_bitmap[plane], p);
    if (row) {
        ++row->hits;
        if (target != g_dirty_ram.chain_target) {
            ++row->entries;
            // Without an overlay loader there is no resident unit to name.
            row->unit_crc = 0;
            row->unit_valid = 0;
            row->last_caller_ra = ctx->r[31];
        }
    }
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

}  // namespace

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
template <bool Fast, bool Sites>
__attribute__((always_inline)) inline void run_deferred_slot(CPUState* ctx, uint32_t branch_pc, const uint8_t* page,
                                                             uint32_t target, FastState& fs) {
    const uint32_t bstep = g_interp.ld.step;
    uint32_t spc = branch_pc + 4;
    uint32_t sw;
    if (__builtin_expect((spc & 0xFFFu) != 0, 1)) {
        sw = load_le32(page + (spc & 0xFFCu));
    } else {
        const uint8_t* sp = fetch_page(spc);
        if (!sp) {
            // The slot's fetch fails on the bus: the exception names the branch.
            g_interp.in_delay_slot = 1;
            interp_raise_exception(ctx, PSX_EXC_IBE, spc, 0);
            g_interp.in_delay_slot = 0;
            return;
        }
        sw = load_le32(sp);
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
        else fast_exec(ctx, spc, sw, &scratch, &unused, fs);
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
template <bool Sites>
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
        // Sites: each follow here looks at the target's page first.
        const uint32_t k =
            run_exec(ctx, fl.run, fl.limit, &nx, &res, fs, fl.again, &all, &store_widths, Sites ? nullptr : &fl);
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
// the other pages keep the block path (precision tracking, which needs every
// step sited, never takes Fast).
template <bool Flat, bool Fast = false, bool Sites = false>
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
                if constexpr (Sites) page_sited = g_pgxp_active || interp_sites_on_page(pc);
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
                        k = run_chain<Sites>(ctx, s, &next, &r, fs, &whole);
                        count = s.count;
                        pc = s.pc;
                        run_start = s.run_start;
                        // A followed transfer may have left the page (RAM's).
                        if ((pc & ~0xFFFu) != fetch_pg) {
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
                    w = load_le32(fetch_base + (pc & 0xFFCu));
                    if constexpr (Fast && Sites) {
                        r = page_sited ? fast_sited_step(ctx, pc, w, &next, &slot_target, fs)
                                       : fast_exec(ctx, pc, w, &next, &slot_target, fs);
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
                    if (!ran) run_deferred_slot<Fast, Sites>(ctx, pc, fetch_base, slot_target, fs);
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
                w = load_le32(fetch_base + (pc & 0xFFCu));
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
                if constexpr (Flat) {
                    // Overrides take calls at dispatched addresses: while any
                    // exist, a call ends the block so the back end's loop offers
                    // them the callee. So do BIOS entries while call emulation or
                    // boot skip may answer them, and calls while the function
                    // trace logs dispatches.
                    if ((watch & (INTERP_WATCH_OVERRIDES | INTERP_WATCH_CALLS)) &&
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
    return g_interp.block_path && !g_pgxp_active ? run_block_impl<true, true, true>(ctx, target, ret, mode, row)
                                                 : run_block_impl<true, false, true>(ctx, target, ret, mode, row);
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

// Finish of a dispatch: pc-zero latch and the periodic pump.
void interp_dispatch_finish(CPUState* ctx, uint32_t target) {
    if (ctx->pc == 0) {
        ++g_dirty_ram.pczero_count;
        if (!g_dirty_ram.pczero_latched) {
            g_dirty_ram.pczero_latched = 1;
            g_dirty_ram.pczero_addr = target;
            g_dirty_ram.pczero_ra = ctx->r[31];
            g_dirty_ram.pczero_in_exc = (uint32_t)psx_get_in_exception();
            g_dirty_ram.pczero_dirty_safe = g_dirty_ram.safe_resume_pc;
            g_dirty_ram.pczero_async_rfe = g_dirty_ram.async_rfe_resume_pc;
        }
    }
    uint64_t gap = g_dirty_ram_insns_run - g_interp_pump_insns;
    if (gap > g_dirty_ram.pump_max_gap_insns) g_dirty_ram.pump_max_gap_insns = gap;
    if (gap > 0xFFFu) {
        note_pump_point();
        ++g_dirty_ram.pump_count;
        uint32_t old_pc = ctx->pc;
        uint32_t saved_site = g_dirty_ram.pump_site;
        g_dirty_ram.safe_resume_pc = ctx->pc;
        g_dirty_ram.pump_site = 6;
        psx_check_interrupts(ctx);
        if (ctx->pc == 0 && old_pc != 0) {
            ++g_dirty_ram.async_rfe_fire_count;
            ctx->pc = old_pc;
        }
        g_dirty_ram.safe_resume_pc = 0;
        g_dirty_ram.pump_site = saved_site;
    }
}

// Recursion guard and the sentinel rule shared by both dispatch forms.
// Returns true when the target was the sentinel (ctx->pc is then 0).
bool interp_dispatch_prologue(CPUState* ctx, uint32_t target) {
    if (!s_dd.recursion_tripped && g_psx_dispatch_depth > recursion_limit()) {
        s_dd.recursion_tripped = true;
        psx_fatal_halt(
            "dispatch recursion guard tripped \xE2\x80\x94 runaway self-call (see "
            "dispatch_depth + dirty_block cycle for the recursing PC)");
    }
    if (target == PSX_EXC_SENTINEL) {
        ++g_dirty_ram.sentinel_reach_dirty;
        bool in_exc = psx_get_in_exception() != 0;
        if (!in_exc) {
            ++g_dirty_ram.sentinel_reach_traps;
            g_dirty_ram.sentinel_reach_async = g_dirty_ram.async_rfe_resume_pc;
        }
        ctx->pc = 0;
        if (in_exc) psx_exception_longjmp();
        return true;
    }
    return false;
}

PsxDirtyPcRow* interp_note_block_entry(CPUState* ctx, uint32_t target) {
    uint32_t p = target & 0x1FFFFFFFu;
    PsxDirtyPcRow* row = (target & 0x1F800000u) == 0 ? row_for(p & g_psx_ram_mask) : nullptr;
    note_entry(ctx, target, row);
    return row;
}

}  // namespace interp_detail

uint32_t dirty_ram_pump_boundary(CPUState* ctx, uint32_t pc, uint32_t kind) { return pump_boundary(ctx, pc, kind); }

bool dirty_ram_word_looks_decodable(uint32_t w) {
    uint32_t op = w >> 26;
    if (op == 0) {
        uint32_t f = w & 0x3F;
        return f == 0x00 || f == 0x02 || f == 0x03 || f == 0x04 || f == 0x06 || f == 0x07 || f == 0x08 || f == 0x09 ||
               f == 0x0C || f == 0x0D || (f >= 0x10 && f <= 0x13) || (f >= 0x18 && f <= 0x1B) ||
               (f >= 0x20 && f <= 0x27) || f == 0x2A || f == 0x2B;
    }
    if (op == 1) {
        uint32_t rt = (w >> 16) & 31u;
        return rt == 0 || rt == 1 || rt == 16 || rt == 17;
    }
    return (op >= 0x02 && op <= 0x10) || op == 0x12 || (op >= 0x20 && op <= 0x26) || (op >= 0x28 && op <= 0x2B) ||
           op == 0x2E || op == 0x30 || op == 0x32 || op == 0x38 || op == 0x3A;
}

uint32_t dirty_ram_dispatch(CPUState* ctx, uint32_t target, uint32_t ret) {
    struct Restore {
        int32_t active, phase;
    } saved = {g_dirty_ram.interp_active, g_dirty_ram.exec_phase};
    auto put_back = [&] {
        g_dirty_ram.interp_active = saved.active;
        g_dirty_ram.exec_phase = saved.phase;
    };
    g_dirty_ram.interp_active = 1;
    g_dirty_ram.exec_phase = 1;
    if (__builtin_expect(target == PSX_SITE_A954 || target == PSX_SITE_6264, 0))
        psx_site_note(target == PSX_SITE_A954 ? &g_site_dd954 : &g_site_dd264, (uint32_t)s_frame_count);

    if (interp_dispatch_prologue(ctx, target)) {
        interp_dispatch_finish(ctx, target);
        put_back();
        return 1;
    }

    uint32_t p = target & 0x1FFFFFFFu;
    uint32_t o = (target & 0x1F800000u) == 0 ? (p & g_psx_ram_mask) : p;

    BlockMode mode = {};
    // Inside the active span: interpret at once, no row, no following.
    if (s_dd.span_lo < s_dd.span_hi && p >= s_dd.span_lo && p < s_dd.span_hi) {
        g_unsupported_seen = 0;
        uint32_t r = interp_run_block(ctx, target, ret, mode, nullptr);
        if (r) interp_dispatch_finish(ctx, target);
        put_back();
        return r;
    }

    if (psx_game_text_native_ok(target)) {
        ++g_mixed_depth;
        ls_func_enter(target, ctx);
        g_dirty_ram.exec_phase = 3;
        int r = psx_dispatch_game_compiled(ctx, target);
        g_dirty_ram.exec_phase = 1;
        ls_func_exit(target, ctx, (uint32_t)r);
        --g_mixed_depth;
        if (r) {
            interp_dispatch_finish(ctx, target);
            put_back();
            return 1;
        }
    }

    bool text = psx_game_address_in_text(target) != 0;
    bool dirty = is_dirty(target);
    uint32_t floor = g_overlay_region_floor;
    if (!dirty && !text) {
        bool ram = (target & 0x1F800000u) == 0 && target < 0xC0000000u;
        if (!ram || o >= g_psx_ram_size || (o < floor && (o <= 0xFFFFu || o >= g_text_image_lo))) {
            put_back();
            return 0;
        }
        uint32_t w = load_le32(g_psx_ram + (o & ~3u));
        if (w == 0xFFFFFFFFu || w == 0xFFFFFFFDu || !dirty_ram_word_looks_decodable(w)) {
            put_back();
            return 0;
        }
        dirty_ram_mark_executable_range(o, 4);
    }
    if (target < 0x10000u || p >= floor || dirty) ++g_dirty_ram.window_dispatches;
    g_unsupported_seen = 0;
    mode.follow = o > 0xFFFFu;
    mode.text = text;

    PsxDirtyPcRow* row = interp_note_block_entry(ctx, target);
    uint32_t r = interp_run_block(ctx, target, ret, mode, row);
    if (!r) {
        put_back();
        return 0;
    }
    interp_dispatch_finish(ctx, target);
    put_back();
    return 1;
}

uint32_t dirty_ram_run_span(CPUState* ctx, uint32_t start, uint32_t end, uint64_t budget) {
    auto fail = [&](uint32_t reason, uint32_t pc, uint32_t ra, uint32_t extra, uint64_t insns) {
        s_dd.span_failure = {reason, pc, start, end, ra, extra, insns};
        return 0u;
    };
    if (!ctx || (start & 3u) || (end & 3u) || s_dd.span_lo < s_dd.span_hi ||
        (start & 0x1FFFFFFFu) >= (end & 0x1FFFFFFFu) || (start ^ end) > 0x1FFFFFFFu)
        return fail(6, start, 0, 0, 0);

    s_dd.span_lo = start & 0x1FFFFFFFu;
    s_dd.span_hi = end & 0x1FFFFFFFu;
    ctx->pc = start;
    uint64_t insns0 = g_dirty_ram_insns_run;
    uint32_t reason = 0, extra = 0;

    while (ctx->pc != end) {
        uint32_t pc = ctx->pc;
        if (pc == 0) {
            reason = 1;
            break;
        }
        if (g_psx_call_bail) {
            reason = 3;
            break;
        }
        uint32_t p = pc & 0x1FFFFFFFu;
        if (p >= s_dd.span_lo && p < s_dd.span_hi) {
            if (g_dirty_ram_insns_run - insns0 > budget) {
                reason = 4;
                break;
            }
            if (!dirty_ram_dispatch(ctx, pc, end)) {
                reason = 5;
                break;
            }
            continue;
        }
        uint32_t ra = ctx->r[31];
        uint32_t call_site = (ra - 8) & 0x1FFFFFFFu;
        uint32_t ra_p = ra & 0x1FFFFFFFu;
        bool call_out = false;
        if (call_site >= s_dd.span_lo && call_site < s_dd.span_hi &&
            ((ra_p >= s_dd.span_lo && ra_p < s_dd.span_hi) || ra == end)) {
            uint32_t cw = fetch_word(ra - 8);
            call_out = (cw >> 26) == 3 || ((cw >> 26) == 0 && (cw & 0x3F) == 9);
        }
        if (!call_out) {
            reason = 2;
            break;
        }
        ctx->pc = 0;
        psx_dispatch_call(ctx, pc, ra);
        if (g_psx_call_bail) {
            reason = 3;
            break;
        }
        if (ctx->pc == ra || ctx->pc == 0) {
            ctx->pc = ra;
            continue;
        }
        reason = 7;
        extra = ctx->pc;
        break;
    }
    uint32_t fail_pc = ctx->pc;
    s_dd.span_lo = s_dd.span_hi = 0;
    land(ctx);
    if (reason == 0) return 1;
    return fail(reason, fail_pc, ctx->r[31], extra, g_dirty_ram_insns_run - insns0);
}

void dirty_ram_span_get(uint32_t* lo, uint32_t* hi) {
    if (lo) *lo = s_dd.span_lo;
    if (hi) *hi = s_dd.span_hi;
}

void dirty_ram_span_set(uint32_t lo, uint32_t hi) {
    s_dd.span_lo = lo;
    s_dd.span_hi = hi;
}

void dirty_ram_span_last_failure(PsxSpanFailure* out) {
    if (out) *out = s_dd.span_failure;
}

void dirty_ram_pc_table_game_load(void) {
    // What ran before the title's entry goes into the preload record; the
    // table then counts only what runs after it. No overlay loader exists,
    // so its miss counters are zero.
    const uint64_t counters[PSX_INTERP_COUNTERS] = {g_dirty_ram.blocks_run, g_dirty_ram_insns_run, g_dirty_ram_aborts,
                                                    g_dirty_ram.guard_yields, g_dirty_ram.native_handoffs};
    const uint64_t misses[2 * PSX_MISS_REASONS] = {};
    psx_interp_preload_counters(&s_pc_table_preload, counters, misses);
    psx_interp_preload_close(g_dirty_ram.pc_table, PSX_DIRTY_PC_ROWS, 0x10000u, g_text_image_lo, g_overlay_region_floor,
                             s_frame_count, &s_pc_table_preload);
}

int32_t psx_exec_phase(void) { return g_dirty_ram.exec_phase; }
int32_t dirty_ram_interp_is_active(void) { return g_dirty_ram.interp_active; }

uint64_t dirty_ram_irq_ambient_resync_after_restore(void) {
    s_dd.interp_entry_poll = 0;
    g_interp_pump_insns = g_dirty_ram_insns_run;
    return g_interp_pump_insns;
}

const PsxDirtyPcRow* dirty_ram_pc_table_find(uint32_t phys) {
    if (phys == 0) return nullptr;
    uint32_t h = phys * 0x9E3779B1u;
    for (uint32_t i = 0; i < 128; ++i) {
        const PsxDirtyPcRow& row = g_dirty_ram.pc_table[(h + i) & (PSX_DIRTY_PC_ROWS - 1)];
        if (row.pc == phys) return &row;
        if (row.pc == 0) return nullptr;
    }
    return nullptr;
}
