// Netplay and the rollback self-check as the input sampling sees them: the
// registered services say whether a session or the self-check runs; without
// them no pad is mashed, noted or logged.
#include "psx_input_services.h"
#include "psx_services.h"

bool psx_netplay_active(void) { return psx_services_active(PSX_SERVICE_NETPLAY) != 0; }
int psx_netplay_is_resimulating(void) { return 0; }
bool psx_selfcheck_input_locked(void) { return psx_services_active(PSX_SERVICE_SELFCHECK) != 0; }
int psx_selfcheck_resim_active(void) { return 0; }
int psx_selfcheck_mash_override(int*) { return 0; }
void psx_selfcheck_note_pad(int, uint16_t, uint8_t, uint8_t, uint8_t, uint8_t, int) {}
bool psx_start_consumer_enabled(void) { return false; }
uint32_t psx_start_consumer_offline_frame(void) { return 0; }
void psx_start_consumer_note(int, uint32_t, uint16_t) {}
bool psx_start_bisect_enabled(void) { return false; }
void psx_start_bisect_log(const char*, uint64_t, int, int, int, int, int, int, int) {}
