// The rollback engine bound to the lockstep match (psx_netplay_rb_link.h):
// the binding objects it lends the engine, the boot gate and the
// scheduler's decisions around each admission, the snapshots and the
// watermark at each frame end, and the netplay_status figures.
// The episodes (netplay_rb_link_episode.cpp) and the replay's admission
// (netplay_rb_link_replay.cpp) share its state through netplay_rb_link_internal.h.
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

// A mismatched tick 0 this long leaves the match.
constexpr uint64_t kBootMismatchLimitMs = kNetplayBootMismatchMs;
constexpr int32_t kPredictionDepth = 8;
// A lost commit of the peer's is passed once its later commits reach this far.
constexpr uint32_t kHoleTicks = 24;
// Each frame commit goes out again these many ticks later, against loss.
constexpr uint32_t kCommitEchoes[] = {3, 9};
// The least time a replay leaves out the peer's commits of its earlier run.
constexpr uint64_t kStaleCommitMinMs = 500;

RbLink s_link{};

}  // namespace

RbLink& rb_link() { return s_link; }

namespace {

void stage_row(int seat, uint32_t tick, uint16_t buttons, int8_t lx, int8_t ly, uint8_t pad_type, uint8_t rx,
               uint8_t ry, int real) {
    RbLink& l = s_link;
    if (seat < 0 || seat > 1) return;
    if (l.staged_tick != tick + 1) {
        l.staged_tick = tick + 1;
        l.staged_real = 0;
    }
    MNetInputFrame f{};
    f.tick = tick;
    f.buttons = buttons;
    f.lx = lx;
    f.ly = ly;
    f.present = 1;
    f.predicted = real ? 0 : 1;
    f.pad_type = pad_type;
    f.rx = rx;
    f.ry = ry;
    PsxNetPad pad{};
    netplay_ih_frame_to_pad(&f, &pad);
    psx_netplay_normalize_pad(&pad);
    l.staged[seat] = pad;
    if (real) l.staged_real |= uint8_t(1u << seat);
    else l.staged_real &= uint8_t(~(1u << seat));
}

}  // namespace

uint64_t rb_link_host_ns() {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

const NetplayCommit* rb_link_commit_of(const NetplayMatch* m, uint32_t t) {
    const NetplayCommit& c = m->commits[t % kNetplayCommitRing];
    return c.tick == t ? &c : nullptr;
}

namespace {

// The peer's commits of the match's ring, given again past a movie's end
// (psx_netplay_rb_retake_after_movie).
int peer_commit_digest(void* user, uint32_t t, uint32_t* digest) {
    const NetplayCommit* c = rb_link_commit_of(static_cast<const NetplayMatch*>(user), t);
    if (!c || !c->has_remote) return 0;
    *digest = c->remote;
    return 1;
}

}  // namespace

void rb_link_note_peer_commits(NetplayMatch* m) {
    RbLink& l = s_link;
    psx_netplay_rb_retake_after_movie(l.peer_next, peer_commit_digest, m);
    // The match keeps the peer's commits in its ring; take them in order.
    for (;;) {
        const NetplayCommit* c = rb_link_commit_of(m, l.peer_next);
        if (!c || !c->has_remote) break;
        mnet_hc_note_peer(&l.hc, c->tick, c->remote);
        if (c->tick == 0) psx_netplay_rb_boot_dig0_note_peer(c->remote);
        ++l.peer_next;
    }
    // A commit of the peer's that never came (each goes out three times) would
    // hold the hash check below it for good: once the peer's commits reach
    // kHoleTicks past it and every one of them equals ours, the hole counts
    // as agreed (a state that parted stays parted in the later digests).
    const uint32_t hole = l.peer_next;
    if (hole == 0 || m->tick < hole + kHoleTicks) return;
    uint32_t top = hole;
    for (uint32_t t = hole + 1; t < m->tick; ++t) {
        const NetplayCommit* c = rb_link_commit_of(m, t);
        if (!c || !c->has_remote || !c->has_local) continue;
        if (c->local != c->remote) return;
        top = t;
    }
    if (top < hole + kHoleTicks) return;
    std::printf("psxmorvek: rb hc hole tick=%u passed (the peer's commit was lost; its commits through %u agree)\n",
                hole, top);
    std::fflush(stdout);
    mnet_hc_prime_after(&l.hc, hole);
    for (uint32_t t = hole + 1; t < m->tick; ++t)
        if (const NetplayCommit* c = rb_link_commit_of(m, t); c && c->has_local) mnet_hc_note_local(&l.hc, t, c->local);
    l.peer_next = hole + 1;
    rb_link_note_peer_commits(m);
}

namespace {

void note_snap(uint32_t tick, int saved);

// A snapshot load starts the host's own timing state afresh: the poll
// skip's watched loop, the interrupt check's maintenance count and last
// check, the device deadline. Where a skip ends depends on them, so a side
// that loaded and one that did not would part at the next frame end; set
// alike at the checkpoint after every tick on both sides (a load lands on
// one), they skip the same iterations from there.
void settle_like_a_load() {
    psx_poll_skip_reset();
    g_psx_irq_poll.fast_maintenance = 0;
    g_psx_irq_poll.last_check_pc = 0;
    g_psx_irq_poll.last_check_cycle = ~0ull;
    psx_next_service_cycle = 0;
}

// The owed snapshot, at a safe point of the frame after its tick: the ports
// hold the next tick's pads there, and a load puts them back.
// Every tick's checkpoint settles the host timing state, saved or not (the
// two sides may keep different ticks).
void take_snap(const CPUState* copy, uint32_t, uint32_t, uint32_t pc) {
    if (!s_link.active) return;
    uint32_t tick = 0;
    if (!psx_netplay_rb_save_owed(&tick)) {
        if (s_link.settle_each_tick) settle_like_a_load();
        return;
    }
    // A safe point that comes only in a later frame (or after a load) holds
    // the state of another tick than the owed one: no load may take it for
    // that tick, so it is not saved.
    const uint32_t running = psx_netplay_match()->tick - 1;
    if (running != tick + 1) {
        psx_netplay_rb_take_save_request(nullptr);
        ++s_link.late_snaps;
        std::printf("psxmorvek: rb snap tick=%u not taken: its safe point came in the frame of tick %u\n", tick,
                    running);
        std::fflush(stdout);
        if (s_link.settle_each_tick) settle_like_a_load();
        return;
    }
    const int saved = psx_netplay_rb_take_pending_save_at(copy, pc);
    if (saved > 0) s_link.snap_tick[tick % kPadRing] = tick;
    if (s_link.settle_each_tick) settle_like_a_load();
    note_snap(tick, saved);
}

void note_snap(uint32_t tick, int saved) {
    if (saved && tick % psx_netplay_rb_snap_interval() == 0) {
        std::printf("psxmorvek: rb snap tick=%u %s resume_pc=%08x ring=%u\n", tick, saved > 0 ? "saved" : "REFUSED",
                    saved > 0 ? psx_netplay_rb_last_save_pc() : 0, psx_netplay_rb_snap_count());
        std::fflush(stdout);
    }
    // The watermark stands on the ring's snapshots: it may move with this one.
    if (saved > 0) {
        psx_netplay_rb_heal_agreed_watermark_if_aged_out();
        psx_netplay_rb_advance_agreed_watermark_from_hc();
    }
}

// Testing (PSX_NET_RB_HOLD_EXTEND): the first tip hold of an episode this
// side began is told the peer's row past its tip came corrected, as a late
// input would; the hold extends its target and defers the re-replay. Taken
// as the hold begins, before the peer's commit at the old tip is read.
void extend_first_hold() {
    RbLink& l = s_link;
    if (!l.hold_extend || !psx_netplay_rb_tip_holding() || !psx_netplay_rb_originated()) return;
    l.hold_extend = 0;
    const uint32_t at = psx_netplay_rb_episode_target() + 1;
    const int peer = 1 - l.local_slot;
    std::printf("psxmorvek: rb hold extend: slot=%d corrected at tick=%u past the held tip (PSX_NET_RB_HOLD_EXTEND)\n",
                peer, at);
    std::fflush(stdout);
    psx_netplay_rb_begin_rewind(at, peer);
}

}  // namespace

void rb_link_take_resolved() {
    uint32_t tick = 0;
    while (s_link.session && mnet_session_take_rb_resolved(s_link.session, &tick)) {
        psx_netplay_rb_apply_peer_resolved(mnet_session_rb_last_take_from(s_link.session), tick);
        extend_first_hold();
    }
}

namespace {

void status(DebugNetplayStatus* out) {
    const NetplayMatch* m = psx_netplay_match();
    out->active = m->active;
    out->host = m->local_slot == 0;
    out->rollback = 1;
    out->architecture = "rollback";
    out->max_players = m->slot_count;
    out->players = m->slot_count;
    out->tick = m->tick;
    // A side that never raised a watermark (the peer's hashes came before its
    // first heal) has the hash-confirmed ticks as its agreed ones.
    uint32_t agreed = 0;
    if (!psx_netplay_rb_agreed(&agreed)) agreed = mnet_hc_resolved_through(&s_link.hc);
    out->resolved_through = agreed;
    const char* tag = np_sched_admit_stall_tag();
    out->stall = tag && *tag ? tag : "";
    if (m->session) {
        MNetSessionStats st{};
        mnet_session_get_stats(m->session, &st);
        out->remote_lead = st.remote_lead;
    }
    // Both sides agreeing past it is a repair too (a realign's).
    auto& d = s_link.desync;
    if (d.open && agreed > d.tick && !m->diverged) d = {};
    out->desync = d.open || m->diverged;
    out->desync_tick = d.open ? d.tick : m->diverged ? m->diverge_tick : 0;
    out->local_hash = d.open ? d.local : m->diverged ? m->diverge_local : 0;
    out->remote_hash = d.open ? d.remote : m->diverged ? m->diverge_remote : 0;
    out->own_view_shed = psx_netplay_local_view_shed();
}

const DebugNetplayOps kStatus = {status};

}  // namespace

bool rb_link_peer_left(NetplayMatch* m) {
    if (!m->active || !m->session) return !m->active;
    MNetSessionStats st{};
    mnet_session_get_stats(m->session, &st);
    const bool quiet =
        m->tick >= m->limits.free_ticks && mnet_session_peer_disconnected(m->session, m->limits.liveness_ms);
    if (!st.bye_received && !quiet && mnet_session_is_running(m->session)) return false;
    if (rb_link_episode_without_peer(m)) return true;
    m->end = netplay_match_peer_end(m);
    if (m->end == NETPLAY_END_PEER_LEFT) {
        std::printf("psxmorvek: rb the peer left during an episode (phase=%u)\n", psx_netplay_rb_phase());
        std::fflush(stdout);
    }
    m->active = 0;
    return true;
}

void rb_link_end_desync(NetplayMatch* m, const char* why) {
    std::printf("psxmorvek: rb %s; the match ends\n", why);
    std::fflush(stdout);
    m->end = NETPLAY_END_DESYNC;
    m->active = 0;
}

namespace {

PsxNetPad rb_link_pad_of(const MNetInputRecord& rec) {
    PsxNetPad pad = kEmptyNetPad;
    if (rec.present && rec.len >= sizeof(PsxNetPad)) std::memcpy(&pad, rec.payload, sizeof pad);
    psx_netplay_normalize_pad(&pad);
    return pad;
}

}  // namespace

bool rb_link_same_pad(const PsxNetPad& a, const PsxNetPad& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The peer's real pad for `tick`, when it came.
bool rb_link_peer_real(const NetplayMatch* m, uint32_t tick, PsxNetPad* out) {
    MNetInputRecord rec{};
    if (!mnet_session_peek_remote_input(m->session, 1 - m->local_slot, tick, &rec) || !rec.present) return false;
    *out = rb_link_pad_of(rec);
    return true;
}

// The ticks rows stand for: up to the live tip (while a replay runs, the
// tick it catches up to).
uint32_t rb_link_row_tip(const NetplayMatch* m) { return s_link.replaying ? s_link.live_next : m->tick; }

// The replay's tail: its verify tick lies past where this side stood, and
// the ticks from there are admitted live, on real inputs only (a guess
// would be proven by the POST).
bool rb_link_replay_tail(const NetplayMatch* m) {
    const RbLink& l = s_link;
    return l.replaying && !l.rewinding && !l.verifying && !l.resume_due && l.proof_pending && !l.follow_wait_ms &&
           m->tick >= l.live_next && m->tick <= l.verify_tick;
}

// The engine replays the episode this replay proves: its armed rows drive
// the ticks up to the proof.
bool rb_link_engine_replays() {
    const RbLink& l = s_link;
    return l.replaying && !l.rewinding && l.proof_pending && !l.follow_wait_ms && psx_netplay_rb_replay_admits() &&
           psx_netplay_rb_episode_epoch() == l.epoch;
}

bool netplay_rb_link_start(NetplayMatch* m) {
    RbLink& l = s_link;
    l = RbLink{};
    l.session = m->session;
    l.cpu = psx_console_cpu();
    l.selftest_depth = 16;
    if (const char* v = psx_host_option("PSX_RB_DET_SELFTEST_DEPTH"); v && *v)
        l.selftest_depth = int32_t(netplay_match_limit(v, 1, 32, 16));
    if (const char* v = psx_host_option("PSX_RB_DET_SELFTEST"); v && *v) {
        l.selftest_period = int32_t(netplay_match_limit(v, 1, 1000000, 0));
        if (l.selftest_period)
            std::printf("psxmorvek: rb det-selftest ON (PSX_RB_DET_SELFTEST=%d: a rewind of %d ticks every %d)\n",
                        l.selftest_period, l.selftest_depth, l.selftest_period);
    }
    if (const char* v = psx_host_option("PSX_NET_RB_REPLAY_SKEW"); v && v[0] == '1') l.replay_skew = 1;
    if (const char* v = psx_host_option("PSX_NET_RB_REPLAY_GUESS"); v && (v[0] == '1' || v[0] == '2') && !v[1])
        l.replay_guess = v[0] - '0';
    if (const char* v = psx_host_option("PSX_NET_RB_GUESS_REWIND"); v && v[0] == '1') l.guess_rewind = 1;
    if (const char* v = psx_host_option("PSX_NET_RB_HOLD_EXTEND"); v && v[0] == '1') l.hold_extend = 1;
    const char* pv = psx_host_option("PSX_RB_PREDICT");
    l.predict_on = !(pv && pv[0] == '0');
    l.seat_count = m->slot_count;
    l.local_slot = m->local_slot;
    psx_netplay_rb_replay_reset();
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
    b.apply_frame_slot = stage_row;
    psx_netplay_rb_bind(&b);
    psx_netplay_rb_start();
    if (!psx_netplay_rb_running()) {
        psx_netplay_rb_bind(nullptr);
        return false;
    }
    // The idle skip learns its loops as the guest runs, outside any snapshot:
    // a rewound tick could skip what its first run did not.
    if (psx_idle_skip_is_enabled()) {
        std::printf("psxmorvek: rb idle_skip forced off (a tick run again must take its first run's cycles)\n");
        g_idle_skip_enabled = 0;
    }
    // The poll skip ends its span at the clock's device deadline and the
    // interrupt check's maintenance count, which a load starts afresh: kept,
    // both are settled at every tick's checkpoint (settle_like_a_load); off,
    // the wait loops are stepped (PSX_RB_POLL_SKIP=0).
    const char* ps = psx_host_option("PSX_RB_POLL_SKIP");
    if (psx_poll_skip_enabled() && !(ps && ps[0] == '0')) {
        l.settle_each_tick = 1;
        std::printf("psxmorvek: rb poll_skip kept (host timing settled at every tick's checkpoint)\n");
    } else if (psx_poll_skip_enabled()) {
        std::printf(
            "psxmorvek: rb poll_skip forced off (a rewound side must reach each frame end where the peer did)\n");
        psx_poll_skip_set(0);
    }
    const NpSchedConfig sc = {&l.session, &l.delay, &l.pred_depth, &l.local_slot, &l.raised_floor};
    np_sched_bind(&sc);
    np_sched_real_delay_enabled();  // the consumption line, once
    debug_server_attach_netplay(&kStatus);
    // Each tick's snapshot copies, and its digest hashes, only the RAM pages
    // written since: the kernel tells which.
    const char* why = nullptr;
    if (ram_watch_start(&why)) std::printf("psxmorvek: rb ram watch on (snapshots copy the written pages)\n");
    else std::printf("psxmorvek: rb ram watch off (%s): snapshots copy all of RAM\n", why ? why : "?");
    l.active = 1;
    std::printf("psxmorvek: rb engine bound slot=%d seats=%d delay=%d (%s; episodes replayed and proven)\n",
                l.local_slot, l.seat_count, l.delay,
                l.predict_on ? "late inputs predicted and rewound" : "lockstep admission");
    std::fflush(stdout);
    return true;
}

void netplay_rb_link_shutdown() {
    if (!s_link.active) return;
    std::printf(
        "psxmorvek: rb prediction summary predicted=%u rewinds=%u rewound_ticks=%u corrected_ahead=%u rewind_us=%llu "
        "late_snaps=%u guess_episodes=%u\n",
        s_link.predicted_ticks, s_link.rewinds, s_link.rewind_ticks, s_link.fixed_ahead,
        static_cast<unsigned long long>(s_link.rewind_us), s_link.late_snaps, s_link.guess_episodes);
    rb_link_say_coalesce_repeats(s_link.coalesce_said.repeats);
    rb_link_say_suppressed(s_link.report.suppressed);
    std::printf(
        "psxmorvek: rb wire summary episode_open=%u begin_refused=%u alone=%u hc_silent=%u scrubbed=%u coalesced=%u "
        "no_resim=%u contract=%u soft=%u\n",
        s_link.episode_opens, s_link.begin_refusals, s_link.alone_rewinds, s_link.hc_silents, s_link.scrubs,
        s_link.coalesces, s_link.no_resims, s_link.contract_promotes, s_link.soft_promotes);
    std::printf("psxmorvek: rb reconcile timing frame_ends=%u host_ns=%llu\n", s_link.reconciles,
                static_cast<unsigned long long>(s_link.reconcile_ns));
    std::printf(
        "psxmorvek: rb episode timing episodes=%u ticks=%u host_ns=%llu max_ns=%llu load_ns=%llu post_ns=%llu\n",
        s_link.ep_count, s_link.ep_ticks, static_cast<unsigned long long>(s_link.ep_ns),
        static_cast<unsigned long long>(s_link.ep_max_ns), static_cast<unsigned long long>(s_link.ep_load_ns),
        static_cast<unsigned long long>(s_link.ep_post_ns));
    for (uint32_t k = 0; k <= 32; ++k)
        if (s_link.ep_by_ticks[k])
            std::printf("psxmorvek: rb episode timing ticks=%u episodes=%u host_ns=%llu\n", k, s_link.ep_by_ticks[k],
                        static_cast<unsigned long long>(s_link.ep_by_ticks_ns[k]));
    if (s_link.session) {
        MNetSessionStats st;
        mnet_session_get_stats(s_link.session, &st);
        std::printf("psxmorvek: rb input-to-wire timing samples=%u unsent=%u host_ns=%llu max_ns=%llu\n",
                    st.input_wire_samples, st.input_wire_unsent, static_cast<unsigned long long>(st.input_wire_ns),
                    static_cast<unsigned long long>(st.input_wire_max_ns));
    }
    std::printf(
        "psxmorvek: rb replay rows summary armed=%u finished=%u guesses_fixed=%u differed=%u cursor_moves=%u "
        "guess_waits=%u\n",
        s_link.engine_ticks, s_link.engine_finishes, s_link.sealed_fixed, s_link.sealed_differ, s_link.cursor_moves,
        s_link.guess_waits);
    if (PsxRbFollowNack n{}; psx_netplay_rb_last_follow_nack(&n))
        std::printf("psxmorvek: rb follow NACK summary sent=%u last epoch=%u load=%u frontier=%u flags=%02x\n", n.sends,
                    n.epoch, n.load, n.frontier, n.flags);
    if (uint32_t jm = 0, jl = 0, jt = 0; psx_netplay_rb_joint_state(&jm, &jl, &jt))
        std::printf("psxmorvek: rb joint recovery still open at the end mismatch=%u load=%u target=%u\n", jm, jl, jt);
    std::fflush(stdout);
    // The lockstep match's own answers come back once the engine is gone.
    psx_netplay_session_attach();
    np_sched_bind(nullptr);
    psx_netplay_rb_shutdown();
    psx_netplay_rb_bind(nullptr);
    psx_poll_skip_set(-1);
    ram_watch_stop();
    s_link = RbLink{};
}

int netplay_rb_link_hold(NetplayMatch* m, uint64_t now) {
    RbLink& l = s_link;
    if (!l.active || !m->session || !m->active) return 0;
    mnet_session_pump(m->session);
    netplay_match_take_commits(m);
    rb_link_note_peer_commits(m);
    rb_link_take_resolved();
    // The hold skips the session's try, whose confirm resends the peer waits on.
    mnet_session_keep_confirms(m->session);
    rb_link_check_predictions(m);
    rb_link_step_tip_hold_outside_replay(m);
    // A late input rewound, or an episode replays: the replay admits next,
    // but for its tail, which live admission runs.
    if (l.replaying) return !rb_link_replay_tail(m) || rb_link_peer_left(m) ? 1 : 0;
    // A coordinated save or load starts from ticks whose inputs are all real.
    if (m->xfer_stage != NETPLAY_XFER_IDLE && rb_link_guesses_open(m)) return 1;
    if (const int ep = rb_link_episode_step(m, now); ep >= 0) return rb_link_peer_left(m) ? 1 : ep;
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

void netplay_rb_link_note_parts(uint32_t tick, const NetplayCoreDigestParts& p) {
    RbLink& l = s_link;
    // Kept as live_core is: a tick's first run, or a rewind's run again.
    if (!l.active || (l.replaying && !l.rewinding) || (l.rewinding && tick < l.final_next)) return;
    const uint32_t i = tick % kPadRing;
    const uint32_t parts[5] = {p.cpu, p.clk, p.timers, p.ram, p.dirty};
    std::memcpy(l.parts[i], parts, sizeof parts);
    l.parts_tick[i] = tick + 1;
}

int netplay_rb_link_say_diverge(uint32_t tick, uint32_t local, uint32_t peer) {
    RbLink& l = s_link;
    if (!l.active) return 0;
    if (!l.desync.open) l.desync = {1, tick, local, peer};
    const uint32_t i = tick % kPadRing;
    if (l.parts_tick[i] == tick + 1) {
        // The devices' digests are taken every 32nd tick only.
        const bool devices = tick % 32 == 0 && l.dig_tick[i] == tick + 1;
        const uint32_t* p = l.parts[i];
        std::printf(
            "psxmorvek: rb FIRST CORE DIVERGE sim=%u local=%08x peer=%08x | local parts cpu=%08x clk=%08x "
            "tim=%08x ram=%08x dirty=%08x av=%08x cd=%08x spu=%08x mdec=%08x aux=%08x (compare peer rb live "
            "dig at same sim)\n",
            tick, local, peer, p[0], p[1], p[2], p[3], p[4], devices ? l.dig[i][0] : 0, devices ? l.dig[i][1] : 0,
            devices ? l.dig[i][2] : 0, devices ? l.dig[i][3] : 0, devices ? l.aux[i] : 0);
    } else {
        std::printf(
            "psxmorvek: rb FIRST CORE DIVERGE sim=%u local=%08x peer=%08x (local parts aged out of ring — see "
            "prior rb live dig lines)\n",
            tick, local, peer);
    }
    std::fflush(stdout);
    return 1;
}

int netplay_rb_link_peer_commit_predates_replay(uint32_t tick) {
    RbLink& l = s_link;
    // A replay begun before the peer's baseline came starts within a trip
    // of the peer learning of the episode: the commits of the ticks the peer
    // ran until then still arrive after the replay cleared them. Its own
    // replay's commits wait for its proof, said with its commit. A realign
    // after an abort clears its ticks as the peer's own abort or realign is
    // on its way: only the time ends that window.
    if (!l.active || !l.stale_open) return 0;
    const uint64_t limit = std::max<uint64_t>(kStaleCommitMinMs, 2ull * psx_netplay_rb_rtt_estimate_ms() + 100);
    if ((l.stale_epoch && psx_netplay_rb_peer_committed_through(l.stale_epoch)) ||
        psx_netplay_rb_now_ms() - l.stale_since_ms > limit) {
        l.stale_open = 0;
        return 0;
    }
    return tick >= l.stale_from;
}

void netplay_rb_link_after_try(NetplayMatch* m, int admitted) {
    RbLink& l = s_link;
    if (!l.active || !m->session) return;
    const int peer = 1 - m->local_slot;
    if (admitted) {
        const uint32_t t = m->tick - 1;
        l.pads[t % kPadRing][0] = m->admitted[0];
        l.pads[t % kPadRing][1] = m->admitted[1];
        l.pad_tick[t % kPadRing] = t;
        l.predicted[t % kPadRing] = 0;
        if (l.replaying && !l.rewinding && t == l.live_next) l.live_next = m->tick;  // the replay's tail
        np_sched_note_remote_hit(peer, np_sched_wire_for_sim(m->tick - 1));
        np_sched_post_admit(1);
        l.miss_tick = 0;
        return;
    }
    const uint32_t wire = np_sched_wire_for_sim(m->tick);
    MNetInputRecord rec{};
    if (mnet_session_peek_remote_input(m->session, peer, wire, &rec) && rec.present) {
        // Only the peer's confirm is missing: with guesses on, the tick runs on
        // the real rows (the confirm still checks them when it comes).
        if (l.predict_on && m->stall_code == 7) l.miss_tick = m->tick + 1;
        return;
    }
    MNetSessionStats st{};
    mnet_session_get_stats(m->session, &st);
    const char* reason = nullptr;
    const int wait = np_sched_on_remote_miss(peer, m->tick, wire, &st, l.pred_depth, &reason);
    l.last_reason = reason;
    if (wait) {
        ++l.waits;
        return;
    }
    // The scheduler would predict: netplay_rb_link_predict runs the tick on a guess.
    if (l.miss_tick != m->tick + 1) ++l.predicts;
    l.miss_tick = m->tick + 1;
}

int netplay_rb_link_predict(NetplayMatch* m, PsxNetPad ports[2]) {
    RbLink& l = s_link;
    if (!l.active || !l.predict_on || !m->active || !m->session || l.miss_tick != m->tick + 1) return 0;
    // Only a tick the session would admit but for the peer's input or its confirm.
    if (!m->session_tried || (m->stall_code != 6 && m->stall_code != 7)) return 0;
    if (m->diverged || m->boot_mismatch || m->xfer_stage != NETPLAY_XFER_IDLE || l.replaying) return 0;
    if (psx_netplay_rb_active() || m->tick < kPredictFloor) return 0;
    const uint32_t t = m->tick;
    // A peer that said goodbye sends no more inputs, nor the confirms of
    // ticks it ran on a guess of ours: the ticks its last inputs cover run,
    // and the first that would need a guess ends the match.
    PsxNetPad real{};
    const bool came = rb_link_peer_real(m, t, &real);
    if (!came && mnet_session_peer_disconnected(m->session, 0)) return 0;
    // At most the prediction depth of guesses unchecked at once.
    if (l.pred_oldest < t && t - l.pred_oldest >= uint32_t(l.pred_depth)) {
        for (uint32_t k = l.pred_oldest; k < t; ++k)
            if (l.pad_tick[k % kPadRing] == k && l.predicted[k % kPadRing]) return 0;
    }
    MNetInputRecord own{};
    if (!mnet_session_peek_input(m->session, m->local_slot, t, &own) || !own.present) return 0;
    const int peer = 1 - m->local_slot;
    const uint32_t i = t % kPadRing;
    l.pads[i][m->local_slot] = rb_link_pad_of(own);
    l.pads[i][peer] = came ? real : l.pads[(t - 1) % kPadRing][peer];
    l.pad_tick[i] = t;
    l.predicted[i] = came ? 0 : 1;
    if (!came) {
        if (!l.predicted_ticks) {
            std::printf("psxmorvek: rb predict first tick=%u slot=%d (reason=%s)\n", t, peer,
                        l.last_reason ? l.last_reason : "?");
            std::fflush(stdout);
        }
        ++l.predicted_ticks;
    }
    m->admitted[0] = l.pads[i][0];
    m->admitted[1] = l.pads[i][1];
    if (ports) {
        ports[0] = m->admitted[0];
        ports[1] = m->admitted[1];
    }
    mnet_session_advance(m->session);
    ++m->tick;
    m->frame_admitted = 1;
    m->wait_since_ms = 0;
    m->stall_code = 0;
    l.miss_tick = 0;
    return 1;
}

int netplay_rb_link_peer_input_came(const NetplayMatch* m) {
    PsxNetPad real{};
    return s_link.active && m->session && rb_link_peer_real(m, m->tick, &real);
}

int netplay_rb_link_active() { return s_link.active; }
int netplay_rb_link_replaying() { return s_link.active && s_link.replaying; }
int netplay_rb_link_reruns(uint32_t tick) { return s_link.active && s_link.replaying && tick < s_link.run_tip; }

void netplay_rb_link_frame_end(NetplayMatch* m, uint32_t tick, uint32_t core) {
    RbLink& l = s_link;
    if (!l.active) return;
    l.cpu = psx_console_cpu();
    const uint32_t i = tick % kPadRing;
    if (l.replaying) psx_netplay_rb_note_replayed_tick();
    if (l.rewinding && tick < l.final_next) {
        // A tick a rewind runs again on the pads it first ran on: the same digest.
        if (l.live_core[i] != core && !l.resim_drift_said) {
            l.resim_drift_said = 1;
            std::printf("psxmorvek: rb rewind audit tick=%u live=%08x resim=%08x\n", tick, l.live_core[i], core);
            psx_netplay_rb_log_cpu_digest_split(l.cpu, "rewind");
            std::fflush(stdout);
        }
    } else if (!l.replaying || l.rewinding) {
        l.live_core[i] = core;
    }
    if (tick % 32 == 0) {
        // The devices' digests only for the ticks whose line says them.
        l.dig[i][0] = netplay_av_digest();
        l.dig[i][1] = netplay_cdrom_digest();
        l.dig[i][2] = netplay_spu_digest();
        l.dig[i][3] = netplay_mdec_digest();
        l.aux[i] = netplay_aux_digest();
    }
    l.dig_tick[i] = tick + 1;
    for (const uint32_t back : kCommitEchoes)
        if (tick >= back)
            if (const NetplayCommit* c = rb_link_commit_of(m, tick - back); c && c->has_local)
                mnet_session_send_rb_frame_commit(m->session, c->tick, c->local);

    psx_netplay_rb_request_snap(tick);
    // The frame's end is deep in the guest's run: the snapshot is taken at
    // the next safe point, where a load of it can resume the guest. Tick 0's
    // is taken here, before the boot gate holds tick 1: its image resumes in
    // the BIOS, and the watermark starts from it while the peer's hashes are
    // still on their way.
    if (tick == 0) {
        const int saved = psx_netplay_rb_take_pending_save();
        s_link.snap_tick[0] = 0;  // at tick 0's end, the start of the frame after it
        if (l.settle_each_tick) settle_like_a_load();
        note_snap(0, saved);
    } else if (psx_netplay_rb_save_owed(nullptr) || l.settle_each_tick) {
        savestate_request_checkpoint(take_snap);
    }
    psx_netplay_rb_heal_agreed_watermark_if_aged_out();
    psx_netplay_rb_advance_agreed_watermark_from_hc();
    if (l.replaying && l.replay_skew && tick == l.replay_from && g_psx_ram) {
        // Testing: this side's replay parts from the peer's after its first tick.
        l.replay_skew = 0;
        g_psx_ram[0x1FFF02] ^= 0x5A;
        std::printf("psxmorvek: rb replay skew applied tick=%u (PSX_NET_RB_REPLAY_SKEW)\n", tick);
    }
    if (l.replaying && !l.rewinding && tick < l.run_tip && l.pad_tick[tick % kPadRing] == tick &&
        l.live_core[tick % kPadRing] != core && !l.resim_drift_said) {
        // A replayed tick that this side first ran differently: said once a replay.
        l.resim_drift_said = 1;
        std::printf("psxmorvek: rb resim audit tick=%u live=%08x resim=%08x\n", tick, l.live_core[tick % kPadRing],
                    core);
        psx_netplay_rb_log_cpu_digest_split(l.cpu, "resim");
        std::fflush(stdout);
    }
    if (l.replaying && !l.rewinding) l.live_core[tick % kPadRing] = core;
    uint32_t armed = 0;
    const int32_t was_verifying = l.verifying;
    const uint64_t post_t0 = rb_link_host_ns();
    if (l.replaying && !l.rewinding && !l.verifying && rb_link_engine_replays() &&
        psx_netplay_rb_replay_armed(&armed) && armed == tick) {
        // The engine's finish: the ownership step (the leader raises the
        // target over the inputs both seats confirmed, the follower takes
        // its announce), then the proof at the target or the next tick armed.
        ++l.engine_finishes;
        psx_netplay_rb_finish_frame();
        rb_link_take_raised_target();
        if (psx_netplay_rb_proving() && psx_netplay_rb_episode_epoch() == l.epoch) {
            l.verifying = 1;
            l.verify_since_ms = psx_netplay_rb_now_ms();
        }
    } else if (l.replaying && !l.rewinding && !l.verifying) {
        // A tick of the tail this side ran on its own live inputs.
        psx_netplay_rb_ownership_step();
        rb_link_take_raised_target();
        if (tick == l.verify_tick) {
            psx_netplay_rb_enter_verify_at_tip(tick, core, netplay_av_digest());
            l.verifying = 1;
            l.verify_since_ms = psx_netplay_rb_now_ms();
        } else if (rb_link_engine_replays()) {
            psx_netplay_rb_replay_seek(tick + 1);
        }
    }
    // Last: the final ticks are committed, and a late input that differed
    // rewinds from here (the owed snapshot goes).
    // A tick of the live tail: its POST alone counts (one run again is timed whole).
    if (!was_verifying && l.verifying && !l.ep_tick_t0_ns) {
        const uint64_t ns = rb_link_host_ns() - post_t0;
        l.ep_cur_ns += ns;
        l.ep_post_ns += ns;
    }
    const uint64_t t0 = rb_link_host_ns();
    rb_link_check_predictions(m);
    l.reconcile_ns += rb_link_host_ns() - t0;
    ++l.reconciles;
    if (l.ep_tick_t0_ns) {
        l.ep_cur_ns += rb_link_host_ns() - l.ep_tick_t0_ns;
        ++l.ep_cur_ticks;
        l.ep_tick_t0_ns = 0;
    }
    if (!was_verifying && l.verifying && l.ep_cur_ns) {
        // The POST went: the episode's host time is complete.
        ++l.ep_count;
        l.ep_ticks += l.ep_cur_ticks;
        l.ep_ns += l.ep_cur_ns;
        l.ep_max_ns = std::max(l.ep_max_ns, l.ep_cur_ns);
        const uint32_t k = std::min<uint32_t>(l.ep_cur_ticks, 32);
        l.ep_by_ticks_ns[k] += l.ep_cur_ns;
        ++l.ep_by_ticks[k];
        l.ep_cur_ns = 0;
        l.ep_cur_ticks = 0;
    }
}

void netplay_rb_link_flush_resume(NetplayMatch* m) {
    RbLink& l = s_link;
    if (!l.active || !l.resume_due) return;
    l.resume_due = 0;
    // A rewind's load, or a realign's load of the tick before the live one
    // (no replay runs): this side's own resume.
    if (l.rewinding || !l.replaying) {
        if (!psx_netplay_rb_rewind_resume()) {
            l.replaying = l.rewinding = 0;
            rb_link_end_desync(m, "the rewound state could not resume");
        }
        return;
    }
    if (!psx_netplay_rb_flush_resume()) {
        l.replaying = 0;
        rb_link_end_desync(m, "the loaded state could not resume");
    }
}
