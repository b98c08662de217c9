// A rollback match of two `kestravo --headless` processes on the demo disc
// over loopback (PSX_NET_MODE=rb), each side toggling Cross from an input
// script so that guesses of the peer's pad go wrong, timed from outside.
// BM_RollbackMatchRewind/<latency ms>: the rewinds the match ran, from the
// sides' summary lines: host time per rewind (its snapshot load with the
// resyncs and the ticks run again to the tip, each with its snapshot
// decision and frame-commit digest) and per re-run tick; the goal is a
// rewind of 8 ticks inside one frame (16.7 ms). BM_RollbackMatchTick: wall
// time per tick of a match on a link without added latency, from the moment
// both guests run to the last tick's end, beside the ticks of the same
// program offline (`vs_offline`; goal: under 2x; the whole processes' time,
// start and exit included, in `process_vs_offline`), a side's
// processor time per tick beside offline's (`cpu_vs_offline`), and a frame
// end's wire reconciliation inside the match (`reconcile_us_per_tick`: the
// final ticks' commits flushed, the peer's rows checked against the guesses).
// BM_RollbackEpisodeReplay/<N>: the rollbacks of N ticks in a match whose
// host rewinds every few ticks (the self-test, its mismatch N - 1 below the
// last tick run), both sides' host time from the sides' summary lines: the
// snapshot load with its resyncs, the N ticks run again each with its
// snapshot decision and frame-commit digest, and the POST; the waits for
// the peer between them left out. The load is the agreed snapshot below the
// mismatch, so an episode may run more ticks than N: the time is the mean of
// those that ran N before their POST (`exact_n` of them), `ms_all` the mean
// of every episode (`avg_ticks`), `ms_for_n` the run's mean load and POST
// with N of its mean ticks (goal: N = 8 under 16.7 ms). BM_RollbackInputToWire: in a rollback match, host time from a
// side's local sample to the return of the send of its INPUT datagram
// (on loopback the datagram then waits on the peer's socket; goal: under 1 ms).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_process.h"

namespace {

namespace fs = std::filesystem;
constexpr int kFrames = 900;

int free_udp_port() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0) close(fd);
    return port;
}

using Clock = std::chrono::steady_clock;

// A program whose output the bench reads as it comes, into the folder's
// run.log, noting when the guest began to run (the console's first
// instruction, after the program's start: files, disc, link) and when the
// run's last tick ended (before the program's exit: traces and cards written).
struct Child {
    pid_t pid = -1;
    std::thread reader;
    Clock::time_point guest_start{}, run_end{};
    bool started = false, ended = false;
};

void read_output(int fd, const fs::path& log, Child* c) {
    std::ofstream out(log);
    std::string pending;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        const auto at = Clock::now();
        out.write(buf, n);
        pending.append(buf, size_t(n));
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
            const std::string_view line(pending.data(), nl);
            if (!c->started && line.starts_with("psxmorvek runtime: executing from PC=")) {
                c->started = true;
                c->guest_start = at;
            }
            if (!c->ended && line.starts_with("psxmorvek: run ends: ")) {
                c->ended = true;
                c->run_end = at;
            }
        }
    }
    close(fd);
}

void spawn(Child* c, const std::vector<std::string>& args, const std::vector<std::string>& extra_env,
           const fs::path& dir) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    c->pid = bench_spawn_logged(dir, args, extra_env, fds[1]);
    close(fds[1]);
    c->reader = std::thread(read_output, fds[0], dir / "run.log", c);
}

// The child's exit, and the processor time it used (user and system) added
// to `cpu_s`; its output read to the end.
bool reaped_ok(Child* c, double* cpu_s = nullptr) {
    int status = 0;
    rusage ru{};
    const bool ok =
        c->pid > 0 && wait4(c->pid, &status, 0, &ru) == c->pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (c->reader.joinable()) c->reader.join();
    if (cpu_s)
        *cpu_s +=
            double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    return ok && c->started && c->ended;
}

std::vector<std::string> base_args(const fs::path& dir) {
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
            std::to_string(kFrames)};
}

// Cross down and up every `period` frames from frame 60 on.
fs::path toggle_script(const fs::path& dir, int period) {
    const fs::path p = dir / "press.txt";
    std::ofstream out(p);
    for (int f = 60, down = 1; f < kFrames; f += period, down ^= 1) out << f << (down ? " 1:CROSS\n" : " 1:NONE\n");
    return p;
}

struct MatchRun {
    double seconds = -1;  // from the first program's start to the last one's exit
    // From the moment both guests run to the last tick's end, and before it
    // from the first start to then.
    double ticks_s = -1, start_s = -1;
    double cpu_s = 0;  // both sides' processor time
    uint64_t rewinds = 0, ticks = 0, us = 0;
    uint64_t frame_ends = 0, reconcile_ns = 0;  // the frame ends' wire reconciliation, both sides
    // The episodes that reached their POST, both sides.
    uint64_t episodes = 0, episode_ticks = 0, episode_ns = 0, episode_max_ns = 0, load_ns = 0, post_ns = 0;
    uint64_t wire_samples = 0, wire_unsent = 0, wire_ns = 0, wire_max_ns = 0;  // input to wire, both sides
    // The episodes by the ticks each ran again before its POST, both sides.
    uint64_t by_ticks[33] = {}, by_ticks_ns[33] = {};
};

// One match; its wall time and both sides' rewind figures summed. Each side
// toggles Cross from its script unless `presses` is false.
MatchRun run_match(const fs::path& root, const std::vector<std::string>& env, bool presses = true) {
    MatchRun r;
    const int pa = free_udp_port(), pb = free_udp_port();
    if (!pa || !pb || !fs::exists(std::string(KV_BINARY_DIR) + "/demo_disc/kestravo_demo.cue")) return r;
    std::vector<std::string> e = {"PSX_NET_MODE=rb", "PSX_NET_LIVENESS_MS=5000"};
    e.insert(e.end(), env.begin(), env.end());
    Child side[2];
    const auto t0 = Clock::now();
    for (int slot = 0; slot < 2; ++slot) {
        const fs::path dir = root / (slot ? "b" : "a");
        fs::create_directories(dir);
        std::vector<std::string> a = base_args(dir);
        const std::string own = "127.0.0.1:" + std::to_string(slot ? pb : pa);
        a.insert(a.end(),
                 {"--netplay", "--net-session-id", "1", "--net-slot", std::to_string(slot), "--net-bind", own});
        if (presses) a.insert(a.end(), {"--input-script", toggle_script(dir, slot ? 11 : 7).string()});
        if (slot) a.insert(a.end(), {"--net-peer", "127.0.0.1:" + std::to_string(pa)});
        spawn(&side[slot], a, e, dir);
    }
    const bool ok = reaped_ok(&side[0], &r.cpu_s) & reaped_ok(&side[1], &r.cpu_s);
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    const std::regex line(
        "rb prediction summary predicted=\\d+ rewinds=(\\d+) rewound_ticks=(\\d+) "
        "corrected_ahead=\\d+ rewind_us=(\\d+)");
    for (const char* side : {"a", "b"}) {
        std::ifstream in(root / side / "run.log");
        std::stringstream text;
        text << in.rdbuf();
        const std::string log = text.str();
        std::smatch m;
        if (!std::regex_search(log, m, line)) return r;
        r.rewinds += std::stoull(m[1].str());
        r.ticks += std::stoull(m[2].str());
        r.us += std::stoull(m[3].str());
        static const std::regex reconcile("rb reconcile timing frame_ends=(\\d+) host_ns=(\\d+)");
        if (std::regex_search(log, m, reconcile)) {
            r.frame_ends += std::stoull(m[1].str());
            r.reconcile_ns += std::stoull(m[2].str());
        }
        static const std::regex episode(
            "rb episode timing episodes=(\\d+) ticks=(\\d+) host_ns=(\\d+) max_ns=(\\d+) load_ns=(\\d+) "
            "post_ns=(\\d+)");
        if (std::regex_search(log, m, episode)) {
            r.episodes += std::stoull(m[1].str());
            r.episode_ticks += std::stoull(m[2].str());
            r.episode_ns += std::stoull(m[3].str());
            r.episode_max_ns = std::max<uint64_t>(r.episode_max_ns, std::stoull(m[4].str()));
            r.load_ns += std::stoull(m[5].str());
            r.post_ns += std::stoull(m[6].str());
        }
        static const std::regex bucket("rb episode timing ticks=(\\d+) episodes=(\\d+) host_ns=(\\d+)");
        for (std::sregex_iterator it(log.begin(), log.end(), bucket), end; it != end; ++it) {
            const size_t k = std::min<size_t>(std::stoul((*it)[1].str()), 32);
            r.by_ticks[k] += std::stoull((*it)[2].str());
            r.by_ticks_ns[k] += std::stoull((*it)[3].str());
        }
        static const std::regex wire(
            "rb input-to-wire timing samples=(\\d+) unsent=(\\d+) host_ns=(\\d+) max_ns=(\\d+)");
        if (std::regex_search(log, m, wire)) {
            r.wire_samples += std::stoull(m[1].str());
            r.wire_unsent += std::stoull(m[2].str());
            r.wire_ns += std::stoull(m[3].str());
            r.wire_max_ns = std::max<uint64_t>(r.wire_max_ns, std::stoull(m[4].str()));
        }
    }
    if (ok) {
        r.seconds = secs;
        const auto both_run = std::max(side[0].guest_start, side[1].guest_start);
        r.start_s = std::chrono::duration<double>(both_run - t0).count();
        r.ticks_s = std::chrono::duration<double>(std::max(side[0].run_end, side[1].run_end) - both_run).count();
    }
    return r;
}

fs::path bench_root(const char* name) {
    const fs::path root = fs::temp_directory_path() / (std::string(name) + "_" + std::to_string(getpid()));
    fs::remove_all(root);
    return root;
}

void BM_RollbackMatchRewind(benchmark::State& state) {
    const fs::path root = bench_root("kv_rb_match_bench");
    const std::string latency = "MNET_SIM_LATENCY_MS=" + std::to_string(state.range(0));
    MatchRun r;
    for (auto _ : state) {
        // Wrong guesses open episodes now, whose time waits on the peer's
        // proofs: the testing switch has each one rewind its side alone, so
        // the host time is the load and the ticks run again.
        r = run_match(root, {latency, "MBE_RB_INVENT_GRACE_MS=0", "PSX_NET_RB_GUESS_REWIND=1"});
        if (r.seconds < 0) {
            fs::remove_all(root);
            return state.SkipWithError("the match did not run to its end");
        }
        state.SetIterationTime(r.seconds);
    }
    state.counters["rewinds"] = double(r.rewinds);
    state.counters["avg_ticks"] = r.rewinds ? double(r.ticks) / double(r.rewinds) : 0;
    state.counters["ms_per_rewind"] = r.rewinds ? double(r.us) / 1000.0 / double(r.rewinds) : 0;
    state.counters["ms_per_tick"] = r.ticks ? double(r.us) / 1000.0 / double(r.ticks) : 0;
    state.counters["ms_per_8_ticks"] = r.ticks ? 8.0 * double(r.us) / 1000.0 / double(r.ticks) : 0;
    fs::remove_all(root);
}
BENCHMARK(BM_RollbackMatchRewind)->Arg(40)->Arg(120)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_RollbackMatchTick(benchmark::State& state) {
    const fs::path root = bench_root("kv_rb_tick_bench");
    double offline = -1, offline_ticks = -1, offline_start = -1, match_cpu = 0, offline_cpu = 0;
    MatchRun r;
    for (auto _ : state) {
        r = run_match(root / "match", {});
        match_cpu = r.cpu_s / 2;
        const fs::path dir = root / "offline";
        fs::create_directories(dir);
        const auto t0 = Clock::now();
        offline_cpu = 0;
        Child alone;
        spawn(&alone, base_args(dir), {}, dir);
        if (reaped_ok(&alone, &offline_cpu)) {
            offline = std::chrono::duration<double>(Clock::now() - t0).count();
            offline_start = std::chrono::duration<double>(alone.guest_start - t0).count();
            offline_ticks = std::chrono::duration<double>(alone.run_end - alone.guest_start).count();
        }
        if (r.seconds < 0 || offline < 0) {
            fs::remove_all(root);
            return state.SkipWithError("a run did not reach its end");
        }
        state.SetIterationTime(r.ticks_s);
    }
    // Wall time of the ticks, each one's waits for the peer included: from
    // the moment both guests run (a side that starts first waits at tick 0
    // for the other program's start, not for a tick) to the end of the last
    // tick. The programs' own start and exit, files written and synced, are
    // beside it, and the whole processes' time (`process_vs_offline`).
    state.counters["ms_per_tick"] = 1000.0 * r.ticks_s / kFrames;
    state.counters["offline_ms_per_tick"] = 1000.0 * offline_ticks / kFrames;
    state.counters["vs_offline"] = r.ticks_s / offline_ticks;
    state.counters["start_ms"] = 1000.0 * r.start_s;
    state.counters["offline_start_ms"] = 1000.0 * offline_start;
    state.counters["process_vs_offline"] = r.seconds / offline;
    // A side's processor time a tick against offline's: what a tick costs,
    // without the waits for the peer a loaded machine stretches.
    state.counters["cpu_ms_per_tick"] = 1000.0 * match_cpu / kFrames;
    state.counters["offline_cpu_ms_per_tick"] = 1000.0 * offline_cpu / kFrames;
    state.counters["cpu_vs_offline"] = offline_cpu > 0 ? match_cpu / offline_cpu : 0;
    // A frame end's wire reconciliation (the final ticks' commits flushed,
    // the peer's rows against the guesses), host time inside the match.
    state.counters["reconcile_us_per_tick"] = r.frame_ends ? double(r.reconcile_ns) / 1000.0 / double(r.frame_ends) : 0;
    fs::remove_all(root);
}
BENCHMARK(BM_RollbackMatchTick)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_RollbackEpisodeReplay(benchmark::State& state) {
    const fs::path root = bench_root("kv_rb_episode_bench");
    const int64_t want_n = state.range(0);
    const std::string depth = "PSX_RB_DET_SELFTEST_DEPTH=" + std::to_string(want_n - 1);
    // A period the episodes fit in: each then loads the previous one's
    // commit, right below the next mismatch (24 ticks is the span's cap).
    const std::string period = "PSX_RB_DET_SELFTEST=" + std::to_string(want_n <= 16 ? 20 : want_n + 16);
    const size_t want = size_t(want_n);
    MatchRun r;
    for (auto _ : state) {
        // No presses: the self-test's rewinds are the match's only episodes.
        r = run_match(root, {period, depth}, false);
        if (r.seconds < 0 || !r.episodes) {
            fs::remove_all(root);
            return state.SkipWithError(r.seconds < 0 ? "the match did not run to its end" : "no episode was timed");
        }
        state.SetIterationTime(r.by_ticks[want] ? double(r.by_ticks_ns[want]) * 1e-9 / double(r.by_ticks[want])
                                                : double(r.episode_ns) * 1e-9 / double(r.episodes));
    }
    const double n = r.episodes ? double(r.episodes) : 1;
    state.counters["episodes"] = double(r.episodes);
    state.counters["avg_ticks"] = double(r.episode_ticks) / n;
    state.counters["ms_all"] = double(r.episode_ns) / 1e6 / n;
    state.counters["max_ms"] = double(r.episode_max_ns) / 1e6;
    state.counters["load_ms"] = double(r.load_ns) / 1e6 / n;
    state.counters["post_ms"] = double(r.post_ns) / 1e6 / n;
    const double per_tick =
        r.episode_ticks ? double(r.episode_ns - r.load_ns - r.post_ns) / 1e6 / double(r.episode_ticks) : 0;
    state.counters["ms_per_tick"] = per_tick;
    state.counters["exact_n"] = double(r.by_ticks[want]);
    state.counters["ms_exact_n"] = r.by_ticks[want] ? double(r.by_ticks_ns[want]) / 1e6 / double(r.by_ticks[want]) : 0;
    state.counters["ms_for_n"] = double(r.load_ns + r.post_ns) / 1e6 / n + double(want) * per_tick;
    fs::remove_all(root);
}
BENCHMARK(BM_RollbackEpisodeReplay)
    ->Arg(8)
    ->Arg(16)
    ->Arg(24)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_RollbackInputToWire(benchmark::State& state) {
    const fs::path root = bench_root("kv_rb_wire_bench");
    MatchRun r;
    for (auto _ : state) {
        r = run_match(root, {});
        if (r.seconds < 0 || !r.wire_samples) {
            fs::remove_all(root);
            return state.SkipWithError(r.seconds < 0 ? "the match did not run to its end" : "no sample was timed");
        }
        state.SetIterationTime(double(r.wire_ns) * 1e-9 / double(r.wire_samples));
    }
    state.counters["samples"] = double(r.wire_samples);
    state.counters["unsent"] = double(r.wire_unsent);  // their INPUT went with a later send
    state.counters["mean_us"] = double(r.wire_ns) / 1e3 / double(r.wire_samples);
    state.counters["max_us"] = double(r.wire_max_ns) / 1e3;
    fs::remove_all(root);
}
BENCHMARK(BM_RollbackInputToWire)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
