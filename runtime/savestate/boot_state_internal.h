// Shared between the boot-state writer and loader: the device section table,
// the mod hooks and the VRAM mirror.
#pragma once

#include <cstdint>

#include "psx_boot_state.h"

namespace boot_state_detail {

// The section of a device (registered or built in); null ops = not attached.
const BootStateDeviceSection* device_section(uint32_t id);
// Registered device sections: unattached ones are written in their empty form.
// The empty form of an unattached pluggable section: its length and bytes.

const BootStateModHooks& mod_hooks();
uint32_t mod_layout_cookie();

// 1 MiB VRAM mirror (process-wide).
struct VramMirror {
    uint16_t pixels[1024 * 512];
    bool valid;
    uint32_t last_dirty_rows;
    bool last_incremental;
};
VramMirror& vram_mirror();

uint32_t cookie_constant();
uint32_t ram_tag(bool ram_8mb);

}  // namespace boot_state_detail
