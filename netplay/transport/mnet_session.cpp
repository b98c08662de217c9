// The lockstep session: the handshake, redundant input bundles, per-tick
// input digests and the admission of a tick once every occupied slot's input
// is in and every peer has confirmed the same digest.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mnet_session_internal.h"
#include "psx_host_options.h"

namespace {

bool occupied(const MNetSession* s, int slot) { return slot >= 0 && slot < 32 && (s->occupied >> slot & 1); }

bool ring_has(const MNetInputRing& r, uint32_t tick) { return mnet_ring_get(&r, tick, nullptr) != 0; }

void store_empty(MNetInputRing& r, uint32_t tick) {
    if (ring_has(r, tick)) return;
    MNetInputRecord rec{};
    rec.tick = tick;
    rec.present = 1;
    mnet_ring_store(&r, &rec);
}

void fill_delay_ticks(MNetSession* s) {
    for (uint32_t t = 0; t < s->delay; ++t) store_empty(s->local, t);
}

void send_ready(MNetSession* s) {
    uint8_t b[kMNetMaxDatagram];
    const int n = mnet_proto_encode_ready(b, sizeof b, s->cfg.magic, s->cfg.session_id, s->wire_slot);
    if (n > 0) session_send(s, b, n);
}

void send_start(MNetSession* s) {
    uint8_t b[kMNetMaxDatagram];
    const int n = mnet_proto_encode_start(b, sizeof b, s->cfg.magic, s->cfg.session_id, 0);
    if (n > 0) session_send(s, b, n);
}

void send_delay_sync(MNetSession* s) {
    uint8_t b[kMNetMaxDatagram];
    const int n = mnet_proto_encode_delay_sync(b, sizeof b, s->cfg.magic, s->cfg.session_id, s->delay_change.delay,
                                               s->delay_change.tick);
    if (n > 0) session_send(s, b, n);
    s->last_delay_sync = mnet_now(s);
}

// The input a slot contributes to a tick's row: local, its ring, or neutral.
bool row_record(const MNetSession* s, int slot, uint32_t tick, MNetInputRecord* out) {
    if (!occupied(s, slot)) {
        *out = {};
        out->tick = tick;
        out->present = 1;
        return true;
    }
    if (slot == s->cfg.local_slot) return mnet_ring_get(&s->local, tick, out) != 0;
    return mnet_ring_get(&s->remote[slot], tick, out) != 0;
}

uint32_t row_digest(const MNetInputRecord* row, int count, uint32_t tick) {
    uint8_t buf[4 + 8 * 34];
    int at = 0;
    buf[at++] = uint8_t(tick);
    buf[at++] = uint8_t(tick >> 8);
    buf[at++] = uint8_t(tick >> 16);
    buf[at++] = uint8_t(tick >> 24);
    for (int i = 0; i < count; ++i) {
        const uint16_t l = row[i].len > 32 ? 32 : row[i].len;
        buf[at++] = uint8_t(l);
        buf[at++] = 0;
        std::memcpy(buf + at, row[i].payload, l);
        at += l;
    }
    return mnet_checksum(buf, size_t(at));
}

bool build_row(const MNetSession* s, uint32_t tick, MNetInputRecord* row) {
    for (int i = 0; i < s->cfg.slot_count; ++i)
        if (!row_record(s, i, tick, &row[i])) return false;
    return true;
}

void send_confirm_now(MNetSession* s, uint32_t tick, uint32_t digest) {
    uint8_t b[kMNetMaxDatagram];
    const int n = mnet_proto_encode_input_confirm(b, sizeof b, s->cfg.magic, s->cfg.session_id, s->wire_slot, s->epoch,
                                                  tick, digest);
    if (n > 0) session_send(s, b, n);
}

// A confirm rides the INPUT the call that made it sends (or one it sends
// at its end) when every peer takes the tail.
bool queue_confirm(MNetSession* s, uint32_t tick) {
    for (int i = 0; i < s->tail_confirm_n; ++i)
        if (s->tail_confirm[i] == tick) return true;
    if (s->tail_confirm_n == kMNetTailConfirms) return false;
    s->tail_confirm[s->tail_confirm_n++] = tick;
    return true;
}

void send_confirm(MNetSession* s, uint32_t tick, uint32_t digest) {
    s->confirm_sent[tick % 128] = mnet_now(s);
    if (s->tail_ok && session_input_allowed(s) && queue_confirm(s, tick)) return;
    send_confirm_now(s, tick, digest);
}

void set_desync(MNetSession* s, uint32_t tick, uint32_t local, uint32_t remote) {
    if (s->desync.flag) return;
    s->desync = {1, tick, local, remote};
}

bool watcher_heard(const MNetSession* s, uint64_t now) {
    return s->watcher_at && now - s->watcher_at < kWatcherHeardMs;
}

bool peer_slot(const MNetSession* s, int slot) {
    return occupied(s, slot) && slot != s->cfg.local_slot && slot < s->cfg.slot_count;
}

// The lowest tick some peer may still lack our confirm of: what the peers'
// INPUT last asked for. A peer not yet heard, an observer (it sends no INPUT),
// or one whose ask has not moved for 40 ms (a delay change makes the guess
// run ahead of it) gets the whole window again.
uint32_t confirm_floor(const MNetSession* s, uint32_t window_low, uint64_t now) {
    if (s->observer_heard || s->guessing) return window_low;
    uint32_t low = kNone32;
    for (int p = 0; p < s->cfg.slot_count; ++p) {
        if (!peer_slot(s, p)) continue;
        if (!s->peer_floor_known[p] || now - s->peer_floor_at[p] >= 40) return window_low;
        if (s->peer_floor[p] < low) low = s->peer_floor[p];
    }
    return low == kNone32 || low < window_low ? window_low : low;
}

int prepare_wire_confirm(MNetSession* s, uint32_t tick) {
    MNetInputRecord row[8];
    if (!build_row(s, tick, row)) return 0;
    const uint32_t d = row_digest(row, s->cfg.slot_count, tick);
    MNetDigest& mine = s->local_digest[tick % 128];
    if (!(mine.valid && mine.tick == tick)) s->confirm_sent[tick % 128] = 0;
    mine = {tick, d, 1};
    for (int p = 0; p < s->cfg.slot_count; ++p) {
        if (!peer_slot(s, p)) continue;
        const MNetDigest& theirs = s->peer_digest[tick % 128][p];
        if (theirs.valid && theirs.tick == tick && theirs.digest != d) {
            set_desync(s, tick, d, theirs.digest);
            return 0;
        }
    }
    const uint64_t sent = s->confirm_sent[tick % 128];
    const uint64_t now = mnet_now(s);
    if (!sent || (now - sent >= 4 && tick >= confirm_floor(s, 0, now))) send_confirm(s, tick, d);
    return 1;
}

void note_stall(MNetSession* s, uint32_t code) {
    const uint64_t now = mnet_now(s);
    s->st.code = code;
    if (s->st.consecutive++ == 0) {
        ++s->st.episodes;
        s->st.start = now;
    }
    s->st.current_ms = uint32_t(now - s->st.start);
    if (s->st.current_ms > s->st.longest_ms) s->st.longest_ms = s->st.current_ms;
}

// A longer delay opens ticks nobody sampled (admission samples only the
// newest): they repeat the last pad sampled, so the match goes on instead of
// stalling on its own input. The peers receive them like any other input.
void apply_due_delay(MNetSession* s) {
    if (!s->delay_change.pending || s->sim_tick < s->delay_change.tick) return;
    const uint8_t old = s->delay;
    s->delay = s->delay_change.delay;
    s->delay_change.pending = 0;
    if (s->observer || s->delay <= old) return;
    MNetInputRecord last{};
    bool have = false;
    for (uint32_t k = s->sim_tick + old; k-- > s->sim_tick && !have;) have = mnet_ring_get(&s->local, k, &last) != 0;
    for (uint32_t k = s->sim_tick + old; k < s->sim_tick + s->delay; ++k) {
        if (ring_has(s->local, k)) continue;
        MNetInputRecord rec = have ? last : MNetInputRecord{};
        rec.tick = k;
        rec.present = 1;
        mnet_ring_store(&s->local, &rec);
    }
}

// The highest tick up to which every tick of `slot` is held: what our INPUT
// acknowledges, so a lost datagram's ticks are sent again. A tick more than
// 63 below the newest held is past what a sender resends and is passed over.
void advance_gap_free(MNetSession* s, int slot) {
    const MNetInputRing& ring = s->remote[slot];
    const uint32_t high = mnet_ring_highest_valid(&ring);
    for (uint32_t next = s->gap_free[slot] + 1;; ++next) {
        if (!ring_has(ring, next)) {
            if (high <= 63 || next >= high - 63) break;
            next = high - 63;
            s->gap_free[slot] = next - 1;
            if (!ring_has(ring, next)) break;
        }
        s->gap_free[slot] = next;
    }
}

// Nothing held yet says 0, as the empty ring always did.
uint32_t contiguous_ack(const MNetSession* s, int slot) { return s->gap_free[slot] == kNone32 ? 0 : s->gap_free[slot]; }

void note_peer_floor(MNetSession* s, int slot, uint32_t floor) {
    if (s->peer_floor_known[slot] && floor <= s->peer_floor[slot]) return;
    s->peer_floor[slot] = floor;
    s->peer_floor_known[slot] = 1;
    s->peer_floor_at[slot] = mnet_now(s);
}

void forget_peer_floors(MNetSession* s) {
    std::memset(s->peer_floor, 0, sizeof s->peer_floor);
    std::memset(s->peer_floor_known, 0, sizeof s->peer_floor_known);
    std::memset(s->peer_floor_at, 0, sizeof s->peer_floor_at);
}

// The tail goes out only when every wire slot it reaches takes it: each
// occupied peer, and any other slot heard (an observer reads INPUT too).
void update_tail_ok(MNetSession* s) {
    s->tail_ok = 0;
    if (s->plain) return;
    for (int w = 0; w < 8; ++w) {
        if (w == s->wire_slot || !(peer_slot(s, w) || s->heard[w])) continue;
        if (!s->caps_known[w] || !(s->peer_caps[w] & kMNetCapInputTail)) return;
    }
    s->tail_ok = 1;
}

void on_input(MNetSession* s, const MNetMessage& m, int sender) {
    if (m.epoch != s->epoch) return;
    if (sender < 0 || sender >= s->cfg.slot_count || sender == s->cfg.local_slot) return;
    const bool running = s->state == 3;
    // A watcher keeps what comes while it stands behind the players (they
    // send each tick only a few times): the ring's reach, with a margin.
    const uint32_t ahead = s->observer ? 96u : uint32_t(s->delay) + s->cfg.resend_depth + 8;
    const uint32_t behind = uint32_t(s->cfg.resend_depth) + 8;
    MNetInputRing& ring = s->remote[sender];
    uint32_t tip = 0;
    for (int i = 0; i < m.record_count; ++i) {
        const MNetInputRecord& r = m.records[i];
        if (r.tick > tip) tip = r.tick;
        if (running) {
            if (r.tick > s->sim_tick + ahead) continue;
            if (r.tick + behind < s->sim_tick) {
                const MNetInputRecord& held = ring.rec[r.tick % 128];
                if (held.present && held.tick >= r.tick) continue;
                if (s->sim_tick > 64 && r.tick + 64 < s->sim_tick) continue;
            }
        }
        if (ring_has(ring, r.tick)) continue;
        MNetInputRecord rec = r;
        rec.present = 1;
        mnet_ring_store(&ring, &rec);
        s->arrival_time[sender][r.tick % 128] = mnet_now(s);
        s->arrival_tick[sender][r.tick % 128] = r.tick;
        advance_gap_free(s, sender);
    }
    // The largest delay the peer may run with: a guess from a smaller one
    // would run ahead of what it took.
    const uint32_t d = s->delay > s->delay_seen ? s->delay : s->delay_seen;
    if (m.record_count && tip >= d) note_peer_floor(s, sender, tip - d);
    if (s->cfg.slot_count == 2) {
        if (m.ack_tick > s->peer_acked) s->peer_acked = m.ack_tick;
    } else if (m.ack_count == s->cfg.slot_count && occupied(s, sender) && s->cfg.local_slot < s->cfg.slot_count) {
        const uint32_t a = m.acks[s->cfg.local_slot];
        if (!s->peer_ack_known[sender] ||
            (a != kNone32 && (s->peer_ack[sender] < a || s->peer_ack[sender] == kNone32))) {
            s->peer_ack[sender] = a;
            s->peer_ack_known[sender] = 1;
        }
    }
    if (!m.has_tail) return;
    ++s->tails_received;
    // A peer that sends the tail takes it.
    if (!s->caps_known[sender] || !(s->peer_caps[sender] & kMNetCapInputTail)) {
        s->caps_known[sender] = 1;
        s->peer_caps[sender] |= kMNetCapInputTail;
        update_tail_ok(s);
    }
    for (int i = 0; i < m.tail.confirm_count; ++i)
        session_take_confirm(s, sender, m.tail.confirms[i][0], m.tail.confirms[i][1]);
    for (int i = 0; i < m.tail.commit_count; ++i)
        services_take_commit(s, uint8_t(sender), m.tail.commits[i][0], m.tail.commits[i][1]);
}

void on_hello(MNetSession* s, const MNetMessage& m) {
    if (m.h11 != s->cfg.slot_count) return;
    if (m.h13 != kMNetWireVersion) {
        if (!s->peer_version) {
            std::fprintf(stderr,
                         "morvek-net: peer slot %u speaks wire version %u, this build %u — not linking (update both "
                         "to the same build)\n",
                         unsigned(m.h10), unsigned(m.h13), unsigned(kMNetWireVersion));
            std::fflush(stderr);
            s->peer_version = m.h13 ? m.h13 : 255;
        }
        return;
    }
    if (m.h10 < 8 && m.h10 != s->wire_slot) {
        s->caps_known[m.h10] = 1;
        s->peer_caps[m.h10] = m.hello_caps;
        update_tail_ok(s);
    }
    if (s->state == 1) s->state = 2;
    const uint8_t d = m.h12;
    if (d > s->delay_seen) s->delay_seen = d;
    if (s->cfg.local_slot == 0 || m.h10 != 0 || d < 2 || d > 20 || d == s->delay) return;
    if (s->state == 3) {
        if (s->sim_tick == 0) {
            s->delay = d;
            fill_delay_ticks(s);
        } else if (!s->delay_refused_said) {
            s->delay_refused_said = 1;
            std::fprintf(stderr, "morvek-net: HELLO delay mismatch local=%u peer=%u after RUNNING — not adopting\n",
                         unsigned(s->delay), unsigned(d));
            std::fflush(stderr);
        }
        return;
    }
    s->delay = d;
    fill_delay_ticks(s);
}

void enter_running(MNetSession* s, uint32_t tick) {
    s->sim_tick = tick;
    s->state = 3;
    fill_delay_ticks(s);
    send_input_bundle(s);
}

void dispatch(MNetSession* s, const MNetMessage& m, int sender) {
    switch (m.kind) {
        case MNET_HELLO: on_hello(s, m); break;
        case MNET_READY:
            if (sender >= 0 && sender < 8) s->ready[sender] = 1;
            // A seat or a watcher that missed the start hears it again.
            if (s->state == 3 && s->host && s->start_sent && (occupied(s, sender) || sender >= s->cfg.slot_count))
                send_start(s);
            break;
        case MNET_START:
            if (s->state != 3) enter_running(s, m.start_tick);
            break;
        case MNET_INPUT: on_input(s, m, sender); break;
        case MNET_DELAY_SYNC:
            if (m.delay > s->delay_seen) s->delay_seen = m.delay;
            if (s->state == 3 && m.delay_tick > s->sim_tick) {
                s->delay_change = {1, m.delay, m.delay_tick};
            } else if (s->state == 3) {
                // Every copy sent before the change's tick was lost: it is due
                // now, so a longer delay's new ticks still get their pad
                // (taken bare, the match waited on its own input for good).
                s->delay_change = {1, m.delay, s->sim_tick};
                apply_due_delay(s);
            } else {
                s->delay = m.delay;
                s->delay_change.pending = 0;
            }
            break;
        case MNET_INPUT_CONFIRM:
            if (m.epoch == s->epoch) session_take_confirm(s, sender, m.confirm_tick, m.confirm_digest);
            break;
        case MNET_BYE:
            // A watcher's leaving ends nothing: only a seat's does.
            if (sender != s->wire_slot && sender >= 0 && sender < s->cfg.slot_count) {
                if (!s->bye_reason && m.bye_reason == MNET_BYE_DIVERGED) {
                    s->bye_reason = m.bye_reason;
                    s->bye_tick = m.bye_tick;
                }
                s->bye_received = 1;
                if (sender >= 0 && sender <= 7) s->gone |= 1u << sender;
            }
            break;
        default: services_dispatch(s, m, sender); break;
    }
}

}  // namespace

uint64_t mnet_now(const MNetSession* s) {
    if (s->now_held) return s->held_now;
    return s->cb.clock ? s->cb.clock(s->cb.user) : mnet_os_monotonic_ms();
}

namespace {

// One reading of the clock serves a whole pump or admission: its steps agree
// on the time, and a drain reads the clock once, not once a datagram.
class HeldNow {
  public:
    explicit HeldNow(MNetSession* s) : s_(s), outer_(!s->now_held) {
        if (!outer_) return;
        s_->held_now = mnet_now(s_);
        s_->now_held = 1;
    }
    ~HeldNow() {
        if (outer_) s_->now_held = 0;
    }
    HeldNow(const HeldNow&) = delete;
    HeldNow& operator=(const HeldNow&) = delete;

  private:
    MNetSession* s_;
    bool outer_;
};

}  // namespace

int session_send(MNetSession* s, uint8_t* buf, int len) {
    const uint16_t kind = uint16_t(buf[4] | buf[5] << 8);
    if (mnet_proto_is_rb_control(kind)) {
        len = mnet_proto_tag_rb_epoch(buf, len, kMNetMaxDatagram, s->epoch);
        if (len < 0) return -1;
    }
    ++s->sent;
    return mnet_transport_send(&s->transport, buf, len);
}

void session_take_confirm(MNetSession* s, int sender, uint32_t tick, uint32_t digest) {
    if (sender < 0 || sender >= s->cfg.slot_count) return;
    s->peer_digest[tick % 128][sender] = {tick, digest, 1};
    const MNetDigest& mine = s->local_digest[tick % 128];
    if (mine.valid && mine.tick == tick && mine.digest != digest) set_desync(s, tick, mine.digest, digest);
}

bool session_input_allowed(const MNetSession* s) { return !s->observer && s->state == 3 && !s->busy && !s->suppress; }

// A commit waits for an INPUT only where the driver's next admission or tip
// samples one.
bool session_queue_commit(MNetSession* s, uint32_t w0, uint32_t w1) {
    if (!s->tail_ok || !s->samples || !session_input_allowed(s) || s->tail_commit_n == kMNetTailCommits) return false;
    s->tail_commit[s->tail_commit_n][0] = w0;
    s->tail_commit[s->tail_commit_n][1] = w1;
    ++s->tail_commit_n;
    return true;
}

void send_hello(MNetSession* s) {
    uint8_t b[kMNetMaxDatagram];
    const int n = s->plain ? mnet_proto_encode_hello(b, sizeof b, s->cfg.magic, s->cfg.session_id, s->wire_slot,
                                                     s->cfg.slot_count, s->delay)
                           : mnet_proto_encode_hello_caps(b, sizeof b, s->cfg.magic, s->cfg.session_id, s->wire_slot,
                                                          s->cfg.slot_count, s->delay, kMNetCapInputTail);
    if (n > 0) session_send(s, b, n);
    s->last_hello = mnet_now(s);
}

namespace {

// What waits for a tail, as the INPUT about to go will carry it.
bool build_tail(const MNetSession* s, MNetInputTail* tail) {
    tail->confirm_count = tail->commit_count = 0;
    if (!s->tail_ok) return false;
    for (int i = 0; i < s->tail_confirm_n; ++i) {
        const uint32_t k = s->tail_confirm[i];
        const MNetDigest& mine = s->local_digest[k % 128];
        if (!(mine.valid && mine.tick == k)) continue;
        tail->confirms[tail->confirm_count][0] = k;
        tail->confirms[tail->confirm_count][1] = mine.digest;
        ++tail->confirm_count;
    }
    for (int i = 0; i < s->tail_commit_n; ++i) {
        tail->commits[i][0] = s->tail_commit[i][0];
        tail->commits[i][1] = s->tail_commit[i][1];
    }
    tail->commit_count = s->tail_commit_n;
    return tail->confirm_count || tail->commit_count;
}

// `force`: past the throttle, for what waits for a tail.
void bundle(MNetSession* s, bool force) {
    if (!session_input_allowed(s)) return;
    const uint64_t now = mnet_now(s);
    const uint32_t newest = s->sim_tick + s->delay;
    uint32_t depth = s->cfg.resend_depth ? s->cfg.resend_depth : 1;
    if (uint32_t(s->delay) + 1 > depth) depth = uint32_t(s->delay) + 1;
    int64_t first = int64_t(newest) + 1 - int64_t(depth);
    if (first < 0) first = 0;
    // Until the newest tick is sampled a bundle says nothing the last one
    // did not: the bundle of that sample follows.
    if (!force && s->last_bundle.valid && now - s->last_bundle.time <= 7 &&
        (s->last_bundle.newest == newest || !ring_has(s->local, newest)))
        return;
    int64_t lowest = -2;  // -2: nothing known yet
    if (s->cfg.slot_count == 2) {
        if (s->peer_acked < newest) lowest = s->peer_acked;
    } else {
        for (int p = 0; p < s->cfg.slot_count; ++p) {
            if (!peer_slot(s, p)) continue;
            const int64_t a = (!s->peer_ack_known[p] || s->peer_ack[p] == kNone32) ? -1 : int64_t(s->peer_ack[p]);
            if (a < int64_t(newest) && (lowest == -2 || a < lowest)) lowest = a;
        }
    }
    // A watcher hears each tick only from the seats' bundles and acknowledges
    // nothing: one it lost is sent again until its commits pass that tick.
    if (watcher_heard(s, now) && s->watcher_tick < newest) {
        const int64_t w = int64_t(s->watcher_tick) - 1;
        if (lowest == -2 || w < lowest) lowest = w;
    }
    if (lowest != -2) {
        int64_t from = lowest + 1;
        if (newest > 63 && from < int64_t(newest) - 63) from = int64_t(newest) - 63;
        if (from < first) first = from;
    }
    const int other = (s->cfg.local_slot + 1) % s->cfg.slot_count;
    const uint32_t ack_tick = contiguous_ack(s, other);
    const int acks = s->cfg.slot_count == 2 ? 0 : s->cfg.slot_count;
    MNetInputTail tail;
    const bool tailed = build_tail(s, &tail);
    MNetInputRecord recs[kMNetMaxInputEntries];
    int n = 0;
    uint32_t carried = 0;
    bool sent = false, tail_sent = false;
    uint8_t b[kMNetMaxDatagram];
    // The last datagram of the bundle carries the tail.
    auto flush = [&](bool last) {
        if (!n) return;
        const bool with_tail = last && tailed;
        const int len =
            mnet_proto_encode_input_tail(b, sizeof b, s->cfg.magic, s->cfg.session_id, s->wire_slot, s->epoch, ack_tick,
                                         recs, n, s->gap_free, acks, with_tail ? &tail : nullptr);
        if (len > 0) {
            session_send(s, b, len);
            ++s->st.bundles;
            sent = true;
            carried = recs[n - 1].tick;
            if (with_tail) tail_sent = true;
        }
        n = 0;
    };
    for (uint32_t t = uint32_t(first); t <= newest; ++t) {
        if (mnet_ring_get(&s->local, t, &recs[n])) ++n;
        if (n == kMNetMaxInputEntries && t < newest) flush(false);
    }
    flush(true);
    if (sent) s->last_bundle = {now, carried, 1};
    if (tail_sent) {
        ++s->tails_sent;
        s->tail_confirm_n = s->tail_commit_n = 0;
        s->tail_commit_aged = 0;
    }
}

}  // namespace

void send_input_bundle(MNetSession* s) { bundle(s, false); }

namespace {

uint64_t steady_ns() {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// A fresh sample's INPUT: sent now, timed from the sample taken at `sampled_ns`.
void send_sampled_input(MNetSession* s, uint64_t sampled_ns) {
    const uint32_t before = s->st.bundles;
    send_input_bundle(s);
    if (s->st.bundles == before) {
        ++s->wire_unsent;
        return;
    }
    const uint64_t ns = steady_ns() - sampled_ns;
    ++s->wire_samples;
    s->wire_ns += ns;
    if (ns > s->wire_max_ns) s->wire_max_ns = ns;
}

}  // namespace

void session_tail_flush(MNetSession* s) {
    if (!s->tail_confirm_n && !s->tail_commit_n) return;
    if (s->tail_ok && session_input_allowed(s)) bundle(s, true);
    // No INPUT could carry them: each goes on its own, as without a tail.
    for (int i = 0; i < s->tail_confirm_n; ++i) {
        const uint32_t k = s->tail_confirm[i];
        const MNetDigest& mine = s->local_digest[k % 128];
        if (mine.valid && mine.tick == k) send_confirm_now(s, k, mine.digest);
    }
    for (int i = 0; i < s->tail_commit_n; ++i) {
        uint8_t b[kMNetMaxDatagram];
        const int n = mnet_proto_encode_rb_frame_commit(b, sizeof b, s->cfg.magic, s->cfg.session_id, s->wire_slot,
                                                        s->tail_commit[i][0], s->tail_commit[i][1]);
        if (n > 0) session_send(s, b, n);
    }
    s->tail_confirm_n = s->tail_commit_n = 0;
    s->tail_commit_aged = 0;
}

int session_any_transfer(const MNetSession* s) {
    if ((s->out.active && !s->out.done) || s->probe.active) return 1;
    for (const MNetInXfer& in : s->in)
        if (in.active && !in.verified) return 1;
    return 0;
}

namespace {

// MNET_INPUT_TAIL=0: this process speaks the plain INPUT form, as a build
// without the tail would. Read once.
bool plain_input_asked() {
    static const bool plain = [] {
        const char* v = psx_host_option("MNET_INPUT_TAIL");
        return v && std::strcmp(v, "0") == 0;
    }();
    return plain;
}

}  // namespace

MNetSession* mnet_session_create(const MNetSessionConfig* config, const MNetSessionCallbacks* callbacks) {
    if (!config || !callbacks || !callbacks->sample_local || !callbacks->publish) return nullptr;
    const MNetSessionConfig& c = *config;
    if (c.slot_count < 2 || c.slot_count > 8 || c.local_slot > c.slot_count) return nullptr;
    const bool observer = c.local_slot == c.slot_count;
    if (observer && c.wire_slot != 0 && c.wire_slot < c.slot_count) return nullptr;
    auto* s = static_cast<MNetSession*>(std::calloc(1, sizeof(MNetSession)));
    if (!s) return nullptr;
    s->cfg = c;
    s->cb = *callbacks;
    s->occupied = c.occupied_mask ? c.occupied_mask : ((1u << c.slot_count) - 1);
    s->delay = c.input_delay;
    s->observer = observer;
    s->host = c.local_slot == 0 && !observer;
    s->plain = c.plain_input || plain_input_asked();
    s->wire_slot = c.wire_slot ? c.wire_slot : (observer ? c.slot_count : c.local_slot);
    for (uint32_t& g : s->gap_free) g = kNone32;
    s->rb_peer = kNone32;
    s->last_take = kNone32;
    s->taken = -1;
    s->xfer_counter = 1;
    s->created = mnet_os_monotonic_ms();
    mnet_transport_init(&s->transport);
    s->transport.hub_magic = c.magic;
    s->transport.hub_session = c.session_id;
    return s;
}

void mnet_session_destroy(MNetSession* s) {
    if (!s) return;
    services_free(s);
    session_ice_free(s);
    mnet_transport_shutdown(&s->transport);
    std::free(s);
}

int mnet_session_start_lan(MNetSession* s, const char* bind, const char* peer) {
    if (!s || mnet_transport_start_lan(&s->transport, bind, peer) != 0) return -1;
    std::memset(s->candidate_hello_len, 0, sizeof s->candidate_hello_len);
    s->state = 1;
    s->last_hello = 0;
    return 0;
}

int mnet_session_start_lan_hub(MNetSession* s, const char* bind) {
    if (!s || mnet_transport_start_lan_hub(&s->transport, bind) != 0) return -1;
    s->state = 1;
    s->last_hello = 0;
    return 0;
}

namespace {

void pump_recv(MNetSession* s) {
    const int limit = session_any_transfer(s) ? 512 : 64;
    uint8_t buf[kMNetMaxDatagram];
    MNetMessage m;
    // One drain: a short read-ahead ends it without asking the socket again.
    s->transport.rx.draining = 1;
    s->transport.rx.came_short = 0;
    for (int i = 0; i < limit; ++i) {
        const int n = mnet_transport_recv(&s->transport, buf, sizeof buf);
        if (n <= 0) break;
        const bool decoded = mnet_proto_decode(buf, n, s->cfg.magic, &m) == 0;
        MNetTransport* t = &s->transport;
        if (t->learn_peer && !t->peer_known && !t->hub) {
            // Before the peer is known only its HELLO and READY of this
            // session count, and only a source that sent two of them.
            if (!decoded || m.session != s->cfg.session_id) {
                mnet_transport_refuse_pending(t, decoded ? "another session's datagram" : "not a datagram of a match");
                continue;
            }
            if (m.kind != MNET_HELLO && m.kind != MNET_READY) continue;
            int c = -1;
            const bool pinned = mnet_transport_offer_pending_peer(t, &c) != 0;
            if (c >= 0 && m.kind == MNET_HELLO && n <= int(sizeof s->candidate_hello[c])) {
                std::memcpy(s->candidate_hello[c], buf, size_t(n));
                s->candidate_hello_len[c] = n;
            }
            if (!pinned) continue;
            // The peer's HELLO said its capabilities: a READY that pins it
            // comes with them.
            MNetMessage h;
            if (m.kind == MNET_READY && c >= 0 && s->candidate_hello_len[c] &&
                mnet_proto_decode(s->candidate_hello[c], s->candidate_hello_len[c], s->cfg.magic, &h) == 0)
                on_hello(s, h);
        } else if (!decoded || m.session != s->cfg.session_id) {
            continue;
        }
        const int sender = m.kind == MNET_START ? 0 : m.kind == MNET_DELAY_SYNC ? -1 : m.h10;
        const uint64_t now = mnet_now(s);
        s->last_datagram = now;
        if (sender >= 0 && sender <= 7 && sender != s->wire_slot) {
            const bool first = !s->heard[sender];
            s->heard[sender] = now ? now : 1;
            if (first) update_tail_ok(s);  // one more slot the tail must suit
        }
        if (sender >= s->cfg.slot_count && sender != s->wire_slot) {
            s->observer_heard = 1;
            // A watcher is heard from its first datagram, before it commits a
            // frame: the seats hold for it and resend to it from tick 0.
            if (!s->observer) {
                if (!s->watcher_at) {
                    s->watcher_moved_at = now ? now : 1;
                    s->watcher_heard_tick = s->sim_tick;
                }
                s->watcher_at = now ? now : 1;
            }
        }
        ++s->st.datagrams;
        if (mnet_proto_is_rb_control(m.kind) && m.epoch != s->epoch) continue;
        if (m.kind > MNET_MODSET_ACK) continue;
        dispatch(s, m, sender);
    }
    s->transport.rx.draining = 0;
    mnet_transport_flush_relays(&s->transport);
}

}  // namespace

void session_pump_recv(MNetSession* s) { pump_recv(s); }

void mnet_session_pump(MNetSession* s) {
    if (!s) return;
    const HeldNow held(s);
    session_pump_ice(s);
    const uint64_t now = mnet_now(s);
    pump_recv(s);
    // A watcher says it is there more often until its first tick: the seats
    // hold for it only once they heard it, and unpaced seats run their first
    // ticks within a few of a seat's HELLO periods.
    const uint64_t hello_every = s->observer && !s->sim_tick ? 20 : 100;
    if (s->state == 1 && (!s->last_hello || now - s->last_hello >= hello_every)) send_hello(s);
    if (s->state == 1 || s->state == 2) {
        if (!s->first_ready_sent || now - s->last_ready >= 100) {
            send_ready(s);
            s->first_ready_sent = 1;
            s->last_ready = now;
        }
        if (!s->observer) s->ready[s->cfg.local_slot] = 1;
        bool all = true;
        for (int i = 0; i < s->cfg.slot_count; ++i)
            if (occupied(s, i) && !s->ready[i]) all = false;
        if (all && s->host && !s->start_sent) {
            send_start(s);
            s->start_sent = 1;
            enter_running(s, 0);
        }
    }
    if (s->state == 3) services_pump_profiles(s);
    services_pump_transfers(s);
    // A watcher sends no INPUT: its HELLO tells the seats it is there while
    // it waits for a tick (they hold for it and send it what it lacks).
    if (s->state == 3 && (s->suppress || s->busy || s->observer) &&
        now - s->last_hello >= (s->observer && !s->sim_tick ? hello_every : 250))
        send_hello(s);
    send_input_bundle(s);
    // Commits wait for the next INPUT while one may go, through one pump:
    // the driver's admission follows its pump.
    if (!s->tail_ok || !session_input_allowed(s) || s->tail_commit_aged) session_tail_flush(s);
    else s->tail_commit_aged = s->tail_commit_n ? 1 : 0;
    if (s->state == 3 && s->delay_change.pending && now - s->last_delay_sync >= 50) send_delay_sync(s);
}

uint16_t mnet_session_local_port(const MNetSession* s) {
    return s && s->transport.kind == 1 ? mnet_os_local_port(s->transport.socket) : 0;
}

int mnet_session_wait_recv(MNetSession* s, int ms) {
    if (!s) return 0;
    if (s->transport.kind == 1) {
        if (s->transport.rx.next < s->transport.rx.count) return 1;  // read ahead, not yet taken
        return mnet_os_poll_recv(s->transport.socket, ms < 0 ? 0 : ms) > 0;
    }
    if (ms > 0) mnet_os_sleep_micros(uint32_t(ms) * 1000u);
    return 0;
}

namespace {
// Our row digests of the ticks a peer may still need go out again (each at
// most every 3 ms): the peer admits a tick only with ours, and a lost one
// would hold it.
void resend_confirms(MNetSession* s, uint32_t t) {
    uint32_t window = uint32_t(s->delay) + s->cfg.resend_depth + 8;
    if (window < 16) window = 16;
    if (window > 64) window = 64;
    const uint64_t now = mnet_now(s);
    uint32_t low = t > window ? t - window : 0;
    // A watcher heard lately may stand further behind: it still lacks ours
    // of every tick past its last commit (within the ring's half).
    if (watcher_heard(s, now) && s->watcher_tick < low && t - s->watcher_tick <= 64) low = s->watcher_tick;
    for (uint32_t k = confirm_floor(s, low, now); k <= t + s->delay; ++k) {
        const MNetDigest& mine = s->local_digest[k % 128];
        if (mine.valid && mine.tick == k) {
            if (now - s->confirm_sent[k % 128] > 3) send_confirm(s, k, mine.digest);
        } else {
            prepare_wire_confirm(s, k);
        }
    }
}
}  // namespace

void mnet_session_serve_watcher(MNetSession* s) {
    if (!s || s->state != 3 || s->desync.flag || !watcher_heard(s, mnet_now(s))) return;
    const HeldNow held(s);
    resend_confirms(s, s->sim_tick);
    send_input_bundle(s);
    session_tail_flush(s);
}

void mnet_session_keep_confirms(MNetSession* s) {
    if (!s) return;
    // Only the rollback hold keeps confirms outside admission: both sides then
    // run ahead on guesses, and an INPUT's tip no longer says what its
    // sender took, so the whole window goes out again.
    s->guessing = 1;
    if (s->state == 3 && !s->desync.flag) resend_confirms(s, s->sim_tick);
    session_tail_flush(s);
}

namespace {

// Every tick from `t` to the delay's end holds a sample of ours: one the
// session passed without sampling (its tick moved while admission failed
// before the sample) would never be sent, and both machines would wait for
// it forever. Each is sampled now, as of the tick it was due. (After a hard
// resync the first ticks wait for the priming both machines agree on.)
void sample_unsampled(MNetSession* s, uint32_t t) {
    uint32_t lo = 0, n = 0;
    for (uint32_t k = t; k < t + s->delay; ++k) {
        if (ring_has(s->local, k)) continue;
        MNetInputRecord rec{};
        s->cb.sample_local(k >= s->delay ? k - s->delay : t, &rec, s->cb.user);
        if (rec.len > 32) rec.len = 32;
        rec.tick = k;
        rec.present = 1;
        mnet_ring_store(&s->local, &rec);
        if (!n++) lo = k;
    }
    if (!n) return;
    std::fprintf(stderr, "morvek-net: %u local input tick(s) from %u had no sample at tick %u — sampled now\n", n, lo,
                 t);
    std::fflush(stderr);
}

int try_admit(MNetSession* s, uint32_t t) {
    if (s->state != 3 || profiles_blocking(s)) return note_stall(s, 1), 0;
    if (s->busy && session_any_transfer(s)) return note_stall(s, 2), 0;
    if (t != s->sim_tick) return note_stall(s, 3), 0;
    if (s->desync.flag) return note_stall(s, 4), 0;
    bool sampled = false;
    uint64_t sampled_ns = 0;
    if (!s->observer) s->samples = 1;
    if (!s->observer && !s->suppress) sample_unsampled(s, t);
    if (!s->observer && !ring_has(s->local, t + s->delay)) {
        MNetInputRecord rec{};
        sampled_ns = steady_ns();
        s->cb.sample_local(t, &rec, s->cb.user);
        if (rec.len > 32) rec.len = 32;
        rec.tick = t + s->delay;
        rec.present = 1;
        mnet_ring_store(&s->local, &rec);
        sampled = true;
    }
    // The confirms first, so that the sample's INPUT carries them.
    resend_confirms(s, t);
    if (sampled) send_sampled_input(s, sampled_ns);
    if (!s->observer && !ring_has(s->local, t)) {
        send_input_bundle(s);
        return note_stall(s, 5), 0;
    }
    for (int p = 0; p < s->cfg.slot_count; ++p) {
        if (peer_slot(s, p) && !ring_has(s->remote[p], t)) {
            send_input_bundle(s);
            return note_stall(s, 6), 0;
        }
    }
    MNetInputRecord row[8];
    build_row(s, t, row);
    const uint32_t d = row_digest(row, s->cfg.slot_count, t);
    if (!prepare_wire_confirm(s, t)) return note_stall(s, s->desync.flag ? 4 : 7), 0;
    const MNetDigest& mine = s->local_digest[t % 128];
    if (!(mine.valid && mine.tick == t) || mine.digest != d) {
        set_desync(s, t, mine.digest, d);
        return note_stall(s, 4), 0;
    }
    for (int p = 0; p < s->cfg.slot_count; ++p) {
        if (!peer_slot(s, p)) continue;
        const MNetDigest& theirs = s->peer_digest[t % 128][p];
        if (!(theirs.valid && theirs.tick == t)) {
            prepare_wire_confirm(s, t);
            send_input_bundle(s);
            return note_stall(s, 7), 0;
        }
        if (theirs.digest != d) {
            set_desync(s, t, d, theirs.digest);
            return note_stall(s, 4), 0;
        }
    }
    s->cb.publish(t, row, s->cfg.slot_count, s->cb.user);
    ++s->st.admitted;
    s->st.code = 0;
    s->st.consecutive = 0;
    return 1;
}

}  // namespace

int mnet_session_try_admit(MNetSession* s, uint32_t t) {
    if (!s) return 0;
    const HeldNow held(s);
    const int admitted = try_admit(s, t);
    session_tail_flush(s);
    return admitted;
}

void mnet_session_advance(MNetSession* s) {
    if (!s) return;
    if (!s->ticking_at) s->ticking_at = mnet_now(s) ? mnet_now(s) : 1;
    ++s->sim_tick;
    apply_due_delay(s);
}

void mnet_session_set_sim_tick(MNetSession* s, uint32_t tick) {
    if (!s) return;
    s->sim_tick = tick;
    apply_due_delay(s);
}

int mnet_session_prepare_local_tip(MNetSession* s, uint32_t tick) {
    if (!s || s->state != 3 || tick != s->sim_tick) return 0;
    s->samples = 1;
    bool sampled = false;
    uint64_t sampled_ns = 0;
    MNetInputRecord rec{};
    for (uint32_t k = tick; k <= tick + s->delay; ++k) {
        if (ring_has(s->local, k)) continue;
        if (!sampled) {
            sampled_ns = steady_ns();
            s->cb.sample_local(s->sim_tick, &rec, s->cb.user);
            if (rec.len > 32) rec.len = 32;
            sampled = true;
        }
        rec.tick = k;
        rec.present = 1;
        mnet_ring_store(&s->local, &rec);
    }
    if (sampled) send_sampled_input(s, sampled_ns);
    else send_input_bundle(s);
    return 1;
}

int mnet_session_prime_delay_inputs(MNetSession* s, const void* payload, int len) {
    if (!s || s->state != 3 || !payload || len < 1 || len > 32) return 0;
    for (uint32_t k = s->sim_tick; k < s->sim_tick + s->delay; ++k) {
        MNetInputRecord rec{};
        rec.tick = k;
        rec.len = uint16_t(len);
        std::memcpy(rec.payload, payload, size_t(len));
        rec.present = 1;
        mnet_ring_store(&s->local, &rec);
    }
    s->last_bundle = {};
    s->suppress = 0;
    const uint32_t busy = s->busy;
    s->busy = 0;
    send_input_bundle(s);
    s->busy = busy;
    return 1;
}

void mnet_session_set_input_send_suppress(MNetSession* s, int on) {
    if (s) s->suppress = on ? 1 : 0;
}

void session_hard_resync(MNetSession* s) {
    // What waited for a tail belongs to the old epoch: it leaves under it.
    session_tail_flush(s);
    mnet_ring_clear(&s->local);
    for (MNetInputRing& r : s->remote) mnet_ring_clear(&r);
    std::memset(s->local_digest, 0, sizeof s->local_digest);
    std::memset(s->peer_digest, 0, sizeof s->peer_digest);
    std::memset(s->confirm_sent, 0, sizeof s->confirm_sent);
    forget_peer_floors(s);
    ++s->epoch;
    for (uint32_t& g : s->gap_free) g = kNone32;
    s->desync = {};
    std::memset(s->peer_ack, 0, sizeof s->peer_ack);
    std::memset(s->peer_ack_known, 0, sizeof s->peer_ack_known);
    s->last_bundle = {};
    s->sim_tick = 0;
    s->peer_acked = 0;
    s->watcher_at = 0;
    s->watcher_tick = 0;
    services_clear_queues(s);
    s->last_take = kNone32;
    s->delay_change.pending = 0;
    s->suppress = 1;
}

void mnet_session_hard_resync(MNetSession* s) {
    if (s) session_hard_resync(s);
}

void mnet_session_clear_remote_inputs(MNetSession* s) {
    if (!s) return;
    for (MNetInputRing& r : s->remote) mnet_ring_clear(&r);
    s->peer_acked = 0;
    forget_peer_floors(s);
    std::memset(s->peer_ack, 0, sizeof s->peer_ack);
    std::memset(s->peer_ack_known, 0, sizeof s->peer_ack_known);
    for (uint32_t& g : s->gap_free) g = kNone32;
}

uint32_t mnet_session_sim_tick(const MNetSession* s) { return s ? s->sim_tick : 0; }
int mnet_session_is_running(const MNetSession* s) { return s && s->state == 3; }
int mnet_session_committed_delay(const MNetSession* s) { return s ? s->delay : 0; }
int mnet_session_local_slot(const MNetSession* s) { return s ? s->cfg.local_slot : -1; }
int mnet_session_is_observer(const MNetSession* s) { return s && s->observer; }
int mnet_session_watcher_following(const MNetSession* s) {
    if (!s || !watcher_heard(s, mnet_now(s))) return 0;
    // Before its first commit a watcher heard since before this seat's first
    // tick is still getting the match's start (the cards' probe, the first
    // confirms, each lost copy sent again): it counts as following for a
    // while from that tick. So does one first heard in our first ticks (its
    // HELLO may come just after the seats began), for a while from then.
    if (!s->watcher_committed && s->ticking_at) {
        if (s->watcher_moved_at < s->ticking_at) return mnet_now(s) - s->ticking_at < kWatcherStartMs;
        if (s->watcher_heard_tick <= kWatcherStartReach) return mnet_now(s) - s->watcher_moved_at < kWatcherStartMs;
    }
    return mnet_now(s) - s->watcher_moved_at < kWatcherHeardMs;
}

int mnet_session_input_desync(const MNetSession* s, uint32_t* tick, uint32_t* local, uint32_t* remote) {
    if (!s || !s->desync.flag) return 0;
    if (tick) *tick = s->desync.tick;
    if (local) *local = s->desync.local;
    if (remote) *remote = s->desync.remote;
    return 1;
}

const char* mnet_admit_stall_name(int code) {
    static const char* const kNames[] = {"ok",     "not_running",      "state_xfer",        "sim_mismatch",
                                         "desync", "wait_local_input", "wait_remote_input", "wait_confirm"};
    return code >= 0 && code < 8 ? kNames[code] : "unknown";
}

void mnet_session_get_stats(const MNetSession* s, MNetSessionStats* o) {
    if (!o) return;
    std::memset(o, 0, sizeof *o);
    if (!s) return;
    const uint64_t now = mnet_now(s);
    o->sim_tick = s->sim_tick;
    o->committed_delay = s->delay;
    o->local_slot = s->cfg.local_slot;
    o->slot_count = s->cfg.slot_count;
    o->running = s->state == 3;
    o->bye_received = int32_t(s->bye_received);
    o->ms_since_last_datagram = s->last_datagram ? now - s->last_datagram : 0;
    bool any = false;
    for (int p = 0; p < s->cfg.slot_count; ++p) {
        if (!peer_slot(s, p)) continue;
        const uint32_t h = mnet_ring_highest_valid(&s->remote[p]);
        if (!any || h > o->remote_tip) o->remote_tip = h;
        any = true;
    }
    o->remote_lead = any ? int32_t(o->remote_tip - s->sim_tick) : 0;
    o->stall_code = s->st.code;
    o->consecutive_stalls = s->st.consecutive;
    o->admitted_ticks = s->st.admitted;
    o->stall_episodes = s->st.episodes;
    o->current_stall_ms = s->st.current_ms;
    o->longest_stall_ms = s->st.longest_ms;
    o->desync = s->desync.flag;
    o->desync_tick = s->desync.tick;
    o->desync_local = s->desync.local;
    o->desync_remote = s->desync.remote;
    session_ice_stats(s, o);
    o->transfer_busy = session_any_transfer(s);
    if (s->out.active) {
        o->transfer_kind = s->out.kind;
        o->transfer_outbound = 1;
        o->transfer_size = s->out.size;
        uint32_t lo = s->out.size;
        for (int r = 0; r < 8; ++r)
            if (s->out.receivers >> r & 1 && s->out.acked[r] < lo) lo = s->out.acked[r];
        o->transfer_progress = lo;
    } else {
        bool found = false;
        for (const MNetInXfer& in : s->in) {
            if (!in.active) continue;
            o->transfer_kind = in.kind;
            o->transfer_size = in.size;
            o->transfer_progress = in.contiguous;
            found = true;
            break;
        }
        if (!found && s->probe.active) o->transfer_kind = s->probe.kind;
    }
    o->datagrams_received = s->st.datagrams;
    o->bundles_sent = s->st.bundles;
    o->datagrams_sent = s->sent;
    o->tails_sent = s->tails_sent;
    o->tails_received = s->tails_received;
    o->input_tail = s->tail_ok;
    o->input_wire_samples = s->wire_samples;
    o->input_wire_unsent = s->wire_unsent;
    o->input_wire_ns = s->wire_ns;
    o->input_wire_max_ns = s->wire_max_ns;
    o->out_receivers = s->out.active ? s->out.receivers : 0;
    for (int r = 0; r < 8; ++r)
        if (s->out.active && (s->out.receivers >> r & 1) && s->out.acked[r] >= s->out.size)
            o->receivers_done |= 1u << r;
    o->inbound_mask = mnet_session_state_inbound_mask(s);
    o->probe_receivers = s->probe.active ? s->probe.receivers : 0;
    o->probe_replied = s->probe.active ? s->probe.replied : 0;
    o->gone_mask = s->gone;
    for (int i = 0; i < 8; ++i) {
        const bool heard = i < s->cfg.slot_count && i != s->cfg.local_slot && s->heard[i];
        o->heard_ms[i] = heard ? int64_t(now - s->heard[i]) : -1;
    }
}

int mnet_session_peek_input(const MNetSession* s, int slot, uint32_t tick, MNetInputRecord* out) {
    if (!s || slot < 0 || slot >= s->cfg.slot_count) return 0;
    if (slot == s->cfg.local_slot) return mnet_ring_get(&s->local, tick, out);
    return mnet_ring_get(&s->remote[slot], tick, out);
}

int mnet_session_peek_remote_input(const MNetSession* s, int slot, uint32_t tick, MNetInputRecord* out) {
    if (!s || slot < 0 || slot >= s->cfg.slot_count || slot == s->cfg.local_slot) return 0;
    if (!occupied(s, slot)) {
        if (out) {
            *out = {};
            out->tick = tick;
            out->present = 1;
        }
        return 1;
    }
    return mnet_ring_get(&s->remote[slot], tick, out);
}

int mnet_session_remote_tip(const MNetSession* s, int slot, uint32_t* tick) {
    if (!s || !peer_slot(s, slot)) return 0;
    if (tick) *tick = mnet_ring_highest_valid(&s->remote[slot]);
    return 1;
}

int64_t mnet_session_remote_arrival_age_ms(const MNetSession* s, int slot, uint32_t tick) {
    if (!s || slot < 0 || slot >= 8) return -1;
    if (!s->arrival_time[slot][tick % 128] || s->arrival_tick[slot][tick % 128] != tick) return -1;
    return int64_t(mnet_now(s) - s->arrival_time[slot][tick % 128]);
}

int mnet_session_send_bye(MNetSession* s) { return mnet_session_send_bye_reason(s, MNET_BYE_LEAVE, 0); }

int mnet_session_send_bye_reason(MNetSession* s, uint8_t reason, uint32_t tick) {
    if (!s || s->transport.kind == 0) return -1;
    // What waits for a tail leaves before the goodbye: a last commit says
    // where the games parted.
    session_tail_flush(s);
    uint8_t b[kMNetMaxDatagram];
    const int n =
        mnet_proto_encode_bye_reason(b, sizeof b, s->cfg.magic, s->cfg.session_id, s->wire_slot, reason, tick);
    for (int i = 0; i < 3 && n > 0; ++i) session_send(s, b, n);
    return 0;
}

int mnet_session_bye_reason(const MNetSession* s, uint32_t* tick) {
    if (tick) *tick = s && s->bye_received ? s->bye_tick : 0;
    return s && s->bye_received ? int(s->bye_reason) : int(MNET_BYE_LEAVE);
}

namespace {

bool never_heard_timed_out(const MNetSession* s, uint64_t timeout_ms) {
    if (s->last_datagram || (s->state != 1 && s->state != 3)) return false;
    uint64_t limit = 60 * timeout_ms;
    if (limit < 90000) limit = 90000;
    return mnet_os_monotonic_ms() - s->created > limit;
}

}  // namespace

int mnet_session_peer_disconnected(const MNetSession* s, uint64_t timeout_ms) {
    if (!s) return 1;
    if (s->bye_received) return 1;
    if (!timeout_ms) return 0;
    if (!s->last_datagram) return never_heard_timed_out(s, timeout_ms);
    return mnet_os_monotonic_ms() - s->last_datagram >= timeout_ms;
}

int mnet_session_peer_slot_disconnected(const MNetSession* s, int slot, uint64_t timeout_ms) {
    if (!s || slot < 0 || slot >= 8) return 1;
    if (s->gone >> slot & 1) return 1;
    if (!timeout_ms) return 0;
    if (!s->heard[slot]) return never_heard_timed_out(s, timeout_ms);
    return mnet_os_monotonic_ms() - s->heard[slot] >= timeout_ms;
}

uint32_t mnet_session_disconnected_peers(const MNetSession* s, uint64_t timeout_ms) {
    uint32_t mask = 0;
    if (!s) return 0;
    for (int p = 0; p < s->cfg.slot_count; ++p)
        if (peer_slot(s, p) && mnet_session_peer_slot_disconnected(s, p, timeout_ms)) mask |= 1u << p;
    return mask;
}

int mnet_session_peer_gone(const MNetSession* s, int slot) {
    return s && slot >= 0 && slot < 8 && (s->gone >> slot & 1);
}

uint32_t mnet_session_peer_gone_mask(const MNetSession* s) { return s ? s->gone : 0; }

int64_t mnet_session_peer_rx_age_ms(const MNetSession* s, int slot) {
    if (!s || slot < 0 || slot >= 8 || !s->heard[slot]) return -1;
    return int64_t(mnet_now(s) - s->heard[slot]);
}

void mnet_session_touch_peer_liveness(MNetSession* s) {
    if (!s) return;
    const uint64_t now = mnet_now(s);
    for (int p = 0; p < s->cfg.slot_count; ++p)
        if (peer_slot(s, p) && !(s->gone >> p & 1)) s->heard[p] = now ? now : 1;
    if (!s->bye_received) s->last_datagram = now;
}

int mnet_session_request_delay_change(MNetSession* s, int delay) {
    if (!s || s->state != 3) return 0;
    uint8_t d = uint8_t(delay & 0xFF);
    if (d < 2) d = 2;
    if (d > 20) d = 20;
    if (d == s->delay && !s->delay_change.pending) return 0;
    uint32_t tick = s->sim_tick + 2u * s->delay + 8;
    if (s->delay_change.pending && s->delay_change.delay == d && s->delay_change.tick > s->sim_tick)
        tick = s->delay_change.tick;
    s->delay_change = {1, d, tick};
    if (d > s->delay_seen) s->delay_seen = d;
    send_delay_sync(s);
    return 1;
}
