// The plug-ins built into the program, activated at the mod runtime's start.
#pragma once

#include <filesystem>
#include <string>

namespace PSXMorvekV4 {

bool mod_activate_builtin_plugins(const std::filesystem::path& mods_root, std::string* error);

// The plug-ins registered from above (psx_mod_register_*_plugin): whether
// `id` is one, every session-reset hook, and `id`'s activation hook.
bool mod_plugin_registered(const std::string& id);
void mod_plugins_session_reset();
void mod_plugin_activate(const std::string& id);
// Lifts what the last session's plug-ins forbade (rewind).
void mod_title_blocks_reset();

}  // namespace PSXMorvekV4
