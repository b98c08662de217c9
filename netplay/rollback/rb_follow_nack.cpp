// A peer's refusal of this side's begin (the follow NACK) when no joint
// recovery takes it: the peer already stands past our load (it resolved the
// ticks we meant to replay), or it lacks the load and the watermark and the
// hash check step back below it before the match realigns.
#include <algorithm>
#include <cstdio>

#include "mnet_hash_check.h"
#include "mnet_rollback.h"
#include "psx_netplay_rb.h"
#include "psx_snap_ring.h"
#include "rollback/rb_engine_state.h"
#include "rollback/rb_episode_state.h"
#include "rollback/rb_joint_recovery.h"

namespace {

// A light reopen replays at most this many ticks past the peer's frontier.
constexpr uint32_t kLightDepth = 4;
// A demote this far below the live tick keeps the match live instead.
constexpr uint32_t kDeepTicks = 9;
constexpr uint32_t kNackCooldown = 24;

// The newest ring snapshot at or below `t` (0 when none).
uint32_t ring_at_or_below(uint32_t t) {
    MbeSnapRing* ring = g_rbe.snaps;
    if (!ring || !mbe_snap_ring_count(ring)) return 0;
    const uint32_t oldest = mbe_snap_ring_oldest_tick(ring);
    t = std::min(t, mbe_snap_ring_newest_tick(ring));
    for (; t >= oldest && t > 0; --t)
        if (mbe_snap_ring_has(ring, t)) return t;
    return 0;
}

// The other seat of two (the local slot when alone).
int corrected_seat() {
    const int32_t slot = rbe_local_slot();
    if (rbe_seat_count() < 2) return slot;
    return slot == 0 || slot < 0 ? 1 : 0;
}

// The seat a peer-ahead reopen corrects: the refused episode's, when it
// named a peer's seat (the reopen carries that correction on); else the
// other seat of two. With more seats an unnamed one stays unknown: the
// other seat of two would be a guess at one of several.
int reopen_seat(int32_t refused) {
    const int32_t slot = rbe_local_slot(), seats = rbe_seat_count();
    if (refused >= 0 && refused < seats && refused != slot) return refused;
    return seats > 2 ? -1 : corrected_seat();
}

void free_pin_at_or_above(uint32_t load) {
    if (g_rbe.pin_valid && g_rbe.pin_tick >= load) rbe_pin_free();
}

// One remote seat's confirmed inputs over demote+1..live: the end of the
// last run of unconfirmed ticks that a confirmed one follows (0: none).
uint32_t seat_wire_hole(MNetSession* s, int seat, uint32_t demote, uint32_t live, uint32_t* begin) {
    uint32_t hole_lo = 0, hole_hi = 0, run_lo = 0;
    bool in_hole = false;
    for (uint32_t t = demote + 1; t <= live; ++t) {
        uint8_t pad[32];
        uint32_t len = sizeof pad;
        const bool known = rbe_sess_peek_record(s, seat, false, np_sched_wire_for_sim(t), pad, &len) != 0;
        if (!known) {
            if (!in_hole) run_lo = t;
            in_hole = true;
        } else if (in_hole) {
            in_hole = false;
            hole_lo = run_lo;
            hole_hi = t - 1;
        }
    }
    if (hole_hi) *begin = hole_lo;
    return hole_hi;
}

// The latest such hole of any remote seat: a realign before its end would
// stall on that seat's missing inputs. With two seats the remote seat is the
// other one; with more, every seat but this side's.
uint32_t last_wire_hole(uint32_t demote, uint32_t live, uint32_t* begin) {
    MNetSession* s = rbe_session();
    const int32_t seats = rbe_seat_count(), slot = rbe_local_slot();
    if (!s || demote >= live || seats < 2) return 0;
    uint32_t end = 0;
    for (int seat = 0; seat < seats; ++seat) {
        if (seats > 2 ? seat == slot : seat != corrected_seat()) continue;
        uint32_t lo = 0;
        const uint32_t hi = seat_wire_hole(s, seat, demote, live, &lo);
        if (hi > end) {
            end = hi;
            *begin = lo;
        }
    }
    return end;
}

void peer_ahead(int sender, int seat, uint32_t load, uint32_t frontier, uint32_t live, bool applied) {
    NetplayRbEngine& e = g_rbe;
    e.peer_nack_floor = std::max(e.peer_nack_floor, load);
    rbe_say("psxmorvek: rb peer NACK floor=%u (peer frontier=%u ahead — zombie/evicted)\n", e.peer_nack_floor,
            frontier);
    psx_netplay_rb_apply_peer_resolved(sender, frontier);
    // The agreement is what every peer has said: with more than two seats
    // one peer's frontier raises it only as far as the others stand too.
    const uint32_t agreed = rbe_peers_frontier_at_most(frontier);
    if (agreed && (!e.agreed_valid || e.agreed_through < agreed)) {
        e.agreed_valid = 1;
        e.agreed_through = e.agreed_span_lo = agreed;
    }
    psx_netplay_rb_advertise_agreed_resolved(agreed);
    char why[80];
    std::snprintf(why, sizeof why, "peer follow NACK load=%u (peer tip=%u ahead)", load, frontier);
    rb_abort_as_class(1, 0, why);
    if (applied) {
        const uint32_t to = ring_at_or_below(frontier);
        if (to) {
            rbe_say("psxmorvek: rb NACK peer-ahead realign load=%u → %u (frontier=%u)\n", load, to, frontier);
            if (!e.joint_recovery) psx_netplay_rb_schedule_live_realign(to, why);
        }
    } else {
        rbe_say("psxmorvek: rb NACK keep-live peer-ahead load=%u frontier=%u live=%u (no rewind)\n", load, frontier,
                live);
    }
    rb_cooldown_clear(why);
    e.peer_ahead_force_load = frontier;
    const uint32_t mismatch = std::max(live, frontier + 1);
    rbe_say("psxmorvek: rb peer-ahead light reopen mismatch=%u load=%u depth≤%u\n", mismatch, frontier, kLightDepth);
    if (!psx_netplay_rb_begin_rewind(mismatch, seat)) {
        e.peer_ahead_force_load = 0;
        e.peer_ahead_light_episode = 0;
        rbe_say("psxmorvek: rb peer-ahead light reopen deferred (begin refused)\n");
    }
}

void deep(uint32_t load, uint32_t frontier, uint32_t live, const char* why) {
    NetplayRbEngine& e = g_rbe;
    const uint32_t below = load ? load - 1 : 0;
    const uint32_t ring = ring_at_or_below(below);
    const uint32_t soft = ring ? ring : below;
    if (e.agreed_valid && e.agreed_through >= load) e.agreed_through = e.agreed_span_lo = soft;
    if (frontier) {
        if (!e.peer_resolved_through || e.peer_resolved_through > frontier) e.peer_resolved_through = frontier;
        for (uint32_t& f : e.peer_frontier) f = std::min(f, frontier);
        e.peer_resolved_gate_expired = 0;
        e.peer_resolved_wait_t0_ms = 0;
        e.past_frontier_sticky = 1;
        mnet_rb_demote_resolved_through(e.rb, frontier);
    }
    free_pin_at_or_above(load);
    e.episode_baseline_matched = 0;
    rb_abort_as_class(1, 0, why);
    rbe_say(
        "psxmorvek: rb NACK keep-live deep frontier=%u soft_agreed=%u live=%u load=%u (no demote Live; sticky peer "
        "gate)\n",
        frontier, soft, live, load);
    rb_cooldown_clear(why);
}

}  // namespace

void rb_follow_nack_plain(int sender, uint32_t load, uint32_t frontier) {
    NetplayRbEngine& e = g_rbe;
    const uint32_t live = rbe_live_tick();
    const bool applied = e.episode_snap_applied != 0;
    if (load && frontier >= load) {
        peer_ahead(sender, reopen_seat(mnet_rb_get_corrected_slot(e.rb)), load, frontier, live, applied);
        return;
    }
    char why[64];
    std::snprintf(why, sizeof why, "peer follow NACK load=%u", load);
    uint32_t demote = load ? load - 1 : 0;
    if (frontier && frontier <= demote) demote = frontier;
    if (const uint32_t r = ring_at_or_below(demote)) demote = r;
    if (!applied && load < live && demote && demote < live && live - demote >= kDeepTicks) {
        deep(load, frontier, live, why);
        return;
    }
    if (e.agreed_valid && e.agreed_through >= load) {
        e.agreed_through = demote;
        e.agreed_span_lo = std::min(e.agreed_span_lo, demote);
    }
    mnet_rb_demote_resolved_through(e.rb, demote);
    if (MNetHashCheck* h = e.bound ? e.b.hash_check : nullptr) mnet_hc_prime_after(h, demote);
    free_pin_at_or_above(load);
    e.episode_baseline_matched = 0;
    const bool have = demote && mbe_snap_ring_has(e.snaps, demote);
    uint32_t cls = 1, realign = 0, cooldown = 0;
    bool local_rewind = false;
    if (!have) {
        cooldown = kNackCooldown;
        rb_abort_as_class(1, 0, why);
    } else if (!applied && load >= live) {
        realign = demote;
        rb_abort_as_class(0, realign, why);
    } else {
        realign = demote;
        cls = 0;
        uint32_t hole_lo = 0;
        const uint32_t hole_end = last_wire_hole(demote, live, &hole_lo);
        if (hole_end) {
            rbe_say("psxmorvek: rb wire hole %u..%u after demote=%u — realign there would stall\n", hole_lo, hole_end,
                    demote);
            const uint32_t newest = mbe_snap_ring_newest_tick(e.snaps);
            if (newest < hole_end) {
                realign = newest;
                if (!newest) {
                    cls = 1;
                    cooldown = kNackCooldown;
                }
            } else {
                realign = newest;
                for (uint32_t t = hole_end; t <= newest; ++t)
                    if (mbe_snap_ring_has(e.snaps, t)) {
                        realign = t;
                        break;
                    }
            }
            rbe_say("psxmorvek: rb NACK hole-guard realign_to=%u (demote=%u hole_end=%u)\n", realign, demote, hole_end);
        }
        rb_abort_as_class(cls, realign, why);
        rbe_say("psxmorvek: rb NACK realign (%s) demote=%u realign=%u live_was=%u load=%u\n",
                applied ? "snap was applied" : "live past refused load", demote, realign, live, load);
        local_rewind = realign != 0;
        if (local_rewind && !e.joint_recovery) psx_netplay_rb_schedule_live_realign(realign, why);
    }
    if (!local_rewind)
        rbe_say(
            "psxmorvek: rb NACK keep-live demote=%u realign_wire=%u live=%u (snap never applied — no local rewind)\n",
            demote, realign, live);
    if (cooldown) rb_cooldown_extend(cooldown, why, cls);
    else rb_cooldown_clear(why);
}
