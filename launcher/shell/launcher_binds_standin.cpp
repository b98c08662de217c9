// The binding stores' launcher entry points, empty until the controller
// pages that use them come: nothing is loaded, synced or saved here.
#include "launcher_binds_run.h"

void launcher_binds_load(LauncherModel*, const char*, const char*) {}
void launcher_binds_sync_psx_pad_sources(LauncherModel*, const LauncherGamepadInfo*, int32_t) {}
void launcher_binds_hydrate_snes_pad_names(LauncherModel*, const LauncherGamepadInfo*, int32_t) {}
void launcher_binds_prepare_psx_launch(LauncherModel*, const LauncherGamepadInfo*, int32_t) {}
