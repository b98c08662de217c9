// Host span ring: a fixed ring the devices append timed host work to and
// diagnostics read. Appending never allocates and never blocks. (Device
// events go to the event ring, psx_event_ring.h.)
#pragma once

#include <cstdint>

enum : uint32_t { PSX_HOST_SPAN_RING_SIZE = 65536u };
enum : uint32_t { PSX_HOST_SPAN_DISC_READ = 16u };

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
