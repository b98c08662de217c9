// The descriptor linked when no translated code is: empty title and BIOS
// tables. Every lookup answers "no row", so title and BIOS code run in the
// interpreter. A generated <serial>_dispatch.cpp defines the real one.
#include "psx_game_tables.h"

const PsxGeneratedTables k_psx_generated_tables = {};
