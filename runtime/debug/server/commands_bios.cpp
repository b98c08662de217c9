// BIOS-side commands: the guest's TTY text, the loaded ROM and dispatches
// to addresses without code.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "debug_server_internal.h"
#include "psx_bios.h"
#include "psx_bus_diag.h"
#include "psx_cpu.h"
#include "psx_debug.h"
#include "psx_debug_traces.h"
#include "psx_memory.h"

namespace debug_server_detail {

namespace {

// Answers three debug commands about the guest's BIOS: its recent TTY output, the identity of the
// loaded ROM, and the record of dispatches that found no code. Each handler takes its options from
// the request body, reads state that the runtime keeps elsewhere and answers with one JSON reply.
// The handlers are local to this unit and are reached through the name table at the end.
void cmd_guest_tty_dump(const Request& r) {
    int tail = req_int(r.body, "tail", 4096);
    tail = tail < 0 ? 0 : tail > 65536 ? 65536 : tail;
    // The spare byte keeps data() pointing at real storage when tail is 0. The snapshot is still
    // given the true limit, not the padded size.
    std::vector<uint8_t> bytes(size_t(tail) + 1);
    uint64_t total = 0;
    const uint64_t n = psx_guest_tty_snapshot(bytes.data(), uint64_t(tail), &total);
    std::string hex;
    hex.reserve(size_t(n) * 2);
    for (uint64_t i = 0; i < n; ++i) { append_hex(hex, bytes[i]); }
    reply_ok(r.id, {{"total", total}, {"tail", n}, {"hex", std::move(hex)}});
}

// The active back end's image descriptor beside the loaded ROM's sums. With
// no back end (the ROM runs interpreted) the descriptor is empty and only the
// loaded ROM is described.
void cmd_bios_info(const Request& r) {
    // Either pointer may be null, and both cases lead to the all-zero kNone below.
    const PsxBiosImage* img = psx_bios_active ? psx_bios_active->image : nullptr;
    static const PsxBiosImage kNone = {};
    const PsxBiosImage& d = img ? *img : kNone;
    const uint32_t loaded = memory_get_bios_checksum();
    // The reply is formatted by hand without escaping, so text holding a quote or backslash would
    // break the JSON. Such text, like a null pointer, is shown as an empty string.
    auto text = [](const char* t) { return t && !std::strpbrk(t, "\"\\") ? t : ""; };
    char buf[1024];
    // Without an image, crc32 comes from the loaded ROM and size is given as 524288. Match then
    // stays 0 even if the loaded sum happens to be 0 like the empty descriptor's.
    std::snprintf(buf, sizeof buf,
                  "{\"id\":%d,\"ok\":true,\"image_id\":\"%s\",\"sha256\":\"%s\",\"crc32\":\"%08X\",\"size\":%u,"
                  "\"bundled\":%d,\"kbless_ram_lo\":\"0x%X\",\"kbless_ram_hi\":\"0x%X\",\"kbless_rom_off\":\"0x%X\","
                  "\"shell_entry_phys\":\"0x%X\",\"deliver_event_ret\":\"0x%X\",\"image_wordsum\":\"%08X\","
                  "\"loaded_wordsum\":\"%08X\",\"match\":%d}",
                  r.id, text(d.image_id), text(d.sha256), img ? d.crc32 : memory_get_bios_crc32(),
                  img ? d.size : 512u * 1024u, int(d.bundled), d.kbless_ram_lo, d.kbless_ram_hi, d.kbless_rom_off,
                  d.shell_entry_phys, d.deliver_event_ret, d.image_wordsum, loaded,
                  int(img && d.image_wordsum == loaded));
    debug_server_send_line(buf);
}

// Tail mode lists the newest records; summary mode ranks addresses by count.
// The summary works on a copy of the counts, so asking twice gives the same
// answer.
void cmd_unknown_dispatch_log(const Request& r) {
    const uint64_t total = g_unknown_dispatch_seq;
    const int tail = req_int(r.body, "tail", 0);
    if (tail >= 1) {
        // Capped at the ring's 65536 slots so that no slot is listed twice. With total 70000 and
        // tail 100 the loop covers 69900 to 69999, and the first of them sits in slot 4364.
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
        // Once 1024 addresses are held, new ones are passed over while known ones go on counting,
        // which bounds the map.
        if (by_phys.size() < 1024 || by_phys.count(phys)) ++by_phys[phys];
    }
    std::vector<std::pair<uint32_t, uint64_t>> counts(by_phys.begin(), by_phys.end());
    // Equal counts are ordered by lower address, so the ranking does not depend on the map's
    // iteration order.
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
