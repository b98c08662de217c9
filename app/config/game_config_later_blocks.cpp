// Blocks of game.toml whose readers are not built yet: the widescreen
// tables, the draw-distance clamps, the mod immediate sites and the runtime
// block. Until they are, their tables are not looked at and every title
// gets their defaults. Each reader replaces its function here.
#include "game_config_read.h"

namespace PSXMorvekV4 {
namespace game_config_read {

void read_widescreen_block(const Document&, GameConfig&) {}
void read_draw_distance_clamps(const Document&, GameConfig&) {}
void read_mod_immediate_sites(const Document&, GameConfig&) {}

}  // namespace game_config_read

RuntimeConfig parse_runtime_block(const ConfigValue&, const std::filesystem::path&) { return RuntimeConfig{}; }

}  // namespace PSXMorvekV4
