// The follower's refusal of a begin it cannot take (the follow NACK: the
// tick this side can still load from), its repeats summed in the log, and the
// two-seat joint recovery: the NACK offers a snapshot both sides agreed on,
// the leader gives up its episode without a word on the wire and begins
// again from the offer.
#include "rollback/rb_joint_recovery.h"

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

// Refuses a peer's begin that this side cannot follow, then steers a two-seat session to a tick
// both can replay from. On the refusing side rb_follow_refuse_nack records the refusal,
// rb_send_follow_nack picks the offer and rb_follow_nack_rexmit repeats it from the pump. On the
// leading side psx_netplay_rb_on_follow_nack weighs the offer, aborts its episode and begins again
// from the chosen load. The recovery's state is split: g_rbjoint holds the mismatch and the NACK
// records, g_rbe the joint flag, load, target and pin, so both must change together.
NetplayRbJoint g_rbjoint;

namespace {

constexpr uint8_t kJointSyncNack = 0;
constexpr uint32_t kNackSends = 24;
// A joint load replays at most this far.
constexpr uint32_t kJointReach = 63;

MNetHashCheck* joint_hc() { return g_rbe.b.hash_check; }
bool hc_confirms(uint32_t t) { return joint_hc() && mnet_hc_confirm_through(joint_hc(), t); }

// Tick 0 can also be agreed through boot_dig0_synced; a later tick must lie in the agreed span or
// be confirmed by the hash check. The span has a lower end, so with agreed_span_lo 40 and
// agreed_through 90 it does not vouch for tick 30.
bool agreed(uint32_t t) {
    const NetplayRbEngine& e = g_rbe;
    if (t >= 1) return (e.agreed_valid && e.agreed_span_lo <= t && t <= e.agreed_through) || hc_confirms(t);
    return e.boot_dig0_synced || (e.agreed_valid && e.agreed_span_lo == 0) || hc_confirms(0);
}

// The pin counts as well as the ring, because the ring may already have evicted the pinned tick.
bool held(uint32_t t) {
    const NetplayRbEngine& e = g_rbe;
    return (e.snaps && mbe_snap_ring_has(e.snaps, t)) || (e.pin_valid && e.pin_tick == t);
}

// The bound mask wins when there is one. Otherwise every seat but the local one counts as a peer,
// so two seats with local slot 0 give mask 2.
uint32_t peer_seat_mask() {
    const NetplayRbEngine& e = g_rbe;
    if (e.b.peer_seats) return *e.b.peer_seats;
    uint32_t mask = 0;
    for (int32_t i = 0; i < rbe_seat_count() && i < 8; ++i)
        if (i != rbe_local_slot()) mask |= 1u << i;
    return mask;
}

// The bound is inclusive: for target 100, load 37 passes and 36 does not. Testing t <= target
// first keeps the unsigned subtraction from wrapping.
bool in_reach(uint32_t t, uint32_t target) { return t <= target && target - t <= kJointReach; }

// The confirmed frontier a plain NACK carries.
uint32_t frontier() {
    // While the ring holds snapshots, a frontier older than the oldest of them is not reported.
    // With oldest 200 and agreed_through 180, a confirmed R of 210 is sent, but an R of 190
    // becomes 0. With an empty ring there is no such floor.
    const NetplayRbEngine& e = g_rbe;
    const uint32_t R = joint_hc() ? mnet_hc_resolved_through(joint_hc()) : 0;
    const bool confirmed = hc_confirms(R);
    if (e.snaps && mbe_snap_ring_count(e.snaps)) {
        const uint32_t oldest = mbe_snap_ring_oldest_tick(e.snaps);
        if (e.agreed_valid && e.agreed_through >= oldest) return e.agreed_through;
        return R >= oldest && confirmed ? R : 0;
    }
    if (e.agreed_valid) return e.agreed_through;
    return confirmed ? R : 0;
}

void mark_seen(uint32_t epoch) {
    // Eight slots are shared by epoch mod 8, so epochs 3 and 11 meet in slot 3. A late call for
    // the older one must not overwrite the newer.
    NetplayRbJoint::Seen& s = g_rbjoint.seen[epoch & 7u];
    if (s.seen && s.epoch > epoch) return;
    if (s.seen && s.epoch == epoch) {
        s.nacked = 1;
        return;
    }
    s = {epoch, 1, 1};
}

// The offered snapshot outlives the ring's eviction until the recovery ends.
void pin_from_ring(uint32_t tick) {
    NetplayRbEngine& e = g_rbe;
    if (e.pin_valid && e.pin_tick == tick) return;
    size_t len = 0;
    const uint8_t* img = e.snaps ? mbe_snap_ring_peek(e.snaps, tick, &len) : nullptr;
    if (!img || !len) return;
    // The copy is made before the old pin is freed, so a failed allocation leaves the old pin
    // usable.
    auto* copy = static_cast<uint8_t*>(std::malloc(len));
    if (!copy) return;
    std::memcpy(copy, img, len);
    rbe_pin_free();
    e.pin_data = copy;
    e.pin_size = len;
    e.pin_tick = tick;
    e.pin_valid = 1;
}

// True just for an open episode of this very epoch that was begun on this side, so a late NACK for
// an earlier epoch is ignored.
bool leading_active(uint32_t epoch) {
    MNetRollback* rb = g_rbe.rb;
    return rb && mnet_rb_is_active(rb) && mnet_rb_get_epoch_id(rb) == epoch && !mnet_rb_is_from_peer_notify(rb);
}

}  // namespace

void rb_joint_clear() { g_rbjoint = NetplayRbJoint{}; }

int rb_joint_recovery_enabled() {
    if (!g_rbe.bound || rbe_seat_count() != 2) return 0;
    const int32_t slot = rbe_local_slot();
    if (slot != 0 && slot != 1) return 0;
    const uint32_t peers = peer_seat_mask();
    // peers & (peers - 1) is zero for a single set bit: mask 2 passes, mask 6 is refused.
    if (!peers || (peers & (peers - 1))) return 0;
    if (g_rbfmv.kf_episode || g_rbfmv.heal_kf) return 0;
    return rb_in_fmv_lockstep_window() ? 0 : 1;
}

// Unlike rb_joint_recovery_enabled, this does not look at running key-frame episodes or the
// lockstep window, so it can still hold while a recovery is under way.
int rb_joint_host_kf_possible() {
    if (!g_rbe.bound || rbe_seat_count() != 2 || !psx_netplay_rb_fmv_media_kf()) return 0;
    const int32_t slot = rbe_local_slot();
    const uint32_t peers = peer_seat_mask();
    return (slot == 0 || slot == 1) && peers && !(peers & (peers - 1)) ? 1 : 0;
}

int rb_joint_retained_load(uint32_t t, uint32_t limit) {
    return t < limit && g_rbe.snaps && held(t) && agreed(t) ? 1 : 0;
}

int rb_joint_offer_below(uint32_t hint, uint32_t limit, uint32_t* out) {
    const NetplayRbEngine& e = g_rbe;
    if (!e.snaps || !limit || !mbe_snap_ring_count(e.snaps)) return 0;
    // The load must lie strictly below the limit. The clamp also keeps h + 1 in the loop from
    // wrapping, as h is at most limit - 1.
    const uint32_t h = std::min(hint, limit - 1);
    const uint32_t oldest = mbe_snap_ring_oldest_tick(e.snaps);
    bool found = false;
    uint32_t best = 0;
    // Walks down from h to the oldest tick, both included: h 10 and oldest 7 try 10, 9, 8, 7. If
    // oldest is above h the body never runs.
    for (uint32_t t = h + 1; t-- > oldest;) {
        if (!held(t)) continue;
        if (t >= 1) {
            if (!agreed(t)) continue;
        } else if (!agreed(0)) {
            break;
        }
        best = t;
        found = true;
        break;
    }
    // The pin can be older than everything in the ring, where the walk does not reach, so it is
    // tried separately and taken when it beats the walk's result.
    if (e.pin_valid && e.pin_tick <= h && (!found || e.pin_tick > best) && rb_joint_retained_load(e.pin_tick, limit)) {
        best = e.pin_tick;
        found = true;
    }
    if (found && out) *out = best;
    return found ? 1 : 0;
}

void rb_send_follow_nack(uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target, int32_t slot, bool log) {
    NetplayRbEngine& e = g_rbe;
    NetplayRbJoint& j = g_rbjoint;
    uint32_t field = frontier();
    uint8_t flags = 0;
    mark_seen(epoch);
    if (rb_joint_recovery_enabled()) {
        if (!e.joint_recovery) {
            j.mismatch = mismatch;
            e.joint_target = std::max(mismatch, target);
        } else {
            // Repeated refusals can only widen the recovery: mismatch 120 with target 140,
            // followed by 115 with 130, gives 115 and 140.
            j.mismatch = std::min(j.mismatch, mismatch);
            e.joint_target = std::max(e.joint_target, std::max(mismatch, target));
        }
        e.joint_recovery = 1;
        j.slot = slot;
        uint32_t L = 0;
        e.joint_load_valid = !rb_follow_offer_withheld() && rb_joint_offer_below(load, j.mismatch, &L);
        if (e.joint_load_valid) e.joint_load = L;
        const uint32_t T = e.joint_target, M = j.mismatch;
        // Without a host key frame from this side, the offer goes out however deep it is, and the
        // leader checks the reach itself. Seat 0 with media key frames on checks the reach here,
        // since its offer also promises an image.
        if (rbe_local_slot() != 0 || !psx_netplay_rb_fmv_media_kf()) {
            flags = e.joint_load_valid ? kNackJointOffer : kNackJointNothing;
        } else if (e.joint_load_valid && in_reach(e.joint_load, T)) {
            flags = kNackJointOffer | kNackJointHostKf;
        } else {
            // The offer is too deep to replay: try the newest snapshot right below the mismatch.
            const bool first = e.joint_load_valid != 0;
            uint32_t L2 = 0;
            bool near = false;
            if (M && M - 1 < T && rb_joint_offer_below(M - 1, M, &L2)) {
                e.joint_load = L2;
                if (in_reach(L2, T)) near = true;
            }
            if (near) e.joint_load_valid = 1;
            flags = near || first ? kNackJointOffer | kNackJointHostKf : kNackJointNothing;
            if (!near && !first) e.joint_load_valid = 0;
        }
        // The wire field has two meanings: with an offer it is the offered tick, without recovery
        // it is the frontier. A zero is also a valid tick, so the receiver has to read the flags
        // first.
        if (flags & kNackJointOffer) {
            field = e.joint_load;
            pin_from_ring(e.joint_load);
        } else {
            field = 0;
        }
    }
    if (MNetSession* s = rbe_session()) {
        rbe_sess_send_sync(s, epoch, mismatch, load, field, uint8_t(slot < 0 ? 0 : slot & 0xFF), kJointSyncNack, flags);
        j.sent_epoch = epoch;
        j.sent_load = load;
        j.sent_frontier = field;
        j.sent_flags = flags;
        ++j.nacks_sent;
    }
    if (log) rbe_say("psxmorvek: rb follow NACK epoch=%u load=%u frontier=%u\n", epoch, load, field);
}

void rb_follow_refuse_nack(uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target, int32_t slot,
                           const char* why) {
    NetplayRbJoint& j = g_rbjoint;
    const bool has_why = why && *why;
    bool log = true;
    // Repeats are recognised by epoch and load together. The first refusal is logged in full, and
    // the next line for the same pair comes after 32 more.
    if (j.refuse_valid && j.refuse_epoch == epoch && j.refuse_load == load) {
        ++j.refuse_suppressed;
        if (j.refuse_suppressed % 32 == 0)
            rbe_say("psxmorvek: rb follow REFUSED (+%u similar epoch=%u load=%u)%s%s\n", j.refuse_suppressed, epoch,
                    load, has_why ? " — " : "", has_why ? why : "");
        log = false;
    } else {
        // The leftover count belongs to the previous pair, so it is printed before refuse_epoch
        // and refuse_load are overwritten.
        if (j.refuse_suppressed)
            rbe_say("psxmorvek: rb follow REFUSED (+%u similar epoch=%u load=%u)\n", j.refuse_suppressed,
                    j.refuse_epoch, j.refuse_load);
        j.refuse_suppressed = 0;
        j.refuse_valid = 1;
        j.refuse_epoch = epoch;
        j.refuse_load = load;
        if (has_why) rbe_say("psxmorvek: rb follow REFUSED epoch=%u load=%u — %s\n", epoch, load, why);
    }
    // The same NACK is already being repeated by the pump. Returning here keeps a repeated begin
    // from resetting nack_sends and stretching the send limit.
    if (j.nack_pending && j.nack_epoch == epoch && j.nack_load == load) return;
    j.nack_pending = 1;
    j.nack_epoch = epoch;
    j.nack_slot = slot;
    j.nack_mismatch = mismatch;
    j.nack_load = load;
    j.nack_target = target;
    j.nack_sends = 0;
    rb_send_follow_nack(epoch, mismatch, load, target, slot, log);
    j.nack_sends = 1;
}

bool rb_follow_refuse_forced() {
    // The option is read once, at the first call. Unset or non-numeric text gives 0, which turns
    // the forced refusals off.
    static uint32_t s_left = [] {
        const char* v = psx_host_option("PSX_NET_RB_FOLLOW_REFUSE");
        return v ? uint32_t(std::strtoul(v, nullptr, 10)) : 0u;
    }();
    if (!s_left) return false;
    --s_left;
    return true;
}

bool rb_follow_offer_withheld() {
    static const bool s_on = [] {
        const char* v = psx_host_option("PSX_NET_RB_FOLLOW_NO_OFFER");
        return v && v[0] == '1';
    }();
    return s_on;
}

bool rb_begin_nacked(uint32_t epoch) {
    const NetplayRbJoint::Seen& s = g_rbjoint.seen[epoch & 7u];
    // The full epoch is compared because the slot is shared: a NACK for epoch 11 must not answer
    // for epoch 3.
    return s.seen && s.nacked && s.epoch == epoch;
}

void psx_netplay_rb_follow_refuse(uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target, int seat,
                                  const char* why) {
    rb_follow_refuse_nack(epoch, mismatch, load, target, seat, why);
}

void rb_follow_nack_rexmit() {
    NetplayRbJoint& j = g_rbjoint;
    if (!j.nack_pending) return;
    if (j.nack_sends < kNackSends) {
        rb_send_follow_nack(j.nack_epoch, j.nack_mismatch, j.nack_load, j.nack_target, j.nack_slot, false);
        ++j.nack_sends;
    }
    // The first send was counted by rb_follow_refuse_nack, so the pump adds 23 more. The call that
    // makes the 24th falls through and ends the pending state at once.
    if (j.nack_sends < kNackSends) return;
    j.nack_pending = 0;
    // The leader never came back with a joint begin: this side is not held for it.
    if (g_rbe.joint_recovery && !psx_netplay_rb_active()) rb_joint_close("the follow NACK went unanswered");
}

void psx_netplay_rb_on_follow_nack(int sender, uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t offer,
                                   uint8_t flags) {
    NetplayRbEngine& e = g_rbe;
    NetplayRbJoint& j = g_rbjoint;
    if (!leading_active(epoch)) return;
    // A refusal sent before the peer's goodbye asks for an episode it will
    // never run: the open one ends as the peer having left.
    if (rbe_sess_peer_said_goodbye(rbe_session())) return;
    MNetRollback* rb = e.rb;
    // Once a recovery is open it is carried on even if the conditions for starting one no longer
    // hold.
    if (!e.joint_recovery && !rb_joint_recovery_enabled()) {
        rb_follow_nack_plain(sender, load, offer);
        return;
    }
    // A refusal of a begin that already relied on the host's image ends the recovery instead of
    // trying another load.
    if (j.transfer) {
        rb_abort_episode("peer refused joint host keyframe");
        j.reopen = e.joint_load_valid = 0;
        rbe_say("psxmorvek: rb joint recovery PARKED — peer refused host keyframe\n");
        rb_joint_close("parked");
        return;
    }
    // Both ticks are read from the episode before it is aborted below. A NACK mismatch of 118
    // against 120 here gives 118, and the target is never left below that.
    const uint32_t m = std::min(mismatch, mnet_rb_get_mismatch_tick(rb));
    const uint32_t t = std::max(m, mnet_rb_get_target_tick(rb));
    if (e.joint_recovery) {
        j.mismatch = std::min(j.mismatch, m);
        e.joint_target = std::max(e.joint_target, t);
    } else {
        j.mismatch = m;
        e.joint_target = t;
    }
    e.joint_recovery = 1;
    j.slot = mnet_rb_get_corrected_slot(rb);
    const uint32_t T = e.joint_target, M = j.mismatch;
    uint32_t L = 0;
    bool found = false, transfer = false;
    const bool host_kf = rb_joint_host_kf_possible() != 0;
    // A key frame from the host (slot 0) may stand in for a load this side lacks.
    const bool kf_to_me = (flags & kNackJointHostKf) && rbe_local_slot() == 1 && host_kf;
    // The offered tick is used directly if this side holds and agrees on it. Failing that, seat 1
    // may wait for the host's image of it, or an older tick held here is searched for. With M 120
    // and T 140, offer 100 is within reach at 40 ticks, while offer 70 is too deep, as is anything
    // below it.
    if (flags & kNackJointOffer) {
        if (rb_joint_retained_load(offer, M)) {
            found = in_reach(offer, T);
            L = offer;
        } else if (offer && kf_to_me && offer < M && in_reach(offer, T)) {
            L = offer;
            found = transfer = true;
        } else if (offer) {
            found = rb_joint_offer_below(offer, M, &L) && in_reach(L, T);
        } else if (kf_to_me && M && T <= kJointReach) {
            L = 0;
            found = transfer = true;
        }
    }
    // Nothing the peer offered will do: the host sends its own newest retained load.
    if (!found && rbe_local_slot() == 0 && host_kf && M && rb_joint_offer_below(M - 1, M, &L) && in_reach(L, T))
        found = transfer = true;
    if (transfer) rbe_say("psxmorvek: rb joint host keyframe load=%u mismatch=%u target=%u\n", L, M, T);
    // The leader gives up its episode quietly: the follower already knows.
    e.abort_from_peer = 1;
    rb_abort_episode("joint retained-snapshot retry");
    e.joint_load = found ? L : 0;
    e.joint_load_valid = j.reopen = found ? 1 : 0;
    j.transfer = transfer ? 1 : 0;
    // Load, resume, realign and ownership leftovers of the aborted episode are zeroed before the
    // new begin runs.
    e.pending_load_valid = e.pending_resume_valid = e.live_realign_pending = 0;
    e.ownership_skip_snap = e.ownership_chain = 0;
    e.peer_ahead_force_load = 0;
    e.rewind_cooldown_until = 0;
    if (found && T >= L && T >= M && T - L <= kJointReach) {
        // The load is pinned before the begin, so ring eviction cannot take it away during the
        // replay.
        pin_from_ring(L);
        if (psx_netplay_rb_begin_rewind(M, j.slot)) {
            // reopen is up just across the begin call, so a later begin with the same mismatch
            // does not pick up the joint load. The transfer flag stays, which is how a refusal of
            // the image is recognised.
            j.reopen = 0;
            return;
        }
    }
    j.reopen = 0;
    rbe_say(
        "psxmorvek: rb joint recovery PARKED mismatch=%u target=%u offer=%u flags=%02x — no retained replayable "
        "prefix; "
        "reconnect required\n",
        M, T, offer, flags);
    rb_joint_close("parked");
}

// Answers only for the exact joint mismatch while reopen is set. The load has to be in the ring or
// the pin, except on seat 1 during a transfer, where the image is still to come from the host.
int rb_joint_begin_load(uint32_t mismatch, uint32_t* out) {
    const NetplayRbEngine& e = g_rbe;
    const NetplayRbJoint& j = g_rbjoint;
    if (!e.joint_recovery || !e.joint_load_valid || !j.reopen || mismatch != j.mismatch) return 0;
    if (e.joint_load >= mismatch) return 0;
    const bool ring = e.snaps && mbe_snap_ring_has(e.snaps, e.joint_load);
    const bool pin = e.pin_valid && e.pin_tick == e.joint_load;
    if (!ring && !pin && !(j.transfer && rbe_local_slot() == 1)) return 0;
    *out = e.joint_load;
    return 1;
}

// Does nothing when no recovery is open, so callers need not check first. It resets the recovery
// alone: the pending NACK, the seen epochs and the refusal record stay, unlike with
// rb_joint_clear.
void rb_joint_close(const char* why) {
    NetplayRbEngine& e = g_rbe;
    if (!e.joint_recovery) return;
    rbe_say("psxmorvek: rb joint recovery closed mismatch=%u load=%u (%s)\n", g_rbjoint.mismatch,
            e.joint_load_valid ? e.joint_load : 0, why ? why : "?");
    e.joint_recovery = e.joint_load_valid = 0;
    e.joint_load = e.joint_target = 0;
    NetplayRbJoint& j = g_rbjoint;
    j.mismatch = 0;
    j.slot = 0;
    j.transfer = j.reopen = 0;
}

int psx_netplay_rb_last_follow_nack(PsxRbFollowNack* out) {
    const NetplayRbJoint& j = g_rbjoint;
    if (!j.nacks_sent) return 0;
    if (out) {
        out->epoch = j.sent_epoch;
        out->load = j.sent_load;
        out->frontier = j.sent_frontier;
        out->flags = j.sent_flags;
        out->sends = j.nacks_sent;
        out->pending = j.nack_pending;
    }
    return 1;
}

// A load of 0 can mean either tick 0 or that no load has been chosen.
int psx_netplay_rb_joint_state(uint32_t* mismatch, uint32_t* load, uint32_t* target) {
    const NetplayRbEngine& e = g_rbe;
    if (!e.joint_recovery) return 0;
    if (mismatch) *mismatch = g_rbjoint.mismatch;
    if (load) *load = e.joint_load_valid ? e.joint_load : 0;
    if (target) *target = e.joint_target;
    return 1;
}
