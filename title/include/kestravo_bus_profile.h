// Kestravo's bus constants: the store guards around the retail BIOS code the
// title runs into, the watched RAM word and the GP0 source rule. Start-up
// installs them with memory_set_title_profile(kestravo_bus_title_profile()).
#pragma once

#include "psx_bus_title.h"

const PsxBusTitleProfile* kestravo_bus_title_profile();
