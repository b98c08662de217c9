// The lobby page as players meet it: kestravo without a table (nothing but
// an empty body, the script's netplay commands refused) and kestravo-nptest,
// whose scripted table seats a room and logs what the launcher asked of it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "debug_client.h"
#include "launcher_case.h"
#include "launcher_netplay.h"

namespace fs = std::filesystem;
using namespace launcher_test;
using startup_test::InstallTree;

namespace {

// Ann hosts on this machine in P1; Bo sits in P2 and Dee watches from S1.
const char* const kRoom = R"({
  "connected": false, "player_name": "Ann", "local_ip": "127.0.0.1", "join_answer": 0,
  "room": {"in_lobby": true, "host": true, "slots": 4, "spectators": 2, "first_spectator": 4,
    "members": [{"name": "Ann", "seat": 0, "host": true, "local": true, "ready": true, "rtt": 0, "bios": 1, "scph": true},
                {"name": "Bo", "seat": 1, "ready": true, "rtt": 48, "country": "JP", "bios": 1, "scph": true},
                {"name": "Dee", "seat": 4, "spectator": true, "rtt": 30}]}
})";

// Runs the launcher against a scripted room and judges it by three traces: its stderr, the
// pictures its script takes, and the log of calls the table received. A test builds a LobbyCase,
// passes run() a script and the changes to kRoom it needs, then reads calls() for what that run
// asked of the table. The table script, the log and the config directory all live in the case's
// own tree, so two cases share nothing, while two runs of one case share the config.
struct LobbyCase {
    InstallTree tree;
    LobbyCase() {
        fs::create_directories(tree.root / "app");
        // The test program takes the name kestravo inside the tree. A hard link needs both paths
        // on one filesystem; on failure this overload throws and the test fails there.
        fs::create_hard_link(KV_NPTEST_BIN, tree.root / "app" / "kestravo");
    }
    // kRoom with `changes` merged over it.
    LauncherRun run(const std::string& script, const std::vector<std::string>& shots,
                    const nlohmann::json& changes = nlohmann::json::object(), bool disc = true) {
        // Parsed anew for each run, so one run's changes never carry into the next. merge_patch
        // merges objects key by key but replaces arrays whole: {"room": {"swap_requests": 2}}
        // keeps all three members, while a patch that holds "members" must list everyone who
        // should be in the room. A key merely left out of a patch object keeps kRoom's value.
        nlohmann::json table = nlohmann::json::parse(kRoom);
        table.merge_patch(changes);
        startup_test::write_text(tree.root / "np.json", table.dump());
        // Without this, a second run of the same case could be judged by the first one's calls:
        // the swapped-word check below expects no "join " although the run before it did join.
        fs::remove(log_path());
        return run_launcher(tree, {.script = script,
                                   .env = {{"KV_NP_SCRIPT", (tree.root / "np.json").string()},
                                           {"KV_NP_LOG", log_path().string()},
                                           {"XDG_CONFIG_HOME", (tree.root / "config").string()}},
                                   .disc = disc,
                                   .shots = shots});
    }
    fs::path log_path() const { return tree.root / "np.log"; }
    // A log that was never written reads as empty, so a check that some call is absent also holds
    // when the launcher did nothing; the tests pair such checks with one on the exit code, stderr
    // or another call.
    std::string calls() const { return fs::exists(log_path()) ? startup_test::read_text(log_path()) : ""; }
};

// The search resumes one character after each hit, so overlapping hits count too: "--" is found
// twice in "---". `what` must not be empty, since an empty string matches at every position.
size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

// A one-player title gets no netplay table from kestravo (the two-player
// demo does).
TEST(LobbyPageProcess, WithoutATableTheLobbyIsEmptyAndRoomCodesAreRefused) {
    NEED_XVFB();
    InstallTree tree;
    std::string title =
        startup_test::read_text(std::filesystem::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.game.toml");
    // The edit relies on the demo's exact spelling. "players = 2" is 11 characters long, the
    // length replaced below, and the assertion stops the test before replace() could throw on
    // npos.
    const size_t at = title.find("players = 2");
    ASSERT_NE(at, std::string::npos);
    title.replace(at, 11, "players = 1");
    startup_test::write_text(tree.root / "one.game.toml", title);
    const LauncherRun r = run_launcher(tree, {.script = "view:lobby;wait:3;shot:lobby.png;netplay:room-code;quit",
                                              .args = {"--game", (tree.root / "one.game.toml").string()},
                                              .shots = {"lobby.png"}});
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_NE(r.run.err.find("[dbg] netplay command refused: room-code"), std::string::npos) << r.run.err;
    const LauncherTheme th = psx_theme();
    // The header has to be drawn for the missing seat row to mean anything; a blank picture would
    // lack the row as well.
    EXPECT_TRUE(probe_holds(r.shots.at("lobby.png"), "header_title", th));
    EXPECT_TRUE(probe_holds(r.shots.at("lobby.png"), "body_center", th)) << "the body is empty";
    EXPECT_FALSE(probe_holds(r.shots.at("lobby.png"), "lobby_seat_row0", th));
}

TEST(LobbyPageProcess, AHostsRoomCodeJoinsTheGuestToItsAddressAndASwappedWordIsRefused) {
    NEED_XVFB();
    // A port of this test's own: one picked from the launcher's range can be
    // taken by a neighbouring test's room between the pick and the host's check.
    const int port = dbgtest::free_port();
    // Rules out a failed pick and also port 7777 itself, for which the word count checked below
    // would not hold.
    ASSERT_GT(port, 7777);
    const std::string endpoint = "127.0.0.1:" + std::to_string(port);
    // A hosts a LAN room of its own: out of any room at start.
    nlohmann::json fresh = {{"room", {{"in_lobby", false}, {"slots", 2}, {"spectators", 0}}}};
    // The patch replaces the member array whole, so Ann has to be listed again; Bo and Dee drop
    // out. json::array makes it plain that the single object is an element of a list.
    fresh["room"]["members"] = nlohmann::json::array({nlohmann::json::parse(kRoom)["room"]["members"][0]});
    LobbyCase a;
    const LauncherRun host =
        a.run("netplay:host=" + endpoint + ";netplay:room-code;wait:4;shot:host.png;quit", {"host.png"}, fresh);
    ASSERT_EQ(host.run.exit_code, 0) << host.run.err;
    // max=2 comes from the two slots in `fresh`; kRoom alone has four.
    EXPECT_NE(a.calls().find("create Native LAN check " + endpoint + " password= lan=1 max=2\n"), std::string::npos)
        << a.calls();
    std::smatch found;
    // The match refers into host.run.err, which outlives it, and the code is copied out as a
    // string just below. Everything after depends on that code, hence the assertion.
    ASSERT_TRUE(std::regex_search(host.run.err, found, std::regex(R"(\[dbg\] netplay-room-code ([A-Z-]+)\n)")))
        << host.run.err;
    const std::string code = found[1];
    // Seven hyphens separate eight words.
    EXPECT_EQ(count_of(code, "-"), 7u) << code << ": eight words for a port other than 7777";
    const LauncherTheme th = psx_theme();
    EXPECT_TRUE(probe_holds(host.shots.at("host.png"), "room_code_card", th)) << "the host's lobby shows the card";

    // A second tree, so that the code is the only thing the guest gets from the host. The host's
    // launcher has already quit by now: what is tested is the address the guest asks its table to
    // join, not a connection.
    LobbyCase b;
    const LauncherRun join = b.run("netplay:join-code=" + code + ",0.0.0.0:7779;quit", {}, fresh);
    ASSERT_EQ(join.run.exit_code, 0) << join.run.err;
    EXPECT_NE(join.run.err.find("[dbg] netplay-join-code ok\n"), std::string::npos) << join.run.err;
    EXPECT_NE(b.calls().find("join lan:" + endpoint + "\n"), std::string::npos) << b.calls();

    // The last word swapped for another never joins.
    const std::string last = code.substr(code.rfind('-') + 1);
    // The replacement must differ from the real last word: a code ending in -ACORN becomes -ALPHA,
    // and any other ending becomes -ACORN. The hyphen stays, so the word count does not change.
    const std::string other = code.substr(0, code.rfind('-') + 1) + (last == "ACORN" ? "ALPHA" : "ACORN");
    const LauncherRun wrong = b.run("netplay:join-code=" + other + ",0.0.0.0:7779;quit", {}, fresh);
    EXPECT_NE(wrong.run.err.find("[dbg] netplay-join-code refused: This code does not check out: a word is mistyped "
                                 "or two are swapped.\n"),
              std::string::npos)
        << wrong.run.err;
    EXPECT_EQ(b.calls().find("join "), std::string::npos) << b.calls();
}

TEST(LobbyPageProcess, ARoomShowsItsSeatsSpectatorsAndLatencyAndTheHostKicks) {
    NEED_XVFB();
    LobbyCase c;
    // The pointer rests on the header: no row is lit by it.
    const LauncherRun r = c.run("netplay:wait-players=3;hover:900,40;wait:4;shot:room.png;" + click_at("lobby_kick0") +
                                    ";wait:2;netplay:wait-players=5;quit",
                                {"room.png"});
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    // Dee counts although she only watches: two players and one spectator satisfy wait-players=3.
    // The wait for 5 cannot be met and is refused, yet the script still goes on to quit.
    EXPECT_EQ(r.run.err.find("refused: wait-players=3"), std::string::npos) << "three members: at once";
    EXPECT_NE(r.run.err.find("[dbg] netplay command refused: wait-players=5"), std::string::npos) << r.run.err;
    const LauncherTheme th = psx_theme();
    const startup_test::Picture& shot = r.shots.at("room.png");
    EXPECT_TRUE(probe_holds(shot, "lobby_seat_row0", th));
    EXPECT_TRUE(probe_holds(shot, "lobby_latency1", th)) << "Bo's 48 ms";
    EXPECT_FALSE(probe_holds(shot, "lobby_latency0", th)) << "the local player's latency is a dash";
    EXPECT_FALSE(probe_holds(shot, "lobby_latency2", th)) << "an open seat's latency is a dash";
    // Dee's seat is 4 and first_spectator is 4, so she has spectator row 0.
    EXPECT_TRUE(probe_holds(shot, "lobby_spectator0_watching", th)) << "Dee is Watching";
    EXPECT_FALSE(probe_holds(shot, "lobby_spectator1_watching", th)) << "an open spectator seat is Waiting";
    EXPECT_TRUE(probe_holds(shot, "lobby_kick0", th)) << "the host can kick Bo";
    // The 0 in lobby_kick0 is not a seat number: the button belongs to Bo, and the table is told
    // his seat, 1.
    EXPECT_NE(c.calls().find("kick_member 1\n"), std::string::npos) << c.calls();
}

TEST(LobbyPageProcess, KeepingTheSeatDeclinesTheNextRequestWithoutAModal) {
    NEED_XVFB();
    LobbyCase c;
    // Two requests are scripted so that the second arrives after the answer to the first; a single
    // one could not show that later requests are declined unasked.
    const nlohmann::json asks = {{"room", {{"swap_requests", 2}, {"swap_from", "Bo"}, {"swap_seat", 1}}}};
    const LauncherRun r = c.run("wait:4;shot:ask.png;" + click_at("swap_keep") + ";wait:4;shot:kept.png;quit",
                                {"ask.png", "kept.png"}, asks);
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    const LauncherTheme th = psx_theme();
    EXPECT_TRUE(probe_holds(r.shots.at("ask.png"), "swap_modal", th));
    EXPECT_FALSE(probe_holds(r.shots.at("ask.png"), "lobby_decline_line", th));
    EXPECT_FALSE(probe_holds(r.shots.at("kept.png"), "swap_modal", th)) << "the second request opens nothing";
    EXPECT_TRUE(probe_holds(r.shots.at("kept.png"), "lobby_decline_line", th));
    // One refusal comes from the click and one from the launcher by itself, so a count of 1 would
    // mean the second request was left unanswered.
    EXPECT_EQ(count_of(c.calls(), "seat_swap_respond 0\n"), 2u) << c.calls();
    EXPECT_EQ(c.calls().find("seat_swap_respond 1"), std::string::npos) << c.calls();
}

TEST(LobbyPageProcess, WithoutADiscTheRomModalAsksAndLaterPutsItAway) {
    NEED_XVFB();
    LobbyCase c;
    // The final false starts the launcher without a disc, which is what brings the modal up.
    const LauncherRun r = c.run("wait:4;shot:rom.png;" + click_at("rom_later") + ";wait:6;shot:later.png;quit",
                                {"rom.png", "later.png"}, nlohmann::json::object(), false);
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    const LauncherTheme th = psx_theme();
    EXPECT_TRUE(probe_holds(r.shots.at("rom.png"), "rom_needed_modal", th));
    EXPECT_FALSE(probe_holds(r.shots.at("later.png"), "rom_needed_modal", th)) << "Later keeps it away";
}

// Media gone again after they returned bring the modal back: Later holds
// only while they stay missing.
TEST(LobbyPageProcess, TheRomModalComesBackOnceMediaReturnedAndWentAgain) {
    NEED_XVFB();
    LobbyCase c;
    const std::string cue = (fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.cue").string();
    // The script goes through missing, put away, returned and missing again. "rom:" with a path
    // supplies the disc and "rom:" with nothing takes it away; the picture in between shows that
    // the modal stays shut while the disc is there.
    const LauncherRun r = c.run("wait:4;" + click_at("rom_later") + ";wait:4;shot:later.png;rom:" + cue +
                                    ";wait:4;shot:back.png;rom:;wait:4;shot:again.png;quit",
                                {"later.png", "back.png", "again.png"}, nlohmann::json::object(), false);
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    const LauncherTheme th = psx_theme();
    EXPECT_FALSE(probe_holds(r.shots.at("later.png"), "rom_needed_modal", th));
    EXPECT_FALSE(probe_holds(r.shots.at("back.png"), "rom_needed_modal", th)) << "the disc is there";
    EXPECT_TRUE(probe_holds(r.shots.at("again.png"), "rom_needed_modal", th)) << "missing again: it asks again";
}

// Seat rows dragged onto others: what reaches the table and the status line
// each refusal leaves.
TEST(LobbyPageProcess, DraggingSeatRowsMovesAsksOrRefusesWithAStatus) {
    NEED_XVFB();
    nlohmann::json guest_room = nlohmann::json::parse(kRoom)["room"];
    // Set to false rather than erased, because the patch would leave kRoom's true in place for a
    // missing key. Erasing inside members works, since that array is replaced whole.
    guest_room["host"] = false;
    guest_room["members"][0].erase("host");
    guest_room["members"][1]["host"] = true;
    // Seats count from 0 in the calls and from 1 in the texts, so a move to seat 2 is reported as
    // P3. The answers of -1 make the table refuse a move, which is how the "Could not move" lines
    // are reached.
    const struct {
        const char* name;
        nlohmann::json changes;
        const char *from, *to;
        const char* call;  // the table's call, or "" for none
        const char* status;  // the status line after
    } kCases[] = {
        {"the host to an open seat",
         {{"room", {{"move_self_answer", -1}}}},
         "lobby_handle0",
         "lobby_handle2",
         "seat_move_self 2\n",
         "Could not move to P3 (seat refused by the host)."},
        {"the host into the spectators", nlohmann::json::object(), "lobby_handle0", "lobby_spectator_handle1", "",
         "This room cannot run the match with the host in the spectator table."},
        {"a guest moved by the host",
         {{"room", {{"move_answer", -1}}}},
         "lobby_handle1",
         "lobby_handle2",
         "move_member 1 2\n",
         "Could not move Bo to P3."},
        {"a guest onto the host's seat",
         {{"room", guest_room}},
         "lobby_handle0",
         "lobby_handle1",
         "seat_swap_request 1\n",
         ""},
        {"a row onto itself", nlohmann::json::object(), "lobby_handle0", "lobby_handle0", "", ""},
    };
    for (const auto& k : kCases) {
        SCOPED_TRACE(k.name);
        LobbyCase c;
        const LauncherRun r =
            c.run("wait:4;" + drag_between(k.from, k.to) + ";wait:3;netplay:status;quit", {}, k.changes);
        ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
        // The newline right after the status makes the match exact, so an empty status passes only
        // when the line really is empty.
        EXPECT_NE(r.run.err.find(std::string("[dbg] netplay-status ") + k.status + "\n"), std::string::npos)
            << r.run.err;
        const std::string calls = c.calls();
        if (*k.call) { EXPECT_NE(calls.find(k.call), std::string::npos) << calls; }
        for (const char* other : {"seat_move_self", "move_member", "seat_swap_request"}) {
            // rfind(other, 0) asks whether the expected call starts with this name. For
            // "move_member 1 2" the other two names must be absent from the log; for a case
            // without a call all three must be.
            if (!*k.call || std::string(k.call).rfind(other, 0) != 0) {
                EXPECT_EQ(calls.find(std::string(other) + " "), std::string::npos) << calls;
            }
        }
    }
}

TEST(LobbyPageProcess, PlayWaitsForTheGuestToBeReadyAndStartsOnce) {
    NEED_XVFB();
    LobbyCase c;
    nlohmann::json room = nlohmann::json::parse(kRoom)["room"];
    room["members"][1].erase("ready");
    // Bo starts out not ready and becomes so at the table's pump 40. The script has no wait of its
    // own before netplay:play, so the holding back has to come from that command.
    room["members"][1]["ready_at_pump"] = 40;
    const LauncherRun r = c.run("netplay:play;wait:2;quit", {}, {{"room", room}});
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    // 48 is Bo's rtt from kRoom.
    EXPECT_NE(r.run.err.find("[dbg] netplay-start rtt_ms=48 "), std::string::npos) << r.run.err;
    std::smatch found;
    // Kept in a variable because the match refers into the searched string; a temporary from
    // calls() would be gone before found[1] is read.
    const std::string calls = c.calls();
    ASSERT_TRUE(std::regex_search(calls, found, std::regex(R"(request_start 1 pumps=(\d+)\n)"))) << calls;
    EXPECT_GE(std::stoi(found[1]), 40) << "play answered 0 while Bo was not ready";
    EXPECT_EQ(calls.find("request_start 2"), std::string::npos) << calls;
}

TEST(LobbyPageProcess, LobbySettingsSendsATypedDelayClamped) {
    NEED_XVFB();
    LobbyCase c;
    // Manual delay is chosen before the box is clicked and typed into, and Return commits the
    // text. The typed 99 should reach the table as 20.
    const LauncherRun r = c.run("wait:4;" + click_at("lobby_settings_button") + ";wait:3;shot:settings.png;" +
                                    click_at("lobby_manual_delay") + ";wait:2;" + click_at("lobby_delay_box") +
                                    ";wait:2;text:99;wait:2;key:Return;wait:2;quit",
                                {"settings.png"});
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_TRUE(probe_holds(r.shots.at("settings.png"), "lobby_settings_modal", psx_theme()));
    EXPECT_NE(c.calls().find("input_delay_set 20\n"), std::string::npos) << c.calls();
    // Also rules out the raw value being sent first and corrected afterwards.
    EXPECT_EQ(c.calls().find("input_delay_set 99"), std::string::npos) << c.calls();
}

TEST(LobbyPageProcess, AGuestSeesTheHostsModPlanAndWhyADownloadWouldNotHelp) {
    NEED_XVFB();
    LobbyCase c;
    // Bo hosts; Ann, a guest, lacks the one mod of his plan.
    auto plan = [](const char* status) {
        nlohmann::json room = nlohmann::json::parse(kRoom)["room"];
        room["host"] = false;
        room["members"] = nlohmann::json::parse(R"([{"name": "Bo", "seat": 0, "host": true, "ready": true, "rtt": 48},
                                                     {"name": "Ann", "seat": 1, "local": true, "ready": true}])");
        room["mods"] = nlohmann::json::array(
            {{{"id", "kv.hd"}, {"name", "HD Pack"}, {"version", "2.1"}, {"status", status}, {"host_features", "hd"}}});
        return nlohmann::json{{"room", room}};
    };
    const std::string script = "wait:4;" + click_at("lobby_mods_button") + ";wait:4;shot:mods.png;quit";
    const LauncherTheme th = psx_theme();
    const LauncherRun other = c.run(script, {"mods.png"}, plan("does not match your game image"));
    ASSERT_EQ(other.run.exit_code, 0) << other.run.err;
    EXPECT_TRUE(probe_holds(other.shots.at("mods.png"), "lobby_mods_modal", th));
    // The warning shows through where the Close button sits: with it the button is found below the
    // warning, without it at the other place. Each picture is checked for both, so exactly one
    // layout can pass.
    EXPECT_TRUE(probe_holds(other.shots.at("mods.png"), "lobby_mods_close_below_warning", th));
    EXPECT_FALSE(probe_holds(other.shots.at("mods.png"), "lobby_mods_close_without_warning", th));
    // Another version is no other dump: the warning stays out.
    const LauncherRun version = c.run(script, {"mods.png"}, plan("version mismatch"));
    ASSERT_EQ(version.run.exit_code, 0) << version.run.err;
    EXPECT_TRUE(probe_holds(version.shots.at("mods.png"), "lobby_mods_close_without_warning", th));
    EXPECT_FALSE(probe_holds(version.shots.at("mods.png"), "lobby_mods_close_below_warning", th));
}
