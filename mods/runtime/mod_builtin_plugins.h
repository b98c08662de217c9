// The plug-ins built into the program, activated at the mod runtime's start.
#pragma once

#include <filesystem>
#include <string>

namespace PSXMorvekV4 {

bool mod_activate_builtin_plugins(const std::filesystem::path& mods_root, std::string* error);

}  // namespace PSXMorvekV4
