// Idle skip: guest loops that wait for an interrupt by spinning are
// recognised at the interrupt checks they pass, and once their iterations are
// provably identical (same length, no I/O, no change of machine state but one
// counter moving down by one) the guest clock jumps over them to the next
// event the guest can observe, the counter moved down by the iterations
// skipped. The loop leaves exactly where, and when, it would have.
//
// The detector runs from the interrupt check (psx_check_interrupts) with
// nothing pending. It stands still during lockstep replays and recordings,
// precise slices and exception delivery.
//
// Emulation thread only.
#pragma once

#include <cstdint>

#include "psx_bus_hooks.h"
#include "psx_clock.h"
#include "psx_cpu.h"
#include "psx_dispatch.h"
#include "psx_memory.h"
#include "psx_precise.h"

// Settings. -1 = not set: resolved from PSX_IDLE_SKIP / PSX_IDLE_SKIP_EXT
// (on when the value starts with "1") on first use.
extern int32_t g_idle_skip_enabled;
extern int32_t g_idle_skip_ext;  // store-counter loops (the counter lives in RAM)
// While non-zero the detector takes no notes (compiled overlay wrappers).
extern int32_t g_idle_note_suppress;

// Statistics.
extern uint64_t g_idle_skip_count;  // skips
extern uint64_t g_idle_skip_cycles;  // cycles skipped
extern uint32_t g_idle_skip_last_pc;
extern uint32_t g_idle_skip_last_quantum;

// One observation at an interrupt check with nothing pending; may advance
// the clock.
void psx_idle_note_check(CPUState* ctx, uint32_t pc);

// The watch the detector keeps: the loop's check PC (0 none), the counts at
// its last restart or iteration, the store tracker's flag, and whether a
// note elsewhere would only restart it (the detector's other state is at
// its starting values).
struct PsxIdleWatch {
    uint32_t pc;
    int32_t fresh;
    uint64_t last_cycle, last_stores, last_mmio;
    int* flag;
};
extern PsxIdleWatch g_psx_idle_watch;

// psx_idle_note_check(ctx, pc) at count `now` when all it would do is
// restart the watch at pc (the plain detector, nothing holding it still):
// done here, true. False: the call must make the note.
__attribute__((always_inline)) inline bool psx_idle_note_quick(uint32_t pc, uint64_t now) {
    PsxIdleWatch& w = g_psx_idle_watch;
    if (!w.fresh || g_idle_skip_enabled != 1 || g_idle_skip_ext != 0 || pc == 0 ||
        (g_ls_replay_active | g_idle_note_suppress | g_psx_call_bail | g_precise_mode | g_ls_mode) != 0)
        return false;
    // The same PC with nothing stored and no I/O would take a snapshot.
    if (pc == w.pc && g_guest_store_count == w.last_stores && g_mmio_access_count == w.last_mmio) return false;
    *w.flag = 0;
    w.pc = pc;
    w.last_cycle = now;
    w.last_stores = g_guest_store_count;
    w.last_mmio = g_mmio_access_count;
    return true;
}
// The setting (resolved from the environment when unset).
int32_t psx_idle_skip_is_enabled(void);

// Start-up wiring. The tracker is the bus's last-store record
// (g_psx_track_last_store, g_guest_last_store_addr, g_guest_last_store_val),
// null arguments selecting private dummies (store-counter loops then stay
// off). At most 16 audited sites are kept; a null list or negative count
// clears them.
void psx_idle_skip_set_store_tracker(int* flag, uint32_t* addr, uint32_t* value);
void psx_idle_skip_set_store_counter_sites(const uint32_t* pcs, int32_t count);
// Detect only at audited sites (nothing in this program turns it on).
void psx_idle_skip_set_audited_only(int32_t on);

// Settings from the title configuration's [runtime] block, the environment
// winning, then the start-up lines on stdout. Installs the bus's store
// tracker and attaches the detector to the clock's restore.
void psx_idle_skip_configure(int idle_skip, int store_counters, const uint32_t* sites, int32_t site_count);

// Cycles to the next event the guest can observe (at least 1).
uint32_t psx_idle_cycles_to_next_observable_event(void);

// Full detector reset at count `now` (the clock's restore resync calls it).
void psx_idle_skip_reset(uint64_t now);
