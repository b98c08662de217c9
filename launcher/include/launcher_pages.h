// The launcher's pages. The router (launcher/shell/launcher_router.cpp)
// draws the header, the navigation, the body region and the footer; what
// fills the body is the page's own entry point, found by the model's page
// index in the one table of launcher/shell/launcher_pages.cpp.
//
// Adding a page: write its entry point in its own file
// (launcher/shell/launcher_page_<name>.cpp), declare it below, and add its
// row to the table. A page without a row draws an empty body.
#pragma once

#include <cstdint>

#include "launcher_model.h"
#include "launcher_theme.h"

// The model's page indexes (LauncherModel::view).
enum : int32_t {
    LAUNCHER_PAGE_DASHBOARD = 0,
    LAUNCHER_PAGE_SETTINGS = 1,
    LAUNCHER_PAGE_CONTROLLER = 2,
    LAUNCHER_PAGE_NETPLAY = 3,
    LAUNCHER_PAGE_MODS = 4,
    LAUNCHER_PAGE_ASSIST = 5,
    LAUNCHER_PAGE_CREDITS = 6,
    LAUNCHER_PAGE_LOBBY = 7,
    LAUNCHER_PAGE_NETPLAY_MODE = 8,
    LAUNCHER_PAGE_SIGN_IN = 9,
    LAUNCHER_PAGE_COUNT = 10,
};

// What a page's entry point is handed each frame. It draws inside the body
// region (an ImGui child window, the cursor at its top-left, the available
// width the body's), between the header and the footer, and keeps no ImGui
// state open when it returns.
struct LauncherPageFrame {
    LauncherModel* model;
    const LauncherTheme* theme;
    float window_width;  // the window's logical width
};

using LauncherPageDraw = void (*)(const LauncherPageFrame& frame);

struct LauncherPage {
    int32_t view;  // LAUNCHER_PAGE_*
    const char* name;  // "Dashboard", "Settings" ...; null for the unnamed pages
    LauncherPageDraw draw;
};

// The row of `view`, or null when no page is registered for it.
const LauncherPage* launcher_page_find(int32_t view);
// The page's name ("" when it has none or no row).
const char* launcher_view_name(int32_t view);

// ---- the pages' entry points, one file each ----
void launcher_page_home(const LauncherPageFrame& frame);  // launcher_page_home.cpp
void launcher_page_settings(const LauncherPageFrame& frame);  // launcher_page_settings.cpp
void launcher_page_controller(const LauncherPageFrame& frame);  // launcher_page_controller.cpp
void launcher_page_mods(const LauncherPageFrame& frame);  // launcher_page_mods.cpp
void launcher_page_assist(const LauncherPageFrame& frame);  // launcher_page_assist.cpp
void launcher_page_credits(const LauncherPageFrame& frame);  // launcher_page_credits.cpp
// The netplay pages (launcher/netplay/): the room browser, the mode page, the sign-in page, the lobby.
void launcher_page_netplay(const LauncherPageFrame& frame);  // launcher_np_page.cpp
void launcher_page_netplay_mode(const LauncherPageFrame& frame);  // launcher_np_mode_page.cpp
void launcher_page_netplay_signin(const LauncherPageFrame& frame);  // launcher_np_mode_page.cpp
void launcher_page_lobby(const LauncherPageFrame& frame);  // launcher_np_lobby_page.cpp
