// RAM loads and stores through the bus entry points with every hook off.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "psx_bus_hooks.h"
#include "psx_memory.h"

namespace {

// The library may call a benchmark function several times while it settles on an iteration count,
// and every benchmark here calls this first. The static flag makes the ROM file and the memory
// set-up happen once per process.
void bus_bench_init() {
    static bool done = false;
    if (done) return;
    done = true;
    std::string path = std::string(KV_BINARY_DIR) + "/bench_bus_rom.bin";
    std::vector<uint8_t> rom(PSX_BIOS_ROM_BYTES, 0);
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(rom.data(), 1, rom.size(), f);
        std::fclose(f);
    }
    memory_init_checked(path.c_str(), nullptr, 0);
}

void BM_BusRamLoadWord(benchmark::State& state) {
    bus_bench_init();
    uint32_t addr = 0x80100000u, sum = 0;
    for (auto _ : state) {
        sum += psx_read_word(addr);
        // Walks 64 KiB and wraps: after 0x8010FFFC the masked offset is 0, so the next address is
        // 0x80100000 again.
        addr = 0x80100000u + ((addr + 4) & 0xFFFFu);
    }
    // Using the sum keeps the compiler from dropping the loads as dead code.
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BusRamLoadWord);

void BM_BusRamLoadByte(benchmark::State& state) {
    bus_bench_init();
    uint32_t addr = 0x80100000u, sum = 0;
    for (auto _ : state) {
        sum += psx_read_byte(addr);
        // Steps by one byte over the same 64 KiB, so every byte offset within a word is measured.
        addr = 0x80100000u + ((addr + 1) & 0xFFFFu);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BusRamLoadByte);

void BM_BusRamStoreWord(benchmark::State& state) {
    bus_bench_init();
    uint32_t addr = 0x80100000u, v = 0;
    for (auto _ : state) {
        // The value changes on each store, so memory is not rewritten with the same word on every
        // step.
        psx_write_word(addr, v++);
        addr = 0x80100000u + ((addr + 4) & 0xFFFFu);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BusRamStoreWord);

// Stores into low RAM also mark code pages and consult kernel bless.
void BM_BusLowRamStoreWord(benchmark::State& state) {
    bus_bench_init();
    uint32_t addr = 0x80000000u, v = 0;
    for (auto _ : state) {
        psx_write_word(addr, v++);
        // Stays in the first 64 KiB of RAM; the mask also keeps the address word-aligned.
        addr = 0x80000000u + ((addr + 4) & 0xFFFCu);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BusLowRamStoreWord);

void BM_BusScratchpadStoreHalf(benchmark::State& state) {
    bus_bench_init();
    uint32_t addr = 0x1F800000u, v = 0;
    for (auto _ : state) {
        psx_write_half(addr, (uint16_t)v++);
        // The mask wraps after offset 0x3FE, which keeps the stores inside the 1 KiB scratchpad
        // and halfword-aligned.
        addr = 0x1F800000u + ((addr + 2) & 0x3FEu);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BusScratchpadStoreHalf);

}  // namespace

namespace {

// An I/O register read: device sync through the clock, count, dispatch.
void BM_BusIoReadIMask(benchmark::State& state) {
    bus_bench_init();
    uint32_t sum = 0;
    // The address is fixed, so the figure is the cost of one register's path and not of a walk
    // through memory.
    for (auto _ : state) sum += psx_read_word(0x1F801074u);
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BusIoReadIMask);

}  // namespace
