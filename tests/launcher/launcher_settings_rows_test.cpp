// The Settings page's decisions without a window: grid columns, cards of the
// catalogue options, the picture presets over a fake mod table, the page's
// rows and the mod option texts.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher_settings_rows.h"

namespace {

// A mod table holding features with options; choices are "a|b|c" lists.
struct FakeOption {
    // In the rows below, kind 0 goes with true/false values, 1 with a choice list, and 2 and 3
    // with values that carry no choices. The number is handed to the page unchanged.
    std::string id, value;
    int32_t kind;
    std::string choices;
    bool disabled = false;
};
// Package and id together are the key that find() uses. The enabled switch is kept apart from the
// options, since a preset can have to set both.
struct FakeFeature {
    std::string package, id;
    int32_t enabled;
    std::vector<FakeOption> options;
};
// The table's functions capture nothing, so they reach their data through these globals. Every
// Fixture refills them.
std::vector<FakeFeature> g_features;
std::string g_refuse;  // an option id the table refuses

// Returns a pointer into g_features, so growing or refilling that vector invalidates it. The tests
// therefore look the feature up again for each access instead of keeping the pointer.
FakeFeature* find(const char* pkg, const char* id) {
    for (FakeFeature& f : g_features)
        if (f.package == pkg && f.id == id) return &f;
    return nullptr;
}

// An empty string gives an empty list rather than one empty item, so an option without choices
// reports a choice count of 0.
std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    size_t at = 0;
    // The string does not change inside the loop, so this condition only keeps the empty string
    // out; the break ends the walk. For "off|on" the bar is at 3, "off" is stored, the search
    // resumes at 4, finds no bar, and stores "on".
    while (!s.empty()) {
        const size_t bar = s.find('|', at);
        out.push_back(s.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
        if (bar == std::string::npos) break;
        at = bar + 1;
    }
    return out;
}

// Builds the C function table over g_features. Captureless lambdas convert to plain function
// pointers, and the leading void* is ignored because the state is global. The getters and setters
// return 1 for success and 0 for a bad index, an unknown name or a refusal.
MorvekLauncherCModProvider fake_table() {
    MorvekLauncherCModProvider p{};
    p.feature_count = [](void*) -> int32_t { return int32_t(g_features.size()); };
    p.feature_get = [](void*, int32_t i, MorvekLauncherCModFeature* out) -> int32_t {
        // A negative index is turned away before the cast to size_t, which would make it a huge
        // number.
        if (i < 0 || size_t(i) >= g_features.size()) return 0;
        const FakeFeature& f = g_features[size_t(i)];
        *out = MorvekLauncherCModFeature{};
        // snprintf cuts an overlong id to the field's size and still terminates it.
        std::snprintf(out->package_id, sizeof out->package_id, "%s", f.package.c_str());
        std::snprintf(out->id, sizeof out->id, "%s", f.id.c_str());
        out->enabled = uint32_t(f.enabled);
        out->option_count = int32_t(f.options.size());
        return 1;
    };
    p.feature_option_get = [](void*, const char* pkg, const char* id, int32_t i, MorvekLauncherCModOption* out) {
        const FakeFeature* f = find(pkg, id);
        if (!f || i < 0 || size_t(i) >= f->options.size()) return 0;
        const FakeOption& o = f->options[size_t(i)];
        *out = MorvekLauncherCModOption{};
        std::snprintf(out->id, sizeof out->id, "%s", o.id.c_str());
        std::snprintf(out->value, sizeof out->value, "%s", o.value.c_str());
        out->kind = o.kind;
        out->disabled = o.disabled;
        // The count comes from the same split() that feature_choice_get indexes, so each index
        // below it yields a choice.
        out->choice_count = int32_t(split(o.choices).size());
        return 1;
    };
    p.feature_choice_get = [](void*, const char* pkg, const char* id, const char* opt, int32_t i,
                              MorvekLauncherCModChoice* out) {
        const FakeFeature* f = find(pkg, id);
        // The conditional yields a temporary copy of the options, or an empty list when the
        // feature is unknown, so a null f needs no separate check. The range-for keeps that
        // temporary alive for the whole loop.
        for (const FakeOption& o : f ? f->options : std::vector<FakeOption>{}) {
            const std::vector<std::string> c = split(o.choices);
            // The id is a std::string, so this compares text and not pointers. The index test
            // shares the line because the number of choices differs by option.
            if (o.id != opt || i < 0 || size_t(i) >= c.size()) continue;
            *out = MorvekLauncherCModChoice{};
            std::snprintf(out->value, sizeof out->value, "%s", c[size_t(i)].c_str());
            return 1;
        }
        return 0;
    };
    p.feature_set_option = [](void*, const char* pkg, const char* id, const char* opt, const char* v) -> int32_t {
        FakeFeature* f = find(pkg, id);
        // The refusal is tested before anything is written, so a refused option keeps its old
        // value.
        if (!f || g_refuse == opt) return 0;
        // The value is stored without a check against the choices. A wrong value sent by a preset
        // would thus show up in the tests' comparisons instead of being refused here.
        for (FakeOption& o : f->options)
            if (o.id == opt) return o.value = v, 1;
        return 0;
    };
    p.feature_enable = [](void*, const char* pkg, const char* id, int32_t on) -> int32_t {
        FakeFeature* f = find(pkg, id);
        return f ? (f->enabled = on, 1) : 0;
    };
    // A fixed text, so that a test can recognise it when it arrives in the model's message.
    p.error = [](void*) -> const char* { return "refused by the table"; };
    return p;
}

// The runtime's preset options at their Best values, with the choices the
// runtime offers.
std::vector<FakeOption> runtime_options() {
    // The order matters: tests address rows by index, 2 for antialiasing, 3 for dithering, 4 for
    // texture LOD and 8 for bloom. Add new rows at the end or adjust those indexes.
    return {{"video.geometry_correction", "true", 0, ""},
            {"video.perspective_texturing", "true", 0, ""},
            {"video.antialiasing_mode", "fxaa_hq", 1, "off|fxaa|fxaa_hq"},
            {"video.dithering", "fine", 1, "off|on|fine"},
            {"video.texture_lod", "mipmap", 1, "off|mipmap"},
            {"video.anisotropic_filtering", "16", 2, ""},
            {"video.fmv_chroma_smoothing", "true", 0, ""},
            {"video.accurate_blending", "true", 0, ""},
            {"video.bloom", "0", 3, ""},
            {"video.post_shader", "", 3, ""},
            {"video.supersample", "1", 3, ""}};
}

// The model holds the addresses of table and renderers, so a Fixture must stay where it was built
// and outlive each use of its model.
struct Fixture {
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
    MorvekLauncherCModProvider table = fake_table();
    const char* renderers[2] = {"Software", "OpenGL"};
    Fixture() {
        // Replaces the global state, so building a second Fixture also changes what the first
        // one's table reports. Anything a test adds to g_features or puts in g_refuse has to come
        // after the constructor.
        g_features = {{kRuntimeSettingsPackage, "display", 1, runtime_options()}};
        g_refuse.clear();
        m->mod_provider = &table;
        std::snprintf(m->image_path, sizeof m->image_path, "%s", "/games/disc.cue");
        // Both rows must be offered, or no preset is available.
        m->info.offer_renderer = m->info.offer_frame_interp = 1;
        m->info.renderer_labels = renderers;
        m->info.renderer_count = 2;
        // Index 1 is the OpenGL entry. Both presets expect it, and index 0 turns the label into
        // Custom.
        m->settings.renderer_index = 1;
    }
};

TEST(SettingsRows, GridColumnsAndCards) {
    // Each limit is tested from both sides: 839 still gives one column and 840 two, 1499 still two
    // and 1500 three.
    const struct {
        float width;
        int columns;
    } kWidths[] = {{839, 1}, {840, 2}, {1499, 2}, {1500, 3}};
    for (const auto& c : kWidths) EXPECT_EQ(settings_grid_columns(c.width), c.columns) << c.width;

    // The card depends on more than the id. The same geometry option lands in "PGXP" under the
    // pgxp feature and in "Picture" under display, and the seam option leaves "PGXP tuning" for
    // "Display" when the flag is false.
    const struct {
        const char* feature;
        const char* id;
        bool pgxp;
        const char* card;
    } kCards[] = {
        {"pgxp", "video.pgxp_culling", true, "PGXP"},
        {"display", "video.pgxp_seam", true, "PGXP tuning"},
        {"display", "video.pgxp_seam", false, "Display"},
        {"general", "audio.buffer_ms", true, "Audio"},
        {"general", "controller.anti_deadzone", true, "Input"},
        {"pgxp", "video.geometry_correction", true, "PGXP"},
        {"display", "video.geometry_correction", true, "Picture"},
        {"general", "video.fast_boot", true, "System"},
        {"general", "runtime.bios_hle_keep_intro", true, "System"},
        {"general", "memcard.dir", true, "System"},
        {"display", "video.dithering", true, "Image"},
        {"display", "video.fov_scale", true, "Image"},
        {"display", "video.bloom", true, "Effects"},
    };
    for (const auto& c : kCards) EXPECT_STREQ(psx_runtime_card(c.feature, c.id, c.pgxp), c.card) << c.id;

    MorvekLauncherCModFeature f{};
    std::snprintf(f.group, sizeof f.group, "Display");
    std::snprintf(f.name, sizeof f.name, "Advanced graphics");
    // An option gets a section of its own only if its group is non-empty and differs from both the
    // feature's group and the feature's name. Otherwise the heading would repeat one already
    // there.
    const struct {
        const char* section;
        bool own;
    } kSections[] = {{"", false}, {"Display", false}, {"Advanced graphics", false}, {"CRT filter", true}};
    for (const auto& c : kSections) {
        MorvekLauncherCModOption o{};
        std::snprintf(o.group, sizeof o.group, "%s", c.section);
        EXPECT_EQ(psx_option_own_section(f, o), c.own) << c.section;
    }
}

TEST(SettingsRows, PresetLabelFollowsTheValuesAndTheLauncherRows) {
    Fixture fx;
    LauncherModel* m = fx.m.get();
    ASSERT_TRUE(psx_preset_available(m));
    // Nothing has been applied yet: the label is worked out from the current values, which the
    // fixture starts at Best.
    EXPECT_EQ(psx_current_preset(m), PSX_PRESET_BEST);
    // The flag picks the preset: false applies Faithful, true applies Best.
    ASSERT_TRUE(psx_apply_preset(m, false));
    EXPECT_EQ(psx_current_preset(m), PSX_PRESET_FAITHFUL);
    EXPECT_EQ(find(kRuntimeSettingsPackage, "display")->options[3].value, "on");

    // One change of any of these turns Faithful into Custom.
    void (*const kChanges[])(LauncherModel*) = {
        [](LauncherModel* x) { x->settings.aspect_index = 1; },
        [](LauncherModel* x) { x->settings.widescreen = 1; },
        [](LauncherModel* x) { x->settings.frame_interp = 1; },
        [](LauncherModel* x) { x->settings.frame_generation = 1; },
        [](LauncherModel* x) { x->settings.renderer_index = 0; },
        [](LauncherModel*) { find(kRuntimeSettingsPackage, "display")->options[8].value = "1"; },
    };
    // Each round starts from a confirmed Faithful state, so a Custom label can only come from the
    // one change just made. This also shows that applying the preset undoes the previous round's
    // change.
    for (auto change : kChanges) {
        ASSERT_TRUE(psx_apply_preset(m, false));
        ASSERT_EQ(psx_current_preset(m), PSX_PRESET_FAITHFUL);
        change(m);
        EXPECT_EQ(psx_current_preset(m), PSX_PRESET_CUSTOM);
    }
    // Apply sets the launcher's rows back.
    ASSERT_TRUE(psx_apply_preset(m, true));
    EXPECT_EQ(m->settings.renderer_index, 1);
    EXPECT_EQ(m->settings.aspect_index, 0);
    EXPECT_EQ(psx_current_preset(m), PSX_PRESET_BEST);
}

TEST(SettingsRows, PresetsSkipWhatTheGameDoesNotOffer) {
    Fixture fx;
    LauncherModel* m = fx.m.get();
    // A choice without the Best value is applied by neither preset.
    find(kRuntimeSettingsPackage, "display")->options[3] = {"video.dithering", "fine", 1, "off|on"};
    // "off" is neither Best's "fine" nor Faithful's "on". If it survives the apply and the label
    // still says Faithful, the option was left out of both the writing and the comparison.
    find(kRuntimeSettingsPackage, "display")->options[3].value = "off";
    ASSERT_TRUE(psx_apply_preset(m, false));
    EXPECT_EQ(find(kRuntimeSettingsPackage, "display")->options[3].value, "off");
    EXPECT_EQ(psx_current_preset(m), PSX_PRESET_FAITHFUL);

    // No resolution package: neither its option nor its switch takes part; with
    // one, both do, and a switch left off makes the label Custom.
    g_features.push_back(
        {"psx.enhancement.internal-resolution", "internal-resolution", 0, {{"resolution", "4x", 1, "1x|2x|4x"}}});
    // The added feature starts at "4x" and switched off, which does not match Faithful.
    EXPECT_EQ(psx_current_preset(m), PSX_PRESET_CUSTOM);
    ASSERT_TRUE(psx_apply_preset(m, false));
    EXPECT_EQ(g_features.back().options[0].value, "1x");
    // Faithful switches the feature on even though it sets the resolution to "1x", so the switch
    // alone can decide the label.
    EXPECT_EQ(g_features.back().enabled, 1);
    EXPECT_EQ(psx_current_preset(m), PSX_PRESET_FAITHFUL);

    // Without the renderer or interpolation rows, or with nothing offered, no preset.
    const struct {
        int32_t renderer, interp;
        bool features;
        bool available;
    } kOffers[] = {{1, 1, true, true}, {0, 1, true, false}, {1, 0, true, false}, {1, 1, false, false}};
    for (const auto& c : kOffers) {
        // The new fixture also drops the resolution feature added above, so each case starts with
        // the display feature alone.
        Fixture f2;
        f2.m->info.offer_renderer = c.renderer, f2.m->info.offer_frame_interp = c.interp;
        // Must follow the constructor, which fills the list again.
        if (!c.features) g_features.clear();
        EXPECT_EQ(psx_preset_available(f2.m.get()), c.available) << c.renderer << c.interp << c.features;
        if (!c.available) {
            // Where the features are kept, the values still stand at Best, yet the label is Custom
            // because availability is checked as well.
            EXPECT_EQ(psx_current_preset(f2.m.get()), PSX_PRESET_CUSTOM);
            EXPECT_FALSE(psx_apply_preset(f2.m.get(), true));
        }
    }

    // A refusal stops the preset and says why; earlier options stay set.
    Fixture f3;
    // Set after the fixture is built, since its constructor clears the refusal.
    g_refuse = "video.dithering";
    EXPECT_FALSE(psx_apply_preset(f3.m.get(), false));
    EXPECT_STREQ(f3.m->mods_message, "refused by the table");
    // Antialiasing comes before the refused dithering row and already has its Faithful value;
    // texture LOD comes after it and still has the old one. There is no rollback.
    EXPECT_EQ(find(kRuntimeSettingsPackage, "display")->options[2].value, "off");
    EXPECT_EQ(find(kRuntimeSettingsPackage, "display")->options[4].value, "mipmap");
}

TEST(SettingsRows, TheLaunchersOwnRows) {
    Fixture fx;
    LauncherModel* m = fx.m.get();
    const struct {
        // The result is held within 0 to 100: 98 + 5 = 103 becomes 100, and 3 - 5 = -2 becomes 0.
        int32_t start, delta, end;
    } kVolume[] = {{40, 5, 45}, {100, 5, 100}, {0, -5, 0}, {3, -5, 0}, {98, 5, 100}};
    for (const auto& c : kVolume) {
        m->settings.volume = c.start;
        launcher_model_volume_delta(m, c.delta);
        EXPECT_EQ(m->settings.volume, c.end) << c.start << " " << c.delta;
    }
    const struct {
        // Zero and negative scales read as "1x", while a scale above 6 has an empty label.
        int32_t scale;
        const char* label;
    } kScale[] = {{0, "1x"}, {-3, "1x"}, {1, "1x"}, {2, "2x"}, {6, "6x"}, {7, ""}};
    for (const auto& c : kScale) EXPECT_STREQ(window_scale_label(c.scale), c.label) << c.scale;

    m->settings.window_width = 960;
    const std::vector<std::string> sizes =
        settings_cycle_labels(m, launcher_model_cycle_window_size, launcher_model_window_size_label);
    EXPECT_EQ(sizes,
              (std::vector<std::string>{"960 \u00d7 720", "1280 \u00d7 960", "1600 \u00d7 1200", "1920 \u00d7 1440"}));
    EXPECT_EQ(m->settings.window_width, 960) << "the walk never touches the model";
    // The height follows the aspect; an unknown width starts again at 1280.
    const struct {
        // At aspect index 1, 1280 * 9 / 16 gives 720. At index 2, 1920 * 9 / 21 is 822.86 and the
        // fraction is dropped. Width 0 is shown as 960 and aspect -1 as 4:3, while 1920 wraps
        // round to 960.
        int32_t width, aspect;
        const char* label;
        int32_t next;
    } kSizes[] = {{1920, 2, "1920 \u00d7 822", 960},
                  {1280, 1, "1280 \u00d7 720", 1600},
                  {0, -1, "960 \u00d7 720", 1280},
                  {1000, 0, "1000 \u00d7 750", 1280}};
    for (const auto& c : kSizes) {
        m->settings.window_width = c.width, m->settings.aspect_index = c.aspect;
        // The label is read before the cycle step, which changes the width it is built from.
        EXPECT_EQ(launcher_model_window_size_label(m), c.label) << c.width;
        launcher_model_cycle_window_size(m);
        EXPECT_EQ(m->settings.window_width, c.next) << c.width;
    }
    m->settings.aspect_index = 0, m->settings.window_width = 960;

    m->info.offer_adaptive_vsync = 1;
    for (int32_t mode : kVsyncChoices) {
        launcher_model_set_vsync(m, mode);
        EXPECT_EQ(m->settings.vsync, mode);
    }
    EXPECT_STREQ(launcher_model_vsync_label(2), "Off");
    EXPECT_STREQ(launcher_model_vsync_label(4), "VRR");
    m->settings.frame_interp = 1;
    launcher_model_set_renderer(m, 0);
    EXPECT_EQ(m->settings.frame_interp, 0) << "interpolation needs the GL renderer";
    // Only two renderers are listed, so index 5 is out of range and must not be stored.
    launcher_model_set_renderer(m, 5);
    EXPECT_EQ(m->settings.renderer_index, 0);

    const struct {
        // Positions count steps of 5 ms from 20: (70 - 20) / 5 = 10. They stop at 0 and 32, but
        // the caption still shows the real milliseconds, so 17 and 200 keep their own numbers.
        int32_t ms, position;
        const char* caption;
    } kBuffer[] = {{17, 0, "17 ms - Experimental"},
                   {20, 0, "20 ms - Experimental / Unstable"},
                   {70, 10, "70 ms - Recommended"},
                   {75, 11, "75 ms - More reserve"},
                   {200, 32, "200 ms - More reserve"}};
    for (const auto& c : kBuffer) {
        EXPECT_EQ(audio_buffer_position(c.ms), c.position) << c.ms;
        EXPECT_EQ(audio_buffer_caption(c.ms), c.caption);
    }
    // A value outside the slider's range does not survive the round trip: 17 comes back as 20 and
    // 200 as 20 + 32 * 5 = 180.
    EXPECT_EQ(audio_buffer_value(audio_buffer_position(17)), 20);
    EXPECT_EQ(audio_buffer_value(audio_buffer_position(200)), 180);
}

TEST(SettingsRows, CycleWidthsAreMeasuredOncePerLabelSet) {
    Fixture fx;
    LauncherModel* m = fx.m.get();
    const char* langs[2] = {"English", "Deutsch"};
    m->info.language_labels = langs;
    m->info.language_count = 2;
    // Ten units per character make the widest label easy to check: "English" gives 70 and
    // "Nederlands" 100.
    auto width = [](const char* t) { return float(std::strlen(t) * 10); };
    auto label = [](const LauncherModel* x) { return std::string(launcher_model_language_label(x)); };
    // The walk counter takes no model and may already have counted other walks, so the test
    // compares against this starting value.
    const int32_t before = settings_cycle_walks();
    EXPECT_EQ(settings_cycle_w(m, "lang_test", launcher_model_cycle_language, label, width), 70.0f);
    for (int i = 0; i < 100; ++i) settings_cycle_w(m, "lang_test", launcher_model_cycle_language, label, width);
    EXPECT_EQ(settings_cycle_walks(), before + 1) << "one walk for a hundred frames";
    const char* more[3] = {"English", "Deutsch", "Nederlands"};
    m->info.language_labels = more;
    m->info.language_count = 3;
    // The key is the same as before; the changed labels alone must cause the new measurement.
    EXPECT_EQ(settings_cycle_w(m, "lang_test", launcher_model_cycle_language, label, width), 100.0f);
    EXPECT_EQ(settings_cycle_walks(), before + 2) << "a new label set is walked again";
}

TEST(SettingsRows, ModOptionTexts) {
    MorvekLauncherCModOption o{};
    // Values snap to steps counted from the minimum: 42 lies 32 above 10, which is nearest to 6
    // steps, so it becomes 40. Text without a number gives the minimum, and the parse still
    // reports success.
    o.min = 10, o.max = 100, o.step = 5;
    const struct {
        const char* text;
        int64_t value;
    } kInts[] = {{"42", 40}, {"7", 10}, {"1000", 100}, {"abc", 10}, {"", 10}, {"55", 55}, {"12x", 10}};
    for (const auto& c : kInts) {
        // -1 lies outside the range, so a parse that reports success without writing a value is
        // noticed.
        int64_t v = -1;
        ASSERT_TRUE(mod_option_integer_parse(o, c.text, &v));
        EXPECT_EQ(v, c.value) << c.text;
    }
    o.display_divisor = 100;
    EXPECT_EQ(mod_option_integer_display(o, 123), "1.23");
    o.display_divisor = 10;
    EXPECT_EQ(mod_option_integer_display(o, 250), "25.0");
    // A divisor of 0 means plain display, with no division.
    o.display_divisor = 0;
    EXPECT_EQ(mod_option_integer_display(o, 250), "250");

    // Only scancode 58 has a name here.
    auto key_name = [](int sc) -> const char* { return sc == 58 ? "F1" : ""; };
    // Tokens that cannot be named are shown as they stand, so a binding with an unknown button or
    // device remains visible instead of looking empty.
    const struct {
        const char* token;
        const char* label;
    } kTokens[] = {{"key:58", "F1"}, {"mouse:2", "Middle mouse"}, {"wheel:up", "Wheel up"}, {"none", "Add..."},
                   {"", "Add..."},   {"mouse:9", "mouse:9"},      {"key:600", "key:600"},   {"pad:3", "pad:3"}};
    for (const auto& c : kTokens) EXPECT_EQ(mod_binding_label(c.token, key_name), c.label) << c.token;
    // The list is padded to three slots with "none". An empty text still counts as one entry, so
    // its first slot is empty rather than "none".
    EXPECT_EQ(mod_binding_slots("key:58,mouse:2"), (std::vector<std::string>{"key:58", "mouse:2", "none"}));
    EXPECT_EQ(mod_binding_slots(""), (std::vector<std::string>{"", "none", "none"}));
    EXPECT_EQ(mod_binding_join({"key:58", "none", "none"}), "key:58");
    // Trailing "none" entries are dropped, but one in the middle is kept; without it "wheel:up"
    // would move from the third slot to the second.
    EXPECT_EQ(mod_binding_join({"key:58", "none", "wheel:up"}), "key:58,none,wheel:up");

    auto feature = [](const char* group, const char* id, const char* name) {
        MorvekLauncherCModFeature f{};
        std::snprintf(f.group, sizeof f.group, "%s", group);
        std::snprintf(f.id, sizeof f.id, "%s", id);
        std::snprintf(f.name, sizeof f.name, "%s", name);
        return f;
    };
    std::vector<MorvekLauncherCModFeature> list = {feature("Advanced", "a", "A"), feature("Tools", "debug-server", "D"),
                                                   feature("Tools", "z", "Zed"), feature("Extras", "b", "B")};
    // Plain alphabetical order would put "Advanced" first and "D" before "Zed". The comparison
    // moves the Advanced group to the end and debug-server to the end of its group.
    std::stable_sort(list.begin(), list.end(), mod_feature_less);
    std::vector<std::string> order;
    for (const auto& f : list) order.emplace_back(f.id);
    EXPECT_EQ(order, (std::vector<std::string>{"b", "z", "debug-server", "a"}));

    EXPECT_EQ(mod_catalog_failure_header(1), "1 mod package could not be loaded");
    EXPECT_EQ(mod_catalog_failure_header(2), "2 mod packages could not be loaded");
}

}  // namespace

namespace {

TEST(SettingsRows, BindingCaptureTakesOneInputAndTimesOut) {
    const struct {
        // Passed on when the capture starts: the wheel is taken only if the waiting binding allows
        // it. The sign of the movement then picks up or down, whatever its size.
        bool wheel;
        void (*input)();
        const char* token;
        bool waiting;
    } kCases[] = {
        {false, [] { mod_binding_capture_key(58, false); }, "key:58", false},
        {false, [] { mod_binding_capture_key(58, true); }, "", true},
        {false, [] { mod_binding_capture_key(600, false); }, "", true},
        {false, [] { mod_binding_capture_mouse(2); }, "mouse:2", false},
        {false, [] { mod_binding_capture_mouse(7); }, "", true},
        {false, [] { mod_binding_capture_wheel(1.0); }, "", true},
        {true, [] { mod_binding_capture_wheel(1.0); }, "wheel:up", false},
        {true, [] { mod_binding_capture_wheel(-2.0); }, "wheel:down", false},
    };
    for (const auto& c : kCases) {
        // Starting again replaces the previous capture and empties its token, so the cases do not
        // affect one another.
        mod_binding_capture_start(7, 1, 100, c.wheel);
        c.input();
        EXPECT_EQ(mod_binding_capture().token, c.token);
        // The widget number stays after an input has been taken, so the result can still be
        // matched to the binding that asked for it.
        EXPECT_EQ(mod_binding_capture().widget, 7u);
    }
    // A fresh capture is needed here, because Escape has to arrive while one is still waiting.
    mod_binding_capture_start(7, 1, 100, false);
    EXPECT_TRUE(mod_binding_capture_key(41, false)) << "Escape";
    EXPECT_EQ(mod_binding_capture().widget, 0u) << "cancels";
    EXPECT_FALSE(mod_binding_capture_key(58, false)) << "nothing waits";

    const struct {
        // The capture starts at frame 100. It survives frame 101 but not 102, so it has to be
        // renewed as frames go by, and losing the focus ends it at once even at 101.
        int32_t frame;
        bool focused, kept;
    } kExpiry[] = {{101, true, true}, {102, true, false}, {101, false, false}};
    for (const auto& c : kExpiry) {
        mod_binding_capture_start(9, 0, 100, false);
        mod_binding_capture_expire(c.frame, c.focused);
        EXPECT_EQ(mod_binding_capture().widget != 0, c.kept) << c.frame << c.focused;
    }
    // The capture state is not tied to this test, so it is cleared for whatever runs next.
    mod_binding_capture_cancel();
}

}  // namespace

namespace {

// The copy-based walk: every label once, from the current value, the model
// untouched; a cycle that never repeats stops at 64; nothing given, nothing walked.
std::string counter_label(const LauncherModel* m) { return "n" + std::to_string(m->settings.volume); }
// Gives a new label at each step, so only the walk's own limit can end it.
void count_up(LauncherModel* m) { ++m->settings.volume; }
void count_four(LauncherModel* m) { m->settings.volume = (m->settings.volume + 1) % 4; }
// The number comes after 100 equal characters, so two labels differ only beyond the part that is
// compared.
std::string long_label(const LauncherModel* m) { return std::string(100, 'a') + std::to_string(m->settings.volume); }

TEST(LauncherEachCycleLabel, EveryLabelOnceAndTheModelUnchanged) {
    auto m = std::make_unique<LauncherModel>();
    m->settings.volume = 2;
    std::vector<std::string> got;
    // The callback is a plain function pointer and cannot capture, so the vector travels through
    // the user pointer.
    auto sink = [](const char* l, void* u) { static_cast<std::vector<std::string>*>(u)->push_back(l); };
    EXPECT_EQ(launcher_model_each_cycle_label(m.get(), count_four, counter_label, sink, &got), 4);
    // The walk starts at the current value 2, wraps after 3, and ends when "n2" would come up
    // again.
    EXPECT_EQ(got, (std::vector<std::string>{"n2", "n3", "n0", "n1"}));
    EXPECT_EQ(m->settings.volume, 2);
    got.clear();
    EXPECT_EQ(launcher_model_each_cycle_label(m.get(), count_up, counter_label, sink, &got), 64);
    // Labels alike in their first 63 characters count as one.
    got.clear();
    EXPECT_EQ(launcher_model_each_cycle_label(m.get(), count_up, long_label, sink, &got), 1);
    // The label is handed over already cut to 63 characters, not at its full length of 101.
    EXPECT_EQ(got.at(0).size(), 63u);
    EXPECT_EQ(launcher_model_each_cycle_label(nullptr, count_up, counter_label, sink, &got), 0);
    EXPECT_EQ(launcher_model_each_cycle_label(m.get(), nullptr, counter_label, sink, &got), 0);
    EXPECT_EQ(launcher_model_each_cycle_label(m.get(), count_up, nullptr, sink, &got), 0);
    EXPECT_EQ(launcher_model_each_cycle_label(m.get(), count_up, counter_label, nullptr, &got), 0);
}

}  // namespace
