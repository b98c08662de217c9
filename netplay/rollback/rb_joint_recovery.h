// A follower's refusal of a peer's begin (the follow NACK) and the two-seat
// joint recovery it can open: both sides settle on a snapshot each still
// retains below the mismatch and replay from it together.
#pragma once

#include <cstdint>

// NACK flags (the rb_sync flags byte of kind 0).
constexpr uint8_t kNackJointOffer = 0x10;  // a retained load is offered
constexpr uint8_t kNackJointHostKf = 0x04;  // the host is to send the offered load as a key frame
constexpr uint8_t kNackJointNothing = 0x20;  // joint recovery asked, nothing retained

struct NetplayRbJoint {
    uint32_t mismatch;  // the lowest mismatch the recovery covers
    int32_t slot;  // the seat the refused begin corrected
    int32_t transfer;  // the host sends the joint load as a key frame
    int32_t reopen;  // a joint load waits for its begin

    // the pending follow NACK, sent again by the pump
    int32_t nack_pending;
    uint32_t nack_epoch, nack_mismatch, nack_load, nack_target, nack_sends;
    int32_t nack_slot;

    // begins seen, by epoch mod 8
    struct Seen {
        uint32_t epoch;
        int32_t seen, nacked;
    } seen[8];

    // a begin whose load this side has not reached yet, taken once it has
    int32_t join_valid;
    uint32_t join_epoch, join_mismatch, join_load, join_target;
    int32_t join_slot;
    uint8_t join_flags;
    int32_t joining;  // set while the join step follows its record

    // a begin of another epoch that came while an episode ran here, followed
    // once that episode ends
    int32_t stash_valid, stash_logged;
    uint32_t stash_epoch, stash_mismatch, stash_load, stash_target;
    int32_t stash_slot;
    uint8_t stash_flags;

    // the last refusal, for the summary of its repeats
    uint32_t refuse_epoch, refuse_load, refuse_suppressed;
    int32_t refuse_valid;

    // what the last NACK carried (status and tests)
    uint32_t sent_epoch, sent_load, sent_frontier;
    uint8_t sent_flags;
    uint32_t nacks_sent;
};

extern NetplayRbJoint g_rbjoint;

void rb_joint_clear();
int rb_joint_recovery_enabled();
// `t` < `limit` held by the ring or the pin and agreed by both sides.
int rb_joint_retained_load(uint32_t t, uint32_t limit);
// Two seats, one peer, media key frames on: the host may send a joint load.
int rb_joint_host_kf_possible();
// The newest retained agreed tick at or below `hint` and below `limit`.
int rb_joint_offer_below(uint32_t hint, uint32_t limit, uint32_t* out);
void rb_send_follow_nack(uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target, int32_t slot, bool log);
void rb_follow_refuse_nack(uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target, int32_t slot,
                           const char* why);
// This side sent a follow NACK for `epoch`.
bool rb_begin_nacked(uint32_t epoch);
// PSX_NET_RB_FOLLOW_REFUSE=N: testing, this side refuses the first N begins
// it could follow.
bool rb_follow_refuse_forced();
// PSX_NET_RB_FOLLOW_NO_OFFER=1: testing, this side's NACKs offer no snapshot.
bool rb_follow_offer_withheld();
// Each pump: the pending NACK again, 24 sends at most.
void rb_follow_nack_rexmit();
// The joint load a begin of the joint mismatch takes: 1 with `out`.
int rb_joint_begin_load(uint32_t mismatch, uint32_t* out);
// The episode ended (committed or given up): the recovery is over.
void rb_joint_close(const char* why);
