/*
 * Keeps recent events in a fixed ring, each stamped with the cycle count, last store PC, current
 * function and interrupt registers, and renders one as a JSON object. The running total is both
 * the next sequence number and, masked, the slot to write. Readers ask by sequence number and are
 * refused once that slot has been reused.
 */
#include <cstdio>

#include "psx_clock.h"
#include "psx_debug.h"
#include "psx_event_ring.h"
#include "psx_interp.h"
#include "psx_irq.h"

namespace {

struct EventRingState {
    EventRingEntry ring[EVENT_RING_SIZE];
    uint64_t total = 0;
};
EventRingState s_evr;

}  // namespace

int event_ring_record_aux(uint16_t kind, uint8_t detail, uint32_t aux) {
    const uint64_t seq = s_evr.total;
    EventRingEntry& e = s_evr.ring[seq & (EVENT_RING_SIZE - 1)];
    // Codes as event_ring_mode_name reads them: 3 is INTERP, 1 is STATIC; 2 is never recorded
    // here.
    const uint8_t mode = g_dirty_ram.interp_active ? 3 : 1;
    e = {seq,
         psx_get_cycle_count(),
         g_debug_last_store_pc,
         g_debug_current_func_addr,
         0,
         psx_irq_stat(),
         psx_irq_mask(),
         aux,
         kind,
         mode,
         detail};
    s_evr.total = seq + 1;
    return mode;
}

int event_ring_record(uint16_t kind, uint8_t detail) { return event_ring_record_aux(kind, detail, 0); }

// Numbering restarts at 0, so a sequence number kept from before the clear may later name a
// different event.
void event_ring_clear() { s_evr = EventRingState{}; }

uint64_t event_ring_total() { return s_evr.total; }

bool event_ring_get(uint64_t seq, EventRingEntry* out) {
    // The first test keeps the subtraction from wrapping. The newest event lies at distance 1, the
    // oldest still held at exactly EVENT_RING_SIZE.
    if (seq >= s_evr.total || s_evr.total - seq > EVENT_RING_SIZE) return false;
    if (out) *out = s_evr.ring[seq & (EVENT_RING_SIZE - 1)];
    return true;
}

const char* event_ring_kind_name(uint16_t kind) {
    static const char* const kNames[] = {"NONE",         "IRQ_DELIVER", "IRQ_GATE", "ISTAT_RAISE",
                                         "ISTAT_CHANGE", "DMA_KICK",    "DMA_DONE", "MODE",
                                         "DMA_SCHED",    "ENQ",         "DEQ"};
    return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "NONE";
}

const char* event_ring_mode_name(uint8_t mode) {
    switch (mode) {
        case 1: return "STATIC";
        case 2: return "NATIVE_OVERLAY";
        case 3: return "INTERP";
        default: return "UNKNOWN";
    }
}

int event_ring_format(char* buf, size_t size, const EventRingEntry& e) {
    return std::snprintf(
        buf, size,
        "{\"seq\":%llu,\"cycle\":%llu,\"kind\":\"%s\",\"mode\":\"%s\",\"pc\":\"0x%08X\",\"func\":\"0x%08X\","
        "\"ovl\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"detail\":%u,\"aux\":\"0x%08X\"}",
        (unsigned long long)e.seq, (unsigned long long)e.cycle, event_ring_kind_name(e.kind),
        event_ring_mode_name(e.mode), e.pc, e.func, e.ovl, e.istat, e.imask, unsigned(e.detail), e.aux);
}
