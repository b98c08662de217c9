// The launcher's Settings page: the PS1 tabs General, Display, PGXP and
// Hotkeys, each a grid of cards holding the launcher's own display and
// audio rows and the game's player-settings catalogue.
#pragma once

#include "morvek_launcher.h"

struct LauncherModel;
struct LauncherTheme;

// Draws the page inside the current window, from the cursor down to
// `bottom` (window coordinates); `page_width` picks the grid's columns.
void launcher_page_settings_draw(LauncherModel* model, const LauncherTheme& theme, float page_width, float bottom);

// One catalogue option's widget (check box, choice, integer, text, binding),
// as the Settings page draws it; a change goes to the provider at once.
void launcher_draw_mod_option(LauncherModel* model, const LauncherTheme& theme,
                              const MorvekLauncherCModFeature& feature, const MorvekLauncherCModOption& option);
