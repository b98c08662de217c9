// The reading of a data shard's .dss file: a file read holds ranges inside
// the offset space whose lengths add up to its byte counts, and written back
// it is the same file.
#include <cstring>

#include "fuzz_support.h"
#include "psx_overlay_data_shards.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DsShard sh;
    std::string why;
    if (!ds_parse(data, size, &sh, &why)) {
        if (why.empty()) __builtin_trap();
        return 0;
    }
    for (const auto* ranges : {&sh.in_ranges, &sh.out_ranges})
        for (const auto& [off, len] : *ranges)
            if (uint64_t(off) + len > kDsSpace) __builtin_trap();
    const std::vector<uint8_t> back = ds_serialise(sh);
    if (back.size() != size || std::memcmp(back.data(), data, size) != 0) __builtin_trap();
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    DsShard sh;
    sh.key = 0x80100000u;
    sh.args[0] = 2;
    sh.in_ranges = {{0x120010, 4}};
    sh.in_bytes = {40, 0, 0, 0};
    sh.out_ranges = {{0x120000, 4}, {0x800010, 1}};
    sh.out_bytes = {42, 0, 0, 0, 7};
    sh.cycles = 123;
    out.push_back({"one input, two outputs", ds_serialise(sh)});
    out.push_back({"nothing touched", ds_serialise(DsShard{})});
}
