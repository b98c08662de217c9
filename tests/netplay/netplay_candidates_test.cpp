// Candidates and the external address: the ranking, ports, endpoint texts
// and one STUN exchange against a responder on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "netplay_test_support.h"

namespace {

using nptest::LoopSocket;

// Packs four octets in host order with the first one on top, so ip(10, 0, 0, 1) is 0x0A000001.
// Each octet is cast before its shift because 192 << 24 would not fit a signed int.
uint32_t ip(int a, int b, int c, int d) {
    return uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | uint32_t(d);
}

// The braces zero the fields that are not set here, and snprintf cuts a long name to the array and
// still terminates it.
MNetIpv4Candidate cand(uint32_t a, const char* name) {
    MNetIpv4Candidate c{};
    c.address = a;
    std::snprintf(c.name, sizeof c.name, "%s", name);
    return c;
}

// Runs the normaliser into 16 rows and returns the address texts in the order it chose. Its return
// value counts the addresses found, which may be more than it wrote, so the loop stops at 16 as
// well. A failure of -1 gives an empty list.
std::vector<std::string> ranked(const std::vector<MNetIpv4Candidate>& in, uint32_t preferred, int* count = nullptr) {
    MNetIpv4Interface out[16];
    const int n = mnet_ipv4_normalize_candidates(in.data(), (long long)in.size(), preferred, out, 16);
    if (count) *count = n;
    std::vector<std::string> v;
    for (int i = 0; i < n && i < 16; ++i) v.push_back(out[i].address);
    return v;
}

TEST(NetplayCandidates, RankingPutsPrivateFirstUnlessARouteIsPreferred) {
    const std::vector<MNetIpv4Candidate> mixed = {cand(ip(127, 0, 0, 1), "lo"), cand(ip(8, 8, 4, 4), "wan"),
                                                  cand(ip(192, 168, 1, 5), "lan")};
    using V = std::vector<std::string>;
    EXPECT_EQ(ranked(mixed, 0), (V{"192.168.1.5", "8.8.4.4", "127.0.0.1"}));
    // The preferred address moves to the front although it is public, and the other two keep their
    // relative order.
    EXPECT_EQ(ranked(mixed, ip(8, 8, 4, 4)), (V{"8.8.4.4", "192.168.1.5", "127.0.0.1"}));
    const std::vector<MNetIpv4Candidate> classes = {
        cand(ip(169, 254, 3, 3), "ll"), cand(ip(100, 64, 0, 9), "cgn"), cand(ip(172, 16, 0, 1), "b"),
        cand(ip(10, 0, 0, 1), "a"),     cand(ip(0, 1, 2, 3), "zero"),   cand(ip(224, 0, 0, 1), "mc"),
        cand(ip(172, 32, 0, 1), "pub"),
    };
    EXPECT_EQ(ranked(classes, 0), (V{"10.0.0.1", "172.16.0.1", "100.64.0.9", "172.32.0.1", "169.254.3.3"}));
    int count = 0;
    // One address on two interfaces makes a single row, which keeps the name met first. Three
    // candidates therefore count as two, even when there is room to write only one.
    const std::vector<MNetIpv4Candidate> twice = {cand(ip(10, 1, 1, 1), "eth0"), cand(ip(10, 1, 1, 1), "eth1"),
                                                  cand(ip(10, 1, 1, 2), "eth1")};
    MNetIpv4Interface one[1];
    EXPECT_EQ(mnet_ipv4_normalize_candidates(twice.data(), 3, 0, one, 1), 2);  // counted beyond capacity
    EXPECT_STREQ(one[0].name, "eth0");
    EXPECT_EQ(ranked(twice, 0, &count).size(), 2u);
    EXPECT_EQ(mnet_ipv4_normalize_candidates(nullptr, 1, 0, one, 1), -1);
    // 2147483648 is one more than an int can hold. The array has three entries, so the count must
    // be refused before the entries are walked.
    EXPECT_EQ(mnet_ipv4_normalize_candidates(twice.data(), 2147483648LL, 0, one, 1), -1);
}

TEST(NetplayCandidates, ThisMachineListsItsLoopbackLast) {
    // The probe address outlives the call that sets it, so it is cleared before the first listing
    // and again at the end, to leave later tests the plain order.
    mnet_set_route_probe_address("");
    MNetIpv4Interface rows[32];
    const int n = mnet_ipv4_enumerate(rows, 32);
    ASSERT_GE(n, 1);
    // The return value can exceed the capacity, so this bound must hold before rows[n - 1] is
    // read.
    ASSERT_LE(n, 32);
    EXPECT_EQ(std::strncmp(rows[n - 1].address, "127.", 4), 0);
    // With no buffer and a capacity of 0 the call only counts, and the count must match the full
    // listing.
    EXPECT_EQ(mnet_ipv4_enumerate(nullptr, 0), n);
    // With a route probe set, the address the kernel routes it from comes
    // first (a UDP connect sends nothing).
    mnet_set_route_probe_address("127.0.0.1:53");
    // The probe changes the order and not the number of rows: loopback, last a moment ago, is now
    // the first of the same n.
    ASSERT_EQ(mnet_ipv4_enumerate(rows, 32), n);
    EXPECT_STREQ(rows[0].address, "127.0.0.1");
    mnet_set_route_probe_address("");
}

TEST(NetplayCandidates, FreePortsAndEndpointTexts) {
    // Zero for both arguments selects the defaults, and the port found lies among the 32 from 7777
    // to 7808.
    const int p = mnet_udp_find_free_port(0, 0);
    EXPECT_GE(p, 7777);
    EXPECT_LE(p, 7808);
    EXPECT_EQ(mnet_udp_port_available(0), 0);
    // 65536 would become 0 if it were cut to 16 bits, so the range has to be checked on the full
    // int.
    EXPECT_EQ(mnet_udp_port_available(65536), 0);
    // Hold 65530-65535: a search from 65530 stops there instead of wrapping.
    std::vector<MNetSocket> held;
    // Another process may own one of these ports. That port could be released before the search
    // runs, so the result is checked only when all six binds succeeded.
    bool all = true;
    for (int port = 65530; port <= 65535; ++port) {
        MNetSocket s = mnet_os_socket_create_dgram();
        MNetAddr a;
        mnet_os_resolve_sockaddr(nullptr, uint16_t(port), &a);
        if (mnet_os_bind(s, &a) != 0) all = false;
        held.push_back(s);
    }
    // 32 ports from 65530 would run to 65561, which is port 25 once cut to 16 bits. The search
    // must end at 65535 and report -1.
    if (all) { EXPECT_EQ(mnet_udp_find_free_port(65530, 32), -1); }
    for (MNetSocket& s : held) mnet_os_socket_destroy(&s);

    // `size` is the capacity the function is told, which may be less than the real 64-byte buffer.
    // `result` is the text afterwards, and a refused call must leave the old text whole.
    struct Case {
        const char* text;
        size_t size;
        int port;
        int want;
        const char* result;
    };
    const Case cases[] = {
        {":7777", 64, 9000, 0, "0.0.0.0:9000"},
        {"10.0.0.2:7777", 64, 1, 0, "10.0.0.2:1"},
        {"host", 64, 5, 0, "host:5"},
        {"", 64, 5, 0, "0.0.0.0:5"},
        {"h:x", 64, 5, 0, "h:5"},
        {"10.0.0.2:7777", 8, 9000, -1, "10.0.0.2:7777"},
        {"a:1", 3, 5, -1, "a:1"},
        {"a:1", 64, 0, -1, "a:1"},
        {"a:1", 64, 65536, -1, "a:1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s", c.text);
        EXPECT_EQ(mnet_endpoint_set_port(buf, c.size, c.port), c.want);
        EXPECT_STREQ(buf, c.result);
    }
    EXPECT_EQ(mnet_endpoint_set_port(nullptr, 64, 5), -1);
}

// ---- STUN --------------------------------------------------------------------

std::vector<uint8_t> response(const uint8_t* txid, std::vector<std::vector<uint8_t>> attrs) {
    // A binding success header: type 0x0101, two length bytes filled in below, then the magic
    // cookie 0x2112A442. The 12-byte transaction id completes the 20 bytes.
    std::vector<uint8_t> m = {0x01, 0x01, 0, 0, 0x21, 0x12, 0xA4, 0x42};
    m.insert(m.end(), txid, txid + 12);
    size_t body = 0;
    for (auto& a : attrs) {
        m.insert(m.end(), a.begin(), a.end());
        body += a.size();
    }
    // The length is big-endian and leaves out the 20-byte header, so one mapped address gives 12.
    // Attributes are appended as they are, so the caller must supply any padding.
    m[2] = uint8_t(body >> 8);
    m[3] = uint8_t(body);
    return m;
}

// Builds one 12-byte IPv4 address attribute, of type 0x0020 when XORed and 0x0001 when plain. Its
// own length field is 8, as the four bytes of type and length do not count.
std::vector<uint8_t> mapped(bool x, uint32_t a, uint16_t port) {
    if (x) {
        a ^= 0x2112A442u;
        // The port is XORed with the upper half of the cookie: 2000 is 0x07D0 and goes out as
        // 0x26C2.
        port ^= 0x2112;
    }
    return {0x00,
            uint8_t(x ? 0x20 : 0x01),
            0,
            8,
            0,
            1,
            uint8_t(port >> 8),
            uint8_t(port),
            uint8_t(a >> 24),
            uint8_t(a >> 16),
            uint8_t(a >> 8),
            uint8_t(a)};
}

TEST(NetplayStun, XorMappedAddressWinsInEitherOrder) {
    const uint8_t txid[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // The two attributes carry different addresses and ports, so the result shows which of them
    // was used.
    const auto plain = mapped(false, ip(1, 2, 3, 4), 1000), xored = mapped(true, ip(5, 6, 7, 8), 2000);
    for (auto order :
         {std::vector<std::vector<uint8_t>>{plain, xored}, std::vector<std::vector<uint8_t>>{xored, plain}}) {
        const auto m = response(txid, order);
        uint32_t a = 0;
        uint16_t p = 0;
        ASSERT_EQ(mnet_stun_parse_binding_response_ex(m.data(), int(m.size()), txid, &a, &p), 0);
        EXPECT_EQ(a, ip(5, 6, 7, 8));
        EXPECT_EQ(p, 2000);
    }
    // Without an XORed attribute the plain one is accepted.
    const auto only_plain = response(txid, {plain});
    uint32_t a = 0;
    ASSERT_EQ(mnet_stun_parse_binding_response(only_plain.data(), int(only_plain.size()), txid, &a), 0);
    EXPECT_EQ(a, ip(1, 2, 3, 4));
    uint8_t other[12] = {};
    // A well-formed response to another transaction returns 1 and not -1, which lets a caller tell
    // a stray packet from a malformed one.
    EXPECT_EQ(mnet_stun_parse_binding_response(only_plain.data(), int(only_plain.size()), other, &a), 1);
    struct Bad {
        const char* what;
        std::vector<uint8_t> m;
    };
    // Each row breaks one rule. The attribute past the end claims 12 bytes where 4 follow, and the
    // short message has 19 bytes, one less than the header.
    std::vector<Bad> bad = {
        {"port 0", response(txid, {mapped(true, ip(5, 6, 7, 8), 0)})},
        {"0.x address", response(txid, {mapped(true, ip(0, 6, 7, 8), 5)})},
        {"multicast", response(txid, {mapped(false, ip(224, 0, 0, 1), 5)})},
        {"no address", response(txid, {{0x80, 0x22, 0, 4, 'a', 'b', 'c', 'd'}})},
        {"attribute past the end", response(txid, {{0x00, 0x01, 0, 12, 0, 1, 0, 0}})},
        {"short", std::vector<uint8_t>(only_plain.begin(), only_plain.begin() + 19)},
    };
    auto wrong_len = only_plain;
    // The header now claims 8 bytes of attributes while 12 follow.
    wrong_len[3] = 8;
    bad.push_back({"length field", wrong_len});
    auto request = only_plain;
    // The type becomes 0x0111, a binding error response, although the attribute behind it is still
    // valid.
    request[1] = 0x11;
    bad.push_back({"error response", request});
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        EXPECT_EQ(mnet_stun_parse_binding_response(b.m.data(), int(b.m.size()), txid, &a), -1);
    }
}

// Answers requests as `script` says, each call with the request's txid.
struct Responder {
    // Requests arrive at `sock`. `other` has a port of its own, so a script can answer from a
    // source that was not asked.
    LoopSocket sock, other;
    std::thread th;
    std::atomic<bool> stop{false};
    explicit Responder(std::function<void(Responder&, const uint8_t* txid, uint16_t to)> script) {
        // The thread starts in the constructor's body, when `stop` and both sockets already exist.
        // It holds its own copy of the script, since the parameter is gone once the constructor
        // returns.
        th = std::thread([this, script] {
            while (!stop) {
                // The 20 ms limit lets the loop look at `stop` regularly, so the destructor's join
                // does not wait for a packet.
                if (mnet_os_poll_recv(sock.sock, 20) <= 0) continue;
                uint8_t req[64];
                MNetAddr from;
                int wb = 0;
                const int n = mnet_os_recvfrom(sock.sock, req, sizeof req, &from, &wb);
                // A binding request without attributes is exactly the 20-byte header, and anything
                // else is ignored.
                if (n != 20) continue;
                // The transaction id starts at byte 8 of the request. Bytes 2 and 3 of the address
                // hold the sender's port in network order, which is where the reply goes.
                script(*this, req + 8, uint16_t(from.bytes[2] << 8 | from.bytes[3]));
            }
        });
    }
    ~Responder() {
        // The flag must be set before the join, or the loop would not end. The sockets are
        // destroyed after this body, when the thread no longer uses them.
        stop = true;
        th.join();
    }
};

// A null `bind` asks for the address alone, any other asks for address and port. The pointer is
// tested and not the text, so an empty string still reaches the endpoint call.
int discover(Responder& r, char* out, size_t size, const char* bind = nullptr) {
    MNetExternalIpv4Config cfg;
    mnet_external_ipv4_config_init(&cfg);
    cfg.server = "127.0.0.1";
    cfg.port = r.sock.port;
    // A short timeout keeps the cases that wait for it to run out quick.
    cfg.timeout_ms = 300;
    return bind ? mnet_external_udp_endpoint_discover(&cfg, bind, out, size)
                : mnet_external_ipv4_discover(&cfg, out, size);
}

TEST(NetplayStun, TheExchangeIgnoresStrangersAndReportsHowItEnded) {
    const auto good = [](Responder& r, const uint8_t* txid, uint16_t to) {
        const auto m = response(txid, {mapped(true, ip(203, 0, 113, 7), 40000)});
        r.sock.send_to(to, m.data(), int(m.size()));
    };
    // `want` separates the endings: 0 for an address, -4 when nothing arrived and -5 when only a
    // malformed answer did.
    struct Case {
        const char* what;
        std::function<void(Responder&, const uint8_t*, uint16_t)> script;
        int want;
    };
    const Case cases[] = {
        {"answers", good, 0},
        {"another txid first",
         [&](Responder& r, const uint8_t* txid, uint16_t to) {
             uint8_t wrong[12];
             std::memcpy(wrong, txid, 12);
             // One flipped bit is enough to make it another transaction. Were this answer
             // accepted, the result would be 9.9.9.9.
             wrong[0] ^= 1;
             const auto m = response(wrong, {mapped(true, ip(9, 9, 9, 9), 1)});
             r.sock.send_to(to, m.data(), int(m.size()));
             good(r, txid, to);
         },
         0},
        {"another source port first",
         [&](Responder& r, const uint8_t* txid, uint16_t to) {
             const auto m = response(txid, {mapped(true, ip(9, 9, 9, 9), 1)});
             // The transaction id is right here, so only the source port can give the stranger
             // away.
             r.other.send_to(to, m.data(), int(m.size()));
             good(r, txid, to);
         },
         0},
        {"malformed, then nothing",
         [](Responder& r, const uint8_t* txid, uint16_t to) {
             const auto m = response(txid, {mapped(true, ip(9, 9, 9, 9), 0)});
             r.sock.send_to(to, m.data(), int(m.size()));
         },
         -5},
        {"silence", [](Responder&, const uint8_t*, uint16_t) {}, -4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Responder r(c.script);
        // The text starts as "x" to show that a failed exchange empties the buffer instead of
        // leaving it alone.
        char out[32] = "x";
        EXPECT_EQ(discover(r, out, sizeof out), c.want);
        EXPECT_STREQ(out, c.want == 0 ? "203.0.113.7" : "");
    }
    Responder r(good);
    char out[32];
    // The reported port is the 40000 from the answer and not the local port bound here.
    const std::string bind = "127.0.0.1:" + std::to_string(nptest::free_port());
    ASSERT_EQ(discover(r, out, sizeof out, bind.c_str()), 0);
    EXPECT_STREQ(out, "203.0.113.7:40000");
    char tiny[8] = "x";
    EXPECT_EQ(discover(r, tiny, sizeof tiny), -1);
    EXPECT_STREQ(tiny, "");
    // The endpoint call needs a definite local port: 0 and an empty bind text are both refused.
    EXPECT_EQ(discover(r, out, sizeof out, "127.0.0.1:0"), -1);
    EXPECT_EQ(discover(r, out, sizeof out, ""), -1);
}

TEST(NetplayStun, WithNoHostNamedNothingIsAsked) {
    mnet_set_stun_host("");
    char out[32];
    // A null config falls back to the host set above. With that empty there is no server to ask,
    // which has its own code, -2, apart from the -1 for bad arguments.
    EXPECT_EQ(mnet_external_ipv4_discover(nullptr, out, sizeof out), -2);
    MNetExternalIpv4Config cfg;
    mnet_external_ipv4_config_init(&cfg);
    EXPECT_EQ(cfg.port, 19302);
    EXPECT_EQ(cfg.timeout_ms, 750);
    EXPECT_EQ(mnet_external_ipv4_discover(&cfg, nullptr, 4), -1);
}

}  // namespace
