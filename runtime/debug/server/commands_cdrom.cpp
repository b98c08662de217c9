// CD-ROM and disc commands: the controller's snapshot and rings, the last
// sector's bytes, sector timing and read bursts, the read-speed switches and
// the disc tray. Listings are built as text in a buffer sized from the
// request and stop adding entries before its end, so the JSON always closes.
#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "debug_server_internal.h"
#include "psx_cdrom.h"
#include "psx_debug_traces.h"
#include "psx_dma.h"

namespace debug_server_detail {

namespace {

// Answers the debug commands for the CD-ROM controller and the disc tray, turning snapshots, rings
// and statistics held by the drive code into one JSON line per request. Most handlers follow one
// path: clamp the options, fetch the data, append text to a string that starts with a shared head,
// close the brackets and send. The ring listings take a total and work out which sequences are
// still retained, then check each slot's own sequence before printing it. A few commands also
// change state, such as clearing a ring, switching a read-speed option or cycling the tray, and
// they do so before the reply is built. These two constants must equal the slot counts of the
// rings they index, since they serve as the modulus.
constexpr uint64_t kTraceRing = 65536, kHistoryRing = 8192;

// Leaves the object open: each caller adds its own members, starting with a comma, and the closing
// brace.
std::string head(int id) { return "{\"id\":" + std::to_string(id) + ",\"ok\":true"; }

int clamp_to(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Starts a ring listing: room for `count` records of `per_entry` bytes (or
// "oom" sent and false), then the head with the ring's total and oldest
// retained sequence.
bool open_listing(const Request& r, std::string& t, uint64_t count, size_t per_entry, uint64_t total, uint64_t capacity,
                  uint64_t* oldest) {
    try {
        t.reserve(size_t(count) * per_entry + 256);
    } catch (const std::bad_alloc&) {
        // The error is already sent when this returns false, so the caller must return without
        // replying again.
        reply_error(r.id, "oom");
        return false;
    }
    *oldest = total > capacity ? total - capacity : 0;
    // The array is left open for the caller to fill and close. With total 70000 and a capacity of
    // 65536, oldest is 4464; while the ring has not yet filled it is 0.
    t = head(r.id);
    append_fmt(t, ",\"total\":%llu,\"oldest\":%llu,\"entries\":[", (unsigned long long)total,
               (unsigned long long)*oldest);
    return true;
}

// A frame bound: negative is open.
bool in_bounds(int64_t v, int lo, int hi) { return (lo < 0 || v >= lo) && (hi < 0 || v <= hi); }

// Letter case matters: 'S' is a sector and 's' a skipped one, 'F' a fired interrupt and 'f' a
// masked one. A kind not listed still yields a valid string, so one odd record cannot spoil the
// listing.
const char* trace_kind_name(uint8_t k) {
    switch (k) {
        case 'A': return "xa_audio";
        case 'C': return "cmd";
        case 'D': return "dma";
        case 'F': return "fire_irq";
        case 'I': return "set_irq";
        case 'N': return "init";
        case 'O': return "overwrite";
        case 'P': return "int1_lost";
        case 'R': return "read";
        case 'S': return "sector";
        case 'W': return "write";
        case 'X': return "xa_unsupported";
        case 'a': return "xa_skip";
        case 'd': return "cdda_sector";
        case 'f': return "irq_masked";
        case 's': return "sector_skip";
        default: return "unknown";
    }
}

void cmd_cdrom_state(const Request& r) {
    CdromDebugState s{};
    cdrom_debug_snapshot(&s);
    std::string t = head(r.id);
    // Sector_available is derived, not stored: it is 1 while unread bytes remain, so a position of
    // 2048 in a sector of 2048 gives 0. This piece ends with a comma because the next append
    // carries straight on with more members.
    append_fmt(t,
               ",\"seq\":%llu,\"has_disc\":%d,\"index\":%u,\"stat\":\"0x%02X\",\"request\":\"0x%02X\","
               "\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\",\"param_count\":%d,"
               "\"response_read\":%d,\"response_count\":%d,\"sector_available\":%d,\"sector_read_pos\":%d,"
               "\"sector_size\":%d,\"reading\":%d,\"read_msf\":[%d,%d,%d],\"read_cmd\":\"0x%02X\",\"read_delay\":%d,",
               (unsigned long long)s.trace_count, s.disc_present, s.index, s.status, s.request, s.irq_enable,
               s.irq_flag, s.mode, s.param_count, s.response_read, s.response_count, s.fifo_pos < s.fifo_size ? 1 : 0,
               s.fifo_pos, s.fifo_size, s.reading, s.read_min, s.read_sec, s.read_sect, s.read_cmd, s.read_delay);
    // The drive keeps no read-hold counters: they read 0.
    append_fmt(t,
               "\"read_hold_cycles\":0,\"read_hold_events\":0,\"int1_pended\":%llu,\"int1_lost\":%llu,"
               "\"int1_pending_now\":%u,\"accel_consumer_waits\":%llu,\"accel_consumer_wait_cycles\":%llu,"
               "\"ring_starved\":%llu,\"ring_dropped\":%llu,\"filter_file\":%u,\"filter_channel\":%u,\"muted\":%u,"
               "\"seek_msf\":[%u,%u,%u],\"pending\":{\"cmd\":\"0x%02X\",\"active\":%d,\"delay\":%d,\"phase\":%d},"
               "\"last_sector\":{\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},"
               "\"i_stat\":\"0x%08X\",\"tracks\":%d,\"sectors\":%u}",
               (unsigned long long)s.int1_pended, (unsigned long long)s.int1_lost, s.held_dataready ? 1u : 0u,
               (unsigned long long)s.accel_consumer_waits, (unsigned long long)s.accel_consumer_wait_cycles,
               (unsigned long long)s.ring_starved, (unsigned long long)s.ring_dropped, s.filter_file, s.filter_channel,
               s.muted, s.seek_min, s.seek_sec, s.seek_sect, s.pending_cmd, s.pending_active, s.pending_due_in,
               s.pending_armed_once, s.last_sector_lba, s.last_sector_size, uint32_t(s.last_sector_frame),
               s.last_sector_mode, s.last_sector_raw, uint32_t(s.istat), cdrom_mounted_track_count(),
               unsigned(cdrom_mounted_sector_count()));
    debug_server_send_line(t);
}

// Lists the trace from oldest to newest. The window is the newest count records, and the frame
// bounds only thin it out: they do not make the search go further back, so asking for old frames
// needs a larger count.
void cmd_cdrom_trace_dump(const Request& r) {
    constexpr size_t kPer = 640;
    const uint64_t count = uint64_t(clamp_to(req_int(r.body, "count", 256), 1, int(kTraceRing)));
    const int lo = req_int(r.body, "frame_lo", -1), hi = req_int(r.body, "frame_hi", -1);
    const CdromTraceEntry* ring = nullptr;
    const uint64_t total = cdrom_debug_get_trace(&ring);
    std::string t;
    uint64_t oldest = 0;
    if (!open_listing(r, t, count, kPer, total, kTraceRing, &oldest)) return;
    // With total 70000 and count 256 the window starts at 69744. When count exceeds the total it
    // starts at oldest, and the comparison comes first so that the unsigned subtraction cannot
    // wrap.
    const uint64_t first = std::max(oldest, total > count ? total - count : 0);
    // A new entry is started only while the text is shorter than the budget less one entry. For
    // count 256 that is 163840 + 256 - 640, or 163456 bytes.
    const size_t limit = size_t(count) * kPer + 256 - kPer;
    int emitted = 0;
    for (uint64_t s = first; s < total && t.size() < limit; ++s) {
        const CdromTraceEntry& e = ring[s % kTraceRing];
        // A slot whose stored sequence differs from the one expected does not hold the wanted
        // record, so it is skipped rather than printed under the wrong number.
        if (e.seq != s || !in_bounds(e.frame, lo, hi)) continue;
        // The comma depends on what has been emitted, not on the loop position, because records
        // before this one may have been skipped.
        append_fmt(
            t,
            "%s{\"seq\":%llu,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"w\":%u,\"func\":\"0x%08X\","
            "\"pc\":\"0x%08X\",\"frame\":%u,\"i_stat\":\"0x%08X\",\"index\":%u,\"stat\":\"0x%02X\","
            "\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\","
            "\"param\":%u,\"resp_read\":%u,\"resp_count\":%u,\"sector_avail\":%u,\"sector_pos\":%d,"
            "\"sector_size\":%d,\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"pending_delay\":%d,\"reading\":%u,"
            "\"read_cmd\":\"0x%02X\",\"read_delay\":%d}",
            emitted ? "," : "", (unsigned long long)e.seq, trace_kind_name(e.kind), uint32_t(e.argument),
            uint32_t(e.value), e.detail, e.func, e.last_store_pc, uint32_t(e.frame), uint32_t(e.istat), e.index,
            e.status, e.request, e.irq_enable, e.irq_flag, e.mode, e.param_count, e.response_read, e.response_count,
            e.fifo_unread, e.fifo_pos, e.fifo_size, e.pending_cmd, e.pending_active, e.pending_due_in, e.reading,
            e.read_cmd, e.read_delay);
        ++emitted;
    }
    // Emitted tells the client how many records got through the filter and the size limit; it can
    // be below the count asked for.
    append_fmt(t, "],\"emitted\":%d}", emitted);
    debug_server_send_line(t);
}

// Writes only the items, so the caller supplies the brackets. With n of 0 nothing is added and the
// caller's array is empty.
void append_bytes(std::string& t, const uint8_t* b, unsigned n) {
    for (unsigned i = 0; i < n; ++i) append_fmt(t, "%s\"0x%02X\"", i ? "," : "", b[i]);
}

// Lists commands from newest to oldest. Unlike the trace dump, count here limits the records that
// match, so a frame filter searches back through the whole retained ring until enough are found.
void cmd_cdrom_command_history(const Request& r) {
    constexpr size_t kPer = 800;
    const uint64_t count = uint64_t(clamp_to(req_int(r.body, "count", 128), 1, int(kHistoryRing)));
    const int lo = req_int(r.body, "frame_lo", -1), hi = req_int(r.body, "frame_hi", -1);
    const CdromCommandHistoryEntry* ring = nullptr;
    const uint64_t total = cdrom_debug_get_command_history(&ring);
    std::string t;
    uint64_t oldest = 0;
    if (!open_listing(r, t, count, kPer, total, kHistoryRing, &oldest)) return;
    const size_t limit = size_t(count) * kPer + 256 - 544;
    int emitted = 0;
    // The counter runs one above the sequence it reads. That lets the loop finish at an oldest of
    // 0 without an unsigned value going below zero.
    for (uint64_t s = total; s > oldest && uint64_t(emitted) < count && t.size() < limit; --s) {
        const CdromCommandHistoryEntry& e = ring[(s - 1) % kHistoryRing];
        if (e.seq != s - 1 || !in_bounds(e.frame, lo, hi)) continue;
        // The kind letters are a separate set from the trace's: 'C' prints as "exec" here but as
        // "cmd" there.
        append_fmt(t,
                   "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"kind\":\"%s\",\"cmd\":\"0x%02X\",\"param_count\":%u,"
                   "\"params\":[",
                   emitted ? "," : "", (unsigned long long)e.seq, (unsigned long long)e.cycle, uint32_t(e.frame),
                   e.kind == 'C'   ? "exec"
                   : e.kind == 'Q' ? "queued"
                                   : "unknown",
                   e.cmd, e.param_count);
        // At most 16 values are listed, while param_count above is printed as stored. The response
        // bytes below follow the same cap.
        append_bytes(t, e.params, std::min<unsigned>(e.param_count, 16));
        append_fmt(t,
                   "],\"stat\":\"0x%02X\",\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\","
                   "\"mode\":\"0x%02X\",\"seek_msf\":[%u,%u,%u],\"read_msf\":[%u,%u,%u],\"read_cmd\":\"0x%02X\","
                   "\"reading\":%u,\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"queued_cmd\":\"0x%02X\",\"queued\":%u,"
                   "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"response\":[",
                   e.status, e.request, e.irq_enable, e.irq_flag, e.mode, e.seek[0], e.seek[1], e.seek[2], e.read[0],
                   e.read[1], e.read[2], e.read_cmd, e.reading, e.pending_cmd, e.pending_active, e.queued_cmd,
                   e.queued_busy, e.func, e.last_store_pc, e.istat);
        append_bytes(t, e.response, std::min<unsigned>(e.response_count, 16));
        t += "]}";
        ++emitted;
    }
    append_fmt(t, "],\"emitted\":%d}", emitted);
    debug_server_send_line(t);
}

// An LBA filter as hexadecimal text (0x optional); false when absent or not one.
bool lba_filter(const Request& r, int64_t* out) {
    // A missing filter leaves the output untouched and returns false, and the caller then lists
    // sectors of any address.
    const auto it = r.body.find("lba");
    if (it == r.body.end()) return false;
    // A JSON number is taken at its value, while text is read as hexadecimal: the number 150 means
    // sector 150, but the text "150" means sector 336.
    if (it->is_number_integer()) {
        *out = it->get<int64_t>();
        return true;
    }
    uint32_t v = 0;
    // Text that does not parse counts as no filter, so a mistyped address gives the unfiltered
    // listing and not an error.
    if (!req_addr(r.body, "lba", &v)) return false;
    *out = v;
    return true;
}

// Lists sectors from newest to oldest, searching the whole retained ring for the wanted LBA until
// count matches are found. Each entry carries the sector's attributes and the leading bytes that
// were kept of it.
void cmd_cdrom_sector_history(const Request& r) {
    constexpr size_t kPer = 760;
    const uint64_t count = uint64_t(clamp_to(req_int(r.body, "count", 64), 1, int(kHistoryRing)));
    int64_t lba = 0;
    const bool filter = lba_filter(r, &lba);
    const CdromSectorHistoryEntry* ring = nullptr;
    const uint64_t total = cdrom_debug_get_sector_history(&ring);
    std::string t;
    uint64_t oldest = 0;
    if (!open_listing(r, t, count, kPer, total, kHistoryRing, &oldest)) return;
    const size_t limit = size_t(count) * kPer + 256 - kPer;
    int emitted = 0;
    for (uint64_t s = total; s > oldest && uint64_t(emitted) < count && t.size() < limit; --s) {
        const CdromSectorHistoryEntry& e = ring[(s - 1) % kHistoryRing];
        // The filter is held in 64 bits, so a text filter of FFFFFFFF stays 4294967295 and does
        // not match a stored LBA of -1.
        if (e.seq != s - 1 || (filter && e.lba != lba)) continue;
        // Capped at the array's size so that the loop below stays inside it. The same number goes
        // out as bytes_len, so that field agrees with the hex text, while size gives the recorded
        // sector length.
        const unsigned kept = std::min<unsigned>(e.captured, sizeof e.bytes);
        append_fmt(t,
                   "%s{\"seq\":%llu,\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u,"
                   "\"raw_mode\":\"0x%02X\",\"xa_file\":%u,\"xa_channel\":%u,\"xa_submode\":\"0x%02X\","
                   "\"xa_coding\":\"0x%02X\",\"data_delivered\":%u,\"xa_audio_delivered\":%u,\"skip_reason\":%u,"
                   "\"bytes_len\":%u,\"hex\":\"",
                   emitted ? "," : "", (unsigned long long)e.seq, e.lba, e.length, uint32_t(e.frame), e.mode, e.raw,
                   e.info.mode, e.info.file, e.info.channel, e.info.submode, e.info.coding, e.info.delivered,
                   e.info.sent_to_spu, e.info.realtime_audio, kept);
        for (unsigned i = 0; i < kept; ++i) append_hex(t, e.bytes[i]);
        t += "\"}";
        ++emitted;
    }
    append_fmt(t, "],\"emitted\":%d}", emitted);
    debug_server_send_line(t);
}

// Shows part of the last sector's bytes along with two descriptions: "current" is the read
// position in the controller's FIFO, and "last" is the sector the bytes were copied from.
void cmd_cdrom_sector_dump(const Request& r) {
    const int offset = std::max(0, req_int(r.body, "offset", 0));
    const int len = clamp_to(req_int(r.body, "len", 128), 1, 2340);
    // The upper clamp on len must stay within this buffer, because the copy below is told len and
    // not the buffer's size.
    uint8_t bytes[2344] = {};
    CdromLastSectorInfo info{};
    // A negative result is treated as no bytes. The reply is still sent, with an empty hex string
    // and whatever the call left in the zeroed info.
    const int n = std::max(0, cdrom_debug_copy_last_sector(offset, len, bytes, &info));
    std::string t = head(r.id);
    append_fmt(t,
               ",\"current\":{\"available\":%d,\"read_pos\":%d,\"size\":%d},\"last\":{\"lba\":%d,\"size\":%d,"
               "\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},\"offset\":%d,\"len\":%d,\"hex\":\"",
               info.fifo_pos < info.fifo_size ? 1 : 0, info.fifo_pos, info.fifo_size, info.lba, info.size,
               uint32_t(info.frame), info.mode, info.raw, offset, std::min(n, len));
    for (int i = 0; i < std::min(n, len); ++i) append_hex(t, bytes[i]);
    t += "\"}";
    debug_server_send_line(t);
}

void cmd_cdrom_timing(const Request& r) {
    // Runs before the statistics are read, so the reply to a reset shows the state after it. Other
    // values of reset leave the statistics as they are.
    if (req_int(r.body, "reset", 0) == 1) cdrom_timing_reset();
    char stats[2048] = {};
    cdrom_timing_stats_json(stats, int(sizeof stats));
    // The statistics text has to be bare members without braces, since the comma before it and the
    // brace after it are added here.
    debug_server_send_line(head(r.id) + "," + stats + "}");
}

// Lists timing records from oldest to newest. The LBA bounds are applied within the newest tail
// records, so a sector read earlier than that needs a larger tail.
void cmd_cdrom_timing_dump(const Request& r) {
    const uint64_t tail = uint64_t(clamp_to(req_int(r.body, "tail", 1024), 1, 4096));
    const int lo = req_int(r.body, "lba_lo", -1), hi = req_int(r.body, "lba_hi", -1);
    const uint64_t total = cdrom_timing_total();
    std::string t = head(r.id);
    append_fmt(t, ",\"total\":%llu,\"entries\":[", (unsigned long long)total);
    int emitted = 0;
    for (uint64_t s = total > tail ? total - tail : 0; s < total; ++s) {
        CdromTimingRecord e{};
        // A record that cannot be fetched is left out without an error, so the sequence numbers in
        // the reply may have gaps.
        if (!cdrom_timing_record(s, &e) || !in_bounds(e.lba, lo, hi)) continue;
        // The six flags are the low bits of marks, from data in bit 0 to intc_seen in bit 5. The
        // shift binds tighter than the mask, so a marks value of 11 gives data, dma and lost as 1
        // and the other three as 0.
        append_fmt(
            t,
            "%s{\"seq\":%llu,\"lba\":%d,\"frame\":%u,\"due\":%llu,\"buffer\":%llu,\"irq_arm\":%llu,\"intc\":%llu,"
            "\"data\":%u,\"dma\":%u,\"pended\":%u,\"lost\":%u,\"irq_armed\":%u,\"intc_seen\":%u}",
            emitted ? "," : "", (unsigned long long)e.seq, e.lba, uint32_t(e.frame), (unsigned long long)e.scheduled,
            (unsigned long long)e.actual, (unsigned long long)e.armed, (unsigned long long)e.raised, e.marks & 1u,
            e.marks >> 1 & 1u, e.marks >> 2 & 1u, e.marks >> 3 & 1u, e.marks >> 4 & 1u, e.marks >> 5 & 1u);
        ++emitted;
    }
    t += "]}";
    debug_server_send_line(t);
}

void cmd_cdrom_bursts(const Request& r) {
    const int count = clamp_to(req_int(r.body, "count", 32), 1, 128);
    // The size must stay at least as large as the upper clamp on count, which is the limit handed
    // to the call that fills it.
    CdromReadBurst bursts[128];
    const int n = cdrom_get_bursts(bursts, count);
    std::string t = head(r.id);
    append_fmt(t, ",\"total\":%u,\"instant_max_per_frame\":%d,\"bursts\":[", unsigned(cdrom_get_burst_total()),
               cdrom_get_instant_rate());
    for (int i = 0; i < n; ++i) {
        const CdromReadBurst& b = bursts[i];
        // Frames counts both ends: a burst that starts and ends in frame 100 spans 1 frame, and
        // one from 100 to 109 spans 10. The milliseconds are a plain difference, so a short burst
        // can show 0.
        append_fmt(t,
                   "%s{\"start_frame\":%u,\"end_frame\":%u,\"frames\":%u,\"ms\":%llu,\"sectors\":%u,\"rate\":%u,"
                   "\"divisor\":%u}",
                   i ? "," : "", uint32_t(b.first_frame), uint32_t(b.last_frame),
                   uint32_t(b.last_frame) - uint32_t(b.first_frame) + 1, (unsigned long long)(b.last_ms - b.start_ms),
                   uint32_t(b.sectors), uint32_t(b.rate), uint32_t(b.divisor));
    }
    t += "]}";
    debug_server_send_line(t);
}

// A missing, zero or negative n makes this a query. The reply reads the rate back from the drive
// code and does not echo the request.
void cmd_cdrom_instant_rate(const Request& r) {
    const int n = req_int(r.body, "n", 0);
    if (n > 0) cdrom_set_instant_rate(n);
    std::string t = head(r.id);
    append_fmt(t, ",\"instant_max_per_frame\":%d}", cdrom_get_instant_rate());
    debug_server_send_line(t);
}

void cmd_warm_cd_route(const Request& r) {
    // The default of -1 keeps a missing option apart from 0, which switches the route off.
    // Anything but 0 or 1 only reports the statistics.
    const int on = req_int(r.body, "enable", -1);
    if (on == 0 || on == 1) cdrom_warm_route_set_enabled(on);
    char stats[512] = {};
    cdrom_warm_route_stats_json(stats, int(sizeof stats));
    debug_server_send_line(head(r.id) + "," + stats + "}");
}

// Switches turbo loads when n is 0 or 1 and otherwise only reports. The enabled flag is read after
// the change, next to whether a load is running now and whether the game has started.
void cmd_turbo_loads(const Request& r) {
    const int n = req_int(r.body, "n", -1);
    if (n == 0 || n == 1) turbo_loads_set_enabled(n);
    std::string t = head(r.id);
    append_fmt(t, ",\"enabled\":%d,\"load_active\":%d,\"game_started\":%d,\"turbo_frames\":%llu}",
               turbo_loads_enabled(), cdrom_load_in_progress(), fntrace_is_game_started() ? 1 : 0,
               (unsigned long long)turbo_loads_frames());
    debug_server_send_line(t);
}

void cmd_load_transitions(const Request& r) {
    const uint64_t count = uint64_t(std::clamp<int64_t>(req_int(r.body, "count", 128), 1, 512));
    const uint64_t total = load_transition_total();
    std::string t = head(r.id);
    append_fmt(t, ",\"total\":%llu,\"edges\":[", (unsigned long long)total);
    // A flag decides the commas because the first sequence of the window may be unavailable, in
    // which case a test on the loop's start would leave a stray comma.
    bool first = true;
    // With total 600 and count 128 the window is 472 to 599. A total no larger than count starts
    // it at 0.
    for (uint64_t seq = total > count ? total - count : 0; seq < total; ++seq) {
        LoadTransitionEntry e{};
        if (!load_transition_get(seq, &e)) continue;
        append_fmt(t,
                   "%s{\"seq\":%llu,\"frame\":%u,\"host_ms\":%u,\"read\":%u,\"load\":%u,\"turbo\":%u,\"load_run\":%u}",
                   first ? "" : ",", (unsigned long long)seq, e.frame, e.host_ms, unsigned(e.read), unsigned(e.load),
                   unsigned(e.turbo), unsigned(e.load_run));
        first = false;
    }
    t += "]}";
    debug_server_send_line(t);
}

void cmd_cd_read_log(const Request& r) {
    const int64_t tail = std::max(0, req_int(r.body, "tail", 256));
    const int lo = req_int(r.body, "lba_lo", -1), hi = req_int(r.body, "lba_hi", -1);
    const int max_entries = std::max(0, req_int(r.body, "max_entries", 65536));
    const uint32_t total = cd_dma_log_get_total();
    // The minimum is taken in 64 bits so that the unsigned total and the signed tail compare
    // correctly. Since n never exceeds total, the loop's start cannot wrap below zero.
    const uint32_t n = uint32_t(std::min<int64_t>({int64_t(total), int64_t(PSX_CD_DMA_LOG_SLOTS), tail}));
    // Entries are gathered apart from the head because the count member comes before them and is
    // known only after filtering.
    std::string body;
    int emitted = 0;
    // The walk goes from oldest to newest and stops at max_entries, so a low limit drops the
    // newest matches, not the oldest.
    for (uint32_t i = total - n; i < total && emitted < max_entries; ++i) {
        int32_t lba = -1;
        uint32_t dest = 0, size = 0;
        cd_dma_log_get_entry(i, &lba, &dest, &size);
        // The LBA was preset to -1, so an entry that the call did not fill in is dropped here,
        // even when both bounds are open.
        if (lba < 0 || !in_bounds(lba, lo, hi)) continue;
        append_fmt(body, "%s{\"lba\":%d,\"dest\":\"0x%08X\",\"size\":%u}", emitted ? "," : "", lba, dest, size);
        ++emitted;
    }
    std::string t = head(r.id);
    append_fmt(t, ",\"total\":%u,\"count\":%d,\"entries\":[", total, emitted);
    debug_server_send_line(t + body + "]}");
}

// Nothing counts interrupt codes replacing unacknowledged ones: all zeros.
void cmd_cd_overwrite(const Request& r) {
    debug_server_send_line(head(r.id) +
                           ",\"overwrites\":0,\"first\":{\"prev_int\":0,\"new_int\":0,\"frame\":0},"
                           "\"last\":{\"prev_int\":0,\"new_int\":0,\"frame\":0}}");
}

// Cycles the tray without naming a roster disc and reports whether that worked, together with
// whether a disc is present afterwards.
void cmd_cd_reinsert(const Request& r) {
    const int result = cdrom_tray_cycle(0, CDROM_TRAY_FROM_DEBUG_REINSERT);
    // The shared head is not used because it states "ok" as true, while here the value depends on
    // the tray's result.
    std::string t = "{\"id\":" + std::to_string(r.id);
    append_fmt(t, ",\"ok\":%s,\"has_disc\":%s}", result == CDROM_TRAY_OK ? "true" : "false",
               cdrom_has_disc() ? "true" : "false");
    debug_server_send_line(t);
}

// Lists the registered discs and, when n is not 0, first asks the tray to change to disc n. A
// refused change still gets the full listing, with ok set to false.
void cmd_disc_select(const Request& r) {
    const int count = cdrom_disc_roster_count();
    if (count == 0) return reply_error(r.id, "no multi-disc roster registered");
    const int n = req_int(r.body, "n", 0);
    // With n of 0 the test stops early and the tray is not touched. The number is not checked
    // against count here: the tray call judges it and its result becomes ok.
    const bool ok = n == 0 || cdrom_tray_cycle(n, CDROM_TRAY_FROM_DEBUG_SELECT) == CDROM_TRAY_OK;
    constexpr size_t kLimit = 32768;
    std::string t = "{\"id\":" + std::to_string(r.id);
    // The selected disc is read after the tray call, so it shows the outcome of the change and not
    // the state before it.
    append_fmt(t, ",\"ok\":%s,\"count\":%d,\"selected\":%d,\"discs\":[", ok ? "true" : "false", count,
               cdrom_disc_selected());
    // Roster numbers start at 1, matching the n that a client sends to select a disc.
    for (int i = 1; i <= count; ++i) {
        const char* p = cdrom_disc_roster_path(i);
        // The dump adds the quotes and escapes the path. Its replace mode substitutes invalid
        // UTF-8, where the default mode would throw on a path in another encoding.
        std::string path = Json(std::string(p ? p : "")).dump(-1, ' ', false, Json::error_handler_t::replace);
        // The entry stays as an empty string, so the discs after it keep their positions and their
        // numbers.
        if (path.size() > 2048) path = "\"\"";  // a path that cannot be shown whole is not cut
        // The 128 bytes are held back for the closing members. When the list ends early, count
        // still gives the full roster size, so a client can tell that paths are missing.
        if (t.size() + path.size() + 128 >= kLimit) break;
        if (i > 1) t += ',';
        t += path;
    }
    append_fmt(t, "],\"has_disc\":%s,\"sectors\":%u,\"tracks\":%d}", cdrom_has_disc() ? "true" : "false",
               unsigned(cdrom_mounted_sector_count()), cdrom_mounted_track_count());
    debug_server_send_line(t);
}

void cmd_disc_tray_log(const Request& r) {
    const CdromTrayEvent* ring = nullptr;
    const uint64_t total = cdrom_tray_log(&ring);
    const uint64_t n = std::min<uint64_t>(total, CDROM_TRAY_LOG);
    std::string t = head(r.id);
    append_fmt(t, ",\"total\":%llu,\"events\":[", (unsigned long long)total);
    for (uint64_t s = total - n; s < total; ++s) {
        const CdromTrayEvent& e = ring[s % CDROM_TRAY_LOG];
        // No record is skipped in this loop, so the first is known by its position: s + n equals
        // total only there. With 5 events in total and all of them kept, that is s of 0.
        append_fmt(t,
                   "%s{\"seq\":%llu,\"cycle\":%llu,\"origin\":\"%s\",\"requested\":%d,\"from\":%d,\"to\":%d,"
                   "\"result\":\"%s\",\"rewind_dropped\":%d}",
                   s + n == total ? "" : ",", (unsigned long long)e.seq, (unsigned long long)e.cycle,
                   cdrom_tray_origin_name(e.origin), e.requested, e.from, e.to, cdrom_tray_result_name(e.result),
                   e.rewind_dropped);
    }
    t += "]}";
    debug_server_send_line(t);
}

// Shared body of the clear commands: the ring is emptied first and the bare acknowledgement
// follows, so a client that has the reply can rely on the clear call having returned.
void cmd_clear(const Request& r, void (*clear)()) {
    clear();
    debug_server_send_line(head(r.id) + "}");
}
// These wrappers exist because the command table stores handlers that take only the request, so
// each one binds the function to run.
void cmd_cdrom_trace_clear(const Request& r) { cmd_clear(r, cdrom_debug_clear_trace); }
void cmd_cdrom_command_history_clear(const Request& r) { cmd_clear(r, cdrom_debug_clear_command_history); }
void cmd_cdrom_sector_history_clear(const Request& r) { cmd_clear(r, cdrom_debug_clear_sector_history); }

}  // namespace

// The handlers are local to this unit, so a new one can be called by name only once it is listed
// here, above the closing null pair.
const Command kCdromCommands[] = {
    {"cdrom_state", cmd_cdrom_state},
    {"cdrom_trace_dump", cmd_cdrom_trace_dump},
    {"cdrom_trace_clear", cmd_cdrom_trace_clear},
    {"cdrom_command_history", cmd_cdrom_command_history},
    {"cdrom_command_history_clear", cmd_cdrom_command_history_clear},
    {"cdrom_sector_history", cmd_cdrom_sector_history},
    {"cdrom_sector_history_clear", cmd_cdrom_sector_history_clear},
    {"cdrom_sector_dump", cmd_cdrom_sector_dump},
    {"cdrom_timing", cmd_cdrom_timing},
    {"cdrom_timing_dump", cmd_cdrom_timing_dump},
    {"cdrom_bursts", cmd_cdrom_bursts},
    {"cdrom_instant_rate", cmd_cdrom_instant_rate},
    {"warm_cd_route", cmd_warm_cd_route},
    {"turbo_loads", cmd_turbo_loads},
    {"load_transitions", cmd_load_transitions},
    {"cd_read_log", cmd_cd_read_log},
    {"cd_overwrite", cmd_cd_overwrite},
    {"cd_reinsert", cmd_cd_reinsert},
    {"disc_select", cmd_disc_select},
    {"disc_tray_log", cmd_disc_tray_log},
    {nullptr, nullptr},
};

}  // namespace debug_server_detail
