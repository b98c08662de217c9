// Rewind's settings: the environment over the player's preference, each
// value snapped to the steps the history supports; a session that wants
// rewind is told how it runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "psx_host_options.h"
#include "psx_input_services.h"
#include "psx_rewind.h"

namespace {

struct EnvCase {
    const char* variable;
    const char* value;
    uint32_t (*read)();
    uint32_t expected;
};

TEST(RewindSettings, EnvironmentValuesSnapToSupportedSteps) {
    const EnvCase cases[] = {
        {"PSX_REWIND_INTERVAL", "6", psx_rewind_interval, 4},
        {"PSX_REWIND_INTERVAL", "10", psx_rewind_interval, 8},
        {"PSX_REWIND_INTERVAL", "0", psx_rewind_interval, 1},
        {"PSX_REWIND_INTERVAL", "100", psx_rewind_interval, 15},
        {"PSX_REWIND_INTERVAL", "-3", psx_rewind_interval, 15},
        {"PSX_REWIND_INTERVAL", "13", psx_rewind_interval, 12},
        {"PSX_REWIND_DEPTH", "75", psx_rewind_depth, 50},
        {"PSX_REWIND_DEPTH", "76", psx_rewind_depth, 100},
        {"PSX_REWIND_DEPTH", "1", psx_rewind_depth, 50},
        {"PSX_REWIND_DEPTH", "-1", psx_rewind_depth, 200},
        {"PSX_REWIND_DEPTH", "176", psx_rewind_depth, 200},
        {"PSX_REWIND_FMV_INTERVAL", "0", psx_rewind_fmv_interval, 1},
        {"PSX_REWIND_FMV_INTERVAL", "40", psx_rewind_fmv_interval, 16},
        {"PSX_REWIND_FMV_INTERVAL", "-2", psx_rewind_fmv_interval, 16},
    };
    for (const EnvCase& c : cases) {
        psx_host_option_set(c.variable, c.value);
        psx_rewind_configure(0, 0x80010000u);
        EXPECT_EQ(c.read(), c.expected) << c.variable << "=" << c.value;
        psx_host_option_set(c.variable, nullptr);
    }
    psx_rewind_configure(0, 0x80010000u);
    EXPECT_EQ(psx_rewind_interval(), 15u) << "the defaults again";
    EXPECT_EQ(psx_rewind_depth(), 50u);
    EXPECT_EQ(psx_rewind_fmv_interval(), 4u);
}

TEST(RewindSettings, PreferencesSnapAndTheSwitchYieldsToTheEnvironment) {
    psx_rewind_set_depth(120);
    psx_rewind_set_interval(5);
    psx_rewind_set_enabled(1);
    psx_rewind_configure(0, 0x80010000u);
    EXPECT_EQ(psx_rewind_depth(), 100u);
    EXPECT_EQ(psx_rewind_interval(), 4u);
    EXPECT_EQ(psx_rewind_wanted(), 1);
    psx_host_option_set("PSX_REWIND", "0");
    psx_rewind_configure(0, 0x80010000u);
    EXPECT_EQ(psx_rewind_wanted(), 0);
    psx_host_option_set("PSX_REWIND", nullptr);
    psx_rewind_set_enabled(0);
    psx_host_option_set("PSX_REWIND", "yes");
    psx_rewind_set_depth(200);  // a later preference applies at once
    EXPECT_EQ(psx_rewind_depth(), 200u);
    EXPECT_EQ(psx_rewind_wanted(), 1);
    psx_host_option_set("PSX_REWIND", nullptr);
    psx_rewind_set_enabled(0);
    psx_rewind_set_depth(50);
    psx_rewind_set_interval(15);
}

TEST(RewindSettings, AWantedRewindSaysHowItRunsAndOffSaysNothing) {
    psx_rewind_set_enabled(1);
    testing::internal::CaptureStdout();
    psx_rewind_configure(0x1234u, 0x80010000u);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("psxmorvek: rewind on (interval=15 fmv=4 depth=50 ~12.5s) — F8 / View / L3"), std::string::npos)
        << out;
    EXPECT_EQ(psx_rewind_enabled(), 1);
    EXPECT_EQ(psx_rewind_snap_count(), 0u);
    psx_rewind_set_enabled(0);
    testing::internal::CaptureStdout();
    psx_rewind_configure(0x1234u, 0x80010000u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "nothing to say when rewind is off";
    EXPECT_EQ(psx_rewind_enabled(), 0);
    psx_rewind_shutdown();
}

}  // namespace
