// The game's side of the launcher: what it tells the launcher about this
// title (the game-info filler and its hooks), the disc verdict the launcher
// shows under its disc field, and the performance warning.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "morvek_launcher.h"

// What the filler and the hooks read of the title, set by start-up once the
// title configuration is loaded.
struct LauncherTitleFacts {
    std::string name;  // "" without a title
    int32_t players = 2;
    // The players game.toml names, unclamped: only a two-player title plays matches.
    int32_t netplay_players = 2;
    bool offer_frame_interp = true, offer_render_pipeline = true;
    bool select_shortcuts = true;
    int32_t direct_shortcut = -1, direct_button = 0;  // -1: none
    double min_cpu_score = 0.0;
    std::string recommended_cpu;
    std::vector<std::string> language_labels;
    std::vector<std::string> language_codes;  // beside the labels
    // The verdict's expectations (start-up sets them before the launcher opens).
    std::string expected_serial;
    uint32_t expected_crc = 0;
    bool has_crc = false;
    std::string argv0;
    // Where the player settings live ("" unknown): the warning's marker beside it.
    std::string settings_path;
    std::string config_ini, keybinds_ini;  // the launcher's side files
    // A title on several discs: their paths from game.toml, in order.
    std::vector<std::string> disc_roster;
};
extern LauncherTitleFacts g_launcher_title;

// The system profile of this build's device word ("psx").
void launcher_profile_apply(MorvekLauncherCGameInfo* info);
// Fills the game info for this title (the record is zero-filled first by the caller).
void qz_fill_psx_launcher_game_info(MorvekLauncherCGameInfo* info, const char* title, const char* subtitle,
                                    int32_t players, bool fixed_mode, int32_t no_player_tabs, int32_t fixed_pad_mode,
                                    const char* const* language_labels, int32_t language_count, int32_t auto_join);
// The netplay table the game hands the launcher (netplay_table.h registers
// it); the filler hands it over only for a two-player title.
void launcher_register_netplay_table(MorvekLauncherCNetplayCallbacks* table);
MorvekLauncherCNetplayCallbacks* launcher_netplay_table();
// The low-CPU warning when a quick test rates this machine below the title's need.
void fill_perf_warning(MorvekLauncherCGameInfo* info, const char* title);
std::string perf_warning_marker();
// The CPU test's score (millions of steps a second, best of five passes).
double launcher_cpu_score();

int32_t qz_memcard_inspect(const char* path, MorvekLauncherCMemcard* out);
// The launcher's disc verdict; 1 when a verdict was written.
int32_t qz_disc_verify(const char* path, MorvekLauncherCDiscVerify* out);
// Converts a raw dump with the tree's tools/prepare_disc.py.
int32_t qz_prepare_disc(const char* source, char* out_path, size_t out_size, char* message, size_t message_size);
// The launcher's BIOS verdict; 0 only for a null record.
int32_t qz_bios_verify(const char* path, MorvekLauncherCBiosVerify* out);

// Builds or finds the native BIOS module of the player's image, reporting
// "BIOS ready." at the end; 0 with the reason.
int32_t qz_bios_prepare(const char* path, char* message, size_t message_size, MorvekLauncherCProgress progress,
                        void* context);

// The launcher's side files beside the program: config.ini and keybinds.ini.
void qz_mui_set_sidecar_paths(const char* argv0);
