// The Settings page's per-frame costs. BM_SettingsCycleWidth times one
// frame's width of a cycling row: uncached (the labels walked on a copy of
// the settings, as every frame would without the cache) against cached;
// goal: the cached path makes no walk and no copy (`walks_per_frame` 0).
// BM_ShaderPresets times the shader row's list over 50 and 500 preset
// files: `scan` walks the folder every call, `cached` asks the cache; goal:
// the cached path walks once per folder change, never per frame
// (`walks_per_frame` 0 after the first).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "launcher_settings_rows.h"
#include "launcher_shader_presets.h"

namespace {

namespace fs = std::filesystem;

float width_of(const char* t) { return float(std::strlen(t)) * 9.0f; }

void BM_SettingsCycleWidth(benchmark::State& state) {
    const bool cached = state.range(0) != 0;
    auto m = std::make_unique<LauncherModel>();
    static const char* const kLanguages[] = {"English", "Deutsch", "Français", "Español", "Italiano"};
    m->info.language_labels = kLanguages;
    m->info.language_count = 5;
    auto label = [](const LauncherModel* x) { return std::string(launcher_model_language_label(x)); };
    const int32_t walks = settings_cycle_walks();
    float w = 0;
    for (auto _ : state) {
        if (cached) {
            w = settings_cycle_w(m.get(), "bench_language", launcher_model_cycle_language, label, width_of);
        } else {
            w = 0;
            for (const std::string& l : settings_cycle_labels(m.get(), launcher_model_cycle_language, label))
                w = std::max(w, width_of(l.c_str()));
        }
        benchmark::DoNotOptimize(w);
    }
    // The first run of the cached case walks once; later runs find it warm.
    state.counters["walks_per_frame"] =
        cached ? double(std::max(0, settings_cycle_walks() - walks - 1)) / double(state.iterations()) : 1.0;
}
BENCHMARK(BM_SettingsCycleWidth)->ArgName("cached")->Arg(0)->Arg(1);

void BM_ShaderPresets(benchmark::State& state) {
    const int files = int(state.range(0));
    const bool cached = state.range(1) != 0;
    const fs::path root = fs::temp_directory_path() /
                          ("kv_shader_bench_" + std::to_string(getpid()) + "_" + std::to_string(files)) / "shaders";
    for (int i = 0; i < files; ++i) {
        const fs::path f = root / ("set" + std::to_string(i % 10)) / ("preset_" + std::to_string(i) + ".glslp");
        fs::create_directories(f.parent_path());
        std::FILE* out = std::fopen(f.c_str(), "w");
        if (out) std::fclose(out);
    }
    // An installed folder: changed long before the frames ask for it.
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_directory()) fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::hours(1));
    fs::last_write_time(root, fs::file_time_type::clock::now() - std::chrono::hours(1));
    const int32_t walks = shader_preset_walks();
    size_t n = 0;
    for (auto _ : state) {
        n = cached ? shader_presets(root.string()).size() : shader_presets_scan(root.string()).size();
        benchmark::DoNotOptimize(n);
    }
    state.counters["presets"] = double(n);
    state.counters["walks_per_frame"] =
        cached ? double(std::max(0, shader_preset_walks() - walks - 1)) / double(state.iterations()) : 1.0;
    std::error_code ec;
    fs::remove_all(root.parent_path(), ec);
}
BENCHMARK(BM_ShaderPresets)
    ->ArgNames({"files", "cached"})
    ->Args({50, 0})
    ->Args({50, 1})
    ->Args({500, 0})
    ->Args({500, 1});

}  // namespace
