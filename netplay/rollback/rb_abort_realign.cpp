// An episode that found the machines apart: the abort's class (what the
// peers are told and how long no rewind starts), the fork cap below which
// the next load is taken, and the streaks that turn repeated failures at one
// tick into a long keep-live cooldown. The peer's abort sets the same
// cooldowns from the class it announces.
#include <algorithm>
#include <cstdio>

#include "mnet_rollback.h"
#include "psx_netplay_rb.h"
#include "psx_snap_ring.h"
#include "rollback/rb_engine_state.h"
#include "rollback/rb_episode_state.h"
#include "rollback/rb_joint_recovery.h"

namespace {

// The cooldown of each class: 0 none, 1 a first divergence, 2 a repeated
// one, 3 no snapshot to realign from.
constexpr uint32_t kClassTicks[4] = {0, 24, 48, 90};
// A storm (one tick failing again and again) keeps the match live this long.
constexpr uint32_t kStormTicks = 600;
// Baseline forks at one tick before the fork counts as unrecoverable.
constexpr uint32_t kForkStreakLimit = 3;

bool active() { return g_rbe.rb && mnet_rb_is_active(g_rbe.rb); }
uint32_t load_tick() { return g_rbe.rb ? mnet_rb_get_load_tick(g_rbe.rb) : 0; }

RbAbortDecision s_last{};

void abort_as(uint32_t cls, uint32_t realign, const char* text) {
    NetplayRbEngine& e = g_rbe;
    e.abort_wire_class = cls;
    e.abort_wire_realign_tick = realign;
    s_last.wire_class = cls;
    s_last.realign_tick = realign;
    rb_abort_episode(text);
}

// An abort with a tick both sides trust goes back there, as the peer told of
// it does: the realign is queued for the match's driver to take.
void abort_to(uint32_t cls, uint32_t tip, const char* text) {
    abort_as(cls, tip, text);
    if (!g_rbe.joint_recovery) psx_netplay_rb_schedule_live_realign(tip, text);
}

void cool_down(uint32_t live, uint32_t ticks, const char* text, uint32_t cls) {
    NetplayRbEngine& e = g_rbe;
    e.rewind_cooldown_until = std::max(e.rewind_cooldown_until, live + ticks);
    e.promote_sweep = 1;
    s_last.cooldown_until = e.rewind_cooldown_until;
    rbe_say("psxmorvek: rb rewind cooldown until sim=%u (%s (live=%u streak=%u class=%u))\n", e.rewind_cooldown_until,
            text, live, e.bl_mismatch_streak, cls);
}

// A peer's abort taken here: class 0 clears the cooldown, the others raise
// the baseline streak and cool down for their class.
void take_peer_class(uint32_t live, uint32_t ticks, const char* text, uint32_t cls) {
    NetplayRbEngine& e = g_rbe;
    if (cls == 0) {
        e.bl_mismatch_streak = 0;
        e.rewind_cooldown_until = s_last.cooldown_until = 0;
        rbe_say("psxmorvek: rb rewind cooldown cleared (%s (live=%u streak=%u class=%u))\n", text, live,
                e.bl_mismatch_streak, cls);
        return;
    }
    ++e.bl_mismatch_streak;
    if (cls == 2) e.bl_mismatch_streak = std::max(e.bl_mismatch_streak, 2u);
    cool_down(live, ticks, text, cls);
}

void lower_fork_cap(uint32_t tick, const char* what) {
    NetplayRbEngine& e = g_rbe;
    if (!tick || (e.bl_fork_cap && tick >= e.bl_fork_cap)) return;
    e.bl_fork_cap = tick;
    e.fork_cap_bisect_said = e.fork_cap_floor_said = e.fork_cap_refuse_said = 0;  // a new cap's lines
    rbe_say("psxmorvek: rb fork cap — next load must be < %u (%s)\n", tick, what);
}

void drop_fork_cap_at(uint32_t load) {
    if (load && g_rbe.bl_fork_cap == load) g_rbe.bl_fork_cap = 0;
}

// Back to the matched load both machines stand on, when the ring has it.
void keep_pin(uint32_t load, const char* why) {
    const NetplayRbEngine& e = g_rbe;
    if (load && !e.joint_recovery && e.snaps && mbe_snap_ring_has(e.snaps, load))
        psx_netplay_rb_schedule_live_realign(load, why);
}

// A resimulation that parted from the peer's. During a heal or a platform's
// nondeterminism the matched pin is kept; a first one while a post-movie heal
// is eligible asks for the heal's key frame; two at one sim tick are a storm:
// the machines are not deterministic there, and rolling back again would
// only fail again. true: decided here.
bool resim_diverged(const RbAbortReason& r, uint32_t load, uint32_t live, const char* text) {
    NetplayRbEngine& e = g_rbe;
    NetplayRbFmv& f = g_rbfmv;
    if (r.sim && r.sim != e.resim_diverge_tick) {
        e.resim_diverge_tick = r.sim;
        e.resim_diverge_streak = 1;
    } else {
        ++e.resim_diverge_streak;
    }
    if (f.heal_kf || e.platform_nondet) {
        rbe_say("psxmorvek: rb resim diverge during heal sim=%u load=%u — keep matched pin (no load-1 realign)\n",
                r.sim, load);
        drop_fork_cap_at(load);
        abort_as(1, 0, text);
        rb_post_fmv_platform_nondet_enter(load, r.sim, live, text);
        keep_pin(load, "platform nondet keep pin");
        return true;
    }
    lower_fork_cap(load, "resim diverge there");
    if (e.resim_diverge_streak == 1 && rb_post_fmv_heal_eligible() && r.sim != f.heal_fork_tick &&
        f.heal_loop_count == 0) {
        rbe_say("psxmorvek: rb post-FMV heal escalate (resim diverge sim=%u load=%u — next begin apply-only KF)\n",
                r.sim, load);
        drop_fork_cap_at(load);
        f.request_heal = 1;
        abort_as(1, 0, text);
        e.rewind_cooldown_until = s_last.cooldown_until = 0;
        rbe_say("psxmorvek: rb rewind cooldown cleared (%s)\n", "post-FMV heal escalate");
        // The host begins the heal's episode at the tick that parted.
        const int32_t slot = rbe_local_slot();
        if (slot <= 0 && r.sim)
            psx_netplay_rb_begin_rewind(r.sim, rbe_seat_count() >= 2 ? (slot < 0 ? 1 : 1 - slot) : 0);
        return true;
    }
    if (e.resim_diverge_streak <= 1) return false;
    rbe_say(
        "psxmorvek: rb DESYNC — resim diverge storm sim=%u (%u× same tick; matched baseline nondeterminism) — "
        "keep-live KF stream, cooldown %u ticks\n",
        e.resim_diverge_tick, e.resim_diverge_streak, kStormTicks);
    abort_as(2, 0, text);
    drop_fork_cap_at(load);
    rb_post_fmv_platform_nondet_enter(load, e.resim_diverge_tick, live, "resim diverge storm");
    keep_pin(load, "resim storm keep pin");
    cool_down(live, kStormTicks, "DESYNC resim diverge storm", 2);
    return true;
}

}  // namespace

void psx_netplay_rb_abort_realign(const RbAbortReason& r, const char* text) {
    NetplayRbEngine& e = g_rbe;
    s_last = RbAbortDecision{};
    s_last.decided = 1;
    if (e.joint_recovery) {
        rb_abort_episode(text);
        rb_joint_close(text);
        return;
    }
    const uint32_t live = rbe_live_tick();
    const uint32_t load = load_tick() ? load_tick() : r.load;
    bool baseline_fork = false;
    if (r.kind == RbAbortKind::kFmvMediaLoad) lower_fork_cap(load, "FMV media load");
    if (r.kind == RbAbortKind::kBaseline) {
        lower_fork_cap(load_tick(), "baseline mismatch there");
        baseline_fork = true;
    }
    if (r.kind == RbAbortKind::kResimCore) {
        if (resim_diverged(r, load, live, text)) return;
    } else {
        e.resim_diverge_streak = e.resim_diverge_tick = 0;
    }
    uint32_t tip = 0;
    const bool have_tip = psx_netplay_rb_pick_realign_tip(&tip) != 0;
    if (r.kind == RbAbortKind::kPostDiverge && active()) {
        MNetRollback* rb = e.rb;
        rbe_say("psxmorvek: rb POST-DIVERGE diag epoch=%u load=%u tip=%u seal_base=%u span=%u sealed=%d why=%s\n",
                mnet_rb_get_epoch_id(rb), load_tick(), mnet_rb_get_target_tick(rb), mnet_rb_get_seal_base_tick(rb),
                mnet_rb_get_seal_span(rb), mnet_rb_inputs_sealed(rb), text);
    }
    if (!e.bl_fork_cap) e.fork_streak = e.fork_streak_tick = 0;
    if (baseline_fork) {
        const uint32_t fork = e.bl_fork_cap ? e.bl_fork_cap : (have_tip ? tip : 0);
        if (fork == e.fork_streak_tick && e.fork_streak) {
            ++e.fork_streak;
        } else {
            e.fork_streak_tick = fork;
            e.fork_streak = 1;
        }
        if (e.fork_streak > kForkStreakLimit) {
            rbe_say(
                "psxmorvek: rb DESYNC — unrecoverable fork at tick=%u (%u consecutive baseline mismatches: %s) — "
                "keep-live, cooldown %u ticks\n",
                have_tip && tip ? tip : fork, e.fork_streak, text, kStormTicks);
            abort_as(2, 0, text);
            cool_down(live, kStormTicks, "DESYNC fork storm", 2);
            return;
        }
    }
    uint32_t cls = 1;
    if (r.kind == RbAbortKind::kPostDiverge && have_tip) {
        e.bl_mismatch_streak = 0;
        abort_to(0, tip, text);
        e.rewind_cooldown_until = 0;
        s_last.cooldown_until = 0;
        rbe_say("psxmorvek: rb rewind cooldown cleared (%s (live=%u streak=%u class=%u))\n", text, live,
                e.bl_mismatch_streak, 0u);
        return;
    }
    if (have_tip) {
        if (r.kind != RbAbortKind::kOther) {
            cls = ++e.bl_mismatch_streak <= 1 ? 1 : 2;
        } else {
            e.bl_mismatch_streak = 0;
        }
        abort_to(cls, tip, text);
        if (baseline_fork) np_sched_arm_absurd_invent_catchup();
    } else {
        ++e.bl_mismatch_streak;
        cls = 3;
        if (baseline_fork)
            rbe_say("psxmorvek: rb realign SKIPPED — no snap below fork cap %u (%s); keep-live\n", e.bl_fork_cap, text);
        abort_as(3, 0, text);
    }
    cool_down(live, kClassTicks[cls], text, cls);
}

void psx_netplay_rb_end_episode_alone(const char* why) {
    NetplayRbEngine& e = g_rbe;
    s_last = RbAbortDecision{};
    s_last.decided = 1;
    e.abort_from_peer = 1;  // nobody is left to tell
    rb_abort_episode(why);
    rb_joint_close(why);
}

void psx_netplay_rb_on_peer_abort(uint32_t epoch, uint32_t cls, uint32_t realign) {
    NetplayRbEngine& e = g_rbe;
    // The peer sends each abort three times.
    if (int64_t(epoch) == e.peer_abort_last_epoch) return;
    e.peer_abort_last_epoch = epoch;
    const uint32_t live = rbe_live_tick();
    const uint32_t ticks = cls < 4 ? kClassTicks[cls] : kClassTicks[1];
    char text[96];
    if (active() && mnet_rb_get_epoch_id(e.rb) == epoch) {
        std::snprintf(text, sizeof text, "peer abort epoch=%u class=%u realign=%u", epoch, cls, realign);
        const bool applied = e.episode_snap_applied != 0, follow = !psx_netplay_rb_originated();
        // A realign below our load: the peer trusts nothing from the load on
        // (its baseline differed there), so the next begin goes below it.
        if (cls >= 1 && realign && realign < load_tick()) lower_fork_cap(load_tick(), "the peer realigns below it");
        uint32_t tip = 0;
        const bool have_tip = psx_netplay_rb_pick_realign_tip(&tip) != 0;
        e.abort_from_peer = 1;
        rb_abort_episode(text);
        s_last = RbAbortDecision{1, cls, realign, e.rewind_cooldown_until};
        // The peer names the tick both sides go back to; without one this
        // side's loaded state goes back to the newest tick it trusts.
        const bool honored = psx_netplay_rb_honor_peer_abort_realign(realign, follow ? 1 : 0, text) != 0;
        if (applied && have_tip && !honored && !e.joint_recovery) psx_netplay_rb_schedule_live_realign(tip, text);
        take_peer_class(live, ticks, text, cls);
        return;
    }
    // Nothing of ours to end: only a repeated divergence or one without a
    // snapshot to realign from keeps this side from rewinding a while.
    std::snprintf(text, sizeof text, "peer abort (idle) epoch=%u class=%u", epoch, cls);
    rbe_say("psxmorvek: rb %s\n", text);
    // An episode this side refused: the host's key-frame probe for it is over.
    if (!active()) rb_media_kf_guest_give_up();
    // A realign the peer names is honoured while this side is idle too (an
    // episode it never took): the peer goes back there, and the ticks this
    // side ran past it run again.
    // An episode this side ended itself already went back (its own realign).
    const bool ended_here = e.last_ended_epoch[epoch & 7u] >= int64_t(epoch);
    const bool honored =
        !active() && !ended_here && realign && psx_netplay_rb_honor_peer_abort_realign(realign, 0, text) != 0;
    if (!honored) {
        if (cls == 2 || cls == 3) cool_down(live, ticks, text, cls);
        return;
    }
    take_peer_class(live, ticks, text, cls);
}

RbAbortDecision psx_netplay_rb_last_abort() { return s_last; }

void rb_abort_as_class(uint32_t cls, uint32_t realign, const char* text) {
    s_last = RbAbortDecision{};
    s_last.decided = 1;
    s_last.cooldown_until = g_rbe.rewind_cooldown_until;
    abort_as(cls, realign, text);
}

void rb_cooldown_extend(uint32_t ticks, const char* text, uint32_t cls) {
    cool_down(rbe_live_tick(), ticks, text, cls);
}

void rb_cooldown_clear(const char* text) {
    NetplayRbEngine& e = g_rbe;
    e.rewind_cooldown_until = 0;
    e.promote_sweep = 0;
    s_last.cooldown_until = 0;
    rbe_say("psxmorvek: rb rewind cooldown cleared (%s)\n", text);
}
