// The link simulator's rules and the UDP transports over loopback sockets:
// a learning peer, and a hub that pins its seats.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "transport/mnet_internal.h"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "netplay_test_support.h"

namespace {

using nptest::FakeClock;
using nptest::LoopSocket;
using nptest::sim_settings;
using nptest::StderrCapture;

// Clears the four simulator settings when a test ends, also when a failed ASSERT returns early;
// otherwise the next test's transports would start with a simulated link.
struct SimGuard {
    ~SimGuard() { sim_settings(nullptr, nullptr, nullptr, nullptr); }
};

TEST(NetplaySimulator, ThirtyPercentLossDropsAboutThreeThousandOfTenThousand) {
    FakeClock clock;
    SimGuard guard;
    sim_settings(nullptr, nullptr, "30", "7");
    StderrCapture err;
    MNetNetsim* sim = mnet_netsim_create();
    ASSERT_NE(sim, nullptr);
    const uint8_t d[20] = {};
    // hold returns 1 for a datagram the simulator took, whether it queued it or lost it: all 10000
    // calls give 1 although about 3000 datagrams are gone. The roughly 7000 kept ones fit the
    // queue, so nothing overflows.
    for (int i = 0; i < 10000; ++i) ASSERT_EQ(mnet_netsim_hold(sim, d, sizeof d, nullptr), 1);
    MNetNetsimSettings st{};
    mnet_netsim_settings(sim, &st);
    // At 30% over 10000 draws the standard deviation is about 46, so a margin of 150 is a little
    // more than three of them.
    EXPECT_NEAR(double(st.dropped), 3000.0, 150.0);
    EXPECT_EQ(st.held + st.dropped, 10000u);
    // Latency 0: every held datagram is due at once, in arrival order.
    uint8_t out[kMNetMaxDatagram];
    uint64_t delivered = 0;
    while (mnet_netsim_due(sim, out, sizeof out, nullptr) > 0) ++delivered;
    EXPECT_EQ(delivered, st.held);
    // The release line comes from destroy, so the text is read after it. held is a running total
    // and not the queue's length: the queue is empty by now, yet the line still gives st.held.
    mnet_netsim_destroy(sim);
    const std::string text = err.text();
    EXPECT_NE(text.find("mnet: *** LINK SIMULATOR ENGAGED *** +0ms recv delay, +/-0ms jitter, 30% loss"),
              std::string::npos);
    EXPECT_NE(text.find("mnet: link simulator released — held=" + std::to_string(st.held) +
                        " dropped=" + std::to_string(st.dropped) + " overflow=0"),
              std::string::npos);
}

TEST(NetplaySimulator, SettingsAreClampedOrRefused) {
    FakeClock clock;
    SimGuard guard;
    struct Case {
        const char *latency, *jitter, *loss;
        bool engages;
        uint32_t want_latency, want_jitter, want_loss;
        const char* line;
    };
    // Loss and jitter above their limits are lowered, but a latency over 2000 ms refuses the whole
    // simulator; 2000 itself still passes. A text that is no number, 12x, is refused without a
    // word. In the last row jitter 5 is first lowered to the latency 0, which leaves nothing to
    // simulate, so no simulator is made.
    const Case cases[] = {
        {nullptr, nullptr, "95", true, 0, 0, 90, "mnet: MNET_SIM_LOSS_PCT=95 clamped to 90"},
        {"2001", nullptr, nullptr, false, 0, 0, 0, "mnet: MNET_SIM_LATENCY_MS=2001 exceeds the 2000 ms ceiling"},
        {"2000", nullptr, nullptr, true, 2000, 0, 0, "ENGAGED *** +2000ms"},
        {"20", "50", nullptr, true, 20, 20, 0, "mnet: MNET_SIM_JITTER_MS=50 clamped to the 20 ms latency"},
        {"12x", nullptr, nullptr, false, 0, 0, 0, nullptr},
        {"0", "5", "0", false, 0, 0, 0, "mnet: MNET_SIM_JITTER_MS=5 clamped to the 0 ms latency"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line ? c.line : "quiet");
        sim_settings(c.latency, c.jitter, c.loss, nullptr);
        StderrCapture err;
        MNetNetsim* sim = mnet_netsim_create();
        ASSERT_EQ(sim != nullptr, c.engages);
        if (sim) {
            MNetNetsimSettings st{};
            mnet_netsim_settings(sim, &st);
            EXPECT_EQ(st.latency_ms, c.want_latency);
            EXPECT_EQ(st.jitter_ms, c.want_jitter);
            EXPECT_EQ(st.loss_pct, c.want_loss);
            // No row gives a seed, so each simulator must start from this built-in one.
            EXPECT_EQ(st.seed, 0x5EED1234u);
            mnet_netsim_destroy(sim);
        }
        const std::string text = err.text();
        if (c.line) {
            EXPECT_NE(text.find(c.line), std::string::npos) << text;
        } else if (!c.engages) {
            EXPECT_EQ(text, "");
        }
    }
}

// With a latency of 100 ms on a clock that stands still nothing leaves the queue, so it can be
// filled to its last slot.
TEST(NetplaySimulator, AFullQueuePassesUndelayedAndAnOversizedHeldDatagramIsDropped) {
    FakeClock clock;
    SimGuard guard;
    sim_settings("100", nullptr, nullptr, nullptr);
    StderrCapture err;
    MNetNetsim* sim = mnet_netsim_create();
    ASSERT_NE(sim, nullptr);
    uint8_t d[200];
    std::memset(d, 0x33, sizeof d);
    for (int i = 0; i < kMNetNetsimSlots; ++i) ASSERT_EQ(mnet_netsim_hold(sim, d, 100, nullptr), 1);
    // With no slot left hold returns 0 and keeps nothing: the datagram stays with the caller, to
    // be delivered at once. Each refusal adds one to the total in the printed line, first 1, then
    // 2.
    EXPECT_EQ(mnet_netsim_hold(sim, d, 100, nullptr), 0);
    EXPECT_EQ(mnet_netsim_hold(sim, d, 100, nullptr), 0);
    std::string text = err.text();
    EXPECT_NE(text.find("mnet: LINK SIMULATOR OVERFLOW — hold queue full at 8514, delivering undelayed (total 1)"),
              std::string::npos);
    EXPECT_NE(text.find("(total 2)"), std::string::npos);
    uint8_t out[kMNetMaxDatagram];
    EXPECT_EQ(mnet_netsim_due(sim, out, sizeof out, nullptr), 0);  // 100 ms not yet passed
    clock.advance(100);
    // The datagram at the head is due now, but its 100 bytes do not fit into 50. It is thrown
    // away, not cut short or kept, so the result is 0 although more datagrams are due, and the
    // next call returns the one behind it.
    EXPECT_EQ(mnet_netsim_due(sim, out, 50, nullptr), 0);
    text = err.text();
    EXPECT_NE(text.find("mnet: link simulator dropping a 100-byte datagram into a 50-byte buffer — this is a caller "
                        "bug, not simulated loss"),
              std::string::npos);
    EXPECT_EQ(mnet_netsim_due(sim, out, sizeof out, nullptr), 100);
    EXPECT_EQ(std::memcmp(out, d, 100), 0);
    MNetNetsimSettings st{};
    mnet_netsim_settings(sim, &st);
    // Two left the queue, one dropped for the small buffer and one delivered; peak keeps the
    // highest fill. The rest is still queued when the simulator is destroyed.
    EXPECT_EQ(st.queue, uint32_t(kMNetNetsimSlots - 2));
    EXPECT_EQ(st.peak, uint32_t(kMNetNetsimSlots));
    mnet_netsim_destroy(sim);
}

// Without jitter the link keeps the order datagrams came in, also when one
// came after a delivery freed a slot below an earlier one's: a peer's
// retransmission must not overtake the answer the peer sent after it.
TEST(NetplaySimulator, DatagramsDueAtTheSameMillisecondLeaveInTheOrderTheyCame) {
    // Counted from the start, first is due at 100, earlier and later both at 200. The datagram
    // earlier sits in the second slot and later in the freed first one, so a scan that took the
    // lowest slot would give 3, 2.
    FakeClock clock;
    SimGuard guard;
    sim_settings("100", nullptr, nullptr, nullptr);
    StderrCapture err;
    MNetNetsim* sim = mnet_netsim_create();
    ASSERT_NE(sim, nullptr);
    const uint8_t first[1] = {1}, earlier[1] = {2}, later[1] = {3};
    uint8_t out[kMNetMaxDatagram];
    ASSERT_EQ(mnet_netsim_hold(sim, first, 1, nullptr), 1);
    clock.advance(100);
    ASSERT_EQ(mnet_netsim_hold(sim, earlier, 1, nullptr), 1);
    ASSERT_EQ(mnet_netsim_due(sim, out, sizeof out, nullptr), 1);
    EXPECT_EQ(out[0], 1);
    ASSERT_EQ(mnet_netsim_hold(sim, later, 1, nullptr), 1);  // into the slot just freed
    EXPECT_EQ(mnet_netsim_due(sim, out, sizeof out, nullptr), 0);
    clock.advance(100);
    std::vector<int> got;
    for (int i = 0; i < 3 && mnet_netsim_due(sim, out, sizeof out, nullptr) == 1; ++i) got.push_back(out[0]);
    EXPECT_EQ(got, (std::vector<int>{2, 3}));
    mnet_netsim_destroy(sim);
}

TEST(NetplaySimulator, ATransportHoldsWhatArrivesUntilItIsDue) {
    FakeClock clock;
    SimGuard guard;
    sim_settings("80", "10", nullptr, "7");
    StderrCapture err;
    MNetTransport t;
    mnet_transport_init(&t);
    ASSERT_EQ(mnet_transport_start_lan(&t, "127.0.0.1:0", ""), 0);
    LoopSocket peer;
    sockaddr_in sa{};
    socklen_t sl = sizeof sa;
    getsockname(int(t.socket), reinterpret_cast<sockaddr*>(&sa), &sl);
    uint8_t d[18];
    const int n = mnet_proto_encode_ready(d, sizeof d, kMNetMagic, 1, 1);
    ASSERT_EQ(peer.send_to(ntohs(sa.sin_port), d, n), n);
    uint8_t out[kMNetMaxDatagram];
    // Receives until the transport has its simulator. The fake clock stands still meanwhile, so
    // whichever receive takes the datagram in counts its delay from the same time.
    for (int i = 0; i < 50 && t.sim == nullptr; ++i) mnet_transport_recv(&t, out, sizeof out);
    ASSERT_NE(t.sim, nullptr);
    mnet_os_poll_recv(t.socket, 100);
    EXPECT_EQ(mnet_transport_recv(&t, out, sizeof out), 0);
    // 80 ms with a spread of 10 is due between 70 and 90 ms. At 69 ms no jitter value can release
    // it, and at 69 + 21 = 90 it must come out.
    clock.advance(69);
    EXPECT_EQ(mnet_transport_recv(&t, out, sizeof out), 0);
    clock.advance(21);  // 90 ms: past the latest a +/-10 ms spread allows
    EXPECT_EQ(mnet_transport_recv(&t, out, sizeof out), n);
    EXPECT_EQ(t.pending, 1);
    mnet_transport_shutdown(&t);
    EXPECT_NE(err.text().find("mnet: link simulator released — held=1 dropped=0 overflow=0 peak queue=1"),
              std::string::npos);
}

uint16_t transport_port_of(const MNetTransport& t) { return mnet_os_local_port(t.socket); }

// A socket that asked for any port keeps it to itself: were it shared, the
// kernel could give two such sockets (a host and its joiner on one machine)
// the same port, and one would take the other's datagrams. A named port
// stays shareable, as the lobby's probe shares the game port.
TEST(NetplayTransport, AnyPortIsTheSocketsOwnAndANamedOneIsShared) {
    // Tells whether the port is shareable: a second UDP bind with SO_REUSEADDR succeeds only if
    // the socket that holds the port set the option too. The probe closes at once, so it does not
    // hold the port itself.
    auto reusing_bind = [](uint16_t port) {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        const int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        return ok;
    };
    for (const bool hub : {false, true}) {
        SCOPED_TRACE(hub ? "hub" : "seat");
        MNetTransport t;
        mnet_transport_init(&t);
        ASSERT_EQ(hub ? mnet_transport_start_lan_hub(&t, "127.0.0.1:0")
                      : mnet_transport_start_lan(&t, "127.0.0.1:0", nullptr),
                  0);
        // Kept for the second start, which asks for the same number by name, so that the way of
        // asking is what differs between the two probes.
        const uint16_t any = transport_port_of(t);
        EXPECT_FALSE(reusing_bind(any)) << "any port";
        mnet_transport_shutdown(&t);
        ASSERT_EQ(hub ? mnet_transport_start_lan_hub(&t, ("127.0.0.1:" + std::to_string(any)).c_str())
                      : mnet_transport_start_lan(&t, ("127.0.0.1:" + std::to_string(any)).c_str(), nullptr),
                  0);
        EXPECT_TRUE(reusing_bind(any)) << "the named port";
        mnet_transport_shutdown(&t);
    }
}

// Starts a transport without a peer address and follows it through learning: a sender is only
// pending until the session accepts it, the latest sender replaces an earlier one, and after that
// other senders are cut off.
TEST(NetplayTransport, ALearningPeerLocksToTheFirstAcceptedSender) {
    MNetTransport t;
    mnet_transport_init(&t);
    ASSERT_EQ(mnet_transport_start_lan(&t, "127.0.0.1:0", nullptr), 0);
    LoopSocket a, b;
    uint8_t d[18], out[kMNetMaxDatagram];
    const int n = mnet_proto_encode_ready(d, sizeof d, kMNetMagic, 1, 1);
    b.send_to(transport_port_of(t), d, n);
    mnet_os_poll_recv(t.socket, 200);
    ASSERT_EQ(mnet_transport_recv(&t, out, sizeof out), n);
    EXPECT_EQ(mnet_transport_send(&t, d, n), -1);  // nobody accepted yet
    a.send_to(transport_port_of(t), d, n);
    mnet_os_poll_recv(t.socket, 200);
    ASSERT_EQ(mnet_transport_recv(&t, out, sizeof out), n);
    mnet_transport_accept_pending_peer(&t);  // the session accepts a: it sent last
    // b sends first, so if its datagram were let through it would be received ahead of a's. Both
    // are n bytes long, so it is the empty receive afterwards that shows one was dropped.
    b.send_to(transport_port_of(t), d, n);
    a.send_to(transport_port_of(t), d, n);
    mnet_os_poll_recv(t.socket, 200);
    for (int i = 0; i < 20 && mnet_os_poll_recv(t.socket, 10) > 0; ++i) {}
    ASSERT_EQ(mnet_transport_recv(&t, out, sizeof out), n);  // a's; b's was discarded
    EXPECT_EQ(mnet_transport_recv(&t, out, sizeof out), 0);
    EXPECT_EQ(mnet_transport_send(&t, d, n), n);
    EXPECT_EQ(a.recv(out, sizeof out), n);
    EXPECT_EQ(b.recv(out, sizeof out, 20), 0);
    mnet_transport_shutdown(&t);
    // Port 0 is no destination, so a start with such a peer is refused, and kind 0 shows that the
    // failed start leaves the transport stopped. A bind text without a usable address and port
    // fails as well.
    EXPECT_EQ(mnet_transport_start_lan(&t, "127.0.0.1:0", "127.0.0.1:0"), -1);
    EXPECT_EQ(t.kind, 0);
    EXPECT_EQ(mnet_transport_start_lan(&t, "nohost:x", nullptr), -1);
}

// A stranger's datagram queued before the socket was connected is still
// dropped; once a read finds the queue empty the kernel holds only the
// peer's, which then come with the peer's address unasked.
TEST(NetplayTransport, AConnectedPeersDatagramsKeepTheirSourcePastTheOldQueue) {
    MNetTransport t;
    mnet_transport_init(&t);
    ASSERT_EQ(mnet_transport_start_lan(&t, "127.0.0.1:0", nullptr), 0);
    LoopSocket a, b;
    uint8_t d[18], out[kMNetMaxDatagram];
    const int n = mnet_proto_encode_ready(d, sizeof d, kMNetMagic, 1, 1);
    a.send_to(transport_port_of(t), d, n);
    mnet_os_poll_recv(t.socket, 200);
    ASSERT_EQ(mnet_transport_recv(&t, out, sizeof out), n);
    // d[6] numbers the datagrams 0 to 4. Changing a header byte does no harm here, as
    // transport_recv_raw returns the bytes as they came.
    for (int i = 0; i < 5; ++i) {  // 1: the stranger's
        d[6] = uint8_t(i);
        (i == 1 ? b : a).send_to(transport_port_of(t), d, n);
    }
    mnet_os_poll_recv(t.socket, 200);
    // Connecting a UDP socket filters only what arrives afterwards. The five already queued stay,
    // so the stranger's has to be recognised by its address and dropped in the receive.
    mnet_transport_accept_pending_peer(&t);  // with the five still queued
    ASSERT_EQ(t.connected, 1);
    MNetAddr from{};
    int has = 0;
    std::vector<int> got;
    // Round 0 reads the old queue, 0, 2, 3 and 4, until a receive finds nothing, which sets
    // peer_only. Round 1 reads what was sent after that and finds the 10 from a but not the one
    // from b. The 11s sent at its end are not read.
    for (int round = 0; round < 2; ++round) {
        for (int k = 0; k < 8; ++k) {
            const int r = transport_recv_raw(&t, out, sizeof out, &from, &has);
            if (r <= 0) break;
            // The source must be reported in round 1 as well, when the transport fills in the
            // peer's address without asking the kernel.
            EXPECT_EQ(has, 1);
            EXPECT_EQ(std::memcmp(from.bytes, t.peer.bytes, sizeof from.bytes), 0) << "datagram " << int(out[6]);
            got.push_back(out[6]);
        }
        EXPECT_EQ(t.rx.peer_only, 1) << "round " << round;
        d[6] = uint8_t(10 + round);
        a.send_to(transport_port_of(t), d, n);
        b.send_to(transport_port_of(t), d, n);  // filtered by the kernel now
        mnet_os_poll_recv(t.socket, 200);
    }
    EXPECT_EQ(got, (std::vector<int>{0, 2, 3, 4, 10}));
    mnet_transport_shutdown(&t);
    // shutdown clears the mark, since a socket opened later starts out unfiltered.
    EXPECT_EQ(t.rx.peer_only, 0);
}

// Datagrams come in order through the read-ahead, more of them than one
// read takes, the longest whole; inside a drain a short read ends it, and
// outside one every receive asks the socket.
TEST(NetplayTransport, DatagramsComeInOrderThroughTheReadAhead) {
    MNetTransport t;
    mnet_transport_init(&t);
    ASSERT_EQ(mnet_transport_start_lan(&t, "127.0.0.1:0", nullptr), 0);
    LoopSocket a;
    // Two full batches and a rest of five, so the last read comes back short, which is what ends a
    // drain.
    const int kSent = kMNetRecvBatch * 2 + 5;
    uint8_t d[kMNetMaxDatagram] = {}, out[kMNetMaxDatagram];
    for (int i = 0; i < kSent; ++i) {
        d[0] = uint8_t(i);
        // Datagram 7 has the greatest length, in the middle of 20-byte ones: it must neither be
        // cut nor spill into its neighbours in the read-ahead.
        ASSERT_GT(a.send_to(transport_port_of(t), d, i == 7 ? kMNetMaxDatagram : 20), 0);
    }
    mnet_os_poll_recv(t.socket, 200);
    t.rx.draining = 1;
    int got = 0;
    for (int i = 0; i < 200 && got < kSent; ++i) {
        const int n = mnet_transport_recv(&t, out, sizeof out);
        if (n <= 0) {
            mnet_os_poll_recv(t.socket, 10);
            continue;
        }
        EXPECT_EQ(out[0], uint8_t(got)) << "in order";
        EXPECT_EQ(n, got == 7 ? kMNetMaxDatagram : 20);
        ++got;
    }
    EXPECT_EQ(got, kSent);
    EXPECT_EQ(mnet_transport_recv(&t, out, sizeof out), 0) << "the drain's end";
    t.rx.draining = 0;
    d[0] = 0xEE;
    a.send_to(transport_port_of(t), d, 20);
    mnet_os_poll_recv(t.socket, 200);
    EXPECT_EQ(mnet_transport_recv(&t, out, sizeof out), 20);
    EXPECT_EQ(out[0], 0xEE);
    mnet_transport_shutdown(&t);
}

// Teaches the hub two seats, then sends it datagrams from c, a socket that is no seat, and checks
// for each whether the hub's own side gets it, whether a and b get a relay, and that no seat is
// learnt or moved.
TEST(NetplayTransport, AUdpHubRelaysAndPinsItsSeats) {
    constexpr uint32_t kSession = 77;
    MNetTransport hub;
    mnet_transport_init(&hub);
    // The hub compares these with a datagram's header before it learns or relays; the cases with
    // another magic and another id fail on them.
    hub.hub_magic = kMNetMagic;
    hub.hub_session = kSession;
    ASSERT_EQ(mnet_transport_start_lan_hub(&hub, "127.0.0.1:0"), 0);
    const uint16_t hp = transport_port_of(hub);
    LoopSocket a, b, c;
    uint8_t d[64], out[kMNetMaxDatagram];
    // One send, one receive: the call that hands the datagram to the hub also relays it, as no
    // drain is open. The result is 0 when the hub discards it.
    auto deliver = [&](const LoopSocket& from, const uint8_t* p, int n) {
        from.send_to(hp, p, n);
        mnet_os_poll_recv(hub.socket, 200);
        return mnet_transport_recv(&hub, out, sizeof out);
    };
    // Seats 1 and 2 are learnt from HELLO and READY.
    int n = mnet_proto_encode_hello(d, sizeof d, kMNetMagic, kSession, 1, 3, 2);
    ASSERT_EQ(deliver(a, d, n), n);
    n = mnet_proto_encode_ready(d, sizeof d, kMNetMagic, kSession, 2);
    ASSERT_EQ(deliver(b, d, n), n);
    EXPECT_EQ(a.recv(out, sizeof out), n);  // b's READY relayed to a
    EXPECT_EQ(hub.seat_known[1] + hub.seat_known[2], 2);

    struct Case {
        const char* name;
        std::vector<uint8_t> d;
        bool returned;
        bool relayed;
    };
    // Copies the encoded bytes out of d, which the next encode overwrites. The encode runs first,
    // being the argument.
    auto bytes = [&](int len) { return std::vector<uint8_t>(d, d + len); };
    std::vector<Case> cases;
    cases.push_back({"start", bytes(mnet_proto_encode_start(d, sizeof d, kMNetMagic, kSession, 2)), true, true});
    cases.push_back(
        {"delay_sync", bytes(mnet_proto_encode_delay_sync(d, sizeof d, kMNetMagic, kSession, 1, 5)), true, true});
    // A slot beyond the checked seats is still returned and relayed, and pins none of them.
    cases.push_back({"slot 9", bytes(mnet_proto_encode_hello(d, sizeof d, kMNetMagic, kSession, 9, 3, 2)), true, true});
    cases.push_back(
        {"another magic", bytes(mnet_proto_encode_ready(d, sizeof d, kMNetMagic + 1, kSession, 3)), false, false});
    cases.push_back(
        {"another id", bytes(mnet_proto_encode_ready(d, sizeof d, kMNetMagic, kSession + 1, 3)), false, false});
    std::vector<uint8_t> broken = bytes(mnet_proto_encode_ready(d, sizeof d, kMNetMagic, kSession, 3));
    // One flipped bit in the trailer makes the checksum wrong, and the hub must drop the datagram
    // although magic, session and slot are right.
    broken.back() ^= 1;
    cases.push_back({"broken trailer", broken, false, false});
    // Slot 1 belongs to a's address since its HELLO. The same HELLO from c is dropped, or c could
    // take over a's seat and receive in its place.
    cases.push_back({"pinned slot from elsewhere",
                     bytes(mnet_proto_encode_hello(d, sizeof d, kMNetMagic, kSession, 1, 3, 2)), false, false});
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const int got = deliver(c, k.d.data(), int(k.d.size()));
        EXPECT_EQ(got, k.returned ? int(k.d.size()) : 0);
        EXPECT_EQ(a.recv(out, sizeof out, k.relayed ? 200 : 20), k.relayed ? int(k.d.size()) : 0);
        EXPECT_EQ(b.recv(out, sizeof out, k.relayed ? 200 : 20), k.relayed ? int(k.d.size()) : 0);
        EXPECT_EQ(c.recv(out, sizeof out, 5), 0);  // c is no seat
        EXPECT_EQ(hub.seat_known[3] + hub.seat_known[4] + hub.seat_known[5] + hub.seat_known[6] + hub.seat_known[7], 0);
    }
    // Seat 1 is still a: the hub's own sends reach a and b only.
    n = mnet_proto_encode_ready(d, sizeof d, kMNetMagic, kSession, 0);
    EXPECT_EQ(mnet_transport_send(&hub, d, n), n);
    EXPECT_EQ(a.recv(out, sizeof out), n);
    EXPECT_EQ(b.recv(out, sizeof out), n);
    EXPECT_EQ(c.recv(out, sizeof out, 20), 0);
    mnet_transport_shutdown(&hub);
}

// A drain's relays go out at its end, grouped per seat (equal lengths as one
// segmented send, a shorter one closing its group): each seat still gets
// every other seat's datagrams whole, once, in the order they came, across
// read-ahead batches, and the same with the segmented send refused.
TEST(NetplayTransport, AHubsRelaysOfADrainReachEachSeatWholeOnceAndInOrder) {
    constexpr uint32_t kSession = 78;
    for (const int gso_off : {0, 1}) {
        SCOPED_TRACE(gso_off ? "one datagram a message" : "segmented");
        MNetTransport hub;
        mnet_transport_init(&hub);
        hub.hub_magic = kMNetMagic;
        hub.hub_session = kSession;
        ASSERT_EQ(mnet_transport_start_lan_hub(&hub, "127.0.0.1:0"), 0);
        const uint16_t hp = transport_port_of(hub);
        LoopSocket seat[3];
        uint8_t d[kMNetMaxDatagram], out[kMNetMaxDatagram];
        // Each seat joins with a HELLO for slot k + 1, which pins its address; the INPUTs further
        // down carry the same slot from the same socket.
        for (int k = 0; k < 3; ++k) {
            const int n = mnet_proto_encode_hello(d, sizeof d, kMNetMagic, kSession, uint8_t(k + 1), 4, 2);
            seat[k].send_to(hp, d, n);
            mnet_os_poll_recv(hub.socket, 200);
            ASSERT_EQ(mnet_transport_recv(&hub, out, sizeof out), n);
        }
        // Seat 1 was sent two HELLO relays and seat 2 one, from those that joined later. They are
        // read away so that they do not mix with the datagrams under test.
        for (int k = 0; k < 3; ++k)
            while (seat[k].recv(out, sizeof out, 20) > 0) {}  // the HELLOs' relays
        hub.gso_off = gso_off;
        // From which seat, how long: runs of equal length, shorter ones,
        // longer ones, more than one read-ahead batch.
        const int from[] = {0, 1, 0, 2, 1, 0, 2, 2, 1, 1, 0, 0, 2, 1, 0, 1, 2, 0, 1, 2};
        // For seat 3, whose own datagrams drop out, the lengths run 40 40 30, 50 50, 60 60 60 18,
        // 900 900 40 and 41 41: a shorter one closes a group and a longer one has to open the
        // next.
        const int lens[] = {40, 40, 30, 40, 50, 50, 20, 60, 60, 60, 60, 18, 900, 900, 900, 40, 40, 41, 41, 41};
        constexpr int kSent = int(sizeof from / sizeof from[0]);
        std::vector<std::vector<uint8_t>> sent;
        for (int i = 0; i < kSent; ++i) {
            // The filler differs between neighbouring datagrams, so a wrong cut or a swap shows up
            // even between equal lengths. Header and trailer are then written over it: magic at 0,
            // kind at 4, session at 6, slot at 10, and in the last four bytes the checksum of
            // everything before them.
            std::vector<uint8_t> b(size_t(lens[i]));
            for (size_t j = 0; j < b.size(); ++j) b[j] = uint8_t(i * 7 + int(j));
            const uint32_t magic = kMNetMagic, session = kSession, kind = MNET_INPUT;
            std::memcpy(b.data(), &magic, 4);
            std::memcpy(b.data() + 4, &kind, 2);
            std::memcpy(b.data() + 6, &session, 4);
            b[10] = uint8_t(from[i] + 1);
            const uint32_t sum = mnet_proto_checksum(b.data(), b.size() - 4);
            std::memcpy(b.data() + b.size() - 4, &sum, 4);
            ASSERT_EQ(seat[from[i]].send_to(hp, b.data(), int(b.size())), int(b.size()));
            sent.push_back(b);
        }
        mnet_os_poll_recv(hub.socket, 200);
        hub.rx.draining = 1;
        int got = 0;
        for (int i = 0; i < 400 && got < kSent; ++i) {
            const int n = mnet_transport_recv(&hub, out, sizeof out);
            if (n <= 0) {
                // A short read marks the end of a drain. The test clears the mark, waits and goes
                // on inside the same drain, so that late datagrams still belong to it.
                hub.rx.came_short = 0;
                mnet_os_poll_recv(hub.socket, 10);
                continue;
            }
            EXPECT_EQ(n, lens[got]);
            ++got;
        }
        ASSERT_EQ(got, kSent);
        hub.rx.draining = 0;
        // Relays are held back while draining is set; without this call the seats would wait for
        // datagrams that were not sent yet.
        mnet_transport_flush_relays(&hub);
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE("seat " + std::to_string(k + 1));
            // sent has the order in which the hub read the datagrams, so skipping a seat's own
            // gives exactly what it should receive, one by one.
            for (int i = 0; i < kSent; ++i) {
                if (from[i] == k) continue;
                const int n = seat[k].recv(out, sizeof out);
                ASSERT_EQ(n, lens[i]) << "datagram " << i;
                EXPECT_EQ(std::vector<uint8_t>(out, out + n), sent[i]) << "datagram " << i;
            }
            EXPECT_EQ(seat[k].recv(out, sizeof out, 20), 0) << "once each";
        }
        // A refused segmented send would have turned gso_off on, so an unchanged 0 shows that the
        // first round really segmented.
        EXPECT_EQ(hub.gso_off, gso_off) << "loopback segments";
        mnet_transport_shutdown(&hub);
    }
}

// Seats that are transports of their own: the hub's segmented relays may
// reach a seat as one coalesced read, which the seat cuts back into the
// datagrams it held. Each seat takes every other seat's datagrams whole,
// once and in order: a tick's two INPUTs from each player, runs longer than
// a read-ahead batch, lengths that break runs, a seat's own segmented burst
// (the hub's read then holds more relays than its list, which goes out
// when full), and the same with the segmented send refused.
TEST(NetplayTransport, SeatsTakeTheHubsRelaysApartWholeOnceAndInOrder) {
    constexpr uint32_t kSession = 79;
    struct Case {
        const char* name;
        std::vector<int> from, lens;
        int gso_off;
        bool seat1_segments = false;  // seat 1 sends all of its datagrams in one call, segmented
    };
    std::vector<Case> cases = {
        {"a tick's INPUTs", {0, 0, 1, 1}, {88, 74, 88, 74}, 0},
        {"mixed lengths",
         {0, 1, 0, 2, 1, 0, 2, 2, 1, 1, 0, 0, 2, 1, 0, 1, 2, 0, 1, 2},
         {40, 40, 30, 40, 50, 50, 20, 60, 60, 60, 60, 18, 900, 900, 900, 40, 40, 41, 41, 41},
         0},
    };
    Case burst{"long runs", {}, {}, 0};
    // Seat 1 sends 100 datagrams of 1100 bytes, 110000 in total and more than one UDP send can
    // carry, so its run has to be split. Then seats 2 and 3 take turns with 300 bytes, and 200
    // where i is a multiple of 7.
    for (int i = 0; i < 150; ++i) {
        burst.from.push_back(i < 100 ? 0 : 1 + i % 2);
        burst.lens.push_back(i < 100 ? 1100 : (i % 7 ? 300 : 200));
    }
    cases.push_back(burst);
    Case own{"a seat's segmented burst", {}, {}, 0, true};
    for (int i = 0; i < 140; ++i) {
        own.from.push_back(i < 100 ? 0 : 1);
        own.lens.push_back(i < 100 ? 500 : 60);
    }
    cases.push_back(own);
    // Repeats the four cases with segmenting off, which makes eight. n is read before the vector
    // grows, or the loop would not end, and plain is a copy, as push_back may move the elements.
    for (int i = 0, n = int(cases.size()); i < n; ++i) {
        Case plain = cases[size_t(i)];
        plain.gso_off = 1;
        cases.push_back(plain);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.gso_off ? ", one datagram a message" : ", segmented"));
        MNetTransport hub, seat[3];
        mnet_transport_init(&hub);
        hub.hub_magic = kMNetMagic;
        hub.hub_session = kSession;
        ASSERT_EQ(mnet_transport_start_lan_hub(&hub, "127.0.0.1:0"), 0);
        const std::string hub_at = "127.0.0.1:" + std::to_string(transport_port_of(hub));
        uint8_t d[kMNetMaxDatagram], out[kMNetMaxDatagram];
        // Receives until want datagrams have come, within one drain, then flushes the relays. The
        // tries are bounded and the count is returned, so a lost datagram shows up as a failed
        // comparison instead of a hang.
        auto drain_hub = [&](int want) {
            hub.rx.draining = 1;
            int got = 0;
            for (int i = 0; i < 2000 && got < want; ++i) {
                if (mnet_transport_recv(&hub, out, sizeof out) > 0) {
                    ++got;
                    continue;
                }
                hub.rx.came_short = 0;
                mnet_os_poll_recv(hub.socket, 10);
            }
            hub.rx.draining = 0;
            mnet_transport_flush_relays(&hub);
            return got;
        };
        // The hub takes each HELLO before the next seat starts, so slots 1 to 3 are pinned to
        // these sockets before an INPUT is sent.
        for (int k = 0; k < 3; ++k) {
            mnet_transport_init(&seat[k]);
            ASSERT_EQ(mnet_transport_start_lan(&seat[k], "127.0.0.1:0", hub_at.c_str()), 0);
            const int n = mnet_proto_encode_hello(d, sizeof d, kMNetMagic, kSession, uint8_t(k + 1), 4, 2);
            ASSERT_EQ(mnet_transport_send(&seat[k], d, n), n);
            ASSERT_EQ(drain_hub(1), 1);
        }
        // Reads until 20 ms pass with nothing to receive, as leftover HELLO relays would be taken
        // for the first INPUTs.
        for (MNetTransport& t : seat)  // the HELLOs' relays
            while (mnet_transport_recv(&t, out, sizeof out) > 0 || mnet_os_poll_recv(t.socket, 20) > 0) {}
        hub.gso_off = c.gso_off;
        std::vector<std::vector<uint8_t>> sent;
        for (size_t i = 0; i < c.from.size(); ++i) {
            std::vector<uint8_t> b(size_t(c.lens[i]));
            for (size_t j = 0; j < b.size(); ++j) b[j] = uint8_t(i * 7 + j);
            const uint32_t magic = kMNetMagic, session = kSession, kind = MNET_INPUT;
            std::memcpy(b.data(), &magic, 4);
            std::memcpy(b.data() + 4, &kind, 2);
            std::memcpy(b.data() + 6, &session, 4);
            b[10] = uint8_t(c.from[i] + 1);
            const uint32_t sum = mnet_proto_checksum(b.data(), b.size() - 4);
            std::memcpy(b.data() + b.size() - 4, &sum, 4);
            sent.push_back(b);
        }
        // Hands seat 1's datagrams to the socket in one call, past mnet_transport_send. data
        // points into the buffers of sent, which must stay untouched until the call returns; order
        // lists the indexes into data, and the run covers them all, from 0 on.
        if (c.seat1_segments) {  // its datagrams come first
            std::vector<const uint8_t*> data;
            std::vector<int32_t> lens;
            std::vector<uint16_t> order;
            for (size_t i = 0; i < sent.size(); ++i) {
                if (c.from[i] != 0) continue;
                order.push_back(uint16_t(data.size()));
                data.push_back(sent[i].data());
                lens.push_back(int32_t(sent[i].size()));
            }
            MNetAddr to;
            ASSERT_EQ(mnet_os_resolve_sockaddr("127.0.0.1", transport_port_of(hub), &to), 0);
            const MNetSendRun run{&to, 0, int(order.size())};
            int gso = !c.gso_off;
            ASSERT_EQ(mnet_os_send_runs(seat[0].socket, data.data(), lens.data(), order.data(), &run, 1, &gso),
                      int(order.size()));
        }
        for (size_t i = 0; i < sent.size(); ++i) {
            if (c.seat1_segments && c.from[i] == 0) continue;
            const int n = int(sent[i].size());
            ASSERT_EQ(mnet_transport_send(&seat[c.from[i]], sent[i].data(), n), n);
        }
        ASSERT_EQ(drain_hub(int(sent.size())), int(sent.size()));
        // Read before the seats are shut down. On a kernel without UDP GRO the stride differs, and
        // the checks that expect coalesced reads are skipped.
        const bool coalescing = seat[0].rx.stride == kMNetCoalescedMax;  // the kernel takes UDP GRO
        uint32_t coalesced = 0;
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE("seat " + std::to_string(k + 1));
            for (size_t i = 0; i < sent.size(); ++i) {
                if (c.from[i] == k) continue;
                int n = 0;
                for (int w = 0; w < 50 && n <= 0; ++w) {
                    n = mnet_transport_recv(&seat[k], out, sizeof out);
                    if (n <= 0) mnet_os_poll_recv(seat[k].socket, 10);
                }
                ASSERT_EQ(n, c.lens[i]) << "datagram " << i;
                EXPECT_EQ(std::vector<uint8_t>(out, out + n), sent[i]) << "datagram " << i;
            }
            mnet_os_poll_recv(seat[k].socket, 20);
            EXPECT_EQ(mnet_transport_recv(&seat[k], out, sizeof out), 0) << "once each";
            coalesced += seat[k].rx.coalesced_reads;
            mnet_transport_shutdown(&seat[k]);
        }
        // Loopback keeps a segmented send whole for a socket that takes it.
        if (c.gso_off) {
            EXPECT_EQ(coalesced + hub.rx.coalesced_reads, 0u);
        } else if (coalescing) {
            EXPECT_GT(coalesced, 0u);
            // The hub reads coalesced data only when a seat sent segmented, so its count must be
            // zero in the cases where the seats send one by one.
            EXPECT_EQ(hub.rx.coalesced_reads > 0, c.seat1_segments);
        }
        mnet_transport_shutdown(&hub);
    }
}

// A connected guest whose host is not bound yet gets a port-unreachable
// report; it is no datagram and no send failure: the next send goes and the
// receive reads on, as for an unconnected socket.
TEST(NetplayTransport, AConnectedGuestLinksOnceItsHostsPortOpens) {
    // Nobody listens on this port until host is bound further down. The sends before that are
    // answered with a port-unreachable report, which a connected socket returns as an error from a
    // later call.
    const uint16_t port = nptest::free_port();
    MNetTransport t;
    mnet_transport_init(&t);
    const std::string peer = "127.0.0.1:" + std::to_string(port);
    ASSERT_EQ(mnet_transport_start_lan(&t, "127.0.0.1:0", peer.c_str()), 0);
    EXPECT_EQ(t.connected, 1);
    uint8_t d[18], out[kMNetMaxDatagram];
    const int n = mnet_proto_encode_ready(d, sizeof d, kMNetMagic, 1, 1);
    EXPECT_EQ(mnet_transport_send(&t, d, n), n);  // refused by the closed port
    // The first report is pending now. The receive has to take it off the socket and return 0, not
    // a failure.
    t.rx.draining = 1;
    EXPECT_EQ(mnet_transport_recv(&t, out, sizeof out), 0) << "the report is no datagram";
    t.rx.draining = 0;
    // Leaves a second report behind, so that the send after the bind meets an old error and must
    // get past it to reach the host.
    EXPECT_EQ(mnet_transport_send(&t, d, n), n);  // refused again
    MNetSocket host = mnet_os_socket_create_dgram();
    MNetAddr at;
    ASSERT_EQ(mnet_os_resolve_sockaddr("127.0.0.1", port, &at), 0);
    ASSERT_EQ(mnet_os_bind(host, &at), 0);
    EXPECT_EQ(mnet_transport_send(&t, d, n), n) << "past the earlier report";
    ASSERT_EQ(mnet_os_poll_recv(host, 200), 1);
    MNetAddr guest;
    int wb = 0;
    ASSERT_EQ(mnet_os_recvfrom(host, out, sizeof out, &guest, &wb), n);
    EXPECT_EQ(mnet_os_sendto(host, d, n, &guest), n);
    ASSERT_EQ(mnet_os_poll_recv(t.socket, 200), 1);
    EXPECT_EQ(mnet_transport_recv(&t, out, sizeof out), n);
    mnet_os_socket_destroy(&host);
    mnet_transport_shutdown(&t);
}

// The hub's fan-out goes out in one call; a seat the kernel refuses (port 0
// on loopback) must cost only its own datagram, wherever it sits in the list.
TEST(NetplayTransport, AHubSeatThatCannotBeSentToSkipsOnlyItself) {
    MNetTransport hub;
    mnet_transport_init(&hub);
    ASSERT_EQ(mnet_transport_start_lan_hub(&hub, "127.0.0.1:0"), 0);
    LoopSocket a, b;
    MNetAddr good_a, good_b, refused;
    ASSERT_EQ(mnet_os_resolve_sockaddr("127.0.0.1", a.port, &good_a), 0);
    ASSERT_EQ(mnet_os_resolve_sockaddr("127.0.0.1", b.port, &good_b), 0);
    ASSERT_EQ(mnet_os_resolve_sockaddr("127.0.0.1", 0, &refused), 0);
    uint8_t d[32], out[kMNetMaxDatagram];
    const int n = mnet_proto_encode_ready(d, sizeof d, kMNetMagic, 0, 0);
    // result is what mnet_os_sendto_each returns: the length when at least one destination took
    // the datagram, -1 when none did. to_a and to_b tell how often each socket should receive it,
    // 0 or 1.
    struct Case {
        const char* name;
        std::vector<const MNetAddr*> to;
        int result, to_a, to_b;
    };
    const Case cases[] = {
        {"refused first", {&refused, &good_a, &good_b}, n, 1, 1},
        {"refused between", {&good_a, &refused, &refused, &good_b}, n, 1, 1},
        {"refused last", {&good_a, &good_b, &refused}, n, 1, 1},
        {"only refused", {&refused, &refused}, -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mnet_os_sendto_each(hub.socket, d, n, c.to.data(), int(c.to.size())), c.result);
        EXPECT_EQ(a.recv(out, sizeof out, c.to_a ? 200 : 20), c.to_a ? n : 0);
        EXPECT_EQ(b.recv(out, sizeof out, c.to_b ? 200 : 20), c.to_b ? n : 0);
        // Going on after a refusal must not start the list over: a socket served before the
        // refused one would get the datagram twice.
        EXPECT_EQ(a.recv(out, sizeof out, 5), 0);  // once each
    }
    // The same through the hub's own send: seats 1 and 3 receive, 2 does not
    // hold them back.
    hub.seat_addr[1] = good_a;
    hub.seat_addr[2] = refused;
    hub.seat_addr[3] = good_b;
    // The seats are entered by hand, address and mark together, in place of the HELLOs that would
    // teach them to the hub.
    hub.seat_known[1] = hub.seat_known[2] = hub.seat_known[3] = 1;
    EXPECT_EQ(mnet_transport_send(&hub, d, n), n);
    EXPECT_EQ(a.recv(out, sizeof out), n);
    EXPECT_EQ(b.recv(out, sizeof out), n);
    mnet_transport_shutdown(&hub);
}

}  // namespace
