// The rewind history on a powered console: the ring keeps images by tick and
// reuses its buffers, the history stays within its depth with the newest
// selected, a damaged image changes nothing, and held navigation steps at
// once, after 280 ms and then every 70 ms.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "psx_boot_state.h"
#include "psx_cpu.h"
#include "psx_gpu.h"
#include "hdtex/hd_texture_pack.h"
#include "psx_hd_texture_session.h"
#include "psx_hd_textures.h"
#include "psx_host_options.h"
#include "psx_mod_runtime.h"
#include "psx_mod_services.h"
#include "psx_netplay_state.h"
#include "psx_overlay_images.h"
#include "psx_rewind.h"
#include "psx_savestate.h"
#include "psx_scheduler.h"
#include "psx_snap_ring.h"
#include "rewind/rewind_internal.h"
#include "savestate_test_util.h"
#include "texture_files.h"

namespace {

struct Bytes {
    uint8_t value;
    size_t len;
};

bool write_bytes(void* context, uint8_t** buf, size_t* capacity, size_t* len) {
    const auto* b = static_cast<const Bytes*>(context);
    if (b->len > *capacity) {
        auto* p = static_cast<uint8_t*>(std::realloc(*buf, b->len));
        if (!p) return false;
        *buf = p;
        *capacity = b->len;
    }
    std::memset(*buf, b->value, b->len);
    *len = b->len;
    return b->len != 0;
}

TEST(SnapRing, KeepsImagesByTickAndReusesItsBuffers) {
    MbeSnapRing* ring = mbe_snap_ring_create(3);
    ASSERT_NE(ring, nullptr);
    ASSERT_TRUE(mbe_snap_ring_reserve(ring, 64));
    for (uint32_t tick = 1; tick <= 5; ++tick) {
        Bytes b = {uint8_t(tick), 64};
        ASSERT_TRUE(mbe_snap_ring_capture(ring, tick, write_bytes, &b));
    }
    size_t len = 0;
    EXPECT_EQ(mbe_snap_ring_peek(ring, 2, &len), nullptr) << "past the depth the oldest went";
    const uint8_t* five = mbe_snap_ring_peek(ring, 5, &len);
    ASSERT_NE(five, nullptr);
    EXPECT_EQ(len, 64u);
    EXPECT_EQ(five[63], 5);
    Bytes empty = {9, 0};
    EXPECT_FALSE(mbe_snap_ring_capture(ring, 5, write_bytes, &empty)) << "a capture that writes nothing";
    EXPECT_EQ(mbe_snap_ring_peek(ring, 5, &len)[0], 5) << "keeps the image it had";
    Bytes again = {7, 32};
    ASSERT_TRUE(mbe_snap_ring_capture(ring, 4, write_bytes, &again));
    EXPECT_EQ(mbe_snap_ring_peek(ring, 4, &len)[0], 7);
    EXPECT_EQ(len, 32u) << "the same tick is replaced";
    EXPECT_EQ(mbe_snap_ring_grows(ring), 0u) << "the reserved buffers were enough";
    mbe_snap_ring_drop_after(ring, 3);
    EXPECT_EQ(mbe_snap_ring_count(ring), 1u);
    EXPECT_NE(mbe_snap_ring_peek(ring, 3, &len), nullptr);
    mbe_snap_ring_drop_tick(ring, 3);
    EXPECT_EQ(mbe_snap_ring_count(ring), 0u);
    mbe_snap_ring_destroy(ring);
}

class RewindHistory : public testing::Test {
  protected:
    void SetUp() override {
        std::string err;
        if (!sstest::boot_frames(&err)) GTEST_SKIP() << err;
        psx_host_option_set("PSX_REWIND", "1");
        psx_host_option_set("PSX_REWIND_INTERVAL", "1");
        psx_rewind_configure(sstest::bios_checksum(), sstest::entry_pc());
        ASSERT_EQ(psx_rewind_enabled(), 1);
    }
    void TearDown() override {
        psx_rewind_shutdown();
        psx_host_option_set("PSX_REWIND", nullptr);
        psx_host_option_set("PSX_REWIND_INTERVAL", nullptr);
        savestate_uninstall();  // as the program disarms save states at its end
    }
    // One frame noted and its capture taken at the safe point.
    static void frame() {
        psx_rewind_note_frame();
        psx_rewind_poll(sstest::cpu(), sstest::entry_pc());
    }
};

TEST_F(RewindHistory, StaysWithinItsDepthWithTheNewestSelected) {
    for (int i = 0; i < 53; ++i) frame();
    EXPECT_EQ(psx_rewind_snap_count(), 50u);
    uint32_t oldest = 0, sel = 0, tick = 0;
    ASSERT_TRUE(psx_rewind_entry_tick(0, &oldest));
    EXPECT_EQ(oldest, 4u) << "ticks 1-3 were dropped";
    MbeSnapRing* ring = rewind_detail::rewind_state().ring;
    size_t len = 0;
    for (uint32_t gone = 1; gone <= 3; ++gone) EXPECT_EQ(mbe_snap_ring_peek(ring, gone, &len), nullptr) << gone;
    EXPECT_NE(mbe_snap_ring_peek(ring, 4, &len), nullptr) << "with their ring images";
    ASSERT_TRUE(psx_rewind_selection(&sel, &tick));
    EXPECT_EQ(sel, 49u);
    EXPECT_EQ(tick, 53u);
    EXPECT_EQ(psx_rewind_ring_grows(), 0u) << "no capture grew a buffer";
    ASSERT_NE(psx_rewind_entry_thumb(49), nullptr);
    psx_rewind_discard_history();
    EXPECT_EQ(psx_rewind_snap_count(), 0u);
}

// A depth preference set while the history runs is for the next configure:
// the history keeps the size it was made with, each entry with its image.
TEST_F(RewindHistory, ADepthSetWhileItRunsLeavesTheHistoryItsSize) {
    const uint32_t made = psx_rewind_depth();
    psx_rewind_set_depth(200);
    EXPECT_EQ(psx_rewind_depth(), 200u);
    for (uint32_t i = 0; i < made + 10; ++i) frame();
    EXPECT_EQ(psx_rewind_snap_count(), made);
    MbeSnapRing* ring = rewind_detail::rewind_state().ring;
    size_t len = 0;
    for (uint32_t i = 0; i < psx_rewind_snap_count(); ++i) {
        uint32_t tick = 0;
        ASSERT_TRUE(psx_rewind_entry_tick(i, &tick));
        EXPECT_NE(mbe_snap_ring_peek(ring, tick, &len), nullptr) << "entry " << i;
    }
    psx_rewind_set_depth(50);
}

TEST_F(RewindHistory, HeldRightStepsAtOnceThenAfter280ThenEvery70) {
    for (int i = 0; i < 20; ++i) frame();
    ASSERT_TRUE(psx_rewind_toggle());
    ASSERT_TRUE(psx_rewind_is_open());
    psx_rewind_move(-100);
    psx_rewind_nav_held(false, false, false, false, 1000);  // the opening press let go
    const struct {
        uint64_t at;
        bool right;
        uint32_t selected;
    } steps[] = {{1000, true, 1}, {1279, true, 1}, {1280, true, 2},  {1349, true, 2},  {1350, true, 3},
                 {1420, true, 4}, {1490, true, 5}, {1500, false, 5}, {1600, false, 5}, {1601, true, 6}};
    for (const auto& s : steps) {
        psx_rewind_nav_held(false, s.right, false, false, s.at);
        uint32_t sel = 0;
        ASSERT_TRUE(psx_rewind_selection(&sel, nullptr));
        EXPECT_EQ(sel, s.selected) << "at " << s.at << " ms";
    }
    psx_rewind_nav_held(false, false, false, true, 1700);
    EXPECT_FALSE(psx_rewind_is_open()) << "a new cancel closes the view";
}

// A key-down event steps at once; the held read that still sees the key
// down does not step again, and holding it repeats from the event's time.
TEST_F(RewindHistory, AnEventPressIsNotCountedAgainByTheHeldRead) {
    for (int i = 0; i < 20; ++i) frame();
    ASSERT_TRUE(psx_rewind_toggle());
    psx_rewind_nav_held(false, false, false, false, 1000);
    const struct {
        const char* what;
        bool event, left;
        uint64_t at;
        uint32_t selected;
    } steps[] = {{"the event", true, false, 1000, 18},
                 {"still held", false, true, 1001, 18},
                 {"held to the repeat", false, true, 1280, 17},
                 {"let go", false, false, 1300, 17},
                 {"a tap let go at once", true, false, 1301, 16},
                 {"nothing held", false, false, 1302, 16}};
    for (const auto& s : steps) {
        if (s.event) psx_rewind_nav_press(REWIND_NAV_LEFT, s.at);
        else psx_rewind_nav_held(s.left, false, false, false, s.at);
        uint32_t sel = 0;
        ASSERT_TRUE(psx_rewind_selection(&sel, nullptr));
        EXPECT_EQ(sel, s.selected) << s.what;
    }
    psx_rewind_nav_press(REWIND_NAV_CANCEL, 1400);
    EXPECT_FALSE(psx_rewind_is_open());
}

TEST_F(RewindHistory, TheOpeningPressDoesNotActInTheView) {
    for (int i = 0; i < 5; ++i) frame();
    ASSERT_TRUE(psx_rewind_toggle());
    psx_rewind_nav_held(true, false, true, true, 10);  // still held from before the view opened
    EXPECT_TRUE(psx_rewind_is_open());
    uint32_t sel = 0;
    ASSERT_TRUE(psx_rewind_selection(&sel, nullptr));
    EXPECT_EQ(sel, 4u);
    psx_rewind_cancel();
    EXPECT_FALSE(psx_rewind_is_open());
}

// A chosen entry whose image was damaged is refused whole: the machine stays
// as it was and the history keeps every entry.
TEST_F(RewindHistory, ADamagedImageLeavesTheMachineAsItWas) {
    for (int i = 0; i < 6; ++i) frame();
    ASSERT_TRUE(psx_rewind_toggle());
    psx_rewind_move(-3);
    uint32_t tick = 0;
    ASSERT_TRUE(psx_rewind_selection(nullptr, &tick));
    size_t len = 0;
    auto* img = const_cast<uint8_t*>(mbe_snap_ring_peek(rewind_detail::rewind_state().ring, tick, &len));
    ASSERT_NE(img, nullptr);
    ASSERT_GT(len, size_t(BOOT_STATE_HEADER_BYTES + 16));
    // The first section claims more bytes than the image holds.
    std::memset(img + BOOT_STATE_HEADER_BYTES + 8, 0x7F, 8);
    const sstest::Machine before = sstest::machine();
    psx_rewind_accept();
    psx_rewind_poll(sstest::cpu(), sstest::entry_pc());  // refused: returns
    const sstest::Machine after = sstest::machine();
    EXPECT_TRUE(before.ram == after.ram);
    EXPECT_TRUE(before.vram == after.vram);
    EXPECT_TRUE(before.spu_ram == after.spu_ram);
    EXPECT_EQ(psx_rewind_snap_count(), 6u);
    EXPECT_FALSE(psx_rewind_is_open());
}

// Ten entries with the first selected: the selected thumbnail at x 260 in
// its 3-pixel gold frame, the next ones at 390, 496 and 602 in grey frames.
TEST_F(RewindHistory, TheStripPlacesTheEntriesAroundTheSelection) {
    for (int i = 0; i < 10; ++i) frame();
    ASSERT_TRUE(psx_rewind_toggle());
    psx_rewind_move(-100);
    psx_rewind_present_tick(1000);
    psx_rewind_present_tick(1200);  // the slide is in
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    ASSERT_TRUE(psx_rewind_overlay_image(&px, &w, &h));
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 176);
    auto at = [&](int x, int y) { return px[y * w + x]; };
    const struct {
        int x, y;
        uint32_t argb;
    } probes[] = {{257, 60, 0xFFFFD24Du}, {259, 17, 0xFFFFD24Du}, {380, 60, 0xFFFFD24Du}, {389, 60, 0xFF3A3A3Au},
                  {495, 60, 0xFF3A3A3Au}, {601, 60, 0xFF3A3A3Au}, {150, 60, 0xE0101218u}, {2, 2, 0xE0101218u}};
    for (const auto& p : probes) EXPECT_EQ(at(p.x, p.y), p.argb) << p.x << "," << p.y;
    psx_rewind_cancel();
}

// A presenter on its own thread copies the views while the emulation thread
// moves the selections and fetches them: every copy is one whole image of
// one selection (run under ThreadSanitizer too: `tools/test --tsan
// test_savestate`).
TEST_F(RewindHistory, ASecondReaderCopiesWholeViews) {
    for (int i = 0; i < 10; ++i) frame();
    ASSERT_TRUE(psx_rewind_toggle());
    psx_rewind_move(-100);
    psx_rewind_present_tick(1000);
    psx_rewind_present_tick(1200);
    const int heights[2] = {SAVE_MENU_HEIGHT, REWIND_VIEW_HEIGHT};
    std::vector<uint32_t> want[2][2];  // [view][selection]
    auto select = [](int k) {
        psx_savestate_menu_set_state(true, k ? 7 : 2);
        psx_rewind_move(k ? 1 : -1);
    };
    for (int k = 0; k < 2; ++k) {
        select(k);
        for (int v = 0; v < 2; ++v) {
            const uint32_t* px = nullptr;
            int h = 0;
            double top = 0;
            ASSERT_TRUE(psx_overlay_view(v, &px, &h, &top)) << v;
            ASSERT_EQ(h, heights[v]);
            want[v][k].assign(px, px + size_t(OVERLAY_WIDTH) * h);
        }
    }
    ASSERT_NE(want[0][0], want[0][1]);
    ASSERT_NE(want[1][0], want[1][1]);
    std::atomic<bool> done{false};
    int reads = 0, torn = 0;
    std::thread reader([&] {
        std::vector<uint32_t> got(size_t(OVERLAY_WIDTH) * SAVE_MENU_HEIGHT);
        while (!done || reads < 20) {
            for (int v = 0; v < 2; ++v) {
                int h = 0;
                double top = 0;
                if (!psx_overlay_view_copy(v, got.data(), int(got.size()), &h, &top)) continue;
                ++reads;
                const bool whole = h == heights[v] && (std::equal(want[v][0].begin(), want[v][0].end(), got.begin()) ||
                                                       std::equal(want[v][1].begin(), want[v][1].end(), got.begin()));
                torn += !whole;
            }
        }
    });
    for (int i = 0; i < 400; ++i) {
        select(i & 1);
        psx_overlay_view(0, nullptr, nullptr, nullptr);
        psx_overlay_view(1, nullptr, nullptr, nullptr);
    }
    done = true;
    reader.join();
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    int h = 0;
    std::vector<uint32_t> small(16);
    EXPECT_FALSE(psx_overlay_view_copy(0, small.data(), int(small.size()), &h, nullptr)) << "too small a buffer";
    psx_savestate_menu_set_state(false, 0);
    psx_overlay_view(0, nullptr, nullptr, nullptr);
    EXPECT_FALSE(psx_overlay_view_copy(0, small.data(), int(small.size()), &h, nullptr)) << "closed";
    EXPECT_EQ(h, 0);
    psx_rewind_cancel();
}

// With interval 15 and FMV interval 4 a capture is due every 4th frame while
// the display shows 24-bit colour, every 15th otherwise.
TEST(RewindFmvInterval, TwentyFourBitVideoCapturesMoreOften) {
    std::string err;
    if (!sstest::boot_frames(&err)) GTEST_SKIP() << err;
    psx_host_option_set("PSX_REWIND", "1");
    const struct {
        const char* name;
        uint32_t display_mode;  // GP1(08h)
        uint32_t snaps_after_60;
    } cases[] = {{"15-bit", 0x08000000u, 4}, {"24-bit", 0x08000010u, 15}};
    for (const auto& c : cases) {
        psx_rewind_configure(sstest::bios_checksum(), sstest::entry_pc());
        gpu_write_gp1(c.display_mode);
        for (int i = 0; i < 60; ++i) {
            psx_rewind_note_frame();
            psx_rewind_poll(sstest::cpu(), sstest::entry_pc());
        }
        EXPECT_EQ(psx_rewind_snap_count(), c.snaps_after_60) << c.name;
    }
    gpu_write_gp1(0x08000000u);
    psx_rewind_shutdown();
    psx_host_option_set("PSX_REWIND", nullptr);
    savestate_uninstall();
}

// Over a 320 x 240 picture the open view covers the bottom 88 lines (176 of
// the 480 logical ones), its background blended at alpha 0xE0; before the
// slide moves nothing is drawn.
TEST_F(RewindHistory, TheViewSlidesInAlongTheBottomOfThePicture) {
    for (int i = 0; i < 3; ++i) frame();
    std::vector<uint32_t> pic(320 * 240, 0xFF000000u);
    ASSERT_TRUE(psx_rewind_toggle());
    psx_overlays_composite(pic.data(), 320, 240, 320);
    EXPECT_EQ(pic[239 * 320 + 2], 0xFF000000u) << "the slide has not started";
    psx_rewind_present_tick(5000);
    psx_rewind_present_tick(5180);
    EXPECT_TRUE(psx_overlays_active());
    psx_overlays_composite(pic.data(), 320, 240, 320);
    const uint32_t back = 0xFF000000u | (((0x10u * 0xE0 + 127) / 255) << 16) | (((0x12u * 0xE0 + 127) / 255) << 8) |
                          ((0x18u * 0xE0 + 127) / 255);
    EXPECT_EQ(pic[151 * 320 + 1], 0xFF000000u) << "above the view";
    EXPECT_EQ(pic[153 * 320 + 1], back) << "the view's first line";
    EXPECT_EQ(pic[239 * 320 + 1], back);
    psx_rewind_cancel();
}

uint32_t s_text[64 * 8];
std::vector<uint32_t> glyph(const char* t) {
    std::memset(s_text, 0, sizeof s_text);
    overlay_draw_text(s_text, 64, 8, 0, 0, t, 1, 1);
    return std::vector<uint32_t>(s_text, s_text + 64 * 8);
}

TEST(OverlayText, LowerCaseIsUpperAndUnknownIsAQuestionMark) {
    EXPECT_EQ(glyph("a"), glyph("A"));
    EXPECT_NE(glyph("#"), glyph("?")) << "'#' has its own glyph";
    for (const char* t : {"[", "_", "~"}) EXPECT_EQ(glyph(t), glyph("?")) << t;
}

// Slot 0 shows cards 01-03, slot 11 cards 10-12; an unavailable text greys
// LOAD and SAVE and stands in place of the key help.
TEST(SlotMenuImage, ListsThreeCardsAndGreysWhatIsUnavailable) {
    const struct {
        int selected;
        const char* unavailable;
        int first_card;
    } cases[] = {{0, "", 1}, {11, "", 10}, {5, "SAVE STATES ARE OFF", 5}};
    for (const auto& c : cases) {
        psx_savestate_menu_set_unavailable(c.unavailable);
        psx_savestate_menu_set_state(true, c.selected);
        const uint32_t* px = nullptr;
        int w = 0, h = 0;
        ASSERT_TRUE(psx_savestate_menu_overlay_image(&px, &w, &h));
        ASSERT_EQ(h, 480);
        // The card label drawn alone, compared with the image's first card.
        std::vector<uint32_t> label(64 * 8, 0);
        char text[16];
        std::snprintf(text, sizeof text, "SLOT %02d", c.first_card);
        const uint32_t colour = c.first_card - 1 == c.selected ? 0xFFFFD24Du : 0xFFE2E5EBu;
        overlay_draw_text(label.data(), 64, 8, 0, 0, text, colour, 1);
        int same = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 56; ++x)
                if (label[y * 64 + x]) same += px[(58 + 18 + y) * w + 46 + x] == colour;
        int lit = 0;
        for (uint32_t v : label) lit += v != 0;
        EXPECT_EQ(same, lit) << text;
        const bool off = c.unavailable[0] != 0;
        for (const int x0 : {156, 254}) {  // LOAD, SAVE
            int grey = 0, plain = 0;
            for (int y = 428; y < 436; ++y)
                for (int x = x0; x < x0 + 32; ++x) {
                    grey += px[y * w + x] == 0xFF707887u;
                    plain += px[y * w + x] == 0xFFE2E5EBu;
                }
            EXPECT_EQ(grey > 0, off) << "grey label at x " << x0;
            EXPECT_EQ(plain > 0, !off) << x0;
        }
        int gold = 0;
        for (int x = 32; x < 200; ++x) gold += px[(454 + 3) * w + x] == 0xFFFFD24Du;
        EXPECT_EQ(gold > 0, off) << "the unavailable text in gold on the footer";
    }
    psx_savestate_menu_set_unavailable("");
    psx_savestate_menu_set_state(false, 0);
}

}  // namespace

// A netplay match (the attached netplay answer, here a double): the view does
// not open and says why, and no frame counts towards a capture.
TEST_F(RewindHistory, ANetplayMatchKeepsTheViewShutAndTheHistoryStill) {
    static std::vector<std::string> said;
    said.clear();
    static const RewindFrontendOps kShown = {.show = [](const char* t, uint32_t) { said.emplace_back(t); },
                                             .loaded = [] {}};
    static const PsxNetplayStateOps kMatch = {.match_running = [] { return 1; }};
    for (int i = 0; i < 3; ++i) frame();
    const uint32_t before = psx_rewind_snap_count();
    ASSERT_TRUE(psx_rewind_attach_frontend(&kShown));
    ASSERT_TRUE(psx_netplay_attach_state(&kMatch));
    EXPECT_FALSE(psx_rewind_toggle());
    EXPECT_FALSE(psx_rewind_is_open());
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], "Rewind off during netplay");
    for (int i = 0; i < 5; ++i) frame();
    EXPECT_EQ(psx_rewind_snap_count(), before) << "no capture while the match runs";
    psx_netplay_attach_state(nullptr);
    psx_rewind_attach_frontend(nullptr);
    for (int i = 0; i < 2; ++i) frame();
    EXPECT_GT(psx_rewind_snap_count(), before) << "the history goes on after it";
}

// Residency blobs are capped at 32 MiB across the history: a pack tracking
// one upload cut into 131072 pieces (about 1.5 MiB a capture) keeps only the
// newest entries that fit, the oldest dropped first.
TEST_F(RewindHistory, ResidencyBlobsStayWithinTheirBudget) {
    namespace fs = std::filesystem;
    const fs::path root = fs::current_path() / "residency_budget";
    const std::vector<uint16_t> block(16 * 16, 0x1234);
    char leaf[40];
    std::snprintf(leaf, sizeof leaf, "%08x-index.png", hd_texture_crc32_words_le(block.data(), block.size()));
    texfiles::write_file(root / "residency_budget-texture-replacements" / leaf,
                         texfiles::png(texfiles::solid(32, 32, 0, 255, 0, 255), 32, 32));
    texfiles::write_file(root / "Hashes.ini", std::string());
    char msg[256];
    testing::internal::CaptureStdout();
    const int configured = gpu_hd_textures_configure(root.string().c_str(), 1, 0, msg, sizeof msg);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(configured, 1) << msg;
    // One upload over all but the last row, then every odd column and row
    // written over: 512 x 256 pieces of it stay tracked.
    gpu_hd_textures_begin_upload(0, 0, 1024, 511);
    gpu_hd_textures_track_upload(0, 0, 1024, 511, nullptr);
    for (int x = 1; x < 1024; x += 2) gpu_hd_textures_invalidate(x, 0, 1, 511);
    for (int y = 1; y < 511; y += 2) gpu_hd_textures_invalidate(0, y, 1024, 1);
    uint8_t* blob = nullptr;
    size_t one = 0;
    ASSERT_EQ(gpu_hd_textures_residency_save(&blob, &one), 1);
    std::free(blob);
    ASSERT_EQ(one, 16u + 24 + 20 + 12 * 131072);
    const uint64_t budget = 33554432;
    const uint32_t fit = uint32_t(budget / one);
    uint64_t most = 0;
    for (int i = 0; i < 50; ++i) {
        frame();
        most = std::max(most, psx_rewind_hd_residency_bytes());
    }
    gpu_hd_textures_shutdown();
    EXPECT_LE(most, budget) << "never over the budget after a capture";
    EXPECT_EQ(psx_rewind_snap_count(), fit);
    EXPECT_EQ(psx_rewind_hd_residency_bytes(), uint64_t(fit) * one);
    uint32_t oldest = 0, newest = 0;
    ASSERT_TRUE(psx_rewind_entry_tick(0, &oldest));
    ASSERT_TRUE(psx_rewind_entry_tick(fit - 1, &newest));
    EXPECT_EQ(newest, 50u);
    EXPECT_EQ(oldest, 50u - fit + 1) << "the oldest entries went first";
}

namespace {

// A mods folder whose one package names the plug-in `plugin` from its
// feature, enabled or not in state.toml.
std::filesystem::path mods_naming(const char* plugin, bool enabled) {
    namespace fs = std::filesystem;
    const fs::path mods = fs::current_path() / "title_block_mods";
    fs::remove_all(mods);
    texfiles::write_file(
        mods / "installed" / "kv.blocks" / "1.0.0" / "manifest.toml",
        std::string("format_version = 5\nid = \"kv.blocks\"\nversion = \"1.0.0\"\nname = "
                    "\"Blocks\"\n[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"mode\"\nname = \"A mode\"\n"
                    "[[plugin]]\nfeature = \"mode\"\nid = \"") +
            plugin + "\"\n");
    texfiles::write_file(mods / "state.toml", std::string("format_version = 2\n[[package]]\nid = \"kv.blocks\"\n"
                                                          "enabled = true\n[[feature]]\npackage_id = \"kv.blocks\"\n"
                                                          "id = \"mode\"\nenabled = ") +
                                                  (enabled ? "true" : "false") + "\n");
    return mods;
}

}  // namespace

// A title plug-in that forbids rewind (here a double, activated by a package
// feature as the mod start activates any plug-in): the open view closes, the
// view refuses to open and says why, no frame counts towards a capture; the
// next mod start without it lifts the block.
TEST_F(RewindHistory, ATitlePlugInThatForbidsRewindKeepsTheViewShut) {
    static std::vector<std::string> said;
    said.clear();
    static const RewindFrontendOps kShown = {.show = [](const char* t, uint32_t) { said.emplace_back(t); },
                                             .loaded = [] {}};
    static const bool registered =
        psx_mod_register_activation_plugin("test.forbids-rewind", [] { psx_mod_set_rewind_blocked(1); });
    ASSERT_TRUE(registered);
    ASSERT_TRUE(psx_rewind_attach_frontend(&kShown));
    for (int i = 0; i < 3; ++i) frame();
    ASSERT_TRUE(psx_rewind_toggle());
    said.clear();
    psx_rewind_note_frame();  // an open view counts no frame; close it with one due
    psx_rewind_cancel();
    psx_rewind_note_frame();
    const uint32_t before = psx_rewind_snap_count();
    ASSERT_TRUE(psx_rewind_toggle());

    std::string error;
    ASSERT_TRUE(PSXMorvekV4::mod_runtime_initialize(mods_naming("test.forbids-rewind", true), "", 0, {}, &error))
        << error;
    ASSERT_TRUE(PSXMorvekV4::mod_runtime_commit({}, &error, false)) << error;
    PSXMorvekV4::mod_runtime_activate_plugins();  // the session start
    EXPECT_TRUE(psx_rewind_title_blocked());
    EXPECT_FALSE(psx_rewind_is_open()) << "the block closes the open view";
    EXPECT_FALSE(psx_rewind_toggle());
    EXPECT_FALSE(psx_rewind_is_open());
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said[1], "Rewind is off in this mode");
    psx_rewind_poll(sstest::cpu(), sstest::entry_pc());
    for (int i = 0; i < 5; ++i) frame();
    EXPECT_EQ(psx_rewind_snap_count(), before) << "the due capture was dropped and no frame counted";

    ASSERT_TRUE(PSXMorvekV4::mod_runtime_initialize(mods_naming("test.forbids-rewind", false), "", 0, {}, &error))
        << error;
    ASSERT_TRUE(PSXMorvekV4::mod_runtime_commit({}, &error, false)) << error;
    PSXMorvekV4::mod_runtime_activate_plugins();
    EXPECT_FALSE(psx_rewind_title_blocked()) << "the next session start lifts it";
    for (int i = 0; i < 2; ++i) frame();
    EXPECT_GT(psx_rewind_snap_count(), before);
    EXPECT_TRUE(psx_rewind_toggle());
    psx_rewind_cancel();
    psx_rewind_attach_frontend(nullptr);
    std::filesystem::remove_all(std::filesystem::current_path() / "title_block_mods");
}

namespace {

// The guest's own run with rewind noting every frame as the host loop does:
// at frame 20 the entry three back from the newest is chosen and its image
// kept; the front end's after-load hook takes a raw image of the machine the
// load left.
struct GoodLoad {
    std::vector<uint8_t> chosen, after;
    uint32_t tick = 0;
    int loads = 0;
};
GoodLoad s_good;

void note_every_frame() {
    psx_rewind_note_frame();
    if (sstest::frames_seen() == 20 && s_good.chosen.empty() && psx_rewind_toggle()) {
        psx_rewind_move(-3);
        psx_rewind_selection(nullptr, &s_good.tick);
        size_t len = 0;
        const uint8_t* img = mbe_snap_ring_peek(rewind_detail::rewind_state().ring, s_good.tick, &len);
        if (img) s_good.chosen.assign(img, img + len);
        psx_rewind_accept();
    }
    sstest::on_frame(sstest::frames_seen() + 1, note_every_frame);
}

void image_after_load() {
    ++s_good.loads;
    CPUState copy = *sstest::cpu();
    uint8_t* buf = nullptr;
    size_t len = 0;
    if (boot_state_save_buffer_raw(&copy, sstest::bios_checksum(), sstest::entry_pc(), &buf, &len))
        s_good.after.assign(buf, buf + len);
    std::free(buf);
}

}  // namespace

// A good load puts back exactly the machine that was captured: the raw image
// of the machine right after the load is the entry's image byte for byte,
// and the three newer entries are gone.
TEST_F(RewindHistory, AGoodLoadIsTheCapturedMachine) {
    static const RewindFrontendOps kAfter = {.show = [](const char*, uint32_t) {}, .loaded = image_after_load};
    s_good = {};
    ASSERT_TRUE(psx_rewind_attach_frontend(&kAfter));
    sstest::on_frame(1, note_every_frame);
    psx_scheduler_run(sstest::cpu());
    psx_rewind_attach_frontend(nullptr);
    ASSERT_FALSE(s_good.chosen.empty()) << "no entry was chosen";
    ASSERT_EQ(s_good.loads, 1);
    ASSERT_EQ(s_good.after.size(), s_good.chosen.size());
    size_t first = 0;
    while (first < s_good.chosen.size() && s_good.chosen[first] == s_good.after[first]) ++first;
    EXPECT_EQ(first, s_good.chosen.size()) << "first differing byte";
    // The entries newer than the loaded one went; captures went on from it.
    uint32_t prev = 0, tick = 0;
    for (uint32_t i = 0; psx_rewind_entry_tick(i, &tick); ++i) {
        EXPECT_GT(tick, prev) << "entry " << i;
        prev = tick;
    }
}
