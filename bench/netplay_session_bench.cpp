// The match's frame-commit work a tick, kept apart from the link: a host and
// a guest match in one process over loopback, each committing a stub frame
// digest (recorded, queued to ride the next INPUT, compared) and taking the
// peer's commits that came into the compare. Two seats give each side one
// remote slot; a lockstep tick runs only on final inputs, so there is no guess to
// reconcile. Only the commit calls are timed: the admission between them,
// whose pump sends the queued commits and receives the peer's through the
// kernel, is reported apart (admit_us_per_tick). The three-seat bench below
// times a seat with two remote slots.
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

// Two remote slots: the host spectates and two players sit in slots 1 and
// 2, each dialling it, the host relaying between them. What one seat does
// a tick with its frame's digest, timed together: the commit recorded and
// queued (emit), the pump that sends what is due and takes in what came
// (flush: the other seats' INPUTs carrying their commits wait in its socket),
// and the peers' commits checked against our own (reconcile). `seat`: 1, a
// player, which hears both others through the host; 0, the host, whose pump
// also relays each player's datagrams to the other. `alone`: see
// others_commit. The admission of each tick on all three seats is untimed and
// reported apart.
struct Trio {
    NetplayMatch seat[3]{};
    bool started = false;
    ~Trio() {
        if (!started) return;
        for (NetplayMatch& m : seat) netplay_match_shutdown(&m);
    }
};

bool start_trio(Trio* t, char* why, size_t cap) {
    t->started = true;
    const std::string host_ep = "127.0.0.1:" + std::to_string(bench_free_udp_port(43000));
    static const NetplayMatchLimits limits{5000, 60000, 60000, 48};
    for (int i = 0; i < 3; ++i) {
        PsxNetplayConfig c;
        psx_netplay_config_defaults(&c);
        c.local_slot = i;
        c.host_spectates = 1;
        c.slot_count = 3;
        c.session_id = 0xBE73;
        psx_netplay_copy_addr(c.bind, i ? "127.0.0.1:0" : host_ep.c_str());
        if (i) psx_netplay_copy_addr(c.peer, host_ep.c_str());
        if (netplay_match_start(&t->seat[i], &c, &limits, why, cap) != 0) return false;
    }
    return true;
}

void admit_trio(Trio* t, uint32_t tick, const PsxNetPad& pad) {
    PsxNetPad ports[2];
    for (int i = 0; i < 200000; ++i) {
        bool all = true;
        for (NetplayMatch& m : t->seat) {
            if (m.tick != tick) continue;
            netplay_match_try_admit(&m, &pad, ports, mnet_os_monotonic_ms());
            all = all && m.tick != tick;
        }
        if (all) return;
    }
}

// A seat's commits both other seats' digests reached.
uint32_t compared_by_both(const NetplayMatch& m) {
    uint32_t n = 0;
    for (const NetplayCommit& c : m.commits) n += c.has_local && c.has_remote && c.has_other;
    return n;
}

void BM_NetplaySessionTickTwoRemoteSlots(benchmark::State& state) {
    Trio t;
    char why[256] = {};
    if (!start_trio(&t, why, sizeof why)) return state.SkipWithError(why);
    PsxNetPad pad = kEmptyNetPad;
    pad.valid = 1;
    const int me = int(state.range(0));
    const bool alone = state.range(1) != 0;
    NetplayMatch& seat = t.seat[me];
    // The other seats commit the tick. As in a match, each commit rides the
    // seat's next INPUT, sent by its admission of the next tick: the timed
    // pump takes in (and on the host relays) the INPUTs carrying the other
    // seats' commits of the tick before. `alone`: each commit leaves on a
    // datagram of its own within the tick (a pump ages what waits for an
    // INPUT, the next sends it), twice the datagrams a match sends a seat.
    // Either way the host pumps once more for a player, relaying the other's.
    auto others_commit = [&](uint32_t tick) {
        for (int i = 0; i < 3; ++i) {
            if (i == me) continue;
            netplay_match_commit(&t.seat[i], tick, 0xD1D1u + tick);
            if (!alone) continue;
            mnet_session_pump(t.seat[i].session);
            mnet_session_pump(t.seat[i].session);
        }
        if (me != 0) mnet_session_pump(t.seat[0].session);
    };
    double part_s[3] = {};  // emit, flush, reconcile
    auto seat_tick = [&](uint32_t tick) {
        const auto t0 = Clock::now();
        netplay_match_commit(&seat, tick, 0xD1D1u + tick);
        const auto t1 = Clock::now();
        mnet_session_pump(seat.session);
        const auto t2 = Clock::now();
        netplay_match_take_commits(&seat);
        const auto t3 = Clock::now();
        part_s[0] += std::chrono::duration<double>(t1 - t0).count();
        part_s[1] += std::chrono::duration<double>(t2 - t1).count();
        part_s[2] += std::chrono::duration<double>(t3 - t2).count();
    };
    for (uint32_t k = 0; k < 300; ++k) {  // linked, the ring wrapped once
        admit_trio(&t, k, pad);
        others_commit(k);
        seat_tick(k);
    }
    double admit_s = 0;
    for (double& p : part_s) p = 0;
    const uint64_t news = g_bench_news.load();
    uint64_t tick_news = 0;
    for (auto _ : state) {
        const uint32_t k = seat.tick;
        const auto a0 = Clock::now();
        admit_trio(&t, k, pad);
        others_commit(k);
        const auto a1 = Clock::now();
        const uint64_t n0 = g_bench_news.load();
        seat_tick(k);
        const auto a2 = Clock::now();
        tick_news += g_bench_news.load() - n0;
        admit_s += std::chrono::duration<double>(a1 - a0).count();
        state.SetIterationTime(std::chrono::duration<double>(a2 - a1).count());
        pad.buttons = uint16_t(pad.buttons ^ 0x4000);
    }
    const double n = double(state.iterations());
    state.counters["admit_us_per_tick"] = admit_s * 1e6 / n;  // three seats' admission, apart
    state.counters["emit_us"] = part_s[0] * 1e6 / n;
    state.counters["flush_us"] = part_s[1] * 1e6 / n;  // the pump: receive, send (and the host's relays)
    state.counters["reconcile_us"] = part_s[2] * 1e6 / n;
    state.counters["tick_news"] = double(tick_news);
    state.counters["news_per_tick"] = double(g_bench_news.load() - news) / n;
    state.counters["compared_by_both"] = double(compared_by_both(seat));
    for (const NetplayMatch& m : t.seat)
        if (m.diverged || !m.active) return state.SkipWithError("match ended");
}
BENCHMARK(BM_NetplaySessionTickTwoRemoteSlots)
    ->ArgNames({"seat", "alone"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Iterations(50000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
