// Resident packs: loading a 64 MiB cache file (read, table digest and every
// blob's digest) and writing it, in bytes per second; find_lba over 10,000
// files (a binary search, no allocation).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../mods/runtime/resident_pack.h"

namespace fs = std::filesystem;
using namespace PSXMorvekV4;

namespace {

// `files` files of `sectors` sectors each, distinct bytes, built in memory.
PSXResidentPack make_pack(uint32_t files, uint32_t sectors) {
    PSXResidentPack pack;
    pack.separate_blobs = true;
    PSXResidentSink sink;
    sink.pack = &pack;
    for (uint32_t i = 0; i < files; ++i) {
        std::vector<uint8_t> bytes(size_t(sectors) * 2048, uint8_t(i));
        // The fill byte holds only the low 8 bits of i, so the next bits go into the first two
        // bytes. Files 44 and 300 are both filled with 0x2C, but byte 0 is 0 in one and 1 in the
        // other.
        bytes[0] = uint8_t(i >> 8);
        bytes[1] = uint8_t(i >> 16);
        PSXResidentFile f;
        // Files lie end to end from sector 100 with no gaps: with 512 sectors each, file 1 starts
        // at 612.
        f.lba = 100 + i * sectors;
        f.size = f.bytes = uint32_t(bytes.size());
        f.stock = 1;
        f.blob = resident_add_blob(sink, bytes.data(), f.bytes, nullptr, &bytes);
        pack.files.push_back(f);
    }
    // Runs after the last push_back, so that the index is built over the full file list.
    resident_index_lba(pack);
    return pack;
}

// The process id keeps bench runs going on at the same time from sharing a file.
fs::path pack_file() { return fs::temp_directory_path() / ("kv_resident_bench_" + std::to_string(getpid()) + ".pack"); }

const ResidentDigest kKey{1, 2, 3};

void BM_ResidentPublish64M(benchmark::State& state) {
    const PSXResidentPack pack = make_pack(64, 512);  // 64 MiB
    for (auto _ : state) resident_publish(pack_file(), pack, kKey);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(resident_payload_size(pack)));
}
BENCHMARK(BM_ResidentPublish64M)->Unit(benchmark::kMillisecond);

void BM_ResidentLoad64M(benchmark::State& state) {
    const PSXResidentPack pack = make_pack(64, 512);
    // Written once, outside the timed loop and under the key the reads pass.
    resident_publish(pack_file(), pack, kKey);
    for (auto _ : state)
        if (!resident_read(pack_file(), kKey, 64)) state.SkipWithError("refused");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(resident_payload_size(pack)));
    // With an error code, a failed removal does not throw.
    std::error_code ec;
    fs::remove(pack_file(), ec);
}
BENCHMARK(BM_ResidentLoad64M)->Unit(benchmark::kMillisecond);

void BM_ResidentFindLba10k(benchmark::State& state) {
    const PSXResidentPack pack = make_pack(10000, 1);
    uint32_t lba = 100, file = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(psx_resident_find_lba(&pack, lba, 2048, &file));
        // Steps through sectors 100 to 10099, one per file, then wraps, so no lookup falls outside
        // the pack.
        lba = lba == 100 + 9999 ? 100 : lba + 1;
    }
}
BENCHMARK(BM_ResidentFindLba10k);

}  // namespace
