// The projected triangle's clip: near plane first, then the four sides of
// the window, each corner's eight fields carried along.
#include <gtest/gtest.h>

#include <vector>

#include "gl/gl_projected.h"

namespace {

// A vertex at VRAM (x, y) seen at weight w.
ProjectedVertex at(double x, double y, double w, double u = 0, double v = 0) {
    return {x * w, y * w, w, u, v, 0.5, 0.5, 0.5};
}

constexpr GlClipWindow kWide = {-54.0, 374.0, -1.0, 240.0};

struct ClipCase {
    const char* name;
    ProjectedVertex in[3];
    int corners;  // 0: nothing is drawn
    int at_near;  // corners on the near plane (w = 1)
};

const ClipCase kClipCases[] = {
    {"inside the window: the three corners as given", {at(10, 10, 2), at(100, 10, 3), at(10, 100, 4)}, 3, 0},
    {"one corner at w 0.5, two at w 2: a quadrilateral at w 1",
     {at(50, 50, 0.5), at(100, 50, 2), at(50, 100, 2)},
     4,
     2},
    {"wholly behind the near plane", {at(10, 10, 0.5), at(20, 10, 0.25), at(10, 20, 0.9)}, 0, 0},
    {"wholly right of the wide screen", {at(400, 10, 2), at(500, 10, 2), at(450, 100, 2)}, 0, 0},
    {"past both bands: cut at both sides", {at(-1040, 20, 400), at(1360, 20, 400), at(-1040, 220, 400)}, 4, 0},
};

class ProjectedClip : public ::testing::TestWithParam<ClipCase> {};

TEST_P(ProjectedClip, CornersStayInTheWindowAndInFrontOfTheCamera) {
    const ClipCase& c = GetParam();
    ProjectedVertex out[12];
    const int n = gl_projected_clip(c.in, kWide, out);
    ASSERT_EQ(n, c.corners);
    int at_near = 0;
    for (int i = 0; i < n; ++i) {
        EXPECT_GE(out[i].w, 1.0 - 1e-9) << i;
        EXPECT_GE(out[i].xw / out[i].w, kWide.left - 1e-6) << i;
        EXPECT_LE(out[i].xw / out[i].w, kWide.right + 1e-6) << i;
        EXPECT_GE(out[i].yw / out[i].w, kWide.top - 1e-6) << i;
        EXPECT_LE(out[i].yw / out[i].w, kWide.bottom + 1e-6) << i;
        at_near += std::abs(out[i].w - 1.0) < 1e-9;
    }
    EXPECT_EQ(at_near, c.at_near);
    if (c.corners == 3 && c.at_near == 0)
        for (int i = 0; i < 3; ++i) {
            EXPECT_DOUBLE_EQ(out[i].xw, c.in[i].xw);
            EXPECT_DOUBLE_EQ(out[i].w, c.in[i].w);
        }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProjectedClip, ::testing::ValuesIn(kClipCases),
                         [](const ::testing::TestParamInfo<ClipCase>& i) { return "case" + std::to_string(i.index); });

// Texture coordinates follow the cut: across a wall from u 0 to u 15 whose
// projected x runs from -1040 to 1360, the left edge of the window at -54
// takes u = 15 * (-54 + 1040) / 2400.
TEST(ProjectedClipFields, TextureCoordinatesAreCarriedToTheCut) {
    const ProjectedVertex in[3] = {at(-1040, 20, 400, 0, 0), at(1360, 20, 400, 15, 0), at(-1040, 220, 400, 0, 15)};
    ProjectedVertex out[12];
    const int n = gl_projected_clip(in, kWide, out);
    ASSERT_GE(n, 3);
    double u_left = -1;
    for (int i = 0; i < n; ++i)
        if (std::abs(out[i].xw / out[i].w - kWide.left) < 1e-6 && std::abs(out[i].yw / out[i].w - 20) < 1e-6)
            u_left = out[i].u;
    EXPECT_NEAR(u_left, 15.0 * (-54.0 + 1040.0) / 2400.0, 1e-9);
}

}  // namespace
