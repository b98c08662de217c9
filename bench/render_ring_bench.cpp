// The render thread's producer cost: one record reserved, filled and
// committed against a consumer that does nothing (publication and wake-up
// included), and one frame end a thousand records; how often the producer
// had to wake the consumer, per thousand records.
#include <benchmark/benchmark.h>

#include "gl/gl_render_ring.h"

namespace {

void no_context(void*, int) {}
void no_record(void*, const RtCmdHeader*, const void*) {}

void BM_RenderRingRecord(benchmark::State& state) {
    RtConfig c{};
    c.ring_bytes = 32u << 20;
    c.max_frames_ahead = 3;
    c.run_record = no_record;
    c.context = no_context;
    if (!rt_start(&c)) {
        state.SkipWithError("the ring did not start");
        return;
    }
    const uint32_t payload = uint32_t(state.range(0));
    uint64_t n = 0;
    for (auto _ : state) {
        auto* p = static_cast<uint32_t*>(rt_cmd_begin(9, 0, payload));
        p[0] = uint32_t(n);
        rt_cmd_commit();
        if (++n % 1000 == 0) rt_frame_end();
    }
    RtStats st{};
    rt_get_stats(&st);
    rt_stop();
    state.SetItemsProcessed(int64_t(n));
    state.counters["wakes_per_1000"] = n ? double(st.wakes) * 1000.0 / double(n) : 0.0;
}
BENCHMARK(BM_RenderRingRecord)->Arg(28)->Arg(76);

}  // namespace
