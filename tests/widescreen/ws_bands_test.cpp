// Tagged packets in the native-wide bands, through the DMA's linked-list
// walk, the GP0 executor and the software rasteriser at 16:9 (320 wide, 240
// lines, offset 53): mask and edge pieces, repeated strips, black reveals,
// feedback continuations, the drawing phase and the display's switch-off.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "../gpu/gpu_test_util.h"
#include "psx_debug.h"
#include "psx_dma.h"
#include "psx_irq.h"
#include "psx_memory.h"
#include "psx_ws_bg2d.h"
#include "psx_ws_engine.h"
#include "psx_ws_tags.h"
#include "ws_test_memory.h"

using gputest::xy;

namespace {

using Node = std::vector<uint32_t>;
constexpr uint32_t kBase = 0x00100000u;
constexpr int kOff = 53, kWide = 426;

class WsBands : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(wstest::blank_memory("ws_bands"), 0);
        interrupts_init();
        dma_init();
        gputest::fresh_gpu(true);
        frame0 = s_frame_count;
        s_frame_count = 7000;
        gpu_ws_engine_reset();
        ws_tags_reset();
        gpu_ws_set_full_2d(1);
        gpu_ws_configure(16, 9, 0, 0, 2);
        show(0);
        area(0);
    }
    void TearDown() override {
        gpu_ws_set_clear_reveal(0);
        gpu_ws_configure(4, 3, 0, 0, 0);
        gpu_ws_set_full_2d(0);
        ws_tags_reset();
        ws_tags_begin_command(0xFFFFFFFFu, nullptr, 0);
        gpu_ws_engine_reset();
        gputest::fresh_gpu();
        s_frame_count = frame0;
    }

    // 320x240 (lines 16..256) shown from VRAM x, then the frame host's once-a-frame step.
    static void show(int x) {
        for (uint32_t w : {0x08000001u, 0x05000000u | uint32_t(x), 0x06C60260u, 0x07040010u, 0x03000000u})
            gpu_write_gp1(w);
        ws_nw_sync_target();
    }
    // The drawing area (and offset) on the frame at VRAM x.
    static void area(int x) {
        for (uint32_t w : {0xE3000000u | uint32_t(x), 0xE403BC00u | uint32_t(x + 319), 0xE5000000u | uint32_t(x)})
            gpu_write_gp0(w);
    }

    // The nodes chained from kBase (node i at at[i]), tagged by `tag`, then
    // sent by one linked-list transfer.
    void run(const std::vector<Node>& nodes, const std::function<void(const std::vector<uint32_t>&)>& tag = {}) {
        at = wstest::write_chain(kBase, nodes);
        ws_tags_reset();  // only this transfer's tags
        if (tag) tag(at);
        gputest::calls().clear();
        psx_write_word(0x1F8010F0, 0x0FFFFFFF);
        psx_write_word(0x1F8010A0, at[0]);
        psx_write_word(0x1F8010A4, 0);
        psx_write_word(0x1F8010A8, 0x01000401);
        for (int i = 0; i < 100000 && dma_gpu_linked_list_active(); ++i) dma_advance(1);
        ASSERT_FALSE(dma_gpu_linked_list_active());
    }

    // Row y of the frame at VRAM x drawn wide: '#' where it is `colour`,
    // '.' black, '?' anything else.
    static std::string wide_row(int y, uint16_t colour, int base = 0) {
        std::vector<uint32_t> px(kWide);
        if (gr_render_wide_display(px.data(), kWide * 4, base, y, 1) != kWide) return "no wide surface";
        const uint32_t want = 0xFF000000u | (uint32_t(colour & 31) << 3 | (colour & 31) >> 2) << 16 |
                              (uint32_t((colour >> 5) & 31) << 3 | ((colour >> 5) & 31) >> 2) << 8 |
                              (uint32_t((colour >> 10) & 31) << 3 | ((colour >> 10) & 31) >> 2);
        std::string s;
        for (uint32_t p : px) s += p == want ? '#' : p == 0xFF000000u ? '.' : '?';
        return s;
    }
    // The recorded rectangles (flat and textured), each as its arguments.
    static std::vector<std::vector<int>> rects(const char* op) {
        std::vector<std::vector<int>> r;
        for (const auto& c : gputest::calls())
            if (c.op == op) r.push_back(c.a);
        return r;
    }

    std::vector<uint32_t> at;
    uint64_t frame0 = 0;
};

std::string run_of(char c, int from, int to) { return std::string(size_t(to - from), c); }

// Wide columns [from, to) of a row in VRAM-x terms (the frame's x 0 is column 53).
std::string cols(char inside, int from, int to) {
    return run_of('.', 0, from + kOff) + run_of(inside, from + kOff, to + kOff) + run_of('.', to + kOff, kWide);
}

constexpr uint32_t kRed = 0x0000C8u;  // GP0 colour; 15-bit 0x0019
constexpr uint16_t kRed15 = 0x0019;

Node flat_quad(int x0, int y0, int x1, int y1) {
    return {0x28000000u | kRed, xy(x0, y0), xy(x1, y0), xy(x0, y1), xy(x1, y1)};
}

}  // namespace

// Screen masks and reveal edges: the pieces each quad gets (flat
// rectangles x, y, w, h before the quad itself) and the row they leave in
// the wide frame. Tagged and untagged forms of each.
TEST_F(WsBands, MasksAndEdgesGoOnIntoTheBands) {
    const struct {
        const char* name;
        Node quad;
        int kind;  // 0 untagged, 1 screen mask, 2 reveal edge left, 3 reveal edge right
        int row;
        std::vector<std::vector<int>> pieces;  // x, y, w, h, 15-bit colour
        std::string wide;  // the row, in frame x
    } cases[] = {
        {"bar along the top",
         flat_quad(-2, 0, 322, 20),
         1,
         10,
         {{-53, 0, 51, 20, 25}, {322, 0, 51, 20, 25}},
         cols('#', -53, 373)},
        {"the same bar untagged", flat_quad(-2, 0, 322, 20), 0, 10, {}, cols('#', -2, 322)},
        {"bar along the bottom",
         flat_quad(-2, 230, 322, 240),
         1,
         235,
         {{-53, 230, 51, 10, 25}, {322, 230, 51, 10, 25}},
         cols('#', -53, 373)},
        // Top and bottom: no pieces, but the whole display widened as one rectangle.
        {"bar over every row", flat_quad(-2, 0, 322, 240), 1, 120, {{-55, 0, 430, 240, 25}}, cols('#', -53, 373)},
        {"left curtain", flat_quad(-10, 0, 40, 240), 1, 120, {{-53, 0, 43, 240, 25}}, cols('#', -53, 40)},
        {"right curtain", flat_quad(280, 0, 330, 240), 1, 120, {{330, 0, 43, 240, 25}}, cols('#', 280, 373)},
        {"curtain short of the bottom", flat_quad(-10, 0, 40, 200), 1, 120, {}, cols('#', -10, 40)},
        {"left edge from 0", flat_quad(0, 50, 100, 70), 2, 60, {{-53, 50, 53, 20, 25}}, cols('#', -53, 100)},
        {"left edge from -60", flat_quad(-60, 50, 100, 70), 2, 60, {}, cols('#', -53, 100)},
        {"right edge to 320", flat_quad(200, 50, 320, 70), 3, 60, {{320, 50, 53, 20, 25}}, cols('#', 200, 373)},
        {"left edge asked of a right-side quad", flat_quad(200, 50, 320, 70), 2, 60, {}, cols('#', 200, 320)},
    };
    for (const auto& c : cases) {
        s_frame_count += 1;
        gpu_write_gp0(0x02000000u);  // a black frame, bands included
        gpu_write_gp0(0x00000000u);
        gpu_write_gp0(0x00F00140u);
        run({{}, c.quad}, [&](const std::vector<uint32_t>& a) {
            if (c.kind == 1) { ASSERT_EQ(gpu_ws_tag_screen_mask_quad(a[1]), 1) << c.name; }
            if (c.kind >= 2) { ASSERT_EQ(gpu_ws_tag_reveal_edge_quad(a[1], c.kind == 2 ? 1 : 2), 1) << c.name; }
        });
        EXPECT_EQ(rects("flat_rect"), c.pieces) << c.name;
        EXPECT_EQ(wide_row(c.row, kRed15), c.wide) << c.name;
    }
}

// A round mask tagged with a scale grows about the display's centre (160,
// 120): a quad over x 100..220 at scale 2 spans 40..280, at 4 -80..400
// (the whole wide row); untagged it stays as drawn, and at 4:3 no tag is
// taken.
TEST_F(WsBands, ARadialMaskGrowsAboutTheCentre) {
    const struct {
        const char* name;
        float scale;  // 0: untagged
        bool wide;
        std::string row;
    } cases[] = {
        {"scale 2", 2.0f, true, cols('#', 40, 280)},
        {"scale 4, past the bands", 4.0f, true, cols('#', -53, 373)},
        {"untagged", 0.0f, true, cols('#', 100, 220)},
        {"at 4:3", 2.0f, false, run_of('.', 0, 100) + run_of('#', 100, 220) + run_of('.', 220, 320)},
    };
    for (const auto& c : cases) {
        if (!c.wide) gpu_ws_configure(4, 3, 0, 0, 0);
        s_frame_count += 1;
        gpu_write_gp0(0x02000000u);
        gpu_write_gp0(0x00000000u);
        gpu_write_gp0(0x00F00140u);
        run({{}, flat_quad(100, 100, 220, 140)}, [&](const std::vector<uint32_t>& a) {
            if (c.scale > 0) { EXPECT_EQ(gpu_ws_tag_radial_screen_mask_quad(a[1], c.scale), c.wide ? 1 : 0) << c.name; }
        });
        if (c.wide) {
            EXPECT_EQ(wide_row(120, kRed15), c.row) << c.name;
        } else {
            std::string row;
            for (int x = 0; x < 320; ++x) row += gpu_get_vram()[120 * 1024 + x] == kRed15 ? '#' : '.';
            EXPECT_EQ(row, c.row) << c.name;
        }
    }
}

// A textured edge quad's pieces repeat its one texel with its modulation.
TEST_F(WsBands, ATexturedEdgeQuadRepeatsItsTexel) {
    // A 15-bit texel of blue at VRAM (640, 0); page 10, 15-bit.
    gputest::feed({0xA0000000u, xy(640, 0), 0x00010001u, 0x7C00u});
    const uint32_t uv = 0x00000000u, page = 0x010Au << 16;
    const Node quad = {0x2D808080u, xy(0, 100), uv, xy(60, 100), page | uv, xy(0, 110), uv, xy(60, 110), uv};
    s_frame_count += 1;
    run({{}, quad}, [](const std::vector<uint32_t>& a) { ASSERT_EQ(gpu_ws_tag_reveal_edge_quad(a[1], 3), 1); });
    const std::vector<std::vector<int>> want = {{-53, 100, 53, 10, 0, 0, 0, 0, 0, 0, 0x10A},
                                                {0, 100, 60, 10, 0, 0, 0, 0, 0, 0, 0x10A}};  // then the quad
    EXPECT_EQ(rects("tex_rect_scaled"), want);
    EXPECT_EQ(wide_row(105, 0x7C00), cols('#', -53, 60));
}

// A tagged repeating strip of period 32 and width 32 gives two copies a
// band, the outer one cut at the band's edge; untagged, or with a period
// that would need more than 128 pieces, only the strip itself is drawn.
TEST_F(WsBands, ARepeatedStripFillsBothBandsByItsPeriod) {
    gputest::feed({0xA0000000u, xy(640, 0), 0x00080040u});
    for (int i = 0; i < 256; ++i) gpu_write_gp0(0x03E003E0u);  // 64x8 green texels
    gpu_write_gp0(0xE100010Au);
    const Node strip = {0x65808080u, xy(0, 40), 0x00000000u, 0x00080020u};  // 32x8 at (0, 40)
    const struct {
        const char* name;
        uint32_t period;  // 0: untagged
        std::vector<std::vector<int>> copies;  // x, y, w, h, u, v, clut x, clut y, page
        std::string wide;
    } cases[] = {
        {"period 32",
         32,
         {{-53, 40, 21, 8, 11, 0, 0, 0, 0x10A},
          {-32, 40, 32, 8, 0, 0, 0, 0, 0x10A},
          {320, 40, 32, 8, 0, 0, 0, 0, 0x10A},
          {352, 40, 21, 8, 0, 0, 0, 0, 0x10A}},
         run_of('#', 0, 53 + 32) + run_of('.', 85, 373) + run_of('#', 373, 426)},
        {"untagged", 0, {}, cols('#', 0, 32)},
        {"period 1: too many copies", 1, {}, cols('#', 0, 32)},
    };
    for (const auto& c : cases) {
        s_frame_count += 1;
        gputest::feed({0x02000000u, 0x00000000u, 0x00F00140u});
        run({{}, strip}, [&](const std::vector<uint32_t>& a) {
            if (c.period) { ASSERT_EQ(gpu_ws_tag_repeat_rect(a[1], c.period), 1) << c.name; }
        });
        std::vector<std::vector<int>> got = rects("tex_rect");
        ASSERT_FALSE(got.empty()) << c.name;
        got.erase(got.begin());  // the strip itself
        EXPECT_EQ(got, c.copies) << c.name;
        EXPECT_EQ(wide_row(44, 0x03E0), c.wide) << c.name;
    }
}

// A tagged black-reveal rectangle clears both bands over its rows before it
// is drawn; the rows around it keep what the bands held.
TEST_F(WsBands, ABlackRevealRectangleClearsTheBandsOverItsRows) {
    const Node full = flat_quad(0, 0, 320, 240);  // the whole display: widened over the bands
    const Node reveal = {0x65808080u, xy(100, 100), 0x00000000u, 0x000A0010u};  // 16x10 at (100, 100)
    for (bool tagged : {false, true}) {
        s_frame_count += 1;
        run({{}, full, reveal}, [&](const std::vector<uint32_t>& a) {
            if (tagged) { ASSERT_EQ(gpu_ws_tag_black_reveal_rect(a[2]), 1); }
        });
        const std::string bands = run_of('.', 0, 53) + run_of('#', 53, 373) + run_of('.', 373, 426);
        EXPECT_EQ(wide_row(99, kRed15), run_of('#', 0, kWide)) << tagged;
        EXPECT_EQ(wide_row(104, kRed15).substr(0, 53), (tagged ? bands : run_of('#', 0, kWide)).substr(0, 53))
            << tagged;
        EXPECT_EQ(wide_row(104, kRed15).substr(373), (tagged ? bands : run_of('#', 0, kWide)).substr(373)) << tagged;
        EXPECT_EQ(wide_row(110, kRed15), run_of('#', 0, kWide)) << tagged;
    }
}

// A tagged 15-bit rectangle that redraws the picture at VRAM x 320 into the
// one at 0 carries that picture's bands along where it reaches the edges.
TEST_F(WsBands, AFeedbackRectangleCopiesThePreviousPicturesBands) {
    show(320);
    area(320);
    s_frame_count += 1;
    run({{}, flat_quad(0, 0, 320, 240)});  // the previous picture, red over its bands
    ASSERT_EQ(wide_row(50, kRed15, 320), run_of('#', 0, kWide));
    show(0);
    area(0);
    const Node redraw = {0xE1000105u, 0x65808080u, xy(0, 40), 0x00000000u, 0x00100140u};  // page 5 (x 320), 320x16
    for (bool tagged : {false, true}) {
        s_frame_count += 1;
        gputest::feed({0x02000000u, 0x00000000u, 0x00F00140u});
        run({{}, {redraw[0]}, {redraw.begin() + 1, redraw.end()}}, [&](const std::vector<uint32_t>& a) {
            if (tagged) { ASSERT_EQ(gpu_ws_tag_feedback_rect(a[2]), 1); }
        });
        const std::string row = wide_row(48, kRed15 | 0x8000);
        EXPECT_EQ(row.substr(0, 53), run_of(tagged ? '#' : '.', 0, 53)) << tagged;
        EXPECT_EQ(row.substr(373), run_of(tagged ? '#' : '.', 373, 426)) << tagged;
        EXPECT_EQ(wide_row(60, kRed15), run_of('.', 0, kWide)) << "below the rectangle";
    }
}

// Every shaded polygon ends the frame's backdrop phase and stamps the last
// 3D frame (the debug record's); a new frame starts the phase again.
TEST_F(WsBands, AShadedPolygonEndsTheBackdropPhase) {
    const Node flat = {0x20404040u, xy(10, 10), xy(20, 10), xy(10, 20)};
    const Node shaded = {0x30404040u, xy(10, 10), 0x404040u, xy(20, 10), 0x404040u, xy(10, 20)};
    WsDebugRecord d;
    gpu_ws_get_debug(&d);
    EXPECT_EQ(d.last_3d_frame, uint32_t(-1000)) << "far in the past";
    const struct {
        const char* name;
        uint64_t frame;
        std::vector<Node> nodes;
        int over;
        uint32_t last_3d;
    } frames[] = {
        {"a flat triangle", 7100, {{}, flat}, 0, uint32_t(-1000)},
        {"then a shaded one", 7101, {{}, flat, shaded}, 1, 7101},
        {"the next frame draws flat only", 7102, {{}, flat}, 0, 7101},
    };
    for (const auto& f : frames) {
        s_frame_count = f.frame;
        run(f.nodes);
        EXPECT_EQ(ws_bg_phase_over(), f.over) << f.name;
        gpu_ws_get_debug(&d);
        EXPECT_EQ(d.last_3d_frame, f.last_3d) << f.name;
    }
}

// Switching the display off with `clear_reveal` blacks out the bands of
// every picture shown; without it, or switching off twice, they stay.
TEST_F(WsBands, SwitchingTheDisplayOffClearsTheRevealedBands) {
    const struct {
        const char* name;
        int clear_reveal, mode;
        bool cleared;
    } cases[] = {
        {"clear_reveal on", 1, 2, true},
        {"clear_reveal off", 0, 2, false},
        {"screen transform", 1, 1, false},
    };
    for (const auto& c : cases) {
        gpu_ws_configure(16, 9, 0, 0, 2);
        show(0);
        area(0);
        s_frame_count += 1;
        run({{}, flat_quad(0, 0, 320, 240)});
        ASSERT_EQ(wide_row(120, kRed15), run_of('#', 0, kWide)) << c.name;
        gpu_ws_set_clear_reveal(c.clear_reveal);
        gpu_ws_configure(16, 9, 0, 0, c.mode);
        gpu_write_gp1(0x03000001u);
        gpu_write_gp1(0x03000000u);
        gpu_ws_configure(16, 9, 0, 0, 2);
        show(0);
        const std::string row = wide_row(120, kRed15);
        EXPECT_EQ(row,
                  c.cleared ? run_of('.', 0, 53) + run_of('#', 53, 373) + run_of('.', 373, 426) : run_of('#', 0, kWide))
            << c.name;
    }
}

// The frame's records (backdrop coverage, drawing phase) go with the GPU: a
// render pass leaves them as it found them, a GPU reset clears them.
TEST_F(WsBands, ARenderPassKeepsTheFramesRecordsAndAResetClearsThem) {
    const Node backdrop = {0x64808080u, xy(0, 0), 0x00000000u, 0x00F00140u};  // opaque, the 4:3 area
    const Node shaded = {0x30404040u, xy(10, 10), 0x404040u, xy(20, 10), 0x404040u, xy(10, 20)};
    const auto record = [] {
        WsDebugRecord d;
        gpu_ws_get_debug(&d);
        return d;
    };
    s_frame_count = 7200;
    run({{}, backdrop, shaded});  // the shaded polygon evaluates the record
    ASSERT_EQ(record().backdrop.evaluations, 1u);
    ASSERT_EQ(record().backdrop.rects, 1u);
    ASSERT_EQ(record().last_3d_frame, 7200u);

    ASSERT_EQ(gpu_pass_checkpoint_save(), 1);
    s_frame_count = 7201;  // the pass draws as if a frame later
    run({{}, backdrop, backdrop, shaded});
    EXPECT_EQ(record().backdrop.evaluations, 2u);
    EXPECT_EQ(record().last_3d_frame, 7201u);
    gpu_pass_checkpoint_restore();
    s_frame_count = 7200;
    EXPECT_EQ(record().backdrop.evaluations, 1u) << "as before the pass";
    EXPECT_EQ(record().backdrop.rects, 1u);
    EXPECT_EQ(record().last_3d_frame, 7200u);
    EXPECT_EQ(ws_bg_phase_over(), 1);

    gpu_write_gp1(0x00000000u);
    EXPECT_EQ(record().backdrop.evaluations, 0u) << "cleared by the reset";
    EXPECT_EQ(record().last_3d_frame, uint32_t(-1000));
    EXPECT_EQ(ws_bg_phase_over(), 0);
}
