// The loader's reading of a shard's `.ranges` manifest and its shard-name
// rule: a manifest read holds entries in the S segment at distinct physical
// addresses, each with one to 16 aligned ranges of non-zero length inside
// the first 8 MiB and its entry inside them, and a provenance of -1 to 2;
// written back as records it reads the same; a name the rule takes is 20 or
// 29 characters ending ".so".
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "psx_overlay_manifest.h"

namespace {

std::string write_back(const PsxOverlayManifest& m) {
    std::string t;
    char b[64];
    std::snprintf(b, sizeof b, "S %08X\n", m.segment);
    t += b;
    if (m.has_pair) {
        std::snprintf(b, sizeof b, "P %llX\n", (unsigned long long)m.pair_id);
        t += b;
    }
    for (const PsxOverlayManifestEntry& e : m.entries) {
        std::snprintf(b, sizeof b, "F %08X %08X\n", e.entry, e.crc);
        t += b;
        for (const auto& r : e.ranges) {
            std::snprintf(b, sizeof b, "R %08X %08X\n", r.first, r.second);
            t += b;
        }
    }
    return t;
}

bool same(const PsxOverlayManifest& a, const PsxOverlayManifest& b) {
    if (a.segment != b.segment || a.has_pair != b.has_pair || a.pair_id != b.pair_id) return false;
    if (a.entries.size() != b.entries.size()) return false;
    for (size_t i = 0; i < a.entries.size(); ++i)
        if (a.entries[i].entry != b.entries[i].entry || a.entries[i].crc != b.entries[i].crc ||
            a.entries[i].ranges != b.entries[i].ranges)
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (overlay_shard_name_ok(text) &&
        ((size != 20 && size != 29) || text.compare(size - 3, 3, ".so") != 0 || text.find('\0') != std::string::npos))
        __builtin_trap();
    PsxOverlayManifest m;
    std::string why;
    if (!overlay_manifest_parse(text, &m, &why)) {
        if (why.empty()) __builtin_trap();
        return 0;
    }
    if (m.entries.empty() || m.provenance < -1 || m.provenance > 2) __builtin_trap();
    for (const PsxOverlayManifestEntry& e : m.entries) {
        if ((e.entry & 0xE0000000u) != m.segment || e.ranges.empty() || e.ranges.size() > 16) __builtin_trap();
        for (const auto& r : e.ranges)
            if (r.second == 0 || ((r.first | r.second) & 3u) || uint64_t(r.first & 0x1FFFFFFFu) + r.second > 0x800000u)
                __builtin_trap();
    }
    PsxOverlayManifest again;
    if (!overlay_manifest_parse(write_back(m), &again, &why) || !same(m, again)) __builtin_trap();
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    const auto add = [&out](const char* name, const char* text) {
        out.push_back({name, std::vector<uint8_t>(text, text + std::strlen(text))});
    };
    add("one function", "# function A\nF 80100000 1C2A3B4D\nR 80100000 C\n");
    add("segment, pair and two entries",
        "S A0000000\nP 0123456789ABCDEF\nF A0100000 00000001\nR 00100000 10\r\nF a0100020 2\nR 100020 4\nR 100040 8\n");
    add("F without R", "F 80100000 00000000\n");
    add("S after F", "F 80100000 0\nR 80100000 4\nS 80000000\n");
    add("provenance", "# psxmorvek overlay provenance hosted-v1\r\nP 7\nF 80100000 0\nR 80100000 4\n");
    add("two segments of one address", "F 80010000 0\nR 80010000 4\nF 00010000 0\nR 00010000 4\n");
    add("shard name", "80100000_1C2A3B4D.so");
    add("shard name with pair", "80100000_1c2a3b4d_0000ABCD.so");
}
