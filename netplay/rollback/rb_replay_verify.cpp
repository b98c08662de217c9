// An episode after its baselines were proven: the replay from the load tick
// on the sealed rows, the resume of the loaded state through the scheduler, and
// the proof at the target: each side sends its POST digest and the episode
// commits when every one matched (the ownership step then chooses what comes
// next), or aborts when one differs.
#include <cstdio>

#include "mnet_rollback.h"
#include "psx_cdrom.h"
#include "psx_cpu.h"
#include "psx_gpu.h"
#include "psx_host_options.h"
#include "psx_irq.h"
#include "psx_mdec.h"
#include "psx_netplay_diag.h"
#include "psx_netplay_digest.h"
#include "psx_scheduler.h"
#include "rollback/rb_engine_state.h"
#include "rollback/rb_episode_state.h"
#include "rollback/rb_joint_recovery.h"

namespace {

constexpr uint64_t kPostRexmitMs = 40;
constexpr uint64_t kReannounceMs = 100;
constexpr uint64_t kVerifyTimeoutMs = 4000;

bool verify_active() { return g_rbe.rb && mnet_rb_is_active(g_rbe.rb); }
uint32_t verify_epoch_id() { return g_rbe.rb ? mnet_rb_get_epoch_id(g_rbe.rb) : 0; }

// This side's POST of the running episode, the peer's, and the last
// committed one, answered again when the peer repeats its own (ours was lost).
struct Post {
    int32_t valid;
    uint32_t epoch, tip, core, av;
};
struct PostState {
    Post local, peer, done;
    uint64_t sent_ms;
    uint64_t wait_ms;  // when our POST first went out: its answer samples the round trip
    uint32_t verify_tick;
    uint64_t reannounce_ms;  // the last begin sent again for a peer proving a tick below our raise
    // The wait for the peer's POST: restarted while the peer's inputs up to
    // the target still come, it ends the episode after 4 s without them.
    uint64_t verify_wait_ms;
    uint32_t verify_wait_tip;
    int32_t verify_wait_logged;
    // The stale POST line is said once an episode target.
    uint32_t stale_said_epoch, stale_said_tip;
    // PSX_NET_RB_POST_DEAF=1 (testing): the peer's POSTs are dropped, so only
    // its resolved tick after its commit ends this side's verification.
    int32_t deaf;
} s_post;

void send(const Post& p) {
    const uint32_t w[4] = {p.epoch, p.tip, p.core, p.av};
    rbe_sess_send_post(rbe_session(), w);
}

// The POSTs matched: the episode is proven through its tip, and the
// ownership step chooses what comes next (going live, a tip hold, or the
// chain's next hop). The verify step's answer for each.
int proven() {
    NetplayRbEngine& e = g_rbe;
    const Post p = s_post.local;
    rbe_say("psxmorvek: rb episode commit epoch=%u load=%u through=%u core=%08x av=%08x\n", p.epoch,
            mnet_rb_get_load_tick(e.rb), p.tip, p.core, p.av);
    s_post.done = p;
    s_post.local = s_post.peer = Post{};
    const int own = psx_netplay_rb_ownership_on_post_match(p.tip);
    if (!verify_active() && !mnet_rb_is_tip_holding(e.rb)) {
        e.local_post_sent = 0;
        e.pending_resume_valid = e.empty_span_verify_pending = e.episode_snap_applied = e.needs_advance = 0;
        e.episode_baseline_matched = 0;
        rb_clear_episode_wire_state();
    }
    switch (own) {
        case kRbOwnHop: return kRbVerifyHop;
        case kRbOwnWaitFollow: return kRbVerifyWaitFollow;
        case kRbOwnTipHold:
        case kRbOwnFailed: return 0;
        default: return 1;
    }
}

// The core a POST of the machine as it stands carries: its pc left out
// (where each side resumes is no guest state the proof compares).
uint32_t standing_core() {
    const CPUState* cpu = rbe_cpu();
    if (!cpu) return 0;
    CPUState copy = *cpu;
    copy.pc = 0;
    return netplay_core_digest(&copy);
}

// An episode whose load is its target has nothing to replay: the loaded
// machine is the proof, sent once it stands where the guest resumes.
void verify_empty_span(uint32_t pc) {
    NetplayRbEngine& e = g_rbe;
    if (!e.empty_span_verify_pending) return;
    e.empty_span_verify_pending = 0;
    if (!verify_active() || mnet_rb_get_phase(e.rb) != MNET_RB_REPLAY) return;
    rbe_say("psxmorvek: rb flush_resume empty-span verify tip=%u pc=0x%08x\n", s_post.verify_tick, pc);
    psx_netplay_rb_enter_verify_at_tip(s_post.verify_tick, standing_core(), netplay_av_digest());
}

}  // namespace

int psx_netplay_rb_enter_replay(uint32_t* from, uint32_t* verify) {
    NetplayRbEngine& e = g_rbe;
    if (!verify_active() || !e.episode_snap_applied || !e.episode_baseline_matched) return 0;
    if (mnet_rb_get_phase(e.rb) == MNET_RB_REPLAY) return 0;
    const uint32_t load = mnet_rb_get_load_tick(e.rb);
    const uint32_t target = mnet_rb_get_target_tick(e.rb);
    // The proof is at the target: a side whose own run stopped short of it
    // admits the rest of the replay live, on real inputs only.
    const bool empty = target < load + 1;
    const uint32_t v = empty ? load : target;
    mnet_rb_set_phase(e.rb, MNET_RB_REPLAY);
    s_post.local = Post{};
    // A peer's POST may come before this side reaches the verify tick.
    if (s_post.peer.epoch != verify_epoch_id()) s_post.peer = Post{};
    s_post.verify_tick = v;
    e.local_post_sent = 0;
    e.post_target = v;
    e.replay_progress_ms = rbe_stamp();
    if (from) *from = load + 1;
    if (verify) *verify = v;
    if (empty) {
        // The ticks after the load run again once it is proven, as any
        // replay's rows past its proof do.
        e.replay_tick = load;
        e.needs_advance = 0;
        rbe_say("psxmorvek: rb replay empty span load=target=%u (resume_pending=%d peer_ready=%d follower=%d)\n", load,
                e.pending_resume_valid, g_rbep.peer_baseline_ready, mnet_rb_is_from_peer_notify(e.rb));
        if (e.pending_resume_valid) {
            e.empty_span_verify_pending = 1;
            rbe_say("psxmorvek: rb empty span defer verify (flush_resume will POST)\n");
        } else {
            psx_netplay_rb_enter_verify_at_tip(load, standing_core(), netplay_av_digest());
        }
        return 1;
    }
    rbe_say(
        "psxmorvek: rb replay %u..%u (first_arm=%u resume_pending=%d peer_ready=%d follower=%d hc_primed_after=%u)\n",
        load + 1, v, load + 1, e.pending_resume_valid, g_rbep.peer_baseline_ready, mnet_rb_is_from_peer_notify(e.rb),
        load);
    psx_netplay_rb_replay_seek(load + 1);
    return 1;
}

int psx_netplay_rb_flush_resume() {
    NetplayRbEngine& e = g_rbe;
    if (!e.pending_resume_valid || !verify_active() || mnet_rb_get_phase(e.rb) != MNET_RB_REPLAY) return 0;
    if (e.resume_in_place) {
        // The load was the live tip: the guest goes on where it stands.
        e.pending_resume_valid = e.resume_in_place = 0;
        e.replay_progress_ms = rbe_stamp();
        rbe_say("psxmorvek: rb flush_resume in place load=%u (the live tip)\n", mnet_rb_get_load_tick(e.rb));
        if (const CPUState* cpu = rbe_cpu()) verify_empty_span(cpu->pc);
        return 2;
    }
    bool redirected = false;
    uint32_t pc = rbe_redirect_title_pc(e.pending_resume_pc, &redirected);
    if (!rbe_resume_pc_safe(pc, redirected)) {
        const uint32_t alt = rbe_cpu() ? psx_netplay_rb_pick_snap_resume_pc(rbe_cpu(), 0) : 0;
        rbe_say("psxmorvek: rb flush_resume unsafe pc=0x%08x alt=0x%08x\n", pc, alt);
        if (!alt) {
            e.pending_resume_valid = e.empty_span_verify_pending = 0;
            rb_abort_episode("flush_resume: no safe resume pc");
            return 0;
        }
        pc = alt;
    }
    verify_empty_span(pc);
    e.pending_resume_valid = 0;
    e.replay_progress_ms = rbe_stamp();
    e.last_good_bb_pc = pc;
    const CPUState* cpu = rbe_cpu();
    CdromDebugState cd{};
    cdrom_debug_snapshot(&cd);
    rbe_say(
        "psxmorvek: rb flush_resume pc=0x%08x depth24=%d mdec_recent=%d media=%d cd_reading=%d read_delay=%d xa=%d "
        "fmv_pending=%d i_stat=%08x sr=%08x\n",
        pc, gpu_display_is_depth24(), mdec_recently_active(8) ? 1 : 0, rb_media_playing() ? 1 : 0, int(cd.reading),
        int(cd.read_delay), cdrom_xa_stream_active(), cdrom_fmv_stream_pending(), psx_irq_stat(),
        cpu ? cpu->cop0[12] : 0);
    // A movie or a read resumed here is where machines part most: the CD
    // bisect lines follow the ticks after it.
    if (rb_media_playing() || cd.reading) psx_netplay_cd_bisect_arm(rbe_sess_sim_tick(rbe_session()), 0);
    if (!psx_scheduler_can_resume_at(pc)) {
        rbe_say("psxmorvek: rb flush_resume RETURNED (resume failed)\n");
        rb_abort_episode("flush_resume returned (longjmp failed)");
        return 0;
    }
    psx_scheduler_resume_at(pc);
}

int psx_netplay_rb_resume_in_place() { return g_rbe.pending_resume_valid && g_rbe.resume_in_place ? 1 : 0; }

uint32_t psx_netplay_rb_replay_verify_tick() {
    NetplayRbEngine& e = g_rbe;
    if (!verify_active() || mnet_rb_get_phase(e.rb) != MNET_RB_REPLAY) return 0;
    // A raise of the target while replaying moves the proof there.
    const uint32_t t = mnet_rb_get_target_tick(e.rb);
    if (t > s_post.verify_tick) s_post.verify_tick = e.post_target = t;
    return s_post.verify_tick;
}

void psx_netplay_rb_enter_verify_at_tip(uint32_t tip, uint32_t core, uint32_t av) {
    NetplayRbEngine& e = g_rbe;
    if (!verify_active() || mnet_rb_get_phase(e.rb) != MNET_RB_REPLAY || tip != s_post.verify_tick) return;
    mnet_rb_set_phase(e.rb, MNET_RB_VERIFY);
    s_post.local = Post{1, verify_epoch_id(), tip, core, av};
    send(s_post.local);
    s_post.sent_ms = s_post.wait_ms = rbe_stamp();
    s_post.verify_wait_ms = 0;
    s_post.verify_wait_tip = 0;
    s_post.verify_wait_logged = 0;
    e.local_post_sent = 1;
    const bool peer_ok = s_post.peer.valid && s_post.peer.epoch == verify_epoch_id() && s_post.peer.tip == tip;
    rbe_say("psxmorvek: rb post sent tip=%u dig_m=%08x av=%08x (peer_ok=%d)\n", tip, core, av, peer_ok ? 1 : 0);
}

int psx_netplay_rb_post_is_stale(int kept_valid, uint32_t kept_epoch, uint32_t kept_tip, uint32_t got_epoch,
                                 uint32_t got_tip, uint32_t target) {
    return kept_valid && target && kept_epoch == got_epoch && kept_tip == target && got_tip != target;
}

int psx_netplay_rb_verify_step() {
    NetplayRbEngine& e = g_rbe;
    MNetSession* s = rbe_session();
    if (!s || !e.rb) return 0;
    uint32_t w[4] = {};
    while (rbe_sess_take_post(s, w)) {
        const Post got{1, w[0], w[1], w[2], w[3]};
        if (s_post.deaf) continue;
        if (s_post.done.valid && got.epoch == s_post.done.epoch && got.tip <= s_post.done.tip) {
            // The peer still waits for ours: it was lost on the way. (A
            // later tip of the same epoch is the proof of its extension.)
            send(s_post.done);
        } else if (verify_active() && got.epoch == verify_epoch_id()) {
            const Post& kept = s_post.peer;
            if (psx_netplay_rb_post_is_stale(kept.valid, kept.epoch, kept.tip, got.epoch, got.tip,
                                             s_post.verify_tick)) {
                if (s_post.stale_said_epoch != got.epoch || s_post.stale_said_tip != s_post.verify_tick) {
                    s_post.stale_said_epoch = got.epoch;
                    s_post.stale_said_tip = s_post.verify_tick;
                    rbe_say("psxmorvek: rb post ignore stale tip=%u (episode tip=%u dig_m=%08x)\n", got.tip,
                            s_post.verify_tick, got.core);
                }
                continue;
            }
            if (!s_post.peer.valid)
                rbe_say("psxmorvek: rb peer post epoch=%u tip=%u dig=%08x\n", got.epoch, got.tip, got.core);
            s_post.peer = got;
            // A follower proving a tick below our raised target lost the
            // begin that raised it: it would wait for our POST there forever.
            const uint64_t now = rbe_stamp();
            if (got.tip < s_post.verify_tick && !mnet_rb_is_from_peer_notify(e.rb) &&
                now - s_post.reannounce_ms >= kReannounceMs) {
                s_post.reannounce_ms = now;
                rbe_say("psxmorvek: rb peer post tip=%u below the raised target %u: begin sent again\n", got.tip,
                        s_post.verify_tick);
                rb_announce_begin(mnet_rb_get_mismatch_tick(e.rb), 0);
            }
        }
    }
    if (!verify_active() || mnet_rb_get_phase(e.rb) != MNET_RB_VERIFY || !s_post.local.valid) return 0;
    const uint64_t now = rbe_stamp();
    if (now - s_post.sent_ms >= kPostRexmitMs) {
        send(s_post.local);
        s_post.sent_ms = now;
    }
    const Post& p = s_post.peer;
    if (!p.valid || p.epoch != s_post.local.epoch || p.tip != s_post.local.tip) return 0;
    // The peer's POST for our tip came: the time since ours went out is a
    // round trip at most (its own may have left first).
    if (const uint64_t took = now - s_post.wait_ms; s_post.wait_ms && took <= 2000) {
        e.rtt_ema_ms = e.rtt_ema_ms ? (3 * e.rtt_ema_ms + took) / 4 : (took ? took : 1);
        s_post.wait_ms = 0;
    }
    if (p.core != s_post.local.core || p.av != s_post.local.av) {
        char why[96];
        if (p.core != s_post.local.core)
            std::snprintf(why, sizeof why, "post core diverge local=%08x peer=%08x", s_post.local.core, p.core);
        else std::snprintf(why, sizeof why, "post av diverge local=%08x peer=%08x", s_post.local.av, p.av);
        mnet_rb_on_post_diverge(e.rb);
        s_post.local = s_post.peer = Post{};
        psx_netplay_rb_abort_realign(RbAbortReason{RbAbortKind::kPostDiverge, 0, 0}, why);
        return -1;
    }
    return proven();
}

void rb_verify_wait_step() {
    NetplayRbEngine& e = g_rbe;
    MNetSession* s = rbe_session();
    if (!s || !verify_active() || mnet_rb_get_phase(e.rb) != MNET_RB_VERIFY || !s_post.local.valid) return;
    const Post& p = s_post.peer;
    if (p.valid && p.epoch == s_post.local.epoch && p.tip == s_post.local.tip) return;
    if (!s_post.verify_wait_logged) {
        s_post.verify_wait_logged = 1;
        rbe_say("psxmorvek: rb verify wait peer POST core=%08x\n", s_post.local.core);
    }
    const uint64_t now = rbe_stamp();
    const uint32_t tip = rbe_sess_remote_tip(s);
    if (!s_post.verify_wait_ms) {
        s_post.verify_wait_ms = now;
        s_post.verify_wait_tip = tip;
        return;
    }
    // The peer's inputs up to the target still coming: it is on its way there.
    if (tip > s_post.verify_wait_tip) {
        if (s_post.verify_wait_tip && tip <= s_post.local.tip) s_post.verify_wait_ms = now;
        s_post.verify_wait_tip = tip;
    }
    if (now < s_post.verify_wait_ms || now - s_post.verify_wait_ms < kVerifyTimeoutMs) return;
    s_post.local = s_post.peer = Post{};
    psx_netplay_rb_abort_realign(RbAbortReason{RbAbortKind::kOther, 0, 0}, "verify timeout (peer POST missing)");
}

void psx_netplay_rb_replay_note_commit() {
    const Post& p = s_post.local;
    if (p.valid && g_rbe.rb) {
        // The peer compared this POST with its own before it reported the tick.
        rbe_say("psxmorvek: rb episode commit epoch=%u load=%u through=%u core=%08x av=%08x\n", p.epoch,
                mnet_rb_get_load_tick(g_rbe.rb), p.tip, p.core, p.av);
        s_post.done = p;
    }
    s_post.local = s_post.peer = Post{};
}

void psx_netplay_rb_post_reset() {
    s_post.local = s_post.peer = Post{};
    g_rbe.local_post_sent = 0;
}

void psx_netplay_rb_replay_reset() {
    s_post = PostState{};
    if (const char* v = psx_host_option("PSX_NET_RB_POST_DEAF"); v && v[0] == '1') {
        s_post.deaf = 1;
        rbe_say("psxmorvek: rb post deaf: the peer's POSTs are dropped (PSX_NET_RB_POST_DEAF)\n");
    }
}
