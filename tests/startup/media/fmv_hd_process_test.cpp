// FMV HD replacement through the program: a disc whose program plays a
// 24-bit "movie" (four pictures in a loop) is captured; the pack tool turns
// the distinct pictures into an HD set (index.bin signatures, frames at
// twice the size); with PSX_FMV_HD_DIR naming the set, the presented frames
// are the HD ones, and the debug server's fmv_hd counts them. The current
// index ties each frame to the disc sector it is streamed from; the legacy
// one (signatures only) is read only with PSX_FMV_HD_LEGACY=1.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <map>

#include "kestravo_process.h"
#include "startup_process.h"
#include "texture_files.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

// From frame 25 the movie is on screen, also when its first sector
// waits for the far seek from the start of the disc.
constexpr int kFirst = 25, kLast = 60;

struct MovieFixture {
    InstallTree tree;
    fs::path dir = tree.shared / "install", exe = tree.install(dir);
    explicit MovieFixture(const std::string& program = "disc_movie.exe") {
        fs::create_directories(tree.root / "home");
        write_bios(dir, "bios.rom");
        write_program_disc(dir, "movie.iso", fixture_program(program, 5000));
    }
    std::vector<std::string> args(const fs::path& capture) const {
        return {"--headless",
                "--bios",
                (dir / "bios.rom").string(),
                "--disc",
                (dir / "movie.iso").string(),
                "--capture-out",
                capture.string(),
                "--capture-from",
                std::to_string(kFirst),
                "--capture-to",
                std::to_string(kLast),
                "--exit-at-frame",
                std::to_string(kLast + 1)};
    }
    // A run that lives until the debug server is asked, however fast it
    // runs: its capture (which presents every frame and ends the run with
    // its last one) starts long after the movie.
    std::vector<std::string> live_args(const fs::path& capture, int port) const {
        return {exe.string(),      "--headless",
                "--bios",          (dir / "bios.rom").string(),
                "--disc",          (dir / "movie.iso").string(),
                "--capture-out",   capture.string(),
                "--capture-from",  "1",
                "--capture-every", "1000",
                "--capture-to",    "5000",
                "--debug-port",    std::to_string(port)};
    }
    static fs::path frame(const fs::path& capture, int n) {
        char leaf[32];
        std::snprintf(leaf, sizeof leaf, "frame_%06d.png", n);
        return capture / leaf;
    }
};

struct SetCase {
    const char* name;
    const char* program;
    std::vector<std::string> tool_args;  // besides the frames, movie, scale and output
    std::vector<std::string> env;  // besides the set's folder
    bool streamed;  // the movie's pictures come with their sectors
    bool shown;  // the set's frames are presented
};

// disc_movie_stream reads picture p's sector 16 + 2p before drawing it; the
// set names those sectors. disc_movie reads none, so only the legacy index
// (no sectors) can follow it.
const SetCase kSetCases[] = {
    {"SectorsFromTheDisc", "disc_movie_stream.exe", {"--lba", "16:2"}, {}, true, true},
    // The same pictures tied to another stretch of the disc are never shown.
    {"SectorsOfAnotherStretch", "disc_movie_stream.exe", {"--lba", "100:2"}, {}, true, false},
    {"LegacyIndex", "disc_movie.exe", {"--legacy"}, {"PSX_FMV_HD_LEGACY=1"}, false, true},
};

class FmvHdSets : public ::testing::TestWithParam<SetCase> {};

TEST_P(FmvHdSets, TheMovieIsPresentedFromItsHdSet) {
    const SetCase& c = GetParam();
    MovieFixture fx(c.program);
    const fs::path plain = fx.tree.root / "plain";
    fs::create_directories(plain);
    const RunResult r = run_program(fx.exe, fx.args(plain),
                                    {{"HOME", (fx.tree.root / "home").string()}, {"PATH", "/usr/bin:/bin"}}, plain);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // The movie's distinct pictures, in the order it shows them.
    const fs::path refs = fx.tree.root / "refs";
    fs::create_directories(refs);
    std::vector<std::vector<uint8_t>> seen;
    for (int n = kFirst; n <= kLast; ++n) {
        const Picture p = read_png(MovieFixture::frame(plain, n));
        ASSERT_EQ(p.width, 320) << n;
        if (std::find(seen.begin(), seen.end(), p.rgb) != seen.end()) continue;
        seen.push_back(p.rgb);
        fs::copy_file(MovieFixture::frame(plain, n), refs / (std::to_string(seen.size()) + ".png"));
    }
    ASSERT_EQ(seen.size(), 4u) << "four pictures";

    const fs::path set = fx.tree.root / "fmv";
    std::vector<std::string> tool = {"--fmv-frames", refs.string(), "--movie", "intro", "--scale", "2"};
    tool.insert(tool.end(), c.tool_args.begin(), c.tool_args.end());
    tool.push_back(set.string());
    const RunResult made = run_program(KV_MKTEXPACK_BIN, tool, {{"PATH", "/usr/bin:/bin"}}, fx.tree.root);
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
    EXPECT_NE(made.out.find("index.bin (4 frames, 320x240, grid 8)"), std::string::npos) << made.out;
    EXPECT_EQ(read_text(set / "liste.txt"), "intro\n");

    const fs::path hd = fx.tree.root / "hd";
    fs::create_directories(hd);
    std::map<std::string, std::string> env = {
        {"HOME", (fx.tree.root / "home").string()}, {"PATH", "/usr/bin:/bin"}, {"PSX_FMV_HD_DIR", set.string()}};
    for (const std::string& e : c.env) env[e.substr(0, e.find('='))] = e.substr(e.find('=') + 1);
    const RunResult shown = run_program(fx.exe, fx.args(hd), env, hd);
    ASSERT_EQ(shown.exit_code, 0) << shown.out << shown.err;
    {
        kvtest::KestravoProcess k;
        std::vector<std::string> live = {"PSX_DEBUG_SERVER=1"};
        for (const auto& [name, value] : env) live.push_back(name + "=" + value);
        const fs::path later = fx.tree.root / "later";
        fs::create_directories(later);
        k.start(fx.live_args(later, k.port()), live, later, fx.tree.root / "hd.log");
        ASSERT_TRUE(k.reach_frame(kLast + 2, 3000, "{\"id\":1,\"cmd\":\"frame\"}"))
            << read_text(fx.tree.root / "hd.log");
        // The set's workers decode beside the run: wait for the first shown
        // HD frame (the movie loops for thousands of frames).
        nlohmann::json j = k.ask(std::string("{\"id\":2,\"cmd\":\"fmv_hd\"}"));
        for (int i = 0; c.shown && j.value("hd_frames", 0) == 0 && i < 1500; ++i) {
            usleep(20000);
            j = k.ask(std::string("{\"id\":2,\"cmd\":\"fmv_hd\"}"));
        }
        EXPECT_EQ(j.value("enabled", 0), 1) << j.dump();
        EXPECT_EQ(j.value("movies", 0), 1) << j.dump();
        if (!c.shown) {
            EXPECT_EQ(j.value("hd_frames", 1), 0) << j.dump();
            EXPECT_GT(j.value("misses", 0), 0) << j.dump();
        } else {
            EXPECT_GT(j.value("hd_frames", 0), 0) << j.dump();
            EXPECT_EQ(j.value("misses", 1), 0) << j.dump() << read_text(fx.tree.root / "hd.log");
        }
        if (c.streamed) {
            // The last frame came from one of the pictures' sectors (or the
            // one a read delivers before its pause).
            EXPECT_GE(j.value("delivered_lba", 0), 16) << j.dump();
            EXPECT_LT(j.value("delivered_lba", 0), 24) << j.dump();
        }
    }
    if (!c.shown) {
        for (int n = kFirst; n <= kLast - 10; ++n) EXPECT_EQ(read_png(MovieFixture::frame(hd, n)).width, 320) << n;
        return;
    }
    // Presented frames are the HD pictures: twice the size, each pixel the
    // plain run's pixel of the same frame, or of the picture just before it
    // (the set shows the newest ready frame less than one picture back while
    // its workers still decode the wanted one, so which one depends on the
    // host).
    auto picture_of = [&](const Picture& q) { return int(std::find(seen.begin(), seen.end(), q.rgb) - seen.begin()); };
    auto scaled_from = [](const Picture& q, const Picture& p) {
        for (int y = 0; y < 240; y += 7)
            for (int x = 0; x < 320; x += 7)
                if (!std::equal(q.at(x, y), q.at(x, y) + 3, p.at(2 * x, 2 * y))) return false;
        return true;
    };
    std::vector<Picture> pictures;
    for (size_t i = 0; i < seen.size(); ++i) pictures.push_back(read_png(refs / (std::to_string(i + 1) + ".png")));
    int hd_frames = 0, current = 0, current_or_previous = 0;
    for (int n = kFirst; n <= kLast - 10; ++n) {
        const Picture p = read_png(MovieFixture::frame(hd, n));
        if (p.width != 640) continue;
        ++hd_frames;
        ASSERT_EQ(p.height, 480);
        const int at = picture_of(read_png(MovieFixture::frame(plain, n)));
        ASSERT_LT(at, int(pictures.size())) << n;
        const bool now = scaled_from(pictures[size_t(at)], p);
        current += now;
        current_or_previous += now || (at > 0 && scaled_from(pictures[size_t(at - 1)], p));
    }
    EXPECT_GT(hd_frames, 0) << "the set's frames are decoded ahead";
    EXPECT_GT(current, 0) << "the HD picture of the frame shown";
    EXPECT_EQ(current_or_previous, hd_frames) << "never a picture other than the frame's or the one before";
}

INSTANTIATE_TEST_SUITE_P(Indexes, FmvHdSets, ::testing::ValuesIn(kSetCases),
                         [](const ::testing::TestParamInfo<SetCase>& i) { return std::string(i.param.name); });

// Without PSX_FMV_HD_DIR the set is the folder fmv_hd beside the program.
TEST(FmvHdProcess, TheSetBesideTheProgramIsFoundWithoutTheVariable) {
    MovieFixture fx;
    const fs::path refs = fx.tree.root / "refs";
    fs::create_directories(refs);
    texfiles::write_file(refs / "1.png", texfiles::png(texfiles::solid(320, 240, 40, 40, 40, 255), 320, 240));
    const RunResult made = run_program(
        KV_MKTEXPACK_BIN, {"--fmv-frames", refs.string(), "--movie", "intro", "--legacy", (fx.dir / "fmv_hd").string()},
        {{"PATH", "/usr/bin:/bin"}}, fx.tree.root);
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
    const fs::path run = fx.tree.root / "beside";
    fs::create_directories(run);
    kvtest::KestravoProcess k;
    std::vector<std::string> argv = fx.args(run);
    argv.insert(argv.begin(), fx.exe.string());
    argv.insert(argv.end(), {"--debug-port", std::to_string(k.port())});
    k.start(
        argv,
        {"HOME=" + (fx.tree.root / "home").string(), "PATH=/usr/bin:/bin", "PSX_DEBUG_SERVER=1", "PSX_FMV_HD_LEGACY=1"},
        run, fx.tree.root / "beside.log");
    ASSERT_TRUE(k.reach_frame(kFirst + 10)) << read_text(fx.tree.root / "beside.log");
    const nlohmann::json j = k.ask(std::string("{\"id\":2,\"cmd\":\"fmv_hd\"}"));
    EXPECT_EQ(j.value("enabled", 0), 1) << j.dump();
    EXPECT_EQ(j.value("movies", 0), 1) << j.dump();
}

// Off: "0" switches the set off, and no set leaves every frame as decoded.
TEST(FmvHdProcess, WithoutASetTheMovieIsShownAsDecoded) {
    MovieFixture fx;
    const fs::path out = fx.tree.root / "off";
    fs::create_directories(out);
    const RunResult r = run_program(
        fx.exe, fx.args(out),
        {{"HOME", (fx.tree.root / "home").string()}, {"PATH", "/usr/bin:/bin"}, {"PSX_FMV_HD_DIR", "0"}}, out);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    for (int n = kFirst; n <= kLast; n += 10) EXPECT_EQ(read_png(MovieFixture::frame(out, n)).width, 320) << n;
}

// Under OpenGL the 24-bit movie's fills are GPU clears read back for the
// 24-bit scanout; the captured frames are the software run's, byte for byte.
TEST(FmvHdProcess, UnderOpenGLTheMovieEqualsTheSoftwareRun) {
    MovieFixture fx;
    const std::map<std::string, std::string> env = {
        {"HOME", (fx.tree.root / "home").string()}, {"PATH", "/usr/bin:/bin"}, {"GALLIUM_DRIVER", "llvmpipe"}};
    const fs::path sw = fx.tree.root / "sw", gl = fx.tree.root / "gl";
    fs::create_directories(sw);
    fs::create_directories(gl);
    const RunResult a = run_program(fx.exe, fx.args(sw), env, sw);
    ASSERT_EQ(a.exit_code, 0) << a.out << a.err;
    std::vector<std::string> gl_args = fx.args(gl);
    gl_args[0] = "--headless-opengl";
    const RunResult b = run_program(fx.exe, gl_args, env, gl);
    ASSERT_EQ(b.exit_code, 0) << b.out << b.err;
    EXPECT_NE(b.out.find("psxmorvek: OpenGL context created ("), std::string::npos) << b.out;
    for (int n = kFirst; n <= kLast; ++n) {
        const Picture p = read_png(MovieFixture::frame(sw, n)), q = read_png(MovieFixture::frame(gl, n));
        ASSERT_EQ(p.width, 320) << n;
        EXPECT_TRUE(p.rgb == q.rgb) << "frame " << n;
    }
}

}  // namespace
