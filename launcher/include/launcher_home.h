// The Home page's layout rules, apart from their drawing so they can be
// checked without a window: the dashboard's columns, tab rows, the card
// grid, the card tab labels and text shortened from the left.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "launcher_model.h"

// One column below 820 logical pixels, two from 820.
int32_t launcher_dash_columns(float window_width);
// The left column's width in the two-column layout.
constexpr float LAUNCHER_DASH_LEFT_WIDTH = 400.0f;
// The right column's widest in the theme's compact dashboard style.
constexpr float LAUNCHER_DASH_RIGHT_COMPACT_MAX = 608.0f;
// A card body at least this wide draws the wide card, else the compact cell.
constexpr float LAUNCHER_CARD_WIDE_MIN = 480.0f;
// Tabs per row: all of them when each gets `min_width`, else halved (rounding
// up) until they fit, at least one.
int32_t launcher_tab_columns(int32_t count, float available, float min_width, float gap);
// Card cells of 300 pixels per row of the grid with `gap` between them.
int32_t launcher_card_grid_columns(float available, float gap, int32_t cells);
// "Card 2 · 3/15", "?/15" while the slot's file is not inspected.
std::string launcher_card_tab_label(const LauncherModel* model, int32_t slot);
// The card file's name, or "Memory Card %d" without one.
std::string launcher_card_name(const LauncherModel* model, int32_t slot);
// `text` whole when it fits `width`, else "…" and as much of its end as fits
// (cut on UTF-8 boundaries), "…" alone when nothing does.
std::string launcher_elide_left(const std::string& text, float width,
                                const std::function<float(const std::string&)>& measure);
// The dashboard's panels, `width` wide (launcher_page_home.cpp).
struct LauncherTheme;
void launcher_panel_game_draw(LauncherModel* model, const LauncherTheme& theme, float width);
void launcher_panel_save_draw(LauncherModel* model, const LauncherTheme& theme, float width);
// The game panel's Browse label: "Browse For Disc", or "Browse For Disc %d"
// for the chosen disc of a multi-disc set.
std::string launcher_browse_disc_label(const LauncherModel* model);

// The BIOS pick (launcher_panel_system.cpp): the game's BIOS patterns, or
// "*.bin *.rom" as "BIOS image (.bin .rom)", from the chosen BIOS; a chosen
// file goes to the model's BIOS check. "" titles read "Select BIOS file".
struct LauncherPickRequest;
LauncherPickRequest launcher_bios_pick_request(const LauncherModel* model, const char* title);
void launcher_request_bios_picker(LauncherModel* model, const char* title);
// The System card's BIOS row: the chosen image or OpenBIOS, Browse, and
// "Use OpenBIOS" while another BIOS is chosen.
void launcher_draw_system_controls(LauncherModel* model, const LauncherTheme& theme);

// Player 1's input when the host keeps it (host controls with an input
// record): whether it does, the record read (a kind of 0 or 2 is written
// back as the keyboard's 1 first), its label ("Selected controller" or the
// pad's name, "None", "Keyboard"), and whether its pad is connected (by
// GUID: the launcher's pads carry no device path).
bool launcher_host_input_offered();
MorvekLauncherCHostInput launcher_host_input();
const char* launcher_host_source_label(const MorvekLauncherCHostInput& input);
bool launcher_host_selected_pad_live(const MorvekLauncherCHostInput& input, const LauncherPadSnapshot* pads,
                                     int pad_count);
// Writes a choice through the host's table; true when the host took it.
bool launcher_host_choose_input(const MorvekLauncherCHostInput& input);
