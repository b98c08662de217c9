// The player's catalogue settings applied to the session variables, the
// baseline the launcher shows, the merge that protects other writers' changes,
// and the session look.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gl_renderer.h"
#include "input/player_seats.h"
#include "psx_host_enh.h"
#include "psx_host_options.h"
#include "psx_host_paths.h"
#include "psx_internal_resolution.h"
#include "psx_mod_services.h"
#include "psx_player_settings.h"
#include "psx_session_options.h"
#include "psx_user_settings.h"

// Moves the player's settings into the session variables and back out as text.
// apply_extra_player_settings writes each valid setting both to the request record and to
// g_session_options. session_internal_resolution and session_host_look then combine the session's
// requests with the title's values, so psx_host_enh_reset has to run between the two steps for new
// requests to count. For the launcher, player_settings_baseline renders the current variables as
// text and player_settings_configure lays the file's values over them. player_settings_merge
// rereads the file at the path configure stored.
SessionOptions g_session_options;

namespace PSXMorvekV4 {
namespace {

// Shared by configure and merge: merge loads the file from settings_path, so configure has to run
// first.
PlayerSettingsProviderState s_provider;

// Does no checking and gives 0 for text without a number; callers pass only text that
// player_setting_valid has accepted.
int32_t decimal(const std::string& t) { return int32_t(std::strtol(t.c_str(), nullptr, 10)); }
double number(const std::string& t) { return std::strtod(t.c_str(), nullptr); }

// The position in the list is the stored value. `other` stands for the last name, which is left
// out of the list: with {"off", "fxaa"} and 2, "fxaa_hq" gives 2.
int32_t pick(const std::string& t, std::initializer_list<const char*> names, int32_t other) {
    int32_t i = 0;
    for (const char* n : names) {
        if (t == n) return i;
        ++i;
    }
    return other;
}

// Writes one accepted setting to its session variable. keep_intro and buffer_ms belong to the
// caller and keep their values unless their own id comes by.
void apply_one(const std::string& id, const std::string& t, bool& keep_intro, int32_t& buffer_ms) {
    const bool yes = t == "true";
    if (id == "video.bloom") {
        // Bloom, post shader, post antialiasing and dithering are written again by
        // session_host_look, so the values set here for them hold only until that runs.
        g_session_options.video_bloom = float(number(t));
    } else if (id == "video.post_shader") {
        g_session_options.video_post_shader = t;
    } else if (id == "video.supersample") {
        // "1.5" gives 1500, rounded to the nearest thousandth. The live value and the title's slot
        // 3 are set together so that they agree.
        g_session_options.video_ss_milli = g_session_options.title_resolution[3] =
            int32_t(std::trunc(number(t) * 1000.0 + 0.5));
    } else if (id == "video.texture_lod") {
        g_session_options.video_texture_lod = t == "off" ? 0 : 1;
    } else if (id == "video.antialiasing_mode") {
        g_session_options.video_post_aa = pick(t, {"off", "fxaa"}, 2);
    } else if (id == "video.pgxp_depth_buffer") {
        g_session_options.video_pgxp_depth_buffer = yes;
    } else if (id == "video.accurate_blending") {
        g_session_options.video_accurate_blending = yes;
    } else if (id == "video.pgxp_tolerance") {
        g_session_options.video_pgxp_tolerance = float(number(t));
        // Records that the player stated a tolerance, which the number alone cannot show.
        g_session_options.video_pgxp_tolerance_set = 1;
    } else if (id == "video.pgxp_position_fallback") {
        g_session_options.video_pgxp_position_fallback = yes;
        g_session_options.video_pgxp_position_fallback_set = 1;
    } else if (id == "video.pgxp_preserve_projection") {
        g_session_options.video_pgxp_preserve_projection = yes;
    } else if (id == "video.fmv_chroma_smoothing") {
        g_session_options.video_fmv_chroma = yes;
    } else if (id == "video.pgxp_depth_threshold") {
        g_session_options.video_pgxp_depth_threshold = float(number(t));
    } else if (id == "video.anisotropic_filtering") {
        g_session_options.video_aniso = decimal(t);
    } else if (id == "video.pgxp_color_correction") {
        g_session_options.video_pgxp_color_correction = yes;
    } else if (id == "video.dithering") {
        // Gives the same codes as the request record, where "on" is passed as "native": off 0, on
        // 1, fine 2.
        g_session_options.video_dithering = pick(t, {"off", "on"}, 2);
    } else if (id == "video.pgxp_seam") {
        g_session_options.video_pgxp_seam = pick(t, {"off", "fine"}, 2);
    } else if (id == "video.texture_window_batching") {
        g_session_options.player_texture_window_batching = yes;
        // The renderer has its own switch, so storing the session variable is not enough.
        gl_renderer_set_texture_window_batching(yes);
    } else if (id == "video.frame_generation_method") {
        g_session_options.frame_generation_method = t == "redraw" ? 0 : 1;
    } else if (id == "video.match_display_max_lines") {
        g_session_options.video_match_max_lines = decimal(t);
    } else if (id == "video.dynamic_resolution") {
        g_session_options.video_dynres = g_session_options.title_resolution[1] = yes;
    } else if (id == "video.dynamic_resolution_min") {
        int32_t code = 0;
        // Text that cannot be parsed leaves the current floor in place; the next line then copies
        // whichever floor is in force into the title's slot.
        if (psx_ir_parse(t.c_str(), &code) == 1) g_session_options.video_dynres_min = code;
        g_session_options.title_resolution[2] = g_session_options.video_dynres_min;
    } else if (id == "video.supersample_disable_at_lines") {
        g_session_options.video_ss_disable_at_lines = decimal(t);
    } else if (id == "video.geometry_correction") {
        g_session_options.video_geometry_correction = yes;
        g_session_options.player_geometry_set = 1;
    } else if (id == "video.perspective_texturing") {
        g_session_options.video_perspective_texturing = yes;
        g_session_options.player_texture_set = 1;
    } else if (id == "runtime.bios_hle_keep_intro") {
        keep_intro = yes;
    } else if (id == "controller.select_shortcuts") {
        // The player can turn the shortcuts on only where player_title_select_allowed is set;
        // otherwise the result is 0 even for "true".
        g_session_options.title_select_shortcuts = g_session_options.player_title_select_allowed ? yes : 0;
    } else if (id == "video.pgxp_cpu_mode") {
        g_session_options.video_pgxp_cpu_mode = yes;
        g_session_options.player_pgxp_cpu_set = 1;
    } else if (id == "video.pgxp_culling") {
        g_session_options.player_pgxp_culling = yes;
    } else if (id == "audio.buffer_ms") {
        buffer_ms = decimal(t);
    } else if (id == "controller.anti_deadzone") {
        g_seats.anti_deadzone = decimal(t);
    } else if (id == "controller.experimental_jogcon_force_feedback_invert") {
        g_session_options.jogcon_ffb_invert = yes;
    }
    // The other ids reach the session only through the request record.
}

const char* b(bool v) { return v ? "true" : "false"; }

// The reverse of pick: a code becomes the name at that position, and a code outside the list,
// including -1, becomes `other`. Dithering 2 gives "fine", which pick turns back into 2.
const char* name_of(int32_t v, std::initializer_list<const char*> names, const char* other) {
    int32_t i = 0;
    for (const char* n : names) {
        if (v == i) return n;
        ++i;
    }
    return other;
}

}  // namespace

PlayerSettingsProviderState& player_settings_provider_state() { return s_provider; }

// Applies the settings the file holds. One that is absent or not valid is skipped, which leaves
// its session variable as it was.
void apply_extra_player_settings(const UserSettings& settings, bool& keep_intro, int32_t& buffer_ms) {
    // Comes first so that a setting since removed from the file does not linger in the request
    // record. The two PGXP flags below are cleared for the same reason.
    psx_host_enh_player_clear();
    g_session_options.player_pgxp_cpu_set = 0;
    g_session_options.player_pgxp_culling = 0;
    // Walks the catalogue and not the file's map, so ids the catalogue does not list are ignored.
    for (const PlayerSettingSpec& spec : kExtraPlayerSettings) {
        const std::string id = player_setting_id(spec);
        auto it = settings.extra_player_settings.find(id);
        if (it == settings.extra_player_settings.end() || !player_setting_valid(spec, it->second)) continue;
        // The result is not checked: the record returns 0 for ids it does not hold, such as
        // video.pgxp_culling, and those are handled by apply_one.
        psx_host_enh_player_set(id.c_str(), it->second.c_str());
        apply_one(id, it->second, keep_intro, buffer_ms);
    }
}

// Reads the session variables as they stand at the moment of the call, so its place in the
// start-up order decides which values are shown.
std::map<std::string, std::string> player_settings_baseline(bool fast_boot, bool bios_hle, bool keep_intro,
                                                            int32_t buffer_ms,
                                                            const std::filesystem::path& memcard_dir) {
    std::map<std::string, std::string> m;
    m["video.antialiasing_mode"] = name_of(g_session_options.video_post_aa, {"off", "fxaa"}, "fxaa_hq");
    m["video.bloom"] = player_setting_text(g_session_options.video_bloom);
    m["video.post_shader"] = g_session_options.video_post_shader;
    // Undoes the scaling in apply_one: 1500 thousandths are shown as 1.5.
    m["video.supersample"] = player_setting_text(g_session_options.video_ss_milli / 1000.0);
    m["video.pgxp_tolerance"] = player_setting_text(g_session_options.video_pgxp_tolerance);
    m["video.pgxp_position_fallback"] = b(g_session_options.video_pgxp_position_fallback);
    m["video.pgxp_preserve_projection"] = b(g_session_options.video_pgxp_preserve_projection);
    m["video.pgxp_depth_buffer"] = b(g_session_options.video_pgxp_depth_buffer);
    m["video.fmv_chroma_smoothing"] = b(g_session_options.video_fmv_chroma);
    m["video.texture_lod"] = g_session_options.video_texture_lod ? "mipmap" : "off";
    m["video.anisotropic_filtering"] = player_setting_text(int(g_session_options.video_aniso));
    m["video.accurate_blending"] = b(g_session_options.video_accurate_blending);
    m["video.dithering"] = name_of(g_session_options.video_dithering, {"off", "on"}, "fine");
    m["video.pgxp_color_correction"] = b(g_session_options.video_pgxp_color_correction);
    m["video.pgxp_seam"] = name_of(g_session_options.video_pgxp_seam, {"off", "fine"}, "wide");
    m["video.pgxp_depth_threshold"] = player_setting_text(g_session_options.video_pgxp_depth_threshold);
    m["video.texture_window_batching"] = b(g_session_options.player_texture_window_batching);
    // Matches apply_one, where "redraw" is 0 and any other text is 1.
    m["video.frame_generation_method"] = g_session_options.frame_generation_method == 0 ? "redraw" : "reprojection";
    m["video.dynamic_resolution"] = b(g_session_options.video_dynres);
    m["video.match_display_max_lines"] = player_setting_text(int(g_session_options.video_match_max_lines));
    m["video.supersample_disable_at_lines"] = player_setting_text(int(g_session_options.video_ss_disable_at_lines));
    m["video.geometry_correction"] = b(g_session_options.video_geometry_correction);
    m["video.perspective_texturing"] = b(g_session_options.video_perspective_texturing);
    // Fixed text, the same 4x that the request record starts from when no file names a resolution.
    m["video.internal_resolution"] = "4x";
    m["video.crt_filter"] =
        name_of(g_session_options.title_look[PSX_LOOK_SCREEN], {"raw", "crt", "composite", "trinitron"}, "raw");
    m["video.scanlines"] = b(g_session_options.title_look[PSX_LOOK_SCANLINES]);
    // The title's look holds a percentage and the setting a fraction: 50 is shown as 0.5.
    m["video.scanline_strength"] =
        player_setting_text(g_session_options.title_look[PSX_LOOK_SCANLINE_STRENGTH] / 100.0);
    m["video.antialiasing"] = b(g_session_options.title_look[PSX_LOOK_SMOOTH]);
    m["video.texture_filtering"] = name_of(g_session_options.title_look[PSX_LOOK_TEXTURE_FILTER],
                                           {"nearest", "bilinear", "stable", "xbr"}, "nearest");
    m["video.fmv_filter"] = name_of(g_session_options.title_look[PSX_LOOK_MOVIE_FILTER],
                                    {"nearest", "bilinear", "sharp", "bicubic"}, "nearest");
    m["audio.spu_hq"] = b(g_session_options.title_look[PSX_LOOK_SPU_HQ]);
    // Rewind is off with depth 50 and interval 15 unless requested, the same values
    // session_host_look sets in that case.
    m["video.rewind"] = "false";
    m["video.rewind_depth"] = "50";
    m["video.rewind_interval"] = "15";
    m["video.pgxp_cpu_mode"] = b(g_session_options.video_pgxp_cpu_mode);
    // Fixed, like the 0 that apply_extra_player_settings gives this flag before reading the file.
    m["video.pgxp_culling"] = "false";
    m["runtime.bios_hle_keep_intro"] = b(keep_intro);
    m["audio.buffer_ms"] = player_setting_text(int(buffer_ms));
    m["controller.anti_deadzone"] = player_setting_text(int(g_seats.anti_deadzone));
    m["controller.experimental_jogcon_force_feedback_invert"] = b(g_session_options.jogcon_ffb_invert);
    m["controller.select_shortcuts"] = b(g_session_options.title_select_shortcuts);
    // Starts as the plain number; if a preset has the same code, its key replaces the number, so
    // the launcher shows a name where there is one.
    std::string floor = player_setting_text(int(g_session_options.video_dynres_min));
    for (const PsxIrPreset& p : k_psx_ir_presets) {
        if (p.code != g_session_options.video_dynres_min) continue;
        floor = p.key;
        break;
    }
    m["video.dynamic_resolution_min"] = floor;
    m["video.fast_boot"] = b(fast_boot);
    m["video.bios_hle"] = b(bios_hle);
    m["video.fov_scale"] = player_setting_text(g_session_options.fov_scale);
    m["video.low_latency_input"] = b(g_session_options.low_latency_input);
    m["memcard.dir"] = psx_path::utf8(memcard_dir);
    m["controller.mouse_sensitivity"] = player_setting_text(g_session_options.mouse_sensitivity);
    m["controller.mouse_capture"] = b(g_session_options.mouse_capture_wanted);
    return m;
}

// For callers that have not loaded the settings file yet; it loads the file and passes it to the
// overload below.
void player_settings_configure(const std::filesystem::path& settings_path,
                               std::map<std::string, std::string> baseline) {
    player_settings_configure(settings_path, load_user_settings(settings_path), std::move(baseline));
}

// The baseline goes in first and the file's values over it, so a setting the file does not hold
// shows its baseline value.
void player_settings_configure(const std::filesystem::path& settings_path, const UserSettings& file,
                               std::map<std::string, std::string> baseline) {
    s_provider.settings_path = settings_path;
    s_provider.values = std::move(baseline);
    each_player_setting([&](const PlayerSettingSpec& spec) {
        const std::string id = player_setting_id(spec);
        std::string text;
        if (player_setting_typed_get(file, id, &text)) s_provider.values[id] = text;
    });
    // An error left from an earlier configuration must not be shown with the new values.
    s_provider.error.clear();
}

// Call before saving `settings`: the file is read afresh and its values replace those in the
// record, so a change another writer has saved is not undone. A catalogue setting the file does
// not hold keeps the record's value.
void player_settings_merge(UserSettings& settings) {
    const UserSettings f = load_user_settings(s_provider.settings_path);
    settings.legacy_builtin_settings_migrated = f.legacy_builtin_settings_migrated;
    // Each flag is copied with its value, so here, unlike in the loop below, a value absent from
    // the file becomes absent in the record too.
    settings.has_adaptive_view = f.has_adaptive_view;
    settings.adaptive_view = f.adaptive_view;
    settings.has_lumbo_mode = f.has_lumbo_mode;
    settings.lumbo_mode = f.lumbo_mode;
    settings.has_extra_early = f.has_extra_early;
    settings.extra_early = f.extra_early;
    settings.has_extra_late = f.has_extra_late;
    settings.extra_late = f.extra_late;
    each_player_setting([&](const PlayerSettingSpec& spec) {
        const std::string id = player_setting_id(spec);
        std::string text;
        // The file's text came through the reader, so the folder's UTF-8 is
        // sound; a refusal would only keep the record's own value.
        if (player_setting_typed_get(f, id, &text)) player_setting_typed_set(settings, id, text);
    });
}

// Picks the resolution from the session's requests, so it must run after psx_host_enh_reset.
// Before the first reset the record is all zero, ir_set is 0, and the title's value is used.
void session_internal_resolution() {
    PsxHostEnhRequests r;
    psx_host_enh_requests(&r);
    // PSX_IR_NONE counts as no request even when ir_set is 1, and the title's value in slot 0
    // applies.
    g_session_options.video_internal_res = r.ir_set && r.internal_resolution != PSX_IR_NONE
                                               ? r.internal_resolution
                                               : g_session_options.title_resolution[0];
    // A plug-in's lines stand over the player's; PSX_INTERNAL_RESOLUTION,
    // applied after, over both.
    if (const uint32_t lines = psx_mod_internal_resolution_request())
        g_session_options.video_internal_res = int32_t(lines);
}

// Builds the session's look in layers: the title's values, then the player's requests, then for
// some fields a plug-in or the environment. Reads the session record, so psx_host_enh_reset must
// have run for new settings to show.
void session_host_look() {
    PsxHostEnhRequests r;
    psx_host_enh_requests(&r);
    int32_t look[PSX_LOOK_COUNT];
    // Works on a copy so that title_look keeps the title's own values; a later call then starts
    // from them again and not from an earlier player's choice.
    std::memcpy(look, g_session_options.title_look, sizeof look);

    bool scanlines = look[PSX_LOOK_SCANLINES] != 0;
    int32_t strength = look[PSX_LOOK_SCANLINE_STRENGTH];
    if (r.crt_set) {
        // Setting one CRT option marks the whole group, so each field is still tested for -1
        // before it replaces the title's.
        if (r.screen_kind != -1) look[PSX_LOOK_SCREEN] = r.screen_kind;
        if (r.scanlines == 0) {
            scanlines = false;
        } else if (r.scanlines == 1) {
            // The player's strength counts only together with an explicit "on". With scanlines
            // left at -1, the title's switch and strength both stay.
            scanlines = true;
            strength = r.scanline_strength;
        }
    }
    int32_t dithering = look[PSX_LOOK_DITHERING];
    if (r.image_set) {
        if (r.smoothing != -1) look[PSX_LOOK_SMOOTH] = r.smoothing != 0;
        if (r.texture_filter != -1) look[PSX_LOOK_TEXTURE_FILTER] = r.texture_filter;
        if (r.fmv_filter != -1) look[PSX_LOOK_MOVIE_FILTER] = r.fmv_filter;
        if (r.dithering != -1) dithering = r.dithering;
    }
    // 1 is on, 2 is off, and 0 means no request, which leaves the title's choice.
    const bool spu_hq = r.spu_hq == 1 ? true : r.spu_hq == 2 ? false : look[PSX_LOOK_SPU_HQ] != 0;

    g_session_options.video_scanlines = scanlines;
    // From percent to fraction: 35 becomes 0.35.
    g_session_options.video_scanline_strength = float(strength / 100.0);
    g_session_options.video_screen = look[PSX_LOOK_SCREEN];
    g_session_options.video_aa = look[PSX_LOOK_SMOOTH] != 0;
    // The player's request first, else a plug-in's filter, else the title's.
    const int32_t plugin_filter = PSXMorvekV4::mod_host_settings().texture_filter;
    g_session_options.video_texfilter = r.image_set && r.texture_filter != -1 ? r.texture_filter
                                        : plugin_filter >= 0                  ? plugin_filter
                                                                              : look[PSX_LOOK_TEXTURE_FILTER];
    g_session_options.video_fmv_filter = look[PSX_LOOK_MOVIE_FILTER];
    // A non-empty PSX_DITHERING replaces the title's and the player's choice. Text that is not a
    // number reads as 0, which is "off".
    if (const char* env = psx_host_option("PSX_DITHERING"); env && *env) dithering = std::atoi(env);
    g_session_options.video_dithering = dithering;
    g_session_options.audio_spu_hq = spu_hq;

    // Starts from the title's post-processing; each field changes only if the player named it.
    int32_t aa = g_session_options.title_post_look.antialiasing;
    float bloom = g_session_options.title_post_look.bloom;
    std::string chain = g_session_options.title_post_look.chain;
    if (r.post_set) {
        if (r.post_aa != -1) aa = r.post_aa;
        // 0 turns bloom off and 1 uses the player's strength, so 25 gives 0.25; -1 keeps the
        // title's bloom.
        if (r.bloom_on == 0) bloom = 0.0f;
        else if (r.bloom_on == 1) bloom = float(r.bloom_strength / 100.0);
        if (r.post_shader_on == 0) chain.clear();
        else if (r.post_shader_on == 1) chain = r.post_shader;
    }
    // A value of 0 or more from video_post_aa_env wins over the player and the title; a negative
    // one means it is not set.
    g_session_options.video_post_aa =
        g_session_options.video_post_aa_env >= 0 ? g_session_options.video_post_aa_env : aa;
    g_session_options.video_bloom = bloom;
    g_session_options.video_post_shader = chain;

    if (r.rewind == 1) {
        g_session_options.rewind_enabled = 1;
        g_session_options.rewind_depth = r.rewind_depth;
        g_session_options.rewind_interval = r.rewind_interval;
    } else {
        // Depth and interval are written back to their defaults as well, so values from an earlier
        // session with rewind on do not remain.
        g_session_options.rewind_enabled = 0;
        g_session_options.rewind_depth = 50;
        g_session_options.rewind_interval = 15;
    }

    // Prints one line naming the requested groups, or nothing if there are none. Enhanced audio is
    // named only when switched on; a request for off (2) is not reported.
    if (r.crt_set || r.image_set || r.spu_hq == 1 || r.rewind == 1)
        std::printf("psxmorvek: player settings:%s%s%s%s\n", r.crt_set ? " CRT filter" : "",
                    r.image_set ? " Image filtering" : "", r.spu_hq == 1 ? " Enhanced audio" : "",
                    r.rewind == 1 ? " Rewind" : "");
}

}  // namespace PSXMorvekV4
