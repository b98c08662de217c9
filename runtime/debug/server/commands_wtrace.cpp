// Write traces and watchpoints: the main trace's ranges, dump and freeze,
// the all-stores, boot and transition rings, the call-focus ring and the
// eight byte watchpoints. Every walk stays inside its ring's retained
// records and a budget of bytes per entry.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "debug_server_internal.h"
#include "psx_debug.h"
#include "write_trace.h"

namespace debug_server_detail {

namespace {

// A physical address from hexadecimal text (optional 0x) or a number.
bool phys_key(const Json& body, const char* key, uint32_t* out) {
    // A missing key returns before the mask, so a caller's default stays as it was. Masking it
    // anyway would cut the AddrFilter default of 0xFFFFFFFF to 0x1FFFFFFF.
    if (!req_addr(body, key, out)) return false;
    *out &= 0x1FFFFFFFu;
    // The mask has folded the segment bits away by now: 0x80010000, 0xA0010000 and 0x00010000 all
    // come out as 0x00010000.
    return true;
}

// Address filter [lo, hi): physical, defaults 0 and 0xFFFFFFFF.
struct AddrFilter {
    uint32_t lo = 0, hi = 0xFFFFFFFFu;
    explicit AddrFilter(const Json& body) {
        // The results are ignored on purpose of the defaults: each bound is optional on its own,
        // and a request with just addr_lo keeps the open top.
        phys_key(body, "addr_lo", &lo);
        phys_key(body, "addr_hi", &hi);
    }
    // Only the bounds were masked; the argument is compared as it is. With addr_lo 0x100 and
    // addr_hi 0x104 the addresses 0x100 to 0x103 pass and 0x104 does not. Equal bounds match
    // nothing.
    bool has(uint32_t a) const { return a >= lo && a < hi; }
};

// A ring of `cap` records whose sequence counter is `total`: how many are
// kept and the oldest kept sequence.
struct RingWindow {
    uint64_t total, available, oldest;
    // With t = 10 and cap = 4, available is 4 and oldest is 6, so sequences 6 to 9 are kept. With
    // t = 3 nothing has been overwritten: available is 3 and oldest is 0. An empty ring gives 0
    // for all three, which keeps the dump loops from ever computing total - 1.
    RingWindow(uint64_t t, uint64_t cap) : total(t), available(t < cap ? t : cap), oldest(t - (t < cap ? t : cap)) {}
};

// ---- main trace ---------------------------------------------------------------

bool lo_hi(const Request& r, uint32_t* lo, uint32_t* hi) {
    // The error reply is sent here, so a caller that gets false must return without replying
    // again.
    if (!phys_key(r.body, "lo", lo)) {
        reply_error(r.id, "missing lo");
        return false;
    }
    if (!phys_key(r.body, "hi", hi)) {
        reply_error(r.id, "missing hi");
        return false;
    }
    return true;
}

// Appends one range to the main trace's table. It does not look for duplicates or overlaps, so the
// same range armed twice takes two slots.
void cmd_wtrace_arm(const Request& r) {
    uint32_t lo, hi;
    if (!lo_hi(r, &lo, &hi)) return;
    WriteTrace& w = g_wtrace;
    // The test comes before the increment below, so a request against a full table leaves the
    // count and the ranges untouched.
    if (w.range_count >= int(kMainRanges)) return reply_error(r.id, "write trace ranges full (max 64)");
    const int slot = w.range_count++;
    w.ranges[slot] = {lo, hi};
    // Each command in this file that edits the main ranges calls this after the edit, when the
    // array and its count agree again. A new command that touches either one must do the same.
    write_trace_ranges_changed();
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", r.id, slot, lo, hi);
    debug_server_send_line(out);
}

// Removes one range by its index. The table is kept dense, so the ranges behind the removed one
// move down and their slot numbers drop by one; a client that remembers slots has to list them
// again.
void cmd_wtrace_disarm(const Request& r) {
    WriteTrace& w = g_wtrace;
    const int slot = req_int(r.body, "slot", -1);
    if (slot < 0 || slot >= w.range_count) return reply_error(r.id, "invalid slot");
    // With 4 ranges and slot 1, the two ranges at 2 and 3 move to 1 and 2. For the last slot the
    // size is 0 and nothing moves. The regions overlap, which is why this is memmove and not
    // memcpy.
    std::memmove(&w.ranges[slot], &w.ranges[slot + 1], sizeof(WtraceRange) * size_t(w.range_count - slot - 1));
    --w.range_count;
    write_trace_ranges_changed();
    reply_plain_ok(r.id);
}

void cmd_wtrace_disarm_all(const Request& r) {
    // The count alone decides which ranges are live, so the old bounds can stay in the array.
    g_wtrace.range_count = 0;
    write_trace_ranges_changed();
    reply_plain_ok(r.id);
}

// Empties the recorded entries but leaves the armed ranges and the freeze frame as they are.
void cmd_wtrace_reset(const Request& r) {
    WriteTrace& w = g_wtrace;
    // The buffer may not be allocated yet; the counter is set to zero either way.
    if (w.main) std::memset(w.main, 0, sizeof(WtraceEntry) * kMainRing);
    w.main_seq = 0;
    reply_plain_ok(r.id);
}

// Replaces the whole table with a single range, where arming adds to it.
void cmd_wtrace_range(const Request& r) {
    uint32_t lo, hi;
    if (!lo_hi(r, &lo, &hi)) return;
    WriteTrace& w = g_wtrace;
    // Equal bounds are the way to clear the table. The comparison is made on masked addresses, so
    // 0x80001000 and 0x1000 count as equal too. The bounds are still stored in slot 0, but a count
    // of 0 hides them.
    w.range_count = lo == hi ? 0 : 1;
    w.ranges[0] = {lo, hi};
    write_trace_ranges_changed();
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", r.id, lo, hi);
    debug_server_send_line(out);
}

void cmd_wtrace_ranges(const Request& r) {
    const WriteTrace& w = g_wtrace;
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", r.id, w.range_count);
    // The slot printed is the array index, the same number the disarm command takes.
    for (int i = 0; i < w.range_count; ++i)
        append_fmt(out, "%s{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i ? "," : "", i, w.ranges[i].lo,
                   w.ranges[i].hi);
    out += "]}";
    debug_server_send_line(out);
}

// Appends one entry as a JSON object, for both the main and the boot dump. `first` leaves out the
// leading comma; `regs_s` adds the s registers and the DMA channel, which only the main dump asks
// for.
void append_full_entry(std::string& out, const WtraceEntry& e, bool first, bool regs_s) {
    append_fmt(out,
               "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"ra\":\"0x%08X\","
               "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\","
               "\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
               "\"t0\":\"0x%08X\",\"t1\":\"0x%08X\"",
               first ? "" : ",", (unsigned long long)e.seq, e.addr, e.old, e.value, e.ra, e.func, e.pc, e.cpu_pc, e.sp,
               e.v0, e.v1, e.a0, e.a1, e.a2, e.a3, e.t0, e.t1);
    // The text above leaves the object open, so each branch has to write the closing brace. A
    // dma_ch of 0xFF stands for no channel and is printed as -1.
    if (regs_s)
        append_fmt(out,
                   ",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"s4\":\"0x%08X\","
                   "\"s5\":\"0x%08X\",\"frame\":%u,\"w\":%u,\"dma_ch\":%d}",
                   e.s[0], e.s[1], e.s[2], e.s[3], e.s[4], e.s[5], e.frame, e.width,
                   e.dma_ch == 0xFF ? -1 : int(e.dma_ch));
    else append_fmt(out, ",\"frame\":%u,\"w\":%u}", e.frame, e.width);
}

// Walks the kept records once, in either direction, and prints those that pass the address, pc and
// frame filters. Filtered records cost no part of the count, so a narrow filter can search the
// whole ring.
void cmd_wtrace_dump(const Request& r) {
    const WriteTrace& w = g_wtrace;
    if (!w.main) return reply_error(r.id, "trace not initialized");
    const AddrFilter addr(r.body);
    uint32_t pc_lo = 0, pc_hi = 0xFFFFFFFFu;
    // The pc bounds are read without the mask because the reply echoes them as given; the
    // comparison below uses masked copies.
    const bool has_lo = req_addr(r.body, "pc_lo", &pc_lo), has_hi = req_addr(r.body, "pc_hi", &pc_hi);
    const bool pc_filter = has_lo || has_hi;
    // 0x20000000 is one past the largest masked address, so a request with only pc_lo has no upper
    // limit. The filter is half-open like the address filter.
    const uint32_t plo = has_lo ? pc_lo & 0x1FFFFFFFu : 0, phi = has_hi ? pc_hi & 0x1FFFFFFFu : 0x20000000u;
    const int frame_lo = req_int(r.body, "frame_lo", -1), frame_hi = req_int(r.body, "frame_hi", -1);
    const int count = std::clamp(req_int(r.body, "count", 256), 1, 2048);
    const bool newest = req_int(r.body, "newest", 0) != 0;
    // The reply is limited in bytes as well as in entries: a count of 2048 gives a budget of 1
    // MiB.
    const size_t budget = size_t(count) * 512;
    std::string out;
    // The helper takes the request id, and the handler just leaves when it fails. Reserving up
    // front makes lack of memory show here, before any walk.
    if (!reserve_reply(out, budget + 256, r.id)) return;
    const RingWindow win(w.main_seq, kMainRing);
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\","
               "\"entries\":[",
               r.id, (unsigned long long)win.total, unsigned(win.available), pc_lo, pc_hi);
    unsigned emitted = 0;
    // The budget is tested between entries, so the loop does not stop in the middle of one. The
    // last entry can therefore end past the budget, and `emitted` can be lower than `count`.
    for (uint64_t i = 0; i < win.available && emitted < unsigned(count) && out.size() < budget; ++i) {
        // With total 10 and 4 kept records, newest visits 9, 8, 7, 6 and the default order visits
        // 6, 7, 8, 9.
        const uint64_t seq = newest ? win.total - 1 - i : win.oldest + i;
        // Masking equals a modulo only for a power of two, so kMainRing has to stay one. The same
        // holds for the other rings read this way.
        const WtraceEntry& e = w.main[seq & (kMainRing - 1)];
        if (!addr.has(e.addr)) continue;
        // An entry with pc 0 is dropped as soon as either pc bound is given, even when pc_lo is 0.
        if (pc_filter && (e.pc == 0 || (e.pc & 0x1FFFFFFFu) < plo || (e.pc & 0x1FFFFFFFu) >= phi)) continue;
        // Both frame bounds are inclusive, unlike the address and pc ranges: frame_lo 10 with
        // frame_hi 10 selects frame 10. A negative bound, the default, switches its test off.
        if (frame_lo >= 0 && int32_t(e.frame) < frame_lo) continue;
        if (frame_hi >= 0 && int32_t(e.frame) > frame_hi) continue;
        // The comma depends on what was emitted, not on i, since the first records walked may have
        // been filtered out.
        append_full_entry(out, e, emitted == 0, true);
        ++emitted;
    }
    append_fmt(out, "],\"emitted\":%u}", emitted);
    debug_server_send_line(out);
}

// The stats of a ring: capacity, oldest and newest kept sequence.
void append_ring_stats(std::string& out, int id, uint64_t total, uint32_t cap) {
    // The object is left open so that a caller can add its own fields; every caller must append
    // the closing brace.
    const RingWindow win(total, cap);
    // An empty ring reports newest_seq 0, the same as a ring holding one record. Only `total`
    // tells the two apart.
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"oldest_seq\":%llu,\"newest_seq\":%llu", id,
               (unsigned long long)total, cap, (unsigned long long)win.oldest,
               (unsigned long long)(total ? total - 1 : 0));
}

void cmd_wtrace_stats(const Request& r) {
    std::string out;
    append_ring_stats(out, r.id, g_wtrace.main_seq, kMainRing);
    append_fmt(out, ",\"ranges\":%d}", g_wtrace.range_count);
    debug_server_send_line(out);
}

// Sets and reports the freeze frame. Without a frame, or with a negative one, the request only
// reads the state.
void cmd_capture_freeze(const Request& r) {
    WriteTrace& w = g_wtrace;
    const int64_t f = req_i64(r.body, "frame", -1);
    // Frame 0 is accepted and means no freeze, as the `frozen` test below shows.
    if (f >= 0) w.freeze_frame = uint32_t(f);
    const uint32_t cur = uint32_t(s_frame_count);
    std::string out;
    // With freeze_frame 500 the reply says frozen 0 at frame 499 and 1 from frame 500 on.
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"freeze_frame\":%u,\"cur_frame\":%u,\"frozen\":%d}", r.id, w.freeze_frame,
               cur, (w.freeze_frame != 0 && w.freeze_frame <= cur) ? 1 : 0);
    debug_server_send_line(out);
}

void cmd_watch(const Request& r) {
    uint32_t addr = 0;
    // The address is kept unmasked here, and unwatch compares it unmasked too, so both requests
    // must use the same form: a watch on 0x80010000 is not found as 0x10000.
    if (!req_addr(r.body, "addr", &addr)) return reply_error(r.id, "missing addr");
    for (int i = 0; i < int(kWatchSlots); ++i) {
        Watchpoint& s = g_wtrace.watch[i];
        // The first free slot is taken and no check is made for an address already watched, so the
        // same address can fill several slots.
        if (s.active) continue;
        // The second value is the byte held at the address now, read while the slot is being
        // filled; the last one marks the slot as in use.
        s = {addr, trace_peek_byte(addr), 1};
        std::string out;
        append_fmt(out, "{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", r.id, i, addr);
        return debug_server_send_line(out);
    }
    reply_error(r.id, "all watchpoint slots full (max 8)");
}

void cmd_unwatch(const Request& r) {
    uint32_t addr = 0;
    if (!req_addr(r.body, "addr", &addr)) return reply_error(r.id, "missing addr");
    for (Watchpoint& s : g_wtrace.watch)
        if (s.active && s.addr == addr) {
            // Clearing the flag is enough to free the slot, and the other watchpoints keep their
            // slot numbers. One request frees one slot, so an address watched twice needs two.
            s.active = 0;
            return reply_plain_ok(r.id);
        }
    reply_error(r.id, "watchpoint not found");
}

// ---- all-stores, boot and transition rings --------------------------------------

void cmd_all_dump(const Request& r) {
    // Same walk as the main dump over a ring of smaller records, with the address filter as the
    // only filter.
    const WriteTrace& w = g_wtrace;
    if (!w.all) return reply_error(r.id, "wtrace_all not initialized");
    const AddrFilter addr(r.body);
    const int count = std::clamp(req_int(r.body, "count", 256), 1, 2048);
    const bool newest = req_int(r.body, "newest", 0) != 0;
    // These entries have fewer fields, hence 200 bytes each where the main dump allows 512.
    const size_t budget = size_t(count) * 200;
    std::string out;
    if (!reserve_reply(out, budget + 256, r.id)) return;
    const RingWindow win(w.all_seq, kAllRing);
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", r.id,
               (unsigned long long)win.total, unsigned(win.available));
    unsigned emitted = 0;
    // Stops at the end of the kept records, at `count` entries or at the byte budget, whichever
    // comes first.
    for (uint64_t i = 0; i < win.available && emitted < unsigned(count) && out.size() < budget; ++i) {
        const uint64_t seq = newest ? win.total - 1 - i : win.oldest + i;
        const WtraceAllEntry& e = w.all[seq & (kAllRing - 1)];
        if (!addr.has(e.addr)) continue;
        append_fmt(out,
                   "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\","
                   "\"frame\":%u,\"w\":%u}",
                   emitted ? "," : "", (unsigned long long)e.seq, e.addr, e.value, e.pc, e.ra, e.frame, e.width);
        ++emitted;
    }
    append_fmt(out, "],\"emitted\":%u}", emitted);
    debug_server_send_line(out);
}

void cmd_all_stats(const Request& r) {
    std::string out;
    append_ring_stats(out, r.id, g_wtrace.all_seq, kAllRing);
    out += '}';
    debug_server_send_line(out);
}

void cmd_all_reset(const Request& r) {
    WriteTrace& w = g_wtrace;
    // Clearing the records and the counter are separate steps: the counter is what makes the dump
    // see an empty ring, even with no buffer.
    if (w.all) std::memset(w.all, 0, sizeof(WtraceAllEntry) * kAllRing);
    w.all_seq = 0;
    reply_plain_ok(r.id);
}

// Dumps the boot trace, which is read as a plain array from index 0 and not as a ring, so there is
// no window and no index mask. The s registers are left out of its entries.
void cmd_boot_dump(const Request& r) {
    const WriteTrace& w = g_wtrace;
    if (!w.boot) return reply_error(r.id, "boot trace not initialized");
    const AddrFilter addr(r.body);
    const int count = std::clamp(req_int(r.body, "count", 256), 1, 1024);
    const bool newest = req_int(r.body, "newest", 0) != 0;
    const size_t budget = size_t(count) * 512;
    std::string out;
    if (!reserve_reply(out, budget + 256, r.id)) return;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"entries\":[", r.id,
               (unsigned long long)w.boot_total, w.boot_count);
    unsigned emitted = 0;
    for (uint32_t i = 0; i < w.boot_count && emitted < unsigned(count) && out.size() < budget; ++i) {
        // With 5 stored entries, newest reads indices 4, 3, 2, 1, 0. boot_count is the bound here,
        // not boot_total.
        const WtraceEntry& e = w.boot[newest ? w.boot_count - 1 - i : i];
        if (!addr.has(e.addr)) continue;
        append_full_entry(out, e, emitted == 0, false);
        ++emitted;
    }
    append_fmt(out, "],\"emitted\":%u}", emitted);
    debug_server_send_line(out);
}

// What the boot trace holds about one address. `transitions` keeps the first eight values of the
// sequence of changes, while `transition_count` goes on past eight. The nz_ fields describe the
// first nonzero write and mean something only when nonzero_writes is above 0.
struct BootSummary {
    uint32_t addr;
    uint64_t writes, first_seq, last_seq;
    uint32_t first_new, last_new, first_pc, last_pc, first_ra, last_ra, first_func, last_func;
    uint32_t first_frame, last_frame, first_w, last_w, nonzero_writes, min_new, max_new, or_new;
    bool has_ff, has_ffff;
    uint64_t nz_seq;
    uint32_t nz_new, nz_pc, nz_frame;
    uint32_t transition_count;
    uint32_t transitions[8];
};

// Folds the stored boot entries into one summary per address, in the order the addresses first
// appear, then prints them. Each entry is looked up by a linear search, so the cost grows with
// entries times distinct addresses.
void cmd_boot_summary(const Request& r) {
    const WriteTrace& w = g_wtrace;
    if (!w.boot) return reply_error(r.id, "boot trace not initialized");
    const AddrFilter addr(r.body);
    const int max_addrs = std::clamp(req_int(r.body, "max_addrs", 256), 1, 1024);
    std::vector<BootSummary> sums;
    try {
        // Reserving the full limit turns an allocation failure into an error reply and means
        // push_back below does not have to reallocate.
        sums.reserve(size_t(max_addrs));
    } catch (const std::bad_alloc&) { return reply_error(r.id, "oom"); }
    bool overflow = false;
    for (uint32_t i = 0; i < w.boot_count; ++i) {
        const WtraceEntry& e = w.boot[i];
        if (!addr.has(e.addr)) continue;
        auto it = std::find_if(sums.begin(), sums.end(), [&](const BootSummary& s) { return s.addr == e.addr; });
        if (it == sums.end()) {
            // Once the table is full, entries for new addresses are skipped, but the walk
            // continues because addresses already in it still need their later writes counted.
            if (int(sums.size()) >= max_addrs) {
                overflow = true;
                continue;
            }
            // The braces zero the fields that are only added to below, such as writes, or_new,
            // nonzero_writes and the two flags.
            BootSummary s{};
            s.addr = e.addr;
            s.first_seq = e.seq, s.first_new = e.value, s.first_pc = e.pc, s.first_ra = e.ra, s.first_func = e.func;
            s.first_frame = e.frame, s.first_w = e.width;
            // Both extremes start from the first value; a minimum starting at 0 could never rise
            // to the real one.
            s.min_new = s.max_new = e.value;
            s.transitions[0] = e.value;
            s.transition_count = 1;
            sums.push_back(s);
            it = sums.end() - 1;
        } else if (e.value != it->last_new) {
            // Only a change from the previous value counts. Writes of 0, 0, 5, 5, 0 give the
            // transitions 0, 5, 0 and a count of 3. From the ninth on, changes are counted but not
            // stored.
            if (it->transition_count < 8) it->transitions[it->transition_count] = e.value;
            ++it->transition_count;
        }
        // New and known addresses meet here, so the first write is counted like the others.
        // last_new must be updated after the transition test above, which compares against the
        // previous write.
        BootSummary& s = *it;
        ++s.writes;
        s.last_seq = e.seq, s.last_new = e.value, s.last_pc = e.pc, s.last_ra = e.ra, s.last_func = e.func;
        s.last_frame = e.frame, s.last_w = e.width;
        s.min_new = std::min(s.min_new, e.value);
        s.max_new = std::max(s.max_new, e.value);
        s.or_new |= e.value;
        // The whole value is compared, so 0xFF sets the flag and 0x1FF does not.
        s.has_ff |= e.value == 0xFF;
        s.has_ffff |= e.value == 0xFFFF;
        if (e.value != 0) {
            // Has to run before the counter goes up, since a count of 0 is what marks the first
            // nonzero write. The commas put all four assignments under the one condition.
            if (s.nonzero_writes == 0) s.nz_seq = e.seq, s.nz_new = e.value, s.nz_pc = e.pc, s.nz_frame = e.frame;
            ++s.nonzero_writes;
        }
    }
    // The budget follows the number of summaries. With none it is 0, the loop below does not run
    // and the reply has an empty list.
    const size_t budget = sums.size() * 768;
    std::string out;
    if (!reserve_reply(out, budget + 512, r.id)) return;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"distinct\":%d,\"overflow\":%s,\"entries\":[",
               r.id, (unsigned long long)w.boot_total, w.boot_count, int(sums.size()), json_bool(overflow));
    // The budget covers the entries alone, so the header text is measured out of it.
    const size_t start = out.size();
    // `distinct` was written before this loop and counts every summary, even if the budget ends
    // the list early.
    for (size_t i = 0; i < sums.size() && out.size() - start < budget; ++i) {
        const BootSummary& s = sums[i];
        append_fmt(out,
                   "%s{\"addr\":\"0x%08X\",\"writes\":%llu,\"first_seq\":%llu,\"last_seq\":%llu,\"first_new\":\"0x%"
                   "08X\",\"last_new\":\"0x%08X\",\"first_pc\":\"0x%08X\",\"last_pc\":\"0x%08X\",\"first_ra\":\"0x%"
                   "08X\",\"last_ra\":\"0x%08X\",\"first_func\":\"0x%08X\",\"last_func\":\"0x%08X\",\"first_frame\":%"
                   "u,\"last_frame\":%u,\"first_w\":%u,\"last_w\":%u,\"nonzero_writes\":%u,\"min_new\":\"0x%08X\","
                   "\"max_new\":\"0x%08X\",\"or_new\":\"0x%08X\",\"has_ff\":%s,\"has_ffff\":%s",
                   i ? "," : "", s.addr, (unsigned long long)s.writes, (unsigned long long)s.first_seq,
                   (unsigned long long)s.last_seq, s.first_new, s.last_new, s.first_pc, s.last_pc, s.first_ra,
                   s.last_ra, s.first_func, s.last_func, s.first_frame, s.last_frame, s.first_w, s.last_w,
                   s.nonzero_writes, s.min_new, s.max_new, s.or_new, json_bool(s.has_ff), json_bool(s.has_ffff));
        // An address that only received zeros has no first nonzero write, so these fields are left
        // out for it.
        if (s.nonzero_writes)
            append_fmt(out,
                       ",\"first_nonzero_seq\":%llu,\"first_nonzero_new\":\"0x%08X\",\"first_nonzero_pc\":\"0x%08X\","
                       "\"first_nonzero_frame\":%u",
                       (unsigned long long)s.nz_seq, s.nz_new, s.nz_pc, s.nz_frame);
        out += ",\"transitions\":[";
        // An address with 12 transitions lists 8 values here and still reports transition_count
        // 12.
        for (uint32_t t = 0; t < std::min(s.transition_count, 8u); ++t)
            append_fmt(out, "%s\"0x%08X\"", t ? "," : "", s.transitions[t]);
        append_fmt(out, "],\"transition_count\":%u}", s.transition_count);
    }
    out += "]}";
    debug_server_send_line(out);
}

void cmd_boot_stats(const Request& r) {
    const WriteTrace& w = g_wtrace;
    std::string out;
    // The error text goes through Json so that it arrives quoted and escaped, which is why its %s
    // has no quotes around it. The temporary string lives until the end of the call, so c_str()
    // stays valid for it.
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"capacity\":%u,\"newest_seq\":%llu,\"ranges\":%d,"
               "\"full\":%s,\"env_ranges\":%d,\"env_error\":%s}",
               r.id, (unsigned long long)w.boot_total, w.boot_count, unsigned(kBootCap),
               (unsigned long long)(w.boot_total ? w.boot_total - 1 : 0), w.boot_range_count,
               json_bool(w.boot_count >= kBootCap), w.env_ranges, Json(w.env_error).dump().c_str());
    debug_server_send_line(out);
}

void cmd_boot_reset(const Request& r) {
    WriteTrace& w = g_wtrace;
    if (w.boot) std::memset(w.boot, 0, sizeof(WtraceEntry) * kBootCap);
    // Both counters have to go back to zero: boot_count bounds the walks and the full test,
    // boot_total feeds the reported total and newest_seq.
    w.boot_total = 0;
    w.boot_count = 0;
    reply_plain_ok(r.id);
}

// A C number (base 0); `fallback` when absent or not a number.
uint64_t req_u64(const Json& body, const char* key, uint64_t fallback) {
    // Since -1 marks an absent key, a negative number in the request also yields the fallback.
    const int64_t v = req_i64(body, key, -1);
    return v < 0 ? fallback : uint64_t(v);
}

// Dumps the transition ring. seq_lo lets a client continue from a sequence number: it can ask
// again from one past the last entry it received.
void cmd_trans_dump(const Request& r) {
    const WriteTrace& w = g_wtrace;
    if (!w.trans) return reply_error(r.id, "wtrace_trans not initialized");
    const AddrFilter addr(r.body);
    const int count = std::clamp(req_int(r.body, "count", 256), 1, 2048);
    const bool newest = req_int(r.body, "newest", 0) != 0;
    const RingWindow win(w.trans_seq, kTransRing);
    // If sequences 6 to 9 are kept, a seq_lo of 2 becomes 6 and one of 12 becomes 10, which leaves
    // nothing to walk. Without the clamp an old number would reach slots that were already
    // overwritten.
    const uint64_t seq_lo = std::clamp(req_u64(r.body, "seq_lo", win.oldest), win.oldest, win.total);
    // count is at least 1, so the unsigned subtraction cannot wrap; the smallest budget is 256.
    const size_t budget = size_t(count) * 448 - 192;
    std::string out;
    if (!reserve_reply(out, budget + 448, r.id)) return;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", r.id,
               (unsigned long long)win.total, (unsigned long long)win.available);
    int emitted = 0;
    // seq_lo applies only to the forward order. A newest walk may go back to the oldest kept
    // record.
    const uint64_t first = newest ? win.oldest : seq_lo;
    // Both possible starts are at most `total`, so this difference cannot wrap.
    const uint64_t n = win.total - first;
    for (uint64_t i = 0; i < n && emitted < count && out.size() < budget; ++i) {
        const uint64_t seq = newest ? win.total - 1 - i : first + i;
        const WtraceTransEntry& e = w.trans[seq & (kTransRing - 1)];
        if (!addr.has(e.addr)) continue;
        append_fmt(out,
                   "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\","
                   "\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\","
                   "\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"stk20\":\"0x%08X\",\"stk40\":\"0x%08X\",\"frame\":%u,"
                   "\"w\":%u}",
                   emitted ? "," : "", (unsigned long long)e.seq, e.addr, e.old, e.value, e.pc, e.func, e.ra, e.sp,
                   e.s0, e.s1, e.s2, e.s3, e.stk20, e.stk40, e.frame, e.width);
        ++emitted;
    }
    append_fmt(out, "],\"emitted\":%d}", emitted);
    debug_server_send_line(out);
}

void cmd_trans_stats(const Request& r) {
    std::string out;
    append_ring_stats(out, r.id, g_wtrace.trans_seq, kTransRing);
    append_fmt(out, ",\"ranges\":%d,\"env_ranges\":%d,\"env_error\":%s}", g_wtrace.trans_range_count,
               g_wtrace.env_ranges, Json(g_wtrace.env_error).dump().c_str());
    debug_server_send_line(out);
}

void cmd_trans_reset(const Request& r) {
    WriteTrace& w = g_wtrace;
    if (w.trans) std::memset(w.trans, 0, sizeof(WtraceTransEntry) * kTransRing);
    w.trans_seq = 0;
    reply_plain_ok(r.id);
}

// ---- call focus --------------------------------------------------------------

const char* const kFocusFields[50] = {
    "func",  "ra",    "pc",    "frame", "sp",    "v0",    "v1",    "a0",      "a1",      "a2",
    "a3",    "t0",    "t1",    "s0",    "s1",    "s2",    "s3",    "stk10",   "stk14",   "stk18",
    "stk20", "stk40", "obj",   "obj10", "obj14", "obj18", "obj30", "obj30_0", "obj30_1", "obj34",
    "obj35", "obj36", "obj37", "obj38", "obj3c", "obj40", "obj44", "obj45",   "obj46",   "obj49",
    "obj4a", "obj50", "obje0", "obje3", "obje4", "obje5", "obje6", "obje8",   "obje9",   "objea"};
// Fields printed as numbers rather than hexadecimal text.
bool focus_decimal(int i) { return i == 3 || (i >= 27 && i <= 33) || i >= 36; }

// Dumps the call-focus ring over a half-open sequence window, filtered by function and frame. The
// reply repeats the window after clamping, so a client can see what was really searched.
void cmd_focus_dump(const Request& r) {
    const WriteTrace& w = g_wtrace;
    if (!w.call_focus) return reply_error(r.id, "call_focus not initialized");
    const RingWindow win(w.call_focus_seq, kCallFocusRing);
    // Both sequence bounds are pulled into the kept range; by default they cover all of it.
    const uint64_t seq_lo = std::clamp(req_u64(r.body, "seq_lo", win.oldest), win.oldest, win.total);
    const uint64_t seq_hi = std::clamp(req_u64(r.body, "seq_hi", win.total), win.oldest, win.total);
    uint32_t func_lo = 0, func_hi = 0xFFFFFFFFu, f = 0;
    // A single `func` is turned into the range [f, f + 1) and takes precedence over func_lo and
    // func_hi. None of these are masked, so they must have the form in which the entries store
    // them.
    if (req_addr(r.body, "func", &f)) {
        func_lo = f;
        func_hi = f + 1;
    } else {
        req_addr(r.body, "func_lo", &func_lo);
        req_addr(r.body, "func_hi", &func_hi);
    }
    // Here the frame range is half-open, unlike in the main dump: frame_lo 10 with frame_hi 11
    // selects frame 10 alone.
    const uint32_t frame_lo = uint32_t(req_u64(r.body, "frame_lo", 0)),
                   frame_hi = uint32_t(req_u64(r.body, "frame_hi", 0xFFFFFFFFu));
    const int count = std::clamp(req_int(r.body, "count", 128), 1, 512);
    const bool newest = req_int(r.body, "newest", 0) != 0;
    // The smallest count, 1, still leaves 256 bytes, so the subtraction does not wrap and the
    // first entry can be written.
    const size_t budget = size_t(count) * 1280 - 1024;
    std::string out;
    if (!reserve_reply(out, budget + 1280, r.id)) return;
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%"
               "llu,\"entries\":[",
               r.id, (unsigned long long)win.total, (unsigned long long)win.available, (unsigned long long)win.oldest,
               (unsigned long long)seq_lo, (unsigned long long)seq_hi);
    int emitted = 0;
    // The bounds are clamped separately and can arrive crossed; the test gives an empty walk
    // instead of a huge unsigned difference.
    const uint64_t n = seq_hi > seq_lo ? seq_hi - seq_lo : 0;
    for (uint64_t i = 0; i < n && emitted < count && out.size() < budget; ++i) {
        const uint64_t seq = newest ? seq_hi - 1 - i : seq_lo + i;
        const CallFocusEntry& e = w.call_focus[seq & (kCallFocusRing - 1)];
        // The stored sequence must match the one asked for, which rejects a slot holding some
        // other record. Indices 0 and 3 are `func` and `frame` in kFocusFields.
        if (e.seq != seq || e.f[0] < func_lo || e.f[0] >= func_hi || e.f[3] < frame_lo || e.f[3] >= frame_hi) continue;
        append_fmt(out, "%s{\"seq\":%llu", emitted ? "," : "", (unsigned long long)e.seq);
        // Names and values share one index, so the order of kFocusFields must follow the order of
        // f. Changing the fields means changing the table, this bound and the index ranges in
        // focus_decimal together.
        for (int k = 0; k < 50; ++k)
            append_fmt(out, focus_decimal(k) ? ",\"%s\":%u" : ",\"%s\":\"0x%08X\"", kFocusFields[k], e.f[k]);
        out += '}';
        ++emitted;
    }
    append_fmt(out, "],\"emitted\":%d}", emitted);
    debug_server_send_line(out);
}

void cmd_focus_stats(const Request& r) {
    std::string out;
    append_ring_stats(out, r.id, g_wtrace.call_focus_seq, kCallFocusRing);
    out += '}';
    debug_server_send_line(out);
}

void cmd_focus_reset(const Request& r) {
    WriteTrace& w = g_wtrace;
    // The records are zeroed only if the ring exists; the counter reset below is what empties the
    // window for the dump and the stats.
    if (w.call_focus) std::memset(w.call_focus, 0, sizeof(CallFocusEntry) * kCallFocusRing);
    w.call_focus_seq = 0;
    reply_plain_ok(r.id);
}

}  // namespace

// Maps command names to handlers. Arm and add, disarm and del, and reset and clear are pairs of
// names for the same handler. The pair of nulls marks the end, so new commands go above it.
const Command kWtraceCommands[] = {
    {"wtrace_arm", cmd_wtrace_arm},
    {"wtrace_add", cmd_wtrace_arm},
    {"wtrace_disarm", cmd_wtrace_disarm},
    {"wtrace_del", cmd_wtrace_disarm},
    {"wtrace_disarm_all", cmd_wtrace_disarm_all},
    {"wtrace_reset", cmd_wtrace_reset},
    {"wtrace_clear", cmd_wtrace_reset},
    {"wtrace_range", cmd_wtrace_range},
    {"wtrace_ranges", cmd_wtrace_ranges},
    {"wtrace_dump", cmd_wtrace_dump},
    {"wtrace_stats", cmd_wtrace_stats},
    {"capture_freeze", cmd_capture_freeze},
    {"watch", cmd_watch},
    {"unwatch", cmd_unwatch},
    {"wtrace_all_dump", cmd_all_dump},
    {"wtrace_all_stats", cmd_all_stats},
    {"wtrace_all_reset", cmd_all_reset},
    {"wtrace_boot_dump", cmd_boot_dump},
    {"wtrace_boot_summary", cmd_boot_summary},
    {"wtrace_boot_stats", cmd_boot_stats},
    {"wtrace_boot_reset", cmd_boot_reset},
    {"wtrace_trans_dump", cmd_trans_dump},
    {"wtrace_trans_stats", cmd_trans_stats},
    {"wtrace_trans_reset", cmd_trans_reset},
    {"call_focus_dump", cmd_focus_dump},
    {"call_focus_stats", cmd_focus_stats},
    {"call_focus_reset", cmd_focus_reset},
    {nullptr, nullptr},
};

}  // namespace debug_server_detail
