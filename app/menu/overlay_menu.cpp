// The built-in overlay menu ("morvek-ui") of an OpenGL window: the game
// menu's model drawn with Dear ImGui over the GL present, the mouse through
// ImGui; keys and pad stay with the menu's own input.
#include "psx_overlay_menu.h"

#include <imgui.h>

#include <atomic>
#include <cfloat>
#include <cstdio>
#include <cstdlib>

#include "backends/imgui_impl_opengl3.h"
#include "gl_renderer.h"
#include "psx_host_input.h"
#include "psx_host_present.h"
#include "psx_host_time.h"
#include "psx_host_video.h"
#include "psx_runtime_menu.h"
#include "psx_runtime_ui.h"

namespace {

struct OverlayMenu {
    ImGuiContext* ctx = nullptr;
    uint64_t last_ms = 0;
    float x = -1, y = -1;
    bool down = false, release_after_frame = false;  // a click within one frame still reaches ImGui
};
OverlayMenu s_ovl;
// Counted where the GL present draws, read by the debug server's thread.
std::atomic<uint64_t> s_ovl_frames{0};

}  // namespace

int overlay_menu_setup() {
    OverlayMenu& s = s_ovl;
    if (s.ctx) return 1;
    const char* env = std::getenv("PSX_OVERLAY");
    if ((env && env[0] == '0') || !gl_renderer_presents_to_window()) return 0;
    IMGUI_CHECKVERSION();
    s.ctx = ImGui::CreateContext();
    ImGui::SetCurrentContext(s.ctx);
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().LogFilename = nullptr;
    if (!ImGui_ImplOpenGL3_Init("#version 330 core")) {
        ImGui::DestroyContext(s.ctx);
        s = {};
        return 0;
    }
    std::printf("psxmorvek: in-game menu ready (morvek-ui)\n");
    std::fflush(stdout);
    return 1;
}

void overlay_menu_shutdown() {
    OverlayMenu& s = s_ovl;
    if (!s.ctx) return;
    ImGui::SetCurrentContext(s.ctx);
    ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext(s.ctx);
    s = {};
    s_ovl_frames.store(0);
}

int overlay_menu_attached() { return s_ovl.ctx ? 1 : 0; }

void overlay_menu_mouse(const PsxHostEvent& ev) {
    OverlayMenu& s = s_ovl;
    if (!ev.on_game_window) return;
    s.x = float(ev.x);
    s.y = float(ev.y);
    if (ev.button != 1) return;
    if (ev.type == PSX_HOST_EVENT_MOUSE_BUTTON_DOWN) {
        s.down = true;
        s.release_after_frame = false;
    } else if (ev.type == PSX_HOST_EVENT_MOUSE_BUTTON_UP && s.down) {
        s.release_after_frame = true;
    }
}

int overlay_menu_shows() {
    MorvekRuntimeUi* ui = psx_runtime_menu_model();
    return s_ovl.ctx && ui && (morvek_runtime_ui_is_open(ui) || morvek_runtime_ui_toast_visible(ui)) ? 1 : 0;
}

int overlay_menu_draw(int w, int h) {
    OverlayMenu& s = s_ovl;
    MorvekRuntimeUi* ui = psx_runtime_menu_model();
    if (w <= 0 || h <= 0 || !overlay_menu_shows()) return 0;
    ImGui::SetCurrentContext(s.ctx);
    ImGuiIO& io = ImGui::GetIO();
    const uint64_t now = psx_host_mono_ms();
    io.DeltaTime = s.last_ms && now > s.last_ms ? float(now - s.last_ms) / 1000.0f : 1.0f / 60.0f;
    s.last_ms = now;
    int ww = 0, wh = 0;
    // Mouse positions come in window units; the drawable may be larger.
    const float sx = host_window_size(psx_host_video_window(), &ww, &wh) && ww > 0 ? float(w) / float(ww) : 1.0f;
    const float sy = wh > 0 ? float(h) / float(wh) : 1.0f;
    io.DisplaySize = ImVec2(float(w), float(h));
    io.MousePos = s.x < 0 ? ImVec2(-FLT_MAX, -FLT_MAX) : ImVec2(s.x * sx, s.y * sy);
    io.MouseDown[0] = s.down;
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    morvek_runtime_ui_render_imgui(ui);
    ImGui::Render();
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    if (s.release_after_frame) s.down = s.release_after_frame = false;
    s_ovl_frames.fetch_add(1);
    return 1;
}

uint64_t overlay_menu_frames() { return s_ovl_frames.load(); }
