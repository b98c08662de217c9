// Frame history and recording: the frame-history ring and its RAM windows,
// the frame fingerprint ring, the single-frame access record and the
// capture mark. The records fill from the frame pass and the store hook.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "debug_server_internal.h"
#include "frame_history.h"
#include "psx_clock.h"
#include "psx_cpu.h"
#include "psx_debug.h"
#include "psx_gpu.h"
#include "psx_gpu_timeline.h"
#include "psx_host_options.h"
#include "psx_irq.h"
#include "psx_memory.h"
#include "psx_present_image_ring.h"
#include "psx_sio.h"
#include "write_trace.h"

namespace debug_server_detail {

// Keeps per-frame debug state in rings and answers the requests that read it. Each frame, one hook
// stores a machine snapshot in the slot given by the frame number modulo the ring size, and
// another appends the running fingerprint to a second ring. The commands look snapshots up through
// record_of, which rejects slots that hold some other frame. A third buffer lists single memory
// accesses for one armed frame, and the capture mark freezes the image and GPU timeline rings.
// frame_history_start has to run first to allocate the buffers; until then their pointers are null
// and the readers report nothing stored.
FrameHistory g_history = {.fp = kFpStart, .rec_frame = -1};

// Takes its values from kFpStart, so the separate store fold and the full fingerprint start from
// the same state.
constexpr PsxBusStoreFold kStoresStart = {
    .wr = kFpStart.wr, .wc = kFpStart.wc, .pc = kFpStart.pc, .ws = kFpStart.ws, .sp = kFpStart.sp, .sc = kFpStart.sc};
// Running store part of the fingerprint. The other fields, such as mmio and qc, stay in
// g_history.fp until fp_current joins the two.
PsxBusStoreFold g_fp_stores = kStoresStart;

// Copies the store fold over the matching fields of g_history.fp and returns a reference to that
// live object. It assigns rather than accumulates, so calling it twice changes nothing; a caller
// that wants a snapshot must copy the result.
const Fingerprint& fp_current() {
    Fingerprint& h = g_history.fp;
    const PsxBusStoreFold& s = g_fp_stores;
    h.wr = s.wr;
    h.pc = s.pc;
    h.wc = s.wc;
    h.ws = s.ws;
    h.sp = s.sp;
    h.sc = s.sc;
    return h;
}

// Both halves have to be reset together. With g_history.fp alone reset, the next fp_current would
// copy the old store fold back in.
void fp_reset() {
    g_fp_stores = kStoresStart;
    g_history.fp = kFpStart;
}

namespace {

// Returns null when the allocation fails, which the users of the rings check for. The memory is
// raw zero bytes with no constructor run, so T must be a plain type for which all zeros is a valid
// value.
template <typename T>
T* zeroed(size_t n) {
    return static_cast<T*>(std::calloc(n, sizeof(T)));
}

// Windows read RAM, the scratchpad and the ROM without side effects;
// anything else reads 0.
uint8_t peek_byte(uint32_t addr) {
    // Reads the aligned word and shifts out the wanted byte in little-endian order: for an address
    // ending in 2, the word starts 2 bytes lower and is shifted right by 16.
    uint32_t w = 0;
    return psx_peek_word(addr & ~3u, &w) ? uint8_t(w >> (8 * (addr & 3))) : 0;
}

// The record of frame f, or null when f left the ring or never entered it.
const FrameRecord* record_of(uint64_t f, bool* in_buffer) {
    const FrameHistory& h = g_history;
    // Once the ring has wrapped, the oldest frame still held is history_count - kHistoryFrames;
    // with 10 frames more than the ring holds, that is frame 10.
    const uint64_t lo = h.history_count > kHistoryFrames ? h.history_count - kHistoryFrames : 0;
    *in_buffer = h.frames && f >= lo && f < h.history_count;
    // A null result with in_buffer false means out of range; null with in_buffer true means the
    // slot holds another frame.
    if (!*in_buffer) return nullptr;
    const FrameRecord& rec = h.frames[f % kHistoryFrames];
    // Quiet frames advance history_count without writing their slot, so a number inside the range
    // can still find an older record there. The stored number is 32 bits wide, hence the cast.
    return rec.frame == uint32_t(f) ? &rec : nullptr;
}

// An empty history gives oldest 0 and newest 0, the same as a history of just frame 0; count tells
// them apart.
void cmd_history(const Request& r) {
    const uint64_t n = g_history.history_count;
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"count\":%llu,\"oldest\":%llu,\"newest\":%llu}", r.id,
               (unsigned long long)n, (unsigned long long)(n > kHistoryFrames ? n - kHistoryFrames : 0),
               (unsigned long long)(n ? n - 1 : 0));
    debug_server_send_line(out);
}

// Scans from the oldest frame held, so the first hit is the earliest. A verify value of 0 counts
// as a failure; the -1 that debug_server_record_frame stores does not, and frames without a usable
// record are passed over.
void cmd_first_failure(const Request& r) {
    const uint64_t n = g_history.history_count;
    for (uint64_t f = n > kHistoryFrames ? n - kHistoryFrames : 0; f < n; ++f) {
        bool in = false;
        const FrameRecord* rec = record_of(f, &in);
        if (rec && rec->verify == 0) {
            std::string out;
            append_fmt(out, "{\"id\":%d,\"ok\":true,\"frame\":%u,\"diff_count\":%d}", r.id, rec->frame,
                       rec->diff_count);
            return debug_server_send_line(out);
        }
    }
    debug_server_send_line("{\"id\":" + std::to_string(r.id) +
                           ",\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}");
}

void cmd_get_frame(const Request& r) {
    const int64_t f = req_i64(r.body, "frame", -1);
    // Negative numbers are refused here because the cast to uint64_t below would turn them into
    // huge frame numbers.
    if (f < 0) return reply_error(r.id, "missing frame");
    bool in = false;
    const FrameRecord* rec = record_of(uint64_t(f), &in);
    if (!in) return reply_error(r.id, "frame not in buffer");
    if (!rec) return reply_error(r.id, "frame record mismatch");
    std::string out;
    if (!reserve_reply(out, 8192, r.id, "alloc failed")) return;
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"frame\":%u,\"verify_pass\":%d,\"diff_count\":%d,\"cop0_sr\":\"0x%08X\","
               "\"cop0_cause\":\"0x%08X\",\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
               "\"display\":{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"disabled\":%d},\"pad_buttons\":\"0x%04X\","
               "\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,"
               "\"last_func\":\"(no tracking)\",\"gpr\":[",
               r.id, rec->frame, rec->verify, rec->diff_count, rec->sr, rec->cause, rec->epc, rec->i_stat, rec->i_mask,
               rec->disp_x, rec->disp_y, rec->disp_w, rec->disp_h, rec->disp_disabled, rec->pad, rec->sio_stat,
               rec->sio_ctrl, rec->dispatch_count, (unsigned long long)rec->total_dispatches);
    for (int i = 0; i < 32; ++i) append_fmt(out, "%s\"0x%08X\"", i ? "," : "", rec->gpr[i]);
    out += "]}";
    debug_server_send_line(out);
}

// frame_range and frame_timeseries: the same window of at most 200 frames.
// Walked by count from the start: a window that ends at the largest frame
// number a request can name must not step past it.
bool frame_window(const Request& r, int64_t* start, int64_t* end) {
    *start = req_i64(r.body, "start", -1);
    *end = req_i64(r.body, "end", -1);
    if (*start < 0 || *end < 0) {
        reply_error(r.id, "missing start/end");
        return false;
    }
    // Both values are non-negative here, so the subtraction cannot overflow. Start 0 with end 199
    // is 200 frames and passes; end 200 is refused. An end before the start also passes and gives
    // an empty list.
    if (*end - *start >= 200) {
        reply_error(r.id, "max 200 frames per request");
        return false;
    }
    return true;
}

void cmd_frame_range(const Request& r) {
    int64_t a, b;
    if (!frame_window(r, &a, &b)) return;
    std::string out;
    if (!reserve_reply(out, 51456, r.id, "alloc failed")) return;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"frames\":[", r.id);
    // The end frame is included: 10 to 12 gives n = 3, while 10 to 9 gives n = 0.
    for (int64_t i = 0, n = b >= a ? b - a + 1 : 0; i < n; ++i) {
        const int64_t f = a + i;
        bool in = false;
        const FrameRecord* rec = record_of(uint64_t(f), &in);
        if (i) out += ',';
        // A frame without a record still gets an entry, so entry i stands for frame start + i.
        if (rec)
            append_fmt(out, "{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"pad\":\"0x%04X\"}",
                       rec->frame, rec->verify, rec->sr, rec->i_stat, rec->pad);
        else append_fmt(out, "{\"frame\":%lld,\"available\":false}", (long long)f);
    }
    out += "]}";
    debug_server_send_line(out);
}

// Same walk as cmd_frame_range with more fields per frame. A missing frame becomes null, which
// keeps the array index equal to the offset from start.
void cmd_frame_timeseries(const Request& r) {
    int64_t a, b;
    if (!frame_window(r, &a, &b)) return;
    std::string out;
    if (!reserve_reply(out, 64256, r.id, "alloc failed")) return;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"ts\":[", r.id);
    for (int64_t i = 0, n = b >= a ? b - a + 1 : 0; i < n; ++i) {
        const int64_t f = a + i;
        bool in = false;
        const FrameRecord* rec = record_of(uint64_t(f), &in);
        if (i) out += ',';
        if (rec)
            append_fmt(out,
                       "{\"f\":%u,\"v\":%d,\"sr\":\"0x%08X\",\"ist\":\"0x%08X\",\"imk\":\"0x%08X\",\"pad\":\"0x%04X\","
                       "\"dc\":%u}",
                       rec->frame, rec->verify, rec->sr, rec->i_stat, rec->i_mask, rec->pad, rec->dispatch_count);
        else out += "null";
    }
    out += "]}";
    debug_server_send_line(out);
}

void cmd_read_frame_ram(const Request& r) {
    const int64_t f = req_i64(r.body, "frame", -1);
    if (f < 0) return reply_error(r.id, "missing frame");
    if (!g_history.frames) return reply_error(r.id, "ring buffer not allocated");
    uint32_t addr = 0;
    if (!req_addr(r.body, "addr", &addr)) return reply_error(r.id, "missing addr");
    // A length outside the range is clamped, not refused, so the reply's len may differ from the
    // one requested.
    const int len = std::clamp(req_int(r.body, "len", 1), 1, int(kWindowBytes));
    bool in = false;
    const FrameRecord* rec = record_of(uint64_t(f), &in);
    if (!rec) return reply_error(r.id, "frame not in buffer");
    for (int s = 0; s < 4; ++s) {
        // Uses the address saved with the frame, not the current setting, since set_snapshot may
        // have moved the window after that frame was recorded.
        const uint32_t base = rec->window_addr[s];
        // The whole range must lie in one window; it is not pieced together from two. From base +
        // kWindowBytes - 4, a length of 4 fits and 5 does not. The 64-bit sums keep an address
        // near the top of the 32-bit range from wrapping round and passing.
        if (base == 0 || addr < base || uint64_t(addr) + uint64_t(len) > uint64_t(base) + kWindowBytes) continue;
        std::string out;
        append_fmt(out, "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"", r.id,
                   (long long)f, addr, len);
        for (int i = 0; i < len; ++i) append_hex(out, rec->window[s][addr - base + uint32_t(i)]);
        out += "\"}";
        return debug_server_send_line(out);
    }
    reply_error(r.id, "address not in any snapshot region for this frame");
}

void cmd_set_snapshot(const Request& r) {
    const int slot = req_int(r.body, "slot", -1);
    if (slot < 0 || slot > 3) return reply_error(r.id, "invalid slot (0-3)");
    uint32_t addr = 0;
    if (!req_addr(r.body, "addr", &addr)) return reply_error(r.id, "missing addr");
    // Takes effect from the next recorded frame; frames already in the ring keep their own
    // addresses and bytes. Address 0 turns the slot off.
    g_history.window_addr[slot] = addr;
    g_history.window_on[slot] = addr != 0;
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", r.id, slot, addr);
    debug_server_send_line(out);
}

void cmd_get_snapshots(const Request& r) {
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"snapshots\":[", r.id);
    for (int s = 0; s < 4; ++s)
        append_fmt(out, "%s{\"slot\":%d,\"addr\":\"0x%08X\",\"active\":%d}", s ? "," : "", s, g_history.window_addr[s],
                   g_history.window_on[s]);
    out += "]}";
    debug_server_send_line(out);
}

void cmd_record_frame(const Request& r) {
    const int64_t f = req_i64(r.body, "frame", -1);
    // Any negative number, or no number, disarms the record and is stored as -1.
    g_history.rec_frame = f < 0 ? -1 : f;
    // Clearing the count discards the previous record, because the dump commands read entries
    // below rec_count.
    g_history.rec_count = 0;
    g_history.rec_overflow = 0;
    // Comes after the new frame and counters are in place, the same order as in
    // frame_history_start.
    write_hook_mode_changed();
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"armed_frame\":%lld,\"cur_frame\":%llu}", r.id,
               (long long)g_history.rec_frame, (unsigned long long)s_frame_count);
    debug_server_send_line(out);
}

// The kind is used directly as the index, so the order of the names has to follow the numeric kind
// values.
const char* access_kind_name(uint8_t k) {
    static const char* const kNames[] = {"ramw", "spw", "mmiow", "mmior", "ramr"};
    return k < 5 ? kNames[k] : "?";
}

// Here offset is a position in the whole record, even when kind filters the output. To page on,
// pass the last listed i plus 1: if count 2 returned entries 3 and 7, continue at 8.
void cmd_record_frame_dump(const Request& r) {
    const int offset = std::max(req_int(r.body, "offset", 0), 0);
    const int count = std::clamp(req_int(r.body, "count", 1500), 1, 4000);
    const int kind = req_int(r.body, "kind", -1);
    std::string out;
    // Allows 160 bytes per entry, so the largest count of 4000 reserves 640512 bytes.
    if (!reserve_reply(out, size_t(count) * 160 + 512, r.id)) return;
    const FrameHistory& h = g_history;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"overflow\":%u,\"offset\":%d,\"entries\":[",
               r.id, (long long)h.rec_frame, h.rec_count, h.rec_overflow, offset);
    int emitted = 0;
    for (uint32_t i = uint32_t(offset); h.rec && i < h.rec_count && emitted < count; ++i) {
        const AccessEntry& e = h.rec[i];
        if (kind >= 0 && e.kind != kind) continue;
        append_fmt(out,
                   "%s{\"i\":%u,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%"
                   "08X\",\"cyc\":%llu}",
                   emitted ? "," : "", i, access_kind_name(e.kind), e.addr, e.value, e.pc, e.ra,
                   (unsigned long long)e.cyc);
        ++emitted;
    }
    out += "]}";
    debug_server_send_line(out);
}

// Lists entries of kind kAccMmioR. Unlike in cmd_record_frame_dump, offset counts matching reads,
// so the scan has to start at entry 0 each time; i still gives the position in the whole record.
void cmd_record_reads_dump(const Request& r) {
    const int offset = std::max(req_int(r.body, "offset", 0), 0);
    const int count = std::clamp(req_int(r.body, "count", 1500), 1, 4000);
    std::string out;
    if (!reserve_reply(out, size_t(count) * 112 + 512, r.id)) return;
    const FrameHistory& h = g_history;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"offset\":%d,\"entries\":[", r.id,
               (long long)h.rec_frame, h.rec_count, offset);
    int skipped = 0, emitted = 0;
    for (uint32_t i = 0; h.rec && i < h.rec_count && emitted < count; ++i) {
        const AccessEntry& e = h.rec[i];
        if (e.kind != kAccMmioR) continue;
        // With offset 2, the first two matching reads see 0 and 1 and are skipped; the third sees
        // 2 and is listed.
        if (skipped++ < offset) continue;
        append_fmt(out, "%s{\"i\":%u,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\"}", emitted ? "," : "", i,
                   e.addr, e.value, e.pc);
        ++emitted;
    }
    out += "]}";
    debug_server_send_line(out);
}

void cmd_frame_fingerprint(const Request& r) {
    FrameHistory& h = g_history;
    // This form only arms the reset and returns without listing entries.
    // debug_server_note_savestate_loaded consumes the flag at the next load.
    if (req_int(r.body, "reset_on_load", 0) != 0) {
        h.fp_reset_on_load = 1;
        return debug_server_send_line("{\"id\":" + std::to_string(r.id) + ",\"ok\":true,\"armed\":1}");
    }
    const int count = std::clamp(req_int(r.body, "count", 1024), 1, int(kFpRing));
    const int64_t lo = req_i64(r.body, "frame_lo", -1), hi = req_i64(r.body, "frame_hi", -1);
    std::string out;
    if (!reserve_reply(out, size_t(count) * 320 + 512, r.id)) return;
    // The ring holds the newest kFpRing snapshots; the oldest is at the head
    // once it has wrapped.
    const uint64_t total = h.fp_ring ? h.fp_total : 0;
    const uint32_t available = total < kFpRing ? uint32_t(total) : kFpRing;
    // Before the wrap the entries start at slot 0. After kFpRing + 2 snapshots the head is 2, and
    // slot 2 holds the oldest because it is the next to be overwritten.
    const uint32_t oldest = total < kFpRing ? 0 : h.fp_head;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", r.id,
               (unsigned long long)total, available);
    int listed = 0;
    // The walk goes from old to new and stops at count, so a small count without a frame range
    // returns the oldest entries, not the latest.
    for (uint32_t i = 0; i < available && listed < count; ++i) {
        const FingerprintEntry& e = h.fp_ring[(oldest + i) % kFpRing];
        // Both bounds are inclusive, and a negative bound is open. The next line handles an upper
        // bound given without a lower one.
        if (lo >= 0 && (e.frame < uint64_t(lo) || (hi >= 0 && e.frame > uint64_t(hi)))) continue;
        if (lo < 0 && hi >= 0 && e.frame > uint64_t(hi)) continue;
        const Fingerprint& f = e.fp;
        append_fmt(out,
                   "%s{\"frame\":%u,\"wr\":\"0x%016llx\",\"pc\":\"0x%016llx\",\"wc\":%llu,\"ws\":\"0x%016llx\","
                   "\"mmio\":\"0x%016llx\",\"mc\":%llu,\"sp\":\"0x%016llx\",\"sc\":%llu,\"qc\":%llu,\"cyc\":%llu}",
                   listed ? "," : "", e.frame, (unsigned long long)f.wr, (unsigned long long)f.pc,
                   (unsigned long long)f.wc, (unsigned long long)f.ws, (unsigned long long)f.mmio,
                   (unsigned long long)f.mc, (unsigned long long)f.sp, (unsigned long long)f.sc,
                   (unsigned long long)f.qc, (unsigned long long)e.cyc);
        ++listed;
    }
    out += "]}";
    debug_server_send_line(out);
}

// State of the capture mark. A release clears just the frozen flag, so status still reports the
// frame, path and count of the last mark.
struct CaptureMark {
    int frozen;
    uint64_t count, frame;
    char wide_path[512];
    int wide_ok;
};
CaptureMark s_mark;

void cmd_capture_mark(const Request& r) {
    const std::string op = req_str(r.body, "op", "status", 15);
    if (op == "mark") {
        // A second mark while frozen leaves everything as it is, so the reply still names the
        // frame of the first one and count does not rise.
        if (!s_mark.frozen) {
            ++s_mark.count;
            s_mark.frame = s_frame_count;
            std::snprintf(s_mark.wide_path, sizeof s_mark.wide_path, "capture_mark_%llu_wide.png",
                          (unsigned long long)s_mark.frame);
            s_mark.wide_ok = 0;  // the software renderer has no wide image
            s_mark.frozen = 1;
            // The image ring and the GPU timeline are frozen together, and released together
            // below, so that both keep the history leading up to the same mark.
            present_image_ring_set_frozen(1);
            gpu_timeline_set_frozen(1);
        }
    } else if (op == "release") {
        s_mark.frozen = 0;
        present_image_ring_set_frozen(0);
        gpu_timeline_set_frozen(0);
    } else if (op != "status") {
        return reply_error(r.id, "op must be status|mark|release");
    }
    uint32_t ring_lo = 0, ring_hi = 0;
    display_ring_span(&ring_lo, &ring_hi);
    std::string out;
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"frozen\":%d,\"mark_frame\":%llu,\"count\":%llu,\"wide_path\":%s,"
               "\"wide_ok\":%d,\"display_ring\":[%u,%u],\"gp0_ring\":[0,0],\"frame\":%llu}",
               r.id, s_mark.frozen, (unsigned long long)s_mark.frame, (unsigned long long)s_mark.count,
               Json(s_mark.wide_path).dump().c_str(), s_mark.wide_ok, ring_lo, ring_hi,
               (unsigned long long)s_frame_count);
    debug_server_send_line(out);
}

}  // namespace

const Command kHistoryCommands[] = {
    {"history", cmd_history},
    {"first_failure", cmd_first_failure},
    {"get_frame", cmd_get_frame},
    {"frame_range", cmd_frame_range},
    {"frame_timeseries", cmd_frame_timeseries},
    {"read_frame_ram", cmd_read_frame_ram},
    {"set_snapshot", cmd_set_snapshot},
    {"get_snapshots", cmd_get_snapshots},
    {"record_frame", cmd_record_frame},
    {"record_frame_dump", cmd_record_frame_dump},
    {"record_reads_dump", cmd_record_reads_dump},
    {"frame_fingerprint", cmd_frame_fingerprint},
    {"capture_mark", cmd_capture_mark},
    {nullptr, nullptr},
};

int capture_mark_frozen() { return s_mark.frozen; }

// Allocates whichever buffers are still missing, so a repeated call keeps their contents. The
// snapshot windows, however, are switched off on each call.
void frame_history_start() {
    FrameHistory& h = g_history;
    if (!h.fp_ring) h.fp_ring = zeroed<FingerprintEntry>(kFpRing);
    if (!h.frames) {
        h.frames = zeroed<FrameRecord>(kHistoryFrames);
        // Reset together with a new ring, whose slots hold no recorded frames yet.
        h.history_count = 0;
    }
    if (!h.rec) h.rec = zeroed<AccessEntry>(kRecEntries);
    for (int s = 0; s < 4; ++s) h.window_addr[s] = 0, h.window_on[s] = 0;
    const char* v = psx_host_option("PSX_RECORD_FRAME");
    if (v && *v) {
        // Base 0 lets the prefix choose the radix: "16" and "0x10" both arm frame 16. Text without
        // a number parses as 0 and arms frame 0.
        h.rec_frame = std::strtoll(v, nullptr, 0);
        h.rec_count = h.rec_overflow = 0;
        write_hook_mode_changed();
    }
}

}  // namespace debug_server_detail

using namespace debug_server_detail;

// Saves registers, interrupt state, display, pad and the enabled memory windows for the current
// frame.
void debug_server_record_frame() {
    FrameHistory& h = g_history;
    const uint64_t f = s_frame_count;
    if (h.fmv_quiet || !h.frames || !g_server.cpu) {
        // The count moves on even though no record is written, so the range keeps ending at the
        // current frame; record_of then finds the old number in the slot and reports no record.
        if (h.fmv_quiet) h.history_count = f + 1;
        return;
    }
    FrameRecord& rec = h.frames[f % kHistoryFrames];
    // The slot may hold a frame from one turn of the ring earlier. Clearing it makes fields not
    // set below, such as diff_count and the bytes of disabled windows, read as 0.
    std::memset(&rec, 0, sizeof rec);
    const CPUState* cpu = g_server.cpu;
    rec.frame = uint32_t(f);
    rec.verify = -1;
    std::memcpy(rec.gpr, cpu->r, sizeof rec.gpr);
    rec.hi = cpu->hi;
    rec.lo = cpu->lo;
    // Coprocessor 0 registers 12, 13 and 14 are the MIPS status, cause and exception PC registers.
    rec.sr = cpu->cop0[12];
    rec.cause = cpu->cop0[13];
    rec.epc = cpu->cop0[14];
    rec.i_stat = psx_irq_stat();
    rec.i_mask = psx_irq_mask();
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    rec.disp_x = uint16_t(d.display_x);
    rec.disp_y = uint16_t(d.display_y);
    rec.disp_w = uint16_t(d.width);
    rec.disp_h = uint16_t(d.height);
    rec.disp_disabled = uint8_t(d.disabled != 0);
    rec.pad = sio_get_pad_buttons();
    rec.sio_stat = sio_peek_stat();
    rec.sio_ctrl = sio_peek_ctrl();
    rec.total_dispatches = f;
    for (int s = 0; s < 4; ++s) {
        // The address is stored for disabled slots too; it is 0 there, which cmd_read_frame_ram
        // takes as no window.
        rec.window_addr[s] = h.window_addr[s];
        if (!h.window_on[s] || h.window_addr[s] == 0) continue;
        for (uint32_t i = 0; i < kWindowBytes; ++i) rec.window[s][i] = peek_byte(h.window_addr[s] + i);
    }
    // Set from the frame number rather than incremented, so the range ends at this frame even if
    // some numbers were skipped.
    h.history_count = f + 1;
}

// The watchpoint check and the input pause run on every call, also when the fingerprint ring is
// absent or quiet mode holds it still.
void debug_server_history_frame() {
    FrameHistory& h = g_history;
    if (h.fp_ring && !h.fmv_quiet) {
        // The entry takes a copy of the running fingerprint, which is not reset afterwards. Each
        // entry therefore covers everything since the last fp_reset, not one frame alone.
        h.fp_ring[h.fp_head] = {uint32_t(s_frame_count), fp_current(), psx_get_cycle_count()};
        ++h.fp_total;
        h.fp_head = (h.fp_head + 1) % kFpRing;
    }
    watchpoints_check();
    input_pause_frame();
}

// Returns 1 when an armed fingerprint reset was carried out and 0 otherwise. The input route is
// told of the load in both cases.
int debug_server_note_savestate_loaded() {
    input_route_note_load();
    FrameHistory& h = g_history;
    if (!h.fp_reset_on_load) return 0;
    // Cleared so that the reset happens once per request; later loads leave the fingerprint
    // running.
    h.fp_reset_on_load = 0;
    fp_reset();
    // Setting head and total to 0 empties the ring without touching its memory. They must change
    // together, because cmd_frame_fingerprint works out the oldest slot from both.
    h.fp_head = 0;
    h.fp_total = 0;
    return 1;
}
