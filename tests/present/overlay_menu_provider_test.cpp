// The built-in menu provider against a fake host built in code: the host
// version it takes, the pad chord once per chord, and drawing into an EGL
// context on llvmpipe without disturbing the caller's ImGui context.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>
#include <vector>

#include "fake_menu_host.h"
#include "psx_gl_host.h"
#include "psx_host_input.h"
#include "psx_menu_host.h"
#include "psx_overlay_menu.h"

namespace {

int g_paused_calls = 0;

PsxMenuHost fake_host() {
    return kvtest::fake_menu_host(
        [](int) {
            ++g_paused_calls;
            return 1;
        },
        false);
}

PsxHostEvent pad(int button, bool down) {
    PsxHostEvent e{};
    e.type = down ? PSX_HOST_EVENT_GAMEPAD_BUTTON_DOWN : PSX_HOST_EVENT_GAMEPAD_BUTTON_UP;
    e.button = button;
    e.on_game_window = true;
    return e;
}

class OverlayProvider : public ::testing::Test {
  protected:
    void SetUp() override {
        gl = gl_host_egl();
        gl_host_egl_set_size(320, 240);
        ctx = gl->create(nullptr);
        if (!ctx) GTEST_SKIP() << "no EGL context: " << gl->error();
        ASSERT_EQ(gl->make_current(nullptr, ctx), 1);
        p = overlay_menu_provider();
    }
    void TearDown() override {
        if (p) p->detach(p->user_data);
        if (ctx) {
            gl->make_current(nullptr, nullptr);
            gl->destroy(ctx);
        }
    }
    const GlHost* gl = nullptr;
    void* ctx = nullptr;
    const PsxMenuProvider* p = nullptr;
};

TEST_F(OverlayProvider, OnlyAVersionTwoHostIsTaken) {
    PsxMenuHost old = fake_host();
    old.version = 1;
    EXPECT_EQ(p->attach(p->user_data, nullptr, &old), 0);
    EXPECT_EQ(p->attach(p->user_data, nullptr, nullptr), 0);
    static const PsxMenuHost host = fake_host();
    EXPECT_EQ(p->attach(p->user_data, nullptr, &host), 1);
}

TEST_F(OverlayProvider, BackWithTheLeftStickTogglesOncePerChord) {
    static const PsxMenuHost host = fake_host();
    ASSERT_EQ(p->attach(p->user_data, nullptr, &host), 1);
    struct Step {
        int button;
        bool down;
        int consumed, open;
    } steps[] = {
        {7, true, 0, 0},  // the stick button alone is the game's
        {4, true, 1, 1},  // Back with it: the menu opens
        {4, true, 1, 1},  // a second down while both stay held: no second toggle
        {4, false, 1, 1},  // let go while open: the menu's
        {4, true, 1, 0},  // pressed again: closes
        {4, false, 0, 0},  // closed: the game's
        {7, false, 0, 0},
    };
    for (const Step& s : steps) {
        const PsxHostEvent e = pad(s.button, s.down);
        EXPECT_EQ(p->event(p->user_data, &e), s.consumed) << s.button << (s.down ? " down" : " up");
        EXPECT_EQ(p->is_open(p->user_data), s.open) << s.button << (s.down ? " down" : " up");
    }
    PsxHostEvent key{};
    key.type = PSX_HOST_EVENT_KEY_DOWN;
    key.scancode = 67;  // F10
    key.on_game_window = true;
    EXPECT_EQ(p->event(p->user_data, &key), 1);
    EXPECT_EQ(p->is_open(p->user_data), 1);
    key.repeat = true;  // a held F10 does not toggle again
    p->event(p->user_data, &key);
    EXPECT_EQ(p->is_open(p->user_data), 1);
    PsxHostEvent axis{};
    axis.type = PSX_HOST_EVENT_GAMEPAD_AXIS_MOTION;
    EXPECT_EQ(p->event(p->user_data, &axis), 1);  // taken while open
    key.repeat = false;
    key.scancode = 15;  // Ctrl+L
    key.mods = 0x0040;
    p->event(p->user_data, &key);
    EXPECT_EQ(p->is_open(p->user_data), 0);
    EXPECT_EQ(p->event(p->user_data, &axis), 0);
}

TEST_F(OverlayProvider, DrawingKeepsTheCallersContextAndPaintsTheFrame) {
    static const PsxMenuHost host = fake_host();
    ImGuiContext* mine = ImGui::CreateContext();
    ImGui::SetCurrentContext(mine);
    ASSERT_EQ(p->attach(p->user_data, nullptr, &host), 1);
    EXPECT_EQ(ImGui::GetCurrentContext(), mine);
    p->set_open(p->user_data, 1);
    EXPECT_EQ(p->draw(p->user_data, 0, 240), 0);
    EXPECT_EQ(ImGui::GetCurrentContext(), mine);

    using Clear = void (*)(unsigned);
    using ClearColor = void (*)(float, float, float, float);
    using ReadPixels = void (*)(int, int, int, int, unsigned, unsigned, void*);
    using Finish = void (*)();
    const auto clear_color = reinterpret_cast<ClearColor>(gl->get_proc("glClearColor"));
    const auto clear = reinterpret_cast<Clear>(gl->get_proc("glClear"));
    const auto read = reinterpret_cast<ReadPixels>(gl->get_proc("glReadPixels"));
    const auto finish = reinterpret_cast<Finish>(gl->get_proc("glFinish"));
    ASSERT_TRUE(clear_color && clear && read && finish);
    clear_color(0, 0, 0, 1);
    clear(0x4000);  // colour
    EXPECT_EQ(p->draw(p->user_data, 320, 240), 1);
    EXPECT_EQ(ImGui::GetCurrentContext(), mine);
    finish();
    std::vector<uint8_t> px(320 * 240 * 4);
    read(0, 0, 320, 240, 0x1908 /* RGBA */, 0x1401 /* unsigned byte */, px.data());
    size_t lit = 0;
    for (size_t i = 0; i < px.size(); i += 4) lit += (px[i] | px[i + 1] | px[i + 2]) ? 1 : 0;
    EXPECT_GT(lit, 320u * 240u / 4) << "the menu's window covers the frame's middle";
    p->detach(p->user_data);
    EXPECT_EQ(ImGui::GetCurrentContext(), mine);
    ImGui::DestroyContext(mine);
}

}  // namespace
