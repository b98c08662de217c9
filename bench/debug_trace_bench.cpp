// The debug server's store hook per guest store: through the bus's plain
// store (the cost every store pays while the server runs, the fingerprint's
// fold included); called directly with nothing armed, with a range armed on
// another page, and recording into the rings; against a bare RAM store.
// The fold alone back to back, and its hash chain alone (the latency floor
// of any fold that runs on the emulation thread with nothing to overlap).
// The same hook in the interpreter's mixed workload (a real run's cost per
// store). The register trace per access: a write (fingerprint and write ring) and a
// read outside and inside the armed read ranges.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "debug/server/debug_server_internal.h"
#include "debug/server/frame_history.h"
#include "debug/server/write_trace.h"
#include "interp_harness.h"
#include "interp_session.h"
#include "psx_bus_hooks.h"
#include "psx_bus_plain_store.h"
#include "psx_debug_server.h"
#include "psx_memory.h"

namespace {

using debug_server_detail::g_wtrace;

uint8_t s_ram[1 << 16];

// The rings exist from here on; each case sets its own ranges.
void arm(uint32_t lo, uint32_t hi) {
    debug_server_detail::write_trace_start();
    psx_bus_attach_write_trace(nullptr);  // the hook is called directly below
    g_wtrace.range_count = lo < hi ? 1 : 0;
    g_wtrace.ranges[0] = {lo, hi};
    debug_server_detail::write_trace_ranges_changed();
}

void BM_BareRamStore(benchmark::State& state) {
    uint32_t a = 0, v = 1;
    for (auto _ : state) {
        std::memcpy(s_ram + (a & 0xFFFC), &v, 4);
        a += 4;
        ++v;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareRamStore);

void hook_loop(benchmark::State& state) {
    uint32_t a = 0x10000, v = 1;
    for (auto _ : state) {
        debug_server_trace_write_check(0x10000 + (a & 0xFFFC), v - 1, v, 4);
        std::memcpy(s_ram + (a & 0xFFFC), &v, 4);
        a += 4;
        ++v;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_TraceHookNothingArmed(benchmark::State& state) {
    arm(0, 0);
    hook_loop(state);
}
BENCHMARK(BM_TraceHookNothingArmed);

// The same in batches timed by hand, each ending in the fingerprint's read
// (the fold is done at each store: the read has nothing left to fold).
void BM_TraceHookStorePath(benchmark::State& state) {
    arm(0, 0);
    constexpr uint32_t kBatch = 1023;
    uint32_t a = 0x10000, v = 1;
    for (auto _ : state) {
        debug_server_detail::fp_current();
        const auto t0 = std::chrono::steady_clock::now();
        for (uint32_t i = 0; i < kBatch; ++i) {
            debug_server_trace_write_check(0x10000 + (a & 0xFFFC), v - 1, v, 4);
            std::memcpy(s_ram + (a & 0xFFFC), &v, 4);
            a += 4;
            ++v;
            benchmark::ClobberMemory();
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.counters["ns_per_store"] = benchmark::Counter(double(state.iterations() * kBatch),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TraceHookStorePath)->UseManualTime();

// The interpreter's plain RAM store as the running program does it: the
// emulation thread's cost per store over frames of kFrame stores, each
// ending in the frame snapshot's read of the fingerprint. No store observer
// (arg 0); the debug server's hook with nothing armed, the bus folding the
// store itself (arg 1); the same hook called for every store with the
// bus's fold detached (arg 2).
constexpr uint32_t kFrame = 12288;

void bus_store_setup(int mode) {
    if (mode > 0) {
        debug_server_detail::write_trace_start();
        g_wtrace.range_count = 0;
        debug_server_detail::write_trace_ranges_changed();
        debug_server_detail::fp_reset();
    }
    if (mode == 2) psx_bus_attach_store_fold(nullptr);
}

void bus_store_teardown(benchmark::State& state, uint64_t stores) {
    psx_bus_attach_write_trace(nullptr);
    psx_bus_attach_store_fold(nullptr);
    state.SetItemsProcessed(int64_t(stores));
    state.counters["ns_per_store"] =
        benchmark::Counter(double(stores), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_BusPlainStore(benchmark::State& state) {
    const int mode = int(state.range(0));
    bus_store_setup(mode);
    const uint32_t batch = kFrame;
    uint32_t a = 0, v = 1;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (uint32_t i = 0; i < batch; ++i) {
            psx_bus_plain_ram_write<4>(0x80010000u + (a & 0xFFFC), v);
            a += 4;
            ++v;
            benchmark::ClobberMemory();
        }
        if (mode != 0) debug_server_detail::fp_current();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    bus_store_teardown(state, state.iterations() * batch);
}
BENCHMARK(BM_BusPlainStore)->Arg(0)->Arg(1)->Arg(2)->UseManualTime();

// The same stores each followed by guest-like work (a short dependent chain
// of integer steps, a few nanoseconds), as in a run where a store is one
// instruction in several: arg as in BM_BusPlainStore (0 or 1). The hook's
// cost per store is ns_per_store less arg 0's.
void BM_BusStoreAmongWork(benchmark::State& state) {
    const int mode = int(state.range(0));
    bus_store_setup(mode);
    uint32_t a = 0, v = 1, w = 7;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (uint32_t i = 0; i < kFrame; ++i) {
            psx_bus_plain_ram_write<4>(0x80010000u + (a & 0xFFFC), v);
            a += 4;
            for (int k = 0; k < 12; ++k) w = (w ^ (w >> 3)) + k;
            benchmark::DoNotOptimize(w);
            v += w & 15;
            benchmark::ClobberMemory();
        }
        if (mode != 0) debug_server_detail::fp_current();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    bus_store_teardown(state, state.iterations() * kFrame);
}
BENCHMARK(BM_BusStoreAmongWork)->Arg(0)->Arg(1)->UseManualTime();

// The fold alone, back to back with nothing to overlap it: the whole fold
// of a RAM store into the fingerprint's words (arg 0), and the address and
// value hash chain alone, in registers (arg 1): two dependent multiplies a
// store, the floor of any fold on the emulation thread that has no guest
// work to hide behind.
void BM_FingerprintFold(benchmark::State& state) {
    const bool chain_only = state.range(0) == 1;
    debug_server_detail::fp_reset();
    constexpr uint32_t kBatch = 1023;
    uint32_t v = 1;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (chain_only) {
            uint64_t wr = debug_server_detail::kFpSeed;
            for (uint32_t i = 0; i < kBatch; ++i, ++v) {
                const uint32_t addr = (v * 4) & 0xFFFC;
                wr = ((wr ^ addr) * kPsxFoldPrime ^ v) * kPsxFoldPrime;
            }
            benchmark::DoNotOptimize(wr);
        } else {
            for (uint32_t i = 0; i < kBatch; ++i, ++v) debug_server_detail::fp_note_store((v * 4) & 0xFFFC, v, v);
            benchmark::DoNotOptimize(debug_server_detail::fp_current().wr);
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.counters["ns_per_store"] = benchmark::Counter(double(state.iterations() * kBatch),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FingerprintFold)->Arg(0)->Arg(1)->UseManualTime();

void BM_TraceHookRangeOnAnotherPage(benchmark::State& state) {
    arm(0x100000, 0x100010);
    hook_loop(state);
}
BENCHMARK(BM_TraceHookRangeOnAnotherPage);

void BM_TraceHookRecording(benchmark::State& state) {
    arm(0x10000, 0x20000);
    hook_loop(state);
    arm(0, 0);
}
BENCHMARK(BM_TraceHookRecording);

// The bus's register trace table, as the server attaches it.
const PsxBusMmioTraceOps& mmio_hooks() {
    debug_server_detail::mmio_trace_start();
    return g_psx_bus_observers.mmio_trace;
}

void BM_MmioHookWrite(benchmark::State& state) {
    const PsxBusMmioTraceOps& ops = mmio_hooks();
    uint32_t v = 0;
    for (auto _ : state) ops.write(0x1F801814u, 0x05000000u | (v++ & 0x3FF), 4);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MmioHookWrite);

void BM_MmioHookRead(benchmark::State& state) {
    const PsxBusMmioTraceOps& ops = mmio_hooks();
    const uint32_t addr = uint32_t(state.range(0));
    uint32_t v = 0;
    for (auto _ : state) ops.read(addr, v++, 4);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MmioHookRead)->Arg(0x1F801814)->Arg(0x1F801070);

}  // namespace

// The store hook in a real run: the interpreter's mixed workload (stores of
// every width among loads, ALU, branches, MULT/DIV, GTE) with no store
// observer (arg 0), a counting observer that does nothing else (arg 1: the
// cost of the observed store path, and the number of stores), and the debug
// server's hook with nothing armed (arg 2). ns_per_store = the run's extra
// time over arg 0 divided by the stores counted.
uint64_t s_stores;
void count_store(uint32_t, uint32_t, uint32_t, uint8_t) { ++s_stores; }
int s_observer;
void attach_observer() {
    static const PsxBusWriteTraceOps kCount = {.write_check = count_store};
    if (s_observer == 1) psx_bus_attach_write_trace(&kCount);
    if (s_observer == 2) debug_server_detail::write_trace_start();
}

void BM_InterpMixStoreHook(benchmark::State& state) {
    const std::string dir = std::string(KV_BINARY_DIR) + "/fixtures/";
    std::vector<uint8_t> rom = kvtest::read_file(dir + "bootrom.rom"), exe = kvtest::read_file(dir + "bench_mix.exe");
    if (rom.empty() || exe.empty()) {
        state.SkipWithError("fixtures missing: build mips_bootrom and mips_bench_mix");
        return;
    }
    if (state.range(0) == 2) arm(0, 0);
    s_observer = int(state.range(0));
    kvtest::SessionOptions opt;
    opt.arm_timer = true;
    opt.timer_period = 20000;
    opt.before_run = attach_observer;
    CPUState ctx;
    uint64_t insns = 0, stores = 0;
    double seconds = 0;
    for (auto _ : state) {
        s_stores = 0;
        kvtest::SessionResult r = kvtest::run_session(&ctx, rom, exe, opt);
        psx_bus_attach_write_trace(nullptr);
        if (!r.ok) {
            state.SkipWithError(r.error.c_str());
            break;
        }
        insns += r.insns;
        stores += s_stores;
        seconds += r.run_seconds;
        state.SetIterationTime(r.run_seconds);
    }
    s_observer = 0;
    state.counters["ns_per_insn"] = insns ? seconds * 1e9 / double(insns) : 0.0;
    state.counters["stores_per_run"] = double(stores) / double(state.iterations());
    state.counters["insns_per_run"] = double(insns) / double(state.iterations());
}
BENCHMARK(BM_InterpMixStoreHook)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseManualTime();
