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

#include "psx_cpu.h"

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
