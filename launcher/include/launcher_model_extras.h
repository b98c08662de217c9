// The model's operations for what other consoles' games offer beside memory
// cards: the native save, password records, ROM patches, the MSU-1 copy,
// the light sensor, integer scale, HD packs and the light gun. This PS1
// title offers none of them, so only their unit tests and the script's
// import-save: reach most; PLAY always asks for the patched image.
#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher_model.h"

void launcher_model_set_audio_device(LauncherModel* model, const char* name);
const char* launcher_model_audio_device_label(const LauncherModel* model);

// Bytes in the file, -1 when it cannot be opened or measured.
long launcher_native_save_size(const char* path);
const char* launcher_model_native_save_path(const LauncherModel* model);
void launcher_model_import_sram(LauncherModel* model, const char* source);
// Keeps the save as the newest numbered backup, then removes it.
void launcher_model_clear_sram(LauncherModel* model);
// At most this many backups of a cleared save are kept (.bak, .bak.1 ...).
constexpr int LAUNCHER_SAVE_BACKUPS = 4;

void launcher_model_password_reload(LauncherModel* model);
void launcher_model_password_commit(LauncherModel* model, const char* text);

void launcher_model_toggle_msu1(LauncherModel* model);
void launcher_model_set_msu1_dir(LauncherModel* model, const char* dir);
void launcher_model_apply_msu1_patch(LauncherModel* model);
void launcher_model_skip_msu1_patch(LauncherModel* model);
void launcher_model_set_solar_zip(LauncherModel* model, const char* zip);
void launcher_model_set_solar_country(LauncherModel* model, const char* cc);
void launcher_model_set_solar_source(LauncherModel* model, int32_t source);
void launcher_model_set_solar_manual_step(LauncherModel* model, int32_t step);
void launcher_model_set_solar_full_sun(LauncherModel* model, int32_t watts);
void launcher_model_toggle_integer_scale(LauncherModel* model);
void launcher_model_toggle_hdpack(LauncherModel* model);
void launcher_model_set_hdpack_dir(LauncherModel* model, const char* dir);
void launcher_model_toggle_zapper_mouse(LauncherModel* model);
void launcher_model_toggle_zapper_crosshair(LauncherModel* model);

void launcher_model_set_rom_patch(LauncherModel* model, const char* path);
void launcher_model_clear_rom_patch(LauncherModel* model);
void launcher_model_toggle_rom_patch(LauncherModel* model);
// The image the game will load: 1 when PLAY may go on (the image itself
// when no patch applies), 0 with the ROM-patch message when not.
int32_t launcher_model_prepare_rom_patch(LauncherModel* model);
