// Live video changes: the window mode and vsync apply at once, the internal
// resolution where the renderer can rescale live (the software renderer
// redraws only its scaled copy); renderer, scale under OpenGL and threads
// wait for the next launch. Every request is also written to settings.toml.
#include "psx_video_live.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "gl_renderer.h"
#include "gr_backend.h"
#include "psx_dynres.h"
#include "psx_frame_pacing.h"
#include "psx_host_present.h"
#include "psx_host_video.h"
#include "psx_internal_resolution.h"
#include "psx_netplay_state.h"
#include "psx_session_options.h"
#include "psx_user_settings.h"
#include "renderer_bring_up.h"
#include "startup_globals.h"

namespace fs = std::filesystem;

namespace {

// Applying a request runs in a fixed order: read the settings now in force, reduce the differences
// to what may act at once, act on those, write the changed values to the settings file, and
// compare the request with the launch values to report what still waits. This state joins those
// steps across calls: the file path, the snapshot of the first read, and the resolution that
// really took effect. The two applied values are read from another thread and go under the lock;
// the other fields have none. Window sizing, aspect and scanline requests take their own paths
// beside this one.
struct VideoLive {
    fs::path settings_file;
    PsxHostVideoSettings boot{};
    // False until psx_video_current first runs; that call fills boot and both applied values. A
    // reset sets it back to false, so the next read takes a new snapshot.
    bool boot_valid = false;
    // The internal resolution and supersample in force since the launch
    // (the debug server reads them from its own thread).
    std::mutex applied_mu;
    int32_t applied_ir = 0, applied_ss = 1000;
};
VideoLive s_live;

// The numbers are those the renderer field of the settings uses. A backend other than OpenGL or
// Vulkan counts as 0, and live_software relies on that fallback.
int renderer_value() {
    switch (gr_backend()) {
        case GR_KIND_OPENGL: return 1;
        case GR_KIND_VULKAN: return 2;
        default: return 0;
    }
}

bool live_software() { return renderer_value() == 0; }

// The start-up scale is taken as it is under OpenGL and Vulkan. The software renderer is held to
// 4, so a preset that start-up would turn into 6 gives 4 here, and PSX_IR_NONE gives 1.
int scale_for(int32_t code) {
    if (!live_software()) return startup_gl_scale_for(code);
    return code == PSX_IR_NONE ? 1 : std::min(startup_gl_scale_for(code), 4);
}

// A code outside the preset table gives null, which resolution_keys takes as a sign to write
// nothing.
const char* preset_key(int32_t code) {
    for (const PsxIrPreset& p : k_psx_ir_presets)
        if (p.code == code) return p.key;
    return nullptr;
}

const char* mode_name(int mode) { return mode == 2 ? "exclusive" : mode == 1 ? "borderless" : "windowed"; }

// The internal resolution; live only where the renderer rescales.
void apply_resolution(const PsxHostVideoSettings& cur, const PsxHostVideoSettings& req) {
    // The new choice goes into the session options first, whether or not the renderer can follow
    // at once. The scale is then tried live, and the applied values move only when that worked.
    const int32_t ir = req.internal_resolution;
    int32_t choice = g_session_options.video_internal_res;
    // Zero or an unchanged resolution gets here when the supersample alone changed. The choice in
    // force is kept, and with dynamic resolution on that is PSX_IR_AUTO rather than the fixed
    // value still held in video_internal_res.
    if (ir == 0 || ir == cur.internal_resolution) {
        if (g_session_options.video_dynres) choice = PSX_IR_AUTO;
    } else if (ir == PSX_IR_AUTO) {
        // The fixed resolution is left in video_internal_res while the automatic one is on;
        // picking a fixed one below replaces it and switches the automatic one off.
        g_session_options.video_dynres = 1;
        choice = PSX_IR_AUTO;
    } else {
        g_session_options.video_internal_res = ir;
        g_session_options.video_dynres = 0;
        choice = ir;
    }
    // A value outside 1000 to 4000 is ignored and the earlier supersample stays, so the applied
    // value recorded below is one that was really in the options.
    if (req.supersample >= 1000 && req.supersample <= 4000) g_session_options.video_ss_milli = req.supersample;
    // Under OpenGL the renderer rescales its surface in place (VRAM kept).
    const int gl_live = !live_software() && choice != PSX_IR_AUTO && gl_renderer_internal_scale_live_capable()
                            ? gl_renderer_set_internal_scale_live(scale_for(choice))
                            : 0;
    // gl_live holds the scale the OpenGL renderer returned, or 0 when it was not asked or could
    // not do it. The automatic choice has no single scale to set, so it takes the other branch
    // under both renderers.
    if ((live_software() && choice != PSX_IR_AUTO) || gl_live) {
        const int k = gl_live ? gl_live : scale_for(choice);
        // OpenGL has already rescaled by now. The software renderer is told only of a scale that
        // differs from its present one.
        if (!gl_live && k != gr_scale()) gr_set_scale(k);
        std::printf("psxmorvek: internal scale %dx (live)\n", k);
        // The other branch leaves the applied values alone. The comparison at the end of
        // psx_video_apply_live then still sees the old resolution and reports that the scale waits
        // for a relaunch.
        std::lock_guard lock(s_live.applied_mu);
        s_live.applied_ir = choice;
        s_live.applied_ss = g_session_options.video_ss_milli;
    } else {
        std::printf("psxmorvek: internal resolution change needs a relaunch (live change unavailable)\n");
    }
    std::fflush(stdout);
    if (!live_software()) dynres_setup();  // the controller starts again from the new choice
}

// The automatic choice writes just the dynamic key, so the fixed preset stored earlier survives
// for a later return to it. A fixed choice must write both keys, or a stored "true" would still be
// in the file beside it.
void resolution_keys(PSXMorvekV4::UserSettings& s, int32_t ir) {
    if (ir == PSX_IR_AUTO) {
        s.extra_player_settings["video.dynamic_resolution"] = "true";
    } else if (const char* key = preset_key(ir)) {
        s.extra_player_settings["video.internal_resolution"] = key;
        s.extra_player_settings["video.dynamic_resolution"] = "false";
    }
}

// cur has to be the state from before the request was applied; read afterwards, the live changes
// would look unchanged and be missing from the file. An empty path turns saving off.
void persist(const PsxHostVideoSettings& cur, const PsxHostVideoSettings& req, bool resolution_ran) {
    if (s_live.settings_file.empty()) return;
    PSXMorvekV4::user_settings_update(s_live.settings_file, [&](PSXMorvekV4::UserSettings& s) {
        // Only what the player changed now: values this run took from the
        // command line or the environment stay out of the file.
        if (req.fullscreen != cur.fullscreen) s.has_fullscreen = true, s.fullscreen = req.fullscreen;
        if (req.frame_generation != cur.frame_generation)
            s.has_frame_generation = true, s.frame_generation = req.frame_generation != 0;
        if (req.vsync != cur.vsync) s.has_vsync = true, s.vsync = req.vsync;
        // Renderer and thread choices do nothing in this run. Writing them here is what carries
        // them to the next launch.
        if (req.renderer != cur.renderer) s.has_renderer = true, s.renderer = req.renderer;
        if (req.render_thread != cur.render_thread)
            s.has_render_thread = true, s.render_thread = req.render_thread != 0;
        if (req.present_thread != cur.present_thread)
            s.has_present_thread = true, s.present_thread = req.present_thread != 0;
        const int32_t ir = req.internal_resolution;
        // A resolution refused during a netplay match is not stored either, since resolution_ran
        // is false then.
        if (!resolution_ran || ir == 0 || ir == cur.internal_resolution) return;
        resolution_keys(s, ir);
    });
}

}  // namespace

// Two fields share the resolution bit, so a changed supersample alone is enough to run
// apply_resolution. Renderer, render scale and threads have no bit here;
// psx_host_video_restart_bits_backend covers them.
uint32_t psx_host_video_live_changes(const PsxHostVideoSettings* a, const PsxHostVideoSettings* b) {
    uint32_t c = 0;
    if (a->fullscreen != b->fullscreen) c |= VIDEO_LIVE_FULLSCREEN;
    if (a->frame_generation != b->frame_generation) c |= VIDEO_LIVE_FRAME_GENERATION;
    if (a->internal_resolution != b->internal_resolution || a->supersample != b->supersample)
        c |= VIDEO_LIVE_RESOLUTION;
    if (a->vsync != b->vsync) c |= VIDEO_LIVE_VSYNC;
    return c;
}

// Resolution and supersample count here too, although they can act live. The caller therefore
// passes the applied values in a, and a rescale that worked does not raise the scale bit.
uint32_t psx_host_video_restart_bits_backend(const PsxHostVideoSettings* a, const PsxHostVideoSettings* b, int) {
    uint32_t c = 0;
    if (a->renderer != b->renderer) c |= VIDEO_RESTART_RENDERER;
    if (a->render_scale != b->render_scale || a->internal_resolution != b->internal_resolution ||
        a->supersample != b->supersample)
        c |= VIDEO_RESTART_SCALE;
    if (a->render_thread != b->render_thread || a->present_thread != b->present_thread) c |= VIDEO_RESTART_THREADS;
    return c;
}

// Outside a match every change acts. In a match the window mode and vsync pass and the rest is
// refused: fullscreen together with resolution gives act with the fullscreen bit alone and refused
// 1.
PsxVideoLivePlan psx_video_live_plan(uint32_t changes, int netplay) {
    if (!netplay) return {changes, 0};
    const uint32_t kept = VIDEO_LIVE_FULLSCREEN | VIDEO_LIVE_VSYNC;
    return {changes & kept, (changes & ~kept) != 0 ? 1 : 0};
}

PsxHostVideoSettings psx_video_current() {
    PsxHostVideoSettings v{};
    v.fullscreen = psx_window_fullscreen_kind(psx_host_video_window());
    v.frame_generation = g_session_options.frame_generation ? 1 : 0;
    v.renderer = renderer_value();
    v.internal_resolution = g_session_options.video_dynres ? PSX_IR_AUTO : g_session_options.video_internal_res;
    // The first call has no snapshot and asks the renderer. Later calls repeat the launch value,
    // so a live rescale does not show up as a changed render scale.
    v.render_scale = s_live.boot_valid ? s_live.boot.render_scale : gr_scale();
    v.render_thread = g_session_options.render_thread ? 1 : 0;
    v.present_thread = g_session_options.present_thread ? 1 : 0;
    v.supersample = g_session_options.video_ss_milli;
    v.vsync = g_startup.video_vsync;
    // The first call defines the launch state, so it has to come before a setting is changed;
    // otherwise later relaunch reports would compare with the changed values.
    if (!s_live.boot_valid) {
        s_live.boot = v;
        s_live.boot_valid = true;
        std::lock_guard lock(s_live.applied_mu);
        s_live.applied_ir = v.internal_resolution;
        s_live.applied_ss = v.supersample;
    }
    return v;
}

uint32_t psx_video_apply_live(const PsxHostVideoSettings* request) {
    // Taken before anything is applied: the plan and the saving both compare against it, and on
    // the first request it also takes the launch snapshot.
    const PsxHostVideoSettings cur = psx_video_current();
    const PsxHostVideoSettings& req = *request;
    const PsxVideoLivePlan plan =
        psx_video_live_plan(psx_host_video_live_changes(&cur, &req), psx_netplay_match_running());
    if (plan.act & VIDEO_LIVE_FULLSCREEN) {
        // Zero means the mode was set. On another result the message and the cadence log are
        // skipped and the remaining changes still go ahead.
        if (psx_window_fullscreen_set(psx_host_video_window(), req.fullscreen) == 0) {
            std::printf("psxmorvek: window mode %s\n", mode_name(req.fullscreen));
            std::fflush(stdout);
            log_present_cadence();
        }
    }
    if ((plan.act & VIDEO_LIVE_VSYNC) && req.vsync >= -1 && req.vsync <= 2) {
        // The full number is kept for later reads, while the present stage gets plain on or off:
        // -1, 1 and 2 are all on.
        g_startup.video_vsync = req.vsync;
        host_present_set_vsync(req.vsync != 0);
        log_present_cadence();
    }
    const bool resolution = (plan.act & VIDEO_LIVE_RESOLUTION) != 0;
    if (resolution) apply_resolution(cur, req);
    // Switching frame generation off acts in this run. Switching it on changes nothing here and
    // reaches just the settings file.
    if ((plan.act & VIDEO_LIVE_FRAME_GENERATION) && !req.frame_generation) g_session_options.frame_generation = 0;
    persist(cur, req, resolution);
    // The reference is the launch snapshot with the resolution and supersample that really took
    // effect. A live change to a new preset makes applied_ir equal to the request; a change that
    // could not act leaves the old one, and the scale bit is set.
    PsxHostVideoSettings applied = s_live.boot;
    {
        std::lock_guard lock(s_live.applied_mu);
        applied.internal_resolution = s_live.applied_ir;
        applied.supersample = s_live.applied_ss;
    }
    return psx_host_video_restart_bits_backend(&applied, &req, 0) | (plan.refused ? VIDEO_REFUSED_NETPLAY : 0u);
}

int psx_video_window_size(int w, int h) {
    // Returns 0 with nothing changed or stored for a side outside 64 to 16384, and also when the
    // host refuses the size.
    if (w < 64 || w > 16384 || h < 64 || h > 16384) return 0;
    if (!host_window_set_size(psx_host_video_window(), w, h)) return 0;
    g_session_options.video_win_w = w;
    // A width the settings reader would refuse at the next start is not
    // remembered: the one remembered before stays.
    using PSXMorvekV4::UserSettings;
    const bool storable = w >= UserSettings::kWindowWidthMin && w <= UserSettings::kWindowWidthMax;
    if (storable && !s_live.settings_file.empty())
        PSXMorvekV4::user_settings_update(s_live.settings_file, [&](PSXMorvekV4::UserSettings& s) {
            s.has_window_width = true;
            s.window_width = w;
        });
    return 1;
}

// Stores a resolution without applying it. Code 0 is no choice and leaves the file alone.
void psx_video_persist_internal_resolution(int32_t code) {
    if (s_live.settings_file.empty() || code == 0) return;
    PSXMorvekV4::user_settings_update(s_live.settings_file,
                                      [&](PSXMorvekV4::UserSettings& s) { resolution_keys(s, code); });
}

void psx_video_persist_aspect(int32_t num, int32_t den, int adaptive) {
    if (s_live.settings_file.empty()) return;
    PSXMorvekV4::user_settings_update(s_live.settings_file, [&](PSXMorvekV4::UserSettings& s) {
        s.has_adaptive_view = true, s.adaptive_view = adaptive != 0;
        // The adaptive view's widest shape is no setting: the fixed one is kept.
        if (!adaptive) s.has_aspect_ratio = true, s.aspect_num = num, s.aspect_den = den;
    });
}

void psx_video_live_set_settings_path(const fs::path& file) { s_live.settings_file = file; }

// The settings path is kept, so saving goes on working after a reset.
void psx_video_live_reset() {
    s_live.boot_valid = false;
    std::lock_guard lock(s_live.applied_mu);
    s_live.applied_ir = 0;
    s_live.applied_ss = 1000;
}

void clamp_window_aspect_in(int* width, int* height, int num, int den, int bounds_w, int bounds_h) {
    // A ratio with a zero or negative term falls back to 4:3, which also keeps the divisions below
    // from dividing by zero.
    if (num <= 0 || den <= 0) num = 4, den = 3;
    int w = *width;
    if (bounds_w > 0 && bounds_h > 0) {
        // With no width given, a screen at least 720 high gets 240 lines for each full 360 of its
        // height. At 1080 and 4:3 that is 4 * 3 * 240 / 3 = 960 wide and then 720 high; a lower
        // screen starts from 480 lines.
        if (w <= 0) w = bounds_h >= 720 ? num * (bounds_h / 360) * 240 / den : num * 480 / den;
        // The screen bound is applied last, so on a screen narrower than 640 it wins over the
        // minimum.
        w = std::min(std::max(w, 640), bounds_w);
        int h = den * w / num;
        // The height follows from the width, so a picture too tall is refitted from the height. At
        // 4:3 a width of 1920 on 1920x1080 would need 1440 lines, so it becomes 1440x1080. This
        // step may go below 640: bounds of 800x360 give 480x360.
        if (h > bounds_h) {
            w = bounds_h * num / den;
            h = den * w / num;
        }
        *width = w;
        *height = h;
        return;
    }
    // Without bounds just the lower limit holds. No width at 16:9 gives 16 * 480 / 9 = 853 and a
    // height of 479, as both divisions round down.
    w = w > 0 ? std::max(w, 640) : std::max(num * 480 / den, 640);
    *width = w;
    *height = den * w / num;
}

void clamp_window_aspect(int* width, int* height, int num, int den) {
    // Bounds that stay zero select the path without screen limits.
    int bw = 0, bh = 0;
    host_display_usable_bounds(&bw, &bh);
    clamp_window_aspect_in(width, height, num, den, bw, bh);
}

void psx_video_set_scanlines(int on, float strength, int* on_out, float* strength_out) {
    // A negative value leaves the switch as it is, and so does a strength outside 0 to 1, NaN
    // included. Passing -1 for both therefore reads the current values back through the out
    // pointers, either of which may be null.
    if (on >= 0) g_session_options.video_scanlines = on != 0;
    if (strength >= 0.0f && strength <= 1.0f) g_session_options.video_scanline_strength = strength;
    host_present_set_scanlines(g_session_options.video_scanlines, g_session_options.video_scanline_strength);
    if (gr_backend() == GR_KIND_OPENGL)
        gl_renderer_set_scanlines(g_session_options.video_scanlines, g_session_options.video_scanline_strength);
    if (on_out) *on_out = g_session_options.video_scanlines;
    if (strength_out) *strength_out = g_session_options.video_scanline_strength;
}
