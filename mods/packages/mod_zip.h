// The program's own reader for mod ZIP files and its DEFLATE decoder. They
// take exactly what a mod package needs: stored and deflated entries, no
// encryption, no ZIP64, at most 4,096 entries and 256 MiB expanded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "psx_mod_records.h"

namespace PSXMorvekV4 {

constexpr uint32_t kZipMaxEntries = 4096;
constexpr uint64_t kZipMaxExpanded = 268435456;

struct ZipEntry {
    std::string name;  // normalised: "/" separators, no "." or empty parts; a folder keeps its one "/"
    uint16_t method = 0;  // 0 stored, 8 deflated
    uint32_t crc32 = 0;
    uint32_t compressed_size = 0;
    uint32_t uncompressed_size = 0;
    uint32_t local_header_offset = 0;
    bool is_directory = false;
};

// The end record and the central directory of `archive`; false with the
// first refusal in `*error` (may be null).
bool parse_zip(const ModBytes& archive, std::vector<ZipEntry>* entries, std::string* error);
// One raw DEFLATE stream of `size` bytes into `out`, which must come out at
// exactly `expected_size` bytes. No message of its own.
bool inflate_deflate(const uint8_t* data, uint64_t size, uint64_t expected_size, ModBytes* out);

}  // namespace PSXMorvekV4
