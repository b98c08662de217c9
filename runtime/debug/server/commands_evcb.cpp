// The guest kernel's event control blocks: a snapshot taken on request, and
// a ring of snapshots a BIOS-call observer takes around event calls.
#include <algorithm>
#include <cstdio>
#include <new>
#include <string>

#include "debug_server_internal.h"
#include "psx_cpu.h"
#include "psx_debug.h"
#include "psx_memory.h"

namespace debug_server_detail {

namespace {

// The capacity has to stay a power of two because a sequence number becomes a slot through seq &
// (kRingCap - 1), not a division. One snapshot takes about 960 bytes, so the whole ring is close
// to 4 MB.
constexpr uint32_t kRingCap = 4096;  // power of two
constexpr uint32_t kMaxEntries = 32;
// Must equal the size of the seven words in EvcbEntry, since take_snapshot uses it as the stride
// between table entries and reads seven words at each step.
constexpr uint32_t kEntryBytes = 28;

struct EvcbEntry {
    uint32_t w[7];  // class, status, spec, mode, fhandler, two unreported words
};

struct EvcbSnapshot {
    uint64_t seq, fn_entry_seq;
    uint32_t tag;  // 0 entry, else exit
    uint32_t evcb_base, evcb_total_bytes, entry_count;
    uint32_t a0, a1, v0, counter_7514, flag_755A, flag_75C0, frame;
    EvcbEntry entries[kMaxEntries];
};

struct EvcbRing {
    EvcbSnapshot* ring = nullptr;  // allocated once, at the server's start
    uint64_t total = 0, entries = 0, exits = 0, unwound = 0;
    int pending = 0;  // an entry snapshot waits for its exit
};
EvcbRing s_evcb;

// Builds a little-endian word from four byte reads, so the address needs no alignment: bytes 78 56
// 34 12 give 0x12345678.
uint32_t bus_byte_word(uint32_t addr) {
    return uint32_t(psx_read_byte(addr)) | uint32_t(psx_read_byte(addr + 1)) << 8 |
           uint32_t(psx_read_byte(addr + 2)) << 16 | uint32_t(psx_read_byte(addr + 3)) << 24;
}

// Reads the kernel's table through the bus. Reading RAM has no side effects,
// so taking a snapshot changes nothing the guest or a later query sees.
void take_snapshot(const CPUState* c, uint32_t tag, EvcbSnapshot* s) {
    *s = EvcbSnapshot{};
    // All ones marks a snapshot that has no place in the ring. evcb_walk_note overwrites both
    // numbers afterwards, while a snapshot taken on request keeps them in its reply.
    s->seq = ~0ull;
    s->fn_entry_seq = ~0ull;
    s->tag = tag;
    s->evcb_base = bus_byte_word(0x120);
    s->evcb_total_bytes = bus_byte_word(0x124);
    s->a0 = c ? c->r[4] : 0;
    s->v0 = c ? c->r[2] : 0;
    s->counter_7514 = bus_byte_word(0x7514);
    s->flag_755A = psx_read_byte(0x755A);
    s->flag_75C0 = bus_byte_word(0x75C0);
    s->frame = uint32_t(s_frame_count);
    const uint32_t size = s->evcb_total_bytes;
    // The count is whole entries only, capped at 32. A size of 100 bytes gives 3 entries, and 896
    // bytes or more gives 32, so a garbage size in guest RAM cannot run past the entries array.
    s->entry_count = size > kMaxEntries * kEntryBytes - 1 ? kMaxEntries : size / kEntryBytes;
    const uint64_t ram = uint64_t(g_psx_ram_mask) + 1;
    // Drops the segment bits from the guest pointer to leave a RAM offset. With a RAM mask of
    // 0x1FFFFF, a base of 0xA000E028 becomes 0xE028, which the loop then reads through the
    // 0x80000000 segment.
    const uint32_t off = s->evcb_base & g_psx_ram_mask & 0x7FFFFFu;
    for (uint32_t i = 0; i < s->entry_count; ++i) {
        // Computed in 64 bits so that the bounds check below cannot be fooled by wrapping. When
        // the table runs off the end of RAM, entry_count keeps its value and the remaining entries
        // are reported as zeros.
        const uint64_t at = uint64_t(off) + uint64_t(i) * kEntryBytes;
        if (at + kEntryBytes > ram) break;  // the rest stays zero
        for (int k = 0; k < 7; ++k) s->entries[i].w[k] = psx_read_word(0x80000000u | uint32_t(at + uint64_t(k) * 4));
    }
}

void append_snapshot(std::string& out, const EvcbSnapshot& s) {
    // The header needs a little over 300 characters at its widest and one entry far less, so both
    // fit. snprintf cuts silently, so recheck this size when adding fields.
    char b[512];
    std::snprintf(b, sizeof b,
                  "{\"seq\":%llu,\"fn_entry_seq\":%llu,\"tag\":\"%s\",\"evcb_base\":\"0x%08X\",\"evcb_total_bytes\":%u,"
                  "\"entry_count\":%u,\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"v0\":\"0x%08X\",\"counter_7514\":%u,"
                  "\"flag_755A\":\"0x%08X\",\"flag_75C0\":\"0x%08X\",\"frame\":%u,\"entries\":[",
                  (unsigned long long)s.seq, (unsigned long long)s.fn_entry_seq, s.tag == 0 ? "entry" : "exit",
                  s.evcb_base, s.evcb_total_bytes, s.entry_count, s.a0, s.a1, s.v0, s.counter_7514, s.flag_755A,
                  s.flag_75C0, s.frame);
    out += b;
    for (uint32_t i = 0; i < s.entry_count && i < kMaxEntries; ++i) {
        const uint32_t* w = s.entries[i].w;
        std::snprintf(b, sizeof b,
                      "%s{\"i\":%u,\"class\":\"0x%08X\",\"status\":\"0x%08X\",\"spec\":\"0x%08X\",\"mode\":\"0x%08X\","
                      "\"fhandler\":\"0x%08X\"}",
                      i ? "," : "", i, w[0], w[1], w[2], w[3], w[4]);
        out += b;
    }
    out += "]}";
}

std::string head(int id) { return "{\"id\":" + std::to_string(id) + ",\"ok\":true,"; }

void cmd_evcb_snapshot(const Request& r) {
    // take_snapshot would accept a null CPU and report zero registers; refusing here keeps a
    // client from taking those zeros for real values.
    if (!g_server.cpu) return reply_error(r.id, "no cpu ptr");
    EvcbSnapshot s;
    // Fills a local copy and leaves the ring and its counters alone, so this command also works
    // when the ring was not allocated. Tag 0 makes the reply say "entry".
    take_snapshot(g_server.cpu, 0, &s);
    std::string out = head(r.id) + "\"snapshot\":";
    append_snapshot(out, s);
    debug_server_send_line(out + "}");
}

void cmd_evcb_walk_dump(const Request& r) {
    if (!s_evcb.ring) return reply_error(r.id, "evcb ring not allocated");
    int count = req_int(r.body, "count", 8);
    count = count < 1 ? 1 : count > int(kRingCap) ? int(kRingCap) : count;
    const uint64_t total = s_evcb.total;
    // Never more than were recorded, nor more than the ring holds, so the loop below does not
    // reach a slot that has already been reused.
    const uint64_t shown = std::min<uint64_t>(std::min<uint64_t>(uint64_t(count), total), kRingCap);
    char b[192];
    std::snprintf(b, sizeof b, "\"total\":%llu,\"entry_count\":%llu,\"exit_count\":%llu,\"shown\":%d,\"snapshots\":[",
                  (unsigned long long)total, (unsigned long long)s_evcb.entries, (unsigned long long)s_evcb.exits,
                  int(shown));
    std::string out = head(r.id) + b;
    // Runs from oldest to newest. With total 5000 and count 8 it visits 4992 to 4999, which sit in
    // slots 896 to 903.
    for (uint64_t q = total - shown; q < total; ++q) {
        if (q != total - shown) out += ',';
        append_snapshot(out, s_evcb.ring[q & (kRingCap - 1)]);
    }
    debug_server_send_line(out + "]}");
}

// Reads counters only, so it answers even without a ring, with zeros. While each exit follows an
// entry, entries equals exits plus unwound plus pending: entry, entry, exit gives 2 = 1 + 1 + 0.
void cmd_evcb_walk_stats(const Request& r) {
    char b[320];
    std::snprintf(
        b, sizeof b,
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entry_count\":%llu,\"exit_count\":%llu,\"unwound_count\":%llu,"
        "\"pending_active\":%d,\"ring_cap\":%u,\"max_entries\":%u}",
        r.id, (unsigned long long)s_evcb.total, (unsigned long long)s_evcb.entries, (unsigned long long)s_evcb.exits,
        (unsigned long long)s_evcb.unwound, s_evcb.pending, kRingCap, kMaxEntries);
    debug_server_send_line(b);
}

}  // namespace

void evcb_ring_start() {
    // A later start reuses the existing block, and a failed allocation is tried again. The pointer
    // is saved first because the reset on the next line clears it. If it stays null,
    // evcb_walk_note does nothing and the dump command replies with an error.
    EvcbSnapshot* ring = s_evcb.ring ? s_evcb.ring : new (std::nothrow) EvcbSnapshot[kRingCap]();
    s_evcb = EvcbRing{};
    s_evcb.ring = ring;
    if (ring) std::fill(ring, ring + kRingCap, EvcbSnapshot{});
}

const Command kEvcbCommands[] = {
    {"evcb_snapshot", cmd_evcb_snapshot},
    {"evcb_walk_dump", cmd_evcb_walk_dump},
    {"evcb_walk_stats", cmd_evcb_walk_stats},
    {nullptr, nullptr},
};

}  // namespace debug_server_detail

using namespace debug_server_detail;

void evcb_walk_note(CPUState* cpu, int tag, uint64_t fn_entry_seq) {
    if (!s_evcb.ring) return;  // the server never started
    const uint64_t seq = s_evcb.total;
    EvcbSnapshot& s = s_evcb.ring[seq & (kRingCap - 1)];
    // This clears the whole slot, including its sequence numbers, so seq and fn_entry_seq can only
    // be filled in after it returns.
    take_snapshot(cpu, tag ? 1u : 0u, &s);
    s.seq = seq;
    s.fn_entry_seq = fn_entry_seq;
    s_evcb.total = seq + 1;
    if (tag == 0) {
        // An entry whose exit never came (the call left by a long jump).
        if (s_evcb.pending) ++s_evcb.unwound;
        ++s_evcb.entries;
        s_evcb.pending = 1;
    } else {
        ++s_evcb.exits;
        s_evcb.pending = 0;
    }
}
