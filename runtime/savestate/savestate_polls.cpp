// Safe-point polls of save states and rewind. No request can be pending until
// the save-state layer exists, so the polls have nothing to service.
#include "psx_rollback_services.h"

void savestate_poll(CPUState*, uint32_t) {}

int savestate_request_pending() { return 0; }

void psx_rewind_poll(CPUState*, uint32_t) {}
