// The launcher's theme: a built-in palette chosen by the game's theme id,
// then the per-game overrides of theme_game.ini, loaded once a process. The
// in-game menus wear the same record so they look like the launcher.
#pragma once

#include <cstdint>

typedef float LqvColor[4];  // red, green, blue, alpha, each 0..1

struct LauncherTheme {
    LqvColor background, background2, panel, panel_hovered, control, control_hovered, border, accent, accent_dim,
        accent_text, accent2, text, text_muted, good, warn, focus_ring, scanline_color;
    float space_xs, space_sm, space_md, space_lg;
    float radius_control, radius_panel;
    float row_height, font_size, size_large, size_small, focus_ring_width;
    int32_t background_style;  // 0 plain, 1 towers, 2 waves, 3 spiral, 4 streaks
    int32_t scanlines;
    LqvColor highlight;
    int32_t header, dashboard, backdrop, cover;
    // The in-game menu's metrics, from the steps and radii above.
    float gap, inset, margin, rounding, window_rounding;
};

struct LauncherThemeOverrides {
    uint32_t colour_mask;  // bit k: colour k of the [colors] keys (16: highlight)
    LqvColor colours[17];
    uint32_t style_mask;  // bit 0 background, 1 header, 2 dashboard, 3 backdrop, 4 cover
    int32_t style[5];
    char featured[160];
    int32_t room_word_count;  // -1: the file's list was refused
    char room_words[256][13];
};

// Fills the palette of `id` ("psx") with the game's overrides on top.
void launcher_theme_for_game(LauncherTheme* out, const char* id);
// Parses a theme_game.ini text (zero-filling `out` first); the entries taken.
int launcher_theme_overrides_parse(const char* text, LauncherThemeOverrides* out);
// Loads the process's overrides from `path` (missing: none) once and for all.
int launcher_theme_load_game_overrides(const char* path);
bool launcher_theme_game_overrides_loaded();
const LauncherThemeOverrides* launcher_theme_game_overrides();
void launcher_theme_overrides_apply(const LauncherThemeOverrides* o, LauncherTheme* theme);
void launcher_theme_apply_game_overrides(LauncherTheme* theme);
const char* launcher_theme_featured_feature();
// The 256 room words when the file's list is in force, else null.
const char* const* launcher_theme_room_words();
