// The dashboard's controller panel: the player tabs and the shown player's
// card (pad picture, pad type, input source, status), whose Configure opens
// the controller page for that player.
#include <imgui.h>

#include <cstdio>
#include <cstring>

#include "launcher_capture.h"
#include "launcher_page_controls.h"
#include "launcher_pages.h"
#include "launcher_views.h"

namespace {

// The pad picture's stand-in: the pad's outline, with sticks for an analog pad.
void pad_picture(const LauncherTheme& th, float w, float h, bool analog) {
    const ImVec2 a = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 face = ImGui::ColorConvertFloat4ToU32(launcher_col(th.control));
    const ImU32 edge = ImGui::ColorConvertFloat4ToU32(launcher_col(th.border));
    dl->AddRectFilled(ImVec2(a.x, a.y + h * 0.2f), ImVec2(a.x + w, a.y + h * 0.8f), face, h * 0.3f);
    dl->AddRect(ImVec2(a.x, a.y + h * 0.2f), ImVec2(a.x + w, a.y + h * 0.8f), edge, h * 0.3f);
    if (analog) {
        const ImU32 stick = ImGui::ColorConvertFloat4ToU32(launcher_col(th.accent_dim));
        dl->AddCircleFilled(ImVec2(a.x + w * 0.36f, a.y + h * 0.62f), h * 0.1f, stick);
        dl->AddCircleFilled(ImVec2(a.x + w * 0.64f, a.y + h * 0.62f), h * 0.1f, stick);
    }
    ImGui::Dummy(ImVec2(w, h));
}

const char* pad_mode_label(int mode) { return mode == 3 ? "NeGcon" : "Auto"; }

void open_config(LauncherModel* m, int p) {
    m->config_player = p;
    launcher_model_set_view(m, LAUNCHER_PAGE_CONTROLLER);
}

void player_card(LauncherModel* m, const LauncherTheme& th, int p, float width) {
    ImGui::PushID(p);
    ImGui::TextColored(launcher_col(th.text_muted), "PLAYER %d", p + 1);
    const LauncherPlayer& pl = m->players[p];
    const bool wide = width >= 480;
    pad_picture(th, 132, 86, pl.source_kind != LAUNCHER_SOURCE_KEYBOARD && m->settings.pad_mode[p] != 2);
    if (wide) ImGui::SameLine(0, 18);
    ImGui::BeginGroup();
    const float label_w = 60;
    const float combo_w = wide ? width - 132 - 18 - label_w - 24 : width - label_w - 24;
    if (m->info.pad_modes_shown) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(launcher_col(th.text_muted), "Type");
        ImGui::SameLine(label_w);  // from the group's left edge
        ImGui::SetNextItemWidth(combo_w);
        if (!m->info.pad_modes_changeable) ImGui::BeginDisabled();
        if (ImGui::BeginCombo("##padtype", pad_mode_label(m->settings.pad_mode[p]))) {
            const int modes[2] = {1, 3};
            for (int i = 0; i < (m->info.offer_negcon ? 2 : 1); ++i)
                if (ImGui::Selectable(pad_mode_label(modes[i]), m->settings.pad_mode[p] == modes[i]))
                    launcher_model_set_pad_mode(m, p, modes[i]);
            ImGui::EndCombo();
        }
        if (!m->info.pad_modes_changeable) ImGui::EndDisabled();
    }
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(launcher_col(th.text_muted), "Input");
    ImGui::SameLine(label_w);  // from the group's left edge
    ImGui::SetNextItemWidth(combo_w);
    const LauncherPadSnapshot* pads = nullptr;
    const int pad_count = launcher_polled_pads(&pads);
    if (ImGui::BeginCombo("##src", launcher_source_preview(m, p))) {
        LauncherSourceEntry entries[24];
        const int n = launcher_source_entries(m, p, pads, pad_count, entries, 24);
        for (int i = 0; i < n; ++i) {
            const LauncherSourceEntry& e = entries[i];
            ImGui::PushID(i);
            if (ImGui::Selectable(e.label, e.selected, e.enabled ? 0 : ImGuiSelectableFlags_Disabled) && e.enabled)
                launcher_choose_source(m, p, e);
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    if (ImGui::Button("Configure", ImVec2(wide ? 150 : combo_w + label_w, 32))) open_config(m, p);
    ImGui::SameLine(0, 14);
    const bool connected = launcher_player_connected(m, p, pads, pad_count);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float line = ImGui::GetFrameHeight();
    ImGui::GetWindowDrawList()->AddCircleFilled(
        ImVec2(at.x + 5, at.y + line / 2), 4,
        ImGui::ColorConvertFloat4ToU32(launcher_col(connected ? th.good : th.text_muted)));
    ImGui::Dummy(ImVec2(12, line));
    ImGui::SameLine(0, 4);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(launcher_col(connected ? th.text : th.text_muted), "%s",
                       connected ? "connected" : "not assigned");
    ImGui::EndGroup();
    ImGui::PopID();
}

}  // namespace

void launcher_panel_controller_draw(LauncherModel* m, const LauncherTheme& th, float width) {
    LauncherPanelBox box;
    launcher_panel_box_begin(&box, width);
    const int p = launcher_draw_player_strip(m, th, width - 24);
    ImGui::Dummy(ImVec2(0, 4));
    if (p >= 0) player_card(m, th, p, width - 24);
    launcher_panel_box_end(&box, th);
}
