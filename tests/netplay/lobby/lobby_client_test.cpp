// The lobby client against a loopback lobby server: the upgrade, the welcome
// exchange, the room list, chat, closes and refusals, over ws:// and wss://.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "lobby/lobby_client.h"
#include "lobby_test_server.h"
#include "psx_host_options.h"
#include "psx_lobby.h"

using lobby_test::Server;
using nlohmann::json;

namespace {

// Unlike a count of rounds, this is a real deadline on the steady clock. The client handles its
// messages inside psx_lobby_pump, so a test that only slept would see no progress.
bool pump_until(const std::function<bool()>& done, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        psx_lobby_pump();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// The host is a parameter because the TLS tests must connect by the name that the certificate was
// made for.
std::string url_of(const Server& s, const char* scheme = "ws", const char* host = "127.0.0.1") {
    return std::string(scheme) + "://" + host + ":" + std::to_string(s.port()) + "/lobby";
}

std::string welcome(const char* id) { return json{{"op", "welcome"}, {"player_id", id}}.dump(); }

// The psx_lobby functions act on one client record shared by the whole process, so the fixture
// disconnects both before and after each test.
class LobbyClient : public ::testing::Test {
  protected:
    void SetUp() override {
        psx_lobby_disconnect();
        // A disconnect keeps the name and the game, so they are set again here. Otherwise a test
        // that changes its name would pass the change on to the next one.
        psx_lobby_set_display_name("Ann");
        psx_lobby_set_game_identity("Kestravo", "1.2");
    }
    void TearDown() override { psx_lobby_disconnect(); }

    // connect, upgrade, welcome: the client answers with its hello
    void open(Server& s, const std::string& url) {
        // 0 means that the attempt has started, not that it is connected. The rest happens while
        // the server answers and the client is pumped.
        ASSERT_EQ(psx_lobby_connect(url.c_str()), 0) << psx_lobby_last_error();
        s.answer_upgrade(lobby_test::Server::frame(1, welcome("p-ann")));
        // The TURN request is the last of the three messages that answer a welcome, so once it is
        // here the hello and the list request have arrived too.
        ASSERT_TRUE(pump_until([&] { return !s.texts_with("get_turn_credentials").empty(); }))
            << "last error: " << psx_lobby_last_error();
    }
};

TEST_F(LobbyClient, WelcomeIsAnsweredWithMaskedHelloListAndTurnRequest) {
    Server s;
    ASSERT_EQ(psx_lobby_connect(url_of(s).c_str()), 0);
    EXPECT_EQ(psx_lobby_connect(url_of(s).c_str()), 0) << "a second connect starts no second attempt";
    // The welcome travels in the same segment as the upgrade answer.
    s.answer_upgrade(lobby_test::Server::frame(1, welcome("p-ann")));
    ASSERT_TRUE(pump_until([&] { return s.frames().size() >= 3; }));
    const std::string req = s.request();
    // rfind with position 0 tests whether the request starts with this text, without searching the
    // rest of it.
    EXPECT_EQ(req.rfind("GET /lobby HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port()) + "\r\n", 0), 0u) << req;
    const auto f = s.frames();
    ASSERT_EQ(f.size(), 3u);
    // WebSocket requires each frame from a client to be masked, and a server must refuse one that
    // is not.
    for (const auto& fr : f) EXPECT_TRUE(fr.masked);
    // The order is fixed as well: hello first, then the list request, which alone carries the game
    // version, then the TURN request.
    EXPECT_EQ(f[0].payload, R"({"op":"hello","display_name":"Ann","game_name":"Kestravo"})");
    EXPECT_EQ(f[1].payload, R"({"op":"list","game_name":"Kestravo","game_version":"1.2"})");
    EXPECT_EQ(f[2].payload, R"({"op":"get_turn_credentials"})");
    EXPECT_STREQ(psx_lobby_player_id(), "p-ann");
    EXPECT_TRUE(psx_lobby_upgraded());

    // A changed name sends one hello; the same name none.
    psx_lobby_set_display_name("Ann \"2\"\n");
    psx_lobby_set_display_name("Ann \"2\"\n");
    ASSERT_TRUE(pump_until([&] { return s.texts_with("hello").size() >= 2; }));
    // Leaves time for a wrongly sent third hello to reach the server before the exact count is
    // checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_EQ(s.texts_with("hello").size(), 2u);
    EXPECT_EQ(s.texts_with("hello")[1], R"({"op":"hello","display_name":"Ann \"2\"\n","game_name":"Kestravo"})");
}

TEST_F(LobbyClient, RoomListKeepsTheFirst32ThatPassTheFilters) {
    Server s;
    open(s, url_of(s));
    json rooms = json::array();
    for (int i = 0; i < 40; ++i) {
        // every fifth room is another game, every seventh another version, every ninth has none
        json r = {{"lobby_id", "r" + std::to_string(i)},
                  {"name", "Room " + std::to_string(i)},
                  {"game_name", i % 5 == 4 ? "Other" : "Kestravo"},
                  {"player_count", 1},
                  {"lan_endpoints", {"10.0.0.1:7777", "", "10.0.0.2:7777", "a", "b", "c"}}};
        // Traced by number: r4 belongs to another game, r6 carries version 1.3, and r8 has no
        // version at all and is still expected to be listed.
        if (i % 9 != 8) r["game_version"] = i % 7 == 6 ? "1.3" : "1.2";
        rooms.push_back(r);
    }
    rooms[0]["name"] = "Caf\\u00e9";  // an escape inside the JSON text, decoded
    std::string msg = json{{"op", "lobby_list"},
                           {"lobbies", rooms},
                           {"players", json::array({{{"display_name", "Ann"}},
                                                    {{"display_name", "Bob"}, {"game_name", "Kestravo"}},
                                                    {{"display_name", ""}},
                                                    {{"display_name", "Cy"}, {"game_name", "Other"}},
                                                    {{"display_name", "Dee"}, {"country", "NZ"}}})}}
                          .dump();
    // the dump escapes the backslash: put the \u escape back as the server writes it
    const std::string esc = "Caf\\\\u00e9";
    msg.replace(msg.find(esc), esc.size(), "Caf\\u00e9");
    s.send_text(msg);
    ASSERT_TRUE(pump_until([] { return psx_lobby_room_count() > 0; }));
    std::vector<int> want;
    // Repeats the client's filter in the test: the game must match, and the version must match
    // when there is one.
    for (int i = 0; i < 40 && want.size() < 32; ++i)
        if (i % 5 != 4 && !(i % 9 != 8 && i % 7 == 6)) want.push_back(i);
    ASSERT_EQ(psx_lobby_room_count(), int(want.size()));
    for (int k = 0; k < psx_lobby_room_count(); ++k)
        EXPECT_EQ(std::string(psx_lobby_room(k)->lobby_id), "r" + std::to_string(want[k]));
    EXPECT_STREQ(psx_lobby_room(0)->name, "Caf\xc3\xa9");
    // Six endpoints are sent and four are kept. The fourth kept is "b", the fifth in the message,
    // so the second entry was passed over and did not use up a place.
    EXPECT_EQ(psx_lobby_room(0)->lan_endpoint_count, 4);
    EXPECT_STREQ(psx_lobby_room(0)->lan_endpoints[3], "b");
    // The message gives no slot count, and the client then assumes two.
    EXPECT_EQ(psx_lobby_room(0)->max_slots, 2);
    // Ann, Bob and Dee are counted. Cy plays another game, while a player with no game given still
    // counts.
    EXPECT_EQ(psx_lobby_online_count(), 3);
    // Rooms 4 and 6 are filtered out, so r8 is found at index 6 and not 8. Looking it up in want
    // keeps the two numberings apart.
    const PsxLobbyRoom* no_version = psx_lobby_room(int(std::find(want.begin(), want.end(), 8) - want.begin()));
    ASSERT_STREQ(no_version->lobby_id, "r8");
    EXPECT_STREQ(no_version->game_version, "dev");
    // The index just past the last room gives null, so callers can test the result.
    EXPECT_EQ(psx_lobby_room(int(want.size())), nullptr);
}

TEST_F(LobbyClient, CreateChatAndLeave) {
    Server s;
    open(s, url_of(s));
    // With no arguments given the client fills in its defaults, which the next check spells out:
    // the name Lobby, two slots and no spectators.
    ASSERT_EQ(psx_lobby_create(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_TRUE(pump_until([&] { return !s.texts_with("create").empty(); }));
    EXPECT_EQ(
        s.texts_with("create")[0],
        R"({"op":"create","name":"Lobby","game_name":"Kestravo","game_version":"1.2","password":"",)"
        R"("max_slots":2,"allow_spectators":false,"host_bind":"0.0.0.0:7777","display_name":"Ann","disc_fp":""})");
    // The inner object has an op of its own. The client must act on the outer one, created, and
    // not on the nested value.
    s.send_text(R"({"op":"created","lobby_id":"L1","slot":{"op":"nested"}})");
    ASSERT_TRUE(pump_until([] { return psx_lobby_in_room() == 1; }));
    EXPECT_TRUE(psx_lobby_is_host());
    EXPECT_STREQ(psx_lobby_room_id(), "L1");

    psx_lobby_send_chat("hi\tthere");
    ASSERT_TRUE(pump_until([&] { return !s.texts_with("chat").empty(); }));
    EXPECT_EQ(s.texts_with("chat")[0], R"({"op":"chat","text":"hi\tthere"})");
    for (int i = 0; i < 65; ++i)
        s.send_text(json{
            {"op", "chat"},
            {"text", "line " + std::to_string(i)},
            {"from_player_id", i ? "p-bob" : "p-ann"},
            {"from", "Bob"},
            {"system",
             i == 64}}.dump());
    s.send_text(R"({"op":"chat","text":""})");
    ASSERT_TRUE(pump_until(
        [] { return psx_lobby_chat_count() == 64 && std::string(psx_lobby_chat_line(63)->text) == "line 64"; }));
    EXPECT_STREQ(psx_lobby_chat_line(0)->text, "line 1") << "the 65th line overwrote the first";
    EXPECT_TRUE(psx_lobby_chat_line(63)->system);
    EXPECT_FALSE(psx_lobby_chat_line(0)->own);

    // The code of an error message becomes the last error as it is. It also gives the kick that
    // follows something to clear.
    s.send_text(R"({"op":"error","code":"full"})");
    ASSERT_TRUE(pump_until([] { return std::string(psx_lobby_last_error()) == "full"; }));
    s.send_text(R"({"op":"kicked"})");
    ASSERT_TRUE(pump_until([] { return psx_lobby_in_room() == 0; }));
    EXPECT_STREQ(psx_lobby_last_error(), "") << "kicked clears the last error";
    EXPECT_EQ(psx_lobby_chat_count(), 0);
}

TEST_F(LobbyClient, PingIsAnsweredAndCloseDisconnects) {
    Server s;
    open(s, url_of(s));
    // Opcode 9 is a ping. The answer must be a pong, opcode 10, with the same payload, and masked
    // like any other client frame.
    s.send_raw(lobby_test::Server::frame(9, "beat"));
    ASSERT_TRUE(pump_until([&] {
        for (const auto& f : s.frames())
            if (f.op == 10) return f.payload == "beat" && f.masked;
        return false;
    }));
    // Opcode 8 is the close frame. After it the client drops its connection state, but not the
    // identity that the program gave it.
    s.send_raw(lobby_test::Server::frame(8, ""));
    ASSERT_TRUE(pump_until([] { return !psx_lobby_connected(); }));
    EXPECT_STREQ(psx_lobby_player_id(), "") << "a reset forgets the player id";
    EXPECT_STREQ(psx_lobby_display_name(), "Ann") << "and keeps the identity";
}

TEST_F(LobbyClient, AFrameThatCannotFitDisconnects) {
    Server s;
    open(s, url_of(s));
    // a 16-bit length of 30,000 that the 17,823-byte buffer can never hold
    std::string f = "\x81\x7e";
    // The length goes out high byte first: 30000 is 0x7530, so the bytes are 0x75 and 0x30.
    f += char(30000 >> 8);
    f += char(30000 & 0xFF);
    // Only 20,000 of the announced 30,000 bytes are sent. A client that waited for the rest would
    // hang here, so it has to give up before the frame is complete.
    s.send_raw(f + std::string(20000, 'z'));
    ASSERT_TRUE(pump_until([] { return !psx_lobby_connected(); }));
}

// Servers that are not a lobby: each is dropped with a line (and the error
// text) that names what went wrong and the limit or wait it passed.
TEST_F(LobbyClient, AServerThatIsNoLobbyIsDroppedWithItsReason) {
    // Shortens the wait for the silent server, which would otherwise have to run its full length.
    // The setting is taken back at the end of the test.
    psx_host_option_set("PSX_LOBBY_ANSWER_MS", "300");
    // 50,000 rooms of a list: one text frame of 8 MB, in the 64-bit form.
    std::string huge = "\x81\x7f";
    // Writes the length as eight bytes, highest first, as the 64-bit form requires. Only 4096
    // bytes of body follow, so the refusal must rest on the announced size alone.
    for (int i = 7; i >= 0; --i) huge += char(uint64_t(8000000) >> (8 * i));
    huge += std::string(4096, '{');
    const struct {
        const char* name;
        std::string answer;  // in place of the upgrade; "" upgrades and sends `frame`
        std::string frame;
        std::string line;
    } cases[] = {
        {"a silent server", "", "", "the server sent no WebSocket answer within 300 ms"},
        {"a 20 MB HTTP header", "HTTP/1.1 101 Switching Protocols\r\nX-Pad: " + std::string(20u << 20, 'a'), "",
         "the server's answer passed the 4095-byte limit of its HTTP header"},
        {"HTTP garbage", "\x16\x03\x01garbage\r\n\r\n", "", "the server refused the WebSocket upgrade"},
        {"an 8 MB room list", "", huge, "a frame of 8000000 bytes from the server, more than the 17806-byte limit"},
        {"a 30,000-byte frame", "", std::string("\x81\x7e\x75\x30") + std::string(20000, 'z'),
         "a frame of 30000 bytes from the server, more than the 17806-byte limit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Server s;
        // The capture starts before the connect, so no line written during the attempt is missed.
        testing::internal::CaptureStderr();
        ASSERT_EQ(psx_lobby_connect(url_of(s).c_str()), 0);
        if (!c.frame.empty()) {
            s.answer_upgrade(c.frame);
        } else {
            s.answer_raw(c.answer);
        }
        // Both states have to end: a server that fails before the upgrade is dropped while still
        // connecting, and the others only after being connected.
        const bool dropped = pump_until([] { return !psx_lobby_connected() && !psx_lobby_connecting(); });
        // The capture is ended before the assertion. A failing assertion returns from the test at
        // once and would leave stderr captured.
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(dropped) << err;
        // The reason appears twice: in the log with a prefix and a line end, and bare as the last
        // error.
        EXPECT_NE(err.find("psx_lobby: " + c.line + "\n"), std::string::npos) << err;
        EXPECT_EQ(std::string(psx_lobby_last_error()), c.line);
    }
    psx_host_option_set("PSX_LOBBY_ANSWER_MS", nullptr);
}

TEST_F(LobbyClient, WrongAcceptValueIsRefused) {
    Server s;
    ASSERT_EQ(psx_lobby_connect(url_of(s).c_str()), 0);
    // The second argument makes the server answer with a wrong accept value. That value is derived
    // from the client's key and shows that the server really understood the handshake.
    s.answer_upgrade("", true);
    // Waiting for the server's side as well makes sure that the refusal came after the answer and
    // not from a failed connection.
    ASSERT_TRUE(pump_until([&] { return s.upgraded() && !psx_lobby_connected() && !psx_lobby_connecting(); }));
    EXPECT_FALSE(psx_lobby_upgraded());
}

TEST_F(LobbyClient, AddressesRefusedBeforeAnyConnect) {
    const struct {
        const char* url;
        const char* why;
    } cases[] = {
        {"ws://192.0.2.1/", "plain ws:// is only for a local lobby; use wss://"},
        {"http://127.0.0.1/", "the lobby address is not a ws:// or wss:// URL"},
    };
    for (const auto& c : cases) {
        // These addresses fail in the call itself, with -1 and the reason set, so no pump is
        // needed and no attempt is left pending.
        EXPECT_EQ(psx_lobby_connect(c.url), -1) << c.url;
        EXPECT_FALSE(psx_lobby_connecting()) << c.url;
        EXPECT_STREQ(psx_lobby_last_error(), c.why) << c.url;
    }
    // No address given anywhere: nothing is dialled.
    psx_host_option_set("PSX_NET_LOBBY_URL", nullptr);
    psx_lobby_set_default_url("");
    EXPECT_STREQ(psx_lobby_default_url(), "");
    // A null address means the default one. Both its sources were emptied above, so nothing is
    // left to dial.
    EXPECT_EQ(psx_lobby_connect(nullptr), -1);
    EXPECT_STREQ(psx_lobby_last_error(), "no lobby address is set");
    // The setting, then the environment over it.
    psx_lobby_set_default_url("wss://lobby.example/");
    EXPECT_STREQ(psx_lobby_default_url(), "wss://lobby.example/");
    // The option wins over the address set by the program, although both are present.
    psx_host_option_set("PSX_NET_LOBBY_URL", "ws://127.0.0.1:1/");
    EXPECT_STREQ(psx_lobby_default_url(), "ws://127.0.0.1:1/");
    // Both sources are cleared again because they outlive the test and would give later ones a
    // default address.
    psx_host_option_set("PSX_NET_LOBBY_URL", nullptr);
    psx_lobby_set_default_url("");
}

TEST_F(LobbyClient, DisconnectWhileConnectingDropsTheAttempt) {
    Server s;
    ASSERT_EQ(psx_lobby_connect(url_of(s).c_str()), 0);
    psx_lobby_disconnect();
    EXPECT_FALSE(psx_lobby_connecting());
    // The answer is sent although the client has already given up. The following pumps must not
    // turn it into a connection.
    s.answer_upgrade(lobby_test::Server::frame(1, welcome("p-x")));
    for (int i = 0; i < 50; ++i) {
        psx_lobby_pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_FALSE(psx_lobby_connected());
    // A new attempt after it waits for the old worker and succeeds on its own server.
    Server s2;
    open(s2, url_of(s2));
    // The dropped attempt would have brought the id p-x, so p-ann shows that the state comes from
    // the second server.
    EXPECT_STREQ(psx_lobby_player_id(), "p-ann");
}

TEST_F(LobbyClient, TwoClientsInOneProcessKeepTheirOwnRecords) {
    Server sa, sb;
    lobby::Client b;
    open(sa, url_of(sa));  // the global record, as Ann
    // From here on the psx_lobby functions act on b, while the first client keeps its connection
    // untouched in its own record.
    lobby::use(&b);
    psx_lobby_set_display_name("Bob");
    ASSERT_EQ(psx_lobby_connect(url_of(sb).c_str()), 0);
    sb.answer_upgrade(lobby_test::Server::frame(1, welcome("p-bob")));
    ASSERT_TRUE(pump_until([&] { return !sb.texts_with("hello").empty(); }));
    EXPECT_STREQ(psx_lobby_player_id(), "p-bob");
    EXPECT_NE(sb.texts_with("hello")[0].find("\"Bob\""), std::string::npos);
    psx_lobby_disconnect();
    // Null selects the global record again. This must happen before b goes out of scope, or later
    // calls would use a destroyed object.
    lobby::use(nullptr);
    EXPECT_STREQ(psx_lobby_player_id(), "p-ann");
    EXPECT_TRUE(psx_lobby_upgraded());
    EXPECT_EQ(sa.texts_with("hello").size(), 1u) << "Bob's hello went to his own server";
}

class LobbyTls : public LobbyClient {
  protected:
    // The process id in the directory name keeps test processes that run at the same time from
    // overwriting each other's certificates.
    std::string write_pem(const char* name, const std::string& pem) {
        const std::string dir = ::testing::TempDir() + "lobby_tls_" + std::to_string(getpid());
        std::filesystem::create_directories(dir);
        const std::string p = dir + "/" + name;
        // The stream is a temporary that is destroyed at the end of this statement, so the file is
        // written and closed before its path is returned.
        std::ofstream(p) << pem;
        return p;
    }
    // The client is disconnected first, so the certificate file and the variable naming it go away
    // only when no connection needs them.
    void TearDown() override {
        LobbyClient::TearDown();
        unsetenv("SSL_CERT_FILE");
        std::filesystem::remove_all(::testing::TempDir() + "lobby_tls_" + std::to_string(getpid()));
    }
};

TEST_F(LobbyTls, TrustedCertificateConnects) {
    const lobby_test::TestCert cert = lobby_test::make_cert("localhost");
    // SSL_CERT_FILE tells OpenSSL which certificates to trust. Here it names the server's own
    // certificate, and it must be set before the client connects.
    setenv("SSL_CERT_FILE", write_pem("ca.pem", cert.cert_pem).c_str(), 1);
    Server s(&cert);
    open(s, url_of(s, "wss", "localhost"));
    EXPECT_EQ(s.frames()[0].payload, R"({"op":"hello","display_name":"Ann","game_name":"Kestravo"})");
    s.send_text(json{{"op", "lobby_list"}, {"lobbies", {{{"lobby_id", "T1"}, {"game_name", "Kestravo"}}}}}.dump());
    ASSERT_TRUE(pump_until([] { return psx_lobby_room_count() == 1; }));
}

TEST_F(LobbyTls, UntrustedCertificateIsRefused) {
    const lobby_test::TestCert served = lobby_test::make_cert("localhost");
    // Made for the same host name as the served one, so the name check cannot be the cause of the
    // refusal: only the missing trust can.
    const lobby_test::TestCert other = lobby_test::make_cert("localhost");
    setenv("SSL_CERT_FILE", write_pem("other.pem", other.cert_pem).c_str(), 1);
    Server s(&served);
    // The connect still returns 0, since the certificate is judged only during the attempt.
    ASSERT_EQ(psx_lobby_connect(url_of(s, "wss", "localhost").c_str()), 0);
    s.answer_upgrade(lobby_test::Server::frame(1, welcome("p-ann")));
    ASSERT_TRUE(pump_until([] { return !psx_lobby_connecting(); }));
    EXPECT_FALSE(psx_lobby_connected());
    EXPECT_STREQ(psx_lobby_last_error(), "the lobby's certificate was not accepted");
    // The client stops at the TLS handshake, so the server never gets as far as a WebSocket
    // upgrade.
    EXPECT_FALSE(s.upgraded());
}

}  // namespace
