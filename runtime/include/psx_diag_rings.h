// Device event ring and host span ring: fixed rings the devices append to
// and diagnostics read. Appending never allocates and never blocks.
#pragma once

#include <cstdint>

struct PsxDeviceEvent {
    uint64_t seq;
    uint64_t cycle;
    uint32_t func;  // guest function being executed
    uint32_t store_pc;  // last guest store
    uint32_t i_stat;
    uint32_t i_mask;
    uint16_t kind;
    uint8_t exec_mode;  // 1 translated code, 2 overlay load, 3 dirty-RAM interpretation
    uint8_t detail;
    int32_t value;
};

enum : uint32_t { PSX_EVENT_RING_SIZE = 65536u, PSX_HOST_SPAN_RING_SIZE = 65536u };
enum : uint32_t { PSX_HOST_SPAN_DISC_READ = 16u };

void event_ring_record_aux(uint32_t kind, uint32_t detail, int32_t value);
void event_ring_record(uint32_t kind, uint32_t detail);
uint64_t event_ring_count(void);
const PsxDeviceEvent* event_ring_at(uint64_t seq);  // null once overwritten or not yet written

struct PsxHostSpan {
    uint64_t seq;
    uint64_t start_us;
    uint32_t length_us;  // saturated
    uint32_t kind;
    int32_t frame;
    uint32_t arg;
    uint8_t main_thread;
};

// Host microsecond clock, as the start of a timed span.
uint64_t host_span_begin(void);
// Records spans of 50 us or more (a clock that went backwards is dropped).
void host_span_end(uint32_t kind, uint64_t start, uint32_t arg);
uint64_t host_span_count(void);
const PsxHostSpan* host_span_at(uint64_t seq);
