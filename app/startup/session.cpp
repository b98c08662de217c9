#include "psx_overlay_toolchain.h"
#include "frame/host_keymap.h"
#include "psx_host_options.h"
#include "session.h"

#include "psx_present_image_ring.h"
#include "psx_capture.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "console_bring_up.h"
#include "gl_renderer.h"
#include "gr_backend.h"
#include "input/host_events.h"
#include "input/host_hotkeys.h"
#include "input/mod_pad_host.h"
#include "input/pad_ext.h"
#include "input/pad_mapping.h"
#include "input/player_seats.h"
#include "input/port_sampling.h"
#include "present/savestate_front_end.h"
#include "morvek_launcher_game.h"
#include "psx_bios.h"
#include "psx_bus_diag.h"
#include "psx_cdrom.h"
#include "psx_console.h"
#include "psx_cpu.h"
#include "psx_debug.h"
#include "psx_debug_server.h"
#include "psx_debug_traces.h"
#include "psx_disc_identity.h"
#include "psx_dynres.h"
#include "psx_clock.h"
#include "psx_exit_origin.h"
#include "psx_idle_skip.h"
#include "psx_frame_pacing.h"
#include "psx_frame_pass.h"
#include "psx_frame_present.h"
#include "psx_osd_image.h"
#include "psx_overlay_images.h"
#include "psx_host_paths.h"
#include "netplay_admission.h"
#include "netplay_lobby_link.h"
#include "mnet_ice.h"
#include "netplay_host_profiles.h"
#include "psx_mod_netplay.h"
#include "psx_netplay_diag.h"
#include "psx_netplay_front.h"
#include "psx_netplay_match.h"
#include "psx_netplay_rb.h"
#include "psx_game_options.h"
#include "psx_gpu.h"
#include "psx_gte_projection.h"
#include "psx_hd_texture_session.h"
#include "psx_host_atomic_file.h"
#include "psx_host_audio.h"
#include "psx_host_dialogs.h"
#include "psx_host_enh.h"
#include "psx_host_input.h"
#include "psx_host_pause.h"
#include "psx_host_present.h"
#include "psx_host_relaunch.h"
#include "psx_input_services.h"
#include "psx_menu_host.h"
#include "psx_overlay_attach.h"
#include "psx_overlay_menu.h"
#include "psx_runtime_menu.h"
#include "psx_selfcheck.h"
#include "psx_host_video.h"
#include "psx_memcard.h"
#include "psx_memory.h"
#include "psx_poll_skip.h"
#include "psx_replay.h"
#include "psx_replay_identity.h"
#include "psx_mod_disc.h"
#include "mod_session.h"
#include "psx_mod_sites.h"
#include "psx_perf_diag.h"
#include "psx_overlay_images.h"
#include "psx_rewind.h"
#include "psx_openxr_ready.h"
#include "psx_render_pass.h"
#include "psx_savestate.h"
#include "psx_scheduler.h"
#include "psx_sdl_audio.h"
#include "psx_session_options.h"
#include "psx_video_live.h"
#include "psx_sio.h"
#include "psx_startup_disc.h"
#include "psx_text_source.h"
#include "psx_window_icon.h"
#include "psx_ws_engine.h"
#include "psx_user_settings.h"
#include "renderer_bring_up.h"
#include "runtime_paths.h"
#include "start_refusal.h"
#include "startup_env.h"
#include "startup_globals.h"
#include "title_handoff.h"

namespace fs = std::filesystem;

const char* const kExitTraceFile = "psx_cps_exit_trace.json";

namespace {

struct SessionState {
    uint32_t sessions = 0;
    std::thread::id emulation_thread;
    bool runtime_up = false;  // shutdown_runtime has something to release
    int exit_status = 0;
    bool end_requested = false;  // the end was asked for (its origin is already recorded)
    fs::path settings_file;  // the player's settings.toml, which a disc swap updates
    bool relaunch = false;  // start again once the session has ended
    bool relaunch_cold = false;
    std::string relaunch_disc;
    std::string mounted_disc;  // the disc in the drive: opened at start or by a swap
    std::string host_refusal;  // why this host qualified for none of the match's host profiles
};
SessionState s_session;

constexpr int kWindowWidth = 960;
constexpr int kLogicalWidth = 640;  // 640x480: the 4:3 picture, letterboxed by the window
constexpr int kPresentWidth = 1024, kPresentHeight = 512;  // VRAM at 1x

int take_program_set_lock(const std::string& folder, uint32_t seq) {
    if (g_startup_discs.program_discs.empty()) return 0;
    std::error_code ec;
    fs::create_directories(fs::path(folder), ec);
    const int held = psx_program_set_lock_acquire(folder.c_str());
    if (held > 0) return 0;
    if (held < 0)
        return refuse_start("program_set_lock", "Memory cards unavailable",
                            "Exclusive access to this game's shared memory cards could not be established. Check the "
                            "saves folder's permissions and try again.",
                            seq);
    const char* msg =
        "Another program of this game is running from this folder. They share the same memory cards, so only one "
        "can run at a time.\n\nClose the other one, then start this one again.";
    launcher_warning("Already running", msg);
    return refuse_start("already_running", "Already running", msg, seq);
}

// Cards after the console, before the debug server: a missing card file is
// created blank, one that cannot be read leaves its slot empty.
void bring_up_memory_cards(const SessionRequest& r) {
    const MemcardSlotPath cards[2] = {{r.card_path[0].c_str(), r.card_enabled[0] ? 1 : 0},
                                      {r.card_path[1].c_str(), r.card_enabled[1] ? 1 : 0}};
    memcard_init_slots(r.memcard_dir.c_str(), cards);
}

void capture_audio_sink(const int16_t* frames, uint32_t count) { psx_capture_audio(frames, int(count)); }

// PSX_AUDIO_SYNC: set, non-empty and not starting with '0' turns audio sync
// on; a number other than 1 is its target (20-180 ms in steps of 5).
// PSX_AUDIO_SYNC_DIAG adds the frame host's once-a-second audio-buffer line.
void read_audio_sync_switches(HostAudioSettings* a) {
    const char* v = psx_host_option("PSX_AUDIO_SYNC");
    if (!v || !*v || *v == '0') return;
    a->audio_sync = 1;
    if (*v >= '1' && *v <= '9' && std::strcmp(v, "1") != 0) {
        char* end = nullptr;
        const long ms = std::strtol(v, &end, 10);
        if (*end || ms < 20 || ms > 180 || ms % 5)
            std::printf("psxmorvek: ignoring invalid PSX_AUDIO_SYNC target '%s' (20-180 ms in steps of 5)\n", v);
        else a->audio_sync_target_ms = int32_t(ms);
    }
    const char* d = psx_host_option("PSX_AUDIO_SYNC_DIAG");
    a->audio_sync_diagnostics = d && *d && *d != '0';
}

// Headless runs open no device: the pump still drains the SPU, silently, and
// a headless capture takes every batch for its WAV.
void bring_up_host_audio(const SessionRequest& r) {
    static const HostAudioCaptureOps kCapture = {.frames = capture_audio_sink};
    host_audio_attach_capture(psx_capture_requested() ? &kCapture : nullptr);
    HostAudioSettings a{};
    a.headless_capture = g_headless ? 1 : 0;
    a.audio_buffer_ms = r.audio_buffer_ms;
    a.device = r.audio_device.c_str();
    read_audio_sync_switches(&a);
    if (host_audio_start(&a)) std::printf("psxmorvek: audio output on %s\n", psx_sdl_audio_driver());
    host_volume_set(r.volume);
}

// The frame pass's seams: the run's end always; with a window also its
// present, display and title, and the host events (window close, hotkeys).
void end_run(int status, const char* reason) {
    std::printf("psxmorvek: run ends: %s\n", reason ? reason : "");
    std::fflush(stdout);
    psx_crash_trace_set_exit_origin(reason ? reason : "capture");
    session_request_end(status);
}

void quit_action() { session_request_end(0); }

// The disc in the tray now (the one the session opened, or the last one a
// swap put in), kept for the relaunch: the drive is gone once the session ended.
void relaunch_from(const char* origin, int cold) {
    std::printf("psxmorvek: relaunch into the game\n");
    std::fflush(stdout);
    s_session.relaunch = true;
    s_session.relaunch_cold = cold != 0;
    s_session.relaunch_disc = s_session.mounted_disc;
    psx_crash_trace_set_exit_origin(origin);
    session_request_end(0);
}
void relaunch_action(int cold) { relaunch_from("debug_relaunch", cold); }
void menu_relaunch_action(int cold) { relaunch_from("menu_relaunch", cold); }
void menu_quit_action() {
    std::printf("psxmorvek: leaving from the game menu\n");
    std::fflush(stdout);
    psx_crash_trace_set_exit_origin("menu_quit");
    session_request_end(0);
}
int submit_slot_action(int slot, int save) { return savestate_submit_slot(slot, save); }

void attach_frame_pass(bool window) {
    if (window) {
        host_present_attach(psx_host_video_renderer(), kLogicalWidth, 1);
        host_present_set_views(
            [](int i, const uint32_t** px, int* h, double* top) { return psx_overlay_view(i, px, h, top) ? 1 : 0; });
        host_present_set_scanlines(g_session_options.video_scanlines, g_session_options.video_scanline_strength);
        osd_image_attach(1);
        psx_menu_set_provider(overlay_menu_provider());  // the program's own, "morvek-ui"
        morvek_overlay_setup();  // an OpenGL window's menu is drawn with ImGui
        frame_pass_attach_window(host_window_frame_ops());
        static const FramePassFastForwardOps kFastForward = {.down = fast_forward_request};
        frame_pass_attach_fast_forward(&kFastForward);
        // Whether the driver's vsync can be trusted depends on who presents.
        static const FramePacingDriverOps kDriver = {
            .opengl_presents = gl_renderer_presents_to_window,
            .render_thread = gl_renderer_render_thread_active,
            .vendor_nvidia = gl_renderer_vendor_is_nvidia,
            .exclusive_fullscreen = [] { return psx_window_fullscreen_kind(psx_host_video_window()) == 2 ? 1 : 0; }};
        frame_pacing_attach_driver(&kDriver);
    }
    // Headless too: the slot menu, driven by the debug server's host pad, submits slots.
    static const HostEventOps kEventOps = {.quit = quit_action, .savestate_submit_slot = submit_slot_action};
    host_events_attach(&kEventOps);
    static const FramePassSessionOps kSessionOps = {.end_run = end_run};
    frame_pass_attach_session(&kSessionOps);
    // A pause asked for once the run is ending would hold a closing session.
    psx_host_pause_reset();
    static const PsxHostPauseOps kPauseOps = {.refuse = [](const char*) { return s_session.end_requested ? 1 : 0; }};
    psx_host_pause_attach(&kPauseOps);
}

void detach_frame_pass() {
    frame_pacing_attach_driver(nullptr);
    host_events_attach(nullptr);
    frame_pass_attach_fast_forward(nullptr);
    frame_pass_attach_window(nullptr);
    frame_pass_attach_session(nullptr);
    psx_host_pause_reset();
    host_present_attach(nullptr, 0, 1);
    host_present_set_views(nullptr);
    osd_image_attach(0);
    morvek_overlay_teardown();  // before the GL context goes
}

int refuse_video(const char* stderr_prefix, const char* message_head, const std::string& sdl_error, uint32_t seq) {
    std::fprintf(stderr, "%s%s\n", stderr_prefix, sdl_error.c_str());
    const std::string msg = std::string(message_head) + sdl_error;
    return refuse_start("video_init", "Game window could not be opened", msg.c_str(), seq);
}

// Input, audio and the window; no window and no audio device when headless.
int open_host_side(const SessionRequest& r, uint32_t seq) {
    if (g_headless_opengl) {
        // A hidden context or nothing: a software run in its place would
        // validate nothing.
        if (!startup_gl_open(nullptr)) {
            std::fprintf(stderr, "psxmorvek: hidden OpenGL context unavailable; refusing fallback\n");
            return 1;
        }
        std::printf("psxmorvek: hidden OpenGL headless enabled (EGL surfaceless pbuffer)\n");
    }
    if (g_headless) {
        bring_up_host_audio(r);
        std::printf("psxmorvek: headless frontend enabled\n");
        attach_frame_pass(false);
        return 0;
    }
    // The hints and the video and gamepad subsystems come first. A hidden
    // window shows nothing, so SDL's offscreen driver will do for it.
    std::string error;
    if (psx_host_video_init(&error, g_hidden_window ? 1 : 0) != 0)
        return refuse_video("SDL_Init failed: ",
                            "The video system could not be started, so the game cannot start.\n\nSDL_Init: ", error,
                            seq);
    bring_up_host_audio(r);
    PsxHostVideoRequest v{};
    v.title = g_startup.window_title.c_str();
    // The player's window width (else the program's own), 4:3 high, within
    // the display.
    v.width = g_session_options.video_win_w >= 1 ? g_session_options.video_win_w : kWindowWidth;
    clamp_window_aspect(&v.width, &v.height, 4, 3);
    v.hidden = g_hidden_window;
    v.fullscreen = g_hidden_window ? 0 : g_startup.fullscreen;
    v.vsync = g_startup.video_vsync != 0;
    v.texture_width = kPresentWidth;
    v.texture_height = kPresentHeight;
    v.argv0 = r.argv0;
    v.opengl = gr_backend() == GR_KIND_OPENGL ? 1 : 0;
    // An OpenGL window made full screen keeps the drawable it was created
    // with (the picture lit in part of the screen): it goes full screen once
    // its context is bound, as the full-screen key takes it there.
    const int late_fullscreen = v.opengl ? v.fullscreen : 0;
    if (v.opengl) v.fullscreen = 0;
    int rc = psx_host_video_open(&v, &error);
    // Without a context the window gets the software present path after all.
    if (rc == 0 && v.opengl && !startup_gl_open(psx_host_video_window()))
        rc = psx_host_video_attach_software_present(&v, &error);
    if (rc == 0 && late_fullscreen && psx_window_fullscreen_set(psx_host_video_window(), late_fullscreen) != 0)
        std::fprintf(stderr, "psxmorvek: the window could not go full screen; it stays windowed\n");
    // A context that would not open left the software rasteriser, which
    // draws no texture banks: a match that needs them cannot run on it.
    if (rc == 0 && r.netplay.enabled && psx_mod_netplay_requires_texture_banks() && gr_backend() != GR_KIND_OPENGL) {
        std::printf(
            "psxmorvek: this title's netplay profile requires OpenGL retained texture banks; the backend is "
            "unavailable\n");
        return 1;
    }
    switch (rc) {
        case 0: attach_frame_pass(true); return 0;
        case 1:
            return refuse_video(
                "SDL_CreateWindow failed: ",
                "The game window could not be created, so the game cannot start.\n\nSDL_CreateWindow: ", error, seq);
        case 2:
            return refuse_video(
                "SDL_CreateRenderer failed: ",
                "The picture output could not be created, so the game cannot start.\n\nSDL_CreateRenderer: ", error,
                seq);
        default:
            return refuse_video(
                "SDL_CreateTexture failed: ",
                "The picture surface could not be created, so the game cannot start.\n\nSDL_CreateTexture: ", error,
                seq);
    }
}

// The drive's disc roster: the title's discs, else the one disc given; the
// mounted one selected.
void set_drive_disc_roster(const std::string& mounted) {
    s_session.mounted_disc = mounted;
    std::vector<std::string> paths;
    for (const std::filesystem::path& p : g_startup_discs.metadata_roster) paths.push_back(psx_path::utf8(p));
    if (paths.empty() && !mounted.empty()) {
        const char* one = mounted.c_str();
        cdrom_disc_roster_set(&one, 1, 1);
        return;
    }
    std::vector<const char*> list;
    for (const std::string& p : paths) list.push_back(p.c_str());
    const int selected =
        PSXMorvekV4::disc_roster_index(g_startup_discs.metadata_roster, std::filesystem::u8path(mounted)) + 1;
    cdrom_disc_roster_set(list.data(), int(list.size()), selected);
}

// Another disc in the drive: the player's settings remember it (an unreadable
// file is left for the player to mend), the screen says so and the save
// states follow it.
void tray_disc_changed(int disc, const char* path) {
    if (path && *path) s_session.mounted_disc = path;
    const fs::path file = s_session.settings_file;
    if (!file.empty() && !PSXMorvekV4::user_settings_update(file, [&](PSXMorvekV4::UserSettings& s) {
            s.disc_selected = disc;
            s.has_disc_selected = true;
            s.disc_path = fs::u8path(path ? path : "");
            s.has_disc_path = true;
        }))
        std::fprintf(stderr, "psxmorvek: disc %d is in; settings.toml was not updated\n", disc);
    char text[64];
    std::snprintf(text, sizeof text, "Disc %d inserted", disc);
    host_osd_show(text, 2500);
    std::printf("psxmorvek: %s\n", text);
    // Saves from now on are this disc's, and a load of another disc's state
    // mounts that disc first.
    savestate_set_disc_scope(cdrom_disc_save_scope());
    psx_savestate_menu_note_slots_changed();
}

// The discs whose states a load may offer: the program's own, else the set.
void set_save_state_discs() {
    std::vector<int> discs = g_startup_discs.program_discs;
    if (discs.empty())
        for (size_t i = 0; i < g_startup_discs.metadata_roster.size(); ++i) discs.push_back(int(i) + 1);
    savestate_set_disc_roster(discs.data(), int(discs.size()));
    const char* diag = psx_host_option("PSX_DIAGNOSTIC_REPLAY");
    savestate_set_cross_disc(!(diag && *diag));
}

// Save states and rewind exist only for a title program: its entry address
// and the BIOS's checksum are stamped into every state and checked at load.
// Slots live in the card folder, one folder per BIOS.
void selfcheck_apply_pad(int port, uint16_t buttons, const uint8_t sticks[4], int type) {
    const PsxNetPad pad = {buttons, sticks[0], sticks[1], sticks[2], sticks[3], uint8_t(type), 1};
    psx_pad_apply_to_sio(port, &pad);
}

// PSX_RB_SELFCHECK: the determinism self-check over the whole run.
void arm_selfcheck(const SessionRequest& r) {
    static const SelfcheckFrontendOps kOps = {.apply_pad = selfcheck_apply_pad,
                                              .snap_loaded = psx_frontend_on_selfcheck_snap_loaded};
    psx_selfcheck_attach_frontend(&kOps);
    psx_selfcheck_init(psx_console_cpu(), memory_get_bios_checksum(), r.title_entry);
}

void arm_save_states(const SessionRequest& r) {
    savestate_front_end_install();  // a request without save states is refused on screen
    arm_selfcheck(r);
    if (!r.title_entry) return;
    const uint32_t sum = memory_get_bios_checksum();
    const bool bundled = psx_bios_active && psx_bios_active->image && psx_bios_active->image->bundled;
    char token[64];
    const std::string stem = fs::path(r.bios).stem().string();
    savestate_bios_token_for_image(stem.c_str(), bundled ? 1 : 0, token, sizeof token);
    savestate_set_disc_scope(cdrom_disc_save_scope());
    savestate_configure(r.memcard_dir.c_str(), sum, r.title_entry, token, bundled ? sum : 0);
    savestate_install();
    psx_rewind_set_enabled(g_session_options.rewind_enabled);
    psx_rewind_set_depth(g_session_options.rewind_depth);
    psx_rewind_set_interval(g_session_options.rewind_interval);
    psx_rewind_configure(sum, r.title_entry);
    char rewind_key[32], menu_key[32];
    psx_overlay_set_key_labels(host_keymap_label(HOST_KEY_REWIND, rewind_key, sizeof rewind_key),
                               host_keymap_label(HOST_KEY_SAVE_STATE_MENU, menu_key, sizeof menu_key));
}

void disarm_save_states() {
    psx_selfcheck_shutdown();
    savestate_uninstall();
    savestate_unconfigure();
    savestate_attach_frontend(nullptr);
}

// PSX_LOAD_SLOT: a whole decimal 0..11, or "quick", stages that slot's state
// for the first frames. Each outcome is told to the XR ready receipt.
void stage_env_load_slot(const SessionRequest& r) {
    const char* v = psx_host_option("PSX_LOAD_SLOT");
    if (!v || !*v) return;
    char* end = nullptr;
    // "quick" is the quick save's slot, the title's one-key save.
    const bool quick = !std::strcmp(v, "quick");
    const long slot = quick ? long(SAVESTATE_QUICK_SLOT) : std::strtol(v, &end, 10);
    if (!quick && (*end || slot < 0 || slot > 11 || !std::isdigit(static_cast<unsigned char>(v[0])))) {
        std::fprintf(stderr, "psxmorvek: PSX_LOAD_SLOT=%s ignored (expected 0..%d)\n", v, 11);
        openxr_ready_record_load_request(-1, "state_load_request_invalid");
        return;
    }
    const std::string shown = quick ? std::string("quick") : std::to_string(slot);
    if (r.netplay.enabled) {
        std::printf("psxmorvek: PSX_LOAD_SLOT=%s ignored (use the save-state menu after netplay starts)\n",
                    shown.c_str());
        openxr_ready_record_load_request(int(slot), "state_load_unavailable_netplay");
        return;
    }
    if (savestate_request_load(int(slot))) {
        std::printf("psxmorvek: PSX_LOAD_SLOT=%s staged\n", shown.c_str());
        openxr_ready_record_load_request(int(slot), nullptr);
    } else {
        std::fprintf(stderr, "psxmorvek: PSX_LOAD_SLOT=%s could not be staged\n", shown.c_str());
        openxr_ready_record_load_request(int(slot), "state_load_request_refused");
    }
}

// A capture's --load-state needs the title's save-state context and no
// replay (the replay brings its own start); otherwise PSX_LOAD_SLOT may
// stage a slot. Then the capture begins. Capture set-up errors are 2.
int stage_initial_state(const SessionRequest& r) {
    const char* replay_env = psx_host_option("PSX_REPLAY_FILE");
    const std::string replay = !r.replay.empty() ? r.replay : replay_env && *replay_env ? replay_env : "";
    const bool load_state = psx_capture_requested() && psx_capture_load_state_path();
    if (load_state && !r.title_entry) {
        std::fprintf(stderr,
                     "psxmorvek capture: --load-state requires a game save-state context: no title configuration "
                     "with an entry_pc (give --game TITLE.game.toml)\n");
        return 2;
    }
    if (!load_state && r.title_entry) stage_env_load_slot(r);
    return psx_capture_start(replay.empty() ? 0 : 1);
}

// The replay front end for this session: what is played or recorded, from
// the command line and the environment, and the run's identity.
void arm_replays(const SessionRequest& r) {
    replay_attach_host(replay_host_program_ops());
    replay_frontend_reset();
    replay_identity_set_product(r.replay_serial.c_str(), r.disc.c_str(), r.bios.c_str());
    ReplayFrontendOptions o{};
    replay_frontend_options_from_env(r.replay.empty() ? nullptr : r.replay.c_str(),
                                     r.replay_verdict.empty() ? nullptr : r.replay_verdict.c_str(),
                                     r.replay_fast ? 1 : 0, &o);
    replay_frontend_configure(&o);
}

// Netplay's admission: an address is checked first, then the host must
// qualify for the title's host profiles, then the lockstep match starts its
// link (the first frame waits for the other side). An offline session is
// simply not a match.
int admit_netplay(const SessionRequest& r, uint32_t seq) {
    if (!r.netplay.enabled) return 0;
    if (!r.netplay.bind[0]) {
        std::fprintf(stderr, "psxmorvek: netplay refused \xE2\x80\x94 empty bind (bind='%s' peer='%s' session=%u)\n",
                     r.netplay.bind, r.netplay.peer, r.netplay.session_id);
        return refuse_start("netplay_address", "Match could not start",
                            "No address to listen on was given for this match, so it cannot start.", seq);
    }
    // The disc must be the one every machine plays.
    if (!r.disc.empty()) {
        const PSXMorvekV4::NetplayDiscExpect expect = netplay_expect_for_disc(r.disc);
        const PSXMorvekV4::DiscIdentity id =
            PSXMorvekV4::identify_disc(fs::u8path(r.disc), "", 0, false, false, &expect);
        if (!id.netplay_ok) {
            const std::string why =
                id.netplay_message.empty() ? "TOC fingerprint missing or policy failed" : id.netplay_message;
            std::fprintf(stderr, "psxmorvek: netplay refused \xE2\x80\x94 disc mount not valid for online (%s)\n",
                         why.c_str());
            const std::string detail =
                "This disc image cannot be used for online play, so the match cannot start.\n\n" +
                (id.netplay_message.empty() ? std::string("Its track list could not be read or "
                                                          "does not match the disc this build "
                                                          "needs.")
                                            : id.netplay_message);
            return refuse_start("netplay_disc", "Match could not start", detail.c_str(), seq);
        }
    }
    // A room's retail session BIOS must be the image this run boots; a
    // rematch without it ends the program, with no refusal shown.
    const bool rematch = s_session.sessions > 1;
    if (const SessionBiosCheck bios = netplay_check_session_bios(r.bios, exe_dir_from_argv(r.argv0), rematch);
        bios.missing) {
        std::fputs(bios.line.c_str(), stderr);
        if (rematch) return 1;
        char detail[160];
        std::snprintf(detail, sizeof detail, "This match needs the BIOS image with CRC-32 %08X, and it was not found.",
                      netplay_session_bios_crc());
        return refuse_start("netplay_session_bios", "Match could not start", detail, seq);
    } else if (bios.use) {
        std::fputs(bios.line.c_str(), stdout);
    }
    PsxNetplayConfig cfg = r.netplay;
    // The seats compare what the mod commit agreed on before the first frame.
    if (std::string why; !netplay_match_content_identity(cfg.content_identity, &why)) {
        std::fprintf(stderr, "psxmorvek: %s\n", why.c_str());
        return 1;
    }
    if (std::string refusal; !startup_qualify_netplay_host(&cfg, &refusal)) {
        s_session.host_refusal = refusal;
        return 1;
    }
    // Each side's own input would stand in for a player.
    const char* replay_env = psx_host_option("PSX_REPLAY_FILE");
    if (!r.replay.empty() || (replay_env && *replay_env)) {
        std::fprintf(stderr, "psxmorvek: netplay refused: a replay cannot play in a match\n");
        return 1;
    }
    // A match's ICE paths run on libnice; attached before the start asks for them.
    mnet_ice_attach_backend(mnet_ice_libnice_backend());
    // A launch from a lobby room starts over the agents its waiting room connected.
    netplay_lobby_link_attach();
    // Rollback mode runs the lockstep match with the rollback engine bound
    // beside it (psx_netplay_rb_link.h).
    if (psx_netplay_start(&cfg)) return 1;
    mod_pad_host_set_netplay_input_player(cfg.input_player);
    // A match runs every guest cycle and the same projection on every machine.
    if (psx_idle_skip_is_enabled()) {
        g_idle_skip_enabled = 0;
        std::printf("psxmorvek: idle_skip disabled for netplay (every machine runs every guest cycle)\n");
    }
    if (g_session_options.fov_scale != 1.0 && std::isfinite(g_session_options.fov_scale)) {
        gte_set_fov_scale(1, 1);
        std::fprintf(stderr, "psxmorvek: fov_scale ignored while netplay is active\n");
    }
    // Every machine rasterises alike; while the match waits the window and
    // the debug server keep answering.
    psx_frontend_netplay_force_sw_gpu();
    netplay_front_set_end_query([] { return s_session.end_requested ? 1 : 0; });
    psx_netplay_set_wait_step(netplay_front_wait_step);
    psx_netplay_rb_set_snap_loaded_hook(psx_frontend_on_rb_snap_loaded);
    // The host profile and the content are settled before any guest cycle.
    const char* tag = nullptr;
    if (!psx_netplay_settle_before_guest(psx_cycle_count, &tag)) {
        psx_crash_trace_set_exit_origin(tag && *tag ? tag : "netplay_host_profile_unsettled");
        session_request_end(0);  // the run ends before it starts, as a soft exit
    }
    return 0;
}

void write_exit_trace(const CPUState* cpu) {
    std::string text;
    char line[256];
    std::snprintf(line, sizeof line,
                  "{\n  \"final_pc\": \"0x%08X\",\n  \"final_ra\": \"0x%08X\",\n  \"final_sp\": \"0x%08X\",\n  "
                  "\"fntrace_seq\": %llu,\n  \"tail\": [\n",
                  cpu->pc, cpu->r[31], cpu->r[29], (unsigned long long)g_disp_tail_seq);
    text += line;
    const uint64_t ring = PSX_DISP_TAIL;
    const uint64_t n = g_disp_tail_seq < ring ? g_disp_tail_seq : ring;
    for (uint64_t k = 0; k < n; ++k) {
        const uint64_t seq = g_disp_tail_seq - n + k;
        const PsxDispTailRecord& rec = g_disp_tail[seq % ring];
        std::snprintf(line, sizeof line,
                      "    {\"seq\":%llu,\"frame\":%u,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                      "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\"}%s\n",
                      (unsigned long long)seq, rec.frame, rec.target, rec.ra, rec.sp, rec.a0, rec.a1,
                      k + 1 < n ? "," : "");
        text += line;
    }
    text += "  ],\n  \"stack\": [\n";
    const uint32_t base = (cpu->r[29] - 64u) & ~3u;
    for (uint32_t i = 0; i < 40; ++i) {
        const uint32_t addr = base + 4 * i;
        const uint32_t value = cpu->read_word ? cpu->read_word(addr) : 0;
        std::snprintf(line, sizeof line, "    {\"addr\":\"0x%08X\",\"val\":\"0x%08X\"}%s\n", addr, value,
                      i + 1 < 40 ? "," : "");
        text += line;
    }
    text += "  ]\n}\n";
    if (morvek_atomic_file_store(kExitTraceFile, text.data(), text.size()) != 1) {
        const int err = errno;
        std::error_code ec;
        std::fprintf(stderr, "psxmorvek: cannot write %s in %s: %s\n", kExitTraceFile,
                     fs::current_path(ec).string().c_str(), std::strerror(err));
    }
}

}  // namespace

int session_bring_up(const SessionRequest& r, uint32_t seq) {
    s_session.emulation_thread = std::this_thread::get_id();
    s_session.exit_status = 0;
    s_session.end_requested = false;
    s_session.host_refusal.clear();
    s_frame_count = 0;
    g_disp_tail_seq = 0;
    // Each slow step of the bring-up is timed into the launch timing ring.
    PSXMorvekV4::HostLaunchTimingScope whole(PSXMorvekV4::commit, nullptr, "session");
    std::string why;
    {
        PSXMorvekV4::HostLaunchTimingScope step(PSXMorvekV4::disc_hash, nullptr, "required_disc");
        if (!PSXMorvekV4::required_original_disc_matches(r.disc, &why)) {
            std::fprintf(stderr, "psxmorvek: %s\n", why.c_str());
            return 1;
        }
        step.set_ok(true);
    }
    ++s_session.sessions;
    // The player's requests armed for this session, over the title's look.
    psx_host_enh_reset();
    if (int rc = mod_session_activate()) return rc;
    startup_env_apply(StartupEnvStage::Session);
    PSXMorvekV4::session_internal_resolution();
    startup_env_apply(StartupEnvStage::BeforeLook);
    if (g_session_options.video_ss_milli != 1000)
        std::printf("psxmorvek: supersample %.3gx on the internal-resolution target\n",
                    g_session_options.video_ss_milli / 1000.0);
    PSXMorvekV4::session_host_look();
    startup_env_apply(StartupEnvStage::AfterLook);
    if (g_session_options.video_screen == 2 || g_session_options.video_screen == 3)
        std::printf("psxmorvek: screen-colour model %s\n",
                    g_session_options.video_screen == 3 ? "trinitron" : "composite");
    if (g_session_options.audio_spu_hq) std::printf("psxmorvek: SPU float-shadow enabled (verified-enhancement)\n");
    host_audio_attach_spu(g_session_options.audio_spu_hq ? 1 : 0);
    psx_ws_init();
    {
        PSXMorvekV4::HostLaunchTimingScope step(PSXMorvekV4::runtime_commit, nullptr, "console");
        if (int rc = startup_console_bring_up(r.bios, r.disc, seq, s_session.sessions > 1, r.renderer,
                                              r.netplay.enabled != 0))
            return rc;
        step.set_ok(true);
    }
    // A PAL disc powers the console on in PAL, and the pacer follows.
    if (!r.disc_serial.empty())
        std::printf("psxmorvek: disc region %s (serial %s)\n",
                    r.disc_region.empty() ? "unknown" : r.disc_region.c_str(), r.disc_serial.c_str());
    gpu_set_power_on_video_mode(r.disc_region == "PAL" ? 1 : 0);
    cadence_sync_guest_standard();
    title_handoff_bring_up_cd();
    mod_session_apply_host_settings();
    if (int rc = mod_session_savestate_scope()) return rc;
    s_session.runtime_up = true;
    set_drive_disc_roster(r.disc);
    // Mods read the disc the drive holds when the title has several.
    PSXMorvekV4::mod_runtime_set_mounted_disc_resolver(nullptr, nullptr);
    if (cdrom_disc_roster_count() > 1)
        PSXMorvekV4::mod_runtime_set_mounted_disc_resolver([] { return cdrom_disc_roster_path(cdrom_disc_selected()); },
                                                           [] { return cdrom_disc_selected(); });
    s_session.settings_file = anchor_on_exe_dir(r.argv0, "settings.toml");
    psx_video_live_reset();
    psx_video_live_set_settings_path(s_session.settings_file);
    // The ring's thumbnails name this session's frames.
    present_image_ring_reset();
    // The drive's command lines follow the CD bisect window (off unless its
    // switch is on).
    cdrom_attach_bisect_probe(psx_netplay_cd_bisect_probe);
    static const CdromTrayHostOps kTrayHost = {.disc_changed = tray_disc_changed};
    cdrom_attach_tray_host(&kTrayHost);
    set_save_state_discs();
    // Mods switch the patch sites on during their activation; a new session
    // starts with both off (no netplay session runs in this build).
    psx_mod_set_draw_distance_clamp(0);
    psx_mod_immediate_begin_session(0);
    if (r.have_title) arm_text_image_guard(r.title_exe, r.title_load, r.disc);
    // A larger scale widens the view: the guest's projection distance is
    // divided by it (in thousandths, as the player wrote it).
    const double fov = std::isfinite(g_session_options.fov_scale) && g_session_options.fov_scale > 0 &&
                               g_session_options.fov_scale <= 8
                           ? g_session_options.fov_scale
                           : 1.0;
    if (fov == 1.0) gte_set_fov_scale(1, 1);
    else gte_set_fov_scale(1000, std::max(1, int32_t(std::trunc(fov * 1000.0 + 0.5))));
    if (int rc = take_program_set_lock(r.memcard_dir, seq)) return rc;
    bring_up_memory_cards(r);
    // The debug server after the cards and before host input.
    static const DebugShutdownOps kShutdown = {.shutdown = shutdown_runtime};
    debug_server_set_shutdown_callback(&kShutdown);
    static const DebugRelaunchOps kRelaunch = {.request = relaunch_action};
    debug_server_attach_relaunch(&kRelaunch);
    debug_server_apply_request(r.debug_port);
    // Host input after the cards: input.ini and keybinds.ini beside the
    // program, the players' devices (which connect the console's pads).
    const char* const devices[2] = {r.pad_source[0].c_str(), r.pad_source[1].c_str()};
    int pad_kind[2] = {r.pad_kind[0], r.pad_kind[1]};
    mod_session_pad_modes(pad_kind);  // a plug-in's forced mode, this session only
    host_input_start(r.argv0, devices, pad_kind, r.pad_deadzone, r.pad_global_deadzone);
    if (int rc = open_host_side(r, seq)) return rc;
    startup_gl_report();
    dynres_setup();
    if (!g_headless) load_host_keymap(r.argv0);
    arm_save_states(r);
    static const MenuHostSessionOps kMenuSession = {.quit = menu_quit_action, .relaunch = menu_relaunch_action};
    menu_host_attach_session(&kMenuSession);
    runtime_menu_session_start(savestate_configured() ? 1 : 0);
    openxr_ready_new_execution();  // a load request from here on belongs to this run
    render_pass_reset_session();
    {
        PSXMorvekV4::HostLaunchTimingScope step(PSXMorvekV4::save_state, nullptr, "initial_state");
        if (int rc = stage_initial_state(r)) return rc;
        step.set_ok(true);
    }
    arm_replays(r);
    // SIGINT and SIGTERM end the session in order from here on (a match may
    // wait for the other side before the guest runs).
    static const PsxStopOps kStop = {.request_end = quit_action};
    psx_crash_trace_attach_stop(&kStop);
    if (int rc = admit_netplay(r, seq)) return rc;
    const CPUState* cpu = psx_console_cpu();
    std::printf("psxmorvek runtime: executing from PC=0x%08X\n", cpu->pc);
    std::printf("psxmorvek: thread scheduler = %s (PSX_HLE_SCHEDULER)\n", psx_hle_scheduler_name());
    std::fflush(stdout);
    debug_server_arm_env_traces();
    diag_session_start();  // the host sampler and the freeze heartbeat, last in bring-up
    whole.set_ok(true);
    return 0;
}

void session_run() {
    // A match that ended while it waited to start runs no guest cycle.
    if (s_session.end_requested) return;
    psx_scheduler_run(psx_console_cpu());
}

// Through the scheduler, so the session's end (exit trace, shutdown, cards
// flushed) always follows; the guest's host frames hold nothing to unwind.
void session_request_end(int status) {
    s_session.exit_status = status;
    s_session.end_requested = true;
    if (!g_in_scheduler_run) return;
    g_sched_escape = {PSX_SCHED_END, 0, 0};
    psx_scheduler_escape();
}

int session_exit_status() { return s_session.exit_status; }

int session_relaunch_if_asked(int argc, char** argv) {
    if (!s_session.relaunch) return -1;
    s_session.relaunch = false;
    std::fprintf(stderr, "psxmorvek: relaunching\n");
    // The exec skips the exit handlers: the texture dumps recorded so far are
    // written, and their worker joined, before the process is replaced.
    gpu_hd_textures_shutdown();
    if (s_session.relaunch_cold) {
        setenv("PSX_LOAD_SLOT", "", 1);
        setenv("PSX_REPLAY_FILE", "", 1);
    }
    std::string no_launcher = "--no-launcher", disc_flag = "--disc", disc = s_session.relaunch_disc;
    char* extra[] = {no_launcher.data(), disc_flag.data(), disc.data()};
    psx_relaunch_self_with(argc, argv, extra, disc.empty() ? 1 : 3);
    std::fprintf(stderr, "psxmorvek: relaunch failed (%s)\n", std::strerror(errno));
    return 1;
}

namespace {

// The project's boot ROM says why it cannot boot a disc in one "boot: " line
// on the guest TTY and returns; a guest that ended by itself with that as its
// last line never started the disc. Empty when the last line is anything else.
std::string boot_failure_reason() {
    char tail[1024];
    const uint64_t n = psx_guest_tty_snapshot(reinterpret_cast<uint8_t*>(tail), sizeof tail, nullptr);
    std::string text(tail, size_t(n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const size_t at = text.find_last_of('\n');
    const std::string line = at == std::string::npos ? text : text.substr(at + 1);
    if (line.rfind("boot: ", 0) != 0 || line == "boot: starting the disc's program") return {};
    return line.substr(6);
}

}  // namespace

void session_end() {
    CPUState* cpu = psx_console_cpu();
    write_exit_trace(cpu);
    if (const char* halt = psx_host_option("PSX_EXIT_HALT"); halt && *halt && *halt != '0')
        psx_fatal_halt("top-level dispatch returned PC=0 (abnormal boot exit — inspect live)");
    std::printf("psxmorvek runtime: execution completed, PC=0x%08X\n", cpu->pc);
    std::printf("psxmorvek runtime: %llu frame(s)\n", (unsigned long long)s_frame_count);
    PsxPollSkipStats poll{};
    psx_poll_skip_stats(&poll);
    std::printf("psxmorvek runtime: poll skip: %llu skip(s), %llu iteration(s), %llu cycle(s)\n",
                (unsigned long long)poll.skips, (unsigned long long)poll.iterations, (unsigned long long)poll.cycles);
    std::fflush(stdout);
    if (!s_session.end_requested) {
        psx_crash_trace_set_exit_origin("session_end");
        const std::string reason = boot_failure_reason();
        if (!reason.empty()) {
            std::fprintf(stderr, "psxmorvek: the disc did not boot: %s\n", reason.c_str());
            s_session.exit_status = 1;
        }
    }
    session_teardown();
}

void session_teardown() {
    shutdown_runtime();
    disarm_save_states();
    text_image_guard_release();
    gpu_attach_vblank(nullptr);
    detach_frame_pass();
    debug_server_attach_relaunch(nullptr);
    cdrom_attach_tray_host(nullptr);
    cdrom_attach_bisect_probe(nullptr);
    dynres_shutdown();
    runtime_menu_session_end();
    menu_host_attach_session(nullptr);
    startup_gl_close();
    psx_host_input_quit();
    psx_host_video_shutdown();
    psx_console_shutdown();
    cdrom_shutdown();
}

uint32_t session_count() { return s_session.sessions; }

std::string session_host_refusal() { return s_session.host_refusal; }

void shutdown_runtime() {
    if (s_session.emulation_thread != std::thread::id() && std::this_thread::get_id() != s_session.emulation_thread) {
        std::fprintf(stderr, "psxmorvek: shutdown_runtime called off the emulation thread; ignored\n");
        return;
    }
    // Every way out comes here (the debug server's quit ends the process
    // straight after): the heartbeat's tick under way finishes its files.
    diag_session_end();
    psx_netplay_shutdown();  // the other side hears this side leave
    psx_netplay_set_wait_step(nullptr);
    psx_netplay_rb_set_snap_loaded_hook(nullptr);
    psx_frontend_netplay_release();
    if (!s_session.runtime_up) return;
    s_session.runtime_up = false;
    // A running recording keeps what it recorded; a playback ends incomplete.
    replay_frontend_shutdown();
    psx_capture_finish();
    psx_rewind_shutdown();
    game_options_save_now();
    memcard_flush_all();
    host_audio_shutdown();
    gl_renderer_render_thread_stop();  // joined before any exit path ends the process
    overlay_toolchain_shutdown();  // a running compile's process group ends with the run
    close_player(0);
    close_player(1);
    debug_server_shutdown();
    psx_ws_shutdown();
}
