// Cartridge identity hashes and the three ROM patch formats the launcher
// accepts (IPS, IPS32, BPS). Whole buffers in, a new malloc'd buffer out
// (freed by the caller); nothing prints. The hashes are the host's.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

uint32_t morvekui_crc32_compute(const void* data, size_t size);
void morvekui_sha256_compute(const void* data, size_t size, uint8_t out[32]);
void morvekui_sha1_compute(const void* data, size_t size, uint8_t out[20]);
void morvekui_sha1_hex(const uint8_t digest[20], char out[41]);

// 1 "PATCH", 2 "IPS32", 3 "BPS1", 0 anything else.
int ips_detect_format(const uint8_t* patch, size_t size);
bool ips_apply(const uint8_t* src, size_t src_size, const uint8_t* patch, size_t patch_size, uint8_t** out,
               size_t* out_size);
bool bps_apply(const uint8_t* src, size_t src_size, const uint8_t* patch, size_t patch_size, uint8_t** out,
               size_t* out_size);
// Picks the reader from the header.
bool rom_patch_apply(const uint8_t* src, size_t src_size, const uint8_t* patch, size_t patch_size, uint8_t** out,
                     size_t* out_size);

}  // extern "C"

// No patched image may grow past this: the sizes come from the patch, so a
// hostile one is refused before anything is allocated for it.
constexpr size_t LAUNCHER_PATCH_TARGET_MAX = size_t(256) << 20;
