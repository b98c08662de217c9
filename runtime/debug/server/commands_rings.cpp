// The always-on rings: segment misses and device events.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "debug_server_internal.h"
#include "psx_debug_traces.h"
#include "psx_event_ring.h"

namespace debug_server_detail {

namespace {

// Answers debug queries about two rings filled elsewhere: segment misses, read straight from a
// 4096-slot array, and device events, read through accessor calls. Both are addressed by a running
// sequence number, so a reader takes the total, limits its count to what the ring can hold, and
// walks from the oldest wanted record up to the newest. Event records pass through one text
// builder, which serves both the direct reply and the file dump.
const char* miss_kind_name(uint32_t kind) { return kind == 1 ? "bios" : "game"; }

// The summary counts a copy built from the ring, so it never changes what a
// later query reports.
void cmd_segment_misses(const Request& r) {
    const uint64_t total = g_segment_miss_seq;
    // The mask 4095 below works as a modulo only because the ring has 4096 slots, so both numbers
    // must change together. With a total of 5000, the walk covers 904 to 4999, and record 4999
    // sits in slot 903.
    const uint64_t held = std::min<uint64_t>(total, 4096u);
    const int tail = req_int(r.body, "tail", 0);
    struct Count {
        uint32_t home, kind;
        uint64_t count;
    };
    std::unordered_map<uint32_t, Count> by_pc;
    for (uint64_t s = total - held; s < total; ++s) {
        const PsxSegmentMissRecord& e = g_segment_miss_ring[s & 4095u];
        // Records with a zero address are left out of the summary but still count in total, and
        // the tail listing shows them.
        if (!e.address) continue;
        // An existing entry is kept, so home and kind come from the oldest held record of that
        // address; later ones only raise the count.
        auto [it, fresh] = by_pc.try_emplace(e.address, Count{e.expected, e.kind, 0});
        ++it->second.count;
    }
    Json out = {{"total", total}, {"unique", uint32_t(by_pc.size())}};
    if (tail < 1) {
        std::vector<std::pair<uint32_t, Count>> rows(by_pc.begin(), by_pc.end());
        // Equal counts fall back to the address, which gives a stable order although the hash map
        // has none.
        std::sort(rows.begin(), rows.end(), [](auto& a, auto& b) {
            return a.second.count != b.second.count ? a.second.count > b.second.count : a.first < b.first;
        });
        Json summary = Json::array();
        // At most 200 rows go out, while unique still gives the full number of addresses.
        for (size_t i = 0; i < rows.size() && i < 200; ++i)
            summary.push_back({{"pc", hex32(rows[i].first)},
                               {"home", hex32(rows[i].second.home)},
                               {"count", rows[i].second.count},
                               {"kind", miss_kind_name(rows[i].second.kind)}});
        out["summary"] = std::move(summary);
    } else {
        const uint64_t n = std::min<uint64_t>(uint64_t(tail), held);
        Json entries = Json::array();
        for (uint64_t s = total - n; s < total; ++s) {
            const PsxSegmentMissRecord& e = g_segment_miss_ring[s & 4095u];
            entries.push_back({{"seq", s},
                               {"pc", hex32(e.address)},
                               {"home", hex32(e.expected)},
                               {"ra", hex32(e.ra)},
                               {"sp", hex32(e.sp)},
                               {"frame", e.frame},
                               {"kind", miss_kind_name(e.kind)}});
        }
        out["tail"] = n;
        out["entries"] = std::move(entries);
    }
    reply_ok(r.id, std::move(out));
}

// The newest n records, oldest first, as {"total":T,"events":[...]}; sep
// goes between records.
std::string ring_text(uint64_t n, const char* sep) {
    const uint64_t total = event_ring_total();
    const uint64_t take = std::min<uint64_t>({n, total, uint64_t(EVENT_RING_SIZE)});
    std::string text;
    text.reserve(size_t(take) * 200 + 64);
    char buf[512];
    for (uint64_t s = total - take; s < total; ++s) {
        EventRingEntry e;
        if (!event_ring_get(s, &e)) continue;
        if (s != total - take) text += sep;
        const int len = event_ring_format(buf, sizeof buf, e);
        // The length is held to 511, so a record longer than buf is cut instead of read past its
        // end.
        text.append(buf, size_t(std::min(len, int(sizeof buf) - 1)));
    }
    return text;
}

void cmd_event_ring_tail(const Request& r) {
    int n = req_int(r.body, "n", 64);
    n = n < 1 ? 1 : n > 4000 ? 4000 : n;
    const std::string events = ring_text(uint64_t(n), ",");
    // The events are already JSON text, so the reply is joined as a string rather than parsed into
    // a Json object.
    debug_server_send_line("{\"id\":" + std::to_string(r.id) + ",\"ok\":true,\"ring\":{\"total\":" +
                           std::to_string(event_ring_total()) + ",\"events\":[" + events + "]}}");
}

void cmd_event_ring_dump(const Request& r) {
    // One character past what the output folder takes: a longer name is
    // refused whole, never cut into another file's.
    const std::string path = req_str(r.body, "path", "event_ring.json", 256);
    const uint64_t n = std::min<uint64_t>(event_ring_total(), EVENT_RING_SIZE);
    const std::string text = "[" + ring_text(n, ",\n") + "]\n";
    const char* why = nullptr;
    if (!debug_server_output_write(path.c_str(), text.data(), text.size(), &why)) return reply_error(r.id, why);
    reply_ok(r.id, {{"file", path}, {"entries", n}});
}

void cmd_event_ring_clear(const Request& r) {
    event_ring_clear();
    reply_ok(r.id, {{"cleared", true}});
}

}  // namespace

const Command kRingCommands[] = {
    {"segment_misses", cmd_segment_misses},
    {"event_ring_tail", cmd_event_ring_tail},
    {"event_ring_dump", cmd_event_ring_dump},
    {"event_ring_clear", cmd_event_ring_clear},
    {nullptr, nullptr},
};

}  // namespace debug_server_detail
