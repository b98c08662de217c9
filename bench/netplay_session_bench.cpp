// The match's frame-commit work a tick, kept apart from the link: a host and
// a guest match in one process over loopback, each committing a stub frame
// digest (recorded, queued to ride the next INPUT, compared) and taking the
// peer's commits that came into the compare (goal: under 10 us a tick for
// both sides). The match seats two, so each side has one remote slot; a
// lockstep tick runs only on final inputs, so there is no guess to
// reconcile. Only the commit calls are timed: the admission between them,
// whose pump sends the queued commits and receives the peer's through the
// kernel, is reported apart (admit_us_per_tick).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "bench_allocs.h"
#include "bench_netplay_pair.h"
#include "psx_mnet.h"
#include "psx_netplay_config.h"
#include "psx_netplay_match.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Pair {
    NetplayMatch host{}, guest{};
    bool started = false;
    ~Pair() {
        if (!started) return;
        netplay_match_shutdown(&host);
        netplay_match_shutdown(&guest);
    }
};

bool start(Pair* p, char* why, size_t cap) {
    p->started = true;
    return bench_start_netplay_pair(&p->host, &p->guest, 0xBE7F, 42000, why, cap);
}

// Both sides admit tick t (the link's pump, sends and receives).
void admit(Pair* p, uint32_t t, const PsxNetPad& pad) {
    PsxNetPad ports[2];
    for (int i = 0; i < 100000 && (p->host.tick == t || p->guest.tick == t); ++i) {
        if (p->host.tick == t) netplay_match_try_admit(&p->host, &pad, ports, mnet_os_monotonic_ms());
        if (p->guest.tick == t) netplay_match_try_admit(&p->guest, &pad, ports, mnet_os_monotonic_ms());
    }
}

// Each side's peer commits that reached the compare so far.
uint32_t compared(const NetplayMatch& m) {
    uint32_t n = 0;
    for (const NetplayCommit& c : m.commits) n += c.has_local && c.has_remote;
    return n;
}

void BM_NetplaySessionCommitTick(benchmark::State& state) {
    Pair p;
    char why[256] = {};
    if (!start(&p, why, sizeof why)) return state.SkipWithError(why);
    PsxNetPad pad = kEmptyNetPad;
    pad.valid = 1;
    auto commit = [&](uint32_t t) {
        netplay_match_commit(&p.host, t, 0xD1D1u + t);
        netplay_match_commit(&p.guest, t, 0xD1D1u + t);
    };
    for (uint32_t t = 0; t < 300; ++t) {  // linked, the ring wrapped once
        admit(&p, t, pad);
        commit(t);
    }
    double admit_s = 0;
    const uint64_t news = g_bench_news.load();
    uint64_t commit_news = 0;
    for (auto _ : state) {
        const uint32_t t = p.host.tick;
        const auto a0 = Clock::now();
        admit(&p, t, pad);
        const auto a1 = Clock::now();
        const uint64_t n0 = g_bench_news.load();
        commit(t);
        const auto a2 = Clock::now();
        commit_news += g_bench_news.load() - n0;
        admit_s += std::chrono::duration<double>(a1 - a0).count();
        state.SetIterationTime(std::chrono::duration<double>(a2 - a1).count());
        pad.buttons = uint16_t(pad.buttons ^ 0x4000);
    }
    const double n = double(state.iterations());
    state.counters["admit_us_per_tick"] = admit_s * 1e6 / n;  // the loopback link's, apart
    state.counters["commit_news"] = double(commit_news);
    state.counters["news_per_tick"] = double(g_bench_news.load() - news) / n;
    // Of the ring's 256 commits a side, those that met the peer's (all but
    // the newest, still on their way).
    state.counters["compared_in_ring"] = double(compared(p.host) + compared(p.guest)) / 2;
    if (p.host.diverged || p.guest.diverged || !p.host.active || !p.guest.active) state.SkipWithError("match ended");
}
BENCHMARK(BM_NetplaySessionCommitTick)->Iterations(50000)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
