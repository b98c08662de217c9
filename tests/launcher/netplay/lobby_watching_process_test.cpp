// A lobby room's spectator, played from kestravo's launcher against the
// lobby server program on 127.0.0.1 with its input relay: the host allows
// spectators in Host Lobby, a guest sits down, a third launcher that joins
// the full room is seated as a spectator (every room page counts it, its
// own footer says it watches), and the host's Play runs the match for all
// three over the server's relay.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "debug_client.h"
#include "launcher_case.h"
#include "lobby_server_child.h"

namespace fs = std::filesystem;
using namespace launcher_test;
using startup_test::InstallTree;

namespace {

const std::string kOnlineHost = "view:netplay_mode;within:1800:netplay:wait-signed-in;wait:2;" +
                                click_at("np_mode_online") + ";within:900:netplay:wait-connected;wait:2;";

// A player who names itself on the netplay page and opens the room browser.
std::string named(const std::string& name) {
    return "view:netplay;wait:3;text:" + name + ";" + click_at("np_name_save") + ";wait:2;" +
           click_at("np_network_settings") + ";wait:2;key:Return;wait:5;";
}

// Once the third player sits: the room's spectator count, this launcher's
// watching state and whether it may take a spectator seat, as the page reads
// them.
const std::string kSeesTheSpectator =
    ";within:900:netplay:wait-in-room;within:900:netplay:wait-players=3;netplay:spectators;";

// Until the server's log holds `what` `n` times (up to 60 s).
bool server_logged(const LobbyServer& server, const std::string& what, size_t n) {
    for (int i = 0; i < 6000; ++i) {
        if (times_in(server.log(), what) >= n) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Each tick's digest line of a side, by tick.
std::map<int, std::string> digests_by_tick(const std::string& log) {
    std::map<int, std::string> out;
    const std::string key = "rb live dig local tick=";
    for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1)) {
        const size_t end = log.find('\n', at);
        const std::string line = log.substr(at + key.size(), end - at - key.size());
        out[std::stoi(line)] = line.substr(line.find(' ') + 1);
    }
    return out;
}

const std::string kGames = "[video]\nrenderer = \"software\"\n";

// The host's folder: its room port, its name, and the sign-in the public
// lobby wants of a host.
bool prepare_host(const InstallTree& t) {
    const int room_port = dbgtest::free_port();
    if (room_port <= 0) return false;
    startup_test::write_text(t.root / "config" / "psxmorvek" / "netplay" / "network settings",
                             "preferred_port=" + std::to_string(room_port) + "\n");
    startup_test::write_text(t.root / "app" / "settings.toml", "[netplay]\nplayer_name = \"Bo\"\n" + kGames);
    startup_test::write_text(t.root / "app" / "netplay_secret", "acct1 S3CRET\n");
    fs::permissions(t.root / "app" / "netplay_secret", fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(t.root / "app", fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove);
    return true;
}

// The host's Host Lobby with Allow Spectators ticked.
const std::string kHostWithSpectators = kOnlineHost + click_at("np_footer_host") + ";wait:4;" +
                                        click_at("np_allow_spectators") + ";wait:2;" + kCreateLobby + ";wait:10;";

}  // namespace

// The host of a lobby room that seats spectators may take a spectator seat
// itself: dragging its own row (P1, y 197) onto S1 (y 343) asks the server
// to move it there, with no refusal on the page; once the server has moved
// it, its page counts it watching and says it hosts from the spectator table.
TEST(LobbySpectatorProcess, TheHostOfALobbyRoomDragsItselfIntoTheSpectatorTable) {
    NEED_XVFB();
    InstallTree host_tree;
    install_with_packages(host_tree);
    LobbyServer server(host_tree.root / "lobby");
    ASSERT_FALSE(server.url.empty());
    ASSERT_TRUE(prepare_host(host_tree));
    const LauncherRun host = run_launcher(
        host_tree, {.script = kHostWithSpectators +
                              "within:900:netplay:wait-in-room;netplay:spectators;wait:10;drag:38,197,38,343;"
                              "within:900:netplay:wait-spectators=1;wait:5;netplay:status;netplay:spectators;quit",
                    .env = lobby_env(server.url, host_tree.root)});
    const std::string log = host.run.out + host.run.err;
    EXPECT_EQ(host.run.exit_code, 0) << log;
    EXPECT_NE(server.log().find(R"(\"op\":\"move\",\"from_slot\":0,\"to_slot\":64)"), std::string::npos)
        << server.log();
    EXPECT_NE(log.find("[dbg] netplay-status \n"), std::string::npos) << log;
    // Before the drag the host sits at the players' table: no line; after it, one.
    const std::string note =
        "[dbg] netplay-spectator-note \"You are hosting from the spectator table: you keep save states and the host "
        "controls; your controller is not in the game.\"\n";
    EXPECT_EQ(times_in(log, note), 1u) << log;
    const size_t before =
        log.find("[dbg] netplay-spectators count=0 local=0 host_can_spectate=1 table=\"0 / 4 watching\"");
    const size_t after =
        log.find("[dbg] netplay-spectators count=1 local=1 host_can_spectate=1 table=\"1 / 4 watching\"");
    EXPECT_NE(before, std::string::npos) << log;
    EXPECT_NE(after, std::string::npos) << log;
    EXPECT_LT(before, log.find(note)) << log;
}

// The spectator's launcher says it spectates, and every digest it publishes
// is the players' of the same tick; the players' match is the one they play
// without a spectator (both end at their exit frame).
TEST(LobbySpectatorProcess, AThirdLauncherJoinsAFullRoomAsSpectatorAndWatchesTheMatch) {
    NEED_XVFB();
    InstallTree host_tree, guest_tree, watch_tree;
    for (InstallTree* t : {&host_tree, &guest_tree, &watch_tree}) install_with_packages(*t);
    LobbyServer server(host_tree.root / "lobby",
                       {"--input-relay-port-file", (host_tree.root / "lobby" / "relay_port").string()});
    ASSERT_FALSE(server.url.empty());
    ASSERT_TRUE(prepare_host(host_tree));
    for (InstallTree* t : {&guest_tree, &watch_tree})
        startup_test::write_text(t->root / "app" / "settings.toml", kGames);
    auto env = [&](const InstallTree& t) { return lobby_env(server.url, t.root); };
    LauncherRun host, guest;
    std::thread host_thread([&] {
        host = run_launcher(host_tree,
                            {.script = kHostWithSpectators + "within:3600:netplay:wait-players=3;netplay:spectators;"
                                                             "within:900:netplay:wait-rtt=0;wait:30;"
                                                             "within:900:netplay:play;wait:3000;quit",
                             .env = env(host_tree),
                             .args = {"--exit-at-frame", "300"}});
    });
    std::thread guest_thread([&] {
        guest = run_launcher(guest_tree, {.script = named("Ann") + "within:900:netplay:wait-rooms=1;wait:2;" +
                                                    kRow0Join + kSeesTheSpectator + "wait:3000;quit",
                                          .env = env(guest_tree),
                                          .args = {"--exit-at-frame", "300"}});
    });
    // The spectator comes once the guest sits, so the room it joins is full.
    const bool guest_sat = server_logged(server, R"(\"op\":\"join\")", 1);
    LauncherRun watch;
    if (guest_sat)
        watch = run_launcher(watch_tree, {.script = named("Cy") + "within:900:netplay:wait-rooms=1;wait:2;" +
                                                    kRow0Join + kSeesTheSpectator + "wait:3000;quit",
                                          .env = env(watch_tree),
                                          .args = {"--exit-at-frame", "240"}});
    host_thread.join();
    guest_thread.join();
    const std::string host_log = host.run.out + host.run.err, guest_log = guest.run.out + guest.run.err,
                      watch_log = watch.run.out + watch.run.err;
    ASSERT_TRUE(guest_sat) << host_log << guest_log;
    EXPECT_NE(watch_log.find("psxmorvek: SPECTATING - simulating 2 seat(s) from the wire, relay slot 2, contributing "
                             "no input"),
              std::string::npos)
        << watch_log;
    // Every room page counts the spectator; the spectator's footer says it
    // watches, and only the host may move itself into the spectator table.
    const std::string seen = "[dbg] netplay-spectators count=1 local=";
    EXPECT_NE(host_log.find(seen + "0 host_can_spectate=1 table=\"1 / 4 watching\" footer=\"\"\n"), std::string::npos)
        << host_log;
    EXPECT_NE(guest_log.find(seen + "0 host_can_spectate=0 table=\"1 / 4 watching\" footer=\"Waiting for the host"),
              std::string::npos)
        << guest_log;
    EXPECT_NE(watch_log.find(seen + "1 host_can_spectate=0 table=\"1 / 4 watching\" footer=\"Watching \xE2\x80\x94"),
              std::string::npos)
        << watch_log;
    // The spectator has no ICE agent of its own toward the host.
    EXPECT_EQ(host_log.find("refused (not a seated player)"), std::string::npos) << host_log;
    // A watched match plays delay-sync, every seat over the server's relay.
    EXPECT_NE(host_log.find("netplay: a spectator watches this match: it plays delay-sync"), std::string::npos)
        << host_log;
    const std::string relay = "psx_netplay: server input relay - LAN transport to 127.0.0.1:" +
                              std::to_string(std::atoi(slurp(host_tree.root / "lobby" / "relay_port").c_str())) + "\n";
    for (const std::string* log : {&host_log, &guest_log, &watch_log})
        EXPECT_NE(log->find(relay), std::string::npos) << *log;
    for (const std::string* log : {&host_log, &guest_log}) {
        EXPECT_EQ(log->find("SPECTATING"), std::string::npos) << *log;
        EXPECT_NE(log->find("psxmorvek runtime: 301 frame(s)"), std::string::npos) << *log;
    }
    for (const LauncherRun* r : {&host, &guest, &watch}) {
        const std::string log = r->run.out + r->run.err;
        EXPECT_EQ(log.find("FIRST CORE DIVERGE"), std::string::npos) << log;
        EXPECT_EQ(r->run.exit_code, 0) << log;
    }
    const auto a = digests_by_tick(host_log), b = digests_by_tick(guest_log), c = digests_by_tick(watch_log);
    EXPECT_GE(c.size(), 5u) << watch_log;
    for (const auto& [tick, digest] : c) {
        const auto ia = a.find(tick), ib = b.find(tick);
        EXPECT_TRUE(ia != a.end() && ia->second == digest) << "tick " << tick << " of the host";
        EXPECT_TRUE(ib != b.end() && ib->second == digest) << "tick " << tick << " of the guest";
    }
}
