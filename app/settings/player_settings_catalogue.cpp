// The player-settings catalogue, its validator and the typed get and set
// between a UserSettings record and a value's text.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "psx_internal_resolution.h"
#include "psx_player_settings.h"
#include "psx_user_settings.h"
#include "psx_host_paths.h"
#include "psx_utf8.h"

namespace PSXMorvekV4 {

// A spec's page string is matched against title by exact text, while id is the feature name a
// caller passes in, so renaming a title here means renaming it in each spec too, or that page
// loses its entries.
const PlayerSettingsPage kPlayerSettingsPages[kPlayerSettingsPageCount] = {
    {.id = "general", .title = "General", .subtitle = "Startup and input preferences"},
    {.id = "display", .title = "Display", .subtitle = "Advanced graphics"},
    {.id = "pgxp", .title = "PGXP", .subtitle = "PGXP preferences"},
};

namespace {

// The validator accepts only the words true and false for this kind and does not look at min and
// max. A null group makes the options list show the page title as the group.
constexpr PlayerSettingSpec boolean(const char* table, const char* key, const char* label, const char* page,
                                    const char* group = nullptr) {
    return {.table = table,
            .key = key,
            .label = label,
            .page = page,
            .kind = PLAYER_SETTING_BOOL,
            .min = 0,
            .max = 1,
            .choices = "",
            .group = group};
}
// Both bounds are inclusive, for whole numbers and for fractional ones.
constexpr PlayerSettingSpec ranged(PlayerSettingKind kind, const char* table, const char* key, const char* label,
                                   const char* page, double min, double max, const char* group = nullptr) {
    return {.table = table,
            .key = key,
            .label = label,
            .page = page,
            .kind = kind,
            .min = min,
            .max = max,
            .choices = "",
            .group = group};
}
// The choices are one comma-separated string without blanks. The validator and the provider both
// split on every comma, so an item cannot contain one, and a trailing comma would add an empty
// item.
constexpr PlayerSettingSpec choice(const char* table, const char* key, const char* label, const char* page,
                                   const char* choices, const char* group = nullptr) {
    return {.table = table,
            .key = key,
            .label = label,
            .page = page,
            .kind = PLAYER_SETTING_CHOICE,
            .min = 0,
            .max = 0,
            .choices = choices,
            .group = group};
}
// For kinds whose text is judged by something other than a numeric range; min and max stay 0
// because the validator does not compare them.
constexpr PlayerSettingSpec unranged(PlayerSettingKind kind, const char* table, const char* key, const char* label,
                                     const char* page, const char* group = nullptr) {
    return {.table = table,
            .key = key,
            .label = label,
            .page = page,
            .kind = kind,
            .min = 0,
            .max = 0,
            .choices = "",
            .group = group};
}

constexpr PlayerSettingKind kInt = PLAYER_SETTING_INTEGER;
constexpr PlayerSettingKind kNum = PLAYER_SETTING_NUMBER;

}  // namespace

// These ids have their own fields in UserSettings, reached through existing_bool, existing_double
// and the memcard.dir branches below. An entry added here without such a branch would be stored in
// the extra map instead. Table order is also display order within a page.
const PlayerSettingSpec kExistingPlayerSettings[kExistingPlayerSettingCount] = {
    ranged(kNum, "video", "fov_scale", "Projection scale (0-8)", "Display", 0.000001, 8),
    boolean("video", "fast_boot", "Skip BIOS boot animation", "General"),
    boolean("video", "bios_hle", "Use BIOS kernel HLE", "General"),
    boolean("video", "low_latency_input", "Resample input before present", "General"),
    unranged(PLAYER_SETTING_TEXT, "memcard", "dir", "Default memory-card folder", "General"),
    ranged(kNum, "controller", "mouse_sensitivity", "PS1 Mouse sensitivity (0.05-10)", "General", 0.05, 10),
    boolean("controller", "mouse_capture", "Capture PS1 Mouse pointer", "General"),
};

// Values of these ids are kept as text in extra_player_settings, keyed by id, so a new entry needs
// no field of its own. The count constant has to grow with it: too many initializers fail to
// compile, and too few leave blank entries at the end that every walk still visits.
const PlayerSettingSpec kExtraPlayerSettings[kExtraPlayerSettingCount] = {
    choice("video", "internal_resolution", "Internal resolution", "Display",
           "default,1x,2x,3x,4x,5x,6x,7x,8x,9x,10x,11x,12x,13x,14x,15x,16x,17x,18x,19x,20x,21x,22x,23x,24x,25x,26x,"
           "27x,28x,29x,30x,31x,32x,native,720p,1080p,1440p,4k,5k,8k,display,auto"),
    choice("video", "antialiasing_mode", "Post-process antialiasing", "Display", "off,fxaa,fxaa_hq"),
    ranged(kNum, "video", "bloom", "Bloom strength (0-2)", "Display", 0, 2),
    unranged(PLAYER_SETTING_TEXT, "video", "post_shader", "Post-effect chain (.pfx)", "Display"),
    ranged(kNum, "video", "pgxp_tolerance", "PGXP tolerance (-1 disables clamp)", "Display", -1, 1e12),
    boolean("video", "pgxp_position_fallback", "PGXP position fallback", "Display"),
    boolean("video", "pgxp_preserve_projection", "Preserve PGXP projection", "Display"),
    boolean("video", "pgxp_depth_buffer", "PGXP depth buffer", "Display"),
    boolean("video", "fmv_chroma_smoothing", "FMV chroma smoothing", "Display"),
    choice("video", "texture_lod", "Texture mipmaps", "Display", "off,mipmap"),
    ranged(kInt, "video", "anisotropic_filtering", "Anisotropic filtering (1-16)", "Display", 1, 16),
    boolean("video", "accurate_blending", "Accurate blending", "Display"),
    choice("video", "dithering", "Dithering", "Display", "off,on,fine"),
    boolean("video", "pgxp_color_correction", "PGXP color correction", "Display"),
    choice("video", "pgxp_seam", "PGXP seam correction", "Display", "off,fine,wide"),
    ranged(kNum, "video", "pgxp_depth_threshold", "PGXP depth threshold", "Display", 0, 1e12),
    boolean("video", "texture_window_batching", "Texture-window batching", "Display"),
    choice("video", "frame_generation_method", "Smooth-motion method", "Display", "redraw,reprojection"),
    choice("video", "crt_filter", "Screen model", "Display", "raw,crt,composite,trinitron", "CRT filter"),
    boolean("video", "scanlines", "Scanlines", "Display", "CRT filter"),
    ranged(kNum, "video", "scanline_strength", "Scanline strength (0-1)", "Display", 0, 1, "CRT filter"),
    boolean("video", "antialiasing", "Smooth scaling", "Display", "Image filtering"),
    choice("video", "texture_filtering", "Texture filtering", "Display", "nearest,bilinear,stable,xbr",
           "Image filtering"),
    choice("video", "fmv_filter", "Movie filtering", "Display", "nearest,bilinear,sharp,bicubic", "Image filtering"),
    boolean("video", "dynamic_resolution", "Automatic resolution", "Display", "Automatic resolution"),
    unranged(PLAYER_SETTING_RESOLUTION, "video", "dynamic_resolution_min", "Lowest resolution (floor)", "Display",
             "Automatic resolution"),
    ranged(kInt, "video", "match_display_max_lines", "Highest display lines (ceiling, 0=none)", "Display", 0, 8640,
           "Automatic resolution"),
    ranged(kNum, "video", "supersample", "Supersample multiplier (1-4)", "Display", 1, 4, "Automatic resolution"),
    ranged(kInt, "video", "supersample_disable_at_lines", "Disable supersampling at display lines (0=never)", "Display",
           0, 8640, "Automatic resolution"),
    boolean("video", "geometry_correction", "PGXP vertex correction", "PGXP"),
    boolean("video", "perspective_texturing", "Perspective-correct textures", "PGXP"),
    boolean("video", "pgxp_cpu_mode", "PGXP CPU propagation", "PGXP"),
    boolean("video", "pgxp_culling", "PGXP precise culling", "PGXP"),
    boolean("runtime", "bios_hle_keep_intro", "Keep BIOS intro with kernel HLE", "General"),
    ranged(kInt, "audio", "buffer_ms", "Audio buffer (milliseconds)", "General", 30, 500),
    ranged(kInt, "controller", "anti_deadzone", "Analog anti-deadzone (0-32767)", "General", 0, 32767),
    boolean("controller", "experimental_jogcon_force_feedback_invert", "Invert JogCon force feedback", "General"),
    boolean("controller", "select_shortcuts", "Enable fallback Select shortcuts", "General"),
    boolean("audio", "spu_hq", "Enhanced audio (high-quality mix)", "General"),
    boolean("video", "rewind", "Rewind", "General", "Rewind"),
    ranged(kInt, "video", "rewind_depth", "Rewind buffer (50, 100, 150 or 200)", "General", 50, 200, "Rewind"),
    ranged(kInt, "video", "rewind_interval", "Rewind capture interval (1, 4, 8, 12 or 15 frames)", "General", 1, 15,
           "Rewind"),
};

// Gives for example "video.bloom". This string is the key for lookup, for the extra map and for
// the provider's values and hints, so changing a table or key name orphans whatever was stored
// under the old one.
std::string player_setting_id(const PlayerSettingSpec& spec) { return std::string(spec.table) + "." + spec.key; }

namespace {

// The whole text as one finite number, as strtod reads it (leading blanks
// skipped, nothing may follow, not even a NUL byte).
bool parse_whole_number(const std::string& text, double* out) {
    const char* s = text.c_str();
    char* end = nullptr;
    // strtod sets errno on a range error but does not reset it on success, so a value left by an
    // earlier call would otherwise reject a good number.
    errno = 0;
    const double v = std::strtod(s, &end);
    // The tests catch, in turn, "1e999" (range error), empty text or "abc" (nothing consumed),
    // "12px" (text left over), and "inf" or "nan", which strtod accepts without an error.
    if (errno != 0 || end == s || end != s + text.size() || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

bool number_valid(const PlayerSettingSpec& spec, const std::string& text) {
    double v = 0;
    if (!parse_whole_number(text, &v)) return false;
    // NaN must already be gone here: it compares false both ways and would pass as in range.
    if (v < spec.min || v > spec.max) return false;
    // The value is tested, not its spelling, so "2.0" and "1e2" count as integers while "2.5" does
    // not.
    if (spec.kind == PLAYER_SETTING_INTEGER && v != std::trunc(v)) return false;
    const std::string id = player_setting_id(spec);
    // Zero is the off value, and anything between it and 240 is refused although it lies inside
    // the table's range: 100 fails, 240 passes.
    if (id == "video.match_display_max_lines" || id == "video.supersample_disable_at_lines") return v == 0 || v >= 240;
    // The table can only express the outer bounds, so the allowed steps are listed here: 75 lies
    // within 50 to 200 and is still refused. The interval below works the same way.
    if (id == "video.rewind_depth") return v == 50 || v == 100 || v == 150 || v == 200;
    if (id == "video.rewind_interval") return v == 1 || v == 4 || v == 8 || v == 12 || v == 15;
    return true;
}

// The shortest text that reads back as the same value, so 0.8 stays "0.8"
// in the log and in the file (a float is shortened as a float).
template <typename T>
std::string number_text(T value) {
    // 64 characters are ample for the shortest form of a float or double. to_chars writes no
    // terminating NUL, so the string is built from the start and end pointers.
    char buf[64];
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

}  // namespace

bool player_setting_valid(const PlayerSettingSpec& spec, const std::string& text) {
    // Applies to every kind before its own rule: 255 bytes pass, 256 do not, and a line break is
    // refused. For free text this is the only check.
    if (text.size() > 255 || text.find_first_of("\r\n") != std::string::npos) return false;
    switch (spec.kind) {
        case PLAYER_SETTING_BOOL: return text == "true" || text == "false";
        case PLAYER_SETTING_TEXT: return true;
        case PLAYER_SETTING_CHOICE:
            // Wrapping both sides in commas keeps "4x" from matching inside "14x", since ",4x,"
            // does not occur in ",14x,". Empty text is turned away first because an empty choices
            // list would become ",," and match it.
            return !text.empty() && ("," + std::string(spec.choices) + ",").find("," + text + ",") != std::string::npos;
        case PLAYER_SETTING_RESOLUTION: {
            int32_t code = 0;
            // A NUL inside the text would let the parser see only its start.
            if (text.find('\0') != std::string::npos) return false;
            // The parser also knows the automatic code, but a setting of this kind needs a
            // definite resolution, so that code is refused even though it parses.
            return psx_ir_parse(text.c_str(), &code) == 1 && code != PSX_IR_AUTO;
        }
        case PLAYER_SETTING_INTEGER:
        case PLAYER_SETTING_NUMBER: return number_valid(spec, text);
    }
    // Reached only if kind holds a value outside the cases above. The switch has no default, which
    // lets a compiler warn when a new kind is added but not handled.
    return false;
}

// The order, existing entries first and then extra ones, is what the provider's per-page indexes
// count by. The references point into static arrays, so a callback may keep the address of an
// entry after the walk ends.
void each_player_setting(const std::function<void(const PlayerSettingSpec&)>& fn) {
    for (const PlayerSettingSpec& s : kExistingPlayerSettings) fn(s);
    for (const PlayerSettingSpec& s : kExtraPlayerSettings) fn(s);
}

const PlayerSettingSpec* player_setting_named(const std::string& id) {
    const PlayerSettingSpec* found = nullptr;
    each_player_setting([&](const PlayerSettingSpec& s) {
        // The walk cannot be stopped early, so the found test skips the string building for the
        // remaining entries and makes the first match win. An unknown id yields null.
        if (!found && player_setting_id(s) == id) found = &s;
    });
    return found;
}

// A float needs its own overload: widened to double first, 0.8f would come out as
// "0.800000011920929" instead of "0.8".
std::string player_setting_text(float value) { return number_text(value); }
std::string player_setting_text(int value) { return std::to_string(value); }
std::string player_setting_text(double value) { return number_text(value); }

namespace {

// The bool and double fields of the existing half, by id: {value, flag},
// both null for other ids. S is UserSettings, const or not.
template <typename S>
auto existing_bool(S& s, const std::string& id) {
    using P = std::pair<decltype(&s.fast_boot), decltype(&s.has_fast_boot)>;
    // The pair's pointer types are taken from s, so a const record gives pointers to const for the
    // getter and a mutable one gives writable pointers for the setter, from the same list of ids.
    if (id == "video.fast_boot") return P{&s.fast_boot, &s.has_fast_boot};
    if (id == "video.bios_hle") return P{&s.bios_hle, &s.has_bios_hle};
    if (id == "video.low_latency_input") return P{&s.low_latency_input, &s.has_low_latency_input};
    if (id == "controller.mouse_capture") return P{&s.mouse_capture, &s.has_mouse_capture};
    return P{nullptr, nullptr};
}

template <typename S>
auto existing_double(S& s, const std::string& id) {
    using P = std::pair<decltype(&s.fov_scale), decltype(&s.has_fov_scale)>;
    if (id == "video.fov_scale") return P{&s.fov_scale, &s.has_fov_scale};
    if (id == "controller.mouse_sensitivity") return P{&s.mouse_sensitivity, &s.has_mouse_sensitivity};
    return P{nullptr, nullptr};
}

}  // namespace

// Returns false and leaves out untouched when the setting has no stored value, so a caller can
// tell unset from set to false or 0.
bool player_setting_typed_get(const UserSettings& settings, const std::string& id, std::string* out) {
    // The pointer is tested before the flag is read, because both are null for an id that is not
    // in the list. A known id whose flag is clear falls through to the map lookup at the end.
    if (auto [b, has] = existing_bool(settings, id); b && *has) {
        *out = *b ? "true" : "false";
        return true;
    }
    if (auto [d, has] = existing_double(settings, id); d && *has) {
        *out = player_setting_text(*d);
        return true;
    }
    if (id == "memcard.dir" && settings.has_memcard_dir) {
        *out = psx_path::utf8(settings.memcard_dir);
        return true;
    }
    auto it = settings.extra_player_settings.find(id);
    if (it == settings.extra_player_settings.end()) return false;
    *out = it->second;
    return true;
}

// Does no range or choice checking, so text should have passed player_setting_valid first: any
// word but "true" stores false, and unparsable text would store 0.
bool player_setting_typed_set(UserSettings& settings, const std::string& id, const std::string& text) {
    if (auto [b, has] = existing_bool(settings, id); b) {
        *has = true;
        *b = text == "true";
        return true;
    }
    if (auto [d, has] = existing_double(settings, id); d) {
        *has = true;
        *d = std::strtod(text.c_str(), nullptr);
        return true;
    }
    if (id == "memcard.dir") {
        // Checked before anything is written, so a refusal leaves the record as it was.
        if (!psx_utf8_valid(text.data(), text.size())) return false;
        try {
            // Going through u8string makes the path read the bytes as UTF-8 on every platform; a
            // plain narrow string would be taken in the native encoding on Windows. The flag is
            // set only after this succeeds.
            settings.memcard_dir = std::filesystem::path(std::u8string(text.begin(), text.end()));
        } catch (const std::exception&) { return false; }
        settings.has_memcard_dir = true;
        return true;
    }
    // Takes any remaining id, known to the catalogue or not, and overwrites an earlier value.
    settings.extra_player_settings[id] = text;
    return true;
}

}  // namespace PSXMorvekV4
