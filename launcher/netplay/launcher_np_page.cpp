// The room browser: the rooms (from the lobby server, or heard on the local
// network), the players online on the lobby server and the server chat.
// Nothing is drawn without the game's table; a missing slot hides its part.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher_model.h"
#include "launcher_netplay.h"
#include "mnet_moderation.h"
#include "launcher_pages.h"
#include "launcher_theme.h"
#include "psx_host_options.h"

namespace {

ImVec4 page_col(const float c[4]) { return ImVec4(c[0], c[1], c[2], c[3]); }

// Set on the first pass through settings_once and not cleared in this file, so coming back to the
// page does not load the settings over what the player has changed since.
bool s_settings_loaded = false;

// Tells a progress status from other messages by its first ten characters. The page replaces or
// clears only statuses that pass this test, so text meant to vanish on connecting must begin with
// this word.
bool starts_connecting(const char* s) { return !std::strncmp(s, "Connecting", 10); }

void settings_once(LauncherModel* m, const MorvekLauncherCNetplayCallbacks* np) {
    if (s_settings_loaded) return;
    s_settings_loaded = true;
    // The result matters only for the saved address, which is handed to the game when the load
    // succeeded, the address is not empty and no run address is given. A run address is just
    // copied into the model.
    const bool loaded = np_load_network_settings(m);
    // PSX_NET_LOBBY_URL names the lobby for this run over a saved address,
    // and the page shows the one in effect.
    if (const char* run_url = psx_host_option("PSX_NET_LOBBY_URL"); run_url && *run_url)
        std::snprintf(m->lobby_url, sizeof m->lobby_url, "%s", run_url);
    else if (loaded && m->lobby_url[0] && np->set_lobby_url) np->set_lobby_url(np->context, m->lobby_url);
    // Both relay options are turned on after the load, whatever it returned, where the table has
    // the slots.
    if (np->relay_via_ice_set) np->relay_via_ice_set(np->context, 1);
    if (np->relay_host_set) np->relay_host_set(np->context, 1);
    np_refresh_host_ip(m);
}

// Moves the cursor down by half the spare height: a row of 32 with a text line of 16 gives 8. Call
// it after choosing the column and before drawing the text, once per cell.
void cell_text_centred(float row_h) {
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (row_h - ImGui::GetTextLineHeight()) / 2);
}

// Draws one row for each room the table hands out. A row is selected by a click and joined by a
// double click or its button. Both joins go through selected_lobby, which np_join_selected relies
// on because it is given only the model.
void room_table(LauncherModel* m, const LauncherTheme& th, const MorvekLauncherCNetplayCallbacks* np) {
    const int n = np->list_count ? np->list_count(np->context) : 0;
    // Pushed before the table opens, since the padding is read at that point. The matching pop
    // sits outside the if, so the style stack balances even when BeginTable returns false.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(14, 3));
    const ImGuiTableFlags flags =
        ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH;
    if (ImGui::BeginTable("netplay_lobby_table", 5, flags)) {
        ImGui::TableSetupColumn("Lobby", ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableSetupColumn("Players", ImGuiTableColumnFlags_WidthFixed, 64);
        ImGui::TableSetupColumn("Spectators", ImGuiTableColumnFlags_WidthFixed, 82);
        ImGui::TableSetupColumn("Latency", ImGuiTableColumnFlags_WidthFixed, 64);
        ImGui::TableSetupColumn("Join", ImGuiTableColumnFlags_WidthFixed, 80);
        ImGui::TableHeadersRow();
        // Counts the rows drawn rather than trusting n, because an entry that list_get refuses is
        // skipped. If all of them are refused, the empty message still appears.
        int shown = 0;
        constexpr float kRow = 32;
        for (int j = 0; j < n; ++j) {
            MorvekLauncherCNetplayLobby room{};
            if (!np->list_get || !np->list_get(np->context, j, &room)) continue;
            // The callback fills these arrays, so the last byte is forced to zero before they are
            // read as strings.
            room.name[sizeof room.name - 1] = room.country[sizeof room.country - 1] = '\0';
            ++shown;
            ImGui::PushID(j);
            ImGui::TableNextRow(0, kRow);
            ImGui::TableSetColumnIndex(0);
            // The selectable is drawn first across the whole row. Returning to this position
            // afterwards puts the flag and name on top of it.
            const ImVec2 row_at = ImGui::GetCursorPos();
            // Spanning all columns makes the whole row clickable. The overlap flag lets the Join
            // button on top take its own clicks, and the double click flag makes the second click
            // count here too.
            if (ImGui::Selectable("##lobby_row", m->selected_lobby == j,
                                  ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap |
                                      ImGuiSelectableFlags_AllowDoubleClick,
                                  ImVec2(0, kRow))) {
                // Set before the double click test, since the join acts on the selected row.
                m->selected_lobby = j;
                np_set_status(m, "");
                if (ImGui::IsMouseDoubleClicked(0)) np_join_selected(m);
            }
            ImGui::SetCursorPos(row_at);
            cell_text_centred(kRow);
            np_draw_country_flag(th, room.country);
            char name[192];
            emoji_display(room.name[0] ? room.name : "Unnamed lobby", name, sizeof name);
            // The tests run from the most specific down: a locked room of kind 1 gets both tags,
            // an unlocked one of kind 1 only the first, other locked rooms only the second.
            const char* tag = room.kind == 1 && room.locked ? "  [PSX-Link] [locked]"
                              : room.kind == 1              ? "  [PSX-Link]"
                              : room.locked                 ? "  [locked]"
                                                            : "";
            ImGui::Text("%s%s", name, tag);
            ImGui::TableSetColumnIndex(1);
            cell_text_centred(kRow);
            ImGui::Text("%d/%d", room.players, room.max_players);
            ImGui::TableSetColumnIndex(2);
            cell_text_centred(kRow);
            // A room that allows spectators but has a maximum of 0 also reads "No" rather than
            // "0/0".
            if (room.spectators_allowed && room.spectators_max > 0)
                ImGui::Text("%d/%d", room.spectators, room.spectators_max);
            else ImGui::TextColored(page_col(th.text_muted), "No");
            ImGui::TableSetColumnIndex(3);
            cell_text_centred(kRow);
            // A negative latency means no value and shows as a dash. An estimate of 45 reads "~45
            // ms" in the muted colour, a measured one "45 ms".
            if (room.latency_ms < 0) ImGui::TextColored(page_col(th.text_muted), "\xE2\x80\x94");
            else if (room.latency_estimated) ImGui::TextColored(page_col(th.text_muted), "~%d ms", room.latency_ms);
            else ImGui::Text("%d ms", room.latency_ms);
            ImGui::TableSetColumnIndex(4);
            // Centres the button of 64 by 24 in its cell: 80 free across gives a shift of 8. A
            // height of 24 in a row of 32 leaves 4 above, less the 3 that the cell padding already
            // adds.
            ImGui::SetCursorPos(ImVec2(ImGui::GetCursorPosX() + (ImGui::GetContentRegionAvail().x - 64) / 2,
                                       ImGui::GetCursorPosY() + 4 - 3));
            const bool ok = np_disc_ok(m);
            // The vertical padding is derived from the text height so that the label fits a button
            // 24 high; a line of 16 gives 4.
            ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                                ImVec2(ImGui::GetStyle().FramePadding.x, (24 - ImGui::GetTextLineHeight()) / 2));
            if (!ok) ImGui::BeginDisabled();
            const bool join = ImGui::Button("Join", ImVec2(64, 24));
            if (!ok) ImGui::EndDisabled();
            ImGui::PopStyleVar();
            if (join) {
                m->selected_lobby = j;
                np_set_status(m, "");
                np_join_selected(m);
            }
            ImGui::PopID();
        }
        if (!shown) {
            // The message is a row of the table itself, so it appears under the column headings.
            ImGui::TableNextRow(0, kRow);
            ImGui::TableSetColumnIndex(0);
            cell_text_centred(kRow);
            ImGui::TextUnformatted("No lobbies yet - host one.");
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

// Lists the players on the lobby server. It calls online_count and online_get without testing
// them, so the caller must have checked both slots, as the page does through its online flag.
void online_column(LauncherModel* m, const LauncherTheme& th, const MorvekLauncherCNetplayCallbacks* np) {
    const int count = np->online_count(np->context);
    ImGui::TextColored(page_col(th.accent2), "PLAYERS ONLINE");
    ImGui::SameLine();
    ImGui::TextColored(page_col(th.text_muted), "%d", count);
    // The hover test refers to the item drawn last, here the number, so nothing may be drawn
    // between the two.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Players on the lobby server for this game.");
    ImGui::Spacing();
    if (count < 1) {
        ImGui::TextColored(page_col(th.text_muted), "Nobody else is online for this game.");
        return;
    }
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8, 3));
    if (ImGui::BeginTable("netplay_online_table", 2, ImGuiTableFlags_RowBg)) {
        ImGui::TableSetupColumn("Player", ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableSetupColumn("Where", ImGuiTableColumnFlags_WidthFixed, 72);
        for (int j = 0; j < count; ++j) {
            MorvekLauncherCNetplayOnlinePlayer p{};
            if (!np->online_get(np->context, j, &p)) continue;
            p.name[sizeof p.name - 1] = p.account_id[sizeof p.account_id - 1] = '\0';
            p.room_name[sizeof p.room_name - 1] = p.country[sizeof p.country - 1] = '\0';
            // Blocked players get no row, though the count in the heading still includes them. The
            // player's own entry is exempt from the test.
            if (!p.is_me && morvek_moderation_is_blocked(p.account_id)) continue;
            ImGui::PushID(j);
            ImGui::TableNextRow(0, 26);
            ImGui::TableSetColumnIndex(0);
            cell_text_centred(26);
            np_draw_country_flag(th, p.country);
            char name[96];
            emoji_display(p.name[0] ? p.name : "Player", name, sizeof name);
            if (p.is_me) {
                ImGui::TextColored(page_col(th.accent2), "%s", name);
                ImGui::SameLine(0, 4);
                ImGui::TextColored(page_col(th.text_muted), "(you)");
            } else {
                ImGui::TextUnformatted(name);
                // The menu gets the account id and the name as received, not the display copy made
                // above. The player's own row has no menu.
                np_player_menu(m, th, p.account_id, p.name, nullptr);
                if (morvek_moderation_is_ignored(p.account_id)) {
                    ImGui::SameLine(0, 4);
                    ImGui::TextColored(page_col(th.text_muted), "(ignored)");
                }
            }
            ImGui::TableSetColumnIndex(1);
            cell_text_centred(26);
            if (p.in_room) {
                if (p.hosting) ImGui::TextColored(page_col(th.good), "Hosting");
                else ImGui::TextColored(page_col(th.text), "In lobby");
                // Must follow the state text directly, since the hover test is about that item.
                // The room name is converted for display only while the tooltip is up.
                if (p.room_name[0] && ImGui::IsItemHovered()) {
                    char room[96];
                    emoji_display(p.room_name, room, sizeof room);
                    ImGui::SetTooltip("%s", room);
                }
            } else {
                ImGui::TextColored(page_col(th.text_muted), "Browsing");
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

}  // namespace

// Handles sign-in, naming, the list request and a pending launch before it draws anything, so the
// panels below show the result of this frame's work.
void launcher_page_netplay(const LauncherPageFrame& frame) {
    LauncherModel* m = frame.model;
    const LauncherTheme& th = *frame.theme;
    const MorvekLauncherCNetplayCallbacks* np = m->netplay_available ? m->netplay : nullptr;
    if (!np) return;
    np_moderation_load_once();
    LauncherNetplayUi& u = m->np;
    // Checked on each frame, so losing the sign-in while in the public lobby leads back to the
    // sign-in page. Local mode does not need an account.
    if (u.mode == 2 && (!np->account_state || np->account_state(np->context) != 2)) {
        launcher_model_set_view(m, LAUNCHER_PAGE_SIGN_IN);
        return;
    }
    settings_once(m, np);

    // A card's action waits for a name.
    const bool named = np_effective_name(m)[0] != '\0';
    if (named && g_np_room_after_name && !u.name_open) {
        const int action = g_np_room_after_name;
        // Cleared before the call, because np_room_action may park an action again and a later
        // reset would wipe it. A Host click without a name parks 1; once the name is there, 1 is
        // taken out here and the host dialog opens.
        g_np_room_after_name = 0;
        np_room_action(m, action);
    } else if (!named && !u.name_open) {
        // With no name and the dialog closed, the first visit opens the prompt. If it was already
        // shown, the player closed it without a name, and the parked action is dropped so that it
        // does not fire when a name is set later.
        if (!u.name_prompted) {
            np_open_name_modal(m);
            u.name_prompted = true;
        } else {
            g_np_room_after_name = 0;
        }
    }

    // The mode page clears this flag whenever it sends the player here, which forces a new list
    // for the chosen mode.
    if (!u.list_requested) {
        if (u.mode == 1) {
            // Scope 1 is the local network and 2 the lobby server. It is set before the request,
            // so the request is made under the right scope.
            if (np->list_scope_set) np->list_scope_set(np->context, 1);
            if (np->request_list) np->request_list(np->context);
            u.list_requested = true;
            np_set_status(m, "");
        } else {
            np_connect_and_list(m);
        }
        // The selection is a row index, which could point at a different room in the new list.
        m->selected_lobby = -1;
    }

    // The pump runs first, so the error, the pending launch and the connection state are read
    // after its work for this frame.
    if (np->pump) np->pump(np->context);
    np_ingest_last_error(m, np);
    if (np->launch_pending && np->launch_pending(np->context)) np_try_launch(m);

    // A missing slot reads as false for both flags.
    const bool c = np->connected && np->connected(np->context);
    const bool k = np->connecting && np->connecting(np->context);
    // Neither connected nor connecting after a request means the attempt ended without success.
    // Only a "Connecting" status is replaced, so a more exact error set earlier stays visible.
    if (!c && !k && u.list_requested && starts_connecting(u.status)) np_set_status(m, "Could not reach lobby server.");
    else if (c && starts_connecting(u.status)) np_set_status(m, "");

    const float W = ImGui::GetContentRegionAvail().x;
    // The players column is for the public lobby and needs a width of at least 880. Otherwise the
    // room list takes the whole width.
    const bool online = u.mode == 2 && np->online_count && np->online_get && W >= 880;
    const bool chat = np->server_chat_send && np->server_chat_count && np->server_chat_get && c;
    const float H = ImGui::GetContentRegionAvail().y;
    const float g = std::max(10.0f, 2 * ImGui::GetStyle().ItemSpacing.y);
    // Leaves room for the chat of 230 and the gap: a height of 700 with a gap of 10 gives a list
    // of 458. A value of 0 makes BeginChild use the space that remains.
    const float list_h = chat && H > 430 ? H - 230 - g - 2 : 0;
    // 320 is the players column of 300 plus the gap of 20 placed before it.
    const float list_w = online ? W - 320 : 0;

    ImGui::BeginChild("netplay_lobbies", ImVec2(list_w, list_h), false);
    ImGui::TextColored(page_col(th.accent2), "LOBBIES");
    if (u.status[0]) ImGui::TextColored(page_col(th.warn), "%s", u.status);
    ImGui::Spacing();
    np_push_blocks(m);
    // Set again on each frame, so the rooms that room_table reads belong to the current mode.
    if (np->list_scope_set) np->list_scope_set(np->context, u.mode == 1 ? 1 : 2);
    room_table(m, th, np);
    // ImGui requires EndChild after each BeginChild whatever that returned, so the return value is
    // not tested.
    ImGui::EndChild();
    if (online) {
        ImGui::SameLine(0, 20);
        ImGui::BeginChild("netplay_online", ImVec2(300, list_h), false);
        online_column(m, th, np);
        ImGui::EndChild();
    }
    if (chat) {
        // ImGui adds its item spacing before and after this spacer, so both are subtracted to make
        // the whole gap equal g. A spacing of 4 gives g = 10 and a spacer of 2; a spacing of 8
        // gives 16 and 0. It cannot go negative, as g is at least twice the spacing.
        ImGui::Dummy(ImVec2(0, g - 2 * ImGui::GetStyle().ItemSpacing.y));
        ImGui::BeginChild("netplay_server_chat", ImVec2(0, 230), false);
        const ChatPanelIo io{np->context, np->server_chat_send, np->server_chat_count, np->server_chat_get};
        // The typed text, the seen marker and the focus flag live in the model's netplay state, so
        // they last from one frame to the next.
        draw_chat_panel(m, th, io, "server_chat", "SERVER CHAT",
                        "Everyone online for this game sees this \xE2\x80\x94 no history, only what is said while you "
                        "are here.",
                        "Message everyone playing this game\xE2\x80\xA6", "Server chat is not available right now.",
                        u.chat_input, &u.chat_seen, &u.chat_focus);
        ImGui::EndChild();
    }
}
