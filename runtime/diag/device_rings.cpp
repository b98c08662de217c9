// Host span ring.
#include "psx_diag_rings.h"

#include "psx_debug.h"
#include "psx_host_time.h"

#include <thread>

namespace {

// Times stretches of host work and keeps the latest in a ring: a caller takes a start stamp and
// hands it back at the end, and readers fetch a span by sequence number.
struct SpanRing {
    PsxHostSpan spans[PSX_HOST_SPAN_RING_SIZE];
    uint64_t seq;
};
SpanRing s_span_ring;
const std::thread::id s_main_thread = std::this_thread::get_id();

}  // namespace

static uint64_t host_micros() {
    static const uint64_t freq = psx_host_perf_frequency();
    const uint64_t t = psx_host_perf_counter();
    if (freq == 0) return 0;
    // Whole seconds and the remainder are scaled separately because t * 1000000 could overflow 64
    // bits.
    return (t / freq) * 1000000u + (t % freq) * 1000000u / freq;
}

uint64_t host_span_begin(void) { return host_micros(); }

void host_span_end(uint32_t kind, uint64_t start, uint32_t arg) {
    const uint64_t end = host_micros();
    // A span under 50 us takes no sequence number; the first test keeps the unsigned subtraction
    // from wrapping.
    if (end < start || end - start < 50) return;
    PsxHostSpan& s = s_span_ring.spans[s_span_ring.seq & (PSX_HOST_SPAN_RING_SIZE - 1)];
    s.seq = s_span_ring.seq++;
    s.start_us = start;
    const uint64_t len = end - start;
    s.length_us = len > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(len);
    s.kind = kind;
    s.frame = int32_t(s_frame_count);
    s.arg = arg;
    s.main_thread = std::this_thread::get_id() == s_main_thread ? 1 : 0;
}
uint64_t host_span_count(void) { return s_span_ring.seq; }
const PsxHostSpan* host_span_at(uint64_t seq) {
    // Null for a number not yet issued or whose slot has been reused.
    if (seq >= s_span_ring.seq || s_span_ring.seq - seq > PSX_HOST_SPAN_RING_SIZE) return nullptr;
    return &s_span_ring.spans[seq & (PSX_HOST_SPAN_RING_SIZE - 1)];
}
