// What the lobby connection carries for the netplay transport, against a
// loopback lobby server: TURN credentials and their lifetime, the signal
// ring, "signal" out, the ICE hand-over's refusals, received chat through
// the filter, and which endpoints count as public.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "lobby/lobby_client.h"
#include "lobby_test_server.h"
#include "psx_lobby.h"

using lobby_test::Server;
using nlohmann::json;

namespace {

bool pump_until(const std::function<bool()>& done, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        psx_lobby_pump();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

void settle() {
    for (int i = 0; i < 20; ++i) {
        psx_lobby_pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

class LobbyServices : public ::testing::Test {
  protected:
    void SetUp() override {
        psx_lobby_disconnect();
        psx_lobby_set_display_name("Ann");
        psx_lobby_set_game_identity("Kestravo", "1.2");
    }
    void TearDown() override { psx_lobby_disconnect(); }
    void open(Server& s) {
        const std::string url = "ws://127.0.0.1:" + std::to_string(s.port()) + "/lobby";
        ASSERT_EQ(psx_lobby_connect(url.c_str()), 0) << psx_lobby_last_error();
        s.answer_upgrade(Server::frame(1, json{{"op", "welcome"}, {"player_id", "p-ann"}}.dump()));
        ASSERT_TRUE(pump_until([&] { return !s.texts_with("get_turn_credentials").empty(); }));
    }
    void enter_room(Server& s) {
        s.send_text(R"({"op":"joined","lobby_id":"L1","host_player_id":"p-host"})");
        ASSERT_TRUE(pump_until([] { return psx_lobby_in_room() != 0; }));
    }
};

}  // namespace

TEST_F(LobbyServices, TurnCredentialsLiveForTheirLifetimeAndFailuresAreSaid) {
    Server s;
    open(s);
    testing::internal::CaptureStderr();
    s.send_text(R"({"op":"turn_credentials","ok":false,"error":"no_coturn"})");
    settle();
    s.send_text(R"({"op":"turn_credentials","ok":true,"turn_host":"127.0.0.1","username":"u1"})");
    settle();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("psx_lobby: turn_credentials failed (no_coturn)"), std::string::npos) << err;
    EXPECT_NE(err.find("turn_credentials ok but incomplete fields"), std::string::npos) << err;
    EXPECT_FALSE(psx_lobby_turn_credentials()->valid);

    struct Row {
        int ttl;
        bool renews;
    } rows[] = {{60, true}, {86400, false}};
    for (const Row& r : rows) {
        testing::internal::CaptureStderr();
        s.send_text(json{
            {"op", "turn_credentials"},
            {"ok", true},
            {"stun_host", "127.0.0.1"},
            {"turn_host", "127.0.0.2"},
            {"turn_port", 5349},
            {"username", "u1"},
            {"password", "pw-secret"},
            {"ttl_secs",
             r.ttl}}.dump());
        ASSERT_TRUE(pump_until([&] { return psx_lobby_turn_credentials()->lifetime_s == uint32_t(r.ttl); }));
        err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("turn_credentials ok stun=127.0.0.1:3478 turn=127.0.0.2:5349 user=u1 ttl="),
                  std::string::npos)
            << err;
        EXPECT_EQ(err.find("pw-secret"), std::string::npos) << "the password is never logged";
        const size_t before = s.texts_with("get_turn_credentials").size();
        EXPECT_EQ(psx_lobby_request_turn_credentials(), 0);
        settle();
        EXPECT_EQ(s.texts_with("get_turn_credentials").size(), before + (r.renews ? 1 : 0)) << r.ttl;
    }
    psx_lobby_disconnect();
    EXPECT_FALSE(psx_lobby_turn_credentials()->valid) << "a reset forgets them";
    EXPECT_EQ(psx_lobby_request_turn_credentials(), -1);
}

TEST_F(LobbyServices, SignalsGoOutToTheRoomAndComeInThroughTheRing) {
    Server s;
    open(s);
    EXPECT_EQ(psx_lobby_send_signal(1, 0, "v=0"), -1) << "not in a room";
    enter_room(s);
    ASSERT_EQ(psx_lobby_send_signal(1, 0, "v=0\na=x"), 0);
    ASSERT_EQ(psx_lobby_send_signal_to("p-host", 3, 2, "a=candidate:1"), 0);
    ASSERT_TRUE(pump_until([&] { return s.texts_with("signal").size() >= 2; }));
    const auto sent = s.texts_with("signal");
    EXPECT_EQ(sent[0], R"({"op":"signal","lobby_id":"L1","to_player_id":"","type":1,"flag":0,"text":"v=0\na=x"})");
    EXPECT_EQ(sent[1],
              R"({"op":"signal","lobby_id":"L1","to_player_id":"p-host","type":3,"flag":2,"text":"a=candidate:1"})");

    auto signal_in = [&](int type, const std::string& text) {
        s.send_text(
            json{{"op", "signal"}, {"from_player_id", "p-host"}, {"type", type}, {"flag", 1}, {"text", text}}.dump());
    };
    signal_in(5, "dropped: not accepting");
    settle();
    int type = 0, flag = 0;
    char text[64];
    EXPECT_EQ(psx_lobby_poll_signal(&type, &flag, text, sizeof text), 0);
    psx_lobby_set_ice_signal_accept(1);
    for (int i = 0; i < 33; ++i) signal_in(3, "c" + std::to_string(i));
    testing::internal::CaptureStderr();
    signal_in(133, "for the hub");
    settle();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("host-ice signal from \"p-host\" refused (not a seated player)"), std::string::npos) << err;
    int n = 0;
    std::string first;
    while (psx_lobby_poll_signal(&type, &flag, text, sizeof text)) {
        if (!n) first = text;
        ++n;
        EXPECT_EQ(type, 3);
        EXPECT_EQ(flag, 1);
    }
    EXPECT_EQ(n, 32);
    EXPECT_EQ(first, "c1") << "the 33rd pushed out the oldest";
    signal_in(3, "again");
    settle();
    psx_lobby_clear_signals();
    EXPECT_EQ(psx_lobby_poll_signal(&type, &flag, text, sizeof text), 0);
}

TEST_F(LobbyServices, TheHandOverRefusesWhatIsNotThereAndChatArrivesFiltered) {
    Server s;
    open(s);
    enter_room(s);
    const char* players[] = {"p-host"};
    const int seats[] = {0};
    EXPECT_EQ(psx_lobby_ice_collect(players, seats, 1), -1);
    EXPECT_STREQ(psx_lobby_ice_launch_error(),
                 "no ICE agents exist (this build cannot run ICE, or the room was not seated)");
    EXPECT_EQ(psx_lobby_ice_take_guest_agent(), nullptr);
    PsxLobbyIceSeat out[2];
    EXPECT_EQ(psx_lobby_ice_take_hub(out, 0), -1);
    EXPECT_EQ(psx_lobby_ice_take_hub(out, 2), -1);
    EXPECT_TRUE(psx_lobby_ice_available());

    s.send_text(R"({"op":"chat","from_player_id":"p-host","from":"Host","text":"you ass, well played"})");
    ASSERT_TRUE(pump_until([] { return psx_lobby_chat_count() > 0; }));
    EXPECT_STREQ(psx_lobby_chat_line(psx_lobby_chat_count() - 1)->text, "you ***, well played");
    EXPECT_EQ(lobby::cur().svc.beacon_pub, nullptr) << "a guest publishes no beacon";
}

TEST_F(LobbyServices, AHostOnAnUnspecifiedBindPublishesNoBeacon) {
    Server s;
    open(s);
    ASSERT_EQ(psx_lobby_create("Room", nullptr, nullptr, "", "0.0.0.0:7777", nullptr), 0);
    s.send_text(R"({"op":"created","lobby_id":"L9"})");
    ASSERT_TRUE(pump_until([] { return psx_lobby_is_host() != 0; }));
    settle();
    EXPECT_EQ(lobby::cur().svc.beacon_pub, nullptr);
}

TEST(LobbyEndpoints, OnlyPublicIpv4AddressesWithAPortArePublic) {
    struct Row {
        const char* text;
        int is_public;
    } rows[] = {
        {"203.0.113.5:7777", 1}, {"8.8.8.8:1", 1},        {"100.63.0.1:5", 1},      {"172.32.0.1:9", 1},
        {"10.0.0.1:7777", 0},    {"192.168.1.1:7777", 0}, {"172.16.0.1:7777", 0},   {"127.0.0.1:7777", 0},
        {"169.254.1.1:7777", 0}, {"100.64.0.1:7777", 0},  {"0.0.0.0:7777", 0},      {"224.0.0.1:7777", 0},
        {"203.0.113.5", 0},      {"203.0.113.5:0", 0},    {"203.0.113.5:7777x", 0}, {"::1:7777", 0},
    };
    for (const Row& r : rows) EXPECT_EQ(psx_lobby_endpoint_is_public_ipv4(r.text), r.is_public) << r.text;
}

// The members' latency rows: the larger round trip stays, the client's own
// seat has none, and spectator seats (base 64) take the rows after the players.
TEST_F(LobbyServices, TheLatencyRowOfAPeerKeepsItsLargestRoundTrip) {
    Server s;
    open(s);
    s.send_text(R"({"op":"joined","lobby_id":"L1","host_player_id":"p-host","local_slot":1,"slots":[)"
                R"({"slot":0,"player_id":"p-host","display_name":"Host"},{"slot":1,"player_id":"p-ann"}]})");
    ASSERT_TRUE(pump_until([] { return psx_lobby_member_count() == 2; }));
    lobby::Client& c = lobby::cur();
    lobby::latency_store_for_peer(c, "p-host", 40);
    lobby::latency_store_for_peer(c, "p-host", 30);
    lobby::latency_store_for_peer(c, "p-nobody", 90);
    EXPECT_EQ(psx_lobby_member_latency_ms(0), 40);
    EXPECT_EQ(psx_lobby_member_latency_ms(1), -1) << "the client's own seat";
    const struct { int seat, row; } rows[] = {{0, 0}, {7, 7}, {8, -1}, {64, 8}, {65, 9}, {67, 11}, {68, -1}, {-1, -1}};
    for (const auto& r : rows) EXPECT_EQ(lobby::latency_slot(c, r.seat), r.row) << r.seat;
}
