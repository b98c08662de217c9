// Vertical split-screen detection through the GP0 executor's drawing-area
// commands and the vertical blank: the halves a frame covers, their ages
// (the 9-frame timeout), a display size change, the tolerance at the
// centre, and the title's state gate.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "../gpu/gpu_test_util.h"
#include "psx_irq.h"
#include "psx_memory.h"
#include "psx_ws_engine.h"
#include "ws_test_memory.h"

namespace {

// One frame: the display's mode (320 or 256 wide, 240 lines from x 0) and
// the drawing areas set in it, [left, right] in VRAM x.
struct Frame {
    int width;
    std::vector<std::pair<int, int>> areas;
};
struct Case {
    const char* name;
    std::vector<Frame> frames;
    int active, left_age, right_age;
};

const std::pair<int, int> kL{0, 159}, kR{160, 319}, kFull{0, 319};

std::vector<Frame> repeat(int n, const Frame& f) { return std::vector<Frame>(size_t(n), f); }
std::vector<Frame> operator+(std::vector<Frame> a, const std::vector<Frame>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class WsSplit : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        ASSERT_EQ(wstest::blank_memory("ws_split"), 0);
        interrupts_init();
        gputest::fresh_gpu();
        psx_ws_init();  // the GPU's drawing-area notes reach the engine
    }
    void TearDown() override {
        gpu_ws_set_local_viewport_state_gate(0, nullptr, 0);
        gputest::fresh_gpu();
    }
    static void show(int width) {
        const uint32_t mode = width == 256 ? 0x08000000u : 0x08000001u;
        for (uint32_t w : {mode, 0x05000000u, 0x06C60260u, 0x07040010u, 0x03000000u}) gpu_write_gp1(w);
    }
    static void play(const std::vector<Frame>& frames) {
        for (const Frame& f : frames) {
            show(f.width);
            for (auto [l, r] : f.areas) {
                gpu_write_gp0(0xE3000000u | uint32_t(l));
                gpu_write_gp0(0xE4000000u | (239u << 10) | uint32_t(r));
            }
            gpu_vblank_tick();
        }
    }
    static void expect(int active, int left_age, int right_age) {
        int a = -1, l = -1, r = -1;
        gpu_vertical_split_debug(&a, &l, &r);
        EXPECT_EQ(a, active);
        EXPECT_EQ(l, left_age);
        EXPECT_EQ(r, right_age);
        EXPECT_EQ(gpu_last_frame_vertical_split_screen(), active);
    }
};

TEST_P(WsSplit, TheHalvesAgeFrameByFrame) {
    const Case& c = GetParam();
    play(c.frames);
    expect(c.active, c.left_age, c.right_age);
}

const Frame kBoth{320, {kL, kR, kFull}}, kLeftOnly{320, {kL, kFull}}, kNone{320, {kFull}};

const Case kCases[] = {
    {"never_drawn", {}, 0, 255, 255},
    {"full_screen_only", repeat(3, kNone), 0, 255, 255},
    {"both_halves", repeat(2, kBoth), 1, 0, 0},
    {"one_half_missing_8_frames", repeat(2, kBoth) + repeat(8, kLeftOnly), 1, 0, 8},
    {"one_half_missing_9_frames", repeat(2, kBoth) + repeat(9, kLeftOnly), 0, 0, 9},
    {"seen_again", repeat(2, kBoth) + repeat(20, kLeftOnly) + repeat(1, kBoth), 1, 0, 0},
    // 320 wide: tolerance 10 about the centre 160.
    {"left_edge_at_the_tolerance", repeat(1, Frame{320, {{10, 149}, kR}}), 1, 0, 0},
    {"left_half_too_short", repeat(1, Frame{320, {{0, 148}, kR}}), 0, 255, 0},
    {"right_half_past_the_tolerance", repeat(1, Frame{320, {kL, {171, 319}}}), 0, 0, 255},
    // A new display size: both ages start again at 255.
    {"size_change", repeat(3, kBoth) + repeat(1, Frame{256, {{0, 255}}}), 0, 255, 255},
    {"halves_of_the_new_size", repeat(3, kBoth) + repeat(1, Frame{256, {{0, 127}, {128, 255}}}), 1, 0, 0},
    {"half_of_the_old_size_within_the_change", repeat(3, kBoth) + repeat(1, Frame{256, {{128, 255}}}), 0, 255, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, WsSplit, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// The gate keeps the split to the title's two-player states.
TEST_F(WsSplit, TheStateGateHoldsTheSplitToItsValues) {
    constexpr uint32_t kAddr = 0x80100000u;
    const uint32_t values[] = {3, 7};
    gpu_ws_set_local_viewport_state_gate(kAddr, values, 2);
    psx_write_word(kAddr, 5);
    play(repeat(2, kBoth));
    expect(0, 0, 0);
    psx_write_word(kAddr, 7);
    expect(1, 0, 0);
    gpu_ws_set_local_viewport_state_gate(kAddr, values, 0);  // no values: no gate
    psx_write_word(kAddr, 5);
    expect(1, 0, 0);
}

// A GPU reset forgets both halves.
TEST_F(WsSplit, AResetForgetsTheHalves) {
    play(repeat(2, kBoth));
    expect(1, 0, 0);
    gpu_write_gp1(0x00000000u);
    expect(0, 255, 255);
}

}  // namespace
