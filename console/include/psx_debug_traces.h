// Traces the execution core writes for the debug server and crash reports:
// the function-entry trace, the segment-miss ring, the unknown-dispatch ring,
// the dispatch trace and the thread/restore event hooks.
#pragma once

#include <cstdint>

struct CPUState;

// Dispatch tail (always on): the newest 128 dispatches by guest address,
// record s at s & 127. Emulation thread only.
struct PsxDispTailRecord {
    uint64_t cycle;
    uint32_t target, ra, sp;
    uint32_t frame, a0, a1;  // the guest frame and the first two arguments
};
enum : uint32_t { PSX_DISP_TAIL = 128, PSX_SPDOM_RING = 512, PSX_FNTRACE_RING = 4194304 };
extern PsxDispTailRecord g_disp_tail[PSX_DISP_TAIL];
extern uint64_t g_disp_tail_seq;

// Stack-domain ring (always on): a dispatch whose stack pointer left the
// previous one's 64 KiB window (the first dispatch records nothing).
struct PsxSpdomRecord {
    uint64_t seq, cycle;
    uint32_t prev_sp, new_sp, target, ra, tcb, frame;
};
extern PsxSpdomRecord g_spdom_ring[PSX_SPDOM_RING];
extern uint64_t g_spdom_seq;

// Function trace: while armed (a target list of up to 32 full addresses, or
// record-all by 0xFFFFFFFF or PSX_FNTRACE_ALL) every matching dispatch is
// logged with its arguments, record s at s & (PSX_FNTRACE_RING - 1). The
// ring is allocated at the first arming; null until then.
struct PsxFntraceRecord {
    uint32_t frame, target, ra, a0, a1, a2, a3, s3, sp;
};
extern PsxFntraceRecord* g_fntrace_ring;
extern uint64_t g_fntrace_seq;

// Called by the dispatcher (and the interpreter's back end) before every
// dispatched target runs: both rings, the latch test, the function trace.
void fntrace_record(CPUState* ctx, uint32_t address);
// 0 clears the targets and record-all; 0xFFFFFFFF sets record-all; other
// values are added once (at most 32). False when the ring cannot be had.
bool fntrace_arm(uint32_t address);
void fntrace_arm_clear();
uint32_t fntrace_arm_count();
uint32_t fntrace_arm_get(uint32_t index);  // 0 past the count
int fntrace_record_all();
// Forgets the logged records (the sequence restarts at 0).
void fntrace_clear();
// Arms from a list in the named variable: numbers in C notation or "ALL",
// separated by blanks, commas or semicolons; unparsable tokens are skipped.
void fntrace_arm_from_env(const char* name);
// Non-zero while calls must reach the dispatcher to be logged: the
// interpreter then ends a block at each call (as it does for overrides).
extern int g_fntrace_calls_armed;
// The debug server's execution watches attach their dispatch check while one
// is armed and detach it when none is; the parity trace attaches its record
// of a dispatch while armed (psx_attach.h: every slot filled or the table is
// refused; null detaches). Each is called at every dispatch while attached.
struct PsxExecWatchOps {
    int (*dispatch)(uint32_t addr, CPUState* cpu);  // 1 on the dirty break's hit
};
bool fntrace_attach_exec_watch(const PsxExecWatchOps* ops);
struct PsxParityDispatchOps {
    void (*dispatch)(CPUState* ctx, uint32_t address);
    // A guest thread switch: ChangeThread at `pc` to `target_tcb`.
    void (*yield)(CPUState* ctx, uint32_t pc, uint32_t target_tcb);
};
bool fntrace_attach_parity(const PsxParityDispatchOps* ops);
// Text translation looks at every dispatch while it has tables or captures;
// while attached, calls reach the dispatcher from the interpreter too.
struct PsxXlateDispatchOps {
    void (*dispatch)(CPUState* ctx, uint32_t address);
};
bool fntrace_attach_xlate(const PsxXlateDispatchOps* ops);
// Hands a guest thread switch to the attached parity trace (none: nothing).
void fntrace_parity_yield(CPUState* ctx, uint32_t pc, uint32_t target_tcb);
// Forgets the rings, targets and the cached PSX_FNTRACE_ALL (tests).
void fntrace_reset_for_tests();

// The game-started latch: off until the title's own code first runs.
// Start-up names the title's entry (clears the latch); every dispatch
// (fntrace_record) and the interpreter's block entries in RAM then test the
// address: the entry itself, or usable translated title text, turns it on.
// Turning on calls, in order: the attached entry operation, the
// interpreter's image baseline clear, the attached load operation and the
// drive's game speed.
int fntrace_is_game_started();
void fntrace_set_game_range(uint32_t entry);
void fntrace_maybe_mark_game_started(CPUState* cpu, uint32_t address);
// Re-arms the transfer latch after the game-start or mod entry watch changed.
void fntrace_refresh_latch();
// Non-zero while a title entry is known and the latch is still off: the
// interpreter then tests the targets of the transfers it follows in-block.
extern int g_fntrace_latch_armed;
inline void fntrace_note_transfer(CPUState* cpu, uint32_t target) {
    if (__builtin_expect(g_fntrace_latch_armed != 0, 0)) fntrace_maybe_mark_game_started(cpu, target);
}
// Turns the latch on without the address test (same effects).
void fntrace_mark_game_started(CPUState* cpu);
// From a boot state: the interpreter's game tables come in (its PC table
// closes the preload record), but no entry is told.
void fntrace_restore_game_started(int flag);

// What the latch tells the layers above when it turns on at the title's
// entry; the BIOS phase report attaches it when installed (psx_attach.h:
// every slot filled or the table is refused; null detaches). Nothing
// attached: nobody is told.
struct PsxGameStartOps {
    void (*entry)();  // the title's entry ran (the phase report's line)
};
bool fntrace_attach(const PsxGameStartOps* ops);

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

// The debug server observes dispatches and thread events through
// psx_services.h.

// BIOS calls that reach the BIOS code through the A0/B0/C0 vectors (calls
// answered by BIOS call emulation are in its own ring): a 65,536-record ring
// and a count per (table, function number), 2,048 pairs at most.
struct PsxBiosCallRecord {
    uint64_t seq;
    uint32_t table, index, func, a0, a1, a2, a3, ra, current_func, frame;
    uint8_t in_exc;
};
struct PsxBiosCallCount {
    uint32_t table, index;
    uint64_t count;  // 0: free slot
};
enum : uint32_t { PSX_BIOSCALL_RING = 65536, PSX_BIOSCALL_PAIRS = 2048 };
// Records one call; the pair's count slot (null when the table is full).
const PsxBiosCallCount* psx_bioscall_record(uint32_t table, uint32_t index, uint32_t func, uint32_t a0, uint32_t a1,
                                            uint32_t a2, uint32_t a3, uint32_t ra);
uint64_t psx_bioscall_seq();
const PsxBiosCallRecord* psx_bioscall_ring();  // slot = seq & 0xFFFF
const PsxBiosCallCount* psx_bioscall_counts();  // PSX_BIOSCALL_PAIRS slots
uint32_t psx_bioscall_unique();
void psx_bioscall_reset_for_tests();

// Re-reads what needs every call to reach the dispatcher (after the parity
// trace is armed or disarmed).
void fntrace_refresh_armed();
