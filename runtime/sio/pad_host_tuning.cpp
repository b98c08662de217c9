// Host-side tuning of the pads, set by start-up before the session.
#include "psx_sio.h"

int32_t controller_anti_deadzone = 0;
