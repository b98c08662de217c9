// The store hook and the rings it fills. With nothing armed a store costs
// two flag tests, its fold into the fingerprint and the single-frame
// record's test; the rings and the per-page interest table are used only
// while a range is armed.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug_server_internal.h"
#include "frame_history.h"
#include "psx_bus_hooks.h"
#include "psx_clock.h"
#include "psx_cpu.h"
#include "psx_debug.h"
#include "psx_dma.h"
#include "psx_host_options.h"
#include "psx_memory.h"
#include "write_trace.h"

namespace debug_server_detail {

WriteTrace g_wtrace;

namespace {

// kScratchLast is the last byte of the 1 KiB scratchpad, not one past it, so it is compared with
// <= while the trace ranges use an exclusive hi.
constexpr uint32_t kScratchBase = 0x1F800000u, kScratchLast = 0x1F8003FFu;

// Ranges are half open, and only the address where the store begins is tested; its width plays no
// part.
bool in_ranges(const WtraceRange* r, int n, uint32_t addr) {
    for (int i = 0; i < n; ++i)
        if (addr >= r[i].lo && addr < r[i].hi) return true;
    return false;
}

// Marks the 4 KiB pages a range touches. Entries 0 to 2047 cover the first 8 MiB, and entry 2048
// stands for the whole scratchpad. A range outside both sets no entry; record_armed falls back to
// interest_enabled for such addresses.
void interest_add(WriteTrace& w, uint32_t lo, uint32_t hi, uint8_t bit) {
    if (lo >= hi) return;
    if (lo <= 0x7FFFFFu) {
        // hi is exclusive, so the last byte decides the last page: 0x1FF0 to 0x2001 ends at byte
        // 0x2000 and marks pages 1 and 2, while a hi of 0x2000 marks page 1 only.
        const uint32_t end = (hi < 0x800000u ? hi : 0x800000u) - 1;
        for (uint32_t p = lo >> 12; p <= end >> 12; ++p) w.interest[p] |= bit;
    }
    if (lo <= kScratchLast && hi > kScratchBase) w.interest[2048] |= bit;
}

void interest_rebuild(WriteTrace& w) {
    // Built again from nothing, because pages are shared: clearing one removed range's bits could
    // also drop those of another range on the same page.
    std::memset(w.interest, 0, sizeof w.interest);
    w.interest_enabled = 0;
    struct Table {
        const void* ring;
        const WtraceRange* r;
        int n;
        uint8_t bit;
    } const tables[] = {{w.trans, w.trans_ranges, w.trans_range_count, kInterestTrans},
                        {w.boot, w.boot_ranges, w.boot_range_count, kInterestBoot},
                        {w.main, w.ranges, w.range_count, kInterestMain}};
    for (const Table& t : tables) {
        if (!t.ring || t.n <= 0) continue;
        w.interest_enabled |= t.bit;
        for (int i = 0; i < t.n; ++i) interest_add(w, t.r[i].lo, t.r[i].hi, t.bit);
    }
    w.interest_dirty = 0;
}

void fill_entry(WtraceEntry& e, uint64_t seq, uint32_t addr, uint32_t old, uint32_t v, uint8_t width) {
    const CPUState* c = debug_cpu_ptr;
    e = {};
    e.seq = seq;
    e.addr = addr;
    e.old = old;
    e.value = v;
    e.func = g_debug_current_func_addr;
    // During a DMA transfer the last store pc does not belong to the write, so the pc that started
    // the transfer is recorded instead. dma_ch is 0xFF for an ordinary CPU store.
    const bool dma = g_dma_exec_depth > 0;
    e.pc = dma ? g_dma_initiator_pc : g_debug_last_store_pc;
    e.dma_ch = dma ? uint8_t(g_dma_cur_ch) : 0xFF;
    if (c) {
        e.ra = c->r[31];
        e.cpu_pc = c->pc;
        e.sp = c->r[29];
        e.v0 = c->r[2], e.v1 = c->r[3];
        e.a0 = c->r[4], e.a1 = c->r[5], e.a2 = c->r[6], e.a3 = c->r[7];
        e.t0 = c->r[8], e.t1 = c->r[9];
        for (int i = 0; i < 6; ++i) e.s[i] = c->r[16 + i];
    }
    e.frame = uint32_t(s_frame_count);
    e.width = width;
}

__attribute__((noinline)) void record_armed(uint32_t addr, uint32_t old, uint32_t v, uint8_t width) {
    WriteTrace& w = g_wtrace;
    const CPUState* c = debug_cpu_ptr;
    const uint32_t ra = c ? c->r[31] : 0;
    // This ring takes each store that arrives here, before any range test, so it shows the
    // surroundings of a hit in the other rings.
    if (w.all) {
        w.all[w.all_seq & (kAllRing - 1)] = {w.all_seq, addr, v, g_debug_last_store_pc, ra, uint32_t(s_frame_count),
                                             width};
        ++w.all_seq;
    }
    // Range changes only set the dirty mark; the table is rebuilt by the first store that needs
    // it.
    if (w.interest_dirty) interest_rebuild(w);
    uint8_t bits = addr <= 0x7FFFFFu                                ? w.interest[addr >> 12]
                   : (addr >= kScratchBase && addr <= kScratchLast) ? w.interest[2048]
                                                                    : w.interest_enabled;
    // The transition ring is for changes, so a store of the value already there is dropped for it.
    // The boot and main rings still record such stores.
    if (old == v) bits &= uint8_t(~kInterestTrans);
    if (!bits) return;
    // A page bit says only that some range touches the page, so the exact ranges must still be
    // tested.
    if ((bits & kInterestTrans) && w.trans && in_ranges(w.trans_ranges, w.trans_range_count, addr)) {
        WtraceTransEntry& e = w.trans[w.trans_seq & (kTransRing - 1)];
        e = {};
        e.seq = w.trans_seq++;
        e.addr = addr, e.old = old, e.value = v;
        e.pc = g_debug_last_store_pc;
        e.func = g_debug_current_func_addr;
        if (c) {
            e.ra = c->r[31], e.sp = c->r[29];
            e.s0 = c->r[16], e.s1 = c->r[17], e.s2 = c->r[18], e.s3 = c->r[19];
            // Two stack words give a hint of the callers. trace_read_word returns 0 for an address
            // outside RAM and the scratchpad, so an odd sp does no harm.
            if (e.sp) {
                e.stk20 = trace_read_word(e.sp + 20);
                e.stk40 = trace_read_word(e.sp + 40);
            }
        }
        e.frame = uint32_t(s_frame_count);
        e.width = width;
    }
    if ((bits & kInterestBoot) && w.boot && in_ranges(w.boot_ranges, w.boot_range_count, addr)) {
        // The boot buffer keeps the first kBootCap hits and never wraps. boot_total goes on
        // counting, so it shows how many hits came after the buffer was full.
        const uint64_t seq = w.boot_total++;
        if (w.boot_count < kBootCap) fill_entry(w.boot[w.boot_count++], seq, addr, old, v, width);
    }
    // A freeze_frame of 0 means no freeze. Otherwise stores from that frame on are ignored, which
    // keeps the history leading up to it from being overwritten.
    if ((bits & kInterestMain) && w.main && in_ranges(w.ranges, w.range_count, addr) &&
        (w.freeze_frame == 0 || uint32_t(s_frame_count) < w.freeze_frame)) {
        fill_entry(w.main[w.main_seq & (kMainRing - 1)], w.main_seq, addr, old, v, width);
        ++w.main_seq;
    }
}

// PSX_READ_WATCH "lo,hi" (C numbers; the first 63 characters): RAM word
// reads inside [lo, hi) enter the single-frame record while it is armed.
void ram_read_watch(uint32_t ram_offset, uint32_t value) {
    const WriteTrace& w = g_wtrace;
    // The bounds are compared with RAM offsets without masking, so they must be given as offsets:
    // 0x1000,0x1004 matches a word read at 0x1000, while 0x80001000 would match nothing.
    if (ram_offset < w.rwatch_lo || ram_offset >= w.rwatch_hi) return;
    rec_note(kAccRamR, ram_offset, value, 0, 0, psx_get_cycle_count(), s_frame_count);
}

void read_watch_from_env(WriteTrace& w) {
    const char* v = psx_host_option("PSX_READ_WATCH");
    if (!v || !*v) return;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s", v);
    char* comma = std::strchr(buf, ',');
    if (!comma) return;
    *comma = 0;
    w.rwatch_lo = uint32_t(std::strtoul(buf, nullptr, 0));
    w.rwatch_hi = uint32_t(std::strtoul(comma + 1, nullptr, 0));
    // An empty or reversed range leaves the read hook unattached, so reads do not pay for it.
    if (w.rwatch_lo >= w.rwatch_hi) return;
    static const PsxBusReadWatchOps kOps = {.ram_read = ram_read_watch};
    psx_bus_attach_read_watch(&kOps);
    g_ram_read_watch_active = 1;
}

template <typename T>
T* zeroed(size_t n) {
    return static_cast<T*>(std::calloc(n, sizeof(T)));
}

}  // namespace

uint8_t trace_peek_byte(uint32_t addr) {
    uint32_t w = 0;
    // Picks the byte out of its aligned word in little-endian order: with 0x44332211 at 0x1000,
    // address 0x1002 shifts by 16 and gives 0x33. An unreadable address gives 0.
    return psx_peek_word(addr & ~3u, &w) ? uint8_t(w >> (8 * (addr & 3))) : 0;
}

uint32_t trace_read_word(uint32_t addr) {
    // Drops the segment bits, so 0x801FFFF0 is read at 0x1FFFF0. Anything but RAM or the
    // scratchpad gives 0, so a stray stack pointer cannot lead to a hardware register.
    const uint32_t p = addr & 0x1FFFFFFFu;
    if (p > memory_get_ram_bytes() - 4 && !(p >= kScratchBase && p <= 0x1F8003FCu)) return 0;
    uint32_t w = 0;
    return psx_peek_word(p & ~3u, &w) ? w : 0;
}

// To be called after any change to a range list. A ring counts as armed only when it is allocated
// and has at least one range; the store hook's mode depends on the result, so it is refreshed
// last.
void write_trace_ranges_changed() {
    WriteTrace& w = g_wtrace;
    w.interest_dirty = 1;
    w.armed =
        (w.main && w.range_count > 0) || (w.boot && w.boot_range_count > 0) || (w.trans && w.trans_range_count > 0);
    write_hook_mode_changed();
}

// Fills out, which must have room for kEnvRanges entries, from hex pairs such as
// "80010000-80010010", stored as physical 0x10000 and 0x10010. A trailing comma is accepted and an
// empty item is an error. After a false return, count and out may hold the ranges read before the
// mistake and should not be used.
bool parse_boot_ranges(const char* text, WtraceRange* out, int* count, char* error, unsigned error_size) {
    *count = 0;
    const char* p = text;
    auto skip = [&] {
        while (*p == ' ' || *p == '\t') ++p;
    };
    for (int n = 1;; ++n) {
        skip();
        if (!*p) return true;
        if (n > int(kEnvRanges)) {
            std::snprintf(error, error_size, "more than %d ranges", int(kEnvRanges));
            return false;
        }
        char* end = nullptr;
        const unsigned long lo = std::strtoul(p, &end, 16);
        if (end == p) break;
        p = end;
        skip();
        if (*p != '-') return std::snprintf(error, error_size, "range %d: expected hex lo-hi", n), false;
        ++p;
        skip();
        const unsigned long hi = std::strtoul(p, &end, 16);
        if (end == p) return std::snprintf(error, error_size, "range %d: expected hex lo-hi", n), false;
        p = end;
        skip();
        if (*p && *p != ',') return std::snprintf(error, error_size, "range %d: expected hex lo-hi", n), false;
        if (*p == ',') ++p;
        const uint32_t plo = uint32_t(lo) & 0x1FFFFFFFu, phi = uint32_t(hi) & 0x1FFFFFFFu;
        // Compared after masking, so a pair that looks ordered in different segments can still be
        // refused.
        if (plo >= phi) return std::snprintf(error, error_size, "range %d: hi must exceed lo (physical)", n), false;
        out[(*count)++] = {plo, phi};
    }
    std::snprintf(error, error_size, "range %d: expected hex lo-hi", *count + 1);
    return false;
}

void watchpoints_check() {
    WriteTrace& w = g_wtrace;
    // The saved bytes are not refreshed in quiet mode, so a change made during it is reported by
    // the first check afterwards.
    if (g_history.fmv_quiet) return;
    for (Watchpoint& s : w.watch) {
        if (!s.active) continue;
        // This compares snapshots rather than stores: a byte that changes and changes back between
        // two checks goes unreported.
        const uint8_t now = trace_peek_byte(s.addr);
        if (now == s.old) continue;
        // The transport keeps no client between requests: the event goes to
        // standard output, in the line a client would get.
        std::printf(
            "{\"event\":\"watchpoint\",\"addr\":\"0x%08X\",\"old\":\"0x%02X\",\"new\":\"0x%02X\",\"frame\":%llu}\n",
            s.addr, s.old, now, (unsigned long long)s_frame_count);
        std::fflush(stdout);
        s.old = now;
    }
}

void write_hook_mode_changed() {
    static const PsxBusStoreFoldOps kFold = {&g_fp_stores};
    // The direct fold is attached only after start, outside quiet mode, with no range armed and no
    // frame being recorded. The answer is worked out afresh each time, so this must be called
    // whenever one of those changes.
    const bool lean = g_wtrace.started && !g_history.fmv_quiet && !g_wtrace.armed && g_history.rec_frame < 0;
    psx_bus_attach_store_fold(lean ? &kFold : nullptr);
}

void write_trace_start() {
    WriteTrace& w = g_wtrace;
    // Allocation and environment settings happen on the first call only. Later calls keep the
    // rings and their ranges, clear the watchpoints and attach the hook again.
    if (!w.started) {
        w.started = 1;
        w.all = zeroed<WtraceAllEntry>(kAllRing);
        w.main = zeroed<WtraceEntry>(kMainRing);
        w.boot = zeroed<WtraceEntry>(kBootCap);
        w.trans = zeroed<WtraceTransEntry>(kTransRing);
        w.call_focus = zeroed<CallFocusEntry>(kCallFocusRing);
        if (!w.all || !w.main || !w.boot || !w.trans) {
            std::fprintf(stderr, "psxmorvek: mandatory write/MMIO history allocation failed\n");
            std::abort();
        }
        const char* env = psx_host_option("PSX_WTRACE_BOOT_RANGES");
        if (env && *env) {
            WtraceRange r[kEnvRanges];
            int n = 0;
            // Parsed into a local array first, so a mistake anywhere in the list arms none of it.
            // Accepted ranges go to both the boot and the transition rings; the main ring is not
            // touched.
            if (parse_boot_ranges(env, r, &n, w.env_error, sizeof w.env_error)) {
                for (int i = 0; i < n; ++i) {
                    w.boot_ranges[w.boot_range_count++] = r[i];
                    w.trans_ranges[w.trans_range_count++] = r[i];
                }
                w.env_ranges = n;
            } else {
                std::printf("psxmorvek: PSX_WTRACE_BOOT_RANGES refused (%s); no extra write-ring ranges armed\n",
                            w.env_error);
            }
        }
        read_watch_from_env(w);
        write_trace_ranges_changed();
    }
    for (Watchpoint& s : w.watch) s = {};
    static const PsxBusWriteTraceOps kOps = {.write_check = debug_server_trace_write_check};
    psx_bus_attach_write_trace(&kOps);
    write_hook_mode_changed();
}

}  // namespace debug_server_detail

using namespace debug_server_detail;

namespace {

// Everything but the plain store: a render pass, the parity trace, FMV quiet
// mode, an armed single-frame record or an armed range.
__attribute__((noinline)) void trace_write_full(uint32_t addr, uint32_t old, uint32_t value, uint8_t width) {
    // The order of these steps matters. Stores of a render pass leave no mark at all, and the
    // parity trace is served before the quiet-mode return so that its last-writer notes stay
    // current there.
    if (g_psx_render_pass_active) return;
    FrameHistory& h = g_history;
    const bool ram = addr < g_psx_ram_size;
    if (g_parity_trace_armed && ram) parity_trace_note_write(addr, width);
    if (h.fmv_quiet) {
        // In quiet mode RAM and scratchpad stores are only counted, not folded or recorded.
        if (ram || (addr >= kScratchBase && addr <= kScratchLast)) ++h.fp.qc;
        return;
    }
    const uint32_t pc = g_debug_last_store_pc;
    // The same fold with the same arguments as on the short path, so arming a trace does not alter
    // the fingerprint.
    fp_note_store(addr, value, pc);
    if (h.rec_frame >= 0) {
        const CPUState* c = debug_cpu_ptr;
        rec_note(ram ? kAccRamW : kAccSpW, addr, value, pc, c ? c->r[31] : 0, psx_get_cycle_count(), s_frame_count);
    }
    if (g_wtrace.armed) record_armed(addr, old, value, width);
}

}  // namespace

// The path every store takes while nothing is armed stays a handful of
// loads and the fingerprint's fold, with only tail calls out of it.
void debug_server_trace_write_check(uint32_t addr, uint32_t old, uint32_t value, uint8_t width) {
    const FrameHistory& h = g_history;
    // The flags are joined with a bitwise OR to make one test. rec_frame needs its own comparison,
    // because its idle value is negative and would read as set.
    if (__builtin_expect(
            (g_psx_render_pass_active | g_parity_trace_armed | h.fmv_quiet | g_wtrace.armed) != 0 || h.rec_frame >= 0,
            0))
        return trace_write_full(addr, old, value, width);
    fp_note_store(addr, value, g_debug_last_store_pc);
}
