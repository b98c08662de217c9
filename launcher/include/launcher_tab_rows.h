// The players' tab rows and the folder URLs the Open-folder buttons hand to
// the host's URL opener.
#pragma once

#include <cstdint>
#include <string>

// The tab look, packed RGBA colours as the draw list takes them.
struct MuiPlayerTabsLook {
    uint32_t tab_fill, tab_hovered, tab_active, tab_border, tab_text, tab_text_active, tab_accent, icon_on, icon_off;
    float tab_height = 34, tab_gap = 4, tab_rounding = 4;
};
// A tab's icon: a status dot, none, or a pad glyph.
enum MuiTabIcon : int32_t { MUI_TAB_ICON_DOT = 0, MUI_TAB_ICON_NONE = 1, MUI_TAB_ICON_PAD = 2 };

// The selection after a shoulder step (-1, 0, +1), wrapping; clamped first.
int32_t mui_tab_step(int32_t count, int32_t selected, int32_t step);
// Columns for `count` tabs of `wanted` width in `width`: all of them (up to
// `max_columns`) when they fit, else 2, else 1.
int32_t mui_tab_columns(int32_t count, float wanted, float width, float gap, int32_t max_columns);
// Up to eight tabs in rows; `flags` marks tabs whose icon is on (may be
// null), `icons` their kinds (null: every tab a dot). Returns the tab
// selected after this frame.
struct LauncherTheme;
int32_t mui_tab_rows(const char* id, int32_t count, int32_t selected, const char* const* labels, const bool* flags,
                     float width, const MuiPlayerTabsLook& look, int32_t max_columns, int32_t step,
                     const int32_t* icons);
// The launcher theme's tab look.
MuiPlayerTabsLook launcher_dash_tabs_look(const LauncherTheme& theme);

// An absolute path as a file: URL, each byte outside the plain set as %XX.
std::string launcher_directory_path_url(const std::string& path);
// The URL of an existing folder, or false with `error` said.
bool launcher_directory_url(const char* folder, std::string* url, std::string* error);
