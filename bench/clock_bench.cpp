// Cost of the guest clock's charge paths (the hottest code in the program).
#include <benchmark/benchmark.h>

#include "clock_test_device.h"
#include "psx_clock.h"
#include "psx_clock_latency.h"
#include "psx_clock_scale.h"

namespace {

void setup_clock(int scale) {
    clock_test_reset();
    psx_guest_cycle_scale_set((uint32_t)scale);
    ClockTestDevice* d = clock_test_device_attach(PSX_CLOCK_SRC_VBLANK);
    d->record_advances = false;
    d->set_period(564480);
}

// Interpreter charge of one cycle per instruction.
void BM_cyc_charge_1(benchmark::State& state) {
    setup_clock((int)state.range(0));
    for (auto _ : state) {
        psx_cyc_charge(1);
        benchmark::ClobberMemory();
    }
    state.counters["guest_cycles"] = (double)psx_get_cycle_count();
    clock_test_reset();
}
BENCHMARK(BM_cyc_charge_1)->Arg(1)->Arg(4);

// Interpreter charge inside a translated function (deferral active).
void BM_cyc_charge_deferred(benchmark::State& state) {
    setup_clock(1);
    g_psx_cyc_bb_defer = 1;
    int i = 0;
    for (auto _ : state) {
        psx_cyc_charge(3);
        if (++i == 1000) {  // a function leave every 1000 charges
            i = 0;
            psx_cyc_bb_defer_end();
            g_psx_cyc_bb_defer = 1;
        }
        benchmark::ClobberMemory();
    }
    clock_test_reset();
}
BENCHMARK(BM_cyc_charge_deferred);

// Translated block charge of a typical 20-cycle block.
void BM_cpu_charge_block(benchmark::State& state) {
    setup_clock((int)state.range(0));
    for (auto _ : state) {
        psx_cpu_charge(20);
        benchmark::ClobberMemory();
    }
    clock_test_reset();
}
BENCHMARK(BM_cpu_charge_block)->Arg(1)->Arg(4);

// One interpreted instruction step with a register mask.
void BM_cyc_step(benchmark::State& state) {
    setup_clock(1);
    CPUState ctx;
    psx_cpu_reset(&ctx);
    for (auto _ : state) {
        psx_cyc_step(&ctx, (1u << 4) | (1u << 5));
        benchmark::ClobberMemory();
    }
    clock_test_reset();
}
BENCHMARK(BM_cyc_step);

// MULT then MFLO after enough cycles: flush + compare, no stall.
void BM_muldiv_no_stall(benchmark::State& state) {
    setup_clock(1);
    CPUState ctx;
    psx_cpu_reset(&ctx);
    int32_t v = 0x1234;
    for (auto _ : state) {
        psx_muldiv_set(&ctx, psx_mult_latency_s(v));
        psx_cpu_charge(16);
        psx_muldiv_stall(&ctx);
        benchmark::DoNotOptimize(v);
        benchmark::ClobberMemory();
    }
    clock_test_reset();
}
BENCHMARK(BM_muldiv_no_stall);

// MMIO sync right after a commit (an I/O register access).
void BM_mmio_sync(benchmark::State& state) {
    setup_clock(1);
    for (auto _ : state) {
        psx_cyc_charge(5);
        psx_devices_mmio_sync();
        benchmark::ClobberMemory();
    }
    clock_test_reset();
}
BENCHMARK(BM_mmio_sync);

}  // namespace

namespace {

// Catch-up cost: devices behind by 16,384 cycles with an event every
// `range(0)` cycles; reported per service.
void BM_service_catch_up(benchmark::State& state) {
    clock_test_reset();
    for (int s = 0; s < PSX_CLOCK_DEVICE_SLOTS; ++s) clock_test_device_attach(s)->record_advances = false;
    ClockTestDevice* d = clock_test_device_attach(PSX_CLOCK_SRC_TIMERS);
    d->record_advances = false;
    d->set_period((uint64_t)state.range(0));
    for (auto _ : state) {
        psx_next_service_cycle = UINT64_MAX;
        psx_advance_cycles(16384);
        psx_devices_service_to_now();
    }
    state.counters["events_per_service"] = 16384.0 / (double)state.range(0);
    clock_test_reset();
}
BENCHMARK(BM_service_catch_up)->Arg(16384)->Arg(1024)->Arg(64);

}  // namespace
