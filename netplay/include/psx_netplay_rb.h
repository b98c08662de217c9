// The rollback engine: the emulator's side of rollback play. It binds to
// the running match, keeps a ring of machine snapshots taken at resumable
// PCs, agrees the digest of tick 0 with the peer before the first tick,
// keeps the agreement watermark (the newest tick both machines are known to
// share), and answers the admission scheduler's gates. The bookkeeping
// record (mnet_rollback.h) decides episodes; the engine supplies snapshots,
// digests and input rows.
//
// All state is one NetplayRbEngine record with one global instance; every
// stored time is 64-bit milliseconds, 0 meaning unset. Emulation thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct CPUState;
struct MNetSession;
struct MNetInputHistory;
struct MNetInputFrame;
struct MNetHashCheck;
struct MNetSessionStats;
struct MNetRollbackConfig;
struct MbeSnapRing;
struct MNetRollback;

// What the session lends the engine while bound; any field may be null.
struct PsxNetplayRbBinding {
    MNetSession* const* session;  // where the session pointer lives
    CPUState* const* cpu;  // where the processor context pointer lives
    MNetInputHistory* history;
    MNetHashCheck* hash_check;
    const uint32_t* bios_identity;  // the integrity words every snapshot is stamped with
    const uint32_t* entry_pc;
    const int32_t* seat_count;
    const int32_t* local_slot;
    int32_t* input_delay;
    void (*publish_history)(uint32_t tick);
    void (*apply_frame_slot)(int seat, uint32_t tick, uint16_t buttons, int8_t lx, int8_t ly, uint8_t pad_type,
                             uint8_t rx, uint8_t ry, int authoritative);
    const uint32_t* peer_seats;  // the occupied remote seats; null: every seat but ours
};

// ---- state, start and shutdown --------------------------------------------

void psx_netplay_rb_bind(const PsxNetplayRbBinding* binding);
void psx_netplay_rb_start();
void psx_netplay_rb_restart_after_load();
void psx_netplay_rb_shutdown();
void psx_netplay_rb_cold_reset();

int psx_netplay_rb_running();  // a ring and a bookkeeping session exist
int psx_netplay_rb_active();
int psx_netplay_rb_is_resimulating();
int psx_netplay_rb_tip_holding();
uint32_t psx_netplay_rb_phase();
int psx_netplay_rb_handshaking();  // an episode seals its rows or proves its baselines
uint32_t psx_netplay_rb_episode_target();
uint32_t psx_netplay_rb_tip_runway();
uint32_t psx_netplay_rb_tip_hold_invent_slack();
int psx_netplay_rb_tip_hold_rereplay_pending();
uint32_t psx_netplay_rb_tip_hold_rereplay_from();
void psx_netplay_rb_tip_hold_block_quiet(int flag);
int psx_netplay_rb_load_pending();
uint32_t psx_netplay_rb_baseline_fork_cap();
uint32_t psx_netplay_rb_episode_count();
// A tick was run again (an episode's replay or a rewind): counted once for
// the next take and in the total.
void psx_netplay_rb_note_replayed_tick();
uint32_t psx_netplay_rb_take_replay_ticks();
uint64_t psx_netplay_rb_replay_ticks_total();
uint32_t psx_netplay_rb_rtt_estimate_ms();
// How long an episode's baselines wait for the peer's readiness: ten round
// trips (estimated from the POSTs' answers), within 4 to 12 s.
uint32_t psx_netplay_rb_ready_budget_ms(uint32_t rtt_ms);
uint32_t psx_netplay_rb_snap_count();
uint32_t psx_netplay_rb_sticky_bb_pc();
void psx_netplay_rb_cpu_for_present_digest(CPUState* dst, const CPUState* cpu);
int psx_netplay_rb_platform_fork_accepted(uint32_t tick);
int psx_netplay_rb_top_level_resume_active();
int psx_netplay_rb_rewind_suppressed();
int psx_netplay_rb_take_promote_sweep();
// The media windows (rb_fmv.cpp): while media plays and after it ends,
// rewinds wait and remote input is not invented.
int psx_netplay_rb_lockstep_no_invent();
int psx_netplay_rb_fmv_defer_rewind();
int psx_netplay_rb_fmv_settle_active();
int psx_netplay_rb_fmv_media_active();
// The movie's end primes the hash check, which forgets every digest it held,
// the peer's past the end too: those of a peer ahead (by up to the input
// delay) came before this side ran the movie's last tick, were taken already
// and are never sent again, so the check would stand at the end for good.
// Once after the end, the caller that keeps the peer's digests gives them
// again through `peer_digest` (1 with the digest of `tick`) for the ticks
// past the check's resolved tick and below `below`.
void psx_netplay_rb_retake_after_movie(uint32_t below, int (*peer_digest)(void* user, uint32_t tick, uint32_t* digest),
                                       void* user);
int psx_netplay_rb_fmv_desync_hold();
void psx_netplay_rb_clear_fmv_desync_hold(const char* why);
int psx_netplay_rb_fmv_unlock_grace_active();
int psx_netplay_rb_post_fmv_heal_sticky();
int psx_netplay_rb_post_fmv_heal_eligible();
void psx_netplay_rb_request_post_fmv_heal_kf();
int psx_netplay_rb_fmv_episode_unsafe(uint32_t tick);  // with media key frames off
// Media key frames: the guest's answer to the host's probe (1 it holds the
// image of the load tick), the transfer's end, and whether one is awaited.
int psx_netplay_rb_media_kf_probe_match(uint32_t size, uint32_t checksum);
int psx_netplay_rb_media_kf_on_ready(const uint8_t* image, size_t size);
int psx_netplay_rb_media_kf_busy();
uint32_t psx_netplay_rb_media_crc_count();
int psx_netplay_rb_media_crc_find(uint32_t tick, uint32_t* size, uint32_t* checksum);

// The snapshot policy settings, latched on first use.
uint32_t psx_netplay_rb_snap_interval();  // PSX_NET_SNAP_INTERVAL: 1..32, else 16
uint32_t psx_netplay_rb_snap_dense();  // PSX_NET_SNAP_DENSE: 0..24, else 8
uint32_t psx_netplay_rb_fmv_snap_interval();  // PSX_NET_FMV_SNAP_INTERVAL: 1..16
int psx_netplay_rb_fmv_media_kf();  // PSX_NET_FMV_MEDIA_KF: on unless it starts with "0"
void psx_netplay_rb_relatch_settings();  // tests: read the variables again

// ---- resume PC --------------------------------------------------------------

// Title PCs that resume at another (from game.toml [netplay] resume_pc_aliases).
void psx_netplay_rb_set_resume_pc_aliases(const uint32_t (*pairs)[2], size_t count);
// The PC a snapshot taken now resumes at; 0 when none is acceptable.
uint32_t psx_netplay_rb_pick_snap_resume_pc(const CPUState* cpu, uint32_t hint);
int psx_netplay_rb_pc_good(uint32_t pc);
void psx_netplay_rb_note_good_bb_pc(uint32_t pc);
// At a top-level resume with no PC: 1 with *out set.
int psx_netplay_rb_recover_null_pc(CPUState* cpu, uint32_t* out);
// The audit line of a replayed tick ("arm" at its start, "fin" at its end).
void psx_netplay_rb_log_resim_tick_audit(uint32_t sim, const char* name);
void psx_netplay_rb_log_cpu_digest_split(const CPUState* cpu, const char* name);
// A peer's frame commit of `sim` while an episode replays or verifies: 1
// when it is to be ignored during a tip extension's prime (the prime tick
// below `sim` and no equal local digest).
int psx_netplay_rb_ignore_peer_frame_commit(uint32_t sim, uint32_t peer_core);
// A peer's frame commit of a resimulated tick that differs from this side's:
// the episode aborts and realigns (1) only when the commit is of the peer's
// own replay of it (the peer committed the episode through `sim`); the
// peer's commits of its earlier run, which still arrive during the replay,
// never abort.
int psx_netplay_rb_abort_resim_core_mismatch(uint32_t sim, uint32_t local_core, uint32_t peer_core);
// The tick through which the peer said it committed `epoch` (0: not yet):
// its frame commits up to there are of its replay of that episode.
uint32_t psx_netplay_rb_peer_committed_through(uint32_t epoch);

// ---- boot digest gate ------------------------------------------------------

void psx_netplay_rb_boot_dig0_note_local(uint32_t core);
void psx_netplay_rb_boot_dig0_note_peer(uint32_t core);
int psx_netplay_rb_boot_dig0_gate();  // 1 hold admission
uint64_t psx_netplay_rb_boot_dig0_mismatch_since_ms();

// ---- agreement watermark --------------------------------------------------

void psx_netplay_rb_advertise_agreed_resolved(uint32_t tick);
int psx_netplay_rb_peer_resolved_gate_blocks(uint32_t want);
void psx_netplay_rb_apply_peer_resolved(int seat, uint32_t tick);
void psx_netplay_rb_advance_agreed_watermark_from_hc();
void psx_netplay_rb_heal_agreed_watermark_if_aged_out();
void psx_netplay_rb_raise_agreed_to_newest_interval_snap(uint32_t oldest, uint32_t from, uint32_t iv, const char* label,
                                                         uint32_t hc);
void psx_netplay_rb_realign_invalidate_evidence(uint32_t tick);
void psx_netplay_rb_schedule_live_realign(uint32_t tick, const char* why);
int psx_netplay_rb_honor_peer_abort_realign(uint32_t tick, int follow, const char* why);
// A live realign queued outside an episode (a peer's abort honoured, a
// NACK's realign) that the session's driver runs itself: 1 with its tick,
// the queued load then taken off the engine. 0 when none is queued.
int psx_netplay_rb_take_live_realign(uint32_t* tick);
int psx_netplay_rb_live_realign_queued(uint32_t* tick);  // the same, left queued
int psx_netplay_rb_pick_realign_tip(uint32_t* out);
int psx_netplay_rb_agreed(uint32_t* through);  // 1 with the watermark when valid
uint32_t psx_netplay_rb_peer_resolved_through();

// ---- snapshot policy and tip hold -----------------------------------------

void psx_netplay_rb_request_snap(uint32_t sim);
// The poll's save of a requested snapshot: 1 saved, 0 none owed, -1 refused.
int psx_netplay_rb_take_pending_save();
// The same at a safe point inside the guest's run: `copy` is the CPU there
// with its pc set to `resume_pc`, where a load of the snapshot resumes.
int psx_netplay_rb_take_pending_save_at(const CPUState* copy, uint32_t resume_pc);
// A snapshot is owed (its tick in *tick).
int psx_netplay_rb_save_owed(uint32_t* tick);
// The owed save's tick, taken (the poll saves it): 1 when one was owed.
int psx_netplay_rb_take_save_request(uint32_t* tick);
MbeSnapRing* psx_netplay_rb_snap_ring();  // null while stopped
MNetRollback* psx_netplay_rb_bookkeeping();  // the episode record; null while stopped
int psx_netplay_rb_get_config(MNetRollbackConfig* out);  // the bookkeeping record's settings
uint32_t psx_netplay_rb_last_save_pc();  // the resume PC of the last snapshot taken
void psx_netplay_rb_tip_dense_push(uint32_t sim);
void psx_netplay_rb_enter_tip_hold(uint32_t tick);
void psx_netplay_rb_finalize_tip_hold();
// A tip hold's deferred re-replay runs now (its start announced to the
// follower); 1 when there was one.
int psx_netplay_rb_flush_tip_hold_deferred_rereplay();
// Flushes a deferred re-replay, else commits the hold.
void psx_netplay_rb_tip_hold_try_finalize();
int psx_netplay_rb_tip_hold_wire_pending_release(uint32_t through);
int psx_netplay_rb_tip_hold_peek_buttons(int slot, uint32_t tick);
// What the tip hold's end looks at, each pump.
struct PsxRbTipHoldSeen {
    int32_t held_local, held_remote;  // a button pressed now (local) or at the target (another seat)
    int32_t pending;  // a release on the wire after the target
    uint32_t remote_tip;  // the highest remote input tick
};
// Ends the tip hold when its quiet window passed or a cap says so: 1 committed.
int psx_netplay_rb_tip_hold_end(const PsxRbTipHoldSeen& seen);
// The same, with the remote seats read from the session; `local_buttons`
// the live local pad (active low).
int psx_netplay_rb_tip_hold_step(uint16_t local_buttons);
// A peer's commit of an episode through `through` (rb_sync kind 3), from
// seat `sender` (-1 unknown). One through 0, or not above the through already
// stored for its epoch, changes nothing; any other credits the sender's
// resolved tick (as its resolved message does), and one through the target
// of the episode this side holds the tip of ends the hold with the same
// commit. 1 when it ended the hold.
int psx_netplay_rb_on_peer_commit(int sender, uint32_t epoch, uint32_t through);

// ---- episodes ----------------------------------------------------------------

// The ownership chain's settings, read at every proven episode.
struct PsxRbChainSettings {
    uint32_t min_ahead, max_hops, max_ticks;  // PSX_RB_CHAIN_MIN_AHEAD, _MAX_HOPS (0 none), _MAX_TICKS
    uint32_t suppress_ticks, suppress_ms;  // PSX_RB_CHAIN_SUPPRESS_TICKS, _MS (0 turns a bound off)
};
PsxRbChainSettings psx_netplay_rb_chain_settings();
// The highest tick from `start` - 1 on through which every seat's input is real.
uint32_t psx_netplay_rb_confirmed_frontier(uint32_t start);
// While replaying: the target is raised over the inputs confirmed past it
// (at most 23 ticks past the seal base), so the replay owns the catch-up.
void psx_netplay_rb_ownership_step();
// After the POSTs matched at `tip`: go live, hold at the tip or begin the
// chain's next hop from it.
enum : int { kRbOwnLive = 0, kRbOwnHop = 1, kRbOwnWaitFollow = 2, kRbOwnTipHold = 3, kRbOwnFailed = 4 };
int psx_netplay_rb_ownership_on_post_match(uint32_t tip);
// A guest waited for the host's next hop in vain (the host went live): the
// chain is over here too, so a later one counts its hops and ticks afresh.
void psx_netplay_rb_ownership_chain_unfollowed();
void psx_netplay_rb_ownership_exit_to_live(uint32_t tip, uint32_t frontier, const char* why, int suppress);
int psx_netplay_rb_ownership_chain_hops();
// A mismatch while an episode runs: taken into it (1) or not (0).
int psx_netplay_rb_tip_extend(uint32_t mismatch, int seat);
// The replay goes on from the live state when it stands audited at `tick`: 1.
int psx_netplay_rb_tip_extend_keep_live(uint32_t tick);
int psx_netplay_rb_originated();  // this machine began the running episode
// The running episode replays again from below `mismatch` (a row of this
// side's own replay was wrong) to the same target: 1 scheduled, 0 not in a
// replay or its proof, or `mismatch` outside load + 1..target.
int psx_netplay_rb_schedule_rereplay(uint32_t mismatch);
// A re-replay the engine scheduled (a tip extension, a follower taking the
// leader's announce, a hold's flush) loads its snapshot into the CPU: 1 with
// the tick in *load (the resume waits for the flush), -1 the episode aborted,
// 0 none is due.
int psx_netplay_rb_apply_rereplay_load(uint32_t* load);
// The running episode's POSTs are forgotten (it is to be proven again).
void psx_netplay_rb_post_reset();

// Opens an episode for a mismatch at `mismatch` (the corrected seat, -1
// unknown): 1 when one began, 0 refused or deferred; in a tip hold, the tip
// extension's answer.
int psx_netplay_rb_begin_rewind(uint32_t mismatch, int seat);

// Why an episode ends apart: the kind decides the abort's class and
// cooldown, the ticks are the ones it names (0: not known). The text that
// goes with it is only logged.
enum class RbAbortKind : uint8_t {
    kOther,  // a time-out or refusal: no difference was seen
    kPostDiverge,  // the POSTs at the target differ (core or A/V)
    kBaseline,  // the loaded baselines differ (core, A/V or extension)
    kResimCore,  // a resimulated tick's core differs from the peer's
    kFmvMediaLoad,  // the episode's load fell into playing media
    kDesync,
};
struct RbAbortReason {
    RbAbortKind kind;
    uint32_t load;  // when the episode has none
    uint32_t sim;  // the resimulated tick that parted
};
// What the last abort decided (for the status and the tests).
struct RbAbortDecision {
    int32_t decided;
    uint32_t wire_class;  // 0 realign at the tip, 1 first, 2 repeated or storm, 3 nowhere to realign
    uint32_t realign_tick;
    uint32_t cooldown_until;  // no rewind begins before this sim tick
};
// Ends the running episode after a difference: the class announced to the
// peers, the fork cap, the streaks and the rewind cooldown.
void psx_netplay_rb_abort_realign(const RbAbortReason& why, const char* text);
// The peer left: the running episode, which it can no longer prove, ends on
// this side alone. Nothing goes out and no cooldown is taken (no episode
// begins with a departed peer); the caller runs the ticks again itself.
void psx_netplay_rb_end_episode_alone(const char* why);
// Takes the realign tick this side's last abort announced to the peers (0:
// none, the episode ended on the peer's word, or taken already).
uint32_t psx_netplay_rb_take_told_realign();
// A peer's abort of `epoch` (each comes three times: a repeat is ignored).
void psx_netplay_rb_on_peer_abort(uint32_t epoch, uint32_t wire_class, uint32_t realign);
RbAbortDecision psx_netplay_rb_last_abort();
// The load tick a mismatch at `mismatch` goes back to: 1 with `out`.
int psx_netplay_rb_choose_load_tick(uint32_t mismatch, uint32_t* out);
// Joins a peer's begin as its follower: 1 joined (or already in it).
int psx_netplay_rb_follow_begin(uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target, int seat,
                                uint8_t flags = 0);
// The last follow NACK this side sent (a begin it could not take): 1 when any.
struct PsxRbFollowNack {
    uint32_t epoch, load, frontier;
    uint8_t flags;  // 0x10 a joint load offered, 0x04 as a host key frame, 0x20 nothing to offer
    uint32_t sends;  // every NACK sent, repeats included
    int32_t pending;  // still being repeated
};
int psx_netplay_rb_last_follow_nack(PsxRbFollowNack* out);
// Refuses a peer's begin with a follow NACK (the tick this side can load
// from, or a joint-recovery offer); repeats of one refusal are summed in the log.
void psx_netplay_rb_follow_refuse(uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target, int seat,
                                  const char* why);
// A follower's NACK (rb_sync kind 0) of the episode this side began: a joint
// recovery begins again from the offered load, else the episode aborts.
void psx_netplay_rb_on_follow_nack(int sender, uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t offer,
                                   uint8_t flags);
// A two-seat joint recovery is open: its mismatch, offered load (0 none) and target.
int psx_netplay_rb_joint_state(uint32_t* mismatch, uint32_t* load, uint32_t* target);
// Takes the peers' begins, aborts, sealed rows and baselines and sends this
// side's; a sealing episode sends its rows until the peers' are here, and
// gives up after 4 s without them while the peers' inputs stand still.
void psx_netplay_rb_episode_pump();
// A peer's sealed rows of `seat` (at most 24 from row `first`) of the
// episode `epoch` sealed from `base` through `target`: 1 taken into the
// running episode (its load queued once every peer's rows are here), 0
// refused or kept for an episode this side has not followed yet.
int psx_netplay_rb_on_peer_seal_rows(uint32_t seat, uint32_t epoch, uint32_t base, uint32_t target, uint32_t first,
                                     const MNetInputFrame* rows, uint32_t n);
// Loads a queued snapshot into the CPU (a safe point): 1 applied, -1 failed
// (the episode aborted), 0 nothing to do.
int psx_netplay_rb_try_apply_pending_load();
// Both sides loaded the same state and declared ready, or (a light episode
// of two seats correcting a guess) this side's own load stands and the
// replay may start before the peer's baseline.
int psx_netplay_rb_baseline_proven();
// The running episode started its replay ahead of the peer's baseline: 1
// while that baseline has not come, 2 once it came and matched (its proof
// said); 0 an episode that waited for it, or none.
int psx_netplay_rb_baseline_early();
uint32_t psx_netplay_rb_episode_epoch();
int psx_netplay_rb_committed(uint32_t epoch);  // the last episode committed here was `epoch`
uint32_t psx_netplay_rb_episode_load();
// Once the baselines were proven: the episode replays from *from (load + 1)
// and proves the state at *verify (the target). 0 when there is nothing to
// replay.
int psx_netplay_rb_enter_replay(uint32_t* from, uint32_t* verify);
// Once the replay's first pads are on the ports: the loaded state resumes
// at its pc through the scheduler and the call does not return; 0 when it
// cannot resume (the episode aborted); 2 when the load was the live machine
// itself (a chain hop from the tip it stands at): the guest goes on.
int psx_netplay_rb_flush_resume();
// The pending resume is of the live machine (flush_resume answers 2).
int psx_netplay_rb_resume_in_place();
// The flags byte of the running episode's begin as this side sends it (0
// when it follows a peer's): 0x01 light tip, 0x04 media key frame, 0x08
// the load is the machine at the chain's tip, 0x10 joint recovery.
int psx_netplay_rb_begin_flags();
// A tip hold committed the episode: its POST is answered again while the
// peer repeats its own.
void psx_netplay_rb_replay_note_commit();
// A rewind of this side alone, for a late input that differed from its
// prediction: loads snapshot `tick` into the CPU (1), or 0 when there is
// none or it cannot resume. The owed snapshot is dropped. A hop's load the
// machine still stands at (its snapshot not taken yet) loads nothing (1).
int psx_netplay_rb_rewind_load(uint32_t tick);
// Once the first replayed pads are on the ports: the loaded state resumes
// through the scheduler (does not return); 0 when there is none or it cannot;
// 2 when nothing was loaded (the live tip): the guest goes on.
int psx_netplay_rb_rewind_resume();
// Hash-check fork recovery starts afresh from the current sim tick (an
// abandoned extension realigned the machines there); the driver counts a
// fork's persistence from the tick this returns when it is past the fork
// (0 none).
void psx_netplay_hc_fork_recovery_restart();
uint32_t psx_netplay_hc_fork_recovery_from();
// A correction (mismatch tick, seat) that must not be lost: the lowest one
// pending is kept and a rewind begun at it; 1 when an episode began, else 0
// and it stays pending for psx_netplay_rb_retry_correction (which answers
// the same way; 0 with nothing pending).
int psx_netplay_requeue_correction(uint32_t mismatch, int seat);
int psx_netplay_rb_correction_pending(uint32_t* tick);
int psx_netplay_rb_retry_correction();
// ---- replay admission and frame finish (rb_replay_admit.cpp) ---------------

// 1 when the next replayed tick may run now: its sealed rows (a remote
// seat's not yet real read again from the wire first) are armed onto the
// pads through the binding's apply_frame_slot (`authoritative` 0 for a row
// that is no seat's real input); 0 while a resume or load is pending,
// outside the replay, past the target or while a seat's row is missing
// (said once per tick).
int psx_netplay_rb_try_admit();
// The armed tick's frame finished: audited, the ownership step, then the
// proof at the target or the next tick armed.
void psx_netplay_rb_finish_frame();
// An advance is owed for the armed tick (*tick): its frame has not finished.
int psx_netplay_rb_replay_armed(uint32_t* tick);
uint32_t psx_netplay_rb_replay_tick();
// The running episode's POST is out: its proof at the target runs.
int psx_netplay_rb_proving();
// The replay admits its ticks: no load or resume is pending.
int psx_netplay_rb_replay_admits();
// The session's replay goes on at `sim` (it ran the ticks before on its own
// rows, or reloaded below them): armed when its rows are ready.
void psx_netplay_rb_replay_seek(uint32_t sim);
// Ticks from the live tick (the replay's own while it runs) to the
// confirmed frontier, capped at the target.
uint32_t psx_netplay_rb_confirmed_remaining();
// From the pump: a replay with no finished frame for 5 s aborts.
void psx_netplay_rb_poll_replay_stall();
// The tick the running replay proves: its target, once raised (by this
// side's ownership step or a leader's announce); 0 outside the replay phase.
uint32_t psx_netplay_rb_replay_verify_tick();
// The replay finished the verify tick with these digests: its POST is sent.
void psx_netplay_rb_enter_verify_at_tip(uint32_t tip, uint32_t core, uint32_t av);
// Takes the peers' POSTs (answering a repeat of a committed epoch) and, while
// verifying, resends ours every 40 ms: 1 every POST matched and the episode
// committed (gone live), kRbVerifyHop committed and the chain's next hop
// began, kRbVerifyWaitFollow committed and the host begins the next hop, -1
// one differed and the episode aborted, 0 not decided (or holding at the tip).
enum : int { kRbVerifyHop = 3, kRbVerifyWaitFollow = 4 };
int psx_netplay_rb_verify_step();
// A peer's POST of the running epoch for `got_tip` is stale when the one kept
// already names this episode's target and `got_tip` does not (a reordered or
// repeated POST of an earlier tip): it is dropped, not stored over it.
int psx_netplay_rb_post_is_stale(int kept_valid, uint32_t kept_epoch, uint32_t kept_tip, uint32_t got_epoch,
                                 uint32_t got_tip, uint32_t target);
void psx_netplay_rb_replay_reset();

// ---- the admission scheduler's binding -------------------------------------

struct NpSchedConfig {
    MNetSession* const* session;
    int32_t* delay;
    int32_t* pred_depth;
    const int32_t* slot;
    const int32_t* raised_floor;
};
void np_sched_bind(const NpSchedConfig* config);
void np_sched_reset_session();
uint32_t np_sched_wire_for_sim(uint32_t sim);
int np_sched_real_delay_enabled();
void np_sched_sync_delay_from_session();
int np_sched_pre_admit(uint32_t sim, uint32_t wire, const MNetSessionStats* stats);
int np_sched_on_remote_miss(int slot, uint32_t sim, uint32_t wire, const MNetSessionStats* stats, int pred_depth,
                            const char** reason);
void np_sched_note_remote_hit(int slot, uint32_t wire);
void np_sched_post_admit(int flag);
void np_sched_set_admit_stall(const char* text);
void np_sched_clear_admit_stall();
const char* np_sched_admit_stall_tag();
void np_sched_note_mispredict(uint32_t age);
void np_sched_note_episode_boundary();
void psx_netplay_timesync_on_episode_boundary();
void np_sched_arm_absurd_invent_catchup();

// The gates the scheduler asks (the user value is ignored).
uint64_t np_gate_now_ms(void*);
uint32_t np_gate_rtt_ms(void*);
int np_gate_episode_active(void*);
int np_gate_tip_holding(void*);
int np_gate_lockstep_no_invent(void*);
const char* np_gate_lockstep_stall_tag(void*);
int np_gate_media_active(void*);
int np_gate_desync_hold(void*);
int np_gate_pre_admit_hold(void*, uint32_t sim, uint32_t wire, const char** tag);
uint32_t np_gate_episode_count(void*);
uint64_t np_gate_replay_ticks_total(void*);

// The clock every hold is measured with (tests inject one; null: the host's).
void psx_netplay_rb_set_clock(uint64_t (*clock)());
// Called after every snapshot the engine loads into the machine (an
// episode's, a realign's, a re-replay's or a rewind's), once its resyncs
// ran: the front end's part of a rollback load. Null: none.
void psx_netplay_rb_set_snap_loaded_hook(void (*hook)());
uint64_t psx_netplay_rb_now_ms();
