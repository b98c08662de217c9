// The two codes a textured vertex carries: the depth code in its colour's
// alpha, read back as the vertex stage reads it, and the filter code.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "gl/gl_textured.h"

namespace {

// The vertex stage's reading of the alpha: the depth and the
// perspective-colour flag (depth 0: none).
void decode(float a, float* z, int* cp) {
    *z = 0.0f, *cp = 0;
    if (a < 0.0f) {
        const float pz = -a;
        *cp = pz >= 65536.0f ? 1 : 0;
        *z = pz - float(*cp) * 65536.0f;
    } else if (a > 1.5f) {
        uint32_t bits;
        std::memcpy(&bits, &a, sizeof bits);
        *cp = int((bits >> 1) & 1u);
        const uint32_t masked = bits & ~7u;
        float f;
        std::memcpy(&f, &masked, sizeof f);
        *z = f - 2.0f;
    }
}

struct DepthCase {
    float z;
    int cp;
    float code;  // 0: any positive packed value
    float tolerance;
};

TEST(GlTexDepthCode, RoundTripsThroughTheVertexStage) {
    const DepthCase cases[] = {
        {100.0f, 0, -100.0f, 0.0f},   {100.0f, 1, -65636.0f, 0.0f}, {65535.0f, 0, -65535.0f, 0.0f},
        {70000.0f, 0, 0.0f, 0.0625f}, {70000.0f, 1, 0.0f, 0.0625f}, {3.0e6f, 1, 0.0f, 2.0f},
    };
    for (const DepthCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "z " << c.z << " cp " << c.cp);
        const float a = gl_tex_depth_code(c.z, c.cp);
        if (c.code != 0.0f) EXPECT_EQ(a, c.code);
        else EXPECT_GT(a, 1.5f);
        float z = 0.0f;
        int cp = -1;
        decode(a, &z, &cp);
        EXPECT_NEAR(z, c.z, c.tolerance);
        EXPECT_EQ(cp, c.cp);
    }
    // No depth: the alpha stays 1 and reads as none.
    for (const float none : {0.0f, -5.0f}) {
        EXPECT_EQ(gl_tex_depth_code(none, 1), 1.0f);
        float z = 1.0f;
        int cp = -1;
        decode(gl_tex_depth_code(none, 1), &z, &cp);
        EXPECT_EQ(z, 0.0f);
    }
}

TEST(GlTexFilterCode, FollowsTheSourceAndTheProvenance) {
    struct Case {
        int filter, lod, provenance, bank, hd, code;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0},  {1, 0, 0, 0, 0, 1},  {2, 0, 0, 0, 0, 0}, {3, 0, 0, 0, 0, 3},
        {2, 1, 0, 0, 0, 0},  {1, 1, 0, 0, 0, 1},  {2, 0, 1, 0, 0, 2}, {2, 1, 1, 0, 0, 18},
        {3, 1, 1, 0, 0, 19}, {0, 1, 1, 0, 0, 16}, {1, 1, 1, 1, 0, 0}, {3, 1, 1, 0, 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gl_tex_filter_code(c.filter, c.lod, c.provenance, c.bank, c.hd), c.code)
            << "filter " << c.filter << " lod " << c.lod << " provenance " << c.provenance << " bank " << c.bank
            << " hd " << c.hd;
}

}  // namespace
