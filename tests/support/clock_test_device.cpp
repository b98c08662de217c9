/*
 * Plays clock devices that share one static array, one entry per slot. The clock's hooks take no
 * slot argument, so templates over the slot number tie each hook to its entry. Attaching resets
 * the entry, sets its position and only then registers the hooks; after that queries report the
 * distance to the next event, and advances move the position and fire what has come due. Detaching
 * unregisters before it clears the entry.
 */
#include "clock_test_device.h"

#include <algorithm>

#include "psx_clock_scale.h"

namespace {

ClockTestDevice s_dev[PSX_CLOCK_DEVICE_SLOTS];

uint64_t next_event(const ClockTestDevice& d) {
    uint64_t e = UINT64_MAX;
    if (d.period != 0) e = d.next_periodic;
    for (uint64_t c : d.one_shots) e = std::min(e, c);
    return e;
}

// Fires in cycle order, looking up the next event afresh on each pass, so on_event may add events
// or change the period. On a tie the periodic event goes first, and duplicate one-shots fire one
// per pass. With period 100, next_periodic 100 and a one-shot at 200, reaching 250 fires 100, 200,
// 200 and leaves 300 next.
void fire_due(ClockTestDevice& d) {
    for (;;) {
        uint64_t e = next_event(d);
        if (e == UINT64_MAX || e > d.position) return;
        if (d.period != 0 && e == d.next_periodic) {
            d.next_periodic += d.period;
        } else {
            auto it = std::find(d.one_shots.begin(), d.one_shots.end(), e);
            d.one_shots.erase(it);
        }
        d.fired.push_back(psx_cycle_count);
        if (d.on_event) d.on_event(e);
    }
}

template <int S>
uint32_t query(uint32_t mask) {
    ClockTestDevice& d = s_dev[S];
    ++d.query_calls;
    if (d.answer) return d.answer(mask);
    return d.cycles_to_event();
}

template <int S>
void advance(uint32_t k) {
    ClockTestDevice& d = s_dev[S];
    ++d.advance_calls;
    d.position += k;
    d.advanced_total += k;
    if (d.record_advances) d.advances.push_back(k);
    if (psx_cycle_count != d.position) ++d.count_mismatches;
    fire_due(d);
}

template <int S>
void service() {
    ClockTestDevice& d = s_dev[S];
    ++d.service_calls;
    if (d.on_service) d.on_service();
}

template <int S>
PsxClockDevice hooks() {
    return PsxClockDevice{&query<S>, &advance<S>, &service<S>};
}

PsxClockDevice hooks_for(int slot) {
    switch (slot) {
        case 0: return hooks<0>();
        case 1: return hooks<1>();
        case 2: return hooks<2>();
        case 3: return hooks<3>();
        case 4: return hooks<4>();
        // Slots above 5 would share slot 5's hooks, so a larger PSX_CLOCK_DEVICE_SLOTS needs more
        // cases here.
        default: return hooks<5>();
    }
}

}  // namespace

// An overdue event gives 0. A distance too large to report is capped one below PSX_CLOCK_NO_EVENT,
// so a far event is never mistaken for none.
uint32_t ClockTestDevice::cycles_to_event() const {
    uint64_t e = next_event(*this);
    if (e == UINT64_MAX) return PSX_CLOCK_NO_EVENT;
    if (e <= position) return 0;
    uint64_t d = e - position;
    return d >= PSX_CLOCK_NO_EVENT ? PSX_CLOCK_NO_EVENT - 1 : (uint32_t)d;
}

void ClockTestDevice::set_period(uint64_t p) {
    period = p;
    next_periodic = position + p;
}

ClockTestDevice* clock_test_device_attach(int slot) {
    if (slot < 0 || slot >= PSX_CLOCK_DEVICE_SLOTS) return nullptr;
    ClockTestDevice& d = s_dev[slot];
    d = ClockTestDevice{};
    d.slot = slot;
    d.position = psx_clock_synced_cycle();
    PsxClockDevice h = hooks_for(slot);
    psx_clock_attach_device(slot, &h);
    return &d;
}

void clock_test_device_detach(int slot) {
    if (slot < 0 || slot >= PSX_CLOCK_DEVICE_SLOTS) return;
    psx_clock_attach_device(slot, nullptr);
    s_dev[slot] = ClockTestDevice{};
}

void clock_test_device_detach_all() {
    for (int s = 0; s < PSX_CLOCK_DEVICE_SLOTS; ++s) clock_test_device_detach(s);
}

void clock_test_reset() {
    clock_test_device_detach_all();
    psx_clock_clear_devices();
    psx_guest_cycle_scale_reset();
    psx_clock_set_conservative(0);
    psx_clock_set_replay(0);
    psx_cycle_uncharged_end(nullptr);
    psx_cycle_freeze_end(nullptr);
    g_boot_state_cpu_timing_restored = 0;
    psx_cycle_replay_end();
    psx_clock_attach_idle_skip(nullptr);
    psx_clock_attach_interp(nullptr);
    psx_clock_attach_sampler(nullptr, 0);
    psx_cycles_reset_for_boot();
}
