// A headless ImGui frame for drawing views in a unit case: its own context
// with the built-in font's atlas, 1100 x 880, the pointer at `mouse`.
#pragma once

#include <imgui.h>

namespace launcher_test {

struct ImguiFrame {
    ImGuiContext* ctx;
    explicit ImguiFrame(ImVec2 mouse = ImVec2(-1, -1), bool down = false) : ctx(ImGui::CreateContext()) {
        ImGui::SetCurrentContext(ctx);
        ImGuiIO& io = ImGui::GetIO();
        unsigned char* px = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1100, 880);
        io.DeltaTime = 1.0f / 60;
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        ImGui::NewFrame();
    }
    void next(bool down) {
        ImGui::Render();
        ImGui::GetIO().MouseDown[0] = down;
        ImGui::NewFrame();
    }
    ImguiFrame(const ImguiFrame&) = delete;
    ImguiFrame& operator=(const ImguiFrame&) = delete;
    ~ImguiFrame() {
        ImGui::EndFrame();
        ImGui::DestroyContext(ctx);
    }
};

}  // namespace launcher_test
