// "Is a netplay match running?" has one answer, the netplay area's, attached
// below everything that asks: the menu host and the present cadence read it
// (the rewind view's refusal is in rewind_history_test), and the session's
// own answer is "no" until a transport lands.
#include <gtest/gtest.h>

#include "psx_frame_pacing.h"
#include "psx_menu_host.h"
#include "psx_netplay_session.h"
#include "psx_netplay_state.h"

namespace {

TEST(NetplayAnswer, EveryAskerReadsTheOneAttachedAnswer) {
    psx_netplay_session_attach();
    EXPECT_EQ(psx_netplay_match_running(), 0) << "no transport in this build: no match";
    cadence_reset();
    ASSERT_EQ(cadence_note_display_refresh(1, 60.0, 1), 1);
    const struct {
        int running;
        int menu_says, swap, vsync_owns;
    } cases[] = {
        {0, 0, 1, 1}, {1, 1, 0, 0},  // a match keeps vsync off the cadence
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.running);
        static int running;
        running = c.running;
        static const PsxNetplayStateOps kState = {.match_running = [] { return running; }};
        ASSERT_TRUE(psx_netplay_attach_state(&kState));
        EXPECT_EQ(psx_netplay_match_running(), c.running);
        EXPECT_EQ(g_menu_host.netplay_active(), c.menu_says);
        EXPECT_EQ(present_effective_swap_interval(), c.swap);
        EXPECT_EQ(psx_present_vsync_owns_cadence(), c.vsync_owns);
    }
    psx_netplay_attach_state(nullptr);
    EXPECT_EQ(psx_netplay_match_running(), 0) << "nothing attached: no match";
    static const PsxNetplayStateOps kEmpty = {};
    EXPECT_FALSE(psx_netplay_attach_state(&kEmpty)) << "an empty slot is refused";
    cadence_reset();
}

}  // namespace
