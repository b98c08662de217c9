// A mismatch that comes while an episode runs is taken into it: its target
// is raised, or part of it is replayed again (at once, or after the tip hold
// when it holds), instead of opening a second episode. A peer's commit below
// an extension ends it there: the peer already left the episode.
#include <algorithm>
#include <cstdio>

#include "mnet_hash_check.h"
#include "mnet_rollback.h"
#include "psx_netplay_digest.h"
#include "psx_netplay_rb.h"
#include "psx_snap_ring.h"
#include "rollback/rb_engine_state.h"
#include "rollback/rb_episode_state.h"

namespace {

// Folds a new mismatch into the running episode by raising its target, signing the changed input
// rows again and replaying the part they touch. Local mismatches enter through
// psx_netplay_rb_tip_extend and the peer's repeated begins through rb_follow_tip_extend. Outside a
// hold the replay is scheduled at once as a pending load, which psx_netplay_rb_apply_rereplay_load
// carries out later; in the COMMIT phase, which is the tip hold, it waits in the tip_hold_rereplay
// fields until the flush. A peer commit below the extension ends it in
// rb_maybe_abandon_tip_extend, and a correction that outlives its episode is queued until a new
// rewind can begin. All of this state lives in g_rbe and its bookkeeping, e.rb.
constexpr uint32_t kSealSpan = 64;
constexpr uint8_t kTipSyncBegin = 1;
// Set in a begin's flags, this asks the follower to replay again even when the target has not
// moved.
constexpr uint8_t kBeginRereplay = 0x02;

// Without bookkeeping the phase reads as LIVE, so the phase tests below fail without a null check
// of their own.
uint32_t tip_phase() { return g_rbe.rb ? mnet_rb_get_phase(g_rbe.rb) : MNET_RB_LIVE; }
uint32_t tip_epoch_id() { return g_rbe.rb ? mnet_rb_get_epoch_id(g_rbe.rb) : 0; }

// The tick a peer committed this episode through (0: none yet).
uint32_t peer_commit() { return rbe_peer_commit_through(tip_epoch_id()); }

}  // namespace

// The begin again, so a follower takes the new target or replays again.
void rb_announce_begin(uint32_t mismatch, uint8_t flags) {
    NetplayRbEngine& e = g_rbe;
    MNetSession* s = rbe_session();
    // A side that follows the peer's episode does not announce; the begin belongs to the side that
    // opened it.
    if (!s || mnet_rb_is_from_peer_notify(e.rb)) return;
    const int32_t seat = mnet_rb_get_corrected_slot(e.rb);
    // An episode with no corrected seat goes out as seat 0, as the field is an unsigned byte. The
    // lowest flag bit tells of a light tip, so a replay request of 0x02 becomes 0x03 when one is
    // recommended, before the live-load bit is added.
    rbe_sess_send_sync(
        s, tip_epoch_id(), mismatch, mnet_rb_get_load_tick(e.rb), mnet_rb_get_target_tick(e.rb),
        uint8_t(seat < 0 ? 0 : seat & 0xFF), kTipSyncBegin,
        uint8_t(flags | (mnet_rb_recommend_light_tip(e.rb) ? 1 : 0) | (e.begin_live_load ? kBeginLiveTip : 0)));
}

namespace {

void announce(uint32_t mismatch, uint8_t flags) { rb_announce_begin(mismatch, flags); }

// Moves the hold's deadline forward and not back: with a runway of 12, target 200 gives 212, but a
// deadline already at 220 stays.
void raise_until(uint32_t target) {
    NetplayRbEngine& e = g_rbe;
    const uint32_t until = target + mnet_rb_get_tip_runway(e.rb);
    if (until > e.tip_hold_until) e.tip_hold_until = until;
}

// The replay goes back to `mismatch`: from the live state when it already
// stands where that replay would start, else from a snapshot at or below it.
void schedule_rereplay(uint32_t mismatch) {
    NetplayRbEngine& e = g_rbe;
    const uint32_t load = mnet_rb_get_load_tick(e.rb), target = mnet_rb_get_target_tick(e.rb);
    // The tick whose end state the replay needs: a mismatch at 105 wants tick 104, but nothing
    // below the episode's load. The test for 0 keeps the subtraction from wrapping.
    const uint32_t prefer = std::max(load, mismatch ? mismatch - 1 : 0);
    if (psx_netplay_rb_tip_extend_keep_live(prefer)) return;
    // A replay that has not yet passed prefer will read the newly signed rows when it reaches
    // them, so loading again would only repeat work.
    if (tip_phase() == MNET_RB_REPLAY && e.episode_snap_applied && !e.pending_load_valid &&
        rbe_sess_sim_tick(rbe_session()) <= prefer) {
        rbe_say("psxmorvek: rb tip-extend continue replay at sim=%u (prefer=%u target=%u, nothing to redo)\n",
                rbe_sess_sim_tick(rbe_session()), prefer, target);
        return;
    }
    MbeSnapRing* ring = e.snaps;
    const bool has_prefer = ring && mbe_snap_ring_has(ring, prefer);
    uint32_t at = load;
    // The episode's own load tick is taken when the pin or the ring holds it, even if a nearer
    // snapshot exists. The search further up starts only when both lack it.
    if (!(e.pin_valid && e.pin_tick == load) && !(ring && mbe_snap_ring_has(ring, load))) {
        if (has_prefer) {
            at = prefer;
        } else if (ring) {
            // Prefer was already missed, so this walks down from it to the newest image above
            // load. Load itself was ruled out before.
            for (uint32_t t = prefer; t > load; --t)
                if (mbe_snap_ring_has(ring, t)) {
                    at = t;
                    break;
                }
        }
        // When the ring has no image at the chosen tick, a pin later than it is used; an older pin
        // changes nothing.
        if (ring && !mbe_snap_ring_has(ring, at) && e.pin_valid) at = std::max(at, e.pin_tick);
    }
    // Nothing is loaded here. The pending tick and tip_extend_rereplay together tell
    // psx_netplay_rb_apply_rereplay_load that this load is its own, and it also requires the
    // REPLAY phase set below.
    e.pending_load_tick = at;
    e.pending_load_valid = 1;
    e.tip_extend_rereplay = 1;
    e.pending_resume_valid = e.episode_snap_applied = 0;
    // What was proven so far rests on the rows as they were before, so the POST state is dropped
    // before the phase goes back to REPLAY.
    psx_netplay_rb_post_reset();
    mnet_rb_set_phase(e.rb, MNET_RB_REPLAY);
    rbe_say("psxmorvek: rb tip-extend rereplay load=%u prefer=%u target=%u has_prefer=%d\n", at, prefer, target,
            has_prefer ? 1 : 0);
}

// The deferred re-replay of a hold: started from `from` when none waits, its
// mismatch lowered to `mismatch`.
void defer_rereplay(uint32_t from, uint32_t mismatch) {
    // The start stays where the first deferral put it, since the ticks after it were added by
    // raises. A hold at 200 raised to 205 for mismatch 198 and then hit at 195 keeps from=200 and
    // lowers the mismatch to 195.
    NetplayRbEngine& e = g_rbe;
    if (!e.tip_hold_rereplay_pending) {
        e.tip_hold_rereplay_pending = 1;
        e.tip_hold_rereplay_from = from;
        e.tip_hold_rereplay_mismatch = mismatch;
    } else if (mismatch < e.tip_hold_rereplay_mismatch) {
        e.tip_hold_rereplay_mismatch = mismatch;
    }
}

// The seat a kept correction is for: the episode's corrected seat, else
// (an episode begun for a divergence names none) the other seat of two, as
// for a new episode; a seat-less correction would be dropped.
int32_t correction_seat() {
    const int32_t corrected = mnet_rb_get_corrected_slot(g_rbe.rb), slot = rbe_local_slot();
    if (corrected >= 0) return corrected;
    if (rbe_seat_count() < 2) return slot < 0 ? 0 : slot;
    // Local seat 0, or an unknown one, gives seat 1; any other local seat gives 0.
    return slot == 0 || slot < 0 ? 1 : 0;
}

// The snapshot a peer's commit at `commit` is taken at: the ring's, a
// hold's tip still owed to the next safe point, the pin's, or the newest one
// below it.
bool commit_snap(uint32_t commit, bool hold, uint32_t* out) {
    // On failure returns false and leaves *out unwritten.
    const NetplayRbEngine& e = g_rbe;
    MbeSnapRing* ring = e.snaps;
    if (ring && mbe_snap_ring_has(ring, commit)) {
        *out = commit;
        return true;
    }
    // The owed value is the tip plus one, hence commit + 1. The image does not exist yet, so this
    // answer is accepted for a hold alone, whose end leaves the save request standing.
    if (hold && rbe_tip_snap_owed() == commit + 1) {
        rbe_say("psxmorvek: rb tip-extend abandon snap owed commit=%u (the hold's tip, at the next safe point)\n",
                commit);
        *out = commit;
        return true;
    }
    uint32_t snap = 0;
    bool found = false;
    // A pin at or below the commit is taken before the ring is searched, even if the ring holds a
    // newer image under the commit. A pin of tick 0 is not used.
    if (e.pin_valid && e.pin_tick >= 1 && e.pin_tick <= commit) {
        snap = e.pin_tick;
        found = true;
    } else if (ring && mbe_snap_ring_count(ring)) {
        const uint32_t oldest = mbe_snap_ring_oldest_tick(ring);
        // The test reads t before the decrement: commit 50 with oldest 48 looks at 49 and 48. A
        // commit at or below the oldest tick runs no step, so t cannot wrap inside the body.
        for (uint32_t t = commit; t-- > oldest;)
            if (mbe_snap_ring_has(ring, t)) {
                snap = t;
                found = true;
                break;
            }
    }
    if (!found) return false;
    rbe_say("psxmorvek: rb tip-extend abandon snap fallback commit=%u → snap=%u\n", commit, snap);
    *out = snap;
    return true;
}

}  // namespace

// Avoids a load when the machine already stands at the end of `tick`. Returns 1 when the live
// state was kept and the replay or the verify was set going from it, and 0 with nothing changed
// otherwise.
int psx_netplay_rb_tip_extend_keep_live(uint32_t tick) {
    NetplayRbEngine& e = g_rbe;
    const CPUState* cpu = rbe_cpu();
    if (!e.rb || !cpu || !e.resim_audit_valid || e.resim_audit_sim != tick) return 0;
    // The recorded audit must be for this tick and its digest must still equal the live machine's;
    // a machine that has run on since would not match.
    if (netplay_core_digest(cpu) != e.resim_audit_core) return 0;
    const uint32_t sim = rbe_sess_sim_tick(rbe_session());
    // The session's clock must agree as well: it stands at tick + 1, or still at tick with no
    // advance owed.
    if (sim != tick + 1 && !(sim == tick && !e.needs_advance)) return 0;
    // The ring's image of this tick now counts as authoritative, so psx_netplay_rb_request_snap
    // does not save over it outside a resimulation. The mark is only ever raised here.
    if (psx_netplay_rb_pick_snap_resume_pc(cpu, 0) && e.snaps && mbe_snap_ring_has(e.snaps, tick) &&
        tick > e.auth_snap_through)
        e.auth_snap_through = tick;
    // A load left pending would overwrite the state just kept, so it is cancelled and the snapshot
    // counts as applied.
    e.pending_load_valid = e.tip_extend_rereplay = e.pending_resume_valid = 0;
    e.episode_snap_applied = 1;
    psx_netplay_rb_post_reset();
    mnet_rb_set_phase(e.rb, MNET_RB_REPLAY);
    rbe_say("psxmorvek: rb tip-extend KEEP-LIVE tick=%u core=%08x target=%u (skip stale ring reload)\n", tick,
            e.resim_audit_core, mnet_rb_get_target_tick(e.rb));
    if (tick >= mnet_rb_get_target_tick(e.rb)) {
        // Nothing left to replay: the kept state is proven at once.
        psx_netplay_rb_enter_verify_at_tip(tick, netplay_core_digest(cpu), netplay_av_digest());
        return 1;
    }
    // The kept state is the end of `tick`, so the replay goes on with the tick after it.
    psx_netplay_rb_replay_seek(tick + 1);
    return 1;
}

// Returns 1 when the episode took the mismatch in or was settled because of it, and 0 when the
// mismatch stays with the caller. The changed row is signed again first; after that the phase
// decides whether the target is raised, a replay is scheduled, or the hold just lasts longer.
int psx_netplay_rb_tip_extend(uint32_t mismatch, int seat) {
    NetplayRbEngine& e = g_rbe;
    const uint32_t ph = tip_phase();
    // Relies on the phase values running in order from SEAL to COMMIT.
    if (!e.rb || ph < MNET_RB_SEAL || ph > MNET_RB_COMMIT) return 0;
    const bool hold = ph == MNET_RB_COMMIT;
    const uint32_t live = rbe_live_tick(), target = mnet_rb_get_target_tick(e.rb);
    if (rb_in_fmv_lockstep_window()) {
        if (hold) {
            rbe_say("psxmorvek: rb tip-extend REFUSED mismatch=%u — FMV lockstep (tip-hold commit)\n", mismatch);
            psx_netplay_rb_finalize_tip_hold();
            return 1;
        }
        // Limits the message to one per live tick, as the same refusal can come many times in a
        // frame. The start value differs from any ordinary tick, so tick 0 is logged too.
        static uint32_t s_logged = ~0u;
        if (s_logged != live) {
            s_logged = live;
            rbe_say(
                "psxmorvek: rb tip-extend REFUSED mismatch=%u — FMV lockstep (keep target=%u; no raise through "
                "media)\n",
                mismatch, target);
        }
        return 0;
    }
    const int32_t corrected = mnet_rb_get_corrected_slot(e.rb);
    // A replay cannot reach back before its own load, and an episode corrects one seat. A negative
    // seat on either side matches whatever the other is.
    if (mismatch < mnet_rb_get_load_tick(e.rb) || (seat >= 0 && corrected >= 0 && seat != corrected)) return 0;
    if (const uint32_t commit = peer_commit(); commit && commit <= target) {
        rbe_say("psxmorvek: rb tip-extend REFUSED mismatch=%u — peer COMMIT epoch=%u tick=%u (tip=%u)\n", mismatch,
                tip_epoch_id(), commit, target);
        // The abandon step does nothing for a commit below the target unless an extension start is
        // known, so a hold without one is given its own target as that start.
        if (hold && !e.tip_hold_rereplay_pending && !e.tip_extend_from_tick) e.tip_extend_from_tick = target;
        // In the handshake phases there is no replay to abandon, so the mismatch stays with the
        // caller.
        if (ph != MNET_RB_REPLAY && ph != MNET_RB_VERIFY && !hold) return 0;
        rb_maybe_abandon_tip_extend();
        return 1;
    }
    // With target 100, mismatch 98 and live 103, want is 103 and the target is raised by three
    // ticks.
    const uint32_t want = std::max({target, mismatch, live});
    const bool raise = want > target;
    bool rereplay = false;
    // Target 100, mismatch 98 and live 103 replay again in all three phases: a hold because 103 is
    // past the target, REPLAY because 98 lies behind live, VERIFY because 98 is inside the proven
    // span. In the handshake phases it stays false, as no tick has been replayed.
    if (hold) rereplay = std::max(mismatch, live) > target;
    else if (ph == MNET_RB_REPLAY) rereplay = mismatch < live;
    else if (ph == MNET_RB_VERIFY) rereplay = mismatch <= target;
    if (raise && !mnet_rb_can_extend_target(e.rb, want)) {
        if (hold) {
            rbe_say("psxmorvek: rb tip-extend SPAN CAP epoch=%u %u→%u (seal span would exceed %u) — tip-hold commit\n",
                    tip_epoch_id(), target, want, kSealSpan);
            // The hold is committed as it stands, and the 0 returned below still leaves the
            // mismatch to the caller.
            psx_netplay_rb_finalize_tip_hold();
        }
        return 0;
    }
    if (ph == MNET_RB_VERIFY || hold) {
        psx_netplay_rb_post_reset();
        // Remembers the last tick before the extension, which a later peer commit is compared
        // with. A hold with a replay already waiting keeps that earlier start, so raises from 200
        // to 205 and then to 209 still count from 200.
        if (raise) e.tip_extend_from_tick = hold && e.tip_hold_rereplay_pending ? e.tip_hold_rereplay_from : target;
    }
    const int row_seat = seat >= 0 ? seat : corrected;
    // Both ends of the range are the same tick: just the mismatching row is signed again here, the
    // raised ones below.
    if (row_seat >= 0) mnet_rb_resign_slot_range(e.rb, row_seat, mismatch, mismatch);
    if (raise) {
        if (!mnet_rb_extend_target(e.rb, want)) return 0;
        // The added ticks, target + 1 to want, must be signed before the export sends them.
        if (row_seat >= 0) mnet_rb_resign_slot_range(e.rb, row_seat, target + 1, want);
        // The raised rows go to the peers as the begin's did.
        rb_export_local_seals();
        // A plain raise repeats the episode's first mismatch without the replay flag, so the
        // follower moves its target and need not go back.
        announce(rereplay ? mismatch : mnet_rb_get_mismatch_tick(e.rb), rereplay ? 0x02 : 0);
        rbe_say("psxmorvek: rb tip-extend epoch=%u %u→%u mismatch=%u slot=%d (light=%u rereplay=%d)\n", tip_epoch_id(),
                target, want, mismatch, seat, unsigned(mnet_rb_recommend_light_tip(e.rb)), rereplay ? 1 : 0);
        if (!rereplay) {
            if (ph == MNET_RB_VERIFY) {
                // The machine stands at the end of the old target, which is where the added ticks
                // begin, so the phase returns to REPLAY with no load.
                e.pending_load_valid = e.tip_extend_rereplay = e.pending_resume_valid = 0;
                e.episode_snap_applied = 1;
                mnet_rb_set_phase(e.rb, MNET_RB_REPLAY);
                rbe_say("psxmorvek: rb tip-extend Verify→Replay raise-only epoch=%u %u→%u first=%u (no snap)\n",
                        tip_epoch_id(), target, want, target + 1);
            } else if (hold) {
                raise_until(want);
                ++e.tip_hold_coalesce_n;
            }
            return 1;
        }
    } else if (!rereplay) {
        // Before the replay starts, signing the row again is enough: the replay reads it when it
        // gets there. The same holds for a running replay that has not reached the mismatch. A
        // hold is given a fresh runway instead.
        if (ph == MNET_RB_SEAL || ph == MNET_RB_PHASE_BASELINE)
            rbe_say("psxmorvek: rb tip-extend defer-rereplay epoch=%u mismatch=%u target=%u (handshake phase=%d)\n",
                    tip_epoch_id(), mismatch, target, int(ph));
        else if (hold) {
            raise_until(target);
            ++e.tip_hold_coalesce_n;
        }
        return 1;
    } else {
        // The target is unchanged, so without the flag a follower would take this begin for a
        // repeat and do nothing.
        announce(mismatch, 0x02);
        rbe_say("psxmorvek: rb tip-extend same-target rereplay epoch=%u mismatch=%u tip=%u slot=%d\n", tip_epoch_id(),
                mismatch, target, seat);
    }
    if (hold) {
        // In a hold the replay is noted and not started, so further mismatches can join it and one
        // flush redoes them together.
        defer_rereplay(target, mismatch);
        raise_until(want);
        ++e.tip_hold_coalesce_n;
        rbe_say("psxmorvek: rb tip-extend rereplay DEFER epoch=%u mismatch=%u from=%u tip=%u slot=%d coalesce_n=%u\n",
                tip_epoch_id(), mismatch, e.tip_hold_rereplay_from, want, seat, e.tip_hold_coalesce_n);
    } else {
        schedule_rereplay(mismatch);
        raise_until(want);
        e.tip_hold_quiet_t0_ms = 0;
        rbe_say("psxmorvek: rb tip-extend rereplay epoch=%u mismatch=%u prior_tip=%u slot=%d until=%u\n",
                tip_epoch_id(), mismatch, target, seat, e.tip_hold_until);
    }
    e.tip_hold_block_quiet = 0;
    return 1;
}

// Compares the peer's commit for this episode with where the extension began, and leaves the
// episode if the peer stopped short of the raised target. Returns 1 when that settled the episode,
// and 0 when there is no commit yet or it changes nothing.
int rb_maybe_abandon_tip_extend() {
    NetplayRbEngine& e = g_rbe;
    const uint32_t ph = tip_phase();
    if (!e.rb) return 0;
    const uint32_t target = mnet_rb_get_target_tick(e.rb);
    const bool hold = ph == MNET_RB_COMMIT;
    // A joint recovery's peer commit at the POST target stands for the POST.
    if (e.joint_recovery && ph == MNET_RB_VERIFY && e.episode_baseline_matched && e.local_post_sent && target &&
        peer_commit() == target && e.post_target == target) {
        // Committed as by a matched POST, and said so.
        psx_netplay_rb_replay_note_commit();
        psx_netplay_rb_ownership_on_post_match(target);
        return 1;
    }
    if (ph != MNET_RB_REPLAY && ph != MNET_RB_VERIFY && !hold) return 0;
    // The recorded start comes first, then a hold's waiting replay; 0 means that the episode was
    // not extended.
    const uint32_t from = e.tip_extend_from_tick                ? e.tip_extend_from_tick
                          : hold && e.tip_hold_rereplay_pending ? e.tip_hold_rereplay_from
                                                                : 0;
    if (!from && !hold) return 0;
    // In VERIFY the peer's commit is weighed only once this side's POST is out, and only when it
    // lies below that POST's target.
    if (ph == MNET_RB_VERIFY && !e.local_post_sent) return 0;
    const uint32_t commit = peer_commit();
    if (!commit) return 0;
    if (ph == MNET_RB_VERIFY && commit >= e.post_target) return 0;
    // A commit at or past the held target covers every extension of it:
    // the peer proved the raised target too (a follower's raise taken from
    // the leader leaves its old target as the extension's start).
    if (hold && (!from || commit >= target)) {
        // A hold that was not extended goes on while the peer's commit is still below its target.
        if (commit < target) return 0;
        rbe_say("psxmorvek: rb tip-hold peer COMMIT epoch=%u tick=%u — finalize (peer left episode)\n", tip_epoch_id(),
                commit);
        psx_netplay_rb_finalize_tip_hold();
        return 1;
    }
    if (!from || commit > target) return 0;
    // Outside a hold the commit must lie inside the extension: from=200 and target=208 accept 200
    // or 204. 195 is before the agreed start, and 208 means that the peer took the whole
    // extension.
    if (!(hold || from == commit || (commit < target && from < commit))) return 0;
    uint32_t snap = 0;
    // With no image to stand on, the episode is left running.
    if (!commit_snap(commit, hold, &snap)) return 0;
    if (!hold) {
        rbe_say(
            "psxmorvek: rb tip-extend ABANDON — peer COMMIT epoch=%u tick=%u (extend_from=%u post_target=%u) — "
            "commit there\n",
            tip_epoch_id(), commit, from, e.post_target);
        // Agreement is recorded at the snapshot, not at the commit: a commit at 204 whose nearest
        // image is 200 counts as agreed through 200, the tick that can really be loaded.
        e.agreed_valid = 1;
        e.agreed_through = e.agreed_span_lo = snap;
        if (e.b.hash_check) mnet_hc_prime_after(e.b.hash_check, snap);
        psx_netplay_rb_advertise_agreed_resolved(snap);
        e.abort_wire_class = 0;
        e.abort_wire_realign_tick = snap;
        e.bl_mismatch_streak = 0;
        rb_abort_episode("tip-extend abandon (peer committed below extension)");
        // A joint recovery gets no live realign from here; otherwise the machine is sent back to
        // the agreed snapshot.
        if (!e.joint_recovery) psx_netplay_rb_schedule_live_realign(snap, "tip-extend abandon");
        e.rewind_cooldown_until = 0;
        psx_netplay_hc_fork_recovery_restart();
        return 1;
    }
    rbe_say(
        "psxmorvek: rb tip-extend ABANDON (TipHold) — peer COMMIT epoch=%u tick=%u (extend_from=%u tip=%u) — "
        "finalize\n",
        tip_epoch_id(), commit, from, target);
    const uint32_t m = e.tip_hold_rereplay_pending ? e.tip_hold_rereplay_from : from;
    if (e.tip_hold_rereplay_pending && m >= 1 && m < target) {
        // Keeps the tick to correct once the hold is gone. With m=200 and target=205 a mismatch at
        // 203 is kept, while one at 198 is outside the extension and becomes 201.
        uint32_t bad = e.tip_hold_rereplay_mismatch;
        if (bad <= m || bad > target) bad = m + 1;
        // The finalize clamps its commit to this tick, so lowering it to the snapshot keeps the
        // commit at a state that can be loaded.
        e.tip_hold_rereplay_from = std::min(m, snap);
        // Must be read before the finalize, which resets the bookkeeping that holds the corrected
        // seat.
        const int32_t seat = correction_seat();
        psx_netplay_rb_finalize_tip_hold();
        rbe_say("psxmorvek: rb peer COMMIT retains correction t=%u slot=%d after matched tip=%u\n", bad, seat, target);
        // Queued after the finalize, because a new rewind is not begun while an episode is active.
        psx_netplay_requeue_correction(bad, seat);
    } else {
        // No replay waits here; the flag is set so that the finalize clamps its commit. Target 205
        // with a snapshot at 200 then commits through 200 and not 205.
        e.tip_hold_rereplay_pending = 1;
        e.tip_hold_rereplay_from = snap;
        psx_netplay_rb_finalize_tip_hold();
    }
    e.tip_hold_block_quiet = 0;
    return 1;
}

// The follower's half: takes a begin received for the running episode. Returns 0 when it asks for
// nothing new, and 1 when it was handled, which includes a raise that was refused.
int rb_follow_tip_extend(uint32_t mismatch, uint32_t target, int seat, uint8_t flags) {
    NetplayRbEngine& e = g_rbe;
    if (!e.rb || !mnet_rb_is_active(e.rb)) return 0;
    const uint32_t cur = mnet_rb_get_target_tick(e.rb), ph = tip_phase(), epoch = tip_epoch_id();
    const bool flagged = (flags & kBeginRereplay) != 0;
    // A higher target is an extension, an equal one counts only with the replay flag, and a lower
    // one is not followed.
    if (!(target > cur || (flagged && target >= cur))) return 0;
    const bool hold = ph == MNET_RB_COMMIT, raise = target > cur;
    if (rb_in_fmv_lockstep_window()) {
        if (hold) {
            rbe_say("psxmorvek: rb tip-extend FOLLOW REFUSED epoch=%u %u→%u — FMV lockstep (tip-hold commit)\n", epoch,
                    cur, target);
            // Unlike a local mismatch, this gives a waiting replay its turn first and commits only
            // when there is none.
            psx_netplay_rb_tip_hold_try_finalize();
        } else {
            rbe_say("psxmorvek: rb tip-extend FOLLOW REFUSED epoch=%u %u→%u — FMV lockstep (keep target)\n", epoch, cur,
                    target);
        }
        return 1;
    }
    if (raise && !mnet_rb_can_extend_target(e.rb, target)) {
        if (hold) {
            rbe_say("psxmorvek: rb tip-extend FOLLOW SPAN CAP epoch=%u %u→%u — tip-hold commit\n", epoch, cur, target);
            psx_netplay_rb_tip_hold_try_finalize();
        }
        return 1;
    }
    // The leader's new begin changes what has to be proven, so the POST state starts over before
    // any row is touched.
    psx_netplay_rb_post_reset();
    const uint32_t live = rbe_sess_sim_tick(rbe_session());
    // A hold whose machine has run past the old target needs a replay even without the flag,
    // because those ticks ran before their rows were sealed in this episode.
    const bool rereplay = flagged || (hold && cur < live);
    const int32_t corrected = mnet_rb_get_corrected_slot(e.rb);
    const int row_seat = seat >= 0 ? seat : corrected;
    if (raise) {
        if (!mnet_rb_extend_target(e.rb, target)) return 1;
        if (row_seat >= 0) mnet_rb_resign_slot_range(e.rb, row_seat, cur + 1, target);
        rb_export_local_seals();
    }
    if (row_seat >= 0 && mismatch) mnet_rb_resign_slot_range(e.rb, row_seat, mismatch, mismatch);
    rbe_say("psxmorvek: rb tip-extend FOLLOW epoch=%u %u→%u slot=%d rereplay=%d\n", epoch, cur, target, seat,
            rereplay ? 1 : 0);
    // Without a named mismatch the first added tick is the place to start: an old target of 200
    // gives 201.
    const uint32_t at = mismatch ? mismatch : cur + 1;
    if (rereplay && hold && raise) {
        defer_rereplay(cur, at);
        // Taken from the waiting replay and not from cur, so an earlier deferral keeps its older
        // start.
        e.tip_extend_from_tick = e.tip_hold_rereplay_from;
        rbe_say("psxmorvek: rb tip-extend FOLLOW rereplay DEFER epoch=%u from=%u tip=%u slot=%d\n", epoch,
                e.tip_hold_rereplay_from, target, seat);
    } else if (rereplay && hold) {
        // The same target sent again during a hold means the leader is replaying now, so this side
        // drops its own waiting replay and starts at once. A start at 201 leaves 200 as the
        // extension's base.
        e.tip_hold_rereplay_pending = 0;
        e.tip_hold_rereplay_from = e.tip_hold_rereplay_mismatch = 0;
        e.tip_extend_from_tick = at - 1;
        schedule_rereplay(at);
        rbe_say("psxmorvek: rb tip-extend FOLLOW flush-rereplay epoch=%u prefer_plus=%u tip=%u slot=%d\n", epoch, at,
                target, seat);
    } else if (rereplay && (ph == MNET_RB_SEAL || ph == MNET_RB_PHASE_BASELINE)) {
        // Nothing ran yet: the replay takes the re-signed rows when it starts.
        rbe_say("psxmorvek: rb tip-extend defer-rereplay epoch=%u mismatch=%u target=%u (handshake phase=%d)\n", epoch,
                mismatch, target, int(ph));
    } else if (rereplay) {
        // The load for this target is still waiting, so a repeated begin has nothing to add.
        if (!raise && e.tip_extend_rereplay && ph == MNET_RB_REPLAY) {
            rbe_say(
                "psxmorvek: rb tip-extend FOLLOW rereplay SKIP epoch=%u prefer_plus=%u tip=%u (already repairing)\n",
                epoch, at, target);
        } else {
            e.tip_extend_from_tick = at - 1;
            schedule_rereplay(at);
            rbe_say("psxmorvek: rb tip-extend FOLLOW rereplay epoch=%u %u→%u prefer_plus=%u (phase=%d)\n", epoch, cur,
                    target, at, int(ph));
        }
    } else if (raise && ph == MNET_RB_VERIFY) {
        // As on the leader's side, the verified state at cur is where the added ticks begin, so no
        // load is needed.
        e.tip_extend_from_tick = cur;
        e.pending_load_valid = e.tip_extend_rereplay = e.pending_resume_valid = 0;
        e.episode_snap_applied = 1;
        mnet_rb_set_phase(e.rb, MNET_RB_REPLAY);
        rbe_say("psxmorvek: rb tip-extend FOLLOW Verify→Replay epoch=%u %u→%u first=%u (no snap)\n", epoch, cur, target,
                cur + 1);
    }
    if (rereplay || hold) {
        raise_until(target);
        // A replay that starts now clears the quiet timer; whatever is taken during a hold is
        // counted as coalesced.
        if (rereplay && !hold) e.tip_hold_quiet_t0_ms = 0;
        else ++e.tip_hold_coalesce_n;
        e.tip_hold_block_quiet = 0;
    }
    return 1;
}

// Turns the hold's waiting replay into a running one: widens it by inputs confirmed meanwhile,
// finds where it has to start, tells the follower and schedules the load. Returns 0 when nothing
// was waiting.
int psx_netplay_rb_flush_tip_hold_deferred_rereplay() {
    NetplayRbEngine& e = g_rbe;
    if (!e.rb || !e.tip_hold_rereplay_pending) return 0;
    const int32_t corrected = mnet_rb_get_corrected_slot(e.rb);
    const int local = rbe_local_slot();
    const int seat = corrected >= 0 ? corrected : local == 0 ? 1 : 0;
    // The inputs confirmed past the target by now go into this replay too.
    if (rbe_session()) {
        const uint32_t t = mnet_rb_get_target_tick(e.rb), f = psx_netplay_rb_confirmed_frontier(t + 1);
        // Bounded three ways: 64 ticks counted from the seal base, the confirmed frontier, and 24
        // ticks past the target. Base 150, target 200 and frontier 230 give min(213, 230, 224) =
        // 213.
        const uint32_t d = std::min({mnet_rb_get_seal_base_tick(e.rb) + 63, f, t + 24});
        if (f > t && d > t && mnet_rb_can_extend_target(e.rb, d) && mnet_rb_extend_target(e.rb, d)) {
            mnet_rb_resign_slot_range(e.rb, seat, t + 1, d);
            rb_export_local_seals();
            rbe_say("psxmorvek: rb tip-hold absorb frontier %u→%u before flush (frontier=%u)\n", t, d, f);
            raise_until(d);
        }
    }
    // Read again, since the step above may have raised it.
    const uint32_t target = mnet_rb_get_target_tick(e.rb);
    const uint32_t from = e.tip_hold_rereplay_from ? e.tip_hold_rereplay_from : target;
    uint32_t bad = e.tip_hold_rereplay_mismatch;
    // A mismatch outside the span after `from` cannot serve as the start, so the replay covers the
    // whole extension: from=200 with mismatch 198 starts at 201.
    if (bad <= from || bad > target) {
        bad = from + 1;
    } else {
        // The first tick after `from` where a remote seat's sealed input changed.
        const int seats = rbe_seat_count();
        // Each remote seat can only pull the start earlier, and from + 1 is the floor that ends
        // the search. With from=200 and bad=206, a button change at 203 makes it 203.
        for (int s = 0; s < seats && bad > from + 1; ++s) {
            if (s == local) continue;
            MNetInputFrame base{};
            // With no sealed row at `from` there is nothing to compare with, so the earliest start
            // is taken.
            if (!mnet_rb_get_sealed_frame(e.rb, s, from, &base) || !base.present) {
                bad = from + 1;
                break;
            }
            for (uint32_t t = from + 1; t < bad; ++t) {
                MNetInputFrame f{};
                // A missing row counts as a change, and so does a row that went from predicted to
                // confirmed with the same buttons.
                if (!mnet_rb_get_sealed_frame(e.rb, s, t, &f) || f.buttons != base.buttons ||
                    f.predicted != base.predicted) {
                    bad = t;
                    break;
                }
            }
        }
    }
    // When the audit is for `from`, or the machine has not passed it, starting at from + 1 lets
    // schedule_rereplay try to go on from the live state. Otherwise the first changed tick is
    // used.
    const bool parked = (e.resim_audit_valid && e.resim_audit_sim == from) || rbe_sess_sim_tick(rbe_session()) <= from;
    const uint32_t start = parked ? from + 1 : bad;
    rbe_say(
        "psxmorvek: rb tip-hold deferred rereplay flush from=%u first_bad=%u tip=%u coalesce_n=%u parked=%d "
        "prefer_plus=%u\n",
        from, bad, target, e.tip_hold_coalesce_n, parked ? 1 : 0, start);
    // Cleared before the replay is scheduled, as it no longer waits; its start lives on as the
    // extension's start, for a peer commit that comes later.
    e.tip_hold_rereplay_pending = 0;
    e.tip_hold_rereplay_from = e.tip_hold_rereplay_mismatch = 0;
    e.tip_extend_from_tick = from;
    announce(start, kBeginRereplay);
    schedule_rereplay(start);
    raise_until(target);
    e.tip_hold_quiet_t0_ms = 0;
    return 1;
}

// A waiting replay goes before the commit, so the hold ends here only when the flush found nothing
// to do.
void psx_netplay_rb_tip_hold_try_finalize() {
    if (psx_netplay_rb_flush_tip_hold_deferred_rereplay()) return;
    if (g_rbe.rb && mnet_rb_is_tip_holding(g_rbe.rb)) psx_netplay_rb_finalize_tip_hold();
}

int psx_netplay_rb_originated() {
    return g_rbe.rb && mnet_rb_is_active(g_rbe.rb) && !mnet_rb_is_from_peer_notify(g_rbe.rb);
}

// Replays for a change in this side's own rows: the target stays and no begin is sent. Refused
// once the peer has committed the episode.
int psx_netplay_rb_schedule_rereplay(uint32_t mismatch) {
    NetplayRbEngine& e = g_rbe;
    const uint32_t ph = tip_phase();
    if (!e.rb || !mnet_rb_is_active(e.rb) || (ph != MNET_RB_REPLAY && ph != MNET_RB_VERIFY)) return 0;
    const uint32_t target = mnet_rb_get_target_tick(e.rb);
    // The load tick's own input is already part of its snapshot, so with a load of 100 the
    // earliest tick that can be redone is 101.
    if (mismatch <= mnet_rb_get_load_tick(e.rb) || mismatch > target || peer_commit()) return 0;
    psx_netplay_rb_post_reset();
    rbe_say("psxmorvek: rb rereplay epoch=%u mismatch=%u target=%u (this side's rows)\n", tip_epoch_id(), mismatch,
            target);
    schedule_rereplay(mismatch);
    return 1;
}

// Carries out the load that schedule_rereplay left pending. Returns 1 when it was applied, with
// its tick in *load, and 0 when there is nothing to do or it must be tried again; a negative value
// is a failure.
int psx_netplay_rb_apply_rereplay_load(uint32_t* load) {
    NetplayRbEngine& e = g_rbe;
    if (!e.rb || !mnet_rb_is_active(e.rb) || !e.tip_extend_rereplay || !e.pending_load_valid) return 0;
    if (tip_phase() != MNET_RB_REPLAY) return 0;
    // A replay needs a start both sides agreed on, so without a matched baseline the request is
    // dropped and the episode aborted.
    if (!e.episode_baseline_matched) {
        e.pending_load_valid = e.tip_extend_rereplay = 0;
        rb_abort_episode("rereplay without matched baseline");
        return -1;
    }
    const int r = psx_netplay_rb_try_apply_pending_load();
    // The rereplay mark is still set on this path, so a load that is not ready can be taken by a
    // later call.
    if (r <= 0) return r;
    // The load taken: a stale snapshot may have sent it to the episode's own.
    const uint32_t at = e.episode_load_tick;
    e.tip_extend_rereplay = 0;
    e.tip_extend_prime_tick = at;
    // The audit described the run before the load; left valid, it could make the keep-live test
    // compare against the wrong run.
    e.resim_audit_valid = 0;
    rbe_say("psxmorvek: rb rereplay load=%u applied (target=%u)\n", at, mnet_rb_get_target_tick(e.rb));
    // The image is the end state of tick `at`, so the first tick to run is the next one.
    psx_netplay_rb_replay_seek(at + 1);
    if (load) *load = at;
    return 1;
}

void psx_netplay_hc_fork_recovery_restart() {
    NetplayRbEngine& e = g_rbe;
    e.hc_fork_fresh_from = rbe_live_tick();
    rbe_say("psxmorvek: rb hc-fork recovery restart (sim=%u — fresh persist)\n", e.hc_fork_fresh_from);
}

uint32_t psx_netplay_hc_fork_recovery_from() { return g_rbe.hc_fork_fresh_from; }

// Keeps a correction until a rewind can begin for it. Returns 1 only when that rewind began; a 0
// for a valid seat leaves it pending for psx_netplay_rb_retry_correction.
int psx_netplay_requeue_correction(uint32_t mismatch, int seat) {
    NetplayRbEngine& e = g_rbe;
    if (!e.rb || seat < 0 || seat >= rbe_seat_count()) return 0;
    // The lowest correction stands for every later one: its replay redoes them.
    if (!e.correction_pending || mismatch < e.correction_tick) {
        // Tick and seat are replaced together. With 150 pending, a correction at 160 changes
        // nothing and one at 140 takes its place.
        e.correction_tick = mismatch;
        e.correction_seat = seat;
    }
    e.correction_pending = 1;
    // The running episode has to end first; the correction stays queued.
    if (mnet_rb_is_active(e.rb)) return 0;
    // A committed hold's tip whose snapshot is still owed is the load both
    // sides agree on: the begin waits for it rather than load below it, where
    // the peer, which left the episode at that tip, would refuse it.
    if (const uint32_t owed = rbe_tip_snap_owed(); owed && owed <= e.correction_tick) {
        // Tip 200 is owed as 201, so a correction at 201 or later waits, while one at 200 needs an
        // earlier load anyway and goes on. The logged value keeps each wait to one message.
        if (e.correction_wait_logged != owed) {
            e.correction_wait_logged = owed;
            rbe_say("psxmorvek: rb correction t=%u waits for the snapshot of tick %u\n", e.correction_tick, owed - 1);
        }
        return 0;
    }
    // A rewind that cannot begin now leaves the correction pending.
    if (!psx_netplay_rb_begin_rewind(e.correction_tick, e.correction_seat)) return 0;
    e.correction_pending = 0;
    return 1;
}

int psx_netplay_rb_correction_pending(uint32_t* tick) {
    const NetplayRbEngine& e = g_rbe;
    // *tick is written only while a correction is pending.
    if (e.correction_pending && tick) *tick = e.correction_tick;
    return e.correction_pending;
}

int psx_netplay_rb_retry_correction() {
    NetplayRbEngine& e = g_rbe;
    if (!e.correction_pending) return 0;
    // Passes the stored values back in, which leaves them as they are and just tries the begin
    // again.
    return psx_netplay_requeue_correction(e.correction_tick, e.correction_seat);
}
