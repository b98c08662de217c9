// The program itself on the bundled default: `kestravo --headless` boots the
// demo disc with the project's boot ROM and runs 600 guest frames (no
// capture), timed from outside. Arg 1 runs it as shipped, arg 0 with the
// fast paths off (PSX_FAST_PATHS=0); both in one run so the figures compare.
// realtime_x is guest frames at 59.94 a second over the wall time.
// BM_KestravoWindow runs it in a window on an X server of its own (xvfb-run)
// at the default settings, on llvmpipe: two runs, to frames 100 and 400,
// whose difference gives `fps` over those 300 paced frames (goal: at least
// 57; a CPU rasteriser starts the default scale through dynamic resolution).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr int kFrames = 600;

// One run in `dir`; the wall seconds, or a negative number when it failed.
// `frames` guest frames; `window`: shown on xvfb-run instead of headless.
double run_demo(bool fast, const fs::path& dir, int frames = kFrames, bool window = false) {
    const std::string bin = std::string(KV_BINARY_DIR) + "/app/kestravo";
    const std::string rom = std::string(KV_BINARY_DIR) + "/fixtures/bootrom.rom";
    const std::string disc = std::string(KV_BINARY_DIR) + "/demo_disc/kestravo_demo.cue";
    if (!fs::exists(bin) || !fs::exists(rom) || !fs::exists(disc)) return -1;
    std::vector<std::string> args = {bin,
                                     "--bios",
                                     rom,
                                     "--disc",
                                     disc,
                                     "--memcard-dir",
                                     (dir / "cards").string(),
                                     "--exit-at-frame",
                                     std::to_string(frames)};
    if (window) {
        if (!fs::exists("/usr/bin/xvfb-run")) return -1;
        args.insert(args.begin(), {"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1280x1024x24"});
    } else {
        args.insert(args.begin() + 1, "--headless");
    }
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        if (v.rfind("PSX_FAST_PATHS=", 0) != 0 && v.rfind("PSX_POLL_SKIP=", 0) != 0) env.push_back(v);
    }
    if (!fast) env.push_back("PSX_FAST_PATHS=0");
    if (window) env.push_back("GALLIUM_DRIVER=llvmpipe");
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    for (std::string& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const std::string log = (dir / (fast ? "fast.log" : "plain.log")).string();
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_KestravoDemo(benchmark::State& state) {
    const bool fast = state.range(0) != 0;
    char tmpl[] = "/tmp/kv_demo_bench.XXXXXX";
    if (!mkdtemp(tmpl)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const fs::path dir = tmpl;
    fs::create_directories(dir / "cards");
    double total = 0;
    for (auto _ : state) {
        const double s = run_demo(fast, dir);
        if (s < 0) {
            state.SkipWithError("kestravo did not run the demo disc (build kestravo and the demo disc)");
            break;
        }
        total += s;
        state.SetIterationTime(s);
    }
    if (total > 0) state.counters["realtime_x"] = kFrames / 59.94 * (double)state.iterations() / total;
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_KestravoDemo)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_KestravoWindow(benchmark::State& state) {
    char tmpl[] = "/tmp/kv_window_bench.XXXXXX";
    if (!mkdtemp(tmpl)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const fs::path dir = tmpl;
    fs::create_directories(dir / "cards");
    double span = 0;
    for (auto _ : state) {
        const double to100 = run_demo(true, dir, 100, true), to400 = run_demo(true, dir, 400, true);
        if (to100 < 0 || to400 < 0) {
            state.SkipWithError("kestravo did not run the demo disc in a window (xvfb-run, kestravo, demo disc)");
            break;
        }
        span += to400 - to100;
        state.SetIterationTime(to400 - to100);
    }
    if (span > 0) state.counters["fps"] = 300.0 * double(state.iterations()) / span;
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_KestravoWindow)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace
