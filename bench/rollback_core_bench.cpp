// The rollback core's per-tick costs on a machine with 2 or 8 MiB of main
// RAM: the core digest (RAM kept by page: 0, 16 or all pages changed since
// the last call), the A/V digest, and a boot-state image saved into and
// loaded from a warm snapshot ring. Goals: the core digest with 2 MiB and 16
// changed pages at most half a demo tick (about 0.3 ms); save and load each
// under 1 ms with 2 MiB; no ring buffer grows once warm ("grows" 0).
#include <benchmark/benchmark.h>

#include "bench_console.h"
#include "psx_boot_state.h"
#include "psx_console.h"
#include "psx_memory.h"
#include "psx_netplay_digest.h"
#include "psx_savestate.h"
#include "psx_snap_ring.h"

namespace {

void set_ram(int mib) {
    psx_mod_set_main_ram_8mb(mib == 8);
    psx_ram_apply_size_request();
}

void reset_ram() {
    psx_ram_reset_size_request();
    psx_ram_apply_size_request();
}

void BM_RollbackCoreDigest(benchmark::State& state) {
    CPUState* cpu = bench_blank_console();
    if (!cpu) return state.SkipWithError("console");
    set_ram(int(state.range(0)));
    const uint32_t pages = memory_get_ram_bytes() / 4096;
    const uint32_t changed = state.range(1) < 0 ? pages : uint32_t(state.range(1));
    uint8_t* ram = memory_get_ram_ptr();
    netplay_digest_forget_pages();
    benchmark::DoNotOptimize(netplay_core_digest(cpu));
    uint32_t round = 0;
    for (auto _ : state) {
        // A tick's stores: one byte on each of `changed` pages spread over
        // RAM, new on every round.
        ++round;
        for (uint32_t i = 0; i < changed; ++i) ram[size_t((i * 37u) % pages) * 4096 + 64] = uint8_t(round + i);
        benchmark::DoNotOptimize(netplay_core_digest(cpu));
    }
    state.counters["pages_changed"] = double(changed);
    netplay_digest_forget_pages();
    reset_ram();
}
BENCHMARK(BM_RollbackCoreDigest)
    ->ArgNames({"ram_mib", "changed"})
    ->ArgsProduct({{2, 8}, {0, 16, -1}})
    ->Unit(benchmark::kMicrosecond);

// The same RAM part as one plain CRC-32 over all of RAM, for comparison.
void BM_RollbackRamCrcPlain(benchmark::State& state) {
    if (!bench_blank_console()) return state.SkipWithError("console");
    set_ram(int(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(netplay_ram_crc_plain());
    reset_ram();
}
BENCHMARK(BM_RollbackRamCrcPlain)->ArgName("ram_mib")->Arg(2)->Arg(8)->Unit(benchmark::kMicrosecond);

void BM_RollbackAvDigest(benchmark::State& state) {
    if (!bench_blank_console()) return state.SkipWithError("console");
    for (auto _ : state) benchmark::DoNotOptimize(netplay_av_digest());
}
BENCHMARK(BM_RollbackAvDigest)->Unit(benchmark::kMicrosecond);

// Save (range 1 = 0) or load (1) of a boot-state image through the ring.
void BM_RollbackSnapRing(benchmark::State& state) {
    CPUState* cpu = bench_blank_console();
    if (!cpu) return state.SkipWithError("console");
    set_ram(int(state.range(0)));
    MbeSnapRing* ring = mbe_snap_ring_create(40);
    if (!ring || !mbe_snap_ring_reserve(ring, boot_state_raw_capacity())) return state.SkipWithError("ring");
    uint32_t tick = 0;
    for (int i = 0; i < 41; ++i) netplay_snap_ring_save(ring, ++tick, cpu, 1, 0x80010000u);
    const uint64_t grows = mbe_snap_ring_grows(ring);
    const bool load = state.range(1) == 1;
    for (auto _ : state) {
        const int ok = load ? netplay_snap_ring_load(ring, tick, cpu, 1, 0x80010000u)
                            : netplay_snap_ring_save(ring, ++tick, cpu, 1, 0x80010000u);
        if (!ok) return state.SkipWithError(load ? "load" : "save");
    }
    state.counters["grows"] = double(mbe_snap_ring_grows(ring) - grows);
    mbe_snap_ring_destroy(ring);
    reset_ram();
}
BENCHMARK(BM_RollbackSnapRing)
    ->ArgNames({"ram_mib", "load"})
    ->ArgsProduct({{2, 8}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
