// The launcher frame loop's per-frame pad work with eight players on eight
// pads, after the first frame took them: the PS1 sync and the SNES match,
// the time a frame and the files opened in the bindings folder (counted with
// inotify; the goal is none).
#include <benchmark/benchmark.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "launcher_binds.h"
#include "mui_snes_binds.h"

namespace {

// Counts the events queued on an inotify descriptor, then closes it, which also drops its watch,
// so a caller gets one count per descriptor. The descriptor must be non-blocking: an empty queue
// then makes read return -1 and ends the loop, where a blocking one would hang.
int opens_seen(int fd) {
    int opens = 0;
    // The records are read in place through a cast, so the buffer needs the alignment of
    // inotify_event.
    alignas(inotify_event) char buf[4096];
    // One read can return several records of different lengths. Each is the fixed header plus
    // `len` bytes of file name, so stepping by the header size alone would land inside a name.
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        for (ssize_t at = 0; at < n;
             at += ssize_t(sizeof(inotify_event) + reinterpret_cast<inotify_event*>(buf + at)->len))
            ++opens;
    close(fd);
    return opens;
}

// Times the sync in its settled state. The first sync, the eight saves and the second sync all
// come before the watch, so the files they open are not counted.
void BM_LauncherPadSync8(benchmark::State& state) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("kv_bench_pad_sync_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    static const LauncherSystemProfile psx = {"psx", nullptr, 0};
    auto model = std::make_unique<LauncherModel>();
    *model = LauncherModel{};
    model->system = &psx;
    model->player_count = 8;
    model->multitap = 1;
    const std::string keybinds = (dir / "keybinds.ini").string(), config = (dir / "config.ini").string();
    std::fflush(stdout);
    launcher_binds_load(model.get(), config.c_str(), keybinds.c_str());
    LauncherPadSnapshot pads[8] = {};
    for (int k = 0; k < 8; ++k) {
        // Instances and player numbers start at 1 while the arrays start at 0, hence k + 1 here
        // and in the save calls.
        pads[k].instance = k + 1;
        std::snprintf(pads[k].name, sizeof pads[k].name, "Pad %d", k);
        // Only the last four hex digits differ, 0000 for pad 0 up to 0007 for pad 7, so the eight
        // pads count as different devices.
        std::snprintf(pads[k].guid, sizeof pads[k].guid, "0300000000000000000000000000%04x", k);
        model->players[k].source_kind = LAUNCHER_SOURCE_GAMEPAD;
    }
    launcher_binds_sync_psx_pad_sources(model.get(), pads, 8);
    for (int k = 0; k < 8; ++k) launcher_binds_save_psx_gamepad(model.get(), k + 1);
    launcher_binds_sync_psx_pad_sources(model.get(), pads, 8);
    const int fd = inotify_init1(IN_NONBLOCK);
    // The watch reports opens of files directly in this folder, not in folders below it.
    if (fd < 0 || inotify_add_watch(fd, dir.c_str(), IN_OPEN) < 0) {
        state.SkipWithError("no inotify");
        return;
    }
    for (auto _ : state) launcher_binds_sync_psx_pad_sources(model.get(), pads, 8);
    // The events wait in the kernel's queue during the loop and are read only here, so counting
    // adds nothing to the measured time.
    state.counters["files_opened"] = opens_seen(fd);
    // Neither global may keep pointing into the local path strings once these are destroyed.
    g_launcher_keybinds_path = g_launcher_config_path = nullptr;
    fs::remove_all(dir);
}
BENCHMARK(BM_LauncherPadSync8)->Unit(benchmark::kMicrosecond);

// The SNES counterpart of BM_LauncherPadSync8, with the same order of match, save, match, then
// watch. It also reports the config reader's own count.
void BM_LauncherSnesHydrate8(benchmark::State& state) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("kv_bench_snes_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    static const LauncherSystemProfile snes = {"snes", nullptr, 12};
    auto model = std::make_unique<LauncherModel>();
    *model = LauncherModel{};
    model->system = &snes;
    model->player_count = 8;
    const std::string config = (dir / "config.ini").string();
    // The global borrows the buffer of `config`, so the string must stay alive and unchanged until
    // the pointer is cleared below.
    g_launcher_config_path = config.c_str();
    LauncherPadSnapshot pads[8] = {};
    for (int k = 0; k < 8; ++k) {
        pads[k].instance = k + 1;
        std::snprintf(pads[k].name, sizeof pads[k].name, "Pad %d", k);
        std::snprintf(pads[k].guid, sizeof pads[k].guid, "0300000000000000000000000000%04x", k);
        model->players[k].source_kind = LAUNCHER_SOURCE_GAMEPAD;
    }
    launcher_binds_hydrate_snes_pad_names(model.get(), pads, 8);
    for (int k = 0; k < 8; ++k) launcher_binds_save_snes_gamepad(model.get(), k + 1);
    launcher_binds_hydrate_snes_pad_names(model.get(), pads, 8);
    // A running total that includes the set-up's reads. Taken here, it lets the difference below
    // cover the timed loop alone, summed over its iterations.
    const unsigned reads = snes_config_reads();
    const int fd = inotify_init1(IN_NONBLOCK);
    if (fd < 0 || inotify_add_watch(fd, dir.c_str(), IN_OPEN) < 0) {
        state.SkipWithError("no inotify");
        return;
    }
    for (auto _ : state) launcher_binds_hydrate_snes_pad_names(model.get(), pads, 8);
    state.counters["files_opened"] = opens_seen(fd);
    state.counters["config_reads"] = snes_config_reads() - reads;
    g_launcher_config_path = nullptr;
    fs::remove_all(dir);
}
BENCHMARK(BM_LauncherSnesHydrate8)->Unit(benchmark::kMicrosecond);

}  // namespace
