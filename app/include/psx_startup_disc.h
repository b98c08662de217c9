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

extern std::vector<std::filesystem::path> g_disc_metadata_roster;
extern std::vector<std::string> g_disc_serials;
extern std::vector<std::string> g_disc_netplay_fps;
extern std::vector<int> g_program_discs;
extern PSXMorvekV4::NetplayDiscExpect g_netplay_disc_expect;
