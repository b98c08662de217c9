// The netplay entry: three cards (host with a room code, join with a room
// code, the public lobby), the local network box and the sign-in line; and
// the public lobby's sign-in page. Both return at once without a table.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher_model.h"
#include "launcher_netplay.h"
#include "launcher_pages.h"
#include "launcher_theme.h"

namespace {

ImVec4 mode_page_col(const float c[4]) { return ImVec4(c[0], c[1], c[2], c[3]); }
ImU32 u32(const float c[4]) { return ImGui::ColorConvertFloat4ToU32(mode_page_col(c)); }

// Gives null both when netplay is not available and when no table is set, so the two pages below
// need one test before touching any callback.
const MorvekLauncherCNetplayCallbacks* mode_page_table(const LauncherModel* m) {
    return m->netplay_available ? m->netplay : nullptr;
}

// Start times on the ImGui clock, kept across frames because the pages are redrawn from nothing
// each time. 0 means no wait is running. The first times the check of a saved sign-in, the second
// the wait on the sign-in page.
double s_quiet_since = 0, s_signin_since = 0;

// Draws one card and reports a click on it. An invisible button takes the input and reserves the
// area, then the panel, border and text are painted over the same rectangle through the draw list.
// The selected flag changes colours only.
bool mode_card(const LauncherTheme& th, const char* id, const char* title, const char* text, float width, bool selected,
               bool enabled) {
    // All three cards use the same "##card" label, so the pushed id is what keeps their buttons
    // apart.
    ImGui::PushID(id);
    // Read before the button, which moves the cursor on. Everything painted below is placed from
    // this point.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    if (!enabled) ImGui::BeginDisabled();
    const bool clicked = ImGui::InvisibleButton("##card", ImVec2(width, 150));
    if (!enabled) ImGui::EndDisabled();
    const bool hot = ImGui::IsItemHovered() || ImGui::IsItemFocused();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 end(at.x + width, at.y + 150);
    dl->AddRectFilled(at, end, u32(hot ? th.panel_hovered : th.panel), 10);
    if (hot) dl->AddRect(at, end, u32(selected ? th.accent : th.focus_ring), 10, 0, 2);
    else dl->AddRect(at, end, u32(th.border), 10, 0, 1);
    ImVec4 title_c = mode_page_col(selected ? th.accent2 : th.text), text_c = mode_page_col(th.text_muted);
    // Draw list text does not pick up the dimming of BeginDisabled, so a disabled card halves its
    // text alpha by hand.
    if (!enabled) title_c.w *= 0.5f, text_c.w *= 0.5f;
    dl->AddText(ImVec2(at.x + 20, at.y + 18), ImGui::ColorConvertFloat4ToU32(title_c), title);
    // The text starts 20 in and wraps at width - 48, which leaves 28 free on the right. A card 420
    // wide wraps its text at 372.
    dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(at.x + 20, at.y + 50),
                ImGui::ColorConvertFloat4ToU32(text_c), text, nullptr, width - 48);
    ImGui::PopID();
    return clicked && enabled;
}

// Prepares the host dialog and raises host_open; no room is created here. A missing name or a disc
// that fails the check returns before any of the host fields change.
void host_action(LauncherModel* m) {
    LauncherNetplayUi& u = m->np;
    if (!np_effective_name(m)[0]) {
        np_open_name_modal(m);
        u.name_prompted = true;
        return;
    }
    if (!np_disc_ok(m)) {
        const char* why = np_disc_message(m);
        // The disc message may be null or empty, and the fixed sentence stands in for it then.
        np_set_status(m, why && *why ? why : "Mount the supported .cue dump before hosting.");
        return;
    }
    u.host_lan = true;
    np_refresh_host_ip(m);
    // Filled in only when empty, so a lobby name that is already set is kept. snprintf cuts a long
    // player name to fit the field.
    if (!m->lobby_name[0]) std::snprintf(m->lobby_name, sizeof m->lobby_name, "%s's Lobby", np_effective_name(m));
    // Cleared on each opening, so the password of an earlier room does not carry over to the next
    // one.
    u.host_password[0] = '\0';
    u.host_open = true;
}

}  // namespace

// The pending action of a card clicked before a name existed (1 host, 2 join).
int g_np_room_after_name = 0;

// Runs a card's action, or parks it when the player has no name yet. The room browser calls this
// again with the parked number once a name exists. With a name set, a number other than 1 or 2
// does nothing.
void np_room_action(LauncherModel* m, int action) {
    if (!np_effective_name(m)[0]) {
        np_open_name_modal(m);
        // Marks the prompt as already shown. If it closes without a name, the room browser then
        // drops the parked action instead of asking again.
        m->np.name_prompted = true;
        g_np_room_after_name = action;
        return;
    }
    if (action == 1) host_action(m);
    else if (action == 2) m->np.direct_open = true;
}

void launcher_page_netplay_mode(const LauncherPageFrame& frame) {
    LauncherModel* m = frame.model;
    const LauncherTheme& th = *frame.theme;
    const MorvekLauncherCNetplayCallbacks* np = mode_page_table(m);
    if (!np) return;
    np_moderation_load_once();
    LauncherNetplayUi& u = m->np;
    // Runs before the account state is read below, so the cards and the sign-in line show the
    // state as it stands after this call.
    if (np->pump) np->pump(np->context);
    const float W = ImGui::GetContentRegionAvail().x;
    // Three cards and two gaps of 24 fill the row: 1200 available gives 384 each. Above 1380 the
    // cards stay at 420 and the row takes 1308.
    const float C = W > 1380 ? 420.0f : (W - 48) / 3;
    ImGui::TextColored(mode_page_col(th.accent2), "NETPLAY");
    ImGui::Spacing();
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + std::min(900.0f, W));
    ImGui::TextColored(mode_page_col(th.text_muted), "%s",
                       "Play with a room code: the host shares a few words, the other player types them in. No "
                       "account, no lobby server, and nobody's address is shown on screen.");
    ImGui::PopTextWrapPos();
    ImGui::Dummy(ImVec2(0, 18));

    // The public lobby's state.
    const bool capable = np->connect != nullptr;
    // Sign-in counts as available only when the login slot exists too. The slot tests come first,
    // so a null callback is not called.
    const bool A = np->account_available && np->account_login_begin && np->account_available(np->context);
    // As used here, 1 is a sign-in still being checked, 2 is signed in and 3 is failed, possibly
    // with an error text. A missing slot reads as 0.
    const int S = np->account_state ? np->account_state(np->context) : 0;
    bool online_enabled = false;
    const char* online_text = "Online play is not available in this build.";
    const char* kOptional =
        "Optional: public rooms and automatch on the lobby server. Needs a Discord sign-in, but "
        "no port forwarding.";
    const char* kNeedsSignIn = "Online play requires Discord sign-in. Sign-in is currently unavailable.";
    bool quiet = false, quiet_late = false;
    if (!np->account_state) {
        // The card stays clickable with no account slot. The click handler then cannot see state 2
        // and leads to the sign-in page.
        if (capable) online_enabled = true, online_text = kNeedsSignIn;
        s_quiet_since = 0;
    } else if (A && S == 1) {
        // Stamped only on the first frame of the check; stamping on each frame would keep the
        // elapsed time at zero.
        if (s_quiet_since == 0) s_quiet_since = ImGui::GetTime();
        quiet = true;
        // The card is held disabled for the first five seconds of a check, then opens even though
        // no answer has come. A check first seen at 12.0 frees it once the clock passes 17.0.
        quiet_late = ImGui::GetTime() - s_quiet_since > 5;
        if (!quiet_late) online_text = capable ? "Checking your saved sign-in\xE2\x80\xA6" : online_text;
        else if (capable) online_enabled = true, online_text = kOptional;
    } else {
        // Leaving the checking state clears the stamp, so a later check gets its full five seconds
        // again.
        s_quiet_since = 0;
        if (capable) online_enabled = true, online_text = A ? kOptional : kNeedsSignIn;
    }

    const ImVec2 p0 = ImGui::GetCursorPos();
    // Enters the room browser in local mode. Clearing list_requested makes that page ask for a new
    // list, and action 0 opens it without hosting or joining.
    auto enter_direct = [&](int action) {
        u.list_requested = false;
        u.mode = 1;
        u.mode_chosen = true;
        np_set_status(m, "");
        launcher_model_set_view(m, LAUNCHER_PAGE_NETPLAY);
        if (action) np_room_action(m, action);
    };
    if (mode_card(th, "host", "Host a Match",
                  "Create a room and get a word code to send to the other player. You play as Player 1.", C, true,
                  true))
        enter_direct(1);
    // Each card leaves the cursor below itself, so the next one is placed by hand from p0. With C
    // at 384 the cards start at 0, 408 and 816.
    ImGui::SetCursorPos(ImVec2(p0.x + C + 24, p0.y));
    if (mode_card(th, "join", "Join with a Room Code",
                  "Type or paste the code the host sent you. You play as Player 2.", C, true, true))
        enter_direct(2);
    ImGui::SetCursorPos(ImVec2(p0.x + 2 * (C + 24), p0.y));
    if (mode_card(th, "online", "Public Lobby", online_text, C, false, online_enabled)) {
        if (np->account_state && np->account_state(np->context) == 2) {
            u.mode = 2;
            u.mode_chosen = true;
            u.list_requested = false;
            // The room browser recognises this status by its first word, then clears it once
            // connected or replaces it when the attempt ends. Rewording the start breaks that.
            np_set_status(m, "Connecting to lobby server\xE2\x80\xA6");
            launcher_model_set_view(m, LAUNCHER_PAGE_NETPLAY);
        } else {
            launcher_model_set_view(m, LAUNCHER_PAGE_SIGN_IN);
        }
    }

    // The local network box.
    const ImVec2 box = ImVec2(p0.x, p0.y + 166);
    // As wide as the first two cards and the gap between them.
    const float bw = 2 * C + 24;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetWindowPos();
    const ImVec2 scroll(ImGui::GetScrollX(), ImGui::GetScrollY());
    // The draw list works in screen coordinates while the cursor is relative to the window's
    // scrolled content. The window position is added and the scroll taken off, or the box would
    // stay put while its text scrolls.
    const ImVec2 sa(origin.x + box.x - scroll.x, origin.y + box.y - scroll.y);
    const char* lan_text =
        "Same network: works as is. Over the Internet: the host forwards UDP port 7777 on their "
        "router, or both players join the same VPN.";
    // The height is measured first because the background has to be painted before the text on it.
    // The wrap width must match the one pushed below, or the box and its text disagree. It leaves
    // a margin of 14 on both sides.
    const float text_h = ImGui::CalcTextSize(lan_text, nullptr, false, 2 * C - 4).y;
    const float bh = 14 + text_h + 8 + ImGui::GetFrameHeight() + 14;
    dl->AddRectFilled(sa, ImVec2(sa.x + bw, sa.y + bh), u32(th.panel), 10);
    dl->AddRect(sa, ImVec2(sa.x + bw, sa.y + bh), u32(th.border), 10, 0, 1);
    ImGui::SetCursorPos(ImVec2(box.x + 14, box.y + 14));
    ImGui::PushTextWrapPos(box.x + 14 + 2 * C - 4);
    ImGui::TextColored(mode_page_col(th.text_muted), "%s", lan_text);
    ImGui::PopTextWrapPos();
    ImGui::SetCursorPos(ImVec2(box.x + 14, box.y + 14 + text_h + 8));
    if (ImGui::Button("Browse rooms on this network")) enter_direct(0);
    // The box was painted without moving the layout, so the cursor is set below it by hand for the
    // sign-in line.
    ImGui::SetCursorPos(ImVec2(box.x, box.y + bh + 12));

    // The sign-in line.
    if (A && S == 2) {
        ImGui::TextColored(mode_page_col(th.text_muted), "Signed in as");
        ImGui::SameLine(0, 6);
        char handle[128];
        emoji_display(np->account_handle ? np->account_handle(np->context) : "", handle, sizeof handle);
        ImGui::TextColored(mode_page_col(th.good), "%s", handle);
    } else if (quiet) {
        ImGui::TextColored(mode_page_col(th.text_muted), "%s",
                           quiet_late ? "Still checking your saved sign-in. Online play requires sign-in."
                                      : "Checking your saved sign-in\xE2\x80\xA6");
    } else if (A && S == 3) {
        const char* e = np->account_error ? np->account_error(np->context) : nullptr;
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 760);
        // The dash is printed only with an error text after it; a null or empty error leaves plain
        // "Not signed in".
        ImGui::TextColored(mode_page_col(th.warn), "Not signed in%s%s", e && *e ? " \xE2\x80\x94 " : "",
                           e && *e ? e : "");
        ImGui::PopTextWrapPos();
    }
}

// Shows the sign-in button, or the wait once a sign-in is running, by the account state read anew
// each frame.
void launcher_page_netplay_signin(const LauncherPageFrame& frame) {
    LauncherModel* m = frame.model;
    const LauncherTheme& th = *frame.theme;
    const MorvekLauncherCNetplayCallbacks* np = mode_page_table(m);
    if (!np) return;
    if (np->pump) np->pump(np->context);
    const int state = np->account_state ? np->account_state(np->context) : 0;
    // This test is what moves the player on when the browser part finishes. It sets the same
    // fields as a click on the Public Lobby card in the signed-in state, and returns before
    // anything is drawn.
    if (state == 2) {
        m->np.mode = 2;
        m->np.mode_chosen = true;
        m->np.list_requested = false;
        np_set_status(m, "Connecting to lobby server\xE2\x80\xA6");
        launcher_model_set_view(m, LAUNCHER_PAGE_NETPLAY);
        return;
    }
    const float x = ImGui::GetCursorPosX();
    ImGui::TextColored(mode_page_col(th.accent2), "SIGN IN");
    ImGui::PushTextWrapPos(x + 640);
    ImGui::TextColored(mode_page_col(th.text), "%s",
                       "Signing in with Discord gives you a name that is yours across sessions and devices, on this "
                       "server and any other that uses it.");
    ImGui::TextColored(mode_page_col(th.text_muted), "%s",
                       "The public lobby needs an account. Room codes do not \xE2\x80\x94 go back and pick Host a "
                       "Match or Join with a Room Code to play without signing in.");
    ImGui::PopTextWrapPos();
    ImGui::Dummy(ImVec2(0, 16));
    auto begin = [&]() {
        if (np->account_login_begin) np->account_login_begin(np->context);
    };
    if (state == 1) {
        if (s_signin_since == 0) s_signin_since = ImGui::GetTime();
        ImGui::TextColored(mode_page_col(th.accent2), "Waiting for Discord\xE2\x80\xA6");
        ImGui::TextColored(mode_page_col(th.text_muted), "%s",
                           "Finish signing in on the page that opened in your browser. This screen will move on by "
                           "itself.");
        // Retry appears only after ten seconds of waiting, which gives the browser time to open.
        if (ImGui::GetTime() - s_signin_since > 10) {
            ImGui::TextColored(mode_page_col(th.text_muted), "%s",
                               "Still waiting. If the browser never opened, or you closed the page, start again:");
            // The stamp is renewed along with the new attempt, so the button hides for another ten
            // seconds.
            if (ImGui::Button("Retry Discord Sign In", ImVec2(240, 36))) s_signin_since = ImGui::GetTime(), begin();
        }
    } else {
        // Reset outside the waiting state, so the next attempt counts its ten seconds from its own
        // start.
        s_signin_since = 0;
        if (ImGui::Button("Sign in with Discord", ImVec2(240, 40))) begin();
        // The error is asked for in state 3 only, so no error shows before an attempt has failed.
        const char* e = state == 3 && np->account_error ? np->account_error(np->context) : nullptr;
        if (e && *e) {
            ImGui::PushTextWrapPos(x + 640);
            ImGui::TextColored(mode_page_col(th.warn), "%s", e);
            ImGui::PopTextWrapPos();
        }
    }
    ImGui::Dummy(ImVec2(0, 20));
    // Only the view changes here; a sign-in already under way is not cancelled by this button.
    if (ImGui::Button("Back", ImVec2(120, 34))) launcher_model_set_view(m, LAUNCHER_PAGE_NETPLAY_MODE);
}
