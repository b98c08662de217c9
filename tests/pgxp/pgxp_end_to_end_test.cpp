// A precise vertex from the GTE to the GPU: RTPS of a sub-pixel vertex, SWC2,
// the game's own LW/SW copy into a packet, then GP0; a DMA write of the
// packet word takes it away again.
#include <gtest/gtest.h>

#include <cmath>

#include "gr_backend.h"
#include "pgxp_test_util.h"
#include "psx_dma.h"
#include "psx_memory.h"

using namespace mips;
using namespace pgxptest;

namespace {

constexpr uint32_t kScratch = 0x80030000u;  // SWC2 target
constexpr uint32_t kPacket = 0x80031000u;  // GP0 packet: command, three vertices
constexpr int32_t kOfx = 160, kOfy = 120;
constexpr uint32_t kH = 200;
// 183.26, 105.38: sub-pixel in both halves.
constexpr int16_t kVx = 35, kVy = -22, kVz = 301;

struct EndToEnd : ::testing::Test {
    CPUState c{};
    void SetUp() override {
        ASSERT_TRUE(kvtest::machine_reset(&c));
        layer_defaults();
        gr_backend_table_replace(nullptr);
        gpu_set_fail_fast(0);
        gpu_init();
        // Whole-VRAM drawing area, no offset.
        for (uint32_t w : {0xE3000000u, 0xE4000000u | (511u << 10) | 1023u, 0xE5000000u}) gpu_write_gp0(w);
        c.cop0[PSX_COP0_SR] = 0x40000000u;  // COP2 usable
        gte_camera(&c, kOfx, kOfy, kH);
        gte_vertex(&c, 0, kVx, kVy, kVz);
        kvtest::poke_words(kPacket, {0x20FFFFFFu, 0, (130u << 16) | 300u, (200u << 16) | 150u});
        pgxp_set_enabled(1);
        pgxp_set_preserve_projection(1);  // exact division instead of the divider's
    }
    void TearDown() override { layer_defaults(); }

    void run_copy() {
        const std::vector<uint32_t> code = {
            addiu(a0, zero, 0),
            lui(a0, kScratch >> 16),
            lui(a1, kPacket >> 16),
            ori(a1, a1, kPacket & 0xFFFF),
            cop2(kRtps),
            nop(),
            swc2(14, 0, a0),
            lw(t0, 0, a0),
            nop(),
            sw(t0, 4, a1),
            nop(),
        };
        kvtest::poke_words(kvtest::kCodeBase, code);
        kvtest::step_until(&c, kvtest::kCodeBase, kvtest::kCodeBase + 4 * uint32_t(code.size()));
    }

    // GP0 as the linked-list DMA hands it a node; the last triangle record.
    PGXPTriangleDetail submit() {
        uint32_t words[4];
        for (int i = 0; i < 4; ++i) words[i] = kvtest::peek_word(kPacket + 4 * i);
        gpu_submit_gp0_node(kPacket - 4, 4, words);
        const PGXPTriangleDetail* ring = nullptr;
        uint32_t cap = 0;
        const uint64_t n = pgxp_tri_ring(&ring, &cap);
        EXPECT_GT(n, 0u);
        return n ? ring[(n - 1) % cap] : PGXPTriangleDetail{};
    }
};

TEST_F(EndToEnd, PreciseVertexReachesTheGpuAndADmaWriteTakesItAway) {
    run_copy();
    const uint32_t word = kvtest::peek_word(kPacket + 4);
    const double ex = exact16(kOfx, kH, kVx, kVz), ey = exact16(kOfy, kH, kVy, kVz);
    ASSERT_EQ(word,
              (uint32_t(uint16_t(int16_t(std::floor(ey / 65536)))) << 16) | uint16_t(int16_t(std::floor(ex / 65536))))
        << "the packet word holds the GTE's integer SXY2";

    const PGXPTriangleDetail r = submit();
    EXPECT_EQ(r.result[0], 2) << "vertex 0 from its shadow";
    EXPECT_EQ(r.result[1] | r.result[2], 0) << "the two literal vertices integer";
    EXPECT_LE(std::fabs(r.x[0] - ex), 1.0) << "within 1/65536 pixel of the exact projection";
    EXPECT_LE(std::fabs(r.y[0] - ey), 1.0);
    EXPECT_NE(r.x[0] & 0xFFFF, 0) << "the vertex really is sub-pixel";
    EXPECT_EQ(r.x[1], 300 * 65536);

    // The CD-ROM DMA rewrites the word with the very same integer: still gone.
    ASSERT_TRUE(dma_host_cdrom_write(kPacket + 4, &word, 4, -1));
    ASSERT_EQ(kvtest::peek_word(kPacket + 4), word);
    EXPECT_EQ(pgxp_probe_precise_vertex(kPacket + 4, word, int16_t(word), int16_t(word >> 16)), 0);
    EXPECT_EQ(submit().result[0], 0);
}

TEST_F(EndToEnd, WithTrackingOffThePacketCarriesOnlyTheInteger) {
    pgxp_set_enabled(0);
    run_copy();
    const PGXPTriangleDetail* ring = nullptr;
    uint32_t cap = 0;
    const uint64_t before = pgxp_tri_ring(&ring, &cap);
    uint32_t words[4];
    for (int i = 0; i < 4; ++i) words[i] = kvtest::peek_word(kPacket + 4 * i);
    gpu_submit_gp0_node(kPacket - 4, 4, words);
    EXPECT_EQ(pgxp_tri_ring(&ring, &cap), before) << "no precise set-up while the layer is off";
    EXPECT_EQ(g_interp_step_only, 0) << "the interpreter's fast path is released";
}

TEST_F(EndToEnd, TextureCorrectionTakesTheVertexDepths) {
    gpu_texture_correction_set(1);
    ASSERT_TRUE(pgxp_enabled());
    gte_vertex(&c, 0, 35, -22, 301);
    gte_vertex(&c, 1, 90, 10, 450);
    gte_vertex(&c, 2, -40, 60, 700);
    constexpr uint32_t kTex = 0x80031100u;  // textured triangle: vertex words 1, 3, 5
    kvtest::poke_words(kTex, {0x24808080u, 0, 0x00000000u, 0, 0x00000010u, 0, 0x00001000u});
    const std::vector<uint32_t> code = {lui(a1, kTex >> 16), ori(a1, a1, kTex & 0xFFFF), cop2(kRtpt),      nop(),
                                        swc2(12, 4, a1),     swc2(13, 12, a1),           swc2(14, 20, a1), nop()};
    kvtest::poke_words(kvtest::kCodeBase, code);
    kvtest::step_until(&c, kvtest::kCodeBase, kvtest::kCodeBase + 4 * uint32_t(code.size()));
    auto draw = [&] {
        uint32_t words[7];
        for (int i = 0; i < 7; ++i) words[i] = kvtest::peek_word(kTex + 4 * i);
        gpu_submit_gp0_node(kTex - 4, 7, words);
    };
    uint64_t applied0 = 0, applied1 = 0, no_depth = 0;
    gpu_texture_correction_stats(nullptr, &applied0, nullptr, nullptr, nullptr);
    const uint64_t hits0 = gpu_texture_correction_hits();
    draw();
    gpu_texture_correction_stats(nullptr, &applied1, nullptr, nullptr, &no_depth);
    EXPECT_EQ(applied1, applied0 + 1);
    EXPECT_EQ(gpu_texture_correction_hits(), hits0 + 1) << "the rasteriser drew it perspective-correct";

    const uint32_t w = kvtest::peek_word(kTex + 12);
    ASSERT_TRUE(dma_host_cdrom_write(kTex + 12, &w, 4, -1));
    const uint64_t before = no_depth;
    draw();
    gpu_texture_correction_stats(nullptr, nullptr, nullptr, nullptr, &no_depth);
    EXPECT_EQ(no_depth, before + 1) << "a vertex word without its depth: affine";
    EXPECT_EQ(gpu_texture_correction_hits(), hits0 + 1);
}

}  // namespace

namespace {

// A mesh turned every frame by the GTE, its projected corners moved into a
// packet as the demo disc does (MFC2, then SW), and drawn: every corner the
// guest stored unchanged reaches the GPU precise on every frame, wherever
// inside its pixel the projection falls; a corner the guest rewrites between
// RTPT and the draw falls back alone.
struct TurningMesh : EndToEnd {
    static constexpr uint32_t kMesh = 0x80032000u;  // flat triangle: command, three vertices
    void turn(int frame) {
        const double a = frame * 0.037;
        const int32_t co = int32_t(std::lround(4096 * std::cos(a))), si = int32_t(std::lround(4096 * std::sin(a)));
        auto pair = [](int32_t lo, int32_t hi) { return uint32_t(uint16_t(lo)) | uint32_t(uint16_t(hi)) << 16; };
        // About the y axis; the mesh 900 units in front of the camera.
        gte_write_ctrl(&c, 0, pair(co, 0));
        gte_write_ctrl(&c, 1, pair(si, 0));
        gte_write_ctrl(&c, 2, pair(4096, 0));
        gte_write_ctrl(&c, 3, pair(-si, 0));
        gte_write_ctrl(&c, 4, uint32_t(uint16_t(co)));
        gte_write_ctrl(&c, 7, 900);
    }
    // One frame's guest work: RTPT, the three corners into the packet, and
    // (rewrite) a new word for the second corner before the draw.
    void build(bool rewrite) {
        std::vector<uint32_t> code = {lui(a1, kMesh >> 16), ori(a1, a1, kMesh & 0xFFFF),
                                      cop2(kRtpt),          nop(),
                                      mfc2(t0, 12),         mfc2(t1, 13),
                                      mfc2(t2, 14),         nop(),
                                      sw(t0, 4, a1),        sw(t1, 8, a1),
                                      sw(t2, 12, a1)};
        if (rewrite) code.insert(code.end(), {addiu(t1, t1, 3), sw(t1, 8, a1)});
        code.push_back(nop());
        kvtest::poke_words(kvtest::kCodeBase, code);
        kvtest::step_until(&c, kvtest::kCodeBase, kvtest::kCodeBase + 4 * uint32_t(code.size()));
    }
    PGXPTriangleDetail draw() {
        uint32_t words[4];
        for (int i = 0; i < 4; ++i) words[i] = kvtest::peek_word(kMesh + 4 * i);
        gpu_submit_gp0_node(kMesh - 4, 4, words);
        const PGXPTriangleDetail* ring = nullptr;
        uint32_t cap = 0;
        const uint64_t n = pgxp_tri_ring(&ring, &cap);
        return n ? ring[(n - 1) % cap] : PGXPTriangleDetail{};
    }
};

TEST_F(TurningMesh, EveryStoredCornerStaysPreciseAndARewrittenOneFallsBackAlone) {
    pgxp_set_preserve_projection(0);
    gte_vertex(&c, 0, -150, -90, 0);
    gte_vertex(&c, 1, 160, -40, 120);
    gte_vertex(&c, 2, 20, 130, -140);
    kvtest::poke_words(kMesh, {0x20FFFFFFu, 0, 0, 0});
    int past_half = 0;  // corners more than half a pixel into their pixel
    for (int frame = 0; frame < 48; ++frame) {
        SCOPED_TRACE(frame);
        turn(frame);
        const bool rewrite = frame == 30;
        build(rewrite);
        const PGXPTriangleDetail r = draw();
        for (int k = 0; k < 3; ++k) {
            const uint32_t word = kvtest::peek_word(kMesh + 4 + 4 * uint32_t(k));
            const int32_t gx = int16_t(word), gy = int16_t(word >> 16);
            if (rewrite && k == 1) {
                EXPECT_EQ(r.result[k], 0) << "the rewritten corner falls back";
                EXPECT_EQ(r.x[k], gx * 65536);
                EXPECT_EQ(r.y[k], gy * 65536);
                continue;
            }
            EXPECT_EQ(r.result[k], 2) << "corner " << k << " from its shadow";
            EXPECT_EQ(r.x[k] >> 16, gx) << "inside the pixel the console drew";
            EXPECT_EQ(r.y[k] >> 16, gy);
            past_half += (r.x[k] & 0xFFFF) > 0x8000 || (r.y[k] & 0xFFFF) > 0x8000;
        }
    }
    EXPECT_GT(past_half, 20) << "the mesh's corners fall all over their pixels";
}

}  // namespace
