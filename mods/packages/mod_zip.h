// The package manager's reader for mod ZIP files, on the program's one ZIP
// walk and DEFLATE decoder. It takes exactly what a mod package needs:
// stored and deflated entries, no encryption, no ZIP64, at most 4,096
// entries and 256 MiB expanded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "morvek_vmod_zip.h"
#include "psx_mod_records.h"

namespace PSXMorvekV4 {

constexpr uint32_t kZipMaxEntries = morvek::mods::kZipMaxEntries;
constexpr uint64_t kZipMaxExpanded = morvek::mods::kZipMaxExpanded;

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
// The checked bytes of one file entry (local header, payload, inflate or
// stored, CRC-32); `*bytes` points into `image` or `scratch`.
bool zip_entry_bytes(const ModBytes& image, const ZipEntry& entry, ModBytes* scratch, const uint8_t** bytes,
                     std::string* error);

}  // namespace PSXMorvekV4
