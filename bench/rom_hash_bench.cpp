// The cartridge identity hashes over a 32 MiB image, against zlib's crc32
// (goal: the host's CRC-32 at least as fast as zlib's; SHA-256 and SHA-1 are
// reported for the three-hash identification a cartridge costs).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <vector>

#include "launcher_rom_patch.h"

namespace {

// Times three morvekui hash routines and zlib's crc32 over one shared in-memory image. The first
// benchmark to run builds it before its timed loop starts and later ones reuse the same bytes, so
// their rates compare directly. Each loop hands its result to DoNotOptimize so the work is not
// discarded, then reports iterations times image size as the bytes processed.
const std::vector<uint8_t>& image() {
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> d(size_t(32) << 20);
        uint32_t x = 0x12345678;
        for (uint8_t& b : d) {
            // A linear congruential step that wraps modulo 2^32, so every run hashes identical
            // data. The top byte is kept because the low bits of such a generator repeat with
            // short periods.
            x = x * 1664525u + 1013904223u;
            b = uint8_t(x >> 24);
        }
        return d;
    }();
    return data;
}

void BM_RomHashCrc32Host(benchmark::State& state) {
    const auto& d = image();
    for (auto _ : state) benchmark::DoNotOptimize(morvekui_crc32_compute(d.data(), d.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}
BENCHMARK(BM_RomHashCrc32Host)->Unit(benchmark::kMillisecond);

void BM_RomHashCrc32Zlib(benchmark::State& state) {
    const auto& d = image();
    // A running CRC starts from 0 in zlib, and 33,554,432 bytes fits uInt, so one call covers the
    // image.
    for (auto _ : state) benchmark::DoNotOptimize(crc32(0, d.data(), uInt(d.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}
BENCHMARK(BM_RomHashCrc32Zlib)->Unit(benchmark::kMillisecond);

void BM_RomHashSha256(benchmark::State& state) {
    const auto& d = image();
    uint8_t out[32];
    for (auto _ : state) {
        morvekui_sha256_compute(d.data(), d.size(), out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}
BENCHMARK(BM_RomHashSha256)->Unit(benchmark::kMillisecond);

void BM_RomHashSha1(benchmark::State& state) {
    const auto& d = image();
    uint8_t out[20];
    for (auto _ : state) {
        morvekui_sha1_compute(d.data(), d.size(), out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}
BENCHMARK(BM_RomHashSha1)->Unit(benchmark::kMillisecond);

}  // namespace
