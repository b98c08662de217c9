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

// One accepted manifest with N [[feature]] entries (range(0)): one frame's
// reads of the Packages view (range(1) 0: the package's row) or the
// Features view (1: every feature's record). Goal: the time a feature at
// 10,000 within 1.5x of that at 1,000 ("per_feature" in one run).
void BM_ModProviderLargeManifest(benchmark::State& state) {
    const int features = int(state.range(0));
    const bool feature_view = state.range(1) != 0;
    const std::filesystem::path root = kvtest::fresh_dir("bench_mod_provider_large") / "mods";
    std::string text =
        "format_version = 10\nid = \"bench.large\"\nversion = \"1.0.0\"\nname = \"Large\"\n[[target]]\ngame_id = "
        "\"*\"\n";
    // All off, as a new catalogue is: a row's "in use" walks every feature.
    for (int f = 0; f < features; ++f)
        text += "[[feature]]\nid = \"f" + std::to_string(f) + "\"\nname = \"Feature\"\ndefault_enabled = false\n";
    kvtest::put_text(root / "installed" / "bench.large" / "1.0.0" / "manifest.toml", text);
    std::string error;
    if (!PSXMorvekV4::mod_runtime_initialize(root, "BENCH", 0, {}, &error)) state.SkipWithError(error.c_str());
    MorvekLauncherCModProvider* p = PSXMorvekV4::mod_runtime_launcher_provider();
    MorvekLauncherCModFeature f{};
    MorvekLauncherCModPackage pk{};
    int32_t read = 0;
    for (auto _ : state) {
        if (feature_view) {
            const int32_t n = p->feature_count(p->user_data);
            for (int32_t i = 0; i < n; ++i) p->feature_get(p->user_data, i, &f);
        } else {
            const int32_t n = p->package_count(p->user_data);
            for (int32_t i = 0; i < n; ++i) read += p->package_get(p->user_data, i, &pk);
        }
        benchmark::DoNotOptimize(f);
        benchmark::DoNotOptimize(pk);
    }
    state.counters["features"] = double(features);
    state.counters["package_reads"] = double(read);
    // Seconds a feature, printed as time: a frame's time over the features.
    state.counters["per_feature"] = benchmark::Counter(
        double(features), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ModProviderLargeManifest)
    ->ArgsProduct({{1000, 10000}, {0, 1}})
    ->ArgNames({"features", "features_view"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
