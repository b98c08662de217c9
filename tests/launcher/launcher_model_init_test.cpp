// The model's defaults and clamps at the start of a run, and the game info
// this title's filler writes for the assist shortcuts.
#include <gtest/gtest.h>

#include <memory>

#include "launcher_bridge.h"
#include "launcher_model.h"

namespace {

// Out-of-range values are not all treated alike. Nine players go to the nearest bound, 8, while 0
// counts as unset and reads 2; a rewind interval of 10 goes to 15, though 12 is kept.
// Interpolation at 144 exceeds a 120 Hz display and is switched off, but a refresh rate of 0 lifts
// that limit. Aspect 2 needs bit 2 of the mask, and 3 has only bits 0 and 1, so it falls to 1.
TEST(LauncherModelInit, ClampsAtStart) {
    struct Case {
        const char* what;
        // Plain function pointers, so the lambdas in the rows cannot capture anything: a row
        // changes only the two records it is given and judges only the model.
        void (*set)(MorvekLauncherCGameInfo&, MorvekLauncherCSettings&);
        bool (*check)(const LauncherModel&);
    } cases[] = {
        {"players 0 reads 2", [](auto& g, auto&) { g.player_count = 0; },
         [](const LauncherModel& m) { return m.player_count == 2; }},
        {"players 9 reads 8", [](auto& g, auto&) { g.player_count = 9; },
         [](const LauncherModel& m) { return m.player_count == 8; }},
        {"players -3 reads 1", [](auto& g, auto&) { g.player_count = -3; },
         [](const LauncherModel& m) { return m.player_count == 1; }},
        {"rewind interval 10 reads 15", [](auto&, auto& s) { s.rewind_interval = 10; },
         [](const LauncherModel& m) { return m.settings.rewind_interval == 15; }},
        {"rewind interval 12 kept", [](auto&, auto& s) { s.rewind_interval = 12; },
         [](const LauncherModel& m) { return m.settings.rewind_interval == 12; }},
        {"rewind depth 75 reads 50", [](auto&, auto& s) { s.rewind_depth = 75; },
         [](const LauncherModel& m) { return m.settings.rewind_depth == 50; }},
        {"fast-forward 5 reads 10", [](auto&, auto& s) { s.ff_speed = 5; },
         [](const LauncherModel& m) { return m.settings.ff_speed == 10; }},
        {"fast-forward 70 reads 50", [](auto&, auto& s) { s.ff_speed = 70; },
         [](const LauncherModel& m) { return m.settings.ff_speed == 50; }},
        {"a fast-forward minimum of 0 reads 2",
         [](auto& g, auto& s) { g.ff_speed_min = 0, g.ff_speed_max = 50, s.ff_speed = 1; },
         [](const LauncherModel& m) { return m.settings.ff_speed == 2; }},
        {"interpolation 144 at 120 Hz reads 0",
         [](auto& g, auto& s) { g.offer_frame_interp = 1, g.display_refresh_hz = 120, s.interp_fps = 144; },
         [](const LauncherModel& m) { return m.settings.interp_fps == 0; }},
        {"interpolation 240 at 0 Hz kept",
         [](auto& g, auto& s) { g.offer_frame_interp = 1, g.display_refresh_hz = 0, s.interp_fps = 240; },
         [](const LauncherModel& m) { return m.settings.interp_fps == 240; }},
        {"vsync 4 without VRR reads 1", [](auto& g, auto& s) { g.offer_adaptive_vsync = 0, s.vsync = 4; },
         [](const LauncherModel& m) { return m.settings.vsync == 1; }},
        {"dead zones 27 and 80 read 25", [](auto&, auto& s) { s.deadzone_pct[0] = 27, s.deadzone_pct[1] = 80; },
         [](const LauncherModel& m) { return m.settings.deadzone_pct[0] == 25 && m.settings.deadzone_pct[1] == 25; }},
        {"aspect 2 with mask 3 reads 1", [](auto& g, auto& s) { g.aspect_mask = 3, s.aspect_index = 2; },
         [](const LauncherModel& m) { return m.settings.aspect_index == 1; }},
        {"the launch record is cleared", [](auto&, auto& s) { s.netplay_launch.active = 1; },
         [](const LauncherModel& m) { return m.settings.netplay_launch.active == 0; }},
    };
    for (const Case& c : cases) {
        MorvekLauncherCGameInfo g{};
        MorvekLauncherCSettings s{};
        // A valid starting point for each row, so that a failed check points to the one thing the
        // row changed.
        g.system_name = "PLAYSTATION";
        g.player_count = 2;
        g.ff_speed_min = 10, g.ff_speed_max = 50, g.ff_speed_scale = 10;
        g.deadzone_steps = 1;
        g.offer_vsync = 1;
        s.vsync = 1, s.ff_speed = 20;
        // Runs after the defaults above and before init; a row may therefore override them, as the
        // one with a fast-forward minimum of 0 does.
        c.set(g, s);
        auto m = std::make_unique<LauncherModel>();
        launcher_model_init(m.get(), &s, &g, nullptr);
        EXPECT_TRUE(c.check(*m)) << c.what;
    }
    auto m = std::make_unique<LauncherModel>();
    // Settings, game info and image may all be null; the model then fills in a title, two players
    // and a system of its own.
    launcher_model_init(m.get(), nullptr, nullptr, nullptr);
    EXPECT_STREQ(m->title, "Unknown Game");
    EXPECT_EQ(m->player_count, 2);
    EXPECT_STREQ(m->system->id, "snes") << "no game info at all";
    MorvekLauncherCGameInfo lower{};
    lower.system_name = "playstation";
    // The system's name is matched whatever its case. Running init again on the same model also
    // shows that the earlier system is replaced.
    launcher_model_init(m.get(), nullptr, &lower, nullptr);
    EXPECT_STREQ(m->system->id, "psx");
}

TEST(LauncherModelInit, TheFillersAssistDefaults) {
    struct Case {
        bool select;
        int direct, button;
        // Tells whether the filler hands over an array of default pads at all. An array of zeros
        // (second row) and no array (third row) are different answers, and the third row's pads
        // are never compared.
        bool pointers;
        int32_t pads[4];
        int32_t mask_binding;
    } cases[] = {
        {true, 1, 4, true, {1272, 1016, 1528, 0}, 2},
        {false, -1, 0, true, {0, 0, 0, 0}, 0},
        {true, -1, 0, false, {0, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        // The title facts are global, so each row starts from fresh ones; the reset after the loop
        // keeps the last row's facts from reaching later tests.
        g_launcher_title = LauncherTitleFacts{};
        g_launcher_title.select_shortcuts = c.select;
        g_launcher_title.direct_shortcut = c.direct;
        g_launcher_title.direct_button = c.button;
        MorvekLauncherCGameInfo info{};
        qz_fill_psx_launcher_game_info(&info, "T", nullptr, 2, false, 0, 1, nullptr, 0, 0);
        // An assertion, since the loop below reads through the pointer: a null one where an array
        // is expected must end the test here.
        ASSERT_EQ(info.assist_default_pads != nullptr, c.pointers) << c.direct;
        EXPECT_EQ(info.assist_mask_binding, c.mask_binding);
        for (int i = 0; c.pointers && i < 4; ++i) EXPECT_EQ(info.assist_default_pads[i], c.pads[i]) << i;
        EXPECT_STREQ(info.system_id, "psx");
        EXPECT_EQ(info.renderer_count, 2);
        EXPECT_EQ(info.netplay_offered, 1);
        // Through the model: the defaults fill the empty assist pads.
        MorvekLauncherCSettings s{};
        auto m = std::make_unique<LauncherModel>();
        launcher_model_init(m.get(), &s, &info, nullptr);
        // The info counts bindings from 1 so that a zeroed record means none; the model counts
        // from 0. A 2 becomes 1, and a 0 becomes -1.
        EXPECT_EQ(m->assist_mask_binding, c.mask_binding - 1);
        // The settings start zeroed, so the first row's 1016 must arrive from the info; without an
        // array the pad stays 0.
        EXPECT_EQ(m->settings.assist_pads[1], c.pointers ? c.pads[1] : 0);
    }
    g_launcher_title = LauncherTitleFacts{};
}

}  // namespace

namespace {

// The room's answers, kept at file scope because the callbacks are lambdas without captures and
// could not reach a test's locals.
struct Room {
    int32_t seated = 1, delay = 9, rollback = 0;
} s_room;

// Back from a match the launcher opens on its netplay page (the room shows
// there while the player still sits in it) with the room's timing; without
// the flag, or without a table, on the dashboard.
TEST(LauncherModelInit, BackFromAMatchItOpensOnTheNetplayPageWithTheRoomsTiming) {
    // Only the three callbacks set below are filled in; the others stay null.
    static MorvekLauncherCNetplayCallbacks np{};
    np.in_lobby = [](void*) -> int32_t { return s_room.seated; };
    np.input_delay_get = [](void*) -> int32_t { return s_room.delay; };
    np.rollback_get = [](void*) -> int32_t { return s_room.rollback; };
    const struct {
        const char* what;
        int32_t back, offered, seated, delay;
        int view, input_delay;
        bool rollback;
    } cases[] = {
        {"back in the room", 1, 1, 1, 9, 3, 9, false},
        {"an answer below 2 reads 6", 1, 1, 1, 1, 3, 6, false},
        {"no longer seated: the page, the launcher's own timing", 1, 1, 0, 9, 3, 6, true},
        {"no flag", 0, 1, 1, 9, 0, 6, true},
        {"no netplay offered", 1, 0, 1, 9, 0, 6, true},
    };
    for (const auto& c : cases) {
        // Has to be set before init, which is where the room is asked. Delay 9 and rollback off
        // both differ from the launcher's own 6 and on, so the checks show whose timing was taken.
        s_room = {c.seated, c.delay, 0};
        MorvekLauncherCGameInfo g{};
        g.system_name = "PLAYSTATION";
        g.player_count = 2;
        g.netplay = &np;
        g.netplay_offered = c.offered;
        g.netplay_auto_join = c.back;
        auto m = std::make_unique<LauncherModel>();
        launcher_model_init(m.get(), nullptr, &g, nullptr);
        // View 3 is the netplay page and 0 the dashboard. The page needs the flag and the offer
        // but not a seat: a player who has left the room still lands there, only with the
        // launcher's own timing.
        EXPECT_EQ(m->view, c.view) << c.what;
        // A delay below 2 is replaced by 6 on its own; the room's rollback choice still holds in
        // that row.
        EXPECT_EQ(m->input_delay, c.input_delay) << c.what;
        EXPECT_EQ(m->rollback, c.rollback) << c.what;
    }
}

}  // namespace
