// The package manager's archives, read by the program's one ZIP reader
// (morvek_vmod_zip.h) in the manager's own words.
#pragma once

#include <string>
#include <vector>

#include "morvek_vmod_zip.h"
#include "psx_mod_records.h"

namespace PSXMorvekV4 {

using morvek::mods::inflate_deflate;
using morvek::mods::kZipMaxEntries;
using morvek::mods::kZipMaxExpanded;
using morvek::mods::ZipEntry;

inline bool parse_package_zip(const ModBytes& archive, std::vector<ZipEntry>* entries, std::string* error) {
    return morvek::mods::parse_zip(archive, entries, error,
                                   {"unsafe ZIP path: ", "ZIP archive holds two entries named "});
}
inline bool zip_entry_bytes(const ModBytes& image, const ZipEntry& entry, ModBytes* scratch, const uint8_t** bytes,
                            std::string* error) {
    return morvek::mods::zip_entry_bytes(image.data(), image.size(), entry, scratch, bytes, error);
}

}  // namespace PSXMorvekV4
