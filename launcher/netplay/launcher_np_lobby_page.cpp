// The lobby page: the room the player sits in before a match. The seat
// tables (players, spectators), the BIOS agreement line, the seat swaps, the
// room-code card for a LAN host, the room's chat beside the seats, and the
// page's modals: "Lobby Settings", "Swap seats?" and "Game ROM needed".
// All of it is drawn from this frame's snapshot of the netplay table.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "imgui_compat.h"
#include "launcher_builtin_picker.h"
#include "launcher_model.h"
#include "launcher_netplay.h"
#include "mnet_moderation.h"
#include "launcher_np_lobby.h"
#include "launcher_pages.h"
#include "launcher_theme.h"

namespace {

ImVec4 lobby_page_col(const float c[4]) { return ImVec4(c[0], c[1], c[2], c[3]); }

// End of the period in which seat requests are refused automatically, on ImGui's clock in seconds.
// swap_modal sets and obeys it, and swap_lines shows what is left of it.
double s_swap_decline_until = 0;
// Set by "Later" in the ROM popup. It is cleared when the game file is present or the room is
// left, so the question comes back only then.
bool s_lobby_rom_dismissed = false;
// The public address is asked for once per run. lobby_page_reset leaves this flag alone, so the
// answer carries over from room to room.
bool s_external_probed = false;
// The address found by lobby_external_address, or the word "Unavailable", which
// draw_lobby_room_codes compares against.
char s_external_ip[64];

// The callback table, or null when there is no model or netplay is not available. Single callbacks
// inside it can still be null, which is why callers test them one by one.
const MorvekLauncherCNetplayCallbacks* lobby_page_table(const LauncherModel* m) {
    return m && m->netplay_available ? m->netplay : nullptr;
}

void muted_wrapped(const LauncherTheme& th, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, lobby_page_col(th.text_muted));
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
}

// Draws seats from up to but not including to, which lets a PSX-Link room split one view over two
// tables. Each row also gets the full set of views, so that a dragged row can refer to a seat in
// another table.
void seat_table(LauncherModel* m, const LauncherTheme& th, const MorvekLauncherCNetplayCallbacks* cb, const char* id,
                const char* who, const LobbySeatView& view, int from, int to, const LobbySeatView* views,
                int view_count, bool is_host) {
    if (!ImGui::BeginTable(id, 6,
                           ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_SizingStretchProp))
        return;
    ImGui::TableSetupColumn("##move", ImGuiTableColumnFlags_WidthFixed, 32);
    ImGui::TableSetupColumn("Slot", ImGuiTableColumnFlags_WidthFixed, 40);
    ImGui::TableSetupColumn(who, ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("Status", ImGuiTableColumnFlags_WidthFixed, 100);
    ImGui::TableSetupColumn("Latency", ImGuiTableColumnFlags_WidthFixed, 72);
    ImGui::TableSetupColumn("Kick", ImGuiTableColumnFlags_WidthFixed, 56);
    ImGui::TableHeadersRow();
    for (int i = from; i < to; ++i)
        draw_lobby_seat_row(m, th, cb, view, i, views, view_count, is_host, ImGui::GetTextLineHeight());
    ImGui::EndTable();
}

// Looks at four spectator seats at most, whatever capacity the snapshot states.
bool host_spectating(const LobbySnapshot& s) {
    for (int i = 0; i < std::min(s.spectator_capacity, 4); ++i)
        if (s.spectator_occupied[i] && s.spectators[i].is_host) return true;
    return false;
}

// Tells the room that the second player's memory card is used. The line appears only if seat index
// 1 is taken and that member is capable of sharing a card, has one and offers it. A missing
// guest_memcard_get counts as consent, while one that returns 0 hides the line.
void p2_card_line(LauncherModel* m, const LauncherTheme& th, const MorvekLauncherCNetplayCallbacks* cb,
                  const LobbySnapshot& s) {
    if (!s.seat_occupied[1] || !cb->memcard_offer_set || np_local_memcard_has_card(m) == -1) return;
    const MorvekLauncherCNetplayMember& p2 = s.seats[1];
    if (!p2.memcard_capable || !p2.memcard_present || !p2.memcard_offered) return;
    if (cb->guest_memcard_get && !cb->guest_memcard_get(cb->context)) return;
    ImGui::TextColored(lobby_page_col(th.text_muted),
                       "P2 (%s) brings their memory card \xE2\x80\x94 it is slot 2 for everyone this match.", p2.name);
}

// Shows how this player's own seat request stands: 1 is waiting, -1 is refused and stays until
// "OK" clears it, and 2 is cleared at once without a line. It also counts down the automatic
// refusals.
void swap_lines(const LauncherTheme& th, const MorvekLauncherCNetplayCallbacks* cb) {
    if (cb->seat_swap_outgoing) {
        const int out = cb->seat_swap_outgoing(cb->context);
        if (out == 1) {
            ImGui::TextColored(lobby_page_col(th.text_muted),
                               "Waiting for the other player to accept the seat swap\xE2\x80\xA6");
        } else if (out == -1) {
            ImGui::TextColored(lobby_page_col(th.warn), "That player kept their seat.");
            ImGui::SameLine();
            if (ImGui::SmallButton("OK##swapres") && cb->seat_swap_clear) cb->seat_swap_clear(cb->context);
        } else if (out == 2 && cb->seat_swap_clear) {
            cb->seat_swap_clear(cb->context);
        }
    }
    const double now = ImGui::GetTime();
    // Adding one after the cut rounds up, so 29.4 seconds left reads 30 and the last fraction
    // reads 1, not 0.
    if (now < s_swap_decline_until)
        ImGui::TextColored(lobby_page_col(th.text_muted), "Declining seat requests for another %d s.",
                           int(s_swap_decline_until - now) + 1);
}

// A framed child window has to know its height before its content is drawn, so the card uses the
// height measured in the previous frame and starts from 120. A change of content is therefore
// matched one frame later.
void room_code_card(LauncherModel* m, const LauncherTheme& th) {
    char host[64], port[16];
    np_split_endpoint(m->np.lan_address, host, sizeof host, port, sizeof port);
    ImGui::Spacing();
    ImGui::PushStyleColor(ImGuiCol_Border, lobby_page_col(th.accent));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, lobby_page_col(th.panel));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 1.5f);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 8.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12, 10));
    // Taken before BeginChild so that both the storage and the key belong to the parent window;
    // inside the child the same calls would refer to the child.
    ImGuiStorage* st = ImGui::GetStateStorage();
    const ImGuiID key = ImGui::GetID("##room_code_card_h");
    const float last = st->GetFloat(key, 120.0f);
    ImGui::BeginChild("##room_code_card", ImVec2(-1, last), true, ImGuiWindowFlags_NoScrollbar);
    ImGui::TextColored(lobby_page_col(th.accent), "ROOM CODE");
    ImGui::SameLine();
    ImGui::TextColored(lobby_page_col(th.text_muted), "- send it to the other player; they paste it into Join Direct.");
    ImGui::Spacing();
    draw_lobby_room_codes(m, th, host, port);
    // The cursor's y after the last item plus the bottom padding is the full height needed. It
    // must be read inside the child and while the pushed padding of 10 is still in force.
    const float used = ImGui::GetCursorPosY() + ImGui::GetStyle().WindowPadding.y;
    ImGui::EndChild();
    st->SetFloat(key, used);
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor(2);
}

void room_internet_address(LauncherModel* m, const LauncherTheme& th);

// Draws the seat side of the page from top to bottom: player tables, status lines, spectators, the
// BIOS line, swap state and the host's address block. What it shows about the seats comes from the
// snapshot, so the tables agree within a frame.
void seats_column(LauncherModel* m, const LauncherTheme& th, const MorvekLauncherCNetplayCallbacks* cb,
                  const LobbySnapshot& s) {
    ImGui::TextColored(lobby_page_col(th.accent2), "PLAYERS");
    ImGui::SameLine();
    ImGui::TextColored(lobby_page_col(th.text_muted), "  %d / %d seated", s.occupied_count, s.seat_count);
    ImGui::Spacing();
    // Each view points into the snapshot and does not copy it, so it is valid only during this
    // call. The number before the spectator flag is the view's first room seat: 0 for players,
    // first_spectator_seat for spectators.
    const LobbySeatView views[2] = {
        {s.seats, s.seat_occupied, s.seat_count, 0, false, "P"},
        {s.spectators, s.spectator_occupied, s.spectator_capacity, s.first_spectator_seat, true, "S"},
    };
    // Without spectator seats only the first view is passed on, so no row can refer to the empty
    // second one.
    const int view_count = s.spectator_capacity > 0 ? 2 : 1;
    if (!s.psx_link) {
        if (s.spectator_capacity > 0) ImGui::TextColored(lobby_page_col(th.text_muted), "Players");
        seat_table(m, th, cb, "lobby_players", "Player", views[0], 0, s.seat_count, views, view_count, s.is_host);
    } else {
        ImGui::TextColored(lobby_page_col(th.accent), "PSX-Link lobby");
        ImGui::SameLine();
        ImGui::TextColored(lobby_page_col(th.text_muted), " \xE2\x80\x94 two linked consoles, 2 players each");
        ImGui::TextColored(lobby_page_col(th.text_muted), "Console A \xE2\x80\x94 Players 1 & 2");
        seat_table(m, th, cb, "lobby_players_a", "Player", views[0], 0, 2, views, view_count, s.is_host);
        ImGui::Spacing();
        ImGui::TextColored(lobby_page_col(th.text_muted), "Console B \xE2\x80\x94 Players 3 & 4");
        // Console B holds seat indexes 2 and 3. A three-seat room gets one row here, and a
        // two-seat room gets a table without rows.
        seat_table(m, th, cb, "lobby_players_b", "Player", views[0], 2, std::min(s.seat_count, 4), views, view_count,
                   s.is_host);
        // Console B is empty if the room has no third seat, or if the third is free and the fourth
        // is free or does not exist. The seat count is tested first so that a seat outside the
        // room is not consulted.
        if (s.seat_count < 3 || (!s.seat_occupied[2] && (s.seat_count == 3 || !s.seat_occupied[3])))
            ImGui::TextColored(lobby_page_col(th.text_muted),
                               "Console B is empty \xE2\x80\x94 the match will start as a standard 2-player race.");
    }
    // Under the seats, so a line that comes and goes never moves a row.
    if (m->np.status[0]) {
        ImGui::PushStyleColor(ImGuiCol_Text, lobby_page_col(th.warn));
        ImGui::TextWrapped("%s", m->np.status);
        ImGui::PopStyleColor();
    }
    p2_card_line(m, th, cb, s);
    if (s.spectator_capacity > 0) {
        ImGui::Spacing();
        ImGui::TextColored(lobby_page_col(th.text_muted), "Spectators");
        const std::string watching = lobby_spectator_count_text(cb, s);
        if (!watching.empty()) {
            ImGui::SameLine();
            ImGui::TextColored(lobby_page_col(th.text_muted), "  %s", watching.c_str());
        }
        seat_table(m, th, cb, "lobby_spectators", "Spectator", views[1], 0, s.spectator_capacity, views, view_count,
                   s.is_host);
        // The text is an empty string when the host is not spectating, so its first character
        // decides.
        if (const char* note = lobby_host_spectating_text(s); *note) muted_wrapped(th, note);
    }
    if (m->system && m->system->id && !std::strcmp(m->system->id, "psx")) {
        // 0 means there is nothing to say yet. Only 3, where somebody lacks the BIOS, is drawn as
        // a warning.
        if (const int line = lobby_bios_line(s)) {
            ImGui::Spacing();
            ImGui::PushTextWrapPos(0.0f);
            ImGui::TextColored(lobby_page_col(line == 3 ? th.warn : th.good), "%s", lobby_bios_line_text(s).c_str());
            ImGui::PopTextWrapPos();
        }
    }
    swap_lines(th, cb);
    if (s.is_host && (cb->move_member || cb->kick_member)) {
        ImGui::Spacing();
        ImGui::TextColored(lobby_page_col(th.text_muted), "%s",
                           s.spectator_capacity > 0
                               ? "Drag a row to move a player; drag between the tables to move somebody in or out of "
                                 "play."
                               : "Drag a row to move a player to another seat.");
    }
    // A LAN host gets codes to hand out, and the host of a listed room gets the address the lobby
    // shows. Guests get neither.
    if (s.is_host && m->np.room_is_lan) room_code_card(m, th);
    else if (s.is_host) room_internet_address(m, th);
}

// Copies the layer's match settings into the model for the settings popup. The host does it once
// per room, so that later edits are not overwritten; a guest does it on each frame the popup is
// drawn and so follows the host's changes.
void sync_settings(LauncherModel* m, const MorvekLauncherCNetplayCallbacks* cb, bool host) {
    LauncherNetplayUi& u = m->np;
    if (host && u.lobby_settings_synced) return;
    u.lobby_settings_synced = true;
    // Without a getter the present value is kept, but it is still brought into range.
    m->input_delay = lobby_clamp_delay(cb->input_delay_get ? cb->input_delay_get(cb->context) : m->input_delay);
    m->input_prediction =
        lobby_clamp_prediction(cb->input_prediction_get ? cb->input_prediction_get(cb->context) : m->input_prediction);
    if (cb->rollback_get) m->rollback = cb->rollback_get(cb->context) != 0;
    // In a LAN room both relay switches read as off, whatever the layer holds.
    if (u.room_is_lan) {
        u.force_relay = u.force_turn = false;
    } else {
        if (cb->force_input_relay_get) u.force_relay = cb->force_input_relay_get(cb->context) != 0;
        if (cb->force_turn_get) u.force_turn = cb->force_turn_get(cb->context) != 0;
    }
}

// A square button that does nothing when pressed; it exists for the tip shown after 0.4 seconds of
// hovering.
void help_button(const char* id, const char* tip) {
    const float h = ImGui::GetFrameHeight();
    ImGui::Button(id, ImVec2(h, h));
    if (imgui_compat::IsItemHoveredFor(0.4f, ImGui::GetTime())) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(360);
        ImGui::TextUnformatted(tip);
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
}

// Refers to the last item submitted, so it must be called directly after the widget it explains.
void hover_tip(const char* tip) {
    if (!imgui_compat::IsItemHoveredFor(0.4f, ImGui::GetTime())) return;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(360);
    ImGui::TextUnformatted(tip);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

// A frame-count box whose typed value is stored and sent clamped.
void frames_box(const char* id, int32_t* value, int (*clamp)(int), const MorvekLauncherCNetplayCallbacks* cb,
                void (*set)(void*, int32_t)) {
    ImGui::SetNextItemWidth(140);
    // The box edits a copy, so a raw number does not reach the model. Typing 50 into the delay box
    // stores and sends 20.
    int v = *value;
    if (ImGui::InputInt(id, &v, 1, 1)) {
        *value = clamp(v);
        if (set) set(cb->context, *value);
    }
    // Sends the value once more when the box is left after an edit, so the last thing sent is what
    // is stored.
    if (ImGui::IsItemDeactivatedAfterEdit()) {
        *value = clamp(*value);
        if (set) set(cb->context, *value);
    }
}

// Plain text: nothing here computes these values. By its delay-sync formula 100 ms gives 6 + 3 = 9
// frames. The literals are split after escapes such as \x93 because a hex escape swallows any hex
// digits that follow it, and "\x93" "50" joined in one literal would be read as a single escape.
const char* const kDelayHelp =
    "Committed input delay D (send lead / buffer).\n\nWith rollback (Disable Rollback off), auto D from max peer RTT "
    "(\xC2\xA7"
    "59/\xC2\xA7"
    "60 WAN-aware):\n  0\xE2\x80\x93"
    "50 ms \xE2\x86\x92 4, 50\xE2\x80\x93"
    "80 \xE2\x86\x92 5, "
    "80\xE2\x80\x93"
    "120 \xE2\x86\x92 7,\n  120\xE2\x80\x93"
    "160 \xE2\x86\x92 8, 160\xE2\x80\x93"
    "200 \xE2\x86\x92 9, "
    "200+ \xE2\x86\x92 10.\nForced TURN floors at 6 (lobby RTT underestimates the relay path).\n\nWith delay-sync "
    "(Disable Rollback on), auto D covers the input/confirmation round trip plus a 3-frame jitter pad:\n  D = "
    "ceil(RTT_ms * 60 / 1000) + 3  (min 4, max 20)\n\nToo low stalls when packets arrive late. Too high adds input lag "
    "for everyone.";
// By the rule in this text a delay of 4 gives a prediction of 8, and 13 gives 17, which is cut to
// 16. The box for manual entry accepts values down to 2.
const char* const kPredictionHelp =
    "How far ahead of the remote tip a peer may invent hold-last inputs before stalling (phase_lock).\n\nTip: "
    "prediction should be 4 + delay.\n\nAuto (checkbox off): P = 4 + D (clamped 6..16).\nManual: keep the same "
    "relationship unless you are deliberately tuning.\n\nOutside this window the fast peer freezes until the buffer "
    "refills; sustained freezes raise delay.";

// The room's connection details followed by the match settings. Host and guest see the same
// controls, but a guest's are disabled. lobby_settings_open holds the request, so the popup waits
// while another one is up.
void lobby_settings_modal(LauncherModel* m, const LauncherTheme& th, const MorvekLauncherCNetplayCallbacks* cb) {
    LauncherNetplayUi& u = m->np;
    if (!u.lobby_settings_open) return;
    if (!ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) ImGui::OpenPopup("Lobby Settings");
    ImGui::SetNextWindowSize(ImVec2(520, 0), ImGuiCond_Always);
    if (!ImGui::BeginPopupModal("Lobby Settings", &u.lobby_settings_open, ImGuiWindowFlags_AlwaysAutoResize)) return;
    const bool host = cb->is_host && cb->is_host(cb->context) != 0;
    ImGui::TextColored(lobby_page_col(th.accent2), "ROOM");
    ImGui::Spacing();
    if (u.room_is_lan) {
        // With no LAN address the host text stays empty and the port keeps its default;
        // draw_lobby_room_codes then says that there is no LAN address.
        char h[64] = "", p[16] = "7777";
        if (u.lan_address[0]) np_split_endpoint(u.lan_address, h, sizeof h, p, sizeof p);
        if (host) draw_lobby_room_codes(m, th, h, p);
        else muted_wrapped(th, "Joined with a room code. The host starts the match.");
    } else {
        const char* url = cb->default_url ? cb->default_url(cb->context) : nullptr;
        // Falls back in order: the layer's URL, the model's own, then a plain description, so the
        // field is not left blank.
        const char* text = url && *url ? url : m->lobby_url[0] ? m->lobby_url : "lobby server";
        ImGui::TextColored(lobby_page_col(th.text_muted), "Lobby Server");
        ImGui::SetNextItemWidth(-1);
        // InputText wants a writable buffer even when read-only, hence the copy.
        char shown[256];
        np_copy_utf8(shown, sizeof shown, text);
        ImGui::InputText("##lobby_server", shown, sizeof shown, ImGuiInputTextFlags_ReadOnly);
        // Asked again on each frame the popup is drawn, so the relay text stays current. An empty
        // text hides the whole block.
        if (cb->relay_status && cb->relay_status(cb->context, u.relay_status, sizeof u.relay_status) &&
            u.relay_status[0]) {
            ImGui::Spacing();
            ImGui::TextColored(lobby_page_col(th.text_muted), "Match Relay");
            ImGui::TextWrapped("%s", u.relay_status);
        }
    }
    ImGui::Dummy(ImVec2(0, 14));
    ImGui::TextColored(lobby_page_col(th.accent2), "MATCH SETTINGS");
    if (!host) {
        ImGui::SameLine();
        ImGui::TextColored(lobby_page_col(th.text_muted), " (set by the host)");
    }
    ImGui::Spacing();
    // Has to come before the widgets, which edit the model's fields directly and would otherwise
    // show old values for a frame.
    sync_settings(m, cb, host);
    // Disabled scopes nest: inside this one a guest's controls stay locked even where an inner
    // scope would allow them.
    ImGui::BeginDisabled(!host);
    ImGui::TextUnformatted("Manual Input Delay");
    ImGui::SameLine();
    ImGui::TextColored(lobby_page_col(th.text_muted), "(frames)");
    ImGui::Checkbox("##manual_input_delay", &u.delay_by_hand);
    hover_tip(
        "Off (default): at match start the host sets input delay from the highest peer latency in the "
        "lobby.\n\nOn: use the frame value to the right for every player.");
    ImGui::SameLine();
    ImGui::BeginDisabled(!u.delay_by_hand);
    frames_box("##lobby_input_delay", &m->input_delay, lobby_clamp_delay, cb, cb->input_delay_set);
    ImGui::SameLine();
    help_button("?##input_delay_help", kDelayHelp);
    ImGui::EndDisabled();
    ImGui::Spacing();
    ImGui::TextUnformatted("Manual Input Prediction");
    ImGui::SameLine();
    ImGui::TextColored(lobby_page_col(th.text_muted), "(frames)");
    // Prediction means something only with rollback, so both the checkbox and the box are locked
    // without it. The box also needs the checkbox to be ticked.
    ImGui::BeginDisabled(!m->rollback);
    ImGui::Checkbox("##manual_input_prediction", &u.prediction_by_hand);
    hover_tip(
        "Rollback invent runway P. Off (default): host sets P from peer RTT at match start. On: use the frame "
        "value to the right.\n\nLocked when Disable Rollback is on (delay-sync).");
    ImGui::SameLine();
    ImGui::BeginDisabled(!m->rollback || !u.prediction_by_hand);
    frames_box("##lobby_input_prediction", &m->input_prediction, lobby_clamp_prediction, cb, cb->input_prediction_set);
    ImGui::SameLine();
    help_button("?##input_prediction_help", kPredictionHelp);
    ImGui::EndDisabled();
    ImGui::EndDisabled();
    ImGui::Spacing();
    if (m->multitap) {
        // The layer's value wins over the saved setting when there is a getter. A change is
        // written to both, so they stay in step.
        bool v = cb->multitap_analog_get ? cb->multitap_analog_get(cb->context) != 0 : m->settings.multitap_analog != 0;
        if (ImGui::Checkbox("Multitap analog (hack)", &v)) {
            m->settings.multitap_analog = v ? 1 : 0;
            if (cb->multitap_analog_set) cb->multitap_analog_set(cb->context, v ? 1 : 0);
        }
        hover_tip(
            "Host-enforced DualShock sticks on multitap tap seats for this match (match_caps.multitap_analog). "
            "Off = faithful digital taps. Peers apply the host setting at launch.");
        ImGui::Spacing();
    }
    ImGui::EndDisabled();
    ImGui::Spacing();
    if (ImGui::Button("Close", ImVec2(120, 0))) {
        u.lobby_settings_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Handles a request from another player for this player's seat. It polls the layer each frame,
// refuses without asking during the decline period, and otherwise asks and sends back 1 or 0.
void swap_modal(const MorvekLauncherCNetplayCallbacks* cb, const LobbySnapshot& s, const LauncherTheme& th) {
    // The name and seat of the latest request are kept between frames, so the open popup can still
    // show them in a frame where the layer reports no request.
    static char name[64];
    static int32_t seat = -1;
    if (cb->seat_swap_incoming) {
        char asked[64] = {};
        int32_t at = -1;
        if (cb->seat_swap_incoming(cb->context, asked, sizeof asked, &at)) {
            if (ImGui::GetTime() < s_swap_decline_until) {
                if (cb->seat_swap_respond) cb->seat_swap_respond(cb->context, 0);
            } else {
                // Both buffers are 64 bytes, so a whole copy fits; the last byte is then zeroed in
                // case the layer filled the field completely.
                std::memcpy(name, asked, sizeof name);
                name[sizeof name - 1] = '\0';
                seat = at;
                // If another popup is up, the request is left unanswered and is offered again on a
                // later frame, as long as the layer still reports it.
                if (!ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) ImGui::OpenPopup("Swap seats?");
            }
        }
    }
    if (!ImGui::BeginPopupModal("Swap seats?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::Text("%s wants to swap seats with you.", name[0] ? name : "Another player");
    if (seat >= 0) {
        // Turns the room-wide seat index into the label used in the tables. With
        // first_spectator_seat at 4, seat 5 reads S2, while player seat 1 reads P2.
        if (s.first_spectator_seat > 0 && seat >= s.first_spectator_seat)
            ImGui::TextColored(lobby_page_col(th.text_muted),
                               "They are watching from S%d; you would move there and they would take your seat.",
                               seat - s.first_spectator_seat + 1);
        else ImGui::TextColored(lobby_page_col(th.text_muted), "They are in P%d; you would move there.", seat + 1);
    }
    ImGui::Spacing();
    if (ImGui::Button("Swap", ImVec2(120, 0))) {
        if (cb->seat_swap_respond) cb->seat_swap_respond(cb->context, 1);
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button("Keep my seat", ImVec2(140, 0))) {
        if (cb->seat_swap_respond) cb->seat_swap_respond(cb->context, 0);
        // Refusing once also turns down further requests for 30 seconds, so nobody can keep this
        // popup on screen by asking again. Accepting starts no such period.
        s_swap_decline_until = ImGui::GetTime() + 30.0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Asks for the game file while the snapshot says it is missing, and closes itself when the file
// turns up.
void rom_needed_modal(LauncherModel* m, const LauncherTheme& th, const LobbySnapshot& s) {
    const bool missing = s.media_missing;
    if (!missing) {
        // Forgetting the dismissal here means that the question is asked again if the file goes
        // missing later.
        s_lobby_rom_dismissed = false;
        if (!ImGui::IsPopupOpen("Game ROM needed")) return;
    } else if (!s_lobby_rom_dismissed && !launcher_pick_is_open() &&
               !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) {
        // One modal at a time: another one opened this frame would close it.
        ImGui::OpenPopup("Game ROM needed");
    }
    if (!ImGui::BeginPopupModal("Game ROM needed", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    // A popup can only close itself between its begin and end calls, so it is entered one last
    // time just to be closed.
    if (!missing) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    const char* noun = m->media_noun && *m->media_noun ? m->media_noun : "ROM";
    const char* title = m->title && *m->title ? m->title : "this game";
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 520);
    ImGui::Text("Every player runs the match from their own copy of %s. Select your %s so the match can start.", title,
                noun);
    // A path is set but the file still counts as missing, so the player is told that this very
    // file was not recognized. Only the name after the last slash is shown, as in "x.bin" for
    // "/games/x.bin".
    if (m->info.disc_verify && m->image_path[0]) {
        const char* base = std::strrchr(m->image_path, '/');
        ImGui::Spacing();
        ImGui::TextColored(lobby_page_col(th.warn), "%s is not a recognized copy of %s.",
                           base ? base + 1 : m->image_path, title);
    }
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    char label[64];
    std::snprintf(label, sizeof label, "Select %s\xE2\x80\xA6", noun);
    // The picker takes over from here; while it is open this popup is not opened again.
    if (ImGui::Button(label, ImVec2(180, 0))) lobby_pick_game_rom(m);
    ImGui::SameLine();
    if (ImGui::Button("Later", ImVec2(120, 0))) {
        s_lobby_rom_dismissed = true;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// A read-only field with a "Copy" button. The button copies code itself and not the shown text,
// which is cut at 127 characters.
void copy_row(LauncherModel* m, const char* id, const char* heading, const char* code) {
    char shown[128];
    std::snprintf(shown, sizeof shown, "%s", code);
    // 72 is the button's 64 pixels plus the gap of 8.
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 72);
    ImGui::InputText(id, shown, sizeof shown, ImGuiInputTextFlags_ReadOnly);
    ImGui::SameLine(0, 8);
    // Several rows can be on screen with the same "Copy" label, so the field's id keeps the
    // buttons apart.
    ImGui::PushID(id);
    if (ImGui::Button("Copy", ImVec2(64, 0))) {
        ImGui::SetClipboardText(code);
        char line[160];
        std::snprintf(line, sizeof line, "%s copied.", heading);
        np_set_status(m, line);
    }
    ImGui::PopID();
}

// One frame of the page: advance the netplay layer, report this player's state, take the snapshot,
// then draw the seats, the chat and the popups. The order matters because each later step relies
// on what the earlier ones refreshed.
void draw_lobby_body(LauncherModel* m, const LauncherTheme& th) {
    const MorvekLauncherCNetplayCallbacks* cb = lobby_page_table(m);
    if (!cb) return;
    LauncherNetplayUi& u = m->np;
    if (m->has_info && m->info.netplay_mode_labels && m->info.netplay_mode_count > 1) {
        ImGui::SetNextItemWidth(200);
        int pick = m->settings.netplay_mode;
        // The list is cut at 16 modes, and the box appears only when there is more than one to
        // choose from.
        if (ImGui::Combo("Your display##netplay_view", &pick, m->info.netplay_mode_labels,
                         std::min(m->info.netplay_mode_count, 16), -1))
            m->settings.netplay_mode = pick;
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("Only changes your view. Other players can use a different size.");
        ImGui::Spacing();
    }
    // Comes before any room state is read, so the rest of the frame works with what has just
    // arrived.
    if (cb->pump) cb->pump(cb->context);
    np_ingest_last_error(m, cb);
    // A player blocked from a member row or a chat line is told to the
    // server while the room stays open, not once the list is back.
    np_push_blocks(m);
    // Reports on each frame whether this player has a memory card, so a change reaches the room
    // without any action on the page. Only the psx system does this.
    if (cb->memcard_offer_set && m->system && m->system->id && !std::strcmp(m->system->id, "psx"))
        cb->memcard_offer_set(cb->context, np_local_memcard_has_card(m), -1);
    // Sent on each frame as well, so picking the game file makes this player ready without leaving
    // the page.
    if (cb->content_ready_set) cb->content_ready_set(cb->context, launcher_model_can_launch(m) ? 1 : 0);
    // Handled before the in-room test below, so a pending launch is tried even in a frame where
    // the room is no longer reported.
    if (cb->launch_pending && cb->launch_pending(cb->context)) np_try_launch(m);
    // Must stay the same test as in np_lobby_follow_up, which moves the view away. Without an
    // in_lobby callback the LAN flag alone decides.
    const bool in_room = cb->in_lobby ? cb->in_lobby(cb->context) != 0 : u.room_is_lan;
    if (!in_room) {
        ImGui::TextColored(lobby_page_col(th.text_muted), "Leaving lobby\xE2\x80\xA6");
        return;
    }
    // Taken once and shared by the seats and the popups, so they cannot disagree within a frame.
    LobbySnapshot snap;
    np_lobby_snapshot(m, cb, &snap);
    const float avail = ImGui::GetContentRegionAvail().x;
    const bool wide = lobby_is_wide(avail);
    if (wide) {
        // The chat is 380 wide with a gap of 20, so 1000 pixels leave 600 for the seats and the
        // narrowest wide layout, 920, leaves 520. A narrow page stacks both, with the chat 320
        // high.
        ImGui::BeginChild("lobby_seats", ImVec2(avail - 380 - 20, 0), false);
    } else {
        imgui_compat::BeginChildAutoResizeY("lobby_seats", avail);
    }
    seats_column(m, th, cb, snap);
    // The two kinds of child window have their own end calls, and each must match the way it was
    // begun.
    if (wide) ImGui::EndChild();
    else imgui_compat::EndChildAutoResizeY("lobby_seats");
    if (wide) ImGui::SameLine(0, 20);
    else ImGui::Dummy(ImVec2(0, 12));
    ImGui::BeginChild("lobby_side", ImVec2(wide ? 380 : avail, wide ? 0 : 320), false);
    draw_lobby_chat(m, th, cb, false);
    ImGui::EndChild();

    // The popups are drawn outside the child windows, at page level. Each one opens only if no
    // other is up, so this order decides which comes first when several are wanted in the same
    // frame.
    lobby_settings_modal(m, th, cb);
    swap_modal(cb, snap, th);
    rom_needed_modal(m, th, snap);
    draw_lobby_mods_popup(m, th, cb, snap.is_host);
    // The mod files wait until "Lobby Mods" is closed and the game file is there, so the player is
    // asked for one thing at a time.
    if (!u.lobby_mods_open && !snap.media_missing) draw_lobby_mod_files_popup(m, th, cb, snap.is_host);
}

// A lobby room's host: the address the lobby lists the room at, or why
// there is none (no STUN host set, or it mapped no public address).
void room_internet_address(LauncherModel* m, const LauncherTheme& th) {
    // Asks the layer afresh on each frame, unlike the room codes, which use the address that was
    // probed once.
    const std::string address = lobby_room_internet_address(m);
    ImGui::Spacing();
    ImGui::TextColored(lobby_page_col(th.text_muted), "Internet address");
    if (!address.empty()) {
        copy_row(m, "##lobby_internet_address", "Internet address", address.c_str());
        muted_wrapped(th, "The lobby lists your room at this address.");
        return;
    }
    ImGui::PushStyleColor(ImGuiCol_Text, lobby_page_col(th.warn));
    ImGui::TextWrapped(
        "Internet address unavailable (no public IPv4 address found). The lobby connects your guests another "
        "way.");
    ImGui::PopStyleColor();
}

}  // namespace

// Chooses the BIOS message: 0 none, 1 the host uses OpenBIOS, 2 everybody has the dump, 3 somebody
// lacks it, 4 the host named a file. Only player seats are looked at, so a host who is spectating
// gives 0.
int lobby_bios_line(const LobbySnapshot& s) {
    int considered = 0;
    bool host_seen = false, all_scph = true, host_openbios = false, host_file = false;
    for (int i = 0; i < s.seat_count && i < 8; ++i) {
        if (!s.seat_occupied[i]) continue;
        const MorvekLauncherCNetplayMember& mem = s.seats[i];
        ++considered;
        // A member who has not reported yet counts as lacking the dump, so 2 needs a positive
        // report from every seated player.
        if (!mem.bios_reported || !mem.has_scph_dump) all_scph = false;
        if (mem.is_host) {
            host_seen = true;
            // Until the host's report arrives OpenBIOS is assumed, which gives message 1.
            host_openbios = mem.bios_reported ? mem.prefers_openbios != 0 : true;
            host_file = mem.bios_reported && mem.prefers_openbios && mem.bios_file[0];
        }
    }
    if (considered == 0 || !host_seen) return 0;
    // The host's own choice comes before what the others have. A host on OpenBIOS gives 1 even if
    // everybody has the dump; a host who prefers the dump gives 3 as soon as one seated player
    // lacks it.
    return host_file ? 4 : host_openbios ? 1 : all_scph ? 2 : 3;
}

// Message 4 carries the host's file name and checksum and is put together here; the others are
// fixed texts from lobby_bios_text.
std::string lobby_bios_line_text(const LobbySnapshot& s) {
    const int line = lobby_bios_line(s);
    if (line != 4) return lobby_bios_text(line);
    for (int i = 0; i < s.seat_count && i < 8; ++i) {
        const MorvekLauncherCNetplayMember& mem = s.seats[i];
        if (!s.seat_occupied[i] || !mem.is_host) continue;
        char text[160];
        // The name's length is bounded by its field, so a name that fills it without a terminator
        // still prints correctly. The checksum is padded to eight hex digits, so 0x1A2B reads
        // 00001A2B.
        std::snprintf(text, sizeof text, "Host has selected %.*s (CRC32 %08X) for this session.",
                      int(strnlen(mem.bios_file, sizeof mem.bios_file)), mem.bios_file, unsigned(mem.bios_file_crc));
        return text;
    }
    return "";
}

// Numbers without a fixed text, 0 and 4 among them, give an empty string and not null, so the
// result can be used as it is.
const char* lobby_bios_text(int line) {
    switch (line) {
        case 1:
            return "Host has selected OpenBIOS for this session.\nNote: Save states are not cross compatible with "
                   "SCPH1001 and OpenBIOS sessions";
        case 2:
            return "All users agree on proprietary BIOS SCPH1001.bin for this session.\nNote: Save states are not "
                   "cross compatible with SCPH1001 and OpenBIOS sessions";
        case 3:
            return "1 or more users lacks proprietary BIOS, using OpenBIOS for this session instead.\nNote: Save "
                   "states are not cross compatible with SCPH1001 and OpenBIOS sessions";
        default: return "";
    }
}

// Manual delay in frames: 1 becomes 2 and 25 becomes 20.
int lobby_clamp_delay(int v) { return std::clamp(v, 2, 20); }
// Shares the lower bound with the delay but stops at 16.
int lobby_clamp_prediction(int v) { return std::clamp(v, 2, 16); }
bool lobby_is_wide(float avail) { return avail >= 920.0f; }

// Clears what belongs to a single room. The probed public address belongs to the machine and is
// kept.
void lobby_page_reset() {
    s_swap_decline_until = 0;
    s_lobby_rom_dismissed = false;
}

// Tells whether somebody else wrote since the chat was last seen, and notices when the chat has
// started over. It changes the stored marks, so draw_lobby_chat also calls it just for that
// effect.
bool lobby_chat_unread(LauncherModel* m, const MorvekLauncherCNetplayCallbacks* cb) {
    LauncherNetplayUi& u = m->np;
    if (!cb || !cb->chat_count || !cb->chat_get) {
        u.lobby_chat_last = 0;
        return false;
    }
    const int n = cb->chat_count(cb->context);
    // last follows every message that can be read, while last_other follows only those that can
    // count as unread.
    int last = 0, last_other = 0;
    bool read = false, other = false;
    for (int i = 0; i < n; ++i) {
        MorvekLauncherCNetplayChatMessage msg{};
        if (!cb->chat_get(cb->context, i, &msg)) continue;
        read = true;
        last = msg.sequence;
        msg.account_id[sizeof msg.account_id - 1] = '\0';
        // The player's own lines, system lines and lines from ignored accounts do not count as
        // unread, yet they have already moved last forward above.
        if (msg.own || msg.system || (msg.account_id[0] && morvek_moderation_is_ignored(msg.account_id))) continue;
        other = true;
        last_other = msg.sequence;
    }
    // Sequence numbers that fall below the last known one mean a different chat. If the last was
    // 12 and the newest is now 3, the seen mark returns to 0, as otherwise the new room's first
    // messages would pass for read.
    if (!read || last < u.lobby_chat_last) u.lobby_chat_seen = 0;
    u.lobby_chat_last = n > 0 ? last : 0;
    // With the seen mark at 5, a message 7 from somebody else is unread; an own message 8 after it
    // changes nothing.
    return other && last_other - u.lobby_chat_seen > 0;
}

// Draws the chat panel if the layer can send, count and read messages, and a short notice
// otherwise. An embedded panel goes without the "CHAT" heading. The seen mark is passed by
// pointer, so the panel works on the same number that lobby_chat_unread compares.
void draw_lobby_chat(LauncherModel* m, const LauncherTheme& th, const MorvekLauncherCNetplayCallbacks* cb,
                     bool embedded) {
    LauncherNetplayUi& u = m->np;
    if (cb->chat_send && cb->chat_count && cb->chat_get) {
        // A chat that started over (another room) starts the seen number
        // over too; the mark itself belongs to the side tabs, which only a
        // game with a cartridge library shows.
        lobby_chat_unread(m, cb);
        ChatPanelIo io{cb->context, cb->chat_send, cb->chat_count, cb->chat_get};
        draw_chat_panel(m, th, io, "lobby_chat", embedded ? nullptr : "CHAT",
                        "Say hello \xE2\x80\x94 everyone in the room sees this.", "Message the lobby\xE2\x80\xA6",
                        "Chat is not available in this room.", u.lobby_chat_input, &u.lobby_chat_seen,
                        &u.lobby_chat_focus);
        return;
    }
    ImGui::TextColored(lobby_page_col(th.accent2), "CHAT");
    ImGui::Spacing();
    muted_wrapped(th, "This build does not have lobby chat.");
}

// Returns this machine's public address, asking the layer only on the first call because the room
// codes are drawn every frame. A failure is remembered too, as "Unavailable". The pointer refers
// to a static buffer that the caller does not own.
const char* lobby_external_address(LauncherModel* m) {
    const MorvekLauncherCNetplayCallbacks* cb = lobby_page_table(m);
    if (!s_external_probed) {
        s_external_probed = true;
        if (!cb || !cb->external_ip || !cb->external_ip(cb->context, s_external_ip, sizeof s_external_ip) ||
            !s_external_ip[0])
            std::snprintf(s_external_ip, sizeof s_external_ip, "Unavailable");
    }
    return s_external_ip;
}

// Text such as "2 / 4 watching". The count is held between 0 and the capacity, so a reported 7 in
// a room for 4 reads "4 / 4 watching". Without spectator seats or a callback the text is empty and
// the caller draws nothing.
std::string lobby_spectator_count_text(const MorvekLauncherCNetplayCallbacks* cb, const LobbySnapshot& snap) {
    if (!cb || !cb->lobby_spectator_count || snap.spectator_capacity <= 0) return {};
    const int count = std::clamp(int(cb->lobby_spectator_count(cb->context)), 0, snap.spectator_capacity);
    return std::to_string(count) + " / " + std::to_string(snap.spectator_capacity) + " watching";
}

// Worded differently for the host and for the guests, and empty when the host has a player seat.
const char* lobby_host_spectating_text(const LobbySnapshot& snap) {
    if (!host_spectating(snap)) return "";
    return snap.is_host ? "You are hosting from the spectator table: you keep save states and the host controls; your "
                          "controller is not in the game."
                        : "The host is spectating and still runs the match.";
}

// A missing table or callback is treated as an ordinary player who is waiting.
const char* lobby_guest_wait_text(const MorvekLauncherCNetplayCallbacks* cb) {
    if (cb && cb->local_is_spectator && cb->local_is_spectator(cb->context))
        return "Watching \xE2\x80\x94 the host starts\xE2\x80\xA6";
    return "Waiting for the host to start\xE2\x80\xA6";
}

// Only the host of a room that is not on the LAN gets an address; everybody else gets an empty
// string, as does a host whose lookup fails.
std::string lobby_room_internet_address(LauncherModel* m) {
    const MorvekLauncherCNetplayCallbacks* cb = lobby_page_table(m);
    char out[64] = "";
    if (!cb || m->np.room_is_lan || !cb->external_ip || !cb->is_host || !cb->is_host(cb->context)) return {};
    return cb->external_ip(cb->context, out, sizeof out) ? std::string(out) : std::string();
}

// Shared by the room-code card and the settings popup. It shows one code for the local network and
// one for the internet, both made from the same port, and explains when either cannot be made.
void draw_lobby_room_codes(LauncherModel* m, const LauncherTheme& th, const char* lan_host, const char* port) {
    // Called for its side effect: it fills s_external_ip, which the internet code below reads
    // directly.
    lobby_external_address(m);
    char code[128];
    ImGui::TextColored(lobby_page_col(th.text_muted), "LAN room code (same network)");
    // The buffer is used only when np_room_code_for succeeds, and the second code then overwrites
    // it, which is fine because the first row has already been drawn.
    if (lan_host && *lan_host && np_room_code_for(lan_host, port, code, sizeof code))
        copy_row(m, "##lobby_lan_code", "LAN room code (same network)", code);
    else ImGui::TextColored(lobby_page_col(th.warn), "No IPv4 LAN address for this room.");
    ImGui::TextColored(lobby_page_col(th.text_muted), "Internet room code");
    // "Unavailable" is the marker for a failed probe and must not be turned into a code.
    if (s_external_ip[0] && std::strcmp(s_external_ip, "Unavailable") != 0 &&
        np_room_code_for(s_external_ip, port, code, sizeof code)) {
        copy_row(m, "##lobby_wan_code", "Internet room code", code);
    } else {
        ImGui::PushStyleColor(ImGuiCol_Text, lobby_page_col(th.warn));
        ImGui::TextWrapped(
            "Internet code unavailable (no public IPv4 address found). Players on your network can use "
            "the LAN code.");
        ImGui::PopStyleColor();
    }
    // The codes are worked out anew each frame, so the new words show up on the next one.
    if (ImGui::Button("New code")) np_new_room_salt();
    hover_tip("Make different words for the same room, e.g. after a code was shown on stream.");
    ImGui::SameLine();
    const float h = ImGui::GetFrameHeight();
    // Built by hand and not with help_button because this tip contains the room's port, which has
    // to be formatted in.
    ImGui::Button("?##room_code_help", ImVec2(h, h));
    if (imgui_compat::IsItemHoveredFor(0.4f, ImGui::GetTime())) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(360);
        ImGui::Text(
            "Send a room code instead of your address: friends paste it into Join Direct.\n\nSame network: the "
            "LAN room code.\nOver the internet: the Internet room code. Forward UDP port %s on your router to "
            "this PC first (Port Forwarding, Virtual Server or NAT, depending on the router).\n\nA code hides "
            "your address at a glance (stream, chat) but is not encryption: whoever has it can connect. New "
            "code changes the words. Leave the room open while they join.",
            port && *port ? port : "7777");
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
}

void lobby_pick_game_rom(LauncherModel* m) {
    LauncherPickRequest r;
    r.title = "Select game disc";
    r.patterns = {"*.cue", "*.bin", "*.iso", "*.chd"};
    r.filter_label = "PS1 disc image";
    r.start_path = m->image_path;
    // Runs when the picker finishes, perhaps many frames later, so the model must outlive the
    // picker. An empty or null path leaves the current disc as it is.
    r.done = [m](const char* path) {
        if (path && *path) launcher_model_set_rom(m, path);
    };
    launcher_pick_open(m, std::move(r));
}

// The player's own way out of a room. It clears the room's interface state, tells the layer and
// returns to the browser in one go, so np_lobby_follow_up finds the view already changed.
void np_lobby_leave(LauncherModel* m) {
    const MorvekLauncherCNetplayCallbacks* cb = lobby_page_table(m);
    lobby_page_reset();
    LauncherNetplayUi& u = m->np;
    // Where the layer has no in_lobby callback this flag is the only sign of being in a room, so
    // leaving it set would bring the lobby page straight back.
    u.room_is_lan = false;
    u.lobby_settings_open = u.lobby_mods_open = false;
    u.room_max_players = 0;
    if (cb && cb->leave) cb->leave(cb->context, 0);
    launcher_model_set_view(m, LAUNCHER_PAGE_NETPLAY);
    // Makes the room list count as not requested yet.
    u.list_requested = false;
}

void launcher_page_lobby(const LauncherPageFrame& frame) { draw_lobby_body(frame.model, *frame.theme); }

// In a room the lobby page shows; out of one it goes back to the browser.
void np_lobby_follow_up(LauncherModel* m) {
    const MorvekLauncherCNetplayCallbacks* cb = lobby_page_table(m);
    if (!cb) return;
    LauncherNetplayUi& u = m->np;
    // Uses the layer's answer where there is one, so joining and losing a room are both noticed
    // here without either having to switch the page.
    const bool in_room = cb->in_lobby ? cb->in_lobby(cb->context) != 0 : u.room_is_lan;
    if (in_room && m->view != LAUNCHER_PAGE_LOBBY) {
        launcher_model_set_view(m, LAUNCHER_PAGE_LOBBY);
        // A new room has its own settings, so the host's one-time read in sync_settings has to
        // happen again.
        u.lobby_settings_synced = false;
    } else if (!in_room && m->view == LAUNCHER_PAGE_LOBBY) {
        // The room ended without np_lobby_leave having changed the view, so the same flags are
        // cleared here before the browser returns. The layer is not told to leave, as it already
        // reports being out.
        u.room_is_lan = false;
        u.lobby_settings_open = u.lobby_mods_open = false;
        u.lobby_settings_synced = false;
        u.list_requested = false;
        launcher_model_set_view(m, LAUNCHER_PAGE_NETPLAY);
    }
}
