// The Home page: until the dashboard's panels are drawn, the disc's verdict
// block alone, so the chosen disc's state shows on the first page.
#include <imgui.h>

#include <algorithm>
#include <cstring>

#include "launcher_pages.h"
#include "launcher_views.h"

void launcher_state_mark(const LauncherTheme& th, bool good, float size, const ImVec4* bad) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(size, size));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 c = ImGui::ColorConvertFloat4ToU32(good ? launcher_col(th.good) : bad ? *bad : launcher_col(th.warn));
    const ImVec2 mid(at.x + size / 2, at.y + size / 2);
    dl->AddCircle(mid, size / 2 - 1, c, 16, 1.5f);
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
    if (mark) launcher_state_mark(th, mark == 1, ImGui::GetTextLineHeight(), bad);
}

}  // namespace

void launcher_draw_verdict_block(LauncherModel* m, const LauncherTheme& th, float width) {
    const bool chosen = m->image_path[0] != '\0';
    const MorvekLauncherCDiscVerify& v = m->disc_verify;
    const int verdict = m->disc_verdict;
    const char* title = "No disc selected";
    ImVec4 colour = launcher_col(th.text_muted);
    LauncherPicture icon = LAUNCHER_PIC_VERDICT_NONE;
    const ImVec4 red = launcher_fixed_red();
    if (chosen) {
        if (verdict == 1) title = "Disc verified", colour = launcher_col(th.good), icon = LAUNCHER_PIC_VERDICT_OK;
        else if (verdict == 2)
            title = "Disc verified (warnings)", colour = launcher_col(th.warn), icon = LAUNCHER_PIC_VERDICT_WARN;
        else if (verdict == 3) title = "Disc verification failed", colour = red, icon = LAUNCHER_PIC_VERDICT_BAD;
        else title = "Disc not recognized", colour = launcher_col(th.warn);
    }
    // Heading: icon, 6 pixels, title, centred as one group.
    const LauncherTexture& tex = launcher_picture(icon);
    const float h = ImGui::GetTextLineHeight() * 1.35f;
    const float w = tex.id && tex.height > 0 ? h * float(tex.width) / float(tex.height) : h;
    const float group = w + 6 + ImGui::CalcTextSize(title).x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (width - group) / 2));
    if (tex.id) ImGui::Image(reinterpret_cast<ImTextureID>(uintptr_t(tex.id)), ImVec2(w, h));
    else if (chosen) launcher_state_mark(th, verdict == 1, h, verdict == 3 ? &red : nullptr);
    else ImGui::Dummy(ImVec2(w, h));
    ImGui::SameLine(0, 6);
    ImGui::TextColored(colour, "%s", title);
    ImGui::Dummy(ImVec2(0, 8));
    const float key_w = std::max(96.0f, ImGui::CalcTextSize("ISO header").x + 18);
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
        const bool serial_ok = v.serial[0] && v.serial_check != 2;
        kv_row(th, "Serial", v.serial[0] ? v.serial : dash, serial_ok ? 1 : 2, v.serial_check == 2 ? &red : nullptr);
        kv_row(th, "Region", v.region[0] ? v.region : dash, v.region[0] ? 1 : 2);
        kv_row(th, "ISO header", v.iso_header ? "OK" : "Mismatch", v.iso_header ? 1 : 2);
    }
    ImGui::EndTable();
}

void launcher_page_home(const LauncherPageFrame& f) {
    const float width = std::min(ImGui::GetContentRegionAvail().x, 520.0f);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (ImGui::GetContentRegionAvail().x - width) / 2));
    ImGui::BeginGroup();
    launcher_draw_verdict_block(f.model, *f.theme, width);
    ImGui::EndGroup();
}
