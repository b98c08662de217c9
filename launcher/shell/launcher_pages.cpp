// The table of the launcher's pages: one row a page, in page order.
#include "launcher_pages.h"

namespace {

const LauncherPage kPages[] = {
    {LAUNCHER_PAGE_DASHBOARD, "Dashboard", launcher_page_home},
    {LAUNCHER_PAGE_SETTINGS, "Settings", launcher_page_settings},
    {LAUNCHER_PAGE_CONTROLLER, "Controller", launcher_page_controller},
    {LAUNCHER_PAGE_MODS, "Mods", launcher_page_mods},
    {LAUNCHER_PAGE_ASSIST, "Assist Tools", launcher_page_assist},
    {LAUNCHER_PAGE_CREDITS, "Credits", launcher_page_credits},
    {LAUNCHER_PAGE_NETPLAY, "Netplay", launcher_page_netplay},
    {LAUNCHER_PAGE_NETPLAY_MODE, nullptr, launcher_page_netplay_mode},
    {LAUNCHER_PAGE_SIGN_IN, nullptr, launcher_page_netplay_signin},
    {LAUNCHER_PAGE_LOBBY, "Lobby", launcher_page_lobby},
};

// The names of the pages that have them, whether or not a row draws them yet.
const char* const kNames[LAUNCHER_PAGE_COUNT] = {"Dashboard",    "Settings", "Controller", "Netplay", "Mods",
                                                 "Assist Tools", "Credits",  "Lobby",      "",        ""};

}  // namespace

const LauncherPage* launcher_page_find(int32_t view) {
    for (const LauncherPage& p : kPages)
        if (p.view == view) return &p;
    return nullptr;
}

const char* launcher_view_name(int32_t view) { return view >= 0 && view < LAUNCHER_PAGE_COUNT ? kNames[view] : ""; }
