// The write traces the store hook fills: the all-stores ring, the main
// trace of armed ranges, the boot trace and the transition trace, with the
// per-page interest table that keeps range searches off unwatched pages,
// and the byte watchpoints.
#pragma once

#include <cstdint>

namespace debug_server_detail {

enum : uint32_t {
    kAllRing = 4194304,  // all-stores ring
    kMainRing = 262144,  // main trace
    kBootCap = 262144,  // boot trace (not a ring)
    kTransRing = 1048576,  // transition trace
    kCallFocusRing = 1048576,
    kMainRanges = 64,
    kEnvRanges = 8,
    kWatchSlots = 8,
    kInterestBytes = 2049,  // 2,048 RAM pages of 4 KiB, then the scratchpad
};
enum : uint8_t { kInterestTrans = 1, kInterestBoot = 2, kInterestMain = 4 };

struct WtraceAllEntry {
    uint64_t seq;
    uint32_t addr, value, pc, ra, frame;
    uint8_t width;
};
struct WtraceEntry {
    uint64_t seq;
    uint32_t addr, old, value, ra, func, pc, cpu_pc, sp;
    uint32_t v0, v1, a0, a1, a2, a3, t0, t1;
    uint32_t s[6];
    uint32_t frame;
    uint8_t width;
    uint8_t dma_ch;  // 0xFF: not a DMA store
};
struct WtraceTransEntry {
    uint64_t seq;
    uint32_t addr, old, value, pc, func, ra, sp, s0, s1, s2, s3, stk20, stk40, frame;
    uint8_t width;
};
struct CallFocusEntry {
    uint64_t seq;
    uint32_t f[50];  // func, ra, pc, frame, sp, ... in the dump's order
};
struct WtraceRange {
    uint32_t lo, hi;  // physical, half-open
};
struct Watchpoint {
    uint32_t addr;
    uint8_t old;
    int active;
};

struct WriteTrace {
    int started;
    int armed;  // some ring has a range: the rings and the interest table are in use
    WtraceAllEntry* all;
    uint64_t all_seq;
    WtraceEntry* main;
    uint64_t main_seq;
    WtraceEntry* boot;
    uint64_t boot_total;
    uint32_t boot_count;
    WtraceTransEntry* trans;
    uint64_t trans_seq;
    CallFocusEntry* call_focus;
    uint64_t call_focus_seq;
    WtraceRange ranges[kMainRanges];
    int range_count;
    WtraceRange boot_ranges[kEnvRanges + 1];
    int boot_range_count;
    WtraceRange trans_ranges[kEnvRanges + 1];
    int trans_range_count;
    int env_ranges;
    char env_error[96];
    uint8_t interest[kInterestBytes];
    uint8_t interest_enabled;
    int interest_dirty;
    uint32_t freeze_frame;  // 0 off
    Watchpoint watch[kWatchSlots];
    uint32_t rwatch_lo, rwatch_hi;  // RAM offsets, half-open
};
extern WriteTrace g_wtrace;

// Allocates the rings once and reads PSX_WTRACE_BOOT_RANGES and
// PSX_READ_WATCH; attaches the store hook (and the read watch) to the bus.
void write_trace_start();
// A range table changed: recompute whether anything is armed; the
// interest table is rebuilt at the next store.
void write_trace_ranges_changed();
// A switch the store hook looks at changed (ranges, FMV quiet mode, the
// single-frame record): while the hook would only log stores for the
// fingerprint, the bus logs them itself and skips the call.
void write_hook_mode_changed();
// Parses a PSX_WTRACE_BOOT_RANGES value; false with the error text.
bool parse_boot_ranges(const char* text, WtraceRange* out, int* count, char* error, unsigned error_size);
// Once a frame: compares the watched bytes with memory and reports changes.
void watchpoints_check();
// A byte or word of guest memory without side effects (0 outside RAM,
// scratchpad and ROM).
uint8_t trace_peek_byte(uint32_t addr);
uint32_t trace_read_word(uint32_t addr);

}  // namespace debug_server_detail
