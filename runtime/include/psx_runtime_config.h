// The runtime block of game.toml: the title's defaults for the runtime
// around it (language, start-up and BIOS switches, timing, video, launcher,
// audio, performance, controller). A plain record owned by GameConfig as its
// member `runtime`; start-up copies the members into the subsystems, where
// settings.toml and the command line may override them.
#pragma once

#include <filesystem>

#include "psx_config_toml.h"

namespace PSXMorvekV4 {

// Members arrive with the runtime block reader; until then every title gets
// the defaults.
struct RuntimeConfig {};

// Reads the runtime tables of the parsed document; relative paths resolve
// against `project_root`. Throws a one-line runtime error on the first
// invalid value.
RuntimeConfig parse_runtime_block(const ConfigValue& document, const std::filesystem::path& project_root);

}  // namespace PSXMorvekV4
