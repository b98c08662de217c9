// What the lobby connection carries for the netplay transport, against a
// loopback lobby server: TURN credentials and their lifetime, the signal
// ring, "signal" out, the ICE hand-over's refusals, received chat through
// the filter, which endpoints count as public, the automatch and room-list
// probes and the probes' return after a match, the waiting room's path
// report and the hub's hand-over of all its seats.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "../ice/ice_fake.h"
#include "lobby/lobby_client.h"
#include "lobby_test_server.h"
#include "mnet_services.h"
#include "psx_host_options.h"
#include "psx_lobby.h"

using lobby_test::Server;
using nlohmann::json;

namespace {

// Pumps first and tests after, so the condition is checked on what the pump has just read. The
// limit runs on the real steady clock rather than the settable g_now, so a probe test whose own
// time stands still can't hang here. It returns false on timeout, and the callers turn that into a
// failed assertion.
bool services_pump_until(const std::function<bool()>& done, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        psx_lobby_pump();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// At least 40 ms of pumping with no condition to wait for. The tests use it before checking that
// something did not happen, where there is no event to end a wait, and after moving the fake clock
// so that the pumps see the new time.
void settle() {
    for (int i = 0; i < 20; ++i) {
        psx_lobby_pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Ends the connection while the fake agents it frees are still there: set
// up after an ice_fake::Scope, it goes first.
struct DisconnectFirst {
    // Locals are destroyed in reverse order, so this runs before the Scope declared above it. The
    // fixture's TearDown would come too late, because it runs after the locals of the test body
    // are gone. It also covers a test that returns early from a failed ASSERT.
    ~DisconnectFirst() { psx_lobby_disconnect(); }
};

// The lobby client is one per process and is reached through free functions, so the fixture
// disconnects both before and after a test to keep a connection or room from reaching the next
// one.
class LobbyServices : public ::testing::Test {
  protected:
    void SetUp() override {
        psx_lobby_disconnect();
        psx_lobby_set_display_name("Ann");
        psx_lobby_set_game_identity("Kestravo", "1.2");
    }
    void TearDown() override { psx_lobby_disconnect(); }
    // Brings the client to the point where it is welcomed and has asked for TURN credentials by
    // itself. At least one "get_turn_credentials" is therefore already in the server's record when
    // a test starts, and later counts have to be relative. An ASSERT in here leaves only this
    // helper, not the calling test.
    void open(Server& s) {
        const std::string url = "ws://127.0.0.1:" + std::to_string(s.port()) + "/lobby";
        ASSERT_EQ(psx_lobby_connect(url.c_str()), 0) << psx_lobby_last_error();
        // "p-ann" becomes the client's own id. Room messages that seat "p-ann" therefore mean the
        // client itself, and one that names it as host_player_id makes the client the host.
        s.answer_upgrade(Server::frame(1, json{{"op", "welcome"}, {"player_id", "p-ann"}}.dump()));
        ASSERT_TRUE(services_pump_until([&] { return !s.texts_with("get_turn_credentials").empty(); }));
    }
    // Enters as a guest, with a host named but no slots sent, so nobody counts as seated. The
    // refusal of the host-ice signal and that of the ICE hand-over in the tests below rest on
    // this.
    void enter_room(Server& s) {
        s.send_text(R"({"op":"joined","lobby_id":"L1","host_player_id":"p-host"})");
        ASSERT_TRUE(services_pump_until([] { return psx_lobby_in_room() != 0; }));
    }
};

}  // namespace

TEST_F(LobbyServices, TurnCredentialsLiveForTheirLifetimeAndFailuresAreSaid) {
    Server s;
    open(s);
    testing::internal::CaptureStderr();
    // Two kinds of failure are fed in turn: a plain refusal with its error code, then a reply that
    // says ok but has no password. Both must be logged, and neither may leave valid credentials
    // behind.
    s.send_text(R"({"op":"turn_credentials","ok":false,"error":"no_coturn"})");
    settle();
    s.send_text(R"({"op":"turn_credentials","ok":true,"turn_host":"127.0.0.1","username":"u1"})");
    settle();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("psx_lobby: turn_credentials failed (no_coturn)"), std::string::npos) << err;
    EXPECT_NE(err.find("turn_credentials ok but incomplete fields"), std::string::npos) << err;
    EXPECT_FALSE(psx_lobby_turn_credentials()->valid);

    // A lifetime of 60 s is short enough that a request made straight after the reply goes out
    // again, while one of 86400 s is still fresh and sends nothing.
    struct Row {
        int ttl;
        bool renews;
    } rows[] = {{60, true}, {86400, false}};
    for (const Row& r : rows) {
        testing::internal::CaptureStderr();
        // The reply names no stun_port, and the log line checked below shows 3478 for it, the
        // default STUN port. The turn_port of 5349 is taken as sent.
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
        // The lifetime is the one field that differs between the two rows, so waiting for it
        // proves that this row's reply was taken in and not just that older credentials are still
        // valid.
        ASSERT_TRUE(services_pump_until([&] { return psx_lobby_turn_credentials()->lifetime_s == uint32_t(r.ttl); }));
        err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("turn_credentials ok stun=127.0.0.1:3478 turn=127.0.0.2:5349 user=u1 ttl="),
                  std::string::npos)
            << err;
        EXPECT_EQ(err.find("pw-secret"), std::string::npos) << "the password is never logged";
        const size_t before = s.texts_with("get_turn_credentials").size();
        // The call returns 0 whether or not a request goes out, so only the server's count tells
        // the rows apart: one more for 60 s, none for 86400 s.
        EXPECT_EQ(psx_lobby_request_turn_credentials(), 0);
        settle();
        EXPECT_EQ(s.texts_with("get_turn_credentials").size(), before + (r.renews ? 1 : 0)) << r.ttl;
    }
    psx_lobby_disconnect();
    EXPECT_FALSE(psx_lobby_turn_credentials()->valid) << "a reset forgets them";
    // With no connection the request fails outright, unlike the 0 returned above when the
    // credentials were still good.
    EXPECT_EQ(psx_lobby_request_turn_credentials(), -1);
}

TEST_F(LobbyServices, SignalsGoOutToTheRoomAndComeInThroughTheRing) {
    Server s;
    open(s);
    // Being connected is not enough to send a signal. The room id goes into the message, so a room
    // has to be joined first.
    EXPECT_EQ(psx_lobby_send_signal(1, 0, "v=0"), -1) << "not in a room";
    enter_room(s);
    ASSERT_EQ(psx_lobby_send_signal(1, 0, "v=0\na=x"), 0);
    ASSERT_EQ(psx_lobby_send_signal_to("p-host", 3, 2, "a=candidate:1"), 0);
    ASSERT_TRUE(services_pump_until([&] { return s.texts_with("signal").size() >= 2; }));
    const auto sent = s.texts_with("signal");
    // The whole text is compared, so the order of the fields counts too. A signal sent without a
    // target carries an empty to_player_id, and the line break in the text travels as a JSON
    // escape, which the raw string spells as a backslash and an n.
    EXPECT_EQ(sent[0], R"({"op":"signal","lobby_id":"L1","to_player_id":"","type":1,"flag":0,"text":"v=0\na=x"})");
    EXPECT_EQ(sent[1],
              R"({"op":"signal","lobby_id":"L1","to_player_id":"p-host","type":3,"flag":2,"text":"a=candidate:1"})");

    auto signal_in = [&](int type, const std::string& text) {
        s.send_text(
            json{{"op", "signal"}, {"from_player_id", "p-host"}, {"type", type}, {"flag", 1}, {"text", text}}.dump());
    };
    // Until the client is told to accept ICE signals, an incoming one is dropped and not kept for
    // later: the poll below finds nothing, and this text does not turn up once accepting is on.
    signal_in(5, "dropped: not accepting");
    settle();
    int type = 0, flag = 0;
    char text[64];
    EXPECT_EQ(psx_lobby_poll_signal(&type, &flag, text, sizeof text), 0);
    psx_lobby_set_ice_signal_accept(1);
    // The ring holds 32, so c0 to c32 are one too many. The last one overwrites c0, and polling
    // then gives c1 first and 32 signals in total.
    for (int i = 0; i < 33; ++i) signal_in(3, "c" + std::to_string(i));
    testing::internal::CaptureStderr();
    // Type 133 is for the hub's agents and takes another path than type 3. It is refused because
    // its sender holds no seat, and since it does not enter the ring the count below stays at 32.
    signal_in(133, "for the hub");
    settle();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("host-ice signal from \"p-host\" refused (not a seated player)"), std::string::npos) << err;
    int n = 0;
    std::string first;
    // Polling takes signals out oldest first and returns 0 when the ring is empty, which ends the
    // loop.
    while (psx_lobby_poll_signal(&type, &flag, text, sizeof text)) {
        if (!n) first = text;
        ++n;
        EXPECT_EQ(type, 3);
        EXPECT_EQ(flag, 1);
    }
    EXPECT_EQ(n, 32);
    EXPECT_EQ(first, "c1") << "the 33rd pushed out the oldest";
    // The signal is pumped in before the clear, so the empty poll afterwards shows that the clear
    // removed it and not that it had yet to arrive.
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
    // The message checked next offers two reasons. Here it is the second one, as the room has no
    // seats: psx_lobby_ice_available further down shows that this build can run ICE.
    EXPECT_EQ(psx_lobby_ice_collect(players, seats, 1), -1);
    EXPECT_STREQ(psx_lobby_ice_launch_error(),
                 "no ICE agents exist (this build cannot run ICE, or the room was not seated)");
    EXPECT_EQ(psx_lobby_ice_take_guest_agent(), nullptr);
    PsxLobbyIceSeat out[2];
    // Both calls must fail: the first has no room in its output, the second has room for two but
    // no hand-over was collected.
    EXPECT_EQ(psx_lobby_ice_take_hub(out, 0), -1);
    EXPECT_EQ(psx_lobby_ice_take_hub(out, 2), -1);
    EXPECT_TRUE(psx_lobby_ice_available());

    s.send_text(R"({"op":"chat","from_player_id":"p-host","from":"Host","text":"you ass, well played"})");
    ASSERT_TRUE(services_pump_until([] { return psx_lobby_chat_count() > 0; }));
    // The newest line has the highest index. The filter masks the bad word with as many stars as
    // it has letters and leaves the rest of the line alone.
    EXPECT_STREQ(psx_lobby_chat_line(psx_lobby_chat_count() - 1)->text, "you ***, well played");
    EXPECT_EQ(lobby::cur().svc.beacon_pub, nullptr) << "a guest publishes no beacon";
}

TEST_F(LobbyServices, AHostOnAnUnspecifiedBindPublishesNoBeacon) {
    Server s;
    open(s);
    // A return of 0 means only that the request was made. The client becomes host when the
    // server's "created" arrives, so the test has to wait for it before looking at what a host
    // does.
    ASSERT_EQ(psx_lobby_create("Room", nullptr, nullptr, "", "0.0.0.0:7777", nullptr), 0);
    s.send_text(R"({"op":"created","lobby_id":"L9"})");
    ASSERT_TRUE(services_pump_until([] { return psx_lobby_is_host() != 0; }));
    // Gives the host's services several pumps in which a beacon could have started. Checking right
    // after the role changed could pass too early.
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
    ASSERT_TRUE(services_pump_until([] { return psx_lobby_member_count() == 2; }));
    lobby::Client& c = lobby::cur();
    // 40 is stored first, so the smaller 30 leaves the row as it is. The player unknown to the
    // room has no seat, so the 90 must go nowhere.
    lobby::latency_store_for_peer(c, "p-host", 40);
    lobby::latency_store_for_peer(c, "p-host", 30);
    lobby::latency_store_for_peer(c, "p-nobody", 90);
    EXPECT_EQ(psx_lobby_member_latency_ms(0), 40);
    EXPECT_EQ(psx_lobby_member_latency_ms(1), -1) << "the client's own seat";
    // Player seats 0 to 7 use the row of the same number. The spectator seats tested map by
    // subtracting 56, so 64 gives 8 and 67 gives 11, the last row. Seats 8, 68 and -1 lie outside
    // both ranges and give -1, which a caller must not use as an index.
    const struct { int seat, row; } rows[] = {{0, 0}, {7, 7}, {8, -1}, {64, 8}, {65, 9}, {67, 11}, {68, -1}, {-1, -1}};
    for (const auto& r : rows) EXPECT_EQ(lobby::latency_slot(c, r.seat), r.row) << r.seat;
}

namespace {

// Time in milliseconds for the probes under test. It moves only when a test adds to it, so round
// trips and deadlines come out as exact numbers however slow the machine is.
uint64_t g_now = 1000;
uint64_t test_clock() { return g_now; }

// A UDP socket on 127.0.0.1 standing in for a probe point or a room's host.
struct Udp {
    // Non-blocking, because client and test share one thread: a blocking receive would stop the
    // pump that has to send the awaited datagram.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    int port = 0;
    Udp() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        // The bind asked for port 0, so the kernel picked a free port, and getsockname is the way
        // to find out which.
        port = ntohs(a.sin_port);
    }
    ~Udp() { ::close(fd); }
    // The next datagram and its sender, waiting up to 2 s (pumping the lobby).
    std::string take(sockaddr_in* from) {
        char buf[512];
        for (int i = 0; i < 1000; ++i) {
            // Reset on each try, as recvfrom uses it both for the size of the buffer and for the
            // length it wrote.
            socklen_t n = sizeof *from;
            const ssize_t k = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(from), &n);
            if (k >= 0) return std::string(buf, size_t(k));
            psx_lobby_pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // An empty string means that nothing came in time. Callers find out by comparing a prefix
        // or a size, which an empty string fails.
        return {};
    }
    // Despite its name it also sends first: tests use it to ping a host that has not yet sent
    // anything to this socket.
    void reply(const sockaddr_in& to, const std::string& d) {
        ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
};

class LobbyProbes : public LobbyServices {
  protected:
    void SetUp() override {
        LobbyServices::SetUp();
        // Tests leave the clock wherever they moved it, so it is set back before it is installed
        // for the next one.
        g_now = 1000;
        mnet_svc_set_clock(test_clock);
    }
    void TearDown() override {
        // Disconnects while the fake clock is still installed, so the time source doesn't change
        // under a connection that is still open.
        LobbyServices::TearDown();
        mnet_svc_set_clock(nullptr);
    }
};

}  // namespace

// The automatch probe: 14 bytes (magic, type 200, the nonce); an answer of
// 9 bytes is not one, 10 with the nonce is; on a new connection an answer
// later than 2 s is never seen, the probe having timed out first.
TEST_F(LobbyProbes, TheAutomatchProbeTakesOnlyItsOwnAnswerWithinTwoSeconds) {
    for (const bool late : {false, true}) {
        SCOPED_TRACE(late ? "late" : "in time");
        Server s;
        open(s);
        Udp point;
        // The magic 0x01020304 is chosen with four different bytes so that the byte order shows:
        // it has to arrive as 04 03 02 01.
        s.send_text(json{{"op", "automatch_rulesets_ok"},
                         {"probe", {{"endpoint", "127.0.0.1:" + std::to_string(point.port)}, {"magic", 0x01020304}}},
                         {"rulesets", {{{"id", "duel"}}}}}
                        .dump());
        sockaddr_in from{};
        const std::string d = point.take(&from);
        ASSERT_EQ(d.size(), 14u);
        // The type is two bytes, low byte first, so 200 arrives as c8 00. The length of 6 is given
        // because the literal holds a zero byte, at which a plain C string would end.
        EXPECT_EQ(d.substr(0, 6), std::string("\x04\x03\x02\x01\xc8\x00", 6));
        // Bytes 6 to 9 are the nonce, whose value the test doesn't know, so it checks only the
        // four zero bytes behind it.
        EXPECT_EQ(d.substr(10), std::string(4, '\0'));
        // In the late round 2001 ms is just past the limit of 2000, and the settle below lets the
        // probe time out before any answer is sent. In the other round the clock stands still
        // after the 40, so that is the exact round trip.
        g_now += late ? 2001 : 40;
        if (late) settle();
        // Nine bytes cut off the last byte of the nonce. The probe has to ignore this and go on
        // waiting, or the full answer sent next could not give 40.
        point.reply(from, d.substr(0, 9));
        settle();
        EXPECT_EQ(psx_lobby_automatch_rtt_ms(), -1) << "9 bytes are no answer";
        // The answer is the probe's own first ten bytes sent back. In the late round these same
        // bytes must change nothing.
        point.reply(from, d.substr(0, 10));
        settle();
        EXPECT_EQ(psx_lobby_automatch_rtt_ms(), late ? -1 : 40);
        // The next round needs a new connection, with no round trip left over from this one.
        psx_lobby_disconnect();
    }
}

// A room-list run pings every listed room with an unknown round trip in the
// same millisecond from one socket: the answer of one room's host is that
// room's alone, and the run ends at its 1.5 s deadline.
TEST_F(LobbyProbes, ARoomListRunGivesEachRoomOnlyItsOwnAnswer) {
    Server s;
    open(s);
    Udp near, silent;
    json rooms = json::array();
    // Naming the rooms after their ports keeps the ids different. The order in this array is the
    // order of the list, so room 0 is the one that answers and room 1 the silent one.
    for (const Udp* u : {&near, &silent})
        rooms.push_back({{"lobby_id", "L" + std::to_string(u->port)},
                         {"game_name", "Kestravo"},
                         {"host_endpoint", "127.0.0.1:" + std::to_string(u->port)}});
    s.send_text(json{{"op", "lobby_list"}, {"lobbies", rooms}}.dump());
    sockaddr_in from{};
    const std::string ping = near.take(&from);
    ASSERT_EQ(ping.rfind("MNETDJ1\nPING\n", 0), 0u) << ping;
    sockaddr_in other{};
    ASSERT_FALSE(silent.take(&other).empty()) << "both rooms are pinged";
    g_now += 25;
    // The header "MNETDJ1\nPING\n" is 13 bytes long, so substr(13) is the token behind it, which
    // the answer has to repeat.
    near.reply(from, "MNETDJ1\nPONG\n" + ping.substr(13));
    ASSERT_TRUE(services_pump_until([] { return psx_lobby_room(0)->rtt_ms >= 0; }, 2000));
    EXPECT_EQ(psx_lobby_room(0)->rtt_ms, 25);
    EXPECT_EQ(psx_lobby_room(1)->rtt_ms, -1) << "the same token from another address";
    EXPECT_NE(lobby::cur().svc.list_probe, nullptr) << "the silent room is still awaited";
    // The run began at 1000 and its deadline is 2500. The clock now stands at 1000 + 25 + 1500 =
    // 2525, so the next pump ends the run although one room never answered.
    g_now += 1500;
    settle();
    EXPECT_EQ(lobby::cur().svc.list_probe, nullptr);
}

// Back from a match the waiting-room probes start again.
TEST_F(LobbyServices, TheWaitingRoomProbesResumeAfterAMatch) {
    Server s;
    open(s);
    s.send_text(
        R"({"op":"joined","lobby_id":"L1","host_player_id":"p-host","local_slot":1,)"
        R"("host_endpoint":"127.0.0.1:9","slots":[{"slot":0,"player_id":"p-host"},{"slot":1,"player_id":"p-ann"}]})");
    ASSERT_TRUE(services_pump_until([] { return psx_lobby_member_count() == 2; }));
    settle();
    lobby::Client& c = lobby::cur();
    ASSERT_NE(c.svc.rtt, nullptr);
    // Sets the flag directly in place of a whole match set-up. The pump reads it and drops the
    // probe object.
    c.match_signalling = true;
    settle();
    EXPECT_EQ(c.svc.rtt, nullptr) << "a match's set-up stands the probes down";
    // The call has to clear the flag, or the next pump would stand the probes down again. The
    // probe object is then built during the pumps that follow.
    psx_lobby_resume_waiting_room_rtt();
    settle();
    EXPECT_FALSE(c.match_signalling);
    EXPECT_NE(c.svc.rtt, nullptr);
}

// The peer probe pings the room's host at once on entering, and a room
// entered within its 2.5 s interval after the last one (left, after a
// reconnect, or through a kick and a join read together) is pinged at once
// too; the last room's host answering late fills no row of the new room.
TEST_F(LobbyProbes, ANewRoomsPeerProbeStartsAfreshAfterTheLastRoom) {
    const char* const ways[] = {"left", "reconnected", "one read"};
    for (const char* way : ways) {
        SCOPED_TRACE(way);
        auto joined = [](const char* room, const Udp& host) {
            return json{{"op", "joined"},
                        {"lobby_id", room},
                        {"host_player_id", "p-host"},
                        {"local_slot", 1},
                        {"host_endpoint", "127.0.0.1:" + std::to_string(host.port)},
                        {"slots", json::array({json::object({{"slot", 0}, {"player_id", "p-host"}}),
                                               json::object({{"slot", 1}, {"player_id", "p-ann"}})})}}
                .dump();
        };
        Udp first, second;
        // Held by pointer because the "reconnected" round replaces the server in the middle of the
        // test.
        auto s = std::make_unique<Server>();
        open(*s);
        s->send_text(joined("L1", first));
        sockaddr_in from{};
        const std::string ping = first.take(&from);
        ASSERT_EQ(ping.rfind("MNETDJ1\nPING\n", 0), 0u) << "the first room's host at once: " << ping;
        // Only 1 s of the 2.5 s interval has passed, so a timer carried over from the first room
        // would hold back the ping that the second host must get at once.
        g_now += 1000;
        if (way == std::string("left")) {
            ASSERT_EQ(psx_lobby_leave(), 0);
            // Lets the client run outside any room before the next join arrives. The "one read"
            // round below leaves out just this pause.
            settle();
            s->send_text(joined("L2", second));
        } else if (way == std::string("reconnected")) {
            psx_lobby_disconnect();
            s = std::make_unique<Server>();
            open(*s);
            s->send_text(joined("L2", second));
        } else {
            // Both frames go out in one send, so the client can handle the kick and the new join
            // without a pump in between. A probe that resets only when a pump finds no room would
            // miss the change.
            s->send_raw(Server::frame(1, R"({"op":"kicked"})") + Server::frame(1, joined("L2", second)));
        }
        ASSERT_TRUE(services_pump_until([] { return std::string(psx_lobby_room_id()) == "L2"; }));
        sockaddr_in to{};
        EXPECT_EQ(second.take(&to).rfind("MNETDJ1\nPING\n", 0), 0u) << "the new room's host at once";
        g_now += 30;
        // A valid answer to the first room's ping, 1030 ms after it was sent. Both rooms name
        // their host "p-host" in seat 0, so neither the id nor the seat can tell this answer from
        // one of the new room.
        first.reply(from, "MNETDJ1\nPONG\n" + ping.substr(13));
        settle();
        EXPECT_EQ(psx_lobby_member_latency_ms(0), -1) << "the last room's host answered";
        psx_lobby_disconnect();
    }
}

// A host learns its guest's address from the guest's pings when the room
// names none; a guest that left is pinged no more, and the one seated next
// is learned from its own pings.
TEST_F(LobbyProbes, AHostLearnsEachGuestFromItsPingsAndForgetsOneThatLeft) {
    int host_port = 0;
    {
        // Finds a free port by binding one. The socket closes at the end of this block, which
        // frees the port for the lobby client to bind as the game's port.
        const Udp spare;
        host_port = spare.port;
    }
    sockaddr_in host{};
    host.sin_family = AF_INET;
    host.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    host.sin_port = htons(uint16_t(host_port));
    Server s;
    open(s);
    const std::string bind = "127.0.0.1:" + std::to_string(host_port);
    ASSERT_EQ(psx_lobby_create("Room", nullptr, nullptr, "", bind.c_str(), nullptr), 0);
    // Sends a room of one or two seats in which the guest's slot has no address, so the host can
    // get it only from the guest's own datagrams.
    auto update = [&](const char* guest) {
        json slots = json::array({{{"slot", 0}, {"player_id", "p-ann"}}});
        if (guest) slots.push_back({{"slot", 1}, {"player_id", guest}});
        s.send_text(json{
            {"op", "lobby_update"},
            {"lobby_id", "L9"},
            {"host_player_id", "p-ann"},
            {"host_endpoint", bind},
            {"player_count", guest ? 2 : 1},
            {"slots",
             slots}}.dump());
        ASSERT_TRUE(services_pump_until([&] { return psx_lobby_member_count() == (guest ? 2 : 1); }));
        settle();
    };
    // Pings the host from `guest`, then waits for the host's own ping (and
    // drops any more queued behind it).
    auto learned = [&](Udp& guest) {
        sockaddr_in from{};
        // The token 5 must come back in the pong, which is expected first. The host's own ping
        // comes next and shows that it has stored the sender's address.
        guest.reply(host, "MNETDJ1\nPING\n5\n");
        if (guest.take(&from).rfind("MNETDJ1\nPONG\n5", 0) != 0) return false;
        const bool pinged = guest.take(&from).rfind("MNETDJ1\nPING\n", 0) == 0;
        char buf[64];
        // Empties the socket until recv returns -1 for lack of data. Any datagram found there
        // later was therefore sent after this point.
        while (::recv(guest.fd, buf, sizeof buf, 0) >= 0) {}
        return pinged;
    };
    s.send_text(json{{"op", "created"}, {"lobby_id", "L9"}, {"host_endpoint", bind}}.dump());
    ASSERT_TRUE(services_pump_until([] { return psx_lobby_is_host() != 0; }));
    update("p-bo");
    Udp first, second;
    ASSERT_TRUE(learned(first)) << "the first guest is learned and pinged";
    update(nullptr);
    // Each step of 2600 ms is longer than the 2.5 s ping interval, so a guest still on the list
    // would be pinged in every one of the three rounds.
    for (int i = 0; i < 3; ++i) {
        g_now += 2600;
        settle();
    }
    char buf[64];
    EXPECT_LT(::recv(first.fd, buf, sizeof buf, 0), 0) << "the guest that left was pinged";
    update("p-cat");
    EXPECT_TRUE(learned(second)) << "the next guest is learned and pinged";
    // Another interval passes with a new guest in the same seat. The first guest's address must
    // not come back into use along with the seat.
    g_now += 2600;
    settle();
    EXPECT_LT(::recv(first.fd, buf, sizeof buf, 0), 0) << "the guest that left was pinged";
}

namespace {

int g_stun_calls = 0;
// STUN that maps every bind to a private address.
int private_stun(const char*, int, const char*, char* out, size_t size) {
    ++g_stun_calls;
    std::snprintf(out, size, "192.168.7.%d:7777", g_stun_calls);
    // Reports success, so the answer is turned down for its private address alone and not because
    // the call failed.
    return 0;
}

}  // namespace

// A host whose room endpoint is not loopback asks STUN four times; four
// private answers keep the endpoint it had and say why.
TEST_F(LobbyProbes, FourPrivateStunAnswersKeepTheRoomsEndpoint) {
    const PsxLobbyNetProbes probes{private_stun, nullptr, nullptr};
    psx_lobby_set_net_probes(&probes);
    g_stun_calls = 0;
    Server s;
    open(s);
    ASSERT_EQ(psx_lobby_create("Room", nullptr, nullptr, "", "127.0.0.1:7777", nullptr), 0);
    s.send_text(R"({"op":"created","lobby_id":"L9","host_endpoint":"10.0.0.2:7777"})");
    ASSERT_TRUE(services_pump_until([] { return psx_lobby_is_host() != 0; }));
    testing::internal::CaptureStderr();
    settle();
    EXPECT_EQ(g_stun_calls, 0) << "without TURN credentials it waits half a second";
    // Just past the half second of waiting. The clock then stands still, so the four tries follow
    // one another without a further delay between them.
    g_now += 501;
    settle();
    const std::string err = testing::internal::GetCapturedStderr();
    // Takes the hook out before the checks that follow, because it is process-wide and the struct
    // it was set from is a local.
    psx_lobby_set_net_probes(nullptr);
    EXPECT_EQ(g_stun_calls, 4);
    EXPECT_NE(err.find("psx_lobby: STUN mapped private 192.168.7.4:7777 (bind=0.0.0.0:7777 stun=(default))"),
              std::string::npos)
        << err;
    EXPECT_NE(
        err.find("STUN advertise failed (-1) \xe2\x80\x94 keeping 10.0.0.2:7777 (use LAN beacon for local list RTT)"),
        std::string::npos)
        << err;
    EXPECT_STREQ(psx_lobby_join_info()->host_endpoint, "10.0.0.2:7777");
    // Even after the failure the kept endpoint is still announced to the lobby server.
    ASSERT_TRUE(services_pump_until([&] { return !s.texts_with("set_host_endpoint").empty(); }));
    EXPECT_NE(s.texts_with("set_host_endpoint")[0].find("10.0.0.2:7777"), std::string::npos);
}

// The waiting room's ICE probe tells the lobby its path only in a room of
// two, once, and again when 10 s have passed.
TEST_F(LobbyProbes, OnlyARoomOfTwoReportsItsIcePathAndAgainAfterTenSeconds) {
    psx_host_option_set("PSX_NET_ALLOW_STUN_ONLY", "1");
    for (const int members : {2, 3}) {
        SCOPED_TRACE(members);
        ice_fake::Scope fake;
        const DisconnectFirst disconnect_first;
        Server s;
        open(s);
        json slots = json::array({{{"slot", 0}, {"player_id", "p-host"}}, {{"slot", 1}, {"player_id", "p-ann"}}});
        if (members == 3) slots.push_back({{"slot", 2}, {"player_id", "p-cat"}});
        s.send_text(json{
            {"op", "joined"}, {"lobby_id", "L1"}, {"host_player_id", "p-host"}, {"local_slot", 1}, {"slots", slots}}
                        .dump());
        ASSERT_TRUE(services_pump_until([&] { return psx_lobby_member_count() == members; }));
        settle();
        ice_fake::Impl* a = ice_fake::last();
        ASSERT_NE(a, nullptr) << "the probe's agent";
        // The selected pair is filled in before the state change, so it is there when the client
        // reads it to name the path. Both ends are host candidates, which is reported as "direct".
        a->sel_local = "a=candidate:1 1 UDP 1 127.0.0.1 1 typ host";
        a->sel_remote = "a=candidate:2 1 UDP 1 127.0.0.1 2 typ host";
        a->state(3);
        settle();
        // The expected number of reports: one in the room of two, none in the room of three. The
        // later checks use the same number, so the room of three has to stay at zero throughout.
        const size_t first = members == 2 ? 1 : 0;
        EXPECT_EQ(s.texts_with("path_report").size(), first);
        if (first) { EXPECT_EQ(s.texts_with("path_report")[0], R"({"op":"path_report","path":"direct"})"); }
        EXPECT_STREQ(psx_lobby_path_reported(), first ? "direct" : "");
        g_now += 9999;
        settle();
        EXPECT_EQ(s.texts_with("path_report").size(), first) << "not again within 10 s";
        // 9999 + 1 makes exactly 10000 ms since the report, so the limit itself already counts as
        // passed.
        g_now += 1;
        settle();
        EXPECT_EQ(s.texts_with("path_report").size(), 2 * first);
        psx_lobby_disconnect();
    }
    psx_host_option_set("PSX_NET_ALLOW_STUN_ONLY", nullptr);
}

// A host relaying over ICE to three guests hands all three over or none: an
// array for two is refused and the hand-over waits for a large enough one.
TEST_F(LobbyServices, TheHubHandsOverAllItsSeatsOrNone) {
    ice_fake::Scope fake;
    const DisconnectFirst disconnect_first;
    Server s;
    open(s);
    ASSERT_EQ(psx_lobby_create("Room", nullptr, nullptr, "", "127.0.0.1:7777", nullptr), 0);
    json slots = json::array({{{"slot", 0}, {"player_id", "p-ann"}}});
    for (int i = 1; i <= 3; ++i) slots.push_back({{"slot", i}, {"player_id", "p-g" + std::to_string(i)}});
    // The match_caps turn the hub on: the host relays, and does so over ICE. The seats come in the
    // same message, so the agents can be built straight from "created".
    s.send_text(json{
        {"op", "created"},
        {"lobby_id", "L9"},
        {"match_caps", {{"relay", "host"}, {"relay_via", "ice"}}},
        {"slots",
         slots}}.dump());
    ASSERT_TRUE(services_pump_until([] { return psx_lobby_member_count() == 4; }));
    settle();
    ASSERT_EQ(ice_fake::all().size(), 3u) << "one agent a guest";
    for (ice_fake::Impl* a : ice_fake::all()) {
        a->sel_local = "a=candidate:1 1 UDP 1 127.0.0.1 1 typ host";
        a->sel_remote = "a=candidate:2 1 UDP 1 127.0.0.1 2 typ host";
        a->state(4);
    }
    ASSERT_TRUE(services_pump_until([] { return psx_lobby_ice_connected_count() == 3; }));
    const char* players[] = {"p-ann", "p-g1", "p-g2", "p-g3"};
    const int seats[] = {0, 1, 2, 3};
    // The list holds all four players with the host itself, yet only the three guests have agents.
    // That is why the room needed below is three and not four.
    ASSERT_EQ(psx_lobby_ice_collect(players, seats, 4), 0) << psx_lobby_ice_launch_error();
    PsxLobbyIceSeat out[3];
    // The size is checked before anything is handed out. Giving two agents and keeping one would
    // leave the match with a seat it can't reach.
    EXPECT_EQ(psx_lobby_ice_take_hub(out, 2), -1);
    EXPECT_STREQ(psx_lobby_ice_launch_error(), "output array too small for 3 seats");
    EXPECT_TRUE(psx_lobby_ice_handover_ready()) << "nothing was taken";
    ASSERT_EQ(psx_lobby_ice_take_hub(out, 3), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(out[i].seat, i + 1);
        EXPECT_EQ(out[i].player_id, "p-g" + std::to_string(i + 1));
        EXPECT_NE(out[i].agent, nullptr);
        // Once taken, the agents belong to the caller, who has to destroy them. The lobby client
        // no longer holds them, as the last check shows.
        psx_lobby_ice_destroy_agent(out[i].agent);
    }
    EXPECT_FALSE(psx_lobby_ice_handover_ready());
}

// The hub's round trip fills a seat's latency row once that seat's player is
// connected over ICE (a UDP ping to the game port, as a guest's probe or any
// other sender makes, does not); a new player in the seat is measured afresh
// by its own agent, not taken as known on the last one's value.
TEST_F(LobbyServices, ASeatsHubRoundTripFollowsItsCurrentPlayer) {
    ice_fake::Scope fake;
    const DisconnectFirst disconnect_first;
    Server s;
    open(s);
    // The temporary socket is closed at the end of this statement, which leaves its port number
    // free for the client to bind.
    const int game_port = Udp().port;
    ASSERT_EQ(
        psx_lobby_create("Room", nullptr, nullptr, "", ("127.0.0.1:" + std::to_string(game_port)).c_str(), nullptr), 0);
    auto seat = [&](const char* op, const char* guest) {
        s.send_text(json{{"op", op},
                         {"lobby_id", "L9"},
                         {"host_player_id", "p-ann"},
                         {"match_caps", {{"relay", "host"}, {"relay_via", "ice"}}},
                         {"slots", json::array({json::object({{"slot", 0}, {"player_id", "p-ann"}}),
                                                json::object({{"slot", 1}, {"player_id", guest}})})}}
                        .dump());
    };
    // Answers the hub's latest ping on the agent as if it took at least `ms`.
    auto answer = [](ice_fake::Impl* a, int ms) {
        // Searches from the newest datagram back. The ping's text is an 8-byte tag and then the
        // time it was sent, so sending back an earlier time makes the trip look longer: a ping
        // stamped 5000 and answered with 4600 measures at least 400 ms.
        for (auto it = a->sent.rbegin(); it != a->sent.rend(); ++it)
            if (it->rfind("MNETHP1P", 0) == 0) {
                const unsigned long long ts = std::stoull(it->substr(8));
                a->receive("MNETHP1Q" + std::to_string(ts - unsigned(ms)) + " 0");
                return true;
            }
        // No ping has been sent yet. The caller uses this as its wait condition, so it pumps and
        // tries again.
        return false;
    };
    auto connect = [](ice_fake::Impl* a) {
        a->sel_local = "a=candidate:1 1 UDP 1 127.0.0.1 1 typ host";
        a->sel_remote = "a=candidate:2 1 UDP 1 127.0.0.1 2 typ host";
        a->state(4);
    };
    seat("created", "p-g1");
    ASSERT_TRUE(services_pump_until([] { return ice_fake::all().size() == 1u; }));
    ice_fake::Impl* first = ice_fake::last();
    // A UDP probe pings the game port and answers whatever pings it back.
    Udp prober;
    sockaddr_in port{};
    port.sin_family = AF_INET;
    port.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    port.sin_port = htons(uint16_t(game_port));
    prober.reply(port, "MNETDJ1\nPING\n1\n");
    // For about 100 ms the prober behaves like a live peer and answers any ping with its token, so
    // a full UDP round trip is possible. It still must not fill the guest's row.
    for (int i = 0; i < 50; ++i) {
        psx_lobby_pump();
        char buf[128];
        sockaddr_in from{};
        socklen_t n = sizeof from;
        const ssize_t k = ::recvfrom(prober.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &n);
        const std::string d = k > 0 ? std::string(buf, size_t(k)) : std::string();
        if (d.rfind("MNETDJ1\nPING\n", 0) == 0) prober.reply(from, "MNETDJ1\nPONG\n" + d.substr(13));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(psx_lobby_member_latency_ms(1), -1) << "no round trip before the agent connects";
    connect(first);
    ASSERT_TRUE(services_pump_until([&] { return answer(first, 400); }));
    // At least 400 and not exactly 400, because this test runs on the real clock and the time
    // actually spent comes on top.
    ASSERT_TRUE(services_pump_until([] { return psx_lobby_member_latency_ms(1) >= 400; }));

    // The newcomer's description may come before the hub has its agent.
    testing::internal::CaptureStderr();
    seat("lobby_update", "p-g2");
    // Sent straight after the update without a pump in between, so the description can be read
    // before the newcomer's agent exists. It then has to be held, not refused.
    s.send_text(json{{"op", "signal"}, {"from_player_id", "p-g2"}, {"type", 131}, {"flag", 1}, {"text", "v=0"}}.dump());
    // The fake's list keeps agents that were destroyed, so the count goes to 2 while the first one
    // is marked as not alive.
    ASSERT_TRUE(services_pump_until([] { return ice_fake::all().size() == 2u; }));
    ice_fake::Impl* second = ice_fake::last();
    settle();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("refused"), std::string::npos) << err;
    EXPECT_EQ(second->remote_description, "v=0") << "held for the agent built for its seat";
    EXPECT_FALSE(first->alive) << "the last player's agent is gone";
    settle();
    EXPECT_EQ(psx_lobby_member_latency_ms(1), -1) << "the newcomer is not connected yet";
    connect(second);
    // The answer is far quicker than the 400 ms before. A row keeps its largest value, so one that
    // wasn't cleared for the new player would still show 400 or more.
    ASSERT_TRUE(services_pump_until([&] { return answer(second, 5); }));
    ASSERT_TRUE(services_pump_until([] { return psx_lobby_member_latency_ms(1) >= 0; }));
    EXPECT_LT(psx_lobby_member_latency_ms(1), 400) << "its own round trip, not the larger of the last player's";
}

// A host alone in its room has its hub off; the update that seats a guest
// and the guest's first signals may come in one read, and the signals still
// reach the agent the hub builds for that guest.
TEST_F(LobbyServices, AGuestsFirstSignalsInTheReadThatSeatsItReachItsAgent) {
    ice_fake::Scope fake;
    const DisconnectFirst disconnect_first;
    Server s;
    open(s);
    // Port 0 leaves the choice of the game port to the system. This test sends nothing to it, so
    // it needn't know the number.
    ASSERT_EQ(psx_lobby_create("Room", nullptr, nullptr, "", "127.0.0.1:0", nullptr), 0);
    auto room = [](const char* op, bool guest) {
        // Names json::object outright because the library has to guess whether a nested brace list
        // is an array or an object.
        json slots = json::array({json::object({{"slot", 0}, {"player_id", "p-ann"}})});
        if (guest) slots.push_back(json::object({{"slot", 1}, {"player_id", "p-g1"}}));
        return json{{"op", op},
                    {"lobby_id", "L9"},
                    {"host_player_id", "p-ann"},
                    {"match_caps", {{"relay", "host"}, {"relay_via", "ice"}}},
                    {"slots", slots}}
            .dump();
    };
    s.send_text(room("created", false));
    ASSERT_TRUE(services_pump_until([] { return psx_lobby_member_count() == 1; }));
    settle();
    ASSERT_TRUE(ice_fake::all().empty()) << "no guest, no agent";
    testing::internal::CaptureStderr();
    // Type 131 carries the description and type 133 a candidate. The checks at the end find them
    // in the agent's remote_description and remote_candidates.
    const std::string offer =
        json{{"op", "signal"}, {"from_player_id", "p-g1"}, {"type", 131}, {"flag", 1}, {"text", "v=0"}}.dump();
    const std::string candidate = json{{"op", "signal"},
                                       {"from_player_id", "p-g1"},
                                       {"type", 133},
                                       {"flag", 1},
                                       {"text", "a=candidate:1 1 UDP 1 127.0.0.1 9 typ host"}}
                                      .dump();
    // The order matters: the update has to seat the guest first, as a signal from a player without
    // a seat is refused. With all three frames in one send, the signals may be handled before a
    // pump has had a chance to build the agent.
    s.send_raw(Server::frame(1, room("lobby_update", true)) + Server::frame(1, offer) + Server::frame(1, candidate));
    ASSERT_TRUE(services_pump_until([] { return psx_lobby_member_count() == 2 && !ice_fake::all().empty(); }));
    settle();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("refused"), std::string::npos) << err;
    ASSERT_EQ(ice_fake::all().size(), 1u);
    EXPECT_EQ(ice_fake::last()->remote_description, "v=0");
    // Exactly one, so the held candidate was neither lost nor delivered twice.
    EXPECT_EQ(ice_fake::last()->remote_candidates.size(), 1u);
}
