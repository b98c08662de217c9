// One row of a lobby seat table: the seat, the member with flag and menu,
// status, latency and the kick box; the row is also the drag-and-drop
// surface for seat moves and swap requests, and the second player's row
// carries the memory-card chip. Who may move or kick is the netplay layer's
// call: a hidden handle only spares a refusal, and every refusal is a
// status line.
#include <cstdio>
#include <cstring>
#include <string>

#include "imgui_compat.h"
#include "launcher_model.h"
#include "launcher_netplay.h"
#include "launcher_np_lobby.h"
#include "launcher_theme.h"

namespace {

// Minimum row height in pixels, also used as the height of the drop zone and of the drag handle.
// The kick box fits it exactly: a 4 pixel offset, the 34 pixel box and 4 pixels left below.
constexpr float kSeatRowH = 42.0f;
// Drag source and drop target must name the same payload type, or ImGui will not deliver the drop.
// Player and spectator rows share it, which is what lets a member be dragged from one table to the
// other.
constexpr const char* kPayload = "NETPLAY_MEMBER_SLOT";
constexpr const char* kBoot = "\xF0\x9F\xA5\xBE";  // the kick box's boot

ImVec4 lobby_seat_row_col(const float c[4]) { return ImVec4(c[0], c[1], c[2], c[3]); }
// The alpha argument multiplies the theme colour's own alpha instead of replacing it: a colour at
// 0.8 drawn with 0.35 ends up at 0.28.
ImU32 u32(const float c[4], float alpha = 1.0f) {
    return ImGui::ColorConvertFloat4ToU32(ImVec4(c[0], c[1], c[2], c[3] * alpha));
}

void status(LauncherModel* m, const std::string& text) { np_set_status(m, text.c_str()); }

// Row indices count from 0 and the shown number from 1, so index 0 with prefix "P" reads "P1".
// This is a label within one table; the callbacks take the room-wide seat number instead.
std::string seat_name(const LobbySeatView& v, int index) { return v.prefix + std::to_string(index + 1); }

void move_self(LauncherModel* m, const MorvekLauncherCNetplayCallbacks* cb, const LobbySeatView& v, int index,
               int target) {
    // Zero means success. A missing callback falls through to the same status line as a refusal.
    if (cb->seat_move_self && cb->seat_move_self(cb->context, target) == 0) return;
    status(m, "Could not move to " + seat_name(v, index) + " (seat refused by the host).");
}

void ask_swap(LauncherModel* m, const MorvekLauncherCNetplayCallbacks* cb, const LobbySeatView& v, int index,
              int target, const MorvekLauncherCNetplayMember& held) {
    // Without a swap callback a taken seat is a dead end, so the user is told that much. A request
    // that goes out prints nothing here; the line below is for one that could not be sent.
    if (!cb->seat_swap_request) return status(m, seat_name(v, index) + " is taken.");
    if (cb->seat_swap_request(cb->context, target) != 0)
        status(m, std::string("Could not ask ") + held.name + " to swap seats.");
}

void host_move(LauncherModel* m, const MorvekLauncherCNetplayCallbacks* cb, const LobbySeatView& v, int index, int src,
               int target, const MorvekLauncherCNetplayMember& mover) {
    // A missing callback ends the move silently, so a caller that has a fallback must test
    // move_member itself before coming here.
    if (!cb->move_member) return;
    if (cb->move_member(cb->context, src, target) != 0)
        status(m, std::string("Could not move ") + mover.name + " to " + seat_name(v, index) + ".");
}

// Shown when a drop would leave the host among the spectators while host_can_spectate says no or
// is not provided.
const char* const kBlock = "This room cannot run the match with the host in the spectator table.";

// The kick box: a button for the host over a guest, else an outlined box
// that says why not.
void kick_cell(const MorvekLauncherCNetplayCallbacks* cb, bool occupied, bool local_host,
               const MorvekLauncherCNetplayMember& mem, int seat, bool spectator_view) {
    const float cell_w = ImGui::GetContentRegionAvail().x;
    // Centres the 34 pixel box in the column: a 50 pixel cell shifts it right by 8.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (cell_w - 34) / 2);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 4);
    const ImVec2 ts = ImGui::CalcTextSize(kBoot);
    if (occupied && local_host && !mem.is_host && cb->kick_member) {
        // The corner is taken before the button is submitted, because the button moves the cursor.
        // The boot is then painted over it through the draw list, so the button's label stays a
        // bare ID.
        const ImVec2 at = ImGui::GetCursorScreenPos();
        if (ImGui::Button("##kick", ImVec2(34, 34))) cb->kick_member(cb->context, seat);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Kick player");
        ImGui::GetWindowDrawList()->AddText(ImVec2(at.x + (34 - ts.x) / 2, at.y + (34 - ts.y) / 2),
                                            ImGui::GetColorU32(ImGuiCol_Text), kBoot);
        return;
    }
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(34, 34));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRect(at, ImVec2(at.x + 34, at.y + 34), ImGui::GetColorU32(ImGuiCol_Border), ImGui::GetStyle().FrameRounding,
                0, 1.0f);
    dl->AddText(ImVec2(at.x + (34 - ts.x) / 2, at.y + (34 - ts.y) / 2), ImGui::GetColorU32(ImGuiCol_TextDisabled),
                kBoot);
    // Draw list calls submit no item, so the hover test still refers to the Dummy above. Adding a
    // widget in between would move the tooltip to that widget.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", lobby_kick_tooltip(local_host, occupied, mem.is_host != 0, spectator_view));
}

void card_chip(LauncherModel* m, const LauncherTheme& th, const MorvekLauncherCNetplayCallbacks* cb,
               const MorvekLauncherCNetplayMember& mem, bool local_host, float line_h) {
    // With no getter the guest card switch counts as on, so the chip then depends on the member's
    // own card and offer.
    const bool guest_on = cb->guest_memcard_get ? cb->guest_memcard_get(cb->context) != 0 : true;
    const LobbyCardChip chip = lobby_card_chip(mem, local_host, guest_on);
    ImGui::SameLine(0, 10);
    // Centres the 18 pixel chip on the text line: with a line height of 20 it drops by 1.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (line_h - 18) / 2);
    const ImVec2 a = ImGui::GetCursorScreenPos();
    const float w = 26, h = 18;
    ImGui::InvisibleButton("##p2_memcard", ImVec2(w, h));
    const bool hovered = ImGui::IsItemHovered();
    if (hovered && chip.clickable) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImU32 c;
    // Three looks: accent with a fill when the card is in, muted text when a card exists or the
    // host's switch is what holds a capable member back, and the border colour when there is
    // nothing to bring.
    if (chip.card_in) {
        c = u32(th.accent);
        dl->AddRectFilled(a, ImVec2(a.x + w, a.y + h), u32(th.accent, hovered ? 0.55f : 0.35f), 0.18f * h);
    } else if (chip.has_card || (!guest_on && mem.memcard_capable)) {
        c = u32(hovered && chip.clickable ? th.text : th.text_muted);
    } else {
        c = u32(th.border);
    }
    dl->AddRect(a, ImVec2(a.x + w, a.y + h), c, 0.18f * h, 0, 1.5f);
    dl->AddRectFilled(ImVec2(a.x + 0.16f * w, a.y + 0.24f * h), ImVec2(a.x + w - 0.16f * w, a.y + 0.5f * h), c,
                      0.09f * h);
    dl->AddRectFilled(ImVec2(a.x + 0.16f * w, a.y + h - 0.22f * h), ImVec2(a.x + 0.58f * w, a.y + h - 1.5f), c);
    if (chip.clickable && ImGui::IsItemClicked(0)) {
        // The chip drives two different switches. On the local member's own seat a click flips
        // their offer; on someone else's seat it flips the host's guest card switch, so a card
        // that is in turns the switch off and otherwise it goes on.
        if (mem.is_local) {
            if (cb->memcard_offer_set)
                cb->memcard_offer_set(cb->context, np_local_memcard_has_card(m) == 1, !mem.memcard_offered);
        } else if (cb->guest_memcard_set) {
            cb->guest_memcard_set(cb->context, !chip.card_in);
        }
    }
    if (hovered && !chip.tooltip.empty()) ImGui::SetTooltip("%s", chip.tooltip.c_str());
}

// The member's newest line in the room's chat (by account), whose report
// the member row's menu offers: the server keeps what it relayed.
void newest_line_of(const MorvekLauncherCNetplayCallbacks* cb, const MorvekLauncherCNetplayMember& mem, char* out,
                    size_t size) {
    // Cleared first, so every early exit leaves the caller an empty string, meaning there is no
    // line to report. The buffer therefore needs at least one byte.
    out[0] = '\0';
    // A member without an account id must stop here, or the comparison below would match messages
    // whose account id is empty too.
    if (!mem.account_id[0] || !cb->chat_count || !cb->chat_get) return;
    // Walks back from the last index, so the first match is the newest. An empty chat starts at -1
    // and skips the loop.
    for (int i = cb->chat_count(cb->context) - 1; i >= 0; --i) {
        MorvekLauncherCNetplayChatMessage msg{};
        if (!cb->chat_get(cb->context, i, &msg) || msg.system || msg.own) continue;
        // Both ids are terminated by force before they are read as C strings, so a completely
        // filled field cannot run past its end.
        msg.account_id[sizeof msg.account_id - 1] = msg.message_id[sizeof msg.message_id - 1] = '\0';
        if (!msg.message_id[0] || std::strcmp(msg.account_id, mem.account_id) != 0) continue;
        std::snprintf(out, size, "%s", msg.message_id);
        return;
    }
}

}  // namespace

// The order of the tests matters: member_is_host means something for an occupied seat only, so
// emptiness is ruled out first. The last text is reached by a host over a seated guest, which in
// kick_cell means there is no kick callback.
const char* lobby_kick_tooltip(bool local_host, bool occupied, bool member_is_host, bool spectator_view) {
    if (!local_host) return "Only the host can kick";
    if (!occupied) return spectator_view ? "Open seat" : "Open slot";
    if (member_is_host) return "Cannot kick the host";
    return "Kick unavailable";
}

// Works out the chip's state and tooltip without drawing, from the member's flags, whether the
// viewer is host, and the guest card switch. A card is in when the member is capable, has one, has
// offered it and the switch is on.
LobbyCardChip lobby_card_chip(const MorvekLauncherCNetplayMember& mem, bool local_host, bool guest_on) {
    LobbyCardChip c{};
    const bool local = mem.is_local != 0, capable = mem.memcard_capable != 0, present = mem.memcard_present != 0,
               offered = mem.memcard_offered != 0;
    if (capable && present) {
        c.has_card = true;
        c.card_in = guest_on && offered;
        // The owner can click at any time. The host can click to turn the switch back on, or to
        // shut out an offered card, but not to make an offer for someone else: with the switch on
        // and no offer, the host's chip is inert.
        c.clickable = local || (local_host && (!guest_on || offered));
    } else {
        c.clickable = local_host && !guest_on;
    }
    const std::string name = mem.name;
    const char* older = "%s's launcher cannot bring a memory card (older build).";
    char buf[512];
    // The first match wins, and the last two branches are reached with the guest switch off. For
    // example, switch on, capable, card present, not offered and seen by another player gives "has
    // a memory card but has not offered it". A very long name is cut off by the buffer size.
    if (c.card_in) {
        std::snprintf(buf, sizeof buf,
                      "P2's memory card is in: %s brings their slot-1 card and it becomes\nslot 2 for everyone this "
                      "match. The host's slot-2 card is not used.%s",
                      mem.name, c.clickable ? "\nClick to turn it off." : "");
    } else if (guest_on && !capable) {
        std::snprintf(buf, sizeof buf, older, mem.name);
    } else if (guest_on && c.has_card && local) {
        std::snprintf(buf, sizeof buf,
                      "Bring your memory card: your slot-1 card becomes slot 2 for\neveryone this match (needed for "
                      "games like Duelmark where each\nplayer duels from their own card). Click to turn it on.");
    } else if (guest_on && c.has_card) {
        std::snprintf(buf, sizeof buf, "%s has a memory card but has not offered it. Only %s can turn\nthat on.",
                      mem.name, mem.name);
    } else if (guest_on && local) {
        std::snprintf(buf, sizeof buf,
                      "No memory card enabled in your slot 1. Enable one on the\ndashboard to bring it to the match.");
    } else if (guest_on) {
        std::snprintf(buf, sizeof buf, "%s has no slot-1 memory card to bring.", mem.name);
    } else if (capable) {
        std::snprintf(buf, sizeof buf,
                      "Guest memory cards are turned off by the host \xE2\x80\x94 the match uses the\nhost's slot "
                      "choices only.%s",
                      local_host ? "\nClick to allow P2's card." : "");
    } else {
        std::snprintf(buf, sizeof buf, older, mem.name);
    }
    c.tooltip = buf;
    return c;
}

// Returns the status word and sets warn when the member still has something to do. The tests run
// by priority: missing content outranks ready, and mods outrank files, so 2 missing mods and 1
// missing file read "Needs mods". The warn pointer must not be null.
const char* lobby_status_text(const MorvekLauncherCNetplayMember& mem, bool occupied, bool spectator_view, bool* warn) {
    *warn = false;
    if (!occupied) return "Waiting";
    if (mem.is_host) return "Host";
    if (spectator_view) return "Watching";
    if (mem.content_reported && mem.mods_missing > 0) return *warn = true, "Needs mods";
    if (mem.content_reported && mem.files_missing > 0) return *warn = true, "Needs files";
    if (mem.ready) return "Connected";
    *warn = true;
    return "Not ready";
}

std::string lobby_status_tooltip(const LauncherModel* m, const MorvekLauncherCNetplayMember& mem, bool spectator_view) {
    if (spectator_view) return "Runs the match in sync. Its controllers do not reach the game.";
    // Content that was not reported counts as no known needs, so an unready member then gets the
    // game selection hint rather than a list of files.
    const bool no_needs = !mem.content_reported || (mem.mods_missing == 0 && mem.files_missing == 0);
    if (!mem.is_host && !mem.ready && no_needs) return "Has not selected their copy of the game yet.";
    // File labels wait until no mods are missing, matching the order of the status words. A member
    // with missing mods falls through to the BIOS line.
    if (!mem.is_host && mem.content_reported && mem.mods_missing == 0 && mem.files_missing > 0)
        return "Has to select: " + lobby_files_labels(m, mem.files_text);
    if (mem.bios_reported)
        return std::string("BIOS: ") + (mem.prefers_openbios ? "OpenBIOS" : "SCPH-1001") +
               (mem.has_scph_dump ? "" : " (no SCPH dump)");
    // Empty means no tooltip; the row checks for it before showing one.
    return "";
}

// Turns a drop into a move, a swap request or a status line. The choice depends on whether the
// dragged member is local, whether the local user is host, which table the drag began in and
// whether the target seat is taken.
void lobby_drop_on_row(LauncherModel* m, const MorvekLauncherCNetplayCallbacks* cb, const LobbySeatView& view,
                       int index, const LobbySeatView* views, int view_count, bool is_host, int src) {
    // Seats are numbered across the tables: index 1 in a table whose first_seat is 2 is seat 3.
    // Dropping a row on itself does nothing.
    const int target = view.first_seat + index;
    if (!cb || src == target) return;
    const LobbySeatView* from = nullptr;
    // Finds the table that owns the source seat, over half-open ranges: first_seat 2 with count 4
    // covers seats 2 to 5. A source outside every table is dropped, which also keeps the member
    // index below in bounds.
    for (int i = 0; i < view_count && !from; ++i)
        if (src >= views[i].first_seat && src < views[i].first_seat + views[i].count) from = &views[i];
    if (!from) return;
    const MorvekLauncherCNetplayMember& mover = from->members[src - from->first_seat];
    const MorvekLauncherCNetplayMember& held = view.members[index];
    const bool held_taken = view.occupied[index];
    const bool can_spectate = cb->host_can_spectate && cb->host_can_spectate(cb->context) != 0;
    // The ordinary route for one's own seat: a free target is taken directly, a taken one needs
    // its holder's consent through a swap request.
    auto self = [&] {
        if (held_taken) ask_swap(m, cb, view, index, target, held);
        else move_self(m, cb, view, index, target);
    };
    // Somebody else's row can be moved by the host alone, and that goes through move_member
    // whether or not the target is taken. For other users the drop ends silently.
    if (!mover.is_local) {
        if (is_host) host_move(m, cb, view, index, src, target, mover);
        return;
    }
    if (!from->spectator) {
        // Leaving a player seat is an ordinary move, except for the host heading to the spectator
        // table, which needs can_spectate.
        if (!is_host || !view.spectator) return self();
        if (!can_spectate) return status(m, kBlock);
        if (cb->move_member) return host_move(m, cb, view, index, src, target, mover);
        return self();
    }
    if (is_host) {
        if (can_spectate) {
            if (cb->move_member) return host_move(m, cb, view, index, src, target, mover);
            return self();
        }
        // A host already among the spectators may not pick another spectator seat when the room
        // forbids it, but may still return to a player seat.
        if (view.spectator) return status(m, kBlock);
        return self();
    }
    if (!held_taken) return move_self(m, cb, view, index, target);
    // Swapping a spectator with a host in a player seat would put the host in the spectator table,
    // so the room must allow that before the request is sent.
    if (held.is_host) {
        if (can_spectate) return ask_swap(m, cb, view, index, target, held);
        return status(m, kBlock);
    }
    ask_swap(m, cb, view, index, target, held);
}

void draw_lobby_seat_row(LauncherModel* m, const LauncherTheme& th, const MorvekLauncherCNetplayCallbacks* cb,
                         const LobbySeatView& view, int index, const LobbySeatView* views, int view_count, bool is_host,
                         float line_h) {
    const MorvekLauncherCNetplayMember& mem = view.members[index];
    const bool occupied = view.occupied[index];
    const int seat = view.first_seat + index, number = index + 1;
    // The widget IDs below repeat from row to row; the seat number keeps them apart.
    ImGui::PushID(seat);
    ImGui::TableNextRow(0, kSeatRowH);
    const float dy = (kSeatRowH - line_h) / 2;

    // Column 0: the whole row is the drop zone, the handle at its start.
    ImGui::TableSetColumnIndex(0);
    const ImVec2 row0 = ImGui::GetCursorPos();
    // AllowOverlap lets the handle, name menu, chip and kick box, submitted later on top of this
    // full-width item, still receive the mouse.
    ImGui::Selectable("##member_row_drop", false,
                      ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowOverlap, ImVec2(0, kSeatRowH));
    // The drop target attaches to the item submitted just before it, so this block must directly
    // follow the Selectable.
    if (ImGui::BeginDragDropTarget()) {
        if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload(kPayload); p && p->DataSize == int(sizeof(int32_t))) {
            int32_t src = 0;
            // The payload is untyped bytes, so its size is checked and the seat copied out instead
            // of read through a cast pointer.
            std::memcpy(&src, p->Data, sizeof src);
            lobby_drop_on_row(m, cb, view, index, views, view_count, is_host, src);
        }
        ImGui::EndDragDropTarget();
    }
    // Back to the row's start, so that the handle lies over the drop zone rather than below it.
    ImGui::SetCursorPos(row0);
    // One's own row can be dragged if any of the move or swap routes exists, others' rows only by
    // a host with move_member. The handle is drawn either way, dimmer when it does nothing.
    const bool draggable =
        occupied && (mem.is_local ? (is_host && cb->move_member) || cb->seat_move_self || cb->seat_swap_request
                                  : is_host && cb->move_member);
    const ImVec2 h0 = ImGui::GetCursorScreenPos();
    ImGui::InvisibleButton("##member_drag_handle", ImVec2(28, kSeatRowH));
    {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const ImU32 c = u32(draggable ? th.text_muted : th.border);
        const float cx = h0.x + 14, cy = h0.y + kSeatRowH / 2;
        for (int i = -1; i <= 1; ++i)
            dl->AddLine(ImVec2(cx - 7, cy + 4.0f * float(i)), ImVec2(cx + 7, cy + 4.0f * float(i)), c, 1.5f);
    }
    if (draggable) {
        if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceAllowNullID)) {
            const int32_t id = seat;
            // ImGui copies the payload, so passing the address of a local is fine. The widgets up
            // to EndGroup form the preview that follows the mouse.
            ImGui::SetDragDropPayload(kPayload, &id, sizeof id);
            ImGui::BeginGroup();
            ImGui::Text("%s%d", view.prefix, number);
            ImGui::SameLine(0, 28);
            ImGui::TextUnformatted(mem.name);
            ImGui::SameLine(0, 28);
            ImGui::TextColored(lobby_seat_row_col(th.good), "%s",
                               mem.is_host      ? "Host"
                               : view.spectator ? "Watching"
                                                : "Connected");
            ImGui::EndGroup();
            ImGui::EndDragDropSource();
        }
    }

    ImGui::TableSetColumnIndex(1);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + dy);
    ImGui::Text("%s%d", view.prefix, number);

    ImGui::TableSetColumnIndex(2);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + dy);
    if (!occupied) {
        ImGui::TextColored(lobby_seat_row_col(th.text_muted), "%s", view.spectator ? "Open seat" : "Open slot");
    } else {
        if (mem.country[0]) {
            np_draw_country_flag(th, mem.country);
            ImGui::SameLine();
        }
        char shown[192];
        // The converted name is for display; the player menu below gets the name as stored.
        emoji_display(mem.name, shown, sizeof shown);
        ImGui::TextUnformatted(shown);
        if (!mem.is_local) {
            char line[40];
            newest_line_of(cb, mem, line, sizeof line);
            np_player_menu(m, th, mem.account_id, mem.name, line);
        }
    }
    // The chip belongs to seat 1, the second player's, and is left out when the local card query
    // returns -1.
    if (!view.spectator && seat == 1 && cb->memcard_offer_set && np_local_memcard_has_card(m) != -1)
        card_chip(m, th, cb, mem, is_host, line_h);

    ImGui::TableSetColumnIndex(3);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + dy);
    bool warn = false;
    const char* st = lobby_status_text(mem, occupied, view.spectator, &warn);
    // Empty seats and watching guests are muted; a host stays in the good colour even in the
    // spectator table.
    ImGui::TextColored(lobby_seat_row_col(!occupied || (view.spectator && !mem.is_host) ? th.text_muted
                                          : warn                                        ? th.warn
                                                                                        : th.good),
                       "%s", st);
    if (occupied && ImGui::IsItemHovered()) {
        const std::string tip = lobby_status_tooltip(m, mem, view.spectator);
        if (!tip.empty()) ImGui::SetTooltip("%s", tip.c_str());
    }

    ImGui::TableSetColumnIndex(4);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + dy);
    // A dash stands in where there is no latency to show: an empty seat, the local member, or a
    // negative rtt_ms.
    if (!occupied || mem.is_local || mem.rtt_ms < 0)
        ImGui::TextColored(lobby_seat_row_col(th.text_muted), "\xE2\x80\x94");
    else ImGui::Text("%d ms", int(mem.rtt_ms));

    ImGui::TableSetColumnIndex(5);
    // No dy here, because kick_cell applies its own vertical offset for the taller box.
    kick_cell(cb, occupied, is_host, mem, seat, view.spectator);
    ImGui::PopID();
}
