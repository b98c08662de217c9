// A changing launcher frame as a player moving the pointer sees it: the built
// `kestravo --launcher` with the demo disc opens Home in its 1100x880 window
// on an X server of its own (xvfb-run), on Mesa's llvmpipe, and its script
// sweeps the pointer across the page, to a new place every frame (each a
// motion event, so every pass draws). Two runs, of 60 and 360 moves, differ by 300 drawn
// frames; `ms_per_frame` is that difference over 300, start-up and exit
// cancelled out. The goal is under 16.7 ms a frame (60 fps). A script's
// frames are otherwise held to 60 a second, which would be all this
// measured: the sweep runs unpaced, each frame as long as the player's.
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_process.h"

namespace {

namespace fs = std::filesystem;

// The pointer's path: across Home from its top left to its bottom right,
// over the panels, rows and buttons, one place a frame.
std::string sweep_script(int moves) { return "wait:5;unpaced;sweep:20,60,1080,860," + std::to_string(moves) + ";quit"; }

// One run of the program installed in `dir` (its window file stays there):
// its wall seconds, or a negative number when it failed.
double run_launcher(const fs::path& dir, int moves) {
    const fs::path app = dir / "app";
    const std::string disc = std::string(KV_BINARY_DIR) + "/demo_disc/kestravo_demo.cue";
    if (!fs::exists(app / "kestravo") || !fs::exists(disc) || !fs::exists("/usr/bin/xvfb-run")) return -1;
    // env sets what the bench's own environment would otherwise give.
    std::vector<std::string> args = {"/usr/bin/env",
                                     "HOME=" + (dir / "home").string(),
                                     "SDL_AUDIODRIVER=dummy",
                                     "LIBGL_ALWAYS_SOFTWARE=1",
                                     "GALLIUM_DRIVER=llvmpipe",
                                     "LQV_SCRIPT=" + sweep_script(moves),
                                     "/usr/bin/xvfb-run",
                                     "-a",
                                     "-s",
                                     "-screen 0 1280x1024x24",
                                     (app / "kestravo").string(),
                                     "--launcher",
                                     "--bios",
                                     (app / "bootrom.rom").string(),
                                     "--disc",
                                     disc};
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = bench_spawn_logged(dir, args, {});
    if (pid < 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_LauncherFrameChanging(benchmark::State& state) {
    char tmpl[] = "/tmp/kv_launcher_frame.XXXXXX";
    if (!mkdtemp(tmpl)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const fs::path dir = tmpl;
    // The program in a folder of its own, laid out as the build's.
    std::error_code ec;
    const fs::path built = fs::path(KV_BINARY_DIR) / "app";
    fs::create_directories(dir / "app", ec);
    fs::create_directories(dir / "home", ec);
    fs::create_hard_link(built / "kestravo", dir / "app" / "kestravo", ec);
    if (ec) fs::copy_file(built / "kestravo", dir / "app" / "kestravo", ec);
    fs::copy_file(built / "bootrom.rom", dir / "app" / "bootrom.rom", ec);
    fs::copy(built / "assets", dir / "app" / "assets", fs::copy_options::recursive, ec);
    constexpr int kShort = 60, kLong = 360;
    double span = 0;
    for (auto _ : state) {
        const double few = run_launcher(dir, kShort), many = run_launcher(dir, kLong);
        if (few < 0 || many < 0) {
            state.SkipWithError("the launcher did not run its script (xvfb-run, kestravo, demo disc)");
            break;
        }
        span += many - few;
        state.SetIterationTime((many - few) / (kLong - kShort));
    }
    if (span > 0) {
        const double ms = span * 1000.0 / double(kLong - kShort) / double(state.iterations());
        state.counters["ms_per_frame"] = ms;
        state.counters["fps"] = 1000.0 / ms;
        state.SetLabel(ms < 16.7 ? "goal under 16.7 ms: met" : "goal under 16.7 ms: NOT met");
    }
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_LauncherFrameChanging)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
