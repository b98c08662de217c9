#include "launcher_start.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "launcher_bridge.h"
#include "morvek_launcher.h"
#include "morvek_launcher_game.h"
#include "psx_bios.h"
#include "psx_bios_module.h"
#include "psx_exit_origin.h"
#include "psx_game_config.h"
#include "psx_host_launcher_window.h"
#include "psx_host_paths.h"
#include "runtime_paths.h"
#include "session_media.h"
#include "startup_globals.h"
#include "title_handoff.h"

namespace fs = std::filesystem;
using namespace PSXMorvekV4;

void launcher_start_note_title(const GameConfig* cfg, const char* argv0, const fs::path& settings_path) {
    LauncherTitleFacts& t = g_launcher_title;
    t.argv0 = argv0 ? argv0 : "";
    t.settings_path = psx_path::utf8(settings_path);
    t.players = g_startup.offline_pad_count;
    t.expected_serial = g_session_media.title_boot_serial;
    if (!cfg) return;
    const RuntimeConfig& rt = cfg->runtime;
    t.name = cfg->name;
    t.offer_frame_interp = rt.offer_frame_interpolation;
    t.offer_render_pipeline = rt.offer_render_pipeline;
    t.select_shortcuts = rt.select_shortcuts;
    t.min_cpu_score = rt.min_cpu_score;
    t.recommended_cpu = rt.recommended_cpu;
    int action = -1, button = 0;
    if (!rt.direct_shortcut.empty() &&
        title_direct_shortcut_parse(rt.direct_shortcut, rt.direct_shortcut_button, &action, &button))
        t.direct_shortcut = action, t.direct_button = button;
    t.language_labels.clear();
    for (const RuntimeConfig::LanguageOption& l : rt.languages) t.language_labels.push_back(l.label);
}

int launcher_disc_check(const StartupOptions& o, const fs::path& config_path, const char* argv0) {
    const fs::path disc =
        o.disc_given ? normalize_disc_path_for_launch(o.disc_path) : read_cached_path(argv0, "disc.cfg");
    MorvekLauncherCDiscVerify v{};
    const int32_t ok = qz_disc_verify(psx_path::utf8(disc).c_str(), &v);
    const LauncherTitleFacts& t = g_launcher_title;
    std::printf("launcher-disc-check expected=%s serial=%s verdict=%d iso=%d handoff=%d crc_required=%d config=%s\n",
                t.expected_serial.c_str(), v.serial, v.verdict, v.iso_header, v.regional_handoff, t.has_crc ? 1 : 0,
                psx_path::utf8(config_path).c_str());
    return ok && v.verdict == 1 && v.iso_header && !v.regional_handoff ? 0 : 1;
}

namespace {

// The record as the effective values give it.
void fill_settings(MorvekLauncherCSettings* s, const StartupOptions& o, const fs::path& disc) {
    *s = MorvekLauncherCSettings{};
    s->video_backend = 2;
    s->fullscreen = g_startup.fullscreen;
    s->sound_enabled = 1;
    s->audio_rate = 44100;
    s->volume = o.volume;
    s->renderer_index = o.renderer == 0 ? 0 : 1;
    static const int32_t kVsync[] = {3, 2, 1, 4};  // runtime -1, 0, 1, 2
    s->vsync = g_startup.video_vsync >= -1 && g_startup.video_vsync <= 2 ? kVsync[g_startup.video_vsync + 1] : 1;
    s->window_width = 960;
    std::snprintf(s->bios_path, sizeof s->bios_path, "%s", o.bios_given ? o.bios_path.c_str() : "");
    for (int i = 0; i < 2; ++i) {
        std::snprintf(s->memcard_path[i], sizeof s->memcard_path[i], "%s", o.card_path[i].c_str());
        s->memcard_enabled[i] = o.card_enabled[i] ? 1 : -1;
    }
    s->ff_speed = 20;
    s->disc_number = disc.empty() ? 0 : 1;
}

}  // namespace

int launcher_start_run(StartupOptions& o, const fs::path& config_path, const char* argv0) {
    (void)config_path;
    launcher_boot_timing_mark("host:before_sdl_init");
    std::string sdl_error;
    if (!psx_host_lwin_init(&sdl_error)) {
        std::printf("psxmorvek: the launcher window could not open: %s; starting directly\n", sdl_error.c_str());
        return -1;
    }
    launcher_boot_timing_mark("host:after_sdl_init");
    // The game's window comes up on the same SDL.
    morvek_launcher_set_preserve_sdl(1);
    qz_mui_set_sidecar_paths(argv0);
    fs::path disc;
    if (o.disc_given) {
        std::error_code ec;
        const fs::path d = normalize_disc_path_for_launch(o.disc_path);
        if (fs::exists(d, ec)) disc = d;
    }
    static MorvekLauncherCSettings settings;
    fill_settings(&settings, o, disc);
    static MorvekLauncherCGameInfo info;
    info = MorvekLauncherCGameInfo{};
    const LauncherTitleFacts& t = g_launcher_title;
    static std::vector<const char*> languages;
    languages.clear();
    for (const std::string& l : t.language_labels) languages.push_back(l.c_str());
    static std::string title;
    title = t.name.empty() ? std::string("Kestravo") : t.name;
    qz_fill_psx_launcher_game_info(&info, title.c_str(), nullptr, t.players, false, 0, 1,
                                   languages.empty() ? nullptr : languages.data(), int32_t(languages.size()), 0);
    // A development tree's dump converter, when one is found above the program.
    if (!find_upward(exe_dir_from_argv(argv0), fs::path("tools") / "prepare_disc.py").empty()) {
        info.prepare_disc = qz_prepare_disc;
        info.setup_action_label = "Convert 2448-byte dump…";
        info.setup_action_note =
            "If you have a 2448-byte/sector Tavr ISO dump, convert it to a MODE2/2352 .bin/.cue under tavr/ (same "
            "as tools/prepare_disc.py).";
    }
    // A BIOS image no back end runs can be compiled for this build, once.
    const std::string exe_text = psx_path::utf8(exe_dir_from_argv(argv0));
    if (!psx_bios_has_selectable() && psx_bios_module_supported(exe_text.c_str()) && !info.setup_action_label) {
        info.bios_prepare = qz_bios_prepare;
        info.bios_prepare_title = "Prepare this BIOS";
        info.bios_prepare_button = "Prepare BIOS";
        info.bios_prepare_note =
            "This BIOS is not part of the build yet. Preparing it compiles a backend from your own image on this "
            "machine, once (about a minute); no disc or rebuild is needed. Or use OpenBIOS to play now.";
        info.bios_prepare_progress_text = "Compiling your BIOS for this build…";
        info.bios_prepare_done_text = "BIOS ready — continue to the launcher.";
    }
    launcher_boot_timing_mark("host:setup_checks_done");
    if (!settings.netplay_launch.active) fill_perf_warning(&info, title.c_str());

    const std::string window_title = (t.name.empty() ? std::string("PSX") : t.name) + " - Launcher";
    const fs::path exe_dir = exe_dir_from_argv(argv0);
    const std::string disc_text = psx_path::utf8(disc);
    char out[1024] = {};
    launcher_boot_timing_mark("host:before_run_window");
    const int32_t rc = morvek_launcher_run_window(window_title.c_str(), &settings, &info,
                                                  psx_path::utf8(exe_dir).c_str(), disc_text.c_str(), out, sizeof out);
    launcher_boot_timing_mark("host:after_run_window");
    switch (rc) {
        case LAUNCHER_RUN_CLOSED:
            std::printf("psxmorvek: launcher closed; exiting.\n");
            psx_crash_trace_set_exit_origin("launcher_closed");
            return 0;
        case LAUNCHER_RUN_PLAY:
            // Play: the launcher's disc and BIOS for the run.
            if (out[0]) o.disc_path = out, o.disc_given = true;
            if (settings.bios_path[0]) o.bios_path = settings.bios_path, o.bios_given = true;
            return -1;
        case LAUNCHER_RUN_RELAUNCH:
        case LAUNCHER_RUN_REGIONAL:
            // Neither a rebuild nor a regional front exists in this build.
            std::printf("psxmorvek: launcher result %d is not offered by this build; exiting.\n", rc);
            return 1;
        default: std::printf("psxmorvek: the launcher window could not open; starting directly\n"); return -1;
    }
}
