// A movie between two 15-bit scenes under OpenGL: the fixture disc sends
// frame-sized pictures into the scanout area of a 24-bit display (kept off
// the GPU copy meanwhile), then shows 15-bit again and draws over what the
// movie left (a half-transparent rectangle, copies, a smear). Every captured
// frame, and the VRAM dump after the switch back, equal the software run's;
// the GPU copy agrees with CPU VRAM.
#include <gtest/gtest.h>
#include <unistd.h>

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

MovieRun run_movie(const InstallTree& tree, const fs::path& dir, const fs::path& exe, bool opengl) {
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

    const MovieRun sw = run_movie(tree, dir, exe, false), gl = run_movie(tree, dir, exe, true);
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

namespace {

// The 15-bit scene's probes, in display pixels: inside the shaded triangle,
// on its upper edge and on the fill beside it.
struct Probe {
    const char* name;
    int x, y;
};
constexpr Probe kProbes[] = {{"triangle", 145, 100}, {"triangle_edge", 120, 60}, {"fill", 300, 220}};

struct FlipRun {
    Picture back;  // the display of the loaded run once it is 15-bit again
    // OpenGL, while the display is 24-bit before the save and after the
    // load: VRAM words the GPU copy lacks and CPU uploads flushed to it a
    // frame (the movie's pictures stay in CPU VRAM, so none); and the words
    // it lacks once the display is 15-bit again.
    uint64_t diff_saved = 0, diff_loaded = 0, diff_back = 99;
    double flush_saved = -1, flush_loaded = -1;
    int loaded_depth24 = -1;
    std::string log;
};

// Where disc_depth_flip keeps the word that asks for its display's depth.
uint32_t depth_word(const std::vector<uint8_t>& exe) {
    const auto word = [&](size_t i) {
        return uint32_t(exe[i]) | uint32_t(exe[i + 1]) << 8 | uint32_t(exe[i + 2]) << 16 | uint32_t(exe[i + 3]) << 24;
    };
    for (size_t i = 0x800; i + 8 <= exe.size(); i += 4)
        if (word(i) == 0x5044564Bu) return word(0x18) + uint32_t(i - 0x800) + 4;  // "KVDP", after the header
    return 0;
}

// disc_depth_flip as a title: its display asked to turn 24-bit, a state
// saved, the display asked back to 15-bit, the state loaded (24-bit again,
// as the loaded program's word asks), the display asked to 15-bit again.
FlipRun flip_run(bool opengl) {
    InstallTree tree;
    const fs::path dir = tree.shared / "install", exe = tree.install(dir);
    fs::create_directories(tree.root / "home");
    write_fixture_title(dir, "disc_depth_flip.exe", "");
    const uint32_t ask_at = depth_word(fixture_program("disc_depth_flip.exe", 1000000));
    FlipRun r;
    {
        kvtest::KestravoProcess k;
        k.start({exe.string(), opengl ? "--headless-opengl" : "--headless", "--bios", (dir / "bios.rom").string(),
                 "--memcard-dir", (tree.root / "cards").string(), "--debug-port", std::to_string(k.port())},
                {"HOME=" + (tree.root / "home").string(), "PATH=/usr/bin:/bin", "PSX_DEBUG_SERVER=1",
                 "GALLIUM_DRIVER=llvmpipe", "PSX_INTERNAL_RESOLUTION=1x"},
                tree.root, tree.root / "run.log");
        const auto settled = [&](int generation) {
            for (int i = 0; i < 1000; ++i) {
                const nlohmann::json st = k.ask(std::string(R"({"cmd":"savestate_status"})"));
                if (st.value("pending", 1) == 0 && st.value("generation", 0) >= generation) return true;
                usleep(10000);
            }
            return false;
        };
        const auto frame = [&] { return k.ask(std::string(R"({"cmd":"frame"})")).value("frame", uint64_t(0)); };
        const auto depth24 = [&] { return k.ask(std::string(R"({"cmd":"gpu_state"})")).value("depth24", -1); };
        // The display asked to show `want` (again each frame: the program
        // may not have loaded yet) and frames on until it does, then eight
        // more (the events of the switch, or of the load, are older than the
        // last three).
        const auto ask_depth = [&](int want) {
            char req[96];
            std::snprintf(req, sizeof req, R"({"cmd":"write_ram","addr":"0x%08X","val":"%02X"})", ask_at, want);
            return k.ask(std::string(req)).value("ok", false);
        };
        const auto until = [&](int want) {
            for (int i = 0; i < 600; ++i) {
                if (!ask_depth(want)) return false;
                if (depth24() == want) return k.reach_frame(frame() + 8);
                if (!k.reach_frame(frame() + 1)) return false;
            }
            return false;
        };
        // The GPU copy's state and its last three frames' events.
        const auto coherence = [&](uint64_t* differ, double* flushes) {
            if (!opengl) return;
            const nlohmann::json j = k.ask(std::string(R"({"cmd":"gl_coherence","tail":0,"frames":3})"));
            *differ = j.value("vram_diff", uint64_t(99));
            if (flushes) *flushes = j.contains("per_frame") ? j["per_frame"].value("flush", 0.0) : -1.0;
        };
        const auto fail = [&](const char* what) {
            r.log = std::string(what) + "\n" + read_text(tree.root / "run.log");
            return r;
        };
        if (!ask_at || !k.reach_frame(10) || !until(1)) return fail("the display never turned 24-bit");
        coherence(&r.diff_saved, &r.flush_saved);
        if (!k.ask(std::string(R"({"cmd":"savestate","slot":0,"op":"save"})")).value("ok", false) || !settled(1))
            return fail("no save");
        if (!until(0)) return fail("the display never turned 15-bit");
        if (!k.ask(std::string(R"({"cmd":"savestate","slot":0,"op":"load"})")).value("ok", false) || !settled(2))
            return fail("no load");
        if (!k.reach_frame(frame() + 8)) return fail("no frames after the load");
        r.loaded_depth24 = depth24();
        coherence(&r.diff_loaded, &r.flush_loaded);
        if (!until(0)) return fail("the loaded display never turned 15-bit");
        coherence(&r.diff_back, nullptr);
        const nlohmann::json sh = k.ask(std::string(R"({"cmd":"screenshot","path":"back.png"})"));
        const fs::path p = sh.value("path", "");
        if (sh.value("ok", false)) r.back = read_png(p.is_absolute() ? p : tree.root / p);
        k.quit_and_reap("{\"id\":99,\"cmd\":\"quit\"}");
    }
    r.log = read_text(tree.root / "run.log");
    return r;
}

std::array<uint8_t, 3> pixel(const Picture& p, int x, int y) {
    const uint8_t* v = p.at(x, y);
    return {v[0], v[1], v[2]};
}

// A state saved while the display showed 24-bit colour, loaded after the
// program turned it 15-bit: the loaded display is 24-bit again and the
// renderer hears of it with the load (the movie's pictures stay in CPU VRAM,
// as they did before the save, instead of reaching the GPU copy), then
// 15-bit as the program goes on (the GPU copy takes them back) and drawn as
// the software renderer draws it.
TEST(GlMovieProcess, AStateSavedAt24BitLoadedInto15BitAndBackDrawsAsSoftware) {
    const FlipRun sw = flip_run(false), gl = flip_run(true);
    ASSERT_GT(sw.back.width, 0) << sw.log;
    ASSERT_GT(gl.back.width, 0) << gl.log;
    EXPECT_EQ(sw.loaded_depth24, 1);
    EXPECT_EQ(gl.loaded_depth24, 1);
    EXPECT_GT(gl.diff_saved, 0u) << "the saving run kept the movie in CPU VRAM";
    EXPECT_EQ(gl.flush_saved, 0.0) << "and sent none of it to the GPU copy";
    EXPECT_GT(gl.diff_loaded, 0u) << "the loaded run keeps it there too";
    EXPECT_EQ(gl.flush_loaded, 0.0) << "and sends none of it to the GPU copy";
    EXPECT_EQ(gl.diff_back, 0u) << "back at 15-bit both copies agree";
    for (const Probe& p : kProbes) EXPECT_EQ(pixel(gl.back, p.x, p.y), pixel(sw.back, p.x, p.y)) << p.name;
    EXPECT_NE(pixel(sw.back, 145, 100), pixel(sw.back, 300, 220)) << "the triangle apart from the fill";
}

}  // namespace
