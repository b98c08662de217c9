// The front end's netplay pieces that are pure rules: how often the held
// frame is shown again, the software present's staging size, the aspect
// mode a match commits its mods with, the present gate during a replay and
// the divider of a match's 24-bit movie.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "psx_netplay_front.h"

namespace {

TEST(NetplayFront, TheHeldFrameComesAgainOnceAFramePeriodWithinItsBounds) {
    const struct {
        double period;
        int interval;
    } rows[] = {{50.0, 33}, {4.0, 8}, {16.68, 17}, {20.0, 20}, {33.4, 33}, {0.0, 8}, {NAN, 8}, {-5.0, 8}};
    for (const auto& r : rows) EXPECT_EQ(netplay_hold_interval_ms(r.period), r.interval) << r.period;
}

TEST(NetplayFront, TheStagingBufferFollowsTheScaleUnlessAMatchLocksIt) {
    EXPECT_EQ(netplay_sw_staging_pixels(8, 0), 16u * 640 * 576);
    EXPECT_EQ(netplay_sw_staging_pixels(2, 0), 4u * 640 * 576);
    EXPECT_EQ(netplay_sw_staging_pixels(0, 0), 640u * 576);
    EXPECT_EQ(netplay_sw_staging_pixels(8, 1), 640u * 576);
}

TEST(NetplayFront, TheMatchAspectTakesTheRoomFirstThenTheTitleThenTheSetting) {
    EXPECT_EQ(netplay_aspect_mode(21, 9), 2);
    EXPECT_EQ(netplay_aspect_mode(16, 9), 1);
    EXPECT_EQ(netplay_aspect_mode(4, 3), 0);
    EXPECT_EQ(netplay_aspect_mode(-16, 9), 0);
    EXPECT_EQ(netplay_aspect_mode(16, 0), 0);
    const struct {
        NetplayAspectSources s;
        int mode;
    } rows[] = {
        {{1, 16, 9, -1, 21, 9}, 1},  // the room's 16:9 over a 21:9 setting
        {{1, 4, 3, 2, 21, 9}, 0},  // the room's caps even against the title's feature
        {{0, 16, 9, 2, 4, 3}, 2},  // no caps: the title's aspect feature is the mode
        {{0, 16, 9, -1, 21, 9}, 2},  // neither: the player's setting
        {{0, 0, 0, -1, 0, 3}, 0},
    };
    for (const auto& r : rows) EXPECT_EQ(netplay_match_aspect_mode(&r.s), r.mode);
    EXPECT_EQ(netplay_match_aspect_mode(nullptr), 0);
}

// One pass each: the gate before it, what the pass sees, the verdict and the
// gate after it.
TEST(NetplayFront, AReplayPresentsOnlyNewTicksAndALongCatchUpEvery150Ms) {
    constexpr auto SHOW = NETPLAY_PRESENT_SHOW, HOLD = NETPLAY_PRESENT_HOLD, LIVE = NETPLAY_PRESENT_CATCHUP,
                   SAY = NETPLAY_PRESENT_CATCHUP_SAY;
    const struct Row {
        const char* what;
        NetplayPresentGate before;
        NetplayPresentView pass;  // resimulating, sim, remaining, media, now
        NetplayPresentVerdict verdict;
        NetplayPresentGate after;
    } rows[] = {
        {"live play raises the watermark", {100, 0, 0}, {0, 101, 0, 0, 5000}, SHOW, {101, 0, 0}},
        {"live play below it leaves it", {100, 0, 0}, {0, 90, 0, 0, 5000}, SHOW, {100, 0, 0}},
        {"a live movie frame still shows", {100, 0, 0}, {0, 101, 0, 1, 5000}, SHOW, {101, 0, 0}},
        {"no tick yet", {100, 0, 0}, {0, 0xFFFFFFFFu, 0, 0, 5000}, SHOW, {100, 0, 0}},
        {"a replayed tick is held", {100, 0, 0}, {1, 90, 3, 0, 5000}, HOLD, {100, 0, 0}},
        {"the last presented tick again is held", {100, 0, 0}, {1, 100, 0, 0, 5000}, HOLD, {100, 0, 0}},
        {"a new tick in the replay shows", {100, 0, 0}, {1, 101, 0, 0, 5000}, SHOW, {101, 0, 0}},
        {"a new tick during movie media is held", {100, 0, 0}, {1, 101, 0, 1, 5000}, HOLD, {100, 0, 0}},
        {"tick 0 is no tick", {0, 0, 0}, {1, 0, 30, 0, 5000}, LIVE, {0, 5000, 0}},
        {"24 ticks to go is no catch-up", {100, 0, 0}, {1, 90, 24, 0, 5000}, HOLD, {100, 0, 0}},
        {"25 to go shows a live frame", {100, 0, 0}, {1, 90, 25, 0, 5000}, SAY, {100, 5000, 90}},
        {"movie media holds a catch-up", {100, 0, 0}, {1, 90, 60, 1, 5000}, HOLD, {100, 0, 0}},
        {"149 ms after the last one holds", {100, 5000, 90}, {1, 91, 40, 0, 5149}, HOLD, {100, 5000, 90}},
        {"150 ms after it shows", {100, 5000, 90}, {1, 91, 40, 0, 5150}, SAY, {100, 5150, 91}},
        {"the line names a tick once", {100, 5000, 91}, {1, 91, 40, 0, 5150}, LIVE, {100, 5150, 91}},
        {"a catch-up at time 0 is still stamped", {100, 0, 0}, {1, 90, 40, 0, 0}, SAY, {100, 1, 90}},
    };
    for (const Row& r : rows) {
        NetplayPresentGate g = r.before;
        EXPECT_EQ(netplay_present_gate_step(&g, &r.pass), r.verdict) << r.what;
        EXPECT_EQ(g.watermark, r.after.watermark) << r.what;
        EXPECT_EQ(g.catchup_ms, r.after.catchup_ms) << r.what;
        EXPECT_EQ(g.log_sim, r.after.log_sim) << r.what;
    }
}

// A replay from 80 of a match that presented through 100: the window holds
// the 21 ticks it runs again and shows 101 on.
TEST(NetplayFront, AReplayHoldsTheTicksItRunsAgainAndShowsTheFirstNewOne) {
    NetplayPresentGate g{};
    for (uint32_t t = 1; t <= 100; ++t) {
        const NetplayPresentView live{0, t, 0, 0, 1000 + t};
        ASSERT_EQ(netplay_present_gate_step(&g, &live), NETPLAY_PRESENT_SHOW);
    }
    int held = 0, shown = 0;
    for (uint32_t t = 80; t <= 110; ++t) {
        const NetplayPresentView again{1, t, (110 - t) / 2, 0, 2000 + t};
        const NetplayPresentVerdict v = netplay_present_gate_step(&g, &again);
        held += v == NETPLAY_PRESENT_HOLD;
        shown += v == NETPLAY_PRESENT_SHOW;
        EXPECT_EQ(v, t <= 100 ? NETPLAY_PRESENT_HOLD : NETPLAY_PRESENT_SHOW) << t;
    }
    EXPECT_EQ(held, 21);
    EXPECT_EQ(shown, 10);
    EXPECT_EQ(g.watermark, 110u);
}

TEST(NetplayFront, TheMovieDividerTakesOneToEightAndElseTwo) {
    const struct {
        const char* text;
        unsigned divider;
    } rows[] = {{nullptr, 2}, {"", 2},  {"1", 1},  {"3", 3},  {"8", 8},  {"9", 2},
                {"0", 2},     {"x", 2}, {"-1", 2}, {" 4", 4}, {"5x", 5}, {"4294967299", 2}};
    for (const auto& r : rows) EXPECT_EQ(netplay_fmv_present_divider(r.text), r.divider) << (r.text ? r.text : "unset");
}

TEST(NetplayFront, AMatchsMoviePresentsOneFrameOfEveryDivider) {
    const struct {
        unsigned divider;
        bool match, movie;
        const char* shown;  // ten passes, '1' presented
        uint32_t left;  // passes still to skip after them
    } rows[] = {
        {2, true, true, "1010101010", 0},  {3, true, true, "1001001001", 2},  {1, true, true, "1111111111", 0},
        {2, false, true, "1111111111", 0}, {3, true, false, "1111111111", 0},
    };
    for (const auto& r : rows) {
        uint32_t skip = 0;
        std::string shown;
        for (int i = 0; i < 10; ++i) shown += netplay_fmv_present_step(&skip, r.divider, r.match, r.movie) ? '1' : '0';
        EXPECT_EQ(shown, r.shown) << r.divider << r.match << r.movie;
        EXPECT_EQ(skip, r.left) << r.divider;
    }
    // The movie's end, or the match's, clears the count: the next movie starts presenting.
    uint32_t skip = 0;
    ASSERT_TRUE(netplay_fmv_present_step(&skip, 4, true, true));
    EXPECT_EQ(skip, 3u);
    EXPECT_TRUE(netplay_fmv_present_step(&skip, 4, true, false));
    EXPECT_EQ(skip, 0u);
    ASSERT_TRUE(netplay_fmv_present_step(&skip, 4, true, true));
    EXPECT_TRUE(netplay_fmv_present_step(&skip, 4, false, true));
    EXPECT_EQ(skip, 0u);
    EXPECT_TRUE(netplay_fmv_present_step(&skip, 4, true, true));
}

}  // namespace
