// One game session: console bring-up (every session, rematches included),
// the host side (input, audio, the window or nothing when headless), the
// main thread handed to the scheduler, and the end with its exit trace and
// shutdown. A lobby return runs session_end and then session_bring_up again
// in the same process.
#pragma once

#include <cstdint>
#include <string>

#include "psx_netplay_config.h"

struct SessionRequest {
    std::string bios;  // the verified BIOS image
    std::string disc;  // the image the session mounts ("" empty drive)
    std::string memcard_dir;  // the card folder (created for the program-set lock)
    std::string pad_source[2];  // "none", "keyboard", "gamepad", "mouse", "guncon", ...
    int pad_kind[2] = {1, 1};  // SioPadType
    int pad_deadzone[2] = {-1, -1};  // below 0: the global one
    int pad_global_deadzone = -1;  // below 0: the default
    std::string card_path[2];  // "" the default name in the card folder
    bool card_enabled[2] = {true, true};
    int volume = 100;  // host output volume in percent
    int audio_buffer_ms = 0;  // host audio buffer; 0 the default
    std::string audio_device;  // the output device's name, "" the system default
    bool have_title = false;  // a title configuration is in use
    std::string title_exe;  // its local boot executable
    uint32_t title_load = 0;  // and the text's load address
    uint32_t title_entry = 0;  // its entry address; 0: no title program (no save states)
    int renderer = -1;  // -1 none chosen (OpenGL), else GR_KIND_*
    PsxNetplayConfig netplay{};  // enabled 0: an offline session
    std::string replay;  // --replay's file ("" none; PSX_REPLAY_FILE counts too)
    std::string replay_verdict;  // --replay-verdict's file ("" none)
    bool replay_fast = false;  // --replay-fast
    std::string replay_serial;  // the boot serial replays are identified by
    std::string disc_serial, disc_region;  // the disc's boot serial and region ("PAL", ...; "" unknown)
    int debug_port = -1;  // the debug server's port (when it is asked for)
    const char* argv0 = nullptr;
};

// Brings the console and the host side up. 0, or the exit code after the
// refusal or stop line was reported.
int session_bring_up(const SessionRequest& request, uint32_t message_seq_before);
// Runs the guest until the session ends (psx_scheduler_run).
void session_run();
// Ends the running session at once (window closed, capture done): the
// scheduler returns and session_end follows. `status` becomes the process's
// exit code. Emulation thread, from inside the guest's run.
void session_request_end(int status);
// The exit code the session asked for (0 unless session_request_end said otherwise).
int session_exit_status();
// After the session's orderly end: a relaunch it was asked for replaces the
// process (the own command line, then "--no-launcher --disc <mounted disc>");
// 1 when that failed (said on stderr), -1 when none was asked.
int session_relaunch_if_asked(int argc, char** argv);
// Writes the exit trace, reports the end, shuts the runtime down, closes the
// host side and powers the console off. The process may start another
// session afterwards.
void session_end();
// The end without a trace or report lines, after a bring-up that failed.
void session_teardown();
// Sessions started in this process (1 for the first, 2 and up for rematches).
uint32_t session_count();
// Why the last bring-up's match was refused for this host's profile; empty
// when it was not.
std::string session_host_refusal();

// The orderly runtime shutdown: replay and capture, cards, audio, players,
// debug server. On the emulation thread only (a call from another thread is
// refused with a line); a second call releases nothing twice.
void shutdown_runtime();

// Where the exit trace goes ("psx_cps_exit_trace.json" in the working folder).
extern const char* const kExitTraceFile;
