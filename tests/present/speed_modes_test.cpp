/*
 * Steps the pacing, audio gate and catch-up code pass by pass with a simulated clock and a
 * recording audio backend, then compares what was shown, waited for and called. Pacing reads time
 * and waits through the clock hooks, so no test really sleeps; the audio gate calls the recorder,
 * which appends a word per call to a shared log. The code under test keeps state between passes,
 * so the order of steps within a test matters. The fixture resets that state and both hooks around
 * each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "psx_frame_pacing.h"
#include "psx_speed_modes.h"

namespace {

// Shared log of audio calls in the order they came. Tests clear it between phases but not the
// gate's state, so a sink still open from one phase shows its end in the next.
std::vector<std::string> s_audio;
void a_mute_begin() { s_audio.push_back("mute"); }
void a_mute_end() { s_audio.push_back("fade-in"); }
void a_sink_begin() { s_audio.push_back("sink"); }
void a_sink_end() { s_audio.push_back("sink-end"); }
void a_pump(int sink) { s_audio.push_back(sink ? "pump1" : "pump0"); }
constexpr SpeedAudioOps kRecorder = {.mute_begin = a_mute_begin,
                                     .mute_end = a_mute_end,
                                     .sink_begin = a_sink_begin,
                                     .sink_end = a_sink_end,
                                     .pump = a_pump};

// Nanosecond clock that moves only when something waits on it.
struct SimClock {
    uint64_t now = 1'000'000'000;
    std::vector<uint64_t> waits;
};
SimClock s_clock;
uint64_t sim_now() { return s_clock.now; }
uint64_t sim_freq() { return 1'000'000'000; }
uint64_t sim_wait(uint64_t d, uint64_t, uint64_t) {
    // A deadline already passed waits 0 but is still logged, so an empty list means that no wait
    // was asked for at all, not that the waits were short.
    const uint64_t w = d > s_clock.now ? d - s_clock.now : 0;
    s_clock.now += w;
    s_clock.waits.push_back(w);
    return w;
}

struct SpeedModesTest : ::testing::Test {
    void SetUp() override {
        s_audio.clear();
        s_clock = SimClock{};
        speed_audio_attach(&kRecorder);
        speed_modes_reset();
        cadence_reset();
        const FramePacingClock c = {.now = sim_now, .frequency = sim_freq, .wait_until = sim_wait};
        frame_pacing_attach_clock(&c);
    }
    void TearDown() override {
        // The hooks are detached before the resets, so the next test starts without this one's
        // recorder or clock.
        speed_audio_attach(nullptr);
        frame_pacing_attach_clock(nullptr);
        speed_modes_reset();
        cadence_reset();
    }
    // Runs n passes, returning the presented pattern ("P" shown, "." skipped) and the messages.
    std::string run(SpeedModeInput in, int n, std::vector<std::string>* osd = nullptr) {
        std::string shown;
        for (int i = 0; i < n; ++i) {
            SpeedModeResult r;
            speed_modes_pace_step(&in, kNtscFramePeriodMs, &r);
            shown += r.present ? 'P' : '.';
            if (osd && r.osd) osd->push_back(r.osd);
        }
        return shown;
    }
};

TEST_F(SpeedModesTest, FastForwardPacesAndDividesPresents) {
    SpeedModeInput in{};
    in.fast_forward = 1;
    in.ff_speed = 2.5;
    std::vector<std::string> osd;
    EXPECT_EQ(run(in, 9, &osd), "..P..P..P");
    ASSERT_EQ(osd.size(), 1u);
    EXPECT_EQ(osd[0], "Fast forward: 2.5x");
    EXPECT_TRUE(psx_presentation_fast_forward());
    // After the pacer starts, every pass waits 16.68 / 2.5 ms.
    ASSERT_GE(s_clock.waits.size(), 2u);
    // The log is in nanoseconds, so dividing by 1e6 gives milliseconds: 16.68 / 2.5 is about 6.67
    // ms.
    EXPECT_NEAR(double(s_clock.waits.back()) / 1e6, kNtscFramePeriodMs / 2.5, 1e-3);

    // "max": no pacing, one in four, the message once per hold.
    in.ff_speed = -1;
    s_clock.waits.clear();
    in.fast_forward = 0;
    // One pass with the key released ends the hold, so the next press counts as new and shows its
    // message again. The wait list was cleared before this pass, so it must not wait either.
    run(in, 1);
    in.fast_forward = 1;
    osd.clear();
    EXPECT_EQ(run(in, 8, &osd), "...P...P");
    EXPECT_TRUE(s_clock.waits.empty());
    ASSERT_EQ(osd.size(), 1u);
    EXPECT_EQ(osd[0], "Fast forward: max");
}

TEST_F(SpeedModesTest, TurboLoadsAndMovieSkipShowOneFrameInThirty) {
    SpeedModeInput in{};
    in.turbo_engaged = 1;
    in.turbo_wall_multiplier = 1;
    const std::string t = run(in, 60);
    EXPECT_EQ(std::count(t.begin(), t.end(), 'P'), 2);
    // Index 29 is the thirtieth pass: the shown frame closes a group of thirty and does not open
    // it.
    EXPECT_EQ(t[29], 'P');
    EXPECT_TRUE(s_clock.waits.empty());  // a multiplier of 1 does not pace
    in.turbo_wall_multiplier = 3;
    SpeedModeResult r;
    speed_modes_pace_step(&in, kNtscFramePeriodMs, &r);
    EXPECT_TRUE(r.paced);
    // A multiplier of 3 shortens the period to a third, about 5.56 ms.
    EXPECT_NEAR(r.paced_period_ms, kNtscFramePeriodMs / 3, 1e-9);
    SpeedModeInput movie{};
    movie.movie_skip = 1;
    const std::string m = run(movie, 30);
    EXPECT_EQ(std::count(m.begin(), m.end(), 'P'), 1);
}

TEST_F(SpeedModesTest, AudioGateMutesForMovieSkipAndSinksFastForward) {
    SpeedModeInput in{};
    in.movie_skip = 1;
    speed_audio_gate_step(&in);
    // The second pass with the skip held adds nothing to the log: the mute is called on the
    // change, not on each pass.
    speed_audio_gate_step(&in);
    in.movie_skip = 0;
    // Of these nine passes the first eight stay silent; the ninth fades in and pumps, both in the
    // same pass.
    for (int i = 0; i < 9; ++i) speed_audio_gate_step(&in);
    // One fade-out mute, eight muted passes after the skip, then the fade-in and pumping.
    const std::vector<std::string> movie = {"mute", "fade-in", "pump0"};
    EXPECT_EQ(s_audio, movie);

    s_audio.clear();
    in.audio_sync = 1;
    in.fast_forward = 1;
    in.ff_speed = 2.0;
    speed_audio_gate_step(&in);
    speed_audio_gate_step(&in);
    in.fast_forward = 0;
    speed_audio_gate_step(&in);
    // Sink begin and end mark the changes, while the pump runs on each pass and is told whether it
    // feeds the sink. On release the sink ends before the normal pump.
    const std::vector<std::string> ff = {"sink", "pump1", "pump1", "sink-end", "pump0"};
    EXPECT_EQ(s_audio, ff);

    // Fast-forward at 1.0x keeps real-time audio; turbo loads sink only when the title asks.
    s_audio.clear();
    in.fast_forward = 1;
    in.ff_speed = 1.0;
    speed_audio_gate_step(&in);
    in.fast_forward = 0;
    in.turbo_engaged = 1;
    speed_audio_gate_step(&in);
    in.turbo_audio_sink = 1;
    speed_audio_gate_step(&in);
    const std::vector<std::string> rest = {"pump0", "pump0", "sink", "pump1"};
    EXPECT_EQ(s_audio, rest);

    // The BIOS boot's turbo sinks with audio sync only.
    s_audio.clear();
    SpeedModeInput boot{};
    boot.boot_turbo = 1;
    speed_audio_gate_step(&boot);
    boot.audio_sync = 1;
    speed_audio_gate_step(&boot);
    boot.boot_turbo = 0;
    speed_audio_gate_step(&boot);
    // (The turbo sink above ends first.)
    const std::vector<std::string> booted = {"sink-end", "pump0", "sink", "pump1", "sink-end", "pump0"};
    EXPECT_EQ(s_audio, booted);
}

// The catch-up sink engages when the host is a frame late while the device
// plays, and holds until the ring is back at its target.
TEST_F(SpeedModesTest, CatchUpSinkDropsAudioUntilTheRingIsAtItsTarget) {
    // The rows run in order on one shared state. "still_full" is not late, yet wants the sink
    // because the row before engaged it: its 190 is above the target 180. The next row's 170 is
    // below it and lets go. In "late_but_device_stalled" the fourth value stays at 400 from the
    // row before, so being late is not enough.
    const struct {
        const char* name;
        SpeedCatchUpInput in;
        int want;
    } steps[] = {
        {"on_time", {1, 1, 0, 100, 200, 180}, 0},
        {"late_and_playing", {1, 1, 1, 200, 200, 180}, 1},
        {"still_full", {1, 1, 0, 300, 190, 180}, 1},
        {"caught_up", {1, 1, 0, 400, 170, 180}, 0},
        {"late_but_device_stalled", {1, 1, 1, 400, 200, 180}, 0},
        {"late_without_audio_sync", {1, 0, 1, 500, 200, 180}, 0},
        {"late_without_a_device", {0, 1, 1, 0, 0, 0}, 0},
        {"late_with_no_target", {1, 1, 1, 600, 200, 0}, 0},
    };
    for (const auto& st : steps) {
        SCOPED_TRACE(st.name);
        EXPECT_EQ(speed_catch_up_step(&st.in), st.want);
    }
    // The wanted sink is the audio gate's sink.
    s_audio.clear();
    SpeedModeInput in{};
    in.catch_up_sink = 1;
    speed_audio_gate_step(&in);
    in.catch_up_sink = 0;
    speed_audio_gate_step(&in);
    const std::vector<std::string> sunk = {"sink", "pump1", "sink-end", "pump0"};
    EXPECT_EQ(s_audio, sunk);
}

}  // namespace
