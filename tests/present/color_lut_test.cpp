/*
 * Checks colour tables that are built from a settings struct, looked up with 15-bit pixels and
 * then destroyed by the test that made them. Kind 0 must expand 5-bit channels plainly and report
 * itself as passthrough; the other kinds are held to a few fixed values or to properties such as
 * grey staying grey. The last test builds no table and covers the matrix helpers and the parsing
 * of kind names.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "psx_color_lut.h"

namespace {

// In pixel, red is bits 0 to 4, green 5 to 9 and blue 10 to 14. Raw 1 becomes 8 and raw 31 becomes
// 255, not 31 * 8 = 248.
struct LutCase {
    const char* name;
    int kind;
    unsigned pixel;
    uint8_t r, g, b;
};

TEST(ColorLut, KnownEntries) {
    const LutCase cases[] = {
        {"raw white", 0, 0x7FFF, 255, 255, 255},
        {"raw lowest red", 0, 0x0001, 8, 0, 0},
        {"raw ignores bit 15", 0, 0x8000 | 0x001F, 255, 0, 0},
        {"crt black is lifted", 1, 0x0000, 13, 13, 13},
        {"crt white loses its gain", 1, 0x7FFF, 246, 246, 246},
    };
    for (const LutCase& c : cases) {
        const ColorLutSettings s{c.kind, -1.0, 0};
        uint8_t* t = color_lut_create(&s);
        ASSERT_NE(t, nullptr);
        uint8_t r, g, b;
        color_lut_map555(t, c.pixel, &r, &g, &b);
        EXPECT_EQ(r, c.r) << c.name;
        EXPECT_EQ(g, c.g) << c.name;
        EXPECT_EQ(b, c.b) << c.name;
        EXPECT_EQ(color_lut_is_passthrough(t), c.kind == 0 ? 1 : 0) << c.name;
        color_lut_destroy(t);
    }
    // A null table is not passthrough, yet null settings do create a table, and that one is raw.
    EXPECT_EQ(color_lut_is_passthrough(nullptr), 0);
    uint8_t* raw = color_lut_create(nullptr);
    EXPECT_EQ(color_lut_is_passthrough(raw), 1);
    color_lut_destroy(raw);
}

// Each screen model keeps grey grey (D65 in and out) and orders the channels
// of a pure primary; P3 is a wider target, so a saturated red needs less of it.
TEST(ColorLut, ModelsKeepGreyAndTargetSpaceMatters) {
    for (int kind = 1; kind <= 3; ++kind) {
        const ColorLutSettings s{kind, -1.0, 0};
        uint8_t* t = color_lut_create(&s);
        ASSERT_NE(t, nullptr);
        for (unsigned v = 0; v < 32; ++v) {
            uint8_t r, g, b;
            // The same level in all three channels; v = 31 gives 0x7FFF. The checks allow a
            // difference of 1 between channels.
            color_lut_map555(t, v | v << 5 | v << 10, &r, &g, &b);
            EXPECT_LE(std::abs(int(r) - int(g)), 1) << kind << " " << v;
            EXPECT_LE(std::abs(int(b) - int(g)), 1) << kind << " " << v;
        }
        uint8_t r, g, b;
        color_lut_map555(t, 0x001F, &r, &g, &b);
        EXPECT_GT(r, g);
        EXPECT_GT(r, b);
        color_lut_destroy(t);
    }
    // Only the last field differs, so the target space alone accounts for the lower red.
    const ColorLutSettings srgb{3, -1.0, 0}, p3{3, -1.0, 1};
    uint8_t* a = color_lut_create(&srgb);
    uint8_t* b = color_lut_create(&p3);
    uint8_t ra, ga, ba, rb, gb, bb;
    color_lut_map555(a, 0x001F, &ra, &ga, &ba);
    color_lut_map555(b, 0x001F, &rb, &gb, &bb);
    EXPECT_LT(rb, ra);
    color_lut_destroy(a);
    color_lut_destroy(b);
}

TEST(ColorLut, MatricesAndNames) {
    const ColorPrimaries srgb = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.329};
    double m[9], inv[9];
    rgb_to_xyz(&srgb, m);
    // The well-known sRGB matrix, and white maps to Y = 1.
    EXPECT_NEAR(m[0], 0.4124, 2e-4);
    EXPECT_NEAR(m[4], 0.7152, 2e-4);
    EXPECT_NEAR(m[8], 0.9505, 2e-4);
    EXPECT_NEAR(m[3] + m[4] + m[5], 1.0, 1e-12);
    mat_inverse(m, inv);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // Element (r, c) of inverse times matrix, both stored row by row, which must give the
            // identity.
            const double v = inv[r * 3] * m[c] + inv[r * 3 + 1] * m[3 + c] + inv[r * 3 + 2] * m[6 + c];
            EXPECT_NEAR(v, r == c ? 1.0 : 0.0, 1e-12);
        }
    const struct {
        const char* text;
        bool ok;
        int kind;
    } names[] = {{"raw", true, 0},  {"crt", true, 1},   {"composite", true, 2}, {"trinitron", true, 3},
                 {"CRT", false, 9}, {"crt ", false, 9}, {"", false, 9},         {nullptr, false, 9}};
    for (const auto& n : names) {
        // No valid name yields 9, so the failing rows also show that kind is left untouched.
        // Matching is exact: capitals or a trailing space fail.
        int kind = 9;
        EXPECT_EQ(screen_kind_from_name(n.text, &kind), n.ok) << (n.text ? n.text : "(null)");
        EXPECT_EQ(kind, n.kind);
    }
    // A valid name still fails when there is nowhere to put the kind.
    EXPECT_FALSE(screen_kind_from_name("crt", nullptr));
}

}  // namespace
