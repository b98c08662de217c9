// The BIOS call recorder the debug server's bioscall_dump reads.
#include <cstring>

#include "psx_debug.h"
#include "psx_debug_traces.h"
#include "psx_irq_delivery.h"

namespace {

// Logs each call in a ring and counts it per table and index pair in an open-addressed hash table,
// both in psx_bioscall_record. Readers get pointers straight into the static arrays and use the
// running sequence number to find the ring's newest entry.
struct BiosCallState {
    PsxBiosCallRecord ring[PSX_BIOSCALL_RING];
    uint64_t seq;
    PsxBiosCallCount counts[PSX_BIOSCALL_PAIRS];
    uint32_t unique;
};
BiosCallState s_calls;

}  // namespace

const PsxBiosCallCount* psx_bioscall_record(uint32_t table, uint32_t index, uint32_t func, uint32_t a0, uint32_t a1,
                                            uint32_t a2, uint32_t a3, uint32_t ra) {
    // Masking equals a modulo only when the ring size is a power of two.
    PsxBiosCallRecord& r = s_calls.ring[s_calls.seq & (PSX_BIOSCALL_RING - 1)];
    r = {s_calls.seq,
         table,
         index,
         func,
         a0,
         a1,
         a2,
         a3,
         ra,
         g_debug_current_func_addr,
         uint32_t(s_frame_count),
         uint8_t(psx_get_in_exception() ? 1 : 0)};
    ++s_calls.seq;
    const uint32_t h = (index * 0x9E3779B1u) ^ (table >> 2);
    // Probing runs from the hashed slot and wraps. A count of 0 marks a free slot and ends the
    // search, which holds because single entries are never removed. Null is returned when other
    // pairs fill the table.
    for (uint32_t k = 0; k < PSX_BIOSCALL_PAIRS; ++k) {
        PsxBiosCallCount& c = s_calls.counts[(h + k) % PSX_BIOSCALL_PAIRS];
        if (c.count == 0) {
            c = {table, index, 1};
            ++s_calls.unique;
            return &c;
        }
        if (c.table == table && c.index == index) {
            ++c.count;
            return &c;
        }
    }
    return nullptr;
}

uint64_t psx_bioscall_seq() { return s_calls.seq; }
const PsxBiosCallRecord* psx_bioscall_ring() { return s_calls.ring; }
const PsxBiosCallCount* psx_bioscall_counts() { return s_calls.counts; }
uint32_t psx_bioscall_unique() { return s_calls.unique; }
void psx_bioscall_reset_for_tests() { std::memset(&s_calls, 0, sizeof s_calls); }
