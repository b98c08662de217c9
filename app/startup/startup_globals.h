// Module globals of the program that start-up sets (written on the main
// thread only, before the session) and later stages read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "psx_session_options.h"  // g_session_options, which start-up fills first

// The title's serial-port defaults, applied once the port is up.
struct StartupSioDefaults {
    int legacy_pad_config = 0;
    // Multitap choices (the title's, then the player's), kept for a multitap
    // adapter; the serial port has none, so both ports stay direct.
    int multitap_port = 1;
    bool multitap_analog = true;
};

// The parity trace and device-event trace the environment asks for, kept
// for the trace that reads them (PSX_PARITY_*, PSX_DEVTRACE).
struct StartupTraceRequest {
    bool parity = false;
    bool devtrace = false;
    uint32_t tcb = 0xA000E35Cu;  // guest address of the thread record
    uint32_t trigger = 0x800CD3F8u;
    uint32_t watch[6] = {0x801FEB78u, 0x8006D9ACu, 0x800CD3F8u, 0x800CD3FCu, 0x800CD404u, 0x800200F4u};
    int watch_count = 6;
};

struct StartupState {
    int main_argc = 0;
    char** main_argv = nullptr;
    const char* active_config_path = nullptr;  // title configuration in use, or null
    const char* replay_cli_path = nullptr;  // --replay, or null
    const char* replay_cli_verdict = nullptr;  // --replay-verdict, or null
    bool replay_cli_fast = false;  // --replay-fast

    int offline_pad_count = 2;  // 1..2; both ports unless the title says one
    int video_vsync = 1;  // -1 adaptive, 0 immediate, 1 on, 2 variable refresh
    int fullscreen = 0;  // 0 windowed, 1 borderless, 2 exclusive
    std::string window_title = "Kestravo Morvek";  // the game window's title
    bool openbios_allowed = true;  // the title allows the built-in OpenBIOS
    StartupSioDefaults title_sio;
    StartupTraceRequest trace;
};
extern StartupState g_startup;
