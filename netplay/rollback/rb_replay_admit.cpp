// An episode's replay admitted tick by tick on its sealed rows: before each
// replayed tick the session asks whether it may run (the rows of every seat
// are armed onto the pads through the binding's callback), and after its
// frame tells the engine it finished (the tick is audited, the ownership
// step runs, and the next tick is armed or the proof at the target begins).
// The session's sim tick stays at the live tip while its replay runs below
// it, so the replayed tick is the engine's own cursor (`replay_tick`).
#include <cstdio>

#include "mnet_input.h"
#include "mnet_rollback.h"
#include "psx_netplay_digest.h"
#include "psx_scheduler.h"
#include "rollback/rb_engine_state.h"
#include "rollback/rb_episode_state.h"

namespace {

constexpr uint64_t kReplayStallMs = 5000;

bool admit_active() { return g_rbe.rb && mnet_rb_is_active(g_rbe.rb); }
uint32_t admit_phase() { return g_rbe.rb ? mnet_rb_get_phase(g_rbe.rb) : 0; }

// The last tick the replay runs: the target, or the proof's tick when a
// raise moved it past (an empty span runs none: its load is its proof).
uint32_t last_tick() {
    const uint32_t target = mnet_rb_get_target_tick(g_rbe.rb), verify = psx_netplay_rb_replay_verify_tick();
    return verify > target ? verify : target;
}

// A remote seat's row not yet known real is read again (the wire first):
// an input that came since the seal replaces the row.
void refresh_row(uint32_t sim) {
    MNetRollback* rb = g_rbe.rb;
    for (int seat = 0; seat < rbe_seat_count() && seat < 8; ++seat) {
        if (seat == rbe_local_slot()) continue;
        MNetInputFrame f{};
        if (mnet_rb_get_sealed_frame(rb, seat, sim, &f) && !f.predicted) continue;
        mnet_rb_resign_slot_range(rb, seat, sim, sim);
    }
}

}  // namespace

int rb_arm_rows_ready(uint32_t sim) {
    NetplayRbEngine& e = g_rbe;
    if (!e.rb || !mnet_rb_inputs_sealed(e.rb) || !mnet_rb_tick_in_sealed_span(e.rb, sim)) return 1;
    for (int seat = 0; seat < rbe_seat_count() && seat < 8; ++seat) {
        if (mnet_rb_seat_row_authoritative(e.rb, seat, sim)) continue;
        if (e.arm_wait_logged != sim + 1) {
            e.arm_wait_logged = sim + 1;
            rbe_say(
                "psxmorvek: rb arm wait rows sim=%u slot=%d (seat row not authoritative — waiting for peer seals)\n",
                sim, seat);
        }
        return 0;
    }
    return 1;
}

void rb_arm_replay_tick(uint32_t sim) {
    NetplayRbEngine& e = g_rbe;
    if (e.rb && e.b.apply_frame_slot) {
        if (e.b.publish_history) e.b.publish_history(sim);
        for (int seat = 0; seat < rbe_seat_count() && seat < 8; ++seat) {
            MNetInputFrame f{};
            if (!mnet_rb_get_sealed_frame(e.rb, seat, sim, &f)) continue;
            // A guess that travelled in a peer's rows (a tick it had not
            // sampled yet) fills the span but is no one's real input.
            const int real = mnet_rb_seat_row_authoritative(e.rb, seat, sim) && !f.predicted;
            e.b.apply_frame_slot(seat, sim, f.buttons, f.lx, f.ly, f.pad_type, f.rx, f.ry, real);
        }
    }
    // The replayed tick is counted at its frame's end (psx_netplay_rb_note_replayed_tick).
    e.replay_tick = sim;
    e.needs_advance = 1;
    e.replay_progress_ms = rbe_stamp();
    rbe_say("psxmorvek: rb arm sim=%u (target=%u)\n", sim, e.rb ? mnet_rb_get_target_tick(e.rb) : 0);
    psx_netplay_rb_log_resim_tick_audit(sim, "arm");
}

void psx_netplay_rb_replay_seek(uint32_t sim) {
    NetplayRbEngine& e = g_rbe;
    if (!e.rb) return;
    e.replay_tick = sim;
    e.needs_advance = 0;
    e.admit_stall_logged = 0;
    if (admit_phase() == MNET_RB_REPLAY && sim <= last_tick() && rb_arm_rows_ready(sim)) rb_arm_replay_tick(sim);
}

int psx_netplay_rb_try_admit() {
    NetplayRbEngine& e = g_rbe;
    if (!e.bound) return 0;
    if (e.live_realign_pending || (e.pending_load_valid && !admit_active())) {
        if (rbe_cpu()) psx_netplay_rb_try_apply_pending_load();
        return 0;
    }
    if (!rbe_session() || !admit_active() || e.pending_resume_valid) return 0;
    const uint32_t ph = admit_phase();
    if (ph == MNET_RB_SEAL || ph >= MNET_RB_VERIFY) return 0;
    if (ph == MNET_RB_PHASE_BASELINE) {
        if (rbe_cpu()) psx_netplay_rb_try_apply_pending_load();
        rb_maybe_send_baseline();
        if (psx_netplay_rb_baseline_proven()) psx_netplay_rb_enter_replay(nullptr, nullptr);
        return admit_phase() == MNET_RB_REPLAY && e.needs_advance && !e.pending_resume_valid ? 1 : 0;
    }
    if (ph != MNET_RB_REPLAY) return 0;
    if (e.pending_load_valid && !e.episode_snap_applied) {
        if (rbe_cpu()) psx_netplay_rb_try_apply_pending_load();
        return e.needs_advance ? 1 : 0;
    }
    if (e.needs_advance) {
        e.admit_stall_logged = 0;
        return 1;
    }
    const uint32_t sim = e.replay_tick, target = last_tick();
    if (sim > target) {
        if (!e.admit_stall_logged) {
            e.admit_stall_logged = 1;
            rbe_say("psxmorvek: rb try_admit stall sim=%u > target=%u (phase=Replay)\n", sim, target);
        }
        return 0;
    }
    refresh_row(sim);
    if (!rb_arm_rows_ready(sim)) return 0;
    rb_arm_replay_tick(sim);
    e.admit_stall_logged = 0;
    return 1;
}

void psx_netplay_rb_finish_frame() {
    NetplayRbEngine& e = g_rbe;
    if (!e.bound || !rbe_session() || admit_phase() != MNET_RB_REPLAY || !e.needs_advance) return;
    psx_scheduler_top_level_resume_clear();
    const uint32_t sim = e.replay_tick;
    e.replay_progress_ms = rbe_stamp();
    rbe_say("psxmorvek: rb finish_frame sim=%u target=%u\n", sim, mnet_rb_get_target_tick(e.rb));
    psx_netplay_rb_log_resim_tick_audit(sim, "fin");
    // The tick's snapshot is the session's to request at its frame end, and
    // to take at the safe point after it; its session tick stays at the tip.
    e.needs_advance = 0;
    psx_netplay_rb_ownership_step();
    // A re-replay the step scheduled moves the replay to its load instead.
    if (admit_phase() != MNET_RB_REPLAY || e.pending_load_valid) return;
    e.replay_tick = sim + 1;
    if (sim >= psx_netplay_rb_replay_verify_tick()) {
        const CPUState* cpu = rbe_cpu();
        psx_netplay_rb_enter_verify_at_tip(sim, cpu ? netplay_core_digest(cpu) : 0, netplay_av_digest());
        return;
    }
    refresh_row(sim + 1);
    if (rb_arm_rows_ready(sim + 1)) rb_arm_replay_tick(sim + 1);
}

uint32_t psx_netplay_rb_replay_tick() { return g_rbe.replay_tick; }

int psx_netplay_rb_proving() { return admit_phase() == MNET_RB_VERIFY; }

int psx_netplay_rb_replay_admits() {
    const NetplayRbEngine& e = g_rbe;
    return admit_phase() == MNET_RB_REPLAY && !e.pending_load_valid && !e.pending_resume_valid &&
           !e.live_realign_pending;
}

int psx_netplay_rb_replay_armed(uint32_t* tick) {
    const NetplayRbEngine& e = g_rbe;
    if (!e.needs_advance || admit_phase() != MNET_RB_REPLAY) return 0;
    if (tick) *tick = e.replay_tick;
    return 1;
}

uint32_t psx_netplay_rb_confirmed_remaining() {
    NetplayRbEngine& e = g_rbe;
    if (!rbe_session() || !e.rb || (!mnet_rb_is_resimulating(e.rb) && !admit_active())) return 0;
    // The replay's tick is the live one while it runs (the session's stays at the tip).
    const uint32_t live = admit_phase() == MNET_RB_REPLAY ? e.replay_tick : rbe_live_tick();
    if (live == ~0u) return 0;
    const uint32_t frontier = psx_netplay_rb_confirmed_frontier(live + 1);
    uint32_t r = frontier > live ? frontier - live : 0;
    if (admit_active()) {
        const uint32_t target = mnet_rb_get_target_tick(e.rb);
        const uint32_t cap = target > live ? target - live : 0;
        if (r > cap) r = cap;
    }
    return r;
}

void psx_netplay_rb_poll_replay_stall() {
    NetplayRbEngine& e = g_rbe;
    if (!admit_active() || admit_phase() != MNET_RB_REPLAY || !e.replay_progress_ms) return;
    const uint64_t now = rbe_stamp();
    if (now < e.replay_progress_ms || now - e.replay_progress_ms < kReplayStallMs) return;
    e.replay_progress_ms = 0;
    rb_abort_episode("replay stall (no finish_frame after resume)");
}
