/*
 * Moves the title's configuration, then the player's settings, then environment overrides into
 * StartupOptions and the runtime's globals. Each layer writes over the one before, so
 * startup_apply_game_config has to run before startup_apply_user_settings, which itself ends with
 * the environment's rows. Command-line choices already stand in StartupOptions and are kept by
 * tests for an empty path, a negative number or a "given" flag. What does not fit in
 * StartupOptions goes to shared state such as g_startup, g_session_options, g_hotkeys and
 * g_bios_boot_prefs, which console bring-up reads in part later. Timing is a separate step that
 * also works without a title.
 */
#include "config_handoff.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "bios_boot_mode.h"
#include "input/controller_rumble.h"
#include "input/host_hotkeys.h"
#include "input/player_seats.h"
#include "input/port_sampling.h"
#include "psx_debug_server.h"
#include "psx_frame_pacing.h"
#include "psx_frame_pass.h"
#include "psx_host_options.h"
#include "psx_lobby.h"
#include "psx_mnet.h"
#include "psx_vsync_query.h"
#include "psx_clock_scale.h"
#include "psx_code_tracking.h"
#include "psx_disc_identity.h"
#include "psx_startup_disc.h"
#include "psx_host_paths.h"
#include "psx_idle_skip.h"
#include "psx_poll_skip.h"
#include "psx_memory.h"
#include "psx_mod_services.h"
#include "psx_mod_sites.h"
#include "psx_precise.h"
#include "psx_mod_netplay.h"
#include "psx_scheduler.h"
#include "psx_session_options.h"
#include "runtime_paths.h"
#include "psx_overlay_config_hash.h"
#include "psx_overlay_toolchain.h"
#include "startup_env.h"
#include "startup_globals.h"
#include "netplay_host_profiles.h"
#include "title_handoff.h"
#include "widescreen_handoff.h"
#include "psx_ws_projection.h"

// The one instance of the shared start-up state. This code fills it, and console bring-up later
// reads the vsync choice and the legacy pad setting from it, so both must be settled before the
// console is brought up.
StartupState g_startup;

namespace PSXMorvekV4 {

// Runs before the player's settings, because most values written here are defaults that those
// settings may replace. The disc path and the debug port are filled in only where the options
// still hold no choice.
void startup_apply_game_config(const GameConfig& cfg, const std::filesystem::path& config_path, StartupOptions& o) {
    // fmv_state reports the title's movie-skip values and where they came from.
    debug_server_set_fmv_config(cfg.runtime.auto_skip_fmv ? 1 : 0, uint32_t(cfg.runtime.fmv_skip_total_table),
                                uint32_t(cfg.runtime.fmv_skip_movie_id), cfg.runtime.fmv_skip_no_xa_hold,
                                psx_path::utf8(config_path).c_str());
    startup_note_host_profiles(cfg);
    // Whether rooms of this title agree on their mods before a match.
    mod_runtime_set_netplay_content_negotiation(cfg.netplay_content_negotiation);
    // Clamped to the two direct ports: 0 or a negative count becomes 1, and 4 becomes 2.
    g_startup.offline_pad_count = cfg.players < 1 ? 1 : cfg.players > 2 ? 2 : cfg.players;
    g_startup_discs.metadata_roster = cfg.discs;
    g_startup_discs.serials = cfg.disc_serials;
    g_startup_discs.netplay_fps = cfg.netplay_required_disc_fps;
    g_startup_discs.program_discs.assign(cfg.program_discs.begin(), cfg.program_discs.end());
    // Starts from a fresh value so that fields not assigned below hold their defaults, not what an
    // earlier call left there.
    g_startup_discs.netplay_expect = NetplayDiscExpect{};
    g_startup_discs.netplay_expect.require_full_cue = cfg.netplay_require_cue;
    g_startup_discs.netplay_expect.track_count = cfg.netplay_required_tracks;
    // The flag travels beside the address so that a required lead-out of 0 can be told from no
    // requirement at all.
    g_startup_discs.netplay_expect.check_leadout = cfg.netplay_has_required_leadout_lba;
    g_startup_discs.netplay_expect.leadout_lba = cfg.netplay_required_leadout_lba;
    g_startup_discs.netplay_expect.toc_fingerprint = cfg.netplay_required_disc_fp;
    // The accessor returns a reference, so this assignment changes the stored requirement itself;
    // the next line works the same way.
    required_disc_sha256() = cfg.required_disc_sha256;
    required_disc_fps() = cfg.required_disc_fps;
    // The discs of the set that belong to this program. The result may be empty, so front() below
    // is called only after an empty() test.
    const std::vector<std::filesystem::path> own = disc_roster_program_subset(cfg.discs, g_startup_discs.program_discs);
    if (!cfg.program_discs.empty() && !own.empty())
        std::printf("psxmorvek: program of a %zu-disc set; this build boots %zu of them (first: set disc %d)\n",
                    cfg.discs.size(), own.size(), cfg.program_discs.front());
    // A path already in the options stays. Otherwise the first of the program's own discs becomes
    // the default, which a disc path in the player's settings can still replace.
    if (!own.empty() && o.disc_path.empty()) o.disc_path = psx_path::utf8(own.front());
    o.language = cfg.runtime.language;
    // Paths the settings writer stores are made relative to the title's folder.
    set_user_settings_install_root(config_path.parent_path());
    o.audio_buffer_ms = cfg.runtime.buffer_ms;
    o.title_id = cfg.id;
    o.title_entry = cfg.entry_pc;
    // The entry point is kept twice: in the options, and here for the BIOS boot preferences, which
    // do not see the options.
    g_bios_boot_prefs.title_entry = cfg.entry_pc;
    // The title's VSync-query routine and its known waiting loops.
    if (cfg.vsync_query_func) {
        psx_vsync_query_hle_configure(cfg.vsync_query_func, cfg.vsync_query_gpustat_ptr_addr,
                                      cfg.vsync_query_timer1_ptr_addr, cfg.vsync_query_timer1_cache_addr,
                                      cfg.vsync_query_counter_addr);
        std::printf("psxmorvek: VSync-query fast path at 0x%08X\n", cfg.vsync_query_func);
    }
    // The event-horizon rows stand outside the test above, so a title can use them without naming
    // a VSync-query routine.
    if (cfg.event_horizon_any) psx_vsync_query_hle_set_horizon_any(1);
    for (uint32_t site : cfg.event_horizon_sites) psx_vsync_query_hle_add_event_horizon_site(site);
    for (uint32_t site : cfg.event_horizon_extra_sites) psx_vsync_query_hle_add_extra_event_horizon_site(site);
    o.title_load = cfg.load_address;
    o.title_program = cfg.exe;

    // Controller defaults of the title; the serial port takes its own at
    // bring-up (its reset would drop them before).
    const RuntimeConfig& rt = cfg.runtime;
    // The comma joins both assignments into the single statement that the test guards, so the two
    // ports' modes are set together or not at all.
    if (rt.pad_modes_set) o.pad_kind[0] = rt.p1_mode, o.pad_kind[1] = rt.p2_mode;
    if (rt.p1_device_set) o.pad_source[0] = rt.p1_device;
    if (rt.p2_device_set) o.pad_source[1] = rt.p2_device;
    // The title has one dead zone for both ports; the player's settings can later replace it port
    // by port.
    if (rt.deadzone_set) o.pad_deadzone[0] = o.pad_deadzone[1] = rt.deadzone;
    if (rt.anti_deadzone_set) g_seats.anti_deadzone = rt.anti_deadzone;
    g_startup.title_sio.legacy_pad_config = rt.legacy_pad_config;
    if (cfg.runtime.turbo_loads_set || cfg.runtime.offer_turbo_loads_set)
        std::printf(
            "psxmorvek: game.toml [runtime] %s%s%s is DEPRECATED and ignored; load acceleration is off unless the "
            "player enables the \"Fast Loading (host pacing)\" mod. Remove the key from game.toml.\n",
            cfg.runtime.turbo_loads_set ? "turbo_loads" : "",
            cfg.runtime.turbo_loads_set && cfg.runtime.offer_turbo_loads_set ? " / " : "",
            cfg.runtime.offer_turbo_loads_set ? "offer_turbo_loads" : "");
    if (cfg.runtime.memcard_dir_set) o.memcard_dir = psx_path::utf8(cfg.runtime.memcard_dir);
    if (cfg.runtime.window_title_set) g_startup.window_title = cfg.runtime.window_title;
    // Must come before the next line, which makes the port non-negative; in the other order this
    // test could never pass. A port from the title counts as given, while the built-in default
    // does not.
    if (o.debug_port < 0 && cfg.runtime.debug_port_set) o.debug_port_given = true;
    if (o.debug_port < 0) o.debug_port = cfg.runtime.debug_port_set ? cfg.runtime.debug_port : 4370;
    g_startup.openbios_allowed = cfg.runtime.openbios;
    psx_hle_scheduler_set_default(cfg.runtime.hle_scheduler);
    if (!rt.fov_scale_refused.empty())
        std::fprintf(stderr, "psxmorvek: [video] fov_scale ignored (%s); using 1.0 (faithful)\n",
                     rt.fov_scale_refused.c_str());
    // This is the lowest layer of the scale: a valid fov_scale in the player's settings replaces
    // it, and PSX_GTE_FOV_SCALE replaces both.
    g_session_options.fov_scale = rt.fov_scale;
    g_session_options.video_pgxp_mod_only = rt.pgxp_mod_only ? 1 : 0;
    startup_install_patch_sites(cfg);
    title_handoff_apply(cfg.runtime);

    // Overlays load above the title's text; code below the floor is the title's own.
    constexpr uint32_t kPhys = 0x1FFFFFFFu, kFloorBits = 0x1FFF0000u;
    // The mask drops the segment bits to leave a physical offset. A load address of 0x80010000
    // with 0x50000 bytes of text ends at 0x80060000, which gives 0x60000.
    const uint32_t text_end = (cfg.load_address + cfg.text_size) & kPhys;
    // An end at or below 0x10000 is not taken as a floor, and the global keeps the value it had.
    if (text_end >= 0x10001u) g_overlay_region_floor = text_end;
    const uint32_t load = cfg.load_address & kPhys;
    // Taken only when the image starts above 0x10000 and below the floor as it stands here, before
    // the two overrides that follow. A title loaded at exactly 0x10000 leaves the global as it
    // was.
    if (load >= 0x10001u && load < g_overlay_region_floor) g_text_image_lo = load;
    // The floor is a physical offset, whether the setting names it through
    // KSEG0/KSEG1 or not: the code tracking and the dispatch compare offsets.
    if (cfg.runtime.overlay_region_floor_set && (cfg.runtime.overlay_region_floor & kFloorBits))
        g_overlay_region_floor = cfg.runtime.overlay_region_floor & kPhys;
    // Read after the title's own setting, so the option wins when both are present. An unset or
    // empty option changes nothing.
    if (const char* v = psx_host_option("PSX_OVERLAY_REGION_FLOOR"); v && *v) {
        char* end = nullptr;
        // Base 0 lets the prefix choose the notation: 0x for hex, a leading 0 for octal, otherwise
        // decimal.
        const unsigned long floor = std::strtoul(v, &end, 0);
        // Refuses trailing text, values beyond 32 bits and offsets below 0x10000. For example
        // 0x80058000 has floor bits 0x50000 and gives the floor 0x58000, while 0x80008000 has none
        // and is refused, so the earlier floor stays.
        if (*end || floor > 0xFFFFFFFFul || !(floor & kFloorBits))
            std::fprintf(stderr,
                         "psxmorvek: PSX_OVERLAY_REGION_FLOOR=%s not understood (a guest address of 0x10000 or more, "
                         "0x hex); the floor 0x%05X is kept\n",
                         v, g_overlay_region_floor);
        else g_overlay_region_floor = uint32_t(floor) & kPhys;
    }
    std::printf("psxmorvek: overlay_region_floor = 0x%05X (game text end), text_image_lo = 0x%05X\n",
                g_overlay_region_floor, g_text_image_lo);
    // Compiled overlay shards come from the cache beside the program; what
    // the title loads is captured and compiled for the next run.
    if (cfg.runtime.overlay_cache && !cfg.id.empty()) {
        std::error_code ec;
        // The error code form does not throw on a failed read; the overlay toolchain is then left
        // unstarted and start-up goes on. The link names the running binary itself, so the folder
        // does not depend on how argv[0] was written.
        const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (!ec) {
            OverlayToolchainSetup su;
            su.exe_dir = self.parent_path().string();
            su.game_id = cfg.id;
            su.game_toml = config_path.string();
            su.config_hash = overlay_codegen_config_hash(cfg);
            su.overlay_cache = true;
            su.capture_history = cfg.runtime.overlay_capture_history;
            su.autocompile_cmd = cfg.runtime.overlay_autocompile_cmd;
            su.autocompile_cmd_tcc = cfg.runtime.overlay_autocompile_cmd_tcc;
            su.backend = cfg.runtime.overlay_backend;
            su.mod_range_hooked = psx_mod_instruction_range_has_hook;
            su.install_root = config_path.parent_path().string();
            su.native_block = cfg.runtime.overlay_native_block;
            overlay_toolchain_start(su);
        }
    }
}

void startup_install_patch_sites(const GameConfig& cfg) {
    // The widescreen sites are installed in two halves, one before and one after the clamp and
    // immediate tables. Keep this call first and its partner at the end of the function.
    startup_widescreen_sites_first(cfg);
    std::vector<PsxDrawDistanceClampSite> clamps;
    for (const DrawDistanceClampSite& c : cfg.draw_distance_clamps)
        clamps.push_back({c.address, c.expected, c.reg, c.max});
    // The array belongs to this function and is gone when it returns, so the pointer is good only
    // for the length of the call. The same holds for the immediate sites below.
    psx_draw_distance_set_clamp_sites(clamps.data(), int(clamps.size()));
    std::vector<PsxModImmediateSite> imms;
    for (const ModImmediateSite& m : cfg.mod_immediate_sites) {
        PsxModImmediateSite s{m.address, m.expected, m.group, uint32_t(m.values.size()), {}};
        for (size_t i = 0; i < m.values.size() && i < 15; ++i) s.values[i] = m.values[i];
        imms.push_back(s);
    }
    psx_mod_immediate_set_sites(imms.data(), int(imms.size()));
    startup_widescreen_sites_last(cfg);
}

// Builds the value byte by byte, lowest address first: bytes 0x34 and 0x12 with a count of 2 give
// 0x1234. A count above 4 still reads four bytes.
uint32_t gcs_gate_read_ram(uint32_t address, uint32_t count) {
    if (!g_psx_ram || count == 0) return 0;
    uint32_t v = 0;
    // The mask is applied to each byte's address, so a read across the end of RAM goes on at its
    // start. The cast comes before the shift because a byte promoted to int could overflow when
    // shifted by 24.
    for (uint32_t i = 0; i < count && i < 4; ++i) v |= uint32_t(g_psx_ram[(address + i) & g_psx_ram_mask]) << (8 * i);
    return v;
}

// Accepts a null title, so every read of the title's values is guarded. The gate array is a local
// and lives until the function returns, which covers the configure call that receives its pointer.
void startup_configure_timing(const RuntimeConfig* title) {
    // The clock applies PSX_GCS_BATCH and PSX_GUEST_CYCLE_SCALE over the
    // title's [timing] values (scale 1 and no gates without a title).
    std::vector<PsxGcsRamGateCfg> gates;
    // Zeroed first, so without a title the gated and batch fields stay off; the scale alone needs
    // its neutral value of 1 set by hand.
    PsxGcsConfig gcs{};
    gcs.guest_cycle_scale = 1;
    if (title) {
        for (const RuntimeConfig::CycleScaleRamGate& g : title->guest_cycle_scale_gates)
            gates.push_back({g.addr, g.size, g.mask, g.value});
        // The lower limit is applied before the cast, since a negative scale would otherwise turn
        // into a huge unsigned one.
        gcs.guest_cycle_scale = uint32_t(title->guest_cycle_scale < 1 ? 1 : title->guest_cycle_scale);
        gcs.guest_cycle_scale_gated = title->guest_cycle_scale_gated;
        gcs.guest_cycle_scale_batch = title->guest_cycle_scale_batch;
    }
    // The pointer is taken once the list is complete, because adding a gate can move the vector's
    // storage. With no gates the count is 0 and the pointer is not meant to be followed.
    gcs.gates = gates.data();
    gcs.gate_count = uint32_t(gates.size());
    gcs.ram_reader = gcs_gate_read_ram;
    psx_guest_cycle_scale_configure(&gcs);

    // Idle skip and precise slices: the environment wins over the title.
    const std::vector<uint32_t> none;
    const std::vector<uint32_t>& sites = title ? title->idle_skip_store_counter_sites : none;
    psx_idle_skip_configure(title && title->idle_skip, title && title->idle_skip_store_counters, sites.data(),
                            int32_t(sites.size()));
    // Three states are passed on: 1 and 0 are the title's own choice, and -1 says that no title
    // made one.
    psx_poll_skip_configure(title ? (title->poll_skip ? 1 : 0) : -1);
    psx_precise_slice_init_from_env();
}

void startup_apply_fov_env() {
    const char* v = psx_host_option("PSX_GTE_FOV_SCALE");
    // Without a value the scale from the title or the player's settings stays in force.
    if (!v || !*v) return;
    char* end = nullptr;
    const double scale = std::strtod(v, &end);
    // The first two tests refuse text with no number and text after the number, so "1.5" passes
    // and "1.5x" does not. strtod also reads "inf" and "nan", hence the finite test. A refused
    // value leaves the earlier scale in place.
    if (end != v && *end == 0 && std::isfinite(scale) && scale > 0.0 && scale <= 8.0) {
        g_session_options.fov_scale = scale;
    } else {
        std::fprintf(stderr, "psxmorvek: PSX_GTE_FOV_SCALE=\"%s\" ignored (must be a number > 0 and <= 8)\n", v);
    }
}

void startup_apply_input_env() { startup_env_apply(StartupEnvStage::Settings); }

namespace {

// A pad code as the hotkey layer takes it: none, a kept button, axis or
// chord, or else (1000 and anything unknown) the action's default.
int32_t player_pad_code(int32_t code, int action) {
    // Codes such as 50, 500, 1000 or a negative number fall through to the defaults below, while 0
    // passes as the player's choice of no shortcut.
    if (code == 0 || (code >= 1 && code <= 26) || (code >= 100 && code <= 111) || code > 1000) return code;
    // Each action owns one bit of this mask. The mask and the select-shortcut option are read at
    // the time of the call, so both have to be in place before the player's settings are applied.
    if (g_hotkeys.direct_shortcut_allowed & (1u << action)) return title_pad_default(action);
    // Indexed by the action, so a new hotkey that passes through here needs an entry of its own.
    // The entries are above 1000 or 0, which the first test would accept as they are.
    static const int32_t kSelectDefaults[4] = {1272, 2040, 1528, 0};
    return g_session_options.title_select_shortcuts ? kSelectDefaults[action] : 0;
}

}  // namespace

// Every row has a "has" flag, and a row the player never set leaves the title's or built-in value
// untouched. This part writes globals only and needs no StartupOptions.
void startup_apply_player_display_and_input(const UserSettings& s) {
    if (s.has_fullscreen) g_startup.fullscreen = s.fullscreen;
    // Console bring-up copies this into the frame cadence, so a change made after that point does
    // not reach the cadence by itself.
    if (s.has_vsync) g_startup.video_vsync = s.vsync;
    if (s.has_low_latency_input) g_session_options.low_latency_input = s.low_latency_input ? 1 : 0;
    if (s.has_render_thread) g_session_options.render_thread = s.render_thread ? 1 : 0;
    if (s.has_present_thread) g_session_options.present_thread = s.present_thread ? 1 : 0;
    if (s.has_frame_generation) g_session_options.frame_generation = s.frame_generation ? 1 : 0;
    if (s.has_window_width) g_session_options.video_win_w = s.window_width;
    if (s.has_rewind_pad) g_hotkeys.pad_rewind = player_pad_code(s.rewind_pad, HOTKEY_REWIND);
    if (s.has_save_state_menu_pad)
        g_hotkeys.pad_save_state_menu = player_pad_code(s.save_state_menu_pad, HOTKEY_SAVE_STATE_MENU);
    if (s.has_fast_forward_pad) g_hotkeys.pad_fast_forward = player_pad_code(s.fast_forward_pad, HOTKEY_FAST_FORWARD);
    if (s.has_fast_forward_toggle_pad)
        g_hotkeys.pad_fast_forward_toggle = player_pad_code(s.fast_forward_toggle_pad, HOTKEY_FAST_FORWARD_TOGGLE);
    if (s.has_fast_forward_mode) g_hotkeys.fast_forward_toggle_mode = s.fast_forward_toggle;
    if (s.has_jogcon_force_feedback) psx_jogcon_ffb_set_player_enabled(s.jogcon_force_feedback);
    if (s.has_multitap_analog) g_startup.title_sio.multitap_analog = s.multitap_analog;
    // The serial port has no multitap adapter: the two ports stay direct.
    if (s.has_multitap && s.multitap)
        std::printf(
            "psxmorvek: settings.toml [controller] multitap has no effect: this build has no multitap "
            "adapter; %d pad(s) are connected\n",
            g_startup.offline_pad_count);
    if (s.has_fov_scale) {
        // The same range as for PSX_GTE_FOV_SCALE. A value such as 9 is reported and the title's
        // scale stays.
        if (std::isfinite(s.fov_scale) && s.fov_scale > 0.0 && s.fov_scale <= 8.0)
            g_session_options.fov_scale = s.fov_scale;
        else
            std::fprintf(stderr, "psxmorvek: settings.toml [video] fov_scale %g ignored (must be > 0 and <= 8)\n",
                         s.fov_scale);
    }
    if (s.has_turbo_loads && s.turbo_loads)
        std::printf(
            "psxmorvek: settings.toml [video] turbo_loads = true is DEPRECATED and ignored; enable the \"Fast Loading "
            "(host pacing)\" mod instead. The stale key is dropped on the next settings save.\n");
    if (s.legacy_boot_keys_dropped)
        std::printf(
            "psxmorvek: settings.toml holds fast_boot/bios_hle lines that an earlier launcher wrote by itself; they "
            "are "
            "ignored and the game's own values are used. The lines are dropped on the next settings save. To choose a "
            "value yourself, add the line again after that save.\n");
    // The legacy clamps: these choices belong to mods or are retired.
    if (s.has_auto_skip_fmv && s.auto_skip_fmv)
        std::printf("psxmorvek: Skip FMVs is mod-owned on PSX; ignoring the legacy Settings value\n");
    if ((s.has_frame_interpolation && s.frame_interpolation) ||
        (s.has_frame_interpolation_fps && s.frame_interpolation_fps))
        std::printf("psxmorvek: Legacy frame interpolation is retired; ignoring the legacy Settings value\n");
    if (s.has_adaptive_view) ws_projection_set_adaptive_view(s.adaptive_view ? 1 : 0);
    // Wide pictures come from widescreen mods only; the display stays 4:3.
    if (s.has_aspect_ratio && (s.aspect_num != 4 || s.aspect_den != 3))
        std::printf("psxmorvek: widescreen is mod-owned on PSX; clamping display aspect %d:%d -> 4:3\n", s.aspect_num,
                    s.aspect_den);
}

// Runs after the title's configuration, whose defaults it replaces. Paths go through the anchor
// helpers with argv0, and the "given" flags keep the command line's BIOS and disc.
void startup_apply_user_settings(const UserSettings& s, const char* argv0, StartupOptions& o) {
    // The netplay transport asks outside hosts only when these name one.
    mnet_set_route_probe_address(s.has_route_probe_address ? s.route_probe_address.c_str() : "");
    mnet_set_stun_host(s.has_stun_host ? s.stun_host.c_str() : "");
    // Plain ws:// and HTTP go to loopback, or to this one named test host.
    psx_lobby_set_plain_host(s.has_lobby_plain_host ? s.lobby_plain_host.c_str() : "");
    if (s.has_bios_path && !o.bios_given) {
        o.bios_path = psx_path::utf8(anchor_on_exe_dir(argv0, s.bios_path));
        // Marks the BIOS as chosen from here on, so a second call with other settings would keep
        // this path. The disc path below sets no such flag and would be replaced.
        o.bios_given = true;
    }
    if (s.has_disc_path && !o.disc_given) o.disc_path = psx_path::utf8(anchor_on_exe_dir(argv0, s.disc_path));
    if (s.has_disc_selected) o.disc_number = s.disc_selected;
    if (s.has_volume) o.volume = s.volume;
    if (s.has_audio_device) o.audio_device = s.audio_device;
    if (s.has_language) o.language = s.language;
    // A negative number means that no renderer was chosen. If the settings name none either, it
    // stays negative and startup_renderer_choice takes OpenGL.
    if (s.has_renderer && o.renderer < 0) {  // the command line's choice stands
        o.renderer = s.renderer;
        // No title offers Vulkan in this build.
        if (o.renderer == 2) {
            std::printf(
                "psxmorvek: settings requested Vulkan, but this game does not offer Vulkan in the launcher; using "
                "OpenGL.\n");
            o.renderer = 1;
        }
    }
    if (s.has_memcard_dir) o.memcard_dir = psx_path::utf8(anchor_card_path(argv0, s.memcard_dir));
    if (s.has_card1) o.card_path[0] = psx_path::utf8(anchor_card_path(argv0, s.card1));
    if (s.has_card2) o.card_path[1] = psx_path::utf8(anchor_card_path(argv0, s.card2));
    if (s.has_enable1) o.card_enabled[0] = s.enable1;
    if (s.has_enable2) o.card_enabled[1] = s.enable2;
    // The seats of players 1 and 2 and the mouse, over the title's defaults.
    for (int i = 0; i < 2; ++i) {
        if (s.has_player_device[i]) o.pad_source[i] = s.player_device[i];
        if (s.has_player_pad_mode[i]) o.pad_kind[i] = s.player_pad_mode[i];
        if (s.has_player_deadzone[i]) o.pad_deadzone[i] = s.player_deadzone[i];
    }
    // Kept in a field of its own, so it does not overwrite the dead zones of the two seats set in
    // the loop above.
    if (s.has_deadzone) o.pad_global_deadzone = s.deadzone;
    if (s.has_mouse_sensitivity) g_session_options.mouse_sensitivity = s.mouse_sensitivity;
    if (s.has_mouse_capture) g_session_options.mouse_capture_wanted = s.mouse_capture;
    if (s.has_fast_forward_speed) {
        // Copies the current configuration, changes one field and hands the whole back; starting
        // from an empty one would reset the other frame pass settings.
        FramePassConfig fp = *frame_pass_config();
        fp.fast_forward_speed = psx_fast_forward_preference(s.fast_forward_speed);
        frame_pass_configure(&fp);
        // Takes the converted speed, not the raw setting, so that the hotkey display and the frame
        // pass agree.
        g_hotkeys.fast_forward_preference = fp.fast_forward_speed;  // the latch's on-screen speed
    }
    // Unlike the rows above, this is assigned even when the key is absent: a missing bios_hle or
    // fast_boot counts as false and does not keep an earlier value.
    g_bios_boot_prefs.bios_hle = s.has_bios_hle && s.bios_hle;
    g_bios_boot_prefs.fast_boot = s.has_fast_boot && s.fast_boot;
    startup_apply_player_display_and_input(s);
    // Has to follow the call above, since both write the same field-of-view scale and the last
    // writer wins.
    startup_apply_fov_env();
    startup_apply_input_env();
}

}  // namespace PSXMorvekV4
