// The high-resolution window plan as pure arithmetic: which tile a display
// area gets, how tiles merge, and what the GPU limit, the budget and the
// four-tile cap refuse.
#include <gtest/gtest.h>

#include <vector>

#include "gl/gl_hiw.h"

namespace {

struct Request {
    int x0, x1;
    int tile;  // index answered, -1 none
};

struct PlanCase {
    const char* name;
    HiwLimits lim;
    std::vector<HiwRange> start;
    std::vector<Request> asks;
    std::vector<HiwRange> end;
};

bool operator==(const HiwRange& a, const HiwRange& b) { return a.x0 == b.x0 && a.x1 == b.x1; }

constexpr uint64_t kMiB = 1ull << 20;

// The plan carried out on ranges alone, as the GL side carries it out with
// its tiles (the first candidate that fits replaces the tiles it names): the
// covering tile's index, or -1 when none fits.
int ensure_ranges(HiwRange* tiles, int* n, int x0, int x1, const HiwLimits& lim) {
    int hit = -1, ncand = 0;
    HiwCandidate cand[3];
    if (hiw_plan(tiles, *n, x0, x1, &hit, cand, &ncand)) return hit;
    for (int c = 0; c < ncand; ++c) {
        if (!hiw_tile_fits(tiles, *n, cand[c].x0, cand[c].x1, cand[c].replace, lim)) continue;
        int k = 0;
        for (int i = 0; i < *n; ++i)
            if (!(cand[c].replace & (1u << i))) tiles[k++] = tiles[i];
        tiles[k++] = HiwRange{cand[c].x0, cand[c].x1};
        *n = k;
        return k - 1;
    }
    return -1;
}

TEST(GlHiwPlan, TilesAreMadeMergedAndRefused) {
    const HiwLimits roomy{4, 0, 0};
    // At 4x 64 columns take 4 MiB.
    const HiwLimits budget_30{4, 0, 30 * kMiB};
    const HiwLimits dim_2048{4, 2048, 0};
    const PlanCase cases[] = {
        {"clamped_to_vram", roomy, {}, {{-10, 2000, 0}}, {{0, 1024}}},
        {"empty_request", roomy, {}, {{5, 5, -1}, {700, 600, -1}}, {}},
        {"aligned_to_64", roomy, {}, {{10, 330, 0}}, {{0, 384}}},
        {"inside_a_tile_reuses_it", roomy, {{3, 317}}, {{10, 300, 0}}, {{3, 317}}},
        {"neighbour_merges_into_one", roomy, {{0, 320}}, {{320, 640, 0}}, {{0, 640}}},
        {"merge_over_the_limit_adds_a_second", dim_2048, {{0, 320}}, {{320, 640, 1}}, {{0, 320}, {320, 640}}},
        {"merge_over_the_budget_adds_a_second", budget_30, {{0, 64}}, {{896, 960, 1}}, {{0, 64}, {896, 960}}},
        {"overlapping_tiles_merge_when_all_do_not",
         HiwLimits{4, 2560, 0},
         {{0, 128}, {512, 640}, {700, 768}},
         {{600, 768, 1}},
         {{0, 128}, {512, 768}}},
        {"nothing_fits", HiwLimits{4, 0, 10 * kMiB}, {}, {{0, 320, -1}}, {}},
        {"a_fifth_tile_is_refused",
         HiwLimits{1, 512, 0},
         {{0, 64}, {128, 192}, {256, 320}, {384, 448}},
         {{640, 704, -1}},
         {{0, 64}, {128, 192}, {256, 320}, {384, 448}}},
        {"a_merge_among_four_still_fits",
         HiwLimits{1, 512, 0},
         {{0, 64}, {128, 192}, {256, 320}, {384, 448}},
         {{440, 520, 3}},
         {{0, 64}, {128, 192}, {256, 320}, {384, 576}}},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.name);
        HiwRange tiles[kHiwTiles] = {};
        int n = int(c.start.size());
        for (int i = 0; i < n; ++i) tiles[i] = c.start[size_t(i)];
        for (const Request& r : c.asks) EXPECT_EQ(ensure_ranges(tiles, &n, r.x0, r.x1, c.lim), r.tile) << r.x0;
        ASSERT_EQ(n, int(c.end.size()));
        for (int i = 0; i < n; ++i)
            EXPECT_TRUE(tiles[i] == c.end[size_t(i)]) << i << ": " << tiles[i].x0 << ".." << tiles[i].x1;
    }
}

TEST(GlHiwPlan, TileBytesCountColourAndDepthStencil) {
    EXPECT_EQ(hiw_tile_bytes(320, 4), 320ull * 16 * 4096);
    EXPECT_EQ(hiw_tile_bytes(320, 0), 320ull * 4096);
    EXPECT_EQ(hiw_tile_bytes(-5, 4), 0ull);
}

}  // namespace
