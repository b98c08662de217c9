// The session's option variables and how the player's settings reach them.
//
// Start-up sets the start values from the title configuration and the
// command line, then calls, on the main thread: load_user_settings,
// apply_extra_player_settings, player_settings_baseline and
// player_settings_configure before the launcher; after it,
// player_settings_merge on its own record (and before every save of it) and,
// for Play, apply_extra_player_settings again. At session start
// psx_host_enh_reset arms the requests, and console bring-up runs
// session_host_look once after the render scale is settled.
//
// All of it runs on the main thread before or between sessions; the
// presentation code reads the variables afterwards. Nothing is locked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace PSXMorvekV4 {
struct UserSettings;
}

// The title's look, by index.
enum : int32_t {
    PSX_LOOK_SCREEN = 0,  // 0 raw, 1 CRT, 2 composite, 3 Trinitron
    PSX_LOOK_SCANLINES = 1,
    PSX_LOOK_SCANLINE_STRENGTH = 2,  // percent
    PSX_LOOK_SMOOTH = 3,
    PSX_LOOK_TEXTURE_FILTER = 4,  // 0 nearest, 1 bilinear, 2 stable, 3 xBR
    PSX_LOOK_MOVIE_FILTER = 5,  // 0 nearest, 1 bilinear, 2 sharp, 3 bicubic
    PSX_LOOK_SPU_HQ = 6,
    PSX_LOOK_DITHERING = 7,
    PSX_LOOK_COUNT = 8,
};

struct PsxTitlePostLook {
    int32_t antialiasing = 0;
    float bloom = 0.0f;
    std::string chain;  // empty: none
};

// The session's options: start-up sets them from the title and the command
// line, the player's settings apply over them, presentation reads them.
struct SessionOptions {
    // Player-settable options.
    float video_bloom = 0.0f;  // 0..2
    std::string video_post_shader;
    int32_t video_post_aa = 0;  // 0 off, 1 FXAA, 2 high-quality FXAA
    int32_t video_post_aa_env = -1;  // forced by the environment when >= 0
    int32_t video_ss_milli = 1000;  // supersample factor in thousandths
    int32_t video_texture_lod = 0;  // 1 mipmaps
    int32_t video_pgxp_depth_buffer = 0;
    int32_t video_accurate_blending = 1;
    float video_pgxp_tolerance = 0.5f;  // -1 disables the clamp
    int32_t video_pgxp_tolerance_set = 0;  // the player's setting supplied it
    int32_t video_pgxp_position_fallback = 1;
    int32_t video_pgxp_position_fallback_set = 0;
    int32_t video_pgxp_preserve_projection = 0;
    int32_t video_pgxp_mod_only = 0;  // precision geometry only when a mod asks (title config)
    int32_t video_fmv_chroma = 0;
    float video_pgxp_depth_threshold = 4096.0f;
    int32_t video_aniso = 1;  // 1..16
    int32_t video_pgxp_color_correction = 0;
    int32_t video_dithering = 1;  // 0 off, 1 native, 2 fine
    int32_t video_pgxp_seam = 0;  // 0 off, 1 fine, 2 wide
    int32_t player_texture_window_batching = 1;
    int32_t frame_generation_method = 0;  // 0 redraw, 1 reprojection
    int32_t video_match_max_lines = 0;  // 0 none
    int32_t video_dynres = 0;
    int32_t video_dynres_min = 720;  // a resolution code
    int32_t video_ss_disable_at_lines = 0;  // 0 never
    int32_t video_geometry_correction = 0;
    int32_t player_geometry_set = 0;
    int32_t video_perspective_texturing = 0;
    int32_t player_texture_set = 0;
    int32_t video_pgxp_cpu_mode = 0;
    int32_t player_pgxp_cpu_set = 0;
    int32_t player_pgxp_culling = 0;
    // The title's resolution choices: code, automatic resolution, floor, supersample.
    int32_t title_resolution[4] = {0, 0, 720, 1000};
    int32_t title_select_shortcuts = 1;
    int32_t player_title_select_allowed = 1;
    bool jogcon_ffb_invert = false;
    double fov_scale = 1.0;
    int32_t low_latency_input = 1;
    double mouse_sensitivity = 1.0;
    bool mouse_capture_wanted = true;
    // The title's look, by PSX_LOOK_* index, and its post-processing.
    int32_t title_look[PSX_LOOK_COUNT] = {0, 0, 50, 1, 0, 0, 0, 1};
    PsxTitlePostLook title_post_look;

    // Presentation state session_host_look writes.
    int32_t video_screen = 0;
    bool video_scanlines = false;
    float video_scanline_strength = 0.5f;  // 0..1
    bool video_aa = true;  // smooth scaling
    int32_t video_texfilter = 0;
    int32_t video_fmv_filter = 0;
    bool audio_spu_hq = false;
    int32_t rewind_enabled = 0;
    int32_t rewind_depth = 50;
    int32_t rewind_interval = 15;

    // Renderer and host-loop choices kept for the renderer and the host loop
    // that read them (the environment and the title set them).
    int32_t video_internal_res = 0;  // resolution code in force; 0 the title's own
    int32_t video_texfilter_env = 0;  // the texture filter came from the environment
    int32_t render_thread = 0;
    int32_t render_thread_frames = 2;  // frames in flight
    int32_t present_thread = 0;
    int32_t present_thread_slots = 3;
    int32_t frame_generation = 0;
    int32_t gl_fbo_present = 1;  // 0: the GL renderer presents through the CPU
    int32_t video_win_w = 0;  // the window's width; 0 the program's own
};
extern SessionOptions g_session_options;

namespace PSXMorvekV4 {

// The launcher provider's view of the player settings.
struct PlayerSettingsProviderState {
    std::filesystem::path settings_path;
    std::map<std::string, std::string> values;  // catalogue id -> text shown
    std::string error;
};
PlayerSettingsProviderState& player_settings_provider_state();

// The file's catalogue values into the session variables and the player's
// request record. `keep_intro` and `buffer_ms` come in with the title's
// values and change only when the record holds the player's own.
void apply_extra_player_settings(const UserSettings& settings, bool& keep_intro, int32_t& buffer_ms);

// The value in force for each of the 49 catalogue ids.
std::map<std::string, std::string> player_settings_baseline(bool fast_boot, bool bios_hle, bool keep_intro,
                                                            int32_t buffer_ms,
                                                            const std::filesystem::path& memcard_dir);

// The provider shows the file's value where it has one, else the baseline.
void player_settings_configure(const std::filesystem::path& settings_path, std::map<std::string, std::string> baseline);
// The same with the file's record already read (start-up reads it once).
void player_settings_configure(const std::filesystem::path& settings_path, const UserSettings& file,
                               std::map<std::string, std::string> baseline);

// Brings into `settings` what other writers put into the file meanwhile, so
// saving `settings` does not undo them.
void player_settings_merge(UserSettings& settings);

// The player's requests over the title's look, into the presentation state.
void session_host_look();
// The internal resolution in force before the environment's override: the
// player's request over the title's code, into g_session_options.video_internal_res.
void session_internal_resolution();

}  // namespace PSXMorvekV4
