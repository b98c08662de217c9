// The local debug server: a tool connects to 127.0.0.1 on the debug port,
// sends one JSON line such as {"id":1,"cmd":"read_ram","addr":"0x80010000",
// "len":16} and gets one JSON line back, then the connection closes.
//
// One I/O thread ("psx-dbg-io") accepts, reads and writes; it never touches
// guest state. Every request but the liveness probe ({"cmd":"ping"}, which
// the I/O thread answers itself, so it answers even while the emulation is
// stuck) is handed to the emulation thread through the owner mailbox and run
// there when the emulation thread polls: from the services registry's host
// poll (the interrupt checks, the serial port, the interpreter and once per
// frame the frame pass). Nothing here pauses or steps the emulation.
//
// Replies: {"id":N,"ok":true,...} or {"id":N,"ok":false,"error":"text"}; a
// request the emulation thread did not take within 30 s, or one that arrives
// while an earlier one still runs, gets {"ok":false,"err":"emu busy or
// frozen"}. Files a request names are written inside the output folder only
// (debug_server_set_output_dir; the working folder by default), atomically;
// captures of the presented picture go to the presenter's captures folder
// under the same rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct CPUState;
namespace morvek::diagnostics {
struct MailboxReply;
}

enum : int { DEBUG_SERVER_DEFAULT_PORT = 4370 };

// ---- Lifecycle (emulation thread) -------------------------------------------
// Start-up: once with the port chosen at start-up. Runs the server when
// debug_server_requested() is 1; stops it otherwise.
void debug_server_apply_request(int port);
// The parity and device-event traces PSX_PARITY_TRACE / PSX_DEVTRACE ask for,
// armed once (with or without a server; its start arms them too).
void debug_server_arm_env_traces();
// 0 when PSX_DEBUG_SERVER is exactly "0", 1 when exactly "1", else what
// debug_server_request last stored (start-up asks for the server when a port
// was given).
int debug_server_requested();
int debug_server_request(int flag);
// Opens the loopback socket (a positive port replaces 4370), creates the
// mailbox, starts the I/O thread and fills the debug-server service slot.
// Returns 1 when listening. A second call while listening changes nothing.
int debug_server_init(int port);
// Stops the I/O thread (within 200 ms), closes the socket, clears the slot.
void debug_server_shutdown();
// The guest processor state the commands read (start-up, once).
void debug_server_set_cpu(CPUState* cpu);
// The program's orderly shutdown, which `quit` runs before exiting with 0
// (nothing attached: debug_server_shutdown). The table is copied; an empty
// slot refuses it (psx_attach.h); null detaches.
struct DebugShutdownOps {
    void (*shutdown)();
};
bool debug_server_set_shutdown_callback(const DebugShutdownOps* ops);
// The session's relaunch, asked by `relaunch` once its reply is out: the
// session ends in order and the program starts again on the mounted disc
// (cold: without the state or replay the run started from). Copied; every
// slot filled (psx_attach.h); null detaches.
struct DebugRelaunchOps {
    void (*request)(int cold);
};
bool debug_server_attach_relaunch(const DebugRelaunchOps* ops);
// Folder request paths are confined to (copied; null or "" = working folder).
void debug_server_set_output_dir(const char* dir);

// Runs at most one pending request. Cheap when nothing waits; does nothing
// while a request is being served (commands may reach a poll themselves).
void debug_server_poll();

void debug_server_get_status(int* listening, int* port, int* error);
uint64_t debug_server_get_tcp_stall_ms();
// The `turbo` switch: the frame pass runs fast forward while it is on.
int debug_server_turbo_enabled();

// ---- Command dispatch (emulation thread; exposed for the fuzz target) ------
// Parses one request line, runs its command and appends the reply lines.
void execute_owner_request(const void* user, const char* line, morvek::diagnostics::MailboxReply* reply);
// Appends one reply line to the request being served (nothing outside one).
void debug_server_send_line(const char* text);
void debug_server_send_line(const std::string& text);

// ---- Presenter captures --------------------------------------------------
// The presenter's side of the captures the debug server stages
// (present_shot, present_shot_seq). A windowed session attaches it at
// start-up; headless runs attach nothing and those commands answer
// "unavailable". The table is copied; one with an empty slot is refused
// (psx_attach.h); null detaches.
struct DebugPresentShot {
    // Queues a capture of the next presented frame under `name`, relative
    // to the presenter's captures folder; 0 with a reason when refused.
    int (*request)(const char* name, const char** why);
    uint32_t (*seq)();  // captures completed so far
    int (*wrote)();  // 1 when the newest capture was written
};
bool debug_server_attach_presenter(const DebugPresentShot* table);

// ---- Video -------------------------------------------------------------------
// The presentation side's video state and controls (video_info, video_set,
// display_timing, dynres, window_size). The session attaches it at start-up,
// headless runs too (no window: its sizes read 0 and window_size refuses);
// nothing attached: those commands answer "unavailable". Same attach rules
// as the presenter's.
struct DebugVideoState {
    int32_t preset;  // internal-resolution code in force (-1 the display's height)
    int32_t reference_lines;  // the lines one scale step stands for
    int32_t requested_scale;  // the scale the code asks of the renderer
    int32_t supersample;  // thousandths
    int32_t live_capable;  // the renderer in force takes a new scale while running
    int32_t restart_pending;  // a setting waits for the next session
    int32_t dynres_requested;  // dynamic resolution asked for by the settings
    int32_t hidpi, window_w, window_h, drawable_w, drawable_h;  // 0 without a window
    int32_t present_w, present_h;  // the picture the session last staged for its present
};
struct DebugVideoTiming {
    int32_t pal;
    double guest_hz, pacer_hz, host_hz;
    int32_t vsync_requested, swap_requested, vsync_owns_clock;
    int32_t fast_forward;
    double fast_forward_target;
    int32_t fast_forward_toggle_mode;
    double paced_ms;  // the period the pacer last held a frame to (0: not paced yet)
};
// The present cadence over a window of the newest intervals (0 ms: all
// kept); valid 0 when nothing could be read.
struct DebugVideoCadence {
    uint32_t valid, swaps, mean_us, p50_us, p95_us, p99_us, max_us, hitches;
    double span_ms, fps;
};
// One host present: kind 0 blank, 1 native 4:3, 2 wide, 3 canonical, with
// the widescreen engine's state at that moment.
struct DebugPresentRecord {
    uint32_t frame;
    uint16_t source_w, source_h, presented_w, nw_extra;
    uint8_t kind, reserved, game_mode, native43;
    int32_t tag_age;
    uint16_t gte_verts, ovh_prims;
    uint8_t backdrop_veto;
};
// The frame-time controller of dynamic resolution, as the status report
// shows it (enabled 0: no controller runs).
struct DebugDynresReport {
    int32_t enabled, ceiling, floor, level, forced, late, window_valid;
    double load, vblank_hz, scaled_share, hold_s, step_cost_ms, down_blocked_s;
    uint64_t downs, ups, undos, relapses, windows, held_windows;
    const char* hold;
    const char* last_reason;
    double up_blocked_s[33];
    double last_interval_ms;  // the tick interval that followed the session's last step
    // The render-thread controller (render_thread 1: it is the one in use),
    // its last window and the renderer's frame-cost totals.
    int32_t render_thread, guest_bound, over, descent_armed;
    double budget, bp_share, guest_hz, cpu_ms, gpu_ms;
    uint64_t guest_bound_windows, thin_windows, fast_downs, frames_measured, gpu_frames, frames_dropped;
    // Holds taken after state loads and pauses, the last one's label and guest frame.
    uint64_t holds, last_hold_frame;
    const char* last_hold;
};
enum : int32_t { DEBUG_VIDEO_KEEP = -1000000 };
struct DebugVideoOps {
    void (*state)(DebugVideoState* out);
    // Applies an internal-resolution code and a supersample (DEBUG_VIDEO_KEEP
    // leaves one as it is); returns 1 when the change waits for a restart.
    int (*apply)(int32_t internal_resolution, int32_t supersample);
    void (*timing)(DebugVideoTiming* out);
    int (*window_size)(int w, int h);  // 1 resized; 0 no window or sizes outside 64..16384
    // reset non-zero restarts the window after this read.
    void (*cadence)(int window_ms, int reset, DebugVideoCadence* out);
    uint64_t (*present_total)();
    int (*present_get)(uint64_t seq, DebugPresentRecord* out);  // 0 when not kept
    void (*dynres)(DebugDynresReport* out);
    // Forces a level (0 releases); -1 when dynamic resolution is off.
    int (*dynres_force)(int level);
    // The scanline effect: on < 0 and a strength outside 0..1 keep what is
    // set; the state in force is answered.
    void (*scanlines)(int on, float strength, int* on_out, float* strength_out);
};
bool debug_server_attach_video(const DebugVideoOps* ops);

// ---- In-game menu --------------------------------------------------------
// The built-in menu and its host as runtime_menu and menu_host reach them;
// the session attaches it (headless runs too). Nothing attached: those
// commands answer "not available". Same attach rules as the presenter's.
struct DebugMenuOps {
    int (*open)();  // 1 opened
    void (*close)();
    int (*select)(int disc);  // 1 taken
    int (*insert)();  // 1 the disc went in
    void (*input)(int button);  // a navigation action 0..6
    int (*is_open)();
    int (*selected)();
    // The host's state as JSON members (no braces); 0 when it does not fit.
    int (*host_json)(char* out, size_t size);
};
bool debug_server_attach_menu(const DebugMenuOps* ops);

// ---- Mod runtime ---------------------------------------------------------
// What mod_cmd and mod_counters reach: the mod runtime attaches it when it
// starts (nothing attached: no command known, no counters). Same attach
// rules as the presenter's.
struct DebugModOps {
    int (*run_command)(const char* name, const char* args, char* output, size_t size);  // -1: unknown
    int (*counters_snapshot)(const char** names, uint64_t* counts, uint64_t* last_frames, int max, uint64_t* overflow);
};
bool debug_server_attach_mods(const DebugModOps* ops);
// "xlate": text translation's JSON reply to a sub-command ("stats" when the
// request names none), written into `buf`; its length, which may pass `size`.
struct DebugXlateOps {
    int (*reply)(const char* sub, char* buf, uint64_t size);
};
bool debug_server_attach_xlate(const DebugXlateOps* ops);

// ---- Netplay ---------------------------------------------------------------
// The running match's figures for netplay_status; the netplay session
// attaches it at start-up. Nothing attached: every field reads "none".
struct DebugNetplayStatus {
    int32_t active, host, rollback, max_players, players;
    uint32_t tick, resolved_through;
    const char* architecture;
    const char* stall;
    int32_t remote_lead;
    int32_t desync;
    uint32_t desync_tick, local_hash, remote_hash;
    int32_t own_view_shed;  // this side lags and presents the shared frame
};
struct DebugNetplayOps {
    void (*status)(DebugNetplayStatus* out);
};
bool debug_server_attach_netplay(const DebugNetplayOps* ops);

// ---- Resident packs --------------------------------------------------------
// The resident packs' reports, answered by resident_status and resident_events:
// each writes its whole NUL-terminated report and returns 1 when it fits in
// `capacity`, else 0 (the server retries larger). The mod runtime attaches it
// when it starts (nothing attached: "no resident packs"). Same attach rules as
// the presenter's.
struct DebugResidentOps {
    int (*status_json)(char* buffer, uint32_t capacity);
    int (*events_json)(char* buffer, uint32_t capacity, uint64_t lo, uint64_t hi, uint32_t max);
};
bool debug_server_attach_resident(const DebugResidentOps* ops);

// ---- Title options -----------------------------------------------------------
// The title options' state as JSON (NUL-terminated into `buffer`, its length
// returned; 0 when nothing fits), answered by game_options. Start-up
// attaches it when the title declares options (nothing attached: "no title
// options"). Same attach rules as the presenter's.
struct DebugGameOptionsOps {
    int (*json)(char* buffer, size_t size);
};
bool debug_server_attach_game_options(const DebugGameOptionsOps* ops);

// ---- Turbo audio sink -------------------------------------------------------
// The frame pass's switch that sinks audio during turbo loads, read and set
// by turbo_audio_sink; the frame pass attaches it when it is configured
// (nothing attached: the switch reads 0 and cannot be set). Same attach
// rules as the presenter's.
struct DebugAudioSinkOps {
    int (*enabled)();
    void (*set_enabled)(int on);
};
bool debug_server_attach_audio_sink(const DebugAudioSinkOps* ops);

// ---- Input overrides (emulation thread, once a frame) ------------------------
// The frame pass asks for the port words each frame unless a capture
// supplies the input: a word >= 0 replaces the sampled pad (port 2 is
// connected if needed); -1 leaves the port alone. Asking advances a press's
// frame count and a scripted route.
int debug_server_get_input_override();
int debug_server_get_input_override_port2();
// The host gamepad layer (set_input layer=host): 0 while off; else 1 with
// the button word, the four stick bytes and the triggers (null pointers
// skipped). The frame pass treats it as a connected host gamepad on port 1.
int debug_server_get_host_pad(uint16_t* buttons, uint8_t* axes, uint8_t* lt, uint8_t* rt);
int debug_server_get_axis_override(uint8_t* axes);
// The triggers (set_input lt, rt): 0 while off; the port-1 override gives
// them to a NeGcon as its analog I (rt) and II (lt).
int debug_server_get_trigger_override(uint8_t* lt, uint8_t* rt);
int debug_server_get_pad_type_override();  // -1 automatic
int debug_server_get_pad_connected_override(int index);  // -1 automatic (and for an index above 1)

// ---- Frame hooks (emulation thread) -------------------------------------------
// Once a frame, just before the frame counter advances: records the frame
// into the frame-history ring (with the four RAM windows).
void debug_server_record_frame();
// Once a frame, right after the frame counter advances: snapshots the frame
// fingerprint into its ring and runs the watchpoint check.
void debug_server_history_frame();
// Every state load: releases a route waiting for a load and, when armed,
// resets the fingerprint. Returns 1 when the fingerprint was reset.
int debug_server_note_savestate_loaded();
// Once a frame, right after the frame counter advances: copies the displayed
// frame's VRAM and geometry into the 64-frame display ring (PSX_DISPLAY_RING
// "0" switches it off). Only while the server runs.
void debug_server_record_display_frame();
// The bus's write-trace observer while the server runs: every guest store
// to RAM (masked offset) or the scratchpad (0x1F800000 + offset), before
// the bytes change. Folds the frame fingerprint, feeds the single-frame
// record and, while ranges are armed, the write rings.
void debug_server_trace_write_check(uint32_t addr, uint32_t old_value, uint32_t new_value, uint8_t width);

// ---- FMV ------------------------------------------------------------------
// Once a vertical blank, before the poll: whether the MDEC gave colour
// output lately. While it did (and PSX_DEBUG_FMV_QUIET does not start with
// '0') the store hook only counts and the per-frame records pause. Returns
// the quiet flag.
int debug_server_set_fmv_quiet(int active);
// Start-up, once a title configuration is read: its movie-skip values and
// its path (null: none), reported by fmv_state.
void debug_server_set_fmv_config(int auto_skip, uint32_t total_table, uint32_t movie_id, int no_xa_hold,
                                 const char* config_path);

// ---- Display aspect ----------------------------------------------------------
// The frame host's display aspect, set by display_aspect: adaptive non-zero
// follows the window up to num:den (0:0 unbounded), else a fixed aspect;
// 0 when refused. The frame host attaches it at start-up (nothing attached:
// every aspect is refused). Same attach rules as the presenter's.
// native_wide switches the title's native-wide rendering on (1) or off (0),
// leaves it for -1, and answers the switch in force (ws_nw).
struct DebugDisplayAspectOps {
    int (*set)(int num, int den, int adaptive);
    int (*native_wide)(int on);
};
bool debug_server_attach_display_aspect(const DebugDisplayAspectOps* ops);

// ---- Output folder --------------------------------------------------------
// Resolves a request path inside the output folder: relative, no "..", no
// empty or "." parts, no component that is a symbolic link. Returns false
// with a plain-word reason.
bool debug_server_output_resolve(const char* request_path, std::string* full_path, const char** reason);
// The same checks on the path's text alone (no folder is looked at), for a
// path named before the output folder is known.
bool debug_server_output_path_check(const char* request_path, const char** reason);
// The same for a file the server is about to write: refused when the name is
// a card, settings, state or replay kind, or exists and is not one this run's
// server wrote; the name then counts as the server's own.
bool debug_server_output_claim(const char* request_path, std::string* full_path, const char** reason);
// The same for a file kind every run writes anew (a trace): an existing file
// that begins with `own_head`, that kind's first line, was an earlier run's
// and may be replaced too.
bool debug_server_output_claim_kind(const char* request_path, const char* own_head, std::string* full_path,
                                    const char** reason);
// Writes the bytes there through a fresh temporary file renamed into place.
bool debug_server_output_write(const char* request_path, const void* data, size_t size, const char** reason);
// The same for a file that must be new: an existing file is refused, and
// nothing appears under the name unless the whole file was written.
bool debug_server_output_create(const char* request_path, const void* data, size_t size, const char** reason);

// ---- Kernel event blocks ---------------------------------------------------
// A BIOS-call observer's hook: snapshots the guest kernel's event control
// blocks into the debug server's ring (tag 0 at a call's entry, 1 at its
// exit). Nothing while the server has not started. Emulation thread.
void evcb_walk_note(CPUState* cpu, int tag, uint64_t fn_entry_seq);

// ---- BIOS phase report ------------------------------------------------------
struct BiosPhaseCounts {
    uint64_t sum[4];
    uint32_t pcs[4];
    uint32_t lo[4];
    uint32_t hi[4];
};
enum : int { BIOS_PHASE_KERNEL = 0, BIOS_PHASE_SHELL = 1, BIOS_PHASE_SHELL_TAIL = 2, BIOS_PHASE_OTHER = 3 };
int bios_phase_place(uint32_t phys);
void bios_phase_count_rows(const void* rows, size_t n, BiosPhaseCounts* out);  // PsxDirtyPcRow rows
// The report line; null counts give the short form. -1 when it does not fit.
int bios_phase_format(char* buf, size_t size, const char* end, uint64_t frame, const BiosPhaseCounts* counts);
// Start-up, right after the crash handlers: prints the line at the title's
// entry (it attaches bios_phase_on_game_entry to the game-started latch,
// psx_debug_traces.h) or, failing that, at process exit.
void bios_phase_report_install();
void bios_phase_on_game_entry();
void bios_phase_on_exit();
int bios_phase_report_lines();
