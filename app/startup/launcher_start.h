// Start-up's launcher steps: the disc check command and the launcher run
// before play, with the settings record filled from the effective values
// and read back after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "startup_options.h"

namespace PSXMorvekV4 {
struct GameConfig;
}
struct MorvekLauncherCSettings;
struct MorvekLauncherCGameInfo;

// The title facts the launcher's filler and verdict read, after the title
// configuration loaded (null without one).
void launcher_start_note_title(const PSXMorvekV4::GameConfig* cfg, const char* argv0,
                               const std::filesystem::path& settings_path);
// --launcher-disc-check: the verdict line on stdout; 0 for a verified ISO
// disc that needs no hand-off, else 1.
int launcher_disc_check(const PSXMorvekV4::StartupOptions& o, const std::filesystem::path& config_path,
                        const char* argv0);
// Runs the launcher window. Returns the exit code when the program ends
// here, or -1 to go on to the direct start (the options then carry the
// launcher's disc and BIOS).
int launcher_start_run(PSXMorvekV4::StartupOptions& o, const std::filesystem::path& config_path, const char* argv0);
// After a session: true when its match came from the launcher's room and
// ended on its own (the other side left, the games parted), so the room
// comes back instead of the program ending.
bool launcher_match_returns_to_room();
// After a bring-up that failed: true when its match came from the room and
// this host qualified for none of its host profiles (`refusal`, said as the
// start refused it), so the room comes back saying so instead of the
// program ending.
bool launcher_refused_match_returns_to_room(const std::string& refusal);
// The room again after such a match, or the launcher after the game menu's
// way back: the launcher window again (its script goes on where it
// stopped), opened back in the room unless the player came from a game of
// their own (from_menu) or an automatch room, which is left; launch_to_start
// keeps the room's waiting match. The exit code when the program ends there
// (closed: the room and the lobby are left; any result but Play and a
// relaunch: the lobby is left), or -1 for the rematch, whose launch the
// options then carry.
int launcher_lobby_rematch(PSXMorvekV4::StartupOptions& o, const std::filesystem::path& config_path, const char* argv0,
                           bool launch_to_start, bool from_menu);
// The launcher window's run, replaced by a test's stand-in (null: the real
// window, which needs the host's window service).
typedef int32_t (*LauncherWindowRun)(const char* title, MorvekLauncherCSettings* settings,
                                     const MorvekLauncherCGameInfo* info, const char* assets_root,
                                     const char* image_path, char* out_path, size_t out_size);
void launcher_start_set_window_run(LauncherWindowRun run);
// --netplay-query: the answer file for the query another launcher wrote,
// with this player's settings and disc; exits with its result, no window.
int launcher_netplay_query(const PSXMorvekV4::StartupOptions& o, const char* argv0);
