// Replays and rewind as the input sampling sees them: no replay owns a
// player and the rewind view is closed (and stays closed: a toggle has no
// history to open) until those services run.
#include "psx_input_services.h"

bool replay_session_owns_p1(void) { return false; }
bool psx_rewind_is_open(void) { return false; }
void psx_rewind_toggle(void) {}
