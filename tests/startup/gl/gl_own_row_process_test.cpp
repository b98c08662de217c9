// Textured draws whose rows read words of their own row (the own_row
// fixture: a sprite and a triangle whose pixels read the word left of them,
// a sprite kept to its own rows by a texture window, an 8-bit sprite whose
// palette is the row it draws) are drawn by the GPU in runs, each after the
// runs left of it are packed. The frames equal the software run's at 1x and
// 4x, and nothing is left to the rasteriser.
#include <gtest/gtest.h>

#include <cstring>

#include "kestravo_process.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

// The fixture draws from about frame 19 (the boot's first read waits for the
// far seek from the start of the disc).
constexpr int kOwnRowFirst = 23, kOwnRowLast = 26;

// A smeared row is a batch and a pack a pixel: thousands of tiny scenes a
// frame, each of which wakes every llvmpipe thread. On one thread the run
// takes a few seconds; with a thread a core it ran past a minute on a loaded host.
std::map<std::string, std::string> own_row_env(const InstallTree& tree) {
    return {{"HOME", (tree.root / "home").string()},
            {"PATH", "/usr/bin:/bin"},
            {"GALLIUM_DRIVER", "llvmpipe"},
            {"LP_NUM_THREADS", "0"}};
}

// The fixture's frames kOwnRowFirst..kOwnRowLast under `mode` at `scale`, into `out`.
void capture_own_row(const char* mode, const char* scale, const fs::path& out) {
    InstallTree tree;
    const fs::path install = tree.shared / "install", exe = tree.install(install);
    write_text(install / "settings.toml", std::string("[video]\ninternal_resolution = \"") + scale + "\"\n");
    write_bios(tree.root, "bios.rom");
    write_program_disc(tree.root, "disc.iso", fixture_program("own_row.exe", 1000000));
    fs::create_directories(out);
    const RunResult r =
        run_program(exe,
                    {mode, "--bios", "bios.rom", "--disc", "disc.iso", "--memcard-dir", "cards", "--capture-out",
                     out.string(), "--capture-from", std::to_string(kOwnRowFirst), "--capture-to",
                     std::to_string(kOwnRowLast), "--exit-at-frame", std::to_string(kOwnRowLast + 1)},
                    own_row_env(tree), tree.root);
    EXPECT_EQ(r.exit_code, 0) << mode << " " << scale << r.out << r.err;
}

fs::path own_row_frame_file(const fs::path& dir, int frame) {
    char leaf[32];
    std::snprintf(leaf, sizeof leaf, "frame_%06d.png", frame);
    return dir / leaf;
}

TEST(GlOwnRowProcess, FramesEqualTheSoftwareRun) {
    InstallTree frames;
    capture_own_row("--headless", "1x", frames.root / "software");
    // The first sprite smears its first column along each of its rows.
    const Picture first = read_png(own_row_frame_file(frames.root / "software", kOwnRowFirst));
    ASSERT_EQ(first.width, 320);
    int smeared = 0;
    for (int y = 150; y < 158; ++y)
        for (int x = 9; x < 56; ++x) smeared += std::memcmp(first.at(x, y), first.at(8, y), 3) == 0;
    EXPECT_EQ(smeared, 8 * 47);
    for (const char* scale : {"1x", "4x"}) {
        SCOPED_TRACE(scale);
        const fs::path out = frames.root / (std::string("opengl_") + scale);
        capture_own_row("--headless-opengl", scale, out);
        for (int f = kOwnRowFirst; f <= kOwnRowLast; ++f) {
            const std::string gl = read_text(own_row_frame_file(out, f));
            EXPECT_FALSE(gl.empty()) << f;
            EXPECT_TRUE(gl == read_text(own_row_frame_file(frames.root / "software", f))) << "frame " << f;
        }
    }
}

// Every textured draw of the fixture was the GPU's: none read back, drawn in
// software and uploaded, and both VRAM copies agree.
TEST(GlOwnRowProcess, NoDrawIsLeftToTheRasteriser) {
    InstallTree tree;
    const fs::path install = tree.shared / "install", exe = tree.install(install);
    write_text(install / "settings.toml", "[video]\ninternal_resolution = \"2x\"\n");
    write_bios(tree.root, "bios.rom");
    write_program_disc(tree.root, "disc.iso", fixture_program("own_row.exe", 1000000));
    kvtest::KestravoProcess proc;
    std::vector<std::string> env;
    for (const auto& [k, v] : own_row_env(tree)) env.push_back(k + "=" + v);
    proc.start({exe.string(), "--headless-opengl", "--bios", "bios.rom", "--disc", "disc.iso", "--memcard-dir", "cards",
                "--debug-port", std::to_string(proc.port())},
               env, tree.root, tree.root / "run.log");
    // The fixture draws from about frame 19; a smeared row costs a batch a
    // pixel, so a few frames are enough and many run long on a loaded host.
    ASSERT_TRUE(proc.reach_frame(30)) << read_text(tree.root / "run.log");
    const nlohmann::json j = proc.ask(std::string(R"({"id":7,"cmd":"gl_coherence","tail":0,"frames":8})"));
    proc.quit_and_reap("{\"id\":99,\"cmd\":\"quit\"}");
    EXPECT_EQ(j.value("textured_software_draws", uint64_t(99)), 0u) << j.dump();
    // No drawing slot left a draw to the rasteriser.
    ASSERT_TRUE(j.contains("software_slots")) << j.dump();
    EXPECT_TRUE(j["software_slots"].empty()) << j.dump();
    const nlohmann::json& drawn = j["textured_gpu_draws"];
    EXPECT_GE(drawn.value("sprites", uint64_t(0)), 3u * 5u) << j.dump();
    EXPECT_GE(drawn.value("triangles", uint64_t(0)), 5u) << j.dump();
    // Runs drawn alone: a smeared row is one run a pixel, so a frame has
    // more runs than the draws' 34 rows.
    uint64_t runs = 0;
    for (const auto& site : j["tex_batch_sites"])
        if (site.value("site", 0) == 5096) runs = site.value("count", uint64_t(0));
    EXPECT_GE(runs, 5u * 8u * 47u) << j.dump();
    EXPECT_EQ(j["per_frame"].value("ensure", 0.0), 0.0) << j.dump();
    EXPECT_EQ(j["per_frame"].value("flush", 0.0), 0.0) << j.dump();
    EXPECT_EQ(j.value("vram_diff", uint64_t(99)), 0u) << j.dump();
}

}  // namespace
