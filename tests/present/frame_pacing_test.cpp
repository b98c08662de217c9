#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "psx_frame_pacing.h"
#include "psx_host_options.h"

namespace {

// A simulated performance counter at 1 GHz: waits jump the clock.
struct SimClock {
    uint64_t now = 1'000'000'000;
    uint64_t waits = 0;
};
SimClock* s_sim;  // the running test's clock
uint64_t sim_now() { return s_sim->now; }
uint64_t sim_freq() { return 1'000'000'000; }
uint64_t sim_wait(uint64_t d, uint64_t, uint64_t longest) {
    SimClock* s = s_sim;
    if (d <= s->now) return 0;
    uint64_t w = d - s->now;
    if (w > longest) w = longest;
    s->now += w;
    ++s->waits;
    return w;
}

struct PacingTest : ::testing::Test {
    SimClock clock;
    void SetUp() override {
        psx_host_option_set("PSX_HOST_REFRESH_HZ", nullptr);
        cadence_reset();
        s_sim = &clock;
        const FramePacingClock c = {.now = sim_now, .frequency = sim_freq, .wait_until = sim_wait};
        frame_pacing_attach_clock(&c);
    }
    void TearDown() override {
        frame_pacing_attach_clock(nullptr);
        cadence_reset();
    }
};

TEST_F(PacingTest, PanelRuleAndSwapInterval) {
    const struct {
        double hz;
        double period;
        int swap;
        int vsync_owns;
    } cases[] = {
        {60.0, 1000.0 / 60.0, 1, 1},  // within 2%: pace at the panel
        {50.0, kNtscFramePeriodMs, 0, 0},  // too slow for vsync
        {144.0, kNtscFramePeriodMs, 1, 0},  // fast panel: guest pacing, synchronized swaps
        {0.0, kNtscFramePeriodMs, 0, 0},  // unknown: never vsync
    };
    for (const auto& c : cases) {
        cadence_reset();
        EXPECT_EQ(cadence_note_display_refresh(1, c.hz, 0), 1) << c.hz;
        EXPECT_DOUBLE_EQ(g_cadence.frame_period_ms, c.period) << c.hz;
        EXPECT_EQ(present_effective_swap_interval(), c.swap) << c.hz;
        EXPECT_EQ(psx_present_vsync_owns_cadence(), c.vsync_owns) << c.hz;
    }
    // An unchanged probe does nothing; a force reapplies.
    EXPECT_EQ(cadence_note_display_refresh(1, 0.04, 0), 0);
    EXPECT_EQ(cadence_note_display_refresh(1, 0.0, 1), 1);
    // Immediate mode, a capture and a present path that gave up vsync all keep it off.
    cadence_note_display_refresh(1, 144.0, 1);
    g_cadence.video_vsync = 0;
    EXPECT_EQ(present_effective_swap_interval(), 0);
    g_cadence.video_vsync = -1;
    EXPECT_EQ(present_effective_swap_interval(), -1);
    g_cadence.capture_requested = 1;
    EXPECT_EQ(present_effective_swap_interval(), 0);
    g_cadence.capture_requested = 0;
    g_cadence.vsync_disabled_by_present = 1;
    EXPECT_EQ(present_effective_swap_interval(), 0);
}

TEST_F(PacingTest, RefreshOverrideOnlyWhenPositive) {
    psx_host_option_set("PSX_HOST_REFRESH_HZ", "0");
    cadence_note_display_refresh(1, 60.0, 1);
    EXPECT_DOUBLE_EQ(g_cadence.host_refresh_hz, 60.0);
    psx_host_option_set("PSX_HOST_REFRESH_HZ", "-5");
    cadence_note_display_refresh(1, 60.0, 1);
    EXPECT_DOUBLE_EQ(g_cadence.host_refresh_hz, 60.0);
    psx_host_option_set("PSX_HOST_REFRESH_HZ", "59.94");
    cadence_note_display_refresh(1, 144.0, 1);
    EXPECT_DOUBLE_EQ(g_cadence.host_refresh_hz, 59.94);
    psx_host_option_set("PSX_HOST_REFRESH_HZ", nullptr);
}

TEST_F(PacingTest, LateFramesCatchUpThenRestart) {
    FramePacer p{};
    const double period_ms = 10.0;
    const uint64_t period = 10'000'000;
    EXPECT_EQ(frame_pacer_wait(&p, period_ms), 0u);  // first call starts the pacer
    EXPECT_EQ(p.deadline_ticks, clock.now + period);
    EXPECT_EQ(frame_pacer_wait(&p, period_ms), period);  // holds until the deadline
    // 11 periods late: released at once, the deadline moves by one period only.
    uint64_t d = p.deadline_ticks;
    clock.now = d + 11 * period;
    EXPECT_EQ(frame_pacer_wait(&p, period_ms), 0u);
    EXPECT_EQ(p.deadline_ticks, d + period);
    // 12 periods late: restarts from now.
    d = p.deadline_ticks;
    clock.now = d + 12 * period;
    EXPECT_EQ(frame_pacer_wait(&p, period_ms), 0u);
    EXPECT_EQ(p.deadline_ticks, clock.now + period);
}

TEST(FramePacing, SleepHelperAndFastForwardPreference) {
    EXPECT_EQ(frame_pacing_sleep_ms(0, 5, 1000, 100000), 4u);  // one short
    EXPECT_EQ(frame_pacing_sleep_ms(0, 5, 1000, 2), 1u);  // capped
    EXPECT_EQ(frame_pacing_sleep_ms(0, 1, 1000, 100000), 0u);
    EXPECT_EQ(frame_pacing_sleep_ms(10, 5, 1000, 100000), 0u);
    EXPECT_EQ(frame_pacing_sleep_ms(0, 5000, 0, 100000), 0u);
    const double cases[][2] = {{0.5, 1.0}, {2.34, 2.3}, {2.35, 2.4}, {9.0, 5.0}, {1.0, 1.0}, {NAN, 1.0}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(psx_fast_forward_preference(c[0]), c[1]) << c[0];
}

// Frames paced on the simulated clock are shown at the next refresh of a
// vsync'd panel; each frame is held until the next one is shown.
std::vector<int> hold_pattern(SimClock& clock, double panel_hz, int frames) {
    cadence_reset();
    cadence_note_display_refresh(1, panel_hz, 1);
    const double refresh_ns = 1e9 / panel_hz;
    FramePacer p{};
    std::vector<int64_t> shown;
    for (int i = 0; i < frames; ++i) {
        clock.now += 1'000'000;  // 1 ms of guest work
        frame_pacer_wait(&p, g_cadence.frame_period_ms);
        // The swap waits for the next refresh edge at or after submission.
        const int64_t edge = static_cast<int64_t>(std::ceil(double(clock.now) / refresh_ns));
        shown.push_back(edge);
        clock.now = static_cast<uint64_t>(std::ceil(double(edge) * refresh_ns));
    }
    std::vector<int> holds;
    for (size_t i = 1; i < shown.size(); ++i) holds.push_back(static_cast<int>(shown[i] - shown[i - 1]));
    return holds;
}

TEST_F(PacingTest, FrameHoldPatternAgainst60And144HzPanels) {
    // 60 Hz: the pacer runs at the panel's period, so no frame is ever held twice.
    std::vector<int> h60 = hold_pattern(clock, 60.0, 600);
    for (size_t i = 5; i < h60.size(); ++i) ASSERT_EQ(h60[i], 1) << i;
    EXPECT_EQ(present_effective_swap_interval(), 1);

    // 144 Hz: 59.94 Hz pacing, each frame held 2 or 3 refreshes, 2.4 on average
    // (3, 2, 3, 2, 2 ...).
    std::vector<int> h144 = hold_pattern(clock, 144.0, 1201);
    int threes = 0, sum = 0;
    for (size_t i = 5; i < h144.size(); ++i) {
        ASSERT_TRUE(h144[i] == 2 || h144[i] == 3) << i << " " << h144[i];
        threes += h144[i] == 3;
        sum += h144[i];
        if (i > 5) {
            ASSERT_FALSE(h144[i] == 3 && h144[i - 1] == 3) << i;  // never two 3s in a row
        }
    }
    const double n = double(h144.size() - 5);
    EXPECT_NEAR(sum / n, 144.0 / 59.94, 0.01);
    EXPECT_NEAR(threes / n, 144.0 / 59.94 - 2.0, 0.01);
}

}  // namespace
