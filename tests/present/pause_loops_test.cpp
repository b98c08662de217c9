// The host pause stack, the pause loops' table and the input guard.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "psx_host_hooks.h"
#include "psx_host_pause.h"
#include "psx_pause_loops.h"

namespace {

struct EdgeCase {
    const char* name;
    std::function<void()> run;
};

int refuse_all(const char*) { return 1; }
int refuse_overlay(const char* reason) { return std::strcmp(reason, "overlay") == 0; }

const EdgeCase kStackCases[] = {
    {"a null reason is the host's",
     [] {
         EXPECT_EQ(psx_host_pause_push(nullptr), 1);
         EXPECT_STREQ(psx_host_pause_reason(), "host");
         EXPECT_EQ(psx_host_pause_depth(), 1);
     }},
    {"the ninth push is refused and the depth stays at 8",
     [] {
         for (int i = 0; i < 8; ++i) EXPECT_EQ(psx_host_pause_push("debug"), 1) << i;
         EXPECT_EQ(psx_host_pause_push("overlay"), 0);
         EXPECT_EQ(psx_host_pause_depth(), 8);
         EXPECT_STREQ(psx_host_pause_reason(), "debug");
     }},
    {"pops take the most recent reason whoever pushed it",
     [] {
         psx_host_pause_push("debug");
         psx_host_pause_push("overlay");
         psx_host_pause_pop();
         EXPECT_STREQ(psx_host_pause_reason(), "debug");
         psx_host_pause_pop();
         EXPECT_EQ(psx_host_pause_reason(), nullptr);
         psx_host_pause_pop();  // nothing when empty
         EXPECT_EQ(psx_host_pause_depth(), 0);
     }},
    {"a probe that refuses every push leaves the stack alone",
     [] {
         static const PsxHostPauseOps kRefuseAll = {.refuse = refuse_all};
         psx_host_pause_attach(&kRefuseAll);
         EXPECT_EQ(psx_host_pause_push("debug"), 0);
         EXPECT_EQ(psx_host_pause_depth(), 0);
     }},
    {"the probe sees the reason and may refuse only some",
     [] {
         static const PsxHostPauseOps kRefuseOverlay = {.refuse = refuse_overlay};
         psx_host_pause_attach(&kRefuseOverlay);
         EXPECT_EQ(psx_host_pause_push("overlay"), 0);
         EXPECT_EQ(psx_host_pause_push("debug"), 1);
         psx_host_pause_attach(nullptr);
         EXPECT_EQ(psx_host_pause_push("overlay"), 1);
         EXPECT_EQ(psx_host_pause_depth(), 2);
     }},
};

TEST(HostPauseStack, Cases) {
    for (const EdgeCase& c : kStackCases) {
        SCOPED_TRACE(c.name);
        psx_host_pause_reset();
        c.run();
    }
    psx_host_pause_reset();
}

struct LoopRowCase {
    const char* loop;
    PauseLoopMode mode;
    PauseLoopPolicy want;
};

TEST(PauseLoops, TableGivesEachLoopItsModes) {
    const LoopRowCase cases[] = {
        {"host_pause",
         PAUSE_LOOP_WINDOWED,
         {.enter = 1,
          .audio_paused = 1,
          .debug_poll = 1,
          .drain_events = 1,
          .present = 1,
          .delay_ms = 8,
          .session_reset = 1}},
        {"host_pause",
         PAUSE_LOOP_HEADLESS,
         {.enter = 1,
          .audio_paused = 1,
          .debug_poll = 1,
          .drain_events = 0,
          .present = 0,
          .delay_ms = 1,
          .session_reset = 1,
          .held_capture = 1}},
        // The game menu writes its own held frame.
        {"runtime_menu",
         PAUSE_LOOP_HEADLESS,
         {.enter = 1,
          .audio_paused = 1,
          .debug_poll = 1,
          .drain_events = 0,
          .present = 0,
          .delay_ms = 1,
          .session_reset = 1,
          .held_capture = 0}},
        // The OpenGL window's overlay menu is never attached headless.
        {"overlay_menu", PAUSE_LOOP_HEADLESS, {}},
    };
    for (const LoopRowCase& c : cases) {
        SCOPED_TRACE(std::string(c.loop) + (c.mode == PAUSE_LOOP_HEADLESS ? " headless" : " windowed"));
        const PauseLoopRow* row = pause_loop_find(c.loop);
        ASSERT_NE(row, nullptr);
        ASSERT_NE(row->open, nullptr);
        const PauseLoopPolicy& p = row->mode[c.mode];
        EXPECT_EQ(p.enter, c.want.enter);
        EXPECT_EQ(p.audio_paused, c.want.audio_paused);
        EXPECT_EQ(p.debug_poll, c.want.debug_poll);
        EXPECT_EQ(p.drain_events, c.want.drain_events);
        EXPECT_EQ(p.present, c.want.present);
        EXPECT_EQ(p.delay_ms, c.want.delay_ms);
        EXPECT_EQ(p.session_reset, c.want.session_reset);
        EXPECT_EQ(p.held_capture, c.want.held_capture);
    }
    // The host pause is entered last: views a player opens hold first.
    EXPECT_STREQ(kPauseLoops[kPauseLoopCount - 1].name, "host_pause");
    EXPECT_EQ(pause_loop_find("no_such_loop"), nullptr);
}

// The overlay's two ways in: the input sink and the draw.
int sink_none(const void*, void*) { return 0; }
int draw_none(int, int, void*) { return 0; }
int sink_keys(const void* event, void* context) {
    ++*static_cast<int*>(context);
    return *static_cast<const int*>(event) == 1;
}
int draw_area(int w, int h, void* context) {
    *static_cast<int*>(context) = w * h;
    return 1;
}
int draw_clearing_itself(int, int, void*) {
    psx_host_attach_overlay(nullptr, nullptr);  // from inside a draw: no wait
    return 1;
}
const PsxHostOverlayOps kSinkKeys = {.input_sink = sink_keys, .draw = draw_none};
const PsxHostOverlayOps kDrawArea = {.input_sink = sink_none, .draw = draw_area};
const PsxHostOverlayOps kDrawClearing = {.input_sink = sink_none, .draw = draw_clearing_itself};

const EdgeCase kHookCases[] = {
    {"no sink takes nothing",
     [] {
         const int key = 1;
         EXPECT_EQ(psx_host_input_sink_dispatch(&key), 0);
     }},
    {"the sink sees every event and answers for each",
     [] {
         int seen = 0;
         EXPECT_TRUE(psx_host_attach_overlay(&kSinkKeys, &seen));
         const int key = 1, other = 2;
         EXPECT_EQ(psx_host_input_sink_dispatch(&key), 1);
         EXPECT_EQ(psx_host_input_sink_dispatch(&other), 0);
         EXPECT_EQ(psx_host_input_sink_dispatch(nullptr), 0);
         EXPECT_EQ(seen, 2);
         psx_host_attach_overlay(nullptr, nullptr);
         EXPECT_EQ(psx_host_input_sink_dispatch(&key), 0);
     }},
    {"the draw callback gets the size and its context; cleared, nothing draws",
     [] {
         int area = 0;
         EXPECT_EQ(psx_host_overlay_draw(4, 3), 0);
         EXPECT_TRUE(psx_host_attach_overlay(&kDrawArea, &area));
         EXPECT_EQ(psx_host_overlay_has_draw(), 1);
         EXPECT_EQ(psx_host_overlay_draw(640, 480), 1);
         EXPECT_EQ(area, 640 * 480);
         psx_host_attach_overlay(nullptr, nullptr);
         EXPECT_EQ(psx_host_overlay_has_draw(), 0);
         EXPECT_EQ(psx_host_overlay_draw(4, 3), 0);
     }},
    {"a table with an empty slot is refused and the attached one stays",
     [] {
         int area = 0;
         ASSERT_TRUE(psx_host_attach_overlay(&kDrawArea, &area));
         const PsxHostOverlayOps half = {.input_sink = sink_keys, .draw = nullptr};
         EXPECT_FALSE(psx_host_attach_overlay(&half, nullptr));
         EXPECT_EQ(psx_host_overlay_draw(2, 3), 1);
         EXPECT_EQ(area, 6);
     }},
    {"a draw may replace its own callback",
     [] {
         psx_host_attach_overlay(&kDrawClearing, nullptr);
         EXPECT_EQ(psx_host_overlay_draw(4, 3), 1);
         EXPECT_EQ(psx_host_overlay_has_draw(), 0);
     }},
};

TEST(HostHooks, Cases) {
    for (const EdgeCase& c : kHookCases) {
        SCOPED_TRACE(c.name);
        c.run();
        psx_host_attach_overlay(nullptr, nullptr);
    }
}

TEST(PauseLoops, NoLoopRunsWithNothingOpen) {
    psx_host_pause_reset();
    const PauseLoopStats before = pause_loops_stats();
    EXPECT_TRUE(pause_loops_run(1));
    EXPECT_EQ(pause_loops_stats().loops, before.loops);
}

struct GuardStep {
    uint64_t at_ms;  // after arming
    int held;
    int active;
};
struct GuardCase {
    const char* name;
    std::vector<GuardStep> steps;
};

TEST(InputGuard, MinimumHeldAndCap) {
    const uint64_t t0 = 1000000;
    const GuardCase cases[] = {
        {"nothing held: blocked for 90 ms, then off", {{0, 0, 1}, {89, 0, 1}, {90, 0, 0}, {91, 1, 0}}},
        {"held after the minimum: on until released", {{50, 1, 1}, {90, 1, 1}, {400, 1, 1}, {401, 0, 0}, {402, 1, 0}}},
        {"held throughout: never past 700 ms", {{10, 1, 1}, {699, 1, 1}, {700, 1, 0}, {701, 1, 0}}},
        {"released before the minimum: still blocked until it", {{20, 0, 1}, {60, 0, 1}, {95, 0, 0}}},
    };
    for (const GuardCase& c : cases) {
        SCOPED_TRACE(c.name);
        input_guard_reset();
        EXPECT_EQ(input_guard_step(t0, 1), 0) << "not armed";
        input_guard_arm(t0);
        for (const GuardStep& s : c.steps)
            EXPECT_EQ(input_guard_step(t0 + s.at_ms, s.held), s.active) << "at +" << s.at_ms << " ms";
    }
    input_guard_reset();
}

}  // namespace
