// Start-up's disc settings; empty until the title configuration is loaded.
#include "psx_startup_disc.h"

StartupDiscs g_startup_discs;
