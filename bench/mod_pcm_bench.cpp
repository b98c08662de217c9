// Plug-ins mixing into the sound: one SPU batch handed to two PCM callbacks
// through the overlay activation installs, as every batch of a session with
// such a plan goes.
#include <benchmark/benchmark.h>

#include <vector>

#include "psx_mod_plugins.h"
#include "psx_mod_services.h"
#include "psx_spu.h"

using namespace PSXMorvekV4;

namespace {

void quieter(int16_t* samples, uint32_t frames) {
    for (uint32_t i = 0; i < 2 * frames; ++i) samples[i] = int16_t(samples[i] >> 1);
}
void louder(int16_t* samples, uint32_t frames) {
    for (uint32_t i = 0; i < 2 * frames; ++i) samples[i] = int16_t(samples[i] + (samples[i] >> 2));
}

void BM_ModPcmTwoCallbacks(benchmark::State& state) {
    static const bool registered =
        mod_register_pcm_plugin("kv.bench-pcm-a", quieter) && mod_register_pcm_plugin("kv.bench-pcm-b", louder);
    if (!registered) state.SkipWithError("registration refused");
    ModResolution plan;
    plan.ok = true;
    plan.plugins = {{"kv.bench-pcm-a", "p", "f"}, {"kv.bench-pcm-b", "p", "f"}};
    mod_runtime_commit_plan(plan);
    mod_build_hook_tables();
    const uint32_t frames = uint32_t(state.range(0));
    std::vector<int16_t> batch(2 * frames, 1000);
    for (auto _ : state) {
        mix_plugin_pcm(batch.data(), frames);
        benchmark::DoNotOptimize(batch.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * frames);
    mod_clear_hook_tables();
    mod_runtime_forget_plan();
}
BENCHMARK(BM_ModPcmTwoCallbacks)->Arg(32)->Arg(SPU_BATCH_FRAMES);

}  // namespace
