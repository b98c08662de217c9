// The agreement watermark: the newest snapshot tick both machines are known
// to share (their digests matched through it), raised from the hash check,
// advertised to the peer with the resolved message, and clamped with every
// piece of evidence above a tick when that evidence proves wrong, which
// queues a live realign (a load of a good tick outside any episode).
#include <cstdio>
#include <cstring>

#include "mnet_hash_check.h"
#include "mnet_rollback.h"
#include "mnet_sched.h"
#include "psx_snap_ring.h"
#include "rollback/rb_engine_state.h"

namespace {

// Bit i stands for seat i; 0 before the engine is bound. A mask from the binding wins; otherwise
// three seats with ours at 1 give 0b101.
uint32_t peer_seats() {
    if (!g_rbe.bound) return 0;
    if (g_rbe.b.peer_seats) return *g_rbe.b.peer_seats;
    // Every seat but ours is a peer of this match.
    const int32_t n = rbe_seat_count();
    const int32_t me = rbe_local_slot();
    uint32_t mask = 0;
    for (int32_t i = 0; i < n && i < 16; ++i)
        if (i != me) mask |= 1u << i;
    return mask;
}

}  // namespace

// Lowers tick to the slowest peer's frontier when there are several peers. A frontier of 0 pulls
// the result to 0.
uint32_t rbe_peers_frontier_at_most(uint32_t tick) {
    const uint32_t S = peer_seats();
    // Zero here means no peer or just one, and the tick comes back unchanged. With two peers at 90
    // and 95, a tick of 100 becomes 90.
    if (!(S & (S - 1))) return tick;
    for (int i = 0; i < 16; ++i)
        if ((S >> i & 1u) && g_rbe.peer_frontier[i] < tick) tick = g_rbe.peer_frontier[i];
    return tick;
}

// The tick is written even while the watermark is invalid, so it means something only when the
// return value is nonzero.
int psx_netplay_rb_agreed(uint32_t* through) {
    if (through) *through = g_rbe.agreed_through;
    return g_rbe.agreed_valid;
}

uint32_t psx_netplay_rb_peer_resolved_through() { return g_rbe.peer_resolved_through; }

void psx_netplay_rb_advertise_agreed_resolved(uint32_t tick) {
    NetplayRbEngine& e = g_rbe;
    if (!tick || !e.rb) return;
    mnet_rb_set_peer_convergence(e.rb, tick);
    MNetSession* s = rbe_session();
    if (!s) return;
    // Three copies of one tick: psx_netplay_rb_apply_peer_resolved only raises its frontiers, so a
    // duplicate moves none.
    for (int i = 0; i < 3; ++i) rbe_sess_send_resolved(s, tick);
    const uint32_t before = e.local_advertised_through;
    e.local_advertised_through = tick;
    e.peer_resolved_hb_last_ms = rbe_stamp();
    // A tick above both the last one advertised and the peer's resolved tick rearms the gate, so
    // the next stall waits its full time again.
    if (tick > before && tick > e.peer_resolved_through) {
        e.peer_resolved_gate_expired = 0;
        e.peer_resolved_wait_t0_ms = 0;
    }
}

// Returns 1 while a begin at want should wait for the peer's resolved tick. While that tick is 0
// the gate stays open.
int psx_netplay_rb_peer_resolved_gate_blocks(uint32_t want) {
    NetplayRbEngine& e = g_rbe;
    if (!e.peer_resolved_through) return 0;
    if (e.peer_resolved_through >= want) {
        e.past_frontier_sticky = 0;
        return 0;
    }
    // The sticky flag blocks with no timeout; it is cleared once the peer reaches want or its
    // resolved tick rises.
    if (e.past_frontier_sticky) return 1;
    if (e.peer_resolved_gate_expired) return 0;
    const uint64_t now = psx_netplay_rb_now_ms();
    if (!e.peer_resolved_wait_t0_ms) {
        e.peer_resolved_wait_t0_ms = now ? now : 1;
        return 1;
    }
    // With the wait begun at 5000 ms, calls up to 5499 block and the one at 5500 opens the gate.
    if (now - e.peer_resolved_wait_t0_ms >= 500) {
        std::printf(
            "psxmorvek: rb peer RESOLVED stall force — waited %u ms want=%u peer=%u (open begin; NACK recoverable)\n",
            500u, want, e.peer_resolved_through);
        std::fflush(stdout);
        e.peer_resolved_gate_expired = 1;
        e.peer_resolved_wait_t0_ms = 0;
        return 0;
    }
    return 1;
}

void psx_netplay_rb_apply_peer_resolved(int seat, uint32_t tick) {
    NetplayRbEngine& e = g_rbe;
    if (!e.rb || !tick) return;
    const uint32_t S = peer_seats();
    uint32_t p = 0;
    if (!S) {
        p = tick;
    } else {
        const bool in = seat >= 0 && seat <= 15 && (S >> seat & 1u);
        if (!in) {
            if (S & (S - 1)) return;  // more than one peer: whose tick is it?
            // With a single peer an unusable seat number can only mean that one, and the lowest
            // set bit is its seat.
            seat = __builtin_ctz(S);
        }
        if (tick > e.peer_frontier[seat]) e.peer_frontier[seat] = tick;
        // The slowest peer decides: frontiers of 120 and 110 give 110. A frontier of 0 makes p 0
        // and ends the call below.
        p = 0xFFFFFFFFu;
        for (int i = 0; i < 16; ++i)
            if ((S >> i & 1u) && e.peer_frontier[i] < p) p = e.peer_frontier[i];
        if (p == 0xFFFFFFFFu) p = 0;
    }
    if (!p) return;
    // Progress clears the gate's whole state, so a later stall starts a fresh wait.
    if (p > e.peer_resolved_through) {
        e.peer_resolved_through = p;
        e.peer_resolved_gate_expired = 0;
        e.peer_resolved_wait_t0_ms = 0;
        e.past_frontier_sticky = 0;
    }
    mnet_rb_set_peer_convergence(e.rb, p);
    // The peer's resolved tick can stand in for its post message: once ours is sent and p covers
    // its target, the episode moves to the tip hold.
    if (!e.joint_recovery && mnet_rb_is_active(e.rb) && mnet_rb_get_phase(e.rb) == MNET_RB_VERIFY &&
        e.local_post_sent && e.post_target && e.post_target <= p) {
        std::printf("psxmorvek: rb verify accept peer RESOLVED tip=%u (local_post=%u — POST may have been lost)\n", p,
                    e.post_target);
        std::fflush(stdout);
        psx_netplay_rb_enter_tip_hold(e.post_target);
    }
}

// Moves only an already valid watermark; the heal function below can set a first one. An episode,
// a hold, a queued load or the holdoff puts the advance off to a later call.
void psx_netplay_rb_advance_agreed_watermark_from_hc() {
    NetplayRbEngine& e = g_rbe;
    MNetHashCheck* hc = e.b.hash_check;
    if (!e.agreed_valid || !e.snaps || !hc || !e.rb) return;
    if (mnet_rb_is_active(e.rb) || mnet_rb_is_tip_holding(e.rb)) return;
    if (psx_netplay_rb_load_pending()) return;
    if (e.post_tip_hold_holdoff_t0_ms && psx_netplay_rb_now_ms() - e.post_tip_hold_holdoff_t0_ms < 300) return;
    if (!mbe_snap_ring_count(e.snaps)) return;
    const uint32_t R = mnet_hc_resolved_through(hc);
    if (R <= e.agreed_through || !mnet_hc_confirm_through(hc, R)) return;
    const uint32_t iv = psx_netplay_rb_snap_interval();
    const uint32_t oldest = mbe_snap_ring_oldest_tick(e.snaps);
    const uint32_t newest = mbe_snap_ring_newest_tick(e.snaps);
    // Walks downward, so the first hit is the highest. With agreed 112, R 130 and newest 128 it
    // tries 128 down to 113, or to the oldest snapshot if that comes first.
    for (uint32_t n = R < newest ? R : newest; n > e.agreed_through && n >= oldest; --n) {
        if (!mbe_snap_ring_has(e.snaps, n) || !rbe_interval_tick(n, iv) || !mnet_hc_confirm_through(hc, n)) continue;
        const uint32_t old = e.agreed_through;
        e.agreed_through = e.agreed_span_lo = n;
        std::printf("psxmorvek: rb agreed ADVANCE %u→%u (hc=%u live confirm)\n", old, n, R);
        if (e.bl_fork_cap && e.bl_fork_cap <= n) {
            std::printf("psxmorvek: rb fork cap %u retired (agreed %u live confirm)\n", e.bl_fork_cap, n);
            e.bl_fork_cap = 0;
        }
        std::fflush(stdout);
        psx_netplay_rb_advertise_agreed_resolved(n);
        return;
    }
}

// Takes the newest interval snapshot at or below the start tick without asking the hash check, and
// does not advertise it. A valid watermark is not lowered; label and hc serve the log only.
void psx_netplay_rb_raise_agreed_to_newest_interval_snap(uint32_t oldest, uint32_t from, uint32_t iv, const char* label,
                                                         uint32_t hc) {
    NetplayRbEngine& e = g_rbe;
    if (!e.snaps) return;
    for (uint32_t t = from;; --t) {
        if (mbe_snap_ring_has(e.snaps, t) && rbe_interval_tick(t, iv)) {
            if (e.agreed_valid && e.agreed_through >= t) return;
            const uint32_t old = e.agreed_valid ? e.agreed_through : 0;
            e.agreed_through = e.agreed_span_lo = t;
            e.agreed_valid = 1;
            std::printf("psxmorvek: rb agreed %s %u→%u (hc=%u oldest=%u)\n", label, old, t, hc, oldest);
            std::fflush(stdout);
            return;
        }
        if (t <= oldest || t == 0) return;
    }
}

// Starts a missing watermark or moves one whose snapshots have left the ring. A tick confirmed by
// digests is preferred and advertised; the fallback is unconfirmed and not advertised.
void psx_netplay_rb_heal_agreed_watermark_if_aged_out() {
    NetplayRbEngine& e = g_rbe;
    MNetHashCheck* hc = e.b.hash_check;
    if (!e.snaps || !hc || !mbe_snap_ring_count(e.snaps)) return;
    const uint32_t O = mbe_snap_ring_oldest_tick(e.snaps), N = mbe_snap_ring_newest_tick(e.snaps);
    mnet_hc_heal_stale_gap(hc);
    const uint32_t R = mnet_hc_resolved_through(hc);
    const uint32_t iv = psx_netplay_rb_snap_interval();
    if (!e.agreed_valid) {
        // The peer's digests may come before this side's first look: with the
        // ring's ticks already confirmed the watermark starts at the newest
        // confirmed interval snapshot (the advance needs a valid one to move).
        if (mnet_hc_confirm_through(hc, R) && R >= O) {
            for (uint32_t n = R < N ? R : N;; --n) {
                if (mbe_snap_ring_has(e.snaps, n) && rbe_interval_tick(n, iv) && mnet_hc_confirm_through(hc, n)) {
                    e.agreed_valid = 1;
                    e.agreed_through = e.agreed_span_lo = n;
                    std::printf("psxmorvek: rb agreed BOOTSTRAP 0→%u (hc=%u oldest=%u; confirmed)\n", n, R, O);
                    std::fflush(stdout);
                    psx_netplay_rb_advertise_agreed_resolved(n);
                    return;
                }
                if (n <= O) return;
            }
        }
        psx_netplay_rb_raise_agreed_to_newest_interval_snap(O, N, iv, "BOOTSTRAP", R);
        return;
    }
    // The ring can have gaps, so each tick is looked up; one snapshot at or below the watermark
    // means nothing needs healing.
    const uint32_t top = e.agreed_through < N ? e.agreed_through : N;
    for (uint32_t t = O; t <= top; ++t)
        if (mbe_snap_ring_has(e.snaps, t)) return;
    if (mnet_hc_confirm_through(hc, R) && R > e.agreed_through) {
        for (uint32_t n = R < N ? R : N;; --n) {
            if (mbe_snap_ring_has(e.snaps, n) && (iv <= 1 || n % iv == 0) && mnet_hc_confirm_through(hc, n)) {
                const uint32_t old = e.agreed_through;
                e.agreed_span_lo = e.agreed_through = n;
                std::printf("psxmorvek: rb agreed HEAL %u→%u (aged out of ring; hc=%u oldest=%u)\n", old, n, R, O);
                std::fflush(stdout);
                psx_netplay_rb_advertise_agreed_resolved(n);
                return;
            }
            if (n == 0) break;
        }
    }
    if (e.agreed_through < O) psx_netplay_rb_raise_agreed_to_newest_interval_snap(O, N, iv, "HEAL-FORCE", R);
}

// Evidence at tick itself stays, anything above goes: at tick 100 a watermark of 112 drops to 100
// while a peer frontier of 96 is kept.
void psx_netplay_rb_realign_invalidate_evidence(uint32_t tick) {
    NetplayRbEngine& e = g_rbe;
    if (e.b.hash_check) mnet_hc_prime_after(e.b.hash_check, tick);
    if (e.agreed_valid && e.agreed_through > tick) {
        e.agreed_through = tick;
        if (e.agreed_span_lo > tick) e.agreed_span_lo = tick;
    }
    if (e.peer_resolved_through > tick) e.peer_resolved_through = tick;
    for (uint32_t& f : e.peer_frontier)
        if (f > tick) f = tick;
    // Lowered too, so advertising a tick above it later counts as new and can rearm the gate.
    if (e.local_advertised_through > tick) e.local_advertised_through = tick;
    const uint32_t dropped = mbe_snap_ring_drop_after(e.snaps, tick);
    if (e.auth_snap_through > tick) e.auth_snap_through = tick;
    std::printf("psxmorvek: rb realign evidence clamp tick=%u (snaps_dropped=%u)\n", tick, dropped);
    std::fflush(stdout);
}

void psx_netplay_rb_schedule_live_realign(uint32_t tick, const char* why) {
    NetplayRbEngine& e = g_rbe;
    const bool pin = e.pin_valid && e.pin_tick == tick && e.pin_data;
    // The check comes before any change, so a missing image leaves the evidence and pending state
    // untouched.
    if (!pin && !mbe_snap_ring_has(e.snaps, tick)) {
        std::printf("psxmorvek: rb realign SKIPPED tick=%u — snap missing (%s)\n", tick, why ? why : "");
        std::fflush(stdout);
        return;
    }
    e.pending_load_tick = tick;
    e.live_realign_pending = 1;
    e.pending_load_valid = 1;
    e.pending_resume_valid = 0;
    psx_netplay_rb_realign_invalidate_evidence(tick);
    // A pin above the tick is an image of the run the realign replaces: kept,
    // it would stop its tick's snapshot from being taken again.
    if (e.pin_valid && e.pin_tick > tick) rbe_pin_free();
    // The image is of tick, so the next tick to simulate is one later.
    if (MNetSession* s = rbe_session()) rbe_sess_set_sim_tick(s, tick + 1);
    std::printf("psxmorvek: rb realign queued tick=%u → sim=%u pin=%d (%s)\n", tick, tick + 1, pin ? 1 : 0,
                why ? why : "");
    std::fflush(stdout);
}

// Looks without taking. tick is written only on success, and an active episode hides the realign
// until it is over.
int psx_netplay_rb_live_realign_queued(uint32_t* tick) {
    NetplayRbEngine& e = g_rbe;
    if (!e.live_realign_pending || !e.pending_load_valid || (e.rb && mnet_rb_is_active(e.rb))) return 0;
    *tick = e.pending_load_tick;
    return 1;
}

// Clearing both flags hands a realign out once; when the query refuses, it stays queued.
int psx_netplay_rb_take_live_realign(uint32_t* tick) {
    NetplayRbEngine& e = g_rbe;
    if (!psx_netplay_rb_live_realign_queued(tick)) return 0;
    e.live_realign_pending = e.pending_load_valid = 0;
    return 1;
}

// A return of 1 does not prove that a load was queued, since the schedule call may skip. why is
// more than log text: the word baseline in it arms the catch-up.
int psx_netplay_rb_honor_peer_abort_realign(uint32_t tick, int follow, const char* why) {
    NetplayRbEngine& e = g_rbe;
    if (!e.rb || !e.snaps || !tick) return 0;
    uint32_t s = tick;
    const uint32_t F = e.bl_fork_cap;
    // The load has to lie below the fork cap: tick 120 with cap 110 starts at 109 and walks down
    // to a held snapshot. A cap of 1 is refused.
    if (F && F - 1 < tick) {
        if (F == 1) return 0;
        s = F - 1;
    }
    while (s && !mbe_snap_ring_has(e.snaps, s)) --s;
    const bool baseline = why && std::strstr(why, "baseline");
    if (e.agreed_valid && tick < e.agreed_through) {
        std::printf("psxmorvek: rb peer abort realign honor %u (snap=%u, agreed was %u — unilateral tip rolled back)\n",
                    tick, s, e.agreed_through);
        // The watermark goes to the peer's tick first, and the schedule call lowers it further to
        // the snapshot it loads. If that call skips, this demotion stands.
        e.agreed_through = tick;
        e.agreed_span_lo = s < tick ? s : tick;
        mnet_rb_demote_resolved_through(e.rb, tick);
        if (e.b.hash_check) mnet_hc_prime_after(e.b.hash_check, tick);
        if (e.pin_valid && e.pin_tick > tick) rbe_pin_free();
        // Keeps psx_netplay_rb_pick_realign_tip from preferring this episode's pin or load tick.
        e.episode_baseline_matched = 0;
        psx_netplay_rb_schedule_live_realign(s, why);
    } else if (follow) {
        std::printf("psxmorvek: rb peer abort realign follow %u (snap=%u)\n", tick, s);
        psx_netplay_rb_schedule_live_realign(s, why);
    } else {
        const uint32_t live = rbe_live_tick();
        // A realign resumes at s + 1, so it needs live beyond that: with s=100, live 101 is
        // refused and 102 accepted.
        if (!rbe_session() || s + 1 >= live) return 0;
        std::printf("psxmorvek: rb peer abort realign live-ahead %u (snap=%u live=%u)\n", tick, s, live);
        psx_netplay_rb_schedule_live_realign(s, why);
        if (s + 8 < live) {
            np_sched_arm_absurd_invent_catchup();
            return 1;
        }
    }
    if (baseline) np_sched_arm_absurd_invent_catchup();
    return 1;
}

// Candidates in order: the matched episode's pin, its load tick, the agreed watermark, then the
// newest snapshot under the fork cap. Failure returns 0 and sets out to 0.
int psx_netplay_rb_pick_realign_tip(uint32_t* out) {
    NetplayRbEngine& e = g_rbe;
    const uint32_t F = e.bl_fork_cap;
    auto below = [F](uint32_t t) { return !F || t < F; };
    bool to_walk = false;
    if (e.episode_baseline_matched) {
        if (e.pin_valid && below(e.pin_tick)) {
            *out = e.pin_tick;
            return 1;
        }
        if (below(e.episode_load_tick) && mbe_snap_ring_has(e.snaps, e.episode_load_tick)) {
            *out = e.episode_load_tick;
            return 1;
        }
        to_walk = !e.agreed_valid;
    }
    if (!to_walk && e.agreed_valid && e.snaps) {
        if (below(e.agreed_through) && mbe_snap_ring_has(e.snaps, e.agreed_through)) {
            *out = e.agreed_through;
            return 1;
        }
    }
    // This walk needs a cap and asks for no digest confirmation. F is nonzero here, so F - 1
    // cannot wrap.
    if (F && e.snaps) {
        const uint32_t oldest = mbe_snap_ring_oldest_tick(e.snaps);
        for (uint32_t t = F - 1;; --t) {
            if (mbe_snap_ring_has(e.snaps, t)) {
                std::printf("psxmorvek: rb realign tip below fork cap %u → %u\n", F, t);
                std::fflush(stdout);
                *out = t;
                return 1;
            }
            if (t <= oldest || t == 0) break;
        }
    }
    *out = 0;
    return 0;
}
