// The netplay helpers against a fake table: the input delay a start picks,
// the game's error codes, the blocked list, names, joins and launches.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "launcher_model.h"
#include "launcher_netplay.h"
#include "np_fake_table.h"

namespace {

// A model wired to a fake table, new for each case so that no notes carry over. The order of the
// fields matters: np is built from the address of fake, so fake comes first, and the model, which
// points at np, is destroyed before it. Copying a Bench would leave those pointers aimed at the
// first one.
struct Bench {
    np_test::Fake fake;
    MorvekLauncherCNetplayCallbacks np = np_test::table(&fake);
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
    Bench() {
        m->netplay = &np;
        m->netplay_available = true;
        m->np.mode = 1;
        // No room is selected at the start.
        m->selected_lobby = -1;
    }
};

}  // namespace

TEST(NetplayHelpers, TheLobbyStartPicksTheDelayAndPredictionFromTheWorstRoundTrip) {
    // In the rows with rollback the prediction is the delay plus 4: a round trip of 50 gives 5 and
    // 9, one of 200 gives 10 and 14. A negative round trip gets the same delay of 4 as the
    // smallest ones. Without rollback the prediction slot must not be called.
    struct Case {
        bool rollback;
        int rtt, delay, prediction;  // prediction -1: left alone
    } cases[] = {
        {true, 50, 5, 9},  {true, 119, 7, 11}, {true, -5, 4, 8},     {true, 200, 10, 14},
        {false, 0, 4, -1}, {false, 1, 4, -1},  {false, 300, 20, -1},
    };
    for (const Case& c : cases) {
        Bench b;
        // The table's answer and the model's own setting are kept equal, so the result does not
        // depend on which of them the helper reads.
        b.fake.rollback_answer = c.rollback;
        b.m->rollback = c.rollback;
        // The local member's own round trip never counts.
        b.fake.members = {np_test::member(0, 900, true), np_test::member(1, c.rtt)};
        EXPECT_TRUE(np_lobby_start(b.m.get(), &b.np)) << c.rtt;
        EXPECT_EQ(b.fake.delay_set, c.delay) << c.rollback << " " << c.rtt;
        // For the rows without rollback the expected -1 is the fake's starting value, which shows
        // that the slot was never called.
        EXPECT_EQ(b.fake.prediction_set, c.prediction) << c.rollback << " " << c.rtt;
        EXPECT_EQ(b.fake.ready, 1);
        EXPECT_STREQ(b.m->np.status, "Starting match\xE2\x80\xA6");
    }
    Bench b;
    b.m->input_delay = 1;
    b.m->np.delay_by_hand = true;
    // Any answer but 0 is a refusal here: the helper returns false and the status gives the
    // reason.
    b.fake.start_answer = 1;
    EXPECT_FALSE(np_lobby_start(b.m.get(), &b.np));
    EXPECT_EQ(b.fake.delay_set, -1) << "a hand-chosen delay is not replaced";
    // The prediction is still sent when the delay was chosen by hand. For a delay of 1 it is 6, so
    // the "plus 4" of the rows above does not hold at this low end.
    EXPECT_EQ(b.fake.prediction_set, 6);
    EXPECT_STREQ(b.m->np.status, "Could not start lobby (need at least two players, or server rejected start).");
}

TEST(NetplayHelpers, ErrorCodesBecomeMessagesAndAreClearedOnce) {
    // The cooldown code appears twice because the table's own automatch text, when there is one,
    // replaces the built-in wording. A code the launcher does not know is shown as it came.
    struct Case {
        const char* code;
        const char* automatch_error;
        const char* status;
    } cases[] = {
        {"need_players", "", "Need two players before starting."},
        {"not_host", "", "Only the host can start the match."},
        {"cooldown", "", "Matchmaking: Cooldown For Declining"},
        {"cooldown", "wait 30 s", "Matchmaking: wait 30 s"},
        {"something_new", "", "Lobby error: something_new"},
    };
    for (const Case& c : cases) {
        Bench b;
        b.fake.last_error = c.code;
        b.fake.automatch_error = c.automatch_error;
        np_ingest_last_error(b.m.get(), &b.np);
        EXPECT_STREQ(b.m->np.status, c.status) << c.code;
        EXPECT_EQ(b.fake.cleared_errors, 1) << c.code;
        np_ingest_last_error(b.m.get(), &b.np);
        EXPECT_EQ(b.fake.cleared_errors, 1) << "an empty code does nothing";
    }
    Bench b;
    std::strcpy(b.m->netplay_name, "Ann");
    // A rejected name needs more than a status line: the stored name is wiped and the name box
    // opens again with the reason in it.
    b.fake.last_error = "name_rejected";
    np_ingest_last_error(b.m.get(), &b.np);
    EXPECT_STREQ(b.m->netplay_name, "");
    EXPECT_TRUE(b.m->np.name_open);
    EXPECT_TRUE(b.m->np.name_prompted);
    EXPECT_STREQ(b.m->np.name_message, "That name can't be used. Please pick another one.");
}

TEST(NetplayHelpers, TheNameTheHandleAndTheBlockedList) {
    Bench b;
    std::strcpy(b.m->netplay_name, "Typed");
    EXPECT_STREQ(np_effective_name(b.m.get()), "Typed");
    // Account state 2 makes the handle win over the typed name, which itself stays stored.
    b.fake.account_state = 2;
    b.fake.handle = "Handle";
    EXPECT_STREQ(np_effective_name(b.m.get()), "Handle");
    b.fake.handle = "";
    EXPECT_STREQ(np_effective_name(b.m.get()), "Typed");

    // The blocked list goes once a connection, again after the next one.
    np_push_blocks(b.m.get());
    EXPECT_EQ(b.fake.blocks_sent, 0) << "not connected";
    b.fake.connected = true;
    np_push_blocks(b.m.get());
    // The second push on the same connection must send nothing.
    np_push_blocks(b.m.get());
    EXPECT_EQ(b.fake.blocks_sent, 1);
    EXPECT_EQ(b.fake.blocks, "");
    b.fake.connected = false;
    // This push sends nothing, but it is how the helper gets to see the dropped connection.
    // Without it the flag would read true at both of its neighbours and the list would not go out
    // again.
    np_push_blocks(b.m.get());
    b.fake.connected = true;
    np_push_blocks(b.m.get());
    EXPECT_EQ(b.fake.blocks_sent, 2);
}

TEST(NetplayHelpers, ConnectingListingAndTheHostAddresses) {
    Bench b;
    std::strcpy(b.m->netplay_name, "Ann");
    // The fake is not connected, yet the name and the list request go out in the same call,
    // straight after the connect.
    np_connect_and_list(b.m.get());
    EXPECT_EQ(b.fake.connects, 1);
    EXPECT_EQ(b.fake.lists, 1);
    EXPECT_EQ(b.fake.sent_name, "Ann");
    EXPECT_TRUE(b.m->np.list_requested);
    EXPECT_STREQ(b.m->np.status, "Connecting to lobby server\xE2\x80\xA6");
    // Set by hand, because the fake's connect only counts.
    b.fake.connecting = true;
    np_connect_and_list(b.m.get());
    EXPECT_EQ(b.fake.connects, 1) << "an attempt already runs";

    np_refresh_host_ip(b.m.get());
    EXPECT_STREQ(b.m->host_ip, "Unavailable");
    // Three entries with one repeat leave two. The preferred address is the last of them, so
    // picking simply the first would fail.
    b.fake.addresses = {"192.168.1.5", "192.168.1.5", "10.0.0.3"};
    std::strcpy(b.m->np.preferred_ip, "10.0.0.3");
    np_refresh_host_ip(b.m.get());
    EXPECT_EQ(b.m->np.address_count, 2) << "duplicates are dropped";
    EXPECT_STREQ(b.m->host_ip, "10.0.0.3");
}

TEST(NetplayHelpers, JoiningAListedRoomAndLaunching) {
    Bench b;
    np_join_selected(b.m.get());
    EXPECT_STREQ(b.m->np.status, "Select a lobby from the server list.");
    MorvekLauncherCNetplayLobby lan{};
    // The "lan:" prefix marks a direct room. It is cut off for lan_address, while join still gets
    // the full target.
    std::strcpy(lan.target, "lan:192.168.1.9:7777");
    lan.max_players = 4;
    MorvekLauncherCNetplayLobby locked{};
    std::strcpy(locked.target, "room-2");
    locked.locked = 1;
    b.fake.rooms = {lan, locked};
    b.m->selected_lobby = 0;
    np_join_selected(b.m.get());
    EXPECT_EQ(b.fake.joined, "lan:192.168.1.9:7777");
    EXPECT_TRUE(b.m->np.room_is_lan);
    EXPECT_STREQ(b.m->np.lan_address, "192.168.1.9:7777");
    EXPECT_EQ(b.m->np.room_max_players, 4);
    b.m->selected_lobby = 1;
    // Emptied so that a join by the next call would show.
    b.fake.joined.clear();
    np_join_selected(b.m.get());
    EXPECT_TRUE(b.m->np.password_open);
    EXPECT_EQ(b.fake.joined, "") << "a locked room asks for its password first";
    // An index past the two rooms stands for a room that left the list after it was selected;
    // list_get answers 0 for it.
    b.m->selected_lobby = 7;
    np_join_selected(b.m.get());
    EXPECT_STREQ(b.m->np.status, "Selected lobby is no longer available.");
    b.m->selected_lobby = 0;
    // The same LAN room as before, now refused with -3, which has a message of its own.
    b.fake.join_answer = -3;
    np_join_selected(b.m.get());
    EXPECT_STREQ(b.m->np.status,
                 "No LAN/Direct IP lobby at that address. If the host is online, join from the server list.");

    // A launch record whose enabled field is 0 changes nothing.
    np_try_launch(b.m.get());
    EXPECT_EQ(b.m->pending_action, 0);
    EXPECT_EQ(b.fake.cleared_launch, 0);
    // Enabled without a disc: refused, the pending launch cleared.
    b.fake.launch.active = 1;
    np_try_launch(b.m.get());
    EXPECT_EQ(b.m->pending_action, 0);
    EXPECT_EQ(b.fake.cleared_launch, 1);
    EXPECT_STREQ(b.m->np.status, "Cannot start: select your ROM first.");
}

TEST(NetplayHelpers, TheQueueLabelAndCutsOnCharacterBoundaries) {
    // 125 seconds are 2 minutes and 5 seconds, and the seconds are padded to two digits.
    EXPECT_EQ(np_queued_label(125), "\xE2\x9A\xA1 Queued 2:05");
    EXPECT_EQ(np_queued_label(0), "\xE2\x9A\xA1 Queued 0:00");
    // Five bytes hold four of text and the closing zero. With the buffer of four below, three
    // bytes are left: one two-byte character fits, and the odd byte stays unused.
    char out[5];
    np_copy_utf8(out, sizeof out, "\xC3\xA9\xC3\xA9\xC3\xA9");
    EXPECT_STREQ(out, "\xC3\xA9\xC3\xA9") << "4 bytes keep 2 characters";
    char three[4];
    np_copy_utf8(three, sizeof three, "\xC3\xA9\xC3\xA9");
    EXPECT_STREQ(three, "\xC3\xA9") << "never half a character";
    Bench b;
    b.fake.queue_answer = 1;
    np_automatch_queue(b.m.get(), "");
    EXPECT_STREQ(b.m->np.status, "Could not join the automatch queue.");
    const char* const reasons[] = {"harassment", "hate_speech",    "threats", "sexual_content",
                                   "spam",       "cheating_claim", "other"};
    // The keys are tied to their index, so a new reason in the middle would shift the ones after
    // it.
    for (int i = 0; i < 7; ++i) EXPECT_STREQ(np_report_reason_key(i), reasons[i]) << i;
    EXPECT_STREQ(np_report_reason_key(7), "");
}

TEST(NetplayHelpers, TheFooterFoldsAt707AndTheAutomatchTipFollowsTheQueue) {
    EXPECT_TRUE(np_footer_is_narrow(707.0f));
    // The width is not rounded: anything under 708 folds, even by a fraction.
    EXPECT_TRUE(np_footer_is_narrow(707.9f));
    EXPECT_FALSE(np_footer_is_narrow(708.0f));
    // The rows show which condition wins. Missing support hides all else, even a running queue
    // with three waiting; then comes a server without automatch, then an offer in state 2 or 3.
    // The pool counts in state 1 alone.
    struct Case {
        bool supported, offered;
        int state, pool;
        const char* tip;
    } cases[] = {
        {false, true, 1, 3, "This build has no automatch support yet"},
        {true, false, 1, 3, "This lobby server does not offer automatch"},
        {true, true, 2, 3, "Answer the match offer to continue"},
        {true, true, 3, 0, "Answer the match offer to continue"},
        {true, true, 1, 0, "Nobody else is waiting yet - click to leave"},
        {true, true, 1, 1, "Others are waiting in this queue - click to leave"},
        {true, true, 0, 5, "Queue for a match against anyone else waiting"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(np_automatch_tip(c.supported, c.offered, c.state, c.pool), c.tip) << c.state << " " << c.pool;
}

TEST(NetplayHelpers, APageSwitchOutsideARoomResetsTheLobbyPageAndLeavingNetplayForgetsTheMode) {
    // The lobby page is reset just when the table can tell and says the player is outside a room.
    // A table without in_lobby counts like being in one: the page is kept.
    struct Case {
        bool has_in_lobby;
        int in_lobby;
        bool reset;
    } cases[] = {{true, 0, true}, {true, 1, false}, {false, 0, false}};
    for (const Case& c : cases) {
        Bench b;
        // The slot is a plain function pointer, so its lambda cannot capture the loop's case. A
        // static local can be used without a capture and is set anew for each case.
        static int s_in_lobby;
        s_in_lobby = c.in_lobby;
        b.np.in_lobby = nullptr;
        if (c.has_in_lobby) b.np.in_lobby = [](void*) -> int32_t { return s_in_lobby; };
        // Values other than zero, so that a reset can be seen.
        b.m->np.lobby_view[0] = 4, b.m->np.lobby_view[2] = 7;
        b.m->view = 3;
        b.m->np.mode_chosen = true;
        // The view is already 3, so the reset must happen even when the switch leads to the page
        // that is open.
        launcher_model_set_view(b.m.get(), 3);
        EXPECT_TRUE(b.m->np.mode_chosen) << "still on the netplay page";
        EXPECT_EQ(b.m->np.lobby_view[0] == 0 && b.m->np.lobby_view[2] == 0, c.reset) << c.in_lobby;
        launcher_model_set_view(b.m.get(), 7);
        EXPECT_FALSE(b.m->np.mode_chosen);
    }
}
