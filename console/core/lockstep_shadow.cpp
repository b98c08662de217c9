// The lockstep shadow (see psx_precise.h): one run of guest code recorded
// load by load and store by store, and a second run of the same code replayed
// against it. A replay never stops the code it feeds: a load that does not
// match returns 0, a store that does not match is dropped, and only the first
// divergence is described.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "psx_bus_hooks.h"
#include "psx_clock.h"
#include "psx_debug.h"
#include "psx_dispatch.h"
#include "psx_irq_delivery.h"
#include "psx_memory.h"
#include "psx_precise.h"

// Bit 2 is set while a lockstep check is armed (read by the debug server).
uint32_t g_psx_debug_block_interest = 0;

namespace {

constexpr uint32_t kInterestLockstep = 4;
constexpr int kReportTrace = 48;

// The first divergence of a debug check, as its report shows it.
struct CheckDivergence {
    int32_t found, kind;
    uint32_t frame, where, pc, addr, expected, actual, reg;
    int32_t div_idx, trace_n;
    PsxLsEntry trace[kReportTrace];
};

struct LsState {
    int32_t owner;  // 0 none, 1 recording, 2 replaying
    PsxLsEntry trace[PSX_LS_TRACE_MAX];
    int32_t n, idx;
    int32_t overflow, unreplayable, replay_done, saw_exception;
    int32_t mismatch, m_kind;
    uint32_t m_addr, m_pc, m_exp, m_act;
    uint32_t noted_pc;

    // Block check.
    int32_t frame_lo, frame_hi, record_only;
    uint64_t blocks_checked;
    CheckDivergence block_div;
    // Function check.
    int32_t f_frame_lo, f_frame_hi, f_record_only;
    int32_t f_active, f_irq_seen;
    uint32_t f_target, f_frame;
    PsxLsFuncCounters f_count;
    CheckDivergence func_div;
};
LsState s_ls = {};

void install_bus_hooks() {
    static const PsxBusShadowOps bus_ops = {
        .read = ls_read_hook, .write = ls_write_hook, .record_unreplayable = ls_shadow_record_unreplayable};
    psx_bus_attach_shadow(&bus_ops);
}

bool mode_busy() { return s_ls.owner != 0 || g_ls_mode != 0 || g_ls_replay_active != 0; }

void append(uint8_t kind, uint32_t width, uint32_t addr, uint32_t value) {
    if (s_ls.n >= PSX_LS_TRACE_MAX) {
        s_ls.overflow = 1;
        return;
    }
    s_ls.trace[s_ls.n++] = {kind, (uint8_t)width, addr, value};
}

// A shadow replay that left its record (an access it did not make, or one
// past its end) compares nothing more: the code it runs is asked to stop,
// else a loop waiting on a device the replay no longer feeds never ends.
void replay_lost() {
    if (s_ls.owner == 2) g_psx_call_bail = 1;
}

void diverge(int32_t kind, uint32_t addr, uint32_t expected, uint32_t actual) {
    replay_lost();
    if (s_ls.mismatch) return;
    s_ls.mismatch = 1;
    s_ls.m_kind = kind;
    s_ls.m_addr = addr;
    s_ls.m_pc = s_ls.noted_pc;
    s_ls.m_exp = expected;
    s_ls.m_act = actual;
}

void put_out(int32_t* p, int32_t v) {
    if (p) *p = v;
}

void set_interest_from_windows() {
    if (s_ls.frame_hi != 0 || s_ls.f_active) g_psx_debug_block_interest |= kInterestLockstep;
    else g_psx_debug_block_interest &= ~kInterestLockstep;
}

// Bounded text: every append stays inside the buffer; the length returned is
// what was written.
struct Out {
    char* buf;
    size_t size, len;
    __attribute__((format(printf, 2, 3))) void put(const char* fmt, ...) {
        if (!buf || len + 1 >= size) return;
        va_list ap;
        va_start(ap, fmt);
        int n = std::vsnprintf(buf + len, size - len, fmt, ap);
        va_end(ap);
        if (n < 0) return;
        len = (size_t)n >= size - len ? size - 1 : len + (size_t)n;
    }
    size_t left() const { return size > len ? size - len : 0; }
};

void put_trace(Out& o, const CheckDivergence& d) {
    o.put("\"trace\":[");
    for (int32_t i = 0; i < d.trace_n && o.left() >= 48; ++i) {
        const PsxLsEntry& e = d.trace[i];
        o.put("%s\"%c%u:%08X=%08X\"", i ? "," : "", e.kind ? 'W' : 'R', (unsigned)e.width, e.addr, e.value);
    }
    o.put("]");
}

const char* name_of(int32_t kind, const char* const* names, int32_t count) {
    return kind >= 0 && kind < count ? names[kind] : "none";
}

}  // namespace

// ---- shadow ----------------------------------------------------------------

int32_t ls_shadow_record_begin(void) {
    if (mode_busy() || s_ls.f_active) return 0;
    install_bus_hooks();
    s_ls.n = s_ls.idx = 0;
    s_ls.overflow = s_ls.unreplayable = s_ls.mismatch = s_ls.m_kind = 0;
    s_ls.replay_done = s_ls.saw_exception = 0;
    s_ls.owner = 1;
    g_ls_mode = 1;
    return 1;
}

int32_t ls_shadow_record_end(int32_t* trace_len, int32_t* saw_exception) {
    if (s_ls.owner != 1 || g_ls_mode != 1) return 0;
    g_ls_mode = 0;
    s_ls.owner = 0;
    put_out(trace_len, s_ls.n);
    put_out(saw_exception, s_ls.saw_exception);
    return !s_ls.overflow && !s_ls.unreplayable;
}

void ls_shadow_record_unreplayable(void) {
    if (s_ls.owner == 1 && g_ls_mode == 1) s_ls.unreplayable = 1;
}

int32_t ls_shadow_replay_begin(void) {
    if (mode_busy() || s_ls.overflow || s_ls.unreplayable) return 0;
    install_bus_hooks();
    s_ls.idx = 0;
    s_ls.mismatch = s_ls.m_kind = 0;
    s_ls.replay_done = 0;
    s_ls.owner = 2;
    psx_clock_set_replay(1);
    g_ls_mode = 2;
    return 1;
}

int32_t ls_shadow_replay_end(int32_t* consumed, int32_t* kind, int32_t* pc, int32_t* addr, int32_t* expected,
                             int32_t* actual) {
    if (s_ls.owner != 2) return 0;
    const int32_t ok = !s_ls.mismatch && !s_ls.replay_done && s_ls.idx == s_ls.n;
    g_ls_mode = 0;
    psx_clock_set_replay(0);
    s_ls.owner = 0;
    put_out(consumed, s_ls.idx);
    put_out(kind, s_ls.m_kind);
    put_out(pc, (int32_t)s_ls.m_pc);
    put_out(addr, (int32_t)s_ls.m_addr);
    put_out(expected, (int32_t)s_ls.m_exp);
    put_out(actual, (int32_t)s_ls.m_act);
    return ok;
}

void ls_shadow_abort(void) {
    g_ls_mode = 0;
    psx_clock_set_replay(0);
    s_ls.owner = 0;
    s_ls.saw_exception = 0;
}

uint32_t ls_read_hook(uint32_t addr, uint32_t width, uint32_t value) {
    if (g_ls_mode == 1) {
        append(0, width, addr, value);
        return value;
    }
    if (g_ls_mode != 2) return value;
    if (s_ls.idx >= s_ls.n) {
        s_ls.replay_done = 1;
        replay_lost();
        return 0;
    }
    const PsxLsEntry& e = s_ls.trace[s_ls.idx];
    if (e.kind == 0 && e.width == width && e.addr == addr) {
        ++s_ls.idx;
        return e.value;
    }
    diverge(1, addr, addr, e.addr);
    return 0;
}

void ls_write_hook(uint32_t addr, uint32_t width, uint32_t value) {
    if (g_ls_mode == 1) {
        append(1, width, addr, value);
        return;
    }
    if (g_ls_mode != 2) return;
    if (s_ls.idx >= s_ls.n) {
        s_ls.replay_done = 1;
        replay_lost();
        return;
    }
    const PsxLsEntry& e = s_ls.trace[s_ls.idx];
    if (e.kind == 1 && e.width == width && e.addr == addr) {
        if (e.value != value) diverge(3, addr, value, e.value);
        ++s_ls.idx;
        return;
    }
    diverge(2, addr, addr, e.addr);
}

void ls_suppress_begin(void) { psx_ls_suppress_set(g_ls_suppress_record + 1); }

void ls_suppress_end(void) {
    if (g_ls_suppress_record > 0) psx_ls_suppress_set(g_ls_suppress_record - 1);
}

void ls_note_exception_entry(void) {
    if (s_ls.f_active) s_ls.f_irq_seen = 1;
    if (s_ls.owner == 1) s_ls.saw_exception = 1;
}

void ls_note_pc(uint32_t pc) { s_ls.noted_pc = pc; }

int32_t ls_trace_length(void) { return s_ls.n; }

const PsxLsEntry* ls_trace_entry(int32_t i) { return i >= 0 && i < s_ls.n ? &s_ls.trace[i] : nullptr; }

// ---- debug checks ------------------------------------------------------------
// The block-leader hook that would snapshot the context and start a
// recording has no caller in this program, so neither check ever records:
// an armed function call ends as unhandled and the block report stays empty.

void ls_set_window(int32_t first, int32_t last) {
    s_ls.frame_lo = first;
    s_ls.frame_hi = last;
    set_interest_from_windows();
}

void ls_func_set_window(int32_t first, int32_t last) {
    s_ls.f_frame_lo = first;
    s_ls.f_frame_hi = last;
}

void ls_set_record_only(int32_t on) { s_ls.record_only = on ? 1 : 0; }

void ls_func_set_record_only(int32_t on) { s_ls.f_record_only = on ? 1 : 0; }

void ls_func_enter(uint32_t target, CPUState* ctx) {
    if (s_ls.f_frame_hi == 0 || s_ls.func_div.found || !ctx) return;
    if (mode_busy() || s_ls.f_active) {
        ++s_ls.f_count.skipped_conflict;
        return;
    }
    if (psx_get_in_exception()) {
        ++s_ls.f_count.skipped_irq;
        return;
    }
    const int64_t frame = (int64_t)s_frame_count;
    if (frame < s_ls.f_frame_lo || frame > s_ls.f_frame_hi) {
        ++s_ls.f_count.skipped_disabled;
        return;
    }
    const uint32_t p = target & 0x1FFFFFFFu;
    if (p < 0x10000u || p >= g_psx_ram_size) return;
    g_psx_debug_block_interest |= kInterestLockstep;
    s_ls.f_target = target;
    s_ls.f_frame = (uint32_t)frame;
    s_ls.f_irq_seen = 0;
    s_ls.f_active = 1;
}

void ls_func_exit(uint32_t target, CPUState* ctx, uint32_t result) {
    (void)ctx;
    (void)result;
    if (!s_ls.f_active) return;
    g_ls_mode = 0;
    s_ls.f_active = 0;
    set_interest_from_windows();
    if (target != s_ls.f_target) {
        ++s_ls.f_count.skipped_conflict;
        return;
    }
    ++s_ls.f_count.skipped_unhandled;  // no recording was started for it
}

void ls_func_abandon(void) {
    if (!s_ls.f_active) return;
    s_ls.f_active = 0;
    set_interest_from_windows();
}

void ls_func_counters(PsxLsFuncCounters* out) {
    if (out) *out = s_ls.f_count;
}

int32_t ls_get_diverge_json(char* buf, size_t size) {
    static const char* const kinds[] = {
        "none",    "reg", "hi", "lo", "write-val", "read-addr", "write-addr", "trace-exhausted", "compiled-extra-ops",
        "path-cap"};
    const CheckDivergence& d = s_ls.block_div;
    Out o = {buf, size, 0};
    if (buf && size) buf[0] = 0;
    o.put(
        "{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"block\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
        "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%u,\"blocks_checked\":%llu,"
        "\"window\":[%d,%d],\"div_idx\":%d,",
        d.found, name_of(d.kind, kinds, 10), d.frame, d.where, d.pc, d.addr, d.expected, d.actual, d.reg,
        (unsigned long long)s_ls.blocks_checked, s_ls.frame_lo, s_ls.frame_hi, d.div_idx);
    put_trace(o, d);
    o.put("}");
    return (int32_t)o.len;
}

int32_t ls_get_func_json(char* buf, size_t size) {
    static const char* const kinds[] = {"none",
                                        "gpr",
                                        "hi",
                                        "lo",
                                        "pc",
                                        "write-val",
                                        "read-addr",
                                        "write-addr",
                                        "trace-exhausted",
                                        "trace-leftover",
                                        "path-cap",
                                        "unsupported"};
    const CheckDivergence& d = s_ls.func_div;
    const PsxLsFuncCounters& c = s_ls.f_count;
    Out o = {buf, size, 0};
    if (buf && size) buf[0] = 0;
    o.put(
        "{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"entry\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
        "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%u,\"segments_checked\":%llu,"
        "\"skipped_irq\":%llu,\"skipped_overflow\":%llu,\"skipped_unhandled\":%llu,\"skipped_conflict\":%llu,"
        "\"skipped_disabled\":%llu,\"window\":[%d,%d],\"trace_ops\":0,\"replay_ops\":0,\"steps\":0,"
        "\"div_idx\":%d,",
        d.found, name_of(d.kind, kinds, 12), d.frame, d.where, d.pc, d.addr, d.expected, d.actual, d.reg,
        (unsigned long long)c.segments, (unsigned long long)c.skipped_irq, (unsigned long long)c.skipped_overflow,
        (unsigned long long)c.skipped_unhandled, (unsigned long long)c.skipped_conflict,
        (unsigned long long)c.skipped_disabled, s_ls.f_frame_lo, s_ls.f_frame_hi, d.div_idx);
    put_trace(o, d);
    o.put("}");
    return (int32_t)o.len;
}

void ls_reset_for_tests(void) {
    ls_shadow_abort();
    std::memset(&s_ls, 0, sizeof s_ls);
    g_psx_debug_block_interest = 0;
    psx_ls_suppress_set(0);
}
