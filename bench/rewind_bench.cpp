// One rewind capture into a warm snapshot ring: the raw image written into a
// reused buffer, with 0, 64 or 512 VRAM rows changed since the last one, with
// 2 or 8 MiB of main RAM. Goal: no buffer grows (counter "grows" stays 0),
// under 1 ms with 2 MiB RAM.
// And the slot menu's redraw.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "gpu_vram_dirty.h"
#include "psx_boot_state.h"
#include "bench_console.h"
#include "psx_console.h"
#include "psx_memory.h"
#include "psx_overlay_images.h"
#include "psx_savestate.h"
#include "psx_snap_ring.h"

namespace {

CPUState* rewind_console() { return bench_blank_console(); }

void BM_RewindCaptureWarmRing(benchmark::State& state) {
    CPUState* cpu = rewind_console();
    if (!cpu) return state.SkipWithError("console");
    const uint32_t rows = uint32_t(state.range(0));
    psx_mod_set_main_ram_8mb(state.range(1) == 8);
    psx_ram_apply_size_request();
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
    psx_ram_reset_size_request();
    psx_ram_apply_size_request();
}
BENCHMARK(BM_RewindCaptureWarmRing)
    ->ArgNames({"rows", "ram_mib"})
    ->ArgsProduct({{0, 64, 512}, {2, 8}})
    ->Unit(benchmark::kMicrosecond);

// The slot menu redrawn after a change: twelve thumbnail files read and the
// 640x480 image drawn.
void BM_SlotMenuRedraw(benchmark::State& state) {
    if (!rewind_console()) return state.SkipWithError("console");
    char dir[] = "/tmp/kv_bench_slots_XXXXXX";
    if (!mkdtemp(dir)) return state.SkipWithError("folder");
    savestate_configure(dir, 1, 0x80010000u, "", 0);
    int written = 0;
    for (int slot = 0; slot < SAVE_MENU_SLOTS; ++slot) written += savestate_capture_thumb(slot) ? 1 : 0;
    if (written != SAVE_MENU_SLOTS) return state.SkipWithError("thumbnails");
    psx_savestate_menu_set_state(true, 0);
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    for (auto _ : state) {
        psx_savestate_menu_note_slots_changed();
        if (!psx_savestate_menu_overlay_image(&px, &w, &h)) return state.SkipWithError("menu");
        benchmark::DoNotOptimize(px[0]);
    }
    psx_savestate_menu_set_state(false, 0);
    savestate_unconfigure();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SlotMenuRedraw)->Unit(benchmark::kMicrosecond);

}  // namespace
