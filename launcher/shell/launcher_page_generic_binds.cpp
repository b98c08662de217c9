// The controller page's binding table for the other consoles' profiles: a
// grid of the profile's buttons, one key (or pad input) each, and Auto Map,
// which walks the grid capturing each button in turn. The capture itself is
// the frame loop's (launcher_try_capture); this only starts captures and
// reflects them.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher_binds.h"
#include "launcher_capture.h"
#include "launcher_key_codes.h"
#include "launcher_page_controls.h"
#include "launcher_platform.h"

namespace {

// Draws one player's button table and runs the Auto Map walk from it. On each draw
// launcher_generic_mode decides between pad and keyboard and how many slots a button has, then
// launcher_automap_step may start the next capture, and the table shows the result. Clicks on a
// cell start captures through the same model calls, so the model's capture state is the one link
// between the walk, the cells and the status line. The walk's position is kept in s_automap across
// frames, and it moves on when a later draw finds the last capture ended.
ImVec4 page_generic_binds_col(const float c[4]) { return ImVec4(c[0], c[1], c[2], c[3]); }

// The walk in progress, kept between frames. There is one for all players, so starting it for one
// player replaces a walk begun for another, and drawing another player's table leaves it where it
// stands.
LauncherAutoMap s_automap;

// The profile's grid counts only when its cells match the button count exactly: 3 columns by 4
// rows fit 12 buttons but not 10. Callers then fall back to plain index order, which keeps them
// from reading past grid_order.
bool grid_fits(const LauncherSystemProfile* p, int count) {
    return p && p->grid_order && p->grid_columns > 0 && p->grid_rows > 0 && p->grid_columns * p->grid_rows == count;
}

// A missing profile, a missing name table or an index outside it gives "?", so callers can pass a
// captured button without checking it. The model itself must not be null.
const char* label_of(const LauncherModel* m, int b) {
    const LauncherSystemProfile* p = m->system;
    if (!p || !p->button_names || b < 0 || b >= p->button_count) return "?";
    return p->button_names[b];
}

// Pushes two colours, which the caller must pop after the button. Hovered gets the same accent so
// that the cell does not change under the mouse while it listens.
void capture_colours(const LauncherTheme& th) {
    ImGui::PushStyleColor(ImGuiCol_Button, page_generic_binds_col(th.accent));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, page_generic_binds_col(th.accent));
}

}  // namespace

// Maps a cell, counted across the rows as the table is drawn, to a button. Without a fitting grid,
// the cell number is the button and the column count comes from the width.
int launcher_generic_cell_button(const LauncherSystemProfile* p, int count, int cell, int width_columns, int* columns) {
    if (grid_fits(p, count)) {
        if (columns) *columns = p->grid_columns;
        // grid_order runs down the columns, so the index is row plus column times rows. With 3
        // columns and 4 rows, cell 5 is row 1, column 2, and reads entry 1 + 2 * 4 = 9.
        return p->grid_order[cell / p->grid_columns + (cell % p->grid_columns) * p->grid_rows];
    }
    if (columns) *columns = std::clamp(width_columns, 1, 4);
    return cell;
}

// Starts at most one capture per call and returns its button, or -1 when nothing was started. It
// has to be called every frame, since it learns that a capture ended by finding it no longer
// active.
int launcher_automap_step(LauncherAutoMap& a, LauncherModel* m, int player, int count, bool pad_mode, bool pad_at_rest,
                          bool escape) {
    if (!m || a.player != player || a.next < 0) return -1;
    // Tested before the wait below, because an escape must end the whole walk and not just move it
    // to the next button.
    if (escape || m->capture.escaped) {
        a = LauncherAutoMap{};
        return -1;
    }
    // In pad mode the controller must be let go between captures; otherwise the button still held
    // from the last one could be taken for the next.
    if (m->capture.active || (pad_mode && !pad_at_rest)) return -1;
    const int i = a.next;
    // Reached after the last capture has ended. With 12 buttons, next is 12 while the last one
    // listens, and the following idle call resets the walk.
    if (i >= count) {
        a = LauncherAutoMap{};
        return -1;
    }
    a.next = i + 1;
    // Reads grid_order straight through, so the walk goes down each column, while the table is
    // filled row by row.
    const int b = grid_fits(m->system, count) ? m->system->grid_order[i] : i;
    if (pad_mode) launcher_model_begin_pad_capture(m, b);
    else launcher_model_begin_capture(m, b);
    return b;
}

// The heading is a printf format with one %d, which the drawing code fills with the player's
// number counted from 1. A null model gets the keyboard defaults with one slot.
LauncherGenericMode launcher_generic_mode(const LauncherModel* m, int p) {
    LauncherGenericMode g{"KEYBOARD BINDINGS - PLAYER %d", 1, false, 1, false};
    if (!m) return g;
    const LauncherSystemProfile* prof = m->system;
    const int player = std::clamp(p, 0, 7);
    g.held = launcher_model_bindings_held(m);
    const bool pad_bindings = (prof && prof->pad_bindings) || g.held;
    // A gamepad as the player's source is not enough: the profile must support pad bindings, or
    // the bindings must be held by the model. Otherwise the table stays on keys.
    g.pad_mode = pad_bindings && m->players[player].source_kind == LAUNCHER_SOURCE_GAMEPAD;
    if (pad_bindings) g.heading = "INPUT BINDINGS - PLAYER %d";
    // Held bindings have one value per button, so they force a single slot; a profile's own count
    // is kept to 1 or 2, the two key cells the table can read.
    g.key_slots = g.held ? 1 : std::clamp(prof ? prof->key_slots : 1, 1, 2);
    g.pad_slots = g.pad_mode && !g.held && prof && prof->id && !std::strcmp(prof->id, "gba") ? 2 : 1;
    return g;
}

// Formats a binding straight from the settings arrays, for the held case. The player is clamped to
// 0..7, but a button out of range is reported as unbound instead of being moved to another
// button's binding.
void launcher_generic_held_label(const LauncherModel* m, int p, int b, bool pad, char* out, size_t size) {
    if (!out || !size) return;
    const int player = std::clamp(p, 0, 7);
    if (!m || b < 0 || b >= int(LAUNCHER_MAX_BUTTONS)) {
        std::snprintf(out, size, "(unbound)");
        return;
    }
    if (pad) {
        launcher_settings_pad_label(m->settings.pad_binds[player][b], out, size);
        return;
    }
    char cell[32];
    launcher_key_code_display(m->settings.key_binds[player][b], cell);
    std::snprintf(out, size, "%s", cell[0] ? cell : "(unbound)");
}

void launcher_generic_binds_draw(LauncherModel* m, const LauncherTheme& th, int p, const LauncherPadSnapshot* pads,
                                 int pad_count) {
    const LauncherSystemProfile* prof = m->system;
    // A reference, not a copy: a capture started by the walk further down already shows in the
    // table drawn in this same frame.
    const LauncherCaptureState& c = m->capture;
    const LauncherGenericMode mode = launcher_generic_mode(m, p);
    const bool pad_mode = mode.pad_mode;
    const int slots = pad_mode ? mode.pad_slots : mode.key_slots;
    ImGui::TextColored(page_generic_binds_col(th.accent2), mode.heading, p + 1);
    ImGui::Spacing();
    const int count = std::clamp(launcher_model_active_button_count(m, p), 0, int(LAUNCHER_MAX_BUTTONS));
    float widest = 0;
    for (int b = 0; b < count; ++b) widest = std::max(widest, ImGui::CalcTextSize(label_of(m, b)).x);
    const float L = std::max(70.0f, widest + 20);
    const float slot_w = slots == 1 ? 160.0f : 118.0f;
    // The cell is label, slots, a gap of 6 between two slots, and 16 of margin. With two slots and
    // a widest label of 60, L is 80 and the cell 338, so 1100 pixels give 3 columns.
    const float cell_w = slots == 1 ? L + 160 + 16 : L + 118 + 6 + 118 + 16;
    int columns = 1;
    launcher_generic_cell_button(prof, count, 0, int(ImGui::GetContentRegionAvail().x / cell_w), &columns);

    // The pad the capture listens to, and whether it is let go.
    const LauncherCapturePads lp{pads, pad_count, launcher_input_gamepad_at_rest, launcher_input_gamepad_button_mask};
    const uint32_t pad = launcher_selected_capture_pad_instance(m, lp);
    // The instance is stored plus one, with 0 for no pad, hence the subtraction. No pad counts as
    // at rest, so a missing controller does not hold up the walk here.
    const bool at_rest = !pad || launcher_input_gamepad_at_rest(pad - 1);
    if (s_automap.player == p)
        launcher_automap_step(s_automap, m, p, count, pad_mode, at_rest, ImGui::IsKeyPressed(ImGuiKey_Escape, false));

    if (count > 0 && ImGui::BeginTable("binds", columns, ImGuiTableFlags_SizingFixedFit)) {
        for (int k = 0; k < columns; ++k) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, cell_w);
        for (int cell = 0; cell < count; ++cell) {
            if (cell % columns == 0) ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(cell % columns);
            const int b = launcher_generic_cell_button(prof, count, cell, columns, nullptr);
            // Captions repeat from cell to cell, "(unbound)" for one, so the button and slot
            // numbers are what keep the widget IDs apart.
            ImGui::PushID(b);
            const float x0 = ImGui::GetCursorPosX();
            ImGui::AlignTextToFramePadding();
            ImGui::TextColored(page_generic_binds_col(th.text_muted), "%s", label_of(m, b));
            ImGui::SameLine();
            ImGui::SetCursorPosX(x0 + L);
            for (int slot = 0; slot < slots; ++slot) {
                ImGui::PushID(slot);
                if (slot) ImGui::SameLine(0, 6);
                // The capture must match the mode, the button and, when two slots are shown, the
                // slot. With one slot the slot number is ignored.
                const bool capturing =
                    c.active && !c.assist && c.button == b && bool(c.pad) == pad_mode && (slots == 1 || c.slot == slot);
                char held[96];
                if (mode.held) launcher_generic_held_label(m, p, b, pad_mode, held, sizeof held);
                const char* cell_text = mode.held  ? held
                                        : pad_mode ? (slot ? m->pad2_cell[p][b] : m->pad_cell[p][b])
                                        : slot     ? m->key2_cell[p][b]
                                                   : m->key_cell[p][b];
                const char* caption = capturing      ? (pad_mode                        ? "[ press a button... ]"
                                                        : c.mouse_buttons && slots == 1 ? "Press key or click"
                                                                                        : "[ press a key... ]")
                                      : cell_text[0] ? cell_text
                                                     : "(unbound)";
                if (capturing) capture_colours(th);
                const bool clicked = ImGui::Button(caption, ImVec2(slot_w, 0));
                // Uses the value taken before the click was handled, so the pop matches the push
                // even when this click starts a capture.
                if (capturing) ImGui::PopStyleColor(2);
                if (pad_mode && slots == 2 && ImGui::IsItemHovered())
                    ImGui::SetTooltip("%s binding. Both inputs can be used independently.",
                                      slot ? "Alternate" : "Primary");
                if (clicked) {
                    if (pad_mode) {
                        launcher_model_begin_pad_capture(m, b);
                        // The pad call takes no slot, so the slot is written once the capture has
                        // begun.
                        m->capture.slot = slot;
                    } else if (slot) {
                        launcher_model_begin_capture_slot(m, b, slot);
                    } else {
                        launcher_model_begin_capture(m, b);
                    }
                }
                ImGui::PopID();
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    // Taken once for both buttons: a click on Auto Map does not make Cancel appear in the same
    // frame. The first capture starts at the next draw.
    const bool running = s_automap.player == p && s_automap.next >= 0;
    if (!running && ImGui::Button("Auto Map All##automap")) s_automap = LauncherAutoMap{p, 0};
    if (running && ImGui::Button("Cancel Auto Map##automap")) {
        // The walk is dropped along with the capture; cancelling the capture alone would let the
        // next step start another button.
        s_automap = LauncherAutoMap{};
        launcher_model_cancel_capture(m);
    }
    ImGui::SameLine();
    if (ImGui::Button("Reset to Defaults")) {
        // The two resets count players differently: the model's takes p from 0, the other takes it
        // from 1.
        if (mode.held) launcher_model_reset_player_bindings(m, p);
        else launcher_binds_reset_player(m, p + 1);
    }
    // Reads s_automap again instead of using running, since the buttons above may just have
    // started or cancelled the walk. As next is already past the listening button, it serves as
    // that button's number counted from 1.
    if (s_automap.player == p && s_automap.next >= 0) {
        if (pad_mode && !at_rest)
            ImGui::TextColored(page_generic_binds_col(th.warn), "Auto Map - release the controller to continue");
        else
            ImGui::TextColored(page_generic_binds_col(th.accent), "Auto Map %d/%d - press %s%s", s_automap.next, count,
                               c.active ? label_of(m, c.button) : "", pad_mode ? " on the controller" : "");
    } else if (c.active && !c.assist) {
        ImGui::TextColored(page_generic_binds_col(th.warn), "Listening... (Esc cancels, Backspace unbinds)");
    }
}
