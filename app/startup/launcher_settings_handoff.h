// The player's settings as the launcher's record carries them: filled from
// the values in force before the window opens, and the player's changes read
// back after it closes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "morvek_launcher.h"
#include "psx_user_settings.h"

// What the filler needs besides the settings record.
struct LauncherSettingsInputs {
    std::string bios_path;  // "" none
    std::string card_path[2];
    bool card_enabled[2] = {true, true};
    std::filesystem::path disc;  // "" none
    int32_t volume = 100;
    int32_t renderer = 1;  // 0 software, 1 OpenGL
    int32_t vsync = 1;  // runtime code: -1 adaptive, 0 off, 1 on, 2 variable
    int32_t fullscreen = 0;
    int32_t window_width = 0;  // 0 the program's own
    double fast_forward_speed = 4.0;
    // The hotkey layer's pad codes in force, in the launcher's assist order:
    // rewind, save-state menu, fast forward, fast-forward toggle.
    int32_t hotkey_pads[4] = {};
    std::vector<std::string> language_codes;  // the title's list
};

// Runtime vsync -1, 0, 1, 2 as the launcher's codes 3, 2, 1, 4; launcher codes
// outside 1..4 leave `runtime` as it was.
int32_t launcher_vsync_code(int32_t runtime);
int32_t runtime_vsync_from_launcher(int32_t code, int32_t runtime);

// The record from the file's record and the effective values.
void launcher_settings_fill(MorvekLauncherCSettings* out, const PSXMorvekV4::UserSettings& file,
                            const LauncherSettingsInputs& in);

// Writes into `into` every item the launcher changed between `before` (as
// filled) and `after` (as the window handed it back), with its presence flag
// set; an unchanged item keeps what `into` held. Returns the count of items.
int launcher_settings_read_back(const MorvekLauncherCSettings& before, const MorvekLauncherCSettings& after,
                                const std::vector<std::string>& language_codes, PSXMorvekV4::UserSettings& into);
