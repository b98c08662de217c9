// Which finished ticks get a snapshot: every interval tick, media ticks at
// the media interval and every tick in the windows after media, and a
// bounded FIFO of dense (non-interval) ticks near the tip. The save itself
// is owed (requested) and taken by the poll. Also the tip hold: after a
// verified replay the engine holds at the tip for a runway so late inputs
// can still fold in, then commits.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mnet_hash_check.h"
#include "mnet_input.h"
#include "mnet_rollback.h"
#include "mnet_sched.h"
#include "psx_cdrom.h"
#include "psx_cpu.h"
#include "psx_gpu.h"
#include "psx_interp.h"
#include "psx_mdec.h"
#include "psx_sio.h"
#include "psx_snap_ring.h"
#include "rollback/rb_engine_state.h"
#include "rollback/rb_episode_state.h"
#include "rollback/rb_joint_recovery.h"

namespace {

bool media_playing() { return gpu_display_is_depth24() || mdec_recently_active(8) || cdrom_xa_stream_active(); }

// Tick 0's image is where every machine's match starts: the pads each side
// held or configured before it (a type, an analog mode, a device, a button)
// would part the images, so both ports go to the one start state first, on
// the live machine too, which runs on from the image it saved.
void canonical_pads_at_start(uint32_t tick) {
    if (tick == 0) sio_netplay_canonicalize_session_pads();
}

void request_save(uint32_t sim) {
    g_rbe.pending_save_tick = sim;
    g_rbe.pending_save_valid = 1;
}

}  // namespace

void psx_netplay_rb_tip_dense_push(uint32_t sim) {
    NetplayRbEngine& e = g_rbe;
    const uint32_t win = psx_netplay_rb_snap_dense();
    if (!win) return;
    bool has_p = false;
    uint32_t p = 0;
    if (e.tip_hold_rereplay_pending) {
        has_p = true;
        p = e.tip_hold_rereplay_from;
    } else if (psx_netplay_rb_tip_holding() && e.agreed_valid) {
        has_p = true;
        p = e.agreed_through;
    }
    const uint32_t limit = has_p && win < kRbDenseMax ? kRbDenseMax : win;
    while (e.tip_dense_fifo_n && e.tip_dense_fifo_n >= limit) {
        const uint32_t idx = (e.tip_dense_fifo_head + kRbDenseMax - e.tip_dense_fifo_n) % kRbDenseMax;
        const uint32_t t = e.tip_dense_fifo[idx];
        if (has_p && t > p) break;
        if (!rbe_tick_protected(t)) mbe_snap_ring_drop_tick(e.snaps, t);
        --e.tip_dense_fifo_n;
    }
    if (e.tip_dense_fifo_n >= kRbDenseMax) return;
    e.tip_dense_fifo[e.tip_dense_fifo_head] = sim;
    e.tip_dense_fifo_head = (e.tip_dense_fifo_head + 1) % kRbDenseMax;
    ++e.tip_dense_fifo_n;
}

void psx_netplay_rb_request_snap(uint32_t sim) {
    NetplayRbEngine& e = g_rbe;
    // A frame ended: the machine stands at no earlier tip.
    e.frame_end_tick = sim + 1;
    e.live_tip = 0;
    dirty_ram_irq_ambient_resync_after_restore();
    rb_fmv_frame_end(sim);
    if (!e.snaps || (e.pin_valid && e.pin_tick == sim)) return;
    const uint32_t dense = psx_netplay_rb_snap_dense();
    if (e.rb) {
        if (mnet_rb_is_active(e.rb) && mnet_rb_get_load_tick(e.rb) == sim) return;
        if (mnet_rb_is_resimulating(e.rb)) {
            request_save(sim);
            return;
        }
        if (e.auth_snap_through && e.auth_snap_through >= sim) return;
        if (mnet_rb_is_tip_holding(e.rb) && dense) {
            psx_netplay_rb_tip_dense_push(sim);
            request_save(sim);
            return;
        }
    } else if (e.auth_snap_through && e.auth_snap_through >= sim) {
        return;
    }
    const uint32_t live = rbe_live_tick();
    if (media_playing() || e.fmv_media_active) {
        const uint32_t miv = psx_netplay_rb_fmv_snap_interval();
        if (miv != 1 && sim % miv) return;
    } else if (live >= e.fmv_settle_until && !e.platform_nondet && !e.fmv_desync_hold &&
               (!e.fmv_media_end_valid || live >= e.fmv_lockstep_until + 32 || live >= e.fmv_media_end + 332)) {
        if (rbe_interval_tick(sim, psx_netplay_rb_snap_interval())) {
            request_save(sim);
        } else if (dense) {
            psx_netplay_rb_tip_dense_push(sim);
            request_save(sim);
        }
        return;
    }
    if (sim > e.fmv_dense_through) e.fmv_dense_through = sim;
    request_save(sim);
}

int psx_netplay_rb_take_save_request(uint32_t* tick) {
    if (!g_rbe.pending_save_valid) return 0;
    g_rbe.pending_save_valid = g_rbe.tip_snap_owed = 0;
    g_rbe.live_tip = 0;  // the guest ran on to a safe point
    if (tick) *tick = g_rbe.pending_save_tick;
    return 1;
}

MbeSnapRing* psx_netplay_rb_snap_ring() { return g_rbe.snaps; }
MNetRollback* psx_netplay_rb_bookkeeping() { return g_rbe.rb; }

int psx_netplay_rb_get_config(MNetRollbackConfig* out) {
    return g_rbe.rb && out ? mnet_rb_get_config(g_rbe.rb, out) : 0;
}

int psx_netplay_rb_take_pending_save() {
    NetplayRbEngine& e = g_rbe;
    if (!e.pending_save_valid) return 0;
    const uint32_t tick = e.pending_save_tick;
    CPUState* cpu = rbe_cpu();
    // Picked while the save is still owed: a save of tick 0 resumes in the BIOS.
    const uint32_t pc = cpu ? psx_netplay_rb_pick_snap_resume_pc(cpu, 0) : 0;
    e.pending_save_valid = e.tip_snap_owed = 0;
    if (!cpu || !pc || !e.b.bios_identity || !e.b.entry_pc) {
        ++e.saves_refused;
        return -1;
    }
    canonical_pads_at_start(tick);
    CPUState copy = *cpu;
    copy.pc = pc;
    if (!netplay_snap_ring_save(e.snaps, tick, &copy, *e.b.bios_identity, *e.b.entry_pc)) {
        ++e.saves_refused;
        return -1;
    }
    ++e.saves_ok;
    if (e.resim_audit_valid && e.resim_audit_sim == tick) e.resim_audit_saved = 1;
    // A movie's images are remembered by checksum: a key frame the peers
    // already hold need not travel.
    if (rb_media_playing()) rb_media_crc_note_ring(tick);
    e.last_save_tick = tick;
    e.last_save_pc = pc;
    return 1;
}

int psx_netplay_rb_take_pending_save_at(const CPUState* copy, uint32_t resume_pc) {
    NetplayRbEngine& e = g_rbe;
    if (!e.pending_save_valid) return 0;
    const uint32_t tick = e.pending_save_tick;
    e.pending_save_valid = e.tip_snap_owed = 0;
    // The guest ran on to this safe point: a live tip it stood at is this snapshot now.
    const bool live = e.live_tip == tick + 1;
    e.live_tip = 0;
    if (!copy || !resume_pc || !e.b.bios_identity || !e.b.entry_pc) {
        ++e.saves_refused;
        return -1;
    }
    canonical_pads_at_start(tick);
    CPUState at = *copy;
    at.pc = resume_pc;
    if (!netplay_snap_ring_save(e.snaps, tick, &at, *e.b.bios_identity, *e.b.entry_pc)) {
        ++e.saves_refused;
        return -1;
    }
    ++e.saves_ok;
    if (e.resim_audit_valid && e.resim_audit_sim == tick) e.resim_audit_saved = 1;
    // A movie's images are remembered by checksum: a key frame the peers
    // already hold need not travel.
    if (rb_media_playing()) rb_media_crc_note_ring(tick);
    e.last_save_tick = tick;
    e.last_save_pc = resume_pc;
    if (live) rbe_say("psxmorvek: rb live tip=%u snapshot taken resume_pc=%08x (the hop's load)\n", tick, resume_pc);
    return 1;
}

uint32_t rbe_tip_snap_owed() {
    const NetplayRbEngine& e = g_rbe;
    const bool owed = e.tip_snap_owed && e.pending_save_valid && e.pending_save_tick + 1 == e.tip_snap_owed;
    return owed ? e.tip_snap_owed : 0;
}

int psx_netplay_rb_save_owed(uint32_t* tick) {
    if (!g_rbe.pending_save_valid) return 0;
    if (tick) *tick = g_rbe.pending_save_tick;
    return 1;
}

uint32_t psx_netplay_rb_last_save_pc() { return g_rbe.last_save_pc; }

void psx_netplay_rb_enter_tip_hold(uint32_t t) {
    NetplayRbEngine& e = g_rbe;
    if (!e.rb || !mnet_rb_enter_tip_hold(e.rb)) return;
    mnet_sched_timesync_on_episode_boundary();
    e.agreed_through = t;
    e.agreed_valid = 1;
    e.agreed_span_lo = e.episode_load_tick;
    if (e.b.hash_check) mnet_hc_prime_after(e.b.hash_check, t);
    mnet_rb_set_peer_convergence(e.rb, t);
    uint32_t base = t;
    if (MNetSession* s = rbe_session()) {
        for (int i = 0; i < 8; ++i) rbe_sess_send_resolved(s, t);
        if (t > e.local_advertised_through) e.local_advertised_through = t;
        e.peer_resolved_hb_last_ms = rbe_stamp();
        const uint32_t live = rbe_live_tick();
        base = t > live ? t : live;
    }
    e.tip_hold_until = base + mnet_rb_get_tip_runway(e.rb);
    e.tip_hold_quiet_t0_ms = 0;
    e.tip_hold_block_quiet = 0;
    e.tip_hold_coalesce_n = 0;
    e.tip_hold_rereplay_pending = 0;
    e.tip_hold_rereplay_from = e.tip_hold_rereplay_mismatch = 0;
    e.tip_hold_enter_ms = rbe_stamp();
    e.needs_advance = 0;
    e.tip_snap_owed = 0;
    if (e.pin_valid && e.pin_tick == t && e.pin_data) {
        if (t > e.auth_snap_through) e.auth_snap_through = t;
        std::printf("psxmorvek: rb tip-hold keep verify pin tip=%u bytes=%zu\n", t, e.pin_size);
    } else {
        // Pin the ring's image of the tip, when it holds one.
        size_t len = 0;
        const uint8_t* img = mbe_snap_ring_peek(e.snaps, t, &len);
        uint8_t* copy = img && len ? static_cast<uint8_t*>(std::malloc(len)) : nullptr;
        if (copy) {
            std::memcpy(copy, img, len);
            rbe_pin_free();
            e.pin_data = copy;
            e.pin_size = len;
            e.pin_tick = t;
            e.pin_valid = 1;
        } else if (e.pending_save_valid && e.pending_save_tick == t) {
            // The replay proved its tip at the tip's frame end: its snapshot
            // comes at the next safe point, into the ring, where the agreed
            // span keeps it.
            e.tip_snap_owed = t + 1;
            std::printf("psxmorvek: rb tip-hold tip=%u snapshot owed (taken at the next safe point)\n", t);
        } else {
            std::printf("psxmorvek: rb tip-hold pin FAILED tip=%u — flush may SNAP-STALE\n", t);
        }
    }
    e.local_post_sent = 0;
    e.post_target = 0;
    e.tip_extend_prime_tick = 0;
    std::printf("psxmorvek: rb tip-hold through=%u until=%u invent_slack=%u\n", t, e.tip_hold_until,
                mnet_rb_get_tip_seal_slack(e.rb));
    std::fflush(stdout);
}

void psx_netplay_rb_finalize_tip_hold() {
    NetplayRbEngine& e = g_rbe;
    if (!e.rb) return;
    uint32_t c = mnet_rb_get_target_tick(e.rb);
    if (e.tip_hold_rereplay_pending && e.tip_hold_rereplay_from < c) {
        std::printf("psxmorvek: rb tip-hold commit clamp %u→%u (deferred extension dropped)\n", c,
                    e.tip_hold_rereplay_from);
        c = e.tip_hold_rereplay_from;
    }
    ++e.episode_count;
    e.agreed_through = e.agreed_span_lo = c;
    e.agreed_valid = 1;
    if (e.b.hash_check) mnet_hc_prime_after(e.b.hash_check, c);
    psx_netplay_rb_advertise_agreed_resolved(c);
    std::printf("psxmorvek: rb episode commit through=%u (tip-hold)\n", c);
    std::fflush(stdout);
    const uint32_t epoch = mnet_rb_get_epoch_id(e.rb);
    e.last_commit_epoch = e.last_ended_epoch[epoch & 7u] = epoch;
    rb_drop_stashed_begin(epoch);
    rb_joint_close("committed");
    if (MNetSession* s = rbe_session(); s && c)
        for (int i = 0; i < 3; ++i) rbe_sess_send_sync(s, epoch, 0, c, 0, 0, 3, 0);
    mnet_rb_session_reset(e.rb);
    rbe_clear_tip_hold(e);
    e.needs_advance = e.episode_snap_applied = e.empty_span_verify_pending = e.episode_baseline_matched = 0;
    e.local_post_sent = 0;
    e.post_target = 0;
    rbe_pin_free();
    e.bl_mismatch_streak = e.fork_streak = e.fork_streak_tick = 0;
    e.resim_diverge_tick = e.resim_diverge_streak = 0;
    e.bl_fork_cap = e.peer_nack_floor = 0;
    // The hold's commit ends an ownership chain: the next one counts its
    // hops and ticks afresh.
    e.replay_catchup_cap = e.ownership_chain_hops = e.ownership_chain_origin_tip = 0;
    e.post_tip_hold_holdoff_t0_ms = rbe_stamp();
    mnet_sched_timesync_on_episode_boundary();
}

uint32_t rbe_peer_commit_through(uint32_t epoch) {
    const NetplayRbEngine& e = g_rbe;
    uint32_t through = 0;
    for (int i = 0; i < 17; ++i)
        if (e.peer_commit_epoch[i] == int64_t(epoch)) through = std::max(through, e.peer_commit_tick[i]);
    return through;
}

int psx_netplay_rb_on_peer_commit(int sender, uint32_t epoch, uint32_t through) {
    NetplayRbEngine& e = g_rbe;
    if (!through) return 0;
    // A commit is sent three times, and a later one may come first. With
    // more than two seats each seat's are told apart: another seat's commit
    // of the same episode is its own word, not a repeat.
    const int key = rbe_seat_count() <= 2 ? 0 : sender >= 0 && sender < 16 ? sender : 16;
    if (e.peer_commit_epoch[key] == int64_t(epoch) && through <= e.peer_commit_tick[key]) return 0;
    e.peer_commit_epoch[key] = epoch;
    e.peer_commit_tick[key] = through;
    // The sender resolved through its commit, whichever episode it ended.
    psx_netplay_rb_apply_peer_resolved(sender, through);
    if (!e.rb || mnet_rb_get_epoch_id(e.rb) != epoch) return 0;
    const bool extended = e.tip_extend_from_tick || e.tip_hold_rereplay_pending;
    if (!psx_netplay_rb_tip_holding() || extended) return rb_maybe_abandon_tip_extend();
    const uint32_t target = mnet_rb_get_target_tick(e.rb);
    if (through < target) return 0;
    std::printf("psxmorvek: rb tip-hold end: the peer committed through=%u (target=%u)\n", through, target);
    psx_netplay_rb_finalize_tip_hold();
    return 1;
}

int psx_netplay_rb_tip_hold_peek_buttons(int slot, uint32_t tick) {
    MNetSession* s = rbe_session();
    if (!s) return -1;
    const uint32_t wire = np_sched_wire_for_sim(tick);
    uint8_t payload[32];
    uint32_t len = 0;
    if (!rbe_sess_peek_record(s, slot, slot == rbe_local_slot(), wire, payload, &len) || len <= 1) return -1;
    return int(uint16_t(payload[0] | payload[1] << 8));
}

int psx_netplay_rb_tip_hold_wire_pending_release(uint32_t through) {
    MNetSession* s = rbe_session();
    const uint32_t runway = psx_netplay_rb_tip_runway();
    if (!s || !through || !runway) return 0;
    const int32_t seats = rbe_seat_count();
    for (int seat = 0; seat < seats; ++seat) {
        if (seat == rbe_local_slot()) continue;
        int ref = psx_netplay_rb_tip_hold_peek_buttons(seat, through);
        MNetInputFrame f{};
        if (g_rbe.b.history && mnet_ih_get(g_rbe.b.history, seat, through, &f) && f.present) ref = f.buttons;
        if (ref < 0) continue;
        for (uint32_t t = through + 1; t <= through + runway; ++t) {
            const int b = psx_netplay_rb_tip_hold_peek_buttons(seat, t);
            if (b < 0) break;
            if (b != ref) return 1;
        }
    }
    return 0;
}
