// The footer's netplay parts: NETPLAY beside PLAY on the first pages when
// the game offers netplay, and the netplay page's own row (Host Lobby,
// Network Settings, Refresh, then Join Direct or the automatch queue).
#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher_model.h"
#include "launcher_netplay.h"
#include "launcher_pages.h"
#include "launcher_theme.h"

namespace {

constexpr float kRowH = 46.0f;

ImVec4 col(const float c[4]) { return ImVec4(c[0], c[1], c[2], c[3]); }

const MorvekLauncherCNetplayCallbacks* table(const LauncherModel* m) {
    return m->netplay_available ? m->netplay : nullptr;
}

bool cta(const LauncherTheme& th, const char* label, ImVec2 size, bool enabled) {
    ImGui::PushStyleColor(ImGuiCol_Button, col(th.accent));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, col(th.accent));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, col(th.accent_dim));
    ImGui::PushStyleColor(ImGuiCol_Text, col(th.accent_text));
    if (!enabled) ImGui::BeginDisabled();
    const bool pressed = ImGui::Button(label, size);
    if (!enabled) ImGui::EndDisabled();
    ImGui::PopStyleColor(4);
    return pressed && enabled;
}

void host_lobby(LauncherModel* m) {
    LauncherNetplayUi& u = m->np;
    if (!np_disc_ok(m)) {
        const char* why = np_disc_message(m);
        np_set_status(m, why && *why ? why : "Mount the supported .cue dump before hosting.");
        return;
    }
    if (!np_effective_name(m)[0]) {
        np_open_name_modal(m);
        return;
    }
    u.host_lan = u.mode == 1;
    if (!u.host_lan) np_connect_and_list(m);
    np_refresh_host_ip(m);
    if (!m->lobby_name[0]) std::snprintf(m->lobby_name, sizeof m->lobby_name, "%s's Lobby", np_effective_name(m));
    u.host_message[0] = '\0';
    u.host_password[0] = '\0';
    u.host_open = true;
}

void refresh(LauncherModel* m, const MorvekLauncherCNetplayCallbacks* np) {
    if (m->np.mode == 1) {
        if (np->list_scope_set) np->list_scope_set(np->context, 1);
        if (np->request_list) np->request_list(np->context);
        m->np.list_requested = true;
        np_set_status(m, "");
    } else {
        np_connect_and_list(m);
    }
    m->selected_lobby = -1;
}

}  // namespace

void np_open_network_settings(LauncherModel* m) {
    const MorvekLauncherCNetplayCallbacks* np = table(m);
    const char* url = np && np->default_url ? np->default_url(np->context) : nullptr;
    if (!m->lobby_url[0]) np_copy_utf8(m->lobby_url, sizeof m->lobby_url, url ? url : "");
    m->np.network_open = true;
}

void launcher_np_name_button(LauncherModel* m, float right, float y) {
    if (!table(m) || (m->view != LAUNCHER_PAGE_NETPLAY && m->view != LAUNCHER_PAGE_NETPLAY_MODE)) return;
    char name[96];
    emoji_display(np_effective_name(m), name, sizeof name);
    const std::string label = std::string(name[0] ? name : "Set player name") + "##np_name";
    ImGui::SetCursorPos(ImVec2(right - 170, y));
    if (ImGui::Button(label.c_str(), ImVec2(170, 34))) np_open_name_modal(m);
}

bool launcher_np_footer_netplay_button(LauncherModel* m, float x, float y) {
    if (!table(m) || m->info.game_running) return false;
    const int v = m->view;
    if (v != LAUNCHER_PAGE_DASHBOARD && v != LAUNCHER_PAGE_SETTINGS && v != LAUNCHER_PAGE_CONTROLLER) return false;
    ImGui::SetCursorPos(ImVec2(x, y));
    if (ImGui::Button("NETPLAY", ImVec2(170, kRowH))) launcher_model_set_view(m, LAUNCHER_PAGE_NETPLAY_MODE);
    return true;
}

bool launcher_np_footer_page(LauncherModel* m, const LauncherTheme& th, float x0, float y, float w) {
    const MorvekLauncherCNetplayCallbacks* np = table(m);
    if (m->view == LAUNCHER_PAGE_NETPLAY_MODE) return true;
    if (m->view != LAUNCHER_PAGE_NETPLAY) return false;
    if (!np) return false;
    LauncherNetplayUi& u = m->np;
    const bool supported = np->automatch_queue != nullptr;
    const int state = np->automatch_state ? np->automatch_state(np->context) : 0;
    const int secs = np->automatch_queued_secs ? np->automatch_queued_secs(np->context) : 0;
    std::string label = state == 1 ? np_queued_label(secs) : std::string("\xE2\x9A\xA1 Automatch");
    char shown[80];
    emoji_display(label.c_str(), shown, sizeof shown);

    ImGui::SetCursorPos(ImVec2(x0, y));
    if (cta(th, "Host Lobby##np_host", ImVec2(190, kRowH), true)) host_lobby(m);
    ImGui::SetCursorPos(ImVec2(x0 + 200, y));
    if (ImGui::Button("Network Settings", ImVec2(170, kRowH))) np_open_network_settings(m);
    ImGui::SetCursorPos(ImVec2(x0 + 380, y));
    if (ImGui::Button("Refresh", ImVec2(120, kRowH))) refresh(m, np);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Reload server lobbies and rescan LAN/Direct IP");
    ImGui::SetCursorPos(ImVec2(x0 + w - 190, y));
    if (u.mode == 1) {
        if (ImGui::Button("Join Direct", ImVec2(190, kRowH))) u.direct_open = true;
        return true;
    }
    const bool answering = state == 2 || state == 3;
    const std::string id = std::string(shown) + "##np_automatch";
    if (cta(th, id.c_str(), ImVec2(190, kRowH), supported && !answering)) {
        if (state == 1) {
            if (np->automatch_cancel) np->automatch_cancel(np->context);
        } else if (np->automatch_ruleset_count && np->automatch_ruleset_count(np->context) > 1) {
            u.automatch_open = true;
        } else {
            np_automatch_queue(m, "");
        }
    }
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", !supported   ? "This build has no automatch support yet"
                                : answering  ? "Answer the match offer to continue"
                                : state == 1 ? "Nobody else is waiting yet - click to leave"
                                             : "Queue for a match against anyone else waiting");
    return true;
}
