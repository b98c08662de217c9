// Rollback bookkeeping: settings, episode, sealed rows and events (see
// mnet_rollback.h).
#include <cstdlib>
#include <cstring>
#include <new>

#include "mnet_rollback.h"

// Keeps the bookkeeping of one rollback episode and a private copy of the inputs it covers; it
// asks the host for input rows but never itself loads state or advances the simulation.
// begin_episode opens an episode and drops the old seal, seal_inputs copies a span of ticks from
// the host, and extend_target, resign_slot_range and apply_peer_seal_rows widen or refresh that
// copy. A row's index is its tick minus seal_base, and the same index picks its bit in authority,
// so these must change together. While sealed is set, the last of the filled rows belongs to
// ep.target_tick. resolved outlives episodes and steers the light tip choice.
struct MNetRollback {
    MNetRollbackConfig config;
    MNetRollbackHostCallbacks cb;
    uint32_t phase;
    MNetRollbackEpisode ep;
    MNetInputFrame* rows;  // history_window x 8
    // Rows from index 0 that are valid. Rows past it may still hold an earlier seal, so readers
    // must stay below it.
    uint32_t filled;
    uint32_t seal_base;
    uint8_t sealed;
    // One word a seat, bit i standing for tick seal_base + i. The cap of 64 on history_window is
    // what lets a single word cover the span.
    uint64_t authority[8];
    // Moves up through raise_resolved; only mnet_rb_demote_resolved_through lowers it. The light
    // tip rule reads 0 as nothing resolved yet.
    uint32_t resolved;
    MNetRollbackEvent events[8];
    // Ring positions: equal means empty, and one slot stays unused so that full looks different.
    uint32_t ev_read, ev_write;
};

namespace {

MNetInputFrame& row(MNetRollback* rb, uint32_t index, int seat) { return rb->rows[size_t(index) * 8 + size_t(seat)]; }
const MNetInputFrame& row(const MNetRollback* rb, uint32_t index, int seat) {
    return rb->rows[size_t(index) * 8 + size_t(seat)];
}

uint64_t bit(uint32_t index) { return uint64_t(1) << (index & 63u); }

void raise_resolved(MNetRollback* rb, uint32_t t) {
    if (t > rb->resolved) rb->resolved = t;
}

// Leaves the rows and seal_base as they are; with filled at 0 and sealed off, the readers refuse
// to look at them.
void clear_seal(MNetRollback* rb) {
    rb->sealed = 0;
    rb->filled = 0;
    std::memset(rb->authority, 0, sizeof rb->authority);
}

void read_row(MNetRollback* rb, uint32_t index, int seat) {
    const uint32_t tick = rb->seal_base + index;
    MNetInputFrame& r = row(rb, index, seat);
    // Blank the row first, so a tick the host can't supply reads as not present instead of showing
    // the previous seal's input.
    r = MNetInputFrame{};
    r.tick = tick;
    MNetInputFrame tmp{};
    const bool got = rb->cb.get_input_row(rb->cb.user, seat, tick, &tmp) != 0;
    // The local seat takes whatever the host has, predicted or not, and gets no authority bit;
    // seat_row_authoritative judges it by present alone.
    if (uint32_t(seat) == rb->config.local_slot) {
        if (got) {
            r = tmp;
            r.tick = tick;
        }
        return;
    }
    // A remote prediction is not copied. The row stays blank and its bit clear until the peer's
    // row or a later resign fills it.
    if (got && tmp.present && !tmp.predicted) {
        r = tmp;
        r.tick = tick;
        if (index < 64) rb->authority[seat] |= bit(index);
    }
}

// Both ends are included. Only configured seats are read, so seat_count 2 leaves columns 2 to 7
// alone.
void read_ticks(MNetRollback* rb, uint32_t first_index, uint32_t last_index) {
    for (uint32_t i = first_index; i <= last_index; ++i)
        for (uint32_t s = 0; s < rb->config.seat_count; ++s) read_row(rb, i, int(s));
}

bool seat_complete(const MNetRollback* rb, int seat) {
    // Shifting a 64-bit value by 64 is undefined, hence the separate case. With filled = 3 the
    // mask is binary 111, so bits 0 to 2 must all be set.
    const uint64_t need = rb->filled >= 64 ? ~uint64_t(0) : (uint64_t(1) << rb->filled) - 1;
    return (rb->authority[seat] & need) == need;
}

}  // namespace

// create accepts local_slot equal to seat_count, and that is how an observer is made: no seat
// matches it, so each one is treated as remote.
bool mnet_rb_is_observer(const MNetRollbackConfig* c) { return c && c->local_slot >= c->seat_count; }

MNetRollback* mnet_rb_create(const MNetRollbackConfig* config, const MNetRollbackHostCallbacks* callbacks) {
    if (!config || !callbacks || !callbacks->load_state || !callbacks->advance_sim || !callbacks->get_input_row)
        return nullptr;
    MNetRollbackConfig c = *config;
    // Zero asks for the default. Anything above 64 would outgrow the authority words.
    if (c.history_window == 0 || c.history_window > 64) c.history_window = 64;
    if (c.seat_count == 0) c.seat_count = 2;
    if (c.seat_count > 8) c.seat_count = 8;
    if (c.tip_runway > 32) c.tip_runway = 32;
    // All ones asks for no slack at all, because a plain 0 beside a non-zero runway is taken as
    // unset and becomes 2.
    if (c.tip_seal_slack == 0xFFFFFFFFu) c.tip_seal_slack = 0;
    else if (c.tip_seal_slack == 0 && c.tip_runway != 0) c.tip_seal_slack = 2;
    if (c.tip_seal_slack > 8) c.tip_seal_slack = 8;
    if (c.light_tip_max_depth == 0) c.light_tip_max_depth = 16;
    if (c.light_tip_max_depth > 32) c.light_tip_max_depth = 32;
    c.peer_mask &= 0xFFu;
    // Tested after seat_count has been defaulted and clamped: seat_count 0 with local_slot 2
    // becomes two seats and an observer, while local_slot 3 is refused.
    if (c.local_slot > c.seat_count) return nullptr;
    auto* rb = static_cast<MNetRollback*>(std::calloc(1, sizeof(MNetRollback)));
    if (!rb) return nullptr;
    // Always eight columns, whatever seat_count says, because row() multiplies by 8 and peer rows
    // are accepted for any seat from 0 to 7.
    rb->rows = static_cast<MNetInputFrame*>(std::calloc(size_t(c.history_window) * 8, sizeof(MNetInputFrame)));
    if (!rb->rows) {
        std::free(rb);
        return nullptr;
    }
    rb->config = c;
    rb->cb = *callbacks;
    rb->ep.corrected_slot = -1;
    return rb;
}

void mnet_rb_destroy(MNetRollback* rb) {
    if (!rb) return;
    std::free(rb->rows);
    std::free(rb);
}

void mnet_rb_session_reset(MNetRollback* rb) {
    if (!rb) return;
    rb->phase = MNET_RB_LIVE;
    rb->ep = MNetRollbackEpisode{};
    rb->ep.corrected_slot = -1;
    clear_seal(rb);
    rb->seal_base = 0;
    rb->ev_read = rb->ev_write = 0;
}

int mnet_rb_get_config(const MNetRollback* rb, MNetRollbackConfig* out) {
    if (!rb || !out) return 0;
    *out = rb->config;
    return 1;
}

uint32_t mnet_rb_get_phase(const MNetRollback* rb) { return rb ? rb->phase : 0; }
uint32_t mnet_rb_get_epoch_id(const MNetRollback* rb) { return rb ? rb->ep.epoch_id : 0; }
uint32_t mnet_rb_get_mismatch_tick(const MNetRollback* rb) { return rb ? rb->ep.mismatch_tick : 0; }
uint32_t mnet_rb_get_load_tick(const MNetRollback* rb) { return rb ? rb->ep.load_tick : 0; }
uint32_t mnet_rb_get_target_tick(const MNetRollback* rb) { return rb ? rb->ep.target_tick : 0; }
int32_t mnet_rb_get_corrected_slot(const MNetRollback* rb) { return rb ? rb->ep.corrected_slot : -1; }
int mnet_rb_is_from_peer_notify(const MNetRollback* rb) { return rb ? rb->ep.from_peer_notify : 0; }
uint32_t mnet_rb_get_corr_flags(const MNetRollback* rb) { return rb ? rb->ep.corr_flags : 0; }
int mnet_rb_recommend_light_tip(const MNetRollback* rb) { return rb ? rb->ep.corr_flags & 1 : 0; }
uint32_t mnet_rb_get_tip_runway(const MNetRollback* rb) { return rb ? rb->config.tip_runway : 0; }
uint32_t mnet_rb_get_tip_seal_slack(const MNetRollback* rb) { return rb ? rb->config.tip_seal_slack : 0; }
uint32_t mnet_rb_get_light_tip_max_depth(const MNetRollback* rb) { return rb ? rb->config.light_tip_max_depth : 16; }
int mnet_rb_inputs_sealed(const MNetRollback* rb) { return rb ? rb->sealed : 0; }
uint32_t mnet_rb_get_seal_span(const MNetRollback* rb) { return rb ? rb->filled : 0; }
uint32_t mnet_rb_get_seal_base_tick(const MNetRollback* rb) { return rb ? rb->seal_base : 0; }
uint32_t mnet_rb_resolved_through(const MNetRollback* rb) { return rb ? rb->resolved : 0; }
int mnet_rb_is_active(const MNetRollback* rb) { return rb && rb->phase != MNET_RB_LIVE; }
int mnet_rb_is_resimulating(const MNetRollback* rb) {
    return rb && (rb->phase == MNET_RB_PHASE_BASELINE || rb->phase == MNET_RB_REPLAY || rb->phase == MNET_RB_VERIFY);
}
int mnet_rb_is_tip_holding(const MNetRollback* rb) { return rb && rb->phase == MNET_RB_COMMIT; }

// Takes the later tick and adds the slack: mismatch 100, sim 104 and slack 2 give 106. If the sum
// would pass the 32-bit limit, the tick is returned without slack.
uint32_t mnet_rb_suggest_target(const MNetRollback* rb, uint32_t mismatch, uint32_t sim) {
    uint32_t t = mismatch > sim ? mismatch : sim;
    if (rb && rb->config.tip_seal_slack && t <= 0xFFFFFFFFu - rb->config.tip_seal_slack) t += rb->config.tip_seal_slack;
    return t;
}

bool mnet_rb_is_light_tip_candidate_ex(uint32_t load, uint32_t target, uint32_t resolved, uint32_t max_depth) {
    // The order matters: target - load is unsigned and would wrap to a huge depth if target were
    // lower.
    if (target < load || target - load > max_depth) return false;
    return resolved ? load >= resolved : target - load < 3;
}

bool mnet_rb_is_light_tip_candidate(uint32_t load, uint32_t target, uint32_t resolved) {
    return mnet_rb_is_light_tip_candidate_ex(load, target, resolved, 16);
}

int mnet_rb_begin_episode(MNetRollback* rb, const MNetRollbackEpisode* e) {
    if (!rb || !e) return 0;
    rb->ep = *e;
    rb->ep.zero = 0;
    const uint32_t load = e->load_tick, target = e->target_tick;
    // An episode announced by a peer keeps the flags it came with; only a local one is judged
    // here. With depth 16, load 100 and target 110, resolved 95 makes it light and resolved 105
    // does not. With resolved 0 the gap may be at most 2.
    if (!e->from_peer_notify && target >= load && target - load <= rb->config.light_tip_max_depth) {
        const bool light = rb->resolved == 0 ? target - load <= 2 : load >= rb->resolved;
        if (light) rb->ep.corr_flags |= 1;
    }
    // The old rows belong to another span, so seal_inputs has to run before anything that needs a
    // seal works again.
    clear_seal(rb);
    rb->phase = MNET_RB_SEAL;
    return 1;
}

int mnet_rb_seal_inputs(MNetRollback* rb, uint32_t from, uint32_t through) {
    if (!rb) return 0;
    // Done before the range check, so a refused range leaves no seal at all instead of the old
    // one.
    clear_seal(rb);
    // The span holds both ends. With a window of 64, from 100 through 163 is 64 rows and fits;
    // through 164 is refused.
    if (through < from || through - from >= rb->config.history_window) return 0;
    rb->seal_base = from;
    read_ticks(rb, 0, through - from);
    rb->filled = through - from + 1;
    rb->sealed = 1;
    // Brings the episode in line with what was sealed, even if begin_episode had named another
    // target.
    rb->ep.target_tick = through;
    return 1;
}

// Checks only the range. extend_target also wants a seal and a running phase, so a yes here does
// not promise success there.
int mnet_rb_can_extend_target(const MNetRollback* rb, uint32_t t) {
    if (!rb) return 0;
    if (t <= rb->ep.target_tick) return 1;
    return rb->seal_base <= t && t - rb->seal_base < rb->config.history_window;
}

int mnet_rb_extend_target(MNetRollback* rb, uint32_t t) {
    if (!rb || !rb->sealed || rb->phase == MNET_RB_LIVE || rb->phase == MNET_RB_ABORT || rb->phase == MNET_RB_ABORTED)
        return 0;
    if (t > rb->ep.target_tick) {
        if (t < rb->seal_base || t - rb->seal_base >= rb->config.history_window) return 0;
        const uint32_t last = t - rb->seal_base;
        // Reads just the new ticks. Reading the older ones again would overwrite rows a peer has
        // already supplied.
        if (rb->filled <= last) read_ticks(rb, rb->filled, last);
        rb->filled = last + 1;
        rb->ep.target_tick = t;
    }
    // A check under way goes back to replay, also when the target did not grow.
    if (rb->phase == MNET_RB_VERIFY) rb->phase = MNET_RB_REPLAY;
    return 1;
}

// Allowed only from VERIFY with a seal; on refusal neither the phase nor resolved changes.
int mnet_rb_enter_tip_hold(MNetRollback* rb) {
    if (!rb || rb->phase != MNET_RB_VERIFY || !rb->sealed) return 0;
    raise_resolved(rb, rb->ep.target_tick);
    rb->phase = MNET_RB_COMMIT;
    return 1;
}

int mnet_rb_set_phase(MNetRollback* rb, uint32_t phase) {
    if (!rb) return 0;
    rb->phase = phase;
    // Ending by abort also counts the target as resolved, so later light tip decisions are
    // measured from there.
    if (phase == MNET_RB_ABORT || phase == MNET_RB_ABORTED) raise_resolved(rb, rb->ep.target_tick);
    return 1;
}

int mnet_rb_on_post_diverge(MNetRollback* rb) {
    if (!rb) return 0;
    rb->phase = MNET_RB_VERIFY;
    return 1;
}

// Ends in the ABORT phase, after which extend_target refuses to widen the span.
int mnet_rb_on_post_match(MNetRollback* rb) {
    if (!rb) return 0;
    raise_resolved(rb, rb->ep.target_tick);
    rb->phase = MNET_RB_ABORT;
    return 1;
}

int mnet_rb_commit_promote_sealed(MNetRollback* rb) {
    if (!rb) return 0;
    raise_resolved(rb, rb->ep.target_tick);
    return 1;
}

int mnet_rb_set_peer_convergence(MNetRollback* rb, uint32_t t) {
    if (!rb) return 0;
    raise_resolved(rb, t);
    return 1;
}

int mnet_rb_demote_resolved_through(MNetRollback* rb, uint32_t t) {
    if (!rb) return 0;
    if (t < rb->resolved) rb->resolved = t;
    return 1;
}

int mnet_rb_decide_stick_replace(const MNetRollback* rb, const MNetContractInput* pred, const MNetContractInput* conf,
                                 int analog_mode) {
    if (!rb) return 0;
    MNetInputContractParams p;
    mnet_input_contract_params_init_defaults(&p);
    return mnet_input_contract_stick_replace_decide(pred, conf, analog_mode, &p, &rb->cb.contract);
}

bool mnet_rb_tick_in_sealed_span(const MNetRollback* rb, uint32_t t) {
    // The lower bound comes first because the unsigned subtraction would wrap for an earlier tick.
    return rb && rb->sealed && t >= rb->seal_base && t - rb->seal_base < rb->filled;
}

// A return of 0 means either that the tick is outside the span or that its row is not present; in
// the second case out has still been written.
int mnet_rb_get_sealed_frame(const MNetRollback* rb, int seat, uint32_t t, MNetInputFrame* out) {
    if (!rb || seat < 0 || seat > 7 || !mnet_rb_tick_in_sealed_span(rb, t)) return 0;
    const MNetInputFrame& r = row(rb, t - rb->seal_base, seat);
    if (out) *out = r;
    return r.present;
}

int mnet_rb_resign_slot_range(MNetRollback* rb, int seat, uint32_t from, uint32_t through) {
    if (!rb || !rb->sealed || seat < 0 || seat > 7 || from > through) return 0;
    for (uint32_t i = 0; i < rb->filled; ++i) {
        const uint32_t tick = rb->seal_base + i;
        // The range may reach past the sealed span on either side; only the overlap is refreshed.
        if (tick < from || tick > through) continue;
        MNetInputFrame tmp{};
        // No answer from the host keeps the sealed row as it was.
        if (!rb->cb.get_input_row(rb->cb.user, seat, tick, &tmp)) continue;
        MNetInputFrame& r = row(rb, i, seat);
        r = tmp;
        r.tick = tick;
        const bool local = uint32_t(seat) == rb->config.local_slot;
        if (tmp.present && (local || !tmp.predicted)) rb->authority[seat] |= bit(i);
    }
    return 1;
}

int mnet_rb_apply_peer_seal_rows(MNetRollback* rb, uint32_t epoch, uint32_t base, uint32_t target, int seat,
                                 uint32_t first, const MNetInputFrame* rows, uint32_t count) {
    // Epoch and base must match ours, since row numbers mean nothing against another base. A peer
    // whose target is behind ours is refused too.
    if (!rb || !rb->sealed || seat < 0 || seat > 7 || epoch != rb->ep.epoch_id || base != rb->seal_base ||
        target < rb->ep.target_tick)
        return 0;
    // Grow first, so that rows for the new ticks have a place to go. With count 0 the call serves
    // only to raise the target.
    if (target > rb->ep.target_tick && !mnet_rb_extend_target(rb, target)) return 0;
    if (count == 0) return 1;
    if (!rows) return 0;
    // Rows past the filled span are dropped and the call still returns 1.
    for (uint32_t k = 0; k < count && first + k < rb->filled; ++k) {
        const MNetInputFrame& in = rows[k];
        if (!in.present) continue;
        MNetInputFrame& r = row(rb, first + k, seat);
        // A peer's prediction must not replace a confirmed row. The bit below is set either way,
        // because the peer has now sealed that tick.
        if (!(in.predicted && r.present && !r.predicted)) {
            r = in;
            r.tick = base + first + k;
        }
        rb->authority[seat] |= bit(first + k);
    }
    return 1;
}

bool mnet_rb_seat_row_authoritative(const MNetRollback* rb, int seat, uint32_t t) {
    // The local seat needs only a present row. A remote one counts by its authority bit, or by
    // being present and not predicted.
    if (!rb || seat < 0 || seat > 7 || !mnet_rb_tick_in_sealed_span(rb, t)) return false;
    const uint32_t i = t - rb->seal_base;
    const MNetInputFrame& r = row(rb, i, seat);
    if (uint32_t(seat) == rb->config.local_slot) return r.present != 0;
    if (i < 64 && (rb->authority[seat] & bit(i))) return true;
    return r.present && !r.predicted;
}

bool mnet_rb_peer_seal_rows_complete(const MNetRollback* rb, int seat) {
    return rb && rb->sealed && seat >= 0 && seat < 8 && seat_complete(rb, seat);
}

uint32_t mnet_rb_expected_peer_mask(const MNetRollbackConfig* c) {
    if (!c) return 0;
    const uint32_t n = c->seat_count, peers = c->peer_mask & 0xFFu;
    uint32_t m;
    if (n >= 1 && n <= 8) {
        m = (1u << n) - 1;
        // A peer_mask of 0 means no filter. Three seats, peer_mask 0 and local_slot 0 give 111
        // and, after the local bit is removed, 110.
        if (peers) m &= peers;
    } else {
        m = peers ? peers : 0xFFu;
    }
    const uint32_t limit = n >= 1 && n <= 8 ? n : 8;
    if (c->local_slot < limit) m &= ~(1u << c->local_slot);
    return m;
}

bool mnet_rb_all_peer_seal_rows_complete(const MNetRollback* rb) {
    if (!rb || !rb->sealed) return false;
    // The local seat must be left out: read_row sets no bits for it, so it would hold this at
    // false. An empty mask counts as complete once sealed.
    const uint32_t m = mnet_rb_expected_peer_mask(&rb->config);
    for (int s = 0; s < 8; ++s)
        if ((m >> s) & 1u && !seat_complete(rb, s)) return false;
    return true;
}

int mnet_rb_export_seal_rows_chunk(const MNetRollback* rb, int seat, uint32_t first, uint32_t max,
                                   MNetInputFrame* out_rows, uint32_t* out_count) {
    if (!rb || !out_rows || !out_count || !rb->sealed || seat < 0 || seat >= 8) return 0;
    uint32_t n = 0;
    // With 64 rows filled, first 60 and max 16 give 4. A start at or past the end gives a count of
    // 0 and still returns 1, so a caller can step forward until it sees 0.
    if (first < rb->filled) n = rb->filled - first < max ? rb->filled - first : max;
    for (uint32_t k = 0; k < n; ++k) out_rows[k] = row(rb, first + k, seat);
    *out_count = n;
    return 1;
}

int mnet_rb_enqueue_event(MNetRollback* rb, const MNetRollbackEvent* event) {
    if (!rb || !event) return 0;
    // Seven events fit in the eight slots. When full, the new event is refused and the waiting
    // ones stay.
    const uint32_t next = (rb->ev_write + 1) % 8;
    if (next == rb->ev_read) return 0;
    rb->events[rb->ev_write] = *event;
    rb->ev_write = next;
    return 1;
}

int mnet_rb_drain_next_event(MNetRollback* rb, MNetRollbackEvent* out) {
    if (!rb || rb->ev_read == rb->ev_write) return 0;
    // A null out discards the event but still moves on.
    if (out) *out = rb->events[rb->ev_read];
    rb->ev_read = (rb->ev_read + 1) % 8;
    return 1;
}

int mnet_rb_has_pending_events(const MNetRollback* rb) { return rb && rb->ev_read != rb->ev_write; }
