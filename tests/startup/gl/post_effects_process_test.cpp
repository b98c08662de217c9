// Post effects and present shots through the running program: a chain named
// in settings.toml or PSX_POST_SHADER runs on every OpenGL present of a
// hidden window, and a present shot is the window's composition read back
// (a burst takes consecutive frames), as is every captured frame. The
// reference is the display area as the debug server's screenshot_hires
// writes it at the same held frame.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "../debug/demo_debug_run.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using kvtest::hold;
using kvtest::Kestravo;
using kvtest::present_shot;

namespace {

constexpr const char* kInvert =
    "pfx 1\n"
    "pass invert\n"
    "  shader invert.glsl\n"
    "  input u_tex source\n";
constexpr const char* kInvertGlsl = "void main() { o = vec4(vec3(1.0) - textureLod(u_tex, v_uv, 0.0).rgb, 1.0); }\n";
// Inverts too, and names the depth map (read, weighing nothing): the stage
// runs only when the depth map is there.
constexpr const char* kInvertDepth =
    "pfx 1\n"
    "pass invert\n"
    "  shader invert_depth.glsl\n"
    "  input u_tex source\n"
    "  input u_d depth\n";
constexpr const char* kInvertDepthGlsl =
    "void main() { float z = min(texelFetch(u_d, ivec2(0), 0).r, 1.0);\n"
    "  o = vec4(vec3(1.0) - textureLod(u_tex, v_uv, 0.0).rgb + 0.0 * z, 1.0); }\n";
constexpr const char* kBroken =
    "pfx 1\n"
    "pass invert\n"
    "  scale 9\n"
    "  shader invert.glsl\n";

// The worst channel difference between the window shot (the picture fitted
// 4:3 into it, nearest) and the reference, or its inverse, at the centre of
// every picture pixel of the text lines between the spinning cube and the
// moving bar at the bottom: they stay while the window still shows the frame
// before the held one (the on-screen note sits at the top).
int worst_difference(const startup_test::Picture& win, const startup_test::Picture& ref, bool inverted) {
    if (win.width * 3 != win.height * 4 || ref.width <= 0 || ref.height <= 0) return 256;
    int worst = 0;
    for (int y = ref.height * 4 / 5; y < ref.height * 15 / 16; ++y)
        for (int x = 0; x < ref.width; ++x) {
            const int wx = int((2 * x + 1) * int64_t(win.width) / (2 * ref.width));
            const int wy = int((2 * y + 1) * int64_t(win.height) / (2 * ref.height));
            const uint8_t* w = win.at(wx, wy);
            const uint8_t* r = ref.at(x, y);
            for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(w[c]) - (inverted ? 255 - r[c] : r[c])));
        }
    return worst;
}

// The worst channel difference over the lower half of two pictures of one
// size (256 when the sizes differ).
int same_size_difference(const startup_test::Picture& a, const startup_test::Picture& b) {
    if (a.width != b.width || a.height != b.height || a.width <= 0) return 256;
    int worst = 0;
    for (int y = a.height / 2; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(a.at(x, y)[c]) - int(b.at(x, y)[c])));
    return worst;
}

struct ChainCase {
    const char* name;
    const char* chain;  // written as chain.pfx beside invert.glsl; null: none
    bool through_env;  // PSX_POST_SHADER rather than settings.toml
    const char* log_line;  // expected in the run's output
    bool inverted;
};

const ChainCase kChainCases[] = {
    {"NoChain", nullptr, false, nullptr, false},
    {"InvertingChainFromSettings", kInvert, false, "post shader '", true},
    {"BrokenChainFromTheEnvironment", kBroken, true, "not loaded: line 3: scale must be in (0, 4]", false},
    {"DepthReadingChain", kInvertDepth, false, "post shader '", true},
};

// One run a case: each is a program of its own under the suite's time limit.
class PostEffectsChain : public ::testing::TestWithParam<ChainCase> {};

TEST_P(PostEffectsChain, RunsOnEveryOpenGlPresent) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    const ChainCase& c = GetParam();
    const std::string name = std::string("post_chain_") + c.name;
    const fs::path chains = fs::current_path() / (name + "_files");
    fs::remove_all(chains);
    fs::create_directories(chains);
    const fs::path chain = chains / "chain.pfx";
    std::ofstream(chains / "invert.glsl") << kInvertGlsl;
    std::ofstream(chains / "invert_depth.glsl") << kInvertDepthGlsl;
    if (c.chain) std::ofstream(chain) << c.chain;
    std::string settings = "[video]\nantialiasing = false\n";
    std::vector<std::string> env = {"PSX_INTERNAL_RESOLUTION=1x"};
    if (c.chain && c.through_env) env.push_back("PSX_POST_SHADER=" + chain.string());
    else if (c.chain) settings += "post_shader = " + json(chain.string()).dump() + "\n";
    const fs::path captures = fs::current_path() / name / "frames";
    {
        Kestravo k(name, "", env,
                   {"--hidden-window", "--renderer", "opengl", "--capture-out", captures.string(), "--capture-from",
                    "20", "--capture-to", "2000"},
                   settings);
        ASSERT_TRUE(k.run_to(30));
        // The text band's colour steps every eight frames (on frames 8k + 3:
        // the boot's first read seeks far) and the window may show a frame or
        // two before the held one: hold where the four frames before the held
        // one share the band.
        const auto phase = [](uint64_t f) { return (f + 5) % 8; };
        uint64_t held = 0;
        for (int tries = 0; tries < 20; ++tries) {
            hold(k);
            held = k.frame();
            if (phase(held) >= 4) break;
            k.ask({{"cmd", "host_pause"}, {"on", 0}});
            ASSERT_TRUE(k.run_to(held - phase(held) + 3));
        }
        ASSERT_GE(phase(held), 4u) << "held " << held;
        const json ref = k.ask({{"cmd", "screenshot_hires"}, {"path", "plain.png"}});
        ASSERT_TRUE(ref.value("ok", false)) << ref.dump();
        const json shot = present_shot(k, "win.png");
        ASSERT_EQ(shot.value("wrote", 0), 1) << shot.dump();
        const startup_test::Picture win = startup_test::read_png(k.dir / "install" / "captures" / "win.png");
        const startup_test::Picture plain = startup_test::read_png(k.dir / "plain.png");
        EXPECT_LE(worst_difference(win, plain, c.inverted), 2) << win.width << "x" << win.height << " window";
        // The capture reads the window back: one of the frames captured
        // just before the hold is the window shot, post effect and all.
        int best = 256;
        std::string seen;
        for (uint64_t f = held - 3; f < held; ++f) {
            char file[32];
            std::snprintf(file, sizeof file, "frame_%06llu.png", static_cast<unsigned long long>(f));
            const int d = same_size_difference(win, startup_test::read_png(captures / file));
            seen += " " + std::string(file) + ": " + std::to_string(d);
            best = std::min(best, d);
        }
        EXPECT_LE(best, 2) << "held " << held << ";" << seen;
        k.proc.quit_and_reap();
        const std::string log = kvtest::file_bytes(k.dir / "run.log");
        if (c.log_line) { EXPECT_NE(log.find(c.log_line), std::string::npos) << log; }
        EXPECT_EQ(log.find("did not compile"), std::string::npos) << log;
    }
    fs::remove_all(chains);
}

INSTANTIATE_TEST_SUITE_P(PostEffectsProcess, PostEffectsChain, ::testing::ValuesIn(kChainCases),
                         [](const ::testing::TestParamInfo<ChainCase>& i) { return std::string(i.param.name); });

// Window pixels of the lower half (the shot's fitted 4:3 picture sampled at
// each pixel's centre) more than 2 a channel away from the reference.
int pixels_changed(const startup_test::Picture& win, const startup_test::Picture& ref) {
    int changed = 0;
    for (int wy = win.height / 2; wy < win.height; ++wy)
        for (int wx = 0; wx < win.width; ++wx) {
            const int x = int((2 * wx + 1) * int64_t(ref.width) / (2 * win.width));
            const int y = int((2 * wy + 1) * int64_t(ref.height) / (2 * win.height));
            const uint8_t *w = win.at(wx, wy), *r = ref.at(x, y);
            int d = 0;
            for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int(w[c]) - int(r[c])));
            changed += d > 2;
        }
    return changed;
}

// Frame 30 of a run on the demo that ends with its capture: in a hidden
// window the window read back (post effects included), under
// --headless-opengl the picture with no post effects.
startup_test::Picture frame_30(const std::string& name, const char* mode, const char* scale,
                               const std::string& settings) {
    const fs::path captures = fs::current_path() / (name + "_frames");
    fs::remove_all(captures);
    startup_test::Picture pic;
    {
        Kestravo k(name, "", {std::string("PSX_INTERNAL_RESOLUTION=") + scale},
                   {mode, "--renderer", "opengl", "--capture-out", captures.string(), "--capture-from", "30",
                    "--capture-to", "30"},
                   "[video]\nantialiasing = false\n" + settings);
        EXPECT_NE(k.proc.signal_and_reap(0, 6000), -1) << name << ": the capture ends the run";
        pic = startup_test::read_png(captures / "frame_000030.png");
    }
    fs::remove_all(captures);
    return pic;
}

// Lower-half pixels of the demo's frame 30 in a hidden OpenGL window that
// differ from the same guest frame without post effects.
int window_changed(const std::string& name, const char* scale, const std::string& settings) {
    const startup_test::Picture win = frame_30(name, "--hidden-window", scale, settings);
    const startup_test::Picture plain = frame_30(name + "_headless", "--headless-opengl", scale, settings);
    if (win.width * 3 != win.height * 4 || plain.width <= 0) return -1;
    return pixels_changed(win, plain);
}

// Bloom glows only from bloom sources. The demo draws nothing
// semi-transparent, so with plain geometry nothing glows (at 1x the nearest
// present shows the frame itself; above it the copy draws the edges at its
// own scale, and at 4x the present's area resolve differs from the frame
// anyway); once its 3D geometry has precise positions
// (`geometry_correction`) its polygons are sources, and the window glows,
// measured against the same run with bloom off.
struct BloomScale {
    const char* scale;
    bool plain_run;  // also the run without a source
};

class PostEffectsBloom : public ::testing::TestWithParam<BloomScale> {};

TEST_P(PostEffectsBloom, GlowsFromItsSources) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    const BloomScale& c = GetParam();
    const std::string name = std::string("post_bloom_") + c.scale;
    if (c.plain_run) { EXPECT_EQ(window_changed(name + "_plain", c.scale, "bloom = 1.0\n"), 0) << "no source"; }
    const int on = window_changed(name + "_on", c.scale, "bloom = 1.0\ngeometry_correction = true\n");
    const int off = window_changed(name + "_off", c.scale, "bloom = 0\ngeometry_correction = true\n");
    ASSERT_GE(on, 0);
    ASSERT_GE(off, 0);
    EXPECT_GT(on - off, 5000) << "precise geometry: " << on << " against " << off << " without bloom";
}

const BloomScale kBloomScales[] = {{"1x", true}, {"2x", false}, {"4x", false}};

INSTANTIATE_TEST_SUITE_P(PostEffectsProcess, PostEffectsBloom, ::testing::ValuesIn(kBloomScales),
                         [](const ::testing::TestParamInfo<BloomScale>& i) { return std::string(i.param.scale); });

TEST(PostEffectsProcess, ABurstWritesConsecutiveWindowFrames) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    Kestravo k("present_burst", "", {"PSX_INTERNAL_RESOLUTION=1x", "PSX_PRESENT_SHOT_BURST=3"},
               {"--hidden-window", "--renderer", "opengl"});
    ASSERT_TRUE(k.run_to(30));
    struct Refused {
        const char* path;
    };
    for (const Refused& r : {Refused{"../out.png"}, Refused{"/tmp/out.png"}}) {
        const json j = k.ask({{"cmd", "present_shot"}, {"path", r.path}});
        EXPECT_EQ(j.value("ok", true), false) << r.path << ": " << j.dump();
    }
    // The guest runs on: the three frames are three presents in a row.
    const json done = present_shot(k, "shot.png");
    EXPECT_EQ(done.value("wrote", 0), 1) << done.dump();
    const fs::path dir = k.dir / "install" / "captures";
    EXPECT_FALSE(fs::exists(dir / "shot.png"));
    for (const char* name : {"shot.png_00_r_f0.png", "shot.png_01_r_f0.png", "shot.png_02_r_f0.png"}) {
        const startup_test::Picture p = startup_test::read_png(dir / name);
        EXPECT_GT(p.width, 0) << name;
        EXPECT_EQ(p.width * 3, p.height * 4) << name;
    }
    EXPECT_FALSE(fs::exists(dir / "shot.png_03_r_f0.png"));
}

}  // namespace

// With PSX_PRESENT_SHOT_GENERATED only generated frames are shot; this
// renderer generates none, so a single shot stays pending while the game
// presents on, and the shot sequence does not move.
TEST(PostEffectsProcess, GeneratedOnlyShotsWaitForAGeneratedFrame) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    Kestravo k("present_generated", "", {"PSX_PRESENT_SHOT_GENERATED=1"}, {"--hidden-window", "--renderer", "opengl"});
    ASSERT_TRUE(k.run_to(30));
    const uint32_t seq = k.ask({{"cmd", "present_shot_seq"}}).value("seq", 0u);
    ASSERT_EQ(k.ask({{"cmd", "present_shot"}, {"path", "gen.png"}}).value("ok", false), true);
    ASSERT_TRUE(k.run_to(k.frame() + 10));
    EXPECT_EQ(k.ask({{"cmd", "present_shot_seq"}}).value("seq", 0u), seq);
    EXPECT_FALSE(fs::exists(k.dir / "install" / "captures" / "gen.png"));
}

namespace {

// A chain that paints the projection uniform itself (halved, so 1 fits).
constexpr const char* kProjChain =
    "pfx 1\n"
    "pass proj\n"
    "  shader proj.glsl\n"
    "  input u_tex source\n";
constexpr const char* kProjGlsl =
    "void main() { o = vec4(0.5 * u_proj.xyz + 0.0 * textureLod(u_tex, v_uv, 0.0).rgb, 1.0); }\n";

}  // namespace

// `u_proj` comes from the game's own projection: the fixture title projects
// with H 200 about the centre (160, 120), so its focal length reads
// 240 / 200 = 1.2 (not the preset's 0.9375) and its centre 0.5, 0.5. The
// captured frame (the window read back, a few frames after the title's
// first picture) shows the chain's output.
TEST(PostEffectsProcess, ChainsReadTheGamesProjection) {
    startup_test::InstallTree tree;
    const fs::path dir = tree.shared / "install", exe = tree.install(dir);
    fs::create_directories(tree.root / "home");
    const fs::path bios = startup_test::write_bios(dir, "bios.rom");
    const std::vector<uint8_t> program = startup_test::fixture_program("ws_cull.exe", 1000000);
    if (program.empty()) GTEST_SKIP() << "the fixture title is built";
    const fs::path disc = startup_test::write_program_disc(dir, "disc.iso", program);
    std::ofstream(dir / "proj.pfx") << kProjChain;
    std::ofstream(dir / "proj.glsl") << kProjGlsl;
    std::ofstream(dir / "settings.toml") << "[video]\nantialiasing = false\npost_shader = "
                                         << json((dir / "proj.pfx").string()).dump() << "\n";
    const fs::path cap = tree.root / "cap", log = tree.root / "run.log";
    kvtest::KestravoProcess k;
    k.start({exe.string(), "--hidden-window", "--renderer", "opengl", "--bios", bios.string(), "--disc", disc.string(),
             "--memcard-dir", (tree.root / "cards").string(), "--capture-out", cap.string(), "--capture-from", "23",
             "--capture-to", "23"},
            {"HOME=" + (tree.root / "home").string(), "PATH=/usr/bin:/bin", "GALLIUM_DRIVER=llvmpipe"}, tree.root, log);
    ASSERT_NE(k.signal_and_reap(0, 6000), -1) << "the capture ends the run";
    const startup_test::Picture p = startup_test::read_png(cap / "frame_000023.png");
    ASSERT_GT(p.width, 0) << kvtest::file_bytes(log);
    const uint8_t* c = p.at(p.width / 2, p.height / 2);
    EXPECT_NEAR(c[0], 153, 2) << "0.5 x 240 / 200";
    EXPECT_NEAR(c[1], 64, 2) << "0.5 x the centre's 0.5";
    EXPECT_NEAR(c[2], 64, 2);
}
