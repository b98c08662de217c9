// An episode's exchange up to the replay: the queued load of the load tick's
// snapshot into the CPU at a safe point, this side's baseline (its digests
// of the loaded state) sent in bursts, the peers' baselines gathered in the
// baseline quorum until every one matched and declared ready, the begin
// retransmitted until the peer answers, and the abort.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mnet_hash_check.h"
#include "mnet_rollback.h"
#include "psx_boot_state.h"
#include "psx_cdrom.h"
#include "psx_cpu.h"
#include "psx_host_options.h"
#include "psx_memory.h"
#include "psx_irq_delivery.h"
#include "psx_clock.h"
#include "psx_interp.h"
#include "psx_netplay_digest.h"
#include "psx_overlay_freeze.h"
#include "psx_scheduler.h"
#include "psx_snap_ring.h"
#include "psx_spu_cd_audio.h"
#include "rollback/rb_engine_state.h"
#include "rollback/rb_episode_state.h"
#include "rollback/rb_joint_recovery.h"

namespace {

constexpr uint64_t kRexmitMs = 40;
constexpr int kBurst = 8;
constexpr uint8_t kSyncNack = 0, kSyncBegin = 1, kSyncAbort = 2, kSyncCommit = 3;

uint32_t peer_mask() {
    if (!g_rbe.bound) return 0;
    if (g_rbe.b.peer_seats) return *g_rbe.b.peer_seats;
    uint32_t mask = 0;
    for (int32_t i = 0; i < rbe_seat_count() && i < 8; ++i)
        if (i != rbe_local_slot()) mask |= 1u << i;
    return mask;
}

// PSX_NET_RB_BASELINE_SKEW=1: testing, this side's loaded snapshot gets one
// RAM byte changed, so the baselines differ.
constexpr uint32_t kSkewByte = 0x1FFF01;
bool baseline_skew() {
    static const int on = [] {
        const char* v = psx_host_option("PSX_NET_RB_BASELINE_SKEW");
        return v && v[0] == '1' ? 1 : 0;
    }();
    return on != 0;
}

bool baseline_active() { return g_rbe.rb && mnet_rb_is_active(g_rbe.rb); }
uint32_t epoch_id() { return g_rbe.rb ? mnet_rb_get_epoch_id(g_rbe.rb) : 0; }
uint32_t baseline_load_tick() { return g_rbe.rb ? mnet_rb_get_load_tick(g_rbe.rb) : 0; }

void send_baseline(int ready) {
    NetplayRbEpisode& w = g_rbep;
    MNetSession* s = rbe_session();
    if (!s || !w.local_baseline_sent) return;
    const uint32_t msg[6] = {epoch_id(),      baseline_load_tick(), w.local_baseline_digest,
                             ready ? 1u : 0u, w.local_baseline_av,  w.local_baseline_aux};
    rbe_sess_send_baseline(s, msg);
    if (ready) w.local_baseline_ready_sent = 1;
}

void send_baseline_burst(int ready, int rexmit) {
    NetplayRbEpisode& w = g_rbep;
    const uint64_t now = rbe_stamp();
    const bool first_ready = ready && !w.ready_burst_sent;
    if (!first_ready && w.last_baseline_burst_ms && now - w.last_baseline_burst_ms < kRexmitMs) return;
    w.last_baseline_burst_ms = now;
    if (first_ready) {
        w.ready_burst_sent = 1;
        rbe_say("psxmorvek: rb baseline ready-ACK sent load=%u (burst=%d)\n", baseline_load_tick(), kBurst);
    }
    for (int i = 0; i < kBurst; ++i) send_baseline(ready);
    if (rexmit && !w.baseline_rexmit_logged) {
        w.baseline_rexmit_logged = 1;
        rbe_say("psxmorvek: rb baseline rexmit load=%u dig=%08x ready=%d\n", baseline_load_tick(),
                w.local_baseline_digest, ready);
    }
}

// A peer that never declares ready (the originator's GO, or the follower's
// ready-ACK) ends the episode after the round-trip budget.
bool ready_timed_out(uint32_t phase) {
    NetplayRbEpisode& w = g_rbep;
    if (phase != MNET_RB_PHASE_BASELINE || w.peer_baseline_ready || !w.baseline_handshake_ms) return false;
    // A peer that said goodbye declares nothing more: the episode ends as
    // the peer having left, not as a refusal.
    if (rbe_sess_peer_said_goodbye(rbe_session())) return false;
    const uint64_t waited = rbe_stamp() - w.baseline_handshake_ms;
    const uint32_t budget = psx_netplay_rb_ready_budget_ms(psx_netplay_rb_rtt_estimate_ms());
    if (waited < budget) return false;
    const bool follower = mnet_rb_is_from_peer_notify(g_rbe.rb) != 0;
    if (!w.ready_timeout_logged) {
        w.ready_timeout_logged = 1;
        rbe_say("psxmorvek: rb ready timeout — abort (%s) waited=%ums budget=%u\n",
                follower ? "no initiator GO" : "no peer ready-ACK", unsigned(waited), budget);
    }
    rb_abort_episode(follower ? "ready timeout (initiator never sent GO)"
                              : "ready timeout (peer never ACK'd baseline)");
    return true;
}

// A light episode that corrects a guess of one seat's pad (loaded at or
// above the agreed tick) between two seats does not wait for the peer's
// baseline or its ready flag: this side's loaded state is its own, and the
// peer's digest of its load proves it when it comes (a difference aborts
// and realigns then, as it would before the replay). An episode for a
// divergence (no seat corrected) and one with more seats wait as before.
bool light_two_seats() {
    const uint32_t mask = peer_mask();
    return g_rbe.rb && mnet_rb_recommend_light_tip(g_rbe.rb) && mnet_rb_get_corrected_slot(g_rbe.rb) >= 0 && mask &&
           !(mask & (mask - 1)) && !g_rbfmv.kf_episode && !g_rbfmv.heal_kf;
}

void publish() {
    NetplayRbEpisode& w = g_rbep;
    w.peer_baseline_ok = mnet_rb_quorum_complete(&w.bl_q) ? 1 : 0;
    w.peer_baseline_ready = mnet_rb_quorum_all_ready(&w.bl_q) ? 1 : 0;
    if (!w.peer_baseline_ok) return;
    const uint32_t local[4] = {w.local_baseline_digest, w.local_baseline_av, w.local_baseline_aux, 0};
    uint32_t view[4] = {};
    int seat = -1;
    mnet_rb_quorum_view(&w.bl_q, w.local_baseline_sent ? local : nullptr, view, &seat);
    w.peer_baseline_digest = view[0];
    w.peer_baseline_av = view[1];
    w.peer_baseline_aux = view[2];
}

// A proven baseline on both sides, or the first difference: an abort (core,
// then A/V, then the extension's digest).
void check_baselines() {
    NetplayRbEpisode& w = g_rbep;
    NetplayRbEngine& e = g_rbe;
    if (!baseline_active() || !w.local_baseline_sent || !w.peer_baseline_ok) return;
    char why[192];
    if (w.peer_baseline_digest != w.local_baseline_digest) {
        std::snprintf(why, sizeof why, "baseline core mismatch load=%u local=%08x peer=%08x", baseline_load_tick(),
                      w.local_baseline_digest, w.peer_baseline_digest);
    } else if (w.peer_baseline_av != w.local_baseline_av) {
        std::snprintf(why, sizeof why, "baseline av mismatch load=%u local=%08x peer=%08x", baseline_load_tick(),
                      w.local_baseline_av, w.peer_baseline_av);
    } else if (w.peer_baseline_aux != w.local_baseline_aux) {
        std::snprintf(why, sizeof why, "baseline ext mismatch load=%u local=%08x peer=%08x", baseline_load_tick(),
                      w.local_baseline_aux, w.peer_baseline_aux);
    } else {
        e.episode_baseline_matched = 1;
        if (w.baseline_early && !w.early_proof_said) {
            w.early_proof_said = 1;
            rbe_say("psxmorvek: rb episode baseline proven epoch=%u load=%u\n", epoch_id(), baseline_load_tick());
        }
        return;
    }
    psx_netplay_rb_abort_realign(RbAbortReason{RbAbortKind::kBaseline, baseline_load_tick(), 0}, why);
}

}  // namespace

void rb_clear_episode_wire_state() {
    NetplayRbEpisode& w = g_rbep;
    // The peers' baselines and rows ahead of us wait for the episode they
    // belong to, which this clear usually begins.
    uint32_t stash[8][7];
    std::memcpy(stash, w.stash, sizeof stash);
    RbSealStash seals[8];
    std::memcpy(seals, w.seal_stash, sizeof seals);
    const int32_t seals_logged = w.seal_stash_logged;
    w = NetplayRbEpisode{};
    std::memcpy(w.stash, stash, sizeof stash);
    std::memcpy(w.seal_stash, seals, sizeof seals);
    w.seal_stash_logged = seals_logged;
    rb_media_kf_forget();
    mnet_rb_quorum_reset(&w.bl_q, peer_mask(), rbe_session() ? epoch_id() : 0);
}

uint32_t psx_netplay_rb_take_told_realign() {
    const uint32_t t = g_rbe.abort_sent_realign_tick;
    g_rbe.abort_sent_realign_tick = 0;
    return t;
}

void rb_abort_episode(const char* why) {
    NetplayRbEngine& e = g_rbe;
    rbe_say("psxmorvek: rb episode ABORT — %s\n", why ? why : "?");
    const bool was_active = baseline_active();
    if (was_active && g_rbfmv.kf_episode) rb_media_kf_guest_give_up();
    if (was_active) {
        int64_t& ended = e.last_ended_epoch[epoch_id() & 7u];
        ended = std::max<int64_t>(ended, epoch_id());
    }
    MNetSession* s = rbe_session();
    const bool tell = was_active && s && !e.abort_from_peer;
    if (tell)
        for (int i = 0; i < 3; ++i)
            rbe_sess_send_sync(s, epoch_id(), e.abort_wire_class, e.abort_wire_realign_tick, 0, 0, kSyncAbort, 0);
    e.abort_sent_realign_tick = tell ? e.abort_wire_realign_tick : 0;
    e.abort_wire_class = 1;
    e.abort_wire_realign_tick = 0;
    e.abort_from_peer = 0;
    psx_netplay_timesync_on_episode_boundary();
    if (!e.live_realign_pending) e.pending_load_valid = 0;
    e.pending_resume_valid = e.empty_span_verify_pending = e.episode_snap_applied = e.needs_advance = 0;
    e.episode_baseline_matched = 0;
    rb_clear_episode_wire_state();
    e.ownership_skip_snap = 0;
    e.replay_catchup_cap = e.ownership_chain_hops = e.ownership_chain_origin_tip = 0;
    e.peer_ahead_light_episode = 0;
    if (was_active) {
        mnet_rb_set_phase(e.rb, MNET_RB_ABORTED);
        mnet_rb_session_reset(e.rb);
    }
}

void rb_enter_awaiting_baseline() {
    NetplayRbEngine& e = g_rbe;
    mnet_rb_set_phase(e.rb, MNET_RB_PHASE_BASELINE);
    NetplayRbEpisode& w = g_rbep;
    w.local_baseline_sent = w.local_baseline_ready_sent = 0;
    w.local_baseline_digest = 0;
    e.episode_snap_applied = 0;
    e.pending_load_tick = baseline_load_tick();
    e.pending_load_valid = 1;
    e.live_realign_pending = e.pending_resume_valid = e.empty_span_verify_pending = 0;
    w.baseline_rexmit_logged = w.wait_peer_bl_logged = 0;
    rbe_say("psxmorvek: rb episode load_tick=%u (snap pending)\n", e.pending_load_tick);
    rb_apply_stashed_baseline();
}

void rb_maybe_rexmit_begin() {
    NetplayRbEpisode& w = g_rbep;
    MNetRollback* rb = g_rbe.rb;
    MNetSession* s = rbe_session();
    if (!s || !baseline_active() || mnet_rb_is_from_peer_notify(rb)) return;
    const uint32_t phase = mnet_rb_get_phase(rb);
    // A replay begun before the peer's baseline came still owes the peer its begin.
    const bool waiting = phase == MNET_RB_SEAL || phase == MNET_RB_PHASE_BASELINE ||
                         (w.baseline_early && (phase == MNET_RB_REPLAY || phase == MNET_RB_VERIFY));
    if (!waiting || w.peer_baseline_ok) return;
    const uint64_t now = rbe_stamp();
    if (w.last_begin_rexmit_ms && now - w.last_begin_rexmit_ms < kRexmitMs) return;
    w.last_begin_rexmit_ms = now;
    if (++w.begin_sends == 2 && !w.begin_rexmit_logged) {
        w.begin_rexmit_logged = 1;
        rbe_say("psxmorvek: rb BEGIN rexmit epoch=%u load=%u target=%u\n", epoch_id(), baseline_load_tick(),
                mnet_rb_get_target_tick(rb));
    }
    const int32_t seat = mnet_rb_get_corrected_slot(rb);
    rbe_sess_send_sync(s, epoch_id(), mnet_rb_get_mismatch_tick(rb), baseline_load_tick(), mnet_rb_get_target_tick(rb),
                       uint8_t(seat < 0 ? 0 : seat & 0xFF), kSyncBegin, uint8_t(psx_netplay_rb_begin_flags()));
}

int psx_netplay_rb_begin_flags() {
    const NetplayRbEngine& e = g_rbe;
    if (!baseline_active() || mnet_rb_is_from_peer_notify(e.rb)) return 0;
    return (mnet_rb_get_corr_flags(e.rb) & kBeginLight) | (g_rbfmv.kf_episode ? kBeginMediaKf : 0) |
           (e.begin_live_load ? kBeginLiveTip : 0) | (e.joint_recovery ? kBeginJoint : 0);
}

void rb_maybe_send_baseline() {
    NetplayRbEngine& e = g_rbe;
    NetplayRbEpisode& w = g_rbep;
    CPUState* cpu = rbe_cpu();
    if (!rbe_session() || !cpu || !e.rb || !e.episode_snap_applied || e.pending_load_valid) return;
    rb_seal_rexmit_step();
    rb_maybe_rexmit_begin();
    if (w.local_baseline_sent) {
        const uint32_t phase = mnet_rb_get_phase(e.rb);
        if (ready_timed_out(phase)) return;
        if (w.peer_baseline_ok && mnet_rb_is_from_peer_notify(e.rb)) {
            if (w.local_baseline_ready_sent && phase != MNET_RB_PHASE_BASELINE && phase != MNET_RB_REPLAY) return;
            send_baseline_burst(1, 1);
        } else if (w.peer_baseline_ok) {
            if (!w.peer_baseline_ready && !w.baseline_early) send_baseline_burst(0, 1);
            else if (phase >= MNET_RB_PHASE_BASELINE && phase <= MNET_RB_VERIFY) send_baseline_burst(1, 1);
        } else {
            // A replay begun ahead of the peer's baseline declares ready once
            // that baseline came and matched, as a waiting one would.
            if (!w.wait_peer_bl_logged && !w.baseline_early) {
                w.wait_peer_bl_logged = 1;
                rbe_say("psxmorvek: rb waiting peer baseline (local core=%08x)\n", w.local_baseline_digest);
            }
            send_baseline_burst(0, 1);
        }
        return;
    }
    NetplayCoreDigestParts p{};
    netplay_core_digest_parts(cpu, &p);
    w.local_baseline_digest = p.core;
    w.local_baseline_av = netplay_av_digest();
    w.local_baseline_aux = netplay_baseline_ext_digest();
    w.local_baseline_sent = 1;
    w.last_baseline_burst_ms = 0;
    w.baseline_handshake_ms = rbe_stamp();
    const bool light = mnet_rb_recommend_light_tip(e.rb) != 0;
    const int n = light ? 1 : kBurst;
    for (int i = 0; i < n; ++i) send_baseline(0);
    NetplaySioDigestParts sio{};
    const uint32_t sio_all = netplay_sio_digest_parts(&sio);
    (void)sio_all;
    rbe_say(
        "psxmorvek: rb baseline sent load=%u core=%08x av=%08x ext=%08x cd=%08x (burst=%d light=%u) parts cpu=%08x "
        "clk=%08x tim=%08x ram=%08x dirty=%08x spu=%08x mdec=%08x aux=%08x spad=%08x dma=%08x sio=%08x "
        "sioP=%08x/%08x/%08x/%08x/%08x\n",
        baseline_load_tick(), w.local_baseline_digest, w.local_baseline_av, w.local_baseline_aux,
        netplay_cdrom_digest(), n, light ? 1u : 0u, p.cpu, p.clk, p.timers, p.ram, p.dirty, netplay_spu_digest(),
        netplay_mdec_digest(), netplay_aux_digest(), netplay_spad_digest(), netplay_dma_digest(), netplay_sio_digest(),
        sio.part[0], sio.part[1], sio.part[2], sio.part[3], sio.part[4]);
    publish();
    check_baselines();
    if (!light_two_seats() || !baseline_active() || w.peer_baseline_ready) return;
    if (!w.peer_baseline_ok) {
        w.baseline_early = 1;
        e.episode_baseline_matched = 1;
    } else if (e.episode_baseline_matched) {
        // The peer's baseline came before this side's load and matched: its
        // ready flag is not waited for, this side's goes out now.
        w.light_ready_skip = 1;
        send_baseline_burst(1, 0);
    } else {
        return;
    }
    rbe_say("psxmorvek: rb light-tip skip wait load=%u target=%u (still emitted ready/GO for asymmetric peer)\n",
            baseline_load_tick(), mnet_rb_get_target_tick(e.rb));
}

namespace {

// PSX_NET_RB_READY_DEAF=1 (testing): the peer's ready flags of this side's
// first episode are dropped, so that episode's readiness budget runs out.
bool ready_deaf(uint32_t epoch) {
    static int64_t s_epoch = -1;
    const char* v = psx_host_option("PSX_NET_RB_READY_DEAF");
    if (!v || v[0] != '1') return false;
    if (s_epoch < 0) {
        s_epoch = epoch;
        rbe_say("psxmorvek: rb ready deaf: the peer's ready flags of epoch=%u are dropped (PSX_NET_RB_READY_DEAF)\n",
                epoch);
    }
    return int64_t(epoch) == s_epoch;
}

// PSX_NET_RB_BEGIN_LATE=1 (testing): the begins of the first episode a peer
// opens are dropped for 300 ms after the first came, so the peer's sealed
// rows of it come before this side follows it.
bool begin_late(uint32_t epoch) {
    static int64_t s_epoch = -1;
    static uint64_t s_t0 = 0;
    const char* v = psx_host_option("PSX_NET_RB_BEGIN_LATE");
    if (!v || v[0] != '1') return false;
    if (s_epoch < 0) {
        s_epoch = epoch;
        s_t0 = rbe_stamp();
        rbe_say("psxmorvek: rb begin late: the begins of epoch=%u are dropped for 300 ms (PSX_NET_RB_BEGIN_LATE)\n",
                epoch);
    }
    return int64_t(epoch) == s_epoch && rbe_stamp() - s_t0 < 300;
}

// PSX_NET_RB_COMMIT_DEAF=1 (testing): the peer's commits of the first
// episode it commits are dropped, so a tip hold of it here ends only by its
// own rules or a begin of a new epoch.
bool commit_deaf(uint32_t epoch) {
    static int64_t s_epoch = -1;
    const char* v = psx_host_option("PSX_NET_RB_COMMIT_DEAF");
    if (!v || v[0] != '1') return false;
    if (s_epoch < 0) {
        s_epoch = epoch;
        rbe_say("psxmorvek: rb commit deaf: the peer's commits of epoch=%u are dropped (PSX_NET_RB_COMMIT_DEAF)\n",
                epoch);
    }
    return int64_t(epoch) == s_epoch;
}

}  // namespace

void rb_accept_peer_baseline(int seat, uint32_t epoch, uint32_t load, uint32_t core, uint32_t flags, uint32_t av,
                             uint32_t ext) {
    if (ready_deaf(epoch)) flags &= ~1u;
    NetplayRbEpisode& w = g_rbep;
    NetplayRbEngine& e = g_rbe;
    if (w.bl_q.epoch != epoch) mnet_rb_quorum_reset(&w.bl_q, peer_mask(), epoch);
    const uint32_t mask = peer_mask();
    if (seat < 0 || seat > 7 || !(mask & (1u << seat))) seat = mnet_rb_quorum_sole_seat(mask);
    const bool was_ready = w.peer_baseline_ready != 0;
    const uint32_t rec[4] = {core, av, ext, 0};
    mnet_rb_quorum_note(&w.bl_q, seat, epoch, rec, int(flags & 1));
    publish();
    if (w.peer_baseline_ready && !was_ready && !w.ready_ack_logged) {
        w.ready_ack_logged = 1;
        rbe_say("psxmorvek: rb peer baseline ready-ACK received load=%u (every seat)\n", load);
    }
    const uint32_t now[6] = {epoch, load, core, flags, av, ext};
    if (!w.last_logged_valid || std::memcmp(now, w.last_logged, sizeof now) != 0) {
        std::memcpy(w.last_logged, now, sizeof now);
        w.last_logged_valid = 1;
        rbe_say(
            "psxmorvek: rb peer baseline seat=%d epoch=%u load=%u core=%08x av=%08x ext=%08x ready=%u "
            "(local_applied=%d phase=%d)\n",
            seat, epoch, load, core, av, ext, flags & 1, e.episode_snap_applied, int(mnet_rb_get_phase(e.rb)));
    }
    rb_maybe_send_baseline();
    check_baselines();
}

void rb_apply_stashed_baseline() {
    NetplayRbEpisode& w = g_rbep;
    if (!baseline_active()) return;
    for (int seat = 0; seat < 8; ++seat) {
        uint32_t* st = w.stash[seat];
        if (!st[0] || st[1] != epoch_id()) continue;
        st[0] = 0;
        rbe_say("psxmorvek: rb baseline unstash seat=%d epoch=%u dig=%08x ready=%u\n", seat, st[1], st[3], st[4] & 1);
        rb_accept_peer_baseline(seat, st[1], st[2], st[3], st[4], st[5], st[6]);
    }
}

namespace {

// Loads snapshot `tick` into the CPU with every resync a restore owes: 1 with
// the resume PC in *out; -1 the image did not load, 0 it has no safe PC
// (`why` says which).
int load_snap_into_cpu(uint32_t tick, uint32_t* out, char* why, size_t why_size, uint32_t* snap_pc_out = nullptr) {
    NetplayRbEngine& e = g_rbe;
    CPUState* cpu = rbe_cpu();
    const uint32_t bios = *e.b.bios_identity, entry = *e.b.entry_pc;
    e.live_tip = e.tip_snap_owed = 0;  // the machine is replaced
    if (!netplay_snap_ring_load(e.snaps, tick, cpu, bios, entry)) {
        rbe_say("psxmorvek: rb snap load FAILED tick=%u (pin=%d has=%d count=%u newest=%u)\n", tick, e.pin_valid,
                mbe_snap_ring_has(e.snaps, tick) ? 1 : 0, mbe_snap_ring_count(e.snaps),
                mbe_snap_ring_newest_tick(e.snaps));
        std::snprintf(why, why_size, "snap load failed");
        return -1;
    }
    e.resim_audit_valid = 0;
    const uint32_t snap_pc = cpu->pc;
    if (snap_pc_out) *snap_pc_out = snap_pc;
    // The title's aliased PCs resume at their targets.
    bool redirected = false;
    uint32_t pc = rbe_redirect_title_pc(snap_pc, &redirected);
    const bool bios_pc = pc - 0xBFC00000u < 0x100000u;
    if (tick == 0 && !bios_pc) {
        const uint32_t alt = psx_netplay_rb_pick_snap_resume_pc(cpu, 0);
        pc = alt && alt - 0xBFC00000u < 0x100000u ? alt : 0xBFC00000u;
        rbe_say("psxmorvek: rb snap tick=0 rejected game pc=0x%08x -> 0x%08x\n", snap_pc, pc);
    } else if (!rbe_resume_pc_safe(pc, redirected)) {
        pc = psx_netplay_rb_pick_snap_resume_pc(cpu, 0);
        if (!pc) {
            std::snprintf(why, why_size, "loaded snap tick=%u has no safe resume pc (snap=0x%08x)", tick, snap_pc);
            return 0;
        }
    }
    if (pc != snap_pc) rbe_say("psxmorvek: rb snap pc rewrite tick=%u snap=0x%08x -> 0x%08x\n", tick, snap_pc, pc);
    cpu->pc = pc;
    if (psx_netplay_rb_pc_good(pc)) e.last_good_bb_pc = pc;
    psx_cycles_resync_after_restore(cpu);
    interrupts_resync_after_restore();
    cdrom_resync_deadlines_after_restore();
    dirty_ram_irq_ambient_resync_after_restore();
    overlay_loader_clear_lazy_miss();
    if (!g_spu_cd_restored && !cdrom_xa_stream_active() && !cdrom_fmv_stream_pending()) spu_cd_audio_reset();
    g_spu_cd_restored = 0;
    rbe_note_snap_loaded();
    *out = pc;
    return 1;
}

// The snapshot just loaded at `tick` differs from the state this side's own
// replay finished that tick with: it was saved from an older run of it. A
// re-replay from it would replay the wrong machine, so it leaves the ring and
// the re-replay falls back to the episode's load, else the episode ends.
// 0: go on with the loaded state; 1: the fallback is queued; -1: aborted.
int stale_snapshot(uint32_t tick, uint32_t fin_core, uint32_t snap_pc, uint32_t pc) {
    NetplayRbEngine& e = g_rbe;
    const uint32_t core = netplay_core_digest(rbe_cpu());
    if (core == fin_core) return 0;
    rbe_say(
        "psxmorvek: rb SNAP-STALE tick=%u snap_core=%08x fin_core=%08x pc=0x%08x snap_pc=0x%08x src=ring — loaded snap "
        "differs from just-simulated state",
        tick, core, fin_core, pc, snap_pc);
    if (!e.tip_extend_rereplay) {
        rbe_say("\n");
        return 0;
    }
    mbe_snap_ring_drop_tick(e.snaps, tick);
    if (e.auth_snap_through >= tick) e.auth_snap_through = tick ? tick - 1 : 0;
    const uint32_t load = baseline_load_tick();
    if (load < tick && (mbe_snap_ring_has(e.snaps, load) || rbe_ring_from_pin(load))) {
        rbe_say(" — drop poison; fallback load=%u\n", load);
        e.pending_load_tick = load;
        e.pending_load_valid = 1;
        return 1;
    }
    rbe_say(" — drop poison; no fallback (abort)\n");
    e.tip_extend_rereplay = 0;
    rb_abort_episode("tip-extend SNAP-STALE: no safe fallback");
    return -1;
}

}  // namespace

int psx_netplay_rb_try_apply_pending_load() {
    NetplayRbEngine& e = g_rbe;
    CPUState* cpu = rbe_cpu();
    if (!e.snaps || !cpu || !e.pending_load_valid || !e.bound || !e.b.bios_identity || !e.b.entry_pc) return 0;
    if (!*e.b.bios_identity || !*e.b.entry_pc) return 0;
    const uint32_t tick = e.pending_load_tick;
    // A key-frame episode loads the host's image: it waits until it is here.
    if (g_rbfmv.kf_episode && !g_rbfmv.kf_ready && !e.live_realign_pending) return 0;
    const bool skip_snap = e.ownership_skip_snap && e.agreed_valid && e.agreed_through == tick;
    e.ownership_skip_snap = 0;
    if (skip_snap && e.live_tip == tick + 1 && !e.live_realign_pending && !e.tip_extend_rereplay &&
        !g_rbfmv.kf_episode) {
        // The chain's next hop loads the tip the machine still stands at:
        // nothing to load, and the replay goes on where the guest stands.
        // The owed save of the tip stays: it is this load's snapshot.
        // That save brings the devices up to the count, so its image (the
        // one a peer loads) holds them there: the baseline is taken from
        // the same settled machine, or the lag the devices had at the
        // frame's end would part it from the peer's load.
        boot_state_settle_clock();
        e.pending_load_valid = 0;
        e.pending_resume_valid = e.resume_in_place = 1;
        e.pending_resume_pc = cpu->pc;
        e.episode_load_tick = tick;
        e.episode_snap_applied = 1;
        rbe_say("psxmorvek: rb ownership continue skip-snap load=%u pc=0x%08x (live tip; sim=%u; resume in place)\n",
                tick, cpu->pc, rbe_live_tick());
        rb_maybe_send_baseline();
        return 1;
    }
    char why[128];
    uint32_t pc = 0, snap_pc = 0;
    // The load clears the audit of this side's last finished replay tick. A
    // snapshot this run took after that audit is its own image, not stale.
    const bool audited = e.resim_audit_valid && e.resim_audit_sim == tick && !e.resim_audit_saved;
    const uint32_t fin_core = e.resim_audit_core;
    const int loaded = load_snap_into_cpu(tick, &pc, why, sizeof why, &snap_pc);
    e.pending_load_valid = 0;
    if (loaded <= 0) {
        if (loaded < 0) e.live_realign_pending = 0;
        rb_abort_episode(why);
        return -1;
    }
    if (audited) {
        const int stale = stale_snapshot(tick, fin_core, snap_pc, pc);
        if (stale > 0) return psx_netplay_rb_try_apply_pending_load();
        if (stale < 0) return -1;
    }
    // A save still owed is of a tick of the run this load replaces: taken at
    // the next safe point, it would stand for the loaded state under that tick.
    e.pending_save_valid = 0;
    e.pending_resume_valid = 1;
    e.resume_in_place = 0;
    e.pending_resume_pc = pc;
    e.episode_load_tick = tick;
    e.episode_snap_applied = 1;
    // The pin outlives the ring's eviction for the rest of the episode.
    size_t len = 0;
    if (const uint8_t* img = mbe_snap_ring_peek(e.snaps, tick, &len); img && len) {
        if (auto* copy = static_cast<uint8_t*>(std::malloc(len))) {
            std::memcpy(copy, img, len);
            rbe_pin_free();
            e.pin_data = copy;
            e.pin_size = len;
            e.pin_tick = tick;
            e.pin_valid = 1;
            rbe_say("psxmorvek: rb baseline pinned tick=%u bytes=%zu\n", tick, len);
        }
    }
    rbe_say("psxmorvek: rb snap applied tick=%u pc=0x%08x (resume deferred)\n", tick, pc);
    if (baseline_skew() && g_psx_ram) {
        // Testing: this side's loaded state differs from the peer's.
        g_psx_ram[kSkewByte] ^= 0x5A;
        rbe_say("psxmorvek: rb baseline skew applied tick=%u (PSX_NET_RB_BASELINE_SKEW)\n", tick);
    }
    rb_maybe_send_baseline();
    return 1;
}

int psx_netplay_rb_rewind_load(uint32_t tick) {
    NetplayRbEngine& e = g_rbe;
    if (!e.snaps || !rbe_cpu() || !e.bound || !e.b.bios_identity || !e.b.entry_pc) return 0;
    if (!*e.b.bios_identity || !*e.b.entry_pc) return 0;
    if (!mbe_snap_ring_has(e.snaps, tick) && e.live_tip == tick + 1) {
        // The machine still stands at `tick` (a hop's load whose snapshot is
        // not taken yet): the ticks after it run from here, and the owed save
        // of `tick` stays.
        e.local_resume_valid = e.local_resume_in_place = 1;
        e.local_resume_pc = rbe_cpu()->pc;
        rbe_say("psxmorvek: rb rewind from the live tip=%u: nothing to load\n", tick);
        return 1;
    }
    if (!mbe_snap_ring_has(e.snaps, tick)) {
        // An aborted episode's realign loads its baseline: a replay longer
        // than the ring may have pushed it out, and the pin kept it.
        if (!rbe_ring_from_pin(tick)) return 0;
        rbe_say("psxmorvek: rb rewind load tick=%u from the pin (the ring let it go)\n", tick);
    }
    char why[128];
    uint32_t pc = 0;
    if (load_snap_into_cpu(tick, &pc, why, sizeof why) <= 0) {
        rbe_say("psxmorvek: rb rewind load refused tick=%u (%s)\n", tick, why);
        return 0;
    }
    // The ticks after the load run again: their snapshots are taken again.
    e.pending_save_valid = 0;
    e.local_resume_valid = 1;
    e.local_resume_in_place = 0;
    e.local_resume_pc = pc;
    return 1;
}

int psx_netplay_rb_rewind_resume() {
    NetplayRbEngine& e = g_rbe;
    if (!e.local_resume_valid) return 0;
    e.local_resume_valid = 0;
    if (e.local_resume_in_place) {
        e.local_resume_in_place = 0;
        return 2;
    }
    const uint32_t pc = e.local_resume_pc;
    if (!psx_scheduler_can_resume_at(pc)) {
        rbe_say("psxmorvek: rb rewind resume RETURNED pc=0x%08x (resume failed)\n", pc);
        return 0;
    }
    e.last_good_bb_pc = pc;
    psx_scheduler_resume_at(pc);
}

void psx_netplay_rb_episode_pump() {
    NetplayRbEngine& e = g_rbe;
    MNetSession* s = rbe_session();
    if (!s || !e.rb) return;
    uint32_t sync[4] = {};
    uint8_t seat = 0, kind = 0, flags = 0;
    int sender = -1;
    while (rbe_sess_take_sync(s, sync, &seat, &kind, &flags, &sender)) {
        const uint32_t ep = sync[0], w1 = sync[1], w2 = sync[2], w3 = sync[3];
        if (kind == kSyncNack) {
            // A NACK's seat byte echoes the begin's corrected seat; its
            // frontier is the refusing peer's own.
            psx_netplay_rb_on_follow_nack(sender, ep, w1, w2, w3, flags);
        } else if (kind == kSyncBegin) {
            if (!begin_late(ep)) rb_follow_begin_flags(ep, w1, w2, w3, seat, flags);
        } else if (kind == kSyncAbort) {
            psx_netplay_rb_on_peer_abort(ep, w1, w2);
        } else if (kind == kSyncCommit) {
            if (!commit_deaf(ep)) psx_netplay_rb_on_peer_commit(sender, ep, w2);
        }
    }
    rb_drain_seal_rows();
    uint32_t b[6] = {};
    int from = -1;
    while (rbe_sess_take_baseline(s, b, &from)) {
        if (baseline_active() && b[0] == epoch_id()) {
            rb_accept_peer_baseline(from, b[0], b[1], b[2], b[3], b[4], b[5]);
        } else if (from >= 0 && from < 8 && (!baseline_active() || b[0] > epoch_id())) {
            // A baseline ahead of our join waits for it.
            uint32_t* st = g_rbep.stash[from];
            st[0] = 1;
            std::memcpy(st + 1, b, sizeof b);
        }
    }
    rb_seal_phase_step();
    psx_netplay_rb_poll_replay_stall();
    rb_verify_wait_step();
    rb_apply_stashed_begin();
    rb_follow_join_step();
    rb_maybe_send_baseline();
    // Also while the load waits (a key frame): the follower must hear the begin.
    rb_maybe_rexmit_begin();
    rb_follow_nack_rexmit();
    rb_media_kf_host_drive();
    rb_platform_kf_stream_step();
    rb_media_kf_session_step();
}

int psx_netplay_rb_baseline_proven() {
    const NetplayRbEpisode& w = g_rbep;
    if (!baseline_active() || !g_rbe.episode_baseline_matched) return 0;
    return w.baseline_early || ((w.peer_baseline_ready || w.light_ready_skip) && w.local_baseline_ready_sent);
}

int psx_netplay_rb_baseline_early() {
    if (!baseline_active() || !g_rbep.baseline_early) return 0;
    return g_rbep.early_proof_said ? 2 : 1;
}

uint32_t psx_netplay_rb_episode_epoch() { return epoch_id(); }
int psx_netplay_rb_committed(uint32_t epoch) { return epoch && g_rbe.last_commit_epoch == int64_t(epoch); }
uint32_t psx_netplay_rb_episode_load() { return baseline_load_tick(); }
