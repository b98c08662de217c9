// The program's one ZIP reader and DEFLATE decoder, for every archive it
// takes in: the mod archive library's .vmod files and the package manager's
// installs. Names are refused or normalised here, by one rule; a caller
// chooses only the words of its refusals.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace morvek::mods {

constexpr uint32_t kZipMaxEntries = 4096;
constexpr uint64_t kZipMaxExpanded = 268435456;  // sum of the declared sizes
constexpr uint32_t kZipMaxName = 512;

// One central-directory record.
struct ZipEntry {
    std::string name;  // normalised: "/" separators, no empty parts; a folder keeps its one trailing "/"
    uint16_t flags = 0;
    uint16_t method = 0;  // 0 stored, 8 deflated
    uint32_t crc32 = 0;
    uint32_t compressed_size = 0;
    uint32_t uncompressed_size = 0;
    uint32_t external_attributes = 0;
    uint32_t local_offset = 0;
    bool directory = false;
};

// The words of a reader's refusals of a name; each is followed by the
// name as stored (backslashes made slashes).
struct ZipNameTexts {
    const char* unsafe = "unsafe ZIP path: ";
    const char* duplicate = "duplicate ZIP path: ";
};

// An entry name as a message shows it: bytes below 0x20, DEL and bytes of
// malformed UTF-8 written as \xNN (two upper-case hex digits), so a hostile
// name cannot drive the terminal that shows the refusal.
std::string zip_name_text(const std::string& name);

// 1 to 512 bytes of well-formed UTF-8, relative, no control byte, DEL or
// byte Windows reserves ("*:<>?\|), no "." or ".." part, no part ending in
// a dot or a space, no reserved device stem. A run of slashes is one.
bool safe_archive_name(const std::string& name);

// The end record and the central directory: every size and offset checked
// in 64 bits against the buffer, at most 4,096 entries, no encryption,
// stored or deflated only, the declared sizes within 256 MiB; names safe
// and normalised, no link entries, no two names equal ignoring ASCII case
// (a file and a folder, or a folder twice, included). `entries` keeps the
// entries accepted before a refusal.
bool parse_zip(const uint8_t* data, uint64_t size, std::vector<ZipEntry>* entries, std::string* error,
               const ZipNameTexts& texts = {});
inline bool parse_zip(const std::vector<uint8_t>& bytes, std::vector<ZipEntry>* entries, std::string* error,
                      const ZipNameTexts& texts = {}) {
    return parse_zip(bytes.data(), bytes.size(), entries, error, texts);
}

// One raw DEFLATE stream into exactly `expected` bytes. A dynamic block
// whose distance lengths are all zero holds literals alone.
bool inflate_deflate(const uint8_t* data, uint64_t size, uint64_t expected, std::vector<uint8_t>* out);

// The bytes of one file entry: its local header and payload inside the
// buffer, inflated or stored, and its CRC-32. `*bytes` points into the
// archive (stored) or into `scratch` (deflated).
bool zip_entry_bytes(const uint8_t* data, uint64_t size, const ZipEntry& entry, std::vector<uint8_t>* scratch,
                     const uint8_t** bytes, std::string* error);

// Writes the entries below `folder` (made when missing), each file's CRC
// checked. Files written before a failure stay; the caller removes them.
bool extract_zip(const std::vector<uint8_t>& bytes, const std::vector<ZipEntry>& entries,
                 const std::filesystem::path& folder, std::string* error);

}  // namespace morvek::mods
