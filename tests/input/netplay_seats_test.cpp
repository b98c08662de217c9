// While a match runs, each seat stays its console port with its pad: no port
// swap, no mode toggled here, no mouse capture, no quick slot of its own.
#include <gtest/gtest.h>

#include <cstring>

#include "input/host_events.h"
#include "input/host_hotkeys.h"
#include "input/player_seats.h"
#include "input/port_sampling.h"
#include "psx_input_services.h"
#include "psx_netplay_state.h"

namespace {

int s_running = 0;
const PsxNetplayStateOps kMatch = {.match_running = [] { return s_running; }};

TEST(NetplaySeats, AMatchKeepsEverySeatOnItsPort) {
    ASSERT_TRUE(psx_netplay_attach_state(&kMatch));
    for (PlayerInput& p : g_seats.players) p = PlayerInput{};
    g_seats.mode_locked = 0;
    g_port_sampling.ports_swapped = false;
    for (int running : {0, 1}) {
        SCOPED_TRACE(running);
        s_running = running;
        EXPECT_EQ(live_pad_mode(0), !running) << "the pad's mode travels with the match's input";
        controller_port_swap_toggle();
        EXPECT_EQ(g_port_sampling.ports_swapped, !running);
        EXPECT_EQ(port_swap_effective(), !running);
        if (running) {
            EXPECT_STREQ(host_osd_last_text(), "Port swap is unavailable during netplay");
            // A swap made before the match is not in effect during it.
            g_port_sampling.ports_swapped = true;
            EXPECT_FALSE(port_swap_effective());
        }
        g_port_sampling.ports_swapped = false;
    }
    s_running = 0;
    psx_netplay_attach_state(nullptr);
}

TEST(NetplaySeats, FastForwardStaysOffWhileAMatchRuns) {
    ASSERT_TRUE(psx_netplay_attach_state(&kMatch));
    const bool was = g_hotkeys.manual_turbo_latched;
    g_hotkeys.manual_turbo_latched = true;
    for (int running : {0, 1, 0}) {
        s_running = running;
        EXPECT_EQ(fast_forward_request(), running ? 0 : 1) << running;
    }
    g_hotkeys.manual_turbo_latched = was;
    s_running = 0;
    psx_netplay_attach_state(nullptr);
}

}  // namespace
