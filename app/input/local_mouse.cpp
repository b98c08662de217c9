// Local mouse policy.
#include "psx_input_services.h"

void psx_local_mouse_reset(void) {}
bool psx_local_mouse_event(const PsxHostEvent*) { return false; }
