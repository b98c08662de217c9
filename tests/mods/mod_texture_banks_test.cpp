// Texture banks and their packets as the GPU and the renderer ask for them:
// definitions that never change, the bank number in a packet's spare bytes,
// the arena bounds of packets and precision records, the resolver's single
// call and the resets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "psx_mod_memory.h"
#include "psx_mod_services.h"

namespace {

// Banks, arenas, the resolver and the batching setting live in global state, so the session is
// reset on both sides of each test. If the first reset fails, the test body doesn't run.
struct FreshBanks : ::testing::Test {
    void SetUp() override { ASSERT_EQ(mod_texture_banks_reset_session(), 1); }
    void TearDown() override { mod_texture_banks_reset_session(); }
};

// A shaded textured triangle naming `bank`.
std::vector<uint32_t> packet(uint32_t bank, uint32_t op = 0x34) {
    return {op << 24 | 0x808080, 0, 0, (bank & 0xFF) << 24 | 0x808080, 0, 0, (bank >> 8 & 0xFF) << 24, 0, 0};
}

// A precision record after a packet at `at`.
void write_record(uint32_t at, const float v[9], uint32_t tag = 0x48545031) {
    uint8_t rec[40];
    std::memcpy(rec, &tag, 4);
    std::memcpy(rec + 4, v, 36);
    ASSERT_EQ(psx_mod_write_gpu_draw_memory(at + 36, rec, sizeof rec), 1);
}

using TextureBanks = FreshBanks;

TEST_F(TextureBanks, ADefinedBankKeepsItsPixelsAndBankZeroIsNeverOne) {
    const uint16_t a[4] = {1, 2, 3, 4}, b[4] = {1, 2, 3, 5};
    EXPECT_EQ(psx_mod_define_texture_bank(7, 2, 2, a), 1);
    EXPECT_EQ(psx_mod_define_texture_bank(7, 2, 2, a), 1) << "the same pixels again";
    EXPECT_EQ(psx_mod_define_texture_bank(7, 2, 2, b), 0) << "other pixels";
    EXPECT_EQ(psx_mod_define_texture_bank(7, 4, 1, a), 0) << "another size";
    uint32_t w = 0, h = 0;
    const uint16_t* p = mod_texture_bank_pixels(7, &w, &h);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(w, 2u);
    EXPECT_EQ(h, 2u);
    EXPECT_EQ(p[3], 4);
    // Both size pointers are needed; without one the lookup fails even for a filled bank.
    EXPECT_EQ(mod_texture_bank_pixels(7, &w, nullptr), nullptr);
    const struct {
        uint32_t bank, width, height;
        // Sizes go up to 1024 by 512. Only the low 16 bits of the bank number count: 65536 becomes
        // the forbidden bank 0, and 65545 becomes 9.
        bool ok;
    } rows[] = {{65536, 1, 1, false}, {0, 1, 1, false},     {8, 0, 1, false},       {8, 1025, 1, false},
                {8, 1, 513, false},   {8, 1024, 512, true}, {65536 + 9, 1, 1, true}};
    // Large enough for the biggest size that is accepted.
    std::vector<uint16_t> big(1024 * 512, 7);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.bank);
        EXPECT_EQ(psx_mod_define_texture_bank(r.bank, r.width, r.height, big.data()), r.ok ? 1 : 0);
    }
    EXPECT_NE(mod_texture_bank_pixels(9, &w, &h), nullptr) << "65545 is bank 9";
    EXPECT_EQ(psx_mod_define_texture_bank(10, 1, 1, nullptr), 0);
    // Forgotten, a bank may be defined anew.
    const struct {
        uint32_t first, count;
        int ok;
    } forget[] = {{0, 1, 0}, {7, 0, 0}, {65535, 2, 0}, {65536, 1, 0}, {65535, 1, 1}, {7, 1, 1}};
    // Unlike a definition, a range isn't cut to 16 bits: 65536 is refused, and so is a range that
    // starts at 65535 and runs past it.
    for (const auto& f : forget) EXPECT_EQ(psx_mod_forget_texture_bank_range(f.first, f.count), f.ok) << f.first;
    EXPECT_EQ(mod_texture_bank_pixels(7, &w, &h), nullptr);
    // The same pixels that were refused while the bank was still defined.
    EXPECT_EQ(psx_mod_define_texture_bank(7, 2, 2, b), 1);
}

TEST_F(TextureBanks, APacketNamesItsBankOnlyInsideAnArena) {
    EXPECT_EQ(psx_mod_alloc_texture_packet_memory(39, 4), 0u) << "too short for a packet and its tag";
    const uint32_t at = psx_mod_alloc_texture_packet_memory(40, 4);
    ASSERT_NE(at, 0u);
    const std::vector<uint32_t> p = packet(0x1234);
    EXPECT_EQ(mod_texture_packet_bank(at, p.data(), 9), 0x1234u);
    // The mask drops the segment bits of the address; both forms must find the same arena.
    EXPECT_EQ(mod_texture_packet_bank(at & 0x1FFFFFFF, p.data(), 9), 0x1234u) << "the GPU's physical address";
    // at + 4 + 36 is at + 40, just the end of the arena; the next line starts 4 bytes later and
    // runs over it.
    EXPECT_EQ(mod_texture_packet_bank(at + 4, p.data(), 9), 0x1234u) << "ends at the arena's end";
    EXPECT_EQ(mod_texture_packet_bank(at + 8, p.data(), 9), 0u) << "ends past it";
    EXPECT_EQ(mod_texture_packet_bank(at - 4, p.data(), 9), 0u);
    // Seven words reach the last byte of the bank number, but a triangle of this kind has nine.
    EXPECT_EQ(mod_texture_packet_bank(at, p.data(), 7), 0u);
    for (uint32_t op : {0x30u, 0x33u, 0x38u, 0x3Cu})
        EXPECT_EQ(mod_texture_packet_bank(at, packet(5, op).data(), 9), 0u);
    // With 0x34 these are the four opcodes that name a bank; the ones tried above carry the same
    // bytes and still give 0.
    for (uint32_t op : {0x35u, 0x36u, 0x37u}) EXPECT_EQ(mod_texture_packet_bank(at, packet(5, op).data(), 9), 5u);
    EXPECT_EQ(mod_texture_packet_bank(0x80100000, p.data(), 9), 0u) << "guest RAM";
    // A bank that keeps the title's palette says so in bit 16; bank 0 has no flag.
    EXPECT_EQ(psx_mod_set_texture_bank_live_clut(0, 1), 0);
    // Cut to 16 bits like the number in a definition, so the flag lands on bank 5.
    EXPECT_EQ(psx_mod_set_texture_bank_live_clut(0x10005, 1), 1) << "bank 5";
    // 0x10000 for the flag plus 5 for the bank.
    EXPECT_EQ(mod_texture_packet_bank(at, packet(5, 0x35).data(), 9), 0x10005u);
    EXPECT_EQ(mod_texture_packet_bank(at, p.data(), 9), 0x1234u) << "other banks keep their own";
    EXPECT_EQ(psx_mod_set_texture_bank_live_clut(5, 0), 1);
    EXPECT_EQ(mod_texture_packet_bank(at, packet(5, 0x35).data(), 9), 5u);
    EXPECT_EQ(psx_mod_set_texture_bank_live_clut(5, 1), 1);
    mod_texture_banks_reset_session();
    EXPECT_EQ(mod_texture_packet_bank(at, p.data(), 9), 0u) << "the arena went with the reset";
    // A new arena is needed before the flag can be looked at, since a packet outside an arena
    // gives 0 either way.
    const uint32_t again = psx_mod_alloc_texture_packet_memory(40, 4);
    EXPECT_EQ(mod_texture_packet_bank(again, packet(5, 0x35).data(), 9), 5u) << "the flag went with the reset";
}

TEST_F(TextureBanks, APrecisionRecordNeedsAnArenaOfEightyBytesAndValuesInRange) {
    // Three w values, then three x and y pairs. The pairs use both -2048 and 2048, which are still
    // allowed.
    const float good[9] = {1.0f, 0.5f, 0.25f, -2048.0f, 0.0f, 10.5f, 20.25f, 2048.0f, -3.0f};
    const uint32_t small = psx_mod_alloc_texture_packet_memory(76, 4);
    ASSERT_NE(small, 0u);
    // 36 bytes of packet and 40 of record fill the 76 bytes exactly, so the write itself succeeds.
    write_record(small, good);
    float w[3], p[6];
    EXPECT_EQ(mod_texture_packet_precision(small, w, p), 0) << "76 bytes hold the record but never yield it";
    const uint32_t at = psx_mod_alloc_texture_packet_memory(80, 4);
    ASSERT_NE(at, 0u);
    write_record(at, good);
    ASSERT_EQ(mod_texture_packet_precision(at, w, p), 1);
    EXPECT_EQ(w[2], 0.25f);
    EXPECT_EQ(p[0], -2048.0f);
    // p[4] is the eighth float of the record, since the pairs start after the three w values.
    EXPECT_EQ(p[4], 2048.0f);
    EXPECT_EQ(mod_texture_packet_precision(at + 4, w, p), 0) << "76 bytes no longer left";
    const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
    // A w value must be above 0 and at most 1, a coordinate within 2048 of zero. NaN and infinity
    // are refused in either place.
    const struct {
        int index;
        float value;
    } bad[] = {{0, 0.0f}, {1, 1.01f}, {2, -0.5f}, {0, nan}, {3, 2048.5f}, {8, -2049.0f}, {5, inf}, {6, nan}};
    for (const auto& b : bad) {
        float v[9];
        // Each case starts again from the good record, so a refusal comes from the one changed
        // value.
        std::memcpy(v, good, sizeof v);
        v[b.index] = b.value;
        write_record(at, v);
        EXPECT_EQ(mod_texture_packet_precision(at, w, p), 0) << b.index << " " << b.value;
    }
    write_record(at, good, 0x48545030);
    EXPECT_EQ(mod_texture_packet_precision(at, w, p), 0) << "another tag";
}

int s_resolved = 0;
// Fills the first bank of the request with a single pixel that holds the bank's own number, so a
// test can tell which bank was asked for.
void resolve(uint32_t first, uint32_t last, int32_t*, int32_t*) {
    ++s_resolved;
    const uint16_t px = uint16_t(first);
    psx_mod_define_texture_bank(first, 1, 1, &px);
    // Re-entry finds no resolver: another empty bank stays empty.
    uint32_t w = 0, h = 0;
    // The nested lookup must not call the resolver again, or this function would call itself
    // without end.
    EXPECT_EQ(mod_texture_bank_pixels(last + 1, &w, &h), nullptr);
    EXPECT_EQ(psx_mod_forget_texture_bank_range(1, 1), 0) << "not while resolving";
}

TEST_F(TextureBanks, TheResolverFillsAnEmptyBankOnceAndBatchingFollowsItsRules) {
    // The counter is a global that the fixture doesn't reset.
    s_resolved = 0;
    psx_mod_set_texture_bank_resolver(resolve);
    uint32_t w = 0, h = 0;
    const uint16_t* p = mod_texture_bank_pixels(40, &w, &h);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 40);
    mod_texture_bank_pixels(40, &w, &h);
    EXPECT_EQ(s_resolved, 1) << "40 is filled since its first call";
    EXPECT_EQ(mod_texture_bank_batchable(1, 0, 0), 0) << "batching off";
    psx_mod_set_texture_bank_batching(5);
    const struct {
        int selected, mask, semi, ok;
    } rows[] = {{1, 0, 0, 1}, {1, 0, 1, 1}, {1, 0, 3, 1}, {1, 0, 2, 0}, {1, 0, -1, 0}, {1, 1, 0, 0}, {0, 0, 0, 0}};
    // Batching needs a selected bank, a mask of 0 and a semi value of 0, 1 or 3.
    for (const auto& r : rows) EXPECT_EQ(mod_texture_bank_batchable(r.selected, r.mask, r.semi), r.ok) << r.semi;
    // A later session drops the resolver and batching; banks stay.
    mod_texture_banks_session_start(0);
    EXPECT_EQ(mod_texture_banks_begin_session(0), 1);
    EXPECT_EQ(mod_texture_bank_batchable(1, 0, 0), 0);
    // The pixels are still there with the resolver gone, so they come from the bank itself.
    EXPECT_NE(mod_texture_bank_pixels(40, &w, &h), nullptr);
    // Nothing ever defined bank 42, and without a resolver it stays empty; the unchanged count
    // below confirms that none was called.
    EXPECT_EQ(mod_texture_bank_pixels(42, &w, &h), nullptr);
    EXPECT_EQ(s_resolved, 1);
}

}  // namespace
