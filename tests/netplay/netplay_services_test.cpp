// The session's services: state transfers and their sound forms, probes,
// the rollback control queues, mod-set texts and the transport profiles.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

#include "netplay_test_support.h"
#include "transport/mnet_session_internal.h"

namespace {

using nptest::FakeClock;
using nptest::LoopSocket;
using nptest::Player;
using nptest::StderrCapture;

// The hand-encoded datagrams below must carry the session id the Player sessions use, because a
// session does not link with a peer of another id.
constexpr uint32_t kServicesSid = 0x5E55;

// The sessions bind to port 0, so the system picks the port and getsockname is how a test learns
// it. The port comes back in network byte order, hence ntohs.
uint16_t services_port_of(const MNetSession* s) {
    sockaddr_in sa{};
    socklen_t sl = sizeof sa;
    getsockname(int(s->transport.socket), reinterpret_cast<sockaddr*>(&sa), &sl);
    return ntohs(sa.sin_port);
}

std::string endpoint_of(const MNetSession* s) { return "127.0.0.1:" + std::to_string(services_port_of(s)); }

// The wait is real time spent on the socket, while the sessions' own timing follows FakeClock.
// Pumping moves no fake time, so callers advance the clock themselves.
void services_pump(MNetSession* s, int wait_ms = 20) {
    mnet_os_poll_recv(s->transport.socket, wait_ms);
    mnet_session_pump(s);
}

// A host and a guest linked and running.
struct ServicesPair {
    // Declared ahead of the players so that it is constructed before them and destroyed after
    // them.
    FakeClock clock;
    Player host{2, 0, 2}, guest{2, 1, 2};
    ServicesPair() {
        EXPECT_EQ(mnet_session_start_lan(host.s, "127.0.0.1:0", nullptr), 0);
        const std::string to = endpoint_of(host.s);
        EXPECT_EQ(mnet_session_start_lan(guest.s, "127.0.0.1:0", to.c_str()), 0);
        // The link takes several exchanges, so both ends are pumped in turn. The bound of 100
        // rounds turns a link that does not form into a failed expectation instead of a hang.
        for (int i = 0; i < 100 && !(mnet_session_is_running(host.s) && mnet_session_is_running(guest.s)); ++i) {
            services_pump(host.s, 2);
            services_pump(guest.s, 2);
            clock.advance(1);
        }
        EXPECT_TRUE(mnet_session_is_running(host.s) && mnet_session_is_running(guest.s));
    }
    // One round pumps the host, then the guest, then moves the clock by 1. A host datagram can
    // thus be read in the round that sent it, while the guest's answer waits for the next round.
    void spin(int rounds) {
        for (int i = 0; i < rounds; ++i) {
            services_pump(host.s, 1);
            services_pump(guest.s, 1);
            clock.advance(1);
        }
    }
};

std::vector<uint8_t> blob(uint32_t n) {
    std::vector<uint8_t> b(n);
    // The product wraps at 32 bits and its top byte is kept: i = 1 gives 0x9E3779B1, so 0x9E, and
    // i = 2 gives 0x3C6EF362, so 0x3C. Neighbouring bytes differ without a simple run, so a chunk
    // written to the wrong offset shows up in a memcmp.
    for (uint32_t i = 0; i < n; ++i) b[i] = uint8_t(i * 2654435761u >> 24);
    return b;
}

// Both sizes run over the same linked pair, so the second pass also shows that finishing a
// transfer on both ends leaves the session ready for another.
TEST(NetplayServices, TransfersOfOneByteAndEightMebibytesArriveWhole) {
    ServicesPair p;
    for (uint32_t size : {1u, kMNetMaxTransfer}) {
        SCOPED_TRACE(size);
        const std::vector<uint8_t> data = blob(size);
        // Captured per size and before the transfer begins, so the acked line looked for below can
        // only come from this pass.
        StderrCapture err;
        ASSERT_EQ(mnet_session_state_begin(p.host.s, 2, 9, data.data(), size), 0);
        EXPECT_EQ(mnet_session_state_busy(p.host.s), 1);
        const uint8_t* got = nullptr;
        uint32_t got_size = 0;
        int kind = -1, tag = -1, slot = -1;
        for (int i = 0;
             i < 20000 && !mnet_session_state_take_ready_from(p.guest.s, &slot, &kind, &tag, &got, &got_size); ++i)
            p.spin(1);
        // A transfer that runs out of rounds leaves got_size at 0 and got null, so this must stop
        // the test before the memcmp reads through got.
        ASSERT_EQ(got_size, size);
        EXPECT_EQ(slot, 0);
        EXPECT_EQ(kind, 2);
        EXPECT_EQ(tag, 9);
        EXPECT_EQ(std::memcmp(got, data.data(), size), 0);
        // The guest can hold the whole content before its last acknowledgement reaches the host,
        // so the host needs further rounds before its side is done.
        for (int i = 0; i < 200 && !p.host.s->out.done; ++i) p.spin(1);
        ASSERT_EQ(p.host.s->out.done, 1u);
        // Rounds up, so a partial last chunk counts as one. For 8 MiB, 7490 chunks means 1120
        // bytes each: 7489 full chunks cover 8387680 bytes and the last carries the other 928.
        const uint32_t chunks = (size + kMNetChunkBytes - 1) / kMNetChunkBytes;
        EXPECT_EQ(chunks, size == 1 ? 1u : 7490u);
        EXPECT_NE(err.text().find("mnet_state: xfer_id=" + std::to_string(p.host.s->out.id) + " op=2 " +
                                  std::to_string(size) + "/" + std::to_string(size) + " acked"),
                  std::string::npos);
        // Each end holds its own record of the transfer and has to be finished separately; until
        // then it counts as busy.
        mnet_session_state_finish(p.guest.s, 0);
        mnet_session_state_finish(p.host.s, 0);
        EXPECT_EQ(mnet_session_state_busy(p.guest.s), 0);
        EXPECT_EQ(p.host.s->busy, 0u);
    }
    // The buffer really has the extra byte, so the size given is true and the refusal comes from
    // the limit alone.
    const std::vector<uint8_t> big(kMNetMaxTransfer + 1);
    EXPECT_EQ(mnet_session_state_begin(p.host.s, 2, 0, big.data(), kMNetMaxTransfer + 1), -1);
}

TEST(NetplayServices, WhoMaySendWhichKind) {
    ServicesPair p;
    const uint8_t b[4] = {1, 2, 3, 4};
    struct Case {
        const char* what;
        MNetSession* s;
        int kind;
        int want;
    };
    // The refused cases come first because they leave no transfer active. An accepted one placed
    // earlier would make the later ones fail for being second, not for their kind.
    const Case cases[] = {
        {"guest kind 0", p.guest.s, 0, -1},
        {"host kind 5", p.host.s, 5, -1},
        {"host kind 7", p.host.s, 7, -1},
        {"guest kind 5", p.guest.s, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(mnet_session_state_begin(c.s, c.kind, 0, b, sizeof b), c.want);
    }
    // A guest's ids carry bit 30 so that they never meet the host's.
    EXPECT_EQ(p.guest.s->out.id & 0x40000000u, 0x40000000u);
    const uint8_t* got = nullptr;
    uint32_t size = 0;
    int slot = -1;
    for (int i = 0; i < 200 && !mnet_session_state_take_ready_from(p.host.s, &slot, nullptr, nullptr, &got, &size); ++i)
        p.spin(1);
    // The receiver is told the sender's slot, here the guest's 1, which is how a host tells its
    // guests' transfers apart.
    EXPECT_EQ(slot, 1);
    EXPECT_EQ(size, 4u);
    // Another transfer while one is active is refused.
    EXPECT_EQ(mnet_session_state_begin(p.guest.s, 5, 0, b, sizeof b), -1);
}

// A guest fed by hand from a raw host socket.
struct GuestAndRaw {
    FakeClock clock;
    Player guest{2, 1, 2};
    LoopSocket host;
    // One buffer shared by all the senders below: each message is encoded into it and sent at
    // once, so an encoded message lasts only until the next encode.
    uint8_t b[kMNetMaxDatagram];
    GuestAndRaw() {
        EXPECT_EQ(mnet_session_start_lan(guest.s, "127.0.0.1:0", host.endpoint().c_str()), 0);
        // The HELLO speaks as slot 0 with the guest's own slot count and delay, 2 and 2, and START
        // follows at once. Both wait in the socket, so a single pump takes the guest to running.
        send(mnet_proto_encode_hello(b, sizeof b, kMNetMagic, kServicesSid, 0, 2, 2));
        send(mnet_proto_encode_start(b, sizeof b, kMNetMagic, kServicesSid, 0));
        services_pump(guest.s);
        EXPECT_TRUE(mnet_session_is_running(guest.s));
    }
    void send(int n) { host.send_to(services_port_of(guest.s), b, n); }
    void begin(uint32_t id, uint32_t size, uint32_t checksum) {
        send(mnet_proto_encode_state_begin(b, sizeof b, kMNetMagic, kServicesSid, 0, 2, 0, id, size, checksum));
    }
    void chunk(uint32_t id, uint32_t offset, const uint8_t* d, int len) {
        send(mnet_proto_encode_state_chunk(b, sizeof b, kMNetMagic, kServicesSid, 0, id, offset, d, len));
    }
    // The message must already be encoded in b with length n; this adds epoch 0, the one a fresh
    // session is in. A rollback message tagged with another epoch is ignored.
    void tagged(int n) { send(mnet_proto_tag_rb_epoch(b, n, sizeof b, 0)); }
    // The last STATE_ACK for `id` among what the guest sent.
    int64_t last_ack(uint32_t id) {
        // Reads until the socket goes quiet, so acknowledgements are used up and the next call
        // sees only newer ones. A result of -1 means none came, which differs from 0, an
        // acknowledgement of no bytes yet.
        uint8_t in[kMNetMaxDatagram];
        MNetMessage m;
        int64_t acked = -1;
        for (int i = 0; i < 200; ++i) {
            // The first read allows 50 ms for the guest's answer to arrive; the later ones only
            // empty what is already queued, so 2 ms is enough.
            const int n = host.recv(in, sizeof in, i == 0 ? 50 : 2);
            if (n <= 0) break;
            if (mnet_proto_decode(in, n, kMNetMagic, &m) == 0 && m.kind == MNET_STATE_ACK && m.xfer_id == id)
                acked = m.acked;
        }
        return acked;
    }
    void step() {
        clock.advance(5);
        services_pump(guest.s);
    }
};

TEST(NetplayServices, ChunksCountOnlyOnceTheGapBeforeThemFills) {
    GuestAndRaw t;
    // Three full chunks and one of 10 bytes, so the test has a first, a middle and a short last
    // chunk to deliver out of order.
    const std::vector<uint8_t> data = blob(3 * kMNetChunkBytes + 10);
    const uint32_t size = uint32_t(data.size()), ck = mnet_checksum(data.data(), size);
    t.begin(1, size, ck);
    t.step();
    // BEGIN alone is acknowledged, with 0 bytes, before any chunk has been sent.
    EXPECT_EQ(t.last_ack(1), 0);
    t.chunk(1, kMNetChunkBytes, data.data() + kMNetChunkBytes, kMNetChunkBytes);
    t.chunk(1, 3 * kMNetChunkBytes, data.data() + 3 * kMNetChunkBytes, 10);
    t.step();
    // contiguous counts bytes from the start without a gap. Chunks 1 and 3 are held, but chunk 0
    // is missing, so it stays at 0.
    EXPECT_EQ(t.guest.s->in[0].contiguous, 0u);
    // Off the grid, or short before the end: refused.
    t.chunk(1, 5, data.data() + 5, kMNetChunkBytes);
    t.chunk(1, 2 * kMNetChunkBytes, data.data() + 2 * kMNetChunkBytes, 100);
    t.step();
    // One bit per chunk held: bits 1 and 3 are set. Bit 2 stays clear because its 100-byte piece
    // was refused, while chunk 3 may be 10 bytes long because it ends the content.
    EXPECT_EQ(t.guest.s->in[0].bitmap[0], 0b1010);
    t.chunk(1, 0, data.data(), kMNetChunkBytes);
    t.step();
    // Chunk 0 joins up with chunk 1, which was already held, so the count jumps by two chunks at
    // once and stops at the missing chunk 2.
    EXPECT_EQ(t.guest.s->in[0].contiguous, 2 * kMNetChunkBytes);
    t.chunk(1, 2 * kMNetChunkBytes, data.data() + 2 * kMNetChunkBytes, kMNetChunkBytes);
    t.step();
    // Chunk 2 closes the last gap, and chunk 3 counts with it although it came long before. With
    // every byte in place the content is checked against the checksum from BEGIN and marked
    // verified.
    EXPECT_EQ(t.last_ack(1), int64_t(size));
    EXPECT_EQ(t.guest.s->in[0].verified, 1u);
    // Taken and finished, a repeated BEGIN is acknowledged in full, not restarted.
    const uint8_t* got = nullptr;
    uint32_t got_size = 0;
    ASSERT_EQ(mnet_session_state_take_ready(t.guest.s, nullptr, nullptr, &got, &got_size), 1);
    mnet_session_state_finish(t.guest.s, 0);
    // This is what a sender repeats when the final acknowledgement was lost. The receiver has to
    // remember the finished id, or the sender would wait for good or send everything again.
    t.begin(1, size, ck);
    t.step();
    EXPECT_EQ(t.last_ack(1), int64_t(size));
    EXPECT_EQ(t.guest.s->in[0].active, 0u);
}

TEST(NetplayServices, ACorruptedChunkThenACleanResendCompletes) {
    GuestAndRaw t;
    const std::vector<uint8_t> data = blob(2 * kMNetChunkBytes);
    const uint32_t size = uint32_t(data.size());
    t.begin(7, size, mnet_checksum(data.data(), size));
    t.step();
    std::vector<uint8_t> bad(data);
    // Flips one bit in the second chunk. The datagram is encoded around the changed byte and is
    // well formed itself, so only the checksum over the whole content can tell.
    bad[kMNetChunkBytes + 3] ^= 0x40;
    t.chunk(7, 0, data.data(), kMNetChunkBytes);
    t.chunk(7, kMNetChunkBytes, bad.data() + kMNetChunkBytes, kMNetChunkBytes);
    t.step();
    EXPECT_EQ(t.last_ack(7), 0);  // the content failed its checksum
    EXPECT_EQ(t.guest.s->in[0].verified, 0u);
    // The checksum covers the content as a whole and cannot say which chunk was bad, so the
    // receiver forgets them all and acknowledges 0, and both chunks have to be sent again.
    EXPECT_EQ(t.guest.s->in[0].bitmap[0], 0);
    t.chunk(7, 0, data.data(), kMNetChunkBytes);
    t.chunk(7, kMNetChunkBytes, data.data() + kMNetChunkBytes, kMNetChunkBytes);
    t.step();
    EXPECT_EQ(t.last_ack(7), int64_t(size));
    const uint8_t* got = nullptr;
    uint32_t got_size = 0;
    ASSERT_EQ(mnet_session_state_take_ready(t.guest.s, nullptr, nullptr, &got, &got_size), 1);
    EXPECT_EQ(std::memcmp(got, data.data(), size), 0);
}

// A transfer is done when no receiver is left pending, and that can come about by an
// acknowledgement or by dropping the receiver. Two real guests acknowledge here, while a
// hand-played third seat does not.
TEST(NetplayServices, DroppingASilentReceiverCompletesTheTransfer) {
    FakeClock clock;
    Player host(4, 0, 2), g1(4, 1, 2), g2(4, 2, 2);
    ASSERT_EQ(mnet_session_start_lan_hub(host.s, "127.0.0.1:0"), 0);
    const std::string hub = endpoint_of(host.s);
    ASSERT_EQ(mnet_session_start_lan(g1.s, "127.0.0.1:0", hub.c_str()), 0);
    ASSERT_EQ(mnet_session_start_lan(g2.s, "127.0.0.1:0", hub.c_str()), 0);
    LoopSocket silent;  // seat 3 says hello and ready, then nothing
    uint8_t b[64];
    silent.send_to(services_port_of(host.s), b,
                   mnet_proto_encode_hello(b, sizeof b, kMNetMagic, kServicesSid, 3, 4, 2));
    silent.send_to(services_port_of(host.s), b, mnet_proto_encode_ready(b, sizeof b, kMNetMagic, kServicesSid, 3));
    for (int i = 0; i < 200 && !(mnet_session_is_running(g1.s) && mnet_session_is_running(g2.s)); ++i) {
        services_pump(host.s, 1);
        services_pump(g1.s, 1);
        services_pump(g2.s, 1);
        clock.advance(1);
    }
    ASSERT_TRUE(mnet_session_is_running(host.s));
    const std::vector<uint8_t> data = blob(5000);
    ASSERT_EQ(mnet_session_state_begin(host.s, 1, 0, data.data(), 5000), 0);
    // One bit per slot: 1, 2 and 3 are to receive, and bit 0, the host's own, is clear.
    EXPECT_EQ(host.s->out.receivers, 0b1110u);
    for (int i = 0; i < 300; ++i) {
        services_pump(host.s, 1);
        services_pump(g1.s, 1);
        services_pump(g2.s, 1);
        clock.advance(1);
    }
    // Slots 1 and 2 acknowledged all 5000 bytes and left the mask, 0b1110 becoming 0b1000. The
    // silent seat alone keeps the transfer from being done.
    EXPECT_EQ(mnet_session_state_pending_receivers(host.s), 0b1000u);
    EXPECT_EQ(host.s->out.done, 0u);
    uint32_t acked = 0, size = 0;
    ASSERT_EQ(mnet_session_state_progress(host.s, 1, &acked, &size), 1);
    EXPECT_EQ(acked, 5000u);
    // Returns 1 when it took a pending receiver out and 0 when there was none to take, so a
    // repeated call does no harm. Removing the last one completes the transfer at once, without a
    // pump.
    EXPECT_EQ(mnet_session_state_drop_peer(host.s, 3), 1);
    EXPECT_EQ(mnet_session_state_drop_peer(host.s, 3), 0);
    EXPECT_EQ(host.s->out.done, 1u);
    int slot = -1;
    // Asked on the sending side, this reports the host's own finished transfer under its own slot
    // 0. Outputs that are not wanted may be null.
    EXPECT_EQ(mnet_session_state_take_ready_from(host.s, &slot, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(slot, 0);
}

TEST(NetplayServices, ProbesSkipContentTheReceiverHolds) {
    ServicesPair p;
    struct Case {
        const char* what;
        int kind;
        uint32_t size;
        int match;
        bool guest_waits_for_done;
    };
    // The guest goes on waiting for the host's finish in just one of these cases: content it
    // holds, of kind 2 and not empty. Each other row changes one of those conditions.
    const Case cases[] = {
        {"held, kind 2", 2, 100, 1, true},
        {"held, kind 1", 1, 100, 1, false},
        {"not held", 2, 100, 0, false},
        {"empty", 2, 0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A probe carries the kind, tag, size and checksum but no content, so the checksum can be
        // any value; the test only follows it to the other end.
        ASSERT_EQ(mnet_session_state_probe(p.host.s, c.kind, 3, c.size, 0xABCD), 0);
        EXPECT_EQ(mnet_session_state_probe(p.host.s, c.kind, 3, c.size, 0xABCD), -1);  // one at a time
        int kind = -1, tag = -1;
        // size starts at 1 so that the empty case, which expects 0, cannot pass on a value that
        // was not written.
        uint32_t size = 1, ck = 0;
        for (int i = 0; i < 50 && !mnet_session_state_probe_pending(p.guest.s, &kind, &tag, &size, &ck); ++i) p.spin(1);
        ASSERT_EQ(kind, c.kind);
        EXPECT_EQ(tag, 3);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(ck, 0xABCDu);
        EXPECT_EQ(mnet_session_state_busy(p.guest.s), 1);
        ASSERT_EQ(mnet_session_state_probe_reply(p.guest.s, c.match), 0);
        int all = -1;
        // This gives the combined answer of the receivers, the call further down that of one slot.
        // With a single guest the two must agree.
        for (int i = 0; i < 50 && !mnet_session_state_probe_take_reply(p.host.s, &all); ++i) p.spin(1);
        EXPECT_EQ(all, c.match);
        int one = -1;
        EXPECT_EQ(mnet_session_state_probe_take_reply_from(p.host.s, 1, &one), 1);
        EXPECT_EQ(one, c.match);
        EXPECT_EQ(p.guest.s->probe.awaiting_done, c.guest_waits_for_done ? 1u : 0u);
        mnet_session_state_probe_finish(p.host.s);
        // The finish has to travel to the guest, which after a match is no longer busy once it
        // arrives.
        p.spin(10);
        if (c.match) { EXPECT_EQ(mnet_session_state_busy(p.guest.s), 0); }
        EXPECT_EQ(mnet_session_state_busy(p.host.s), 0);
        EXPECT_EQ(p.host.s->busy, 0u);
        // Cleared by hand so that the next case starts from nothing: after an answer of 0 the test
        // does not require the guest to have become free.
        p.guest.s->probe = {};
        p.guest.s->busy = 0;
    }
    EXPECT_EQ(mnet_session_state_probe(p.guest.s, 2, 0, 10, 1), -1);  // host only
}

// A receiver that has not answered yet is busy with the probe; once the
// purpose it was asked for ended there, it drops the probe and is not.
TEST(NetplayServices, AReceiverDropsAProbeItsPurposeOutlived) {
    ServicesPair p;
    ASSERT_EQ(mnet_session_state_probe(p.host.s, 3, 0, 100, 0xABCD), 0);
    int kind = -1;
    for (int i = 0; i < 50 && !mnet_session_state_probe_pending(p.guest.s, &kind, nullptr, nullptr, nullptr); ++i)
        p.spin(1);
    ASSERT_EQ(kind, 3);
    // Further rounds show that an unanswered probe does not lapse by itself.
    p.spin(5);
    EXPECT_EQ(mnet_session_state_busy(p.guest.s), 1) << "the answer is owed";
    EXPECT_EQ(mnet_session_state_probe_drop(p.guest.s, 2), 0) << "another kind stays";
    EXPECT_EQ(mnet_session_state_probe_drop(p.host.s, 3), 0) << "only a receiver's";
    EXPECT_EQ(mnet_session_state_probe_drop(p.guest.s, 3), 1);
    EXPECT_EQ(mnet_session_state_busy(p.guest.s), 0);
    EXPECT_EQ(mnet_session_state_probe_pending(p.guest.s, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(mnet_session_state_probe_drop(p.guest.s, 3), 0);
    // The guest dropped the probe without answering, so the host's side is still open and is
    // closed separately.
    mnet_session_state_probe_finish(p.host.s);
}

TEST(NetplayServices, RollbackControlQueuesDedupDropAndRaise) {
    GuestAndRaw t;
    StderrCapture err;
    auto sync = [&](uint32_t w) {
        t.tagged(mnet_proto_encode_rb_sync(t.b, sizeof t.b, kMNetMagic, kServicesSid, 0, 1, w, 0, 0, 0, 2, 0));
    };
    sync(0);
    sync(0);
    for (uint32_t w = 1; w < 96; ++w) {
        sync(w);
        // Pumping every 32 messages keeps each batch, 34, 32 and 31 datagrams, below the 64 that
        // one pump reads.
        if (w % 32 == 0) t.step();
    }
    for (int i = 0; i < 5; ++i) t.step();
    // The 96 distinct messages meet a queue of 32: 0 to 31 stay and 32 to 95 are dropped, which
    // makes 64. The repeated 0 takes no entry and is not counted as a drop.
    EXPECT_EQ(t.guest.s->q_sync.count, 32);
    EXPECT_EQ(mnet_session_rb_ctrl_dropped(t.guest.s), 64u);
    const std::string text = err.text();
    const std::string line =
        "morvek_net: RB_SYNC dropped -- episode-control queue full (32 entries, 1 dropped this session); the host is "
        "not draining rb_* messages between pumps\n";
    EXPECT_NE(text.find(line), std::string::npos);
    EXPECT_NE(text.find("(32 entries, 64 dropped this session)"), std::string::npos);
    // The line is written at the first drop and at the 64th, not at those between, so a host that
    // has stopped draining does not flood the log.
    EXPECT_EQ(text.find("(32 entries, 2 dropped"), std::string::npos);
    uint32_t e = 0, w1 = 99, w2, w3;
    uint8_t seat, kind, flags;
    ASSERT_EQ(mnet_session_take_rb_sync(t.guest.s, &e, &w1, &w2, &w3, &seat, &kind, &flags), 1);
    EXPECT_EQ(w1, 0u);
    ASSERT_EQ(mnet_session_take_rb_sync(t.guest.s, &e, &w1, &w2, &w3, &seat, &kind, &flags), 1);
    EXPECT_EQ(w1, 1u);  // the duplicate of 0 was queued once
    EXPECT_EQ(mnet_session_rb_last_take_from(t.guest.s), 0);

    // Two RESOLVED from one slot leave one entry with the later tick.
    t.tagged(mnet_proto_encode_rb_resolved(t.b, sizeof t.b, kMNetMagic, kServicesSid, 0, 40));
    t.tagged(mnet_proto_encode_rb_resolved(t.b, sizeof t.b, kMNetMagic, kServicesSid, 0, 45));
    // Tick 44 arrives after 45 and must not lower the entry: the later tick wins, not the later
    // arrival.
    t.tagged(mnet_proto_encode_rb_resolved(t.b, sizeof t.b, kMNetMagic, kServicesSid, 0, 44));
    t.step();
    uint32_t tick = 0;
    ASSERT_EQ(mnet_session_take_rb_resolved(t.guest.s, &tick), 1);
    EXPECT_EQ(tick, 45u);
    EXPECT_EQ(mnet_session_take_rb_resolved(t.guest.s, &tick), 0);

    // Another epoch is not ours.
    t.send(mnet_proto_tag_rb_epoch(t.b, mnet_proto_encode_rb_resolved(t.b, sizeof t.b, kMNetMagic, kServicesSid, 0, 50),
                                   sizeof t.b, 3));
    t.step();
    EXPECT_EQ(mnet_session_take_rb_resolved(t.guest.s, &tick), 0);

    // A baseline of the same first two words replaces the rest in place.
    const uint32_t b1[6] = {9, 9, 1, 2, 3, 4}, b2[6] = {9, 9, 5, 6, 7, 8};
    t.tagged(mnet_proto_encode_rb_baseline(t.b, sizeof t.b, kMNetMagic, kServicesSid, 0, b1));
    t.tagged(mnet_proto_encode_rb_baseline(t.b, sizeof t.b, kMNetMagic, kServicesSid, 0, b2));
    t.step();
    uint32_t w[6] = {};
    ASSERT_EQ(mnet_session_take_rb_baseline(t.guest.s, &w[0], &w[1], &w[2], &w[3], &w[4], &w[5]), 1);
    EXPECT_EQ(w[5], 8u);
    EXPECT_EQ(mnet_session_take_rb_baseline(t.guest.s, &w[0], &w[1], &w[2], &w[3], &w[4], &w[5]), 0);

    // A full POST queue lets a newer episode's entry evict the older ones at
    // its front; one older than the front is dropped (counted; its line is
    // said at the session's first drop and every 64th).
    auto post = [&](uint32_t w0) {
        const uint32_t words[4] = {w0, w0, 0, 0};
        t.tagged(mnet_proto_encode_rb_post(t.b, sizeof t.b, kMNetMagic, kServicesSid, 0, words, 0));
    };
    for (uint32_t e = 10; e < 42; ++e) post(e);
    t.step();
    ASSERT_EQ(t.guest.s->q_post.count, 32);
    // The counter is shared by the queues and still holds the 64 dropped SYNCs, so the check below
    // compares against this value.
    const uint32_t dropped = mnet_session_rb_ctrl_dropped(t.guest.s);
    post(5);
    post(100);
    t.step();
    // Only the 5 is counted, being older than the front entry 10. The 10 that was evicted for the
    // 100 does not add to the count.
    EXPECT_EQ(mnet_session_rb_ctrl_dropped(t.guest.s), dropped + 1);
    uint8_t flag = 0;
    ASSERT_EQ(mnet_session_take_rb_post(t.guest.s, &w[0], &w[1], &w[2], &w[3], &flag), 1);
    EXPECT_EQ(w[0], 11u) << "10 made room for 100";
    uint32_t last = 0;
    while (mnet_session_take_rb_post(t.guest.s, &w[0], &w[1], &w[2], &w[3], &flag)) last = w[0];
    // Draining in order ends on 100, so the newer entry went to the back and the entries between
    // were kept.
    EXPECT_EQ(last, 100u);
}

TEST(NetplayServices, SealRowsTravelInTheirWireOrder) {
    ServicesPair p;
    // Every field of a row has its own value, so two fields swapped on the wire cannot go
    // unnoticed. The ticks are left at 0 because the receiver numbers the rows itself from the
    // first tick, giving 500, 501 and 502.
    MNetSealRow rows[3];
    for (int i = 0; i < 3; ++i)
        rows[i] = {0,
                   uint16_t(0x1000 + i),
                   uint16_t(0x2000 + i),
                   uint8_t(1 + i),
                   uint8_t(2 + i),
                   uint8_t(3 + i),
                   uint8_t(4 + i),
                   uint8_t(5 + i)};
    ASSERT_EQ(mnet_session_send_rb_seal_rows(p.host.s, 11, 12, 13, 7, 500, rows, 3), 0);
    p.spin(3);
    MNetSealRow got[24] = {};
    uint32_t w0, w1, w2, first = 0;
    uint8_t value = 0;
    int n = 0;
    ASSERT_EQ(mnet_session_take_rb_seal_rows(p.guest.s, &w0, &w1, &w2, &value, &first, got, &n), 1);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(first, 500u);
    EXPECT_EQ(value, 7);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(got[i].tick, 500u + uint32_t(i));
        const MNetSealRow& a = got[i];
        const MNetSealRow& e = rows[i];
        EXPECT_EQ(std::vector<int>({a.v1, a.v2, a.c1, a.c2, a.c3, a.c4, a.c5}),
                  std::vector<int>({e.v1, e.v2, e.c1, e.c2, e.c3, e.c4, e.c5}));
    }
    // The frame-commit queue overwrites its oldest entry.
    for (uint32_t i = 0; i < 260; ++i) mnet_session_send_rb_frame_commit(p.host.s, i, 0), p.spin(1);
    uint32_t c0 = 0, c1;
    ASSERT_EQ(mnet_session_take_rb_frame_commit(p.guest.s, &c0, &c1), 1);
    EXPECT_EQ(c0, 4u);
}

TEST(NetplayServices, ModSetTextsAndSioNotices) {
    ServicesPair p;
    const std::string text(40, 'm');
    ASSERT_EQ(mnet_session_send_modset(p.host.s, text.c_str()), 0);
    p.spin(3);
    char small[40];
    EXPECT_EQ(mnet_session_take_modset(p.guest.s, small, sizeof small), 0);  // 40 + NUL do not fit: lost
    EXPECT_EQ(mnet_session_take_modset(p.guest.s, small, sizeof small), 0);
    // A text lost for want of room does not block the queue; the next one arrives as usual.
    ASSERT_EQ(mnet_session_send_modset(p.host.s, "abc"), 0);
    p.spin(3);
    EXPECT_EQ(mnet_session_take_modset(p.guest.s, small, sizeof small), 1);
    EXPECT_STREQ(small, "abc");
    ASSERT_EQ(mnet_session_send_modset_ack(p.guest.s, 2, "fine"), 0);
    p.spin(3);
    uint8_t status = 0;
    // Room for two characters and the NUL. Unlike a mod-set text, an acknowledgement that does not
    // fit is cut short and still delivered.
    char ack[3];
    ASSERT_EQ(mnet_session_take_modset_ack(p.host.s, &status, ack, sizeof ack), 1);
    EXPECT_EQ(status, 2);
    EXPECT_STREQ(ack, "fi");
    ASSERT_EQ(mnet_session_send_sio_multi_xfer(p.host.s, 3, 0xDEAD, 1, 2), 0);
    p.spin(3);
    uint8_t code = 0;
    uint32_t value = 0;
    uint16_t a = 0, b = 0;
    ASSERT_EQ(mnet_session_poll_sio_multi_xfer(p.guest.s, &code, &value, &a, &b), 1);
    EXPECT_EQ(value, 0xDEADu);
    EXPECT_EQ(mnet_session_poll_sio_multi_xfer(p.guest.s, &code, &value, &a, &b), 1);  // sent twice
    EXPECT_EQ(mnet_session_poll_sio_multi_xfer(p.guest.s, &code, &value, &a, &b), 0);
}

TEST(NetplayServices, TransportProfilesAgreeOrFailForTheSession) {
    struct Case {
        const char* what;
        uint32_t host_nonce, guest_nonce;
        uint32_t host_caps, guest_caps;
        int want;
        uint32_t chosen;
    };
    // The choice is the highest capability bit both sides have: 0b1011 and 0b0111 share 0b0011, so
    // 1, while 0b1001 and 0b0111 share 0b0001, so 0. In the last row the capabilities match and
    // the nonce alone makes it fail.
    const Case cases[] = {
        {"agree", 77, 77, 0b1011, 0b0111, 1, 1},
        {"only bit 0 common", 77, 77, 0b1001, 0b0111, 1, 0},
        {"another nonce", 77, 78, 0b1011, 0b1011, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeClock clock;
        Player host(2, 0, 2), guest(2, 1, 2);
        // The last word differs, 5 for the host and 6 for the guest, so reading a peer's profile
        // shows whose it is.
        const uint32_t hp[4] = {1, 2, c.host_caps, 5}, gp[4] = {1, 2, c.guest_caps, 6};
        // The profiles are set before either session starts, and a second begin on the same
        // session is refused.
        ASSERT_EQ(mnet_session_profiles_begin(host.s, c.host_nonce, hp), 0);
        ASSERT_EQ(mnet_session_profiles_begin(guest.s, c.guest_nonce, gp), 0);
        EXPECT_EQ(mnet_session_profiles_begin(guest.s, c.guest_nonce, gp), -1);
        ASSERT_EQ(mnet_session_start_lan(host.s, "127.0.0.1:0", nullptr), 0);
        const std::string to = endpoint_of(host.s);
        ASSERT_EQ(mnet_session_start_lan(guest.s, "127.0.0.1:0", to.c_str()), 0);
        for (int i = 0; i < 300; ++i) {
            host.frame();
            guest.frame();
            clock.advance(2);
        }
        // The two sides start from different values, so outputs that were not written cannot pass
        // for agreement.
        uint32_t ch = 99, hh = 0, ch2 = 98, gh = 1;
        // The guest hears the host's nonce first and fails; having failed it
        // sends no more, so the host may be left waiting rather than failed.
        const int host_status = mnet_session_profiles_status(host.s, &ch, &hh);
        if (c.want == 1) EXPECT_EQ(host_status, 1);
        else EXPECT_NE(host_status, 1);
        EXPECT_EQ(mnet_session_profiles_status(guest.s, &ch2, &gh), c.want);
        if (c.want == 1) {
            EXPECT_EQ(ch, c.chosen);
            EXPECT_EQ(ch2, c.chosen);
            EXPECT_EQ(hh, gh);
            EXPECT_GT(host.published, 10u);
            uint32_t peer[4];
            ASSERT_EQ(mnet_session_profiles_peer(host.s, 1, peer), 1);
            EXPECT_EQ(peer[3], 6u);
        } else {
            // Without an agreed profile the host admits no tick, so no row is published and its
            // stall code stays at 1, not running.
            EXPECT_EQ(host.published, 0u);
            EXPECT_EQ(host.s->st.code, 1u);
        }
    }
}

}  // namespace
