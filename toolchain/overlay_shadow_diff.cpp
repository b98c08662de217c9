// The shadow diff of native overlay calls against the interpreter.
#include "psx_overlay_shadow_diff.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "psx_bios.h"
#include "psx_clock.h"
#include "psx_dispatch.h"
#include "psx_gte.h"
#include "psx_interp.h"
#include "psx_irq_delivery.h"
#include "psx_memory.h"
#include "psx_precise.h"

namespace {

// Equal diffs in a row a candidate needs. One divergence or an escape from its native run sets the
// count back to 0.
constexpr uint32_t kPassLimit = 32;
constexpr uint32_t kRecords = 512;
// Keeps one bad function from filling the table: at 16 each, the 512 records hold at least 32
// candidates.
constexpr uint32_t kRecordsPerCand = 16;
// Bounds the loop that follows the native run from target to target, so that code which never gets
// back to its return address still ends.
constexpr int kFollowLimit = 8192;

// What a diff found first. The dump prints these values as plain numbers, so renumbering changes
// its output; 0 is taken by compare() for equal.
enum Kind : int32_t {
    kPc = 1,
    kGpr = 2,
    kHi = 3,
    kLo = 4,
    kCop0 = 5,
    kGteData = 6,
    kGteCtrl = 7,
    kMulDiv = 8,
    kGteReady = 9,
    kLoadByte = 10,
    kLoadCurrent = 11,
    kLoadLast = 12,
    kLoadPending = 13,
    kLoadCount = 14,
    kCycles = 15,
    kUnreplayable = 16,
    kThreadSwitch = 18,
};

// One divergence. The t_ fields are what ls_shadow_replay_end reported about the replayed
// accesses, and both cycle counts are relative to the start of the call.
struct Record {
    uint64_t seq;
    uint32_t addr;
    int32_t kind, index;
    uint64_t cycle_native, cycle_interp;
    uint32_t trace_ops, replay_ops;
    int32_t t_kind;
    uint32_t t_pc, t_addr, t_exp, t_act;
    int32_t reg;
    uint32_t reg_native, reg_interp;
    int32_t hi, lo;
    int64_t ram_off;
    uint32_t ram_native, ram_interp;
};

// There is one diff at a time. in_shadow with a null cand means the interpreted half is running,
// with a cand set the native half; escapes, nested calls and thread switches are handled
// differently by that distinction.
struct ShadowState {
    bool mode = false;
    uint32_t addr = 0;
    bool in_shadow = false;
    uint64_t epoch = 0;  // the exception set-jump epoch when the diff began
    OverlayShadowCand* cand = nullptr;  // native run in progress
    bool scheduler_bail = false;
    // Saved while a diff runs.
    bool* native_flag = nullptr;
    bool saved_native = false;
    int32_t saved_phase = 0, saved_bail = 0;
    uint64_t calls = 0, divs = 0, skipped_dev = 0;
    // Of those skipped: no recording could begin, the record could not be
    // kept (overflow, an access it cannot replay), an exception was taken,
    // the run stopped short of its return.
    uint64_t skip_begin = 0, skip_record = 0, skip_exception = 0, skip_short = 0;
    // The last run that stopped short: its target, return address, the pc it
    // stopped at (0 when nothing ran) and the cycles it ran.
    uint32_t short_target = 0, short_ret = 0, short_pc = 0;
    uint64_t short_cycles = 0;
    uint32_t escapes = 0, escapes_native = 0;
    // Counts the gate's answer 2 inside an exception only; the 2 given for low RAM is not counted.
    uint64_t diffgate_interp = 0;
    // Set by the first divergence after a reset, and guards the register snapshot below against
    // later ones.
    bool detail = false;
    uint32_t detail_addr = 0;
    uint32_t nat_gpr[32] = {}, int_gpr[32] = {};
    uint32_t nat_hi = 0, nat_lo = 0, int_hi = 0, int_lo = 0;
    Record rec[kRecords] = {};
    uint32_t rec_n = 0;
};
ShadowState sd;

// Puts back what overlay_shadow_run changed for the diff. Each way out of a diff has to pass here
// once, or native calls stay switched off.
void restore_saved() {
    if (sd.native_flag) *sd.native_flag = sd.saved_native;
    g_dirty_ram.exec_phase = sd.saved_phase;
    g_psx_call_bail = sd.saved_bail;
}

// The first difference: its kind and index (-1 when none applies), 0 when equal.
int32_t compare(const CPUState& n, const CPUState& i, int32_t* index) {
    *index = -1;
    // The order decides which kind is reported when several fields differ. The comma returns hand
    // back the kind after storing the index: a difference in r[4] alone sets *index to 4 and
    // returns kGpr. Cycle totals are not part of the state and are compared by the caller.
    if (n.pc != i.pc) return kPc;
    for (int r = 0; r < 32; ++r)
        if (n.r[r] != i.r[r]) return *index = r, kGpr;
    if (n.hi != i.hi) return kHi;
    if (n.lo != i.lo) return kLo;
    for (int r = 0; r < 32; ++r)
        if (n.cop0[r] != i.cop0[r]) return *index = r, kCop0;
    for (int r = 0; r < 32; ++r)
        if (n.gte_data[r] != i.gte_data[r]) return *index = r, kGteData;
    for (int r = 0; r < 32; ++r)
        if (n.gte_ctrl[r] != i.gte_ctrl[r]) return *index = r, kGteCtrl;
    if (n.muldiv_ready_cycle != i.muldiv_ready_cycle) return kMulDiv;
    if (n.gte_ready_cycle != i.gte_ready_cycle) return kGteReady;
    for (int b = 0; b < 33; ++b)
        if (n.load_countdown[b] != i.load_countdown[b]) return *index = b, kLoadByte;
    if (n.load_current != i.load_current) return kLoadCurrent;
    if (n.load_last != i.load_last) return kLoadLast;
    if (n.load_pending != i.load_pending) return kLoadPending;
    if (n.load_pending_count != i.load_pending_count) return kLoadCount;
    return 0;
}

struct Out {
    char* buf;
    size_t size, len = 0;
    __attribute__((format(printf, 2, 3))) void put(const char* fmt, ...) {
        // Once the text is full, further calls do nothing, so callers need no checks between puts.
        if (!buf || size == 0 || len + 1 >= size) return;
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(buf + len, size - len, fmt, ap);
        va_end(ap);
        if (n < 0) return;
        // vsnprintf returns the length it wanted, not what fitted. With size 10, len 6 and n 8,
        // only 4 bytes were left, so len becomes 9, the place of the terminator.
        len = size_t(n) >= size - len ? size - 1 : len + size_t(n);
    }
};

}  // namespace

int overlay_shadow_set_mode(int on) {
    sd.mode = on != 0;
    return sd.mode ? 1 : 0;
}
int overlay_shadow_mode() { return sd.mode ? 1 : 0; }
void overlay_shadow_set_addr(uint32_t addr) { sd.addr = addr; }
uint32_t overlay_shadow_addr() { return sd.addr; }
int overlay_shadow_active() { return sd.in_shadow ? 1 : 0; }

// Whether the address filter lets this function be diffed; a filter of 0 lets all through. Ranges
// are pairs of RAM offset and length. Besides a matching entry or a range holding the address,
// sharing a single byte with the ranges in at_addr is enough.
bool overlay_shadow_selected(uint32_t entry, const OverlayRanges& mine, const OverlayRanges* at_addr) {
    if (sd.addr == 0) return true;
    // Dropping the top three bits makes the segment mirrors equal: 0x80012340 and 0xA0012340 both
    // become 0x00012340.
    const uint32_t want = sd.addr & 0x1FFFFFFFu;
    if ((entry & 0x1FFFFFFFu) == want) return true;
    const uint32_t off = want & g_psx_ram_mask;
    for (const auto& r : mine) {
        // The bound keeps addresses outside RAM from matching once the mask has folded them into
        // it. Subtracting after the first comparison avoids an overflowing range end.
        if (want < 0x00800000u && off >= r.first && off - r.first < r.second) return true;
        if (at_addr)
            for (const auto& o : *at_addr)
                if (r.first < o.first + o.second && o.first < r.first + r.second) return true;
    }
    return false;
}

// Answers 0 for no diff, 1 for a diff by overlay_shadow_run, and 2 when one is wanted or proof is
// still owed but none may start: a candidate being proved in low RAM, or a call inside an
// exception. The order matters, as the low RAM answer comes before the state of a running diff is
// looked at.
int overlay_shadow_gate(const OverlayShadowCand& c, uint32_t target) {
    const bool proving = c.prove && c.diff_passes < kPassLimit;
    if ((!sd.mode && !proving) || c.device_touch || c.blacklisted) return 0;
    if ((target & 0x1FFFFFFFu) < 0x10000u) return proving ? 2 : 0;  // kernel RAM
    // Native calls of a native run in progress run as they are; with no
    // native run, the interpreted run was long-jumped out of.
    if (sd.in_shadow && sd.cand) return 0;
    // This has to happen before a new diff may begin. Otherwise overlay_shadow_run would save the
    // values the abandoned diff had set, the cleared native flag among them, and later restore
    // those.
    if (sd.in_shadow) overlay_shadow_escape_cleanup();
    // With an address filter set, a function goes on being diffed in diff mode even after its 32
    // passes.
    if (c.diff_passes >= kPassLimit && sd.addr == 0) return 0;
    if (psx_get_in_exception()) {
        ++sd.diffgate_interp;
        return 2;
    }
    return 1;
}

// Ends a diff whose frames were jumped out of, so the rest of overlay_shadow_run never executes.
// Only the native half had replays of the GTE and the clock open, and only there is the candidate
// marked; an escape from the interpreted half says nothing about the native code. Does nothing
// when no diff runs.
void overlay_shadow_escape_cleanup() {
    if (!sd.in_shadow) return;
    const bool native = sd.cand != nullptr;
    if (native) {
        sd.cand->diff_passes = 0;
        // The gate answers 0 for this candidate from now on, in diff mode as well as while
        // proving.
        sd.cand->device_touch = 1;
        gte_replay_side_effects_end();
        (void)psx_cycle_replay_end();
        ++sd.escapes_native;
    }
    psx_icache_shadow_abort();
    ls_shadow_abort();
    ++sd.escapes;
    sd.in_shadow = false;
    sd.cand = nullptr;
    restore_saved();
}

// Ends the diff only if it began at or after the given epoch. For a diff begun at epoch 5, an
// argument of 4 or 5 cleans up, while 6 leaves it running.
void overlay_shadow_escape_fixup(uint64_t epoch) {
    if (sd.in_shadow && sd.epoch >= epoch) overlay_shadow_escape_cleanup();
}

// In the native half, raises the call bail so that the follow loop stops, and notes why, since
// restore_saved later overwrites the bail itself. Returns 0 in the interpreted half, where the
// switch belongs to the real run.
int overlay_shadow_thread_switch_bail() {
    if (!sd.in_shadow || !sd.cand) return 0;
    sd.scheduler_bail = true;
    g_psx_call_bail = 1;
    return 1;
}

// The interpreter runs first, on the caller's state, while its accesses are recorded; the native
// code then runs on a copy of the starting state against that record. The guest therefore keeps
// the interpreter's result whatever the diff finds. Returns 0 only when the interpreter ran
// nothing.
int overlay_shadow_run(CPUState* ctx, OverlayShadowCand* c, uint32_t target) {
    sd.in_shadow = true;
    sd.epoch = psx_exception_setjmp_epoch();
    sd.native_flag = overlay_loader_native_flag();
    sd.saved_native = *sd.native_flag;
    sd.saved_phase = g_dirty_ram.exec_phase;
    sd.saved_bail = g_psx_call_bail;
    *sd.native_flag = false;  // calls inside the interpreted run are interpreted
    sd.scheduler_bail = false;
    // Taken before the interpreter touches anything, since the native run has to start from the
    // same registers.
    const CPUState before = *ctx;
    const uint32_t ret = ctx->r[31];
    const uint64_t start = psx_get_cycle_count();
    auto finish = [&] {
        restore_saved();
        sd.in_shadow = false;
    };
    // A run may end with the pc at the return address or at 0. Both are brought to 0, or compare()
    // would report equal runs as a kPc difference.
    auto plain_return = [&](CPUState* x) {
        if (x->pc == ret) x->pc = 0;
    };

    // Either recorder may refuse after the other has begun, so both are aborted. The call then
    // runs once, interpreted, and the candidate's pass count stays as it was.
    if (!psx_icache_shadow_record_begin() || !ls_shadow_record_begin()) {
        ls_shadow_abort();
        psx_icache_shadow_abort();
        ctx->pc = 0;
        const int ran = dirty_ram_dispatch(ctx, target, ret) != 0;
        plain_return(ctx);
        ++sd.calls;
        ++sd.skipped_dev;
        ++sd.skip_begin;
        finish();
        return ran;
    }
    ctx->pc = 0;
    const bool ran = dirty_ram_dispatch(ctx, target, ret) != 0;
    int32_t trace_ops = 0, saw_exc = 0;
    const bool recorded = ls_shadow_record_end(&trace_ops, &saw_exc) != 0;
    plain_return(ctx);
    ++sd.calls;
    const CPUState interp = *ctx;
    // Read before the native half, which runs on a replayed clock that starts again at start.
    const uint64_t interp_end = psx_get_cycle_count();
    // An exception taken, a record that overflowed or could not be kept, or
    // a run that stopped short of its return (a pump point) leaves nothing
    // to compare. Device accesses are compared like RAM accesses: the replay
    // feeds the recorded reads and compares the writes (address, width,
    // value and order) without reaching the device, and the cycles too.
    if (!ran || !recorded || saw_exc || interp.pc != 0) {
        ++sd.skipped_dev;
        // One reason is counted per skipped run, a lost record ahead of an exception and that
        // ahead of a short run, so the reasons add up to skipped_dev.
        ++(!recorded ? sd.skip_record : saw_exc ? sd.skip_exception : sd.skip_short);
        if (recorded && !saw_exc) {
            sd.short_target = target, sd.short_ret = ret, sd.short_pc = ran ? interp.pc : 0;
            sd.short_cycles = interp_end - start;
        }
        psx_icache_shadow_abort();
        finish();
        return ran ? 1 : 0;  // nothing ran: the caller interprets the target
    }

    CPUState copy = before;
    int32_t kind = 0, index = -1;
    int32_t replay_ops = 0, t_kind = 0, t_pc = 0, t_addr = 0, t_exp = 0, t_act = 0;
    uint64_t native_end = start;
    // Each replay begins only if the one before it did, so cy_ok alone means that all three are
    // open.
    const bool ls_ok = ls_shadow_replay_begin() != 0;
    const bool ic_ok = ls_ok && psx_icache_shadow_replay_begin() != 0;
    const bool cy_ok = ic_ok && psx_cycle_replay_begin(start) != 0;
    if (cy_ok) {
        gte_replay_side_effects_begin();
        sd.cand = c;
        g_dirty_ram.exec_phase = 2;
        copy.pc = 0;
        c->fn(&copy);
        // The interpreter's r[0] is compared too, so a value native code left there must not count
        // as a difference.
        copy.r[0] = 0;
        // Native code may hand back a pc to go on from instead of returning. Each is dispatched
        // until the pc is 0 or the return address, or a bail is raised. If the limit runs out the
        // pc stays nonzero and compare() reports kPc, as the interpreter's is 0 here.
        for (int k = 0; k < kFollowLimit && copy.pc != 0 && !g_psx_call_bail && copy.pc != ret; ++k) {
            const uint32_t pc = copy.pc;
            copy.pc = 0;
            g_dirty_ram.exec_phase = 3;
            psx_dispatch_call(&copy, pc, ret);
            g_dirty_ram.exec_phase = 2;
        }
        plain_return(&copy);
        sd.cand = nullptr;
        gte_replay_side_effects_end();
        native_end = psx_cycle_replay_end();
        psx_icache_shadow_replay_end();
    }
    const bool replay_clean = ls_ok && ls_shadow_replay_end(&replay_ops, &t_kind, &t_pc, &t_addr, &t_exp, &t_act) != 0;
    if (ls_ok && !cy_ok) ls_shadow_abort();
    psx_icache_shadow_abort();
    restore_saved();
    const bool bail = sd.scheduler_bail;
    // With start 1000, an interpreter end of 1240 and a native end of 1238, the runs took 240 and
    // 238 cycles: kCycles, even with equal registers.
    const uint64_t cyc_n = native_end - start, cyc_i = interp_end - start;
    // A failed replay outranks differing registers, since after a wrong access the state is only a
    // consequence.
    if (!cy_ok || !replay_clean) kind = kUnreplayable;
    else if ((kind = compare(copy, interp, &index)) == 0 && cyc_n != cyc_i) kind = kCycles;
    // An otherwise equal run that met a thread switch is still no pass.
    if (kind == 0 && bail) kind = kThreadSwitch;
    if (kind == 0) {
        // The 32nd pass in a row also ends the proving: a count of 31 becomes 32 and prove is
        // cleared.
        if (c->diff_passes < kPassLimit) ++c->diff_passes;
        if (c->diff_passes >= kPassLimit) c->prove = false;
        sd.in_shadow = false;
        return 1;
    }

    ++sd.divs;
    c->diff_passes = 0;
    c->device_touch = 1;
    // A bail blacklists the function even when another kind was found first.
    if ((kind == kThreadSwitch || bail) && !c->blacklisted) {
        c->blacklisted = true;
        std::fprintf(stderr, "overlay loader: blacklist shadow scheduler divergence 0x%08X\n", c->addr);
    }
    if (!sd.detail) {
        sd.detail = true;
        sd.detail_addr = c->addr;
        std::memcpy(sd.nat_gpr, copy.r, sizeof sd.nat_gpr);
        std::memcpy(sd.int_gpr, interp.r, sizeof sd.int_gpr);
        sd.nat_hi = copy.hi, sd.nat_lo = copy.lo, sd.int_hi = interp.hi, sd.int_lo = interp.lo;
    }
    // A full table or a candidate with 16 records only stops the recording; the divergence is
    // already counted in divs.
    if (sd.rec_n < kRecords && c->records < kRecordsPerCand) {
        ++c->records;
        Record& r = sd.rec[sd.rec_n++];
        r = {};
        r.seq = sd.calls;
        r.addr = c->addr;
        r.kind = kind;
        r.index = index;
        r.cycle_native = cyc_n;
        r.cycle_interp = cyc_i;
        r.trace_ops = uint32_t(trace_ops);
        r.replay_ops = uint32_t(replay_ops);
        r.t_kind = t_kind;
        r.t_pc = uint32_t(t_pc), r.t_addr = uint32_t(t_addr), r.t_exp = uint32_t(t_exp), r.t_act = uint32_t(t_act);
        // The index is a register number only for kGpr. For other kinds it may be -1, so the test
        // also guards the two array reads below.
        r.reg = kind == kGpr ? index : -1;
        r.reg_native = kind == kGpr ? copy.r[index] : 0;
        r.reg_interp = kind == kGpr ? interp.r[index] : 0;
        r.hi = copy.hi != interp.hi;
        r.lo = copy.lo != interp.lo;
        r.ram_off = -1;
    }
    sd.in_shadow = false;
    return 1;
}

// Returns the length written, without the terminator. Two keys differ from their fields:
// skipped_device is the sum of the four skip reasons, and interior_gated is diffgate_interp.
int overlay_shadow_dump(char* buf, size_t size) {
    Out o{buf, size};
    o.put(
        "{\"diff_mode\":%d,\"shadow_calls\":%llu,\"divergences\":%llu,\"skipped_device\":%llu,\"interior_gated\":%llu,"
        "\"skipped_begin\":%llu,\"skipped_record\":%llu,\"skipped_exception\":%llu,\"skipped_short\":%llu,"
        "\"short_target\":\"0x%08X\",\"short_ret\":\"0x%08X\",\"short_pc\":\"0x%08X\",\"short_cycles\":%llu,"
        "\"in_shadow\":%d,\"native_exec\":%d,\"escapes\":%u,\"escapes_native\":%u,\"records\":[",
        sd.mode ? 1 : 0, (unsigned long long)sd.calls, (unsigned long long)sd.divs, (unsigned long long)sd.skipped_dev,
        (unsigned long long)sd.diffgate_interp, (unsigned long long)sd.skip_begin, (unsigned long long)sd.skip_record,
        (unsigned long long)sd.skip_exception, (unsigned long long)sd.skip_short, sd.short_target, sd.short_ret,
        sd.short_pc, (unsigned long long)sd.short_cycles, sd.in_shadow ? 1 : 0, sd.cand ? 1 : 0, sd.escapes,
        sd.escapes_native);
    for (uint32_t k = 0; k < sd.rec_n && o.len + 200 < size; ++k) {
        const Record& r = sd.rec[k];
        o.put(
            "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"kind\":%d,\"index\":%d,\"reg\":%d,\"reg_native\":\"0x%08X\","
            "\"reg_interp\":\"0x%08X\",\"hi\":%d,\"lo\":%d,\"ram_off\":%lld,\"ram_native\":\"0x%08X\",\"ram_interp\":"
            "\"0x%08X\",\"cycle_native\":%llu,\"cycle_interp\":%llu,\"trace_ops\":%u,\"replay_ops\":%u,\"trace_"
            "kind\":%d,\"trace_pc\":\"0x%08X\",\"trace_addr\":\"0x%08X\",\"trace_expected\":\"0x%08X\",\"trace_"
            "actual\":\"0x%08X\"}",
            k ? "," : "", (unsigned long long)r.seq, r.addr, r.kind, r.index, r.reg, r.reg_native, r.reg_interp, r.hi,
            r.lo, (long long)r.ram_off, r.ram_native, r.ram_interp, (unsigned long long)r.cycle_native,
            (unsigned long long)r.cycle_interp, r.trace_ops, r.replay_ops, r.t_kind, r.t_pc, r.t_addr, r.t_exp,
            r.t_act);
    }
    o.put("]}");
    return int(o.len);
}

// Lists just the registers that differed at the first divergence. That one may have been of
// another kind, such as cycles, and then the list can be empty although captured is 1.
int overlay_shadow_dump_detail(char* buf, size_t size) {
    static const char* const kNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                           "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                           "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};
    Out o{buf, size};
    o.put("{\"captured\":%d,\"addr\":\"0x%08X\",\"regs\":[", sd.detail ? 1 : 0, sd.detail_addr);
    // The first differing register need not be number 0, so the comma cannot depend on r.
    bool first = true;
    for (int r = 0; r < 32; ++r) {
        if (sd.nat_gpr[r] == sd.int_gpr[r]) continue;
        o.put("%s{\"r\":%d,\"name\":\"%s\",\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}", first ? "" : ",", r,
              kNames[r], sd.nat_gpr[r], sd.int_gpr[r]);
        first = false;
    }
    o.put(
        "],\"hi\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"},\"lo\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}}",
        sd.nat_hi, sd.int_hi, sd.nat_lo, sd.int_lo);
    return int(o.len);
}

void overlay_shadow_summary(uint64_t* calls, uint64_t* divergences, uint32_t* captured_addr) {
    if (calls) *calls = sd.calls;
    if (divergences) *divergences = sd.divs;
    if (captured_addr) *captured_addr = sd.detail ? sd.detail_addr : 0;
}

// Keeps the user's mode and address filter. Saved values are dropped without being restored, so
// this belongs outside a running diff. Pass counts and marks live in the candidates and are not
// touched.
void overlay_shadow_reset() {
    const bool mode = sd.mode;
    const uint32_t addr = sd.addr;
    sd = ShadowState{};
    sd.mode = mode;
    sd.addr = addr;
}
