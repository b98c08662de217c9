// The interpreter's instruction step: one R3000A instruction on CPUState, with
// load-delay emulation, instruction-cache and cycle accounting, the call
// bridge for JAL/JALR and the guest exceptions of the instruction set.
#include <cstdio>
#include <cstring>

#include "interp_exec.h"
#include "psx_dispatch.h"
#include "psx_exceptions.h"
#include "psx_func_override.h"
#include "psx_game_tables.h"
#include "psx_gte.h"
#include "psx_irq_delivery.h"

using namespace interp_detail;

int32_t g_unsupported_seen = 0;
const char* g_unsupported_reason = nullptr;
uint32_t g_unsupported_insn = 0;
uint32_t g_unsupported_pc = 0;
uint64_t g_dirty_ram_aborts = 0;
uint64_t g_dirty_ram_insns_run = 0;
uint64_t g_interp_exceptions[32] = {};

namespace interp_detail {
InterpState g_interp;
}  // namespace interp_detail

void interp_raise_exception(CPUState* ctx, uint32_t code, uint32_t pc, uint32_t badvaddr) {
    uint32_t cause = (ctx->cop0[PSX_COP0_CAUSE] & 0x7FFFFF83u) | ((code & 31u) << 2);
    uint32_t epc = pc;
    if (g_interp.in_delay_slot) {
        // The exception belongs to the branch: EPC names it and BD is set, so
        // the handler's return re-runs the branch and its slot.
        epc = pc - 4;
        cause |= 0x80000000u;
    }
    if (code == PSX_EXC_ADEL || code == PSX_EXC_ADES) ctx->cop0[8] = badvaddr;
    ctx->cop0[PSX_COP0_EPC] = epc;
    uint32_t sr = ctx->cop0[PSX_COP0_SR];
    ctx->cop0[PSX_COP0_SR] = (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu);
    ctx->cop0[PSX_COP0_CAUSE] = cause;
    ctx->pc = (sr & 0x400000u) ? 0xBFC00180u : 0x80000080u;
    ++g_interp_exceptions[code & 31u];
    ++g_interp.exc_seq;
}

int32_t interp_set_flat(int32_t on) {
    int32_t old = g_interp.flat_mode;
    g_interp.flat_mode = on ? 1 : 0;
    return old;
}

int32_t g_interp_step_only = 0;
uint32_t g_interp_site_hooks = 0;

void interp_set_site_hooks(uint32_t kind, uint32_t live) {
    g_interp_site_hooks = live ? (g_interp_site_hooks | kind) : (g_interp_site_hooks & ~kind);
}

namespace {

// One bit per 4 KiB page of the 8 MiB RAM window, per kind (merged in
// g_interp_site_page_bits); PCs outside the window are counted per kind.
struct SitePages {
    uint32_t kind[6][64];
    uint32_t outside[6];
    uint32_t anywhere[6];
};
SitePages s_site_pages;

}  // namespace

InterpSitePageBits g_interp_site_page_bits;

void interp_set_site_pages(uint32_t kind, const uint32_t* pcs, uint32_t count, uint32_t anywhere) {
    const int k = __builtin_ctz(kind | 64u);
    if (k > 5) return;
    SitePages& s = s_site_pages;
    std::memset(s.kind[k], 0, sizeof s.kind[k]);
    s.outside[k] = 0;
    s.anywhere[k] = anywhere ? 1u : 0u;
    for (uint32_t i = 0; pcs && i < count; ++i) {
        const uint32_t p = pcs[i] & 0x1FFFFFFFu;
        if (p < 0x800000u) s.kind[k][p >> 17] |= 1u << ((p >> 12) & 31u);
        else s.outside[k] = 1;
    }
    uint32_t all = 0, outside = 0;
    for (int i = 0; i < 6; ++i) {
        all |= s.anywhere[i];
        outside |= s.outside[i];
    }
    InterpSitePageBits& b = g_interp_site_page_bits;
    for (int w = 0; w < 64; ++w) {
        uint32_t bits = 0;
        for (int i = 0; i < 6; ++i) bits |= s.kind[i][w];
        b.pages[w] = all ? ~0u : bits;
    }
    b.any_outside = all | outside;
}

int32_t interp_set_block_path(int32_t on) {
    int32_t old = g_interp.block_path;
    g_interp.block_path = on ? 1 : 0;
    return old;
}

int interp_pc_fetchable(uint32_t addr) { return fetch_page(addr) != nullptr || io_code_at(addr); }

uint32_t fetch_word(uint32_t addr) {
    const uint8_t* page = fetch_page(addr);
    if (!page) return io_code_at(addr) ? psx_read_word(addr & ~3u) : 0xFFFFFFFFu;
    return psx_le32(page + (addr & 0xFFCu));
}

int exec_delay_slot(CPUState* ctx, uint32_t slot, uint32_t target) {
    int32_t saved = g_interp.in_delay_slot;
    if (__builtin_expect(!interp_pc_fetchable(slot), 0)) {
        // The slot's fetch fails on the bus: the exception names the branch.
        g_interp.in_delay_slot = 1;
        interp_raise_exception(ctx, PSX_EXC_IBE, slot, 0);
        g_interp.in_delay_slot = saved;
        return 1;
    }
    uint32_t w = fetch_word(slot);
    if (__builtin_expect(is_control_transfer(w), 0)) {
        run_transfer_in_slot(ctx, slot - 4, slot, w, target);
        g_interp.in_delay_slot = saved;
        return 1;
    }
    g_interp.in_delay_slot = 1;
    g_interp.ld.in_delay_slot = 1;
    uint32_t scratch;
    exec_one_fetched(ctx, slot, w, &scratch);
    ++g_dirty_ram_insns_run;
    g_interp.in_delay_slot = saved;
    return 0;
}

namespace interp_detail {

namespace {

// Each one is counted with the aborts and named in the diagnostics (logged
// once), and then run.
void note_slot_transfer(uint32_t w, uint32_t slot) {
    static bool s_logged = false;
    ++g_dirty_ram_aborts;
    g_dirty_ram.last_unsupported_reason = "control-transfer in delay slot";
    g_dirty_ram.last_unsupported_insn = w;
    g_dirty_ram.last_unsupported_pc = slot;
    if (!s_logged) {
        s_logged = true;
        std::fprintf(stderr,
                     "psxmorvek: interpreter: control-transfer in delay slot at PC 0x%08X (word 0x%08X); run as the "
                     "pipeline does (logged once)\n",
                     slot, w);
    }
}

// A guest that chains transfers in delay slots for ever would hold the host
// here; past this many the chain continues as plain code.
constexpr unsigned kMaxSlotChain = 256;

}  // namespace

void run_transfer_in_slot(CPUState* ctx, uint32_t branch_pc, uint32_t slot, uint32_t w, uint32_t target) {
    note_slot_transfer(w, slot);
    const int32_t saved = g_interp.in_delay_slot;
    const uint32_t saved_branch = g_interp.slot_branch;
    uint32_t* const R = ctx->r;
    for (unsigned n = 0;; ++n) {
        // w is a transfer in branch_pc's delay slot: its next address is `target`.
        g_interp.in_delay_slot = slot == branch_pc + 4 ? 1 : 2;
        g_interp.slot_branch = branch_pc;
        g_interp.ld.in_delay_slot = 1;
        uint32_t exc = g_interp.exc_seq, nx = 0, t = 0;
        mark_executed(slot);
        interp_exec_checked<true>(ctx, slot, w, &nx, &t);
        ++g_dirty_ram_insns_run;
        if (g_interp.exc_seq != exc) break;  // a reserved REGIMM form: ctx->pc is the vector
        const uint32_t delta = target - (slot + 4);
        const uint32_t op = w >> 26;
        if (op == 1 || (op >= 4 && op <= 7)) t += delta;
        if (op == 3 || (op == 1 && ((w >> 16) & 0x1Eu) == 0x10u)) R[31] += delta;
        else if (op == 0 && (w & 0x3F) == 9 && ((w >> 11) & 31u) != 0) R[(w >> 11) & 31u] += delta;
        // Its delay slot is the instruction at the first transfer's target.
        branch_pc = slot;
        slot = target;
        target = t;
        g_interp.in_delay_slot = slot == branch_pc + 4 ? 1 : 2;
        g_interp.slot_branch = branch_pc;
        if (slot & 3u) {
            interp_raise_exception(ctx, PSX_EXC_ADEL, slot, slot);
            break;
        }
        if (!interp_pc_fetchable(slot)) {
            interp_raise_exception(ctx, PSX_EXC_IBE, slot, 0);
            break;
        }
        w = fetch_word(slot);
        if (is_control_transfer(w)) {
            if (n < kMaxSlotChain) continue;
            ctx->pc = slot;
            break;
        }
        const uint32_t bstep = g_interp.ld.step;
        exc = g_interp.exc_seq;
        g_interp.ld.in_delay_slot = 1;
        mark_executed(slot);
        interp_exec_checked<true>(ctx, slot, w, &nx, &t);
        ++g_dirty_ram_insns_run;
        const bool faulted = g_interp.exc_seq != exc;
        if (!faulted) ctx->pc = target;
        ld_carry_after_slot(bstep, faulted, target);
        break;
    }
    g_interp.in_delay_slot = saved;
    g_interp.slot_branch = saved_branch;
}

}  // namespace interp_detail

uint32_t exec_one_fetched(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t* next) {
    return interp_exec_checked(ctx, pc, w, next);
}

void interp_detail::run_io_code(CPUState* ctx, uint32_t pc) {
    // A loop that never leaves the registers yields here now and then: the
    // dispatcher comes back to the same address.
    constexpr unsigned kSteps = 1024;
    for (unsigned n = 0; n < kSteps && io_code_at(pc); ++n) {
        uint32_t next = pc + 4;
        ctx->pc = 0;
        const uint32_t r = exec_one_fetched(ctx, pc, fetch_word(pc), &next);
        ++g_dirty_ram_insns_run;
        if (r != 0) return;  // a transfer or an exception named where to go
        pc = next;
    }
    ctx->pc = pc;
}

namespace {

__attribute__((noinline, cold)) int native_step_slow(CPUState* ctx, uint32_t pc, uint32_t w) {
    if (interp_detail::g_interp.ld.armed) return psx_overlay_native_exec(ctx, pc, w), 1;
    interp_detail::icache_step(ctx, pc);
    interp_detail::step_cycle(ctx, w);
    ++g_dirty_ram_insns_run;
    return 0;
}

// Whether one cycle joins the open batch (or a deferral) or opens one, as
// psx_cyc_charge's first roads do (a change there is made here too); a
// commit, a service due or a scaled clock is the slow path's. Opening sets
// the batch's limit; the caller then counts the cycle.
__attribute__((always_inline)) inline bool step_cycle_fits() {
    // Conservative stepping, a replay and a local accumulator each keep
    // their bit of the clock hold: one word for the three.
    constexpr uint32_t kHeld = PSX_CLOCK_HOLD_CONSERVATIVE | PSX_CLOCK_HOLD_REPLAY | PSX_CLOCK_HOLD_LOCAL_ACC;
    if (__builtin_expect(
            g_psx_gcs_recip_q16 != PSX_GCS_Q16_ONE || (g_psx_clock_hold & kHeld) != 0 || psx_in_device_service != 0, 0))
        return false;
    const uint32_t b = g_psx_cyc_batch;
    if (__builtin_expect(b == UINT32_MAX, 0)) return false;
    if (g_psx_cyc_bb_defer > 0) return true;
    if (b != 0) return __builtin_expect(b + 1 < g_psx_cyc_batch_limit, 1);
    if (__builtin_expect(psx_cycle_count >= psx_next_service_cycle, 0)) return false;
    const uint64_t room = psx_next_service_cycle - psx_cycle_count;
    const uint32_t limit = room < PSX_CLOCK_BATCH_MAX ? (uint32_t)room : PSX_CLOCK_BATCH_MAX;
    if (__builtin_expect(limit <= 1, 0)) return false;
    g_psx_cyc_batch_limit = limit;
    return true;
}

// A load's wait outstanding (the words after a compiled load): the word
// takes its cycle from the wait, or pays one, and ends the interlocks of the
// registers it uses. Out of the common leaf, which then saves no registers.
__attribute__((noinline)) int native_step_waiting(CPUState* ctx, uint32_t pc, uint32_t w) {
    uint8_t* const cd = ctx->load_countdown;
    const uint32_t op = w >> 26;
    uint32_t roles = op == 0 ? interp_detail::kSpecialRoles[w & 0x3F] : interp_detail::kOpRoles[op];
    if (op == 1 && (((w >> 16) & 0x1E) == 0x10)) roles |= 8;
    const uint32_t rs = (w >> 21) & 31u, rt = (w >> 16) & 31u, rd = (w >> 11) & 31u;
    // The registers whose interlocks the word ends (32: the no-register slot).
    const uint32_t xs = ((roles & 1u) && rs) ? rs : 32u, xt = ((roles & 2u) && rt) ? rt : 32u,
                   xd = ((roles & 4u) && rd) ? rd : 32u, xr = (roles & 8u) ? 31u : 32u;
    unsigned i = ctx->load_current;
    if (__builtin_expect(i > 32, 0)) i = 32;
    const uint8_t wait = cd[i];
    const uint32_t count = ctx->load_pending_count;
    if (ctx->load_pending == 32 && wait != 0 && (int32_t)count >= 0) {
        // Most often: no load pending, the word's cycle hidden in a wait.
        cd[i] = (uint8_t)(wait - 1);
        cd[xs] = 0;
        cd[xt] = 0;
        cd[xd] = 0;
        cd[xr] = 0;
        cd[32] = (uint8_t)count;
        ctx->load_last = 32;
        ++g_dirty_ram_insns_run;
        return 0;
    }
    unsigned p = ctx->load_pending;
    if (__builtin_expect(p > 32, 0)) p = 32;
    const bool slot_uses = p - 1u < 31u && ((xs == p) | (xt == p) | (xd == p) | (xr == p));
    const bool charge = wait == 0 && (!slot_uses || (uint8_t)count == 0);
    // An on-die register's reader may pay its own cycle: the full way.
    if (__builtin_expect(wait != 0 && (int32_t)count < 0, 0)) return native_step_slow(ctx, pc, w);
    if (charge && __builtin_expect(!step_cycle_fits(), 0)) return native_step_slow(ctx, pc, w);
    cd[i] = (uint8_t)(wait - (wait != 0));
    cd[xs] = 0;
    cd[xt] = 0;
    cd[xd] = 0;
    cd[xr] = 0;
    cd[p] = slot_uses ? 0 : (uint8_t)count;
    ctx->load_current = (uint8_t)(ctx->load_current | (p & 31u));
    ctx->load_last = (uint8_t)p;
    ctx->load_pending = 32;
    g_psx_cyc_batch += charge ? 1u : 0u;
    ++g_dirty_ram_insns_run;
    return 0;
}

// Which way a compiled word's step goes: the common case (a cache hit, no
// load or interlock outstanding, the cycle fitting the open batch), a load's
// wait outstanding, or the full way. The common case is charged here.
enum class NativeRoad { common, waiting, slow };

__attribute__((always_inline)) inline NativeRoad native_step_road(CPUState* ctx, uint32_t pc) {
    if (__builtin_expect(interp_detail::g_interp.ld.armed != 0, 0)) return NativeRoad::slow;
    const int32_t a = g_psx_icache_active;
    if (a != 0 && __builtin_expect(a < 0 || g_ls_replay_active != 0 || g_psx_icache_tv[(pc >> 2) & 0x3FFu] != pc, 0))
        return NativeRoad::slow;
    uint8_t* const cd = ctx->load_countdown;
    uint64_t q0, q1, q2, q3;
    std::memcpy(&q0, cd, 8);
    std::memcpy(&q1, cd + 8, 8);
    std::memcpy(&q2, cd + 16, 8);
    std::memcpy(&q3, cd + 24, 8);
    if (__builtin_expect(((q0 | q1 | q2 | q3) != 0) | (ctx->load_pending != 32) | (ctx->load_current >= 32), 0))
        return NativeRoad::waiting;
    if (__builtin_expect(!step_cycle_fits(), 0)) return NativeRoad::slow;
    cd[32] = (uint8_t)ctx->load_pending_count;
    ctx->load_last = 32;
    return NativeRoad::common;
}

}  // namespace

// Compiled code calls this for nearly every word: the common case makes no
// call and saves no registers; a load's wait outstanding has its own leaf;
// anything else goes the full way. Each does what step_cycle_with does for it.
int psx_overlay_native_step(CPUState* ctx, uint32_t pc, uint32_t w) {
    const NativeRoad r = native_step_road(ctx, pc);
    if (__builtin_expect(r == NativeRoad::common, 1)) {
        ++g_psx_cyc_batch;
        ++g_dirty_ram_insns_run;
        return 0;
    }
    return r == NativeRoad::waiting ? native_step_waiting(ctx, pc, w) : native_step_slow(ctx, pc, w);
}

namespace {

__attribute__((always_inline)) inline int grant_body(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t len) {
    // Off the common road it is the step's answer: none granted, or -1.
    const NativeRoad r = native_step_road(ctx, pc);
    if (__builtin_expect(r != NativeRoad::common, 0))
        return r == NativeRoad::waiting ? -native_step_waiting(ctx, pc, w) : -native_step_slow(ctx, pc, w);
    const int32_t a = g_psx_icache_active;
    const uint32_t b = ++g_psx_cyc_batch;
    ++g_dirty_ram_insns_run;
    // The words after it find the same state, so each would take this road
    // again while the batch has room (a deferral has no limit) and its tag
    // is present: they only count their cycle.
    uint32_t room = g_psx_cyc_bb_defer > 0           ? UINT32_MAX - 1u - b
                    : b + 1u < g_psx_cyc_batch_limit ? g_psx_cyc_batch_limit - 1u - b
                                                     : 0u;
    if (room > len) room = len;
    if (a != 0)
        for (uint32_t k = 1; k <= room; ++k) {
            const uint32_t p = pc + 4u * k;
            if (g_psx_icache_tv[(p >> 2) & 0x3FFu] != p) {
                room = k - 1;
                break;
            }
        }
    return (int)room;
}

// Where the counted entries below count the words they step (the loader's).
uint64_t s_no_steps;
uint32_t s_no_pc;
uint64_t* s_steps = &s_no_steps;
uint32_t* s_stepped_pc = &s_no_pc;

}  // namespace

int psx_overlay_native_grant(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t len) {
    return grant_body(ctx, pc, w, len);
}

void psx_overlay_native_count_into(uint64_t* steps, uint32_t* stepped_pc) {
    s_steps = steps ? steps : &s_no_steps;
    s_stepped_pc = stepped_pc ? stepped_pc : &s_no_pc;
}

int psx_overlay_native_grant_counted(void* ctx, uint32_t pc, uint32_t w, uint32_t len, uint32_t done) {
    g_psx_cyc_batch += done;
    g_dirty_ram_insns_run += done;
    *s_stepped_pc = pc;
    *s_steps += done + 1u;
    return grant_body(static_cast<CPUState*>(ctx), pc, w, len);
}

namespace {

// Whether no register's countdown runs.
__attribute__((always_inline)) inline bool no_countdown(const uint8_t* cd) {
    uint64_t q0, q1, q2, q3;
    std::memcpy(&q0, cd, 8);
    std::memcpy(&q1, cd + 8, 8);
    std::memcpy(&q2, cd + 16, 8);
    std::memcpy(&q3, cd + 24, 8);
    return (q0 | q1 | q2 | q3) == 0;
}

// The word after a compiled load off that load's own state: the grant, its
// words counted at once.
__attribute__((noinline)) int after_load_granted(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t len) {
    const int k = psx_overlay_native_grant(ctx, pc, w, len);
    if (k > 0) {
        g_psx_cyc_batch += (uint32_t)k;
        g_dirty_ram_insns_run += (uint32_t)k;
    }
    return k;
}

}  // namespace

// The word after a compiled load, which names none of its registers: while
// that load is all that is outstanding, the steps of the words after it are
// known ahead (the shard says which first ends the wait), so they are taken
// here at once, as native_step_waiting and the common road would take each.
int psx_overlay_native_after_load(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t len, uint32_t reg, uint32_t use) {
    uint8_t* const cd = ctx->load_countdown;
    const uint32_t count = ctx->load_pending_count;
    const int32_t a = g_psx_icache_active;
    // Only the load pending, from memory (an on-die register's reader may
    // pay its own cycle), and this word's tag present and cycle fitting.
    if (__builtin_expect(
            interp_detail::g_interp.ld.armed != 0 || reg - 1u >= 31u || ctx->load_pending != reg ||
                ctx->load_current != 0 || (int32_t)count < 0 || !no_countdown(cd) ||
                (a != 0 && (a < 0 || g_ls_replay_active != 0 || g_psx_icache_tv[(pc >> 2) & 0x3FFu] != pc)) ||
                !step_cycle_fits(),
            0))
        return after_load_granted(ctx, pc, w, len);
    // This word pays its cycle (no wait runs on load_current 0) and commits
    // the load; of the words after it the first `hid` take theirs from the
    // load's wait (the user ends it), the rest join the open batch while it
    // has room (a deferral has no limit). Each needs its tag present.
    const uint32_t b = ++g_psx_cyc_batch;
    const uint32_t c = count & 0xFFu;
    const uint32_t hid = use != 0 && use < c ? use : c;
    const uint32_t room = g_psx_cyc_bb_defer > 0           ? UINT32_MAX - 1u - b
                          : b + 1u < g_psx_cyc_batch_limit ? g_psx_cyc_batch_limit - 1u - b
                                                           : 0u;
    const uint32_t m = room >= len || hid + room >= len ? len : hid + room;
    uint32_t n = m;
    if (a != 0)
        for (n = 0; n < m; ++n) {
            const uint32_t p = pc + 4u * (n + 1u);
            if (g_psx_icache_tv[(p >> 2) & 0x3FFu] != p) break;
        }
    g_psx_cyc_batch = b + (n > hid ? n - hid : 0u);
    g_dirty_ram_insns_run += 1u + n;
    cd[reg] = (uint8_t)(n < hid ? c - n : 0u);
    cd[32] = n != 0 ? (uint8_t)count : 0u;
    ctx->load_current = (uint8_t)reg;
    ctx->load_last = (uint8_t)(n != 0 ? 32u : reg);
    ctx->load_pending = 32;
    return (int)n;
}

int psx_overlay_native_after_load_counted(void* ctx, uint32_t pc, uint32_t w, uint32_t len, uint32_t reg,
                                          uint32_t use) {
    *s_stepped_pc = pc;
    const int k = psx_overlay_native_after_load(static_cast<CPUState*>(ctx), pc, w, len, reg, use);
    if (k > 0) {
        *s_steps += (uint32_t)k;
        *s_stepped_pc = pc + 4u * (uint32_t)k;
    }
    ++*s_steps;
    return k;
}

int psx_overlay_native_exec(CPUState* ctx, uint32_t pc, uint32_t w) {
    uint32_t next = pc + 4;
    ++g_dirty_ram_insns_run;
    // A bail raised by the instruction (a refused thread switch) ends the
    // native run at once.
    return (exec_one_fetched(ctx, pc, w, &next) != 0 || g_psx_call_bail) ? 1 : 0;
}

uint32_t psx_cyc_load_word(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t src_mask) {
    return interp_detail::load_word(ctx, addr, rt, src_mask);
}

uint16_t psx_cyc_load_half(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t src_mask) {
    return interp_detail::load_half(ctx, addr, rt, src_mask);
}

const int32_t* psx_overlay_native_plain_calls() { return &interp_detail::g_interp.flat_mode; }

const int32_t* psx_overlay_native_load_armed() {
    return reinterpret_cast<const int32_t*>(&interp_detail::g_interp.ld.armed);
}

int psx_overlay_native_enter_ok(const CPUState*) { return interp_detail::g_interp.ld.armed ? 0 : 1; }
