// Interpreter throughput: the cross-compiled MIPS I suite booted from the
// project's boot ROM and run interpreter-only through the session scheduler.
// Reports interpreted guest instructions per second, that figure as a
// multiple of the console's 33.8688 MHz clock, and guest time against host
// time (real-time factor). Only the scheduler run is timed (the machine
// reset and image load of each iteration are not).
#include <benchmark/benchmark.h>

#include <string>

#include "interp_harness.h"
#include "interp_session.h"
#include "psx_interp.h"

namespace {

std::string interp_fixture(const char* name) { return std::string(KV_BINARY_DIR) + "/fixtures/" + name; }

void BM_InterpSuite(benchmark::State& state) {
    std::vector<uint8_t> rom = kvtest::read_file(interp_fixture("bootrom.rom"));
    std::vector<uint8_t> exe = kvtest::read_file(interp_fixture("interp_suite.exe"));
    if (rom.empty() || exe.empty()) {
        state.SkipWithError("fixtures missing: build mips_bootrom and mips_interp_suite");
        return;
    }
    CPUState ctx;
    uint64_t insns = 0, cycles = 0;
    for (auto _ : state) {
        kvtest::SessionResult r = kvtest::run_session(&ctx, rom, exe, {});
        if (!r.ok) {
            state.SkipWithError(r.error.c_str());
            return;
        }
        insns += r.insns;
        cycles += r.cycles;
        state.SetIterationTime(r.run_seconds);
    }
    state.counters["guest_insns_per_s"] = benchmark::Counter((double)insns, benchmark::Counter::kIsRate);
    state.counters["x_33.8688MHz"] = benchmark::Counter((double)insns / 33868800.0, benchmark::Counter::kIsRate);
    state.counters["guest_realtime_x"] = benchmark::Counter((double)cycles / 33868800.0, benchmark::Counter::kIsRate);
    state.counters["insns_per_run"] = (double)insns / (double)state.iterations();
}
BENCHMARK(BM_InterpSuite)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
