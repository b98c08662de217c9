// The VSync-query fast path as seen by translated code when it is not
// configured: no call site is answered.
#include "psx_translated.h"

int psx_vsync_query_hle_try(CPUState*, uint32_t) { return 0; }
