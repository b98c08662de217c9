// The settings operations' cycles, toggles, clamps and labels, each a table
// of start value, result and label.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "launcher_model.h"
#include "launcher_model_settings_ops.h"

namespace {

// Checks how the settings operations step, clamp and name a value, by writing a field of the
// model, calling the operation and reading the field or label back. What an operation may step to
// depends on the offers in info; this helper switches on rewind and vsync, and without the rewind
// offer the interval's cycle stands still. The tables also start from values that are not offered,
// to pin where each one lands.
std::unique_ptr<LauncherModel> model() {
    auto m = std::make_unique<LauncherModel>();
    m->info.offer_rewind = 1;
    m->info.offer_vsync = 1;
    return m;
}

// The rows share one model and each writes only its own field, so a row inherits what earlier ones
// left. The order matters for the last one: the fullscreen 2 row comes after fullscreen -1 and
// ends at 0, and the scale can only be cycled outside full screen.
TEST(LauncherSettingsOps, CyclesMoveToTheNextOfferedValueAndWrap) {
    auto m = model();
    struct Case {
        const char* what;
        int32_t MorvekLauncherCSettings::*field;
        void (*step)(LauncherModel*);
        int32_t from, to;
    };
    // A stored value that is not offered still has a definite next stop: rate 22050 goes to 32000,
    // rewind intervals 10 and 12 go up to 15, and depth 75 goes to 100.
    const Case cases[] = {
        {"rate 32000", &MorvekLauncherCSettings::audio_rate, [](LauncherModel* x) { launcher_model_cycle_freq(x); },
         32000, 44100},
        {"rate 48000", &MorvekLauncherCSettings::audio_rate, [](LauncherModel* x) { launcher_model_cycle_freq(x); },
         48000, 32040},
        {"rate 32040", &MorvekLauncherCSettings::audio_rate, [](LauncherModel* x) { launcher_model_cycle_freq(x); },
         32040, 32000},
        {"rate 22050", &MorvekLauncherCSettings::audio_rate, [](LauncherModel* x) { launcher_model_cycle_freq(x); },
         22050, 32000},
        {"rewind interval 15", &MorvekLauncherCSettings::rewind_interval, launcher_model_cycle_rewind_interval, 15, 1},
        {"rewind interval 10", &MorvekLauncherCSettings::rewind_interval, launcher_model_cycle_rewind_interval, 10, 15},
        {"rewind interval 12", &MorvekLauncherCSettings::rewind_interval, launcher_model_cycle_rewind_interval, 12, 15},
        {"rewind depth 200", &MorvekLauncherCSettings::rewind_depth, launcher_model_cycle_rewind_depth, 200, 50},
        {"rewind depth 75", &MorvekLauncherCSettings::rewind_depth, launcher_model_cycle_rewind_depth, 75, 100},
        {"vsync 0", &MorvekLauncherCSettings::vsync, launcher_model_cycle_vsync, 0, 2},
        {"vsync 3 without VRR", &MorvekLauncherCSettings::vsync, launcher_model_cycle_vsync, 3, 1},
        {"fullscreen -1", &MorvekLauncherCSettings::fullscreen,
         [](LauncherModel* x) { launcher_model_cycle_fullscreen(x); }, -1, 1},
        {"fullscreen 2", &MorvekLauncherCSettings::fullscreen,
         [](LauncherModel* x) { launcher_model_cycle_fullscreen(x); }, 2, 0},
        {"supersampling 0", &MorvekLauncherCSettings::supersampling,
         [](LauncherModel* x) { launcher_model_cycle_supersampling(x); }, 0, 2},
        {"msaa 3", &MorvekLauncherCSettings::msaa, [](LauncherModel* x) { launcher_model_cycle_aa(x); }, 3, 0},
        {"msaa 4", &MorvekLauncherCSettings::msaa, [](LauncherModel* x) { launcher_model_cycle_aa(x); }, 4, 8},
        {"screen kind -2", &MorvekLauncherCSettings::screen_kind, launcher_model_cycle_screen_kind, -2, 1},
        {"screen kind 3", &MorvekLauncherCSettings::screen_kind, launcher_model_cycle_screen_kind, 3, 0},
        {"scale 6", &MorvekLauncherCSettings::window_scale, launcher_model_cycle_scale, 6, 1},
    };
    for (const Case& c : cases) {
        m->settings.*c.field = c.from;
        c.step(m.get());
        EXPECT_EQ(m->settings.*c.field, c.to) << c.what;
    }
    // The same start value of 3 went to 1 in the table, so the offer alone decides whether 4 is in
    // the cycle.
    m->info.offer_adaptive_vsync = 1, m->settings.vsync = 3;
    launcher_model_cycle_vsync(m.get());
    EXPECT_EQ(m->settings.vsync, 4) << "VRR when offered";
    // Without its offer a cycle leaves the value alone; in full screen the scale holds.
    m->info.offer_rewind = 0, m->settings.rewind_interval = 15;
    launcher_model_cycle_rewind_interval(m.get());
    EXPECT_EQ(m->settings.rewind_interval, 15);
    m->settings.fullscreen = 1, m->settings.window_scale = 3;
    launcher_model_cycle_scale(m.get());
    launcher_model_set_scale(m.get(), 9);
    EXPECT_EQ(m->settings.window_scale, 3);
    m->settings.fullscreen = 0;
    // In a window the scale is held to 1..6, so 0 becomes 1 and 9 becomes 6; the same 9 was
    // ignored in full screen just above.
    launcher_model_set_scale(m.get(), 0);
    EXPECT_EQ(m->settings.window_scale, 1);
    launcher_model_set_scale(m.get(), 9);
    EXPECT_EQ(m->settings.window_scale, 6);
}

// The step goes to the next multiple of five above the value and wraps to 0 past 50: 47 gives 50,
// while 50 and 99 give 0. A negative value counts as 0, so -3 gives 5.
TEST(LauncherSettingsOps, TheDeadzoneStepsByFiveForBothPlayers) {
    auto m = model();
    const struct {
        int32_t from, to;
        const char* label;
    } cases[] = {{47, 50, "50%"}, {50, 0, "0%"}, {-3, 5, "5%"}, {0, 5, "5%"}, {99, 0, "0%"}};
    for (const auto& c : cases) {
        // 77 would itself step to 0, so player 2 ending at 50 or 5 shows that it takes player 1's
        // result rather than stepping on its own.
        m->settings.deadzone_pct[0] = c.from, m->settings.deadzone_pct[1] = 77;
        EXPECT_EQ(launcher_model_cycle_deadzone_pct(m.get()), c.to) << c.from;
        EXPECT_EQ(m->settings.deadzone_pct[1], c.to) << "player 2 follows";
        EXPECT_EQ(m->players[0].deadzone, c.to);
        EXPECT_EQ(m->players[1].deadzone, c.to);
        EXPECT_STREQ(launcher_model_deadzone_pct_label(m.get()), c.label);
    }
}

// A label names the offered value that stands for the stored one: interval 10 reads as 15, depth
// 75 as 50 and supersampling 9 as 4x. The depth cycle moves on from the 50 shown, which is why it
// takes 75 to 100.
TEST(LauncherSettingsOps, LabelsReadTheValuesTheyShow) {
    auto m = model();
    m->settings.rewind_interval = 10;
    EXPECT_STREQ(launcher_model_rewind_interval_label(m.get()), "15");
    m->settings.rewind_interval = 4;
    EXPECT_STREQ(launcher_model_rewind_interval_label(m.get()), "4");
    m->settings.rewind_depth = 75;
    EXPECT_STREQ(launcher_model_rewind_depth_label(m.get()), "50");
    m->settings.audio_rate = 44100;
    EXPECT_STREQ(launcher_model_freq_label(m.get()), "44100 Hz");
    m->settings.msaa = 3;
    EXPECT_STREQ(launcher_model_aa_label(m.get()), "On");
    m->settings.supersampling = 9;
    EXPECT_STREQ(launcher_model_supersampling_label(m.get()), "4x");
    m->settings.fmv_filter = 0;
    EXPECT_STREQ(launcher_model_fmv_filter_label(m.get()), "Bicubic");
    m->settings.scanline_pct = 0;
    EXPECT_EQ(launcher_model_scanline_strength_pct(m.get()), 50);
    m->settings.interp_fps = 0;
    EXPECT_STREQ(launcher_model_interp_fps_label(m.get()), "Display refresh");
    EXPECT_STREQ(launcher_model_scaling_filter_label(nullptr), "Nearest");
    EXPECT_STREQ(launcher_model_view_mode_label(nullptr), "Native");
    EXPECT_STREQ(launcher_model_display_layout_label(m.get()), "Default");
}

// A 144 Hz display offers its refresh, 90, 120 and 144; 60 Hz nothing to cycle.
TEST(LauncherSettingsOps, InterpolationTargetsFollowTheDisplay) {
    auto m = model();
    m->refresh_class = 4;
    m->settings.interp_fps = 0;
    std::string seen;
    // Five steps over four values bring the first label round again, which proves the wrap. The
    // label is read before each step, so the first entry is the starting value.
    for (int i = 0; i < 5; ++i) {
        seen += launcher_model_interp_fps_label(m.get()) + std::string("|");
        launcher_model_cycle_interp_fps(m.get());
    }
    EXPECT_EQ(seen, "Display refresh|90 fps|120 fps|144 fps|Display refresh|");
    m->settings.interp_fps = 360;
    launcher_model_cycle_interp_fps(m.get());
    EXPECT_EQ(m->settings.interp_fps, 90) << "a value not offered moves to 90";
    m->refresh_class = 1, m->settings.interp_fps = 0;
    launcher_model_cycle_interp_fps(m.get());
    EXPECT_EQ(m->settings.interp_fps, 0);
}

// Bit 1 of the mask offers 16:9 and bit 2 offers 21:9, so 6 gives both and 4 only the latter, with
// 4:3 in either walk. With a mask of 0 the names change to Native and, through offer_widescreen,
// 16:9 fixed.
TEST(LauncherSettingsOps, ViewModeVisitsTheOfferedAspects) {
    struct Case {
        int32_t mask;
        bool adaptive, wide;
        const char* walk;
    };
    const Case cases[] = {
        {6, true, false, "4:3 (Native)|16:9 (Widescreen)|21:9 (Ultrawide)|Adaptive|4:3 (Native)|"},
        {4, false, false, "4:3 (Native)|21:9 (Ultrawide)|4:3 (Native)|"},
        {0, false, true, "Native|16:9 fixed|Native|"},
        {0, true, true, "Native|16:9 fixed|Adaptive|Native|"},
    };
    for (const Case& c : cases) {
        auto m = model();
        m->info.aspect_mask = c.mask, m->info.offer_adaptive_view = c.adaptive, m->info.offer_widescreen = c.wide;
        std::string seen;
        // The walk stops once the text is as long as expected, and after 8 steps at most, so a
        // cycle stuck on a wrong path fails the comparison instead of looping on.
        for (size_t i = 0; i < 8 && seen.size() < std::string(c.walk).size(); ++i) {
            seen += launcher_model_view_mode_label(m.get()) + std::string("|");
            launcher_model_cycle_view_mode(m.get());
        }
        EXPECT_EQ(seen, c.walk) << c.mask;
    }
    // The aspect alone holds while Adaptive is on in full screen.
    auto m = model();
    m->info.aspect_mask = 6, m->info.offer_adaptive_view = 1;
    m->settings.adaptive_view = 1, m->settings.fullscreen = 1, m->settings.aspect_index = 1;
    launcher_model_cycle_aspect(m.get());
    EXPECT_EQ(m->settings.aspect_index, 1);
    // Adaptive is still on here; leaving full screen is enough to let the aspect move from 1 to 2.
    m->settings.fullscreen = 0;
    launcher_model_cycle_aspect(m.get());
    EXPECT_EQ(m->settings.aspect_index, 2);
    EXPECT_STREQ(launcher_model_aspect_label(m.get()), "21:9 (Ultrawide)");
}

}  // namespace
