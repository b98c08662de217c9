// What a netplay start settles before the console runs: the disc a match
// requires, the session BIOS the room agreed on and the mods the match runs
// with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "psx_disc_identity.h"

struct StartupDiscs;

// The expectation a match puts on the disc at `disc_path`: the title's, with
// the disc's own TOC fingerprint when the title lists one for it.
PSXMorvekV4::NetplayDiscExpect netplay_expect_for_disc(const std::string& disc_path);
PSXMorvekV4::NetplayDiscExpect netplay_expect_for_disc_in(const StartupDiscs& discs, const std::string& disc_path);

// The session BIOS the room settled ("openbios" or "scph1001", with the
// retail image's CRC); empty while none was agreed (a direct match).
void netplay_set_session_bios(const char* token, uint32_t crc);
const char* netplay_session_bios_token();
uint32_t netplay_session_bios_crc();

// The file a match boots for the agreed session BIOS. False without a valid
// token. "openbios": true with an empty path. "scph1001": the first candidate
// (the configured path, the BIOS argument as resolved, bios.cfg, a retail
// image near the executable) that a back end runs as a retail image whose
// CRC equals `agreed_crc` (any when 0); true, with an empty path when none
// fits. `out_name` is the image's name.
bool resolve_match_session_bios_path(uint32_t agreed_crc, const std::string& configured_path,
                                     const std::string& bios_argument, const std::filesystem::path& exe_dir,
                                     std::filesystem::path* out_path, std::string* out_name);
// Retail images near the executable: none are searched for in this build.
std::filesystem::path discover_retail_bios_near(const std::filesystem::path& exe_dir);

// The image a match boots for the agreed session BIOS, in place of the
// player's own choice (which stays saved): "scph1001" the retail image of
// the agreed CRC found as above, "openbios" the program's open image beside
// the executable. Empty to keep the run's BIOS: no token, or no such image
// (then the check below refuses a retail token).
std::filesystem::path netplay_session_bios_image(const std::string& run_bios, const std::filesystem::path& exe_dir);

// The run's BIOS file against the agreed session BIOS, and the line a start
// or a rematch prints for it. `use`: the run boots the agreed image (an
// "openbios" room says so only when the run boots the built-in open image);
// `missing`: a retail image was agreed and the run does not boot it. Neither
// without a token.
struct SessionBiosCheck {
    bool use = false, missing = false;
    std::string line;
};
SessionBiosCheck netplay_check_session_bios(const std::string& run_bios, const std::filesystem::path& exe_dir,
                                            bool rematch);

// The room's match caps' picture shape for the commit below; a direct
// match has none.
void netplay_set_match_caps_aspect(int num, int den);

// Commits the mods a match on `disc` runs with, in place of the player's
// own: with the title's netplay profile, its plan at the aspect mode from
// the room, the title's feature or the player's setting; without one, the
// player's own-view features, the room's plan or each side's own. False
// with the reason in `error`.
bool netplay_commit_mods(const std::filesystem::path& disc, std::string* error);
// The identity the seats of a match compare before it is admitted (64 hex
// digits, or empty when nothing is shared). False when the title's profile
// was not committed.
bool netplay_match_content_identity(char out[65], std::string* error);
// The title's netplay aspect feature: -1 without one, else whether the
// player has it on.
int title_netplay_feature_aspect_index();
