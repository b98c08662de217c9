// Built-in launcher palettes.
#include "launcher_theme.h"

#include <cstring>

namespace {

constexpr LauncherTheme kDefault = {.background = {0.06f, 0.07f, 0.09f, 1.0f},
                                    .panel = {0.11f, 0.12f, 0.15f, 1.0f},
                                    .panel_hovered = {0.16f, 0.18f, 0.22f, 1.0f},
                                    .control = {0.18f, 0.20f, 0.25f, 1.0f},
                                    .control_hovered = {0.24f, 0.27f, 0.34f, 1.0f},
                                    .border = {0.30f, 0.33f, 0.40f, 1.0f},
                                    .accent_dim = {0.20f, 0.38f, 0.60f, 1.0f},
                                    .accent2 = {0.42f, 0.70f, 1.0f, 1.0f},
                                    .text = {0.92f, 0.94f, 0.97f, 1.0f},
                                    .text_muted = {0.58f, 0.62f, 0.70f, 1.0f},
                                    .gap = 8,
                                    .inset = 16,
                                    .margin = 24,
                                    .rounding = 6,
                                    .window_rounding = 14,
                                    .row_height = 44};

// The console's own grey-and-blue.
constexpr LauncherTheme kPsx = {.background = {0.05f, 0.06f, 0.08f, 1.0f},
                                .panel = {0.10f, 0.11f, 0.14f, 1.0f},
                                .panel_hovered = {0.15f, 0.17f, 0.21f, 1.0f},
                                .control = {0.17f, 0.19f, 0.24f, 1.0f},
                                .control_hovered = {0.20f, 0.26f, 0.40f, 1.0f},
                                .border = {0.32f, 0.35f, 0.42f, 1.0f},
                                .accent_dim = {0.18f, 0.30f, 0.55f, 1.0f},
                                .accent2 = {0.95f, 0.78f, 0.25f, 1.0f},
                                .text = {0.93f, 0.94f, 0.96f, 1.0f},
                                .text_muted = {0.60f, 0.63f, 0.70f, 1.0f},
                                .gap = 8,
                                .inset = 16,
                                .margin = 24,
                                .rounding = 6,
                                .window_rounding = 16,
                                .row_height = 44};

}  // namespace

void launcher_theme_for_game(LauncherTheme* out, const char* id) {
    if (!out) return;
    *out = (id && std::strcmp(id, "psx") == 0) ? kPsx : kDefault;
}
