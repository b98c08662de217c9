// The launcher's named panels: one table saying, for each panel id, the page
// and column it belongs to, when it applies to the game and what draws it.
// A page lists the ids it is made of (the console's composition); the table
// gives their meaning.
#pragma once

#include <cstdint>

#include "launcher_model.h"
#include "launcher_theme.h"

using LauncherPanelDraw = void (*)(LauncherModel* model, const LauncherTheme& theme, float width);

struct LauncherPanel {
    const char* id;  // null ends the table
    int32_t page;  // 0 dashboard, 1 settings, 2 controller
    int32_t column;  // 0, 1 or 2
    bool (*available)(const LauncherModel* model);  // null: always
    LauncherPanelDraw draw;  // null: drawn by its page's own file, or nothing yet
};

// The whole table, ended by a row whose id is null.
const LauncherPanel* launcher_panels_all();
// The row of `id` (exact bytes), null for null or an unknown id.
const LauncherPanel* launcher_panel_find(const char* id);
bool launcher_panel_available(const LauncherPanel* row, const LauncherModel* model);
// The PS1 dashboard's panels, ended by null.
const char* const* launcher_dashboard_panels();
// The row of `id` when the page's list names it and it is available.
const LauncherPanel* launcher_panel_composed(const char* const* page_list, const char* id, const LauncherModel* model);
