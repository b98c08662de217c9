// VSync-query fast path (see psx_vsync_query.h).
#include "psx_vsync_query.h"

#include <cstdio>

#include "psx_cdrom.h"
#include "psx_clock.h"
#include "psx_cpu.h"
#include "psx_irq_events.h"
#include "psx_translated.h"

namespace {

// Moves the guest clock forward when the game polls its VSync routine during a disc load, so that
// fewer polls are spent waiting. Both entry points meet in enter, which filters out calls that are
// not plain queries, and run_routine then checks the guest's pointers and the caller's return
// address before it jumps the clock. The result is 0 on each path, jump or not, since the guest
// routine still has to run. Switches, site lists and counters share one state object, which the
// setters and the statistics use directly.
constexpr uint32_t kGpuStat = 0x1F801814u, kTimer1 = 0x1F801110u;
constexpr uint32_t kHorizonMin = 65, kHorizonMax = 1200000;

struct SiteList {
    uint32_t sites[PSX_VSYNC_QUERY_MAX_SITES];
    uint32_t count;
    uint64_t hits, cycles;
    // A linear scan is enough for a list bounded by PSX_VSYNC_QUERY_MAX_SITES.
    bool has(uint32_t a) const {
        for (uint32_t i = 0; i < count; ++i)
            if (sites[i] == a) return true;
        return false;
    }
    void add(uint32_t a) {
        // Zero, a duplicate and an address beyond the capacity are dropped silently; the caller
        // can only notice through the site count in the statistics.
        if (a != 0 && !has(a) && count < PSX_VSYNC_QUERY_MAX_SITES) sites[count++] = a;
    }
};

struct VsyncQueryState {
    uint32_t func, gpustat_ptr, timer1_ptr, timer1_cache, counter;
    // Only horizon_any starts off: until it is set, a jump needs a return address from one of the
    // lists.
    int32_t enabled = 1, horizon_enabled = 1, extra_horizon_enabled = 1, horizon_any = 0;
    SiteList horizon, extra;
    uint64_t calls, handled, fallback_mode, fallback_diagnostic, fallback_layout;
};
VsyncQueryState s_vq;

// How far the clock may jump: the next device event, or the drive's next
// interrupt when the next event is too close to be worth it.
uint32_t horizon_cycles() {
    uint32_t h = cycles_to_next_event();
    if (h < kHorizonMin) {
        const int32_t cd = cdrom_cycles_to_irq(0xFFFFFFFFu);
        // The signed comparison also rejects a negative answer from the drive. With the next event
        // 40 cycles away and the drive's interrupt 5000 away, h becomes 5000; with the interrupt
        // at 50 it becomes 0.
        h = cd >= int32_t(kHorizonMin) ? uint32_t(cd) : 0;
    }
    // A distance above the maximum is refused, not clamped: 2000000 gives 0, which the caller
    // takes as no jump.
    return h >= kHorizonMin && h <= kHorizonMax ? h : 0;
}

int run_routine(CPUState* ctx, uint32_t gpustat_ptr, uint32_t timer1_ptr) {
    // Both guest words must hold the expected register addresses; otherwise this is not the known
    // routine, or its data is not loaded yet, and the clock is left alone.
    if (ctx->read_word(gpustat_ptr) != kGpuStat || ctx->read_word(timer1_ptr) != kTimer1) {
        ++s_vq.fallback_layout;
        return 0;
    }
    ++s_vq.handled;
    const uint32_t ra = ctx->r[31];
    // The return address identifies the polling loop. An address in both lists counts as class 1,
    // so it does not depend on the extra switch.
    const int cls = s_vq.horizon.has(ra) ? 1 : s_vq.extra.has(ra) ? 2 : 0;
    // Jumps happen only while a disc load is running. horizon_any lets any caller through, even a
    // class 2 site whose own switch is off.
    if (s_vq.horizon_enabled && cdrom_load_in_progress() &&
        (s_vq.horizon_any || cls == 1 || (cls == 2 && s_vq.extra_horizon_enabled))) {
        if (const uint32_t h = horizon_cycles()) {
            psx_advance_cycles(h);
            // Callers admitted by horizon_any alone (class 0) are booked on the main list, so its
            // hits can exceed what its own sites caused.
            SiteList& list = cls == 2 ? s_vq.extra : s_vq.horizon;
            ++list.hits;
            list.cycles += h;
        }
    }
    // The routine's own code runs next and keeps its exact effects.
    return 0;
}

int enter(CPUState* ctx, uint32_t gpustat_ptr, uint32_t timer1_ptr) {
    // Each call ends in exactly one other counter, so calls equals handled plus the three fallback
    // counts.
    ++s_vq.calls;
    // Register 4 is the routine's first argument; only -1 is the query form, and other values are
    // left to the guest routine.
    if (!s_vq.enabled || ctx->r[4] != 0xFFFFFFFFu) {
        ++s_vq.fallback_mode;
        return 0;
    }
    if (g_psx_precise_slice) {
        ++s_vq.fallback_diagnostic;
        return 0;
    }
    return run_routine(ctx, gpustat_ptr, timer1_ptr);
}

}  // namespace

void psx_vsync_query_hle_configure(uint32_t func, uint32_t gpustat_ptr, uint32_t timer1_ptr, uint32_t timer1_cache,
                                   uint32_t counter) {
    s_vq.func = func;
    s_vq.gpustat_ptr = gpustat_ptr;
    s_vq.timer1_ptr = timer1_ptr;
    s_vq.timer1_cache = timer1_cache;
    s_vq.counter = counter;
}

int psx_vsync_query_hle_try(CPUState* ctx, uint32_t target) {
    // A func of 0 means nothing is configured, so a target of 0 must not match it.
    if (s_vq.func == 0 || target != s_vq.func) return 0;
    return enter(ctx, s_vq.gpustat_ptr, s_vq.timer1_ptr);
}

int psx_vsync_query_hle_enter(CPUState* ctx, uint32_t, uint32_t gpustat_ptr, uint32_t timer1_ptr, uint32_t, uint32_t) {
    // Takes the pointers from the caller, so it works without a prior configure.
    return enter(ctx, gpustat_ptr, timer1_ptr);
}

// The switches store and return 0 or 1 whatever nonzero value comes in.
int psx_vsync_query_hle_set_enabled(int on) { return s_vq.enabled = on ? 1 : 0; }
int psx_vsync_query_hle_set_horizon_enabled(int on) { return s_vq.horizon_enabled = on ? 1 : 0; }
int psx_vsync_query_hle_set_extra_horizon_enabled(int on) { return s_vq.extra_horizon_enabled = on ? 1 : 0; }
int psx_vsync_query_hle_set_horizon_any(int on) { return s_vq.horizon_any = on ? 1 : 0; }

void psx_vsync_query_hle_add_event_horizon_site(uint32_t ra) { s_vq.horizon.add(ra); }
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t ra) { s_vq.extra.add(ra); }

int psx_vsync_query_hle_stats_json(char* buf, size_t size) {
    if (!buf || !size) return 0;
    // Writes the members without enclosing braces, so the caller can place them inside an object
    // of its own.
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
    // On truncation snprintf returns the length it wanted; the caller gets what is really in the
    // buffer, for example 63 for a size of 64.
    return size_t(n) < size ? n : int(size - 1);
}

void psx_vsync_query_hle_horizon_totals(uint64_t* hits, uint64_t* cycles) {
    if (hits) *hits = s_vq.horizon.hits + s_vq.extra.hits;
    if (cycles) *cycles = s_vq.horizon.cycles + s_vq.extra.cycles;
}

// Also forgets the configured addresses and both site lists, so psx_vsync_query_hle_try declines
// until configure runs again.
void psx_vsync_query_hle_reset_for_tests() { s_vq = VsyncQueryState{}; }
