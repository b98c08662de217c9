// The engine bound to a running match over loopback: a tip hold the link's
// replay no longer steps (this side went back to live admission, or ran a
// rewind to its end) still ends at its cap where admission holds, and the
// episode it held counts as committed, not aborted.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "debug_client.h"
#include "mnet_rollback.h"
#include "psx_mnet.h"
#include "psx_netplay_config.h"
#include "psx_netplay_match.h"
#include "psx_netplay_rb.h"
#include "psx_netplay_rb_link.h"

namespace {

uint64_t g_engine_now = 1000;
uint64_t engine_now() { return g_engine_now; }

// A host bound to the engine and a bare guest, linked and running.
struct BoundHost {
    NetplayMatch host{}, guest{};
    NetplayMatchLimits limits{5000, 20000, 60000, 48};
    bool bound = false;
    BoundHost() {
        PsxNetplayConfig h, g;
        psx_netplay_config_defaults(&h);
        psx_netplay_config_defaults(&g);
        const std::string host_ep = "127.0.0.1:" + std::to_string(dbgtest::free_port());
        psx_netplay_copy_addr(h.bind, host_ep.c_str());
        h.session_id = g.session_id = 0x5eed;
        char why[256];
        if (netplay_match_start(&host, &h, &limits, why, sizeof why) != 0) {
            ADD_FAILURE() << why;
            return;
        }
        psx_netplay_copy_addr(g.bind, "127.0.0.1:0");
        psx_netplay_copy_addr(g.peer, host_ep.c_str());
        g.local_slot = 1;
        if (netplay_match_start(&guest, &g, &limits, why, sizeof why) != 0) {
            ADD_FAILURE() << why;
            return;
        }
        for (int i = 0; i < 2000 && !(mnet_session_is_running(host.session) && mnet_session_is_running(guest.session));
             ++i)
            pump(1);
        if (!mnet_session_is_running(host.session)) {
            ADD_FAILURE() << "the sides did not link";
            return;
        }
        psx_netplay_rb_set_clock(engine_now);
        bound = netplay_rb_link_start(&host);
    }
    ~BoundHost() {
        if (bound) netplay_rb_link_shutdown();
        psx_netplay_rb_set_clock(nullptr);
        netplay_match_shutdown(&host);
        netplay_match_shutdown(&guest);
    }
    void pump(int wait_ms) {
        for (NetplayMatch* m : {&host, &guest}) {
            if (!m->session) continue;
            mnet_session_wait_recv(m->session, wait_ms);
            mnet_session_pump(m->session);
        }
    }
};

TEST(RbLinkTipHold, AHoldTheReplayNoLongerStepsEndsAtItsCapWhereAdmissionHolds) {
    g_engine_now = 1000;
    BoundHost p;
    ASSERT_TRUE(p.bound);
    ASSERT_EQ(netplay_rb_link_replaying(), 0);
    // Proven at tick 0 and held there while nothing replays.
    MNetRollback* rb = psx_netplay_rb_bookkeeping();
    const MNetRollbackEpisode ep{8, 0, 0, 0, -1, 1, 0, 0, 0};
    ASSERT_TRUE(mnet_rb_begin_episode(rb, &ep));
    ASSERT_TRUE(mnet_rb_seal_inputs(rb, 0, 0));
    ASSERT_TRUE(mnet_rb_set_phase(rb, MNET_RB_VERIFY));
    psx_netplay_rb_enter_tip_hold(0);
    ASSERT_EQ(psx_netplay_rb_tip_holding(), 1);
    const uint64_t entered = g_engine_now;
    testing::internal::CaptureStdout();
    // Well past the 2 s every hold ends by, admission tried about every 10 ms.
    for (int i = 0; i < 300 && psx_netplay_rb_tip_holding(); ++i) {
        g_engine_now += 10;
        netplay_rb_link_hold(&p.host, g_engine_now);
        p.pump(0);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(psx_netplay_rb_tip_holding(), 0) << out;
    EXPECT_EQ(psx_netplay_rb_active(), 0) << out;
    EXPECT_LE(g_engine_now - entered, 2010u) << "no hold outlives 2 s";
    EXPECT_TRUE(std::regex_search(out, std::regex("psxmorvek: rb tip-hold [A-Z-]+ CAP [0-9]+ — commit through=0 ")))
        << out;
    EXPECT_NE(out.find("psxmorvek: rb tip-hold through=0 stepped where admission holds (replaying=0 rewinding=0)"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("psxmorvek: rb episode commit through=0 (tip-hold)"), std::string::npos) << out;
    // Committed: admission goes on, and no abort of the held episode follows.
    testing::internal::CaptureStdout();
    for (int i = 0; i < 5; ++i) netplay_rb_link_hold(&p.host, g_engine_now);
    const std::string after = testing::internal::GetCapturedStdout();
    EXPECT_EQ(after.find("episode aborted"), std::string::npos) << after;
    EXPECT_EQ(p.host.active, 1);
}

}  // namespace
