// The parity trace (one guest thread's dispatches with up to six watched
// words and their last writers, frozen at a trigger address) and the device
// trace (every interrupt line a device raises). Armed from the environment
// at server start (PSX_PARITY_TRACE, PSX_DEVTRACE) or by the client. The
// device trace's interrupt observer is attached only while it is armed; the
// parity trace hears dispatches from the function trace and stores from the
// store hook, each behind g_parity_trace_armed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "debug_server_internal.h"
#include "psx_attach.h"
#include "psx_bus_hooks.h"
#include "psx_clock.h"
#include "psx_cpu.h"
#include "psx_debug.h"
#include "psx_debug_traces.h"
#include "psx_host_options.h"
#include "psx_irq.h"
#include "psx_memory.h"

namespace debug_server_detail {

namespace {

// Both ring sizes are powers of two (2^17 and 2^20), which the index masks below depend on; any
// other size would make slots collide or stay unused.
enum : uint32_t { kParityRing = 131072, kDeviceRing = 1048576, kWatch = 6 };
enum : uint32_t { kKindDispatch = 0, kKindYield = 3, kKindTrigger = 6 };

// One recorded dispatch or yield. w holds the watched words as they read at that moment; wwpc,
// wwcy, wwf and wwt hold the store pc, cycle, frame and thread of the last write noted for each
// word. epc and state stay zero when no thread is being watched.
struct ParityRecord {
    uint64_t seq;
    uint32_t frame, kind;
    uint64_t cycle;
    uint32_t cur_tcb, pc, ra, sp, epc, state, target;
    uint32_t w[kWatch], wwpc[kWatch];
    uint64_t wwcy[kWatch];
    uint32_t wwf[kWatch], wwt[kWatch];
};

// seq counts records kept, not slots, so it goes on rising after the ring wraps. A zero
// watched_tcb accepts every thread, and a zero trigger means the trace never freezes by itself.
// The wpc, wcycle, wframe and wtcb arrays are filled by parity_trace_note_write and copied into
// each record.
struct ParityTrace {
    int frozen;
    uint64_t seq;
    ParityRecord* ring;  // kParityRing, on first arming
    uint32_t watched_tcb, trigger, epc_off, state_off;
    uint32_t watch[kWatch];
    int watch_count;
    uint32_t wpc[kWatch], wframe[kWatch], wtcb[kWatch];
    uint64_t wcycle[kWatch];
    uint32_t last_current_tcb;
};
ParityTrace s_parity = {.epc_off = 0x88};

struct DeviceEvent {
    uint64_t seq, cycle;
    uint32_t frame, src, detail;
};
struct DeviceTrace {
    int armed;
    uint64_t seq;
    DeviceEvent* ring;  // kDeviceRing, on first arming
};
DeviceTrace s_device;

bool env_on(const char* name) {
    const char* v = psx_host_option(name);
    // Only the first character counts: unset, empty and anything starting with 0 are off, while a
    // word such as "no" is on.
    return v && *v && *v != '0';
}

uint32_t peek(uint32_t addr) {
    uint32_t v = 0;
    return psx_peek_word(addr, &v) ? v : 0;
}

bool parity_ring_ready() {
    ParityTrace& t = s_parity;
    if (!t.ring) t.ring = static_cast<ParityRecord*>(std::calloc(kParityRing, sizeof(ParityRecord)));
    return t.ring != nullptr;
}

void parity_dispatch(CPUState* ctx, uint32_t address);
void parity_yield(CPUState* ctx, uint32_t pc, uint32_t target_tcb);

// While armed every call reaches the dispatcher, as for the function trace,
// and each dispatch is recorded.
void parity_arm(int on) {
    static const PsxParityDispatchOps kDispatch = {.dispatch = parity_dispatch, .yield = parity_yield};
    // The flag goes up only if the ring exists, so a failed allocation leaves the trace disarmed
    // and parity_ctl reports armed 0. Disarming keeps the ring and its records for a later dump.
    g_parity_trace_armed = on && parity_ring_ready() ? 1 : 0;
    fntrace_attach_parity(g_parity_trace_armed ? &kDispatch : nullptr);
    fntrace_refresh_armed();
}

void parity_reset() {
    // Clears the records and the last-writer notes but leaves the watch list, thread, trigger and
    // armed flag alone, so an armed trace starts afresh with the same setup. This is also the one
    // place that lifts a freeze.
    ParityTrace& t = s_parity;
    t.seq = 0;
    t.frozen = 0;
    if (t.ring) std::fill(t.ring, t.ring + kParityRing, ParityRecord{});
    std::fill(std::begin(t.wpc), std::end(t.wpc), 0u);
    std::fill(std::begin(t.wframe), std::end(t.wframe), 0u);
    std::fill(std::begin(t.wtcb), std::end(t.wtcb), 0u);
    std::fill(std::begin(t.wcycle), std::end(t.wcycle), 0ull);
    t.last_current_tcb = 0;
}

void parity_record(uint32_t kind, uint32_t value, uint32_t ra, uint32_t sp, uint32_t target) {
    ParityTrace& t = s_parity;
    if (!g_parity_trace_armed || t.frozen || !t.ring) return;
    // The word at 0x108 is followed as a pointer, and the word it points to is taken as the
    // current thread. peek gives 0 for an unreadable address, so an unset pointer takes the else
    // branch.
    const uint32_t pcb = peek(0x108);
    uint32_t cur = 0;
    if (pcb) {
        cur = peek(pcb);
        // Stored before the filter below, so that writes noted later carry the right thread even
        // when its dispatches are not recorded.
        t.last_current_tcb = cur;
        if (t.watched_tcb && t.watched_tcb != cur) return;
    } else {
        t.last_current_tcb = 0;
        if (t.watched_tcb) return;
    }
    // With 131072 slots, record 131077 lands in slot 5 and replaces record 5. Filtered dispatches
    // return before this point and use up no sequence number.
    ParityRecord& r = t.ring[t.seq & (kParityRing - 1)];
    r = {};
    r.seq = t.seq;
    r.frame = uint32_t(s_frame_count);
    r.kind = kind;
    r.cycle = psx_get_cycle_count();
    r.cur_tcb = cur, r.pc = value, r.ra = ra, r.sp = sp, r.target = target;
    // Both offsets are relative to the watched thread's block, so without a watched thread there
    // is nothing to read.
    if (t.watched_tcb) {
        r.epc = peek(t.watched_tcb + t.epc_off);
        r.state = peek(t.watched_tcb + t.state_off);
    }
    for (int i = 0; i < int(kWatch); ++i) {
        // A watch entry of zero counts as unused and leaves its value at 0; the store side skips
        // it in the same way.
        if (i < t.watch_count && t.watch[i]) r.w[i] = peek(t.watch[i]);
        r.wwpc[i] = t.wpc[i], r.wwcy[i] = t.wcycle[i], r.wwf[i] = t.wframe[i], r.wwt[i] = t.wtcb[i];
    }
    ++t.seq;
    // The freeze comes after the record is stored and counted, so the triggering record is the
    // newest one in the ring and later calls return at the top. For a yield, target is a thread
    // block address and is compared with the trigger too.
    if (t.trigger && target == t.trigger) {
        t.frozen = 1;
        r.kind = kKindTrigger;
    }
}

// PSX_PARITY_WATCH: comma-separated C numbers, empty items skipped, six at most.
int parse_watch(const char* text, uint32_t* out) {
    int n = 0;
    const char* p = text;
    while (*p && n < int(kWatch)) {
        char* end = nullptr;
        // Base 0 accepts decimal, 0x hex and leading-zero octal. "0x10,,20 , 30" gives 16, 20, 30.
        // Where no number starts, one character is skipped and parsing goes on, so "x5" gives 5,
        // and the loop always moves forward.
        const unsigned long v = std::strtoul(p, &end, 0);
        if (end != p) out[n++] = uint32_t(v);
        p = end != p ? end : p + 1;
        while (*p == ',' || *p == ' ') ++p;
    }
    return n;
}

uint32_t env_number(const char* name, uint32_t fallback) {
    const char* v = psx_host_option(name);
    // The fallback serves only an unset or empty option. Text that is not a number parses as 0,
    // which switches off the thread filter or the trigger.
    return v && *v ? uint32_t(std::strtoul(v, nullptr, 0)) : fallback;
}

void device_raised(uint32_t irq, int tag) {
    DeviceTrace& d = s_device;
    // The ring needs no null test here because device_arm attaches this observer only when the
    // ring was allocated.
    DeviceEvent& e = d.ring[d.seq & (kDeviceRing - 1)];
    e = {d.seq, psx_get_cycle_count(), uint32_t(s_frame_count), irq, uint32_t(tag)};
    ++d.seq;
}

void device_arm(int on) {
    DeviceTrace& d = s_device;
    if (on && !d.ring) d.ring = static_cast<DeviceEvent*>(std::calloc(kDeviceRing, sizeof(DeviceEvent)));
    // armed reflects what really happened: a request to arm with no memory for the ring ends up as
    // 0, and the observer is detached.
    d.armed = on && d.ring ? 1 : 0;
    static const PsxIrqTraceOps kOps = {.raised = device_raised};
    psx_irq_attach_trace(d.armed ? &kOps : nullptr);
}

const char* parity_kind_name(uint32_t k) {
    // The position in this table is the kind number, so it must agree with the kKind constants: 0
    // dispatch, 3 yield, 6 trigger.
    static const char* const kNames[] = {"dispatch", "changethread", "rfe", "yield", "save", "restore", "trigger"};
    return k < 7 ? kNames[k] : "?";
}

const char* device_source_name(uint32_t s) {
    static const char* const kNames[] = {"vblank", "gpu",  "cdrom", "dma", "timer0", "timer1",
                                         "timer2", "sio0", "sio1",  "spu", "pio"};
    return s < 11 ? kNames[s] : "?";
}

// ---- commands -------------------------------------------------------------------

void cmd_parity_ctl(const Request& r) {
    // Reset runs before arm, so one request can do both and start from an empty ring. A missing
    // arm, or a value other than 0 or 1, leaves the armed state as it was.
    if (req_int(r.body, "reset", 0)) parity_reset();
    const int arm = req_int(r.body, "arm", -1);
    if (arm == 0 || arm == 1) parity_arm(arm);
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"armed\":%d,\"frozen\":%d,\"total\":%llu}\n", r.id, g_parity_trace_armed,
               s_parity.frozen, (unsigned long long)s_parity.seq);
    debug_server_send_line(out);
}

bool same_run(const ParityRecord& a, const ParityRecord& b) {
    // pc, ra, sp and cycle are left out of the comparison on purpose of the transitions view: a
    // run lasts as long as the watched state stays the same, wherever the code goes. Yields and
    // triggers never join a run.
    return a.kind == kKindDispatch && b.kind == kKindDispatch && a.epc == b.epc && a.state == b.state &&
           std::memcmp(a.w, b.w, sizeof a.w) == 0;
}

void cmd_parity_dump(const Request& r) {
    const ParityTrace& t = s_parity;
    const uint32_t count = uint32_t(std::clamp(req_int(r.body, "count", int(kParityRing)), 1, int(kParityRing)));
    const bool transitions = req_int(r.body, "transitions", 0) != 0;
    const uint64_t kept = t.ring ? std::min<uint64_t>(t.seq, kParityRing) : 0;
    const uint32_t n = uint32_t(std::min<uint64_t>(kept, count));
    std::vector<ParityRecord> copy;
    std::string out;
    try {
        copy.resize(n);
    } catch (const std::bad_alloc&) { return reply_error(r.id, "oom"); }
    // Copies the newest n records, oldest first. With seq 131077 and n 131072 the first index is
    // 5, the slot of the oldest record still held.
    for (uint32_t i = 0; i < n; ++i) copy[i] = t.ring[(t.seq - n + i) & (kParityRing - 1)];
    if (!reserve_reply(out, size_t(12) << 20, r.id)) return;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"frozen\":%d,\"count\":%u,\"entries\":[", r.id,
               (unsigned long long)t.seq, g_parity_trace_armed, t.frozen, n);
    unsigned emitted = 0;
    uint32_t reps = 1;
    // The limit is 2048 bytes short of the 12 MiB reserved, which leaves room for the last entry
    // and the closing text. Entries run oldest first, so a reply that fills up lacks the newest
    // ones; compare emitted with count.
    for (uint32_t i = 0; i < n && out.size() <= 12580864; ++i) {
        const ParityRecord& e = copy[i];
        // A run is printed as its last record, with reps as its length: three matching dispatches
        // in a row give one entry with reps 3 and the seq of the third. The last record has no
        // successor and is therefore printed.
        if (transitions && i + 1 < n && same_run(e, copy[i + 1])) {
            ++reps;
            continue;
        }
        append_fmt(out,
                   "%s{\"seq\":%llu,\"frame\":%u,\"cycle\":%llu,\"reps\":%u,\"kind\":\"%s\",\"cur_tcb\":\"0x%08X\","
                   "\"pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"epc\":\"0x%08X\",\"state\":\"0x%08X\","
                   "\"target\":\"0x%08X\",\"w\":[",
                   emitted ? "," : "", (unsigned long long)e.seq, e.frame, (unsigned long long)e.cycle,
                   transitions ? reps : 1u, parity_kind_name(e.kind), e.cur_tcb, e.pc, e.ra, e.sp, e.epc, e.state,
                   e.target);
        for (int k = 0; k < int(kWatch); ++k) append_fmt(out, "%s\"0x%08X\"", k ? "," : "", e.w[k]);
        out += "],\"wwpc\":[";
        for (int k = 0; k < int(kWatch); ++k) append_fmt(out, "%s\"0x%08X\"", k ? "," : "", e.wwpc[k]);
        out += "],\"wwcy\":[";
        for (int k = 0; k < int(kWatch); ++k) append_fmt(out, "%s%llu", k ? "," : "", (unsigned long long)e.wwcy[k]);
        out += "],\"wwf\":[";
        for (int k = 0; k < int(kWatch); ++k) append_fmt(out, "%s%u", k ? "," : "", e.wwf[k]);
        out += "],\"wwt\":[";
        for (int k = 0; k < int(kWatch); ++k) append_fmt(out, "%s\"0x%08X\"", k ? "," : "", e.wwt[k]);
        out += "]}";
        ++emitted;
        reps = 1;
    }
    append_fmt(out, "],\"emitted\":%u}\n", emitted);
    debug_server_send_line(out);
}

void cmd_devtrace_ctl(const Request& r) {
    // As with the parity trace, reset leaves the armed state alone and recording continues from
    // sequence 0.
    if (req_int(r.body, "reset", 0)) {
        s_device.seq = 0;
        if (s_device.ring) std::fill(s_device.ring, s_device.ring + kDeviceRing, DeviceEvent{});
    }
    const int arm = req_int(r.body, "arm", -1);
    if (arm == 0 || arm == 1) device_arm(arm);
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%llu}\n", r.id, s_device.armed,
               (unsigned long long)s_device.seq);
    debug_server_send_line(out);
}

void cmd_devtrace_dump(const Request& r) {
    const DeviceTrace& d = s_device;
    const uint32_t count = uint32_t(std::clamp<int64_t>(req_i64(r.body, "count", 65536), 1, kDeviceRing));
    const uint64_t cyc_lo = uint64_t(req_i64(r.body, "cyc_lo", 0));
    const int64_t hi = req_i64(r.body, "cyc_hi", -1);
    // A negative or missing cyc_hi means no upper bound. The window is half open: cyc_lo is
    // included and cyc_hi is not.
    const uint64_t cyc_hi = hi < 0 ? ~0ull : uint64_t(hi);
    const int src = req_int(r.body, "src", -1);
    const uint64_t kept = d.ring ? std::min<uint64_t>(d.seq, kDeviceRing) : 0;
    const uint32_t n = uint32_t(std::min<uint64_t>(kept, count));
    std::string out;
    if (!reserve_reply(out, size_t(12) << 20, r.id)) return;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"count\":%u,\"events\":[", r.id,
               (unsigned long long)d.seq, d.armed, n);
    unsigned emitted = 0;
    // n is fixed before the filters run, so they search only the newest n events. count in the
    // reply is the number looked at, and emitted the number that passed.
    for (uint32_t i = 0; i < n && out.size() <= 12582656; ++i) {
        const DeviceEvent& e = d.ring[(d.seq - n + i) & (kDeviceRing - 1)];
        if (e.cycle < cyc_lo || e.cycle >= cyc_hi || (src >= 0 && e.src != uint32_t(src))) continue;
        append_fmt(out, "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"srcn\":%u,\"src\":\"%s\",\"detail\":%u}",
                   emitted ? "," : "", (unsigned long long)e.seq, (unsigned long long)e.cycle, e.frame, e.src,
                   device_source_name(e.src), e.detail);
        ++emitted;
    }
    append_fmt(out, "],\"emitted\":%u}\n", emitted);
    debug_server_send_line(out);
}

void parity_dispatch(CPUState* ctx, uint32_t address) {
    // The address serves as both pc and target, which is how a dispatch to the trigger address
    // freezes the trace. r[31] and r[29] are the MIPS return address and stack pointer.
    parity_record(kKindDispatch, address, ctx->r[31], ctx->r[29], address);
}

void parity_yield(CPUState* ctx, uint32_t pc, uint32_t target_tcb) {
    parity_record(kKindYield, pc, ctx->r[31], ctx->r[29], target_tcb);
}

}  // namespace

void parity_trace_start() {
    static bool done = false;
    // The environment is applied once; a later call must not undo what a client has armed or
    // disarmed since.
    if (done) return;
    done = true;
    const bool parity = env_on("PSX_PARITY_TRACE");
    if (parity) {
        ParityTrace& t = s_parity;
        // An option of "0" is meaningful here: it records all threads, or disables the trigger on
        // the next line.
        t.watched_tcb = env_number("PSX_PARITY_TCB", 0xA000E35Cu);
        t.trigger = env_number("PSX_PARITY_TRIGGER", 0x800CD3F8u);
        t.epc_off = 0x88;
        t.state_off = 0;
        const char* list = psx_host_option("PSX_PARITY_WATCH");
        if (list && *list) {
            t.watch_count = parse_watch(list, t.watch);
        } else {
            static const uint32_t kDefault[kWatch] = {0x801FEB78u, 0x8006D9ACu, 0x800CD3F8u,
                                                      0x800CD3FCu, 0x800CD404u, 0x800200F4u};
            std::copy(std::begin(kDefault), std::end(kDefault), t.watch);
            t.watch_count = int(kWatch);
        }
        parity_arm(1);
        std::printf("psxmorvek: parity trace ARMED tcb=0x%08X trigger=0x%08X (%d watch)\n", t.watched_tcb, t.trigger,
                    t.watch_count);
    }
    // Arming the parity trace brings the device trace with it, even when PSX_DEVTRACE is unset.
    if (parity || env_on("PSX_DEVTRACE")) {
        device_arm(1);
        std::printf("psxmorvek: device-event trace ARMED\n");
    }
    std::fflush(stdout);
}

void parity_trace_stop() { psx_irq_attach_trace(nullptr); }

void parity_trace_note_write(uint32_t addr, uint32_t size) {
    ParityTrace& t = s_parity;
    if (t.frozen || t.watch_count == 0) return;
    // Masking drops the segment bits, so cached and uncached views of a word match. A hit is any
    // overlap with the four watched bytes: for 0x8006D9AC a byte store at 0x6D9AF counts (0x6D9AF
    // < 0x6D9B0), and one at 0x6D9B0 does not. A size of 0 is treated as 1.
    const uint32_t p = addr & 0x1FFFFFFFu, e = p + (size ? size : 1);
    for (int i = 0; i < t.watch_count; ++i) {
        const uint32_t a = t.watch[i] & 0x1FFFFFFFu;
        if (!t.watch[i] || !(p < a + 4 && a < e)) continue;
        t.wpc[i] = g_debug_last_store_pc;
        t.wcycle[i] = psx_get_cycle_count();
        t.wframe[i] = uint32_t(s_frame_count);
        // This is the thread seen at the last dispatch or yield, not one read at the time of the
        // store.
        t.wtcb[i] = t.last_current_tcb;
    }
}

const Command kParityCommands[] = {
    {"parity_ctl", cmd_parity_ctl},
    {"parity_dump", cmd_parity_dump},
    {"devtrace_ctl", cmd_devtrace_ctl},
    {"devtrace_dump", cmd_devtrace_dump},
    {nullptr, nullptr},
};

}  // namespace debug_server_detail

void debug_server_arm_env_traces() { debug_server_detail::parity_trace_start(); }
