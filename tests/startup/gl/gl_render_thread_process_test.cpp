// The render thread in the running program: the demo disc's frames under a
// hidden OpenGL context are the same bytes with the thread off and on, at 1x
// and 4x, with one and three frames in flight, whether settings.toml or the
// environment turns it on; the run ends with the thread joined.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "../debug/demo_debug_run.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

struct CaptureRun {
    int exit_code = -1;
    std::string log;
};

// Frames 40..`last` of the demo under --headless-opengl into `out`.
CaptureRun capture(const char* scale, const std::string& video_extra,
                   const std::map<std::string, std::string>& env_extra, const fs::path& out, const char* last) {
    InstallTree tree;
    const fs::path install = tree.shared / "install";
    const fs::path exe = tree.install(install);
    write_text(install / "settings.toml",
               std::string("[video]\ninternal_resolution = \"") + scale + "\"\n" + video_extra);
    fs::create_directories(out);
    const fs::path rom = fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom";
    const fs::path disc = fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.cue";
    std::map<std::string, std::string> env = {
        {"HOME", (tree.root / "home").string()}, {"PATH", "/usr/bin:/bin"}, {"GALLIUM_DRIVER", "llvmpipe"}};
    env.insert(env_extra.begin(), env_extra.end());
    const RunResult r =
        run_program(exe,
                    {"--headless-opengl", "--bios", rom.string(), "--disc", disc.string(), "--memcard-dir",
                     (tree.root / "cards").string(), "--capture-out", out.string(), "--capture-from", "40",
                     "--capture-to", last, "--exit-at-frame", std::to_string(std::atoi(last) + 1)},
                    env, tree.root);
    return CaptureRun{r.exit_code, r.out + r.err};
}

struct ThreadCase {
    const char* name;
    const char* video_extra;  // settings.toml [video] lines
    std::map<std::string, std::string> env;
    int in_flight;  // 0: no render thread
    const char* line = "";  // another line the log shows
};

// One scale a test (each run is a whole boot of the demo): the direct run,
// then the thread by the setting with one frame in flight, by the variable
// with three, and with the present thread (the captures read VRAM, not the
// window: the swaps going elsewhere changes nothing in them).
class GlRenderThreadProcess : public ::testing::TestWithParam<const char*> {};

TEST_P(GlRenderThreadProcess, FramesEqualTheDirectRun) {
    const char* scale = GetParam();
    const ThreadCase cases[] = {
        {"direct", "", {}, 0},
        {"setting_one_frame", "render_thread = true\n", {{"PSX_RENDER_THREAD_FRAMES", "1"}}, 1},
        {"variable_three_frames", "", {{"PSX_RENDER_THREAD", "1"}, {"PSX_RENDER_THREAD_FRAMES", "3"}}, 3},
        {"with_the_present_thread",
         "render_thread = true\npresent_thread = true\n",
         {{"PSX_PRESENT_THREAD_SLOTS", "2"}},
         2,
         "psxmorvek: present thread on (2 slots)"},
    };
    InstallTree frames;
    for (const ThreadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = frames.root / c.name;
        const CaptureRun r = capture(scale, c.video_extra, c.env, out, "59");
        ASSERT_EQ(r.exit_code, 0) << r.log;
        const std::string on =
            "psxmorvek: render thread on (OpenGL, " + std::to_string(c.in_flight) + " frame(s) in flight)";
        EXPECT_EQ(r.log.find(on) != std::string::npos, c.in_flight > 0) << r.log;
        if (*c.line) { EXPECT_NE(r.log.find(c.line), std::string::npos) << r.log; }
        // Quitting joins the thread, which reports what it ran.
        const size_t off = r.log.find("psxmorvek: render thread off (");
        EXPECT_EQ(off != std::string::npos, c.in_flight > 0) << r.log;
        if (off != std::string::npos) {
            EXPECT_GT(std::atoll(r.log.c_str() + off + 30), 5000) << "the demo's draws went to the render thread";
        }
        if (c.in_flight == 0) continue;
        int compared = 0;
        for (const fs::directory_entry& e : fs::directory_iterator(out)) {
            if (e.path().extension() != ".png") continue;
            ++compared;
            EXPECT_EQ(read_text(e.path()), read_text(frames.root / "direct" / e.path().filename()))
                << e.path().filename();
        }
        EXPECT_EQ(compared, 20);
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, GlRenderThreadProcess, ::testing::Values("1x", "4x"));

// A hidden window without a display is an EGL surface of SDL's offscreen
// driver, current on one thread at a time: the present thread takes it while
// the main context binds beside it to a hidden window of its own, so the
// thread starts there too, and a present shot comes back at the window's size.
TEST(GlRenderThreadProcess, ThePresentThreadStartsInAHiddenWindow) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    kvtest::Kestravo k(
        "hidden_present_thread", "",
        {"PSX_RENDER_THREAD=1", "PSX_PRESENT_THREAD=1", "PSX_INTERNAL_RESOLUTION=1x", "GALLIUM_DRIVER=llvmpipe"},
        {"--hidden-window"});
    ASSERT_TRUE(k.run_to(60)) << read_text(k.dir / "run.log");
    const std::string before = k.ask({{"cmd", "present_shot_seq"}}).dump();
    ASSERT_TRUE(k.ask({{"cmd", "present_shot"}, {"path", "shot.png"}}).value("ok", false));
    for (int i = 0; i < 400 && k.ask({{"cmd", "present_shot_seq"}}).dump() == before; ++i) k.run_to(k.frame() + 1);
    const std::string log = read_text(k.dir / "run.log");
    EXPECT_NE(log.find("psxmorvek: present thread on (3 slots)"), std::string::npos) << log;
    EXPECT_EQ(log.find("present thread requested but not started"), std::string::npos) << log;
    Picture shot;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(k.dir, ec))
        if (e.path().filename() == "shot.png") shot = read_png(e.path());
    ASSERT_EQ(shot.width, 960) << log;
    ASSERT_EQ(shot.height, 720);
    int lit = 0;
    for (int y = 100; y < 620; y += 20)
        for (int x = 100; x < 860; x += 20) lit += shot.at(x, y)[0] + shot.at(x, y)[1] + shot.at(x, y)[2] > 30;
    EXPECT_GT(lit, 26 * 38 / 2) << "the demo's picture";
}

}  // namespace
