// The rollback engine bound to the lockstep match (psx_netplay_rb_link.h):
// the binding objects it lends the engine, the boot gate and the
// scheduler's decisions around each admission, the snapshots and the
// watermark at each frame end, and the netplay_status figures.
#include "psx_netplay_rb_link.h"

#include <cstdio>
#include <cstring>

#include "mnet_hash_check.h"
#include "mnet_input.h"
#include "mnet_sched.h"
#include "psx_console.h"
#include "psx_debug_server.h"
#include "psx_mnet.h"
#include "psx_netplay_match.h"
#include "psx_netplay_rb.h"
#include "psx_netplay_session.h"
#include "psx_savestate.h"

namespace {

// A mismatched tick 0 this long leaves the match.
constexpr uint64_t kBootMismatchLimitMs = kNetplayBootMismatchMs;
constexpr int32_t kPredictionDepth = 8;

struct RbLink {
    int32_t active;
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
};

RbLink s_link{};

void note_peer_commits(NetplayMatch* m) {
    RbLink& l = s_link;
    // The match keeps the peer's commits in its ring; take them in order.
    for (;;) {
        const NetplayCommit& c = m->commits[l.peer_next % kNetplayCommitRing];
        if (c.tick != l.peer_next || !c.has_remote) break;
        mnet_hc_note_peer(&l.hc, c.tick, c.remote);
        if (c.tick == 0) psx_netplay_rb_boot_dig0_note_peer(c.remote);
        ++l.peer_next;
    }
}

void take_resolved() {
    uint32_t tick = 0;
    while (s_link.session && mnet_session_take_rb_resolved(s_link.session, &tick))
        psx_netplay_rb_apply_peer_resolved(mnet_session_rb_last_take_from(s_link.session), tick);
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
    uint32_t agreed = 0;
    psx_netplay_rb_agreed(&agreed);
    out->resolved_through = agreed;
    const char* tag = np_sched_admit_stall_tag();
    out->stall = tag && *tag ? tag : "";
    if (m->session) {
        MNetSessionStats st{};
        mnet_session_get_stats(m->session, &st);
        out->remote_lead = st.remote_lead;
    }
    out->desync = m->diverged;
    out->desync_tick = m->diverge_tick;
    out->local_hash = m->diverge_local;
    out->remote_hash = m->diverge_remote;
}

const DebugNetplayOps kStatus = {status};

void end_desync(NetplayMatch* m, const char* why) {
    std::printf("psxmorvek: rb %s; the match ends (replay not built)\n", why);
    std::fflush(stdout);
    m->end = NETPLAY_END_DESYNC;
    m->active = 0;
}

// From a divergence on, admission holds while an episode loads the agreed
// snapshot on both machines and proves their baselines equal; the replay
// that would carry the match on is not built, so the match then ends as a
// lockstep divergence does. 1 holds, 0 lets the match go its way, -1 no
// episode business.
int episode_step(NetplayMatch* m, uint64_t now) {
    RbLink& l = s_link;
    psx_netplay_rb_episode_pump();
    if (psx_netplay_rb_active()) {
        if (!l.episode_seen) l.episode_since_ms = now ? now : 1;
        l.episode_seen = 1;
    } else if (l.episode_seen) {
        end_desync(m, "episode aborted");
        return 1;
    } else if (!m->diverged || m->diverge_tick == 0) {
        return -1;  // tick 0 is the boot gate's
    } else if (!l.begin_tried && m->local_slot == 0) {
        // The host opens the episode; the guest follows its begin.
        l.begin_tried = 1;
        if (!psx_netplay_rb_begin_rewind(m->diverge_tick, -1)) {
            end_desync(m, "no episode for the divergence");
            return 1;
        }
        l.episode_seen = 1;
        l.episode_since_ms = now ? now : 1;
    } else {
        if (!l.episode_since_ms) l.episode_since_ms = now ? now : 1;
        if (now - l.episode_since_ms >= m->limits.admit_stall_ms) {
            end_desync(m, "no begin from the host for the divergence");
            return 1;
        }
        return 1;
    }
    psx_netplay_rb_try_apply_pending_load();
    psx_netplay_rb_episode_pump();
    if (psx_netplay_rb_baseline_proven()) {
        std::printf("psxmorvek: rb episode baseline proven epoch=%u load=%u\n", psx_netplay_rb_episode_epoch(),
                    psx_netplay_rb_episode_load());
        end_desync(m, "episode baseline proven");
        return 1;
    }
    if (!psx_netplay_rb_active()) {
        end_desync(m, "episode aborted");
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
    l.seat_count = m->slot_count;
    l.local_slot = m->local_slot;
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
    psx_netplay_rb_bind(&b);
    psx_netplay_rb_start();
    if (!psx_netplay_rb_running()) {
        psx_netplay_rb_bind(nullptr);
        return false;
    }
    const NpSchedConfig sc = {&l.session, &l.delay, &l.pred_depth, &l.local_slot, &l.raised_floor};
    np_sched_bind(&sc);
    np_sched_real_delay_enabled();  // the consumption line, once
    debug_server_attach_netplay(&kStatus);
    l.active = 1;
    std::printf(
        "psxmorvek: rb engine bound slot=%d seats=%d delay=%d (lockstep admission; episodes to the baseline proof)\n",
        l.local_slot, l.seat_count, l.delay);
    std::fflush(stdout);
    return true;
}

void netplay_rb_link_shutdown() {
    if (!s_link.active) return;
    // The lockstep match's own answers come back once the engine is gone.
    psx_netplay_session_attach();
    np_sched_bind(nullptr);
    psx_netplay_rb_shutdown();
    psx_netplay_rb_bind(nullptr);
    s_link = RbLink{};
}

int netplay_rb_link_hold(NetplayMatch* m, uint64_t now) {
    RbLink& l = s_link;
    if (!l.active || !m->session || !m->active) return 0;
    mnet_session_pump(m->session);
    netplay_match_take_commits(m);
    note_peer_commits(m);
    take_resolved();
    if (const int ep = episode_step(m, now); ep >= 0) return ep;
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

void netplay_rb_link_after_try(NetplayMatch* m, int admitted) {
    RbLink& l = s_link;
    if (!l.active || !m->session) return;
    const int peer = 1 - m->local_slot;
    if (admitted) {
        np_sched_note_remote_hit(peer, np_sched_wire_for_sim(m->tick - 1));
        np_sched_post_admit(1);
        l.miss_tick = 0;
        return;
    }
    const uint32_t wire = np_sched_wire_for_sim(m->tick);
    MNetInputRecord rec{};
    if (mnet_session_peek_remote_input(m->session, peer, wire, &rec) && rec.present) return;
    MNetSessionStats st{};
    mnet_session_get_stats(m->session, &st);
    const char* reason = nullptr;
    const int wait = np_sched_on_remote_miss(peer, m->tick, wire, &st, l.pred_depth, &reason);
    l.last_reason = reason;
    if (wait) {
        ++l.waits;
        return;
    }
    // The scheduler would predict; this tick still waits for the real input.
    if (l.miss_tick != m->tick + 1) ++l.predicts;
    l.miss_tick = m->tick + 1;
    if (!l.predict_said) {
        l.predict_said = 1;
        std::printf("psxmorvek: rb prediction held for the real input at tick %u (reason=%s; no episodes yet)\n",
                    m->tick, reason ? reason : "?");
        std::fflush(stdout);
    }
}

void netplay_rb_link_frame_end(NetplayMatch* m, uint32_t tick, uint32_t core) {
    RbLink& l = s_link;
    if (!l.active) return;
    l.cpu = psx_console_cpu();
    mnet_hc_note_local(&l.hc, tick, core);
    if (tick == 0) psx_netplay_rb_boot_dig0_note_local(core);
    note_peer_commits(m);
    psx_netplay_rb_request_snap(tick);
    const int saved = psx_netplay_rb_take_pending_save();
    if (saved && tick % psx_netplay_rb_snap_interval() == 0) {
        std::printf("psxmorvek: rb snap tick=%u %s resume_pc=%08x ring=%u\n", tick, saved > 0 ? "saved" : "REFUSED",
                    saved > 0 ? psx_netplay_rb_last_save_pc() : 0, psx_netplay_rb_snap_count());
        std::fflush(stdout);
    }
    psx_netplay_rb_heal_agreed_watermark_if_aged_out();
    psx_netplay_rb_advance_agreed_watermark_from_hc();
}
