// The diagnostics on hot and request paths: one dispatch through the function
// trace (idle, and armed on a target), one host span, and the last-run
// report's guest rows.
#include <benchmark/benchmark.h>

#include "debug/report_writer.h"
#include "psx_cpu.h"
#include "psx_debug_traces.h"
#include "psx_host_profiler.h"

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

}  // namespace
