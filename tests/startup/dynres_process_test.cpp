// Dynamic resolution through the program: the environment forces a level on
// the hidden OpenGL context and the captures come out at it, the trace file
// gets its header (replacing only an earlier trace, whole), and the software
// renderer says the scale is fixed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "kestravo_process.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

// Each row is one run of the program in a folder of its own, stopped after a single captured
// frame. The captured picture's size shows which level was in force, standard output shows what
// was decided about the trace, and the working folder shows which files were touched.
TEST(DynresProcess, TheLevelReachesTheCaptureAndTheTrace) {
    const struct {
        const char* name;
        const char* mode;
        std::map<std::string, std::string> env;
        // Multiplies both sides of the native picture: 2 expects 640x464 and 3 expects 960x696.
        int scale;  // of the native 320x232 capture
        // Each string must appear on standard output; the same text on standard error does not
        // count.
        std::vector<std::string> out_has;
        bool trace;  // the trace file starts with its header
        // The defaults here and below let a row stop after its trace flag. A row that traces to
        // another name inside the folder has to set this too, or the checks look at the wrong
        // file.
        const char* file = "trace.csv";  // in the working folder
        const char* earlier = nullptr;  // what is there before the run, when anything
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
        {"an_earlier_trace_is_replaced",
         "--headless-opengl",
         {{"PSX_DYNRES_FORCE", "2"}, {"PSX_DYNRES_MIN", "native"}, {"PSX_DYNRES_TRACE", "trace.csv"}},
         2,
         {"psxmorvek: dynamic resolution on: 1x..4x (240..960 lines)"},
         true,
         "trace.csv",
         "t_s,level,load,late,vblank_hz,decision\n9.999,3,0.5,0,59.94,an earlier run\n"},
        {"a_file_of_the_players_is_kept",
         "--headless-opengl",
         {{"PSX_DYNRES_FORCE", "2"}, {"PSX_DYNRES_MIN", "native"}, {"PSX_DYNRES_TRACE", "notes.txt"}},
         2,
         {"psxmorvek: PSX_DYNRES_TRACE refused (file exists and is not one of this server's outputs): notes.txt"},
         false,
         "notes.txt",
         "the player's own notes\n"},
        {"a_card_is_never_a_trace",
         "--headless-opengl",
         {{"PSX_DYNRES_FORCE", "2"}, {"PSX_DYNRES_MIN", "native"}, {"PSX_DYNRES_TRACE", "card1.mcd"}},
         2,
         {"psxmorvek: PSX_DYNRES_TRACE refused (cards, settings, states and replays are never a debug output): "
          "card1.mcd"},
         false,
         "card1.mcd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each row, so a trace or card folder from one run cannot satisfy or spoil
        // the checks of the next.
        InstallTree tree;
        const fs::path exe = tree.install(tree.shared / "install");
        const fs::path work = tree.root / "work", out = work / "capture";
        fs::create_directories(work);
        // Has to be in place before the program starts, since the row tests what the program does
        // with a file it finds there.
        if (c.earlier) write_text(work / c.file, c.earlier);
        // llvmpipe is Mesa's software rasterizer, so the OpenGL rows need no graphics card.
        std::map<std::string, std::string> env = {
            {"HOME", (tree.root / "home").string()}, {"PATH", "/usr/bin:/bin"}, {"GALLIUM_DRIVER", "llvmpipe"}};
        // A map's insert keeps keys that are already present, so a row can add variables but
        // cannot replace HOME, PATH or GALLIUM_DRIVER.
        env.insert(c.env.begin(), c.env.end());
        // The capture range begins and ends at frame 40, which gives the one picture read below.
        // The run starts in the work folder, so relative trace names are resolved from there.
        const RunResult r =
            run_program(exe,
                        {c.mode, "--bios", (fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom").string(), "--disc",
                         (fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.cue").string(), "--memcard-dir",
                         (tree.root / "cards").string(), "--capture-out", out.string(), "--capture-from", "40",
                         "--capture-to", "40"},
                        env, work);
        const std::string log = r.out + r.err;
        // A refused trace must still end in a normal exit. A failure here ends the whole test, so
        // later rows do not run.
        ASSERT_EQ(r.exit_code, 0) << log;
        for (const std::string& s : c.out_has) EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << log;
        const Picture p = read_png(out / "frame_000040.png");
        EXPECT_EQ(p.width, 320 * c.scale) << log;
        EXPECT_EQ(p.height, 232 * c.scale) << log;
        const std::string trace = read_text(work / c.file);
        // Finding the header at position 0 is a prefix test, compared with the flag in both
        // directions: a row without a trace fails if the header does turn up.
        EXPECT_EQ(trace.rfind("t_s,level,load,late,vblank_hz,decision\n", 0) == 0, c.trace) << trace;
        if (c.earlier && !c.trace) { EXPECT_EQ(trace, c.earlier) << "the earlier file was written over"; }
        // The earlier trace starts with the same header, so the prefix test alone cannot tell old
        // from new; the words in its old row can.
        if (c.earlier && c.trace) { EXPECT_EQ(trace.find("an earlier run"), std::string::npos) << trace; }
        // Applies to the card row, where nothing existed beforehand and the refusal must not leave
        // even an empty file.
        if (!c.earlier && !c.trace && std::string(c.file) != "trace.csv") { EXPECT_FALSE(fs::exists(work / c.file)); }
        // This is where ../trace.csv leads from the work folder.
        EXPECT_FALSE(fs::exists(tree.root / "trace.csv")) << "nothing outside the output folder";
        for (const auto& e : fs::directory_iterator(work))
            EXPECT_EQ(e.path().filename().string().find(".tmp-kestravo-"), std::string::npos) << e.path();
    }
}

// A run killed while it traces leaves the earlier trace whole; the next
// start removes the killed run's temporary.
TEST(DynresProcess, AKilledRunLeavesTheEarlierTraceWhole) {
    InstallTree tree;
    const fs::path exe = tree.install(tree.shared / "install");
    const fs::path work = tree.root / "work";
    fs::create_directories(work);
    // Has the header and a row, so it counts as an earlier trace that a finished run would be
    // allowed to replace.
    const std::string earlier = "t_s,level,load,late,vblank_hz,decision\n9.999,3,0.5,0,59.94,an earlier run\n";
    write_text(work / "trace.csv", earlier);
    const std::vector<std::string> env = {"HOME=" + (tree.root / "home").string(),
                                          "PATH=/usr/bin:/bin",
                                          "GALLIUM_DRIVER=llvmpipe",
                                          "PSX_DEBUG_SERVER=1",
                                          "PSX_DYNRES_FORCE=2",
                                          "PSX_DYNRES_MIN=native",
                                          "PSX_DYNRES_TRACE=trace.csv"};
    // Reads the folder again at each call, and each name that starts with the prefix adds one.
    auto temps = [&] {
        int n = 0;
        for (const auto& e : fs::directory_iterator(work))
            n += e.path().filename().string().rfind("trace.csv.tmp-kestravo-", 0) == 0;
        return n;
    };
    {
        kvtest::KestravoProcess k;
        k.start({exe.string(), "--headless-opengl", "--bios",
                 (fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom").string(), "--disc",
                 (fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.cue").string(), "--memcard-dir",
                 (tree.root / "cards").string(), "--debug-port", std::to_string(k.port())},
                env, work);
        // Waiting for a frame makes sure the program is well under way, with its trace begun,
        // before it is killed.
        ASSERT_TRUE(k.reach_frame(30));
        EXPECT_EQ(temps(), 1) << "the trace is written beside its name";
        // SIGKILL cannot be caught, so the program gets no chance to finish or remove its
        // temporary.
        const int status = k.signal_and_reap(SIGKILL, 500);
        // If the program had exited by itself, the checks below would say nothing about a killed
        // run.
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
    }
    EXPECT_EQ(read_text(work / "trace.csv"), earlier);
    // The leftover must still be here, or the count of zero after the next start would prove
    // nothing.
    EXPECT_EQ(temps(), 1);
    // This start uses the same work folder but the software renderer and no trace variable, so the
    // removal may not depend on tracing being asked for again.
    const RunResult r =
        run_program(exe,
                    {"--headless", "--bios", (fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom").string(), "--disc",
                     (fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.cue").string(), "--memcard-dir",
                     (tree.root / "cards").string(), "--exit-at-frame", "2"},
                    {{"HOME", (tree.root / "home").string()}, {"PATH", "/usr/bin:/bin"}}, work);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(temps(), 0) << "the next start sweeps the killed run's temporary\n" << r.out << r.err;
    // The removal must take the temporary alone and leave the trace whose name it begins with.
    EXPECT_EQ(read_text(work / "trace.csv"), earlier);
}

}  // namespace
