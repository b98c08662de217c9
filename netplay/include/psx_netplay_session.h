// The netplay session as the rest of the program sees it: whether a match
// runs (psx_netplay_state.h) and its figures for the debug server.
#pragma once

// Start-up, once: attaches the session's answers, which every asker reads.
void psx_netplay_session_attach();
