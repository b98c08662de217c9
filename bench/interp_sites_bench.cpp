// The cost of the interpreter's site hooks on the mixed workload: arg 0 with
// nothing configured (the plain block path), arg 1 with one draw-distance
// clamp site live, arg 2 with one widescreen site list live. The sites sit
// where the workload never runs, so only the price of asking shows.
#include <benchmark/benchmark.h>

#include <string>

#include "interp_harness.h"
#include "interp_session.h"
#include "psx_interp.h"
#include "psx_mod_sites.h"
#include "psx_widescreen.h"

namespace {

std::string fixture(const char* name) { return std::string(KV_BINARY_DIR) + "/fixtures/" + name; }

constexpr uint32_t kNowhere = 0x801FFF00u;

void live_sites(int64_t kind) {
    if (kind == 1) {
        const PsxDrawDistanceClampSite s{kNowhere, 0x00851021u, 4, 100};  // addu v0, a0, a1
        psx_draw_distance_set_clamp_sites(&s, 1);
        psx_mod_set_draw_distance_clamp(1);
    } else if (kind == 2) {
        psx_ws_set_sites(PSX_WS_CULL_SLTI, &kNowhere, 1);
    }
}

void no_sites() {
    psx_mod_set_draw_distance_clamp(0);
    psx_draw_distance_set_clamp_sites(nullptr, 0);
    psx_ws_sites_reset();
}

void BM_InterpSites(benchmark::State& state) {
    std::vector<uint8_t> rom = kvtest::read_file(fixture("bootrom.rom"));
    std::vector<uint8_t> exe = kvtest::read_file(fixture("bench_mix.exe"));
    if (rom.empty() || exe.empty()) {
        state.SkipWithError("fixtures missing: build mips_bootrom and mips_bench_mix");
        return;
    }
    live_sites(state.range(0));
    kvtest::SessionOptions opt;
    opt.arm_timer = true;
    opt.timer_period = 20000;
    CPUState ctx;
    uint64_t insns = 0;
    for (auto _ : state) {
        kvtest::SessionResult r = kvtest::run_session(&ctx, rom, exe, opt);
        if (!r.ok) {
            state.SkipWithError(r.error.c_str());
            break;
        }
        insns += r.insns;
        state.SetIterationTime(r.run_seconds);
    }
    no_sites();
    state.counters["ns_per_insn"] =
        benchmark::Counter((double)insns * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_InterpSites)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
