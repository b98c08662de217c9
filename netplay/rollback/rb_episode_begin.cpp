// Opening an episode: the load tick a mismatch goes back to (the newest
// snapshot both machines are known to share below it), the target, the
// epoch id, the begin message to the peers and the seal of this side's
// inputs; and joining a peer's begin as its follower.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mnet_hash_check.h"
#include "mnet_rollback.h"
#include "psx_host_options.h"
#include "psx_snap_ring.h"
#include "rollback/rb_engine_state.h"
#include "rollback/rb_episode_state.h"
#include "rollback/rb_joint_recovery.h"

namespace {

constexpr uint32_t kMaxSpan = 24;
constexpr uint32_t kPeerAheadLightDepth = 4;
constexpr uint32_t kWalkTicks = 256;
constexpr uint64_t kHoldoffMs = 300;
constexpr uint32_t kHealStormCooldown = 600;
constexpr uint8_t kEpisodeSyncBegin = 1;

MNetHashCheck* hc() { return g_rbe.bound ? g_rbe.b.hash_check : nullptr; }

// PSX_NET_RB_BEGIN_ECHO=1 (testing): the begin of the first episode this
// side began and committed goes out once more right after its next begin,
// as a copy the network held back would.
struct BeginEcho {
    uint32_t epoch, mismatch, load, target;
    int32_t seat, done;
} s_echo;

void echo_committed_begin(const MNetRollbackEpisode& ep) {
    const char* v = psx_host_option("PSX_NET_RB_BEGIN_ECHO");
    if (!v || v[0] != '1' || s_echo.done) return;
    if (s_echo.epoch && int64_t(s_echo.epoch) == g_rbe.last_commit_epoch) {
        s_echo.done = 1;
        if (MNetSession* s = rbe_session())
            rbe_sess_send_sync(s, s_echo.epoch, s_echo.mismatch, s_echo.load, s_echo.target,
                               uint8_t(s_echo.seat < 0 ? 0 : s_echo.seat), kEpisodeSyncBegin, 0);
        rbe_say("psxmorvek: rb begin echo epoch=%u load=%u target=%u after epoch=%u (PSX_NET_RB_BEGIN_ECHO)\n",
                s_echo.epoch, s_echo.load, s_echo.target, ep.epoch_id);
        return;
    }
    s_echo = {ep.epoch_id, ep.mismatch_tick, ep.load_tick, ep.target_tick, ep.corrected_slot, 0};
}

bool confirmed(uint32_t t) {
    MNetHashCheck* h = hc();
    return h && mnet_hc_confirm_through(h, t);
}

bool in_agreed_span(uint32_t t) {
    const NetplayRbEngine& e = g_rbe;
    return e.agreed_valid && t >= e.agreed_span_lo && t <= e.agreed_through;
}

// A walked tick both machines can be trusted to hold alike.
bool passes(uint32_t t, uint32_t iv, uint32_t R, uint32_t P) {
    const bool interval = rbe_interval_tick(t, iv);
    if (!g_rbe.agreed_valid) return iv < 2 || confirmed(t) || interval;
    if (in_agreed_span(t)) return true;
    if (interval && (confirmed(t) || t <= P)) return true;
    return R && R >= t && confirmed(t);
}

// A walked tick that may be loaded when media is involved: besides the
// plain tests, ticks saved at the media cadence or inside the dense run
// after a movie.
bool passes_media(uint32_t t, uint32_t iv, uint32_t R, uint32_t P) {
    const NetplayRbEngine& e = g_rbe;
    const bool interval = rbe_interval_tick(t, iv);
    if (!e.agreed_valid) {
        if (iv < 2 || confirmed(t) || interval) return true;
        if (e.fmv_media_end_valid && e.fmv_dense_through && t >= e.fmv_media_end && t <= e.fmv_dense_through)
            return true;
    } else if (in_agreed_span(t) || ((interval || iv < 2) && (confirmed(t) || t <= P))) {
        return true;
    }
    const uint32_t mi = psx_netplay_rb_fmv_snap_interval();
    if (R && R >= t && confirmed(t)) return true;
    if (mi < 2 || t % mi == 0) return true;
    return e.fmv_dense_through && t >= g_rbfmv.media_lo && t <= e.fmv_dense_through;
}

bool media_involved(uint32_t M) {
    const NetplayRbFmv& f = g_rbfmv;
    if (!psx_netplay_rb_fmv_media_kf()) return false;
    return rb_fmv_tick_unsafe_for_episode(M - 1) || rb_fmv_tick_unsafe_for_episode(M) || f.request_heal || f.heal_kf;
}

// The media fallback: ticks at the media cadence below the mismatch, those
// whose key frame the peers are known to hold first.
bool media_walk(uint32_t M, uint32_t* out) {
    MbeSnapRing* ring = g_rbe.snaps;
    const uint32_t m = std::max<uint32_t>(psx_netplay_rb_fmv_snap_interval(), 1);
    const uint32_t peers = g_rbfmv.crc_peer_match_through;
    bool first = false;
    uint32_t newest = 0;
    for (uint32_t t = (M - 1) - (M - 1) % m;; t -= m) {
        if (mbe_snap_ring_has(ring, t)) {
            if (psx_netplay_rb_media_crc_find(t, nullptr, nullptr) || (peers && peers >= t)) {
                *out = t;
                return true;
            }
            if (!first) {
                first = true;
                newest = t;
            }
        }
        if (t < m) break;
    }
    if (first) *out = newest;
    return first;
}

bool plain_walk(uint32_t M, uint32_t iv, uint32_t* out) {
    MbeSnapRing* ring = g_rbe.snaps;
    const uint32_t N = mbe_snap_ring_newest_tick(ring);
    uint32_t t = N >= iv ? std::min(N - iv, M - 1) : M - 1;
    const uint32_t step = iv < 2 ? 1 : iv;
    if (step > 1) t -= t % step;
    for (;; t -= step) {
        if (mbe_snap_ring_has(ring, t)) {
            *out = t;
            return true;
        }
        if (t < step) break;
    }
    if (mbe_snap_ring_has(ring, 0)) {
        *out = 0;
        return true;
    }
    for (uint32_t u = M; u-- > 0;)
        if (mbe_snap_ring_has(ring, u)) {
            *out = u;
            return true;
        }
    return false;
}

bool holdoff_active() {
    const uint64_t t0 = g_rbe.post_tip_hold_holdoff_t0_ms;
    if (!t0) return false;
    const uint64_t now = psx_netplay_rb_now_ms();
    return now < t0 || now - t0 < kHoldoffMs;
}

// The begin's refusals for want of a load, summed while the mismatch stays.
int64_t s_refuse_last_mismatch = -1;
uint32_t s_refuse_suppressed = 0;

void report_refusals() {
    if (!s_refuse_suppressed) return;
    rbe_say("psxmorvek: rb begin REFUSED (+%u similar for mismatch=%lld)\n", s_refuse_suppressed,
            static_cast<long long>(s_refuse_last_mismatch));
    s_refuse_suppressed = 0;
}

// A load at or above the fork cap would load the state whose baseline
// differed from the peer's (or one grown from it): refused, said once a cap.
bool fork_cap_refuses(uint32_t load) {
    NetplayRbEngine& e = g_rbe;
    const uint32_t cap = e.bl_fork_cap;
    if (!cap || load < cap) return false;
    if (e.fork_cap_refuse_said != cap + 1) {
        e.fork_cap_refuse_said = cap + 1;
        rbe_say(
            "psxmorvek: rb choose_load refuse load=%u ≥ fork cap %u (no provably-safe snap below the mismatched "
            "baseline)\n",
            load, cap);
    }
    return true;
}

}  // namespace

NetplayRbEpisode g_rbep;

int rb_choose_load_tick(uint32_t M, uint32_t* out) {
    NetplayRbEngine& e = g_rbe;
    MbeSnapRing* ring = e.snaps;
    if (!M || !ring || !mbe_snap_ring_count(ring) || !out) return 0;
    MNetHashCheck* h = hc();
    if (h) {
        mnet_hc_heal_stale_gap(h);
        psx_netplay_rb_heal_agreed_watermark_if_aged_out();
    }
    psx_netplay_rb_advance_agreed_watermark_from_hc();
    const uint32_t iv = psx_netplay_rb_snap_interval();
    const uint32_t O = mbe_snap_ring_oldest_tick(ring), N = mbe_snap_ring_newest_tick(ring);
    const uint32_t R = h ? mnet_hc_resolved_through(h) : 0;
    const bool r_ok = R && confirmed(R);
    const uint32_t P = e.peer_resolved_through;
    // The newest hash-confirmed interval tick the ring holds.
    bool has_h = false;
    uint32_t H = 0;
    if (r_ok)
        for (uint32_t t = std::min(R, N) + 1; t-- > O;)
            if (rbe_interval_tick(t, iv) && mbe_snap_ring_has(ring, t) && confirmed(t)) {
                H = t;
                has_h = true;
                break;
            }
    uint32_t C = 0;
    const bool media = media_involved(M);
    const bool holdoff = holdoff_active();
    if (holdoff) {
        C = e.agreed_valid ? e.agreed_through : has_h ? H : r_ok ? R : 0;
    } else {
        uint32_t base = 0;
        if (e.agreed_valid) base = e.agreed_through;
        if (has_h) base = std::max(base, H);
        if (!e.agreed_valid && !has_h) base = r_ok ? R : 0;
        C = std::max(base, P);
        const uint32_t F0 = e.agreed_valid ? e.agreed_through : has_h ? H : r_ok ? R : 0;
        static uint32_t s_raise_logged = ~0u;
        if (C > F0 && C != s_raise_logged) {
            s_raise_logged = C;
            rbe_say("psxmorvek: rb choose_load raise %u→%u (agreed=%u hc_iv=%u hc_dense=%u peer_resolved=%u)\n", F0, C,
                    e.agreed_valid ? e.agreed_through : 0, has_h ? H : 0, 0u, P);
        }
    }
    if (C) {
        if (holdoff && e.rb) {
            const uint32_t F = mnet_rb_resolved_through(e.rb);
            static uint32_t s_clamp_logged = ~0u;
            if (F && F < C) {
                if (F != s_clamp_logged) {
                    s_clamp_logged = F;
                    rbe_say("psxmorvek: rb choose_load clamp %u→%u (commit frontier; tip-hold agreed holdoff)\n", C, F);
                }
                C = F;
            }
        }
        if (psx_netplay_rb_peer_resolved_gate_blocks(C)) {
            const uint32_t m = std::max(has_h ? H : 0u, P);
            static uint32_t s_gate_logged = ~0u;
            if (m < C) {
                if (m != s_gate_logged) {
                    s_gate_logged = m;
                    rbe_say("psxmorvek: rb choose_load clamp %u→%u (peer RESOLVED; hc_iv=%u)\n", C, m, has_h ? H : 0);
                }
                C = m;
            }
        }
        const uint32_t S = std::min(C, M - 1);
        if (media) {
            uint32_t from = S;
            if (M != 1 && C < M - 1) {
                static uint32_t s_walk_logged = ~0u;
                if (s_walk_logged != M - 1) {
                    s_walk_logged = M - 1;
                    rbe_say("psxmorvek: rb choose_load MEDIA-KF raise walk %u→%u (mismatch=%u agreed=%u hc_iv=%u)\n", S,
                            M - 1, M, e.agreed_valid ? e.agreed_through : 0, has_h ? H : 0);
                }
                from = M - 1;
            }
            const uint32_t floor = std::max(O, from >= kWalkTicks - 1 ? from - (kWalkTicks - 1) : 0u);
            for (uint32_t t = from + 1; t-- > floor;)
                if (mbe_snap_ring_has(ring, t) && passes_media(t, iv, R, P)) {
                    *out = t;
                    return 1;
                }
        } else if (C >= O) {
            const uint32_t floor = std::max(O, S >= kWalkTicks - 1 ? S - (kWalkTicks - 1) : 0u);
            for (uint32_t t = S + 1; t-- > floor;)
                if (mbe_snap_ring_has(ring, t) && passes(t, iv, R, P)) {
                    *out = t;
                    return 1;
                }
            if (e.agreed_valid) return 0;
        }
    }
    if (media && media_walk(M, out)) return 1;
    return plain_walk(M, iv, out) ? 1 : 0;
}

int psx_netplay_rb_choose_load_tick(uint32_t mismatch, uint32_t* out) { return rb_choose_load_tick(mismatch, out); }

int rb_choose_load_fork_cap_heal_bypass(uint32_t M, uint32_t* out) {
    const NetplayRbFmv& f = g_rbfmv;
    if (!psx_netplay_rb_fmv_media_kf() || !(f.request_heal || f.heal_kf) || !M) return 0;
    if (!g_rbe.snaps || !mbe_snap_ring_count(g_rbe.snaps)) return 0;
    const int found = rb_choose_load_tick(M, out);
    static uint32_t s_logged = ~0u;
    if (found && s_logged != g_rbe.bl_fork_cap) {
        s_logged = g_rbe.bl_fork_cap;
        rbe_say(
            "psxmorvek: rb choose_load fork cap %u bypass load=%u (bisect window empty; MEDIA_KF heal transfers the "
            "pin)\n",
            g_rbe.bl_fork_cap, *out);
    }
    return found;
}

int psx_netplay_rb_begin_rewind(uint32_t mismatch, int seat) {
    NetplayRbEngine& e = g_rbe;
    MNetSession* s = rbe_session();
    if (!e.bound || !s || !e.rb) return 0;
    // A peer that said goodbye runs none of the episode's ticks and proves
    // none: this side takes the mismatch alone.
    if (rbe_sess_peer_said_goodbye(s)) {
        static uint32_t s_logged = ~0u;
        if (s_logged != mismatch) {
            s_logged = mismatch;
            rbe_say("psxmorvek: rb begin REFUSED mismatch=%u — the peer said goodbye (no episode it would prove)\n",
                    mismatch);
        }
        return 0;
    }
    if (e.platform_accepted_fork && mismatch == e.platform_accepted_fork) {
        static uint32_t s_logged = ~0u;
        if (s_logged != mismatch) {
            s_logged = mismatch;
            rbe_say("psxmorvek: rb begin REFUSED mismatch=%u — platform fork already accepted\n", mismatch);
        }
        g_rbfmv.request_heal = 0;  // no heal for a fork taken as the platform's
        return 0;
    }
    // A hold takes the mismatch into its episode; a running replay's rows come
    // from the admitted pads, so it is not extended from here.
    if (mnet_rb_is_tip_holding(e.rb)) {
        if (const int r = psx_netplay_rb_tip_extend(mismatch, seat)) return r;
        // The held seat's (or an unknown seat's) mismatch keeps the hold from
        // ending quietly; another seat's commits it and begins afresh.
        const int32_t corr = mnet_rb_get_corrected_slot(e.rb);
        if (seat < 0 || corr < 0 || seat == corr) {
            e.tip_hold_block_quiet = 1;
            e.tip_hold_quiet_t0_ms = 0;
            return 0;
        }
        rbe_say("psxmorvek: rb tip-hold yield different seat corr=%d edge_slot=%d mismatch=%u — tip-hold commit\n",
                corr, seat, mismatch);
        psx_netplay_rb_finalize_tip_hold();
        if (mnet_rb_is_active(e.rb)) return 0;
        rbe_say("psxmorvek: rb tip-hold yielded — begin fresh episode mismatch=%u slot=%d\n", mismatch, seat);
    }
    if (mnet_rb_is_active(e.rb)) return 0;
    const uint32_t sim = rbe_live_tick();
    rb_in_fmv_defer_rewind_window();
    const NetplayRbFmv& f = g_rbfmv;
    const bool kf_on = psx_netplay_rb_fmv_media_kf() != 0;
    if (rb_in_fmv_lockstep_window() && !e.ownership_chain &&
        !(kf_on && (f.kf_episode || f.request_heal || f.heal_kf || e.platform_nondet))) {
        static uint32_t s_logged = ~0u;
        if (s_logged != sim) {
            s_logged = sim;
            rbe_say("psxmorvek: rb begin REFUSED mismatch=%u — FMV lockstep (no tip episode; admit waits for wire)%s\n",
                    mismatch, e.fmv_desync_hold ? " [DESYNC hold]" : "");
        }
        return 0;
    }
    if (!kf_on && rb_fmv_tick_unsafe_for_episode(mismatch)) {
        static uint32_t s_logged = ~0u;
        if (s_logged != sim) {
            s_logged = sim;
            rbe_say(
                "psxmorvek: rb begin REFUSED mismatch=%u — FMV media-range (lo=%u hi=%u settle_until=%u; no "
                "episode into media)\n",
                mismatch, f.media_lo, f.media_hi, e.fmv_settle_until);
        }
        return 0;
    }
    if (sim < e.rewind_cooldown_until && !e.ownership_chain && !f.request_heal && !e.platform_nondet) {
        static uint32_t s_logged = ~0u;
        if (s_logged != sim) {
            s_logged = sim;
            rbe_say("psxmorvek: rb begin COOLDOWN mismatch=%u sim=%u until=%u streak=%u\n", mismatch, sim,
                    e.rewind_cooldown_until, e.bl_mismatch_streak);
        }
        return 0;
    }
    MbeSnapRing* ring = e.snaps;
    const uint32_t count = mbe_snap_ring_count(ring);
    const uint32_t oldest = count ? mbe_snap_ring_oldest_tick(ring) : 0;
    const uint32_t newest = count ? mbe_snap_ring_newest_tick(ring) : 0;
    uint32_t load = 0;
    bool have = false, bypassed = false;
    const bool joint = rb_joint_begin_load(mismatch, &load) != 0;
    if (joint) {
        have = true;
        rbe_say("psxmorvek: rb begin joint load=%u mismatch=%u target=%u\n", load, mismatch, e.joint_target);
    } else if (mismatch && count) {
        uint32_t proposed = 0;
        if (e.bl_fork_cap) {
            const uint32_t c = std::min(e.bl_fork_cap, mismatch);
            if (c && rb_choose_load_tick(c, &proposed)) {
                if (e.peer_nack_floor && proposed <= e.peer_nack_floor) {
                    if (e.fork_cap_floor_said != proposed + 1) {
                        e.fork_cap_floor_said = proposed + 1;
                        rbe_say(
                            "psxmorvek: rb choose_load refuse load=%u ≤ peer NACK floor %u (fork cap %u — no "
                            "mutually-loadable snap)\n",
                            proposed, e.peer_nack_floor, e.bl_fork_cap);
                    }
                } else if (!fork_cap_refuses(proposed)) {
                    // The choice below the cap stays below it; the gate stands for any other source.
                    load = proposed;
                    have = true;
                    if (e.fork_cap_bisect_said != load + 1) {
                        e.fork_cap_bisect_said = load + 1;
                        rbe_say("psxmorvek: rb choose_load bisect load=%u (< fork cap %u)\n", load, e.bl_fork_cap);
                    }
                }
            }
            // A heal's key frame replaces the state the cap distrusts.
            if (!have && rb_choose_load_fork_cap_heal_bypass(mismatch, &proposed)) {
                load = proposed;
                have = bypassed = true;
            }
        } else if (rb_choose_load_tick(mismatch, &proposed)) {
            load = proposed;
            have = true;
        }
        if (have && (!e.bl_fork_cap || bypassed) && e.peer_nack_floor && load <= e.peer_nack_floor) {
            rbe_say("psxmorvek: rb choose_load refuse load=%u ≤ peer NACK floor %u\n", load, e.peer_nack_floor);
            have = false;
        }
    }
    if (!have) {
        // Refusals of one mismatch are summed into one line.
        if (s_refuse_last_mismatch == int64_t(mismatch)) {
            ++s_refuse_suppressed;
            return 0;
        }
        report_refusals();
        s_refuse_last_mismatch = mismatch;
        MNetHashCheck* h = hc();
        rbe_say(
            "psxmorvek: rb begin REFUSED mismatch=%u slot=%d — no confirmed snap (ring count=%u oldest=%u newest=%u "
            "hc=%u agreed=%u)\n",
            mismatch, seat, count, oldest, newest, h ? mnet_hc_resolved_through(h) : 0,
            e.agreed_valid ? e.agreed_through : 0);
        return 0;
    }
    report_refusals();
    s_refuse_last_mismatch = -1;
    // Loading below what the peer already resolved would replay ticks it has left.
    // A snapshot at or above the fork cap differed from the peer's: never raised onto.
    if (!joint && load < e.peer_resolved_through && e.peer_resolved_through < mismatch) {
        for (uint32_t t = std::min(e.peer_resolved_through, mismatch - 1); t > load; --t)
            if (mbe_snap_ring_has(ring, t) && (!e.peer_nack_floor || t > e.peer_nack_floor) &&
                (!e.bl_fork_cap || t < e.bl_fork_cap)) {
                rbe_say("psxmorvek: rb begin raise load %u→%u (peer_resolved=%u — avoid zombie load)\n", load, t,
                        e.peer_resolved_through);
                load = t;
                break;
            }
    }
    // A peer already past our load refused it: load its frontier instead.
    if (!joint && e.peer_ahead_force_load && e.peer_ahead_force_load < mismatch &&
        (!e.peer_nack_floor || e.peer_ahead_force_load > e.peer_nack_floor) &&
        (mbe_snap_ring_has(ring, e.peer_ahead_force_load) ||
         (e.agreed_valid && e.agreed_through == e.peer_ahead_force_load))) {
        if (load != e.peer_ahead_force_load)
            rbe_say("psxmorvek: rb begin peer-ahead force load %u→%u\n", load, e.peer_ahead_force_load);
        load = e.peer_ahead_force_load;
    }
    // The chain's next hop loads the previous one's tip and replays up to its frontier.
    if (e.ownership_chain && mismatch && (e.ownership_skip_snap || mbe_snap_ring_has(ring, mismatch - 1)) &&
        load != mismatch - 1 && (!e.bl_fork_cap || mismatch - 1 < e.bl_fork_cap)) {
        rbe_say("psxmorvek: rb ownership force load %u→%u (chain tip; skip-snap=%d)\n", load, mismatch - 1,
                e.ownership_skip_snap);
        load = mismatch - 1;
    }
    // A peer-ahead frontier is taken as it stands: it may lie on the snapshot the cap distrusts.
    if (!joint && !bypassed && fork_cap_refuses(load)) return 0;
    if (rb_fmv_tick_unsafe_for_episode(load) || rb_fmv_tick_unsafe_for_episode(mismatch)) {
        static uint32_t s_logged = ~0u;
        if (!kf_on) {
            if (s_logged != sim) {
                s_logged = sim;
                rbe_say(
                    "psxmorvek: rb begin REFUSED mismatch=%u load=%u — FMV media-range load (lo=%u hi=%u "
                    "settle_until=%u)\n",
                    mismatch, load, f.media_lo, f.media_hi, e.fmv_settle_until);
            }
            return 0;
        }
        if (!mbe_snap_ring_has(ring, load)) {
            if (s_logged != sim) {
                s_logged = sim;
                rbe_say("psxmorvek: rb begin REFUSED mismatch=%u load=%u — MEDIA-KF needs snap at load\n", mismatch,
                        load);
            }
            return 0;
        }
    }
    uint32_t target = std::max(mnet_rb_suggest_target(e.rb, mismatch, sim), load);
    if (e.ownership_chain) target = std::max(target, e.ownership_chain_frontier);
    e.peer_ahead_light_episode = 0;
    if (e.peer_ahead_force_load) {
        if (target > load + kPeerAheadLightDepth) {
            rbe_say("psxmorvek: rb begin peer-ahead light CAP target %u→%u (load=%u depth=%u)\n", target,
                    load + kPeerAheadLightDepth, load, kPeerAheadLightDepth);
            target = load + kPeerAheadLightDepth;
        }
        e.ownership_chain = 0;
        e.ownership_chain_frontier = 0;
        e.peer_ahead_light_episode = 1;
        e.peer_ahead_force_load = 0;
    }
    if (joint) {
        // Both sides replay the joint window the NACK agreed.
        target = std::max(e.joint_target, mismatch);
    } else if (target > load + kMaxSpan) {
        rbe_say("psxmorvek: rb begin SPAN CAP mismatch=%u load=%u target %u→%u (max_span=%u)%s\n", mismatch, load,
                target, load + kMaxSpan, kMaxSpan, e.ownership_chain ? " ownership-chain" : "");
        target = load + kMaxSpan;
    }
    NetplayRbFmv& fm = g_rbfmv;
    bool heal_set = false;
    if (fm.request_heal && rb_post_fmv_heal_eligible()) {
        if (fm.heal_loop_fork && mismatch == fm.heal_loop_fork) {
            ++fm.heal_loop_count;
        } else {
            fm.heal_loop_fork = mismatch;
            fm.heal_loop_count = 1;
        }
        if (fm.heal_loop_count > 3) {
            rbe_say(
                "psxmorvek: rb DESYNC — post-FMV heal loop storm fork=%u (%u×) — tip+1 platform nondet; keep-live KF "
                "stream, cooldown %u ticks\n",
                mismatch, fm.heal_loop_count, kHealStormCooldown);
            fm.request_heal = fm.heal_kf = 0;
            rb_post_fmv_platform_nondet_enter(load, mismatch, sim, "heal loop storm");
            e.rewind_cooldown_until = std::max(e.rewind_cooldown_until, sim + kHealStormCooldown);
            e.promote_sweep = 1;
            rbe_say("psxmorvek: rb rewind cooldown until sim=%u (%s)\n", e.rewind_cooldown_until,
                    "DESYNC post-FMV heal loop storm");
            return 0;
        }
        // The key frame itself is the repair: nothing is replayed past it.
        if (target == load)
            rbe_say("psxmorvek: rb begin post-FMV heal KF apply-only load=%u mismatch=%u loop=%u\n", load, mismatch,
                    fm.heal_loop_count);
        else
            rbe_say("psxmorvek: rb begin post-FMV heal KF CAP target %u→%u (apply-only; mismatch=%u load=%u loop=%u)\n",
                    target, load, mismatch, load, fm.heal_loop_count);
        target = load;
        fm.heal_kf = 1;
        fm.heal_fork_tick = mismatch;
        fm.request_heal = 0;
        e.ownership_chain = 0;
        e.ownership_chain_frontier = 0;
        heal_set = true;
    }
    const int32_t slot = e.b.local_slot ? *e.b.local_slot : -1;
    e.epoch += 1;
    MNetRollbackEpisode ep{};
    ep.epoch_id = e.epoch * 8 + (slot >= 0 ? uint32_t(slot & 7) : 0);
    ep.mismatch_tick = mismatch;
    ep.load_tick = load;
    ep.target_tick = target;
    ep.corrected_slot = seat;
    ep.local_origin = 1;
    const bool fmv_safe = !rb_fmv_tick_unsafe_for_episode(load) && !rb_fmv_tick_unsafe_for_episode(target);
    ep.corr_flags =
        e.agreed_valid && !fm.heal_kf && fmv_safe &&
                mnet_rb_is_light_tip_candidate_ex(load, target, e.agreed_through, mnet_rb_get_light_tip_max_depth(e.rb))
            ? 1
            : 0;
    e.last_begin_mismatch = mismatch;
    if (!mnet_rb_begin_episode(e.rb, &ep)) return 0;
    psx_netplay_timesync_on_episode_boundary();
    rb_clear_episode_wire_state();
    const bool heal = rb_post_fmv_heal_eligible() && !rb_fmv_tick_unsafe_for_episode(load) &&
                      !rb_fmv_tick_unsafe_for_episode(mismatch);
    // A joint load the host sends is always a key-frame episode, never a heal.
    const bool joint_kf = joint && g_rbjoint.transfer;
    const bool kf_episode = kf_on && (joint_kf || rb_want_heal_kf(mismatch, load) || heal || heal_set);
    fm.kf_ready = fm.kf_host_armed = fm.kf_sending = 0;
    fm.kf_episode = kf_episode ? 1 : 0;
    fm.heal_kf = kf_episode && !joint_kf && (heal || heal_set) ? 1 : 0;
    // As the pending load will take it: the machine at the chain's tip itself.
    e.begin_live_load = e.ownership_skip_snap && e.agreed_valid && e.agreed_through == load && e.live_tip == load + 1 &&
                        !e.live_realign_pending && !e.tip_extend_rereplay && !kf_episode;
    e.episode_snap_applied = e.pending_resume_valid = e.empty_span_verify_pending = e.needs_advance = 0;
    mnet_rb_seal_inputs(e.rb, load, target);
    g_rbep.seal_wait_ms = rbe_stamp();
    rb_maybe_rexmit_begin();
    echo_committed_begin(ep);
    rb_export_local_seals();
    ++e.episode_count;
    rbe_say(
        "psxmorvek: rb begin epoch=%u mismatch=%u load=%u target=%u slot=%d light=%u media_kf=%d heal=%d (snaps=%u "
        "%u..%u local_slot=%d)\n",
        ep.epoch_id, mismatch, load, target, seat, unsigned(mnet_rb_recommend_light_tip(e.rb)), fm.kf_episode,
        fm.heal_kf, count, oldest, newest, slot);
    rb_seal_complete_or_wait();
    return 1;
}

namespace {

// Both sides began an episode at once: the one of the lower originating slot
// (an epoch's low three bits) goes on. Ours yields while it is still sealing
// or proving its baseline, or replays ahead of a peer whose baseline never
// came (it never joined ours); the peer's begin is dropped when ours wins,
// and otherwise waits for ours to end.
enum class TieBreak { kYield, kDrop, kStay };

TieBreak tie_break(uint32_t epoch) {
    NetplayRbEngine& e = g_rbe;
    MNetRollback* rb = e.rb;
    const uint32_t ours = mnet_rb_get_epoch_id(rb), our_slot = ours & 7u, peer_slot = epoch & 7u;
    if (mnet_rb_is_from_peer_notify(rb) || our_slot == peer_slot) return TieBreak::kStay;
    const uint32_t phase = mnet_rb_get_phase(rb);
    const bool unjoined =
        g_rbep.baseline_early && !g_rbep.peer_baseline_ok && (phase == MNET_RB_REPLAY || phase == MNET_RB_VERIFY);
    if (peer_slot < our_slot && (phase == MNET_RB_SEAL || phase == MNET_RB_PHASE_BASELINE || unjoined)) {
        rbe_say("psxmorvek: rb tie-break YIELD our epoch=%u to peer epoch=%u (slot %u beats %u%s)\n", ours, epoch,
                peer_slot, our_slot, e.episode_snap_applied ? "; post-snap" : "");
        e.abort_wire_class = 0;
        e.abort_wire_realign_tick = 0;
        rb_abort_episode("tie-break yield (dual initiation)");
        e.rewind_cooldown_until = 0;
        return TieBreak::kYield;
    }
    if (our_slot > peer_slot) return TieBreak::kStay;
    static uint64_t s_pair = ~0ull;
    static uint32_t s_repeats = 0;
    const uint64_t pair = uint64_t(ours) << 32 | epoch;
    if (pair == s_pair) {
        ++s_repeats;
        return TieBreak::kDrop;
    }
    if (s_repeats) rbe_say("psxmorvek: rb tie-break WIN (suppressed %u repeats)\n", s_repeats);
    s_pair = pair;
    s_repeats = 0;
    rbe_say("psxmorvek: rb tie-break WIN our epoch=%u over peer epoch=%u (slot %u beats %u) — drop\n", ours, epoch,
            our_slot, peer_slot);
    return TieBreak::kDrop;
}

// A begin that comes while another episode runs here is kept (the newest
// one) and followed once that episode ends.
void stash_begin(uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target, int seat, uint8_t flags) {
    NetplayRbJoint& j = g_rbjoint;
    if (!j.stash_valid || j.stash_epoch != epoch) j.stash_logged = 0;
    j.stash_valid = 1;
    j.stash_epoch = epoch;
    j.stash_mismatch = mismatch;
    j.stash_load = load;
    j.stash_target = target;
    j.stash_slot = seat;
    j.stash_flags = flags;
    if (j.stash_logged) return;
    j.stash_logged = 1;
    rbe_say("psxmorvek: rb BEGIN stashed epoch=%u load=%u target=%u (local episode still active — apply when idle)\n",
            epoch, load, target);
}

}  // namespace

int psx_netplay_rb_follow_begin(uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target, int seat,
                                uint8_t flags) {
    return rb_follow_begin_flags(epoch, mismatch, load, target, seat, flags);
}

namespace {

// The tick up to which this side holds the inputs and states as settled:
// the watermark, else the hash check's confirmed tick (either only while the
// ring still reaches it), at least the bookkeeping's resolved tick.
uint32_t follow_frontier() {
    NetplayRbEngine& e = g_rbe;
    MNetHashCheck* h = hc();
    if (h) mnet_hc_heal_stale_gap(h);
    psx_netplay_rb_heal_agreed_watermark_if_aged_out();
    psx_netplay_rb_advance_agreed_watermark_from_hc();
    const uint32_t oldest = e.snaps && mbe_snap_ring_count(e.snaps) ? mbe_snap_ring_oldest_tick(e.snaps) : 0;
    uint32_t f = 0;
    if (e.agreed_valid && e.agreed_through >= oldest) {
        f = e.agreed_through;
    } else if (h) {
        const uint32_t R = mnet_hc_resolved_through(h);
        if (R >= oldest && mnet_hc_confirm_through(h, R)) f = R;
    }
    return std::max(f, mnet_rb_resolved_through(e.rb));
}

// The movie windows refuse what a follower cannot replay alike: 1 refused.
bool fmv_refuses(uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target, int seat, bool kf_begin,
                 bool kf_on) {
    const NetplayRbEngine& e = g_rbe;
    const bool lockstep = rb_in_fmv_lockstep_window() != 0;
    const char* hold = e.fmv_desync_hold ? " [DESYNC hold]" : "";
    if (kf_begin) {
        if (kf_on) return false;
        if (lockstep) rbe_say("psxmorvek: rb follow REFUSED epoch=%u load=%u — FMV lockstep%s\n", epoch, load, hold);
        else
            rbe_say("psxmorvek: rb follow REFUSED epoch=%u — MEDIA-KF disabled but peer requested media episode\n",
                    epoch);
    } else if (lockstep) {
        if (kf_on && rb_want_heal_kf(mismatch, load)) return false;
        rbe_say("psxmorvek: rb follow REFUSED epoch=%u load=%u — FMV lockstep%s\n", epoch, load, hold);
    } else if (!kf_on && (rb_fmv_tick_unsafe_for_episode(mismatch) || rb_fmv_tick_unsafe_for_episode(load))) {
        // Without key frames nothing could heal a replay through the movie.
        const NetplayRbFmv& f = g_rbfmv;
        rbe_say(
            "psxmorvek: rb follow REFUSED epoch=%u load=%u mismatch=%u — FMV media-range (lo=%u hi=%u "
            "settle_until=%u)\n",
            epoch, load, mismatch, f.media_lo, f.media_hi, e.fmv_settle_until);
    } else {
        return false;
    }
    rb_follow_refuse_nack(epoch, mismatch, load, target, seat, "");
    return true;
}

// A joint begin must load a snapshot this side retains below the joint
// window (or the host's key frame) and replay at most 63 ticks.
const char* joint_refusal(uint32_t mismatch, uint32_t load, uint32_t target, bool kf_to_me, bool host_kf) {
    const NetplayRbEngine& e = g_rbe;
    if (!rb_joint_recovery_enabled() && !host_kf) return "joint recovery needs a retained pre-mismatch snapshot";
    const uint32_t limit = e.joint_recovery ? std::min(mismatch, g_rbjoint.mismatch) : mismatch;
    if (!kf_to_me && !rb_joint_retained_load(load, limit)) return "joint load not retained below the mismatch";
    if (load >= limit) return "joint load not below the mismatch";
    if (e.joint_recovery && target < e.joint_target) return "joint target below the recovery's";
    if (target < mismatch) return "joint target below the mismatch";
    if (target - load >= 64) return "joint span of 64 ticks or more";
    return nullptr;
}

}  // namespace

int rb_follow_begin_flags(uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target, int seat, uint8_t flags) {
    NetplayRbEngine& e = g_rbe;
    if (!e.bound || !rbe_session() || !e.rb) return 0;
    const bool kf_on = psx_netplay_rb_fmv_media_kf() != 0;
    const bool kf_begin = (flags & kBeginMediaKf) != 0;
    const bool joint = (flags & kBeginJoint) != 0;
    // The host may heal a joint load by its key frame; slot 1 receives it.
    const bool host_kf = joint && kf_begin && rb_joint_host_kf_possible();
    const bool kf_to_me = host_kf && rbe_local_slot() == 1;
    if (mnet_rb_is_active(e.rb) && mnet_rb_get_epoch_id(e.rb) == epoch) {
        if (mnet_rb_get_load_tick(e.rb) == load) rb_follow_tip_extend(mismatch, target, seat, flags);
        return 1;
    }
    // A begin refused here comes again until the leader hears the NACK.
    if (rb_begin_nacked(epoch)) return 0;
    if (int64_t(epoch) == e.last_commit_epoch) {
        // Two seats idle: the leader hears our commit. Otherwise its begin of
        // an episode this side committed is answered, so it stops.
        const uint32_t peers = e.b.peer_seats ? *e.b.peer_seats : 0;
        const bool two_seats = rbe_local_slot() < 2 && peers && !(peers & (peers - 1));
        if (mnet_rb_is_active(e.rb) || !two_seats) {
            rb_follow_refuse_nack(epoch, mismatch, load, target, seat, "already committed (zombie epoch)");
            return 0;
        }
    }
    if (int64_t(epoch) <= e.last_ended_epoch[epoch & 7u]) {
        static uint32_t s_logged = ~0u;
        if (s_logged != epoch) {
            s_logged = epoch;
            rbe_say("psxmorvek: rb follow IGNORED epoch=%u — that episode already ended here (newest %lld)\n", epoch,
                    static_cast<long long>(e.last_ended_epoch[epoch & 7u]));
        }
        return 0;
    }
    // A plain begin loading below what this side holds as agreed would run
    // settled ticks again from a state both left: the NACK tells the leader
    // what we can load (a joint retry from it, or a reopen past it). A join
    // was checked when it came. The chain's next hop loads the tip the last
    // one proved, which is the agreed tick.
    if (!joint && e.agreed_valid && load < e.agreed_through && !g_rbjoint.joining) {
        char why[64];
        std::snprintf(why, sizeof why, "behind agreed tip=%u (zombie load)", e.agreed_through);
        rb_follow_refuse_nack(epoch, mismatch, load, target, seat, why);
        return 0;
    }
    if (mnet_rb_is_tip_holding(e.rb)) {
        rbe_say("psxmorvek: rb tip-hold yield FOLLOW new epoch=%u (was epoch=%u) — tip-hold commit\n", epoch,
                mnet_rb_get_epoch_id(e.rb));
        psx_netplay_rb_finalize_tip_hold();
    }
    if (mnet_rb_is_active(e.rb)) {
        const TieBreak tb = tie_break(epoch);
        if (tb == TieBreak::kDrop) return 0;
        if (tb == TieBreak::kStay) {
            stash_begin(epoch, mismatch, load, target, seat, flags);
            return 0;
        }
    }
    if (joint) {
        if (const char* why = joint_refusal(mismatch, load, target, kf_to_me, host_kf)) {
            rb_follow_refuse_nack(epoch, mismatch, load, target, seat, why);
            return 0;
        }
    }
    if (fmv_refuses(epoch, mismatch, load, target, seat, kf_begin, kf_on)) return 0;
    NetplayRbJoint& j = g_rbjoint;
    const bool kf_episode = kf_on && kf_begin;
    const bool chain_tip = e.ownership_skip_snap && e.agreed_valid && load == e.agreed_through;
    // The machine still standing at the chain's tip is its snapshot.
    const bool live = chain_tip && e.live_tip == load + 1;
    if ((flags & kBeginLiveTip) && !joint && !live) {
        // The leader loads its replay's end state at the tip; a snapshot of
        // that tick, taken later in the next frame, is another state, and the
        // baselines would part. The NACK's joint retry loads one both hold.
        rb_follow_refuse_nack(epoch, mismatch, load, target, seat, "leader loads its live tip (not standing here)");
        return 0;
    }
    bool have_snap = e.snaps && mbe_snap_ring_has(e.snaps, load);
    if (!have_snap) {
        const bool joint_pin = joint && e.pin_valid && e.pin_tick == load;
        // A key-frame episode's image comes from the host.
        if (kf_episode || live || ((chain_tip || joint_pin) && rbe_ring_from_pin(load))) {
            rbe_say("psxmorvek: rb follow skip-snap load=%u (ownership chain tip)\n", load);
            have_snap = true;
        }
    }
    if (!have_snap) {
        const uint32_t sim = rbe_live_tick();
        if (sim <= load) {
            // The load is still ahead here: the begin is taken once the session passes it.
            const bool again = j.join_valid && j.join_epoch == epoch && j.join_load == load;
            j.join_valid = 1;
            j.join_epoch = epoch;
            j.join_mismatch = mismatch;
            j.join_load = load;
            j.join_target = target;
            j.join_slot = seat;
            j.join_flags = flags;
            if (!again)
                rbe_say(
                    "psxmorvek: rb follow DEFER epoch=%u load=%u — not reached yet (sim=%u); joining when it "
                    "arrives\n",
                    epoch, load, sim);
            return 0;
        }
        char why[96];
        std::snprintf(why, sizeof why, "snap missing (ring count=%u newest=%u)",
                      e.snaps ? mbe_snap_ring_count(e.snaps) : 0, e.snaps ? mbe_snap_ring_newest_tick(e.snaps) : 0);
        rb_follow_refuse_nack(epoch, mismatch, load, target, seat, why);
        return 0;
    }
    const char* why = nullptr;
    if (load >= mismatch && mismatch) why = "load not below mismatch";
    else if (rb_follow_refuse_forced()) why = "refusal forced (PSX_NET_RB_FOLLOW_REFUSE)";
    if (why) {
        rb_follow_refuse_nack(epoch, mismatch, load, target, seat, why);
        return 0;
    }
    if (!joint) {
        const uint32_t frontier = follow_frontier();
        if (load > frontier) {
            if (!kf_episode) {
                rbe_say("psxmorvek: rb follow REFUSED epoch=%u load=%u — past frontier=%u (unconfirmed tip)\n", epoch,
                        load, frontier);
                rb_follow_refuse_nack(epoch, mismatch, load, target, seat, "");
                return 0;
            }
            rbe_say("psxmorvek: rb follow MEDIA-KF allow load=%u past frontier=%u (keyframe reconciles)\n", load,
                    frontier);
        }
    }
    MNetRollbackEpisode ep{};
    ep.epoch_id = epoch;
    ep.mismatch_tick = mismatch;
    ep.load_tick = load;
    ep.target_tick = std::max(target, load);
    ep.corrected_slot = seat;
    ep.from_peer_notify = 1;
    // The leader judged its span light or not: our first baseline burst follows it.
    ep.corr_flags = flags & kBeginLight;
    if (!mnet_rb_begin_episode(e.rb, &ep)) return 0;
    j.nack_pending = 0;
    if (j.join_valid && j.join_epoch == epoch) j.join_valid = 0;
    rb_drop_stashed_begin(epoch);
    // The epoch counter follows the newest one seen, so our own next begin is newer.
    e.epoch = std::max(e.epoch, epoch / 8);
    if (joint) {
        // The leader's joint window widens ours: both recover the same span.
        const uint32_t top = std::max(mismatch, target);
        j.mismatch = e.joint_recovery ? std::min(j.mismatch, mismatch) : mismatch;
        e.joint_target = e.joint_recovery ? std::max(e.joint_target, top) : top;
        e.joint_recovery = 1;
        j.slot = seat;
        e.joint_load = load;
        e.joint_load_valid = 1;
        j.reopen = 0;
        j.transfer = host_kf ? 1 : 0;
    }
    psx_netplay_timesync_on_episode_boundary();
    rb_clear_episode_wire_state();
    NetplayRbFmv& fm = g_rbfmv;
    fm.kf_ready = fm.kf_host_armed = fm.kf_sending = 0;
    fm.kf_episode = kf_episode ? 1 : 0;
    // A short apply-only span below the fork is the host's heal.
    fm.heal_kf =
        kf_episode && !joint && ep.target_tick <= load + 4 && load < mismatch && rb_post_fmv_heal_eligible() ? 1 : 0;
    if (fm.heal_kf) fm.heal_fork_tick = mismatch;
    e.episode_snap_applied = e.pending_resume_valid = e.empty_span_verify_pending = e.needs_advance = 0;
    mnet_rb_seal_inputs(e.rb, load, ep.target_tick);
    g_rbep.seal_wait_ms = rbe_stamp();
    rb_export_local_seals();
    ++e.episode_count;
    rbe_say("psxmorvek: rb follow epoch=%u mismatch=%u load=%u target=%u media_kf=%d (snaps=%u local_slot=%d)\n", epoch,
            mismatch, load, ep.target_tick, fm.kf_episode, e.snaps ? mbe_snap_ring_count(e.snaps) : 0,
            rbe_local_slot());
    rb_unstash_seal_rows();
    rb_seal_complete_or_wait();
    return 1;
}

void rb_follow_join_step() {
    NetplayRbEngine& e = g_rbe;
    NetplayRbJoint& j = g_rbjoint;
    if (!j.join_valid || !e.rb || mnet_rb_is_active(e.rb)) return;
    const uint32_t sim = rbe_live_tick();
    if (j.join_load >= sim) return;
    j.join_valid = 0;
    if (int64_t(j.join_epoch) == e.last_commit_epoch) return;
    rbe_say("psxmorvek: rb follow JOIN epoch=%u load=%u (sim=%u)\n", j.join_epoch, j.join_load, sim);
    j.joining = 1;
    rb_follow_begin_flags(j.join_epoch, j.join_mismatch, j.join_load, j.join_target, j.join_slot, j.join_flags);
    j.joining = 0;
}

void rb_drop_stashed_begin(uint32_t epoch) {
    NetplayRbJoint& j = g_rbjoint;
    if (j.stash_valid && j.stash_epoch == epoch) j.stash_valid = j.stash_logged = 0;
}

void rb_apply_stashed_begin() {
    NetplayRbEngine& e = g_rbe;
    NetplayRbJoint& j = g_rbjoint;
    if (!j.stash_valid || !e.rb || mnet_rb_is_active(e.rb)) return;
    j.stash_valid = j.stash_logged = 0;
    if (int64_t(j.stash_epoch) == e.last_commit_epoch) return;
    rbe_say("psxmorvek: rb BEGIN unstash epoch=%u load=%u target=%u\n", j.stash_epoch, j.stash_load, j.stash_target);
    rb_follow_begin_flags(j.stash_epoch, j.stash_mismatch, j.stash_load, j.stash_target, j.stash_slot, j.stash_flags);
}
