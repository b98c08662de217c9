// The serve events plug-ins record, the CD feed from resident bytes, the
// guest digest check, and the two reports of preparations and events.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "psx_cdrom.h"
#include "psx_clock.h"
#include "psx_debug.h"
#include "psx_dma.h"
#include "psx_host_hash.h"
#include "psx_memory.h"
#include "psx_mod_services.h"
#include "resident_pack.h"

using namespace PSXMorvekV4;

namespace {

constexpr uint32_t kEventCapacity = 8192;

struct ResidentEvent {
    uint64_t seq = 0, frame = 0, cycle = 0;
    const char* op = "?";
    int32_t file = 0;
    uint32_t lba = 0, bytes = 0, served = 0;
};

// A ring: event n goes to slot n % 8192, so event 8192 replaces event 0. g_event_total keeps
// counting and also serves as the next sequence number.
ResidentEvent g_events[kEventCapacity];
uint64_t g_event_total = 0;

// Event names live as long as the ring: a caller's text may not.
const char* intern(const char* op) {
    // Each distinct name is stored once and never freed. The strings sit behind pointers, so
    // growing the vector does not move the text that events point to.
    static std::vector<std::unique_ptr<std::string>> names;
    if (!op || !*op) return "?";
    for (const auto& n : names)
        if (*n == op) return n->c_str();
    names.push_back(std::make_unique<std::string>(op));
    return names.back()->c_str();
}

void json_string(std::string& out, const std::string& text) {
    out += '"';
    // Unsigned, so that bytes from 0x80 up are not negative, which would send them to the
    // control-character branch; they are copied as they are.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            out += b;
        } else {
            out += char(c);
        }
    }
    out += '"';
}

// Copies the report when it fits with its NUL.
int put(const std::string& report, char* buffer, uint32_t capacity) {
    if (!buffer || report.size() >= capacity) return 0;
    std::memcpy(buffer, report.c_str(), report.size() + 1);
    return 1;
}

struct CopyContext {
    uint32_t dest, length, lba;
    const uint8_t* data;
};

int resident_cd_copy(void* ctx) {
    const auto* c = static_cast<const CopyContext*>(ctx);
    // The CD code calls this with the CopyContext that psx_mod_resident_cd_read filled.
    return dma_host_cdrom_write(c->dest, c->data, c->length, int32_t(c->lba)) ? 1 : 0;
}

}  // namespace

// Hands status back unchanged, so a caller can record and return in one expression; the event
// keeps only whether it was nonzero.
uint32_t psx_resident_record(const char* op, int32_t file, uint32_t lba, uint32_t bytes, uint32_t status) {
    const uint64_t n = g_event_total++;
    ResidentEvent& e = g_events[n % kEventCapacity];
    e = {n, s_frame_count, psx_get_cycle_count(), intern(op), file, lba, bytes, status ? 1u : 0u};
    return status;
}

// The ranges are pairs of first and exclusive end address, hashed in order as one stream. An empty
// range adds nothing, and a reversed one fails the match. The digest must be given as 64
// lower-case hex digits.
int psx_resident_guest_ranges_match(const uint32_t* ranges, uint32_t count, const char* hex) {
    if (!count || !ranges || !hex) return 0;
    vmod_sha256_ctx ctx;
    psx_sha256_init(&ctx);
    uint8_t piece[256];
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t first = ranges[2 * i], end = ranges[2 * i + 1];
        if (end < first) return 0;
        for (uint32_t at = first; at < end;) {
            // A range of 384 bytes is read as 256 and then 128; n never exceeds what is left, so
            // at stops exactly at end.
            const uint32_t n = std::min<uint32_t>(256, end - at);
            for (uint32_t k = 0; k < n; ++k) piece[k] = psx_guest_read_byte(at + k);
            psx_sha256_update(&ctx, piece, n);
            at += n;
        }
    }
    ResidentDigest d;
    psx_sha256_final(&ctx, d.data());
    const std::string h = resident_hex(d);
    return std::strlen(hex) == h.size() && std::memcmp(hex, h.data(), h.size()) == 0 ? 1 : 0;
}

int psx_mod_resident_cd_read(uint32_t dest, const uint8_t* data, uint32_t lba, uint32_t count) {
    // The count limit keeps count * 2048 within 32 bits: 0x1FFFFF sectors give 0xFFFFF800 bytes,
    // and one more would wrap to 0.
    if (psx_mod_host_output_scope() || !count || count > 0x1FFFFF || !data || dest % 4) return 0;
    // Lives on this call's stack, so the callback may use it only until the call returns.
    CopyContext ctx{dest, count * 2048, lba, data};
    // The third argument points to the last sector of the run: for count 3 it is data + 4096. So
    // data must hold all count sectors.
    return cdrom_resident_complete_read(lba, count, data + size_t(count - 1) * 2048, resident_cd_copy, &ctx);
}

int psx_mod_resident_cd_sector(uint32_t lba, const uint8_t* data) {
    return psx_mod_host_output_scope() ? 0 : cdrom_resident_feed_sector(lba, data);
}

// A record whose preparation failed has no pack and is still listed, with its error and zero
// counts.
int psx_resident_status_json(char* buffer, uint32_t capacity) {
    std::string out = "[";
    bool first = true;
    for (const auto& r : resident_records()) {
        if (!first) out += ',';
        first = false;
        out += "{\"title\":";
        json_string(out, r->title);
        out += ",\"format\":";
        json_string(out, r->format);
        out += ",\"state\":";
        json_string(out, r->state);
        out += ",\"error\":";
        json_string(out, r->error);
        out += ",\"path\":";
        json_string(out, r->path);
        const PSXResidentPack* p = r->pack.get();
        char tail[192];
        std::snprintf(
            tail, sizeof tail, ",\"files\":%u,\"modified\":%u,\"derived\":%u,\"blobs\":%u,\"bytes\":%llu,\"ms\":%.1f}",
            p ? uint32_t(p->files.size()) : 0u, p ? p->modified : 0u, p ? uint32_t(p->derived.size()) : 0u,
            p ? uint32_t(p->blobs.size()) : 0u, p ? (unsigned long long)resident_payload_size(*p) : 0ull, r->ms);
        out += tail;
    }
    out += ']';
    return put(out, buffer, capacity);
}

int psx_resident_events_json(char* buffer, uint32_t capacity, uint64_t lo, uint64_t hi, uint32_t max) {
    std::vector<const ResidentEvent*> kept;
    const uint64_t span = std::min<uint64_t>(g_event_total, kEventCapacity);
    // Walks back from the newest event, so when max cuts the list short it is the oldest matches
    // that are dropped. With a total of 8200, it can visit sequence numbers 8199 down to 8.
    for (uint64_t k = 0; k < span && kept.size() < max; ++k) {
        const ResidentEvent& e = g_events[(g_event_total - 1 - k) % kEventCapacity];
        // Both frame bounds are inclusive. The kept pointers refer to ring slots, so no event may
        // be recorded until the text is built.
        if (e.frame >= lo && e.frame <= hi) kept.push_back(&e);
    }
    char head[96];
    std::snprintf(head, sizeof head, "{\"total\":%llu,\"capacity\":%u,\"entries\":[", (unsigned long long)g_event_total,
                  kEventCapacity);
    std::string out = head;
    // Runs backwards to print the oldest kept event first; i is 0 at the last entry, which gets no
    // comma.
    for (size_t i = kept.size(); i-- > 0;) {
        const ResidentEvent& e = *kept[i];
        char b[160];
        std::snprintf(b, sizeof b, "{\"seq\":%llu,\"frame\":%llu,\"cycle\":%llu,\"op\":", (unsigned long long)e.seq,
                      (unsigned long long)e.frame, (unsigned long long)e.cycle);
        out += b;
        json_string(out, e.op);
        std::snprintf(b, sizeof b, ",\"file\":%d,\"lba\":%u,\"bytes\":%u,\"served\":%u}", e.file, e.lba, e.bytes,
                      e.served);
        out += b;
        if (i) out += ',';
    }
    out += "]}";
    return put(out, buffer, capacity);
}
