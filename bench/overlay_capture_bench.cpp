// The overlay capture path: a snapshot's copy of RAM and the evidence planes
// (RAM plus 1.25 MiB), the document writer (base64 of every window), the
// file signature (FNV-1a 64), and autocapture's tick with nothing to do (the
// goal: under a microsecond a frame).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "psx_overlay_capture.h"
#include "psx_overlay_toolchain.h"

namespace {

// 2 MiB of RAM with every other page of its upper half run.
OverlayCaptureSnapshot busy_snapshot() {
    OverlayCaptureSnapshot s;
    s.ram.assign(0x200000u, 0x5A);
    s.executed.assign(kCapturePlaneBytes, 0);
    s.dispatch.assign(kCapturePlaneBytes, 0);
    s.segments.assign(3 * kCapturePlaneBytes, 0);
    for (uint32_t p = 256; p < 512; p += 2) s.executed[p * 128] = 1;
    overlay_capture_pages_from_bits(s);
    return s;
}

void BM_OverlayCaptureSnapshotCopy(benchmark::State& state) {
    const OverlayCaptureSnapshot src = busy_snapshot();
    std::vector<uint8_t> ram(0x800000u, 1);
    for (auto _ : state) {
        OverlayCaptureSnapshot s;
        s.ram.assign(ram.begin(), ram.end());
        s.executed = src.executed;
        s.dispatch = src.dispatch;
        s.segments = src.segments;
        benchmark::DoNotOptimize(s.ram.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(ram.size() + 5 * kCapturePlaneBytes));
}
BENCHMARK(BM_OverlayCaptureSnapshotCopy)->Unit(benchmark::kMillisecond);

void BM_OverlayCaptureDocument(benchmark::State& state) {
    const OverlayCaptureSnapshot s = busy_snapshot();
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string doc = overlay_capture_document(s);
        bytes += doc.size();
        benchmark::DoNotOptimize(doc.data());
    }
    state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(BM_OverlayCaptureDocument)->Unit(benchmark::kMillisecond);

void BM_OverlayCaptureFileSignature(benchmark::State& state) {
    const std::string path = "/tmp/kv_bench_capture_" + std::to_string(getpid()) + ".json";
    std::ofstream(path, std::ios::binary) << std::string(4u << 20, 'x');
    for (auto _ : state) benchmark::DoNotOptimize(overlay_capture_file_sig(path));
    state.SetBytesProcessed(int64_t(state.iterations()) * (4 << 20));
    std::remove(path.c_str());
}
BENCHMARK(BM_OverlayCaptureFileSignature)->Unit(benchmark::kMillisecond);

void BM_OverlayAutocaptureIdleTick(benchmark::State& state) {
    for (auto _ : state) overlay_autocapture_tick();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OverlayAutocaptureIdleTick);

}  // namespace
