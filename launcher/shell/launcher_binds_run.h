// What a launcher run asks of the binding stores: load them into the model,
// follow the pads each frame, save the pad mappings before play.
#pragma once

#include <cstdint>

#include "launcher_model.h"
#include "launcher_platform.h"

void launcher_binds_load(LauncherModel* model, const char* config_path, const char* keybinds_path);
void launcher_binds_sync_psx_pad_sources(LauncherModel* model, const LauncherGamepadInfo* pads, int32_t count);
void launcher_binds_hydrate_snes_pad_names(LauncherModel* model, const LauncherGamepadInfo* pads, int32_t count);
void launcher_binds_prepare_psx_launch(LauncherModel* model, const LauncherGamepadInfo* pads, int32_t count);
