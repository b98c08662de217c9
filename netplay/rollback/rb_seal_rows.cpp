// An episode's sealed rows: each side sends the inputs it sealed for the
// replayed span, the peers' rows fill the bookkeeping's, and the load waits
// until every peer's rows are here. Rows that come before this side follows
// their episode are stashed and taken at the follow.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "mnet_input.h"
#include "mnet_rollback.h"
#include "rollback/rb_engine_state.h"
#include "rollback/rb_episode_state.h"

namespace {

constexpr uint32_t kChunkRows = 24;
constexpr uint64_t kSealRexmitMs = 40;
constexpr uint64_t kSealTimeoutMs = 4000;
constexpr uint64_t kSealWaitLogMs = 500;

bool seal_active() { return g_rbe.rb && mnet_rb_is_active(g_rbe.rb); }
uint32_t seal_epoch_id() { return g_rbe.rb ? mnet_rb_get_epoch_id(g_rbe.rb) : 0; }

// A peer's seat: rows claiming this side's seat (or none) are not taken.
bool peer_seat(uint32_t seat) {
    if (seat > 7 || int32_t(seat) == rbe_local_slot()) return false;
    const NetplayRbEngine& e = g_rbe;
    if (e.bound && e.b.peer_seats && *e.b.peer_seats) return (*e.b.peer_seats >> seat) & 1u;
    return int32_t(seat) < rbe_seat_count();
}

// Rows of the running episode into the bookkeeping. A higher target than
// ours is not taken from rows: a raise comes with the leader's begin.
bool apply_rows(uint32_t seat, const uint32_t w[3], uint32_t first, const MNetInputFrame* rows, uint32_t n) {
    MNetRollback* rb = g_rbe.rb;
    if (w[2] > mnet_rb_get_target_tick(rb)) return false;
    return mnet_rb_apply_peer_seal_rows(rb, w[0], w[1], w[2], int(seat), first, rows, n) != 0;
}

void stash_rows(uint32_t seat, const uint32_t w[3], uint32_t first, const MNetInputFrame* rows, uint32_t n) {
    NetplayRbEpisode& ep = g_rbep;
    RbSealStash* slot = nullptr;
    // A repeat of a stashed chunk replaces it (the sender repeats its export).
    for (RbSealStash& st : ep.seal_stash)
        if (st.valid && st.epoch == w[0] && st.seat == seat && st.first == first) slot = &st;
    for (RbSealStash& st : ep.seal_stash)
        if (!slot && !st.valid) slot = &st;
    if (!slot) slot = &ep.seal_stash[7];
    n = std::min(n, kChunkRows);
    slot->valid = 1;
    slot->epoch = w[0];
    slot->base = w[1];
    slot->target = w[2];
    slot->seat = seat;
    slot->first = first;
    slot->n = n;
    std::memcpy(slot->rows, rows, n * sizeof rows[0]);
    if (ep.seal_stash_logged) return;
    ep.seal_stash_logged = 1;
    rbe_say("psxmorvek: rb seal_rows stashed epoch=%u slot=%u row_begin=%u n=%u (episode not active yet)\n", w[0], seat,
            first, n);
}

// Once some peer's rows are late: which seats are complete.
void log_seal_wait() {
    NetplayRbEpisode& ep = g_rbep;
    MNetRollback* rb = g_rbe.rb;
    if (ep.seal_wait_logged) return;
    ep.seal_wait_logged = 1;
    char seats[64] = "";
    size_t at = 0;
    for (int32_t s = 0; s < rbe_seat_count() && s < 8; ++s) {
        if (s == rbe_local_slot()) continue;
        const int n = std::snprintf(seats + at, sizeof seats - at, " slot%d=%u", s,
                                    mnet_rb_peer_seal_rows_complete(rb, s) ? 1u : 0u);
        if (n < 0 || size_t(n) >= sizeof seats - at) break;
        at += size_t(n);
    }
    rbe_say("psxmorvek: rb waiting peer seal rows base=%u span=%u%s\n", mnet_rb_get_seal_base_tick(rb),
            mnet_rb_get_seal_span(rb), seats);
}

}  // namespace

void rb_export_local_seals() {
    NetplayRbEngine& e = g_rbe;
    NetplayRbEpisode& ep = g_rbep;
    MNetSession* s = rbe_session();
    if (!e.bound || !s || !e.rb || !mnet_rb_inputs_sealed(e.rb)) return;
    const int32_t slot = rbe_local_slot();
    const uint32_t w[3] = {seal_epoch_id(), mnet_rb_get_seal_base_tick(e.rb), mnet_rb_get_target_tick(e.rb)};
    ep.last_seal_export_ms = rbe_stamp();
    MNetInputFrame chunk[kChunkRows];
    uint32_t rows = 0, valid = 0;
    for (uint32_t k = 0;; k += kChunkRows) {
        uint32_t n = 0;
        if (!mnet_rb_export_seal_rows_chunk(e.rb, slot, k, kChunkRows, chunk, &n) || !n) break;
        rows += n;
        for (uint32_t i = 0; i < n; ++i) valid += chunk[i].present ? 1u : 0u;
        rbe_sess_send_seal_rows(s, w, uint32_t(slot), k, chunk, n);
        if (n < kChunkRows) break;
    }
    if (!rows || ep.seal_export_logged) return;
    ep.seal_export_logged = 1;
    rbe_say("psxmorvek: rb seal export slot=%d rows=%u valid=%u span=%u\n", slot, rows, valid,
            mnet_rb_get_seal_span(e.rb));
}

int psx_netplay_rb_on_peer_seal_rows(uint32_t seat, uint32_t epoch, uint32_t base, uint32_t target, uint32_t first,
                                     const MNetInputFrame* rows, uint32_t n) {
    NetplayRbEngine& e = g_rbe;
    if (!e.rb || !peer_seat(seat) || (n && !rows)) return 0;
    n = std::min(n, kChunkRows);
    const uint32_t w[3] = {epoch, base, target};
    if (!seal_active() || epoch != seal_epoch_id()) {
        stash_rows(seat, w, first, rows, n);
        return 0;
    }
    if (!apply_rows(seat, w, first, rows, n)) return 0;
    if (mnet_rb_get_phase(e.rb) == MNET_RB_SEAL && mnet_rb_all_peer_seal_rows_complete(e.rb))
        rb_enter_awaiting_baseline();
    return 1;
}

void rb_drain_seal_rows() {
    MNetSession* s = rbe_session();
    if (!s || !g_rbe.rb) return;
    uint32_t w[3] = {}, seat = 0, first = 0, n = 0;
    MNetInputFrame rows[kChunkRows];
    while (rbe_sess_take_seal_rows(s, w, &seat, &first, rows, &n))
        psx_netplay_rb_on_peer_seal_rows(seat, w[0], w[1], w[2], first, rows, n);
}

void rb_unstash_seal_rows() {
    NetplayRbEpisode& ep = g_rbep;
    ep.seal_stash_logged = 0;
    for (RbSealStash& st : ep.seal_stash) {
        if (!st.valid) continue;
        st.valid = 0;
        if (!seal_active() || st.epoch != seal_epoch_id()) continue;
        const uint32_t w[3] = {st.epoch, st.base, st.target};
        if (!apply_rows(st.seat, w, st.first, st.rows, st.n)) continue;
        rbe_say("psxmorvek: rb seal_rows unstash epoch=%u slot=%u row_begin=%u n=%u\n", st.epoch, st.seat, st.first,
                st.n);
    }
}

void rb_seal_complete_or_wait() {
    MNetRollback* rb = g_rbe.rb;
    if (!seal_active() || mnet_rb_get_phase(rb) != MNET_RB_SEAL) return;
    if (mnet_rb_all_peer_seal_rows_complete(rb)) rb_enter_awaiting_baseline();
    else rb_apply_stashed_baseline();
}

void rb_seal_phase_step() {
    NetplayRbEngine& e = g_rbe;
    NetplayRbEpisode& ep = g_rbep;
    MNetSession* s = rbe_session();
    if (!s || !seal_active() || mnet_rb_get_phase(e.rb) != MNET_RB_SEAL) return;
    // The rows went out when they were sealed or raised; while the peers'
    // rows are awaited they are repeated at the retransmit cadence, not on
    // every pump of the wait: the wait wakes on each datagram that comes in,
    // and two sides answering each other's rows with theirs never settle.
    const uint64_t since = rbe_stamp();
    if (!ep.last_seal_export_ms || since < ep.last_seal_export_ms || since - ep.last_seal_export_ms >= kSealRexmitMs)
        rb_export_local_seals();
    rb_maybe_rexmit_begin();
    if (mnet_rb_all_peer_seal_rows_complete(e.rb)) {
        rb_enter_awaiting_baseline();
        return;
    }
    const uint64_t now = rbe_stamp();
    if (!ep.seal_wait_ms) ep.seal_wait_ms = now;
    // The peers' inputs still coming: they are alive, the wait starts again.
    const uint32_t tip = rbe_sess_remote_tip(s);
    if (tip > ep.seal_wait_tip) {
        if (ep.seal_wait_tip) ep.seal_wait_ms = now;
        ep.seal_wait_tip = tip;
    }
    const uint64_t waited = now >= ep.seal_wait_ms ? now - ep.seal_wait_ms : 0;
    if (waited >= kSealWaitLogMs) log_seal_wait();
    if (waited >= kSealTimeoutMs) rb_abort_episode("seal timeout (peer missing snap / NACK lost)");
}

void rb_seal_rexmit_step() {
    NetplayRbEngine& e = g_rbe;
    NetplayRbEpisode& ep = g_rbep;
    // Until the replay: by then every peer loaded, so it had all our rows;
    // a replay begun ahead of the peer's baseline knows that only once the
    // baseline comes.
    const uint32_t phase = mnet_rb_get_phase(e.rb);
    const bool unheard =
        ep.baseline_early && !ep.peer_baseline_ok && (phase == MNET_RB_REPLAY || phase == MNET_RB_VERIFY);
    if (!seal_active() || !mnet_rb_inputs_sealed(e.rb) || (phase != MNET_RB_PHASE_BASELINE && !unheard)) return;
    const uint64_t now = rbe_stamp();
    if (ep.last_seal_rexmit_ms && now >= ep.last_seal_rexmit_ms && now - ep.last_seal_rexmit_ms < kSealRexmitMs) return;
    const bool repeat = ep.last_seal_rexmit_ms != 0;
    ep.last_seal_rexmit_ms = now;
    rb_export_local_seals();
    if (!repeat || ep.seal_rexmit_logged) return;
    ep.seal_rexmit_logged = 1;
    rbe_say("psxmorvek: rb seal rexmit base=%u span=%u\n", mnet_rb_get_seal_base_tick(e.rb),
            mnet_rb_get_seal_span(e.rb));
}
