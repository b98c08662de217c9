// What the rollback link's parts share: the link's state (one struct), the
// limits more than one part keeps to, and the helpers one part calls in
// another. netplay_rb_link.cpp binds the engine to the match and holds the
// state; netplay_rb_link_episode.cpp opens, checks and ends episodes;
// netplay_rb_link_replay.cpp admits the ticks a load runs again.
#pragma once

#include <chrono>
#include <cstdint>

#include "mnet_hash_check.h"
#include "mnet_input.h"
#include "psx_cpu.h"
#include "psx_mnet.h"
#include "psx_netplay_match.h"
#include "psx_rb_wire_rules.h"

// Ticks 0 and 1 are the boot gate's: predictions start after them.
constexpr uint32_t kPredictFloor = 2;
// How far below a late input a rewind looks for a snapshot.
constexpr uint32_t kRewindReach = 96;
// A core fork inside the movie windows stands this long before its heal; a
// heal that did not begin is tried again after the first count of ticks
// (the second under a fork cap).
constexpr uint32_t kHcForkPersistTicks = 15;
constexpr uint32_t kHcForkRetryTicks = 32, kHcForkCapRetryTicks = 256;
// Episodes aborted in a row before the match gives up on the divergence.
constexpr uint32_t kAbortLimit = 4;
// After an abort both sides play on this many ticks (per abort in a row)
// before the next episode.
constexpr uint32_t kAbortRetryTicks = 24;
// The admitted pads kept for a replay: more ticks than an episode spans.
constexpr uint32_t kPadRing = 1024;
// A POST not answered this long aborts the episode.
constexpr uint64_t kVerifyLimitMs = 5000;
// How long a guest waits for the host's begin of the chain's next hop.
constexpr uint64_t kFollowWaitMs = 1000;

struct RbLink {
    int32_t active;
    // The divergence the status reports: open from its first differing
    // commit until an episode's proof commits the repair.
    struct {
        int32_t open;
        uint32_t tick, local, remote;
    } desync;
    MNetSession* session;
    CPUState* cpu;
    MNetInputHistory history;
    MNetHashCheck hc;
    uint32_t bios_identity, entry_pc;
    int32_t seat_count, local_slot, delay, pred_depth, raised_floor;
    uint32_t peer_seats;
    uint32_t peer_next;  // the next tick whose peer commit the hash check waits for
    uint32_t miss_tick;  // the tick the scheduler last decided a miss for (+1; 0 none)
    uint32_t holds, waits, predicts;
    const char* last_reason;
    int32_t predict_said;
    uint64_t hold_since_ms;
    int32_t begin_tried, episode_seen;
    uint64_t episode_since_ms;
    // Each admitted tick's two pads, for the replay after a load.
    PsxNetPad pads[kPadRing][2];
    uint32_t pad_tick[kPadRing];
    uint32_t live_core[kPadRing];  // each tick's core digest as first run
    int32_t resim_drift_said;
    // The replay: ticks up to live_next run again on the kept pads; the
    // verify tick's digest is proven by POST before the replay goes past it.
    int32_t replaying, verifying, resume_due;
    PsxNetPad resume_ports[2];
    uint32_t live_next, verify_tick;
    // Where this side stood when the replay began: the ticks below it ran
    // before (and are audited); from it up to the verify tick the replay is
    // admitted live on real inputs (the tail).
    uint32_t run_tip;
    uint32_t epoch;  // the episode the replay proves
    // A guest whose proven episode the host carries on as the chain's next
    // hop holds its replay for the host's begin this long.
    uint64_t follow_wait_ms;
    // The replayed ticks' commits wait for the POST: an aborted replay's
    // digests never reach the peer, whose realign would take them for a
    // divergence of the ticks it runs again.
    int32_t proof_pending;
    uint64_t verify_since_ms;
    uint32_t commits;
    int32_t selftest_period;  // PSX_RB_DET_SELFTEST; 0 off
    int32_t replay_skew;  // PSX_NET_RB_REPLAY_SKEW: the first replay parts (testing)
    // PSX_NET_RB_REPLAY_GUESS: the first replay runs one peer row as a guess
    // (1), or finds its proof's row still a wrong guess when it gets there (2)
    // (testing).
    int32_t replay_guess;
    uint32_t rereplays;  // the engine's re-replays run
    uint32_t replay_from;
    // The peer's commits of its run before the episode or the realign (and
    // their echoes) may still come once the replay or the realign cleared
    // the ticks from `stale_from` up: they are not taken until the peer says
    // it committed the episode `stale_epoch` (its replay's commits come with
    // that word; 0 after a realign), or for a bounded time.
    int32_t stale_open;
    uint32_t stale_from, stale_epoch;
    uint64_t stale_since_ms;
    uint32_t selftest_last;
    // Prediction: a tick whose peer input has not come runs on the peer's
    // previous pad; its frame commit waits until the real input came and
    // matched, and one that differed opens an episode (begin_for_guess), or,
    // refused, rewinds this side alone (`rewinding`, no proof) from a
    // snapshot below it over the corrected rows.
    int32_t predict_on;  // PSX_RB_PREDICT: on unless "0"
    // The poll skip stays on: the host timing state it reads is settled at
    // every tick's checkpoint as a load settles it (PSX_RB_POLL_SKIP=0: off).
    int32_t settle_each_tick;
    uint8_t predicted[kPadRing];  // the row's peer pad is a guess not yet checked
    uint32_t dig_tick[kPadRing];  // +1: the tick whose frame end these digests are of
    uint32_t dig[kPadRing][4];  // every 32nd tick: av, cd, spu, mdec at that frame end (core in live_core)
    uint32_t aux[kPadRing];  // every 32nd tick: the aux digest
    // The parts each tick's live_core folds (cpu, clk, tim, ram, dirty), +1
    // the tick they are of.
    uint32_t parts[kPadRing][5];
    uint32_t parts_tick[kPadRing];
    uint32_t final_next;  // the next tick whose commit still waits
    uint32_t pred_oldest;  // no row below it is a guess
    int32_t rewinding;
    // Each snapshot's tick (taken inside the frame after it).
    uint32_t snap_tick[kPadRing];
    uint32_t late_snaps;
    uint32_t predicted_ticks, rewinds, rewind_ticks, fixed_ahead;
    // Host time spent in rewinds, from the load to the tip (the summary's
    // figure for the benchmark; nothing the guest sees).
    std::chrono::steady_clock::time_point rewind_t0;
    uint64_t rewind_us;
    // Host time of the frame end's wire reconciliation (the benchmark's
    // figure; nothing the guest sees).
    uint64_t reconcile_ns;
    uint32_t reconciles;
    // Host time of the episodes that reached their POST (the benchmark's
    // figure; nothing the guest sees): the snapshot load with its resyncs,
    // each tick run again from its admission to its frame end, and the POST.
    // The waits for the peer between them are not counted.
    uint64_t ep_cur_ns, ep_tick_t0_ns;
    uint32_t ep_cur_ticks;
    uint64_t ep_ns, ep_max_ns, ep_load_ns, ep_post_ns;
    uint32_t ep_count, ep_ticks;
    // The same by the ticks run again before the POST (1-32; more count as 32).
    uint64_t ep_by_ticks_ns[33];
    uint32_t ep_by_ticks[33];
    int32_t selftest_depth;  // PSX_RB_DET_SELFTEST_DEPTH: ticks the self-test rewinds
    // An episode's snapshot is in the CPU (from `loaded_tick`); an abort then
    // realigns: the ticks from it run again up to where this side stood.
    int32_t episode_loaded;
    uint32_t loaded_tick;
    uint32_t aborts;  // in a row, since the last commit
    uint32_t retry_at;  // no episode for a divergence before this tick
    // The fork the hash-check recovery heals and its last attempt (ticks + 1; 0 none).
    uint32_t fork_tick, fork_attempt;
    // A fork inside a movie (tick + 1; 0 none): said once while the movie
    // plays, and the tick after it from which its digests are waited for.
    uint32_t movie_fork_said, movie_fork_after;
    // A fork after a movie whose episode waits for the lockstep window's end (tick + 1; 0 none).
    uint32_t window_fork_said;
    // A wrong guess this side began an episode for (+1; 0 none): until the
    // episode loads, its effects stand in the state, so an episode that ends
    // before its load leaves them to a rewind of this side alone.
    uint32_t guess_open;
    uint32_t guess_episodes;
    int32_t guess_rewind;  // PSX_NET_RB_GUESS_REWIND: wrong guesses open no episode (testing)
    // PSX_NET_RB_HOLD_EXTEND: the first tip hold of an episode this side
    // began takes a correction of the peer's row past its tip (testing).
    int32_t hold_extend;
    // The engine's rows of the tick it armed (its apply_frame_slot): a
    // seat's real sealed row is the pad the replay runs, where this side had
    // only a guess too (the peer's export carried its own input).
    PsxNetPad staged[2];
    uint32_t staged_tick;  // +1: the tick staged holds; 0 none
    uint8_t staged_real;  // bit per seat
    uint32_t engine_ticks, engine_finishes, sealed_fixed, sealed_differ, cursor_moves;
    // Replayed ticks that waited for the peer's input their guess stood for;
    // +1 the tick last said, and the one waiting now (armed once).
    uint32_t guess_waits, guess_wait_said, guess_waiting;
    // The tip hold stepped where admission holds was said for this target + 1.
    uint32_t idle_hold_said;
    int32_t cursor_said;
    int32_t hc_silent_read, hc_silent_on;  // PSX_RB_HC_SILENT, read when first needed
    uint32_t episode_opens, begin_refusals, hc_silents, alone_rewinds, scrubs;
    uint32_t no_resims, contract_promotes, soft_promotes;
    RbWireReportState report;
    RbCoalesceSaid coalesce_said;
    uint32_t coalesces;
};

// The link's one state, reset at each match start.
RbLink& rb_link();

uint64_t rb_link_host_ns();
const NetplayCommit* rb_link_commit_of(const NetplayMatch* m, uint32_t t);
void rb_link_note_peer_commits(NetplayMatch* m);
void rb_link_take_resolved();
// A peer that said BYE or went quiet past the liveness limit ends the match
// for that reason, also while an episode holds admission; true then. An
// episode open at its departure that the peer's last inputs cover ends on
// this side alone instead (rb_link_episode_without_peer): also true, the
// match still on, its ticks to run again.
bool rb_link_peer_left(NetplayMatch* m);
// The peer left while an episode was open, before its proof: nobody can
// prove it now. When the peer's real input came for every guessed row up to
// the tip, the episode ends here and this side runs its ticks again alone on
// those rows (the realign after an abort), so it plays the ticks the peer's
// last inputs cover as it would have without the episode. True when the
// match goes on that way.
bool rb_link_episode_without_peer(NetplayMatch* m);
void rb_link_end_desync(NetplayMatch* m, const char* why);
bool rb_link_same_pad(const PsxNetPad& a, const PsxNetPad& b);
// The peer's real pad for `tick`, when it came.
bool rb_link_peer_real(const NetplayMatch* m, uint32_t tick, PsxNetPad* out);
// The ticks rows stand for: up to the live tip (while a replay runs, the
// tick it catches up to).
uint32_t rb_link_row_tip(const NetplayMatch* m);
// The replay's tail: its verify tick lies past where this side stood, and
// the ticks from there are admitted live, on real inputs only (a guess
// would be proven by the POST).
bool rb_link_replay_tail(const NetplayMatch* m);
// The engine replays the episode this replay proves: its armed rows drive
// the ticks up to the proof.
bool rb_link_engine_replays();
// The engine armed tick `t`: its real rows go into the kept pads. A guess
// of the peer's pad gives way to the row the peer sealed (its own input).
void rb_link_take_sealed(const NetplayMatch* m, uint32_t t);
// The engine's replay stands at another tick than this side's next one:
// it goes on from this side's (said once an episode).
void rb_link_sync_cursor(uint32_t t);
void rb_link_release_final(NetplayMatch* m);
// The engine's re-replay of the running episode (its tip extension, the
// leader's announce taken here, a hold's flush): its snapshot goes into the
// CPU and the ticks after it run again on their rows (corrected since), up
// to the same proof. True when it was taken up (or ended the episode).
bool rb_link_rereplay_from_engine(NetplayMatch* m);
bool rb_link_guesses_open(const NetplayMatch* m);
bool rb_link_hc_silent_on();
void rb_link_say_suppressed(uint32_t n);
void rb_link_say_coalesce_repeats(uint32_t n);
// The guesses whose real input came, walked through the rule table
// (psx_rb_wire_rules.h): an equal one stands, one on a tick not yet run
// (again) is corrected in its row, one on a tick the hash check already
// confirmed is promoted in the history only, any other opens an episode or
// rewinds this side alone (one the running episode's replay ran is taken
// into it). Then the ticks that became final are committed.
void rb_link_check_predictions(NetplayMatch* m);
// The episode's target raised while this side replays (by its own
// ownership step, or by the leader's announce taken here): the proof moves
// there and the ticks up to it are admitted live as the tail. A follower
// already waiting at the old target goes back to its replay.
void rb_link_take_raised_target();
void rb_link_realign_after_abort(NetplayMatch* m, const char* why);
// From a divergence on, admission holds while an episode loads the agreed
// snapshot on both machines, proves their baselines equal and replays to the
// live tick; a divergence no episode can take ends the match as a lockstep
// divergence does. 1 holds, 0 lets the match go its way, -1 no episode
// business.
int rb_link_episode_step(NetplayMatch* m, uint64_t now);
// A tip hold the replay admission does not step (this side stopped
// replaying, or a rewind runs its rows again) is stepped where admission
// holds, so it reaches its quiet window or a cap as every hold does; its
// commit proves the episode as the replay's would. 1 committed.
int rb_link_step_tip_hold_outside_replay(NetplayMatch* m);
