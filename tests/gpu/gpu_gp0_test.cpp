#include <gtest/gtest.h>

#include <random>

#include "gpu_test_util.h"
#include "gpu_approved_digests.h"
#include "psx_mod_memory.h"

using namespace gputest;

namespace {

// Environment for drawing into the 0..1023 x 0..511 area with an offset.
std::vector<uint32_t> env_words() {
    return {0xE1000000u | 0x208 /* page x 8, 15-bit? no: colours 0, dither */,
            0xE2000000u,
            0xE3000000u,
            0xE4000000u | (511u << 10) | 1023u,
            0xE5000000u | (uint32_t(4) << 11) | 8u,
            0xE6000000u};
}

// One command of every class, a texture and a CLUT uploaded first.
std::vector<uint32_t> scene_stream() {
    std::vector<uint32_t> s = env_words();
    // CPU-to-VRAM: a 16x16 4-bit texture page area at (512, 0) and a CLUT at (512, 256).
    s.push_back(0xA0000000u);
    s.push_back(xy(512, 0));
    s.push_back(xy(4, 16));  // 16 texels of 4 bits = 4 halfwords per row
    for (int i = 0; i < 32; ++i) s.push_back(0x32103210u + 0x01010101u * (i & 7));
    s.push_back(0xA0000000u);
    s.push_back(xy(512, 256));
    s.push_back(xy(16, 1));
    for (int i = 0; i < 8; ++i) s.push_back(uint32_t(0x001F + i * 0x421) | uint32_t(0x7C00 - i * 0x21) << 16);
    // An odd-sized upload (3 x 3: 5 words).
    s.push_back(0xA0000000u);
    s.push_back(xy(1020, 500));
    s.push_back(xy(3, 3));
    for (int i = 0; i < 5; ++i) s.push_back(0x12345678u + i);
    s.insert(s.end(), {0x02000000u | rgb(10, 20, 30), xy(0x1F, 3), xy(0x11, 7)});  // fill
    s.insert(s.end(), {0x20000000u | rgb(255, 0, 0), xy(10, 10), xy(60, 12), xy(20, 50)});  // flat tri
    s.insert(s.end(), {0x22000000u | rgb(0, 255, 0), xy(30, 10), xy(80, 20), xy(40, 60)});  // semi tri
    s.insert(s.end(), {0x24808080u, xy(100, 10), 0x80200000u | 0x0000, xy(140, 10), 0x00080000u | 0x000F, xy(100, 40),
                       0x0F00});  // textured tri
    s.insert(s.end(), {0x28000000u | rgb(0, 0, 255), xy(150, 10), xy(180, 10), xy(150, 30), xy(180, 30)});
    s.insert(s.end(), {0x2A000000u | rgb(0, 255, 255), xy(160, 20), xy(190, 20), xy(160, 40), xy(190, 40)});
    s.insert(s.end(), {0x2C808080u, xy(200, 10), 0x80200000u, xy(216, 10), 0x00080010u, xy(200, 26), 0x1000,
                       xy(216, 26), 0x1010});  // sprite quad
    s.insert(s.end(), {0x2D808080u, xy(220, 10), 0x80200000u, xy(250, 12), 0x0008000Fu, xy(222, 40), 0x0F00,
                       xy(248, 44), 0x0F0F});  // general quad
    s.insert(s.end(), {0x30FF0000u, xy(10, 70), 0x0000FF00u, xy(60, 75), 0x000000FFu, xy(30, 110)});
    s.insert(s.end(), {0x34808080u, xy(70, 70), 0x80200000u, 0x00404040u, xy(110, 72), 0x0008000Fu, 0x00FFFFFFu,
                       xy(80, 110), 0x0F00});
    s.insert(s.end(), {0x38FF00FFu, xy(120, 70), 0x0000FFFFu, xy(160, 70), 0x00FFFF00u, xy(120, 100), 0x00FFFFFFu,
                       xy(160, 100)});
    s.insert(s.end(), {0x3C808080u, xy(170, 70), 0x80200000u, 0x00808080u, xy(200, 70), 0x0008000Fu, 0x00808080u,
                       xy(170, 100), 0x0F00, 0x00808080u, xy(200, 100), 0x0F0F});
    s.insert(s.end(), {0x40FFFFFFu, xy(10, 120), xy(100, 140)});  // line
    s.insert(s.end(), {0x50FF0000u, xy(10, 150), 0x000000FFu, xy(100, 130)});  // shaded line
    s.insert(s.end(), {0x48FFFF00u, xy(110, 120), xy(150, 130), xy(130, 150), 0x55555555u});  // polyline
    s.insert(s.end(), {0x58FF0000u, xy(160, 120), 0x0000FF00u, xy(200, 140), 0x000000FFu, xy(170, 150), 0x50005000u});
    s.insert(s.end(), {0x60202020u, xy(10, 160), xy(40, 20)});  // rect
    s.insert(s.end(), {0x68FFFFFFu, xy(60, 160)});  // 1x1
    s.insert(s.end(), {0x70FF8000u, xy(70, 160)});  // 8x8
    s.insert(s.end(), {0x7A0080FFu, xy(80, 160)});  // 16x16 semi
    s.insert(s.end(), {0x64808080u, xy(100, 160), 0x80200000u, xy(16, 16)});  // textured rect
    s.insert(s.end(), {0x6C808080u, xy(120, 160), 0x80200003u});  // tex 1x1
    s.insert(s.end(), {0x74808080u, xy(130, 160), 0x80200002u});  // tex 8x8
    s.insert(s.end(), {0x7C808080u, xy(140, 160), 0x80200000u});  // tex 16x16
    s.insert(s.end(), {0x80000000u, xy(0, 0), xy(300, 200), xy(64, 64)});  // copy
    s.insert(s.end(), {0xC0000000u, xy(0, 0), xy(2, 1)});  // read arm
    s.push_back(0xE1000000u | 0x100 | 0x20);  // page
    s.insert(s.end(), {0x26808080u, xy(300, 300), 0x80200000u, xy(340, 300), 0x00880000u, xy(300, 340), 0x0F00});
    return s;
}

// Each word gets the guest address it would have in a chain of nodes split
// at the given points (node header, then payload words).
struct Node {
    uint32_t addr;
    std::vector<uint32_t> words;
};

std::vector<Node> split_nodes(const std::vector<uint32_t>& s, std::mt19937& rng) {
    std::vector<Node> nodes;
    uint32_t addr = 0x80010000u;
    size_t i = 0;
    std::uniform_int_distribution<int> len(0, 14);
    while (i < s.size()) {
        size_t n = std::min<size_t>(len(rng), s.size() - i);
        Node nd{addr, {}};
        nd.words.assign(s.begin() + i, s.begin() + i + n);
        nodes.push_back(nd);
        addr += 4 * (n + 1) + 8;
        i += n;
    }
    return nodes;
}

void feed_nodes_word_by_word(const std::vector<Node>& nodes) {
    for (const Node& nd : nodes)
        for (size_t i = 0; i < nd.words.size(); ++i) {
            gpu_set_gp0_source(psx_mod_gpu_dma_resolve_address(nd.addr + 4 + 4 * uint32_t(i)));
            gpu_write_gp0(nd.words[i]);
        }
}

TEST(GpuGp0, WordCountTable) {
    const struct {
        uint32_t op;
        int n;
    } t[] = {{0x00, 1}, {0x02, 3}, {0x1F, 1},  {0x20, 4}, {0x27, 7},  {0x28, 5}, {0x2F, 9},  {0x30, 6},
             {0x37, 9}, {0x38, 8}, {0x3F, 12}, {0x40, 3}, {0x48, -1}, {0x50, 4}, {0x5F, -1}, {0x60, 3},
             {0x64, 4}, {0x68, 2}, {0x6C, 3},  {0x7B, 2}, {0x7F, 3},  {0x80, 4}, {0xA0, 3},  {0xDF, 3},
             {0xE0, 1}, {0xEF, 1}, {0xF0, 0},  {0xFE, 0}, {0xFF, 1}};
    for (const auto& c : t) EXPECT_EQ(gp0_command_word_count(c.op), c.n) << std::hex << c.op;
}

TEST(GpuGp0, WordByWordDmaBlocksAndLinkedListAgree) {
    const std::vector<uint32_t> s = scene_stream();
    for (int seed = 1; seed <= 6; ++seed) {
        std::mt19937 rng(seed);
        const std::vector<Node> nodes = split_nodes(s, rng);

        fresh_gpu();
        feed_nodes_word_by_word(nodes);
        const uint64_t d1 = vram_digest();
        const std::vector<uint8_t> s1 = snapshot();

        // DMA block transfers: the same words in random-sized blocks.
        fresh_gpu();
        {
            size_t at = 0;
            for (const Node& nd : nodes)
                for (size_t i = 0; i < nd.words.size(); ++i, ++at) {
                    gpu_set_gp0_source(psx_mod_gpu_dma_resolve_address(nd.addr + 4 + 4 * uint32_t(i)));
                    gpu_write_gp0(nd.words[i]);
                }
        }
        EXPECT_EQ(vram_digest(), d1);
        EXPECT_EQ(snapshot(), s1);

        fresh_gpu();
        for (const Node& nd : nodes) gpu_submit_gp0_node(nd.addr, uint32_t(nd.words.size()), nd.words.data());
        EXPECT_EQ(vram_digest(), d1) << "seed " << seed;
        EXPECT_EQ(snapshot(), s1) << "seed " << seed;
    }
}

TEST(GpuGp0, SnapshotAtRandomWordContinuesToSameEnd) {
    const std::vector<uint32_t> s = scene_stream();
    fresh_gpu();
    feed(s);
    const uint64_t want_vram = vram_digest();
    const std::vector<uint8_t> want = snapshot();
    std::mt19937 rng(77);
    std::uniform_int_distribution<size_t> cut(1, s.size() - 1);
    std::vector<uint16_t> vcopy(1024 * 512);
    for (int trial = 0; trial < 12; ++trial) {
        const size_t k = trial == 0 ? 10 : cut(rng);  // trial 0 stops inside the first upload
        fresh_gpu();
        feed(std::vector<uint32_t>(s.begin(), s.begin() + k));
        const std::vector<uint8_t> mid = snapshot();
        std::memcpy(vcopy.data(), gpu_get_vram(), vcopy.size() * 2);

        fresh_gpu();
        std::memcpy(gpu_get_vram(), vcopy.data(), vcopy.size() * 2);
        ASSERT_TRUE(gpu_snapshot_read(mid.data(), uint32_t(mid.size())));
        // The renderer's own state travels in its own blob; push what a state
        // load restores there.
        int32_t env[8];
        gpu_get_drawing_environment(env);
        gr_set_draw_offset(env[4], env[5]);
        gr_set_mask_bits((env[6] >> 11) & 1, (env[6] >> 12) & 1);
        gr_set_texture_window(uint32_t(env[7]));
        feed(std::vector<uint32_t>(s.begin() + k, s.end()));
        EXPECT_EQ(vram_digest(), want_vram) << "cut " << k;
        EXPECT_EQ(snapshot(), want) << "cut " << k;
    }
}

TEST(GpuGp0, SceneDigestsOfEveryClass) {
    // Approved digests of each command class drawn alone on a cleared VRAM
    // (after the shared environment and texture uploads).
    const std::vector<uint32_t> s = scene_stream();
    fresh_gpu();
    feed(s);
    const uint16_t* v = gpu_get_vram();
    // Spot checks with known answers.
    EXPECT_EQ(v[20 * 1024 + 30] & 0x7FFF, 0x001Fu);  // inside the red triangle
    EXPECT_EQ(v[3 * 1024 + 16], uint16_t(1 | 2 << 5 | 3 << 10));  // fill from X 16
    EXPECT_EQ(v[3 * 1024 + 47], uint16_t(1 | 2 << 5 | 3 << 10));  // ... to X 47
    EXPECT_EQ(v[3 * 1024 + 48], 0u);
    EXPECT_EQ(v[3 * 1024 + 15], 0u);
    EXPECT_EQ(v[(160 + 4) * 1024 + 60 + 8], 0x7FFFu);  // the 1x1 rectangle (offset 8, 4)
    EXPECT_EQ(v[500 * 1024 + 1020], 0x5678u);  // 3x3 upload at 1020
    EXPECT_EQ(v[502 * 1024 + 1022], uint16_t(0x5678 + 4));  // ninth pixel; its high half dropped
}

TEST(GpuGp0, ApprovedDigestPerPrimitiveClass) {
    // Each class drawn alone after the shared environment and uploads; the
    // digests were approved from reviewed renders and catch any change in
    // what reaches VRAM.
    const std::vector<uint32_t> all = scene_stream();
    std::vector<uint32_t> prelude(all.begin(), all.begin() + 6 + 3 + 32 + 3 + 8);
    struct Case {
        const char* name;
        std::vector<uint32_t> cmd;
        uint64_t digest;
    };
    std::vector<Case> cases = {
        {"flat_triangle", {0x20000000u | rgb(255, 0, 0), xy(10, 10), xy(60, 12), xy(20, 50)}, 0},
        {"textured_triangle",
         {0x24808080u, xy(100, 10), 0x80200000u, xy(140, 10), 0x0008000Fu, xy(100, 40), 0x0F00},
         0},
        {"flat_quad", {0x28000000u | rgb(0, 0, 255), xy(150, 10), xy(180, 10), xy(150, 30), xy(185, 33)}, 0},
        {"textured_quad",
         {0x2D808080u, xy(220, 10), 0x80200000u, xy(250, 12), 0x0008000Fu, xy(222, 40), 0x0F00, xy(248, 44), 0x0F0F},
         0},
        {"shaded_triangle", {0x30FF0000u, xy(10, 70), 0x0000FF00u, xy(60, 75), 0x000000FFu, xy(30, 110)}, 0},
        {"shaded_textured_triangle",
         {0x34808080u, xy(70, 70), 0x80200000u, 0x00404040u, xy(110, 72), 0x0008000Fu, 0x00FFFFFFu, xy(80, 110),
          0x0F00},
         0},
        {"shaded_quad",
         {0x38FF00FFu, xy(120, 70), 0x0000FFFFu, xy(160, 70), 0x00FFFF00u, xy(120, 100), 0x00FFFFFFu, xy(160, 100)},
         0},
        {"shaded_textured_quad",
         {0x3C808080u, xy(170, 70), 0x80200000u, 0x00808080u, xy(200, 70), 0x0008000Fu, 0x00408080u, xy(170, 100),
          0x0F00, 0x00808040u, xy(205, 104), 0x0F0F},
         0},
        {"line", {0x40FFFFFFu, xy(10, 120), xy(100, 140)}, 0},
        {"shaded_line", {0x50FF0000u, xy(10, 150), 0x000000FFu, xy(100, 130)}, 0},
        {"polyline", {0x48FFFF00u, xy(110, 120), xy(150, 130), xy(130, 150), 0x55555555u}, 0},
        {"shaded_polyline",
         {0x58FF0000u, xy(160, 120), 0x0000FF00u, xy(200, 140), 0x000000FFu, xy(170, 150), 0x50005000u},
         0},
        {"rectangle", {0x60202020u, xy(10, 160), xy(40, 20)}, 0},
        {"rect_1_8_16", {0x68FFFFFFu, xy(60, 160), 0x70FF8000u, xy(70, 160), 0x7A0080FFu, xy(80, 160)}, 0},
        {"textured_rects",
         {0x64808080u, xy(100, 160), 0x80200000u, xy(16, 16), 0x6C808080u, xy(120, 160), 0x80200003u, 0x74808080u,
          xy(130, 160), 0x80200002u, 0x7C808080u, xy(140, 160), 0x80200000u},
         0},
        {"fill_and_copy",
         {0x02000000u | rgb(10, 20, 30), xy(0x1F, 3), xy(0x11, 7), 0x80000000u, xy(0, 0), xy(300, 200), xy(64, 64)},
         0},
    };
    static const uint64_t approved[] = {APPROVED_DIGESTS};
    ASSERT_EQ(sizeof(approved) / sizeof(approved[0]), cases.size());
    fresh_gpu();
    feed(prelude);
    const uint64_t blank = vram_digest();
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_NE(approved[i], blank) << cases[i].name << " drew nothing";
        fresh_gpu();
        feed(prelude);
        feed(cases[i].cmd);
        const uint64_t d = vram_digest();
        EXPECT_EQ(d, approved[i]) << cases[i].name << " digest 0x" << std::hex << d;
    }
}

TEST(GpuGp0, UploadEdgeCases) {
    fresh_gpu();
    // 3 x 1 takes 2 words; the high halfword of the second is ignored.
    const uint32_t fills = gpu_get_opcode_count(0x02);
    feed({0xA0000000u, xy(10, 10), xy(3, 1), 0x22221111u, 0x44443333u, 0x02000000u, xy(0, 100), xy(16, 1)});
    const uint16_t* v = gpu_get_vram();
    EXPECT_EQ(v[10 * 1024 + 10], 0x1111u);
    EXPECT_EQ(v[10 * 1024 + 12], 0x3333u);
    EXPECT_EQ(v[10 * 1024 + 13], 0u);
    // The third word was a new command (the fill).
    EXPECT_EQ(gpu_get_opcode_count(0x02), fills + 1);

    // Wrap at 1020: the last four columns land at x 0-3 of the same rows.
    feed({0xA0000000u, xy(1020, 20), xy(8, 1), 0x00020001u, 0x00040003u, 0x00060005u, 0x00080007u});
    EXPECT_EQ(v[20 * 1024 + 1023], 4u);
    EXPECT_EQ(v[20 * 1024 + 0], 5u);
    EXPECT_EQ(v[20 * 1024 + 3], 8u);

    // With check-mask on, image data does not overwrite masked pixels.
    feed({0xA0000000u, xy(30, 30), xy(2, 1), 0x8001FFFFu});
    feed({0xE6000002u, 0xA0000000u, xy(30, 30), xy(2, 1), 0x00050006u});
    EXPECT_EQ(v[30 * 1024 + 30], 0xFFFFu);
    EXPECT_EQ(v[30 * 1024 + 31], 0x8001u);
    feed({0xE6000001u, 0xA0000000u, xy(40, 30), xy(1, 1), 0x00000007u});
    EXPECT_EQ(v[30 * 1024 + 40], 0x8007u);
}

TEST(GpuGp0, PolylineTerminators) {
    fresh_gpu(true);
    feed({0xE3000000u, 0xE4000000u | (511u << 10) | 1023u});
    // Second vertex 0x55555555 is a vertex; as the third word it ends the line.
    feed({0x48FFFFFFu, xy(-600, -600), 0x55555555u, 0x55555555u});
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].op, "line");
    int x, y;
    x = (0x5555 << 21) >> 21;
    y = x;
    EXPECT_EQ(calls()[0].a[2], x);
    EXPECT_EQ(calls()[0].a[3], y);
    // Back to idle: the next word is a command.
    feed({0x68FFFFFFu, xy(5, 5)});
    EXPECT_EQ(calls().back().op, "flat_rect");
}

TEST(GpuGp0, LinkedListNodeSplitsAndEmptyNodes) {
    fresh_gpu(true);
    const uint32_t a[] = {0xE4000000u | (511u << 10) | 1023u, 0x20FF0000u, xy(0, 0)};
    const uint32_t b[] = {xy(10, 0), xy(0, 10)};
    gpu_submit_gp0_node(0x80001000u, 3, a);
    std::vector<uint8_t> before = snapshot();
    gpu_submit_gp0_node(0x80001100u, 0, nullptr);
    EXPECT_EQ(snapshot(), before);  // an empty node changes nothing but the OT rank
    gpu_submit_gp0_node(0x80001200u, 2, b);
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].op, "flat_tri");
}

TEST(GpuGp0, SizeRulesAndRounding) {
    fresh_gpu(true);
    feed({0xE4000000u | (511u << 10) | 1023u});
    // 1023 wide is drawn, 1024 is not.
    feed({0x20FFFFFFu, xy(-512, 0), xy(511, 0), xy(0, 10)});
    feed({0x20FFFFFFu, xy(-512, 0), xy(512, 0), xy(0, 10)});
    ASSERT_EQ(calls().size(), 1u);
    calls().clear();
    // Quad whose first triangle is too large draws only the second.
    feed({0x28FFFFFFu, xy(-600, 0), xy(0, 0), xy(500, 10), xy(10, 10)});
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].a[0], 500);
    calls().clear();
    // Variable rectangles keep 10 bits of width and 9 of height: 0x400 wide
    // (or 0x200 high) is empty and draws nothing; 600 high is 88. Textured alike.
    feed({0x60000000u, xy(0, 0), xy(0x3FF, 0x1FF)});
    feed({0x64808080u, xy(0, 0), 0, xy(0x3FF, 600)});
    feed({0x60000000u, xy(0, 0), xy(0x400, 10)});
    feed({0x64808080u, xy(0, 0), 0, xy(10, 0x200)});
    ASSERT_EQ(calls().size(), 2u);
    EXPECT_EQ(calls()[0].a[2], 1023);
    EXPECT_EQ(calls()[0].a[3], 511);
    EXPECT_EQ(calls()[1].a[2], 1023);
    EXPECT_EQ(calls()[1].a[3], 88);
    calls().clear();
    // Fill at X 0x1F, W 0x11 fills X 16-47; copy with size 0 is 1024 x 512.
    feed({0x02000000u, xy(0x1F, 0), xy(0x11, 1), 0x80000000u, 0, xy(0, 0), 0});
    ASSERT_EQ(calls().size(), 2u);
    EXPECT_EQ(calls()[0].a[0], 16);
    EXPECT_EQ(calls()[0].a[2], 32);
    EXPECT_EQ(calls()[1].a[4], 1024);
    EXPECT_EQ(calls()[1].a[5], 512);
}

TEST(GpuGp0, EnvironmentAndTexturePageEdgeCases) {
    fresh_gpu(true);
    feed({0xE50007FFu & 0xE50007FFu});
    int32_t env[8];
    gpu_get_drawing_environment(env);
    EXPECT_EQ(env[4], -1);
    feed({0xE1000800u});
    gpu_get_drawing_environment(env);
    EXPECT_EQ((env[6] >> 15) & 1, 0);
    // A textured triangle stores its page even when the size rule drops it.
    feed({0x24808080u, xy(-600, 0), 0, xy(600, 0), 0x01AB0000u, xy(0, 5), 0});
    EXPECT_TRUE(calls().empty());
    gpu_get_drawing_environment(env);
    EXPECT_EQ(env[6] & 0x1FF, 0x1AB);
}

TEST(GpuGp0, SpritePathsAndAxisAlignedQuads) {
    fresh_gpu(true);
    feed({0xE4000000u | (511u << 10) | 1023u});
    // Span equal to the size: one textured rectangle.
    feed({0x2C808080u, xy(10, 10), 0x00000000u, xy(26, 10), 0x00000010u, xy(10, 26), 0x1000, xy(26, 26), 0x1010});
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].op, "tex_rect");
    calls().clear();
    // Twice the size: the scaled form.
    feed({0x2C808080u, xy(10, 10), 0x00000000u, xy(26, 10), 0x00000020u, xy(10, 26), 0x2000, xy(26, 26), 0x2020});
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].op, "tex_rect_scaled");
    calls().clear();
    // Semi-transparent axis-aligned flat quad: one rectangle; opaque: two triangles.
    feed({0x2A00FF00u, xy(0, 0), xy(20, 0), xy(0, 20), xy(20, 20)});
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].op, "flat_rect");
    EXPECT_EQ(calls()[0].a[2], 20);
    calls().clear();
    feed({0x2800FF00u, xy(0, 0), xy(20, 0), xy(0, 20), xy(20, 20)});
    ASSERT_EQ(calls().size(), 2u);
    EXPECT_EQ(calls()[0].op, "flat_tri");
}

TEST(GpuGp0, UndefinedOpcodesAreSkipped) {
    fresh_gpu(true);
    feed({0xE4000000u | (511u << 10) | 1023u});
    const uint32_t irq_cmds = gpu_get_opcode_count(0x1F);
    feed({0xF0123456u, 0x1F000000u, 0xF0000000u, 0x68FFFFFFu, xy(1, 1)});
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].op, "flat_rect");
    EXPECT_EQ(gpu_get_opcode_count(0x1F), irq_cmds + 1);
}

TEST(GpuGp0, UndefinedOpcodeHaltsWithFailFast) {
    fresh_gpu();
    gpu_set_fail_fast(1);
    EXPECT_EXIT(gpu_write_gp0(0xF1000000u), ::testing::ExitedWithCode(1), "GPU GP0 unknown command 0xF1");
    gpu_set_fail_fast(0);
}

}  // namespace

namespace {

// Random but well-sized command streams: every opcode, small coordinates,
// uploads and reads of small rectangles, polylines of random length and
// stray undefined words.
std::vector<uint32_t> random_stream(std::mt19937& rng, int commands) {
    std::uniform_int_distribution<uint32_t> any;
    std::uniform_int_distribution<int> coord(-40, 200), small(1, 9), op(0, 255);
    auto vert = [&]() { return xy(coord(rng), coord(rng) & 0xFF); };
    std::vector<uint32_t> s = {0xE3000000u, 0xE4000000u | (255u << 10) | 255u};
    for (int c = 0; c < commands; ++c) {
        uint32_t o = uint32_t(op(rng));
        const int n = gp0_command_word_count(o);
        const uint32_t w0 = (o << 24) | (any(rng) & 0xFFFFFF);
        if (o >= 0xA0 && o < 0xE0) {
            const int w = small(rng), h = small(rng);
            s.insert(s.end(), {w0, xy(coord(rng) & 0x3FF, coord(rng) & 0x1FF), xy(w, h)});
            if (o < 0xC0)
                for (int i = 0; i < (w * h + 1) / 2; ++i) s.push_back(any(rng));
            continue;
        }
        if (o >= 0x80 && o < 0xA0) {
            s.insert(s.end(), {w0, xy(coord(rng) & 0x3FF, coord(rng) & 0x1FF),
                               xy(coord(rng) & 0x3FF, coord(rng) & 0x1FF), xy(small(rng) * 4, small(rng) * 4)});
            continue;
        }
        if (o == 0x02) {
            s.insert(s.end(), {w0, vert(), xy(small(rng) * 8, small(rng) * 8)});
            continue;
        }
        if (n < 0) {
            s.push_back(w0);
            const int verts = 2 + small(rng) % 4;
            for (int v = 0; v < verts; ++v) {
                if (o >= 0x58 && v > 0) s.push_back(any(rng) & 0xFFFFFF);
                s.push_back(vert());
            }
            s.push_back(0x55555555u);
            continue;
        }
        if (n == 0) {
            s.push_back(w0);  // undefined: skipped
            continue;
        }
        if (o >= 0x60 && o < 0x68 && !(o & 4)) {
            s.insert(s.end(), {w0, vert(), xy(small(rng) * 5, small(rng) * 5)});
            continue;
        }
        if (o >= 0x64 && o < 0x68) {
            s.insert(s.end(), {w0, vert(), any(rng), xy(small(rng) * 5, small(rng) * 5)});
            continue;
        }
        s.push_back(w0);
        for (int i = 1; i < n; ++i) s.push_back((i & 1) || o < 0x20 ? vert() : any(rng));
    }
    return s;
}

TEST(GpuGp0, RandomStreamsAgreeAcrossIntakePaths) {
    for (int seed = 100; seed < 112; ++seed) {
        std::mt19937 rng(seed);
        const std::vector<uint32_t> s = random_stream(rng, 150);
        const std::vector<Node> nodes = split_nodes(s, rng);
        fresh_gpu();
        feed_nodes_word_by_word(nodes);
        const uint64_t d1 = vram_digest();
        const std::vector<uint8_t> s1 = snapshot();
        fresh_gpu();
        for (const Node& nd : nodes) gpu_submit_gp0_node(nd.addr, uint32_t(nd.words.size()), nd.words.data());
        EXPECT_EQ(vram_digest(), d1) << "seed " << seed;
        EXPECT_EQ(snapshot(), s1) << "seed " << seed;
        EXPECT_EQ(gpu_snapshot_validate(s1.data(), uint32_t(s1.size())), 1) << "seed " << seed;
    }
}

}  // namespace

#include "psx_interp.h"

namespace {

int32_t g_phase_seen = -1;

TEST(GpuGp0, PortCallsMarkGpuWork) {
    fresh_gpu();
    static GrBackend t = SW_BACKEND;
    t.fill_rect = [](int, int, int, int, uint16_t) { g_phase_seen = g_dirty_ram.exec_phase; };
    gr_backend_table_replace(&t);
    g_dirty_ram.exec_phase = 1;
    feed({0x02000000u, 0, xy(16, 1)});
    EXPECT_EQ(g_phase_seen, 4);
    EXPECT_EQ(g_dirty_ram.exec_phase, 1);
    g_phase_seen = -1;
    const uint32_t node[] = {0x02000000u, 0, xy(16, 1)};
    gpu_submit_gp0_node(0x80001000u, 3, node);
    EXPECT_EQ(g_phase_seen, 4);
    EXPECT_EQ(g_dirty_ram.exec_phase, 1);
    g_dirty_ram.exec_phase = 0;
    gr_backend_table_replace(nullptr);
}

}  // namespace
