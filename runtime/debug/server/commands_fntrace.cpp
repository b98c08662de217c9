// Function trace commands: arming and reading the dispatch log, the two
// always-on dispatch rings, the probe ring and the function entry/exit store
// (the last two have no recorder in this build: they keep their shapes).
#include <algorithm>
#include <cstdlib>
#include <string>

#include "debug_server_internal.h"
#include "psx_debug_traces.h"
#include "psx_host_options.h"

namespace debug_server_detail {

namespace {

using ull = unsigned long long;

// A missing or unreadable "target" is refused. A target of 0 is passed on like the others but gets
// the plain ok, without the echoed address and the armed count.
void cmd_fntrace_arm(const Request& r) {
    uint32_t target = 0;
    if (!req_addr(r.body, "target", &target)) return reply_error(r.id, "missing target");
    if (!fntrace_arm(target)) return reply_error(r.id, "oom");
    if (target == 0) return reply_plain_ok(r.id);
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"target\":\"0x%08X\",\"armed\":%u}", r.id, target, fntrace_arm_count());
    debug_server_send_line(out);
}

void cmd_fntrace_arm_clear(const Request& r) {
    fntrace_arm_clear();
    reply_plain_ok(r.id);
}

void cmd_fntrace_armed(const Request& r) {
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"count\":%u,\"targets\":[", r.id, fntrace_arm_count());
    // The index doubles as the comma test: entry 0 has no separator before it.
    for (uint32_t i = 0; i < fntrace_arm_count(); ++i)
        append_fmt(out, "%s\"0x%08X\"", i ? "," : "", fntrace_arm_get(i));
    out += "]}";
    debug_server_send_line(out);
}

void cmd_fntrace_clear(const Request& r) {
    fntrace_clear();
    reply_plain_ok(r.id);
}

// A window by sequence (seq_lo/seq_hi) ascending, or else the newest records
// descending; a target range [target_lo, target_hi) filters either.
void cmd_fntrace_dump(const Request& r) {
    // The range is half open, so with the default upper end a target of exactly 0xFFFFFFFF is left
    // out.
    const uint32_t lo_target = req_addr_or(r.body, "target_lo", 0),
                   hi_target = req_addr_or(r.body, "target_hi", 0xFFFFFFFFu);
    // This limits the records written, not those looked at. A count of 0 or less becomes 1.
    const int64_t count = std::clamp<int64_t>(req_i64(r.body, "count", 256), 1, PSX_FNTRACE_RING);
    // The sequence counter is also the number of records ever logged, and the ring keeps the
    // newest of them. With a ring of 1024 slots and 1500 records, available is 1024 and oldest is
    // 476. Without a ring, available is 0 and nothing below reads it.
    const uint64_t total = g_fntrace_seq;
    const uint64_t available = g_fntrace_ring ? std::min<uint64_t>(total, PSX_FNTRACE_RING) : 0;
    const uint64_t oldest = total - available;
    const bool window = r.body.contains("seq_lo") || r.body.contains("seq_hi");
    // Both stay 0 in the reply when no window was asked for.
    uint64_t lo = 0, hi = 0;
    if (window) {
        const int64_t want_hi = req_i64(r.body, "seq_hi", 0);
        // The upper end is exclusive. A seq_hi that is missing, 0, negative or past the total
        // means "up to the newest".
        hi = (want_hi > 0 && uint64_t(want_hi) <= total) ? uint64_t(want_hi) : total;
        // A negative seq_lo becomes 0 before the unsigned cast, then is raised to the oldest
        // record held, then lowered to hi, so lo never passes hi. With oldest 476, asking for 100
        // to 600 reads 476 to 599, while 100 to 300 gives lo = hi = 300, an empty window.
        lo = std::min<uint64_t>(
            std::max<uint64_t>(uint64_t(std::max<int64_t>(req_i64(r.body, "seq_lo", 0), 0)), oldest), hi);
    }
    std::string out;
    try {
        // Room is guessed at 200 bytes a record for at most 65536 records. The default count of
        // 256 reserves 51456 bytes.
        out.reserve(size_t(std::min<int64_t>(count, 65536)) * 200 + 256);
    } catch (const std::bad_alloc&) { return reply_error(r.id, "oom"); }
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,"
               "\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\",\"armed\":%u,\"entries\":[",
               r.id, ull(total), ull(available), ull(lo), ull(hi), lo_target, hi_target, fntrace_arm_count());
    int emitted = 0;
    auto visit = [&](uint64_t seq) {
        // The mask stands in for a modulo, so the ring's capacity has to stay a power of two.
        const PsxFntraceRecord& e = g_fntrace_ring[seq & (PSX_FNTRACE_RING - 1)];
        // A filtered record returns before emitted is raised, so the scan goes on until count
        // matching records are found or the range ends.
        if (e.target < lo_target || e.target >= hi_target) return;
        append_fmt(out,
                   "%s{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                   "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"s3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
                   emitted ? "," : "", ull(seq), e.target, e.ra, e.a0, e.a1, e.a2, e.a3, e.s3, e.sp, e.frame);
        ++emitted;
    };
    // This is 256 bytes short of 4 MiB. The size is tested before each record, so the text can
    // pass the cap by one record (under 200 bytes) and the closing member, which that margin
    // holds.
    constexpr size_t kTextCap = 4194048;  // the reply stays within 4 MiB
    if (available) {
        if (window) {
            // When count or the size cap ends the window early, the caller can go on with seq_lo
            // set to the last seq received plus one.
            for (uint64_t s = lo; s < hi && emitted < count && out.size() <= kTextCap; ++s) visit(s);
        } else {
            // The counter stays one above the record visited. That way the unsigned value stops at
            // oldest even when oldest is 0, instead of wrapping below it.
            for (uint64_t s = total; s > oldest && emitted < count && out.size() <= kTextCap; --s) visit(s - 1);
        }
    }
    append_fmt(out, "],\"emitted\":%d}", emitted);
    debug_server_send_line(out);
}

// The newest min(count, total, capacity) records of a ring, oldest first.
template <typename Record, uint32_t Capacity, typename Format>
void ring_reply(const Request& r, const Record* ring, uint64_t total, Format format) {
    // The count is clamped as a signed number before the cast, so a negative request becomes 1
    // rather than a huge unsigned one.
    const uint64_t want = uint64_t(std::clamp(req_int(r.body, "count", 64), 1, int(Capacity)));
    const uint64_t n = std::min<uint64_t>({want, total, Capacity});
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", r.id, ull(total));
    // The formatter gets the absolute sequence number and a flag for the first entry, which drops
    // the comma. With 10 records and the default 64, n is 10 and s runs from 0 to 9. The mask
    // needs a power-of-two Capacity.
    for (uint64_t s = total - n; s < total; ++s) format(out, s, ring[s & (Capacity - 1)], s == total - n);
    out += "]}";
    debug_server_send_line(out);
}

// The sequence number printed is the loop's position, unlike cmd_sp_ring, which prints the one
// stored in the record.
void cmd_disp_ring(const Request& r) {
    ring_reply<PsxDispTailRecord, PSX_DISP_TAIL>(
        r, g_disp_tail, g_disp_tail_seq, [](std::string& out, uint64_t seq, const PsxDispTailRecord& e, bool first) {
            append_fmt(out, "%s{\"seq\":%llu,\"cycle\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\"}",
                       first ? "" : ",", ull(seq), ull(e.cycle), e.target, e.ra, e.sp);
        });
}

void cmd_sp_ring(const Request& r) {
    ring_reply<PsxSpdomRecord, PSX_SPDOM_RING>(
        r, g_spdom_ring, g_spdom_seq, [](std::string& out, uint64_t, const PsxSpdomRecord& e, bool first) {
            append_fmt(out,
                       "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"prev_sp\":\"0x%08X\",\"new_sp\":\"0x%08X\","
                       "\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"tcb\":\"0x%08X\"}",
                       first ? "" : ",", ull(e.seq), ull(e.cycle), e.frame, e.prev_sp, e.new_sp, e.target, e.ra, e.tcb);
        });
}

// dispatch_tail: the newest dispatched addresses, oldest first (count 1..128,
// default 64).
void cmd_dispatch_tail(const Request& r) {
    // Same window as ring_reply and same ring as cmd_disp_ring, but the reply is a flat list of
    // addresses with its own count member, so it is built here.
    const uint64_t total = g_disp_tail_seq;
    const uint64_t want = uint64_t(std::clamp(req_int(r.body, "count", 64), 1, int(PSX_DISP_TAIL)));
    const uint64_t n = std::min<uint64_t>({want, total, PSX_DISP_TAIL});
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"addrs\":[", r.id, ull(total), int(n));
    for (uint64_t s = total - n; s < total; ++s)
        append_fmt(out, "%s\"0x%08X\"", s == total - n ? "" : ",", g_disp_tail[s & (PSX_DISP_TAIL - 1)].target);
    out += "]}";
    debug_server_send_line(out);
}

// Nothing logs probe records in this build: the ring stays empty.
void cmd_probe_trace(const Request& r) {
    (void)req_int(r.body, "count", 200);
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}", r.id);
    debug_server_send_line(out);
}

// The function entry/exit store: its filter is real, its rings have no
// recorder, so totals stay 0.
struct FnStore {
    // Set by PSX_FN_FILTER or fn_filter and cleared by fn_disable, which leaves the bounds alone.
    int active = 0;
    uint32_t lo = 0, hi = 0xFFFFFFFFu;
    // Set on the first look at the option, whether or not it held a value.
    bool env_read = false;
};
// Shared by fn_stats, fn_disable and fn_filter. Each calls fn_store_env before touching it.
FnStore s_fn_store;

// Runs its body once. It has to come before a command's own change, or a later first read would
// overwrite what the command had set.
void fn_store_env() {
    if (s_fn_store.env_read) return;
    s_fn_store.env_read = true;
    // PSX_FN_FILTER="lo-hi" (hexadecimal, either end optional).
    const char* v = psx_host_option("PSX_FN_FILTER");
    if (!v || !*v) return;
    char* end = nullptr;
    // With "80010000-80020000" the first parse stops at the dash with lo = 0x80010000, and the
    // second, from the next character, gives hi = 0x80020000. With "80010000-" the second parse
    // finds no digits and hi keeps its default.
    const unsigned long lo = std::strtoul(v, &end, 16);
    if (end != v) s_fn_store.lo = uint32_t(lo);
    if (*end == '-' || *end == ':' || *end == ',') {
        const char* h = end + 1;
        const unsigned long hi = std::strtoul(h, &end, 16);
        if (end != h) s_fn_store.hi = uint32_t(hi);
    }
    // A non-empty option turns the filter on even when neither bound was parsed; the range is then
    // the full default one.
    s_fn_store.active = 1;
}

// Only the two bounds and the active flag are live values; the totals and capacities are fixed
// text.
void cmd_fn_stats(const Request& r) {
    fn_store_env();
    std::string out;
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"entry_total\":0,\"exit_total\":0,\"stack_top\":0,\"unmatched_returns\":0,"
               "\"stack_overflows\":0,\"tail_calls\":0,\"entry_capacity\":262144,\"exit_capacity\":262144,"
               "\"filter_lo\":\"0x%08X\",\"filter_hi\":\"0x%08X\",\"active\":%d,\"direct_seen\":0,\"direct_no_cpu\":0,"
               "\"direct_filtered\":0}",
               r.id, s_fn_store.lo, s_fn_store.hi, s_fn_store.active);
    debug_server_send_line(out);
}

// There are no records to drop, and the filter is deliberately untouched by this reply.
void cmd_fn_clear(const Request& r) { reply_plain_ok(r.id); }

void cmd_fn_disable(const Request& r) {
    // Reading the option first keeps it from switching the filter back on in a later command.
    fn_store_env();
    s_fn_store.active = 0;
    debug_server_send_line("{\"id\":" + std::to_string(r.id) + ",\"ok\":true,\"active\":0}");
}

void cmd_fn_filter(const Request& r) {
    fn_store_env();
    // A missing bound keeps its current value, so a caller can move one end alone. The filter
    // becomes active even if neither is given.
    s_fn_store.lo = req_addr_or(r.body, "lo", s_fn_store.lo);
    s_fn_store.hi = req_addr_or(r.body, "hi", s_fn_store.hi);
    s_fn_store.active = 1;
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"active\":1}", r.id, s_fn_store.lo,
               s_fn_store.hi);
    debug_server_send_line(out);
}

// The count is read and dropped, as the list is empty whatever was asked for.
void cmd_fn_entry_tail(const Request& r) {
    (void)req_int(r.body, "count", 64);
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"total\":0,\"entries\":[],\"emitted\":0}", r.id);
    debug_server_send_line(out);
}

// fn_entry_dump and fn_exit_dump: the window over an empty store.
void cmd_fn_window(const Request& r) {
    std::string out;
    append_fmt(
        out, "{\"id\":%d,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,\"entries\":[],\"emitted\":0}",
        r.id);
    debug_server_send_line(out);
}

}  // namespace

// The null pair ends the table, so new commands go above it. Both dump names share cmd_fn_window
// because their replies are identical.
const Command kFntraceCommands[] = {
    {"fntrace_arm", cmd_fntrace_arm},
    {"fntrace_arm_clear", cmd_fntrace_arm_clear},
    {"fntrace_armed", cmd_fntrace_armed},
    {"fntrace_clear", cmd_fntrace_clear},
    {"fntrace_dump", cmd_fntrace_dump},
    {"disp_ring", cmd_disp_ring},
    {"sp_ring", cmd_sp_ring},
    {"dispatch_tail", cmd_dispatch_tail},
    {"probe_trace", cmd_probe_trace},
    {"probe_clear", [](const Request& r) { reply_plain_ok(r.id); }},
    {"fn_stats", cmd_fn_stats},
    {"fn_clear", cmd_fn_clear},
    {"fn_disable", cmd_fn_disable},
    {"fn_filter", cmd_fn_filter},
    {"fn_entry_tail", cmd_fn_entry_tail},
    {"fn_entry_dump", cmd_fn_window},
    {"fn_exit_dump", cmd_fn_window},
    {nullptr, nullptr},
};

}  // namespace debug_server_detail
