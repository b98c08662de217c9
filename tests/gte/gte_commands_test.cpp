// Command set: the divider, saturation and FLAG rules, and the commands'
// values on small hand-worked inputs.
#include <gtest/gtest.h>

#include <random>

#include "gte_test_util.h"

using namespace gte_test;
using namespace PSXMorvek::GTE;

namespace {

// Gives each test a zeroed CPU and short names for register access: d and c write data and control
// registers, rd and rds read data registers unsigned and signed, flag reads control register 31.
// Tests that try several inputs zero cpu again between them, so no register or FLAG bit carries
// over.
class GteCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        // The GTE also keeps state outside CPUState, such as the fail-fast switch and the count of
        // undefined opcodes, so the module is reset too.
        reset_gte_module();
        cpu = zero_cpu();
    }
    void d(uint8_t n, uint32_t v) { gte_write_data(&cpu, n, v); }
    void c(uint8_t n, uint32_t v) { gte_write_ctrl(&cpu, n, v); }
    uint32_t rd(uint8_t n) { return gte_read_data(&cpu, n); }
    int32_t rds(uint8_t n) { return static_cast<int32_t>(gte_read_data(&cpu, n)); }
    uint32_t flag() { return gte_read_ctrl(&cpu, 31); }
    void run(uint32_t cmd) { psx_hle_gte_execute(&cpu, cmd); }
    // Registers 0 to 4 hold the nine matrix entries as packed 16-bit halves. The diagonal sits in
    // the low halves of 0, 2 and 4, and 0x1000 is 1.0.
    void identity_rt() {
        c(0, 0x1000);
        c(1, 0);
        c(2, 0x1000);
        c(3, 0);
        c(4, 0x1000);
    }
    CPUState cpu;
};

// --- Divider -----------------------------------------------------------------

TEST(GteDivider, TableMatchesItsRuleAndTheNewtonRaphsonDerivation) {
    // Three Newton-Raphson steps bring x close to 0x40000 / dd. For i = 0, x goes 768, 960, 1020,
    // 1023; then (1024 >> 1) - 1 = 511, and the cast to a byte drops 0x100 and leaves 0xFF, the
    // first table entry.
    uint8_t nr[257];
    for (uint32_t i = 0; i < 256; ++i) {
        const uint32_t dd = 0x100 + i;
        uint32_t x = 0x300 - i;
        for (int k = 0; k < 3; ++k) x = (x * (0x80000u - x * dd)) >> 18;
        nr[i] = static_cast<uint8_t>(((x + 1) >> 1) - 1);
    }
    // Index 256 has no divisor of its own in the loop and repeats the last entry.
    nr[256] = nr[255];
    for (int i = 0; i <= 256; ++i) {
        // For i = 0 this is (1024 + 1) / 2 - 257 = 255. For i = 256 it would be 256 - 257 = -1,
        // which the max turns into 0.
        const int rule = std::max(0, (0x40000 / (i + 0x100) + 1) / 2 - 0x101);
        EXPECT_EQ(GTE_UNR_TABLE[i], rule) << i;
        EXPECT_EQ(GTE_UNR_TABLE[i], nr[i]) << i;
    }
}

TEST(GteDivider, TableEntriesAndEdgeCases) {
    struct {
        int index;
        uint8_t entry;
    } entries[] = {{0, 0xFF}, {1, 0xFD}, {2, 0xFB}, {3, 0xF9}, {250, 2}, {251, 2},
                   {252, 1},  {253, 1},  {254, 0},  {255, 0},  {256, 0}};
    for (auto e : entries) EXPECT_EQ(GTE_UNR_TABLE[e.index], e.entry) << e.index;

    // q is h / z with 16 fraction bits, so equal inputs give 0x10000 and the cap 0x1FFFF is just
    // below 2.0. Every pair has h < 2 * z, so none of them is the overflow case.
    struct {
        uint32_t h, z, q;
    } divisions[] = {
        {0x0000, 0x0001, 0x00000},  // the big multiplier (d = 0x20000)
        {0x0001, 0x0001, 0x10000},  // the same path; exactly 1.0
        {0xFE3F, 0x7F20, 0x1FFFF},  // UNR gives 0x20000, clamped
        {0xF015, 0x780B, 0x1FFFF},
        {0x0200, 0x0200, 0x10000},  // h = z: exactly 1.0
        {0x0100, 0x0081, gte_unr_divide(0x100, 0x81)},
        {0x0001, 0xFFFF, 0x00001},
        {0x8000, 0xFFFF, 0x08000},
    };
    for (auto v : divisions) EXPECT_EQ(gte_unr_divide(v.h, v.z), v.q) << std::hex << v.h << "/" << v.z;
    // h/z with z = 0x81: close to 0x100 * 65536 / 0x81.
    EXPECT_NEAR(gte_unr_divide(0x100, 0x81), 0x100 * 65536.0 / 0x81, 3.1);
}

TEST(GteDivider, ErrorBoundOnRandomPairs) {
    // Measured over every (h, z) with h < 2z: |q - h*65536/z| <= 0.5 + exact/2^15.
    std::mt19937 rng(9);
    for (int i = 0; i < 200000; ++i) {
        // z runs from 1 to 0xFFFF and h stays below both 2 * z and 0x10000, so neither a zero
        // divisor nor the overflow case comes up. The fixed seed makes a failure repeatable.
        const uint32_t z = 1 + rng() % 0xFFFF;
        const uint32_t h = rng() % std::min<uint32_t>(0x10000, 2 * z);
        const double exact = h * 65536.0 / z;
        const uint32_t q = gte_unr_divide(h, z);
        // A quotient between 0x1FFFF and 2.0 is cut to the cap, so the error bound does not apply
        // and the exact cap is expected.
        if (exact >= 0x1FFFF) {
            EXPECT_EQ(q, 0x1FFFFu);
            continue;
        }
        // The allowed error grows with the quotient: at 1.0, which is 65536, it is 0.5 + 2 = 2.5
        // units.
        ASSERT_LE(std::abs(q - exact), 0.5 + exact / 32768.0) << h << "/" << z;
    }
}

// --- Perspective edge cases ------------------------------------------------------

TEST_F(GteCommands, RtpsEdgeCases) {
    struct Case {
        const char* name;
        uint32_t cmd;
        int16_t vx, vy, vz;
        int16_t rt33;
        int32_t trz;
        // RT33 is the only matrix entry loaded, so depth is trz + rt33 * vz / 0x1000; with 1.0 and
        // vz = 0x80 that gives SZ3 = 0x80.
        uint32_t h;
        int32_t ofx;
        // In the IR0 rows h is 0, so the quotient is 0 and MAC0 equals dqb. IR0 is MAC0 >> 12:
        // 0x1000000 gives 0x1000, the largest value allowed, and 0x1001000 gives 0x1001, which
        // clamps.
        int32_t dqb;
        uint32_t expect_sz3;
        uint32_t flag_set;  // must be set
        uint32_t flag_clear;  // must be clear
    };
    // In the sf=0 rows the IR3 flag and the IR3 value part ways. 0x800 * 0x12 = 0x9000 is too big
    // for IR3 and clamps, but shifted by 12 it is 9, so no flag is set. A translation of 0x9000 is
    // still 0x9000 after the shift, above 0x7FFF, and is flagged.
    const Case cases[] = {
        {"h = 2*SZ3 overflows the divider", 0x01 | SF, 0, 0, 0x80, 0x1000, 0, 0x100, 0, 0, 0x80,
         GTE_FLAG_DIV_OVERFLOW | GTE_FLAG_ERROR, 0},
        {"h < 2*SZ3 divides", 0x01 | SF, 0, 0, 0x81, 0x1000, 0, 0x100, 0, 0, 0x81, 0, GTE_FLAG_DIV_OVERFLOW},
        {"behind the camera", 0x01 | SF, 0, 0, -1, 0x1000, 0, 0x100, 0, 0, 0,
         GTE_FLAG_SZ_OTZ_SAT | GTE_FLAG_DIV_OVERFLOW | GTE_FLAG_ERROR, 0},
        {"sf=0 IR3 flag follows Zs>>12", 0x01, 0, 0, 0, 0, 0x9000, 0, 0, 0, 0x9000, GTE_FLAG_IR3_SAT, 0},
        {"sf=0 IR3 clamps silently", 0x01, 0, 0, 0x800, 0x12, 0, 0, 0, 0, 9, 0, GTE_FLAG_IR3_SAT},
        {"SX2 = 0x3FF is not flagged", 0x01 | SF, 0, 0, 0x100, 0x1000, 0, 0x100, 0x3FF << 16, 0, 0x100, 0,
         GTE_FLAG_SX2_SAT | GTE_FLAG_ERROR},
        {"SX2 = 0x400 clamps", 0x01 | SF, 0, 0, 0x100, 0x1000, 0, 0x100, 0x400 << 16, 0, 0x100,
         GTE_FLAG_SX2_SAT | GTE_FLAG_ERROR, GTE_FLAG_SY2_SAT},
        {"IR0 at 0x1000 exactly", 0x01 | SF, 0, 0, 0x100, 0x1000, 0, 0, 0, 0x1000000, 0x100, 0, GTE_FLAG_IR0_SAT},
        {"IR0 clamps outside the summary", 0x01 | SF, 0, 0, 0x100, 0x1000, 0, 0, 0, 0x1001000, 0x100, GTE_FLAG_IR0_SAT,
         GTE_FLAG_ERROR},
    };
    for (const Case& k : cases) {
        cpu = zero_cpu();
        d(0, xy(k.vx, k.vy));
        // Going through uint16_t keeps a negative value from spreading its sign into the upper
        // half of the register.
        d(1, static_cast<uint16_t>(k.vz));
        c(4, static_cast<uint16_t>(k.rt33));
        c(7, static_cast<uint32_t>(k.trz));
        c(26, k.h);
        c(24, static_cast<uint32_t>(k.ofx));
        c(28, static_cast<uint32_t>(k.dqb));
        run(k.cmd);
        SCOPED_TRACE(k.name);
        EXPECT_EQ(rd(19), k.expect_sz3);
        // All bits of flag_set must be present and none of flag_clear; other FLAG bits are not
        // checked.
        EXPECT_EQ(flag() & k.flag_set, k.flag_set) << std::hex << flag();
        EXPECT_EQ(flag() & k.flag_clear, 0u) << std::hex << flag();
    }
}

// SZ3 is the 44-bit Z accumulator >> 12 whatever sf is, saturated to
// 0..0xFFFF (FLAG bit 18); MAC3 and IR3 keep their own shift and truncation.
// Each row runs as RTPS and as RTPT (three equal vertices).
TEST_F(GteCommands, DepthSaturationAtBothShifts) {
    constexpr int32_t kMin = INT32_MIN;
    struct Case {
        const char* name;
        bool sf;
        int32_t trz;
        int16_t rt33, vz;
        uint32_t sz3;
        bool sz_flag;
        int32_t mac3;
        int16_t ir3;
    };
    // With trz = INT32_MIN the sum starts at -2^43, the lowest value 44 bits hold. Adding 0x7FFF *
    // -0x8000 = -0x3FFF8000 wraps it to 2^43 - 0x3FFF8000, so SZ3 saturates high. MAC3 is the low
    // 32 bits, -0x3FFF8000, for sf=0, and 0x80000000 - 0x3FFF8 = 0x7FFC0008 for sf=1.
    const Case cases[] = {
        {"sf=0 depth 0x123", false, 0x123, 0, 0, 0x123, false, 0x123000, 0x7FFF},
        {"sf=0 depth 0xFFFF is not flagged", false, 0xFFFF, 0, 0, 0xFFFF, false, 0xFFFF000, 0x7FFF},
        {"sf=0 depth 0x10000 saturates", false, 0x10000, 0, 0, 0xFFFF, true, 0x10000000, 0x7FFF},
        {"sf=0 Z = 2^31: MAC3 wraps negative, SZ3 still saturates high", false, 0x80000, 0, 0, 0xFFFF, true, kMin,
         -0x8000},
        {"sf=0 Z = 2^32: MAC3 wraps to 0, SZ3 still saturates high", false, 0x100000, 0, 0, 0xFFFF, true, 0, 0},
        {"sf=0 negative depth", false, -1, 0, 0, 0, true, -0x1000, -0x1000},
        {"sf=0 below the accumulator's range wraps positive", false, kMin, 0x7FFF, -0x8000, 0xFFFF, true, -0x3FFF8000,
         -0x8000},
        {"sf=1 depth 0xFFFF is not flagged", true, 0xFFFF, 0, 0, 0xFFFF, false, 0xFFFF, 0x7FFF},
        {"sf=1 depth 0x10000 saturates", true, 0x10000, 0, 0, 0xFFFF, true, 0x10000, 0x7FFF},
        {"sf=1 negative depth", true, -1, 0, 0, 0, true, -1, -1},
        {"sf=1 largest translation", true, INT32_MAX, 0, 0, 0xFFFF, true, INT32_MAX, 0x7FFF},
        {"sf=1 below the accumulator's range wraps positive", true, kMin, 0x7FFF, -0x8000, 0xFFFF, true, 0x7FFC0008,
         0x7FFF},
    };
    for (const Case& k : cases) {
        for (const uint32_t op : {0x01u, 0x30u}) {
            SCOPED_TRACE(std::string(k.name) + (op == 0x01 ? " (RTPS)" : " (RTPT)"));
            cpu = zero_cpu();
            // The Z halves of the three vertices are data registers 1, 3 and 5; RTPS reads only
            // the first.
            for (uint8_t v = 0; v < 3; ++v) d(static_cast<uint8_t>(2 * v + 1), static_cast<uint16_t>(k.vz));
            c(4, static_cast<uint16_t>(k.rt33));
            c(7, static_cast<uint32_t>(k.trz));
            c(26, 0x100);
            run(op | (k.sf ? SF : 0));
            // RTPS pushes one depth, into register 19. RTPT pushes three, so 17 to 19 must all
            // hold the same value.
            const uint8_t first = op == 0x01 ? 19 : 17;
            for (uint8_t r = first; r <= 19; ++r) EXPECT_EQ(rd(r), k.sz3) << "SZ" << int(r - 16);
            EXPECT_EQ((flag() & GTE_FLAG_SZ_OTZ_SAT) != 0, k.sz_flag) << std::hex << flag();
            EXPECT_EQ(rds(27), k.mac3);
            EXPECT_EQ(rds(11), k.ir3);
            // H is 0x100, so the divide overflows once SZ3 is 0x80 or less; among these rows that
            // happens where the depth saturates to 0.
            EXPECT_EQ((flag() & GTE_FLAG_DIV_OVERFLOW) != 0, 0x100 >= 2 * k.sz3) << std::hex << flag();
        }
    }
}

TEST_F(GteCommands, RtpsValuesAndIrLimits) {
    identity_rt();
    d(0, xy(100, 50));
    d(1, 0x200);
    c(26, 0x200);
    c(24, 160 << 16);
    c(25, 120 << 16);
    run(0x01 | SF);
    // H equals the depth, so the scale is 1.0 and only the screen offsets are added: 100 + 160 =
    // 260 and 50 + 120 = 170.
    EXPECT_EQ(rd(14), xy(260, 170));
    EXPECT_EQ(rd(19), 0x200u);
    EXPECT_EQ(rds(25), 100);
    EXPECT_EQ(rds(9), 100);
    EXPECT_EQ(flag(), 0u);

    // sf=0, MAC3 = 0x9000000: IR3 = 0x7FFF with bit 22.
    cpu = zero_cpu();
    c(7, 0x9000);
    run(0x01);
    EXPECT_EQ(rds(27), 0x9000000);
    EXPECT_EQ(rds(11), 0x7FFF);
    EXPECT_NE(flag() & GTE_FLAG_IR3_SAT, 0u);

    // lm=1 clamps negative IR1 at 0.
    cpu = zero_cpu();
    identity_rt();
    d(0, xy(-5, 0));
    d(1, 0x100);
    c(26, 0x80);
    run(0x01 | SF | LM);
    EXPECT_EQ(rds(9), 0);
    EXPECT_NE(flag() & GTE_FLAG_IR1_SAT, 0u);
}

// Registers and results recorded on a console: MAC3 of the last vertex wraps
// positive, so SZ3 saturates to 0xFFFF and the divide and depth cue follow.
TEST_F(GteCommands, RtptDepthFromWrappedMac3MatchesTheConsole) {
    const uint32_t in[64] = {
        0xD15EA5ED, 0,          0x70E60000, 0xAB4B0000, 0x8118CE87, 0x16336055, 0xB7981C6D, 0x698E220F,
        0x7252,     0xC4DCFBDE, 0x7290,     0x55555555, 0xE33CC4F5, 0xDBC00000, 0xD15EA5ED, 0x801F,
        0x34F8ABBF, 0x8229,     0xD15EA5ED, 0x80000000, 0xD15EA5ED, 0x9060,     0x8EB00000, 0,
        0x1CA4,     0x91870000, 0x80000000, 0x3D8EF0FC, 0x7E286C48, 0x6EAD0000, 0,          0x207B87E2,
        0x8F8B0000, 0xA31D0000, 0x293E,     0xFFFFFFFF, 0xAAAAAAAA, 0,          0xAAAAAAAA, 0x7FFFFFFF,
        0xC11457F2, 0x1000,     0x4715,     0x408A7B58, 0x18444B94, 0xB450EDA2, 0x339BF5CC, 0xD419DE20,
        0x78A7,     0x6C968E29, 0x55555555, 0x80008000, 0x7FFF7FFF, 0x55555555, 0x7FFF7FFF, 0x8A3FD4AB,
        0x97394CE7, 0x5C0B24B0, 0xAABA0000, 0x989D,     0xCFE9,     0xCAF9,     0x60C9,     0x781B0F73};
    cpu = zero_cpu();
    // Registers are loaded in ascending order, and on the GTE some writes touch others: 15 pushes
    // the screen FIFO, and 28 replaces IR1 to IR3 after 9 to 11 were set. Another order would
    // start the command from a different state.
    for (uint8_t n = 0; n < 32; ++n) d(n, in[n]);
    for (uint8_t n = 0; n < 32; ++n) c(n, in[32 + n]);
    run(0x000CA030);
    // The low half of H is 0, so for the last vertex the quotient is 0. MAC0 is then DQB, 0xCFE9,
    // and IR0 is 0xCFE9 >> 12 = 0xC. The screen position is the offsets alone, clamped to -0x400
    // and 0x3FF, which is 0x03FFFC00. The first vertex has depth 0 and overflows the divide, so
    // its position differs.
    const struct {
        uint8_t reg;
        uint32_t value;
    } expect[] = {{8, 0xC}, {12, 0xFC0003FF}, {13, 0x03FFFC00}, {14, 0x03FFFC00}, {15, 0x03FFFC00},
                  {17, 0},  {18, 0xFFFF},     {19, 0xFFFF},     {24, 0xCFE9},     {27, 0x7FFDFE40}};
    for (const auto& e : expect) EXPECT_EQ(rd(e.reg), e.value) << "r" << int(e.reg);
    EXPECT_EQ(flag(), 0x93C7E000u);
}

TEST_F(GteCommands, RtptProjectsThreeVerticesAndFifosShift) {
    identity_rt();
    d(0, xy(10, 0));
    d(1, 0x100);
    d(2, xy(20, 0));
    d(3, 0x200);
    d(4, xy(40, 0));
    d(5, 0x400);
    c(26, 0x100);
    // Marks the newest depth. Three pushes move it to the oldest place, register 16.
    d(19, 0x33);
    run(0x30 | SF);
    EXPECT_EQ(rd(16), 0x33u);
    EXPECT_EQ(rd(17), 0x100u);
    EXPECT_EQ(rd(18), 0x200u);
    EXPECT_EQ(rd(19), 0x400u);
    // X and depth double together, so all three project alike: 10 * 0x100 / 0x100, 20 * 0x100 /
    // 0x200 and 40 * 0x100 / 0x400 are 10.
    EXPECT_EQ(static_cast<int16_t>(rd(12)), 10);
    EXPECT_EQ(static_cast<int16_t>(rd(13)), 10);
    EXPECT_EQ(static_cast<int16_t>(rd(14)), 10);
    // Reading register 15 returns the newest screen position, the same as register 14.
    EXPECT_EQ(rd(15), rd(14));
}

// --- Saturation and FLAG ---------------------------------------------------------

TEST_F(GteCommands, ColourPushSaturation) {
    // IR0 is 1, so MAC1 equals IR1, and the colour is MAC1 >> 4: 0xFFF gives 255 and fits, 0x1000
    // gives 256 and clamps, -1 stays negative and clamps to 0.
    struct {
        int16_t ir1;
        uint32_t r;
        bool flagged;
    } cases[] = {{-1, 0, true}, {0xFFF, 255, false}, {0x1000, 255, true}, {0x10, 1, false}};
    for (auto k : cases) {
        cpu = zero_cpu();
        // The top byte is the CODE, which must arrive unchanged in the pushed colour.
        d(6, 0xAB000000);
        d(8, 1);
        d(9, static_cast<uint16_t>(k.ir1));
        run(0x3D);  // GPF sf=0: MAC1 = IR0 * IR1
        EXPECT_EQ(rd(22) & 0xFF, k.r) << k.ir1;
        EXPECT_EQ(rd(22) >> 24, 0xABu);
        EXPECT_EQ((flag() & GTE_FLAG_R_SAT) != 0, k.flagged) << k.ir1;
        EXPECT_EQ(flag() & GTE_FLAG_ERROR, 0u) << "colour bits stay out of the summary";
    }
}

TEST_F(GteCommands, AvszOverflow) {
    // Command 0x2D sums three depths, 3 * 0xFFFF = 0x2FFFD, and 0x2E sums four, 0x3FFFC. OTZ is
    // the product >> 12: 0x10 * 0x2FFFD = 0x2FFFD0 gives 0x2FF. OTZ comes from the full product,
    // not from the wrapped MAC0: 0x7FFF * 0x3FFFC leaves 0xFFFA0004 in MAC0, negative as a signed
    // word, yet OTZ saturates high.
    struct {
        uint32_t cmd;
        int16_t zsf;
        uint32_t otz;
        uint32_t mac0;
        uint32_t flags;
    } cases[] = {
        {0x2D, 0x7FFF, 0xFFFF, 0x7FFB8003, GTE_FLAG_MAC0_POS | GTE_FLAG_SZ_OTZ_SAT | GTE_FLAG_ERROR},
        {0x2D, 0x1000, 0xFFFF, 0x2FFFD000, GTE_FLAG_SZ_OTZ_SAT | GTE_FLAG_ERROR},
        {0x2D, 0x0010, 0x2FF, 0x002FFFD0, 0},
        {0x2D, -0x8000, 0, static_cast<uint32_t>(int64_t(-0x8000) * 0x2FFFD),
         GTE_FLAG_MAC0_NEG | GTE_FLAG_SZ_OTZ_SAT | GTE_FLAG_ERROR},
        {0x2D, -1, 0, static_cast<uint32_t>(-0x2FFFD), GTE_FLAG_SZ_OTZ_SAT | GTE_FLAG_ERROR},
        {0x2E, 0x7FFF, 0xFFFF, static_cast<uint32_t>(int64_t(0x7FFF) * 0x3FFFC),
         GTE_FLAG_MAC0_POS | GTE_FLAG_SZ_OTZ_SAT | GTE_FLAG_ERROR},
        {0x2E, 0x0400, 0xFFFF, 0x0FFFF000, 0},
    };
    for (auto k : cases) {
        cpu = zero_cpu();
        for (uint8_t n = 16; n <= 19; ++n) d(n, 0xFFFF);
        c(k.cmd == 0x2D ? 29 : 30, static_cast<uint16_t>(k.zsf));
        run(k.cmd);
        SCOPED_TRACE(::testing::Message() << std::hex << k.cmd << " zsf " << k.zsf);
        EXPECT_EQ(rd(7), k.otz);
        EXPECT_EQ(rd(24), k.mac0);
        EXPECT_EQ(flag(), k.flags);
    }
}

TEST_F(GteCommands, MvmvaFarColourUsesOnlyTheLastTwoColumns) {
    // RT row 1 = (a, 2, 3), V0 = (vx, 5, 7): MAC1 = 2*5 + 3*7 = 31 whatever a, vx and FC are.
    struct {
        int16_t a, vx;
        uint32_t fc;
        bool mac1_pos;
    } cases[] = {
        {0x1000, 1, 0x7FFFFFFF, true}, {0xFFF, 1, 0x7FFFFFFF, false}, {0, 0, 0, false}, {-0x8000, 0x7FFF, 0, false}};
    for (auto k : cases) {
        cpu = zero_cpu();
        c(0, xy(k.a, 2));
        c(1, 3);
        c(21, k.fc);
        d(0, xy(k.vx, 5));
        d(1, 7);
        run(mvmva(0, 0, 0, 2, 0));
        SCOPED_TRACE(::testing::Message() << k.a << " " << k.vx << " " << std::hex << k.fc);
        EXPECT_EQ(rds(25), 31);
        EXPECT_EQ(rds(9), 31);
        EXPECT_EQ((flag() & GTE_FLAG_MAC1_POS) != 0, k.mac1_pos);
        // With sf=0 the first column's sum saturates IR1 on the way: the flag stays.
        EXPECT_EQ((flag() & GTE_FLAG_IR1_SAT) != 0, k.fc != 0 || int64_t(k.a) * k.vx < -0x8000);
    }
    // The same inputs through cv=0 (TR) use all three columns.
    cpu = zero_cpu();
    c(0, xy(4, 2));
    c(1, 3);
    c(5, 100);
    d(0, xy(1, 5));
    d(1, 7);
    run(mvmva(0, 0, 0, 0, 0));
    // The translation is scaled by 0x1000, then 4 * 1 from the first column and 31 from the other
    // two are added.
    EXPECT_EQ(rds(25), 100 * 0x1000 + 4 + 31);
}

TEST_F(GteCommands, MvmvaMatricesVectorsAndAccumulatorOverflow) {
    // Garbage matrix: rows (-R*16, R*16, IR0), (RT13 x3), (RT22 x3).
    d(6, 0x02);  // R = 2
    d(8, 5);  // IR0
    c(1, 3);  // RT13 = 3
    c(2, 7);  // RT22 = 7
    d(0, xy(1, 2));
    d(1, 3);
    run(mvmva(0, 3, 0, 3, 0));
    // The first row is (-32, 32, 5) and V0 is (1, 2, 3), giving -32 + 64 + 15 = 47. The other rows
    // are 3 * 6 = 18 and 7 * 6 = 42. Translation choice 3 adds nothing.
    EXPECT_EQ(rds(25), -32 + 64 + 15);
    EXPECT_EQ(rds(26), 18);
    EXPECT_EQ(rds(27), 42);

    // Vector (IR1..IR3) through the light matrix plus BK, sf=1.
    cpu = zero_cpu();
    c(8, 0x1000);
    c(10, 0x1000);
    c(12, 0x1000);
    c(13, 1);
    d(9, 0x100);
    d(10, 0x200);
    // IR registers are signed 16-bit values, so 0xFFFF is -1 and MAC3 comes out as -1.
    d(11, 0xFFFF);
    run(mvmva(1, 1, 3, 1, 0));
    EXPECT_EQ(rds(25), 0x101);
    EXPECT_EQ(rds(26), 0x200);
    EXPECT_EQ(rds(27), -1);

    // Positive overflow on the first addition wraps the running sum.
    cpu = zero_cpu();
    c(0, 0x1000);
    // 0x7FFFFFFF << 12 plus 0x1000 * 1 is exactly 2^43, one more than 44 signed bits hold. The
    // wrapped sum is negative, which is why IR1 clamps to -0x8000 although the true result is
    // positive.
    c(5, 0x7FFFFFFF);
    d(0, xy(1, 0));
    run(mvmva(1, 0, 0, 0, 0));
    EXPECT_EQ(rd(25), 0x80000000u);
    EXPECT_EQ(rds(9), -0x8000);
    EXPECT_EQ(flag(), GTE_FLAG_MAC1_POS | GTE_FLAG_IR1_SAT | GTE_FLAG_ERROR);

    // Negative overflow; lm=1 clamps the IR at 0.
    cpu = zero_cpu();
    c(0, 0x1000);
    c(5, 0x80000000);
    d(0, xy(-1, 0));
    run(mvmva(1, 0, 0, 0, 1));
    EXPECT_NE(flag() & GTE_FLAG_MAC1_NEG, 0u);
    EXPECT_NE(flag() & GTE_FLAG_ERROR, 0u);

    // lm=1 with a small negative result: only the IR flag (inside the summary mask).
    cpu = zero_cpu();
    c(0, 0x1000);
    d(0, xy(-3, 0));
    run(mvmva(0, 0, 0, 3, 1));
    // With sf=0 nothing is shifted out: -3 * 0x1000 = -0x3000.
    EXPECT_EQ(rds(25), -0x3000);
    EXPECT_EQ(rds(9), 0);
    EXPECT_EQ(flag(), GTE_FLAG_IR1_SAT | GTE_FLAG_ERROR);
}

TEST_F(GteCommands, NclipAndItsOverflow) {
    d(12, xy(0, 0));
    d(13, xy(10, 0));
    d(14, xy(0, 10));
    run(0x06);
    // Twice the signed area of the triangle: 10 * 10 - 0 * 0 = 100.
    EXPECT_EQ(rds(24), 100);
    EXPECT_EQ(flag(), 0u);
    d(12, xy(-32768, -32768));
    d(13, xy(32767, -32768));
    d(14, xy(-32768, 32767));
    run(0x06);
    // 65535 * 65535 is 0xFFFE0001, above the signed 32-bit limit. MAC0 keeps the low 32 bits,
    // which look negative, while the flag reports the true, positive direction.
    EXPECT_EQ(rd(24), static_cast<uint32_t>(65535ll * 65535));
    EXPECT_EQ(flag(), GTE_FLAG_MAC0_POS | GTE_FLAG_ERROR);
}

// --- Colour and general-purpose commands on hand-worked inputs -----------------

TEST_F(GteCommands, ArithmeticCommands) {
    // SQR sf=1.
    d(9, 0x1000);
    d(10, static_cast<uint16_t>(-0x2000));
    d(11, 0x3000);
    // Squares are shifted by 12: -0x2000 gives 0x4000, and 0x3000 gives 0x9000, which clamps to
    // 0x7FFF.
    run(0x28 | SF);
    EXPECT_EQ(rds(9), 0x1000);
    EXPECT_EQ(rds(10), 0x4000);
    EXPECT_EQ(rds(11), 0x7FFF);
    EXPECT_EQ(flag(), GTE_FLAG_IR3_SAT) << "IR3 saturation stays out of the summary";

    // OP sf=0: cross product of the RT diagonal with IR.
    cpu = zero_cpu();
    c(0, 2);
    c(2, 3);
    c(4, 5);
    d(9, 7);
    d(10, 11);
    d(11, 13);
    run(0x0C);
    // With D = (2, 3, 5) and IR = (7, 11, 13): 3 * 13 - 5 * 11 = -16, 5 * 7 - 2 * 13 = 9 and 2 *
    // 11 - 3 * 7 = 1.
    EXPECT_EQ(rds(25), -16);
    EXPECT_EQ(rds(26), 9);
    EXPECT_EQ(rds(27), 1);

    // GPL: sf=0 accumulates in 32 bits, sf=1 keeps MAC's scale.
    cpu = zero_cpu();
    d(25, 10);
    d(8, 3);
    d(9, 4);
    run(0x3E);
    EXPECT_EQ(rds(25), 22);
    // The command overwrites MAC1 and IR1, so the inputs are loaded again before each run. Here
    // 0x7FFFFFFF + 1 * 1 wraps to 0x80000000.
    d(25, 0x7FFFFFFF);
    d(8, 1);
    d(9, 1);
    run(0x3E);
    EXPECT_EQ(rd(25), 0x80000000u);
    d(25, 10);
    d(8, 3);
    d(9, 4);
    run(0x3E | SF);
    // With sf=1 the old MAC1 is scaled up first: (10 * 0x1000 + 12) >> 12 = 10, so the small
    // product is lost in the shift.
    EXPECT_EQ(rds(25), 10);
}

TEST_F(GteCommands, LightingAndDepthCue) {
    // NCS: LLM picks VX, LCM is the identity, BK adds a little.
    auto setup = [&] {
        cpu = zero_cpu();
        c(8, 0x1000);  // LLM row 1 = (1, 0, 0)
        c(16, 0x1000);  // LCM identity
        c(18, 0x1000);
        c(20, 0x1000);
        c(13, 0x10);
        c(14, 0x20);
        c(15, 0x30);
        d(0, xy(0x800, 0));
        d(1, 0);
        d(6, 0x30204080);  // CODE 0x30, B 0x20, G 0x40, R 0x80
    };
    setup();
    run(0x1E | SF | LM);
    // The light gives 0x800 and BK adds 0x10. Colours are MAC >> 4: 0x81, 0x20 >> 4 = 2 and 0x30
    // >> 4 = 3, with CODE 0x30 on top.
    EXPECT_EQ(rds(25), 0x810);
    EXPECT_EQ(rd(22), 0x30030281u);

    setup();
    run(0x1B | SF | LM);  // NCCS adds the colour multiply
    // Red is 0x80 * 0x810 << 4 >> 12 = 0x408. Green and blue come to 8 and 6, which the final >> 4
    // turns into 0.
    EXPECT_EQ(rds(25), 0x408);
    EXPECT_EQ(rds(26), 8);
    EXPECT_EQ(rds(27), 6);
    EXPECT_EQ(rd(22), 0x30000040u);

    // DPCS: halfway from R = 0x80 towards FC/16 = 0x10.
    cpu = zero_cpu();
    d(6, 0x00000080);
    c(21, 0x100);
    d(8, 0x800);
    run(0x10 | SF);
    // Red 0x80 is 0x800 at MAC scale. Half of 0x100 - 0x800 is -0x380, which leaves 0x480 and the
    // colour 0x48.
    EXPECT_EQ(rds(25), 0x480);
    EXPECT_EQ(rd(22) & 0xFF, 0x48u);

    // INTPL with IR0 = 1.0 lands on FC.
    cpu = zero_cpu();
    d(9, 0x100);
    c(21, 0x20);
    d(8, 0x1000);
    run(0x11 | SF);
    EXPECT_EQ(rds(25), 0x20);
    EXPECT_EQ(rd(22) & 0xFF, 2u);

    // DPCT processes RGB0..RGB2 in turn and keeps RGBC's CODE.
    cpu = zero_cpu();
    d(6, 0x7F000000);
    d(20, 0x10);
    d(21, 0x20);
    d(22, 0x30);
    run(0x2A | SF);  // IR0 = 0: colours pass through
    EXPECT_EQ(rd(20), 0x7F000010u);
    EXPECT_EQ(rd(21), 0x7F000020u);
    EXPECT_EQ(rd(22), 0x7F000030u);

    // NCT and NCDT push three colours.
    setup();
    d(2, xy(0x400, 0));
    d(4, xy(0x200, 0));
    run(0x20 | SF | LM);
    // The three X values 0x800, 0x400 and 0x200 each gain 0x10 from BK and are shifted by 4, so
    // they come out as 0x81, 0x41 and 0x21, oldest first.
    EXPECT_EQ(rd(20) & 0xFF, 0x81u);
    EXPECT_EQ(rd(21) & 0xFF, 0x41u);
    EXPECT_EQ(rd(22) & 0xFF, 0x21u);
    setup();
    d(8, 0);  // IR0 = 0: NCDT equals NCCT
    d(2, xy(0x400, 0));
    d(4, xy(0x200, 0));
    run(0x16 | SF | LM);
    // Copied out now because setup() zeroes all the registers before the comparison run.
    const uint32_t ncdt[3] = {rd(20), rd(21), rd(22)};
    setup();
    d(2, xy(0x400, 0));
    d(4, xy(0x200, 0));
    run(0x3F | SF | LM);
    EXPECT_EQ(rd(20), ncdt[0]);
    EXPECT_EQ(rd(21), ncdt[1]);
    EXPECT_EQ(rd(22), ncdt[2]);
}

TEST_F(GteCommands, DepthCueStepOneSaturatesAsLmZero) {
    // CDP with lm=1: the FC - colour difference is negative and must not be
    // clamped at 0 in step one, or the interpolation would overshoot.
    c(16, 0x1000);
    c(18, 0x1000);
    c(20, 0x1000);
    d(6, 0x000000FF);
    d(9, 0x1000);
    d(8, 0x800);
    c(21, 0);
    // The difference is 0 - 0xFF0. Clamped at 0 it would leave the colour at 0xFF0, not at the
    // halfway value.
    run(0x14 | SF | LM);
    // R*IR1<<4 >> 12 = 0xFF0; halfway to 0: 0x7F8.
    EXPECT_EQ(rds(25), 0x7F8);
    EXPECT_EQ(rd(22) & 0xFF, 0x7Fu);
}

TEST_F(GteCommands, UndefinedOpcodeIsANoOpThatClearsFlag) {
    d(9, 0x1234);
    // Plants a set FLAG bit, so reading 0 afterwards shows that the opcode cleared it.
    c(31, 0x00002000);
    const uint32_t before_count = gte_undefined_opcode_count();
    CPUState before = cpu;
    for (uint32_t op : {0x00u, 0x3Cu, 0x1Au}) {
        run(op);
        EXPECT_EQ(flag(), 0u);
        EXPECT_EQ(std::memcmp(cpu.gte_data, before.gte_data, sizeof cpu.gte_data), 0);
        // Only 31 control registers are compared, because register 31 is FLAG and does change.
        EXPECT_EQ(std::memcmp(cpu.gte_ctrl, before.gte_ctrl, 31 * sizeof(uint32_t)), 0);
    }
    // The count belongs to the module, so the test checks its growth, one for each of the three
    // opcodes.
    EXPECT_EQ(gte_undefined_opcode_count(), before_count + 3);
    EXPECT_FALSE(gte_opcode_defined(0x00));
    EXPECT_TRUE(gte_opcode_defined(0x30));
}

TEST_F(GteCommands, UndefinedOpcodeStopsWithFailFast) {
    // Fail-fast is switched on inside the child process, so the parent's setting is untouched and
    // needs no reset.
    EXPECT_EXIT(
        {
            gte_set_fail_fast(1);
            gte_execute_at(&cpu, 0x3C, 0x80012340);
        },
        ::testing::ExitedWithCode(1), "undefined GTE opcode 0x3C .*pc=0x80012340");
}

}  // namespace
