// The launcher's palettes, shared by the in-game menus so they look like the
// launcher they came from.
#pragma once

struct LauncherTheme {
    float background[4], panel[4], panel_hovered[4], control[4], control_hovered[4], border[4], accent_dim[4],
        accent2[4], text[4], text_muted[4];
    float gap, inset, margin, rounding, window_rounding, row_height;
};

// Fills the palette of `id` ("psx"); an unknown or null id gives the default.
void launcher_theme_for_game(LauncherTheme* out, const char* id);
