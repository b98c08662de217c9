// The launcher's call-to-action button: a glowing accent gradient while it
// can be pressed, a flat panel gradient while it cannot.
#include <imgui.h>

#include "launcher_backgrounds.h"
#include "launcher_views.h"

namespace {
// Draws the call-to-action button by hand over an invisible ImGui item. The item handles input and
// layout, while the draw list paints glow, fill, border, focus ring and label in that order, later
// shapes covering earlier ones. The two helpers convert colours for the draw list and scale
// opacity.
ImU32 u32(ImVec4 c) { return ImGui::ColorConvertFloat4ToU32(c); }
ImVec4 alpha_x(ImVec4 c, float k) { return ImVec4(c.x, c.y, c.z, c.w * k); }
}  // namespace

bool launcher_neon_cta(const LauncherTheme& th, const char* id, const char* label, ImVec2 size, bool enabled,
                       bool with_icon) {
    const ImVec2 a = ImGui::GetCursorScreenPos(), b(a.x + size.x, a.y + size.y);
    const float r = th.radius_control;
    if (!enabled) ImGui::BeginDisabled();
    const bool pressed = ImGui::InvisibleButton(id, size);
    const bool hovered = ImGui::IsItemHovered(), focused = ImGui::IsItemFocused();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec4 accent = launcher_col(th.accent);
    ImVec4 border;
    if (enabled) {
        const float t = hovered ? 0.16f : 0.1f;
        // Widest layer first: n = 6 reaches 12 pixels out at t/6 opacity, n = 1 reaches 2 pixels
        // at full t. The layers overlap, so the glow builds up towards the button's edge.
        for (int n = 6; n >= 1; --n) {
            const float g = 2.0f * float(n);
            dl->AddRectFilled(ImVec2(a.x - g, a.y - g), ImVec2(b.x + g, b.y + g),
                              u32(alpha_x(accent, float(7 - n) * t / 6)), r + g);
        }
        launcher_grad_rect(dl, a, b, r, u32(accent), u32(launcher_col(th.accent_dim)));
        border = alpha_x(accent, hovered ? 0.9f : 0.5f);
    } else {
        launcher_grad_rect(dl, a, b, r, u32(launcher_col(th.panel_hovered)), u32(launcher_col(th.panel)));
        border = launcher_col(th.border);
    }
    dl->AddRect(a, b, u32(border), r, 0, 1.0f);
    if (focused)
        dl->AddRect(ImVec2(a.x - 2, a.y - 2), ImVec2(b.x + 2, b.y + 2), u32(launcher_col(th.focus_ring)), r + 2, 0,
                    th.focus_ring_width);
    const ImU32 ink = u32(launcher_col(enabled ? th.accent_text : th.text_muted));
    const ImVec2 text = ImGui::CalcTextSize(label);
    // The icon takes 21 pixels, an 11 pixel triangle and a 10 pixel gap, and is centred together
    // with the text: a 200 pixel button with 79 pixel text starts at 50.
    const float left = a.x + (size.x - (text.x + (with_icon ? 21.0f : 0.0f))) / 2, cy = a.y + size.y / 2;
    if (with_icon)
        dl->AddTriangleFilled(ImVec2(left, cy - 6.05f), ImVec2(left, cy + 6.05f), ImVec2(left + 11, cy), ink);
    dl->AddText(ImVec2(left + (with_icon ? 21.0f : 0.0f), cy - text.y / 2), ink, label);
    if (!enabled) ImGui::EndDisabled();
    return enabled && pressed;
}
