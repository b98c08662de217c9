// State of the translated-code scheme shared by every generated object.
#include "psx_translated.h"

uint32_t g_psx_last_fn_entry = 0;
int32_t g_psx_cps_mode = 0;
uint64_t psx_hr_bus_callbacks[6];
