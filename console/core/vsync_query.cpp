// VSync-query fast path (see psx_vsync_query.h).
#include "psx_vsync_query.h"

#include <cstdio>

#include "psx_cdrom.h"
#include "psx_clock.h"
#include "psx_cpu.h"
#include "psx_interp.h"
#include "psx_irq_delivery.h"
#include "psx_irq_events.h"
#include "psx_translated.h"

namespace {

// Recognises one guest routine by its exact instruction words and carries out its a0 = -1 path
// natively, charging fetches and cycles instruction by instruction. Both entry points lead to
// enter, which filters on mode, and then to run_routine, which checks pointers and code and may
// first jump the clock ahead during a disc load. A result of 0 means the routine was not run and
// the guest registers are untouched, so the caller still has to execute it; 1 means it is done and
// pc holds the return address. Switches, site lists and counters are shared through s_vq.
constexpr uint32_t kGpuStat = 0x1F801814u, kTimer1 = 0x1F801110u;
constexpr uint32_t kHorizonMin = 65, kHorizonMax = 1200000;

struct SiteList {
    uint32_t sites[PSX_VSYNC_QUERY_MAX_SITES];
    uint32_t count;
    uint64_t hits, cycles;
    bool has(uint32_t a) const {
        for (uint32_t i = 0; i < count; ++i)
            if (sites[i] == a) return true;
        return false;
    }
    void add(uint32_t a) {
        // Zero, a duplicate, or an address arriving when the list is full is dropped silently, so
        // count stays within the array and has() never reads past it.
        if (a != 0 && !has(a) && count < PSX_VSYNC_QUERY_MAX_SITES) sites[count++] = a;
    }
};

struct VsyncQueryState {
    // These are guest addresses. The first two name cells that hold the addresses of the GPU
    // status and timer registers; timer1_cache is where the timer value is stored and counter is
    // the word returned in v0.
    uint32_t gpustat_ptr, timer1_ptr, timer1_cache, counter;  // the routine is g_psx_vsync_query_func
    int32_t enabled = 1, horizon_enabled = 1, extra_horizon_enabled = 1, horizon_any = 0;
    SiteList horizon, extra;
    // Every call ends in exactly one of handled or the three fallbacks, so those four add up to
    // calls.
    uint64_t calls, handled, fallback_mode, fallback_diagnostic, fallback_layout;
};
VsyncQueryState s_vq;

// How far the clock may jump: the next device event, or the drive's next
// interrupt when the next event is too close to be worth it.
uint32_t horizon_cycles() {
    uint32_t h = cycles_to_next_event();
    if (h < kHorizonMin) {
        const int32_t cd = cdrom_cycles_to_irq(0xFFFFFFFFu);
        // The comparison is signed, so a negative answer from the drive also becomes 0. With the
        // next event at 40 and the drive at 5000 the result is 5000.
        h = cd >= int32_t(kHorizonMin) ? uint32_t(cd) : 0;
    }
    // Zero tells the caller not to jump. A next event 2000000 cycles away exceeds the maximum and
    // gives 0, without the drive being asked.
    return h >= kHorizonMin && h <= kHorizonMax ? h : 0;
}

// The routine's layout, as the title's video library has it (a0 = mode; the
// other modes wait on the branch target, which the fast path never takes):
//   addiu sp,sp,-8 / sw s0,0(sp) / lui t0,hi(GP) / lw t0,lo(GP)(t0) /
//   lui t1,hi(TP) / lw t1,lo(TP)(t1) / lw v1,0(t0) / lw s0,0(t1) /
//   lui t2,hi(CNT) / bgez a0,<wait> / lw v0,lo(CNT)(t2) / lui t3,hi(TC) /
//   sw s0,lo(TC)(t3) / lw s0,0(sp) / jr ra / addiu sp,sp,8
enum : uint32_t { kSp = 29, kS0 = 16, kT0 = 8, kT1 = 9, kT2 = 10, kT3 = 11, kV0 = 2, kV1 = 3, kA0 = 4, kRa = 31 };
constexpr uint32_t kRoutineWords = 16;
constexpr uint32_t kBranchIndex = 9;

// Loads and stores sign-extend their 16-bit offset, so the upper half is rounded up when the lower
// half is 0x8000 or more. For 0x8009ABCC this gives 0x800A, and 0x800A0000 plus the offset 0xABCC,
// taken as -0x5434, is 0x8009ABCC again.
constexpr uint32_t hi16(uint32_t a) { return (a + 0x8000u) >> 16; }
constexpr uint32_t lo16(uint32_t a) { return a & 0xFFFFu; }
// Packs a MIPS immediate-type word; addiu sp,sp,-8 comes out as 0x27BDFFF8.
constexpr uint32_t op_i(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFFu);
}
constexpr uint32_t lw_(uint32_t rt, uint32_t off, uint32_t rs) { return op_i(0x23, rs, rt, off); }
constexpr uint32_t sw_(uint32_t rt, uint32_t off, uint32_t rs) { return op_i(0x2B, rs, rt, off); }
constexpr uint32_t lui_(uint32_t rt, uint32_t imm) { return op_i(0x0F, 0, rt, imm); }
constexpr uint32_t addiu_(uint32_t rt, uint32_t rs, uint32_t imm) { return op_i(0x09, rs, rt, imm); }

void routine_words(uint32_t gp, uint32_t tp, uint32_t tc, uint32_t cnt, uint32_t* w) {
    // The order must match step_routine, which charges each word at its own offset from the
    // routine's start. The branch is built with offset 0 because the comparison ignores that half.
    const uint32_t words[kRoutineWords] = {
        addiu_(kSp, kSp, 0xFFF8u), sw_(kS0, 0, kSp),        lui_(kT0, hi16(gp)),      lw_(kT0, lo16(gp), kT0),
        lui_(kT1, hi16(tp)),       lw_(kT1, lo16(tp), kT1), lw_(kV1, 0, kT0),         lw_(kS0, 0, kT1),
        lui_(kT2, hi16(cnt)),      op_i(0x01, kA0, 1, 0),   lw_(kV0, lo16(cnt), kT2), lui_(kT3, hi16(tc)),
        sw_(kS0, lo16(tc), kT3),   lw_(kS0, 0, kSp),        (kRa << 21) | 0x08u,      addiu_(kSp, kSp, 8)};
    for (uint32_t i = 0; i < kRoutineWords; ++i) w[i] = words[i];
}

// The code at func is the routine for these addresses (the wait branch may
// point anywhere).
bool routine_matches(CPUState* ctx, uint32_t func, uint32_t gp, uint32_t tp, uint32_t tc, uint32_t cnt) {
    uint32_t want[kRoutineWords];
    // The expected words are compared with guest memory on every call, so code that has been
    // overwritten or replaced at func stops matching at once.
    routine_words(gp, tp, tc, cnt, want);
    for (uint32_t i = 0; i < kRoutineWords; ++i) {
        // For the branch only the opcode and register half counts: 0x0481000C is accepted against
        // the expected 0x04810000.
        const uint32_t mask = i == kBranchIndex ? 0xFFFF0000u : 0xFFFFFFFFu;
        if ((ctx->read_word(func + 4 * i) & mask) != want[i]) return false;
    }
    return true;
}

constexpr uint32_t bit(uint32_t r) { return 1u << r; }

// One instruction's fetch and clock step (register-use mask as the
// interpreter's role tables give it).
void step(CPUState* ctx, uint32_t pc, uint32_t mask) {
    // While g_ls_replay_active is set only the fetch is left out; the cycle step below still runs.
    if (!g_ls_replay_active) psx_icache_fetch(ctx, pc);
    psx_cyc_step(ctx, mask);
}

// A word load: fetch, then the load's own timing, then the value.
uint32_t load(CPUState* ctx, uint32_t pc, uint32_t addr, uint32_t rt, uint32_t base) {
    if (!g_ls_replay_active) psx_icache_fetch(ctx, pc);
    // The read sits between the timing call and the charge for what that call returns, so a
    // register that moves with the clock, such as the timer, is sampled before that remainder is
    // added.
    const uint32_t after = psx_cyc_load_word_timing_only(ctx, addr, rt, bit(base));
    const uint32_t v = ctx->read_word(addr);
    if (after) psx_cyc_charge(after);
    return v;
}

void step_routine(CPUState* ctx, uint32_t f, uint32_t gp, uint32_t tp, uint32_t tc, uint32_t cnt) {
    // Registers end up as the guest code would leave them: t0 to t3, v0 and v1 are overwritten,
    // while s0 and sp are restored. The caller must have verified the layout, both pointer cells
    // and a0 = -1, since none of that is checked here.
    uint32_t* R = ctx->r;
    step(ctx, f, bit(kSp));
    R[kSp] -= 8;
    step(ctx, f + 4, bit(kSp) | bit(kS0));
    // s0 goes to the guest stack because it carries the timer value below; the reload at f + 52
    // relies on sp still being 8 lower.
    ctx->write_word(R[kSp], R[kS0]);
    step(ctx, f + 8, bit(kT0));
    R[kT0] = hi16(gp) << 16;
    R[kT0] = load(ctx, f + 12, gp, kT0, kT0);
    step(ctx, f + 16, bit(kT1));
    R[kT1] = hi16(tp) << 16;
    R[kT1] = load(ctx, f + 20, tp, kT1, kT1);
    R[kV1] = load(ctx, f + 24, R[kT0], kV1, kT0);
    R[kS0] = load(ctx, f + 28, R[kT1], kS0, kT1);
    step(ctx, f + 32, bit(kT2));
    // t2 keeps just this upper half, as the load that follows writes to v0 instead.
    R[kT2] = hi16(cnt) << 16;
    // bgez a0, not taken (a0 is -1), then its slot.
    step(ctx, f + 36, bit(kA0));
    R[kV0] = load(ctx, f + 40, cnt, kV0, kT2);
    // Interrupts are checked once the branch and its slot are both complete, with the next
    // instruction's address as the place to resume.
    psx_check_interrupts_at(ctx, f + 44);
    step(ctx, f + 44, bit(kT3));
    R[kT3] = hi16(tc) << 16;
    step(ctx, f + 48, bit(kT3) | bit(kS0));
    ctx->write_word(tc, R[kS0]);
    R[kS0] = load(ctx, f + 52, R[kSp], kS0, kSp);
    // The return address is read at the jump, before the last interrupt check, so pc gets the
    // value the jump used even if the register changes later.
    const uint32_t ra = R[kRa];
    step(ctx, f + 56, bit(kRa));
    step(ctx, f + 60, bit(kSp));
    R[kSp] += 8;
    // This comes after the slot has restored sp, so an interrupt taken here sees the routine as
    // finished and the caller's stack pointer back in place.
    psx_check_interrupts_at(ctx, ra);
    ctx->pc = ra;
}

int run_routine(CPUState* ctx, uint32_t func, uint32_t gpustat_ptr, uint32_t timer1_ptr, uint32_t timer1_cache,
                uint32_t counter) {
    // The pointer cells are tested first, which avoids sixteen code reads when they don't hold the
    // expected register addresses. Stepping loads through these cells, so a different value there
    // would read some other location.
    if (ctx->read_word(gpustat_ptr) != kGpuStat || ctx->read_word(timer1_ptr) != kTimer1 ||
        !routine_matches(ctx, func, gpustat_ptr, timer1_ptr, timer1_cache, counter)) {
        ++s_vq.fallback_layout;
        return 0;
    }
    ++s_vq.handled;
    const uint32_t ra = ctx->r[31];
    // A return address present in both lists counts as class 1, so switching off the extra list
    // does not disable it.
    const int cls = s_vq.horizon.has(ra) ? 1 : s_vq.extra.has(ra) ? 2 : 0;
    // The clock jumps only during a disc load. horizon_any lets every return address qualify, but
    // horizon_enabled still overrides it.
    if (s_vq.horizon_enabled && cdrom_load_in_progress() &&
        (s_vq.horizon_any || cls == 1 || (cls == 2 && s_vq.extra_horizon_enabled))) {
        if (const uint32_t h = horizon_cycles()) {
            // The jump precedes the stepped routine so that its status, timer and counter reads
            // happen at the later time.
            psx_advance_cycles(h);
            // Callers found in neither list, admitted by horizon_any, are tallied under the main
            // list.
            SiteList& list = cls == 2 ? s_vq.extra : s_vq.horizon;
            ++list.hits;
            list.cycles += h;
        }
    }
    step_routine(ctx, func, gpustat_ptr, timer1_ptr, timer1_cache, counter);
    return 1;
}

int enter(CPUState* ctx, uint32_t func, uint32_t gpustat_ptr, uint32_t timer1_ptr, uint32_t timer1_cache,
          uint32_t counter) {
    ++s_vq.calls;
    // A disabled fast path and a mode other than -1 share one counter.
    if (!s_vq.enabled || ctx->r[4] != 0xFFFFFFFFu) {
        ++s_vq.fallback_mode;
        return 0;
    }
    // Tested after the mode, so fallback_diagnostic counts only calls that had passed the first
    // filter.
    if (g_psx_precise_slice) {
        ++s_vq.fallback_diagnostic;
        return 0;
    }
    return run_routine(ctx, func, gpustat_ptr, timer1_ptr, timer1_cache, counter);
}

}  // namespace

uint32_t g_psx_vsync_query_func = 0;

void psx_vsync_query_hle_configure(uint32_t func, uint32_t gpustat_ptr, uint32_t timer1_ptr, uint32_t timer1_cache,
                                   uint32_t counter) {
    g_psx_vsync_query_func = func;
    // The interpreter's watch follows the address: a func of 0 switches it off and makes
    // psx_vsync_query_hle_try decline every target.
    interp_transfer_watch(INTERP_WATCH_VSYNC, func != 0);
    s_vq.gpustat_ptr = gpustat_ptr;
    s_vq.timer1_ptr = timer1_ptr;
    s_vq.timer1_cache = timer1_cache;
    s_vq.counter = counter;
}

int psx_vsync_query_hle_try(CPUState* ctx, uint32_t target) {
    // The zero test is needed because an unconfigured address would otherwise match a target of 0.
    if (g_psx_vsync_query_func == 0 || target != g_psx_vsync_query_func) return 0;
    return enter(ctx, g_psx_vsync_query_func, s_vq.gpustat_ptr, s_vq.timer1_ptr, s_vq.timer1_cache, s_vq.counter);
}

int psx_vsync_query_hle_enter(CPUState* ctx, uint32_t func, uint32_t gpustat_ptr, uint32_t timer1_ptr,
                              uint32_t timer1_cache, uint32_t counter) {
    // Uses the caller's addresses instead of the configured ones, but shares the same switches,
    // site lists and counters.
    return enter(ctx, func, gpustat_ptr, timer1_ptr, timer1_cache, counter);
}

// Each setter folds any nonzero argument to 1 and returns the value now in force.
int psx_vsync_query_hle_set_enabled(int on) { return s_vq.enabled = on ? 1 : 0; }
int psx_vsync_query_hle_set_horizon_enabled(int on) { return s_vq.horizon_enabled = on ? 1 : 0; }
int psx_vsync_query_hle_set_extra_horizon_enabled(int on) { return s_vq.extra_horizon_enabled = on ? 1 : 0; }
int psx_vsync_query_hle_set_horizon_any(int on) { return s_vq.horizon_any = on ? 1 : 0; }

void psx_vsync_query_hle_add_event_horizon_site(uint32_t ra) { s_vq.horizon.add(ra); }
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t ra) { s_vq.extra.add(ra); }

int psx_vsync_query_hle_stats_json(char* buf, size_t size) {
    if (!buf || !size) return 0;
    // Writes bare members without enclosing braces, so the caller has to place them inside an
    // object.
    const int n = std::snprintf(
        buf, size,
        "\"enabled\":%d,\"horizon_enabled\":%d,\"extra_horizon_enabled\":%d,\"horizon_any\":%d,\"calls\":%llu,"
        "\"handled\":%llu,\"fallback_mode\":%llu,\"fallback_diagnostic\":%llu,\"fallback_layout\":%llu,"
        "\"horizon_sites\":%u,\"horizon_hits\":%llu,\"horizon_cycles\":%llu,\"extra_horizon_sites\":%u,"
        "\"extra_horizon_hits\":%llu,\"extra_horizon_cycles\":%llu",
        s_vq.enabled, s_vq.horizon_enabled, s_vq.extra_horizon_enabled, s_vq.horizon_any,
        (unsigned long long)s_vq.calls, (unsigned long long)s_vq.handled, (unsigned long long)s_vq.fallback_mode,
        (unsigned long long)s_vq.fallback_diagnostic, (unsigned long long)s_vq.fallback_layout, s_vq.horizon.count,
        (unsigned long long)s_vq.horizon.hits, (unsigned long long)s_vq.horizon.cycles, s_vq.extra.count,
        (unsigned long long)s_vq.extra.hits, (unsigned long long)s_vq.extra.cycles);
    if (n < 0) return 0;
    // snprintf returns the length it wanted, not what fitted. With a 64-byte buffer and longer
    // text the result is 63, the characters actually stored before the terminator.
    return size_t(n) < size ? n : int(size - 1);
}

void psx_vsync_query_hle_horizon_totals(uint64_t* hits, uint64_t* cycles) {
    // Either pointer may be null when the caller wants just one total.
    if (hits) *hits = s_vq.horizon.hits + s_vq.extra.hits;
    if (cycles) *cycles = s_vq.horizon.cycles + s_vq.extra.cycles;
}

void psx_vsync_query_hle_reset_for_tests() {
    // Assigning a fresh state also turns the three switches that default to 1 back on, and drops
    // the configured addresses and both site lists.
    s_vq = VsyncQueryState{};
    g_psx_vsync_query_func = 0;
    interp_transfer_watch(INTERP_WATCH_VSYNC, false);
}
