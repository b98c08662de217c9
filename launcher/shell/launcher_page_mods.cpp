// The Mods page. Its catalogue and package lists come with the mod pages;
// until then it shows the message of the last preparation, if any.
#include <imgui.h>

#include "launcher_pages.h"
#include "launcher_views.h"

void launcher_page_mods(const LauncherPageFrame& f) {
    const LauncherModel* m = f.model;
    if (m->mods_message[0]) ImGui::TextColored(launcher_col(f.theme->warn), "%s", m->mods_message);
}
