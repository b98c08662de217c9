// GTE-side tracking: the screen-XY FIFO shadow through RTPT and register
// moves, MFC2 reconciling, MVMVA results and the projection records.
#include <gtest/gtest.h>

#include "pgxp_test_util.h"

using namespace mips;
using namespace pgxptest;

namespace {

// Runs short guest programs or direct hook calls on a freshly reset machine and reads the shadows
// they leave beside the GTE registers. SetUp resets the layer's settings, turns tracking on, makes
// COP2 usable and sets a camera centred on 160, 120 with projection distance 200, so a test only
// has to load vertices and run code. run places the words at kCodeBase and steps to the address
// just past the last one; sx reads one slot of the shadow FIFO in 16.16.
struct GteSide : ::testing::Test {
    CPUState c{};
    void SetUp() override {
        ASSERT_TRUE(kvtest::machine_reset(&c));
        layer_defaults();
        ASSERT_EQ(pgxp_set_enabled(1), 1);
        c.cop0[PSX_COP0_SR] = 0x40000000u;
        gte_camera(&c, 160, 120, 200);
    }
    void TearDown() override { layer_defaults(); }
    void run(const std::vector<uint32_t>& code) {
        kvtest::poke_words(kvtest::kCodeBase, code);
        kvtest::step_until(&c, kvtest::kCodeBase, kvtest::kCodeBase + 4 * uint32_t(code.size()));
    }
    static int32_t sx(uint32_t i) {
        int32_t x = 0;
        EXPECT_TRUE(pgxp_get_gte_sxy(i, &x, nullptr)) << "SXY" << i;
        return x;
    }
};

TEST_F(GteSide, RtptFillsTheFifoInOrderAndSxypMirrorsSxy2) {
    gte_vertex(&c, 0, 35, 0, 250);
    gte_vertex(&c, 1, 41, 0, 250);
    gte_vertex(&c, 2, 47, 0, 250);
    run({cop2(kRtpt), nop()});
    for (uint32_t i = 0; i < 3; ++i) {
        // At depth 250 the corners project to 160 + 200 * 35 / 250 = 188, then 192.8 and 197.6, so
        // a wrong FIFO order would miss by whole pixels.
        const double want = exact16(160, 200, 35 + 6 * int(i), 250);
        EXPECT_NEAR(sx(i), want, 64.0) << "the divider's precision: within 1/1024 pixel";
        EXPECT_EQ(sx(i) >> 16, int32_t(c.gte_data[12 + i] & 0xFFFF)) << "the integer SX of the same slot";
    }
    EXPECT_EQ(sx(3), sx(2));
    uint32_t value = 0;
    uint16_t depth = 0;
    int valid = 0;
    ASSERT_TRUE(pgxp_test_get_gte_sxy(2, &value, nullptr, nullptr, &depth, &valid));
    EXPECT_EQ(value, c.gte_data[14]);
    EXPECT_EQ(depth, 250);
}

// Geometry correction takes each corner RTPT projects into its table,
// whether or not precision tracking runs beside it.
TEST_F(GteSide, RtptRecordsEachCornerForGeometryCorrectionWithTrackingOnOrOff) {
    for (const int tracking : {1, 0}) {
        gte_geometry_correction_set(1);
        ASSERT_EQ(pgxp_set_enabled(tracking), tracking);
        gte_vertex(&c, 0, 35, 0, 250);
        gte_vertex(&c, 1, 41, 10, 250);
        gte_vertex(&c, 2, 47, 20, 250);
        run({cop2(kRtpt), nop()});
        for (uint32_t i = 0; i < 3; ++i) {
            int32_t x = 0, y = 0;
            // The lookup key is the packed integer SXY word. The corners land near 188, 120, then
            // 192.8, 128 and 197.6, 136, so each has a word of its own and mixed-up corners would
            // show.
            ASSERT_TRUE(gte_geometry_correction_lookup_probe(c.gte_data[12 + i], &x, &y))
                << "tracking " << tracking << ", corner " << i;
            EXPECT_NEAR(x, exact16(160, 200, 35 + 6 * int(i), 250), 64.0) << "tracking " << tracking;
            EXPECT_NEAR(y, exact16(120, 200, 10 * int(i), 250), 64.0) << "tracking " << tracking;
        }
        gte_geometry_correction_set(0);
    }
}

TEST_F(GteSide, MtcToSxypPushesTheFifoWithTheSourceShadow) {
    gte_vertex(&c, 0, 35, 0, 250);
    // The vertex leaves the GTE through t0 and comes back with its shadow. The nop after mfc2
    // fills its load delay slot; without it mtc2 would read the old t0.
    run({cop2(kRtps), nop(), mfc2(t0, 14), nop(), mtc2(t0, 15), nop()});
    // [12] = old [13], [13] = old [14] (the vertex), [14] = [15] = the moved shadow (the vertex again).
    const int32_t v = sx(1);
    EXPECT_EQ(sx(2), v);
    EXPECT_EQ(sx(3), v);
    EXPECT_NE(v & 0xFFFF, 0);
}

TEST_F(GteSide, MfcOfAWordDifferingInTheHighHalfKeepsOnlyX) {
    gte_vertex(&c, 0, 35, -20, 250);
    run({cop2(kRtps), nop()});
    const uint32_t sxy2 = c.gte_data[14];
    // The hook is called directly so that the value can differ from the register in one bit of Y.
    // X still agrees and keeps its shadow, while Y and the depth lose theirs.
    psx_pgxp_cop2(&c, mfc2(t0, 14), sxy2 ^ 0x00010000u, 0);
    int cur = 0;
    uint16_t flags = 0;
    ASSERT_TRUE(pgxp_debug_shadow(1, t0, &cur, nullptr, &flags, nullptr, nullptr, nullptr));
    EXPECT_TRUE(cur);
    EXPECT_EQ(flags & (kXValid | kYValid | kDepthValid), kXValid);
}

TEST_F(GteSide, MvmvaWithTheFarColourGivesNoPreciseResult) {
    pgxp_set_cpu_mode(1);
    PSXMorvek::GTE::PGXPMvmva r{};
    r.mx = 0;
    r.vx = 3;
    // Translation 2 selects the far colour, for which the hardware's MVMVA is known not to give
    // the plain matrix sum.
    r.tx = 2;
    r.shift = 12;
    r.mac[0] = 5;
    r.ir[0] = 5;
    pgxp_gte_mvmva(&r);
    double v = 0;
    // Register 25 is MAC1 and 9 is IR1. Both are asked for with the integer 5 the record gave
    // them, so a mismatched integer cannot be the reason for the refusal.
    EXPECT_FALSE(pgxp_native_gte_scalar(25, 5, &v));
    EXPECT_FALSE(pgxp_native_gte_scalar(9, 5, &v));
    int cur = 0;
    uint16_t flags = 1;
    ASSERT_TRUE(pgxp_debug_shadow(2, 25, &cur, nullptr, &flags, nullptr, nullptr, nullptr));
    EXPECT_TRUE(cur);
    EXPECT_EQ(flags, 0) << "plain";
}

TEST_F(GteSide, PreciseMvmvaCarriesAScalarVector) {
    pgxp_set_cpu_mode(1);
    // IR1-IR3 scalars 2.5, 1, 0 with integers 2, 1, 0; rotation identity; no translation.
    ASSERT_TRUE(pgxp_native_scalar_data(9, 2, 2.5, 1));
    ASSERT_TRUE(pgxp_native_scalar_data(10, 1, 1.0, 1));
    ASSERT_TRUE(pgxp_native_scalar_data(11, 0, 0.0, 1));
    PSXMorvek::GTE::PGXPMvmva r{};
    r.mx = 0;
    r.vx = 3;
    r.tx = 3;
    r.shift = 12;
    // 4096 is 1.0 here and the shift of 12 takes it out again: the precise path gives 4096 * 2.5 /
    // 4096 = 2.5, where the integers give 2.
    const int16_t m[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
    std::copy(m, m + 9, r.m);
    r.v[0] = 2;
    r.v[1] = 1;
    r.mac[0] = r.ir[0] = 2;
    r.mac[1] = r.ir[1] = 1;
    pgxp_gte_mvmva(&r);
    double v = 0;
    ASSERT_TRUE(pgxp_native_gte_scalar(25, 2, &v));
    EXPECT_DOUBLE_EQ(v, 2.5);
    ASSERT_TRUE(pgxp_native_gte_scalar(9, 2, &v));
    EXPECT_DOUBLE_EQ(v, 2.5);
}

TEST_F(GteSide, AZeroDepthIsNoDepth) {
    // Position 0, 0 with the word 0 is still a valid vertex; only its depth flag has to be
    // missing.
    pgxp_gte_push_sxy(0, 0, 0, 0);
    uint16_t depth = 1;
    int valid = 0;
    ASSERT_TRUE(pgxp_test_get_gte_sxy(2, nullptr, nullptr, nullptr, &depth, &valid));
    EXPECT_TRUE(valid);
    int cur = 0;
    uint16_t flags = 0;
    ASSERT_TRUE(pgxp_debug_shadow(2, 14, &cur, nullptr, &flags, nullptr, nullptr, nullptr));
    EXPECT_EQ(flags & kDepthValid, 0) << "a zero depth is no depth";
}

}  // namespace
