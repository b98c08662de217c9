// The presentation side's video state and controls for the debug server's
// video commands (DebugVideoOps, psx_debug_server.h).
#pragma once

#include "psx_debug_server.h"

// Start-up, once a session: attaches the table (headless runs too).
void video_debug_attach();
// After every host present (ok 0: the present failed): logs the interval
// since the previous one and appends a present record. kind 0 is a blank
// frame; -1 lets the widescreen engine's state pick native 4:3 or wide.
void video_debug_note_present(int ok, int kind, int source_w, int source_h, int presented_w);
// The present cadence over the newest `window_ms` of presents (0: all kept);
// reset non-zero restarts the window after this read.
void psx_video_telemetry_cadence(int window_ms, int reset, DebugVideoCadence* out);
