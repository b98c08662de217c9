// The front end's netplay pieces that are pure rules: how often the held
// frame is shown again, the software present's staging size and the aspect
// mode a match commits its mods with.
#include <gtest/gtest.h>

#include <cmath>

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

}  // namespace
