// What the GPU and the software rasteriser need of the widescreen engine.
// With widescreen off every predicate answers no.
#pragma once

#include <cstdint>

// Non-zero when the primitive being executed belongs to the stretched
// backdrop. Asked by the software rasteriser once per triangle or rectangle
// draw while the backdrop stretch is on and a wide width is configured.
int psx_ws_prim_in_backdrop();

// Registration hook for the engine (or a test probe) that answers the
// backdrop query; null restores the widescreen-off answer.
void psx_ws_set_backdrop_query(int (*fn)());

// Native-wide: the extra width (both sides, guest pixels) in force this
// frame, 0 when none; the width of the presented native-wide image; and the
// local player's viewport during netplay split-screen (width 0 otherwise).
int ws_nw_extra();
int ws_nw_present_width();
int gpu_ws_netplay_local_viewport_width();
int gpu_ws_netplay_local_viewport_base_x();
