// The overlay toolchain in the running program: at start-up the worker picks
// the capture store's paths and the compile command and starts the shard
// loader; once a presented frame autocapture decides whether enough new RAM
// code ran to write a capture and hand it to the compile driver.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

struct OverlayCaptureSnapshot;

struct OverlayToolchainSetup {
    std::string exe_dir;  // E: the folder of /proc/self/exe
    std::string game_id;
    std::string game_toml;  // the title configuration's path ("" when none)
    uint32_t config_hash = 0;
    bool overlay_cache = false;
    bool capture_history = false;
    std::string autocompile_cmd;  // [runtime] overlay_autocompile_cmd
    std::string autocompile_cmd_tcc;  // [runtime] overlay_autocompile_cmd_tcc
    std::string backend;  // [runtime] overlay_backend ("" none)
    std::string install_root;  // R: relative capture paths start here
    std::vector<uint32_t> native_block;  // [runtime] overlay_native_block
    // The mod runtime's answer whether [first, end) holds an instruction
    // hook (null: none can); a hooked range stays interpreted.
    int (*mod_range_hooked)(uint32_t first, uint32_t end) = nullptr;
};

// The default command's tool and header, under E/overlay_toolchain.
constexpr const char* kOverlayCompileTool = "kv-overlay-cc";
constexpr const char* kOverlayCodegenHeader = "include/overlay_codegen_hash.h";

// Whether the toolchain folder holds the compile tool and a header naming
// this build's code generation hash.
bool overlay_toolchain_usable(const std::string& toolchain_dir);

// The compile tier for the wanted backend ("", "gcc", "tcc", "auto-no-gcc",
// anything else automatic) when a gcc toolchain is or is not available;
// PSX_OVERLAY_BACKEND, when set and not empty, overrides the wish. 1 for gcc,
// 3 for tcc; *msg (when given) says what was decided.
int overlay_backend_resolve(const char* wanted, bool gcc_available, std::string* msg);
// "gcc" for 1, "tcc" for 3, "auto-no-gcc" for 4, "auto" else.
const char* overlay_backend_name(int kind);
// The tcc tier's compiler under the toolchain folder.
constexpr const char* kOverlayTccCompiler = "tcc/tcc";

// What stops start-up: a capture path refused twice, a compiler.txt naming a
// missing compiler, a shared compiler store that fails its checks.
struct OverlayToolchainError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The gcc tier's compiler for compiler.txt's first line under the toolchain
// folder T. Without T/compiler-store.sha256: the line as a path (relative
// under T) when it names a regular file, else "". With the pin: the store
// "overlay-clang-<pin>" above bin/clang is checked whole (its list's digest,
// every listed file's) and locked; any fault throws OverlayToolchainError.
std::string overlay_compiler_resolve(const std::string& toolchain_dir, const std::string& line);

// One environment file's capture keys: PSX_OVERLAY_CAPTURES sets *captures,
// PSX_OVERLAY_CAPTURE_ROOT *root (matching outer quotes stripped, a later
// line over an earlier one). A value holding a quote or a control character
// is refused and its line ("<file>:<n>") added to *refused. True when the
// file opened.
bool overlay_env_file_read(const std::string& file, std::string* captures, std::string* root,
                           std::vector<std::string>* refused);
// The files searched for those keys, in order: R/.psxmorvek.env, R/.env,
// then .psxmorvek.env in E and its parents (8 folders at most).
std::vector<std::string> overlay_env_search_list(const std::string& install_root, const std::string& exe_dir);
// The capture file: PSX_OVERLAY_CAPTURES, else PSX_OVERLAY_CAPTURE_ROOT/<id>/
// overlay_captures.json (from the environment, else the first environment
// file that sets either, relative to that file's folder), else
// E/overlay_captures.json. Refused lines go to *refused.
std::string overlay_capture_location(const std::string& install_root, const std::string& exe_dir,
                                     const std::string& game_id, std::vector<std::string>* refused);

// Start-up: loader, capture store and driver (when `overlay_cache`); throws
// OverlayToolchainError.
void overlay_toolchain_start(const OverlayToolchainSetup& setup);
// Once a presented frame (emulation thread).
void overlay_toolchain_frame_tick();
// Writes a capture of the evidence now ("shutdown-or-manual"); its signature
// or 0, and the entry count in *entries.
uint64_t overlay_toolchain_capture_now(uint32_t* entries);
// Ends the driver's compile and the capture writer, then the loader.
void overlay_toolchain_shutdown();

// Autocapture's decision for one tick, on injected sources (tests).
struct OverlayAutocapture {
    uint64_t last_frame = 0, last_ms = 0, last_dispatch = 0, last_insns = 0;
    uint64_t next_ok_frame = 0, next_ok_ms = 0;
    uint64_t dispatch_delta = 0, insns_delta = 0;
    bool sampled_once = false;
    int gate = 0;  // 0 none, 6 interval
};
// True when a write should start now.
bool overlay_autocapture_decide(OverlayAutocapture& a, uint64_t frame, uint64_t ms, uint64_t dispatches,
                                uint64_t insns);

// Autocapture's switch, tick, the next capture sequence number and shutdown
// (the writer joined).
void overlay_autocapture_enable(bool on);
void overlay_autocapture_tick();
uint64_t overlay_autocapture_next_seq();
void overlay_autocapture_shutdown();

// What autocapture reads and calls: the frame counter and clock, the
// interpreter's totals, the loader's entry count, the snapshot and its
// commit, and the compile driver. Tests put fakes in; null restores the
// program's own.
struct OverlayAutocaptureSources {
    uint64_t (*frame)();
    uint64_t (*now_ms)();
    uint64_t (*dispatches)();
    uint64_t (*insns)();
    int (*registered)();
    int (*fast_loading)();
    OverlayCaptureSnapshot (*take)();
    // On the writer thread: the committed signature, 0 when the write failed.
    uint64_t (*write)(const OverlayCaptureSnapshot& snap, uint64_t seq);
    int (*request)(uint64_t now_ms);
    int (*busy)();
    // Optional (null: skipped): a command is set up; failed compiles so far.
    int (*configured)();
    uint32_t (*failures)();
    // Optional: 1 once after a compile run that found nothing new.
    int (*take_futile)();
};
void overlay_autocapture_set_sources(const OverlayAutocaptureSources* src);
// Waits until no capture is being written (tests).
void overlay_autocapture_wait_writer();
// Why the last tick held back: "none", "write-join", "write-retry",
// "provider-pending", "disabled", "write-busy" or "interval".
const char* overlay_autocapture_gate_name();
struct OverlayAutocaptureStatus {
    uint32_t triggers, futile, backoff, write_attempts, provider_attempts;
    uint64_t next_ok_frame, next_ok_ms, retry_frame, retry_ms;
    bool job_waiting, provider_pending;
};
OverlayAutocaptureStatus overlay_autocapture_status();
// The status object's fields for the debug server (no braces).
void overlay_autocapture_status_fields(std::string& out);
// Back to the first tick's state (tests).
void overlay_autocapture_reset();

// Replay pacing. Mode 1: a replay asks for the captures (at the boundaries
// it recorded them) and autocapture takes none by itself; a failed write is
// retried on the clock at most twice more, and a compile that will not start
// (more than two failures, or no command) is given up with "psxmorvek: replay
// overlay compiler could not start". Mode 2 also keeps preserve snapshots
// out of the latest file; 0 ends pacing.
void overlay_autocapture_replay_set(int mode);
// Called after every capture write that starts (null: none); while one is
// installed preserve snapshots stay out of the latest file too.
void overlay_autocapture_watch(void (*observer)());
// Starts a capture of all the evidence now: 1, or 0 when autocapture is off
// or a capture still waits to be written or handed to the driver.
int overlay_autocapture_replay_capture();
// Whether a capture is being written, waits for a retry or waits for the
// driver (a replay's wait loop pumps the tick until it has none).
int overlay_autocapture_replay_has_work();
