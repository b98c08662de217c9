// Two agents on libnice over 127.0.0.1: the signalling a lobby would carry,
// the path they choose and datagrams both ways, directly and through a
// loopback TURN responder, and a session's fallback to it when the direct
// path is blackholed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <thread>

#include "mnet_ice.h"
#include "psx_host_options.h"
#include "psx_mnet.h"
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

namespace {

uint64_t real_ms(void*) {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// One side of a match on the session's ICE path, its signals kept for the
// test to carry.
struct SessionSide {
    MNetSession* s = nullptr;
    std::deque<MNetIceSignal> out;
    int descriptions = 0;
    static void sample(uint32_t tick, MNetInputRecord* r, void*) {
        r->tick = tick;
        r->len = 1;
        r->payload[0] = uint8_t(tick);
    }
    static void publish(uint32_t, const MNetInputRecord*, int, void*) {}
    static void signal(const MNetIceSignal* sig, void* user) { static_cast<SessionSide*>(user)->out.push_back(*sig); }
    explicit SessionSide(uint8_t local) {
        MNetSessionConfig cfg{};
        cfg.slot_count = 2;
        cfg.local_slot = local;
        cfg.input_delay = 2;
        cfg.resend_depth = 3;
        cfg.session_id = 0x7E1;
        cfg.magic = kMNetMagic;
        MNetSessionCallbacks cb{};
        cb.sample_local = sample;
        cb.publish = publish;
        cb.clock = real_ms;
        cb.on_ice_signal = signal;
        cb.user = this;
        s = mnet_session_create(&cfg, &cb);
    }
    ~SessionSide() { mnet_session_destroy(s); }
};

// The network between them loses the direct path: a side's first try
// reaches the other without a single candidate; what it sends after its
// ICE restart goes through as it is.
void deliver_blackholed(SessionSide& from, SessionSide& to) {
    while (!from.out.empty()) {
        MNetIceSignal s = from.out.front();
        from.out.pop_front();
        if (s.type == 1) ++from.descriptions;
        const bool first_try = from.descriptions <= 1;
        if (first_try && s.type == 3) continue;
        if (first_try && s.type == 1) {
            std::string kept, line;
            for (const char* p = s.text;; ++p) {
                if (*p && *p != '\n') {
                    line += *p;
                    continue;
                }
                if (line.rfind("a=candidate", 0) != 0 && !line.empty()) kept += line + "\n";
                line.clear();
                if (!*p) break;
            }
            std::snprintf(s.text, sizeof s.text, "%s", kept.c_str());
        }
        if (s.type == 1) s.type = 2;
        if (s.type == 3) s.type = 4;
        mnet_session_push_signal(to.s, &s);
    }
}

}  // namespace

// A match whose direct path is blackholed falls back to the TURN relay: the
// stalled side restarts relay-only, the other adopts it from the new
// description, and both select a relay path through the server.
TEST(IceLibnice, ABlackholedDirectPathFallsBackToTheTurnRelay) {
    turn_test::Responder turn("kv", "pw");
    ASSERT_TRUE(turn.ok());
    // Cleared at the end, so the next case's links wait as long as ever.
    struct Fallback {
        Fallback() { psx_host_option_set("MNET_ICE_RELAY_FALLBACK_MS", "2000"); }
        ~Fallback() { psx_host_option_set("MNET_ICE_RELAY_FALLBACK_MS", nullptr); }
    } fallback;
    mnet_ice_attach_backend(mnet_ice_libnice_backend());
    {
        SessionSide host(0), guest(1);
        MNetIceConfig c{};
        c.bind_address = "127.0.0.1";
        c.turn_host = "127.0.0.1";
        c.turn_port = uint16_t(turn.port());
        c.turn_user = "kv";
        c.turn_password = "pw";
        c.controlling = 1;
        testing::internal::CaptureStderr();
        ASSERT_EQ(mnet_session_start_ice(host.s, &c), 0);
        // The guest comes a second later, so the host's stall ends first.
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(1)) {
            mnet_session_pump(host.s);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        c.controlling = 0;
        ASSERT_EQ(mnet_session_start_ice(guest.s, &c), 0);
        MNetSessionStats hs{}, gs{};
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            mnet_session_pump(host.s);
            mnet_session_pump(guest.s);
            deliver_blackholed(host, guest);
            deliver_blackholed(guest, host);
            mnet_session_get_stats(host.s, &hs);
            mnet_session_get_stats(guest.s, &gs);
            if ((hs.ice_state == 3 || hs.ice_state == 4) && (gs.ice_state == 3 || gs.ice_state == 4) &&
                !std::strcmp(hs.path_kind, "relay") && !std::strcmp(gs.path_kind, "relay"))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_STREQ(hs.path_kind, "relay") << "state " << hs.ice_state << "\n" << err;
        EXPECT_STREQ(gs.path_kind, "relay") << "state " << gs.ice_state;
        EXPECT_NE(err.find("mnet_ice: TURN fallback after host/STUN stall"), std::string::npos) << err;
        EXPECT_NE(err.find("mnet_ice: peer ICE restart — adopting force_relay"), std::string::npos) << err;
        EXPECT_GE(turn.allocations, 2);
    }
    mnet_ice_attach_backend(nullptr);
}
