// What the launcher's shell files share among themselves.
#pragma once

#include <cstddef>
#include <string>

#include "morvek_launcher.h"

// Entry state (launcher_entry.cpp).
void launcher_set_relaunch_exe(const char* path);
bool launcher_window_hidden();

// "launcher-window.ini" beside the game's launcher configuration; empty when
// there is none (no configuration path, or the path would not fit).
std::string launcher_window_file_path(const char* config_path);
// The decimal 200..16384 followed only by white space; else 0.
int32_t launcher_window_dimension(const char* text);
// Reads both logical sizes, or leaves 1100 x 880 unless both are valid.
void launcher_window_file_read(const std::string& path, int* width, int* height);
// Replaces the file with the three lines; false when it could not be written.
bool launcher_window_file_write(const std::string& path, int width, int height);
// The assets folder of a root: root/assets when it is a folder, else the root
// without its trailing separators. Its length, 0 on failure.
size_t launcher_assets_dir_resolve(const char* root, char* out, size_t size);

// The status line of a netplay hand-off ("" for success) as written to
// "<record>.status": control characters become spaces, bad UTF-8 U+FFFD.
std::string launcher_handoff_status_json(bool ok, const char* why);
// The hand-off: reads the record named by MORVEK_NETPLAY_LAUNCH, asks the
// game's netplay table to settle the match, writes the status file; 0 or 1.
int32_t launcher_netplay_handoff(const char* record_path, MorvekLauncherCSettings* settings,
                                 const MorvekLauncherCGameInfo* info, const char* image_path, char* out_path,
                                 size_t out_size);

// The interactive run with its window (launcher_run_window.cpp).
int32_t launcher_run_interactive(const char* title, MorvekLauncherCSettings* settings,
                                 const MorvekLauncherCGameInfo* info, const char* assets_root, const char* image_path,
                                 char* out_path, size_t out_size);

// The console INI of the SNES build's launcher (idle for any other system).
bool launcher_settings_supported(const MorvekLauncherCGameInfo* info);
void launcher_settings_load(MorvekLauncherCSettings* settings, const MorvekLauncherCGameInfo* info);
int32_t launcher_settings_save(const MorvekLauncherCSettings* now, const MorvekLauncherCSettings* before,
                               const MorvekLauncherCGameInfo* info);
