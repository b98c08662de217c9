// A shard's `.ranges` manifest and its file name rules.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct PsxOverlayManifestEntry {
    uint32_t entry;  // guest address as written, with its segment bits
    uint32_t crc;  // CRC-32 of its ranges' bytes, in order
    std::vector<std::pair<uint32_t, uint32_t>> ranges;  // start, length
};

struct PsxOverlayManifest {
    uint32_t segment = 0x80000000u;
    bool has_pair = false;
    uint64_t pair_id = 0;
    // Where it says it came from: 0 no provenance line, 1 "hosted-v1", 2
    // "orphan-v1", -1 unrecognised or more than one line. Only a pair with a
    // known provenance is recognised when loaded twice.
    int provenance = 0;
    std::vector<PsxOverlayManifestEntry> entries;  // each with at least one range
};

// Parses manifest text; false (with the reason) when a rule poisons it, it
// names no entry, an entry has no range, a range is misaligned, overlaps
// another of its entry or leaves the first 8 MiB, an entry lies outside its
// ranges, or two entries share a physical address. All or nothing.
bool overlay_manifest_parse(const std::string& text, PsxOverlayManifest* out, std::string* why);
// Reads at most kOverlayManifestMaxBytes of a regular file.
bool overlay_manifest_read(const std::string& path, PsxOverlayManifest* out, std::string* why);
constexpr uint64_t kOverlayManifestMaxBytes = 64ull << 20;
// "RRRRRRRR_CCCCCCCC.so" or "RRRRRRRR_CCCCCCCC_XXXXXXXX.so", hex of either case.
bool overlay_shard_name_ok(const std::string& name);
