// A programmable device for clock tests. It plugs into one of the clock's
// device slots and answers cycles-to-event from a period and/or a list of
// one-shot event cycles (or from a test-supplied function), records every
// advance it receives and the guest cycle at which each of its events fired.
//
//   ClockTestDevice* d = clock_test_device_attach(PSX_CLOCK_SRC_TIMERS);
//   d->period = 564480;          // an event every 564,480 cycles
//   ... charge cycles ...
//   EXPECT_EQ(d->fired.size(), 600u);
//
// An event at cycle E fires when the device has been advanced to E or
// beyond; `fired` holds psx_cycle_count at that moment (equal to E when the
// clock stepped exactly onto it).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "psx_clock.h"

struct ClockTestDevice {
    int slot = -1;
    uint64_t position = 0;  // cycles the device has been advanced to
    uint64_t period = 0;  // 0: no periodic events
    uint64_t next_periodic = 0;  // next periodic event cycle
    std::vector<uint64_t> one_shots;  // absolute event cycles, any order
    // When set, overrides the computed cycles-to-event answer.
    std::function<uint32_t(uint32_t irq_mask)> answer;
    // Called when an event fires (after it is recorded).
    std::function<void(uint64_t cycle)> on_event;
    // Called from the service hook, if set.
    std::function<void()> on_service;

    bool record_advances = true;
    std::vector<uint32_t> advances;  // sizes of the steps received
    std::vector<uint64_t> fired;  // psx_cycle_count when each event fired
    uint64_t advanced_total = 0;
    uint64_t advance_calls = 0;
    uint64_t query_calls = 0;
    uint64_t service_calls = 0;
    // Number of advances at which psx_cycle_count != position (the clock must
    // move the count to the end of a step before advancing the devices).
    uint64_t count_mismatches = 0;

    uint32_t cycles_to_event() const;
    void set_period(uint64_t p);  // first event at position + p
};

// Resets the slot's device (position = current devices' synced cycle) and
// registers it with the clock.
ClockTestDevice* clock_test_device_attach(int slot);
// Unregisters and resets one slot / every slot.
void clock_test_device_detach(int slot);
void clock_test_device_detach_all();

// Full clock reset for a test: boot reset, no devices, scale 1 with no gates,
// all switches off.
void clock_test_reset();
