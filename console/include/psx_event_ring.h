// The device event ring: interrupts, DMA, timers, SIO, the CD-ROM and the
// scheduler record what they did, each stamped with the guest cycle, the
// guest code position and the execution mode, so a stall or a crash can be
// explained afterwards. 65,536 records; record n sits in slot n mod 65,536.
// Emulation thread only; recording is a handful of stores.
#pragma once

#include <cstddef>
#include <cstdint>

enum EventRingKind : uint16_t {
    EVR_NONE = 0,
    EVR_IRQ_DELIVER = 1,
    EVR_IRQ_GATE = 2,
    EVR_ISTAT_RAISE = 3,
    EVR_ISTAT_CHANGE = 4,
    EVR_DMA_KICK = 5,
    EVR_DMA_DONE = 6,
    EVR_MODE = 7,
    EVR_DMA_SCHED = 8,
    EVR_ENQ = 9,
    EVR_DEQ = 10,
};

struct EventRingEntry {
    uint64_t seq;
    uint64_t cycle;
    uint32_t pc;  // g_debug_last_store_pc
    uint32_t func;  // g_debug_current_func_addr
    uint32_t ovl;
    uint32_t istat;
    uint32_t imask;
    uint32_t aux;
    uint16_t kind;
    uint8_t mode;  // 1 STATIC, 2 NATIVE_OVERLAY, 3 INTERP
    uint8_t detail;
};

enum : uint32_t { EVENT_RING_SIZE = 65536u };

// Append one record; return the execution mode written.
int event_ring_record(uint16_t kind, uint8_t detail);
int event_ring_record_aux(uint16_t kind, uint8_t detail, uint32_t aux);
void event_ring_clear();
uint64_t event_ring_total();
// Copies the record of sequence number seq; false when it has left the ring.
bool event_ring_get(uint64_t seq, EventRingEntry* out);
const char* event_ring_kind_name(uint16_t kind);
const char* event_ring_mode_name(uint8_t mode);
// One record as a JSON object, snprintf-sized.
int event_ring_format(char* buf, size_t size, const EventRingEntry& e);
