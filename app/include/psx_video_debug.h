// The presentation side's video state and controls for the debug server's
// video commands (DebugVideoOps, psx_debug_server.h).
#pragma once

// Start-up, once a session: attaches the table (headless runs too).
void video_debug_attach();
