// A launch from a room whose host relays over ICE: the match takes the
// waiting room's connected agents from the lobby's hand-over, refuses a
// start it cannot seat, and owns (or gives back) every agent it was handed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ice_fake.h"
#include "mnet_ice.h"
#include "netplay_test_support.h"
#include "psx_netplay_config.h"
#include "psx_netplay_match.h"

namespace {

// The lobby as the match sees it: a hand-over the test fills.
struct FakeLobby {
    bool host = true;
    std::vector<PsxNetplayIceSeat> hub;
    MNetIceAgent* guest = nullptr;
    std::string error;
    // Counts the agents returned through destroy_agent alone, so it stays 0 when the session
    // destroys an agent itself.
    int destroyed = 0;
    // How many signals poll_signal still has to hand out; each poll takes one, and at 0 it returns
    // 0, which ends a drain loop.
    int signals = 0;
};
// The ops are captureless lambdas without a user argument, so this pointer is their way to the
// running test's lobby.
FakeLobby* g_lobby = nullptr;

const PsxNetplayLobbyOps kOps = {
    .in_room = [] { return 1; },
    .ice_launch = [] { return 1; },
    .is_host = [] { return g_lobby->host ? 1 : 0; },
    .take_hub =
        [](PsxNetplayIceSeat* out, int capacity) {
            const int n = int(g_lobby->hub.size());
            // An empty hub and one larger than the caller's array both give -1 and leave the hub
            // as it was; there is no partial hand-over.
            if (!n || n > capacity) return -1;
            for (int i = 0; i < n; ++i) out[i] = g_lobby->hub[size_t(i)];
            // Once copied out, the agents belong to the caller, so a second take finds nothing.
            g_lobby->hub.clear();
            return n;
        },
    .take_guest =
        [] {
            MNetIceAgent* a = g_lobby->guest;
            g_lobby->guest = nullptr;
            return a;
        },
    .destroy_agent =
        [](MNetIceAgent* a) {
            ++g_lobby->destroyed;
            mnet_ice_agent_destroy(a);
        },
    .launch_error = [] { return "this client is not connected to the host over ICE"; },
    .set_error = [](const char* text) { g_lobby->error = text; },
    .pump = [] {},
    .poll_signal =
        [](int* type, int* flag, char* text, int size) {
            if (g_lobby->signals == 0) return 0;
            --g_lobby->signals;
            *type = 1;
            *flag = 0;
            std::snprintf(text, size_t(size), "v=0");
            return 1;
        },
};

void emit(const MNetIceSignal*, void*) {}

// A fake agent the waiting room connected (state 4 when `connected`).
MNetIceAgent* agent(bool connected) {
    MNetIceConfig c{};
    c.controlling = 1;
    MNetIceAgent* a = mnet_ice_agent_create(&c, emit, nullptr);
    if (a && connected) {
        // last() is the library object behind the agent created just above, so this has to come
        // before any other agent is made.
        ice_fake::last()->state(4);
        mnet_ice_agent_poll(a);
    }
    return a;
}

// TearDown runs before the members are destroyed, so the match shuts down while the fake backend
// is still attached and its objects still exist.
struct Launch : testing::Test {
    ice_fake::Scope fake;
    FakeLobby lobby;
    PsxNetplayConfig cfg{};
    void SetUp() override {
        g_lobby = &lobby;
        psx_netplay_set_lobby_ops(&kOps);
        psx_netplay_config_defaults(&cfg);
        cfg.enabled = 1;
        cfg.ice_host_relay = 1;
        std::snprintf(cfg.content_identity, sizeof cfg.content_identity, "%s", std::string(64, 'a').c_str());
    }
    void TearDown() override {
        psx_netplay_shutdown();
        psx_netplay_set_lobby_ops(nullptr);
        // The ops dereference this pointer, so it is cleared only after the match is shut down and
        // the ops are removed.
        g_lobby = nullptr;
    }
    int start(std::string* err) {
        // Both streams are captured so that a case can search the log whichever one it went to;
        // err holds stderr first, then stdout.
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        const int rc = psx_netplay_start(&cfg);
        *err = testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
        return rc;
    }
};

TEST_F(Launch, TheHostAdoptsTheWaitingRoomsAgentAndTheGuestItsOne) {
    for (const bool host : {true, false}) {
        SCOPED_TRACE(host ? "host" : "guest");
        lobby.host = host;
        MNetIceAgent* a = agent(true);
        ASSERT_NE(a, nullptr);
        if (host) lobby.hub.push_back({1, a});
        else lobby.guest = a;
        cfg.local_slot = host ? 0 : 1;
        std::string err;
        ASSERT_EQ(psx_netplay_start(&cfg), 0);
        EXPECT_EQ(psx_netplay_match()->ice_adopted, 1);
        EXPECT_EQ(psx_netplay_ice_stash_held(), 0) << "the session owns the agents now";
        // Signals are past for adopted agents: drained, not pushed.
        lobby.signals = 3;
        // Counted after the start and before the pumps, so only datagrams sent by the pumps can
        // satisfy the check below.
        const size_t sent = ice_fake::last()->sent.size();
        for (int i = 0; i < 5; ++i) psx_netplay_pump();
        EXPECT_EQ(lobby.signals, 0);
        EXPECT_GT(ice_fake::last()->sent.size(), sent) << "the match speaks over the handed-over agent";
        psx_netplay_shutdown();
        EXPECT_EQ(lobby.destroyed, 0) << "the session, not the lobby, let go of the adopted agent";
    }
}

TEST_F(Launch, AStartItCannotSeatIsRefusedAndEveryAgentGoesBack) {
    // Each row breaks one condition of a launch. A bad seat, a missing hand-over or a spectator
    // gives -5; an agent that was handed over but is not connected gives -6. Where handed is
    // false, no agent is made and connected has no effect.
    const struct {
        const char* name;
        bool host;
        int local_slot;
        int spectator;
        bool connected;
        bool handed;
        int rc;
        const char* text;
    } rows[] = {
        {"nothing handed over", true, 0, 0, true, false, -5, "no ICE connection was handed over for this launch"},
        {"host off seat 0", true, 1, 0, true, true, -5, "host launch with a non-host seat (1)"},
        {"guest on seat 0", false, 0, 0, true, true, -5, "guest launch holding the host seat"},
        {"spectator", false, 1, 1, true, false, -5, "spectators are not on the ICE host-relay path"},
        {"agent lost before the start", false, 1, 0, false, true, -6,
         "The connection to the host was lost before the match started."},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Assigned in place, so g_lobby stays valid while the last row's error and destroyed count
        // are reset.
        lobby = FakeLobby{};
        lobby.host = r.host;
        cfg.local_slot = r.local_slot;
        cfg.spectator = r.spectator;
        if (r.handed) {
            MNetIceAgent* a = agent(r.connected);
            if (r.host) lobby.hub.push_back({1, a});
            else lobby.guest = a;
        }
        std::string err;
        EXPECT_EQ(start(&err), r.rc) << err;
        EXPECT_EQ(psx_netplay_active(), 0);
        EXPECT_EQ(lobby.error, r.text);
        EXPECT_EQ(lobby.destroyed, r.handed ? 1 : 0) << "a refused start destroys what it was handed";
        EXPECT_EQ(psx_netplay_ice_stash_held(), 0);
        // Of the five rows only "nothing handed over" gets here; the other row without an agent is
        // the spectator's.
        if (!r.handed && !r.spectator) {
            EXPECT_NE(err.find("psx_netplay: ICE hub handover failed"), std::string::npos) << err;
        }
        psx_netplay_shutdown();
    }
}

}  // namespace
