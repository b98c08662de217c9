// Widgets the launcher's pages share (launcher_widgets.cpp).
#pragma once

#include <imgui.h>

#include "launcher_theme.h"

// The call-to-action button (PLAY): true only when enabled and pressed this
// frame. `with_icon` puts the play mark before the label.
bool launcher_neon_cta(const LauncherTheme& theme, const char* id, const char* label, ImVec2 size, bool enabled,
                       bool with_icon);
