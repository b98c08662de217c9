// The title's host profile catalog as start-up's provider, and the check
// that runs it before a netplay match starts.
#pragma once

#include <string>

#include "psx_game_config.h"
#include "psx_netplay_config.h"

namespace PSXMorvekV4 {

// Keeps the title's catalog and offers it as the catalog provider (a title
// without rules offers none); says each rule the configuration refused.
void startup_note_host_profiles(const GameConfig& cfg);

}  // namespace PSXMorvekV4

// Qualifies this host for the match; false after the refusal line was said,
// with the refusal in `error`.
bool startup_qualify_netplay_host(PsxNetplayConfig* config, std::string* error);
