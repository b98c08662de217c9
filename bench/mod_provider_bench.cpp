// The launcher's Mods page reads the runtime's table every frame: the
// feature count and every feature's record, over 200 features of 20
// packages. Goal: well under a millisecond a frame, nothing allocated.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench_allocs.h"
#include "morvek_launcher.h"
#include "psx_mod_launcher_provider.h"
#include "psx_mod_runtime.h"
#include "test_files.h"

namespace {

void BM_ModProviderFeatureFrame(benchmark::State& state) {
    const std::filesystem::path root = kvtest::fresh_dir("bench_mod_provider") / "mods";
    for (int p = 0; p < 20; ++p) {
        const std::string id = "bench.enhancement.package-" + std::to_string(p);
        std::string text = "format_version = 10\nid = \"" + id +
                           "\"\nversion = \"1.0.0\"\nname = \"Package\"\n[[target]]\ngame_id = \"*\"\n";
        for (int f = 0; f < 10; ++f)
            text += "[[feature]]\nid = \"feature-" + std::to_string(f) + "\"\nname = \"A feature of the package\"\n";
        kvtest::put_text(root / "installed" / id / "1.0.0" / "manifest.toml", text);
    }
    std::string error;
    if (!PSXMorvekV4::mod_runtime_initialize(root, "BENCH", 0, {}, &error)) state.SkipWithError(error.c_str());
    MorvekLauncherCModProvider* p = PSXMorvekV4::mod_runtime_launcher_provider();
    MorvekLauncherCModFeature f{};
    int32_t n = 0;
    uint64_t news = 0;
    for (auto _ : state) {
        const uint64_t before = g_bench_news.load();
        n = p->feature_count(p->user_data);
        for (int32_t i = 0; i < n; ++i) p->feature_get(p->user_data, i, &f);
        news += g_bench_news.load() - before;
        benchmark::DoNotOptimize(f);
    }
    state.counters["features"] = double(n);
    state.counters["allocs_per_frame"] = double(news) / double(state.iterations());
}
BENCHMARK(BM_ModProviderFeatureFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
