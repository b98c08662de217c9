// An engine abort met as the match's driver meets it, for the engine's cases.
#pragma once

#include <cstdint>

#include "psx_netplay_rb.h"
#include "psx_snap_ring.h"
#include "rb_test_session.h"

namespace rbtest {

// The realign the abort queued is taken, the ticks after it run again
// (`rerun(t)` saves each one's snapshot, up to the ring's newest before the
// abort) and the live tick stays where the match stood. The realign's tick
// + 1, 0 when none was queued.
template <class Rerun>
uint32_t abort_as_driver(MNetSession* s, const RbAbortReason& r, const char* why, Rerun&& rerun) {
    const uint32_t live = session_sim_tick(s);
    MbeSnapRing* ring = psx_netplay_rb_snap_ring();
    const uint32_t newest = ring && mbe_snap_ring_count(ring) ? mbe_snap_ring_newest_tick(ring) : 0;
    psx_netplay_rb_abort_realign(r, why);
    uint32_t tick = 0;
    if (!psx_netplay_rb_take_live_realign(&tick)) return 0;
    for (uint32_t t = tick + 1; t <= newest; ++t) rerun(t);
    session_set_sim_tick(s, live);
    return tick + 1;
}

}  // namespace rbtest
