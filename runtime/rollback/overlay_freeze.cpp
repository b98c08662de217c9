// The overlay loader's freeze as the self-check sees it (psx_overlay_freeze.h).
#include "psx_overlay_freeze.h"

namespace {
// Holds the freeze flag and two optional callbacks, so callers get a harmless default until a
// loader registers its own.
int s_frozen = 0;
uint32_t (*s_count)() = nullptr;
void (*s_forget)() = nullptr;
}  // namespace

void overlay_loader_set_load_freeze(int freeze) { s_frozen = freeze ? 1 : 0; }
int overlay_loader_load_frozen() { return s_frozen; }
uint32_t overlay_loader_registered_count() { return s_count ? s_count() : 0; }
// Passing null detaches the source, and the count reads 0 again.
void overlay_loader_set_count_source(uint32_t (*count)()) { s_count = count; }
void overlay_loader_set_lazy_miss_sink(void (*forget)()) { s_forget = forget; }
void overlay_loader_clear_lazy_miss() {
    if (s_forget) s_forget();
}
