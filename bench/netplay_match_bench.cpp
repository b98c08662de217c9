// The lockstep match around the transport: one tick of a host and a guest in
// one process over loopback, each admitting the tick on both pads and
// committing a stub frame digest that the other takes and compares (goal:
// under 10 us a tick for the match's own work; the kernel's UDP work is
// most of it, reported).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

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
    for (auto _ : state) {
        tick();
        pad.buttons = uint16_t(pad.buttons ^ 0x4000);
    }
    state.counters["tries_per_tick"] = benchmark::Counter(double(spins) / double(state.iterations()));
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

}  // namespace
