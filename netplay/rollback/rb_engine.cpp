// The rollback engine's state, binding, start, restart, shutdown and cold
// reset; the bookkeeping record's host callbacks; the snapshot policy
// settings; the simple queries; the scheduler's shims and gates.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu_vram_dirty.h"
#include "mnet_hash_check.h"
#include "mnet_input.h"
#include "mnet_rollback.h"
#include "mnet_sched.h"
#include "psx_boot_state.h"
#include "psx_cpu.h"
#include "psx_host_options.h"
#include "psx_host_time.h"
#include "psx_irq_delivery.h"
#include "psx_netplay_diag.h"
#include "psx_netplay_digest.h"
#include "psx_scheduler.h"
#include "psx_snap_ring.h"
#include "rollback/rb_engine_state.h"
#include "rollback/rb_episode_state.h"
#include "rollback/rb_joint_recovery.h"

// Holds the engine's shared state and builds it up and tears it down around a match. A binding
// supplies pointers to the host's session, CPU, history and settings; starting then creates the
// snapshot ring and the bookkeeping record, whose callbacks work on this same state. A load asked
// for by the record is only noted here as pending, while a save is written to the ring at once.
// The scheduler reaches the engine through the gate functions that np_sched_bind hands it. Bind
// before starting, because a start without a binding or session ends as a shutdown.
NetplayRbEngine g_rbe{};
NetplayRbAliases g_rb_aliases{};

// Leaves the holdoff that follows a tip hold alone; clear_tip_hold in this file drops that as
// well.
void rbe_clear_tip_hold(NetplayRbEngine& e) {
    e.tip_hold_until = 0;
    e.tip_hold_enter_ms = e.tip_hold_quiet_t0_ms = 0;
    e.tip_hold_block_quiet = 0;
    e.tip_hold_coalesce_n = 0;
    e.tip_hold_rereplay_pending = 0;
    e.tip_hold_rereplay_from = e.tip_hold_rereplay_mismatch = 0;
    e.tip_extend_from_tick = e.tip_extend_prime_tick = 0;
    e.tip_extend_rereplay = 0;
}

namespace {

// Null means the host's monotonic clock is used.
uint64_t (*s_clock)() = nullptr;
void (*s_snap_loaded)() = nullptr;

// Each setting is read from the host options once and then kept, so it cannot change in the middle
// of a match. A zeroed record means nothing has been read yet.
struct Latch {
    int interval_read, dense_read, fmv_read, kf_read;
    uint32_t interval, dense, fmv;
    int kf;
};
Latch s_latch{};

// Parses "%u"; false for an empty, unparsable or out-of-range value.
bool parse_u(const char* v, uint32_t lo, uint32_t hi, uint32_t* out) {
    if (!v || !*v) return false;
    unsigned n = 0;
    char tail = 0;
    // The extra %c catches trailing text: "16" converts one item and passes, "16x" converts two
    // and is refused. On refusal the output is untouched, so the caller's default stands.
    if (std::sscanf(v, "%u%c", &n, &tail) != 1 || n < lo || n > hi) return false;
    *out = n;
    return true;
}

// ---- the bookkeeping record's host callbacks ------------------------------

int host_save_state(void*, uint32_t tick) {
    NetplayRbEngine& e = g_rbe;
    CPUState* cpu = rbe_cpu();
    if (!e.bound || !cpu || !e.snaps || !e.b.bios_identity || !e.b.entry_pc) return -1;
    // The snapshot needs a PC that execution can resume from. When none can be picked the save is
    // refused, since a state without one could not be continued.
    const uint32_t pc = psx_netplay_rb_pick_snap_resume_pc(cpu, 0);
    if (!pc) return -1;
    // The chosen PC goes into a copy, so saving does not move the running CPU.
    CPUState copy = *cpu;
    copy.pc = pc;
    return netplay_snap_ring_save(e.snaps, tick, &copy, *e.b.bios_identity, *e.b.entry_pc) ? 0 : -1;
}

// Only records the request and reports success; the machine state has not changed when this
// returns. Until the flag is cleared, psx_netplay_rb_load_pending reports the load as outstanding.
int host_load_state(void*, uint32_t tick) {
    g_rbe.pending_load_valid = 1;
    g_rbe.pending_load_tick = tick;
    return 0;
}

int host_advance_sim(void*) { return 0; }

// 0 also stands for "no CPU bound", so a zero here is not proof of a computed digest.
uint32_t host_state_digest(void*) {
    CPUState* cpu = rbe_cpu();
    return g_rbe.bound && cpu ? netplay_core_digest(cpu) : 0;
}

int host_hash_confirm_through(void*, uint32_t tick) {
    return g_rbe.b.hash_check ? mnet_hc_confirm_through(g_rbe.b.hash_check, tick) : 0;
}

// The user pointer must point to a uint32_t tick; null confirms nothing.
int host_hash_confirm_promote(void* user) {
    if (!user || !g_rbe.b.hash_check) return 0;
    return mnet_hc_confirm_through(g_rbe.b.hash_check, *static_cast<const uint32_t*>(user));
}

// Looks in three places in order: the session's record, the history, and finally an invented idle
// row. A real record therefore replaces an earlier guess for the same tick.
int host_get_input_row(void*, int slot, uint32_t tick, MNetInputFrame* out) {
    MNetInputHistory* h = g_rbe.b.history;
    if (!h || !out) return 0;
    MNetSession* s = rbe_session();
    if (s && slot >= 0) {
        // Session records are filed under the wire tick, while the history is filed under the sim
        // tick, so the tick is translated for the lookup only.
        const uint32_t wire = np_sched_wire_for_sim(tick);
        uint8_t payload[32];
        uint32_t len = 0;
        // At least 8 payload bytes are required before the pad is copied out of the buffer.
        if (rbe_sess_peek_record(s, slot, slot == rbe_local_slot(), wire, payload, &len) && len > 7) {
            PsxNetPad pad{};
            std::memcpy(&pad, payload, sizeof pad);
            if (pad.type >= 4) pad.type = 0;
            pad.valid = 1;
            MNetInputFrame f{};
            netplay_ih_pad_to_frame(&pad, tick, 0, &f);
            // The row is stored as real before it is returned, so later lookups and the search for
            // predicted ticks see the same input that was handed out.
            if (mnet_ih_promote(h, slot, &f)) {
                *out = f;
                return 1;
            }
        }
    }
    if (mnet_ih_get(h, slot, tick, out)) return 1;
    // The guess is stored, so asking again for this tick gives the same row until real input or
    // another guess replaces it.
    return mnet_ih_invent_idle(h, slot, tick, out);
}

// Forgets what both sides have agreed on; with agreed_valid at 0, rbe_tick_protected no longer
// shields the agreed span.
void clear_watermark(NetplayRbEngine& e) {
    e.agreed_valid = 0;
    e.agreed_through = e.agreed_span_lo = 0;
    e.peer_resolved_through = 0;
    std::memset(e.peer_frontier, 0, sizeof e.peer_frontier);
    e.local_advertised_through = 0;
    e.peer_resolved_hb_last_ms = 0;
    e.peer_resolved_gate_expired = 0;
    e.peer_resolved_wait_t0_ms = 0;
    e.past_frontier_sticky = 0;
}

void clear_tip_hold(NetplayRbEngine& e) {
    rbe_clear_tip_hold(e);
    e.post_tip_hold_holdoff_t0_ms = 0;
}

void clear_fmv(NetplayRbEngine& e) {
    e.fmv_media_active = 0;
    e.fmv_settle_until = e.fmv_lockstep_until = 0;
    e.fmv_media_end_valid = 0;
    e.fmv_media_end = e.fmv_dense_through = 0;
    e.fmv_desync_hold = e.fmv_lockstep = e.post_fmv_heal_sticky = 0;
    e.platform_nondet = 0;
    e.platform_accepted_fork = 0;
    rb_fmv_clear();
}

void clear_streaks(NetplayRbEngine& e) {
    // 0 means no cap, so the next load may be at any tick until another fork lowers it.
    e.bl_fork_cap = 0;
    e.fork_cap_bisect_said = e.fork_cap_floor_said = e.fork_cap_refuse_said = 0;
    e.fork_streak = e.fork_streak_tick = 0;
    e.bl_mismatch_streak = 0;
    e.resim_diverge_streak = e.resim_diverge_tick = 0;
    e.peer_nack_floor = 0;
    e.peer_ahead_force_load = 0;
    e.peer_ahead_light_episode = 0;
}

// Frees the record and the ring and puts the remaining state back to its idle values. The binding
// is not touched, which lets rb_start call this first and then build on the same binding. The flag
// decides whether the interrupt resume latches are cleared too.
void rb_shutdown(int flag) {
    NetplayRbEngine& e = g_rbe;
    mnet_rb_destroy(e.rb);
    // Nulled at once, because the queries below test this pointer to tell whether an engine
    // exists.
    e.rb = nullptr;
    mbe_snap_ring_destroy(e.snaps);
    e.snaps = nullptr;
    if (flag) psx_irq_clear_resume_latches();
    psx_netplay_rb_cold_reset();
    gpu_vram_dirty_set_tracking(0);
    boot_state_vram_mirror_reset();
    rbe_pin_free();
    e.pending_save_valid = e.pending_load_valid = e.pending_resume_valid = 0;
    e.frame_end_tick = e.live_tip = e.tip_snap_owed = 0;
    e.resume_in_place = e.local_resume_in_place = 0;
    e.pending_save_tick = e.pending_load_tick = e.pending_resume_pc = 0;
    e.auth_snap_through = 0;
    e.empty_span_verify_pending = e.episode_snap_applied = e.needs_advance = e.live_realign_pending = 0;
    e.replay_tick = e.arm_wait_logged = 0;
    e.admit_stall_logged = 0;
    e.rewind_cooldown_until = 0;
    e.promote_sweep = 0;
    e.hc_fork_fresh_from = 0;
    e.correction_pending = e.correction_seat = 0;
    e.correction_wait_logged = 0;
    e.correction_tick = 0;
    e.last_begin_mismatch = -1;
    clear_fmv(e);
    e.resim_diverge_streak = e.resim_diverge_tick = 0;
    e.begin_seen = 0;
    e.bl_mismatch_streak = 0;
    clear_tip_hold(e);
    e.ownership_skip_snap = 0;
    rb_ownership_clear();
    e.last_commit_epoch = -1;
    // -1 lies below every epoch. With 0 here, epoch 0 would already count as ended when a peer's
    // abort for it arrives.
    for (int64_t& v : e.last_ended_epoch) v = -1;
    for (int64_t& v : e.peer_commit_epoch) v = -1;
    for (uint32_t& v : e.peer_commit_tick) v = 0;
    clear_streaks(e);
    e.last_good_bb_pc = 0;
    clear_watermark(e);
    e.epoch = 0;
    // Starts at -1 for the same reason: a first abort for epoch 0 would otherwise be dropped as a
    // repeat.
    e.peer_abort_last_epoch = -1;
    e.abort_wire_class = 1;
    e.abort_wire_realign_tick = 0;
    e.abort_from_peer = 0;
    e.rtt_ema_ms = 0;
    e.episode_count = 0;
    e.episode_load_tick = 0;
    e.episode_baseline_matched = 0;
    e.saves_ok = e.saves_refused = e.last_save_tick = e.last_save_pc = 0;
    e.resim_audit_valid = 0;
}

// The scheduler is given this table's address, so it has to live as long as the program does.
const PsxResumeRecoveryOps kRecovery = {psx_netplay_rb_recover_null_pc};

void rb_start(int flag) {
    NetplayRbEngine& e = g_rbe;
    if (!e.bound || !e.b.session) {
        rb_shutdown(flag);
        return;
    }
    MNetSession* s = *e.b.session;
    // Starting over an engine that still runs is allowed: the old ring and record are released
    // before new ones are made.
    rb_shutdown(flag);
    if (!e.bound || !s) return;
    if (flag) psx_irq_clear_resume_latches();
    // Must come after the shutdown above, which switches the tracking off.
    gpu_vram_dirty_set_tracking(1);
    boot_state_vram_mirror_reset();
    e.snaps = mbe_snap_ring_create(kRbRingDepth);
    e.tip_dense_fifo_n = e.tip_dense_fifo_head = 0;
    // Without a ring there is nothing to rewind to, so the tracking is switched off again and no
    // record is made; psx_netplay_rb_running then reports 0.
    if (!e.snaps) {
        std::printf("psxmorvek: rb snap ring create FAILED — rewind disabled\n");
        gpu_vram_dirty_set_tracking(0);
        boot_state_vram_mirror_reset();
        return;
    }
    MNetRollbackConfig cfg{};
    // Each host value is reached through a pointer that may be null. The fallbacks are slot 0, a
    // delay of 2 and two seats.
    cfg.local_slot = e.b.local_slot ? uint32_t(*e.b.local_slot) : 0;
    // A negative delay becomes 0 before the cast; -1 would otherwise turn into 4294967295.
    cfg.input_delay = e.b.input_delay ? uint32_t(*e.b.input_delay < 0 ? 0 : *e.b.input_delay) : 2;
    cfg.history_window = 0;
    int32_t seats = e.b.seat_count ? *e.b.seat_count : 2;
    // Held to 2 through 8: a lone seat is raised to 2 and 12 is cut to 8.
    cfg.seat_count = uint32_t(seats < 2 ? 2 : seats > 8 ? 8 : seats);
    cfg.tip_runway = kRbTipRunway;
    cfg.tip_seal_slack = 0;
    cfg.light_tip_max_depth = kRbLightTipDepth;
    cfg.peer_mask = 0;
    MNetRollbackHostCallbacks cb{};
    cb.save_state = host_save_state;
    cb.load_state = host_load_state;
    cb.advance_sim = host_advance_sim;
    cb.state_digest = host_state_digest;
    cb.hash_confirm_through = host_hash_confirm_through;
    cb.get_input_row = host_get_input_row;
    // This callback gets its tick through the user pointer, unlike hash_confirm_through above,
    // which takes it as an argument.
    cb.contract.promote = host_hash_confirm_promote;
    e.rb = mnet_rb_create(&cfg, &cb);
    if (!e.rb) {
        std::printf("psxmorvek: rb session create FAILED\n");
        // The ring is of no use without the record, and the two must exist together for the engine
        // to count as running.
        mbe_snap_ring_destroy(e.snaps);
        e.snaps = nullptr;
        return;
    }
    std::memset(e.peer_frontier, 0, sizeof e.peer_frontier);
    e.epoch = 0;
    e.abort_from_peer = 0;
    e.abort_wire_realign_tick = 0;
    e.episode_count = 0;
    e.peer_abort_last_epoch = -1;
    e.abort_wire_class = 1;
    // The runtime reaches the null-PC recovery through this table only while
    // the engine runs.
    psx_scheduler_attach_resume_recovery(&kRecovery);
    std::printf("psxmorvek: rb snap ring ready depth=%u snap_interval=%u tip_dense=%u\n", mbe_snap_ring_depth(e.snaps),
                psx_netplay_rb_snap_interval(), psx_netplay_rb_snap_dense());
    std::fflush(stdout);
}

}  // namespace

// ---- shared helpers ---------------------------------------------------------

MNetSession* rbe_session() { return g_rbe.bound && g_rbe.b.session ? *g_rbe.b.session : nullptr; }
// The binding holds a pointer to the host's CPU pointer, so a CPU the host swaps in later is
// picked up on the next call.
CPUState* rbe_cpu() { return g_rbe.bound && g_rbe.b.cpu ? *g_rbe.b.cpu : nullptr; }
// Flushes after each line so that the log is complete up to the last event if the process stops.
void rbe_say(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stdout, fmt, ap);
    va_end(ap);
    std::fflush(stdout);
}

uint32_t rbe_live_tick() { return rbe_sess_sim_tick(rbe_session()); }
// Falls back to two seats when nothing is bound or the host's count is not positive.
int32_t rbe_seat_count() {
    const int32_t n = g_rbe.bound && g_rbe.b.seat_count ? *g_rbe.b.seat_count : 2;
    return n > 0 ? n : 2;
}
int32_t rbe_local_slot() { return g_rbe.bound && g_rbe.b.local_slot ? *g_rbe.b.local_slot : 0; }
// Never returns 0, because the fields that store these stamps use 0 for "not started". A clock
// reading of 0 becomes 1.
uint64_t rbe_stamp() {
    const uint64_t t = psx_netplay_rb_now_ms();
    return t ? t : 1;
}
// An interval of 0 or 1 means every tick, and the test comes first so that the modulo never
// divides by 0. With 16 the ticks are 0, 16, 32 and so on.
bool rbe_interval_tick(uint32_t t, uint32_t iv) { return iv <= 1 || t % iv == 0; }
// The pin is released with free, so its buffer has to come from malloc.
void rbe_pin_free() {
    std::free(g_rbe.pin_data);
    g_rbe.pin_data = nullptr;
    g_rbe.pin_valid = 0;
    g_rbe.pin_tick = 0;
    g_rbe.pin_size = 0;
}
// Puts the pinned snapshot back in the ring when the ring no longer has that tick. It succeeds
// only for the pinned tick itself and changes nothing if the ring still holds it.
bool rbe_ring_from_pin(uint32_t load) {
    NetplayRbEngine& e = g_rbe;
    if (!e.snaps || !e.pin_valid || e.pin_tick != load || !e.pin_data || !e.pin_size) return false;
    if (mbe_snap_ring_has(e.snaps, load)) return true;
    // The ring gets its own copy and the pin keeps its buffer; the two are freed separately. The
    // copy is freed here only when the ring refuses it.
    auto* copy = static_cast<uint8_t*>(std::malloc(e.pin_size));
    if (!copy) return false;
    std::memcpy(copy, e.pin_data, e.pin_size);
    if (!mbe_snap_ring_store(e.snaps, load, copy, e.pin_size)) {
        std::free(copy);
        return false;
    }
    return mbe_snap_ring_has(e.snaps, load);
}
// True for the pinned tick, the load tick of a running episode and the agreed span, both ends
// included.
bool rbe_tick_protected(uint32_t t) {
    const NetplayRbEngine& e = g_rbe;
    if (e.pin_valid && e.pin_tick == t) return true;
    if (e.rb && mnet_rb_is_active(e.rb) && mnet_rb_get_load_tick(e.rb) == t) return true;
    return e.agreed_valid && t >= e.agreed_span_lo && t <= e.agreed_through;
}

void psx_netplay_rb_set_clock(uint64_t (*clock)()) { s_clock = clock; }
void psx_netplay_rb_set_snap_loaded_hook(void (*hook)()) { s_snap_loaded = hook; }
void rbe_note_snap_loaded() {
    if (s_snap_loaded) s_snap_loaded();
}
// A replacement clock moves all the engine's timing with it, since the stamps and the scheduler's
// gate read the time here.
uint64_t psx_netplay_rb_now_ms() { return s_clock ? s_clock() : psx_host_mono_ms(); }

// ---- settings ---------------------------------------------------------------

uint32_t psx_netplay_rb_snap_interval() {
    if (!s_latch.interval_read) {
        s_latch.interval_read = 1;
        // The default is set first; a value such as 40 lies outside 1 to 32 and leaves 16 in
        // force.
        s_latch.interval = 16;
        parse_u(psx_host_option("PSX_NET_SNAP_INTERVAL"), 1, 32, &s_latch.interval);
    }
    return s_latch.interval;
}

uint32_t psx_netplay_rb_snap_dense() {
    if (!s_latch.dense_read) {
        s_latch.dense_read = 1;
        s_latch.dense = 8;
        // 0 is accepted here, unlike for the intervals.
        parse_u(psx_host_option("PSX_NET_SNAP_DENSE"), 0, kRbDenseMax, &s_latch.dense);
    }
    return s_latch.dense;
}

int psx_netplay_rb_fmv_media_kf() {
    if (!s_latch.kf_read) {
        s_latch.kf_read = 1;
        const char* v = psx_host_option("PSX_NET_FMV_MEDIA_KF");
        // On unless the value begins with the character 0, so an unset or empty option leaves it
        // on.
        s_latch.kf = !(v && *v == '0');
    }
    return s_latch.kf;
}

uint32_t psx_netplay_rb_fmv_snap_interval() {
    if (!s_latch.fmv_read) {
        s_latch.fmv_read = 1;
        const char* v = psx_host_option("PSX_NET_FMV_SNAP_INTERVAL");
        // 2 applies only when the option is unset or empty and media key frames are on. A value
        // that is set but refused, such as 99, leaves 4.
        s_latch.fmv = (!v || !*v) && psx_netplay_rb_fmv_media_kf() ? 2 : 4;
        parse_u(v, 1, 16, &s_latch.fmv);
    }
    return s_latch.fmv;
}

// The next query of each setting reads its option again.
void psx_netplay_rb_relatch_settings() { s_latch = Latch{}; }

// ---- start and shutdown -----------------------------------------------------

void psx_netplay_rb_bind(const PsxNetplayRbBinding* binding) {
    if (!binding) {
        g_rbe.b = PsxNetplayRbBinding{};
        g_rbe.bound = 0;
        return;
    }
    // The structure is copied, but the pointers in it still refer to the host's variables, which
    // must outlive the binding.
    g_rbe.b = *binding;
    g_rbe.bound = 1;
}

void psx_netplay_rb_start() { rb_start(1); }

void psx_netplay_rb_restart_after_load() {
    // Passing 0 leaves the interrupt resume latches as they are, where a normal start clears them.
    // Everything else is rebuilt, so snapshots from before the load are gone.
    rb_start(0);
    std::printf("psxmorvek: rb host timeline restarted after netplay load\n");
    std::fflush(stdout);
    std::fflush(stderr);
}

void psx_netplay_rb_shutdown() {
    // Detached before the teardown, so the runtime cannot enter the recovery while the state
    // behind it is being freed.
    psx_scheduler_attach_resume_recovery(nullptr);
    rb_shutdown(1);
}

// Clears episode, joint recovery, boot digest, pending work and movie state but does not destroy
// the ring or the record. rb_shutdown runs it as one of its steps.
void psx_netplay_rb_cold_reset() {
    NetplayRbEngine& e = g_rbe;
    np_cd_bisect_cold_reset();
    g_rbep = NetplayRbEpisode{};
    e.tip_dense_fifo_n = e.tip_dense_fifo_head = 0;
    e.joint_recovery = e.joint_load_valid = 0;
    e.joint_load = e.joint_target = 0;
    rb_joint_clear();
    e.local_post_sent = 0;
    e.post_target = 0;
    rbe_pin_free();
    e.boot_dig0_local_valid = e.boot_dig0_peer_valid = 0;
    e.boot_dig0_local_core = e.boot_dig0_peer_core = 0;
    // Until this is set again, the boot digest gate can hold the first tick, so a new match has to
    // agree on its boot state afresh.
    e.boot_dig0_synced = 0;
    e.boot_dig0_wait_kind_logged = e.boot_dig0_mismatch_logged = 0;
    e.boot_dig0_last_rexmit_ms = 0;
    e.boot_dig0_mismatch_since_ms = 0;
    e.stat_replay_ticks = 0;
    e.stat_replay_ticks_total = 0;
    e.pending_save_valid = e.pending_load_valid = e.pending_resume_valid = 0;
    e.frame_end_tick = e.live_tip = e.tip_snap_owed = 0;
    e.resume_in_place = e.local_resume_in_place = 0;
    e.auth_snap_through = 0;
    e.live_realign_pending = 0;
    clear_fmv(e);
    e.rewind_cooldown_until = 0;
    e.last_good_bb_pc = 0;
}

// ---- queries ----------------------------------------------------------------

int psx_netplay_rb_running() { return g_rbe.rb && g_rbe.snaps; }
int psx_netplay_rb_active() { return g_rbe.rb ? mnet_rb_is_active(g_rbe.rb) != 0 : 0; }
int psx_netplay_rb_is_resimulating() { return g_rbe.rb ? mnet_rb_is_resimulating(g_rbe.rb) != 0 : 0; }
int psx_netplay_rb_tip_holding() { return g_rbe.rb ? mnet_rb_is_tip_holding(g_rbe.rb) != 0 : 0; }
uint32_t psx_netplay_rb_phase() { return g_rbe.rb ? mnet_rb_get_phase(g_rbe.rb) : 0; }
int psx_netplay_rb_handshaking() {
    // The phase reads 0 when there is no record, so the record and its active state are tested as
    // well before the phase is trusted.
    const uint32_t ph = psx_netplay_rb_phase();
    return g_rbe.rb && mnet_rb_is_active(g_rbe.rb) && (ph == MNET_RB_SEAL || ph == MNET_RB_PHASE_BASELINE);
}
uint32_t psx_netplay_rb_episode_target() {
    return g_rbe.rb && mnet_rb_is_active(g_rbe.rb) ? mnet_rb_get_target_tick(g_rbe.rb) : 0;
}
uint32_t psx_netplay_rb_tip_runway() { return g_rbe.rb ? mnet_rb_get_tip_runway(g_rbe.rb) : 0; }
uint32_t psx_netplay_rb_tip_hold_invent_slack() {
    // No slack is given while a repeated replay is pending, even if the record has some
    // configured.
    return g_rbe.rb && !g_rbe.tip_hold_rereplay_pending ? mnet_rb_get_tip_seal_slack(g_rbe.rb) : 0;
}
int psx_netplay_rb_tip_hold_rereplay_pending() { return g_rbe.tip_hold_rereplay_pending; }
uint32_t psx_netplay_rb_tip_hold_rereplay_from() {
    return g_rbe.tip_hold_rereplay_pending ? g_rbe.tip_hold_rereplay_from : 0;
}
void psx_netplay_rb_tip_hold_block_quiet(int flag) {
    if (flag) {
        // A block is accepted only during a tip hold; clearing it works at any time. Setting it
        // also restarts the quiet timer, so quiet time gathered before the block does not count.
        if (!psx_netplay_rb_tip_holding()) return;
        g_rbe.tip_hold_block_quiet = 1;
        g_rbe.tip_hold_quiet_t0_ms = 0;
    } else {
        g_rbe.tip_hold_block_quiet = 0;
    }
}
int psx_netplay_rb_load_pending() {
    const NetplayRbEngine& e = g_rbe;
    // Covers noted but unfinished loads and resumes, a queued live realign and a joint recovery.
    return e.joint_recovery || e.pending_load_valid || e.pending_resume_valid || e.live_realign_pending;
}
uint32_t psx_netplay_rb_baseline_fork_cap() { return g_rbe.bl_fork_cap; }
uint32_t psx_netplay_rb_episode_count() { return g_rbe.episode_count; }
void psx_netplay_rb_note_replayed_tick() {
    ++g_rbe.stat_replay_ticks;
    ++g_rbe.stat_replay_ticks_total;
    // The stamp marks when the replay last moved forward.
    g_rbe.replay_progress_ms = rbe_stamp();
}
uint32_t psx_netplay_rb_take_replay_ticks() {
    const uint32_t n = g_rbe.stat_replay_ticks;
    // Reading empties this counter, so it suits one consumer; the running total is kept
    // separately.
    g_rbe.stat_replay_ticks = 0;
    return n;
}
uint64_t psx_netplay_rb_replay_ticks_total() { return g_rbe.stat_replay_ticks_total; }
uint32_t psx_netplay_rb_rtt_estimate_ms() { return uint32_t(g_rbe.rtt_ema_ms); }

uint32_t psx_netplay_rb_ready_budget_ms(uint32_t rtt_ms) {
    if (rtt_ms < 4) return 4000;
    // Ten round trips, kept within 4000 to 12000 ms: 100 gives 4000, 500 gives 5000 and 2000 gives
    // 12000. The 64-bit product cannot overflow.
    const uint64_t b = uint64_t(rtt_ms) * 10;
    return uint32_t(b < 4000 ? 4000 : b > 12000 ? 12000 : b);
}
uint32_t psx_netplay_rb_snap_count() { return g_rbe.snaps ? mbe_snap_ring_count(g_rbe.snaps) : 0; }
uint32_t psx_netplay_rb_sticky_bb_pc() { return g_rbe.last_good_bb_pc; }
void psx_netplay_rb_cpu_for_present_digest(CPUState* dst, const CPUState* cpu) {
    if (!dst || !cpu) return;
    *dst = *cpu;
    // The PC is zeroed so that it cannot make two digests differ when the rest of the state is
    // equal.
    dst->pc = 0;
}
int psx_netplay_rb_platform_fork_accepted(uint32_t tick) {
    // 0 means no fork has been accepted, so tick 0 is never reported as one.
    return g_rbe.platform_accepted_fork && g_rbe.platform_accepted_fork == tick;
}
int psx_netplay_rb_top_level_resume_active() { return psx_scheduler_top_level_resume_active(); }
int psx_netplay_rb_rewind_suppressed() {
    // Without a session there is no live tick to compare, so any cooldown that is set suppresses
    // rewinds. With one, a cooldown until 524 holds through tick 523 and ends at 524.
    if (!rbe_session()) return g_rbe.rewind_cooldown_until != 0;
    return rbe_live_tick() < g_rbe.rewind_cooldown_until;
}
int psx_netplay_rb_take_promote_sweep() {
    // Read and clear: one request for a sweep is handed out once.
    const int v = g_rbe.promote_sweep;
    g_rbe.promote_sweep = 0;
    return v;
}

// ---- the scheduler's shims and gates ----------------------------------------

uint64_t np_gate_now_ms(void*) { return psx_netplay_rb_now_ms(); }
uint32_t np_gate_rtt_ms(void*) { return psx_netplay_rb_rtt_estimate_ms(); }
int np_gate_episode_active(void*) { return psx_netplay_rb_active() != 0; }
int np_gate_tip_holding(void*) { return psx_netplay_rb_tip_holding() != 0; }
int np_gate_lockstep_no_invent(void*) { return psx_netplay_rb_lockstep_no_invent() != 0; }
int np_gate_media_active(void*) { return psx_netplay_rb_fmv_media_active() != 0; }
int np_gate_desync_hold(void*) { return psx_netplay_rb_fmv_desync_hold() != 0; }
uint32_t np_gate_episode_count(void*) { return psx_netplay_rb_episode_count(); }
uint64_t np_gate_replay_ticks_total(void*) { return psx_netplay_rb_replay_ticks_total(); }
// The first cause that applies names the stall, so the order matters when several hold at once;
// the last tag is the fallback.
const char* np_gate_lockstep_stall_tag(void*) {
    const NetplayRbEngine& e = g_rbe;
    if (rb_media_playing()) return "fmv_media";
    if (e.fmv_desync_hold) return "fmv_desync_hold";
    if (psx_netplay_rb_post_fmv_heal_sticky()) return "heal_sticky";
    if (psx_netplay_rb_fmv_settle_active()) return "fmv_settle";
    return "fmv_lockstep";
}
int np_gate_pre_admit_hold(void*, uint32_t sim, uint32_t, const char** tag) {
    // Holds back only sim tick 1, and only outside an episode. The digest gate is tested last
    // because calling it can resend the local digest and write log lines.
    if (sim != 1 || psx_netplay_rb_active() || !psx_netplay_rb_boot_dig0_gate()) return 0;
    if (tag) *tag = "boot_dig0_wait";
    return 1;
}

namespace {

int sched_committed_delay(void*) { return rbe_sess_committed_delay(rbe_session()); }
int sched_request_delay(void*, int d) { return rbe_sess_request_delay(rbe_session(), d); }
int sched_has_remote_input(void*, int slot, uint32_t wire) {
    // Null outputs make this a pure test for the record's presence, and false asks for it as a
    // remote seat's.
    return rbe_sess_peek_record(rbe_session(), slot, false, wire, nullptr, nullptr);
}

}  // namespace

void np_sched_bind(const NpSchedConfig* c) {
    if (!c) {
        mnet_sched_bind(nullptr);
        return;
    }
    MNetSchedBinding b{};
    b.session = c->session;
    b.delay = c->delay;
    b.pred_depth = c->pred_depth;
    b.slot = c->slot;
    b.raised_floor = c->raised_floor;
    // The scheduler gets functions, not values, so it sees the engine's state as it is at the
    // moment it asks.
    b.now_ms = np_gate_now_ms;
    b.rtt_ms = np_gate_rtt_ms;
    b.episode_active = np_gate_episode_active;
    b.tip_holding = np_gate_tip_holding;
    b.lockstep_no_invent = np_gate_lockstep_no_invent;
    b.lockstep_stall_tag = np_gate_lockstep_stall_tag;
    b.media_active = np_gate_media_active;
    b.desync_hold = np_gate_desync_hold;
    b.pre_admit_hold = np_gate_pre_admit_hold;
    b.episode_count = np_gate_episode_count;
    b.replay_ticks_total = np_gate_replay_ticks_total;
    b.committed_delay = sched_committed_delay;
    b.request_delay = sched_request_delay;
    b.has_remote_input = sched_has_remote_input;
    mnet_sched_bind(&b);
}

void np_sched_reset_session() { mnet_sched_reset_session(); }
uint32_t np_sched_wire_for_sim(uint32_t sim) { return mnet_sched_wire_for_sim(sim); }
int np_sched_real_delay_enabled() { return mnet_sched_real_delay_enabled(); }
void np_sched_sync_delay_from_session() { mnet_sched_sync_delay_from_session(); }
int np_sched_pre_admit(uint32_t sim, uint32_t wire, const MNetSessionStats* st) {
    return mnet_sched_pre_admit(sim, wire, st);
}
int np_sched_on_remote_miss(int slot, uint32_t sim, uint32_t wire, const MNetSessionStats* st, int pd,
                            const char** reason) {
    return mnet_sched_on_remote_miss(slot, sim, wire, st, pd, reason);
}
void np_sched_note_remote_hit(int slot, uint32_t wire) { mnet_sched_note_remote_hit(slot, wire); }
void np_sched_post_admit(int flag) { mnet_sched_post_admit(flag); }
void np_sched_set_admit_stall(const char* t) { mnet_sched_set_admit_stall(t); }
void np_sched_clear_admit_stall() { mnet_sched_clear_admit_stall(); }
const char* np_sched_admit_stall_tag() { return mnet_sched_admit_stall_tag(); }
void np_sched_note_mispredict(uint32_t age) { mnet_sched_note_mispredict(age); }
void np_sched_note_episode_boundary() { mnet_sched_note_episode_boundary(); }
// Same effect as np_sched_note_episode_boundary, so calling both for one boundary would note it
// twice.
void psx_netplay_timesync_on_episode_boundary() { mnet_sched_note_episode_boundary(); }
void np_sched_arm_absurd_invent_catchup() { mnet_sched_arm_absurd_invent_catchup(); }
