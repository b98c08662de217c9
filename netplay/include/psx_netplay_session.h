// The netplay session as the rest of the program sees it. No transport is
// part of this build: start-up refuses a requested match, so no match runs
// and the answer below is always "none" until the session layer lands.
#pragma once

// Start-up, once: attaches the session's answer to "is a match running?"
// (psx_netplay_state.h), which every asker reads.
void psx_netplay_session_attach();
