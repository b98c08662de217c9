// The SNES gamepad map and controller profiles in config.ini: tokens read
// and captured, labels, profiles saved, deleted and applied, and the frame
// loop's pad matching, which reads config.ini once a change.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "launcher_binds.h"
#include "mui_snes_binds.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

// These are the launcher's button numbers, which differ from positions in the Controls list:
// setting button 9 below changes the twelfth token, Rb.
enum { kSnesDown = 1, kSnesR = 9 };
constexpr const char* kSnesGuid = "030000005e0400008e02000010010000";

class SnesBinds : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id in the name keeps test processes that run side by side out of each
        // other's config.ini.
        dir = kvtest::fresh_dir("kv_snes_binds_" + std::to_string(getpid()));
        config = (dir / "config.ini").string();
        model = std::make_unique<LauncherModel>();
        *model = LauncherModel{};
        model->system = &snes;
        model->player_count = 2;
        // The global borrows the buffer of config, so that string must not change while a test
        // runs. TearDown clears the pointer before the fixture and its string go away.
        g_launcher_config_path = config.c_str();
    }
    void TearDown() override {
        g_launcher_config_path = g_launcher_keybinds_path = nullptr;
        fs::remove_all(dir);
    }
    // Joins the player's tokens with commas and no spaces, in the order of the file's Controls
    // list. The player counts from 0, and an empty token shows up as two commas in a row.
    std::string tokens(int player) {
        char t[SNES_MAP_INPUTS][SNES_TOKEN];
        snes_gamepad_read_config_order(player, t);
        std::string out;
        for (int i = 0; i < SNES_MAP_INPUTS; ++i) out += std::string(i ? "," : "") + t[i];
        return out;
    }
    std::string text() const { return kvtest::text_of(config); }
    // The model keeps a pointer to this profile. Declared before model, it is destroyed after it.
    LauncherSystemProfile snes{"snes", nullptr, 12};
    fs::path dir;
    std::string config;
    std::unique_ptr<LauncherModel> model;
};

TEST_F(SnesBinds, MapRows) {
    // The rows fix the reading rules. Section and key names match in any letter case, but the
    // section name must match whole. A short list keeps the defaults for its tail, an empty piece
    // stays empty instead of taking its default, text after # is dropped, and the first of two
    // Controls lines wins.
    const struct {
        const char* file;
        int player;
        const char* tokens;
    } rows[] = {
        {"", 0, "DpadUp,DpadDown,DpadLeft,DpadRight,Back,Start,B,A,Y,X,Lb,Rb"},
        {"[GamepadMap]\ncontrolsp2 = A, B, X, Y, Back\n", 1, "A,B,X,Y,Back,Start,B,A,Y,X,Lb,Rb"},
        {"[gamepadmap]\nControls = DpadUp,,DpadLeft # note\nControls = A\n", 0,
         "DpadUp,,DpadLeft,DpadRight,Back,Start,B,A,Y,X,Lb,Rb"},
        {"[GamepadMapX]\nControls = A\n", 0, "DpadUp,DpadDown,DpadLeft,DpadRight,Back,Start,B,A,Y,X,Lb,Rb"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.file);
        kvtest::put_text(config, r.file);
        EXPECT_EQ(tokens(r.player), r.tokens);
    }
    // The empty second piece: launcher button down shows unbound.
    kvtest::put_text(config, "[GamepadMap]\nControls = DpadUp,,DpadLeft\n");
    // The player number counts from 1 here, while pad_cell and the token reader count from 0.
    reload_player_display(model.get(), 1);
    EXPECT_STREQ(model->pad_cell[0][kSnesDown], "(unbound)");
}

TEST_F(SnesBinds, CapturedInputsAndLabels) {
    kvtest::put_text(config, "[Other]\nkeep = 1\n");
    // The last three arguments describe the captured input: a 2 goes with an axis, its index and
    // its direction, a 1 with a button index.
    snes_gamepad_set_button(model.get(), 0, kSnesR, 2, 5, 1);  // right trigger pulled
    EXPECT_EQ(tokens(0), "DpadUp,DpadDown,DpadLeft,DpadRight,Back,Start,B,A,Y,X,Lb,R2");
    EXPECT_STREQ(model->pad_cell[0][kSnesR], "R2");
    // A refused capture must leave the file byte for byte as it was, so the whole text is compared
    // and not just the tokens.
    const std::string before = text();
    snes_gamepad_set_button(model.get(), 0, kSnesR, 2, 5, -1);  // pushed the other way
    snes_gamepad_set_button(model.get(), 0, kSnesR, 1, 15, 0);  // no such button
    EXPECT_EQ(text(), before);
    EXPECT_NE(text().find("[Other]\nkeep = 1\n"), std::string::npos) << text();
    const struct {
        const char* token;
        const char* label;
    } labels[] = {{"lb", "L1"}, {"Select", "Select"}, {"dpadright", "D-Pad Right"}, {"r3", "R3"}};
    // Tokens are looked up in any letter case: lb and dpadright find the same entries as the Lb
    // and DpadRight of the default map.
    for (const auto& l : labels) {
        char out[32];
        snes_gamepad_label(l.token, out);
        EXPECT_STREQ(out, l.label) << l.token;
    }
    EXPECT_STREQ(mui_snes_pad_binds_legacy_token("LB"), "leftshoulder");
    EXPECT_EQ(mui_snes_pad_binds_legacy_token("Select"), nullptr);
    EXPECT_EQ(mui_snes_pad_binds_index_from_ui(11), 4);
}

// Saves a profile, disturbs the player's live settings, applies the profile to get them back, then
// deletes it and applies again. The calls named launcher_binds_ take player 1 for what the
// snes_gamepad_ calls and the players array name 0.
TEST_F(SnesBinds, ADeletedProfileNoLongerExistsAndAppliesDeadZoneTen) {
    LauncherPlayer& p = model->players[0];
    p.source_kind = LAUNCHER_SOURCE_GAMEPAD;
    std::snprintf(p.source_guid, 40, "%s", kSnesGuid);
    std::snprintf(p.source_name, 64, "%s", "Pad");
    p.deadzone = 33;
    // Button index 0 is written as the token A, which replaces Rb at the end of the list and so
    // marks the map as changed.
    snes_gamepad_set_button(model.get(), 0, kSnesR, 1, 0, 0);
    launcher_binds_save_snes_gamepad(model.get(), 1);
    EXPECT_NE(text().find(std::string("[Controller.") + kSnesGuid + "]\nControls = DpadUp, DpadDown"),
              std::string::npos)
        << text();
    EXPECT_EQ(launcher_binds_snes_profile_exists(model.get(), 1), 1);
    // Both the map and the dead zone are moved away from the saved values, so the checks below
    // pass only if applying the profile restores each of them.
    snes_gamepad_reset_player(0);
    p.deadzone = 0;
    launcher_binds_apply_snes_pad_profile(model.get(), 1);
    EXPECT_EQ(p.deadzone, 33);
    EXPECT_EQ(tokens(0).substr(tokens(0).rfind(',') + 1), "A") << "the saved map is the player's again";
    launcher_binds_delete_snes_gamepad(model.get(), 1);
    EXPECT_EQ(launcher_binds_snes_profile_exists(model.get(), 1), 0);
    const std::string map = tokens(0);
    // With no profile left, applying still sets the dead zone, to 10, but must leave the map
    // alone.
    launcher_binds_apply_snes_pad_profile(model.get(), 1);
    EXPECT_EQ(p.deadzone, 10);
    EXPECT_EQ(tokens(0), map);
}

TEST_F(SnesBinds, TheFrameMatchKeepsAPadWithItsFirstPlayerAndReadsTheFileOnce) {
    for (int i : {0, 1}) {
        LauncherPlayer& p = model->players[i];
        p.source_kind = LAUNCHER_SOURCE_GAMEPAD;
        std::snprintf(p.source_guid, 40, "%s", kSnesGuid);
        p.source_instance = 4;
        // This field holds the instance plus one, 4 + 1 = 5, which leaves 0 free to mean that no
        // pad is attached.
        p.source_instance_plus1 = 5;
    }
    LauncherPadSnapshot pad{};
    pad.instance = 4;
    std::snprintf(pad.name, 64, "%s", "Pad A");
    std::snprintf(pad.guid, 40, "%s", kSnesGuid);
    kvtest::put_text(config, "[Video]\nscale = 1\n");
    launcher_binds_hydrate_snes_pad_names(model.get(), &pad, 1);
    EXPECT_EQ(model->players[0].source_instance_plus1, 5);
    EXPECT_EQ(model->players[1].source_instance_plus1, 0) << "the later player is left without it";
    EXPECT_STREQ(model->players[0].source_name, "Pad A");
    // The count is taken after the first match, since that one may have to read the file. The 50
    // frames that follow must add nothing to it.
    const unsigned reads = snes_config_reads();
    for (int f = 0; f < 50; ++f) launcher_binds_hydrate_snes_pad_names(model.get(), &pad, 1);
    EXPECT_EQ(snes_config_reads(), reads) << "an unchanged config.ini is not read again";
    // The rename changes config.ini, so the next match has to read it again. Both calls together
    // may cost one read only. Player 2 gets the name through the matching guid although it holds
    // no pad instance.
    launcher_binds_rename_snes_gamepad(model.get(), 1, "Couch");
    launcher_binds_hydrate_snes_pad_names(model.get(), &pad, 1);
    EXPECT_EQ(snes_config_reads(), reads + 1);
    EXPECT_STREQ(model->players[1].source_name, "Couch") << "the profile's name for every player on it";
}

}  // namespace
