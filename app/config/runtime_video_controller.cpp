// The [video] and [controller] tables of the runtime block.
#include <fmt/format.h>

#include <cmath>
#include <initializer_list>
#include <utility>

#include "game_config_read.h"
#include "psx_config_values.h"
#include "psx_host_paths.h"
#include "psx_internal_resolution.h"
#include "psx_user_settings.h"
#include "runtime_block_read.h"

namespace fs = std::filesystem;

namespace PSXMorvekV4::runtime_block_read {
namespace {

using namespace game_config_read;

using Names = std::initializer_list<std::pair<const char*, int32_t>>;

// An integer key checked on its 64-bit value; `message` has one {} for it.
void read_ranged(const ConfigValue& t, const char* key, int64_t lo, int64_t hi, const char* message, int32_t& out) {
    // An absent key leaves `out` alone, so the value already in the config acts as the default.
    // The same holds for read_enum and read_resolution.
    if (!has(t, key)) return;
    const int64_t v = get_int(t, key);
    // The bounds are compared before narrowing, so the cast below cannot lose bits while `lo` and
    // `hi` themselves fit 32 bits.
    if (v < lo || v > hi) fail(fmt::format(fmt::runtime(message), v));
    out = int32_t(v);
}

// A text key naming one code of `names`, compared exactly; `message` has one
// {} for the text (or none).
void read_enum(const ConfigValue& t, const char* key, Names names, const char* message, int32_t& out) {
    if (!has(t, key)) return;
    const std::string text = get_string(t, key);
    // Several names may map to the same code, as "on" and "vsync" do for vsync. The comparison is
    // case-sensitive, so "FXAA" does not match "fxaa".
    for (const auto& [name, code] : names)
        if (text == name) {
            out = code;
            return;
        }
    // A message without a {} also works, because fmt ignores arguments that the format string does
    // not use.
    fail(fmt::format(fmt::runtime(message), text));
}

// internal_resolution and dynamic_resolution_min: a name or line count as
// text, or a line count 2..8640 as an integer.
void read_resolution(const ConfigValue& t, const char* key, bool allow_auto, const char* message, int32_t& out) {
    if (!has(t, key)) return;
    const ConfigValue& v = toml::find(t, key);
    int32_t code = 0;
    if (v.is_string()) {
        // The text goes through psx_ir_parse, which yields negative codes for scales and positive
        // ones for line counts: "2x" gives -102 and "1080p" gives 1080. With allow_auto false,
        // "auto" parses but falls through to the error at the end, since a lower bound for dynamic
        // resolution has to be a definite size.
        if (psx_ir_parse(v.as_string().str.c_str(), &code) == 1 && (allow_auto || code != PSX_IR_AUTO)) {
            out = code;
            return;
        }
    } else if (v.is_integer()) {
        const int64_t n = v.as_integer();
        // The lower limit of 2 keeps the integer form apart from code 1, which belongs to the name
        // "native". The integer 1 is therefore refused.
        if (n >= 2 && n <= 8640) {
            out = int32_t(n);
            return;
        }
    }
    fail(message);
}

}  // namespace

// Keys are read in the order written here, and the first bad one throws, leaving the members
// before it already changed. A caller must therefore discard `rc` after an error. Absent keys keep
// the values `rc` came in with.
void read_video_table(const ConfigValue& t, const fs::path& project_root, RuntimeConfig& rc) {
    read_ranged(t, "supersampling", 1, 32, "[video] supersampling out of range (1..32): {}", rc.supersampling);
    read_ranged(t, "depth24_trailing_margin", 0, 64, "[video] depth24_trailing_margin out of range (0..64): {}",
                rc.depth24_trailing_margin);
    read_resolution(t, "internal_resolution", true,
                    "[video] internal_resolution must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, "
                    "auto, or a number of lines",
                    rc.internal_resolution);
    read_bool(t, "dynamic_resolution", rc.dynamic_resolution);
    read_resolution(t, "dynamic_resolution_min", false,
                    "[video] dynamic_resolution_min must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, "
                    "or a number of lines",
                    rc.dynamic_resolution_min);
    read_ranged(t, "resolution_reference_lines", 120, 1024,
                "[video] resolution_reference_lines out of range (120..1024): {}", rc.resolution_reference_lines);
    if (has(t, "match_display_max_lines")) {
        const int64_t v = get_int(t, "match_display_max_lines");
        // 0 sits outside the range but is let through as its own setting, so read_ranged does not
        // fit here. For example 0 and 1080 pass, while 100 is refused.
        if (v != 0 && (v < 240 || v > 8640))
            fail(fmt::format("[video] match_display_max_lines must be 0 (no cap) or 240..8640: {}", v));
        rc.match_display_max_lines = int32_t(v);
    }
    if (has(t, "supersample_disable_at_lines")) {
        const int64_t v = get_int(t, "supersample_disable_at_lines");
        if (v != 0 && (v < 240 || v > 8640))
            fail(fmt::format("[video] supersample_disable_at_lines must be 0 or 240..8640: {}", v));
        rc.supersample_disable_at_lines = int32_t(v);
    }
    read_ranged(t, "window_width", 640, 7680, "[video] window_width out of range (640..7680): {}", rc.window_width);
    read_bool(t, "antialiasing", rc.antialiasing);
    read_enum(t, "antialiasing_mode", {{"off", 0}, {"fxaa", 1}, {"fxaa_hq", 2}},
              "[video] antialiasing_mode must be \"off\", \"fxaa\" or \"fxaa_hq\": {}", rc.antialiasing_mode);
    if (has(t, "bloom")) {
        const double b = toml_number(t, "bloom");
        // The condition is written as a negated "in range" test so that a NaN, for which both
        // comparisons are false, is refused too. The supersample check below relies on the same
        // form.
        if (!(b >= 0.0 && b <= 2.0)) fail(fmt::format("[video] bloom out of range (0.0..2.0): {}", b));
        rc.bloom = float(b);
    }
    // Unlike the other keys, a bad fov_scale does not stop the load: the reason is stored in
    // fov_scale_refused and fov_scale keeps its previous value. The caller has to look at that
    // text to learn of the refusal.
    if (has(t, "fov_scale")) {
        const ConfigValue& v = toml::find(t, "fov_scale");
        // The 1.0 only gives `f` a value when the entry is not a number; the next line then
        // records the refusal and `f` is not used. Integers are accepted as well, so 2 and 2.0
        // mean the same.
        const double f = v.is_integer() ? double(v.as_integer()) : v.is_floating() ? v.as_floating() : 1.0;
        if (!v.is_integer() && !v.is_floating()) rc.fov_scale_refused = "must be a number";
        else if (!std::isfinite(f) || !(f > 0.0) || f > 8.0) rc.fov_scale_refused = "must be > 0 and <= 8";
        else rc.fov_scale = f;
    }
    if (has(t, "post_shader")) {
        const std::string shader = get_string(t, "post_shader");
        // An empty text counts as not set and leaves post_shader unchanged. Otherwise the UTF-8
        // text is turned into a path and resolved with project_root as the base.
        if (!shader.empty()) rc.post_shader = host_resolve(project_root, config_path_from_utf8(shader));
    }
    if (has(t, "supersample")) {
        const double s = toml_number(t, "supersample");
        if (!(s >= 1.0 && s <= 4.0)) fail(fmt::format("[video] supersample out of range (1.0..4.0): {}", s));
        // The factor is stored in thousandths, rounded to the nearest: 1.5 becomes 1500 and 1.2346
        // becomes 1235. After the range check the result lies in 1000..4000, so the cast is exact.
        rc.supersample = int32_t(std::floor(s * 1000.0 + 0.5));
    }
    read_enum(t, "texture_filtering", {{"nearest", 0}, {"bilinear", 1}, {"stable", 2}, {"xbr", 3}},
              "[video] texture_filtering must be \"nearest\", \"bilinear\", \"stable\" or \"xbr\": {}",
              rc.texture_filtering);
    read_enum(t, "fmv_filter", {{"nearest", 0}, {"bilinear", 1}, {"sharp", 2}, {"bicubic", 3}},
              "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": {}", rc.fmv_filter);
    // "vulkan" is a valid choice here; start-up falls back to OpenGL on this build.
    read_enum(t, "renderer", {{"software", 0}, {"opengl", 1}, {"vulkan", 2}},
              "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": {}", rc.renderer);
    read_bool(t, "offer_vulkan", rc.offer_vulkan);
    read_bool(t, "geometry_correction", rc.geometry_correction);
    read_bool(t, "perspective_texturing", rc.perspective_texturing);
    read_bool(t, "pgxp_cpu_mode", rc.pgxp_cpu_mode);
    if (has(t, "pgxp_tolerance")) {
        rc.pgxp_tolerance = toml_number(t, "pgxp_tolerance");
        // The flag records that the key was present, which the number alone cannot show when it
        // equals the default. It is set after the read, so a value that throws does not raise it.
        rc.pgxp_tolerance_set = true;
    }
    if (has(t, "pgxp_position_fallback")) {
        read_bool(t, "pgxp_position_fallback", rc.pgxp_position_fallback);
        rc.pgxp_position_fallback_set = true;
    }
    read_bool(t, "pgxp_preserve_projection", rc.pgxp_preserve_projection);
    read_bool(t, "fmv_chroma_smoothing", rc.fmv_chroma_smoothing);
    read_enum(t, "texture_lod", {{"off", 0}, {"mipmap", 1}}, "[video] texture_lod must be \"off\" or \"mipmap\": {}",
              rc.texture_lod);
    // The number is read into a local first, so rc.anisotropic_filtering changes only after the
    // 1..16 check. The hold and frame-rate keys below are handled the same way.
    if (int32_t v = 0; get_int32(t, "[video]", "anisotropic_filtering", v)) {
        if (v < 1 || v > 16) fail(fmt::format("[video] anisotropic_filtering must be 1..16: {}", v));
        rc.anisotropic_filtering = v;
    }
    read_bool(t, "accurate_blending", rc.accurate_blending);
    // "scaled" is an alias of "on": both store 1.
    read_enum(t, "dithering", {{"off", 0}, {"on", 1}, {"scaled", 1}, {"fine", 2}},
              "[video] dithering must be \"on\", \"fine\" or \"off\": {}", rc.dithering);
    read_bool(t, "pgxp_depth_buffer", rc.pgxp_depth_buffer);
    read_bool(t, "pgxp_color_correction", rc.pgxp_color_correction);
    if (has(t, "pgxp_depth_threshold")) rc.pgxp_depth_threshold = toml_number(t, "pgxp_depth_threshold");
    read_enum(t, "pgxp_seam", {{"off", 0}, {"fine", 1}, {"wide", 2}},
              "[video] pgxp_seam must be \"off\", \"fine\" or \"wide\"", rc.pgxp_seam);
    read_bool(t, "pgxp_mod_only", rc.pgxp_mod_only);
    read_enum(t, "crt_filter", {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}},
              "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": {}", rc.crt_filter);
    read_bool(t, "scanlines", rc.scanlines);
    if (has(t, "scanline_strength")) {
        const double s = toml_number(t, "scanline_strength");
        // The clamp below lets a NaN through, and it has no percentage.
        if (std::isnan(s)) fail(fmt::format("[video] scanline_strength is not a number: {}", s));
        // Out-of-range strengths are clamped, not refused: -0.2 becomes 0.0 and 1.7 becomes 1.0.
        rc.scanline_strength = s < 0.0 ? 0.0 : s > 1.0 ? 1.0 : s;
    }
    read_bool(t, "auto_skip_fmv", rc.auto_skip_fmv);
    read_bool(t, "offer_skip_fmv", rc.offer_skip_fmv);
    get_address32(t, "[video]", "fmv_skip_total_table", rc.fmv_skip_total_table);
    get_address32(t, "[video]", "fmv_skip_movie_id", rc.fmv_skip_movie_id);
    get_int32(t, "[video]", "fmv_skip_end_total", rc.fmv_skip_end_total);
    read_bool(t, "fmv_skip_no_xa", rc.fmv_skip_no_xa);
    // Without the key the body is skipped and the 0 in `hold` is not stored, so the default
    // remains in force.
    if (int32_t hold = 0; get_int32(t, "[video]", "fmv_skip_no_xa_hold", hold)) {
        if (hold < 4 || hold > 3600) fail("[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks");
        rc.fmv_skip_no_xa_hold = hold;
    }
    read_bool(t, "low_latency_input", rc.low_latency_input);
    read_bool(t, "texture_window_batching", rc.texture_window_batching);
    read_bool(t, "render_thread", rc.render_thread);
    read_bool(t, "offer_render_pipeline", rc.offer_render_pipeline);
    read_bool(t, "present_thread", rc.present_thread);
    read_bool(t, "frame_generation", rc.frame_generation);
    read_enum(t, "frame_generation_method", {{"redraw", 0}, {"reprojection", 1}},
              "[video] frame_generation_method must be \"redraw\"|\"reprojection\": {}", rc.frame_generation_method);
    // The codes are not a simple on/off flag: "adaptive" is -1 and "vrr" is 2, so code that tests
    // for non-zero treats both as on. "immediate" is an alias of "off", and "vsync" of "on".
    read_enum(t, "vsync", {{"on", 1}, {"vsync", 1}, {"off", 0}, {"immediate", 0}, {"adaptive", -1}, {"vrr", 2}},
              "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\": {}", rc.vsync);
    read_bool(t, "frame_interpolation", rc.frame_interpolation);
    if (int32_t fps = 0; get_int32(t, "[video]", "frame_interpolation_fps", fps)) {
        // There is no upper limit here. Negative numbers fail the same test as 1..89, since they
        // are below 90 and not 0.
        if (fps != 0 && fps < 90) fail("[video] frame_interpolation_fps must be 0 (display) or >= 90");
        rc.frame_interpolation_fps = fps;
    }
    read_bool(t, "offer_frame_interpolation", rc.offer_frame_interpolation);
    if (has(t, "aspect_ratio")) {
        const std::string text = get_string(t, "aspect_ratio");
        // parse_aspect_ratio writes the two members together and only on success, so a refused
        // text cannot leave a new numerator beside an old denominator.
        if (!parse_aspect_ratio(text, &rc.aspect_ratio_num, &rc.aspect_ratio_den))
            fail(
                fmt::format("[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. "
                            "\"4:3\", \"16:9\"): {}",
                            text));
    }
}

void read_controller_table(const ConfigValue& t, RuntimeConfig& rc) {
    // Boolean form of the pad mode: true stores 1 and false stores 2 in each listed member. An
    // absent key touches neither the modes nor pad_modes_set, so the flag means that at least one
    // mode key was present.
    auto analog = [&](const char* key, std::initializer_list<int32_t*> modes) {
        if (!has(t, key)) return;
        const int32_t mode = toml::find(t, key).as_boolean() ? 1 : 2;
        for (int32_t* m : modes) *m = mode;
        rc.pad_modes_set = true;
    };
    // Text form of the same setting. It writes the same members as `analog` and raises the same
    // flag, so whichever call runs later decides the mode.
    auto named = [&](const char* key, std::initializer_list<int32_t*> modes) {
        if (!has(t, key)) return;
        const int32_t mode = pad_mode_from_string(get_string(t, key), 1);
        for (int32_t* m : modes) *m = mode;
        rc.pad_modes_set = true;
    };
    // The order of these six calls sets the precedence. A key for one pad overrides the default of
    // its own form: default_analog = true with p2_analog = false gives modes 1 and 2. The text
    // keys come last, so default_mode also overrides p1_analog and p2_analog.
    analog("default_analog", {&rc.p1_mode, &rc.p2_mode});
    analog("p1_analog", {&rc.p1_mode});
    analog("p2_analog", {&rc.p2_mode});
    named("default_mode", {&rc.p1_mode, &rc.p2_mode});
    named("p1_mode", {&rc.p1_mode});
    named("p2_mode", {&rc.p2_mode});
    read_text_flagged(t, "p1_device", rc.p1_device, rc.p1_device_set);
    read_text_flagged(t, "p2_device", rc.p2_device, rc.p2_device_set);
    read_bool(t, "lock_mode", rc.lock_mode);
    read_bool(t, "lock_device", rc.lock_device);
    // The outer has() exists for the flag: read_ranged returns quietly on an absent key and could
    // not tell whether to set it. A value out of range throws before the flag is raised. The
    // multitap and anti_deadzone keys follow the same pattern.
    if (has(t, "deadzone")) {
        read_ranged(t, "deadzone", 0, 32767, "[controller] deadzone out of range (0..32767): {}", rc.deadzone);
        rc.deadzone_set = true;
    }
    if (has(t, "multitap_port")) {
        read_ranged(t, "multitap_port", 1, 2, "[controller] multitap_port must be 1 or 2, got {}", rc.multitap_port);
        rc.multitap_port_set = true;
    }
    if (has(t, "multitap")) {
        read_bool(t, "multitap", rc.multitap);
        rc.multitap_set = true;
    }
    if (has(t, "multitap_analog")) {
        read_bool(t, "multitap_analog", rc.multitap_analog);
        rc.multitap_analog_set = true;
    }
    read_bool(t, "legacy_pad_config", rc.legacy_pad_config);
    if (has(t, "direct_shortcut")) {
        rc.direct_shortcut = get_string(t, "direct_shortcut");
        // `s` refers to the member itself, so the text is already stored when it is checked; a
        // refused name stays in `rc` while the error is thrown.
        const std::string& s = rc.direct_shortcut;
        if (s != "rewind" && s != "save_state_menu" && s != "fast_forward" && s != "fast_forward_toggle")
            fail(fmt::format(
                "[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or fast_forward_toggle, "
                "got '{}'",
                s));
        // The shortcut needs its button, but the reverse is not checked: direct_shortcut_button on
        // its own is ignored, since it is read only in this branch.
        if (!has(t, "direct_shortcut_button")) fail("[controller] direct_shortcut needs direct_shortcut_button");
        rc.direct_shortcut_button = get_string(t, "direct_shortcut_button");
    }
    read_bool(t, "select_shortcuts", rc.select_shortcuts);
    read_bool(t, "experimental_jogcon_force_feedback", rc.experimental_jogcon_force_feedback);
    read_bool(t, "experimental_jogcon_force_feedback_invert", rc.experimental_jogcon_force_feedback_invert);
    if (has(t, "anti_deadzone")) {
        read_ranged(t, "anti_deadzone", 0, 32767, "[controller] anti_deadzone out of range (0..32767): {}",
                    rc.anti_deadzone);
        rc.anti_deadzone_set = true;
    }
}

}  // namespace PSXMorvekV4::runtime_block_read
