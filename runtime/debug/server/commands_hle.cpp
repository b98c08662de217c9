// BIOS call emulation and BIOS call commands: the call-emulation ring, the
// BIOS call recorder and the VSync-query fast path's switches. Replies are
// formatted directly: the rings can hold tens of thousands of entries.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "debug_server_internal.h"
#include "psx_bios_hle.h"
#include "psx_debug_traces.h"
#include "psx_vsync_query.h"

namespace debug_server_detail {

namespace {

// Stop lines of the dumps, a little under their 8 MiB and 2 MiB reply buffers.
constexpr size_t kHleDumpStop = 8388096;
// Both loops test the size before they append, so each margin has to hold one whole row and the
// closing text. It is 2 MiB less 256 bytes for the short count rows and less 512 for the longer
// call records.
constexpr size_t kBiosCallStopCounts = 2096896, kBiosCallStopEntries = 2096640;

// Without a positive "tail" the reply is a short status and the filters are not read. That makes
// "since" depend on "tail" too: any positive tail opens the entry list, and "since" then decides
// where it starts.
void cmd_hle_dump(const Request& r) {
    const uint64_t total = psx_hle_ring_seq();
    const int64_t tail = req_i64(r.body, "tail", 0);
    std::string out;
    if (tail <= 0) {
        append_fmt(
            out,
            "{\"id\":%d,\"ok\":true,\"backend\":\"%s\",\"boot_skip\":%d,\"boot_turbo_active\":%d,\"total\":%" PRIu64
            "}",
            r.id, psx_bios_hle_backend_name(), int(psx_bios_hle_boot_skip_enabled()), psx_bios_hle_boot_turbo_active(),
            total);
        return debug_server_send_line(out);
    }
    const int64_t fn = req_i64(r.body, "fn", -1), route = req_i64(r.body, "route", -1);
    const int64_t since = req_i64(r.body, "since", -1);
    const uint64_t kept = std::min<uint64_t>(total, PSX_HLE_RING_SIZE);
    uint64_t start;
    // The tail counts sequence numbers before filtering, so filters can leave fewer entries than
    // asked for. With total 1000 and kept 100, tail 30 starts at 970; since 950 starts at 950, and
    // since 500 is raised to 900, the oldest record still held. A "since" at or past total gives
    // an empty list.
    if (since < 0) start = total - std::min<uint64_t>(kept, uint64_t(tail));
    else start = std::max<uint64_t>(uint64_t(since), total - kept);
    out.reserve(64 * 1024);
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"start\":%" PRIu64 ",\"entries\":[", r.id, total,
               start);
    int truncated = 0;
    const char* sep = "";
    for (uint64_t s = start; s < total; ++s) {
        const PsxHleRingRecord* e = psx_hle_ring_entry(s);
        // A negative filter matches everything. Sequence numbers for which the ring gives no
        // record are passed over.
        if (!e || (fn >= 0 && e->fn != uint64_t(fn)) || (route >= 0 && e->route != uint64_t(route))) continue;
        // This test follows the filters, so "truncated" becomes 1 only when a matching entry
        // really was left out.
        if (out.size() > kHleDumpStop) {
            truncated = 1;
            break;
        }
        append_fmt(
            out,
            "%s{\"seq\":%" PRIu64 ",\"cycle\":%" PRIu64 ",\"cycle_last\":%" PRIu64
            ",\"vec\":\"0x%X\",\"fn\":\"0x%02X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":"
            "\"0x%08X\",\"ra\":\"0x%08X\",\"v0\":\"0x%08X\",\"repeat\":%u,\"tcb\":\"0x%08X\",\"exc\":%u,\"route\":%u}",
            sep, e->seq, e->cycle, e->cycle_last, e->vec, e->fn, e->a0, e->a1, e->a2, e->a3, e->ra, e->v0, e->repeat,
            e->tcb, unsigned(e->exc), unsigned(e->route));
        sep = ",";
    }
    append_fmt(out, "],\"truncated\":%d}", truncated);
    debug_server_send_line(out);
}

// Without a positive "tail" this lists the call counts per table and index; with one it lists the
// latest calls. Both lists share the filters and the closing brackets.
void cmd_bioscall_dump(const Request& r) {
    const uint64_t total = psx_bioscall_seq();
    const int64_t tail = req_i64(r.body, "tail", 0), index = req_i64(r.body, "index", -1);
    // Presence is tested instead of a negative default, because "table" is a full 32-bit value and
    // 0 can be asked for as well.
    const bool by_table = r.body.contains("table");
    const uint32_t table = uint32_t(req_i64(r.body, "table", 0));
    std::string out;
    out.reserve(64 * 1024);
    const char* sep = "";
    if (tail <= 0) {
        append_fmt(out, "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"unique\":%d,\"counts\":[", r.id, total,
                   int(psx_bioscall_unique()));
        const PsxBiosCallCount* counts = psx_bioscall_counts();
        // Reaching the stop line ends the list early, but the closing brackets are still added, so
        // the reply stays whole JSON.
        for (uint32_t i = 0; i < PSX_BIOSCALL_PAIRS && out.size() <= kBiosCallStopCounts; ++i) {
            const PsxBiosCallCount& c = counts[i];
            if (c.count == 0 || (index >= 0 && c.index != uint64_t(index)) || (by_table && c.table != table)) continue;
            append_fmt(out, "%s{\"table\":\"0x%08X\",\"index\":%u,\"count\":%" PRIu64 "}", sep, c.table, c.index,
                       c.count);
            sep = ",";
        }
    } else {
        // Taking total into the minimum keeps total - n from wrapping below zero: 10 calls and
        // tail 50 give n = 10 and start at 0.
        const uint64_t n = std::min<uint64_t>({uint64_t(tail), PSX_BIOSCALL_RING, total});
        append_fmt(out, "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"tail\":%d,\"entries\":[", r.id, total, int(n));
        const PsxBiosCallRecord* ring = psx_bioscall_ring();
        for (uint64_t s = total - n; s < total && out.size() <= kBiosCallStopEntries; ++s) {
            // The mask finds the slot only while the ring size is a power of two. In a ring of 8,
            // sequence 13 would sit in slot 5.
            const PsxBiosCallRecord& e = ring[s & (PSX_BIOSCALL_RING - 1)];
            if ((index >= 0 && e.index != uint64_t(index)) || (by_table && e.table != table)) continue;
            append_fmt(
                out,
                "%s{\"seq\":%" PRIu64
                ",\"table\":\"0x%08X\",\"index\":%u,\"func\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":"
                "\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\",\"current_func\":\"0x%08X\",\"in_exc\":%u,"
                "\"frame\":%u}",
                sep, e.seq, e.table, e.index, e.func, e.a0, e.a1, e.a2, e.a3, e.ra, e.current_func, unsigned(e.in_exc),
                e.frame);
            sep = ",";
        }
    }
    out += "]}";
    debug_server_send_line(out);
}

// A switch that is absent or negative keeps its setting, so a bare request just reads the
// statistics. They are fetched after the switches are set, and their text goes in as object
// members without braces of its own.
void cmd_vsync_query_hle(const Request& r) {
    const int enable = req_int(r.body, "enable", -1), horizon = req_int(r.body, "horizon", -1);
    const int extra = req_int(r.body, "extra", -1);
    if (enable >= 0) psx_vsync_query_hle_set_enabled(enable);
    if (horizon >= 0) psx_vsync_query_hle_set_horizon_enabled(horizon);
    if (extra >= 0) psx_vsync_query_hle_set_extra_horizon_enabled(extra);
    char stats[512];
    psx_vsync_query_hle_stats_json(stats, sizeof stats);
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,%s}", r.id, stats);
    debug_server_send_line(out);
}

}  // namespace

// The null pair marks the table's end, so new commands go above it.
const Command kHleCommands[] = {
    {"hle_dump", cmd_hle_dump},
    {"bioscall_dump", cmd_bioscall_dump},
    {"vsync_query_hle", cmd_vsync_query_hle},
    {nullptr, nullptr},
};

}  // namespace debug_server_detail
