// Plug-in state in save states: capturing the MSNP blob of eight providers
// of 256 bytes each, as every save and every rewind capture does with such a
// plan (goal: under 50 us).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "psx_mod_services.h"
#include "psx_mod_snapshots.h"

using namespace PSXMorvekV4;

namespace {

uint8_t s_state[256];
uint32_t state_bytes() { return sizeof s_state; }
int state_write(uint8_t* dest, uint32_t size) {
    std::memcpy(dest, s_state, size);
    return 1;
}
int state_validate(const uint8_t*, uint32_t size) { return size == sizeof s_state; }
void state_read(const uint8_t*, uint32_t) {}
const PsxModSnapshotProvider kProvider = {1, state_bytes, state_write, state_validate, state_read, nullptr};

void BM_ModSnapshotCapture8(benchmark::State& state) {
    psx_mod_snapshots_reset_for_tests();
    ModResolution plan;
    plan.ok = true;
    for (int i = 0; i < 8; ++i) {
        const std::string id = "kv.bench-provider-" + std::to_string(i);
        psx_mod_register_snapshot_provider(id.c_str(), &kProvider);
        auto p = std::make_shared<ModPackage>();
        p->id = id;
        plan.packages.push_back(p);
    }
    mod_runtime_commit_plan(plan);
    size_t bytes = 0;
    for (auto _ : state) {
        uint8_t* blob = nullptr;
        if (!psx_mod_snapshot_capture(&blob, &bytes)) state.SkipWithError("capture refused");
        benchmark::DoNotOptimize(blob);
        std::free(blob);
    }
    state.counters["blob_bytes"] = double(bytes);
    mod_runtime_forget_plan();
    psx_mod_snapshots_reset_for_tests();
}
BENCHMARK(BM_ModSnapshotCapture8)->Unit(benchmark::kMicrosecond);

}  // namespace
