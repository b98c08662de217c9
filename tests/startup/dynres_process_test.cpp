// Dynamic resolution through the program: the environment forces a level on
// the hidden OpenGL context and the captures come out at it, the trace file
// gets its header, and the software renderer says the scale is fixed.
#include <gtest/gtest.h>

#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

TEST(DynresProcess, TheLevelReachesTheCaptureAndTheTrace) {
    const struct {
        const char* name;
        const char* mode;
        std::map<std::string, std::string> env;
        int scale;  // of the native 320x232 capture
        std::vector<std::string> out_has;
        bool trace;  // trace.csv starts with its header
    } cases[] = {
        {"forced_twice",
         "--headless-opengl",
         {{"PSX_DYNRES_FORCE", "2"}, {"PSX_DYNRES_MIN", "native"}, {"PSX_DYNRES_TRACE", "trace.csv"}},
         2,
         {"psxmorvek: dynamic resolution on: 1x..4x (240..960 lines)"},
         true},
        {"force_below_the_floor_takes_the_floor",
         "--headless-opengl",
         {{"PSX_DYNRES_FORCE", "2"}},
         3,
         {"psxmorvek: dynamic resolution on: 3x..4x (720..960 lines)"},
         false},
        {"trace_outside_the_output_folder",
         "--headless-opengl",
         {{"PSX_DYNRES_FORCE", "2"}, {"PSX_DYNRES_MIN", "native"}, {"PSX_DYNRES_TRACE", "../trace.csv"}},
         2,
         {"psxmorvek: PSX_DYNRES_TRACE=../trace.csv not understood (a relative path inside the output folder)"},
         false},
        {"software_is_fixed",
         "--headless",
         {{"PSX_DYNRES", "1"}, {"PSX_DYNRES_TRACE", "trace.csv"}},
         1,
         {"psxmorvek: dynamic resolution off: the internal scale is fixed here (1x, the high-resolution window, or "
          "dual raster)"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallTree tree;
        const fs::path exe = tree.install(tree.shared / "install");
        const fs::path work = tree.root / "work", out = work / "capture";
        fs::create_directories(work);
        std::map<std::string, std::string> env = {
            {"HOME", (tree.root / "home").string()}, {"PATH", "/usr/bin:/bin"}, {"GALLIUM_DRIVER", "llvmpipe"}};
        env.insert(c.env.begin(), c.env.end());
        const RunResult r =
            run_program(exe,
                        {c.mode, "--bios", (fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom").string(), "--disc",
                         (fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.cue").string(), "--memcard-dir",
                         (tree.root / "cards").string(), "--capture-out", out.string(), "--capture-from", "40",
                         "--capture-to", "40"},
                        env, work);
        const std::string log = r.out + r.err;
        ASSERT_EQ(r.exit_code, 0) << log;
        for (const std::string& s : c.out_has) EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << log;
        const Picture p = read_png(out / "frame_000040.png");
        EXPECT_EQ(p.width, 320 * c.scale) << log;
        EXPECT_EQ(p.height, 232 * c.scale) << log;
        EXPECT_EQ(read_text(work / "trace.csv").rfind("t_s,level,load,late,vblank_hz,decision\n", 0) == 0, c.trace);
        EXPECT_FALSE(fs::exists(tree.root / "trace.csv")) << "nothing outside the output folder";
    }
}

}  // namespace
