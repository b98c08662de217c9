// The bar below the body: PLAY (RESUME over a running game) at the right,
// QUIT GAME beside it in resume mode, and the page's options at the left.
#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "imgui_compat.h"
#include "launcher_model_settings_ops.h"
#include "launcher_netplay.h"
#include "launcher_pages.h"
#include "launcher_views.h"

namespace {

ImGuiID s_play_id = 0;  // PLAY's item, as last drawn

constexpr float kRowH = 46.0f, kPlayW = 210.0f;

// Dashboard: skip the launcher next time, record a replay of this session.
void left_options(LauncherModel* m, float x0, float y) {
    if (m->view == LAUNCHER_PAGE_DASHBOARD) {
        const float box = ImGui::GetFrameHeight();
        ImGui::SetCursorPos(ImVec2(x0, y + (kRowH - box) / 2));
        bool skip = m->settings.skip_launcher != 0;
        if (ImGui::Checkbox("Skip launcher on boot", &skip)) launcher_model_request_skip_toggle(m);
        if (launcher_model_record_replay_available(m)) {
            ImGui::SameLine(0, 18);
            bool rec = m->settings.record_replay != 0;
            if (ImGui::Checkbox("Record replay", &rec)) launcher_model_toggle_record_replay(m);
            if (ImGui::IsItemHovered()) {
                const char* tip = launcher_model_record_replay_tooltip(m);
                ImGui::SetTooltip("%s", tip ? tip : "Record this session's inputs to a replay file.");
            }
        }
    } else if (m->view == LAUNCHER_PAGE_SETTINGS && launcher_model_can_restore_defaults(m)) {
        ImGui::SetCursorPos(ImVec2(x0, y + 6));
        if (ImGui::Button("Restore Defaults", ImVec2(150, 34))) launcher_model_request_restore_defaults(m);
    }
}

}  // namespace

bool launcher_footer_focus_elsewhere() {
    const ImGuiContext* g = ImGui::GetCurrentContext();
    return g && g->NavId != 0 && !g->NavDisableHighlight && g->NavId != s_play_id;
}

void launcher_draw_footer(LauncherModel* m, const LauncherTheme& th) {
    const ImVec2 top = ImGui::GetCursorPos();
    const float w = ImGui::GetContentRegionAvail().x;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImVec4 left = launcher_col(th.border), right = launcher_col(th.accent2);
    left.w *= 0.2f, right.w *= 0.7f;
    const ImU32 l = ImGui::ColorConvertFloat4ToU32(left), r = ImGui::ColorConvertFloat4ToU32(right);
    dl->AddRectFilledMultiColor(at, ImVec2(at.x + w, at.y + 1.5f), l, r, r, l);
    const float y = top.y + 1.5f + 22.25f, x0 = top.x;
    left_options(m, x0, y);
    if (launcher_np_footer_page(m, th, x0, y, w)) return;

    const bool resume = m->info.game_running != 0;
    const float xp = x0 + w - kPlayW;
    // Backspace or the pad's focus button bring the focus back to PLAY, not to
    // the button drawn before it.
    const bool refocus =
        !ImGui::GetIO().WantTextInput && !ImGui::IsAnyItemActive() &&
        !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel) &&
        (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Backspace), false) || launcher_pad_focus_pressed());
    if (resume) {
        ImGui::SetCursorPos(ImVec2(xp - 182, y));
        if (ImGui::Button("QUIT GAME", ImVec2(170, kRowH))) m->pending_action = 2;
    } else {
        launcher_np_footer_netplay_button(m, xp - 182, y);
    }
    const bool announced = m->launch_state == 1 || m->launch_state == 2;
    const bool blocks = launcher_model_bios_blocks_play(m);
    const bool enabled = !announced && (launcher_model_can_launch(m) || blocks);
    ImGui::SetCursorPos(ImVec2(xp, y));
    if (refocus) ImGui::SetKeyboardFocusHere();
    const char* label = announced ? "Launching..." : resume ? "RESUME" : "PLAY";
    const bool pressed = launcher_neon_cta(th, "##play", label, ImVec2(kPlayW, kRowH), enabled, true);
    s_play_id = ImGui::GetItemID();
    ImGui::SetItemDefaultFocus();
    // A click on a PLAY that cannot start opens the setup wizard, when the
    // title offers one.
    if (!enabled && !announced && m->info.setup_flow && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled) &&
        ImGui::IsMouseClicked(ImGuiMouseButton_Left))
        m->setup_wizard_open = true;
    if (!enabled && !announced && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        const std::string why = launcher_model_play_blocker(m);
        if (!why.empty()) {
            // Above the button, so the window's edge never cuts it.
            const ImVec2 b = ImGui::GetItemRectMin();
            ImGui::SetNextWindowPos(ImVec2(b.x + kPlayW, b.y - 8.0f), ImGuiCond_Always, ImVec2(1.0f, 1.0f));
            ImGui::BeginTooltip();
            ImGui::TextUnformatted(why.c_str());
            ImGui::EndTooltip();
        }
    }
    // Enter presses PLAY from anywhere on the page, unless something else has
    // it or the focus ring is on another control (which Enter activates).
    const bool enter = !ImGui::GetIO().WantTextInput && !ImGui::IsAnyItemActive() &&
                       !launcher_footer_focus_elsewhere() &&
                       !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel) &&
                       (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
                        ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false));
    if (!enabled || !(pressed || enter)) return;
    if (blocks) launcher_model_bios_play_prompt(m);
    else if (resume) launch_play_now(m);
    else launcher_model_launch_request(m);
}
