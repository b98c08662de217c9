// The guest clock: one 64-bit count of guest CPU cycles (33,868,800 per
// second) since boot, and the lazy service of the devices at their deadlines.
//
// Devices are not stepped with the CPU. They are brought up to the clock when
// the count reaches the next device deadline (the nearest device event, at
// most 16,384 cycles away), when the CPU touches an I/O register (MMIO sync)
// and when DMA asks. A service replays the cycles since the last one in steps
// that end exactly on each device event, so every event fires with the count
// standing on its own cycle.
//
// Charges come in three flavours:
//   psx_cyc_charge  interpreter / timed loads: gathered in an uncommitted
//                   batch (at most 64 cycles or up to the deadline; with no
//                   limit while translated functions are active);
//   psx_cpu_charge  translated blocks: scaled like psx_cyc_charge, but folds
//                   the batch and commits at once;
//   psx_advance_cycles  unscaled, folds the batch and commits at once.
// Readers outside the charge path use psx_get_cycle_count().
//
// Everything here runs on the emulation thread only.
#pragma once

#include <cstdint>

#include "psx_clock_scale.h"
#include "psx_cpu.h"

// ---------------------------------------------------------------------------
// Devices. Each device module attaches its table once at its own init; a
// slot nobody attached means "no event" and nothing to advance. The slot
// index is the deadline source number.
// ---------------------------------------------------------------------------
enum PsxClockSource : int {
    PSX_CLOCK_SRC_VBLANK = 0,  // interrupt controller: cycles to vblank, scheduled events
    PSX_CLOCK_SRC_TIMERS = 1,  // root counters
    PSX_CLOCK_SRC_CDROM = 2,
    PSX_CLOCK_SRC_DMA = 3,  // DMA internal events
    PSX_CLOCK_SRC_SIO = 4,  // serial port (pads, memory cards)
    PSX_CLOCK_SRC_SPU_SAMPLE = 5,  // SPU sample events
    PSX_CLOCK_DEVICE_SLOTS = 6,
    PSX_CLOCK_SRC_CAP = 6,  // the 16,384-cycle cap set the deadline
    PSX_CLOCK_SRC_NONE = 8,  // no deadline computed yet
    PSX_CLOCK_SRC_EARLY = 9,  // counter index: a service before the deadline
};

enum : uint32_t {
    PSX_CLOCK_NO_EVENT = 0xFFFFFFFFu,
    PSX_CLOCK_DEADLINE_CAP = 16384u,
    PSX_CLOCK_BATCH_MAX = 64u,
    PSX_CLOCK_LOCAL_ACC_MAX = 0x0FFFFFFFu,
};

// Service causes (argument of psx_devices_service_to_now_cause).
enum : uint32_t { PSX_CLOCK_SERVICE_DEADLINE = 0, PSX_CLOCK_SERVICE_DMA = 1, PSX_CLOCK_SERVICE_MMIO = 2 };

// Hooks of one device, all filled (a device with nothing to advance or
// service fills psx_clock_no_advance / psx_clock_no_service).
//  cycles_to_event(mask): cycles from the current count to the device's next
//      event, 0 when already due, PSX_CLOCK_NO_EVENT when none. The clock
//      always passes 0xFFFFFFFF; mask-taking devices answer for enabled lines.
//  advance(k): bring the device forward by k cycles. The clock has already
//      moved psx_cycle_count to the end of the step.
//  service(): post-step pass. Used by the SPU slot (psx_spu_sample_event_service)
//      and the VBLANK slot (interrupts_service_scheduled_events).
// Device step of k cycles: advance SIO, CDROM, DMA, TIMERS, VBLANK, SPU_SAMPLE
// (in this order), then service SPU_SAMPLE, SIO, CDROM, DMA, TIMERS, VBLANK
// (the interrupt controller's scheduled events always last).
struct PsxClockDevice {
    uint32_t (*cycles_to_event)(uint32_t irq_mask);
    void (*advance)(uint32_t cycles);
    void (*service)(void);
};

// The shared "nothing to do" hooks. The clock notes them at attach and skips
// them in its device step, so they cost nothing per step.
void psx_clock_no_advance(uint32_t cycles);
void psx_clock_no_service(void);

// Copies *device into the slot (null clears it); the clock keeps no pointer.
// A table with an empty hook, or a slot out of range, is refused (false) and
// the slot keeps what it had.
bool psx_clock_attach_device(int slot, const PsxClockDevice* device);
// Empties every slot.
void psx_clock_clear_devices(void);

// ---------------------------------------------------------------------------
// Clock state (process-wide, zero at start).
// ---------------------------------------------------------------------------
extern uint64_t psx_cycle_count;  // committed guest cycles
extern uint32_t g_psx_cyc_batch;  // charged, not yet committed
extern uint32_t g_psx_cyc_batch_limit;  // threshold fixed when the batch opened (1..64)
extern int32_t g_psx_cyc_bb_defer;  // active translated functions
extern uint32_t* g_psx_cyc_local_acc;  // optional local accumulator (null: none)
extern uint64_t psx_next_service_cycle;  // device deadline; 0 = service at next commit
extern int32_t psx_in_device_service;  // a service runs: commits only add
extern int32_t g_event_step_conservative;  // conservative event stepping
extern int32_t g_ls_replay_active;  // shadow replay runs: charges take the slow path
extern int32_t g_psx_guest_time_frozen;  // render pass or uncharged span
extern int32_t g_psx_render_pass_active;  // render pass (the bus diverts stores)

// Why the interrupt check's quick answer must leave the check to the call:
// one bit a value, kept by each value's writers (every writer of a value
// sets its bit from it, through psx_clock_hold), so the answer tests one
// word instead of nine.
enum : uint32_t {
    PSX_CLOCK_HOLD_FROZEN = 1u << 0,  // g_psx_guest_time_frozen
    PSX_CLOCK_HOLD_LOCAL_ACC = 1u << 1,  // g_psx_cyc_local_acc
    PSX_CLOCK_HOLD_CONSERVATIVE = 1u << 2,  // g_event_step_conservative
    PSX_CLOCK_HOLD_REPLAY = 1u << 3,  // g_ls_replay_active
    PSX_CLOCK_HOLD_EXCEPTION = 1u << 4,  // g_psx_irq_poll.in_exception
    PSX_CLOCK_HOLD_QUICK_OFF = 1u << 5,  // g_psx_irq_poll.quick_off
    PSX_CLOCK_HOLD_DEFER_SWITCH = 1u << 6,  // psx_defer_switch_pending
    PSX_CLOCK_HOLD_SUPPRESS = 1u << 7,  // g_ls_suppress_record
    PSX_CLOCK_HOLD_PRESENT = 1u << 8,  // a netplay present owed to the check (gpu_vblank_present_pending)
};
extern uint32_t g_psx_clock_hold;
inline void psx_clock_hold(uint32_t bits, bool on) {
    if (on) g_psx_clock_hold |= bits;
    else g_psx_clock_hold &= ~bits;
}
// The local accumulator and its bit together (null: none).
inline void psx_clock_set_local_acc(uint32_t* acc) {
    g_psx_cyc_local_acc = acc;
    psx_clock_hold(PSX_CLOCK_HOLD_LOCAL_ACC, acc != nullptr);
}
inline void psx_clock_set_frozen(int32_t frozen) {
    g_psx_guest_time_frozen = frozen;
    psx_clock_hold(PSX_CLOCK_HOLD_FROZEN, frozen != 0);
}
inline void psx_clock_set_replay(int32_t active) {
    g_ls_replay_active = active;
    psx_clock_hold(PSX_CLOCK_HOLD_REPLAY, active != 0);
}
inline void psx_clock_set_conservative(int32_t on) {
    g_event_step_conservative = on;
    psx_clock_hold(PSX_CLOCK_HOLD_CONSERVATIVE, on != 0);
}

// Set by the save-state reader when a restore carried the processor's timing
// fields; consumed and cleared by psx_cycles_resync_after_restore.
extern int32_t g_boot_state_cpu_timing_restored;

// Diagnostic counters (read without synchronisation by diagnostics).
extern uint64_t psx_device_service_calls;
extern uint64_t psx_hr_service_requests[4];  // by cause
extern uint64_t psx_hr_service_deadlines[10];  // by deadline source (9: early)
extern uint64_t psx_hr_gpu_hold_implicit_services;
extern int32_t psx_hr_gpu_hold_depth;  // DMA raises it around GPU transfers
extern uint64_t g_plp_svc_calls;

// ---------------------------------------------------------------------------
// Out-of-line operations.
// ---------------------------------------------------------------------------
void psx_advance_cycles(uint32_t cycles);  // unscaled, commits at once
void psx_advance_cycles_slow(uint32_t cycles);  // replay, frozen time, conservative stepping
void psx_devices_service_to_now(void);  // cause 0
void psx_devices_service_to_now_cause(uint32_t cause);
uint64_t psx_devices_recompute_deadline(void);
void psx_devices_mmio_sync(void);  // before every I/O register access
// Before a read of a register that changes only at device events (or by the
// CPU's own accesses): short of the deadline it only commits the batch, the
// devices catching up later; otherwise psx_devices_mmio_sync.
void psx_devices_mmio_sync_steady(void);

int32_t psx_cycle_replay_begin(uint64_t start_cycle);
uint64_t psx_cycle_replay_end(void);
void psx_event_step_conservative_env_init(void);

// Saved clock (caller storage) for freeze and uncharged spans.
struct PsxClockSaveRecord {
    uint64_t count;
    uint64_t deadline;
    uint32_t batch;
    uint32_t batch_limit;
    uint32_t* local_acc;
    uint32_t local_acc_value;
    uint32_t in_device_service;
    int32_t defer;
    uint32_t gcs_frac;
    uint32_t gcs_mod_open;
    uint32_t gcs_ram_open;
};

// Render-pass freeze: 0 when rec is null or time is already frozen. Guest code
// run inside still advances the count but services no device; the end with a
// record discards those cycles. `limit` 0 = unlimited; `overrun` is called once
// when the freeze runs longer than `limit` cycles.
int32_t psx_cycle_freeze_begin(PsxClockSaveRecord* rec, uint64_t limit, void (*overrun)(void));
void psx_cycle_freeze_end(const PsxClockSaveRecord* rec);
// Uncharged span (mod guest calls): like a freeze, but past `limit` cycles it
// thaws and its cycles become real guest time. End returns 1 when it stayed
// uncharged, 0 when it thawed or rec is null.
int32_t psx_cycle_uncharged_begin(PsxClockSaveRecord* rec, uint64_t limit);
uint64_t psx_cycle_uncharged_counted(void);
int32_t psx_cycle_uncharged_end(const PsxClockSaveRecord* rec);

void psx_cycles_resync_after_restore(CPUState* ctx);
void psx_cycles_reset_for_boot(void);

// Neighbours psx_cycles_resync_after_restore calls, each attached by its
// owner with a complete table (psx_attach.h; null detaches, nothing attached
// is skipped).
struct PsxClockIdleSkipOps {
    void (*reset)(uint64_t count);  // the idle-skip detector restarts at the restored count
};
bool psx_clock_attach_idle_skip(const PsxClockIdleSkipOps* ops);
struct PsxClockInterpOps {
    void (*restore)(void);  // the interpreter drops its load delay and resyncs its interrupt poll
};
bool psx_clock_attach_interp(const PsxClockInterpOps* ops);
// A periodic sampler of the guest (the guest cycle profile). The device
// service calls it once the count has passed the next sample, with the count
// and the number of whole periods elapsed: a late service gives one sample of
// a larger weight. Sampling is not a deadline source, so it never moves a
// service and the guest runs the same with it on. Period 0 or a null table
// switches it off.
struct PsxClockSamplerOps {
    void (*sample)(uint64_t cycle, uint32_t weight);
};
bool psx_clock_attach_sampler(const PsxClockSamplerOps* ops, uint32_t period);

// Introspection for diagnostics and tests.
uint64_t psx_clock_synced_cycle(void);  // cycle the devices stand at
// Cycle of the devices' nearest event counted from where they stand, not
// capped (UINT64_MAX: none; the synced cycle itself when one is due).
uint64_t psx_clock_next_event_cycle(void);
int32_t psx_clock_deadline_source(void);
int32_t psx_clock_uncharged_active(void);
int32_t psx_clock_uncharged_thawed(void);
int32_t psx_clock_replay_active(void);

// After the scheduler regains control by a long jump: no service runs, the
// batch, the deferral depth and the local accumulator (its counter, then the
// pointer) are zero. The abandoned functions never ran their leave step.
void psx_clock_reset_after_escape(void);

// Slow halves of the inline paths below (not for direct use).
void psx_clock_charge_slow(uint32_t cycles);
void psx_clock_local_acc_flush(void);

// ---------------------------------------------------------------------------
// Inline paths.
// ---------------------------------------------------------------------------

// Commit m cycles: add to the count; service the devices when the deadline
// is reached (not during a service). Slow path under replay / conservative.
inline void psx_clock_commit(uint32_t m) {
    if (__builtin_expect((g_event_step_conservative | g_ls_replay_active) != 0, 0)) {
        psx_advance_cycles_slow(m);
        return;
    }
    psx_cycle_count += m;
    if (!psx_in_device_service && psx_cycle_count >= psx_next_service_cycle) psx_devices_service_to_now();
}

// Plain commit without the slow-path test (the batch-overflow split).
inline void psx_clock_commit_plain(uint32_t m) {
    psx_cycle_count += m;
    if (!psx_in_device_service && psx_cycle_count >= psx_next_service_cycle) psx_devices_service_to_now();
}

// Folds the batch into n. A 32-bit overflow commits the batch alone first.
inline uint32_t psx_clock_fold_batch(uint32_t n) {
    uint32_t b = g_psx_cyc_batch;
    if (b == 0) return n;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    uint32_t s = b + n;
    if (s < b) {
        psx_clock_commit_plain(b);
        return n;
    }
    return s;
}

// Interpreter charge: scaled, batched, committed at most every 64 cycles or
// at the deadline. Fast path: scale 1.0, no slow flags, no service, no local
// accumulator, and the sum stays in an open batch (or inside a deferral).
inline void psx_cyc_charge(uint32_t n) {
    if (__builtin_expect(g_psx_gcs_recip_q16 == PSX_GCS_Q16_ONE &&
                             (g_event_step_conservative | g_ls_replay_active | psx_in_device_service) == 0 &&
                             g_psx_cyc_local_acc == nullptr,
                         1)) {
        uint32_t b = g_psx_cyc_batch;
        uint32_t s = b + n;
        if (s >= b) {
            if (g_psx_cyc_bb_defer > 0 || (b != 0 && s < g_psx_cyc_batch_limit)) {
                g_psx_cyc_batch = s;
                return;
            }
            if (b == 0 && psx_cycle_count < psx_next_service_cycle) {
                // Open a batch: its limit is fixed now.
                uint64_t room = psx_next_service_cycle - psx_cycle_count;
                uint32_t limit = room < PSX_CLOCK_BATCH_MAX ? (uint32_t)room : PSX_CLOCK_BATCH_MAX;
                if (s < limit) {
                    g_psx_cyc_batch = s;
                    g_psx_cyc_batch_limit = limit;
                    return;
                }
            }
        }
    }
    psx_clock_charge_slow(n);
}

// Translated-code block charge: scaled, then folds the batch and commits.
inline void psx_cpu_charge(uint32_t n) {
    if (__builtin_expect(g_psx_gcs_recip_q16 != PSX_GCS_Q16_ONE, 0)) {
        n = psx_gcs_scale(n);
        if (n == 0) return;
    }
    n = psx_clock_fold_batch(n);
    if (n == 0) return;
    psx_clock_commit(n);
}

// Commits the local accumulator and the batch, unscaled.
inline void psx_cyc_batch_flush(void) {
    if (__builtin_expect(g_psx_cyc_local_acc != nullptr, 0)) psx_clock_local_acc_flush();
    uint32_t b = g_psx_cyc_batch;
    if (b != 0) {
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        psx_clock_commit(b);
    }
}

// Leaving a translated function: lower the deferral depth; at 0, flush.
inline void psx_cyc_bb_defer_end(void) {
    if (g_psx_cyc_bb_defer > 0) --g_psx_cyc_bb_defer;
    if (g_psx_cyc_bb_defer == 0) psx_cyc_batch_flush();
}

// Count as every reader outside the charge path sees it.
inline uint64_t psx_get_cycle_count(void) {
    uint64_t c = psx_cycle_count + g_psx_cyc_batch;
    if (g_psx_cyc_local_acc) c += *g_psx_cyc_local_acc;
    return c;
}

// One interpreted instruction: consumes the load interlock of load_current
// (or charges 1 cycle), clears the counters of the registers the instruction
// uses (mask bit n = register n; bit 0 ignored) and installs the pending load
// (an instruction that uses the loaded register takes its cycle from the
// load's wait and ends it).
inline void psx_cyc_step(CPUState* ctx, uint32_t reg_mask) {
    reg_mask &= ~1u;
    unsigned p = ctx->load_pending;
    if (p > 32) p = 32;
    const bool slot_uses = p != 0 && p < 32 && ((reg_mask >> p) & 1u);
    unsigned i = ctx->load_current;
    if (i > 32) i = 32;
    if (ctx->load_countdown[i] != 0) --ctx->load_countdown[i];
    else if (!slot_uses || (uint8_t)ctx->load_pending_count == 0) psx_cyc_charge(1);
    while (reg_mask) {
        ctx->load_countdown[__builtin_ctz(reg_mask)] = 0;
        reg_mask &= reg_mask - 1;
    }
    ctx->load_countdown[p] = slot_uses ? 0 : (uint8_t)ctx->load_pending_count;
    ctx->load_current = (uint8_t)(ctx->load_current | (p & 31u));
    ctx->load_last = (uint8_t)p;
    ctx->load_pending = 32;
}
