// The Dear ImGui calls the launcher and the in-game menu draw with, on the
// 1.86 the system ships: the later names they use, each written with what
// 1.86 has. One header for both, so the two menus stay alike.
#pragma once

#include <imgui.h>

#include <cstdio>
#include <cstring>

static_assert(IMGUI_VERSION_NUM == 18600, "the launcher is drawn with Dear ImGui 1.86");

// Later names for 1.86's flags and colours.
constexpr int ImGuiSelectableFlags_AllowOverlap = ImGuiSelectableFlags_AllowItemOverlap;
constexpr int ImGuiCol_NavCursor = ImGuiCol_NavHighlight;

namespace imgui_compat {

// Opens a URL for the link widget (the launcher installs the host's opener).
using UrlOpener = bool (*)(const char* url);
inline UrlOpener& url_opener() {
    static UrlOpener opener = nullptr;
    return opener;
}

// A child that takes the height its contents had last frame (1.86 has no
// auto-resizing child): the height is kept in the window's state storage.
inline bool BeginChildAutoResizeY(const char* id, float width, ImGuiWindowFlags flags = 0) {
    ImGuiStorage* st = ImGui::GetStateStorage();
    const ImGuiID key = ImGui::GetID(id);
    const float last = st->GetFloat(key, 1.0f);
    const bool open = ImGui::BeginChild(id, ImVec2(width, last > 1.0f ? last : 1.0f), false,
                                        flags | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    return open;
}
// Ends it and remembers the height for the next frame.
inline void EndChildAutoResizeY(const char* id) {
    const float used = ImGui::GetCursorPosY() + ImGui::GetStyle().WindowPadding.y;
    ImGui::EndChild();
    ImGui::GetStateStorage()->SetFloat(ImGui::GetID(id), used);
}

// The link widget: an underlined selectable in the link colour that opens
// the URL through the host; only http:// and https:// links are handed on.
inline bool TextLinkOpenURL(const char* label, const char* url) {
    const ImVec4 link = ImGui::GetStyleColorVec4(ImGuiCol_ButtonHovered);
    ImGui::PushStyleColor(ImGuiCol_Text, link);
    const ImVec2 size = ImGui::CalcTextSize(label);
    const bool pressed = ImGui::Selectable(label, false, 0, size);
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    ImGui::GetWindowDrawList()->AddLine(ImVec2(min.x, max.y), max, ImGui::GetColorU32(link));
    ImGui::PopStyleColor();
    const bool web = url && (!std::strncmp(url, "http://", 7) || !std::strncmp(url, "https://", 8));
    if (pressed && web && url_opener()) url_opener()(url);
    return pressed;
}

// Hover with a delay, on the caller's own clock (1.86 has no hover delays):
// true once the item has been hovered for `delay` seconds of `now`.
inline bool IsItemHoveredFor(float delay, double now, ImGuiHoveredFlags flags = 0) {
    ImGuiStorage* st = ImGui::GetStateStorage();
    // The item's rectangle names it (1.86 does not say which item was last).
    const ImVec2 at = ImGui::GetItemRectMin();
    char id[48];
    std::snprintf(id, sizeof id, "hover@%.0f,%.0f", at.x, at.y);
    const ImGuiID key = ImGui::GetID(id);
    if (!ImGui::IsItemHovered(flags)) {
        if (st->GetFloat(key, -1.0f) >= 0.0f) st->SetFloat(key, -1.0f);
        return false;
    }
    float since = st->GetFloat(key, -1.0f);
    if (since < 0.0f) st->SetFloat(key, since = float(now));
    return now - since >= delay;
}

// Fonts: built at the size times the UI scale, drawn at 1 / scale, so the
// rasteriser's density follows the scale while layout stays logical.
inline void SetFontDensity(float scale) { ImGui::GetIO().FontGlobalScale = scale > 0 ? 1.0f / scale : 1.0f; }

}  // namespace imgui_compat
