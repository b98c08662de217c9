// The rollback engine's per-tick costs: the snapshot decision and the
// poll's save of the owed snapshot on a 2 MiB machine (goal: under 1 ms,
// nothing allocated and no ring buffer grown once warm), and the admission
// scheduler's pre-admission and miss path (goal: under 2 us a tick), and
// an episode's load-tick choice over a full ring of 40 (goal: under 5 us).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "bench_allocs.h"
#include "bench_console.h"
#include "mnet_hash_check.h"
#include "mnet_input.h"
#include "mnet_sched.h"
#include "psx_cpu.h"
#include "psx_mnet.h"
#include "psx_netplay_rb.h"
#include "psx_snap_ring.h"

namespace {

MNetSession* idle_session() {
    MNetSessionConfig c{};
    c.slot_count = 2;
    c.input_delay = 2;
    c.session_id = 7;
    c.magic = kMNetMagic;
    MNetSessionCallbacks cb{};
    cb.sample_local = [](uint32_t, MNetInputRecord*, void*) {};
    cb.publish = [](uint32_t, const MNetInputRecord*, int, void*) {};
    return mnet_session_create(&c, &cb);
}

// The engine's binding on a bench machine: two seats, slot 0, delay 2.
struct BenchBinding {
    MNetInputHistory history{};
    MNetHashCheck hc{};
    MNetSession* session = nullptr;
    CPUState* cpu = nullptr;
    uint32_t bios = 1, entry = 0x80010000;
    int32_t seats = 2, slot = 0, delay = 2;
    void bind_and_start() {
        PsxNetplayRbBinding b{};
        b.session = &session;
        b.cpu = &cpu;
        b.history = &history;
        b.hash_check = &hc;
        b.bios_identity = &bios;
        b.entry_pc = &entry;
        b.seat_count = &seats;
        b.local_slot = &slot;
        b.input_delay = &delay;
        psx_netplay_rb_bind(&b);
        psx_netplay_rb_start();
    }
};

// Every tick: the decision, and the save when one is owed (interval ticks
// and the dense window near the tip: every tick with the defaults).
void BM_RollbackEngineSnapTick(benchmark::State& state) {
    CPUState* cpu = bench_blank_console();
    if (!cpu) return state.SkipWithError("console");
    static BenchBinding bb;
    bb.session = idle_session();
    mnet_session_set_sim_tick(bb.session, 5);
    cpu->pc = 0x80012000;
    bb.cpu = cpu;
    bb.bind_and_start();
    MNetSession* session = bb.session;
    MbeSnapRing* ring = psx_netplay_rb_snap_ring();
    if (!ring) return state.SkipWithError("ring");
    uint32_t tick = 0;
    for (int i = 0; i < 120; ++i) {
        psx_netplay_rb_request_snap(++tick);
        psx_netplay_rb_take_pending_save();
    }
    const uint64_t grows = mbe_snap_ring_grows(ring);
    const uint64_t news = g_bench_news.load();
    uint64_t saved = 0;
    for (auto _ : state) {
        psx_netplay_rb_request_snap(++tick);
        saved += psx_netplay_rb_take_pending_save() > 0;
    }
    state.counters["grows"] = double(mbe_snap_ring_grows(ring) - grows);
    state.counters["news"] = double(g_bench_news.load() - news);
    state.counters["saved_per_tick"] = state.iterations() ? double(saved) / double(state.iterations()) : 0;
    psx_netplay_rb_shutdown();
    psx_netplay_rb_bind(nullptr);
    mnet_session_destroy(session);
}
BENCHMARK(BM_RollbackEngineSnapTick)->Unit(benchmark::kMicrosecond);

// The choice for a mismatch just below the tip, with every tick of the full
// ring confirmed but the newest few, so the walk passes dense ticks first.
void BM_RollbackEngineChooseLoadTick(benchmark::State& state) {
    static BenchBinding bb;
    mnet_hc_reset(&bb.hc);
    bb.session = idle_session();
    static CPUState cpu{};
    bb.cpu = &cpu;
    bb.bind_and_start();
    MNetSession* session = bb.session;
    MNetHashCheck& hc = bb.hc;
    MbeSnapRing* ring = psx_netplay_rb_snap_ring();
    if (!ring) return state.SkipWithError("ring");
    for (uint32_t t = 1000; t < 1040; ++t) {
        auto* img = static_cast<uint8_t*>(std::malloc(16));
        std::memset(img, int(t & 0xFF), 16);
        mbe_snap_ring_store(ring, t, img, 16);
    }
    for (uint32_t t = 0; t < 1030; ++t) {
        mnet_hc_note_local(&hc, t, t * 3);
        mnet_hc_note_peer(&hc, t, t * 3);
    }
    psx_netplay_rb_apply_peer_resolved(1, 1036);
    uint32_t load = 0;
    for (auto _ : state) {
        psx_netplay_rb_choose_load_tick(1039, &load);
        benchmark::DoNotOptimize(load);
    }
    state.counters["load"] = double(load);
    psx_netplay_rb_shutdown();
    psx_netplay_rb_bind(nullptr);
    mnet_session_destroy(session);
}
BENCHMARK(BM_RollbackEngineChooseLoadTick)->Unit(benchmark::kNanosecond);

struct SchedClock {
    uint64_t now = 1000;
};
SchedClock s_clock;

// One tick of the scheduler: pre-admission, a miss of the peer's input
// (the gap-1 grace wait), then its arrival and the admission.
void BM_RollbackSchedulerTick(benchmark::State& state) {
    int32_t delay = 3, pred = 8, slot = 0, floor = 0;
    MNetSchedBinding b{};
    b.delay = &delay;
    b.pred_depth = &pred;
    b.slot = &slot;
    b.raised_floor = &floor;
    b.now_ms = [](void*) { return s_clock.now; };
    mnet_sched_bind(&b);
    uint32_t sim = 100;
    const uint64_t news = g_bench_news.load();
    for (auto _ : state) {
        MNetSessionStats st{};
        st.remote_tip = sim - 1;
        st.remote_lead = -1;
        benchmark::DoNotOptimize(mnet_sched_pre_admit(sim, sim, &st));
        const char* why = nullptr;
        benchmark::DoNotOptimize(mnet_sched_on_remote_miss(1, sim, sim, &st, pred, &why));
        mnet_sched_note_remote_hit(1, sim);
        mnet_sched_post_admit(0);
        ++sim;
        s_clock.now += 16;
    }
    state.counters["news"] = double(g_bench_news.load() - news);
    mnet_sched_bind(nullptr);
}
BENCHMARK(BM_RollbackSchedulerTick)->Unit(benchmark::kNanosecond);

}  // namespace
