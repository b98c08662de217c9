// The player's settings over the title's baseline: the session variables, the
// launcher's baseline, the merge and the session look.
#include <gtest/gtest.h>

#include <cstdlib>

#include "../config/config_test_util.h"
#include "gl_renderer.h"
#include "input/player_seats.h"
#include "psx_host_enh.h"
#include "psx_host_options.h"
#include "psx_player_settings.h"
#include "psx_runtime_config.h"
#include "psx_session_options.h"
#include "psx_user_settings.h"

namespace fs = std::filesystem;
using namespace PSXMorvekV4;

namespace {

// Every variable back to the value the program starts with.
void reset_session() {
    // Assigning a fresh object covers the whole record, including fields that are added to it
    // later.
    g_session_options = SessionOptions{};
    g_seats.anti_deadzone = 0;
    psx_host_enh_player_clear();
    // Must follow the clear, because it is the reset that takes the player values into the
    // session. In the other order the requests of the previous test would stay in force.
    psx_host_enh_reset();
    psx_host_option_set("PSX_DITHERING", nullptr);
}

// The hand-off of the title's look from its configuration, as start-up does it.
void install_title(const RuntimeConfig& rc) {
    g_session_options.title_look[PSX_LOOK_SCREEN] = rc.crt_filter;
    g_session_options.title_look[PSX_LOOK_SCANLINES] = rc.scanlines;
    // The slot holds a whole percentage. Adding 0.5 rounds to the nearest one, since in double
    // arithmetic 0.29 * 100.0 comes out just under 29 and a plain cast would give 28.
    g_session_options.title_look[PSX_LOOK_SCANLINE_STRENGTH] = int32_t(rc.scanline_strength * 100.0 + 0.5);
    g_session_options.title_look[PSX_LOOK_SMOOTH] = rc.antialiasing;
    g_session_options.title_look[PSX_LOOK_TEXTURE_FILTER] = rc.texture_filtering;
    g_session_options.title_look[PSX_LOOK_MOVIE_FILTER] = rc.fmv_filter;
    g_session_options.title_look[PSX_LOOK_SPU_HQ] = rc.spu_hq;
    g_session_options.title_look[PSX_LOOK_DITHERING] = rc.dithering;
    // Bloom is a fraction and the chain a path, so the post look has a record of its own beside
    // the whole-number slots.
    g_session_options.title_post_look = {rc.antialiasing_mode, rc.bloom, rc.post_shader.string()};
    g_session_options.title_select_shortcuts = rc.select_shortcuts;
    // The title's value is stored twice: above as the current state, which a player setting may
    // change, and here as the permission for that change.
    g_session_options.player_title_select_allowed = rc.select_shortcuts;
}

// The values expected after session_host_look. Rows fill this by position, so a new field needs a
// value at the same place in each row.
struct Look {
    int32_t screen;
    bool scanlines;
    float strength;
    bool smooth;
    int32_t texfilter, fmv_filter, dithering;
    bool spu_hq;
    int32_t post_aa;
    float bloom;
    const char* chain;
    int32_t rewind, depth, interval;
};

// The title function edits a default RuntimeConfig, so an empty one stands for a title without a
// look of its own. The printed text is compared exactly, line feed included.
struct LookCase {
    const char* name;
    std::function<void(RuntimeConfig&)> title;
    const char* settings;  // settings.toml
    const char* dithering_env;  // null: unset
    Look want;
    const char* printed;
};

RuntimeConfig crt_title() {
    RuntimeConfig rc;
    rc.crt_filter = 1;
    rc.scanlines = true;
    rc.scanline_strength = 0.3;
    rc.antialiasing = false;
    rc.texture_filtering = 2;
    rc.fmv_filter = 1;
    rc.dithering = 2;
    rc.antialiasing_mode = 1;
    rc.bloom = 0.75f;
    rc.post_shader = "title.pfx";
    return rc;
}

// A player's strength counts only together with scanlines = true: 0.9 alone leaves the title's
// 0.3, though the CRT group is still reported. Depth and interval likewise stay at 50 and 15 until
// rewind is on. Post-processing changes and enhanced audio turned off print nothing. In the last
// row rewind = "true" is a string and not a boolean, so it makes no request.
const LookCase kLookCases[] = {
    {"no player settings keep the title's look",
     [](RuntimeConfig& rc) { rc = crt_title(); },
     "",
     nullptr,
     {1, true, 0.3f, false, 2, 1, 2, false, 1, 0.75f, "title.pfx", 0, 50, 15},
     ""},
    {"scanline strength alone marks the CRT group but keeps the title's scanlines",
     [](RuntimeConfig& rc) { rc = crt_title(); },
     "[video]\nscanline_strength = 0.9\n",
     nullptr,
     {1, true, 0.3f, false, 2, 1, 2, false, 1, 0.75f, "title.pfx", 0, 50, 15},
     "psxmorvek: player settings: CRT filter\n"},
    {"scanlines on take the player's strength",
     [](RuntimeConfig& rc) { rc = crt_title(); },
     "[video]\nscanlines = true\nscanline_strength = 0.9\ncrt_filter = \"composite\"\n",
     nullptr,
     {2, true, 0.9f, false, 2, 1, 2, false, 1, 0.75f, "title.pfx", 0, 50, 15},
     "psxmorvek: player settings: CRT filter\n"},
    {"scanlines off keep the title's strength",
     [](RuntimeConfig& rc) { rc = crt_title(); },
     "[video]\nscanlines = false\n",
     nullptr,
     {1, false, 0.3f, false, 2, 1, 2, false, 1, 0.75f, "title.pfx", 0, 50, 15},
     "psxmorvek: player settings: CRT filter\n"},
    {"image group replaces only the keys given",
     [](RuntimeConfig& rc) { rc = crt_title(); },
     "[video]\nantialiasing = true\nfmv_filter = \"bicubic\"\n",
     nullptr,
     {1, true, 0.3f, true, 2, 3, 2, false, 1, 0.75f, "title.pfx", 0, 50, 15},
     "psxmorvek: player settings: Image filtering\n"},
    {"dithering on is native and the environment still wins",
     [](RuntimeConfig&) {},
     "[video]\ndithering = \"on\"\n",
     "2",
     {0, false, 0.5f, true, 0, 0, 2, false, 0, 0.0f, "", 0, 50, 15},
     "psxmorvek: player settings: Image filtering\n"},
    {"enhanced audio off is silent, on is reported",
     [](RuntimeConfig& rc) { rc.spu_hq = true; },
     "[audio]\nspu_hq = false\n",
     nullptr,
     {0, false, 0.5f, true, 0, 0, 1, false, 0, 0.0f, "", 0, 50, 15},
     ""},
    {"enhanced audio on",
     [](RuntimeConfig&) {},
     "[audio]\nspu_hq = true\n",
     nullptr,
     {0, false, 0.5f, true, 0, 0, 1, true, 0, 0.0f, "", 0, 50, 15},
     "psxmorvek: player settings: Enhanced audio\n"},
    {"post group: bloom off, chain cleared, antialiasing kept",
     [](RuntimeConfig& rc) { rc = crt_title(); },
     "[video]\nbloom = 0\npost_shader = \"\"\n",
     nullptr,
     {1, true, 0.3f, false, 2, 1, 2, false, 1, 0.0f, "", 0, 50, 15},
     ""},
    {"post group: the player's chain and bloom",
     [](RuntimeConfig&) {},
     "[video]\nbloom = 1.5\npost_shader = \"mine.pfx\"\nantialiasing_mode = \"fxaa_hq\"\n",
     nullptr,
     {0, false, 0.5f, true, 0, 0, 1, false, 2, 1.5f, "mine.pfx", 0, 50, 15},
     ""},
    {"rewind with depth 150",
     [](RuntimeConfig&) {},
     "[video]\nrewind = true\nrewind_depth = 150\n",
     nullptr,
     {0, false, 0.5f, true, 0, 0, 1, false, 0, 0.0f, "", 1, 150, 15},
     "psxmorvek: player settings: Rewind\n"},
    {"rewind depth without rewind stays off",
     [](RuntimeConfig&) {},
     "[video]\nrewind_depth = 200\n",
     nullptr,
     {0, false, 0.5f, true, 0, 0, 1, false, 0, 0.0f, "", 0, 50, 15},
     ""},
    {"every group reported in order",
     [](RuntimeConfig&) {},
     "[video]\nrewind = true\nrewind_interval = 4\ncrt_filter = \"raw\"\ntexture_filtering = \"xbr\"\n"
     "[audio]\nspu_hq = true\n",
     nullptr,
     {0, false, 0.5f, true, 3, 0, 1, true, 0, 0.0f, "", 1, 50, 4},
     "psxmorvek: player settings: CRT filter Image filtering Enhanced audio Rewind\n"},
    {"an invalid value is no request",
     [](RuntimeConfig& rc) { rc = crt_title(); },
     "[video]\ncrt_filter = \"CRT\"\nrewind = \"true\"\n",
     nullptr,
     {1, true, 0.3f, false, 2, 1, 2, false, 1, 0.75f, "title.pfx", 0, 50, 15},
     ""},
};

class SessionLook : public testing::TestWithParam<LookCase> {};

TEST_P(SessionLook, Table) {
    const LookCase& c = GetParam();
    reset_session();
    RuntimeConfig rc;
    c.title(rc);
    // The title's look has to be in place before the player's values are applied and resolved over
    // it.
    install_title(rc);
    TempTree t;
    const UserSettings settings = load_user_settings(t.write("settings.toml", c.settings));
    // Start-up's own variables, which the call takes by reference. This table does not check them;
    // a later test does.
    bool keep_intro = false;
    int32_t buffer_ms = 180;
    apply_extra_player_settings(settings, keep_intro, buffer_ms);
    // Starts the session with the values just applied. Without it the look would be worked out
    // from the empty requests that reset_session left.
    psx_host_enh_reset();
    // Set last, so it competes with a player's choice that is already in the session. In the row
    // that uses it, "2" beats the player's "on", which alone gives 1.
    if (c.dithering_env) psx_host_option_set("PSX_DITHERING", c.dithering_env);
    testing::internal::CaptureStdout();
    session_host_look();
    const std::string printed = testing::internal::GetCapturedStdout();
    // Unset before the checks, so the override cannot reach the next row.
    psx_host_option_set("PSX_DITHERING", nullptr);

    const Look& w = c.want;
    EXPECT_EQ(g_session_options.video_screen, w.screen);
    EXPECT_EQ(g_session_options.video_scanlines, w.scanlines);
    // The title's strength passes through a whole percentage, 0.3 to 30 and back, so the
    // comparison allows for float rounding.
    EXPECT_FLOAT_EQ(g_session_options.video_scanline_strength, w.strength);
    EXPECT_EQ(g_session_options.video_aa, w.smooth);
    EXPECT_EQ(g_session_options.video_texfilter, w.texfilter);
    EXPECT_EQ(g_session_options.video_fmv_filter, w.fmv_filter);
    EXPECT_EQ(g_session_options.video_dithering, w.dithering);
    EXPECT_EQ(g_session_options.audio_spu_hq, w.spu_hq);
    EXPECT_EQ(g_session_options.video_post_aa, w.post_aa);
    EXPECT_FLOAT_EQ(g_session_options.video_bloom, w.bloom);
    EXPECT_EQ(g_session_options.video_post_shader, w.chain);
    EXPECT_EQ(g_session_options.rewind_enabled, w.rewind);
    EXPECT_EQ(g_session_options.rewind_depth, w.depth);
    EXPECT_EQ(g_session_options.rewind_interval, w.interval);
    EXPECT_EQ(printed, c.printed);
}

// GoogleTest needs names that are unique within the suite, so two rows must not share one.
INSTANTIATE_TEST_SUITE_P(Cases, SessionLook, testing::ValuesIn(kLookCases),
                         [](const auto& info) { return table_case_name(info); });

// Fills the record directly. Text such as "maybe" thus reaches the apply step without going
// through the file loader.
UserSettings with(std::initializer_list<std::pair<const char*, const char*>> values) {
    UserSettings s;
    for (auto [id, v] : values) s.extra_player_settings[id] = v;
    return s;
}

TEST(PlayerSession, ApplicationReachesTheSessionVariables) {
    reset_session();
    bool keep_intro = false;
    int32_t buffer_ms = 180;
    // One invalid value sits among the good ones; the settings listed after it must still be
    // applied.
    apply_extra_player_settings(with({{"video.supersample", "2.5"},
                                      {"video.dynamic_resolution_min", "1080P"},
                                      {"video.dynamic_resolution", "true"},
                                      {"video.texture_window_batching", "false"},
                                      {"runtime.bios_hle_keep_intro", "true"},
                                      {"audio.buffer_ms", "90"},
                                      {"audio.spu_hq", "maybe"},  // invalid: skipped
                                      {"controller.anti_deadzone", "1200"},
                                      {"video.antialiasing_mode", "fxaa_hq"}}),
                                keep_intro, buffer_ms);
    // Held in thousandths, 2.5 * 1000 = 2500. The resolution values must reach both the session
    // variable and their slot in title_resolution, so each is checked in both places.
    EXPECT_EQ(g_session_options.video_ss_milli, 2500);
    EXPECT_EQ(g_session_options.title_resolution[3], 2500);
    // The capital P is accepted on the way in; the baseline further down gives the same value back
    // as "1080p".
    EXPECT_EQ(g_session_options.video_dynres_min, 1080);
    EXPECT_EQ(g_session_options.title_resolution[2], 1080);
    EXPECT_EQ(g_session_options.video_dynres, 1);
    EXPECT_EQ(g_session_options.title_resolution[1], 1);
    EXPECT_EQ(g_session_options.player_texture_window_batching, 0);
    // This setting goes to the renderer as well as into the session record, and no new session is
    // needed for that.
    EXPECT_EQ(gl_renderer_texture_window_batching(), 0);
    EXPECT_TRUE(keep_intro);
    EXPECT_EQ(buffer_ms, 90);
    EXPECT_EQ(g_seats.anti_deadzone, 1200);
    EXPECT_EQ(g_session_options.video_post_aa, 2);

    // Goes the opposite way, from the session variables back to setting text: 2500 becomes "2.5"
    // and post mode 2 becomes "fxaa_hq". What those variables do not hold comes in as arguments;
    // the second one appears as video.bios_hle.
    const auto base = player_settings_baseline(false, true, keep_intro, buffer_ms, "cards");
    // The baseline must have an entry for each setting in the catalogue, not just for those
    // applied above.
    EXPECT_EQ(base.size(), kPlayerSettingCount);
    EXPECT_EQ(base.at("video.supersample"), "2.5");
    EXPECT_EQ(base.at("video.dynamic_resolution_min"), "1080p");
    EXPECT_EQ(base.at("video.antialiasing_mode"), "fxaa_hq");
    EXPECT_EQ(base.at("audio.buffer_ms"), "90");
    EXPECT_EQ(base.at("video.bios_hle"), "true");
    EXPECT_EQ(base.at("memcard.dir"), "cards");
    // The renderer's switch is outside what reset_session restores. Left off, it would carry over
    // into later tests.
    gl_renderer_set_texture_window_batching(1);
}

TEST(PlayerSession, BaselineWithoutPlayerSettings) {
    reset_session();
    // Nothing has been applied, so these are the texts a launcher would show for an untouched
    // session.
    const auto base = player_settings_baseline(false, false, false, 180, fs::path());
    EXPECT_EQ(base.at("video.internal_resolution"), "4x");
    EXPECT_EQ(base.at("video.antialiasing_mode"), "off");
    EXPECT_EQ(base.at("video.supersample"), "1");
    EXPECT_EQ(base.at("video.dynamic_resolution_min"), "720p");
    EXPECT_EQ(base.at("video.rewind"), "false");
    EXPECT_EQ(base.at("video.scanline_strength"), "0.5");
    EXPECT_EQ(base.at("video.fov_scale"), "1");
    // Every baseline value is one the catalogue accepts (what the launcher shows can be saved back).
    each_player_setting([&](const PlayerSettingSpec& s) {
        // The at call throws for a missing id, so this loop also catches a setting that the
        // baseline leaves out.
        EXPECT_TRUE(player_setting_valid(s, base.at(player_setting_id(s)))) << player_setting_id(s);
    });
    testing::internal::CaptureStdout();
    session_host_look();
    // The report names only groups the player asked for, so the defaults alone print nothing.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(PlayerSession, SelectShortcutsNeedTheTitlesPermission) {
    reset_session();
    g_session_options.title_select_shortcuts = 0;
    g_session_options.player_title_select_allowed = 0;
    bool keep = false;
    int32_t ms = 180;
    // Without the permission the request is dropped silently and the shortcut value stays 0.
    apply_extra_player_settings(with({{"controller.select_shortcuts", "true"}}), keep, ms);
    EXPECT_EQ(g_session_options.title_select_shortcuts, 0);
    g_session_options.player_title_select_allowed = 1;
    // The call is the same as before; only the permission has changed, and now the value is taken.
    apply_extra_player_settings(with({{"controller.select_shortcuts", "true"}}), keep, ms);
    EXPECT_EQ(g_session_options.title_select_shortcuts, 1);
}

TEST(PlayerSession, ConfigureShowsTheFileOverTheBaseline) {
    reset_session();
    TempTree t;
    // fov_scale and bloom are in the file and must cover the baseline. dithering is not, so the
    // baseline's "on" should show through.
    const fs::path file = t.write("settings.toml", "settings_format = 2\n[video]\nfov_scale = 2\nbloom = 1.25\n");
    player_settings_configure(file, player_settings_baseline(false, false, false, 180, fs::path()));
    // A reference into the provider's own state, which another configure call may change; the
    // second half of the test therefore asks for it again.
    const auto& shown = player_settings_provider_state().values;
    EXPECT_EQ(shown.at("video.fov_scale"), "2");
    EXPECT_EQ(shown.at("video.bloom"), "1.25");
    EXPECT_EQ(shown.at("video.dithering"), "on");

    // A file that does not parse supplies no values. fov_scale must go back to the baseline's 1,
    // and the 2 from the first call must not linger.
    t.write("settings.toml", "broken = = 1\n");
    player_settings_configure(file, player_settings_baseline(false, false, false, 180, fs::path()));
    EXPECT_EQ(player_settings_provider_state().values.at("video.fov_scale"), "1");
}

TEST(PlayerSession, MergeKeepsWhatOthersWroteMeanwhile) {
    reset_session();
    TempTree t;
    const fs::path file = t.path("settings.toml");
    // The merge below is given no path, so the provider has to learn here which file it works
    // with.
    player_settings_configure(file, {});
    UserSettings startup;  // start-up's own record, loaded before the launcher ran
    startup.has_volume = true;
    startup.volume = 40;
    // Out of date as soon as the update below writes "true" to the file.
    startup.extra_player_settings["video.rewind"] = "false";

    // The launcher's provider saves a change while start-up holds its record.
    ASSERT_TRUE(user_settings_update(file, [](UserSettings& s) {
        s.extra_player_settings["video.rewind"] = "true";
        s.has_fov_scale = true;
        s.fov_scale = 3.0;
        s.has_lumbo_mode = true;
        s.lumbo_mode = "easy";
        s.legacy_builtin_settings_migrated = true;
    }));
    // Has to come before the save. Written as it stands, the start-up record would put the old
    // "false" back and lose the fields that only the file has.
    player_settings_merge(startup);
    ASSERT_TRUE(save_user_settings(file, startup));

    const UserSettings back = load_user_settings(file);
    // Where both sides hold the same setting, the file's newer "true" wins over start-up's
    // "false".
    EXPECT_EQ(back.extra_player_settings.at("video.rewind"), "true");
    EXPECT_TRUE(back.has_fov_scale && back.fov_scale == 3.0);
    EXPECT_EQ(back.lumbo_mode, "easy");
    EXPECT_TRUE(back.legacy_builtin_settings_migrated);
    // The volume was only ever in start-up's record, so the merge must add to that record and not
    // replace it with the file's contents.
    EXPECT_TRUE(back.has_volume && back.volume == 40);
}

}  // namespace
