// Save and load of a whole boot-state image, raw (rewind and rollback rings)
// and compressed (slot files).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "psx_boot_state.h"
#include "bench_console.h"
#include "psx_console.h"
#include "psx_cpu.h"
#include "psx_debug.h"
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

// A slot save as the player's frames feel it: the safe point that takes the
// request (the raw image and the thumbnail) and then one safe point a frame
// until the one that reports the save, each timed whole with anything it
// waits for. Between them a frame's time passes untimed while the worker
// compresses and writes: arg 0 a headless frame (500 us), arg 1 a paced one
// (16.683 ms). longest_frame_us is the costliest safe point's share of its
// frame; frames_to_report how many frames "Saved" came after the request.
void BM_SlotSaveEmulationThread(benchmark::State& state) {
    CPUState* cpu = bench_console();
    if (!cpu) return state.SkipWithError("console");
    char dir[] = "/tmp/kv_bench_slots_XXXXXX";
    if (!mkdtemp(dir)) return state.SkipWithError("folder");
    savestate_configure(dir, 1, 0x80010000u, "", 0);
    cpu->pc = 0x80010000u;
    const auto frame = std::chrono::microseconds(state.range(0) ? 16683 : 500);
    double longest = 0, frames = 0;
    for (auto _ : state) {
        SaveStateStatus before{};
        savestate_get_status(&before);
        if (!savestate_request_save(3)) return state.SkipWithError("request");
        double spent = 0;
        for (uint32_t n = 0;; ++n) {
            const auto t0 = std::chrono::steady_clock::now();
            savestate_poll(cpu, cpu->pc);
            const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            spent += t;
            if (t > longest) longest = t;
            SaveStateStatus now{};
            savestate_get_status(&now);
            if (now.generation != before.generation) {
                frames += n;
                break;
            }
            if (n > 10000) return state.SkipWithError("never reported");
            std::this_thread::sleep_for(frame);
            ++s_frame_count;
        }
        if (savestate_take_save_failed()) return state.SkipWithError("save");
        state.SetIterationTime(spent);
    }
    state.counters["longest_frame_us"] = longest * 1e6;
    state.counters["frames_to_report"] = frames / double(state.iterations());
    savestate_unconfigure();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SlotSaveEmulationThread)->Arg(0)->Arg(1)->Iterations(40)->Unit(benchmark::kMicrosecond)->UseManualTime();

}  // namespace
