// Module globals of the program that start-up sets (written on the main
// thread only, before the session) and later stages read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "psx_session_options.h"  // g_session_options, which start-up fills first

extern int g_main_argc;
extern char** g_main_argv;
extern const char* g_active_config_path;  // title configuration in use, or null
extern const char* g_replay_cli_path;  // --replay, or null
extern const char* g_replay_cli_verdict;  // --replay-verdict, or null
extern bool g_replay_cli_fast;  // --replay-fast

extern int g_offline_pad_count;  // 1..2
extern int g_video_vsync;  // -1 adaptive, 0 immediate, 1 on, 2 variable refresh
extern int g_fullscreen;  // 0 windowed, 1 borderless, 2 exclusive
extern std::string g_window_title;  // the game window's title
extern bool s_openbios_allowed;  // the title allows the built-in OpenBIOS

// The title's serial-port defaults, applied once the port is up.
struct StartupSioDefaults {
    int legacy_pad_config = 0;
};
extern StartupSioDefaults g_title_sio;
