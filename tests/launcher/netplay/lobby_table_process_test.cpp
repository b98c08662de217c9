// kestravo's own netplay table over the lobby client: with a lobby address
// given, the launcher's room browser connects to it and lists the rooms the
// lobby sends for this title. The lobby is a loopback server inside the test.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>

#include "../netplay/lobby/lobby_test_server.h"
#include "debug_client.h"
#include "launcher_case.h"
#include "lobby_server_child.h"

using namespace launcher_test;
using nlohmann::json;
using startup_test::InstallTree;

namespace {

// Waits for the client's "list" and answers with `rooms`, each given the
// game name that list asked for unless it names its own.
std::thread answer_list(lobby_test::Server& s, json rooms) {
    // The thread holds the server by reference and its own copy of the rooms, which it edits,
    // hence the mutable lambda. The caller must join it while the server still exists.
    return std::thread([&s, rooms]() mutable {
        // The 30-second limit lets the thread end when no list ever comes, so the caller's join
        // returns and the test fails on its checks rather than hanging.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            const auto lists = s.texts_with("list");
            // Only the first list gets an answer, and the thread then ends; a later list from the
            // client is left without a reply.
            if (!lists.empty()) {
                // Parsing with exceptions off matters here: an exception escaping a thread would
                // end the whole test program. Text that is not JSON gives a value that is no
                // object, so the game name falls back to empty.
                const json l = json::parse(lists[0], nullptr, false);
                const std::string game = l.is_object() ? l.value("game_name", "") : "";
                // Room r1 below carries no game name and takes the one the list asked for, so it
                // counts as this title's; r2 keeps "Another Game" and stays foreign.
                for (json& r : rooms)
                    if (!r.contains("game_name")) r["game_name"] = game;
                s.send_text(json{{"op", "lobby_list"}, {"lobbies", rooms}}.dump());
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
}

// Runs one launcher through naming the player Ann, opening Network Settings and confirming with
// Return, then takes the picture. It blocks until the launcher exits, so whatever has to answer
// the client must already run on another thread. The server must be up too, since its port goes
// into the address.
LauncherRun browse(InstallTree& tree, const lobby_test::Server& s) {
    return run_launcher(tree,
                        {.script = "view:netplay;wait:3;text:Ann;" + click_at("np_name_save") + ";wait:2;" +
                                   click_at("np_network_settings") + ";wait:2;key:Return;wait:5;shot:rooms.png;quit",
                         .env = {{"PSX_NET_LOBBY_URL", "ws://127.0.0.1:" + std::to_string(s.port()) + "/"},
                                 {"XDG_CONFIG_HOME", (tree.root / "config").string()}},
                         .shots = {"rooms.png"}});
}

}  // namespace

TEST(LobbyTableProcess, TheRoomBrowserListsTheLobbysRoomsForThisTitle) {
    NEED_XVFB();
    const struct {
        const char* what;
        json rooms;
        // Whether the first row of the room table must show a player count in the picture. The
        // false case matters as much: another game's room must leave that row empty.
        bool row0;
    } cases[] = {
        {"a room of this title", json::array({{{"lobby_id", "r1"}, {"name", "Bo's Lobby"}, {"player_count", 1}}}),
         true},
        {"only another game's room",
         json::array({{{"lobby_id", "r2"}, {"name", "Elsewhere"}, {"game_name", "Another Game"}}}), false},
    };
    for (const auto& c : cases) {
        // A new folder and a new server per case, so neither a saved name nor frames recorded in
        // the first case can satisfy the checks of the second.
        InstallTree tree;
        lobby_test::Server s;
        // Set before the launcher starts, so the welcome is ready when the client upgrades. Frame
        // type 1 is a WebSocket text frame.
        s.answer_upgrade(lobby_test::Server::frame(1, R"({"op":"welcome","player_id":"p-1"})"));
        std::thread lister = answer_list(s, c.rooms);
        const LauncherRun r = browse(tree, s);
        // Joined ahead of the first ASSERT: a failing ASSERT returns from the test, and destroying
        // a thread that is still joinable terminates the program.
        lister.join();
        ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
        // The client spoke as a WebSocket client: masked frames, hello first.
        const auto frames = s.frames();
        // Without this the loop over the frames would pass on an empty list and prove nothing
        // about masking.
        ASSERT_FALSE(frames.empty()) << c.what << "\n" << r.run.err;
        for (const auto& f : frames) EXPECT_TRUE(f.masked);
        const auto hellos = s.texts_with("hello");
        ASSERT_FALSE(hellos.empty());
        // The last hello is the one checked, so an earlier one sent under another name would not
        // fail the test.
        EXPECT_NE(hellos.back().find(R"("display_name":"Ann")"), std::string::npos) << hellos.back();
        EXPECT_FALSE(s.texts_with("list").empty()) << c.what;
        EXPECT_EQ(probe_holds(r.shots.at("rooms.png"), "np_room_row0_players", psx_theme()), c.row0) << c.what;
    }
}

// Pixels of the theme's accent, the colour a chat line's sender is drawn in,
// where the server chat's first line sits.
int first_sender_pixels(const startup_test::Picture& p, const LauncherTheme& th) {
    // The caller only asks whether the count is above zero, so the exact shape of the drawn
    // letters does not matter.
    return pixels_near(p, th.accent, 46, 584, 66, 600);
}

TEST(LobbyTableProcess, TheServerChatShowsTheLobbysLinesAndSendsWhatThePlayerTypes) {
    NEED_XVFB();
    // The silent pass is the control: it shows that accent pixels in that spot come from the chat
    // line and not from the page itself.
    for (const bool line : {true, false}) {
        SCOPED_TRACE(line ? "the lobby said something" : "the lobby said nothing");
        InstallTree tree;
        lobby_test::Server s;
        s.answer_upgrade(lobby_test::Server::frame(1, R"({"op":"welcome","player_id":"p-1"})"));
        // An empty room list is still sent as an answer, so the browser gets its reply with no
        // room in it.
        std::thread lister = answer_list(s, json::array());
        // This is called before any client exists, so the test counts on the server keeping the
        // text until the launcher has connected.
        if (line)
            s.send_text(R"({"op":"server_chat","text":"anyone for a match?","from":"Bo","from_player_id":"p-2"})");
        // The picture is taken before anything is typed, so the player's own line cannot supply
        // the pixels looked for. The wait after the last Return gives the message time to reach
        // the server before the launcher quits.
        const LauncherRun r = run_launcher(
            tree, {.script = "view:netplay;wait:3;text:Ann;" + click_at("np_name_save") + ";wait:2;" +
                             click_at("np_network_settings") + ";wait:2;key:Return;wait:5;shot:chat.png;" +
                             click_at("np_chat_input") + ";wait:1;text:me, in a minute;key:Return;wait:4;quit",
                   .env = {{"PSX_NET_LOBBY_URL", "ws://127.0.0.1:" + std::to_string(s.port()) + "/"},
                           {"XDG_CONFIG_HOME", (tree.root / "config").string()}},
                   .shots = {"chat.png"}});
        lister.join();
        ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
        EXPECT_EQ(first_sender_pixels(r.shots.at("chat.png"), psx_theme()) > 0, line) << "Bo's name heads the chat";
        const auto sent = s.texts_with("server_chat");
        // One Return must give exactly one message. In the first pass the lobby sent a server_chat
        // too, and it is not counted: texts_with holds what the client sent.
        ASSERT_EQ(sent.size(), 1u) << r.run.err;
        const json m = json::parse(sent[0]);
        EXPECT_EQ(m["text"], "me, in a minute");
        EXPECT_FALSE(m["game_name"].get<std::string>().empty()) << "server chat is this title's";
    }
}

TEST(LobbyTableProcess, JoiningARoomAsksTheLobbyWithThisCopysBindDiscAndTheTitleProfilesVersion) {
    NEED_XVFB();
    InstallTree tree;
    lobby_test::Server s;
    s.answer_upgrade(lobby_test::Server::frame(1, R"({"op":"welcome","player_id":"p-1"})"));
    // The room has no game name of its own, so it is listed for this title and fills row 0, the
    // row that the script's join step uses.
    std::thread lister =
        answer_list(s, json::array({{{"lobby_id", "r1"}, {"name", "Bo's Lobby"}, {"player_count", 1}}}));
    // Nothing here answers the join, so the test judges the request alone and not the room page
    // that would follow.
    const LauncherRun r = run_launcher(
        tree, {.script = "view:netplay;wait:3;text:Ann;" + click_at("np_name_save") + ";wait:2;" +
                         click_at("np_network_settings") + ";wait:2;key:Return;wait:5;" + kRow0Join + ";wait:5;quit",
               .env = {{"PSX_NET_LOBBY_URL", "ws://127.0.0.1:" + std::to_string(s.port()) + "/"},
                       {"XDG_CONFIG_HOME", (tree.root / "config").string()}}});
    lister.join();
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    const auto joins = s.texts_with("join");
    ASSERT_EQ(joins.size(), 1u) << r.run.err;
    const json j = json::parse(joins[0]);
    EXPECT_EQ(j["lobby_id"], "r1");
    EXPECT_EQ(j["display_name"], "Ann");
    EXPECT_EQ(j["guest_bind"].get<std::string>().rfind("0.0.0.0:", 0), 0u) << "the launcher's free UDP port";
    EXPECT_EQ(j["game_version"], "kestravo-match-2") << "the title's netplay profile names the version";
    const std::string fp = j["disc_fp"];
    // 64 hex digits stand for 32 bytes. The next check allows lower case only, so a single "A" in
    // the fingerprint would fail.
    EXPECT_EQ(fp.size(), 64u) << "the demo disc's fingerprint: " << fp;
    EXPECT_EQ(fp.find_first_not_of("0123456789abcdef"), std::string::npos) << fp;
    // The list asked for the same version.
    EXPECT_NE(s.texts_with("list").at(0).find(R"("game_version":"kestravo-match-2")"), std::string::npos);
}

// The name the player gives on the netplay page is remembered in
// settings.toml at once, through its writer, beside the other settings.
TEST(LobbyTableProcess, ThePlayersNameIsKeptInSettingsTomlAsItIsGiven) {
    NEED_XVFB();
    InstallTree tree;
    const std::filesystem::path file = tree.root / "app" / "settings.toml";
    std::filesystem::create_directories(file.parent_path());
    // The file starts with a section unrelated to netplay, so a writer that replaced the file
    // instead of updating it would lose the volume and be caught below.
    startup_test::write_text(file, "[audio]\nvolume = 70\n");
    // Only the flag is atomic, because both threads use it at the same time. The text and its time
    // are written by the watcher and read here after the join, which orders the accesses.
    std::atomic<bool> stop{false};
    std::string seen;
    std::chrono::steady_clock::time_point seen_at;
    std::thread watch([&] {
        while (!stop) {
            const std::string now = startup_test::read_text(file);
            // A read that comes too early simply lacks the name, and the loop tries again 20 ms
            // later. The first text that has it is kept, with the time it was noticed.
            if (now.find("player_name = \"Cy\"") != std::string::npos) {
                seen = now;
                seen_at = std::chrono::steady_clock::now();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const LauncherRun r =
        run_launcher(tree, {.script = "view:netplay;wait:3;text:Cy;" + click_at("np_name_save") + ";wait:120;quit",
                            .env = {{"XDG_CONFIG_HOME", (tree.root / "config").string()}}});
    // Taken before the watcher is joined, so that the join adds nothing to the measured gap. A
    // name noticed 1.9 s before this point passes the check at the end; one noticed 0.1 s before
    // it fails.
    const auto ended = std::chrono::steady_clock::now();
    // A watcher that never finds the name has no time limit of its own, so without this the join
    // would never return.
    stop = true;
    watch.join();
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    ASSERT_FALSE(seen.empty()) << "the name did not reach settings.toml while the launcher ran\n"
                               << startup_test::read_text(file) << r.run.err;
    EXPECT_NE(seen.find("volume = 70"), std::string::npos) << "the other settings stay: " << seen;
    // The script waits two seconds after the name: the launcher's own
    // write-back at its close would come later.
    EXPECT_GT(ended - seen_at, std::chrono::milliseconds(1000)) << "the name was written only as the launcher closed";
}

// In a lobby room a guest's drag of its own row onto a taken seat asks the
// server for a swap with the player there, and the server's kick takes the
// guest out of the room.
TEST(LobbyTableProcess, AGuestsDragAsksTheLobbyForASeatSwapAndAKickEndsItsRoom) {
    NEED_XVFB();
    InstallTree tree;
    lobby_test::Server s;
    s.answer_upgrade(lobby_test::Server::frame(1, R"({"op":"welcome","player_id":"p-1"})"));
    std::thread lister =
        answer_list(s, json::array({{{"lobby_id", "r1"}, {"name", "Bo's Lobby"}, {"player_count", 1}}}));
    // Plays the lobby's side of the room: it answers the join with a seat and the swap request
    // with a kick. One 30-second limit covers both steps, so the later join cannot hang.
    std::thread room([&s] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The server keeps the texts it has received, so the join is found again at every poll.
        // Without this flag the "joined" answer would go out every 20 ms.
        bool joined = false;
        while (std::chrono::steady_clock::now() < end) {
            if (!joined && !s.texts_with("join").empty()) {
                // Player p-1 is the id given in the welcome, which makes slot 1 the launcher's own
                // seat and leaves slot 0 to the host Bo. Both seats are taken, so a drag onto slot
                // 0 is a swap and not a move to a free seat.
                s.send_text(json{{"op", "joined"},
                                 {"lobby_id", "r1"},
                                 {"host_player_id", "p-host"},
                                 {"local_slot", 1},
                                 {"slots",
                                  {{{"slot", 0}, {"player_id", "p-host"}, {"display_name", "Bo"}, {"ready", true}},
                                   {{"slot", 1}, {"player_id", "p-1"}, {"display_name", "Ann"}}}}}
                                .dump());
                joined = true;
            }
            // The kick waits for the swap request, since the guest must still be in the room when
            // the drag happens.
            if (joined && !s.texts_with("seat_swap_request").empty()) {
                s.send_text(R"({"op":"kicked"})");
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    // The drag keeps x at 38 and goes up from y 222, the guest's row, to y 176, the host's. The
    // closing leave command is a probe: its refusal in the log shows that the kick had already
    // ended the room.
    const LauncherRun r =
        run_launcher(tree, {.script = "view:netplay;wait:3;text:Ann;" + click_at("np_name_save") + ";wait:2;" +
                                      click_at("np_network_settings") + ";wait:2;key:Return;wait:5;" + kRow0Join +
                                      ";wait:10;drag:38,222,38,176;wait:60;netplay:leave;quit",
                            .env = {{"PSX_NET_LOBBY_URL", "ws://127.0.0.1:" + std::to_string(s.port()) + "/"},
                                    {"XDG_CONFIG_HOME", (tree.root / "config").string()}},
                            .shots = {"room.png"}});
    lister.join();
    room.join();
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    const auto asks = s.texts_with("seat_swap_request");
    ASSERT_EQ(asks.size(), 1u) << r.run.err;
    EXPECT_EQ(json::parse(asks[0])["target_slot"], 0);
    EXPECT_NE(r.run.err.find("[dbg] netplay command refused: leave"), std::string::npos)
        << "the kicked guest was still in the room\n"
        << r.run.err;
}

// The lobby address a run dials: PSX_NET_LOBBY_URL over the one Network
// Settings saved; confirming the dialog as it shows it dials that address
// and saves nothing, so the variable never becomes the saved choice.
TEST(LobbyTableProcess, TheLobbyVariableWinsForTheRunAndIsNeverSaved) {
    NEED_XVFB();
    const struct {
        const char* what;
        bool saved, variable;
    } cases[] = {{"variable only", false, true}, {"saved only", true, false}, {"both", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InstallTree tree;
        // Two servers, one for each address, let the test see which was dialled. They listen at
        // the same time, so their ports differ.
        lobby_test::Server saved_server, variable_server;
        for (lobby_test::Server* s : {&saved_server, &variable_server})
            s->answer_upgrade(lobby_test::Server::frame(1, R"({"op":"welcome","player_id":"p-1"})"));
        // The closing slash also keeps the searches below exact: an address ending in ":5000/" is
        // not found inside one ending in ":50001/".
        const std::string saved_url = "ws://127.0.0.1:" + std::to_string(saved_server.port()) + "/";
        const std::string variable_url = "ws://127.0.0.1:" + std::to_string(variable_server.port()) + "/";
        // This lies under the folder that XDG_CONFIG_HOME names for the run, so the launcher reads
        // the file written here and saves to the same place.
        const std::filesystem::path settings = tree.root / "config" / "psxmorvek" / "netplay" / "network settings";
        std::filesystem::create_directories(settings.parent_path());
        if (c.saved) startup_test::write_text(settings, "lobby_url=" + saved_url + "\npreferred_port=7777\n");
        std::map<std::string, std::string> env = {{"XDG_CONFIG_HOME", (tree.root / "config").string()}};
        if (c.variable) env["PSX_NET_LOBBY_URL"] = variable_url;
        const LauncherRun r =
            run_launcher(tree, {.script = "view:netplay;wait:3;text:Ann;" + click_at("np_name_save") + ";wait:2;" +
                                          click_at("np_network_settings") + ";wait:2;key:Return;wait:5;quit",
                                .env = env});
        ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
        EXPECT_EQ(variable_server.upgraded(), c.variable) << r.run.err;
        // The saved address is dialled only when no variable is set: "saved only" expects true
        // here, while "both" expects false although an address is saved.
        EXPECT_EQ(saved_server.upgraded(), c.saved && !c.variable) << r.run.err;
        const std::string kept = startup_test::read_text(settings);
        const std::string toml = startup_test::read_text(tree.root / "app" / "settings.toml");
        EXPECT_EQ(kept.find(variable_url), std::string::npos) << kept;
        EXPECT_EQ(toml.find(variable_url), std::string::npos) << toml;
        // Confirming the dialog must also leave the earlier saved address in place, not just keep
        // the variable's address out.
        if (c.saved) { EXPECT_NE(kept.find("lobby_url=" + saved_url), std::string::npos) << kept; }
    }
}

// A host whose build has no OpenBIOS boots the boot ROM beside its program;
// its room says so: the guest's page names that file and its CRC32 rather
// than OpenBIOS. Both launchers meet in a room on the lobby server program.
TEST(LobbyTableProcess, AGuestsPageNamesTheBiosFileTheHostsSessionBoots) {
    NEED_XVFB();
    namespace fs = std::filesystem;
    InstallTree host_tree, guest_tree;
    for (InstallTree* t : {&host_tree, &guest_tree}) install_with_packages(*t);
    // Only the host's folder gets this file, so the guest can learn its name and CRC32 only
    // through the room.
    startup_test::write_bios(host_tree.root / "app", "bootrom.rom");
    LobbyServer server(host_tree.root / "lobby");
    ASSERT_FALSE(server.url.empty());
    const int room_port = dbgtest::free_port();
    ASSERT_GT(room_port, 0);
    startup_test::write_text(host_tree.root / "config" / "psxmorvek" / "netplay" / "network settings",
                             "preferred_port=" + std::to_string(room_port) + "\n");
    // The public lobby wants a signed-in host: the account the server program knows.
    startup_test::write_text(host_tree.root / "app" / "netplay_secret", "acct1 S3CRET\n");
    // This call replaces the file's mode, leaving read and write for the owner. The next one only
    // takes bits away from the folder: 0775 would become 0755.
    fs::permissions(host_tree.root / "app" / "netplay_secret", fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(host_tree.root / "app", fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove);
    // The host's name comes from this file, which is why its script has no naming step while the
    // guest's types one.
    startup_test::write_text(host_tree.root / "app" / "settings.toml", "[netplay]\nplayer_name = \"Bo\"\n");
    auto env = [&](const InstallTree& t) {
        return std::map<std::string, std::string>{{"PSX_NET_LOBBY_URL", server.url},
                                                  {"MNET_HOST_ICE_BIND", "127.0.0.1"},
                                                  {"MNET_HOST_ICE_NO_STUN", "1"},
                                                  {"XDG_CONFIG_HOME", (t.root / "config").string()}};
    };
    const std::string online = "view:netplay_mode;within:900:netplay:wait-signed-in;wait:2;" +
                               click_at("np_mode_online") + ";within:900:netplay:wait-connected;wait:2;";
    LauncherRun host;
    // run_launcher blocks until its launcher exits, and the two must be in the room together, so
    // the host runs on a thread of its own. Its result is declared outside and may be read only
    // after the join.
    std::thread host_thread([&] {
        host = run_launcher(host_tree, {.script = online + click_at("np_footer_host") + ";wait:4;" + kCreateLobby +
                                                  ";wait:30;" + "within:900:netplay:wait-players=2;wait:120;quit",
                                        .env = env(host_tree),
                                        .bios = false});
    });
    // The guest waits until one room is listed before it joins, because the host may open its room
    // later than the guest reaches the browser. The host in turn stays until two players are
    // seated.
    const LauncherRun guest =
        run_launcher(guest_tree, {.script = "view:netplay;wait:3;text:Ann;" + click_at("np_name_save") + ";wait:2;" +
                                            click_at("np_network_settings") + ";wait:2;key:Return;wait:5;" +
                                            "within:900:netplay:wait-rooms=1;wait:2;" + kRow0Join +
                                            ";wait:30;within:600:netplay:bios-line;wait:5;shot:room.png;quit",
                                  .env = env(guest_tree),
                                  .shots = {"room.png"}});
    host_thread.join();
    const std::string host_log = host.run.out + host.run.err, guest_log = guest.run.out + guest.run.err;
    ASSERT_EQ(guest.run.exit_code, 0) << guest_log;
    // Kept in a named string because the match results point into the text they were found in; it
    // must outlive their use, as guest_log must for the second search.
    const std::string server_log = server.log();
    std::smatch sent, shown;
    // The log holds the message with escaped quotes, so the pattern looks for a backslash before
    // each quote. Excluding the closing brace keeps the match inside the bios_offer object, and
    // the eight digits captured are the CRC32.
    ASSERT_TRUE(std::regex_search(server_log, sent,
                                  std::regex(R"re(\\"bios_offer\\":\{[^}]*\\"file\\":\\"bootrom\.rom\\",)re"
                                             R"re(\\"file_crc\\":\\"([0-9a-f]{8})\\")re")))
        << "the host's offer names its boot ROM\n"
        << server_log << host_log;
    ASSERT_TRUE(std::regex_search(
        guest_log, shown,
        std::regex(
            R"(\[dbg\] netplay-bios-line Host has selected bootrom\.rom \(CRC32 ([0-9A-F]{8})\) for this session\.)")))
        << guest_log << host_log;
    std::string crc = sent[1].str();
    // The offer writes the CRC in lower case and the page in upper case, so 1a2b3c4d becomes
    // 1A2B3C4D before they are compared. The cast is needed because toupper is undefined for
    // negative char values.
    for (char& ch : crc) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(shown[1].str(), crc);
    EXPECT_EQ(guest_log.find("Host has selected OpenBIOS"), std::string::npos) << guest_log;
    // The line is drawn under the seats, in the theme's good colour.
    EXPECT_GT(pixels_near(guest.shots.at("room.png"), psx_theme().good, 24, 260, 480, 278), 40);
}
