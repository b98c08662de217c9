// Local mouse policy.
#include "psx_input_services.h"

void psx_local_mouse_reset(void) {}
