// The generic binding table's layout and its Auto Map walk, on a model with
// a console profile of its own: which button each cell shows, and what one
// frame of Auto Map starts, waits for or stops on.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "../../launcher/shell/launcher_page_controls.h"
#include "launcher_capture.h"
#include "psx_host_input.h"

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

// The table's mode: a game keeping its bindings in the settings record gets
// one key slot and pad inputs; only the "gba" profile shows a second pad
// slot, and only with file-kept bindings; the PS1 never counts as held.
TEST(GenericBinds, TheModeFollowsTheProfileAndWhereTheGameKeepsItsBindings) {
    static const LauncherSystemProfile kTwoKeys = {"test", kNames, 6, nullptr, 0, 0, 2, 0};
    static const LauncherSystemProfile kGba = {"gba", kNames, 6, nullptr, 0, 0, 1, 1};
    static const LauncherSystemProfile kPsx = {"psx", kNames, 6, nullptr, 0, 0, 1, 0};
    struct Case {
        const LauncherSystemProfile* profile;
        int held, source;
        const char* heading;
        int key_slots, pad_slots;
        bool pad_mode, is_held;
    } cases[] = {
        {&kTwoKeys, 0, LAUNCHER_SOURCE_KEYBOARD, "KEYBOARD BINDINGS - PLAYER %d", 2, 1, false, false},
        {&kTwoKeys, 1, LAUNCHER_SOURCE_GAMEPAD, "INPUT BINDINGS - PLAYER %d", 1, 1, true, true},
        {&kGba, 0, LAUNCHER_SOURCE_GAMEPAD, "INPUT BINDINGS - PLAYER %d", 1, 2, true, false},
        {&kGba, 1, LAUNCHER_SOURCE_GAMEPAD, "INPUT BINDINGS - PLAYER %d", 1, 1, true, true},
        {&kGba, 0, LAUNCHER_SOURCE_KEYBOARD, "INPUT BINDINGS - PLAYER %d", 1, 1, false, false},
        {&kPsx, 1, LAUNCHER_SOURCE_KEYBOARD, "KEYBOARD BINDINGS - PLAYER %d", 1, 1, false, false},
    };
    for (const Case& c : cases) {
        auto m = model(c.profile);
        m->info.per_game_bindings = c.held;
        m->players[0].source_kind = c.source;
        const LauncherGenericMode g = launcher_generic_mode(m.get(), 0);
        const std::string what = std::string(c.profile->id) + (c.held ? " held" : " files");
        EXPECT_STREQ(g.heading, c.heading) << what;
        EXPECT_EQ(g.key_slots, c.key_slots) << what;
        EXPECT_EQ(g.pad_slots, c.pad_slots) << what;
        EXPECT_EQ(g.pad_mode, c.pad_mode) << what;
        EXPECT_EQ(g.held, c.is_held) << what;
    }
}

// Held bindings: a captured key and pad press land in the settings record's
// rows (the binding files are not asked), the cells read them back, and
// Reset to Defaults copies the defaults record's rows.
TEST(GenericBinds, HeldBindingsAreCapturedIntoTheSettingsRecordAndResetFromTheDefaults) {
    auto m = model(&kPlain);
    m->info.per_game_bindings = 1;
    m->config_player = 1;
    m->players[1].source_kind = LAUNCHER_SOURCE_GAMEPAD;
    m->players[1].source_instance_plus1 = 4;
    static const LauncherCapturePads kNoPads{nullptr, 0, nullptr, nullptr};
    launcher_model_begin_capture(m.get(), 2);
    PsxHostEvent k{};
    k.type = PSX_HOST_EVENT_KEY_DOWN;
    k.scancode = 20;  // Q
    EXPECT_TRUE(launcher_try_capture(m.get(), k, kNoPads));
    EXPECT_EQ(m->settings.key_binds[1][2], 20);
    EXPECT_FALSE(m->capture.active);
    char cell[96];
    launcher_generic_held_label(m.get(), 1, 2, false, cell, sizeof cell);
    EXPECT_STREQ(cell, "Q");

    launcher_model_begin_pad_capture(m.get(), 3);
    PsxHostEvent b{};
    b.type = PSX_HOST_EVENT_GAMEPAD_BUTTON_DOWN;
    b.which = 3;
    b.button = 0;
    EXPECT_TRUE(launcher_try_capture(m.get(), b, kNoPads));
    EXPECT_EQ(m->settings.pad_binds[1][3], 1) << "button 0 is code 1";
    launcher_model_begin_pad_capture(m.get(), 4);
    PsxHostEvent ax{};
    ax.type = PSX_HOST_EVENT_GAMEPAD_AXIS_MOTION;
    ax.which = 3;
    ax.button = 5;
    ax.axis_value = 30000;
    EXPECT_TRUE(launcher_try_capture(m.get(), ax, kNoPads));
    EXPECT_EQ(m->settings.pad_binds[1][4], 100 + 2 * 5 + 1) << "a trigger pressed";
    launcher_generic_held_label(m.get(), 1, 5, true, cell, sizeof cell);
    EXPECT_STREQ(cell, "(unbound)");

    launcher_model_reset_player_bindings(m.get(), 1);
    EXPECT_EQ(m->settings.key_binds[1][2], 20) << "no defaults record: nothing to restore";
    m->has_defaults = true;
    m->defaults.key_binds[1][2] = 7;
    launcher_model_reset_player_bindings(m.get(), 1);
    EXPECT_EQ(m->settings.key_binds[1][2], 7);
    EXPECT_EQ(m->settings.pad_binds[1][3], 0);
    m->info.per_game_bindings = 0;
    m->settings.key_binds[1][2] = 9;
    launcher_model_reset_player_bindings(m.get(), 1);
    EXPECT_EQ(m->settings.key_binds[1][2], 9) << "file-kept bindings are reset through the files";
}

}  // namespace
