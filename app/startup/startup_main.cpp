// The program's entry: from the command line and environment to the moment
// the console is brought up. The one sequencer; every step runs on the main
// thread, which later becomes the emulation thread.
#include "startup_main.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <iterator>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "bios_resolution.h"
#include "config_handoff.h"
#include "psx_overlay_autocompile.h"
#include "psx_overlay_toolchain.h"
#include "psx_setup_host.h"
#include "launcher_start.h"
#include "netplay_admission.h"
#include "psx_menu_host.h"
#include "regional_front.h"
#include "launcher_theme.h"
#include "morvek_launcher.h"
#include "console_bring_up.h"
#include "psx_game_config.h"
#include "psx_game_options.h"
#include "morvek_launcher_game.h"
#include "psx_capture.h"
#include "psx_debug_server.h"
#include "psx_disc_identity.h"
#include "psx_debug_traces.h"
#include "psx_exit_origin.h"
#include "psx_freeze.h"
#include "psx_game_tables.h"
#include "psx_host_atomic_file.h"
#include "psx_host_dialogs.h"
#include "psx_host_options.h"
#include "psx_host_paths.h"
#include "psx_mod_manifest_reference.h"
#include "psx_host_platform.h"
#include "psx_mod_audit.h"
#include "psx_mod_plugins.h"
#include "psx_mod_runtime.h"
#include "psx_text_xlate.h"
#include "psx_netplay_session.h"
#include "psx_replay.h"
#include "psx_pgxp.h"
#include "runtime_paths.h"
#include "session.h"
#include "session_media.h"
#include "start_refusal.h"
#include "startup_env.h"
#include "startup_globals.h"
#include "startup_options.h"
#include "psx_user_settings.h"
#include "psx_user_settings_document.h"
#include "psx_player_settings.h"
#include "psx_session_options.h"
#include "bios_boot_mode.h"
#include "input/controller_rumble.h"
#include "input/host_hotkeys.h"

namespace fs = std::filesystem;
using namespace PSXMorvekV4;

namespace {

const char* const kDeprecatedSwitches[] = {"PSX_NATIVE_PRECISION_SLICES", "PSX_PGXP_DATAFLOW", "PSX_PGXP_OPERATIONS"};

bool deprecated_value_is_off(const char* v) {
    if (std::strlen(v) > 5) return false;
    std::string low;
    for (const char* p = v; *p; ++p) low += char(std::tolower((unsigned char)*p));
    return low == "0" || low == "off" || low == "false" || low == "no";
}

bool has_argument(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], name)) return true;
    return false;
}

// The quiet flags as the later pass sets them, for a stop before that pass.
void derive_quiet_mode_early(int argc, char** argv) {
    if (has_argument(argc, argv, "--headless") || has_argument(argc, argv, "--headless-opengl")) g_headless = 1;
    if (has_argument(argc, argv, "--hidden-window")) g_hidden_window = 1;
    if (startup_env_on("PSX_HEADLESS")) g_headless = 1;
    if (startup_env_on("PSX_HIDDEN_WINDOW")) g_hidden_window = 1;
}

int check_deprecated_switches(int argc, char** argv) {
    for (const char* name : kDeprecatedSwitches) {
        const char* v = psx_host_option(name);
        if (!v || !*v || deprecated_value_is_off(v)) continue;
        derive_quiet_mode_early(argc, argv);
        const std::string msg = std::string(name) +
                                " is DEPRECATED and disabled. Use PSX_PGXP_DEMAND_REGIONS only with regenerated, "
                                "qualified ENHANCED sources, or leave the deprecated options OFF for full precision "
                                "tracking and REFERENCE builds.";
        launcher_warning("Deprecated PGXP method", msg.c_str());
        return 1;
    }
    return 0;
}

// Why the verdict file cannot be written ("" when it can): a folder or
// anything else but a file under its name, or a temporary beside it that
// cannot be made.
std::string verdict_unwritable(const std::string& path) {
    std::error_code ec;
    const fs::file_status st = fs::status(fs::path(path), ec);
    if (fs::is_directory(st)) return "it is a folder";
    // Never replaced by a plain file: /dev/null, say, or a FIFO a reader holds.
    if (fs::is_fifo(st)) return "it is a FIFO, not a regular file";
    if (fs::is_character_file(st) || fs::is_block_file(st)) return "it is a device, not a regular file";
    if (fs::exists(st) && !fs::is_regular_file(st)) return "it is not a regular file";
    morvek_atomic_file* f = morvek_atomic_file_begin(path.c_str(), 1);
    if (!f) return std::strerror(errno);
    morvek_atomic_file_abort(f);
    return "";
}

int run_mod_plugin_audit(int argc, char** argv) {
    std::vector<fs::path> paths;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--audit-mod-plugins") != 0) continue;
        for (int j = i + 1; j < argc && std::strncmp(argv[j], "--", 2) != 0; ++j) paths.emplace_back(argv[j]);
        break;
    }
    // The program's own packages declare its built-ins for any roots.
    const ModPluginAudit audit = mod_audit_registered_plugins(paths, exe_dir_from_argv(argv[0]) / "mods" / "bundled");
    std::printf("mod plugin audit: %zu manifest(s), %zu declared id(s), %zu registered id(s)\n",
                size_t(audit.manifest_count), audit.declared_ids.size(), mod_registered_plugin_ids().size());
    for (const std::string& e : audit.manifest_errors) std::printf("  manifest error: %s\n", e.c_str());
    for (const std::string& id : audit.undeclared_ids) std::printf("  UNDECLARED (can never run): %s\n", id.c_str());
    for (const std::string& id : audit.unregistered_ids)
        std::printf("  UNREGISTERED (not in this program): %s\n", id.c_str());
    const bool pass = !paths.empty() && audit.manifest_errors.empty() && audit.undeclared_ids.empty() &&
                      audit.unregistered_ids.empty();
    std::printf("mod plugin audit: %s\n", pass ? "PASS" : "FAIL");
    return pass ? 0 : 1;
}

void print_usage() {
    std::printf(
        "usage: kestravo [options] [BIOS]\n"
        "  --disc PATH           disc image (.cue, .bin, .img, .iso, .chd)\n"
        "  --bios PATH           PlayStation BIOS image (512 KB)\n"
        "  --game PATH           title configuration (game.toml)\n"
        "  --memcard-dir PATH    folder for the memory cards\n"
        "  --renderer NAME       software, opengl or vulkan\n"
        "  --window-title TEXT   title of the game window\n"
        "  --debug-port N        start the local debug server on port N (1-65535;\n"
        "                        PSX_DEBUG_SERVER=0 keeps it off)\n"
        "  --launcher | --no-launcher       show the launcher first, or start directly\n"
        "  --game-mode | --no-game-mode     full-screen game mode on or off\n"
        "  --headless | --headless-opengl | --hidden-window\n"
        "                        run without a window; no dialog ever opens\n"
        "  --netplay, --net-slot N, --net-bind ADDR, --net-peer ADDR, --net-delay N,\n"
        "  --net-input-player N, --net-session-id N   netplay launch\n"
        "  --replay FILE, --replay-verdict FILE, --replay-fast\n"
        "  --launcher-disc-check, --netplay-query FILE, --audit-mod-plugins MANIFEST...\n"
        "  --regional-probe, --regional-select-only, --regional-exec-probe,\n"
        "  --regional-ui-route-probe   the build a package of regional builds picks\n"
        "  --capture-out DIR, --capture-size WxH, --capture-from N, --capture-to N,\n"
        "  --capture-every N, --capture-format png|ppm, --capture-wav FILE\n"
        "                        headless capture of frames and sound\n"
        "  --input-script FILE   controller input from a script\n"
        "  --load-state FILE     start from a save state\n"
        "  --exit-at-frame N     end the run at frame N\n"
        "  --help, --help-env, --version   this text, the environment variables, the version\n"
        "  --help-manifest       the keys of a mod's manifest.toml, as Markdown\n");
}

// Broken copies kept beside settings.toml: ".bad" the newest, then ".bad.1"
// up to ".bad.<kKeptBadCopies - 1>", the oldest dropped.
constexpr int kKeptBadCopies = 4;

fs::path bad_copy(const fs::path& settings_path, int n) {
    return fs::path(settings_path.native() + ".bad" + (n ? "." + std::to_string(n) : std::string()));
}

// A settings.toml the reader could not parse is kept under ".bad" (earlier
// broken copies move one number up) and the player is told why, and that
// every setting in it was ignored.
void set_aside_broken_settings(const fs::path& settings_path, const std::string& reason) {
    std::error_code ec;
    fs::remove(bad_copy(settings_path, kKeptBadCopies - 1), ec);
    for (int n = kKeptBadCopies - 1; n > 0; --n) {
        std::error_code move_ec;
        if (fs::exists(bad_copy(settings_path, n - 1), move_ec))
            fs::rename(bad_copy(settings_path, n - 1), bad_copy(settings_path, n), move_ec);
    }
    const fs::path bad = bad_copy(settings_path, 0);
    ec.clear();
    fs::rename(settings_path, bad, ec);
    // A file that could not be read (too large, no permission) is set aside
    // the same way, but it has no syntax error to fix.
    const bool syntax = reason.rfind("TOML syntax error", 0) == 0;
    std::string text = std::string("settings.toml ") + (syntax ? "has a TOML syntax error" : "could not be read") +
                       ", so ALL settings in it were ignored this run (renderer, BIOS/disc paths, everything).\n\n";
    text += reason + "\n\n";
    text += ec ? "The broken file was left at:\n" + psx_path::utf8(settings_path)
               : "The broken file was preserved as:\n" + psx_path::utf8(bad);
    text += syntax ? "\n\nFix the syntax error and put the file back as settings.toml; until then the defaults apply."
                   : "\n\nMake it a readable file of at most 16 MiB and put it back as settings.toml; until then the "
                     "defaults apply.";
    launcher_warning("Settings file ignored", text.c_str());
}

int create_cli_memcard_dir(StartupOptions& o, const char* argv0) {
    fs::path dir(o.memcard_dir);
    if (!host_path_is_absolute(dir)) dir = exe_dir_from_argv(argv0) / dir;
    dir = dir.lexically_normal();
    o.card_path[0].clear();
    o.card_path[1].clear();
    std::error_code ec;
    fs::create_directories(dir, ec);
    std::error_code dir_ec;
    if (ec || !fs::is_directory(dir, dir_ec)) {
        const std::string err = ec ? ec.message() : std::string("not a folder");
        std::fprintf(stderr, "psxmorvek: cannot create --memcard-dir %s: %s\n", psx_path::utf8(dir).c_str(),
                     err.c_str());
        const std::string msg = "The folder for memory cards could not be created, so the game cannot start.\n\n" +
                                psx_path::utf8(dir) + "\n" + err;
        return refuse_start("memcard_dir", "Save folder could not be created", msg.c_str(),
                            launcher_player_message_seq());
    }
    o.memcard_dir = psx_path::utf8(dir);
    std::printf("psxmorvek: CLI writable-state directory = %s\n", o.memcard_dir.c_str());
    return 0;
}

// The values in force for what the player's settings.toml holds, as the
// session will use them: the baseline's, except for the display, audio and
// rewind choices the session takes from the request record as written.
void report_player_settings(const UserSettings& settings, const std::map<std::string, std::string>& in_force) {
    static const char* const kRequested[] = {
        "video.internal_resolution", "video.crt_filter",     "video.scanlines",
        "video.scanline_strength",   "video.antialiasing",   "video.texture_filtering",
        "video.fmv_filter",          "audio.spu_hq",         "video.rewind",
        "video.rewind_depth",        "video.rewind_interval"};
    std::string line;
    each_player_setting([&](const PlayerSettingSpec& spec) {
        const std::string id = player_setting_id(spec);
        std::string text;
        if (!player_setting_typed_get(settings, id, &text)) return;
        const bool requested = std::find(std::begin(kRequested), std::end(kRequested), id) != std::end(kRequested);
        auto it = in_force.find(id);
        line += " " + id + "=" + (requested || it == in_force.end() ? text : it->second);
    });
    const auto flag = [&](const char* name, bool has, long value) {
        if (has) line += std::string(" ") + name + "=" + std::to_string(value);
    };
    flag("video.fullscreen", settings.has_fullscreen, g_startup.fullscreen);
    flag("video.vsync", settings.has_vsync, g_startup.video_vsync);
    flag("video.window_width", settings.has_window_width, g_session_options.video_win_w);
    flag("video.render_thread", settings.has_render_thread, g_session_options.render_thread);
    flag("video.present_thread", settings.has_present_thread, g_session_options.present_thread);
    flag("video.frame_generation", settings.has_frame_generation, g_session_options.frame_generation);
    if (settings.has_language) line += " localization.language=" + settings.language;
    flag("hotkeys.rewind_pad", settings.has_rewind_pad, g_hotkeys.pad_rewind);
    flag("hotkeys.save_state_menu_pad", settings.has_save_state_menu_pad, g_hotkeys.pad_save_state_menu);
    flag("hotkeys.fast_forward_pad", settings.has_fast_forward_pad, g_hotkeys.pad_fast_forward);
    flag("hotkeys.fast_forward_toggle_pad", settings.has_fast_forward_toggle_pad, g_hotkeys.pad_fast_forward_toggle);
    if (settings.has_fast_forward_speed) {
        char speed[32];
        std::snprintf(speed, sizeof speed, " hotkeys.fast_forward_speed=%.1f", g_hotkeys.fast_forward_preference);
        line += speed;
    }
    if (settings.has_fast_forward_mode)
        line += std::string(" hotkeys.fast_forward_mode=") + (g_hotkeys.fast_forward_toggle_mode ? "toggle" : "hold");
    flag("controller.jogcon_force_feedback", settings.has_jogcon_force_feedback, psx_jogcon_ffb_player_enabled());
    if (!line.empty()) std::printf("psxmorvek: player settings in effect:%s\n", line.c_str());
}

// The title configuration a disc carries beside it ("<stem>.game.toml"), or "".
fs::path title_config_beside_disc(const fs::path& disc) {
    if (disc.empty()) return {};
    fs::path beside = disc.parent_path() / (disc.stem().string() + ".game.toml");
    std::error_code ec;
    return fs::is_regular_file(beside, ec) ? beside : fs::path();
}

// The title configuration a disc carries beside it, for whichever road
// named the disc: the command line, the launcher's choice (both set
// disc_given), else the disc the launcher remembers.
fs::path disc_title_config(const StartupOptions& o, const char* argv0) {
    return title_config_beside_disc(o.disc_given ? fs::path(o.disc_path) : read_cached_path(argv0, "disc.cfg"));
}

// The title configuration and how it was found, in words for its lines.
fs::path title_config_path(const StartupOptions& o, const char* argv0, const char** how) {
    *how = "named by --game";
    if (o.config_given) {
        fs::path p(o.config_path);
        if (host_path_is_absolute(p)) return p;
        fs::path found = resolve_existing_runtime_path(o.config_path, argv0);
        return found.empty() ? p : found;
    }
    // Each build of a regional package carries its own title beside it.
    if (!regional::profiles.empty()) {
        *how = "beside this regional build";
        return regional::self.parent_path() / "game.toml";
    }
    *how = "named after the program";
    fs::path p = exe_specific_game_config(argv0);
    if (p.empty()) *how = "found in the program's folders", p = resolve_existing_runtime_path("game.toml", argv0);
    // A disc may carry its title beside it (the bundled demo does): the disc
    // named on the command line, else the one the launcher remembers.
    if (p.empty()) {
        const fs::path beside = disc_title_config(o, argv0);
        if (!beside.empty()) *how = "found beside the disc", p = beside;
    }
    return p;
}

void apply_game_mode(StartupOptions& o, const char* argv0) {
    PsxGameModeInputs in{psx_host_option("PSX_GAME_MODE"), std::getenv("XDG_CURRENT_DESKTOP"),
                         std::getenv("GAMESCOPE_WAYLAND_DISPLAY"), std::getenv("SteamGamepadUI"), o.game_mode};
    const char* source = nullptr;
    if (!psx_game_mode_detect(&in, &source) || psx_host_quiet()) return;
    std::error_code ec;
    const fs::path remembered = read_cached_path(argv0, "disc.cfg");
    const bool disc_known = o.disc_given || (!o.disc_path.empty() && fs::exists(o.disc_path, ec)) ||
                            (!remembered.empty() && fs::exists(remembered, ec));
    if (disc_known && !o.launcher_forced) o.no_launcher = true;
    const char* reason = "launcher first (no disc set up yet)";
    if (o.no_launcher) {
        g_startup.fullscreen = 1;
        reason = "no launcher";
    }
    std::printf("psxmorvek: game mode (%s): fullscreen, %s\n", source ? source : "", reason);
}

// A boot serial in the title's own form (AAAA_NNN.NN), from its executable's name.
std::string boot_serial_of(const fs::path& exe) {
    const std::string name = psx_path::utf8(exe.filename());
    if (name.size() != 11 || name[4] != '_' || name[8] != '.') return {};
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool ok =
            i < 4 ? std::isalpha((unsigned char)c) != 0 : i == 4 || i == 8 || std::isdigit((unsigned char)c);
        if (!ok) return {};
    }
    return name;
}

// Reads and applies the title configuration; false (with the refusal
// recorded) when it cannot be read.
bool load_title_config(StartupOptions& o, const fs::path& config_path, const char* config_how, const char* argv0) {
    static std::string s_active_config;
    s_active_config = psx_path::utf8(config_path);
    g_startup.active_config_path = s_active_config.empty() ? nullptr : s_active_config.c_str();
    try {
        const GameConfig cfg = load_game_config(config_path);
        startup_apply_game_config(cfg, config_path, o);
        startup_configure_timing(&cfg.runtime);
        std::printf("psxmorvek: loaded game config %s (%s, %s), %s\n", s_active_config.c_str(), cfg.name.c_str(),
                    cfg.id.c_str(), config_how);
        if (!cfg.name.empty()) g_session_media.picker_game_name = cfg.name;
        g_session_media.title_boot_serial = boot_serial_of(cfg.exe);
        g_session_media.title_id = cfg.id;
        launcher_start_note_title(&cfg, argv0, exe_dir_from_argv(argv0) / "settings.toml");
    } catch (const OverlayToolchainError& e) {
        // The overlay toolchain's start refused (a damaged compiler store).
        std::fprintf(stderr, "psxmorvek: %s\n", e.what());
        psx_start_refusal_set("overlay_toolchain", "Overlay compiler unavailable", e.what());
        psx_crash_trace_set_exit_origin("start_refused");
        return false;
    } catch (const std::exception& e) {
        if (o.config_given)
            std::fprintf(stderr, "psxmorvek: failed to load --game %s: %s\n", s_active_config.c_str(), e.what());
        else
            std::fprintf(stderr, "psxmorvek: failed to load the title configuration %s (%s): %s\n",
                         s_active_config.c_str(), config_how, e.what());
        const std::string msg =
            std::string("This program could not read its configuration file and cannot start.\n\n") + e.what() +
            "\n\n" + s_active_config;
        psx_start_refusal_set("config_unreadable", "Configuration could not be read", msg.c_str());
        psx_crash_trace_set_exit_origin("start_refused");
        return false;
    }
    return true;
}

// The serial replays name the game by: the disc's boot serial, else the
// title's (its executable's name, then its id).
std::string replay_serial_of(const DiscIdentity& id) {
    if (!id.serial.empty()) return id.serial;
    return !g_session_media.title_boot_serial.empty() ? g_session_media.title_boot_serial : g_session_media.title_id;
}

// The direct start: disc and BIOS for the run, then the session to its end.
int direct_start(StartupOptions& o, const fs::path& config_path, const char* argv0) {
    uint32_t seq = launcher_player_message_seq();
    fs::path disc;
    const bool have_config = !config_path.empty();
    if (o.disc_given || have_config || !o.disc_path.empty() || !read_cached_path(argv0, "disc.cfg").empty()) {
        disc = resolve_disc_for_runtime(o.disc_given ? fs::path() : fs::path(o.disc_path),
                                        o.disc_given ? o.disc_path : std::string(), g_session_media.title_boot_serial,
                                        argv0);
        if (disc.empty() && !disc_wrong_disc_sentence().empty())
            return refuse_start("wrong_disc", "Disc verification failed", disc_wrong_disc_sentence().c_str(), seq);
        // A disc the player named that cannot be used refuses too: booting an
        // empty drive instead would ignore the choice.
        if (disc.empty() && (have_config || o.disc_given)) {
            std::fprintf(stderr, "psxmorvek: no disc image selected; exiting.\n");
            return refuse_start("no_disc", "No disc selected", "No disc image was selected, so the game cannot start.",
                                seq);
        }
    }
    if (!o.window_title.empty()) g_startup.window_title = o.window_title;

    // After Play: the player's mods are put in force for the disc that runs;
    // a match runs the mods it agreed on instead.
    seq = launcher_player_message_seq();
    {
        HostLaunchTimingScope step(runtime_commit, nullptr, "mods");
        std::string why;
        if (o.netplay.enabled) {
            if (!netplay_commit_mods(disc, &why)) {
                std::fprintf(stderr, "psxmorvek: cannot clear mods for netplay: %s\n", why.c_str());
                return refuse_start("mods", "Mods could not be switched off", why.c_str(), seq);
            }
        } else if (!mod_runtime_commit(disc, &why, true)) {
            std::fprintf(stderr, "psxmorvek: cannot launch with selected mods: %s\n", why.c_str());
            const std::string text = "The game cannot start with the selected mods.\n\n" + why;
            return refuse_start("mods", "Mods could not be applied", text.c_str(), seq);
        }
        step.set_ok(true);
    }
    text_xlate_set_language(o.language.c_str());  // the launcher may have changed it

    seq = launcher_player_message_seq();
    const fs::path bios = resolve_bios_for_runtime(o.bios_path, argv0, o.bios_given);
    if (bios.empty()) {
        std::fprintf(stderr, "psxmorvek: no BIOS selected; exiting.\n");
        return refuse_start("no_bios", "No PlayStation BIOS selected",
                            "No PlayStation BIOS was selected, so the game cannot start.", seq);
    }

    SessionRequest request;
    request.bios = psx_path::utf8(bios);
    request.disc = disc.empty() ? std::string() : session_disc_path(disc);
    request.memcard_dir = o.memcard_dir;
    for (int port = 0; port < 2; ++port) {
        request.pad_source[port] = o.pad_source[port];
        request.pad_kind[port] = o.pad_kind[port];
        request.pad_deadzone[port] = o.pad_deadzone[port];
        request.card_path[port] = o.card_path[port];
        request.card_enabled[port] = o.card_enabled[port];
    }
    request.pad_global_deadzone = o.pad_global_deadzone;
    request.volume = o.volume;
    request.audio_buffer_ms = o.audio_buffer_ms;
    request.audio_device = o.audio_device;
    request.have_title = have_config;
    request.title_exe = psx_path::utf8(o.title_program);
    request.title_load = o.title_load;
    request.title_entry = have_config ? o.title_entry : 0;
    request.renderer = o.renderer;
    request.netplay = o.netplay;
    if (o.replay_given) request.replay = o.replay_path;
    if (o.replay_verdict_given) request.replay_verdict = o.replay_verdict;
    request.replay_fast = o.replay_fast;
    const DiscIdentity id =
        request.disc.empty() ? DiscIdentity{} : identify_disc(fs::u8path(request.disc), "", 0, false, false, nullptr);
    request.replay_serial = replay_serial_of(id);
    request.disc_serial = id.serial;
    request.disc_region = id.region;
    request.debug_port = o.debug_port;
    request.argv0 = argv0;
    if (int rc = session_bring_up(request, seq)) {
        session_teardown();
        // A room's match this host cannot qualify for goes back to the room.
        if (!launcher_refused_match_returns_to_room(session_host_refusal())) return rc;
        if (const int back = launcher_lobby_rematch(o, config_path, argv0, false, false); back >= 0) return back;
        return direct_start(o, config_path, argv0);
    }
    session_run();
    const bool to_room = launcher_match_returns_to_room();
    session_end();
    if (const int rc = session_relaunch_if_asked(g_startup.main_argc, g_startup.main_argv); rc >= 0) return rc;
    MenuHostFrontEndReturn back;
    const bool to_front_end = menu_host_take_front_end(&back);
    if (to_room || to_front_end) {
        if (const int rc = launcher_lobby_rematch(o, config_path, argv0, back.launch_to_start, back.from_menu); rc >= 0)
            return rc;
        return direct_start(o, config_path, argv0);
    }
    return session_exit_status();
}

}  // namespace

int psx_startup_main(int argc, char** argv) {
    // Plug-ins registered in static constructors; from here on the registry is only read.
    mod_plugin_registry_seal();
    const char* argv0 = argc > 0 ? argv[0] : nullptr;
    psx_disc_warning_set("");
    g_startup.main_argc = argc;
    g_startup.main_argv = argv;
    startup_env_apply(StartupEnvStage::Process);
    if (has_argument(argc, argv, "--help-env")) {
        startup_env_print_rows();
        return 0;
    }
    if (has_argument(argc, argv, "--help-manifest")) {
        std::fputs(mod_manifest_reference_markdown().c_str(), stdout);
        return 0;
    }
    if (has_argument(argc, argv, "--help") || has_argument(argc, argv, "-h")) {
        print_usage();
        return 0;
    }
    if (has_argument(argc, argv, "--version")) {
        std::printf("kestravo %s\n", KESTRAVO_VERSION);
        return 0;
    }
    if (check_deprecated_switches(argc, argv)) return 1;
    // A package of regional builds hands the start to the one made for the disc.
    if (const int rc = regional::startup(argc, argv); rc != -1) return rc;

    std::setvbuf(stdout, nullptr, _IOLBF, 512);
    std::setvbuf(stderr, nullptr, _IOLBF, 512);
    std::fprintf(stderr, "psxmorvek: main() entered\n");
    std::fprintf(stderr, "psxmorvek: execution=%s identity=%s\n", "ENHANCED", KESTRAVO_EXECUTION_IDENTITY);
    std::fflush(stderr);
    launcher_boot_timing_mark("host:main_enter");

    if (has_argument(argc, argv, "--audit-mod-plugins")) return run_mod_plugin_audit(argc, argv);
    if (has_argument(argc, argv, "--setup-selfcheck")) {
        std::error_code ec;
        return setup_host_selfcheck(std::filesystem::current_path(ec).string(), exe_dir_from_argv(argv[0]).string());
    }
    static const PsxStartReportWriters kStartReport = {.start_refused = psx_start_refusal_json,
                                                       .launcher_status = psx_start_launcher_status_json,
                                                       .disc_warning = psx_disc_warning_json};
    psx_crash_trace_attach_start_report(&kStartReport);
    static const PsxOverlayCompileReportWriters kOverlayReport = {
        .report = overlay_autocompile_report_json, .degraded_reason = overlay_autocompile_degraded_reason};
    psx_crash_trace_attach_overlay_compile(&kOverlayReport);
    psx_crash_trace_install_handlers();
    bios_phase_report_install();
    freeze_heartbeat_attach_fatal();
    psx_netplay_session_attach();
    launcher_boot_timing_mark("host:crash_handlers");

    StartupOptions o;
    psx_netplay_config_defaults(&o.netplay);
    if (const char* refused = psx_netplay_apply_env(&o.netplay)) o.option_refused = refused;

    // Command line, then the quiet-mode rules.
    startup_parse_command_line(argc, argv, o);
    startup_read_renderer_env(o);
    if (!o.disc_given && !regional::selected_disc.empty()) o.disc_path = regional::selected_disc, o.disc_given = true;
    if (o.debug_port_refused) {
        const std::string why = "--debug-port needs a port number from 1 to 65535, not \"" + o.debug_port_text + "\"";
        std::fprintf(stderr, "psxmorvek: %s\n", why.c_str());
        psx_start_refusal_set("debug_port", "Debug port refused", why.c_str());
        psx_crash_trace_set_exit_origin("start_refused");
        return 1;
    }
    if (!o.option_refused.empty()) {
        // The capture layer has printed the reason already.
        const std::string why = o.option_refused + " was refused; see the line above";
        psx_start_refusal_set("option_refused", "Option refused", why.c_str());
        psx_crash_trace_set_exit_origin("start_refused");
        return 1;
    }
    // A host that waits for its guest plays under a drawn session id unless
    // one was named.
    {
        const char* v = psx_host_option("PSX_NET_SESSION_ID");
        psx_netplay_draw_session_id(&o.netplay, o.net_session_named || (v && *v));
    }
    if (o.replay_verdict_given) {
        // A verdict that cannot be written would end a long run with no result.
        if (const std::string why = verdict_unwritable(o.replay_verdict); !why.empty()) {
            const std::string line = "cannot write --replay-verdict " + o.replay_verdict + ": " + why;
            std::fprintf(stderr, "psxmorvek: %s\n", line.c_str());
            psx_start_refusal_set("replay_verdict", "Replay verdict refused", line.c_str());
            psx_crash_trace_set_exit_origin("start_refused");
            return 2;
        }
        // It is replaced there through a temporary; a killed run's goes now.
        const fs::path folder = fs::path(o.replay_verdict).parent_path();
        morvek_atomic_file_sweep_leftovers(folder.empty() ? "." : folder.c_str());
    }
    g_headless = o.headless;
    g_headless_opengl = o.headless_opengl;
    g_hidden_window = o.hidden_window;
    g_startup.replay_cli_path = o.replay_given ? o.replay_path.c_str() : nullptr;
    g_startup.replay_cli_verdict = o.replay_verdict_given ? o.replay_verdict.c_str() : nullptr;
    g_startup.replay_cli_fast = o.replay_fast;
    if (startup_env_on("PSX_HEADLESS")) {
        g_headless = 1;
        o.no_launcher = true;
    }
    if (psx_capture_requested()) {
        // Only an unpaced capture hides the window (and takes OpenGL unless told);
        // --exit-at-frame or --load-state alone leave the player's window.
        if (psx_capture_unpaced()) {
            g_hidden_window = 1;
            if (o.renderer < 0) o.renderer = 1;
        }
        // A launcher script driving a paced run (--exit-at-frame alone) keeps
        // the plain road's launcher: the script presses PLAY, the count runs.
        const char* script = psx_host_option("LQV_SCRIPT");
        const bool scripted = !psx_capture_unpaced() && script && *script;
        if (!scripted) o.no_launcher = true;
        psx_start_set_interactive(scripted && start_is_interactive(o.launcher_forced, o.no_launcher, false));
    } else {
        psx_start_set_interactive(psx_host_quiet() ? false
                                                   : start_is_interactive(o.launcher_forced, o.no_launcher, false));
    }
    if (startup_env_on("PSX_HIDDEN_WINDOW")) g_hidden_window = 1;

    // Title configuration.
    const char* config_how = "";
    fs::path config_path = title_config_path(o, argv0, &config_how);
    if (!config_path.empty()) {
        if (!load_title_config(o, config_path, config_how, argv0)) return 1;
    } else {
        if (o.debug_port < 0) o.debug_port = 4370;
        startup_configure_timing(nullptr);
        launcher_start_note_title(nullptr, argv0, exe_dir_from_argv(argv0) / "settings.toml");
    }
    launcher_boot_timing_mark("host:game_config_done");
    if (o.debug_port_given) {
        debug_server_request(1);
        // The variable wins over the option; say so rather than listen nowhere in silence.
        const char* env = psx_host_option("PSX_DEBUG_SERVER");
        if (env && std::strcmp(env, "0") == 0)
            std::printf("psxmorvek: PSX_DEBUG_SERVER=0 keeps the debug server off; --debug-port %d is not used\n",
                        o.debug_port);
    }

    // User settings.
    const fs::path exe_dir = exe_dir_from_argv(argv0);
    const fs::path settings_path = exe_dir / "settings.toml";
    // The launcher and the in-game menus wear the title's theme overrides.
    launcher_theme_load_game_overrides(psx_path::utf8(exe_dir / "assets" / "theme_game.ini").c_str());
    morvek_atomic_file_sweep_leftovers(
        psx_path::utf8(exe_dir).c_str());  // settings, cfg and options files are replaced here
    // The exit trace and the freeze heartbeat are replaced in the working folder.
    {
        std::error_code ec;
        const fs::path cwd = fs::current_path(ec);
        if (!ec && !fs::equivalent(cwd, exe_dir, ec)) morvek_atomic_file_sweep_leftovers(psx_path::utf8(cwd).c_str());
    }
    // Read and parsed once; the migration and the provider below work on this.
    ConfigValue settings_doc;
    UserSettings settings = load_user_settings(settings_path, &settings_doc);
    // A file that does not parse is reported once, below, and not migrated.
    if (!settings.file_unreadable) {
        std::string legacy_error;
        bool rewritten = false;
        if (!preserve_legacy_player_settings(settings_path, &settings_doc, &legacy_error, config_path, &rewritten))
            std::fprintf(stderr, "psxmorvek: legacy player settings were not preserved: %s\n", legacy_error.c_str());
        if (rewritten) settings = user_settings_from_document(settings_doc);
    }
    if (settings.file_unreadable) {
        if (!settings.file_refused) set_aside_broken_settings(settings_path, settings.parse_error);
        settings = UserSettings{};
    }
    for (const std::string& r : settings.refused)
        std::fprintf(stderr, "psxmorvek: settings.toml %s; the default stays\n", r.c_str());
    bool keep_intro = g_bios_boot_prefs.keep_intro;
    int32_t audio_buffer_ms = o.audio_buffer_ms;
    apply_extra_player_settings(settings, keep_intro, audio_buffer_ms);
    const bool skip_launcher = settings.has_skip_launcher && settings.skip_launcher;
    if (!psx_host_quiet() && !psx_capture_requested())
        psx_start_set_interactive(start_is_interactive(o.launcher_forced, o.no_launcher, skip_launcher));
    startup_apply_user_settings(settings, argv0, o);
    g_bios_boot_prefs.keep_intro = keep_intro;
    o.audio_buffer_ms = audio_buffer_ms;

    if (o.memcard_dir_given) {
        if (int rc = create_cli_memcard_dir(o, argv0)) return rc;
    } else if (o.memcard_dir.empty()) {
        o.memcard_dir = psx_path::utf8(exe_dir);
    }

    std::map<std::string, std::string> baseline = player_settings_baseline(
        g_bios_boot_prefs.fast_boot, g_bios_boot_prefs.bios_hle, keep_intro, audio_buffer_ms, fs::path(o.memcard_dir));
    report_player_settings(settings, baseline);
    player_settings_configure(settings_path, settings, std::move(baseline));

    if (!config_path.empty())
        game_options_start(config_path, game_options_file_path(o.memcard_dir, exe_dir, o.title_id));

    if (o.title_entry) fntrace_set_game_range(o.title_entry);
    // A precision-geometry request left by an earlier session must not
    // outlive it: the mods loading now ask afresh.
    psx_pgxp_session_reset();
    std::string mod_error;
    if (!mod_runtime_initialize(exe_dir / "mods", o.title_id, o.title_entry, o.title_program, &mod_error))
        std::fprintf(stderr, "psxmorvek: mods unavailable: %s\n", mod_error.c_str());
    // Translation tables sit in translations/ beside the program.
    text_xlate_init(psx_path::utf8(exe_dir).c_str(), o.language.c_str());

    launcher_boot_timing_mark("host:pre_overlay_worker");
    if (o.launcher_disc_check) return launcher_disc_check(o, config_path, argv0);
    apply_game_mode(o, argv0);

    // The launcher's own reading of its switches (before a "--") and of the
    // player's wish to skip it.
    std::vector<char*> args(argv, argv + argc);
    args.push_back(nullptr);
    int32_t args_count = argc;
    const int32_t switch_kind = morvek_launcher_parse_cli_args(&args_count, args.data());
    const bool launcher_runs =
        o.launcher_forced || (!psx_host_option("PSX_NO_LAUNCHER") && !o.no_launcher &&
                              !morvek_launcher_cli_should_skip(switch_kind, skip_launcher ? 1 : 0));
    // A quiet run (headless or a hidden window) never shows the launcher
    // unless it is asked for by name.
    if (launcher_runs && (o.launcher_forced || !psx_host_quiet())) {
        if (!o.netplay_query.empty()) return launcher_netplay_query(o, argv0);
        if (const int rc = launcher_start_run(o, config_path, argv0); rc >= 0) return rc;
        // A disc chosen in the launcher brings the title it carries, as the
        // same disc named on the command line would.
        if (config_path.empty() && o.disc_given) {
            config_path = disc_title_config(o, argv0);
            if (!config_path.empty() && !load_title_config(o, config_path, "found beside the disc", argv0)) return 1;
        }
    }
    return direct_start(o, config_path, argv0);
}
