// The server chat panel with 500 lines holding emoji, one frame of ImGui
// without a renderer: BM_ChatPanel500Lines. Goal: each line is converted
// once when it arrives (the "conversions" counter stays 0 over the measured
// frames, which bring no new line), sprites come from the cache, and a
// frame costs what drawing the visible text costs.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "launcher_model.h"
#include "launcher_netplay.h"
#include "launcher_theme.h"

namespace {

std::vector<MorvekLauncherCNetplayChatMessage> g_lines;

int32_t count(void*) { return int32_t(g_lines.size()); }
int32_t get(void*, int32_t i, MorvekLauncherCNetplayChatMessage* out) {
    *out = g_lines[size_t(i)];
    return 1;
}

void BM_ChatPanel500Lines(benchmark::State& state) {
    g_lines.resize(500);
    for (int i = 0; i < 500; ++i) {
        MorvekLauncherCNetplayChatMessage& m = g_lines[size_t(i)];
        std::snprintf(m.sender, sizeof m.sender, "Player %d \xF0\x9F\x8E\xAE", i % 7);
        std::snprintf(m.text, sizeof m.text,
                      "good game \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD line %d \xE2\x9D\xA4\xEF\xB8\x8F", i);
        m.sequence = i + 1;
    }
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1100, 880);
    io.IniFilename = nullptr;
    unsigned char* px;
    int w, h;
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    emoji_set_pixel_size(16);
    LauncherTheme th;
    launcher_theme_for_game(&th, "psx");
    auto model = std::make_unique<LauncherModel>();
    char input[256] = "";
    int32_t seen = 0;
    bool focus = false;
    const ChatPanelIo chat{nullptr, nullptr, count, get};
    auto frame = [&] {
        io.DeltaTime = 1.0f / 60;
        ImGui::NewFrame();
        ImGui::Begin("bench");
        draw_chat_panel(model.get(), th, chat, "bench_chat", "SERVER CHAT", "", "", "", input, &seen, &focus);
        ImGui::End();
        ImGui::EndFrame();
    };
    frame();  // every line arrives
    const long before = chat_panel_conversions();
    for (auto _ : state) frame();
    state.counters["conversions"] = double(chat_panel_conversions() - before);
    state.counters["sprites"] = emoji_sprite_count();
    emoji_set_pixel_size(0);
    ImGui::DestroyContext(ctx);
}
BENCHMARK(BM_ChatPanel500Lines)->Unit(benchmark::kMicrosecond);

}  // namespace
