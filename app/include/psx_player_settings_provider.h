// The player settings as the launcher's mod table shows them: the package
// "psx.runtime.settings" with one feature per page, always installed and
// always on. A changed value is checked and written to settings.toml at
// once; it applies at the next launch.
#pragma once

#include "morvek_launcher.h"

namespace PSXMorvekV4 {

inline constexpr const char* kPlayerSettingsNote =
    "Saved immediately. Applies on the next game launch; command-line and environment overrides still win.";

// A copy of `mods` whose feature slots serve the runtime package and pass
// every other package to `mods`. `mods` itself when it is null or lacks any
// of the feature count, get, option get, set or enable slots. Each call
// copies afresh, so the view follows what the mod runtime supplies.
MorvekLauncherCModProvider* player_settings_provider(MorvekLauncherCModProvider* mods);

}  // namespace PSXMorvekV4
