// The netplay modals: automatch with its "Match found" answer, the player
// name, the message report, and the context menu on a player's name.
#include <imgui.h>

#include <cstdio>
#include <cstring>

#include "launcher_model.h"
#include "launcher_netplay.h"
#include "mnet_moderation.h"
#include "launcher_pages.h"
#include "launcher_theme.h"

namespace {

// The parameter is only a pointer to the compiler, so each colour passed in must really hold four
// floats, in the order red, green, blue, alpha.
ImVec4 modals_col(const float c[4]) { return ImVec4(c[0], c[1], c[2], c[3]); }
constexpr ImGuiWindowFlags kModal = ImGuiWindowFlags_AlwaysAutoResize;

// Needs a model that is not null. A null result means that no netplay dialog is drawn and that the
// player menu offers no report.
const MorvekLauncherCNetplayCallbacks* modals_table(const LauncherModel* m) {
    return m->netplay_available ? m->netplay : nullptr;
}

// Must come before the window's Begin call, since ImGui applies it to the next window. The half
// pivot puts the window's middle on the point: a 1280 by 720 viewport at the origin gives 640,
// 360. Setting it only on appearing lets the player drag the window afterwards.
void centre_next() {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
}

// Called each frame with the dialog's flag, straight before its BeginPopupModal so that the
// position reaches the right window. It opens but does not close: code that closes a dialog must
// clear the flag too, or the dialog opens again on the next frame.
void open_while(const char* id, bool flag) {
    if (flag && !ImGui::IsPopupOpen(id)) {
        ImGui::OpenPopup(id);
        centre_next();
    }
}

void wrapped(float w, const float c[4], const char* text) {
    // ImGui wants the wrap point as an x position within the window, so the width is added to
    // where the text starts.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + w);
    // The text goes through "%s" because it may come from the server or an error message, where a
    // percent sign must not be read as a format.
    ImGui::TextColored(modals_col(c), "%s", text);
    ImGui::PopTextWrapPos();
}

// Pairs the word sent to the server with the text shown in the combo box. The two can differ, so
// changing a label does not change what a report says to the server.
struct Reason {
    const char* key;
    const char* label;
};
// The model stores a reason as an index into this table. The count 7 and the last index 6 are
// written out again in report_modal and np_report_reason_key, so a new entry has to be added in
// all three places.
constexpr Reason kReasons[7] = {
    {"harassment", "Harassment"},
    {"hate_speech", "Hate speech"},
    {"threats", "Threats"},
    {"sexual_content", "Sexual content"},
    {"spam", "Spam"},
    {"cheating_claim", "Cheating claim"},
    {"other", "Something else"},
};

// Draws two dialogs: the queue picker, opened by the player's flag, and the answer to a found
// match, opened by the backend's state. The second part returns early when its popup is closed, so
// anything added after it would often be skipped.
void automatch_modal(LauncherModel* m, const LauncherTheme& th, const MorvekLauncherCNetplayCallbacks* np) {
    LauncherNetplayUi& u = m->np;
    open_while("Automatch", u.automatch_open);
    if (ImGui::BeginPopupModal("Automatch", nullptr, kModal)) {
        wrapped(460, th.text,
                "Pick a queue. The server owns these settings for the whole match -- both players agreed to them "
                "by queueing here, so neither side can change them once a pair is found.");
        ImGui::Spacing();
        const int n = np->automatch_ruleset_count ? np->automatch_ruleset_count(np->context) : 0;
        if (n <= 0) ImGui::TextColored(modals_col(th.warn), "This server has no automatch queues.");
        for (int i = 0; i < n; ++i) {
            MorvekLauncherCNetplayRuleset r{};
            // An entry that cannot be read is passed over before PushID, so each pushed ID still
            // meets its PopID below.
            if (!np->automatch_ruleset_get || !np->automatch_ruleset_get(np->context, i, &r)) continue;
            r.id[sizeof r.id - 1] = r.name[sizeof r.name - 1] = '\0';
            r.description[sizeof r.description - 1] = r.release[sizeof r.release - 1] = '\0';
            // Queues may share a name, and ImGui tells buttons apart by label. The index keeps
            // each button its own.
            ImGui::PushID(i);
            if (ImGui::Button(r.name[0] ? r.name : r.id, ImVec2(280, 34))) {
                np_automatch_queue(m, r.id);
                // Flag and popup are cleared together on a pick as well as on Cancel; leaving the
                // flag set would make open_while bring the picker back.
                u.automatch_open = false;
                ImGui::CloseCurrentPopup();
            }
            if (r.description[0]) ImGui::TextColored(modals_col(th.text_muted), "%s", r.description);
            if (r.release[0]) ImGui::TextColored(modals_col(th.text_muted), "Release %s", r.release);
            ImGui::PopID();
            ImGui::Spacing();
        }
        if (ImGui::Button("Cancel", ImVec2(120, 0))) {
            u.automatch_open = false;
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }

    // State 2 asks this player for an answer and state 3 waits for the other one. A backend
    // without the callback counts as 0, which shows no answer dialog.
    const int s = np->automatch_state ? np->automatch_state(np->context) : 0;
    if (s == 2 || s == 3) {
        // The latch opens the popup once per match. Going from 2 to 3 keeps the same window, and
        // any other state clears the latch so that the next match can open it again.
        if (!u.match_found_latch) {
            u.match_found_latch = true;
            ImGui::OpenPopup("Match found");
            centre_next();
        }
    } else {
        u.match_found_latch = false;
    }
    if (!ImGui::BeginPopupModal("Match found", nullptr, kModal)) return;
    // The match can end while the dialog is open. Closing works only between the popup's begin and
    // end, so the state is tested again here, and EndPopup still has to run before the return.
    if (s != 2 && s != 3) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    // Starts as zeros, so a failed read leaves empty strings and the code below can use its
    // general wording.
    MorvekLauncherCNetplayFound f{};
    const bool have = np->automatch_found_get && np->automatch_found_get(np->context, &f);
    f.opponent[sizeof f.opponent - 1] = f.handle[sizeof f.handle - 1] = f.queue[sizeof f.queue - 1] = '\0';
    f.country[sizeof f.country - 1] = '\0';
    if (have) {
        np_draw_country_flag(th, f.country);
        char name[128];
        emoji_display(f.opponent[0] ? f.opponent : "Opponent", name, sizeof name);
        ImGui::TextUnformatted(name);
        if (f.handle[0]) ImGui::TextColored(modals_col(th.text_muted), "@%s", f.handle);
        ImGui::Spacing();
        if (f.queue[0]) ImGui::TextColored(modals_col(th.text_muted), "Queue: %s", f.queue);
        // A negative latency stands for one that is not known, which would otherwise be shown as a
        // number such as "~-1 ms".
        if (f.latency_ms < 0) ImGui::TextColored(modals_col(th.text_muted), "Estimated latency: unknown");
        else ImGui::TextColored(modals_col(th.text_muted), "Estimated latency: ~%d ms", f.latency_ms);
        ImGui::Spacing();
    } else {
        ImGui::TextUnformatted("An opponent is ready.");
        ImGui::Spacing();
    }
    if (s == 3) {
        ImGui::TextColored(modals_col(th.accent2), "Waiting for %s to accept...",
                           have && f.opponent[0] ? f.opponent : "the other player");
        ImGui::Spacing();
        ImGui::TextColored(modals_col(th.text_muted),
                           "If they decline you go back to the front of the queue, not the back.");
    } else {
        // The countdown is drawn only when the match details were read. It is in the normal colour
        // down to 6 seconds and in the warning colour from 5.
        if (have)
            ImGui::TextColored(modals_col(f.seconds_left > 5 ? th.text : th.warn), "Auto-declines in %ds",
                               f.seconds_left);
        ImGui::Spacing();
        // Neither answer closes the popup here. The backend's state does that: 3 switches to the
        // waiting text, and a state other than 2 or 3 closes the window on a later frame.
        if (ImGui::Button("Accept", ImVec2(140, 34)) && np->automatch_accept) np->automatch_accept(np->context, 1);
        ImGui::SameLine();
        if (ImGui::Button("Decline", ImVec2(140, 34)) && np->automatch_accept) np->automatch_accept(np->context, 0);
        ImGui::TextColored(modals_col(th.text_muted),
                           "Declining or letting this lapse puts you on a short queue cooldown.");
    }
    ImGui::EndPopup();
}

// Runs inside the open "Player Name" popup, which its last call closes. A refusal returns before
// that, so the dialog stays open with its message and the typed name. When signed_in is true the
// table must not be null; name_modal sets it only after testing the table.
void save_name(LauncherModel* m, const MorvekLauncherCNetplayCallbacks* np, bool signed_in) {
    LauncherNetplayUi& u = m->np;
    const char* kRefused = "That name can't be used. Please pick another one.";
    // A nonzero answer means the name is refused. The check comes before either branch, so a
    // refused name reaches neither the account nor the model.
    if (np && np->name_check && np->name_check(np->context, u.name_input)) {
        np_copy_utf8(u.name_message, sizeof u.name_message, kRefused);
        return;
    }
    if (signed_in) {
        // The account must take the name first; a nonzero result stops here before the room's
        // player name is changed. This branch leaves the locally stored netplay_name alone.
        if (np->account_set_handle && np->account_set_handle(np->context, u.name_input) != 0) {
            np_copy_utf8(u.name_message, sizeof u.name_message, kRefused);
            return;
        }
        if (np->set_player_name) np->set_player_name(np->context, u.name_input);
    } else {
        char old_default[128];
        // The old default is built before netplay_name is overwritten, as it can't be worked out
        // afterwards. Going from "Ann" to "Bob" turns "Ann's Lobby" into "Bob's Lobby", while a
        // lobby the player named "Friday" keeps its name.
        std::snprintf(old_default, sizeof old_default, "%s's Lobby", m->netplay_name);
        const bool reset = !m->lobby_name[0] || !std::strcmp(m->lobby_name, old_default);
        np_copy_utf8(m->netplay_name, sizeof m->netplay_name, u.name_input);
        if (reset) std::snprintf(m->lobby_name, sizeof m->lobby_name, "%s's Lobby", np_effective_name(m));
        if (np && np->set_player_name) np->set_player_name(np->context, m->netplay_name);
    }
    u.name_open = false;
    u.name_message[0] = '\0';
    ImGui::CloseCurrentPopup();
}

// The dialog has two layers: an account part, which depends on the sign-in state, and the name
// field, which is drawn in all cases. The account part settles signed_in, and with it where
// save_name stores the name.
void name_modal(LauncherModel* m, const LauncherTheme& th, const MorvekLauncherCNetplayCallbacks* np) {
    LauncherNetplayUi& u = m->np;
    open_while("Player Name", u.name_open);
    if (!ImGui::BeginPopupModal("Player Name", nullptr, kModal)) return;
    // Other code may clear the flag while the popup is open. open_while does not close anything,
    // so the dialog has to notice that itself.
    if (!u.name_open) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    const char* label = "Player name";
    bool signed_in = false;
    if (np && np->account_state && np->account_available && np->account_available(np->context)) {
        const int e = np->account_state(np->context);
        // The state picks the text: 2 shows the account, 1 asks the player to finish in the
        // browser, and any other value offers the sign-in button. State 3 also shows the account's
        // error.
        if (e == 2) {
            signed_in = true;
            const char* h = np->account_handle ? np->account_handle(np->context) : nullptr;
            const char* user = np->account_username ? np->account_username(np->context) : nullptr;
            ImGui::TextColored(modals_col(th.text_muted), "Signed in as");
            ImGui::SameLine(0, 6);
            char shown[128];
            emoji_display(h && *h ? h : "Signed in", shown, sizeof shown);
            ImGui::TextColored(modals_col(th.good), "%s", shown);
            if (user && *user) {
                ImGui::SameLine(0, 6);
                ImGui::TextColored(modals_col(th.text_muted), "@%s", user);
            }
            if (ImGui::Button("Sign out", ImVec2(120, 0))) {
                // The dialog stays open after signing out. The name field below still works as
                // signed in for this frame; the next one reads the state afresh.
                if (np->account_sign_out) np->account_sign_out(np->context);
                u.name_message[0] = '\0';
            }
            ImGui::Spacing(), ImGui::Separator(), ImGui::Spacing();
            label = "Display name (other players see this)";
        } else if (u.mode != 1) {
            if (e == 1) {
                ImGui::TextColored(modals_col(th.accent2), "Waiting for Discord\xE2\x80\xA6");
                wrapped(360, th.text_muted,
                        "Finish signing in on the page that opened in your browser, then come back here.");
            } else {
                wrapped(360, th.text_muted,
                        "Sign in with Discord so your name is yours across sessions. Online play requires sign-in; "
                        "LAN does not.");
                if (ImGui::Button("Sign in with Discord", ImVec2(200, 0))) {
                    // Zero means the sign-in has begun. On failure the message goes to the same
                    // line as a refused name, under the field, with a general text when the
                    // backend gives no reason.
                    if (np->account_login_begin && np->account_login_begin(np->context) == 0) {
                        u.name_message[0] = '\0';
                    } else {
                        const char* err = np->account_error ? np->account_error(np->context) : nullptr;
                        np_copy_utf8(u.name_message, sizeof u.name_message,
                                     err && *err ? err : "Could not start the sign-in.");
                    }
                }
                const char* err = e == 3 && np->account_error ? np->account_error(np->context) : nullptr;
                if (err && *err) wrapped(360, th.warn, err);
            }
            ImGui::Spacing(), ImGui::Separator(), ImGui::Spacing();
        }
    }
    ImGui::TextColored(modals_col(th.text_muted), "%s", label);
    ImGui::SetNextItemWidth(320);
    // Focus is asked for only on the frame the window appears. Doing so on each frame would keep
    // pulling the keyboard back from the other controls.
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    const bool enter =
        ImGui::InputText("##player_name", u.name_input, sizeof u.name_input, ImGuiInputTextFlags_EnterReturnsTrue);
    // The test refers to the item drawn last, so it must stay directly after the input field.
    // Typing clears an old refusal, since it no longer fits the text.
    if (ImGui::IsItemEdited()) u.name_message[0] = '\0';
    else if (u.name_message[0]) wrapped(320, th.warn, u.name_message);
    ImGui::Spacing();
    if (ImGui::Button("Cancel", ImVec2(120, 0))) {
        // Puts the name in use back into the field, so that the next opening does not begin with
        // an abandoned edit.
        np_copy_utf8(u.name_input, sizeof u.name_input, np_effective_name(m));
        u.name_message[0] = '\0';
        ImGui::CloseCurrentPopup();
        u.name_open = false;
        // Without any usable name the player is sent back to the dashboard. Clearing name_prompted
        // lets the prompt be raised again on a later visit.
        if (!np_effective_name(m)[0]) {
            u.name_prompted = false;
            launcher_model_set_view(m, LAUNCHER_PAGE_DASHBOARD);
        }
        ImGui::EndPopup();
        return;
    }
    ImGui::SameLine();
    // Held in a constant so that BeginDisabled and EndDisabled agree within one frame.
    const bool empty = !u.name_input[0];
    if (empty) ImGui::BeginDisabled();
    const bool save = ImGui::Button("Save", ImVec2(120, 0));
    if (empty) ImGui::EndDisabled();
    // Disabling stops only the button. Enter in the field goes round it, so the empty name is
    // tested again here.
    if ((save || enter) && !empty) save_name(m, np, signed_in);
    ImGui::EndPopup();
}

// The message to report was copied into the model by np_player_menu, so this dialog does not
// depend on the chat line still being there. Only its ID, the reason key and the note are passed
// to chat_report.
void report_modal(LauncherModel* m, const LauncherTheme& th, const MorvekLauncherCNetplayCallbacks* np) {
    LauncherNetplayUi& u = m->np;
    if (u.report_open && !ImGui::IsPopupOpen("Report Message")) ImGui::SetNextWindowSize(ImVec2(520, 0));
    open_while("Report Message", u.report_open);
    if (!ImGui::BeginPopupModal("Report Message", nullptr, kModal)) return;
    ImGui::TextColored(modals_col(th.text_muted), "Reporting a message from");
    ImGui::SameLine(0, 5);
    char who[96];
    emoji_display(u.report_sender, who, sizeof who);
    ImGui::TextUnformatted(who);
    ImGui::Spacing();
    // The index is brought into range before it is used on kReasons, both for the combo's preview
    // just below and for the key that is sent.
    if (u.report_reason < 0 || u.report_reason > 6) u.report_reason = 0;
    ImGui::TextColored(modals_col(th.text_muted), "Reason");
    ImGui::SetNextItemWidth(260);
    if (ImGui::BeginCombo("##report_reason", kReasons[u.report_reason].label)) {
        for (int i = 0; i < 7; ++i)
            if (ImGui::Selectable(kReasons[i].label, i == u.report_reason)) u.report_reason = i;
        ImGui::EndCombo();
    }
    ImGui::Spacing();
    ImGui::TextColored(modals_col(th.text_muted), "Anything to add (optional)");
    ImGui::SetNextItemWidth(460);
    ImGui::InputTextWithHint("##report_note", "What happened, in a sentence", u.report_note, sizeof u.report_note);
    ImGui::Spacing();
    wrapped(460, th.text_muted,
            "The server already has the message and records its own copy, along with a little of the conversation "
            "around it. Nothing is sent from here except the reason and your note.");
    if (u.report_error[0]) ImGui::TextColored(modals_col(th.warn), "%s", u.report_error);
    ImGui::Spacing();
    if (ImGui::Button("Cancel", ImVec2(120, 0))) {
        u.report_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    // Sending needs a connected table, the callback and a message ID. A disabled button does not
    // report a click, so the call below is not reached with a null table or callback.
    const bool can = np && np->chat_report && u.report_message_id[0];
    if (!can) ImGui::BeginDisabled();
    if (ImGui::Button("Send Report", ImVec2(150, 0))) {
        const char* ids[1] = {u.report_message_id};
        // A failed send keeps the dialog, the reason and the note, so the player can try again
        // without typing anything twice.
        if (np->chat_report(np->context, ids, 1, kReasons[u.report_reason].key, u.report_note) != 0) {
            np_copy_utf8(u.report_error, sizeof u.report_error, "Could not send the report. Are you still connected?");
        } else {
            u.report_open = false;
            ImGui::CloseCurrentPopup();
            np_set_status(m, "Report sent to the moderation queue.");
        }
    }
    if (!can) ImGui::EndDisabled();
    ImGui::EndPopup();
}

// The input field edits the model's lobby_url directly. shown_lobby_url keeps the address as it
// was on opening, which both undoes a cancelled edit and tells whether the player changed
// anything.
void network_settings_modal(LauncherModel* m, const LauncherTheme& th, const MorvekLauncherCNetplayCallbacks* np) {
    LauncherNetplayUi& u = m->np;
    if (u.network_open && !ImGui::IsPopupOpen("Network Settings")) ImGui::SetNextWindowSize(ImVec2(520, 0));
    open_while("Network Settings", u.network_open);
    if (!ImGui::BeginPopupModal("Network Settings", nullptr, kModal)) return;
    ImGui::TextColored(modals_col(th.text_muted), "Lobby server URL");
    ImGui::SetNextItemWidth(440);
    if (ImGui::IsWindowAppearing()) {
        ImGui::SetKeyboardFocusHere();
        // This copy has to be taken on the opening frame and before the field is drawn; a later
        // copy would already hold the player's edits, and Cancel would restore those.
        np_copy_utf8(u.shown_lobby_url, sizeof u.shown_lobby_url, m->lobby_url);
    }
    const bool enter =
        ImGui::InputText("##lobby_server_url", m->lobby_url, sizeof m->lobby_url, ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::Spacing();
    if (ImGui::Button("Cancel", ImVec2(120, 0))) {
        np_copy_utf8(m->lobby_url, sizeof m->lobby_url, u.shown_lobby_url);
        u.network_open = false;
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    ImGui::SameLine();
    const bool empty = !m->lobby_url[0];
    if (empty) ImGui::BeginDisabled();
    const bool save = ImGui::Button("Save", ImVec2(120, 0));
    if (empty) ImGui::EndDisabled();
    if ((save || enter) && !empty) {
        // The address shown, confirmed as it was, is dialled as it is and
        // saved nowhere: only the player's change is the player's choice.
        if (std::strcmp(m->lobby_url, u.shown_lobby_url) != 0) {
            // The backend gets the new address before np_connect_and_list runs below, so that the
            // connection is made with it. A failed save is only logged, and the new address is
            // still used for this session.
            if (np->set_lobby_url) np->set_lobby_url(np->context, m->lobby_url);
            np_copy_utf8(u.saved_lobby_url, sizeof u.saved_lobby_url, m->lobby_url);
            if (!np_save_network_settings(m)) std::fprintf(stderr, "[launcher] could not save the network settings\n");
        }
        np_connect_and_list(m);
        u.network_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Asks for a password and joins the room selected in the list. A failure is written to join_error
// and leaves the dialog open with the password kept; success stores what the room page needs and
// closes it.
void join_modal(LauncherModel* m, const LauncherTheme& th, const MorvekLauncherCNetplayCallbacks* np) {
    LauncherNetplayUi& u = m->np;
    open_while("Join Lobby", u.password_open);
    if (!ImGui::BeginPopupModal("Join Lobby", nullptr, kModal)) return;
    ImGui::SetNextItemWidth(320);
    ImGui::InputText("Password", u.join_password, sizeof u.join_password, ImGuiInputTextFlags_Password);
    if (u.join_error[0]) ImGui::TextColored(modals_col(th.warn), "%s", u.join_error);
    ImGui::Spacing();
    if (ImGui::Button("Cancel", ImVec2(120, 0))) {
        u.password_open = false;
        ImGui::CloseCurrentPopup();
    }
    if (np->list_get && np->join) {
        ImGui::SameLine();
        if (ImGui::Button("Join", ImVec2(120, 0))) {
            MorvekLauncherCNetplayLobby room{};
            char bind[64];
            // The room is read again at the moment of the click, by its index in the current list.
            // The local UDP bind address is prepared only after that has worked.
            if (!np->list_get(np->context, m->selected_lobby, &room)) {
            } else if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
                np_copy_utf8(u.join_error, sizeof u.join_error, "No free UDP port near 7778. Try again.");
            } else {
                room.target[sizeof room.target - 1] = '\0';
                const int r = np->join(np->context, room.target, u.join_password, bind);
                if (r == 0) {
                    const bool lan = !std::strncmp(room.target, "lan:", 4);
                    u.room_is_lan = lan;
                    np_copy_utf8(u.lan_address, sizeof u.lan_address, lan ? room.target + 4 : "");
                    // A room that reports 0 or 1 players is taken as a room for two, the same
                    // lower limit the lobby snapshot uses.
                    u.room_max_players = room.max_players > 1 ? room.max_players : 2;
                    u.join_error[0] = '\0';
                    u.password_open = false;
                    ImGui::CloseCurrentPopup();
                } else {
                    // A result of -2 is a wrong password and -3 a direct address without a lobby.
                    // Every other nonzero result gets the general text.
                    np_copy_utf8(u.join_error, sizeof u.join_error,
                                 r == -2   ? "Incorrect password."
                                 : r == -3 ? "No LAN/Direct IP lobby at that address."
                                           : "Could not join lobby.");
                }
            }
        }
    }
    ImGui::EndPopup();
}

// Lists the stored entries straight from the moderation store on each frame, so a change made
// through the player menu shows up without any refresh step.
void moderation_modal(LauncherModel* m, const LauncherTheme& th) {
    LauncherNetplayUi& u = m->np;
    if (u.moderation_open && !ImGui::IsPopupOpen("Ignored & Blocked")) ImGui::SetNextWindowSize(ImVec2(520, 0));
    open_while("Ignored & Blocked", u.moderation_open);
    if (!ImGui::BeginPopupModal("Ignored & Blocked", nullptr, kModal)) return;
    if (morvek_moderation_count() < 1) {
        ImGui::TextColored(modals_col(th.text_muted), "Nobody is ignored or blocked.");
        ImGui::TextColored(modals_col(th.text_muted), "Right-click a player's name to add one.");
    } else {
        ImGui::TextColored(modals_col(th.text_muted),
                           "Names are only labels -- the list follows the account, so renaming does not escape it.");
        ImGui::Spacing();
        if (ImGui::BeginTable("##mod_list", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) {
            ImGui::TableSetupColumn("Player", ImGuiTableColumnFlags_WidthStretch, 1.0f);
            ImGui::TableSetupColumn("State", ImGuiTableColumnFlags_WidthFixed, 90);
            ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, 90);
            ImGui::TableHeadersRow();
            // The count is read again on each pass, and an entry that can't be read is skipped
            // before its table row is started.
            for (int i = 0; i < morvek_moderation_count(); ++i) {
                char id[40], name[64], shown[96];
                int level = 0;
                if (!morvek_moderation_get(i, id, sizeof id, name, sizeof name, &level)) continue;
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                emoji_display(name[0] ? name : "(unknown)", shown, sizeof shown);
                ImGui::TextUnformatted(shown);
                ImGui::TableNextColumn();
                ImGui::TextColored(modals_col(level == 2 ? th.warn : th.text_muted), "%s",
                                   level == 2 ? "Blocked" : "Ignored");
                ImGui::TableNextColumn();
                // Each row's button has the same label, so the row index is pushed to keep their
                // ImGui IDs apart. PopID comes before the removal, so leaving the loop cannot skip
                // it.
                ImGui::PushID(i);
                const bool remove = ImGui::Button("Remove", ImVec2(84, 0));
                ImGui::PopID();
                if (remove) {
                    // Level 0 takes the entry off the list. The entries after it may then have
                    // moved, so the loop stops; the remaining rows are back on the next frame.
                    // EndTable is still reached.
                    morvek_moderation_set(id, name, 0);
                    break;
                }
            }
            ImGui::EndTable();
        }
    }
    ImGui::Spacing();
    if (ImGui::Button("Close", ImVec2(120, 0))) {
        u.moderation_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace

// Lets other code use the same reason keys without seeing the table. An index outside 0 to 6 gives
// an empty string, not a null pointer.
const char* np_report_reason_key(int index) { return index >= 0 && index < 7 ? kReasons[index].key : ""; }

// Call this straight after drawing the name, because the right-click is tested on the item drawn
// last. The popup's ID is fixed, so a caller that draws several names in one window has to push a
// separate ID for each.
void np_player_menu(LauncherModel* m, const LauncherTheme& th, const char* account_id, const char* name,
                    const char* message_id) {
    if (m->np.mode != 2) return;
    if (!ImGui::BeginPopupContextItem("##player_menu", ImGuiPopupFlags_MouseButtonRight)) return;
    char shown[96];
    emoji_display(name && *name ? name : "Player", shown, sizeof shown);
    ImGui::TextColored(modals_col(th.text_muted), "%s", shown);
    ImGui::Separator();
    // Ignoring and blocking are stored by account ID. Without one there is nothing to store, so
    // the menu ends here, before the report and list entries.
    if (!account_id || !*account_id) {
        ImGui::TextColored(modals_col(th.text_muted), "Signed-out players cannot be ignored:");
        ImGui::TextColored(modals_col(th.text_muted), "there is no account to remember.");
        ImGui::EndPopup();
        return;
    }
    // Level 0 is no entry, 1 is ignored and 2 is blocked. A block includes the ignore, so at 2 the
    // first item is ticked but cannot be clicked.
    const int level = morvek_moderation_level(account_id);
    if (ImGui::MenuItem("Ignore Player", nullptr, level != 0, level != 2))
        morvek_moderation_set(account_id, name, level == 0 ? 1 : 0);
    // The flag is needed because ImGui reports no hover on a disabled item by default, and that is
    // just when the "Already blocked" text applies.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", level == 2 ? "Already blocked, which includes this"
                                           : "Hide their chat. They can still be in your lobby.");
    if (ImGui::MenuItem("Block Player", nullptr, level == 2))
        morvek_moderation_set(account_id, name, level == 2 ? 0 : 2);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("Hide their chat, hide them from the lists, and ask the matchmaker not to pair you.");
    const MorvekLauncherCNetplayCallbacks* np = modals_table(m);
    if (np && message_id && *message_id && np->chat_report) {
        ImGui::Separator();
        if (ImGui::MenuItem("Report Message...")) {
            LauncherNetplayUi& u = m->np;
            // The ID and name are copied because the dialog is drawn in later frames, when the
            // caller's strings may be gone. The reason, note and error are reset so that nothing
            // carries over from an earlier report.
            np_copy_utf8(u.report_message_id, sizeof u.report_message_id, message_id);
            np_copy_utf8(u.report_sender, sizeof u.report_sender, name && *name ? name : "Player");
            u.report_reason = 0;
            u.report_note[0] = u.report_error[0] = '\0';
            // Only the flag is set. The dialog is opened by report_modal from outside this menu,
            // so it is not tied to a context menu that closes on the click.
            u.report_open = true;
        }
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip(
                "Send this line to the server's moderation queue. The server records what IT relayed, "
                "not text from here.");
    }
    ImGui::Separator();
    if (ImGui::MenuItem("Moderation list...")) m->np.moderation_open = true;
    ImGui::EndPopup();
}

// Meant to be called once a frame, outside any other popup. Each dialog is called even when
// closed, since each looks at its own flag and opens itself. Without a netplay table none of them
// are drawn, and the flags stay as they are.
void launcher_draw_netplay_modals(LauncherModel* m, const LauncherTheme& th) {
    const MorvekLauncherCNetplayCallbacks* np = modals_table(m);
    if (!np) return;
    name_modal(m, th, np);
    network_settings_modal(m, th, np);
    join_modal(m, th, np);
    draw_netplay_host_modal(m, th);
    draw_netplay_direct_modal(m, th);
    automatch_modal(m, th, np);
    moderation_modal(m, th);
    report_modal(m, th, np);
}
