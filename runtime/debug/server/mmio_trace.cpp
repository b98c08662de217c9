// Hardware-register traces: every register write folds into the frame's
// MMIO fingerprint and enters the write ring (GP1 writes also the GP1 ring);
// reads inside the armed ranges enter the read ring. Both feed the
// single-frame record. The bus reports the accesses through its register
// trace table, attached while the server runs; the rings are allocated at
// server start and kept for the process.
#include <algorithm>
#include <cstdlib>

#include "debug_server_internal.h"
#include "frame_history.h"
#include "psx_bus_hooks.h"
#include "psx_clock.h"
#include "psx_cpu.h"
#include "psx_debug.h"
#include "psx_gpu.h"
#include "psx_irq.h"
#include "write_trace.h"

namespace debug_server_detail {

namespace {

// Both ring sizes are powers of two because a slot is found with seq & (size - 1) instead of a
// division. Any new size must also be a power of two, or some slots would never be used and
// entries would overwrite each other early.
enum : uint32_t { kMmioRing = 262144, kGp1Ring = 524288, kReadRanges = 8 };
constexpr uint32_t kGp1Port = 0x1F801814u;

// One traced access with the CPU context around it. The store pc and the CPU state's own pc are
// kept apart as pc and cpu_pc, since they come from different sources. The frame is cut to 32
// bits.
struct MmioAccess {
    uint64_t seq;
    uint32_t addr, val, func, pc, cpu_pc, ra, sp, a0, a1, a2, a3, sr, epc, i_stat, i_mask, frame;
    uint8_t w;
};

struct MmioRange {
    uint32_t lo, hi;  // physical, hi exclusive
};

// Each seq counter is the number the next entry will get, and so also the count since start or the
// last clear. A ring pointer is null before the start or when its allocation failed, so the hooks
// and the dumps test it before use.
struct MmioTrace {
    int started;
    MmioAccess* writes;  // kMmioRing
    MmioAccess* reads;  // kMmioRing
    MmioAccess* gp1;  // kGp1Ring
    uint64_t write_seq, read_seq, gp1_seq;
    MmioRange ranges[kReadRanges];
    int range_count;
};
MmioTrace s_mmio;

// The entry is wiped first because slots are reused: without a CPU pointer the register fields
// then read zero instead of showing the values of the access that held the slot before.
void fill(MmioAccess& e, uint64_t seq, uint32_t addr, uint32_t value, uint8_t width) {
    e = {};
    e.seq = seq;
    e.addr = addr, e.val = value, e.w = width;
    e.func = g_debug_current_func_addr;
    e.pc = g_debug_last_store_pc;
    if (const CPUState* c = debug_cpu_ptr) {
        e.cpu_pc = c->pc, e.ra = c->r[31], e.sp = c->r[29];
        e.a0 = c->r[4], e.a1 = c->r[5], e.a2 = c->r[6], e.a3 = c->r[7];
        e.sr = c->cop0[12], e.epc = c->cop0[14];
    }
    e.i_stat = psx_irq_stat(), e.i_mask = psx_irq_mask();
    e.frame = uint32_t(s_frame_count);
}

// The rings stop growing once the capture freeze frame is reached.
bool rings_frozen() {
    // A freeze frame of 0 means no freeze. With 100, accesses in frames 0 to 99 are kept and those
    // from frame 100 on are dropped, so the rings still hold the lead-up when a client asks for
    // them.
    const uint32_t f = g_wtrace.freeze_frame;
    return f != 0 && uint32_t(s_frame_count) >= f;
}

// The fingerprint and the single-frame record come before the ring checks, so a frozen or missing
// ring does not change either of them. Writes made during a render pass leave no trace at all.
void mmio_write(uint32_t addr, uint32_t value, uint8_t width) {
    if (g_psx_render_pass_active) return;
    FrameHistory& h = g_history;
    // In quiet mode a write is only counted in qc; the hash, its count mc, the record and the
    // rings all stay as they were.
    if (h.fmv_quiet) {
        ++h.fp.qc;
        return;
    }
    const uint32_t pc = g_debug_last_store_pc;
    // Each of the three words is xored in and then multiplied, so the result depends on the order
    // of the writes as well as on their contents. The width is not part of the hash. Changing the
    // order of address, value and pc would make fingerprints incomparable with earlier ones.
    h.fp.mmio = (((h.fp.mmio ^ addr) * kFnvPrime ^ value) * kFnvPrime ^ pc) * kFnvPrime;
    ++h.fp.mc;
    // rec_note checks the frame again; testing here first spares the cycle count and register
    // lookups while nothing is armed.
    if (h.rec_frame >= 0) {
        const CPUState* c = debug_cpu_ptr;
        rec_note(kAccMmioW, addr, value, pc, c ? c->r[31] : 0, psx_get_cycle_count(), s_frame_count);
    }
    MmioTrace& t = s_mmio;
    if (!t.writes || rings_frozen()) return;
    // The mask wraps the counter into the ring: write 262144 lands in slot 0 and replaces write 0.
    MmioAccess& e = t.writes[t.write_seq & (kMmioRing - 1)];
    fill(e, t.write_seq++, addr, value, width);
    if (addr != kGp1Port || !t.gp1) return;
    // The GP1 copy is renumbered with its own counter, because slot and window arithmetic for this
    // ring work on gp1_seq. Keeping GP1 writes apart lets them outlive the flood of other register
    // writes in the main ring.
    MmioAccess& g = t.gp1[t.gp1_seq & (kGp1Ring - 1)];
    g = e;
    g.seq = t.gp1_seq++;
}

// Reads never touch the fingerprint, and quiet mode does not count them. The single-frame record
// takes reads of every register, while the read ring takes just those inside an armed range.
void mmio_read(uint32_t addr, uint32_t value, uint8_t width) {
    if (g_psx_render_pass_active) return;
    FrameHistory& h = g_history;
    if (h.fmv_quiet) return;
    if (h.rec_frame >= 0) {
        const CPUState* c = debug_cpu_ptr;
        rec_note(kAccMmioR, addr, value, g_debug_last_store_pc, c ? c->r[31] : 0, psx_get_cycle_count(), s_frame_count);
    }
    MmioTrace& t = s_mmio;
    if (!t.reads || t.range_count == 0 || rings_frozen()) return;
    // Dropping the top three address bits makes the cached and uncached mirrors match the same
    // range. The test is an overlap of half-open spans: a 2-byte read at 0x1F801802 ends at
    // 0x1F801804 and hits the range 0x1F801800 to 0x1F801804, while a read at 0x1F801804 misses
    // it. The entry keeps the address as it was reported.
    const uint32_t p = addr & 0x1FFFFFFFu, e = p + width;
    bool hit = false;
    for (int i = 0; i < t.range_count && !hit; ++i) hit = t.ranges[i].lo < e && p < t.ranges[i].hi;
    if (!hit) return;
    fill(t.reads[t.read_seq & (kMmioRing - 1)], t.read_seq, addr, value, width);
    ++t.read_seq;
}

// ---- commands -------------------------------------------------------------------

struct Window {
    // Works out which sequence numbers a ring still holds. For a total of 300000 and a capacity of
    // 262144, available is 262144 and oldest is 37856; for a total of 10 they are 10 and 0.
    uint64_t total, available, oldest;
    Window(uint64_t t, uint64_t cap) : total(t), available(std::min(t, cap)), oldest(t - std::min(t, cap)) {}
};

void append_access(std::string& out, const MmioAccess& e, bool first) {
    append_fmt(out,
               "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\","
               "\"cpu_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
               "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"i_stat\":\"0x%08X\","
               "\"i_mask\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
               first ? "" : ",", (unsigned long long)e.seq, e.addr, e.val, e.func, e.pc, e.cpu_pc, e.ra, e.sp, e.a0,
               e.a1, e.a2, e.a3, e.sr, e.epc, e.i_stat, e.i_mask, e.frame, unsigned(e.w));
}

// Serves both the read and the write ring, which share the capacity kMmioRing used for the window
// and the mask here. A ring of another size cannot be passed in.
void ring_dump(const Request& r, const MmioAccess* ring, uint64_t total, const char* absent) {
    if (!ring) return reply_error(r.id, absent);
    const int count = std::clamp(req_int(r.body, "count", 65536), 1, int(kMmioRing));
    const bool newest = req_int(r.body, "newest", 0) != 0;
    uint32_t addr = 0;
    const bool by_addr = req_addr(r.body, "addr", &addr);
    const int frame_lo = req_int(r.body, "frame_lo", -1), frame_hi = req_int(r.body, "frame_hi", -1);
    // Allows 512 bytes per entry plus the frame of the reply, up to 128 MiB. The default count of
    // 65536 gives 33554688 bytes; the largest count, 262144, reaches the ceiling.
    const size_t cap = std::min<size_t>(size_t(count) * 512 + 256, size_t(134217728));
    std::string out;
    if (!reserve_reply(out, cap, r.id)) return;
    const Window win(total, kMmioRing);
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", r.id,
               (unsigned long long)win.total, unsigned(win.available));
    unsigned emitted = 0;
    // The count limits the entries sent, not those looked at, so a narrow filter may scan the
    // whole window.
    for (uint64_t i = 0; i < win.available && emitted < unsigned(count) && out.size() + 256 < cap; ++i) {
        // With a total of 300000, newest walks from 299999 down to 37856, so the reply is in
        // falling order; otherwise it climbs from 37856.
        const uint64_t seq = newest ? win.total - 1 - i : win.oldest + i;
        const MmioAccess& e = ring[seq & (kMmioRing - 1)];
        // The address must equal the stored one exactly; no mirror bits are dropped here. A
        // negative frame bound means no bound, and both bounds are inclusive.
        if (by_addr && e.addr != addr) continue;
        if (frame_lo >= 0 && int32_t(e.frame) < frame_lo) continue;
        if (frame_hi >= 0 && int32_t(e.frame) > frame_hi) continue;
        append_access(out, e, emitted == 0);
        ++emitted;
    }
    append_fmt(out, "],\"emitted\":%u}", emitted);
    debug_server_send_line(out);
}

// Ranges are only added, never removed, and two of the eight slots are taken at start, which
// leaves six for clients. The reply shows the masked bounds, so 0xBF801070 comes back as
// 0x1F801070.
void cmd_rtrace_arm(const Request& r) {
    MmioTrace& t = s_mmio;
    uint32_t lo = 0, hi = 0;
    if (!req_addr(r.body, "lo", &lo)) return reply_error(r.id, "missing lo");
    if (!req_addr(r.body, "hi", &hi)) return reply_error(r.id, "missing hi");
    if (t.range_count >= int(kReadRanges)) return reply_error(r.id, "max ranges reached");
    const int slot = t.range_count++;
    t.ranges[slot] = {lo & 0x1FFFFFFFu, hi & 0x1FFFFFFFu};
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", r.id, slot,
               t.ranges[slot].lo, t.ranges[slot].hi);
    debug_server_send_line(out);
}

void cmd_rtrace_ranges(const Request& r) {
    const MmioTrace& t = s_mmio;
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", r.id, t.range_count);
    for (int i = 0; i < t.range_count; ++i)
        append_fmt(out, "%s{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i ? "," : "", i, t.ranges[i].lo,
                   t.ranges[i].hi);
    out += "]}";
    debug_server_send_line(out);
}

// An empty ring and a ring with one entry both report newest_seq 0; total tells them apart.
void cmd_rtrace_stats(const Request& r) {
    const MmioTrace& t = s_mmio;
    const Window win(t.read_seq, kMmioRing);
    std::string out;
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"oldest_seq\":%llu,\"newest_seq\":%llu,"
               "\"ranges\":%d}",
               r.id, (unsigned long long)t.read_seq, unsigned(kMmioRing), (unsigned long long)win.oldest,
               (unsigned long long)(t.read_seq ? t.read_seq - 1 : 0), t.range_count);
    debug_server_send_line(out);
}

void cmd_rtrace_dump(const Request& r) { ring_dump(r, s_mmio.reads, s_mmio.read_seq, "rtrace not initialized"); }
void cmd_mmio_dump(const Request& r) { ring_dump(r, s_mmio.writes, s_mmio.write_seq, "mmio trace not initialized"); }

// The counter goes back to zero even without a ring, and numbering starts again from 0, so
// sequence numbers are not unique across a clear.
void clear_ring(MmioAccess* ring, uint64_t* seq, uint32_t cap) {
    if (ring) std::fill(ring, ring + cap, MmioAccess{});
    *seq = 0;
}
// The armed ranges stay, so matching reads start filling the ring again at once.
void cmd_rtrace_clear(const Request& r) {
    clear_ring(s_mmio.reads, &s_mmio.read_seq, kMmioRing);
    reply_plain_ok(r.id);
}
// The GP1 ring keeps its entries and numbering; gp1_dump still lists writes that mmio_dump no
// longer has.
void cmd_mmio_clear(const Request& r) {
    clear_ring(s_mmio.writes, &s_mmio.write_seq, kMmioRing);
    reply_plain_ok(r.id);
}

void cmd_gp1_dump(const Request& r) {
    const MmioTrace& t = s_mmio;
    if (!t.gp1) return reply_error(r.id, "gp1 trace not initialized");
    // Frames are compared as 64-bit values, so a 32-bit frame number cannot turn negative against
    // the bounds.
    const int64_t frame_lo = req_i64(r.body, "frame_lo", 0), frame_hi = req_i64(r.body, "frame_hi", 2147483647);
    const int count = std::clamp(req_int(r.body, "count", 4096), 1, int(kGp1Ring));
    const bool newest = req_int(r.body, "newest", 0) != 0;
    // From 262144 entries up the text limit is fixed at 134217472 bytes, which with the extra 256
    // reserved makes exactly 128 MiB. A larger count may therefore end early on size.
    const size_t cap = count >= 262144 ? size_t(0x7FFFF00) : size_t(count) * 512;
    std::string out;
    if (!reserve_reply(out, cap + 256, r.id)) return;
    const Window win(t.gp1_seq, kGp1Ring);
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", r.id,
               (unsigned long long)win.total, unsigned(win.available));
    unsigned emitted = 0;
    for (uint64_t i = 0; i < win.available && emitted < unsigned(count) && out.size() < cap; ++i) {
        const uint64_t seq = newest ? win.total - 1 - i : win.oldest + i;
        const MmioAccess& e = t.gp1[seq & (kGp1Ring - 1)];
        if (int64_t(e.frame) < frame_lo || int64_t(e.frame) > frame_hi) continue;
        append_fmt(out,
                   "%s{\"seq\":%llu,\"val\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\","
                   "\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"sr\":\"0x%08X\","
                   "\"epc\":\"0x%08X\",\"frame\":%u}",
                   emitted ? "," : "", (unsigned long long)e.seq, e.val, e.func, e.pc, e.cpu_pc, e.ra, e.sp, e.a0, e.a1,
                   e.sr, e.epc, e.frame);
        ++emitted;
    }
    append_fmt(out, "],\"emitted\":%u}", emitted);
    debug_server_send_line(out);
}

// The GPU side owns this history; three getters with the same index build one entry. The count is
// the full number held, so a list cut short by the size limit shows fewer uploads than count.
void cmd_a0_history(const Request& r) {
    const uint32_t n = gpu_get_a0_count();
    std::string out;
    if (!reserve_reply(out, 65536, r.id, "OOM")) return;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"count\":%u,\"uploads\":[", r.id, n);
    // Stopping at 65036 leaves 500 bytes of the reserved buffer for the last entry and the closing
    // brackets.
    for (uint32_t i = 0; i < n && out.size() < 65036; ++i) {
        uint16_t x = 0, y = 0, w = 0, h = 0;
        uint32_t fw0 = 0, fw1 = 0, words = 0, func = 0, sp = 0, ra = 0, s1 = 0, s2 = 0, a0 = 0, a1 = 0, frame = 0;
        uint32_t stk[10] = {};
        gpu_get_a0_history(i, &x, &y, &w, &h, &fw0, &fw1, &words);
        gpu_get_a0_extra(i, &func, &sp, &ra, &s1, stk);
        gpu_get_a0_src(i, &s2, &a0, &a1, &frame);
        append_fmt(out,
                   "%s{\"i\":%u,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"words\":%u,"
                   "\"func\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\","
                   "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"frame\":%u,\"stk\":[",
                   i ? "," : "", i, x, y, w, h, fw0, fw1, words, func, sp, ra, s1, s2, a0, a1, frame);
        for (int k = 0; k < 10; ++k) append_fmt(out, "%s\"0x%08X\"", k ? "," : "", stk[k]);
        out += "]}";
    }
    out += "]}";
    debug_server_send_line(out);
}

void cmd_c0_history(const Request& r) {
    const uint32_t n = gpu_get_c0_count();
    std::string out;
    if (!reserve_reply(out, 65536, r.id)) return;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"count\":%u,\"total\":%llu,\"reads\":[", r.id, n,
               (unsigned long long)gpu_get_c0_total());
    // The same scheme with 300 bytes left over, as these entries carry no stack words.
    for (uint32_t i = 0; i < n && out.size() < 65236; ++i) {
        uint16_t x = 0, y = 0, w = 0, h = 0;
        uint32_t func = 0, sp = 0, s1 = 0, fw0 = 0, fw1 = 0, reads = 0;
        gpu_get_c0_history(i, &x, &y, &w, &h, &func, &sp, &s1, &fw0, &fw1, &reads);
        append_fmt(out,
                   "%s{\"i\":%u,\"frame\":%u,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"func\":\"0x%08X\",\"sp\":\"0x%08X\","
                   "\"s1\":\"0x%08X\",\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"reads\":%u}",
                   i ? "," : "", i, gpu_get_c0_frame(i), x, y, w, h, func, sp, s1, fw0, fw1, reads);
    }
    out += "]}";
    debug_server_send_line(out);
}

}  // namespace

// May be called again: the rings, counters and ranges are set up once and survive, while the bus
// attachment is made on every call. A failed allocation leaves that ring null and the others
// working.
void mmio_trace_start() {
    MmioTrace& t = s_mmio;
    if (!t.started) {
        t.started = 1;
        t.writes = static_cast<MmioAccess*>(std::calloc(kMmioRing, sizeof(MmioAccess)));
        t.reads = static_cast<MmioAccess*>(std::calloc(kMmioRing, sizeof(MmioAccess)));
        t.gp1 = static_cast<MmioAccess*>(std::calloc(kGp1Ring, sizeof(MmioAccess)));
        // The CD-ROM controller's four registers and the interrupt registers.
        t.ranges[0] = {0x1F801800u, 0x1F801804u};
        t.ranges[1] = {0x1F801070u, 0x1F801078u};
        t.range_count = 2;
    }
    // The table is static because the bus is handed its address, which must stay valid after this
    // function returns.
    static const PsxBusMmioTraceOps kOps = {.write = mmio_write, .read = mmio_read};
    psx_bus_attach_mmio_trace(&kOps);
}

// The null pair marks the end of the table, so new commands go above it.
const Command kMmioCommands[] = {
    {"rtrace_arm", cmd_rtrace_arm},
    {"rtrace_ranges", cmd_rtrace_ranges},
    {"rtrace_stats", cmd_rtrace_stats},
    {"rtrace_dump", cmd_rtrace_dump},
    {"rtrace_clear", cmd_rtrace_clear},
    {"mmio_dump", cmd_mmio_dump},
    {"mmio_clear", cmd_mmio_clear},
    {"gp1_dump", cmd_gp1_dump},
    {"a0_history", cmd_a0_history},
    {"c0_history", cmd_c0_history},
    {nullptr, nullptr},
};

}  // namespace debug_server_detail
