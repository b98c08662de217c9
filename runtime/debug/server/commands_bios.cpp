// BIOS-side commands: the guest's TTY text, the loaded ROM and dispatches
// to addresses without code.
#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "debug_server_internal.h"
#include "psx_bus_diag.h"
#include "psx_cpu.h"
#include "psx_debug.h"
#include "psx_debug_traces.h"
#include "psx_memory.h"

namespace debug_server_detail {

namespace {

void cmd_guest_tty_dump(const Request& r) {
    int tail = req_int(r.body, "tail", 4096);
    tail = tail < 0 ? 0 : tail > 65536 ? 65536 : tail;
    std::vector<uint8_t> bytes(size_t(tail) + 1);
    uint64_t total = 0;
    const uint64_t n = psx_guest_tty_snapshot(bytes.data(), uint64_t(tail), &total);
    std::string hex;
    hex.reserve(size_t(n) * 2);
    for (uint64_t i = 0; i < n; ++i) { append_hex(hex, bytes[i]); }
    reply_ok(r.id, {{"total", total}, {"tail", n}, {"hex", std::move(hex)}});
}

void cmd_bios_info(const Request& r) {
    char crc[16], sum[16];
    std::snprintf(crc, sizeof crc, "%08X", memory_get_bios_crc32());
    std::snprintf(sum, sizeof sum, "%08X", memory_get_bios_checksum());
    reply_ok(r.id, {{"crc32", crc}, {"loaded_wordsum", sum}, {"size", 512u * 1024u}});
}

// Tail mode lists the newest records; summary mode ranks addresses by count.
// The summary works on a copy of the counts, so asking twice gives the same
// answer.
void cmd_unknown_dispatch_log(const Request& r) {
    const uint64_t total = g_unknown_dispatch_seq;
    const int tail = req_int(r.body, "tail", 0);
    if (tail >= 1) {
        const uint64_t n = std::min<uint64_t>({uint64_t(tail), 65536u, total});
        Json entries = Json::array();
        for (uint64_t s = total - n; s < total; ++s) {
            const PsxUnknownDispatchRecord& e = g_unknown_dispatch_ring[s & 65535u];
            entries.push_back({{"seq", s},
                               {"addr", hex32(e.target)},
                               {"phys", hex32(e.phys)},
                               {"ra", hex32(e.ra)},
                               {"a0", hex32(e.a0)},
                               {"a1", hex32(e.a1)},
                               {"frame", e.frame}});
        }
        return reply_ok(r.id, {{"total", total},
                               {"unique", psx_unknown_dispatch_distinct()},
                               {"tail", n},
                               {"entries", std::move(entries)}});
    }
    std::unordered_map<uint32_t, uint64_t> by_phys;
    const uint64_t n = std::min<uint64_t>(total, 65536u);
    for (uint64_t s = total - n; s < total; ++s) {
        const uint32_t phys = g_unknown_dispatch_ring[s & 65535u].phys;
        if (by_phys.size() < 1024 || by_phys.count(phys)) ++by_phys[phys];
    }
    std::vector<std::pair<uint32_t, uint64_t>> counts(by_phys.begin(), by_phys.end());
    std::sort(counts.begin(), counts.end(),
              [](auto& a, auto& b) { return a.second != b.second ? a.second > b.second : a.first < b.first; });
    Json summary = Json::array();
    for (size_t i = 0; i < counts.size() && i < 200; ++i)
        summary.push_back({{"phys", hex32(counts[i].first)}, {"count", counts[i].second}});
    reply_ok(r.id, {{"total", total}, {"unique", psx_unknown_dispatch_distinct()}, {"summary", std::move(summary)}});
}

}  // namespace

const Command kBiosCommands[] = {
    {"guest_tty_dump", cmd_guest_tty_dump},
    {"bios_info", cmd_bios_info},
    {"unknown_dispatch_log", cmd_unknown_dispatch_log},
    {nullptr, nullptr},
};

}  // namespace debug_server_detail
