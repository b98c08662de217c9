// The resident pack records shared by the pack file, the builder, the
// preparation and the reports.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "psx_resident.h"

using ResidentDigest = std::array<uint8_t, 32>;

struct PSXResidentFile {
    uint32_t lba = 0, size = 0, bytes = 0, stock = 0, blob = 0;
};

struct PSXResidentDerived {
    uint32_t file = 0, kind = 0;
    uint8_t params[16] = {};
    uint32_t blob = 0;
};

struct PSXResidentBlob {
    uint64_t offset = 0;
    uint32_t size = 0;
    ResidentDigest sha256{};
};

struct PSXResidentPack {
    std::vector<uint8_t> payload;  // a loaded pack: every blob at its offset
    std::vector<std::vector<uint8_t>> blob_data;  // a built pack: one buffer a blob
    uint64_t memory_bytes = 0;  // a built pack's laid-out payload size
    bool separate_blobs = false;
    std::vector<PSXResidentFile> files;
    std::vector<PSXResidentDerived> derived;
    std::vector<PSXResidentBlob> blobs;
    std::vector<uint32_t> lba_order;
    uint32_t modified = 0;
};

struct PSXResidentSink {
    PSXResidentPack* pack = nullptr;
    std::map<ResidentDigest, uint32_t> by_sha;
    uint32_t file_count = 0;
    std::string error;
};

namespace PSXMorvekV4 {

ResidentDigest resident_sha(const uint8_t* bytes, size_t length);
std::string resident_hex(const ResidentDigest& d);
const uint8_t* resident_blob_bytes(const PSXResidentPack& pack, uint32_t blob);
uint64_t resident_payload_size(const PSXResidentPack& pack);
void resident_index_lba(PSXResidentPack& pack);
// Writes the pack as a PSXRES01 file in one atomic replace; throws
// std::runtime_error on failure.
void resident_publish(const std::filesystem::path& path, const PSXResidentPack& pack, const ResidentDigest& key);
// The pack in the file when every check holds, else null.
std::unique_ptr<PSXResidentPack> resident_read(const std::filesystem::path& path, const ResidentDigest& key,
                                               uint32_t file_count);
// Adds a blob (deduplicated by digest), taking over `buffer` when given;
// throws "pack size limit".
uint32_t resident_add_blob(PSXResidentSink& sink, const uint8_t* bytes, uint32_t length,
                           const ResidentDigest* digest = nullptr, std::vector<uint8_t>* buffer = nullptr);
std::unique_ptr<PSXResidentPack> resident_build(const PSXResidentSpec& spec, std::string* error);
// Removes all but the `keep` newest other cache files of `format` beside `path`.
void resident_prune(const std::filesystem::path& path, const std::string& format, uint32_t keep);
void resident_count(const char* name);

// One record a title and format, in the order first prepared.
struct ResidentRecord {
    std::string title, format, state, error, path;
    std::unique_ptr<PSXResidentPack> pack;
    double ms = 0;
};
const std::vector<std::unique_ptr<ResidentRecord>>& resident_records();

}  // namespace PSXMorvekV4
