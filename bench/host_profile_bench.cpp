// host_profile over a full sampler ring: 1,048,576 real samples of the
// interpreter running the mixed workload (a helper thread signals the bench
// thread again as soon as its handler took the last sample, beside the
// sampler's own 1 ms ticks), then the command bins them by image offset and lists the top and
// the modules (the JSON read of the reply is inside the timing).
// BM_InterpMixUnderSampler prices the 1 ms sampler on the emulation thread:
// the mixed workload without it (arg 0) and with it signalling (arg 1), in
// one run so the two compare (goal: at most 2% slower), and the sampler's
// rate (samples_per_s).
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "interp_harness.h"
#include "interp_session.h"
#include "psx_debug_server.h"
#include "psx_host_profiler.h"
#include "psx_owner_mailbox.h"

namespace {

std::string fixture(const char* name) { return std::string(KV_BINARY_DIR) + "/fixtures/" + name; }

// Fills the ring once; false when the fixtures or the sampler are missing.
bool fill_ring() {
    static const bool filled = [] {
        const std::vector<uint8_t> rom = kvtest::read_file(fixture("bootrom.rom"));
        const std::vector<uint8_t> exe = kvtest::read_file(fixture("bench_mix.exe"));
        if (rom.empty() || exe.empty()) return false;
        host_sampler_start();
        if (!host_sampler_supported()) return false;
        const pthread_t target = pthread_self();
        std::atomic<bool> stop{false};
        // One signal at a time: the next once the handler took the last.
        std::thread signaller([&] {
            const union sigval value = {};
            while (!stop.load(std::memory_order_relaxed)) {
                const uint64_t seen = host_sampler_seq();
                if (pthread_sigqueue(target, SIGRTMIN + 4, value) != 0) continue;
                while (host_sampler_seq() == seen && !stop.load(std::memory_order_relaxed)) {}
            }
        });
        kvtest::SessionOptions opt;
        opt.arm_timer = true;
        opt.timer_period = 20000;
        CPUState ctx;
        while (host_sampler_seq() < uint64_t(HOST_SAMPLE_RING) + 4096) kvtest::run_session(&ctx, rom, exe, opt);
        stop.store(true);
        signaller.join();
        host_sampler_stop();
        return true;
    }();
    return filled;
}

void BM_HostProfileFullRing(benchmark::State& state) {
    if (!fill_ring()) return state.SkipWithError("fixtures missing or no sampler");
    uint64_t samples = 0, bins = 0;
    for (auto _ : state) {
        morvek::diagnostics::MailboxReply reply;
        reply.limit = 1 << 20;
        execute_owner_request(nullptr, "{\"id\":1,\"cmd\":\"host_profile\",\"top\":400}", &reply);
        const nlohmann::json j = nlohmann::json::parse(reply.text, nullptr, false);
        if (!j.is_object() || !j.value("ok", false)) return state.SkipWithError(reply.text.c_str());
        samples = j.value("samples", 0ull);
        bins = j["top"].size();
    }
    state.counters["samples"] = double(samples);
    state.counters["top_rows"] = double(bins);
}
BENCHMARK(BM_HostProfileFullRing)->Unit(benchmark::kMillisecond);

void BM_InterpMixUnderSampler(benchmark::State& state) {
    const std::vector<uint8_t> rom = kvtest::read_file(fixture("bootrom.rom"));
    const std::vector<uint8_t> exe = kvtest::read_file(fixture("bench_mix.exe"));
    if (rom.empty() || exe.empty())
        return state.SkipWithError("fixtures missing: build mips_bootrom and mips_bench_mix");
    if (state.range(0)) host_sampler_start();
    const uint64_t seq0 = host_sampler_seq();
    const auto t0 = std::chrono::steady_clock::now();
    kvtest::SessionOptions opt;
    opt.arm_timer = true;
    opt.timer_period = 20000;
    CPUState ctx;
    uint64_t cycles = 0;
    for (auto _ : state) {
        const kvtest::SessionResult r = kvtest::run_session(&ctx, rom, exe, opt);
        if (!r.ok) {
            state.SkipWithError(r.error.c_str());
            break;
        }
        cycles += r.cycles;
        state.SetIterationTime(r.run_seconds);
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["samples"] = double(host_sampler_seq() - seq0);
    // The sampler's rate over the wall time (goal: 1,000 a second, within 20%).
    state.counters["samples_per_s"] = wall > 0 ? double(host_sampler_seq() - seq0) / wall : 0.0;
    state.counters["guest_realtime_x"] = benchmark::Counter(double(cycles) / 33868800.0, benchmark::Counter::kIsRate);
    host_sampler_stop();
}
BENCHMARK(BM_InterpMixUnderSampler)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
