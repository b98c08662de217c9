// The overlay toolchain in the running program: at start-up the worker picks
// the capture store's paths and the compile command and starts the shard
// loader; once a presented frame autocapture decides whether enough new RAM
// code ran to write a capture and hand it to the compile driver.
#pragma once

#include <cstdint>
#include <string>

struct OverlayToolchainSetup {
    std::string exe_dir;  // E: the folder of /proc/self/exe
    std::string game_id;
    std::string game_toml;  // the title configuration's path ("" when none)
    uint32_t config_hash = 0;
    bool overlay_cache = false;
    bool capture_history = false;
    std::string autocompile_cmd;  // [runtime] overlay_autocompile_cmd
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

// Start-up: loader, capture store and driver (when `overlay_cache`).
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
