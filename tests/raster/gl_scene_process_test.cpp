// The raster-class disc (raster_scene.h: every kind, textured triangles and
// sprites of each depth among them, in each blend mode, with and without the
// mask bits, over a random picture) captured under OpenGL at 1x and 4x
// against the software run: the GPU draws every kind (triangles and lines
// through the rasteriser's own walk, textured ones in the textured batch),
// so the frames are the same.
#include <gtest/gtest.h>

#include <vector>

#include "interp_harness.h"
#include "kestravo_process.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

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
    InstallTree runs;
    const Picture sw = capture("--headless", "1x", runs.root / "software");
    ASSERT_EQ(sw.width, 320);
    for (const char* scale : {"1x", "4x"}) {
        const Picture gl = capture("--headless-opengl", scale, runs.root / scale);
        ASSERT_EQ(gl.width, sw.width) << scale;
        ASSERT_EQ(gl.height, sw.height) << scale;
        int differ = 0;
        for (size_t i = 0; i < sw.rgb.size() && i < gl.rgb.size(); ++i) differ += sw.rgb[i] != gl.rgb[i];
        EXPECT_EQ(differ, 0) << scale;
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
