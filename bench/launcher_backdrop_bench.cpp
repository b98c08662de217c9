// The tower backdrop's cost a frame at the launcher's 1100 x 880: the face
// sort alone (BM_TowerSceneSort) and the whole scene into a draw list
// (BM_TowerSceneDraw), with the time moving as the frame loop moves it.
// Goal: the whole scene within a small share of a 16.7 ms frame (the GL
// draw of its few thousand vertices on llvmpipe comes on top).
#include <benchmark/benchmark.h>
#include <imgui.h>

#include "launcher_backgrounds.h"

namespace {

void BM_TowerSceneSort(benchmark::State& state) {
    float t = 0;
    launcher_bg::Face faces[launcher_bg::kMaxFaces];
    for (auto _ : state) {
        const launcher_bg::Camera cam = launcher_bg::tower_camera(ImVec2(0, 0), ImVec2(1100, 880), t);
        benchmark::DoNotOptimize(launcher_bg::tower_faces(cam, t, faces, launcher_bg::kMaxFaces));
        t += 1.0f / 60;
    }
}
BENCHMARK(BM_TowerSceneSort);

void BM_TowerSceneDraw(benchmark::State& state) {
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    unsigned char* px = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1100, 880);
    io.DeltaTime = 1.0f / 60;
    float t = 0;
    int vertices = 0;
    for (auto _ : state) {
        ImGui::NewFrame();
        ImDrawList* list = ImGui::GetBackgroundDrawList();
        launcher_draw_tower_scene(list, ImVec2(0, 0), ImVec2(1100, 880), t);
        vertices = list->VtxBuffer.Size;
        ImGui::EndFrame();
        t += 1.0f / 60;
    }
    state.counters["vertices"] = vertices;
    ImGui::DestroyContext(ctx);
}
BENCHMARK(BM_TowerSceneDraw);

}  // namespace
