// [video] texture_filtering reached the way a player reaches it, on the demo
// disc: the rasteriser filters under software; under OpenGL the GPU filters
// at the internal scale (at 1x its copy is the one captures pack; above 1x
// captures are CPU VRAM's, the rasteriser's). At 1x the GPU's bilinear frames
// are the rasteriser's, stable bilinear without precise corners is nearest,
// and at 4x the frames captured are the rasteriser's bilinear ones.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kestravo_process.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

// One run captured at frame 60 (the cube textured), with these [video] keys.
Picture capture(const char* mode, const char* scale, const char* filter, const std::string& more = "") {
    InstallTree tree;
    const fs::path install = tree.shared / "install", exe = tree.install(install);
    write_text(install / "settings.toml", std::string("[video]\ninternal_resolution = \"") + scale +
                                              "\"\ntexture_filtering = \"" + filter + "\"\n" + more);
    const fs::path rom = fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom";
    const fs::path disc = fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.cue";
    const fs::path out = tree.root / "cap";
    fs::create_directories(out);
    const RunResult r = run_program(
        exe,
        {mode, "--bios", rom.string(), "--disc", disc.string(), "--memcard-dir", (tree.root / "cards").string(),
         "--capture-out", out.string(), "--capture-from", "60", "--capture-to", "60", "--exit-at-frame", "61"},
        {{"HOME", (tree.root / "home").string()}, {"PATH", "/usr/bin:/bin"}, {"GALLIUM_DRIVER", "llvmpipe"}},
        tree.root);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    return read_png(out / "frame_000060.png");
}

// Untextured in every frame: the top rows, the decoded picture (a copy, in
// front of the cube) and the row of blocks along the bottom.
bool untextured(int x, int y) { return y < 8 || (x >= 244 && x < 308 && y >= 24 && y < 72) || (y >= 222 && y < 234); }

struct Difference {
    int pixels = 0, untextured = 0;
};

Difference differ(const Picture& a, const Picture& b) {
    Difference d;
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    if (a.width != b.width || a.height != b.height || a.width == 0) return d;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            if (std::memcmp(a.at(x, y), b.at(x, y), 3) != 0) ++d.pixels, d.untextured += untextured(x, y);
    return d;
}

// Two runs of the demo and what their frame 60 shows: the same picture, or
// one that differs over the textured cube but not in the untextured regions.
struct PairCase {
    const char* name;
    const char *mode_a, *scale_a, *filter_a, *mode_b, *scale_b, *filter_b;
    bool same;
    const char* more = "";  // further [video] keys for both
    const char* more_b = "";  // and for the second alone
};
void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }

class GlTextureFilterPair : public ::testing::TestWithParam<PairCase> {};

TEST_P(GlTextureFilterPair, FrameSixtyShowsIt) {
    const PairCase& c = GetParam();
    const Picture a = capture(c.mode_a, c.scale_a, c.filter_a, c.more);
    const Picture b = capture(c.mode_b, c.scale_b, c.filter_b, std::string(c.more) + c.more_b);
    ASSERT_EQ(a.width, 320);
    const Difference d = differ(a, b);
    if (c.same) EXPECT_EQ(d.pixels, 0);
    else EXPECT_GT(d.pixels, 50);
    EXPECT_EQ(d.untextured, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, GlTextureFilterPair,
    ::testing::Values(
        // The software rasteriser filters the textured cube.
        PairCase{"software_filters", "--headless", "1x", "nearest", "--headless", "1x", "bilinear", false},
        // At 1x the GPU's bilinear is the rasteriser's, pixel for pixel.
        PairCase{"gpu_bilinear_at_1x_is_the_rasterisers", "--headless", "1x", "bilinear", "--headless-opengl", "1x",
                 "bilinear", true},
        // Stable bilinear is for precise corners: without them, nearest.
        PairCase{"stable_without_precise_corners_is_nearest", "--headless", "1x", "nearest", "--headless-opengl", "1x",
                 "stable", true},
        // At 4x the GPU filters at the scale; the 1x picture captured is CPU
        // VRAM's, which the rasteriser filters as it does alone.
        PairCase{"gpu_bilinear_at_4x", "--headless", "1x", "bilinear", "--headless-opengl", "4x", "bilinear", true},
        // Level of detail: the faces the cube turns away squeeze texels
        // together along one axis, and those pixels average what they span.
        PairCase{"level_of_detail_on_squeezed_texels", "--headless-opengl", "1x", "nearest", "--headless-opengl", "1x",
                 "nearest", false, "perspective_texturing = true\n", "texture_lod = \"mipmap\"\n"},
        // Anisotropy: with level of detail, a squeezed pixel takes up to that
        // many samples along its longer step instead of one blurred one.
        PairCase{"anisotropy_on_squeezed_texels", "--headless-opengl", "1x", "nearest", "--headless-opengl", "1x",
                 "nearest", false, "perspective_texturing = true\ntexture_lod = \"mipmap\"\n",
                 "anisotropic_filtering = 16\n"}),
    [](const ::testing::TestParamInfo<PairCase>& i) { return std::string(i.param.name); });

// The filtered draws are the GPU's own: counted as such, and nothing is
// read back or uploaded between frames for them.
struct CounterCase {
    const char* name;
    const char* filter;
    const char* counter;
    const char* env;
    const char* more = "";  // further [video] keys
};
void PrintTo(const CounterCase& c, std::ostream* os) { *os << c.name; }

class GlTextureFilterCounters : public ::testing::TestWithParam<CounterCase> {};

TEST_P(GlTextureFilterCounters, FilteredDrawsStayOnTheGpu) {
    const CounterCase& c = GetParam();
    {
        InstallTree tree;
        const fs::path install = tree.shared / "install", exe = tree.install(install);
        write_text(
            install / "settings.toml",
            std::string("[video]\ninternal_resolution = \"2x\"\ntexture_filtering = \"") + c.filter + "\"\n" + c.more);
        const fs::path rom = fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom";
        const fs::path disc = fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.cue";
        kvtest::KestravoProcess proc;
        std::vector<std::string> env = {"HOME=" + (tree.root / "home").string(), "PATH=/usr/bin:/bin",
                                        "GALLIUM_DRIVER=llvmpipe"};
        if (*c.env) env.push_back(c.env);
        proc.start({exe.string(), "--headless-opengl", "--bios", rom.string(), "--disc", disc.string(), "--memcard-dir",
                    (tree.root / "cards").string(), "--debug-port", std::to_string(proc.port())},
                   env, tree.root, tree.root / "run.log");
        ASSERT_TRUE(proc.reach_frame(60)) << read_text(tree.root / "run.log");
        const nlohmann::json j = proc.ask(std::string(R"({"id":7,"cmd":"gl_coherence","tail":0,"frames":20})"));
        proc.quit_and_reap("{\"id\":99,\"cmd\":\"quit\"}");
        const nlohmann::json& filtered = j["filtered_gpu_draws"];
        EXPECT_GT(filtered.value(c.counter, uint64_t(0)), 0u) << j.dump();
        uint64_t all = 0;
        for (const auto& [name, n] : filtered.items()) all += n.get<uint64_t>();
        EXPECT_EQ(all, filtered.value(c.counter, uint64_t(0))) << j.dump();
        EXPECT_EQ(j["per_frame"].value("ensure", 0.0), 0.0) << j.dump();
        EXPECT_EQ(j["per_frame"].value("flush", 0.0), 0.0) << j.dump();
        EXPECT_EQ(j.value("vram_diff", uint64_t(99)), 0u) << j.dump();
        // No texture pack: the replacement cache is empty, its budget the default.
        EXPECT_EQ(j["hd_textures"].value("gpu_draws", uint64_t(9)), 0u) << j.dump();
        EXPECT_EQ(j["hd_textures"].value("budget", uint64_t(0)), uint64_t(2048) << 20) << j.dump();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, GlTextureFilterCounters,
    ::testing::Values(CounterCase{"bilinear", "bilinear", "bilinear", ""}, CounterCase{"xbr", "xbr", "xbr", ""},
                      CounterCase{"variable_over_the_file", "nearest", "bilinear", "PSX_TEXTURE_FILTER=1"},
                      CounterCase{"level_of_detail", "nearest", "lod", "",
                                  "texture_lod = \"mipmap\"\nperspective_texturing = true\n"},
                      // Stable bilinear takes the cube's perspective-correct triangles.
                      CounterCase{"stable", "stable", "stable", "", "perspective_texturing = true\n"}),
    [](const ::testing::TestParamInfo<CounterCase>& i) { return std::string(i.param.name); });

// The textured-picture fixture (one picture held: a fill, a large textured
// triangle, a Gouraud triangle, a copy of a piece of the textured one) at 4x
// with this texture_filtering: its screenshot_hires.
Picture fixture_hires(const char* filter) {
    InstallTree tree;
    const fs::path install = tree.shared / "install", exe = tree.install(install);
    write_text(install / "settings.toml",
               std::string("[video]\ninternal_resolution = \"4x\"\ntexture_filtering = \"") + filter + "\"\n");
    write_bios(tree.root, "bios.rom");
    write_program_disc(tree.root, "disc.iso", fixture_program("textured_picture.exe", 1000000));
    kvtest::KestravoProcess proc;
    proc.start({exe.string(), "--headless-opengl", "--bios", "bios.rom", "--disc", "disc.iso", "--memcard-dir", "cards",
                "--debug-port", std::to_string(proc.port())},
               {"HOME=" + (tree.root / "home").string(), "PATH=/usr/bin:/bin", "GALLIUM_DRIVER=llvmpipe"}, tree.root,
               tree.root / "run.log");
    Picture shot;
    if (proc.reach_frame(30)) {
        const nlohmann::json hi = proc.ask(std::string(R"({"id":3,"cmd":"screenshot_hires","path":"hi.png"})"));
        EXPECT_EQ(hi.value("scale", 0), 4) << hi.dump();
        const fs::path p = hi.value("path", "");
        if (hi.value("ok", false)) shot = read_png(p.is_absolute() ? p : tree.root / p);
    } else {
        ADD_FAILURE() << read_text(tree.root / "run.log");
    }
    proc.quit_and_reap("{\"id\":99,\"cmd\":\"quit\"}");
    return shot;
}

// Whether native (x, y) lies within `margin` pixels of the fixture's textured
// triangle (20, 12), (300, 40), (90, 228) (the rasteriser's whole pixels
// along a slanted edge reach past it) or in the copy of its piece at
// (16, 170), 48 x 40.
bool textured_at(double x, double y, double margin) {
    if (x >= 16 && x < 64 && y >= 170 && y < 210) return true;
    const double v[3][2] = {{20, 12}, {300, 40}, {90, 228}};
    for (int i = 0; i < 3; ++i) {
        const double* a = v[i];
        const double* b = v[(i + 1) % 3];
        const double ex = b[0] - a[0], ey = b[1] - a[1];
        // Clockwise on screen: the inside is where the cross product is positive.
        if ((ex * (y - a[1]) - ey * (x - a[0])) / std::sqrt(ex * ex + ey * ey) < -margin) return false;
    }
    return true;
}

// Bilinear at 4x changes the scaled picture only inside textured primitives:
// the fill, the Gouraud triangle and everything else are the nearest run's.
TEST(GlTextureFilterHires, BilinearAt4xChangesOnlyTexturedPrimitives) {
    const Picture nearest = fixture_hires("nearest"), bilinear = fixture_hires("bilinear");
    ASSERT_EQ(nearest.width, 1280);
    ASSERT_EQ(bilinear.width, 1280);
    ASSERT_EQ(nearest.height, bilinear.height);
    int inside = 0, outside = 0;
    for (int y = 0; y < nearest.height; ++y)
        for (int x = 0; x < nearest.width; ++x)
            if (std::memcmp(nearest.at(x, y), bilinear.at(x, y), 3) != 0)
                ++(textured_at((x + 0.5) / 4.0, (y + 0.5) / 4.0, 1.5) ? inside : outside);
    EXPECT_GT(inside, 5000) << "the magnified checker is smoothed";
    EXPECT_EQ(outside, 0);
}

// [video] texture_window_batching: each textured draw carries its own window,
// so the switch changes only where batches end. Off, every change of window
// between the fixture's sprites closes the textured batch (site 5040); on,
// none does; the pictures are the same.
TEST(GlTextureWindowBatching, TheSwitchDecidesWhetherAWindowChangeEndsTheBatch) {
    const auto run = [](bool batching, Picture* shot) {
        InstallTree tree;
        const fs::path install = tree.shared / "install", exe = tree.install(install);
        write_text(install / "settings.toml",
                   std::string("[video]\ntexture_window_batching = ") + (batching ? "true" : "false") + "\n");
        write_bios(tree.root, "bios.rom");
        write_program_disc(tree.root, "disc.iso", fixture_program("texwin_pair.exe", 1000000));
        kvtest::KestravoProcess proc;
        proc.start({exe.string(), "--headless-opengl", "--bios", "bios.rom", "--disc", "disc.iso", "--memcard-dir",
                    "cards", "--debug-port", std::to_string(proc.port())},
                   {"HOME=" + (tree.root / "home").string(), "PATH=/usr/bin:/bin", "GALLIUM_DRIVER=llvmpipe"},
                   tree.root, tree.root / "run.log");
        uint64_t window_flushes = 0;
        if (proc.reach_frame(30)) {
            const nlohmann::json sites = proc.ask(std::string(R"({"id":3,"cmd":"batch_sites"})"));
            for (const auto& e : sites["tex"])
                if (e.size() == 2 && e[0].get<int>() == 5040) window_flushes = e[1].get<uint64_t>();
            const nlohmann::json sh = proc.ask(std::string(R"({"id":4,"cmd":"screenshot","path":"s.png"})"));
            const fs::path p = sh.value("path", "");
            if (sh.value("ok", false)) *shot = read_png(p.is_absolute() ? p : tree.root / p);
            else ADD_FAILURE() << sh.dump();
        } else {
            ADD_FAILURE() << read_text(tree.root / "run.log");
        }
        proc.quit_and_reap("{\"id\":99,\"cmd\":\"quit\"}");
        return window_flushes;
    };
    Picture on, off;
    EXPECT_EQ(run(true, &on), 0u);
    // Three changes a frame, over the ten or more frames drawn after boot.
    const uint64_t off_flushes = run(false, &off);
    EXPECT_GE(off_flushes, 30u);
    ASSERT_GT(on.width, 0);
    ASSERT_EQ(on.width, off.width);
    ASSERT_EQ(on.height, off.height);
    EXPECT_EQ(on.rgb, off.rgb);
}

}  // namespace
