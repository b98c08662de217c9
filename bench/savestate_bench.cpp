// Save and load of a whole boot-state image, raw (rewind and rollback rings)
// and compressed (slot files).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "psx_boot_state.h"
#include "bench_console.h"
#include "psx_console.h"
#include "psx_cpu.h"
#include "psx_memory.h"
#include "psx_savestate.h"

namespace {

CPUState* bench_console() {
    static CPUState* cpu = [] {
        CPUState* c = bench_blank_console();
        // Some content so compression has work to do.
        for (uint32_t i = 0; c && i < memory_get_ram_bytes(); i += 4)
            memory_get_ram_ptr()[i] = uint8_t(i * 2654435761u >> 24);
        return c;
    }();
    return cpu;
}

void BM_BootStateSaveLoadRaw(benchmark::State& state) {
    CPUState* cpu = bench_console();
    if (!cpu) return state.SkipWithError("console");
    uint8_t* buf = nullptr;
    size_t cap = 0, len = 0;
    for (auto _ : state) {
        if (!boot_state_capture_raw(cpu, 1, 2, &buf, &cap, &len)) return state.SkipWithError("save");
        if (!boot_state_load_buffer_quiet(buf, len, 1, 2, cpu)) return state.SkipWithError("load");
    }
    state.counters["bytes"] = double(len);
    std::free(buf);
}
BENCHMARK(BM_BootStateSaveLoadRaw)->Unit(benchmark::kMicrosecond);

void BM_BootStateSaveLoadCompressed(benchmark::State& state) {
    CPUState* cpu = bench_console();
    if (!cpu) return state.SkipWithError("console");
    size_t len = 0;
    for (auto _ : state) {
        uint8_t* buf = nullptr;
        if (!boot_state_save_buffer(cpu, 1, 2, &buf, &len)) return state.SkipWithError("save");
        if (!boot_state_load_buffer_quiet(buf, len, 1, 2, cpu)) return state.SkipWithError("load");
        std::free(buf);
    }
    state.counters["bytes"] = double(len);
}
BENCHMARK(BM_BootStateSaveLoadCompressed)->Unit(benchmark::kMillisecond);

void BM_BootStateSaveRaw(benchmark::State& state) {
    CPUState* cpu = bench_console();
    if (!cpu) return state.SkipWithError("console");
    uint8_t* buf = nullptr;
    size_t cap = 0, len = 0;
    for (auto _ : state)
        if (!boot_state_capture_raw(cpu, 1, 2, &buf, &cap, &len)) return state.SkipWithError("save");
    std::free(buf);
}
BENCHMARK(BM_BootStateSaveRaw)->Unit(benchmark::kMicrosecond);

// A slot save as the game feels it: the request taken at a safe point (the
// raw image and the thumbnail on the emulation thread) is timed; compressing
// and writing the file on the worker is waited for outside the timing.
void BM_SlotSaveEmulationThread(benchmark::State& state) {
    CPUState* cpu = bench_console();
    if (!cpu) return state.SkipWithError("console");
    char dir[] = "/tmp/kv_bench_slots_XXXXXX";
    if (!mkdtemp(dir)) return state.SkipWithError("folder");
    savestate_configure(dir, 1, 0x80010000u, "", 0);
    cpu->pc = 0x80010000u;
    for (auto _ : state) {
        if (!savestate_request_save(3)) return state.SkipWithError("request");
        savestate_poll(cpu, cpu->pc);
        state.PauseTiming();
        savestate_settle();
        if (savestate_take_save_failed()) return state.SkipWithError("save");
        state.ResumeTiming();
    }
    savestate_unconfigure();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SlotSaveEmulationThread)->Unit(benchmark::kMicrosecond);

}  // namespace
