// Interrupt checks made from compiled overlay code, the cycle charge and the
// other host entries it calls through the callback table, and the switches
// that thin the checks out (suppression with a rate limit, a cycle budget,
// the CD-ROM rules, deferral inside calls the interpreter handed over).
// Emulation thread only.
#pragma once

#include <cstdint>
#include <string>

#include "psx_cpu.h"

// The check at a block edge, and the one that names where the guest resumes.
// The second also answers whether native code that goes on at `resume` by a
// transfer back inside its function may jump there itself (1) or must leave
// with CPUState.pc at `resume` for the loader, which resumes it after the
// interpreter's boundary there (0). Shards learn that it answers through
// their `overlay_check_answers` export; others ignore the result.
void overlay_ci_wrapper(CPUState* cpu);
int overlay_ci_at_wrapper(CPUState* cpu, uint32_t resume);
// 0 while that boundary would act: the check sent the guest elsewhere, a
// device deadline is due, a service waits for its safe point, a clock hold
// (a handler running, a thread switch waiting, a match's owed present), an
// interrupt the boundary would deliver, a bail or an RFE escape, a shadow
// diff; in a function with a poll loop the interpreter's poll skip may pass
// over (the loader leaves such calls to the interpreter); and at the end of the native
// slice (kNativeSliceInsns instructions since the loader entered native
// code), so that host work between slices (debug commands, pad and frame
// work) keeps its turn in a loop that waits for it.
constexpr uint64_t kNativeSliceInsns = 4096;
// The address of the instruction native code last ran through the host's
// exec slot (every transfer goes there): the check answers only after one
// that went back, to it or before it (the answer is 0 after any other).
extern uint32_t g_overlay_native_exec_pc;
int overlay_native_may_go_on(CPUState* cpu, uint32_t resume);
// The loader opens a slice as it enters native code and gives the one it
// replaced back when the call ends (a nested call's slice counts toward the
// outer one); a run that spent its slice gives the host its poll then.
uint64_t overlay_irq_slice_begin();
void overlay_irq_slice_end(uint64_t previous);
void overlay_cpu_charge(uint32_t cycles);
// Calls guest code at target until it returns to ret.
void overlay_dispatch_call_probed(CPUState* cpu, uint32_t target, uint32_t ret);
// Native code met an entry it cannot serve.
void psx_native_bad_entry(CPUState* cpu, uint32_t owner, uint32_t pc);
// After every native call, when the pump is on.
void overlay_post_dispatch_irq_pump(CPUState* cpu);

// Suppression (rate limit 0: every check suppressed); both clear the call
// and suppressed counts.
void overlay_loader_set_irq_suppress(int on, int rate_limit);
void overlay_loader_get_irq_suppress(int* on, int* rate_limit, uint64_t* suppressed);

struct OverlayIrqConfig {
    uint64_t budget_cycles = 0;  // at most one check per this many cycles (0: no budget)
    bool cdrom_only = false;  // skip checks when only the CD-ROM line is pending
    bool defer_cdrom = false;  // hide the CD-ROM line from the checks
    bool post_pump = false;  // check after every native call
    bool unit_defer = false;  // skip checks inside calls the interpreter handed over
};
void overlay_irq_configure(const OverlayIrqConfig& c);
// Reads the PSX_OVERLAY_IRQ_* and PSX_OVERLAY_UNIT_IRQ_DEFER switches and
// says on the error stream which it set.
void overlay_irq_configure_from_env();
// The loader's hooks: whether a shadow diff runs (every check suppressed
// then), whether pc lies in the innermost running candidate's ranges, and
// whether that call has a poll loop the loader leaves to the interpreter
// (asked with the resume address).
void overlay_irq_set_queries(int (*diff_running)(), int (*in_running_ranges)(uint32_t pc),
                             int (*poll_call)(uint32_t pc) = nullptr);
// Native calls the interpreter's call bridge handed over, running now
// (nested ones counted; the loader sets it as calls begin, end or escape).
void overlay_irq_set_unit_depth(uint32_t n);
uint32_t overlay_irq_unit_depth();
// Clears every counter and switch (loader shutdown).
void overlay_irq_reset();

struct OverlayIrqCounters {
    uint64_t enter, skip_deliv, skip_sr, skip_none, skip_supp, skip_unit, suppressed, calls;
    uint64_t bad_entries;
    uint32_t bad_owner, bad_pc;
    uint64_t go_on, stop;  // the resume check's answers: native code may go on, must leave
};
OverlayIrqCounters overlay_irq_counters();
// Bad entries reported so far (read around every native call).
uint64_t overlay_irq_bad_entry_count();
// The counters and switches as JSON members (no braces), for the status.
void overlay_irq_status(std::string& out);
