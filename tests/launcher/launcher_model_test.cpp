// The model's player count and input-source rules the controller pages use.
#include <gtest/gtest.h>

#include <memory>

#include "launcher_model.h"

namespace {

// Checks how many player rows a model shows and what happens when a player's input source is set.
// On psx two rows show at most without a multitap, so 5 players give 2, and 5 with it; a PS1 mouse
// on player index 1 raises a count of 1 to 2, while one on index 2 does not. On snes the count
// stops at 8, so 12 gives 8, and a null model gives 1.
TEST(LauncherModel, VisiblePlayers) {
    LauncherSystemProfile psx{"psx", nullptr, 0}, snes{"snes", nullptr, 0};
    EXPECT_EQ(launcher_model_visible_player_count(nullptr), 1);
    struct Case {
        const LauncherSystemProfile* system;
        int players;
        bool multitap;
        int mouse_on;  // player index with a PS1 mouse, -1 none
        int shown;
    } cases[] = {
        {&psx, 1, false, -1, 1}, {&psx, 1, false, 1, 2}, {&psx, 1, false, 2, 1},   {&psx, 2, false, -1, 2},
        {&psx, 5, false, -1, 2}, {&psx, 5, true, -1, 5}, {&snes, 8, false, -1, 8}, {&snes, 12, false, -1, 8},
    };
    for (const Case& c : cases) {
        auto m = std::make_unique<LauncherModel>();
        m->system = c.system;
        m->player_count = c.players;
        m->multitap = c.multitap;
        if (c.mouse_on >= 0) m->players[c.mouse_on].source_kind = LAUNCHER_SOURCE_PS1_MOUSE;
        EXPECT_EQ(launcher_model_visible_player_count(m.get()), c.shown) << c.system->id << " " << c.players;
    }
}

TEST(LauncherModel, SetSource) {
    LauncherSystemProfile psx{"psx", nullptr, 0}, snes{"snes", nullptr, 0};
    auto m = std::make_unique<LauncherModel>();
    m->system = &psx;
    // The instance is stored plus one so that 0 can mean no pad: 3 is kept as 4, and refusing the
    // mouse below brings it back to 0.
    launcher_model_set_source(m.get(), 0, LAUNCHER_SOURCE_GAMEPAD, 3, nullptr, "0300abcd");
    EXPECT_EQ(m->players[0].source_instance_plus1, 4);
    EXPECT_STREQ(m->players[0].source_name, "Gamepad");
    EXPECT_STREQ(m->players[0].source_guid, "0300abcd");
    launcher_model_set_source(m.get(), 0, LAUNCHER_SOURCE_PS1_MOUSE, 3, "x", "y");  // no mouse support
    EXPECT_EQ(m->players[0].source_kind, LAUNCHER_SOURCE_NONE);
    EXPECT_EQ(m->players[0].source_instance_plus1, 0);
    m->guncon = 1;
    launcher_model_set_source(m.get(), 9, 7, 0, nullptr, nullptr);  // index and kind clamped
    EXPECT_EQ(m->players[7].source_kind, LAUNCHER_SOURCE_GUNCON);
    m->system = &snes;
    // A pad belongs to one player at a time: giving instance 5 to player index 2 takes it from
    // index 1.
    launcher_model_set_source(m.get(), 1, LAUNCHER_SOURCE_GAMEPAD, 5, "Pad", "g");
    launcher_model_set_source(m.get(), 2, LAUNCHER_SOURCE_GAMEPAD, 5, "Pad", "g");
    EXPECT_EQ(m->players[1].source_kind, LAUNCHER_SOURCE_NONE);  // the pad moved
    EXPECT_EQ(m->players[2].source_instance, 5);
}

}  // namespace
