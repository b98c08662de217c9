// The launcher's automation script (LQV_SCRIPT): commands split at ";", one
// a frame, injected as ordinary host events; and the window capture. A
// command that waits for something (wait-cover, wait-ready, the netplay:
// wait-... commands) waits as long as it takes, unless written
// "within:N:COMMAND": still waiting after N frames, it stops the script
// with "[dbg] script stopped: still waiting after N frames: COMMAND" and the
// launcher closes as after quit.
#pragma once

#include <cstdint>

struct LauncherModel;
struct LauncherPlatform;

enum { LAUNCHER_SCRIPT_MAX_COMMANDS = 64, LAUNCHER_SCRIPT_MAX_TEXT = 2047 };

// Loads LQV_SCRIPT, unless the last run asked to resume where it stopped.
void launcher_debug_init();
// Resets everything and splits `text` ("[dbg] script: N commands").
void launcher_debug_init_script(const char* text);
bool launcher_debug_active();
// False once the script said "unpaced": its frames are no longer held to 60 a second.
bool launcher_debug_paced();
int32_t launcher_debug_command_count();
const char* launcher_debug_command(int32_t index);
// Runs "netplay:" commands: 0 asks again next frame, positive done, negative refused.
using LauncherNetplayHandler = int (*)(LauncherModel* model, const char* command);
void launcher_debug_set_netplay_handler(LauncherNetplayHandler handler);
// One frame of the script; the command taken this frame, or null.
const char* launcher_debug_step(LauncherPlatform* platform, LauncherModel* model);
// The step without a model (the loading screen): 1 when the script finished.
int32_t launcher_debug_step_pending(LauncherPlatform* platform);
// Reads the back buffer (width x height from 0,0), flips it and writes an RGB PNG.
int32_t launcher_capture_png(const char* path, int32_t width, int32_t height);
