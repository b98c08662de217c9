// The Settings page's decisions, kept apart from its drawing so they can be
// checked without a window: grid columns, card sorting, the picture presets
// over the mod table, the page's model operations and the option texts.
#include "launcher_settings_rows.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

// Holds the state changes and texts behind the settings rows, working on a LauncherModel and on
// the mod provider's function table. Preset code looks each table entry up in the provider, and
// the same walk serves the availability test, the detection of the current preset and its
// application, so all three agree on which settings count. Cycling rows are measured by stepping a
// scratch copy of the model until a label repeats, with the widths cached per row. Binding capture
// is one shared state: a start arms it, one key, mouse or wheel event fills its token, and a
// cancel or expiry empties it.
const char* const kSettingsPages[3] = {"general", "display", "pgxp"};
// Each row lists the cards of the page at the same index in kSettingsPages. The last page has two
// cards, so a reader must expect the null in the third slot.
const char* const kSettingsCards[3][3] = {
    {"System", "Audio", "Input"}, {"Display", "Image", "Effects"}, {"PGXP", "PGXP CPU", nullptr}};

int settings_grid_columns(float w) { return w >= 1500.0f ? 3 : w >= 840.0f ? 2 : 1; }

namespace {

bool begins(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }
bool is_any(const char* s, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (!std::strcmp(s, n)) return true;
    return false;
}

}  // namespace

// The order of the tests matters. The pgxp feature claims all its options first, and a
// "video.pgxp_" option goes to the tuning card only on the PGXP page; elsewhere it falls through
// to Display. An id that matches nothing lands in Effects.
const char* psx_runtime_card(const char* feature, const char* id, bool pgxp_page) {
    if (!std::strcmp(feature, "pgxp")) return "PGXP";
    if (begins(id, "video.pgxp_") && pgxp_page) return "PGXP tuning";
    if (begins(id, "audio.")) return "Audio";
    if (begins(id, "controller.")) return "Input";
    if (is_any(id, {"video.geometry_correction", "video.perspective_texturing"})) return "Picture";
    if (begins(id, "video.pgxp_")) return "Display";
    if (is_any(id, {"video.fast_boot", "video.bios_hle", "video.low_latency_input"}) || begins(id, "runtime.") ||
        begins(id, "memcard."))
        return "System";
    if (is_any(id, {"video.fov_scale", "video.texture_lod", "video.anisotropic_filtering", "video.fmv_chroma_smoothing",
                    "video.accurate_blending", "video.dithering"}))
        return "Image";
    return "Effects";
}

bool psx_option_own_section(const MorvekLauncherCModFeature& f, const MorvekLauncherCModOption& o) {
    // An option gets its own heading only when its group is set and would not merely repeat the
    // feature's group or name.
    return o.group[0] && std::strcmp(o.group, f.group) != 0 && std::strcmp(o.group, f.name) != 0;
}

bool psx_feature(const LauncherModel* m, const char* package, const char* feature, MorvekLauncherCModFeature* out) {
    const MorvekLauncherCModProvider* p = m ? m->mod_provider : nullptr;
    if (!p || !p->feature_count || !p->feature_get) return false;
    const int32_t n = p->feature_count(p->user_data);
    for (int32_t i = 0; i < n; ++i) {
        MorvekLauncherCModFeature f{};
        // An index the provider cannot deliver is skipped rather than ending the search. `out` is
        // written only on a match, so a caller's value survives a failed lookup.
        if (!p->feature_get(p->user_data, i, &f)) continue;
        if (!std::strcmp(f.package_id, package) && !std::strcmp(f.id, feature)) {
            if (out) *out = f;
            return true;
        }
    }
    return false;
}

bool psx_has_pgxp_page(const LauncherModel* m) { return psx_feature(m, kRuntimeSettingsPackage, "pgxp"); }

bool settings_catalogue_usable(const LauncherModel* m) {
    if (!m || m->prep_busy || !m->image_path[0]) return false;
    // The verdict blocks the catalogue only for a game that supplies disc verification; without
    // it, the verdict value is ignored.
    return !(m->info.disc_verify && (m->disc_verdict == 0 || m->disc_verdict == 3));
}

void mod_note_error(LauncherModel* m) {
    const MorvekLauncherCModProvider* p = m->mod_provider;
    const char* why = p && p->error ? p->error(p->user_data) : nullptr;
    // Copes with a missing provider, a missing error function and an empty reason by falling back
    // to the general text. The model itself must not be null.
    std::snprintf(m->mods_message, sizeof m->mods_message, "%s", why && *why ? why : "The mod operation failed.");
}

// ---- picture presets ----

const PsxPresetValue kPsxPreset[kPsxPresetCount] = {
    {"psx.enhancement.image-filtering", "image-filtering", "smoothing", "sharp", "smooth"},
    {"psx.enhancement.image-filtering", "image-filtering", "texture_filtering", "nearest", "bilinear"},
    {"psx.enhancement.image-filtering", "image-filtering", "fmv_filtering", "nearest", "bicubic"},
    {kRuntimeSettingsPackage, nullptr, "video.geometry_correction", "false", "true"},
    {kRuntimeSettingsPackage, nullptr, "video.perspective_texturing", "false", "true"},
    {kRuntimeSettingsPackage, nullptr, "video.antialiasing_mode", "off", "fxaa_hq"},
    {kRuntimeSettingsPackage, nullptr, "video.dithering", "on", "fine"},
    {kRuntimeSettingsPackage, nullptr, "video.texture_lod", "off", "mipmap"},
    {kRuntimeSettingsPackage, nullptr, "video.anisotropic_filtering", "1", "16"},
    {kRuntimeSettingsPackage, nullptr, "video.fmv_chroma_smoothing", "false", "true"},
    {kRuntimeSettingsPackage, nullptr, "video.accurate_blending", "true", "true"},
    {kRuntimeSettingsPackage, nullptr, "video.bloom", "0", "0"},
    {kRuntimeSettingsPackage, nullptr, "video.post_shader", "", ""},
    {kRuntimeSettingsPackage, nullptr, "video.supersample", "1", "1"},
};
// Kept out of kPsxPreset because psx_preset_each visits it only when the launcher has no
// resolution list of its own.
const PsxPresetValue kPsxPresetModResolution = {"psx.enhancement.internal-resolution", "internal-resolution",
                                                "resolution", "1x", "4x"};
// One state per feature, not one per preset: Faithful and Best both want image-filtering on, and
// pgxp and crt-filter off. The two presets differ only in option values.
const PsxPresetSwitch kPsxPresetSwitches[3] = {{"psx.enhancement.image-filtering", "image-filtering", 1},
                                               {"psx.enhancement.pgxp", "pgxp", 0},
                                               {"psx.enhancement.crt-filter", "crt-filter", 0}};
const PsxPresetSwitch kPsxPresetModResolutionSwitch = {"psx.enhancement.internal-resolution", "internal-resolution", 1};
const char* const kPsxPresetTooltip =
    "Faithful: native resolution, 4:3, original geometry, nearest filtering and PS1 dithering.\nBest: high "
    "resolution, corrected geometry/textures and higher-quality filtering. More GPU work; hardware may limit "
    "resolution.\nBoth use 4:3 and keep original game timing and motion. A preset sets only the settings this game "
    "offers. Audio, bindings, cards and game-specific tuning are retained. Applies next launch; explicit "
    "command-line and environment overrides still win.";

namespace {

bool has_choice(const MorvekLauncherCModProvider* p, const MorvekLauncherCModFeature& f,
                const MorvekLauncherCModOption& o, const char* value) {
    for (int32_t i = 0; i < o.choice_count; ++i) {
        MorvekLauncherCModChoice c{};
        if (p->feature_choice_get(p->user_data, f.package_id, f.id, o.id, i, &c) && !std::strcmp(c.value, value))
            return true;
    }
    return false;
}

// Whether `v` applies: the first feature holding its option decides.
bool preset_entry(const LauncherModel* m, const PsxPresetValue& v, MorvekLauncherCModFeature* feature,
                  MorvekLauncherCModOption* option) {
    const MorvekLauncherCModProvider* p = m ? m->mod_provider : nullptr;
    if (!p || !p->feature_count || !p->feature_get || !p->feature_option_get) return false;
    const int32_t n = p->feature_count(p->user_data);
    for (int32_t i = 0; i < n; ++i) {
        MorvekLauncherCModFeature f{};
        if (!p->feature_get(p->user_data, i, &f) || std::strcmp(f.package_id, v.package) != 0) continue;
        // A null feature in the table matches any feature of the package, so those options are
        // found wherever the package files them.
        if ((v.feature && std::strcmp(f.id, v.feature) != 0) || f.option_count < 1) continue;
        for (int32_t k = 0; k < f.option_count; ++k) {
            MorvekLauncherCModOption o{};
            if (!p->feature_option_get(p->user_data, f.package_id, f.id, k, &o) || std::strcmp(o.id, v.option) != 0)
                continue;
            // A disabled option ends the search at once; a later feature with the same option id
            // is not tried.
            if (o.disabled) return false;
            // Both preset values must be on offer, not just the one being applied. If a game's
            // antialiasing list lacks "fxaa_hq", the option is left out of Faithful as well as
            // Best.
            if (o.kind == 1 &&
                (!p->feature_choice_get || !has_choice(p, f, o, v.faithful) || !has_choice(p, f, o, v.best)))
                return false;
            *feature = f;
            *option = o;
            return true;
        }
    }
    return false;
}

// The launcher's own resolution list takes part only when it holds both 1
// and 1080; this launcher has none, so the mod's resolution option does.
constexpr bool kLauncherResolutionList = false;

}  // namespace

// Returns how many entries applied, or -1 when the visitor stopped the walk by returning false.
// Entries the game does not offer are passed over and not counted, so 0 means that no preset
// setting exists here.
int psx_preset_each(const LauncherModel* m, const PsxPresetVisitor& visit) {
    int n = 0;
    auto one = [&](const PsxPresetValue& v) {
        MorvekLauncherCModFeature f{};
        MorvekLauncherCModOption o{};
        if (!preset_entry(m, v, &f, &o)) return true;
        ++n;
        return visit(v, f, o);
    };
    for (const PsxPresetValue& v : kPsxPreset)
        if (!one(v)) return -1;
    if (!kLauncherResolutionList && !one(kPsxPresetModResolution)) return -1;
    return n;
}

bool psx_preset_available(const LauncherModel* m) {
    const MorvekLauncherCModProvider* p = m ? m->mod_provider : nullptr;
    // Checks the setters that psx_apply_preset calls without testing them again.
    if (!p || !p->feature_option_get || !p->feature_set_option || !p->feature_enable) return false;
    if (!settings_catalogue_usable(m)) return false;
    if (!m->info.offer_renderer || !m->info.offer_frame_interp) return false;
    return psx_preset_each(m, [](auto&, auto&, auto&) { return true; }) > 0;
}

PsxPresetKind psx_current_preset(const LauncherModel* m) {
    if (!psx_preset_available(m)) return PSX_PRESET_CUSTOM;
    // Both start true and each offered setting can only knock them out. If the game offers only
    // settings whose two values are equal, such as accurate blending, both may survive, and
    // Faithful wins because it is tested first.
    bool faithful = true, best = true;
    psx_preset_each(m,
                    [&](const PsxPresetValue& v, const MorvekLauncherCModFeature&, const MorvekLauncherCModOption& o) {
                        faithful &= !std::strcmp(o.value, v.faithful);
                        best &= !std::strcmp(o.value, v.best);
                        return true;
                    });
    auto switch_holds = [&](const PsxPresetSwitch& s) {
        MorvekLauncherCModFeature f{};
        // A feature the game lacks has no say, matching apply_switch, which treats a missing
        // feature as done.
        if (psx_feature(m, s.package, s.feature, &f)) {
            const bool same = (f.enabled != 0) == (s.enabled != 0);
            faithful &= same, best &= same;
        }
    };
    for (const PsxPresetSwitch& s : kPsxPresetSwitches) switch_holds(s);
    if (!kLauncherResolutionList) switch_holds(kPsxPresetModResolutionSwitch);
    const MorvekLauncherCSettings& s = m->settings;
    // These launcher settings must hold for either preset; psx_apply_preset writes the same ones
    // after the mod options.
    if (s.renderer_index != 1 || s.aspect_index != 0 || s.widescreen || s.frame_interp || s.frame_generation)
        return PSX_PRESET_CUSTOM;
    return faithful ? PSX_PRESET_FAITHFUL : best ? PSX_PRESET_BEST : PSX_PRESET_CUSTOM;
}

const char* psx_preset_label(PsxPresetKind k) {
    return k == PSX_PRESET_FAITHFUL ? "Faithful" : k == PSX_PRESET_BEST ? "Best" : "Custom";
}

bool psx_apply_preset(LauncherModel* m, bool best) {
    if (!psx_preset_available(m)) return false;
    const MorvekLauncherCModProvider* p = m->mod_provider;
    const int r = psx_preset_each(
        m, [&](const PsxPresetValue& v, const MorvekLauncherCModFeature& f, const MorvekLauncherCModOption& o) {
            // A refused write returns false, which stops the walk and makes psx_preset_each return
            // -1.
            return p->feature_set_option(p->user_data, f.package_id, f.id, o.id, best ? v.best : v.faithful) != 0;
        });
    auto apply_switch = [&](const PsxPresetSwitch& s) {
        if (!psx_feature(m, s.package, s.feature)) return true;
        return p->feature_enable(p->user_data, s.package, s.feature, s.enabled) != 0;
    };
    bool ok = r >= 0;
    // The `ok &&` keeps later switches from being touched once something has failed. That also
    // leaves the provider's error text from the failing call for mod_note_error.
    for (const PsxPresetSwitch& s : kPsxPresetSwitches) ok = ok && apply_switch(s);
    if (!kLauncherResolutionList) ok = ok && apply_switch(kPsxPresetModResolutionSwitch);
    if (!ok) {
        mod_note_error(m);
        return false;
    }
    // The launcher's own settings change only after every provider call has succeeded.
    launcher_model_set_renderer(m, 1);
    MorvekLauncherCSettings& s = m->settings;
    s.aspect_index = s.widescreen = s.frame_interp = s.frame_generation = 0;
    if (m->info.bios_selectable && m->info.bios_verify) launcher_model_refresh_bios_status(m);
    return true;
}

// ---- the page's own rows ----

void launcher_model_volume_delta(LauncherModel* m, int32_t d) {
    const int32_t v = m->settings.volume + d;
    // Clamped rather than refused: 95 with a delta of 10 becomes 100.
    m->settings.volume = v < 0 ? 0 : v > 100 ? 100 : v;
}

namespace {
constexpr int32_t kWindowWidths[4] = {960, 1280, 1600, 1920};
}

void launcher_model_cycle_window_size(LauncherModel* m) {
    int32_t& w = m->settings.window_width;
    int i = 0;
    while (i < 4 && kWindowWidths[i] != w) ++i;
    // The modulo takes 1920 back to 960.
    w = i == 4 ? 1280 : kWindowWidths[(i + 1) % 4];  // an unknown width starts again at 1280
}

std::string launcher_model_window_size_label(const LauncherModel* m) {
    const int32_t w = m->settings.window_width > 0 ? m->settings.window_width : 960;
    const int32_t a = m->settings.aspect_index;
    // The multiplication comes first so that the integer division loses only the final fraction:
    // 1280 gives 960 at index 0, 720 at index 1, and 548 (from 548.57) at any higher index.
    const int32_t h = a <= 0 ? w * 3 / 4 : a == 1 ? w * 9 / 16 : w * 9 / 21;
    return std::to_string(w) + " \u00d7 " + std::to_string(h);
}

int32_t launcher_model_renderer_count(const LauncherModel* m) {
    // A null label table counts as no renderers whatever renderer_count says, which spares the
    // callers a null test before indexing.
    return m->info.renderer_labels ? m->info.renderer_count : 0;
}

const char* launcher_model_renderer_label_at(const LauncherModel* m, int32_t i) {
    if (i < 0 || i >= launcher_model_renderer_count(m)) return "";
    const char* l = m->info.renderer_labels[i];
    return l ? l : "";
}

void launcher_model_set_renderer(LauncherModel* m, int32_t i) {
    const int32_t n = launcher_model_renderer_count(m);
    // An index out of range leaves the current choice alone, yet the interpolation rule below
    // still runs on that choice.
    if (n > 0 && i >= 0 && i < n) m->settings.renderer_index = i;
    // Interpolation runs on the GL renderer only.
    if (m->settings.renderer_index == 0) m->settings.frame_interp = 0;
}

const char* launcher_model_fullscreen_label(int32_t v) { return v == 1 ? "Borderless" : v == 2 ? "Exclusive" : "Off"; }

void launcher_model_set_fullscreen(LauncherModel* m, int32_t v) {
    if (v >= 0 && v <= 2) m->settings.fullscreen = v;
}

// The order of the choices, not of the mode numbers: by launcher_model_vsync_label it reads Off,
// On, Adaptive, VRR.
const int32_t kVsyncChoices[4] = {2, 1, 3, 4};

const char* launcher_model_vsync_label(int32_t mode) {
    switch (mode) {
        case 2: return "Off";
        case 3: return "Adaptive";
        case 4: return "VRR";
        default: return "On";
    }
}

void launcher_model_set_vsync(LauncherModel* m, int32_t mode) {
    const int32_t top = m->info.offer_adaptive_vsync ? 4 : 3;
    if (mode >= 1 && mode <= top) m->settings.vsync = mode;
}

void launcher_model_toggle_frame_interp(LauncherModel* m) { m->settings.frame_interp = !m->settings.frame_interp; }

void launcher_model_cycle_language(LauncherModel* m) {
    const int32_t n = m->info.language_labels ? m->info.language_count : 0;
    // With no languages the index stays put, which also avoids a modulo by zero.
    if (n > 0) m->settings.language_index = (m->settings.language_index + 1) % n;
}

const char* launcher_model_language_label(const LauncherModel* m) {
    const int32_t n = m->info.language_labels ? m->info.language_count : 0;
    const int32_t i = m->settings.language_index;
    return n > 0 && i >= 0 && i < n && m->info.language_labels[i] ? m->info.language_labels[i] : "";
}

const char* window_scale_label(int32_t v) {
    static const char* const kScale[6] = {"1x", "2x", "3x", "4x", "5x", "6x"};
    if (v < 2) return kScale[0];
    return v > 6 ? "" : kScale[v - 1];
}

// Calls `sink` for each distinct label that repeated steps produce and returns their number. The
// text lives in a static buffer that the next walk overwrites, so a sink that keeps it must copy
// it. The static storage also means that a sink or step must not start another walk.
int32_t launcher_model_each_cycle_label(const LauncherModel* m, SettingsCycleStep step, SettingsCycleLabel label_of,
                                        void (*sink)(const char* label, void* user), void* user) {
    if (!m || !step || !label_of || !sink) return 0;
    // One copy of the whole model a walk; the real one is never changed.
    static LauncherModel scratch;
    scratch = *m;
    static char seen[64][64];
    int32_t n = 0;
    std::string l = label_of(&scratch);
    for (;;) {
        std::snprintf(seen[n], sizeof seen[n], "%s", l.c_str());
        sink(seen[n], user);
        // The buffer holds 64 labels; a cycle that never repeats ends here.
        if (++n == 64) break;
        step(&scratch);
        l = label_of(&scratch);
        char cut[64];
        // The new label is cut to 63 bytes like the stored ones. Compared at full length, a longer
        // label would never match its own stored copy, and the walk would run on to the limit.
        std::snprintf(cut, sizeof cut, "%s", l.c_str());
        bool again = false;
        // Any earlier label ends the walk, not just the first. A cycle that starts on a value
        // outside its list, such as an unknown window width, never comes back to its start.
        for (int32_t i = 0; i < n && !again; ++i) again = !std::strcmp(seen[i], cut);
        if (again) break;
    }
    return n;
}

std::vector<std::string> settings_cycle_labels(const LauncherModel* m, SettingsCycleStep step,
                                               SettingsCycleLabel label_of) {
    std::vector<std::string> out;
    launcher_model_each_cycle_label(
        m, step, label_of, [](const char* l, void* u) { static_cast<std::vector<std::string>*>(u)->push_back(l); },
        &out);
    return out;
}

namespace {

// An empty signature marks an entry that has not been measured; a real one is never empty, since
// it starts with the counts.
struct CycleCache {
    std::string signature;  // the game's offer the labels come from
    float width = 0;
};
std::map<std::string, CycleCache> s_cycle_cache;
int32_t s_cycle_walks = 0;

// What decides the labels of a cycling row: the game's lists and offers.
std::string cycle_signature(const LauncherModel* m) {
    const MorvekLauncherCGameInfo& g = m->info;
    std::string s = std::to_string(g.language_count) + "|" + std::to_string(g.renderer_count) + "|" +
                    std::to_string(g.offer_adaptive_vsync) + "|" + std::to_string(g.offer_window_size);
    for (int32_t i = 0; g.language_labels && i < g.language_count; ++i)
        s += g.language_labels[i] ? g.language_labels[i] : "";
    return s;
}

}  // namespace

float settings_cycle_w(const LauncherModel* m, const char* row, SettingsCycleStep step, SettingsCycleLabel label_of,
                       const std::function<float(const char*)>& measure) {
    // The cache is keyed by the row name alone, so each pair of step and label functions needs a
    // name of its own. A new name creates an empty entry, which is measured just below.
    CycleCache& c = s_cycle_cache[row];
    std::string sig = cycle_signature(m);
    if (c.signature.empty() || c.signature != sig) {
        // Counts measurements rather than calls, so settings_cycle_walks shows whether the cache
        // is holding.
        ++s_cycle_walks;
        float w = 0;
        for (const std::string& l : settings_cycle_labels(m, step, label_of)) w = std::max(w, measure(l.c_str()));
        c.signature = std::move(sig);
        c.width = w;
    }
    return c.width;
}

int32_t settings_cycle_walks() { return s_cycle_walks; }

// ---- audio buffer ----

int32_t audio_buffer_position(int32_t ms) { return ms < 20 ? 0 : ms > 180 ? 32 : ms / 5 - 4; }
// The inverse of audio_buffer_position for 33 positions, 5 ms apart from 20 to 180. Position 10
// gives 70 ms. A value between steps is rounded down on the round trip: 72 ms maps to position 10
// and comes back as 70.
int32_t audio_buffer_value(int32_t position) { return 20 + 5 * (position < 0 ? 0 : position > 32 ? 32 : position); }

std::string audio_buffer_caption(int32_t ms) {
    // The exact tests have to come in this order: 20 is caught before the range below 70, and 70
    // before everything above it.
    const char* word = ms == 20   ? "Experimental / Unstable"
                       : ms < 70  ? "Experimental"
                       : ms == 70 ? "Recommended"
                                  : "More reserve";
    return std::to_string(ms) + " ms - " + word;
}

// ---- mod option texts ----

bool mod_option_integer_parse(const MorvekLauncherCModOption& o, const char* text, int64_t* out) {
    // False means only a null argument. Unreadable text still returns true and yields the minimum.
    if (!text || !out) return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    // Empty text, trailing characters and overflow all fall back to the minimum, so "12abc" is not
    // read as 12.
    if (end == text || *end || errno) v = o.min;
    if (v < o.min) v = o.min;
    if (v > o.max) v = o.max;
    // Rounds down to a step counted from the minimum, after the clamp, so the result stays in
    // range. With min 1, max 10 and step 4, an entry of 8 becomes 8 - 7 % 4 = 5.
    if (o.step > 1) v -= (v - o.min) % o.step;
    *out = v;
    return true;
}

std::string mod_option_integer_display(const MorvekLauncherCModOption& o, int64_t v) {
    char buf[64];
    if (o.display_divisor < 2) {
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
        return buf;
    }
    int places = 0;
    // One decimal place per factor of ten: divisor 100 gives two places, so 150 is shown as
    // "1.50".
    for (int64_t d = o.display_divisor; d >= 10; d /= 10) ++places;
    std::snprintf(buf, sizeof buf, "%.*f", places, double(v) / double(o.display_divisor));
    return buf;
}

std::vector<std::string> mod_binding_slots(const char* value) {
    std::vector<std::string> slots = {"none", "none", "none"};
    const std::string v = value ? value : "";
    if (v.empty()) {
        // An empty value differs from "none": the first slot stays empty, so joining the slots
        // gives the empty value back.
        slots[0].clear();
        return slots;
    }
    size_t at = 0;
    // Text after the third part is dropped, and slots without a part keep "none". A trailing comma
    // leaves `at` equal to the size, where substr still works and gives an empty slot.
    for (int i = 0; i < 3 && at <= v.size(); ++i) {
        const size_t comma = v.find(',', at);
        slots[i] = v.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return slots;
}

std::string mod_binding_join(const std::vector<std::string>& s) {
    std::string out = s.size() > 0 ? s[0] : "none";
    const bool two_none = s.size() < 3 || (s[1] == "none" && s[2] == "none");
    // A "none" in the middle is written out when the third slot is used, so "key:4,none,mouse:1"
    // keeps its positions; trailing "none" slots are left off.
    if (!two_none) out += "," + s[1];
    if (s.size() >= 3 && s[2] != "none") out += "," + s[2];
    return out;
}

std::string mod_binding_label(const std::string& t, const char* (*key_name)(int)) {
    if (t.empty() || t == "none") return "Add...";
    if (t == "wheel:up") return "Wheel up";
    if (t == "wheel:down") return "Wheel down";
    auto number_after = [&](const char* prefix, int lo, int hi) {
        const size_t n = std::strlen(prefix);
        // A bare prefix with no number is refused here, because strtol would read it as 0 without
        // complaint.
        if (t.compare(0, n, prefix) != 0 || t.size() == n) return -1;
        char* end = nullptr;
        const long v = std::strtol(t.c_str() + n, &end, 10);
        return *end || v < lo || v > hi ? -1 : int(v);
    };
    static const char* const kMouse[5] = {"Left mouse", "Middle mouse", "Right mouse", "Mouse X1", "Mouse X2"};
    if (const int b = number_after("mouse:", 1, 5); b > 0) return kMouse[b - 1];
    if (const int k = number_after("key:", 1, 511); k > 0) {
        const char* name = key_name ? key_name(k) : nullptr;
        // A key without a name shows its raw token, so the binding stays visible.
        return name && *name ? name : t;
    }
    return t;
}

ModBindingCapture& mod_binding_capture() {
    // One capture exists for the whole program, so starting a second one replaces the first.
    static ModBindingCapture s_capture;
    return s_capture;
}

void mod_binding_capture_start(uint32_t widget, int32_t slot, int32_t frame, bool wheel) {
    ModBindingCapture& c = mod_binding_capture();
    // The reset drops the token of an earlier capture; a leftover one would make waiting() false
    // and block all input.
    c = ModBindingCapture{};
    c.widget = widget, c.slot = slot, c.last_frame = frame, c.wheel = wheel;
}

void mod_binding_capture_cancel() { mod_binding_capture() = ModBindingCapture{}; }

void mod_binding_capture_expire(int32_t frame, bool focused) {
    const ModBindingCapture& c = mod_binding_capture();
    // The widget has to renew last_frame on each frame it is drawn. With last_frame 100, the
    // capture survives frame 101 and is cancelled at 102. Losing focus cancels it at once, even
    // with a token already caught.
    if (c.widget && (frame - c.last_frame > 1 || !focused)) mod_binding_capture_cancel();
}

namespace {
bool waiting() {
    const ModBindingCapture& c = mod_binding_capture();
    // Once a token is set, further input is refused until the capture is restarted or cancelled,
    // so the first input wins.
    return c.widget && c.token.empty();
}
}  // namespace

bool mod_binding_capture_key(int32_t scancode, bool repeat) {
    // Repeats are ignored, so a key already held down when the capture starts does not bind
    // itself.
    if (!waiting() || repeat) return false;
    // This scancode cancels instead of binding, and returning true reports the key as used.
    if (scancode == 41) {
        mod_binding_capture_cancel();
        return true;
    }
    if (scancode < 1 || scancode > 511) return false;
    mod_binding_capture().token = "key:" + std::to_string(scancode);
    return true;
}

bool mod_binding_capture_mouse(int32_t button) {
    // The same range of 1 to 5 that mod_binding_label can name.
    if (!waiting() || button < 1 || button > 5) return false;
    mod_binding_capture().token = "mouse:" + std::to_string(button);
    return true;
}

bool mod_binding_capture_wheel(double dy) {
    // The wheel counts only if the start allowed it; a zero movement has no direction to record.
    if (!waiting() || !mod_binding_capture().wheel || dy == 0) return false;
    mod_binding_capture().token = dy > 0 ? "wheel:up" : "wheel:down";
    return true;
}

bool mod_feature_less(const MorvekLauncherCModFeature& a, const MorvekLauncherCModFeature& b) {
    const bool aa = !std::strcmp(a.group, "Advanced"), ba = !std::strcmp(b.group, "Advanced");
    // Advanced sorts after every other group: when just one side is in it, `a` comes first exactly
    // if `b` is the Advanced one.
    if (aa != ba) return ba;
    if (const int c = std::strcmp(a.group, b.group)) return c < 0;
    const bool ad = !std::strcmp(a.id, "debug-server"), bd = !std::strcmp(b.id, "debug-server");
    // Within a group, the debug-server feature goes last whatever its name.
    if (ad != bd) return bd;
    if (const int c = std::strcmp(a.name, b.name)) return c < 0;
    if (const int c = std::strcmp(a.package_id, b.package_id)) return c < 0;
    // The package and feature ids break ties between equal names, so the order does not depend on
    // how the provider lists them.
    return std::strcmp(a.id, b.id) < 0;
}

std::string mod_catalog_failure_header(int32_t n) {
    return std::to_string(n) + (n == 1 ? " mod package could not be loaded" : " mod packages could not be loaded");
}
