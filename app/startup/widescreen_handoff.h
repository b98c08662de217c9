// The title's widescreen configuration handed to the widescreen engine's
// setters, in the engine's order: the site lists before the draw-distance
// and mod immediate sites, the rest after them.
#pragma once

#include "psx_game_config.h"

namespace PSXMorvekV4 {

// Throws std::runtime_error (a start refusal) for a list the engine refuses.
void startup_widescreen_sites_first(const GameConfig& cfg);
void startup_widescreen_sites_last(const GameConfig& cfg);

}  // namespace PSXMorvekV4
