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

#include "bench_console.h"
#include "psx_console.h"
#include "psx_memory.h"
#include "psx_replay.h"
#include "psx_replay_file.h"
#include "psx_state_digest.h"

// Counts every operator new of the benchmark program, so a benchmark can show
// that its loop allocates nothing (the library's delete frees it).
namespace {
std::atomic<uint64_t> g_bench_news{0};
}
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

// A machine for the recorder: RAM and the digest follow the frames it is fed.
struct RecordBenchMachine {
    std::vector<uint8_t> ram = std::vector<uint8_t>(REPLAY_RAM_BYTES, 0);
    uint64_t cycle = 0;
};
RecordBenchMachine g_rec;

void bench_text(char* out, size_t size, const char* s) {
    if (out && size) std::snprintf(out, size, "%s", s);
}

const ReplayHostOps kRecordBenchHost = {
    .osd = [](const char*, uint32_t) {},
    .identity =
        [](ReplayIdentity* out, char*, size_t) {
            *out = ReplayIdentity{};
            bench_text(out->build, sizeof out->build, std::string(40, '0').c_str());
            bench_text(out->serial, sizeof out->serial, "KVDM-00001");
            bench_text(out->bios_stem, sizeof out->bios_stem, "bootrom");
            bench_text(out->boot_mode, sizeof out->boot_mode, "lle");
            out->disc_digest_kind = 1;
            return 1;
        },
    .at_power_on = [] { return replay_frontend_frame() == 0; },
    .note_state_restored = [] {},
    .can_record = [](char*, size_t) { return true; },
    .input_contract =
        [](uint64_t* profile, char*, size_t) {
            *profile = 0x10;
            return true;
        },
    .settings_capture = [](char* b, size_t n) { bench_text(b, n, "cd_speed=2\n"); },
    .settings_apply = [](const char*, char* u, size_t n) { bench_text(u, n, ""); },
    .settings_restore = [] {},
    .product = [](char* b, size_t n) { bench_text(b, n, "platform=linux-x64\n"); },
    .state_digest =
        [](ReplayDigest* d) {
            d->core = uint32_t(g_rec.cycle);
            d->av = 2;
            d->aux = 3;
            d->ext = 4;
            return true;
        },
    .ram = [] { return static_cast<const uint8_t*>(g_rec.ram.data()); },
    .cycle = [] { return g_rec.cycle; },
    .cards_capture =
        [](uint8_t* b, uint32_t* mask) {
            std::memset(b, 0x11, 2 * size_t(REPLAY_CARD_BYTES));
            *mask = 3;
            return true;
        },
    .cards_install = [](const uint8_t*, uint32_t) { return true; },
    .cards_restore = [] {},
    .boot_path = [](char* b, size_t n) { bench_text(b, n, ""); },
    .request_anchor = [] { return false; },
    .take_anchor = [](uint8_t**, size_t*, uint8_t*, uint32_t*) { return 0; },
    .load_anchor = [](const uint8_t*, size_t) { return false; },
    .anchor_load_failed = [] { return false; },
    .anchor_loaded = [] { return false; },
    .cancel_anchor_load = [] {},
    .finish_capture = [] { return false; },
};

// One recorded frame from power-on: the input reaches the recorder and every
// 60th frame takes a digest record with its RAM checkpoint. The first frames (the recording's start
// and its checkpoint) run before the timing.
void BM_ReplayRecordFrame(benchmark::State& state) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "kv_bench_record.psxrpl";
    std::filesystem::remove(path);
    if (!replay_attach_host(&kRecordBenchHost)) return state.SkipWithError("attach");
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
        g_rec.ram[size_t(f % 4096) * 7] = uint8_t(f);
        g_rec.cycle += 564480;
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
