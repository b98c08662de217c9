// Movie playback under rollback. The media pipeline (MDEC, 24-bit display,
// CD-XA) is the part of a title that resimulates worst, so while media plays
// rewinds wait and remote input is never invented; after it ends the engine
// settles with dense snapshots and lockstep until the peers' cores have
// matched for a streak, or holds a desync state when they never do. A fork
// that remains is healed by a media key frame: the host's image of the
// episode's load tick, probed by checksum and sent when the peer lacks it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mnet_hash_check.h"
#include "psx_cdrom.h"
#include "psx_gpu.h"
#include "psx_mdec.h"
#include "rollback/rb_engine_state.h"
#include "rollback/rb_episode_state.h"

// Turns media activity into tick limits that gate rewinds, invented input and heals.
// rb_fmv_frame_end hands each new tick to rb_fmv_tick_settle, which notes the media span, opens
// the waits when media stops and counts confirmed ticks until it releases them. Queries compare
// the live tick with those limits, and some also end an expired desync hold, so asking can change
// state. Heals take their own path: a request is read through rb_want_heal_kf,
// rb_post_fmv_heal_live judges the result, and the fork is held or accepted. The state is split
// between g_rbe and g_rbfmv.
NetplayRbFmv g_rbfmv;

namespace {

constexpr uint32_t kSettleTicks = 24;
// With media ending at tick 1000, lockstep lasts at least to 1180 and is extended tick by tick to
// 1300 at most while the streak is short. The grace of the release comes on top.
constexpr uint32_t kLockstepTicks = 180;
constexpr uint32_t kLockstepMax = 300;
constexpr uint32_t kStreakNeeded = 16;
constexpr uint32_t kUnlockGrace = 64;
constexpr uint32_t kDesyncHoldTicks = 600;

MNetHashCheck* fmv_hc() { return g_rbe.b.hash_check; }

bool fmv_has_session() { return rbe_session() != nullptr; }

// Saturates, since a wrapped sum would give a small tick and a hold near the top of the range
// would end at once.
uint32_t sat_add(uint32_t a, uint32_t b) { return a > ~0u - b ? ~0u : a + b; }

bool media_kf_on() { return psx_netplay_rb_fmv_media_kf() != 0; }

void clear_platform(const char* why) {
    NetplayRbEngine& e = g_rbe;
    NetplayRbFmv& f = g_rbfmv;
    if (e.platform_nondet || f.platform_keep_tick || f.platform_kf_next_sim || f.platform_kf_stream_count) {
        rbe_say("psxmorvek: rb platform nondet cleared (%s)\n", why);
        e.platform_nondet = 0;
        f.platform_keep_tick = f.platform_kf_next_sim = f.platform_kf_stream_count = 0;
    }
}

void clear_heal_hold(const char* why) {
    NetplayRbFmv& f = g_rbfmv;
    // Logs without testing whether a hold stands, so callers check heal_sticky_until first.
    // Zeroing the loop count also lets heal requests through again after the loop gave up.
    rbe_say("psxmorvek: rb post-FMV heal sticky cleared (%s)\n", why);
    f.heal_sticky_until = f.heal_fork_tick = f.heal_loop_fork = f.heal_loop_count = 0;
}

void expire_desync_hold() {
    NetplayRbEngine& e = g_rbe;
    // A hold armed at tick 1300 ends by time once the live tick reaches 1900. While
    // platform_nondet is set time does not end it; only a rematch, an accepted fork or an explicit
    // clear does.
    if (e.fmv_desync_hold && !e.platform_nondet && rbe_live_tick() >= sat_add(g_rbfmv.desync_arm_sim, kDesyncHoldTicks))
        rb_clear_fmv_desync_hold("invent-hold expired (no rematch)");
}

// The release of the post-media lockstep: `extra` past the live tick of
// unlock grace, the reason's suffix and reason in the line.
void release_lockstep(uint32_t L, uint32_t streak, uint32_t grace, const char* suffix, const char* reason) {
    NetplayRbEngine& e = g_rbe;
    // The limit only moves up here, so a longer lockstep set earlier survives the release.
    e.fmv_lockstep_until = std::max(e.fmv_lockstep_until, L + grace);
    // Despite its name the flag is 0 while the post-media wait runs and 1 once it was released;
    // rb_fmv_tick_settle and the heal eligibility depend on that sense.
    e.fmv_lockstep = 1;
    e.promote_sweep = 1;
    rbe_say(
        "psxmorvek: rb FMV lockstep RELEASE sim=%u streak=%u cap=%u dense_until=%u (unlock_grace=%u; promote_sweep%s; "
        "%s)\n",
        L, streak, e.fmv_media_end + kLockstepMax, e.fmv_lockstep_until, kUnlockGrace, suffix, reason);
}

// The span of ticks an episode may not touch because of media; false when
// neither media nor its end was seen.
bool media_span(uint32_t* lo, uint32_t* hi) {
    const NetplayRbEngine& e = g_rbe;
    const NetplayRbFmv& f = g_rbfmv;
    const bool seen = f.media_hi != 0 || f.media_lo != 0;
    if (!seen && !e.fmv_media_end_valid) return false;
    // Media seen from 500 with its end noted at 621 gives media_hi 621 and a settle limit of 645,
    // so the span is 500 to 645, both ends included.
    uint32_t w = seen ? std::max(f.media_hi + kSettleTicks, e.fmv_settle_until) : e.fmv_settle_until;
    if (e.fmv_media_end_valid) w = std::max(w, e.fmv_media_end + kSettleTicks);
    *lo = f.media_lo;
    *hi = w;
    return true;
}

bool in_media_span(uint32_t t) {
    uint32_t lo = 0, hi = 0;
    return media_span(&lo, &hi) && t >= lo && t <= hi;
}

}  // namespace

// Reads the devices as they stand now, whatever tick the caller asks about; past media is known
// only through media_lo and media_hi.
bool rb_media_playing() { return gpu_display_is_depth24() || mdec_recently_active(8) || cdrom_xa_stream_active(); }

void rb_fmv_clear() {
    g_rbfmv = NetplayRbFmv{};
    // Tick 0 is a valid tick to log, so the latches start at a value that stands for no tick.
    g_rbfmv.last_media_log_tick = g_rbfmv.last_extend_log_tick = g_rbfmv.last_hold_log_tick = ~0u;
    g_rbfmv.no_snap_logged = ~0u;
}

void rb_fmv_frame_end(uint32_t tick) {
    NetplayRbFmv& f = g_rbfmv;
    // After tick 100 was settled next_settle is 101, so a replay of 98 to 100 returns here.
    // Looking at those ticks again could move the media start or end backwards.
    if (f.settled_any && tick < f.next_settle) return;  // a tick run again
    f.settled_any = 1;
    f.next_settle = tick + 1;
    rb_fmv_tick_settle(tick);
}

void rb_fmv_tick_settle(uint32_t L) {
    NetplayRbEngine& e = g_rbe;
    NetplayRbFmv& f = g_rbfmv;
    if (rb_media_playing()) {
        if (!e.fmv_media_active) {
            e.fmv_media_active = 1;
            f.media_lo = L;
            rbe_say("psxmorvek: rb FMV rewind-defer ON (depth24/mdec; no invent)\n");
            if (psx_netplay_rb_tip_holding()) {
                rbe_say("psxmorvek: rb FMV mid TipHold — tip-hold commit through=%u\n",
                        psx_netplay_rb_episode_target());
                psx_netplay_rb_finalize_tip_hold();
            }
        }
        f.media_hi = std::max(f.media_hi, L);
        if (!f.media_lo || f.media_lo > L) f.media_lo = L;
        if (L % 32 == 0 && f.last_media_log_tick != L) {
            f.last_media_log_tick = L;
            CdromDebugState cd{};
            cdrom_debug_snapshot(&cd);
            // This GPU presents at once: there is never a present pending.
            rbe_say(
                "psxmorvek: rb FMV media sim=%u depth24=%d mdec=%d xa=%d fmv_pend=%d cd_reading=%d mode=%02x "
                "present_pend=%d\n",
                L, gpu_display_is_depth24(), mdec_recently_active(8) ? 1 : 0, cdrom_xa_stream_active() ? 1 : 0,
                cdrom_fmv_stream_pending(), int(cd.reading), unsigned(cd.mode), 0);
        }
        return;
    }
    // Runs once, on the first tick without media: that tick becomes the end from which all later
    // limits are counted. A second movie comes through here again and restarts the whole wait.
    if (e.fmv_media_active) {
        e.fmv_media_active = 0;
        e.fmv_media_end = L;
        e.fmv_media_end_valid = 1;
        f.media_hi = std::max(f.media_hi, L);
        f.streak = f.confirm_seen = 0;
        e.fmv_lockstep = 0;
        e.fmv_settle_until = L + kSettleTicks;
        e.fmv_lockstep_until = L + kLockstepTicks;
        if (MNetHashCheck* h = fmv_hc()) mnet_hc_prime_after(h, L);
        f.retake_owed = 1;
        rbe_say(
            "psxmorvek: rb FMV settle until sim=%u invent_hold=%u dense_lockstep min=%u max=%u confirm=%u (no invent "
            "through lockstep MIN — covers loading tip+1; hc primed)\n",
            e.fmv_settle_until, e.fmv_lockstep_until, e.fmv_lockstep_until, L + kLockstepMax, kStreakNeeded);
    }
    if (!e.fmv_media_end_valid) return;
    const uint32_t E = e.fmv_media_end;
    uint32_t inc = 0;
    if (MNetHashCheck* h = fmv_hc()) {
        // A mismatch voids the streak. Before the release the code still goes on with no
        // increment, so the window keeps extending and reaches its cap even if the cores never
        // match.
        if (mnet_hc_peek_mismatch(h, nullptr, nullptr, nullptr)) {
            f.streak = 0;
            if (e.fmv_lockstep) return;
        } else if (mnet_hc_confirm_through(h, E)) {
            const uint32_t R = mnet_hc_resolved_through(h);
            // Counts only ticks newly resolved past the media end. With the end at 1000, a
            // resolved tick of 1005 adds 5 and a later 1007 adds 2, for a streak of 7; a resolved
            // tick below the base adds nothing, which also keeps the subtraction from wrapping.
            const uint32_t base = std::max(f.confirm_seen, E);
            if (R >= base) inc = R - base;
            f.confirm_seen = std::max(f.confirm_seen, R);
        }
    }
    f.streak += inc;
    if (e.fmv_lockstep) {
        if (e.fmv_desync_hold && f.streak >= kStreakNeeded) {
            char why[64];
            std::snprintf(why, sizeof why, "cores rematched streak=%u sim=%u", f.streak, L);
            rb_clear_fmv_desync_hold(why);
        }
        if (f.heal_sticky_until && f.streak >= kStreakNeeded) {
            // Matches before the fork prove nothing about it, so the heal hold stays until the
            // live run has passed the fork tick.
            if (!f.heal_fork_tick || f.heal_fork_tick < L) {
                clear_heal_hold("tip rematch");
            } else if (f.last_hold_log_tick != L) {
                f.last_hold_log_tick = L;
                rbe_say(
                    "psxmorvek: rb post-FMV heal sticky hold (tip rematch sim=%u fork=%u — need walk past fork before "
                    "clear)\n",
                    L, f.heal_fork_tick);
            }
        }
        return;
    }
    if (L < E + kLockstepTicks) return;
    if (L < E + kLockstepMax && f.streak < kStreakNeeded) {
        // The window test is live < until, so the limit must stay one past this tick: at 1180 it
        // becomes 1181, and it stops at the cap.
        const uint32_t until = std::min(E + kLockstepMax, L + 1);
        if (e.fmv_lockstep_until < until) {
            e.fmv_lockstep_until = until;
            if (f.last_extend_log_tick != L) {
                f.last_extend_log_tick = L;
                rbe_say("psxmorvek: rb FMV lockstep EXTEND until=%u sim=%u streak=%u (waiting core confirm)\n", until,
                        L, f.streak);
            }
        }
        return;
    }
    if (f.streak >= kStreakNeeded) {
        release_lockstep(L, f.streak, kUnlockGrace, L < E + kLockstepMax ? "; cores matched" : "; MAX",
                         "invent off through unlock_grace");
        return;
    }
    // Reached once for each media end, because the release below sets fmv_lockstep and later ticks
    // leave through the branch above. From there only the streak or the expiry lifts the hold.
    e.fmv_desync_hold = 1;
    f.desync_arm_sim = L;
    e.rewind_cooldown_until = std::max(e.rewind_cooldown_until, L + kDesyncHoldTicks);
    rbe_say("psxmorvek: rb rewind cooldown until sim=%u (%s)\n", e.rewind_cooldown_until,
            "FMV lockstep MAX unmatched (cores never confirmed)");
    rbe_say(
        "psxmorvek: rb DESYNC — FMV lockstep MAX unmatched sim=%u streak=%u cap=%u — invent/begin held until cores "
        "rematch (confirm=%u) or invent-hold expires (+%u ticks) / netplay save\n",
        L, f.streak, E + kLockstepMax, kStreakNeeded, kDesyncHoldTicks);
    release_lockstep(L, f.streak, 128, "; MAX unmatched", "DESYNC hold — invent off until rematch");
}

void rb_clear_fmv_desync_hold(const char* why) {
    NetplayRbEngine& e = g_rbe;
    e.fmv_desync_hold = 0;
    g_rbfmv.desync_arm_sim = 0;
    clear_platform(why ? why : "FMV DESYNC invent-hold cleared");
    rbe_say("psxmorvek: rb FMV DESYNC invent-hold cleared (%s)\n", why ? why : "?");
    // Drops the cooldown as a whole, including any part that did not come from this hold.
    e.rewind_cooldown_until = 0;
    e.promote_sweep = 0;
    rbe_say("psxmorvek: rb rewind cooldown cleared (%s)\n", why ? why : "FMV DESYNC invent-hold cleared");
}

int rb_in_fmv_defer_rewind_window() {
    expire_desync_hold();
    const NetplayRbEngine& e = g_rbe;
    // With media key frames on, rewinds go ahead during a movie because the episode can be healed.
    // This test comes first, so it also outranks a standing desync hold while media plays.
    if (rb_media_playing()) return media_kf_on() ? 0 : 1;
    return e.fmv_desync_hold || rbe_live_tick() < e.fmv_settle_until;
}

int rb_in_fmv_lockstep_window() {
    expire_desync_hold();
    const NetplayRbEngine& e = g_rbe;
    const uint32_t L = rbe_live_tick();
    if (rb_media_playing() || e.fmv_desync_hold || rb_post_fmv_heal_sticky_invent_hold(L)) return 1;
    // Outlasts the rewind deferral: after a movie rewinds may resume at 24 ticks while input is
    // still not invented up to 180 or later.
    return L < e.fmv_lockstep_until;
}

int psx_netplay_rb_fmv_defer_rewind() { return rb_in_fmv_defer_rewind_window(); }
int psx_netplay_rb_lockstep_no_invent() { return rb_in_fmv_lockstep_window(); }

int psx_netplay_rb_fmv_settle_active() {
    if (!fmv_has_session()) return g_rbe.fmv_settle_until != 0;
    return rbe_live_tick() < g_rbe.fmv_settle_until;
}

int psx_netplay_rb_fmv_media_active() { return rb_media_playing() ? 1 : 0; }

void psx_netplay_rb_retake_after_movie(uint32_t below, int (*peer_digest)(void* user, uint32_t tick, uint32_t* digest),
                                       void* user) {
    NetplayRbFmv& f = g_rbfmv;
    if (!f.retake_owed) return;
    // The debt is cleared before the checks below, so a call without a hash check or callback uses
    // it up.
    f.retake_owed = 0;
    MNetHashCheck* h = fmv_hc();
    if (!h || !peer_digest) return;
    // Covers the unresolved ticks short of `below`: resolved through 1000 with below 1005 asks for
    // 1001 to 1004. Ticks the callback has no digest for are skipped.
    for (uint32_t t = mnet_hc_resolved_through(h) + 1; t < below; ++t) {
        uint32_t d = 0;
        if (peer_digest(user, t, &d)) mnet_hc_note_peer(h, t, d);
    }
}

int psx_netplay_rb_fmv_desync_hold() {
    expire_desync_hold();
    return g_rbe.fmv_desync_hold;
}

void psx_netplay_rb_clear_fmv_desync_hold(const char* why) {
    // The flag is tested first because the inner function also resets the cooldown and the promote
    // sweep, which must stay when no hold stands.
    if (g_rbe.fmv_desync_hold) rb_clear_fmv_desync_hold(why);
}

int psx_netplay_rb_fmv_unlock_grace_active() {
    return g_rbe.fmv_lockstep && rbe_live_tick() < g_rbe.fmv_lockstep_until;
}

int psx_netplay_rb_post_fmv_heal_sticky() { return rbe_live_tick() < g_rbfmv.heal_sticky_until; }

int rb_post_fmv_heal_eligible() {
    const NetplayRbEngine& e = g_rbe;
    if (!media_kf_on() || rb_media_playing()) return 0;
    if (e.fmv_desync_hold) return 1;
    if (e.fmv_media_end_valid && !e.fmv_lockstep) {
        if (!fmv_has_session()) return 1;
        const uint32_t E = e.fmv_media_end;
        // For a media end at 1000 the bound is 1364, unless lockstep runs longer: a limit of 1428
        // moves it to 1492.
        const uint32_t B = E + 364 < e.fmv_lockstep_until ? e.fmv_lockstep_until + kUnlockGrace : E + 364;
        if (rbe_live_tick() <= B) return 1;
    }
    if (!fmv_has_session()) return g_rbfmv.heal_sticky_until != 0;
    return rbe_live_tick() < g_rbfmv.heal_sticky_until;
}
int psx_netplay_rb_post_fmv_heal_eligible() { return rb_post_fmv_heal_eligible(); }

void psx_netplay_rb_request_post_fmv_heal_kf() {
    NetplayRbFmv& f = g_rbfmv;
    if (!media_kf_on() || rb_media_playing() || !rb_post_fmv_heal_eligible()) return;
    if (f.heal_loop_count > 3 && f.heal_loop_fork && !g_rbe.platform_nondet) return;  // the heal gave up
    f.request_heal = 1;
    rbe_say(
        "psxmorvek: rb post-FMV heal KF requested (hc-fork / silent core fork; sticky_until=%u loop=%u platform=%d)\n",
        f.heal_sticky_until, f.heal_loop_count, g_rbe.platform_nondet);
}

int psx_netplay_rb_fmv_episode_unsafe(uint32_t tick) {
    // Key frames lift the media ban for this query only; rb_fmv_tick_unsafe_for_episode itself
    // ignores the setting.
    return media_kf_on() ? 0 : rb_fmv_tick_unsafe_for_episode(tick);
}

int rb_fmv_tick_unsafe_for_episode(uint32_t t) {
    if (rb_media_playing() || g_rbe.fmv_desync_hold) return 1;
    return in_media_span(t) ? 1 : 0;
}

int rb_want_heal_kf(uint32_t mismatch, uint32_t load) {
    if (!media_kf_on()) return 0;
    if (rb_media_playing() || g_rbe.fmv_desync_hold || in_media_span(load)) return 1;
    const NetplayRbFmv& f = g_rbfmv;
    // The mismatch is tested as well as the load, since an episode may load before the movie and
    // diverge inside it.
    return rb_fmv_tick_unsafe_for_episode(mismatch) || f.request_heal || f.heal_kf;
}

void rb_post_fmv_platform_nondet_enter(uint32_t tip, uint32_t fork, uint32_t live, const char* why) {
    NetplayRbEngine& e = g_rbe;
    NetplayRbFmv& f = g_rbfmv;
    // From here the desync hold no longer expires by time, see expire_desync_hold.
    e.platform_nondet = 1;
    const uint32_t L = live ? live : tip;
    if (tip) {
        f.platform_keep_tick = tip;
        e.fmv_desync_hold = 1;
        f.desync_arm_sim = L ? L : 1;
        f.heal_sticky_until = std::max(f.heal_sticky_until, sat_add(tip, 300));
        f.heal_fork_tick = fork ? fork : tip;
        rbe_say("psxmorvek: rb post-FMV heal sticky until sim=%u (fork=%u tip=%u — re-heal + invent hold)\n",
                f.heal_sticky_until, f.heal_fork_tick, tip);
        e.fmv_lockstep_until = std::max(e.fmv_lockstep_until, sat_add(tip, 300));
    } else {
        e.fmv_desync_hold = 1;
        f.desync_arm_sim = L ? L : 1;
        // Without a tip there is no tick to keep, so platform_keep_tick and heal_fork_tick stay as
        // they were and only the sticky limit is raised.
        if (fork) {
            f.heal_sticky_until = std::max(f.heal_sticky_until, sat_add(fork, 300));
            rbe_say("psxmorvek: rb post-FMV heal sticky until sim=%u (fork=%u tip=%u — re-heal + invent hold)\n",
                    f.heal_sticky_until, fork, tip);
        }
    }
    f.heal_loop_count = 0;
    f.platform_kf_next_sim = L + 16;
    f.request_heal = f.heal_kf = 0;
    e.rewind_cooldown_until = 0;
    e.promote_sweep = 0;
    rbe_say("psxmorvek: rb rewind cooldown cleared (%s)\n", "platform nondet");
    rbe_say(
        "psxmorvek: rb platform nondet keep-live pin=%u fork=%u live=%u — invent off until rematch; KF stream iv=%u "
        "(%s)\n",
        f.platform_keep_tick, fork, live, 16u, why ? why : "?");
}

void rb_post_fmv_heal_live(uint32_t tip) {
    NetplayRbEngine& e = g_rbe;
    NetplayRbFmv& f = g_rbfmv;
    if (!f.heal_kf) return;
    // Both sides stand on the host's image: a fork past it is the platform's
    // until the cores have matched again.
    const int64_t last = e.last_begin_mismatch;
    // Prefers the fork already being tracked, then the mismatch of the last begin; a negative one
    // means none, and 0 stands for an unknown fork.
    const uint32_t fork = f.heal_fork_tick ? f.heal_fork_tick : last >= 0 ? uint32_t(last) : 0;
    f.heal_kf = 0;
    // Matches counted before the image was loaded say nothing about the healed state, so the
    // rematch starts from zero.
    f.streak = 0;
    // A first heal at tip 2000 enters the hold and keeps 2000. A later heal at 2016 lies past it
    // and is accepted, while one at 2000 or below enters the hold again.
    if (e.platform_nondet && f.platform_keep_tick < tip)
        rb_post_fmv_platform_accept(tip, fork, "heal Live past platform keep");
    else rb_post_fmv_platform_nondet_enter(tip, fork, tip, "post-FMV heal KF Live");
}

void rb_post_fmv_platform_accept(uint32_t through, uint32_t fork, const char* why) {
    NetplayRbEngine& e = g_rbe;
    NetplayRbFmv& f = g_rbfmv;
    const uint32_t at = std::max(through, fork);
    if (MNetHashCheck* h = fmv_hc(); h && at) mnet_hc_prime_after(h, at);
    // With both ticks 0 the previously accepted fork is kept.
    if (fork || through) e.platform_accepted_fork = fork ? fork : through;
    f.request_heal = f.heal_kf = 0;
    f.platform_kf_stream_count = 0;
    clear_platform(why ? why : "?");
    if (f.heal_sticky_until) clear_heal_hold(why ? why : "?");
    // Cleared directly rather than through rb_clear_fmv_desync_hold, so the rewind cooldown and
    // the promote sweep are left alone.
    if (e.fmv_desync_hold) {
        e.fmv_desync_hold = 0;
        f.desync_arm_sim = 0;
    }
    rbe_say(
        "psxmorvek: rb platform fork accepted through=%u fork=%u (%s) — invent unlocked; no re-heal for this tip+1\n",
        through, fork, why ? why : "?");
}
