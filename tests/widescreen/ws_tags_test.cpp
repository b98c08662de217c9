// Packet tags: the probe sequence and its victims, freshness, content
// checks, and what each tagging call accepts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gr_backend.h"
#include "interp_harness.h"
#include "psx_dma.h"
#include "psx_irq.h"
#include "psx_debug.h"
#include "psx_gpu.h"
#include "psx_gte.h"
#include "psx_memory.h"
#include "psx_ws_engine.h"
#include "psx_ws_tags.h"

namespace {

// Nodes 16 KiB apart share a home slot ((key >> 2) & 0xFFF).
constexpr uint32_t kNode = 0x80100000u, kStride = 0x4000u;

class WsTags : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(kvtest::machine_reset(&ctx));
        gpu_write_gp1(0x08000001u);
        gpu_write_gp1(0x06C60260u);
        gpu_write_gp1(0x07042018u);
        gpu_ws_engine_reset();
        ws_tags_reset();
        frame0 = s_frame_count;
        s_frame_count = 5000;
    }
    void TearDown() override {
        gpu_ws_engine_reset();
        ws_tags_reset();
        ws_tags_begin_command(0xFFFFFFFFu, nullptr, 0);
        s_frame_count = frame0;
    }
    CPUState ctx;
    uint64_t frame0 = 0;
};

// A packet at `node`: its header, then the command words.
void packet(uint32_t node, const std::vector<uint32_t>& words) {
    psx_write_word(node, uint32_t(words.size()) << 24);
    for (size_t i = 0; i < words.size(); ++i) psx_write_word(node + 4 + 4 * uint32_t(i), words[i]);
}

// A flat 16x16 rectangle at x.
void rect(uint32_t node, uint32_t x) { packet(node, {0x60102030u, x, 0x00100010u}); }

// The GPU executing the packet at `node` as memory holds it now.
std::vector<uint32_t> s_exec;
void execute(uint32_t node) {
    uint32_t w[12];
    const uint32_t n = ws_hud_command_words(node, w);
    s_exec.assign(w, w + n);
    ws_tags_begin_command(node + 4, s_exec.data(), n);
}

WsTagStats hud_stats() {
    WsTagStats s;
    gpu_ws_get_tag_stats(&s, nullptr);
    return s;
}

// How the HUD-anchor lookup saw the packet: 'h' hit, 's' stale, 'c' changed
// content, '-' no entry.
char anchor_lookup(uint32_t node, int32_t* anchor = nullptr) {
    execute(node);
    const WsTagStats a = hud_stats();
    int32_t side = 9, projected = 9;
    const int r = ws_explicit_hud_anchor_ex(&side, &projected);
    const WsTagStats b = hud_stats();
    if (anchor) *anchor = side;
    if (r) return b.hits == a.hits + 1 ? 'h' : '?';
    if (b.stale != a.stale) return 's';
    if (b.content_misses != a.content_misses) return 'c';
    return '-';
}

TEST_F(WsTags, ContentHashIsFnvOverTheWordsWithTheCountLast) {
    EXPECT_EQ(ws_content_hash(nullptr, 0), 0x44bd2bd473ccf799ull);
    const uint32_t a[2] = {0x60102030u, 0x00400020u}, b[2] = {0x60102030u, 0x00400021u};
    EXPECT_NE(ws_content_hash(a, 2), ws_content_hash(b, 2));
    EXPECT_NE(ws_content_hash(a, 1), ws_content_hash(a, 2));
}

// A tag made in frame N is honoured up to N+2; from N+3 on (and for a stamp
// ahead of the frame, after a state load) it is stale.
TEST_F(WsTags, FreshnessRunsFromTheTaggedFrameToTwoFramesLater) {
    gpu_ws_configure(16, 9, 0, 0, 1);
    rect(kNode, 0x00200008u);
    ASSERT_EQ(gpu_ws_tag_hud_prim(kNode, -5), 1);
    const struct {
        int64_t age;
        char seen;
    } cases[] = {{0, 'h'}, {1, 'h'}, {2, 'h'}, {3, 's'}, {40, 's'}, {-1, 's'}};
    for (const auto& c : cases) {
        s_frame_count = uint64_t(5000 + c.age);
        int32_t anchor = 0;
        EXPECT_EQ(anchor_lookup(kNode, &anchor), c.seen) << "age " << c.age;
        if (c.seen == 'h') { EXPECT_EQ(anchor, -1) << "the sign of the side"; }
    }
    EXPECT_EQ(hud_stats().last_hit_frame, 5002u);
}

// Changing a word of the packet makes content-checked lookups miss, while
// the key-only ones (sprite tags, roles) still hold.
TEST_F(WsTags, ChangedContentMissesWhereTheWordsAreChecked) {
    gpu_ws_configure(16, 9, 0x80090000u, 0, 1);
    gpu_ws_set_full_2d(1);
    rect(kNode, 0x00200008u);
    ASSERT_EQ(gpu_ws_tag_hud_prim(kNode, 1), 1);
    ASSERT_EQ(gpu_ws_tag_hud_primitive(kNode, 1), 1);  // roles name the node
    psx_write_word(0x80090000u, 0x0000FF80u);
    ctx.r[4] = kNode;
    ASSERT_EQ(psx_ws_sprite_tag(&ctx), 1);

    psx_write_word(kNode + 8, 0x00200009u);  // the sprite moved one pixel
    EXPECT_EQ(anchor_lookup(kNode), 'c');
    execute(kNode);
    int32_t x = 0, side = 0, world = 1;
    EXPECT_EQ(psx_ws_prim_is_tagged(), 1) << "the sprite tag carries no words";
    EXPECT_EQ(ws_tagged_anchor(&x), 1);
    EXPECT_EQ(x, -128) << "the anchor word's low half, sign-extended";
    EXPECT_EQ(ws_primitive_role(&side, &world), 1);
    EXPECT_EQ(side, 1);
    EXPECT_EQ(world, 0);

    psx_write_word(kNode + 8, 0x00200008u);
    EXPECT_EQ(anchor_lookup(kNode), 'h') << "the words as tagged match again";
    // A screen tag (same node, so the sprite tag's slot) checks the words.
    ASSERT_EQ(gpu_ws_tag_screen_prim(kNode, 40), 1);
    execute(kNode);
    ASSERT_NE(ws_screen_tag(), nullptr);
    EXPECT_EQ(ws_screen_tag()->anchor, 40);
    EXPECT_EQ(psx_ws_prim_is_tagged(), 1);
    psx_write_word(kNode + 8, 0x00200009u);
    execute(kNode);
    EXPECT_EQ(ws_screen_tag(), nullptr);
    EXPECT_EQ(psx_ws_prim_is_tagged(), 0);
    psx_write_word(kNode + 8, 0x00200008u);
    execute(kNode);
    gpu_ws_configure(16, 9, 0x80090000u, 0, 2);
    EXPECT_EQ(psx_ws_prim_is_tagged(), 0) << "content-checked only in screen transform";
}

// Nine packets on one home slot: the ninth takes the highest of probes 1..7
// that is at least 3 frames old, else the home slot.
TEST_F(WsTags, TheNinthKeyOnAHomeSlotTakesTheOldestProbeOrHome) {
    gpu_ws_configure(16, 9, 0, 0, 1);
    const struct {
        const char* name;
        int ages[8];  // frames since each of the eight was tagged
        int victim;
    } cases[] = {
        {"all fresh: home", {0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"probe 3 three frames old", {0, 0, 0, 3, 0, 0, 0, 0}, 3},
        {"the highest old probe", {0, 0, 5, 0, 0, 9, 1, 0}, 5},
        {"two frames old is not a victim", {0, 0, 0, 0, 0, 0, 0, 2}, 0},
        {"an old home alone: home", {7, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"probe 7 old", {4, 4, 4, 4, 4, 4, 4, 4}, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ws_tags_reset();
        for (uint32_t i = 0; i < 9; ++i) rect(kNode + i * kStride, 0x00200008u + i);
        for (int i = 0; i < 8; ++i) {
            s_frame_count = uint64_t(5000 - c.ages[i]);
            ASSERT_EQ(gpu_ws_tag_hud_prim(kNode + uint32_t(i) * kStride, 1), 1);
        }
        s_frame_count = 5000;
        ASSERT_EQ(gpu_ws_tag_hud_prim(kNode + 8 * kStride, 1), 1);
        EXPECT_EQ(anchor_lookup(kNode + 8 * kStride), 'h');
        for (int i = 0; i < 8; ++i) {
            const char want = i == c.victim ? '-' : c.ages[i] <= 2 ? 'h' : 's';
            EXPECT_EQ(anchor_lookup(kNode + uint32_t(i) * kStride), want) << "packet " << i;
        }
    }
}

// A second tag of the same packet reuses its slot (no ninth probe needed).
TEST_F(WsTags, RetaggingAPacketKeepsItsSlot) {
    gpu_ws_configure(16, 9, 0, 0, 1);
    for (uint32_t i = 0; i < 8; ++i) {
        rect(kNode + i * kStride, 0x00200008u + i);
        ASSERT_EQ(gpu_ws_tag_hud_prim(kNode + i * kStride, -1), 1);
    }
    s_frame_count = 5001;
    ASSERT_EQ(gpu_ws_tag_hud_prim(kNode + 7 * kStride, 1), 1);
    int32_t anchor = 0;
    EXPECT_EQ(anchor_lookup(kNode + 7 * kStride, &anchor), 'h');
    EXPECT_EQ(anchor, 1);
    EXPECT_EQ(anchor_lookup(kNode), 'h') << "home kept";
}

TEST_F(WsTags, EachTaggingCallAcceptsWhatItsKindAllows) {
    const uint32_t q = kNode, sprite = kNode + 0x100, tquad = kNode + 0x200, gquad = kNode + 0x300;
    packet(q, {0x28101010u, 0, 0x00000140u, 0x00F00000u, 0x00F00140u});
    packet(sprite, {0x64808080u, 0x00100010u, 0x00000000u, 0x00100020u});
    packet(tquad, {0x2C808080u, 0, 0x00001010u, 1, 0x00001010u, 2, 0x00001010u, 3, 0x00001010u});
    packet(gquad, {0x38101010u, 0, 0x101010u, 1, 0x101010u, 2, 0x101010u, 3});
    const float nan = std::nanf("");
    const struct {
        const char* name;
        int mode;  // 0 off, 1 screen transform, 2 native wide (all 16:9)
        std::function<int()> tag;
        int stored;
    } cases[] = {
        {"screen mask quad", 2, [&] { return gpu_ws_tag_screen_mask_quad(q); }, 1},
        {"screen mask outside native wide", 1, [&] { return gpu_ws_tag_screen_mask_quad(q); }, 0},
        {"screen mask of a sprite", 2, [&] { return gpu_ws_tag_screen_mask_quad(sprite); }, 0},
        {"reveal edge, no side", 2, [&] { return gpu_ws_tag_reveal_edge_quad(q, 0); }, 0},
        {"reveal edge, both sides", 2, [&] { return gpu_ws_tag_reveal_edge_quad(q, 3); }, 1},
        {"reveal edge, one texel quad", 2, [&] { return gpu_ws_tag_reveal_edge_quad(tquad, 1); }, 1},
        {"radial scale 0.5", 2, [&] { return gpu_ws_tag_radial_screen_mask_quad(q, 0.5f); }, 0},
        {"radial scale 65", 2, [&] { return gpu_ws_tag_radial_screen_mask_quad(q, 65.f); }, 0},
        {"radial scale NaN", 2, [&] { return gpu_ws_tag_radial_screen_mask_quad(q, nan); }, 0},
        {"radial scale 2 on a shaded quad", 2, [&] { return gpu_ws_tag_radial_screen_mask_quad(gquad, 2.f); }, 1},
        {"repeat period 0", 2, [&] { return gpu_ws_tag_repeat_rect(sprite, 0); }, 0},
        {"repeat period 4097", 2, [&] { return gpu_ws_tag_repeat_rect(sprite, 4097); }, 0},
        {"repeat period 32", 2, [&] { return gpu_ws_tag_repeat_rect(sprite, 32); }, 1},
        {"black reveal of a quad", 2, [&] { return gpu_ws_tag_black_reveal_rect(q); }, 0},
        {"black reveal of a sprite", 2, [&] { return gpu_ws_tag_black_reveal_rect(sprite); }, 1},
        {"feedback of a sprite", 2, [&] { return gpu_ws_tag_feedback_rect(sprite); }, 1},
        {"background, opaque quad", 2, [&] { return gpu_ws_tag_background_prim(q); }, 1},
        {"background, semi-transparent quad", 2,
         [&] {
             packet(q + 0x400, {0x2A101010u, 0, 0x00000140u, 0x00F00000u, 0x00F00140u});
             return gpu_ws_tag_background_prim(q + 0x400);
         },
         0},
        {"present kind 3", 0, [&] { return gpu_present_tag_prim(q, 3); }, 0},
        {"present kind 2 in any mode", 0, [&] { return gpu_present_tag_prim(q, 2); }, 1},
        {"HUD anchor with widescreen off", 0, [&] { return gpu_ws_tag_hud_prim(q, 1); }, 0},
        {"HUD anchor, unaligned", 1, [&] { return gpu_ws_tag_hud_prim(q + 2, 1); }, 0},
        {"HUD anchor, the last word address", 1, [&] { return gpu_ws_tag_hud_prim(0xFFFFFFFCu, 1); }, 0},
        {"HUD anchor, not a drawing command", 1,
         [&] {
             packet(q + 0x500, {0xE1000000u});
             return gpu_ws_tag_hud_prim(q + 0x500, 1);
         },
         0},
        {"screen prim with widescreen off", 0, [&] { return gpu_ws_tag_screen_prim(q, 0); }, 0},
        {"tiled strip, tile wider than the span", 0, [&] { return gpu_ws_tag_tiled_strip(q, 0, 8, 16); }, 0},
        {"stretched, empty range", 0, [&] { return gpu_ws_tag_stretched_prim(q, 10, 10, 0, 320); }, 0},
        {"role of the key 0", 0, [&] { return gpu_ws_tag_world_primitive(0, 1); }, 0},
    };
    for (const auto& c : cases) {
        ws_tags_reset();
        gpu_ws_configure(c.mode ? 16 : 4, c.mode ? 9 : 3, 0, 0, c.mode);
        EXPECT_EQ(c.tag(), c.stored) << c.name;
    }

    // What the stored kinds give back for the executing command.
    gpu_ws_configure(16, 9, 0, 0, 2);
    ws_tags_reset();
    ASSERT_EQ(gpu_ws_tag_reveal_edge_quad(q, 3), 1);
    ASSERT_EQ(gpu_present_tag_prim(q, 2), 1);
    ASSERT_EQ(gpu_ws_tag_radial_screen_mask_quad(q, 2.5f), 1);
    execute(q);
    int32_t side = 9, anchor = 9, hidden = 0;
    float scale = 0;
    EXPECT_EQ(ws_reveal_edge_tag(&side), 1);
    EXPECT_EQ(side, 0) << "both sides";
    EXPECT_EQ(ws_present_tag(&anchor, &hidden), 1);
    EXPECT_EQ(anchor, 0);
    EXPECT_EQ(hidden, 1);
    EXPECT_EQ(ws_radial_screen_mask_tag(&scale), 1);
    EXPECT_EQ(scale, 2.5f);
    ASSERT_EQ(gpu_present_tag_prim(q, -1), 1);
    EXPECT_EQ(ws_present_tag(&anchor, &hidden), 1);
    EXPECT_EQ(anchor, -1);
    EXPECT_EQ(hidden, 0);
}

// Both facts of a role can hold for one packet in one frame; a new frame
// starts them afresh.
TEST_F(WsTags, RoleFactsAddUpWithinAFrame) {
    ASSERT_EQ(gpu_ws_tag_hud_primitive(kNode, -3), 1);
    ASSERT_EQ(gpu_ws_tag_world_primitive(kNode, 1), 1);
    rect(kNode, 0x00200008u);
    execute(kNode);
    int32_t side = 0, world = 0;
    ASSERT_EQ(ws_primitive_role(&side, &world), 1);
    EXPECT_EQ(side, -1);
    EXPECT_EQ(world, 1);
    s_frame_count = 5001;
    ASSERT_EQ(gpu_ws_tag_world_primitive(kNode, 1), 1);
    ASSERT_EQ(ws_primitive_role(&side, &world), 1);
    EXPECT_EQ(side, 0) << "the side was of another frame";
    s_frame_count = 5004;
    EXPECT_EQ(ws_primitive_role(&side, &world), 0);
}

TEST_F(WsTags, HudTaggingCountsCallsAndRejections) {
    rect(kNode, 0x00200008u);
    EXPECT_EQ(gpu_ws_tag_hud_prim(kNode, 1), 0) << "widescreen off";
    gpu_ws_configure(16, 9, 0, 0, 1);
    EXPECT_EQ(gpu_ws_tag_hud_prim_projected(kNode, 1), 1);
    const WsTagStats s = hud_stats();
    EXPECT_EQ(s.calls, 2u);
    EXPECT_EQ(s.rejected, 1u);
    EXPECT_EQ(s.last_tag_frame, 5000u);
    WsTagStats world{}, hud{};
    world.calls = hud.calls = 7;
    gpu_ws_get_role_stats(&world, &hud);
    EXPECT_EQ(world.calls + hud.calls, 0u) << "role statistics are not kept";
}

TEST_F(WsTags, GteScreenCoordinatesStayRecentForEightFrames) {
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_full_2d(1);
    ASSERT_EQ(gpu_ws_set_gte_sxy_tracking(1), 1);
    gpu_ws_note_gte_sxy(100, -20);
    const struct {
        int age;
        int recent;
    } cases[] = {{0, 1}, {8, 1}, {9, 0}};
    for (const auto& c : cases) {
        s_frame_count = uint64_t(5000 + c.age);
        EXPECT_EQ(gpu_ws_gte_sxy_recent(100, -20), c.recent) << "age " << c.age;
    }
    EXPECT_EQ(gpu_ws_gte_sxy_recent(101, -20), 0);
    // A vertex the GTE projects marks its saturated screen position.
    gte_write_ctrl(&ctx, 0, 0x1000);  // rotation: identity
    gte_write_ctrl(&ctx, 2, 0x1000);
    gte_write_ctrl(&ctx, 4, 0x1000);
    gte_write_ctrl(&ctx, 26, 200);  // H
    gte_write_data(&ctx, 0, uint32_t(uint16_t(-40)) << 16 | 60);  // VX 60, VY -40
    gte_write_data(&ctx, 1, 400);  // VZ
    EXPECT_EQ(gpu_ws_gte_sxy_recent(30, -20), 0);
    psx_hle_gte_execute(&ctx, 0x00080001u);  // RTPS, sf
    const uint32_t sxy2 = gte_read_data(&ctx, 14);
    const int32_t sx = int16_t(sxy2 & 0xFFFF), sy = int16_t(sxy2 >> 16);
    EXPECT_EQ(sx, 30);
    EXPECT_EQ(sy, -20);
    EXPECT_EQ(gpu_ws_gte_sxy_recent(sx, sy), 1);
    gpu_ws_set_gte_sxy_tracking(0);
}

}  // namespace

namespace {

// In screen transform at 16:9 (r = 3/4) a screen-tagged flat quad keeps its
// shape about its anchor: x' = a + rnd((x - a) * r), halves away from zero.
TEST_F(WsTags, ScreenTaggedQuadsKeepTheirShapeAboutTheAnchor) {
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_full_2d(1);
    const struct {
        const char* name;
        int32_t anchor;
        int xs[4], want[4];
    } cases[] = {
        {"left anchor", 0, {100, 102, 100, 102}, {75, 77, 75, 77}},
        {"right anchor", 320, {300, 301, 300, 301}, {305, 306, 305, 306}},
        {"centre, both sides", 160, {150, 170, 150, 170}, {152, 168, 152, 168}},
    };
    for (const auto& c : cases) {
        ws_tags_reset();
        packet(kNode, {0x28101010u, uint32_t(c.xs[0]), uint32_t(c.xs[1]), 0x00100000u | uint32_t(c.xs[2]),
                       0x00100000u | uint32_t(c.xs[3])});
        ASSERT_EQ(gpu_ws_tag_screen_prim(kNode, c.anchor), 1) << c.name;
        execute(kNode);
        int xs[4] = {c.xs[0], c.xs[1], c.xs[2], c.xs[3]};
        EXPECT_EQ(ws_screen_transform_quad(xs), 1) << c.name;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(xs[i], c.want[i]) << c.name << " x" << i;
    }
    // Native wide, or a stretch tag (which carries no words): untouched.
    int xs[4] = {100, 102, 100, 102};
    gpu_ws_configure(16, 9, 0, 0, 2);
    EXPECT_EQ(ws_screen_transform_quad(xs), 0);
    gpu_ws_configure(16, 9, 0, 0, 1);
    ws_tags_reset();
    ASSERT_EQ(gpu_ws_tag_stretched_prim(kNode, 0, 320, 0, 320), 1);
    execute(kNode);
    EXPECT_EQ(ws_screen_transform_quad(xs), 0);
    EXPECT_EQ(xs[0], 100);
}

}  // namespace

namespace {

// A render pass's guest code may tag; the pass puts the tables back.
TEST_F(WsTags, ARenderPassLeavesTheTablesAsItFoundThem) {
    gpu_ws_configure(16, 9, 0, 0, 1);
    rect(kNode, 0x00200008u);
    rect(kNode + kStride, 0x00200009u);
    ASSERT_EQ(gpu_ws_tag_hud_prim(kNode, -1), 1);
    ASSERT_EQ(gpu_pass_checkpoint_save(), 1);
    ASSERT_EQ(gpu_ws_tag_hud_prim(kNode + kStride, 1), 1);
    ASSERT_EQ(gpu_ws_tag_hud_prim(kNode, 1), 1);
    EXPECT_EQ(anchor_lookup(kNode + kStride), 'h');
    gpu_pass_checkpoint_restore();
    int32_t anchor = 0;
    EXPECT_EQ(anchor_lookup(kNode + kStride), '-') << "the pass's tag is gone";
    EXPECT_EQ(anchor_lookup(kNode, &anchor), 'h');
    EXPECT_EQ(anchor, -1) << "the tag as it was before the pass";
    const WsTagStats s = hud_stats();
    EXPECT_EQ(s.calls, 1u) << "the pass's calls are not counted";

    // Tables without a tag before the pass are empty again after it.
    ws_tags_reset();
    ASSERT_EQ(gpu_pass_checkpoint_save(), 1);
    ASSERT_EQ(gpu_ws_tag_hud_prim(kNode, 1), 1);
    gpu_pass_checkpoint_restore();
    EXPECT_EQ(anchor_lookup(kNode), '-');
    EXPECT_EQ(hud_stats().calls, 0u);
}

}  // namespace

namespace {

// Without gates or switches, a frame counts as a game frame while a sprite
// was tagged within the last 2 frames.
TEST_F(WsTags, ARecentSpriteTagMakesAGameFrame) {
    gpu_ws_configure(16, 9, 0x80090000u, 0, 1);
    EXPECT_EQ(ws_game_mode(), 0) << "no tag yet";
    ctx.r[4] = kNode;
    ASSERT_EQ(psx_ws_sprite_tag(&ctx), 1);
    const struct { int age, game; } cases[] = {{0, 1}, {2, 1}, {3, 0}};
    for (const auto& c : cases) {
        s_frame_count = uint64_t(5000 + c.age);
        EXPECT_EQ(ws_game_mode(), c.game) << "age " << c.age;
        WsDebugRecord d;
        gpu_ws_get_debug(&d);
        EXPECT_EQ(d.last_tag_frame, 5000u);
    }
}

// What the renderer saw for each textured rectangle: its x and the present tag's
// hide and shift at that moment.
struct SeenRect {
    int x, hidden, dx;
};
constexpr int kTagNone = -99999;
std::vector<SeenRect> s_seen;
void spy_rect(int x, int, int, int, int, int, uint16_t, uint16_t, uint16_t) {
    s_seen.push_back({x, gpu_present_hidden, gpu_present_dx});
}

// A 16x16 textured rectangle at x (never culled by the drawing area).
void sprite(uint32_t node, uint32_t x) { packet(node, {0x64808080u, x, 0, 0x00100010u}); }

// The packet at `node` sent by linked-list DMA, as a title sends its lists.
void send_list(uint32_t node) {
    psx_write_word(node, (psx_read_word(node) & 0xFF000000u) | 0xFFFFFFu);
    psx_write_word(0x1F8010F0, 0x0FFFFFFF);
    psx_write_word(0x1F8010A0, node & 0x1FFFFFu);
    psx_write_word(0x1F8010A4, 0);
    psx_write_word(0x1F8010A8, 0x01000401);
    for (int i = 0; i < 10000 && dma_gpu_linked_list_active(); ++i) dma_advance(1);
}

// Present tags reach the renderer for the tagged packet's own draw: hidden,
// or moved toward its side by the native-wide offset; a world role gives the
// packet's X their full 16 bits in native wide.
TEST_F(WsTags, PresentTagsAndWorldRolesReachTheRendererForTheirPacket) {
    interrupts_init();
    dma_init();
    gpu_init();
    gpu_write_gp1(0x08000001u);  // 320 wide
    GrBackend spy = *gr_backend_table();
    spy.draw_textured_rect = spy_rect;
    const GrBackend* was = gr_backend_table();
    gr_backend_table_replace(&spy);
    gpu_write_gp0(0xE3000000u);
    gpu_write_gp0(0xE4000000u | 511u << 10 | 1023u);  // drawing area: all of VRAM
    gpu_write_gp0(0xE5000000u);
    gpu_ws_set_full_2d(1);  // a game frame: native wide is in force at 16:9
    const uint32_t node = kNode;
    const struct {
        const char* name;
        int mode;
        std::function<void()> tag;
        uint32_t x;  // the vertex word's low half
        SeenRect want;  // x kTagNone: not drawn
        int offset_x;
    } cases[] = {
        {"untagged", 2, [] {}, 100, {100, 0, 0}},
        {"left", 2, [&] { gpu_present_tag_prim(node, -1); }, 100, {100, 0, -53}},
        {"right", 2, [&] { gpu_present_tag_prim(node, 1); }, 100, {100, 0, 53}},
        {"centre", 2, [&] { gpu_present_tag_prim(node, 0); }, 100, {100, 0, 0}},
        {"hidden", 2, [&] { gpu_present_tag_prim(node, 2); }, 100, {100, 1, 0}},
        {"right without native wide", 1, [&] { gpu_present_tag_prim(node, 1); }, 100, {100, 0, 0}},
        {"right, the packet rewritten after tagging",
         2,
         [&] {
             gpu_present_tag_prim(node, 1);
             sprite(node, 101);
         },
         100,
         {101, 0, 0}},
        // With a drawing offset that brings x 1100 (or -1030) into VRAM: the
        // 11-bit reading puts it at -948 (or 1018), outside, and nothing is drawn.
        {"X past 1023 untagged: 11 bits", 2, [] {}, 1100, {kTagNone, 0, 0}, -1000},
        {"X past 1023, world role", 2, [&] { gpu_ws_tag_world_primitive(node, 1); }, 1100, {100, 0, 0}, -1000},
        {"X below -1024, world role", 2, [&] { gpu_ws_tag_world_primitive(node, 1); }, 0xFBFA, {-7, 0, 0}, 1023},
        {"X past 1023, world role without native wide",
         1,
         [&] { gpu_ws_tag_world_primitive(node, 1); },
         1100,
         {kTagNone, 0, 0},
         -1000},
        {"X past 1023, HUD role", 2, [&] { gpu_ws_tag_hud_primitive(node, 1); }, 1100, {kTagNone, 0, 0}, -1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ws_tags_reset();
        gpu_ws_configure(16, 9, 0, 0, c.mode);
        sprite(node, c.x);
        c.tag();
        gpu_write_gp0(0xE5000000u | (uint32_t(c.offset_x) & 0x7FF));
        s_seen.clear();
        send_list(node);
        gpu_write_gp0(0xE5000000u);
        if (c.want.x == kTagNone) {
            EXPECT_TRUE(s_seen.empty());
            continue;
        }
        ASSERT_EQ(s_seen.size(), 1u);
        EXPECT_EQ(s_seen[0].x, c.want.x);
        EXPECT_EQ(s_seen[0].hidden, c.want.hidden);
        EXPECT_EQ(s_seen[0].dx, c.want.dx);
        EXPECT_EQ(gpu_present_hidden | gpu_present_dx, 0) << "both end with the command";
        // The same words fed straight to GP0 (no packet) take no tag.
        if (c.want.dx || c.want.hidden) {
            s_seen.clear();
            for (uint32_t w : {0x64808080u, 100u, 0u, 0x00100010u}) gpu_write_gp0(w);
            ASSERT_EQ(s_seen.size(), 1u);
            EXPECT_EQ(s_seen[0].dx | s_seen[0].hidden, 0);
        }
    }
    gpu_ws_set_full_2d(0);
    gr_backend_table_replace(was);
}

}  // namespace

// The backdrop class of the executing packet, step by step: a background
// tag wins, a world role vetoes, textured polygons are edges, the phase
// backdrop holds until the frame's first shaded polygon, and otherwise a
// general tag decides. The counts of the frame publish when it ends.
TEST_F(WsTags, BackdropClassFollowsTagsRolesEdgesAndThePhase) {
    const uint32_t flat = kNode, textured = kNode + kStride, tagged = kNode + 2 * kStride;
    packet(flat, {0x28C80000u, 0x00080004u, 0x0008013Cu, 0x00E80004u, 0x00E8013Cu});
    packet(textured, {0x2C808080u, 0x00080004u, 0, 0x0008013Cu, 0x000A0000u, 0x00E80004u, 0, 0x00E8013Cu, 0});
    packet(tagged, {0x28C80000u, 0x00080004u, 0x0008013Cu, 0x00E80004u, 0x00E8013Cu});
    const struct {
        const char* name;
        int mode, phase, edges;
        const char* setup;  // b background tag, w world role, s screen tag, 3 a shaded polygon ran
        uint32_t node;
        int cls, tag;
    } cases[] = {
        {"nothing switched", 2, 0, 0, "", flat, 0, 0},
        {"background tag", 2, 0, 0, "b", flat, 1, 1},
        {"background tag beats a world role", 2, 1, 0, "bw", flat, 1, 1},
        {"world role", 2, 1, 1, "w", textured, 0, 0},
        {"textured edge", 2, 0, 1, "", textured, 2, 0},
        {"flat polygon is no edge", 2, 0, 1, "", flat, 0, 0},
        {"phase before shaded polygons", 2, 1, 0, "", flat, 1, 0},
        {"phase after a shaded polygon", 2, 1, 0, "3", flat, 0, 0},
        {"screen tag in mode 1", 1, 0, 0, "s", tagged, 1, 1},
        {"screen tag checked in mode 2", 2, 0, 0, "s", tagged, 0, 0},
        {"screen tag after a shaded polygon", 1, 0, 0, "s3", tagged, 0, 0},
        {"mode 0", 0, 0, 1, "", flat, 0, 0},
    };
    for (const auto& c : cases) {
        gpu_ws_engine_reset();
        ws_tags_reset();
        ws_frame_records_reset();
        s_frame_count = 5000;
        gpu_ws_configure(c.mode ? 16 : 4, c.mode ? 9 : 3, 0, 0, c.mode);
        gpu_ws_set_full_2d(1);  // a game frame: native wide is in force at 16:9
        gpu_ws_set_nw_phase_backdrop(c.phase);
        gpu_ws_set_nw_textured_edges(c.edges);
        const std::string setup = c.setup;
        if (setup.find('b') != std::string::npos) { ASSERT_EQ(gpu_ws_tag_background_prim(c.node), 1) << c.name; }
        if (setup.find('w') != std::string::npos) { ASSERT_EQ(gpu_ws_tag_world_primitive(c.node, 1), 1) << c.name; }
        if (setup.find('s') != std::string::npos) { ASSERT_EQ(gpu_ws_tag_screen_prim(c.node, 160), 1) << c.name; }
        ws_bg_phase_note(0x28);
        if (setup.find('3') != std::string::npos) ws_bg_phase_note(0x38);
        execute(c.node);
        EXPECT_EQ(psx_ws_prim_in_backdrop(), c.cls) << c.name;
        EXPECT_EQ(psx_ws_prim_in_backdrop(), c.cls) << c.name << " (asked again)";
        uint32_t matched = 9, by_tag = 9;
        gpu_ws_dbg_gate_counts(&matched, &by_tag);
        EXPECT_EQ(matched, 0u) << c.name << ": the frame has not ended";
        s_frame_count = 5001;
        gpu_ws_dbg_gate_counts(&matched, &by_tag);
        EXPECT_EQ(matched, c.cls ? 2u : 0u) << c.name;
        EXPECT_EQ(by_tag, c.tag ? 2u : 0u) << c.name;
        s_frame_count = 5003;
        gpu_ws_dbg_gate_counts(&matched, &by_tag);
        EXPECT_EQ(matched, 0u) << c.name << ": a frame without matches";
    }
    gpu_ws_set_nw_phase_backdrop(0);
    gpu_ws_set_nw_textured_edges(0);
}
