// Host services: checksum throughput and deadline-wait precision.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "psx_host_hash.h"
#include "psx_host_time.h"

namespace {

const std::vector<uint8_t>& big_buffer() {
    static const std::vector<uint8_t> buf = [] {
        std::vector<uint8_t> b(256u << 20);
        uint32_t x = 0x12345678;
        for (auto& v : b) {
            x = x * 1664525u + 1013904223u;
            v = uint8_t(x >> 24);
        }
        return b;
    }();
    return buf;
}

void BM_Crc32_256MiB(benchmark::State& state) {
    const auto& b = big_buffer();
    for (auto _ : state) benchmark::DoNotOptimize(crc32_compute(b.data(), b.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.size()));
}
BENCHMARK(BM_Crc32_256MiB)->Unit(benchmark::kMillisecond);

// Argument: the forms left out (psx_sha256_portable_only): 0 the fastest,
// 1 the portable code (BMI2 where the processor has it), 2 the plain form.
void BM_Sha256_256MiB(benchmark::State& state) {
    const auto& b = big_buffer();
    uint8_t d[32];
    const int was = psx_sha256_portable_only(int(state.range(0)));
    for (auto _ : state) {
        psx_sha256_compute(b.data(), b.size(), d);
        benchmark::DoNotOptimize(d);
    }
    psx_sha256_portable_only(was);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.size()));
}
BENCHMARK(BM_Sha256_256MiB)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Argument: the wait in microseconds. Reports the mean overshoot past the
// deadline in microseconds.
void BM_WaitUntilOvershoot(benchmark::State& state) {
    const uint64_t f = psx_host_perf_frequency();
    const uint64_t ticks = uint64_t(state.range(0)) * f / 1000000;
    double overshoot = 0;
    for (auto _ : state) {
        const uint64_t deadline = psx_host_perf_counter() + ticks;
        psx_host_wait_until(deadline, f, f);
        overshoot += double(psx_host_perf_counter() - deadline) * 1e6 / double(f);
    }
    state.counters["overshoot_us"] = overshoot / double(state.iterations());
}
BENCHMARK(BM_WaitUntilOvershoot)->Arg(1000)->Arg(5000)->Arg(16700)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
