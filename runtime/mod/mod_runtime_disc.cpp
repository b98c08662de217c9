// Disc side of the mod runtime. No mod plan can be committed yet, so disc
// patching is never active and every answer is "nothing added".
#include "psx_mod_disc.h"

uint32_t mod_runtime_disc_extent_start(void) { return 0; }
uint32_t mod_runtime_disc_sector_count(uint32_t count) { return count; }
int mod_runtime_read_disc_extent(uint32_t, int, uint8_t*, uint32_t) { return 0; }
void mod_runtime_patch_disc_sector(uint32_t, int, uint8_t*, uint32_t) {}
int mod_runtime_cdda_track_count(void) { return 0; }
uint32_t mod_runtime_cdda_track_start(int) { return 0; }
int mod_runtime_read_cdda_sector(uint32_t, uint8_t*, uint32_t, uint32_t*) { return 0; }
