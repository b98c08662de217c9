// PS1 pad profiles with pad snapshots built in code: players taking and
// following connected pads frame by frame, names through unplug and replug,
// deleting, saving and the launch's fixing of every profile; and no file
// opened on a frame where nothing changed.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "input/pad_mapping.h"
#include "launcher_binds.h"
#include "mui_pad_binds.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

// Runs the launcher's pad functions on a model filled in by hand and checks the players' source
// fields and the saved input.ini. A test puts players on pads with on_pad, calls the sync once per
// simulated frame with the pads then connected, and reads back what the players hold. Pads are
// recognised by guid; the instance number may change, and source_instance_plus1 holds it plus one,
// with 0 for a pad that is absent. Profiles live in input.ini under the pad's guid, so players on
// the same pad share one.
constexpr const char* kPadA = "030000005e0400008e02000010010000";
constexpr const char* kPadB = "03000000de280000ff11000001000000";

LauncherPadSnapshot pad(int instance, const char* name, const char* guid) {
    LauncherPadSnapshot p{};
    p.instance = instance;
    std::snprintf(p.name, sizeof p.name, "%s", name);
    std::snprintf(p.guid, sizeof p.guid, "%s", guid);
    return p;
}

class PsxPadProfiles : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = kvtest::fresh_dir("kv_pad_profiles_" + std::to_string(getpid()));
        keybinds = (dir / "keybinds.ini").string();
        config = (dir / "config.ini").string();
        model = std::make_unique<LauncherModel>();
        *model = LauncherModel{};
        // The model points at the fixture's own profile, so a test that changes psx.id changes the
        // system the model sees.
        model->system = &psx;
        model->player_count = 2;
        testing::internal::CaptureStdout();
        launcher_binds_load(model.get(), config.c_str(), keybinds.c_str());
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override {
        // These globals outlive the fixture, while the path strings given to the load die with it.
        g_launcher_keybinds_path = g_launcher_config_path = nullptr;
        fs::remove_all(dir);
    }
    // n counts from 1, like the player number that the save, rename and delete calls take; the
    // array counts from 0.
    LauncherPlayer& player(int n) { return model->players[n - 1]; }
    void on_pad(int n, const char* guid = "", const char* name = "") {
        // Starts from a blank player, so dead zone and instance are reset too. With the default
        // arguments the player is set to a gamepad but has no pad yet, the state in which a sync
        // may hand out one.
        player(n) = LauncherPlayer{};
        player(n).source_kind = LAUNCHER_SOURCE_GAMEPAD;
        std::snprintf(player(n).source_guid, 40, "%s", guid);
        std::snprintf(player(n).source_name, 64, "%s", name);
    }
    std::string input_ini() const { return kvtest::text_of(dir / "input.ini"); }
    LauncherSystemProfile psx{"psx", nullptr, 0};
    fs::path dir;
    std::string keybinds, config;
    std::unique_ptr<LauncherModel> model;
};

TEST_F(PsxPadProfiles, TwoPlayersAndOnePadBothTakeIt) {
    on_pad(1);
    on_pad(2);
    const LauncherPadSnapshot pads[] = {pad(7, "Pad A", kPadA)};
    launcher_binds_sync_psx_pad_sources(model.get(), pads, 1);
    for (int n : {1, 2}) {
        EXPECT_STREQ(player(n).source_guid, kPadA) << n;
        EXPECT_STREQ(player(n).source_name, "Pad A") << n;
        EXPECT_EQ(player(n).source_instance_plus1, 8) << n;
    }
}

TEST_F(PsxPadProfiles, AnUnpluggedPadKeepsItsIdAndComesBackOnReplug) {
    on_pad(1);
    const LauncherPadSnapshot pads[] = {pad(3, "Arcade Stick", kPadA)};
    launcher_binds_sync_psx_pad_sources(model.get(), pads, 1);
    launcher_binds_save_psx_gamepad(model.get(), 1);
    EXPECT_NE(input_ini().find(std::string(kPadA) + " = Arcade Stick"), std::string::npos) << input_ini();
    launcher_binds_sync_psx_pad_sources(model.get(), nullptr, 0);  // unplugged
    EXPECT_STREQ(player(1).source_guid, kPadA);
    EXPECT_STREQ(player(1).source_name, "Arcade Stick") << "the stored name";
    EXPECT_EQ(player(1).source_instance_plus1, 0);
    const LauncherPadSnapshot back[] = {pad(9, "Arcade Stick", kPadA)};
    launcher_binds_sync_psx_pad_sources(model.get(), back, 1);
    EXPECT_EQ(player(1).source_instance, 9);
    // Matched by guid: the pad left as instance 3 and returns as 9, so the player now holds 9 and
    // 10.
    EXPECT_EQ(player(1).source_instance_plus1, 10);
}

TEST_F(PsxPadProfiles, APadNamedGamepadRenamesAPlayerOnlyAtLaunch) {
    on_pad(1, kPadB, "My Pad");
    const LauncherPadSnapshot pads[] = {pad(2, "Gamepad", kPadB)};
    // A frame's sync does not replace a player's name with the bare word Gamepad; preparing the
    // launch takes the pad's name as it is.
    launcher_binds_sync_psx_pad_sources(model.get(), pads, 1);
    EXPECT_STREQ(player(1).source_name, "My Pad");
    // Above the range, so the saved value shows the clamp: 150 is stored as 100.
    player(1).deadzone = 150;
    launcher_binds_prepare_psx_launch(model.get(), pads, 1);
    EXPECT_STREQ(player(1).source_name, "Gamepad");
    // The profile holds the player's dead zone (clamped) and the pad's name.
    const std::string text = input_ini();
    EXPECT_NE(text.find(std::string("[mapping.") + kPadB + "]"), std::string::npos) << text;
    EXPECT_EQ(mui_psx_pad_binds_deadzone(launcher_input_ini_path(), kPadB), 100);
    // The game reads the pad's own mapping from it.
    input_config_parse_text(text);
    EXPECT_EQ(g_pad_maps.by_guid.count(kPadB), 1u);
}

TEST_F(PsxPadProfiles, DeletingAProfileMovesEveryPlayerOnItToTheKeyboard) {
    model->player_count = 5;
    model->multitap = 1;
    for (int n : {2, 5}) on_pad(n, kPadA, "Pad A");
    on_pad(3, kPadB, "Pad B");
    launcher_binds_save_psx_gamepad(model.get(), 2);
    launcher_binds_save_psx_gamepad(model.get(), 3);
    EXPECT_EQ(launcher_binds_psx_known_count(), 2);
    // The player number only selects whose pad is deleted; the other players with that guid lose
    // it as well.
    launcher_binds_delete_psx_gamepad(model.get(), 2);
    for (int n : {2, 5}) {
        EXPECT_EQ(player(n).source_kind, LAUNCHER_SOURCE_KEYBOARD) << n;
        EXPECT_STREQ(player(n).source_guid, "") << n;
    }
    EXPECT_EQ(player(3).source_kind, LAUNCHER_SOURCE_GAMEPAD);
    EXPECT_EQ(launcher_binds_psx_known_count(), 1);
    EXPECT_EQ(input_ini().find(kPadA), std::string::npos);
}

TEST_F(PsxPadProfiles, NamesWhenAPadHasNone) {
    const struct {
        const char* id;
        const char* name;
    } rows[] = {{"0123456789abcdef", "Controller \u202689abcdef"}, {"abc", "Controller abc"}, {"", "Controller"}};
    for (const auto& r : rows) {
        char out[64];
        launcher_pad_fallback_name(r.id, out, sizeof out);
        EXPECT_STREQ(out, r.name) << r.id;
    }
    on_pad(1, "0123456789abcdef", "Gamepad");
    player(1).deadzone = 30;
    launcher_binds_save_psx_gamepad(model.get(), 1);
    EXPECT_STREQ(player(1).source_name, "Controller \u202689abcdef");
    char stored[64];
    mui_psx_pad_binds_name(launcher_input_ini_path(), "0123456789abcdef", stored, sizeof stored);
    EXPECT_STREQ(stored, "Controller \u202689abcdef");
    // A rename is custom: the sync keeps it over the pad's own name.
    launcher_binds_rename_psx_gamepad(model.get(), 1, "Couch");
    EXPECT_EQ(launcher_binds_psx_name_is_custom("0123456789abcdef"), 1);
    const LauncherPadSnapshot pads[] = {pad(1, "Real Name", "0123456789abcdef")};
    launcher_binds_sync_psx_pad_sources(model.get(), pads, 1);
    EXPECT_STREQ(player(1).source_name, "Couch");
    // Applying takes the stored name and dead zone.
    std::snprintf(player(1).source_name, 64, "%s", "Other");
    player(1).deadzone = 55;
    // This call takes the index 0, whereas save and rename take the number 1 for the same player.
    // The changed name and the 55 are there to be overwritten by the stored Couch and 30.
    launcher_binds_apply_psx_pad_profile(model.get(), 0);
    EXPECT_STREQ(player(1).source_name, "Couch");
    EXPECT_EQ(player(1).deadzone, 30) << "the profile's dead zone";
}

TEST_F(PsxPadProfiles, NoPadConnectedAPlayerTakesAKnownProfile) {
    on_pad(2, kPadA, "Pad A");
    launcher_binds_save_psx_gamepad(model.get(), 2);
    on_pad(3, kPadB, "Pad B");
    model->player_count = 3;
    model->multitap = 1;
    launcher_binds_save_psx_gamepad(model.get(), 3);
    on_pad(1);
    // Player 1 has no guid and nothing is connected, so the sync looks to the known profiles; A is
    // held by player 2 and B by player 3, so none is free.
    launcher_binds_sync_psx_pad_sources(model.get(), nullptr, 0);
    EXPECT_STREQ(player(1).source_guid, "") << "both known pads are other players'";
    // Blanking player 3 (index 2) frees pad B, and the next sync gives it to player 1.
    model->players[2] = LauncherPlayer{};
    launcher_binds_sync_psx_pad_sources(model.get(), nullptr, 0);
    EXPECT_STREQ(player(1).source_guid, kPadB);
    EXPECT_STREQ(player(1).source_name, "Pad B");
}

TEST_F(PsxPadProfiles, Ps2HasNoSyncButItsProfilesWork) {
    // For this system both the sync and the launch call leave the player without a pad, although
    // one is connected; save and the known count work as for psx.
    psx.id = "ps2";
    on_pad(1);
    const LauncherPadSnapshot pads[] = {pad(1, "Pad A", kPadA)};
    launcher_binds_sync_psx_pad_sources(model.get(), pads, 1);
    launcher_binds_prepare_psx_launch(model.get(), pads, 1);
    EXPECT_STREQ(player(1).source_guid, "");
    on_pad(1, kPadA, "Pad A");
    launcher_binds_save_psx_gamepad(model.get(), 1);
    EXPECT_EQ(launcher_binds_psx_known_count(), 1);
}

// Eight players on eight pads: after the first frame, frames where nothing
// changed open no file in the folder.
TEST_F(PsxPadProfiles, AnUnchangedFrameOpensNoFile) {
    model->player_count = 8;
    model->multitap = 1;
    LauncherPadSnapshot pads[8];
    for (int k = 0; k < 8; ++k) {
        char guid[40];
        std::snprintf(guid, sizeof guid, "0300000000000000000000000000%04x", k);
        pads[k] = pad(k + 1, ("Pad " + std::to_string(k)).c_str(), guid);
        on_pad(k + 1);
    }
    launcher_binds_sync_psx_pad_sources(model.get(), pads, 8);
    launcher_binds_sync_psx_pad_sources(model.get(), pads, 8);
    // Non-blocking, so with no event queued the read below returns -1 at once and does not hang; a
    // queued event makes n positive.
    const int fd = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(fd, 0);
    // The watch covers files directly in the folder, input.ini among them, and an open for reading
    // counts as an event too.
    ASSERT_GE(inotify_add_watch(fd, dir.c_str(), IN_OPEN | IN_CREATE | IN_MODIFY), 0);
    for (int f = 0; f < 100; ++f) launcher_binds_sync_psx_pad_sources(model.get(), pads, 8);
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    EXPECT_LE(n, 0) << "a file in the folder was opened";
    for (int k = 0; k < 8; ++k) EXPECT_STREQ(player(k + 1).source_guid, pads[k].guid) << k;
}

}  // namespace
