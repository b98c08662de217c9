// A launcher left alone draws nothing until something changes, and still
// answers the player: its script goes to rest on Home, then a real key press
// from the X server (xdotool) reaches the idle window and PLAY starts the
// game.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "launcher_case.h"

using namespace launcher_test;
using startup_test::InstallTree;

namespace {

TEST(LauncherIdle, TheRestingLauncherAnswersAKeyFromTheDisplay) {
    NEED_XVFB();
    if (access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "xdotool is not installed";
    InstallTree tree;
    const std::filesystem::path exe = tree.install(tree.root / "app");
    startup_test::write_bios(tree.root / "app", "bootrom.rom");
    // The program, then Return typed into its window once it rests.
    const std::filesystem::path drive = tree.root / "drive.sh";
    startup_test::write_text(drive,
                             "#!/bin/sh\n\"$1\" --launcher --disc \"$2\" --exit-at-frame 60 &\np=$!\n"
                             "for i in $(seq 100); do w=$(xdotool search --name Launcher | head -1); "
                             "[ -n \"$w\" ] && break; sleep 0.1; done\nsleep 2\n"
                             "xdotool windowfocus --sync \"$w\" key Return\nwait $p\n");
    chmod(drive.c_str(), 0755);
    const startup_test::RunResult r = startup_test::run_program(
        "/usr/bin/xvfb-run", {"-a", "-s", "-screen 0 1280x1024x24", drive.string(), exe.string(), demo_cue().string()},
        {{"HOME", tree.root.string()},
         {"SDL_AUDIODRIVER", "dummy"},
         {"LIBGL_ALWAYS_SOFTWARE", "1"},
         {"PATH", "/usr/bin:/bin"},
         {"LQV_SCRIPT", "wait:3;rest"}},
        tree.root);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("disc mounted: " + demo_cue().string()), std::string::npos) << r.out << r.err;
}

}  // namespace
