// The mod runtime's table for the launcher. This build installs no package
// from the launcher: the table lists no package and no feature, has no
// commit (so Play starts the game directly), and refuses installs.
#pragma once

struct MorvekLauncherCModProvider;

namespace PSXMorvekV4 {

// The one table, for the process.
MorvekLauncherCModProvider* mod_runtime_launcher_provider();

}  // namespace PSXMorvekV4
