// The built-in browser's frame over folders of 100, 1,000 and 10,000 files:
// the drawing cost should follow the visible rows, not the folder's size,
// and a frame without a folder change reads no folder (counter reads/frame).
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "launcher_builtin_picker.h"
#include "launcher_model.h"
#include "launcher_theme.h"

namespace fs = std::filesystem;

namespace {

fs::path folder_of(int files) {
    const fs::path dir = fs::temp_directory_path() / ("kv_picker_bench_" + std::to_string(files));
    if (fs::exists(dir / "done")) return dir;
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (int i = 0; i < files; ++i) std::ofstream(dir / ("save" + std::to_string(i) + ".mcd"));
    std::ofstream(dir / "done.mcd");
    std::ofstream(dir / "done");
    return dir;
}

void BM_LauncherPickerFrame(benchmark::State& state) {
    const fs::path dir = folder_of(int(state.range(0)));
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1100, 880);
    io.IniFilename = nullptr;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    LauncherTheme th;
    launcher_theme_for_game(&th, "psx");
    static LauncherModel model{};
    launcher_pick_open(&model, {.patterns = {"*.mcd"}, .start_path = dir.string(), .done = [](const char*) {}});
    auto frame = [&] {
        io.DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        ImGui::Begin("body");
        launcher_pick_draw(th);
        ImGui::End();
        ImGui::Render();
    };
    frame();  // the folder's one read
    const uint64_t reads = launcher_pick_folder_reads();
    for (auto _ : state) frame();
    state.counters["reads/frame"] =
        benchmark::Counter(double(launcher_pick_folder_reads() - reads), benchmark::Counter::kAvgIterations);
    launcher_pick_cancel();
    ImGui::DestroyContext(ctx);
}
BENCHMARK(BM_LauncherPickerFrame)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
