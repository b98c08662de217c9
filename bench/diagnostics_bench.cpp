// The diagnostics on hot and request paths: one dispatch through the function
// trace (idle, and armed on a target), one host span, and the last-run
// report's guest rows; the per-frame latency marks and headroom record; the
// clock's cycle sampler off and on.
#include <benchmark/benchmark.h>

#include "clock_test_device.h"
#include "diag/report_writer.h"
#include "psx_clock.h"
#include "psx_cpu.h"
#include "psx_debug_traces.h"
#include "psx_guest_cycle_profile.h"
#include "psx_headroom.h"
#include "psx_host_profiler.h"
#include "psx_latency_ring.h"

namespace {

void BM_FntraceRecord(benchmark::State& state) {
    fntrace_reset_for_tests();
    if (state.range(0)) fntrace_arm(0x80010000u);
    CPUState cpu{};
    cpu.r[29] = 0x801FFF00u;
    uint32_t target = 0x80010000u;
    for (auto _ : state) {
        fntrace_record(&cpu, target);
        target ^= 0x10u;  // half the calls hit the armed target
    }
    benchmark::DoNotOptimize(g_fntrace_seq);
    fntrace_reset_for_tests();
}
BENCHMARK(BM_FntraceRecord)->Arg(0)->Arg(1);

void BM_HostSpanRecord(benchmark::State& state) {
    host_profiler_reset_for_tests();
    for (auto _ : state) host_span_record(HOST_SPAN_DISC_READ, 0, 60, 1);
    benchmark::DoNotOptimize(host_span_total());
}
BENCHMARK(BM_HostSpanRecord);

void BM_ReportGuestRows(benchmark::State& state) {
    static char buf[1 << 20];
    for (auto _ : state) {
        report_detail::Writer w{buf, sizeof buf};
        report_detail::guest_rows(w);
        benchmark::DoNotOptimize(w.len);
    }
}
BENCHMARK(BM_ReportGuestRows);

// One frame's latency work: begin, restamp, pace mark, two swap marks.
void BM_LatencyFrame(benchmark::State& state) {
    for (auto _ : state) {
        latency_ring_frame_begin();
        latency_ring_restamp_input();
        latency_ring_mark(LATENCY_PACED);
        latency_ring_mark_at(LATENCY_SWAP_BEGIN, 1);
        benchmark::DoNotOptimize(latency_ring_mark_at(LATENCY_SWAP_END, 2));
    }
}
BENCHMARK(BM_LatencyFrame);

void BM_HeadroomRecordFrame(benchmark::State& state) {
    for (auto _ : state) psx_headroom_record_frame();
    benchmark::DoNotOptimize(psx_headroom_sequence());
}
BENCHMARK(BM_HeadroomRecordFrame);

}  // namespace

// One device service every 768 cycles (the SPU's sample event spacing), with
// the cycle sampler off, and on at the default period with the profile's own
// record. Off is one untaken branch per service.
void BM_ServiceCycleSampler(benchmark::State& state) {
    clock_test_reset();
    ClockTestDevice* d = clock_test_device_attach(PSX_CLOCK_SRC_VBLANK);
    d->record_advances = false;
    d->set_period(768);
    static const PsxClockSamplerOps kOps = {.sample = gcp_record};
    psx_clock_attach_sampler(state.range(0) ? &kOps : nullptr, GCP_DEFAULT_PERIOD);
    for (auto _ : state) {
        psx_advance_cycles(768);
        benchmark::ClobberMemory();
    }
    state.counters["samples"] = double(guest_cycle_profile_total());
    clock_test_reset();
}
BENCHMARK(BM_ServiceCycleSampler)->Arg(0)->Arg(1);
