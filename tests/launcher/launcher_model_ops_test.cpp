// The model's answers behind the footer's options, the dialogs and the
// image and BIOS choices.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "launcher_model.h"
#include "shell/launcher_page_controls.h"
#include "test_files.h"

namespace {

// Drives the launcher model's operations directly and reads the outcome from the model's fields or
// from files in a fresh directory. Tests start from this value-initialised model, with
// start_selected at -1 so that no start entry counts as chosen; the locked-image test goes through
// launcher_model_init instead, since the lock and the fixed path arrive there. Dialogs take two
// steps, a request that opens the question and a second call that answers it.
std::unique_ptr<LauncherModel> blank() {
    auto m = std::make_unique<LauncherModel>();
    m->start_selected = -1;
    return m;
}

// With skip_launcher at 0 the toggle only opens the question; with it at 1 it clears the flag
// outright. Cancel and confirm both close the dialog, but only confirm writes the setting.
TEST(LauncherModelOps, SkipToggleAsksBeforeSettingAndClearsAtOnce) {
    auto m = blank();
    launcher_model_request_skip_toggle(m.get());
    EXPECT_TRUE(m->skip_confirm_open);
    EXPECT_EQ(m->settings.skip_launcher, 0) << "ticking only asks";
    launcher_model_skip_cancel(m.get());
    EXPECT_FALSE(m->skip_confirm_open);
    EXPECT_EQ(m->settings.skip_launcher, 0);
    launcher_model_request_skip_toggle(m.get());
    launcher_model_skip_confirm(m.get());
    EXPECT_EQ(m->settings.skip_launcher, 1);
    EXPECT_FALSE(m->skip_confirm_open);
    launcher_model_request_skip_toggle(m.get());
    EXPECT_EQ(m->settings.skip_launcher, 0) << "unticking needs no confirmation";
    EXPECT_FALSE(m->skip_confirm_open);
}

// Restoring copies the defaults but fits values to the offered ones: depth 70 becomes 50, interval
// 30 becomes 15, and run-ahead is held to 0..4, so -1 gives 0 and 9 gives 4. Interval 10 becomes
// 15 although 8 is nearer, so the rule is not the nearest value.
TEST(LauncherModelOps, RestoreDefaultsKeepsTheReplayAndSnapsTheRewind) {
    struct Case {
        int32_t depth, interval, run_ahead;
        int32_t want_depth, want_interval, want_run_ahead;
    } cases[] = {{100, 8, 2, 100, 8, 2}, {70, 30, -1, 50, 15, 0}, {200, 10, 9, 200, 15, 4}, {50, 1, 4, 50, 1, 4}};
    for (const Case& c : cases) {
        auto m = blank();
        launcher_model_request_restore_defaults(m.get());
        EXPECT_FALSE(m->restore_confirm_open) << "nothing to restore without defaults";
        m->has_defaults = true;
        m->defaults.volume = 100;
        m->defaults.rewind_depth = c.depth, m->defaults.rewind_interval = c.interval;
        m->defaults.run_ahead = c.run_ahead;
        m->settings.volume = 40;
        // Set in settings alone, so finding it at 1 afterwards shows that the restore carries it
        // over, while volume goes from 40 to 100.
        m->settings.record_replay = 1;
        launcher_model_request_restore_defaults(m.get());
        EXPECT_TRUE(m->restore_confirm_open);
        launcher_model_restore_defaults(m.get());
        EXPECT_FALSE(m->restore_confirm_open);
        EXPECT_EQ(m->settings.volume, 100);
        EXPECT_EQ(m->settings.record_replay, 1);
        EXPECT_EQ(m->settings.rewind_depth, c.want_depth) << c.depth;
        EXPECT_EQ(m->settings.rewind_interval, c.want_interval) << c.interval;
        EXPECT_EQ(m->settings.run_ahead, c.want_run_ahead) << c.run_ahead;
    }
}

// One index goes to both setters to show their separate ranges: player tabs run 0 to 7 and card
// tabs 0 to 1, so 5 stays player tab 5 but becomes card tab 1.
TEST(LauncherModelOps, TabsAreClampedAndNegativeIndexesRefused) {
    auto m = blank();
    struct Case {
        int32_t asked, player, card;
    } cases[] = {{-3, 0, 0}, {0, 0, 0}, {1, 1, 1}, {5, 5, 1}, {12, 7, 1}};
    for (const Case& c : cases) {
        launcher_model_set_player_tab(m.get(), c.asked);
        launcher_model_set_card_tab(m.get(), c.asked);
        EXPECT_EQ(m->player_tab, c.player) << c.asked;
        EXPECT_EQ(m->card_tab, c.card) << c.asked;
    }
    EXPECT_EQ(launcher_model_select_start(m.get(), 2), 2);
    EXPECT_EQ(m->start_selected, -1) << "this build offers no start-from entries";
    // Views are refused where tabs are clamped: asking for 10 leaves view 0 in place instead of
    // moving it to the last view.
    m->view = 0;
    launcher_model_set_view(m.get(), -1);
    launcher_model_set_view(m.get(), 10);
    EXPECT_EQ(m->view, 0);
}

// The size line counts a MB as 1024 * 1024 bytes and a Mbit as an eighth of that: 3,670,016 bytes
// are 3.50 MB, and 3.5 times 8 is 28 Mbit.
TEST(LauncherModelOps, SetRomGivesTheSizeLine) {
    const std::filesystem::path dir = kvtest::fresh_dir("model_ops_rom");
    const std::string img = (dir / "disc.bin").string();
    kvtest::put_text(dir / "disc.bin", std::string(3 * 1024 * 1024 + 512 * 1024, 'x'));
    auto m = blank();
    launcher_model_set_rom(m.get(), img.c_str());
    EXPECT_STREQ(m->image_size_text, "3.50 MB (28 Mbit)");
    EXPECT_EQ(m->disc_verdict, -1) << "no verify hook, nothing asked";
    launcher_model_set_rom(m.get(), (dir / "missing.bin").string().c_str());
    EXPECT_STREQ(m->image_size_text, "--");
    launcher_model_set_rom(m.get(), "");
    EXPECT_STREQ(m->image_path, "");
    EXPECT_STREQ(m->image_size_text, "");
    // A sheet is as large as the tracks it names (the demo's: 5,713,008
    // bytes); one naming no file there is its own size.
    const std::string demo = (std::filesystem::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.cue").string();
    // 5,713,008 bytes are 5.448 MB, shown rounded as 5.45; times 8 that is 43.59 Mbit, shown as
    // 43, so the Mbit figure is cut off and not rounded.
    launcher_model_set_rom(m.get(), demo.c_str());
    EXPECT_STREQ(m->image_size_text, "5.45 MB (43 Mbit)");
    // The padding makes the sheet's own size visible: 25 bytes of text plus 1,048,576 spaces still
    // read as 1.00 MB.
    kvtest::put_text(dir / "lone.cue", std::string("FILE \"absent.bin\" BINARY\n") + std::string(1024 * 1024, ' '));
    launcher_model_set_rom(m.get(), (dir / "lone.cue").string().c_str());
    EXPECT_STREQ(m->image_size_text, "1.00 MB (8 Mbit)");
}

// Each row fixes what the verify hook answers and what follows: the path is applied, a question is
// raised, or the request is refused. A refusal with an empty message gets the launcher's own
// sentence. Unless the path is applied, the old one has to survive in both settings and bios.cfg.
TEST(LauncherModelOps, ARefusedBiosKeepsTheChoiceAndAPreparableOneAsks) {
    const std::filesystem::path dir = kvtest::fresh_dir("model_ops_bios");
    struct Case {
        int32_t usable, needs_prepare;
        const char* message;
        bool applied, asks, refused;
        const char* shown;
    } cases[] = {
        {1, 0, "", true, false, false, nullptr},
        {0, 0, "", false, false, true, "That file is not a usable BIOS."},
        {0, 0, "Wrong size.", false, false, true, "Wrong size."},
        {0, 1, "", false, true, false,
         "This retail BIOS is not compiled into the current build. Generate & rebuild to add it (or Use OpenBIOS)."},
    };
    // The hook is a plain function pointer, so its lambda can't capture the row; a static pointer
    // is reachable without capturing and has to be set before each request.
    static const Case* now = nullptr;
    for (const Case& c : cases) {
        now = &c;
        auto m = blank();
        m->info.bios_selectable = 1;
        m->info.bios_verify = [](const char*, MorvekLauncherCBiosVerify* v) -> int32_t {
            v->usable = now->usable;
            v->needs_prepare = now->needs_prepare;
            std::snprintf(v->message, sizeof v->message, "%s", now->message);
            return 1;
        };
        std::snprintf(m->user_dir, sizeof m->user_dir, "%s/", dir.string().c_str());
        std::snprintf(m->settings.bios_path, sizeof m->settings.bios_path, "/old/scph.bin");
        kvtest::put_text(dir / "bios.cfg", "/old/scph.bin\n");
        launcher_model_request_bios_path(m.get(), "/new/scph.bin");
        EXPECT_EQ(std::string(m->settings.bios_path) == "/new/scph.bin", c.applied) << c.message;
        EXPECT_EQ(m->bios_confirm_pending, c.asks);
        EXPECT_EQ(m->bios_request_refused != 0, c.refused);
        if (c.shown) { EXPECT_STREQ(m->bios_message, c.shown); }
        EXPECT_EQ(kvtest::text_of(dir / "bios.cfg"), c.applied ? "/new/scph.bin\n" : "/old/scph.bin\n");
        // The same file in another case is no change at all.
        launcher_model_request_bios_path(m.get(), c.applied ? "/NEW/SCPH.BIN" : "/OLD/SCPH.BIN");
        // In the first row the hook would accept the upper-case path too, so an unchanged bios.cfg
        // there shows that the comparison ignores case and ends the request before anything is
        // written.
        EXPECT_EQ(kvtest::text_of(dir / "bios.cfg"), c.applied ? "/new/scph.bin\n" : "/old/scph.bin\n");
    }
}

}  // namespace

namespace {

// A package that fixes the disc: the image passed in is kept even when it
// does not open, and only that path may be set again.
TEST(LauncherModelOps, ALockedImageTakesOnlyItsOwnPath) {
    const std::filesystem::path dir = kvtest::fresh_dir("locked_image");
    kvtest::put_text(dir / "other.iso", std::string(2048, 'x'));
    const std::string fixed = (dir / "fixed.iso").string();  // not there yet
    for (const bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "locked" : "free");
        MorvekLauncherCGameInfo g{};
        g.system_name = "PLAYSTATION";
        g.disc_selection_locked = locked;
        MorvekLauncherCSettings s{};
        auto m = std::make_unique<LauncherModel>();
        launcher_model_init(m.get(), &s, &g, fixed.c_str());
        EXPECT_EQ(m->image_path, fixed);
        launcher_model_set_rom(m.get(), (dir / "other.iso").c_str());
        EXPECT_EQ(std::string(m->image_path), locked ? fixed : (dir / "other.iso").string());
        launcher_model_set_rom(m.get(), nullptr);
        EXPECT_EQ(std::string(m->image_path), locked ? fixed : "");
    }
    // The same path again is taken (its size line comes back once it is there).
    MorvekLauncherCGameInfo g{};
    g.disc_selection_locked = 1;
    MorvekLauncherCSettings s{};
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), &s, &g, fixed.c_str());
    // The file is written only after init, so init could not measure it; a size line that is
    // neither "--" nor empty must come from setting the locked path again.
    kvtest::put_text(fixed, std::string(2048, 'y'));
    launcher_model_set_rom(m.get(), fixed.c_str());
    EXPECT_STRNE(m->image_size_text, "--");
    EXPECT_STRNE(m->image_size_text, "");
}

}  // namespace

namespace {

// A set's rows: labels by number (0 counts as its place), the default's file
// name to look for, and which slots' files are there.
TEST(LauncherModelOps, ASetsRowsNameTheirDiscsAndCountThoseLocated) {
    const std::filesystem::path dir = kvtest::fresh_dir("disc_rows");
    kvtest::put_text(dir / "Game (Disc 1).iso", "one");
    // The second path has a backslash before its file name, and the suggested name below drops the
    // "sub" part, so that separator must be recognised whatever the platform.
    const std::string one = (dir / "Game (Disc 1).iso").string(), two = (dir / "sub\\Game (Disc 2).iso").string(),
                      three = (dir / "Game (Disc 3).iso").string();
    // The roster holds bare pointers into these strings and info.discs points at the roster, so
    // both have to outlive the model's use of them. A number of 0 takes the row's place counted
    // from 1, and a null or empty label falls back to the number, which makes the third row "Disc
    // 3".
    const MorvekLauncherCDisc roster[3] = {
        {1, nullptr, one.c_str()}, {0, "Bonus", two.c_str()}, {0, "", three.c_str()}};
    auto m = blank();
    m->info.discs = roster;
    m->disc_count = 3;
    const struct {
        const char *label, *name;
        bool ready;
    } want[3] = {{"Disc 1", "Game (Disc 1).iso", true},
                 {"Bonus", "Game (Disc 2).iso", false},
                 {"Disc 3", "Game (Disc 3).iso", false}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(launcher_model_disc_label(m.get(), i), want[i].label) << i;
        EXPECT_EQ(launcher_model_disc_suggested_name(m.get(), i), want[i].name) << i;
        EXPECT_EQ(launcher_model_disc_ready(m.get(), i), want[i].ready) << i;
    }
    EXPECT_EQ(launcher_model_discs_ready_count(m.get()), 1);
    EXPECT_EQ(launcher_model_disc_label(m.get(), 3), "");
    // Writing the third file between two counts shows that presence is looked up again for the
    // count, since nothing in the model changes.
    kvtest::put_text(three, "three");
    EXPECT_EQ(launcher_model_discs_ready_count(m.get()), 2);
}

}  // namespace

// A player's stored pad is "connected" only while the poll lists it; the
// keyboard always is.
TEST(LauncherModelOps, AStoredPadIsConnectedOnlyWhilePolled) {
    auto m = blank();
    LauncherPlayer& p = m->players[1];
    p.source_kind = LAUNCHER_SOURCE_GAMEPAD;
    std::snprintf(p.source_guid, sizeof p.source_guid, "%s", "030000005e0400008e02000010010000");
    LauncherPadSnapshot pad{};
    // The snapshot keeps instance 3 throughout and only its guid changes later, so the differing
    // answers come from comparing guids.
    pad.instance = 3;
    std::snprintf(pad.guid, sizeof pad.guid, "%s", "030000005e0400008e02000010010000");
    EXPECT_FALSE(launcher_player_connected(m.get(), 1, nullptr, 0)) << "unattached";
    EXPECT_TRUE(launcher_player_connected(m.get(), 1, &pad, 1));
    std::snprintf(pad.guid, sizeof pad.guid, "%s", "03000000ffffffff0000000000000000");
    EXPECT_FALSE(launcher_player_connected(m.get(), 1, &pad, 1)) << "another pad";
    m->players[1].source_kind = LAUNCHER_SOURCE_KEYBOARD;
    EXPECT_TRUE(launcher_player_connected(m.get(), 1, nullptr, 0));
}
