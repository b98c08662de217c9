// The render-thread controller of dynamic resolution fed samples at explicit
// times (60 ticks a second, one rendered frame a tick): over budget, over the
// interval, a full queue, a slow guest, thin windows, the fast descent, the
// undo after two failed down steps and the step up after headroom.
#include <gtest/gtest.h>

#include <cstring>

#include "psx_dynres.h"

namespace {

constexpr double kDynrtPeriod = 1.0 / 60.0;

struct Tick {
    double load;  // render cost a frame over the period
    double bp_share = 0;  // back pressure over the interval
    double slow = 1.0;  // interval over the period
    int frames = 1;
};

struct DynrtSim {
    DynrtController c{};
    double t = 100.0;
    DynrtSim(int floor, int ceiling, int start, bool descent = false) {
        DynrtParams p;
        dynrt_default_params(&p);
        if (!descent) p.descent_s = 0;
        dynrt_init(&c, &p, floor, ceiling, start);
    }
    void tick(const Tick& k) {
        const double interval = kDynrtPeriod * k.slow;
        t += interval;
        const DynrtSample s = {kDynrtPeriod,          interval, k.frames, k.load * kDynrtPeriod * k.frames,
                               k.bp_share * interval, 0,        0};
        dynrt_sample(&c, t, &s);
    }
    void run(double seconds, const Tick& k) {
        for (const double end = t + seconds; t < end;) tick(k);
    }
};

TEST(DynrtController, WindowsDecideTheLevel) {
    struct Case {
        const char* name;
        Tick tick;
        double seconds;
        int want_level;
        const char* want_reason;
    };
    const Case cases[] = {
        {"over_budget_for_two_windows", {0.9}, 0.51, 3, "render cost over budget"},
        {"one_window_over_budget_waits", {0.9}, 0.26, 4, "start"},
        {"over_the_interval_at_once", {1.2}, 0.26, 3, "render cost over the interval"},
        {"queue_full_at_once", {0.5, 0.08}, 0.26, 3, "queue full (render thread behind)"},
        {"a_slow_guest_is_not_stepped", {0.9, 0, 1.5}, 1.0, 4, "guest-bound (no step)"},
        {"thin_windows_are_ignored", {1.5, 0, 1.0, 0}, 1.0, 4, "start"},
        {"within_budget_stays", {0.6}, 2.0, 4, "start"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DynrtSim s(1, 4, 4);
        s.run(c.seconds, c.tick);
        EXPECT_EQ(s.c.level, c.want_level);
        EXPECT_STREQ(s.c.last_reason, c.want_reason);
    }
    DynrtSim thin(1, 4, 4);
    thin.run(1.0, {1.5, 0, 1.0, 0});
    EXPECT_EQ(thin.c.thin_windows, 4u);
    DynrtSim slow(1, 4, 4);
    slow.run(1.0, {0.9, 0, 1.5});
    EXPECT_GT(slow.c.guest_bound_windows, 0u);
}

TEST(DynrtController, TheFastDescentJumpsToThePredictedLevel) {
    DynrtSim s(1, 8, 8, true);
    // 1.6 at 8x: 6x predicts 0.9, 5x 0.625: the first at or below 0.78.
    s.run(0.26, {1.6});
    EXPECT_EQ(s.c.level, 5);
    EXPECT_STREQ(s.c.last_reason, "fast descent (predicted from area)");
    EXPECT_EQ(s.c.fast_downs, 1u);
    EXPECT_EQ(dynrt_descent_target(&s.c, 1.6, 8), 5);
    EXPECT_EQ(dynrt_descent_target(&s.c, 100.0, 8), 1) << "none fits: the floor";
}

TEST(DynrtController, TwoFailedDownStepsAreUndone) {
    DynrtSim s(1, 4, 4);
    // The load stays where it was after each down step: not resolution-bound.
    for (int i = 0; i < 12 && s.c.undos == 0; ++i) s.run(0.25, {1.2});
    EXPECT_EQ(s.c.undos, 1u);
    EXPECT_EQ(s.c.level, 4) << "back to the higher of the two from-levels";
    EXPECT_STREQ(s.c.last_reason, "two down steps did not lower the cost: undone, down steps blocked");
    EXPECT_GT(s.c.down_blocked_until - s.t, 19.0);
    const int level = s.c.level;
    s.run(2.0, {1.2});
    EXPECT_EQ(s.c.level, level) << "down steps blocked";
}

TEST(DynrtController, HeadroomStepsUp) {
    DynrtSim s(1, 4, 2);
    s.run(6.0, {0.1});
    EXPECT_GE(s.c.ups, 1u);
    EXPECT_GT(s.c.level, 2);
    EXPECT_STREQ(s.c.last_reason, "headroom");
}

TEST(DynrtController, HoldsForceAndGaps) {
    DynrtSim s(1, 4, 4);
    dynrt_hold(&s.c, s.t, 1.0);
    s.run(0.9, {1.5});
    EXPECT_EQ(s.c.level, 4) << "held";
    EXPECT_EQ(dynrt_force(&s.c, 9), 4);
    EXPECT_EQ(dynrt_force(&s.c, 2), 2);
    s.run(1.0, {0.1});
    EXPECT_EQ(s.c.level, 2) << "forced";
    EXPECT_EQ(dynrt_force(&s.c, 0), 2);
    EXPECT_STREQ(s.c.last_reason, "force released");
    s.tick({0.5, 0, 5.0});
    EXPECT_STREQ(s.c.last_reason, "gap");
    EXPECT_GT(s.c.hold_until, s.t);
}

}  // namespace
