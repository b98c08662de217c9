// Poll skip: a short guest loop that waits on a device status register
// (I_STAT, I_MASK, the DMA controls, the drive's and the serial port's
// status, GPUSTAT) or on a root counter (its value, mode or target) and
// otherwise only counts in registers is
// recognised at its backward branch. Once two iterations in a row ran alike
// (same cycles, same read, the registers as the loop's own words predict),
// the iterations whose register read falls before the clock's device
// deadline are not stepped: a small evaluator of the loop's words works out
// their registers, the clock moves on by their cycles, and the loop goes on
// where and when it would have. No device changes before that deadline, so
// each read skipped would have answered what the last one did; a counter's
// value is worked out from its rate at each skipped read, and the skip ends
// before it reaches its target or wraps (and, for GPUSTAT, before bit 31
// rises in an interlaced frame). An iteration that would leave the loop is
// always stepped.
//
// On by default; the title configuration's [runtime] poll_skip = false turns
// it off, and PSX_POLL_SKIP ("0" off, "1" on) wins over the title.
// PSX_FAST_PATHS=0 turns it off with the clock's early-access path.
//
// Emulation thread only.
#pragma once

#include <cstdint>

// The last I/O register read, as the bus answered it (lane-extracted).
struct PsxPollSkipRead {
    uint64_t cycle;  // the count the read synced the devices at
    uint64_t services;  // device services made by then (psx_device_service_calls)
    uint32_t phys;
    uint32_t width;
    uint32_t value;
};
extern PsxPollSkipRead g_psx_poll_skip_read;

// -1 until resolved, then 0 off, 1 on (read at every short backward branch).
extern int32_t g_psx_poll_skip_on;

// Settings: `title_setting` -1 none, 0 off, 1 on; the environment wins. Prints
// the start-up line on stdout.
void psx_poll_skip_configure(int title_setting);
// The setting (resolved from the environment when unset).
int32_t psx_poll_skip_enabled(void);
// Override for tests and the differential runs: 0 off, 1 on, -1 back to the
// configured value. Returns the previous state.
int32_t psx_poll_skip_set(int32_t on);

struct PsxPollSkipStats {
    uint64_t skips;  // skips made
    uint64_t iterations;  // loop iterations skipped
    uint64_t cycles;  // guest cycles they stood for
    uint64_t insns;  // guest instructions they stood for (counted as run, not run)
};
void psx_poll_skip_stats(PsxPollSkipStats* out);

// For code that runs a loop other than through the block path (compiled
// overlay code), which may leave the loop's rounds to the interpreter where
// the skip would pass over them. The loop from `head` back to the transfer
// at `branch`: its words, read from memory now, are of the form the skip
// evaluates (loop_fits); the skip is on and has not found this loop not to
// qualify (may_take: it may yet skip its rounds).
int psx_poll_skip_loop_fits(uint32_t head, uint32_t branch);
int psx_poll_skip_may_take(uint32_t head, uint32_t branch);

// Forgets the loop under watch and the loops known not to qualify (a new
// boot, a restore, code loaded).
void psx_poll_skip_reset(void);

// Whether the fast paths are on (PSX_FAST_PATHS, on unless "0").
bool psx_fast_paths_enabled(void);
