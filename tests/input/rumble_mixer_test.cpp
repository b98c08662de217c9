/*
 * Drives the rumble mixer with a recording callback in place of a real device and checks which
 * sends come out. Tests set motor levels per player and source, route players to device ids, then
 * tick; each tick mixes what is active and reports sends through the callback. Time is passed in
 * as plain numbers, so windows and resend intervals are exact and nothing sleeps. The mixer
 * remembers what a device was last sent, which is why several tests tick once before the tick they
 * check.
 */
#include <gtest/gtest.h>

#include <vector>

#include "input/rumble_mixer.h"

namespace {

struct Call {
    uint32_t device;
    uint16_t low, high;
    uint32_t duration;
    bool operator==(const Call&) const = default;
};

// The user pointer is the vector to append to, so each test chooses where its sends are collected.
void record(void* user, uint32_t device, uint16_t low, uint16_t high, uint32_t duration) {
    static_cast<std::vector<Call>*>(user)->push_back({device, low, high, duration});
}

class RumbleMixerTest : public ::testing::Test {
  protected:
    // Two players, a duration of 100 and, with the high half of the argument zero, no resend
    // interval.
    void SetUp() override { m = mi_haptics_create(2, 100); }
    void TearDown() override { mi_haptics_destroy(m); }
    // Clears the log first, so the result holds this tick's sends alone. The first argument is the
    // 32-bit clock, the second the 64-bit one.
    std::vector<Call> tick(uint32_t a = 0, uint64_t b = 0) {
        calls.clear();
        mi_haptics_tick(m, a, b, record, &calls);
        return calls;
    }
    RumbleMixer* m = nullptr;
    std::vector<Call> calls;
};

TEST_F(RumbleMixerTest, CreateRefusesBadArguments) {
    EXPECT_EQ(mi_haptics_create(0, 100), nullptr);
    EXPECT_EQ(mi_haptics_create(9, 100), nullptr);
    EXPECT_EQ(mi_haptics_create(2, 0), nullptr);
    // The low 32 bits are the duration and the high 32 the interval, so this asks for interval 5
    // with duration 0.
    EXPECT_EQ(mi_haptics_create(2, uint64_t(5) << 32), nullptr);  // interval without a duration
    ASSERT_NE(m, nullptr);
    // Null mixers and bad players are ignored.
    mi_haptics_set(nullptr, 0, 0, 1, 1, 0, 0, 0);
    mi_haptics_set(m, 2, 0, 1, 1, 0, 0, 0);
    mi_haptics_set(m, 0, 2, 1, 1, 0, 0, 0);
    mi_haptics_route(m, 5, 7);
    mi_haptics_tick(nullptr, 0, 0, record, &calls);
    mi_haptics_release_device(nullptr, 1, record, &calls);
    // Starts from 9 to show that zeros are written even for a null mixer or a bad player.
    uint16_t lo = 9, hi = 9;
    mi_haptics_values(m, 0, 0, 0, &lo, &hi);
    EXPECT_EQ(lo, 0);
    mi_haptics_values(m, 3, 0, 0, &lo, &hi);
    EXPECT_EQ(hi, 0);
    EXPECT_TRUE(tick().empty());
}

TEST_F(RumbleMixerTest, PlayersSharingADeviceGiveOneSendOfTheMaximum) {
    mi_haptics_set(m, 0, 0, 0x3000, 0, 0, 0, 0);
    mi_haptics_set(m, 1, 0, 0x8000, 0xFFFF, 0, 0, 0);
    mi_haptics_route(m, 0, 42);
    mi_haptics_route(m, 1, 42);
    EXPECT_EQ(tick(), (std::vector<Call>{{42, 0x8000, 0xFFFF, 100}}));
    EXPECT_EQ(tick(), (std::vector<Call>{{42, 0x8000, 0xFFFF, 100}}));  // interval 0: every tick
    // A mod's source on top of the pad's own motors.
    mi_haptics_set(m, 0, 1, 0x9000, 0, 0, 0, 0);
    EXPECT_EQ(tick(), (std::vector<Call>{{42, 0x9000, 0xFFFF, 100}}));
}

TEST_F(RumbleMixerTest, TimedSourcesAndTheWrappingClock) {
    // The window starts at 10 and lasts 8, so 17 is its last active tick and 18 is already silent.
    mi_haptics_set(m, 0, 1, 0x1111, 0, MI_HAPTICS_MODE_CLOCK32, 10, 8);
    uint16_t lo, hi;
    for (uint32_t a : {9u, 10u, 17u, 18u}) {
        mi_haptics_values(m, 0, a, 0, &lo, &hi);
        EXPECT_EQ(lo, (a >= 10 && a <= 17) ? 0x1111 : 0) << a;
    }
    // The window crosses the 32-bit wrap: from 0xFFFFFFFC, clock 3 is 7 ticks in and still active,
    // while clock 4 is 8 in and over.
    mi_haptics_set(m, 0, 1, 0x1111, 0, MI_HAPTICS_MODE_CLOCK32, 0xFFFFFFFCu, 8);
    mi_haptics_values(m, 0, 3, 0, &lo, &hi);
    EXPECT_EQ(lo, 0x1111);
    mi_haptics_values(m, 0, 4, 0, &lo, &hi);
    EXPECT_EQ(lo, 0);
    // A start of 2^40 doesn't fit in 32 bits, so this passes only if the full 64-bit clock is
    // used.
    mi_haptics_set(m, 1, 0, 0, 0x2222, MI_HAPTICS_MODE_CLOCK64, 1ull << 40, 2);
    mi_haptics_values(m, 1, 0, (1ull << 40) + 1, &lo, &hi);
    EXPECT_EQ(hi, 0x2222);
    mi_haptics_values(m, 1, 0, (1ull << 40) + 2, &lo, &hi);
    EXPECT_EQ(hi, 0);
}

TEST_F(RumbleMixerTest, StopsAreSentOnce) {
    mi_haptics_set(m, 0, 0, 0x4000, 0, 0, 0, 0);
    mi_haptics_route(m, 0, 7);
    // The device has to be rumbling first, since a stop is sent only to end an earlier send.
    tick();
    mi_haptics_set(m, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(tick(), (std::vector<Call>{{7, 0, 0, 0}}));
    EXPECT_TRUE(tick().empty());

    // A removed route stops the device once and frees its output.
    mi_haptics_set(m, 0, 0, 0x4000, 0, 0, 0, 0);
    tick();
    mi_haptics_route(m, 0, 0);
    EXPECT_EQ(tick(), (std::vector<Call>{{7, 0, 0, 0}}));
    EXPECT_TRUE(tick().empty());
    EXPECT_EQ(m->outputs[0].device, 0u);
    EXPECT_EQ(m->outputs[1].device, 0u);

    // Releasing a rumbling device stops it at once and clears every route to it.
    mi_haptics_route(m, 0, 9);
    mi_haptics_route(m, 1, 9);
    tick();
    calls.clear();
    mi_haptics_release_device(m, 9, record, &calls);
    EXPECT_EQ(calls, (std::vector<Call>{{9, 0, 0, 0}}));
    EXPECT_EQ(m->routes[0], 0u);
    EXPECT_EQ(m->routes[1], 0u);
    // The release already sent the stop and cleared the routes, so the next tick has nothing to
    // repeat.
    EXPECT_TRUE(tick().empty());
}

TEST_F(RumbleMixerTest, ResendIntervalSendsOnChangeOrWhenDue) {
    RumbleMixer* r = mi_haptics_create(1, 100 | (uint64_t(30) << 32));
    ASSERT_NE(r, nullptr);
    mi_haptics_set(r, 0, 0, 0x5000, 0, 0, 0, 0);
    mi_haptics_route(r, 0, 3);
    std::vector<Call> c;
    // The log isn't cleared between these ticks, so the count covers all five.
    for (uint64_t b : {0, 10, 29, 30, 31}) mi_haptics_tick(r, 0, b, record, &c);
    EXPECT_EQ(c.size(), 2u);  // at 0 and when due at 30
    mi_haptics_set(r, 0, 0, 0x6000, 0, 0, 0, 0);
    // Only 2 after the last send, but a changed level doesn't wait for the interval.
    mi_haptics_tick(r, 0, 32, record, &c);
    EXPECT_EQ(c.back(), (Call{3, 0x6000, 0, 100}));
    mi_haptics_destroy(r);
}

}  // namespace
