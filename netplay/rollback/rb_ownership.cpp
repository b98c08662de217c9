// What a proven episode does next. When the confirmed inputs reach well past
// its target the replay keeps owning the catch-up: the episode commits and
// the next one (a hop of the chain) begins at the target at once, instead of
// holding at the tip. A chain is bounded by its hops and ticks, and after it
// went live no new chain starts for a while (the suppression). With fewer
// confirmed inputs the episode holds at the tip, or goes live when they are
// just ahead.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mnet_hash_check.h"
#include "mnet_input.h"
#include "mnet_rollback.h"
#include "psx_host_options.h"
#include "psx_netplay_rb.h"
#include "psx_snap_ring.h"
#include "rollback/rb_engine_state.h"
#include "rollback/rb_episode_state.h"
#include "rollback/rb_joint_recovery.h"

namespace {

constexpr uint32_t kFrontierReach = 128;
constexpr uint8_t kOwnerSyncCommit = 3;

// A decimal setting in [lo, hi]; `fallback` when unset, empty or outside.
uint32_t setting(const char* name, uint32_t lo, uint32_t hi, uint32_t fallback) {
    const char* v = psx_host_option(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    if (*end || n < long(lo) || n > long(hi)) return fallback;
    return uint32_t(n);
}

// The corrected seat of a new episode: the other seat of two, else ours.
int other_seat() {
    const int slot = rbe_local_slot();
    if (rbe_seat_count() < 2) return slot < 0 ? 0 : slot;
    return slot == 0 ? 1 : slot < 0 ? 1 : 0;
}

bool seat_confirmed(MNetSession* s, int seat, uint32_t t) {
    const NetplayRbEngine& e = g_rbe;
    uint8_t payload[32];
    uint32_t len = 0;
    if (s && rbe_sess_peek_record(s, seat, seat == rbe_local_slot(), np_sched_wire_for_sim(t), payload, &len) &&
        len > 7)
        return true;
    MNetInputFrame f{};
    return e.b.history && mnet_ih_get(e.b.history, seat, t, &f) && f.present && !f.predicted;
}

// The state of `tip` the next hop loads from: a pin kept at it, else the
// ring's snapshot copied into the pin, else the live machine itself while it
// still stands at the tip's frame end with the tip's snapshot owed (the
// proof runs before the guest goes on). The live machine is not serialised
// here: the frame end lies deep in the guest's run, where no load could
// resume; its snapshot is taken at the next safe point, in the frame after
// the tip, like every other.
bool pin_tip(uint32_t tip) {
    NetplayRbEngine& e = g_rbe;
    if (e.pin_valid && e.pin_tick == tip && e.pin_data) {
        if (tip > e.auth_snap_through) e.auth_snap_through = tip;
        rbe_say("psxmorvek: rb ownership chain keep verify pin tip=%u bytes=%zu\n", tip, e.pin_size);
        return true;
    }
    size_t len = 0;
    const uint8_t* img = e.snaps ? mbe_snap_ring_peek(e.snaps, tip, &len) : nullptr;
    auto* copy = img && len ? static_cast<uint8_t*>(std::malloc(len)) : nullptr;
    if (!copy) {
        if (rbe_cpu() && e.frame_end_tick == tip + 1 && e.pending_save_valid && e.pending_save_tick == tip) {
            e.live_tip = tip + 1;
            rbe_say("psxmorvek: rb ownership chain tip=%u — live tip kept (its snapshot owed to the next safe point)\n",
                    tip);
            return true;
        }
        rbe_say("psxmorvek: rb ownership chain tip=%u — CPU pin FAILED (skip-snap disabled)\n", tip);
        return false;
    }
    std::memcpy(copy, img, len);
    rbe_pin_free();
    e.pin_data = copy;
    e.pin_size = len;
    e.pin_tick = tip;
    e.pin_valid = 1;
    return true;
}

void clear_chain_counters() {
    NetplayRbEngine& e = g_rbe;
    e.replay_catchup_cap = e.ownership_chain_hops = e.ownership_chain_origin_tip = 0;
}

// The commit of a hop: the episode is proven through `tip` and the
// bookkeeping starts afresh for the next one.
void commit_hop(uint32_t tip) {
    NetplayRbEngine& e = g_rbe;
    const uint32_t load = mnet_rb_get_load_tick(e.rb), epoch = mnet_rb_get_epoch_id(e.rb);
    ++e.episode_count;
    e.agreed_valid = 1;
    e.agreed_through = tip;
    e.agreed_span_lo = std::min(load, tip);
    if (e.b.hash_check) mnet_hc_prime_after(e.b.hash_check, tip);
    psx_netplay_rb_advertise_agreed_resolved(tip);
    e.last_commit_epoch = e.last_ended_epoch[epoch & 7u] = epoch;
    rb_drop_stashed_begin(epoch);
    if (MNetSession* s = rbe_session(); s && tip)
        for (int i = 0; i < 3; ++i) rbe_sess_send_sync(s, epoch, 0, tip, 0, 0, kOwnerSyncCommit, 0);
    const bool pinned = pin_tip(tip);
    mnet_rb_session_reset(e.rb);
    rbe_clear_tip_hold(e);
    e.needs_advance = 0;
    e.ownership_skip_snap = pinned && ((e.pin_valid && e.pin_tick == tip) || e.live_tip == tip + 1);
    e.episode_snap_applied = e.empty_span_verify_pending = e.episode_baseline_matched = 0;
    rb_clear_episode_wire_state();
    psx_netplay_rb_post_reset();
    e.local_post_sent = 0;
    e.post_target = 0;
    e.bl_mismatch_streak = e.fork_streak = e.fork_streak_tick = 0;
    e.bl_fork_cap = e.peer_nack_floor = 0;
    if (!e.ownership_chain_origin_tip) e.ownership_chain_origin_tip = tip;
    ++e.ownership_chain_hops;
}

}  // namespace

void rb_ownership_clear() {
    NetplayRbEngine& e = g_rbe;
    e.ownership_chain = 0;
    e.ownership_chain_frontier = 0;
    clear_chain_counters();
    e.chain_suppress_until_ms = 0;
    e.chain_suppress_until_tip = 0;
}

void psx_netplay_rb_ownership_chain_unfollowed() {
    NetplayRbEngine& e = g_rbe;
    clear_chain_counters();
    e.ownership_skip_snap = 0;
}

PsxRbChainSettings psx_netplay_rb_chain_settings() {
    const NetplayRbEngine& e = g_rbe;
    const int delay = e.b.input_delay ? *e.b.input_delay : 0;
    const uint32_t ahead = delay >= 2 ? std::max<uint32_t>(6, uint32_t(delay) - 1) : 6;
    const bool media = rb_media_playing();
    PsxRbChainSettings c{};
    c.min_ahead = setting("PSX_RB_CHAIN_MIN_AHEAD", 1, 64, ahead);
    c.max_hops = setting("PSX_RB_CHAIN_MAX_HOPS", 0, 64, media ? 1 : 2);
    c.max_ticks = setting("PSX_RB_CHAIN_MAX_TICKS", 1, 512, media ? 8 : 48);
    c.suppress_ticks = setting("PSX_RB_CHAIN_SUPPRESS_TICKS", 0, 256, 48);
    c.suppress_ms = setting("PSX_RB_CHAIN_SUPPRESS_MS", 0, 5000, 800);
    return c;
}

uint32_t psx_netplay_rb_confirmed_frontier(uint32_t start) {
    const NetplayRbEngine& e = g_rbe;
    const uint32_t none = start ? start - 1 : 0;
    if (!e.b.history) return none;
    MNetSession* s = rbe_session();
    const int seats = rbe_seat_count();
    uint32_t t = start;
    for (; t < start + kFrontierReach; ++t) {
        bool all = true;
        for (int seat = 0; seat < seats && all; ++seat) all = seat_confirmed(s, seat, t);
        if (!all) break;
    }
    return t == start ? none : t - 1;
}

void psx_netplay_rb_ownership_exit_to_live(uint32_t tip, uint32_t frontier, const char* why, int suppress) {
    NetplayRbEngine& e = g_rbe;
    rbe_say("psxmorvek: rb ownership Live tip=%u frontier=%u (%s) — no TipHold\n", tip, frontier, why ? why : "?");
    rb_post_fmv_heal_live(tip);
    clear_chain_counters();
    if (e.rb && mnet_rb_is_tip_holding(e.rb)) {
        psx_netplay_rb_finalize_tip_hold();
    } else if (e.rb && mnet_rb_is_active(e.rb)) {
        psx_netplay_rb_enter_tip_hold(tip);
        if (mnet_rb_is_tip_holding(e.rb)) psx_netplay_rb_finalize_tip_hold();
    } else {
        ++e.episode_count;
        e.agreed_valid = 1;
        e.agreed_through = e.agreed_span_lo = tip;
        if (e.b.hash_check) mnet_hc_prime_after(e.b.hash_check, tip);
        psx_netplay_rb_advertise_agreed_resolved(tip);
        psx_netplay_timesync_on_episode_boundary();
    }
    if (suppress) {
        const PsxRbChainSettings c = psx_netplay_rb_chain_settings();
        e.chain_suppress_until_tip = c.suppress_ticks ? tip + c.suppress_ticks : 0;
        e.chain_suppress_until_ms = c.suppress_ms ? psx_netplay_rb_now_ms() + c.suppress_ms : 0;
        rbe_say("psxmorvek: rb ownership chain suppress until tip=%u +%ums (from tip=%u)\n", e.chain_suppress_until_tip,
                c.suppress_ms, tip);
    }
}

int psx_netplay_rb_ownership_on_post_match(uint32_t tip) {
    NetplayRbEngine& e = g_rbe;
    if (!e.rb) return kRbOwnLive;
    if (e.joint_recovery && tip >= e.joint_target) rb_joint_close("committed");
    const uint32_t frontier = psx_netplay_rb_confirmed_frontier(tip + 1);
    if (e.peer_ahead_light_episode) {
        e.peer_ahead_light_episode = 0;
        rbe_say("psxmorvek: rb peer-ahead light tip=%u frontier=%u → Live (no ownership chain)\n", tip, frontier);
        psx_netplay_rb_ownership_exit_to_live(tip, frontier, "peer-ahead light", 1);
        return kRbOwnLive;
    }
    if (g_rbfmv.heal_kf) {
        rbe_say("psxmorvek: rb post-FMV heal KF tip=%u frontier=%u → Live (no ownership chain)\n", tip, frontier);
        psx_netplay_rb_ownership_exit_to_live(tip, frontier, "post-FMV heal KF", 1);
        return kRbOwnLive;
    }
    const PsxRbChainSettings c = psx_netplay_rb_chain_settings();
    if (tip + c.min_ahead < frontier) {
        const uint64_t now = psx_netplay_rb_now_ms();
        if (e.chain_suppress_until_tip && tip >= e.chain_suppress_until_tip) e.chain_suppress_until_tip = 0;
        if (e.chain_suppress_until_ms && now >= e.chain_suppress_until_ms) e.chain_suppress_until_ms = 0;
        if (e.chain_suppress_until_tip || e.chain_suppress_until_ms) {
            rbe_say("psxmorvek: rb ownership chain SUPPRESS tip=%u frontier=%u min_ahead=%u (until_tip=%u) → Live\n",
                    tip, frontier, c.min_ahead, e.chain_suppress_until_tip);
            psx_netplay_rb_ownership_exit_to_live(tip, frontier, "chain suppress", 0);
            return kRbOwnLive;
        }
        const uint32_t span = e.ownership_chain_origin_tip ? tip - e.ownership_chain_origin_tip : 0;
        if ((c.max_hops && e.ownership_chain_hops >= c.max_hops) ||
            (e.ownership_chain_origin_tip && span >= c.max_ticks)) {
            rbe_say(
                "psxmorvek: rb ownership chain BUDGET tip=%u frontier=%u hops=%u span=%u (max_hops=%u "
                "max_ticks=%u) → Live\n",
                tip, frontier, e.ownership_chain_hops, span, c.max_hops, c.max_ticks);
            psx_netplay_rb_ownership_exit_to_live(tip, frontier, "chain budget", 1);
            return kRbOwnLive;
        }
        commit_hop(tip);
        const int slot = rbe_local_slot();
        if (slot != 0) {
            // The host begins every hop; a guest follows its begin.
            rbe_say(
                "psxmorvek: rb ownership chain tip=%u frontier=%u — wait FOLLOW (slot %d; skip-snap pin=%d hop=%u)\n",
                tip, frontier, slot, e.ownership_skip_snap, e.ownership_chain_hops);
            rb_apply_stashed_begin();
            return kRbOwnWaitFollow;
        }
        e.ownership_chain = 1;
        e.ownership_chain_frontier = frontier;
        const uint32_t mismatch = std::min(frontier, tip + 1);
        rbe_say(
            "psxmorvek: rb ownership chain tip=%u frontier=%u mismatch=%u (Replay owns catch-up — no TipHold; "
            "skip-snap pin=%d hop=%u)\n",
            tip, frontier, mismatch, e.ownership_skip_snap, e.ownership_chain_hops);
        const int begun = psx_netplay_rb_begin_rewind(mismatch, other_seat());
        e.ownership_chain = 0;
        e.ownership_chain_frontier = 0;
        if (begun) return kRbOwnHop;
        rbe_say("psxmorvek: rb ownership chain FAILED tip=%u frontier=%u — tip-hold\n", tip, frontier);
        e.ownership_skip_snap = 0;
        clear_chain_counters();
        psx_netplay_rb_enter_tip_hold(tip);
        return kRbOwnFailed;
    }
    if (tip >= frontier) {
        rbe_say("psxmorvek: rb ownership final tip=%u frontier=%u min_ahead=%u → tip-hold\n", tip, frontier,
                c.min_ahead);
        clear_chain_counters();
        psx_netplay_rb_enter_tip_hold(tip);
        return kRbOwnTipHold;
    }
    rbe_say("psxmorvek: rb ownership final tip=%u frontier=%u min_ahead=%u → Live (confirmed ahead)\n", tip, frontier,
            c.min_ahead);
    psx_netplay_rb_ownership_exit_to_live(tip, frontier, "final confirmed ahead", 1);
    return kRbOwnLive;
}

int psx_netplay_rb_ownership_chain_hops() { return int(g_rbe.ownership_chain_hops); }

void psx_netplay_rb_ownership_step() {
    NetplayRbEngine& e = g_rbe;
    if (!e.rb || mnet_rb_get_phase(e.rb) != MNET_RB_REPLAY) return;
    // The raise is the side's that began the episode: it announces it, and
    // a follower takes the announced target (its own frontier could differ,
    // and two targets would never prove one POST).
    if (mnet_rb_is_from_peer_notify(e.rb)) return;
    const uint32_t live = rbe_live_tick(), target = mnet_rb_get_target_tick(e.rb);
    const uint32_t frontier = psx_netplay_rb_confirmed_frontier(live + 1);
    if (std::max(live, target) >= frontier) return;
    uint32_t end = std::min(mnet_rb_get_seal_base_tick(e.rb) + 23, frontier);
    if (e.replay_catchup_cap && e.replay_catchup_cap < end) end = e.replay_catchup_cap;
    if (target >= end) return;
    const int32_t corrected = mnet_rb_get_corrected_slot(e.rb);
    const int seat = corrected >= 0 ? corrected : other_seat();
    // The confirmed inputs past the target become the history's, so the
    // raised rows are the ones the peer has.
    MNetSession* s = rbe_session();
    for (uint32_t t = target + 1; s && e.b.history && t <= end; ++t) {
        uint8_t payload[32];
        uint32_t len = 0;
        if (!rbe_sess_peek_record(s, seat, seat == rbe_local_slot(), np_sched_wire_for_sim(t), payload, &len) ||
            len < 8)
            continue;
        PsxNetPad pad{};
        std::memcpy(&pad, payload, sizeof pad);
        if (pad.type >= 4) pad.type = 0;
        pad.valid = 1;
        MNetInputFrame f{};
        netplay_ih_pad_to_frame(&pad, t, 0, &f);
        mnet_ih_promote(e.b.history, seat, &f);
    }
    if (mnet_rb_can_extend_target(e.rb, end)) {
        rbe_say("psxmorvek: rb ownership extend sim=%u target %u→%u frontier=%u\n", live, target, end, frontier);
        psx_netplay_rb_tip_extend(end, seat);
        return;
    }
    static uint64_t s_said = ~0ull;
    const uint64_t key = uint64_t(target) << 32 | end;
    if (s_said == key) return;
    s_said = key;
    rbe_say("psxmorvek: rb ownership extend blocked sim=%u target=%u want=%u frontier=%u (chunk Verify will chain)\n",
            live, target, end, frontier);
}
