// The Assist Tools page: the switch, the game's note and the fast-forward
// speed while the game lets the player choose one.
#include <imgui.h>

#include "launcher_pages.h"
#include "launcher_views.h"

// Draws the assist page as one bordered child window and writes an edit into the model's settings
// in the frame it is made. The checkbox and the slider work on local copies, so a setting changes
// only when its widget reports an edit. The note comes from the model's info, with a built-in text
// when that is null or empty.
void launcher_page_assist(const LauncherPageFrame& f) {
    LauncherModel* m = f.model;
    const LauncherTheme& th = *f.theme;
    ImGui::BeginChild("assist_tools_page", ImVec2(0, 0), true);
    ImGui::TextColored(launcher_col(th.accent2), "ASSIST TOOLS / CHEATS");
    bool on = m->settings.assist_tools_enabled != 0;
    if (ImGui::Checkbox("Enable Assist Tools / Cheats", &on)) m->settings.assist_tools_enabled = on ? 1 : 0;
    ImGui::Dummy(ImVec2(0, 6));
    const char* note = m->info.assist_editor_hint;
    ImGui::PushStyleColor(ImGuiCol_Text, launcher_col(th.text_muted));
    ImGui::TextWrapped("%s", note && *note
                                 ? note
                                 : "This optional host mode enables game-specific convenience features. The game "
                                   "window should disclose when it is active.");
    ImGui::PopStyleColor();
    // Speeds here are whole multiples, so a scale above 1 is left to the Controller page's
    // section. Equal ends, such as 4 and 4, hide the slider.
    if (m->ff_speed_scale <= 1 && m->ff_speed_min < m->ff_speed_max) {
        ImGui::Dummy(ImVec2(0, 8));
        ImGui::TextColored(launcher_col(th.accent2), "FAST-FORWARD SPEED");
        ImGui::TextColored(launcher_col(th.text_muted),
                           "Target emulation speed while Fast-forward is held or latched.");
        int speed = m->settings.ff_speed;
        ImGui::SetNextItemWidth(360);
        if (ImGui::SliderInt("##assist_fast_forward_speed", &speed, m->ff_speed_min, m->ff_speed_max, "%dx"))
            m->settings.ff_speed = speed;
    }
    ImGui::EndChild();
}
