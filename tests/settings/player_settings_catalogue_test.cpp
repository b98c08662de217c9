// The player-settings catalogue: its order, the validator and the typed
// get and set.
#include <gtest/gtest.h>

#include <vector>

#include "psx_player_settings.h"
#include "psx_user_settings.h"

using namespace PSXMorvekV4;

namespace {

// The walk visits the catalogue once and sorts labels by page while it gathers the ids, so one
// pass checks page sizes, order within a page and uniqueness. Adding or moving a setting means
// updating the counts and fixed positions below; the three counts come to 49.
TEST(PlayerSettingsCatalogue, PagesAndOrder) {
    std::vector<std::string> display, general, pgxp, ids;
    each_player_setting([&](const PlayerSettingSpec& s) {
        // A page that is neither Display nor General lands in the pgxp list, so a misspelt page
        // name shows up as a pgxp count other than 4.
        const std::string page = s.page;
        (page == "Display" ? display : page == "General" ? general : pgxp).push_back(s.label);
        ids.push_back(player_setting_id(s));
    });
    EXPECT_EQ(display.size(), 30u);
    EXPECT_EQ(general.size(), 15u);
    EXPECT_EQ(pgxp.size(), 4u);
    EXPECT_EQ(display.front(), "Projection scale (0-8)");
    EXPECT_EQ(display[1], "Internal resolution");
    EXPECT_EQ(general[5], "Capture PS1 Mouse pointer");
    EXPECT_EQ(general[6], "Keep BIOS intro with kernel HLE");
    // std::unique drops only neighbouring equals, so the copy is sorted first. If it returns the
    // old end, nothing was dropped and no id occurs twice.
    std::vector<std::string> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end()) << "ids are unique";

    ASSERT_NE(player_setting_named("video.rewind_depth"), nullptr);
    // Pointers are compared, not contents: the lookup must hand out the table's own entry.
    // Positions 40 and 4 also fix where these two settings stand in their tables.
    EXPECT_EQ(player_setting_named("video.rewind_depth"), &kExtraPlayerSettings[40]);
    EXPECT_EQ(player_setting_named("memcard.dir"), &kExistingPlayerSettings[4]);
    // The lookup is case-sensitive, so a capital V finds nothing and gives null instead of a near
    // match.
    EXPECT_EQ(player_setting_named("Video.rewind_depth"), nullptr);
    EXPECT_STREQ(kPlayerSettingsPages[2].subtitle, "PGXP preferences");
}

// One row of the validator table: a full setting id, the candidate text and the verdict expected
// for it.
struct Validity {
    const char* id;
    const char* text;
    bool valid;
};

class PlayerSettingValid : public testing::TestWithParam<Validity> {};

TEST_P(PlayerSettingValid, Table) {
    const PlayerSettingSpec* spec = player_setting_named(GetParam().id);
    // This must be an ASSERT, because the next line dereferences the spec and a misspelt id in the
    // table would otherwise crash the run.
    ASSERT_NE(spec, nullptr);
    EXPECT_EQ(player_setting_valid(*spec, GetParam().text), GetParam().valid)
        << GetParam().id << " = '" << GetParam().text << "'";
}

// The rows pair values on both sides of a limit, such as 29 and 30 for the buffer. Numbers are
// judged by value, so "2.4e2" passes as 240 while 240.5 fails as not whole. Zero is allowed for
// the maximum line count although 120 is not. A leading blank is accepted and a trailing one
// refused. Empty text suits a free text setting but not a number or a choice, and 1e400 fails
// because it overflows a double.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerSettingValid,
    testing::Values(
        Validity{"video.fast_boot", "true", true}, Validity{"video.fast_boot", "True", false},
        Validity{"video.fast_boot", "1", false}, Validity{"video.fast_boot", "yes", false},
        Validity{"video.internal_resolution", "default", true}, Validity{"video.internal_resolution", "4k", true},
        Validity{"video.internal_resolution", "4K", false}, Validity{"video.internal_resolution", "", false},
        Validity{"video.antialiasing_mode", "fxaa", true}, Validity{"video.antialiasing_mode", "fxaa,off", false},
        Validity{"video.dynamic_resolution_min", "4K", true}, Validity{"video.dynamic_resolution_min", "1080", true},
        Validity{"video.dynamic_resolution_min", "display", true},
        Validity{"video.dynamic_resolution_min", "auto", false}, Validity{"video.dynamic_resolution_min", "1", false},
        Validity{"video.dynamic_resolution_min", "8641", false}, Validity{"video.rewind_depth", "75", false},
        Validity{"video.rewind_depth", "150", true}, Validity{"video.rewind_interval", "1", true},
        Validity{"video.rewind_interval", "15", true}, Validity{"video.rewind_interval", "2", false},
        Validity{"video.rewind_interval", "16", false}, Validity{"video.match_display_max_lines", "0", true},
        Validity{"video.match_display_max_lines", "240", true}, Validity{"video.match_display_max_lines", "120", false},
        Validity{"video.match_display_max_lines", "240.5", false},
        Validity{"video.match_display_max_lines", "8641", false},
        Validity{"video.match_display_max_lines", "0.0", true},
        Validity{"video.match_display_max_lines", "2.4e2", true},
        Validity{"video.supersample_disable_at_lines", "239", false},
        Validity{"controller.mouse_sensitivity", "0.05", true}, Validity{"controller.mouse_sensitivity", "10", true},
        Validity{"controller.mouse_sensitivity", "0.04", false},
        Validity{"controller.mouse_sensitivity", "10.01", false}, Validity{"video.pgxp_tolerance", "-1", true},
        Validity{"video.bloom", " 1", true}, Validity{"video.bloom", "1 ", false},
        Validity{"video.bloom", "nan", false}, Validity{"video.bloom", "inf", false},
        Validity{"video.bloom", "", false}, Validity{"video.pgxp_depth_threshold", "1e400", false},
        Validity{"video.post_shader", "", true}, Validity{"video.post_shader", "a\nb", false},
        Validity{"memcard.dir", "cards\r", false}, Validity{"audio.buffer_ms", "29", false},
        Validity{"audio.buffer_ms", "30", true}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(PlayerSettingsCatalogue, LengthLimitHoldsForEveryKind) {
    // The text is one character over the limit. It is made of digits, so it still parses as a
    // finite double and an unbounded number can refuse it only for its length.
    const std::string long_text(256, '1');
    each_player_setting(
        [&](const PlayerSettingSpec& s) { EXPECT_FALSE(player_setting_valid(s, long_text)) << player_setting_id(s); });
    // 255 characters is the longest text accepted, which fixes the limit from the other side.
    EXPECT_TRUE(player_setting_valid(*player_setting_named("video.post_shader"), std::string(255, 'a')));
    // The explicit length keeps the NUL inside the string. A check that stopped at the NUL would
    // see a plain "1" and accept it, so the whole string has to be examined.
    EXPECT_FALSE(player_setting_valid(*player_setting_named("video.bloom"), std::string("1\0x", 3)));
    EXPECT_FALSE(player_setting_valid(*player_setting_named("video.dynamic_resolution_min"), std::string("4k\0", 3)));
}

TEST(PlayerSettingsCatalogue, TypedGetAndSet) {
    UserSettings s;
    // The marker text shows that a get which fails for an unset value leaves the caller's string
    // alone.
    std::string out = "untouched";
    EXPECT_FALSE(player_setting_typed_get(s, "video.fov_scale", &out));
    EXPECT_EQ(out, "untouched");

    EXPECT_TRUE(player_setting_typed_set(s, "video.fov_scale", "0.05"));
    EXPECT_TRUE(s.has_fov_scale);
    ASSERT_TRUE(player_setting_typed_get(s, "video.fov_scale", &out));
    EXPECT_EQ(out, "0.05");  // as the player wrote it
    EXPECT_TRUE(player_setting_valid(*player_setting_named("video.fov_scale"), out));

    // The typed set is not the validator: "yes" is taken, the flag goes up and the value is false.
    // A caller that wants strict text has to run player_setting_valid first.
    EXPECT_TRUE(player_setting_typed_set(s, "controller.mouse_capture", "yes"));
    EXPECT_TRUE(s.has_mouse_capture);
    EXPECT_FALSE(s.mouse_capture);
    EXPECT_TRUE(player_setting_typed_set(s, "video.bios_hle", "true"));
    ASSERT_TRUE(player_setting_typed_get(s, "video.bios_hle", &out));
    EXPECT_EQ(out, "true");

    // A folder name with non-ASCII letters must come back byte for byte after being stored and
    // read.
    EXPECT_TRUE(player_setting_typed_set(s, "memcard.dir", "cartes/\xC3\xA9t\xC3\xA9"));
    ASSERT_TRUE(player_setting_typed_get(s, "memcard.dir", &out));
    EXPECT_EQ(out, "cartes/\xC3\xA9t\xC3\xA9");

    // This setting is kept as text in the extra map under its full id, not in a field with a flag,
    // yet the same get call finds it.
    EXPECT_TRUE(player_setting_typed_set(s, "video.dithering", "fine"));
    EXPECT_EQ(s.extra_player_settings.at("video.dithering"), "fine");
    ASSERT_TRUE(player_setting_typed_get(s, "video.dithering", &out));
    EXPECT_EQ(out, "fine");
}

TEST(PlayerSettingsCatalogue, MalformedUtf8FolderIsRefusedNotThrown) {
    UserSettings s;
    // The samples cover different ways to break UTF-8: a cut sequence, an overlong form, a
    // surrogate, a byte that can't occur and a code point past U+10FFFF.
    for (const char* bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "a\xFF", "\xF4\x90\x80\x80"}) {
        // Starting from true means a call that throws before assigning also fails the check on ok.
        bool ok = true;
        EXPECT_NO_THROW(ok = player_setting_typed_set(s, "memcard.dir", bad));
        EXPECT_FALSE(ok);
        EXPECT_FALSE(s.has_memcard_dir);
    }
}

TEST(PlayerSettingsCatalogue, NumberText) {
    EXPECT_EQ(player_setting_text(0.5), "0.5");
    EXPECT_EQ(player_setting_text(1.0), "1");
    // The shortest text that reads back the same; a float as a float.
    EXPECT_EQ(player_setting_text(0.05), "0.05");
    // Widened to double, 0.1f is about 0.100000001490116, so the text stays "0.1" only if the
    // float is formatted as a float.
    EXPECT_EQ(player_setting_text(0.1f), "0.1");
    EXPECT_EQ(std::strtof(player_setting_text(0.1f).c_str(), nullptr), 0.1f);
    EXPECT_EQ(player_setting_text(-7), "-7");
    // Exact equality is intended: the text must carry enough digits for strtod to rebuild the same
    // double, for tiny and large values alike.
    for (double v : {0.1, 1e-7, 123456.789, 2.5e11}) EXPECT_EQ(std::strtod(player_setting_text(v).c_str(), nullptr), v);
}

}  // namespace
