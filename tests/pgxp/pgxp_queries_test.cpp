// The renderers' precise-vertex query: its windows, wrap correction and
// tolerance; and suppression around speculative GTE work.
#include <gtest/gtest.h>

#include "pgxp_test_util.h"

using namespace pgxptest;

namespace {

constexpr uint32_t kQueryA = 0x80070000u;

// Publishes a shadow for the word at kA (x, y in 16.16).
void seed(uint32_t word, int32_t x, int32_t y, uint16_t flags) {
    PGXPNativeWord r{};
    // The record carries the offset within 2 MB of RAM, 0x00070000, while the address list below
    // keeps the full 0x80070000.
    r.address = kQueryA & 0x1FFFFFu;
    r.value = word;
    // Must be the current generation; MemoryShadow below shows that a shadow from another one is
    // stale.
    r.generation = pgxp_test_generation();
    r.state = 1;
    r.x = x;
    r.y = y;
    r.flags = flags;
    const uint32_t a[1] = {kQueryA};
    // A fatal failure here leaves only this helper, not the test that called it.
    ASSERT_TRUE(pgxp_native_publish_words(a, &r, 1));
}

// word is both the value stored with the shadow and the one queried; gx and gy are its integer
// vertex. A kind of 2 means the shadow was used, 0 that the query fell back, in which case out_x
// is gx in 16.16.
struct VertexCase {
    const char* name;
    uint32_t word;
    int32_t gx, gy;
    int32_t x, y;  // shadow
    uint16_t flags;
    float tolerance;
    int kind;
    int32_t out_x;
};

// Pixels to 16.16, truncated. Seeds and expected values both go through it, so a fraction such as
// 0.7 that has no exact form still compares equal.
constexpr int32_t F(double v) { return int32_t(v * 65536); }

const VertexCase kVertexCases[] = {
    {"0.25 inside the floor window and the tolerance", 0x00140010u, 16, 20, F(16.25), F(20.25), 3, 0.5f, 2, F(16.25)},
    // The GTE truncates: 0.7 into the pixel is where the console drew it.
    {"0.7 unrounded is inside its pixel", 0x00140010u, 16, 20, F(16.7), F(20), 3, 0.5f, 2, F(16.7)},
    {"0.7 unrounded is inside its pixel at tolerance 0", 0x00140010u, 16, 20, F(16.7), F(20), 3, 0.0f, 2, F(16.7)},
    {"rounded 1.7 above is 0.7 from its pixel and fails 0.5", 0x00140010u, 16, 20, F(17.7), F(20), 3 | kXRounded, 0.5f,
     0, F(16)},
    {"rounded 0.7 below fails 0.5", 0x00140010u, 16, 20, F(15.3), F(20), 3 | kXRounded, 0.5f, 0, F(16)},
    {"0.7 passes with the tolerance off", 0x00140010u, 16, 20, F(16.7), F(20), 3, -1.0f, 2, F(16.7)},
    {"0.7 rounded is inside [n, n+1]", 0x00140010u, 16, 20, F(16.7), F(20), 3 | kXRounded, 0.5f, 2, F(16.7)},
    {"rounded 1.5 above is 0.5 from the interval", 0x00140010u, 16, 20, F(17.5), F(20), 3 | kXRounded, 0.5f, 2,
     F(17.5)},
    {"outside the floor window", 0x00140010u, 16, 20, F(17.25), F(20), 3, -1.0f, 0, F(16)},
    {"a half without its valid bit is no candidate", 0x00140010u, 16, 20, F(16.25), F(20), kXValid, 0.5f, 0, F(16)},
    {"bits 11-15 that are no sign extension wrap: 0x0E00 is -512", 0x00140E00u, -512, 20, F(3584.25), F(20), 3, 0.5f, 2,
     F(-512 + 0.25)},
};

struct PreciseVertex : ::testing::TestWithParam<VertexCase> {
    void SetUp() override {
        layer_defaults();
        ASSERT_EQ(pgxp_set_enabled(1), 1);
    }
    void TearDown() override { layer_defaults(); }
};

TEST_P(PreciseVertex, Decides) {
    const VertexCase& k = GetParam();
    seed(k.word, k.x, k.y, k.flags);
    // Set after the shadow is published, so the tolerance has to act at query time.
    pgxp_set_tolerance(k.tolerance);
    // Starting at 1 exposes an output left unwritten: no row expects x to be 1, and d must come
    // back 0 even on a fallback.
    int32_t x = 1, y = 1;
    uint16_t d = 1;
    EXPECT_EQ(pgxp_probe_precise_vertex(kQueryA, k.word, k.gx, k.gy), k.kind);
    EXPECT_EQ(pgxp_get_precise_vertex(kQueryA, k.word, k.gx, k.gy, &x, &y, &d), k.kind);
    EXPECT_EQ(x, k.out_x);
    EXPECT_EQ(d, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, PreciseVertex, ::testing::ValuesIn(kVertexCases), [](const auto& info) {
    std::string n = info.param.name;
    // Test names may hold only letters, digits and underscores. The index in front keeps them
    // unique even if two texts become the same.
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return std::to_string(info.index) + "_" + n;
});

TEST(PreciseVertexCounters, MismatchAndToleranceAreCounted) {
    layer_defaults();
    ASSERT_EQ(pgxp_set_enabled(1), 1);
    seed(0x00140010u, F(17.7), F(20), 3 | kXRounded);  // 0.7 past its pixel
    PGXPStats a, b;
    pgxp_get_stats(&a);
    // This word differs from the stored one, so it counts as a mismatch and never reaches the
    // tolerance. The next query matches the word but lies 0.7 out against the default 0.5. Both
    // fall back, hence native rises by 2.
    EXPECT_EQ(pgxp_get_precise_vertex(kQueryA, 0x00140011u, 17, 20, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(pgxp_get_precise_vertex(kQueryA, 0x00140010u, 16, 20, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(pgxp_probe_precise_vertex(kQueryA, 0x00140010u, 16, 20), 0);
    pgxp_get_stats(&b);
    EXPECT_EQ(b.lookups, a.lookups + 2) << "the probe counts nothing";
    EXPECT_EQ(b.value_mismatch, a.value_mismatch + 1);
    EXPECT_EQ(b.tolerance_reject, a.tolerance_reject + 1);
    EXPECT_EQ(b.native, a.native + 2);
    layer_defaults();
}

TEST(Suppression, TrackingWaitsForTheOutermostEndAndInvalidatesOnce) {
    layer_defaults();
    EXPECT_EQ(pgxp_suppress_end(), 0) << "no begin: nothing";
    EXPECT_EQ(pgxp_test_suppress_depth(), 0u);
    pgxp_suppress_begin();
    pgxp_suppress_begin();
    // Taken before tracking is enabled, so the later comparison also shows that enabling under
    // suppression does not invalidate.
    const uint32_t gen = pgxp_test_generation();
    pgxp_set_enabled(1);
    EXPECT_TRUE(pgxp_enabled());
    EXPECT_FALSE(pgxp_active());
    EXPECT_EQ(g_interp_step_only, 0);
    EXPECT_EQ(pgxp_suppress_end(), 1);
    EXPECT_FALSE(pgxp_active());
    // The inner end still returns 1 but leaves depth 1, so nothing is invalidated yet.
    EXPECT_EQ(pgxp_test_generation(), gen);
    EXPECT_EQ(pgxp_suppress_end(), 1) << "active now";
    EXPECT_EQ(pgxp_test_generation(), gen + 1);
    EXPECT_EQ(g_interp_step_only, 0) << "tracking keeps the block path";
    layer_defaults();
    EXPECT_EQ(g_interp_step_only, 0);
}

TEST(MemoryShadow, MirrorsShareEntriesAndTheGenerationWrapClearsEverything) {
    layer_defaults();
    ASSERT_EQ(pgxp_set_enabled(1), 1);
    pgxp_gte_push_sxy(F(1.5), F(2.5), 9, 0x00020001u);
    pgxp_store_gte_reg(0x00000100u, 14);
    // All four addresses reduce to 0x100 within 2 MB of RAM, where the store above put its shadow.
    for (uint32_t a : {0x80000100u, 0xA0000100u, 0x00200100u, 0x80600100u})
        EXPECT_EQ(pgxp_probe_precise_vertex(a, 0x00020001u, 1, 2), 2) << std::hex << a;
    // The highest generation, so that the next invalidation has to wrap.
    pgxp_test_set_generation(0xFFFFFFFFu);
    pgxp_store_gte_reg(0x00000100u, 14);  // SXY2's shadow is stale now: nothing stored
    pgxp_gte_push_sxy(F(1.5), F(2.5), 9, 0x00020001u);
    pgxp_store_gte_reg(0x00000100u, 14);
    EXPECT_EQ(pgxp_probe_precise_vertex(0x00000100u, 0x00020001u, 1, 2), 2);
    pgxp_invalidate_all();
    // Counting restarts at 1, so an entry left from an earlier generation 1 would look current
    // again. That is why the wrap has to zero the entries instead of only letting them go stale.
    EXPECT_EQ(pgxp_test_generation(), 1u);
    int cur = 1;
    uint32_t value = 1;
    ASSERT_TRUE(pgxp_debug_shadow(0, 0x00000100u, &cur, &value, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(value, 0u) << "zeroed";
    EXPECT_FALSE(cur);
    layer_defaults();
}

}  // namespace
