// Textured triangles with precise corners, reached the way a player reaches
// them: settings.toml's geometry correction with the depth buffer and seam
// keys, on a fixture disc that projects textured triangles through the GTE
// (seam_pair.c): a red pair 0.3 pixels apart at sub-pixel positions, a
// yellow near triangle drawn before a larger green far one over it, a
// semi-transparent red one over the blue background and a magnified checker.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>

#include "kestravo_process.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

struct PreciseCase {
    const char* name;
    const char* settings;  // [video] keys beside geometry_correction and 4x
    bool gap_closed, near_in_front, widened;
    bool filtered = false;  // the checker's squares blend at their edges
    // The internal resolution and the picture's scale; a memory budget that
    // keeps VRAM at 1x and draws the displayed area in window tiles.
    const char* resolution = "4x";
    int S = 4;
    const char* budget = nullptr;
};
void PrintTo(const PreciseCase& c, std::ostream* os) { *os << c.name; }

class GlPreciseTextured : public ::testing::TestWithParam<PreciseCase> {};

TEST_P(GlPreciseTextured, CornersSeamsAndDepthFollowTheSettings) {
    const PreciseCase& c = GetParam();
    InstallTree tree;
    const fs::path log = tree.root / "tris.log";
    write_text(tree.root / "tris.log.on", "");
    std::vector<std::string> env = {"PSX_PGXP_TRI_LOG=" + log.string()};
    if (c.budget) env.push_back(std::string("PSX_GL_VRAM_BUDGET_MB=") + c.budget);
    kvtest::KestravoProcess proc;
    start_fixture_opengl(proc, tree, "seam_pair.exe",
                         std::string("[video]\ninternal_resolution = \"") + c.resolution +
                             "\"\ngeometry_correction = true\n" + c.settings,
                         env);
    ASSERT_TRUE(proc.reach_frame(30)) << read_text(tree.root / "run.log");
    const nlohmann::json shot = proc.ask(std::string(R"({"id":2,"cmd":"screenshot_hires","path":"hi.png"})"));
    const nlohmann::json gl = proc.ask(std::string(R"({"id":3,"cmd":"gl_coherence"})"));
    proc.quit_and_reap("{\"id\":99,\"cmd\":\"quit\"}");
    const nlohmann::json& precise = gl["precise_textured_draws"];
    EXPECT_GT(precise.value("triangles", uint64_t(0)), 0u) << gl.dump();
    EXPECT_EQ(precise.value("widened", uint64_t(0)) > 0, c.widened) << gl.dump();
    EXPECT_EQ(gl["filtered_gpu_draws"].value("bilinear", uint64_t(0)) > 0, c.filtered) << gl.dump();
    const int S = c.S;
    ASSERT_EQ(shot.value("scale", 0), S) << shot.dump();
    const fs::path p = shot.value("path", "");
    const Picture pic = read_png(p.is_absolute() ? p : tree.root / p);
    ASSERT_EQ(pic.width, 320 * S) << shot.dump();
    const auto colour = [&](int x, int y) {
        const uint8_t* px = pic.at(x, y);
        const bool r = px[0] > 150, g = px[1] > 150, b = px[2] > 150;
        return b && !r && !g ? 'b' : r && g && !b ? 'y' : r && !b ? 'r' : g && !b ? 'g' : '?';
    };
    // The pair's facing edges lie at x 100.1 and 100.4, over rows 90-150.
    int background = 0, drawn = 0;
    for (int y = 95 * S; y < 145 * S; ++y)
        for (int x = 99 * S; x < 102 * S; ++x) {
            const char k = colour(x, y);
            background += k == 'b', drawn += k == 'r';
        }
    EXPECT_EQ(background == 0, c.gap_closed) << background << " background pixels along the edge";
    EXPECT_GT(drawn, 0);
    EXPECT_EQ(colour(230 * S + S / 2, 115 * S + S / 2), c.near_in_front ? 'y' : 'g') << "where both lie";
    EXPECT_EQ(colour(230 * S + S / 2, 146 * S + S / 2), 'g') << "the far one alone";
    // Half the blue background, half the red texel.
    const uint8_t* semi = pic.at(55 * S + S / 2, 198 * S + S / 2);
    EXPECT_NEAR(semi[0], 123, 12);
    EXPECT_LT(semi[1], 20);
    EXPECT_NEAR(semi[2], 123, 12);
    // Inside the checker: only its two colours, unless a filter blends them.
    int mixed = 0;
    for (int y = 192 * S; y < 205 * S; ++y)
        for (int x = 252 * S; x < 270 * S; ++x)
            for (int k = 0; k < 3; ++k) mixed += pic.at(x, y)[k] > 40 && pic.at(x, y)[k] < 215 ? 1 : 0;
    EXPECT_EQ(mixed > 0, c.filtered) << mixed << " mixed channels in the checker";
    // The triangle log carries the final corners: sub-pixel ones, and the
    // blended triangle's always (window tiles too), none whole.
    std::istringstream lines(read_text(log));
    std::string line;
    int textured = 0, sub_pixel = 0, blended = 0, blended_whole = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("T ", 0) != 0) continue;
        ++textured;
        std::istringstream f(line.substr(2));
        int depth = 0, semi = 0, has_z = 0;
        f >> depth >> semi >> has_z;
        for (int i = 0; i < 3; ++i) {
            double x = 0, y = 0, z = 0;
            f >> x >> y >> z;
            sub_pixel += std::fabs(x - std::round(x)) > 0.01 ? 1 : 0;
            blended += semi >= 0, blended_whole += semi >= 0 && std::fabs(x - std::round(x)) <= 0.01;
        }
    }
    EXPECT_GT(textured, 0);
    EXPECT_GT(sub_pixel, 0);
    EXPECT_GT(blended, 0);
    EXPECT_EQ(blended_whole, 0) << "whole corners of blended triangles";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, GlPreciseTextured,
    ::testing::Values(PreciseCase{"wide_seam_with_the_depth_buffer", "pgxp_depth_buffer = true\npgxp_seam = \"wide\"\n",
                                  true, true, true},
                      PreciseCase{"depth_buffer_without_seam", "pgxp_depth_buffer = true\n", false, true, false},
                      PreciseCase{"neither", "", false, false, false},
                      PreciseCase{"bilinear_filtering", "pgxp_depth_buffer = true\ntexture_filtering = \"bilinear\"\n",
                                  false, true, false, true},
                      // 16x within 256 MiB: VRAM at 1x, the displayed area at 14x in window tiles.
                      PreciseCase{"window_tiles_with_the_depth_buffer", "pgxp_depth_buffer = true\n", false, true,
                                  false, false, "16x", 14, "256"}),
    [](const ::testing::TestParamInfo<PreciseCase>& i) { return std::string(i.param.name); });

// The same scene as a title whose widescreen keys give the display a wide
// surface at 16:9, every batch drawn into it (no fast centre): the blended
// triangle keeps its sub-pixel corners there too, and blends half/half with
// the surface's own background.
TEST(GlPreciseTexturedWide, BlendedTriangleBlendsOverTheWideSurface) {
    InstallTree tree;
    const fs::path dir = tree.shared / "install";
    const fs::path exe = tree.install(dir);
    fs::create_directories(tree.root / "home");
    write_fixture_title(dir, "seam_pair.exe", "[widescreen]\ngte_game_mode = true\n");
    write_text(dir / "settings.toml", "[video]\ninternal_resolution = \"2x\"\ngeometry_correction = true\n");
    const fs::path log = tree.root / "tris.log";
    kvtest::KestravoProcess k;
    k.start({exe.string(), "--headless-opengl", "--bios", (dir / "bios.rom").string(), "--debug-port",
             std::to_string(k.port())},
            {"HOME=" + (tree.root / "home").string(), "PATH=/usr/bin:/bin", "GALLIUM_DRIVER=llvmpipe",
             "PSX_PGXP_TRI_LOG=" + log.string()},
            tree.root, tree.root / "run.log");
    ASSERT_TRUE(k.reach_frame(30)) << read_text(tree.root / "run.log");
    EXPECT_TRUE(k.ask(std::string(R"({"cmd":"display_aspect","num":16,"den":9})")).value("ok", false));
    const auto now = [&] { return k.ask(std::string(R"({"cmd":"frame"})")).value("frame", uint64_t(0)); };
    EXPECT_TRUE(k.reach_frame(now() + 10));
    EXPECT_TRUE(k.ask(std::string(R"({"cmd":"gl_wide_fast","on":0})")).value("ok", false));
    EXPECT_TRUE(k.reach_frame(now() + 20));
    // The log on from here: every triangle it holds reached the surface.
    write_text(tree.root / "tris.log.on", "");
    EXPECT_TRUE(k.reach_frame(now() + 20));
    const nlohmann::json pause = k.ask(std::string(R"({"cmd":"host_pause","on":1})"));
    EXPECT_TRUE(k.reach_frame(pause.value("frame", uint64_t(0)) + 1));
    nlohmann::json shot = nlohmann::json::object();
    for (int i = 0; i < 200 && !shot.value("ok", false); ++i)
        shot = k.ask(std::string(R"({"cmd":"screenshot_wide_hires","path":"wide.png"})"));
    k.quit_and_reap();
    ASSERT_TRUE(shot.value("ok", false)) << shot.dump();
    const fs::path p = shot.value("path", "");
    const Picture pic = read_png(p.is_absolute() ? p : tree.root / p);
    ASSERT_GT(pic.width, pic.height * 16 / 10) << shot.dump();
    int half = 0;
    for (int y = 0; y < pic.height; ++y)
        for (int x = 0; x < pic.width; ++x) {
            const uint8_t* px = pic.at(x, y);
            half += std::abs(px[0] - 123) <= 12 && px[1] < 20 && std::abs(px[2] - 123) <= 12 ? 1 : 0;
        }
    // The triangle covers some 560 native pixels at 16:9, four a pixel here.
    EXPECT_GT(half, 1500) << "half/half pixels in the wide surface";
    std::istringstream lines(read_text(log));
    std::string line;
    int blended = 0, whole = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("T ", 0) != 0) continue;
        std::istringstream f(line.substr(2));
        int depth = 0, semi = 0, has_z = 0;
        f >> depth >> semi >> has_z;
        if (semi < 0) continue;
        for (int i = 0; i < 3; ++i) {
            double x = 0, y = 0, z = 0;
            f >> x >> y >> z;
            ++blended, whole += std::fabs(x - std::round(x)) <= 0.01;
        }
    }
    EXPECT_GT(blended, 0);
    EXPECT_EQ(whole, 0) << "whole corners of blended triangles";
}

}  // namespace
