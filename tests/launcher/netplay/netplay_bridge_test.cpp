// The game's netplay table as the launcher calls it: which table a title
// gets, the LAN room's answers to what only a lobby server serves, room
// creation and joining, rows, chat, seats, setters and the remembered name.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "morvek_launcher.h"
#include "psx_lan.h"
#include "psx_lobby.h"
#include "psx_user_settings.h"
#include "startup/launcher_bridge.h"
#include "startup/lobby_table.h"
#include "startup/netplay_table.h"

namespace fs = std::filesystem;

namespace {

// A UDP socket bound on loopback to a port the kernel picked (or the given
// one); closed with the holder.
struct UdpHold {
    int fd = -1;
    int port = 0;
    explicit UdpHold(int want = 0, bool any = false) {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(want));
        a.sin_addr.s_addr = htonl(any ? INADDR_ANY : INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            fd = -1;
            return;
        }
        socklen_t n = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~UdpHold() {
        if (fd >= 0) close(fd);
    }
};

// Three consecutive ports no socket holds right now.
int free_run_of_three() {
    for (int tries = 0; tries < 64; ++tries) {
        UdpHold probe;
        const int p = probe.port;
        if (p < 1024 || p > 65000) continue;
        close(probe.fd);
        probe.fd = -1;
        UdpHold a(p, true), b(p + 1, true), c(p + 2, true);
        if (a.fd >= 0 && b.fd >= 0 && c.fd >= 0) return p;
    }
    return -1;
}

std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The product's table over a LAN lobby whose state file lives in the case's
// own folder; every case leaves whatever room it made.
class NetplayBridge : public ::testing::Test {
  protected:
    fs::path dir;
    MorvekLauncherCNetplayCallbacks* np = nullptr;

    void SetUp() override {
        dir = fs::temp_directory_path() / ("kv_np_bridge_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        g_launcher_title.settings_path = (dir / "settings.toml").string();
        PSXMorvekV4::UserSettings s;
        s.has_lan_broadcast = true;
        s.lan_broadcast = "127.0.0.1";
        ASSERT_TRUE(netplay_table_offer(s, "Kestravo", 2));
        np = launcher_netplay_table();
        ASSERT_NE(np, nullptr);
        lan::lobby().file_path = (dir / "netplay_lan_lobby.txt").string();
    }
    void TearDown() override {
        if (np && np->leave) np->leave(np->context, 0);
        fs::remove_all(dir);
    }
    // A LAN room hosted on a free loopback port through the table.
    int host_lan_room() {
        UdpHold pick;
        const int port = pick.port;
        close(pick.fd);
        pick.fd = -1;
        char endpoint[96];
        std::snprintf(endpoint, sizeof endpoint, "0.0.0.0:%d", port);
        EXPECT_EQ(np->create(np->context, "Room", endpoint, "", nullptr, 1, 2), 0);
        return port;
    }
};

TEST(NetplayBridgeTitle, OnlyATwoPlayerTitleGetsTheTable) {
    const struct {
        int players;
        bool table;
    } cases[] = {{1, false}, {3, false}, {2, true}, {4, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.players);
        PSXMorvekV4::UserSettings s;
        s.has_lobby_url = true;
        s.lobby_url = "ws://127.0.0.1:9/";  // a lobby address offers nothing by itself
        EXPECT_EQ(netplay_table_offer(s, "Kestravo", c.players), c.table);
        EXPECT_EQ(launcher_netplay_table() != nullptr, c.table);
        // The game info hands the table over only for two players.
        g_launcher_title.netplay_players = c.players;
        MorvekLauncherCGameInfo info{};
        qz_fill_psx_launcher_game_info(&info, "T", nullptr, c.players > 2 ? 2 : c.players, false, 0, 1, nullptr, 0, 0);
        EXPECT_EQ(info.netplay != nullptr, c.table);
        EXPECT_EQ(info.netplay_offered, c.table ? 1 : 0);
    }
    g_launcher_title.netplay_players = 2;
}

TEST_F(NetplayBridge, ALanRoomAnswersWhatOnlyALobbyServesAsAbsent) {
    // Out of any room: no error is no text at all.
    EXPECT_EQ(np->last_error(np->context), nullptr);
    EXPECT_EQ(np->automatch_ruleset_get(np->context, 0, nullptr), 0);
    EXPECT_EQ(np->automatch_found_get(np->context, nullptr), 0);
    host_lan_room();
    ASSERT_EQ(np->in_lobby(np->context), 1);
    ASSERT_EQ(np->is_host(np->context), 1);
    const char* ids[] = {"m1"};
    EXPECT_EQ(np->chat_report(np->context, ids, 1, "spam", ""), -1);
    EXPECT_EQ(np->automatch_queue(np->context, "ranked"), -1);
    EXPECT_EQ(np->server_chat_send(np->context, "hello"), -1);
    EXPECT_EQ(np->server_chat_count(np->context), 0);
    EXPECT_EQ(np->automatch_offered(np->context), 0);
    np->set_blocks(np->context, "someone");  // nothing to reach: no lobby room
    // Spectating is the lobby's alone: a LAN room has no spectator seats,
    // its host cannot watch, and its Allow Spectators changes nothing.
    ASSERT_NE(np->host_can_spectate, nullptr);
    EXPECT_EQ(np->host_can_spectate(np->context), 0);
    EXPECT_EQ(np->lobby_spectator_count(np->context), 0);
    EXPECT_EQ(np->local_is_spectator(np->context), 0);
    ASSERT_NE(np->allow_spectators_set, nullptr);
    np->allow_spectators_set(np->context, 1);
    EXPECT_EQ(np->allow_spectators_get(np->context), 0);
    EXPECT_EQ(np->lobby_allow_spectators(np->context), 0);
    EXPECT_EQ(np->lobby_max_spectators(np->context), 0);
    EXPECT_EQ(np->spectator_slot(np->context, 0), -1);
    EXPECT_EQ(np->last_error(np->context), nullptr);
    EXPECT_EQ(np->automatch_ruleset_get(np->context, 0, nullptr), 0);
    EXPECT_EQ(np->automatch_found_get(np->context, nullptr), 0);
}

TEST_F(NetplayBridge, CreatingAndJoiningRefuseWhatCannotWork) {
    // A LAN room on a port another socket holds: no room, no state file.
    {
        UdpHold taken(0, true);
        char endpoint[96];
        std::snprintf(endpoint, sizeof endpoint, "0.0.0.0:%d", taken.port);
        EXPECT_EQ(np->create(np->context, "Room", endpoint, "", nullptr, 1, 2), -4);
        EXPECT_FALSE(fs::exists(lan::lobby().file_path));
        EXPECT_EQ(np->in_lobby(np->context), 0);
    }
    // A lobby room's port moves past the taken ones (the lobby itself is not
    // connected here, so the create is refused after that).
    {
        const int p = free_run_of_three();
        ASSERT_GT(p, 0);
        UdpHold a(p, true), b(p + 1, true);
        ASSERT_GE(a.fd, 0);
        ASSERT_GE(b.fd, 0);
        char endpoint[96];
        std::snprintf(endpoint, sizeof endpoint, "0.0.0.0:%d", p);
        EXPECT_EQ(np->create(np->context, "Room", endpoint, "", nullptr, 0, 2), -1);
        EXPECT_EQ(std::string(endpoint), "0.0.0.0:" + std::to_string(p + 2));
        std::string chosen;
        EXPECT_EQ(netplay_room_endpoint_free_port(":" + std::to_string(p), chosen), p + 2);
        EXPECT_EQ(chosen, "0.0.0.0:" + std::to_string(p + 2));
        EXPECT_EQ(netplay_room_endpoint_free_port("0.0.0.0:port", chosen), -1);
        EXPECT_EQ(netplay_room_endpoint_free_port("0.0.0.0:0", chosen), -1);
    }
    // "lan:" without a key; a bind without a port is rewritten first.
    for (const char* bind_in : {"", "0.0.0.0:0", "127.0.0.1"}) {
        char bind[64];
        std::snprintf(bind, sizeof bind, "%s", bind_in);
        EXPECT_EQ(np->join(np->context, "lan:", "", bind), -1) << bind_in;
        EXPECT_STREQ(bind, "0.0.0.0:7778") << bind_in;
    }
    // A host that never answers its PING: -3 once 750 ms have passed.
    {
        UdpHold silent;
        char bind[64] = "0.0.0.0:0";
        const std::string target = "lan:127.0.0.1:" + std::to_string(silent.port);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(np->join(np->context, target.c_str(), "", bind), -3);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_GE(ms, 740);
        // Only PINGs reached the silent host: no JOIN follows an unanswered one.
        char got[2560];
        for (ssize_t n; (n = recv(silent.fd, got, sizeof got - 1, MSG_DONTWAIT)) > 0;)
            EXPECT_EQ(std::string(got, size_t(n)).rfind("TAVR1 PING", 0), 0u) << std::string(got, size_t(n));
        EXPECT_EQ(np->in_lobby(np->context), 0);
    }
}

TEST_F(NetplayBridge, ALanRoomsRowsSeatsAndChat) {
    const int port = host_lan_room();
    lan::State s;
    ASSERT_TRUE(lan::lobby().read_state(s));
    EXPECT_EQ(s.endpoint, "0.0.0.0:" + std::to_string(port));
    // Seats 0 and 2 taken in a room of four: row 1 is seat 2.
    s.seat_count = 4;
    s.seat_names[2] = "Guest";
    s.seat_ids[2] = "guest-id";
    ASSERT_TRUE(lan::lobby().write_state(s));
    EXPECT_EQ(np->member_count(np->context), 2);
    MorvekLauncherCNetplayMember m{};
    ASSERT_EQ(np->member_get(np->context, 1, &m), 1);
    EXPECT_EQ(m.seat, 2);
    EXPECT_STREQ(m.name, "Guest");
    EXPECT_EQ(m.is_host, 0);
    EXPECT_EQ(m.is_local, 0);
    ASSERT_EQ(np->member_get(np->context, 0, &m), 1);
    EXPECT_EQ(m.seat, 0);
    EXPECT_EQ(m.is_host, 1);
    EXPECT_EQ(m.is_local, 1);
    EXPECT_EQ(np->member_get(np->context, 2, &m), 0);
    // The host moves itself from seat 0 to seat 3; a seat past the room is refused.
    EXPECT_EQ(np->move_member(np->context, 0, 3), 0);
    ASSERT_TRUE(lan::lobby().read_state(s));
    EXPECT_EQ(s.host_seat, 3);
    EXPECT_EQ(s.seat_ids[3], lan::lobby().player_id());
    const std::string before = read_file(lan::lobby().file_path);
    EXPECT_EQ(np->move_member(np->context, 3, 4), -1);
    EXPECT_EQ(read_file(lan::lobby().file_path), before);
    // Chat: line breaks become spaces, a tab is dropped, an empty line is refused.
    EXPECT_EQ(np->chat_send(np->context, "a\r\nb\tc"), 0);
    EXPECT_EQ(np->chat_send(np->context, "\t\x01"), -1);
    ASSERT_EQ(np->chat_count(np->context), 1);
    MorvekLauncherCNetplayChatMessage c{};
    ASSERT_EQ(np->chat_get(np->context, 0, &c), 1);
    EXPECT_STREQ(c.text, "a  bc");
    EXPECT_EQ(c.own, 1);
    // Leaving ends the room and its file.
    np->leave(np->context, 0);
    EXPECT_EQ(np->in_lobby(np->context), 0);
    EXPECT_FALSE(fs::exists(lan::lobby().file_path));
}

TEST(NetplayBridgeChat, ALineIsCleanedAsItIsSent) {
    const std::string long_line(300, 'x');
    const struct {
        const char* in;
        std::string out;
    } cases[] = {
        {"a\r\nb\tc", "a  bc"},
        {"\x01\x1f", ""},
        {"caf\xc3\xa9 \x7f", "caf\xc3\xa9 \x7f"},  // bytes from 32 up stay
        {long_line.c_str(), long_line.substr(0, 255)},
        {nullptr, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(netplay_clean_chat(c.in), c.out) << (c.in ? c.in : "(null)");
}

TEST_F(NetplayBridge, TheMatchTimingSettersKeepTheirRangesInEitherKindOfRoom) {
    const struct { int delay_in, delay_out, prediction_in; } cases[] = {{25, 20, 40}, {1, 2, 1}, {6, 6, 10}};
    for (const auto& c : cases) {
        np->input_delay_set(np->context, c.delay_in);
        EXPECT_EQ(np->input_delay_get(np->context), c.delay_out) << "lobby, " << c.delay_in;
        np->input_prediction_set(np->context, c.prediction_in);
    }
    np->rollback_set(np->context, 0);
    EXPECT_EQ(np->rollback_get(np->context), 0);
    // What a lobby room's create and start carry is the player's choice.
    np->input_delay_set(np->context, 25);
    np->input_prediction_set(np->context, 40);
    const PsxLobbyMatchSettings k = lobby_table_match_settings(nullptr);
    EXPECT_EQ(k.input_delay, 20);
    EXPECT_EQ(k.input_prediction, 16);
    EXPECT_EQ(k.rollback, 0);
    host_lan_room();
    np->input_delay_set(np->context, 25);
    EXPECT_EQ(np->input_delay_get(np->context), 20) << "LAN";
    EXPECT_EQ(lan::lobby().input_delay, 20);
    np->input_prediction_set(np->context, 40);
    EXPECT_EQ(lan::lobby().input_prediction, 16);
    np->input_prediction_set(np->context, 1);
    EXPECT_EQ(lan::lobby().input_prediction, 2);
    np->rollback_set(np->context, 7);
    EXPECT_EQ(np->rollback_get(np->context), 1);
}

TEST_F(NetplayBridge, TheNameIsRememberedOnlyInASettingsFileThatReads) {
    const fs::path file = g_launcher_title.settings_path;
    // A file that does not read as settings is left for the player to mend.
    const std::string broken = "[netplay\nplayer_name = \n";
    std::ofstream(file, std::ios::binary) << broken;
    np->set_player_name(np->context, "Ann");
    EXPECT_STREQ(psx_lobby_display_name(), "Ann");
    EXPECT_EQ(read_file(file), broken);
    // A readable one takes the name; an empty name plays as "Player" and is not written.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "[video]\nvsync = 1\n";
    np->set_player_name(np->context, "Ann");
    EXPECT_TRUE(PSXMorvekV4::load_user_settings(file).has_player_name);
    EXPECT_EQ(PSXMorvekV4::load_user_settings(file).player_name, "Ann");
    const std::string kept = read_file(file);
    np->set_player_name(np->context, "");
    EXPECT_STREQ(psx_lobby_display_name(), "Player");
    EXPECT_EQ(read_file(file), kept);
    EXPECT_EQ(lan::lobby().display_name, "Player");
}

}  // namespace
