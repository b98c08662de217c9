// The one-time copy of enhancement-package selections into settings.toml.
#include <gtest/gtest.h>

#include "../config/config_test_util.h"
#include "psx_mod_state.h"
#include "psx_user_settings.h"

namespace fs = std::filesystem;
using namespace PSXMorvekV4;

namespace {

// Tests the migration that reads enhancement selections from mods/state.toml and writes them as
// player settings into settings.toml. Install is a temporary installation: state writes the
// selections, run calls the migration and read loads the result through the ordinary settings
// loader. A run that finds selections also leaves a marker in settings.toml, which stops the copy
// from being made again, though a title's PGXP baseline can still be applied afterwards. The last
// test loads state files through ModPackageManager directly.
struct Install {
    TempTree t;
    // Has to be declared after t, because members are initialised in declaration order and this
    // one calls t.path.
    fs::path settings = t.path("settings.toml");
    // Format 2 is the default; the tests with package-style files that the migration has to accept
    // pass 1.
    void state(const std::string& body, int format = 2) {
        t.write("mods/state.toml", "format_version = " + std::to_string(format) + "\n" + body);
    }
    bool run(std::string* error = nullptr, const fs::path& title = {}) {
        return preserve_legacy_player_settings(settings, error, title);
    }
    UserSettings read() const { return load_user_settings(settings); }
};

// Builds one [[feature]] table. In TOML the values and resources headers belong to the feature
// opened last, so the blocks can be joined with + in any order. Empty parts leave their header
// out.
std::string feature(const char* package, const char* id, bool enabled, const std::string& values = "",
                    const std::string& resources = "") {
    std::string s = std::string("[[feature]]\npackage_id = \"") + package + "\"\nid = \"" + id +
                    "\"\nenabled = " + (enabled ? "true" : "false") + "\n";
    if (!values.empty()) s += "[feature.values]\n" + values;
    if (!resources.empty()) s += "[feature.resources]\n" + resources;
    return s;
}

// Returns a reference into the settings object, or to the static text when the key is absent. The
// result must not outlive the object; a temporary passed inside an EXPECT_EQ lasts just long
// enough. "(none)" keeps a missing key apart from an empty value.
const std::string& extra(const UserSettings& s, const char* id) {
    static const std::string none = "(none)";
    auto it = s.extra_player_settings.find(id);
    return it == s.extra_player_settings.end() ? none : it->second;
}

TEST(LegacyPlayerSettings, NoSelectionsWriteNothing) {
    Install in;
    EXPECT_TRUE(in.run());
    // With no state file, and below with one that selects nothing, not even the marker is written.
    EXPECT_FALSE(fs::exists(in.settings));
    in.state("");
    EXPECT_TRUE(in.run());
    EXPECT_FALSE(fs::exists(in.settings));
}

TEST(LegacyPlayerSettings, CopiesEveryPackageOnce) {
    Install in;
    in.state(feature("psx.enhancement.internal-resolution", "internal-resolution", true,
                     "resolution = \"8x\"\nminimum = \"1080p\"\nsupersample = \"2\"\ndynamic_resolution = \"on\"\n") +
             feature("psx.enhancement.crt-filter", "crt-filter", true,
                     "screen_model = \"trinitron\"\nscanlines = \"off\"\nscanline_strength = \"75\"\n") +
             feature("psx.enhancement.image-filtering", "image-filtering", true,
                     "smoothing = \"sharp\"\ntexture_filtering = \"xbr\"\ndithering = \"native\"\n") +
             feature("psx.enhancement.enhanced-audio", "enhanced-audio", true) +
             feature("psx.enhancement.pgxp", "pgxp", true, "culling = \"true\"\n") +
             feature("psx.feature.rewind", "rewind", true, "buffer = \"100\"\ninterval = \"4\"\n") +
             feature("psx.enhancement.post-processing", "post-processing", true,
                     "antialiasing = \"fxaa\"\nbloom = \"on\"\nbloom_strength = \"150\"\nshader = \"on\"\n",
                     "shader = \"shaders/crt.pfx\"\n"));
    // The file already holds one of the keys that the packages also supply, so the run has to
    // merge and cannot simply write its own values.
    in.t.write("settings.toml", "[video]\ninternal_resolution = \"2x\"\n");
    std::string error;
    ASSERT_TRUE(in.run(&error)) << error;
    const UserSettings s = in.read();
    EXPECT_TRUE(s.legacy_builtin_settings_migrated);
    EXPECT_EQ(extra(s, "video.internal_resolution"), "2x");  // the player's own value wins
    EXPECT_EQ(extra(s, "video.dynamic_resolution_min"), "1080p");
    EXPECT_EQ(extra(s, "video.supersample"), "2");
    // The package words on and off are stored as true and false, the form of a boolean player
    // setting.
    EXPECT_EQ(extra(s, "video.dynamic_resolution"), "true");
    EXPECT_EQ(extra(s, "video.crt_filter"), "trinitron");
    EXPECT_EQ(extra(s, "video.scanlines"), "false");
    // Packages hold strength as a percentage, the settings as a fraction: 75 / 100 = 0.75.
    EXPECT_EQ(extra(s, "video.scanline_strength"), "0.75");
    // Comes from smoothing = "sharp", which means no smoothing and is stored under a key of
    // another name.
    EXPECT_EQ(extra(s, "video.antialiasing"), "false");
    EXPECT_EQ(extra(s, "video.texture_filtering"), "xbr");
    // The package's "native" is the setting's "on".
    EXPECT_EQ(extra(s, "video.dithering"), "on");
    EXPECT_EQ(extra(s, "video.fmv_filter"), "(none)");  // "default" is no movie filter choice
    EXPECT_EQ(extra(s, "audio.spu_hq"), "true");
    EXPECT_EQ(extra(s, "video.geometry_correction"), "true");
    EXPECT_EQ(extra(s, "video.pgxp_culling"), "true");
    EXPECT_EQ(extra(s, "video.rewind_depth"), "100");
    EXPECT_EQ(extra(s, "video.rewind_interval"), "4");
    EXPECT_EQ(extra(s, "video.antialiasing_mode"), "fxaa");
    // Two package values fold into one setting: bloom = "on" with bloom_strength = "150" gives 150
    // / 100 = 1.5.
    EXPECT_EQ(extra(s, "video.bloom"), "1.5");
    // The switch sits among the feature's values, but the path comes from its resources table.
    EXPECT_EQ(extra(s, "video.post_shader"), "shaders/crt.pfx");

    // Marked: a second run without a title configuration reads nothing.
    const std::string before = read_text(in.settings);
    in.state("broken = = 1\n");
    EXPECT_TRUE(in.run());
    EXPECT_EQ(read_text(in.settings), before);
}

TEST(LegacyPlayerSettings, DisabledResolutionAndRejectedValues) {
    Install in;
    // A disabled internal-resolution package still counts as a choice and is written out as 1x, no
    // dynamic resolution and supersample 1. Without these keys the session would use its own
    // default of 4x.
    in.state(feature("psx.enhancement.internal-resolution", "internal-resolution", false) +
             feature("psx.enhancement.crt-filter", "crt-filter", true, "scanline_strength = \"101\"\n") +
             feature("psx.enhancement.post-processing", "post-processing", true,
                     "bloom = \"on\"\nbloom_strength = \"250\"\n"));
    ASSERT_TRUE(in.run());
    const UserSettings s = in.read();
    EXPECT_EQ(extra(s, "video.internal_resolution"), "1x");
    EXPECT_EQ(extra(s, "video.dynamic_resolution"), "false");
    EXPECT_EQ(extra(s, "video.supersample"), "1");
    // 101 is over the limit of a percentage, so no key is written and the value is not clamped.
    EXPECT_EQ(extra(s, "video.scanline_strength"), "(none)");
    // An unusable strength drops the whole bloom choice, even though the switch itself is "on".
    EXPECT_EQ(extra(s, "video.bloom"), "(none)");
    // The package is enabled but names no screen model, so none is made up for it.
    EXPECT_EQ(extra(s, "video.crt_filter"), "(none)");
}

TEST(LegacyPlayerSettings, FoundButNothingNewStillMarks) {
    Install in;
    // A strength of "0" produces no setting, yet the package was found. The marker must be written
    // all the same, or later starts would go through the same state file again.
    in.state(feature("psx.enhancement.crt-filter", "crt-filter", true, "scanline_strength = \"0\"\n"));
    ASSERT_TRUE(in.run());
    EXPECT_TRUE(in.read().legacy_builtin_settings_migrated);
    EXPECT_TRUE(in.read().extra_player_settings.empty());
}

TEST(LegacyPlayerSettings, PackageStyleStateFile) {
    Install in;
    in.state("[[package]]\nid = \"psx.feature.rewind\"\nenabled = true\n[package.values]\nbuffer = \"200\"\n", 1);
    ASSERT_TRUE(in.run());
    const UserSettings s = in.read();
    EXPECT_EQ(extra(s, "video.rewind"), "true");
    EXPECT_EQ(extra(s, "video.rewind_depth"), "200");
    // The state file gives no interval, but the migration writes 15 next to the depth it did find.
    EXPECT_EQ(extra(s, "video.rewind_interval"), "15");
}

TEST(LegacyPlayerSettings, PgxpBaselineOfTheTitle) {
    Install in;
    const fs::path title = in.t.write("game.toml",
                                      "[legacy_player_settings.pgxp_disabled_baseline]\ngeometry_correction = true\n"
                                      "perspective_texturing = false\npgxp_cpu_mode = true\npgxp_culling = false\n");
    // The marker is already set here, so the title's baseline must not depend on it. The player's
    // pgxp_cpu_mode is the opposite of the title's, which shows which of the two wins.
    in.t.write("settings.toml", "legacy_builtin_settings_migrated = true\n[video]\npgxp_cpu_mode = false\n");
    // The baseline is tested with the PGXP feature turned off; its four values come from the
    // title's file and not from the state.
    in.state(feature("psx.enhancement.pgxp", "pgxp", false));
    ASSERT_TRUE(in.run(nullptr, title));
    UserSettings s = in.read();
    EXPECT_EQ(extra(s, "video.geometry_correction"), "true");
    EXPECT_EQ(extra(s, "video.perspective_texturing"), "false");
    EXPECT_EQ(extra(s, "video.pgxp_cpu_mode"), "false");  // kept
    EXPECT_EQ(extra(s, "video.pgxp_culling"), "false");

    const std::string before = read_text(in.settings);
    ASSERT_TRUE(in.run(nullptr, title));  // all four present: nothing written
    EXPECT_EQ(read_text(in.settings), before);

    // Explicitly disabled in a package-style file.
    Install other;
    other.state("[[package]]\nid = \"psx.enhancement.pgxp\"\nenabled = false\n[[package]]\nid = \"x\"\n", 1);
    ASSERT_TRUE(other.run(nullptr, title));
    // This installation has no settings of its own, so the title's true arrives, where the first
    // one kept the player's false.
    EXPECT_EQ(extra(other.read(), "video.pgxp_cpu_mode"), "true");
}

TEST(LegacyPlayerSettings, FailuresLeaveTheFileAlone) {
    Install in;
    in.state(feature("psx.enhancement.pgxp", "pgxp", false));
    // pgxp_culling is missing. The baseline is all or nothing, so the three good values must not
    // be written either.
    const fs::path three = in.t.write("three.toml",
                                      "[legacy_player_settings.pgxp_disabled_baseline]\ngeometry_correction = true\n"
                                      "perspective_texturing = false\npgxp_cpu_mode = true\n");
    in.t.write("settings.toml", "[audio]\nvolume = 5\n");
    std::string error;
    EXPECT_FALSE(in.run(&error, three));
    EXPECT_EQ(error, "PGXP disabled baseline requires all four boolean preferences");
    // All four keys are present, but the integer 1 does not count as a boolean.
    const fs::path wrong = in.t.write("wrong.toml",
                                      "[legacy_player_settings.pgxp_disabled_baseline]\ngeometry_correction = 1\n"
                                      "perspective_texturing = false\npgxp_cpu_mode = true\npgxp_culling = true\n");
    EXPECT_FALSE(in.run(&error, wrong));
    // Neither failure may leave a marker or some of the keys behind.
    EXPECT_EQ(read_text(in.settings), "[audio]\nvolume = 5\n");

    // Settings that do not parse are an error, and the text stays as it is, because writing a new
    // file over it would lose what the player had.
    in.t.write("settings.toml", "x = = 1\n");
    EXPECT_FALSE(in.run(&error));
    EXPECT_NE(error.find("TOML syntax error"), std::string::npos) << error;
    EXPECT_EQ(read_text(in.settings), "x = = 1\n");

    // A state file that does not read is the mods start's to report (once):
    // the migration waits for a later start and leaves the file alone.
    in.t.write("settings.toml", "");
    in.state("[[package]]\nid = \"Bad Id\"\n");
    // The failure above left its text in the string; it has to be empty to show that the next run
    // adds none.
    error.clear();
    EXPECT_TRUE(in.run(&error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(read_text(in.settings), "");
}

TEST(ModState, ReadsPackagesAndFeatures) {
    TempTree t;
    t.write("mods/state.toml",
            "format_version = 2\n[quick_mods]\n\"a/b\" = true\nskip = 1\n[sources]\ndonor = \"/d/x.bin\"\n"
            "[[package]]\nid = \"pkg\"\nenabled = true\nversion = \"1.2\"\n[package.values]\nn = 3\nb = false\n"
            "[[feature]]\npackage_id = \"other\"\nid = \"f\"\nenabled = true\n[feature.resources]\nr = \"a.bin\"\n");
    ModPackageManager m(t.path("mods"));
    std::string error;
    ASSERT_TRUE(m.load_state(&error)) << error;
    // There is only one package table. The second entry, "other", exists because a feature names
    // it as its package_id.
    ASSERT_EQ(m.selections.size(), 2u);
    const ModSelection& pkg = m.selections.at("pkg");
    EXPECT_TRUE(pkg.enabled);
    EXPECT_EQ(pkg.version, "1.2");
    // Option values are kept as text, so the integer 3 and the boolean false come back as strings.
    EXPECT_EQ(pkg.values.at("n"), "3");
    EXPECT_EQ(pkg.values.at("b"), "false");
    const ModFeatureSelection& f = m.selections.at("other").features.at("f");
    EXPECT_TRUE(f.explicit_choice && f.enabled);
    EXPECT_EQ(f.resources.at("r"), "a.bin");
    // skip = 1 is not a boolean and is dropped without failing the load, unlike the entries tried
    // below.
    EXPECT_EQ(m.quick_mods.size(), 1u);
    EXPECT_EQ(m.sources.at("donor"), fs::path("/d/x.bin"));

    // The first element spells out std::pair to give the list its type; the bare braces after it
    // convert to that type. The option value 1.5 is refused although integers and booleans are
    // accepted.
    for (auto [text, why] : {std::pair{"format_version = 3\n", "unsupported state format_version"},
                             {"format_version = 2\n[[package]]\nid = \".x\"\n", "invalid state package id"},
                             {"format_version = 1\n[[package]]\nid = \"x\"\n[package.values]\nf = 1.5\n",
                              "state option values must be scalar"},
                             {"format_version = 2\n[sources]\nA = \"p\"\n", "invalid shared source binding"}}) {
        t.write("mods/state.toml", text);
        EXPECT_FALSE(m.load_state(&error));
        EXPECT_NE(error.find(why), std::string::npos) << error;
    }
}

}  // namespace
