// The host pause through the running program: the debug server's
// host_pause holds the guest in the pause loop while the server keeps
// answering; with a window the held frame is presented meanwhile, and a stop
// inside the loop still ends the run in order.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "../debug/demo_debug_run.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using kvtest::Kestravo;

namespace {

// The demo's title configuration, so the program runs from a folder of its
// own (its captures folder is beside it).
std::string demo_title() {
    const std::string disc = std::string(KV_BINARY_DIR) + "/demo_disc/kestravo_demo.cue";
    return "[game]\nname = \"Pause\"\nexe = \"DEMO.EXE\"\nload_address = \"80010000\"\n"
           "entry_pc = \"80010000\"\ntext_size = \"3000\"\nstack_base = \"801FFFF0\"\n"
           "discs = [" +
           json(disc).dump() + "]\n\n[recompiler]\nseeds = \"seeds.txt\"\n";
}

json pause(const Kestravo& k, int on) { return k.ask({{"id", 7}, {"cmd", "host_pause"}, {"on", on}}); }

// After a push served in frame `served`, the guest holds at the next frame:
// waits (bounded by polls) until the counter shows it, then every one of many
// further answers must show it too.
void expect_held(const Kestravo& k, uint64_t served) {
    const uint64_t held = served + 1;
    int polls = 0;
    while (k.frame() < held && ++polls < 3000) {}
    for (int i = 0; i < 60; ++i) ASSERT_EQ(k.frame(), held) << "answer " << i;
}

TEST(PauseLoopProcess, DebugPauseHoldsTheGuestWhileTheServerAnswers) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    Kestravo k("pause_headless");
    ASSERT_TRUE(k.run_to(30));
    const json first = pause(k, 1);
    ASSERT_EQ(first.value("ok", false), true) << first.dump();
    ASSERT_EQ(first.value("depth", 0), 1);
    expect_held(k, first.value("frame", uint64_t(0)));
    const uint64_t held = k.frame();

    struct Step {
        const char* name;
        int on;
        bool ok;
        int depth;
    };
    // Seven more reasons fill the stack; the ninth is refused; "other" changes
    // nothing; pops down to one reason keep the guest held.
    std::vector<Step> steps;
    for (int d = 2; d <= 8; ++d) steps.push_back({"push", 1, true, d});
    steps.push_back({"ninth push refused", 1, false, 8});
    steps.push_back({"neither on nor off", 5, true, 8});
    for (int d = 7; d >= 1; --d) steps.push_back({"pop", 0, true, d});
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.name) + " to depth " + std::to_string(s.depth));
        const json j = pause(k, s.on);
        EXPECT_EQ(j.value("ok", !s.ok), s.ok) << j.dump();
        EXPECT_EQ(j.value("depth", -1), s.depth);
        EXPECT_EQ(j.value("frame", uint64_t(0)), held) << "the guest stays held";
    }
    const json last = pause(k, 0);
    EXPECT_EQ(last.value("depth", -1), 0);
    EXPECT_TRUE(k.run_to(held + 10)) << "the guest runs again";
}

// On both renderers: the software present redraws the staged picture, the
// OpenGL one re-presents its held window image (its swaps go on while the
// guest holds).
TEST(PauseLoopProcess, WindowShowsTheHeldFrameAndAStopEndsTheRun) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    for (const std::string renderer : {"software", "opengl"}) {
        SCOPED_TRACE(renderer);
        Kestravo k("pause_window_" + renderer, demo_title(), {"PSX_INTERNAL_RESOLUTION=1x"},
                   {"--hidden-window", "--renderer", renderer});
        // The GL run reads VRAM back every frame: fewer frames will do.
        ASSERT_TRUE(k.run_to(renderer == "opengl" ? 40 : 120));
        const json j = pause(k, 1);
        ASSERT_EQ(j.value("ok", false), true) << j.dump();
        expect_held(k, j.value("frame", uint64_t(0)));
        const uint64_t swaps = k.ask({{"cmd", "gl_coherence"}, {"tail", 0}})["present"].value("swaps", uint64_t(0));
        // Two screenshots taken during the pause show the same held picture.
        std::string shots[2];
        for (int i = 0; i < 2; ++i) {
            const std::string name = "held" + std::to_string(i) + ".png";
            const uint32_t seq = k.ask({{"cmd", "present_shot_seq"}}).value("seq", 0u);
            const json shot = k.ask({{"cmd", "present_shot"}, {"path", name}});
            ASSERT_EQ(shot.value("ok", false), true) << shot.dump();
            int polls = 0;
            while (k.ask({{"cmd", "present_shot_seq"}}).value("seq", 0u) == seq && ++polls < 3000) {}
            const fs::path file = k.dir / "install" / "captures" / name;
            ASSERT_TRUE(fs::exists(file)) << "the paused window presents";
            const startup_test::Picture pic = startup_test::read_png(file);
            EXPECT_EQ(pic.width, 320);
            shots[i] = kvtest::file_bytes(file);
        }
        EXPECT_EQ(shots[0], shots[1]);
        if (renderer == "opengl") {
            EXPECT_GT(k.ask({{"cmd", "gl_coherence"}, {"tail", 0}})["present"].value("swaps", uint64_t(0)), swaps)
                << "the held image is presented again";
        }
        const int status = k.proc.signal_and_reap(SIGTERM, 300);
        ASSERT_NE(status, -1) << "still running after the stop\n" << kvtest::file_bytes(k.dir / "run.log");
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_TRUE(fs::exists(k.dir / "psx_cps_exit_trace.json")) << "the session ended in order";
    }
}

}  // namespace
