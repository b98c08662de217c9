// kestravo's own netplay table over the lobby client: with a lobby address
// given, the launcher's room browser connects to it and lists the rooms the
// lobby sends for this title. The lobby is a loopback server inside the test.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "../netplay/lobby/lobby_test_server.h"
#include "launcher_case.h"

using namespace launcher_test;
using nlohmann::json;
using startup_test::InstallTree;

namespace {

// Waits for the client's "list" and answers with `rooms`, each given the
// game name that list asked for unless it names its own.
std::thread answer_list(lobby_test::Server& s, json rooms) {
    return std::thread([&s, rooms]() mutable {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            const auto lists = s.texts_with("list");
            if (!lists.empty()) {
                const json l = json::parse(lists[0], nullptr, false);
                const std::string game = l.is_object() ? l.value("game_name", "") : "";
                for (json& r : rooms)
                    if (!r.contains("game_name")) r["game_name"] = game;
                s.send_text(json{{"op", "lobby_list"}, {"lobbies", rooms}}.dump());
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
}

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
        bool row0;
    } cases[] = {
        {"a room of this title", json::array({{{"lobby_id", "r1"}, {"name", "Bo's Lobby"}, {"player_count", 1}}}),
         true},
        {"only another game's room",
         json::array({{{"lobby_id", "r2"}, {"name", "Elsewhere"}, {"game_name", "Another Game"}}}), false},
    };
    for (const auto& c : cases) {
        InstallTree tree;
        lobby_test::Server s;
        s.answer_upgrade(lobby_test::Server::frame(1, R"({"op":"welcome","player_id":"p-1"})"));
        std::thread lister = answer_list(s, c.rooms);
        const LauncherRun r = browse(tree, s);
        lister.join();
        ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
        // The client spoke as a WebSocket client: masked frames, hello first.
        const auto frames = s.frames();
        ASSERT_FALSE(frames.empty()) << c.what << "\n" << r.run.err;
        for (const auto& f : frames) EXPECT_TRUE(f.masked);
        const auto hellos = s.texts_with("hello");
        ASSERT_FALSE(hellos.empty());
        EXPECT_NE(hellos.back().find(R"("display_name":"Ann")"), std::string::npos) << hellos.back();
        EXPECT_FALSE(s.texts_with("list").empty()) << c.what;
        EXPECT_EQ(probe_holds(r.shots.at("rooms.png"), "np_room_row0_players", psx_theme()), c.row0) << c.what;
    }
}
