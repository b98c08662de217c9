// FMV HD lookup of a 320x240 movie frame against a set of 16 movies of 300
// indexed frames each: tracking an ongoing match, and the full search that
// a new stream starts with.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "psx_fmv_hd.h"
#include "psx_host_options.h"
#include "texture_files.h"

namespace {

// Times gpu_fmv_hd_lookup against a generated movie set in the temp directory. FmvSet writes the
// index files and the movie list, then points the host options at them. fmv_set builds it once, on
// first use and outside the timed loops, and both benchmarks share it. What separates them is the
// source they pass: one advances within a stream, the other changes the epoch on every call.
void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

struct FmvSet {
    // Every channel is 0x64, which is 100, the byte value that marks the one matching index entry.
    std::vector<uint32_t> frame = std::vector<uint32_t>(320 * 240, 0x00646464u);
    FmvSet() {
        const std::filesystem::path root = std::filesystem::temp_directory_path() / "kv_bench_fmv_hd";
        std::filesystem::remove_all(root);
        std::string list;
        for (int m = 0; m < 16; ++m) {
            std::vector<uint8_t> b = {'F', 'M', 'V', 'H', 'D', '0', '0', '2'};
            for (uint32_t v : {300u, 16u, 16u, 1u, 0u, 1u, 320u, 240u, 320u, 240u, 0u, 0u}) put32(b, v);
            // Each frame's entry is 256 equal bytes, 16 by 16. Ordinary frames get values from 0
            // to 89, so only frame 299 of movie 15 holds 100. It is the last of 4800 entries, so a
            // search in list order passes all the others first.
            for (int f = 0; f < 300; ++f) b.insert(b.end(), 256, uint8_t(m == 15 && f == 299 ? 100 : (f + m) % 90));
            texfiles::write_file(root / ("m" + std::to_string(m)) / "index.bin", b);
            list += "m" + std::to_string(m) + "\n";
        }
        texfiles::write_file(root / "liste.txt", list);
        psx_host_option_set("PSX_FMV_HD_DIR", root.c_str());
        psx_host_option_set("PSX_FMV_HD_LEGACY", "1");
        // Comes after the options are set, so the first lookup does not go on with state from
        // before them.
        gpu_fmv_hd_shutdown();
    }
};

FmvSet& fmv_set() {
    static FmvSet s;
    return s;
}

void BM_FmvLookupTracking(benchmark::State& state) {
    FmvSet& s = fmv_set();
    FmvHdSource src{};
    FmvHdFrame out{};
    for (auto _ : state) {
        // Cycle and position advance while the epoch stays the same, so successive calls look like
        // consecutive frames of one stream.
        src.guest_cycle += 564480;
        ++src.position;
        benchmark::DoNotOptimize(gpu_fmv_hd_lookup(s.frame.data(), 320, 240, 320, &src, &out));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FmvLookupTracking);

void BM_FmvLookupFullSearch(benchmark::State& state) {
    FmvSet& s = fmv_set();
    FmvHdSource src{};
    FmvHdFrame out{};
    for (auto _ : state) {
        ++src.epoch;  // a new stream: no match to track
        benchmark::DoNotOptimize(gpu_fmv_hd_lookup(s.frame.data(), 320, 240, 320, &src, &out));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FmvLookupFullSearch);

}  // namespace
