// The backdrops and the call-to-action button, drawn into a headless ImGui
// frame: the tower scene's camera and faces, which layers each style draws,
// and a disabled PLAY that never answers a click.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <set>
#include <vector>

#include "imgui_test_frame.h"
#include "launcher_backgrounds.h"
#include "launcher_widgets.h"

namespace {

using Frame = launcher_test::ImguiFrame;

TEST(LauncherTowerScene, TheCameraSettlesFromThirtyOneToThirty) {
    struct Case {
        float t, distance, yaw;
    };
    // The distance falls from 31 to 30 within the first 6 seconds and then stays. The yaw swings
    // around 0.025 by the sine of 0.045 times the time: 6 seconds give 0.27 and 60 give 2.7.
    const Case cases[] = {
        {0, 31, 0.025f}, {6, 30, 0.025f + 0.035f * std::sin(0.27f)}, {60, 30, 0.025f + 0.035f * std::sin(2.7f)}};
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(launcher_bg::tower_distance(c.t), c.distance) << c.t;
        EXPECT_NEAR(launcher_bg::tower_yaw(c.t), c.yaw, 1e-6) << c.t;
    }
    // Halfway through, the distance must lie strictly between both ends, so a camera that jumps
    // straight to 30 fails.
    EXPECT_GT(launcher_bg::tower_distance(3), 30.0f);
    EXPECT_LT(launcher_bg::tower_distance(3), 31.0f);
    // A time that is not a number counts as 0.
    const launcher_bg::Camera nan = launcher_bg::tower_camera(ImVec2(0, 0), ImVec2(1100, 880), std::nanf(""));
    // The camera's dist also includes the eye's 1.65 offset, at a right angle to the 31: the root
    // of 961 + 2.7225 is about 31.04. A NaN let through would spoil every projected point.
    EXPECT_FLOAT_EQ(nan.dist, std::sqrt(31.0f * 31.0f + 1.65f * 1.65f));
}

TEST(LauncherTowerScene, TheLayoutHoldsNinetyOfTheHundredAndTwentyCells) {
    const launcher_bg::TowerColumn* cols = launcher_bg::tower_columns();
    std::set<std::pair<int, int>> cells;
    for (int i = 0; i < launcher_bg::kTowerCount; ++i) {
        // Turns a tower's centre back into its cell. Columns are 2.25 apart and centred on 5.5, so
        // x = -12.375 is column 0 and x = 12.375 is column 11; rows are 1.72 apart and centred on
        // 4.5. Rounding absorbs float error that a plain cast would turn into the wrong cell.
        const int col = int(std::lround(cols[i].x / 2.25f + 5.5f)), row = int(std::lround(cols[i].z / 1.72f + 4.5f));
        EXPECT_TRUE(col >= 0 && col < 12 && row >= 0 && row < 10) << i;
        cells.insert({col, row});
        EXPECT_GE(cols[i].height, 3.3f);
        EXPECT_LE(cols[i].height, 11.9f);
        // Seeds start at 809 and go up in steps of 47.
        EXPECT_EQ((cols[i].seed - 809) % 47, 0u);
    }
    EXPECT_EQ(cells.size(), 90u) << "every tower on a cell of its own";
    // The same pointer on a second call means one shared table, so callers may hold on to it
    // between frames.
    EXPECT_EQ(launcher_bg::tower_columns(), cols) << "made once";
}

TEST(LauncherTowerScene, FacesComeFarToNearAndATowerAroundTheEyeHasNoSide) {
    for (float t : {0.0f, 2.5f, 30.0f}) {
        const launcher_bg::Camera cam = launcher_bg::tower_camera(ImVec2(0, 0), ImVec2(1100, 880), t);
        launcher_bg::Face faces[launcher_bg::kMaxFaces];
        const int n = launcher_bg::tower_faces(cam, t, faces, launcher_bg::kMaxFaces);
        // The ceiling is 90 tops, two sides for each of the 90 towers and the cubes' 48 faces: 90
        // + 180 + 48 = 318.
        EXPECT_LE(n, 318) << t;
        EXPECT_GE(n, 90 + 48) << "a top for every tower and the cubes' 48 faces";
        // Faces are painted in array order with no depth test, so a nearer face placed before a
        // farther one would be covered by it. Equal depths are allowed.
        for (int i = 1; i < n; ++i) ASSERT_GE(faces[i - 1].depth, faces[i].depth) << t << " at " << i;
        // Sides per tower: none on an axis whose span holds the eye.
        const float ex = 1.65f * cam.s, ez = 1.65f * cam.c;
        const launcher_bg::TowerColumn* cols = launcher_bg::tower_columns();
        for (int k = 0; k < launcher_bg::kTowerCount; ++k) {
            const float x0 = cols[k].x - cols[k].width / 2, x1 = cols[k].x + cols[k].width / 2;
            const float z0 = cols[k].z - cols[k].depth / 2, z1 = cols[k].z + cols[k].depth / 2;
            int x_sides = 0, z_sides = 0;
            for (int i = 0; i < n; ++i) {
                // Kind 1 is a tower's side; tops and cube faces have other kinds and are not
                // counted here.
                if (faces[i].kind != 1) continue;
                const float(&c)[4][3] = faces[i].corner;
                // A side facing along x has one x for its corners, equal to one of the tower's two
                // edges. The exact compare asks that the face reuse the same edge arithmetic as
                // the lines above.
                const bool on_x = c[0][0] == c[1][0] && (c[0][0] == x0 || c[0][0] == x1);
                // Faces don't say which tower they belong to, so a side is matched by its first
                // corner lying on this tower's footprint, with a little slack for rounding.
                const bool mine =
                    c[0][2] >= z0 - 1e-4f && c[0][2] <= z1 + 1e-4f && c[0][0] >= x0 - 1e-4f && c[0][0] <= x1 + 1e-4f;
                if (!mine) continue;
                (on_x ? x_sides : z_sides)++;
            }
            // With the eye beyond one edge, just the side towards it can be seen. With the eye
            // between both edges, neither side on that axis faces it.
            EXPECT_EQ(x_sides, (x0 <= ex && ex <= x1) ? 0 : 1) << "tower " << k;
            EXPECT_EQ(z_sides, (z0 <= ez && ez <= z1) ? 0 : 1) << "tower " << k;
        }
    }
    // A tower around the eye's axis lines gets no side on either axis; one
    // beside it gets one side an axis.
    const launcher_bg::Camera eye = launcher_bg::tower_camera(ImVec2(0, 0), ImVec2(1100, 880), 0);
    const float ex = 1.65f * eye.s, ez = 1.65f * eye.c;
    const launcher_bg::TowerColumn around[1] = {{ex, ez, 1.58f, 1.36f, 5, 809}};
    // The centre is 5 away from the eye on both axes, while half the width is 0.79 and half the
    // depth 0.68, so the eye is outside both spans and two sides are due.
    const launcher_bg::TowerColumn beside[1] = {{ex + 5, ez + 5, 1.58f, 1.36f, 5, 809}};
    // Both arrays decay to pointers in this list, which is why comparing towers with around below
    // tells the two cases apart.
    for (const auto* towers : {around, beside}) {
        launcher_bg::Face f[64];
        const int n = launcher_bg::tower_faces(eye, 0, towers, 1, f, 64);
        int sides = 0;
        for (int i = 0; i < n; ++i) sides += f[i].kind == 1;
        EXPECT_EQ(sides, towers == around ? 0 : 2);
        EXPECT_EQ(n, sides + 1 + 48) << "its top and the cubes";
    }
    // More towers than the faces array holds: what does not fit is dropped.
    std::vector<launcher_bg::TowerColumn> many(200, beside[0]);
    // 200 towers with a top and two sides each, plus 48 cube faces, would need 648 entries. The
    // return value is the number stored, not the number wanted.
    static launcher_bg::Face big[launcher_bg::kMaxFaces];
    EXPECT_EQ(launcher_bg::tower_faces(eye, 0, many.data(), 200, big, launcher_bg::kMaxFaces), launcher_bg::kMaxFaces);
    // A short array drops what does not fit.
    const launcher_bg::Camera cam = launcher_bg::tower_camera(ImVec2(0, 0), ImVec2(1100, 880), 0);
    launcher_bg::Face few[10];
    EXPECT_EQ(launcher_bg::tower_faces(cam, 0, few, 10), 10);
}

// Which draw lists a style fills: the towers ignore the brand picture and the
// scanlines; the other styles add their layers over the same gradient.
TEST(LauncherBackdrop, EachStyleDrawsItsOwnLayers) {
    // The frame must exist before the draw lists are fetched, since they belong to its ImGui
    // context.
    Frame f;
    LauncherTheme th;
    launcher_theme_for_game(&th, "psx");
    ImDrawList* back = ImGui::GetBackgroundDrawList();
    ImDrawList* front = ImGui::GetForegroundDrawList();
    auto draw = [&](int style, int backdrop, int scanlines) {
        // A reset empties the list, so the sizes returned count one drawing alone. It also drops
        // the texture and clip rectangle, which have to be pushed again before anything is drawn.
        back->_ResetForNewFrame(), front->_ResetForNewFrame();
        back->PushTextureID(ImGui::GetIO().Fonts->TexID), front->PushTextureID(ImGui::GetIO().Fonts->TexID);
        back->PushClipRectFullScreen(), front->PushClipRectFullScreen();
        th.background_style = style, th.backdrop = backdrop, th.scanlines = scanlines;
        // The texture id 7 is a mere label: vertices are counted and nothing is rendered, so no
        // real texture is needed.
        launcher_draw_backdrop(back, front, ImVec2(0, 0), ImVec2(1100, 880), th, 1.0f, ImTextureID(7), ImVec2(100, 50));
        return std::pair<int, int>(back->VtxBuffer.Size, front->VtxBuffer.Size);
    };
    const auto plain = draw(0, 0, 0);
    EXPECT_GT(plain.first, 0);
    EXPECT_EQ(plain.second, 0);
    const auto plain_all = draw(0, 1, 1);
    EXPECT_EQ(plain_all.first, plain.first + 4) << "the brand picture is one quad";
    EXPECT_GT(plain_all.second, 0) << "scanlines";
    const auto towers = draw(1, 0, 0), towers_all = draw(1, 1, 1);
    EXPECT_GT(towers.first, plain.first * 10);
    EXPECT_EQ(towers_all.first, towers.first) << "no brand picture over the towers";
    EXPECT_EQ(towers_all.second, 0) << "no scanlines over the towers";
    for (int style : {2, 3, 4}) EXPECT_GT(draw(style, 0, 0).first, plain.first) << style;
    // A style number outside the known ones falls back to the gradient instead of failing.
    for (int style : {5, -1}) EXPECT_EQ(draw(style, 0, 0).first, plain.first) << "unknown style " << style;
    // Nothing at all for an empty rectangle.
    back->_ResetForNewFrame();
    launcher_draw_tower_scene(back, ImVec2(0, 0), ImVec2(0, 880), 1);
    launcher_draw_tower_scene(nullptr, ImVec2(0, 0), ImVec2(1100, 880), 1);
    EXPECT_EQ(back->VtxBuffer.Size, 0);
}

// Pressed over two frames at the button: the enabled one answers, the
// disabled one never does.
TEST(LauncherNeonCta, ADisabledButtonNeverAnswersAClick) {
    LauncherTheme th;
    launcher_theme_for_game(&th, "psx");
    for (bool enabled : {true, false}) {
        // The pointer at (100, 30) is inside the button, which spans 10 to 220 across and 10 to 56
        // down.
        Frame f(ImVec2(100, 30), false);
        bool any = false;
        for (bool down : {false, true, false}) {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(400, 200));
            ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoTitleBar);
            ImGui::SetCursorScreenPos(ImVec2(10, 10));
            // The answer comes in a single frame, so the results are gathered. Using |= still
            // calls the button after a true result; || would skip the drawing.
            any |= launcher_neon_cta(th, "##play", "PLAY", ImVec2(210, 46), enabled, true);
            ImGui::End();
            f.next(down);
        }
        // Each mouse state is handed on after drawing, so the final release is first seen by a
        // draw after the loop. Without this extra frame a click that answers on release would be
        // missed.
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoTitleBar);
        ImGui::SetCursorScreenPos(ImVec2(10, 10));
        any |= launcher_neon_cta(th, "##play", "PLAY", ImVec2(210, 46), enabled, true);
        ImGui::End();
        EXPECT_EQ(any, enabled) << (enabled ? "enabled" : "disabled");
    }
}

}  // namespace
