// What the self-check and the rollback engine ask of an overlay loader:
// hold off loading compiled overlays while a window is open, forget cached
// misses after a state load, and say how many compiled entries it holds.
// The loader sits above this layer and hands its count in; without one the
// count is 0. While the freeze holds the loader loads nothing (lazy loads,
// publications, unit loads, rescans).
#pragma once

#include <cstdint>

void overlay_loader_set_load_freeze(int freeze);
int overlay_loader_load_frozen();
uint32_t overlay_loader_registered_count();
// The loader's count of compiled entries (null: no loader).
void overlay_loader_set_count_source(uint32_t (*count)());
// Lookups of addresses that had no overlay are tried again: the loader
// hands in how it forgets its remembered misses (null: no loader).
void overlay_loader_clear_lazy_miss();
void overlay_loader_set_lazy_miss_sink(void (*forget)());
