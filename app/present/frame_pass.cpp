// The per-frame host function and its wrapper.
#include "psx_overlay_toolchain.h"
#include "gl_renderer.h"
#include "psx_frame_pass.h"
#include "psx_netplay_match.h"
#include "psx_netplay_rb.h"
#include "psx_menu_host.h"
#include "psx_mod_disc.h"

#include "input/controller_rumble.h"
#include "input/host_hotkeys.h"
#include "input/netplay_ports.h"
#include "input/pad_ext.h"
#include "input/player_seats.h"
#include "input/port_sampling.h"

#include <cstdio>
#include <cstdlib>

#include "gr_backend.h"
#include "psx_attach.h"
#include "psx_audio_trace.h"
#include "psx_bios_hle.h"
#include "psx_capture.h"
#include "psx_cdrom.h"
#include "psx_debug.h"
#include "psx_debug_server.h"
#include "psx_openxr_ready.h"
#include "psx_debug_traces.h"
#include "psx_dynres.h"
#include "psx_frame_diagnostics.h"
#include "psx_frame_pacing.h"
#include "psx_frame_present.h"
#include "psx_gpu.h"
#include "psx_host_audio.h"
#include "psx_host_input.h"
#include "psx_host_osd.h"
#include "psx_host_profiler.h"
#include "psx_host_time.h"
#include "psx_latency_ring.h"
#include "psx_mdec.h"
#include "psx_netplay_state.h"
#include "psx_pause_loops.h"
#include "psx_perf_diag.h"
#include "psx_replay.h"
#include "psx_rewind.h"
#include "psx_mod_services.h"
#include "psx_scheduler.h"
#include "psx_selfcheck.h"
#include "psx_services.h"
#include "psx_session_options.h"
#include "psx_sio.h"
#include "psx_speed_modes.h"
#include "psx_spu.h"
#include "psx_ws_projection.h"

namespace {

struct FramePass {
    FramePassSessionOps session{};
    FramePassWindowOps window{};
    FramePassFastForwardOps fast_forward{};
    FramePassConfig config = {.headless = 0,
                              .turbo_loads_enabled = 0,
                              .turbo_load_release_frames = 0,
                              .turbo_load_wall_multiplier = 1,
                              .turbo_audio_sink = 0,
                              .fast_forward_speed = 4.0};
    TurboLoadsGate turbo_gate{};
    FramePassStats stats{};
    int32_t ended = 0;  // the run was asked to end; later passes do nothing
    int32_t movie_skip = 0;  // the last pass skipped a movie
    uint64_t last_probe_ms = 0;
    int32_t live_buttons = -1;  // the player's own pad while a replay feeds port 1 (last pass)
    uint32_t match_tick_high = 0xFFFFFFFFu;  // the highest match tick a frame ran (none yet)
    uint8_t live_sticks[4] = {0x80, 0x80, 0x80, 0x80};
    int32_t render_thread_tried = 0;  // the render thread is started once a session
    uint64_t paced_ticks = 0;  // the pacer's waits since the last frame stamp
};
FramePass s_pass;

uint64_t guest_ms() {
    const double period = g_cadence.frame_period_ms > 0 ? g_cadence.frame_period_ms : 1000.0 / 59.94;
    return uint64_t(double(s_frame_count) * period);
}

// The pacer's waits since the last call, in microseconds (taken by the frame stamp).
uint32_t pacer_wait_us() {
    const uint64_t f = psx_host_perf_frequency(), us = f ? s_pass.paced_ticks * 1000000 / f : 0;
    s_pass.paced_ticks = 0;
    return us > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(us);
}

// Without a session to end the run, the capture's own exit stands.
void end_run(int status, const char* reason) {
    if (s_pass.session.end_run) {
        s_pass.session.end_run(status, reason);
        return;
    }
    std::printf("psxmorvek: run ends: %s\n", reason ? reason : "");
    std::fflush(stdout);
    psx_capture_finish();
    std::exit(status);
}

// Turbo loads run while the started game loads (or waits on the drive after
// a state load); before the game starts the gate only drains.
int turbo_loads_step() {
    FramePass& p = s_pass;
    const int started = fntrace_is_game_started() ? 1 : 0;
    const int cd_wait = cdrom_savestate_cd_wait_active();
    const int load = started && (cdrom_load_in_progress() || cd_wait);
    int engaged = 0, reads = 0;
    // A match runs the drive at its own pace: the players' settings may differ.
    if (turbo_loads_enabled() && !psx_netplay_match_running()) {
        const int release = p.config.turbo_load_release_frames;
        if (!started) {
            engaged = turbo_loads_gate_step(&p.turbo_gate, 0, 0, release);
        } else {
            const int d24 = gpu_display_is_depth24();
            const int read = d24 ? 0 : (cdrom_data_load_read_now() != 0);
            const int loading = d24 ? 0 : (cdrom_load_in_progress() && !cdrom_xa_mode_enabled());
            engaged = cd_wait ? 1 : turbo_loads_gate_step(&p.turbo_gate, read, loading, release);
        }
        reads = turbo_loads_gate_window_reads(&p.turbo_gate);
    } else {
        turbo_loads_gate_reset(&p.turbo_gate);
    }
    // The high-level BIOS boot runs as a load too.
    if (psx_bios_hle_boot_turbo_active()) engaged = 1;
    turbo_loads_set_engaged(engaged);
    load_transition_note(cdrom_data_read_active(), load, engaged, reads);
    return engaged;
}

// The swap interval in force reaches the latency ring and the presenters.
void apply_present_cadence() {
    const int interval = present_effective_swap_interval();
    latency_ring_set_present_mode(interval);
    host_present_set_vsync(interval != 0);
    if (gl_renderer_presents_to_window()) gl_renderer_set_swap_interval(interval < 0 ? -1 : interval ? 1 : 0);
}

// Probes the window's display at most once a second unless forced.
void probe_display(int force) {
    const FramePassWindowOps& w = s_pass.window;
    const uint64_t now = psx_host_mono_ms();
    if (!force && s_pass.last_probe_ms != 0 && now >= s_pass.last_probe_ms && now - s_pass.last_probe_ms <= 999) return;
    s_pass.last_probe_ms = now ? now : 1;
    int display = 0;
    double hz = 0;
    if (!w.probe_display || !w.probe_display(&display, &hz)) return;
    if (cadence_note_display_refresh(display, hz, force)) {
        apply_present_cadence();
        log_present_cadence();
    }
}

// A replay asked the run to end (its status and reason).
bool replay_end_requested(VblankPassResult* r) {
    int status = 0;
    const char* reason = nullptr;
    if (!replay_frontend_take_exit(&status, &reason)) return false;
    s_pass.ended = 1;
    r->skip_pacing = 1;
    end_run(status, reason);
    return true;
}

}  // namespace

bool frame_pass_attach_session(const FramePassSessionOps* ops) {
    return psx_ops_attach(s_pass.session, ops, "frame pass session");
}
bool frame_pass_attach_window(const FramePassWindowOps* ops) {
    return psx_ops_attach(s_pass.window, ops, "frame pass window");
}
bool frame_pass_attach_fast_forward(const FramePassFastForwardOps* ops) {
    return psx_ops_attach(s_pass.fast_forward, ops, "frame pass fast forward");
}

void frame_pass_configure(const FramePassConfig* config) {
    if (config) {
        s_pass.config = *config;
        turbo_loads_set_enabled(config->turbo_loads_enabled);
        // Headless, messages last guest time: a capture shows each for the
        // same frames however fast the host runs.
        static const HostOsdClockOps kGuestClock = {.now_ms = guest_ms};
        host_osd_attach_clock(config->headless ? &kGuestClock : nullptr);
    }
    // The debug server's turbo_audio_sink reads and sets the same switch.
    static const DebugAudioSinkOps kSink = {.enabled = [] { return int(s_pass.config.turbo_audio_sink); },
                                            .set_enabled = [](int on) { s_pass.config.turbo_audio_sink = on ? 1 : 0; }};
    debug_server_attach_audio_sink(&kSink);
}
const FramePassConfig* frame_pass_config() { return &s_pass.config; }

FramePassStats frame_pass_stats() { return s_pass.stats; }

void present_session_reset() {
    present_stage_reset();
    speed_modes_reset();
    frame_diag_reset();
    s_frame_pacer.deadline_ticks = 0;
    s_pass.stats = FramePassStats{};
    s_pass.ended = 0;
    s_pass.movie_skip = 0;
    s_pass.last_probe_ms = 0;
    s_pass.live_buttons = -1;
}

void sdl_vblank_present_body(VblankPassResult* r) {
    FramePass& p = s_pass;
    const FramePassWindowOps& w = p.window;
    if (p.ended) {
        r->skip_pacing = 1;
        return;
    }
    ++p.stats.passes;
    PSXMorvekV4::mod_runtime_on_vblank();  // the plan's plug-ins see every guest frame
    const bool headless = p.config.headless != 0;
    g_cadence.capture_requested = psx_capture_unpaced();
    if (cadence_sync_guest_standard() && !headless) probe_display(1);

    // Capture step: staged state loads, the run's end and the pads' words.
    uint16_t c1 = 0xFFFF, c2 = 0xFFFF;
    int status = 0;
    const char* reason = nullptr;
    // In a match a frame of the run is a new tick (the tick admitted last is
    // the one the frame that just ended ran): one run again, or a frame
    // without a tick, is none, so an exit frame ends both sides at one tick.
    if (const uint32_t t = psx_netplay_sim_tick(); t != 0xFFFFFFFFu) {
        if (p.match_tick_high != 0xFFFFFFFFu && t <= p.match_tick_high) psx_capture_uncount_frame();
        else p.match_tick_high = t;
    } else if (!psx_netplay_active()) {
        p.match_tick_high = 0xFFFFFFFFu;  // no match: the next starts from none
    }
    if (psx_capture_frame(&c1, &c2, &status, &reason)) {
        p.ended = 1;
        r->skip_pacing = 1;
        end_run(status, reason);
        return;
    }
    // A load's resume was made before this blank: later interrupts return as
    // in a run that never loaded.
    psx_scheduler_top_level_resume_clear();
    // Two frame periods and a half of no colour output ends a movie.
    debug_server_set_fmv_quiet(mdec_color_age_cycles() < 846720 ? 1 : 0);
    psx_services_host_poll();
    {
        int ready = 0;
        const int disc = PSXMorvekV4::mod_runtime_disc_request(&ready);
        psx_disc_tray_auto_poll(disc, ready);
    }
    debug_server_record_frame();
    ++s_frame_count;
    debug_server_history_frame();
    openxr_ready_report_tick(s_frame_count);
    diag_frame_tick(pacer_wait_us());
    overlay_toolchain_frame_tick();
    debug_server_record_display_frame();
    psx_rewind_note_frame();
    int in1 = -1, in2 = -1;
    if (g_cadence.capture_requested) {
        in1 = c1;
        in2 = c2;
    } else {
        in1 = debug_server_get_input_override();
        in2 = debug_server_get_input_override_port2();
    }
    if (frame_diag_tick(s_frame_count, psx_host_mono_ms(), w.set_title && !headless ? &w : nullptr)) {
        p.ended = 1;
        r->skip_pacing = 1;
        end_run(0, "finite_guest_frame_complete");
        return;
    }
    // The replay's boundary before the frame's input reaches the ports.
    uint16_t replay_word = 0xFFFF;
    uint8_t replay_sticks[4] = {0x80, 0x80, 0x80, 0x80};
    const bool replay_feeds = replay_frontend_prepare(p.live_buttons, p.live_sticks, &replay_word, replay_sticks) != 0;
    if (replay_end_requested(r)) return;

    // Host block: events (the session's drain, else the input layer's own
    // pump keeps device state fresh), then the seats' gamepad recovery.
    if (!headless && !g_cadence.capture_requested) {
        if (w.host_events) {
            if (!w.host_events()) return;
        } else {
            psx_host_input_pump();
        }
        host_input_seat_upkeep(psx_host_mono_ms());
    }
    host_hotkeys_update_claims();
    // The rewind and slot-menu shortcuts may open their views; their loops
    // below hold the guest.
    rewind_pad_poll(psx_host_mono_ms());
    save_menu_pad_poll();
    game_menu_pad_poll();
    // The pause loops hold the guest here, before the pads are sampled.
    if (!pause_loops_run(headless)) {
        p.ended = 1;
        r->skip_pacing = 1;
        return;
    }
    menu_host_service();  // menu posts made outside the menu's loop (a quick debug client)
    r->admit_input = in1;
    if (!headless) {
        host_input_sample_frame(in1, in2);
    } else {
        // Headless: overrides and the debug server's host pad reach the ports;
        // the rest are released.
        PsxNetPad host{};
        if (in1 >= 0) {
            apply_input_override_to_sio(in1);
        } else if (sample_pad_ext_ports()) {
            // A plug-in's source or transform takes part in the pads.
        } else if (debug_server_get_host_pad(nullptr, nullptr, nullptr, nullptr)) {
            // The host pad is the player's gamepad: the keys that closed a
            // view or loaded a state stay away from the game as a real pad's do.
            capture_pad_slot_view(0, &host, savestate_input_guard_active(), 0);
            if (live_pad_mode(0)) psx_pad_update_input(0, &host);
            else psx_pad_apply_to_sio(0, &host);
            sio_set_pad_state_slot(1, 0xFFFF);
        } else {
            sio_set_pad_state_slot(0, 0xFFFF);
            sio_set_pad_state_slot(1, 0xFFFF);
            sio_set_pad_sticks(0, 0x80, 0x80, 0x80, 0x80);
        }
        apply_input_override_port2(in2);
        env_pad_hold_apply();
    }
    // A match holds the tick until both players' pads are in.
    if (const char* tag = nullptr; !netplay_ports_step(&tag)) {
        p.ended = 1;
        r->skip_pacing = 1;
        end_run(0, tag);
        return;
    }
    // A replay or a rewind of this side alone runs its ticks again unpaced
    // (the window holds the last new frame meanwhile); behind the other
    // side, a frame runs unpaced too.
    if (psx_netplay_is_resimulating() || psx_netplay_rb_tip_holding()) {
        r->skip_pacing = 1;
    } else if (psx_netplay_catchup_budget() > 0) {
        r->skip_pacing = 1;
        psx_netplay_catchup_consume_frame();
    }
    selfcheck_sample_ports();
    // A replay's input stands in for player 1 (port 2 released); the
    // player's own pad is kept to tell a takeover.
    p.live_buttons = -1;
    if (replay_feeds) {
        if (!headless) {
            p.live_buttons = int32_t(sio_get_pad_buttons_slot(0) & 0xFFFF);
            sio_get_pad_sticks(0, p.live_sticks);
        }
        sio_set_pad_state_slot(0, replay_word);
        sio_set_pad_sticks(0, replay_sticks[0], replay_sticks[1], replay_sticks[2], replay_sticks[3]);
        sio_set_pad_state_slot(1, 0xFFFF);
        sio_set_pad_sticks(1, 0x80, 0x80, 0x80, 0x80);
    }
    {
        uint8_t sticks[4];
        sio_get_pad_sticks(0, sticks);
        replay_frontend_observe(uint16_t(sio_get_pad_buttons_slot(0)), sticks);
        if (replay_end_requested(r)) return;
    }
    latency_ring_restamp_input();
    // The title's motors after the ports took this frame's pads.
    if (!headless || controller_rumble_traced()) update_controller_rumble();
    // A movie being skipped ends it now (the table write or Start held).
    const int movie_skip = speed_movie_skip_step();
    if (movie_skip != p.movie_skip)
        std::printf("psxmorvek: movie skip %s at frame %llu\n", movie_skip ? "on" : "off",
                    static_cast<unsigned long long>(s_frame_count));
    p.movie_skip = movie_skip;

    cdrom_savestate_boost_vblank();
    SpeedModeInput in{};
    in.turbo_engaged = turbo_loads_step();
    in.turbo_wall_multiplier = p.config.turbo_load_wall_multiplier;
    in.turbo_audio_sink = p.config.turbo_audio_sink;
    in.fast_forward = (!headless && p.fast_forward.down) ? p.fast_forward.down() : 0;
    // A replay's fast forward and the debug client's turbo switch act as the key does.
    if (replay_frontend_fast_forward() || debug_server_turbo_enabled()) in.fast_forward = 1;
    in.ff_speed = p.config.fast_forward_speed;
    in.audio_sync = psx_audio_sync_enabled();
    in.movie_skip = movie_skip;
    in.boot_turbo = psx_bios_hle_boot_turbo_active();
    HostAudioCatchUpView view{};
    SpeedCatchUpInput cu{};
    cu.ready = host_audio_catch_up_view(&view) ? 1 : 0;
    cu.eligible = in.audio_sync && !g_cadence.capture_requested && !headless && present_should_wall_pace();
    cu.late = frame_pacer_behind(&s_frame_pacer, g_cadence.frame_period_ms) ? 1 : 0;
    cu.pulled = view.pulled;
    cu.fill_ms = view.fill_ms;
    cu.target_ms = view.target_ms;
    in.catch_up_sink = speed_catch_up_step(&cu);

    audio_trace_note_frame(static_cast<uint32_t>(s_frame_count));
    spu_catch_up();
    speed_audio_gate_step(&in);
    gl_renderer_flush_cpu_uploads();  // the frame's CPU writes reach the GPU copy

    // The adaptive window aspect and the widescreen engagement at game entry.
    int window_w = 0, window_h = 0;
    if (headless || !w.size || !w.size(&window_w, &window_h)) window_w = window_h = 0;
    ws_projection_frame(window_w, window_h);
    dynres_tick();

    if (headless) {
        // A capture still takes its frame; nothing is shown or paced.
        if (psx_capture_wants_readback()) present_stage_capture_only();
        r->skip_pacing = 1;
        return;
    }
    probe_display(0);
    SpeedModeResult sm;
    speed_modes_pace_step(&in, g_cadence.frame_period_ms, &sm);
    if (!sm.present) {
        r->skip_pacing = 1;
        return;
    }
    if (!r->skip_pacing && !sm.paced && !g_cadence.capture_requested && present_should_wall_pace()) {
        const uint64_t waited = frame_pacer_wait(&s_frame_pacer, g_cadence.frame_period_ms);
        latency_ring_mark(LATENCY_PACED);
        ++p.stats.paced;
        p.stats.wait_ticks += waited;
        p.paced_ticks += waited;
        frame_diag_note_wait(waited);
        dynres_note_pacer_wait(waited);
    }
    // The present is a host span of its own: a frame stamp's interval less
    // it and the pacer's wait is the frame's own work.
    const uint64_t present_start = host_span_begin();
    const int shown = present_stage_run();
    host_span_end(HOST_SPAN_FRAME_PRESENT, present_start, uint32_t(shown));
    if (shown) ++p.stats.presents;
}

// Pacing happens inside the pass; the wrapper only runs what a netplay
// match would add, and there is none yet.
// The render thread starts at the first pass after the option is on (once:
// a refusal is not tried again), and every pass closes its frame.
void render_thread_step() {
    if (!g_session_options.render_thread) return;
    if (!s_pass.render_thread_tried) {
        s_pass.render_thread_tried = 1;
        gl_renderer_set_present_thread(g_session_options.present_thread, g_session_options.present_thread_slots);
        if (gr_backend() == GR_KIND_OPENGL && gl_renderer_render_thread_start(g_session_options.render_thread_frames)) {
            const int frames = g_session_options.render_thread_frames < 1   ? 1
                               : g_session_options.render_thread_frames > 8 ? 8
                                                                            : g_session_options.render_thread_frames;
            // The render thread may take the driver's vsync out of trust.
            apply_present_cadence();
            log_present_cadence();
            std::printf("psxmorvek: render thread on (OpenGL, %d frame(s) in flight)\n", frames);
        } else {
            std::printf(
                "psxmorvek: render thread requested but not started (needs the OpenGL backend without netplay, "
                "frame interpolation or a 24-bit display)\n");
        }
        std::fflush(stdout);
    }
    gl_renderer_render_thread_frame_boundary();
}

void sdl_vblank_present() {
    VblankPassResult r = {.netplay_tail = 0, .skip_pacing = 0, .admit_input = -1};
    replay_frontend_pass(1);
    sdl_vblank_present_body(&r);
    replay_frontend_pass(0);
    render_thread_step();
    // The self-check closes the frame, and a reload it asked for happens now,
    // with the pass complete (the load leaves this call for the scheduler).
    if (!s_pass.ended) {
        psx_selfcheck_finish_frame(psx_rewind_is_open() ? 1 : 0);
        psx_selfcheck_flush_load();
    }
}

void frame_pass_install() {
    static const GpuVblankOps kOps = {.present = sdl_vblank_present};
    gpu_attach_vblank(&kOps);
    ws_projection_install();
    // Once a session: a pause's reset leaves the running thread (and its line) alone.
    s_pass.render_thread_tried = 0;
}
