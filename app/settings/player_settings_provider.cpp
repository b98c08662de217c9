// The player-settings view over the mod runtime's launcher table: three
// features after the mods' own, their options the catalogue entries of each
// page, a set validated and saved to settings.toml at once.
#include "psx_player_settings_provider.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "psx_internal_resolution.h"
#include "psx_player_settings.h"
#include "psx_session_options.h"
#include "psx_user_settings.h"

namespace PSXMorvekV4 {
namespace {

// Set by player_settings_provider before the wrapped table is handed out, which is why the
// callbacks use it without a null test.
MorvekLauncherCModProvider* s_original = nullptr;
MorvekLauncherCModProvider s_wrapped{};

// A null package counts as not ours, so the call is passed on to the mods' table.
bool ours(const char* package) { return package && !std::strcmp(package, kPlayerSettingsPackage); }

// Turns a feature id into the title that specs carry, such as "pgxp" into "PGXP". The empty string
// stands for no page, and entry_of_page refuses it.
const char* page_of(const char* feature) {
    if (!feature) return "";
    for (const PlayerSettingsPage& p : kPlayerSettingsPages)
        if (!std::strcmp(feature, p.id)) return p.title;
    return "";
}

// The index-th catalogue entry of `page`, or null.
const PlayerSettingSpec* entry_of_page(const char* page, int32_t index) {
    if (!*page || index < 0) return nullptr;
    const PlayerSettingSpec* found = nullptr;
    int32_t n = 0;
    each_player_setting([&](const PlayerSettingSpec& s) {
        // The order of the tests matters: n advances only for entries of this page. For "General"
        // and index 1, fov_scale is skipped, fast_boot takes 0 and bios_hle is returned.
        if (!found && !std::strcmp(s.page, page) && n++ == index) found = &s;
    });
    return found;
}

// Uses the same page test as entry_of_page, so each index below this count finds an entry.
int32_t entries_of_page(const char* page) {
    int32_t n = 0;
    each_player_setting([&](const PlayerSettingSpec& s) { n += !std::strcmp(s.page, page); });
    return n;
}

template <size_t N>
void put(char (&out)[N], const std::string& text) {
    // The array size is deduced, so long text is cut to fit and still terminated. The "%s" keeps
    // percent signs in a value from being read as format codes.
    std::snprintf(out, N, "%s", text.c_str());
}

// Each hint starts with a blank because it is appended directly to a full sentence. A hint listed
// by id wins over the one for the resolution kind.
const char* hint_of(const PlayerSettingSpec& s, const std::string& id) {
    static const struct {
        const char* id;
        const char* hint;
    } kHints[] = {
        {"video.fast_boot", " Skips the boot animation only; kernel initialization and executable loading still run."},
        {"video.bios_hle",
         " Computes supported BIOS kernel services in the host; this is separate from skipping the animation."},
        {"memcard.dir", " Explicit per-card paths still take precedence."},
        {"video.internal_resolution",
         " 1x is native; 4x is used until you choose. default keeps the game's own resolution. Hardware and memory "
         "limits may reduce the effective scale."},
        {"video.dynamic_resolution",
         " Steps the internal resolution down when frames would be missed, between the floor and the Internal "
         "resolution choice."},
        {"video.crt_filter", " raw shows the picture unfiltered."},
        {"video.texture_filtering",
         " Stable 3D filters recognized 3D geometry on OpenGL and keeps untracked UI nearest. Other backends use "
         "bilinear, including UI."},
        {"audio.spu_hq", " On or off replaces the game's own choice."},
        {"video.rewind", " Needs a build with rewind; the Rewind hotkey steps back."},
        {"video.pgxp_culling", " Needs PGXP vertex correction. Never used in netplay."},
    };
    for (const auto& h : kHints)
        if (id == h.id) return h.hint;
    if (s.kind == PLAYER_SETTING_RESOLUTION) return " Use native,720p,1080p,4k,display,1x-32x or a fixed height.";
    return "";
}

// Only the shown label changes; the value handed back on a set stays the catalogue item. Items
// without a special label show as they are.
std::string choice_label(const std::string& id, const std::string& item) {
    if (id == "video.internal_resolution") {
        if (item == "default") return "Game default";
        for (const PsxIrPreset& p : k_psx_ir_presets)
            if (item == p.key) return p.label;
    } else if (id == "video.texture_filtering") {
        if (item == "nearest") return "Nearest";
        if (item == "bilinear") return "Bilinear";
        if (item == "stable") return "Stable 3D (OpenGL)";
        if (item == "xbr") return "xBR";
    }
    return item;
}

const char* cb_error(void* user) {
    // Our own message hides the mods' one while it is set, so cb_set clears it at the start of
    // every call. The returned pointer holds only until that string changes.
    const std::string& e = player_settings_provider_state().error;
    if (!e.empty()) return e.c_str();
    if (s_original && s_original->error) return s_original->error(user);
    return "";
}

int32_t cb_count(void* user) { return s_original->feature_count(user) + int32_t(kPlayerSettingsPageCount); }

int32_t cb_feature(void* user, int32_t index, MorvekLauncherCModFeature* out) {
    const int32_t n = s_original->feature_count(user);
    // The mods' features keep their own indexes and the pages follow: with 5 mod features, index 6
    // is the second page, "display". A negative index also goes to the mods' table.
    if (index < n) return s_original->feature_get(user, index, out);
    if (!out || index >= n + int32_t(kPlayerSettingsPageCount)) return 0;
    const PlayerSettingsPage& p = kPlayerSettingsPages[index - n];
    *out = MorvekLauncherCModFeature{};
    put(out->id, p.id);
    put(out->package_id, kPlayerSettingsPackage);
    put(out->name, p.subtitle);
    put(out->group, p.title);
    put(out->note, kPlayerSettingsNote);
    out->enabled = 1;
    // Counted by title, the same key cb_option searches by after mapping the feature id.
    out->option_count = entries_of_page(p.title);
    return 1;
}

int32_t cb_option(void* user, const char* package, const char* feature, int32_t index, MorvekLauncherCModOption* out) {
    if (!ours(package)) return s_original->feature_option_get(user, package, feature, index, out);
    const PlayerSettingSpec* s = entry_of_page(page_of(feature), index);
    if (!s || !out) return 0;
    const std::string id = player_setting_id(*s);
    *out = MorvekLauncherCModOption{};
    put(out->id, id);
    put(out->label, s->label);
    put(out->group, s->group && *s->group ? s->group : s->page);
    // Shows the text held in the provider state, not a fresh read of the file. An id without a
    // value gets an empty entry added to the map.
    put(out->value, player_settings_provider_state().values[id]);
    char description[sizeof out->description];
    // The hint comes last, so it is what gets cut if the text outgrows the field.
    std::snprintf(description, sizeof description,
                  "Saved to [%s] %s. Applies next launch. Explicit command-line/environment overrides win.%s", s->table,
                  s->key, hint_of(*s, id));
    put(out->description, description);
    switch (s->kind) {
        case PLAYER_SETTING_BOOL: out->kind = 0; break;
        case PLAYER_SETTING_INTEGER:
            out->kind = 2;
            out->min = int64_t(s->min), out->max = int64_t(s->max), out->step = 1;
            break;
        case PLAYER_SETTING_CHOICE:
            out->kind = 1;
            out->choice_count = 1;
            // One more than the number of commas: "off,on,fine" has two, giving 3 choices.
            for (const char* c = s->choices; *c; ++c) out->choice_count += *c == ',';
            break;
        // Text, resolution and fractional numbers are all offered as free text without bounds;
        // their limits are enforced when cb_set validates the value.
        default: out->kind = 3; break;
    }
    return 1;
}

int32_t cb_choice(void* user, const char* package, const char* feature, const char* option, int32_t index,
                  MorvekLauncherCModChoice* out) {
    // feature_choice_get is not among the callbacks player_settings_provider insists on, so it is
    // tested before use.
    if (!ours(package))
        return s_original->feature_choice_get
                   ? s_original->feature_choice_get(user, package, feature, option, index, out)
                   : 0;
    const PlayerSettingSpec* s = option ? player_setting_named(option) : nullptr;
    if (!s || s->kind != PLAYER_SETTING_CHOICE || index < 0 || !out) return 0;
    const std::string all = s->choices;
    size_t at = 0;
    // Skips one comma per step. For "off,on,fine" and index 2, at moves from 0 to 4 to 7, where
    // "fine" starts; an index past the last item runs out of commas and returns 0.
    for (int32_t i = 0; i < index; ++i) {
        at = all.find(',', at);
        if (at == std::string::npos) return 0;
        ++at;
    }
    // For the last item find returns npos, and the resulting huge length is clamped by substr to
    // the end of the string.
    const std::string item = all.substr(at, all.find(',', at) - at);
    *out = MorvekLauncherCModChoice{};
    put(out->value, item);
    put(out->label, choice_label(option, item));
    return 1;
}

int32_t cb_enable(void* user, const char* package, const char* feature, int32_t enabled) {
    if (!ours(package)) return s_original->feature_enable(user, package, feature, enabled);
    // The pages cannot be switched off: enabling reports success, disabling reports failure, and
    // neither stores anything.
    return enabled ? 1 : 0;
}

int32_t cb_set(void* user, const char* package, const char* feature, const char* option, const char* value) {
    PlayerSettingsProviderState& st = player_settings_provider_state();
    st.error.clear();
    if (!ours(package)) return s_original->feature_set_option(user, package, feature, option, value);
    const PlayerSettingSpec* s = option ? player_setting_named(option) : nullptr;
    // The option must also belong to the page named by feature, so a valid id sent under another
    // page is refused.
    if (!s || !value || std::strcmp(s->page, page_of(feature)) != 0 || !player_setting_valid(*s, value)) {
        st.error = "That setting value is not valid.";
        return 0;
    }
    // Every other key comes from the file as it is now, under the writers' lock.
    std::lock_guard<std::recursive_mutex> lock(user_settings_write_lock());
    // The lock is held from this load until the function returns, so another writer using it
    // cannot save in between and have its change overwritten.
    UserSettings file = load_user_settings(st.settings_path);
    // Saving now would replace a file that could not be read, so the set stops and the file stays
    // as it is.
    if (file.file_unreadable) {
        st.error = "Settings file changed and is invalid. Fix it before saving.";
        return 0;
    }
    // The save is skipped if the value cannot be stored, for example a folder name that is not
    // valid UTF-8.
    if (!player_setting_typed_set(file, option, value) || !save_user_settings(st.settings_path, file)) {
        st.error = "Could not save settings.toml.";
        return 0;
    }
    // Updated only after the save succeeded, so a failed set keeps showing the former value.
    st.values[option] = value;
    return 1;
}

}  // namespace

MorvekLauncherCModProvider* player_settings_provider(MorvekLauncherCModProvider* mods) {
    // Without these callbacks the wrapper could not forward calls, so the table is returned
    // unchanged and no settings pages appear.
    if (!mods || !mods->feature_count || !mods->feature_get || !mods->feature_option_get || !mods->feature_set_option ||
        !mods->feature_enable)
        return mods;
    s_original = mods;
    // The copy keeps the members that are not replaced below. The mods' table itself must outlive
    // the wrapper, because the callbacks still call through its pointer.
    s_wrapped = *mods;
    s_wrapped.error = cb_error;
    s_wrapped.feature_count = cb_count;
    s_wrapped.feature_get = cb_feature;
    s_wrapped.feature_option_get = cb_option;
    s_wrapped.feature_choice_get = cb_choice;
    s_wrapped.feature_enable = cb_enable;
    s_wrapped.feature_set_option = cb_set;
    return &s_wrapped;
}

}  // namespace PSXMorvekV4
