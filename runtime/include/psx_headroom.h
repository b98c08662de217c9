// Headroom counters: once a frame the program's cumulative work counters
// (dispatches, interrupt checks, device services, ...) become per-frame
// deltas in a ring of 4,096 records. Emulation thread only.
#pragma once

#include <cstdint>

enum : uint32_t { HEADROOM_COUNTERS = 120, HEADROOM_WORDS = 125, HEADROOM_RING = 4096 };

// Words: 0 sequence, 1 frame, 2 guest cycles, 3-4 reset mask, 5-124 counters
// (deltas in a ring record; a counter that went back holds its raw value and
// sets its mask bit).
struct HeadroomRecord {
    uint64_t w[HEADROOM_WORDS];
};

void psx_headroom_totals(HeadroomRecord* out);  // cumulative values; words 0, 3, 4 zero
void psx_headroom_record_frame();
uint64_t psx_headroom_sequence();
int psx_headroom_get(uint64_t seq, HeadroomRecord* out);  // 0 when not held
int psx_headroom_enabled();
// The counter names, in record order; the counters this program keeps no
// source for stay 0.
extern const char* const psx_headroom_field_names[HEADROOM_COUNTERS];
