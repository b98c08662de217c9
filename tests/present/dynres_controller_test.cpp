// The frame-time controller of dynamic resolution fed samples at explicit
// times (60 ticks a second): when it steps down, when it undoes a step that
// did not help, and how the blocks after relapses and undos grow.
#include <gtest/gtest.h>

#include <vector>

#include "psx_dynres.h"

namespace {

constexpr double kPeriod = 1.0 / 60.0;

struct Sim {
    DynresController c{};
    double t = 100.0;
    Sim(int floor, int ceiling, int start) { dynres_init(&c, nullptr, floor, ceiling, start); }
    // Ticks at `load` until `seconds` have passed or the level becomes
    // `until` (when given); true when it did.
    bool run(double seconds, double load, bool late, int until = 0) {
        const double end = t + seconds;
        while (t < end) {
            const double interval = late ? kPeriod * 1.2 : kPeriod;
            t += interval;
            const DynresSample s = {kPeriod, interval, load * kPeriod, 0};
            dynres_sample(&c, t, &s);
            if (until && c.level == until) return true;
        }
        return false;
    }
};

TEST(DynresController, DownStepsFollowTheBusyWindows) {
    struct Case {
        const char* name;
        double load;
        bool late;
        double seconds;
        int want_level;
        const char* want_reason;
    };
    const Case cases[] = {
        {"two_busy_windows", 0.93, false, 1.02, 3, "busy for two windows"},
        {"one_busy_window_is_not_enough", 0.93, false, 0.51, 4, "start"},
        {"busy_with_late_frames", 0.95, true, 0.62, 3, "busy with late frames"},
        {"light_load_stays", 0.5, false, 2.0, 4, "start"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sim s(1, 4, 4);
        s.run(c.seconds, c.load, c.late);
        EXPECT_EQ(s.c.level, c.want_level);
        EXPECT_STREQ(s.c.last_reason, c.want_reason);
    }
}

TEST(DynresController, AGapHoldsAndDiscardsTheWindow) {
    Sim s(1, 4, 4);
    s.run(0.25, 0.95, true);
    const DynresSample gap = {kPeriod, 5 * kPeriod, kPeriod, 0};
    s.t += 5 * kPeriod;
    dynres_sample(&s.c, s.t, &gap);
    EXPECT_STREQ(s.c.last_reason, "gap");
    EXPECT_EQ(s.c.held_windows, 1u);
    EXPECT_NEAR(s.c.hold_until, s.t + 1.0, 1e-9);
    s.run(0.9, 0.95, true);
    EXPECT_EQ(s.c.level, 4) << "held for a second";
}

// A down step soon after the up step into a level blocks that level's next
// up step: 10 s, doubling to 160 s.
TEST(DynresController, RelapseBlocksDouble) {
    Sim s(1, 4, 3);
    const std::vector<double> blocks = {10, 20, 40, 80, 160, 160};
    for (double want : blocks) {
        SCOPED_TRACE(want);
        ASSERT_TRUE(s.run(400, 0.3, false, 4)) << "up again once the block is over";
        const double up_at = s.t;
        ASSERT_TRUE(s.run(20, 0.95, true, 3));
        EXPECT_LT(s.t - up_at, 10.0);
        EXPECT_NEAR(dynres_up_blocked_s(&s.c, 4, s.t), want, 1e-9);
        s.run(1.5, 0.7, false);  // the step lowered the load
        ASSERT_EQ(s.c.level, 3);
    }
    EXPECT_EQ(s.c.relapses, blocks.size());
}

// A down step that leaves the load where it was is undone a second after its
// check, and down steps are blocked for 30 s, doubling to 480 s, back to 30 s
// once the previous undo is over 300 s old.
TEST(DynresController, AnUnboundStepIsUndone) {
    Sim s(1, 4, 4);
    const std::vector<double> blocks = {30, 60, 120, 240, 480, 30};
    for (double want : blocks) {
        SCOPED_TRACE(want);
        ASSERT_TRUE(s.run(600, 0.95, true, 3));
        ASSERT_TRUE(s.run(5, 0.95, true, 4)) << "undone";
        EXPECT_STREQ(s.c.last_reason, "undo");
        EXPECT_NEAR(s.c.down_blocked_until - s.c.last_unbound_t, want, 1e-9);
    }
    EXPECT_EQ(s.c.undos, blocks.size());
}

TEST(DynresController, ForceAndQueries) {
    struct Case {
        const char* name;
        int force, want_level, want_forced;
    };
    const Case cases[] = {
        {"inside", 2, 2, 2}, {"above_the_ceiling", 9, 4, 4}, {"below_the_floor", 1, 2, 2}, {"released", 0, 4, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DynresController ctl{};
        dynres_init(&ctl, nullptr, 2, 4, 4);
        EXPECT_EQ(dynres_force(&ctl, c.force), c.want_level);
        EXPECT_EQ(ctl.forced, c.want_forced);
    }
    DynresController ctl{};
    dynres_init(&ctl, nullptr, 1, 4, 4);
    EXPECT_EQ(dynres_up_blocked_s(&ctl, 33, 0), 0.0);
    EXPECT_DOUBLE_EQ(dynres_predict(&ctl, 0.5, 2, 4), 0.5 * (4 * 0.6 + 0.4));
    EXPECT_DOUBLE_EQ(dynres_note_step_cost(&ctl, 0.014), 0.004);
    EXPECT_DOUBLE_EQ(ctl.step_cost_s, 0.007);
}

TEST(DynresController, TheFloorComesFromTheMinimumOrTheChoice) {
    struct Case {
        const char* name;
        int32_t min, ir;
        int display_lines, ceiling, want;
    };
    const Case cases[] = {
        {"default_720_lines", 720, 0, 0, 8, 3},
        {"native", 1, 0, 0, 8, 1},
        {"a_scale", -102, 0, 0, 8, 2},
        {"follows_the_choice", -1, -104, 0, 8, 4},
        {"follows_a_line_choice", -1, 1080, 0, 8, 5},
        {"display_lines", -2, 0, 1080, 8, 5},
        {"display_unknown", -2, 0, 0, 8, 1},
        {"above_the_ceiling", 1440, 0, 0, 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dynres_floor_for(c.min, c.ir, 240, c.display_lines, c.ceiling), c.want);
    }
}

}  // namespace
