// The menu drawn with Dear ImGui on ImGui's own frames (no backend, no
// window): the window's geometry by display size, the panes, hovering the
// section list, the status line's time and a closed menu's toast.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <string>
#include <vector>

#include "psx_runtime_ui.h"

namespace {

// Reads every item as 1, which lies inside both ranges the frame's items use (0 to 9 and 0 to 1),
// so each draw has a valid value without any stored state.
int no_get(void*, const MorvekRuntimeUiItem*, int* out) {
    *out = 1;
    return 1;
}
int no_set(void*, const MorvekRuntimeUiItem*, int) { return 1; }

// A context with a built font atlas, and a small two-section menu.
struct Frame {
    ImGuiContext* ctx;
    // The descriptor takes a raw pointer into this vector, so it must not grow after the
    // constructor. Members are destroyed after the destructor's body, so the storage is still
    // there while the menu is destroyed.
    std::vector<MorvekRuntimeUiItem> items = {
        {"a.one", "Display", "One", nullptr, MORVEK_UI_NUMBER, 0, 9, 1, nullptr, 0, nullptr},
        {"b.two", "Audio", "Two", nullptr, MORVEK_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
    };
    MorvekRuntimeUi* ui = nullptr;
    Frame() : ctx(ImGui::CreateContext()) {
        ImGui::SetCurrentContext(ctx);
        unsigned char* px = nullptr;
        int w = 0, h = 0;
        // With no renderer backend, asking for the pixels is what builds the font atlas. NewFrame
        // needs a built atlas; the pixels themselves are not used.
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&px, &w, &h);
        // Keeps ImGui from loading or saving window positions in an ini file, so one run cannot
        // change the geometry the next one measures.
        ImGui::GetIO().IniFilename = nullptr;
        MorvekRuntimeUiDesc d{};
        d.title = "Game menu";
        d.items = items.data();
        d.item_count = items.size();
        d.get = no_get;
        d.set = no_set;
        d.theme_id = "psx";
        ui = morvek_runtime_ui_create(&d);
    }
    ~Frame() {
        morvek_runtime_ui_destroy(ui);
        ImGui::DestroyContext(ctx);
    }
    void draw(float w, float h, float dt = 1.0f / 60, ImVec2 mouse = ImVec2(-1, -1)) {
        // Several frames can be alive at once, as in the last test, so each draw selects its own
        // context first.
        ImGui::SetCurrentContext(ctx);
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(w, h);
        io.DeltaTime = dt;
        io.MousePos = mouse;
        ImGui::NewFrame();
        morvek_runtime_ui_render_imgui(ui);
        ImGui::Render();
    }
    // Searches the current context, that is the frame last built or drawn. ImGui keeps windows it
    // no longer draws in this list, hence the Active check. A child's name contains its parent's,
    // so a parent's name matches both; the parent comes first in the list.
    static ImGuiWindow* window(const char* part) {
        for (ImGuiWindow* win : GImGui->Windows)
            if (win->Active && std::strstr(win->Name, part)) return win;
        return nullptr;
    }
};

TEST(RuntimeUiImgui, WindowGeometryByDisplay) {
    // Widths grow with e: 780 and 190 become 1170 and 285 at 1.5. The margin takes 48 * e in all:
    // 720 - 48 = 672 and 1080 - 72 = 1008. At 600 wide it leaves 552, while the height of 680
    // stays below the 752 the margin would allow.
    const struct {
        const char* name;
        float w, h, win_w, win_h;
        bool two_panes;
        float sections_w;
    } cases[] = {
        {"1280x720: e 1", 1280, 720, 780, 672, true, 190},
        {"1920x1080: e 1.5, the height held by the margin", 1920, 1080, 1170, 1008, true, 285},
        {"600 wide: one pane", 600, 800, 552, 680, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Frame f;
        morvek_runtime_ui_open(f.ui);
        f.draw(c.w, c.h);
        const ImGuiWindow* win = Frame::window("##morvek-runtime-ui");
        ASSERT_NE(win, nullptr);
        EXPECT_FLOAT_EQ(win->Size.x, c.win_w);
        EXPECT_FLOAT_EQ(win->Size.y, c.win_h);
        EXPECT_FLOAT_EQ(win->Pos.x, (c.w - c.win_w) / 2) << "centred";
        const ImGuiWindow* sections = Frame::window("##sections");
        EXPECT_EQ(sections != nullptr, c.two_panes);
        EXPECT_EQ(Frame::window("##content") != nullptr, !c.two_panes);
        if (sections) { EXPECT_FLOAT_EQ(sections->Size.x, c.sections_w); }
    }
}

TEST(RuntimeUiImgui, HoverOnTheSectionListMovesTheItemsPane) {
    Frame f;
    morvek_runtime_ui_open(f.ui);
    // The pane has a position only after it was drawn once, so the pointer's target is worked out
    // from this first frame.
    f.draw(1280, 720);
    const ImGuiWindow* sections = Frame::window("##sections");
    ASSERT_NE(sections, nullptr);
    // The second section's row, inside the section pane.
    const ImVec2 at(sections->Pos.x + sections->Size.x / 2, sections->Pos.y + 24 + 44 + 8 + 20);
    // ImGui finds the hovered window from what the previous frame laid out, so the hover gets a
    // few frames to reach the model.
    for (int i = 0; i < 3; ++i) f.draw(1280, 720, 1.0f / 60, at);
    EXPECT_EQ(f.ui->section, 1u);
    EXPECT_EQ(f.ui->in_section, 0) << "hovering never enters";
}

TEST(RuntimeUiImgui, TheStatusLineLastsThreeSecondsAtAnyRate) {
    // Each row is three seconds: 180 / 60, 90 / 30 and 432 / 144.
    const struct {
        const char* name;
        float dt;
        int frames_before_gone;
    } cases[] = {{"60 a second", 1.0f / 60, 180}, {"30 a second", 1.0f / 30, 90}, {"144 a second", 1.0f / 144, 432}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Frame f;
        morvek_runtime_ui_open(f.ui);
        morvek_runtime_ui_set_status(f.ui, "Hello");
        // Stops two frames early, then draws four more, so the end is crossed with two frames to
        // spare on either side for rounding in the summed times. At 60 a second that is frame 178
        // and frame 182.
        for (int i = 0; i < c.frames_before_gone - 2; ++i) f.draw(1280, 720, c.dt);
        EXPECT_GT(f.ui->status_frames, 0u);
        for (int i = 0; i < 4; ++i) f.draw(1280, 720, c.dt);
        EXPECT_EQ(f.ui->status_frames, 0u);
    }
}

TEST(RuntimeUiImgui, AClosedMenuShowsOnlyItsToast) {
    Frame f;
    morvek_runtime_ui_set_toast(f.ui, "Saved", "Slot 1");
    f.draw(1280, 720);
    f.draw(1280, 720);  // an auto-sized window shows from its second frame
    EXPECT_EQ(Frame::window("##morvek-runtime-ui-toast") != nullptr, true);
    // The slash matters: ImGui names a child window "parent/child", so this finds the menu's
    // panes, while the bare name would also match the toast.
    EXPECT_EQ(Frame::window("##morvek-runtime-ui/"), nullptr);
    const ImDrawData* dd = ImGui::GetDrawData();
    ASSERT_NE(dd, nullptr);
    EXPECT_GT(dd->TotalVtxCount, 0);
    // No display: nothing is drawn.
    Frame none;
    morvek_runtime_ui_open(none.ui);
    none.draw(0, 0);
    // Building the second frame made its context current, so the toast window of the first one
    // cannot match here.
    EXPECT_EQ(Frame::window("##morvek-runtime-ui"), nullptr);
}

}  // namespace
