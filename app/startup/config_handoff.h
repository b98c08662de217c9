// Hands the title configuration and the user settings to the runtime's
// globals and setters, in the order start-up runs them.
#pragma once

#include <filesystem>
#include <vector>

#include "psx_game_config.h"
#include "psx_user_settings.h"
#include "startup_options.h"

namespace PSXMorvekV4 {

// Title configuration (after load_game_config).
void startup_apply_game_config(const GameConfig& cfg, const std::filesystem::path& config_path,
                               StartupOptions& options);
// The title's draw-distance clamp and mod immediate sites, installed in the
// core (both stay inert until a mod switches them on).
void startup_install_patch_sites(const GameConfig& cfg);
// Guest cycle scale and its RAM gates from the title's [timing] table (none:
// scale 1, no gates), with their environment overrides.
void startup_configure_timing(const RuntimeConfig* title);
// The title's gate reader: `count` (1..4) bytes of guest RAM, little-endian,
// each address wrapped to the RAM size; 0 before RAM exists.
uint32_t gcs_gate_read_ram(uint32_t address, uint32_t count);
// User settings (after load_user_settings), then PSX_GTE_FOV_SCALE,
// PSX_LOW_LATENCY_INPUT and PSX_VSYNC.
void startup_apply_user_settings(const UserSettings& s, const char* argv0, StartupOptions& options);
// PSX_GTE_FOV_SCALE over the field-of-view scale; read after the settings
// and again after each launcher run.
// The window, pacing and pad-shortcut rows of the player's settings: the
// window mode, vsync, input resampling, the four hotkey pads, the
// fast-forward mode and the wheel's force feedback.
void startup_apply_player_display_and_input(const UserSettings& s);

void startup_apply_fov_env();
// The environment's settings-time rows (PSX_LOW_LATENCY_INPUT, PSX_VSYNC, PSX_GL_FORCE_CPU_PRESENT); read
// after the settings, and quietly again at every session start.
void startup_apply_input_env();

}  // namespace PSXMorvekV4
