// A rendered scene: two triangles projected by RTPT, their screen words
// stored by SWC2 straight into GP0 packets, drawn by the software rasteriser
// at four times the resolution. With tracking on the edges sit at the
// sub-pixel positions, with it off at the snapped ones.
#include <gtest/gtest.h>

#include <cstdio>

#include "gr_backend.h"
#include "pgxp_test_util.h"
#include "psx_png.h"
#include "sw_renderer.h"

using namespace mips;
using namespace pgxptest;

namespace {

constexpr uint32_t kPackets[2] = {0x80032000u, 0x80032100u};
constexpr uint32_t kColours[2] = {0x200000FFu, 0x2000FF00u};
constexpr int kScale = 4;
constexpr int kX0 = 96, kY0 = 80, kW = 128, kH = 96;  // the region kept, in VRAM pixels

struct Model {
    int16_t v[3][3];
};
// z 250: screen = offset + 0.8 v (fractions .2-.4); z 400: offset + 0.5 v.
constexpr Model kModels[2] = {{{{43, -31, 250}, {-62, -12, 250}, {8, 48, 250}}},
                              {{{41, 25, 400}, {101, 61, 400}, {25, 91, 400}}}};

std::vector<uint32_t> render(bool tracking) {
    CPUState c{};
    EXPECT_TRUE(kvtest::machine_reset(&c));
    layer_defaults();
    gr_backend_table_replace(nullptr);
    gpu_set_fail_fast(0);
    gpu_init();
    gr_set_scale(kScale);
    for (uint32_t w : {0xE3000000u, 0xE4000000u | (511u << 10) | 1023u, 0xE5000000u}) gpu_write_gp0(w);
    c.cop0[PSX_COP0_SR] = 0x40000000u;
    gte_camera(&c, 160, 120, 200);
    pgxp_set_enabled(tracking);
    const std::vector<uint32_t> code = {cop2(kRtpt), nop(), swc2(12, 4, a1), swc2(13, 8, a1), swc2(14, 12, a1), nop()};
    kvtest::poke_words(kvtest::kCodeBase, code);
    for (int t = 0; t < 2; ++t) {
        kvtest::poke_words(kPackets[t], {kColours[t], 0, 0, 0});
        for (int i = 0; i < 3; ++i) gte_vertex(&c, i, kModels[t].v[i][0], kModels[t].v[i][1], kModels[t].v[i][2]);
        c.r[a1] = kPackets[t];
        kvtest::step_until(&c, kvtest::kCodeBase, kvtest::kCodeBase + 4 * uint32_t(code.size()));
        uint32_t words[4];
        for (int i = 0; i < 4; ++i) words[i] = kvtest::peek_word(kPackets[t] + 4 * i);
        gpu_submit_gp0_node(kPackets[t] - 4, 4, words);
    }
    std::vector<uint32_t> px(size_t(kW * kScale) * kH * kScale);
    EXPECT_GT(sw_render_display_hires(px.data(), kW * kScale * 4, kX0, kY0, kW, kH), 0);
    layer_defaults();
    return px;
}

uint64_t digest(const std::vector<uint32_t>& px) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint32_t p : px) h = (h ^ (p & 0xFFFFFFu)) * 0x100000001B3ull;
    return h;
}

// Last column of the first triangle's colour in a scaled row, -1 if none.
int right_edge(const std::vector<uint32_t>& px, int row) {
    int last = -1;
    for (int x = 0; x < kW * kScale; ++x)
        if ((px[size_t(row) * kW * kScale + x] & 0xFFFFFFu) == 0xFF0000u ||
            (px[size_t(row) * kW * kScale + x] & 0xFFFFFFu) == 0x0000FFu)
            last = x;
    return last;
}

void maybe_write_png(const std::vector<uint32_t>& px, const char* name) {
    const char* dir = std::getenv("KV_PGXP_SCENE_PNG");
    if (!dir) return;
    std::vector<uint8_t> rgb;
    for (uint32_t p : px) {
        rgb.push_back(uint8_t(p >> 16));
        rgb.push_back(uint8_t(p >> 8));
        rgb.push_back(uint8_t(p));
    }
    const std::string path = std::string(dir) + "/" + name;
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        psx_png_write_rgb(f, rgb.data(), kW * kScale, kH * kScale);
        std::fclose(f);
    }
}

TEST(PreciseRender, SubPixelEdgesWithTrackingSnappedWithout) {
    const std::vector<uint32_t> on = render(true), off = render(false);
    maybe_write_png(on, "pgxp_on.png");
    maybe_write_png(off, "pgxp_off.png");
    // Approved once by looking at both images.
    EXPECT_EQ(digest(on), 0xd25df12eb83db125ull);
    EXPECT_EQ(digest(off), 0x2311616148b76925ull);

    // The first triangle's right edge runs from (194.4, 95.2) to (166.4, 158.4):
    // precise, about half a pixel (two scaled columns) right of the snapped one.
    int shifted = 0, rows = 0;
    for (int y = 100; y < 150; y += 5) {
        const int row = (y - kY0) * kScale;
        const int a = right_edge(on, row), b = right_edge(off, row);
        ASSERT_GE(a, 0);
        ASSERT_GE(b, 0);
        EXPECT_GE(a - b, 0) << "row " << y;
        EXPECT_LE(a - b, 3) << "row " << y;
        shifted += a - b >= 1;
        ++rows;
        // Snapped: the edge through the integer vertices (194, 95) and (166, 158).
        const double xs = 194.0 + (166.0 - 194.0) * (y - 95.0) / (158.0 - 95.0);
        EXPECT_NEAR(b / double(kScale) + kX0, xs, 0.75) << "row " << y;
    }
    EXPECT_GE(shifted, rows - 1);
}

}  // namespace
