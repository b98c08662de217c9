// The Start-sample diagnostic (PSX_START_BISECT=1): one line for every
// Start sample taken along the pad path, so that the streams of two runs
// can be laid side by side.
#pragma once

#include <cstdint>

// 1 when PSX_START_BISECT is exactly "1" (read once; its banner once).
int psx_start_bisect_enabled();
// One sample at `stage`: sdl, cap, deb and sio are 0 or 1, or -1 when that
// stage does not sample them.
void psx_start_bisect_log(const char* stage, uint32_t sim, int sdl, int cap, int deb, int sio, int latch, int tip_hold,
                          int resim);
