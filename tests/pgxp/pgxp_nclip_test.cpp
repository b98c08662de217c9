// Exact NCLIP against a 128-bit reference on random triangles, many of them
// almost degenerate so that the integer NCLIP gets the sign wrong; and the
// facts the branch queries read afterwards.
#include <gtest/gtest.h>

#include <random>

#include "pgxp_test_util.h"

using namespace pgxptest;

namespace {

// Vertex i is (x[i], y[i]). One pixel is 65536 units, so a product of two coordinate differences
// is in units of 2^-32.
struct Tri {
    int32_t x[3], y[3];  // 16.16
};

// Packs a vertex as an SXY word, x in the low half and y in the high half. The shift floors, so x
// = -1, a hair left of zero, becomes pixel -1 and the half 0xFFFF; going through uint16_t keeps
// that sign out of the y half.
uint32_t sxy_of(int32_t x, int32_t y) {
    return uint16_t(int16_t(x >> 16)) | (uint32_t(uint16_t(int16_t(y >> 16))) << 16);
}

// Cross product of the two edges leaving vertex 0, with the same sign convention as integer_nclip.
// Widening before the subtraction keeps each step exact.
__int128 area128(const Tri& t) {
    const __int128 x0 = t.x[0], y0 = t.y[0];
    return (__int128(t.x[1]) - x0) * (__int128(t.y[2]) - y0) - (__int128(t.x[2]) - x0) * (__int128(t.y[1]) - y0);
}

// Floors the vertices to whole pixels before multiplying. The dropped fractions are what can flip
// the sign of a thin triangle or make its area 0.
int64_t integer_nclip(const Tri& t) {
    int64_t sx[3], sy[3];
    for (int i = 0; i < 3; ++i) {
        sx[i] = t.x[i] >> 16;
        sy[i] = t.y[i] >> 16;
    }
    return sx[0] * (sy[1] - sy[2]) + sx[1] * (sy[2] - sy[0]) + sx[2] * (sy[0] - sy[1]);
}

int sgn(__int128 v) { return (v > 0) - (v < 0); }

// MAC0 the layer must leave: the integer result unless the exact sign is
// non-zero and differs, then the rounded exact area with that sign.
int32_t expected_mac0(const Tri& t) {
    const int64_t n = integer_nclip(t);
    const __int128 p = area128(t);
    if (sgn(p) == 0 || sgn(p) == sgn(n)) return int32_t(n);
    // Adding half of 2^32 before the shift rounds the magnitude to nearest. The lower clamp of 1
    // keeps a tiny area from becoming 0 and losing its sign.
    const __int128 mag = ((p < 0 ? -p : p) + 0x80000000) >> 32;
    const int32_t m = int32_t(mag < 1 ? 1 : (mag > 0x7FFFFFFF ? 0x7FFFFFFF : mag));
    return p < 0 ? -m : m;
}

struct ExactNclip : ::testing::Test {
    CPUState c{};
    void SetUp() override {
        layer_defaults();
        gte_geometry_correction_set(1);  // tracking follows
        ASSERT_TRUE(pgxp_enabled());
        pgxp_set_culling(1);
        pgxp_set_tolerance(-1.0f);
    }
    void TearDown() override { layer_defaults(); }
    int32_t run(const Tri& t) {
        for (int i = 0; i < 3; ++i) {
            const uint32_t w = sxy_of(t.x[i], t.y[i]);
            gte_write_data(&c, uint8_t(12 + i), w);
        }
        // Seeded after the register writes, so the shadows describe the words NCLIP is about to
        // read. The final 1 marks a shadow as current; the stale-vertex test passes 0.
        for (uint32_t i = 0; i < 3; ++i) pgxp_test_seed_gte_sxy(i, sxy_of(t.x[i], t.y[i]), t.x[i], t.y[i], 0, 1);
        gte_execute(&c, kNclip);
        return int32_t(c.gte_data[24]);
    }
};

TEST_F(ExactNclip, MatchesA128BitReferenceOnRandomAndNearlyFlatTriangles) {
    std::mt19937_64 rng(0x5EED34);
    std::uniform_int_distribution<int32_t> coord(-1000 * 65536, 1000 * 65536);
    std::uniform_int_distribution<int32_t> tiny(-300, 300);
    std::uniform_real_distribution<double> along(-1.5, 2.5);
    int wrong_integer_sign = 0, integer_zero = 0;
    for (int k = 0; k < 4000; ++k) {
        Tri t;
        for (int i = 0; i < 2; ++i) {
            // Odd k spreads the first two points over 1000 pixels either way, even k over about
            // 3.9 (256000 units), where the integer area is often 0.
            t.x[i] = coord(rng) / ((k & 1) ? 1 : 256);
            t.y[i] = coord(rng) / ((k & 1) ? 1 : 256);
        }
        if (k % 4 < 3) {  // nearly collinear: the third point a hair off the line
            // Values outside 0 to 1 put the third point beyond the segment. The farthest is about
            // 4000 pixels from the origin, which still fits the 16-bit halves.
            const double s = along(rng);
            t.x[2] = int32_t(t.x[0] + s * (double(t.x[1]) - t.x[0])) + tiny(rng);
            t.y[2] = int32_t(t.y[0] + s * (double(t.y[1]) - t.y[0])) + tiny(rng);
        } else {
            t.x[2] = coord(rng);
            t.y[2] = coord(rng);
        }
        const int64_t n = integer_nclip(t);
        const __int128 p = area128(t);
        // An integer area of 0 with a non-zero exact one counts here too, since the signs differ.
        if (sgn(p) != 0 && sgn(p) != sgn(n)) ++wrong_integer_sign;
        if (n == 0 && p != 0) ++integer_zero;

        int64_t precise = 0;
        for (uint32_t i = 0; i < 3; ++i) pgxp_test_seed_gte_sxy(i, sxy_of(t.x[i], t.y[i]), t.x[i], t.y[i], 0, 1);
        const uint32_t sxy[3] = {sxy_of(t.x[0], t.y[0]), sxy_of(t.x[1], t.y[1]), sxy_of(t.x[2], t.y[2])};
        ASSERT_TRUE(pgxp_gte_nclip_precise(sxy, &precise));
        ASSERT_TRUE(__int128(precise) == p) << "case " << k;
        ASSERT_EQ(run(t), expected_mac0(t)) << "case " << k << " integer " << n;
        if (sgn(p) != 0) { ASSERT_EQ(sgn(run(t)), sgn(p)) << "case " << k; }
    }
    EXPECT_GT(wrong_integer_sign, 500) << "the near-zero cases really defeat the integer NCLIP";
    EXPECT_GT(integer_zero, 100);
    PGXPStats st;
    pgxp_get_stats(&st);
    // A lower bound only: run executes twice for each case with a non-zero exact area.
    EXPECT_GE(st.nclip_corrected, uint64_t(wrong_integer_sign));
}

TEST_F(ExactNclip, RoundingOfTheReplacedMagnitude) {
    struct Case {
        const char* name;
        Tri t;
        int32_t native, mac0;
    };
    // Areas in units of 2^-32.
    const Case cases[] = {
        {"precise -0x180000000 over native 0 gives -2", {{0, 0, 0x30000}, {0, 0x8000, 0}}, 0, -2},
        {"precise 0x40000000 over native -5 rounds to 0, raised to +1",
         {{0, 0x10000, -0x60000}, {0, 0xE000, -0x50000}},
         -5,
         1},
    };
    for (const Case& k : cases) {
        // Checks the row itself first: the floored vertices must really give the native area that
        // the replacement is compared with.
        ASSERT_EQ(integer_nclip(k.t), k.native) << k.name;
        EXPECT_EQ(run(k.t), k.mac0) << k.name;
    }
}

TEST_F(ExactNclip, StaleVertexKeepsTheIntegerAndCullingOffOnlyCounts) {
    const Tri t = {{0, 0, 0x30000}, {0, 0x8000, 0}};
    // With three current shadows this triangle would give -2, as in the rounding test. One stale
    // vertex is enough to leave the integer 0.
    pgxp_test_seed_gte_sxy(1, sxy_of(t.x[1], t.y[1]), t.x[1], t.y[1], 0, 0);  // stale
    for (int i = 0; i < 3; ++i) gte_write_data(&c, uint8_t(12 + i), sxy_of(t.x[i], t.y[i]));
    for (uint32_t i : {0u, 2u}) pgxp_test_seed_gte_sxy(i, sxy_of(t.x[i], t.y[i]), t.x[i], t.y[i], 0, 1);
    gte_execute(&c, kNclip);
    EXPECT_EQ(int32_t(c.gte_data[24]), int32_t(integer_nclip(t)));

    pgxp_set_culling(0);
    PGXPStats before;
    pgxp_get_stats(&before);
    EXPECT_EQ(run(t), int32_t(integer_nclip(t))) << "culling off: the integer result stands";
    PGXPStats after;
    pgxp_get_stats(&after);
    // The exact area is -1.5 against an integer 0, so the single NCLIP in run is counted as a
    // disagreement but not as a correction.
    EXPECT_EQ(after.nclip_disagree, before.nclip_disagree + 1);
    EXPECT_EQ(after.nclip_corrected, before.nclip_corrected);
}

}  // namespace
