// The player settings shown through the launcher's mod table: the three
// runtime features after the mods' own, their options and choices, and a
// set that is checked, saved alone, or refused leaving the file as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "psx_menu_host.h"
#include "psx_mod_launcher_provider.h"
#include "psx_player_settings_provider.h"
#include "psx_session_options.h"
#include "psx_user_settings.h"
#include "test_files.h"

namespace fs = std::filesystem;
using namespace PSXMorvekV4;

namespace {

// A mod runtime with five features of its own; it records what reaches it.
struct FakeMods {
    // Holds the latest option set that got through to the mods, written as package/option=value.
    std::string last_set;
    int enables = 0;
};
// The table's slots are plain function pointers, so their lambdas can't capture and must record
// into a global. Nothing here resets it between tests, so another test that enables a mod feature
// would shift the counts checked below.
FakeMods g_fake;

// Builds a table with just the slots filled in here; the value initialisation leaves the others
// null. The return values are chosen so that a test can tell whether a call was answered by the
// wrapper or by the mods.
MorvekLauncherCModProvider fake_provider() {
    MorvekLauncherCModProvider p{};
    p.feature_count = [](void*) -> int32_t { return 5; };
    p.feature_get = [](void*, int32_t i, MorvekLauncherCModFeature* out) -> int32_t {
        // Mirrors the table's convention that 0 means nothing was filled in, for an index outside
        // 0 to 4 or a null target.
        if (i < 0 || i >= 5 || !out) return 0;
        *out = MorvekLauncherCModFeature{};
        std::snprintf(out->id, sizeof out->id, "mod%d", i);
        std::snprintf(out->package_id, sizeof out->package_id, "some.mod");
        return 1;
    };
    p.feature_option_get = [](void*, const char*, const char*, int32_t, MorvekLauncherCModOption*) -> int32_t {
        // Seven is neither of the usual 0 and 1, so seeing it in a test proves that the wrapper
        // passed the call on and returned the answer unchanged.
        return 7;
    };
    p.feature_set_option = [](void*, const char* pkg, const char*, const char* opt, const char* v) -> int32_t {
        g_fake.last_set = std::string(pkg) + "/" + opt + "=" + v;
        return 1;
    };
    // The comma expression counts the call and then returns 1 for success.
    p.feature_enable = [](void*, const char*, const char*, int32_t) -> int32_t { return ++g_fake.enables, 1; };
    p.error = [](void*) -> const char* { return "the mods' own error"; };
    return p;
}

// Wraps the fake mods for each test and offers short calls into the runtime's own package. The
// helpers return the filled record and leave the slot's return code in last, so a test reads last
// straight after the call.
class PlayerSettingsProvider : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = kvtest::fresh_dir("player_settings_provider");
        file = dir / "settings.toml";
        // The file starts with typed values and one catalogue value, but no rewind_depth. A later
        // set can then be checked both for adding its key and for keeping the others.
        kvtest::put_text(file, "[audio]\nvolume = 40\n\n[video]\nfullscreen = 1\nrewind_interval = 4\n");
        // The map supplies the values to show, so the depth reads as 50 although the file doesn't
        // have that key.
        player_settings_configure(file, {{"video.rewind_depth", "50"}});
        // The table is a fixture member and not a local, so it stays alive for as long as the test
        // calls through the wrapper. It has to be filled before wrapping, since a missing slot
        // stops the wrapping.
        mods = fake_provider();
        p = player_settings_provider(&mods);
        // Getting the same pointer back would mean that no wrapper was made, and the remaining
        // checks would exercise the fake alone.
        ASSERT_NE(p, &mods);
    }
    MorvekLauncherCModFeature feature(int32_t i) {
        // Zeroing first gives empty strings and zero counts when the slot fills nothing.
        MorvekLauncherCModFeature f{};
        last = p->feature_get(p->user_data, i, &f);
        return f;
    }
    MorvekLauncherCModOption option(const char* feature, int32_t i) {
        MorvekLauncherCModOption o{};
        last = p->feature_option_get(p->user_data, "psx.runtime.settings", feature, i, &o);
        return o;
    }
    int32_t set(const char* feature, const char* id, const char* value) {
        return p->feature_set_option(p->user_data, "psx.runtime.settings", feature, id, value);
    }
    fs::path dir, file;
    MorvekLauncherCModProvider mods{};
    MorvekLauncherCModProvider* p = nullptr;
    int32_t last = 0;
};

TEST_F(PlayerSettingsProvider, TheRuntimeFeaturesComeAfterTheModsOwn) {
    // Five features from the fake plus the three runtime pages make 8.
    EXPECT_EQ(p->feature_count(p->user_data), 8);
    // The rows sit around the seam: index 4 is the mods' last feature, 5 to 7 belong to the
    // runtime, and 8 is one past the end and must fill nothing.
    const struct {
        int32_t index;
        int32_t filled;
        const char* id;
        const char* package;
        int32_t options;
    } kCases[] = {{4, 1, "mod4", "some.mod", 0},
                  {5, 1, "general", "psx.runtime.settings", 15},
                  {6, 1, "display", "psx.runtime.settings", 30},
                  {7, 1, "pgxp", "psx.runtime.settings", 4},
                  {8, 0, "", "", 0}};
    for (const auto& c : kCases) {
        const MorvekLauncherCModFeature f = feature(c.index);
        EXPECT_EQ(last, c.filled) << c.index;
        if (!c.filled) continue;
        EXPECT_STREQ(f.id, c.id);
        EXPECT_STREQ(f.package_id, c.package);
        EXPECT_EQ(f.option_count, c.options) << c.id;
        // Only the runtime's features are reported as enabled and carry the shared note; the
        // fake's own leave those fields zero.
        if (c.index >= 5) {
            EXPECT_EQ(f.enabled, 1u);
            EXPECT_STREQ(f.note, kPlayerSettingsNote);
        }
    }
    EXPECT_STREQ(feature(5).group, "General");
}

TEST_F(PlayerSettingsProvider, OptionsAndChoicesFollowTheCatalogue) {
    // Kind 1 carries choices, and kind 2 carries a range with a step of 1. Kinds 0 and 3 leave
    // range and choices at zero, as fov_scale shows. Index 29 is the last display option and 30 is
    // refused, as is an unknown feature name.
    const struct {
        const char* feature;
        int32_t index;
        int32_t filled;
        const char* id;
        int32_t kind;
        int64_t min, max;
        int32_t choices;
    } kCases[] = {
        {"display", 0, 1, "video.fov_scale", 3, 0, 0, 0},
        {"display", 1, 1, "video.internal_resolution", 1, 0, 0, 42},
        {"display", 29, 1, "video.supersample_disable_at_lines", 2, 0, 8640, 0},
        {"display", 30, 0, "", 0, 0, 0, 0},
        {"general", 6, 1, "runtime.bios_hle_keep_intro", 0, 0, 0, 0},
        {"general", 14, 1, "video.rewind_interval", 2, 1, 15, 0},
        {"nothing", 0, 0, "", 0, 0, 0, 0},
    };
    for (const auto& c : kCases) {
        const MorvekLauncherCModOption o = option(c.feature, c.index);
        EXPECT_EQ(last, c.filled) << c.feature << " " << c.index;
        if (!c.filled) continue;
        EXPECT_STREQ(o.id, c.id);
        EXPECT_EQ(o.kind, c.kind) << c.id;
        EXPECT_EQ(o.min, c.min) << c.id;
        EXPECT_EQ(o.max, c.max) << c.id;
        EXPECT_EQ(o.choice_count, c.choices) << c.id;
        if (c.kind == 2) { EXPECT_EQ(o.step, 1) << c.id; }
    }
    // The value comes from the configured map, because the file holds no rewind_depth.
    EXPECT_STREQ(option("general", 13).value, "50") << "the shown value";
    // Only part of the description is searched for, so the text around this passage may change
    // freely.
    EXPECT_NE(std::strstr(option("display", 1).description,
                          "Saved to [video] internal_resolution. Applies next "
                          "launch. Explicit command-line/environment overrides "
                          "win. 1x is native;"),
              nullptr);

    // A choice has a stored value and a separate label, for example 4k in the file and 4K on
    // screen. The value is the one that must satisfy the validator.
    const struct {
        int32_t index;
        const char* value;
        const char* label;
    } kChoices[] = {{0, "default", "Game default"}, {1, "1x", "1x (Native)"}, {37, "4k", "4K"}};
    for (const auto& c : kChoices) {
        MorvekLauncherCModChoice ch{};
        ASSERT_EQ(p->feature_choice_get(p->user_data, "psx.runtime.settings", "display", "video.internal_resolution",
                                        c.index, &ch),
                  1);
        EXPECT_STREQ(ch.value, c.value);
        EXPECT_STREQ(ch.label, c.label);
    }
    MorvekLauncherCModChoice ch{};
    // With 42 choices the last index is 41, so 42 must be refused.
    EXPECT_EQ(
        p->feature_choice_get(p->user_data, "psx.runtime.settings", "display", "video.internal_resolution", 42, &ch),
        0);
}

TEST_F(PlayerSettingsProvider, RuntimeFeaturesCannotBeSwitchedOffAndOthersPassThrough) {
    // Switching a runtime page off fails and switching it on succeeds without effect. Neither call
    // may reach the mods, which the count of 0 confirms.
    EXPECT_EQ(p->feature_enable(p->user_data, "psx.runtime.settings", "display", 0), 0);
    EXPECT_EQ(p->feature_enable(p->user_data, "psx.runtime.settings", "display", 1), 1);
    EXPECT_EQ(g_fake.enables, 0);
    // The package id decides the route: anything outside the runtime's package goes to the mods
    // with its arguments and result unchanged.
    EXPECT_EQ(p->feature_enable(p->user_data, "some.mod", "mod1", 0), 1);
    EXPECT_EQ(g_fake.enables, 1);
    EXPECT_EQ(p->feature_set_option(p->user_data, "some.mod", "mod1", "speed", "3"), 1);
    EXPECT_EQ(g_fake.last_set, "some.mod/speed=3");
    // With no error of the wrapper's own pending, the error slot answers with the mods' text.
    EXPECT_STREQ(p->error(p->user_data), "the mods' own error");
    MorvekLauncherCModOption o{};
    EXPECT_EQ(p->feature_option_get(p->user_data, "some.mod", "mod1", 0, &o), 7);
}

TEST_F(PlayerSettingsProvider, ASetIsCheckedAndRewritesOnlyItsKey) {
    const std::string before = kvtest::text_of(file);
    // A depth off its steps, an unknown id and a null value are refused with the same message. The
    // check comes before any write, so the file has to stay identical byte for byte.
    const struct {
        const char* feature;
        const char* id;
        const char* value;
        int32_t result;
        const char* error;
    } kRefused[] = {
        {"general", "video.rewind_depth", "75", 0, "That setting value is not valid."},
        {"general", "video.scanlines", "true", 0, "That setting value is not valid."},
        {"general", "video.nothing", "1", 0, "That setting value is not valid."},
        {"general", "video.rewind_depth", nullptr, 0, "That setting value is not valid."},
    };
    for (const auto& c : kRefused) {
        EXPECT_EQ(set(c.feature, c.id, c.value), c.result) << c.id;
        EXPECT_STREQ(p->error(p->user_data), c.error) << c.id;
        EXPECT_EQ(kvtest::text_of(file), before) << c.id;
    }
    // A refused set must not change what the menu shows either.
    EXPECT_STREQ(option("general", 13).value, "50");

    ASSERT_EQ(set("general", "video.rewind_depth", "100"), 1);
    EXPECT_STREQ(p->error(p->user_data), "the mods' own error") << "ours is cleared";
    // The file is read back from disk, so these checks cover what was really saved and not just
    // what the wrapper remembers.
    const UserSettings s = load_user_settings(file);
    EXPECT_EQ(s.extra_player_settings.at("video.rewind_depth"), "100");
    EXPECT_EQ(s.extra_player_settings.at("video.rewind_interval"), "4");
    // Two entries, the new depth and the interval that was there before: the save adds no other
    // catalogue key.
    EXPECT_EQ(s.extra_player_settings.size(), 2u);
    EXPECT_TRUE(s.has_volume && s.volume == 40);
    EXPECT_TRUE(s.has_fullscreen && s.fullscreen == 1);
    EXPECT_STREQ(option("general", 13).value, "100");

    // A file broken meanwhile is left for the player to mend.
    kvtest::put_text(file, "[video\nrewind_depth = 50\n");
    // The value itself is valid, so the refusal comes from the file. Writing anyway would replace
    // the player's half-finished edit.
    EXPECT_EQ(set("general", "video.rewind_depth", "150"), 0);
    EXPECT_STREQ(p->error(p->user_data), "Settings file changed and is invalid. Fix it before saving.");
    EXPECT_EQ(kvtest::text_of(file), "[video\nrewind_depth = 50\n");
    // The shown value stays at 100, the last one saved, and not at the 150 that failed.
    EXPECT_STREQ(option("general", 13).value, "100");

    // A file that cannot be written keeps the shown value.
    kvtest::put_text(dir / "plain", "x");
    // A regular file stands where the folder should be, so the save must fail. Configuring again
    // also replaces the shown values, which is why the depth is back at 50.
    player_settings_configure(dir / "plain" / "settings.toml", {{"video.rewind_depth", "50"}});
    EXPECT_EQ(set("general", "video.rewind_depth", "150"), 0);
    EXPECT_STREQ(p->error(p->user_data), "Could not save settings.toml.");
    EXPECT_STREQ(option("general", 13).value, "50");
}

TEST_F(PlayerSettingsProvider, AValueSetThroughTheTableSurvivesALaterMergedSave) {
    ASSERT_EQ(set("general", "video.rewind_depth", "200"), 1);
    // The launcher's record, read before the set, saved at close after the merge.
    UserSettings launcher;
    launcher.has_volume = true;
    launcher.volume = 70;
    // Saving writes the record as given, and this one knows nothing of the depth. The merge has to
    // come before the save, or the 200 already on disk would be lost.
    player_settings_merge(launcher);
    ASSERT_TRUE(save_user_settings(file, launcher));
    EXPECT_EQ(load_user_settings(file).extra_player_settings.at("video.rewind_depth"), "200");
}

TEST(PlayerSettingsProviderWrap, AMissingSlotLeavesTheTableAsItIs) {
    EXPECT_EQ(player_settings_provider(nullptr), nullptr);
    MorvekLauncherCModProvider bare = fake_provider();
    // One empty slot is enough: the caller gets its own table back untouched instead of a wrapper
    // that would call through null.
    bare.feature_enable = nullptr;
    EXPECT_EQ(player_settings_provider(&bare), &bare);
    // The runtime's own table has every slot the view needs.
    MorvekLauncherCModProvider* runtime = mod_runtime_launcher_provider();
    MorvekLauncherCModProvider* shown = player_settings_provider(runtime);
    ASSERT_NE(shown, runtime);
    // The runtime's table has no mod features here, so the count is just the three settings pages.
    EXPECT_EQ(shown->feature_count(shown->user_data), 3);
    // Slots the view has no need to change are carried over as the same function pointers, so
    // committing and installing still reach the runtime directly.
    EXPECT_EQ(shown->commit, runtime->commit) << "Play commits through the runtime";
    EXPECT_EQ(shown->install, runtime->install);
    // The failing install leaves its message in the runtime's table. It has to be readable through
    // the wrapper, because a menu holding only the wrapper asks there.
    EXPECT_EQ(runtime->install(runtime->user_data, "/x/pack.psxmod"), 0);
    EXPECT_NE(std::strstr(shown->error(shown->user_data), "/x/pack.psxmod"), nullptr) << "the installer says why";
}

}  // namespace

namespace {

// The in-game menu's record of the game carries the same wrapper the
// launcher gets: the runtime's settings come after the mods' own features.
TEST(PlayerSettingsProviderWrap, TheInGameMenusGameInfoCarriesTheWrapper) {
    // The hook is a pointer that has to be set before use, so the test stops here if it is empty.
    ASSERT_TRUE(g_menu_host.launcher_game_info);
    MorvekLauncherCGameInfo info{};
    g_menu_host.launcher_game_info(&info);
    const MorvekLauncherCModProvider* p = info.mod_provider;
    ASSERT_TRUE(p && p->feature_count && p->feature_get);
    std::vector<std::string> runtime;
    for (int32_t i = 0, n = p->feature_count(p->user_data); i < n; ++i) {
        MorvekLauncherCModFeature f{};
        ASSERT_EQ(p->feature_get(p->user_data, i, &f), 1) << i;
        // Filtering by package makes the order check independent of mod features that may come
        // first.
        if (std::string(f.package_id) == "psx.runtime.settings") runtime.push_back(f.id);
    }
    EXPECT_EQ(runtime, (std::vector<std::string>{"general", "display", "pgxp"}));
}

}  // namespace
