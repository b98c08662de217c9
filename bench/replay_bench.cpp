// Replays: the per-frame state digest (goal: well under 1 ms a frame), one
// checkpoint (SHA-256 of 2 MiB and 512 page hashes), reading a replay of
// 1,000,000 frames and recording one frame (goal: no allocation).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bench_allocs.h"
#include "bench_console.h"
#include "psx_console.h"
#include "psx_memory.h"
#include "psx_replay.h"
#include "psx_replay_file.h"
#include "psx_state_digest.h"
#include "replay_fake_host.h"

// Counts every operator new of the benchmark program, so a benchmark can show
// that its loop allocates nothing (the library's delete frees it).
std::atomic<uint64_t> g_bench_news{0};
[[gnu::noinline]] void* operator new(std::size_t n) {
    g_bench_news.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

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

namespace {

// One recorded frame from power-on: the input reaches the recorder and every
// 60th frame takes a digest record with its RAM checkpoint. The first frames (the recording's start
// and its checkpoint) run before the timing.
void BM_ReplayRecordFrame(benchmark::State& state) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "kv_bench_record.psxrpl";
    std::filesystem::remove(path);
    FakeReplayMachine& m = replay_fake_machine();
    if (!replay_attach_host(&kReplayFakeHost)) return state.SkipWithError("attach");
    replay_frontend_reset();
    ReplayFrontendOptions o{};
    const std::string file = path.string();
    o.record_file = file.c_str();
    o.record_from_boot = 1;
    o.record_at = -1;
    replay_frontend_configure(&o);
    uint64_t f = 0;
    auto frame = [&] {
        const uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
        const int buttons = (f / 30) & 1 ? 0xBFFF : 0xFFFF;
        uint16_t fed = 0;
        uint8_t fed_sticks[4] = {};
        replay_frontend_prepare(buttons, sticks, &fed, fed_sticks);
        replay_frontend_observe(uint16_t(buttons), sticks);
        m.run_frame(uint16_t(buttons), f);
        ++f;
    };
    for (int i = 0; i < 120; ++i) frame();
    if (replay_session_state() != 2) return state.SkipWithError("not recording");
    const uint64_t news = g_bench_news.load();
    for (auto _ : state) frame();
    state.counters["allocations"] = double(g_bench_news.load() - news);
    replay_frontend_shutdown();
    std::filesystem::remove(path);
}
// A hundred checkpoints (one every 60 frames: most of the time is theirs).
BENCHMARK(BM_ReplayRecordFrame)->Iterations(6000)->Unit(benchmark::kMicrosecond);

}  // namespace
