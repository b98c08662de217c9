// The game's netplay table: LAN rooms through the LAN lobby, lobby rooms
// through the lobby route (lobby_table.h), chosen per call by the LAN mode.
#pragma once

struct MorvekLauncherCNetplayCallbacks;
namespace PSXMorvekV4 {
struct UserSettings;
}

// Registers the table for a two-player title unless another one (a test
// fixture's) is in place; other titles get only the lobby route, when a
// lobby address is set. True when a table of this program is in place.
bool netplay_table_offer(const PSXMorvekV4::UserSettings& s, const char* title_name, int players);
MorvekLauncherCNetplayCallbacks* netplay_table();
