// The program's one ZIP reader and DEFLATE decoder. The directory walk and
// the entry decoding are shared; what a name may be, and whether two
// entries may share one, is the caller's rule. The mod archive library's
// own rules are parse_zip/extract_zip below; the package manager keeps its
// own on the same walk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace morvek::mods {

constexpr uint32_t kZipMaxEntries = 4096;
constexpr uint64_t kZipMaxExpanded = 268435456;  // sum of the declared sizes
constexpr uint32_t kZipMaxName = 512;

// One central-directory record as stored, the name's backslashes made
// slashes. `directory` when the name ends in a slash.
struct ZipRecord {
    std::string name;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t crc32 = 0;
    uint32_t compressed_size = 0;
    uint32_t uncompressed_size = 0;
    uint32_t external_attributes = 0;
    uint32_t local_offset = 0;
    bool directory = false;
};

// A caller's rule for one record, applied in directory order before its
// size counts: false with its own text refuses the archive. It may rewrite
// the record's name (a normal form).
using ZipRecordRule = std::function<bool(ZipRecord& record, std::string* error)>;

// The end record and the central directory: every size and offset checked
// in 64 bits against the buffer, at most 4,096 records, no encryption,
// stored or deflated only, the declared sizes within 256 MiB. `out` keeps
// the records accepted before a refusal.
bool walk_zip_directory(const uint8_t* data, uint64_t size, const ZipRecordRule& rule, std::vector<ZipRecord>* out,
                        std::string* error);

// One raw DEFLATE stream into exactly `expected` bytes. A dynamic block
// whose distance lengths are all zero holds literals only when
// `literal_only_blocks` is set, else it is refused.
bool inflate_deflate(const uint8_t* data, uint64_t size, uint64_t expected, std::vector<uint8_t>* out,
                     bool literal_only_blocks = false);

// The bytes of one file record: its local header and payload inside the
// buffer, inflated or stored, and its CRC-32. `*bytes` points into the
// archive (stored) or into `scratch` (deflated).
bool zip_entry_bytes(const uint8_t* data, uint64_t size, const ZipRecord& record, bool literal_only_blocks,
                     std::vector<uint8_t>* scratch, const uint8_t** bytes, std::string* error);

// --- The mod archive library's archives ---

struct ZipEntry {
    std::string name;  // slashes only; a folder keeps its trailing slash
    uint16_t method = 0;
    uint32_t crc32 = 0;
    uint32_t compressed_size = 0;
    uint32_t uncompressed_size = 0;
    uint32_t local_offset = 0;
    bool directory = false;
};

// 1 to 512 bytes, relative, no reserved or hostile byte, no "." or ".."
// component, none ending in a dot or a space, no reserved device stem.
bool safe_archive_name(const std::string& name);
// Names safe, no link entries, no two names equal ignoring ASCII case.
bool parse_zip(const std::vector<uint8_t>& bytes, std::vector<ZipEntry>* entries, std::string* error);
// Writes the entries below `folder` (made when missing), each file's CRC
// checked. Files written before a failure stay; the caller removes them.
bool extract_zip(const std::vector<uint8_t>& bytes, const std::vector<ZipEntry>& entries,
                 const std::filesystem::path& folder, std::string* error);

}  // namespace morvek::mods
