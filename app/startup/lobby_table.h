// The game's netplay table over the lobby client: offered to the launcher
// when a lobby address is given (PSX_NET_LOBBY_URL or [netplay] lobby_url).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

struct MorvekLauncherCNetplayCallbacks;
struct MorvekLauncherCSettings;
struct PsxLobbyMatchSettings;
namespace PSXMorvekV4 {
struct UserSettings;
}

// Registers the table unless another one (a test fixture's) is already in
// place or no lobby address is set; true when the lobby table is in place.
// The title's name goes to the lobby, which lists only its rooms.
bool lobby_table_offer(const PSXMorvekV4::UserSettings& s, const char* title_name);
MorvekLauncherCNetplayCallbacks* lobby_table();
// The lobby route's slots, filled and told the title and settings, without
// registering them: the netplay bridge hands lobby-mode calls to them.
MorvekLauncherCNetplayCallbacks* lobby_table_route(const PSXMorvekV4::UserSettings& s, const char* title_name);
// The match settings a start of this player's room would carry: the host
// pages' choices with the launcher settings every seat must share.
PsxLobbyMatchSettings lobby_table_match_settings(const MorvekLauncherCSettings* settings);
// The launcher's disc, whose mods a plan fingerprints.
void lobby_table_set_disc(const std::string& disc);
// With content negotiation on, the settings' mod plan from the player's
// enabled mods; false when it could not be made (the plan is then empty
// and the reason below). Always true with negotiation off.
bool lobby_table_fill_mod_plan(PsxLobbyMatchSettings& caps);
const std::string& lobby_table_mod_plan_error();
// With content negotiation on, tells the lobby what this copy has.
void lobby_table_refresh_mod_offer();
// The session BIOS a launch agreed: "openbios", or "scph1001" with the
// retail image's CRC-32; any other token clears it.
void lobby_table_set_session_bios(const char* token, uint32_t crc);

struct PsxLobbyBiosOffer;
// This copy's BIOS offer: the open BIOS when the program carries one, and a
// retail dump of a known model (the given path against the executable's
// folder, the remembered one, one found nearby) with its CRC-32; a retail
// image the player chose is preferred over the open BIOS.
PsxLobbyBiosOffer lobby_table_bios_offer(const char* bios_path, const std::filesystem::path& exe_dir,
                                         const std::filesystem::path& remembered);
// The same for this run (null `bios_path`: the launcher's last BIOS choice).
PsxLobbyBiosOffer lobby_table_own_bios_offer(const char* bios_path);
// The same, handed to the lobby client for the next ready message.
void lobby_table_refresh_bios_offer(const char* bios_path);
