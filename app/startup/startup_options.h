// The values start-up collects before the session, and the one pass over the
// command line that fills them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "psx_netplay_config.h"

namespace PSXMorvekV4 {

struct StartupOptions {
    std::string disc_path;
    bool disc_given = false;  // --disc
    std::string config_path;
    bool config_given = false;  // --game
    std::string bios_path = "bios/OpenBIOS.BIN";
    bool bios_given = false;  // --bios or a positional argument
    int debug_port = -1;  // -1: the title's port (default 4370)
    bool debug_port_given = false;  // --debug-port or the title's key: the server is asked for
    bool debug_port_refused = false;  // --debug-port with no port from 1 to 65535
    std::string debug_port_text;  // what --debug-port was given
    std::string option_refused;  // the first option whose value was refused ("" none)
    std::string memcard_dir;
    bool memcard_dir_given = false;  // --memcard-dir
    std::string card_path[2];
    bool card_enabled[2] = {true, true};
    int renderer = -1;  // -1 none, 0 software, 1 OpenGL, 2 Vulkan
    std::string window_title;
    bool window_title_given = false;
    bool launcher_forced = false;
    std::string netplay_query;
    bool launcher_disc_check = false;
    bool no_launcher = false;
    int game_mode = -1;  // -1 detect, 0 off, 1 on
    PsxNetplayConfig netplay{};
    bool net_session_named = false;  // --net-session-id was given
    std::string pad_source[2] = {"keyboard", "none"};
    int pad_kind[2] = {1, 1};
    int pad_deadzone[2] = {3277, 3277};
    int pad_global_deadzone = -1;  // -1: the default (3277)
    std::string language = "en";
    int audio_buffer_ms = 180;  // the host audio buffer: the title's, then the player's
    std::string title_id;  // the title configuration's id ("" without one)
    uint32_t title_entry = 0;  // entry address of the title program
    uint32_t title_load = 0;  // load address of its text
    std::filesystem::path title_program;  // the title program (executable)
    int disc_number = 1;
    int volume = 100;  // [audio] volume, percent
    std::string audio_device;  // [audio] device, "" the system default

    // Quiet modes asked for on the command line.
    bool headless = false, headless_opengl = false, hidden_window = false;
    // Replay options.
    std::string replay_path, replay_verdict;
    bool replay_given = false, replay_verdict_given = false, replay_fast = false;
};

// PSX_RENDERER under the command line's --renderer and over settings.toml: a
// known name becomes the choice; another word gets one line and is ignored.
void startup_read_renderer_env(StartupOptions& o);

// One pass over argv[1..argc-1] in argument order; an option whose value is
// missing at the end is ignored. Path options (--bios, --game, --disc,
// --memcard-dir) join following arguments with spaces while they do not
// begin with "--", and take the longest join that names an existing file or
// folder (else the single next argument), so unquoted paths with spaces work.
void startup_parse_command_line(int argc, char** argv, StartupOptions& options);

// Every option the command line takes; --help names each of them.
const std::vector<std::string>& startup_option_names();

}  // namespace PSXMorvekV4
