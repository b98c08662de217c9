// The game panel's cover: the gallery of the disc's artwork folder (arrows,
// a count, an enlarged view), the downloaded cover, and for the PS1 profile
// the download button with its status line.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher_backend.h"
#include "launcher_cover.h"
#include "launcher_debug.h"
#include "launcher_shell.h"
#include "launcher_views.h"

namespace fs = std::filesystem;

namespace {

// The textures are owned here and must be freed before the struct is overwritten. They can be
// fewer than the files, as unreadable or oversized pictures are left out, so index counts
// textures.
struct Gallery {
    // Tells a gallery never filled from one filled for a disc without a serial.
    bool keyed = false;
    std::string key;  // the disc identity the pictures are for
    std::vector<std::string> files;
    std::vector<LauncherTexture> textures;
    size_t index = 0;
    bool open = false;
};

struct CoverState {
    Gallery art;
    LauncherTexture cover{};  // launcher-cover.jpg from the user folder
    // Set after the first look at the disk, found or not, so that the file is not probed again
    // every frame.
    bool cover_looked = false;
    int32_t tool = -1;  // -1 not asked, 0 no, 1 yes
    std::string path;  // where a download is saved
    char line[200] = {};
    // Compared with ImGui::GetTime(), in seconds.
    double line_until = 0;
};
CoverState s_cover;

// Pixels, not bytes, summed over the gallery: 33554432, which eight pictures of 2048 x 2048 fill
// exactly.
constexpr uint64_t kPixelBudget = 0x2000000;

ImU32 u32(const LqvColor& c, float alpha_scale = 1.0f) {
    return ImGui::ColorConvertFloat4ToU32(ImVec4(c[0], c[1], c[2], c[3] * alpha_scale));
}

// Replaces the line on show and restarts its eight seconds.
void show_line(const char* text) {
    std::snprintf(s_cover.line, sizeof s_cover.line, "%s", text);
    s_cover.line_until = ImGui::GetTime() + 8.0;
}

std::string artwork_root(const LauncherModel* m) {
    const char* regional = m->info.regional_artwork;
    if (regional && *regional) return regional;
    // Beside the assets folder, or where it would be when none is installed.
    const fs::path assets = fs::path(launcher_asset_path("assets/artwork")).lexically_normal().parent_path();
    // An asset path of "/x/assets/artwork" has the parent "/x/assets" and gives "/x/artwork"; one
    // of "/x/artwork" has the parent "/x" and gives the same.
    return ((assets.filename() == "assets" ? assets.parent_path() : assets) / "artwork").string();
}

// Called whenever the panel asks whether it is wanted, so it returns at once while the disc's
// serial is unchanged. A new serial drops the old pictures and scans and loads the new folder in
// the same call.
void refresh_gallery(const LauncherModel* m) {
    Gallery& g = s_cover.art;
    const std::string key = m->disc_verify.serial;
    if (g.keyed && key == g.key) return;
    // Has to precede the reset below, which would lose the handles.
    for (LauncherTexture& t : g.textures) launcher_texture_free(&t);
    g = Gallery{};
    g.keyed = true;
    g.key = key;
    char norm[16];
    // The folder is named for the normalised serial (ABCD-12345).
    const std::string folder = launcher_cover_serial(key.c_str(), norm) ? norm : key;
    if (folder.empty()) return;
    g.files = launcher_artwork::scan(artwork_root(m), folder);
    uint64_t pixels = 0;
    for (const std::string& f : g.files) {
        int32_t w = 0, h = 0;
        // The size comes from the header, so a picture over the budget is skipped before it is
        // decoded. The loop goes on, and a smaller one later in the list may still fit.
        if (!launcher_image_info(f.c_str(), &w, &h) || pixels + uint64_t(w) * uint64_t(h) > kPixelBudget) continue;
        LauncherTexture t{};
        launcher_texture_load(&t, f.c_str());
        if (!t.id) continue;
        pixels += uint64_t(t.width) * uint64_t(t.height);
        g.textures.push_back(t);
    }
}

// The saved download, when the user folder holds one.
void cover_show(const LauncherModel* m) {
    s_cover.cover_looked = true;
    if (!m->user_dir[0]) return;
    // Joined without a separator, so user_dir has to end in one.
    const std::string path = std::string(m->user_dir) + "launcher-cover.jpg";
    std::error_code ec;
    if (!fs::is_regular_file(fs::u8path(path), ec) || !launcher_cover_check_file(path.c_str(), nullptr, nullptr))
        return;
    LauncherTexture t{};
    launcher_texture_load(&t, path.c_str());
    if (!t.id) return;
    // The old picture is freed only after the new one has loaded; a failed load leaves the shown
    // cover as it was.
    launcher_texture_free(&s_cover.cover);
    s_cover.cover = t;
}

// Gallery pictures win over the downloaded cover. The pointer is into s_cover and lasts until the
// gallery is refilled, the cover replaced or the state reset.
const LauncherTexture* current_picture() {
    const Gallery& g = s_cover.art;
    if (!g.textures.empty()) return &g.textures[g.index % g.textures.size()];
    return s_cover.cover.id ? &s_cover.cover : nullptr;
}

bool is_psx(const LauncherModel* m) { return m->system && m->system->id && !std::strcmp(m->system->id, "psx"); }

// Offers the selected disc's serial first and then, when a later disc of a set is selected, the
// first disc's, in case the source lists the set under that one. The job drops the second if both
// are equal.
void gather_and_start(LauncherModel* m) {
    char serials[2][16] = {};
    int32_t n = 0;
    if (m->disc_verify.serial[0]) std::snprintf(serials[n++], 16, "%.15s", m->disc_verify.serial);
    if (m->disc_count > 1 && m->disc_selected > 0 && m->info.disc_verify) {
        const char* first = launcher_model_disc_path(m, 0);
        MorvekLauncherCDiscVerify v{};
        if (first && *first && m->info.disc_verify(first, &v) && v.serial[0])
            std::snprintf(serials[n++], 16, "%.15s", v.serial);
    }
    if (!n) {
        show_line(launcher_cover_state_text(LAUNCHER_COVER_NO_SERIAL));
        return;
    }
    const char* list[2] = {serials[0], serials[1]};
    // The job copies the serials and the path, so these local arrays may go out of scope while it
    // runs. If it does not start, no line is shown.
    if (launcher_cover_job_start(launcher_cover_url_template(), list, n, s_cover.path.c_str(), nullptr, nullptr))
        show_line(launcher_cover_state_text(LAUNCHER_COVER_FETCHING));
}

void fetch_button(LauncherModel* m, const LauncherTheme& th, ImVec2 origin, float W, int32_t state) {
    // Needs curl, a folder to save in and no job under way.
    const bool enabled = s_cover.tool == 1 && state != 1 && m->user_dir[0];
    ImGui::SetCursorScreenPos(ImVec2(origin.x + W - 30, origin.y));
    if (!enabled) ImGui::BeginDisabled();
    const bool pressed = ImGui::InvisibleButton("##cover_fetch", ImVec2(30, 30));
    if (!enabled) ImGui::EndDisabled();
    // A disabled item normally reports no hover; the flag lets the tooltip explain why the button
    // is off.
    const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
    const ImVec2 a = ImGui::GetItemRectMin(), z = ImGui::GetItemRectMax();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float r = ImGui::GetStyle().FrameRounding;
    dl->AddRectFilled(a, z, u32(hovered && enabled ? th.control_hovered : th.control), r);
    dl->AddRect(a, z, u32(th.border), r);
    const ImU32 ink = hovered ? u32(th.accent) : enabled ? u32(th.text) : u32(th.text_muted, 0.45f);
    const float cx = (a.x + z.x) / 2, cy = (a.y + z.y) / 2;
    // The icon is drawn with lines around the button's centre: three for the down arrow, three for
    // the tray beneath it.
    dl->AddLine(ImVec2(cx, cy - 8), ImVec2(cx, cy + 3), ink, 2);
    dl->AddLine(ImVec2(cx - 5, cy - 2), ImVec2(cx, cy + 3), ink, 2);
    dl->AddLine(ImVec2(cx + 5, cy - 2), ImVec2(cx, cy + 3), ink, 2);
    dl->AddLine(ImVec2(cx - 8, cy + 3), ImVec2(cx - 8, cy + 8), ink, 2);
    dl->AddLine(ImVec2(cx - 8, cy + 8), ImVec2(cx + 8, cy + 8), ink, 2);
    dl->AddLine(ImVec2(cx + 8, cy + 8), ImVec2(cx + 8, cy + 3), ink, 2);
    if (pressed && enabled) gather_and_start(m);
    if (hovered) {
        const char* tip = !m->user_dir[0] ? "The game folder is not known, so a cover cannot be saved."
                          : s_cover.tool == 1
                              ? "Downloads this game's cover and saves it in the\ngame folder (launcher-cover.jpg)."
                              : launcher_cover_state_text(LAUNCHER_COVER_NO_TOOL);
        ImGui::SetTooltip("%s", tip);
    }
}

}  // namespace

// More than a query: it fills the gallery and loads the saved cover, which
// launcher_draw_cover_art() then only reads, so it has to be called first. Without a picture the
// area is wanted only for a PS1 game whose template can be used.
bool launcher_cover_area_wanted(LauncherModel* m) {
    if (!m) return false;
    refresh_gallery(m);
    if (!s_cover.cover_looked) cover_show(m);
    if (current_picture()) return true;
    return is_psx(m) && launcher_cover_fetch_offered(launcher_cover_url_template(), 0);
}

void launcher_draw_cover_art(LauncherModel* m, const LauncherTheme& th, float W, float H) {
    Gallery& g = s_cover.art;
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const LauncherTexture* pic = current_picture();
    if (pic) {
        const size_t n = g.textures.size();
        // Room for an arrow on both sides, reserved only when there is something to page through.
        const float arrows = n >= 2 ? ImGui::GetFrameHeight() + 4 : 0;
        const float Z = std::max(W - 2 * arrows, 1.0f);
        float dw = 0, dh = 0;
        if (pic->width > 0 && pic->height > 0) {
            // The smaller ratio fits the whole picture: 600 x 800 in a space 360 wide and 400 high
            // gives min(0.5, 0.6), so 300 x 400 with 30 left free on each side.
            const float s = std::min(H / float(pic->height), Z / float(pic->width));
            dw = float(pic->width) * s;
            dh = float(pic->height) * s;
        }
        const ImVec2 at(origin.x + arrows + (Z - dw) / 2, origin.y);
        ImGui::GetWindowDrawList()->AddImage(ImTextureID(intptr_t(pic->id)), at, ImVec2(at.x + dw, at.y + dh));
        ImGui::SetCursorScreenPos(at);
        // ImGui asserts on a button of zero size, hence the minimum of 1 for a picture without
        // dimensions.
        if (ImGui::InvisibleButton("##enlarge_cover", ImVec2(std::max(dw, 1.0f), std::max(dh, 1.0f)))) {
            g.open = true;
            ImGui::OpenPopup("Cover gallery");
        }
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Click to enlarge");
        if (n >= 2) {
            ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + H / 2));
            // Adding n before subtracting keeps the unsigned index from wrapping below zero: from
            // 0 of 3 it goes to 2.
            if (ImGui::ArrowButton("##cover_previous", ImGuiDir_Left)) g.index = (g.index + n - 1) % n;
            ImGui::SetCursorScreenPos(ImVec2(origin.x + W - ImGui::GetFrameHeight(), origin.y + H / 2));
            if (ImGui::ArrowButton("##cover_next", ImGuiDir_Right)) g.index = (g.index + 1) % n;
        }
        ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + H + 2));
        if (n >= 2) ImGui::TextDisabled("%u / %u", unsigned(g.index % n + 1), unsigned(n));
        const ImGuiViewport* vp = ImGui::GetMainViewport();
        ImGui::SetNextWindowSize(ImVec2(vp->Size.x * 0.8f, vp->Size.y * 0.85f), ImGuiCond_Appearing);
        // The window's own close box clears g.open through the pointer, while the Close button
        // below has to do both steps itself. EndPopup() is due only when this returns true.
        if (ImGui::BeginPopupModal("Cover gallery", &g.open, ImGuiWindowFlags_NoSavedSettings)) {
            const ImVec2 avail = ImGui::GetContentRegionAvail();
            // Two rows are held back from the picture so the Close button stays in view without
            // scrolling.
            const float room = std::max(avail.y - 2 * ImGui::GetFrameHeightWithSpacing(), 1.0f);
            if (pic->width > 0 && pic->height > 0) {
                const float s = std::min(room / float(pic->height), avail.x / float(pic->width));
                ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail.x - float(pic->width) * s) / 2);
                ImGui::Image(ImTextureID(intptr_t(pic->id)), ImVec2(float(pic->width) * s, float(pic->height) * s));
            }
            if (ImGui::Button("Close")) {
                g.open = false;
                ImGui::CloseCurrentPopup();
            }
            ImGui::EndPopup();
        }
    } else {
        ImGui::Dummy(ImVec2(W, H));
        ImGui::TextDisabled("No readable cover images in this folder.");
    }
    // The overlay and the button below move the cursor; putting it back at the end keeps the
    // layout after the cover the same with or without them.
    const ImVec2 after = ImGui::GetCursorScreenPos();
    if (is_psx(m)) {
        // The status line over the picture's foot.
        if (s_cover.line[0] && ImGui::GetTime() <= s_cover.line_until) {
            const float tw = W - 12;
            // Measured with the same wrap width it is drawn with, so the box grows upward from the
            // picture's foot to hold every wrapped row.
            const ImVec2 ts = ImGui::CalcTextSize(s_cover.line, nullptr, false, tw);
            const float bottom = origin.y + H;
            const ImVec2 a(origin.x, bottom - ts.y - 10), z(origin.x + W, bottom);
            ImDrawList* dl = ImGui::GetWindowDrawList();
            dl->AddRectFilled(a, z, u32(th.panel, 0.92f), 4);
            dl->AddRect(a, z, u32(th.border), 4);
            dl->AddText(nullptr, 0, ImVec2(a.x + 6, a.y + 5), u32(th.text), s_cover.line, nullptr, tw);
        }
        // Asked once and kept until the reset, which spares a search for curl on every frame.
        if (s_cover.tool < 0) s_cover.tool = launcher_cover_tool_available();
        const int32_t state = launcher_cover_job_poll(nullptr);
        // True for one frame per run, so the cover is reloaded and the line shown once, not on
        // every frame after the job ended.
        if (launcher_cover_job_take_finished()) {
            if (state == LAUNCHER_COVER_SAVED) {
                // The new cover replaces what was shown, the gallery's pictures aside.
                cover_show(m);
            }
            show_line(launcher_cover_state_text(state));
            if (launcher_debug_active()) std::fprintf(stderr, "[dbg] cover state %d: %s\n", int(state), s_cover.line);
        }
        // Must be set before fetch_button() below, which hands this path to the job.
        if (m->user_dir[0] && s_cover.path.empty()) s_cover.path = std::string(m->user_dir) + "launcher-cover.jpg";
        // Either kind of picture withdraws the button, so a download is offered only while there
        // is nothing to show.
        const bool has_cover = s_cover.cover.id || !g.textures.empty();
        if (launcher_cover_fetch_offered(launcher_cover_url_template(), has_cover ? 1 : 0))
            fetch_button(m, th, origin, W, state);
    }
    ImGui::SetCursorScreenPos(after);
}

// Frees the textures before the state holding their handles is replaced. Afterwards the gallery,
// the saved cover and the tool are looked up afresh; a running download is left alone.
void launcher_cover_art_reset() {
    for (LauncherTexture& t : s_cover.art.textures) launcher_texture_free(&t);
    launcher_texture_free(&s_cover.cover);
    s_cover = CoverState{};
}
