// The way back into the room after a match, against a stand-in for the
// launcher window: what each of its results does to the program and to the
// room, and whether the launcher is told to open back in the room.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "lobby/lobby_client.h"
#include "morvek_launcher.h"
#include "psx_lobby.h"
#include "startup/launcher_bridge.h"
#include "startup/launcher_start.h"
#include "startup/startup_options.h"

namespace fs = std::filesystem;

namespace {

// Drives the return to the launcher after a match once per row of a case table, and checks the
// exit code, the console text and what was done to the room. fake_window stands in for the window
// and a two-function netplay table for the room. Neither captures anything, so both report through
// the one global s_window, which must be fresh for each case.
struct Window {
    int32_t result = LAUNCHER_RUN_CLOSED;
    int32_t auto_join = -1;
    bool had_table = false;
    int runs = 0;
    int leaves = 0;
} s_window;

int32_t fake_window(const char*, MorvekLauncherCSettings*, const MorvekLauncherCGameInfo* info, const char*,
                    const char*, char*, size_t) {
    ++s_window.runs;
    // A null info leaves -1, which no case expects, so it cannot pass for a 0.
    s_window.auto_join = info ? info->netplay_auto_join : -1;
    s_window.had_table = info && info->netplay;
    return s_window.result;
}

TEST(LobbyLoop, EachEndOfTheLauncherAfterAMatchEndsTheProgramAsItShould) {
    const fs::path dir = fs::temp_directory_path() / ("kv_lobby_loop_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string argv0 = (dir / "kestravo").string();
    g_launcher_title.settings_path = (dir / "settings.toml").string();
    g_launcher_title.netplay_players = 2;
    // A table of the room's own, so nothing but the stand-in is asked.
    static MorvekLauncherCNetplayCallbacks table{};
    table.leave = [](void*, int32_t) { ++s_window.leaves; };
    // Stays 1 even after a leave, so the count in leaves is what shows that the room was left.
    table.in_lobby = [](void*) -> int32_t { return 1; };
    launcher_register_netplay_table(&table);
    launcher_start_set_window_run(fake_window);
    struct Case {
        const char* what;
        int32_t result;
        bool automatch, from_menu;
        int exit_code;
        // The netplay_auto_join the window should receive: 1 to open back in the room, 0 for the
        // automatch room and for the game started from the menu.
        int32_t back_to_room;
        int leaves;
        const char* out_line;
    } const cases[] = {
        {"closed: the room and the lobby are left", LAUNCHER_RUN_CLOSED, false, false, 0, 1, 1,
         "psxmorvek: launcher closed; exiting."},
        {"a relaunch this build cannot make", LAUNCHER_RUN_RELAUNCH, false, false, 1, 1, 0,
         "is not offered by this build"},
        {"no window: the program ends", LAUNCHER_RUN_NO_WINDOW, false, false, 0, 1, 0, "after the match; exiting."},
        {"an automatch room is left first", LAUNCHER_RUN_CLOSED, true, false, 0, 0, 1,
         "psxmorvek: launcher closed; exiting."},
        {"from a game of one's own", LAUNCHER_RUN_NO_WINDOW, false, true, 0, 0, 0, "after the match; exiting."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto client = std::make_unique<lobby::Client>();
        client->in_room = true;
        client->am.room = c.automatch;
        // Passes a bare pointer while the unique_ptr keeps ownership, so use(nullptr) at the end
        // of the pass has to run before client is destroyed.
        lobby::use(client.get());
        // The reset comes before the result is set; the other way round every case would run as
        // LAUNCHER_RUN_CLOSED.
        s_window = Window{};
        s_window.result = c.result;
        PSXMorvekV4::StartupOptions o;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const int rc = launcher_lobby_rematch(o, fs::path(), argv0.c_str(), false, c.from_menu);
        // Both captures end before the first check, so a failure's text is not swallowed.
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, c.exit_code) << out << err;
        EXPECT_EQ(s_window.runs, 1);
        EXPECT_TRUE(s_window.had_table);
        EXPECT_EQ(s_window.auto_join, c.back_to_room);
        EXPECT_EQ(s_window.leaves, c.leaves);
        EXPECT_NE(out.find(c.out_line), std::string::npos) << out;
        // No row leads to another match, so the rematch line must be absent from all of them.
        EXPECT_EQ(out.find("rematch from lobby"), std::string::npos) << out;
        const bool said =
            err.find("psxmorvek: leaving the automatch room (no host to rematch with)") != std::string::npos;
        EXPECT_EQ(said, c.automatch) << err;
        if (c.automatch) { EXPECT_FALSE(client->in_room); }
        lobby::use(nullptr);
    }
    launcher_start_set_window_run(nullptr);
    launcher_register_netplay_table(nullptr);
    fs::remove_all(dir);
}

}  // namespace
