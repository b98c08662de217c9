// Start-up's copies of the title configuration's disc settings: the disc
// roster (image paths in disc order), each disc's boot serial and netplay
// TOC fingerprint, the disc numbers this program plays, and the process-wide
// netplay disc expectation. Start-up fills them once, before the launcher;
// they are read-only afterwards.
#pragma once

#include "psx_disc_identity.h"

#include <filesystem>
#include <string>
#include <vector>

struct StartupDiscs {
    std::vector<std::filesystem::path> metadata_roster;
    std::vector<std::string> serials;
    std::vector<std::string> netplay_fps;
    std::vector<int> program_discs;
    PSXMorvekV4::NetplayDiscExpect netplay_expect;
};
extern StartupDiscs g_startup_discs;
