// Host qualification records: which names, CPUs and offers are valid, the
// PCAP form, and the profile all seats must agree on.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "psx_host_profile.h"

namespace {

// Checks host qualification records from the smallest part upward: names and CPUs, offers against
// a rule's targets, the PCAP bytes, then the choice and confirmation of a common profile. The
// helpers build valid rules and caps, and each test changes one thing and looks at the return
// code. Several checks also look at the output record after a refusal, because it must come back
// empty and not half filled. A name that fills the 32 bytes is stored here without a terminator.
void set_name(char (&dst)[32], const char* s) {
    std::memset(dst, 0, sizeof dst);
    std::memcpy(dst, s, std::strlen(s) < 32 ? std::strlen(s) : 32);
}

// The defaults give a feature-independent rule (flags 1, no features) for backend 2. A caller that
// asks for CPU features has to pass flags 0 as well, since psx_host_rule_ok refuses flags 1
// together with required features.
PsxHostProfileRule rule(const char* name, uint32_t priority, uint32_t flags = 1, uint64_t features = 0,
                        uint8_t digest_byte = 0x11) {
    PsxHostProfileRule r{};
    set_name(r.name, name);
    r.revision = 1;
    r.priority = priority;
    r.flags = flags;
    r.target_count = 1;
    std::memset(r.digest, digest_byte, 32);
    r.targets[0] = {2, 1u << 2, features};
    return r;
}

PsxHostCaps caps_for(uint64_t features = 0x3F, uint8_t artifact = 0xA5) {
    PsxHostCpu cpu{2, 1, features};
    uint8_t art[32];
    std::memset(art, artifact, sizeof art);
    PsxHostCaps c;
    // A gtest ASSERT returns without a value, which a helper with a result cannot do, so this is
    // an EXPECT.
    EXPECT_EQ(psx_host_caps_init(&c, &cpu, 2, 2, art), 1);
    return c;
}

TEST(HostProfile, NamesAndRecordValidity) {
    struct Case {
        const char* what;
        std::string name;  // bytes of the 32, padded with zeros
        bool ok;
    } cases[] = {
        {"one character", "a", true},
        {"all allowed characters", "kestravo.loopback-dev_2", true},
        {"upper case", "Kestravo", false},
        {"empty", "", false},
        {"31 characters", std::string(31, 'x'), true},
        {"32 characters", std::string(32, 'x'), false},
        {"a byte after the terminator", std::string("ab\0c", 4), false},
    };
    for (const Case& c : cases) {
        char n[32] = {};
        // Copying by size keeps the zero inside "ab\0c", and the 32-character name fills the array
        // and leaves no terminator. A string copy would lose both cases.
        std::memcpy(n, c.name.data(), c.name.size());
        EXPECT_EQ(psx_host_profile_name_ok(n), c.ok) << c.what;
    }

    struct CpuCase {
        uint32_t arch, known;
        uint64_t features;
        int32_t backends, usable;
        bool ok;
    } cpus[] = {
        {3, 1, 0x80, 1, 1, true}, {2, 1, 0x80, 1, 1, false}, {2, 0, 0x1, 1, 1, false}, {6, 1, 0x600, 3, 3, true},
        {8, 0, 0, 1, 1, false},   {2, 1, 0x3F, 1, 2, false}, {2, 1, 0, 4, 4, false},
    };
    uint8_t art[32];
    std::memset(art, 1, 32);
    // Features are checked against the architecture: 0x80 passes for arch 3 and fails for arch 2.
    // Feature bits also need known set to 1, and usable must lie within backends, so usable 2 with
    // backends 1 is refused.
    for (const CpuCase& c : cpus) {
        PsxHostCpu cpu{c.arch, c.known, c.features};
        PsxHostCaps caps;
        EXPECT_EQ(psx_host_caps_init(&caps, &cpu, c.backends, c.usable, art), c.ok ? 1 : 0)
            << c.arch << " " << c.features << " " << c.usable;
        // The caps were never initialized here, so a zero arch shows that the refusing init wiped
        // them itself.
        if (!c.ok) { EXPECT_EQ(caps.cpu.arch, 0u); }
    }
    uint8_t zero[32] = {};
    PsxHostCpu cpu{2, 0, 0};
    PsxHostCaps caps;
    EXPECT_EQ(psx_host_caps_init(&caps, &cpu, 2, 2, zero), 0);
}

TEST(HostProfile, OffersFollowTheRulesTargets) {
    PsxHostCaps c = caps_for(0x3F);
    const PsxHostProfileRule plain = rule("plain", 1);
    EXPECT_EQ(psx_host_caps_offer(&c, &plain, 2), 1);
    EXPECT_EQ(psx_host_caps_offer(&c, &plain, 2), 0) << "the same rule twice";
    const PsxHostProfileRule avx512 = rule("avx512", 1, 0, PSX_HOST_CPU_AVX512F);
    EXPECT_EQ(psx_host_caps_offer(&c, &avx512, 2), 0) << "a feature this host lacks";
    const PsxHostProfileRule avx2 = rule("avx2", 1, 0, PSX_HOST_CPU_AVX2);
    EXPECT_EQ(psx_host_caps_offer(&c, &avx2, 2), 1);
    EXPECT_EQ(psx_host_caps_offer(&c, &avx2, 1), 0) << "a backend outside the usable set";
    PsxHostProfileRule two_backends = rule("both", 1);
    two_backends.target_count = 2;
    two_backends.targets[1] = two_backends.targets[0];
    EXPECT_FALSE(psx_host_rule_ok(&two_backends)) << "two targets of one backend";
    PsxHostProfileRule independent_with_features = rule("bad", 1, 1, PSX_HOST_CPU_SSE2);
    EXPECT_FALSE(psx_host_rule_ok(&independent_with_features));

    // "plain" and "avx2" hold the first two places, so i is also the place the offer would take:
    // r3 to r8 fill places 3 to 8, and r9 finds the record full.
    for (int i = 3; i <= 9; ++i) {
        const PsxHostProfileRule r = rule(("r" + std::to_string(i)).c_str(), 1);
        EXPECT_EQ(psx_host_caps_offer(&c, &r, 2), i <= 8 ? 1 : 0) << "offer " << i;
    }
    EXPECT_EQ(c.count, 8u);

    // An unknown-feature host only takes feature-independent rules.
    PsxHostCpu unknown{2, 0, 0};
    uint8_t art[32];
    std::memset(art, 3, 32);
    PsxHostCaps u;
    ASSERT_EQ(psx_host_caps_init(&u, &unknown, 2, 2, art), 1);
    EXPECT_EQ(psx_host_caps_offer(&u, &avx2, 2), 0);
    EXPECT_EQ(psx_host_caps_offer(&u, &plain, 2), 1);
}

TEST(HostProfile, PcapRoundTripAndMalformedRecords) {
    PsxHostCaps c = caps_for();
    const PsxHostProfileRule a = rule("a", 1), b = rule("b", 2);
    ASSERT_EQ(psx_host_caps_offer(&c, &a, 2), 1);
    ASSERT_EQ(psx_host_caps_offer(&c, &b, 2), 1);
    // With no buffer the encoder only reports the size it needs: a 56-byte head plus 72 bytes per
    // offer, 200 for two. With a buffer one byte too small it returns 0.
    ASSERT_EQ(psx_host_caps_encode(&c, nullptr, 0), 56u + 72u * 2);
    uint8_t buf[kPsxPcapMaxBytes];
    EXPECT_EQ(psx_host_caps_encode(&c, buf, 56 + 72 * 2 - 1), 0u);
    ASSERT_EQ(psx_host_caps_encode(&c, buf, sizeof buf), 200u);
    EXPECT_EQ(std::memcmp(buf, "PCAP", 4), 0);
    PsxHostCaps back;
    ASSERT_EQ(psx_host_caps_decode(&back, buf, 200), 1);
    // This compares whole structs, unused offer slots included, so the decoder has to leave the
    // same bytes there as init and offer did.
    EXPECT_EQ(std::memcmp(&back, &c, sizeof c), 0);

    // 57 bytes is no head plus a whole number of 72-byte offers.
    EXPECT_EQ(psx_host_caps_decode(&back, buf, 57), 0);
    EXPECT_EQ(psx_host_caps_decode(&back, buf, 56 + 72), 0) << "count says 2, one offer given";
    EXPECT_EQ(back.count, 0u);
    uint8_t dup[200];
    std::memcpy(dup, buf, 200);
    std::memcpy(dup + 56 + 72, dup + 56, 32);  // second offer named like the first
    EXPECT_EQ(psx_host_caps_decode(&back, dup, 200), 0);

    // Random bytes never decode into a record the validity check refuses.
    std::mt19937 rng(118);
    PsxHostCaps empty{};
    int decoded = 0;
    for (int i = 0; i < 100000; ++i) {
        uint8_t r[kPsxPcapMaxBytes];
        // Lengths are 56, 128 or 200 bytes, which is a head with zero, one or two offers, so the
        // length alone does not rule a record out.
        const size_t n = 56 + 72 * (rng() % 3);
        for (size_t k = 0; k < n; ++k) r[k] = uint8_t(rng());
        // About half the records get a plausible head whose count in byte 7 fits the length.
        // Purely random bytes would almost never get past the four magic letters, and the checks
        // behind them would go untested.
        if (rng() % 2) {
            std::memcpy(r, "PCAP", 4), r[4] = 1, r[7] = uint8_t((n - 56) / 72), r[5] = 2, r[6] = 0;
            std::memset(r + 8, 0, 8);
        }
        PsxHostCaps d;
        if (psx_host_caps_decode(&d, r, n)) {
            ++decoded;
            EXPECT_TRUE(psx_host_caps_base_ok(&d));
        } else {
            // d is not initialized before the call, so a failing decode must clear the whole
            // record.
            EXPECT_EQ(std::memcmp(&d, &empty, sizeof d), 0);
        }
    }
    (void)decoded;
}

TEST(HostProfile, SelectionAndConfirmation) {
    const PsxHostProfileRule rules[] = {rule("zeta", 5), rule("alpha", 5), rule("top", 9, 0, PSX_HOST_CPU_AVX2)};
    const PsxHostCatalog catalog{rules, 3};
    uint8_t nonce[32];
    std::memset(nonce, 7, 32);
    auto offered = [&](uint64_t features, uint8_t artifact) {
        PsxHostCaps c = caps_for(features, artifact);
        // The result is ignored on purpose: a host without AVX2 cannot offer "top", and the seat
        // then goes on with the other two rules.
        for (const PsxHostProfileRule& r : rules) psx_host_caps_offer(&c, &r, 2);
        EXPECT_EQ(psx_host_caps_validate(&c, &catalog), 1);
        return c;
    };
    struct Case {
        const char* what;
        uint64_t second_features;
        uint8_t second_artifact;
        int result;
        const char* chosen;
    } cases[] = {
        {"a higher priority beats a lower-sorting name", 0x3F, 0xA5, 1, "top"},
        {"equal priority: the lower name", 0x0F, 0xA5, 1, "alpha"},
        {"another artifact", 0x3F, 0x5A, -2, ""},
    };
    for (const Case& c : cases) {
        // Seat 0 stays the same and only seat 1 varies. With features 0x0F seat 1 lacks AVX2, so
        // "top" is not common to both; "zeta" and "alpha" tie at priority 5 and "alpha" sorts
        // first.
        const PsxHostCaps seats[2] = {offered(0x3F, 0xA5), offered(c.second_features, c.second_artifact)};
        PsxHostMatch m;
        psx_host_match_init(&m);
        EXPECT_EQ(psx_host_match_select(&m, seats, 2, &catalog, nonce), c.result) << c.what;
        if (c.result == 1) {
            EXPECT_STREQ(m.name, c.chosen) << c.what;
            const PsxHostMatch before = m;
            // A match is chosen once. A second select returns -3 and leaves the stored choice
            // untouched, byte for byte.
            EXPECT_EQ(psx_host_match_select(&m, seats, 2, &catalog, nonce), -3);
            EXPECT_EQ(std::memcmp(&before, &m, sizeof m), 0);
        }
    }

    // No common rule: one seat offers nothing.
    const PsxHostCaps bare[2] = {offered(0x3F, 0xA5), caps_for(0x3F, 0xA5)};
    PsxHostMatch none;
    psx_host_match_init(&none);
    // The codes tell the causes apart: -1 for no common rule, -2 for different artifacts, -3 for a
    // match already chosen.
    EXPECT_EQ(psx_host_match_select(&none, bare, 2, &catalog, nonce), -1);

    // Both seats derive the same agreement; a different digest fails for good.
    const PsxHostCaps seats[2] = {offered(0x3F, 0xA5), offered(0x3F, 0xA5)};
    PsxHostMatch a, b;
    psx_host_match_init(&a);
    psx_host_match_init(&b);
    ASSERT_EQ(psx_host_match_select(&a, seats, 2, &catalog, nonce), 1);
    ASSERT_EQ(psx_host_match_select(&b, seats, 2, &catalog, nonce), 1);
    EXPECT_EQ(std::memcmp(a.agreement, b.agreement, 32), 0);
    EXPECT_EQ(psx_host_match_confirm(&a, 0, b.agreement), 1);
    // Ready needs the matching digest from both seats, so after seat 0 alone it is still false.
    EXPECT_FALSE(psx_host_match_ready(&a));
    EXPECT_EQ(psx_host_match_confirm(&a, 1, b.agreement), 1);
    EXPECT_TRUE(psx_host_match_ready(&a));
    uint8_t wrong[32];
    std::memcpy(wrong, b.agreement, 32);
    wrong[0] ^= 1;
    EXPECT_EQ(psx_host_match_confirm(&b, 0, wrong), 0);
    // The digest is the right one this time, yet the earlier mismatch by a single bit has already
    // failed this match.
    EXPECT_EQ(psx_host_match_confirm(&b, 0, a.agreement), 0) << "a failure is sticky";
    EXPECT_FALSE(psx_host_match_ready(&b));
}

TEST(HostProfile, RequiredContentIdentity) {
    uint8_t art[32];
    std::memset(art, 9, 32);
    char out[65] = "x";
    const std::string hex(64, 'A');
    ASSERT_EQ(psx_host_required_content_identity(hex.c_str(), art, out), 1);
    EXPECT_EQ(std::strlen(out), 64u);
    char lower[65];
    ASSERT_EQ(psx_host_required_content_identity(std::string(64, 'a').c_str(), art, lower), 1);
    EXPECT_STREQ(out, lower) << "hex digits in either case";
    uint8_t zero[32] = {};
    EXPECT_EQ(psx_host_required_content_identity(std::string(63, 'a').c_str(), art, out), 0);
    // out still held the valid identity from above, so the refusal must empty it or a caller could
    // go on using the old one.
    EXPECT_STREQ(out, "");
    // Filled again because the last refusal left it empty; otherwise the next check would pass
    // even if nothing were cleared.
    std::strcpy(out, "x");
    EXPECT_EQ(psx_host_required_content_identity(hex.c_str(), zero, out), 0);
    EXPECT_STREQ(out, "");
}

}  // namespace
