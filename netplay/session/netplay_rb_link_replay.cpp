// The rollback link's replay admission (netplay_rb_link_replay_admit): the
// ticks after an episode's or a rewind's load run again on their kept rows,
// the proof's tail is admitted live on real inputs, and the replay hands back
// to live admission where this side stood.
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
    RbLink& l = rb_link();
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
    RbLink& l = rb_link();
    for (uint32_t t = l.replay_from; t < m->tick && t < l.live_next; ++t) {
        const uint32_t i = t % kPadRing;
        const NetplayCommit* c = rb_link_commit_of(m, t);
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
    RbLink& l = rb_link();
    const uint32_t t = m->tick, i = t % kPadRing;
    l.guess_waiting = 0;
    if (l.pad_tick[i] != t || !l.predicted[i]) return true;
    const int peer = 1 - m->local_slot;
    PsxNetPad real{};
    if (!rb_link_peer_real(m, t, &real)) {
        l.guess_waiting = t + 1;
        if (l.guess_wait_said != t + 1) {
            l.guess_wait_said = t + 1;
            ++l.guess_waits;
            std::printf("psxmorvek: rb replay tick=%u waits for the peer's input (slot=%d ran on a guess)\n", t, peer);
            std::fflush(stdout);
        }
        return false;
    }
    if (!rb_link_same_pad(real, l.pads[i][peer])) ++l.fixed_ahead;
    l.pads[i][peer] = real;
    l.predicted[i] = 0;
    return true;
}

// Testing (PSX_NET_RB_REPLAY_GUESS=2): the replay reaches its proof's tick
// while the peer's pad there is still a guess, and a wrong one (Cross the
// other way): the row of a tick this side first ran ahead of the peer's input.
void plant_proof_guess(NetplayMatch* m) {
    RbLink& l = rb_link();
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
    RbLink& l = rb_link();
    const uint32_t t = m->tick, i = t % kPadRing, before = (t - 1) % kPadRing;
    const int peer = 1 - m->local_slot;
    if (t <= l.replay_from || l.pad_tick[before] != t - 1 || rb_link_same_pad(l.pads[i][peer], l.pads[before][peer]))
        return;
    l.replay_guess = 0;
    l.pads[i][peer] = l.pads[before][peer];
    l.predicted[i] = 1;
    if (l.pred_oldest > t) l.pred_oldest = t;
    std::printf("psxmorvek: rb replay guess planted tick=%u slot=%d (PSX_NET_RB_REPLAY_GUESS)\n", t, peer);
    std::fflush(stdout);
}

// The ports first; then the program resumes the loaded guest.
int resume_loaded(NetplayMatch* m, PsxNetPad ports[2]) {
    RbLink& l = rb_link();
    if (l.ep_cur_ns) l.ep_tick_t0_ns = rb_link_host_ns();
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
// A peer that leaves while the handshake waits (its goodbye heard, or silent
// past the liveness limit) ends it as the peer having left, as the hold does
// outside a replay. 2 holds, 0 nothing to do.
int next_episode_in_replay(NetplayMatch* m, uint64_t now) {
    RbLink& l = rb_link();
    if (psx_netplay_rb_handshaking()) {
        l.follow_wait_ms = 0;
        rb_link_episode_step(m, now);
        if (rb_link_peer_left(m) && !m->active) l.replaying = 0;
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
    rb_link_release_final(m);
    return 0;
}

// Committed: a later divergence opens an episode of its own.
void note_committed() {
    RbLink& l = rb_link();
    l.verifying = 0;
    l.begin_tried = l.episode_seen = 0;
    l.episode_since_ms = 0;
    l.episode_loaded = 0;
    l.guess_open = 0;
    l.aborts = 0;
    ++l.commits;
}

// The episode is proven through its last tick: the ticks it held become final.
void note_proven(NetplayMatch* m) {
    RbLink& l = rb_link();
    l.proof_pending = 0;
    l.desync = {};  // the repair is proven
    rb_link_release_final(m);
}

}  // namespace

int rb_link_step_tip_hold_outside_replay(NetplayMatch* m) {
    RbLink& l = rb_link();
    if (!l.active || !psx_netplay_rb_tip_holding() || (l.replaying && !l.rewinding)) return 0;
    if (const uint32_t through = psx_netplay_rb_episode_target(); l.idle_hold_said != through + 1) {
        l.idle_hold_said = through + 1;
        std::printf("psxmorvek: rb tip-hold through=%u stepped where admission holds (replaying=%d rewinding=%d)\n",
                    through, l.replaying, l.rewinding);
        std::fflush(stdout);
    }
    const uint32_t tip = rb_link_row_tip(m);
    const uint16_t local = tip ? l.pads[(tip - 1) % kPadRing][m->local_slot].buttons : 0xFFFF;
    if (psx_netplay_rb_tip_hold_step(local) <= 0 || psx_netplay_rb_tip_holding()) return 0;
    note_committed();
    note_proven(m);
    return 1;
}

int netplay_rb_link_replay_admit(NetplayMatch* m, PsxNetPad ports[2], uint64_t now) {
    RbLink& l = rb_link();
    if (!l.active || !m->session || !m->active) return 0;
    if (!l.replaying) {
        // A committed episode's POST is answered again while the peer repeats its own.
        psx_netplay_rb_verify_step();
        return 0;
    }
    mnet_session_pump(m->session);
    mnet_session_keep_confirms(m->session);
    netplay_match_take_commits(m);
    rb_link_note_peer_commits(m);
    // The peer's POST before its resolved report, which may come in the same
    // pump: the POST proves the tick at once, the report only through a tip hold.
    const int proven = l.verifying && !l.rewinding ? psx_netplay_rb_verify_step() : 0;
    rb_link_take_resolved();
    rb_link_check_predictions(m);
    if (l.rewinding) return rewind_admit(m, ports);
    psx_netplay_rb_episode_pump();
    rb_link_take_raised_target();
    if (rb_link_rereplay_from_engine(m)) {
        if (l.rewinding) return rewind_admit(m, ports);
        if (!l.replaying) return 2;
    }
    if (resim_commit_diverged(m)) {
        rb_link_realign_after_abort(m, "a resimulated tick's core differs from the peer's");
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
        rb_link_realign_after_abort(m, "aborted at its proof");
        return 2;
    }
    if (l.verifying) {
        if (verdict == 0) {
            if (rb_link_peer_left(m)) {
                if (!m->active) l.replaying = 0;
            } else if (!psx_netplay_rb_active()) {
                rb_link_realign_after_abort(m, "episode aborted");
            } else if (now - l.verify_since_ms >= kVerifyLimitMs) {
                l.replaying = 0;
                rb_link_end_desync(m, "episode's proof timed out");
            } else if (l.resume_due) {
                // A proof of the load itself is sent as the loaded guest resumes.
                return resume_loaded(m, ports);
            }
            return 2;
        }
        note_committed();
        if (verdict == kRbVerifyHop || verdict == kRbVerifyWaitFollow) {
            // Proven through the tip; the ticks after it wait for the next hop's proof.
            l.replay_from = l.verify_tick + 1;
            rb_link_release_final(m);
            if (verdict == kRbVerifyWaitFollow) l.follow_wait_ms = now ? now : 1;
            return 2;
        }
        note_proven(m);
    } else if (!psx_netplay_rb_active() && l.proof_pending && !l.follow_wait_ms) {
        // The episode whose replay this is ended before its proof.
        rb_link_realign_after_abort(m, "episode aborted");
        return 2;
    }
    if (l.resume_due) return resume_loaded(m, ports);
    if (m->tick < l.live_next) {
        if (rb_link_engine_replays() && m->tick <= psx_netplay_rb_replay_verify_tick()) {
            // The engine arms the tick's sealed rows; a missing row waits.
            rb_link_sync_cursor(m->tick);
            if (!psx_netplay_rb_try_admit()) return 2;
            rb_link_take_sealed(m, m->tick);
            if (l.guess_waiting != m->tick + 1) ++l.engine_ticks;
        }
        if (l.replay_guess == 2) plant_proof_guess(m);
        if (l.proof_pending && !take_real_of_guess(m)) {
            if (rb_link_peer_left(m) && !m->active) l.replaying = 0;
            return 2;
        }
        if (l.replay_guess == 1) plant_guess(m);
        if (l.ep_cur_ns) l.ep_tick_t0_ns = rb_link_host_ns();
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
    if (rb_link_replay_tail(m)) return 0;  // live admission runs the ticks up to the proof
    l.replaying = 0;
    std::printf("psxmorvek: rb replay caught up sim=%u; live admission resumes (episodes committed=%u)\n", m->tick,
                l.commits);
    std::fflush(stdout);
    return 0;
}
