// One rewind capture into a warm snapshot ring: the raw image written into a
// reused buffer, with 0, 64 or 512 VRAM rows changed since the last one.
// Goal: no buffer grows (counter "grows" stays 0), under 1 ms with 2 MiB RAM.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "gpu_vram_dirty.h"
#include "psx_boot_state.h"
#include "psx_console.h"
#include "psx_memory.h"
#include "psx_snap_ring.h"

namespace {

CPUState* rewind_console() {
    static CPUState* cpu = [] {
        char path[] = "/tmp/kv_bench_rom_XXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0) return static_cast<CPUState*>(nullptr);
        FILE* f = fdopen(fd, "wb");
        const std::vector<uint8_t> rom(512u << 10, 0);
        std::fwrite(rom.data(), 1, rom.size(), f);
        std::fclose(f);
        const PsxConsoleConfig config = {.bios_path = path, .disc_path = nullptr};
        const bool ok = psx_console_init(&config, nullptr, 0);
        std::remove(path);
        return ok ? psx_console_cpu() : nullptr;
    }();
    return cpu;
}

void BM_RewindCaptureWarmRing(benchmark::State& state) {
    CPUState* cpu = rewind_console();
    if (!cpu) return state.SkipWithError("console");
    const uint32_t rows = uint32_t(state.range(0));
    gpu_vram_dirty_set_tracking(1);
    MbeSnapRing* ring = mbe_snap_ring_create(50);
    if (!ring || !mbe_snap_ring_reserve(ring, boot_state_raw_capacity())) return state.SkipWithError("ring");
    uint32_t tick = 0;
    // Warm: every buffer has held an image once.
    for (int i = 0; i < 51; ++i) psx_capture_ring_save(ring, ++tick, cpu, 1, 2);
    const uint64_t grows = mbe_snap_ring_grows(ring);
    for (auto _ : state) {
        if (rows) gpu_vram_dirty_mark_rows(0, rows);
        if (!psx_capture_ring_save(ring, ++tick, cpu, 1, 2)) return state.SkipWithError("capture");
    }
    state.counters["grows"] = double(mbe_snap_ring_grows(ring) - grows);
    state.counters["ram_bytes"] = double(memory_get_ram_bytes());
    mbe_snap_ring_destroy(ring);
    gpu_vram_dirty_set_tracking(0);
}
BENCHMARK(BM_RewindCaptureWarmRing)->Arg(0)->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond);

}  // namespace
