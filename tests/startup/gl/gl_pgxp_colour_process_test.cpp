// Perspective-correct colour, reached the way a player reaches it:
// settings.toml's pgxp_color_correction beside geometry_correction, on a
// fixture disc (colour_slope.c) that projects a shaded triangle with a red
// corner at depth 1200 and two blue ones at 12000. Interpolated over the
// screen, the triangle's centroid is a third red; interpolated by depth, the
// near corner's red weighs ten times as much there.
#include <gtest/gtest.h>

#include "kestravo_process.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

struct ColourCase {
    const char* name;
    const char* settings;  // [video] keys
    int color_perspective;  // the pgxp reply's
    bool red_in_the_middle;
    bool widened = false;  // the triangle went through the seam widening
};
void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.name; }

class GlPgxpColourProcess : public ::testing::TestWithParam<ColourCase> {};

TEST_P(GlPgxpColourProcess, TheNearCornersColourWeighsByDepth) {
    const ColourCase& c = GetParam();
    InstallTree tree;
    kvtest::KestravoProcess proc;
    start_fixture_opengl(proc, tree, "colour_slope.exe", std::string("[video]\n") + c.settings);
    ASSERT_TRUE(proc.reach_frame(30)) << read_text(tree.root / "run.log");
    // Colour by depth is the GPU's: its picture, not CPU VRAM's.
    const Picture pic = gpu_shot(proc, tree, "slope.png");
    const nlohmann::json pgxp = proc.ask(std::string(R"({"id":3,"cmd":"pgxp"})"));
    proc.quit_and_reap("{\"id\":99,\"cmd\":\"quit\"}");
    EXPECT_EQ(pgxp.value("color_perspective", -1), c.color_perspective) << pgxp.dump();
    EXPECT_EQ(pgxp.value("seam_tris", uint64_t(0)) > 0, c.widened) << pgxp.dump();
    ASSERT_EQ(pic.width, 320);
    // Corners (60, 220) red, (260, 40) and (60, 40) blue.
    const uint8_t* centroid = pic.at(126, 100);
    EXPECT_EQ(centroid[0] > centroid[2], c.red_in_the_middle)
        << "red " << int(centroid[0]) << " blue " << int(centroid[2]) << " at the centroid";
    // Each run keeps the corners' own colours.
    const uint8_t* near = pic.at(64, 212);
    EXPECT_GT(near[0], 200) << "near the red corner";
    const uint8_t* far = pic.at(70, 43);
    EXPECT_GT(far[2], 200) << "near a blue corner";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, GlPgxpColourProcess,
    ::testing::Values(ColourCase{"corrected", "geometry_correction = true\npgxp_color_correction = true\n", 1, true},
                      // Widened corners take their colours by depth too.
                      ColourCase{"corrected_and_widened",
                                 "geometry_correction = true\npgxp_color_correction = true\npgxp_depth_buffer = true\n"
                                 "pgxp_seam = \"wide\"\ninternal_resolution = \"2x\"\n",
                                 1, true, true},
                      ColourCase{"over_the_screen", "geometry_correction = true\n", 0, false},
                      // The key alone keeps the precision layer tracking depths.
                      ColourCase{"by_the_key_alone", "pgxp_color_correction = true\n", 1, true}),
    [](const ::testing::TestParamInfo<ColourCase>& i) { return std::string(i.param.name); });

}  // namespace
