// The plug-ins built into the program, activated at the mod runtime's start.
#pragma once

#include <filesystem>
#include <string>

namespace PSXMorvekV4 {

class ModPackageManager;

// Activates the plug-ins of the enabled features of the manager's catalog.
bool mod_activate_builtin_plugins(const ModPackageManager& manager, std::string* error);

// Lifts what the last session's plug-ins forbade (rewind).
void mod_title_blocks_reset();

}  // namespace PSXMorvekV4
