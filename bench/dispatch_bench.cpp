// Dispatch round trips: a guest call and its return through the trampoline.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "psx_bios.h"
#include "psx_clock.h"
#include "psx_dispatch.h"
#include "psx_game_tables.h"
#include "psx_irq.h"
#include "psx_irq_events.h"
#include "psx_memory.h"

namespace {

constexpr uint32_t kCaller = 0xBFC00100u, kResume = 0xBFC00108u, kLeaf = 0xBFC00200u;
constexpr uint32_t kRet = 0x80000F00u;

// A leaf that returns at once.
void leaf(CPUState* c) { c->pc = c->r[31]; }

// A caller in the generated shape: calls the leaf r16 times, each return
// coming back through its resume point.
void caller(CPUState* c) {
    if (c->pc == kResume) {
        c->pc = 0;
        if (--c->r[16] == 0) {
            c->pc = c->r[31];
            return;
        }
    }
    c->r[31] = kResume;  // JAL leaf: the return comes back to the resume row
    c->pc = kLeaf;
}

// The caller's own return goes to kRet through r31 saved in r17.
void caller_entry(CPUState* c) {
    c->r[17] = c->r[31];
    c->pc = 0;
    caller(c);
}

// Continuation stub of the resume point: names the resume address in pc and
// enters the function.
void caller_resume(CPUState* c) {
    c->pc = kResume;
    caller(c);
    if (c->pc == c->r[31] && c->r[16] == 0) c->pc = c->r[17];
}

const PsxBiosDispatchEntry k_rows[] = {
    {kCaller & 0x1FFFFFFFu, 0, caller_entry},
    {kResume & 0x1FFFFFFFu, 0, caller_resume},
    {kLeaf & 0x1FFFFFFFu, 0, leaf},
};

PsxBiosImage s_image = {0, 0, 0, 0, 0, PSX_BIOS_ROM_BYTES, 0, 0, "", "BENCH", 0};
PsxBiosBackend s_backend = {&s_image, OpenBIOS_psx_dispatch, OpenBIOS_psx_dispatch_call, nullptr, 0, nullptr, 0};
PsxGeneratedTables s_tables;
CPUState s_ctx;

bool setup() {
    static bool done = false;
    if (done) return true;
    std::string rom = std::string(KV_BINARY_DIR) + "/" + std::to_string((long)getpid()) + "_bench_rom.bin";
    std::vector<uint8_t> zeros(PSX_BIOS_ROM_BYTES, 0);
    FILE* f = std::fopen(rom.c_str(), "wb");
    if (!f) return false;
    std::fwrite(zeros.data(), 1, zeros.size(), f);
    std::fclose(f);
    char err[256];
    int rc = memory_init_checked(rom.c_str(), err, sizeof err);
    std::remove(rom.c_str());
    if (rc != 0) return false;
    psx_clock_clear_devices();
    psx_cycles_reset_for_boot();
    interrupts_init();
    interrupts_events_init();
    psx_cpu_reset(&s_ctx);
    psx_cpu_install_default_bus(&s_ctx);
    s_ctx.cop0[PSX_COP0_SR] = 0;
    psx_irq_set_cause_ptr(&s_ctx.cop0[PSX_COP0_CAUSE]);
    s_tables = {};
    s_tables.bios_dispatch = k_rows;
    s_tables.bios_dispatch_count = 3;
    psx_generated_tables_install(&s_tables);
    psx_bios_register(&s_backend);
    psx_bios_activate(&s_backend);
    done = true;
    return true;
}

// Host → guest leaf → back: one dispatch call per iteration.
void BM_DispatchCallLeaf(benchmark::State& state) {
    if (!setup()) {
        state.SkipWithError("memory_init failed");
        return;
    }
    for (auto _ : state) {
        s_ctx.r[29] = 0x801FFF00u;
        s_ctx.r[31] = kRet;
        psx_dispatch_call(&s_ctx, kLeaf, kRet);
        benchmark::DoNotOptimize(s_ctx.pc);
    }
    state.SetLabel("ns per host call into guest code and back");
}
BENCHMARK(BM_DispatchCallLeaf);

// Guest call and return inside one run: caller → leaf → caller's resume point.
void BM_GuestCallReturnRoundTrip(benchmark::State& state) {
    if (!setup()) {
        state.SkipWithError("memory_init failed");
        return;
    }
    constexpr uint32_t kCalls = 1000;
    for (auto _ : state) {
        s_ctx.r[16] = kCalls;
        s_ctx.r[29] = 0x801FFF00u;
        s_ctx.r[31] = kRet;
        psx_dispatch_call(&s_ctx, kCaller, kRet);
        benchmark::DoNotOptimize(s_ctx.r[16]);
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
    state.SetLabel("items = guest call+return round trips");
}
BENCHMARK(BM_GuestCallReturnRoundTrip);

}  // namespace
