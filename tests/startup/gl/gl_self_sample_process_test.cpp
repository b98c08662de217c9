// Textured primitives whose texture page or palette lies in the area they
// draw (the self_sample fixture: a sprite and a blended triangle over the
// page they read, a 4-bit triangle whose palette sits inside its box) are
// drawn by the GPU from the raw copy as it was before them; a sprite and a
// triangle that read rows they drew themselves are drawn a row at a time.
// The frames equal the software run's at 1x and 4x, and nothing is left to
// the rasteriser; the blends read their destination in place.
#include <gtest/gtest.h>

#include <cstring>

#include "kestravo_process.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

// The fixture draws from about frame 19 (the boot's first read waits for the
// far seek from the start of the disc).
constexpr int kSelfSampleFirst = 23, kSelfSampleLast = 28;

std::map<std::string, std::string> self_sample_env(const InstallTree& tree) {
    return {{"HOME", (tree.root / "home").string()}, {"PATH", "/usr/bin:/bin"}, {"GALLIUM_DRIVER", "llvmpipe"}};
}

// The fixture's frames kSelfSampleFirst..kSelfSampleLast under `mode` at `scale`, into `out`.
void capture_self_sample(const char* mode, const char* scale, const fs::path& out) {
    InstallTree tree;
    const fs::path install = tree.shared / "install", exe = tree.install(install);
    write_text(install / "settings.toml", std::string("[video]\ninternal_resolution = \"") + scale + "\"\n");
    write_bios(tree.root, "bios.rom");
    write_program_disc(tree.root, "disc.iso", fixture_program("self_sample.exe", 1000000));
    fs::create_directories(out);
    const RunResult r =
        run_program(exe,
                    {mode, "--bios", "bios.rom", "--disc", "disc.iso", "--memcard-dir", "cards", "--capture-out",
                     out.string(), "--capture-from", std::to_string(kSelfSampleFirst), "--capture-to",
                     std::to_string(kSelfSampleLast), "--exit-at-frame", std::to_string(kSelfSampleLast + 1)},
                    self_sample_env(tree), tree.root);
    EXPECT_EQ(r.exit_code, 0) << mode << " " << scale << r.out << r.err;
}

fs::path self_sample_frame_file(const fs::path& dir, int frame) {
    char leaf[32];
    std::snprintf(leaf, sizeof leaf, "frame_%06d.png", frame);
    return dir / leaf;
}

TEST(GlSelfSampleProcess, FramesEqualTheSoftwareRun) {
    InstallTree frames;
    capture_self_sample("--headless", "1x", frames.root / "software");
    // The sprite at (120, 130) shows the quad drawn at (0, 0) this frame,
    // not the fill under it (as at (100, 200)).
    const Picture first = read_png(self_sample_frame_file(frames.root / "software", kSelfSampleFirst));
    ASSERT_EQ(first.width, 320);
    int same = 0, shaded = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            same += std::memcmp(first.at(x, y), first.at(120 + x, 130 + y), 3) == 0;
            shaded += std::memcmp(first.at(120 + x, 130 + y), first.at(100, 200), 3) != 0;
        }
    EXPECT_EQ(same, 64 * 64);
    EXPECT_GT(shaded, 4000);
    // The sprite at (0, 72) repeats its own first rows 32 rows down: quad
    // rows 40-63 again from its row 32.
    int repeated = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 64; ++x) repeated += std::memcmp(first.at(x, 40 + y), first.at(x, 72 + 32 + y), 3) == 0;
    EXPECT_EQ(repeated, 24 * 64);
    for (const char* scale : {"1x", "4x"}) {
        SCOPED_TRACE(scale);
        const fs::path out = frames.root / (std::string("opengl_") + scale);
        capture_self_sample("--headless-opengl", scale, out);
        for (int f = kSelfSampleFirst; f <= kSelfSampleLast; ++f) {
            const std::string gl = read_text(self_sample_frame_file(out, f));
            EXPECT_FALSE(gl.empty()) << f;
            EXPECT_TRUE(gl == read_text(self_sample_frame_file(frames.root / "software", f))) << "frame " << f;
        }
    }
}

// Every textured draw of the fixture was the GPU's: none read back, drawn in
// software and uploaded, and both VRAM copies agree.
TEST(GlSelfSampleProcess, NoDrawIsLeftToTheRasteriser) {
    InstallTree tree;
    const fs::path install = tree.shared / "install", exe = tree.install(install);
    write_text(install / "settings.toml", "[video]\ninternal_resolution = \"4x\"\n");
    write_bios(tree.root, "bios.rom");
    write_program_disc(tree.root, "disc.iso", fixture_program("self_sample.exe", 1000000));
    kvtest::KestravoProcess proc;
    std::vector<std::string> env;
    for (const auto& [k, v] : self_sample_env(tree)) env.push_back(k + "=" + v);
    proc.start({exe.string(), "--headless-opengl", "--bios", "bios.rom", "--disc", "disc.iso", "--memcard-dir", "cards",
                "--debug-port", std::to_string(proc.port())},
               env, tree.root, tree.root / "run.log");
    ASSERT_TRUE(proc.reach_frame(40)) << read_text(tree.root / "run.log");
    const nlohmann::json j = proc.ask(std::string(R"({"id":7,"cmd":"gl_coherence","tail":0,"frames":8})"));
    proc.quit_and_reap("{\"id\":99,\"cmd\":\"quit\"}");
    EXPECT_EQ(j.value("textured_software_draws", uint64_t(99)), 0u) << j.dump();
    // The blended triangles read their destination in place (llvmpipe has framebuffer fetch).
    EXPECT_GT(j.value("dest_fetch_batches", uint64_t(0)), 0u) << j.dump();
    const nlohmann::json& drawn = j["textured_gpu_draws"];
    EXPECT_GE(drawn.value("sprites", uint64_t(0)), 16u) << j.dump();
    EXPECT_GE(drawn.value("triangles", uint64_t(0)), 16u) << j.dump();
    // Rows drawn alone, each after the rows above it were packed.
    uint64_t rows = 0;
    for (const auto& site : j["tex_batch_sites"])
        if (site.value("site", 0) == 5096) rows = site.value("count", uint64_t(0));
    EXPECT_GE(rows, 8u * 128u) << j.dump();
    EXPECT_EQ(j["per_frame"].value("ensure", 0.0), 0.0) << j.dump();
    EXPECT_EQ(j["per_frame"].value("flush", 0.0), 0.0) << j.dump();
    EXPECT_GT(j["per_frame"].value("pack", 0.0), 0.0) << j.dump();
    EXPECT_EQ(j.value("vram_diff", uint64_t(99)), 0u) << j.dump();
}

}  // namespace
