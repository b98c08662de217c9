// The rollback engine's one state record, by group (psx_netplay_rb.h). The
// engine's files share it; nothing outside netplay/rollback/ includes it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "psx_netplay_rb.h"

struct MNetRollback;
struct MbeSnapRing;
struct MNetInputFrame;

constexpr uint32_t kRbRingDepth = 40;
constexpr uint32_t kRbDenseMax = 24;
constexpr uint32_t kRbTipRunway = 24;
constexpr uint32_t kRbLightTipDepth = 24;
constexpr uint32_t kRbMaxAliases = 16;

struct NetplayRbEngine {
    // binding and handles
    int32_t bound;
    PsxNetplayRbBinding b;
    MNetRollback* rb;
    MbeSnapRing* snaps;
    uint32_t epoch;

    // pending load and resume
    int32_t pending_load_valid;
    uint32_t pending_load_tick;
    int32_t pending_resume_valid;
    uint32_t pending_resume_pc;
    // A rewind of this side alone (a late input that differed from its
    // prediction): the loaded state resumes here once the ports hold its pads.
    int32_t local_resume_valid;
    uint32_t local_resume_pc;
    int32_t pending_save_valid;
    uint32_t pending_save_tick;
    int32_t live_realign_pending;
    int32_t episode_snap_applied;
    int32_t empty_span_verify_pending;
    int32_t needs_advance;
    // The replayed tick armed (needs_advance) or to be armed next; the
    // session's sim tick stays at the live tip while its replay runs.
    uint32_t replay_tick;
    int32_t admit_stall_logged;
    uint32_t arm_wait_logged;  // +1: the tick whose wait for rows was said
    uint32_t auth_snap_through;

    // episode record
    uint32_t episode_load_tick;
    int32_t episode_baseline_matched;
    uint32_t episode_count;
    uint32_t stat_replay_ticks;
    uint64_t stat_replay_ticks_total;
    uint64_t replay_progress_ms;
    uint32_t last_good_bb_pc;
    uint64_t rtt_ema_ms;

    // baseline pin
    int32_t pin_valid;
    uint32_t pin_tick;
    size_t pin_size;
    uint8_t* pin_data;

    // agreement watermark
    int32_t agreed_valid;
    uint32_t agreed_through;
    uint32_t agreed_span_lo;
    uint32_t peer_resolved_through;
    uint32_t peer_frontier[16];
    uint32_t local_advertised_through;
    uint64_t peer_resolved_hb_last_ms;
    int32_t peer_resolved_gate_expired;
    uint64_t peer_resolved_wait_t0_ms;
    int32_t past_frontier_sticky;

    // episode wire state (its exchanges come with episodes)
    int32_t local_post_sent;
    uint32_t post_target;

    // begin, abort and commit
    uint32_t begin_seen;
    int64_t last_begin_mismatch;
    uint32_t abort_wire_class;
    uint32_t abort_wire_realign_tick;
    // The realign tick the last abort told the peers (0: none, or the episode
    // ended on the peer's word).
    uint32_t abort_sent_realign_tick;
    int32_t abort_from_peer;
    int64_t peer_abort_last_epoch;
    int64_t last_commit_epoch;
    // The newest episode of each originating slot this side committed or
    // aborted: a begin of it that comes again (retransmitted before our
    // baseline reached the peer) is stale.
    int64_t last_ended_epoch[8];
    // The peers' newest commit: one entry with two seats; with more, one a
    // seat (the last for a sender of no seat), so another seat's commit of
    // the same episode is not taken for a repeat, nor a late one of an
    // older episode hides the active episode's.
    int64_t peer_commit_epoch[17];
    uint32_t peer_commit_tick[17];

    // fork and mismatch streaks
    uint32_t bl_fork_cap;
    // The begin's lines under a cap, said once a load (a refusal once a
    // cap); one more than the value said, 0 none.
    uint32_t fork_cap_bisect_said, fork_cap_floor_said, fork_cap_refuse_said;
    uint32_t fork_streak, fork_streak_tick;
    uint32_t bl_mismatch_streak;
    uint32_t resim_diverge_streak, resim_diverge_tick;
    uint32_t peer_nack_floor;
    // A peer ahead of our load refused it: the next begin loads its frontier
    // and replays only a few ticks (the light reopen).
    uint32_t peer_ahead_force_load;
    int32_t peer_ahead_light_episode;

    // tip hold and tip extend
    uint32_t tip_hold_until;
    uint64_t tip_hold_enter_ms;
    uint64_t tip_hold_quiet_t0_ms;
    int32_t tip_hold_block_quiet;
    uint64_t post_tip_hold_holdoff_t0_ms;
    uint32_t tip_hold_coalesce_n;
    int32_t tip_hold_rereplay_pending;
    uint32_t tip_hold_rereplay_from;
    uint32_t tip_hold_rereplay_mismatch;
    uint32_t tip_dense_fifo[kRbDenseMax];
    uint32_t tip_dense_fifo_head;
    uint32_t tip_dense_fifo_n;
    uint32_t tip_extend_from_tick, tip_extend_prime_tick;
    int32_t tip_extend_rereplay;

    // ownership chain
    int32_t ownership_skip_snap;
    int32_t ownership_chain;  // the next begin is the chain's next hop
    uint32_t ownership_chain_frontier;
    uint32_t ownership_chain_hops;
    uint32_t ownership_chain_origin_tip;
    uint32_t replay_catchup_cap;
    uint64_t chain_suppress_until_ms;
    uint32_t chain_suppress_until_tip;
    // The last frame end seen (+1; 0 none).
    uint32_t frame_end_tick;
    // The machine still stands at the end of this tick (+1; 0 none): a
    // replay's proven tip the chain's next hop loads. Its snapshot is owed
    // and taken at the next safe point, in the frame after it, like every
    // other; until then the live machine is that snapshot. A frame end, a
    // safe point or a load into the CPU ends it.
    uint32_t live_tip;
    // A tip hold's tip whose snapshot was still owed when the hold began
    // (+1; 0 none): a peer's commit there is taken at that tip, and a
    // correction the hold leaves waits for the snapshot rather than load
    // below the tip. A save taken or given up ends it.
    uint32_t tip_snap_owed;
    // The episode this side began loads its live tip: its begins say so, and
    // a follower that cannot stand at the same machine refuses them.
    int32_t begin_live_load;
    // The queued load (or this side's rewind) was the live tip: its resume
    // goes on where the guest stands, with no jump.
    int32_t resume_in_place;
    int32_t local_resume_in_place;

    // joint recovery
    int32_t joint_recovery;
    int32_t joint_load_valid;
    uint32_t joint_load, joint_target;

    // FMV and platform nondeterminism
    int32_t fmv_media_active;
    uint32_t fmv_settle_until;
    uint32_t fmv_lockstep_until;
    int32_t fmv_media_end_valid;
    uint32_t fmv_media_end;
    uint32_t fmv_dense_through;
    int32_t fmv_desync_hold;
    int32_t fmv_lockstep;
    int32_t post_fmv_heal_sticky;
    int32_t platform_nondet;
    uint32_t platform_accepted_fork;
    uint32_t rewind_cooldown_until;
    int32_t promote_sweep;
    // Hash-check fork recovery counts a fork's persistence from this sim
    // tick after an abandoned extension (0: from the fork).
    uint32_t hc_fork_fresh_from;
    // A correction a peer's commit left over, retried until an episode takes it.
    int32_t correction_pending;
    uint32_t correction_wait_logged;  // the owed tip + 1 the last wait line named
    uint32_t correction_tick;
    int32_t correction_seat;

    // boot digest gate
    int32_t boot_dig0_local_valid;
    uint32_t boot_dig0_local_core;
    int32_t boot_dig0_peer_valid;
    uint32_t boot_dig0_peer_core;
    int32_t boot_dig0_synced;
    uint64_t boot_dig0_mismatch_since_ms;
    uint32_t boot_dig0_mismatch_local, boot_dig0_mismatch_peer;
    uint64_t boot_dig0_last_rexmit_ms;
    int32_t boot_dig0_wait_kind_logged;
    int32_t boot_dig0_mismatch_logged;

    // resimulation audit
    int32_t resim_audit_valid;
    uint32_t resim_audit_sim;
    uint32_t resim_audit_core;
    // The audited tick's snapshot was taken after its audit, by this run: a
    // load of it is no older run's image, though the save brought the
    // devices up to the cycle count the audit saw them lag.
    int32_t resim_audit_saved;

    // snapshots taken (the status reply)
    uint32_t saves_ok, saves_refused;
    uint32_t last_save_tick, last_save_pc;
};

extern NetplayRbEngine g_rbe;

// Title PC aliases (kept across shutdown: they come from the title).
struct NetplayRbAliases {
    uint32_t from[kRbMaxAliases], to[kRbMaxAliases];
    uint32_t n;
};
extern NetplayRbAliases g_rb_aliases;

MNetSession* rbe_session();
CPUState* rbe_cpu();
// A line of the engine's log on stdout, flushed at once.
void rbe_say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
uint32_t rbe_live_tick();
int32_t rbe_seat_count();  // 2 when absent or not positive
int32_t rbe_local_slot();
// A clock reading for a stored time: never 0.
uint64_t rbe_stamp();
bool rbe_interval_tick(uint32_t t, uint32_t iv);
void rbe_pin_free();
// A load the ring lost but the pin still holds goes back into the ring, where
// the snapshot load takes it from.
bool rbe_ring_from_pin(uint32_t load);
// A tip hold and any extension of it forgotten (an episode committed or the
// engine reset).
void rbe_clear_tip_hold(NetplayRbEngine& e);
// The snapshot policy's protected ticks: pin, episode load tick, agreed span.
bool rbe_tick_protected(uint32_t t);
// A tip hold's tip whose snapshot is still owed (0 none; else the tick + 1).
uint32_t rbe_tip_snap_owed();
// A title PC with an alias becomes its target (*redirected set); any other
// stays. A redirected PC is safe only inside RAM.
uint32_t rbe_redirect_title_pc(uint32_t pc, bool* redirected);
bool rbe_resume_pc_safe(uint32_t pc, bool redirected);
// The front end's hook after a snapshot load (psx_netplay_rb_set_snap_loaded_hook).
void rbe_note_snap_loaded();

// The session calls (rb_session_io.cpp); a null session does nothing.
uint32_t rbe_sess_sim_tick(MNetSession* s);
void rbe_sess_set_sim_tick(MNetSession* s, uint32_t tick);
void rbe_sess_send_resolved(MNetSession* s, uint32_t tick);
void rbe_sess_send_frame_commit(MNetSession* s, uint32_t tick, uint32_t digest);
void rbe_sess_send_sync(MNetSession* s, uint32_t epoch, uint32_t w1, uint32_t w2, uint32_t w3, uint8_t seat,
                        uint8_t kind, uint8_t flags);
// A peer seat's goodbye is in: it runs no tick more, and no episode it
// would have to prove can end in a proof.
int rbe_sess_peer_said_goodbye(MNetSession* s);
int rbe_sess_committed_delay(MNetSession* s);
int rbe_sess_request_delay(MNetSession* s, int delay);
// A present record of a seat at a wire tick (the local ring when `local`):
// 1 with up to 32 payload bytes and their count.
int rbe_sess_peek_record(MNetSession* s, int slot, bool local, uint32_t wire, uint8_t* payload, uint32_t* len);
// The episode's messages: a baseline {epoch, load, core, ready, av, ext}, a
// sync {epoch, w1, w2, w3} (its seat byte names the episode's corrected
// seat, not the sender) and who sent the last one taken.
void rbe_sess_send_baseline(MNetSession* s, const uint32_t w[6]);
int rbe_sess_take_sync(MNetSession* s, uint32_t w[4], uint8_t* seat, uint8_t* kind, uint8_t* flags, int* from);
int rbe_sess_take_baseline(MNetSession* s, uint32_t w[6], int* from);
// A POST {epoch, tip, core, av} (flag 1).
void rbe_sess_send_post(MNetSession* s, const uint32_t w[4]);
int rbe_sess_take_post(MNetSession* s, uint32_t w[4]);
uint32_t rbe_sess_remote_tip(MNetSession* s);  // the highest remote input tick
// Sealed rows {epoch, seal base, target} of `seat` from row `first` (at most 24).
void rbe_sess_send_seal_rows(MNetSession* s, const uint32_t w[3], uint32_t seat, uint32_t first,
                             const MNetInputFrame* rows, uint32_t n);
int rbe_sess_take_seal_rows(MNetSession* s, uint32_t w[3], uint32_t* seat, uint32_t* first, MNetInputFrame rows[24],
                            uint32_t* n);
// The highest tick a peer committed `epoch` through (0: none).
uint32_t rbe_peer_commit_through(uint32_t epoch);
// What every peer seat has said it resolved through, at most `tick` (with
// one peer seat or none, `tick`; 0 while a seat has said nothing).
uint32_t rbe_peers_frontier_at_most(uint32_t tick);
