// The per-episode exchange beside the engine record: the baseline quorum,
// the local and peer baselines, the begin's retransmission and the log-once
// latches. Cleared at every begin, follow, abort and engine shutdown.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mnet_hash_check.h"
#include "mnet_input.h"

// A peer's sealed rows that came before this side followed their episode.
struct RbSealStash {
    int32_t valid;
    uint32_t epoch, base, target, seat, first, n;
    MNetInputFrame rows[24];
};

struct NetplayRbEpisode {
    MNetRollbackQuorum bl_q;
    int32_t local_baseline_sent;
    uint32_t local_baseline_digest, local_baseline_av, local_baseline_aux;
    int32_t local_baseline_ready_sent;
    int32_t peer_baseline_ok, peer_baseline_ready;
    uint32_t peer_baseline_digest, peer_baseline_av, peer_baseline_aux;
    uint64_t last_baseline_burst_ms;
    uint64_t baseline_handshake_ms;
    uint64_t seal_wait_ms;
    uint64_t last_begin_rexmit_ms;
    uint32_t begin_sends;
    int32_t wait_peer_bl_logged;
    int32_t baseline_rexmit_logged;
    int32_t begin_rexmit_logged;
    int32_t ready_burst_sent;
    int32_t ready_ack_logged;
    int32_t ready_timeout_logged;
    // A light episode of two seats replays once this side's own load stands:
    // the peer's baseline is compared when it comes (during the replay or
    // the wait for its POST), and a difference aborts as before.
    int32_t baseline_early, early_proof_said;
    // Such an episode whose peer's baseline came first and matched replays
    // without waiting for the peer's ready flag.
    int32_t light_ready_skip;
    // The sealed rows' export and its repeats, and the seal phase's wait
    // (restarted while the peers' inputs still come).
    int32_t seal_export_logged, seal_rexmit_logged, seal_wait_logged;
    uint64_t last_seal_rexmit_ms, last_seal_export_ms;
    uint32_t seal_wait_tip;
    // The last peer baseline logged, to log a repeat once.
    uint32_t last_logged[6];
    int32_t last_logged_valid;
    // A peer's baseline that came before this side joined its episode: kept
    // by the per-episode clear, dropped by the cold reset.
    uint32_t stash[8][7];
    // ... and their sealed rows, kept the same way (the last slot is
    // overwritten once all are in use).
    RbSealStash seal_stash[8];
    int32_t seal_stash_logged;
};

extern NetplayRbEpisode g_rbep;

void rb_clear_episode_wire_state();
// Aborts the running episode (announced to the peers unless it echoes one).
void rb_abort_episode(const char* why);
// ... with the class and realign tick announced, for a decision made by the
// caller (rb_abort_realign.cpp).
void rb_abort_as_class(uint32_t cls, uint32_t realign, const char* text);
// The rewind cooldown extended to live + ticks, or cleared.
void rb_cooldown_extend(uint32_t ticks, const char* text, uint32_t cls);
void rb_cooldown_clear(const char* text);
// A follow NACK of this side's episode when no joint recovery takes it
// (rb_follow_nack.cpp): the peer ahead, a deep refusal, or a demote.
void rb_follow_nack_plain(int sender, uint32_t load, uint32_t frontier);
// The episode's load is queued; its snapshot goes in at the next safe point.
void rb_enter_awaiting_baseline();
void rb_maybe_send_baseline();
void rb_maybe_rexmit_begin();
// The running episode's begin sent again with its current target (only by
// the side that began it), so a follower takes a raise (rb_tip_extend.cpp).
void rb_announce_begin(uint32_t mismatch, uint8_t flags);
void rb_accept_peer_baseline(int seat, uint32_t epoch, uint32_t load, uint32_t core, uint32_t flags, uint32_t av,
                             uint32_t ext);
void rb_apply_stashed_baseline();
// The sealed rows (rb_seal_rows.cpp): this side's exported in chunks of 24,
// the peers' taken from the session (applied, or stashed for an episode not
// followed yet), the stash applied at a follow, and the seal phase's step
// (export, the begin again, the timeout).
void rb_export_local_seals();
void rb_drain_seal_rows();
void rb_unstash_seal_rows();
void rb_seal_phase_step();
void rb_seal_rexmit_step();
// After a begin or a follow: the load is queued once every peer's rows are
// here, else the episode stays sealing (its stashed baselines taken).
void rb_seal_complete_or_wait();
// Each pump while this side's POST waits for the peers' (rb_replay_verify.cpp):
// said once; after 4 s without the peers' inputs coming up to the target the
// episode aborts and realigns.
void rb_verify_wait_step();
// The replay's admission (rb_replay_admit.cpp): every seat's sealed row of
// `sim` is authoritative (or `sim` lies outside the sealed span), and the
// rows of `sim` armed onto the pads (an advance is owed until its finish).
int rb_arm_rows_ready(uint32_t sim);
void rb_arm_replay_tick(uint32_t sim);
// The load tick for a mismatch (M > 0, a ring with snapshots): 1 with `out`.
int rb_choose_load_tick(uint32_t mismatch, uint32_t* out);
// A begin's flags: the leader's span is a light tip (one first baseline).
constexpr uint8_t kBeginLight = 0x01;
// ... the episode heals by a media key frame.
constexpr uint8_t kBeginMediaKf = 0x04;
// ... its load is the leader's machine still standing at the chain's tip
// (the replay's end state, which no snapshot holds).
constexpr uint8_t kBeginLiveTip = 0x08;
// ... and it is a joint recovery's.
constexpr uint8_t kBeginJoint = 0x10;
// A peer's begin with its flags byte.
int rb_follow_begin_flags(uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target, int seat, uint8_t flags);
// Each pump with no episode: a begin deferred until this side reached its
// load is followed once the session passed it.
void rb_follow_join_step();
// With no episode running: the begin stashed while one ran is followed (one
// of the epoch committed here is dropped).
void rb_apply_stashed_begin();
// An episode of `epoch` committed or began here: its stashed begin is stale.
void rb_drop_stashed_begin(uint32_t epoch);
// During a post-media heal the fork cap is passed: the key frame replaces
// the state below it.
int rb_choose_load_fork_cap_heal_bypass(uint32_t mismatch, uint32_t* out);

// ---- movie playback (rb_fmv.cpp) -------------------------------------------
// The media windows' state beside the engine record's FMV group: the span
// media was seen in, the post-media streak, the heal hold, the platform
// nondeterminism after a heal that did not converge, and the media key
// frames with their checksum table. Cleared by the cold reset and shutdown.

constexpr uint32_t kRbMediaCrcs = 32;

struct RbMediaCrc {
    uint32_t tick, size, checksum;
};

struct NetplayRbFmv {
    uint32_t media_lo, media_hi;
    uint32_t streak, confirm_seen;
    uint32_t desync_arm_sim;
    int32_t request_heal, heal_kf;
    uint32_t heal_sticky_until, heal_fork_tick, heal_loop_count, heal_loop_fork;
    uint32_t platform_keep_tick, platform_kf_next_sim, platform_kf_stream_count;
    // media key frames
    int32_t kf_episode, kf_host_armed, kf_sending, kf_ready;
    RbMediaCrc crc[kRbMediaCrcs];
    uint32_t crc_head, crc_n;
    uint32_t crc_peer_match_through;
    // log-once latches (the tick last logged)
    uint32_t last_media_log_tick, last_extend_log_tick, last_hold_log_tick, no_snap_logged;
    int32_t settled_any;
    uint32_t next_settle;
    // The movie's end primed the hash check: the peer's digests past it are owed again.
    int32_t retake_owed;
};

extern NetplayRbFmv g_rbfmv;

void rb_fmv_clear();
bool rb_media_playing();
// At the end of each tick's first run (so both machines look at the same
// guest point, whatever the host's timing): media start and end, the settle
// and lockstep windows, the streak of confirmed ticks and the releases. A
// tick run again by a replay or rewind is not looked at twice.
void rb_fmv_frame_end(uint32_t tick);
void rb_fmv_tick_settle(uint32_t tick);
void rb_clear_fmv_desync_hold(const char* why);
int rb_in_fmv_defer_rewind_window();
int rb_in_fmv_lockstep_window();
int rb_post_fmv_heal_sticky_invent_hold(uint32_t live);
int rb_post_fmv_heal_eligible();
int rb_fmv_tick_unsafe_for_episode(uint32_t tick);
int rb_want_heal_kf(uint32_t mismatch, uint32_t load);
void rb_post_fmv_platform_nondet_enter(uint32_t tip, uint32_t fork, uint32_t live, const char* why);
void rb_post_fmv_platform_accept(uint32_t through, uint32_t fork, const char* why);
// A heal's episode ended proven at `tip`: what forked past the key frame is
// taken as the platform's (accepted outright on a second heal past the kept tick).
void rb_post_fmv_heal_live(uint32_t tip);
// Each pump on the host: probes the peers for the key frame of the load tick
// and sends it to those that lack it.
void rb_media_kf_host_drive();
// The key frame's session side each pump: a guest answers the host's probe
// and takes the host's image; a host ends its finished sending.
void rb_media_kf_session_step();
// The episode's key-frame flags are dropped (its probe with them).
void rb_media_kf_forget();
// A guest whose episode aborted lets go of the host's probe for it.
void rb_media_kf_guest_give_up();
// The host's heals while a fork is held as the platform's: a fork still
// standing at the hash check is healed again every 16 ticks, and one that
// keeps standing where a heal already went is at last accepted.
void rb_platform_kf_stream_step();
int rb_media_kf_seal_local(uint32_t tick);
// Records a media tick's image size and checksum (the tick's entry updated).
void rb_media_crc_note(uint32_t tick, uint32_t size, uint32_t sum);
// The same for the ring's image of `tick`.
void rb_media_crc_note_ring(uint32_t tick);
int rb_install_media_kf_bytes(uint32_t tick, const uint8_t* image, size_t size);

// The ownership chain and tip extension (rb_ownership.cpp, rb_tip_extend.cpp).
// Clears the chain, its counters and its suppression.
void rb_ownership_clear();
// A peer's commit of this epoch may end an extension or a tip hold: 1 acted.
int rb_maybe_abandon_tip_extend();
// The leader's begin again for the followed episode: a raised target or a
// re-replay (flag 0x02) is taken so both sides prove the same target; 0 when
// the begin asks neither (a plain repeat).
int rb_follow_tip_extend(uint32_t mismatch, uint32_t target, int seat, uint8_t flags);
