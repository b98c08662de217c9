// The lockstep match around the transport: one tick of a host and a guest in
// one process over loopback, each admitting the tick on both pads and
// committing a stub frame digest that the other takes and compares (goal:
// under 10 us a tick for the match's own work; the kernel's UDP work is
// most of it, reported); and a lockstep match of two `kestravo --headless`
// processes on the demo disc against one of the same program offline (goal:
// under 1.5x a tick).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_process.h"
#include "psx_mnet.h"
#include "psx_netplay_config.h"
#include "psx_netplay_match.h"

namespace {

uint16_t free_port() {
    for (uint16_t p = 41000; p < 60000; p += 11)
        if (mnet_udp_port_available(p)) return p;
    return 0;
}

// A host and a guest match on loopback, linked by their first admissions.
bool start_pair(uint32_t session, NetplayMatch** host, NetplayMatch** guest, char* why, size_t cap) {
    PsxNetplayConfig h, g;
    psx_netplay_config_defaults(&h);
    psx_netplay_config_defaults(&g);
    const std::string host_ep = "127.0.0.1:" + std::to_string(free_port());
    psx_netplay_copy_addr(h.bind, host_ep.c_str());
    psx_netplay_copy_addr(g.bind, "127.0.0.1:0");
    psx_netplay_copy_addr(g.peer, host_ep.c_str());
    g.local_slot = 1;
    h.session_id = g.session_id = session;
    static const NetplayMatchLimits limits{5000, 60000, 60000, 48};
    *host = new NetplayMatch{};
    *guest = new NetplayMatch{};
    return !netplay_match_start(*host, &h, &limits, why, cap) && !netplay_match_start(*guest, &g, &limits, why, cap);
}

uint32_t datagrams_sent(const NetplayMatch* m) {
    MNetSessionStats st;
    mnet_session_get_stats(m->session, &st);
    return st.datagrams_sent;
}

void BM_NetplayMatchTickBothSides(benchmark::State& state) {
    NetplayMatch *host = nullptr, *guest = nullptr;
    char why[256];
    if (!start_pair(0xBE7D, &host, &guest, why, sizeof why)) {
        state.SkipWithError(why);
        return;
    }
    PsxNetPad ports[2];
    PsxNetPad pad = kEmptyNetPad;
    pad.valid = 1;
    uint64_t spins = 0;
    auto tick = [&] {
        const uint32_t t = host->tick;
        for (int i = 0; i < 100000 && (host->tick == t || guest->tick == t); ++i) {
            if (host->tick == t) netplay_match_try_admit(host, &pad, ports, mnet_os_monotonic_ms());
            if (guest->tick == t) netplay_match_try_admit(guest, &pad, ports, mnet_os_monotonic_ms());
            ++spins;
        }
        netplay_match_commit(host, t, 0xD1D1u + t);
        netplay_match_commit(guest, t, 0xD1D1u + t);
    };
    for (int i = 0; i < 64; ++i) tick();  // linked and warm
    spins = 0;
    const uint32_t sent = datagrams_sent(host) + datagrams_sent(guest);
    for (auto _ : state) {
        tick();
        pad.buttons = uint16_t(pad.buttons ^ 0x4000);
    }
    state.counters["tries_per_tick"] = benchmark::Counter(double(spins) / double(state.iterations()));
    state.counters["sent_per_tick"] =
        benchmark::Counter(double(datagrams_sent(host) + datagrams_sent(guest) - sent) / double(state.iterations()));
    if (host->diverged || guest->diverged || !host->active || !guest->active) state.SkipWithError("match ended");
    netplay_match_shutdown(host);
    netplay_match_shutdown(guest);
    delete host;
    delete guest;
}
BENCHMARK(BM_NetplayMatchTickBothSides)->Unit(benchmark::kMicrosecond);

// Input to wire: from the guest's barrier sampling its pad for a new tick to
// the INPUT datagram waiting on the host's socket (goal: under 1 ms). The
// host's socket is drained first, so the wait ends at that datagram.
void BM_NetplayInputToWire(benchmark::State& state) {
    NetplayMatch *host = nullptr, *guest = nullptr;
    char why[256];
    if (!start_pair(0xBE7E, &host, &guest, why, sizeof why)) {
        state.SkipWithError(why);
        return;
    }
    PsxNetPad ports[2];
    PsxNetPad pad = kEmptyNetPad;
    pad.valid = 1;
    auto finish = [&](uint32_t t) {
        for (int i = 0; i < 100000 && (host->tick == t || guest->tick == t); ++i) {
            if (host->tick == t) netplay_match_try_admit(host, &pad, ports, mnet_os_monotonic_ms());
            if (guest->tick == t) netplay_match_try_admit(guest, &pad, ports, mnet_os_monotonic_ms());
        }
        netplay_match_commit(host, t, 0xD1D1u + t);
        netplay_match_commit(guest, t, 0xD1D1u + t);
    };
    for (int i = 0; i < 64; ++i) finish(host->tick);  // linked and warm
    uint64_t missed = 0;
    for (auto _ : state) {
        const uint32_t t = guest->tick;
        // Host first: its own input for the tick is out, and its socket is empty.
        for (int i = 0; i < 1000 && host->tick == t; ++i)
            netplay_match_try_admit(host, &pad, ports, mnet_os_monotonic_ms());
        mnet_session_pump(host->session);
        pad.buttons = uint16_t(pad.buttons ^ 0x4000);
        const auto t0 = std::chrono::steady_clock::now();
        netplay_match_try_admit(guest, &pad, ports, mnet_os_monotonic_ms());
        if (!mnet_session_wait_recv(host->session, 5)) ++missed;
        const auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        finish(t);
    }
    state.counters["missed"] = double(missed);
    if (!host->active || !guest->active) state.SkipWithError("match ended");
    netplay_match_shutdown(host);
    netplay_match_shutdown(guest);
    delete host;
    delete guest;
}
BENCHMARK(BM_NetplayInputToWire)->UseManualTime()->Unit(benchmark::kMicrosecond);

namespace fs = std::filesystem;
// Two lengths of run: their difference is the ticks' own time, without the
// start (link, profile settlement, card agreement) that a match adds.
constexpr int kShortRun = 300, kLongRun = 1200;

// Whether the child exited 0; its processor time is added to `cpu_s`.
bool reaped(pid_t pid, double* cpu_s) {
    int status = 0;
    rusage ru{};
    const bool ok = pid > 0 && wait4(pid, &status, 0, &ru) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    *cpu_s += double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    return ok;
}

std::vector<std::string> demo_args(const fs::path& dir, int frames) {
    const std::string build = KV_BINARY_DIR;
    fs::create_directories(dir / "cards");
    return {build + "/app/kestravo",
            "--headless",
            "--bios",
            build + "/fixtures/bootrom.rom",
            "--disc",
            build + "/demo_disc/kestravo_demo.cue",
            "--memcard-dir",
            (dir / "cards").string(),
            "--exit-at-frame",
            std::to_string(frames)};
}

// Wall and processor seconds of one run: a lockstep match of two processes,
// or (`slots` 0) the program alone; negative when a side failed.
std::pair<double, double> timed_run(const fs::path& root, int slots, int frames) {
    const uint16_t host_port = free_port();
    double cpu = 0;
    std::vector<pid_t> pids;
    const auto t0 = std::chrono::steady_clock::now();
    for (int slot = 0; slot < (slots ? slots : 1); ++slot) {
        const fs::path dir = root / (slot ? "guest" : "host");
        fs::create_directories(dir);
        std::vector<std::string> a = demo_args(dir, frames);
        if (slots) {
            const std::string own = slot ? std::string("127.0.0.1:0") : "127.0.0.1:" + std::to_string(host_port);
            a.insert(a.end(), {"--netplay", "--net-slot", std::to_string(slot), "--net-bind", own});
            if (slot) a.insert(a.end(), {"--net-peer", "127.0.0.1:" + std::to_string(host_port)});
        }
        pids.push_back(bench_spawn_logged(dir, a, {"PSX_NET_LIVENESS_MS=5000"}));
    }
    bool ok = true;
    for (pid_t p : pids) ok = reaped(p, &cpu) && ok;
    // A side that never linked ends on its own limit: no match was timed.
    for (int slot = 0; slot < slots; ++slot) {
        std::ifstream in(root / (slot ? "guest" : "host") / "run.log");
        const std::string log{std::istreambuf_iterator<char>(in), {}};
        if (log.find("psx_netplay: started transport=lan") == std::string::npos) ok = false;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return ok ? std::pair{wall, cpu / double(pids.size())} : std::pair{-1.0, 0.0};
}

// A lockstep tick of the demo over loopback beside the offline tick, from
// the difference of a long and a short run: wall time (`vs_offline`, goal
// under 1.5x) and a side's processor time (`cpu_vs_offline`), which a loaded
// machine's waits for the peer leave out; `start_s` is what the match's
// start adds to the run.
void BM_NetplayLockstepMatchTick(benchmark::State& state) {
    if (!fs::exists(std::string(KV_BINARY_DIR) + "/demo_disc/kestravo_demo.cue"))
        return state.SkipWithError("no demo disc in this build");
    const fs::path root = fs::temp_directory_path() / ("kv_lockstep_bench_" + std::to_string(getpid()));
    fs::remove_all(root);
    double tick = 0, cpu = 0, off_tick = 0, off_cpu = 0, start = 0;
    for (auto _ : state) {
        const auto ms = timed_run(root / "match", 2, kShortRun), ml = timed_run(root / "match", 2, kLongRun);
        const auto os = timed_run(root / "offline", 0, kShortRun), ol = timed_run(root / "offline", 0, kLongRun);
        if (ms.first < 0 || ml.first < 0 || os.first < 0 || ol.first < 0) {
            fs::remove_all(root);
            return state.SkipWithError("a run did not reach its end");
        }
        constexpr double kTicks = kLongRun - kShortRun;
        tick = (ml.first - ms.first) / kTicks;
        cpu = (ml.second - ms.second) / kTicks;
        off_tick = (ol.first - os.first) / kTicks;
        off_cpu = (ol.second - os.second) / kTicks;
        start = ms.first - os.first - kShortRun * (tick - off_tick);
        state.SetIterationTime(tick);
    }
    state.counters["ms_per_tick"] = 1000.0 * tick;
    state.counters["offline_ms_per_tick"] = 1000.0 * off_tick;
    state.counters["vs_offline"] = off_tick > 0 ? tick / off_tick : 0;
    state.counters["cpu_vs_offline"] = off_cpu > 0 ? cpu / off_cpu : 0;
    state.counters["start_s"] = start;
    fs::remove_all(root);
}
BENCHMARK(BM_NetplayLockstepMatchTick)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
