// The raster-class disc (raster_scene.h: every untextured kind in each blend
// mode, with and without the mask bits, over a random picture) captured
// under OpenGL at 1x and 4x against the software run. Rectangles and lines
// come out exact; the GPU's flat triangles may differ only on a pixel their
// edges pass through.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "interp_harness.h"
#include "kestravo_process.h"
#include "raster_scene.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

void collect(unsigned word, void* ctx) { static_cast<std::vector<uint32_t>*>(ctx)->push_back(word); }

int sext11(uint32_t v) { return static_cast<int32_t>((v & 0x7FF) << 21) >> 21; }

// Pixels of the 320x240 screen whose centre lies within a pixel and a
// quarter of an edge of one of the scene's flat triangles.
std::vector<uint8_t> flat_triangle_edges(const std::vector<uint32_t>& w) {
    std::vector<uint8_t> edges(320 * 240, 0);
    const auto mark = [&](float ax, float ay, float bx, float by) {
        const float dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) {
                const float px = float(x) + 0.5f - ax, py = float(y) + 0.5f - ay;
                const float k = len2 > 0.0f ? std::clamp((px * dx + py * dy) / len2, 0.0f, 1.0f) : 0.0f;
                const float ex = px - k * dx, ey = py - k * dy;
                if (ex * ex + ey * ey <= 1.5625f) edges[size_t(y) * 320 + x] = 1;
            }
    };
    // Only the commands the scene sends, by their lengths.
    size_t i = 0;
    while (i < w.size()) {
        const uint32_t op = w[i] >> 24;
        if (op == 0xA0) {
            i += 3 + size_t((w[i + 2] & 0xFFFF) * (w[i + 2] >> 16) / 2);
        } else if ((op & 0xFC) == 0x20) {
            float x[3], y[3];
            for (int k = 0; k < 3; ++k) x[k] = float(sext11(w[i + 1 + k])), y[k] = float(sext11(w[i + 1 + k] >> 16));
            for (int k = 0; k < 3; ++k) mark(x[k], y[k], x[(k + 1) % 3], y[(k + 1) % 3]);
            i += 4;
        } else {
            const int len = (op & 0xFC) == 0x30                          ? 6
                            : (op & 0xFC) == 0x24                        ? 7
                            : (op & 0xFC) == 0x34                        ? 9
                            : (op & 0xFC) == 0x60 || (op & 0xFC) == 0x40 ? 3
                            : (op & 0xFC) == 0x64 || (op & 0xFC) == 0x50 ? 4
                                                                         : 1;
            i += size_t(len);
        }
    }
    return edges;
}

TEST(GlSceneProcess, UntexturedKindsMatchTheSoftwareRun) {
    const fs::path rom = fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom";
    const std::vector<uint8_t> exe =
        kvtest::read_file((fs::path(KV_BINARY_DIR) / "fixtures" / "raster_classes.exe").string());
    if (exe.empty() || !fs::exists(rom)) GTEST_SKIP() << "fixtures not built";
    const auto capture = [&](const char* mode, const char* scale, const fs::path& dir) {
        InstallTree tree;
        const fs::path install = tree.shared / "install";
        const fs::path bin = tree.install(install);
        write_text(install / "settings.toml", std::string("[video]\ninternal_resolution = \"") + scale + "\"\n");
        fs::create_directories(dir / "capture");
        const fs::path disc = write_program_disc(dir, "scene.iso", exe);
        const RunResult r = run_program(
            bin,
            {mode, "--bios", rom.string(), "--disc", disc.string(), "--memcard-dir", (dir / "cards").string(),
             "--capture-out", (dir / "capture").string(), "--capture-from", "40", "--capture-to", "40",
             "--exit-at-frame", "41"},
            {{"HOME", (tree.root / "home").string()}, {"PATH", "/usr/bin:/bin"}, {"GALLIUM_DRIVER", "llvmpipe"}}, dir);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        return read_png(dir / "capture" / "frame_000040.png");
    };
    std::vector<uint32_t> words;
    kv_scene_build(collect, &words);
    const std::vector<uint8_t> edges = flat_triangle_edges(words);
    InstallTree runs;
    const Picture sw = capture("--headless", "1x", runs.root / "software");
    ASSERT_EQ(sw.width, 320);
    for (const char* scale : {"1x", "4x"}) {
        const Picture gl = capture("--headless-opengl", scale, runs.root / scale);
        ASSERT_EQ(gl.width, sw.width) << scale;
        ASSERT_EQ(gl.height, sw.height) << scale;
        int differ = 0, beyond = 0;
        for (int y = 0; y < sw.height && y < 240; ++y)
            for (int x = 0; x < sw.width; ++x) {
                const uint8_t *a = sw.at(x, y), *b = gl.at(x, y);
                if (a[0] == b[0] && a[1] == b[1] && a[2] == b[2]) continue;
                ++differ;
                beyond += !edges[size_t(y) * 320 + x];
            }
        EXPECT_EQ(beyond, 0) << scale << ": " << differ << " differ";
        EXPECT_LT(differ, 200) << scale;
    }
}

// Under OpenGL the debug screenshot reads CPU VRAM, brought up to date
// first: the still scene's screenshot is the frame the capture took.
TEST(GlSceneProcess, DebugScreenshotEqualsTheCapturedFrame) {
    const fs::path rom = fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom";
    const std::vector<uint8_t> exe =
        kvtest::read_file((fs::path(KV_BINARY_DIR) / "fixtures" / "raster_classes.exe").string());
    if (exe.empty() || !fs::exists(rom)) GTEST_SKIP() << "fixtures not built";
    InstallTree tree;
    const fs::path bin = tree.install(tree.shared / "install");
    const fs::path dir = tree.root / "run";
    fs::create_directories(dir / "capture");
    const fs::path disc = write_program_disc(dir, "scene.iso", exe);
    kvtest::KestravoProcess proc;
    proc.start({bin.string(), "--headless-opengl", "--bios", rom.string(), "--disc", disc.string(), "--memcard-dir",
                (dir / "cards").string(), "--capture-out", (dir / "capture").string(), "--capture-from", "40",
                "--capture-to", "400", "--debug-port", std::to_string(proc.port())},
               {"HOME=" + (tree.root / "home").string(), "PATH=/usr/bin:/bin", "PSX_DEBUG_SERVER=1",
                "GALLIUM_DRIVER=llvmpipe"},
               dir, dir / "run.log");
    ASSERT_TRUE(proc.reach_frame(50)) << read_text(dir / "run.log");
    const nlohmann::json j = proc.ask(std::string(R"({"id":3,"cmd":"screenshot_file","path":"shot.png"})"));
    EXPECT_TRUE(j.value("ok", false)) << j.dump();
    proc.quit_and_reap("{\"id\":99,\"cmd\":\"quit\"}");
    const Picture shot = read_png(dir / "shot.png"), frame = read_png(dir / "capture" / "frame_000040.png");
    ASSERT_GT(frame.width, 0);
    EXPECT_EQ(shot.width, frame.width);
    EXPECT_EQ(shot.height, frame.height);
    EXPECT_TRUE(shot.rgb == frame.rgb);
}

}  // namespace
