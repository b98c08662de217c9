// "Host Lobby" and "Join Direct": opening a room on a UDP port (on the local
// network with a room code, or on the lobby server) and joining one from the
// room code or address a friend sent.
#include <imgui.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher_model.h"
#include "launcher_netplay.h"
#include "launcher_theme.h"

// The direct box's room-code field; the script's join-box= fills it too.
char g_np_room_code_input[128];

namespace {

ImVec4 room_modals_col(const float c[4]) { return ImVec4(c[0], c[1], c[2], c[3]); }
constexpr ImGuiWindowFlags kRoomModal = ImGuiWindowFlags_AlwaysAutoResize;

// The reason the last create attempt failed. It outlives the frame so that it stays readable, and
// is cleared on success, on Cancel and whenever the host popup is not showing.
char host_create_status[160];

// Null means netplay is unavailable, and both modals then draw nothing. Single callbacks in the
// table can be null too, so optional ones are tested where they are used.
const MorvekLauncherCNetplayCallbacks* room_modals_table(const LauncherModel* m) {
    return m->netplay_available ? m->netplay : nullptr;
}

// True when the popup was opened this frame.
bool room_open_while(const char* id, bool flag, float width) {
    // Turns a flag that stays set into one OpenPopup call. Whoever closes the popup must also
    // clear the flag, or the next frame opens it again.
    if (!flag || ImGui::IsPopupOpen(id)) return false;
    ImGui::OpenPopup(id);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // Placement applies to the next window begun, so this must run before BeginPopupModal. The 0.5
    // pivot centres the popup on the main viewport, and the Appearing condition leaves it alone on
    // later frames.
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
    if (width > 0) ImGui::SetNextWindowSize(ImVec2(width, 0), ImGuiCond_Appearing);
    return true;
}

void room_wrapped(float w, const float c[4], const char* text) {
    // The wrap position is measured from the window's left edge, not from the cursor, so the
    // cursor's x is added to get a text column w wide.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + w);
    ImGui::TextColored(room_modals_col(c), "%s", text);
    ImGui::PopTextWrapPos();
}

// A whole decimal number 1..65535.
bool port_ok(const char* text) {
    // Refuses the text as soon as the value passes 65535, so long input cannot overflow v. Unlike
    // the port parsing for room codes, one stray character fails the whole text.
    if (!text || !*text) return false;
    long v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
        if (v > 65535) return false;
    }
    return v >= 1;
}

// The two strings are placeholders that can stand in host_ip instead of an address.
// host_address_row compares with the same spellings, so they must change together.
bool host_ip_ok(const char* ip) {
    return ip[0] && std::strcmp(ip, "Unavailable") != 0 && std::strcmp(ip, "Detecting...") != 0;
}

// Runs inside the open Host Lobby popup, which CloseCurrentPopup at the end relies on. Every
// failure returns early, leaving the popup open. The port, room code salt and saved settings
// change only after create has succeeded.
void create_lobby(LauncherModel* m, const MorvekLauncherCNetplayCallbacks* np) {
    LauncherNetplayUi& u = m->np;
    if (np->name_check && m->lobby_name[0] && np->name_check(np->context, m->lobby_name)) {
        // This message goes to host_message, drawn below the name field and cleared by the next
        // edit there. The other failures use host_create_status at the bottom of the popup.
        np_copy_utf8(u.host_message, sizeof u.host_message, "That lobby name can't be used. Please rename the lobby.");
        return;
    }
    if (!np_disc_ok(m)) {
        const char* why = np_disc_message(m);
        np_copy_utf8(host_create_status, sizeof host_create_status,
                     why && *why ? why : "Disc TOC not valid for netplay.");
        return;
    }
    if (!np->create) return;
    if (!u.host_lan) np_connect_and_list(m);
    char endpoint[96];
    std::snprintf(endpoint, sizeof endpoint, "%s:%s", m->host_ip[0] ? m->host_ip : "127.0.0.1",
                  m->host_port[0] ? m->host_port : "7777");
    const int wanted = launcher_endpoint_port(endpoint);
    if (!u.host_lan) {
        // An online room may move to another free port, which is then written into the endpoint. A
        // LAN room keeps the port that was typed and reports an error if it is taken.
        const int port = launcher_udp_find_free_port(wanted, 32);
        if (port < 0) {
            std::snprintf(host_create_status, sizeof host_create_status, "No free UDP port near %s. Try again.",
                          m->host_port);
            return;
        }
        launcher_endpoint_set_port(endpoint, sizeof endpoint, port);
    } else if (!launcher_udp_port_available(wanted)) {
        std::snprintf(host_create_status, sizeof host_create_status,
                      "Port %s is already in use. Choose a different port for this LAN lobby.", m->host_port);
        return;
    }
    const char* name = m->lobby_name[0] ? m->lobby_name : "Netplay Lobby";
    const int max = np_clamp_host_max_players(m);
    // The play options are handed over before create, so they are in place when the room is made.
    // Each is skipped when its callback is missing.
    if (np->rollback_set) np->rollback_set(np->context, m->rollback ? 1 : 0);
    if (np->input_prediction_set) np->input_prediction_set(np->context, m->input_prediction);
    if (np->input_delay_set) np->input_delay_set(np->context, m->input_delay);
    const int r = np->create(np->context, name, endpoint, u.host_password, &m->settings, u.host_lan ? 1 : 0, max);
    // Ends the buffer again after create has had it, since the lines below read it as a string.
    endpoint[sizeof endpoint - 1] = '\0';
    // The port was free a moment ago, but another program can take it before create does, so this
    // result gets the same messages as the earlier port checks.
    if (r == -4) {
        if (u.host_lan)
            std::snprintf(host_create_status, sizeof host_create_status,
                          "Port %s is already in use. Choose a different port for this LAN lobby.", m->host_port);
        else
            std::snprintf(host_create_status, sizeof host_create_status, "No free UDP port near %s. Try again.",
                          m->host_port);
        return;
    }
    if (r != 0) {
        np_copy_utf8(host_create_status, sizeof host_create_status, "Could not create lobby.");
        return;
    }
    // Takes the port back from the endpoint, because an online room may have moved from 7777 to,
    // say, 7779. This must come before the settings are saved, so that the real port is stored.
    if (const char* colon = std::strrchr(endpoint, ':')) np_copy_utf8(m->host_port, sizeof m->host_port, colon + 1);
    np_copy_utf8(u.lan_address, sizeof u.lan_address, endpoint);
    // Each new room gets a different salt from the last, so its code starts with a different word
    // even if address and port are the same.
    np_new_room_salt();
    np_copy_utf8(u.preferred_ip, sizeof u.preferred_ip, m->host_ip);
    np_save_network_settings(m);
    u.room_max_players = max;
    host_create_status[0] = '\0';
    // A room meant for the lobby server also counts as LAN when the server is not connected, or
    // when the table has no way to tell.
    u.room_is_lan = u.host_lan || (np->connected ? !np->connected(np->context) : true);
    u.host_open = false;
    ImGui::CloseCurrentPopup();
}

void host_address_row(LauncherModel* m) {
    LauncherNetplayUi& u = m->np;
    char masked[64];
    // Placeholders are shown as they are and real addresses are masked. The result can point into
    // masked, which the next call overwrites, so it must be used or copied at once.
    const auto shown = [&](const char* ip) -> const char* {
        if (!std::strcmp(ip, "Unavailable") || !std::strcmp(ip, "Detecting...")) return ip;
        np_masked_address(ip, masked, sizeof masked);
        return masked;
    };
    if (ImGui::BeginTable("##host_lan_conn", 2)) {
        ImGui::TableSetupColumn("ip", ImGuiTableColumnFlags_WidthFixed, 300);
        ImGui::TableSetupColumn("port", ImGuiTableColumnFlags_WidthFixed, 120);
        ImGui::TableNextColumn();
        ImGui::TextUnformatted("Network for this room");
        ImGui::TableNextColumn();
        ImGui::TextUnformatted("Port");
        ImGui::TableNextColumn();
        ImGui::SetNextItemWidth(-1);
        // With fewer than two addresses there is nothing to choose, so a read-only copy of the
        // masked text is shown and host_ip itself is not touched.
        if (u.address_count < 2) {
            char ro[64];
            np_copy_utf8(ro, sizeof ro, shown(m->host_ip));
            ImGui::InputText("##host_ip", ro, sizeof ro, ImGuiInputTextFlags_ReadOnly);
        } else {
            int current = 0;
            for (int i = 0; i < u.address_count; ++i)
                if (!std::strcmp(u.addresses[i].address, m->host_ip)) current = i;
            char label[160];
            // Every call writes into the same label buffer, so the text is good only until the
            // next call. That is enough here, because each widget uses its label before another
            // entry is built.
            auto entry = [&](int i) {
                const MorvekLauncherCNetplayLocalAddress& a = u.addresses[i];
                np_masked_address(a.address, masked, sizeof masked);
                if (a.label[0]) std::snprintf(label, sizeof label, "%s (%s)", a.label, masked);
                else std::snprintf(label, sizeof label, "Network adapter (%s)", masked);
                return label;
            };
            if (ImGui::BeginCombo("##host_ip", entry(current))) {
                for (int i = 0; i < u.address_count; ++i) {
                    ImGui::PushID(i);
                    if (ImGui::Selectable(entry(i), i == current)) {
                        // The full address is stored, not the masked label. It is also kept as the
                        // preferred one and saved at once, so the choice holds even if the popup
                        // is cancelled.
                        np_copy_utf8(m->host_ip, sizeof m->host_ip, u.addresses[i].address);
                        np_copy_utf8(u.preferred_ip, sizeof u.preferred_ip, u.addresses[i].address);
                        np_save_network_settings(m);
                    }
                    ImGui::PopID();
                }
                ImGui::EndCombo();
            }
        }
        ImGui::TableNextColumn();
        ImGui::SetNextItemWidth(-1);
        ImGui::InputText("##host_port", m->host_port, sizeof m->host_port, ImGuiInputTextFlags_CharsDecimal);
        // Saves when the user leaves the field after a change, not at each keystroke.
        if (ImGui::IsItemDeactivatedAfterEdit()) np_save_network_settings(m);
        ImGui::EndTable();
    }
}

// The lobby-type row, when the game offers room kinds: true when shown.
bool lobby_type_row(LauncherModel* m, const LauncherTheme& th, const MorvekLauncherCNetplayCallbacks* np) {
    // The chosen kind lives behind the callbacks and is read again every frame. A true result
    // tells max_players_row that the player count follows from the kind and must not be edited.
    if (!np->lobby_is_psx_link || !np->lobby_is_psx_link(np->context)) return false;
    static const char* const kKinds[2] = {"Standard \xE2\x80\x94 1 console, 2 players",
                                          "PSX-Link \xE2\x80\x94 2 consoles, 4 players"};
    const int kind = np->lobby_console_layout && np->lobby_console_layout(np->context) == 1 ? 1 : 0;
    ImGui::TextUnformatted("Lobby Type");
    ImGui::SetNextItemWidth(220);
    if (ImGui::BeginCombo("##host_lobby_kind", kKinds[kind])) {
        // Selectable comes first in the condition, so both entries are drawn even when there is no
        // setter to call.
        for (int k = 0; k < 2; ++k)
            if (ImGui::Selectable(kKinds[k], k == kind) && np->lobby_console_layout_set)
                np->lobby_console_layout_set(np->context, k);
        ImGui::EndCombo();
    }
    if (kind == 1) {
        ImGui::SameLine();
        ImGui::TextColored(room_modals_col(th.text_muted), "P1/P2 on console A, P3/P4 on console B");
    }
    // Set on every frame, overriding any earlier choice. max_players_row runs next and can still
    // lower it, so 4 becomes 2 if the room limit is 2.
    m->host_max_players = kind == 1 ? 4 : 2;
    ImGui::Spacing();
    return true;
}

void max_players_row(LauncherModel* m, const LauncherTheme& th, const MorvekLauncherCNetplayCallbacks* np, bool typed,
                     int kind) {
    LauncherNetplayUi& u = m->np;
    // g is the limit for the current LAN setting and h the online limit. They are compared below
    // to tell a LAN host when going online would allow more players.
    const int g = np_room_max_players_for(m, u.host_lan);
    const int l = g < 8 ? g : 8, h = np_room_max_players_for(m, false);
    // Clamping first makes sure the preview shows a number the list offers, for instance after a
    // switch to LAN lowered the limit.
    np_clamp_host_max_players(m);
    ImGui::TextUnformatted("Max Players");
    ImGui::SetNextItemWidth(140);
    // The combo is greyed out when 2 is the only choice or when the lobby type has set the count.
    const bool fixed = g <= 2 || typed;
    if (fixed) ImGui::BeginDisabled();
    char preview[8];
    std::snprintf(preview, sizeof preview, "%d", m->host_max_players);
    if (ImGui::BeginCombo("##host_max_players", preview)) {
        for (int n = 2; n <= l; ++n) {
            std::snprintf(preview, sizeof preview, "%d", n);
            if (!ImGui::Selectable(preview, n == m->host_max_players)) continue;
            m->host_max_players = n;
            // A game can tie rollback to the player count: 0 turns it off, a positive answer turns
            // it on, and a negative one or a missing callback leaves the setting alone.
            const int r = np->room_rollback_for ? np->room_rollback_for(np->context, n) : -1;
            if (r >= 0) m->rollback = r != 0;
        }
        ImGui::EndCombo();
    }
    if (fixed) ImGui::EndDisabled();
    // With a LAN limit of 4 and an online limit of 8, this says that LAN rooms are 4-player and
    // that hosting online allows 8.
    if (!fixed && u.host_lan && l < h) {
        ImGui::SameLine();
        ImGui::TextColored(room_modals_col(th.text_muted), "(LAN / Direct IP rooms are %d-player)", l);
        ImGui::TextColored(room_modals_col(th.text_muted), "Host online for up to %d players.", h);
    } else if (fixed) {
        ImGui::SameLine();
        ImGui::TextColored(room_modals_col(th.text_muted), "%s",
                           !typed      ? "(this game is 2-player)"
                           : kind == 1 ? "(set by lobby type)"
                                       : "(one console seats 2)");
    }
    // Offered only for online rooms, and only when the setting can be both read and written. The
    // callbacks hold the value, so the checkbox works on a copy made each frame.
    if (np->allow_spectators_get && np->allow_spectators_set && !u.host_lan) {
        ImGui::Spacing();
        bool on = np->allow_spectators_get(np->context) != 0;
        if (ImGui::Checkbox("Allow Spectators", &on)) np->allow_spectators_set(np->context, on ? 1 : 0);
        ImGui::SameLine();
        ImGui::TextColored(room_modals_col(th.text_muted), "up to %d, on top of the players", 4);
    }
}

}  // namespace

void draw_netplay_host_modal(LauncherModel* m, const LauncherTheme& th) {
    const MorvekLauncherCNetplayCallbacks* np = room_modals_table(m);
    if (!np) return;
    LauncherNetplayUi& u = m->np;
    room_open_while("Host Lobby", u.host_open, 520);
    if (!ImGui::BeginPopupModal("Host Lobby", nullptr, kRoomModal)) {
        // Reached on each frame without the popup, so an old error does not show up when it is
        // opened again.
        host_create_status[0] = '\0';
        return;
    }
    ImGui::TextColored(room_modals_col(th.text_muted), "Lobby name");
    ImGui::SetNextItemWidth(430);
    // InputText returns true on the frame the text changes, which drops the complaint about the
    // old name. Otherwise a pending complaint is drawn below the field.
    if (ImGui::InputText("##host_lobby_name", m->lobby_name, sizeof m->lobby_name)) u.host_message[0] = '\0';
    else if (u.host_message[0]) room_wrapped(430, th.warn, u.host_message);
    ImGui::Spacing();
    const bool typed = lobby_type_row(m, th, np);
    // Read again after the row above, because the user may have just picked another kind there.
    const int kind = typed && np->lobby_console_layout && np->lobby_console_layout(np->context) == 1 ? 1 : 0;
    max_players_row(m, th, np, typed, kind);
    ImGui::Spacing();
    host_address_row(m);
    ImGui::Spacing();
    ImGui::TextColored(room_modals_col(th.text_muted), "Password (optional)");
    ImGui::SetNextItemWidth(430);
    ImGui::InputText("##host_password", u.host_password, sizeof u.host_password, ImGuiInputTextFlags_Password);
    ImGui::Spacing();
    if (ImGui::Button("Cancel", ImVec2(120, 0))) {
        u.host_open = false;
        host_create_status[0] = '\0';
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    const bool disc = np_disc_ok(m);
    const bool can = port_ok(m->host_port) && host_ip_ok(m->host_ip) && disc;
    if (!can) ImGui::BeginDisabled();
    if (ImGui::Button("Create Lobby", ImVec2(150, 0)) && can) create_lobby(m, np);
    if (!can) ImGui::EndDisabled();
    // Refers to the last item, so it must stay right after the Create button. ImGui reports no
    // hover on disabled items without this flag, and a missing disc is what disables the button.
    if (!disc && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        const char* why = np_disc_message(m);
        ImGui::SetTooltip("%s", why && *why ? why : "Mount the supported .cue dump for netplay.");
    }
    // Drawn after the button is handled, so a failure in create_lobby shows up in the same frame.
    if (host_create_status[0]) room_wrapped(460, th.warn, host_create_status);
    ImGui::EndPopup();
}

void draw_netplay_direct_modal(LauncherModel* m, const LauncherTheme& th) {
    const MorvekLauncherCNetplayCallbacks* np = room_modals_table(m);
    if (!np) return;
    LauncherNetplayUi& u = m->np;
    const bool appeared = room_open_while("Join Direct", u.direct_open, 0);
    if (!ImGui::BeginPopupModal("Join Direct", nullptr, kRoomModal)) return;
    room_wrapped(460, th.text,
                 "Join a friend's room with the room code they send you. The host creates the room with LAN/Direct IP "
                 "Only checked and keeps the waiting room open. Same network: use their LAN room code. Over the "
                 "internet: their Internet room code (the host forwards the UDP port). Rooms on your own network also "
                 "appear in the lobby list.");
    ImGui::Spacing();
    ImGui::TextColored(room_modals_col(th.text_muted), "Room code");
    ImGui::SetNextItemWidth(388 - ImGui::GetStyle().ItemSpacing.x);
    // Focus goes to the next widget, so this must stand directly before the input field. Doing it
    // on each frame would keep pulling focus back from the password field.
    if (appeared) ImGui::SetKeyboardFocusHere();
    const bool enter = ImGui::InputTextWithHint("##room_code", "WORD-WORD-WORD-WORD-WORD-WORD", g_np_room_code_input,
                                                sizeof g_np_room_code_input, ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::SameLine();
    if (ImGui::Button("Paste", ImVec2(72, 0))) {
        const char* clip = ImGui::GetClipboardText();
        np_copy_utf8(g_np_room_code_input, sizeof g_np_room_code_input, clip ? clip : "");
        // The field is a single line, so line breaks from a pasted chat message become spaces,
        // which still separate the words.
        for (char* p = g_np_room_code_input; *p; ++p)
            if (*p == '\n' || *p == '\r') *p = ' ';
    }
    char message[160] = {};
    // The text is resolved anew on every frame, so the verdict below follows the typing and no
    // separate check is needed when joining.
    const int kind = np_resolve_room_code(g_np_room_code_input, m->direct_address, sizeof m->direct_address,
                                          m->direct_port, sizeof m->direct_port, message, sizeof message);
    if (kind) {
        ImGui::TextColored(room_modals_col(th.good), "%s",
                           kind == 1 ? "Room code OK - ready to join." : "Address entered - ready to join.");
    } else {
        // A failed resolve leaves the old address in place. Without clearing it, the button would
        // still join the last room that resolved, although the field now says something else.
        m->direct_address[0] = '\0';
        // An empty field gets the prompt in the muted colour, while text that does not resolve
        // gets the warning colour.
        ImGui::TextColored(room_modals_col(g_np_room_code_input[0] ? th.warn : th.text_muted), "%s", message);
    }
    ImGui::Spacing();
    ImGui::TextColored(room_modals_col(th.text_muted), "Password (optional)");
    ImGui::SetNextItemWidth(280);
    ImGui::InputText("##direct_password", u.join_password, sizeof u.join_password, ImGuiInputTextFlags_Password);
    if (u.status[0]) ImGui::TextColored(room_modals_col(th.warn), "%s", u.status);
    ImGui::Spacing();
    if (ImGui::Button("Cancel", ImVec2(120, 0))) {
        u.direct_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    const bool can = m->direct_address[0] && port_ok(m->direct_port) && np->join;
    if (!can) ImGui::BeginDisabled();
    const bool clicked = ImGui::Button("Join Direct", ImVec2(140, 0));
    if (!can) ImGui::EndDisabled();
    // Disabling covers only the button, and Enter in the code field still arrives, so can is
    // tested again here.
    if (can && (clicked || enter)) {
        char target[128], bind[64];
        std::snprintf(target, sizeof target, "lan:%s:%s", m->direct_address[0] ? m->direct_address : "127.0.0.1",
                      m->direct_port[0] ? m->direct_port : "7777");
        // Fills bind with the guest's own local endpoint for the join call. A nonzero result means
        // none was found, and the join is not tried.
        if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
            np_set_status(m, "No free UDP port near 7778. Try again.");
        } else {
            const int r = np->join(np->context, target, u.join_password, bind);
            if (r == 0) {
                // Every direct join counts as a LAN room, even one made across the internet, so
                // the LAN player limit applies below.
                u.room_is_lan = true;
                np_copy_utf8(u.lan_address, sizeof u.lan_address, target + 4);
                u.room_max_players = np_room_max_players_for(m, true);
                np_set_status(m, "");
                u.direct_open = false;
                ImGui::CloseCurrentPopup();
            } else {
                // A failed join keeps the popup and its fields, so the user can correct the
                // password or the code and try again.
                np_set_status(m, r == -2   ? "Incorrect password."
                                 : r == -3 ? "No response from that room. Check the host is in the waiting room, the "
                                             "code is the right one (LAN or Internet), UDP is forwarded, and the "
                                             "firewall allows the game port."
                                           : "Could not join (lobby full, already started, or game/version mismatch).");
            }
        }
    }
    ImGui::EndPopup();
}
