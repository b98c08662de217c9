// Native-wide presentation as the debug captures and presenters see it. No
// title widening is configured in this build: no extra width is ever in
// force, nothing is presented wide and no netplay viewport is split.
#include "psx_widescreen.h"

int ws_nw_extra() { return 0; }

int ws_nw_present_width() { return 0; }

int gpu_ws_netplay_local_viewport_width() { return 0; }

int gpu_ws_netplay_local_viewport_base_x() { return 0; }
