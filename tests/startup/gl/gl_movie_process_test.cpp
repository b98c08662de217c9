// A movie between two 15-bit scenes under OpenGL: the fixture disc sends
// frame-sized pictures into the scanout area of a 24-bit display (kept off
// the GPU copy meanwhile), then shows 15-bit again and draws over what the
// movie left (a half-transparent rectangle, copies, a smear). Every captured
// frame, and the VRAM dump after the switch back, equal the software run's;
// the GPU copy agrees with CPU VRAM.
#include <gtest/gtest.h>

#include <array>
#include <set>

#include "kestravo_process.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

// Frames 1..kLast are compared; the debug requests come two frames later
// (the program's last scene is still from its 26th frame on), and the run is
// quit after them.
constexpr int kLast = 80;

struct MovieRun {
    std::vector<Picture> frames;  // 1..kLast
    std::string dump;  // dump_buffer's PNG, as bytes
    nlohmann::json coherence;  // gl_coherence (OpenGL only)
    std::string log;
};

MovieRun run(const InstallTree& tree, const fs::path& dir, const fs::path& exe, bool opengl) {
    const fs::path out = tree.root / (opengl ? "gl" : "sw");
    fs::create_directories(out);
    MovieRun r;
    {
        kvtest::KestravoProcess k;
        k.start({exe.string(), opengl ? "--headless-opengl" : "--headless", "--bios", (dir / "bios.rom").string(),
                 "--disc", (dir / "movie.iso").string(), "--capture-out", out.string(), "--capture-from", "1",
                 "--capture-to", "100000", "--debug-port", std::to_string(k.port())},
                {"HOME=" + (tree.root / "home").string(), "PATH=/usr/bin:/bin", "PSX_DEBUG_SERVER=1",
                 "GALLIUM_DRIVER=llvmpipe"},
                out, out / "run.log");
        if (!k.reach_frame(kLast + 2, 3000, "{\"id\":1,\"cmd\":\"frame\"}")) {
            r.log = "frame " + std::to_string(kLast + 2) + " never reached\n" + read_text(out / "run.log");
            return r;
        }
        const nlohmann::json d = k.ask(std::string(R"({"id":2,"cmd":"dump_buffer","path":"vram.png"})"));
        if (d.value("ok", false)) r.dump = read_text(out / "vram.png");
        // The band's first rows, where the movie's last picture stays.
        if (opengl) r.coherence = k.ask(std::string(R"({"id":3,"cmd":"gl_coherence","peek":[240,0,16,4]})"));
    }
    r.log += read_text(out / "run.log");
    for (int n = 1; n <= kLast; ++n) {
        char leaf[32];
        std::snprintf(leaf, sizeof leaf, "frame_%06d.png", n);
        r.frames.push_back(read_png(out / leaf));
    }
    return r;
}

// The 15-bit colour word as a captured pixel.
std::array<uint8_t, 3> rgb_of(unsigned c) {
    auto e = [](unsigned v) { return uint8_t(v << 3 | v >> 2); };
    return {e(c & 31), e((c >> 5) & 31), e((c >> 10) & 31)};
}

TEST(GlMovieProcess, BackFrom24BitTheMovieStaysOnBothCopies) {
    InstallTree tree;
    const fs::path dir = tree.shared / "install", exe = tree.install(dir);
    fs::create_directories(tree.root / "home");
    write_bios(dir, "bios.rom");
    write_program_disc(dir, "movie.iso", fixture_program("disc_movie_back.exe", 100000));

    const MovieRun sw = run(tree, dir, exe, false), gl = run(tree, dir, exe, true);
    ASSERT_EQ(sw.frames.size(), size_t(kLast)) << sw.log;
    ASSERT_EQ(gl.frames.size(), size_t(kLast)) << gl.log;
    std::set<std::vector<uint8_t>> distinct;
    for (int n = 0; n < kLast; ++n) {
        ASSERT_EQ(gl.frames[n].width, sw.frames[n].width) << "frame " << n + 1;
        EXPECT_TRUE(gl.frames[n].rgb == sw.frames[n].rgb) << "frame " << n + 1;
        distinct.insert(sw.frames[n].rgb);
    }
    EXPECT_GE(distinct.size(), 8u) << "the 15-bit scene, movie pictures and the scene after";

    // After the switch back the screen shows the movie's last picture as
    // 15-bit words (picture 23's seed), under the copied textures and the
    // half-transparent rectangle.
    const Picture& last = sw.frames.back();
    const unsigned seed = 23 * 0x0923u, x = 300, y = 200;
    const std::array<uint8_t, 3> want = rgb_of((seed + (x * 0x0421u ^ y * 0x1111u)) & 0x7FFF);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), last.at(x, y))) << "movie pixel";
    EXPECT_TRUE(std::equal(last.at(210, 20), last.at(210, 20) + 3,
                           rgb_of((0x1234 + (10 * 0x0421u ^ 4 * 0x1111u)) & 0x7FFF).begin()))
        << "texture uploaded before the movie";
    EXPECT_TRUE(std::equal(last.at(226, 20), last.at(226, 20) + 3,
                           rgb_of((0x4321 + (10 * 0x0421u ^ 4 * 0x1111u)) & 0x7FFF).begin()))
        << "texture uploaded just before the switch";

    ASSERT_FALSE(sw.dump.empty()) << sw.log;
    EXPECT_TRUE(gl.dump == sw.dump) << "dump_buffer after the switch back";
    EXPECT_EQ(gl.coherence.value("vram_diff", uint64_t(99)), 0u) << gl.coherence.dump();
    EXPECT_EQ(gl.coherence.value("vram_diff_box", nlohmann::json()), nlohmann::json({1024, 512, -1, -1}));
    EXPECT_TRUE(gl.coherence.value("vram_diff_samples", nlohmann::json(1)).empty()) << gl.coherence.dump();
    const nlohmann::json peek = gl.coherence.value("peek", nlohmann::json::array());
    ASSERT_EQ(peek.size(), 64u) << gl.coherence.dump();
    for (int i = 0; i < 64; ++i) {
        const unsigned px = 240 + i % 16, py = i / 16;
        EXPECT_EQ(peek[i].get<unsigned>(), (seed + (px * 0x0421u ^ py * 0x1111u)) & 0xFFFF) << px << "," << py;
    }
}

// The movie's 24-bit frames reach an OpenGL window as CPU images: the
// player's movie filter and chroma smoothing reach the renderer, and the
// smoothing runs on every movie frame presented (none without it).
TEST(GlMovieProcess, MovieFramesTakeThePlayersFilterAndChromaSmoothing) {
    const struct {
        const char* name;
        const char* settings;
        int filter, chroma;
    } cases[] = {
        {"defaults", "", 0, 0},
        {"bicubic_and_smoothed", "[video]\nfmv_filter = \"bicubic\"\nfmv_chroma_smoothing = true\n", 3, 1},
        {"sharp_without_smoothing", "[video]\nfmv_filter = \"sharp\"\n", 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallTree tree;
        const fs::path dir = tree.shared / "install", exe = tree.install(dir);
        fs::create_directories(tree.root / "home");
        write_bios(dir, "bios.rom");
        write_program_disc(dir, "movie.iso", fixture_program("disc_movie_back.exe", 100000));
        if (*c.settings) write_text(dir / "settings.toml", c.settings);
        kvtest::KestravoProcess k;
        k.start({exe.string(), "--hidden-window", "--renderer", "opengl", "--bios", (dir / "bios.rom").string(),
                 "--disc", (dir / "movie.iso").string(), "--debug-port", std::to_string(k.port())},
                {"HOME=" + (tree.root / "home").string(), "PATH=/usr/bin:/bin", "PSX_DEBUG_SERVER=1",
                 "GALLIUM_DRIVER=llvmpipe"},
                tree.root, tree.root / "run.log");
        ASSERT_TRUE(k.reach_frame(kLast + 2, 3000, "{\"id\":1,\"cmd\":\"frame\"}")) << read_text(tree.root / "run.log");
        const nlohmann::json j = k.ask(std::string(R"({"id":2,"cmd":"gl_coherence","tail":0})"));
        ASSERT_TRUE(j.value("context", false)) << j.dump() << read_text(tree.root / "run.log");
        EXPECT_EQ(j["settings"].value("fmv_filter", -1), c.filter) << j.dump();
        EXPECT_EQ(j["settings"].value("fmv_chroma_smoothing", -1), c.chroma) << j.dump();
        const uint64_t smoothed = j["present"].value("fmv_chroma_frames", uint64_t(99));
        if (c.chroma) EXPECT_GT(smoothed, 0u) << j.dump();
        else EXPECT_EQ(smoothed, 0u) << j.dump();
        k.quit_and_reap("{\"id\":99,\"cmd\":\"quit\"}");
    }
}

}  // namespace
