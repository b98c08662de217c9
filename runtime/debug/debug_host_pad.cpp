// Injected host pads: none until the debug server runs.
#include "psx_input_services.h"

int debug_server_get_host_pad(uint16_t*, uint8_t*, uint8_t*, uint8_t*) { return 0; }
