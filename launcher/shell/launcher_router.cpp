// The launcher's normal screen, one frame: the background, the header with
// the title group and the page navigation, the body with the current page,
// the footer, then the modals. The page and every modal follow the model.
#include <imgui.h>

#include <algorithm>

#include "card_manager.h"
#include "launcher_backgrounds.h"
#include "launcher_builtin_picker.h"
#include "launcher_netplay.h"
#include "launcher_pages.h"
#include "launcher_views.h"
#include "morvek_launcher_game.h"

namespace {

// Draws one frame of the launcher as a single borderless window over the backdrop. Header,
// navigation, accent line, body and footer are laid out from top to bottom, and the modals follow.
// The model carries the state between frames: navigation sets the view, and the body looks up its
// page from that view afterwards. Helpers that place items by hand put the layout cursor back
// where the next part expects it.
ImU32 u32(ImVec4 c) { return ImGui::ColorConvertFloat4ToU32(c); }

// Mods opens once the disc is one PLAY could start.
bool can_open_mods(const LauncherModel* m) {
    // Without a disc_verify hook a chosen image is enough; with one, the verdict must be 1 or 2.
    if (!m->image_path[0]) return false;
    return !m->info.disc_verify || m->disc_verdict == 1 || m->disc_verdict == 2;
}

void header(LauncherModel* m, const LauncherTheme& th) {
    const LauncherTexture& brand = launcher_picture(LAUNCHER_PIC_BRAND);
    const float group_h = ImGui::GetTextLineHeight() * 1.55f;
    if (brand.id && brand.width > 0) {
        const ImVec2 at = ImGui::GetCursorPos();
        // Centres the 33-unit picture on the title line, but does not lift it above the row: a
        // title height of 43 moves it down 5, one of 31 moves it 0.
        ImGui::SetCursorPos(ImVec2(at.x, at.y + std::max(0.0f, (group_h - 33.0f) / 2)));
        ImGui::Image(reinterpret_cast<ImTextureID>(uintptr_t(brand.id)), ImVec2(44, 33));
        ImGui::SameLine(0, 12);
        // Undoes the centring offset, so the title starts at the top of the row.
        ImGui::SetCursorPosY(at.y);
    }
    // The group keeps the subtitle and version lined up under the title instead of back at the
    // left margin, below the picture.
    ImGui::BeginGroup();
    ImGui::SetWindowFontScale(1.55f);
    ImGui::TextUnformatted(m->title ? m->title : "(null)");
    ImGui::SetWindowFontScale(1.0f);
    if (m->subtitle && *m->subtitle) ImGui::TextColored(launcher_col(th.text_muted), "%s", m->subtitle);
    const char* version = morvek_launcher_get_game_version();
    if (version && *version) ImGui::TextColored(launcher_col(th.text_muted), "Version %s", version);
    ImGui::EndGroup();
}

// The buttons at the top right: the Dashboard's pages, or "< Back".
void navigation(LauncherModel* m, float top, float right) {
    constexpr float kW = 110, kH = 34, kGap = 6;
    // The buttons are placed absolutely, so the cursor is kept and restored; otherwise the accent
    // line would follow the last button rather than the title.
    const ImVec2 keep = ImGui::GetCursorPos();
    if (m->view == LAUNCHER_PAGE_LOBBY) return;
    if (m->view != LAUNCHER_PAGE_DASHBOARD) {
        launcher_np_name_button(m, right - kW - 6, top + 6);
        ImGui::SetCursorPos(ImVec2(right - kW, top + 6));
        // The back key is ignored while a widget is active, so it does not leave the page in the
        // middle of a text edit.
        const bool key_back = launcher_back_requested() && !ImGui::IsAnyItemActive();
        if (ImGui::Button("< Back", ImVec2(kW, kH)) || key_back)
            launcher_model_set_view(m, m->view == LAUNCHER_PAGE_NETPLAY || m->view == LAUNCHER_PAGE_SIGN_IN
                                           ? LAUNCHER_PAGE_NETPLAY_MODE
                                           : LAUNCHER_PAGE_DASHBOARD);
        ImGui::SetCursorPos(keep);
        return;
    }
    const bool mods = m->mod_provider != nullptr, assist = m->info.offer_assist_tools != 0;
    const bool credits = m->info.credits_text && *m->info.credits_text;
    // The flags count as 0 or 1. With Mods and Credits offered, n is 3 and the row takes 3 * 110 +
    // 2 * 6 = 342 units, ending at `right`.
    const int n = 1 + mods + assist + credits;
    float x = right - (n * kW + (n - 1) * kGap);
    // Captures `x` by reference and moves it on after drawing, so the calls below run from left to
    // right and must match the count in `n`.
    auto button = [&](const char* label, int page, bool enabled, const char* why) {
        ImGui::SetCursorPos(ImVec2(x, top + 6));
        if (!enabled) ImGui::BeginDisabled();
        if (ImGui::Button(label, ImVec2(kW, kH))) launcher_model_set_view(m, page);
        if (!enabled) ImGui::EndDisabled();
        // ImGui reports a disabled item as not hovered unless this flag is given, and the tooltip
        // is what explains the greyed button.
        if (!enabled && why && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", why);
        x += kW + kGap;
    };
    button("Settings", LAUNCHER_PAGE_SETTINGS, true, nullptr);
    if (mods) button("Mods", LAUNCHER_PAGE_MODS, can_open_mods(m), "Please select a valid game disc first.");
    if (assist) button("Assist Tools", LAUNCHER_PAGE_ASSIST, true, nullptr);
    if (credits) button("Credits", LAUNCHER_PAGE_CREDITS, true, nullptr);
    ImGui::SetCursorPos(keep);
}

void accent_line(const LauncherTheme& th) {
    ImGui::Dummy(ImVec2(0, 8));
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImVec4 a = launcher_col(th.accent2), b = a, g = a;
    a.w *= 0.9f, b.w *= 0.15f;
    // Three rectangles around the left half form the glow; the widest is the faintest, so their
    // overlap is strongest near the line.
    static const float kGrow[3] = {6, 4, 2}, kAlpha[3] = {5.0f / 300, 10.0f / 300, 0.05f};
    for (int i = 0; i < 3; ++i) {
        g.w = launcher_col(th.accent2).w * kAlpha[i];
        dl->AddRectFilled(ImVec2(at.x - kGrow[i], at.y - kGrow[i]),
                          ImVec2(at.x + w / 2 + kGrow[i], at.y + 2 + kGrow[i]), u32(g), kGrow[i]);
    }
    // Corners run clockwise from the top left, so a, b, b, a fades from left (0.9 of the alpha) to
    // right (0.15).
    dl->AddRectFilledMultiColor(at, ImVec2(at.x + w, at.y + 2), u32(a), u32(b), u32(b), u32(a));
    // Draw-list shapes take no layout space; this reserves the line's own 2 units.
    ImGui::Dummy(ImVec2(w, 2));
    ImGui::Dummy(ImVec2(0, 12));
}

}  // namespace

void launcher_draw_ui(LauncherModel* m, const LauncherTheme& th, float logical_width) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const LauncherTexture& brand = launcher_picture(LAUNCHER_PIC_BRAND);
    launcher_draw_backdrop(ImGui::GetBackgroundDrawList(), ImGui::GetForegroundDrawList(), vp->Pos, vp->Size, th,
                           float(ImGui::GetTime()), reinterpret_cast<ImTextureID>(uintptr_t(brand.id)),
                           ImVec2(float(brand.width), float(brand.height)), true);
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    ImGui::SetNextWindowBgAlpha(0.0f);
    // The whole window is the page: no frame or rounding of its own.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    // NoBringToFrontOnFocus matters for a window of full size: a click on it must not raise it
    // over other windows.
    ImGui::Begin("##launcher", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus);
    // Read before the header moves the cursor, so the buttons line up with the title's first row.
    const float top = ImGui::GetCursorPosY();
    const float right = ImGui::GetWindowContentRegionMax().x;
    header(m, th);
    navigation(m, top, right);
    accent_line(th);
    // Leaves 92 units for what follows the body, with a floor of 80: 700 available gives 608, 150
    // gives 80.
    const float body_h = std::max(80.0f, ImGui::GetContentRegionAvail().y - 92.0f);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ImGui::BeginChild("body", ImVec2(0, body_h), false);
    if (const LauncherPage* page = launcher_page_find(m->view); page && page->draw)
        page->draw(LauncherPageFrame{m, &th, logical_width});
    // Every page's file choices go through the one built-in browser (the
    // card manager and the setup wizard draw it over themselves while open).
    if (launcher_pick_is_open() && !card_manager_ui::open && !m->setup_wizard_open) launcher_pick_draw(th);
    ImGui::EndChild();
    ImGui::PopStyleColor();
    launcher_draw_footer(m, th);
    // The modals are held back while a launch commit is active.
    if (!launcher_launch_commit_active()) launcher_draw_modals(m, th);
    ImGui::End();
    ImGui::PopStyleVar(2);
}
