// The lobby side's network services: datagrams through an ICE agent on a
// stand-in library (goal: no heap allocation on the data path), a round trip
// between two libnice agents on 127.0.0.1 (median reported), and the chat
// filter on a 1,024-code-point line (goal: under 50 us).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "bench_allocs.h"
#include "mnet_ice.h"
#include "mnet_services.h"

namespace {

// A library whose send arrives back at the same agent at once.
struct Echo {
    // A copy of the callback table, so nothing here depends on how long the caller's table lives.
    MNetIceBackendCallbacks cb;
    void* user;
};
// The returned pointer comes back as the first argument of the other entries, and echo_destroy
// deletes it.
void* echo_create(const MNetIceBackendConfig*, const MNetIceBackendCallbacks* cb, void* user) {
    return new Echo{*cb, user};
}
void echo_destroy(void* p) { delete static_cast<Echo*>(p); }
int ok(void*) { return 0; }
// Gathering connects at once.
int echo_gather(void* p) {
    auto* e = static_cast<Echo*>(p);
    // State 4 is the value the libnice benchmark below waits for as connected. It is reported from
    // inside the gather call, so this agent needs no signalling with a peer.
    e->cb.state_changed(4, e->user);
    return 0;
}
int no_text(void*, char* out, size_t) {
    out[0] = 0;
    return 0;
}
int take_text(void*, const char*) { return 0; }
int echo_send(void* p, const void* d, size_t n) {
    auto* e = static_cast<Echo*>(p);
    e->cb.receive(d, n, e->user);
    return 0;
}
// Reports failure but still leaves both strings empty. The sizes are ignored, so each buffer needs
// room for at least the terminator.
int no_pair(void*, char* l, size_t, char* r, size_t) {
    l[0] = r[0] = 0;
    return -1;
}
const MNetIceBackend kEcho = {.create = echo_create,
                              .destroy = echo_destroy,
                              .gather = echo_gather,
                              .local_description = no_text,
                              .set_remote_description = take_text,
                              .add_remote_candidate = take_text,
                              .set_remote_gathering_done = ok,
                              .send = echo_send,
                              .selected_candidates = no_pair,
                              .selected_addresses = no_pair};

void BM_IceAgentSendReceiveFake(benchmark::State& state) {
    mnet_ice_attach_backend(&kEcho);
    MNetIceConfig c{};
    c.controlling = 1;
    MNetIceAgent* a = mnet_ice_agent_create(&c, nullptr, nullptr);
    mnet_ice_agent_start_gathering(a);
    char d[1200] = {};
    char buf[2048];
    int n = 0;
    // Read after creation and gathering, so their allocations stay out of the figure.
    const uint64_t news = g_bench_news.load();
    for (auto _ : state) {
        mnet_ice_agent_send(a, d, sizeof d);
        mnet_ice_agent_recv(a, buf, sizeof buf, &n);
        benchmark::DoNotOptimize(n);
    }
    // A total over the whole loop, not a figure per datagram, read before the agent is destroyed.
    state.counters["allocs"] = double(g_bench_news.load() - news);
    mnet_ice_agent_destroy(a);
    mnet_ice_attach_backend(nullptr);
}
BENCHMARK(BM_IceAgentSendReceiveFake);

// One end of the signalling. Its address is the agent's callback argument, so it has to stay in
// place until that agent is destroyed.
struct Side {
    MNetIceAgent* agent = nullptr;
    std::deque<MNetIceSignal> out;
    static void emit(const MNetIceSignal* s, void* u) { static_cast<Side*>(u)->out.push_back(*s); }
};

// Stands in for the signalling channel: empties one side's queue into the other agent in order.
// Type 1 arrives as 2 and type 3 as 4; other types pass unchanged.
void deliver(Side& from, Side& to) {
    while (!from.out.empty()) {
        MNetIceSignal s = from.out.front();
        from.out.pop_front();
        if (s.type == 1) s.type = 2;
        if (s.type == 3) s.type = 4;
        mnet_ice_agent_push_signal(to.agent, &s);
    }
}

void BM_IceLibniceLoopbackRoundTrip(benchmark::State& state) {
    mnet_ice_attach_backend(mnet_ice_libnice_backend());
    Side h, g;
    MNetIceConfig c{};
    c.bind_address = "127.0.0.1";
    c.controlling = 1;
    h.agent = mnet_ice_agent_create(&c, Side::emit, &h);
    c.controlling = 0;
    g.agent = mnet_ice_agent_create(&c, Side::emit, &g);
    mnet_ice_agent_start_gathering(h.agent);
    mnet_ice_agent_start_gathering(g.agent);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Both agents have to be polled and their signals carried across until each reports state 4,
    // for ten seconds at most. This runs before the measured loop, so connecting is not timed.
    while (std::chrono::steady_clock::now() < end &&
           !(mnet_ice_agent_state(h.agent) == 4 && mnet_ice_agent_state(g.agent) == 4)) {
        mnet_ice_agent_poll(h.agent);
        mnet_ice_agent_poll(g.agent);
        deliver(h, g);
        deliver(g, h);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (mnet_ice_agent_state(h.agent) != 4) {
        state.SkipWithError("the agents did not connect");
    } else {
        char buf[2048];
        int n = 0;
        std::vector<double> us;
        for (auto _ : state) {
            const auto t0 = std::chrono::steady_clock::now();
            mnet_ice_agent_send(h.agent, "ping", 4);
            while (mnet_ice_agent_recv(g.agent, buf, sizeof buf, &n) != 0) {}
            mnet_ice_agent_send(g.agent, buf, n);
            while (mnet_ice_agent_recv(h.agent, buf, sizeof buf, &n) != 0) {}
            // The clock is read before the vector grows, so a reallocation does not enter the
            // sample.
            us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        }
        std::sort(us.begin(), us.end());
        // With 2000 samples this is index 1000, the upper of the two middle values.
        state.counters["median_us"] = us.empty() ? 0 : us[us.size() / 2];
    }
    mnet_ice_agent_destroy(h.agent);
    mnet_ice_agent_destroy(g.agent);
    mnet_ice_attach_backend(nullptr);
}
BENCHMARK(BM_IceLibniceLoopbackRoundTrip)->Iterations(2000)->UseRealTime();

void BM_ChatFilterLongLine(benchmark::State& state) {
    std::string line;
    while (line.size() < 1000) line += "good game, well played ass ";
    // The phrase is 27 bytes, so 38 copies make 1026 and this cuts the last two. All of it is
    // ASCII, so 1024 bytes are 1024 code points.
    line.resize(1024);
    char buf[4096];
    for (auto _ : state) {
        // Every pass starts from the unfiltered line, terminator included, since the filter is
        // handed a writable buffer. The copy is part of the measured time.
        std::memcpy(buf, line.c_str(), line.size() + 1);
        benchmark::DoNotOptimize(mnet_chat_filter_apply(buf, sizeof buf));
    }
}
BENCHMARK(BM_ChatFilterLongLine);

}  // namespace
