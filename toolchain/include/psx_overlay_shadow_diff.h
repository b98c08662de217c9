// The shadow diff: a selected native call is first run by the interpreter on
// the live state (its loads and stores recorded), then natively on a copy of
// the state before the call with those loads replayed and its cycles, cache
// and GTE side effects sandboxed. The two end states are compared; the
// interpreter's stays. Emulation thread only.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "psx_cpu.h"

using OverlayRanges = std::vector<std::pair<uint32_t, uint32_t>>;  // RAM offsets, lengths

// What the diff keeps per registered entry.
struct OverlayShadowCand {
    uint32_t addr = 0;  // with segment bits
    void (*fn)(CPUState*) = nullptr;
    uint32_t diff_passes = 0;  // clean comparisons, up to 32
    uint32_t device_touch = 0;  // diverged or escaped: interpreted from now on
    uint32_t records = 0;  // divergence records it holds
    bool blacklisted = false;
    // Compiled while this run went on: shadowed, diff mode or not, until it
    // has passed every comparison, so its native code takes over only once it
    // has given the interpreter's results; until then the interpreter's stand.
    bool prove = false;
};

// 1 on, 0 off; the new value.
int overlay_shadow_set_mode(int on);
int overlay_shadow_mode();
// 0: every entry is selected.
void overlay_shadow_set_addr(uint32_t addr);
uint32_t overlay_shadow_addr();
// Whether the entry at `entry` with `mine` is selected; `at_addr` holds the
// ranges of the entry registered at the diff address, if any.
bool overlay_shadow_selected(uint32_t entry, const OverlayRanges& mine, const OverlayRanges* at_addr);
// For a selected call: 1 shadow it, 0 run it natively (passed, or a diff
// already runs), 2 interpret it (an exception is being delivered, or a
// candidate still to be proven cannot be shadowed here).
int overlay_shadow_gate(const OverlayShadowCand& c, uint32_t target);
// Runs one shadow diff: 1 when the call is handled (ctx holds the
// interpreter's result, pc 0 for a plain return), 0 when nothing ran and the
// caller interprets the target.
int overlay_shadow_run(CPUState* ctx, OverlayShadowCand* c, uint32_t target);
// A shadow diff that was left by a long jump (exception, syscall, RFE,
// scheduler) is over: undo what it set. Called where the next one would
// start and by the escape paths.
void overlay_shadow_escape_cleanup();
// The same for a long jump back to the exception delivery of set-jump epoch
// `epoch`: a diff that began at or after it is over.
void overlay_shadow_escape_fixup(uint64_t epoch);
// The guest thread switch paths ask this first: while a diff's native run is
// in progress it notes the attempt (the candidate is blacklisted when the run
// is compared), tells the native code to return at once and answers 1 (no
// switch); else 0.
int overlay_shadow_thread_switch_bail();
int overlay_shadow_active();
// The loader's native-execution switch (off while the interpreted run goes).
bool* overlay_loader_native_flag();

// Dumps (the debug server's JSON); the length written.
int overlay_shadow_dump(char* buf, size_t size);
int overlay_shadow_dump_detail(char* buf, size_t size);
void overlay_shadow_summary(uint64_t* calls, uint64_t* divergences, uint32_t* captured_addr);
// Forgets every count and record (loader shutdown, tests).
void overlay_shadow_reset();
