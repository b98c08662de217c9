// The menu model drawn with Dear ImGui inside the caller's frame: a dimmed
// backdrop, a centred window in the launcher's palette with sections and the
// page's entries, a footer with hints, the status line and Resume, and the
// toast. Keys and pad stay with morvek_runtime_ui_handle_input; the mouse
// comes through ImGui.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "launcher_theme.h"
#include "psx_runtime_ui.h"

namespace {

using Item = MorvekRuntimeUiItem;

// The factor multiplies the palette entry's own alpha rather than replacing it, so an entry of
// alpha 0.8 drawn at 0.5 ends up at 0.4.
ImVec4 colour(const float c[4], float alpha = 1.0f) { return ImVec4(c[0], c[1], c[2], c[3] * alpha); }
ImU32 packed(const float c[4], float alpha = 1.0f) { return ImGui::GetColorU32(colour(c, alpha)); }

// The palette's metrics at the frame's scale.
struct Metrics {
    // Every length but e is already multiplied by the frame's scale, so drawing code uses them as
    // pixels. e is the factor for sizes written as literals, such as 38 * M.e, and stays 1 on
    // touch, where literals are final pixels.
    float gap, inset, margin, rounding, window_rounding, row_height, e;
    bool touch;
};

// Desktop scales the palette by the shorter display side against 720, so 1920x1080 gives e = 1.5.
// Touch instead picks k so that the row comes out at 8.5% of the shorter side, held to 92 to 124
// pixels, whatever the theme's own row height: with a side of 1200 the row is 102 and all other
// lengths follow in proportion. That division needs a nonzero th.row_height.
Metrics metrics(const LauncherTheme& th, const ImVec2& ds, bool touch) {
    const float m = std::min(ds.x, ds.y);
    const float e = touch ? 1.0f : std::clamp(m / 720.0f, 1.0f, 3.0f);
    const float k = touch ? std::clamp(0.085f * m, 92.0f, 124.0f) / th.row_height : e;
    return {th.gap * k, th.inset * k, th.margin * k, th.rounding * k, th.window_rounding * k, th.row_height * k,
            e,          touch};
}

// Actions and texts are settled before the value is read, because only the kinds after them have
// an integer value. The result is cut to size by snprintf, and size must be at least 1 because
// out[0] is inspected.
void value_text(const MorvekRuntimeUi* ui, const Item* it, char* out, size_t size) {
    int v = 0;
    if (it->kind == MORVEK_UI_ACTION) {
        std::snprintf(out, size, "OPEN");
    } else if (it->kind == MORVEK_UI_TEXT) {
        morvek_runtime_ui_current_text(ui, it, out, size);
        if (!out[0]) std::snprintf(out, size, "(not set)");
    } else if (!morvek_runtime_ui_current_value(ui, it, &v)) {
        std::snprintf(out, size, "Unavailable");
    } else if (it->kind == MORVEK_UI_TOGGLE) {
        std::snprintf(out, size, "%s", v ? "On" : "Off");
    } else if (it->kind == MORVEK_UI_CHOICE && it->choices) {
        // Written first as the fallback: a value that matches no choice leaves it standing. The
        // loop has no break, so with duplicate values the last match wins. Without a values table,
        // choice i stands for min + i; with min 2, a value of 3 shows choices[1].
        std::snprintf(out, size, "Unavailable");
        for (size_t i = 0; i < it->choice_count; ++i)
            if ((it->values ? it->values[i] : it->min + int(i)) == v) std::snprintf(out, size, "%s", it->choices[i]);
    } else if (it->key && !std::strcmp(it->key, "input.gyro_sensitivity")) {
        // This one setting is held in hundredths, so 150 is shown as 1.50x.
        std::snprintf(out, size, "%.2fx", v / 100.0);
    } else {
        std::snprintf(out, size, "%d", v);
    }
}

// Scrolls so a row whose selection or page changed since the last frame is
// fully visible.
void reveal_changed_row(const MorvekRuntimeUi* ui, bool selected) {
    // Works on the last submitted item's rectangle, so it has to be called straight after the
    // row's Selectable, before any other widget is submitted.
    if (!selected) return;
    ImGuiStorage* st = ImGui::GetStateStorage();
    const ImGuiID row_key = ImGui::GetID("last-selected-row"), page_key = ImGui::GetID("last-selected-page");
    // Hashing the section together with the path makes the same row number on a different page
    // count as a change.
    uint32_t page_hash = 2166136261u ^ uint32_t(ui->section);  // the page: its section and folder path
    for (const char* c = ui->folder_path; *c; ++c) page_hash = (page_hash ^ uint8_t(*c)) * 16777619u;
    const int page = int(page_hash);
    if (st->GetInt(row_key, -1) == int(ui->row) && st->GetInt(page_key, 0) == page) return;
    st->SetInt(row_key, int(ui->row));
    st->SetInt(page_key, page);
    const float top = ImGui::GetItemRectMin().y, bottom = ImGui::GetItemRectMax().y;
    const ImVec2 wp = ImGui::GetWindowPos();
    const float pad = ImGui::GetStyle().WindowPadding.y;
    // A row already in view causes no scrolling. One cut off above is aligned to the top edge and
    // one cut off below to the bottom edge, so the list moves no further than it must.
    if (top < wp.y + pad) ImGui::SetScrollHereY(0.0f);
    else if (bottom > wp.y + ImGui::GetWindowHeight() - pad) ImGui::SetScrollHereY(1.0f);
}

void draw_sections(MorvekRuntimeUi* ui, const Metrics& M, bool single) {
    for (size_t i = 0; i < ui->section_count; ++i) {
        ImGui::PushID(int(i));
        const bool clicked = ImGui::Selectable(ui->sections[i], ui->section == i, 0,
                                               ImVec2(ImGui::GetContentRegionAvail().x, M.row_height));
        const bool hovered = ImGui::IsItemHovered();
        ImGui::PopID();
        if (single) {
            if (clicked) {
                // The return ends the list at once, since the page is no longer the list of
                // sections. PopID has already run, so the ID stack stays balanced.
                morvek_runtime_ui_enter_section(ui, i);
                return;
            }
            if (hovered && ui->section != i) ui->section = i;
        } else if ((clicked || hovered) && ui->section != i) {
            // The items pane follows the pointer without entering the section.
            ui->section = i;
            // Row and folder belong to the section being left, so they are cleared together with
            // the switch; otherwise the new section would be shown at a path taken from the old
            // one. The test for a different section keeps a pointer resting on the current one
            // from throwing its open folder away every frame.
            ui->row = 0;
            ui->folder_path[0] = 0;
            ui->folder_depth = 0;
        }
    }
}

void draw_items(MorvekRuntimeUi* ui, const LauncherTheme& th, const Metrics& M) {
    const size_t count = morvek_runtime_ui_page_entry_count(ui);
    const float line = ImGui::GetTextLineHeight();
    for (size_t r = 0; r < count; ++r) {
        char name[96] = {};
        // A null entry is a folder, for which only the name is used; an item brings its own label,
        // help and kind.
        const Item* it = morvek_runtime_ui_page_entry(ui, r, name, sizeof name);
        // Until the section is entered no row is highlighted, although ui->row may already follow
        // the pointer.
        const bool selected = ui->in_section && ui->row == r;
        ImGui::PushID(int(r));
        if (!it) {
            char label[112];
            std::snprintf(label, sizeof label, "%s  >", name);
            const bool clicked =
                ImGui::Selectable(label, selected, 0, ImVec2(ImGui::GetContentRegionAvail().x, M.row_height));
            if (ImGui::IsItemHovered()) ui->row = r;
            reveal_changed_row(ui, selected);
            ImGui::PopID();
            if (clicked) {
                ui->row = r;
                ui->in_section = 1;
                // Count and the remaining row numbers describe the old page, so the loop must stop
                // here. If entering fails, the page is unchanged and the rows after it are still
                // drawn.
                if (morvek_runtime_ui_enter_folder(ui, r)) return;  // the page changed under this frame
            }
            continue;
        }
        // Read once and kept, so BeginDisabled and EndDisabled stay paired even if a click in this
        // row changes what the item's state would be.
        const bool enabled = morvek_runtime_ui_item_enabled(ui, it) != 0;
        const float avail = ImGui::GetContentRegionAvail().x;
        const float wrap = std::max(1.0f, avail - 2 * M.inset);
        // The base height holds the label and the first line of help. Help adds one gap plus its
        // lines beyond the first: three lines of 16 pixels add gap + 32.
        float height = M.row_height;
        if (it->help && it->help[0])
            height += M.gap + std::max(0.0f, ImGui::CalcTextSize(it->help, nullptr, false, wrap).y - line);
        const bool number = it->kind == MORVEK_UI_NUMBER;
        const float bw = M.touch ? std::max(76.0f, 0.9f * M.row_height) : 38 * M.e;
        const float bg = M.touch ? 12.0f : 6 * M.e;
        // Width kept free at the right of a number row for its two buttons, so the value is not
        // drawn under them. At e = 1 on desktop that is 2 * 38 + 6 = 82 pixels plus a gap.
        const float zone = number ? 2 * bw + bg + M.gap : 0.0f;
        if (!enabled) ImGui::BeginDisabled();
        const ImVec2 at = ImGui::GetCursorScreenPos();
        // The row's Selectable covers its full width. Without the overlap flag it would take the
        // mouse from the buttons or the edit field placed on top of it afterwards.
        const ImGuiSelectableFlags flags =
            number || it->kind == MORVEK_UI_TEXT ? ImGuiSelectableFlags_AllowItemOverlap : 0;
        if (ImGui::Selectable("##row", selected, flags, ImVec2(avail, height))) {
            // The row is made current before the adjust call, which is given no item and acts on
            // the current one. A click on a number row only selects it; changing the value is left
            // to the two buttons.
            ui->row = r;
            ui->in_section = 1;
            if (!number) morvek_runtime_ui_adjust_current(ui, 1, 1, 0);
        }
        // ImGui reports a disabled item as not hovered, so the pointer does not move the selection
        // onto disabled rows.
        if (ImGui::IsItemHovered()) ui->row = r;
        reveal_changed_row(ui, selected);
        // The position below the whole row. The field and buttons move the cursor back up into the
        // row, and it is put back at the end so that the next row starts under this one's help
        // text.
        const ImVec2 end = ImGui::GetCursorScreenPos();
        ImDrawList* dl = ImGui::GetWindowDrawList();
        dl->AddText(ImVec2(at.x + M.inset, at.y + M.gap), enabled ? packed(th.text) : packed(th.text_muted, 0.65f),
                    it->label ? it->label : "");
        const float right = at.x + avail - M.inset - zone;
        // Only the selected text row turns into a field; every other row, and this one when not
        // editing, shows its value as plain text.
        if (selected && ui->text_editing && it->kind == MORVEK_UI_TEXT) {
            const float w = M.touch ? std::clamp(0.42f * avail, 240.0f, 520.0f) : 200 * M.e;
            ImGui::SetCursorScreenPos(
                ImVec2(at.x + avail - M.inset - w, at.y + (M.row_height - ImGui::GetFrameHeight()) / 2));
            ImGui::SetNextItemWidth(w);
            // Gives the field the keyboard as soon as editing starts. Once it is active the
            // condition fails, so focus is not requested again on each frame.
            if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
            const bool enter =
                ImGui::InputText("##edit", ui->text, sizeof ui->text,
                                 ImGuiInputTextFlags_AutoSelectAll | ImGuiInputTextFlags_EnterReturnsTrue);
            // Enter has to be tested first, because it also deactivates the field and would
            // otherwise fall into the branch that ends editing without a commit. Escape, or a
            // click elsewhere, takes that second branch.
            if (enter) {
                morvek_runtime_ui_commit_text(ui, it, ui->text);
                ui->text_editing = 0;
            } else if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape)) || ImGui::IsItemDeactivated()) {
                ui->text_editing = 0;
            }
        } else {
            char value[128];
            value_text(ui, it, value, sizeof value);
            const float vw = ImGui::CalcTextSize(value).x;
            // The text starts its own width left of the edge, which aligns values to the right
            // whatever their length.
            dl->AddText(ImVec2(right - vw, at.y + M.gap),
                        selected && enabled ? packed(th.accent2) : packed(th.text_muted), value);
        }
        if (it->help && it->help[0])
            dl->AddText(nullptr, 0.0f, ImVec2(at.x + M.inset, at.y + M.gap + line + 2 * M.e), packed(th.text_muted),
                        it->help, nullptr, wrap);
        if (number && enabled) {
            const float bh =
                M.touch ? std::max(0.72f * M.row_height, ImGui::GetFrameHeight()) : ImGui::GetFrameHeight();
            // Centred in the base row height, not in the full height, so the buttons stay level
            // with the label when long help makes the row taller.
            const float y = at.y + (M.row_height - bh) / 2;
            const float x = at.x + avail - M.gap - (2 * bw + bg);
            ImGui::SetCursorScreenPos(ImVec2(x, y));
            if (ImGui::Button("-", ImVec2(bw, bh))) {
                ui->row = r;
                ui->in_section = 1;
                morvek_runtime_ui_adjust_current(ui, -1, 0, 0);
            }
            ImGui::SetCursorScreenPos(ImVec2(x + bw + bg, y));
            if (ImGui::Button("+", ImVec2(bw, bh))) {
                ui->row = r;
                ui->in_section = 1;
                morvek_runtime_ui_adjust_current(ui, 1, 0, 0);
            }
        }
        ImGui::SetCursorScreenPos(end);
        if (!enabled) ImGui::EndDisabled();
        ImGui::PopID();
    }
}

void draw_toast(const MorvekRuntimeUi* ui, const LauncherTheme& th, const Metrics& M) {
    const ImVec2 ds = ImGui::GetIO().DisplaySize;
    // The pivot of (0.5, 0) places the middle of the window's top edge at this point, which keeps
    // the toast centred while it sizes itself to its text.
    ImGui::SetNextWindowPos(ImVec2(ds.x / 2, M.margin), ImGuiCond_Always, ImVec2(0.5f, 0.0f));
    // Replaces the alpha of the WindowBg colour pushed below, so the background follows the menu's
    // opacity setting and not the panel's own alpha.
    ImGui::SetNextWindowBgAlpha(0.92f * ui->opacity);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, M.window_rounding);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(M.margin, M.inset));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, colour(th.panel));
    ImGui::PushStyleColor(ImGuiCol_Border, colour(th.accent2, 0.85f));
    ImGui::PushStyleColor(ImGuiCol_Text, colour(th.text));
    // With no inputs, no navigation and no focus on appearing, a toast over the menu leaves clicks
    // and the keyboard focus to what lies beneath it.
    const ImGuiWindowFlags f = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                               ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav |
                               ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoSavedSettings;
    if (ImGui::Begin("##morvek-runtime-ui-toast", nullptr, f)) {
        if (ui->toast_title[0]) ImGui::TextColored(colour(th.accent2), "%s", ui->toast_title);
        if (ui->toast_title[0] && ui->toast_body[0]) ImGui::Separator();
        if (ui->toast_body[0]) ImGui::TextUnformatted(ui->toast_body);
    }
    // ImGui wants End after every Begin, even one that returned false, so it stands outside the
    // condition.
    ImGui::End();
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar(3);
}

// The status timer runs on time here: 60 frames a second.
void advance_status(MorvekRuntimeUi* ui) {
    // The negated comparison also turns away a NaN, which would otherwise reach the conversion to
    // unsigned.
    const float dt = ImGui::GetIO().DeltaTime;
    if (ui->status_frames == 0 || !(dt > 0)) return;
    const float step = 60.0f * dt + ui->status_fraction;
    // Comparing before subtracting keeps the unsigned counter from wrapping below zero after a
    // long frame.
    if (step >= float(ui->status_frames)) {
        ui->status_frames = 0;
        ui->status_fraction = 0;
        return;
    }
    // Only whole steps are taken and the rest is carried over. At 144 frames a second each frame
    // adds about 0.417, so the third reaches 1.25: one step is taken and 0.25 kept. At 30 frames a
    // second each frame takes two.
    const unsigned whole = unsigned(step);
    ui->status_frames -= whole;
    ui->status_fraction = step - float(whole);
}

// The dimmed game shows only around the window: the dim is drawn there
// (and in the window's rounded corners), and under the window it is folded
// into the window's own colour, which then lets through what the dimmed game
// would have (alpha 1 - (1 - a)(1 - d), colour scaled to match). Panes whose
// colour lets through less than a fifth of a level of the game are drawn
// opaque in the colour they would have over the window. The picture is the
// one a full-screen dim under the window gives, within a level, at a
// fraction of the pixels blended. Over a picture the present already
// darkened, no dim is drawn and the window keeps its own colour.
struct Backdrop {
    // The dim is black at its rounded alpha. In window the dim is already included, so it must not
    // be drawn over a second layer of dim. A panes alpha of 1 is the signal draw_menu tests to
    // leave out the background beneath the panes.
    ImU32 dim;
    ImVec4 window, panes;
};

Backdrop backdrop(const MorvekRuntimeUi* ui, const LauncherTheme& th) {
    Backdrop b{};
    const int dim8 = int(std::lround(255 * ui->backdrop_dim));
    b.dim = IM_COL32(0, 0, 0, dim8);
    // The alphas as the draw list packs them: eight bits.
    const auto alpha8 = [](float a) { return float(int(std::clamp(a, 0.0f, 1.0f) * 255.0f + 0.5f)) / 255.0f; };
    // Uses the rounded eight-bit value, so the dim folded into the window equals the one drawn
    // beside it and no seam shows at the edge.
    const float d = ui->backdrop_dimmed ? 0.0f : float(dim8) / 255.0f;
    const float a = alpha8(th.background[3] * 0.98f * ui->opacity);
    const float folded = 1.0f - (1.0f - a) * (1.0f - d);
    b.window = colour(th.background, 0.98f * ui->opacity);
    if (folded > 0) {
        // Two layers give colour * a plus game * (1 - a)(1 - d); one layer of alpha folded must
        // give the same, hence the colour times a / folded. With a = 0.8 and d = 0.5, folded is
        // 0.9 and k about 0.89, and a tenth of the game shows either way. Folded is 0 only when
        // both alphas are 0, which the test keeps out of the division.
        const float k = a / folded;
        b.window = ImVec4(th.background[0] * k, th.background[1] * k, th.background[2] * k, folded);
    }
    const float p = alpha8(th.panel[3] * 0.96f * ui->opacity);
    b.panes = colour(th.panel, 0.96f * ui->opacity);
    // The product is what remains of a full-white game pixel after all three layers. With p =
    // 0.96, a = 0.98 and d = 0.5 it is about 0.10, so the panes turn opaque; with d = 0 it is
    // about 0.204 and they stay translucent.
    if ((1.0f - p) * (1.0f - a) * (1.0f - d) * 255.0f < 0.2f) {
        b.panes =
            ImVec4(p * th.panel[0] + (1 - p) * a * th.background[0], p * th.panel[1] + (1 - p) * a * th.background[1],
                   p * th.panel[2] + (1 - p) * a * th.background[2], 1.0f);
    }
    return b;
}

void dim_around_window(ImU32 dim, ImVec2 pos, ImVec2 size, float rounding) {
    ImDrawList* dl = ImGui::GetBackgroundDrawList();
    const ImVec2 ds = ImGui::GetIO().DisplaySize;
    // Clamped to the display, so the strips below never get a negative extent. A window wholly
    // outside the display leaves nothing to spare, and everything is dimmed.
    const float x0 = std::max(0.0f, pos.x), y0 = std::max(0.0f, pos.y);
    const float x1 = std::min(ds.x, pos.x + size.x), y1 = std::min(ds.y, pos.y + size.y);
    if (x1 <= x0 || y1 <= y0) {
        dl->AddRectFilled(ImVec2(0, 0), ds, dim);
        return;
    }
    // The top and bottom strips take the full width and the side strips only the height between
    // them, so no pixel is dimmed by two strips.
    dl->AddRectFilled(ImVec2(0, 0), ImVec2(ds.x, y0), dim);
    dl->AddRectFilled(ImVec2(0, y1), ImVec2(ds.x, ds.y), dim);
    dl->AddRectFilled(ImVec2(0, y0), ImVec2(x0, y1), dim);
    dl->AddRectFilled(ImVec2(x1, y0), ImVec2(ds.x, y1), dim);
    // The squares reach the pixels outside the window's corner arcs, which neither the strips nor
    // the window cover. The radius is limited to half the shorter side and rounded up to whole
    // pixels.
    const float r = std::ceil(std::min(rounding, std::min(x1 - x0, y1 - y0) / 2));
    if (r <= 0) return;
    dl->AddRectFilled(ImVec2(x0, y0), ImVec2(x0 + r, y0 + r), dim);
    dl->AddRectFilled(ImVec2(x1 - r, y0), ImVec2(x1, y0 + r), dim);
    dl->AddRectFilled(ImVec2(x0, y1 - r), ImVec2(x0 + r, y1), dim);
    dl->AddRectFilled(ImVec2(x1 - r, y1 - r), ImVec2(x1, y1), dim);
}

// Where opaque panes cover the window, its own background is not drawn:
// ImGui's rounded window shape is drawn once for each piece of the window
// the panes leave (each piece a clip rectangle of whole pixels, so every
// pixel gets the one shape exactly once), then the window's border; the
// content follows in a channel of its own. A pane's rounded corners and
// its edge's pixels keep the window under them.
struct Panes {
    ImVec2 min[4], max[4];
    int n = 0;
    // Has to follow EndChild directly, while the child is still ImGui's last item. A rectangle
    // beyond the fourth is dropped, which only means the window's background is drawn under that
    // pane as well.
    void note() {
        if (n < 4) {
            min[n] = ImGui::GetItemRectMin();
            max[n++] = ImGui::GetItemRectMax();
        }
    }
};

// Must run between Begin and End and before draw_menu pops its styles, because position, rounding,
// colours and border are all read from the current window and style.
void background_around_panes(ImDrawList* dl, const Panes& panes, float pane_rounding) {
    const ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize(), ds = ImGui::GetIO().DisplaySize;
    const ImGuiStyle& st = ImGui::GetStyle();
    const float rounding = st.WindowRounding;
    const ImU32 bg = ImGui::GetColorU32(ImGuiCol_WindowBg);
    // The outline with room for the shape's antialiased edge.
    const float ox0 = std::max(0.0f, std::floor(pos.x) - 2), oy0 = std::max(0.0f, std::floor(pos.y) - 2);
    const float ox1 = std::min(ds.x, std::ceil(pos.x + size.x) + 2),
                oy1 = std::min(ds.y, std::ceil(pos.y + size.y) + 2);
    float ex0[4], ey0[4], ex1[4], ey1[4];
    int n = 0;
    // Shrinks each pane past its corner arcs to the part sure to be opaque. With rounding 8 a pane
    // from 100.4 to 500.6 counts as 110 to 491.
    const float in = pane_rounding + 1;
    for (int i = 0; i < panes.n; ++i) {
        const float x0 = std::ceil(panes.min[i].x + in), y0 = std::ceil(panes.min[i].y + in);
        const float x1 = std::floor(panes.max[i].x - in), y1 = std::floor(panes.max[i].y - in);
        // A pane too small to have such a part, or reaching outside the outline, is left out and
        // simply gets the background beneath it.
        if (x1 <= x0 || y1 <= y0 || x0 < ox0 || y0 < oy0 || x1 > ox1 || y1 > oy1) continue;
        ex0[n] = x0, ey0[n] = y0, ex1[n] = x1, ey1[n] = y1, ++n;
    }
    // Two edges of the outline and two for each of at most four panes. Sorted and without
    // duplicates they cut the window into horizontal bands, and within a band every pane is either
    // present over the full height or absent.
    float ys[2 + 8];
    int ny = 0;
    ys[ny++] = oy0;
    ys[ny++] = oy1;
    for (int i = 0; i < n; ++i) ys[ny++] = ey0[i], ys[ny++] = ey1[i];
    std::sort(ys, ys + ny);
    ny = int(std::unique(ys, ys + ny) - ys);
    const auto piece = [&](float x0, float y0, float x1, float y1) {
        if (x1 <= x0 || y1 <= y0) return;
        // Passing false replaces the current clip rectangle instead of intersecting with it, as
        // the window's inner clip would cut off its outer edge. The full shape is drawn each time,
        // so corners and antialiasing agree between pieces.
        dl->PushClipRect(ImVec2(x0, y0), ImVec2(x1, y1), false);
        dl->AddRectFilled(pos, ImVec2(pos.x + size.x, pos.y + size.y), bg, rounding);
        dl->PopClipRect();
    };
    for (int k = 0; k + 1 < ny; ++k) {
        const float ya = ys[k], yb = ys[k + 1];
        int order[4], m = 0;
        for (int i = 0; i < n; ++i)
            if (ey0[i] <= ya && ey1[i] >= yb) order[m++] = i;
        for (int j = 1; j < m; ++j)  // by left edge
            for (int i = j; i > 0 && ex0[order[i]] < ex0[order[i - 1]]; --i) std::swap(order[i], order[i - 1]);
        float x = ox0;
        // Walks the band from left to right, filling the gap before each pane. With an outline of
        // 50 to 750 and panes at 110 to 300 and 320 to 690, the pieces are 50 to 110, 300 to 320
        // and 690 to 750. The max keeps x from moving back if panes overlap.
        for (int j = 0; j < m; ++j) {
            piece(x, ya, ex0[order[j]], yb);
            x = std::max(x, ex1[order[j]]);
        }
        piece(x, ya, ox1, yb);
    }
    // NoBackground also turns off ImGui's own outer border, so it is drawn here, once and over all
    // the pieces.
    if (st.WindowBorderSize > 0) {
        dl->PushClipRect(ImVec2(0, 0), ds, false);
        dl->AddRect(pos, ImVec2(pos.x + size.x, pos.y + size.y), ImGui::GetColorU32(ImGuiCol_Border), rounding, 0,
                    st.WindowBorderSize);
        dl->PopClipRect();
    }
}

void draw_menu(MorvekRuntimeUi* ui, const LauncherTheme& th, const Metrics& M) {
    const ImVec2 ds = ImGui::GetIO().DisplaySize;
    const float e = M.e, m = std::min(ds.x, ds.y);
    const Backdrop bd = backdrop(ui, th);
    ImVec2 size;
    bool two;
    if (!M.touch) {
        // At 1280x720 this gives 780 by 672, at 1920x1080 1170 by 1008. Both comparisons scale
        // with e, so the choice between one pane and two depends on the display's shape and not on
        // its resolution alone.
        size = ImVec2(std::min(ds.x - 48 * e, 780 * e), std::min(ds.y - 48 * e, 680 * e));
        two = size.x >= 640 * e;
    } else {
        const float edge = 2 * std::max(20.0f, 0.025f * m);
        size = ImVec2(ds.x - edge, ds.y - edge);
        two = size.x >= 900;
    }
    ImGui::SetNextWindowPos(ImVec2(ds.x / 2, ds.y / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(size, ImGuiCond_Always);
    const ImGuiStyle& st = ImGui::GetStyle();
    // These three are worked out before the pushes because st refers to the live style: read
    // afterwards, it would hold the pushed values. The touch bar is at least 30 pixels wide so a
    // finger can hold it.
    const float bar = M.touch ? std::max(30.0f, 1.5f * M.margin) : st.ScrollbarSize * e;
    const float grab = M.touch ? std::max(30.0f, 1.5f * M.margin) : st.GrabMinSize * e;
    const ImVec2 pad = M.touch ? st.FramePadding : ImVec2(st.FramePadding.x * e, st.FramePadding.y * e);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, M.window_rounding);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, M.rounding);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, M.rounding);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(M.margin, M.margin));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(M.gap, M.gap));
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, bar);
    ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, grab);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, pad);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, bd.window);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, bd.panes);
    ImGui::PushStyleColor(ImGuiCol_Border, colour(th.border));
    ImGui::PushStyleColor(ImGuiCol_Text, colour(th.text));
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, colour(th.text_muted));
    ImGui::PushStyleColor(ImGuiCol_Header, colour(th.control_hovered));
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, colour(th.panel_hovered));
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, colour(th.accent_dim));
    ImGui::PushStyleColor(ImGuiCol_Button, colour(th.control));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, colour(th.control_hovered));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, colour(th.accent_dim));
    ImGuiWindowFlags wf = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                          ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoScrollbar |
                          ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoSavedSettings;
    // Outside text editing ImGui's own navigation is off, since it could otherwise act on the same
    // key press as the menu's input handler.
    if (!ui->text_editing) wf |= ImGuiWindowFlags_NoNav;
    const bool cover = bd.panes.w >= 1.0f;  // opaque panes: the window's background only around them
    if (cover) wf |= ImGuiWindowFlags_NoBackground;
    Panes panes;
    if (ImGui::Begin("##morvek-runtime-ui", nullptr, wf)) {
        if (!ui->backdrop_dimmed)
            dim_around_window(bd.dim, ImGui::GetWindowPos(), ImGui::GetWindowSize(), M.window_rounding);
        ImDrawList* const dl = ImGui::GetWindowDrawList();
        if (cover) {
            // The background needs the panes' rectangles, which are known only once the content
            // has been submitted, yet must lie beneath it. Content therefore goes to channel 1,
            // and channel 0 is filled last; the merge puts 0 first.
            dl->ChannelsSplit(2);
            dl->ChannelsSetCurrent(1);
        }
        const ImGuiIO& io = ImGui::GetIO();
        if (M.touch) {
            const float base = ImGui::GetFontSize();
            ImGui::SetWindowFontScale(
                std::clamp(std::clamp(0.036f * m, 34.0f, 48.0f) / (base * io.FontGlobalScale), 1.0f, 4.0f));
        } else {
            // Divides out the global font scale so that the two together come to e: with e = 2 and
            // a global scale of 1.25 the window gets 1.6. It is never set below 1, and a global
            // scale of 0 is kept out of the division.
            ImGui::SetWindowFontScale(io.FontGlobalScale > 0 ? std::max(1.0f, e / io.FontGlobalScale) : e);
        }
        const char* title = ui->desc.title && ui->desc.title[0] ? ui->desc.title : "Settings";
        ImGui::TextColored(colour(th.accent2), "%s", title);
        if (ui->desc.subtitle && ui->desc.subtitle[0]) {
            ImGui::SameLine();
            const float w = ImGui::CalcTextSize(ui->desc.subtitle).x;
            // Aligned to the right edge, but never further left than the end of the title, so a
            // long subtitle does not overprint it.
            ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - w));
            ImGui::TextDisabled("%s", ui->desc.subtitle);
        }
        ImGui::Separator();
        // The footer's size first, so the panes take the rest.
        const float avail_w = ImGui::GetContentRegionAvail().x;
        char hint[160];
        float button_w, button_h;
        if (!M.touch) {
            button_w = std::min(0.4f * avail_w, 2 * M.margin + ImGui::CalcTextSize("Resume").x);
            button_h = 0;
            std::snprintf(hint, sizeof hint, "%s  Select    %s  Back    D-pad / Arrows  Navigate",
                          ui->desc.accept_hint ? ui->desc.accept_hint : "Select",
                          ui->desc.back_hint ? ui->desc.back_hint : "Back");
        } else {
            button_w = std::min(0.4f * avail_w, std::max(320.0f, 2 * M.margin + ImGui::CalcTextSize("Resume").x));
            button_h = std::max(0.82f * M.row_height, ImGui::GetFrameHeight());
            std::snprintf(hint, sizeof hint, "Tap a section or setting");
        }
        // The hint and status are measured at the same width the footer child gets below, so their
        // wrapped lines fit the computed height.
        const float text_w = std::max(1.0f, avail_w - button_w - M.gap);
        float footer_h = ImGui::CalcTextSize(hint, nullptr, false, text_w).y;
        if (ui->status_frames > 0) footer_h += M.gap + ImGui::CalcTextSize(ui->status, nullptr, false, text_w).y;
        footer_h = std::max(footer_h, std::max(ImGui::GetFrameHeight(), button_h));
        // Held to at least 1 because ImGui reads a child height of 0 or less as a request to fill
        // the remaining space, which would push the footer out of a very small window.
        const float panes_h = std::max(1.0f, ImGui::GetContentRegionAvail().y - (M.margin + footer_h + 2));
        char page[224];
        if (two) {
            const float left = M.touch ? std::clamp(0.2f * size.x, 280.0f, 520.0f) : 190 * e;
            ImGui::BeginChild("##sections", ImVec2(left, panes_h), true);
            draw_sections(ui, M, false);
            ImGui::EndChild();
            panes.note();
            ImGui::SameLine();
            ImGui::BeginChild("##items", ImVec2(0, panes_h), true);
            // Going back comes before the title and items are read, so both already show the
            // parent page in this frame.
            if (ui->folder_depth > 0 && ImGui::SmallButton("< Back")) morvek_runtime_ui_leave_folder(ui);
            morvek_runtime_ui_page_title(ui, page, sizeof page);
            ImGui::TextColored(colour(th.accent2), "%s", page);
            ImGui::Separator();
            draw_items(ui, th, M);
            ImGui::EndChild();
            panes.note();
        } else {
            ImGui::BeginChild("##content", ImVec2(0, panes_h), true);
            if (ui->in_section) {
                if (ImGui::SmallButton("< Back")) {
                    // Back first tries to leave one folder level; only when there is none to leave
                    // does it leave the section.
                    if (!morvek_runtime_ui_leave_folder(ui)) morvek_runtime_ui_leave_section(ui);
                }
                morvek_runtime_ui_page_title(ui, page, sizeof page);
                ImGui::SameLine();
                ImGui::TextColored(colour(th.accent2), "%s", page);
                ImGui::Separator();
                // Tested again because the Back button just above may have left the section.
                if (ui->in_section) draw_items(ui, th, M);
            } else {
                draw_sections(ui, M, true);
            }
            ImGui::EndChild();
            panes.note();
        }
        ImGui::Separator();
        ImGui::BeginChild("##footer", ImVec2(text_w, footer_h), false,
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextDisabled("%s", hint);
        if (ui->status_frames > 0) ImGui::TextColored(colour(th.accent2), "%s", ui->status);
        ImGui::PopTextWrapPos();
        ImGui::EndChild();
        panes.note();
        // Comes after the status is drawn, so the text is on screen before this frame's time is
        // taken off its counter.
        advance_status(ui);
        ImGui::SameLine();
        if (ImGui::Button("Resume", ImVec2(button_w, button_h))) morvek_runtime_ui_close(ui);
        if (cover) {
            // Runs only now that every pane has been noted, and before End, since the split
            // channels must be merged before the window is finished.
            dl->ChannelsSetCurrent(0);
            background_around_panes(dl, panes, M.rounding);
            dl->ChannelsMerge();
        }
    }
    ImGui::End();
    // Both counts must match the pushes above, eleven colours and eight style variables; adding or
    // removing a push means changing them here.
    ImGui::PopStyleColor(11);
    ImGui::PopStyleVar(8);
}

}  // namespace

// Expects to be called inside an ImGui frame. With a null ui, no ImGui context, or a display size
// that is zero, negative or NaN, it draws nothing.
void morvek_runtime_ui_render_imgui(MorvekRuntimeUi* ui) {
    if (!ui || !ImGui::GetCurrentContext()) return;
    const ImVec2 ds = ImGui::GetIO().DisplaySize;
    if (!(ds.x > 0) || !(ds.y > 0)) return;
    LauncherTheme th{};
    launcher_theme_for_game(&th, ui->desc.theme_id);
    // Bit 0 of the layout flags selects the touch layout; the metrics are worked out anew each
    // frame, so a resized display takes effect at once.
    const Metrics M = metrics(th, ds, (ui->desc.layout_flags & 1) != 0);
    if (ui->open) draw_menu(ui, th, M);
    // Tested separately from the menu and after it, so a toast can appear while the menu is
    // closed, or in the frame in which Resume closes it.
    if (morvek_runtime_ui_toast_visible(ui)) draw_toast(ui, th, M);
}
