// Two agents on libnice over 127.0.0.1: the signalling a lobby would carry,
// the path they choose and datagrams both ways, directly and through a
// loopback TURN responder.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>
#include <thread>

#include "mnet_ice.h"
#include "turn/turn_responder.h"

namespace {

struct Side {
    MNetIceAgent* agent = nullptr;
    std::deque<MNetIceSignal> out;
    static void emit(const MNetIceSignal* s, void* user) { static_cast<Side*>(user)->out.push_back(*s); }
};

// What the lobby does in between: 1 -> 2, 3 -> 4, 5 as it is.
void deliver(Side& from, Side& to) {
    while (!from.out.empty()) {
        MNetIceSignal s = from.out.front();
        from.out.pop_front();
        if (s.type == 1) s.type = 2;
        if (s.type == 3) s.type = 4;
        mnet_ice_agent_push_signal(to.agent, &s);
    }
}

struct Pair {
    Side host, guest;
    // `turn_port` 0: no TURN; else both agents relay-only through it.
    explicit Pair(int turn_port = 0) {
        mnet_ice_attach_backend(mnet_ice_libnice_backend());
        MNetIceConfig c{};
        c.bind_address = "127.0.0.1";
        if (turn_port) {
            c.turn_host = "127.0.0.1";
            c.turn_port = uint16_t(turn_port);
            c.turn_user = "kv";
            c.turn_password = "pw";
            c.force_relay = 1;
        }
        c.controlling = 1;
        host.agent = mnet_ice_agent_create(&c, Side::emit, &host);
        c.controlling = 0;
        guest.agent = mnet_ice_agent_create(&c, Side::emit, &guest);
    }
    ~Pair() {
        mnet_ice_agent_destroy(host.agent);
        mnet_ice_agent_destroy(guest.agent);
        mnet_ice_attach_backend(nullptr);
    }
    bool connect(int ms) {
        mnet_ice_agent_start_gathering(host.agent);
        mnet_ice_agent_start_gathering(guest.agent);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            mnet_ice_agent_poll(host.agent);
            mnet_ice_agent_poll(guest.agent);
            deliver(host, guest);
            deliver(guest, host);
            if (mnet_ice_agent_state(host.agent) == 4 && mnet_ice_agent_state(guest.agent) == 4) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
};

}  // namespace

TEST(IceLibnice, TwoAgentsOnLoopbackCompleteOverHostAndCarryTenThousandPings) {
    Pair p;
    ASSERT_TRUE(p.host.agent && p.guest.agent);
    ASSERT_TRUE(p.connect(10000)) << "states " << mnet_ice_agent_state(p.host.agent) << " "
                                  << mnet_ice_agent_state(p.guest.agent);
    char type[16], local[96], remote[96];
    mnet_ice_agent_selected_info(p.host.agent, type, sizeof type, local, sizeof local, remote, sizeof remote);
    EXPECT_STREQ(type, "host");
    EXPECT_EQ(std::string(local).rfind("127.0.0.1:", 0), 0u) << local;
    EXPECT_EQ(std::string(remote).rfind("127.0.0.1:", 0), 0u) << remote;

    // Pings in flights of 64 (the queue holds 256), echoed by the guest.
    constexpr int kPings = 10000;
    int sent = 0, back = 0;
    char buf[2048];
    int n = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (back < kPings && std::chrono::steady_clock::now() < end) {
        while (sent < kPings && sent - back < 64) {
            const std::string ping = "ping " + std::to_string(sent);
            ASSERT_EQ(mnet_ice_agent_send(p.host.agent, ping.data(), int(ping.size())), int(ping.size()));
            ++sent;
        }
        while (mnet_ice_agent_recv(p.guest.agent, buf, sizeof buf, &n) == 0) mnet_ice_agent_send(p.guest.agent, buf, n);
        while (mnet_ice_agent_recv(p.host.agent, buf, sizeof buf, &n) == 0) ++back;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_EQ(back, kPings);
    EXPECT_EQ(mnet_ice_agent_recv_drops(p.host.agent), 0u);
}

// Relay-only agents (the fallback's second try) reach each other only
// through the TURN server: both allocate, permit the other's relayed
// address, and the datagrams go both ways through it.
TEST(IceLibnice, RelayOnlyAgentsConnectThroughATurnServerAndCarryDatagrams) {
    turn_test::Responder turn("kv", "pw");
    ASSERT_TRUE(turn.ok());
    Pair p(turn.port());
    ASSERT_TRUE(p.host.agent && p.guest.agent);
    EXPECT_TRUE(mnet_ice_agent_is_force_relay(p.host.agent));
    ASSERT_TRUE(p.connect(15000)) << "states " << mnet_ice_agent_state(p.host.agent) << " "
                                  << mnet_ice_agent_state(p.guest.agent) << ", allocations " << turn.allocations
                                  << ", refused " << turn.refused;
    char type[16], local[96], remote[96];
    mnet_ice_agent_selected_info(p.host.agent, type, sizeof type, local, sizeof local, remote, sizeof remote);
    EXPECT_STREQ(type, "relay");
    EXPECT_EQ(turn.allocations, 2);
    EXPECT_GE(turn.permissions + turn.channels, 2);
    int back = 0;
    char buf[2048];
    int n = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int sent = 0; back < 100 && std::chrono::steady_clock::now() < end;) {
        if (sent < 100 && sent - back < 16) {
            const std::string ping = "ping " + std::to_string(sent++);
            ASSERT_EQ(mnet_ice_agent_send(p.host.agent, ping.data(), int(ping.size())), int(ping.size()));
        }
        while (mnet_ice_agent_recv(p.guest.agent, buf, sizeof buf, &n) == 0) mnet_ice_agent_send(p.guest.agent, buf, n);
        while (mnet_ice_agent_recv(p.host.agent, buf, sizeof buf, &n) == 0) ++back;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    EXPECT_EQ(back, 100);
    EXPECT_GE(turn.sends, 100) << "the pings went through the relay";
}
