// The rollback engine's per-tick costs: the snapshot decision and the
// poll's save of the owed snapshot on a 2 MiB machine, blank and running the
// demo disc (goal: under 1 ms, nothing allocated and no ring buffer grown
// once warm), and the admission
// scheduler's pre-admission and miss path (goal: under 2 us a tick), an
// episode's load-tick choice over a full ring of 40 (goal: under 5 us) and
// its snapshot load with every resync (goal: under 2 ms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench_allocs.h"
#include "bench_console.h"
#include "mnet_hash_check.h"
#include "mnet_input.h"
#include "mnet_sched.h"
#include "psx_cdrom.h"
#include "psx_console.h"
#include "psx_cpu.h"
#include "psx_debug_traces.h"
#include "psx_gpu.h"
#include "psx_memcard.h"
#include "psx_mnet.h"
#include "psx_netplay_rb.h"
#include "psx_ram_write_watch.h"
#include "psx_scheduler.h"
#include "psx_sio.h"
#include "psx_snap_ring.h"
#include "psx_spu.h"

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

// The demo disc booted on the project's ROM and run in one go; a hook at
// every vertical blank stands where the match's frame end is.
struct DemoMachine {
    uint32_t frames = 0, stop = 0;
    void (*hook)() = nullptr;
    static DemoMachine& get() {
        static DemoMachine m;
        return m;
    }
    static void on_vblank() {
        spu_catch_up();
        int16_t buf[2048];
        while (spu_output_pop(buf, 1024)) {}
        DemoMachine& m = get();
        ++m.frames;
        if (m.hook) m.hook();
        if (m.frames >= m.stop) {
            g_sched_escape.mode = PSX_SCHED_END;
            psx_scheduler_escape();
        }
    }
    bool boot() {
        const std::string rom = std::string(KV_BINARY_DIR) + "/fixtures/bootrom.rom";
        const std::string disc = std::string(KV_BINARY_DIR) + "/demo_disc/kestravo_demo.cue";
        if (!std::filesystem::exists(rom) || !std::filesystem::exists(disc)) return false;
        const PsxConsoleConfig cfg{rom.c_str(), disc.c_str()};
        char err[256] = {};
        if (!psx_console_init(&cfg, err, sizeof err)) return false;
        const MemcardSlotPath none[2] = {{nullptr, 0}, {nullptr, 0}};
        memcard_init_slots(nullptr, none);
        sio_set_pad_connected(0, 1);
        sio_set_pad_state_slot(0, 0xFFFF);
        std::FILE* f = std::fopen((std::string(KV_BINARY_DIR) + "/fixtures/demo_disc.exe").c_str(), "rb");
        uint8_t head[20] = {};
        const bool got = f && std::fread(head, 1, sizeof head, f) == sizeof head;
        if (f) std::fclose(f);
        if (got)
            fntrace_set_game_range(uint32_t(head[16]) | uint32_t(head[17]) << 8 | uint32_t(head[18]) << 16 |
                                   uint32_t(head[19]) << 24);
        frames = stop = 0;
        hook = nullptr;
        return true;
    }
    void run(uint32_t n, void (*at_vblank)()) {
        stop = frames + n;
        hook = at_vblank;
        const GpuVblankOps ops = {.present = on_vblank};
        gpu_attach_vblank(&ops);
        psx_scheduler_run(psx_console_cpu());
        gpu_attach_vblank(nullptr);
        hook = nullptr;
    }
};

// What the demo's frame ends measured.
struct DemoSaves {
    BenchBinding bb;
    bool want_watch = false, watch = false, bound = false;
    const char* why = nullptr;
    uint32_t tick = 0, warm = 0;
    uint64_t grows = 0, news = 0, saved = 0, measured = 0;
    double sum_us = 0, max_us = 0;
};
DemoSaves s_demo;
constexpr uint32_t kDemoBootFrames = 300;

// Each frame end past the boot picture: the snapshot decision and the save,
// timed once warm. The engine binds at the first (one scheduler run: a run
// cannot be left and entered again mid-title).
void demo_frame_end() {
    DemoSaves& d = s_demo;
    if (DemoMachine::get().frames < kDemoBootFrames) return;
    if (!d.bound) {
        d.bound = true;
        d.watch = d.want_watch && ram_watch_start(&d.why);
        d.bb.session = idle_session();
        d.bb.cpu = psx_console_cpu();
        d.bb.bind_and_start();
    }
    mnet_session_set_sim_tick(d.bb.session, ++d.tick + 1);
    if (d.tick == d.warm) d.grows = mbe_snap_ring_grows(psx_netplay_rb_snap_ring());
    const uint64_t news = g_bench_news.load();
    const auto t0 = std::chrono::steady_clock::now();
    psx_netplay_rb_request_snap(d.tick);
    CPUState* cpu = psx_console_cpu();
    uint32_t pc = psx_netplay_rb_pick_snap_resume_pc(cpu, 0);
    if (!pc) pc = d.bb.entry;
    const int got = psx_netplay_rb_take_pending_save_at(cpu, pc);
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    if (d.tick <= d.warm) return;
    d.news += g_bench_news.load() - news;  // the saves' own, not the frames'
    ++d.measured;
    d.saved += got > 0;
    d.sum_us += us;
    if (us > d.max_us) d.max_us = us;
}

// The same on the demo disc in play, 600 frames past its boot picture (the
// ring's buffers filled in the first 100 of them), a save at each frame end:
// each copies what the title wrote since. The time is one save's mean. Arg 1
// with the kernel's write watch (the written pages only), arg 0 whole copies.
void BM_RollbackEngineSnapTickDemo(benchmark::State& state) {
    DemoMachine& demo = DemoMachine::get();
    for (auto _ : state) {
        if (!demo.boot()) return state.SkipWithError("demo disc or boot ROM not built");
        DemoSaves& d = s_demo;
        d = DemoSaves{};
        d.warm = 100;
        d.want_watch = state.range(0) != 0;
        demo.run(kDemoBootFrames + d.warm + 600, demo_frame_end);
        state.SetIterationTime(d.measured ? d.sum_us / double(d.measured) * 1e-6 : 0);
        state.counters["max_us"] = d.max_us;
        state.counters["grows"] = double(mbe_snap_ring_grows(psx_netplay_rb_snap_ring()) - d.grows);
        state.counters["news"] = double(d.news);
        state.counters["saved_per_tick"] = d.measured ? double(d.saved) / double(d.measured) : 0;
        state.counters["watch"] = d.watch;
        psx_netplay_rb_shutdown();
        psx_netplay_rb_bind(nullptr);
        mnet_session_destroy(d.bb.session);
        if (d.watch) ram_watch_stop();
        psx_console_shutdown();
        cdrom_shutdown();
        if (d.want_watch && !d.watch) state.SkipWithError(d.why ? d.why : "no write watch here");
    }
}
BENCHMARK(BM_RollbackEngineSnapTickDemo)
    ->ArgName("watch")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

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

// An episode's load: the ring's snapshot back into the 2 MiB machine with
// every resync a restore owes (cycles, interrupts, CD-ROM deadlines and the
// CD audio), up to the resume address (goal: under 2 ms).
void BM_RollbackEngineSnapLoad(benchmark::State& state) {
    CPUState* cpu = bench_blank_console();
    if (!cpu) return state.SkipWithError("console");
    static BenchBinding bb;
    bb.session = idle_session();
    mnet_session_set_sim_tick(bb.session, 5);
    cpu->pc = 0x80012000;
    bb.cpu = cpu;
    bb.bind_and_start();
    MNetSession* session = bb.session;
    uint32_t tick = 0;
    for (int i = 0; i < 8; ++i) {
        psx_netplay_rb_request_snap(++tick);
        psx_netplay_rb_take_pending_save();
    }
    const uint32_t at = tick - 1;
    if (!mbe_snap_ring_has(psx_netplay_rb_snap_ring(), at)) return state.SkipWithError("no snapshot");
    uint64_t loaded = 0;
    for (auto _ : state) loaded += psx_netplay_rb_rewind_load(at) ? 1 : 0;
    state.counters["loaded"] = state.iterations() ? double(loaded) / double(state.iterations()) : 0;
    psx_netplay_rb_shutdown();
    psx_netplay_rb_bind(nullptr);
    mnet_session_destroy(session);
}
BENCHMARK(BM_RollbackEngineSnapLoad)->Unit(benchmark::kMicrosecond);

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
