// Traces the execution core writes for the debug server and crash reports:
// the function-entry trace, the segment-miss ring, the unknown-dispatch ring,
// the dispatch trace and the thread/restore event hooks.
#pragma once

#include <cstdint>

struct CPUState;

// Function-entry trace: one record per dispatched address (128-entry ring).
struct PsxFntraceRecord {
    uint32_t address, ra, sp;
    uint64_t cycle;
};
void fntrace_record(CPUState* ctx, uint32_t address);
int fntrace_is_game_started();
void fntrace_mark_game_started(int started);
extern PsxFntraceRecord g_fntrace_ring[128];
extern uint64_t g_fntrace_count;
extern void (*g_fntrace_game_load_hook)();
// The title's own code ran for the first time: sets the latch and calls the
// load and entry hooks (once; a latch restored from a state calls neither).
void fntrace_note_game_entry();
extern void (*g_fntrace_game_entry_hook)();

// Segment misses (an address reached in another segment than its code's).
struct PsxSegmentMissRecord {
    uint32_t seq, address, expected, ra, sp, frame, kind;
};
void psx_segment_miss_record_kind(uint32_t address, uint32_t expected, uint32_t ra, uint32_t sp, uint32_t frame,
                                  uint32_t kind);
extern PsxSegmentMissRecord g_segment_miss_ring[4096];
extern uint64_t g_segment_miss_seq;

// Targets no one could run.
struct PsxUnknownDispatchRecord {
    uint32_t seq, target, phys, ra, a0, a1, frame;
};
void psx_unknown_dispatch_record(uint32_t target, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1);
extern PsxUnknownDispatchRecord g_unknown_dispatch_ring[65536];
extern uint64_t g_unknown_dispatch_seq;
uint32_t psx_unknown_dispatch_distinct();

// Dispatch trace (kept empty here) and the parity trace. The debug server
// observes dispatches and thread events through psx_services.h.
uint64_t crash_trace_dispatch_seq_get();
uint32_t crash_trace_dispatch_ring_get(uint64_t index);
int parity_trace_is_armed();
void parity_trace_record(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t value,
                         uint32_t (*read_word)(void*, uint32_t), void* cb_ctx);
