// The overlay capture path: a snapshot's copy of RAM and the evidence planes
// (RAM plus 1.25 MiB), the document writer (base64 of every window), the
// file signature (FNV-1a 64), autocapture's tick with nothing to do (the
// goal: under a microsecond a frame), and one compile of the overlay
// fixture's capture.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "psx_overlay_autocompile.h"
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

// A frame's toolchain work with nothing to do: the tick (which polls the
// driver) and the look for finished publications.
void BM_OverlayAutocaptureIdleTick(benchmark::State& state) {
    for (auto _ : state) {
        overlay_autocapture_tick();
        benchmark::DoNotOptimize(overlay_autocompile_take_published());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OverlayAutocaptureIdleTick);

// One compile of the overlay fixture's capture (its function A at
// 0x80100000, dispatched once) by the build's compile tool with gcc: the
// whole run of the tool, translation, compiler and publication.
void BM_OverlayCompileFixtureCapture(benchmark::State& state) {
    OverlayCaptureSnapshot s;
    s.ram.assign(0x200000u, 0);
    const uint8_t fn_a[12] = {0x21, 0x10, 0x85, 0x00, 0x08, 0x00, 0xE0, 0x03, 0x40, 0x10, 0x02, 0x00};
    std::copy(fn_a, fn_a + 12, s.ram.begin() + 0x100000);
    s.executed.assign(kCapturePlaneBytes, 0);
    s.dispatch.assign(kCapturePlaneBytes, 0);
    s.segments.assign(3 * kCapturePlaneBytes, 0);
    const uint32_t word = 0x100000u / 4;
    s.executed[word >> 3] = 0x07u << (word & 7);
    s.dispatch[word >> 3] = 0x01u << (word & 7);
    s.segments[kCapturePlaneBytes + (word >> 3)] = 0x01u << (word & 7);  // entered in kseg0
    overlay_capture_pages_from_bits(s);
    const std::string dir = "/tmp/kv_bench_compile_" + std::to_string(getpid());
    const std::string doc = dir + "/captures.json";
    std::string cmd = "mkdir -p " + dir;
    if (std::system(cmd.c_str()) != 0) return state.SkipWithError("no folder");
    std::ofstream(doc) << overlay_capture_document(s);
    int n = 0;
    for (auto _ : state) {
        cmd = std::string(KV_BINARY_DIR) + "/tools/kv-overlay-cc --captures " + doc +
              " --game-toml none --runtime-include " + KV_BINARY_DIR + "/app/overlay_toolchain/include --out-dir " +
              dir + "/out" + std::to_string(n++) + " --compiler /usr/bin/gcc --floor 0x80100000 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        std::string out;
        char b[256];
        while (p && std::fgets(b, sizeof b, p)) out += b;
        if (!p || pclose(p) != 0 || out.find("PSX_SHARD_RESULT ok=1 ") == std::string::npos)
            return state.SkipWithError(("the compile failed: " + out).c_str());
    }
    cmd = "rm -rf " + dir;
    (void)std::system(cmd.c_str());
}
BENCHMARK(BM_OverlayCompileFixtureCapture)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
