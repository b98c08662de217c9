// The generic binding table's layout and its Auto Map walk, on a model with
// a console profile of its own: which button each cell shows, and what one
// frame of Auto Map starts, waits for or stops on.
#include <gtest/gtest.h>

#include <memory>

#include "../../launcher/shell/launcher_page_controls.h"
#include "launcher_capture.h"

namespace {

const char* const kNames[6] = {"Up", "Down", "B", "A", "L", "R"};
// Three columns of two, listed column by column: (Up, Down), (B, A), (L, R).
const int kGrid[6] = {0, 1, 3, 2, 5, 4};
const LauncherSystemProfile kGridded = {"test", kNames, 6, kGrid, 3, 2, 1, 1};
const LauncherSystemProfile kPlain = {"test", kNames, 6, nullptr, 0, 0, 1, 1};

std::unique_ptr<LauncherModel> model(const LauncherSystemProfile* p) {
    auto m = std::make_unique<LauncherModel>();
    m->system = p;
    return m;
}

TEST(GenericBinds, CellsFollowTheGridOnlyWhenItMultipliesOutToTheButtons) {
    struct Case {
        const LauncherSystemProfile* profile;
        int count, width_columns, columns;
        int buttons[6];
    } cases[] = {
        // Row by row: Up, B, L / Down, A, R (the order lists 3 before 2).
        {&kGridded, 6, 1, 3, {0, 3, 5, 1, 2, 4}},
        // 3 x 2 is not 5: index order in the columns the width allows.
        {&kGridded, 5, 2, 2, {0, 1, 2, 3, 4, -1}},
        {&kPlain, 6, 9, 4, {0, 1, 2, 3, 4, 5}},
        {&kPlain, 6, 0, 1, {0, 1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        for (int cell = 0; cell < c.count; ++cell) {
            int columns = 0;
            EXPECT_EQ(launcher_generic_cell_button(c.profile, c.count, cell, c.width_columns, &columns),
                      c.buttons[cell])
                << "cell " << cell << " of " << c.count;
            EXPECT_EQ(columns, c.columns);
        }
    }
}

// Each step starts the next button in the grid's order once the last capture
// ended; a held pad holds it; all buttons done ends it.
TEST(GenericBinds, AutoMapWalksTheGridOneCaptureAtATime) {
    auto m = model(&kGridded);
    LauncherAutoMap a{0, 0};
    int walked[6], n = 0;
    for (int frame = 0; frame < 40 && a.next >= 0; ++frame) {
        const bool held = frame % 3 == 1;  // the pad is let go only every few frames
        const int b = launcher_automap_step(a, m.get(), 0, 6, true, !held, false);
        if (b >= 0) {
            EXPECT_FALSE(held);
            EXPECT_TRUE(m->capture.active && m->capture.pad) << "a pad capture for a pad player";
            ASSERT_LT(n, 6);
            walked[n++] = b;
        } else if (m->capture.active) {
            launcher_model_cancel_capture(m.get());  // the press was stored
        }
    }
    ASSERT_EQ(n, 6);
    const int want[6] = {0, 1, 3, 2, 5, 4};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(walked[i], want[i]) << i;
    EXPECT_EQ(a.player, -1);
    EXPECT_EQ(a.next, -1);
}

TEST(GenericBinds, AutoMapStopsOnEscapeAndWaitsForItsOwnPlayer) {
    struct Case {
        const char* what;
        bool escape_key, capture_escaped;
        int shown_player;
        bool stops, starts;
    } cases[] = {
        {"Escape between captures", true, false, 0, true, false},
        {"a capture it started ended on Escape", false, true, 0, true, false},
        {"another player shown", false, false, 1, false, false},
        {"nothing in the way", false, false, 0, false, true},
    };
    for (const Case& c : cases) {
        auto m = model(&kPlain);
        LauncherAutoMap a{0, 2};
        m->capture.escaped = c.capture_escaped;
        const int b = launcher_automap_step(a, m.get(), c.shown_player, 6, false, true, c.escape_key);
        EXPECT_EQ(a.next < 0, c.stops) << c.what;
        EXPECT_EQ(b >= 0, c.starts) << c.what;
        if (c.starts) {
            EXPECT_EQ(b, 2) << c.what;
            EXPECT_TRUE(m->capture.active && !m->capture.pad) << "a key capture for a key player";
        }
        if (!c.stops && !c.starts) { EXPECT_EQ(a.next, 2) << c.what << ": kept for when it is shown again"; }
    }
}

}  // namespace
