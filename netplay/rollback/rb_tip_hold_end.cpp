// When a tip hold ends. A verified episode holds at its target while the
// inputs after it may still change; it commits once the runway passed, or
// after a quiet window with nobody holding a button, or at a cap: a peer
// far ahead (RACE), a button held too long (SAFETY), a peer ahead that
// would otherwise wait on us (DEFER-PEER), a peer still holding
// (REMOTE-HELD, PEER-AHEAD), the absolute 2 s, and repeated extensions
// that keep the hold alive (THRASH). No hold outlives 2 s.
#include <cstdio>

#include "mnet_input.h"
#include "mnet_rollback.h"
#include "psx_netplay_rb.h"
#include "rollback/rb_engine_state.h"

namespace {

// The last through each repeating line was said for, once per hold.
struct Latches {
    uint32_t held_defer_tip, defer_peer_tip, race_defer_tip;
} s_said;

void say_cap(const char* name, uint32_t cap, uint32_t through, int holds, const PsxRbTipHoldSeen& s, uint32_t sim) {
    std::printf(
        "psxmorvek: rb tip-hold %s CAP %u — commit through=%u held=%d pending=%d held_local=%d held_remote=%d "
        "remote_tip=%u sim=%u\n",
        name, cap, through, holds, s.pending, s.held_local, s.held_remote, s.remote_tip, sim);
    std::fflush(stdout);
}

// A re-replay the hold deferred runs first (its target is proven again
// after it); else the hold commits. 1 committed.
int commit() {
    // Returning 0 leaves the hold in place even when a cap asked for the commit.
    if (psx_netplay_rb_flush_tip_hold_deferred_rereplay()) return 0;
    psx_netplay_rb_replay_note_commit();
    psx_netplay_rb_finalize_tip_hold();
    return 1;
}

// The quiet check: the runway passed, or nobody held anything for the
// quiet window. 1 committed.
int quiet_check(uint32_t through, uint32_t sim, int holds, bool ahead, const PsxRbTipHoldSeen& s) {
    NetplayRbEngine& e = g_rbe;
    // This deadline ignores pending releases and the block flag. With tip_hold_until at 120 it
    // commits from sim 121; 0 means no deadline.
    if (e.tip_hold_until && e.tip_hold_until < sim && !holds && !ahead) return commit();
    const uint32_t slack = mnet_rb_get_tip_seal_slack(e.rb), runway = mnet_rb_get_tip_runway(e.rb);
    if (sim >= through + slack && !holds && !ahead && !s.pending && !e.tip_hold_block_quiet) {
        const uint64_t now = rbe_stamp();
        if (!e.tip_hold_quiet_t0_ms) e.tip_hold_quiet_t0_ms = now ? now : 1;
        // Without a runway the timer starts but the window cannot commit.
        if (!runway) return 0;
        // Ticks become milliseconds at 60 a second, kept within 100 to 150: a runway of 8 gives
        // 133, 3 gives 50 and so 100.
        uint64_t window = uint64_t(runway) * 1000 / 60;
        window = window < 100 ? 100 : window > 150 ? 150 : window;
        return now - e.tip_hold_quiet_t0_ms >= window ? commit() : 0;
    }
    // Any broken condition clears the timer, so the quiet time has to be unbroken.
    e.tip_hold_quiet_t0_ms = 0;
    return 0;
}

}  // namespace

// Returns 1 only after a commit. What no cap settles falls through to quiet_check.
int psx_netplay_rb_tip_hold_end(const PsxRbTipHoldSeen& s) {
    NetplayRbEngine& e = g_rbe;
    if (!e.rb || !mnet_rb_is_tip_holding(e.rb) || !rbe_session()) return 0;
    const uint32_t through = mnet_rb_get_target_tick(e.rb), sim = rbe_live_tick();
    const int holds = s.held_local || s.held_remote;
    // The block lifts on the first call with no button held and nothing pending, and the rest of
    // that call already runs without it.
    if (!holds && e.tip_hold_block_quiet && !s.pending) e.tip_hold_block_quiet = 0;
    const bool ahead = s.remote_tip > through;
    // Without an entry time no cap can be measured, so only the quiet rules apply.
    if (!e.tip_hold_enter_ms) return quiet_check(through, sim, holds, ahead, s);
    const uint64_t elapsed = rbe_stamp() - e.tip_hold_enter_ms;
    // Limit in ms for waiting on held buttons: with through=100, remote_tip=108 gives 400, 107
    // with only a remote button held gives 500, and 107 with a local button gives 2000.
    const uint64_t f = s.remote_tip >= through + 8 ? 400 : (s.held_remote && !s.held_local) ? 500 : 2000;
    // Nothing is held or pending and the hold was extended repeatedly: it commits at 100 ms, or
    // earlier at its deadline.
    if (!holds && !s.pending && !e.tip_hold_block_quiet && !ahead && e.tip_hold_coalesce_n > 1) {
        if (elapsed > 99) {
            std::printf("psxmorvek: rb tip-hold THRASH CAP %u ms (coalesce_n=%u) — commit through=%u\n", 100u,
                        e.tip_hold_coalesce_n, through);
            std::fflush(stdout);
            return commit();
        }
        if (e.tip_hold_until && e.tip_hold_until < sim) return commit();
        if (sim < through + mnet_rb_get_tip_seal_slack(e.rb)) {
            e.tip_hold_quiet_t0_ms = 0;
            return 0;
        }
        return quiet_check(through, sim, holds, ahead, s);
    }
    if (elapsed <= 249) return quiet_check(through, sim, holds, ahead, s);
    const bool far = s.remote_tip > through + 24, early = elapsed < 400;
    const bool rereplay = e.tip_hold_rereplay_pending != 0;
    // kQuiet remains only in the two branches that wait for a peer ahead; quiet_check cannot
    // commit then and just clears its timer.
    enum { kQuiet, kD, kS } rule = kQuiet;
    if (far && early && rereplay) {
        if (s_said.race_defer_tip != through) {
            s_said.race_defer_tip = through;
            std::printf(
                "psxmorvek: rb tip-hold RACE deferred (rereplay pending) through=%u elapsed=%u ms remote_tip=%u — "
                "wait coalesce (cap %u ms)\n",
                through, unsigned(elapsed), s.remote_tip, 400u);
            std::fflush(stdout);
        }
    } else if (far && early) {
        say_cap("RACE", 24, through, holds, s, sim);
        return commit();
    } else if (far) {
        // From 400 ms a far peer is no longer waited for, but commit() still gives a deferred
        // re-replay its turn.
        rule = kD;
    } else if (holds && elapsed < f && !(early && ahead)) {
        if (s_said.held_defer_tip != through) {
            s_said.held_defer_tip = through;
            std::printf(
                "psxmorvek: rb tip-hold SAFETY deferred (digital held) through=%u elapsed=%u ms held_local=%d "
                "held_remote=%d remote_tip=%u\n",
                through, unsigned(elapsed), s.held_local, s.held_remote, s.remote_tip);
            std::fflush(stdout);
        }
        e.tip_hold_quiet_t0_ms = 0;
        return 0;
    } else if (elapsed < f && early && ahead) {
        if (s_said.defer_peer_tip != through) {
            s_said.defer_peer_tip = through;
            if (rereplay)
                std::printf(
                    "psxmorvek: rb tip-hold DEFER-PEER wait through=%u elapsed=%u ms remote_tip=%u — flush after %u "
                    "ms coalesce\n",
                    through, unsigned(elapsed), s.remote_tip, 400u);
            else
                std::printf(
                    "psxmorvek: rb tip-hold DEFER-PEER wait through=%u elapsed=%u ms remote_tip=%u — flush after %u "
                    "ms (bare peer-ahead; no ABSOLUTE 2000)\n",
                    through, unsigned(elapsed), s.remote_tip, 400u);
            std::fflush(stdout);
        }
        if (holds) {
            e.tip_hold_quiet_t0_ms = 0;
            return 0;
        }
    } else if (holds) {
        // A held button gets here only once elapsed has reached f, as the waiting branches above
        // take the shorter times.
        rule = ahead ? kD : kS;
    } else {
        // With nobody holding and the peer not ahead, the 250 ms cap ends the hold even if
        // something is pending.
        rule = elapsed >= 400 && ahead ? kD : kS;
    }
    const char* peer_cap = !ahead || s.remote_tip < through + 8 ? "REMOTE-HELD" : "PEER-AHEAD";
    if (rule == kD) {
        // Only the logged name differs here; each case ends in the same commit.
        if (elapsed < 2000) say_cap("DEFER-PEER", 400, through, holds, s, sim);
        else if (f == 2000) say_cap("ABSOLUTE", 2000, through, holds, s, sim);
        else say_cap(peer_cap, unsigned(f), through, holds, s, sim);
        return commit();
    }
    if (rule == kS) {
        // Capped at 1999, so f=2000 takes the first branch and real time picks SAFETY or ABSOLUTE.
        // A remote button alone for 510 ms, its peer not ahead, has f=500 and is logged as
        // REMOTE-HELD.
        const uint64_t counted = elapsed < 1999 ? elapsed : 1999;
        if (counted < f) {
            if (elapsed < 2000) say_cap("SAFETY", 250, through, holds, s, sim);
            else say_cap("ABSOLUTE", 2000, through, holds, s, sim);
        } else {
            say_cap(peer_cap, unsigned(f), through, holds, s, sim);
        }
        return commit();
    }
    return quiet_check(through, sim, holds, ahead, s);
}

// Local buttons come from the caller, remote ones are looked up at the target tick;
// psx_netplay_rb_tip_hold_end judges both.
int psx_netplay_rb_tip_hold_step(uint16_t local_buttons) {
    NetplayRbEngine& e = g_rbe;
    MNetSession* session = rbe_session();
    if (!e.rb || !mnet_rb_is_tip_holding(e.rb) || !session) return 0;
    const uint32_t through = mnet_rb_get_target_tick(e.rb);
    PsxRbTipHoldSeen s{};
    // Buttons are active low: 0xFFFF is none pressed.
    s.held_local = local_buttons != 0xFFFF;
    const int32_t seats = rbe_seat_count();
    for (int seat = 0; seat < seats; ++seat) {
        if (seat == rbe_local_slot()) continue;
        // Negative means no buttons known and does not count as held. A present history frame
        // overrides the peeked value; 0xFFFE, one bit low, counts as held.
        int b = psx_netplay_rb_tip_hold_peek_buttons(seat, through);
        MNetInputFrame f{};
        if (e.b.history && mnet_ih_get(e.b.history, seat, through, &f) && f.present) b = f.buttons;
        if (b >= 0 && b != 0xFFFF) s.held_remote = 1;
    }
    s.pending = psx_netplay_rb_tip_hold_wire_pending_release(through);
    s.remote_tip = rbe_sess_remote_tip(session);
    return psx_netplay_rb_tip_hold_end(s);
}
