// The Credits page: the title's credits text in a framed region.
#include <imgui.h>

#include "imgui_compat.h"
#include "launcher_pages.h"
#include "launcher_views.h"

// Draws the framed credits text, wrapped and passed through a "%s" format so that percent signs in
// a title's text print as they stand; a null or empty text gives a fixed notice.
void launcher_page_credits(const LauncherPageFrame& f) {
    const LauncherTheme& th = *f.theme;
    const char* text = f.model->info.credits_text;
    ImGui::BeginChild("credits_page", ImVec2(0, 0), true);
    ImGui::TextColored(launcher_col(th.accent2), "CREDITS");
    ImGui::PushStyleColor(ImGuiCol_Text, launcher_col(th.text));
    ImGui::TextWrapped("%s", text && *text ? text : "Credits have not been supplied for this title.");
    ImGui::PopStyleColor();
    ImGui::EndChild();
}
