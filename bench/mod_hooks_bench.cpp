// Plug-ins' hooks at a guest function entry as the dispatcher reaches them:
// BM_ModFunctionEntry with arg 0 no hook armed (the count test alone), 64
// entry hooks and a call to an address none of them hooks, and a hit that
// runs one entry handler; BM_ModOnDispatch the entry watch's note of a
// transfer once the plan's RAM writes are in (goal: one load and a branch).
#include <benchmark/benchmark.h>

#include "psx_cpu.h"
#include "psx_mod_hooks.h"
#include "psx_mod_plugins.h"
#include "psx_mod_services.h"

using namespace PSXMorvekV4;

namespace {

constexpr uint32_t kBase = 0x80120000u;

void counted(CPUState* cpu, uint32_t) { ++cpu->r[8]; }

void BM_ModFunctionEntry(benchmark::State& state) {
    static const bool registered = [] {
        bool ok = true;
        for (uint32_t i = 0; i < 64; ++i)
            ok = ok && mod_register_function_entry_plugin("kv.bench-entry", kBase + 16 * i, counted);
        return ok;
    }();
    if (!registered) state.SkipWithError("registration refused");
    static const PsxModHookOps kOps = {.guest_function = mod_run_guest_function,
                                       .function_entry = mod_run_function_entry,
                                       .function_replacement = mod_run_function_replacement,
                                       .instruction = mod_run_instruction,
                                       .memory_address = mod_run_memory_address,
                                       .has_hook = mod_has_function_entry,
                                       .on_dispatch = [](uint32_t) {}};
    psx_mod_attach_hooks(&kOps);
    ModResolution plan;
    plan.ok = true;
    plan.plugins = {{"kv.bench-entry", "p", "f"}};
    if (state.range(0) != 0) {
        mod_runtime_commit_plan(plan);
        mod_build_hook_tables();
    }
    const uint32_t target = state.range(0) == 2 ? kBase + 16 * 40 : kBase + 8;  // a hit, else a miss
    CPUState cpu{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(psx_mod_enter_function(&cpu, target));
        benchmark::ClobberMemory();
    }
    state.counters["hooks"] = double(g_psx_mod_function_entry_hooks);
    mod_clear_hook_tables();
    mod_runtime_forget_plan();
    psx_mod_attach_hooks(nullptr);
}
BENCHMARK(BM_ModFunctionEntry)->Arg(0)->Arg(1)->Arg(2);

void BM_ModOnDispatch(benchmark::State& state) {
    psx_mod_watch_entry(0);  // the plan's writes are in: nothing is watched
    uint32_t pc = 0x80010000u;
    for (auto _ : state) {
        psx_mod_note_transfer(pc);
        pc += 4;
        benchmark::DoNotOptimize(pc);
    }
}
BENCHMARK(BM_ModOnDispatch);

}  // namespace
