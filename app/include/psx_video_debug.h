// The presentation side's video state and controls for the debug server's
// video commands (DebugVideoOps, psx_debug_server.h).
#pragma once

// Start-up, once a session: attaches the table (headless runs too).
void video_debug_attach();
// After every host present (ok 0: the present failed): logs the interval
// since the previous one and appends a present record. kind 0 is a blank
// frame; -1 lets the widescreen engine's state pick native 4:3 or wide.
void video_debug_note_present(int ok, int kind, int source_w, int source_h, int presented_w);
