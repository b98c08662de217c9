// Drag and drop in the memory card manager, which the launcher's script
// cannot do: the window is drawn headless, frame by frame, with the mouse
// pressed on a save of card A, moved and released over a pane. Over card B
// the save is copied into B's draft; over card A itself nothing changes.
#include <gtest/gtest.h>
#include <imgui.h>

#include <fstream>

#include "../../launcher/shell/card_manager.h"
#include "card_images.h"
#include "cards/card_drafts.h"
#include "launcher_theme.h"

namespace {

namespace fs = std::filesystem;
namespace cm = card_manager_ui;

constexpr float kW = 1100, kH = 880;

class CardManagerDrag : public ::testing::Test {
  protected:
    fs::path dir;
    LauncherModel model{};
    LauncherTheme theme{};
    ImGuiContext* ctx = nullptr;
    void SetUp() override {
        dir = fs::path(KV_BINARY_DIR) / "test_tmp" / "card_manager_drag" /
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir);
        fs::create_directories(dir);
        const std::vector<uint8_t> a = cardimg::make_card({{"BASLUS-1ONE", 1, "One", 1}, {"BASLUS-2TWO", 2, "Two", 2}});
        const std::vector<uint8_t> b = cardimg::make_card({{"BISLPS-9", 1, "Nine", 0}});
        std::ofstream(dir / "a.mcd", std::ios::binary).write(reinterpret_cast<const char*>(a.data()), a.size());
        std::ofstream(dir / "b.mcd", std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
        model.info.card_manager_api = card_service_table();
        std::snprintf(model.settings.memcard_path[0], 512, "%s", (dir / "a.mcd").c_str());
        std::snprintf(model.settings.memcard_path[1], 512, "%s", (dir / "b.mcd").c_str());
        launcher_theme_for_game(&theme, "psx");
        ctx = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        unsigned char* px = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(kW, kH);
        io.DeltaTime = 1.0f / 60.0f;
        cm::shutdown();
        cm::open_manager(&model);
        ASSERT_TRUE(cm::open);
        frame({-1, -1}, false);
    }
    void TearDown() override {
        cm::shutdown();
        ImGui::DestroyContext(ctx);
    }
    void frame(ImVec2 mouse, bool down) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        ImGui::NewFrame();
        cm::draw(&model, theme);
        ImGui::Render();
    }
    void click(ImVec2 at) {
        frame(at, false);
        frame(at, true);
        frame(at, false);
    }
    // The first point down the left pane whose click selects a save of card A.
    ImVec2 first_save_of_a() {
        for (float y = 40; y < kH - 40; y += 4) {
            cm::cards[0].selected = -1;
            click(ImVec2(kW * 0.25f, y));
            if (cm::cards[0].selected >= 0) return ImVec2(kW * 0.25f, y);
        }
        return ImVec2(-1, -1);
    }
    // Pressed at `from`, moved over several frames to `to`, released there.
    void drag(ImVec2 from, ImVec2 to) {
        frame(from, false);
        frame(from, true);
        for (int i = 1; i <= 10; ++i)
            frame(ImVec2(from.x + (to.x - from.x) * i / 10, from.y + (to.y - from.y) * i / 10), true);
        frame(to, true);
        frame(to, false);
        frame(to, false);
    }
};

TEST_F(CardManagerDrag, ASaveDroppedOnTheOtherCardIsCopiedAndOnItsOwnCardRefused) {
    ASSERT_EQ(cm::cards[0].card.saves.size(), 2u);
    ASSERT_EQ(cm::cards[1].card.saves.size(), 1u);
    const ImVec2 save = first_save_of_a();
    ASSERT_GE(save.y, 0) << "no save row found in card A's pane";
    const int picked = cm::cards[0].selected;

    // Onto its own pane: no duplicate, no change.
    drag(save, ImVec2(kW * 0.25f, save.y + 120));
    EXPECT_EQ(cm::cards[0].card.saves.size(), 2u) << cm::notice;
    EXPECT_FALSE(cm::cards[0].dirty);
    EXPECT_NE(cm::notice.find("already holds a save named"), std::string::npos) << cm::notice;

    // Onto card B's pane: B's draft gains that save, A keeps its own.
    drag(save, ImVec2(kW * 0.75f, save.y + 120));
    ASSERT_EQ(cm::cards[1].card.saves.size(), 2u) << cm::notice;
    EXPECT_TRUE(cm::cards[1].dirty);
    EXPECT_EQ(cm::cards[1].card.saves[1].title, cm::cards[0].card.saves[size_t(picked)].title);
    EXPECT_EQ(cm::cards[0].card.saves.size(), 2u);
    EXPECT_EQ(cm::notice, "Save copied to the other card draft. Use Save Card to write it.");
}

}  // namespace
