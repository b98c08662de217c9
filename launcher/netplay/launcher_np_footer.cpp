// The footer's netplay parts: NETPLAY beside PLAY on the first pages when
// the game offers netplay, and the netplay page's own row (Host Lobby,
// Network Settings, Refresh, then Join Direct or the automatch queue).
#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher_model.h"
#include "launcher_netplay.h"
#include "launcher_np_lobby.h"
#include "launcher_pages.h"
#include "launcher_theme.h"
#include "launcher_widgets.h"

namespace {

// Shared height of the footer's large buttons. The waiting text of the lobby row and the line
// under the automatch button are placed from it too, so changing it moves them along.
constexpr float kRowH = 46.0f;

ImVec4 footer_col(const float c[4]) { return ImVec4(c[0], c[1], c[2], c[3]); }

// Gives the game's table only while netplay is available, so one null test covers both "no
// netplay" and "no table". The model itself must not be null here.
const MorvekLauncherCNetplayCallbacks* footer_table(const LauncherModel* m) {
    return m->netplay_available ? m->netplay : nullptr;
}

// An accent-coloured button. Hover uses the same colour as rest, so only a press changes its look.
// The four pushed colours must match the count popped, and BeginDisabled needs its EndDisabled on
// the same condition, or ImGui's stacks go out of balance for whatever is drawn next.
bool cta(const LauncherTheme& th, const char* label, ImVec2 size, bool enabled) {
    ImGui::PushStyleColor(ImGuiCol_Button, footer_col(th.accent));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, footer_col(th.accent));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, footer_col(th.accent_dim));
    ImGui::PushStyleColor(ImGuiCol_Text, footer_col(th.accent_text));
    if (!enabled) ImGui::BeginDisabled();
    const bool pressed = ImGui::Button(label, size);
    if (!enabled) ImGui::EndDisabled();
    ImGui::PopStyleColor(4);
    return pressed && enabled;
}

// Opens the host dialog once two gates pass in order: a usable disc, then a player name. A failed
// gate ends the click with a status message or the name dialog, and nothing is connected or opened
// before both hold.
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
    // Mode 1 is the LAN side of the page. The choice is stored first because it decides whether
    // the lobby server is contacted at all; a LAN host skips that.
    u.host_lan = u.mode == 1;
    if (!u.host_lan) np_connect_and_list(m);
    np_refresh_host_ip(m);
    // Fills in a default only when the name is empty, so a lobby name typed earlier survives
    // reopening the dialog. The player name was checked above, so the default never starts with a
    // bare "'s".
    if (!m->lobby_name[0]) std::snprintf(m->lobby_name, sizeof m->lobby_name, "%s's Lobby", np_effective_name(m));
    // The message and password of an earlier attempt would otherwise show up again in the newly
    // opened dialog.
    u.host_message[0] = '\0';
    u.host_password[0] = '\0';
    u.host_open = true;
}

// Reloads the room list. LAN mode sets the list scope to 1 and asks directly, without connecting
// to the lobby server; the other mode goes through np_connect_and_list, which connects when
// needed.
void refresh(LauncherModel* m, const MorvekLauncherCNetplayCallbacks* np) {
    if (m->np.mode == 1) {
        if (np->list_scope_set) np->list_scope_set(np->context, 1);
        if (np->request_list) np->request_list(np->context);
        m->np.list_requested = true;
        np_set_status(m, "");
    } else {
        np_connect_and_list(m);
    }
    // The selection is an index into the list, and after a reload the same index could name a
    // different room, so it is dropped in both modes.
    m->selected_lobby = -1;
}

}  // namespace

// Opens the settings dialog and, if no lobby address has been entered, fills in the game's
// default. An address already present is kept; with no table or no default the field stays empty
// and the dialog still opens.
void np_open_network_settings(LauncherModel* m) {
    const MorvekLauncherCNetplayCallbacks* np = footer_table(m);
    const char* url = np && np->default_url ? np->default_url(np->context) : nullptr;
    if (!m->lobby_url[0]) np_copy_utf8(m->lobby_url, sizeof m->lobby_url, url ? url : "");
    m->np.network_open = true;
}

// Draws the player's name as a button on the two netplay pages. "right" is the button's right
// edge, hence the 170 subtracted for its width. The part after ## is ImGui's id text and is not
// displayed.
void launcher_np_name_button(LauncherModel* m, float right, float y) {
    if (!footer_table(m) || (m->view != LAUNCHER_PAGE_NETPLAY && m->view != LAUNCHER_PAGE_NETPLAY_MODE)) return;
    char name[96];
    emoji_display(np_effective_name(m), name, sizeof name);
    const std::string label = std::string(name[0] ? name : "Set player name") + "##np_name";
    ImGui::SetCursorPos(ImVec2(right - 170, y));
    if (ImGui::Button(label.c_str(), ImVec2(170, 34))) np_open_name_modal(m);
}

// Returns whether the button was drawn, not whether it was pressed. It stays hidden while a game
// runs and on views other than the three tested here.
bool launcher_np_footer_netplay_button(LauncherModel* m, float x, float y) {
    if (!footer_table(m) || m->info.game_running) return false;
    const int v = m->view;
    if (v != LAUNCHER_PAGE_DASHBOARD && v != LAUNCHER_PAGE_SETTINGS && v != LAUNCHER_PAGE_CONTROLLER) return false;
    ImGui::SetCursorPos(ImVec2(x, y));
    if (ImGui::Button("NETPLAY", ImVec2(170, kRowH))) launcher_model_set_view(m, LAUNCHER_PAGE_NETPLAY_MODE);
    return true;
}

namespace {

// The automatch action as both layouts show it.
struct AutomatchRow {
    bool supported, offered, answering, queued;
    int pool;
    std::string label;
    // Folds the flags back into the state number np_automatch_tip expects. Answering outranks
    // queued, and both answering states become 2, which gets the same text as 3.
    const char* tip() const { return np_automatch_tip(supported, offered, answering ? 2 : queued ? 1 : 0, pool); }
    // Being queued does not disable the button, because a click is then how the player leaves the
    // queue.
    bool enabled() const { return supported && offered && !answering; }
};

// Reads the automatch slots once per call so that label, tip and enabled state agree within a
// frame. Missing slots read as zero: state 0 means neither queued nor answering, and a missing
// automatch_offered marks the feature unsupported.
AutomatchRow automatch_row(const MorvekLauncherCNetplayCallbacks* np) {
    AutomatchRow a{};
    a.supported = np->automatch_offered != nullptr;
    a.offered = a.supported && np->automatch_offered(np->context) != 0;
    const int state = np->automatch_state ? np->automatch_state(np->context) : 0;
    a.answering = state == 2 || state == 3;
    a.queued = state == 1;
    a.pool = np->automatch_pool ? np->automatch_pool(np->context) : 0;
    const int secs = np->automatch_queued_secs ? np->automatch_queued_secs(np->context) : 0;
    const std::string label = a.queued ? np_queued_label(secs) : std::string("\xE2\x9A\xA1 Automatch");
    // The label passes through emoji_display before it is drawn, and is then copied into the
    // struct because this buffer ends with the function.
    char shown[80];
    emoji_display(label.c_str(), shown, sizeof shown);
    a.label = shown;
    return a;
}

// One click has three outcomes. Queued is tested first, so a second click cancels instead of
// queueing twice. With more than one ruleset the picker opens; with one, none or no count slot,
// the queue is joined at once with an empty ruleset name.
void automatch_click(LauncherModel* m, const MorvekLauncherCNetplayCallbacks* np, const AutomatchRow& a) {
    if (a.queued) {
        if (np->automatch_cancel) np->automatch_cancel(np->context);
    } else if (np->automatch_ruleset_count && np->automatch_ruleset_count(np->context) > 1) {
        m->np.automatch_open = true;
    } else {
        np_automatch_queue(m, "");
    }
}

constexpr const char* kRefreshTip = "Reload server lobbies and rescan LAN/Direct IP";

// Below 708 pixels the row's actions fold into one "Actions" menu.
void narrow_row(LauncherModel* m, const MorvekLauncherCNetplayCallbacks* np, float x0, float y, const AutomatchRow& a) {
    ImGui::SetCursorPos(ImVec2(x0, y));
    if (ImGui::Button("Actions##np_footer", ImVec2(160, kRowH))) ImGui::OpenPopup("##netplay_footer_menu");
    // EndPopup may only be called when BeginPopup returned true, so a closed menu leaves here.
    // EndChild further down has no such condition and always pairs with BeginChild.
    if (!ImGui::BeginPopup("##netplay_footer_menu")) return;
    ImGui::BeginChild("##np_footer_scroll", ImVec2(220, 168), 0, ImGuiWindowFlags_AlwaysVerticalScrollbar);
    if (ImGui::Selectable("Host Lobby")) host_lobby(m);
    if (ImGui::Selectable("Network Settings")) np_open_network_settings(m);
    if (ImGui::Selectable("Refresh")) refresh(m, np);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", kRefreshTip);
    if (m->np.mode == 1) {
        if (ImGui::Selectable("Join Direct")) m->np.direct_open = true;
    } else {
        const std::string id = a.label + "##np_automatch_item";
        if (ImGui::Selectable(id.c_str(), false, a.enabled() ? 0 : ImGuiSelectableFlags_Disabled))
            automatch_click(m, np, a);
        // ImGui reports a disabled item as not hovered unless asked otherwise; without the flag,
        // the tip explaining why automatch is greyed out would never appear.
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", a.tip());
    }
    ImGui::EndChild();
    ImGui::EndPopup();
}

}  // namespace

// The wide row's left buttons end at 380 + 120 = 500 and its right button starts at width - 190.
// At 708 that is 518, leaving an 18 pixel gap; narrower rows would close it.
bool np_footer_is_narrow(float width) { return width < 708.0f; }

// Checks run from the most basic obstacle to the least, so the first one that applies is the one
// explained. The pool size matters only in state 1: a pool of 3 says others are waiting, 0 says
// nobody is.
const char* np_automatch_tip(bool supported, bool offered, int state, int pool) {
    if (!supported) return "This build has no automatch support yet";
    if (!offered) return "This lobby server does not offer automatch";
    if (state == 2 || state == 3) return "Answer the match offer to continue";
    if (state == 1)
        return pool > 0 ? "Others are waiting in this queue - click to leave"
                        : "Nobody else is waiting yet - click to leave";
    return "Queue for a match against anyone else waiting";
}

// Returns the first reason PLAY is blocked, or null when the match may start. The order matters: a
// host alone in the room who also lacks the game is told about the missing player first. The
// strings are literals, so the caller can keep the pointer.
const char* np_lobby_play_blocker(const LobbySnapshot& s) {
    if (s.occupied_count < 2) return "Waiting for another player to join";
    if (s.media_missing) return "Select your copy of the game first";
    if (s.local_missing_count > 0) return "Select the files this lobby's mods need first";
    if (s.not_ready_count > 0)
        return "Waiting for every player to be ready (their copy of the game, or this lobby's mods)";
    if (s.lacking_files_count > 0) return "Waiting for every player to select the files this lobby's mods need";
    return nullptr;
}

namespace {

// The lobby's footer, built from one snapshot taken at the start so that all buttons judge the
// same state. Host and guests share the left buttons under different captions; the right slot
// holds PLAY for the host, and a file picker or a waiting text for a guest.
void lobby_row(LauncherModel* m, const LauncherTheme& th, const MorvekLauncherCNetplayCallbacks* np, float x0, float y,
               float w) {
    LobbySnapshot s;
    np_lobby_snapshot(m, np, &s);
    ImGui::SetCursorPos(ImVec2(x0, y));
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.72f, 0.20f, 0.24f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.84f, 0.28f, 0.32f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.58f, 0.14f, 0.18f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
    const bool leave = ImGui::Button("Leave Lobby", ImVec2(150, kRowH));
    ImGui::PopStyleColor(4);
    // Leaving ends the row at once, since the snapshot describes a room the player has just left.
    // The colours are already popped at this point, so the early return keeps ImGui's stack
    // balanced.
    if (leave) return np_lobby_leave(m);
    ImGui::SetCursorPos(ImVec2(x0 + 160, y));
    if (ImGui::Button(s.is_host ? "Settings##lobby_settings" : "Room Info##lobby_settings", ImVec2(130, kRowH))) {
        // Marks the dialog's fields as not yet taken from the lobby, each time it is opened.
        m->np.lobby_settings_synced = false;
        m->np.lobby_settings_open = true;
    }
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", s.is_host ? "Room address, match settings, and the mod plan"
                                          : "Room address and the settings the host chose");
    if (m->mod_provider) {
        ImGui::SetCursorPos(ImVec2(x0 + 300, y));
        if (ImGui::Button(s.is_host ? "Mods##lobby_mods" : "View Mods##lobby_mods", ImVec2(130, kRowH)))
            m->np.lobby_mods_open = true;
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s", s.is_host ? "Pick the mods everyone in this lobby will run"
                                              : "See the mods the host has enabled for this lobby");
    }
    const float xr = x0 + w - 210;
    ImGui::SetCursorPos(ImVec2(xr, y));
    if (s.is_host) {
        // The same answer enables the button and supplies its tip, so a greyed PLAY always has a
        // reason to show.
        const char* why = np_lobby_play_blocker(s);
        if (launcher_neon_cta(th, "##lobby_play", "PLAY", ImVec2(210, kRowH), why == nullptr, true))
            np_lobby_start(m, np);
        if (why && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", why);
    } else if (s.media_missing) {
        char label[64];
        std::snprintf(label, sizeof label, "Select %s\xE2\x80\xA6",
                      m->media_noun && *m->media_noun ? m->media_noun : "ROM");
        if (launcher_neon_cta(th, "##lobby_select_rom", label, ImVec2(210, kRowH), true, true)) lobby_pick_game_rom(m);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("The match cannot start until you select your copy of the game.");
    } else {
        // Centres the text vertically against the buttons: a 14 pixel line in a 46 pixel row
        // starts 16 pixels down.
        ImGui::SetCursorPos(ImVec2(xr, y + (kRowH - ImGui::GetTextLineHeight()) / 2));
        ImGui::TextColored(footer_col(th.text_muted), "%s", lobby_guest_wait_text(np));
    }
}

}  // namespace

// Draws the row for the current view and returns true when netplay handles this view's footer. The
// mode page returns true with nothing drawn here; the lobby and netplay pages return false without
// a table.
bool launcher_np_footer_page(LauncherModel* m, const LauncherTheme& th, float x0, float y, float w) {
    const MorvekLauncherCNetplayCallbacks* np = footer_table(m);
    // Runs before the view is looked at, so lobby follow-up work continues on whichever page this
    // is called for, not just in the lobby.
    if (np) np_lobby_follow_up(m);
    if (m->view == LAUNCHER_PAGE_LOBBY) {
        if (np) lobby_row(m, th, np, x0, y, w);
        return np != nullptr;
    }
    if (m->view == LAUNCHER_PAGE_NETPLAY_MODE) return true;
    if (m->view != LAUNCHER_PAGE_NETPLAY) return false;
    if (!np) return false;
    LauncherNetplayUi& u = m->np;
    const AutomatchRow a = automatch_row(np);
    if (np_footer_is_narrow(w)) {
        narrow_row(m, np, x0, y, a);
        return true;
    }
    ImGui::SetCursorPos(ImVec2(x0, y));
    if (cta(th, "Host Lobby##np_host", ImVec2(190, kRowH), true)) host_lobby(m);
    ImGui::SetCursorPos(ImVec2(x0 + 200, y));
    if (ImGui::Button("Network Settings", ImVec2(170, kRowH))) np_open_network_settings(m);
    ImGui::SetCursorPos(ImVec2(x0 + 380, y));
    if (ImGui::Button("Refresh", ImVec2(120, kRowH))) refresh(m, np);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", kRefreshTip);
    const float xa = x0 + w - 190;
    ImGui::SetCursorPos(ImVec2(xa, y));
    // LAN mode puts Join Direct in the slot automatch would use and returns early, so the queue
    // count below is never drawn there.
    if (u.mode == 1) {
        if (ImGui::Button("Join Direct", ImVec2(190, kRowH))) u.direct_open = true;
        return true;
    }
    const std::string id = a.label + "##np_automatch";
    if (cta(th, id.c_str(), ImVec2(190, kRowH), a.enabled())) automatch_click(m, np, a);
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", a.tip());
    if (a.queued) {
        char line[32];
        std::snprintf(line, sizeof line, "%d waiting", a.pool);
        // The count is centred under the 190 pixel button: text 70 pixels wide starts 60 pixels in
        // from the button's left edge.
        const float tw = ImGui::CalcTextSize(line).x;
        ImGui::SetCursorPos(ImVec2(xa + (190 - tw) / 2, y + kRowH + 2));
        ImGui::TextColored(footer_col(th.text_muted), "%s", line);
    }
    return true;
}
