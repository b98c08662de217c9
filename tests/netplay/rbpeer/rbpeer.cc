// A rollback player on the toy console, for the engine's process cases: one
// session over UDP (the real transport and link simulator), the rollback
// engine bound to it, and a small driver in the match's calling order. Each
// frame: the session pump with the peer's commits into the hash check and
// the engine's pump; the scheduler's pre-admission, then the tick admitted,
// or run on the peer's previous pad where the scheduler predicts; at the
// tick's end its commit once its inputs are real, the engine's pump, the
// snapshot request and the poll's save, and the watermark. Every committed
// tick's core digest goes to the digest file, so two processes can be
// compared.
//
// A guess that proves wrong opens an episode with the peer through the
// engine (the peer may begin its own at once: the lower slot's stands and
// the other side follows it): both load the agreed snapshot below it, prove
// their baselines, replay on the sealed rows and prove the target by POST;
// a begin the engine refuses rewinds this side alone, and an aborted
// episode realigns from its load. A load past this side's final ticks (the
// peer's key frame) leaves the ticks below it that run no more here final
// as this side committed them before, or as the peer did. A peer that said
// goodbye or went silent before this side's ticks were all final ends the
// run (exit 3). The pads are idle, or scripted from a seed (--seed): each
// seat's presses are a function of the seed, the seat and the tick, so both
// sides and a lockstep run (--lockstep 1, which never guesses) play the
// same inputs.
//
//   rbpeer --slot N --bind ADDR --peer ADDR --digests FILE [--ticks T] [--delay D]
//          [--seed S] [--press-gap G] [--lockstep 1] [--fault T] [--baseline-skew T] [--media FROM:TO]
//          [--boot-skew 1] [--fail-save-from T] [--bad-pc-from T] [--rewind-every N]
//          [--hold-ms MS] [--deadline-ms MS] [--stall-at T:MS] [--cd-reading FROM:TO]
//          [--episode-at T[,T2]] [--tip-episode-at T]
//
// --fault T disturbs this side's state once, in the first frame of an
// episode's replay at or past tick T: the proof differs, the episode aborts
// and both sides realign from its load. The host begins that episode itself
// (as the match's self-test rewinds a clean match) once it stands at T + 8
// with every row real and no episode running, unless a guess's replay
// already took the fault. --baseline-skew T (on the host) begins such an
// episode at T + 8 whose load comes into this side one RAM byte off: the
// baselines differ, both sides abort and go back below the load (it is the
// forced mismatch of a loaded state, where --fault is one of a replay).
// --tip-episode-at T (on the host) begins an episode at T + 8, once every
// tick it ran is agreed, whose load is the last of them (the machine stands
// at the end of its load, as a chain's hop from the tip does).
// --episode-at T[,T2] (on the host) begins a clean episode at T + 8, and
// one more at T2 + 8: each replay proves, its resume at a tick the command
// line chose.
// --media FROM:TO shows a movie over
// those ticks (the toy's 24-bit display), which the engine plays in lockstep.
// --cd-reading FROM:TO has the drive read over those ticks (its debug
// record), which rewinds do not wait for.
// --stall-at T:MS stops this side for MS ms before it admits tick T (nothing
// read or sent meanwhile), so that the peer runs ahead of it.
// --rewind-every N loads a snapshot 8 or more ticks back every N ticks and
// runs the ticks again on their pads (the resume jumps back into the frame
// loop), checking each digest equals its first run's. PSX_*, MBE_* and
// MNET_* variables are handed to the option layer, as kestravo's table does.
#include <chrono>
#include <cstdarg>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "mnet_hash_check.h"
#include "mnet_input.h"
#include "psx_cpu.h"
#include "psx_host_options.h"
#include "psx_mnet.h"
#include "psx_net_pad.h"
#include "psx_netplay_digest.h"
#include "psx_netplay_rb.h"
#include "psx_snap_ring.h"
#include "toy_console.h"

extern char** environ;

namespace {

constexpr uint32_t kRing = 1024;
constexpr int32_t kPredictionDepth = 8;
constexpr uint32_t kPredictFloor = 2;  // ticks 0 and 1 are the boot gate's
constexpr uint32_t kCommitEchoes[] = {3, 9};
constexpr uint32_t kRewindBack = 8;
// How far below a late input a rewind of this side alone looks for a snapshot.
constexpr uint32_t kRewindReach = 96;
// Episodes aborted in a row before the run gives up; after an abort no
// episode for a divergence begins for this many ticks per abort in a row.
constexpr uint32_t kAbortLimit = 4;
// An episode that proves nothing this long (baselines or POST) fails the run.
constexpr uint64_t kEpisodeLimitMs = 8000;
constexpr uint64_t kFollowWaitMs = 1000;
// A peer that said goodbye, or was silent this long, has left: once no tick
// became final for kLeftGraceMs more (what it sent before may still come),
// this side ends.
constexpr uint64_t kPeerQuietMs = 5000;
constexpr uint64_t kLeftGraceMs = 2000;

struct Driver {
    // the binding lent to the engine
    MNetSession* session;
    CPUState* cpu;
    MNetInputHistory history;
    MNetHashCheck hc;
    uint32_t bios_identity, entry_pc, peer_seats;
    int32_t seats, slot, delay, pred_depth, raised_floor;
    // the run
    uint32_t ticks, rewind_every, seed, press_gap, fault_at, skew_at;
    int32_t fault_done, skew_done;
    uint32_t episode_at[2];  // plain episodes, in order; 0 ends the list
    uint32_t tip_episode_at, tip_episode_done;  // an episode whose load is the tick before the live one
    uint32_t episodes_done;
    uint32_t fault_tried;  // the tick the fault's own begin was last tried at
    int32_t lockstep;
    uint64_t hold_ms, deadline_ms;
    uint32_t stall_at, stall_ms;
    std::string digest_path;
    std::vector<uint32_t> final_core;  // each committed tick's digest, for the file
    PsxNetPad admitted[2];
    PsxNetPad pads[kRing][2];
    uint32_t pad_tick[kRing];
    uint8_t predicted[kRing];
    uint32_t core[kRing];
    uint32_t core_tick[kRing];  // +1: the tick whose core is kept
    uint32_t tick;  // the next tick to run
    uint32_t final_next;  // the next tick whose commit waits
    uint32_t final_high;  // the highest final_next reached: the ticks below it were committed once
    // A load past final_next (the peer's key frame, installed above ticks
    // this side had not committed again): the ticks below it that lost their
    // digest run no more here.
    uint32_t loaded_floor;
    uint32_t pred_oldest;  // no row below it is an unchecked guess
    uint32_t peer_next;  // the peer's commits are taken through here
    uint32_t peer_core[kRing], peer_core_tick[kRing];  // the peer's digests (+1: the tick kept)
    uint32_t predicts, holds, waits, commits;
    // the self-check's rewind
    int32_t checking;
    uint32_t check_next, check_tip, check_load, rewinds, rewind_diffs;
    // An episode's replay, or a rewind of this side alone (`rewinding`, no
    // proof): the ticks up to live_next run again; the verify tick's digest
    // is proven by POST before the commits go past replay_from.
    int32_t replaying, rewinding, verifying, resume_due, proof_pending, after_resume, armed_first;
    uint32_t live_next, replay_from, verify_tick, epoch;
    uint64_t follow_wait_ms, verify_since_ms, episode_since_ms;
    int32_t episode_seen, episode_loaded;
    uint32_t loaded_tick, aborts_in_row, guess_open;
    // The engine's rows of the tick it armed (apply_frame_slot).
    PsxNetPad staged[2];
    uint32_t staged_tick;  // +1; 0 none
    uint8_t staged_real;  // bit per seat
    uint32_t wrong, begun, ep_commits, aborts, alone, rereplays, taken_in, sealed_fixed;
    int32_t failed;
    uint32_t own_missing_said;  // +1: the tick whose missing own input was said
    uint64_t t0, done_at;  // the run's start and its own last commit (wall clock)
    uint64_t left_since;  // the peer seen gone, and no tick final since (wall clock)
    uint32_t left_final;
};
Driver s_d;

uint64_t wall_ms() {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
    std::fflush(stdout);
}

PsxNetPad idle_pad() {
    PsxNetPad p = kEmptyNetPad;
    p.valid = 1;
    return p;
}

uint32_t mix(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

// The scripted pad of `seat` sampled at `tick`: the ticks fall into blocks
// of `press_gap`; a block holds one press of 1-12 ticks (one of a few
// buttons, active low) at an offset its hash picks.
PsxNetPad scripted(uint32_t seed, uint32_t gap, int seat, uint32_t tick) {
    static constexpr uint16_t kButtons[] = {0x4000, 0x2000, 0x1000, 0x0008 | 0x4000, 0x0040};
    PsxNetPad p = idle_pad();
    if (!seed || gap < 16) return p;
    const uint32_t block = tick / gap, at = tick % gap;
    const uint32_t h = mix(seed * 0x9E3779B9u ^ mix(block * 2 + uint32_t(seat)));
    const uint32_t start = (h >> 4) % (gap - 12), len = 1 + (h >> 12) % 12;
    if (at < start || at >= start + len) return p;
    p.buttons = uint16_t(~kButtons[(h >> 20) % 5]);
    return p;
}

PsxNetPad pad_of(const MNetInputRecord& rec) {
    PsxNetPad pad = idle_pad();
    if (rec.present && rec.len >= sizeof(PsxNetPad)) std::memcpy(&pad, rec.payload, sizeof pad);
    psx_netplay_normalize_pad(&pad);
    return pad;
}

bool same_pad(const PsxNetPad& a, const PsxNetPad& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void sample(uint32_t tick, MNetInputRecord* rec, void*) {
    const PsxNetPad p = scripted(s_d.seed, s_d.press_gap, s_d.slot, tick);
    rec->len = sizeof p;
    std::memcpy(rec->payload, &p, sizeof p);
}

void publish(uint32_t, const MNetInputRecord* rows, int count, void*) {
    for (int i = 0; i < 2; ++i) s_d.admitted[i] = i < count ? pad_of(rows[i]) : idle_pad();
}

// The engine arms a replayed tick's sealed rows: kept until the driver takes them.
void stage_row(int seat, uint32_t tick, uint16_t buttons, int8_t lx, int8_t ly, uint8_t pad_type, uint8_t rx,
               uint8_t ry, int real) {
    Driver& d = s_d;
    if (seat < 0 || seat > 1) return;
    if (d.staged_tick != tick + 1) {
        d.staged_tick = tick + 1;
        d.staged_real = 0;
    }
    MNetInputFrame f{};
    f.tick = tick;
    f.buttons = buttons;
    f.lx = lx;
    f.ly = ly;
    f.present = 1;
    f.pad_type = pad_type;
    f.rx = rx;
    f.ry = ry;
    netplay_ih_frame_to_pad(&f, &d.staged[seat]);
    if (real) d.staged_real |= uint8_t(1u << seat);
    else d.staged_real &= uint8_t(~(1u << seat));
}

bool peer_real(uint32_t tick, PsxNetPad* out) {
    MNetInputRecord rec{};
    if (!mnet_session_peek_remote_input(s_d.session, 1 - s_d.slot, tick, &rec) || !rec.present) return false;
    *out = pad_of(rec);
    return true;
}

// A peer digest kept for a movie's end (psx_netplay_rb_retake_after_movie).
int kept_peer_digest(void*, uint32_t tick, uint32_t* digest) {
    const uint32_t i = tick % kRing;
    if (s_d.peer_core_tick[i] != tick + 1) return 0;
    *digest = s_d.peer_core[i];
    return 1;
}

// The peer's commits into the hash check (tick 0's also to the boot gate).
void take_peer_commits() {
    psx_netplay_rb_retake_after_movie(s_d.peer_next, kept_peer_digest, nullptr);
    uint32_t tick = 0, digest = 0;
    while (mnet_session_take_rb_frame_commit(s_d.session, &tick, &digest)) {
        if (mnet_session_rb_last_take_from(s_d.session) != 1 - s_d.slot) continue;
        mnet_hc_note_peer(&s_d.hc, tick, digest);
        s_d.peer_core[tick % kRing] = digest;
        s_d.peer_core_tick[tick % kRing] = tick + 1;
        if (tick == 0) psx_netplay_rb_boot_dig0_note_peer(digest);
        if (tick + 1 > s_d.peer_next) s_d.peer_next = tick + 1;
    }
}

void take_resolved() {
    uint32_t tick = 0;
    while (mnet_session_take_rb_resolved(s_d.session, &tick))
        psx_netplay_rb_apply_peer_resolved(mnet_session_rb_last_take_from(s_d.session), tick);
}

// The ticks rows stand for: up to where this side stood while a replay runs.
uint32_t row_tip() { return s_d.replaying ? s_d.live_next : s_d.tick; }

// A finished tick whose inputs are all real and not waiting for a proof:
// its digest to the peer, the hash check and the digest file, in tick order.
// A tick that lost its digest below a load past it (the peer's key frame
// stands after it) is final as this side committed it before it was
// decided again, or else as the peer committed it; nothing goes to the peer.
void release_final() {
    Driver& d = s_d;
    while (d.final_next < d.tick) {
        const uint32_t t = d.final_next, i = t % kRing;
        if (d.proof_pending && t >= d.replay_from) break;
        if (d.core_tick[i] != t + 1 && t < d.loaded_floor) {
            if (t >= d.final_high) {
                if (d.peer_core_tick[i] != t + 1) break;
                if (t < d.ticks) d.final_core[t] = d.peer_core[i];
            }
            ++d.final_next;
            continue;
        }
        if (d.core_tick[i] != t + 1 || (d.pad_tick[i] == t && d.predicted[i])) break;
        mnet_session_send_rb_frame_commit(d.session, t, d.core[i]);
        for (const uint32_t back : kCommitEchoes)
            if (t >= back && d.core_tick[(t - back) % kRing] == t - back + 1)
                mnet_session_send_rb_frame_commit(d.session, t - back, d.core[(t - back) % kRing]);
        mnet_hc_note_local(&d.hc, t, d.core[i]);
        if (t == 0) psx_netplay_rb_boot_dig0_note_local(d.core[i]);
        if (t < d.ticks) d.final_core[t] = d.core[i];
        ++d.commits;
        if (++d.final_next > d.final_high) d.final_high = d.final_next;
    }
}

// The ticks from `from` on are decided again: their digests and commits too.
// The ticks between the final ones and a load above them are not run again.
void redecide_from(uint32_t from, uint32_t tip) {
    Driver& d = s_d;
    if (d.loaded_floor > from) d.loaded_floor = from;
    if (d.final_next < from) {
        uint32_t lost = 0, before = 0;
        for (uint32_t t = d.final_next; t < from; ++t)
            if (d.core_tick[t % kRing] != t + 1) {
                ++lost;
                before += t < d.final_high;
            }
        if (lost)
            say("rbpeer: load=%u lies past final=%u: %u ticks below it run no more here (%u committed before)\n",
                from - 1, d.final_next, lost, before);
        d.loaded_floor = from;
    }
    for (uint32_t t = from; t < tip; ++t) d.core_tick[t % kRing] = 0;
    if (d.final_next > from) d.final_next = from;
    if (d.peer_next > from) d.peer_next = from;
}

void drop_snaps(uint32_t from, uint32_t tip) {
    if (MbeSnapRing* ring = psx_netplay_rb_snap_ring())
        for (uint32_t t = from; t < tip; ++t) mbe_snap_ring_drop_tick(ring, t);
}

// The engine armed tick `t`: a real sealed row of the peer's replaces a guess.
void take_sealed(uint32_t t) {
    Driver& d = s_d;
    const uint32_t i = t % kRing;
    if (d.staged_tick != t + 1 || d.pad_tick[i] != t) return;
    d.staged_tick = 0;
    const int peer = 1 - d.slot;
    if (!((d.staged_real >> peer) & 1u) || same_pad(d.staged[peer], d.pads[i][peer])) {
        if ((d.staged_real >> peer) & 1u) d.predicted[i] = 0;
        return;
    }
    if (!d.predicted[i]) say("rbpeer: sealed row tick=%u slot=%d differs from the admitted row\n", t, peer);
    ++d.sealed_fixed;
    d.pads[i][peer] = d.staged[peer];
    d.predicted[i] = 0;
}

// The engine's replay stands at another tick than this side's next one.
void sync_cursor(uint32_t t) {
    uint32_t armed = 0;
    const bool owed = psx_netplay_rb_replay_armed(&armed);
    if (owed ? armed == t : psx_netplay_rb_replay_tick() == t) return;
    psx_netplay_rb_replay_seek(t);
}

// Snapshot `load` is in the CPU: the ticks after it run again on their rows
// up to `tip` without a proof, then live admission goes on.
void run_again_from(uint32_t load, uint32_t tip) {
    Driver& d = s_d;
    redecide_from(load + 1, tip);
    d.replaying = d.rewinding = 1;
    d.verifying = d.proof_pending = 0;
    d.live_next = tip;
    d.replay_from = load + 1;
    d.resume_due = 1;
    d.tick = load + 1;
}

// The peer's rows from the late tick up to `tip`: real pads where they
// came, else the previous row's again.
void correct_rows(uint32_t late, uint32_t tip) {
    Driver& d = s_d;
    const int peer = 1 - d.slot;
    for (uint32_t t = late; t < tip; ++t) {
        const uint32_t i = t % kRing;
        PsxNetPad real{};
        if (peer_real(t, &real)) {
            d.pads[i][peer] = real;
            d.predicted[i] = 0;
        } else {
            d.pads[i][peer] = d.pads[(t - 1) % kRing][peer];
            d.predicted[i] = 1;
        }
    }
    d.pred_oldest = late;
}

// A wrong guess the engine took no episode for: this side loads a snapshot
// below it and runs the ticks up to its tip again on the corrected rows.
void start_rewind(uint32_t late) {
    Driver& d = s_d;
    const uint32_t tip = row_tip();
    MbeSnapRing* ring = psx_netplay_rb_snap_ring();
    correct_rows(late, tip);
    drop_snaps(late - 1, tip);
    uint32_t load = late - 2;
    for (uint32_t back = 0; back < kRewindReach && load > 0 && !mbe_snap_ring_has(ring, load); ++back) --load;
    if (!mbe_snap_ring_has(ring, load) || !psx_netplay_rb_rewind_load(load)) {
        say("rbpeer: rewind late input tick=%u has no snapshot below it (tip=%u)\n", late, tip);
        d.failed = 8;
        return;
    }
    ++d.alone;
    run_again_from(load, tip);
}

void realign_after_abort(const char* why);

// A wrong guess below the tip outside an episode opens one for the peer's seat.
bool begin_for_guess(uint32_t late) {
    Driver& d = s_d;
    if (d.replaying || psx_netplay_rb_active() || late < kPredictFloor + 2) return false;
    const uint32_t tip = row_tip();
    // Snapshots taken after the guess ran hold its effects: the load lies below.
    drop_snaps(late - 1, tip);
    if (!psx_netplay_rb_begin_rewind(late, 1 - d.slot)) return false;
    correct_rows(late, tip);
    for (uint32_t t = late; t < tip; ++t) d.core_tick[t % kRing] = 0;
    if (d.loaded_floor > late) d.loaded_floor = late;  // those run again
    d.guess_open = late + 1;
    ++d.begun;
    return true;
}

// The engine's re-replay of the running episode: its snapshot goes into the
// CPU and the ticks after it run again on their (corrected) rows.
bool rereplay_from_engine() {
    Driver& d = s_d;
    if (!d.replaying || d.rewinding || !d.proof_pending || psx_netplay_rb_episode_epoch() != d.epoch) return false;
    uint32_t at = 0;
    const int r = psx_netplay_rb_apply_rereplay_load(&at);
    if (r == 0) return false;
    if (r < 0) {
        realign_after_abort("its re-replay could not load");
        return true;
    }
    const uint32_t tip = row_tip();
    bool rows = at + 1 < tip && tip - at <= kRing;
    for (uint32_t t = at + 1; rows && t < tip; ++t) rows = d.pad_tick[t % kRing] == t;
    if (!rows) {
        psx_netplay_rb_abort_realign(RbAbortReason{RbAbortKind::kOther, at, 0}, "re-replay past this side's rows");
        realign_after_abort("its re-replay lacked rows");
        return true;
    }
    drop_snaps(at + 1, tip);
    d.verifying = 0;
    take_sealed(at + 1);
    redecide_from(at + 1, tip);
    d.resume_due = d.armed_first = 1;
    d.tick = at + 1;
    ++d.rereplays;
    return true;
}

void take_raised_target() {
    Driver& d = s_d;
    if (!d.replaying || d.rewinding || !d.proof_pending || psx_netplay_rb_episode_epoch() != d.epoch) return;
    const uint32_t v = psx_netplay_rb_replay_verify_tick();
    if (v <= d.verify_tick) return;
    d.verify_tick = v;
    d.verifying = 0;
}

// A guess the episode's replay already ran turned out wrong: the side that
// began it extends it, a follower replays again to the leader's target.
bool take_into_episode(uint32_t late) {
    Driver& d = s_d;
    if (!d.replaying || d.rewinding || !d.proof_pending || d.follow_wait_ms || late < d.replay_from) return false;
    if (!psx_netplay_rb_active() || psx_netplay_rb_tip_holding() || psx_netplay_rb_episode_epoch() != d.epoch)
        return false;
    const int peer = 1 - d.slot;
    const bool leader = psx_netplay_rb_originated() != 0;
    if (!(leader ? psx_netplay_rb_tip_extend(late, peer) : psx_netplay_rb_schedule_rereplay(late))) return false;
    ++d.taken_in;
    correct_rows(late, row_tip());
    take_raised_target();
    rereplay_from_engine();
    return true;
}

// The guesses whose real input came: a match stands, a difference on a tick
// not yet run (again) is corrected in its row, one on a tick already run
// opens an episode or rewinds (one the running replay ran is taken into it).
// Then the ticks that became final are committed.
void check_predictions() {
    Driver& d = s_d;
    const uint32_t tip = row_tip();
    const bool episode = psx_netplay_rb_active() || (d.replaying && !d.rewinding);
    uint32_t t = d.pred_oldest;
    for (; t < tip; ++t) {
        const uint32_t i = t % kRing;
        if (d.pad_tick[i] != t || !d.predicted[i]) continue;
        PsxNetPad real{};
        if (!peer_real(t, &real)) break;
        if (same_pad(real, d.pads[i][1 - d.slot])) {
            d.predicted[i] = 0;
            continue;
        }
        if (t >= d.tick) {
            d.pads[i][1 - d.slot] = real;
            d.predicted[i] = 0;
            continue;
        }
        ++d.wrong;
        if (episode) {
            if (take_into_episode(t)) return;
            break;
        }
        if (!begin_for_guess(t)) start_rewind(t);
        return;
    }
    d.pred_oldest = t;
    release_final();
}

// The baselines are proven: the ticks from the load on run again on the
// sealed rows, up to where this side stood, then the proof.
void start_replay() {
    Driver& d = s_d;
    uint32_t from = 0, verify = 0;
    if (!psx_netplay_rb_enter_replay(&from, &verify)) {
        say("rbpeer: the episode could not enter its replay\n");
        d.failed = 8;
        return;
    }
    const uint32_t tip = row_tip();
    bool rows = from <= tip && tip - from <= kRing;
    for (uint32_t t = from; rows && t < tip; ++t) rows = d.pad_tick[t % kRing] == t;
    if (!rows) {
        say("rbpeer: replay %u..%u lacks admitted rows (live=%u)\n", from, verify, tip);
        d.failed = 8;
        return;
    }
    drop_snaps(from, tip);
    d.replaying = 1;
    d.verifying = 0;
    d.live_next = tip;
    d.epoch = psx_netplay_rb_episode_epoch();
    d.verify_tick = verify;
    d.replay_from = from;
    d.proof_pending = 1;
    if (d.guess_open && from < d.guess_open) d.guess_open = 0;
    take_sealed(from);
    if (from == tip && psx_netplay_rb_resume_in_place()) {
        // A hop from the tip this side stands at: live admission runs the ticks up to the proof.
        if (psx_netplay_rb_flush_resume() != 2) {
            say("rbpeer: a hop from the live tip could not go on\n");
            d.failed = 8;
            return;
        }
        d.tick = from;
    } else {
        d.resume_due = d.armed_first = 1;
        d.tick = from;
    }
    mnet_hc_prime_after(&d.hc, from - 1);
    redecide_from(from, tip);
}

// An episode ended without its commit: a side that loaded its snapshot runs
// the ticks from it up to where it stood again on their real rows.
void realign_after_abort(const char* why) {
    Driver& d = s_d;
    toy::skew_off();  // the skewed snapshot's episode is over
    const uint32_t tip = d.replaying ? d.live_next : d.tick;
    bool loaded = d.episode_loaded || d.replaying;
    uint32_t load = d.loaded_tick;
    const uint32_t guess = d.guess_open;
    uint32_t named = 0;
    const bool took = psx_netplay_rb_take_live_realign(&named) != 0;
    if (took) {
        // The engine's realign (this side's abort or a peer's honoured)
        // runs here; the live tick stays the driver's.
        if (d.session) mnet_session_set_sim_tick(d.session, tip);
        bool rows = named + 1 < tip && tip - named <= kRing;
        for (uint32_t t = named + 1; rows && t < tip; ++t) rows = d.pad_tick[t % kRing] == t;
        say("rbpeer: realign at the engine's tick=%u after abort (%s; own load=%u rows=%d)\n", named, why, load,
            rows ? 1 : 0);
        if (rows) {
            loaded = true;
            load = named;
        }
    }
    const uint32_t told = psx_netplay_rb_take_told_realign();
    if (!took && loaded && told && told < load && mbe_snap_ring_has(psx_netplay_rb_snap_ring(), told) &&
        tip - told <= kRing) {
        // Our abort told the peer a tick below the load and queued no
        // realign of its own: both go back there.
        bool rows = told + 1 < tip;
        for (uint32_t t = told + 1; rows && t < tip; ++t) rows = d.pad_tick[t % kRing] == t;
        say("rbpeer: realign at the announced tick=%u after abort (%s; own load=%u rows=%d)\n", told, why, load,
            rows ? 1 : 0);
        if (rows) load = told;
    }
    d.guess_open = 0;
    d.episode_loaded = d.episode_seen = 0;
    d.replaying = d.rewinding = d.verifying = d.resume_due = d.proof_pending = d.armed_first = 0;
    d.follow_wait_ms = d.episode_since_ms = 0;
    ++d.aborts;
    if (++d.aborts_in_row > kAbortLimit) {
        say("rbpeer: %u episodes aborted in a row (%s)\n", d.aborts_in_row, why);
        d.failed = 9;
        return;
    }
    bool rows = loaded && load + 1 < tip && tip - load <= kRing;
    for (uint32_t t = load + 1; rows && t < tip; ++t) rows = d.pad_tick[t % kRing] == t;
    if (guess && (!loaded || load + 2 > guess - 1)) {
        // The wrong guess the episode was for still stands in the state.
        say("rbpeer: guess episode ended unloaded (%s): the guess at %u rewinds this side alone\n", why, guess - 1);
        start_rewind(guess - 1);
        return;
    }
    if (!loaded) {
        say("rbpeer: realign skipped after abort (%s): nothing loaded\n", why);
        return;
    }
    if (load + 1 == tip) {
        // The load is the tick this side stood at the end of: no row runs
        // again. A hop's load of the live machine left it as it was; a
        // snapshot loaded into the CPU resumes, and the tip is admitted live.
        MbeSnapRing* ring = psx_netplay_rb_snap_ring();
        const bool kept = mbe_snap_ring_has(ring, load) != 0;
        if (psx_netplay_rb_rewind_load(load)) {
            if (!kept && !mbe_snap_ring_has(ring, load) && psx_netplay_rb_rewind_resume() == 2) {
                say("rbpeer: realign at the live tip=%u after abort (%s)\n", load, why);
                return;
            }
            say("rbpeer: realign at the live tip=%u after abort (%s): its snapshot resumes\n", load, why);
            run_again_from(load, tip);
            return;
        }
    }
    if (!rows || !psx_netplay_rb_rewind_load(load)) {
        say("rbpeer: realign tick=%u failed after abort (%s; tip=%u)\n", load, why, tip);
        d.failed = 9;
        return;
    }
    say("rbpeer: realign tick=%u after abort (%s) ticks %u..%u run again\n", load, why, load + 1, tip - 1);
    mnet_hc_prime_after(&d.hc, load);
    run_again_from(load, tip);
}

// Outside a replay: the episode's handshake, its load and its baselines.
// 1 holds live admission, -1 no episode business.
int episode_step(uint64_t now) {
    Driver& d = s_d;
    psx_netplay_rb_episode_pump();
    if (psx_netplay_rb_active()) {
        if (!d.episode_seen) d.episode_since_ms = now;
        d.episode_seen = 1;
    } else if (d.episode_seen || d.guess_open) {
        realign_after_abort("episode aborted");
        return 1;
    } else if (uint32_t queued = 0; psx_netplay_rb_live_realign_queued(&queued) && !d.replaying) {
        realign_after_abort("the peer's abort");
        return 1;
    } else if (psx_netplay_rb_correction_pending(nullptr)) {
        // A correction a peer's commit left over: retried until an episode takes it.
        if (!psx_netplay_rb_retry_correction()) return -1;
        d.episode_seen = 1;
        d.episode_since_ms = now;
    } else {
        return -1;
    }
    const uint32_t load = psx_netplay_rb_episode_load();
    if (psx_netplay_rb_try_apply_pending_load() > 0) {
        d.episode_loaded = 1;
        d.loaded_tick = load;
    }
    psx_netplay_rb_episode_pump();
    if (psx_netplay_rb_baseline_proven()) {
        start_replay();
        return 1;
    }
    if (!psx_netplay_rb_active()) {
        realign_after_abort("episode aborted");
        return 1;
    }
    if (now - d.episode_since_ms >= kEpisodeLimitMs) {
        say("rbpeer: episode stalled before its baselines (phase=%u)\n", psx_netplay_rb_phase());
        d.failed = 8;
    }
    return 1;
}

// The replay's tail: the verify tick lies past where this side stood; the
// ticks from there are admitted live, on real inputs only.
bool replay_tail() {
    const Driver& d = s_d;
    return d.replaying && !d.rewinding && !d.verifying && !d.resume_due && d.proof_pending && !d.follow_wait_ms &&
           d.tick >= d.live_next && d.tick <= d.verify_tick;
}

bool engine_replays() {
    const Driver& d = s_d;
    return d.replaying && !d.rewinding && d.proof_pending && !d.follow_wait_ms && psx_netplay_rb_replay_admits() &&
           psx_netplay_rb_episode_epoch() == d.epoch;
}

// The loaded state resumes with its first tick's pads on the ports; the
// resume jumps back into the frame loop, which runs that tick.
void resume_now() {
    Driver& d = s_d;
    d.resume_due = 0;
    toy::set_ports(d.pads[d.tick % kRing]);
    d.after_resume = 1;
    const int r = d.rewinding ? psx_netplay_rb_rewind_resume() : psx_netplay_rb_flush_resume();
    if (r == 2) return;  // the live machine itself: the tick runs from here
    d.after_resume = 0;
    say("rbpeer: the loaded state at tick=%u could not resume\n", d.tick);
    d.failed = 8;
}

// An episode begun while a replay runs (the chain's next hop, or a peer's
// begin this side follows), or the wait for the host's hop. 2 holds, 0 none.
int next_episode_in_replay(uint64_t now) {
    Driver& d = s_d;
    if (psx_netplay_rb_handshaking()) {
        d.follow_wait_ms = 0;
        episode_step(now);
        return 2;
    }
    if (!d.follow_wait_ms) return 0;
    if (now - d.follow_wait_ms < kFollowWaitMs) return 2;
    d.follow_wait_ms = 0;
    d.proof_pending = 0;
    psx_netplay_rb_ownership_chain_unfollowed();
    release_final();
    return 0;
}

// The replay's admission: 1 a tick runs on its row, 2 holds, 0 live admission.
int replay_admit(uint64_t now) {
    Driver& d = s_d;
    mnet_session_pump(d.session);
    mnet_session_keep_confirms(d.session);
    take_peer_commits();
    const int proven = d.verifying && !d.rewinding ? psx_netplay_rb_verify_step() : 0;
    take_resolved();
    check_predictions();
    if (d.failed || d.after_resume) return 2;
    if (d.rewinding) {
        if (d.resume_due) {
            resume_now();
            return 2;
        }
        if (d.tick < d.live_next) return 1;
        d.replaying = d.rewinding = 0;
        return 0;
    }
    if (!d.replaying) return 0;
    psx_netplay_rb_episode_pump();
    take_raised_target();
    if (rereplay_from_engine()) {
        if (d.rewinding || !d.replaying || d.failed) return 2;
    }
    if (!d.verifying)
        if (const int next = next_episode_in_replay(now)) return next;
    if (!d.replaying) return 0;
    int verdict = proven ? proven : psx_netplay_rb_verify_step();
    if (verdict == 0 && psx_netplay_rb_tip_holding())
        verdict = psx_netplay_rb_tip_hold_step(d.pads[(d.live_next - 1) % kRing][d.slot].buttons);
    if (verdict == 0 && d.verifying && !psx_netplay_rb_active() && psx_netplay_rb_committed(d.epoch)) verdict = 1;
    if (verdict == 0 && d.verifying && psx_netplay_rb_handshaking() && psx_netplay_rb_episode_epoch() != d.epoch)
        verdict = kRbVerifyHop;
    if (verdict < 0) {
        realign_after_abort("aborted at its proof");
        return 2;
    }
    if (d.verifying) {
        if (verdict == 0) {
            if (!psx_netplay_rb_active()) realign_after_abort("episode aborted");
            else if (now - d.verify_since_ms >= kEpisodeLimitMs) {
                say("rbpeer: the episode's proof timed out epoch=%u\n", d.epoch);
                d.failed = 8;
            }
            return 2;
        }
        d.verifying = d.episode_seen = d.episode_loaded = 0;
        d.episode_since_ms = 0;
        d.guess_open = d.aborts_in_row = 0;
        ++d.ep_commits;
        toy::skew_off();
        if (verdict == kRbVerifyHop || verdict == kRbVerifyWaitFollow) {
            // Proven through the tip; the ticks after it wait for the next hop's proof.
            d.replay_from = d.verify_tick + 1;
            release_final();
            if (verdict == kRbVerifyWaitFollow) d.follow_wait_ms = now;
            return 2;
        }
        d.proof_pending = 0;
        release_final();
    } else if (!psx_netplay_rb_active() && d.proof_pending && !d.follow_wait_ms) {
        realign_after_abort("episode aborted");
        return 2;
    }
    if (d.resume_due) {
        resume_now();
        return 2;
    }
    if (d.tick < d.live_next) {
        if (engine_replays() && d.tick <= psx_netplay_rb_replay_verify_tick() && !d.armed_first) {
            // The engine arms the tick's sealed rows; a missing row waits.
            sync_cursor(d.tick);
            if (!psx_netplay_rb_try_admit()) return 2;
            take_sealed(d.tick);
        }
        d.armed_first = 0;
        return 1;
    }
    if (replay_tail()) return 0;
    d.replaying = 0;
    return 0;
}

void maybe_rewind(uint32_t t);

// The end of tick `t`, in the match's order: the snapshot request and the
// poll's save, the watermark, the engine's frame finish while it replays,
// then the guesses checked and the final ticks committed.
void frame_end(uint32_t t) {
    Driver& d = s_d;
    const uint32_t core = netplay_core_digest(d.cpu);
    const uint32_t i = t % kRing;
    if (d.checking) {
        psx_netplay_rb_note_replayed_tick();
        if (d.core_tick[i] == t + 1 && d.core[i] != core) {
            if (!d.rewind_diffs) say("rbpeer: rewind audit tick=%u first=%08x again=%08x\n", t, d.core[i], core);
            ++d.rewind_diffs;
        }
    } else {
        d.core[i] = core;
        d.core_tick[i] = t + 1;
    }
    if (d.replaying) psx_netplay_rb_note_replayed_tick();
    else psx_netplay_rb_episode_pump();
    psx_netplay_rb_request_snap(t);
    if (!d.checking && !d.replaying) maybe_rewind(t);
    psx_netplay_rb_take_pending_save();
    psx_netplay_rb_heal_agreed_watermark_if_aged_out();
    psx_netplay_rb_advance_agreed_watermark_from_hc();
    if (d.fault_at && !d.fault_done && d.replaying && !d.rewinding && d.proof_pending && t >= d.fault_at) {
        d.fault_done = 1;
        toy::disturb();
        say("rbpeer: fault applied tick=%u epoch=%u\n", t, d.epoch);
    }
    uint32_t armed = 0;
    if (d.replaying && !d.rewinding && !d.verifying && engine_replays() && psx_netplay_rb_replay_armed(&armed) &&
        armed == t) {
        psx_netplay_rb_finish_frame();
        take_raised_target();
        if (psx_netplay_rb_proving() && psx_netplay_rb_episode_epoch() == d.epoch) {
            d.verifying = 1;
            d.verify_since_ms = wall_ms();
        }
    } else if (d.replaying && !d.rewinding && !d.verifying) {
        // A tick of the tail this side ran on its own live inputs.
        psx_netplay_rb_ownership_step();
        take_raised_target();
        if (t == d.verify_tick) {
            psx_netplay_rb_enter_verify_at_tip(t, core, netplay_av_digest());
            d.verifying = 1;
            d.verify_since_ms = wall_ms();
        } else if (engine_replays()) {
            psx_netplay_rb_replay_seek(t + 1);
        }
    }
    if (!d.checking) check_predictions();
}

// The fault's own episode, on the host: a clean rewind a few ticks back,
// whose replay passes the fault's tick whatever the guesses did. A refused
// begin (a cooldown, no agreed snapshot) is tried again at the next tick.
// The baseline skew's the same way, its load coming into this side one
// byte off; a plain episode (--episode-at) is the same rewind with nothing
// done to it.
bool begin_for_fault() {
    Driver& d = s_d;
    if (d.tip_episode_at && !d.tip_episode_done && d.slot == 0 && !d.replaying && !psx_netplay_rb_active() &&
        d.tick >= d.tip_episode_at + 8 && d.pred_oldest >= d.tick && d.final_next == d.tick &&
        (d.tick - 1) % psx_netplay_rb_snap_interval() == 0) {
        // At a tick after a snapshot the watermark may stand on, this side
        // holds until every tick it ran is agreed: the load is the last.
        uint32_t agreed = 0;
        mnet_session_wait_recv(d.session, 1);
        psx_netplay_rb_advance_agreed_watermark_from_hc();
        if (!psx_netplay_rb_agreed(&agreed) || agreed + 1 != d.tick) return true;
        if (!psx_netplay_rb_begin_rewind(d.tick, -1)) return true;
        d.tip_episode_done = 1;
        say("rbpeer: the tip episode begins mismatch=%u load=%u\n", d.tick, psx_netplay_rb_episode_load());
        ++d.begun;
        return true;
    }
    const bool fault = d.fault_at != 0, skew = !fault && d.skew_at != 0;
    const uint32_t plain = d.episodes_done < 2 ? d.episode_at[d.episodes_done] : 0;
    const uint32_t at = fault ? d.fault_at : skew ? d.skew_at : plain;
    const int32_t done = fault ? d.fault_done : skew ? d.skew_done : 0;
    if (!at || done || d.slot != 0 || d.replaying || psx_netplay_rb_active()) return false;
    if (d.tick < at + 8 || d.pred_oldest < d.tick || d.final_next != d.tick || d.fault_tried == d.tick) return false;
    d.fault_tried = d.tick;
    if (!psx_netplay_rb_begin_rewind(d.tick - 4, -1)) return false;
    if (skew) {
        d.skew_done = 1;
        toy::skew_next_load();
        say("rbpeer: the baseline skew's episode begins mismatch=%u load=%u\n", d.tick - 4,
            psx_netplay_rb_episode_load());
    } else if (fault) {
        say("rbpeer: the fault's episode begins mismatch=%u\n", d.tick - 4);
    } else {
        ++d.episodes_done;
        say("rbpeer: the plain episode begins mismatch=%u load=%u\n", d.tick - 4, psx_netplay_rb_episode_load());
    }
    ++d.begun;
    return true;
}

void run_tick(uint32_t t, const PsxNetPad pads[2]) {
    toy::set_ports(pads);
    toy::step(t);
    frame_end(t);
}

// The self-check: every N final ticks, back to a snapshot at least 8 ticks
// below and the ticks run again; the resume does not return.
void maybe_rewind(uint32_t t) {
    Driver& d = s_d;
    if (!d.rewind_every || t < 48 || t % d.rewind_every) return;
    release_final();
    if (d.final_next != t + 1) return;
    MbeSnapRing* ring = psx_netplay_rb_snap_ring();
    uint32_t load = t - kRewindBack;
    while (load + 32 > t && !mbe_snap_ring_has(ring, load)) --load;
    if (!mbe_snap_ring_has(ring, load) || !psx_netplay_rb_rewind_load(load)) {
        say("rbpeer: rewind tick=%u found no snapshot to load\n", t);
        d.failed = 6;
        return;
    }
    d.checking = 1;
    d.check_load = load;
    d.check_next = load + 1;
    d.check_tip = t;
    toy::set_ports(d.pads[(load + 1) % kRing]);
    psx_netplay_rb_rewind_resume();
    say("rbpeer: rewind load=%u could not resume\n", load);
    d.failed = 6;
    d.checking = 0;
}

// Which inputs the session holds around the tick this side stands at: what
// a run that stopped moving lacked.
void say_rows_held() {
    Driver& d = s_d;
    MNetSessionStats st{};
    mnet_session_get_stats(d.session, &st);
    const uint32_t lo = d.final_next > 8 ? d.final_next - 8 : 0, hi = d.tick + uint32_t(d.delay) + 4;
    std::string own, peer;
    for (uint32_t t = lo; t <= hi; ++t) {
        own += mnet_session_peek_input(d.session, d.slot, t, nullptr) ? '+' : '.';
        peer += mnet_session_peek_remote_input(d.session, 1 - d.slot, t, nullptr) ? '+' : '.';
    }
    say("rbpeer: held from tick=%u own=%s peer=%s session sim=%u tip=%u pred_oldest=%u live_next=%u stall_code=%u "
        "sent=%u bundles=%u received=%u\n",
        lo, own.c_str(), peer.c_str(), st.sim_tick, st.remote_tip, d.pred_oldest, d.live_next, st.stall_code,
        st.datagrams_sent, st.bundles_sent, st.datagrams_received);
}

// One try at the next tick: 1 a tick ran.
int admit_once() {
    Driver& d = s_d;
    const uint32_t sim = d.tick;
    const int peer = 1 - d.slot;
    np_sched_sync_delay_from_session();
    MNetSessionStats st{};
    mnet_session_get_stats(d.session, &st);
    const uint32_t wire = np_sched_wire_for_sim(sim);
    if (np_sched_pre_admit(sim, wire, &st)) {
        ++d.holds;
        mnet_session_keep_confirms(d.session);
        return 0;
    }
    // A tick of the replay's tail runs on real inputs only.
    const bool tail = d.replaying;
    if (mnet_session_try_admit(d.session, sim)) {
        mnet_session_advance(d.session);
        const uint32_t i = sim % kRing;
        d.pads[i][0] = d.admitted[0];
        d.pads[i][1] = d.admitted[1];
        d.pad_tick[i] = sim;
        d.predicted[i] = 0;
        np_sched_note_remote_hit(peer, wire);
        np_sched_post_admit(1);
        if (tail && sim == d.live_next) d.live_next = sim + 1;
        d.tick = sim + 1;
        run_tick(sim, d.pads[i]);
        return 1;
    }
    // Only a tick the session would admit but for the peer's input or its
    // confirm runs ahead, as the match's own driver does: while a transfer
    // or a probe holds the session it takes no sample of ours, and ticks run
    // then would pass their inputs unsampled.
    MNetSessionStats after{};
    mnet_session_get_stats(d.session, &after);
    if (after.stall_code != 6 && after.stall_code != 7) return 0;
    // The peer's input came and only its confirm is missing: the tick runs on
    // the real rows (the confirm still checks them when it comes). Else the
    // scheduler decides between waiting and a guess of the peer's previous pad.
    PsxNetPad real{};
    const bool came = peer_real(sim, &real);
    if (!came) {
        const char* reason = nullptr;
        if (np_sched_on_remote_miss(peer, sim, wire, &st, d.pred_depth, &reason)) {
            ++d.waits;
            return 0;
        }
        if (d.lockstep || tail || sim < kPredictFloor || d.tick - d.pred_oldest >= uint32_t(d.pred_depth)) return 0;
    }
    MNetInputRecord own{};
    if (!mnet_session_peek_input(d.session, d.slot, sim, &own) || !own.present) {
        if (d.own_missing_said != sim + 1) {
            d.own_missing_said = sim + 1;
            say("rbpeer: own input missing tick=%u session sim=%u came=%d\n", sim, mnet_session_sim_tick(d.session),
                came ? 1 : 0);
        }
        return 0;
    }
    const uint32_t i = sim % kRing;
    d.pads[i][d.slot] = pad_of(own);
    d.pads[i][peer] = came ? real : d.pads[(sim - 1) % kRing][peer];
    d.pad_tick[i] = sim;
    d.predicted[i] = came ? 0 : 1;
    if (came) np_sched_note_remote_hit(peer, wire);
    else ++d.predicts;
    mnet_session_advance(d.session);
    np_sched_post_admit(1);
    if (tail && sim == d.live_next) d.live_next = sim + 1;
    d.tick = sim + 1;
    run_tick(sim, d.pads[i]);
    return 1;
}

void bind_engine() {
    Driver& d = s_d;
    d.cpu = toy::cpu();
    d.bios_identity = 0x70790001;
    d.entry_pc = 0x80010000;
    d.seats = 2;
    d.pred_depth = kPredictionDepth;
    d.peer_seats = 1u << (1 - d.slot);
    mnet_ih_reset(&d.history, 2);
    mnet_hc_reset(&d.hc);
    PsxNetplayRbBinding b{};
    b.session = &d.session;
    b.cpu = &d.cpu;
    b.history = &d.history;
    b.hash_check = &d.hc;
    b.bios_identity = &d.bios_identity;
    b.entry_pc = &d.entry_pc;
    b.seat_count = &d.seats;
    b.local_slot = &d.slot;
    b.input_delay = &d.delay;
    b.apply_frame_slot = stage_row;
    b.peer_seats = &d.peer_seats;
    psx_netplay_rb_bind(&b);
    psx_netplay_rb_start();
    const NpSchedConfig sc = {&d.session, &d.delay, &d.pred_depth, &d.slot, &d.raised_floor};
    np_sched_bind(&sc);
    np_sched_real_delay_enabled();  // the consumption line, once
}

// The peer still needs our confirms and commits of its last ticks, and an
// episode it began near the end.
// The peer left before this side's ticks were all final: nothing more comes.
bool peer_left(uint64_t now) {
    Driver& d = s_d;
    if (d.final_next >= d.ticks || !mnet_session_peer_disconnected(d.session, kPeerQuietMs)) {
        d.left_since = 0;
        return false;
    }
    if (!d.left_since || d.left_final != d.final_next) {
        d.left_since = now;
        d.left_final = d.final_next;
        return false;
    }
    if (now - d.left_since < kLeftGraceMs) return false;
    say("rbpeer: the peer left at tick=%u final=%u (%s)\n", d.tick, d.final_next,
        mnet_session_peer_disconnected(d.session, 0) ? "its goodbye" : "silent for 5 s");
    d.failed = 3;
    return true;
}

bool run_done(uint64_t now) {
    Driver& d = s_d;
    if (d.final_next < d.ticks) return false;
    if (!d.done_at) d.done_at = now;
    if (now - d.done_at > 3000) return true;
    return d.peer_next >= d.ticks && !d.replaying && !psx_netplay_rb_active();
}

}  // namespace

int main(int argc, char** argv) {
    Driver& d = s_d;
    toy::Switches sw;
    d.ticks = 300;
    d.delay = 3;
    d.hold_ms = 3500;
    d.deadline_ms = 50000;
    d.press_gap = 96;
    std::string bind, to;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        const auto n = uint32_t(std::strtoul(v.c_str(), nullptr, 10));
        if (k == "--slot") d.slot = int32_t(n);
        if (k == "--bind") bind = v;
        if (k == "--peer") to = v;
        if (k == "--digests") d.digest_path = v;
        if (k == "--ticks") d.ticks = n;
        if (k == "--delay") d.delay = int32_t(n);
        if (k == "--seed") d.seed = n;
        if (k == "--press-gap") d.press_gap = n;
        if (k == "--lockstep") d.lockstep = n != 0;
        if (k == "--fault") d.fault_at = n;
        if (k == "--baseline-skew") d.skew_at = n;
        if (k == "--episode-at") {
            d.episode_at[0] = n;
            const size_t comma = v.find(',');
            if (comma != std::string::npos)
                d.episode_at[1] = uint32_t(std::strtoul(v.c_str() + comma + 1, nullptr, 10));
        }
        if (k == "--media") {
            sw.media_from = n;
            const size_t colon = v.find(':');
            sw.media_to = colon == std::string::npos ? n : uint32_t(std::strtoul(v.c_str() + colon + 1, nullptr, 10));
        }
        if (k == "--cd-reading") {
            sw.reading_from = n;
            const size_t colon = v.find(':');
            sw.reading_to = colon == std::string::npos ? n : uint32_t(std::strtoul(v.c_str() + colon + 1, nullptr, 10));
        }
        if (k == "--boot-skew") sw.boot_skew = int(n);
        if (k == "--fail-save-from") sw.fail_save_from = n;
        if (k == "--bad-pc-from") sw.bad_pc_from = n;
        if (k == "--rewind-every") d.rewind_every = n;
        if (k == "--hold-ms") d.hold_ms = n;
        if (k == "--deadline-ms") d.deadline_ms = n;
        if (k == "--tip-episode-at") d.tip_episode_at = n;
        if (k == "--stall-at") {
            d.stall_at = n;
            const size_t colon = v.find(':');
            d.stall_ms = colon == std::string::npos ? 0 : uint32_t(std::strtoul(v.c_str() + colon + 1, nullptr, 10));
        }
    }
    // Scripted pads are sampled at a tick and played D ticks later: the
    // delay stays where the command line set it, so a lockstep run plays
    // them at the same ticks (the variables still override).
    if (d.seed) {
        psx_host_option_set("MBE_RB_AUTO_DELAY", "0");
        psx_host_option_set("MBE_RB_ADAPT_DELAY", "0");
    }
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        const size_t eq = kv.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = kv.substr(0, eq);
        if (name.rfind("PSX_", 0) == 0 || name.rfind("MBE_", 0) == 0 || name.rfind("MNET_", 0) == 0)
            psx_host_option_set(name.c_str(), kv.c_str() + eq + 1);
    }
    std::FILE* digests = std::fopen(d.digest_path.c_str(), "w");
    if (!digests) {
        std::fprintf(stderr, "rbpeer: cannot write %s\n", d.digest_path.c_str());
        return 2;
    }
    d.final_core.assign(d.ticks, 0);
    toy::boot(sw);
    MNetSessionConfig cfg{};
    cfg.slot_count = 2;
    cfg.local_slot = uint8_t(d.slot);
    cfg.input_delay = uint8_t(d.delay);
    cfg.resend_depth = 3;
    cfg.session_id = 0x7B0E;
    cfg.magic = kMNetMagic;
    MNetSessionCallbacks cb{};
    cb.sample_local = sample;
    cb.publish = publish;
    d.session = mnet_session_create(&cfg, &cb);
    if (!d.session || mnet_session_start_lan(d.session, bind.c_str(), to.empty() ? nullptr : to.c_str()) != 0) {
        std::fprintf(stderr, "rbpeer: cannot start on %s\n", bind.c_str());
        return 2;
    }
    bind_engine();
    if (!psx_netplay_rb_running()) {
        say("rbpeer: the engine did not start\n");
        return 2;
    }
    if (d.seed) say("rbpeer: scripted pads seed=%u gap=%u%s\n", d.seed, d.press_gap, d.lockstep ? " lockstep" : "");
    d.t0 = wall_ms();
    // A resume comes back here with the loaded state.
    if (setjmp(toy::frame_loop()) && d.checking) say("rbpeer: resumed at pc=%08x\n", d.cpu->pc);
    toy::arm_resume(true);
    while (!d.failed) {
        if (d.checking) {
            const uint32_t t = d.check_next++;
            run_tick(t, d.pads[t % kRing]);
            if (t == d.check_tip) {
                d.checking = 0;
                ++d.rewinds;
                if (d.rewind_diffs) d.failed = 7;
                else if (d.rewinds == 1) say("rbpeer: rewind load=%u tip=%u ran again alike\n", d.check_load, t);
            }
            continue;
        }
        if (d.after_resume) {
            // The loaded state's first tick, on the pads put on the ports; a
            // load of the tick this side stood at admits its next tick live.
            d.after_resume = 0;
            if (d.tick < d.live_next) {
                const uint32_t t = d.tick++;
                run_tick(t, d.pads[t % kRing]);
            }
            continue;
        }
        const uint64_t now = wall_ms();
        if (now - d.t0 > d.deadline_ms) {
            say("rbpeer: deadline at tick=%u final=%u stall=%s phase=%u replaying=%d\n", d.tick, d.final_next,
                np_sched_admit_stall_tag(), psx_netplay_rb_phase(), d.replaying);
            say_rows_held();
            d.failed = 5;
            break;
        }
        if (peer_left(now)) break;
        if (d.replaying) {
            const int r = replay_admit(now);
            if (r == 1) {
                const uint32_t t = d.tick++;
                run_tick(t, d.pads[t % kRing]);
                continue;
            }
            if (r == 2) {
                if (!d.after_resume) mnet_session_wait_recv(d.session, 1);
                continue;
            }
        }
        if (d.stall_ms && d.tick >= d.stall_at) {
            say("rbpeer: stalled %u ms at tick=%u\n", d.stall_ms, d.tick);
            std::this_thread::sleep_for(std::chrono::milliseconds(d.stall_ms));
            d.stall_ms = 0;
            // Everything that came meanwhile is read before the tick runs
            // (a pump reads a bounded number of datagrams).
            while (mnet_session_wait_recv(d.session, 0)) {
                mnet_session_pump(d.session);
                take_peer_commits();
            }
        }
        mnet_session_pump(d.session);
        take_peer_commits();
        take_resolved();
        check_predictions();
        if (d.failed || d.after_resume) continue;
        if (d.replaying && !replay_tail()) continue;
        if (!d.replaying && episode_step(now) >= 0) {
            if (!d.after_resume && !d.resume_due) mnet_session_wait_recv(d.session, 1);
            continue;
        }
        if (!d.replaying && run_done(now)) break;
        if (begin_for_fault()) continue;
        if (!mnet_session_is_running(d.session)) {
            mnet_session_wait_recv(d.session, 1);
            continue;
        }
        if (admit_once()) continue;
        const uint64_t since = psx_netplay_rb_boot_dig0_mismatch_since_ms();
        if (since && psx_netplay_rb_now_ms() - since >= d.hold_ms) {
            say("rbpeer: held stall=%s boot_mismatch_ms=%llu\n", np_sched_admit_stall_tag(),
                static_cast<unsigned long long>(psx_netplay_rb_now_ms() - since));
            d.failed = 4;
            break;
        }
        mnet_session_wait_recv(d.session, 1);
    }
    toy::arm_resume(false);
    mnet_session_send_bye(d.session);
    uint32_t agreed = 0;
    psx_netplay_rb_agreed(&agreed);
    MbeSnapRing* ring = psx_netplay_rb_snap_ring();
    say("rbpeer: end committed=%u predicted=%u holds=%u waits=%u rewinds=%u agreed=%u snaps=%u newest=%u resumes=%u "
        "ms=%llu\n",
        d.commits, d.predicts, d.holds, d.waits, d.rewinds, agreed, psx_netplay_rb_snap_count(),
        mbe_snap_ring_newest_tick(ring), toy::resumes(), static_cast<unsigned long long>(wall_ms() - d.t0));
    say("rbpeer: guesses wrong=%u begun=%u episodes=%u aborts=%u alone=%u rereplays=%u taken_in=%u sealed_fixed=%u\n",
        d.wrong, d.begun, d.ep_commits, d.aborts, d.alone, d.rereplays, d.taken_in, d.sealed_fixed);
    np_sched_bind(nullptr);
    psx_netplay_rb_shutdown();
    psx_netplay_rb_bind(nullptr);
    mnet_session_destroy(d.session);
    const uint32_t written = d.final_next < d.ticks ? d.final_next : d.ticks;
    for (uint32_t t = 0; t < written; ++t) std::fprintf(digests, "%u %08x\n", t, d.final_core[t]);
    std::fclose(digests);
    return d.failed;
}
