// The memory card's debug records: the read summary and the data-write
// watch that follows a byte read from the card into guest RAM.
#include <cstring>

#include "psx_bus_hooks.h"
#include "psx_clock.h"
#include "psx_debug.h"

namespace {

// Keeps two records of card activity: a summary that holds the first reads and stops storing when
// full, and a ring that holds the latest matched writes. The write watch is one-shot: arming
// stores the byte and its origin and attaches a bus hook, and the first matching store is logged
// and detaches it.
struct CardWatch {
    CardReadSummaryEntry summary[CARD_READ_SUMMARY_CAP];
    uint32_t summary_seen;
    CardDataWriteEntry writes[CARD_DATA_WRITE_RING];
    uint32_t writes_count;
    uint8_t byte, card_state, data_index, slot;
};

CardWatch s_card_watch;
CardWatch& W = s_card_watch;

int data_write_check(uint32_t ram_offset, uint32_t value, uint32_t width) {
    // Only the low byte is compared, whatever the width: 0x12345678 matches a watched 0x78.
    if (!g_card_data_write_armed || (value & 0xFF) != W.byte) return 0;
    CardDataWriteEntry& e = W.writes[W.writes_count % CARD_DATA_WRITE_RING];
    e = {psx_get_cycle_count(),     ram_offset, value,        width,        g_debug_last_store_pc,
         g_debug_current_func_addr, W.byte,     W.card_state, W.data_index, W.slot};
    ++W.writes_count;
    g_card_data_write_armed = 0;
    psx_bus_attach_card_watch(nullptr);
    return 1;
}

const PsxBusCardWatchOps k_bus_card_watch = {.data_write_check = data_write_check};

}  // namespace

void card_read_summary_record(int slot, uint8_t command, uint16_t sector, uint8_t checksum, uint8_t data_index,
                              const uint8_t* data) {
    if (W.summary_seen < CARD_READ_SUMMARY_CAP) {
        CardReadSummaryEntry& e = W.summary[W.summary_seen];
        e.cycle = psx_get_cycle_count();
        e.func = g_debug_current_func_addr;
        e.store_pc = g_debug_last_store_pc;
        e.sector = sector;
        e.slot = (uint8_t)slot;
        e.command = command;
        e.checksum = checksum;
        e.data_index = data_index;
        std::memcpy(e.first_data, data, sizeof e.first_data);
    }
    // The count goes on past the capacity and stops at its maximum, since wrapping to 0 would
    // start overwriting the first entries.
    if (W.summary_seen != 0xFFFFFFFFu) ++W.summary_seen;
}

uint32_t card_read_summary_get(const CardReadSummaryEntry** entries_out, uint32_t* seen_out) {
    if (entries_out) *entries_out = W.summary;
    if (seen_out) *seen_out = W.summary_seen;
    // Returns the number of entries held, while seen_out reports all reads.
    return W.summary_seen < CARD_READ_SUMMARY_CAP ? W.summary_seen : CARD_READ_SUMMARY_CAP;
}

void card_read_summary_reset(void) { W.summary_seen = 0; }

void card_data_writes_arm(uint8_t byte, int32_t card_state, int32_t data_index, int32_t slot) {
    // The match data is set before the flag and hook; arming again replaces the previous byte.
    W.byte = byte;
    W.card_state = (uint8_t)card_state;
    W.data_index = (uint8_t)data_index;
    W.slot = (uint8_t)slot;
    g_card_data_write_armed = 1;
    psx_bus_attach_card_watch(&k_bus_card_watch);
}

uint32_t card_data_writes_get(const CardDataWriteEntry** ring_out) {
    if (ring_out) *ring_out = W.writes;
    // This is a running count that may exceed the ring size; the newest entry is at (count - 1)
    // modulo that size.
    return W.writes_count;
}

void card_data_writes_reset(void) {
    W.writes_count = 0;
    g_card_data_write_armed = 0;
    psx_bus_attach_card_watch(nullptr);
}
