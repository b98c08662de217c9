// The OpenGL renderer above 1x on the demo disc, reached as a player reaches
// it (settings.toml, --headless-opengl) and read through the debug server:
// at 4x the cube's edges and texels are drawn at 4x, not at 1x and
// enlarged; with geometry correction the cube keeps its precise corners on
// every frame.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>

#include "kestravo_process.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;
using json = nlohmann::json;

namespace {

void start_demo(InstallTree& tree, kvtest::KestravoProcess& proc, const std::string& settings) {
    const fs::path install = tree.shared / "install";
    const fs::path exe = tree.install(install);
    write_text(install / "settings.toml", settings);
    proc.start(
        {exe.string(), "--headless-opengl", "--bios", (fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom").string(),
         "--disc", (fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.cue").string(), "--memcard-dir", "cards",
         "--debug-port", std::to_string(proc.port())},
        {"HOME=" + (tree.root / "home").string(), "PATH=/usr/bin:/bin", "GALLIUM_DRIVER=llvmpipe"}, tree.root,
        tree.root / "run.log");
}

fs::path shot_path(const InstallTree& tree, const json& reply) {
    const fs::path p = reply.value("path", "");
    return p.is_absolute() ? p : tree.root / p;
}

// More than one 5-bit step apart in a channel (shading steps are one).
bool apart(const uint8_t* a, const uint8_t* b) {
    for (int c = 0; c < 3; ++c)
        if (std::abs(int(a[c]) - int(b[c])) > 12) return true;
    return false;
}

// At 4x, held on frames through the cube's turn: the cube's texels are drawn
// at 4x with no seam (no isolated pixel along a texel border in the colour of
// the texel beyond it, as a block's first sample held at the 1x result gave),
// the 1x shot comes from CPU VRAM, and of the blocks on an edge of the 1x
// shot (a pixel a neighbour is apart from) at least a fifth hold samples that
// differ from the pixel: the edges are drawn at the target's resolution;
// at least a twentieth of the 4x shots' 4x4 blocks are not one colour.
TEST(GlUpscaleProcess, FourTimesDrawsTheEdgesAndTexelsAtFourTimes) {
    InstallTree tree;
    kvtest::KestravoProcess proc;
    start_demo(tree, proc, "[video]\nrenderer = \"opengl\"\ninternal_resolution = \"4x\"\n");
    int edges = 0, split = 0, shots = 0, seams = 0, blocks = 0, busy = 0;
    std::string first_seam;
    // Held from the start, so each frame's hold is asked for before the guest
    // reaches it: the shots are of the named frames whatever the client's
    // timing (the backdrop's gradient moves from frame to frame).
    ASSERT_TRUE(proc.reach_frame(0)) << read_text(tree.root / "run.log");
    ASSERT_TRUE(proc.ask(std::string(R"({"cmd":"host_pause","on":1})")).value("ok", false));
    for (const int frame : {120, 200, 266}) {
        SCOPED_TRACE(frame);
        const json at = proc.ask(json{{"cmd", "host_pause"}, {"on", 1}, {"at_frame", frame}});
        ASSERT_EQ(at.value("at_frame", 0), frame) << at.dump();
        ASSERT_TRUE(proc.ask(std::string(R"({"cmd":"host_pause","on":0})")).value("ok", false));
        ASSERT_TRUE(proc.reach_frame(uint64_t(frame))) << read_text(tree.root / "run.log");
        const std::string n = std::to_string(frame);
        const json one = proc.ask(R"({"cmd":"screenshot_file","path":"one)" + n + R"(.png"})");
        const json hi = proc.ask(R"({"cmd":"screenshot_hires","path":"hi)" + n + R"(.png"})");
        ASSERT_EQ(proc.ask(std::string(R"({"cmd":"frame"})")).value("frame", 0), frame) << "held at the named frame";
        ASSERT_EQ(hi.value("scale", 0), 4) << hi.dump();
        const Picture a = read_png(shot_path(tree, one)), b = read_png(shot_path(tree, hi));
        ASSERT_GT(a.width, 0) << one.dump();
        ASSERT_EQ(b.width, a.width * 4);
        ASSERT_EQ(b.height, a.height * 4);
        ASSERT_GE(b.width, 744);
        ASSERT_GE(b.height, 484);
        ++shots;
        const auto same = [&](int x0, int y0, int x1, int y1) {
            return std::memcmp(b.at(x0, y0), b.at(x1, y1), 3) == 0;
        };
        // The cube: a pixel unlike all eight neighbours that has the colour
        // found two pixels away is a dot of the texel across the border (one
        // that meets its colour at a corner is a step of a slanted border).
        for (int y = 380; y <= 480; ++y)
            for (int x = 640; x <= 740; ++x) {
                bool alone = true;
                for (int j = -1; j <= 1 && alone; ++j)
                    for (int i = -1; i <= 1 && alone; ++i) alone = (i == 0 && j == 0) || !same(x, y, x + i, y + j);
                if (!alone) continue;
                if (!same(x, y, x - 2, y) && !same(x, y, x + 2, y) && !same(x, y, x, y - 2) && !same(x, y, x, y + 2))
                    continue;
                if (!seams++) first_seam = "frame " + n + " at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
            }
        for (int y = 0; y + 4 <= b.height; y += 4)
            for (int x = 0; x + 4 <= b.width; x += 4) {
                ++blocks;
                bool flat = true;
                for (int j = 0; j < 4 && flat; ++j)
                    for (int i = 0; i < 4 && flat; ++i) flat = same(x + i, y + j, x, y);
                busy += !flat;
            }
        for (int y = 1; y + 1 < a.height; ++y)
            for (int x = 1; x + 1 < a.width; ++x) {
                const uint8_t* p = a.at(x, y);
                if (!apart(a.at(x - 1, y), p) && !apart(a.at(x + 1, y), p) && !apart(a.at(x, y - 1), p) &&
                    !apart(a.at(x, y + 1), p))
                    continue;
                ++edges;
                bool differs = false;
                for (int j = 0; j < 4 && !differs; ++j)
                    for (int i = 0; i < 4 && !differs; ++i)
                        differs = std::memcmp(b.at(4 * x + i, 4 * y + j), p, 3) != 0;
                split += differs;
            }
    }
    proc.quit_and_reap();
    ASSERT_EQ(shots, 3);
    // The figures, for the record of a run.
    std::printf(
        "4x, frames 120 200 266: %d of %d 4x4 blocks not one colour (%.2f %%), %d of %d edge blocks with "
        "detail (%.1f %%), %d isolated texel-border pixels\n",
        busy, blocks, 100.0 * busy / std::max(blocks, 1), split, edges, 100.0 * split / std::max(edges, 1), seams);
    EXPECT_EQ(seams, 0) << "isolated pixels along the cube's texel borders, the first " << first_seam;
    // An enlargement of the 1x picture has none.
    EXPECT_GE(busy * 40, blocks) << busy << " of " << blocks << " blocks are not one colour";
    // Held on the same frames every run, the share is the same every run; a
    // twentieth is the share the 4x picture is meant to keep.
    EXPECT_GE(busy * 20, blocks) << busy << " of " << blocks << " blocks are not one colour, under 5 %";
    ASSERT_GT(edges, 1000);
    EXPECT_GE(split * 5, edges) << split << " of " << edges << " edge blocks carry detail inside the native pixel";
}

// The demo at 4x with geometry correction, paused at `frame`: the triangle
// ring and the correction counters.
void corrected_run(uint64_t frame, json* ring, json* stats) {
    InstallTree tree;
    kvtest::KestravoProcess proc;
    start_demo(tree, proc,
               "[video]\nrenderer = \"opengl\"\ninternal_resolution = \"4x\"\ngeometry_correction = true\n");
    ASSERT_TRUE(proc.reach_frame(frame)) << read_text(tree.root / "run.log");
    ASSERT_TRUE(proc.ask(std::string(R"({"cmd":"host_pause","on":1})")).value("ok", false));
    *ring = proc.ask(std::string(R"({"cmd":"pgxp_tri_ring","count":16384})"), 20000);
    *stats = proc.ask(std::string(R"({"cmd":"geom_correction"})"));
    proc.quit_and_reap();
}

// With geometry correction every corner of the cube reaches the GPU from the
// precision layer on every frame from 60 to 299 (the triangle ring's
// per-corner result: none falls back to its integer), and each frame has
// corners inside their pixels (the cube is not drawn snapped).
TEST(GlUpscaleProcess, GeometryCorrectionKeepsTheCubePreciseOnEveryFrame) {
    json ring, stats;
    ASSERT_NO_FATAL_FAILURE(corrected_run(300, &ring, &stats));
    ASSERT_TRUE(ring.value("ok", false)) << ring.dump().substr(0, 400);
    std::map<int, int> cube, snapped, sub_pixel;
    for (const json& t : ring["tris"]) {
        const int f = t.value("f", -1), op = std::stoi(t.value("op", "0x00"), nullptr, 16);
        // The cube's triangles: shaded, plain (0x30) or textured (0x34).
        if (f < 60 || f > 299 || ((op & 0xFC) != 0x30 && (op & 0xFC) != 0x34)) continue;
        ++cube[f];
        for (const json& v : t["v"]) {
            snapped[f] += v[0].get<int>() == 0;
            sub_pixel[f] += (v[4].get<int>() & 0xFFFF) != 0 || (v[5].get<int>() & 0xFFFF) != 0;
        }
    }
    ASSERT_EQ(cube.size(), 240u) << "a cube on every frame of 60-299";
    for (const auto& [f, n] : cube) {
        EXPECT_EQ(snapped[f], 0) << "frame " << f << ": corners that fell back, of " << 3 * n;
        EXPECT_GT(sub_pixel[f], 0) << "frame " << f << ": every corner on a whole pixel";
    }
    EXPECT_GT(stats["pgxp"].value("tri_precise", 0), 0) << stats.dump();
}

// Geometry correction over the demo's first 600 frames: every triangle is
// drawn from precise corners, none mixes a snapped corner with precise ones
// (a corner that would jump a pixel while its neighbours glide). The
// backdrop, a 2D quad whose corner words the program builds as constants
// (a LUI, add-immediates on it and on r0, a store of r0), counts as precise:
// a value made only of constants is known exactly.
TEST(GlUpscaleProcess, GeometryCorrectionDrawsEveryTriangleFromPreciseCorners) {
    json ring, stats;
    ASSERT_NO_FATAL_FAILURE(corrected_run(600, &ring, &stats));
    ASSERT_TRUE(ring.value("ok", false)) << ring.dump().substr(0, 400);
    ASSERT_LT(ring.value("total", 0), 16384) << "the ring holds every triangle since the start";
    int projected = 0, with_snapped = 0, backdrop = 0;
    for (const json& t : ring["tris"]) {
        int snapped = 0, sub_pixel = 0;
        for (const json& v : t["v"]) {
            snapped += v[0].get<int>() == 0;
            sub_pixel += (v[4].get<int>() & 0xFFFF) != 0 || (v[5].get<int>() & 0xFFFF) != 0;
        }
        projected += sub_pixel > 0;
        backdrop += t.value("op", "") == "0x38";
        if (!snapped) continue;
        ++with_snapped;
        ADD_FAILURE() << "frame " << t.value("f", -1) << " packet " << t.value("a", "") << " op " << t.value("op", "")
                      << ": a snapped corner " << t["v"].dump();
    }
    EXPECT_GT(projected, 1000) << "the cube's triangles over 600 frames";
    EXPECT_GT(backdrop, 0) << "the backdrop was drawn";
    EXPECT_EQ(with_snapped, 0);
    EXPECT_GT(stats["pgxp"].value("tri_precise", 0), 0) << stats.dump();
    EXPECT_EQ(stats["pgxp"].value("tri_mixed", -1), 0) << stats.dump();
    EXPECT_EQ(stats["pgxp"].value("tri_native", -1), 0) << stats.dump();
}

}  // namespace
