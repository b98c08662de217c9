// Interpreter speed on the mixed workload (loads and stores of every width,
// ALU, branches, a jump table, MULT/DIV, GTE), about two guest seconds with a
// timer interrupt, booted from the project's boot ROM. Arg 0 runs the plain
// instruction step, arg 1 the block path (pre-decoded runs); both in one run
// so the figures compare. guest_realtime_x is guest cycles per host second over the
// console's 33,868,800. BM_InterpSites prices the interpreter's site hooks
// on the block path: arg 0 nothing configured, arg 1 one draw-distance clamp
// site live, arg 2 one widescreen site list live, arg 3 widescreen
// configured as a title configures it (16:9 screen transform, full 256-entry
// SLTI, BLTZ, screen-x, keep and signed-bound tables), arg 4 one mod
// instruction hook armed, each where the workload never runs, so only the
// asking shows. BM_InterpMixPgxp runs the workload
// with precision tracking on. BM_InterpCallSites runs the call-site workload
// (helpers called from eight or more places, a jump table, GTE commands), so
// the same runs are entered from many paths; BM_InterpCallSitesPgxp the same
// with precision tracking on.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "interp_harness.h"
#include "interp_session.h"
#include "psx_interp.h"
#include "psx_mod_hooks.h"
#include "psx_mod_sites.h"
#include "psx_pgxp.h"
#include "psx_widescreen.h"
#include "psx_ws_engine.h"

namespace {

std::string mix_fixture(const char* name) { return std::string(KV_BINARY_DIR) + "/fixtures/" + name; }

// Runs the workload for every iteration and reports its figures.
void run_mix(benchmark::State& state, const char* program = "bench_mix.exe") {
    std::vector<uint8_t> rom = kvtest::read_file(mix_fixture("bootrom.rom"));
    std::vector<uint8_t> exe = kvtest::read_file(mix_fixture(program));
    if (rom.empty() || exe.empty()) {
        state.SkipWithError("fixtures missing: build mips_bootrom, mips_bench_mix and mips_bench_sites");
        return;
    }
    kvtest::SessionOptions opt;
    opt.arm_timer = true;
    opt.timer_period = 20000;
    CPUState ctx;
    uint64_t insns = 0, cycles = 0;
    for (auto _ : state) {
        kvtest::SessionResult r = kvtest::run_session(&ctx, rom, exe, opt);
        if (!r.ok) {
            state.SkipWithError(r.error.c_str());
            break;
        }
        insns += r.insns;
        cycles += r.cycles;
        state.SetIterationTime(r.run_seconds);
    }
    state.counters["guest_realtime_x"] = benchmark::Counter((double)cycles / 33868800.0, benchmark::Counter::kIsRate);
    state.counters["ns_per_insn"] =
        benchmark::Counter((double)insns * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["guest_s_per_run"] = (double)cycles / 33868800.0 / (double)state.iterations();
}

void BM_InterpMix(benchmark::State& state) {
    int32_t old = interp_set_block_path((int32_t)state.range(0));
    run_mix(state);
    interp_set_block_path(old);
}
BENCHMARK(BM_InterpMix)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();

// Precision tracking on: arg 0 the sited step, arg 1 the block path's
// tracking form (its quick steps carry the hooks too).
void BM_InterpMixPgxp(benchmark::State& state) {
    int32_t old = interp_set_block_path((int32_t)state.range(0));
    pgxp_set_enabled(1);
    run_mix(state);
    pgxp_set_enabled(0);
    interp_set_block_path(old);
}
BENCHMARK(BM_InterpMixPgxp)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_InterpCallSites(benchmark::State& state) {
    int32_t old = interp_set_block_path((int32_t)state.range(0));
    run_mix(state, "bench_sites.exe");
    interp_set_block_path(old);
}
BENCHMARK(BM_InterpCallSites)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_InterpCallSitesPgxp(benchmark::State& state) {
    int32_t old = interp_set_block_path((int32_t)state.range(0));
    pgxp_set_enabled(1);
    run_mix(state, "bench_sites.exe");
    pgxp_set_enabled(0);
    interp_set_block_path(old);
}
BENCHMARK(BM_InterpCallSitesPgxp)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_InterpSites(benchmark::State& state) {
    static const uint32_t nowhere = 0x801FFF00u;
    if (state.range(0) == 1) {
        const PsxDrawDistanceClampSite s{nowhere, 0x00851021u, 4, 100};  // addu v0, a0, a1
        psx_draw_distance_set_clamp_sites(&s, 1);
        psx_mod_set_draw_distance_clamp(1);
    } else if (state.range(0) == 2) {
        psx_ws_set_sites(PSX_WS_CULL_SLTI, &nowhere, 1);
    } else if (state.range(0) == 3) {
        std::vector<uint32_t> at(256), words(256, 0x28820140u);  // slti v0, a0, 320
        std::vector<int32_t> keep(256, 1);
        for (uint32_t i = 0; i < 256; ++i) at[i] = 0x801F0000u + 4 * i;
        gpu_ws_configure(16, 9, 0, 0, 1);
        gpu_ws_set_full_2d(1);
        gpu_ws_set_explicit_cull_sites(nullptr, 0, at.data(), 256, nullptr, 0);
        gpu_ws_set_branch_cull_sites(at.data(), 256, nullptr, 0, nullptr, 0);
        gpu_ws_set_cull_screen_x_sites(at.data(), 256);
        gpu_ws_set_cull_keep_sites(at.data(), words.data(), keep.data(), 256);
        gpu_ws_set_signed_x_bound_sites(at.data(), words.data(), 256);
    } else if (state.range(0) == 4) {
        psx_mod_arm_instruction_hooks(&nowhere, 1);
    }
    run_mix(state);
    psx_mod_arm_instruction_hooks(nullptr, 0);
    psx_mod_set_draw_distance_clamp(0);
    psx_draw_distance_set_clamp_sites(nullptr, 0);
    psx_ws_sites_reset();
    gpu_ws_engine_reset();
}
BENCHMARK(BM_InterpSites)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
