// The controller page: the player's source combo with the saved pad
// profiles, Rename and Delete Gamepad, the dead zone, and the PS1 binding
// tables (the pad's when the player is on a known pad, else the keys').
// Every change goes to the model or the binding stores at once; the capture
// itself is the frame loop's (launcher_try_capture).
#include "launcher_page_controls.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher_binds.h"
#include "launcher_capture.h"
#include "launcher_home.h"
#include "launcher_paks.h"
#include "launcher_platform.h"

namespace {

ImVec4 page_controls_col(const float c[4]) { return ImVec4(c[0], c[1], c[2], c[3]); }

// Null-safe: a missing model, system or id counts as no match, so callers can test for "psx"
// without guarding first.
bool is(const LauncherModel* m, const char* id) {
    return m && m->system && m->system->id && std::strcmp(m->system->id, id) == 0;
}

// A key slot's button; three columns of two fit the window's width.
constexpr float kKeyW = 104;

// What the page must remember between frames, since ImGui redraws it from nothing each time. There
// is one copy for the whole page, shared by the players. saved_until is a moment on ImGui's clock,
// and 0 shows no message.
struct PageState {
    bool rename_open = false;
    char rename_buf[64] = {};
    double saved_until = 0;
};
PageState s_page;

// Any index the system has no name for gives "?", so loops may run up to LAUNCHER_MAX_BUTTONS
// whatever the system's own count. With 14 buttons, index 15 gives "?" and never reads the name
// table. The system pointer is tested before its fields are read; m itself must not be null.
const char* button_label(const LauncherModel* m, int b) {
    if (b < 0 || b >= LAUNCHER_MAX_BUTTONS || !m->system || b >= m->system->button_count || !m->system->button_names)
        return "?";
    return m->system->button_names[b];
}

// Measures with the current font, so it needs a running ImGui frame. The widest label gets 20
// pixels of air and the column never drops below 90: a 60-pixel label gives 90, a 100-pixel one
// gives 120.
float label_width(const LauncherModel* m) {
    float w = 0;
    for (int b = 0; b < LAUNCHER_MAX_BUTTONS; ++b) w = std::max(w, ImGui::CalcTextSize(button_label(m, b)).x);
    return std::max(90.0f, w + 20.0f);
}

// Leaves the cursor on the same line at x = 140, so the caller must draw the row's widget straight
// after. That fixed stop is what lines the widgets up under one another.
void row_label(const LauncherTheme& th, const char* text) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(page_controls_col(th.text_muted), "%s", text);
    ImGui::SameLine(140);
}

// An empty cell, "(unbound)" and "-" all mean that no key is set. Without this test, empty slots
// would count as duplicates of each other.
bool bound(const char* cell) { return cell[0] && std::strcmp(cell, "(unbound)") != 0 && std::strcmp(cell, "-") != 0; }

// How many of the player's primary and alternate keys show this label.
int uses(const LauncherModel* m, int p, const char* label) {
    // Counts slots, not buttons: a button with the same key as primary and alternate already gives
    // 2. The cell asked about is counted too, so 2 is the smallest duplicate. The comparison is on
    // the shown text.
    int n = 0;
    for (int b = 0; b < LAUNCHER_MAX_BUTTONS; ++b)
        n += (std::strcmp(m->key_cell[p][b], label) == 0) + (std::strcmp(m->key2_cell[p][b], label) == 0);
    return n;
}

// The other buttons whose slots hold the same key, for the tooltip.
std::string also_bound(const LauncherModel* m, int p, int button, int slot, const char* label) {
    // Leaves out just the one slot being asked about. If Cross has the same key in both slots,
    // asking for slot 0 still lists Cross because of slot 1. A button that matches with both slots
    // is named once.
    std::string out;
    for (int b = 0; b < LAUNCHER_MAX_BUTTONS; ++b) {
        const bool primary = std::strcmp(m->key_cell[p][b], label) == 0 && !(slot == 0 && b == button);
        const bool alternate = std::strcmp(m->key2_cell[p][b], label) == 0 && !(slot == 1 && b == button);
        if (!primary && !alternate) continue;
        if (!out.empty()) out += ", ";
        out += button_label(m, b);
    }
    // Keeps the tooltip short; the cut is by bytes, so the last name may end part-way.
    if (out.size() > 160) out.resize(160);
    return out;
}

// Both parts are needed: a gamepad source without a GUID has no stored profile to rename or
// delete. The same test decides whether the page shows the pad table or the key table.
bool saved_pad(const LauncherPlayer& pl) { return pl.source_kind == LAUNCHER_SOURCE_GAMEPAD && pl.source_guid[0]; }

// Pushes two colours, so a caller must pop two once its button is drawn.
void capture_button_colours(const LauncherTheme& th) {
    ImGui::PushStyleColor(ImGuiCol_Button, page_controls_col(th.accent));
    ImGui::PushStyleColor(ImGuiCol_Text, page_controls_col(th.accent_text));
}

// p counts from 0, while the launcher_binds calls made here and the texts shown count players from
// 1, hence the p + 1.
void source_section(LauncherModel* m, const LauncherTheme& th, int p, const LauncherPadSnapshot* pads, int pad_count) {
    LauncherPlayer& pl = m->players[p];
    ImGui::PushStyleColor(ImGuiCol_Text, page_controls_col(th.accent2));
    ImGui::SetWindowFontScale(1.25f);
    ImGui::Text("CONTROLLER - PLAYER %d", p + 1);
    ImGui::SetWindowFontScale(1.0f);
    ImGui::PopStyleColor();
    ImGui::Spacing();

    row_label(th, "Input source");
    ImGui::SetNextItemWidth(200);
    // The body runs only while the list is open, so the entries are rebuilt on each such frame and
    // pads that come or go show up at once. The list ends at 24 entries. PushID(i) keeps two pads
    // with the same label apart.
    if (ImGui::BeginCombo("##csrc", launcher_source_preview(m, p))) {
        LauncherSourceEntry entries[24];
        const int n = launcher_source_entries(m, p, pads, pad_count, entries, 24);
        for (int i = 0; i < n; ++i) {
            const LauncherSourceEntry& e = entries[i];
            ImGui::PushID(i);
            if (ImGui::Selectable(e.label, e.selected, e.enabled ? 0 : ImGuiSelectableFlags_Disabled) && e.enabled)
                launcher_choose_source(m, p, e);
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    if (is(m, "psx")) {
        const bool saved = saved_pad(pl);
        ImGui::SameLine();
        // The flag was read once, before the buttons. Delete runs between BeginDisabled and
        // EndDisabled, so asking saved_pad again at the end could leave the pair unbalanced.
        if (!saved) ImGui::BeginDisabled();
        if (ImGui::Button("Rename Gamepad")) {
            std::snprintf(s_page.rename_buf, sizeof s_page.rename_buf, "%s", pl.source_name);
            s_page.rename_open = true;
        }
        ImGui::SameLine();
        if (ImGui::Button("Delete Gamepad", ImVec2(130, 0))) launcher_binds_delete_psx_gamepad(m, p + 1);
        if (!saved) ImGui::EndDisabled();
    }
    // The button just sets the flag; the popup is opened here, at the same ID level as
    // BeginPopupModal, or ImGui would not match the two. As this repeats while the flag is set,
    // closing has to clear the flag along with CloseCurrentPopup, or the next frame would open the
    // dialog again.
    if (s_page.rename_open) ImGui::OpenPopup("Rename Gamepad");
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The pivot of 0.5, 0.5 puts the dialog's middle, not its corner, at the centre of the
    // viewport. Appearing sets this once, so the dialog can be dragged afterwards.
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
    if (ImGui::BeginPopupModal("Rename Gamepad", &s_page.rename_open, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::TextUnformatted("Display name for this gamepad:");
        // Only on the first frame: asking for focus on each one would keep taking it from the
        // buttons.
        if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
        ImGui::SetNextItemWidth(320);
        // The old name is selected, so typing replaces it.
        const bool enter = ImGui::InputText("##rename_pad", s_page.rename_buf, sizeof s_page.rename_buf,
                                            ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
        if (ImGui::Button("Cancel", ImVec2(120, 0))) {
            s_page.rename_open = false;
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        // Read after the text field, so it reflects this frame's typing. It greys out OK and also
        // blocks Enter, which does not go through the button; an empty name is therefore never
        // passed on.
        const bool empty = !s_page.rename_buf[0];
        if (empty) ImGui::BeginDisabled();
        const bool ok = ImGui::Button("OK", ImVec2(120, 0));
        if (empty) ImGui::EndDisabled();
        if ((ok || enter) && !empty) {
            launcher_binds_rename_psx_gamepad(m, p + 1, s_page.rename_buf);
            s_page.rename_open = false;
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }

    // The PS1 mouse of a one-player title and the pad beside it.
    if (p == 0 && launcher_model_mouse_pair_port(m) != 0) {
        row_label(th, "Mouse");
        static const char* const kPorts[2] = {"Mouse in port 1", "Mouse in port 2"};
        // The enclosing test rules out 0, so this is used as a port number counted from 1: port 2
        // shows kPorts[1]. The choice below adds 1 to get back from index to port.
        const int port = launcher_model_mouse_pair_port(m);
        ImGui::SetNextItemWidth(200);
        if (ImGui::BeginCombo("##mouse_port", kPorts[port - 1])) {
            for (int i = 0; i < 2; ++i)
                if (ImGui::Selectable(kPorts[i], port == i + 1)) launcher_model_set_mouse_pair_port(m, i + 1);
            ImGui::EndCombo();
        }
        // A negative seat means there is no pad to mention. Seats count from 0, so seat 1 is shown
        // as port 2.
        const int seat = launcher_model_mouse_pair_pad_seat(m);
        if (seat >= 0) {
            ImGui::SameLine();
            ImGui::TextColored(page_controls_col(th.text_muted), "the pad is on port %d", seat + 1);
        }
    }

    row_label(th, "Deadzone");
    ImGui::SetNextItemWidth(240);
    // The slider's upper end is asked for with the value now set, so it can differ from one frame
    // to the next. AlwaysClamp also holds a number typed with Ctrl+click to the range.
    int dz = pl.deadzone;
    if (ImGui::SliderInt("##dz", &dz, 0, launcher_deadzone_slider_max(dz), "%d%%", ImGuiSliderFlags_AlwaysClamp))
        launcher_model_set_deadzone(m, p, dz);
    // The pad's own profile takes the value too once the slider is let go.
    if (ImGui::IsItemDeactivatedAfterEdit()) launcher_binds_store_psx_deadzone(m, p + 1);
    // On the dead zone's line: the pad's modes as a row of buttons, the one
    // in use in the accent colour.
    const bool pointer = pl.source_kind == LAUNCHER_SOURCE_PS1_MOUSE || pl.source_kind == LAUNCHER_SOURCE_GUNCON;
    // The row needs a title that both shows the modes and lets them change. A player on the PS1
    // mouse or the GunCon has no pad whose type could be picked.
    if (m->info.pad_modes_shown && m->info.pad_modes_changeable && !pointer && is(m, "psx")) {
        ImGui::SameLine(0, 24);
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(page_controls_col(th.text_muted), "Pad type");
        ImGui::SameLine();
        struct Mode {
            int kind;
            const char* label;
        };
        // The kind is the value kept in pad_mode and is not the array index: NeGcon is entry 1 but
        // kind 3. Auto must stay first, because a title without neGcon support draws just the
        // first entry.
        const Mode modes[2] = {{1, "Auto"}, {3, "NeGcon"}};
        const int n = m->info.offer_negcon ? 2 : 1;
        for (int i = 0; i < n; ++i) {
            if (i) ImGui::SameLine(0, 4);
            // Kept in a local because the click changes pad_mode between the push and the pop.
            // Testing the setting again afterwards would pop colours that were never pushed, or
            // leave two behind.
            const bool on = m->settings.pad_mode[p] == modes[i].kind;
            if (on) capture_button_colours(th);
            if (ImGui::Button(modes[i].label, ImVec2(100, 0))) launcher_model_set_pad_mode(m, p, modes[i].kind);
            if (on) ImGui::PopStyleColor(2);
            if (modes[i].kind == 3 && ImGui::IsItemHovered())
                ImGui::SetTooltip(
                    "Namco neGcon for racing games. Twist: left stick. I / II: right / left trigger (or "
                    "Cross / Square). A: Circle. B: Triangle. R: R1. L: L1.");
        }
    }
}

// The mouse of a keyboard player, where the title offers it.
void mouse_section(LauncherModel* m, const LauncherTheme& th, int p) {
    // Draws nothing, heading included, unless the title offers the mouse and this player is on the
    // keyboard. The values edited are the model's single set, not one per player.
    if (!m->info.offer_keyboard_mouse || m->players[p].source_kind != LAUNCHER_SOURCE_KEYBOARD) return;
    ImGui::TextColored(page_controls_col(th.accent2), "MOUSE");
    MorvekLauncherCSettings& s = m->settings;
    row_label(th, "Sensitivity");
    ImGui::SetNextItemWidth(200);
    float sens = s.mouse_sensitivity;
    if (ImGui::SliderFloat("##msens", &sens, 0.01f, 0.5f, "%.2f")) launcher_model_set_mouse_sensitivity(m, sens);
    bool inv_x = s.mouse_invert_x != 0, inv_y = s.mouse_invert_y != 0;
    if (ImGui::Checkbox("Invert X", &inv_x)) s.mouse_invert_x = inv_x;
    ImGui::SameLine();
    if (ImGui::Checkbox("Invert Y", &inv_y)) s.mouse_invert_y = inv_y;
    static const char* const kMouseRows[3] = {"Left click", "Right click", "Middle click"};
    // Without a system there are no buttons to offer, so the lists hold "None" alone.
    const int buttons = m->system ? m->system->button_count : 0;
    for (int row = 0; row < 3; ++row) {
        ImGui::PushID(row);
        row_label(th, kMouseRows[row]);
        ImGui::SetNextItemWidth(200);
        // In this loop the name means a button index and hides the bound() function above. -1
        // stands for no button. An index past the system's count, such as 20 with 16 buttons, is
        // also shown as "None", but the stored value stays until the player picks something.
        const int bound = s.mouse_bind[row];
        if (ImGui::BeginCombo("##mbtn", bound >= 0 && bound < buttons ? button_label(m, bound) : "None")) {
            if (ImGui::Selectable("None", bound < 0)) s.mouse_bind[row] = -1;
            for (int b = 0; b < buttons; ++b)
                if (ImGui::Selectable(button_label(m, b), bound == b)) s.mouse_bind[row] = b;
            ImGui::EndCombo();
        }
        ImGui::PopID();
    }
}

// Fast forward's speed, presets and shortcut mode, where the title scales it.
void fast_forward_section(LauncherModel* m, const LauncherTheme& th) {
    // The speed is stored as a whole number of k-ths: with k = 10, a setting of 25 is 2.5x, and
    // limits of 10 and 50 become 1.0x and 5.0x. Leaving at k <= 1 also keeps the divisions below
    // away from zero.
    const int k = m->ff_speed_scale;
    if (k <= 1) return;
    ImGui::TextColored(page_controls_col(th.accent2), "FAST FORWARD");
    const float lo = float(m->ff_speed_min) / float(k), hi = float(m->ff_speed_max) / float(k);
    float v = float(m->settings.ff_speed) / float(k);
    ImGui::SetNextItemWidth(220);
    bool changed = ImGui::SliderFloat("##ff_slider", &v, lo, hi, "%.1fx");
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip(
            "Set fast-forward speed in 0.1 steps. Music and sound also speed up. Normal play remains at "
            "the original speed.");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(120);
    // The slider and the field edit the same v, so the field already shows what the slider did
    // this frame, and the model is told once for both. The |= matters: a || after the slider's
    // result would skip drawing the field during a drag.
    changed |= ImGui::InputFloat("Speed", &v, 0.1f, 1.0f, "%.1f");
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("Enter a target speed from 1.0x to 5.0x. Actual speed depends on your PC.");
    if (changed) launcher_model_set_ff_speed(m, v);
    for (int x = 2; x <= 5; ++x) {
        char label[8];
        std::snprintf(label, sizeof label, "%dx", x);
        if (x > 2) ImGui::SameLine();
        // Presets write the scaled number directly: with k = 10, the 3x button stores 30. The
        // slider shows the new speed on the next frame.
        if (ImGui::Button(label)) m->settings.ff_speed = k * x;
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Select this fast-forward speed preset.");
    }
    static const char* const kModes[2] = {"Hold", "Toggle"};
    ImGui::SetNextItemWidth(120);
    // Zero is Hold and anything else is Toggle. The != 0 test folds other values to the second
    // entry, so the index into kModes stays within its two names.
    if (ImGui::BeginCombo("Shortcut mode", kModes[m->settings.ff_toggle_mode ? 1 : 0])) {
        for (int i = 0; i < 2; ++i)
            if (ImGui::Selectable(kModes[i], (m->settings.ff_toggle_mode != 0) == (i == 1)))
                m->settings.ff_toggle_mode = i;
        ImGui::EndCombo();
    }
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("Hold: fast-forward while pressed. Toggle: press once to start and again to stop.");
    ImGui::TextWrapped(
        "Target speed: 1.0x to 5.0x in 0.1 steps. Actual speed depends on hardware. Fast-forward "
        "Toggle always switches on/off independently.");
}

// Both tables call this with their own kind, and it draws only when the running capture is of that
// kind. Captures for the assist bindings are left out. The wait for release is prompted only under
// the pad table.
void status_line(LauncherModel* m, const LauncherTheme& th, bool pad_table) {
    const LauncherCaptureState& c = m->capture;
    if (!c.active || c.assist || bool(c.pad) != pad_table) return;
    const char* map_all = c.map_all_active ? " - Map All" : "";
    if (pad_table && c.map_all_wait_rest)
        ImGui::TextColored(page_controls_col(th.warn), "Release Button (Esc cancels, Backspace unbinds)%s", map_all);
    else if (pad_table)
        ImGui::TextColored(page_controls_col(th.warn), "Map an input to %s (Esc cancels, Backspace unbinds)%s",
                           button_label(m, c.button), map_all);
    else
        ImGui::TextColored(page_controls_col(th.warn), "Map %s to %s (Esc cancels, Backspace unbinds)%s",
                           c.slot == 1 ? "an alternate key / mouse button" : "a key", button_label(m, c.button),
                           map_all);
}

// A pad press that is still held when a capture starts must be let go first.
void wait_release_if_held(LauncherModel* m, const LauncherPadSnapshot* pads, int pad_count) {
    // Bundles the polled pads with the two input functions, the form in which the capture code
    // takes them.
    const LauncherCapturePads lp{pads, pad_count, launcher_input_gamepad_at_rest, launcher_input_gamepad_button_mask};
    // The instance comes back plus one so that 0 can mean no pad: 1 stands for instance 0, hence
    // the pad - 1 below. Call this after a capture has begun, since it does nothing while none is
    // active. Without the wait, a button still held from working the page could be taken as the
    // new binding.
    const uint32_t pad = launcher_selected_capture_pad_instance(m, lp);
    if (m->capture.active && pad && !launcher_input_gamepad_at_rest(pad - 1)) m->capture.map_all_wait_rest = 1;
}

void pad_table(LauncherModel* m, const LauncherTheme& th, int p, const LauncherPadSnapshot* pads, int pad_count) {
    // A reference, not a copy: a click further down changes what later cells and the status line
    // read in this same frame.
    const LauncherCaptureState& c = m->capture;
    ImGui::TextColored(page_controls_col(th.accent2), "GAMEPAD BINDINGS - PLAYER %d", p + 1);
    ImGui::Spacing();
    const float L = label_width(m);
    if (ImGui::BeginTable("psx_pad_binds", 3, ImGuiTableFlags_SizingFixedFit)) {
        // A column is the label, the 140-pixel button and 16 pixels of gap; a label width of 90
        // gives 246.
        for (int k = 0; k < 3; ++k) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, 140 + L + 16);
        for (int r = 0; r < 8; ++r) {
            ImGui::TableNextRow();
            for (int k = 0; k < 3; ++k) {
                ImGui::TableSetColumnIndex(k);
                // The order table runs down the columns, eight to each: row 2 of column 1 is entry
                // 10. It must hold 24 entries, and its values index the binding cells without a
                // check. The button's index is the ImGui ID, which keeps the many "(unbound)"
                // buttons apart.
                const int b = kPsxGamepadBindOrder[r + 8 * k];
                ImGui::PushID(b);
                const float x0 = ImGui::GetCursorPosX();
                ImGui::AlignTextToFramePadding();
                ImGui::TextColored(page_controls_col(th.text_muted), "%s", button_label(m, b));
                ImGui::SameLine();
                ImGui::SetCursorPosX(x0 + L);
                // Fixed before the button is drawn, because a click starts a capture and the push
                // and pop of the colours must agree within the frame.
                const bool capturing = c.active && c.pad && !c.assist && c.button == b;
                if (capturing) capture_button_colours(th);
                const char* cell = m->pad_cell[p][b];
                const char* caption = capturing
                                          ? (c.map_all_wait_rest ? "[ release button... ]" : "[ press a button... ]")
                                      : cell[0] ? cell
                                                : "(unbound)";
                if (ImGui::Button(caption, ImVec2(140, 0))) {
                    // A click on one cell ends a running Map All, so the capture stops after this
                    // binding. The flags are cleared first because wait_release_if_held may set
                    // the wait flag again for the new capture; clearing afterwards would lose it.
                    m->capture.map_all_active = m->capture.map_all_wait_rest = 0;
                    launcher_model_begin_pad_capture(m, b);
                    wait_release_if_held(m, pads, pad_count);
                }
                if (capturing) ImGui::PopStyleColor(2);
                ImGui::PopID();
            }
        }
        ImGui::EndTable();
    }
    if (ImGui::Button("Map All Bindings##map_all")) {
        launcher_model_begin_map_all(m);
        wait_release_if_held(m, pads, pad_count);
    }
    ImGui::SameLine();
    if (ImGui::Button("Reset to Defaults")) launcher_binds_reset_player(m, p + 1);
    ImGui::SameLine();
    if (ImGui::Button("Save Profile", ImVec2(120, 0))) {
        launcher_binds_save_psx_gamepad(m, p + 1);
        // The message stays for 2.5 seconds: saved at 10.0, it shows until 12.5. Saving again
        // moves the end on.
        s_page.saved_until = ImGui::GetTime() + 2.5;
    }
    status_line(m, th, true);
    if (ImGui::GetTime() < s_page.saved_until)
        ImGui::TextColored(page_controls_col(th.accent2), "Input Profile Saved!");
}

void key_table(LauncherModel* m, const LauncherTheme& th, int p) {
    const LauncherCaptureState& c = m->capture;
    // Taken before the cells are drawn, so a click in this frame does not change it. While any
    // capture runs, tooltips and right-click clearing are off, because mouse buttons can
    // themselves be bound and a right click may be the input being captured.
    const bool any_capture = c.active || c.hotkey_active || c.camera_active;
    ImGui::TextColored(page_controls_col(th.accent2), "KEYBOARD BINDINGS - PLAYER %d", p + 1);
    ImGui::SameLine();
    ImGui::TextColored(page_controls_col(th.text_muted),
                       "  (click to rebind, right-click to clear; yellow = bound more than once)");
    ImGui::Spacing();
    const float L = label_width(m);
    if (ImGui::BeginTable("psx_key_binds", 3, ImGuiTableFlags_SizingFixedFit)) {
        // Room for two key buttons, the 6 pixels between them, the label and 16 more. With a label
        // width of 90 that is 320. The shift for the duplicate mark uses 8 of the 16, and the
        // other 8 part the columns.
        for (int k = 0; k < 3; ++k)
            ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, 2 * kKeyW + L + 6 + 16);
        for (int r = 0; r < 8; ++r) {
            ImGui::TableNextRow();
            for (int k = 0; k < 3; ++k) {
                ImGui::TableSetColumnIndex(k);
                const int b = kPsxGamepadBindOrder[r + 8 * k];
                ImGui::PushID(b);
                const char* cells[2] = {m->key_cell[p][b], m->key2_cell[p][b]};
                // bound() comes first, or two empty slots would mark each other as duplicates.
                // Each slot is judged alone, so one may be yellow while its neighbour is not.
                const bool dup[2] = {bound(cells[0]) && uses(m, p, cells[0]) >= 2,
                                     bound(cells[1]) && uses(m, p, cells[1]) >= 2};
                // The duplicate mark: a bar left of the label, in the warn colour.
                const float x0 = ImGui::GetCursorPosX();
                const ImVec2 at = ImGui::GetCursorScreenPos();
                const float h = ImGui::GetFrameHeight();
                if (dup[0] || dup[1])
                    ImGui::GetWindowDrawList()->AddRectFilled(
                        ImVec2(at.x, at.y + 2), ImVec2(at.x + 4, at.y + h - 2),
                        ImGui::ColorConvertFloat4ToU32(page_controls_col(th.warn)));
                // The label moves 8 pixels right whether or not the 4-pixel bar was drawn, so
                // marked and unmarked rows stay in line. The buttons get the same shift below.
                ImGui::SetCursorScreenPos(ImVec2(at.x + 8, at.y));
                ImGui::AlignTextToFramePadding();
                ImGui::TextColored(page_controls_col(th.text_muted), "%s", button_label(m, b));
                ImGui::SameLine();
                ImGui::SetCursorPosX(x0 + L + 8);
                for (int slot = 0; slot < 2; ++slot) {
                    ImGui::PushID(slot);
                    if (slot) ImGui::SameLine(0, 6);
                    const bool capturing = c.active && !c.pad && !c.assist && c.button == b && c.slot == slot;
                    const bool has = bound(cells[slot]);
                    // The capture prompt wins over the key's name. An empty primary slot reads
                    // "(unbound)" and an empty alternate just "-".
                    const char* caption = capturing ? "[ press... ]" : has ? cells[slot] : slot ? "-" : "(unbound)";
                    if (capturing) capture_button_colours(th);
                    else if (dup[slot]) ImGui::PushStyleColor(ImGuiCol_Text, page_controls_col(th.warn));
                    else if (!has && slot) ImGui::PushStyleColor(ImGuiCol_Text, page_controls_col(th.text_muted));
                    const bool clicked = ImGui::Button(caption, ImVec2(kKeyW, 0));
                    // Mirrors the pushes above case by case: two colours for a capture, one for a
                    // duplicate or an empty alternate, none otherwise. The flags were fixed before
                    // the button, so the click below cannot upset the count. A new case has to be
                    // added to both chains.
                    if (capturing) ImGui::PopStyleColor(2);
                    else if (dup[slot] || (!has && slot)) ImGui::PopStyleColor();
                    if (clicked) {
                        // As in the pad table, picking one cell ends a running Map All. The slot
                        // is passed on so that the capture fills the primary or the alternate key.
                        m->capture.map_all_active = 0;
                        launcher_model_begin_capture_slot(m, b, slot);
                    }
                    if (!any_capture && ImGui::IsItemHovered()) {
                        // ImGui's Button answers to the left button alone, so the right one is
                        // checked by hand while the cell is hovered. Passing 0 clears that slot
                        // and leaves the button's other one.
                        if (has && ImGui::IsMouseReleased(ImGuiMouseButton_Right))
                            launcher_binds_set_button_slot(m, p + 1, b, slot, 0);
                        const char* which = slot ? "Alternate" : "Primary";
                        const std::string others = dup[slot] ? also_bound(m, p, b, slot, cells[slot]) : "";
                        if (!others.empty())
                            ImGui::SetTooltip(
                                "%s bind: %s\nAlso bound to: %s\nClick to rebind (key or mouse button), "
                                "right-click to clear",
                                which, caption, others.c_str());
                        else
                            ImGui::SetTooltip(
                                "%s bind: %s\nClick to rebind (key or mouse button), right-click to clear", which,
                                caption);
                    }
                    ImGui::PopID();
                }
                ImGui::PopID();
            }
        }
        ImGui::EndTable();
    }
    if (ImGui::Button("Map All Bindings##map_all")) launcher_model_begin_map_all(m);
    ImGui::SameLine();
    if (ImGui::Button("Reset to Defaults")) launcher_binds_reset_player(m, p + 1);
    launcher_draw_kb_profile_row(m, th, p);
    status_line(m, th, false);
    launcher_draw_kb_profile_notes(th);
}

}  // namespace

// When the host handles player 1's input, the label is made from the host's choice, not the
// model's. The copy is static so that a label pointing into it outlives the return; the next call
// overwrites it, so use the result before calling again.
const char* launcher_source_preview(const LauncherModel* m, int p) {
    if (p != 0 || !launcher_host_input_offered()) return launcher_model_player_src_label(m, p);
    static MorvekLauncherCHostInput s_shown;
    s_shown = launcher_host_input();
    return launcher_host_source_label(s_shown);
}

bool launcher_player_connected(const LauncherModel* m, int p, const LauncherPadSnapshot* pads, int pad_count) {
    if (p == 0 && launcher_host_input_offered())
        return launcher_host_selected_pad_live(launcher_host_input(), pads, pad_count);
    const LauncherPlayer& player = m->players[p];
    // Sources other than a gamepad count as connected as soon as one is chosen. A pad matches by
    // GUID or by instance; the stored instance is one higher than the real one, so 0 means none
    // and instance 0 is kept as 1.
    if (player.source_kind != LAUNCHER_SOURCE_GAMEPAD) return player.source_kind != LAUNCHER_SOURCE_NONE;
    // A stored pad is connected only while it is among the polled ones.
    for (int i = 0; i < pad_count; ++i)
        if ((player.source_guid[0] && !std::strcmp(pads[i].guid, player.source_guid)) ||
            (player.source_instance_plus1 && pads[i].instance + 1 == player.source_instance_plus1))
            return true;
    return false;
}

// Applies one entry of launcher_source_entries. The model is changed first, then the settings are
// filled from what the model now holds rather than from the entry, so an adjustment made by the
// setter is what gets stored.
void launcher_choose_source(LauncherModel* m, int p, const LauncherSourceEntry& e) {
    if (e.host) {
        MorvekLauncherCHostInput in;
        // Zeroes the struct before it goes to the host, so fields and string tails not set here
        // hold no leftovers. The GUID is cut at 32 characters, the length the list asks of a host
        // pad.
        std::memset(&in, 0, sizeof in);
        in.kind = e.kind;
        std::snprintf(in.guid, sizeof in.guid, "%.32s", e.guid);
        std::snprintf(in.name, sizeof in.name, "%s", e.name);
        // If the host refuses, nothing in the model has changed yet. If it accepts, the launcher's
        // own source for player 1 is set to none, so the two do not both claim that input. Host
        // entries are built for player 0 alone, hence the fixed index.
        if (!launcher_host_choose_input(in)) return;
        launcher_model_set_primary_source(m, LAUNCHER_SOURCE_NONE, 0, nullptr, nullptr);
        m->settings.player_source[0] = m->players[0].source_kind;
        return;
    }
    if (p == 0) launcher_model_set_primary_source(m, e.kind, e.instance, e.name, e.guid);
    else launcher_model_set_source(m, p, e.kind, e.instance, e.name, e.guid);
    launcher_model_pad_mode_follow_up(m, p);
    m->settings.player_source[p] = m->players[p].source_kind;
    // The copy below takes the whole array, so both must be the same size. This stops the build if
    // one of them changes alone.
    static_assert(sizeof m->settings.gamepad_guid[p] == sizeof m->players[p].source_guid);
    std::memcpy(m->settings.gamepad_guid[p], m->players[p].source_guid, sizeof m->players[p].source_guid);
    // Applying the profile comes before the reload, which refreshes the cells the tables print;
    // the other way round they would show the old bindings. Mind the numbering: the first call
    // takes the player from 0, the second from 1.
    if (e.kind == LAUNCHER_SOURCE_GAMEPAD && e.guid[0]) {
        launcher_binds_apply_psx_pad_profile(m, p);
        reload_player_display(m, p + 1);
    }
}

int launcher_source_entries(const LauncherModel* m, int player, const LauncherPadSnapshot* pads, int pad_count,
                            LauncherSourceEntry* out, int capacity) {
    // Bad arguments give an empty list. A player outside 0 to 7 is pulled to the nearest end, so 9
    // becomes 7, and null pads are treated as none connected.
    if (!m || !out || capacity <= 0) return 0;
    player = player < 0 ? 0 : player > 7 ? 7 : player;
    if (!pads) pad_count = 0;
    const LauncherPlayer& pl = m->players[player];
    int n = 0;
    auto add = [&](const char* label, int kind, int32_t instance, const char* name, const char* guid, bool enabled,
                   bool selected) {
        // Once the list is full, further entries are dropped quietly, so the order of the calls
        // below decides what survives. Clearing the entry leaves host false, and null names become
        // empty strings.
        if (n >= capacity) return;
        LauncherSourceEntry& e = out[n++];
        e = LauncherSourceEntry{};
        std::snprintf(e.label, sizeof e.label, "%s", label);
        e.kind = kind;
        e.instance = instance;
        std::snprintf(e.name, sizeof e.name, "%s", name ? name : "");
        std::snprintf(e.guid, sizeof e.guid, "%s", guid ? guid : "");
        e.enabled = enabled;
        e.selected = selected;
    };
    if (player == 0 && launcher_host_input_offered()) {
        // The host keeps player 1's input: its none, its keyboard, and the
        // connected pads it can name.
        const MorvekLauncherCHostInput now = launcher_host_input();
        // The numbers in this branch are the host's own kinds, and launcher_choose_source hands
        // them back unchanged. 3 marks none and 4 a pad; any other value shows the keyboard as
        // selected.
        add("None", 3, 0, nullptr, nullptr, true, now.kind == 3);
        add("Keyboard", 1, 0, nullptr, nullptr, true, now.kind != 3 && now.kind != 4);
        bool any = false;
        for (int k = 0; k < pad_count; ++k) {
            // A pad goes to the host by its GUID, so one whose GUID is not 32 characters long
            // cannot be offered here.
            if (std::strlen(pads[k].guid) != 32) continue;
            add(pads[k].name, 4, pads[k].instance, pads[k].name, pads[k].guid, true,
                now.kind == 4 && !std::strcmp(now.guid, pads[k].guid));
            any = true;
        }
        if (!any) add("(no gamepad connected)", 4, 0, nullptr, nullptr, false, false);
        // Marks the whole list, placeholder included, so that launcher_choose_source sends the
        // pick to the host and not to the model.
        for (int i = 0; i < n; ++i) out[i].host = true;
        return n;
    }
    add("None", LAUNCHER_SOURCE_NONE, 0, nullptr, nullptr, true, pl.source_kind <= 0);
    add("Keyboard", LAUNCHER_SOURCE_KEYBOARD, 0, nullptr, nullptr, true, pl.source_kind == LAUNCHER_SOURCE_KEYBOARD);
    // A pad another player holds is shown but cannot be chosen.
    auto held_by_other = [&](const char* guid) {
        // Looks at visible players only: a pad left with a player beyond that count does not block
        // the choice. The player being edited is skipped, so their own pad stays selectable.
        for (int i = 0; i < launcher_model_visible_player_count(m); ++i)
            if (i != player && m->players[i].source_kind == LAUNCHER_SOURCE_GAMEPAD &&
                !std::strcmp(m->players[i].source_guid, guid))
                return true;
        return false;
    };
    auto connected = [&](const char* guid) -> const LauncherPadSnapshot* {
        for (int k = 0; k < pad_count; ++k)
            if (!std::strcmp(pads[k].guid, guid)) return &pads[k];
        return nullptr;
    };
    bool listed_any = false;
    char id[40], name[64], label[96];
    // Pads with a stored profile come first, plugged in or not, until the lookup reports no more.
    // An unplugged one gets instance 0 and "(disconnected)" but can still be chosen, so a player
    // can be set up before the pad is attached.
    for (int k = 0; launcher_binds_psx_known_at(k, id, sizeof id, name, sizeof name); ++k) {
        if (!id[0]) continue;
        const LauncherPadSnapshot* live = connected(id);
        if (!name[0]) launcher_pad_fallback_name(id, name, sizeof name);
        std::snprintf(label, sizeof label, "%s%s", name, live ? "" : " (disconnected)");
        add(label, LAUNCHER_SOURCE_GAMEPAD, live ? live->instance : 0, name, id, !held_by_other(id),
            pl.source_kind == LAUNCHER_SOURCE_GAMEPAD && !std::strcmp(pl.source_guid, id));
        listed_any = true;
    }
    // Then the polled pads not listed yet. With A and B stored and B and C connected, the list
    // reads A (disconnected), B, C. The search includes entries added by this loop, so two pads
    // with one GUID appear once.
    for (int k = 0; k < pad_count; ++k) {
        bool known = false;
        for (int j = 0; j < n; ++j)
            known = known || (out[j].kind == LAUNCHER_SOURCE_GAMEPAD && !std::strcmp(out[j].guid, pads[k].guid));
        if (known) continue;
        add(pads[k].name, LAUNCHER_SOURCE_GAMEPAD, pads[k].instance, pads[k].name, pads[k].guid,
            !held_by_other(pads[k].guid),
            pl.source_kind == LAUNCHER_SOURCE_GAMEPAD && !std::strcmp(pl.source_guid, pads[k].guid));
        listed_any = true;
    }
    if (!listed_any) add("(no gamepad connected)", LAUNCHER_SOURCE_GAMEPAD, 0, nullptr, nullptr, false, false);
    // One pointer device among the visible players.
    bool pointer_elsewhere = false;
    // A GunCon on player 2 disables both the mouse and the GunCon for player 1. The player's own
    // device is not counted, so they can swap one for the other.
    for (int i = 0; i < launcher_model_visible_player_count(m); ++i)
        pointer_elsewhere =
            pointer_elsewhere || (i != player && (m->players[i].source_kind == LAUNCHER_SOURCE_PS1_MOUSE ||
                                                  m->players[i].source_kind == LAUNCHER_SOURCE_GUNCON));
    if (is(m, "psx") && m->ps1_mouse)
        add("PS1 Mouse", LAUNCHER_SOURCE_PS1_MOUSE, 0, nullptr, nullptr, !pointer_elsewhere,
            pl.source_kind == LAUNCHER_SOURCE_PS1_MOUSE);
    if (is(m, "psx") && m->guncon)
        add("GunCon", LAUNCHER_SOURCE_GUNCON, 0, nullptr, nullptr, !pointer_elsewhere,
            pl.source_kind == LAUNCHER_SOURCE_GUNCON);
    return n;
}

// Draws the page from top to bottom, with the source section ahead of the binding tables so that a
// choice made there already decides which table follows. Negative or large player indexes are
// pulled into 0 to 7 before use.
void launcher_page_controls_draw(LauncherModel* m, const LauncherTheme& th, const LauncherPadSnapshot* pads,
                                 int pad_count, float width, float height) {
    if (!m) return;
    const int p0 = m->config_player < 0 ? 0 : m->config_player > 7 ? 7 : m->config_player;
    // A saved pad without a name gets it looked up before anything is drawn, so the source combo
    // and the rename dialog have it in this frame. Once the name is filled, the lookup is not
    // repeated.
    if (is(m, "psx") && saved_pad(m->players[p0]) && !m->players[p0].source_name[0])
        launcher_binds_hydrate_psx_pad_names(m);
    // On the window's own background, so its texts show against it.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    // Must be pushed before BeginChild, which is where ImGui reads the padding for the new window.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12, 12));
    if (ImGui::BeginChild("cfg_page", ImVec2(width, std::max(200.0f, height)), true)) {
        // The player tabs at the right of the heading's line.
        const ImVec2 at = ImGui::GetCursorPos();
        // The strip is placed by hand and the cursor then put back, so the heading starts at the
        // top left as if the strip were not there.
        ImGui::SetCursorPos(ImVec2(624, 8));
        ImGui::BeginGroup();
        const int shown = launcher_model_visible_player_count(m);
        // 94 pixels a tab, less the gap after the last one: two players give 184, and the cap of
        // eight gives 748.
        launcher_draw_player_strip(m, th, float(shown < 8 ? shown : 8) * 94 - 4);
        ImGui::EndGroup();
        ImGui::SetCursorPos(at);
        // Read again after the strip, so a tab picked there takes effect on the rest of the page
        // in the same frame.
        const int p = m->config_player < 0 ? 0 : m->config_player > 7 ? 7 : m->config_player;
        LauncherPlayer& pl = m->players[p];
        source_section(m, th, p, pads, pad_count);
        launcher_draw_pak_section(m, th, p);
        mouse_section(m, th, p);
        launcher_draw_motion_section(m, th, p, pads, pad_count);
        launcher_draw_camera_section(m, th, p);
        ImGui::Spacing();
        ImGui::Separator();
        ImGui::Spacing();
        // Other systems get the generic editor. On the PS1, a player without a saved pad sees the
        // keys, which covers not just the keyboard but also None, the mouse and the GunCon.
        if (!is(m, "psx")) launcher_generic_binds_draw(m, th, p, pads, pad_count);
        else if (saved_pad(pl)) pad_table(m, th, p, pads, pad_count);
        else key_table(m, th, p);
        ImGui::Spacing();
        ImGui::Separator();
        ImGui::Spacing();
        // Until the Settings page carries them, the hotkeys, the multitap and
        // the shortcuts are set here too.
        launcher_panel_hotkeys_draw(m, th);
        ImGui::Spacing();
        launcher_panel_input_draw(m, th);
        ImGui::Spacing();
        launcher_draw_assist_binding_editor(m, th, pads, pad_count);
        fast_forward_section(m, th);
    }
    // ImGui wants EndChild even when BeginChild returned false, so it stands outside the if. The
    // padding and the colour are popped after it, one for each push above.
    ImGui::EndChild();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
}
