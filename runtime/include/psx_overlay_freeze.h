// What the self-check and the rollback engine ask of an overlay loader:
// hold off loading compiled overlays while a window is open, and forget
// cached misses after a state load. This build has no overlay loader, so
// nothing is ever registered; the freeze is kept so its state can be shown.
#pragma once

#include <cstdint>

void overlay_loader_set_load_freeze(int freeze);
int overlay_loader_load_frozen();
uint32_t overlay_loader_registered_count();
// Lookups of addresses that had no overlay are tried again.
void overlay_loader_clear_lazy_miss();
