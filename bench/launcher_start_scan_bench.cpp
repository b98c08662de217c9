// The start-choice scan the launcher runs before its window opens, over a
// card folder of 60 save states (with thumbnails) and 60 replays: goal a
// small share of the launcher's time to its first swap (BM_LauncherCpuScore
// reports first_swap_ms), reading headers only.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "launcher_start_choices.h"

namespace {

namespace fs = std::filesystem;

// Four bytes, lowest first, whatever the host's byte order: 0x306 becomes 06 03 00 00.
std::string u32(uint32_t v) {
    return std::string{char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24 & 0xFF)};
}

// Writes the sample card folder afresh and returns its path; the caller removes it.
fs::path make_folder() {
    const fs::path saves = fs::temp_directory_path() / ("kv_start_scan_bench_" + std::to_string(getpid()));
    fs::remove_all(saves);
    fs::create_directories(saves / "bootrom" / "replays");
    // A 36-byte head and a 256 KiB body, 262,180 bytes in all, so a scan that read whole files
    // would show it in its time.
    const std::string state = "BXSP" + std::string(32, '\0') + std::string(256 << 10, 's');
    const std::string thumb = "PSTH" + u32(128) + u32(96) + std::string(128 * 96 * 4, 't');
    for (int i = 0; i < 60; ++i) {
        char name[64];
        // Twelve slots to a disc: i = 13 gives disc 2, slot 01, and i = 59 gives disc 5, slot 11.
        std::snprintf(name, sizeof name, "state_80010000_disc%d_slot%02d", i / 12 + 1, i % 12);
        std::ofstream(saves / "bootrom" / (std::string(name) + ".pst"), std::ios::binary) << state;
        std::ofstream(saves / "bootrom" / (std::string(name) + ".thumb"), std::ios::binary) << thumb;
    }
    // The last number, 4, is the length of the text after it; the whole block is 20 bytes.
    const std::string ext = u32(0x306) + u32(0) + u32(0x80000305u) + u32(4) + "Boss";
    const uint32_t frames = 36000;  // ten minutes
    // The explicit length 8 keeps the zero byte that ends the tag; a plain C string would stop
    // before it. With five numbers, the 20-byte block and 12 bytes for each of 36,000 frames, a
    // replay is 432,048 bytes.
    const std::string replay = std::string("PSXMTI3\0", 8) + u32(3) + u32(12) + u32(frames) + u32(0) +
                               u32(uint32_t(ext.size())) + ext + std::string(12 * frames, 'r');
    for (int i = 0; i < 60; ++i) {
        char name[80];
        std::snprintf(name, sizeof name, "run-boot-20240102-%06dZ.psxrpl", i);
        std::ofstream(saves / "bootrom" / "replays" / name, std::ios::binary) << replay;
    }
    return saves;
}

// The folder is built once, outside the timing. Every pass scans the same files into the same
// array with a freshly zeroed info, so `entries` is the last pass's result.
void BM_LauncherStartScan(benchmark::State& state) {
    const fs::path saves = make_folder();
    static LauncherStartEntry out[LAUNCHER_START_MAX];
    int n = 0;
    for (auto _ : state) {
        LauncherStartScanInfo info{};
        n = psx_start_scan(saves.c_str(), saves.c_str(), "bootrom", out, LAUNCHER_START_MAX, &info);
        benchmark::DoNotOptimize(n);
    }
    state.counters["entries"] = n;
    fs::remove_all(saves);
}
BENCHMARK(BM_LauncherStartScan)->Unit(benchmark::kMillisecond);

}  // namespace
