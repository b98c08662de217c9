// Backdrop query of the widescreen engine and its stretch settings. No title
// configures a backdrop in this build: nothing belongs to the stretched
// backdrop.
#include "psx_widescreen.h"

int32_t g_ws_bd_stretch_on = 1;
int32_t g_ws_bd_stretch_pct = 0;

int psx_ws_prim_in_backdrop() { return 0; }
