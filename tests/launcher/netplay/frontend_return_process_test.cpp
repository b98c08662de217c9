// The game menu's way back to the launcher, as a player meets it: a game
// started with the launcher's Play offers "Back to the launcher" in the
// menu's Game section; taken, the session ends and the same process shows
// the launcher again, whose script goes on where it stopped.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "../launcher_case.h"
#include "kestravo_process.h"
#include "test_files.h"

using namespace launcher_test;
using startup_test::InstallTree;
namespace fs = std::filesystem;

namespace {

nlohmann::json menu(const kvtest::KestravoProcess& k, const char* op, int button = -1) {
    nlohmann::json req = {{"cmd", "runtime_menu"}, {"op", op}};
    if (button >= 0) req["button"] = button;
    return k.ask(req);
}

TEST(FrontEndReturnProcess, TheGameMenuGoesBackToTheLauncherInTheSameProcess) {
    NEED_XVFB();
    InstallTree tree;
    const fs::path exe = tree.install(tree.root / "app");
    const fs::path bios = startup_test::write_bios(tree.root, "bios.rom");
    kvtest::KestravoProcess k;
    const fs::path log = tree.root / "run.log";
    k.start({"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", exe.string(), "--launcher", "--bios",
             bios.string(), "--disc", demo_cue().string(), "--debug-port", std::to_string(k.port())},
            {"HOME=" + tree.root.string(), "PATH=/usr/bin:/bin", "SDL_AUDIODRIVER=dummy", "LIBGL_ALWAYS_SOFTWARE=1",
             "LQV_SCRIPT=" + click_at("play_button") + ";wait:5;shot:back.png;quit"},
            tree.root, log);
    ASSERT_TRUE(k.reach_frame(30)) << kvtest::text_of(log);
    ASSERT_EQ(menu(k, "open")["open"], true) << kvtest::text_of(log);
    // Into the Game section, then up from its first row: Resume, Quit, and
    // the launcher's row above them.
    for (int button : {2, 6}) menu(k, "input", button);
    for (int i = 0; i < 3; ++i) menu(k, "input", 2);
    EXPECT_EQ(menu(k, "input", 6)["open"], true) << "the row asks to be pressed again";
    EXPECT_EQ(menu(k, "input", 6)["open"], false);
    const int status = k.signal_and_reap(0, 6000);
    const std::string out = kvtest::text_of(log);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("psxmorvek: in-game menu -> frontend loop\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("psxmorvek: leaving from the game menu"), std::string::npos) << "the menu did not quit\n" << out;
    EXPECT_NE(out.find("psxmorvek: launcher closed; exiting."), std::string::npos) << out;
    // The launcher drew its page again after the game.
    const startup_test::Picture back = startup_test::read_png(tree.root / "back.png");
    EXPECT_TRUE(probe_holds(back, "play_button", psx_theme())) << out;
}

}  // namespace
