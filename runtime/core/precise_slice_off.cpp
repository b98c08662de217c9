// Precise slices and the VSync-query fast path as seen by translated code
// when neither is configured: slices stay off and no call site is answered.
#include "psx_translated.h"

int32_t g_psx_precise_slice = 0;

int psx_slice_block_impl(CPUState*, uint32_t, uint32_t, int) { return 0; }

int psx_vsync_query_hle_try(CPUState*, uint32_t) { return 0; }
