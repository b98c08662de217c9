// The netplay pages over a netplay table, as a player meets them: the
// program is kestravo-nptest, kestravo with a scripted table registered
// (tests/fixtures/nptable), whose slots answer from a JSON file and log what
// the launcher asked of them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "debug_client.h"
#include "launcher_case.h"
#include "launcher_netplay.h"
#include "texture_files.h"

namespace fs = std::filesystem;
using namespace launcher_test;
using startup_test::InstallTree;

namespace {

// The scripted table's starting answers: Ann is connected and signed in (account_state 2 with a
// handle), and there are two rooms, two players online and one chat line. Tests hand NpCase::run
// just their differences from it. In this raw string the \r\n of default_url stays as written, and
// the JSON parser turns it into a real carriage return and line feed, which the network settings
// test depends on.
const char* const kTable = R"({
  "connected": true, "player_name": "Ann", "account_state": 2, "handle": "Ann",
  "default_url": "ws://127.0.0.1:9/\r\nx",
  "rooms": [{"name": "Bo's Lobby", "country": "JP", "players": 1, "max": 2, "latency": -1, "target": "room-1"},
            {"name": "Cy's Lobby", "country": "us", "players": 1, "max": 2, "latency": 40, "estimated": 1}],
  "online": [{"name": "Ann", "me": 1, "country": "GB"}, {"name": "Bo", "country": "JP", "account": "a-bo"}],
  "chat": [{"sender": "Bo", "text": "hello"}]
})";

// One player's installation, kept for the length of a test. run() writes the table, starts the
// program and returns its exit code, error output and screenshots; calls() then gives what the
// launcher asked of the table. Runs on the same NpCase share the config directory, so a second run
// reads what the first one saved. They also share the log path, so a test that checks a later
// run's calls removes the log in between.
struct NpCase {
    InstallTree tree;
    NpCase() {
        fs::create_directories(tree.root / "app");
        // A hard link gives the program a path of its own inside the tree, where resolving a
        // symbolic link would lead back to the build directory. Hard links cannot cross file
        // systems, and this overload throws on failure, so the tree has to be on the same file
        // system as the built program.
        fs::create_hard_link(KV_NPTEST_BIN, tree.root / "app" / "kestravo");
    }
    // The table from kTable with `changes` merged over it.
    LauncherRun run(const std::string& script, const std::vector<std::string>& shots,
                    const nlohmann::json& changes = nlohmann::json::object()) {
        nlohmann::json table = nlohmann::json::parse(kTable);
        // By the merge patch rules objects merge key by key, an array replaces the old one whole,
        // and null removes its key. A change to "chat" must therefore list all the lines the test
        // wants, and {"handle", nullptr} leaves a table with no handle at all.
        table.merge_patch(changes);
        startup_test::write_text(tree.root / "np.json", table.dump());
        // The table and the log reach the program through its environment. XDG_CONFIG_HOME points
        // into the tree, so a run neither reads nor writes the settings of whoever runs the tests.
        return run_launcher(tree, {.script = script,
                                   .env = {{"KV_NP_SCRIPT", (tree.root / "np.json").string()},
                                           {"KV_NP_LOG", log_path().string()},
                                           {"XDG_CONFIG_HOME", (tree.root / "config").string()}},
                                   .shots = shots});
    }
    fs::path log_path() const { return tree.root / "np.log"; }
    // A run that logged nothing may leave no file; that reads as no calls, so a search for an
    // expected call fails in its own EXPECT and not while opening the log.
    std::string calls() const { return fs::exists(log_path()) ? startup_test::read_text(log_path()) : ""; }
};

// The step that picks the online card on the mode page. It has no semicolon at its end, so scripts
// add one before their next step.
const std::string kOnline = click_at("np_mode_online");

}  // namespace

TEST(NetplayTableProcess, TheModePageHasThreeCardsAndNetplaySitsBesidePlay) {
    NEED_XVFB();
    NpCase c;
    // One run walks from the home page to the mode page to the name modal, with a shot of each.
    // The waits let the page change reach the screen before the shot is taken.
    const LauncherRun r = c.run("wait:3;shot:home.png;" + click_at("netplay_button") + ";wait:3;shot:mode.png;" +
                                    click_at("np_name_button") + ";wait:3;shot:name.png;quit",
                                {"home.png", "mode.png", "name.png"});
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    const LauncherTheme th = psx_theme();
    EXPECT_TRUE(probe_holds(r.shots.at("home.png"), "netplay_button", th));
    EXPECT_TRUE(probe_holds(r.shots.at("home.png"), "play_button", th));
    for (const char* card : {"np_mode_host", "np_mode_join", "np_mode_online"})
        EXPECT_TRUE(probe_holds(r.shots.at("mode.png"), card, th)) << card;
    EXPECT_FALSE(probe_holds(r.shots.at("mode.png"), "play_button", th)) << "no PLAY on the mode page";
    EXPECT_TRUE(probe_holds(r.shots.at("mode.png"), "np_name_button", th));
    EXPECT_TRUE(probe_holds(r.shots.at("name.png"), "np_name_modal_signed_in", th)) << "the button opens the modal";
    // One line from the font builder, the netplay pages add none.
    const std::string emoji = "[mui] color emoji backend: none; flags: provider\n";
    const size_t at = r.run.err.find(emoji);
    EXPECT_NE(at, std::string::npos) << r.run.err;
    // Without this guard a missing line would make the search below start from npos plus a length,
    // which wraps round to a small offset.
    if (at != std::string::npos) {
        // The search starts behind the first line and leaves out the backend's name, so a second
        // report fails the test whichever backend it names.
        EXPECT_EQ(r.run.err.find("color emoji backend", at + emoji.size()), std::string::npos);
    }
}

// The window loses 48 pixels to padding, so a width of 928 leaves exactly 880 of content and 927
// leaves 879. The two sizes sit on either side of the limit, one pixel apart.
TEST(NetplayTableProcess, TheOnlineColumnNeeds880PixelsOfContent) {
    NEED_XVFB();
    NpCase c;
    const LauncherRun r = c.run("view:netplay_mode;wait:3;" + kOnline +
                                    ";wait:4;shot:wide.png;size:928x880;wait:4;shot:w928.png;size:927x880;wait:4;"
                                    "shot:w927.png;quit",
                                {"wide.png", "w928.png", "w927.png"});
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    const LauncherTheme th = psx_theme();
    EXPECT_TRUE(probe_holds(r.shots.at("w928.png"), "np_online_column", th));
    EXPECT_FALSE(probe_holds(r.shots.at("w927.png"), "np_online_column", th));
    EXPECT_TRUE(probe_holds(r.shots.at("wide.png"), "np_room_row0", th));
    EXPECT_TRUE(probe_holds(r.shots.at("wide.png"), "np_automatch", th));
    // The public lobby connected with the typed name and asked for the rooms.
    EXPECT_NE(c.calls().find("set_player_name Ann\nrequest_list\n"), std::string::npos) << c.calls();
}

TEST(NetplayTableProcess, AChatLineIsSentTrimmedAndFlagsAreTextWithoutTheSheet) {
    NEED_XVFB();
    NpCase c;
    // The text event runs up to its semicolon, so two spaces before "hi" and one behind the last
    // character are typed too. The log must show the line without them, while the space inside the
    // line and the four-byte character stay whole.
    const LauncherRun r = c.run("view:netplay;wait:4;shot:np.png;" + click_at("np_chat_input") +
                                    ";wait:1;text:  hi \xF0\x9F\x91\x8B ;key:Return;wait:3;quit",
                                {"np.png"});
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_NE(c.calls().find("server_chat_send hi \xF0\x9F\x91\x8B\n"), std::string::npos) << c.calls();
    const LauncherTheme th = psx_theme();
    EXPECT_TRUE(probe_holds(r.shots.at("np.png"), "np_flag0", th)) << "[JP] in text";
    EXPECT_FALSE(probe_holds(r.shots.at("np.png"), "np_flag0_picture", th));

    // The line names the sheet's place; with a sheet there the flag is its picture.
    const std::string marker = "[launcher] ";
    // The launcher's line has the form marker, path, " is not installed...". The end of the path
    // is found first and the marker is then searched backwards from there, which picks the marker
    // of this same line and not one from an earlier message.
    const size_t at = r.run.err.find(" is not installed; country codes show as text");
    ASSERT_NE(at, std::string::npos) << r.run.err;
    const size_t from = r.run.err.rfind(marker, at) + marker.size();
    const fs::path sheet = r.run.err.substr(from, at - from);
    // The sheet is a grid of 26 by 26 cells, one for each pair of letters, and a cell is 4 pixels
    // square: 26 * 4 = 104 pixels a side, with 4 bytes a pixel. Pixels left at zero are fully
    // transparent.
    std::vector<uint8_t> rgba(size_t(104) * 104 * 4, 0);
    // The first letter of the code picks the row and the second the column. For JP that is J = 9,
    // so rows 36 to 39, and P = 15, so columns 60 to 63.
    for (int y = ('J' - 'A') * 4; y < ('J' - 'A') * 4 + 4; ++y)
        for (int x = ('P' - 'A') * 4; x < ('P' - 'A') * 4 + 4; ++x) {
            // The cell's first pixel is (36 * 104 + 60) * 4 = byte 15216 of the image.
            uint8_t* p = &rgba[(size_t(y) * 104 + x) * 4];
            p[0] = 200, p[1] = 10, p[2] = 20, p[3] = 255;
        }
    // The sheet goes exactly where the first run looked for it. The next run uses the same tree,
    // so it finds the picture there.
    texfiles::write_file(sheet, texfiles::png(rgba, 104, 104));
    // This time the server refuses the line: it stays typed and the status says so.
    // A peer's line holding the flag shows it too: the sheet's sprite is a
    // glyph of the font.
    const nlohmann::json flag_line = {{"chat_answer", -1},
                                      {"chat", {{{"sender", "Bo"}, {"text", "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5 gg"}}}}};
    // The peer's text holds the flag as a pair of regional indicators, J and then P, so it needs
    // the same cell that was painted above. The first shot comes before anything is typed, the
    // second after the refused send.
    const LauncherRun with = c.run("view:netplay;wait:4;shot:flag.png;" + click_at("np_chat_input") +
                                       ";wait:1;text:hey;key:Return;wait:3;shot:refused.png;quit",
                                   {"flag.png", "refused.png"}, flag_line);
    ASSERT_EQ(with.run.exit_code, 0) << with.run.err;
    EXPECT_NE(with.run.err.find("flags: bundled sheet"), std::string::npos) << with.run.err;
    EXPECT_TRUE(probe_holds(with.shots.at("flag.png"), "np_flag0_picture", th));
    EXPECT_TRUE(probe_holds(with.shots.at("flag.png"), "np_chat_flag0", th));
    EXPECT_FALSE(probe_holds(r.shots.at("np.png"), "np_chat_flag0", th)) << "without the sheet: no flag";
    // No status is up before the line is sent, so the one in refused.png comes from the table's
    // answer of -1.
    EXPECT_FALSE(probe_holds(with.shots.at("flag.png"), "np_status", th));
    EXPECT_TRUE(probe_holds(with.shots.at("refused.png"), "np_status", th));
}

TEST(NetplayTableProcess, HostingWithoutANameAsksForOneAndCancelGoesBackToTheDashboard) {
    NEED_XVFB();
    NpCase c;
    // Null removes these keys from the table, so neither a player name nor a signed-in account can
    // supply a name and the launcher has to ask.
    const nlohmann::json unnamed = {{"player_name", nullptr}, {"account_state", nullptr}, {"handle", nullptr}};
    // The script meets the name box twice: through the host card, where it is cancelled, and
    // through the netplay page, where a name is saved. "Ann" is typed with no click on the field,
    // so the box must have keyboard focus when it opens.
    const LauncherRun r = c.run("view:netplay_mode;wait:3;" + click_at("np_mode_host") + ";wait:4;shot:ask.png;" +
                                    click_at("np_name_cancel") + ";wait:3;shot:back.png;view:netplay;wait:3;text:Ann;" +
                                    click_at("np_name_save") + ";wait:3;shot:named.png;quit",
                                {"ask.png", "back.png", "named.png"}, unnamed);
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    const LauncherTheme th = psx_theme();
    EXPECT_TRUE(probe_holds(r.shots.at("ask.png"), "np_name_modal", th));
    EXPECT_TRUE(probe_holds(r.shots.at("back.png"), "play_button", th)) << "the Dashboard, no modal over it";
    // PLAY is absent while the name is being asked for. Its presence in back.png therefore shows
    // that Cancel changed the page and did more than close the box.
    EXPECT_FALSE(probe_holds(r.shots.at("ask.png"), "play_button", th));
    EXPECT_FALSE(probe_holds(r.shots.at("back.png"), "np_name_modal", th));
    EXPECT_FALSE(probe_holds(r.shots.at("named.png"), "np_name_modal", th));
    EXPECT_NE(c.calls().find("set_player_name Ann\n"), std::string::npos) << c.calls();
}

TEST(NetplayTableProcess, NetworkSettingsAreSavedWithoutLineBreaksAndReadOnTheNextRun) {
    NEED_XVFB();
    NpCase c;
    // The address is typed without a click or a selection first, so the settings box has to open
    // with its field focused and the shown address ready to be replaced.
    const LauncherRun r = c.run("view:netplay;wait:3;" + click_at("np_network_settings") +
                                    ";wait:3;text:ws://127.0.0.1:9/y;wait:2;key:Return;wait:3;quit",
                                {});
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    // This path lies under the XDG_CONFIG_HOME that NpCase::run sets.
    const fs::path file = c.tree.root / "config" / "psxmorvek" / "netplay" / "network settings";
    ASSERT_TRUE(fs::exists(file)) << r.run.err;
    const std::string text = startup_test::read_text(file);
    // The address shown at first carries a line break from kTable. The file holds one key=value a
    // line, so a break kept inside a value would cut it short and start a line of its own.
    EXPECT_EQ(text.find('\r'), std::string::npos);
    // The address the player typed over the one shown (a shown one confirmed
    // as it is is saved nowhere).
    EXPECT_NE(text.find("lobby_url=ws://127.0.0.1:9/y\npreferred_ip="), std::string::npos) << text;
    // The port was not touched in the dialog, yet it is written with the rest. The leading line
    // break in the search pins the key to the start of a line.
    EXPECT_NE(text.find("\npreferred_port=7777\n"), std::string::npos) << text;

    // With the old log gone, the search below can match nothing but a call of the second run.
    fs::remove(c.log_path());
    // The typed address stands neither in kTable nor in the changes given here, so a set_lobby_url
    // with it can come only from the file the first run saved.
    const LauncherRun next = c.run("view:netplay;wait:3;quit", {}, {{"default_url", ""}});
    ASSERT_EQ(next.run.exit_code, 0) << next.run.err;
    EXPECT_NE(c.calls().find("set_lobby_url ws://127.0.0.1:9/y\n"), std::string::npos) << c.calls();
}

TEST(NetplayTableProcess, AFoundMatchOpensItsModalWhichStaysUntilAnswered) {
    NEED_XVFB();
    NpCase c;
    // State 2 is a match on offer that waits for the player's answer.
    const nlohmann::json found = {{"automatch", {{"state", 2}, {"opponent", "Bo"}, {"latency", 30}}}};
    // The second shot follows 30 more waits with no input, so a modal that closed by itself in
    // that time would be missing from b.png.
    const LauncherRun r = c.run("view:netplay_mode;wait:3;" + kOnline + ";wait:4;shot:a.png;wait:30;shot:b.png;quit",
                                {"a.png", "b.png"}, found);
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    const LauncherTheme th = psx_theme();
    EXPECT_TRUE(probe_holds(r.shots.at("a.png"), "modal_center", th));
    EXPECT_TRUE(probe_holds(r.shots.at("b.png"), "modal_center", th));
    EXPECT_FALSE(probe_holds(r.shots.at("a.png"), "np_automatch", th)) << "no queueing while a match is offered";
}

TEST(NetplayTableProcess, ThePublicLobbyAsksASignedOutPlayerToSignInFirst) {
    NEED_XVFB();
    NpCase c;
    // Just the account state changes here. The name and the handle of kTable stay, so it is the
    // state 0 that brings up the sign-in page and not a missing name.
    const LauncherRun r =
        c.run("view:netplay_mode;wait:3;" + kOnline + ";wait:3;shot:signin.png;" + click_at("np_signin_button") +
                  ";wait:2;" + click_at("np_signin_back") + ";wait:3;shot:mode.png;quit",
              {"signin.png", "mode.png"}, {{"account_state", 0}});
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    const LauncherTheme th = psx_theme();
    EXPECT_TRUE(probe_holds(r.shots.at("signin.png"), "np_signin_button", th));
    // The cards give way to the sign-in page. That makes the join card in mode.png proof that Back
    // was followed.
    EXPECT_FALSE(probe_holds(r.shots.at("signin.png"), "np_mode_join", th));
    EXPECT_NE(c.calls().find("account_login_begin\n"), std::string::npos) << c.calls();
    // (The pointer rests over the host card, which is lit.)
    EXPECT_TRUE(probe_holds(r.shots.at("mode.png"), "np_mode_join", th)) << "Back leads to the mode page";
}

TEST(NetplayTableProcess, JoinDirectTakesARoomCodeAndJoinsTheAddressItCarries) {
    NEED_XVFB();
    NpCase c;
    char code[128];
    // The salt is fixed, so the same address and port give the same code on each run of the test.
    ASSERT_TRUE(np_room_code_with_salt(5, "10.1.2.3", "7000", code, sizeof code));
    // (A text event carries at most 31 bytes: the code goes in pieces.)
    auto typing = [](const std::string& text) {
        std::string s;
        for (size_t at = 0; at < text.size(); at += 20) s += "text:" + text.substr(at, 20) + ";";
        return s;
    };
    const std::string open = "view:netplay_mode;wait:3;" + click_at("np_mode_join") + ";wait:4;shot:box.png;";
    // A join_answer of 0 is the table accepting the join, which is what lets the box close.
    const LauncherRun r = c.run(open + typing(code) + "wait:2;key:Return;wait:4;shot:joined.png;quit",
                                {"box.png", "joined.png"}, {{"join_answer", 0}});
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    const LauncherTheme th = psx_theme();
    EXPECT_TRUE(probe_holds(r.shots.at("box.png"), "np_room_modal", th));
    EXPECT_FALSE(probe_holds(r.shots.at("joined.png"), "np_room_modal", th)) << "joined: the box closed";
    // The code was made from a bare address and port. The logged target shows both came back out
    // of it, with the "lan:" prefix that marks a direct join.
    EXPECT_NE(c.calls().find("join lan:10.1.2.3:7000\n"), std::string::npos) << c.calls();

    // A code with its last word swapped for another never joins; the box stays.
    std::string wrong = code;
    // Everything up to and including the last dash is kept. ZEBRA takes the place of the last
    // word, or YAK if that word already is ZEBRA, so the wrong code differs from the right one in
    // all cases.
    wrong = wrong.substr(0, wrong.rfind('-') + 1) + (wrong.substr(wrong.rfind('-') + 1) == "ZEBRA" ? "YAK" : "ZEBRA");
    fs::remove(c.log_path());
    const LauncherRun bad = c.run(open + typing(wrong) + "wait:2;key:Return;wait:4;shot:kept.png;quit", {"kept.png"});
    ASSERT_EQ(bad.run.exit_code, 0) << bad.run.err;
    EXPECT_TRUE(probe_holds(bad.shots.at("kept.png"), "np_room_modal", th));
    EXPECT_EQ(c.calls().find("join "), std::string::npos) << c.calls();
}

TEST(NetplayTableProcess, HostLobbyCreatesALanRoomOnTheSavedPort) {
    NEED_XVFB();
    NpCase c;
    // A port that is free at this moment keeps the test clear of anything else that listens on
    // this machine, and it shows that the saved port is used and not a built-in one.
    const int port = dbgtest::free_port();
    ASSERT_GT(port, 0);
    // The file is written before the program starts and holds a single key, so the launcher has to
    // accept settings with the others left out.
    startup_test::write_text(c.tree.root / "config" / "psxmorvek" / "netplay" / "network settings",
                             "preferred_port=" + std::to_string(port) + "\n");
    const std::string script = "view:netplay_mode;wait:3;" + click_at("np_mode_host") + ";wait:4;shot:host.png;" +
                               click_at("np_host_create") + ";wait:4;shot:after.png;quit";
    const LauncherRun r = c.run(script, {"host.png", "after.png"}, {{"local_ip", "127.0.0.1"}});
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    const LauncherTheme th = psx_theme();
    EXPECT_TRUE(probe_holds(r.shots.at("host.png"), "np_room_modal", th));
    EXPECT_FALSE(probe_holds(r.shots.at("after.png"), "np_room_modal", th)) << "created: the modal closed";
    // The room's name is made from the player's name, the address from local_ip and the port from
    // the settings file. Coming through the host card makes it a LAN room, hence lan=1.
    EXPECT_NE(c.calls().find("create Ann's Lobby 127.0.0.1:" + std::to_string(port) + " password= lan=1 max=2\n"),
              std::string::npos)
        << c.calls();

    // The game refuses the room: the modal stays with its message.
    const LauncherRun refused = c.run(script, {"after.png"}, {{"local_ip", "127.0.0.1"}, {"create_answer", 1}});
    ASSERT_EQ(refused.run.exit_code, 0) << refused.run.err;
    EXPECT_TRUE(probe_holds(refused.shots.at("after.png"), "np_room_modal", th));
}

TEST(NetplayTableProcess, TheRowFoldsIntoActionsBelow708PixelsAndTheQueueShowsItsPool) {
    NEED_XVFB();
    NpCase c;
    // 48 pixels of the window are padding: 755 wide leaves 707 of content.
    const nlohmann::json queued = {{"automatch", {{"state", 1}, {"pool", 3}, {"queued_secs", 125}}}};
    // One run covers both sides of the fold: 756 wide leaves 708 of content and keeps the full
    // row, 755 folds it. The long wait after the hover gives the tip time to appear.
    const LauncherRun r =
        c.run("view:netplay_mode;wait:3;" + kOnline + ";wait:4;size:756x880;wait:4;shot:w708.png;" +
                  hover_at("np_automatch_at708") + ";wait:30;shot:tip.png;size:755x880;wait:4;shot:w707.png;" +
                  click_at("np_actions") + ";wait:3;shot:menu.png;quit",
              {"w708.png", "tip.png", "w707.png", "menu.png"}, queued);
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    const LauncherTheme th = psx_theme();
    const auto& wide = r.shots.at("w708.png");
    const auto& narrow = r.shots.at("w707.png");
    EXPECT_TRUE(probe_holds(wide, "np_automatch_at708", th));
    EXPECT_TRUE(probe_holds(wide, "np_pool_line", th)) << "3 waiting under the queue";
    EXPECT_FALSE(probe_holds(wide, "np_actions", th));
    // This shot is taken before the pointer moves onto the button, so the tip in tip.png is due to
    // the hover.
    EXPECT_FALSE(probe_holds(wide, "np_automatch_tip", th));
    EXPECT_TRUE(probe_holds(r.shots.at("tip.png"), "np_automatch_tip", th));
    EXPECT_TRUE(probe_holds(narrow, "np_actions", th));
    EXPECT_FALSE(probe_holds(narrow, "np_automatch_at708", th));
    // The pool line goes away together with the row's queue button.
    EXPECT_FALSE(probe_holds(narrow, "np_pool_line", th));
    EXPECT_FALSE(probe_holds(narrow, "np_actions_menu", th));
    EXPECT_TRUE(probe_holds(r.shots.at("menu.png"), "np_actions_menu", th)) << "Actions opens its menu";
}

TEST(NetplayTableProcess, IgnoringAPlayerHidesTheirChatAndIsRememberedByAccount) {
    NEED_XVFB();
    NpCase c;
    const nlohmann::json chat = {{"chat", {{{"sender", "Bo"}, {"text", "hello"}, {"account", "a-bo"}, {"id", "m1"}}}}};
    // mouse:3 carries no position, so the hover has to put the pointer on the sender's name first.
    // The three shots show the chat before, with the menu open, and after the player is ignored.
    const LauncherRun r =
        c.run("view:netplay_mode;wait:3;" + kOnline + ";wait:4;shot:before.png;" + hover_at("np_chat_sender0") +
                  ";wait:2;mouse:3;wait:3;shot:menu.png;" + click_at("np_menu_ignore") + ";wait:3;shot:after.png;quit",
              {"before.png", "menu.png", "after.png"}, chat);
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    const LauncherTheme th = psx_theme();
    EXPECT_TRUE(probe_holds(r.shots.at("before.png"), "np_chat_sender0", th));
    EXPECT_FALSE(probe_holds(r.shots.at("before.png"), "np_menu_ignore", th));
    EXPECT_TRUE(probe_holds(r.shots.at("menu.png"), "np_menu_ignore", th)) << "a right click opens the menu";
    EXPECT_FALSE(probe_holds(r.shots.at("after.png"), "np_chat_sender0", th)) << "their line is hidden";
    const fs::path file = c.tree.root / "config" / "psxmorvek" / "netplay" / "moderation.ini";
    ASSERT_TRUE(fs::exists(file)) << r.run.err;
    // The entry is keyed by the account and keeps the name as its value, which is what lets the
    // next run recognise the player after a rename.
    EXPECT_NE(startup_test::read_text(file).find("\n[ignored]\na-bo = Bo\n"), std::string::npos);

    // The next run reads the list back: the same account under a new name
    // stays hidden.
    nlohmann::json renamed = chat;
    // The account stays a-bo and only the shown name changes, so a list matched by name would let
    // this line through.
    renamed["chat"][0]["sender"] = "Bob";
    const LauncherRun next =
        c.run("view:netplay_mode;wait:3;" + kOnline + ";wait:4;shot:next.png;quit", {"next.png"}, renamed);
    ASSERT_EQ(next.run.exit_code, 0) << next.run.err;
    EXPECT_FALSE(probe_holds(next.shots.at("next.png"), "np_chat_sender0", th));
}

// Host Lobby over a table that offers room kinds, spectators, its own room
// size and a rollback rule: each row passes the choice to the game, and the
// room is created with what they settled.
TEST(NetplayTableProcess, HostLobbyOffersTheGamesRoomKindsSizesAndSpectators) {
    NEED_XVFB();
    NpCase c;
    // The modal is opened from the public lobby's footer here, so the rooms are created with
    // lan=0, where the host card of the mode page gives lan=1.
    const std::string open =
        "view:netplay_mode;wait:3;" + kOnline + ";wait:4;" + click_at("np_footer_host") + ";wait:4;";
    // (A link-cable game sizes its rooms for two consoles itself.)
    const nlohmann::json kinds = {
        {"lobby_kinds", true}, {"spectators", false}, {"room_max", 4}, {"local_ip", "127.0.0.1"}};
    // The kind combo, its PSX-Link entry, the Allow Spectators box, Create Lobby.
    const LauncherRun r = c.run(open + "click:440,368;wait:3;click:400,425;wait:3;click:344,459;wait:3;shot:kind.png;" +
                                    "click:538,606;wait:4;shot:after.png;quit",
                                {"kind.png", "after.png"}, kinds);
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    const LauncherTheme th = psx_theme();
    EXPECT_TRUE(probe_holds(r.shots.at("kind.png"), "np_host_modal_offers", th));
    EXPECT_FALSE(probe_holds(r.shots.at("after.png"), "np_host_modal_offers", th)) << "created: the modal closed";
    const std::string calls = c.calls();
    const size_t kind = calls.find("lobby_console_layout_set 1\n"), spect = calls.find("allow_spectators_set 1\n");
    const size_t create = calls.find("create Ann's Lobby 127.0.0.1:");
    // This has to be an ASSERT: with create at npos the two comparisons below would pass for calls
    // that came too late or without a room. The other way round they need no check of their own,
    // because a missing kind or spectator call is npos and not less than create.
    ASSERT_NE(create, std::string::npos) << calls;
    EXPECT_LT(kind, create) << calls;
    EXPECT_LT(spect, create) << calls;
    EXPECT_NE(calls.find(" lan=0 max=4\n", create), std::string::npos) << "a PSX-Link room seats 4: " << calls;

    // The game's room size (6) and its rollback answer (none) for the size chosen.
    fs::remove(c.log_path());
    const nlohmann::json sized = {
        {"room_max", 6}, {"rollback_for", 0}, {"spectators", false}, {"local_ip", "127.0.0.1"}};
    const LauncherRun s =
        c.run(open + "click:400,396;wait:3;click:400,495;wait:3;click:538,578;wait:4;quit", {}, sized);
    ASSERT_EQ(s.run.exit_code, 0) << s.run.err;
    const std::string asked = c.calls();
    // Position 0 means the log opens with these two calls, for the two players the modal starts
    // with and before a size is chosen.
    EXPECT_EQ(asked.find("room_max_players lan=0 players=2\nroom_rollback_for 2\n"), 0u) << "asked at start: " << asked;
    // Choosing five seats makes the launcher ask the game again, now for that size.
    const size_t five = asked.find("room_rollback_for 5\n");
    const size_t off = asked.find("rollback_set 0\n"), made = asked.find("create Ann's Lobby 127.0.0.1:");
    ASSERT_NE(five, std::string::npos) << asked;
    ASSERT_NE(made, std::string::npos) << asked;
    EXPECT_LT(five, off) << asked;
    // The two comparisons work together: a missing rollback_set is npos, which passes the first
    // but fails here, since made is known to be found.
    EXPECT_LT(off, made) << "the room goes without rollback: " << asked;
    // The room is made for the five seats chosen, below the six that the table allows.
    EXPECT_NE(asked.find(" lan=0 max=5\n", made), std::string::npos) << asked;
}
