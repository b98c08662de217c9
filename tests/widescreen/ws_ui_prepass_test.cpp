// The UI pre-pass over linked lists in guest RAM: what it keeps, how it
// groups and anchors, when it throws itself away, and what the GPU then
// draws with it in screen-transform mode at 16:9 (squash 3/4).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "../gpu/gpu_test_util.h"
#include "psx_dma.h"
#include "psx_irq.h"
#include "psx_memory.h"
#include "psx_mod_memory.h"
#include "psx_ws_engine.h"
#include "psx_ws_tags.h"
#include "psx_ws_ui.h"
#include "ws_test_memory.h"

using gputest::xy;

namespace {

using Node = std::vector<uint32_t>;  // a node's words; empty is an ordering-table slot
// write_chain gives it a header with a count of 0 and a link, no command words. The lists use it
// to separate ranks: items after the second slot of a list are expected at rank 1.
const Node kSlot{};

// write_chain ORs a node's address into the low 24 bits of the header before it, so the base must
// fit there; with a segment bit such as 0x80000000 set, the link would spill into the word count.
constexpr uint32_t kPrepassBase = 0x00100000u;

// A 16x16 sprite (raw texture, `clut` in its CLUT halfword) and an untextured rectangle.
Node sprite16(int x, int y, uint32_t clut = 0x0010) { return {0x7D000000u, xy(x, y), clut << 16}; }
// The CLUT halfword is fixed at 0x0010, so all of these sprites can count as one family.
Node sprite8(int x, int y) { return {0x75000000u, xy(x, y), 0x00100000u}; }
Node panel(int x, int y, int w, int h) { return {0x60202020u, xy(x, y), uint32_t(h) << 16 | uint32_t(w)}; }

// Each test writes a list with chain(), runs the pre-pass over it directly or through the DMA, and
// reads the outcome back with groups(). The widescreen switches are global to the engine, so SetUp
// states every one the tests depend on.
class WsUiPrepass : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure here makes gtest skip the test body, so no list is written to memory
        // that did not come up.
        ASSERT_EQ(wstest::blank_memory("ws_ui"), 0);
        interrupts_init();
        dma_init();
        gputest::fresh_gpu();
        // 320x240, the drawing area the whole screen.
        for (uint32_t w : {0x08000001u, 0x05000000u, 0x06C60260u, 0x07042018u, 0x03000000u}) gpu_write_gp1(w);
        // The second word is the bottom right corner: 0x13F = 319 in its low ten bits and 239 in
        // the next ten. The drawing offset is 0, so packet coordinates are screen coordinates.
        for (uint32_t w : {0xE3000000u, 0xE403BD3Fu, 0xE5000000u}) gpu_write_gp0(w);
        gpu_ws_engine_reset();
        gpu_ws_set_full_2d(1);
        // The pairwise grouping test switches this on and leaves it on; clearing it here keeps the
        // dense-screen case independent of test order.
        gpu_ws_set_gte_game_mode(0);
        gpu_ws_configure(16, 9, 0, 0, 1);
        gpu_ws_set_auto_ui_in_place(0);
        gpu_ws_set_auto_ui_proportional(0);
        gpu_ws_set_auto_ui_squash(1);
    }
    void TearDown() override {
        gpu_ws_set_auto_ui_squash(0);
        gpu_ws_configure(4, 3, 0, 0, 0);
        gpu_ws_set_full_2d(0);
    }

    // The nodes chained in order from kPrepassBase; node i's address in at[i].
    uint32_t chain(const std::vector<Node>& nodes) {
        // Index i counts the slots too, so with one leading slot the first drawn packet is at[1].
        at = wstest::write_chain(kPrepassBase, nodes);
        return at.empty() ? 0 : at[0];
    }

    static nlohmann::json groups() {
        std::vector<char> b(512 * 1024);
        const int n = psx_ws_ui_groups_json(b.data(), int(b.size()));
        // The call writes bare JSON members and returns their length, so braces are added to make
        // one object of them.
        return nlohmann::json::parse("{" + std::string(b.data(), size_t(n)) + "}");
    }

    std::vector<uint32_t> at;
};

// Roots of the kept items, in item order.
std::vector<unsigned> roots(const nlohmann::json& g) {
    // A root is an index into the kept items, not into the list's nodes: slots and dropped packets
    // take no number.
    std::vector<unsigned> r;
    for (const auto& it : g["items"]) r.push_back(it["root"].get<unsigned>());
    return r;
}
std::vector<int> anchors(const nlohmann::json& g) {
    std::vector<int> r;
    for (const auto& it : g["items"]) r.push_back(it["anchor"].get<int>());
    return r;
}

struct GroupCase {
    const char* name;
    std::vector<Node> nodes;
    unsigned n;
    // Left empty where the case does not check the grouping.
    std::vector<unsigned> roots;
    std::vector<int> anchors;
    unsigned too_big, backing;
};

TEST_F(WsUiPrepass, KeepsTheInterfaceRankAndGroupsItByFamilyAndGap) {
    // Covers all of 320x240, so it is counted under too_big and never becomes an item that could
    // draw the text into its group.
    const Node fade = {0x2A000000u, xy(0, 0), xy(320, 0), xy(0, 240), xy(320, 240)};
    std::vector<Node> dense = {kSlot, kSlot};
    // Eight columns 36 apart leave 28 clear pixels between 8-pixel sprites, past the 24-pixel
    // joining limit. The first column's centre, 14, would anchor left and the last one's, 266,
    // right, so 160 for all 32 shows the dense rule at work.
    for (int i = 0; i < 32; ++i) dense.push_back(sprite8(10 + 36 * (i % 8), 20 + 40 * (i / 8)));
    // The gaps run from one box's right edge to the next one's left: 136 - 116 = 20 joins, 146 -
    // 116 = 30 does not. With different CLUTs, 120 - 116 = 4 is close enough but the panel lies
    // between in list order; the stacked pair overlaps in x and is 118 - 116 = 2 apart in y, which
    // joins whatever the order.
    const GroupCase cases[] = {
        {"a fade quad over text: dropped, the text one left group",
         {kSlot, kSlot, sprite8(20, 200), sprite8(30, 200), sprite8(40, 200), fade},
         3,
         {0, 0, 0},
         {0, 0, 0},
         1,
         0},
        {"one family 20 pixels apart: one group",
         {kSlot, sprite16(100, 100), sprite16(136, 100)},
         2,
         {0, 0},
         {160, 160},
         0,
         0},
        {"one family 30 pixels apart: two groups",
         {kSlot, sprite16(100, 100), sprite16(146, 100)},
         2,
         {0, 1},
         {160, 160},
         0,
         0},
        {"another CLUT with a command between, apart: never joined",
         {kSlot, sprite16(100, 100, 1), panel(280, 10, 8, 8), sprite16(120, 100, 2)},
         3,
         {0, 1, 2},
         {160, 320, 160},
         0,
         0},
        {"another CLUT stacked 2 pixels below: joined",
         {kSlot, sprite16(100, 100, 1), panel(280, 10, 8, 8), sprite16(104, 118, 2)},
         3,
         {0, 1, 0},
         {160, 320, 160},
         0,
         0},
        {"a panel one slot below that holds the text: kept with it",
         {kSlot, panel(270, 20, 40, 30), kSlot, sprite8(280, 30), sprite8(290, 30)},
         3,
         {0, 0, 0},
         {320, 320, 320},
         0,
         1},
        {"32 kept items: a dense screen about the centre", dense, 32, {}, std::vector<int>(32, 160), 0, 0},
    };
    for (const GroupCase& c : cases) {
        gpu_ws_prepass_linked_list(chain(c.nodes));
        const nlohmann::json g = groups();
        // Fatal, because the vectors compared below only make sense for the expected number of
        // items.
        ASSERT_EQ(g["n"].get<unsigned>(), c.n) << c.name << " " << g.dump();
        if (!c.roots.empty()) { EXPECT_EQ(roots(g), c.roots) << c.name; }
        EXPECT_EQ(anchors(g), c.anchors) << c.name;
        EXPECT_EQ(g["rejected"]["too_big"].get<unsigned>(), c.too_big) << c.name;
        EXPECT_EQ(g["backing_panels"].get<unsigned>(), c.backing) << c.name;
        EXPECT_EQ(g["dense"].get<int>(), c.n == 32 ? 1 : 0) << c.name;
    }
}

// Grouping many items at once gives the roots of the plain rule: every pair
// in ascending (i, j) order, the root of j's set linked under i's.
TEST_F(WsUiPrepass, ManyItemsGroupAsThePairwiseRuleSays) {
    gpu_ws_set_gte_game_mode(1);  // not a dense screen
    struct Box {
        int x, y, w, h;
        uint32_t clut;
    };
    // 16x16 sprites; then textured rectangles from 1 to 80 wide, so that a
    // wide box reaches boxes that start far to its right.
    const struct {
        const char* name;
        bool varied;
    } layouts[] = {{"16x16 sprites", false}, {"rectangles of many widths", true}};
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        // The standard fixes mt19937's output for a seed, and the plain modulo avoids
        // library-dependent distributions, so every platform builds the same boxes.
        std::mt19937 rng(65);
        std::vector<Node> nodes = {kSlot};
        std::vector<Box> boxes;
        for (int i = 0; i < 81; ++i) {
            Box b = {int(rng() % 300), int(rng() % 220), 16, 16, uint32_t(rng() % 64)};
            if (layout.varied) {
                b.w = 1 + int(rng() % 80);
                b.h = 4 + int(rng() % 12);
                // Only four CLUTs, so that many pairs share a family and the wide same-family rule
                // is exercised often.
                b.clut = uint32_t(rng() % 4);
                nodes.push_back({0x65000000u, xy(b.x, b.y), b.clut << 16, uint32_t(b.h) << 16 | uint32_t(b.w)});
            } else {
                nodes.push_back(sprite16(b.x, b.y, b.clut));
            }
            boxes.push_back(b);
        }
        gpu_ws_prepass_linked_list(chain(nodes));
        const nlohmann::json g = groups();
        // From here on item i is taken to be boxes[i], which holds only if nothing was dropped;
        // the leading slot is no item.
        ASSERT_EQ(g["n"].get<size_t>(), boxes.size()) << g["rejected"].dump();
        std::vector<unsigned> parent(boxes.size());
        for (unsigned i = 0; i < parent.size(); ++i) parent[i] = i;
        const auto root = [&](unsigned i) {
            while (parent[i] != i) i = parent[i];
            return i;
        };
        // The family key comes from the pre-pass's own output and is found by the box's position
        // in the vector, so the argument must be a reference to an element of boxes; a copy would
        // give a meaningless index.
        const auto key = [&](const Box& b) { return g["items"][&b - boxes.data()]["key"].get<std::string>(); };
        for (unsigned i = 0; i < boxes.size(); ++i)
            for (unsigned j = i + 1; j < boxes.size(); ++j) {
                const Box &a = boxes[i], &b = boxes[j];
                const int vgap = std::max(0, std::max(a.y, b.y) - std::min(a.y + a.h, b.y + b.h));
                // Left signed, unlike vgap: below 0 the boxes overlap in x, while 0 means they
                // just touch and falls under the side-by-side rules.
                const int hgap = std::max(a.x, b.x) - std::min(a.x + a.w, b.x + b.w);
                const bool same = key(a) == key(b);
                // Overlapping in x, a pair joins when less than 5 pixels apart in y, or at any
                // height within one family. Side by side, one family joins up to 24 pixels, again
                // at any height; different families must also be neighbours in the list and at
                // most 4 pixels apart in y.
                const bool join = hgap < 0 ? (vgap < 5 || same)
                                  : same   ? hgap <= 24
                                           : j == i + 1 && hgap <= 24 && vgap <= 4;
                // The direction decides which index names the group, and it need not be the
                // lowest. If (0, 5) joins and then (1, 5) does, the root of 5 is 0, so 0 is linked
                // under 1 and the group's root becomes 1.
                if (join && root(i) != root(j)) parent[root(j)] = root(i);
            }
        std::vector<unsigned> want;
        for (unsigned i = 0; i < boxes.size(); ++i) want.push_back(root(i));
        EXPECT_EQ(roots(g), want);
        // Sorting loses the item order, so it comes after the comparison; std::unique needs equal
        // roots side by side to count them.
        std::sort(want.begin(), want.end());
        const size_t groups_n = size_t(std::unique(want.begin(), want.end()) - want.begin());
        EXPECT_GT(groups_n, 5u) << "several groups";
        EXPECT_LT(groups_n, boxes.size() / 2) << "and many joins";
    }
}

TEST_F(WsUiPrepass, CountsWhatItCannotPlace) {
    const Node line = {0x40FFFFFFu, xy(0, 0), xy(50, 50)};
    const Node degenerate = {0x60FFFFFFu, xy(10, 10), 0x00100000u};  // width 0
    // The second corner is at y 12 instead of 10, so the top edge is not level.
    const Node skewed = {0x28FFFFFFu, xy(10, 10), xy(30, 12), xy(10, 30), xy(30, 30)};
    gpu_ws_prepass_linked_list(chain({kSlot, sprite8(50, 50), kSlot, line, degenerate, skewed, sprite8(60, 50)}));
    const nlohmann::json g = groups();
    EXPECT_EQ(g["rejected"]["opcode"].get<unsigned>(), 1u) << g.dump();
    EXPECT_EQ(g["rejected"]["degenerate"].get<unsigned>(), 1u);
    EXPECT_EQ(g["rejected"]["not_axis"].get<unsigned>(), 1u);
    // The sprite of the lower rank and the skewed quad (not enclosed) are dropped.
    EXPECT_EQ(g["rank"].get<int>(), 1);
    EXPECT_EQ(g["n"].get<unsigned>(), 1u);
    // The sprite before the second slot and the skewed quad, which is thus counted under not_axis
    // as well. The line and the zero-width rectangle appear only under their own reasons.
    EXPECT_EQ(g["rejected"]["rank"].get<unsigned>(), 2u);
    ASSERT_EQ(g["rank_dropped"].size(), 2u);
    EXPECT_EQ(g["rank_dropped"][0]["op"], "75");
    EXPECT_EQ(g["rank_dropped"][1]["op"], "28");
}

// The title changes the list after the walk-ahead: the stepped transfer's
// check throws the pre-pass away once and names the node.
TEST_F(WsUiPrepass, AChangedNodeMakesThePrepassStale) {
    const uint32_t start = chain({kSlot, sprite8(20, 200), sprite8(30, 200)});
    gpu_ws_prepass_linked_list(start);
    ASSERT_EQ(groups()["n"].get<unsigned>(), 2u);
    EXPECT_EQ(gpu_ws_validate_linked_list_header(at[0], psx_read_word(at[0])), 1);
    EXPECT_EQ(gpu_ws_validate_linked_list_node(at[0], 0), 1);
    EXPECT_EQ(gpu_ws_validate_linked_list_node(at[1], 3), 1);
    // Past the header and the command word, so offset 8 is the position.
    psx_write_word(at[2] + 8, xy(34, 200));  // the sprite moved
    EXPECT_EQ(gpu_ws_validate_linked_list_node(at[2], 3), 0);
    nlohmann::json g = groups();
    EXPECT_EQ(g["n"].get<unsigned>(), 0u);
    // One counter per reason, reasons numbered from 1: changed words are reason 5, the last entry.
    EXPECT_EQ(g["stale_why"], nlohmann::json::array({0, 0, 0, 0, 1})) << g.dump();
    char want[16];
    std::snprintf(want, sizeof want, "0x%08X", psx_gpu_packet_key(at[2]));
    EXPECT_EQ(g["stale_addr"], want);
    // Nothing left to check against: counted once.
    EXPECT_EQ(gpu_ws_validate_linked_list_node(at[2], 3), 1);
    EXPECT_EQ(groups()["stale_why"][4].get<unsigned>(), 1u);

    // Another header than the walk saw, another word count.
    const struct {
        const char* name;
        uint32_t node, header_or_count;
        bool header;
        int reason;
    } cases[] = {
        {"header changed", 0, 0x02000000u, true, 3},
        {"word count changed", 1, 2, false, 4},
        {"node missing", 99, 3, false, 2},
    };
    for (const auto& c : cases) {
        // Each mismatch empties the pre-pass, so every case needs a fresh one to check against.
        gpu_ws_prepass_linked_list(start);
        ASSERT_EQ(groups()["n"].get<unsigned>(), 2u) << c.name;
        // Index 99 lies outside the list and stands for an address the walk never visited.
        const uint32_t node = c.node < at.size() ? at[c.node] : kPrepassBase + 0x8000;
        // For the slot, the link to at[1] stays right and only the count differs, 2 words instead
        // of 0, so it is the count that makes the header fail.
        const int r = c.header ? gpu_ws_validate_linked_list_header(node, c.header_or_count | at[1])
                               : gpu_ws_validate_linked_list_node(node, c.header_or_count);
        EXPECT_EQ(r, 0) << c.name;
        g = groups();
        EXPECT_EQ(g["stale_why"][c.reason - 1].get<unsigned>(), 1u) << c.name << " " << g.dump();
        EXPECT_EQ(g["n"].get<unsigned>(), 0u) << c.name;
    }
}

TEST_F(WsUiPrepass, FindsTheExecutingCommandsItemByItsKeyAndWords) {
    chain({kSlot, sprite8(20, 200), sprite8(30, 200)});
    gpu_ws_prepass_linked_list(at[0]);
    uint32_t words[3] = {0x75000000u, xy(30, 200), 0x00100000u};
    // A command is identified by the address of its first word, 4 past the node's header. The
    // words are reached through the pointer, so the later edit of words[1] is seen through this
    // same cmd.
    const WsUiCommand cmd{at[2] + 4, words, 3};
    const WsUiItem* it = ws_auto_ui_item(&cmd);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(ws_auto_ui_item(&cmd), it);
    const WsUiCommand elsewhere{at[2] + 0x100, words, 3};
    // An address without an item is simply not found, whereas a known address with other words, as
    // below, discards the whole pre-pass.
    EXPECT_EQ(ws_auto_ui_item(&elsewhere), nullptr);
    EXPECT_EQ(groups()["n"].get<unsigned>(), 2u) << "an unknown address changes nothing";
    words[1] = xy(31, 200);
    EXPECT_EQ(ws_auto_ui_item(&cmd), nullptr);
    const nlohmann::json g = groups();
    EXPECT_EQ(g["stale_why"][0].get<unsigned>(), 1u) << g.dump();
    EXPECT_EQ(g["n"].get<unsigned>(), 0u);
}

// Through the DMA and the software rasteriser: 16-pixel squares near each
// edge are drawn 12 wide, squeezed toward their edge; the backdrop stays.
TEST_F(WsUiPrepass, TheGpuDrawsTheListsInterfaceSqueezedTowardItsEdges) {
    const Node backdrop = {0x28C80000u, xy(4, 8), xy(316, 8), xy(4, 232), xy(316, 232)};
    const Node left = {0x60FFFFFFu, xy(16, 100), 0x00100010u}, right = {0x60FFFFFFu, xy(288, 100), 0x00100010u};
    // The slot after the backdrop puts the two squares in a higher rank than it. The test never
    // calls the pre-pass itself; the transfer has to bring it about.
    const uint32_t start = chain({kSlot, backdrop, kSlot, left, right});
    psx_write_word(0x1F8010F0, 0x0FFFFFFF);
    psx_write_word(0x1F8010A0, start);
    psx_write_word(0x1F8010A4, 0);
    // Channel control goes last, since this write starts the linked-list transfer from RAM with
    // the address already set.
    psx_write_word(0x1F8010A8, 0x01000401);
    // The bound turns a transfer that never finishes into a failed assertion instead of a hang.
    for (int i = 0; i < 100000 && dma_gpu_linked_list_active(); ++i) dma_advance(1);
    ASSERT_FALSE(dma_gpu_linked_list_active());
    const uint16_t* vram = gpu_get_vram() + 108 * 1024;
    std::string row;
    for (int x = 0; x < 320; ++x) row += vram[x] == 0x7FFF ? 'w' : vram[x] != 0 ? 'b' : '.';
    const auto run = [](char c, int n) { return std::string(size_t(n), c); };
    // About the left edge, 16 and 32 become 12 and 24; about 320, 288 and 304 become 296 and 308.
    // The backdrop still runs from 4 to 316.
    EXPECT_EQ(row, run('.', 4) + run('b', 8) + run('w', 12) + run('b', 272) + run('w', 12) + run('b', 8) + run('.', 4));
    WsUiStats s;
    ws_ui_stats(&s);
    EXPECT_EQ(s.transforms, 2u);
    EXPECT_EQ(s.rank, 1);
}

// An explicit HUD anchor tag wins over the group's anchor; a screen tag
// leaves the primitive to its own treatment.
TEST_F(WsUiPrepass, ExplicitTagsComeBeforeTheGroupsAnchor) {
    ws_tags_reset();
    const Node centre = {0x60FFFFFFu, xy(150, 100), 0x00100010u};
    chain({kSlot, centre, centre, centre});
    gpu_ws_prepass_linked_list(at[0]);
    // Tagged after the pre-pass on purpose: the tag is looked up when the command is transformed,
    // not when the list is walked.
    ASSERT_EQ(gpu_ws_tag_hud_prim(at[2], -1), 1);
    ASSERT_EQ(gpu_ws_tag_screen_prim(at[3], 100), 1);
    const struct {
        const char* name;
        uint32_t node;
        // About the centre, 160 - 10 * 3/4 = 152.5 gives 152; about the left edge, 150 * 3/4 =
        // 112.5 gives 113. The width is 16 * 3/4 = 12 both times.
        int moved, x, w;
    } cases[] = {
        {"the group's anchor, the centre", 1, 1, 152, 12},
        {"tagged left: about the left edge", 2, 1, 113, 12},
        {"a screen tag: left alone", 3, 0, 150, 16},
    };
    for (const auto& c : cases) {
        const uint32_t words[3] = {centre[0], centre[1], centre[2]};
        // Makes this packet the executing one; the tag lookups inside the transform go by it, so
        // it has to come first.
        ws_tags_begin_command(at[c.node] + 4, words, 3);
        const WsUiCommand cmd{at[c.node] + 4, words, 3};
        int x = 150, y = 100, w = 16, h = 16;
        EXPECT_EQ(ws_auto_ui_transform_rect(&cmd, &x, &y, &w, &h), c.moved) << c.name;
        EXPECT_EQ(x, c.x) << c.name;
        EXPECT_EQ(w, c.w) << c.name;
    }
    ws_tags_reset();
}

// Proportional placement past 16:9 scales a group in both axes about its
// anchor and vertical reference; at 16:9 it changes nothing.
TEST_F(WsUiPrepass, ProportionalSizeScalesOnlyPastSixteenByNine) {
    gpu_ws_set_auto_ui_proportional(1);
    EXPECT_DOUBLE_EQ(ws_auto_ui_size(), 1.0);
    gpu_ws_configure(21, 9, 0, 0, 1);
    // Equal to the square root of (16/9) / (21/9).
    EXPECT_NEAR(ws_auto_ui_size(), 0.8729, 1e-4);
    gpu_ws_set_auto_ui_squash(1);
    chain({kSlot, {0x60FFFFFFu, xy(0, 200), 0x00200040u}});
    gpu_ws_prepass_linked_list(at[0]);
    int x = 0, y = 200, w = 64, h = 32;
    uint32_t words[3] = {0x60FFFFFFu, xy(0, 200), 0x00200040u};
    const WsUiCommand cmd{at[1] + 4, words, 3};
    ASSERT_EQ(ws_auto_ui_transform_rect(&cmd, &x, &y, &w, &h), 1);
    // Anchor 0 (left third), reference the bottom 232 (below the middle); r = 4/7.
    EXPECT_EQ(x, 0);
    EXPECT_EQ(w, 32);  // 64 * 4/7 * 0.873
    // Height takes the size factor alone, without the squash: 32 * 0.873 rounds to 28. The bottom
    // edge stays at 232, so the top moves down to 204.
    EXPECT_EQ(y, 232 - 28);
    EXPECT_EQ(h, 28);
    gpu_ws_set_auto_ui_proportional(0);
}

TEST(WsUiGeometry, AnchorsByThirdsAndAxisAlignedCorners) {
    const struct {
        // The centre decides, against 320/3 = 106.7 and 213.3: 100+6 has its centre at 103 and
        // goes left, 106+10 at 111 goes to the middle, 210+5 at 212.5 is still in the middle, and
        // 215+10 at 220 goes right.
        int x, w, anchor;
    } thirds[] = {{0, 100, 0}, {100, 6, 0}, {106, 10, 160}, {200, 10, 160}, {210, 5, 160}, {215, 10, 320}};
    for (const auto& c : thirds) EXPECT_EQ(ws_ui_anchor_for_bounds(c.x, c.w, 320), c.anchor) << c.x << "+" << c.w;
    const struct {
        // An aligned quad uses just two x and two y values and has a corner at each of the four
        // combinations, in whatever order. The last row fails because x 1 is neither 0 nor 10.
        int xs[4], ys[4], aligned;
    } quads[] = {
        {{0, 10, 0, 10}, {0, 0, 5, 5}, 1},  // sprite order
        {{10, 0, 10, 0}, {5, 5, 0, 0}, 1},  // mirrored
        {{0, 10, 10, 0}, {0, 0, 5, 5}, 1},  // round the edge
        {{0, 10, 0, 10}, {0, 0, 0, 5}, 0},  // three corners
        {{0, 0, 0, 0}, {0, 0, 5, 5}, 0},  // no width
        {{0, 10, 1, 10}, {0, 0, 5, 5}, 0},
    };
    for (const auto& q : quads) EXPECT_EQ(ws_axis_aligned_quad(q.xs, q.ys), q.aligned);
}

}  // namespace
