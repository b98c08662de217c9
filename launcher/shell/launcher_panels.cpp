// The panel table and when each panel applies.
#include "launcher_panels.h"

#include <cstring>

#include "launcher_home.h"
#include "launcher_page_controls.h"

namespace {

bool avail_identity(const LauncherModel* m) { return m->info.offer_identity != 0; }
bool avail_solar(const LauncherModel* m) { return m->info.offer_solar != 0; }
// This launcher's profiles all use the console's own memory cards.
bool avail_save(const LauncherModel* m) { return m->system != nullptr; }
bool avail_tpak(const LauncherModel* m) {
    if (!m->no_player_tabs) return false;
    for (int i = 0; i < 4 && i < m->info.pak_port_count; ++i)
        if (m->settings.tpak_state[i] == 1) return true;
    return false;
}
bool avail_input(const LauncherModel* m) {
    return m->multitap || m->settings.multitap_analog || m->info.offer_virtual_stylus;
}
bool avail_system(const LauncherModel* m) { return launcher_model_bios_applies(m); }

const LauncherPanel kPanels[] = {
    {"game", 0, 0, nullptr, launcher_panel_game_draw},
    {"controller", 0, 1, nullptr, launcher_panel_controller_draw},
    {"identity", 0, 1, avail_identity, nullptr},
    {"save", 0, 2, avail_save, launcher_panel_save_draw},
    {"tpak", 0, 1, avail_tpak, nullptr},
    {"video", 1, 0, nullptr, nullptr},
    {"audio", 1, 1, nullptr, nullptr},
    {"input", 1, 1, avail_input, nullptr},
    {"system", 1, 1, avail_system, nullptr},
    {"solar", 1, 1, avail_solar, nullptr},
    {"hotkeys", 1, 2, nullptr, nullptr},
    {"controller_config", 2, 2, nullptr, nullptr},
    {nullptr, 0, 0, nullptr, nullptr},
};

const char* const kDashboard[] = {"game", "controller", "save", nullptr};

}  // namespace

const LauncherPanel* launcher_panels_all() { return kPanels; }

const LauncherPanel* launcher_panel_find(const char* id) {
    if (!id) return nullptr;
    for (const LauncherPanel* p = launcher_panels_all(); p->id; ++p)
        if (!std::strcmp(p->id, id)) return p;
    return nullptr;
}

bool launcher_panel_available(const LauncherPanel* row, const LauncherModel* model) {
    if (!row) return false;
    return !row->available || (model && row->available(model));
}

const char* const* launcher_dashboard_panels() { return kDashboard; }

const LauncherPanel* launcher_panel_composed(const char* const* list, const char* id, const LauncherModel* model) {
    if (!list || !id) return nullptr;
    for (const char* const* p = list; *p; ++p)
        if (!std::strcmp(*p, id)) {
            const LauncherPanel* row = launcher_panel_find(id);
            return launcher_panel_available(row, model) ? row : nullptr;
        }
    return nullptr;
}
