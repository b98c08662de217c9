#include "console_bring_up.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bios_boot_mode.h"
#include "gl_post.h"
#include "gl_renderer.h"
#include "gr_backend.h"
#include "kestravo_bus_profile.h"
#include "kestravo_interp_profile.h"
#include "kestravo_irq_profile.h"
#include "morvek_launcher_game.h"
#include "psx_capture.h"
#include "psx_bios.h"
#include "psx_bus_title.h"
#include "psx_cdrom.h"
#include "psx_clock.h"
#include "psx_console.h"
#include "psx_debug.h"
#include "psx_debug_server.h"
#include "psx_disc_path.h"
#include "psx_frame_pacing.h"
#include "psx_frame_pass.h"
#include "psx_gpu.h"
#include "psx_host_dialogs.h"
#include "psx_host_options.h"
#include "psx_host_paths.h"
#include "psx_mod_netplay.h"
#include "psx_mod_runtime.h"
#include "psx_screenshot.h"
#include "psx_speed_modes.h"
#include "psx_video_debug.h"
#include "runtime_paths.h"
#include "psx_input_services.h"
#include "psx_irq_delivery.h"
#include "psx_pgxp.h"
#include "psx_session_options.h"
#include "psx_sio.h"
#include "renderer_bring_up.h"
#include "start_refusal.h"
#include "startup_globals.h"

namespace {

// The presenter's captures, offered to the debug server.
int present_shot_request(const char* name, const char** why) {
    static std::string reason;  // emulation thread only
    reason.clear();
    const bool ok = present_screenshot_request(name, &reason);
    if (!ok && why) *why = reason.c_str();
    return ok ? 1 : 0;
}

int present_shot_pending() { return present_screenshot_wanted() ? 1 : 0; }

int capture_frame_wanted() { return psx_capture_wants_readback() ? 1 : 0; }

int refuse_unmounted_disc(const std::string& disc, unsigned seq) {
    const PSXMorvekV4::DiscPathResolution r = PSXMorvekV4::resolve_disc_path(disc);
    std::string msg =
        "The disc image was found and verified, but the CD-ROM drive could not mount it, so the game would boot "
        "with an empty drive.\n\nSelected:\n" +
        disc;
    const std::string mounted = psx_path::utf8(r.mount_path);
    if (!mounted.empty() && mounted != disc) msg += "\nMounted as:\n" + mounted;
    if (!r.message.empty()) msg += "\n\n" + r.message;
    msg +=
        "\n\nIf this is a .cue, check that every FILE line it names exists next to it; selecting the .bin directly "
        "also works.";
    launcher_warning("Disc Could Not Be Mounted", msg.c_str());
    return refuse_start("disc_not_mounted", "Disc Could Not Be Mounted", msg.c_str(), seq);
}

const char* renderer_name(int kind) {
    return kind == GR_KIND_OPENGL ? "opengl" : kind == GR_KIND_VULKAN ? "vulkan" : "software";
}

// Precision geometry for this game, from the player's video settings, the
// environment overrides and what mods asked for; the overrides then become
// the session's settings.
void arm_precision_geometry() {
    PGXPSessionSettings st{};
    st.geometry_correction = g_session_options.video_geometry_correction;
    st.perspective_texturing = g_session_options.video_perspective_texturing;
    st.cpu_mode = g_session_options.video_pgxp_cpu_mode;
    st.tolerance = g_session_options.video_pgxp_tolerance;
    st.tolerance_set = g_session_options.video_pgxp_tolerance_set;
    st.position_fallback = g_session_options.video_pgxp_position_fallback;
    st.position_fallback_set = g_session_options.video_pgxp_position_fallback_set;
    st.preserve_projection = g_session_options.video_pgxp_preserve_projection;
    st.mod_only = g_session_options.video_pgxp_mod_only;
    st.player_geometry_set = g_session_options.player_geometry_set;
    st.player_texture_set = g_session_options.player_texture_set;
    st.player_cpu_set = g_session_options.player_pgxp_cpu_set;
    st.player_culling = g_session_options.player_pgxp_culling;
    PGXPSessionPlan plan{};
    PGXPSessionReport report{};
    psx_pgxp_session_arm(&plan, &st, &report);
    if (report.env_geometry >= 0) g_session_options.video_geometry_correction = report.env_geometry;
    if (report.env_texture >= 0) g_session_options.video_perspective_texturing = report.env_texture;
    if (report.env_cpu >= 0) g_session_options.video_pgxp_cpu_mode = report.env_cpu;
    // Below twice the native picture the corrections hardly show.
    const int32_t ir = g_session_options.video_internal_res;
    const bool small = ir == -101 || ir == 1 || (ir >= 2 && ir < 480);
    std::printf(
        "psxmorvek: geometry correction %s, perspective texturing %s%s%s%s\n", plan.geometry ? "on" : "off",
        plan.texture ? "on" : "off", plan.culling ? ", precise culling" : "",
        report.mod_requested ? " (title mod)" : "",
        (plan.geometry || plan.texture) && small ? " (needs an internal resolution of 2x or more to be visible)" : "");
}

}  // namespace

int startup_renderer_choice(int renderer) {
    int kind = renderer < 0 ? GR_KIND_OPENGL : renderer;
    if (g_headless_opengl) {
        kind = GR_KIND_OPENGL;
    } else if (kind == GR_KIND_VULKAN) {
        std::printf(
            "psxmorvek: Vulkan renderer is not available in this build (PSX_ENABLE_VULKAN=OFF); using OpenGL "
            "instead.\n");
        kind = GR_KIND_OPENGL;
    }
    if (g_headless && !g_headless_opengl) kind = GR_KIND_SOFTWARE;
    const char* note = g_headless_opengl ? " (hidden context)" : g_headless && renderer >= 0 ? " (headless)" : "";
    std::printf("psxmorvek: renderer backend requested: %s%s\n", renderer_name(kind), note);
    return kind;
}

namespace {

// The title's interrupt profile; PSX_NET_HOLD_PC (testing) names one more
// hold PC, so that a match on a disc without the title's code meets one.
void install_irq_title_profile() {
    static PsxIrqTitleProfile profile;
    static uint32_t pcs[8];
    profile = *kestravo_irq_title_profile();
    uint32_t n = 0;
    for (; n < profile.netplay_hold_pc_count && n < 7; ++n) pcs[n] = profile.netplay_hold_pcs[n];
    if (const char* v = psx_host_option("PSX_NET_HOLD_PC"); v && *v) {
        char* end = nullptr;
        const unsigned long pc = std::strtoul(v, &end, 16);
        if (end && *end == 0 && pc && pc <= 0xFFFFFFFFul && !(pc & 3ul)) {
            pcs[n++] = uint32_t(pc);
            std::printf("psxmorvek: netplay test: 0x%08lx is a hold PC of this title\n", pc);
        }
    }
    profile.netplay_hold_pcs = pcs;
    profile.netplay_hold_pc_count = n;
    psx_irq_set_title_profile(&profile);
}

}  // namespace

int startup_console_bring_up(const std::string& bios_path, const std::string& disc_path, unsigned message_seq_before,
                             bool rematch, int renderer, bool netplay) {
    memory_set_title_profile(kestravo_bus_title_profile());
    install_irq_title_profile();
    psx_interp_set_title_profile(kestravo_interp_title_profile());

    std::printf("psxmorvek runtime: loading BIOS from %s%s\n", bios_path.c_str(), rematch ? " (rematch)" : "");
    // The chosen backend, its scale and settings before the console's reset
    // hands VRAM to it; the session makes its context with the window.
    const int backend = startup_renderer_choice(renderer);
    // A title whose matches draw its own texture banks plays only where the
    // renderer keeps them; the software rasteriser would draw the guest's.
    if (netplay && !psx_mod_netplay_renderer_allowed(backend)) {
        std::fprintf(stderr,
                     "psxmorvek: this title's netplay profile requires OpenGL retained textures; select the OpenGL "
                     "renderer\n");
        return 1;
    }
    gl_renderer_register();
    gr_set_backend(backend);
    startup_gl_apply_settings();
    const PsxConsoleConfig config{bios_path.c_str(), disc_path.empty() ? nullptr : disc_path.c_str()};
    char err[512] = {};
    startup_bios_anchors(bios_path);
    PSXMorvekV4::mod_runtime_enable_disc_patches();
    if (!psx_console_init(&config, err, sizeof err)) {
        // The ROM itself could not be read: the bus's own FATAL line.
        if (std::strncmp(err, "FATAL", 5) == 0) {
            std::fprintf(stderr, "%s", err);
            return 1;
        }
        std::fprintf(stderr, "psxmorvek: BIOS activate failed for %s: %s\n", bios_path.c_str(), err);
        const std::string detail =
            std::string("The PlayStation BIOS could not be made active, so the game cannot start.\n\n") + err;
        return refuse_start("bios_mismatch", "PlayStation BIOS could not be used", detail.c_str(), message_seq_before);
    }
    if (rematch && psx_bios_active && psx_bios_active->image) {
        const PsxBiosImage* img = psx_bios_active->image;
        std::printf("psxmorvek: rematch BIOS activated id=%s bundled=%d deliver_event_ret=0x%x shell_entry=0x%x\n",
                    img->image_id ? img->image_id : "?", int(img->bundled), img->deliver_event_ret,
                    img->shell_entry_phys);
        std::fflush(stdout);
    }
    startup_bios_boot_mode();
    psx_event_step_conservative_env_init();
    arm_precision_geometry();
    sio_set_legacy_cfg(g_startup.title_sio.legacy_pad_config);
    if (!disc_path.empty() && !cdrom_has_disc()) return refuse_unmounted_disc(disc_path, message_seq_before);
    if (!disc_path.empty()) std::printf("psxmorvek: disc mounted: %s\n", disc_path.c_str());
    // The session (window, renderer, input) attaches its hooks to the frame
    // pass when it has a window; until then the pass runs without one.
    FramePassConfig fp = *frame_pass_config();
    fp.headless = g_headless ? 1 : 0;
    frame_pass_configure(&fp);
    g_cadence.video_vsync = g_startup.video_vsync;
    present_screenshot_set_folder(
        (exe_dir_from_argv(g_startup.main_argc > 0 ? g_startup.main_argv[0] : nullptr) / "captures").string().c_str());
    // Headless runs never present, so nothing would ever take a capture.
    static const DebugPresentShot kPresentShot = {
        .request = present_shot_request, .seq = present_screenshot_seq, .wrote = present_screenshot_ok};
    debug_server_attach_presenter(g_headless ? nullptr : &kPresentShot);
    // Under OpenGL a shot and a capture frame are the window's composition,
    // read back before the swap.
    static const GlShotOps kGlShots = {.wanted = present_shot_pending,
                                       .frame = present_screenshot_serve_rgb,
                                       .capture_wanted = capture_frame_wanted,
                                       .capture_frame = psx_capture_store_frame};
    gl_renderer_attach_shots(g_headless ? nullptr : &kGlShots);
    video_debug_attach();
    // The pacer and the audio gate run on the host's clock and audio.
    frame_pacing_attach_clock(nullptr);
    speed_audio_attach(nullptr);
    present_session_reset();
    frame_pass_install();
    // The session attaches its tables to the frame pass when it opens its side.
    frame_pass_attach_session(nullptr);
    frame_pass_attach_window(nullptr);
    debug_server_set_cpu(psx_console_cpu());
    return 0;
}
