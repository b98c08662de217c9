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

// The Display card's rows, in the order they are drawn: the full form for a
// game that offers any of the picture's own choices (this title offers the
// window size), else the short form. Each row shows only where the game
// offers it.
enum class LauncherDisplayRow : uint8_t {
    WindowSize,
    WindowScale,
    IntegerScale,
    Renderer,
    RenderPipeline,
    AutomaticQuality,
    InternalResolution,
    Supersampling,
    Fullscreen,
    ScreenLayout,
    Aspect,
    ScalingFilter,
    TextureFilter,
    LinearFilter,
    FrameBlend,
    Antialiasing,
    FmvFilter,
    AffineFilter,
    Shader,
    ScreenModel,
    Scanlines,
    FrameInterp,
    VsyncCombo,
    VsyncCheckbox,
    SkipFmv,
    Rewind,
    RunAhead,
    HdTextures,  // the full form's switch and folder name
    HdTexturePack,  // the short form's switch, folder and Browse
};
bool launcher_display_short_form(const LauncherModel* model);
int launcher_display_rows(const LauncherModel* model, LauncherDisplayRow* out, int capacity);

// The Display rows' own operations (launcher_display_rows.cpp).
void launcher_model_toggle_integer_scale(LauncherModel* model);
void launcher_model_toggle_hdpack(LauncherModel* model);
void launcher_model_set_hdpack_dir(LauncherModel* model, const char* path);
// The game's texture filter choices in turn ("Off" without any).
void launcher_model_cycle_texture_filter(LauncherModel* model);
const char* launcher_model_texture_filter_label(const LauncherModel* model);
