// kestravo's launcher lobby relays a match over ICE on the lobby server
// program (127.0.0.1, no STUN, no TURN): a room's waiting-room agents connect
// over libnice and the launch starts the match on them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "debug_client.h"
#include "launcher_case.h"
#include "launcher_netplay.h"
#include "lobby_server_child.h"
#include "test_network.h"

namespace fs = std::filesystem;
using namespace launcher_test;
using startup_test::InstallTree;

namespace {

// The matches' games draw in software: the room's road is what these cases
// are about, and OpenGL on llvmpipe at up to 4x made a 120-frame match take
// about 15 s on a loaded host, sending the two-match case past its run's
// 45 s.
const std::string kIceSoftwareGames = "[video]\nrenderer = \"software\"\n";

// The host's way to the public lobby's room browser: the online card once the
// saved sign-in is checked, then the lobby server reached.
const std::string kOnline = "view:netplay_mode;within:900:netplay:wait-signed-in;wait:2;" + click_at("np_mode_online") +
                            ";within:900:netplay:wait-connected;wait:2;";

// A lobby player hosts a room relayed over ICE on the lobby server program;
// kestravo's launcher joins it from the room browser and stays `frames`
// frames. The title's bundled packages are installed beside the program
// only when `packages` is set. Returns kestravo's output.
struct IceRoom {
    std::string guest_log, host_log;
};

// `caps` "ice" is a room relayed over ICE (the host starts once kestravo's
// agent connected); "turn" a room that forces TURN, on a lobby server that
// runs its loopback TURN server or hands out the one `server_extra` names
// (the host only waits).
IceRoom join_ice_room(bool packages, int frames, const std::string& caps = "ice",
                      const std::vector<std::string>& server_extra = {"--turn"}) {
    InstallTree tree;
    fs::create_directories(tree.root / "app" / "mods");
    tree.install(tree.root / "app");
    if (packages)
        fs::copy(fs::path(KV_BINARY_DIR) / "app" / "mods" / "bundled", tree.root / "app" / "mods" / "bundled",
                 fs::copy_options::recursive);
    const fs::path dir = tree.root / "lobby";
    fs::create_directories(dir);
    std::vector<std::string> server_args = {KV_LOBBY_SERVER, "--port-file", (dir / "port").string(), "--log",
                                            (dir / "server.jsonl").string()};
    if (caps == "turn") server_args.insert(server_args.end(), server_extra.begin(), server_extra.end());
    Child server(server_args, dir / "server.out");
    for (int i = 0; i < 500 && !fs::exists(dir / "port"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int port = std::atoi(slurp(dir / "port").c_str());
    if (port <= 0) return {};
    const std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/";
    const int room_port = dbgtest::free_port();
    const std::vector<std::string> ice_env = {"MNET_HOST_ICE_BIND=127.0.0.1", "MNET_HOST_ICE_NO_STUN=1"};
    // The host waits for kestravo's agent, then starts; it plays no match.
    std::vector<std::string> host_steps = {KV_LOBBYPEER, "game=Kestravo demo,kestravo-match-2",
                                           "connect=" + url + ",Bo", "wait=connected"};
    if (caps == "ice")
        host_steps.insert(host_steps.end(), {"create=Room,0.0.0.0:" + std::to_string(room_port) + ",ice",
                                             "wait=members2", "wait=ice", "start", "wait=launch", "sleep=20000"});
    else
        host_steps.insert(host_steps.end(),
                          {"create=Room,127.0.0.1:" + std::to_string(room_port) + "," + caps, "sleep=30000"});
    Child host(host_steps, dir / "host.jsonl", ice_env);
    const LauncherRun r =
        run_launcher(tree, {.script = "view:netplay;wait:3;text:Ann;" + click_at("np_name_save") + ";wait:2;" +
                                      click_at("np_network_settings") + ";wait:2;key:Return;wait:5;" + kRow0Join +
                                      ";wait:" + std::to_string(frames) + ";quit",
                            .env = {{"PSX_NET_LOBBY_URL", url},
                                    {"MNET_HOST_ICE_BIND", "127.0.0.1"},
                                    {"MNET_HOST_ICE_NO_STUN", "1"},
                                    {"PSX_NET_LIVENESS_MS", "3000"},
                                    {"XDG_CONFIG_HOME", (tree.root / "config").string()}},
                            .args = {"--exit-at-frame", "60"}});
    return {r.run.out + r.run.err, slurp(dir / "host.jsonl") + slurp(dir / "host.jsonl.err")};
}

// Each side's settings, naming its own card folder; the host brings a card
// the guest does not have, so the match's card agreement sends it over the
// ICE path.
void settings_with_a_card_only_the_host_has(const InstallTree& host_tree, const InstallTree& guest_tree) {
    const fs::path host_cards = host_tree.root / "host_cards", guest_cards = guest_tree.root / "guest_cards";
    fs::create_directories(host_cards);
    fs::create_directories(guest_cards);
    std::string marked(131072, '\0');
    for (int i = 0; i < 16; ++i) marked[0x2000 + i] = char('a' + i);
    startup_test::write_text(host_cards / "card1.mcd", marked);
    auto cards_at = [](const fs::path& d) { return "[memcard]\ndir = \"" + d.string() + "\"\n"; };
    startup_test::write_text(host_tree.root / "app" / "settings.toml",
                             "[netplay]\nplayer_name = \"Bo\"\n" + kIceSoftwareGames + cards_at(host_cards));
    startup_test::write_text(guest_tree.root / "app" / "settings.toml", kIceSoftwareGames + cards_at(guest_cards));
}

// coturn's turnserver on `ip` (its own port, realm and user, no TLS),
// stopped with the case; `up` once its relay ports are ready.
struct Coturn {
    InstallTree dir;
    int port = dbgtest::free_port();
    fs::path log = dir.root / "turn.log";
    std::unique_ptr<Child> child;
    bool up = false;
    explicit Coturn(const std::string& ip = "127.0.0.1") {
        if (port <= 0) return;
        child = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/turnserver",
                                                                 "-n",
                                                                 "--listening-ip",
                                                                 ip,
                                                                 "--relay-ip",
                                                                 ip,
                                                                 "-p",
                                                                 std::to_string(port),
                                                                 "--lt-cred-mech",
                                                                 "--user",
                                                                 "kv-user:kv-pass",
                                                                 "--realm",
                                                                 "kestravo.test",
                                                                 "--allow-loopback-peers",
                                                                 "--no-tls",
                                                                 "--no-dtls",
                                                                 "--no-cli",
                                                                 "--userdb",
                                                                 (dir.root / "turndb").string(),
                                                                 "--pidfile",
                                                                 (dir.root / "turn.pid").string(),
                                                                 "--log-file",
                                                                 log.string(),
                                                                 "--simple-log",
                                                                 "-v"},
                                        dir.root / "turn.out");
        for (int i = 0; i < 500 && !up; ++i) {
            up = slurp(log).find("Relay ports initialization done") != std::string::npos;
            if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
};

}  // namespace

// Without the title's packages the room's match cannot be set up here: the
// launcher says so, with the reason, once, and the match does not start.
TEST(LobbyIceProcess, ACopyWithoutTheTitlesPackagesSaysWhyTheRoomsMatchCannotStart) {
    NEED_XVFB();
    const IceRoom room = join_ice_room(false, 600);
    const std::string& log = room.guest_log;
    const std::string refused =
        "netplay: launch refused: Cannot start: Title netplay settings feature is not installed";
    const size_t at = log.find(refused);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(refused, at + 1), std::string::npos) << "said once: " << log;
    EXPECT_EQ(log.find("psx_netplay: started"), std::string::npos) << log;
}

// In a room that forces TURN, kestravo's waiting-room probe takes the lobby's
// TURN credentials and reaches the host through the relay alone.
TEST(LobbyIceProcess, ARoomThatForcesTurnProbesKestravoThroughTheLobbysRelay) {
    NEED_XVFB();
    const IceRoom room = join_ice_room(false, 600, "turn");
    const std::string& log = room.guest_log;
    EXPECT_NE(log.find("psx_lobby: turn_credentials ok stun=(none):3478 turn=127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find("psx_lobby: ICE RTT probe start (controlling=0 force_relay=1)"), std::string::npos) << log;
    EXPECT_NE(log.find("psx_lobby: ICE RTT state=completed path=relay"), std::string::npos) << log;
    EXPECT_NE(log.find("psx_lobby: path_report relay (telemetry)"), std::string::npos) << log;
    EXPECT_NE(room.host_log.find("psx_lobby: path_report relay (telemetry)"), std::string::npos) << room.host_log;
}

// The same through coturn on 127.0.0.1 (its own port, realm and user, no
// TLS), whose credentials the lobby server program hands out.
TEST(LobbyIceProcess, ARoomThatForcesTurnProbesKestravoThroughCoturn) {
    NEED_XVFB();
    if (access("/usr/bin/turnserver", X_OK) != 0) GTEST_SKIP() << "coturn's turnserver is not installed";
    const Coturn coturn;
    ASSERT_TRUE(coturn.up) << slurp(coturn.log);
    const int turn_port = coturn.port;
    const fs::path& log = coturn.log;
    const IceRoom room = join_ice_room(false, 600, "turn", {"--turn-at", std::to_string(turn_port)});
    const std::string& guest = room.guest_log;
    EXPECT_NE(guest.find("psx_lobby: turn_credentials ok stun=(none):3478 turn=127.0.0.1:" + std::to_string(turn_port)),
              std::string::npos)
        << guest;
    EXPECT_NE(guest.find("psx_lobby: ICE RTT state=completed path=relay"), std::string::npos) << guest;
    EXPECT_NE(room.host_log.find("psx_lobby: path_report relay (telemetry)"), std::string::npos) << room.host_log;
    EXPECT_NE(slurp(log).find("kv-user"), std::string::npos) << "coturn allocated for the lobby's user\n" << slurp(log);
}

namespace {

// The two launchers' logs of one room's match: the host's side binds its
// ICE agents to `host_bind`, the guest's to `guest_bind`; the lobby server
// program runs with `server_extra`.
struct TwoSides {
    std::string host_log, guest_log;
};

TwoSides two_launchers_play_a_rooms_match(const std::string& host_bind, const std::string& guest_bind,
                                          const std::vector<std::string>& server_extra) {
    InstallTree host_tree, guest_tree;
    for (InstallTree* t : {&host_tree, &guest_tree}) install_with_packages(*t);
    const fs::path dir = host_tree.root / "lobby";
    fs::create_directories(dir);
    std::vector<std::string> server_args = {KV_LOBBY_SERVER, "--port-file", (dir / "port").string(), "--log",
                                            (dir / "server.jsonl").string()};
    server_args.insert(server_args.end(), server_extra.begin(), server_extra.end());
    Child server(server_args, dir / "server.out");
    for (int i = 0; i < 500 && !fs::exists(dir / "port"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int port = std::atoi(slurp(dir / "port").c_str());
    if (port <= 0) return {};
    const std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/";
    const int room_port = dbgtest::free_port();
    if (room_port <= 0) return {};
    startup_test::write_text(host_tree.root / "config" / "psxmorvek" / "netplay" / "network settings",
                             "preferred_port=" + std::to_string(room_port) + "\n");
    settings_with_a_card_only_the_host_has(host_tree, guest_tree);
    // The public lobby wants a signed-in host: the account the lobby server
    // program knows, kept beside the program as a sign-in leaves it.
    startup_test::write_text(host_tree.root / "app" / "netplay_secret", "acct1 S3CRET\n");
    fs::permissions(host_tree.root / "app" / "netplay_secret", fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(host_tree.root / "app", fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove);
    auto env = [&](const InstallTree& t) {
        std::map<std::string, std::string> e = lobby_env(url, t.root);
        e["MNET_HOST_ICE_BIND"] = &t == &host_tree ? host_bind : guest_bind;
        return e;
    };
    const std::string open_lobby = "view:netplay;wait:3;text:%s;" + click_at("np_name_save") + ";wait:2;" +
                                   click_at("np_network_settings") + ";wait:2;key:Return;wait:5;";
    auto named = [&](const char* name) {
        std::string s = open_lobby;
        return s.replace(s.find("%s"), 2, name);
    };
    LauncherRun host;
    std::thread host_thread([&] {
        host = run_launcher(host_tree, {.script = kOnline + click_at("np_footer_host") + ";wait:4;" + kCreateLobby +
                                                  ";wait:10;netplay:wait-players=2;netplay:wait-rtt=0;wait:30;" +
                                                  "netplay:play;wait:3000;quit",
                                        .env = env(host_tree),
                                        .args = {"--exit-at-frame", "120"}});
    });
    const LauncherRun guest = run_launcher(
        guest_tree, {.script = named("Ann") + "within:900:netplay:wait-rooms=1;wait:2;" + kRow0Join + ";wait:3000;quit",
                     .env = env(guest_tree),
                     .args = {"--exit-at-frame", "120"}});
    host_thread.join();
    return {host.run.out + host.run.err, guest.run.out + guest.run.err};
}

}  // namespace

// Two copies of kestravo meet on the lobby server program: one hosts a room
// from Host Lobby (its launcher relays over ICE by default), the other joins
// it from the room browser and is ready once its copy can play. The host
// starts when its agent toward the guest connected, and both play the match
// over the waiting room's agents.
TEST(LobbyIceProcess, TwoLaunchersPlayARoomsMatchOverItsIceAgents) {
    NEED_XVFB();
    const TwoSides sides = two_launchers_play_a_rooms_match("127.0.0.1", "127.0.0.1", {});
    const std::string &host_log = sides.host_log, &guest_log = sides.guest_log;
    EXPECT_NE(host_log.find("psx_netplay: ICE hub lobby seat 1 -> session slot 1"), std::string::npos) << host_log;
    for (const std::string* log : {&host_log, &guest_log}) {
        EXPECT_NE(log->find("ice_relay=1"), std::string::npos) << *log;
        EXPECT_NE(log->find("psx_netplay: started transport=ice-relay"), std::string::npos) << *log;
        EXPECT_EQ(log->find("host relay over ICE refused"), std::string::npos) << *log;
        EXPECT_NE(log->find("psxmorvek runtime: 121 frame(s)"), std::string::npos) << *log;
    }
    // The two machines stepped the same match: their digests agree tick for tick.
    EXPECT_NE(match_digests(host_log).find("tick=96 "), std::string::npos) << host_log;
    EXPECT_EQ(match_digests(host_log), match_digests(guest_log));
    // The cards went over ICE with its window: from the smallest, grown by
    // the acknowledgements of every chunk.
    EXPECT_NE(guest_log.find("psxmorvek: netplay cards: synced"), std::string::npos) << guest_log;
    const std::regex ice_window(
        "mnet_state: xfer_id=\\d+ op=\\d+ \\d+/262148 acked \\(\\d+ KiB/s\\) cwnd=(\\d+) "
        "chunks=\\d+ to=\\d+ms \\(ice\\)");
    std::vector<int> windows;
    for (std::sregex_iterator it(host_log.begin(), host_log.end(), ice_window), end; it != end; ++it)
        windows.push_back(std::stoi((*it)[1].str()));
    ASSERT_FALSE(windows.empty()) << host_log;
    EXPECT_EQ(windows.front(), 32768) << host_log;
    EXPECT_GT(windows.back(), 32768) << host_log;
}

// The same two launchers where the road between them is dropped: in the
// case's network each has an address of its own on a veth pair (10.78.0.2
// hosts on kv0, 10.78.0.3 joins on kv1) and every datagram from one to the
// other is dropped, while both reach the lobby server on 127.0.0.1 and
// coturn on 10.78.0.1 (kv1). The ICE library sends each agent's datagrams
// out of its own address's interface, so the host's reach kv1 from outside:
// kv1 takes datagrams from an address of this machine (accept_local), and
// the rules drop the two launchers' roads whichever way they come. The
// waiting room's agents find no direct road, settle on coturn's relay with
// the TURN credentials the server hands out, and the match plays through it
// with equal digests.
TEST(LobbyIceProcess, TwoLaunchersWhoseDirectRoadIsDroppedPlayTheRoomsMatchThroughCoturn) {
    NEED_XVFB();
    if (access("/usr/bin/turnserver", X_OK) != 0) GTEST_SKIP() << "coturn's turnserver is not installed";
    const TestNetwork net(
        {{"link", "add", "kv0", "type", "veth", "peer", "name", "kv1"},
         {"link", "set", "kv0", "up"},
         {"link", "set", "kv1", "up"},
         {"addr", "add", "10.78.0.2/24", "dev", "kv0"},
         {"addr", "add", "10.78.0.3/24", "dev", "kv1"},
         {"addr", "add", "10.78.0.1/24", "dev", "kv1"},
         {"rule", "add", "pref", "100", "lookup", "local"},
         {"rule", "del", "pref", "0"},
         {"rule", "add", "pref", "10", "from", "10.78.0.2", "to", "10.78.0.3", "blackhole"},
         {"rule", "add", "pref", "11", "from", "10.78.0.3", "to", "10.78.0.2", "blackhole"},
         {"rule", "add", "pref", "12", "iif", "kv1", "from", "10.78.0.2", "to", "10.78.0.3", "blackhole"},
         {"rule", "add", "pref", "13", "iif", "kv0", "from", "10.78.0.3", "to", "10.78.0.2", "blackhole"}});
    if (!net.ok()) GTEST_SKIP() << net.why;
    {
        std::ofstream accept("/proc/sys/net/ipv4/conf/kv1/accept_local");
        accept << "1\n";
        accept.close();
        if (!accept) GTEST_SKIP() << "the case's namespace refuses accept_local on kv1";
    }
    const Coturn coturn("10.78.0.1");
    ASSERT_TRUE(coturn.up) << slurp(coturn.log);
    const TwoSides sides = two_launchers_play_a_rooms_match(
        "10.78.0.2", "10.78.0.3", {"--turn-at", std::to_string(coturn.port), "--turn-host", "10.78.0.1"});
    const std::string &host_log = sides.host_log, &guest_log = sides.guest_log;
    for (const std::string* log : {&host_log, &guest_log}) {
        EXPECT_NE(
            log->find("psx_lobby: turn_credentials ok stun=(none):3478 turn=10.78.0.1:" + std::to_string(coturn.port)),
            std::string::npos)
            << *log;
        EXPECT_NE(log->find("psx_netplay: started transport=ice-relay"), std::string::npos) << *log;
        EXPECT_NE(log->find("psxmorvek runtime: 121 frame(s)"), std::string::npos) << *log;
    }
    EXPECT_NE(match_digests(host_log).find("tick=96 "), std::string::npos) << host_log;
    EXPECT_EQ(match_digests(host_log), match_digests(guest_log));
    // Each side's agent took its own allocation, and every pair either side
    // chose has coturn's relay address at one end.
    const std::string turn_log = slurp(coturn.log);
    const std::regex allocated(
        "session (\\d+): realm <kestravo.test> user <kv-user>: incoming packet ALLOCATE "
        "processed, success");
    std::set<std::string> sessions;
    for (std::sregex_iterator it(turn_log.begin(), turn_log.end(), allocated), end; it != end; ++it)
        sessions.insert((*it)[1].str());
    EXPECT_GE(sessions.size(), 2u) << turn_log;
    const std::regex pair("mnet_ice: selected addresses local=(\\S+) remote=(\\S+)");
    for (const std::string* log : {&host_log, &guest_log}) {
        int pairs = 0;
        for (std::sregex_iterator it(log->begin(), log->end(), pair), end; it != end; ++it, ++pairs)
            EXPECT_TRUE((*it)[1].str().rfind("10.78.0.1:", 0) == 0 || (*it)[2].str().rfind("10.78.0.1:", 0) == 0)
                << (*it)[0].str();
        EXPECT_GT(pairs, 0) << *log;
    }
}

namespace {

const std::string kNotReady = R"(\"op\":\"set_ready\",\"ready\":false)";

// Whether the server's log comes to hold `op` after the host's `starts`-th
// start (polled for up to 40 s; the log grows as the server hears things).
bool server_heard(const fs::path& log, int starts, const std::string& op) {
    const std::string start = R"(\"op\":\"start\")";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    for (; std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
        const std::string text = slurp(log);
        size_t at = 0;
        for (int n = 0; n < starts && at != std::string::npos; ++n) at = text.find(start, n ? at + 1 : 0);
        if (at != std::string::npos && text.find(op, at) != std::string::npos) return true;
    }
    return false;
}

// The host's side of a room on the lobby server program: it opens Host Lobby
// from the room browser's footer and creates an online room there (the
// modal's probes), then plays `matches` matches in one process, each against
// a new copy of kestravo that joins from the first row, is ready once its
// copy can play, and ends the match at its frame 120.
struct RoomMatches {
    LauncherRun host;
    std::vector<std::string> guest_logs;
    std::string server_log;
};

RoomMatches play_room_matches(int matches) {
    RoomMatches out;
    InstallTree host_tree, guest_tree;
    for (InstallTree* t : {&host_tree, &guest_tree}) install_with_packages(*t);
    const fs::path dir = host_tree.root / "lobby";
    fs::create_directories(dir);
    Child server({KV_LOBBY_SERVER, "--port-file", (dir / "port").string(), "--log", (dir / "server.jsonl").string()},
                 dir / "server.out");
    for (int i = 0; i < 500 && !fs::exists(dir / "port"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int port = std::atoi(slurp(dir / "port").c_str());
    if (port <= 0) return out;
    const std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/";
    const int room_port = dbgtest::free_port();
    if (room_port <= 0) return out;
    startup_test::write_text(host_tree.root / "config" / "psxmorvek" / "netplay" / "network settings",
                             "preferred_port=" + std::to_string(room_port) + "\n");
    settings_with_a_card_only_the_host_has(host_tree, guest_tree);
    startup_test::write_text(host_tree.root / "app" / "netplay_secret", "acct1 S3CRET\n");
    fs::permissions(host_tree.root / "app" / "netplay_secret", fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(host_tree.root / "app", fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove);
    auto env = [&](const InstallTree& t) { return lobby_env(url, t.root, "3000"); };
    // Each match: the guest seated, the waiting room's round trip known,
    // the start, and the launcher back in the room afterwards.
    std::string script = kOnline + click_at("np_footer_host") + ";wait:4;shot:modal.png;" + kCreateLobby + ";wait:10;";
    std::vector<std::string> shots = {"modal.png"};
    for (int i = 1; i <= matches; ++i) {
        const std::string shot = "back" + std::to_string(i) + ".png";
        script +=
            "within:900:netplay:wait-players=2;within:900:netplay:wait-rtt=0;wait:30;within:900:netplay:play;"
            "within:900:netplay:wait-start;wait:20;shot:" +
            shot + ";";
        shots.push_back(shot);
    }
    std::thread host_thread([&] {
        out.host = run_launcher(host_tree, {.script = script + "quit", .env = env(host_tree), .shots = shots});
    });
    for (int i = 0; i < matches; ++i) {
        // A later guest comes once the host's launcher is back in the room
        // and told the server so; the first one waits in the room browser
        // until the room is listed.
        if (i > 0 && !server_heard(dir / "server.jsonl", i, kNotReady)) break;
        const LauncherRun guest = run_launcher(
            guest_tree, {.script = "view:netplay;wait:3;text:Ann;" + click_at("np_name_save") + ";wait:2;" +
                                   click_at("np_network_settings") + ";wait:2;key:Return;wait:5;" +
                                   "within:900:netplay:wait-rooms=1;wait:2;" + kRow0Join + ";wait:3000;quit",
                         .env = env(guest_tree),
                         .args = {"--exit-at-frame", "120"}});
        out.guest_logs.push_back(guest.run.out + guest.run.err);
    }
    host_thread.join();
    out.server_log = slurp(dir / "server.jsonl");
    return out;
}

// Finds each op of `ops` in the server's log after the one before; each
// client frame is logged with its text escaped: \"op\":\"create\" and so on.
void expect_ops_in_order(const std::string& server_log, const std::vector<std::string>& ops) {
    size_t at = 0;
    for (const std::string& op : ops) {
        const size_t found = server_log.find(R"(\"op\":\")" + op, at);
        EXPECT_NE(found, std::string::npos) << op << "\n" << server_log;
        if (found != std::string::npos) at = found + 1;
    }
}

}  // namespace

// A room's match on the lobby server program, from the host's modal to the
// room again, and a second one from there in the same process: the guest's
// ready and the host's start reach the server; when the guest's copy ends
// the match the host's launcher is back on the room's page and tells the
// server it is not ready; a new guest joins, the waiting room connects it
// again, and the second start loads the BIOS again as a rematch. (One test
// for both: each match costs a launcher and a copy of kestravo.)
TEST(LobbyIceProcess, AfterARoomsMatchTheHostsLauncherIsBackInTheRoomAndPlaysTheNext) {
    NEED_XVFB();
    const RoomMatches room = play_room_matches(2);
    const LauncherRun& host = room.host;
    const std::string host_log = host.run.out + host.run.err;
    ASSERT_EQ(room.guest_logs.size(), 2u) << "the host's launcher did not tell the server it was back\n" << host_log;
    const LauncherTheme theme = psx_theme();
    ASSERT_TRUE(host.shots.count("modal.png") && host.shots.count("back1.png") && host.shots.count("back2.png"))
        << host_log;
    EXPECT_TRUE(probe_holds(host.shots.at("modal.png"), "np_host_modal_online", theme)) << "Host Lobby is open";
    EXPECT_TRUE(probe_holds(host.shots.at("modal.png"), "np_host_create_online", theme));
    // What the server heard, in the order a room's two matches take.
    expect_ops_in_order(room.server_log,
                        {R"(create\")", R"(join\")", R"(set_ready\")", R"(start\")", R"(set_ready\",\"ready\":false)",
                         R"(join\")", R"(set_ready\",\"ready\":true)", R"(start\")"});
    // The room browsers ask for the automatch rulesets once a connection.
    auto count = [&](const std::string& op) {
        size_t n = 0;
        for (size_t at = room.server_log.find(op); at != std::string::npos; at = room.server_log.find(op, at + 1)) ++n;
        return n;
    };
    EXPECT_LE(count(R"(\"op\":\"automatch_rulesets\")"), count(R"(\"op\":\"hello\")"));
    for (const std::string& guest_log : room.guest_logs) {
        EXPECT_EQ(guest_log.find("[dbg] script stopped"), std::string::npos) << guest_log;
        EXPECT_NE(guest_log.find("psx_netplay: started transport=ice-relay"), std::string::npos) << guest_log;
    }
    const size_t first = host_log.find("psx_netplay: started transport=ice-relay");
    ASSERT_NE(first, std::string::npos) << host_log;
    EXPECT_NE(host_log.find("The match ended: the other player left or stopped responding.", first), std::string::npos)
        << host_log;
    EXPECT_TRUE(probe_holds(host.shots.at("back1.png"), "lobby_seat_row0", theme)) << "the room's page again";
    const size_t rematch = host_log.find("psxmorvek: rematch from lobby (netplay=1)", first);
    EXPECT_NE(rematch, std::string::npos) << host_log;
    EXPECT_NE(host_log.find(" (rematch)\n", first), std::string::npos) << "the BIOS loaded again\n" << host_log;
    EXPECT_NE(host_log.find("psx_netplay: started transport=ice-relay", first + 1), std::string::npos) << host_log;
    EXPECT_TRUE(probe_holds(host.shots.at("back2.png"), "lobby_seat_row0", theme)) << "the room after the second";
    EXPECT_NE(host_log.find("psxmorvek: launcher closed; exiting."), std::string::npos) << host_log;
    EXPECT_EQ(host_log.find("[dbg] script stopped"), std::string::npos) << host_log;
    EXPECT_EQ(host.run.exit_code, 0) << host_log;
}
