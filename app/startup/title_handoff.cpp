/*
 * Spreads a title's RuntimeConfig over the globals that the session reads. title_handoff_apply
 * resets g_title_handoff, fills its CD and language values, then has apply_controller and
 * apply_video set the rest, which also write to the session options, hotkeys, rumble and startup
 * globals. The CD values are only stored at that point; title_handoff_bring_up_cd hands them to
 * the drive later, so it has to run after the apply.
 */
#include "title_handoff.h"

#include <cmath>
#include <cstdio>

#include "input/controller_rumble.h"
#include "input/host_hotkeys.h"
#include "input/pad_mapping.h"
#include "psx_cdrom.h"
#include "psx_frame_pass.h"
#include "psx_session_options.h"
#include "psx_speed_modes.h"
#include "startup_globals.h"

TitleHandoff g_title_handoff;

// Resets this struct alone: values an earlier apply wrote to g_session_options, g_hotkeys,
// g_rumble or g_startup stay.
void title_handoff_reset() { g_title_handoff = TitleHandoff{}; }

namespace {

using PSXMorvekV4::RuntimeConfig;

// The direct shortcut comes last and returns early when the title has none, so settings that each
// title needs belong above it.
void apply_controller(const RuntimeConfig& rt) {
    // The wheel's force feedback: the title's default, which the player's setting overrides.
    g_rumble.jogcon_ffb = rt.experimental_jogcon_force_feedback;
    g_session_options.jogcon_ffb_invert = rt.experimental_jogcon_force_feedback_invert;
    if (g_rumble.jogcon_ffb)
        std::printf(
            "psxmorvek: EXPERIMENTAL JogCon force feedback on by the title's default (wheels only; the player "
            "setting overrides)\n");
    // The _set flags tell a key that was given from one left out, which keeps the value already
    // there.
    if (rt.multitap_port_set) {
        g_startup.title_sio.multitap_port = rt.multitap_port;
        std::printf(
            "psxmorvek: game.toml [controller] multitap_port = %d has no effect: this build has no multitap adapter; "
            "%d pad(s) are connected\n",
            rt.multitap_port, g_startup.offline_pad_count);
    }
    if (rt.multitap_analog_set) g_startup.title_sio.multitap_analog = rt.multitap_analog;
    g_session_options.title_select_shortcuts = rt.select_shortcuts ? 1 : 0;
    if (!rt.select_shortcuts) {
        // Done before the direct shortcut, which may give one of these codes a new value. The
        // fast-forward toggle is not cleared.
        g_hotkeys.pad_rewind = g_hotkeys.pad_save_state_menu = g_hotkeys.pad_fast_forward = 0;
        std::printf("psxmorvek: [controller] select_shortcuts = false: the select-button hotkeys are off\n");
    }
    // Only when both keys are empty is nothing asked for; one without the other goes on to the
    // parser and is reported.
    if (rt.direct_shortcut.empty() && rt.direct_shortcut_button.empty()) return;
    int action = 0, button = 0;
    if (!title_direct_shortcut_parse(rt.direct_shortcut, rt.direct_shortcut_button, &action, &button)) {
        std::fprintf(stderr, "psxmorvek: [controller] direct_shortcut '%s' / button '%s' not recognised; ignored\n",
                     rt.direct_shortcut.c_str(), rt.direct_shortcut_button.c_str());
        return;
    }
    // Whether the one button works without Back is the mods' grant
    // (g_hotkeys.direct_shortcut_allowed), not the title's.
    g_hotkeys.title_direct_button = button;
    // The order must match kActions in title_direct_shortcut_parse, whose index selects the entry.
    // The code stored is 1000 plus the button's bit: button 4 gives 1000 + 16 = 1016.
    int32_t* const pads[4] = {&g_hotkeys.pad_rewind, &g_hotkeys.pad_save_state_menu, &g_hotkeys.pad_fast_forward,
                              &g_hotkeys.pad_fast_forward_toggle};
    *pads[action] = 1000 + (int32_t(1) << button);
    std::printf("psxmorvek: [controller] direct shortcut %s on gamepad button %d (pad code %d)\n",
                rt.direct_shortcut.c_str(), button, *pads[action]);
}

void apply_video(const RuntimeConfig& rt) {
    // The title's look; the player's requests apply over it at bring-up.
    g_session_options.title_look[PSX_LOOK_SCREEN] = rt.crt_filter;
    g_session_options.title_look[PSX_LOOK_SCANLINES] = rt.scanlines ? 1 : 0;
    // Rounded, not cut: 0.29 * 100 can come out just below 29, and a plain cast would make it 28.
    g_session_options.title_look[PSX_LOOK_SCANLINE_STRENGTH] = int32_t(std::lround(rt.scanline_strength * 100.0));
    g_session_options.title_look[PSX_LOOK_SMOOTH] = rt.antialiasing ? 1 : 0;
    g_session_options.title_look[PSX_LOOK_TEXTURE_FILTER] = rt.texture_filtering;
    g_session_options.title_look[PSX_LOOK_MOVIE_FILTER] = rt.fmv_filter;
    g_session_options.title_look[PSX_LOOK_SPU_HQ] = rt.spu_hq ? 1 : 0;
    g_session_options.title_look[PSX_LOOK_DITHERING] = rt.dithering;
    g_session_options.title_post_look.antialiasing = rt.antialiasing_mode;
    g_session_options.title_post_look.bloom = rt.bloom;
    g_session_options.title_post_look.chain = rt.post_shader.empty() ? std::string() : rt.post_shader.string();

    g_session_options.title_resolution[0] = rt.internal_resolution;
    // The || binds before the ?:, so an internal resolution of -2 turns dynamic resolution on even
    // without its own key.
    g_session_options.title_resolution[1] = rt.dynamic_resolution || rt.internal_resolution == -2 ? 1 : 0;
    g_session_options.title_resolution[2] = rt.dynamic_resolution_min;
    g_session_options.title_resolution[3] = rt.supersample;
    g_session_options.video_ss_milli = rt.supersample;
    g_session_options.video_match_max_lines = rt.match_display_max_lines;
    g_session_options.video_ss_disable_at_lines = rt.supersample_disable_at_lines;
    // Takes the combined answer from above, so it must follow the title_resolution lines.
    g_session_options.video_dynres = g_session_options.title_resolution[1];
    g_session_options.video_dynres_min = rt.dynamic_resolution_min;
    g_session_options.video_geometry_correction = rt.geometry_correction ? 1 : 0;
    g_session_options.video_perspective_texturing = rt.perspective_texturing ? 1 : 0;
    g_session_options.video_pgxp_cpu_mode = rt.pgxp_cpu_mode ? 1 : 0;
    // Without the key the session's present tolerance stays; the position fallback below works the
    // same way.
    if (rt.pgxp_tolerance_set) g_session_options.video_pgxp_tolerance = float(rt.pgxp_tolerance);
    if (rt.pgxp_position_fallback_set)
        g_session_options.video_pgxp_position_fallback = rt.pgxp_position_fallback ? 1 : 0;
    g_session_options.video_pgxp_preserve_projection = rt.pgxp_preserve_projection ? 1 : 0;
    g_session_options.video_pgxp_depth_buffer = rt.pgxp_depth_buffer ? 1 : 0;
    g_session_options.video_fmv_chroma = rt.fmv_chroma_smoothing ? 1 : 0;
    g_session_options.video_texture_lod = rt.texture_lod;
    g_session_options.video_aniso = rt.anisotropic_filtering;
    g_session_options.video_pgxp_depth_threshold = float(rt.pgxp_depth_threshold);
    g_session_options.video_accurate_blending = rt.accurate_blending ? 1 : 0;
    g_session_options.video_pgxp_color_correction = rt.pgxp_color_correction ? 1 : 0;
    g_session_options.video_pgxp_seam = rt.pgxp_seam;
    g_session_options.player_texture_window_batching = rt.texture_window_batching ? 1 : 0;
    g_session_options.frame_generation_method = rt.frame_generation_method;
    g_session_options.low_latency_input = rt.low_latency_input ? 1 : 0;
    g_startup.video_vsync = rt.vsync;
    g_session_options.render_thread = rt.render_thread ? 1 : 0;
    g_session_options.present_thread = rt.present_thread ? 1 : 0;
    g_session_options.frame_generation = 0;  // whatever the title says
    // A width below 1 counts as not given, here and for the copy in v.
    if (rt.window_width >= 1) g_session_options.video_win_w = rt.window_width;

    TitleVideoDefaults& v = g_title_handoff.video;
    v.renderer = rt.renderer;
    v.internal_resolution = rt.internal_resolution;
    v.supersampling = rt.supersampling;
    v.reference_lines = rt.resolution_reference_lines;
    v.depth24_trailing_margin = rt.depth24_trailing_margin;
    if (rt.window_width >= 1) v.window_width = rt.window_width;
    v.aspect_num = rt.aspect_ratio_num;
    v.aspect_den = rt.aspect_ratio_den;
    v.render_thread = rt.render_thread;
    v.present_thread = rt.present_thread;
    v.frame_interpolation_fps = rt.frame_interpolation_fps;
    v.offer_vulkan = rt.offer_vulkan;
    v.offer_render_pipeline = rt.offer_render_pipeline;
    v.offer_frame_interpolation = rt.offer_frame_interpolation;
    v.offer_skip_fmv = rt.offer_skip_fmv;
    // Wide pictures come from widescreen mods only.
    if (rt.aspect_ratio_num * 3 != rt.aspect_ratio_den * 4)
        std::printf("psxmorvek: widescreen is mod-owned on PSX; clamping display aspect %d:%d -> 4:3\n",
                    rt.aspect_ratio_num, rt.aspect_ratio_den);

    TitleMovieSkip& m = g_title_handoff.movie_skip;
    m.total_table = rt.fmv_skip_total_table;
    m.movie_id = rt.fmv_skip_movie_id;
    // Zero means not given and keeps the default from TitleMovieSkip, which the reset in
    // title_handoff_apply restored.
    if (rt.fmv_skip_end_total != 0) m.end_total = rt.fmv_skip_end_total;
    m.no_xa = rt.fmv_skip_no_xa;
    m.no_xa_hold = rt.fmv_skip_no_xa_hold;
    // The title's own switch turns movie skipping on (the player's
    // settings.toml value stays a legacy one and is ignored).
    m.auto_skip = rt.auto_skip_fmv;
    // Built after the fields of m are final. It is handed over even when skipping is off, so that
    // enabled = 0 is passed on too; end_total is narrowed to 16 bits on the way.
    const SpeedMovieSkipConfig sk = {.enabled = m.auto_skip ? 1 : 0,
                                     .total_table = uint32_t(m.total_table),
                                     .movie_id = uint32_t(m.movie_id),
                                     .end_total = uint16_t(m.end_total),
                                     .no_xa = m.no_xa ? 1 : 0,
                                     .no_xa_hold = m.no_xa_hold};
    speed_movie_skip_configure(&sk);
    if (m.auto_skip)
        std::printf("psxmorvek: movie auto-skip on (table 0x%08X, %s)\n", uint32_t(m.total_table),
                    m.no_xa ? "silent movies too" : "XA movies");
}

}  // namespace

// Leaves *divisor alone when the name is unknown, so the caller's default stands.
bool title_disc_speed_divisor(const std::string& name, int32_t* divisor) {
    static const struct {
        const char* name;
        // An empty name counts as normal speed, and 0 is the value for "instant", not a real
        // divisor. The match is exact: "2X" is not accepted.
        int32_t divisor;
    } kSpeeds[] = {{"", 1}, {"1x", 1}, {"2x", 2}, {"4x", 4}, {"instant", 0}};
    for (const auto& s : kSpeeds)
        if (name == s.name) return *divisor = s.divisor, true;
    return false;
}

// Turns the two words into an index into kActions and a button number; both outputs are written
// only when the whole pair is valid.
bool title_direct_shortcut_parse(const std::string& action, const std::string& button, int* action_index,
                                 int* button_index) {
    // apply_controller indexes its pads array with positions from this list, so a change of order
    // or length has to be made in both, and in the loop bound below.
    static const char* const kActions[] = {"rewind", "save_state_menu", "fast_forward", "fast_forward_toggle"};
    int a = -1;
    for (int i = 0; i < 4; ++i)
        if (action == kActions[i]) a = i;
    // a is still -1 when no action matched.
    if (a < 0 || button.empty()) return false;
    // One gamepad button by its SDL name; an axis, a trigger or a list is no button.
    const std::vector<PadBindingSource> src = parse_source_list(button);
    // The bound of 26 also keeps the caller's shift in range: button 25 gives 1 << 25, which fits
    // an int32_t.
    if (src.size() != 1 || src[0].kind != 1 || src[0].index < 0 || src[0].index >= 26) return false;
    *action_index = a;
    *button_index = src[0].index;
    return true;
}

// Call it once the title's configuration is read and before title_handoff_bring_up_cd.
void title_handoff_apply(const RuntimeConfig& rt) {
    // Comes first so that a title that leaves keys out does not inherit the last one's values in
    // g_title_handoff.
    title_handoff_reset();
    TitleCdDefaults& cd = g_title_handoff.cd;
    // On an unknown name the divisor keeps its value from the reset.
    if (!title_disc_speed_divisor(rt.disc_speed, &cd.divisor))
        std::fprintf(stderr,
                     "psxmorvek: game.toml [runtime] disc_speed \"%s\" not recognised; the console speed is kept\n",
                     rt.disc_speed.c_str());
    // A budget of zero or less is dropped, even when the key is given.
    if (rt.instant_max_per_frame_set && rt.instant_max_per_frame > 0) cd.instant_budget = rt.instant_max_per_frame;
    cd.warm_routes = rt.warm_cd_routes;

    if (rt.turbo_audio_sink) {
        // Starts from a copy of the current configuration, so that changing one field leaves the
        // others as they are. Without the title's key nothing is called, and a sink already on
        // stays on.
        FramePassConfig fp = *frame_pass_config();
        fp.turbo_audio_sink = 1;
        frame_pass_configure(&fp);
        std::printf("psxmorvek: turbo_audio_sink enabled (opt-in)\n");
    }
    g_title_handoff.language = rt.language;
    g_title_handoff.languages = rt.languages;
    apply_controller(rt);
    apply_video(rt);
}

// Passes the stored CD values on: first the warm routes, then the speed, then the instant rate.
void title_handoff_bring_up_cd() {
    const TitleCdDefaults& cd = g_title_handoff.cd;
    for (const auto& r : cd.warm_routes) {
        cdrom_register_warm_route(r.arm_lba, r.lbas.data(), int(r.lbas.size()), r.instant_max_per_frame);
        std::printf("psxmorvek: warm CD route armed at LBA %d (%zu entries, %d sectors/frame)\n", r.arm_lba,
                    r.lbas.size(), r.instant_max_per_frame);
    }
    // Set for a divisor of 1 as well, so normal speed is stated outright.
    cdrom_set_game_speed(cd.divisor);
    // A title without a budget leaves the drive's own rate in place.
    if (cd.instant_budget > 0) cdrom_set_instant_rate(cd.instant_budget);
    // The rate is read back from the drive, so the line shows the one in force even when the title
    // gave none.
    if (cd.divisor != 1)
        std::printf("psxmorvek: disc speed divisor=%d (applied post-BIOS, instant budget %d/frame)\n", cd.divisor,
                    cdrom_get_instant_rate());
}
