// Cards the game's own card service keeps, on a Dreamcast-like profile (this
// title's cards are files): choosing and creating through the service, its
// refusals and their texts, the default card a switched-on slot prepares,
// the inspection's normalising, and PLAY held back by a card that is not ok.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "launcher_model.h"

namespace {

// The two profiles let the same service be tried on a system that uses it and on one that does
// not.
const LauncherSystemProfile kDc = {"dreamcast", nullptr, 12};
const LauncherSystemProfile kPsx = {"psx", nullptr, 24};

// This is the state behind the fake callbacks: they count their calls here and read from here
// whether to fail. They ignore their context pointer, so the state is global, and each test must
// reset it first.
struct Service {
    int selects = 0, creates = 0, prepares = 0;
    bool refuse = false, prepare_fails = false;
    // Used is deliberately larger than the capacity, 500 against 200, to exercise the cap.
    LauncherHostCardInfo next{1, 200, 500, "VMU"};
};
Service g;

// Zero accepts and non-zero refuses. A refused path containing "quiet" leaves the message buffer
// alone, so the text the player sees must then come from the model.
int32_t select_card(void*, int32_t, const char* path, char* message, size_t size) {
    ++g.selects;
    if (g.refuse || std::strstr(path, "locked")) {
        if (std::strstr(path, "quiet")) return 1;  // refused without a word
        std::snprintf(message, size, "That card is locked.");
        return 1;
    }
    return 0;
}
// The comma counts the call and then returns 0. This fake refuses nothing itself; locked paths are
// turned down in select_card.
int32_t create_card(void*, int32_t, const char*, char*, size_t) { return ++g.creates, 0; }
// The answer is the same for every slot and path, so a test changes what a card looks like by
// editing g.next.
int32_t inspect_card(void*, int32_t, const char*, LauncherHostCardInfo* out) {
    *out = g.next;
    return 0;
}
// The path carries the slot index from 0, so slot 1 gets default1.vmu. A failure writes an empty
// message, which leaves the wording to the model.
int32_t prepare_default(void*, int32_t slot, char* path, size_t size, char* message, size_t msize) {
    ++g.prepares;
    if (g.prepare_fails) return std::snprintf(message, msize, "%s", ""), 1;
    std::snprintf(path, size, "/cards/default%d.vmu", slot);
    return 0;
}

const int kIdentity = 1;
// Everything not set here stays null or zero, so without with_default the service has no callback
// for preparing a card.
LauncherHostCardService service(bool with_switch, bool with_default) {
    LauncherHostCardService s{};
    s.identity = &kIdentity;
    s.slot_count = 2;
    s.select = select_card;
    s.create = create_card;
    s.has_switch = with_switch;
    s.inspect = inspect_card;
    if (with_default) s.prepare_default = prepare_default;
    return s;
}

TEST(HostCards, TheServiceChoosesCreatesAndRefusesWithItsTexts) {
    g = Service{};
    // The model keeps only a pointer to the service, so the service is declared first and outlives
    // it.
    const LauncherHostCardService s = service(false, false);
    LauncherModel m{};
    m.system = &kDc;
    m.info.host_card_service = &s;
    EXPECT_EQ(launcher_model_host_card_slot_count(&m), 2);
    // This call returns 1 for success and 0 for refusal, while launcher_model_new_memcard further
    // down returns 0 and -1.
    EXPECT_EQ(launcher_model_select_card_path(&m, 0, "/cards/a.vmu", 0), 1);
    EXPECT_STREQ(m.settings.memcard_path[0], "/cards/a.vmu");
    ASSERT_TRUE(m.host_card_inspected[0]);
    EXPECT_EQ(m.host_card_info[0].used, 200) << "used is capped at the capacity";
    EXPECT_EQ(launcher_model_select_card_path(&m, 1, "/cards/new.vmu", 1), 1);
    EXPECT_EQ(g.creates, 1);

    struct Case {
        const char* what;
        int slot;
        const char* path;
        int create;
        bool running;
        const char* message;
    };
    // The cases hold a pointer into this string, so it must live as long as they do.
    const std::string long_path(512, 'x');
    const Case cases[] = {
        {"a refusal with the service's words", 0, "/cards/locked.vmu", 0, false, "That card is locked."},
        {"a refusal without", 0, "/cards/locked_quiet.vmu", 0, false, "The host rejected this memory card."},
        {"a path too long", 0, long_path.c_str(), 0, false, "The memory-card path is too long."},
        {"creating with no path", 1, "", 1, false, "Creating memory cards is unavailable."},
        {"the game running", 0, "/cards/b.vmu", 0, true, "Close the game before changing memory cards."},
    };
    for (const Case& c : cases) {
        // The flag is set anew for each case. The last one leaves the game running, so it is
        // cleared before the slots' own choices are tried.
        m.info.game_running = c.running;
        EXPECT_EQ(launcher_model_select_card_path(&m, c.slot, c.path, c.create), 0) << c.what;
        // Messages are kept per slot, hence the lookup by the case's slot.
        EXPECT_STREQ(m.host_card_message[c.slot], c.message) << c.what;
    }
    EXPECT_STREQ(m.settings.memcard_path[0], "/cards/a.vmu") << "refusals keep the card";
    EXPECT_EQ(launcher_model_select_card_path(&m, 2, "/x", 0), 0);

    // The card slots' own choices go to the service on this profile.
    m.info.game_running = false;
    // The counts are taken here so the checks below measure only the next calls, whatever the
    // cases above added.
    const int selects = g.selects, creates = g.creates;
    launcher_model_set_memcard_path(&m, 1, "/cards/c.vmu");
    EXPECT_EQ(g.selects, selects + 1);
    EXPECT_STREQ(m.settings.memcard_path[1], "/cards/c.vmu");
    EXPECT_EQ(launcher_model_new_memcard(&m, 1, "/cards/d.vmu"), 0);
    EXPECT_EQ(g.creates, creates + 1) << "the service makes it, not a blank file";
    EXPECT_EQ(launcher_model_new_memcard(&m, 0, "/cards/locked.vmu"), -1);

    // The same service is attached to the other profile, so only the system differs. Its cards are
    // not usable there, and no slot can hold back PLAY.
    LauncherModel ps1{};
    ps1.system = &kPsx;
    ps1.info.host_card_service = &s;
    EXPECT_FALSE(launcher_model_host_cards_usable(&ps1)) << "the PS1 keeps card files";
    EXPECT_EQ(launcher_model_select_card_path(&ps1, 0, "/cards/a.vmu", 0), 0);
    EXPECT_STREQ(ps1.host_card_message[0], "Host memory-card paths are unavailable.");
    EXPECT_EQ(launcher_model_host_card_blocking_slot(&ps1), -1);
}

TEST(HostCards, SwitchedOnSlotsPrepareTheirDefaultAndABadCardHoldsPlay) {
    g = Service{};
    const LauncherHostCardService s = service(true, true);
    LauncherModel m{};
    m.system = &kDc;
    m.info.host_card_service = &s;
    // An image path and size are filled in by hand so that a missing game does not stop the
    // launch, leaving the card to decide.
    std::snprintf(m.image_path, sizeof m.image_path, "/games/dc.gdi");
    std::snprintf(m.image_size_text, sizeof m.image_size_text, "1.00 MB (8 Mbit)");
    EXPECT_FALSE(launcher_model_host_card_enabled(&m, 0)) << "switches start off";
    launcher_model_refresh_host_cards(&m);
    EXPECT_EQ(g.prepares, 0) << "an off slot prepares nothing";
    // Switching on a slot without a path calls prepare_default once and stores the path it
    // returns.
    launcher_model_toggle_host_card(&m, 1);
    EXPECT_TRUE(launcher_model_host_card_enabled(&m, 1));
    EXPECT_EQ(g.prepares, 1);
    EXPECT_STREQ(m.settings.memcard_path[1], "/cards/default1.vmu");
    EXPECT_EQ(launcher_model_host_card_blocking_slot(&m), -1);
    EXPECT_TRUE(launcher_model_can_launch(&m));

    // Changing the fake's answer does nothing by itself; the refresh below makes the model inspect
    // the card again.
    g.next.ok = 0;
    std::snprintf(g.next.description, sizeof g.next.description, "The card is full.");
    launcher_model_refresh_host_cards(&m);
    // The blocking slot is an index from 0, with -1 for none, while the text for the player counts
    // from 1: index 1 is Card 2.
    EXPECT_EQ(launcher_model_host_card_blocking_slot(&m), 1);
    EXPECT_FALSE(launcher_model_can_launch(&m));
    EXPECT_EQ(launcher_model_play_blocker(&m), "Card 2: The card is full.");
    launcher_model_toggle_host_card(&m, 1);
    EXPECT_EQ(launcher_model_host_card_blocking_slot(&m), -1) << "switched off, it no longer blocks";

    // A default that cannot be prepared says so and blocks.
    g.prepare_fails = true;
    launcher_model_toggle_host_card(&m, 0);
    // A failed preparation still counts as inspected, so the slot has a description to show and a
    // reason to block.
    EXPECT_TRUE(m.host_card_inspected[0]);
    EXPECT_STREQ(m.host_card_info[0].description, "The default memory card could not be prepared.");
    EXPECT_EQ(launcher_model_host_card_blocking_slot(&m), 0);
    // Once the game is running there is no launch to hold back, so even the failed slot 0 stops
    // counting.
    m.info.game_running = 1;
    EXPECT_EQ(launcher_model_host_card_blocking_slot(&m), -1);
}

}  // namespace
