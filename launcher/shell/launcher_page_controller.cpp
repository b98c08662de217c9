// The Controller page's row: the controller page drawn in the body with the
// pads the frame loop polled this frame.
#include <imgui.h>

#include "launcher_page_controls.h"
#include "launcher_pages.h"
#include "launcher_views.h"

void launcher_page_controller(const LauncherPageFrame& f) {
    const LauncherPadSnapshot* pads = nullptr;
    const int count = launcher_polled_pads(&pads);
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    launcher_page_controls_draw(f.model, *f.theme, pads, count, avail.x, avail.y);
}
