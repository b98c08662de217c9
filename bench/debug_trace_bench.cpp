// The debug server's store hook per guest store: with nothing armed (the
// cost every store pays while the server runs), with a range armed on
// another page, and recording into the rings; against a bare RAM store.
#include <benchmark/benchmark.h>

#include <cstring>

#include "debug/server/debug_server_internal.h"
#include "debug/server/write_trace.h"
#include "psx_bus_hooks.h"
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

}  // namespace
