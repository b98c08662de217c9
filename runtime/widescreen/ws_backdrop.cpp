// Backdrop query of the widescreen engine. With widescreen off nothing
// belongs to the stretched backdrop; the engine registers its own answer.
#include "psx_widescreen.h"

int32_t g_ws_bd_stretch_on = 1;
int32_t g_ws_bd_stretch_pct = 0;

namespace {
int (*s_backdrop_query)() = nullptr;
}

void psx_ws_set_backdrop_query(int (*fn)()) { s_backdrop_query = fn; }

int psx_ws_prim_in_backdrop() { return s_backdrop_query ? s_backdrop_query() : 0; }
