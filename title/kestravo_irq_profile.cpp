#include "kestravo_irq_profile.h"

namespace {

// Blocks in the middle of the title's own frame work: under netplay a lone
// vertical blank is not delivered there.
const uint32_t k_netplay_hold_pcs[] = {0x8006CD54u, 0x800768C8u};

const PsxIrqTitleProfile k_irq_profile = {
    k_netplay_hold_pcs, 2,
    0x80079D44u,  // word recorded with every delivery
    0x800DFEE0u,  // callback table printed by the address-error report
    0x800DFF0Cu,  // and its mask word
};

}  // namespace

const PsxIrqTitleProfile* kestravo_irq_title_profile() { return &k_irq_profile; }
