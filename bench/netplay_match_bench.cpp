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
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_netplay_pair.h"
#include "bench_process.h"
#include "psx_mnet.h"
#include "psx_netplay_config.h"
#include "psx_netplay_match.h"

namespace {

// A host and a guest match on loopback, linked by their first admissions.
bool start_pair(uint32_t session, NetplayMatch** host, NetplayMatch** guest, char* why, size_t cap) {
    *host = new NetplayMatch{};
    *guest = new NetplayMatch{};
    return bench_start_netplay_pair(*host, *guest, session, 41000, why, cap);
}

// This thread's user and system processor time in microseconds.
void thread_times_us(double* user, double* sys) {
    rusage r{};
    getrusage(RUSAGE_THREAD, &r);
    *user = double(r.ru_utime.tv_sec) * 1e6 + double(r.ru_utime.tv_usec);
    *sys = double(r.ru_stime.tv_sec) * 1e6 + double(r.ru_stime.tv_usec);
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
    double user0 = 0, sys0 = 0, user1 = 0, sys1 = 0;
    thread_times_us(&user0, &sys0);
    for (auto _ : state) {
        tick();
        pad.buttons = uint16_t(pad.buttons ^ 0x4000);
    }
    thread_times_us(&user1, &sys1);
    // User time is the match's own work on both sides; system time is the
    // kernel's loopback UDP (sends, receives, empty polls).
    state.counters["user_us_per_tick"] = benchmark::Counter((user1 - user0) / double(state.iterations()));
    state.counters["sys_us_per_tick"] = benchmark::Counter((sys1 - sys0) / double(state.iterations()));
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
// Each run times its own ticks from frame kFrom to kTo (the bench window's
// line), so the match's start (link, profile settlement, card agreement)
// stays outside what is compared.
constexpr int kFrom = 300, kTo = 1200;

// Whether the child exited 0.
bool reaped(pid_t pid) {
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> demo_args(const fs::path& dir) {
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
            std::to_string(kTo + 1)};
}

// A run's own figures for its window: wall and processor milliseconds a
// tick. Zero when its log has no window line.
struct Window {
    double wall_ms = 0, cpu_ms = 0;
};

Window window_of(const fs::path& log_path) {
    std::ifstream in(log_path);
    const std::string log{std::istreambuf_iterator<char>(in), {}};
    const size_t at = log.find("[BENCH] window=");
    if (at == std::string::npos) return {};
    unsigned long long frames = 0;
    double wall = 0, cpu = 0;
    const size_t f = log.find("frames=", at), c = log.find("cpu_ms=", at);
    if (f == std::string::npos || c == std::string::npos ||
        std::sscanf(log.c_str() + f, "frames=%llu wall_ms=%lf", &frames, &wall) != 2 ||
        std::sscanf(log.c_str() + c, "cpu_ms=%lf", &cpu) != 1 || !frames)
        return {};
    return {wall / double(frames), cpu / double(frames)};
}

// One run: a lockstep match of two processes or (`slots` 0) the program
// alone. Its window a side (averaged over the sides) and the run's whole wall
// seconds; `ok` false when a side failed or never linked.
struct Run {
    bool ok = false;
    Window tick;
    double whole_s = 0;
};

Run timed_run(const fs::path& root, int slots) {
    const uint16_t host_port = bench_free_udp_port();
    std::vector<pid_t> pids;
    const auto t0 = std::chrono::steady_clock::now();
    const int sides = slots ? slots : 1;
    for (int slot = 0; slot < sides; ++slot) {
        const fs::path dir = root / (slot ? "guest" : "host");
        fs::create_directories(dir);
        std::vector<std::string> a = demo_args(dir);
        if (slots) {
            const std::string own = slot ? std::string("127.0.0.1:0") : "127.0.0.1:" + std::to_string(host_port);
            a.insert(a.end(),
                     {"--netplay", "--net-session-id", "1", "--net-slot", std::to_string(slot), "--net-bind", own});
            if (slot) a.insert(a.end(), {"--net-peer", "127.0.0.1:" + std::to_string(host_port)});
        }
        const std::string window = "PSX_BENCH_WINDOW=" + std::to_string(kFrom) + ":" + std::to_string(kTo);
        pids.push_back(bench_spawn_logged(dir, a, {"PSX_NET_LIVENESS_MS=5000", "PSX_RUNTIME_PERF_DIAG=1", window}));
    }
    Run r;
    r.ok = true;
    for (pid_t p : pids) r.ok = reaped(p) && r.ok;
    r.whole_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (int slot = 0; slot < sides; ++slot) {
        const fs::path log = root / (slot ? "guest" : "host") / "run.log";
        std::ifstream in(log);
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        // A side that never linked ends on its own limit: no match was timed.
        if (slots && text.find("psx_netplay: started transport=lan") == std::string::npos) r.ok = false;
        const Window w = window_of(log);
        if (w.wall_ms <= 0) r.ok = false;
        r.tick.wall_ms += w.wall_ms / sides;
        r.tick.cpu_ms += w.cpu_ms / sides;
    }
    return r;
}

// A lockstep tick of the demo over loopback beside the offline tick, each
// timed inside its process over the same frames: wall time (`vs_offline`,
// goal under 1.5x) and a side's processor time (`cpu_vs_offline`), which a
// loaded machine's waits for the peer leave out; `start_s` is what the
// match's start adds to a run's whole time beyond its ticks.
void BM_NetplayLockstepMatchTick(benchmark::State& state) {
    if (!fs::exists(std::string(KV_BINARY_DIR) + "/demo_disc/kestravo_demo.cue"))
        return state.SkipWithError("no demo disc in this build");
    const fs::path root = fs::temp_directory_path() / ("kv_lockstep_bench_" + std::to_string(getpid()));
    fs::remove_all(root);
    Run match, offline;
    for (auto _ : state) {
        match = timed_run(root / "match", 2);
        offline = timed_run(root / "offline", 0);
        if (!match.ok || !offline.ok) {
            fs::remove_all(root);
            return state.SkipWithError("a run did not reach its end or report its window");
        }
        state.SetIterationTime(match.tick.wall_ms / 1000.0);
    }
    state.counters["ms_per_tick"] = match.tick.wall_ms;
    state.counters["offline_ms_per_tick"] = offline.tick.wall_ms;
    state.counters["cpu_ms_per_tick"] = match.tick.cpu_ms;
    state.counters["offline_cpu_ms_per_tick"] = offline.tick.cpu_ms;
    state.counters["vs_offline"] = match.tick.wall_ms / offline.tick.wall_ms;
    state.counters["cpu_vs_offline"] = offline.tick.cpu_ms > 0 ? match.tick.cpu_ms / offline.tick.cpu_ms : 0;
    state.counters["start_s"] =
        match.whole_s - offline.whole_s - (kTo + 1) * (match.tick.wall_ms - offline.tick.wall_ms) / 1000.0;
    fs::remove_all(root);
}
BENCHMARK(BM_NetplayLockstepMatchTick)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
