// The rollback engine bound to the lockstep match (psx_netplay_rb_link.h):
// the binding objects it lends the engine, the boot gate and the
// scheduler's decisions around each admission, the snapshots and the
// watermark at each frame end, and the netplay_status figures.
#include "psx_netplay_rb_link.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "mnet_hash_check.h"
#include "mnet_input.h"
#include "mnet_sched.h"
#include "psx_console.h"
#include "psx_debug_server.h"
#include "psx_host_options.h"
#include "psx_idle_skip.h"
#include "psx_irq_poll.h"
#include "psx_clock.h"
#include "psx_memory.h"
#include "psx_mnet.h"
#include "psx_netplay_digest.h"
#include "psx_netplay_match.h"
#include "psx_netplay_rb.h"
#include "psx_netplay_session.h"
#include "psx_poll_skip.h"
#include "psx_savestate.h"
#include "psx_ram_write_watch.h"
#include "psx_rb_wire_rules.h"
#include "psx_snap_ring.h"
#include "psx_cpu.h"

namespace {

// A mismatched tick 0 this long leaves the match.
constexpr uint64_t kBootMismatchLimitMs = kNetplayBootMismatchMs;
constexpr int32_t kPredictionDepth = 8;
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
// A lost commit of the peer's is passed once its later commits reach this far.
constexpr uint32_t kHoleTicks = 24;
// Each frame commit goes out again these many ticks later, against loss.
constexpr uint32_t kCommitEchoes[] = {3, 9};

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
    int32_t cursor_said;
    int32_t hc_silent_read, hc_silent_on;  // PSX_RB_HC_SILENT, read when first needed
    uint32_t episode_opens, begin_refusals, hc_silents, alone_rewinds, scrubs;
    uint32_t no_resims, contract_promotes, soft_promotes;
    RbWireReportState report;
    RbCoalesceSaid coalesce_said;
    uint32_t coalesces;
};

RbLink s_link{};

void stage_row(int seat, uint32_t tick, uint16_t buttons, int8_t lx, int8_t ly, uint8_t pad_type, uint8_t rx,
               uint8_t ry, int real) {
    RbLink& l = s_link;
    if (seat < 0 || seat > 1) return;
    if (l.staged_tick != tick + 1) {
        l.staged_tick = tick + 1;
        l.staged_real = 0;
    }
    MNetInputFrame f{};
    f.tick = tick;
    f.buttons = buttons;
    f.lx = lx;
    f.ly = ly;
    f.present = 1;
    f.predicted = real ? 0 : 1;
    f.pad_type = pad_type;
    f.rx = rx;
    f.ry = ry;
    PsxNetPad pad{};
    netplay_ih_frame_to_pad(&f, &pad);
    psx_netplay_normalize_pad(&pad);
    l.staged[seat] = pad;
    if (real) l.staged_real |= uint8_t(1u << seat);
    else l.staged_real &= uint8_t(~(1u << seat));
}

uint64_t host_ns() {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

const NetplayCommit* commit_of(const NetplayMatch* m, uint32_t t) {
    const NetplayCommit& c = m->commits[t % kNetplayCommitRing];
    return c.tick == t ? &c : nullptr;
}

// The peer's commits of the match's ring, given again past a movie's end
// (psx_netplay_rb_retake_after_movie).
int peer_commit_digest(void* user, uint32_t t, uint32_t* digest) {
    const NetplayCommit* c = commit_of(static_cast<const NetplayMatch*>(user), t);
    if (!c || !c->has_remote) return 0;
    *digest = c->remote;
    return 1;
}

void note_peer_commits(NetplayMatch* m) {
    RbLink& l = s_link;
    psx_netplay_rb_retake_after_movie(l.peer_next, peer_commit_digest, m);
    // The match keeps the peer's commits in its ring; take them in order.
    for (;;) {
        const NetplayCommit* c = commit_of(m, l.peer_next);
        if (!c || !c->has_remote) break;
        mnet_hc_note_peer(&l.hc, c->tick, c->remote);
        if (c->tick == 0) psx_netplay_rb_boot_dig0_note_peer(c->remote);
        ++l.peer_next;
    }
    // A commit of the peer's that never came (each goes out three times) would
    // hold the hash check below it for good: once the peer's commits reach
    // kHoleTicks past it and every one of them equals ours, the hole counts
    // as agreed (a state that parted stays parted in the later digests).
    const uint32_t hole = l.peer_next;
    if (hole == 0 || m->tick < hole + kHoleTicks) return;
    uint32_t top = hole;
    for (uint32_t t = hole + 1; t < m->tick; ++t) {
        const NetplayCommit* c = commit_of(m, t);
        if (!c || !c->has_remote || !c->has_local) continue;
        if (c->local != c->remote) return;
        top = t;
    }
    if (top < hole + kHoleTicks) return;
    std::printf("psxmorvek: rb hc hole tick=%u passed (the peer's commit was lost; its commits through %u agree)\n",
                hole, top);
    std::fflush(stdout);
    mnet_hc_prime_after(&l.hc, hole);
    for (uint32_t t = hole + 1; t < m->tick; ++t)
        if (const NetplayCommit* c = commit_of(m, t); c && c->has_local) mnet_hc_note_local(&l.hc, t, c->local);
    l.peer_next = hole + 1;
    note_peer_commits(m);
}

void note_snap(uint32_t tick, int saved);

// A snapshot load starts the host's own timing state afresh: the poll
// skip's watched loop, the interrupt check's maintenance count and last
// check, the device deadline. Where a skip ends depends on them, so a side
// that loaded and one that did not would part at the next frame end; set
// alike at the checkpoint after every tick on both sides (a load lands on
// one), they skip the same iterations from there.
void settle_like_a_load() {
    psx_poll_skip_reset();
    g_psx_irq_poll.fast_maintenance = 0;
    g_psx_irq_poll.last_check_pc = 0;
    g_psx_irq_poll.last_check_cycle = ~0ull;
    psx_next_service_cycle = 0;
}

// The owed snapshot, at a safe point of the frame after its tick: the ports
// hold the next tick's pads there, and a load puts them back.
// Every tick's checkpoint settles the host timing state, saved or not (the
// two sides may keep different ticks).
void take_snap(const CPUState* copy, uint32_t, uint32_t, uint32_t pc) {
    if (!s_link.active) return;
    uint32_t tick = 0;
    if (!psx_netplay_rb_save_owed(&tick)) {
        if (s_link.settle_each_tick) settle_like_a_load();
        return;
    }
    // A safe point that comes only in a later frame (or after a load) holds
    // the state of another tick than the owed one: no load may take it for
    // that tick, so it is not saved.
    const uint32_t running = psx_netplay_match()->tick - 1;
    if (running != tick + 1) {
        psx_netplay_rb_take_save_request(nullptr);
        ++s_link.late_snaps;
        std::printf("psxmorvek: rb snap tick=%u not taken: its safe point came in the frame of tick %u\n", tick,
                    running);
        std::fflush(stdout);
        if (s_link.settle_each_tick) settle_like_a_load();
        return;
    }
    const int saved = psx_netplay_rb_take_pending_save_at(copy, pc);
    if (saved > 0) s_link.snap_tick[tick % kPadRing] = tick;
    if (s_link.settle_each_tick) settle_like_a_load();
    note_snap(tick, saved);
}

void note_snap(uint32_t tick, int saved) {
    if (saved && tick % psx_netplay_rb_snap_interval() == 0) {
        std::printf("psxmorvek: rb snap tick=%u %s resume_pc=%08x ring=%u\n", tick, saved > 0 ? "saved" : "REFUSED",
                    saved > 0 ? psx_netplay_rb_last_save_pc() : 0, psx_netplay_rb_snap_count());
        std::fflush(stdout);
    }
    // The watermark stands on the ring's snapshots: it may move with this one.
    if (saved > 0) {
        psx_netplay_rb_heal_agreed_watermark_if_aged_out();
        psx_netplay_rb_advance_agreed_watermark_from_hc();
    }
}

// Testing (PSX_NET_RB_HOLD_EXTEND): the first tip hold of an episode this
// side began is told the peer's row past its tip came corrected, as a late
// input would; the hold extends its target and defers the re-replay. Taken
// as the hold begins, before the peer's commit at the old tip is read.
void extend_first_hold() {
    RbLink& l = s_link;
    if (!l.hold_extend || !psx_netplay_rb_tip_holding() || !psx_netplay_rb_originated()) return;
    l.hold_extend = 0;
    const uint32_t at = psx_netplay_rb_episode_target() + 1;
    const int peer = 1 - l.local_slot;
    std::printf("psxmorvek: rb hold extend: slot=%d corrected at tick=%u past the held tip (PSX_NET_RB_HOLD_EXTEND)\n",
                peer, at);
    std::fflush(stdout);
    psx_netplay_rb_begin_rewind(at, peer);
}

void take_resolved() {
    uint32_t tick = 0;
    while (s_link.session && mnet_session_take_rb_resolved(s_link.session, &tick)) {
        psx_netplay_rb_apply_peer_resolved(mnet_session_rb_last_take_from(s_link.session), tick);
        extend_first_hold();
    }
}

void status(DebugNetplayStatus* out) {
    const NetplayMatch* m = psx_netplay_match();
    out->active = m->active;
    out->host = m->local_slot == 0;
    out->rollback = 1;
    out->architecture = "rollback";
    out->max_players = m->slot_count;
    out->players = m->slot_count;
    out->tick = m->tick;
    // A side that never raised a watermark (the peer's hashes came before its
    // first heal) has the hash-confirmed ticks as its agreed ones.
    uint32_t agreed = 0;
    if (!psx_netplay_rb_agreed(&agreed)) agreed = mnet_hc_resolved_through(&s_link.hc);
    out->resolved_through = agreed;
    const char* tag = np_sched_admit_stall_tag();
    out->stall = tag && *tag ? tag : "";
    if (m->session) {
        MNetSessionStats st{};
        mnet_session_get_stats(m->session, &st);
        out->remote_lead = st.remote_lead;
    }
    // Both sides agreeing past it is a repair too (a realign's).
    auto& d = s_link.desync;
    if (d.open && agreed > d.tick && !m->diverged) d = {};
    out->desync = d.open || m->diverged;
    out->desync_tick = d.open ? d.tick : m->diverged ? m->diverge_tick : 0;
    out->local_hash = d.open ? d.local : m->diverged ? m->diverge_local : 0;
    out->remote_hash = d.open ? d.remote : m->diverged ? m->diverge_remote : 0;
    out->own_view_shed = psx_netplay_local_view_shed();
}

const DebugNetplayOps kStatus = {status};

// A peer that said BYE or went quiet past the liveness limit ends the match
// for that reason, also while an episode holds admission.
bool peer_left(NetplayMatch* m) {
    if (!m->active || !m->session) return !m->active;
    MNetSessionStats st{};
    mnet_session_get_stats(m->session, &st);
    const bool quiet =
        m->tick >= m->limits.free_ticks && mnet_session_peer_disconnected(m->session, m->limits.liveness_ms);
    if (!st.bye_received && !quiet && mnet_session_is_running(m->session)) return false;
    m->end = netplay_match_peer_end(m);
    if (m->end == NETPLAY_END_PEER_LEFT) {
        std::printf("psxmorvek: rb the peer left during an episode (phase=%u)\n", psx_netplay_rb_phase());
        std::fflush(stdout);
    }
    m->active = 0;
    return true;
}

void end_desync(NetplayMatch* m, const char* why) {
    std::printf("psxmorvek: rb %s; the match ends\n", why);
    std::fflush(stdout);
    m->end = NETPLAY_END_DESYNC;
    m->active = 0;
}

PsxNetPad rb_link_pad_of(const MNetInputRecord& rec) {
    PsxNetPad pad = kEmptyNetPad;
    if (rec.present && rec.len >= sizeof(PsxNetPad)) std::memcpy(&pad, rec.payload, sizeof pad);
    psx_netplay_normalize_pad(&pad);
    return pad;
}

bool same_pad(const PsxNetPad& a, const PsxNetPad& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The peer's real pad for `tick`, when it came.
bool peer_real(const NetplayMatch* m, uint32_t tick, PsxNetPad* out) {
    MNetInputRecord rec{};
    if (!mnet_session_peek_remote_input(m->session, 1 - m->local_slot, tick, &rec) || !rec.present) return false;
    *out = rb_link_pad_of(rec);
    return true;
}

// The ticks rows stand for: up to the live tip (while a replay runs, the
// tick it catches up to).
uint32_t row_tip(const NetplayMatch* m) { return s_link.replaying ? s_link.live_next : m->tick; }

// The replay's tail: its verify tick lies past where this side stood, and
// the ticks from there are admitted live, on real inputs only (a guess
// would be proven by the POST).
bool replay_tail(const NetplayMatch* m) {
    const RbLink& l = s_link;
    return l.replaying && !l.rewinding && !l.verifying && !l.resume_due && l.proof_pending && !l.follow_wait_ms &&
           m->tick >= l.live_next && m->tick <= l.verify_tick;
}

// The engine replays the episode this replay proves: its armed rows drive
// the ticks up to the proof.
bool engine_replays() {
    const RbLink& l = s_link;
    return l.replaying && !l.rewinding && l.proof_pending && !l.follow_wait_ms && psx_netplay_rb_replay_admits() &&
           psx_netplay_rb_episode_epoch() == l.epoch;
}

// The engine armed tick `t`: its real rows go into the kept pads. A guess
// of the peer's pad gives way to the row the peer sealed (its own input).
void take_sealed(const NetplayMatch* m, uint32_t t) {
    RbLink& l = s_link;
    const uint32_t i = t % kPadRing;
    if (l.staged_tick != t + 1 || l.pad_tick[i] != t) return;
    l.staged_tick = 0;
    const int peer = 1 - m->local_slot;
    for (int seat = 0; seat < 2; ++seat) {
        if (!((l.staged_real >> seat) & 1u)) continue;
        const PsxNetPad& row = l.staged[seat];
        const bool guess = seat == peer && l.predicted[i];
        if (same_pad(row, l.pads[i][seat])) {
            if (guess) l.predicted[i] = 0;
            continue;
        }
        if (guess) {
            ++l.sealed_fixed;
            l.pads[i][peer] = row;
            l.predicted[i] = 0;
            continue;
        }
        if (!l.sealed_differ++) {
            std::printf("psxmorvek: rb sealed row tick=%u slot=%d %04x differs from the admitted %04x\n", t, seat,
                        row.buttons, l.pads[i][seat].buttons);
            std::fflush(stdout);
        }
        if (seat == peer) l.pads[i][peer] = row;
    }
}

// The engine's replay stands at another tick than this side's next one:
// it goes on from this side's (said once an episode).
void sync_cursor(uint32_t t) {
    RbLink& l = s_link;
    uint32_t armed = 0;
    const bool owed = psx_netplay_rb_replay_armed(&armed);
    if (owed ? armed == t : psx_netplay_rb_replay_tick() == t) return;
    ++l.cursor_moves;
    if (l.cursor_said != int32_t(l.epoch)) {
        l.cursor_said = int32_t(l.epoch);
        std::printf("psxmorvek: rb replay cursor %u moved to %u (epoch=%u)\n",
                    owed ? armed : psx_netplay_rb_replay_tick(), t, l.epoch);
        std::fflush(stdout);
    }
    psx_netplay_rb_replay_seek(t);
}

// A finished tick whose inputs were all real is final: its digest goes to
// the peer and the hash check, in tick order.
void commit_final(NetplayMatch* m, uint32_t t) {
    RbLink& l = s_link;
    const uint32_t i = t % kPadRing, core = l.live_core[i];
    if (t % 32 == 0) {
        std::printf("psxmorvek: rb live dig local tick=%u core=%08x av=%08x cd=%08x spu=%08x mdec=%08x\n", t, core,
                    l.dig[i][0], l.dig[i][1], l.dig[i][2], l.dig[i][3]);
        std::fflush(stdout);
    }
    netplay_match_commit(m, t, core);
    mnet_hc_note_local(&l.hc, t, core);
    if (t == 0) psx_netplay_rb_boot_dig0_note_local(core);
}

void release_final(NetplayMatch* m) {
    RbLink& l = s_link;
    while (l.final_next < m->tick) {
        const uint32_t t = l.final_next, i = t % kPadRing;
        if (l.dig_tick[i] != t + 1 || (l.pad_tick[i] == t && l.predicted[i])) break;
        if (l.proof_pending && t >= l.replay_from) break;
        commit_final(m, t);
        ++l.final_next;
    }
    note_peer_commits(m);
}

// Snapshot `load` is in the CPU: the ticks after it run again on their rows
// up to `tip` without a proof, then live admission goes on.
void run_again_from(NetplayMatch* m, uint32_t load, uint32_t tip) {
    RbLink& l = s_link;
    if (!l.rewinding) l.rewind_t0 = std::chrono::steady_clock::now();
    for (uint32_t t = load + 1; t < tip; ++t) l.dig_tick[t % kPadRing] = 0;
    l.replaying = l.rewinding = 1;
    l.verifying = l.resim_drift_said = 0;
    l.live_next = tip;
    l.run_tip = tip;
    l.replay_from = load + 1;
    l.resume_due = 1;
    l.resume_ports[0] = l.pads[(load + 1) % kPadRing][0];
    l.resume_ports[1] = l.pads[(load + 1) % kPadRing][1];
    m->frame_admitted = 1;
    m->tick = load + 2;
}

// The peer's rows from the late tick up to `tip`: real pads where they
// came, else the previous row's again.
void correct_rows(NetplayMatch* m, uint32_t late, uint32_t tip) {
    RbLink& l = s_link;
    const int peer = 1 - m->local_slot;
    for (uint32_t t = late; t < tip; ++t) {
        const uint32_t i = t % kPadRing;
        PsxNetPad real{};
        if (peer_real(m, t, &real)) {
            l.pads[i][peer] = real;
            l.predicted[i] = 0;
        } else {
            l.pads[i][peer] = l.pads[(t - 1) % kPadRing][peer];
            l.predicted[i] = 1;
        }
    }
    l.pred_oldest = late;
}

// The late input at `late` differed from its guess: this side loads the
// newest snapshot whose next tick ran on real pads and runs the ticks up to
// its tip again on the corrected rows; the peer is not involved.
void start_rewind(NetplayMatch* m, uint32_t late, const PsxNetPad& came) {
    RbLink& l = s_link;
    const uint32_t tip = row_tip(m);
    const int peer = 1 - m->local_slot;
    MbeSnapRing* ring = psx_netplay_rb_snap_ring();
    uint32_t load = late - 2;
    const uint32_t floor = tip > kPadRing - 2 ? tip - (kPadRing - 2) : 0;
    const auto usable = [&](uint32_t t) { return mbe_snap_ring_has(ring, t) && l.snap_tick[t % kPadRing] == t; };
    for (uint32_t back = 0; ring && back <= kRewindReach && load >= floor; ++back, --load)
        if (usable(load) || load == 0) break;
    if (!ring || load < floor || !usable(load)) {
        std::printf("psxmorvek: rb rewind late input tick=%u has no snapshot below it (tip=%u)\n", late, tip);
        end_desync(m, "a late input could not be rewound");
        return;
    }
    const PsxNetPad guessed = l.pads[late % kPadRing][peer];
    correct_rows(m, late, tip);
    // Snapshots taken after the guess ran hold its effects.
    for (uint32_t t = late - 1; t < tip; ++t) mbe_snap_ring_drop_tick(ring, t);
    if (!psx_netplay_rb_rewind_load(load)) {
        end_desync(m, "a late input's snapshot could not be loaded");
        return;
    }
    std::printf("psxmorvek: rb rewind late input tick=%u slot=%d guessed=%04x came=%04x load=%u tip=%u\n", late, peer,
                guessed.buttons, came.buttons, load, tip);
    std::fflush(stdout);
    ++l.rewinds;
    l.rewind_ticks += tip - (load + 1);
    run_again_from(m, load, tip);
}

void realign_after_abort(NetplayMatch* m, const char* why);
void take_raised_target();

// A wrong guess below the tip outside an episode opens one with the peer:
// this side begins it at the guess for the peer's seat (the peer may begin
// its own at once; the lower slot's episode stands and the other side
// follows it), both load the agreed snapshot below it, replay on the
// corrected rows and prove the target. A begin refused (a cooldown, no
// agreed snapshot, the movie windows) leaves the rewind of this side alone.
bool begin_for_guess(NetplayMatch* m, uint32_t late, const PsxNetPad& came) {
    RbLink& l = s_link;
    if (l.guess_rewind || l.replaying || m->diverged || m->xfer_stage != NETPLAY_XFER_IDLE || psx_netplay_rb_active())
        return false;
    if (late < kPredictFloor + 2) return false;
    const int peer = 1 - m->local_slot;
    const uint32_t tip = row_tip(m);
    // Snapshots taken after the guess ran hold its effects: the load lies below.
    if (MbeSnapRing* ring = psx_netplay_rb_snap_ring())
        for (uint32_t t = late - 1; t < tip; ++t) mbe_snap_ring_drop_tick(ring, t);
    const PsxNetPad guessed = l.pads[late % kPadRing][peer];
    if (!psx_netplay_rb_begin_rewind(late, peer)) return false;
    correct_rows(m, late, tip);
    // The ticks from the guess on run again: their first run's digests are not final.
    for (uint32_t t = late; t < tip; ++t) l.dig_tick[t % kPadRing] = 0;
    ++l.guess_episodes;
    l.guess_open = late + 1;
    l.begin_tried = 1;
    std::printf(
        "psxmorvek: rb guess wrong tick=%u slot=%d guessed=%04x came=%04x: episode epoch=%u load=%u target=%u tip=%u\n",
        late, peer, guessed.buttons, came.buttons, psx_netplay_rb_episode_epoch(), psx_netplay_rb_episode_load(),
        psx_netplay_rb_episode_target(), tip);
    std::fflush(stdout);
    return true;
}

// The engine's re-replay of the running episode (its tip extension, the
// leader's announce taken here, a hold's flush): its snapshot goes into the
// CPU and the ticks after it run again on their rows (corrected since), up
// to the same proof. True when it was taken up (or ended the episode).
bool rereplay_from_engine(NetplayMatch* m) {
    RbLink& l = s_link;
    if (!l.replaying || l.rewinding || !l.proof_pending || psx_netplay_rb_episode_epoch() != l.epoch) return false;
    uint32_t at = 0;
    const int r = psx_netplay_rb_apply_rereplay_load(&at);
    if (r == 0) return false;
    if (r < 0) {
        realign_after_abort(m, "its re-replay could not load");
        return true;
    }
    const uint32_t tip = row_tip(m);
    bool rows = at + 1 < tip && tip - at <= kPadRing;
    for (uint32_t t = at + 1; rows && t < tip; ++t) rows = l.pad_tick[t % kPadRing] == t;
    if (!rows) {
        std::printf("psxmorvek: rb rereplay from %u lacks admitted rows (live=%u)\n", at, tip);
        psx_netplay_rb_abort_realign(RbAbortReason{RbAbortKind::kOther, at, 0}, "re-replay past this side's rows");
        realign_after_abort(m, "its re-replay lacked rows");
        return true;
    }
    // The snapshots after the load hold the run this one replaces.
    if (MbeSnapRing* ring = psx_netplay_rb_snap_ring())
        for (uint32_t t = at + 1; t < tip; ++t) mbe_snap_ring_drop_tick(ring, t);
    l.verifying = l.resim_drift_said = 0;
    take_sealed(m, at + 1);
    l.resume_due = 1;
    l.resume_ports[0] = l.pads[(at + 1) % kPadRing][0];
    l.resume_ports[1] = l.pads[(at + 1) % kPadRing][1];
    m->frame_admitted = 1;
    m->tick = at + 2;
    for (NetplayCommit& c : m->commits)
        if (c.tick > at) c = NetplayCommit{};
    if (l.peer_next > at + 1) l.peer_next = at + 1;
    if (l.final_next > at + 1) l.final_next = at + 1;
    for (uint32_t t = at + 1; t < tip; ++t) l.dig_tick[t % kPadRing] = 0;
    ++l.rereplays;
    std::printf("psxmorvek: rb rereplay rows %u..%u again from snapshot %u, verify at %u\n", at + 1, tip - 1, at,
                l.verify_tick);
    std::fflush(stdout);
    return true;
}

// A guess the episode's replay already ran turned out wrong: the episode
// takes it. The side that began it extends it (a re-replay from a snapshot
// below the guess, announced so the follower replays again too, and a raise
// over where this side stood); a follower replays again alone, to the same
// target, as the leader owns the target. The rows are corrected only then:
// a refusal leaves the guess to the rewind after the episode.
bool take_into_episode(NetplayMatch* m, uint32_t late, const PsxNetPad& came) {
    RbLink& l = s_link;
    if (!l.replaying || l.rewinding || !l.proof_pending || l.follow_wait_ms || late < l.replay_from) return false;
    if (!psx_netplay_rb_active() || psx_netplay_rb_tip_holding() || psx_netplay_rb_episode_epoch() != l.epoch)
        return false;
    const int peer = 1 - m->local_slot;
    const PsxNetPad guessed = l.pads[late % kPadRing][peer];
    const bool leader = psx_netplay_rb_originated() != 0;
    if (!(leader ? psx_netplay_rb_tip_extend(late, peer) : psx_netplay_rb_schedule_rereplay(late))) return false;
    std::printf("psxmorvek: rb replay guess wrong tick=%u slot=%d guessed=%04x came=%04x: taken into epoch=%u\n", late,
                peer, guessed.buttons, came.buttons, l.epoch);
    std::fflush(stdout);
    correct_rows(m, late, row_tip(m));
    take_raised_target();
    if (!rereplay_from_engine(m)) {
        // Nothing to load: the proof finds the difference and the abort's
        // realign runs the corrected rows.
        std::printf("psxmorvek: rb replay guess tick=%u taken without a re-replay (its proof decides)\n", late);
        std::fflush(stdout);
    }
    return true;
}

bool guesses_open(const NetplayMatch* m) {
    const RbLink& l = s_link;
    for (uint32_t t = l.pred_oldest; t < row_tip(m); ++t)
        if (l.pad_tick[t % kPadRing] == t && l.predicted[t % kPadRing]) return true;
    return false;
}

bool hc_silent_on() {
    RbLink& l = s_link;
    if (!l.hc_silent_read) {
        l.hc_silent_read = 1;
        l.hc_silent_on = rb_wire_hc_silent_switch(psx_host_option("PSX_RB_HC_SILENT")) ? 1 : 0;
        std::printf(
            "psxmorvek: rb hc-silent promote %s (button mispredict + hash_confirm through tick → hist only; "
            "PSX_RB_HC_SILENT=0 disables)\n",
            l.hc_silent_on ? "ON" : "OFF");
        std::fflush(stdout);
    }
    return l.hc_silent_on != 0;
}

// A release the peer's row at `edge` corrected: its later guesses that no
// tick ran on yet take the corrected pad (still guesses, checked when their
// own input comes). Rows a tick already ran on keep what it ran on.
void scrub_ahead(const NetplayMatch* m, int slot, uint32_t edge, const PsxNetPad& corrected) {
    RbLink& l = s_link;
    const uint32_t S = m->tick;
    uint32_t end = S + 9 < S ? S : S + 9;
    if (psx_netplay_rb_tip_holding()) end = std::max(S, psx_netplay_rb_episode_target() + psx_netplay_rb_tip_runway());
    end = std::min(end, row_tip(m) ? row_tip(m) - 1 : 0);
    uint32_t n = 0;
    for (uint32_t t = std::max(edge + 1, S); t <= end && t > edge; ++t) {
        const uint32_t i = t % kPadRing;
        if (l.pad_tick[i] != t || !l.predicted[i] || same_pad(l.pads[i][slot], corrected)) continue;
        l.pads[i][slot] = corrected;
        ++n;
    }
    if (!n) return;
    l.scrubs += n;
    std::printf("psxmorvek: rb scrub-ahead release slot=%d from=%u end=%u sim=%u n=%u btn=%04x\n", slot, edge + 1, end,
                S, n, corrected.buttons);
    std::fflush(stdout);
}

// One pump's reconciliation figures for its report: each kind's count and
// its first row.
struct WireFirst {
    uint32_t n, t;
    PsxNetPad pub, wire;
    const char* reason;
    void note(uint32_t tick, const PsxNetPad& guess, const PsxNetPad& real, const char* why) {
        if (n++) return;
        t = tick;
        pub = guess;
        wire = real;
        reason = why;
    }
};

struct WireReport {
    WireFirst hcs, no_resim, soft;
    uint32_t contracts, rw_t;
    PsxNetPad rw_pub, rw_wire;
    bool rewind, episode;
};

void say_suppressed(uint32_t n) {
    if (n) std::printf("psxmorvek: rb wire diag (+%u similar pumps suppressed)\n", n);
}

void report_wire(uint32_t S, int peer, const WireReport& r) {
    RbLink& l = s_link;
    if (!r.hcs.n && !r.no_resim.n && !r.soft.n && !r.contracts && !r.rewind) return;  // most pumps: nothing to say
    uint32_t suppressed = 0;
    if (!rb_wire_report_due(&l.report, S, r.episode, r.hcs.n != 0, &suppressed)) return;
    say_suppressed(suppressed);
    if (r.hcs.n)
        std::printf(
            "psxmorvek: rb wire hc-silent-promote sim=%u n=%u first_t=%u slot=%d pub=%04x wire=%04x (digests matched "
            "through t — hist only, no resim)\n",
            S, r.hcs.n, r.hcs.t, peer, r.hcs.pub.buttons, r.hcs.wire.buttons);
    if (r.no_resim.n)
        std::printf(
            "psxmorvek: rb wire promote-no-resim sim=%u n=%u reason=%s first_t=%u slot=%d pub=%04x wire=%04x (hist ok; "
            "sim NOT rolled back — remote feels rejected)\n",
            S, r.no_resim.n, r.no_resim.reason ? r.no_resim.reason : "?", r.no_resim.t, peer, r.no_resim.pub.buttons,
            r.no_resim.wire.buttons);
    if (r.soft.n)
        std::printf(
            "psxmorvek: rb wire soft-promote release-only sim=%u n=%u first_t=%u slot=%d pub=%04x wire=%04x%s%s\n", S,
            r.soft.n, r.soft.t, peer, r.soft.pub.buttons, r.soft.wire.buttons, r.soft.reason ? " reason=" : "",
            r.soft.reason ? r.soft.reason : "");
    if (r.rewind)
        std::printf(
            "psxmorvek: rb wire rewind-request sim=%u t=%u slot=%d pub=%04x wire=%04x → episode_open=%u "
            "begin_refused=%u contract_promote=%u\n",
            S, r.rw_t, peer, r.rw_pub.buttons, r.rw_wire.buttons, l.episode_opens, l.begin_refusals,
            l.contract_promotes);
    std::fflush(stdout);
}

// The input contract's verdict on a stick correction: at a tick already run
// only under the hash check's word that the tick's digests agreed.
bool contract_replaces(uint32_t t, const PsxNetPad& guess, const PsxNetPad& real, bool completed) {
    const auto in = [t](const PsxNetPad& p, uint8_t predicted) {
        return MNetContractInput{t, p.buttons, int8_t(p.lx - 128), int8_t(p.ly - 128), predicted};
    };
    const MNetContractInput pred = in(guess, 1), conf = in(real, 0);
    MNetInputContractParams params{};
    mnet_input_contract_params_init_defaults(&params);
    struct Gate {
        uint32_t t;
    } gate{t};
    MNetInputContractHooks hooks{};
    hooks.user = &gate;
    hooks.promote = [](void* user) { return mnet_hc_confirm_through(&s_link.hc, static_cast<Gate*>(user)->t) ? 1 : 0; };
    return mnet_input_contract_stick_replace_decide(&pred, &conf, completed ? 1 : 0, &params, &hooks) >= 2;
}

// A rewind at a wrong guess's tick: an episode with the peer, or, refused
// (a cooldown, no agreed snapshot, the movie windows) or not asked for
// (promote-only mode), this side alone.
bool request_rewind(NetplayMatch* m, uint32_t t, const PsxNetPad& came, bool alone) {
    RbLink& l = s_link;
    if (alone) {
        ++l.alone_rewinds;
    } else if (begin_for_guess(m, t, came)) {
        ++l.episode_opens;
        return true;
    } else {
        ++l.begin_refusals;
    }
    start_rewind(m, t, came);
    return false;
}

void say_coalesce_repeats(uint32_t n) {
    if (!n) return;
    std::printf("psxmorvek: rb tip-hold coalesce-ahead (suppressed %u repeats)\n", n);
    std::fflush(stdout);
}

// A tip hold whose runway saw the peer's input change: the hold takes the
// edge in (its tip moves there) rather than committing at a tip whose next
// rows it already knows to differ from what the hold ran on.
void coalesce_tip_hold(NetplayMatch* m) {
    RbLink& l = s_link;
    const uint32_t E = psx_netplay_rb_episode_target(), R = std::min(psx_netplay_rb_tip_runway(), 32u);
    if (!rb_wire_coalesce_due({psx_netplay_rb_tip_holding() != 0, psx_netplay_rb_load_pending() != 0 || l.resume_due,
                               psx_netplay_rb_is_resimulating() != 0 || l.rewinding, E, R}))
        return;
    const int peer = 1 - m->local_slot;
    if (l.pad_tick[E % kPadRing] != E) return;
    const PsxNetPad at_tip = l.pads[E % kPadRing][peer];
    PsxNetPad wire[32];
    bool present[32];
    for (uint32_t k = 0; k < R; ++k) present[k] = peer_real(m, E + 1 + k, &wire[k]);
    const uint32_t off = rb_wire_coalesce_edge(at_tip, wire, present, R);
    if (!off) return;
    const uint32_t edge = E + off;
    const uint32_t ei = edge % kPadRing;
    const PsxNetPad guess = l.pad_tick[ei] == edge ? l.pads[ei][peer] : at_tip;
    // Rows a tick already ran on stay for the rule table: promoted here, the
    // guess they ran on would never be found wrong.
    for (uint32_t t = std::max(E + 1, m->tick); t <= edge; ++t) {
        const uint32_t i = t % kPadRing;
        if (l.pad_tick[i] != t) continue;
        l.pads[i][peer] = wire[t - E - 1];
        l.predicted[i] = 0;
    }
    const PsxNetPad& came = wire[off - 1];
    if (rb_wire_same_sticks(guess, came) && rb_wire_release_only(guess.buttons, came.buttons))
        scrub_ahead(m, peer, edge, came);
    ++l.coalesces;
    uint32_t repeats = 0;
    if (rb_wire_coalesce_say(&l.coalesce_said, E, edge, &repeats)) {
        say_coalesce_repeats(repeats);
        std::printf("psxmorvek: rb tip-hold coalesce-ahead tip=%u edge=%u slot=%d tip_btn=%04x\n", E, edge, peer,
                    at_tip.buttons);
        std::fflush(stdout);
    }
    if (psx_netplay_rb_tip_extend(edge, peer) || psx_netplay_rb_begin_rewind(edge, peer)) return;
    psx_netplay_rb_tip_hold_block_quiet(1);
}

// The guesses whose real input came, walked through the rule table
// (psx_rb_wire_rules.h): an equal one stands, one on a tick not yet run
// (again) is corrected in its row, one on a tick the hash check already
// confirmed is promoted in the history only, any other opens an episode or
// rewinds this side alone (one the running episode's replay ran is taken
// into it). Then the ticks that became final are committed.
void check_predictions(NetplayMatch* m) {
    RbLink& l = s_link;
    if (!l.predict_on || !m->active) {
        l.pred_oldest = row_tip(m);
        if (m->active) coalesce_tip_hold(m);
        release_final(m);
        return;
    }
    const uint32_t tip = row_tip(m);
    const int peer = 1 - m->local_slot;
    const bool episode = psx_netplay_rb_active() || (l.replaying && !l.rewinding);
    const char* promote_only =
        rb_wire_promote_only_reason(m->xfer_stage != NETPLAY_XFER_IDLE, psx_netplay_rb_take_promote_sweep() != 0,
                                    psx_netplay_rb_rewind_suppressed() != 0, psx_netplay_rb_lockstep_no_invent() != 0);
    // The movie windows: the grace after the lockstep's release lies inside
    // the lockstep window, whose promote-only mode decides first.
    const bool fmv_defer = psx_netplay_rb_fmv_defer_rewind() != 0;
    const bool unlock_grace = psx_netplay_rb_fmv_unlock_grace_active() != 0;
    WireReport rep{};
    uint32_t t = l.pred_oldest;
    for (; t < tip; ++t) {
        const uint32_t i = t % kPadRing;
        if (l.pad_tick[i] != t || !l.predicted[i]) continue;
        PsxNetPad real{};
        if (!peer_real(m, t, &real)) break;
        const PsxNetPad guess = l.pads[i][peer];
        if (same_pad(real, guess)) {
            l.predicted[i] = 0;
            continue;
        }
        const bool completed = t < m->tick;
        if (completed) {
            np_sched_note_mispredict(m->tick - t);
            if (episode) {
                if (take_into_episode(m, t, real)) return;
                break;
            }
        }
        const bool confirmed = completed && mnet_hc_confirm_through(&l.hc, t);
        const RbWireDecision d =
            rb_wire_decide({guess, real, completed, confirmed, promote_only, completed && hc_silent_on(),
                            contract_replaces(t, guess, real, completed), fmv_defer, unlock_grace});
        if (d.recommit) {
            // The digests from the guess on were of its run: taken again.
            for (uint32_t k = t; k < tip; ++k) l.dig_tick[k % kPadRing] = 0;
            if (l.final_next > t) l.final_next = t;
        }
        if (d.act != RbWireAct::kRewind && d.act != RbWireAct::kRewindAlone) {
            l.pads[i][peer] = real;
            l.predicted[i] = 0;
            if (!completed) ++l.fixed_ahead;
            switch (d.act) {
                case RbWireAct::kHcSilent:
                    ++l.hc_silents;
                    rep.hcs.note(t, guess, real, nullptr);
                    break;
                case RbWireAct::kNoResim:
                    ++l.no_resims;
                    rep.no_resim.note(t, guess, real, d.reason);
                    break;
                case RbWireAct::kContract:
                    ++l.contract_promotes;
                    ++rep.contracts;
                    break;
                case RbWireAct::kSoftPromote:
                    ++l.soft_promotes;
                    rep.soft.note(t, guess, real, d.reason);
                    break;
                default: break;
            }
            if (d.scrub && d.act != RbWireAct::kPromote && d.act != RbWireAct::kNoResim) scrub_ahead(m, peer, t, real);
            continue;
        }
        rep.rewind = true;
        rep.rw_t = t;
        rep.rw_pub = guess;
        rep.rw_wire = real;
        // The rows from the guess on are corrected with the rewind (a release
        // carries on into the later guesses there).
        const uint32_t S = m->tick;
        rep.episode = request_rewind(m, t, real, d.act == RbWireAct::kRewindAlone);
        report_wire(S, peer, rep);
        return;
    }
    l.pred_oldest = t;
    coalesce_tip_hold(m);
    report_wire(m->tick, peer, rep);
    release_final(m);
}

// The baselines are proven: the ticks from the load on run again on the
// pads both machines admitted for them, up to where this side stood.
void start_replay(NetplayMatch* m) {
    RbLink& l = s_link;
    uint32_t from = 0, verify = 0;
    if (!psx_netplay_rb_enter_replay(&from, &verify)) {
        end_desync(m, "episode could not enter its replay");
        return;
    }
    // A hop of the chain begins inside a replay: its rows reach where this
    // side stood, not where the replay is.
    const uint32_t tip = row_tip(m);
    bool rows = from <= tip && tip - from <= kPadRing;
    for (uint32_t t = from; rows && t < tip; ++t) rows = l.pad_tick[t % kPadRing] == t;
    if (!rows) {
        std::printf("psxmorvek: rb replay %u..%u lacks admitted rows (live=%u)\n", from, verify, tip);
        end_desync(m, "replay rows lost");
        return;
    }
    // Snapshots of the ticks it runs again stand for the run it replaces
    // (on a forked side, a forked state): the replay takes them again.
    if (MbeSnapRing* ring = psx_netplay_rb_snap_ring())
        for (uint32_t t = from; t < tip; ++t) mbe_snap_ring_drop_tick(ring, t);
    l.replaying = 1;
    l.verifying = l.resim_drift_said = 0;
    l.live_next = tip;
    l.run_tip = tip;
    l.epoch = psx_netplay_rb_episode_epoch();
    l.verify_tick = verify;
    l.replay_from = from;
    l.proof_pending = 1;
    // The replay runs the corrected rows from below the guess it is for.
    if (l.guess_open && from < l.guess_open) l.guess_open = 0;
    // The engine armed `from` as the replay began.
    take_sealed(m, from);
    if (verify < from) {
        // A load that is its target: the loaded machine is the proof (its
        // POST went out, or goes out as the guest resumes), and the rows
        // after it run again once it is proven.
        l.verifying = 1;
        l.verify_since_ms = psx_netplay_rb_now_ms();
    }
    if (from == tip && psx_netplay_rb_resume_in_place()) {
        // A hop from the tip this side stands at loaded nothing (the machine
        // is its snapshot) and has no row to run again: live admission runs
        // the ticks up to the proof, from where the guest stands.
        if (psx_netplay_rb_flush_resume() != 2) {
            end_desync(m, "a hop from the live tip could not go on");
            return;
        }
        m->tick = from;
    } else {
        // The loaded state stands inside the frame of `from`, whose pads go
        // back on the ports before the guest resumes; that frame's end commits it.
        l.resume_due = 1;
        l.resume_ports[0] = l.pads[from % kPadRing][0];
        l.resume_ports[1] = l.pads[from % kPadRing][1];
        m->frame_admitted = 1;
        m->tick = from + 1;
    }
    // The ticks from the load on are decided again: their commits too. A key
    // frame's load may lie past the fork: the parted ticks below it are
    // history both sides left, which a late copy of the peer's commit of one
    // must not part again.
    for (NetplayCommit& c : m->commits)
        if (c.tick >= from) c = NetplayCommit{};
        else if (m->diverged && c.tick >= m->diverge_tick) c.has_local = 0;
    m->diverged = 0;
    l.peer_next = from;
    mnet_hc_prime_after(&l.hc, from - 1);
    if (l.final_next > from) l.final_next = from;
    for (uint32_t t = from; t < tip; ++t) l.dig_tick[t % kPadRing] = 0;
    if (verify >= tip)
        std::printf("psxmorvek: rb replay rows %u..%u on admitted pads, %u..%u admitted live, verify at %u\n", from,
                    tip - 1, tip, verify, verify);
    else std::printf("psxmorvek: rb replay rows %u..%u on admitted pads, verify at %u\n", from, tip - 1, verify);
    std::fflush(stdout);
}

// The episode's target raised while this side replays (by its own
// ownership step, or by the leader's announce taken here): the proof moves
// there and the ticks up to it are admitted live as the tail. A follower
// already waiting at the old target goes back to its replay.
void take_raised_target() {
    RbLink& l = s_link;
    if (!l.replaying || l.rewinding || !l.proof_pending || psx_netplay_rb_episode_epoch() != l.epoch) return;
    const uint32_t v = psx_netplay_rb_replay_verify_tick();
    if (v <= l.verify_tick) return;
    std::printf("psxmorvek: rb replay target raised epoch=%u %u→%u (%s)\n", l.epoch, l.verify_tick, v,
                l.verifying ? "back from verify" : "replaying");
    std::fflush(stdout);
    l.verify_tick = v;
    l.verifying = 0;
}

// An episode ended without its commit: the match goes on. A side that had
// loaded the episode's snapshot realigns from it (the ticks up to where it
// stood run again on their real rows) and compares those ticks' commits
// again; a divergence still standing opens another episode once both sides
// played on kAbortRetryTicks per abort in a row. kAbortLimit aborts in a
// row end the match.
// The pad ring still holds every row after `from` up to `tip`: a realign
// to `from` can run those ticks again.
bool rows_after(uint32_t from, uint32_t tip) {
    if (from + 1 >= tip || tip - from > kPadRing) return false;
    for (uint32_t t = from + 1; t < tip; ++t)
        if (s_link.pad_tick[t % kPadRing] != t) return false;
    return true;
}

void realign_after_abort(NetplayMatch* m, const char* why) {
    RbLink& l = s_link;
    const uint32_t tip = l.replaying ? l.live_next : m->tick;
    bool loaded = l.episode_loaded || l.replaying;
    uint32_t load = l.loaded_tick;
    uint32_t named = 0;
    const bool took = psx_netplay_rb_take_live_realign(&named) != 0;
    if (took) {
        // The engine queued the realign (the tick this side's abort
        // announced, the tick a peer's abort names, or the newest this side
        // trusts): it runs here, on the ticks' rows. The live tick stays the
        // driver's.
        if (m->session) mnet_session_set_sim_tick(m->session, tip);
        if (rows_after(named, tip)) {
            std::printf("psxmorvek: rb realign at the engine's tick=%u after abort (%s; own load=%u loaded=%d)\n",
                        named, why, load, loaded ? 1 : 0);
            std::fflush(stdout);
            loaded = true;
            load = named;
        } else {
            std::printf("psxmorvek: rb realign at the engine's tick=%u lacks rows (tip=%u): own load=%u\n", named, tip,
                        load);
            std::fflush(stdout);
        }
    }
    const uint32_t told = psx_netplay_rb_take_told_realign();
    if (!took && loaded && told && told < load && mbe_snap_ring_has(psx_netplay_rb_snap_ring(), told)) {
        // Our abort told the peer a tick below the load (a baseline that
        // differed there: either side's load may be the forked one) but
        // queued no realign of its own. The peer goes back there; so does
        // this side, on the ticks' rows.
        if (rows_after(told, tip)) {
            std::printf("psxmorvek: rb realign at the announced tick=%u after abort (%s; own load=%u)\n", told, why,
                        load);
            std::fflush(stdout);
            load = told;
        }
    }
    const uint32_t guess = l.guess_open;
    l.guess_open = 0;
    l.episode_loaded = 0;
    l.replaying = l.rewinding = l.verifying = l.resume_due = l.proof_pending = 0;
    l.ep_cur_ns = l.ep_tick_t0_ns = 0;  // an episode without its POST is not timed
    l.ep_cur_ticks = 0;
    l.follow_wait_ms = 0;
    l.begin_tried = l.episode_seen = 0;
    l.episode_since_ms = 0;
    if (++l.aborts > kAbortLimit) {
        std::printf("psxmorvek: rb DESYNC — %u episodes aborted in a row (%s)\n", l.aborts, why);
        end_desync(m, "episode aborted");
        return;
    }
    l.retry_at = tip + kAbortRetryTicks * l.aborts;
    bool rows = loaded && load + 1 < tip && tip - load <= kPadRing;
    for (uint32_t t = load + 1; rows && t < tip; ++t) rows = l.pad_tick[t % kPadRing] == t;
    if (guess && (!loaded || load + 2 > guess - 1)) {
        // The wrong guess the episode was for still stands in the state.
        std::printf("psxmorvek: rb guess episode ended unloaded (%s): the guess at %u rewinds this side alone\n", why,
                    guess - 1);
        std::fflush(stdout);
        PsxNetPad came{};
        if (!peer_real(m, guess - 1, &came)) came = l.pads[(guess - 1) % kPadRing][1 - m->local_slot];
        start_rewind(m, guess - 1, came);
        return;
    }
    if (!loaded) {
        std::printf("psxmorvek: rb realign skipped after abort (%s): nothing loaded; next episode from sim=%u\n", why,
                    l.retry_at);
        std::fflush(stdout);
        return;
    }
    if (loaded && load + 1 == tip && !mbe_snap_ring_has(psx_netplay_rb_snap_ring(), load) &&
        psx_netplay_rb_rewind_load(load) && psx_netplay_rb_rewind_resume() == 2) {
        // The episode loaded the tip the machine still stands at: nothing ran since.
        std::printf("psxmorvek: rb realign at the live tip=%u after abort (%s): nothing to run again\n", load, why);
        std::fflush(stdout);
        return;
    }
    if (!rows || !psx_netplay_rb_rewind_load(load)) {
        std::printf("psxmorvek: rb realign tick=%u failed after abort (%s; tip=%u)\n", load, why, tip);
        end_desync(m, "episode aborted and could not realign");
        return;
    }
    const RbAbortDecision d = psx_netplay_rb_last_abort();
    std::printf(
        "psxmorvek: rb realign queued tick=%u (after abort: %s) ticks %u..%u run again; next episode from sim=%u "
        "(class %u)\n",
        load, why, load + 1, tip - 1, l.retry_at, d.decided ? d.wire_class : 1u);
    std::fflush(stdout);
    // The ticks from the load are committed and compared again.
    for (NetplayCommit& c : m->commits)
        if (c.tick > load) c = NetplayCommit{};
    m->diverged = 0;
    l.peer_next = load + 1;
    mnet_hc_prime_after(&l.hc, load);
    if (l.final_next > load + 1) l.final_next = load + 1;
    run_again_from(m, load, tip);
}

// PSX_RB_DET_SELFTEST=N (ticks): the host rewinds 16 ticks (or
// PSX_RB_DET_SELFTEST_DEPTH) every N ticks of a clean match, so each replay
// proves the engine reproduces its own run.
bool selftest_due(const NetplayMatch* m) {
    RbLink& l = s_link;
    if (l.selftest_period <= 0 || m->local_slot != 0 || m->diverged || m->xfer_stage != NETPLAY_XFER_IDLE) return false;
    const uint32_t t = m->tick ? m->tick - 1 : 0;
    return t >= 64 && t - l.selftest_last >= uint32_t(l.selftest_period) && !psx_netplay_rb_load_pending();
}

// A core fork with no mispredicted pad behind it: once it has stood more
// than 15 ticks the host begins a state resync episode at it (asking for a
// heal by key frame, which the begin lets through where one is eligible).
// Inside the movie windows that refuse plain episodes only a desync hold or
// an eligible heal lets it start; there the fork otherwise waits for the
// window's end. An attempt that did not begin is made again no sooner than
// 32 ticks later (256 under a fork cap, whose loads keep meeting the same
// parted state).
enum HcFork { kHcForkNone, kHcForkWait, kHcForkAttempt };

int hc_fork_step(const NetplayMatch* m) {
    RbLink& l = s_link;
    const uint32_t M = m->diverge_tick;
    const bool movie = psx_netplay_rb_fmv_defer_rewind() || psx_netplay_rb_lockstep_no_invent();
    if (movie && !psx_netplay_rb_fmv_desync_hold() && !psx_netplay_rb_post_fmv_heal_eligible()) return kHcForkNone;
    if (psx_netplay_rb_fmv_episode_unsafe(M) || psx_netplay_rb_platform_fork_accepted(M)) return kHcForkNone;
    if (l.fork_tick != M + 1) {
        l.fork_tick = M + 1;
        l.fork_attempt = 0;
    }
    // An abandoned extension realigned both machines: the fork stands anew from there.
    const uint32_t from = std::max(M, psx_netplay_hc_fork_recovery_from());
    const uint32_t persisted = m->tick > from + 1 ? m->tick - 1 - from : 0;
    if (persisted <= kHcForkPersistTicks) return kHcForkWait;
    const uint32_t now = m->tick - 1;
    const int cap = psx_netplay_rb_baseline_fork_cap() != 0;
    if (l.fork_attempt) {
        const uint32_t last = l.fork_attempt - 1;
        if (last <= now && now - last < (cap ? kHcForkCapRetryTicks : kHcForkRetryTicks)) return kHcForkWait;
    }
    l.fork_attempt = now + 1;
    std::printf(
        "psxmorvek: rb hc-fork recovery begin t=%u (persisted %u ticks, no pad mispredict — state resync "
        "episode%s)\n",
        M, persisted, cap ? "; fork_cap backoff" : "");
    std::fflush(stdout);
    psx_netplay_rb_request_post_fmv_heal_kf();
    return kHcForkAttempt;
}

// A fork inside a movie: the begin refuses episodes while it plays (the
// movie runs in lockstep, so no guess wants one) and the movie's end primes
// the hash check past its ticks, so the fork is taken up at the first tick
// after it whose digests still differ: one the snapshot ring holds, which
// the host's key frame then heals. Digests agreeing there for a streak
// close the fork. With media key frames off nothing may heal one that
// stands after the movie: no key frame is asked, the begin refuses every
// episode touching the movie's span, and each side's snapshots past the
// fork hold its own parted state. That ends the match at once.
enum MovieFork { kMovieForkNone, kMovieForkWait, kMovieForkEnded };
constexpr uint32_t kMovieForkAgreeTicks = 16, kMovieForkVerdictTicks = 128;
int movie_fork_step(NetplayMatch* m) {
    RbLink& l = s_link;
    const bool kf = psx_netplay_rb_fmv_media_kf() != 0;
    const uint32_t M = m->diverge_tick;
    if (psx_netplay_rb_fmv_media_active()) {
        if (l.movie_fork_said != M + 1) {
            l.movie_fork_said = M + 1;
            if (kf) std::printf("psxmorvek: rb fork t=%u inside a movie: its heal waits for the movie's end\n", M);
            else
                std::printf(
                    "psxmorvek: rb fork t=%u inside a movie: it waits for the movie's end (media key frames off: "
                    "only cores that agree after it close it)\n",
                    M);
            std::fflush(stdout);
        }
        l.movie_fork_after = 0;
        return kMovieForkWait;
    }
    // Only a fork a movie played over; one the hash check still stands at
    // (not primed past it) is the plain begin's.
    const uint32_t R = mnet_hc_resolved_through(&l.hc);
    if (l.movie_fork_said != M + 1 || R < M) return kMovieForkNone;
    uint32_t mm = 0, local = 0, peer = 0;
    if (mnet_hc_peek_mismatch(&l.hc, &mm, &local, &peer)) {
        std::printf("psxmorvek: rb fork t=%u inside a movie stands at t=%u after it (local=%08x peer=%08x)\n", M, mm,
                    local, peer);
        std::fflush(stdout);
        if (!kf) {
            std::printf(
                "psxmorvek: rb fork t=%u inside a movie has no heal with media key frames off "
                "(PSX_NET_FMV_MEDIA_KF=0): the snapshots after it are parted too\n",
                M);
            end_desync(m, "no episode for the divergence");
            return kMovieForkEnded;
        }
        // The movie's ticks stay parted: a late copy of the peer's commit of
        // one is not compared again once the heal went live after them.
        for (NetplayCommit& c : m->commits)
            if (c.tick >= M && c.tick < mm) c.has_local = 0;
        m->diverge_tick = mm;
        m->diverge_local = local;
        m->diverge_remote = peer;
        l.movie_fork_after = 0;
        return kMovieForkNone;
    }
    if (!l.movie_fork_after) l.movie_fork_after = R + 1;
    if (R >= l.movie_fork_after + kMovieForkAgreeTicks) {
        std::printf("psxmorvek: rb fork t=%u inside a movie closed: the cores agree on %u..%u after it\n", M,
                    l.movie_fork_after, R);
        std::fflush(stdout);
        m->diverged = 0;
        l.movie_fork_after = 0;
        return kMovieForkWait;
    }
    // Digests that never come leave the fork to the plain begin.
    return m->tick < l.movie_fork_after + kMovieForkVerdictTicks ? kMovieForkWait : kMovieForkNone;
}

// A fork after a movie's end, inside its lockstep window (the settle, the
// wait for the cores' streak, the unlock grace past the release), that no
// key frame may heal there: the begin refuses every other episode in the
// window, so the fork's episode waits for its end, as long as the snapshot
// ring still holds a tick before the fork to load. One the ring lost while
// the window lasted has no episode left, nor one inside the movie's span
// with media key frames off (no episode may touch that span): the host ends
// the match there, saying which. The host's step, where `hc_fork` stood
// aside: the guest follows the host's begins (its own window and settings
// may differ from the host's, which may still heal it), and ends when the
// host's BYE gives it the reason.
enum WindowFork { kWindowForkNone, kWindowForkWait, kWindowForkEnded };
int window_fork_step(NetplayMatch* m) {
    RbLink& l = s_link;
    const uint32_t M = m->diverge_tick;
    if (!psx_netplay_rb_lockstep_no_invent() || psx_netplay_rb_fmv_media_active() ||
        psx_netplay_rb_platform_fork_accepted(M))
        return kWindowForkNone;
    // A heal key frame the host may still ask is the fork recovery's.
    const bool hold = psx_netplay_rb_fmv_desync_hold() != 0;
    if (psx_netplay_rb_fmv_media_kf() && (hold || psx_netplay_rb_post_fmv_heal_eligible())) return kWindowForkNone;
    if (!hold && psx_netplay_rb_fmv_episode_unsafe(M)) {
        std::printf(
            "psxmorvek: rb fork t=%u lies in the movie's span: no episode may touch it with media key frames off "
            "(PSX_NET_FMV_MEDIA_KF=0)\n",
            M);
        end_desync(m, "no episode for the divergence");
        return kWindowForkEnded;
    }
    MbeSnapRing* ring = psx_netplay_rb_snap_ring();
    const uint32_t oldest = mbe_snap_ring_count(ring) ? mbe_snap_ring_oldest_tick(ring) : M;
    if (oldest >= M) {
        std::printf(
            "psxmorvek: rb fork t=%u has no episode: the movie's lockstep window refused one until the snapshots "
            "before it left the ring (oldest=%u)\n",
            M, oldest);
        end_desync(m, "no episode for the divergence");
        return kWindowForkEnded;
    }
    if (l.window_fork_said != M + 1) {
        l.window_fork_said = M + 1;
        std::printf(
            "psxmorvek: rb fork t=%u inside the movie's lockstep window: its episode waits for the window's end\n", M);
        std::fflush(stdout);
    }
    return kWindowForkWait;
}

// From a divergence on, admission holds while an episode loads the agreed
// snapshot on both machines, proves their baselines equal and replays to the
// live tick; a divergence no episode can take ends the match as a lockstep
// divergence does. 1 holds, 0 lets the match go its way, -1 no episode
// business.
int episode_step(NetplayMatch* m, uint64_t now) {
    RbLink& l = s_link;
    int hc_fork = kHcForkNone;
    psx_netplay_rb_episode_pump();
    if (psx_netplay_rb_active()) {
        if (!l.episode_seen) l.episode_since_ms = now ? now : 1;
        l.episode_seen = 1;
    } else if (l.episode_seen || l.guess_open) {
        realign_after_abort(m, "episode aborted");
        return 1;
    } else if (uint32_t queued = 0; psx_netplay_rb_live_realign_queued(&queued) && !l.replaying) {
        // A peer's abort honoured while no episode of ours ran.
        realign_after_abort(m, "the peer's abort");
        return 1;
    } else if (psx_netplay_rb_correction_pending(nullptr)) {
        // A correction a peer's commit left over: retried until an episode takes it.
        if (!psx_netplay_rb_retry_correction()) return -1;
        l.begin_tried = 1;
        l.episode_seen = 1;
        l.episode_since_ms = now ? now : 1;
    } else if (selftest_due(m)) {
        // The self-test rewinds a clean match: its replay must prove equal.
        const uint32_t mismatch = m->tick - 1 - uint32_t(l.selftest_depth);
        l.selftest_last = m->tick - 1;
        std::printf("psxmorvek: rb det-selftest rewind mismatch=%u\n", mismatch);
        std::fflush(stdout);
        // A refused rewind (a cooldown, no agreed snapshot) waits for the next period.
        if (!psx_netplay_rb_begin_rewind(mismatch, -1)) return -1;
        l.begin_tried = 1;
        l.episode_seen = 1;
        l.episode_since_ms = now ? now : 1;
    } else if (!m->diverged || m->diverge_tick == 0) {
        return -1;  // tick 0 is the boot gate's
    } else if (const int movie = movie_fork_step(m); movie != kMovieForkNone) {
        return movie == kMovieForkWait ? -1 : 1;
    } else if (m->tick < l.retry_at || (m->local_slot == 0 && psx_netplay_rb_rewind_suppressed())) {
        return -1;  // after an abort both sides play on a while
    } else if (!l.begin_tried && m->local_slot == 0 && (hc_fork = hc_fork_step(m)) == kHcForkWait) {
        return -1;  // a fork must stand a while before its recovery
    } else if (const int window = m->local_slot == 0 && hc_fork == kHcForkNone && !l.begin_tried ? window_fork_step(m)
                                                                                                 : kWindowForkNone;
               window != kWindowForkNone) {
        return window == kWindowForkWait ? -1 : 1;
    } else if (!l.begin_tried && m->local_slot == 0) {
        // The host opens the episode; the guest follows its begin.
        l.begin_tried = 1;
        if (!psx_netplay_rb_begin_rewind(m->diverge_tick, -1)) {
            if (hc_fork == kHcForkAttempt) {
                l.begin_tried = 0;  // the fork's recovery is tried again later
                return -1;
            }
            end_desync(m, "no episode for the divergence");
            return 1;
        }
        l.episode_seen = 1;
        l.episode_since_ms = now ? now : 1;
    } else {
        // The guest plays on until the host's begin comes (a held guest would
        // hold the host too, before its cooldown let it begin).
        if (!l.episode_since_ms) l.episode_since_ms = now ? now : 1;
        if (now - l.episode_since_ms >= m->limits.admit_stall_ms) {
            end_desync(m, "no begin from the host for the divergence");
            return 1;
        }
        return -1;
    }
    // The load tick is read before the apply: a peer baseline already here is
    // compared as the load lands, and an abort there clears the episode's.
    const uint32_t load = psx_netplay_rb_episode_load();
    const uint64_t load_t0 = host_ns();
    if (psx_netplay_rb_try_apply_pending_load() > 0) {
        l.episode_loaded = 1;
        l.loaded_tick = load;
        const uint64_t ns = host_ns() - load_t0;
        l.ep_cur_ns = ns;
        l.ep_cur_ticks = 0;
        l.ep_load_ns += ns;
    }
    psx_netplay_rb_episode_pump();
    if (psx_netplay_rb_baseline_proven()) {
        std::printf("psxmorvek: rb episode baseline proven epoch=%u load=%u\n", psx_netplay_rb_episode_epoch(),
                    psx_netplay_rb_episode_load());
        start_replay(m);
        return 1;
    }
    if (!psx_netplay_rb_active()) {
        realign_after_abort(m, "episode aborted");
        return 1;
    }
    if (now - l.episode_since_ms >= m->limits.admit_stall_ms) {
        end_desync(m, "episode stalled before its baselines");
        return 1;
    }
    return 1;
}

}  // namespace

bool netplay_rb_link_start(NetplayMatch* m) {
    RbLink& l = s_link;
    l = RbLink{};
    l.session = m->session;
    l.cpu = psx_console_cpu();
    l.selftest_depth = 16;
    if (const char* v = psx_host_option("PSX_RB_DET_SELFTEST_DEPTH"); v && *v)
        l.selftest_depth = int32_t(netplay_match_limit(v, 1, 32, 16));
    if (const char* v = psx_host_option("PSX_RB_DET_SELFTEST"); v && *v) {
        l.selftest_period = int32_t(netplay_match_limit(v, 1, 1000000, 0));
        if (l.selftest_period)
            std::printf("psxmorvek: rb det-selftest ON (PSX_RB_DET_SELFTEST=%d: a rewind of %d ticks every %d)\n",
                        l.selftest_period, l.selftest_depth, l.selftest_period);
    }
    if (const char* v = psx_host_option("PSX_NET_RB_REPLAY_SKEW"); v && v[0] == '1') l.replay_skew = 1;
    if (const char* v = psx_host_option("PSX_NET_RB_REPLAY_GUESS"); v && (v[0] == '1' || v[0] == '2') && !v[1])
        l.replay_guess = v[0] - '0';
    if (const char* v = psx_host_option("PSX_NET_RB_GUESS_REWIND"); v && v[0] == '1') l.guess_rewind = 1;
    if (const char* v = psx_host_option("PSX_NET_RB_HOLD_EXTEND"); v && v[0] == '1') l.hold_extend = 1;
    const char* pv = psx_host_option("PSX_RB_PREDICT");
    l.predict_on = !(pv && pv[0] == '0');
    l.seat_count = m->slot_count;
    l.local_slot = m->local_slot;
    psx_netplay_rb_replay_reset();
    l.delay = m->delay;
    l.pred_depth = kPredictionDepth;
    l.peer_seats = (m->slot_count > 1 ? (1u << m->slot_count) - 1 : 0) & ~(1u << m->local_slot);
    savestate_get_integrity(&l.bios_identity, &l.entry_pc);
    mnet_ih_reset(&l.history, m->slot_count);
    mnet_hc_reset(&l.hc);
    PsxNetplayRbBinding b{};
    b.session = &l.session;
    b.cpu = &l.cpu;
    b.history = &l.history;
    b.hash_check = &l.hc;
    b.bios_identity = &l.bios_identity;
    b.entry_pc = &l.entry_pc;
    b.seat_count = &l.seat_count;
    b.local_slot = &l.local_slot;
    b.input_delay = &l.delay;
    b.peer_seats = &l.peer_seats;
    b.apply_frame_slot = stage_row;
    psx_netplay_rb_bind(&b);
    psx_netplay_rb_start();
    if (!psx_netplay_rb_running()) {
        psx_netplay_rb_bind(nullptr);
        return false;
    }
    // The idle skip learns its loops as the guest runs, outside any snapshot:
    // a rewound tick could skip what its first run did not.
    if (psx_idle_skip_is_enabled()) {
        std::printf("psxmorvek: rb idle_skip forced off (a tick run again must take its first run's cycles)\n");
        g_idle_skip_enabled = 0;
    }
    // The poll skip ends its span at the clock's device deadline and the
    // interrupt check's maintenance count, which a load starts afresh: kept,
    // both are settled at every tick's checkpoint (settle_like_a_load); off,
    // the wait loops are stepped (PSX_RB_POLL_SKIP=0).
    const char* ps = psx_host_option("PSX_RB_POLL_SKIP");
    if (psx_poll_skip_enabled() && !(ps && ps[0] == '0')) {
        l.settle_each_tick = 1;
        std::printf("psxmorvek: rb poll_skip kept (host timing settled at every tick's checkpoint)\n");
    } else if (psx_poll_skip_enabled()) {
        std::printf(
            "psxmorvek: rb poll_skip forced off (a rewound side must reach each frame end where the peer did)\n");
        psx_poll_skip_set(0);
    }
    const NpSchedConfig sc = {&l.session, &l.delay, &l.pred_depth, &l.local_slot, &l.raised_floor};
    np_sched_bind(&sc);
    np_sched_real_delay_enabled();  // the consumption line, once
    debug_server_attach_netplay(&kStatus);
    // Each tick's snapshot copies, and its digest hashes, only the RAM pages
    // written since: the kernel tells which.
    const char* why = nullptr;
    if (ram_watch_start(&why)) std::printf("psxmorvek: rb ram watch on (snapshots copy the written pages)\n");
    else std::printf("psxmorvek: rb ram watch off (%s): snapshots copy all of RAM\n", why ? why : "?");
    l.active = 1;
    std::printf("psxmorvek: rb engine bound slot=%d seats=%d delay=%d (%s; episodes replayed and proven)\n",
                l.local_slot, l.seat_count, l.delay,
                l.predict_on ? "late inputs predicted and rewound" : "lockstep admission");
    std::fflush(stdout);
    return true;
}

void netplay_rb_link_shutdown() {
    if (!s_link.active) return;
    std::printf(
        "psxmorvek: rb prediction summary predicted=%u rewinds=%u rewound_ticks=%u corrected_ahead=%u rewind_us=%llu "
        "late_snaps=%u guess_episodes=%u\n",
        s_link.predicted_ticks, s_link.rewinds, s_link.rewind_ticks, s_link.fixed_ahead,
        static_cast<unsigned long long>(s_link.rewind_us), s_link.late_snaps, s_link.guess_episodes);
    say_coalesce_repeats(s_link.coalesce_said.repeats);
    say_suppressed(s_link.report.suppressed);
    std::printf(
        "psxmorvek: rb wire summary episode_open=%u begin_refused=%u alone=%u hc_silent=%u scrubbed=%u coalesced=%u "
        "no_resim=%u contract=%u soft=%u\n",
        s_link.episode_opens, s_link.begin_refusals, s_link.alone_rewinds, s_link.hc_silents, s_link.scrubs,
        s_link.coalesces, s_link.no_resims, s_link.contract_promotes, s_link.soft_promotes);
    std::printf("psxmorvek: rb reconcile timing frame_ends=%u host_ns=%llu\n", s_link.reconciles,
                static_cast<unsigned long long>(s_link.reconcile_ns));
    std::printf(
        "psxmorvek: rb episode timing episodes=%u ticks=%u host_ns=%llu max_ns=%llu load_ns=%llu post_ns=%llu\n",
        s_link.ep_count, s_link.ep_ticks, static_cast<unsigned long long>(s_link.ep_ns),
        static_cast<unsigned long long>(s_link.ep_max_ns), static_cast<unsigned long long>(s_link.ep_load_ns),
        static_cast<unsigned long long>(s_link.ep_post_ns));
    for (uint32_t k = 0; k <= 32; ++k)
        if (s_link.ep_by_ticks[k])
            std::printf("psxmorvek: rb episode timing ticks=%u episodes=%u host_ns=%llu\n", k, s_link.ep_by_ticks[k],
                        static_cast<unsigned long long>(s_link.ep_by_ticks_ns[k]));
    if (s_link.session) {
        MNetSessionStats st;
        mnet_session_get_stats(s_link.session, &st);
        std::printf("psxmorvek: rb input-to-wire timing samples=%u unsent=%u host_ns=%llu max_ns=%llu\n",
                    st.input_wire_samples, st.input_wire_unsent, static_cast<unsigned long long>(st.input_wire_ns),
                    static_cast<unsigned long long>(st.input_wire_max_ns));
    }
    std::printf(
        "psxmorvek: rb replay rows summary armed=%u finished=%u guesses_fixed=%u differed=%u cursor_moves=%u "
        "guess_waits=%u\n",
        s_link.engine_ticks, s_link.engine_finishes, s_link.sealed_fixed, s_link.sealed_differ, s_link.cursor_moves,
        s_link.guess_waits);
    if (PsxRbFollowNack n{}; psx_netplay_rb_last_follow_nack(&n))
        std::printf("psxmorvek: rb follow NACK summary sent=%u last epoch=%u load=%u frontier=%u flags=%02x\n", n.sends,
                    n.epoch, n.load, n.frontier, n.flags);
    if (uint32_t jm = 0, jl = 0, jt = 0; psx_netplay_rb_joint_state(&jm, &jl, &jt))
        std::printf("psxmorvek: rb joint recovery still open at the end mismatch=%u load=%u target=%u\n", jm, jl, jt);
    std::fflush(stdout);
    // The lockstep match's own answers come back once the engine is gone.
    psx_netplay_session_attach();
    np_sched_bind(nullptr);
    psx_netplay_rb_shutdown();
    psx_netplay_rb_bind(nullptr);
    psx_poll_skip_set(-1);
    ram_watch_stop();
    s_link = RbLink{};
}

int netplay_rb_link_hold(NetplayMatch* m, uint64_t now) {
    RbLink& l = s_link;
    if (!l.active || !m->session || !m->active) return 0;
    mnet_session_pump(m->session);
    netplay_match_take_commits(m);
    note_peer_commits(m);
    take_resolved();
    // The hold skips the session's try, whose confirm resends the peer waits on.
    mnet_session_keep_confirms(m->session);
    check_predictions(m);
    // A late input rewound, or an episode replays: the replay admits next,
    // but for its tail, which live admission runs.
    if (l.replaying) return !replay_tail(m) || peer_left(m) ? 1 : 0;
    // A coordinated save or load starts from ticks whose inputs are all real.
    if (m->xfer_stage != NETPLAY_XFER_IDLE && guesses_open(m)) return 1;
    if (const int ep = episode_step(m, now); ep >= 0) return peer_left(m) ? 1 : ep;
    // The session decides who left or went quiet; the hold never hides it.
    if (!mnet_session_is_running(m->session)) return 0;
    np_sched_sync_delay_from_session();
    MNetSessionStats st{};
    mnet_session_get_stats(m->session, &st);
    const uint32_t wire = np_sched_wire_for_sim(m->tick);
    if (!np_sched_pre_admit(m->tick, wire, &st)) {
        l.hold_since_ms = 0;
        return 0;
    }
    ++l.holds;
    if (!l.hold_since_ms) l.hold_since_ms = now ? now : 1;
    const uint64_t since = psx_netplay_rb_boot_dig0_mismatch_since_ms();
    if (since && psx_netplay_rb_now_ms() - since >= kBootMismatchLimitMs) {
        std::printf("psxmorvek: rb boot dig0 mismatch held %u ms — the machines did not boot alike\n",
                    unsigned(psx_netplay_rb_now_ms() - since));
        m->end = NETPLAY_END_BOOT_MISMATCH;
        m->active = 0;
        return 1;
    }
    // A hold longer than the admit limit is a stalled match like any other.
    return now - l.hold_since_ms < m->limits.admit_stall_ms;
}

int netplay_rb_link_takes_divergence(const NetplayMatch* m) { return s_link.active && m->diverge_tick > 0; }

void netplay_rb_link_note_parts(uint32_t tick, const NetplayCoreDigestParts& p) {
    RbLink& l = s_link;
    // Kept as live_core is: a tick's first run, or a rewind's run again.
    if (!l.active || (l.replaying && !l.rewinding) || (l.rewinding && tick < l.final_next)) return;
    const uint32_t i = tick % kPadRing;
    const uint32_t parts[5] = {p.cpu, p.clk, p.timers, p.ram, p.dirty};
    std::memcpy(l.parts[i], parts, sizeof parts);
    l.parts_tick[i] = tick + 1;
}

int netplay_rb_link_say_diverge(uint32_t tick, uint32_t local, uint32_t peer) {
    RbLink& l = s_link;
    if (!l.active) return 0;
    if (!l.desync.open) l.desync = {1, tick, local, peer};
    const uint32_t i = tick % kPadRing;
    if (l.parts_tick[i] == tick + 1) {
        // The devices' digests are taken every 32nd tick only.
        const bool devices = tick % 32 == 0 && l.dig_tick[i] == tick + 1;
        const uint32_t* p = l.parts[i];
        std::printf(
            "psxmorvek: rb FIRST CORE DIVERGE sim=%u local=%08x peer=%08x | local parts cpu=%08x clk=%08x "
            "tim=%08x ram=%08x dirty=%08x av=%08x cd=%08x spu=%08x mdec=%08x aux=%08x (compare peer rb live "
            "dig at same sim)\n",
            tick, local, peer, p[0], p[1], p[2], p[3], p[4], devices ? l.dig[i][0] : 0, devices ? l.dig[i][1] : 0,
            devices ? l.dig[i][2] : 0, devices ? l.dig[i][3] : 0, devices ? l.aux[i] : 0);
    } else {
        std::printf(
            "psxmorvek: rb FIRST CORE DIVERGE sim=%u local=%08x peer=%08x (local parts aged out of ring — see "
            "prior rb live dig lines)\n",
            tick, local, peer);
    }
    std::fflush(stdout);
    return 1;
}

void netplay_rb_link_after_try(NetplayMatch* m, int admitted) {
    RbLink& l = s_link;
    if (!l.active || !m->session) return;
    const int peer = 1 - m->local_slot;
    if (admitted) {
        const uint32_t t = m->tick - 1;
        l.pads[t % kPadRing][0] = m->admitted[0];
        l.pads[t % kPadRing][1] = m->admitted[1];
        l.pad_tick[t % kPadRing] = t;
        l.predicted[t % kPadRing] = 0;
        if (l.replaying && !l.rewinding && t == l.live_next) l.live_next = m->tick;  // the replay's tail
        np_sched_note_remote_hit(peer, np_sched_wire_for_sim(m->tick - 1));
        np_sched_post_admit(1);
        l.miss_tick = 0;
        return;
    }
    const uint32_t wire = np_sched_wire_for_sim(m->tick);
    MNetInputRecord rec{};
    if (mnet_session_peek_remote_input(m->session, peer, wire, &rec) && rec.present) {
        // Only the peer's confirm is missing: with guesses on, the tick runs on
        // the real rows (the confirm still checks them when it comes).
        if (l.predict_on && m->stall_code == 7) l.miss_tick = m->tick + 1;
        return;
    }
    MNetSessionStats st{};
    mnet_session_get_stats(m->session, &st);
    const char* reason = nullptr;
    const int wait = np_sched_on_remote_miss(peer, m->tick, wire, &st, l.pred_depth, &reason);
    l.last_reason = reason;
    if (wait) {
        ++l.waits;
        return;
    }
    // The scheduler would predict: netplay_rb_link_predict runs the tick on a guess.
    if (l.miss_tick != m->tick + 1) ++l.predicts;
    l.miss_tick = m->tick + 1;
}

int netplay_rb_link_predict(NetplayMatch* m, PsxNetPad ports[2]) {
    RbLink& l = s_link;
    if (!l.active || !l.predict_on || !m->active || !m->session || l.miss_tick != m->tick + 1) return 0;
    // Only a tick the session would admit but for the peer's input or its confirm.
    if (!m->session_tried || (m->stall_code != 6 && m->stall_code != 7)) return 0;
    if (m->diverged || m->boot_mismatch || m->xfer_stage != NETPLAY_XFER_IDLE || l.replaying) return 0;
    if (psx_netplay_rb_active() || m->tick < kPredictFloor) return 0;
    // A peer that said goodbye sends no more inputs: the ticks its last ones
    // cover run, and the first that would need a guess ends the match.
    if (mnet_session_peer_disconnected(m->session, 0)) return 0;
    const uint32_t t = m->tick;
    // At most the prediction depth of guesses unchecked at once.
    if (l.pred_oldest < t && t - l.pred_oldest >= uint32_t(l.pred_depth)) {
        for (uint32_t k = l.pred_oldest; k < t; ++k)
            if (l.pad_tick[k % kPadRing] == k && l.predicted[k % kPadRing]) return 0;
    }
    MNetInputRecord own{};
    if (!mnet_session_peek_input(m->session, m->local_slot, t, &own) || !own.present) return 0;
    const int peer = 1 - m->local_slot;
    const uint32_t i = t % kPadRing;
    PsxNetPad real{};
    const bool came = peer_real(m, t, &real);
    l.pads[i][m->local_slot] = rb_link_pad_of(own);
    l.pads[i][peer] = came ? real : l.pads[(t - 1) % kPadRing][peer];
    l.pad_tick[i] = t;
    l.predicted[i] = came ? 0 : 1;
    if (!came) {
        if (!l.predicted_ticks) {
            std::printf("psxmorvek: rb predict first tick=%u slot=%d (reason=%s)\n", t, peer,
                        l.last_reason ? l.last_reason : "?");
            std::fflush(stdout);
        }
        ++l.predicted_ticks;
    }
    m->admitted[0] = l.pads[i][0];
    m->admitted[1] = l.pads[i][1];
    if (ports) {
        ports[0] = m->admitted[0];
        ports[1] = m->admitted[1];
    }
    mnet_session_advance(m->session);
    ++m->tick;
    m->frame_admitted = 1;
    m->wait_since_ms = 0;
    m->stall_code = 0;
    l.miss_tick = 0;
    return 1;
}

int netplay_rb_link_active() { return s_link.active; }
int netplay_rb_link_replaying() { return s_link.active && s_link.replaying; }
int netplay_rb_link_reruns(uint32_t tick) { return s_link.active && s_link.replaying && tick < s_link.run_tip; }

void netplay_rb_link_frame_end(NetplayMatch* m, uint32_t tick, uint32_t core) {
    RbLink& l = s_link;
    if (!l.active) return;
    l.cpu = psx_console_cpu();
    const uint32_t i = tick % kPadRing;
    if (l.replaying) psx_netplay_rb_note_replayed_tick();
    if (l.rewinding && tick < l.final_next) {
        // A tick a rewind runs again on the pads it first ran on: the same digest.
        if (l.live_core[i] != core && !l.resim_drift_said) {
            l.resim_drift_said = 1;
            std::printf("psxmorvek: rb rewind audit tick=%u live=%08x resim=%08x\n", tick, l.live_core[i], core);
            psx_netplay_rb_log_cpu_digest_split(l.cpu, "rewind");
            std::fflush(stdout);
        }
    } else if (!l.replaying || l.rewinding) {
        l.live_core[i] = core;
    }
    if (tick % 32 == 0) {
        // The devices' digests only for the ticks whose line says them.
        l.dig[i][0] = netplay_av_digest();
        l.dig[i][1] = netplay_cdrom_digest();
        l.dig[i][2] = netplay_spu_digest();
        l.dig[i][3] = netplay_mdec_digest();
        l.aux[i] = netplay_aux_digest();
    }
    l.dig_tick[i] = tick + 1;
    for (const uint32_t back : kCommitEchoes)
        if (tick >= back)
            if (const NetplayCommit* c = commit_of(m, tick - back); c && c->has_local)
                mnet_session_send_rb_frame_commit(m->session, c->tick, c->local);

    psx_netplay_rb_request_snap(tick);
    // The frame's end is deep in the guest's run: the snapshot is taken at
    // the next safe point, where a load of it can resume the guest. Tick 0's
    // is taken here, before the boot gate holds tick 1: its image resumes in
    // the BIOS, and the watermark starts from it while the peer's hashes are
    // still on their way.
    if (tick == 0) {
        const int saved = psx_netplay_rb_take_pending_save();
        s_link.snap_tick[0] = 0;  // at tick 0's end, the start of the frame after it
        if (l.settle_each_tick) settle_like_a_load();
        note_snap(0, saved);
    } else if (psx_netplay_rb_save_owed(nullptr) || l.settle_each_tick) {
        savestate_request_checkpoint(take_snap);
    }
    psx_netplay_rb_heal_agreed_watermark_if_aged_out();
    psx_netplay_rb_advance_agreed_watermark_from_hc();
    if (l.replaying && l.replay_skew && tick == l.replay_from && g_psx_ram) {
        // Testing: this side's replay parts from the peer's after its first tick.
        l.replay_skew = 0;
        g_psx_ram[0x1FFF02] ^= 0x5A;
        std::printf("psxmorvek: rb replay skew applied tick=%u (PSX_NET_RB_REPLAY_SKEW)\n", tick);
    }
    if (l.replaying && !l.rewinding && tick < l.run_tip && l.pad_tick[tick % kPadRing] == tick &&
        l.live_core[tick % kPadRing] != core && !l.resim_drift_said) {
        // A replayed tick that this side first ran differently: said once a replay.
        l.resim_drift_said = 1;
        std::printf("psxmorvek: rb resim audit tick=%u live=%08x resim=%08x\n", tick, l.live_core[tick % kPadRing],
                    core);
        psx_netplay_rb_log_cpu_digest_split(l.cpu, "resim");
        std::fflush(stdout);
    }
    if (l.replaying && !l.rewinding) l.live_core[tick % kPadRing] = core;
    uint32_t armed = 0;
    const int32_t was_verifying = l.verifying;
    const uint64_t post_t0 = host_ns();
    if (l.replaying && !l.rewinding && !l.verifying && engine_replays() && psx_netplay_rb_replay_armed(&armed) &&
        armed == tick) {
        // The engine's finish: the ownership step (the leader raises the
        // target over the inputs both seats confirmed, the follower takes
        // its announce), then the proof at the target or the next tick armed.
        ++l.engine_finishes;
        psx_netplay_rb_finish_frame();
        take_raised_target();
        if (psx_netplay_rb_proving() && psx_netplay_rb_episode_epoch() == l.epoch) {
            l.verifying = 1;
            l.verify_since_ms = psx_netplay_rb_now_ms();
        }
    } else if (l.replaying && !l.rewinding && !l.verifying) {
        // A tick of the tail this side ran on its own live inputs.
        psx_netplay_rb_ownership_step();
        take_raised_target();
        if (tick == l.verify_tick) {
            psx_netplay_rb_enter_verify_at_tip(tick, core, netplay_av_digest());
            l.verifying = 1;
            l.verify_since_ms = psx_netplay_rb_now_ms();
        } else if (engine_replays()) {
            psx_netplay_rb_replay_seek(tick + 1);
        }
    }
    // Last: the final ticks are committed, and a late input that differed
    // rewinds from here (the owed snapshot goes).
    // A tick of the live tail: its POST alone counts (one run again is timed whole).
    if (!was_verifying && l.verifying && !l.ep_tick_t0_ns) {
        const uint64_t ns = host_ns() - post_t0;
        l.ep_cur_ns += ns;
        l.ep_post_ns += ns;
    }
    const uint64_t t0 = host_ns();
    check_predictions(m);
    l.reconcile_ns += host_ns() - t0;
    ++l.reconciles;
    if (l.ep_tick_t0_ns) {
        l.ep_cur_ns += host_ns() - l.ep_tick_t0_ns;
        ++l.ep_cur_ticks;
        l.ep_tick_t0_ns = 0;
    }
    if (!was_verifying && l.verifying && l.ep_cur_ns) {
        // The POST went: the episode's host time is complete.
        ++l.ep_count;
        l.ep_ticks += l.ep_cur_ticks;
        l.ep_ns += l.ep_cur_ns;
        l.ep_max_ns = std::max(l.ep_max_ns, l.ep_cur_ns);
        const uint32_t k = std::min<uint32_t>(l.ep_cur_ticks, 32);
        l.ep_by_ticks_ns[k] += l.ep_cur_ns;
        ++l.ep_by_ticks[k];
        l.ep_cur_ns = 0;
        l.ep_cur_ticks = 0;
    }
}

void netplay_rb_link_flush_resume(NetplayMatch* m) {
    RbLink& l = s_link;
    if (!l.active || !l.resume_due) return;
    l.resume_due = 0;
    if (l.rewinding) {
        if (!psx_netplay_rb_rewind_resume()) {
            l.replaying = l.rewinding = 0;
            end_desync(m, "the rewound state could not resume");
        }
        return;
    }
    if (!psx_netplay_rb_flush_resume()) {
        l.replaying = 0;
        end_desync(m, "the loaded state could not resume");
    }
}

namespace {

void put_row(NetplayMatch* m, const PsxNetPad row[2], PsxNetPad ports[2]) {
    m->admitted[0] = row[0];
    m->admitted[1] = row[1];
    if (ports) {
        ports[0] = row[0];
        ports[1] = row[1];
    }
}

// A rewind's replay: the loaded frame's pads first, then each row up to the
// tip; there live admission goes on.
int rewind_admit(NetplayMatch* m, PsxNetPad ports[2]) {
    RbLink& l = s_link;
    if (l.resume_due) {
        put_row(m, l.resume_ports, ports);
        return 1;
    }
    if (m->tick < l.live_next) {
        put_row(m, l.pads[m->tick % kPadRing], ports);
        ++m->tick;
        m->frame_admitted = 1;
        m->wait_since_ms = 0;
        return 1;
    }
    l.replaying = l.rewinding = 0;
    l.rewind_us += uint64_t(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - l.rewind_t0).count());
    return 0;
}

// The peer's commits of the ticks this replay ran again: one that differs
// aborts the episode when it came from the peer's own replay of it (the
// engine keeps out the peer's commits of its earlier run).
bool resim_commit_diverged(NetplayMatch* m) {
    RbLink& l = s_link;
    for (uint32_t t = l.replay_from; t < m->tick && t < l.live_next; ++t) {
        const uint32_t i = t % kPadRing;
        const NetplayCommit* c = commit_of(m, t);
        if (!c || !c->has_remote || l.dig_tick[i] != t + 1 || c->remote == l.live_core[i]) continue;
        if (psx_netplay_rb_abort_resim_core_mismatch(t, l.live_core[i], c->remote)) return true;
    }
    return false;
}

// A replayed tick whose peer pad is still a guess waits for the peer's real
// input and runs on it. The replay is proven by the digests both sides POST:
// run on the guess, a wrong one would part them, or not, by whether the real
// input came before the POSTs met (the peer runs the tick on its own input).
// Ticks a side first ran just ahead of the peer's last input are such rows
// (the peer's sealed row of one is its own guess, no real input either).
bool take_real_of_guess(const NetplayMatch* m) {
    RbLink& l = s_link;
    const uint32_t t = m->tick, i = t % kPadRing;
    l.guess_waiting = 0;
    if (l.pad_tick[i] != t || !l.predicted[i]) return true;
    const int peer = 1 - m->local_slot;
    PsxNetPad real{};
    if (!peer_real(m, t, &real)) {
        l.guess_waiting = t + 1;
        if (l.guess_wait_said != t + 1) {
            l.guess_wait_said = t + 1;
            ++l.guess_waits;
            std::printf("psxmorvek: rb replay tick=%u waits for the peer's input (slot=%d ran on a guess)\n", t, peer);
            std::fflush(stdout);
        }
        return false;
    }
    if (!same_pad(real, l.pads[i][peer])) ++l.fixed_ahead;
    l.pads[i][peer] = real;
    l.predicted[i] = 0;
    return true;
}

// Testing (PSX_NET_RB_REPLAY_GUESS=2): the replay reaches its proof's tick
// while the peer's pad there is still a guess, and a wrong one (Cross the
// other way): the row of a tick this side first ran ahead of the peer's input.
void plant_proof_guess(NetplayMatch* m) {
    RbLink& l = s_link;
    const uint32_t t = m->tick, i = t % kPadRing;
    if (!l.proof_pending || t != l.verify_tick || t <= l.replay_from || l.pad_tick[i] != t) return;
    const int peer = 1 - m->local_slot;
    l.replay_guess = 0;
    l.pads[i][peer].buttons ^= 0x4000;
    l.predicted[i] = 1;
    if (l.pred_oldest > t) l.pred_oldest = t;
    std::printf("psxmorvek: rb replay guess planted tick=%u slot=%d at the proof (PSX_NET_RB_REPLAY_GUESS=2)\n", t,
                peer);
    std::fflush(stdout);
}

// Testing (PSX_NET_RB_REPLAY_GUESS): the first replayed tick at which the
// peer's pad changed runs on the row before it, as a guess whose input came
// late; its real input is already here, so the next check finds it wrong.
void plant_guess(NetplayMatch* m) {
    RbLink& l = s_link;
    const uint32_t t = m->tick, i = t % kPadRing, before = (t - 1) % kPadRing;
    const int peer = 1 - m->local_slot;
    if (t <= l.replay_from || l.pad_tick[before] != t - 1 || same_pad(l.pads[i][peer], l.pads[before][peer])) return;
    l.replay_guess = 0;
    l.pads[i][peer] = l.pads[before][peer];
    l.predicted[i] = 1;
    if (l.pred_oldest > t) l.pred_oldest = t;
    std::printf("psxmorvek: rb replay guess planted tick=%u slot=%d (PSX_NET_RB_REPLAY_GUESS)\n", t, peer);
    std::fflush(stdout);
}

// The ports first; then the program resumes the loaded guest.
int resume_loaded(NetplayMatch* m, PsxNetPad ports[2]) {
    RbLink& l = s_link;
    if (l.ep_cur_ns) l.ep_tick_t0_ns = host_ns();
    m->admitted[0] = l.resume_ports[0];
    m->admitted[1] = l.resume_ports[1];
    if (ports) {
        ports[0] = l.resume_ports[0];
        ports[1] = l.resume_ports[1];
    }
    return 1;
}

// An episode that begins while a replay runs (the chain's next hop, or a
// peer's begin this side follows) loads, proves its baselines and replays as
// one begun at a divergence does. A guest whose proven episode the host
// carries on as a hop waits for that begin a while, then goes on unproven.
// 2 holds, 0 nothing to do.
int next_episode_in_replay(NetplayMatch* m, uint64_t now) {
    RbLink& l = s_link;
    if (psx_netplay_rb_handshaking()) {
        l.follow_wait_ms = 0;
        episode_step(m, now);
        return 2;
    }
    if (!l.follow_wait_ms) return 0;
    if (now - l.follow_wait_ms < kFollowWaitMs) return 2;
    l.follow_wait_ms = 0;
    std::printf("psxmorvek: rb ownership chain no hop begin from the host in %llu ms: replay goes on past tick %u\n",
                static_cast<unsigned long long>(kFollowWaitMs), l.replay_from - 1);
    std::fflush(stdout);
    l.proof_pending = 0;
    psx_netplay_rb_ownership_chain_unfollowed();
    release_final(m);
    return 0;
}

}  // namespace

int netplay_rb_link_replay_admit(NetplayMatch* m, PsxNetPad ports[2], uint64_t now) {
    RbLink& l = s_link;
    if (!l.active || !m->session || !m->active) return 0;
    if (!l.replaying) {
        // A committed episode's POST is answered again while the peer repeats its own.
        psx_netplay_rb_verify_step();
        return 0;
    }
    mnet_session_pump(m->session);
    mnet_session_keep_confirms(m->session);
    netplay_match_take_commits(m);
    note_peer_commits(m);
    // The peer's POST before its resolved report, which may come in the same
    // pump: the POST proves the tick at once, the report only through a tip hold.
    const int proven = l.verifying && !l.rewinding ? psx_netplay_rb_verify_step() : 0;
    take_resolved();
    check_predictions(m);
    if (l.rewinding) return rewind_admit(m, ports);
    psx_netplay_rb_episode_pump();
    take_raised_target();
    if (rereplay_from_engine(m)) {
        if (l.rewinding) return rewind_admit(m, ports);
        if (!l.replaying) return 2;
    }
    if (resim_commit_diverged(m)) {
        realign_after_abort(m, "a resimulated tick's core differs from the peer's");
        return 2;
    }
    if (!l.verifying)
        if (const int next = next_episode_in_replay(m, now)) return next;
    int verdict = proven ? proven : psx_netplay_rb_verify_step();
    // A verification the peer's resolved tick accepted holds at the tip
    // until its quiet window or a cap commits it.
    if (verdict == 0 && psx_netplay_rb_tip_holding())
        verdict = psx_netplay_rb_tip_hold_step(l.pads[(l.live_next - 1) % kPadRing][m->local_slot].buttons);
    // The hold or the verification may end without this step: a peer's commit
    // through the target commits it, and a commit that stands for a joint
    // recovery's POST may begin the chain's next hop.
    if (verdict == 0 && l.verifying && !psx_netplay_rb_active() && psx_netplay_rb_committed(l.epoch)) verdict = 1;
    if (verdict == 0 && l.verifying && psx_netplay_rb_handshaking() && psx_netplay_rb_episode_epoch() != l.epoch)
        verdict = kRbVerifyHop;
    if (verdict < 0) {
        realign_after_abort(m, "aborted at its proof");
        return 2;
    }
    if (l.verifying) {
        if (verdict == 0) {
            if (peer_left(m)) {
                l.replaying = 0;
            } else if (!psx_netplay_rb_active()) {
                realign_after_abort(m, "episode aborted");
            } else if (now - l.verify_since_ms >= kVerifyLimitMs) {
                l.replaying = 0;
                end_desync(m, "episode's proof timed out");
            } else if (l.resume_due) {
                // A proof of the load itself is sent as the loaded guest resumes.
                return resume_loaded(m, ports);
            }
            return 2;
        }
        // Committed: a later divergence opens an episode of its own.
        l.verifying = 0;
        l.begin_tried = l.episode_seen = 0;
        l.episode_since_ms = 0;
        l.episode_loaded = 0;
        l.guess_open = 0;
        l.aborts = 0;
        ++l.commits;
        if (verdict == kRbVerifyHop || verdict == kRbVerifyWaitFollow) {
            // Proven through the tip; the ticks after it wait for the next hop's proof.
            l.replay_from = l.verify_tick + 1;
            release_final(m);
            if (verdict == kRbVerifyWaitFollow) l.follow_wait_ms = now ? now : 1;
            return 2;
        }
        l.proof_pending = 0;
        l.desync = {};  // the repair is proven
        release_final(m);
    } else if (!psx_netplay_rb_active() && l.proof_pending && !l.follow_wait_ms) {
        // The episode whose replay this is ended before its proof.
        realign_after_abort(m, "episode aborted");
        return 2;
    }
    if (l.resume_due) return resume_loaded(m, ports);
    if (m->tick < l.live_next) {
        if (engine_replays() && m->tick <= psx_netplay_rb_replay_verify_tick()) {
            // The engine arms the tick's sealed rows; a missing row waits.
            sync_cursor(m->tick);
            if (!psx_netplay_rb_try_admit()) return 2;
            take_sealed(m, m->tick);
            if (l.guess_waiting != m->tick + 1) ++l.engine_ticks;
        }
        if (l.replay_guess == 2) plant_proof_guess(m);
        if (l.proof_pending && !take_real_of_guess(m)) {
            if (peer_left(m)) l.replaying = 0;
            return 2;
        }
        if (l.replay_guess == 1) plant_guess(m);
        if (l.ep_cur_ns) l.ep_tick_t0_ns = host_ns();
        const PsxNetPad* row = l.pads[m->tick % kPadRing];
        m->admitted[0] = row[0];
        m->admitted[1] = row[1];
        if (ports) {
            ports[0] = row[0];
            ports[1] = row[1];
        }
        ++m->tick;
        m->frame_admitted = 1;
        m->wait_since_ms = 0;
        return 1;
    }
    if (replay_tail(m)) return 0;  // live admission runs the ticks up to the proof
    l.replaying = 0;
    std::printf("psxmorvek: rb replay caught up sim=%u; live admission resumes (episodes committed=%u)\n", m->tick,
                l.commits);
    std::fflush(stdout);
    return 0;
}
