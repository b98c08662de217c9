// The debug server's execution watches: the dirty break, the cycle watch, the
// PC probe and the instruction-log freeze. They reach the dispatcher through
// the PsxExecWatchOps table they attach while one is armed (psx_debug_traces.h).
#pragma once

#include <cstdint>

struct CPUState;

// Checked at each dispatch while one is armed (the interpreter then ends its
// blocks at calls, g_fntrace_calls_armed): the dirty break (a one-shot
// window whose first hit latches the registers), the cycle watch (cycles at
// an anchor, or between an anchor and an end), the PC probe (counts and
// register samples at up to 16 addresses) and the instruction-log freeze at
// the n-th dispatch of one address. Emulation thread only.
struct PsxDirtyBreak {
    int active;
    uint32_t lo, hi;  // [lo, hi), as received
    uint64_t hits;
    uint32_t target, ra, a0, a1, a2, a3, sp, frame;  // the last hit
};
struct PsxCycWatchHit {
    uint32_t hit_index, pc;
    uint64_t cycles;
};
struct PsxCycWatch {
    int armed, in_region;
    uint32_t anchor_raw, anchor_phys, end_raw, end_phys;  // end_phys 0: point mode
    uint32_t max_hits, hits;
    uint64_t region_start, last_cycle;
    uint32_t last_phys;
    PsxCycWatchHit ring[1024];
};
struct PsxPcProbeSlot {
    uint32_t pc;  // physical
    uint64_t count;
    uint32_t t0_zero, t0_nonzero, last_t0, last_fp, last_v0, last_mode, last_depth, last_ot_base, last_ot_index,
        last_frame;
};
struct PsxPcProbeSample {
    uint32_t pc, frame, t0, fp, v0, mode, depth, ot_base, ot_index;
};
struct PsxPcProbe {
    int armed;
    uint32_t n, sample_n, sample_max;
    PsxPcProbeSlot slots[16];
    PsxPcProbeSample samples[64];
};
const PsxDirtyBreak* debug_dirty_break();
// Arms [lo, hi) (lo < hi), clearing the latch; hits are kept.
void debug_dirty_break_arm(uint32_t lo, uint32_t hi);
void debug_dirty_break_clear();
// The per-dispatch check (attached while a watch is armed): cycle watch, PC
// probe, then the dirty break (1 on its hit: the caller may stop there).
int debug_server_dirty_break_maybe_pause(uint32_t addr, CPUState* cpu);
const PsxCycWatch* cyc_watch();
// Arms the cycle watch (n clamped to 1..1024); the new block-interest word.
uint32_t cyc_watch_arm(uint32_t anchor, uint32_t end, int n);
void cyc_watch_clear();
const PsxPcProbe* pc_probe();
// Disarms and empties the probe; sample_max clamped to 1..64.
void pc_probe_reset(int sample_max);
// Adds addresses (C notation, separated by commas or blanks; at most 511
// characters read, 16 slots, physical, no 0 or repeats).
void pc_probe_parse_list(const char* text);
void pc_probe_add(uint32_t address);
// Arms when a slot is in use; returns the armed flag.
int pc_probe_arm_if_any();
// The fixed address set 1-5 (any other value: set 1).
void pc_probe_add_intro_set(int set);
// Instruction-log freeze at the nth dispatch of a physical address (0: off).
void insn_freeze_set(uint32_t phys, uint32_t nth);
// The freeze on a target: the first dispatch of `target` (compared physical)
// freezes the instruction log and takes a snapshot of the registers there.
struct PsxFreezeTarget {
    uint32_t target;  // as received; 0 off
    int valid;
    uint32_t pc, insn, tcb, gpr[32];
};
const PsxFreezeTarget* insn_freeze_target();
// Sets the target and clears the frozen flag and the snapshot.
void insn_freeze_target_set(uint32_t target);
// The s3 smear watch, armed while lo < hi: s3 is compared at each dispatch;
// the first time it has changed to a value in [lo, hi) other than excl, the
// snapshot names the code entered at the dispatch before (pc, its first
// word), the old and new s3, the target now dispatched and the frame. One
// shot: it stays until armed again.
struct PsxS3Smear {
    uint32_t lo, hi, excl;
    int valid;
    uint32_t pc, insn, old_s3, new_s3, call_target, frame;
};
const PsxS3Smear* s3_smear_watch();
// Arms (or with lo >= hi disarms) and clears the snapshot.
void s3_smear_watch_set(uint32_t lo, uint32_t hi, uint32_t excl);
// The ra-load watch, armed while value is non-zero: the first interpreted
// load (LB..LWR) into ra of `value` latches its PC, word, ra before it, the
// address it read and the registers after it. One shot: it stays until
// armed again. Interpreted code only: a translated load is not seen.
struct PsxRaLoad {
    uint32_t value;
    int valid;
    uint32_t pc, insn, before_ra, src_addr, gpr[32];
};
const PsxRaLoad* ra_load_watch();
// Sets the value (0 disarms) and clears the snapshot.
void ra_load_watch_set(uint32_t value);
// The instruction-log gate, open while lo < hi: each interpreted instruction
// at a PC in [lo, hi) (as the interpreter has it, not masked) is written to
// the interpreter's instruction log (psx_interp_probes.h) unless the log is
// frozen.
struct PsxInsnGate {
    uint32_t lo, hi;
};
const PsxInsnGate* insn_gate();
void insn_gate_set(uint32_t lo, uint32_t hi);
// Boot-time arming from PSX_PC_PROBE, PSX_ND_INTRO_PROBE and PSX_CYC_WATCH.
void debug_exec_watch_arm_from_env();
