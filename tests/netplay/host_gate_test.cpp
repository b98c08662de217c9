// Two host gates in one process trade their packets until both agree on a
// profile, or fail with the named cause.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "psx_host_gate.h"

namespace {

PsxHostProfileRule make_rule(const char* name, uint32_t priority, uint32_t flags = 1) {
    PsxHostProfileRule r{};
    std::strncpy(r.name, name, 31);
    r.revision = 1;
    r.priority = priority;
    r.flags = flags;
    r.target_count = 1;
    std::memset(r.digest, 0x22, 32);
    r.targets[0] = {2, 1u << 2, 0};
    return r;
}

struct Pair {
    PsxHostProfileRule rules[8] = {make_rule("zz.second", 1), make_rule("aa.first", 1), make_rule("r2", 0),
                                   make_rule("r3", 0),        make_rule("r4", 0),       make_rule("r5", 0),
                                   make_rule("r6", 0),        make_rule("r7", 0)};
    PsxHostCatalog catalog{rules, 2};
    PsxHostCaps caps{};
    uint8_t identity[32];
    std::unique_ptr<NpHostGate> a = std::make_unique<NpHostGate>(), b = std::make_unique<NpHostGate>();

    explicit Pair(uint8_t artifact_b = 0xA5, uint32_t rule_count = 2) {
        catalog.count = rule_count;
        std::memset(identity, 0x33, 32);
        a_caps = offered(0xA5);
        b_caps = offered(artifact_b);
        uint8_t na[16], nb[16];
        std::memset(na, 1, 16);
        std::memset(nb, 2, 16);
        EXPECT_TRUE(np_host_gate_init(a.get(), &a_caps, &catalog, 3, 0, identity, na));
        EXPECT_TRUE(np_host_gate_init(b.get(), &b_caps, &catalog, 3, 1, identity, nb));
    }
    PsxHostCaps offered(uint8_t artifact) {
        PsxHostCpu cpu{2, 1, 0x3F};
        uint8_t art[32];
        std::memset(art, artifact, 32);
        PsxHostCaps c;
        psx_host_caps_init(&c, &cpu, 2, 2, art);
        for (uint32_t i = 0; i < catalog.count; ++i) psx_host_caps_offer(&c, &rules[i], 2);
        return c;
    }
    // One round: each side sends up to 3 packets to the other. Packets seen.
    int round() {
        int n = 0;
        NpHostGatePacket p;
        for (int i = 0; i < 3; ++i) {
            if (np_host_gate_packet(a.get(), &p)) np_host_gate_note(b.get(), &p, 0), ++n;
            if (np_host_gate_packet(b.get(), &p)) np_host_gate_note(a.get(), &p, 1), ++n;
        }
        return n;
    }
    int settle(int max_rounds = 200) {
        for (int r = 0; r < max_rounds; ++r) {
            if (np_host_gate_ready(a.get()) && np_host_gate_ready(b.get())) return r;
            if (a->error || b->error) return -1;
            round();
        }
        return -1;
    }
    PsxHostCaps a_caps{}, b_caps{};
};

TEST(HostGate, TwoGatesAgree) {
    Pair p;
    EXPECT_FALSE(np_host_gate_ready(p.a.get()));
    const int rounds = p.settle();
    ASSERT_GE(rounds, 0) << np_host_gate_error(p.a.get()) << " " << np_host_gate_error(p.b.get());
    EXPECT_STREQ(p.a->match.name, "aa.first");
    EXPECT_EQ(std::memcmp(p.a->match.agreement, p.b->match.agreement, 32), 0);
    EXPECT_STREQ(np_host_gate_error(p.a.get()), "host_profile_agreement");
    // The blob is 76 + 72 x 2 bytes: 19 chunks; both settle in a few bursts.
    EXPECT_EQ(p.a->seat_wire[0].chunk_count, 19u);
    // Held messages come out only once the gate is ready, in order.
    NpHostGateDeferred m{{1, 2, 3, 4}, 1, 2, 0, 0, 1}, out{};
    ASSERT_TRUE(np_host_gate_defer(p.a.get(), &m));
    ASSERT_TRUE(np_host_gate_take_deferred(p.a.get(), &out));
    EXPECT_EQ(out.words[3], 4u);
    EXPECT_FALSE(np_host_gate_take_deferred(p.a.get(), &out));
}

TEST(HostGate, FailuresAreNamed) {
    struct Case {
        const char* what;
        void (*fault)(Pair&);
        const char* error;  // on gate a
    } cases[] = {
        {"an identical repeated chunk is harmless",
         [](Pair& p) {
             NpHostGatePacket c;
             np_host_gate_packet(p.b.get(), &c);
             np_host_gate_note(p.a.get(), &c, 1);
             np_host_gate_note(p.a.get(), &c, 1);
         },
         "host_profile_agreement"},
        {"a changed byte in a repeated chunk",
         [](Pair& p) {
             NpHostGatePacket c;
             np_host_gate_packet(p.b.get(), &c);
             np_host_gate_note(p.a.get(), &c, 1);
             c.w2 ^= 1;
             np_host_gate_note(p.a.get(), &c, 1);
         },
         "host_profile_conflict"},
        {"seat byte 2 from slot 1",
         [](Pair& p) {
             NpHostGatePacket c;
             np_host_gate_packet(p.b.get(), &c);
             c.seat = 2;
             np_host_gate_note(p.a.get(), &c, 1);
         },
         "host_profile_invalid"},
        {"a refusal from the peer",
         [](Pair& p) {
             NpHostGatePacket c{kNpGateRefusal, 3, 0, 0, 1, 0, {}};
             np_host_gate_note(p.a.get(), &c, 1);
         },
         "host_profile_remote_rejected"},
        {"the player's deadline",
         [](Pair& p) {
             np_host_gate_deadline(p.a.get(), 1000);
             np_host_gate_deadline(p.a.get(), 15999);
             EXPECT_EQ(p.a->error, 0u);
             np_host_gate_deadline(p.a.get(), 16000);
         },
         "host_profile_missing_peer_timeout"},
        {"the 65th held message",
         [](Pair& p) {
             NpHostGateDeferred m{{0, 0, 0, 0}, 1, 1, 0, 0, 1};
             for (int i = 0; i < 64; ++i) EXPECT_TRUE(np_host_gate_defer(p.a.get(), &m));
             EXPECT_FALSE(np_host_gate_defer(p.a.get(), &m));
         },
         "host_profile_deferred_overflow"},
        {"unsorted offers in the peer's blob",
         [](Pair& p) {
             // Swap the two offers of b's encoded blob (chunks rebuilt from it).
             NpHostGateSeatWire& w = p.b->seat_wire[1];
             uint8_t tmp[72];
             std::memcpy(tmp, w.blob + 76, 72);
             std::memcpy(w.blob + 76, w.blob + 76 + 72, 72);
             std::memcpy(w.blob + 76 + 72, tmp, 72);
             for (int i = 0; i < 19; ++i) {
                 NpHostGatePacket c;
                 np_host_gate_packet(p.b.get(), &c);
                 np_host_gate_note(p.a.get(), &c, 1);
             }
         },
         "host_profile_invalid"},
    };
    for (const Case& c : cases) {
        Pair p;
        c.fault(p);
        EXPECT_STREQ(np_host_gate_error(p.a.get()), c.error) << c.what;
        if (std::strcmp(c.error, "host_profile_agreement") == 0) {
            EXPECT_GE(p.settle(), 0) << c.what;
        } else {
            EXPECT_FALSE(np_host_gate_ready(p.a.get())) << c.what;
            // A failed gate tells the other seat, which fails too.
            NpHostGatePacket refusal;
            ASSERT_TRUE(np_host_gate_packet(p.a.get(), &refusal));
            EXPECT_EQ(refusal.kind, kNpGateRefusal);
            np_host_gate_note(p.b.get(), &refusal, 0);
            EXPECT_STREQ(np_host_gate_error(p.b.get()), "host_profile_remote_rejected") << c.what;
        }
    }

    // The seat that reads the other's blob first names the cause; the other hears its refusal.
    Pair other(0x5A);
    EXPECT_LT(other.settle(), 0);
    EXPECT_STREQ(np_host_gate_error(other.b.get()), "host_profile_artifact_mismatch");
    other.round();
    EXPECT_STREQ(np_host_gate_error(other.a.get()), "host_profile_remote_rejected");
}

// A match's seats send a burst of 12 packets every 10 ms until ready and when
// what their gate knows changes, only slowly once ready: the burst of a seat
// that just confirmed the others carries that news, wherever the blob's turn
// stood, so the other never waits for the slow repeat. Each phase starts the
// turns at another packet.
TEST(HostGate, ABurstOnAChangeSaysWhatChanged) {
    for (uint32_t phase = 0; phase < 23; ++phase) {
        Pair p;
        NpHostGatePacket c;
        for (uint32_t i = 0; i < phase; ++i) np_host_gate_packet(p.a.get(), &c);  // lost before b listened
        auto known = [](const NpHostGate& g) {
            return uint64_t(g.caps_known) | uint64_t(g.confirmed_seats) << 9 | uint64_t(g.done_seats) << 18 |
                   uint64_t(g.match.selected) << 27 | uint64_t(np_host_gate_ready(&g)) << 28;
        };
        uint64_t sent_a = ~0ull, sent_b = ~0ull;
        int bursts = 0;
        for (; bursts < 40; ++bursts) {
            const bool a_news = !np_host_gate_ready(p.a.get()) || known(*p.a) != sent_a;
            const bool b_news = !np_host_gate_ready(p.b.get()) || known(*p.b) != sent_b;
            if (!a_news && !b_news) break;
            if (a_news) {
                sent_a = known(*p.a);
                for (int i = 0; i < 12 && np_host_gate_packet(p.a.get(), &c); ++i) np_host_gate_note(p.b.get(), &c, 0);
            }
            if (b_news) {
                sent_b = known(*p.b);
                for (int i = 0; i < 12 && np_host_gate_packet(p.b.get(), &c); ++i) np_host_gate_note(p.a.get(), &c, 1);
            }
        }
        EXPECT_TRUE(np_host_gate_ready(p.a.get()) && np_host_gate_ready(p.b.get()))
            << "phase " << phase << " a " << np_host_gate_error(p.a.get()) << " b " << np_host_gate_error(p.b.get())
            << " after " << bursts << " bursts";
    }
}

TEST(HostGate, SpectatorWaitsLongerAndNeverSends) {
    Pair p;
    auto s = std::make_unique<NpHostGate>();
    PsxHostCaps caps = p.offered(0xA5);
    ASSERT_TRUE(np_host_gate_observer_init(s.get(), &caps, &p.catalog, 3, p.identity));
    NpHostGatePacket out;
    EXPECT_FALSE(np_host_gate_packet(s.get(), &out));
    np_host_gate_deadline(s.get(), 0);
    np_host_gate_deadline(s.get(), 29999);
    EXPECT_EQ(s->error, 0u);
    np_host_gate_deadline(s.get(), 30000);
    EXPECT_STREQ(np_host_gate_error(s.get()), "host_profile_missing_peer_timeout");
}

// Eight offers make the longest blob (55 chunks). At one burst of 3 packets
// per 100 ms it arrives in about 2 s; the digest pieces follow within one
// more round of the send cycle.
TEST(HostGate, FullBlobSettleTime) {
    Pair p(0xA5, 8);
    ASSERT_EQ(p.a->seat_wire[0].chunk_count, 55u);
    int blob_bursts = 0;
    while (p.a->caps_known != 3 && blob_bursts < 100) p.round(), ++blob_bursts;
    const int rounds = blob_bursts + p.settle();
    ASSERT_GE(rounds, blob_bursts) << np_host_gate_error(p.a.get());
    std::printf("55-chunk blobs: all in after %d bursts (about %d ms), agreed after %d (about %d ms)\n", blob_bursts,
                blob_bursts * 100, rounds, rounds * 100);
    EXPECT_EQ(blob_bursts, 19);
    EXPECT_LE(rounds, 2 * 59 / 3 + 2);
}

}  // namespace
