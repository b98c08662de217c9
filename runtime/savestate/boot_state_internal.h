// Shared between the boot-state writer and loader: the device section table
// and the VRAM mirror.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "psx_boot_state.h"

namespace boot_state_detail {

// A raw image's compressed form, byte for byte what boot_state_save writes for
// the same machine; and any image's raw form (sections inflated), which loads
// as the image does. False for an image whose sections do not parse.
bool boot_state_compress_raw(const uint8_t* raw, size_t len, std::vector<uint8_t>& out);
bool boot_state_inflate(const uint8_t* img, size_t len, std::vector<uint8_t>& out);

// The row of a device section (boot_state_format.cpp); null: not a device's.
const BootStateDeviceSection* device_section(uint32_t id);
// The plug-in state table, or null while none is attached.
const BootStateModSnapshotOps* mod_snapshots();

// 1 MiB VRAM mirror (process-wide). Each row has a version that changes
// whenever the row's pixels may have (never reused, never 0), so a buffer
// holding a row copied at its version holds the same pixels.
struct VramMirror {
    uint16_t pixels[1024 * 512];
    bool valid;
    uint32_t last_dirty_rows;
    bool last_incremental;
    uint64_t row_ver[512];
};
VramMirror& vram_mirror();
void vram_mirror_rows_changed(uint32_t first, uint32_t count);

uint32_t cookie_constant();
uint32_t ram_tag(bool ram_8mb);

}  // namespace boot_state_detail
