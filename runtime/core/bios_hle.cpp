// Switches of BIOS call emulation and boot skip. Emulation needs the image's
// DeliverEvent anchor and boot skip its shell entry; an image without them
// leaves the switch off whatever start-up asks.
#include "psx_bios.h"

int (*g_psx_bios_hle_hook)(CPUState*, uint32_t) = nullptr;

namespace {
int s_hle_enabled = 0;
int s_boot_skip = 0;
}  // namespace

void psx_bios_hle_configure(int enabled, int boot_skip) {
    s_hle_enabled = (enabled && psx_bios_image.deliver_event_ret != 0) ? 1 : 0;
    s_boot_skip = (boot_skip && psx_bios_image.shell_entry_phys != 0) ? 1 : 0;
}

int psx_bios_hle_enabled() { return s_hle_enabled; }

int psx_bios_hle_boot_skip_enabled() { return s_boot_skip; }
