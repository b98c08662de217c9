// Start-up's disc settings; empty until the title configuration is loaded.
#include "psx_startup_disc.h"

std::vector<std::filesystem::path> g_disc_metadata_roster;
std::vector<std::string> g_disc_serials;
std::vector<std::string> g_disc_netplay_fps;
std::vector<int> g_program_discs;
PSXMorvekV4::NetplayDiscExpect g_netplay_disc_expect;
