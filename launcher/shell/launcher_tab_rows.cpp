// The tab rows of the players (and the memory cards): up to eight tabs in as
// many columns as fit, a status dot or pad glyph each, the shoulder buttons
// stepping them.
#include <imgui.h>

#include <algorithm>

#include "launcher_tab_rows.h"
#include "launcher_theme.h"

namespace {

ImU32 pack(const float c[4]) { return ImGui::ColorConvertFloat4ToU32(ImVec4(c[0], c[1], c[2], c[3])); }

// Both the measuring pass and the drawing pass of mui_tab_rows take the icon's width from here, so
// the two must agree or labels would overrun their tabs. A null array means a dot on each tab, 16
// pixels.
float icon_room(const int32_t* icons, int32_t i) {
    if (!icons) return 16;
    return icons[i] == MUI_TAB_ICON_PAD ? 22.0f : icons[i] == MUI_TAB_ICON_NONE ? 0.0f : 16.0f;
}

// The outline reaches 8 pixels to either side of c. Drawn at left + 8 it fills 16 of the 22 pixels
// icon_room reserves, which leaves 6 before the label.
void pad_glyph(ImDrawList* dl, ImVec2 c, ImU32 colour) {
    static const float kOutline[8][2] = {{-5, -4}, {5, -4}, {8, 3}, {6, 5}, {2, 2}, {-2, 2}, {-6, 5}, {-8, 3}};
    ImVec2 pts[8];
    for (int i = 0; i < 8; ++i) pts[i] = ImVec2(c.x + kOutline[i][0], c.y + kOutline[i][1]);
    dl->AddPolyline(pts, 8, colour, ImDrawFlags_Closed, 1.5f);
    dl->AddLine(ImVec2(c.x - 5.5f, c.y), ImVec2(c.x - 1.5f, c.y), colour, 1.3f);
    dl->AddLine(ImVec2(c.x - 3.5f, c.y - 2), ImVec2(c.x - 3.5f, c.y + 2), colour, 1.3f);
    dl->AddCircleFilled(ImVec2(c.x + 3, c.y - 1), 1.1f, colour);
    dl->AddCircleFilled(ImVec2(c.x + 5, c.y + 1), 1.1f, colour);
}

}  // namespace

// Clamps a stale selection first, then moves by one whatever the size of step, as just its sign
// counts. With 4 tabs, 3 stepped forward gives (4 + 3 + 1) % 4 = 0, and 0 stepped back gives 3.
int32_t mui_tab_step(int32_t count, int32_t selected, int32_t step) {
    if (count < 1) return 0;
    int32_t s = std::clamp(selected, 0, count - 1);
    if (step) s = ((count + s + (step > 0 ? 1 : -1)) % count + count) % count;
    return s;
}

// Tries the full number of columns, then two, then one, with nothing between. Four tabs wanting
// 100 in a width of 320 with gap 4 get 77 each, so the answer is two columns of 158, although
// three of 104 would fit.
int32_t mui_tab_columns(int32_t count, float wanted, float width, float gap, int32_t max_columns) {
    if (count <= 1) return 1;
    const auto fits = [&](int32_t cols) { return (width - float(cols - 1) * gap) / float(cols) >= wanted; };
    // A max_columns of zero or less still gives one column, so fits never divides by zero.
    const int32_t first = std::max(1, std::min(count, max_columns));
    if (fits(first)) return first;
    if (first > 2 && fits(2)) return 2;
    return 1;
}

MuiPlayerTabsLook launcher_dash_tabs_look(const LauncherTheme& th) {
    MuiPlayerTabsLook l;
    l.tab_fill = pack(th.control);
    l.tab_hovered = pack(th.control_hovered);
    l.tab_active = pack(th.panel);
    l.tab_border = pack(th.border);
    l.tab_text = pack(th.text_muted);
    l.tab_text_active = pack(th.text);
    l.tab_accent = pack(th.accent);
    l.icon_on = pack(th.good);
    l.icon_off = pack(th.text_muted);
    l.tab_height = 34;
    l.tab_gap = 4;
    l.tab_rounding = th.radius_control;
    return l;
}

// Returns the selection after the step and any click; the caller keeps it and passes it back. A
// click changes the result but not sel, so the highlight follows on the next call. Both flags and
// icons may be null.
int32_t mui_tab_rows(const char* id, int32_t count, int32_t selected, const char* const* labels, const bool* flags,
                     float width, const MuiPlayerTabsLook& look, int32_t max_columns, int32_t step,
                     const int32_t* icons) {
    if (count < 1) return 0;
    count = std::min(count, int32_t(8));
    int32_t sel = mui_tab_step(count, selected, step);
    float wanted = 0;
    for (int32_t i = 0; i < count; ++i)
        wanted = std::max(wanted, ImGui::CalcTextSize(labels[i]).x + icon_room(icons, i) + 16);
    const int32_t cols = mui_tab_columns(count, wanted, width, look.tab_gap, max_columns);
    const float tab_w = cols == 1 ? width : (width - float(cols - 1) * look.tab_gap) / float(cols);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    int32_t result = sel;
    ImGui::PushID(id);
    for (int32_t i = 0; i < count; ++i) {
        if (i % cols) {
            ImGui::SameLine(0, look.tab_gap);
        } else if (i) {
            // ImGui has already moved down by ItemSpacing.y after the last row; this swaps that
            // for tab_gap, so rows and columns are equally far apart.
            ImGui::SetCursorPosY(ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + look.tab_gap);
        }
        ImGui::PushID(i);
        // The focus request applies to the next widget, so it has to come before the button.
        if (step && i == sel) ImGui::SetKeyboardFocusHere();
        const bool pressed = ImGui::InvisibleButton("##tab", ImVec2(tab_w, look.tab_height));
        if (pressed) result = i;
        const ImVec2 a = ImGui::GetItemRectMin(), z = ImGui::GetItemRectMax();
        const bool on = i == sel;
        const float r = look.tab_rounding;
        if (on) {
            dl->AddRectFilled(a, z, look.tab_active, r);
            dl->AddRect(a, z, look.tab_border, r, 0, 1.0f);
            dl->AddRectFilled(ImVec2(a.x + r, z.y - 3), ImVec2(z.x - r, z.y), look.tab_accent, 1.5f);
        } else {
            dl->AddRectFilled(a, z, ImGui::IsItemHovered() ? look.tab_hovered : look.tab_fill, r);
        }
        const float room = icon_room(icons, i);
        const ImVec2 text = ImGui::CalcTextSize(labels[i]);
        // Icon and label are centred as one block: a tab of 120 with text of 44 and room of 16
        // starts the icon at 30 and the label at 46.
        const float left = a.x + (tab_w - (text.x + room)) / 2;
        const float mid = a.y + look.tab_height / 2;
        const ImU32 icon = flags && flags[i] ? look.icon_on : look.icon_off;
        const int32_t kind = icons ? icons[i] : MUI_TAB_ICON_DOT;
        if (kind == MUI_TAB_ICON_DOT) {
            if (flags && flags[i]) dl->AddCircleFilled(ImVec2(left + 5, mid), 5, icon);
            else dl->AddCircle(ImVec2(left + 5, mid), 5, icon, 0, 1.5f);
        } else if (kind == MUI_TAB_ICON_PAD) {
            pad_glyph(dl, ImVec2(left + 8, mid), icon);
        }
        dl->AddText(ImVec2(left + room, mid - text.y / 2), on ? look.tab_text_active : look.tab_text, labels[i]);
        ImGui::PopID();
    }
    ImGui::PopID();
    return result;
}
