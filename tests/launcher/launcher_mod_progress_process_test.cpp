// PLAY with a package whose derived disc takes a while to build: the
// launcher draws "Preparing game" with the build's progress while the
// decoder runs (a stand-in that sleeps, then writes the changed disc), and
// either the game starts on the derived disc with its change in RAM, or
// Cancel stops the start with nothing of the plan in force or on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../debug/demo_debug_run.h"
#include "../debug/derived_disc_fixture.h"
#include "launcher_case.h"
#include "xvfb_run.h"

using namespace launcher_test;
namespace fs = std::filesystem;

namespace {

// The launcher of a program of its own on the fixture's disc, with the
// debug server on, driven by `script`.
struct LauncherGame {
    fs::path dir;
    kvtest::KestravoProcess proc;

    LauncherGame(const std::string& name, const derived_disc::DerivedFixture& f, const std::string& decoder,
                 const std::string& script) {
        dir = fs::current_path() / name;
        fs::remove_all(dir);
        fs::create_directories(dir / "install");
        std::error_code ec;
        fs::create_hard_link(KV_KESTRAVO_BIN, dir / "install" / "kestravo", ec);
        if (ec) fs::copy_file(KV_KESTRAVO_BIN, dir / "install" / "kestravo");
        f.package(decoder)(dir / "install");
        derived_disc::write_file(dir / "install" / "game.toml", derived_disc::kGame);
        const std::string build = KV_BINARY_DIR;
        proc.start(kvtest::xvfb_run_args({"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1280x1024x24",
                                          (dir / "install" / "kestravo").string(), "--launcher", "--bios",
                                          build + "/fixtures/bootrom.rom", "--disc", f.cue.string(), "--memcard-dir",
                                          (dir / "cards").string(), "--debug-port", std::to_string(proc.port())}),
                   {"HOME=" + dir.string(), "PATH=/usr/bin:/bin", "PSX_DEBUG_SERVER=1", "SDL_AUDIODRIVER=dummy",
                    "LIBGL_ALWAYS_SOFTWARE=1", "LQV_SCRIPT=" + script,
                    "PSXMORVEK_XDELTA3=" + (dir / "install" / "decoder.sh").string()},
                   dir, dir / "run.log");
    }
    ~LauncherGame() {
        proc.quit_and_reap();
        std::error_code ec;  // a program killed late may still be writing its heartbeat
        fs::remove_all(dir, ec);
    }
    std::string log() const { return kvtest::file_bytes(dir / "run.log"); }
};

}  // namespace

TEST(LauncherModPlay, PlayShowsThePreparationAndCancelStopsTheStart) {
    NEED_XVFB();
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    const derived_disc::DerivedFixture f("launcher_progress_fixture");
    const std::string decoder = "sleep 2\ncp '" + f.changed.string() + "' \"$7\"";
    const LauncherTheme th = psx_theme();
    const std::string shown = click_at("play_button") + ";wait:8;shot:preparing.png;";
    // Left alone, the build ends and the game runs on the derived disc.
    {
        LauncherGame g("launcher_progress_play", f, decoder, shown + "wait:600");
        ASSERT_TRUE(g.proc.reach_frame(40)) << g.log();
        char at[16];
        std::snprintf(at, sizeof at, "0x%08X", kvtest::demo_symbol("cluts.3") + 2);
        EXPECT_EQ(g.proc.ask({{"cmd", "read_ram"}, {"addr", at}, {"len", 2}}).value("hex", ""), "1f00") << g.log();
        const std::string log = g.log();
        EXPECT_NE(log.find("psxmorvek: applied mod plan "), std::string::npos) << log;
        EXPECT_NE(log.find("; mounting private mod cache "), std::string::npos) << log;
        const startup_test::Picture shot = startup_test::read_png(g.dir / "preparing.png");
        EXPECT_TRUE(probe_holds(shot, "commit_modal_title", th)) << log;
        EXPECT_TRUE(probe_holds(shot, "commit_modal_text", th)) << log;
    }
    // Cancel while the decoder runs: no session, the old plan and the saved
    // choices as they were, no derived disc or its temporary in the cache.
    {
        LauncherGame g("launcher_progress_cancel", f, decoder,
                       shown + click_at("commit_modal_cancel") + ";wait:20;shot:canceled.png;quit");
        const int status = g.proc.signal_and_reap(0, 6000);
        const std::string log = g.log();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << log;
        EXPECT_NE(log.find("[launcher] mod commit failed: Preparation canceled.\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("applied mod plan"), std::string::npos) << log;
        EXPECT_EQ(log.find("disc mounted: "), std::string::npos) << log;
        EXPECT_EQ(kvtest::file_bytes(g.dir / "install" / "mods" / "state.toml"),
                  "format_version = 2\n\n[[package]]\nid = \"kv.derived\"\nenabled = true\n");
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(g.dir / "install" / "mods" / "cache", ec))
            ADD_FAILURE() << "left in the cache: " << e.path();
        EXPECT_TRUE(probe_holds(startup_test::read_png(g.dir / "preparing.png"), "commit_modal_title", th)) << log;
        EXPECT_FALSE(probe_holds(startup_test::read_png(g.dir / "canceled.png"), "commit_modal_title", th)) << log;
    }
}
