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
