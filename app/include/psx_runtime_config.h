// The runtime block of game.toml: the title's defaults for the runtime
// around it (language, start-up and BIOS switches, overlays, CD-ROM warm
// routes, timing, video, launcher, audio, performance, controller). A plain
// record owned by GameConfig as its member `runtime`; start-up copies the
// members into the subsystems, where settings.toml and the command line may
// override them.
//
// A presence flag is the key's name followed by `_set`: true only when the
// file gave the key (for a few texts, only when the text is not empty).
// Enumerations are 32-bit codes, noted with their default's name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace PSXMorvekV4 {

struct RuntimeConfig {
    // One entry of the title's language menu.
    struct LanguageOption {
        std::string code;  // never empty
        std::string label;  // `code` when the file gives no label
    };
    // A fast sector route of the CD-ROM drive, armed by one sector.
    struct WarmCdRoute {
        int32_t arm_lba = 0;  // 0..2147483647
        std::vector<int32_t> lbas;  // 1..64 sectors, file order
        int32_t instant_max_per_frame = 32;  // 1..4096
    };
    // A predicate on guest RAM gating the guest cycle scale.
    struct CycleScaleRamGate {
        uint32_t addr = 0;  // aligned to size; physical part below 0x800000
        uint32_t size = 4;  // 1, 2 or 4 bytes
        uint32_t mask = 0xFFFFFFFFu;
        uint32_t value = 0;
    };

    bool debug_port_set = false;  // [runtime] "debug_port" given
    uint16_t debug_port = 0;  // [runtime] "debug_port"
    std::string language = "en";  // [localization] "language", then [localization] "default", then [runtime] "language"
    std::vector<LanguageOption> languages;  // [localization] "languages"
    bool window_title_set = false;  // [runtime] "window_title" given
    std::string window_title;  // [runtime] "window_title"
    bool controller_set = false;  // [runtime] "controller" given and valid
    std::string controller;  // [runtime] "controller", lower-cased: "digital" or "dualshock"
    bool memcard_dir_set = false;  // [runtime] "memcard_dir" given
    std::filesystem::path memcard_dir;  // [runtime] "memcard_dir", resolved against the project root
    bool disc_speed_set = false;  // [runtime] "disc_speed" given
    std::string disc_speed;  // [runtime] "disc_speed", unchanged
    bool instant_max_per_frame_set = false;  // [runtime] "instant_max_per_frame" given
    int32_t instant_max_per_frame = 0;  // [runtime] "instant_max_per_frame", 1..4096
    std::vector<WarmCdRoute> warm_cd_routes;  // [runtime.warm_cd_route] and [[runtime.warm_cd_routes]]
    bool fast_boot = false;  // [runtime] "fast_boot"
    bool openbios = true;  // [runtime] "openbios"
    bool bios_hle = true;  // [runtime] "bios_hle"
    bool bios_hle_keep_intro = false;  // [runtime] "bios_hle_keep_intro"
    bool hide_hidden_mod_features = false;  // [runtime] "hide_hidden_mod_features"
    bool hle_scheduler = true;  // [runtime] "hle_scheduler"
    bool overlay_cache = false;  // [runtime] "overlay_cache"
    bool overlay_capture_history = false;  // [runtime] "overlay_capture_history"
    std::string overlay_capture_persist_dir;  // [runtime] "overlay_capture_persist_dir", a project-relative folder
    bool turbo_loads = false;  // [runtime] "turbo_loads"
    bool turbo_loads_set = false;  // [runtime] "turbo_loads" given
    bool fast_loading_optout = false;  // [runtime] "fast_loading_optout"
    bool offer_turbo_loads = false;  // [runtime] "offer_turbo_loads"
    bool offer_turbo_loads_set = false;  // [runtime] "offer_turbo_loads" given
    bool turbo_audio_sink = false;  // [runtime] "turbo_audio_sink"
    bool idle_skip = false;  // [runtime] "idle_skip"
    bool poll_skip = true;  // [runtime] "poll_skip"
    bool idle_skip_store_counters = false;  // [runtime] "idle_skip_store_counters"
    // [runtime] "idle_skip_store_counter_sites": guest code addresses whose stores count as progress for idle skip
    std::vector<uint32_t> idle_skip_store_counter_sites;
    bool overlay_autocompile_cmd_set = false;  // true when "overlay_autocompile_cmd" is given and not empty
    std::string overlay_autocompile_cmd;  // [runtime] "overlay_autocompile_cmd"
    bool overlay_autocompile_cmd_tcc_set = false;  // true when "overlay_autocompile_cmd_tcc" is given and not empty
    std::string overlay_autocompile_cmd_tcc;  // [runtime] "overlay_autocompile_cmd_tcc"
    std::string overlay_backend;  // [runtime] "overlay_backend", unchanged
    bool overlay_region_floor_set = false;  // [runtime] "overlay_region_floor" given
    // [runtime] "overlay_region_floor": lowest guest RAM address of the overlay
    // region, used instead of the end of the title's text
    uint32_t overlay_region_floor = 0;
    std::vector<uint32_t> overlay_native_block;  // [runtime] "overlay_native_block" (guest addresses)
    bool lumbo_timing_set = false;  // the [lumbo_timing] table is present
    std::string lumbo_timing_mode = "stock";  // [lumbo_timing] "mode", lower-cased
    int32_t lumbo_extra_early = 0;  // [lumbo_timing] "extra_early", 0..60
    int32_t lumbo_extra_late = 0;  // [lumbo_timing] "extra_late", 0..60
    int32_t supersampling = 1;  // [video] "supersampling"
    int32_t depth24_trailing_margin = 8;  // [video] "depth24_trailing_margin"
    int32_t internal_resolution = 0;  // [video] "internal_resolution", a resolution code
    bool dynamic_resolution = false;  // [video] "dynamic_resolution"
    int32_t dynamic_resolution_min = 720;  // [video] "dynamic_resolution_min" (resolution code)
    int32_t resolution_reference_lines = 240;  // [video] "resolution_reference_lines"
    int32_t match_display_max_lines = 0;  // [video] "match_display_max_lines"
    int32_t supersample_disable_at_lines = 0;  // [video] "supersample_disable_at_lines"
    int32_t window_width = 0;  // [video] "window_width"
    bool antialiasing = true;  // [video] "antialiasing"
    int32_t antialiasing_mode = 0;  // [video] "antialiasing_mode"; 0 = "off"
    float bloom = 0.0f;  // [video] "bloom"
    // [video] "fov_scale": 1.0 unless the file gives a number > 0 and <= 8. A
    // bad value keeps 1.0 with its reason here; start-up warns, it does not refuse.
    double fov_scale = 1.0;
    std::string fov_scale_refused;
    std::filesystem::path post_shader;  // [video] "post_shader", resolved against the project root
    int32_t supersample = 1000;  // [video] "supersample", in thousandths
    int32_t texture_filtering = 0;  // [video] "texture_filtering"; 0 = "nearest"
    int32_t fmv_filter = 0;  // [video] "fmv_filter"; 0 = "nearest"
    int32_t renderer = 1;  // [video] "renderer"; 1 = "opengl"
    bool geometry_correction = false;  // [video] "geometry_correction"
    bool perspective_texturing = false;  // [video] "perspective_texturing"
    bool pgxp_cpu_mode = false;  // [video] "pgxp_cpu_mode"
    double pgxp_tolerance = 0.5;  // [video] "pgxp_tolerance"
    bool pgxp_tolerance_set = false;  // [video] "pgxp_tolerance" given
    bool pgxp_position_fallback = true;  // [video] "pgxp_position_fallback"
    bool pgxp_position_fallback_set = false;  // [video] "pgxp_position_fallback" given
    bool pgxp_preserve_projection = false;  // [video] "pgxp_preserve_projection"
    bool pgxp_depth_buffer = false;  // [video] "pgxp_depth_buffer"
    bool fmv_chroma_smoothing = false;  // [video] "fmv_chroma_smoothing"
    int32_t texture_lod = 0;  // [video] "texture_lod"; 0 = "off"
    int32_t anisotropic_filtering = 1;  // [video] "anisotropic_filtering"
    bool accurate_blending = true;  // [video] "accurate_blending"
    int32_t dithering = 1;  // [video] "dithering"; 1 = "on"
    bool pgxp_color_correction = false;  // [video] "pgxp_color_correction"
    int32_t pgxp_seam = 0;  // [video] "pgxp_seam"; 0 = "off"
    double pgxp_depth_threshold = 4096.0;  // [video] "pgxp_depth_threshold"
    bool pgxp_mod_only = false;  // [video] "pgxp_mod_only"
    bool offer_vulkan = false;  // [video] "offer_vulkan"
    bool offer_render_pipeline = true;  // [video] "offer_render_pipeline"
    bool quick_controls = false;  // [launcher] "quick_controls"
    bool texture_window_batching = false;  // [video] "texture_window_batching"
    bool render_thread = false;  // [video] "render_thread"
    bool frame_generation = false;  // [video] "frame_generation"
    int32_t frame_generation_method = 0;  // [video] "frame_generation_method"; 0 = "redraw"
    int32_t guest_cycle_scale = 1;  // [timing] "guest_cycle_scale", 1..64
    bool guest_cycle_scale_gated = false;  // [timing] "guest_cycle_scale_gated"
    bool guest_cycle_scale_batch = false;  // [timing] "guest_cycle_scale_batch"
    std::vector<CycleScaleRamGate> guest_cycle_scale_gates;  // [timing] "guest_cycle_scale_gate"
    bool present_thread = false;  // [video] "present_thread"
    bool low_latency_input = true;  // [video] "low_latency_input"
    int32_t vsync = 1;  // [video] "vsync"
    bool frame_interpolation = false;  // [video] "frame_interpolation"
    int32_t frame_interpolation_fps = 0;  // [video] "frame_interpolation_fps"
    bool offer_frame_interpolation = true;  // [video] "offer_frame_interpolation"
    int32_t crt_filter = 0;  // [video] "crt_filter"; 0 = "raw"
    bool scanlines = false;  // [video] "scanlines"
    double scanline_strength = 0.5;  // [video] "scanline_strength"
    bool auto_skip_fmv = false;  // [video] "auto_skip_fmv"
    bool offer_skip_fmv = true;  // [video] "offer_skip_fmv"
    int32_t fmv_skip_total_table = 0;  // [video] "fmv_skip_total_table" (guest address)
    int32_t fmv_skip_movie_id = 0;  // [video] "fmv_skip_movie_id" (guest address)
    int32_t fmv_skip_end_total = 0;  // [video] "fmv_skip_end_total"
    bool fmv_skip_no_xa = false;  // [video] "fmv_skip_no_xa"
    int32_t fmv_skip_no_xa_hold = 4;  // [video] "fmv_skip_no_xa_hold", vertical blanks
    int32_t aspect_ratio_num = 4;  // [video] "aspect_ratio", width part
    int32_t aspect_ratio_den = 3;  // [video] "aspect_ratio", height part
    int32_t buffer_ms = 180;  // [audio] "buffer_ms", 30..500
    bool spu_hq = false;  // [audio] "spu_hq"
    double min_cpu_score = 0.0;  // [performance] "min_cpu_score", 0..100000
    std::string recommended_cpu;  // [performance] "recommended_cpu"
    bool pad_modes_set = false;  // any of the [controller] analog or mode keys given
    int32_t p1_mode = 1;  // [controller] "default_analog", "p1_analog", "default_mode", "p1_mode"
    int32_t p2_mode = 1;  // [controller] "default_analog", "p2_analog", "default_mode", "p2_mode"
    bool p1_device_set = false;  // [controller] "p1_device" given and not empty
    bool p2_device_set = false;  // [controller] "p2_device" given and not empty
    std::string p1_device;  // [controller] "p1_device"
    std::string p2_device;  // [controller] "p2_device"
    bool lock_mode = false;  // [controller] "lock_mode"
    bool lock_device = false;  // [controller] "lock_device"
    bool deadzone_set = false;  // [controller] "deadzone" given
    int32_t deadzone = 0;  // [controller] "deadzone", 0..32767
    bool multitap_port_set = false;  // [controller] "multitap_port" given
    int32_t multitap_port = 1;  // [controller] "multitap_port", 1 or 2
    std::string direct_shortcut;  // [controller] "direct_shortcut"
    std::string direct_shortcut_button;  // [controller] "direct_shortcut_button"
    bool select_shortcuts = true;  // [controller] "select_shortcuts"
    bool experimental_jogcon_force_feedback = false;  // [controller] "experimental_jogcon_force_feedback"
    bool experimental_jogcon_force_feedback_invert = false;  // [controller] "experimental_jogcon_force_feedback_invert"
    bool multitap_analog_set = false;  // [controller] "multitap_analog" given
    bool multitap_analog = true;  // [controller] "multitap_analog"
    bool multitap_set = false;  // [controller] "multitap" given
    bool multitap = true;  // [controller] "multitap"
    bool legacy_pad_config = false;  // [controller] "legacy_pad_config"
    bool anti_deadzone_set = false;  // [controller] "anti_deadzone" given
    int32_t anti_deadzone = 0;  // [controller] "anti_deadzone", 0..32767
};

}  // namespace PSXMorvekV4
