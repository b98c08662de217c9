// Shared between the boot-state writer and loader: the device section table
// and the VRAM mirror.
#pragma once

#include <cstdint>

#include "psx_boot_state.h"

namespace boot_state_detail {

// The row of a device section (boot_state_format.cpp); null: not a device's.
const BootStateDeviceSection* device_section(uint32_t id);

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
