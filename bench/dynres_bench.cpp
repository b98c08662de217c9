// One dynamic-resolution controller decision a guest frame: the goal is well
// under a microsecond and no allocation.
#include <benchmark/benchmark.h>

#include "psx_dynres.h"

namespace {

void BM_DynresSample(benchmark::State& state) {
    DynresController c{};
    dynres_init(&c, nullptr, 1, 4, 4);
    const double period = 1.0 / 60.0;
    double t = 0;
    uint64_t n = 0;
    for (auto _ : state) {
        // A load that moves between light and busy so windows close and decide.
        const double load = (n++ / 240) % 2 ? 0.95 : 0.4;
        t += period;
        const DynresSample s = {period, period, load * period, 0};
        benchmark::DoNotOptimize(dynres_sample(&c, t, &s));
    }
}
BENCHMARK(BM_DynresSample);

}  // namespace
