// Idle skip (see psx_idle_skip.h). Every doubt ends in a restart of the
// watch; a skip is bounded by the next observable event and by 1,200,000
// cycles, and leaves at least one iteration of a counted loop to run.
#include "psx_host_options.h"
#include "psx_idle_skip.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "psx_bus_diag.h"
#include "psx_bus_hooks.h"
#include "psx_clock.h"
#include "psx_dispatch.h"
#include "psx_dma.h"
#include "psx_io.h"
#include "psx_irq.h"
#include "psx_irq_delivery.h"
#include "psx_irq_events.h"
#include "psx_memory.h"
#include "psx_precise.h"
#include "psx_timers.h"

int32_t g_idle_skip_enabled = -1;
int32_t g_idle_skip_ext = -1;
int32_t g_idle_note_suppress = 0;
uint64_t g_idle_skip_count = 0;
uint64_t g_idle_skip_cycles = 0;
uint32_t g_idle_skip_last_pc = 0;
uint32_t g_idle_skip_last_quantum = 0;

namespace {

constexpr uint32_t kNoStore = 0xFFFFFFFFu;
constexpr uint32_t kMaxQuantum = 32768;
constexpr uint64_t kMaxSkipCycles = 1200000;
constexpr uint32_t kMaxStreak = 1000000;
constexpr uint32_t kMaxEdges = 8;
constexpr int kMaxSites = 16;

// The loop under watch's check PC and the counts at its last restart or
// iteration, and the store tracker's flag, live in g_psx_idle_watch (the
// interrupt check's quick answer restarts the watch itself).
struct IdleState {
    int32_t have_snap;
    uint32_t gpr[32], hi, lo;  // at the last iteration boundary (1..31 used)
    uint32_t store_addr, store_val;  // the last iteration's counter store
    uint32_t quantum;
    int32_t progress_reg;  // -1 none, -2 not a steady loop
    int32_t progress_delta;
    int32_t mem_progress;
    uint32_t edges, iter_edges;
    uint32_t streak;

    // Wiring.
    int32_t audited_only;
    uint32_t sites[kMaxSites];
    int32_t site_count;
    uint32_t* last_addr;
    uint32_t* last_val;
};

int s_dummy_flag = 0;
uint32_t s_dummy_addr = kNoStore, s_dummy_val = 0;

IdleState s_idle = {.store_addr = kNoStore, .progress_reg = -2, .last_addr = &s_dummy_addr, .last_val = &s_dummy_val};

}  // namespace

PsxIdleWatch g_psx_idle_watch = {.flag = &s_dummy_flag};

namespace {

// Whether a note at another PC (or after a store) would only restart the
// watch: nothing but the PC and the counts would change (psx_idle_note_quick).
void publish_fresh() {
    const IdleState& i = s_idle;
    g_psx_idle_watch.fresh = !i.audited_only && i.have_snap == 0 && i.streak == 0 && i.quantum == 0 &&
                             i.progress_reg == -2 && i.progress_delta == 0 && i.mem_progress == 0 &&
                             i.store_addr == kNoStore && i.edges == 0;
}

bool env_on(const char* name, bool* set) {
    const char* v = psx_host_option(name);
    if (set) *set = v != nullptr;
    return v && v[0] == '1';
}

inline void clear_flag_if_audited() {
    if (s_idle.audited_only) *g_psx_idle_watch.flag = 0;
}

void partial_reset() {
    g_psx_idle_watch.pc = 0;
    s_idle.streak = 0;
    s_idle.have_snap = 0;
    s_idle.edges = 0;
}

void full_reset() {
    partial_reset();
    s_idle.quantum = 0;
    s_idle.progress_reg = -2;
    s_idle.progress_delta = 0;
    s_idle.mem_progress = 0;
}

void take_counts() {
    g_psx_idle_watch.last_cycle = psx_get_cycle_count();
    g_psx_idle_watch.last_stores = g_guest_store_count;
    g_psx_idle_watch.last_mmio = g_mmio_access_count;
}

void restart_at(uint32_t pc) {
    g_psx_idle_watch.pc = pc;
    s_idle.streak = s_idle.quantum = 0;
    s_idle.progress_delta = s_idle.mem_progress = 0;
    s_idle.progress_reg = -2;
    s_idle.have_snap = 0;
    s_idle.store_addr = kNoStore;
    s_idle.edges = 0;
    take_counts();
}

void copy_regs(const CPUState* ctx) {
    std::memcpy(s_idle.gpr, ctx->r, sizeof s_idle.gpr);
    s_idle.hi = ctx->hi;
    s_idle.lo = ctx->lo;
}

void snapshot(const CPUState* ctx, uint32_t store_addr, uint32_t store_val) {
    copy_regs(ctx);
    s_idle.store_addr = store_addr;
    s_idle.store_val = store_val;
    s_idle.streak = s_idle.quantum = 0;
    s_idle.progress_delta = s_idle.mem_progress = 0;
    s_idle.progress_reg = -2;
    s_idle.iter_edges = s_idle.edges;
    s_idle.edges = 0;
    take_counts();
    s_idle.have_snap = 1;
}

bool is_site(uint32_t pc) {
    for (int32_t i = 0; i < s_idle.site_count; ++i)
        if (s_idle.sites[i] == pc) return true;
    return false;
}

// Cycles the devices stand behind the clock (their answers count from there).
uint64_t device_lag(uint64_t now) {
    uint64_t synced = psx_clock_synced_cycle();
    return now > synced ? now - synced : 0;
}

void skip(CPUState* ctx, uint32_t pc) {
    const uint64_t Q = s_idle.quantum;
    uint64_t next = psx_idle_cycles_to_next_observable_event();
    const uint64_t now = psx_get_cycle_count();
    // The devices' answers count from where they stand, which may be behind
    // the clock; measured from now the event is that much nearer. (Landing a
    // loop past the iteration boundary the event falls in would deliver it
    // later than the loop itself does.)
    const uint64_t lag = device_lag(now);
    if (lag >= next) return;
    next -= lag;
    if (Q >= next) return;
    uint64_t k = s_idle.iter_edges != 0 ? (next - 1) / Q : (next + Q - 1) / Q;
    const int32_t r = s_idle.progress_reg;
    if (r >= 1) {
        uint32_t v = ctx->r[r];
        uint64_t room = v == 0 ? 0 : v - 1u;
        if (k > room) k = room;
    }
    if (s_idle.mem_progress) {
        if (s_idle.store_val <= 1) return;
        if (k > s_idle.store_val - 1u) k = s_idle.store_val - 1u;
    }
    if (k == 0 || k * Q > kMaxSkipCycles) return;

    if (r >= 1) ctx->r[r] -= (uint32_t)k;
    if (s_idle.mem_progress) psx_host_write_word(s_idle.store_addr, s_idle.store_val - (uint32_t)k);
    ++g_idle_skip_count;
    g_idle_skip_cycles += k * Q;
    g_idle_skip_last_pc = pc;
    g_idle_skip_last_quantum = (uint32_t)Q;
    psx_advance_cycles((uint32_t)(k * Q));

    s_idle.streak = 0;
    copy_regs(ctx);
    if (s_idle.mem_progress) s_idle.store_val -= (uint32_t)k;
    else s_idle.store_addr = kNoStore;
    take_counts();
}

// One iteration against the snapshot; store_addr kNoStore when it made none.
void compare(CPUState* ctx, uint32_t pc, uint32_t store_addr, uint32_t store_val) {
    if (g_mmio_access_count != g_psx_idle_watch.last_mmio) {
        restart_at(pc);
        return;
    }
    bool steady = true;
    int32_t preg = -1, delta = 0, mem = 0;
    int changed = 0, which = 0;
    for (int i = 1; i < 32; ++i) {
        if (ctx->r[i] != s_idle.gpr[i]) {
            ++changed;
            which = i;
        }
    }
    const bool hilo = ctx->hi == s_idle.hi && ctx->lo == s_idle.lo;
    if (changed == 0 && hilo) {
        preg = -1;
    } else if (changed == 1 && hilo && ctx->r[which] == s_idle.gpr[which] - 1u) {
        preg = which;
        delta = -1;
    } else {
        steady = false;
    }
    if (steady) {
        if (store_addr == kNoStore && s_idle.store_addr == kNoStore) {
            mem = 0;
        } else if (store_addr != kNoStore && store_addr == s_idle.store_addr && store_val == s_idle.store_val - 1u &&
                   store_val > 1 && (preg < 1 || ctx->r[preg] == store_val)) {
            mem = 1;
        } else {
            steady = false;
        }
    }
    const uint64_t now = psx_get_cycle_count();
    const uint32_t q = (uint32_t)(now - g_psx_idle_watch.last_cycle);
    if (q == 0 || q > kMaxQuantum) steady = false;

    if (!steady) {
        s_idle.progress_reg = -2;
        s_idle.streak = s_idle.quantum = 0;
        s_idle.progress_delta = s_idle.mem_progress = 0;
    } else if (q == s_idle.quantum && preg == s_idle.progress_reg && delta == s_idle.progress_delta &&
               mem == s_idle.mem_progress && s_idle.edges == s_idle.iter_edges) {
        if (s_idle.streak < kMaxStreak) ++s_idle.streak;
    } else {
        s_idle.quantum = q;
        s_idle.progress_reg = preg;
        s_idle.progress_delta = delta;
        s_idle.mem_progress = mem;
        s_idle.streak = 1;
    }

    copy_regs(ctx);
    s_idle.store_addr = store_addr;
    s_idle.store_val = store_val;
    g_psx_idle_watch.last_cycle = now;
    g_psx_idle_watch.last_stores = g_guest_store_count;
    g_psx_idle_watch.last_mmio = g_mmio_access_count;
    s_idle.iter_edges = s_idle.edges;
    s_idle.edges = 0;

    if (s_idle.streak > 3 && (s_idle.iter_edges == 0 || s_idle.mem_progress)) skip(ctx, pc);
}

void plain_path(CPUState* ctx, uint32_t pc) {
    if (g_guest_store_count != g_psx_idle_watch.last_stores || pc != g_psx_idle_watch.pc) {
        restart_at(pc);
        return;
    }
    if (!s_idle.have_snap) {
        if (g_mmio_access_count == g_psx_idle_watch.last_mmio) snapshot(ctx, kNoStore, 0);
        else restart_at(pc);
        return;
    }
    compare(ctx, pc, kNoStore, 0);
}

bool counter_store_ok(uint32_t a) {
    if (a == kNoStore || (a & 3u)) return false;
    uint32_t p = a & 0x1FFFFFFFu;
    return p < 0x00800000u || (p >= 0x1F800000u && p <= 0x1F8003FFu);
}

void site_path(CPUState* ctx, uint32_t pc) {
    const uint32_t cur = g_psx_idle_watch.pc;
    if (cur != 0 && pc != cur) {
        // Another audited check point inside the loop.
        if (s_idle.edges < kMaxEdges && g_mmio_access_count == g_psx_idle_watch.last_mmio) ++s_idle.edges;
        else restart_at(pc);
        return;
    }
    const uint64_t stores = g_guest_store_count - g_psx_idle_watch.last_stores;
    if (stores == 0) {
        plain_path(ctx, pc);
        return;
    }
    const uint32_t a = *s_idle.last_addr;
    if (stores > 1 || !counter_store_ok(a) || pc != cur) {
        restart_at(pc);
        return;
    }
    const uint32_t v = *s_idle.last_val;
    if (!s_idle.have_snap) {
        if (g_mmio_access_count == g_psx_idle_watch.last_mmio) snapshot(ctx, a, v);
        else restart_at(pc);
        return;
    }
    compare(ctx, pc, a, v);
}

inline uint32_t umin(uint32_t a, uint32_t b) { return a < b ? a : b; }

}  // namespace

int32_t psx_idle_skip_is_enabled(void) {
    if (g_idle_skip_enabled < 0) g_idle_skip_enabled = env_on("PSX_IDLE_SKIP", nullptr) ? 1 : 0;
    return g_idle_skip_enabled;
}

namespace {
void note_check(CPUState* ctx, uint32_t pc) {
    if (g_ls_replay_active || g_idle_note_suppress) return;
    if (!psx_idle_skip_is_enabled()) {
        clear_flag_if_audited();
        return;
    }
    if (s_idle.audited_only && !is_site(pc)) {
        if (g_psx_idle_watch.pc != 0 || s_idle.have_snap) full_reset();
        *g_psx_idle_watch.flag = 0;
        return;
    }
    if (pc == 0 || psx_get_in_exception() || g_psx_call_bail || g_precise_mode || g_ls_mode) {
        partial_reset();
        clear_flag_if_audited();
        return;
    }
    if (g_idle_skip_ext < 0) g_idle_skip_ext = env_on("PSX_IDLE_SKIP_EXT", nullptr) ? 1 : 0;
    const uint32_t key = g_psx_idle_watch.pc ? g_psx_idle_watch.pc : pc;
    if (g_idle_skip_ext && g_psx_idle_watch.flag != &s_dummy_flag) {
        *g_psx_idle_watch.flag = 1;  // the bus now records every word store
        if (is_site(key)) site_path(ctx, pc);
        else plain_path(ctx, pc);
        return;
    }
    *g_psx_idle_watch.flag = 0;
    plain_path(ctx, pc);
}
}  // namespace

void psx_idle_note_check(CPUState* ctx, uint32_t pc) {
    note_check(ctx, pc);
    publish_fresh();
}

uint32_t psx_idle_cycles_to_next_observable_event(void) {
    const uint32_t m = psx_irq_mask();
    uint32_t d = interrupts_cycles_to_vblank();
    d = umin(d, timers_cycles_to_irq(m));
    d = umin(d, (uint32_t)psx_io_cdrom_cycles_to_irq(m));  // -1 = none
    d = umin(d, dma_cycles_to_deliverable_irq(m));
    d = umin(d, psx_io_sio_cycles_to_irq(m));
    if (m & (1u << 9)) d = umin(d, psx_spu_sample_event_cycles_to_next());
    return d == 0 ? 1 : d;
}

void psx_idle_skip_set_store_tracker(int* flag, uint32_t* addr, uint32_t* value) {
    g_psx_idle_watch.flag = flag ? flag : &s_dummy_flag;
    s_idle.last_addr = addr ? addr : &s_dummy_addr;
    s_idle.last_val = value ? value : &s_dummy_val;
}

void psx_idle_skip_set_store_counter_sites(const uint32_t* pcs, int32_t count) {
    s_idle.site_count = 0;
    if (!pcs || count < 0) return;
    if (count > kMaxSites) count = kMaxSites;
    std::memcpy(s_idle.sites, pcs, sizeof(uint32_t) * (size_t)count);
    s_idle.site_count = count;
}

void psx_idle_skip_set_audited_only(int32_t on) {
    s_idle.audited_only = on ? 1 : 0;
    psx_idle_skip_reset(psx_get_cycle_count());
    if (on) *g_psx_idle_watch.flag = 0;
    publish_fresh();
}

void psx_idle_skip_reset(uint64_t now) {
    full_reset();
    g_psx_idle_watch.last_cycle = now;
    clear_flag_if_audited();
    publish_fresh();
}

void psx_idle_skip_configure(int idle_skip, int store_counters, const uint32_t* sites, int32_t site_count) {
    bool env_skip = false, env_ext = false;
    const bool on_skip = env_on("PSX_IDLE_SKIP", &env_skip);
    const bool on_ext = env_on("PSX_IDLE_SKIP_EXT", &env_ext);
    g_idle_skip_enabled = env_skip ? on_skip : idle_skip != 0;
    g_idle_skip_ext = env_ext ? on_ext : store_counters != 0;
    psx_idle_skip_set_store_tracker(&g_psx_track_last_store, &g_guest_last_store_addr, &g_guest_last_store_val);
    psx_idle_skip_set_store_counter_sites(sites, site_count);
    static const PsxClockIdleSkipOps kClockOps = {.reset = psx_idle_skip_reset};
    psx_clock_attach_idle_skip(&kClockOps);
    std::printf("psxmorvek: idle_skip %s%s\n", g_idle_skip_enabled ? "enabled" : "disabled",
                env_skip ? " (environment override)" : "");
    if (g_idle_skip_enabled && g_idle_skip_ext)
        std::printf("psxmorvek: idle_skip store-counter loops on%s, %zu audited site(s)%s\n",
                    env_ext ? " (environment override)" : "", (size_t)s_idle.site_count,
                    s_idle.site_count == 0 ? " -- none listed, so nothing is skipped" : "");
}
