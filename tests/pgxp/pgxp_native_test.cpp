// The native-code interface: capture before a replaced routine, publish or
// import after it, and the refusals that keep stale or foreign records out.
#include <gtest/gtest.h>

#include <cmath>

#include "pgxp_test_util.h"

using namespace pgxptest;

namespace {

// Carries precise vertices and scalars through the calls meant for native code, and checks which
// are taken and which refused. The fixture pushes one sub-pixel vertex into the GTE's shadow FIFO
// and stores register 14 at kNativeA, so that word starts out with a shadow. Tests capture it into
// a PGXPNativeWord, then publish it to memory or import it into a register.
constexpr uint32_t kNativeA = 0x80060000u, kNativeB = 0x80060004u;
constexpr uint32_t kNativeWord = (34u << 16) | 12u;
// In 16.16 this is 12.25, 34.125. The whole parts must equal the halves of kNativeWord, X low and
// Y high.
constexpr int32_t kNativeX = 12 * 65536 + 0x4000, kNativeY = 34 * 65536 + 0x2000;

struct Native : ::testing::Test {
    void SetUp() override {
        layer_defaults();
        ASSERT_EQ(pgxp_set_enabled(1), 1);
        pgxp_gte_push_sxy(kNativeX, kNativeY, 700, kNativeWord);
        pgxp_store_gte_reg(kNativeA, 14);
    }
    void TearDown() override { layer_defaults(); }
};

TEST_F(Native, CaptureThenPublishCarriesTheVertexToAnotherWord) {
    const uint32_t addrs[1] = {kNativeA}, vals[1] = {kNativeWord};
    PGXPNativeWord rec[1];
    ASSERT_TRUE(pgxp_native_capture_words(addrs, vals, rec, 1));
    EXPECT_EQ(rec[0].state, 1u);
    EXPECT_EQ(rec[0].x, kNativeX);
    const uint32_t to[1] = {kNativeB};
    // The integer matches, but kNativeB has no shadow yet, so the word alone does not make the
    // vertex precise.
    EXPECT_EQ(pgxp_probe_precise_vertex(kNativeB, kNativeWord, 12, 34), 0);
    ASSERT_TRUE(pgxp_native_publish_words(to, rec, 1));
    EXPECT_EQ(pgxp_probe_precise_vertex(kNativeB, kNativeWord, 12, 34), 2);
    int32_t x = 0;
    uint16_t depth = 0;
    EXPECT_EQ(pgxp_get_precise_vertex(kNativeB, kNativeWord, 12, 34, &x, nullptr, &depth), 2);
    EXPECT_EQ(x, kNativeX);
    EXPECT_EQ(depth, 700);
    PGXPHookStats hs;
    pgxp_get_hook_stats(&hs);
    EXPECT_EQ(hs.native_words_captured, 1u);
    EXPECT_EQ(hs.native_words_published, 1u);
}

TEST_F(Native, Refusals) {
    const uint32_t five[5] = {kNativeA, kNativeA, kNativeA, kNativeA, kNativeA},
                   vals[5] = {kNativeWord, kNativeWord, kNativeWord, kNativeWord, kNativeWord};
    PGXPNativeWord rec[5];
    rec[0].value = 0xDEADBEEFu;
    // The same address and value are accepted singly below, so it is the count of five that is
    // refused.
    EXPECT_FALSE(pgxp_native_capture_words(five, vals, rec, 5));
    const uint32_t io[1] = {0x1F801810u};
    EXPECT_FALSE(pgxp_native_capture_words(io, vals, rec, 1));
    EXPECT_EQ(rec[0].value, 0xDEADBEEFu) << "nothing written";
    const uint32_t one[1] = {kNativeA};
    ASSERT_TRUE(pgxp_native_capture_words(one, vals, rec, 1));
    // The record is still current here, so the refusal is about register 15; the next test imports
    // into 14.
    EXPECT_FALSE(pgxp_native_import_sxy(15, &rec[0]));
    pgxp_invalidate_all();
    EXPECT_FALSE(pgxp_native_publish_words(one, rec, 1)) << "captured in another generation";
    EXPECT_FALSE(pgxp_native_import_gpr(8, &rec[0]));
}

TEST_F(Native, ImportExactAndWordExact) {
    const uint32_t one[1] = {kNativeA}, vals[1] = {kNativeWord};
    PGXPNativeWord rec[1];
    ASSERT_TRUE(pgxp_native_capture_words(one, vals, rec, 1));
    ASSERT_TRUE(pgxp_native_import_sxy(14, &rec[0]));
    int32_t x = 0;
    EXPECT_TRUE(pgxp_get_gte_sxy(3, &x, nullptr)) << "SXYP mirrors SXY2";
    EXPECT_EQ(x, kNativeX);
    EXPECT_FALSE(pgxp_native_word_exact(kNativeA, kNativeWord)) << "a sub-pixel x is more than the integer";

    CPUState c{};
    c.r[9] = 0x00050007u;
    // Bit 9 of the mask selects r9. Its word 0x00050007 becomes X 7.0 and Y 5.0, with no depth.
    pgxp_native_exact_gpr(&c, 1u << 9);
    int cur = 0;
    uint16_t flags = 0;
    int32_t gx = 0, gy = 0;
    ASSERT_TRUE(pgxp_debug_shadow(1, 9, &cur, nullptr, &flags, &gx, &gy, nullptr));
    EXPECT_TRUE(cur);
    EXPECT_EQ(flags, kXValid | kYValid);
    EXPECT_EQ(gx, 7 * 65536);
    EXPECT_EQ(gy, 5 * 65536);

    PGXPNativeWord exact = rec[0];
    exact.x = 12 * 65536;
    exact.y = 34 * 65536;
    exact.flags = kXValid | kYValid;
    // With both fractions cleared the record says no more than the integer word, so kNativeA now
    // counts as exact.
    ASSERT_TRUE(pgxp_native_publish_words(one, &exact, 1));
    EXPECT_TRUE(pgxp_native_word_exact(kNativeA, kNativeWord));
}

TEST_F(Native, ScalarsAndAddImmediates) {
    pgxp_set_cpu_mode(1);
    CPUState c{};
    c.r[4] = 10;
    ASSERT_TRUE(pgxp_native_scalar_gpr(&c, 4, 10.375, 1));
    EXPECT_FALSE(pgxp_native_scalar_gpr(&c, 4, std::nan(""), 1));
    double v = 0;
    ASSERT_TRUE(pgxp_native_gpr_scalar(4, 10, &v));
    EXPECT_DOUBLE_EQ(v, 10.375);
    c.r[5] = 13;
    // Stands for r5 = r4 + 3. r5 already holds the sum 13, and the scalar follows as 10.375 + 3 =
    // 13.375.
    const PGXPNativeAddImmediate op[1] = {{5, 4, 3}};
    psx_pgxp_region_add_immediates(&c, op, 1);
    ASSERT_TRUE(pgxp_native_gpr_scalar(5, 13, &v));
    EXPECT_DOUBLE_EQ(v, 13.375);
    const PGXPNativeAddImmediate bad[1] = {{5, 4, 0}};
    c.r[5] = 10;
    psx_pgxp_region_add_immediates(&c, bad, 1);
    // Asked with 13 although r5 now holds 10: the scalar from the first batch must still be there.
    EXPECT_TRUE(pgxp_native_gpr_scalar(5, 13, &v)) << "a zero immediate refuses the whole batch";
}

}  // namespace
