// The Home page, the dashboard: the game panel (the disc's verdict, the disc
// to boot, its region and file, Browse For Disc) and the save panel with the
// two card slots and Open Memory Card Manager, in one column below 820
// pixels and two from 820. Every file is chosen in the built-in browser.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "card_manager.h"
#include "launcher_builtin_picker.h"
#include "launcher_home.h"
#include "launcher_pages.h"
#include "launcher_panels.h"
#include "launcher_tab_rows.h"
#include "launcher_views.h"
#include "psx_host_options.h"

// Draws the dashboard afresh each frame from the LauncherModel, and writes clicks back to it.
// launcher_page_home picks one or two columns from the window width, and dash_column walks the
// list of panel ids and calls each fitting panel's draw with the column's width. The game and save
// panels here put their contents between launcher_panel_box_begin and launcher_panel_box_end,
// which must be paired because the frame is painted last. File choices do not return a value: a
// request with a callback goes to the picker, and the callback changes the model. The start
// entry's thumbnail is the one picture this code keeps between frames.
void launcher_state_mark(const LauncherTheme& th, bool good, float size, const ImVec4* bad) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Claims the square in the layout first; the draw calls below paint over it at the saved
    // position and move no cursor.
    ImGui::Dummy(ImVec2(size, size));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 c = ImGui::ColorConvertFloat4ToU32(good ? launcher_col(th.good) : bad ? *bad : launcher_col(th.warn));
    const ImVec2 mid(at.x + size / 2, at.y + size / 2);
    dl->AddCircle(mid, size / 2 - 1, c, 16, 1.5f);
    // The strokes reach 0.22 of the size from the centre, inside the ring: at size 20 the ring's
    // radius is 9 and the strokes reach 4.4.
    const float r = size * 0.22f;
    if (good) {
        dl->AddLine(ImVec2(mid.x - r, mid.y), ImVec2(mid.x - r / 3, mid.y + r * 0.8f), c, 2.0f);
        dl->AddLine(ImVec2(mid.x - r / 3, mid.y + r * 0.8f), ImVec2(mid.x + r, mid.y - r * 0.8f), c, 2.0f);
    } else {
        dl->AddLine(ImVec2(mid.x - r, mid.y - r), ImVec2(mid.x + r, mid.y + r), c, 2.0f);
        dl->AddLine(ImVec2(mid.x - r, mid.y + r), ImVec2(mid.x + r, mid.y - r), c, 2.0f);
    }
}

namespace {

// One checklist row: label, value, and a mark when `mark` is 1 (good) or 2 (bad).
void kv_row(const LauncherTheme& th, const char* label, const char* value, int mark, const ImVec4* bad = nullptr) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::TextColored(launcher_col(th.text_muted), "%s", label);
    ImGui::TableSetColumnIndex(1);
    ImGui::TextWrapped("%s", value);
    ImGui::TableSetColumnIndex(2);
    // A mark of 0 leaves the third column empty, which is how rows without a disc avoid looking
    // passed or failed.
    if (mark) launcher_state_mark(th, mark == 1, ImGui::GetTextLineHeight(), bad);
}

}  // namespace

// Draws a centred heading and a three-row checklist. Whether a disc is chosen depends on the image
// path alone; the verdict is looked at only after that, so a stale verdict does not show once the
// path is empty.
void launcher_draw_verdict_block(LauncherModel* m, const LauncherTheme& th, float width) {
    const bool chosen = m->image_path[0] != '\0';
    const MorvekLauncherCDiscVerify& v = m->disc_verify;
    const int verdict = m->disc_verdict;
    const char* title = "No disc selected";
    ImVec4 colour = launcher_col(th.text_muted);
    LauncherPicture icon = LAUNCHER_PIC_VERDICT_NONE;
    const ImVec4 red = launcher_fixed_red();
    if (chosen) {
        // Verdicts 1 to 3 set title, colour and icon together. Any other value means not
        // recognized and keeps the "none" icon from above.
        if (verdict == 1) title = "Disc verified", colour = launcher_col(th.good), icon = LAUNCHER_PIC_VERDICT_OK;
        else if (verdict == 2)
            title = "Disc verified (warnings)", colour = launcher_col(th.warn), icon = LAUNCHER_PIC_VERDICT_WARN;
        else if (verdict == 3) title = "Disc verification failed", colour = red, icon = LAUNCHER_PIC_VERDICT_BAD;
        else title = "Disc not recognized", colour = launcher_col(th.warn);
    }
    // Heading: icon, 6 pixels, title, centred as one group.
    const LauncherTexture& tex = launcher_picture(icon);
    const float h = ImGui::GetTextLineHeight() * 1.35f;
    // Keeps the picture's proportions at the heading's height: a 64 by 32 texture becomes twice as
    // wide as high. Without a texture a square is reserved, the shape of the drawn mark. The
    // height test avoids dividing by zero.
    const float w = tex.id && tex.height > 0 ? h * float(tex.width) / float(tex.height) : h;
    const float group = w + 6 + ImGui::CalcTextSize(title).x;
    // Half the spare width goes to the left. When the group is wider than the block the shift is
    // 0, so it runs off to the right and not to the left.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (width - group) / 2));
    // With no texture the mark is drawn by hand: a tick for verdict 1, a cross for the others, red
    // for 3 alone. With no disc an empty square keeps the title in place.
    if (tex.id) ImGui::Image(reinterpret_cast<ImTextureID>(uintptr_t(tex.id)), ImVec2(w, h));
    else if (chosen) launcher_state_mark(th, verdict == 1, h, verdict == 3 ? &red : nullptr);
    else ImGui::Dummy(ImVec2(w, h));
    ImGui::SameLine(0, 6);
    ImGui::TextColored(colour, "%s", title);
    ImGui::Dummy(ImVec2(0, 8));
    const float key_w = std::max(96.0f, ImGui::CalcTextSize("ISO header").x + 18);
    // ImGui wants EndTable only after a BeginTable that returned true, so a clipped table leaves
    // here.
    if (!ImGui::BeginTable("verdict_checklist", 3, 0, ImVec2(width, 0))) return;
    ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, key_w);
    ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("m", ImGuiTableColumnFlags_WidthFixed, 28);
    const char* dash = "\xE2\x80\x94";
    if (!chosen) {
        kv_row(th, "Serial", dash, 0);
        kv_row(th, "Region", dash, 0);
        kv_row(th, "ISO header", dash, 0);
    } else {
        // A serial that was read passes unless its check is 2. A missing serial gets the warning
        // cross, and a check of 2 the red one.
        const bool serial_ok = v.serial[0] && v.serial_check != 2;
        kv_row(th, "Serial", v.serial[0] ? v.serial : dash, serial_ok ? 1 : 2, v.serial_check == 2 ? &red : nullptr);
        kv_row(th, "Region", v.region[0] ? v.region : dash, v.region[0] ? 1 : 2);
        kv_row(th, "ISO header", v.iso_header ? "OK" : "Mismatch", v.iso_header ? 1 : 2);
    }
    ImGui::EndTable();
}

// ---- the layout rules ----

int32_t launcher_dash_columns(float window_width) { return window_width >= 820.0f ? 2 : 1; }

// Halves the columns, rounding up, until the tabs fit. Six tabs of at least 120 with gaps of 8
// need 760; in 500 they drop to 3, which need 376. One column is accepted even if it is too wide,
// and a count of 0 or less gives 1.
int32_t launcher_tab_columns(int32_t count, float available, float min_width, float gap) {
    if (count <= 0) return 1;
    int32_t cols = count;
    while (cols > 1 && float(cols) * min_width + float(cols - 1) * gap > available) cols = (cols + 1) / 2;
    return cols;
}

int32_t launcher_card_grid_columns(float available, float gap, int32_t cells) {
    // Each cell needs 300 plus a gap except the last, so one gap is added to the space before
    // dividing. With 940 available and a gap of 16, 956 / 316 gives 3.
    const int32_t per_row = int32_t((available + gap) / (gap + 300.0f));
    // The upper bound is raised to 1 for an empty grid, because std::clamp requires that its low
    // bound not exceed the high one.
    return std::clamp(per_row, 1, std::max(1, cells));
}

// Takes the part after the last separator of either kind, so paths in both styles work. An empty
// path, or one ending in a separator, falls back to the slot's number counted from 1. Names are
// cut to 39 bytes.
std::string launcher_card_name(const LauncherModel* m, int32_t slot) {
    const char* path = m->settings.memcard_path[slot];
    const char* slash = std::strrchr(path, '/');
    const char* back = std::strrchr(path, '\\');
    const char* last = slash > back ? slash : back;
    const std::string name = last ? last + 1 : path;
    if (name.empty()) return "Memory Card " + std::to_string(slot + 1);
    return name.substr(0, 39);
}

// A negative block count means the card's use is unknown, shown as "?" so that it is not mistaken
// for an empty card, which shows 0.
std::string launcher_card_tab_label(const LauncherModel* m, int32_t slot) {
    const int32_t used = launcher_model_card_blocks_used(m, slot);
    char out[64];
    if (used < 0) std::snprintf(out, sizeof out, "Card %d \xC2\xB7 ?/15", slot + 1);
    else std::snprintf(out, sizeof out, "Card %d \xC2\xB7 %d/15", slot + 1, used);
    return out;
}

// Shortens from the left, so the end of a file name, with its extension, stays readable. The
// measure is passed in, which keeps this function free of ImGui.
std::string launcher_elide_left(const std::string& text, float width,
                                const std::function<float(const std::string&)>& measure) {
    if (measure(text) <= width) return text;
    const std::string dots = "\xE2\x80\xA6";
    // Tries the longest remainder first, so the first fit is the best one. If each character
    // measured 1 and the width were 6, "abcdefgh" would end as the dots and "defgh". When nothing
    // fits, the dots alone are returned, whatever their width.
    for (size_t cut = 1; cut < text.size(); ++cut) {
        if ((static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) continue;  // inside a character
        const std::string shown = dots + text.substr(cut);
        if (measure(shown) <= width) return shown;
    }
    return dots;
}

// The selection counts from 0, so 1 reads "Browse For Disc 2". A single disc, or a set with
// nothing selected, gets no number.
std::string launcher_browse_disc_label(const LauncherModel* m) {
    if (m->disc_count > 1 && m->disc_selected >= 0) return "Browse For Disc " + std::to_string(m->disc_selected + 1);
    return "Browse For Disc";
}

namespace {

float text_width(const std::string& s) { return ImGui::CalcTextSize(s.c_str()).x; }

void eyebrow(const LauncherTheme& th, const char* text) { ImGui::TextColored(launcher_col(th.text_muted), "%s", text); }

using Panel = LauncherPanelBox;
void panel_begin(Panel* p, float width) { launcher_panel_box_begin(p, width); }
void panel_end(Panel* p, const LauncherTheme& th) { launcher_panel_box_end(p, th); }

// The thumbnail of the start entry a tooltip shows: one picture, kept while
// the same entry is hovered and freed with the window's pictures.
struct StartThumb {
    std::string key;  // file and offset it came from; "" for none
    LauncherTexture texture{};
} s_start_thumb;

// A start entry's tooltip: its thumbnail at its own size, then its file.
void start_tooltip(const LauncherStartEntry* e) {
    // The path alone would not do as a key: the offset tells apart thumbnails stored in one file.
    const std::string key = e->thumb_path[0] ? std::string(e->thumb_path) + "@" + std::to_string(e->thumb_offset) : "";
    if (key != s_start_thumb.key) {
        // Release clears the key as well as the picture, so the new key is set after it. It is
        // recorded even if the load then fails, which keeps a bad thumbnail from being read again
        // on every hovered frame.
        launcher_start_thumb_release();
        s_start_thumb.key = key;
        std::vector<uint8_t> rgba;
        if (!key.empty() && launcher_start_thumb_rgba(e, &rgba))
            launcher_texture_from_rgba(&s_start_thumb.texture, rgba.data(), int32_t(e->thumb_width),
                                       int32_t(e->thumb_height));
    }
    const LauncherTexture& t = s_start_thumb.texture;
    // Leaves before BeginTooltip, as there would be nothing but an empty box to show.
    if (!t.id && !e->path[0]) return;
    ImGui::BeginTooltip();
    if (t.id) ImGui::Image(ImTextureID(intptr_t(t.id)), ImVec2(float(t.width), float(t.height)));
    if (e->path[0]) ImGui::TextUnformatted(e->path);
    ImGui::EndTooltip();
}

// "Start from": a new game or one of the title's saves and replays, the
// entry's date beside its name; PLAY resumes what is chosen.
void start_from_combo(LauncherModel* m, float width) {
    const int32_t n = launcher_model_start_count(m);
    if (!launcher_model_start_from_available(m) || n < 1) return;
    // The time is given in UTC. An entry without a positive time, or one gmtime_r cannot convert,
    // keeps an empty suffix and shows its label alone.
    auto text_of = [](const LauncherStartEntry* e) {
        char when[32] = "";
        const time_t t = time_t(e->mtime);
        struct tm tm_utc {};
        if (e->mtime > 0 && gmtime_r(&t, &tm_utc)) std::strftime(when, sizeof when, "  %Y-%m-%d %H:%M", &tm_utc);
        return std::string(e->label) + when;
    };
    // A null entry stands for a new game throughout: it sets the preview, marks the first row as
    // selected, and matches the -1 that row passes on.
    const LauncherStartEntry* chosen = launcher_model_start_entry(m, launcher_model_start_selected(m));
    const std::string preview = chosen ? text_of(chosen) : std::string("New game");
    ImGui::SetNextItemWidth(width > 60 ? width : 60);
    if (!ImGui::BeginCombo("##start_from", preview.c_str())) return;
    if (ImGui::Selectable("New game", !chosen)) launcher_model_select_start(m, -1);
    for (int32_t i = 0; i < n; ++i) {
        const LauncherStartEntry* e = launcher_model_start_entry(m, i);
        if (!e) continue;
        // Two saves may have the same label and time, so the index keeps their rows apart for
        // ImGui.
        ImGui::PushID(i);
        if (ImGui::Selectable(text_of(e).c_str(), chosen == e)) launcher_model_select_start(m, i);
        if (ImGui::IsItemHovered()) start_tooltip(e);
        ImGui::PopID();
    }
    ImGui::EndCombo();
}

void box_begin() { ImGui::BeginGroup(); }
// The frame is drawn after the group closes, when its height is known. It reaches 6 pixels left of
// the contents, so the caller first moves the cursor right by 6; its width is the one passed in,
// not the group's.
void box_end(const LauncherTheme& th, float width) {
    ImGui::EndGroup();
    const ImVec2 a = ImGui::GetItemRectMin(), z = ImGui::GetItemRectMax();
    ImGui::GetWindowDrawList()->AddRect(ImVec2(a.x - 6, a.y - 4), ImVec2(a.x + width - 6, z.y + 4),
                                        ImGui::ColorConvertFloat4ToU32(launcher_col(th.border)), 6);
    ImGui::Dummy(ImVec2(0, 4));
}

void browse_for_disc(LauncherModel* m) {
    LauncherPickRequest r;
    r.title = "Select game disc";
    r.patterns = {"*.cue", "*.bin", "*.iso", "*.chd"};
    r.filter_label = "PS1 disc image";
    const char* hint = psx_host_option("MORVEK_DISC_HINT");
    // Opens at the current image, else at the host option's path, else with an empty start path.
    r.start_path = m->image_path[0] ? m->image_path : hint ? hint : "";
    // The callback holds a plain pointer, so the model must still exist whenever the picker calls
    // it. A null or empty path changes nothing.
    r.done = [m](const char* path) {
        if (!path || !*path) return;
        // A set's chosen slot takes the file and its siblings fill the others.
        if (m->disc_count > 1 && m->disc_selected >= 0) {
            launcher_model_set_disc_path(m, m->disc_selected, path);
            // Must follow the call that stores the chosen path, since the siblings are looked for
            // from a disc already in the set.
            launcher_model_autofill_sibling_discs(m);
        } else {
            launcher_model_set_rom(m, path);
        }
        // Runs last, for both branches, so that what is remembered is the new choice.
        launcher_model_remember_disc(m);
    };
    launcher_pick_open(m, std::move(r));
}

}  // namespace

constexpr float kCoverHeight = 200;

void launcher_panel_game_draw(LauncherModel* m, const LauncherTheme& th, float width) {
    Panel panel;
    panel_begin(&panel, width);
    eyebrow(th, "GAME");
    // The panel box pads 12 pixels on each side, so the contents get 24 less than the panel.
    const float inner = width - 24;
    // Only a disc with pictures (or a cover to fetch) gives the cover its
    // room, so the panel keeps its place for every other disc.
    if (th.cover != 1 && launcher_cover_area_wanted(m)) {
        launcher_draw_cover_art(m, th, inner, kCoverHeight);
        ImGui::Dummy(ImVec2(0, 10));
    }
    launcher_draw_verdict_block(m, th, inner);
    ImGui::Dummy(ImVec2(0, 6));
    // The disc to boot: the roster's discs, or the one chosen image.
    ImGui::Dummy(ImVec2(0, 2));
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 6);
    box_begin();
    eyebrow(th, "Disc to boot");
    if (m->disc_count > 1 && m->info.discs) {
        for (int32_t i = 0; i < m->disc_count; ++i) {
            const MorvekLauncherCDisc& d = m->info.discs[i];
            char label[64];
            // A disc without a label is named by its own number if that is positive, else by its
            // place in the list: the second entry with number 0 becomes "Disc 2".
            if (d.label && *d.label) std::snprintf(label, sizeof label, "%s", d.label);
            else std::snprintf(label, sizeof label, "Disc %d", d.number > 0 ? d.number : i + 1);
            if (i) ImGui::SameLine();
            if (ImGui::RadioButton(label, m->disc_selected == i)) launcher_model_select_disc(m, i);
        }
    } else {
        ImGui::TextUnformatted(m->image_path[0] ? "Disc 1" : "No disc loaded");
    }
    start_from_combo(m, inner - 24);
    box_end(th, inner);
    const MorvekLauncherCDiscVerify& v = m->disc_verify;
    const float key_x = 64;
    ImGui::TextColored(launcher_col(th.text_muted), "Region");
    ImGui::SameLine(key_x);
    ImGui::TextUnformatted(v.region[0] ? v.region : "\xE2\x80\x94");
    ImGui::TextColored(launcher_col(th.text_muted), "File");
    ImGui::SameLine(key_x);
    const std::string file = m->image_path[0] ? std::filesystem::path(m->image_path).filename().string() : "(none)";
    // The value starts at key_x, so that much is taken off the width: an inner width of 376 leaves
    // 312 for the name.
    ImGui::TextUnformatted(launcher_elide_left(file, inner - key_x, text_width).c_str());
    if (m->image_size_text[0]) {
        ImGui::SameLine();
        ImGui::TextColored(launcher_col(th.text_muted), "%s", m->image_size_text);
    }
    if (launcher_model_bios_missing(m)) {
        const char* name = m->info.bios_picker_label && *m->info.bios_picker_label ? m->info.bios_picker_label : "BIOS";
        ImGui::TextColored(launcher_col(th.warn), "%s required", name);
        ImGui::TextColored(launcher_col(th.text_muted), "Select it in Settings > System.");
    }
    ImGui::Dummy(ImVec2(0, 4));
    if (m->has_info && m->info.disc_selection_locked) {
        ImGui::TextColored(launcher_col(th.text_muted), "This build's disc is fixed.");
    } else {
        const std::string label = launcher_browse_disc_label(m) + "##browse_disc";
        if (ImGui::Button(label.c_str(), ImVec2(inner, 34))) browse_for_disc(m);
    }
    launcher_draw_msu1_offer(m, th, inner);
    if (launcher_save_row_offered(m)) {
        ImGui::Dummy(ImVec2(0, 8));
        const ImVec2 at = ImGui::GetCursorScreenPos();
        ImGui::GetWindowDrawList()->AddLine(at, ImVec2(at.x + inner, at.y),
                                            ImGui::ColorConvertFloat4ToU32(launcher_col(th.border)));
        ImGui::Dummy(ImVec2(0, 6));
        launcher_draw_save_row(m, th, inner);
    }
    if (m->info.offer_rom_patch) {
        ImGui::Dummy(ImVec2(0, 8));
        launcher_draw_rom_patch(m, th, inner);
    }
    panel_end(&panel, th);
}

namespace {

// Serves both Browse and New. Create asks for a place to save and makes a card there; otherwise an
// existing image is opened and assigned to the slot.
void pick_card(LauncherModel* m, int32_t slot, bool create) {
    LauncherPickRequest r;
    r.kind = create ? LAUNCHER_PICK_SAVE : LAUNCHER_PICK_OPEN;
    r.title = create ? "Create new memory card" : "Select memory card image";
    r.patterns = {"*.mcd", "*.mcr", "*.mc"};
    r.filter_label = "PS1 memory card";
    // The slot's folder (its file need not exist yet).
    const std::filesystem::path now = std::filesystem::u8path(m->settings.memcard_path[slot]);
    // The error_code forms of the file tests report a failure as false instead of throwing, so an
    // unreadable path just leaves the start path unset.
    std::error_code ec;
    // Browsing starts at the current card file if there is one. Creating starts in its folder, so
    // the picker is not handed the existing card as its starting point.
    if (!now.empty() && std::filesystem::is_regular_file(now, ec) && !create) r.start_path = now.string();
    else if (!now.parent_path().empty() && std::filesystem::is_directory(now.parent_path(), ec))
        r.start_path = now.parent_path().string();
    r.done = [m, slot, create](const char* path) {
        if (!path || !*path) return;
        // Copies the path into the closure, because the action may be run later, after the
        // picker's pointer is no longer valid. It is run directly below only when the manager does
        // not hold it.
        auto take = [m, slot, create, chosen = std::string(path)] {
            if (create) launcher_model_new_memcard(m, slot, chosen.c_str());
            else launcher_model_set_memcard_path(m, slot, chosen.c_str());
        };
        // An unsaved draft of the manager's is answered for before the slot moves.
        if (!card_manager_ui::hold_for_launcher(take)) take();
    };
    launcher_pick_open(m, std::move(r));
}

void block_strip(const LauncherModel* m, const LauncherTheme& th, int32_t slot, float width) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Fits 15 squares and the 14 gaps of 3 between them, with 18 as the largest square. A width of
    // 312 gives exactly 18, and 200 gives about 10.5.
    const float cell = std::min(18.0f, (width - 14 * 3) / 15);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const bool known = m->cards[slot].inspected;
    for (int b = 0; b < 15; ++b) {
        const ImVec2 a(at.x + float(b) * (cell + 3), at.y);
        const ImVec2 z(a.x + cell, a.y + cell);
        // Bit b of the mask is block b, so a mask of 5 fills the first and third squares. A card
        // not yet inspected shows outlines only, whatever its mask holds.
        const bool used = known && (m->cards[slot].used_mask >> b) & 1u;
        if (used) dl->AddRectFilled(a, z, ImGui::ColorConvertFloat4ToU32(launcher_col(th.accent)), 2);
        else dl->AddRect(a, z, ImGui::ColorConvertFloat4ToU32(launcher_col(th.border)), 2);
    }
    ImGui::Dummy(ImVec2(15 * (cell + 3), cell));
}

void card_picture(const LauncherTheme& th, float h) {
    // The width follows from the height: the 108 used by card_slot gives about 97 pixels.
    const float w = h * 0.902439f;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(at, ImVec2(at.x + w, at.y + h), ImGui::ColorConvertFloat4ToU32(launcher_col(th.control)), 6);
    dl->AddRect(at, ImVec2(at.x + w, at.y + h), ImGui::ColorConvertFloat4ToU32(launcher_col(th.border)), 6);
    ImGui::Dummy(ImVec2(w, h));
}

void card_slot(LauncherModel* m, const LauncherTheme& th, int32_t slot, float width) {
    // Both slots use the same button labels, so the slot number keeps their widget IDs separate.
    ImGui::PushID(slot);
    const bool enabled = m->settings.memcard_enabled[slot] != 0;
    const bool wide = width >= LAUNCHER_CARD_WIDE_MIN;
    card_picture(th, 108);
    if (wide) ImGui::SameLine(0, 18);
    ImGui::BeginGroup();
    bool on = enabled;
    // The card must not be switched off or swapped during play. Each BeginDisabled has an
    // EndDisabled under the same test, and the two must stay matched.
    if (m->info.game_running) ImGui::BeginDisabled();
    if (ImGui::Checkbox("Enabled", &on)) m->settings.memcard_enabled[slot] = on ? 1 : 0;
    if (m->info.game_running) ImGui::EndDisabled();
    ImGui::SameLine(0, 16);
    ImGui::TextColored(launcher_col(enabled ? th.accent : th.text_muted), "%s", launcher_card_name(m, slot).c_str());
    const int32_t used = launcher_model_card_blocks_used(m, slot);
    ImGui::SameLine(0, 12);
    if (used < 0) ImGui::TextColored(launcher_col(th.text_muted), "? / 15");
    else ImGui::TextColored(launcher_col(th.text_muted), "%d / 15", used);
    ImGui::Dummy(ImVec2(0, 4));
    // Beside the picture the strip loses 130 pixels: about 97 for the picture, 18 for the gap, and
    // the rest as margin. Stacked, it has the full width.
    block_strip(m, th, slot, wide ? width - 130 : width);
    ImGui::Dummy(ImVec2(0, 6));
    if (m->info.game_running) ImGui::BeginDisabled();
    if (ImGui::Button("Browse", ImVec2(110, 32))) pick_card(m, slot, false);
    ImGui::SameLine(0, th.inset > 0 ? th.inset : 8);
    if (ImGui::Button("New", ImVec2(110, 32))) pick_card(m, slot, true);
    if (m->info.game_running) ImGui::EndDisabled();
    // Offered only for a game whose card service the launcher can drive.
    if (card_manager_ui::available(m) &&
        ImGui::Button("Open Memory Card Manager##card_manager", ImVec2(110 * 2 + (th.inset > 0 ? th.inset : 8), 32)))
        card_manager_ui::open_manager(m);
    if (m->card_message[0]) ImGui::TextColored(launcher_col(th.warn), "%s", m->card_message);
    ImGui::EndGroup();
    ImGui::PopID();
}

}  // namespace

// Draws the two card tabs and then the body of the selected one, so only that card's controls
// exist in a frame.
void launcher_panel_save_draw(LauncherModel* m, const LauncherTheme& th, float width) {
    Panel panel;
    panel_begin(&panel, width);
    eyebrow(th, "MEMORY CARDS");
    const float avail = width - 24;
    // These strings own the text that labels points into, so they must outlive the tab call below.
    const std::string text[2] = {launcher_card_tab_label(m, 0), launcher_card_tab_label(m, 1)};
    const char* labels[2] = {text[0].c_str(), text[1].c_str()};
    const int32_t icons[2] = {MUI_TAB_ICON_NONE, MUI_TAB_ICON_NONE};
    const int32_t tab =
        mui_tab_rows("card_tabs", 2, m->card_tab, labels, nullptr, avail, launcher_dash_tabs_look(th), 2, 0, icons);
    if (tab != m->card_tab) launcher_model_set_card_tab(m, tab);
    ImGui::Dummy(ImVec2(0, 6));
    // Reads the tab from the model again rather than using the earlier value, so a change made
    // just above can show in this frame.
    card_slot(m, th, m->card_tab, avail);
    panel_end(&panel, th);
}

namespace {

// The composed panels of one dashboard column (1 and 2 share the right one
// when there are two columns), each below the last.
void dash_column(LauncherModel* m, const LauncherTheme& th, float width, int32_t first, int32_t last) {
    bool any = false;
    // The id list ends with a null pointer, and its order is the order of the panels down the
    // column.
    for (const char* const* id = launcher_dashboard_panels(); *id; ++id) {
        const LauncherPanel* row = launcher_panel_composed(launcher_dashboard_panels(), *id, m);
        // An id with no composed panel, or a panel with no draw function, is passed over and
        // leaves no gap, because the spacing is added only once something has been drawn.
        if (!row || !row->draw || row->column < first || row->column > last) continue;
        if (any) ImGui::Dummy(ImVec2(0, 8));
        row->draw(m, th, width);
        any = true;
    }
}

}  // namespace

void launcher_page_home(const LauncherPageFrame& f) {
    LauncherModel* m = f.model;
    const LauncherTheme& th = *f.theme;
    const float avail = ImGui::GetContentRegionAvail().x;
    // Goes by the window's width and not by the space left in it, so padding around the page does
    // not move the point where the layout changes.
    if (launcher_dash_columns(f.window_width) == 2) {
        const float left = LAUNCHER_DASH_LEFT_WIDTH;
        const float gap = 16;
        // The group makes the whole left column one item; without it SameLine would put the right
        // column beside the left one's last panel only.
        ImGui::BeginGroup();
        dash_column(m, th, left, 0, 0);
        ImGui::EndGroup();
        ImGui::SameLine(0, gap);
        // The right column: the controller panel and the save panel.
        ImGui::BeginGroup();
        // The compact style keeps the right column to 608; the fill style takes the rest.
        const float right = avail - left - gap;
        dash_column(m, th, th.dashboard == 0 ? std::min(right, LAUNCHER_DASH_RIGHT_COMPACT_MAX) : right, 1, 2);
        ImGui::EndGroup();
    } else {
        // One column is at most 520 wide and centred: 700 available leaves 90 on each side. It
        // takes panel columns 0 to 2, so none are lost when the layout narrows.
        const float width = std::min(avail, 520.0f);
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (avail - width) / 2));
        ImGui::BeginGroup();
        dash_column(m, th, width, 0, 2);
        ImGui::EndGroup();
    }
}

// Opens a panel whose height is not known yet. Contents are recorded in channel 1 of the draw
// list, leaving channel 0 for the background. The same box object must then go to
// launcher_panel_box_end, in the same window.
void launcher_panel_box_begin(LauncherPanelBox* p, float width) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    p->split.Split(dl, 2);
    p->split.SetCurrentChannel(dl, 1);
    p->at = ImGui::GetCursorScreenPos();
    p->width = width;
    ImGui::SetCursorScreenPos(ImVec2(p->at.x + 12, p->at.y + 10));
    ImGui::BeginGroup();
    // Gives widgets without a width of their own the space between the 12-pixel paddings. It is
    // popped in launcher_panel_box_end.
    ImGui::PushItemWidth(width - 24);
}

void launcher_panel_box_end(LauncherPanelBox* p, const LauncherTheme& th) {
    ImGui::PopItemWidth();
    ImGui::EndGroup();
    // The group's lower edge plus the same 10 pixels used at the top. A box that starts at 100
    // with contents down to 290 ends at 300.
    const float bottom = ImGui::GetItemRectMax().y + 10;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    p->split.SetCurrentChannel(dl, 0);
    const ImVec2 z(p->at.x + p->width, bottom);
    dl->AddRectFilled(p->at, z, ImGui::ColorConvertFloat4ToU32(launcher_col(th.panel)), 8);
    dl->AddRect(p->at, z, ImGui::ColorConvertFloat4ToU32(launcher_col(th.border)), 8);
    // Merging puts channel 0 before channel 1, so the background painted just now lies under
    // contents drawn earlier.
    p->split.Merge(dl);
    // Goes back to the corner and claims the full box, so the next item starts below the frame and
    // not below the last widget: 200 pixels high in the example above.
    ImGui::SetCursorScreenPos(p->at);
    ImGui::Dummy(ImVec2(p->width, bottom - p->at.y));
}

// Frees the texture before the reset, which would otherwise lose its handle. The key is cleared
// too, so the next hover loads the picture again. start_tooltip also calls this when nothing is
// loaded.
void launcher_start_thumb_release() {
    launcher_texture_free(&s_start_thumb.texture);
    s_start_thumb = StartThumb{};
}
