// The platform's arithmetic: fitting the window to the screen, the forced
// UI scale, mip chains, the pad rest rule and the pad slots.
#include <gtest/gtest.h>

#include "../../launcher/shell/launcher_platform.h"
#include "psx_host_options.h"
#include "virtual_gamepad.h"

namespace {

TEST(LauncherPlatform, TheFirstFitShrinksToTheUsableArea) {
    struct Case {
        int uw, uh;
        bool fits;
        int w, h;
    } cases[] = {
        {1280, 720, true, 820, 656},  // 1216 x 656 room: the 820 floor
        {800, 600, true, 670, 536},  // below both floors: the shrunk size
        {2560, 2048, false, 0, 0},  // it fits
        {64, 64, false, 0, 0},  // no room at all
    };
    for (const Case& c : cases) {
        int w = 0, h = 0;
        EXPECT_EQ(launcher_platform_first_fit(1100, 880, c.uw, c.uh, &w, &h), c.fits) << c.uw << "x" << c.uh;
        if (!c.fits) continue;
        EXPECT_EQ(w, c.w) << c.uw << "x" << c.uh;
        EXPECT_EQ(h, c.h) << c.uw << "x" << c.uh;
    }
}

TEST(LauncherPlatform, AForcedScaleAboveOneAndUpToFour) {
    const struct {
        const char* forced;
        float display, scale;
    } cases[] = {{nullptr, 1.25f, 1.25f}, {"2", 1.25f, 2.0f}, {"5", 1.0f, 1.0f},
                 {"1", 1.5f, 1.5f},       {"4", 0.0f, 4.0f},  {nullptr, 0.0f, 1.0f}};
    for (const auto& c : cases) {
        psx_host_option_set("LQV_FORCE_SCALE", c.forced ? c.forced : "");
        EXPECT_FLOAT_EQ(launcher_platform_scale(c.display), c.scale) << (c.forced ? c.forced : "unset");
    }
    psx_host_option_set("LQV_FORCE_SCALE", "");
}

TEST(LauncherPlatform, MipLevelsFromSixtyFivePixels) {
    EXPECT_EQ(launcher_mip_levels(64, 64), 0);
    EXPECT_EQ(launcher_mip_levels(65, 2), 6);  // 32x1, 16x1 ... down to 1x1
    EXPECT_EQ(launcher_mip_levels(256, 256), 8);
}

TEST(LauncherPlatform, APadIsAtRestInsideTheDeadZone) {
    int16_t axes[6] = {7999, -7999, 0, 0, 0, 0};
    EXPECT_TRUE(launcher_input_at_rest(0, axes));
    axes[0] = 8000;
    EXPECT_FALSE(launcher_input_at_rest(0, axes));
    axes[0] = 0;
    EXPECT_FALSE(launcher_input_at_rest(1u << 20, axes)) << "SDL2's last button, the touchpad";
    EXPECT_TRUE(launcher_input_at_rest(1u << 26, axes)) << "past the 26 buttons";
    EXPECT_EQ(launcher_input_gamepad_at_rest(12345), 1) << "a pad that is not open";
    EXPECT_EQ(launcher_input_gamepad_button_mask(12345), 0u);
}

using LauncherPads = kvtest::VirtualPadTest;

TEST_F(LauncherPads, NinePadsFillEightRecordsAndOpenEight) {
    std::vector<kvtest::VirtualPad> pads;
    for (int i = 0; i < 9; ++i) pads.push_back(kvtest::VirtualPad::attach(uint16_t(0x1000 + i), 0x0001, "Pad"));
    LauncherGamepadInfo info[9] = {};
    EXPECT_EQ(launcher_input_poll(info, 9, 0), 8) << "the capacity is capped at eight";
    EXPECT_STREQ(info[0].name, "Pad");
    EXPECT_EQ(std::strlen(info[0].guid), 32u);
    // An axis past the dead zone and a held button, as the launcher sees them.
    const uint32_t first = info[0].id;
    pads[0].axis(0, 8000);
    EXPECT_EQ(launcher_input_gamepad_at_rest(first), 0);
    pads[0].axis(0, 7999);
    EXPECT_EQ(launcher_input_gamepad_at_rest(first), 1);
    pads[0].button(14, true);
    EXPECT_EQ(launcher_input_gamepad_button_mask(first), 1u << 14);
    EXPECT_EQ(launcher_input_gamepad_at_rest(first), 0);
    pads[0].button(14, false);
    // A pad that left is closed at the next poll.
    pads[0].detach();
    EXPECT_EQ(launcher_input_poll(info, 8, 0), 8);
    EXPECT_EQ(launcher_input_gamepad_button_mask(first), 0u);
    launcher_input_shutdown();
    for (kvtest::VirtualPad& p : pads) p.detach();
}

}  // namespace
