#include "launcher_start.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "bios_boot_mode.h"
#include "config_handoff.h"
#include "input/host_hotkeys.h"
#include "launcher_bridge.h"
#include "launcher_settings_handoff.h"
#include "netplay_admission.h"
#include "lobby_table.h"
#include "netplay_lobby_link.h"
#include "netplay_query.h"
#include "netplay_table.h"
#include "launcher_start_choices.h"
#include "morvek_launcher.h"
#include "morvek_launcher_game.h"
#include "psx_bios.h"
#include "psx_bios_module.h"
#include "psx_exit_origin.h"
#include "psx_frame_pass.h"
#include "psx_game_config.h"
#include "psx_host_launcher_window.h"
#include "psx_host_options.h"
#include "psx_host_paths.h"
#include "psx_lobby.h"
#include "psx_menu_host.h"
#include "psx_netplay_match.h"
#include "psx_savestate.h"
#include "psx_session_options.h"
#include "psx_user_settings.h"
#include "regional_front.h"
#include "runtime_paths.h"
#include "session_media.h"
#include "psx_mod_launcher_provider.h"
#include "psx_mod_netplay.h"
#include "setup_host_launcher.h"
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
    t.netplay_players = cfg ? cfg->players : t.players;
    if (!cfg) return;
    const RuntimeConfig& rt = cfg->runtime;
    mod_runtime_set_hide_hidden_features(rt.hide_hidden_mod_features);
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
    t.disc_roster.clear();
    if (cfg->discs.size() > 1)
        for (const fs::path& d : cfg->discs) t.disc_roster.push_back(psx_path::utf8(d));
    t.language_labels.clear();
    t.language_codes.clear();
    for (const RuntimeConfig::LanguageOption& l : rt.languages) {
        t.language_labels.push_back(l.label);
        t.language_codes.push_back(l.code);
    }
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

// The values in force before the window opens.
LauncherSettingsInputs effective_inputs(const StartupOptions& o, const fs::path& disc) {
    LauncherSettingsInputs in;
    in.bios_path = o.bios_given ? o.bios_path : "";
    for (int i = 0; i < 2; ++i) in.card_path[i] = o.card_path[i], in.card_enabled[i] = o.card_enabled[i];
    // A slot without its own file shows the card the session would use.
    for (int i = 0; i < 2; ++i)
        if (in.card_path[i].empty() && !o.memcard_dir.empty())
            in.card_path[i] = psx_path::utf8(fs::u8path(o.memcard_dir) / ("card" + std::to_string(i + 1) + ".mcd"));
    in.disc = disc;
    in.volume = o.volume;
    in.renderer = o.renderer;
    in.vsync = g_startup.video_vsync;
    in.fullscreen = g_startup.fullscreen;
    in.window_width = g_session_options.video_win_w;
    const double ff = frame_pass_config()->fast_forward_speed;
    in.fast_forward_speed = ff > 0.0 ? ff : 4.0;
    in.language_codes = g_launcher_title.language_codes;
    const int32_t pads[4] = {g_hotkeys.pad_rewind, g_hotkeys.pad_save_state_menu, g_hotkeys.pad_fast_forward,
                             g_hotkeys.pad_fast_forward_toggle};
    for (int i = 0; i < 4; ++i) in.hotkey_pads[i] = pads[i];
    return in;
}

// After the window: the player's changes into settings.toml (merged with what
// other writers put there meanwhile) and, for Play, into this run.
void read_back(const MorvekLauncherCSettings& before, const MorvekLauncherCSettings& after, bool play,
               StartupOptions& o, const char* argv0) {
    const fs::path file = fs::u8path(g_launcher_title.settings_path);
    const std::vector<std::string>& codes = g_launcher_title.language_codes;
    UserSettings changes;
    if (launcher_settings_read_back(before, after, codes, changes) == 0 && !play) return;
    UserSettings merged;
    bool saved = false;
    if (!file.empty())
        saved = user_settings_update(file, [&](UserSettings& s) {
            launcher_settings_read_back(before, after, codes, s);
            merged = s;
        });
    if (!saved) {
        if (!file.empty()) std::fprintf(stderr, "psxmorvek: the launcher's choices were not saved to settings.toml\n");
        merged = load_user_settings(file);
        if (merged.file_unreadable) merged = UserSettings{};
        launcher_settings_read_back(before, after, codes, merged);
    }
    if (!play) return;
    // The launcher's renderer is chosen after the command line's.
    if (changes.has_renderer) o.renderer = changes.renderer;
    bool keep_intro = g_bios_boot_prefs.keep_intro;
    int32_t buffer_ms = o.audio_buffer_ms;
    apply_extra_player_settings(merged, keep_intro, buffer_ms);
    startup_apply_user_settings(merged, argv0, o);
    g_bios_boot_prefs.keep_intro = keep_intro;
    o.audio_buffer_ms = buffer_ms;
    if (changes.has_bios_path && !changes.bios_path.empty()) write_cached_path(argv0, "bios.cfg", changes.bios_path);
}

}  // namespace

namespace {

// The running match came from this launcher's room (not from a hand-off
// record, whose match ends the process), and the start's netplay set-up
// before any launch was copied over it.
bool s_match_from_room = false;
NetplayEnd s_match_end = NETPLAY_END_NONE;  // how the room's last match ended
std::string s_match_refusal;  // the host profile's refusal that ended it
PsxNetplayConfig s_offline_netplay{};
bool s_offline_kept = false;

}  // namespace

bool launcher_match_returns_to_room() {
    if (!s_match_from_room) return false;
    const NetplayMatch* m = psx_netplay_match();
    // The player's own leaving (quit, the window closed) ends the program.
    const bool back =
        m && m->end != NETPLAY_END_NONE && m->end != NETPLAY_END_LOCAL_QUIT && m->end != NETPLAY_END_WINDOW_CLOSE;
    if (back) {
        s_match_end = m->end;
        s_match_refusal = m->refusal;
    }
    return back;
}

bool launcher_refused_match_returns_to_room(const std::string& refusal) {
    if (!s_match_from_room || refusal.empty()) return false;
    s_match_end = NETPLAY_END_HOST_PROFILE;
    s_match_refusal = refusal;
    return true;
}

namespace {
LauncherWindowRun s_window_run = nullptr;  // a test's stand-in for the window
int run_launcher(StartupOptions& o, const fs::path& config_path, const char* argv0, bool rematch, int32_t back_to_room);
}  // namespace

void launcher_start_set_window_run(LauncherWindowRun run) { s_window_run = run; }

int launcher_lobby_rematch(StartupOptions& o, const fs::path& config_path, const char* argv0, bool launch_to_start,
                           bool from_menu) {
    s_match_from_room = false;
    // The player's own mods come back before the room does.
    PSXMorvekV4::mod_runtime_end_netplay();
    // A room's match that ended the solo game waits for this launcher.
    if (!launch_to_start) netplay_prepare_lobby_rematch();
    // The room says why the match ended.
    if (s_match_end != NETPLAY_END_NONE) {
        char why[192];
        netplay_end_room_text(s_match_end, s_match_refusal.c_str(), why, sizeof why);
        if (*why) psx_lobby_set_last_error(why);
        s_match_end = NETPLAY_END_NONE;
        s_match_refusal.clear();
    }
    // The launcher opens back in the room, unless the player came back from
    // a game of their own or sat in an automatch room, which has no host to
    // play again with.
    int32_t back_to_room = from_menu ? 0 : 1;
    if (!netplay_table_lan_mode() && psx_lobby_automatch_room()) {
        std::fprintf(stderr, "psxmorvek: leaving the automatch room (no host to rematch with)\n");
        psx_lobby_leave();
        back_to_room = 0;
    }
    // A rematch plays only what the launcher agrees anew.
    o.netplay = s_offline_netplay;
    o.netplay.enabled = 0;
    const int rc = run_launcher(o, config_path, argv0, true, back_to_room);
    if (rc >= 0) return rc;
    std::printf("psxmorvek: rematch from lobby (netplay=%d)\n", o.netplay.enabled ? 1 : 0);
    std::fflush(stdout);
    return -1;
}

int launcher_netplay_query(const StartupOptions& o, const char* argv0) {
    const fs::path disc =
        o.disc_given ? normalize_disc_path_for_launch(o.disc_path) : read_cached_path(argv0, "disc.cfg");
    static MorvekLauncherCSettings settings;
    UserSettings file = load_user_settings(fs::u8path(g_launcher_title.settings_path));
    if (file.file_unreadable) file = UserSettings{};
    launcher_settings_fill(&settings, file, effective_inputs(o, disc));
    lobby_table_route(file, g_launcher_title.name.empty() ? "Kestravo" : g_launcher_title.name.c_str());
    return netplay_answer_query(o.netplay_query, settings, psx_path::utf8(disc));
}

int launcher_start_run(StartupOptions& o, const fs::path& config_path, const char* argv0) {
    return run_launcher(o, config_path, argv0, false, 0);
}

namespace {

int run_launcher(StartupOptions& o, const fs::path& config_path, const char* argv0, bool rematch,
                 int32_t back_to_room) {
    launcher_boot_timing_mark("host:before_sdl_init");
    std::string sdl_error;
    if (!s_window_run && !psx_host_lwin_init(&sdl_error)) {
        // After a match there is no game of its own to start instead.
        if (rematch) {
            psx_lobby_disconnect();
            std::printf("psxmorvek: the launcher window could not open after the match: %s; exiting.\n",
                        sdl_error.c_str());
            return 0;
        }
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
    {
        UserSettings file = load_user_settings(fs::u8path(g_launcher_title.settings_path));
        if (file.file_unreadable) file = UserSettings{};
        launcher_settings_fill(&settings, file, effective_inputs(o, disc));
        lobby_table_set_disc(psx_path::utf8(disc));
        netplay_table_offer(file, g_launcher_title.name.empty() ? "Kestravo" : g_launcher_title.name.c_str(),
                            g_launcher_title.netplay_players);
    }
    const MorvekLauncherCSettings before = settings;
    // Restore Defaults: the program's own values, keeping the chosen media.
    static MorvekLauncherCSettings defaults;
    {
        const LauncherSettingsInputs now = effective_inputs(o, disc);
        LauncherSettingsInputs plain;
        plain.bios_path = now.bios_path;
        for (int i = 0; i < 2; ++i) plain.card_path[i] = now.card_path[i], plain.card_enabled[i] = now.card_enabled[i];
        plain.disc = now.disc;
        plain.language_codes = now.language_codes;
        launcher_settings_fill(&defaults, UserSettings{}, plain);
    }
    static MorvekLauncherCGameInfo info;
    info = MorvekLauncherCGameInfo{};
    const LauncherTitleFacts& t = g_launcher_title;
    static std::vector<const char*> languages;
    languages.clear();
    for (const std::string& l : t.language_labels) languages.push_back(l.c_str());
    static std::string title;
    title = t.name.empty() ? std::string("Kestravo") : t.name;
    qz_fill_psx_launcher_game_info(&info, title.c_str(), nullptr, t.players, false, 0, 1,
                                   languages.empty() ? nullptr : languages.data(), int32_t(languages.size()),
                                   back_to_room);
    // A title on several discs shows one row a disc (at most eight).
    static std::vector<MorvekLauncherCDisc> roster;
    roster.clear();
    for (const std::string& d : t.disc_roster) {
        if (roster.size() == 8) break;
        roster.push_back(MorvekLauncherCDisc{int32_t(roster.size() + 1), nullptr, d.c_str()});
    }
    if (!roster.empty()) info.discs = roster.data(), info.disc_count = int32_t(roster.size());
    // A development tree's dump converter, when one is found above the program.
    if (!find_upward(exe_dir_from_argv(argv0), fs::path("tools") / "prepare_disc.py").empty()) {
        // Offering a setup hook is what turns the first-run setup on.
        info.setup_flow = 1;
        info.prepare_disc = qz_prepare_disc;
        info.setup_action_label = "Convert 2448-byte dump…";
        info.setup_action_note =
            "If you have a 2448-byte/sector Tavr ISO dump, convert it to a MODE2/2352 .bin/.cue under tavr/ (same "
            "as tools/prepare_disc.py).";
    }
    // Inside a project folder the setup host offers its first-run flow.
    setup_host_offer_to_launcher(&info, argv0);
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
    // The hotkeys' factory chords are the title's, as the game info offers them.
    if (info.assist_default_pads)
        for (int i = 0; i < 4; ++i) defaults.assist_pads[i] = info.assist_default_pads[i];
    info.default_settings = &defaults;
    // A title with save states offers its slots and replays as start choices.
    if (o.title_entry && !config_path.empty()) {
        char token[64] = "";
        if (o.bios_given)
            savestate_bios_token_for_image(fs::path(o.bios_path).stem().string().c_str(), 0, token, sizeof token);
        launcher_start_offer(psx_path::utf8(exe_dir_from_argv(argv0)).c_str(), o.memcard_dir.c_str(),
                             token[0] ? token : nullptr);
    }
    launcher_boot_timing_mark("host:setup_checks_done");
    if (!settings.netplay_launch.active) fill_perf_warning(&info, title.c_str());

    if (!s_offline_kept) s_offline_netplay = o.netplay, s_offline_kept = true;
    const char* handoff = psx_host_option("MORVEK_NETPLAY_LAUNCH");
    const bool from_record = handoff && *handoff;
    const std::string window_title = (t.name.empty() ? std::string("PSX") : t.name) + " - Launcher";
    const fs::path exe_dir = exe_dir_from_argv(argv0);
    const std::string disc_text = psx_path::utf8(disc);
    char out[1024] = {};
    launcher_boot_timing_mark("host:before_run_window");
    const int32_t rc = (s_window_run ? s_window_run : morvek_launcher_run_window)(
        window_title.c_str(), &settings, &info, psx_path::utf8(exe_dir).c_str(), disc_text.c_str(), out, sizeof out);
    launcher_boot_timing_mark("host:after_run_window");
    // A game played alone goes back to the launcher from its menu, a room's
    // match back to its room; a hand-off record's match ends the program.
    menu_host_set_front_end(rc != LAUNCHER_RUN_PLAY || from_record ? MENU_FRONT_END_NONE
                            : settings.netplay_launch.active       ? MENU_FRONT_END_MATCH
                                                                   : MENU_FRONT_END_GAME);
    switch (rc) {
        case LAUNCHER_RUN_CLOSED: {
            // A closed window leaves the room it sat in, then the lobby server.
            const MorvekLauncherCNetplayCallbacks* np = launcher_netplay_table();
            if (np && np->leave) np->leave(np->context, 0);
            else psx_lobby_leave();
            psx_lobby_disconnect();
            read_back(before, settings, false, o, argv0);
            std::printf("psxmorvek: launcher closed; exiting.\n");
            psx_crash_trace_set_exit_origin("launcher_closed");
            return 0;
        }
        case LAUNCHER_RUN_PLAY:
            // Play: the launcher's disc and BIOS for the run.
            if (out[0]) o.disc_path = out, o.disc_given = true;
            if (settings.bios_path[0]) o.bios_path = settings.bios_path, o.bios_given = true;
            read_back(before, settings, true, o, argv0);
            if (settings.netplay_launch.active) {
                // The match the netplay pages agreed is this run's.
                const MorvekLauncherCNetplayLaunch& l = settings.netplay_launch;
                netplay_launch_to_config(l, o.netplay);
                netplay_lobby_link_take_launch(o.netplay);
                netplay_table_take_room_mods();
                // The match boots the BIOS the room agreed on, not the saved choice.
                const fs::path agreed = netplay_session_bios_image(o.bios_given ? o.bios_path : std::string(), exe_dir);
                std::error_code ec;
                if (!agreed.empty() && !(o.bios_given && fs::equivalent(agreed, fs::u8path(o.bios_path), ec))) {
                    o.bios_path = psx_path::utf8(agreed);
                    o.bios_given = true;
                    std::printf("psxmorvek: the match boots the room's BIOS %s (the saved choice is unchanged)\n",
                                o.bios_path.c_str());
                }
                s_match_from_room = !from_record;
                std::printf(
                    "psxmorvek: launcher netplay slot=%d bind=%s peer=%s session=%u delay=%d prediction=%d "
                    "rollback=%d slots=%d\n",
                    o.netplay.local_slot, o.netplay.bind, o.netplay.peer[0] ? o.netplay.peer : "(learned)",
                    o.netplay.session_id, o.netplay.input_delay, o.netplay.prediction, o.netplay.rollback,
                    o.netplay.slot_count);
            }
            return -1;
        case LAUNCHER_RUN_REGIONAL:
            if (rematch) break;
            // The build made for the chosen disc takes over; this one ends.
            psx_host_lwin_quit(false);
            return regional::handoff();
        case LAUNCHER_RUN_RELAUNCH:
            if (!s_window_run) psx_host_lwin_quit(false);
            if (const int code = setup_host_relaunch_after_launcher(out, settings.bios_path); code >= 0) return code;
            std::printf("psxmorvek: launcher result %d is not offered by this build; exiting.\n", rc);
            return 1;
        default:
            if (rematch) break;
            // The direct start takes SDL's video afresh, as if no launcher had been tried.
            psx_host_lwin_quit(false);
            std::printf("psxmorvek: the launcher window could not open; starting directly\n");
            return -1;
    }
    // Back from a match, any other end of the window ends the program and
    // the lobby connection with it.
    psx_lobby_disconnect();
    if (!s_window_run) psx_host_lwin_quit(false);
    std::printf("psxmorvek: launcher result %d after the match; exiting.\n", rc);
    return 0;
}

}  // namespace
