// The frame host's side of the widescreen engine: the display aspect in
// force (4:3 at start; a wide window with adaptive view, or a fixed aspect
// set through the debug server, widens it), its engagement once the title's
// game has started, and the projection refresh that hands mode and aspect to
// the GTE and the engine when they change.
#pragma once

#include <cstdint>

struct WsProjectionConfig {
    uint32_t anchor_addr = 0;  // the title's HUD anchor address
    int32_t hud_sprt = 0;
    int32_t native_wide = 1;  // the title renders wide itself (mode 2)
    int32_t adaptive_view = 0;  // follow the window's aspect
    int32_t adaptive_max_num = 0, adaptive_max_den = 0;  // 0: unbounded
};
// Start-up's values; also hands the engine its pre-title 4:3 state.
void ws_projection_configure(const WsProjectionConfig& config);
const WsProjectionConfig& ws_projection_config();

// Reconfigures the GTE projection and the engine when mode or aspect changed.
void refresh_widescreen_projection();
// Once a frame: the adaptive window aspect (w, h the window size, 0 without a
// window) and the engagement at game entry.
void ws_projection_frame(int32_t window_w, int32_t window_h);

// A fixed display aspect (terms 1..99, at least 4:3) or adaptive up to
// num:den (0:0 unbounded); 0 when refused. The projection is derived afresh.
int psx_set_fixed_display_aspect(int32_t num, int32_t den);
int psx_set_adaptive_display_aspect(int32_t num, int32_t den);
void ws_video_aspect(int32_t* num, int32_t* den);
// The aspect the window shows this frame's picture at: the display aspect
// while the projection squashes or widens it, else 4:3.
void ws_shown_aspect(int32_t* num, int32_t* den);
int ws_projection_engaged();
// Back to the start state (4:3, not engaged).
void ws_projection_reset();
// At a session start: the configuration start-up and the player's settings
// gave, at 4:3 and not engaged, so what a plug-in set ends with its session.
void ws_projection_begin_session();
// The player's settings.toml [video] adaptive_view over the title's.
void ws_projection_set_adaptive_view(int32_t on);
// Native-wide rendering on or off over the title's choice; the projection is
// derived afresh.
void psx_ws_set_native_wide(int32_t on);
// Attaches the debug server's display-aspect command (at frame-pass install).
void ws_projection_install();
