// The launcher's frame loop: from an open window, a filled model and a
// theme until the player's action is known.
#pragma once

#include <cstdint>
#include <string>

#include "launcher_builtin_picker.h"
#include "launcher_model.h"
#include "launcher_platform.h"
#include "launcher_theme.h"

// The folder whose assets the views read (null: the program's base folder).
void launcher_backend_set_assets_directory(const char* folder);
// Runs the loop; the action it ended with (1 play, 2 closed, 3 relaunch, 0
// while a preparation job still runs). The platform stays open.
int32_t launcher_backend_run(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme* theme);
// The loading screen's loop: a small window over the theme's backdrop with
// the box art, the game's name, the callback's text, an endless bar and
// Cancel, until the callback answers non-zero; that answer.
typedef int32_t (*LauncherLoadingPoll)(void* user, int32_t cancel, char* text, size_t size);
int32_t launcher_backend_run_loading(LauncherPlatform* platform, const LauncherTheme* theme, const char* title,
                                     const MorvekLauncherCGameInfo* info, LauncherLoadingPoll poll, void* user);
// The built-in file browser alone in the window, under `note`, until a file
// is chosen (1, the path in *chosen), or the browser is cancelled or the
// window closed (0). A script in LQV_SCRIPT drives it as it drives the
// launcher.
int32_t launcher_backend_run_pick(LauncherPlatform* platform, const LauncherTheme* theme, const char* note,
                                  LauncherPickRequest request, std::string* chosen);
// A picture or font path resolved against the assets folder.
std::string launcher_asset_path(const char* path);
