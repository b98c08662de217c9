// What a running session carries beside lockstep input: one large blob at a
// time with a sliding window, probes that skip sending content a receiver
// already holds, the rollback control queues, SIO notices, the mod-set text
// and the transport-profile agreement.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mnet_session_internal.h"

namespace {

// The window counts bytes, the budget chunks per drive_sender call and the time-out milliseconds.
// 128 chunks of 1,120 bytes are 143,360 bytes, so one call fills a little over half the window.
// The window is also the cap for transfers over ICE.
constexpr uint32_t kUdpWindow = 262144;
constexpr uint32_t kUdpBudget = 128;
constexpr uint32_t kUdpTimeout = 40;
// Over ICE (a relay may sit on the path) the window starts from the last ICE
// transfer's and adapts: it grows while the slowest receiver advances and
// halves on a loss or stall, with a longer time-out.
constexpr uint32_t kIceWindowMin = 32768, kIceBudgetMin = 16, kIceBudgetMax = 64;
constexpr uint32_t kIceTimeout = 80, kIceTimeoutMax = 180;

bool services_occupied(const MNetSession* s, int slot) { return slot >= 0 && slot < 32 && (s->occupied >> slot & 1); }

uint32_t default_receivers(const MNetSession* s, int kind) {
    // Kind 5 goes to slot 0 alone. Other kinds go to every occupied seat but our own, or only to
    // rb_peer when one is set. With seats 0 to 3 occupied and ours 0 the mask is 0x0E, and with
    // rb_peer 2 it is 0x04. Callers refuse to start on an empty mask.
    if (kind == 5) return 1;
    if (s->rb_peer == kNone32) {
        uint32_t m = 0;
        for (int i = 0; i < s->cfg.slot_count && i < 8; ++i)
            if (services_occupied(s, i) && i != s->cfg.local_slot) m |= 1u << i;
        return m;
    }
    const int p = int(s->rb_peer);
    if (p >= 0 && p < s->cfg.slot_count && p != s->cfg.local_slot && services_occupied(s, p)) return 1u << p;
    return 0;
}

bool probe_waiting_replies(const MNetSession* s) {
    return s->probe.active && s->probe.asker && (s->probe.replied & s->probe.receivers) != s->probe.receivers;
}

// A watcher is sent nothing, so a probe it has still to answer holds none of
// its ticks: a save's it answers once it reached the save's tick itself.
bool probe_guest_busy(const MNetSession* s) {
    return !s->observer && s->probe.active && !s->probe.asker && (s->probe.reply_pending || s->probe.awaiting_done);
}

void recompute_busy(MNetSession* s) {
    // A finished transfer that nobody has taken yet stays active but is not busy.
    // mnet_session_state_busy tests the same conditions, so a change here belongs there too.
    bool any = (s->out.active && !s->out.done) || probe_waiting_replies(s) || probe_guest_busy(s);
    for (const MNetInXfer& in : s->in)
        if (in.active && !in.verified) any = true;
    s->busy = any ? 1 : 0;
}

int send_built(MNetSession* s, uint8_t* b, int n) {
    // The encoders' result is passed straight in, so a length of zero or less means that nothing
    // was built. It becomes -1 without touching the transport.
    if (n <= 0) return -1;
    return session_send(s, b, n) >= 0 ? 0 : -1;
}

void send_begin(MNetSession* s) {
    uint8_t b[kMNetMaxDatagram];
    const int n = mnet_proto_encode_state_begin(b, sizeof b, s->cfg.magic, s->cfg.session_id, s->wire_slot, s->out.kind,
                                                s->out.tag, s->out.id, s->out.size, s->out.checksum);
    send_built(s, b, n);
    s->out.last_begin_send = mnet_now(s);
}

void send_ack(MNetSession* s, uint32_t id, uint32_t acked) {
    uint8_t b[kMNetMaxDatagram];
    send_built(s, b,
               mnet_proto_encode_state_ack(b, sizeof b, s->cfg.magic, s->cfg.session_id, s->wire_slot, id, acked));
}

void clear_probe(MNetSession* s) {
    // These two outlive the probe. last_done lets the asker answer a late reply with another DONE
    // and feeds the copies sent for a watcher, and watched lets a watcher answer later copies of a
    // probe it has settled.
    const auto keep = s->probe.last_done;
    const auto watched = s->probe.watched;
    std::memset(&s->probe, 0, sizeof s->probe);
    s->probe.last_done = keep;
    s->probe.watched = watched;
}

bool on_ice(const MNetSession* s) { return s->transport.kind == 2 || s->transport.kind == 3; }

// A loss or a stall over ICE: a longer time-out, half the window and budget,
// and the next transfer starts no higher.
void ice_back_off(MNetSession* s) {
    MNetOutXfer& o = s->out;
    o.timeout_ms = std::min(o.timeout_ms + 20, kIceTimeoutMax);
    // A window of 65536 with budget 32 and time-out 80 becomes 32768, 16 and 100. Repeated losses
    // stop at 8192 bytes, 4 chunks and 180 ms, so the transfer keeps moving.
    o.window = o.window < 16384 ? 8192 : o.window / 2;
    o.budget = o.budget < 8 ? 4 : o.budget / 2;
    s->ice_window = std::min(s->ice_window, o.window);
    s->ice_budget = std::min(s->ice_budget, o.budget);
}

// Every receiver has it all; over ICE the next transfer starts from this
// one's window and budget when they grew.
void mark_done(MNetSession* s) {
    MNetOutXfer& o = s->out;
    if (o.done) return;
    o.done = 1;
    if (!on_ice(s)) return;
    s->ice_window = std::max(s->ice_window, o.window);
    s->ice_budget = std::max(s->ice_budget, o.budget);
}

uint32_t slowest_acked(const MNetSession* s) {
    // Starting from the full size means that an empty receiver mask counts as complete, which
    // mnet_session_state_drop_peer relies on when the last receiver leaves.
    uint32_t lo = s->out.size;
    for (int r = 0; r < 8; ++r)
        if ((s->out.receivers >> r & 1) && s->out.acked[r] < lo) lo = s->out.acked[r];
    return lo;
}

// One send position serves all receivers, and acknowledgements are cumulative byte counts. Each
// call repeats BEGIN if needed, rewinds for receivers that timed out, sends up to the window and
// budget, then logs and checks for the end.
void drive_sender(MNetSession* s) {
    MNetOutXfer& o = s->out;
    // A transfer that is done but whose final count was not logged yet passes once more, so its
    // last line still appears.
    if (!o.active || (o.done && o.last_logged_acked == o.size)) return;
    const uint64_t now = mnet_now(s);
    // BEGIN goes again at the path's base time-out, not the adapted one.
    const uint64_t begin_every = on_ice(s) ? kIceTimeout : kUdpTimeout;
    // A receiver ignores chunks of a transfer it has no BEGIN for, so BEGIN is repeated until each
    // receiver has acknowledged something, even a count of 0.
    if ((o.ever_acked & o.receivers) != o.receivers && now - o.last_begin_send >= begin_every) send_begin(s);
    const uint32_t acked = slowest_acked(s);
    if (acked < o.size) {
        for (int r = 0; r < 8; ++r) {
            if (!(o.receivers >> r & 1) || o.acked[r] >= o.size) continue;
            // Before a receiver's first acknowledgement its time-out runs from the start of the
            // transfer.
            const uint64_t since = o.ack_time[r] ? o.ack_time[r] : o.start;
            if (now - since < o.timeout_ms) continue;
            // Restarting the clock here makes the next time-out wait a full interval. Without it
            // every following call would rewind and back off again.
            o.ack_time[r] = now;
            const bool loss = o.acked[r] < o.send_pos;
            // Rewinds to the count this receiver confirmed. With receivers at 11200 and 56000 and
            // send_pos at 112000, a time-out of the first sends everything from 11200 again.
            if (loss) o.send_pos = o.acked[r];
            if ((loss || o.acked[r] == acked) && on_ice(s)) ice_back_off(s);
        }
    }
    // After a rewind an acknowledgement can jump beyond send_pos, because the receiver already
    // held later chunks. Those are not sent again.
    if (o.send_pos < acked) o.send_pos = acked;
    // The window is measured from the slowest receiver, so a fast one cannot pull the sender
    // further ahead. The sum is made in 64 bits to keep it from wrapping.
    uint64_t limit = uint64_t(acked) + o.window;
    if (limit > o.size) limit = o.size;
    uint8_t b[kMNetMaxDatagram];
    for (uint32_t c = 0; c < o.budget && o.send_pos < limit; ++c) {
        uint32_t len = o.size - o.send_pos;
        if (len > kMNetChunkBytes) len = kMNetChunkBytes;
        const int n = mnet_proto_encode_state_chunk(b, sizeof b, s->cfg.magic, s->cfg.session_id, s->wire_slot, o.id,
                                                    o.send_pos, o.buf + o.send_pos, int(len));
        send_built(s, b, n);
        o.send_pos += len;
    }
    // One line for each change of the slowest count, and at least one every 500 ms during a stall.
    if (acked != o.last_logged_acked || now - o.last_log >= 500) {
        // At least 1, because the rate divides by it. 1,048,576 bytes in 2000 ms are printed as
        // 512 KiB/s.
        const uint64_t elapsed = now > o.start ? now - o.start : 1;
        int receivers = 0, done = 0;
        for (int r = 0; r < 8; ++r) {
            if (!(o.receivers >> r & 1)) continue;
            ++receivers;
            if (o.acked[r] >= o.size) ++done;
        }
        char extra[64] = "";
        if (receivers > 1)
            std::snprintf(extra, sizeof extra, " rcv_done=%d/%d mask=0x%02x", done, receivers, o.receivers);
        std::fprintf(stderr, "mnet_state: xfer_id=%u op=%u %u/%u acked (%u KiB/s) cwnd=%u chunks=%u to=%ums%s%s\n",
                     o.id, unsigned(o.kind), acked, o.size, unsigned(uint64_t(acked) * 1000 / elapsed / 1024), o.window,
                     o.budget, o.timeout_ms, on_ice(s) ? " (ice)" : "", extra);
        std::fflush(stderr);
        o.last_logged_acked = acked;
        o.last_log = now;
    }
    if (acked >= o.size) mark_done(s);
}

// Differences of transfer ids: guest ids (bit 30) compare in 24 bits.
uint32_t id_diff(uint32_t a, uint32_t b) {
    // Bits 24 to 29 of a guest id carry its seat, so only the 24-bit counter is compared. Counter
    // 2 after 0xFFFFFF gives 3, a newer id despite the wrap.
    const uint32_t mask = (a & 0x40000000u) ? 0xFFFFFFu : 0x3FFFFFFFu;
    return (a - b) & mask;
}
// Half of the compared range. An id that lies behind wraps to a large difference: id 5 after 7
// gives 0x3FFFFFFE, above the bound, and its BEGIN is dropped as stale.
uint32_t id_old_bound(uint32_t id) { return (id & 0x40000000u) ? (1u << 23) : (1u << 29); }

void on_state_begin(MNetSession* s, const MNetMessage& m, int sender) {
    if (sender < 0 || sender > 7 || sender == s->wire_slot) return;
    const bool kind5 = m.xfer_kind == 5;
    // Direction check: kind 5 is accepted only by the host and every other kind only by the other
    // sides, the mirror of what mnet_session_state_begin lets each side send.
    if (kind5 ? !s->host : s->host) return;
    if (m.xfer_size < 1 || m.xfer_size > kMNetMaxTransfer) return;
    MNetLastXfer& last = s->last_in[sender];
    MNetInXfer& in = s->in[sender];
    if (last.valid) {
        const uint32_t d = id_diff(m.xfer_id, last.id);
        // A repeated BEGIN must not restart the transfer. It is answered with the full size once
        // the blob was released as completed, or with the progress so far while it is still coming
        // in.
        if (d == 0 && last.size == m.xfer_size && last.checksum == m.xfer_checksum && last.kind == m.xfer_kind &&
            last.tag == m.xfer_tag) {
            if (last.completed) send_ack(s, m.xfer_id, m.xfer_size);
            else if (in.active && in.id == m.xfer_id) send_ack(s, m.xfer_id, in.contiguous);
            return;
        }
        if (d >= id_old_bound(m.xfer_id)) return;
    }
    // The content itself is arriving, so a probe we had to answer is settled by it. A probe of our
    // own is given up only when this sender was its sole receiver.
    if (s->probe.active && (!s->probe.asker || s->probe.receivers == (1u << sender))) clear_probe(s);
    // The only peer we were sending to has begun a transfer of its own, so ours is abandoned. A
    // pointer that take_ready gave into its buffer ends here, and taken is reset so that a later
    // finish does not act on it.
    if (s->out.active && s->out.receivers == (1u << sender)) {
        std::free(s->out.buf);
        std::memset(&s->out, 0, sizeof s->out);
        if (s->taken == 8) s->taken = -1;
    }
    std::free(in.buf);
    std::memset(&in, 0, sizeof in);
    in.buf = static_cast<uint8_t*>(std::calloc(1, m.xfer_size));
    // The BEGIN has not been recorded in last_in yet, so after a failed allocation the sender's
    // next copy is handled as new and tries again.
    if (!in.buf) return;
    in.active = 1;
    in.kind = m.xfer_kind;
    in.tag = m.xfer_tag;
    in.id = m.xfer_id;
    in.size = m.xfer_size;
    in.checksum = m.xfer_checksum;
    in.start = mnet_now(s);
    // Recorded as valid but not completed. release sets completed once the verified blob has been
    // finished with.
    last = {m.xfer_id, m.xfer_size, m.xfer_checksum, m.xfer_kind, m.xfer_tag, 0, 1, 0};
    s->busy = 1;
    // A count of 0 still tells the sender that BEGIN arrived, which stops its repeats.
    send_ack(s, in.id, 0);
    in.last_ack = mnet_now(s);
}

void on_state_chunk(MNetSession* s, const MNetMessage& m, int sender) {
    if (sender < 0 || sender > 7) return;
    MNetInXfer& in = s->in[sender];
    const uint64_t now = mnet_now(s);
    if (!(in.active && in.id == m.xfer_id)) {
        MNetLastXfer& last = s->last_in[sender];
        // Chunks still arriving for a finished transfer mean that the sender may have missed the
        // last acknowledgement. It is repeated, at most once every 20 ms.
        if (last.valid && last.completed && last.id == m.xfer_id && now - last.last_full_ack >= 20) {
            send_ack(s, last.id, last.size);
            last.last_full_ack = now;
        }
        return;
    }
    // Verified but still waiting to be taken: the buffer must not change any more, so chunks only
    // bring the full count out again, with more than 3 ms between two.
    if (in.verified) {
        if (now - in.last_ack > 3) {
            send_ack(s, in.id, in.size);
            in.last_ack = now;
        }
        return;
    }
    // Added in 64 bits, so a large offset cannot wrap and pass the size test.
    const uint64_t end = uint64_t(m.chunk_offset) + m.chunk_len;
    if (end > in.size) return;
    // Chunks sit on the 1,120-byte grid and only the last may be short.
    if (m.chunk_offset % kMNetChunkBytes || (m.chunk_len != kMNetChunkBytes && end != in.size)) return;
    // One bitmap bit stands for one grid cell. A blob of 3000 bytes has cells at 0, 1120 and 2240,
    // the last one 760 bytes long.
    const uint32_t index = m.chunk_offset / kMNetChunkBytes;
    std::memcpy(in.buf + m.chunk_offset, m.chunk, m.chunk_len);
    in.bitmap[index / 8] |= uint8_t(1u << (index % 8));
    uint32_t next = in.contiguous / kMNetChunkBytes;
    // Chunks may arrive in any order, but only the unbroken run from the start is acknowledged.
    // With cells 0 and 2 of a 3000-byte blob held, cell 1 moves the count from 1120 through 2240
    // to 3360, cut to 3000.
    while (in.contiguous < in.size && (in.bitmap[next / 8] >> (next % 8) & 1)) {
        in.contiguous += kMNetChunkBytes;
        if (in.contiguous > in.size) in.contiguous = in.size;
        ++next;
    }
    const bool complete = in.contiguous >= in.size;
    if (complete) {
        // take_ready looks for verified, so a blob reaches the caller only after the checksum over
        // all its bytes has matched.
        if (mnet_checksum(in.buf, in.size) == in.checksum) {
            in.verified = 1;
        } else {
            // Start over clean: a kept bitmap would fail the same way forever.
            in.contiguous = 0;
            std::memset(in.bitmap, 0, sizeof in.bitmap);
            std::memset(in.buf, 0, in.size);
            send_ack(s, in.id, 0);
            in.last_ack = now;
            in.ack_sent = 0;
            return;
        }
    }
    // Over ICE every chunk is acknowledged: the sender's window grows on them.
    if (complete || on_ice(s) || now - in.last_ack > 3) {
        send_ack(s, in.id, in.contiguous);
        in.last_ack = now;
        in.ack_sent = in.contiguous;
    }
}

void on_state_ack(MNetSession* s, const MNetMessage& m, int sender) {
    MNetOutXfer& o = s->out;
    if (!o.active || m.xfer_id != o.id || sender < 0 || sender > 7 || !(o.receivers >> sender & 1)) return;
    const uint32_t a = m.acked > o.size ? o.size : m.acked;
    const uint32_t slowest = slowest_acked(s);
    // Counts only rise, so an acknowledgement that arrives late or out of order takes back no
    // progress.
    if (a > o.acked[sender]) o.acked[sender] = a;
    if (on_ice(s) && slowest_acked(s) > slowest) {
        // The window grows only when the slowest receiver moves. From 32768 bytes, 16 chunks and
        // 80 ms one step gives 40960, 18 and 75.
        o.window = std::min(o.window + 8192, kUdpWindow);
        o.budget = std::min(o.budget + 2, kIceBudgetMax);
        // The inner maximum keeps the subtraction from going below 40 ms: a time-out of 42 is
        // raised to 45 and then becomes 40.
        o.timeout_ms = std::max(o.timeout_ms, kUdpTimeout + 5) - 5;
    }
    // Any acknowledgement restarts this receiver's time-out, with or without progress.
    o.ack_time[sender] = mnet_now(s);
    o.ever_acked |= 1u << sender;
    if (slowest_acked(s) >= o.size && !o.done) {
        mark_done(s);
        drive_sender(s);  // the completion line
    }
}

// The last byte depends on the kind: a probe carries the mask of seats that have replied, a reply
// carries the answer. Another kind leaves n at -1, and send_built sends nothing.
void send_probe_kind(MNetSession* s, uint16_t kind, uint8_t b13) {
    uint8_t b[kMNetMaxDatagram];
    int n = -1;
    const MNetProbe& p = s->probe;
    if (kind == MNET_STATE_PROBE)
        n = mnet_proto_encode_state_probe_ex(b, sizeof b, s->cfg.magic, s->cfg.session_id, s->wire_slot, p.kind, p.tag,
                                             p.size, p.checksum, b13);
    else if (kind == MNET_STATE_PROBE_REPLY)
        n = mnet_proto_encode_state_probe_reply(b, sizeof b, s->cfg.magic, s->cfg.session_id, s->wire_slot, p.kind,
                                                p.tag, p.size, p.checksum, b13);
    send_built(s, b, n);
}

void send_probe_done(MNetSession* s, uint8_t kind, uint8_t tag, uint32_t size, uint32_t checksum) {
    uint8_t b[kMNetMaxDatagram];
    send_built(s, b,
               mnet_proto_encode_state_probe_done(b, sizeof b, s->cfg.magic, s->cfg.session_id, s->wire_slot, kind, tag,
                                                  size, checksum));
}

// Probes have no id. These four fields are their identity, so a repeated probe for the same
// content counts as the same one.
bool same_probe(const MNetProbe& p, const MNetMessage& m) {
    return p.kind == m.xfer_kind && p.tag == m.xfer_tag && p.size == m.xfer_size && p.checksum == m.xfer_checksum;
}

void on_probe(MNetSession* s, const MNetMessage& m, int sender) {
    // The probe names the seats whose answers the host already has. A seat that finds its own bit
    // set stays silent while the others are still being asked.
    if (sender == s->wire_slot || (s->wire_slot < 8 && (m.probe_replied >> s->wire_slot & 1))) return;
    // A transfer in either direction takes precedence. The host repeats an unanswered probe, so
    // ignoring this copy loses nothing.
    if (s->out.active || mnet_session_state_inbound_mask(s)) return;
    MNetProbe& p = s->probe;
    const auto& w = p.watched;
    if (s->observer && w.valid && w.kind == m.xfer_kind && w.tag == m.xfer_tag && w.size == m.xfer_size &&
        w.checksum == m.xfer_checksum) {
        // send_probe_kind reads the fields of s->probe, so the remembered ones are put back first.
        // No probe is opened, and the caller is not asked a second time.
        p.kind = w.kind, p.tag = w.tag, p.size = w.size, p.checksum = w.checksum;
        send_probe_kind(s, MNET_STATE_PROBE_REPLY, 1);
        return;
    }
    // The host asks again although we answered, so the reply was probably lost. The stored answer
    // goes out again without a new comparison.
    if (p.active && !p.asker && same_probe(p, m) && p.answered && !p.reply_pending) {
        send_probe_kind(s, MNET_STATE_PROBE_REPLY, uint8_t(p.answer));
        return;
    }
    // A different probe replaces the one held. Another copy of one still waiting for its answer
    // merely sets the same fields again.
    if (!p.active || !same_probe(p, m) || p.reply_pending) {
        clear_probe(s);
        p.active = 1;
        p.kind = m.xfer_kind;
        p.tag = m.xfer_tag;
        p.size = m.xfer_size;
        p.checksum = m.xfer_checksum;
        p.reply_pending = 1;
        p.from = uint8_t(sender);
        if (p.size && !s->observer) s->busy = 1;
    }
}

void on_probe_reply(MNetSession* s, const MNetMessage& m, int sender) {
    MNetProbe& p = s->probe;
    if (sender < 0 || sender > 7) return;
    // Replies count only for the probe now open and only from its receivers. A late answer to an
    // earlier probe falls through to the test below.
    if (p.active && p.asker && same_probe(p, m) && (p.receivers >> sender & 1)) {
        p.replied |= 1u << sender;
        if (m.probe_match) p.matched |= 1u << sender;
        return;
    }
    const auto& d = p.last_done;
    // A seat that matched repeats its reply until it hears DONE. If the asker has already finished
    // that probe, the DONE was lost on the way and is sent again.
    if (m.probe_match && !s->observer && d.done_sent && d.kind == m.xfer_kind && d.tag == m.xfer_tag &&
        d.size == m.xfer_size && d.checksum == m.xfer_checksum)
        send_probe_done(s, d.kind, d.tag, d.size, d.checksum);
}

void on_probe_done(MNetSession* s, const MNetMessage& m) {
    MNetProbe& p = s->probe;
    // A watcher's probe stays until it was answered: the seats may settle
    // it before the watcher read it, and the watcher must still compare.
    if (p.active && !p.asker && same_probe(p, m) && !(s->observer && p.reply_pending)) {
        clear_probe(s);
        recompute_busy(s);
    }
}

void drop_line(MNetSession* s, const char* name) {
    ++s->rb_dropped;
    // Prints the first drop and then every 64th, so a host that does not drain its queues cannot
    // flood the log.
    if (s->rb_dropped == 1 || s->rb_dropped % 64 == 0) {
        std::fprintf(stderr,
                     "morvek_net: %s dropped -- episode-control queue full (%d entries, %u dropped this session); "
                     "the host is not draining rb_* messages between pumps\n",
                     name, 32, s->rb_dropped);
        std::fflush(stderr);
    }
}

// Signed difference, so the order survives a wrap: 0xFFFFFFFF against 2 gives -3 and counts as
// older.
bool older(uint32_t a, uint32_t b) { return int32_t(a - b) < 0; }

// Front entries older than `w0` make room for a newer one.
template <typename Q>
bool make_room(Q& q, uint32_t w0) {
    while (q.full() && older(q.at(0).w[0], w0)) q.pop();
    // When the front entry is not older than the newcomer, the queue stays as it is and the
    // newcomer is refused.
    return !q.full();
}

void profiles_try_choose(MNetSession* s);
void on_profile_sync(MNetSession* s, const MNetMessage& m, int sender);

// Each kind deals with repeats in its own way: sync and seal entries drop an equal copy, baseline
// and post entries are updated in place, and resolved keeps one entry for each sender.
void on_rb(MNetSession* s, const MNetMessage& m, int sender) {
    const uint8_t from = uint8_t(sender);
    switch (m.kind) {
        case MNET_RB_SYNC: {
            // Kinds 7 and 8 belong to the transport-profile agreement. They are handled at once
            // and never reach the sync queue.
            if (m.rb_kind == 7 || m.rb_kind == 8) {
                on_profile_sync(s, m, sender);
                return;
            }
            const RbSyncEntry e{from,          m.rb_words[0], m.rb_words[1], m.rb_words[2],
                                m.rb_words[3], m.rb_seat,     m.rb_kind,     m.rb_flags};
            for (int i = 0; i < s->q_sync.count; ++i)
                if (std::memcmp(&s->q_sync.at(i), &e, sizeof e) == 0) return;
            if (s->q_sync.full()) return drop_line(s, "RB_SYNC");
            s->q_sync.push(e);
            return;
        }
        case MNET_RB_SEAL_ROWS: {
            RbSealEntry e{};
            e.from = from;
            std::memcpy(e.w, m.rb_words, sizeof e.w);
            e.value = m.seal_value;
            e.first_tick = m.seal_first_tick;
            e.n = m.seal_count;
            for (int i = 0; i < e.n; ++i) std::memcpy(e.rows[i], m.seal_rows[i], 10);
            for (int i = 0; i < s->q_seal.count; ++i) {
                const RbSealEntry& q = s->q_seal.at(i);
                // The rows themselves are not compared: sender, words, value, first tick and count
                // identify the message.
                if (q.from == from && std::memcmp(q.w, e.w, sizeof e.w) == 0 && q.value == e.value &&
                    q.first_tick == e.first_tick && q.n == e.n)
                    return;
            }
            if (!make_room(s->q_seal, e.w[0])) return drop_line(s, "RB_SEAL_ROWS");
            s->q_seal.push(e);
            return;
        }
        case MNET_RB_BASELINE: {
            for (int i = 0; i < s->q_base.count; ++i) {
                RbBaselineEntry& q = s->q_base.at(i);
                // The first two words are the key. A newer message with the same key replaces the
                // remaining four words and keeps its place in the queue.
                if (q.from == from && q.w[0] == m.rb_words[0] && q.w[1] == m.rb_words[1]) {
                    std::memcpy(q.w + 2, m.rb_words + 2, 4 * sizeof(uint32_t));
                    return;
                }
            }
            if (!make_room(s->q_base, m.rb_words[0])) return drop_line(s, "RB_BASELINE");
            RbBaselineEntry e{from, {}};
            std::memcpy(e.w, m.rb_words, sizeof e.w);
            s->q_base.push(e);
            return;
        }
        case MNET_RB_POST: {
            for (int i = 0; i < s->q_post.count; ++i) {
                RbPostEntry& q = s->q_post.at(i);
                // Keyed like a baseline entry: the last two words and the flag are overwritten, so
                // the reader sees only the latest post for a key.
                if (q.from == from && q.w[0] == m.rb_words[0] && q.w[1] == m.rb_words[1]) {
                    q.w[2] = m.rb_words[2];
                    q.w[3] = m.rb_words[3];
                    q.flag = m.post_flag;
                    return;
                }
            }
            if (!make_room(s->q_post, m.rb_words[0])) return drop_line(s, "RB_POST");
            RbPostEntry e{from, {m.rb_words[0], m.rb_words[1], m.rb_words[2], m.rb_words[3]}, m.post_flag};
            s->q_post.push(e);
            return;
        }
        case MNET_RB_FRAME_COMMIT: return services_take_commit(s, from, m.rb_words[0], m.rb_words[1]);
        case MNET_RB_RESOLVED:
            for (int i = 0; i < s->q_resolved.count; ++i) {
                RbResolvedEntry& q = s->q_resolved.at(i);
                if (q.from == from) {
                    // A sender's resolved tick only moves forward, so a late datagram cannot pull
                    // it back.
                    if (older(q.tick, m.rb_words[0])) q.tick = m.rb_words[0];
                    return;
                }
            }
            if (s->q_resolved.full()) return drop_line(s, "RB_RESOLVED");
            s->q_resolved.push({from, m.rb_words[0]});
            return;
        default: return;
    }
}

// ---- transport profiles ----------------------------------------------------

void profiles_fail(MNetSession* s) { s->prof.failed = 1; }

uint32_t fnv_words(uint32_t h, const uint32_t* w, int n) {
    for (int i = 0; i < n; ++i)
        for (int b = 0; b < 4; ++b) {
            // FNV-1a over the bytes of each word, lowest byte first, so machines of either byte
            // order get the same hash.
            h ^= uint8_t(w[i] >> (8 * b));
            h *= 0x01000193u;
        }
    return h;
}

void profiles_try_choose(MNetSession* s) {
    MNetProfiles& p = s->prof;
    // Runs once for an agreement: every expected profile must be in, and our own confirmation must
    // not be set yet.
    if (!p.active || p.failed || (p.received & p.expected) != p.expected || p.confirmed) return;
    const uint32_t head[3] = {p.nonce, s->cfg.slot_count, p.expected};
    uint32_t h = fnv_words(0x811C9DC5u, head, 3);
    uint32_t common = ~0u;
    // Slots are visited in ascending order and each slot number is hashed too. Sides that hold the
    // same profiles therefore reach the same hash without exchanging it first.
    for (int i = 0; i < 8; ++i) {
        if (!(p.expected >> i & 1)) continue;
        const uint32_t slot = uint32_t(i);
        h = fnv_words(h, &slot, 1);
        h = fnv_words(h, p.profile[i], 4);
        common &= p.profile[i][2];
    }
    // Bit 0 has to be common to all, because it is the choice left when no higher bit is shared.
    if (!(common & 1)) return profiles_fail(s);
    uint32_t chosen = 0;
    // Takes the highest common bit. Masks 0x0B and 0x07 share 0x03, so 1 is chosen.
    for (int b = 31; b >= 1; --b)
        if (common >> b & 1) {
            chosen = uint32_t(b);
            break;
        }
    p.chosen = chosen;
    p.hash = fnv_words(h, &chosen, 1);
    p.confirmed |= 1u << s->cfg.local_slot;
    p.acked |= 1u << s->cfg.local_slot;
    p.send_now = 1;
}

void on_profile_sync(MNetSession* s, const MNetMessage& m, int sender) {
    MNetProfiles& p = s->prof;
    if (!p.active || p.failed || sender < 0 || sender > 7 || sender == s->cfg.local_slot || !(p.expected >> sender & 1))
        return;
    // Another nonce means the two sides are not in the same agreement. A failure is lasting:
    // nothing here clears it, and profiles_blocking stays true.
    if (m.rb_words[0] != p.nonce || m.rb_flags) return profiles_fail(s);
    if (m.rb_kind == 7) {
        const uint32_t prof[4] = {m.rb_words[1], m.rb_words[2], m.rb_words[3], m.rb_seat};
        if (!(prof[2] & 1)) return profiles_fail(s);
        if (p.received >> sender & 1) {
            // A repeated profile is normal, but it must equal the first one, since the hash may
            // already have been built from that.
            if (std::memcmp(p.profile[sender], prof, sizeof prof) != 0) profiles_fail(s);
            return;
        }
        std::memcpy(p.profile[sender], prof, sizeof prof);
        p.received |= 1u << sender;
        profiles_try_choose(s);
        return;
    }
    // A confirmation that overtakes a profile is ignored rather than failed. We have no choice or
    // hash to compare yet, and the sender repeats it.
    if ((p.received & p.expected) != p.expected) return;
    const uint32_t mask = m.rb_words[3];
    // The mask lists the confirmations the sender has seen. It must include the sender's own bit
    // and name nobody outside the expected seats.
    if (m.rb_words[1] != p.chosen || m.rb_words[2] != p.hash || m.rb_seat != 0 || !(mask >> sender & 1) ||
        (mask & ~p.expected))
        return profiles_fail(s);
    if (!(p.confirmed >> sender & 1)) {
        p.confirmed |= 1u << sender;
        p.send_now = 1;
    }
    // Our bit in the peer's mask shows that our confirmation reached it, which is what lets
    // services_pump_profiles stop sending.
    if (mask >> s->cfg.local_slot & 1) p.acked |= 1u << sender;
}

// With rb_peer set, these kinds are accepted from that peer alone. Seal rows, frame commits,
// resolved ticks, SIO notices and the profile kinds 7 and 8 still pass from everyone.
bool rb_peer_only(const MNetMessage& m) {
    switch (m.kind) {
        case MNET_STATE_BEGIN:
        case MNET_STATE_CHUNK:
        case MNET_STATE_ACK:
        case MNET_STATE_PROBE:
        case MNET_STATE_PROBE_REPLY:
        case MNET_STATE_PROBE_DONE:
        case MNET_RB_BASELINE:
        case MNET_RB_POST: return true;
        case MNET_RB_SYNC: return m.rb_kind != 7 && m.rb_kind != 8;
        default: return false;
    }
}

}  // namespace

void services_dispatch(MNetSession* s, const MNetMessage& m, int sender) {
    if (s->rb_peer != kNone32 && rb_peer_only(m) && uint32_t(sender) != s->rb_peer) return;
    switch (m.kind) {
        case MNET_STATE_BEGIN: return on_state_begin(s, m, sender);
        case MNET_STATE_CHUNK: return on_state_chunk(s, m, sender);
        case MNET_STATE_ACK: return on_state_ack(s, m, sender);
        case MNET_STATE_PROBE:
            if (sender >= 0 && sender <= 7 && !s->host) on_probe(s, m, sender);
            return;
        case MNET_STATE_PROBE_REPLY: return on_probe_reply(s, m, sender);
        case MNET_STATE_PROBE_DONE: return on_probe_done(s, m);
        case MNET_SIO_MULTI_XFER:
            // When full, the oldest notice gives way to the new one, with no log line and no count
            // in rb_dropped.
            if (s->q_sio.full()) s->q_sio.pop();
            s->q_sio.push({uint8_t(sender), m.sio_code, m.sio_value, m.sio_first, m.sio_second});
            return;
        case MNET_MODSET:
            // There is room for one text, so a later one replaces a text that was not taken yet.
            std::memcpy(s->modset, m.modset, sizeof s->modset);
            s->modset_arrived = 1;
            return;
        case MNET_MODSET_ACK:
            if (sender < 0 || sender > 7) return;
            std::memcpy(s->modset_ack[sender], m.modset_ack, sizeof s->modset_ack[sender]);
            s->modset_ack_status[sender] = m.modset_status;
            // One acknowledgement is kept for each sender. A second one overwrites the first if it
            // is still untaken.
            s->modset_ack_mask |= 1u << sender;
            return;
        default:
            if (mnet_proto_is_rb_control(m.kind)) on_rb(s, m, sender);
            return;
    }
}

int profiles_blocking(const MNetSession* s) {
    const MNetProfiles& p = s->prof;
    return p.active && (p.failed || (p.confirmed & p.expected) != p.expected);
}

void services_pump_profiles(MNetSession* s) {
    MNetProfiles& p = s->prof;
    if (!p.active || p.failed) return;
    const uint64_t now = mnet_now(s);
    // Sending continues until every peer is known to hold our confirmation, even after our own
    // side is complete, because a peer may still be waiting for it. send_now skips the 100 ms
    // spacing.
    if (!p.send_now && (p.acked & p.expected) == p.expected) return;
    if (!p.send_now && now - p.last_send < 100) return;
    uint8_t b[kMNetMaxDatagram];
    const uint32_t* mine = p.profile[s->cfg.local_slot];
    send_built(s, b,
               mnet_proto_encode_rb_sync(b, sizeof b, s->cfg.magic, s->cfg.session_id, s->wire_slot, p.nonce, mine[0],
                                         mine[1], mine[2], uint8_t(mine[3]), 7, 0));
    // Our own bit is set only when the choice has been made, so the kind 8 message never carries
    // an unset choice or hash.
    if (p.confirmed >> s->cfg.local_slot & 1)
        send_built(s, b,
                   mnet_proto_encode_rb_sync(b, sizeof b, s->cfg.magic, s->cfg.session_id, s->wire_slot, p.nonce,
                                             p.chosen, p.hash, p.confirmed, 0, 8, 0));
    p.last_send = now;
    p.send_now = 0;
}

void services_pump_transfers(MNetSession* s) {
    MNetProbe& p = s->probe;
    const uint64_t now = mnet_now(s);
    // Repeats every 8 ms while a reply is missing. The mask of replies goes along, so seats that
    // have answered stay quiet.
    if (p.active && p.asker && probe_waiting_replies(s) && now - p.last_send >= 8) {
        send_probe_kind(s, MNET_STATE_PROBE, uint8_t(p.replied));
        p.last_send = now;
    }
    // A watcher answers no probe the seats wait for: it hears the host's
    // probe of the cards only from the copies sent until the seats replied,
    // and one that lost them all would wait for it before tick 0 for good.
    // Until a heard watcher commits a frame, the host's last settled probe
    // goes out again every 100 ms, marked answered by every seat, so the
    // seats pass it by and the watcher compares its cards with it.
    const auto& d = p.last_done;
    if (s->host && !s->observer && d.done_sent && !s->watcher_committed && s->watcher_at &&
        now - s->watcher_at < kWatcherHeardMs && now - s->watcher_probe_at >= 100) {
        // Four slots give 0x0F. A seat finds its own bit set in on_probe and returns, while a
        // watcher's wire slot lies beyond the seats.
        const uint8_t seats = uint8_t(s->cfg.slot_count >= 8 ? 0xFF : (1u << s->cfg.slot_count) - 1);
        uint8_t b[kMNetMaxDatagram];
        send_built(s, b,
                   mnet_proto_encode_state_probe_ex(b, sizeof b, s->cfg.magic, s->cfg.session_id, s->wire_slot, d.kind,
                                                    d.tag, d.size, d.checksum, seats));
        s->watcher_probe_at = now;
    }
    // A seat that matched waits for DONE and repeats its reply every 50 ms. on_probe_reply answers
    // that repeat when the DONE itself was lost.
    if (p.active && !p.asker && p.awaiting_done && now - p.last_send >= 50) {
        send_probe_kind(s, MNET_STATE_PROBE_REPLY, uint8_t(p.answer));
        p.last_send = now;
    }
    // Progress that arrived inside the 3 ms after an acknowledgement is
    // acknowledged here once they pass: a sender whose window is full sends
    // nothing more that would carry it, and would wait for its time-out.
    for (MNetInXfer& in : s->in) {
        if (in.active && !in.verified && in.contiguous != in.ack_sent && now - in.last_ack > 3) {
            send_ack(s, in.id, in.contiguous);
            in.last_ack = now;
            in.ack_sent = in.contiguous;
        }
    }
    // Sending and receiving alternate up to four times, so acknowledgements that come in quickly
    // can open the window again within one pump.
    for (int round = 0; round < 4 && session_any_transfer(s); ++round) {
        drive_sender(s);
        session_pump_recv(s);
    }
}

void services_free(MNetSession* s) {
    std::free(s->out.buf);
    s->out.buf = nullptr;
    for (MNetInXfer& in : s->in) {
        std::free(in.buf);
        in.buf = nullptr;
    }
}

void services_clear_queues(MNetSession* s) {
    s->q_sync.clear();
    s->q_seal.clear();
    s->q_base.clear();
    s->q_post.clear();
    s->q_commit.clear();
    s->q_resolved.clear();
    s->q_sio.clear();
}

// ---- state transfer --------------------------------------------------------

int mnet_session_state_begin(MNetSession* s, int kind, int tag, const void* data, uint32_t size) {
    // Blobs are sent only in state 3 and never by an observer. An active transfer in either
    // direction also refuses the call, even one that is complete but not yet finished by the
    // caller.
    if (!s || !data || size < 1 || size > kMNetMaxTransfer || s->state != 3 || s->observer) return -1;
    if (s->out.active) return -1;
    for (const MNetInXfer& in : s->in)
        if (in.active) return -1;
    // Kind 5 may be started only by a side that is not the host, and the host may start kinds 0 to
    // 6 except 5.
    if (kind == 5 ? s->host : (!s->host || kind < 0 || kind > 6)) return -1;
    const uint32_t receivers = default_receivers(s, kind);
    if (!receivers) return -1;
    auto* buf = static_cast<uint8_t*>(std::malloc(size));
    if (!buf) return -1;
    // The session sends from its own copy, so the caller may reuse its data as soon as this
    // returns.
    std::memcpy(buf, data, size);
    clear_probe(s);
    MNetOutXfer& o = s->out;
    std::memset(&o, 0, sizeof o);
    o.active = 1;
    o.kind = uint8_t(kind);
    o.tag = uint8_t(tag);
    const uint32_t counter = s->xfer_counter++ & 0xFFFFFFu;
    // Guest ids set bit 30 and carry the seat, so equal counters on two guests still differ. Slot
    // 2 with counter 7 gives 0x41000007, while the host's id is just the counter.
    o.id = kind == 5 ? (0x40000000u | uint32_t((s->cfg.local_slot - 1) & 0x3F) << 24 | counter) : counter;
    o.size = size;
    o.checksum = mnet_checksum(buf, size);
    o.buf = buf;
    o.receivers = receivers;
    o.start = mnet_now(s);
    if (on_ice(s)) {
        // Before the first transfer over ICE both remembered values are 0, so the clamp starts it
        // at 32768 bytes and 16 chunks. It also lifts values that a lossy transfer pushed below
        // those minima.
        o.window = std::clamp(s->ice_window, kIceWindowMin, kUdpWindow);
        o.budget = std::clamp(s->ice_budget, kIceBudgetMin, kIceBudgetMax);
        o.timeout_ms = kIceTimeout;
    } else {
        o.window = kUdpWindow;
        o.budget = kUdpBudget;
        o.timeout_ms = kUdpTimeout;
    }
    // No acknowledged count can equal this, so the first drive_sender call prints a line even at 0
    // bytes.
    o.last_logged_acked = ~0u;
    s->busy = 1;
    send_begin(s);
    // Chunks follow BEGIN at once instead of waiting for its acknowledgement. A chunk that
    // overtakes BEGIN is ignored by the receiver and sent again after a time-out.
    drive_sender(s);
    return 0;
}

int mnet_session_state_busy(const MNetSession* s) {
    if (!s) return 0;
    // Worked out from the transfers and the probe on each call, not read from s->busy.
    if ((s->out.active && !s->out.done) || probe_waiting_replies(s) || probe_guest_busy(s)) return 1;
    for (const MNetInXfer& in : s->in)
        if (in.active && !in.verified) return 1;
    return 0;
}

int mnet_session_state_take_ready_from(MNetSession* s, int* slot, int* kind, int* tag, const uint8_t** data,
                                       uint32_t* size) {
    if (!s) return 0;
    int which = -1;
    // A finished outbound transfer is offered first, so the sender too sees its own blob as ready.
    // Inbound ones follow, the lowest slot first.
    if (s->out.active && s->out.done) which = 8;
    else
        for (int i = 0; i < 8 && which < 0; ++i)
            if (s->in[i].active && s->in[i].verified) which = i;
    if (which < 0) return 0;
    // Taking removes nothing. The data pointer refers to the session's own buffer and lasts until
    // the transfer is released, and this index tells mnet_session_state_finish which one to
    // release.
    s->taken = which;
    if (which == 8) {
        if (slot) *slot = s->cfg.local_slot;
        if (kind) *kind = s->out.kind;
        if (tag) *tag = s->out.tag;
        if (data) *data = s->out.buf;
        if (size) *size = s->out.size;
    } else {
        const MNetInXfer& in = s->in[which];
        if (slot) *slot = which;
        if (kind) *kind = in.kind;
        if (tag) *tag = in.tag;
        if (data) *data = in.buf;
        if (size) *size = in.size;
    }
    return 1;
}

int mnet_session_state_take_ready(MNetSession* s, int* kind, int* tag, const uint8_t** data, uint32_t* size) {
    return mnet_session_state_take_ready_from(s, nullptr, kind, tag, data, size);
}

namespace {

void release(MNetSession* s, int which) {
    if (which == 8) {
        std::free(s->out.buf);
        std::memset(&s->out, 0, sizeof s->out);
    } else if (which >= 0 && which < 8) {
        MNetInXfer& in = s->in[which];
        if (in.active && in.verified) {
            // From here on, a repeated BEGIN or a late chunk of this transfer gets the full count,
            // though the buffer is gone. Clearing last_full_ack allows the first such answer
            // without a wait.
            s->last_in[which].completed = 1;
            s->last_in[which].last_full_ack = 0;
        }
        std::free(in.buf);
        // Clearing the record also discards a transfer that was still incomplete. Pointers into
        // its buffer are no longer valid.
        std::memset(&in, 0, sizeof in);
    }
    if (s->taken == which) s->taken = -1;
}

void finish_tail(MNetSession* s, int resync) {
    if (resync) session_hard_resync(s);
    recompute_busy(s);
}

}  // namespace

void mnet_session_state_finish(MNetSession* s, int resync) {
    if (!s) return;
    // A transfer that was taken is released first of all. Without one, the first complete transfer
    // goes, in the same order that take_ready uses.
    if (s->taken >= 0) {
        release(s, s->taken);
    } else {
        int first = -1;
        if (s->out.active && s->out.done) first = 8;
        else
            for (int i = 0; i < 8 && first < 0; ++i)
                if (s->in[i].active && s->in[i].verified) first = i;
        if (first >= 0) {
            release(s, first);
        } else {
            // Nothing is complete, so finish works as an abort: the outbound transfer and all
            // eight inbound ones are discarded.
            release(s, 8);
            for (int i = 0; i < 8; ++i) release(s, i);
        }
    }
    finish_tail(s, resync);
}

void mnet_session_state_finish_from(MNetSession* s, int slot, int resync) {
    if (!s) return;
    // Slot -1 releases everything. Our own slot names the outbound transfer, and any other slot
    // names the inbound one from that seat.
    if (uint32_t(slot) == kNone32) {
        release(s, 8);
        for (int i = 0; i < 8; ++i) release(s, i);
    } else if (slot == s->cfg.local_slot) {
        release(s, 8);
    } else if (slot >= 0 && slot < 8) {
        release(s, slot);
    }
    finish_tail(s, resync);
}

int mnet_session_state_drop_peer(MNetSession* s, int slot) {
    if (!s || slot < 0 || slot > 7) return 0;
    int removed = 0;
    const uint32_t bit = 1u << slot;
    if (s->out.active && (s->out.receivers & bit)) {
        s->out.receivers &= ~bit;
        removed = 1;
        // The departed peer may have been the last one missing data. The others' counts then
        // complete the transfer, and so does an empty mask.
        if (slowest_acked(s) >= s->out.size) s->out.done = 1;
    }
    if (s->probe.active && s->probe.asker && (s->probe.receivers & bit)) {
        // With its bits gone, the probe waits only for the remaining receivers and can settle
        // without the departed peer.
        s->probe.receivers &= ~bit;
        s->probe.replied &= ~bit;
        s->probe.matched &= ~bit;
        removed = 1;
    }
    return removed;
}

int mnet_session_state_progress(const MNetSession* s, int slot, uint32_t* acked, uint32_t* size) {
    if (!s || !s->out.active || slot < 0 || slot > 7 || !(s->out.receivers >> slot & 1)) return 0;
    if (acked) *acked = s->out.acked[slot];
    if (size) *size = s->out.size;
    return 1;
}

uint32_t mnet_session_state_pending_receivers(const MNetSession* s) {
    uint32_t m = 0;
    if (!s || !s->out.active) return 0;
    for (int r = 0; r < 8; ++r)
        if ((s->out.receivers >> r & 1) && s->out.acked[r] < s->out.size) m |= 1u << r;
    return m;
}

uint32_t mnet_session_state_inbound_mask(const MNetSession* s) {
    uint32_t m = 0;
    if (!s) return 0;
    for (int i = 0; i < 8; ++i)
        if (s->in[i].active) m |= 1u << i;
    return m;
}

// ---- probes ----------------------------------------------------------------

int mnet_session_state_probe(MNetSession* s, int kind, int tag, uint32_t size, uint32_t checksum) {
    // A probe still waiting for replies refuses a new one. An earlier probe that has all its
    // replies is replaced, even if the caller never finished it.
    if (!s || !s->host || s->state != 3 || probe_waiting_replies(s)) return -1;
    if (s->out.active) return -1;
    for (const MNetInXfer& in : s->in)
        if (in.active) return -1;
    if (kind < 0 || kind > 6 || kind == 5 || size > kMNetMaxTransfer) return -1;
    const uint32_t receivers = default_receivers(s, kind);
    if (!receivers) return -1;
    clear_probe(s);
    MNetProbe& p = s->probe;
    p.active = 1;
    p.asker = 1;
    p.receivers = receivers;
    p.kind = uint8_t(kind);
    p.tag = uint8_t(tag);
    p.size = size;
    p.checksum = checksum;
    if (size) s->busy = 1;
    send_probe_kind(s, MNET_STATE_PROBE, 0);
    p.last_send = mnet_now(s);
    return 0;
}

int mnet_session_state_probe_take_reply(MNetSession* s, int* all_match) {
    if (!s || !s->probe.active || !s->probe.asker || probe_waiting_replies(s)) return 0;
    // Reading the result does not end the probe: it can be read again until
    // mnet_session_state_probe_finish or a new probe clears it.
    if (all_match) *all_match = (s->probe.matched & s->probe.receivers) == s->probe.receivers;
    return 1;
}

int mnet_session_state_probe_take_reply_from(MNetSession* s, int slot, int* match) {
    // A seat's answer can be read as soon as it arrives, before the other receivers have replied.
    if (!s || !s->probe.active || !s->probe.asker || slot < 0 || slot > 7 || !(s->probe.replied >> slot & 1)) return 0;
    if (match) *match = s->probe.matched >> slot & 1;
    return 1;
}

int mnet_session_state_probe_replies(const MNetSession* s, uint32_t* receivers, uint32_t* replied, uint32_t* matched) {
    if (!s || !s->probe.active) return 0;
    if (receivers) *receivers = s->probe.receivers;
    if (replied) *replied = s->probe.replied;
    if (matched) *matched = s->probe.matched;
    return 1;
}

int mnet_session_state_probe_pending(const MNetSession* s, int* kind, int* tag, uint32_t* size, uint32_t* checksum) {
    if (!s || !s->probe.active || s->probe.asker || !s->probe.reply_pending) return 0;
    if (kind) *kind = s->probe.kind;
    if (tag) *tag = s->probe.tag;
    if (size) *size = s->probe.size;
    if (checksum) *checksum = s->probe.checksum;
    return 1;
}

int mnet_session_state_probe_reply(MNetSession* s, int match) {
    if (!s || !s->probe.active || s->probe.asker || !s->probe.reply_pending) return -1;
    MNetProbe& p = s->probe;
    p.reply_pending = 0;
    p.answered = 1;
    p.answer = match ? 1 : 0;
    send_probe_kind(s, MNET_STATE_PROBE_REPLY, uint8_t(p.answer));
    p.last_send = mnet_now(s);
    // An empty probe expects no transfer: kinds 1 and 4 end here, and the others stay open so that
    // repeats get the stored answer. A sized probe that did not match also stays open, until the
    // BEGIN of the transfer clears it.
    if (!p.size) {
        if (p.kind == 1 || p.kind == 4) clear_probe(s);
        recompute_busy(s);
    } else if (match) {
        // No transfer follows a match, and none ever comes to a watcher:
        // only the seats wait for the host's word that the probe is done.
        if (s->observer) p.watched = {1, p.kind, p.tag, p.size, p.checksum};
        // Kinds 1 and 4 end with the match itself. The other kinds keep a seat busy until DONE
        // arrives.
        if (p.kind == 1 || p.kind == 4 || s->observer) {
            clear_probe(s);
            recompute_busy(s);
        } else {
            p.awaiting_done = 1;
        }
    }
    return 0;
}

int mnet_session_state_probe_drop(MNetSession* s, int kind) {
    if (!s || !s->probe.active || s->probe.asker || s->probe.kind != kind) return 0;
    clear_probe(s);
    // While a transfer is active the busy flag is left to that transfer.
    if (!s->out.active && !mnet_session_state_inbound_mask(s)) recompute_busy(s);
    return 1;
}

void mnet_session_state_probe_finish(MNetSession* s) {
    if (!s || !s->probe.active || !s->probe.asker) return;
    MNetProbe& p = s->probe;
    // DONE goes out only when every receiver matched. After a mismatch the seats are released by
    // the BEGIN of the transfer instead.
    if (p.size && (p.replied & p.receivers) == p.receivers && (p.matched & p.receivers) == p.receivers) {
        send_probe_done(s, p.kind, p.tag, p.size, p.checksum);
        // Kept for a seat whose DONE gets lost and for the copies sent to a watcher. clear_probe
        // below preserves it.
        p.last_done = {1, p.kind, p.tag, p.size, p.checksum};
    }
    clear_probe(s);
    if (!s->out.active && !mnet_session_state_inbound_mask(s)) recompute_busy(s);
}

// ---- control messages -------------------------------------------------------

namespace {

bool can_send(const MNetSession* s) { return s && s->state == 3; }

template <typename Q>
bool take_front(MNetSession* s, Q& q) {
    if (!q.count) return false;
    // Remembers the sender for mnet_session_rb_last_take_from. The entry itself stays in the
    // queue, and the caller reads it before popping.
    s->last_take = q.at(0).from;
    return true;
}

}  // namespace

int mnet_session_send_rb_sync(MNetSession* s, uint32_t epoch_id, uint32_t w1, uint32_t w2, uint32_t w3, uint8_t seat,
                              uint8_t kind, uint8_t flags) {
    if (!can_send(s)) return -1;
    uint8_t b[kMNetMaxDatagram];
    return send_built(s, b,
                      mnet_proto_encode_rb_sync(b, sizeof b, s->cfg.magic, s->cfg.session_id, s->wire_slot, epoch_id,
                                                w1, w2, w3, seat, kind, flags));
}

int mnet_session_take_rb_sync(MNetSession* s, uint32_t* epoch_id, uint32_t* w1, uint32_t* w2, uint32_t* w3,
                              uint8_t* seat, uint8_t* kind, uint8_t* flags) {
    if (!s || !take_front(s, s->q_sync)) return 0;
    const RbSyncEntry e = s->q_sync.at(0);
    s->q_sync.pop();
    if (epoch_id) *epoch_id = e.epoch_id;
    if (w1) *w1 = e.w1;
    if (w2) *w2 = e.w2;
    if (w3) *w3 = e.w3;
    if (seat) *seat = e.seat;
    if (kind) *kind = e.kind;
    if (flags) *flags = e.flags;
    return 1;
}

int mnet_session_put_back_rb_sync(MNetSession* s, int from, uint32_t epoch_id, uint32_t w1, uint32_t w2, uint32_t w3,
                                  uint8_t seat, uint8_t kind, uint8_t flags) {
    if (!s || from < 0 || from > 255) return 0;
    if (s->q_sync.full()) {
        drop_line(s, "RB_SYNC");
        return 0;
    }
    // The entry goes to the back of the queue, not to the front, and keeps the sender it first
    // came from. Equal entries are not filtered here as they are on arrival.
    s->q_sync.push(RbSyncEntry{uint8_t(from), epoch_id, w1, w2, w3, seat, kind, flags});
    return 1;
}

int mnet_session_send_rb_seal_rows(MNetSession* s, uint32_t w0, uint32_t w1, uint32_t w2, uint8_t value,
                                   uint32_t first_tick, const MNetSealRow* rows, int n) {
    if (!can_send(s) || !rows) return -1;
    if (n < 0) n = 0;
    // Rows past the 24th are left out, and the return value does not tell the caller so.
    if (n > 24) n = 24;
    uint8_t wire[24][10] = {};
    for (int i = 0; i < n; ++i) {
        const MNetSealRow& r = rows[i];
        uint8_t* w = wire[i];
        // Words go out low byte first: a v1 of 0x1234 becomes 0x34, 0x12. c3 comes before c1 and
        // c2, and the take function must mirror this layout. Byte 9 stays 0 from the initialiser.
        w[0] = uint8_t(r.v1);
        w[1] = uint8_t(r.v1 >> 8);
        w[2] = uint8_t(r.v2);
        w[3] = uint8_t(r.v2 >> 8);
        w[4] = r.c3;
        w[5] = r.c1;
        w[6] = r.c2;
        w[7] = r.c4;
        w[8] = r.c5;
    }
    uint8_t b[kMNetMaxDatagram];
    return send_built(s, b,
                      mnet_proto_encode_rb_seal_rows(b, sizeof b, s->cfg.magic, s->cfg.session_id, s->wire_slot, w0, w1,
                                                     w2, value, first_tick, wire, n));
}

int mnet_session_take_rb_seal_rows(MNetSession* s, uint32_t* w0, uint32_t* w1, uint32_t* w2, uint8_t* value,
                                   uint32_t* first_tick, MNetSealRow* rows, int* n) {
    if (!s || !take_front(s, s->q_seal)) return 0;
    // A reference into the queue, so the pop comes last, after all rows have been read.
    const RbSealEntry& e = s->q_seal.at(0);
    if (w0) *w0 = e.w[0];
    if (w1) *w1 = e.w[1];
    if (w2) *w2 = e.w[2];
    if (value) *value = e.value;
    if (first_tick) *first_tick = e.first_tick;
    if (rows)
        for (int i = 0; i < e.n; ++i) {
            const uint8_t* w = e.rows[i];
            // The row's tick is not carried on the wire but rebuilt from its position: with a
            // first tick of 100, row 3 gets 103. The caller's array needs room for every row in
            // the entry, up to 24.
            rows[i] = {e.first_tick + uint32_t(i),
                       uint16_t(w[0] | w[1] << 8),
                       uint16_t(w[2] | w[3] << 8),
                       w[5],
                       w[6],
                       w[4],
                       w[7],
                       w[8]};
        }
    if (n) *n = e.n;
    s->q_seal.pop();
    return 1;
}

int mnet_session_send_rb_baseline(MNetSession* s, uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4,
                                  uint32_t w5) {
    if (!can_send(s)) return -1;
    const uint32_t w[6] = {w0, w1, w2, w3, w4, w5};
    uint8_t b[kMNetMaxDatagram];
    return send_built(s, b,
                      mnet_proto_encode_rb_baseline(b, sizeof b, s->cfg.magic, s->cfg.session_id, s->wire_slot, w));
}

int mnet_session_take_rb_baseline(MNetSession* s, uint32_t* w0, uint32_t* w1, uint32_t* w2, uint32_t* w3, uint32_t* w4,
                                  uint32_t* w5) {
    if (!s || !take_front(s, s->q_base)) return 0;
    const RbBaselineEntry e = s->q_base.at(0);
    s->q_base.pop();
    uint32_t* out[6] = {w0, w1, w2, w3, w4, w5};
    for (int i = 0; i < 6; ++i)
        if (out[i]) *out[i] = e.w[i];
    return 1;
}

int mnet_session_send_rb_post(MNetSession* s, uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3, uint8_t flag) {
    if (!can_send(s)) return -1;
    const uint32_t w[4] = {w0, w1, w2, w3};
    uint8_t b[kMNetMaxDatagram];
    return send_built(s, b,
                      mnet_proto_encode_rb_post(b, sizeof b, s->cfg.magic, s->cfg.session_id, s->wire_slot, w, flag));
}

int mnet_session_take_rb_post(MNetSession* s, uint32_t* w0, uint32_t* w1, uint32_t* w2, uint32_t* w3, uint8_t* flag) {
    if (!s || !take_front(s, s->q_post)) return 0;
    const RbPostEntry e = s->q_post.at(0);
    s->q_post.pop();
    uint32_t* out[4] = {w0, w1, w2, w3};
    for (int i = 0; i < 4; ++i)
        if (out[i]) *out[i] = e.w[i];
    if (flag) *flag = e.flag;
    return 1;
}

void services_take_commit(MNetSession* s, uint8_t from, uint32_t w0, uint32_t w1) {
    // A sender numbered at or above the slot count is a watcher. Its commits show how far it has
    // come, which no seat's commit may alter.
    if (from >= s->cfg.slot_count && from != s->wire_slot && !s->observer) {
        const uint64_t now = mnet_now(s);
        if (!s->watcher_at || w0 > s->watcher_tick) {
            s->watcher_tick = w0;
            // Zero is reserved for "no watcher heard", so a clock reading of 0 is stored as 1.
            // This time moves only with a higher tick, whereas watcher_at moves with every commit.
            s->watcher_moved_at = now ? now : 1;
        }
        s->watcher_at = now ? now : 1;
        s->watcher_committed = 1;
    }
    // Commits arrive steadily, so a full queue gives up its oldest entry instead of refusing the
    // new one.
    if (s->q_commit.full()) s->q_commit.pop();
    s->q_commit.push({from, {w0, w1}});
}

int mnet_session_queue_rb_frame_commit(MNetSession* s, uint32_t w0, uint32_t w1) {
    if (!can_send(s)) return -1;
    return session_queue_commit(s, w0, w1) ? 0 : mnet_session_send_rb_frame_commit(s, w0, w1);
}

int mnet_session_send_rb_frame_commit(MNetSession* s, uint32_t w0, uint32_t w1) {
    if (!can_send(s)) return -1;
    uint8_t b[kMNetMaxDatagram];
    return send_built(
        s, b, mnet_proto_encode_rb_frame_commit(b, sizeof b, s->cfg.magic, s->cfg.session_id, s->wire_slot, w0, w1));
}

int mnet_session_take_rb_frame_commit(MNetSession* s, uint32_t* w0, uint32_t* w1) {
    if (!s || !take_front(s, s->q_commit)) return 0;
    const RbCommitEntry e = s->q_commit.at(0);
    s->q_commit.pop();
    if (w0) *w0 = e.w[0];
    if (w1) *w1 = e.w[1];
    return 1;
}

int mnet_session_send_rb_resolved(MNetSession* s, uint32_t tick) {
    if (!can_send(s)) return -1;
    uint8_t b[kMNetMaxDatagram];
    return send_built(s, b,
                      mnet_proto_encode_rb_resolved(b, sizeof b, s->cfg.magic, s->cfg.session_id, s->wire_slot, tick));
}

int mnet_session_take_rb_resolved(MNetSession* s, uint32_t* tick) {
    if (!s || !take_front(s, s->q_resolved)) return 0;
    if (tick) *tick = s->q_resolved.at(0).tick;
    s->q_resolved.pop();
    return 1;
}

int mnet_session_send_sio_multi_xfer(MNetSession* s, uint8_t code, uint32_t value, uint16_t first, uint16_t second) {
    // Unlike the rollback messages, a notice may also go out in state 2, as long as a transport is
    // present.
    if (!s || s->transport.kind == 0 || (s->state != 2 && s->state != 3)) return -1;
    uint8_t b[kMNetMaxDatagram];
    const int n = mnet_proto_encode_sio_multi_xfer(b, sizeof b, s->cfg.magic, s->cfg.session_id, s->wire_slot, code,
                                                   value, first, second);
    const int a = send_built(s, b, n);
    // The same datagram goes out twice so that one loss does no harm, and the call succeeds if
    // either send did. services_dispatch queues each copy it is given, so a reader can see the
    // notice twice.
    const int c = send_built(s, b, n);
    return a == 0 || c == 0 ? 0 : -1;
}

int mnet_session_poll_sio_multi_xfer(MNetSession* s, uint8_t* code, uint32_t* value, uint16_t* first,
                                     uint16_t* second) {
    if (!s || !take_front(s, s->q_sio)) return 0;
    const SioEntry e = s->q_sio.at(0);
    s->q_sio.pop();
    if (code) *code = e.code;
    if (value) *value = e.value;
    if (first) *first = e.first;
    if (second) *second = e.second;
    return 1;
}

int mnet_session_send_modset(MNetSession* s, const char* text) {
    if (!can_send(s)) return -1;
    uint8_t b[kMNetMaxDatagram + 200];
    return send_built(
        s, b, mnet_proto_encode_modset(b, kMNetMaxDatagram, s->cfg.magic, s->cfg.session_id, s->wire_slot, text));
}

int mnet_session_take_modset(MNetSession* s, char* buffer, size_t size) {
    if (!s || !s->modset_arrived) return 0;
    // Cleared before the size test, so a call with no buffer or too small a one still uses up the
    // arrival. The terminator needs room too: ten characters take a buffer of 11.
    s->modset_arrived = 0;
    const size_t n = std::strlen(s->modset);
    if (!buffer || n >= size) return 0;
    std::memcpy(buffer, s->modset, n + 1);
    return 1;
}

int mnet_session_send_modset_ack(MNetSession* s, uint8_t status, const char* text) {
    if (!can_send(s)) return -1;
    uint8_t b[kMNetMaxDatagram];
    return send_built(
        s, b, mnet_proto_encode_modset_ack(b, sizeof b, s->cfg.magic, s->cfg.session_id, s->wire_slot, status, text));
}

int mnet_session_take_modset_ack(MNetSession* s, uint8_t* status, char* buffer, size_t size) {
    if (!s || !s->modset_ack_mask) return 0;
    // The mask is known to be non-zero here, so the search ends. The lowest slot is served first,
    // one for each call.
    int slot = 0;
    while (!(s->modset_ack_mask >> slot & 1)) ++slot;
    s->modset_ack_mask &= ~(1u << slot);
    s->last_take = uint32_t(slot);
    if (status) *status = s->modset_ack_status[slot];
    if (buffer && size) {
        // A longer text is cut to fit. strncpy writes no terminator in that case, so the next line
        // sets one.
        std::strncpy(buffer, s->modset_ack[slot], size - 1);
        buffer[size - 1] = 0;
    }
    return 1;
}

int mnet_session_rb_last_take_from(const MNetSession* s) { return s ? int(s->last_take) : -1; }

uint32_t mnet_session_rb_ctrl_dropped(const MNetSession* s) { return s ? s->rb_dropped : 0; }

void mnet_session_set_rb_peer_slot(MNetSession* s, int slot) {
    // Slot -1 becomes kNone32, which lifts the restriction and makes all occupied seats receivers
    // again.
    if (s) s->rb_peer = uint32_t(slot);
}

int mnet_session_peer_wire_version_mismatch(const MNetSession* s) {
    if (!s || !s->peer_version) return 0;
    // A stored 0 means there is nothing to report, 255 is returned as -1, and any other value is
    // returned unchanged.
    return s->peer_version == 255 ? -1 : s->peer_version;
}

// ---- transport profiles ----------------------------------------------------

int mnet_session_profiles_begin(MNetSession* s, uint32_t nonce, const uint32_t profile[4]) {
    // An agreement can begin only once, before the link leaves state 0 and before the first tick.
    if (!s || !profile || s->state != 0 || s->sim_tick != 0 || s->prof.active || s->observer || !nonce) return -1;
    // Applies to our own profile the bit 0 rule that peers are held to. The fourth word travels in
    // the one-byte seat field, so it must be below 256.
    if (!(profile[2] & 1) || profile[3] >= 256 || !services_occupied(s, s->cfg.local_slot)) return -1;
    MNetProfiles& p = s->prof;
    std::memset(&p, 0, sizeof p);
    p.active = 1;
    p.nonce = nonce;
    for (int i = 0; i < s->cfg.slot_count; ++i)
        if (services_occupied(s, i)) p.expected |= 1u << i;
    std::memcpy(p.profile[s->cfg.local_slot], profile, 4 * sizeof(uint32_t));
    p.received = 1u << s->cfg.local_slot;
    p.send_now = 1;
    // When we are the only occupied slot, no message will ever come to trigger the choice, so it
    // is made right here.
    profiles_try_choose(s);
    return 0;
}

int mnet_session_profiles_status(const MNetSession* s, uint32_t* chosen, uint32_t* hash) {
    if (!s || !s->prof.active || s->prof.failed) return -1;
    // 0 means still under way, and the outputs are then left alone. The choice and its hash are
    // handed out only after every expected seat has confirmed them.
    if ((s->prof.confirmed & s->prof.expected) != s->prof.expected) return 0;
    if (chosen) *chosen = s->prof.chosen;
    if (hash) *hash = s->prof.hash;
    return 1;
}

int mnet_session_profiles_peer(const MNetSession* s, int slot, uint32_t profile[4]) {
    if (!s || slot < 0 || slot > 7 || !(s->prof.received >> slot & 1)) return 0;
    if (profile) std::memcpy(profile, s->prof.profile[slot], 4 * sizeof(uint32_t));
    return 1;
}
