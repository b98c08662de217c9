// The "Memory Card Manager" window: backup locations, the two card panes
// (card buttons, block strip, saves with animated icons, drag and drop, the
// action row), the notice line and the save, delete, details and
// unsaved-changes popups. Everything it changes goes through the flows of
// card_manager_ops.cpp.
#include <imgui.h>

#include <algorithm>
#include <cstring>

#include "card_manager.h"
#include "launcher_builtin_picker.h"

namespace card_manager_ui {
namespace {

// A dialog asked for while another is queued is refused with a notice.
void ask(const std::function<void()>& request) {
    // An exception let through here would skip the EndChild, EndPopup and PopID calls still due in
    // the caller and leave ImGui's stacks unbalanced.
    try {
        request();
    } catch (const std::exception& e) { notice = e.what(); }
}

// Drag source and drop target must use the same tag, or ImGui won't hand the payload over.
const char* const kDragType = "PS1_CARD_SAVE";

float text_width(const std::string& s) { return ImGui::CalcTextSize(s.c_str()).x; }
std::string fit_here(const std::string& s, float w) { return fit(s, w, text_width); }

// Whether the file can be written plays no part here: a read-only card can still be edited as a
// draft and stored with Save Card As.
bool editable(const cardview::View& v) { return v.loaded && v.card.structure_ok; }
// The index can be negative or lie past the end of the list, so this check comes before each use
// of it as a subscript.
bool selection(const cardview::View& v) { return v.selected >= 0 && v.selected < int32_t(v.card.saves.size()); }

// The width is the label plus padding, cut to the space left so a narrow pane doesn't push the
// button out of view.
bool button_if(const char* label, bool enabled) {
    const float w = ImGui::CalcTextSize(label).x + 2 * ImGui::GetStyle().FramePadding.x;
    if (!enabled) ImGui::BeginDisabled();
    const bool pressed = ImGui::Button(label, ImVec2(std::min(w, ImGui::GetContentRegionAvail().x), 0));
    if (!enabled) ImGui::EndDisabled();
    return pressed && enabled;
}

// From the second button on: the same line when it fits, else the next.
void flow(const char* next_label) {
    // This is the width formula of button_if, so the label passed must be the one drawn next.
    // SameLine comes first because the space left has to be measured behind the previous button;
    // NewLine then takes that step back.
    const float w = ImGui::CalcTextSize(next_label).x + 2 * ImGui::GetStyle().FramePadding.x;
    ImGui::SameLine();
    if (w > ImGui::GetContentRegionAvail().x) ImGui::NewLine();
}

// Nothing is deleted yet. The prompt keeps the index together with the card's revision at the time
// of asking, and its own copies of both names, so its text doesn't depend on the list staying as
// it is.
void ask_delete(int slot) {
    const cardview::View& v = cards[slot];
    if (!selection(v)) return;
    const cardview::Save& s = v.card.saves[size_t(v.selected)];
    delete_prompt = DeletePrompt{true, false, slot, uint64_t(v.selected), v.revision, s.file_name, s.title};
}

// A 16 by 16 icon is drawn at double size in a 32 pixel box. Without frames only the box shows.
void draw_icon(const cardview::Save& s) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    dl->AddRectFilled(p, ImVec2(p.x + 32, p.y + 32), ImGui::GetColorU32(ImGuiCol_FrameBg), 4.0f);
    if (!s.icon_frames.empty()) {
        // Two-frame icons change every 0.32 s, others every 0.22 s. With three frames, 0.5 s gives
        // 0.5 / 0.22 = 2.27, so frame 2; 0.7 s gives 3.18, and 3 % 3 is frame 0 again.
        const double period = s.icon_frames.size() == 2 ? 0.32 : 0.22;
        const size_t f = size_t(ImGui::GetTime() / period) % s.icon_frames.size();
        const std::array<uint32_t, 256>& px = s.icon_frames[f];
        for (int i = 0; i < 256; ++i) {
            // The four bytes are taken in memory order as red, green, blue and alpha. Pixels with
            // zero alpha are skipped and let the box show through. Pixel 35 is column 3, row 2, so
            // it lands 6 right and 4 down.
            const uint8_t* c = reinterpret_cast<const uint8_t*>(&px[size_t(i)]);
            if (!c[3]) continue;
            const float x = p.x + 2.0f * float(i % 16), y = p.y + 2.0f * float(i / 16);
            dl->AddRectFilled(ImVec2(x, y), ImVec2(x + 2, y + 2), IM_COL32(c[0], c[1], c[2], c[3]));
        }
    }
    // Draw list calls don't move the cursor, so this reserves the space in the layout.
    ImGui::Dummy(ImVec2(32, 32));
}

// Both panes use the same labels and child names; the pushed slot number keeps their ImGui IDs
// apart.
void pane(LauncherModel* model, int slot, ImVec2 size) {
    cardview::View& v = cards[slot];
    const char* copy_label = slot == 0 ? "Copy to Card 2" : "Copy to Card 1";
    ImGui::PushID(slot);
    ImGui::BeginChild("card_pane", size, true, ImGuiWindowFlags_NoScrollbar);
    const ImGuiStyle& st = ImGui::GetStyle();
    const float pane_w = ImGui::GetContentRegionAvail().x;
    // A dry run of the action row counts its lines before the body's height is set. Its labels,
    // order and spacing must match the buttons at the end of this function. With 300 pixels,
    // spacing 8 and widths 60, 60, 120, 60, 60, the fourth would need 8 + 256 + 60 = 324, so it
    // starts line two.
    int lines = 1;
    float x = 0;
    for (const char* l : {"Export", "Import", copy_label, "Delete", "Details"}) {
        const float w = ImGui::CalcTextSize(l).x + 2 * st.FramePadding.x;
        if (x == 0) x = w;
        else if (st.ItemSpacing.x + x + w > pane_w) {
            ++lines;
            x = w;
        } else x += st.ItemSpacing.x + w;
    }
    // The floor of 1 matters: BeginChild reads a zero or negative height as "fill the space left",
    // which would push the action row out of the pane.
    const float body_h =
        std::max(1.0f, ImGui::GetContentRegionAvail().y -
                           (float(lines) * ImGui::GetFrameHeightWithSpacing() + 2 * st.WindowPadding.y));
    // Only this inner child scrolls, so the action row below it stays in view.
    ImGui::BeginChild("card_body", ImVec2(0, body_h), false, 0);
    ImGui::Text("Memory Card %d%s", slot + 1, v.dirty ? "  * Unsaved changes" : "");
    const std::string file = cardview::utf8_bytes(v.path.filename());
    ImGui::TextUnformatted(
        fit_here(file.empty() ? "No card selected" : file, ImGui::GetContentRegionAvail().x).c_str());
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", cardview::utf8_bytes(v.path).c_str());

    if (button_if("Open Card", true)) ask([&] { request_open(slot, nullptr); });
    // The leading spaces leave room for the arrow drawn by hand below; the text here and on the
    // button must be the same.
    flow("   Refresh");
    if (ImGui::Button("   Refresh")) {
        // A card without changes is read again at once. With changes the guard stays armed and
        // guard_popup asks first.
        arm_guard(2, slot, v.path, nullptr);
        if (!v.dirty) continue_guard();
    }
    {
        // The rectangle is that of the last item, the Refresh button, so no widget may come
        // between them. The drawing adds no item either, which lets the tooltip after it still
        // test the button.
        const ImVec2 mn = ImGui::GetItemRectMin();
        const float r = 0.27f * ImGui::GetFontSize();
        const ImVec2 c(mn.x + st.FramePadding.x + r, mn.y + ImGui::GetFrameHeight() / 2);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const ImU32 col = ImGui::GetColorU32(ImGuiCol_Text);
        dl->PathArcTo(c, r, -2.1f, 2.5f, 16);
        dl->PathStroke(col, 0, 1.5f);
        dl->AddTriangleFilled(ImVec2(c.x + r, c.y - r), ImVec2(c.x + r + 2, c.y + 1), ImVec2(c.x - 1, c.y - r), col);
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Read the card again. No backup is created.");
    // Saving makes its backups first: without both folders it waits.
    const bool backups = backups_chosen();
    flow("Save Card");
    // A click only fills the prompt; the write waits for confirm_save. The revision records which
    // state of the draft the question was about.
    if (button_if("Save Card", backups && v.dirty && v.loaded && v.card.structure_ok && v.writable))
        save_prompt = SavePrompt{true, false, slot, v.revision, {}};
    // ImGui reports a disabled item as not hovered unless this flag is given, and the hint is
    // needed just when the button is disabled.
    if (!backups && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", kChooseBackupsFirst);
    flow("Save Card As");
    // Unlike Save Card this needs neither changes nor a writable file, so a read-only card can be
    // stored elsewhere.
    if (button_if("Save Card As", backups && editable(v))) ask([&] { request_save(slot, false); });
    if (!backups && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", kChooseBackupsFirst);
    if (!backups) ImGui::TextDisabled("%s", kChooseBackupsFirst);

    // An error replaces the status, block strip and table; a pane with neither error nor card
    // shows none of them.
    if (!v.error.empty()) {
        ImGui::TextWrapped("Unavailable: %s", v.error.c_str());
    } else if (v.loaded) {
        // The word and colour follow the valid flag, while the editing buttons follow
        // structure_ok, so the two needn't agree.
        ImGui::TextColored(v.card.valid ? ImVec4(0.35f, 0.85f, 0.55f, 1.0f) : ImVec4(1.0f, 0.4f, 0.35f, 1.0f),
                           "%s | %d / 15 blocks free", v.card.valid ? "Valid card" : "Damaged card",
                           v.card.free_blocks);
        if (v.read_only) ImGui::TextDisabled("Disk file is read-only: use Save Card As.");
        for (const std::string& m : v.card.messages) ImGui::TextWrapped("%s", m.c_str());
        // Fifteen cells have 14 gaps of 3 pixels, hence 42. A width of 297 gives (297 - 42) / 15 =
        // 17; from 372 on the cap of 22 holds.
        const float cell = std::min(22.0f, std::max(2.0f, (ImGui::GetContentRegionAvail().x - 42) / 15));
        for (int b = 0; b < 15; ++b) {
            if (b) ImGui::SameLine(0, 3);
            const ImVec2 p = ImGui::GetCursorScreenPos();
            ImGui::GetWindowDrawList()->AddRectFilled(
                p, ImVec2(p.x + cell, p.y + cell),
                v.card.used[size_t(b)] ? IM_COL32(60, 160, 130, 255) : ImGui::GetColorU32(ImGuiCol_FrameBg), 3.0f);
            ImGui::Dummy(ImVec2(cell, cell));
            if (ImGui::IsItemHovered())
                ImGui::SetTooltip("Block %d: %s", b + 1, v.card.used[size_t(b)] ? "Used" : "Free / deleted");
        }
        // One text line is kept free for the hint under an empty table. Below 90 pixels the table
        // stops shrinking and the body scrolls instead.
        const float table_h = std::max(90.0f, ImGui::GetContentRegionAvail().y - ImGui::GetTextLineHeightWithSpacing());
        if (ImGui::BeginTable("saves", 3,
                              ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_ScrollY,
                              ImVec2(0, table_h))) {
            ImGui::TableSetupColumn("Icon", ImGuiTableColumnFlags_WidthFixed, 38);
            ImGui::TableSetupColumn("Save / PS1 file", ImGuiTableColumnFlags_WidthStretch);
            ImGui::TableSetupColumn("Blocks", ImGuiTableColumnFlags_WidthFixed, ImGui::CalcTextSize("Blocks").x);
            ImGui::TableSetupScrollFreeze(0, 1);
            ImGui::TableHeadersRow();
            ImGuiListClipper clip;
            // The clipper submits just the rows in view and works out their positions from this
            // height, so it must stay equal to row_h below. The minimum of 36 leaves room for the
            // 32 pixel icon.
            clip.Begin(int(v.card.saves.size()), std::max(36.0f, 2 * ImGui::GetTextLineHeightWithSpacing()));
            while (clip.Step())
                for (int i = clip.DisplayStart; i < clip.DisplayEnd; ++i) {
                    const cardview::Save& s = v.card.saves[size_t(i)];
                    ImGui::PushID(i);
                    ImGui::TableNextRow();
                    ImGui::TableSetColumnIndex(0);
                    draw_icon(s);
                    ImGui::TableSetColumnIndex(1);
                    // The position is taken before the Selectable moves the cursor, because the
                    // two text lines are painted over it afterwards.
                    const ImVec2 q = ImGui::GetCursorScreenPos();
                    const float cw = ImGui::GetContentRegionAvail().x;
                    const float row_h = std::max(36.0f, 2 * ImGui::GetTextLineHeightWithSpacing());
                    if (ImGui::Selectable("##save", v.selected == i, ImGuiSelectableFlags_SpanAllColumns,
                                          ImVec2(0, row_h)))
                        v.selected = i;
                    // The drag source and the context menu both attach to the last item, so they
                    // must follow the Selectable directly.
                    if (editable(v) && ImGui::BeginDragDropSource()) {
                        // The drag names the row under the mouse, which needn't be the selected
                        // one, and the revision its index belongs to.
                        const cardview::Drag d{slot, uint64_t(i), v.revision};
                        // ImGui copies the bytes, so the local may go out of scope, but Drag has
                        // to stay a plain struct without pointers to owned data.
                        ImGui::SetDragDropPayload(kDragType, &d, sizeof d);
                        ImGui::TextWrapped("%s", s.title.c_str());
                        ImGui::Text("Copy %zu block(s)", s.blocks.size());
                        ImGui::EndDragDropSource();
                    }
                    if (ImGui::BeginPopupContextItem("save_actions", ImGuiPopupFlags_MouseButtonRight)) {
                        // The menu's actions work on the card's selection, so the row clicked has
                        // to become the selection first.
                        v.selected = i;
                        if (ImGui::MenuItem(copy_label, nullptr, false, editable(v))) copy_selected(model, slot);
                        if (ImGui::MenuItem("Export", nullptr, false, editable(v))) ask([&] { request_export(slot); });
                        if (ImGui::MenuItem("Delete from draft", nullptr, false, editable(v))) ask_delete(slot);
                        if (ImGui::MenuItem("Details")) {
                            // The popup is opened by details_popup later in the frame, since a
                            // popup's ID depends on the ID stack and opening it inside this row
                            // would give another ID.
                            details = true;
                            details_slot = slot;
                        }
                        ImGui::EndPopup();
                    }
                    ImDrawList* dl = ImGui::GetWindowDrawList();
                    // Painted text ignores column borders, so it is clipped to the cell and the
                    // row's height.
                    dl->PushClipRect(q, ImVec2(q.x + cw, q.y + row_h), true);
                    const std::string t = fit_here(s.title, cw), n = fit_here(s.file_name, cw);
                    dl->AddText(q, ImGui::GetColorU32(ImGuiCol_Text), t.c_str());
                    dl->AddText(ImVec2(q.x, q.y + ImGui::GetTextLineHeightWithSpacing()),
                                ImGui::GetColorU32(ImGuiCol_TextDisabled), n.c_str());
                    dl->PopClipRect();
                    ImGui::TableSetColumnIndex(2);
                    ImGui::Text("%d", int(s.blocks.size()));
                    ImGui::PopID();
                }
            ImGui::EndTable();
        }
        if (v.card.saves.empty() && v.card.valid)
            ImGui::TextDisabled("No saves. Drop a save from the other card here.");
    }
    ImGui::EndChild();
    // The last item is now the whole body child, so a save can be dropped anywhere on it, not only
    // on a row.
    if (editable(v) && ImGui::BeginDragDropTarget()) {
        if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload(kDragType))
            if (p->DataSize == int(sizeof(cardview::Drag))) {
                // The size was checked first; copying the bytes out avoids relying on the
                // alignment of ImGui's buffer.
                cardview::Drag d;
                std::memcpy(&d, p->Data, sizeof d);
                copy_entry(d, slot);
            }
        ImGui::EndDragDropTarget();
    }
    // Read after the table and the drop, so a row clicked in this frame already counts for the
    // buttons.
    const bool sel = selection(v), ed = editable(v);
    if (button_if("Export", sel && ed)) ask([&] { request_export(slot); });
    flow("Import");
    if (button_if("Import", ed)) ask([&] { request_import(slot); });
    flow(copy_label);
    if (button_if(copy_label, sel && ed)) copy_selected(model, slot);
    flow("Delete");
    if (button_if("Delete", sel && ed)) ask_delete(slot);
    flow("Details");
    // Looking needs only a selection, so the details of a save on a damaged card can be read too.
    if (button_if("Details", sel)) {
        details = true;
        details_slot = slot;
    }
    ImGui::EndChild();
    ImGui::PopID();
}

void backup_rows(LauncherModel*) {
    // Open while a folder is missing: nothing can be saved before both are set.
    if (!backups_chosen()) ImGui::SetNextItemOpen(true, ImGuiCond_Always);
    if (!ImGui::CollapsingHeader("Backup locations (required before Save)")) return;
    ImGui::TextWrapped(
        "Choose two folders on distinct local NTFS volumes. Opening cards creates no backups. Existing backup "
        "versions are verified and reused.");
    for (int i = 0; i < 2; ++i) {
        ImGui::PushID(i);
        // A missing interface, a missing entry, a null and an empty answer all end up as "Not
        // configured".
        const char* f = api && api->backup_folder ? api->backup_folder(service, i) : nullptr;
        ImGui::TextWrapped("%s: %s", i == 0 ? "Primary" : "Secondary", f && *f ? f : "Not configured");
        if (ImGui::Button("Choose backup folder")) {
            try {
                request_backup_folder(i);
            } catch (const std::exception& e) { notice = e.what(); }
        }
        ImGui::PopID();
    }
}

void details_popup() {
    // The flag also serves as the modal's open state, so the title bar's close button clears it.
    if (!details) return;
    ImGui::OpenPopup("Save details");
    const ImVec2 d = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowSize(ImVec2(std::min(d.x - 40, 700.0f), std::min(d.y - 40, 570.0f)), ImGuiCond_Appearing);
    if (!ImGui::BeginPopupModal("Save details", &details, 0)) return;
    const cardview::View& v = cards[details_slot & 1];
    // Tested again on each frame, since the card can change while the popup is up; without a
    // selection only Close remains.
    if (selection(v)) {
        const cardview::Save& s = v.card.saves[size_t(v.selected)];
        ImGui::TextWrapped("%s", s.title.c_str());
        ImGui::Separator();
        ImGui::Text("Memory Card: %d", details_slot + 1);
        ImGui::TextWrapped("Path: %s", cardview::utf8_bytes(v.path).c_str());
        ImGui::Text("PS1 file: %s", s.file_name.c_str());
        ImGui::Text("Game ID: %s", s.game_id.c_str());
        ImGui::Text("Region: %s", s.region.c_str());
        ImGui::Text("Size: %zu bytes | %zu blocks | %zu icon frames", size_t(s.size_bytes), s.blocks.size(),
                    s.icon_frames.size());
        ImGui::Text("Structure: %s",
                    v.card.structure_ok ? "Valid chain and directory" : "Card has errors / unsupported features");
        ImGui::TextDisabled("PS1 cards do not store per-save modification dates.");
        if (ImGui::CollapsingHeader("Raw Shift-JIS title (unchanged)")) ImGui::TextWrapped("%s", s.raw_title.c_str());
    }
    if (ImGui::Button("Close")) details = false;
    ImGui::EndPopup();
}

void save_popup() {
    if (!save_prompt.requested && !save_prompt.shown) return;
    // "requested" means the question stands, "shown" that OpenPopup has been called. Keeping them
    // apart opens the popup once per question; delete_popup works the same way.
    if (save_prompt.requested && !save_prompt.shown) {
        ImGui::OpenPopup("Save Card confirmation");
        save_prompt.shown = true;
    }
    ImGui::SetNextWindowSize(ImVec2(std::min(ImGui::GetIO().DisplaySize.x - 32, 600.0f), 0), ImGuiCond_Appearing);
    if (!ImGui::BeginPopupModal("Save Card confirmation", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    const int slot = save_prompt.slot & 1;
    ImGui::Text("Save Memory Card %d?", slot + 1);
    // An empty target means the card's own file, so its current path is shown.
    ImGui::TextWrapped(
        "%s", cardview::utf8_bytes(save_prompt.target.empty() ? cards[slot].path : save_prompt.target).c_str());
    ImGui::TextWrapped(
        "Write this complete card draft after validation and verified backups? Existing Save As targets are never "
        "overwritten.");
    if (ImGui::Button("Cancel")) save_prompt.requested = false;
    ImGui::SameLine();
    if (ImGui::Button("Save")) confirm_save();
    // Cancel and confirm_save are both noticed here through the cleared request. As long as it
    // stays set the popup remains open.
    if (!save_prompt.requested) {
        save_prompt.shown = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void delete_popup() {
    if (!delete_prompt.requested && !delete_prompt.shown) return;
    if (delete_prompt.requested && !delete_prompt.shown) {
        ImGui::OpenPopup("Delete save from draft");
        delete_prompt.shown = true;
    }
    if (!ImGui::BeginPopupModal("Delete save from draft", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::Text("Delete from Memory Card %d draft?", delete_prompt.slot + 1);
    // These are the names copied when the question was asked, not a fresh look into the card.
    ImGui::TextWrapped("%s\n%s", delete_prompt.title.c_str(), delete_prompt.file_name.c_str());
    ImGui::TextWrapped("The disk file stays unchanged until Save Card.");
    if (ImGui::Button("Cancel")) delete_prompt.requested = false;
    ImGui::SameLine();
    if (ImGui::Button("Delete")) {
        confirm_delete();
        ImGui::CloseCurrentPopup();
    }
    if (!delete_prompt.requested) {
        delete_prompt.shown = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void guard_popup() {
    if (guard.action == 0 && !guard.shown) return;
    if (guard.action != 0 && !guard.shown) {
        ImGui::OpenPopup("Unsaved card changes");
        guard.shown = true;
    }
    ImGui::SetNextWindowSize(ImVec2(std::min(ImGui::GetIO().DisplaySize.x - 32, 650.0f), 0), ImGuiCond_Appearing);
    if (!ImGui::BeginPopupModal("Unsaved card changes", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    // The guard can be settled outside this popup. Closing has to happen between Begin and End, so
    // the popup is entered once more just to close itself.
    if (guard.action == 0) {
        guard.shown = false;
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    // Read anew each frame, so the same popup can move on to the other card if the guard does.
    const int slot = guard.slot & 1;
    ImGui::Text("Memory Card %d has unsaved changes.", slot + 1);
    ImGui::TextWrapped("%s", cardview::utf8_bytes(cards[slot].path).c_str());
    ImGui::TextWrapped("Save the draft before closing or opening another card?");
    if (ImGui::Button("Keep Editing")) {
        guard_keep_editing();
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    // No close call is needed: once guard.action is zero, the next frame closes the popup through
    // the branch above.
    if (ImGui::Button("Discard Changes")) guard_discard();
    ImGui::SameLine();
    const cardview::View& v = cards[slot];
    // A card that is damaged or can't be written in place is left with Save As, Discard or Keep
    // Editing.
    if (button_if("Save and Continue", v.loaded && v.card.structure_ok && v.writable)) guard_save_and_continue();
    if (ImGui::Button("Save As and Continue")) {
        try {
            // The answer arrives in a later frame, so the slot is captured by value. The held
            // action goes on only if save_now succeeds; a cancelled dialog or failed save leaves
            // the guard as it was.
            pick(cardpicker::SaveCardAs, v.path, [slot](const std::filesystem::path& chosen) {
                if (save_now(slot, chosen)) continue_guard();
            });
        } catch (const std::exception& e) { notice = e.what(); }
    }
    ImGui::EndPopup();
}

}  // namespace

void draw(LauncherModel* model, const LauncherTheme& theme) {
    if (!open) return;
    ImGui::OpenPopup("Memory Card Manager");
    const ImVec2 d = ImGui::GetIO().DisplaySize;
    // Sizes are meant for a 16 pixel font and grow with it: at 24 pixels s is 1.5 and the minimum
    // width 930.
    const float s = ImGui::GetFontSize() / 16.0f;
    const ImVec2 avail(d.x - 24, d.y - 24);
    // The minimum is capped by the space available, so it can't exceed the maximum in a small
    // launcher window.
    ImGui::SetNextWindowSizeConstraints(ImVec2(std::min(avail.x, 620 * s), std::min(avail.y, 330 * s)), avail);
    ImGui::SetNextWindowSize(ImVec2(std::min(avail.x, 1280 * s), std::min(avail.y, 840 * s)), ImGuiCond_Appearing);
    ImGui::SetNextWindowPos(ImVec2(d.x / 2, d.y / 2), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    bool keep_open = true;
    if (!ImGui::BeginPopupModal("Memory Card Manager", &keep_open,
                                ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoSavedSettings)) {
        if (!keep_open) {
            // The title bar's close button makes BeginPopupModal return false with keep_open
            // cleared. It is treated as a request: the window is kept open, and continue_guard
            // then decides. Setting open after that call would undo a close it allowed.
            arm_guard(3, 0, {}, nullptr);
            open = true;
            continue_guard();
        }
        return;
    }
    ImGui::TextWrapped("Drag or copy saves between card drafts. Disk files change only when you choose Save Card.");
    backup_rows(model);
    const ImGuiStyle& st = ImGui::GetStyle();
    // Keeps one line free below the panes for the notice, which is shortened to fit and given in
    // full as a tooltip.
    const float canvas_h =
        std::max(70.0f, ImGui::GetContentRegionAvail().y - ImGui::GetTextLineHeightWithSpacing() - st.ItemSpacing.y);
    ImGui::BeginChild("cards_canvas", ImVec2(0, canvas_h), false, ImGuiWindowFlags_HorizontalScrollbar);
    const float gap = st.ItemSpacing.x;
    const ImVec2 a = ImGui::GetContentRegionAvail();
    // Each pane keeps at least 280 * s of width. With s = 1, a gap of 8 and 500 pixels, the total
    // is 568, so the canvas scrolls sideways and the panes give up the scrollbar's height.
    const float total_w = std::max(560 * s + gap, a.x);
    const float h = total_w > a.x ? a.y - st.ScrollbarSize : a.y;
    const ImVec2 size((total_w - gap) / 2, std::max(60.0f, h));
    pane(model, 0, size);
    ImGui::SameLine(0, gap);
    pane(model, 1, size);
    ImGui::EndChild();
    if (!notice.empty()) {
        ImGui::TextUnformatted(fit_here(notice, ImGui::GetContentRegionAvail().x).c_str());
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", notice.c_str());
    }
    // Drawn after the panes, so a question raised by a click appears in the same frame, and inside
    // the manager's modal, so the popups stack on top of it.
    details_popup();
    save_popup();
    delete_popup();
    guard_popup();
    // Its file choices stack over the manager, not beside it.
    if (launcher_pick_is_open()) launcher_pick_draw(theme);
    // A flow run during this frame may have cleared the flag; the popup can only be closed from
    // here before EndPopup.
    if (!open) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

}  // namespace card_manager_ui
