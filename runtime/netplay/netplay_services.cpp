// Netplay entry points the core calls. No session layer is linked yet, so no
// session is ever active.
#include "psx_netplay.h"

int psx_netplay_active(void) { return 0; }

void psx_netplay_pump(void) {}

void psx_netplay_poll_snap(CPUState*, uint32_t) {}
