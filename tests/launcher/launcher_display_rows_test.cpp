// The Display card's rows for a game's offers: this title's full form keeps
// its rows where they were, a game offering none of the picture's own
// choices gets the short form, and each offer brings its row in its place.
// Also the operations only those rows use.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "launcher_model.h"
#include "launcher_model_settings_ops.h"
#include "launcher_page_settings.h"

namespace {

using R = LauncherDisplayRow;

// Collects a model's rows into a vector so that one comparison can check a whole order. The
// array's size is also the limit passed on, and the returned count decides how many entries are
// copied, so slots that were not written never reach the result.
std::vector<R> rows_of(const LauncherModel& m) {
    R out[32];
    const int n = launcher_display_rows(&m, out, 32);
    return std::vector<R>(out, out + n);
}

// Every model here starts zeroed, so a row that depends on an offer can only come from a flag set
// in the test. Comparing whole vectors checks the order as well as the presence of each row.
TEST(DisplayRows, EachOfferBringsItsRowInItsPlace) {
    // This title: window size, renderer, VSync; filtering is the catalogue's.
    LauncherModel kestravo{};
    kestravo.info.offer_window_size = kestravo.info.offer_renderer = kestravo.info.offer_vsync = 1;
    // Keeps LinearFilter out of the list. The brief model below leaves this flag at zero and does
    // list that row.
    kestravo.info.no_linear_filter_row = 1;
    EXPECT_FALSE(launcher_display_short_form(&kestravo));
    EXPECT_EQ(rows_of(kestravo),
              (std::vector<R>{R::WindowSize, R::Renderer, R::RenderPipeline, R::Fullscreen, R::Shader, R::VsyncCombo}));

    static const char* const kAspects[2] = {"4:3", "16:9"};
    // Starting from a copy means the six rows above must come back in the same relative order,
    // with the new ones placed between and after them.
    LauncherModel full = kestravo;
    full.info.offer_rewind = full.info.offer_hdpack = full.info.offer_run_ahead = 1;
    full.info.offer_integer_scale = full.info.offer_skip_fmv = full.info.offer_scanlines = 1;
    // Offered but not yet listed: with renderer 0 the other additions bring seven rows to the six,
    // thirteen in all, and FrameInterp is not among them.
    full.info.offer_frame_interp = 1;
    full.settings.renderer_index = 0;  // interpolation needs another renderer
    full.info.aspect_labels = kAspects;
    full.info.aspect_count = 2;
    EXPECT_EQ(rows_of(full), (std::vector<R>{R::WindowSize, R::IntegerScale, R::Renderer, R::RenderPipeline,
                                             R::Fullscreen, R::Aspect, R::Shader, R::Scanlines, R::VsyncCombo,
                                             R::SkipFmv, R::Rewind, R::RunAhead, R::HdTextures}));
    full.settings.renderer_index = 1;
    // Counting from zero, index 8 held VsyncCombo while the renderer was 0; FrameInterp now stands
    // there.
    EXPECT_EQ(rows_of(full)[8], R::FrameInterp);

    // Nothing of the picture's own: the short form, with the VSync check box
    // and the HD pack's folder row.
    LauncherModel brief{};
    // None of these three offers ends the short form. VSync and the HD pack do change their rows,
    // though: VsyncCheckbox and HdTexturePack here, VsyncCombo and HdTextures in the full form.
    brief.info.offer_vsync = brief.info.offer_hdpack = brief.info.offer_frame_blend = 1;
    brief.info.display_layout_count = 2;
    EXPECT_TRUE(launcher_display_short_form(&brief));
    EXPECT_EQ(rows_of(brief),
              (std::vector<R>{R::WindowScale, R::RenderPipeline, R::Fullscreen, R::ScreenLayout, R::LinearFilter,
                              R::FrameBlend, R::VsyncCheckbox, R::Shader, R::HdTexturePack}));
    brief.info.offer_rewind = 1;
    EXPECT_FALSE(launcher_display_short_form(&brief)) << "rewind is one of the full form's offers";
    EXPECT_EQ(rows_of(brief)[0], R::WindowScale) << "no window size: the scale instead";

    LauncherModel filters{};
    filters.info.offer_texture_filter = 1;
    const std::vector<R> f = rows_of(filters);
    EXPECT_NE(std::find(f.begin(), f.end(), R::TextureFilter), f.end());
    EXPECT_EQ(std::find(f.begin(), f.end(), R::LinearFilter), f.end()) << "texture filtering replaces it";
    R few[2];
    // The full model has far more than two rows, so the result is capped at the limit rather than
    // giving the number available. Copying by that count, as rows_of does, therefore stays inside
    // the buffer.
    EXPECT_EQ(launcher_display_rows(&full, few, 2), 2);
    EXPECT_EQ(launcher_display_rows(nullptr, few, 2), 0);
}

// The same three calls run before and after the offers are set, so the flags alone account for the
// different outcome.
TEST(DisplayRows, TheirOperationsActOnlyOnWhatIsOffered) {
    LauncherModel m{};
    launcher_model_toggle_integer_scale(&m);
    launcher_model_toggle_hdpack(&m);
    launcher_model_set_hdpack_dir(&m, "/packs/a");
    EXPECT_EQ(m.settings.integer_scale, 0);
    EXPECT_EQ(m.settings.hdpack_enabled, 0);
    EXPECT_STREQ(m.settings.hdpack_dir, "");
    m.info.offer_integer_scale = m.info.offer_hdpack = 1;
    launcher_model_toggle_integer_scale(&m);
    launcher_model_toggle_hdpack(&m);
    launcher_model_set_hdpack_dir(&m, "/packs/a");
    EXPECT_EQ(m.settings.integer_scale, 1);
    EXPECT_EQ(m.settings.hdpack_enabled, 1);
    EXPECT_STREQ(m.settings.hdpack_dir, "/packs/a");

    EXPECT_STREQ(launcher_model_texture_filter_label(&m), "Off");
    launcher_model_cycle_texture_filter(&m);
    EXPECT_STREQ(launcher_model_texture_filter_label(&m), "On") << "without the game's list, on and off";
    static const char* const kLabels[3] = {"Nearest", "Bilinear", "xBR"};
    // The setting stores a value from this list, not a position. Value 3 is at index 1 and reads
    // "Bilinear"; one step goes to index 2 and stores 7, and the next returns to index 0 and
    // stores 0.
    static const int32_t kValues[3] = {0, 3, 7};
    m.info.texture_filter_labels = kLabels;
    m.info.texture_filter_values = kValues;
    m.info.texture_filter_count = 3;
    m.settings.texture_filter = 3;
    EXPECT_STREQ(launcher_model_texture_filter_label(&m), "Bilinear");
    launcher_model_cycle_texture_filter(&m);
    EXPECT_EQ(m.settings.texture_filter, 7);
    launcher_model_cycle_texture_filter(&m);
    EXPECT_EQ(m.settings.texture_filter, 0) << "wraps to the first";
}

// The resolution list takes the supersampling row's place only when both of
// its lists are there; the scaling filter takes the filtering rows' place.
TEST(DisplayRows, TheResolutionListAndTheScalingFilterReplaceTheirNeighbours) {
    LauncherModel m{};
    m.info.offer_window_size = m.info.offer_supersampling = 1;
    // Tests membership only; the order of the rows is not checked in this test.
    auto has = [](const std::vector<R>& rows, R r) { return std::find(rows.begin(), rows.end(), r) != rows.end(); };
    EXPECT_TRUE(has(rows_of(m), R::Supersampling));
    static const char* const kLabels[3] = {"1x", nullptr, "1080p"};
    static const int32_t kCodes[3] = {-101, -104, 1080};
    m.info.internal_resolution_labels = kLabels;
    // Labels and a count are now present but the values are not, and that must not be enough to
    // offer the list.
    m.info.internal_resolution_count = 3;
    EXPECT_FALSE(launcher_model_internal_resolution_offered(&m)) << "no value list";
    m.info.internal_resolution_values = kCodes;
    const std::vector<R> rows = rows_of(m);
    EXPECT_TRUE(has(rows, R::InternalResolution));
    EXPECT_FALSE(has(rows, R::Supersampling));
    EXPECT_STREQ(launcher_model_internal_resolution_label_at(&m, 1), "") << "a null label";
    // Index 3 is one past the end and reads as an empty string, like the null label at index 1, so
    // a caller gets text it can print in both cases.
    EXPECT_STREQ(launcher_model_internal_resolution_label_at(&m, 3), "");
    // 7 is not among the codes, so the setting has no position in the list and its label is empty.
    m.settings.internal_resolution = 7;
    EXPECT_EQ(launcher_model_internal_resolution_index(&m), -1);
    EXPECT_STREQ(launcher_model_internal_resolution_label(&m), "");
    // Takes a position and stores the code found there: position 2 stores 1080.
    launcher_model_set_internal_resolution(&m, 2);
    EXPECT_EQ(m.settings.internal_resolution, 1080);
    EXPECT_STREQ(launcher_model_internal_resolution_label(&m), "1080p");
    launcher_model_set_internal_resolution(&m, 3);
    EXPECT_EQ(m.settings.internal_resolution, 1080) << "out of the list: unchanged";
    m.info.offer_supersampling = 0;
    EXPECT_EQ(launcher_model_internal_resolution_count(&m), 0) << "the list comes with the supersampling offer";

    for (const bool short_form : {true, false}) {
        LauncherModel f{};
        // This offer is what switches the model to the full form, so the two passes check the
        // scaling filter against LinearFilter in the short form and TextureFilter in the full one.
        f.info.offer_texture_filter = short_form ? 0 : 1;
        f.info.offer_sharp_fractional = 1;
        const std::vector<R> r = rows_of(f);
        EXPECT_EQ(launcher_display_short_form(&f), short_form);
        EXPECT_TRUE(has(r, R::ScalingFilter));
        EXPECT_FALSE(has(r, R::LinearFilter));
        EXPECT_FALSE(has(r, R::TextureFilter));
    }
}

}  // namespace
