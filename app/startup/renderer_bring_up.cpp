#include "renderer_bring_up.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "gl_post.h"
#include "gl_renderer.h"
#include "psx_mod_services.h"
#include "psx_dynres.h"
#include "psx_gpu.h"
#include "gr_backend.h"
#include "psx_gl_host.h"
#include "psx_host_dialogs.h"
#include "psx_host_enh.h"
#include "psx_host_options.h"
#include "psx_internal_resolution.h"
#include "psx_session_options.h"
#include "startup_globals.h"

namespace {

const char* kind_name(int kind) {
    return kind == GR_KIND_OPENGL ? "opengl" : kind == GR_KIND_VULKAN ? "vulkan" : "software";
}

// The backend start-up selected, before any fall-back.
struct RendererBringUp {
    int chosen = GR_KIND_SOFTWARE;
    bool resolution_named = false;  // the player (settings or PSX_INTERNAL_RESOLUTION) or a plug-in named the scale
};
RendererBringUp s_bring_up;

// A CPU rasteriser pays for every sample, so a scale nobody named would cost
// a window its frame rate: dynamic resolution takes the scale from 1x up to
// it while it holds the frame budget, or with dynamic resolution turned off
// the picture stays at 1x. Headless runs are not paced and keep the scale.
void cpu_rasteriser_default() {
    if (!gl_renderer_cpu_rasteriser() || s_bring_up.resolution_named || g_headless || g_headless_opengl) return;
    PsxHostEnhRequests enh{};
    psx_host_enh_requests(&enh);
    if (enh.dynres == 1) {
        const int scale = gl_renderer_set_internal_scale_live(1);
        std::printf(
            "psxmorvek: GL on a CPU rasteriser with no internal resolution named: %dx (dynamic resolution "
            "is off)\n",
            scale ? scale : 1);
    } else {
        g_session_options.video_dynres = 1;
        if (!enh.dynres_min) g_session_options.video_dynres_min = -101;  // 1x
        const int ceiling = gl_renderer_set_dynamic_resolution(1);
        std::printf(
            "psxmorvek: GL on a CPU rasteriser with no internal resolution named: dynamic resolution "
            "holds the frame budget, up to %dx\n",
            ceiling);
    }
    std::fflush(stdout);
}

}  // namespace

// Fixed scales are taken as they are; a line count asks for the scale whose
// 240-line picture reaches it; the display's height is the window's 720.
int startup_gl_scale_for(int32_t code) {
    int scale = 4;
    if (code <= -101 && code >= -132) scale = int(-100 - code);
    else if (code == PSX_IR_NATIVE) scale = 1;
    else if (code >= 2) scale = int((code + 239) / 240);
    else if (code == PSX_IR_DISPLAY) scale = 3;
    return scale < 1 ? 1 : scale > 32 ? 32 : scale;
}

void startup_gl_apply_settings() {
    s_bring_up.chosen = gr_backend();
    // [video] texture_filtering (PSX_TEXTURE_FILTER over it); the front hands
    // it to the table again at every console reset.
    gr_set_texture_filter(g_session_options.video_texfilter);
    if (gr_backend() != GR_KIND_OPENGL) {
        // The software rasteriser draws at a resolution the player named (4x
        // at most); the default stays the native picture.
        // A refused PSX_INTERNAL_RESOLUTION names nothing.
        const char* env = psx_host_option("PSX_INTERNAL_RESOLUTION");
        const bool named = psx_host_enh_resolution_named() || psx_mod_internal_resolution_request() != 0 ||
                           psx_ir_parse(env, nullptr) == 1;
        gr_set_scale(named ? std::min(startup_gl_scale_for(g_session_options.video_internal_res), 4) : 1);
        return;
    }
    PsxHostEnhRequests enh{};
    psx_host_enh_requests(&enh);
    // A plug-in's lines over the player's request, as the session took them.
    const uint32_t plugin_lines = psx_mod_internal_resolution_request();
    int32_t code = plugin_lines                   ? int32_t(plugin_lines)
                   : enh.internal_resolution != 0 ? enh.internal_resolution
                                                  : g_session_options.title_resolution[0];
    // PSX_INTERNAL_RESOLUTION stands over the settings here as it does on the
    // software renderer (the start-up line already reports it as taken).
    const char* env = psx_host_option("PSX_INTERNAL_RESOLUTION");
    int32_t env_code = 0;
    if (env && psx_ir_parse(env, &env_code) == 1) code = env_code;
    s_bring_up.resolution_named =
        psx_host_enh_resolution_named() || plugin_lines != 0 || (env && psx_ir_parse(env, nullptr) == 1);
    gr_set_scale(startup_gl_scale_for(code));
    gl_renderer_set_texture_lod(g_session_options.video_texture_lod, g_session_options.video_aniso);
    gl_renderer_set_accurate_blending(g_session_options.video_accurate_blending);
    // The session's look has already taken the player's request over the title's.
    gl_renderer_set_dithering(g_session_options.video_dithering);
    // A forced level needs the step resources as much as the setting does.
    gl_renderer_set_dynamic_resolution((enh.dynres ? enh.dynres == 2 : g_session_options.video_dynres) ||
                                       dynres_env_forced_level() > 0);
    // [video] vsync: -1 adaptive, 0 off, else on; the context takes it at init.
    gl_renderer_set_swap_interval(g_startup.video_vsync < 0 ? -1 : g_startup.video_vsync ? 1 : 0);
    gl_renderer_set_scanlines(g_session_options.video_scanlines, g_session_options.video_scanline_strength);
    gl_renderer_set_fmv_filter(unsigned(g_session_options.video_fmv_filter));
    gl_renderer_set_fmv_chroma_smoothing(g_session_options.video_fmv_chroma);
    gl_renderer_set_post_aa(unsigned(g_session_options.video_post_aa));
    gl_renderer_set_bloom(g_session_options.video_bloom);
    gl_renderer_set_post_shader(g_session_options.video_post_shader.c_str());
    gl_renderer_set_pgxp_depth_threshold(g_session_options.video_pgxp_depth_threshold);
    gl_renderer_set_pgxp_depth(g_session_options.video_pgxp_depth_buffer);
    gl_renderer_set_pgxp_color_perspective(g_session_options.video_pgxp_color_correction);
    gl_renderer_set_pgxp_seam(g_session_options.video_pgxp_seam);
    // The precision layer tracks vertices while any of the three wants them.
    gpu_precise_depth_set(gl_renderer_pgxp_render_wanted());
}

int startup_gl_open(void* window) {
    if (gr_backend() != GR_KIND_OPENGL) return 0;
    const GlHost* host = window ? gl_host_sdl() : gl_host_egl();
    if (gl_renderer_init_context(host, window)) {
        cpu_rasteriser_default();
        return 1;
    }
    gr_set_backend(GR_KIND_SOFTWARE);
    gl_renderer_set_cpu_auth_dual(0);
    return 0;
}

void startup_gl_report() {
    const GrBackend* table = gr_backend_table();
    std::printf("psxmorvek: renderer = %s (%s)\n", kind_name(s_bring_up.chosen),
                table && table->name ? table->name : "?");
    std::fflush(stdout);
}

void startup_gl_close() { gl_renderer_shutdown(); }
