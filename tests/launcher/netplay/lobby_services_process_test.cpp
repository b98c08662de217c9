// The services a lobby room leans on, reached from kestravo's launcher
// against the lobby server program on 127.0.0.1: the browser sign-in and
// the account file it leaves, the room chat's word filter, the player
// menu's report, block and ignore, a hosted room's address from the STUN
// host, and automatch with its queue chooser.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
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

// The program installed in tree/app, a folder only its owner writes (the
// account file is kept beside the program only in such a folder).
void install_private(InstallTree& tree) {
    fs::create_directories(tree.root / "app" / "mods");
    tree.install(tree.root / "app");
    fs::permissions(tree.root / "app", fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove);
}

// The way to the public lobby from the mode page once the saved sign-in
// is checked.
const std::string kOnlineSignedIn = "view:netplay_mode;within:1800:netplay:wait-signed-in;wait:2;" +
                                    click_at("np_mode_online") + ";within:900:netplay:wait-connected;wait:2;";

}  // namespace

// Signing in from the sign-in page: the browser (a stand-in xdg-open that
// notes what it was given) opens the server's page; the launcher polls until
// the server hands over the account's secret (twice "not yet", then the
// secret), keeps it in a file only its owner reads, and the next start signs
// in from that file alone. A server that no longer knows the account makes
// the launcher delete the file. The secret itself never goes out again.
TEST(LobbyServicesProcess, TheSignInButtonSignsInAndTheSavedSecretSignsInTheNextStart) {
    NEED_XVFB();
    InstallTree tree;
    install_private(tree);
    const fs::path bin = tree.root / "bin";
    fs::create_directories(bin);
    startup_test::write_text(bin / "xdg-open",
                             "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + (bin / "opened").string() + "\"\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const fs::path secret = tree.root / "app" / "netplay_secret";
    LobbyServer server(tree.root / "lobby");
    ASSERT_FALSE(server.url.empty());
    auto env = [&](const std::string& url) {
        return std::map<std::string, std::string>{{"PSX_NET_LOBBY_URL", url},
                                                  {"PATH", bin.string() + ":/usr/bin:/bin"},
                                                  {"XDG_CONFIG_HOME", (tree.root / "config").string()}};
    };

    // Signed out: the online card leads to the sign-in page and its button.
    const LauncherRun first =
        run_launcher(tree, {.script = "view:netplay_mode;wait:3;" + click_at("np_mode_online") + ";wait:3;" +
                                      click_at("np_signin_button") + ";within:1800:netplay:wait-signed-in;wait:2;" +
                                      "within:900:netplay:wait-connected;wait:2;quit",
                            .env = env(server.url)});
    const std::string first_log = first.run.out + first.run.err;
    EXPECT_EQ(first.run.exit_code, 0) << first_log;
    EXPECT_NE(first_log.find("netplay.account: sign-in request accepted=0"), std::string::npos) << first_log;
    EXPECT_NE(first_log.find("netplay.account: state=2"), std::string::npos) << first_log;
    EXPECT_EQ(slurp(bin / "opened"), "http://127.0.0.1/signin\n");
    std::string log = server.log();
    EXPECT_EQ(times_in(log, R"("http":"/auth/discord/start")"), 1u) << log;
    EXPECT_EQ(times_in(log, R"("http":"/auth/discord/poll")"), 3u) << "202, 202, then 200\n" << log;
    // Each process proves the kept secret once, this one right after the sign-in.
    EXPECT_EQ(times_in(log, R"("http":"/auth/challenge")"), 1u) << log;
    EXPECT_EQ(times_in(log, R"("http":"/auth/session")"), 1u) << log;
    EXPECT_NE(log.find(R"(\"op\":\"hello\")"), std::string::npos) << log;
    EXPECT_NE(log.find(R"(\"session\":\"T)"), std::string::npos) << "the hello carries the session\n" << log;
    ASSERT_TRUE(fs::is_regular_file(secret));
    EXPECT_EQ(slurp(secret), "acct1 S3CRET\n");
    EXPECT_EQ(fs::status(secret).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // The next start proves the saved secret and is signed in without the browser.
    const LauncherRun second = run_launcher(tree, {.script = kOnlineSignedIn + "quit", .env = env(server.url)});
    const std::string second_log = second.run.out + second.run.err;
    EXPECT_EQ(second.run.exit_code, 0) << second_log;
    EXPECT_NE(second_log.find("netplay.account: state=2"), std::string::npos) << second_log;
    EXPECT_EQ(second_log.find("sign-in request"), std::string::npos) << second_log;
    EXPECT_EQ(slurp(bin / "opened"), "http://127.0.0.1/signin\n") << "the browser opened once";
    log = server.log();
    EXPECT_EQ(times_in(log, R"("http":"/auth/challenge")"), 2u) << log;
    EXPECT_EQ(times_in(log, R"("http":"/auth/session")"), 2u) << log;
    EXPECT_EQ(times_in(log, R"(\"op\":\"hello\")"), 2u) << log;
    EXPECT_EQ(times_in(log, R"(\"session\":\"T)"), 2u) << "both hellos carry a session\n" << log;
    EXPECT_TRUE(fs::is_regular_file(secret));

    // A server that answers the challenge 404 no longer knows the account:
    // the file goes and the player is signed out.
    LobbyServer forgetting(tree.root / "lobby2", {"--auth-forget"});
    ASSERT_FALSE(forgetting.url.empty());
    const LauncherRun third =
        run_launcher(tree, {.script = "view:netplay_mode;wait:240;quit", .env = env(forgetting.url)});
    const std::string third_log = third.run.out + third.run.err;
    EXPECT_EQ(third.run.exit_code, 0) << third_log;
    const std::string forgot = forgetting.log();
    EXPECT_NE(forgot.find(R"("http":"/auth/challenge")"), std::string::npos) << forgot;
    EXPECT_EQ(forgot.find(R"("http":"/auth/session")"), std::string::npos) << forgot;
    EXPECT_NE(third_log.find("netplay.account: state=0"), std::string::npos) << third_log;
    EXPECT_EQ(third_log.find("netplay.account: state=2"), std::string::npos) << third_log;
    EXPECT_FALSE(fs::exists(secret));

    // No request carried the secret: only proofs made from it.
    for (const std::string& l : {server.log(), forgot}) EXPECT_EQ(l.find("S3CRET"), std::string::npos) << l;
}

// A launcher that joins the room a lobby player program ("Bo") hosts on the
// lobby server program, and goes on with `after_join`; the host plays
// `host_steps` once the launcher is seated.
struct BosRoom {
    LauncherRun run;
    std::string log, server_log;
    fs::path config;
    std::string moderation;  // the launcher's moderation.ini after the run
};

// Signed in (a seeded account file), the launcher comes to the room list
// as a player does: through the mode page's Public Lobby.
BosRoom join_bos_room(const std::vector<std::string>& server_args, const std::vector<std::string>& host_steps,
                      const std::string& after_join, const std::map<std::string, std::string>& extra_env = {},
                      bool signed_in = false, const std::vector<std::string>& shots = {}) {
    BosRoom out;
    InstallTree tree;
    install_private(tree);
    if (signed_in) {
        startup_test::write_text(tree.root / "app" / "settings.toml", "[netplay]\nplayer_name = \"Ann\"\n");
        startup_test::write_text(tree.root / "app" / "netplay_secret", "acct1 S3CRET\n");
        fs::permissions(tree.root / "app" / "netplay_secret", fs::perms::owner_read | fs::perms::owner_write);
    }
    LobbyServer server(tree.root / "lobby", server_args);
    const int room_port = dbgtest::free_port();
    if (server.url.empty() || room_port <= 0) return out;
    std::vector<std::string> steps = {KV_LOBBYPEER,
                                      "game=Kestravo demo,kestravo-match-2",
                                      "connect=" + server.url + ",Bo",
                                      "wait=connected",
                                      "create=Room,127.0.0.1:" + std::to_string(room_port),
                                      "wait=members2"};
    steps.insert(steps.end(), host_steps.begin(), host_steps.end());
    steps.push_back("sleep=20000");
    Child host(steps, server.dir / "host.jsonl");
    std::map<std::string, std::string> env = {{"PSX_NET_LOBBY_URL", server.url},
                                              {"XDG_CONFIG_HOME", (tree.root / "config").string()}};
    env.insert(extra_env.begin(), extra_env.end());
    const std::string to_list = signed_in ? kOnlineSignedIn
                                          : "view:netplay;wait:3;text:Ann;" + click_at("np_name_save") + ";wait:2;" +
                                                click_at("np_network_settings") + ";wait:2;key:Return;wait:5;";
    out.run = run_launcher(tree, {.script = to_list + "within:900:netplay:wait-rooms=1;wait:2;" +
                                            (signed_in ? "click:716,171;" : "click:1036,172;") + after_join + "quit",
                                  .env = env,
                                  .shots = shots});
    out.log = out.run.run.out + out.run.run.err;
    out.server_log = server.log();
    out.config = tree.root / "config";
    out.moderation = slurp(out.config / "psxmorvek" / "netplay" / "moderation.ini");
    return out;
}

// A room's chat line with a word on the filter's list arrives masked; with
// MNET_CHAT_FILTER=no it arrives as the other player sent it.
TEST(LobbyServicesProcess, ARoomChatLineWithAListedWordArrivesMaskedUnlessTheFilterIsOff) {
    NEED_XVFB();
    struct Case {
        std::map<std::string, std::string> env;
        std::string shown;
    };
    const std::vector<Case> cases = {{{}, "Bo: what a **** game"},
                                     {{{"MNET_CHAT_FILTER", "no"}}, "Bo: what a shit game"}};
    for (const Case& c : cases) {
        const BosRoom r =
            join_bos_room({}, {"chat=what a shit game"},
                          "within:900:netplay:wait-chat=1;netplay:chat-lines;netplay:chat=hi Bo;wait:20;", c.env);
        EXPECT_EQ(r.run.run.exit_code, 0) << r.log;
        EXPECT_EQ(r.log.find("[dbg] script stopped"), std::string::npos) << r.log;
        EXPECT_NE(r.log.find("[dbg] netplay-chat " + c.shown + "\n"), std::string::npos) << r.log;
        // The launcher's own line goes to the room as typed.
        EXPECT_NE(r.server_log.find(R"(\"op\":\"chat\",\"text\":\"hi Bo\")"), std::string::npos) << r.server_log;
    }
}

// Right-clicked, Bo's member row opens the player menu: Report Message
// sends Bo's newest line to the server's moderation queue, and Block Player
// puts Bo's account into moderation.ini and the server's block list; Bo's
// lines, the one before and the one after, are left out of the chat.
TEST(LobbyServicesProcess, ReportAndBlockFromAMemberRowReachTheServerAndHideThePlayersLines) {
    NEED_XVFB();
    // A right click on Bo's row; then 160,282 is its menu's Report Message,
    // 522,548 the report's Send Report and 184,253 the menu's Block Player.
    const std::string menu = "hover:118,176;wait:2;mouse:3;wait:3;";
    const BosRoom r =
        join_bos_room({"--accounts"}, {"chat=first from Bo", "sleep=8000", "chat=second from Bo"},
                      "within:900:netplay:wait-chat=1;wait:10;" + menu + "click:160,282;wait:5;click:522,548;wait:5;" +
                          menu + "click:184,253;wait:5;within:900:netplay:wait-chat=2;netplay:chat-lines;",
                      {}, true);
    EXPECT_EQ(r.run.run.exit_code, 0) << r.log;
    EXPECT_EQ(r.log.find("[dbg] script stopped"), std::string::npos) << r.log;
    EXPECT_NE(r.server_log.find(R"(\"op\":\"chat_report\")"), std::string::npos) << r.server_log;
    EXPECT_NE(r.server_log.find(R"(\"op\":\"set_blocks\",\"accounts\":[\"acct-p)"), std::string::npos) << r.server_log;
    EXPECT_NE(r.moderation.find("[blocked]\nacct-p"), std::string::npos) << r.moderation;
    EXPECT_NE(r.moderation.find(" = Bo\n"), std::string::npos) << r.moderation;
    EXPECT_EQ(r.log.find("[dbg] netplay-chat Bo:"), std::string::npos) << r.log;
}

// Ignore Player from Bo's member row (184,232 in its menu): Bo's account
// goes into moderation.ini as ignored, the server hears no block, and Bo's
// lines, the one before and the one after, are left out of the chat.
TEST(LobbyServicesProcess, IgnoreFromAMemberRowHidesThePlayersLinesWithoutTellingTheServer) {
    NEED_XVFB();
    const std::string menu = "hover:118,176;wait:2;mouse:3;wait:3;";
    const BosRoom r = join_bos_room({"--accounts"}, {"chat=first from Bo", "sleep=8000", "chat=second from Bo"},
                                    "within:900:netplay:wait-chat=1;wait:10;" + menu + "click:184,232;wait:5;" +
                                        "within:900:netplay:wait-chat=2;netplay:chat-lines;",
                                    {}, true);
    EXPECT_EQ(r.run.run.exit_code, 0) << r.log;
    EXPECT_EQ(r.log.find("[dbg] script stopped"), std::string::npos) << r.log;
    EXPECT_NE(r.moderation.find("[ignored]\nacct-p"), std::string::npos) << r.moderation;
    EXPECT_NE(r.moderation.find(" = Bo\n"), std::string::npos) << r.moderation;
    EXPECT_EQ(r.moderation.find("[blocked]\nacct-p"), std::string::npos) << r.moderation;
    EXPECT_EQ(r.server_log.find(R"(\"accounts\":[\"acct-p)"), std::string::npos) << r.server_log;
    EXPECT_EQ(r.log.find("[dbg] netplay-chat Bo:"), std::string::npos) << r.log;
}

// A host's lobby room advertises the public address STUN maps its port to:
// with `[netplay] stun_host` at the lobby server program's STUN responder
// (which answers 203.0.113.9 and the asking port) the launcher tells the
// server that address, which the room then lists, and the room page shows
// it; with no STUN server set (the default) it asks nobody, says it keeps
// none, and the page says no public address was found.
TEST(LobbyServicesProcess, AHostedRoomAdvertisesTheAddressTheStunHostMapsItsPortTo) {
    NEED_XVFB();
    for (const bool stun : {true, false}) {
        InstallTree tree;
        install_private(tree);
        LobbyServer server(tree.root / "lobby", {"--unseen-endpoints", "--stun-port-file",
                                                 (tree.root / "stun_port").string(), "--stun-mapped", "203.0.113.9"});
        ASSERT_FALSE(server.url.empty());
        const std::string stun_port = std::to_string(std::atoi(slurp(tree.root / "stun_port").c_str()));
        const int room_port = dbgtest::free_port();
        ASSERT_GT(room_port, 0);
        const std::string room = std::to_string(room_port);
        startup_test::write_text(tree.root / "config" / "psxmorvek" / "netplay" / "network settings",
                                 "preferred_port=" + room + "\n");
        startup_test::write_text(tree.root / "app" / "settings.toml",
                                 "[netplay]\nplayer_name = \"Bo\"\n" +
                                     (stun ? "stun_host = \"127.0.0.1:" + stun_port + "\"\n" : std::string()));
        startup_test::write_text(tree.root / "app" / "netplay_secret", "acct1 S3CRET\n");
        fs::permissions(tree.root / "app" / "netplay_secret", fs::perms::owner_read | fs::perms::owner_write);
        const LauncherRun r = run_launcher(
            tree,
            {.script = kOnlineSignedIn + click_at("np_footer_host") + ";wait:4;" + click_at("np_host_create_online") +
                       (stun ? ";within:1800:netplay:wait-advertised" : ";wait:300") + ";netplay:room-code;quit",
             .env = {{"PSX_NET_LOBBY_URL", server.url},
                     {"MNET_HOST_ICE_BIND", "127.0.0.1"},
                     {"MNET_HOST_ICE_NO_STUN", "1"},
                     {"XDG_CONFIG_HOME", (tree.root / "config").string()}}});
        const std::string log = r.run.out + r.run.err, server_log = server.log();
        EXPECT_EQ(r.run.exit_code, 0) << log;
        EXPECT_NE(server_log.find(R"(\"op\":\"create\")"), std::string::npos) << server_log;
        if (stun) {
            EXPECT_NE(server_log.find(R"({"stun_binding":)" + room + "}"), std::string::npos) << server_log;
            EXPECT_NE(log.find("psx_lobby: advertised host_endpoint=203.0.113.9:" + room + " "), std::string::npos)
                << log;
            EXPECT_NE(server_log.find(R"(\"op\":\"set_host_endpoint\",\"host_endpoint\":\"203.0.113.9:)" + room),
                      std::string::npos)
                << server_log;
            EXPECT_NE(log.find("[dbg] netplay-internet-address 203.0.113.9:" + room + "\n"), std::string::npos) << log;
        } else {
            EXPECT_EQ(server_log.find("stun_binding"), std::string::npos) << server_log;
            EXPECT_NE(log.find("psx_lobby: STUN advertise failed (-2)"), std::string::npos) << log;
            EXPECT_EQ(server_log.find("set_host_endpoint"), std::string::npos) << server_log;
            EXPECT_NE(log.find("[dbg] netplay-internet-address none\n"), std::string::npos) << log;
        }
    }
}

// A LAN room's page makes its Internet room code of the address the STUN
// host maps this machine to; without a STUN host (nor an echo service) it
// asks no one and says no public address was found.
TEST(LobbyServicesProcess, ALanRoomsInternetCodeCarriesTheAddressTheStunHostMaps) {
    NEED_XVFB();
    for (const bool stun : {true, false}) {
        SCOPED_TRACE(stun ? "stun_host" : "none");
        InstallTree tree;
        install_private(tree);
        LobbyServer server(tree.root / "lobby",
                           {"--stun-port-file", (tree.root / "stun_port").string(), "--stun-mapped", "203.0.113.9"});
        ASSERT_FALSE(server.url.empty());
        const std::string stun_port = std::to_string(std::atoi(slurp(tree.root / "stun_port").c_str()));
        const int room_port = dbgtest::free_port();
        ASSERT_GT(room_port, 0);
        startup_test::write_text(tree.root / "app" / "settings.toml",
                                 "[netplay]\nplayer_name = \"Ann\"\nlan_broadcast = \"127.0.0.1\"\n" +
                                     (stun ? "stun_host = \"127.0.0.1:" + stun_port + "\"\n" : std::string()));
        const LauncherRun r = run_launcher(
            tree, {.script = "view:netplay_mode;wait:3;netplay:host=127.0.0.1:" + std::to_string(room_port) +
                             ";wait:30;netplay:room-code;netplay:spectators;quit",
                   .env = {{"XDG_CONFIG_HOME", (tree.root / "config").string()}}});
        EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
        // A LAN room seats no spectators and its host cannot watch.
        EXPECT_NE(
            r.run.err.find("[dbg] netplay-spectators count=0 local=0 host_can_spectate=0 table=\"\" footer=\"\"\n"),
            std::string::npos)
            << r.run.err;
        std::smatch found;
        ASSERT_TRUE(std::regex_search(r.run.err, found, std::regex(R"(\[dbg\] netplay-internet-code ([A-Za-z-]+)\n)")))
            << r.run.err;
        if (!stun) {
            EXPECT_EQ(found[1].str(), "none");
            EXPECT_EQ(server.log().find("stun_binding"), std::string::npos) << "no STUN host, nothing asked";
            continue;
        }
        EXPECT_NE(server.log().find("stun_binding"), std::string::npos) << server.log();
        char host[64], port[16], message[128];
        ASSERT_EQ(
            np_resolve_room_code(found[1].str().c_str(), host, sizeof host, port, sizeof port, message, sizeof message),
            1)
            << found[1].str() << ": " << message;
        EXPECT_STREQ(host, "203.0.113.9");
        EXPECT_EQ(std::atoi(port), room_port);
    }
}

// The waiting room's ICE probe binds this machine's first address: with
// `[netplay] route_probe_address` set, the one the route toward it leaves
// from (here the public 198.51.100.7) comes before the private 10.77.0.2
// that ranks first without it. The case's network has both, on two veth
// pairs, and its default route on the public one.
TEST(LobbyServicesProcess, TheRouteProbeRanksTheAddressItsRouteLeavesFromFirst) {
    NEED_XVFB();
    for (const bool probe : {true, false}) {
        SCOPED_TRACE(probe ? "route_probe_address" : "none");
        const TestNetwork net({{"link", "add", "kv0", "type", "veth", "peer", "name", "kv1"},
                               {"link", "add", "kv2", "type", "veth", "peer", "name", "kv3"},
                               {"link", "set", "kv0", "up"},
                               {"link", "set", "kv1", "up"},
                               {"link", "set", "kv2", "up"},
                               {"link", "set", "kv3", "up"},
                               {"addr", "add", "10.77.0.2/24", "dev", "kv0"},
                               {"addr", "add", "198.51.100.7/24", "dev", "kv2"},
                               {"route", "replace", "default", "via", "198.51.100.1", "dev", "kv2"}});
        if (!net.ok()) GTEST_SKIP() << net.why;
        InstallTree tree;
        install_private(tree);
        LobbyServer server(tree.root / "lobby", {"--turn"});
        ASSERT_FALSE(server.url.empty());
        startup_test::write_text(tree.root / "app" / "settings.toml",
                                 probe ? "[netplay]\nroute_probe_address = \"192.0.2.1:53\"\n" : "");
        // A lobby player's room that forces TURN: its guest probes the road
        // over ICE while it waits.
        Child host(
            {KV_LOBBYPEER, "game=Kestravo demo,kestravo-match-2", "connect=" + server.url + ",Bo", "wait=connected",
             "create=Room,127.0.0.1:" + std::to_string(dbgtest::free_port()) + ",turn", "sleep=20000"},
            tree.root / "host.jsonl", {"MNET_HOST_ICE_BIND=127.0.0.1", "MNET_HOST_ICE_NO_STUN=1"});
        const LauncherRun r =
            run_launcher(tree, {.script = "view:netplay;wait:3;text:Ann;" + click_at("np_name_save") + ";wait:2;" +
                                          click_at("np_network_settings") + ";wait:2;key:Return;wait:5;" +
                                          "within:900:netplay:wait-rooms=1;wait:2;" + kRow0Join + ";wait:120;quit",
                                .env = {{"PSX_NET_LOBBY_URL", server.url},
                                        {"MNET_HOST_ICE_NO_STUN", "1"},
                                        {"XDG_CONFIG_HOME", (tree.root / "config").string()}}});
        const std::string log = r.run.out + r.run.err;
        EXPECT_NE(log.find(std::string("psx_lobby: ICE RTT probe on this machine's first address ") +
                           (probe ? "198.51.100.7\n" : "10.77.0.2\n")),
                  std::string::npos)
            << log;
    }
}

namespace {

// A launcher hosting a lobby room from the host modal with `[netplay]
// relay_via_ice = false`, so the room's match goes through its own UDP port,
// which it opens at the case's router; the lobby player "Bo" joins and
// probes the address the router gave. The case's network: this machine at
// 10.77.0.2, its default route to the router at 10.77.0.1 over a veth pair. The launcher leaves the room before
// it quits.
struct PortRoom {
    LauncherRun run;
    std::string log, server_log, gateway_log, peer_log;
    int port = 0;
};

PortRoom host_behind_a_router(const std::vector<std::string>& gateway_args) {
    PortRoom out;
    InstallTree tree;
    install_private(tree);
    LobbyServer server(tree.root / "lobby", {"--unseen-endpoints"});
    if (server.url.empty()) return out;
    out.port = dbgtest::free_port();
    const std::string room = std::to_string(out.port);
    startup_test::write_text(tree.root / "config" / "psxmorvek" / "netplay" / "network settings",
                             "preferred_port=" + room + "\n");
    startup_test::write_text(tree.root / "app" / "settings.toml",
                             "[netplay]\nplayer_name = \"Ann\"\nrelay_via_ice = false\n");
    startup_test::write_text(tree.root / "app" / "netplay_secret", "acct1 S3CRET\n");
    fs::permissions(tree.root / "app" / "netplay_secret", fs::perms::owner_read | fs::perms::owner_write);
    std::vector<std::string> gw = {KV_TEST_GATEWAY,
                                   "--addr",
                                   "10.77.0.1",
                                   "--external",
                                   "198.51.100.7",
                                   "--log",
                                   (tree.root / "gateway.jsonl").string()};
    gw.insert(gw.end(), gateway_args.begin(), gateway_args.end());
    Child gateway(gw, tree.root / "gateway.out");
    for (int i = 0; i < 200 && slurp(tree.root / "gateway.jsonl").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Child peer({KV_LOBBYPEER, "game=Kestravo demo,kestravo-match-2", "connect=" + server.url + ",Bo", "wait=connected",
                "sleep=3000", "wait=rooms,60", "join=first,127.0.0.1:" + std::to_string(dbgtest::free_port()),
                "wait=in_room", "wait=relay_path,30", "sleep=20000"},
               tree.root / "peer.jsonl");
    out.run = run_launcher(
        tree, {.script = kOnlineSignedIn + click_at("np_footer_host") + ";wait:4;" + click_at("np_host_create_online") +
                         ";wait:120;within:1800:netplay:wait-players=2;wait:400;netplay:relay-status;netplay:room-code;"
                         "netplay:leave;wait:60;quit",
               .env = {{"PSX_NET_LOBBY_URL", server.url}, {"XDG_CONFIG_HOME", (tree.root / "config").string()}}});
    out.log = out.run.run.out + out.run.run.err;
    out.server_log = server.log();
    out.gateway_log = slurp(tree.root / "gateway.jsonl");
    out.peer_log = slurp(tree.root / "peer.jsonl");
    return out;
}

}  // namespace

// A host whose room carries the match on its own port opens that port at
// the router: through the UPnP gateway device when one answers the search
// (its description, AddPortMapping, GetExternalIPAddress), else through
// NAT-PMP; the room advertises the router's public address, the joining
// player's probe of it reports "direct" (or "fail" when that address leads
// nowhere), and leaving the room removes the mapping. One case a test: each
// is a launcher's whole room.
namespace {

struct PortCase {
    std::vector<std::string> gateway;
    std::vector<std::string> route;  // where the public address leads
    const char *method, *forwards, *path;
};

const std::vector<std::string> kPublicHere = {"addr", "add", "198.51.100.7/32", "dev", "kv1"};

void expect_port_opened(const PortCase& c) {
    const TestNetwork net({{"link", "add", "kv0", "type", "veth", "peer", "name", "kv1"},
                           {"link", "set", "kv0", "up"},
                           {"link", "set", "kv1", "up"},
                           {"addr", "add", "10.77.0.2/24", "dev", "kv0"},
                           {"addr", "add", "10.77.0.1/24", "dev", "kv1"},
                           {"route", "replace", "default", "via", "10.77.0.1", "dev", "kv0"},
                           c.route});
    if (!net.ok()) GTEST_SKIP() << net.why;
    const PortRoom r = host_behind_a_router(c.gateway);
    ASSERT_GT(r.port, 0);
    const std::string port = std::to_string(r.port), endpoint = "198.51.100.7:" + port;
    EXPECT_EQ(r.run.run.exit_code, 0) << r.log;
    EXPECT_EQ(r.log.find("[dbg] script stopped"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("psx_lobby: host port at " + endpoint + ": Your router forwards UDP port " + port + " " +
                         c.forwards + ".\n"),
              std::string::npos)
        << r.log;
    EXPECT_NE(r.log.find("[dbg] netplay-relay You carry the match at " + endpoint + " (" + c.method + ")."),
              std::string::npos)
        << r.log;
    EXPECT_NE(r.server_log.find(R"(\"op\":\"set_host_endpoint\",\"host_endpoint\":\")" + endpoint), std::string::npos)
        << r.server_log;
    // The room page shows the router's address the room is listed at.
    EXPECT_NE(r.log.find("[dbg] netplay-internet-address " + endpoint + "\n"), std::string::npos) << r.log;
    EXPECT_NE(r.server_log.find(std::string(R"(\"op\":\"path_report\",\"path\":\")") + c.path), std::string::npos)
        << r.server_log;
    EXPECT_NE(r.gateway_log.find(R"({"ssdp":"search"})"), std::string::npos) << r.gateway_log;
    if (std::string(c.method) == "upnp") {
        EXPECT_NE(r.gateway_log.find(R"({"soap":"AddPortMapping","port":)" + port + "}"), std::string::npos)
            << r.gateway_log;
        EXPECT_NE(r.gateway_log.find(R"({"soap":"GetExternalIPAddress"})"), std::string::npos) << r.gateway_log;
        EXPECT_NE(r.gateway_log.find(R"({"soap":"DeletePortMapping","port":)" + port + "}"), std::string::npos)
            << "leaving unmaps\n"
            << r.gateway_log;
        EXPECT_EQ(r.gateway_log.find("natpmp"), std::string::npos) << r.gateway_log;
    } else {
        EXPECT_EQ(r.gateway_log.find("soap"), std::string::npos) << r.gateway_log;
        EXPECT_NE(
            r.gateway_log.find(R"({"natpmp":"map","port":)" + port + ",\"external\":" + port + ",\"lifetime\":7200}"),
            std::string::npos)
            << r.gateway_log;
        EXPECT_NE(r.gateway_log.find(R"({"natpmp":"map","port":)" + port + ",\"external\":0,\"lifetime\":0}"),
                  std::string::npos)
            << "leaving unmaps\n"
            << r.gateway_log;
    }
    const bool direct = std::string(c.path) == "direct";
    const std::string seen =
        direct ? "you reach it directly (" + endpoint + ")." : "The host's port did not answer (" + endpoint + ")";
    EXPECT_NE(r.peer_log.find(seen), std::string::npos) << r.peer_log;
    // The host counts the guest among those who reach it only once the guest says so.
    EXPECT_NE(r.log.find("[dbg] netplay-relay You carry the match at " + endpoint + " (" + c.method +
                         "). Guests who can reach you: " + (direct ? "1 of 1." : "0 of 1. Any guest who cannot")),
              std::string::npos)
        << r.log;
}

}  // namespace

TEST(LobbyServicesProcess, AHostedRoomOpensItsPortThroughUpnpAndTheGuestReachesIt) {
    NEED_XVFB();
    expect_port_opened({{}, kPublicHere, "upnp", "(UPnP)", "direct"});
}

TEST(LobbyServicesProcess, AHostedRoomOpensItsPortThroughNatPmpWithoutAGatewayDevice) {
    NEED_XVFB();
    expect_port_opened({{"--no-igd"}, kPublicHere, "nat-pmp", "(NAT-PMP)", "direct"});
}

TEST(LobbyServicesProcess, AGuestThatCannotReachTheRoutersAddressReportsFail) {
    NEED_XVFB();
    expect_port_opened({{}, {"route", "add", "blackhole", "198.51.100.7/32"}, "upnp", "(UPnP)", "fail"});
}

// The router the cases above stand behind answers the standard clients
// (miniupnpc's upnpc, natpmpc) as a home router would: upnpc finds it, reads
// its public address, maps a port and removes the mapping; natpmpc reads the
// address and maps a port.
TEST(LobbyServicesProcess, TheCasesRouterAnswersTheStandardUpnpAndNatPmpClients) {
    if (access("/usr/bin/upnpc", X_OK) != 0 || access("/usr/bin/natpmpc", X_OK) != 0)
        GTEST_SKIP() << "miniupnpc's upnpc or natpmpc is not installed";
    const TestNetwork net({{"link", "add", "kv0", "type", "veth", "peer", "name", "kv1"},
                           {"link", "set", "kv0", "up"},
                           {"link", "set", "kv1", "up"},
                           {"addr", "add", "10.77.0.2/24", "dev", "kv0"},
                           {"addr", "add", "10.77.0.1/24", "dev", "kv1"},
                           {"route", "replace", "default", "via", "10.77.0.1", "dev", "kv0"}});
    if (!net.ok()) GTEST_SKIP() << net.why;
    InstallTree dir;
    const fs::path log = dir.root / "gateway.jsonl";
    Child gateway({KV_TEST_GATEWAY, "--addr", "10.77.0.1", "--external", "198.51.100.7", "--log", log.string()},
                  dir.root / "gateway.out");
    for (int i = 0; i < 200 && slurp(log).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto run = [&](const std::string& program, const std::vector<std::string>& args) {
        const startup_test::RunResult r =
            startup_test::run_program(program, args, {{"PATH", "/usr/bin:/bin"}}, dir.root);
        return r.out + r.err;
    };
    // -i: the router's public address is a documentation one, which upnpc
    // counts as not connected.
    const std::string status = run("/usr/bin/upnpc", {"-i", "-s"});
    EXPECT_NE(status.find("ExternalIPAddress = 198.51.100.7"), std::string::npos) << status;
    const std::string added = run("/usr/bin/upnpc", {"-i", "-a", "10.77.0.2", "5555", "5555", "UDP"});
    const std::string deleted = run("/usr/bin/upnpc", {"-i", "-d", "5555", "UDP"});
    const std::string address = run("/usr/bin/natpmpc", {"-g", "10.77.0.1"});
    const std::string mapped = run("/usr/bin/natpmpc", {"-g", "10.77.0.1", "-a", "5556", "5556", "udp", "60"});
    EXPECT_NE(address.find("Public IP address : 198.51.100.7"), std::string::npos) << address;
    EXPECT_NE(mapped.find("Mapped public port 5556 protocol UDP to local port 5556"), std::string::npos) << mapped;
    const std::string heard = slurp(log);
    EXPECT_NE(heard.find(R"({"soap":"AddPortMapping","port":5555})"), std::string::npos) << added << heard;
    EXPECT_NE(heard.find(R"({"soap":"DeletePortMapping","port":5555})"), std::string::npos) << deleted << heard;
    EXPECT_NE(heard.find(R"({"natpmp":"map","port":5556,"external":5556,"lifetime":60})"), std::string::npos) << heard;
}

namespace {

// A signed-in launcher (a seeded account file) that queues for automatch from
// the room browser's footer while a lobby player program queues too; both
// are found. `answer` is the script's part from the "Match found" modal on.
struct Automatch {
    LauncherRun run;
    std::string log, server_log, peer_log;
};

Automatch automatch_against_a_peer(bool peer_accepts, const std::string& answer,
                                   const std::vector<std::string>& shots = {}) {
    Automatch out;
    InstallTree tree;
    install_private(tree);
    startup_test::write_text(tree.root / "app" / "settings.toml", "[netplay]\nplayer_name = \"Ann\"\n");
    startup_test::write_text(tree.root / "app" / "netplay_secret", "acct1 S3CRET\n");
    fs::permissions(tree.root / "app" / "netplay_secret", fs::perms::owner_read | fs::perms::owner_write);
    LobbyServer server(tree.root / "lobby");
    if (server.url.empty()) return out;
    std::vector<std::string> steps = {KV_LOBBYPEER,
                                      "game=Kestravo demo,kestravo-match-2",
                                      "connect=" + server.url + ",Bo",
                                      "wait=connected",
                                      "automatch=duel",
                                      "wait=found"};
    if (peer_accepts) steps.insert(steps.end(), {"accept", "wait=automatch_room"});
    steps.push_back("sleep=20000");
    Child peer(steps, server.dir / "peer.jsonl");
    out.run = run_launcher(
        tree, {.script = kOnlineSignedIn + "wait:30;" + click_at("np_automatch") +
                         ";within:900:netplay:wait-found;wait:10;" + answer + "quit",
               .env = {{"PSX_NET_LOBBY_URL", server.url}, {"XDG_CONFIG_HOME", (tree.root / "config").string()}},
               .shots = shots});
    out.log = out.run.run.out + out.run.run.err;
    out.server_log = server.log();
    out.peer_log = slurp(server.dir / "peer.jsonl");
    return out;
}

}  // namespace

// The launcher queues from the footer's Automatch and is found with the
// other queued player; accepting in "Match found" seats both in the room the
// server opens for them, and the launcher shows its page. Declining instead
// leaves the queue with the server's cooldown, which the room browser says.
TEST(LobbyServicesProcess, AutomatchFindsAnOpponentAcceptingSeatsBothAndDecliningShowsTheCooldown) {
    NEED_XVFB();
    const LauncherTheme theme = psx_theme();
    const Automatch taken =
        automatch_against_a_peer(true,
                                 hover_at("np_found_accept") + ";wait:2;" + click_at("np_found_accept") + ";wait:120" +
                                     ";within:900:netplay:wait-players=2;wait:20;shot:room.png;",
                                 {"room.png"});
    EXPECT_EQ(taken.run.run.exit_code, 0) << taken.log;
    EXPECT_EQ(taken.log.find("[dbg] script stopped"), std::string::npos) << taken.log;
    EXPECT_NE(taken.log.find("psx_lobby: automatch queued (pool=1)"), std::string::npos) << taken.log;
    EXPECT_NE(taken.log.find("psx_lobby: automatch found opponent=\"Bo\""), std::string::npos) << taken.log;
    EXPECT_EQ(times_in(taken.server_log, R"(\"op\":\"automatch_accept\",\"match_id\":\"m1\",\"accept\":true)"), 2u)
        << taken.server_log;
    ASSERT_TRUE(taken.run.shots.count("room.png"));
    EXPECT_TRUE(probe_holds(taken.run.shots.at("room.png"), "lobby_seat_row0", theme)) << "the room's page";
    EXPECT_NE(taken.peer_log.find(R"("automatch_room":1)"), std::string::npos) << taken.peer_log;

    const Automatch declined = automatch_against_a_peer(
        false, hover_at("np_found_decline") + ";wait:2;" + click_at("np_found_decline") + ";wait:20;netplay:status;");
    EXPECT_EQ(declined.run.run.exit_code, 0) << declined.log;
    EXPECT_NE(declined.server_log.find(R"(\"op\":\"automatch_accept\",\"match_id\":\"m1\",\"accept\":false)"),
              std::string::npos)
        << declined.server_log;
    EXPECT_NE(declined.log.find("psx_lobby: automatch failed: 30 Second Cooldown For Declining"), std::string::npos)
        << declined.log;
    EXPECT_NE(declined.log.find("[dbg] netplay-status Matchmaking: 30 Second Cooldown For Declining"),
              std::string::npos)
        << declined.log;
}

// Two copies of kestravo, each signed in (a seeded account file), queue from
// the room browser's Automatch, are found together, accept, and sit in the
// room the server opens for them; the first to connect hosts it and presses
// Play, and both play the match over the room's ICE agents with equal
// digests. In a network of the case's own (loopback only), as the server
// seats the pair on fixed ports.
TEST(LobbyServicesProcess, TwoLaunchersFoundByAutomatchPlayTheMatchTheyAccepted) {
    NEED_XVFB();
    const TestNetwork net({});
    if (!net.ok()) GTEST_SKIP() << net.why;
    InstallTree first_tree, second_tree;
    for (InstallTree* t : {&first_tree, &second_tree}) {
        install_private(*t);
        fs::copy(fs::path(KV_BINARY_DIR) / "app" / "mods" / "bundled", t->root / "app" / "mods" / "bundled",
                 fs::copy_options::recursive);
        startup_test::write_text(t->root / "app" / "netplay_secret", "acct1 S3CRET\n");
        fs::permissions(t->root / "app" / "netplay_secret", fs::perms::owner_read | fs::perms::owner_write);
    }
    const std::string games = "[video]\nrenderer = \"software\"\n";
    startup_test::write_text(first_tree.root / "app" / "settings.toml", "[netplay]\nplayer_name = \"Ann\"\n" + games);
    startup_test::write_text(second_tree.root / "app" / "settings.toml", "[netplay]\nplayer_name = \"Bo\"\n" + games);
    LobbyServer server(first_tree.root / "lobby");
    ASSERT_FALSE(server.url.empty());
    auto env = [&](const InstallTree& t) { return lobby_env(server.url, t.root); };
    const std::string found = kOnlineSignedIn + "wait:30;" + click_at("np_automatch") +
                              ";within:1800:netplay:wait-found;wait:10;" + hover_at("np_found_accept") + ";wait:2;" +
                              click_at("np_found_accept") + ";wait:60;within:1800:netplay:wait-players=2;";
    LauncherRun first;
    std::thread first_thread([&] {
        first = run_launcher(first_tree, {.script = found + "within:900:netplay:wait-rtt=0;wait:30;" +
                                                    "within:900:netplay:play;wait:3000;quit",
                                          .env = env(first_tree),
                                          .args = {"--exit-at-frame", "120"}});
    });
    // The second connects once the first is on the server, so the first hosts.
    for (int i = 0; i < 3000 && times_in(server.log(), R"(\"op\":\"hello\")") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const LauncherRun second = run_launcher(
        second_tree, {.script = found + "wait:3000;quit", .env = env(second_tree), .args = {"--exit-at-frame", "120"}});
    first_thread.join();
    const std::string first_log = first.run.out + first.run.err, second_log = second.run.out + second.run.err;
    const std::string server_log = server.log();
    EXPECT_EQ(times_in(server_log, R"(\"op\":\"automatch_accept\",\"match_id\":\"m1\",\"accept\":true)"), 2u)
        << server_log;
    for (const std::string* log : {&first_log, &second_log}) {
        EXPECT_NE(log->find("psx_lobby: automatch found opponent="), std::string::npos) << *log;
        EXPECT_NE(log->find("psx_netplay: started transport=ice-relay"), std::string::npos) << *log;
        EXPECT_NE(log->find("psxmorvek runtime: 121 frame(s)"), std::string::npos) << *log;
    }
    EXPECT_NE(match_digests(first_log).find("tick=96 "), std::string::npos) << first_log;
    EXPECT_EQ(match_digests(first_log), match_digests(second_log));
}

// A server with two automatch queues: Automatch opens the queue chooser
// (a queue without a label shows its id, with its summary and release
// under it); Cancel queues for nothing, and the second button queues for
// that queue alone.
TEST(LobbyServicesProcess, AutomatchWithTwoQueuesAsksWhichAndQueuesForTheOneChosen) {
    NEED_XVFB();
    InstallTree tree;
    install_private(tree);
    startup_test::write_text(tree.root / "app" / "settings.toml", "[netplay]\nplayer_name = \"Ann\"\n");
    startup_test::write_text(tree.root / "app" / "netplay_secret", "acct1 S3CRET\n");
    fs::permissions(tree.root / "app" / "netplay_secret", fs::perms::owner_read | fs::perms::owner_write);
    LobbyServer server(tree.root / "lobby", {"--two-rulesets"});
    ASSERT_FALSE(server.url.empty());
    // 385,548 is the chooser's Cancel, 465,463 its second queue.
    const std::string automatch = click_at("np_automatch") + ";wait:10;";
    const LauncherRun r = run_launcher(
        tree, {.script = kOnlineSignedIn + "wait:30;" + automatch + "shot:queues.png;click:385,548;wait:5;" +
                         "shot:cancelled.png;" + automatch + "click:465,463;wait:30;netplay:status;quit",
               .env = {{"PSX_NET_LOBBY_URL", server.url}, {"XDG_CONFIG_HOME", (tree.root / "config").string()}},
               .shots = {"queues.png", "cancelled.png"}});
    const std::string log = r.run.out + r.run.err, heard = server.log();
    EXPECT_EQ(r.run.exit_code, 0) << log;
    EXPECT_EQ(log.find("[dbg] script stopped"), std::string::npos) << log;
    EXPECT_NE(log.find("psx_lobby: automatch 2 ruleset(s)"), std::string::npos) << log;
    EXPECT_NE(log.find("psx_lobby: automatch queued (pool=1)"), std::string::npos) << log;
    EXPECT_EQ(times_in(heard, R"(\"op\":\"automatch_queue\")"), 1u) << heard;
    EXPECT_NE(heard.find(R"(\"ruleset_id\":\"ranked\")"), std::string::npos) << heard;
    // The chooser's title bar, there until Cancel.
    const float* bar = title_bar_of(psx_theme());
    EXPECT_GT(pixels_near(r.shots.at("queues.png"), bar, 310, 304, 790, 318), 2000);
    EXPECT_EQ(pixels_near(r.shots.at("cancelled.png"), bar, 310, 304, 790, 318), 0);
}
