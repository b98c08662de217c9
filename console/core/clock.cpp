// Guest clock: charges, commits, device deadlines and the catch-up service.
#include "psx_clock.h"
#include "psx_host_options.h"

#include <cstdlib>
#include <cstring>

#include "psx_attach.h"
#include "psx_debug.h"

uint64_t psx_cycle_count;
uint32_t g_psx_cyc_batch;
uint32_t g_psx_cyc_batch_limit;
int32_t g_psx_cyc_bb_defer;
uint32_t* g_psx_cyc_local_acc;
uint64_t psx_next_service_cycle;
int32_t psx_in_device_service;
int32_t g_event_step_conservative;
int32_t g_ls_replay_active;
int32_t g_psx_guest_time_frozen;
int32_t g_psx_render_pass_active;
int32_t g_boot_state_cpu_timing_restored;
uint32_t g_psx_clock_hold;

uint64_t psx_device_service_calls;
uint64_t psx_hr_service_requests[4];
uint64_t psx_hr_service_deadlines[10];
uint64_t psx_hr_gpu_hold_implicit_services;
int32_t psx_hr_gpu_hold_depth;
uint64_t g_plp_svc_calls;

namespace {

// The clock's own state. The device slots and the neighbours stay attached
// across a boot; psx_cycles_reset_for_boot resets the rest (a replay bracket
// is closed by its owner).
struct ClockState {
    PsxClockDevice devices[PSX_CLOCK_DEVICE_SLOTS];  // shared no-op hooks stored as null
    PsxClockIdleSkipOps idle_skip;
    PsxClockInterpOps interp;
    uint64_t devices_synced_cycle;
    int32_t deadline_source = PSX_CLOCK_SRC_NONE;
    int32_t replay_active;
    uint64_t replay_live;
    uint64_t freeze_start;
    uint64_t freeze_limit;
    void (*freeze_overrun)(void);
    int32_t uncharged_active;
    int32_t uncharged_thawed;
    PsxClockSamplerOps sampler;
    uint32_t sample_period;  // 0: no sampler
    uint64_t next_sample;  // 0: re-armed at the next service
};
ClockState s_clock;

// Order in which a device step advances the slots, and then services them.
constexpr int kAdvanceOrder[PSX_CLOCK_DEVICE_SLOTS] = {
    PSX_CLOCK_SRC_SIO,    PSX_CLOCK_SRC_CDROM,  PSX_CLOCK_SRC_DMA,
    PSX_CLOCK_SRC_TIMERS, PSX_CLOCK_SRC_VBLANK, PSX_CLOCK_SRC_SPU_SAMPLE,
};
constexpr int kServiceOrder[PSX_CLOCK_DEVICE_SLOTS - 1] = {
    PSX_CLOCK_SRC_SPU_SAMPLE, PSX_CLOCK_SRC_SIO, PSX_CLOCK_SRC_CDROM, PSX_CLOCK_SRC_DMA, PSX_CLOCK_SRC_TIMERS,
};

inline uint32_t device_cycles_to_event(int slot) {
    uint32_t (*q)(uint32_t) = s_clock.devices[slot].cycles_to_event;
    return q ? q(0xFFFFFFFFu) : PSX_CLOCK_NO_EVENT;
}

// Unsigned minimum over the sources in slot order; ties keep the earlier one.
uint32_t nearest_event(int32_t* source) {
    uint32_t d = PSX_CLOCK_NO_EVENT;
    int32_t src = PSX_CLOCK_SRC_VBLANK;
    for (int s = 0; s < PSX_CLOCK_DEVICE_SLOTS; ++s) {
        uint32_t e = device_cycles_to_event(s);
        if (e < d) {
            d = e;
            src = s;
        }
    }
    if (source) *source = src;
    return d;
}

void scheduled_events(void) {
    if (void (*f)(void) = s_clock.devices[PSX_CLOCK_SRC_VBLANK].service) f();
}

// Move the count to the end of the step, then advance every device by k.
void device_step(uint32_t k, bool final_scheduled_pass) {
    psx_cycle_count += k;
    for (int slot : kAdvanceOrder)
        if (void (*a)(uint32_t) = s_clock.devices[slot].advance) a(k);
    for (int slot : kServiceOrder)
        if (void (*f)(void) = s_clock.devices[slot].service) f();
    if (final_scheduled_pass) scheduled_events();
}

void freeze_limit_check(void) {
    if (!g_psx_guest_time_frozen || s_clock.freeze_limit == 0) return;
    if (psx_cycle_count - s_clock.freeze_start <= s_clock.freeze_limit) return;
    if (s_clock.uncharged_active && !g_psx_render_pass_active) {
        // The span's cycles become real guest time: devices catch up over it
        // from the next commit on. (A render pass inside a thawed span is a
        // freeze of its own and keeps its overrun behaviour.)
        psx_clock_set_frozen(0);
        s_clock.freeze_limit = 0;
        s_clock.uncharged_thawed = 1;
        psx_next_service_cycle = 0;
    } else if (s_clock.freeze_overrun) {
        void (*cb)(void) = s_clock.freeze_overrun;
        s_clock.freeze_overrun = nullptr;
        cb();
    }
}

// Off the hot path: the service tests the period only.
[[gnu::noinline]] void cycle_sample(uint64_t now) {
    const uint64_t p = s_clock.sample_period;
    if (s_clock.next_sample == 0 || s_clock.next_sample > now + p) {
        s_clock.next_sample = now + p;
        return;
    }
    if (now < s_clock.next_sample) return;
    const uint64_t k = (now - s_clock.next_sample) / p + 1;
    s_clock.next_sample += k * p;
    s_clock.sampler.sample(now, k > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(k));
}

void frozen_deadline_crossing(void) {
    psx_next_service_cycle = psx_cycle_count + PSX_CLOCK_DEADLINE_CAP;
    freeze_limit_check();
}

void conservative_steps(uint32_t n) {
    // Devices must stand at the count before they are stepped cycle by cycle;
    // otherwise the cycles they lag behind would be lost.
    if (s_clock.devices_synced_cycle < psx_cycle_count) psx_devices_service_to_now();
    scheduled_events();
    // Each step marks the devices synced at its end before they run, so an
    // I/O access made from a device callback finds nothing to catch up
    // (these steps run outside a service and would otherwise be replayed).
    while (g_event_step_conservative && n > 1) {
        s_clock.devices_synced_cycle = psx_cycle_count + 1;
        device_step(1, true);
        --n;
    }
    while (n > 0) {
        uint32_t v = device_cycles_to_event(PSX_CLOCK_SRC_VBLANK);
        uint32_t chunk = (v != 0 && v < n) ? v : n;
        s_clock.devices_synced_cycle = psx_cycle_count + chunk;
        device_step(chunk, true);
        n -= chunk;
    }
    psx_next_service_cycle = 0;
    s_clock.devices_synced_cycle = psx_cycle_count;
}

// Last stage of a slow-path charge: gather n in the batch, opening it with a
// limit of at most 64 cycles or the distance to the deadline, and commit
// once the limit is reached. Unscaled charges inside a deferral only gather.
void batch_add(uint32_t n, bool unscaled) {
    uint32_t b = g_psx_cyc_batch;
    uint32_t s = b + n;
    if (s < b) {
        // Overflow: the batch is committed alone, n goes on.
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        psx_clock_commit_plain(b);
        b = 0;
        s = n;
    }
    if (unscaled && g_psx_cyc_bb_defer > 0) {
        g_psx_cyc_batch = s;
        return;
    }
    if (b == 0) {
        if (psx_cycle_count >= psx_next_service_cycle) {
            g_psx_cyc_batch_limit = 0;
            g_psx_cyc_batch = 0;
            psx_clock_commit_plain(s);
            return;
        }
        uint64_t room = psx_next_service_cycle - psx_cycle_count;
        uint32_t limit = room < PSX_CLOCK_BATCH_MAX ? (uint32_t)room : PSX_CLOCK_BATCH_MAX;
        if (s < limit) {
            g_psx_cyc_batch = s;
            g_psx_cyc_batch_limit = limit;
            return;
        }
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        psx_clock_commit_plain(s);
        return;
    }
    if (s < g_psx_cyc_batch_limit) {
        g_psx_cyc_batch = s;
        return;
    }
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    psx_clock_commit_plain(s);
}

}  // namespace

void psx_clock_no_advance(uint32_t) {}
void psx_clock_no_service(void) {}

bool psx_clock_attach_device(int slot, const PsxClockDevice* device) {
    if (slot < 0 || slot >= PSX_CLOCK_DEVICE_SLOTS) return false;
    PsxClockDevice& d = s_clock.devices[slot];
    if (!psx_ops_attach(d, device, "PsxClockDevice")) return false;
    // The step tests each hook for null: the shared no-ops are kept as null
    // so a device without them costs no call per step.
    if (d.advance == psx_clock_no_advance) d.advance = nullptr;
    if (d.service == psx_clock_no_service) d.service = nullptr;
    return true;
}

void psx_clock_clear_devices(void) {
    for (PsxClockDevice& d : s_clock.devices) d = PsxClockDevice{};
}

void psx_clock_charge_slow(uint32_t n) {
    bool unscaled = true;
    // 1. Scale.
    if (g_psx_gcs_recip_q16 != PSX_GCS_Q16_ONE) {
        unscaled = false;
        n = psx_gcs_scale(n);
        if (n == 0) return;
        if (!g_psx_gcs_batch) {
            n = psx_clock_fold_batch(n);
            if (n == 0) return;
            psx_clock_commit(n);
            return;
        }
    }
    // 2. Slow path.
    if (g_event_step_conservative | g_ls_replay_active) {
        n = psx_clock_fold_batch(n);
        psx_advance_cycles_slow(n);
        return;
    }
    // 3. During a service only the count moves.
    if (psx_in_device_service) {
        psx_cycle_count += n;
        return;
    }
    // 4. Local accumulator.
    if (unscaled && g_psx_cyc_local_acc) {
        uint32_t* acc = g_psx_cyc_local_acc;
        uint32_t v = *acc;
        uint32_t s = v + n;
        if (s >= v && s <= PSX_CLOCK_LOCAL_ACC_MAX) {
            *acc = s;
            return;
        }
        *acc = 0;
        psx_clock_set_local_acc(nullptr);
        uint32_t m = psx_clock_fold_batch(v);
        if (m) psx_clock_commit(m);
        psx_clock_set_local_acc(acc);
        *acc = n;
        return;
    }
    // 5. Batch.
    batch_add(n, unscaled);
}

void psx_clock_local_acc_flush(void) {
    uint32_t* acc = g_psx_cyc_local_acc;
    if (!acc || *acc == 0) return;
    uint32_t v = *acc;
    *acc = 0;
    psx_clock_set_local_acc(nullptr);
    uint32_t m = psx_clock_fold_batch(v);
    if (m) psx_clock_commit(m);
    psx_clock_set_local_acc(acc);
}

void psx_advance_cycles(uint32_t n) {
    n = psx_clock_fold_batch(n);
    if (n == 0) return;
    psx_clock_commit(n);
}

void psx_advance_cycles_slow(uint32_t n) {
    if (g_ls_replay_active) {
        if (s_clock.replay_active) psx_cycle_count += n;
        return;
    }
    if (n == 0) return;
    if (g_psx_guest_time_frozen) {
        psx_cycle_count += n;
        if (psx_cycle_count >= psx_next_service_cycle) frozen_deadline_crossing();
        return;
    }
    if (g_event_step_conservative && !psx_in_device_service) {
        conservative_steps(n);
    } else {
        psx_cycle_count += n;
        if (!psx_in_device_service && psx_cycle_count >= psx_next_service_cycle) psx_devices_service_to_now();
    }
}

uint64_t psx_devices_recompute_deadline(void) {
    int32_t src = PSX_CLOCK_SRC_VBLANK;
    uint32_t d = nearest_event(&src);
    if (d > PSX_CLOCK_DEADLINE_CAP) {
        d = PSX_CLOCK_DEADLINE_CAP;
        src = PSX_CLOCK_SRC_CAP;
    } else if (d == 0) {
        d = 1;
    }
    s_clock.deadline_source = src;
    psx_next_service_cycle = psx_cycle_count + d;
    return psx_next_service_cycle;
}

void psx_devices_service_to_now(void) { psx_devices_service_to_now_cause(PSX_CLOCK_SERVICE_DEADLINE); }

void psx_devices_service_to_now_cause(uint32_t cause) {
    const uint64_t now = psx_cycle_count;
    if (g_psx_guest_time_frozen) {
        frozen_deadline_crossing();
        return;
    }
    if (psx_in_device_service) return;

    // Counters.
    if (cause > 3) cause = 0;
    ++psx_device_service_calls;
    if (psx_hr_gpu_hold_depth > 0 && cause != PSX_CLOCK_SERVICE_DMA) {
        cause = PSX_CLOCK_SERVICE_DMA;
        ++psx_hr_gpu_hold_implicit_services;
    }
    ++psx_hr_service_requests[cause];
    if (psx_next_service_cycle != 0 && now >= psx_next_service_cycle && s_clock.deadline_source >= 0 &&
        s_clock.deadline_source < PSX_CLOCK_SRC_EARLY)
        ++psx_hr_service_deadlines[s_clock.deadline_source];
    else ++psx_hr_service_deadlines[PSX_CLOCK_SRC_EARLY];
    if (g_plp_cycle_diag) ++g_plp_svc_calls;

    psx_in_device_service = 1;

    // Catch-up: replay the cycles since the last service in steps that end
    // exactly on each device event. Charges made by devices meanwhile go on
    // top of the count; the devices meet them at the next service.
    if (s_clock.devices_synced_cycle < now) {
        uint64_t cursor = s_clock.devices_synced_cycle;
        psx_cycle_count -= now - cursor;
        scheduled_events();
        while (cursor < now) {
            uint64_t left = now - cursor;
            uint32_t remaining = left > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)left;
            uint32_t e = nearest_event(nullptr);
            if (e == 0) e = 1;
            if (e == 1 || remaining < e) {
                uint32_t k = e < remaining ? e : remaining;
                device_step(k, true);
                cursor += k;
            } else {
                device_step(e - 1, false);
                device_step(1, true);
                cursor += e;
            }
        }
        s_clock.devices_synced_cycle = now;
    }
    if (s_clock.sample_period) [[unlikely]]
        cycle_sample(now);

    psx_devices_recompute_deadline();
    psx_in_device_service = 0;
}

void psx_devices_mmio_sync(void) {
    psx_cyc_batch_flush();
    if (g_psx_guest_time_frozen) {
        frozen_deadline_crossing();
    } else if (s_clock.devices_synced_cycle == psx_cycle_count) {
        psx_devices_recompute_deadline();
    } else {
        psx_devices_service_to_now_cause(PSX_CLOCK_SERVICE_MMIO);
    }
}

void psx_devices_mmio_sync_steady(void) {
    psx_cyc_batch_flush();
    if (!g_psx_guest_time_frozen && psx_cycle_count < psx_next_service_cycle) return;
    psx_devices_mmio_sync();
}

int32_t psx_cycle_replay_begin(uint64_t start_cycle) {
    if (!g_ls_replay_active || s_clock.replay_active) return 0;
    s_clock.replay_live = psx_cycle_count;
    psx_cycle_count = start_cycle;
    s_clock.replay_active = 1;
    return 1;
}

uint64_t psx_cycle_replay_end(void) {
    uint64_t reached = psx_cycle_count;
    if (s_clock.replay_active) {
        psx_cycle_count = s_clock.replay_live;
        s_clock.replay_active = 0;
    }
    return reached;
}

void psx_event_step_conservative_env_init(void) {
    static bool s_read;
    static int32_t s_value;
    if (!s_read) {
        const char* v = psx_host_option("PSX_EVENT_STEP_CONSERVATIVE");
        s_value = (v && v[0] == '1') ? 1 : 0;
        s_read = true;
    }
    psx_clock_set_conservative(s_value);
}

namespace {

void save_clock(PsxClockSaveRecord* rec) {
    rec->count = psx_cycle_count;
    rec->deadline = psx_next_service_cycle;
    rec->batch = g_psx_cyc_batch;
    rec->batch_limit = g_psx_cyc_batch_limit;
    rec->local_acc = g_psx_cyc_local_acc;
    rec->local_acc_value = g_psx_cyc_local_acc ? *g_psx_cyc_local_acc : 0;
    rec->in_device_service = (uint32_t)psx_in_device_service;
    rec->defer = g_psx_cyc_bb_defer;
    psx_guest_cycle_scale_save_values(&rec->gcs_frac, &rec->gcs_mod_open, &rec->gcs_ram_open);
}

void enter_frozen(PsxClockSaveRecord* rec, uint64_t limit) {
    save_clock(rec);
    s_clock.freeze_start = psx_cycle_count;
    psx_next_service_cycle = psx_cycle_count + PSX_CLOCK_DEADLINE_CAP;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    psx_clock_set_local_acc(nullptr);
    psx_in_device_service = 0;
    s_clock.freeze_limit = limit;
    psx_clock_set_frozen(1);
}

void restore_batch_state(const PsxClockSaveRecord* rec) {
    g_psx_cyc_batch = rec->batch;
    g_psx_cyc_batch_limit = rec->batch_limit;
    psx_clock_set_local_acc(rec->local_acc);
    if (rec->local_acc) *rec->local_acc = rec->local_acc_value;
    psx_in_device_service = (int32_t)rec->in_device_service;
    g_psx_cyc_bb_defer = rec->defer;
}

}  // namespace

int32_t psx_cycle_freeze_begin(PsxClockSaveRecord* rec, uint64_t limit, void (*overrun)(void)) {
    if (!rec || g_psx_guest_time_frozen) return 0;
    enter_frozen(rec, limit);
    s_clock.freeze_overrun = overrun;
    g_psx_render_pass_active = 1;
    return 1;
}

void psx_cycle_freeze_end(const PsxClockSaveRecord* rec) {
    g_psx_render_pass_active = 0;
    psx_clock_set_frozen(0);
    s_clock.freeze_overrun = nullptr;
    s_clock.freeze_limit = 0;
    if (!rec) return;
    psx_cycle_count = rec->count;
    psx_next_service_cycle = rec->deadline;
    restore_batch_state(rec);
    psx_guest_cycle_scale_restore_values(rec->gcs_frac, rec->gcs_mod_open, rec->gcs_ram_open);
}

int32_t psx_cycle_uncharged_begin(PsxClockSaveRecord* rec, uint64_t limit) {
    // A thawed span is no longer frozen but still runs: a second span begun
    // inside it would clear its thaw, and the outer end would then hand back
    // cycles the devices have already lived through.
    if (!rec || g_psx_guest_time_frozen || s_clock.uncharged_active) return 0;
    enter_frozen(rec, limit);
    s_clock.freeze_overrun = nullptr;
    s_clock.uncharged_active = 1;
    s_clock.uncharged_thawed = 0;
    return 1;
}

uint64_t psx_cycle_uncharged_counted(void) {
    if (!s_clock.uncharged_active) return 0;
    return psx_cycle_count + g_psx_cyc_batch - s_clock.freeze_start;
}

int32_t psx_cycle_uncharged_end(const PsxClockSaveRecord* rec) {
    const int32_t thawed = s_clock.uncharged_thawed;
    psx_clock_set_frozen(0);
    s_clock.uncharged_active = 0;
    s_clock.uncharged_thawed = 0;
    s_clock.freeze_limit = 0;
    if (!rec) return 0;
    if (!thawed) {
        psx_cycle_count = rec->count;
        psx_next_service_cycle = rec->deadline;
    } else {
        // After the thaw the span ran as real time: what it left in the batch
        // is guest time too and must not be overwritten by the saved batch.
        psx_cyc_batch_flush();
    }
    restore_batch_state(rec);
    return thawed ? 0 : 1;
}

namespace {

// Cycles not yet counted (the local accumulator, the batch and the deferred
// block charge) are dropped, not charged.
void drop_pending_batch() {
    if (g_psx_cyc_local_acc) *g_psx_cyc_local_acc = 0;
    psx_clock_set_local_acc(nullptr);
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_psx_cyc_bb_defer = 0;
}

}  // namespace

void psx_cycles_resync_after_restore(CPUState* ctx) {
    psx_hr_gpu_hold_depth = 0;
    drop_pending_batch();

    s_clock.devices_synced_cycle = psx_cycle_count;
    psx_next_service_cycle = 0;
    psx_in_device_service = 0;
    s_clock.next_sample = 0;  // the count jumped: no sample weighs the gap

    if (s_clock.idle_skip.reset) s_clock.idle_skip.reset(psx_cycle_count);

    if (ctx && !g_boot_state_cpu_timing_restored) {
        ctx->muldiv_ready_cycle = psx_cycle_count;
        ctx->gte_ready_cycle = psx_cycle_count;
        std::memset(ctx->load_countdown, 0, sizeof ctx->load_countdown);
        ctx->load_current = 0;
        ctx->load_last = 32;
        ctx->load_pending = 32;
        ctx->load_pending_count = 0;
    }
    g_boot_state_cpu_timing_restored = 0;
    if (s_clock.interp.restore) s_clock.interp.restore();
}

void psx_cycles_reset_for_boot(void) {
    psx_hr_gpu_hold_depth = 0;
    drop_pending_batch();
    psx_cycle_count = 0;
    s_clock.devices_synced_cycle = 0;
    psx_next_service_cycle = 0;
    psx_in_device_service = 0;
    s_clock.deadline_source = PSX_CLOCK_SRC_NONE;
    s_clock.next_sample = 0;
    // A new boot runs no freeze or span: one the last session left open
    // (torn down from inside it) would stop every service or refuse spans.
    psx_clock_set_frozen(0);
    g_psx_render_pass_active = 0;
    s_clock.freeze_limit = 0;
    s_clock.freeze_overrun = nullptr;
    s_clock.uncharged_active = 0;
    s_clock.uncharged_thawed = 0;
}

void psx_clock_reset_after_escape(void) {
    psx_in_device_service = 0;
    drop_pending_batch();
}

bool psx_clock_attach_idle_skip(const PsxClockIdleSkipOps* ops) {
    return psx_ops_attach(s_clock.idle_skip, ops, "clock: idle skip");
}

bool psx_clock_attach_interp(const PsxClockInterpOps* ops) {
    return psx_ops_attach(s_clock.interp, ops, "clock: interpreter");
}

bool psx_clock_attach_sampler(const PsxClockSamplerOps* ops, uint32_t period) {
    if (!psx_ops_attach(s_clock.sampler, period ? ops : nullptr, "clock: sampler")) return false;
    s_clock.sample_period = s_clock.sampler.sample ? period : 0;
    s_clock.next_sample = 0;
    return true;
}

uint64_t psx_clock_synced_cycle(void) { return s_clock.devices_synced_cycle; }
uint64_t psx_clock_next_event_cycle(void) {
    const uint32_t d = nearest_event(nullptr);
    return d == PSX_CLOCK_NO_EVENT ? UINT64_MAX : s_clock.devices_synced_cycle + d;
}
int32_t psx_clock_deadline_source(void) { return s_clock.deadline_source; }
int32_t psx_clock_uncharged_active(void) { return s_clock.uncharged_active; }
int32_t psx_clock_uncharged_thawed(void) { return s_clock.uncharged_thawed; }
int32_t psx_clock_replay_active(void) { return s_clock.replay_active; }
