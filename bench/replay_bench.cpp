// Replays: the per-frame state digest (goal: well under 1 ms a frame), one
// checkpoint (SHA-256 of 2 MiB and 512 page hashes) and reading a replay of
// 1,000,000 frames.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_console.h"
#include "psx_console.h"
#include "psx_memory.h"
#include "psx_replay_file.h"
#include "psx_state_digest.h"

namespace {

CPUState* replay_bench_console() { return bench_blank_console(); }

void BM_ReplayStateDigest(benchmark::State& state) {
    CPUState* cpu = replay_bench_console();
    if (!cpu) return state.SkipWithError("console");
    PsxStateDigest d{};
    for (auto _ : state) {
        psx_state_digest(cpu, &d);
        benchmark::DoNotOptimize(d);
    }
}
BENCHMARK(BM_ReplayStateDigest)->Unit(benchmark::kMicrosecond);

void BM_ReplayCheckpoint(benchmark::State& state) {
    std::vector<uint8_t> ram(REPLAY_RAM_BYTES);
    for (size_t i = 0; i < ram.size(); ++i) ram[i] = uint8_t(i * 2654435761u >> 24);
    auto c = std::make_unique<ReplayCheckpoint>();
    for (auto _ : state) {
        replay_file_checkpoint(60, ram.data(), 1, c.get());
        benchmark::DoNotOptimize(c->page_hashes[511]);
    }
}
BENCHMARK(BM_ReplayCheckpoint)->Unit(benchmark::kMicrosecond);

void BM_ReplayRead1MFrames(benchmark::State& state) {
    ReplayIdentity id{};
    std::snprintf(id.build, sizeof id.build, "%s", std::string(40, '0').c_str());
    std::snprintf(id.serial, sizeof id.serial, "KVDM-00001");
    std::snprintf(id.bios_stem, sizeof id.bios_stem, "bootrom");
    std::snprintf(id.boot_mode, sizeof id.boot_mode, "lle");
    id.disc_digest_kind = 2;
    std::vector<uint8_t> words(6u * REPLAY_MAX_FRAMES, 0x80);
    for (size_t i = 0; i < REPLAY_MAX_FRAMES; ++i) words[6 * i] = words[6 * i + 1] = (i / 600) & 1 ? 0xBF : 0xFF;
    auto end = std::make_unique<ReplayCheckpoint>();
    end->frame = REPLAY_MAX_FRAMES;
    ReplayFileParts p{};
    p.identity = &id;
    p.frames = words.data();
    p.frame_count = REPLAY_MAX_FRAMES;
    p.end_checkpoint = end.get();
    p.power_on = 1;
    std::FILE* f = std::tmpfile();
    if (!f || replay_file_write(f, &p)) return state.SkipWithError("write");
    std::vector<ReplayStep> steps(REPLAY_STEP_CAPACITY);
    auto info = std::make_unique<ReplayFileInfo>();
    for (auto _ : state) {
        std::rewind(f);
        if (replay_file_read(f, info.get(), steps.data(), uint32_t(steps.size()))) return state.SkipWithError("read");
    }
    state.counters["steps"] = double(info->step_count);
    std::fclose(f);
}
BENCHMARK(BM_ReplayRead1MFrames)->Unit(benchmark::kMillisecond);

}  // namespace
