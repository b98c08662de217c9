// The rollback link's episodes and guesses: the kept rows the engine arms
// and seals, the final commits, a rewind of this side alone, the checks of
// each guessed peer row against the real one, the episode's begin, abort
// and realign, the hash-check and movie forks, and the step that holds
// admission while an episode runs.
#include "netplay_rb_link_internal.h"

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

// The engine armed tick `t`: its real rows go into the kept pads. A guess
// of the peer's pad gives way to the row the peer sealed (its own input).
void rb_link_take_sealed(const NetplayMatch* m, uint32_t t) {
    RbLink& l = rb_link();
    const uint32_t i = t % kPadRing;
    if (l.staged_tick != t + 1 || l.pad_tick[i] != t) return;
    l.staged_tick = 0;
    const int peer = 1 - m->local_slot;
    for (int seat = 0; seat < 2; ++seat) {
        if (!((l.staged_real >> seat) & 1u)) continue;
        const PsxNetPad& row = l.staged[seat];
        const bool guess = seat == peer && l.predicted[i];
        if (rb_link_same_pad(row, l.pads[i][seat])) {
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
void rb_link_sync_cursor(uint32_t t) {
    RbLink& l = rb_link();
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

namespace {

// A finished tick whose inputs were all real is final: its digest goes to
// the peer and the hash check, in tick order.
void commit_final(NetplayMatch* m, uint32_t t) {
    RbLink& l = rb_link();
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

}  // namespace

void rb_link_release_final(NetplayMatch* m) {
    RbLink& l = rb_link();
    while (l.final_next < m->tick) {
        const uint32_t t = l.final_next, i = t % kPadRing;
        if (l.dig_tick[i] != t + 1 || (l.pad_tick[i] == t && l.predicted[i])) break;
        if (l.proof_pending && t >= l.replay_from) break;
        commit_final(m, t);
        ++l.final_next;
    }
    rb_link_note_peer_commits(m);
}

namespace {

// Snapshot `load` is in the CPU: the ticks after it run again on their rows
// up to `tip` without a proof, then live admission goes on.
void run_again_from(NetplayMatch* m, uint32_t load, uint32_t tip) {
    RbLink& l = rb_link();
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
    RbLink& l = rb_link();
    const int peer = 1 - m->local_slot;
    for (uint32_t t = late; t < tip; ++t) {
        const uint32_t i = t % kPadRing;
        PsxNetPad real{};
        if (rb_link_peer_real(m, t, &real)) {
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
    RbLink& l = rb_link();
    const uint32_t tip = rb_link_row_tip(m);
    const int peer = 1 - m->local_slot;
    MbeSnapRing* ring = psx_netplay_rb_snap_ring();
    uint32_t load = late - 2;
    const uint32_t floor = tip > kPadRing - 2 ? tip - (kPadRing - 2) : 0;
    const auto usable = [&](uint32_t t) { return mbe_snap_ring_has(ring, t) && l.snap_tick[t % kPadRing] == t; };
    for (uint32_t back = 0; ring && back <= kRewindReach && load >= floor; ++back, --load)
        if (usable(load) || load == 0) break;
    if (!ring || load < floor || !usable(load)) {
        std::printf("psxmorvek: rb rewind late input tick=%u has no snapshot below it (tip=%u)\n", late, tip);
        rb_link_end_desync(m, "a late input could not be rewound");
        return;
    }
    const PsxNetPad guessed = l.pads[late % kPadRing][peer];
    correct_rows(m, late, tip);
    // Snapshots taken after the guess ran hold its effects.
    for (uint32_t t = late - 1; t < tip; ++t) mbe_snap_ring_drop_tick(ring, t);
    if (!psx_netplay_rb_rewind_load(load)) {
        rb_link_end_desync(m, "a late input's snapshot could not be loaded");
        return;
    }
    std::printf("psxmorvek: rb rewind late input tick=%u slot=%d guessed=%04x came=%04x load=%u tip=%u\n", late, peer,
                guessed.buttons, came.buttons, load, tip);
    std::fflush(stdout);
    ++l.rewinds;
    l.rewind_ticks += tip - (load + 1);
    run_again_from(m, load, tip);
}

// A wrong guess below the tip outside an episode opens one with the peer:
// this side begins it at the guess for the peer's seat (the peer may begin
// its own at once; the lower slot's episode stands and the other side
// follows it), both load the agreed snapshot below it, replay on the
// corrected rows and prove the target. A begin refused (a cooldown, no
// agreed snapshot, the movie windows) leaves the rewind of this side alone.
bool begin_for_guess(NetplayMatch* m, uint32_t late, const PsxNetPad& came) {
    RbLink& l = rb_link();
    if (l.guess_rewind || l.replaying || m->diverged || m->xfer_stage != NETPLAY_XFER_IDLE || psx_netplay_rb_active())
        return false;
    if (late < kPredictFloor + 2) return false;
    // A peer that said goodbye takes part in no episode.
    if (mnet_session_peer_disconnected(m->session, 0)) return false;
    const int peer = 1 - m->local_slot;
    const uint32_t tip = rb_link_row_tip(m);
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

}  // namespace

// The engine's re-replay of the running episode (its tip extension, the
// leader's announce taken here, a hold's flush): its snapshot goes into the
// CPU and the ticks after it run again on their rows (corrected since), up
// to the same proof. True when it was taken up (or ended the episode).
bool rb_link_rereplay_from_engine(NetplayMatch* m) {
    RbLink& l = rb_link();
    if (!l.replaying || l.rewinding || !l.proof_pending || psx_netplay_rb_episode_epoch() != l.epoch) return false;
    uint32_t at = 0;
    const int r = psx_netplay_rb_apply_rereplay_load(&at);
    if (r == 0) return false;
    if (r < 0) {
        rb_link_realign_after_abort(m, "its re-replay could not load");
        return true;
    }
    const uint32_t tip = rb_link_row_tip(m);
    bool rows = at + 1 < tip && tip - at <= kPadRing;
    for (uint32_t t = at + 1; rows && t < tip; ++t) rows = l.pad_tick[t % kPadRing] == t;
    if (!rows) {
        std::printf("psxmorvek: rb rereplay from %u lacks admitted rows (live=%u)\n", at, tip);
        psx_netplay_rb_abort_realign(RbAbortReason{RbAbortKind::kOther, at, 0}, "re-replay past this side's rows");
        rb_link_realign_after_abort(m, "its re-replay lacked rows");
        return true;
    }
    // The snapshots after the load hold the run this one replaces.
    if (MbeSnapRing* ring = psx_netplay_rb_snap_ring())
        for (uint32_t t = at + 1; t < tip; ++t) mbe_snap_ring_drop_tick(ring, t);
    l.verifying = l.resim_drift_said = 0;
    rb_link_take_sealed(m, at + 1);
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

namespace {

// A guess the episode's replay already ran turned out wrong: the episode
// takes it. The side that began it extends it (a re-replay from a snapshot
// below the guess, announced so the follower replays again too, and a raise
// over where this side stood); a follower replays again alone, to the same
// target, as the leader owns the target. The rows are corrected only then:
// a refusal leaves the guess to the rewind after the episode.
bool take_into_episode(NetplayMatch* m, uint32_t late, const PsxNetPad& came) {
    RbLink& l = rb_link();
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
    correct_rows(m, late, rb_link_row_tip(m));
    rb_link_take_raised_target();
    if (!rb_link_rereplay_from_engine(m)) {
        // Nothing to load: the proof finds the difference and the abort's
        // realign runs the corrected rows.
        std::printf("psxmorvek: rb replay guess tick=%u taken without a re-replay (its proof decides)\n", late);
        std::fflush(stdout);
    }
    return true;
}

}  // namespace

bool rb_link_guesses_open(const NetplayMatch* m) {
    const RbLink& l = rb_link();
    for (uint32_t t = l.pred_oldest; t < rb_link_row_tip(m); ++t)
        if (l.pad_tick[t % kPadRing] == t && l.predicted[t % kPadRing]) return true;
    return false;
}

bool rb_link_hc_silent_on() {
    RbLink& l = rb_link();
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

namespace {

// A release the peer's row at `edge` corrected: its later guesses that no
// tick ran on yet take the corrected pad (still guesses, checked when their
// own input comes). Rows a tick already ran on keep what it ran on.
void scrub_ahead(const NetplayMatch* m, int slot, uint32_t edge, const PsxNetPad& corrected) {
    RbLink& l = rb_link();
    const uint32_t S = m->tick;
    uint32_t end = S + 9 < S ? S : S + 9;
    if (psx_netplay_rb_tip_holding()) end = std::max(S, psx_netplay_rb_episode_target() + psx_netplay_rb_tip_runway());
    end = std::min(end, rb_link_row_tip(m) ? rb_link_row_tip(m) - 1 : 0);
    uint32_t n = 0;
    for (uint32_t t = std::max(edge + 1, S); t <= end && t > edge; ++t) {
        const uint32_t i = t % kPadRing;
        if (l.pad_tick[i] != t || !l.predicted[i] || rb_link_same_pad(l.pads[i][slot], corrected)) continue;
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

}  // namespace

void rb_link_say_suppressed(uint32_t n) {
    if (n) std::printf("psxmorvek: rb wire diag (+%u similar pumps suppressed)\n", n);
}

namespace {

void report_wire(uint32_t S, int peer, const WireReport& r) {
    RbLink& l = rb_link();
    if (!r.hcs.n && !r.no_resim.n && !r.soft.n && !r.contracts && !r.rewind) return;  // most pumps: nothing to say
    uint32_t suppressed = 0;
    if (!rb_wire_report_due(&l.report, S, r.episode, r.hcs.n != 0, &suppressed)) return;
    rb_link_say_suppressed(suppressed);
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
    hooks.promote = [](void* user) {
        return mnet_hc_confirm_through(&rb_link().hc, static_cast<Gate*>(user)->t) ? 1 : 0;
    };
    return mnet_input_contract_stick_replace_decide(&pred, &conf, completed ? 1 : 0, &params, &hooks) >= 2;
}

// A rewind at a wrong guess's tick: an episode with the peer, or, refused
// (a cooldown, no agreed snapshot, the movie windows) or not asked for
// (promote-only mode), this side alone.
bool request_rewind(NetplayMatch* m, uint32_t t, const PsxNetPad& came, bool alone) {
    RbLink& l = rb_link();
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

}  // namespace

void rb_link_say_coalesce_repeats(uint32_t n) {
    if (!n) return;
    std::printf("psxmorvek: rb tip-hold coalesce-ahead (suppressed %u repeats)\n", n);
    std::fflush(stdout);
}

namespace {

// A tip hold whose runway saw the peer's input change: the hold takes the
// edge in (its tip moves there) rather than committing at a tip whose next
// rows it already knows to differ from what the hold ran on.
void coalesce_tip_hold(NetplayMatch* m) {
    RbLink& l = rb_link();
    const uint32_t E = psx_netplay_rb_episode_target(), R = std::min(psx_netplay_rb_tip_runway(), 32u);
    if (!rb_wire_coalesce_due({psx_netplay_rb_tip_holding() != 0, psx_netplay_rb_load_pending() != 0 || l.resume_due,
                               psx_netplay_rb_is_resimulating() != 0 || l.rewinding, E, R}))
        return;
    const int peer = 1 - m->local_slot;
    if (l.pad_tick[E % kPadRing] != E) return;
    const PsxNetPad at_tip = l.pads[E % kPadRing][peer];
    PsxNetPad wire[32];
    bool present[32];
    for (uint32_t k = 0; k < R; ++k) present[k] = rb_link_peer_real(m, E + 1 + k, &wire[k]);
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
        rb_link_say_coalesce_repeats(repeats);
        std::printf("psxmorvek: rb tip-hold coalesce-ahead tip=%u edge=%u slot=%d tip_btn=%04x\n", E, edge, peer,
                    at_tip.buttons);
        std::fflush(stdout);
    }
    if (psx_netplay_rb_tip_extend(edge, peer) || psx_netplay_rb_begin_rewind(edge, peer)) return;
    psx_netplay_rb_tip_hold_block_quiet(1);
}

}  // namespace

// The guesses whose real input came, walked through the rule table
// (psx_rb_wire_rules.h): an equal one stands, one on a tick not yet run
// (again) is corrected in its row, one on a tick the hash check already
// confirmed is promoted in the history only, any other opens an episode or
// rewinds this side alone (one the running episode's replay ran is taken
// into it). Then the ticks that became final are committed.
void rb_link_check_predictions(NetplayMatch* m) {
    RbLink& l = rb_link();
    if (!l.predict_on || !m->active) {
        l.pred_oldest = rb_link_row_tip(m);
        if (m->active) coalesce_tip_hold(m);
        rb_link_release_final(m);
        return;
    }
    const uint32_t tip = rb_link_row_tip(m);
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
        if (!rb_link_peer_real(m, t, &real)) break;
        const PsxNetPad guess = l.pads[i][peer];
        if (rb_link_same_pad(real, guess)) {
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
            rb_wire_decide({guess, real, completed, confirmed, promote_only, completed && rb_link_hc_silent_on(),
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
    rb_link_release_final(m);
}

namespace {

// The ticks from `from` up run again, and the match committed them afresh:
// the peer's commits of its run of them before (and their echoes) may still
// come, behind the word that made this side run them again or passed by it
// on the link. They are left out until the peer says it committed `epoch`
// (its commits of the episode's replay come after that word; 0, a realign:
// no such word comes), or for a bounded time
// (netplay_rb_link_peer_commit_predates_replay).
void leave_out_earlier_commits(uint32_t from, uint32_t epoch) {
    RbLink& l = rb_link();
    l.stale_open = 1;
    l.stale_from = from;
    l.stale_epoch = epoch;
    l.stale_since_ms = psx_netplay_rb_now_ms();
}

// The baselines are proven: the ticks from the load on run again on the
// pads both machines admitted for them, up to where this side stood.
void start_replay(NetplayMatch* m) {
    RbLink& l = rb_link();
    uint32_t from = 0, verify = 0;
    if (!psx_netplay_rb_enter_replay(&from, &verify)) {
        rb_link_end_desync(m, "episode could not enter its replay");
        return;
    }
    // A hop of the chain begins inside a replay: its rows reach where this
    // side stood, not where the replay is.
    const uint32_t tip = rb_link_row_tip(m);
    bool rows = from <= tip && tip - from <= kPadRing;
    for (uint32_t t = from; rows && t < tip; ++t) rows = l.pad_tick[t % kPadRing] == t;
    if (!rows) {
        std::printf("psxmorvek: rb replay %u..%u lacks admitted rows (live=%u)\n", from, verify, tip);
        rb_link_end_desync(m, "replay rows lost");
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
    leave_out_earlier_commits(from, l.epoch);
    // The replay runs the corrected rows from below the guess it is for.
    if (l.guess_open && from < l.guess_open) l.guess_open = 0;
    // The engine armed `from` as the replay began.
    rb_link_take_sealed(m, from);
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
            rb_link_end_desync(m, "a hop from the live tip could not go on");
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
    // A load above the ticks this side made final (the host's key frame past
    // the tick this side's own replay had proven): the ticks below it whose
    // digests a replay before threw away never run again here. Those ticks
    // pass without a commit (the peer's hash check passes a tick whose commit
    // never comes), after the ones before them that kept theirs are committed.
    if (l.final_next < from) {
        uint32_t lost = 0;
        for (uint32_t t = l.final_next; t < from; ++t) lost += l.dig_tick[t % kPadRing] != t + 1;
        if (lost) {
            const uint32_t was = l.final_next;
            rb_link_release_final(m);
            const uint32_t passed = from > l.final_next ? from - l.final_next : 0;
            std::printf(
                "psxmorvek: rb replay from %u lies past final=%u: %u ticks below it run no more here (%u committed, "
                "%u pass uncommitted)\n",
                from, was, lost, l.final_next - was, passed);
            l.final_next = std::max(l.final_next, from);
        }
    }
    if (verify >= tip)
        std::printf("psxmorvek: rb replay rows %u..%u on admitted pads, %u..%u admitted live, verify at %u\n", from,
                    tip - 1, tip, verify, verify);
    else std::printf("psxmorvek: rb replay rows %u..%u on admitted pads, verify at %u\n", from, tip - 1, verify);
    std::fflush(stdout);
}

}  // namespace

// The episode's target raised while this side replays (by its own
// ownership step, or by the leader's announce taken here): the proof moves
// there and the ticks up to it are admitted live as the tail. A follower
// already waiting at the old target goes back to its replay.
void rb_link_take_raised_target() {
    RbLink& l = rb_link();
    if (!l.replaying || l.rewinding || !l.proof_pending || psx_netplay_rb_episode_epoch() != l.epoch) return;
    const uint32_t v = psx_netplay_rb_replay_verify_tick();
    if (v <= l.verify_tick) return;
    std::printf("psxmorvek: rb replay target raised epoch=%u %u→%u (%s)\n", l.epoch, l.verify_tick, v,
                l.verifying ? "back from verify" : "replaying");
    std::fflush(stdout);
    l.verify_tick = v;
    l.verifying = 0;
}

namespace {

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
        if (rb_link().pad_tick[t % kPadRing] != t) return false;
    return true;
}

}  // namespace

void rb_link_realign_after_abort(NetplayMatch* m, const char* why) {
    RbLink& l = rb_link();
    l.stale_open = 0;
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
        rb_link_end_desync(m, "episode aborted");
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
        if (!rb_link_peer_real(m, guess - 1, &came)) came = l.pads[(guess - 1) % kPadRing][1 - m->local_slot];
        start_rewind(m, guess - 1, came);
        return;
    }
    if (!loaded) {
        std::printf("psxmorvek: rb realign skipped after abort (%s): nothing loaded; next episode from sim=%u\n", why,
                    l.retry_at);
        std::fflush(stdout);
        return;
    }
    if (load + 1 == tip) {
        // The episode loaded the tick the machine stood at the end of: no row
        // runs again. A hop's load of the live machine left it as it was; a
        // snapshot loaded into the CPU resumes inside the tip's frame, once
        // the tip's pads are admitted live and on the ports.
        MbeSnapRing* ring = psx_netplay_rb_snap_ring();
        const bool kept = mbe_snap_ring_has(ring, load) != 0;
        if ((!kept || m->tick == tip) && psx_netplay_rb_rewind_load(load)) {
            if (!kept && !mbe_snap_ring_has(ring, load) && psx_netplay_rb_rewind_resume() == 2) {
                std::printf("psxmorvek: rb realign at the live tip=%u after abort (%s): nothing to run again\n", load,
                            why);
                std::fflush(stdout);
                return;
            }
            if (m->tick == tip) {
                l.resume_due = 1;
                std::printf(
                    "psxmorvek: rb realign at the live tip=%u after abort (%s): its snapshot resumes as tick %u is "
                    "admitted\n",
                    load, why, tip);
                std::fflush(stdout);
                return;
            }
        }
    }
    if (!rows || !psx_netplay_rb_rewind_load(load)) {
        std::printf("psxmorvek: rb realign tick=%u failed after abort (%s; tip=%u)\n", load, why, tip);
        rb_link_end_desync(m, "episode aborted and could not realign");
        return;
    }
    const RbAbortDecision d = psx_netplay_rb_last_abort();
    std::printf(
        "psxmorvek: rb realign queued tick=%u (after abort: %s) ticks %u..%u run again; next episode from sim=%u "
        "(class %u)\n",
        load, why, load + 1, tip - 1, l.retry_at, d.decided ? d.wire_class : 1u);
    std::fflush(stdout);
    // The ticks from the load are committed and compared again. The peer's
    // commits of its run of them before the abort still come (those of its
    // last frames went out just before its baseline or its abort, which the
    // link may deliver first): a divergence this realign heals would be
    // found again in them.
    for (NetplayCommit& c : m->commits)
        if (c.tick > load) c = NetplayCommit{};
    m->diverged = 0;
    leave_out_earlier_commits(load + 1, 0);
    l.peer_next = load + 1;
    mnet_hc_prime_after(&l.hc, load);
    if (l.final_next > load + 1) l.final_next = load + 1;
    run_again_from(m, load, tip);
}

namespace {

// PSX_RB_DET_SELFTEST=N (ticks): the host rewinds 16 ticks (or
// PSX_RB_DET_SELFTEST_DEPTH) every N ticks of a clean match, so each replay
// proves the engine reproduces its own run.
bool selftest_due(const NetplayMatch* m) {
    RbLink& l = rb_link();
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
    RbLink& l = rb_link();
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
    RbLink& l = rb_link();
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
            rb_link_end_desync(m, "no episode for the divergence");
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
    RbLink& l = rb_link();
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
        rb_link_end_desync(m, "no episode for the divergence");
        return kWindowForkEnded;
    }
    MbeSnapRing* ring = psx_netplay_rb_snap_ring();
    const uint32_t oldest = mbe_snap_ring_count(ring) ? mbe_snap_ring_oldest_tick(ring) : M;
    if (oldest >= M) {
        std::printf(
            "psxmorvek: rb fork t=%u has no episode: the movie's lockstep window refused one until the snapshots "
            "before it left the ring (oldest=%u)\n",
            M, oldest);
        rb_link_end_desync(m, "no episode for the divergence");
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

}  // namespace

bool rb_link_episode_without_peer(NetplayMatch* m) {
    RbLink& l = rb_link();
    if (!m->active || (!psx_netplay_rb_active() && !(l.replaying && !l.rewinding) && !l.guess_open)) return false;
    const uint32_t tip = rb_link_row_tip(m);
    for (uint32_t t = l.pred_oldest; t < tip; ++t) {
        const uint32_t i = t % kPadRing;
        PsxNetPad real{};
        if (l.pad_tick[i] == t && l.predicted[i] && !rb_link_peer_real(m, t, &real)) return false;
    }
    std::printf(
        "psxmorvek: rb the peer left during an episode (phase=%u); its last inputs cover the ticks to tip=%u: "
        "they run again on this side alone\n",
        psx_netplay_rb_phase(), tip);
    std::fflush(stdout);
    psx_netplay_rb_end_episode_alone("the peer left");
    rb_link_realign_after_abort(m, "the peer left during the episode");
    return m->active != 0;
}

// From a divergence on, admission holds while an episode loads the agreed
// snapshot on both machines, proves their baselines equal and replays to the
// live tick; a divergence no episode can take ends the match as a lockstep
// divergence does. 1 holds, 0 lets the match go its way, -1 no episode
// business.
int rb_link_episode_step(NetplayMatch* m, uint64_t now) {
    RbLink& l = rb_link();
    int hc_fork = kHcForkNone;
    psx_netplay_rb_episode_pump();
    if (psx_netplay_rb_active()) {
        if (!l.episode_seen) l.episode_since_ms = now ? now : 1;
        l.episode_seen = 1;
    } else if (l.episode_seen || l.guess_open) {
        rb_link_realign_after_abort(m, "episode aborted");
        return 1;
    } else if (uint32_t queued = 0; psx_netplay_rb_live_realign_queued(&queued) && !l.replaying) {
        // A peer's abort honoured while no episode of ours ran.
        rb_link_realign_after_abort(m, "the peer's abort");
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
        // The host opens the episode; the guest follows its begin. A guest
        // that said goodbye takes part in none: the match ends as it left.
        if (mnet_session_peer_disconnected(m->session, 0)) return 1;
        l.begin_tried = 1;
        if (!psx_netplay_rb_begin_rewind(m->diverge_tick, -1)) {
            if (hc_fork == kHcForkAttempt) {
                l.begin_tried = 0;  // the fork's recovery is tried again later
                return -1;
            }
            rb_link_end_desync(m, "no episode for the divergence");
            return 1;
        }
        l.episode_seen = 1;
        l.episode_since_ms = now ? now : 1;
    } else {
        // The guest plays on until the host's begin comes (a held guest would
        // hold the host too, before its cooldown let it begin).
        if (!l.episode_since_ms) l.episode_since_ms = now ? now : 1;
        if (now - l.episode_since_ms >= m->limits.admit_stall_ms) {
            rb_link_end_desync(m, "no begin from the host for the divergence");
            return 1;
        }
        return -1;
    }
    // The load tick is read before the apply: a peer baseline already here is
    // compared as the load lands, and an abort there clears the episode's.
    const uint32_t load = psx_netplay_rb_episode_load();
    const uint64_t load_t0 = rb_link_host_ns();
    if (psx_netplay_rb_try_apply_pending_load() > 0) {
        l.episode_loaded = 1;
        l.loaded_tick = load;
        const uint64_t ns = rb_link_host_ns() - load_t0;
        l.ep_cur_ns = ns;
        l.ep_cur_ticks = 0;
        l.ep_load_ns += ns;
    }
    psx_netplay_rb_episode_pump();
    if (psx_netplay_rb_baseline_proven()) {
        // An early replay's proof is said when the peer's baseline comes.
        const int early = psx_netplay_rb_baseline_early();
        if (early == 1)
            std::printf("psxmorvek: rb episode replays ahead of the peer's baseline epoch=%u load=%u\n",
                        psx_netplay_rb_episode_epoch(), psx_netplay_rb_episode_load());
        else if (!early)
            std::printf("psxmorvek: rb episode baseline proven epoch=%u load=%u\n", psx_netplay_rb_episode_epoch(),
                        psx_netplay_rb_episode_load());
        start_replay(m);
        return 1;
    }
    if (!psx_netplay_rb_active()) {
        rb_link_realign_after_abort(m, "episode aborted");
        return 1;
    }
    if (now - l.episode_since_ms >= m->limits.admit_stall_ms) {
        rb_link_end_desync(m, "episode stalled before its baselines");
        return 1;
    }
    return 1;
}
