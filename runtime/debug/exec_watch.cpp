// Execution watches checked at each dispatch while armed: the dirty break,
// the cycle watch, the PC probe and the instruction-log freeze; and, through
// the interpreter's instruction watch, the ra-load watch and the
// instruction-log gate. Debug commands arm and read them; nothing here
// changes guest state.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "psx_clock.h"
#include "psx_cpu.h"
#include "psx_debug.h"
#include "psx_debug_traces.h"
#include "psx_exec_watch.h"
#include "psx_host_options.h"
#include "psx_interp.h"
#include "psx_interp_probes.h"
#include "psx_memory.h"
#include "psx_precise.h"

namespace {

// Watches guest execution at two levels and records what it sees for debug commands to read. At
// each dispatch, one callback feeds the cycle watch, PC probe, log freezes, s3 watch and dirty
// break; around each interpreted instruction, a before/after pair feeds the ra-load watch and the
// instruction log. All of it shares s_watch, and the callbacks are attached only while some watch
// needs them. Any change to an arming condition must therefore be followed by update_interest or
// update_insn_watch, whichever level it belongs to.
enum : uint32_t { kInterestCycWatch = 1u, kInterestPcProbe = 2u };

struct ExecWatchState {
    PsxDirtyBreak brk = {};
    PsxCycWatch cyc = {};
    PsxPcProbe probe = {};
    PsxFreezeTarget freeze = {};
    PsxS3Smear s3 = {};
    PsxRaLoad ra = {};
    PsxInsnGate gate = {};
    // Filled by insn_before and valid only for the insn_after of the same instruction.
    uint32_t before_ra = 0, before_s0 = 0, before_rs = 0, before_rt = 0;  // the watched instruction's operands
    bool s3_primed = false;  // s3 and the dispatch below were seen once
    uint32_t s3_seen = 0, s3_prev_dispatch = 0;
};
ExecWatchState s_watch;

// Bits 0 and 1 of the block-interest word follow the two armed flags; the
// dispatch is told whether any watch needs it.
void update_interest() {
    // Bits owned by others are kept: a word of 0xC with only the cycle watch armed becomes 0xD.
    uint32_t bits = g_psx_debug_block_interest & ~(kInterestCycWatch | kInterestPcProbe);
    if (s_watch.cyc.armed) bits |= kInterestCycWatch;
    if (s_watch.probe.armed) bits |= kInterestPcProbe;
    g_psx_debug_block_interest = bits;
    static const PsxExecWatchOps kWatch = {.dispatch = debug_server_dirty_break_maybe_pause};
    // The freeze target and the s3 watch stop needing the dispatch once they have caught their
    // event, though their results stay readable.
    const bool freeze_on = s_watch.freeze.target != 0 && !s_watch.freeze.valid;
    const bool s3_on = s_watch.s3.lo < s_watch.s3.hi && !s_watch.s3.valid;
    const bool any =
        s_watch.cyc.armed || s_watch.probe.armed || s_watch.brk.active || g_insn_freeze_addr != 0 || freeze_on || s3_on;
    fntrace_attach_exec_watch(any ? &kWatch : nullptr);
}

void cyc_watch_note(uint32_t addr) {
    PsxCycWatch& w = s_watch.cyc;
    const uint32_t phys = addr & 0x1FFFFFFFu;
    const uint64_t cycle = psx_get_cycle_count();
    // The same address at the same cycle is one dispatch reported twice and must not count as two
    // hits.
    if (phys == w.last_phys && cycle == w.last_cycle) return;
    w.last_phys = phys;
    w.last_cycle = cycle;
    // Without an end address each pass over the anchor stores the absolute cycle.
    if (w.end_phys == 0) {
        if (phys == w.anchor_phys && w.hits < w.max_hits) {
            w.ring[w.hits] = {w.hits, phys, cycle};
            ++w.hits;
        }
    } else if (!w.in_region) {
        // Opens a region. Further passes over the anchor while it is open do not restart it, so
        // the time runs from the first pass.
        if (phys == w.anchor_phys) {
            w.in_region = 1;
            w.region_start = cycle;
        }
        return;
    } else if (phys == w.end_phys) {
        w.in_region = 0;
        // Stores a duration here, not a cycle stamp: anchor at 1000 and end at 1450 give 450. If
        // anchor and end are the same address, passes pair up: 100, 300, 600, 900 give 200 and
        // 300.
        w.ring[w.hits] = {w.hits, w.end_phys, cycle - w.region_start};
        ++w.hits;
    } else {
        return;
    }
    // Disarming at the limit keeps the next write inside the ring; the recorded hits remain until
    // the watch is armed again or cleared.
    if (w.hits >= w.max_hits) {
        w.armed = 0;
        update_interest();
    }
}

void pc_probe_note(uint32_t addr, const CPUState* cpu) {
    PsxPcProbe& p = s_watch.probe;
    const uint32_t phys = addr & 0x1FFFFFFFu;
    for (uint32_t i = 0; i < p.n; ++i) {
        PsxPcProbeSlot& slot = p.slots[i];
        if (slot.pc != phys) continue;
        // Without a CPU the registers read as 0, so the hit is counted under t0_zero.
        const uint32_t t0 = cpu ? cpu->r[8] : 0, fp = cpu ? cpu->r[30] : 0, v0 = cpu ? cpu->r[2] : 0;
        ++slot.count;
        if (t0) ++slot.t0_nonzero;
        else ++slot.t0_zero;
        slot.last_t0 = t0;
        slot.last_fp = fp;
        slot.last_v0 = v0;
        slot.last_frame = uint32_t(s_frame_count);
        // Samples keep the first sample_max hits across all slots; the slot counters go on after
        // that.
        if (p.sample_n < p.sample_max)
            p.samples[p.sample_n++] = {phys, uint32_t(s_frame_count), t0, fp, v0, 0, 0, 0, 0};
        // pc_probe_add keeps the slots unique, so no other one can match.
        return;
    }
}

uint32_t peek(uint32_t addr) {
    uint32_t w = 0;
    // The address is rounded down to a word, and a failed read gives 0, which callers cannot tell
    // from a stored 0.
    return psx_peek_word(addr & ~3u, &w) ? w : 0;
}

// The guest's running thread: the word at 0x108 points at the table whose
// first word is the current TCB.
uint32_t current_tcb() {
    const uint32_t table = peek(0x80000108u);
    return table ? peek(table) : 0;
}

void freeze_target_note(uint32_t addr, const CPUState* cpu) {
    PsxFreezeTarget& f = s_watch.freeze;
    // Compared without segment bits, so a target of 0x80010000 also matches a dispatch to
    // 0xA0010000.
    if ((addr & 0x1FFFFFFFu) != (f.target & 0x1FFFFFFFu)) return;
    f.valid = 1;
    f.pc = addr;
    f.insn = peek(addr);
    f.tcb = current_tcb();
    for (int i = 0; i < 32; ++i) f.gpr[i] = cpu ? cpu->r[i] : 0;
    // Stops log_insn from overwriting the history that led here; valid is already set, so
    // update_interest can drop this watch.
    g_insn_log_frozen = 1;
    update_interest();
}

void s3_smear_note(uint32_t addr, const CPUState* cpu) {
    PsxS3Smear& w = s_watch.s3;
    const uint32_t s3 = cpu ? cpu->r[19] : 0;
    // Fires on a change to a value in [lo, hi) other than excl. For 0x100 to 0x200, a move from
    // 0x50 to 0x120 fires and one to 0x200 does not. The first dispatch only supplies the value to
    // compare with.
    if (s_watch.s3_primed && s3 != s_watch.s3_seen && s3 >= w.lo && s3 < w.hi && s3 != w.excl) {
        w.valid = 1;
        // The change is noticed one dispatch late, so it is blamed on the previous dispatch
        // address; addr is where control went next.
        w.pc = s_watch.s3_prev_dispatch;
        w.insn = peek(w.pc);
        w.old_s3 = s_watch.s3_seen;
        w.new_s3 = s3;
        w.call_target = addr;
        w.frame = uint32_t(s_frame_count);
        update_interest();
    }
    s_watch.s3_primed = true;
    s_watch.s3_seen = s3;
    s_watch.s3_prev_dispatch = addr;
}

// Transfer fields of a logged instruction from its word and operands: the
// target and whether it is taken (a jump always).
void transfer_of(uint32_t pc, uint32_t w, uint32_t s, uint32_t t, uint32_t* target, uint32_t* taken) {
    const uint32_t op = w >> 26, rt = (w >> 16) & 31u, fn = w & 0x3Fu;
    // The offset counts words from the delay slot: at 0x80010000 an immediate of 0xFFFE is -2, so
    // the target is 0x80010004 - 8 = 0x8000FFFC.
    const uint32_t branch = pc + 4 + (uint32_t(int32_t(int16_t(w & 0xFFFFu))) << 2);
    *target = 0;
    *taken = 0;
    // J and JAL keep the top four bits of the delay slot's address, and the word supplies the
    // other 28.
    if (op == 2 || op == 3) {
        *target = ((pc + 4) & 0xF0000000u) | ((w & 0x3FFFFFFu) << 2);
        *taken = 1;
    } else if (op == 0 && (fn == 8 || fn == 9)) {
        *target = s;
        *taken = 1;
    } else if (op == 1 || (op >= 4 && op <= 7)) {
        // The comparisons with zero are signed. For opcode 1, the lowest bit of the rt field
        // selects between at least zero and below zero.
        const int32_t si = int32_t(s);
        *target = branch;
        *taken = op == 4     ? s == t
                 : op == 5   ? s != t
                 : op == 6   ? si <= 0
                 : op == 7   ? si > 0
                 : (rt & 1u) ? si >= 0
                             : si < 0;
    }
}

void log_insn(const CPUState* ctx, uint32_t pc, uint32_t w) {
    if (g_insn_log_frozen) return;
    const uint32_t* R = ctx->r;
    PsxInsnLogRecord& r = g_dirty_ram_insn_log;
    r = {};
    r.seq = g_dirty_ram_insn_log_seq;
    r.pc = pc;
    r.a = pc + 4;
    r.word = w;
    uint32_t taken = 0;
    // Uses the operands saved before execution, since the instruction may have overwritten its own
    // source, as a linking jump can.
    transfer_of(pc, w, s_watch.before_rs, s_watch.before_rt, &r.b, &taken);
    // The first two entries are s0 before and after the instruction, so a difference shows that it
    // changed s0. The other registers are values after execution.
    const uint32_t fields[20] = {s_watch.before_s0,
                                 R[16],
                                 R[29],
                                 R[31],
                                 R[2],
                                 R[3],
                                 R[4],
                                 R[5],
                                 R[6],
                                 R[7],
                                 R[8],
                                 R[9],
                                 R[10],
                                 R[1],
                                 R[26],
                                 R[27],
                                 current_tcb(),
                                 0,
                                 0,
                                 0};
    std::memcpy(r.fields, fields, sizeof fields);
    r.frame = uint32_t(s_frame_count);
    r.tag = uint8_t(taken);
    ++g_dirty_ram_insn_log_seq;
}

void insn_before(const CPUState* ctx, uint32_t, uint32_t w) {
    s_watch.before_ra = ctx->r[31];
    s_watch.before_s0 = ctx->r[16];
    // Both fields are saved for any instruction, even where the encoding gives those bits another
    // meaning; the users check the opcode first.
    s_watch.before_rs = ctx->r[(w >> 21) & 31u];
    s_watch.before_rt = ctx->r[(w >> 16) & 31u];
}

void update_insn_watch();

void insn_after(const CPUState* ctx, uint32_t pc, uint32_t w) {
    const PsxInsnGate& g = s_watch.gate;
    // The gate is half open, and equal bounds close it.
    if (g.lo < g.hi && pc >= g.lo && pc < g.hi) log_insn(ctx, pc, w);
    PsxRaLoad& ra = s_watch.ra;
    const uint32_t op = w >> 26;
    // Accepts loads (opcodes 0x20 to 0x26) whose target is register 31 and that left the wanted
    // value there. 0x8FBF0010 passes with opcode 0x23 and rt 31. A value of 0 means the watch is
    // off, and only the first match is kept.
    if (ra.value == 0 || ra.valid || op < 0x20 || op > 0x26 || ((w >> 16) & 31u) != 31 || ctx->r[31] != ra.value)
        return;
    ra.valid = 1;
    ra.pc = pc;
    ra.insn = w;
    ra.before_ra = s_watch.before_ra;
    // The base must come from before the load, which may replace it. With a base of 0x801FFF00 and
    // an offset of 0x10, the source is 0x801FFF10.
    ra.src_addr = s_watch.before_rs + uint32_t(int32_t(int16_t(w & 0xFFFFu)));
    std::memcpy(ra.gpr, ctx->r, sizeof ra.gpr);
    update_insn_watch();
}

// The interpreter's instruction watch is attached while the gate is open
// or the ra-load watch waits: every PC for the watch, the gate's pages else.
void update_insn_watch() {
    static const PsxInterpInsnWatchOps kInsn = {.before = insn_before, .after = insn_after};
    // Once the load is caught this turns false, and the watch is detached unless the gate is still
    // open.
    const bool ra_on = s_watch.ra.value != 0 && !s_watch.ra.valid;
    const bool gate_on = s_watch.gate.lo < s_watch.gate.hi;
    interp_attach_insn_watch(ra_on || gate_on ? &kInsn : nullptr, s_watch.gate.lo, s_watch.gate.hi, ra_on ? 1u : 0u);
}

bool env_set(const char* name) {
    const char* v = psx_host_option(name);
    return v && *v;
}

// Fixed address sets of PSX_ND_INTRO_PROBE / nd_intro.
const uint32_t kIntroSets[5][10] = {
    {0x80044580, 0x80044C80, 0x80044CB0, 0x80044CDC, 0x80044D10, 0x80044D18, 0x80044DA4, 0x80044E58, 0x80044EC8, 0},
    {0x80044580, 0x800440A0, 0x80044120, 0x80044154, 0x800441A8, 0x800441C0, 0x80044268, 0x80044DA4, 0, 0},
    {0x8006A52C, 0x8006A564, 0x8006A57C, 0x8006A590, 0x8006A5B4, 0x8006A610, 0x8006A69C, 0x8006A6B8, 0, 0},
    {0x8006A608, 0x80023094, 0x80053E10, 0x800440A0, 0x80044580, 0x800441A8, 0x80052F98, 0x800444EC, 0x80044DA4, 0},
    {0x8006AAF0, 0x8006AB58, 0x8006ACE0, 0x8006A52C, 0x8006A608, 0x8006AE90, 0x8006AD20, 0x80044580, 0, 0},
};

}  // namespace

const PsxDirtyBreak* debug_dirty_break() { return &s_watch.brk; }

void debug_dirty_break_arm(uint32_t lo, uint32_t hi) {
    // The hit total survives rearming; everything else about the last break is cleared.
    const uint64_t hits = s_watch.brk.hits;
    s_watch.brk = {};
    s_watch.brk.hits = hits;
    s_watch.brk.lo = lo;
    s_watch.brk.hi = hi;
    s_watch.brk.active = 1;
    update_interest();
}

void debug_dirty_break_clear() {
    s_watch.brk.active = 0;
    update_interest();
}

int debug_server_dirty_break_maybe_pause(uint32_t addr, CPUState* cpu) {
    // The passive watches come first because the break test below returns early on most paths;
    // they must see the dispatch whether or not a break is set.
    if (s_watch.cyc.armed) cyc_watch_note(addr);
    if (s_watch.probe.armed) pc_probe_note(addr, cpu);
    if (g_insn_freeze_addr && (addr & 0x1FFFFFFFu) == g_insn_freeze_addr) {
        // Counts from 1, so an nth of 1 freezes on the first dispatch. Only the exact count
        // triggers it, so a log thawed later is not frozen again by the next pass.
        if (++g_insn_freeze_count == g_insn_freeze_nth) g_insn_log_frozen = 1;
    }
    if (s_watch.freeze.target && !s_watch.freeze.valid) freeze_target_note(addr, cpu);
    if (s_watch.s3.lo < s_watch.s3.hi && !s_watch.s3.valid) s3_smear_note(addr, cpu);
    PsxDirtyBreak& b = s_watch.brk;
    // The range is half open and compared with segment bits included, unlike the other address
    // watches: a range at 0x80010000 does not catch 0xA0010000.
    if (!b.active || addr < b.lo || addr >= b.hi) return 0;
    ++b.hits;
    b.active = 0;  // one shot
    b.target = addr;
    b.ra = cpu ? cpu->r[31] : 0;
    b.a0 = cpu ? cpu->r[4] : 0;
    b.a1 = cpu ? cpu->r[5] : 0;
    b.a2 = cpu ? cpu->r[6] : 0;
    b.a3 = cpu ? cpu->r[7] : 0;
    b.sp = cpu ? cpu->r[29] : 0;
    b.frame = uint32_t(s_frame_count);
    update_interest();
    return 1;
}

const PsxCycWatch* cyc_watch() { return &s_watch.cyc; }

uint32_t cyc_watch_arm(uint32_t anchor, uint32_t end, int n) {
    PsxCycWatch& w = s_watch.cyc;
    std::memset(&w, 0, sizeof w);
    // No masked address can equal this, so the first dispatch is never mistaken for a repeat.
    w.last_phys = ~0u;
    w.last_cycle = ~0ull;
    w.anchor_raw = anchor;
    w.anchor_phys = anchor & 0x1FFFFFFFu;
    w.end_raw = end;
    w.end_phys = end & 0x1FFFFFFFu;
    // Keeps the hit limit between 1 and 1024: 0 becomes 1 and 5000 becomes 1024.
    w.max_hits = uint32_t(n < 1 ? 1 : n > 1024 ? 1024 : n);
    w.armed = 1;
    update_interest();
    return g_psx_debug_block_interest;
}

void cyc_watch_clear() {
    std::memset(&s_watch.cyc, 0, sizeof s_watch.cyc);
    update_interest();
}

const PsxPcProbe* pc_probe() { return &s_watch.probe; }

void pc_probe_reset(int sample_max) {
    // Also disarms the probe and removes its addresses, so reset comes first, then the additions,
    // then pc_probe_arm_if_any.
    std::memset(&s_watch.probe, 0, sizeof s_watch.probe);
    s_watch.probe.sample_max = uint32_t(sample_max < 1 ? 1 : sample_max > 64 ? 64 : sample_max);
    update_interest();
}

void pc_probe_add(uint32_t address) {
    PsxPcProbe& p = s_watch.probe;
    const uint32_t phys = address & 0x1FFFFFFFu;
    // A zero address, which unparsable text also yields, and anything past 16 slots are ignored.
    if (!phys || p.n >= 16) return;
    for (uint32_t i = 0; i < p.n; ++i)
        if (p.slots[i].pc == phys) return;
    p.slots[p.n++].pc = phys;
}

void pc_probe_parse_list(const char* text) {
    if (!text) return;
    char copy[512];
    // strtok writes into its input, so it works on a copy; only the first 511 characters of the
    // list are read.
    std::snprintf(copy, sizeof copy, "%s", text);
    for (char* tok = std::strtok(copy, ", \t\n"); tok; tok = std::strtok(nullptr, ", \t\n"))
        pc_probe_add(uint32_t(std::strtoul(tok, nullptr, 0)));
}

void pc_probe_add_intro_set(int set) {
    // Sets 2 to 5 select rows 1 to 4, and any other number falls back to row 0.
    const int k = (set >= 2 && set <= 5) ? set - 1 : 0;
    for (uint32_t a : kIntroSets[k])
        if (a) pc_probe_add(a);
}

int pc_probe_arm_if_any() {
    s_watch.probe.armed = s_watch.probe.n > 0;
    update_interest();
    return s_watch.probe.armed;
}

void insn_freeze_set(uint32_t phys, uint32_t nth) {
    g_insn_freeze_addr = phys & 0x1FFFFFFFu;
    g_insn_freeze_nth = nth;
    g_insn_freeze_count = 0;
    // Thaws the log and restarts the count. An address of 0 turns this freeze off, as the dispatch
    // test requires a nonzero one.
    g_insn_log_frozen = 0;
    update_interest();
}

const PsxFreezeTarget* insn_freeze_target() { return &s_watch.freeze; }

void insn_freeze_target_set(uint32_t target) {
    s_watch.freeze = {};
    // A target of 0 leaves the watch off; setting a target again discards the earlier capture.
    s_watch.freeze.target = target;
    g_insn_log_frozen = 0;
    update_interest();
}

const PsxS3Smear* s3_smear_watch() { return &s_watch.s3; }

void s3_smear_watch_set(uint32_t lo, uint32_t hi, uint32_t excl) {
    s_watch.s3 = {};
    s_watch.s3.lo = lo;
    s_watch.s3.hi = hi;
    s_watch.s3.excl = excl;
    // Forces a fresh baseline, so a change that happened before the watch was set cannot fire it.
    s_watch.s3_primed = false;
    update_interest();
}

const PsxRaLoad* ra_load_watch() { return &s_watch.ra; }

void ra_load_watch_set(uint32_t value) {
    s_watch.ra = {};
    s_watch.ra.value = value;
    update_insn_watch();
}

const PsxInsnGate* insn_gate() { return &s_watch.gate; }

void insn_gate_set(uint32_t lo, uint32_t hi) {
    s_watch.gate = {lo, hi};
    update_insn_watch();
}

void debug_exec_watch_arm_from_env() {
    const char* intro = psx_host_option("PSX_ND_INTRO_PROBE");
    // Only the first character is checked, so any value beginning with 0 counts as off.
    const bool intro_on = intro && *intro && *intro != '0';
    if (intro_on || env_set("PSX_PC_PROBE")) {
        pc_probe_reset(48);
        if (intro_on) pc_probe_add_intro_set(int(std::strtol(intro, nullptr, 0)));
        // The explicit list adds to the intro set, sharing the same 16 slots; a missing option
        // arrives as null and adds nothing.
        pc_probe_parse_list(psx_host_option("PSX_PC_PROBE"));
        if (pc_probe_arm_if_any()) std::printf("psxmorvek: pc_probe armed (%d pcs)\n", int(s_watch.probe.n));
    }
    if (env_set("PSX_CYC_WATCH")) {
        const char* v = psx_host_option("PSX_CYC_WATCH");
        char* end = nullptr;
        const uint32_t anchor = uint32_t(std::strtoul(v, &end, 0));
        // Parsing of the anchor stops at the dash, so 0x80010000-0x80010040 gives both ends;
        // without a dash the end is 0 and single passes are recorded.
        const uint32_t stop = (*end == '-') ? uint32_t(std::strtoul(end + 1, nullptr, 0)) : 0;
        const char* nv = psx_host_option("PSX_CYC_WATCH_N");
        cyc_watch_arm(anchor, stop, nv && *nv ? int(std::strtol(nv, nullptr, 0)) : 16);
        std::printf("psxmorvek: cyc_watch armed from boot pc=0x%08X end=0x%08X n=%u\n", anchor, stop,
                    s_watch.cyc.max_hits);
    }
    std::fflush(stdout);
}
